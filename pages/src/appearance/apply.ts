// Puts an appearance on the page's root and, in the app, on the native window.
import { invoke } from "../i18n.ts";
import { currentUserAgent, userAgentIsWindows, type AppearanceSettings } from "./settings.ts";

export const APPEARANCE_EVENT = "app-appearance-changed";

export function applyRootAppearance(settings: AppearanceSettings, glass: boolean): void {
  const root = document.documentElement;
  root.setAttribute("data-theme", settings.theme);
  root.classList.toggle("is-glass", glass);
}

// Window theme, then (Windows with glass) cleared effects, then the native background. Every
// step may fail; the first failure ends the sync silently.
export async function syncNativeWindow(
  settings: AppearanceSettings,
  glass: boolean,
  clearEffects: boolean,
): Promise<void> {
  try {
    const { getCurrentWindow } = await import("../window.ts");
    const win = getCurrentWindow();
    await win.setTheme(settings.theme);
    if (clearEffects && userAgentIsWindows(currentUserAgent())) await win.clearEffects();
    await invoke("sync_titlebar_color_command", { theme: settings.theme, glass });
  } catch {
    // The page's own classes already changed.
  }
}
