// The main page's look: applying the stored appearance, changing it from the settings dialog and
// telling the other windows.
import { emit, isInApp } from "../../i18n.ts";
import { applyRootAppearance, APPEARANCE_EVENT, syncNativeWindow } from "../../appearance/apply.ts";
import {
  currentUserAgent,
  isAppTheme,
  loadAppearance,
  storeAppearance,
  userAgentHasGlass,
  type AppearanceSettings,
} from "../../appearance/settings.ts";
import { requireElement } from "../frame/page.ts";

export { loadAppearance };

const glassBox = requireElement<HTMLInputElement>("#app-glass");
const glassOption = requireElement("#app-glass-option");
const themeRadios = Array.from(
  document.querySelectorAll<HTMLInputElement>('input[type="radio"][name="app-theme"]'),
);

// Glass shows only in the app on a system with the material.
export function glassSupported(): boolean {
  return isInApp() && userAgentHasGlass(currentUserAgent());
}

export function showAppearanceControls(settings: AppearanceSettings): void {
  for (const radio of themeRadios) radio.checked = radio.value === settings.theme;
  glassBox.checked = settings.glass;
  glassOption.hidden = !glassSupported();
}

export function applyAppearance(settings: AppearanceSettings): void {
  const glass = settings.glass && glassSupported();
  applyRootAppearance(settings, glass);
  showAppearanceControls(settings);
  if (isInApp()) void syncNativeWindow(settings, glass, glassSupported());
}

export function changeAppearance(change: Partial<AppearanceSettings>): void {
  const merged: AppearanceSettings = { ...loadAppearance(), ...change };
  storeAppearance(merged);
  applyAppearance(merged);
  if (isInApp()) emit(APPEARANCE_EVENT, merged).catch(() => undefined);
}

export function wireAppearanceControls(): void {
  for (const radio of themeRadios) {
    radio.addEventListener("change", () => {
      if (radio.checked && isAppTheme(radio.value)) changeAppearance({ theme: radio.value });
    });
  }
  glassBox.addEventListener("change", () => changeAppearance({ glass: glassBox.checked }));
}
