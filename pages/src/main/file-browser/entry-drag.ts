// Pointer work on the browser's list and the image list: a rubber band selects entries, and
// dragging one entry onto a folder (an item, a place or the up button) moves it there. An image
// dragged from the image list goes to a folder of the move dialog.
import { invoke, uiText } from "../../i18n.ts";
import { baseName, isWithin, parentPath, pathKey, samePath } from "../../path.ts";
import { canMoveTo as canMoveBy, type MoveAnswer, movedStatus } from "./browser-rules.ts";
import { browser, browserBandHits, isBrowserOnScreen, listFolder, loadPlaces, setSelection } from "./file-browser.ts";
import { hooks } from "../frame/hooks.ts";
import { reloadImagePlaylist } from "../playback/folder-lists.ts";
import { openMediaPath } from "../playback/open-media.ts";
import { errorMessageOf, isInApp, pageState, requireElement, showStatus } from "../frame/page.ts";
import { bandSelection, emptySelection, type SelectionScope } from "./selection-rules.ts";

const THRESHOLD = 6;
const GHOST_OFFSET = 12;
const EDGE = 28;
const SCROLL_STEP = 18;

const list = requireElement("#file-browser-list");
const imageList = requireElement("#image-playlist-list");
const moveOverlay = requireElement("#fs-move-overlay");

interface Drag {
  path: string;
  kind: string;
  pointerId: number;
  x: number;
  y: number;
  moved: boolean;
  item: HTMLElement;
  ghost: HTMLElement | null;
}

interface Marquee {
  pointerId: number;
  scope: SelectionScope;
  container: HTMLElement;
  x: number;
  y: number;
  additive: boolean;
  base: string[];
  box: HTMLElement;
  moved: boolean;
}

let drag: Drag | null = null;
let marquee: Marquee | null = null;

export function canMoveTo(source: string, kind: string, destination: string): boolean {
  return canMoveBy(source, kind, destination, { same: samePath, within: isWithin, parent: parentPath });
}

function suppressBriefly(): void {
  browser.suppressClick = true;
  setTimeout(() => {
    browser.suppressClick = false;
  }, 0);
}

function dropFolderAt(x: number, y: number): string | null {
  for (const el of Array.from(document.querySelectorAll(".is-fs-drop-target"))) el.classList.remove("is-fs-drop-target");
  if (drag === null) return null;
  if (drag.ghost !== null) drag.ghost.style.display = "none";
  const hit = document.elementFromPoint(x, y);
  if (drag.ghost !== null) drag.ghost.style.display = "";
  const target = hit?.closest<HTMLElement>("[data-drop-dir]") ?? null;
  const folder = target?.dataset.dropDir?.trim() ?? "";
  if (target === null || !canMoveTo(drag.path, drag.kind, folder)) return null;
  target.classList.add("is-fs-drop-target");
  return folder;
}

function hideMoveTargets(): void {
  moveOverlay.hidden = true;
  moveOverlay.replaceChildren();
}

// The move dialog: the folders an entry can go to while the browser is not on screen.
export async function showMoveTargets(source: string, kind: string): Promise<void> {
  if (isBrowserOnScreen()) {
    hideMoveTargets();
    return;
  }
  if (browser.places.length === 0) await loadPlaces().catch(() => undefined);
  if (drag === null || drag.path !== source) return;
  const targets: Array<{ path: string; label: string }> = [];
  const add = (path: string | null, label: string) => {
    if (path === null || !canMoveTo(source, kind, path)) return;
    if (targets.some((t) => pathKey(t.path) === pathKey(path))) return;
    targets.push({ path, label });
  };
  for (const place of browser.places) if (place.available) add(place.path, place.label);
  const folder = parentPath(source);
  add(folder === null ? null : parentPath(folder), "一つ上のフォルダ");
  if (targets.length === 0) {
    showStatus(uiText("移動できるフォルダがありません"), 5000);
    return;
  }
  const dialog = document.createElement("div");
  dialog.className = "dialog fs-move-dialog";
  dialog.setAttribute("role", "dialog");
  dialog.setAttribute("aria-label", uiText("移動先"));
  const title = document.createElement("h2");
  title.className = "dialog-title";
  title.textContent = uiText("移動先フォルダへドロップ");
  const box = document.createElement("div");
  box.id = "fs-move-targets";
  box.className = "fs-move-targets";
  for (const target of targets) {
    const button = document.createElement("button");
    button.type = "button";
    button.className = "fs-move-target";
    button.dataset.dropDir = target.path;
    button.title = target.path;
    button.textContent = target.label;
    box.append(button);
  }
  dialog.append(title, box);
  moveOverlay.replaceChildren(dialog);
  moveOverlay.hidden = false;
}

function endDrag(): void {
  if (drag === null) return;
  drag.item.classList.remove("is-fs-dragging");
  drag.ghost?.remove();
  for (const el of Array.from(document.querySelectorAll(".is-fs-drop-target"))) el.classList.remove("is-fs-drop-target");
  hideMoveTargets();
  drag = null;
}

