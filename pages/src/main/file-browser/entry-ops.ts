// The browser's context menu and what it does to entries: new folder, rename, delete one or
// many after one confirmation, and extracting a ZIP archive next to itself.
import { invoke, uiText } from "../../i18n.ts";
import { baseName, parentPath, samePath } from "../../path.ts";
import {
  clampMenu,
  endsWithName,
  INVALID_NAME_TEXT,
  renameSelection,
  SYSTEM_FOLDER_TEXT,
  systemFolderAmong,
  uniqueFolderName,
  uniquePaths,
} from "./browser-rules.ts";
import {
  browser,
  clearSelection,
  isBrowserOnScreen,
  isSelected,
  listFolder,
  neighbourEntryPath,
  renderListing,
  setSelection,
} from "./file-browser.ts";
import { reloadImagePlaylist } from "../playback/folder-lists.ts";
import { closeMedia } from "../frame/home.ts";
import { hooks } from "../frame/hooks.ts";
import { DIALOG_ORDER, registerDialogKeys } from "../frame/keyboard.ts";
import { openMediaPath } from "../playback/open-media.ts";
import { errorMessageOf, isInApp, pageState, requireElement, showStatus } from "../frame/page.ts";
import type { BrowserItem } from "./browser-rules.ts";
import type { SelectionScope } from "./selection-rules.ts";

const menu = requireElement("#fs-context-menu");
const newFolderItem = requireElement<HTMLButtonElement>("#fs-context-new-folder");
const extractItem = requireElement<HTMLButtonElement>("#fs-context-extract-zip");
const renameItem = requireElement<HTMLButtonElement>("#fs-context-rename");
const deleteItem = requireElement<HTMLButtonElement>("#fs-context-delete");
const list = requireElement("#file-browser-list");
const imageList = requireElement("#image-playlist-list");
const browserMain = requireElement(".file-browser-main");
const nameOverlay = requireElement("#fs-rename-overlay");
const nameDialog = requireElement("#fs-rename-dialog");
const nameTitle = requireElement("#fs-rename-title");
const nameInput = requireElement<HTMLInputElement>("#fs-rename-input");
const nameCancel = requireElement<HTMLButtonElement>("#fs-rename-cancel");
const nameSubmit = requireElement<HTMLButtonElement>("#fs-rename-submit");
const deleteOverlay = requireElement("#fs-delete-overlay");
const deleteMessage = requireElement("#fs-delete-message");
const deleteCancel = requireElement<HTMLButtonElement>("#fs-delete-cancel");
const deleteSubmit = requireElement<HTMLButtonElement>("#fs-delete-submit");

const menuState = { target: null as string | null, shownAt: 0, untitled: [] as Array<{ el: Element; title: string }> };
const nameState = { mode: "rename" as "rename" | "create", source: null as string | null, parent: null as string | null, busy: false };
const deleteState = { paths: [] as string[], busy: false };

// ---- Menu ----

// A pointed entry's tooltip (its path) would cover the menu: while the menu is open, the title of
// whatever the pointer rests on is held back, so the web view has no tooltip to show there.
function holdTooltipOf(target: Element | null): void {
  const titled = target?.closest("[title]") ?? null;
  if (titled === null || menu.contains(titled)) return;
  menuState.untitled.push({ el: titled, title: titled.getAttribute("title") ?? "" });
  titled.removeAttribute("title");
}

function releaseTooltips(): void {
  for (const held of menuState.untitled.splice(0)) {
    if (!held.el.hasAttribute("title")) held.el.setAttribute("title", held.title);
  }
}

export function hideContextMenu(): void {
  menu.hidden = true;
  menuState.target = null;
  releaseTooltips();
}

export function showContextMenu(x: number, y: number, target: string | null): void {
  if (target !== null) {
    const selected = isSelected(target) && browser.selection.length > 0;
    const count = selected ? browser.selection.length : 1;
    const refused = systemFolderAmong(selected ? browser.selection : [target], browser.entries, samePath);
    if (refused !== null) {
      // The menu would offer nothing the back end does to it.
      hideContextMenu();
      showStatus(uiText(SYSTEM_FOLDER_TEXT, baseName(refused)), 5000);
      return;
    }
    menuState.target = target;
    extractItem.hidden = !(count === 1 && endsWithName(baseName(target), ".zip"));
    renameItem.hidden = count !== 1;
    deleteItem.hidden = false;
    deleteItem.textContent = count > 1 ? uiText("削除（{0} 件）", count) : uiText("削除");
    newFolderItem.hidden = true;
  } else {
    menuState.target = null;
    newFolderItem.hidden = false;
    extractItem.hidden = true;
    renameItem.hidden = true;
    deleteItem.hidden = true;
    deleteItem.textContent = uiText("削除");
  }
  holdTooltipOf(document.elementFromPoint(x, y));
  menu.hidden = false;
  menuState.shownAt = Date.now();
  const box = menu.getBoundingClientRect();
  const { left, top } = clampMenu(x, y, box.width, box.height, window.innerWidth, window.innerHeight);
  menu.style.left = `${left}px`;
  menu.style.top = `${top}px`;
}

