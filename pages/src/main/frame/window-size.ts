// Startup window sizes and the remembered main-window position: the stored forms and their
// readers, without any window calls.
import { uiText } from "../../i18n.ts";

export const WINDOW_SIZE_KEY = "videoplayer.windowSize.v2";
export const LEGACY_WINDOW_SIZE_KEY = "videoplayer.windowSize.v1";
export const WINDOW_POSITION_KEY = "videoplayer.windowPosition.v1";

export const MIN_WINDOW_WIDTH = 760;
export const MIN_WINDOW_HEIGHT = 480;

export type PresetId = "small" | "medium" | "large" | "xlarge";

export interface WindowSizePreset {
  id: PresetId;
  width: number;
  height: number;
  label: string;
}

export type WindowSizeSetting =
  | { mode: "preset"; id: PresetId }
  | { mode: "custom"; width: number; height: number };

export interface WindowPosition {
  x: number;
  y: number;
}

export interface MonitorRect {
  position: { x: number; y: number };
  size: { width: number; height: number };
}

// Labels are made once, in the language of this page load.
export const windowSizePresets: readonly WindowSizePreset[] = [
  { id: "small", width: 960, height: 640, label: uiText("小（960 × 640）") },
  { id: "medium", width: 1280, height: 860, label: uiText("標準（1280 × 860）") },
  { id: "large", width: 1600, height: 900, label: uiText("大（1600 × 900）") },
  { id: "xlarge", width: 1920, height: 1080, label: uiText("特大（1920 × 1080）") },
];

export const DEFAULT_WINDOW_SIZE: WindowSizeSetting = { mode: "preset", id: "medium" };

export function isPresetId(value: unknown): value is PresetId {
  return windowSizePresets.some((p) => p.id === value);
}

export function presetOf(id: PresetId): WindowSizePreset {
  return windowSizePresets.find((p) => p.id === id) as WindowSizePreset;
}

export function clampWindowSize(width: number, height: number): { width: number; height: number } {
  return {
    width: Math.max(MIN_WINDOW_WIDTH, Math.round(width)),
    height: Math.max(MIN_WINDOW_HEIGHT, Math.round(height)),
  };
}

const isFiniteNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

// `text` is the stored v2 value (null when absent), `legacy` the v1 value.
export function parseWindowSize(text: string | null, legacy: string | null): WindowSizeSetting {
  if (text === null) return isPresetId(legacy) ? { mode: "preset", id: legacy } : { ...DEFAULT_WINDOW_SIZE };
  if (isPresetId(text)) return { mode: "preset", id: text };
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return { ...DEFAULT_WINDOW_SIZE };
  }
  if (typeof value !== "object" || value === null) return { ...DEFAULT_WINDOW_SIZE };
  const v = value as { mode?: unknown; id?: unknown; width?: unknown; height?: unknown };
  if (v.mode === "preset" && isPresetId(v.id)) return { mode: "preset", id: v.id };
  if (v.mode === "custom" && isFiniteNumber(v.width) && isFiniteNumber(v.height)) {
    return { mode: "custom", ...clampWindowSize(v.width, v.height) };
  }
  return { ...DEFAULT_WINDOW_SIZE };
}

function readKey(key: string): string | null {
  return globalThis.localStorage?.getItem(key) ?? null;
}

export function loadWindowSize(): WindowSizeSetting {
  try {
    return parseWindowSize(readKey(WINDOW_SIZE_KEY), readKey(LEGACY_WINDOW_SIZE_KEY));
  } catch {
    return { ...DEFAULT_WINDOW_SIZE };
  }
}

export function storeWindowSize(setting: WindowSizeSetting): void {
  try {
    globalThis.localStorage?.setItem(WINDOW_SIZE_KEY, JSON.stringify(setting));
  } catch {
    // The window still takes the size now.
  }
}

// The logical size and the label a setting stands for.
export function windowSizeOf(setting: WindowSizeSetting): { width: number; height: number; label: string } {
  if (setting.mode === "preset") {
    const preset = presetOf(setting.id);
    return { width: preset.width, height: preset.height, label: preset.label };
  }
  const size = clampWindowSize(setting.width, setting.height);
  return { ...size, label: `${size.width} × ${size.height}` };
}

export function parseWindowPosition(text: string | null): WindowPosition | null {
  if (text === null) return null;
  try {
    const value = JSON.parse(text) as { x?: unknown; y?: unknown } | null;
    if (typeof value !== "object" || value === null) return null;
    if (!isFiniteNumber(value.x) || !isFiniteNumber(value.y)) return null;
    return { x: Math.round(value.x), y: Math.round(value.y) };
  } catch {
    return null;
  }
}

export function loadWindowPosition(): WindowPosition | null {
  try {
    return parseWindowPosition(readKey(WINDOW_POSITION_KEY));
  } catch {
    return null;
  }
}

export function storeWindowPosition(position: WindowPosition): void {
  try {
    globalThis.localStorage?.setItem(WINDOW_POSITION_KEY, JSON.stringify(position));
  } catch {
    // Saving the position is best effort.
  }
}

// The point 24 px inside the stored corner must lie on one of the monitors; with no monitor list
// the position counts as on screen.
export function isOnScreen(position: WindowPosition, monitors: readonly MonitorRect[]): boolean {
  if (monitors.length === 0) return true;
  const x = position.x + 24;
  const y = position.y + 24;
  return monitors.some(
    (m) =>
      x >= m.position.x &&
      y >= m.position.y &&
      x < m.position.x + m.size.width &&
      y < m.position.y + m.size.height,
  );
}
