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
