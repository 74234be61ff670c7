// The native window from the main page: startup size, the main window's remembered position, the
// drawn window buttons and opening a further player window.
import { invoke, uiText } from "../../i18n.ts";
import { hooks } from "./hooks.ts";
import { clearStatus, errorMessageOf, isInApp, pageState, requireElement, showStatus } from "./page.ts";
import {
  clampWindowSize,
  isOnScreen,
  loadWindowPosition,
  loadWindowSize,
  storeWindowPosition,
  windowSizeOf,
  type WindowPosition,
  type WindowSizeSetting,
} from "./window-size.ts";

const maximizeButton = requireElement("#window-maximize");
const minimizeButton = requireElement("#window-minimize");
const closeButton = requireElement("#window-close");

const loadWindow = () => import("../../window.ts");
const loadDpi = () => import("../../dpi.ts");

export const SAVE_DELAY_MS = 200;

let mainWindow: boolean | null = null;
let lastKnownPosition: WindowPosition | null = null;
let saveTimer: ReturnType<typeof setTimeout> | null = null;

export async function isMainWindow(): Promise<boolean> {
  if (mainWindow === null) {
    try {
      const { getCurrentWindow } = await loadWindow();
      mainWindow = getCurrentWindow().label === "main";
    } catch {
      mainWindow = true;
    }
  }
  return mainWindow;
}

export async function currentWindowSize(): Promise<{ width: number; height: number } | null> {
  if (!isInApp()) return null;
  try {
    const { getCurrentWindow } = await loadWindow();
    const win = getCurrentWindow();
    const [size, scale] = await Promise.all([win.innerSize(), win.scaleFactor()]);
    const logical = size.toLogical(scale);
    return clampWindowSize(logical.width, logical.height);
  } catch {
    return null;
  }
}

export async function restoreWindowPosition(): Promise<boolean> {
  if (!(await isMainWindow())) return true;
  const stored = loadWindowPosition();
  if (stored === null) return false;
  try {
    const { getCurrentWindow, availableMonitors } = await loadWindow();
    let monitors: Awaited<ReturnType<typeof availableMonitors>> = [];
    try {
      monitors = await availableMonitors();
    } catch {
      monitors = [];
    }
    if (!isOnScreen(stored, monitors)) return false;
    const { PhysicalPosition } = await loadDpi();
    await getCurrentWindow().setPosition(new PhysicalPosition(stored.x, stored.y));
    return true;
  } catch {
    return false;
  }
}

export async function recordWindowPosition(): Promise<void> {
  if (!(await isMainWindow())) return;
  try {
    const { getCurrentWindow } = await loadWindow();
    const win = getCurrentWindow();
    if ((await win.isFullscreen()) || (await win.isMaximized())) return;
    const p = await win.outerPosition();
    lastKnownPosition = { x: Math.round(p.x), y: Math.round(p.y) };
    storeWindowPosition(lastKnownPosition);
  } catch {
    // A position that cannot be read is not saved.
  }
}

export async function applyWindowSize(
  setting: WindowSizeSetting,
  announce: boolean,
  placement: "restore" | "keep",
): Promise<void> {
  const { width, height, label } = windowSizeOf(setting);
  if (!isInApp()) {
    if (announce) showStatus(uiText("ウィンドウサイズ（{0}）はアプリ版でのみ変更できます", label), true);
    return;
  }
  try {
    const { getCurrentWindow } = await loadWindow();
    const { LogicalSize } = await loadDpi();
    const win = getCurrentWindow();
    if (await win.isFullscreen()) {
      await win.setFullscreen(false);
      pageState.fullscreenOn = false;
      hooks.refreshFullscreenButton();
    }
    if (await win.isMaximized()) await win.unmaximize();
    await win.setSize(new LogicalSize(width, height));
    if (placement === "restore" && !(await restoreWindowPosition())) await win.center();
    await recordWindowPosition();
    if (announce) showStatus(uiText("ウィンドウサイズを {0} に変更しました", label), true);
  } catch (error) {
    showStatus(errorMessageOf(error, uiText("ウィンドウサイズを変更できませんでした")));
  }
}

