// The shell's transport, injected at document start into the top frame of the application's own
// pages. It alone holds the per-process invoke key; pages reach the back end through the frozen
// object it puts on the global object.
import { EventRegistry, type EventHandler } from "../src/core/event-registry.ts";
import { dragActionFor, type ElementLike } from "../src/core/drag-region.ts";

interface ShellConfig {
  key: string;
  assetBase: string;
  windowLabel: string;
  webviewLabel: string;
}
declare const __MIRAVANE_CONFIG__: ShellConfig;

interface ReadyHandler {
  postMessage(message: unknown): void;
}

(() => {
  const config: ShellConfig = __MIRAVANE_CONFIG__;
  // Taken before any page script runs, so a page cannot intercept the key.
  const fetchOriginal = window.fetch.bind(window);
  const registry = new EventRegistry();
  const KEY_HEADER = "x-miravane-key";

  function bodyOf(args: unknown): { body: BodyInit; type: string } {
    if (args instanceof ArrayBuffer) return { body: args, type: "application/octet-stream" };
    if (ArrayBuffer.isView(args)) {
      const view = args as ArrayBufferView;
      const copy = new Uint8Array(view.byteLength);
      copy.set(new Uint8Array(view.buffer, view.byteOffset, view.byteLength));
      return { body: copy, type: "application/octet-stream" };
    }
    return { body: JSON.stringify(args ?? {}), type: "application/json" };
  }

  // Calls not answered yet, by number. A closing window waits for those its unload handlers
  // sent (from the moment beforeunload began), never for older ones still running.
  let nextCall = 0;
  let unloadFrom: number | null = null;
  const pendingCalls = new Set<number>();
  let settledWaiters: Array<() => void> = [];
  const unloadSettled = () => unloadFrom === null || ![...pendingCalls].some((n) => n >= (unloadFrom as number));
  function callEnded(id: number): void {
    pendingCalls.delete(id);
    if (!unloadSettled()) return;
    const waiters = settledWaiters;
    settledWaiters = [];
    for (const resolve of waiters) resolve();
  }
  const whenSettled = (): Promise<void> =>
    unloadSettled() ? Promise.resolve() : new Promise((resolve) => settledWaiters.push(resolve));
  // Added at document start, so it runs before any handler of the page.
  window.addEventListener("beforeunload", () => {
    unloadFrom = nextCall;
  });

  async function invoke(
    command: string,
    args?: unknown,
    options?: { headers?: Record<string, string> },
  ): Promise<unknown> {
    const id = nextCall++;
    pendingCalls.add(id);
    try {
      return await send(command, args, options);
    } finally {
      callEnded(id);
    }
  }

  async function send(
    command: string,
    args?: unknown,
    options?: { headers?: Record<string, string> },
  ): Promise<unknown> {
    const { body, type } = bodyOf(args);
    const headers = new Headers(options?.headers ?? {});
    headers.set("content-type", type);
    headers.set(KEY_HEADER, config.key);
    let response: Response;
    try {
      response = await fetchOriginal(`ipc://localhost/${encodeURIComponent(command)}`, {
        method: "POST",
        body,
        headers,
      });
    } catch (error) {
      throw String(error instanceof Error ? error.message : error);
    }
    const answerType = response.headers.get("content-type") ?? "";
    if (!response.ok) throw await response.text();
    if (answerType.startsWith("application/octet-stream")) return await response.arrayBuffer();
    const text = await response.text();
    return text === "" ? null : JSON.parse(text);
  }

  async function listen<T>(event: string, handler: EventHandler<T>): Promise<() => Promise<void>> {
    const { id, first } = registry.add(event, handler as EventHandler);
    if (first) {
      try {
        await invoke("event.listen", { event });
      } catch (error) {
        registry.remove(event, id);
        throw error;
      }
    }
    return async () => {
      if (registry.remove(event, id)) await invoke("event.unlisten", { event });
    };
  }

  const emit = (event: string, payload?: unknown) =>
    invoke("event.emit", { event, payload: payload ?? null }).then(() => undefined);
  const emitTo = (target: string, event: string, payload?: unknown) =>
    invoke("event.emit_to", { target, event, payload: payload ?? null }).then(() => undefined);

  const shell = Object.freeze({
    inApp: true,
    windowLabel: config.windowLabel,
    webviewLabel: config.webviewLabel,
    assetBase: config.assetBase,
    invoke,
    listen,
    emit,
    emitTo,
    // Called by the shell with the event's name and JSON text as arguments, never spliced.
    deliver: (name: string, payloadText: string) => registry.deliver(name, payloadText),
    // Called by the shell when the page has agreed to close.
    whenSettled,
  });
  Object.defineProperty(window, "__MIRAVANE__", { value: shell, enumerable: false });

  window.addEventListener("mousedown", (event) => {
    const action = dragActionFor(event.target as unknown as ElementLike | null, event.button, event.detail);
    if (action === "none") return;
    event.preventDefault();
    const op = action === "drag" ? "window.start_dragging" : "window.internal_toggle_maximize";
    invoke(op).catch(() => undefined);
  });

  // Module scripts run before DOMContentLoaded; the page counts as ready once they have.
  const markReady = () => {
    setTimeout(() => {
      const handlers = (window as unknown as { webkit?: { messageHandlers?: Record<string, ReadyHandler> } })
        .webkit?.messageHandlers;
      handlers?.["miravaneReady"]?.postMessage(location.href);
    }, 0);
  };
  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", markReady, { once: true });
  } else {
    markReady();
  }
})();
