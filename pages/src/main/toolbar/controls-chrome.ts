// Where the playback bar sits while a video shows (docked below it or over it) and the menu that
// holds that choice, the play mode and the toolbar's shortcut keys.
import { hooks } from "../frame/hooks.ts";
import { pageState, requireElement } from "../frame/page.ts";
import { showModeInMenu } from "../playback/seek-rows.ts";

export type ControlsChrome = "docked" | "overlay";

export const CONTROLS_CHROME_KEY = "videoplayer.controlsChrome.v1";

export function parseControlsChrome(text: string | null): ControlsChrome {
  return text === "overlay" ? "overlay" : "docked";
}

function loadControlsChrome(): ControlsChrome {
  try {
    return parseControlsChrome(localStorage.getItem(CONTROLS_CHROME_KEY));
  } catch {
    return "docked";
  }
}

const menuOverlay = requireElement("#controls-chrome-overlay");
const menuButton = requireElement<HTMLButtonElement>("#controls-chrome-button");
const video = requireElement<HTMLVideoElement>("#video");
const chromeRadios = Array.from(
  menuOverlay.querySelectorAll<HTMLInputElement>('input[type="radio"][name="controls-chrome"]'),
);

let controlsChrome: ControlsChrome = loadControlsChrome();

export function syncControlsChrome(): void {
  const s = pageState;
  const overlayOn = controlsChrome === "overlay" && s.hasMedia && !s.isAudio && !s.isImage && !s.textOpen;
  const pinned = overlayOn && (s.toolbarEditing || s.menuOpen || video.paused || video.ended);
  document.body.classList.toggle("is-overlay-video", overlayOn);
  document.body.classList.toggle("is-controls-pinned", pinned);
}

export function showControlsChromeChoice(): void {
  for (const radio of chromeRadios) radio.checked = radio.value === controlsChrome;
}

export function setMenuOpen(open: boolean): void {
  pageState.menuOpen = open;
  menuOverlay.hidden = !open;
  menuButton.setAttribute("aria-expanded", open ? "true" : "false");
  syncControlsChrome();
}

export function closeMenu(): void {
  hooks.endShortcutCapture();
  if (pageState.menuOpen) setMenuOpen(false);
}

export function wireControlsChrome(): void {
  menuButton.addEventListener("click", () => {
    if (pageState.menuOpen) {
      closeMenu();
      return;
    }
    showControlsChromeChoice();
    showModeInMenu();
    setMenuOpen(true);
  });
  menuOverlay.addEventListener("click", (event) => {
    if (event.target === menuOverlay) closeMenu();
  });
  document.addEventListener("pointerdown", (event) => {
    if (!pageState.menuOpen) return;
    const target = event.target as Node | null;
    if (target !== null && (menuButton.contains(target) || menuOverlay.contains(target))) return;
    closeMenu();
  });
  for (const radio of chromeRadios) {
    radio.addEventListener("change", () => {
      if (!radio.checked || (radio.value !== "docked" && radio.value !== "overlay")) return;
      controlsChrome = radio.value;
      try {
        localStorage.setItem(CONTROLS_CHROME_KEY, controlsChrome);
      } catch {
        // The choice holds for this page load.
      }
      syncControlsChrome();
    });
  }
  for (const name of ["play", "pause", "ended"]) video.addEventListener(name, syncControlsChrome);
}