function closeMenuUnlessFresh(): void {
  if (!menu.hidden && Date.now() - menuState.shownAt >= 250) hideContextMenu();
}

// A right click on an item of either list: the item joins no selection of the other list.
function itemMenu(event: MouseEvent, item: HTMLElement, scope: SelectionScope): void {
  event.preventDefault();
  event.stopPropagation();
  if (item.classList.contains("is-invalid-name")) {
    showStatus(uiText(INVALID_NAME_TEXT), 3000);
    return;
  }
  const path = item.dataset.path?.trim() ?? "";
  if (browser.scope !== scope || !isSelected(path)) setSelection({ paths: [path], anchor: path, scope });
  showContextMenu(event.clientX, event.clientY, path);
}

function onImageContextMenu(event: MouseEvent): void {
  if (pageState.toolbarEditing || !isInApp()) return;
  const item = (event.target as Element).closest<HTMLElement>(".image-playlist-item");
  if (item !== null && imageList.contains(item)) {
    itemMenu(event, item, "images");
    return;
  }
  if (browser.scope !== "images" || browser.selection.length === 0) return;
  event.preventDefault();
  showContextMenu(event.clientX, event.clientY, browser.selection[0] ?? null);
}

function onContextMenu(event: MouseEvent): void {
  if (pageState.toolbarEditing || !isInApp()) return;
  const target = event.target as Element;
  const item = target.closest<HTMLElement>(".file-browser-item");
  if (item !== null && list.contains(item)) {
    itemMenu(event, item, "browser");
    return;
  }
  if (!isBrowserOnScreen()) return;
  if (target.closest(".file-browser-toolbar") !== null || target.closest(".file-browser-view-toggle") !== null) return;
  event.preventDefault();
  const first = browser.scope === "browser" ? (browser.selection[0] ?? null) : null;
  showContextMenu(event.clientX, event.clientY, first);
}

// ---- Name dialog ----

function nameDialogOpen(): boolean {
  return !nameOverlay.hidden;
}

function showNameDialog(title: string, submit: string, value: string, select: [number, number]): void {
  nameTitle.textContent = title;
  nameDialog.setAttribute("aria-label", title);
  nameSubmit.textContent = submit;
  nameInput.value = value;
  nameSubmit.disabled = false;
  nameOverlay.hidden = false;
  // At once rather than on the next frame, which can come late (a large picture behind the dialog,
  // a busy machine): until then typed keys went to the page, and Tab into the field selected the
  // whole name with its extension.
  nameInput.focus();
  nameInput.setSelectionRange(select[0], select[1]);
}

export function openRenameDialog(path: string): void {
  nameState.mode = "rename";
  nameState.source = path;
  const name = baseName(path);
  showNameDialog(uiText("名前を変更"), uiText("変更"), name, renameSelection(name));
}

export function openNewFolderDialog(parent: string): void {
  nameState.mode = "create";
  nameState.parent = parent;
  const folders = browser.entries.filter((e) => e.kind === "dir").map((e) => e.name);
  const name = uniqueFolderName(uiText("新しいフォルダ"), folders, Date.now());
  showNameDialog(uiText("新規フォルダを作成"), uiText("作成"), name, [0, name.length]);
}

function closeNameDialog(): void {
  nameOverlay.hidden = true;
  nameState.source = null;
  nameState.parent = null;
  nameState.mode = "rename";
  nameState.busy = false;
  nameInput.value = "";
  nameSubmit.disabled = false;
  nameTitle.textContent = uiText("名前を変更");
  nameDialog.setAttribute("aria-label", uiText("名前を変更"));
  nameSubmit.textContent = uiText("変更");
}

function failName(error: unknown, fallback: string): void {
  nameState.busy = false;
  nameSubmit.disabled = false;
  showStatus(errorMessageOf(error, uiText(fallback)), 5000);
  nameInput.focus();
}

