// Lets a window other than the main page follow the shared appearance: the stored settings at
// start, every `app-appearance-changed` event, and changes other pages make to the stored key.
import { isInApp, listen } from "./i18n.ts";
import { applyRootAppearance, APPEARANCE_EVENT, syncNativeWindow } from "./appearance/apply.ts";
import {
  APPEARANCE_KEY,
  currentUserAgent,
  isAppTheme,
  loadAppearance,
  userAgentHasGlass,
  type AppearanceSettings,
} from "./appearance/settings.ts";

export type { AppearanceSettings };

function applyFollowed(settings: AppearanceSettings, syncWindow: boolean): void {
  const glass = settings.glass && userAgentHasGlass(currentUserAgent());
  applyRootAppearance(settings, glass);
  if (syncWindow && isInApp()) void syncNativeWindow(settings, glass, glass);
}

function payloadSettings(payload: unknown): AppearanceSettings | null {
  if (typeof payload !== "object" || payload === null) return null;
  const p = payload as { theme?: unknown; glass?: unknown };
  if (!isAppTheme(p.theme) || typeof p.glass !== "boolean") return null;
  return { theme: p.theme, glass: p.glass };
}

export function followAppearance(syncWindow = true): void {
  applyFollowed(loadAppearance(), syncWindow);
  if (isInApp()) {
    listen(APPEARANCE_EVENT, (event) => {
      const settings = payloadSettings(event.payload);
      if (settings !== null) applyFollowed(settings, syncWindow);
    }).catch(() => undefined);
  }
  window.addEventListener("storage", (event) => {
    if (event.key === APPEARANCE_KEY) applyFollowed(loadAppearance(), syncWindow);
  });
}