export async function moveEntry(source: string, destination: string, kind: string): Promise<void> {
  if (!isInApp()) return;
  if (!canMoveTo(source, kind, destination)) {
    showStatus(uiText("そこへは移動できません"), 5000);
    return;
  }
  const wasOpen = samePath(pageState.currentPath, source);
  const imageFolder = pageState.isImage && pageState.currentPath !== null ? parentPath(pageState.currentPath) : null;
  const imagesShowIt =
    imageFolder !== null && (samePath(imageFolder, parentPath(source)) || samePath(imageFolder, destination));
  try {
    const answer = await invoke<MoveAnswer>("move_fs_entry", { source, destDir: destination });
    const moved = typeof answer === "string" ? answer : answer.path;
    if (typeof answer === "string") {
      showStatus(uiText("移動しました: {0}", baseName(moved)), 2200);
    } else {
      showStatus(movedStatus(answer), 8000);
    }
    if (isBrowserOnScreen() && browser.currentFolder !== null) void listFolder(browser.currentFolder);
    if (imagesShowIt) reloadImagePlaylist();
    if (wasOpen) void openMediaPath(moved);
  } catch (error) {
    showStatus(errorMessageOf(error, uiText("移動に失敗しました")), 5000);
  }
}

function updateMarquee(x: number, y: number): void {
  if (marquee === null) return;
  const left = Math.min(marquee.x, x);
  const top = Math.min(marquee.y, y);
  const right = Math.max(marquee.x, x);
  const bottom = Math.max(marquee.y, y);
  Object.assign(marquee.box.style, {
    left: `${left}px`,
    top: `${top}px`,
    width: `${right - left}px`,
    height: `${bottom - top}px`,
  });
  // A long listing draws only some of its rows: the band is matched against the rows' places.
  const hits =
    (marquee.scope === "browser" ? browserBandHits({ left, top, right, bottom }) : null) ??
    elementHits(left, top, right, bottom);
  setSelection(bandSelection(marquee.base, hits, marquee.additive, marquee.scope, samePath));
}

function elementHits(left: number, top: number, right: number, bottom: number): string[] {
  if (marquee === null) return [];
  const hits: string[] = [];
  for (const item of Array.from(marquee.container.querySelectorAll<HTMLElement>(itemSelector(marquee.scope)))) {
    const r = item.getBoundingClientRect();
    const path = item.dataset.path?.trim() ?? "";
    if (path !== "" && r.left <= right && r.right >= left && r.top <= bottom && r.bottom >= top) hits.push(path);
  }
  return hits;
}

function itemSelector(scope: SelectionScope): string {
  return scope === "images" ? ".image-playlist-item" : ".file-browser-item";
}

function endMarquee(event: PointerEvent, cancelled: boolean): void {
  if (marquee === null) return;
  const container = marquee.container;
  if (container.hasPointerCapture(event.pointerId)) container.releasePointerCapture(event.pointerId);
  if (!cancelled) {
    if (marquee.moved) updateMarquee(event.clientX, event.clientY);
    else if (!marquee.additive) setSelection(emptySelection());
  }
  const moved = marquee.moved;
  marquee.box.remove();
  container.classList.remove("is-marquee-selecting");
  marquee = null;
  if (moved || cancelled) suppressBriefly();
}

function onPointerDown(event: PointerEvent): void {
  if (event.button !== 0 || pageState.toolbarEditing || drag !== null || marquee !== null || !isInApp()) return;
  const container = event.currentTarget as HTMLElement;
  const scope: SelectionScope = container === imageList ? "images" : "browser";
  const item = (event.target as Element).closest<HTMLElement>(itemSelector(scope));
  if (item === null) {
    if (event.shiftKey) return;
    event.preventDefault();
    // A band adds only to a selection of its own list; selecting in the other list replaces it.
    const additive = event.ctrlKey || event.metaKey;
    const base = additive && browser.scope === scope ? browser.selection.slice() : [];
    setSelection({ paths: base, anchor: base.length > 0 ? browser.anchor : null, scope: base.length > 0 ? scope : null });
    const box = document.createElement("div");
    box.className = "fs-marquee-box";
    document.body.append(box);
    marquee = {
      pointerId: event.pointerId,
      scope,
      container,
      x: event.clientX,
      y: event.clientY,
      additive,
      base,
      box,
      moved: false,
    };
    updateMarqueeBox(event.clientX, event.clientY);
    container.classList.add("is-marquee-selecting");
    try {
      container.setPointerCapture(event.pointerId);
    } catch {
      // A synthetic pointer cannot be captured; the window still follows it.
    }
    return;
  }
  if (event.shiftKey || event.ctrlKey || event.metaKey) return;
  drag = {
    path: item.dataset.path?.trim() ?? "",
    kind: item.dataset.kind ?? "file",
    pointerId: event.pointerId,
    x: event.clientX,
    y: event.clientY,
    moved: false,
    item,
    ghost: null,
  };
  try {
    item.setPointerCapture(event.pointerId);
  } catch {
    // A synthetic pointer cannot be captured; the list still follows it.
  }
}