export async function submitNameDialog(): Promise<void> {
  if (!isInApp() || nameState.busy) return;
  const name = nameInput.value.trim();
  const folder = nameState.mode === "create" ? nameState.parent : nameState.source;
  if (folder === null) return;
  if (name === "") {
    showStatus(uiText("名前を入力してください"), 5000);
    nameInput.focus();
    return;
  }
  const onScreen = isBrowserOnScreen();
  if (nameState.mode === "create") {
    nameState.busy = true;
    nameSubmit.disabled = true;
    try {
      const made = await invoke<string>("create_fs_dir", { parent: folder, name });
      closeNameDialog();
      showStatus(uiText("フォルダを作成しました: {0}", baseName(made)), 2200);
      if (onScreen && browser.currentFolder !== null) void listFolder(browser.currentFolder);
    } catch (error) {
      failName(error, "フォルダの作成に失敗しました");
    }
    return;
  }
  if (name === baseName(folder)) {
    closeNameDialog();
    return;
  }
  const wasOpen = samePath(pageState.currentPath, folder);
  const imageFolder = imageListFolder();
  const imagesShowIt = imageFolder !== null && samePath(imageFolder, parentPath(folder));
  nameState.busy = true;
  nameSubmit.disabled = true;
  try {
    const renamed = await invoke<string>("rename_fs_entry", { source: folder, newName: name });
    closeNameDialog();
    showStatus(uiText("名前を変更しました: {0}", baseName(renamed)), 2200);
    if (onScreen && browser.currentFolder !== null) void listFolder(browser.currentFolder);
    if (imagesShowIt) reloadImagePlaylist();
    if (wasOpen) void openMediaPath(renamed);
  } catch (error) {
    failName(error, "名前の変更に失敗しました");
  }
}

// The folder the image list shows: that of the open image.
function imageListFolder(): string | null {
  return pageState.isImage && pageState.currentPath !== null ? parentPath(pageState.currentPath) : null;
}

// ---- Delete ----

// From the listing, not the drawn items: a long listing draws only the rows in view.
function listedEntry(path: string): BrowserItem | undefined {
  return browser.entries.find((e) => samePath(e.path, path));
}

// What the delete dialog asks for one entry: a link is named as one, since only it goes.
function deleteQuestion(path: string): string {
  const entry = listedEntry(path);
  if (entry?.link === true) {
    return uiText("リンク「{0}」を削除しますか？\nリンクだけを削除し、リンク先はそのまま残ります。", baseName(path));
  }
  return entry?.kind === "dir"
    ? uiText("フォルダ「{0}」を削除しますか？\nこの操作は取り消せません。", baseName(path))
    : uiText("ファイル「{0}」を削除しますか？\nこの操作は取り消せません。", baseName(path));
}

export function confirmDelete(paths: readonly string[]): void {
  const waiting = uniquePaths(paths, samePath);
  if (waiting.length === 0) return;
  const refused = systemFolderAmong(waiting, browser.entries, samePath);
  if (refused !== null) {
    showStatus(uiText(SYSTEM_FOLDER_TEXT, baseName(refused)), 5000);
    return;
  }
  deleteState.paths = waiting;
  deleteState.busy = false;
  deleteSubmit.disabled = false;
  const first = waiting[0] ?? "";
  deleteMessage.textContent =
    waiting.length > 1
      ? uiText("{0} 件の項目を削除しますか？\nこの操作は取り消せません。", waiting.length)
      : deleteQuestion(first);
  deleteOverlay.hidden = false;
  requestAnimationFrame(() => deleteCancel.focus());
}

function closeDeleteDialog(): void {
  deleteOverlay.hidden = true;
  deleteState.busy = false;
  deleteState.paths = [];
  deleteSubmit.disabled = false;
  deleteMessage.textContent = "";
}

export async function deleteConfirmed(): Promise<void> {
  if (!isInApp() || deleteState.paths.length === 0 || deleteState.busy) return;
  const paths = deleteState.paths.slice();
  const textPath = pageState.textOpen ? pageState.currentPath : null;
  const textHit = textPath !== null && paths.some((p) => samePath(p, textPath));
  const neighbour = textHit && textPath !== null ? neighbourEntryPath(textPath) : null;
  const mediaHit = !pageState.textOpen && paths.some((p) => samePath(p, pageState.currentPath));
  const onScreen = isBrowserOnScreen();
  const imageFolder = imageListFolder();
  const imagesShowIt = imageFolder !== null && paths.some((p) => samePath(parentPath(p), imageFolder));
  deleteState.busy = true;
  deleteSubmit.disabled = true;
  const deleted: string[] = [];
  let lastError: unknown = null;
  for (const source of paths) {
    try {
      await invoke("delete_fs_entry", { source });
      deleted.push(source);
    } catch (error) {
      lastError = error;
    }
  }
  try {
    closeDeleteDialog();
    clearSelection();
    const failed = paths.length - deleted.length;
    // Said after the file shown is closed, which takes that file's messages with it.
    const report = (): void => {
      if (failed === 0 && paths.length === 1) showStatus(uiText("削除しました: {0}", baseName(paths[0] ?? "")), 2200);
      else if (failed === 0) showStatus(uiText("{0} 件を削除しました", deleted.length), 2200);
      else if (deleted.length > 0) showStatus(uiText("{0} 件を削除しました（失敗 {1} 件）", deleted.length, failed), 5000);
      else showStatus(errorMessageOf(lastError, uiText("削除に失敗しました")), 5000);
    };
    const dropDeleted = () => {
      browser.entries = browser.entries.filter((e) => !deleted.some((d) => samePath(d, e.path)));
    };
    if (textHit && textPath !== null) {
      // The editor closes only when its own file is gone; otherwise its edits stay.
      if (deleted.some((d) => samePath(d, textPath))) {
        dropDeleted();
        renderListing();
        hooks.markTextSaved();
        closeMedia(neighbour ?? undefined);
      } else if (onScreen && browser.currentFolder !== null) {
        void listFolder(browser.currentFolder);
      }
      report();
      return;
    }
    if (mediaHit && deleted.some((d) => samePath(d, pageState.currentPath))) {
      dropDeleted();
      closeMedia();
    }
    report();
    if (onScreen && browser.currentFolder !== null) void listFolder(browser.currentFolder);
    if (imagesShowIt && pageState.isImage) reloadImagePlaylist();
  } catch (error) {
    deleteState.busy = false;
    deleteSubmit.disabled = false;
    showStatus(errorMessageOf(error, uiText("削除に失敗しました")), 5000);
  }
}

