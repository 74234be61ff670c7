// The translation engine's set-up module shared by the pages (filled in by the engine set-up work).
export {};
