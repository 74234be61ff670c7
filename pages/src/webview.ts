// The shell's web-view interface: the page's own web view and the window that holds it.
import { invoke, listen, type EventHandler, type UnlistenFn } from "./i18n.ts";
import { shellObject } from "./core/shell-api.ts";
import { AppWindow } from "./window.ts";
import { PhysicalPosition, PhysicalSize } from "./dpi.ts";

export interface WebviewInfo {
  label: string;
  windowLabel: string;
}

export class AppWebview {
  constructor(
    readonly label: string,
    readonly windowLabel: string,
  ) {}

  get window(): AppWindow {
    return new AppWindow(this.windowLabel);
  }

  async position(): Promise<PhysicalPosition> {
    const p = await invoke<{ x: number; y: number }>("webview.position", { label: this.label });
    return new PhysicalPosition(p.x, p.y);
  }

  async size(): Promise<PhysicalSize> {
    const s = await invoke<{ width: number; height: number }>("webview.size", { label: this.label });
    return new PhysicalSize(s.width, s.height);
  }
}

export function getCurrentWebview(): AppWebview {
  const shell = shellObject();
  return new AppWebview(shell?.webviewLabel ?? "main", shell?.windowLabel ?? "main");
}

export async function getAllWebviews(): Promise<AppWebview[]> {
  const list = await invoke<WebviewInfo[]>("webview.list");
  return list.map((w) => new AppWebview(w.label, w.windowLabel));
}

export interface DragDropPayload {
  type: "drop";
  paths: string[];
  position: { x: number; y: number };
}

// Files dropped on this web view, with their paths (physical pixel position).
export function onDragDropEvent(handler: EventHandler<DragDropPayload>): Promise<UnlistenFn> {
  return listen<DragDropPayload>("drag-drop", handler);
}
