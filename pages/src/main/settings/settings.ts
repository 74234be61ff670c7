// The settings dialog: language, background, hidden files and the startup window size (the only
// setting that waits for Apply); a focused form shows one chat service's webhook alone.
import { getUiLanguage, isUiLanguage, loadUiLanguage, setUiLanguage, uiText, type UiLanguage } from "../../i18n.ts";
import { loadAppearance, showAppearanceControls } from "./appearance.ts";
import { showControlsChromeChoice } from "../toolbar/controls-chrome.ts";
import { applyWindowSize, currentWindowSize, recordWindowPosition } from "../frame/geometry.ts";
import { hooks } from "../frame/hooks.ts";
import { errorMessageOf, pageState, requireElement, showStatus } from "../frame/page.ts";
import { stopJobsForReload } from "../frame/running-jobs.ts";
import { isPresetId, loadWindowSize, storeWindowSize } from "../frame/window-size.ts";
import { setShowHidden, syncHiddenRadios } from "../file-browser/file-browser.ts";

export type SettingsFocus = "discord" | "slack" | null;

export function isIntegrationKind(value: unknown): value is "discord" | "slack" {
  return value === "discord" || value === "slack";
}

const overlay = requireElement("#settings-overlay");
const dialog = requireElement("#settings-dialog");
const title = requireElement("#settings-title");
const focusClose = requireElement("#settings-focus-close");
const applyButton = requireElement("#settings-apply");
const closeButton = requireElement("#settings-close");
const settingsButton = requireElement("#settings-button");
const customLabel = requireElement("#window-size-custom-label");
const sizeRadios = Array.from(
  dialog.querySelectorAll<HTMLInputElement>('input[type="radio"][name="window-size"]'),
);
const languageRadios = Array.from(
  dialog.querySelectorAll<HTMLInputElement>('input[type="radio"][name="ui-language"]'),
);
const hiddenRadios = Array.from(
  dialog.querySelectorAll<HTMLInputElement>('input[type="radio"][name="show-hidden-files"]'),
);

function setFocus(focus: SettingsFocus): void {
  const heading =
    focus === "discord" ? uiText("Discord の連携") : focus === "slack" ? uiText("Slack の連携") : uiText("設定");
  dialog.classList.toggle("is-focused", focus !== null);
  if (focus === null) {
    dialog.removeAttribute("data-focus");
  } else {
    dialog.setAttribute("data-focus", focus);
  }
  title.textContent = heading;
  dialog.setAttribute("aria-label", heading);
}

function writeCustomLabel(size: { width: number; height: number } | null): void {
  customLabel.textContent =
    size === null
      ? uiText("現在のウィンドウサイズ")
      : uiText("現在のウィンドウサイズ（{0} × {1}）", size.width, size.height);
}

async function showStoredStartupSize(): Promise<void> {
  const setting = loadWindowSize();
  let size = await currentWindowSize();
  if (size === null && setting.mode === "custom") size = { width: setting.width, height: setting.height };
  writeCustomLabel(size);
  const value = setting.mode === "custom" ? "custom" : setting.id;
  for (const radio of sizeRadios) radio.checked = radio.value === value;
}

export async function openSettings(focus: SettingsFocus = null): Promise<void> {
  if (pageState.toolbarEditing || pageState.settingsOpen) return;
  setFocus(focus);
  const language = loadUiLanguage();
  for (const radio of languageRadios) radio.checked = radio.value === language;
  showAppearanceControls(loadAppearance());
  hooks.fillIntegrationFields();
  showControlsChromeChoice();
  syncHiddenRadios();
  await showStoredStartupSize();
  pageState.settingsOpen = true;
  overlay.hidden = false;
  settingsButton.setAttribute("aria-pressed", "true");
}

export function closeSettings(): void {
  pageState.settingsOpen = false;
  overlay.hidden = true;
  setFocus(null);
  settingsButton.setAttribute("aria-pressed", "false");
}

export async function applySettings(): Promise<void> {
  const selected = sizeRadios.find((radio) => radio.checked);
  if (selected === undefined) {
    showStatus(uiText("ウィンドウサイズを選んでください"), true);
    return;
  }
  if (selected.value === "custom") {
    const size = await currentWindowSize();
    if (size === null) {
      showStatus(uiText("現在のウィンドウサイズを取得できませんでした"));
      return;
    }
    storeWindowSize({ mode: "custom", width: size.width, height: size.height });
    writeCustomLabel(size);
    await recordWindowPosition();
    showStatus(uiText("起動時サイズを {0} × {1} に保存しました", size.width, size.height), true);
    closeSettings();
    return;
  }
  if (!isPresetId(selected.value)) return;
  const setting = { mode: "preset", id: selected.value } as const;
  storeWindowSize(setting);
  await applyWindowSize(setting, true, "keep");
  closeSettings();
}

// The language in use chosen again; the keyboard's focus goes with it, so that an arrow key moves
// from the choice shown.
function showLanguageInUse(focus: boolean): void {
  const language = getUiLanguage();
  for (const radio of languageRadios) {
    radio.checked = radio.value === language;
    if (focus && radio.checked) radio.focus();
  }
}

const askToStop = (lines: readonly string[]): boolean =>
  window.confirm(
    uiText("表示言語を切り替えると画面を読み込み直すため、次の処理は中止されます。\n{0}\n切り替えますか？", lines.join("\n")),
  );

// The other language reloads the page, which would lose the work running in this window: the
// learner is asked first, and that work is stopped before the reload. Answered no (or a stop that
// failed), the language in use stays chosen.
async function switchLanguage(language: UiLanguage): Promise<void> {
  if (language === getUiLanguage()) return;
  const focused = languageRadios.some((radio) => radio === document.activeElement);
  for (const radio of languageRadios) radio.disabled = true;
  let reload = false;
  try {
    reload = await stopJobsForReload(askToStop);
  } catch (error) {
    showStatus(errorMessageOf(error, uiText("キャンセルに失敗しました")));
  }
  if (reload && setUiLanguage(language)) {
    location.reload();
    return;
  }
  for (const radio of languageRadios) radio.disabled = false;
  showLanguageInUse(focused);
}

// Escape closes the dialog (the page's keyboard rule asks this).
export function settingsKey(event: KeyboardEvent): boolean {
  if (!pageState.settingsOpen) return false;
  if (event.key === "Escape") closeSettings();
  return true;
}

export function wireSettings(openNewSettings: () => void = () => void openSettings()): void {
  settingsButton.addEventListener("click", openNewSettings);
  closeButton.addEventListener("click", closeSettings);
  focusClose.addEventListener("click", closeSettings);
  applyButton.addEventListener("click", () => void applySettings());
  overlay.addEventListener("click", (event) => {
    if (event.target === overlay) closeSettings();
  });
  for (const radio of languageRadios) {
    radio.addEventListener("change", () => {
      if (radio.checked && isUiLanguage(radio.value)) void switchLanguage(radio.value);
    });
  }
  for (const radio of hiddenRadios) {
    radio.addEventListener("change", () => {
      if (radio.checked) setShowHidden(radio.value === "show");
    });
  }
  for (const radio of sizeRadios) {
    radio.addEventListener("change", () => {
      if (radio.checked && radio.value === "custom") void currentWindowSize().then(writeCustomLabel);
    });
  }
}
