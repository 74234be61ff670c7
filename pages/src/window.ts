// The shell's window interface for the page's own window (and, by label, any other).
import { invoke, listen, type EventHandler, type UnlistenFn } from "./i18n.ts";
import { shellObject } from "./core/shell-api.ts";
import {
  PhysicalPosition,
  PhysicalSize,
  positionArgs,
  sizeArgs,
  type AnyPosition,
  type AnySize,
} from "./dpi.ts";

export type Theme = "light" | "dark";

export interface Monitor {
  name: string | null;
  position: PhysicalPosition;
  size: PhysicalSize;
  scaleFactor: number;
}

interface MonitorWire {
  name: string | null;
  position: { x: number; y: number };
  size: { width: number; height: number };
  scaleFactor: number;
}

function monitorOf(wire: MonitorWire | null): Monitor | null {
  if (wire === null) return null;
  return {
    name: wire.name,
    position: new PhysicalPosition(wire.position.x, wire.position.y),
    size: new PhysicalSize(wire.size.width, wire.size.height),
    scaleFactor: wire.scaleFactor,
  };
}

export class AppWindow {
  constructor(readonly label: string) {}

  private call<T>(op: string, args: Record<string, unknown> = {}): Promise<T> {
    return invoke<T>(`window.${op}`, { label: this.label, ...args });
  }

  scaleFactor(): Promise<number> {
    return this.call("scale_factor");
  }
  async innerSize(): Promise<PhysicalSize> {
    const s = await this.call<{ width: number; height: number }>("inner_size");
    return new PhysicalSize(s.width, s.height);
  }
  async outerSize(): Promise<PhysicalSize> {
    const s = await this.call<{ width: number; height: number }>("outer_size");
    return new PhysicalSize(s.width, s.height);
  }
  async innerPosition(): Promise<PhysicalPosition> {
    const p = await this.call<{ x: number; y: number }>("inner_position");
    return new PhysicalPosition(p.x, p.y);
  }
  async outerPosition(): Promise<PhysicalPosition> {
    const p = await this.call<{ x: number; y: number }>("outer_position");
    return new PhysicalPosition(p.x, p.y);
  }
  isFullscreen(): Promise<boolean> {
    return this.call("is_fullscreen");
  }
  isMaximized(): Promise<boolean> {
    return this.call("is_maximized");
  }
  isMinimized(): Promise<boolean> {
    return this.call("is_minimized");
  }
  isFocused(): Promise<boolean> {
    return this.call("is_focused");
  }
  isVisible(): Promise<boolean> {
    return this.call("is_visible");
  }
  title(): Promise<string> {
    return this.call("title");
  }
  theme(): Promise<Theme | null> {
    return this.call("theme");
  }

  setSize(size: AnySize): Promise<void> {
    return this.call("set_size", sizeArgs(size));
  }
  setMinSize(size: AnySize | null): Promise<void> {
    return this.call("set_min_size", size === null ? { clear: true } : sizeArgs(size));
  }
  setPosition(position: AnyPosition): Promise<void> {
    return this.call("set_position", positionArgs(position));
  }
  center(): Promise<void> {
    return this.call("center");
  }
  setTheme(theme: Theme | null): Promise<void> {
    return this.call("set_theme", { theme });
  }
  setFullscreen(fullscreen: boolean): Promise<void> {
    return this.call("set_fullscreen", { value: fullscreen });
  }
  setAlwaysOnTop(value: boolean): Promise<void> {
    return this.call("set_always_on_top", { value });
  }
  setEffects(effects: Record<string, unknown>): Promise<void> {
    return this.call("set_effects", { effects });
  }
  clearEffects(): Promise<void> {
    return this.call("set_effects", { effects: null });
  }
  minimize(): Promise<void> {
    return this.call("minimize");
  }
  toggleMaximize(): Promise<void> {
    return this.call("toggle_maximize");
  }
  unmaximize(): Promise<void> {
    return this.call("unmaximize");
  }
  close(): Promise<void> {
    return this.call("close");
  }
  startDragging(): Promise<void> {
    return this.call("start_dragging");
  }

  // Resize (inner size) and move (outer position) events of this window, in physical pixels.
  onResized(handler: EventHandler<PhysicalSize>): Promise<UnlistenFn> {
    return listen<{ width: number; height: number }>("window://resized", (e) => {
      if (windowOfEvent(e.payload) !== this.label) return;
      handler({ event: e.event, payload: new PhysicalSize(e.payload.width, e.payload.height) });
    });
  }
  onMoved(handler: EventHandler<PhysicalPosition>): Promise<UnlistenFn> {
    return listen<{ x: number; y: number }>("window://moved", (e) => {
      if (windowOfEvent(e.payload) !== this.label) return;
      handler({ event: e.event, payload: new PhysicalPosition(e.payload.x, e.payload.y) });
    });
  }
}

function windowOfEvent(payload: unknown): string | undefined {
  return (payload as { label?: string }).label;
}

export function getCurrentWindow(): AppWindow {
  return new AppWindow(shellObject()?.windowLabel ?? "main");
}

export async function getAllWindows(): Promise<AppWindow[]> {
  const labels = await invoke<string[]>("window.list");
  return labels.map((label) => new AppWindow(label));
}

export async function availableMonitors(): Promise<Monitor[]> {
  const wires = await invoke<MonitorWire[]>("window.available_monitors", {
    label: getCurrentWindow().label,
  });
  return wires.map((w) => monitorOf(w) as Monitor);
}

export async function primaryMonitor(): Promise<Monitor | null> {
  return monitorOf(
    await invoke<MonitorWire | null>("window.primary_monitor", { label: getCurrentWindow().label }),
  );
}

export async function currentMonitor(): Promise<Monitor | null> {
  return monitorOf(
    await invoke<MonitorWire | null>("window.current_monitor", { label: getCurrentWindow().label }),
  );
}

export async function cursorPosition(): Promise<PhysicalPosition> {
  const p = await invoke<{ x: number; y: number }>("window.cursor_position", {
    label: getCurrentWindow().label,
  });
  return new PhysicalPosition(p.x, p.y);
}