function updateMarqueeBox(x: number, y: number): void {
  if (marquee === null) return;
  Object.assign(marquee.box.style, { left: `${x}px`, top: `${y}px`, width: "0px", height: "0px" });
}

function onPointerMove(event: PointerEvent): void {
  if (marquee !== null && event.pointerId === marquee.pointerId) {
    if (!marquee.moved && Math.hypot(event.clientX - marquee.x, event.clientY - marquee.y) >= THRESHOLD) {
      marquee.moved = true;
      browser.suppressClick = true;
    }
    if (!marquee.moved) return;
    updateMarquee(event.clientX, event.clientY);
    const container = marquee.container;
    const r = container.getBoundingClientRect();
    if (event.clientY - r.top < EDGE) container.scrollTop -= SCROLL_STEP;
    else if (r.bottom - event.clientY < EDGE) container.scrollTop += SCROLL_STEP;
    return;
  }
  if (drag === null || event.pointerId !== drag.pointerId) return;
  if (!drag.moved) {
    if (Math.hypot(event.clientX - drag.x, event.clientY - drag.y) < THRESHOLD) return;
    // The press opened its file (a double-click's second press, held) and the list left the
    // screen: nothing the learner sees is under the pointer, so no drag may move it.
    if (!drag.item.isConnected || drag.item.getClientRects().length === 0) {
      endDrag();
      return;
    }
    drag.moved = true;
    browser.suppressClick = true;
    window.getSelection()?.removeAllRanges();
    drag.item.classList.add("is-fs-dragging");
    const ghost = drag.item.cloneNode(true) as HTMLElement;
    ghost.classList.add("fs-drag-ghost");
    ghost.style.width = `${Math.min(160, drag.item.getBoundingClientRect().width)}px`;
    document.body.append(ghost);
    drag.ghost = ghost;
    void showMoveTargets(drag.path, drag.kind);
  }
  if (drag.ghost !== null) {
    drag.ghost.style.left = `${event.clientX + GHOST_OFFSET}px`;
    drag.ghost.style.top = `${event.clientY + GHOST_OFFSET}px`;
  }
  dropFolderAt(event.clientX, event.clientY);
}

function onPointerUp(event: PointerEvent): void {
  if (marquee !== null && event.pointerId === marquee.pointerId) {
    endMarquee(event, false);
    return;
  }
  if (drag === null || event.pointerId !== drag.pointerId) return;
  const { moved, path, kind } = drag;
  const folder = moved ? dropFolderAt(event.clientX, event.clientY) : null;
  endDrag();
  if (!moved) return;
  // The click that ends the drag comes before the timer; none may follow at all.
  suppressBriefly();
  if (folder !== null) void moveEntry(path, folder, kind);
}

function onPointerCancel(event: PointerEvent): void {
  if (marquee !== null && event.pointerId === marquee.pointerId) {
    endMarquee(event, true);
    return;
  }
  if (drag === null || event.pointerId !== drag.pointerId) return;
  endDrag();
  suppressBriefly();
}

// A new press begins after any drag has ended: the click a drag's end suppresses came before it,
// and a drag whose release never reached the page (the file it was on opened and hid the list)
// must not eat this press's click.
function onAnyPointerDown(event: PointerEvent): void {
  if (event.button !== 0) return;
  browser.suppressClick = false;
  if (drag !== null && event.pointerId === drag.pointerId) endDrag();
}

export function installEntryDrag(): void {
  window.addEventListener("pointerdown", onAnyPointerDown, true);
  list.addEventListener("pointerdown", onPointerDown);
  imageList.addEventListener("pointerdown", onPointerDown);
  // The click that ends a drag on an image does not open it.
  const imageClick = hooks.imageItemClick;
  hooks.imageItemClick = (event, path) => {
    if (browser.suppressClick) {
      browser.suppressClick = false;
      return true;
    }
    return imageClick(event, path);
  };
  window.addEventListener("pointermove", onPointerMove);
  // A pointer held on an entry drags the entry, never a selection of the page's text.
  document.addEventListener("selectstart", (event) => {
    if (drag !== null || marquee !== null) event.preventDefault();
  });
  window.addEventListener("pointerup", onPointerUp);
  window.addEventListener("pointercancel", onPointerCancel);
  list.addEventListener("dragstart", (event) => {
    if ((event.target as Element).closest?.(".file-browser-item") !== null) event.preventDefault();
  });
  imageList.addEventListener("dragstart", (event) => {
    if ((event.target as Element).closest?.(".image-playlist-item") !== null) event.preventDefault();
  });
}
