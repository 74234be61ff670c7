// The study-time module shared by the pages (filled in by the study record's own work).
export {};
