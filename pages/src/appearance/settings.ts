// The look shared by every window: theme and see-through glass, stored as JSON.
export type AppTheme = "dark" | "light";

export interface AppearanceSettings {
  theme: AppTheme;
  glass: boolean;
}

export const APPEARANCE_KEY = "videoplayer.appearance.v2";

export const DEFAULT_APPEARANCE: AppearanceSettings = { theme: "dark", glass: false };

export function isAppTheme(value: unknown): value is AppTheme {
  return value === "dark" || value === "light";
}

// Nothing stored or unparsable text gives the defaults; a stored object keeps its valid fields,
// and glass reads as on unless it is a boolean.
export function parseAppearance(text: string | null): AppearanceSettings {
  if (text === null) return { ...DEFAULT_APPEARANCE };
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return { ...DEFAULT_APPEARANCE };
  }
  if (typeof value !== "object" || value === null || Array.isArray(value)) return { ...DEFAULT_APPEARANCE };
  const record = value as { theme?: unknown; glass?: unknown };
  return {
    theme: isAppTheme(record.theme) ? record.theme : "dark",
    glass: typeof record.glass === "boolean" ? record.glass : true,
  };
}

export function loadAppearance(): AppearanceSettings {
  let text: string | null = null;
  try {
    text = globalThis.localStorage?.getItem(APPEARANCE_KEY) ?? null;
  } catch {
    text = null;
  }
  return parseAppearance(text);
}

export function storeAppearance(settings: AppearanceSettings): void {
  try {
    globalThis.localStorage?.setItem(APPEARANCE_KEY, JSON.stringify(settings));
  } catch {
    // The in-memory look stays in force.
  }
}

export function userAgentIsWindows(userAgent: string): boolean {
  return /Windows/i.test(userAgent);
}

// The glass material exists only on Windows and Mac systems.
export function userAgentHasGlass(userAgent: string): boolean {
  return userAgentIsWindows(userAgent) || /Mac/i.test(userAgent);
}

export function currentUserAgent(): string {
  const nav = (globalThis as { navigator?: { userAgent?: unknown } }).navigator;
  return typeof nav?.userAgent === "string" ? nav.userAgent : "";
}
