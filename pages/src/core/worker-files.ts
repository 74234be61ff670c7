// The built worker scripts by name ("srt-reader" for src/workers/srt-reader.ts), as file names
// under assets/ beside the page's modules. The page build fills this in; elsewhere (the page
// tests under node) there are none.
export const WORKER_FILES: Readonly<Record<string, string>> = {};