// The startup size and place, at a window's first load only: a reload (such as the language
// switch) keeps the window as the user left it.
export function applyStartupSize(): Promise<void> {
  const navigation = performance.getEntriesByType?.("navigation")[0] as PerformanceNavigationTiming | undefined;
  if (navigation?.type === "reload") return Promise.resolve();
  return applyWindowSize(loadWindowSize(), false, "restore");
}

export async function syncMaximizeButton(): Promise<void> {
  let maximized = false;
  try {
    const { getCurrentWindow } = await loadWindow();
    maximized = await getCurrentWindow().isMaximized();
  } catch {
    return;
  }
  document.body.classList.toggle("is-window-maximized", maximized);
  const label = maximized ? uiText("元のサイズに戻す") : uiText("最大化");
  maximizeButton.setAttribute("aria-label", label);
  maximizeButton.setAttribute("title", label);
}

export function wireWindowControls(): void {
  const withWindow = (fn: (win: import("../../window.ts").AppWindow) => Promise<void>) => () => {
    loadWindow()
      .then(({ getCurrentWindow }) => fn(getCurrentWindow()))
      .catch(() => undefined);
  };
  minimizeButton.addEventListener("click", withWindow((win) => win.minimize()));
  maximizeButton.addEventListener(
    "click",
    withWindow(async (win) => {
      await win.toggleMaximize();
      await syncMaximizeButton();
    }),
  );
  closeButton.addEventListener("click", withWindow((win) => win.close()));
}

function scheduleSave(): void {
  if (saveTimer !== null) clearTimeout(saveTimer);
  saveTimer = setTimeout(() => {
    saveTimer = null;
    void recordWindowPosition();
  }, SAVE_DELAY_MS);
}

async function readFullscreen(): Promise<void> {
  try {
    const { getCurrentWindow } = await loadWindow();
    pageState.fullscreenOn = await getCurrentWindow().isFullscreen();
  } catch {
    // Keeps the state it had.
  }
  hooks.refreshFullscreenButton();
}

// A window closed maximized or full screen keeps the place it had before: the moves that made it
// so (to the screen's corner, even past it) are no place to reopen at.
function flushPosition(): void {
  if (saveTimer !== null) clearTimeout(saveTimer);
  saveTimer = null;
  if (document.body.classList.contains("is-window-maximized") || pageState.fullscreenOn) return;
  if (lastKnownPosition !== null && mainWindow !== false) storeWindowPosition(lastKnownPosition);
}

export async function trackWindowGeometry(): Promise<void> {
  await readFullscreen();
  await syncMaximizeButton();
  await recordWindowPosition();
  try {
    const { getCurrentWindow } = await loadWindow();
    const win = getCurrentWindow();
    await win.onResized(() => {
      void readFullscreen();
      void syncMaximizeButton();
      scheduleSave();
    });
    await win.onMoved((event) => {
      lastKnownPosition = { x: Math.round(event.payload.x), y: Math.round(event.payload.y) };
      scheduleSave();
    });
  } catch {
    // Without the events the position is still saved at the next size change.
  }
}

export function flushPositionOnLeave(): void {
  window.addEventListener("pagehide", flushPosition);
  window.addEventListener("beforeunload", flushPosition);
}

export async function openNewWindow(): Promise<void> {
  if (pageState.toolbarEditing) hooks.setToolbarEditing(false);
  clearStatus();
  if (!isInApp()) {
    showStatus(uiText("別窓で開くはアプリ版でのみ使えます。"));
    return;
  }
  try {
    await invoke("open_in_new_window", { path: null });
  } catch (error) {
    showStatus(errorMessageOf(error, uiText("別窓を開けませんでした。")));
  }
}
