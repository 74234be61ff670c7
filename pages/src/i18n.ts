// The interface-language module and the shell's page-side core: the command call, event listening
// and emitting, the asset URL converter and the in-app flag.
import { assetUrl, PLAIN_BROWSER_ASSET_BASE } from "./core/asset-url.ts";
import type { AppEvent, EventHandler } from "./core/event-registry.ts";
import { requireShell, shellObject } from "./core/shell-api.ts";

export type { AppEvent, EventHandler };
export { DRAG_REGION_ATTRIBUTE } from "./core/drag-region.ts";

export function isInApp(): boolean {
  return shellObject()?.inApp === true;
}

// Calls a back-end command; rejects with the command's message text. A byte array as `args` is
// sent as the raw body (other values then travel as headers).
export function invoke<T = unknown>(
  command: string,
  args?: Record<string, unknown> | ArrayBuffer | Uint8Array,
  options?: { headers?: Record<string, string> },
): Promise<T> {
  try {
    return requireShell().invoke(command, args, options) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

export type UnlistenFn = () => Promise<void>;

export function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  try {
    return requireShell().listen(event, handler);
  } catch (error) {
    return Promise.reject(error);
  }
}

export async function once<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const unlisten = await listen<T>(event, (e) => {
    void unlisten();
    handler(e);
  });
  return unlisten;
}

// Sends an event to every listening page of the application.
export function emit(event: string, payload?: unknown): Promise<void> {
  try {
    return requireShell().emit(event, payload);
  } catch (error) {
    return Promise.reject(error);
  }
}

// Sends an event to the pages of one window or web view label.
export function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  try {
    return requireShell().emitTo(target, event, payload);
  } catch (error) {
    return Promise.reject(error);
  }
}

// The URL under which a granted local file loads in the page.
export function convertFileSrc(path: string): string {
  return assetUrl(shellObject()?.assetBase ?? PLAIN_BROWSER_ASSET_BASE, path);
}
