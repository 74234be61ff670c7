// The YouTube study panel page (the panel itself is still to come).
export {};
