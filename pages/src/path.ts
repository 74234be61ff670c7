// Paths: the application's standard folders and resolving files among its resources.
import { invoke } from "./i18n.ts";

export type BaseDirectory = "resource" | "appData" | "appCache" | "home" | "temp";

export function resolveResource(path: string): Promise<string> {
  return invoke<string>("path.resolve_directory", { directory: "resource", path });
}

export function appDataDir(): Promise<string> {
  return invoke<string>("path.resolve_directory", { directory: "appData", path: "" });
}

export function appCacheDir(): Promise<string> {
  return invoke<string>("path.resolve_directory", { directory: "appCache", path: "" });
}

export function homeDir(): Promise<string> {
  return invoke<string>("path.resolve_directory", { directory: "home", path: "" });
}

export function join(...parts: string[]): string {
  return parts
    .filter((p) => p !== "")
    .join("/")
    .replace(/\/{2,}/g, "/");
}

// Shared with page code that must not load this module up front.
export { basename, dirname } from "./core/path-names.ts";

// ---- Page path rules (Linux: case-sensitive, "\" an ordinary character, as the back end) ----

// The key of the stored positions and sessions: the path itself, since two spellings are two files.
export function pathKey(path: string): string {
  return path;
}

export function samePath(a: string | null | undefined, b: string | null | undefined): boolean {
  if (a === null || a === undefined || b === null || b === undefined) return false;
  return pathKey(a) === pathKey(b);
}

// The key of the per-file stores: the path as received, or a picked file's name, size and time.
export function fileKey(path: string): string {
  return path;
}

export function pickedFileKey(file: { name: string; size: number; lastModified: number }): string {
  return `file:${file.name}:${file.size}:${file.lastModified}`;
}

// The last component; the whole string when that is empty.
export function baseName(path: string): string {
  const last = path.slice(path.lastIndexOf("/") + 1);
  return last === "" ? path : last;
}

// The folder of a path: cut before its last slash; the path itself when that slash is the first
// character or there is none.
export function folderOf(path: string): string {
  const cut = path.lastIndexOf("/");
  return cut <= 0 ? path : path.slice(0, cut);
}

// The parent folder, "/" for a top-level entry, null for the root or a bare name.
export function parentPath(path: string): string | null {
  const trimmed = path.length > 1 ? path.replace(/\/+$/, "") : path;
  const cut = trimmed.lastIndexOf("/");
  if (cut < 0 || trimmed === "/") return null;
  return cut === 0 ? "/" : trimmed.slice(0, cut);
}

// Whether `path` is `folder` or lies below it.
export function isWithin(path: string, folder: string): boolean {
  // An empty folder holds nothing.
  if (folder === "") return false;
  const base = folder.length > 1 ? folder.replace(/\/+$/, "") : folder;
  if (path === base) return true;
  return path.startsWith(base === "/" ? "/" : `${base}/`);
}

// Where a tool saves by default: the folder of the file it works on.
export function defaultSaveFolder(path: string): string {
  return parentPath(path) ?? folderOf(path);
}
