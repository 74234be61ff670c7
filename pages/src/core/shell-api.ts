// Typed access to the object the shell's transport puts on the global object of its pages.
import type { EventHandler } from "./event-registry.ts";

export interface ShellObject {
  inApp: true;
  windowLabel: string;
  webviewLabel: string;
  assetBase: string;
  invoke(command: string, args?: unknown, options?: { headers?: Record<string, string> }): Promise<unknown>;
  listen<T>(event: string, handler: EventHandler<T>): Promise<() => Promise<void>>;
  emit(event: string, payload?: unknown): Promise<void>;
  emitTo(target: string, event: string, payload?: unknown): Promise<void>;
}

export function shellObject(): ShellObject | undefined {
  return (globalThis as { __MIRAVANE__?: ShellObject }).__MIRAVANE__;
}

export function requireShell(): ShellObject {
  const shell = shellObject();
  if (shell === undefined) throw "This feature is only available in the desktop app";
  return shell;
}