// ---- Extract ----

export async function extractZip(path: string): Promise<void> {
  if (!isInApp() || !endsWithName(baseName(path), ".zip")) return;
  showStatus(uiText("解凍中…"), 2200);
  try {
    const folder = await invoke<string>("extract_zip_archive", { path });
    showStatus(uiText("解凍しました: {0}", baseName(folder)), 2200);
  } catch (error) {
    showStatus(errorMessageOf(error, uiText("ZIP の解凍に失敗しました")));
  }
  // A refused entry still leaves the others extracted: the list shows what the folder now holds.
  if (isBrowserOnScreen() && browser.currentFolder !== null) void listFolder(browser.currentFolder);
}

// ---- Wiring ----

function deleteKeys(event: KeyboardEvent): boolean {
  if (deleteOverlay.hidden) return false;
  if (event.key === "Escape" && !deleteState.busy) closeDeleteDialog();
  return true;
}

function nameKeys(): boolean {
  return nameDialogOpen();
}

export function deleteSelection(): boolean {
  if (browser.selection.length === 0) return false;
  confirmDelete(browser.selection);
  return true;
}

export function installEntryOps(): void {
  browserMain.addEventListener("contextmenu", onContextMenu);
  imageList.addEventListener("contextmenu", onImageContextMenu);
  window.addEventListener("pointerdown", (event) => {
    if (!menu.contains(event.target as Node)) closeMenuUnlessFresh();
  });
  window.addEventListener("blur", closeMenuUnlessFresh);
  window.addEventListener(
    "pointermove",
    (event) => {
      if (!menu.hidden && event.target instanceof Element) holdTooltipOf(event.target);
    },
    true,
  );
  window.addEventListener("resize", hideContextMenu);
  window.addEventListener(
    "keydown",
    (event) => {
      if (event.key !== "Escape" || menu.hidden) return;
      event.preventDefault();
      hideContextMenu();
    },
    true,
  );
  newFolderItem.addEventListener("click", () => {
    hideContextMenu();
    if (browser.currentFolder !== null) openNewFolderDialog(browser.currentFolder);
  });
  extractItem.addEventListener("click", () => {
    const target = menuState.target;
    hideContextMenu();
    if (target !== null) void extractZip(target);
  });
  renameItem.addEventListener("click", () => {
    const target = menuState.target;
    hideContextMenu();
    if (target !== null) openRenameDialog(target);
  });
  deleteItem.addEventListener("click", () => {
    const target = menuState.target;
    hideContextMenu();
    if (target === null) return;
    const paths = isSelected(target) ? browser.selection.slice() : [target];
    setTimeout(() => confirmDelete(paths), 0);
  });
  nameCancel.addEventListener("click", closeNameDialog);
  nameSubmit.addEventListener("click", () => void submitNameDialog());
  nameOverlay.addEventListener("click", (event) => {
    if (event.target === nameOverlay) closeNameDialog();
  });
  nameInput.addEventListener("keydown", (event) => {
    if (event.key === "Enter") {
      event.preventDefault();
      void submitNameDialog();
    } else if (event.key === "Escape") {
      event.preventDefault();
      closeNameDialog();
    }
  });
  deleteCancel.addEventListener("click", closeDeleteDialog);
  deleteSubmit.addEventListener("click", () => void deleteConfirmed());
  deleteOverlay.addEventListener("click", (event) => {
    if (event.target === deleteOverlay && !deleteState.busy) closeDeleteDialog();
  });
  registerDialogKeys(DIALOG_ORDER.deleteConfirm, deleteKeys);
  registerDialogKeys(DIALOG_ORDER.rename, nameKeys);
  hooks.deleteSelection = deleteSelection;
}
