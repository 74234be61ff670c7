// The home screen's file browser: places, the current folder's listing in four views, search,
// folder sizes, the selection of entries, and opening entries in the player or the editor.
import { invoke, uiText } from "../../i18n.ts";
import { isWithin, pathKey, samePath } from "../../path.ts";
import {
  type BrowserItem,
  type BrowserView,
  centredScrollTop,
  endsWithName,
  entriesInBand,
  fileSymbolOf,
  filterEntries,
  formatBytes,
  INVALID_NAME_TEXT,
  isBrowserView,
  isHiddenEntryName,
  neighbourEntryPath as neighbourIn,
  type RowGeometry,
  searchKey,
  spacerHeights,
  toBrowserItem,
  windowRange,
} from "./browser-rules.ts";
import { hooks } from "../frame/hooks.ts";
import {
  emptySelection,
  prunedSelection,
  type Selection,
  type SelectionScope,
  selectWithKeys,
  shownPaths,
} from "./selection-rules.ts";
import {
  awaitsDetails,
  cursorPngUrl,
  type DressContext,
  dressItems,
  dressListing,
  forgetFileDressing,
  mediaDetails,
  noteListStir,
} from "./thumbnails.ts";
import { openMediaPath } from "../playback/open-media.ts";
import { errorMessageOf, isInApp, pageState, requireElement, showStatus } from "../frame/page.ts";
import { onFileRewritten } from "../frame/file-src.ts";

const VIEW_KEY = "videoplayer.fileBrowserView.v2";
const OLD_VIEW_KEY = "videoplayer.fileBrowserView.v1";
const HIDDEN_KEY = "videoplayer.fileBrowserShowHidden.v1";

const fileBrowser = requireElement("#file-browser");
const empty = requireElement("#empty");
const emptyFallback = requireElement("#empty-fallback");
const places = requireElement("#file-browser-places");
const upButton = requireElement<HTMLButtonElement>("#file-browser-up");
const pathBar = requireElement("#file-browser-path");
const searchBox = requireElement<HTMLInputElement>("#file-browser-search");
const list = requireElement("#file-browser-list");
const statusLine = requireElement("#file-browser-status");

interface Place {
  id: string;
  label: string;
  path: string | null;
  group: string;
  available: boolean;
}

export const browser = {
  currentFolder: null as string | null,
  parentFolder: null as string | null,
  desktopPath: null as string | null,
  places: [] as Place[],
  platform: "windows",
  entries: [] as BrowserItem[],
  searchText: "",
  view: "list" as BrowserView,
  showHidden: false,
  generation: 0,
  folderSizes: new Map<string, number>(),
  measuring: new Set<string>(),
  // The selection shared with the entry operations: paths in selection order.
  selection: [] as string[],
  anchor: null as string | null,
  // The list the selection belongs to.
  scope: null as SelectionScope | null,
  // Set by a finished drag so the click that follows it does nothing.
  suppressClick: false,
};

function readStorage(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function writeStorage(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // A failing write keeps the setting for this page only.
  }
}

export function storedView(): BrowserView {
  const v2 = readStorage(VIEW_KEY);
  if (isBrowserView(v2)) return v2;
  const v1 = readStorage(OLD_VIEW_KEY);
  return isBrowserView(v1) ? v1 : "list";
}

export function isBrowserOnScreen(): boolean {
  return browser.currentFolder !== null && !fileBrowser.hidden && !empty.hidden;
}

export function filteredEntries(): BrowserItem[] {
  return filterEntries(browser.entries, browser.searchText);
}

export function neighbourEntryPath(path: string): string | null {
  return neighbourIn(filteredEntries(), path);
}

// ---- Selection ----

function scopeItems(scope: SelectionScope): HTMLElement[] {
  const query = scope === "browser" ? "#file-browser-list .file-browser-item" : "#image-playlist-list .image-playlist-item";
  return Array.from(document.querySelectorAll<HTMLElement>(query)).filter((item) => item.dataset.path !== undefined);
}

// The trimmed, non-empty paths a list shows, in its order; the browser's also those of rows not
// drawn.
export function scopePaths(scope: SelectionScope): string[] {
  if (scope === "browser") return shownPaths(rows.shown.map((e) => e.path));
  return shownPaths(scopeItems(scope).map((item) => item.dataset.path));
}

export function isSelected(path: string | null | undefined): boolean {
  return browser.selection.some((p) => samePath(p, path));
}

function paintItems(items: readonly HTMLElement[]): void {
  const keys = new Set(browser.selection.map(pathKey));
  for (const item of items) {
    const selected = keys.size > 0 && keys.has(pathKey(item.dataset.path?.trim() ?? ""));
    item.classList.toggle("is-selected", selected);
    // Set only on a change: thousands of items are painted after every drawing.
    const state = selected ? "true" : "false";
    if (item.getAttribute("aria-selected") !== state) item.setAttribute("aria-selected", state);
  }
}

export function paintSelection(): void {
  paintItems([...scopeItems("browser"), ...scopeItems("images")]);
}

export function setSelection(next: Selection): void {
  browser.selection = next.paths;
  browser.anchor = next.anchor;
  browser.scope = next.scope;
  paintSelection();
}

function currentSelection(): Selection {
  return { paths: browser.selection, anchor: browser.anchor, scope: browser.scope };
}

export function clearSelection(): boolean {
  const had = browser.selection.length > 0;
  setSelection(emptySelection());
  return had;
}

// A click with Ctrl, Cmd or Shift on an item of either list.
export function selectWithModifiers(event: MouseEvent, path: string, scope: SelectionScope): void {
  event.preventDefault();
  event.stopPropagation();
  const keys = { shift: event.shiftKey, toggle: event.ctrlKey || event.metaKey };
  setSelection(selectWithKeys(currentSelection(), keys, path, scope, scopePaths(scope), samePath));
}

// After a list is drawn: only the paths it still shows stay selected.
export function pruneSelection(scope: SelectionScope): void {
  setSelection(prunedSelection(currentSelection(), scope, scopePaths(scope), samePath));
}

// ---- Places ----

const PLACE_TEXTS: Record<string, string> = {
  desktop: "デスクトップ",
  downloads: "ダウンロード",
  pictures: "ピクチャ",
  music: "ミュージック",
  videos: "ビデオ",
  movies: "ムービー",
};

function placeText(place: Place): string {
  if (place.id === "documents") return uiText(browser.platform === "macos" ? "書類" : "ドキュメント");
  const text = PLACE_TEXTS[place.id];
  return text !== undefined ? uiText(text) : place.label;
}

function toPlace(raw: unknown): Place | null {
  if (typeof raw !== "object" || raw === null) return null;
  const r = raw as Record<string, unknown>;
  if (typeof r.id !== "string") return null;
  return {
    id: r.id,
    label: typeof r.label === "string" ? r.label : r.id,
    path: typeof r.path === "string" && r.path !== "" ? r.path : null,
    group: typeof r.group === "string" ? r.group : "",
    available: r.available !== false,
  };
}

function placeButton(place: Place): HTMLButtonElement {
  const button = document.createElement("button");
  button.type = "button";
  button.className = "file-browser-place";
  button.dataset.placeId = place.id;
  if (place.path !== null) {
    button.dataset.path = place.path;
    button.dataset.dropDir = place.path;
  }
  button.title = place.path ?? place.label;
  button.disabled = !place.available || place.path === null;
  button.textContent = placeText(place);
  button.addEventListener("click", () => {
    if (browser.suppressClick) {
      browser.suppressClick = false;
      return;
    }
    if (place.path !== null) void listFolder(place.path);
  });
  return button;
}

function paragraph(className: string, text: string): HTMLParagraphElement {
  const p = document.createElement("p");
  p.className = className;
  p.textContent = text;
  return p;
}

function renderPlaces(): void {
  const mac = browser.platform === "macos";
  const nodes: HTMLElement[] = browser.places.filter((p) => p.group === "favorites").map(placeButton);
  nodes.push(paragraph("file-browser-section-title", mac ? uiText("場所") : "USB"));
  const devices = browser.places.filter((p) => p.group === "devices").map(placeButton);
  if (devices.length === 0) {
    nodes.push(
      paragraph("file-browser-place-empty", uiText(mac ? "外部ディスクはありません" : "USB が接続されていません")),
    );
  }
  places.replaceChildren(...nodes, ...devices);
  markCurrentPlace();
}

function markCurrentPlace(): void {
  const buttons = Array.from(places.querySelectorAll<HTMLElement>(".file-browser-place[data-path]"));
  const current = browser.currentFolder;
  let best: string | null = null;
  if (current !== null) {
    for (const button of buttons) {
      const path = button.dataset.path ?? "";
      if (!(samePath(current, path) || isWithin(current, path))) continue;
      if (best === null || path.length >= best.length) best = path;
    }
  }
  for (const button of buttons) button.classList.toggle("is-current", best !== null && samePath(button.dataset.path, best));
}

export async function loadPlaces(): Promise<void> {
  if (!isInApp()) return;
  try {
    const answer = await invoke<{ platform?: unknown; places?: unknown }>("list_browser_places");
    browser.platform = typeof answer?.platform === "string" ? answer.platform : "windows";
    const raw = Array.isArray(answer?.places) ? answer.places : [];
    browser.places = raw.map(toPlace).filter((p): p is Place => p !== null);
    renderPlaces();
  } catch (error) {
    browser.places = [];
    places.replaceChildren(
      paragraph("file-browser-place-empty", errorMessageOf(error, uiText("場所一覧を取得できませんでした。"))),
    );
  }
}

// ---- Listing ----

function setBrowserStatus(text: string): void {
  statusLine.textContent = text;
  statusLine.hidden = text === "";
}

export async function listFolder(path: string): Promise<void> {
  if (!isInApp()) return;
  if (browser.currentFolder === null || !samePath(path, browser.currentFolder)) {
    clearSelection();
    browser.searchText = "";
    searchBox.value = "";
  }
  const generation = ++browser.generation;
  fileBrowser.hidden = false;
  emptyFallback.hidden = true;
  setBrowserStatus(uiText("読み込み中…"));
  clearList();
  try {
    const answer = await invoke<{ path?: unknown; parent?: unknown; entries?: unknown }>("list_browser_dir", {
      path,
      showHidden: browser.showHidden,
    });
    if (generation !== browser.generation) return;
    browser.currentFolder = typeof answer?.path === "string" ? answer.path : path;
    browser.parentFolder =
      typeof answer?.parent === "string" && answer.parent.trim() !== "" ? answer.parent : null;
    pathBar.textContent = browser.currentFolder;
    pathBar.title = browser.currentFolder;
    upButton.disabled = browser.parentFolder === null;
    if (browser.parentFolder !== null) upButton.dataset.dropDir = browser.parentFolder;
    else delete upButton.dataset.dropDir;
    markCurrentPlace();
    const raw = Array.isArray(answer?.entries) ? answer.entries : [];
    browser.entries = raw.map(toBrowserItem).filter((e): e is BrowserItem => e !== null);
    renderListing();
    const reveal = pageState.revealPath;
    if (reveal !== null) {
      pageState.revealPath = null;
      scrollToEntry(reveal);
    }
  } catch (error) {
    if (generation !== browser.generation) return;
    browser.entries = [];
    browser.searchText = "";
    searchBox.value = "";
    clearList();
    setBrowserStatus(errorMessageOf(error, uiText("フォルダを読み込めませんでした。")));
  }
}

function clearList(): void {
  rows.shown = [];
  rows.windowed = false;
  list.classList.remove("is-windowed");
  list.replaceChildren();
}

function applyView(): void {
  for (const view of ["list", "tiles", "icons", "large-icons"] as const) {
    list.classList.toggle(`is-${view}`, view === browser.view);
    const button = requireElement(`#file-browser-view-${view}`);
    button.classList.toggle("is-active", view === browser.view);
    button.setAttribute("aria-pressed", view === browser.view ? "true" : "false");
  }
}

export function setBrowserView(view: BrowserView): void {
  browser.view = view;
  writeStorage(VIEW_KEY, view);
  applyView();
  renderListing();
}

function isDetailsView(): boolean {
  return browser.view === "list" || browser.view === "tiles";
}

function kindCell(entry: BrowserItem): HTMLElement {
  const cell = document.createElement("span");
  cell.className = "file-browser-kind";
  fillKindCell(cell, entry);
  return cell;
}

function fillKindCell(cell: HTMLElement, entry: BrowserItem): void {
  const details = isDetailsView();
  if (entry.kind === "dir") {
    const size = browser.folderSizes.get(entry.path);
    if (size !== undefined) {
      cell.replaceChildren(formatBytes(size));
      return;
    }
    if (!details) {
      cell.replaceChildren(uiText("フォルダ"));
      return;
    }
    const button = document.createElement("button");
    button.type = "button";
    button.className = "file-browser-folder-size-action";
    const measuring = browser.measuring.has(entry.path);
    button.textContent = uiText(measuring ? "計算中…" : "ファイルサイズの計算");
    button.disabled = measuring;
    button.addEventListener("pointerdown", (event) => event.stopPropagation());
    button.addEventListener("click", (event) => {
      event.preventDefault();
      event.stopPropagation();
      void computeFolderSize(entry.path);
    });
    cell.replaceChildren(button);
    return;
  }
  const size = details && entry.sizeBytes !== null ? formatBytes(entry.sizeBytes) : "";
  for (const [ending, label] of [[".zip", "ZIP"], [".txt", "TXT"], [".cur", "CUR"]] as const) {
    if (endsWithName(entry.name, ending)) {
      cell.replaceChildren(size !== "" ? `${label} · ${size}` : label);
      return;
    }
  }
  if (!details) {
    cell.replaceChildren(uiText("メディア"));
    return;
  }
  const detail = mediaDetails.get(entry.path);
  const parts = [detail ?? (awaitsDetails(entry.name, entry.path) ? "…" : ""), size].filter((p) => p !== "");
  cell.replaceChildren(parts.length > 0 ? parts.join(" · ") : uiText("メディア"));
}

// Every item built for the listing, shown or not, so one shown again is current.
function refreshKindCells(only?: string): void {
  const refresh = (entry: BrowserItem, item: HTMLElement) => {
    const cell = item.querySelector<HTMLElement>(".file-browser-kind");
    if (cell !== null) fillKindCell(cell, entry);
  };
  if (only === undefined) {
    for (const [entry, item] of drawnItems.byEntry) refresh(entry, item);
    return;
  }
  for (const entry of drawnItems.byPath.get(only) ?? []) {
    const item = drawnItems.byEntry.get(entry);
    if (item !== undefined) refresh(entry, item);
  }
}

const SYMBOLS: Record<string, string> = {
  dir: "M1.5 4.5v8h13v-6.5h-6.5l-1.5-1.5z",
  zip: "M3.5 1.5h9v13h-9zM8 1.5v6M7 3h2M7 5h2",
  txt: "M3.5 1.5h6l3 3v10h-9zM5.5 7h5M5.5 9.5h5M5.5 12h3",
  media: "M3.5 1.5h9v13h-9zM6.5 5.5v5l4-2.5z",
  image: "M1.5 2.5h13v11h-13zM1.5 11.5l4-4 3.5 3.5 2-2 3.5 3.5M10 5.5a1 1 0 1 0 2 0a1 1 0 1 0-2 0",
  audio: "M6.5 12V3.5l7-2v8.5M6.5 12a2 2 0 1 1-4 0a2 2 0 1 1 4 0zM13.5 10a2 2 0 1 1-4 0a2 2 0 1 1 4 0z",
};

const symbolTemplates = new Map<string, SVGElement>();

// A copy of the symbol's drawing: copying a ready one costs far less than building it again,
// which counts with thousands of entries.
function symbolOf(symbol: string): SVGElement {
  let template = symbolTemplates.get(symbol);
  if (template === undefined) {
    template = document.createElementNS("http://www.w3.org/2000/svg", "svg");
    template.setAttribute("viewBox", "0 0 16 16");
    const path = document.createElementNS("http://www.w3.org/2000/svg", "path");
    path.setAttribute("d", SYMBOLS[symbol] ?? SYMBOLS.media ?? "");
    template.append(path);
    symbolTemplates.set(symbol, template);
  }
  return template.cloneNode(true) as SVGElement;
}

function icon(symbol: string): HTMLElement {
  const span = document.createElement("span");
  span.className = "file-browser-icon";
  span.setAttribute("aria-hidden", "true");
  span.append(symbolOf(symbol));
  return span;
}

const dressContext: DressContext = {
  list,
  view: () => browser.view,
  symbol: symbolOf,
  refreshKindCell: (path) => {
    if (isDetailsView()) refreshKindCells(path);
  },
  cursorUrl: (path) => cursorPngUrl(path),
  entryOf: (path) => drawnItems.byPath.get(path)?.[0],
  itemOf: (path) => {
    const entry = drawnItems.byPath.get(path)?.[0];
    return entry === undefined ? null : (drawnItems.byEntry.get(entry) ?? null);
  },
};

function itemFor(entry: BrowserItem): HTMLElement {
  const item = document.createElement("div");
  item.className = `file-browser-item ${entry.kind === "dir" ? "is-dir" : "is-file"}`;
  item.dataset.path = entry.path;
  item.dataset.kind = entry.kind;
  item.draggable = false;
  item.title = entry.path;
  item.tabIndex = 0;
  item.setAttribute("role", "listitem");
  if (isHiddenEntryName(entry.name)) item.classList.add("is-hidden-entry");
  if (entry.invalidName === true) {
    item.classList.add("is-invalid-name");
    item.setAttribute("aria-disabled", "true");
    item.title = uiText(INVALID_NAME_TEXT);
  }
  let symbol = "media";
  if (entry.kind === "dir" && entry.invalidName === true) {
    symbol = "dir";
  } else if (entry.kind === "dir") {
    item.dataset.dropDir = entry.path;
    symbol = "dir";
  } else {
    symbol = fileSymbolOf(entry.name);
    if (symbol === "zip") item.classList.add("is-zip");
    if (symbol === "txt") item.classList.add("is-text");
  }
  const name = document.createElement("span");
  name.className = "file-browser-name";
  name.textContent = entry.name;
  item.append(icon(symbol), name, kindCell(entry));
  return item;
}

function updateStatusText(shown: readonly BrowserItem[]): void {
  const count = (items: readonly BrowserItem[]) => [
    items.filter((e) => e.kind === "dir").length,
    items.filter((e) => e.kind !== "dir").length,
  ];
  if (browser.entries.length === 0) {
    setBrowserStatus(uiText("このフォルダに表示できる項目がありません。"));
    return;
  }
  const key = browser.searchText.trim();
  if (key !== "" && shown.length === 0) {
    setBrowserStatus(uiText("「{0}」に一致する項目はありません。", key));
    return;
  }
  const [dirs, files] = count(shown);
  if (key !== "") {
    setBrowserStatus(uiText("検索結果: フォルダ {0}・ファイル {1}（全 {2} 件中）", dirs, files, browser.entries.length));
    return;
  }
  setBrowserStatus(uiText("フォルダ {0}・ファイル {1}", dirs, files));
}

// The items built for the current listing in the current view, kept so that a search or a scroll
// only picks among them instead of building thousands of items again.
interface DrawnItems {
  entries: BrowserItem[];
  view: BrowserView;
  byEntry: Map<BrowserItem, HTMLElement>;
  byPath: Map<string, BrowserItem[]>;
}

const noItems = (entries: BrowserItem[], view: BrowserView): DrawnItems => {
  const byPath = new Map<string, BrowserItem[]>();
  for (const entry of entries) {
    const same = byPath.get(entry.path);
    if (same === undefined) byPath.set(entry.path, [entry]);
    else same.push(entry);
  }
  return { entries, view, byEntry: new Map(), byPath };
};

let drawnItems = noItems([], "list");

// A file the page saved over is drawn again, with the thumbnail and size read anew.
onFileRewritten((path) => {
  forgetFileDressing(path);
  for (const entry of drawnItems.byEntry.keys()) if (entry.path === path) drawnItems.byEntry.delete(entry);
  if (browser.entries.some((entry) => entry.path === path)) renderListing();
});

function drawnItemFor(entry: BrowserItem): HTMLElement {
  let item = drawnItems.byEntry.get(entry);
  if (item === undefined) {
    item = itemFor(entry);
    drawnItems.byEntry.set(entry, item);
  }
  return item;
}

// Listings longer than this draw only the rows in view (and a margin) between two spacers.
const WINDOWED_FROM = 400;

// The shown entries and, for a long listing, the part drawn and the rows' measures.
const rows = {
  shown: [] as BrowserItem[],
  windowed: false,
  first: 0,
  end: 0,
  geometry: null as RowGeometry | null,
  // What the measures were taken for: the view and the list's width.
  measuredFor: "",
  columnWidth: 0,
  columnGap: 0,
  padLeft: 0,
};

function spacer(): HTMLElement {
  const el = document.createElement("div");
  el.className = "file-browser-spacer";
  el.setAttribute("aria-hidden", "true");
  return el;
}

const topSpacer = spacer();
const bottomSpacer = spacer();

function measureKey(): string {
  return `${browser.view} ${list.clientWidth}`;
}

// The rows' measures, from the list's style and one drawn item; null until an item is drawn.
function measureRows(): RowGeometry | null {
  const sample = list.querySelector<HTMLElement>(".file-browser-item");
  // Nothing to measure while the list is off screen.
  if (sample === null || list.clientWidth === 0 || sample.offsetHeight === 0) return null;
  const style = getComputedStyle(list);
  const px = (v: string) => {
    const n = parseFloat(v);
    return Number.isFinite(n) ? n : 0;
  };
  const grid = style.display === "grid";
  const tracks = grid ? style.gridTemplateColumns.split(" ").filter((t) => t.trim() !== "").length : 1;
  rows.padLeft = px(style.paddingLeft);
  rows.columnGap = grid ? px(style.columnGap) : 0;
  rows.columnWidth = grid ? sample.offsetWidth : list.clientWidth - rows.padLeft - px(style.paddingRight);
  rows.measuredFor = measureKey();
  return { columns: Math.max(1, tracks), rowHeight: sample.offsetHeight, gap: px(style.rowGap), padTop: px(style.paddingTop) };
}

const sameGeometry = (a: RowGeometry | null, b: RowGeometry | null) =>
  a !== null && b !== null && a.columns === b.columns && a.rowHeight === b.rowHeight && a.gap === b.gap && a.padTop === b.padTop;

// Draws the rows of a long listing around the scroll offset; `force` draws even when the same
// entries are in view. The first drawing with new measures takes them from what it drew and draws
// again if they differ from the guess.
function drawWindow(force: boolean): void {
  if (!rows.windowed) return;
  for (let pass = 0; pass < 2; pass++) {
    const guess: RowGeometry = rows.geometry ?? { columns: 1, rowHeight: 40, gap: 0, padTop: 0 };
    const view = list.clientHeight;
    // The offset the list will settle at once a shorter listing is laid out.
    const { bottom: full } = spacerHeights(rows.shown.length, guess, 0, 0);
    const scrollTop = Math.min(list.scrollTop, Math.max(0, guess.padTop * 2 + full - view));
    // A whole view drawn above and below, so that a fast wheel does not outrun the drawing.
    const { first, end } = windowRange(rows.shown.length, guess, scrollTop, view, Math.max(view, 200));
    if (force || first !== rows.first || end !== rows.end) {
      const fresh: HTMLElement[] = [];
      const items = rows.shown.slice(first, end).map((entry) => {
        const known = drawnItems.byEntry.has(entry);
        const item = drawnItemFor(entry);
        if (!known || !item.isConnected) fresh.push(item);
        return item;
      });
      const { top, bottom } = spacerHeights(rows.shown.length, guess, first, end);
      topSpacer.style.height = `${top}px`;
      bottomSpacer.style.height = `${bottom}px`;
      const parts: HTMLElement[] = [];
      if (top > 0) parts.push(topSpacer);
      parts.push(...items);
      if (bottom > 0) parts.push(bottomSpacer);
      list.replaceChildren(...parts);
      rows.first = first;
      rows.end = end;
      paintItems(fresh);
      dressItems(dressContext, fresh);
      force = false;
    }
    if (rows.geometry !== null && rows.measuredFor === measureKey()) return;
    const measured = measureRows();
    if (measured === null) return;
    const changed = !sameGeometry(measured, rows.geometry);
    rows.geometry = measured;
    if (!changed) return;
    force = true;
  }
}

let windowFrame = 0;
let searchFrame = 0;

// A search keystroke is drawn in the box first; the listing follows once that frame is out, and
// keys typed meanwhile are taken together.
function renderSearchSoon(): void {
  if (searchFrame !== 0) return;
  const generation = browser.generation;
  searchFrame = requestAnimationFrame(() =>
    setTimeout(() => {
      searchFrame = 0;
      // A folder listed meanwhile renders itself.
      if (generation === browser.generation) renderListing();
    }, 0),
  );
}

function redrawWindowSoon(): void {
  if (!rows.windowed || windowFrame !== 0) return;
  windowFrame = requestAnimationFrame(() => {
    windowFrame = 0;
    drawWindow(false);
  });
}

export function renderListing(): void {
  applyView();
  if (drawnItems.entries !== browser.entries || drawnItems.view !== browser.view) {
    drawnItems = noItems(browser.entries, browser.view);
  }
  const shown = filteredEntries();
  rows.shown = shown;
  const windowed = shown.length > WINDOWED_FROM;
  list.classList.toggle("is-windowed", windowed);
  if (windowed !== rows.windowed || rows.measuredFor !== measureKey()) rows.geometry = null;
  rows.windowed = windowed;
  if (windowed) {
    // The view starts from the top with the first rows; the window follows the scroll.
    dressListing(dressContext, false);
    drawWindow(true);
    dressListing(dressContext, isInApp());
  } else {
    const fragment = document.createDocumentFragment();
    for (const entry of shown) fragment.append(drawnItemFor(entry));
    list.replaceChildren(fragment);
    paintSelection();
    dressListing(dressContext, isInApp());
  }
  pruneSelection("browser");
  updateStatusText(shown);
}

// Where a rubber band over the browser's list touches entries, drawn or not, in listing order; the
// band is in window coordinates.
export function browserBandHits(band: { left: number; top: number; right: number; bottom: number }): string[] | null {
  if (!rows.windowed || rows.geometry === null) return null;
  const box = list.getBoundingClientRect();
  const x = box.left + list.clientLeft - list.scrollLeft;
  const y = box.top + list.clientTop - list.scrollTop;
  const hits = entriesInBand(
    rows.shown.length,
    rows.geometry,
    { padLeft: rows.padLeft, columnWidth: rows.columnWidth, columnGap: rows.columnGap },
    { left: band.left - x, top: band.top - y, right: band.right - x, bottom: band.bottom - y },
  );
  return shownPaths(hits.map((i) => rows.shown[i]?.path));
}

export function scrollToEntry(path: string): void {
  requestAnimationFrame(() =>
    requestAnimationFrame(() => {
      const height = list.clientHeight;
      if (rows.windowed) {
        const index = rows.shown.findIndex((e) => samePath(e.path, path));
        if (index < 0 || height <= 0) return;
        if (rows.geometry === null) drawWindow(true);
        if (rows.geometry === null) return;
        list.scrollTop = centredScrollTop(index, rows.geometry, height);
        drawWindow(false);
        return;
      }
      const item = Array.from(list.querySelectorAll<HTMLElement>(".file-browser-item")).find((el) =>
        samePath(el.dataset.path, path),
      );
      if (item === undefined || height <= 0) return;
      const itemBox = item.getBoundingClientRect();
      const listBox = list.getBoundingClientRect();
      list.scrollTop = Math.max(0, list.scrollTop + itemBox.top - listBox.top - (height - itemBox.height) / 2);
    }),
  );
}

export async function computeFolderSize(path: string): Promise<void> {
  if (!isInApp() || browser.measuring.has(path) || browser.folderSizes.has(path)) return;
  browser.measuring.add(path);
  refreshKindCells();
  const generation = browser.generation;
  try {
    const size = await invoke<number>("get_dir_total_size", { path });
    if (generation === browser.generation && typeof size === "number") browser.folderSizes.set(path, size);
  } catch {
    // The button comes back and can be pressed again.
  }
  browser.measuring.delete(path);
  if (generation === browser.generation) refreshKindCells();
}

export function setShowHidden(show: boolean): void {
  const changed = show !== browser.showHidden;
  if (changed) {
    browser.showHidden = show;
    writeStorage(HIDDEN_KEY, show ? "1" : "0");
  }
  syncHiddenRadios();
  if (changed && browser.currentFolder !== null) void listFolder(browser.currentFolder);
}

export function syncHiddenRadios(): void {
  for (const radio of Array.from(document.querySelectorAll<HTMLInputElement>('input[name="show-hidden-files"]'))) {
    radio.checked = radio.value === (browser.showHidden ? "show" : "hide");
  }
}

// ---- Opening ----

function openEntry(entry: BrowserItem): void {
  clearSelection();
  if (entry.invalidName === true) {
    showStatus(uiText(INVALID_NAME_TEXT), 3000);
  } else if (entry.kind === "dir") {
    void listFolder(entry.path);
  } else if (endsWithName(entry.name, ".zip")) {
    showStatus(uiText("右クリックメニューから解凍できます"), 2200);
  } else if (endsWithName(entry.name, ".txt")) {
    hooks.openTextFile(entry.path);
  } else if (endsWithName(entry.name, ".cur")) {
    hooks.openCursorPreview(entry.path);
  } else {
    void openMediaPath(entry.path);
  }
}

function entryOfItem(item: HTMLElement): BrowserItem | undefined {
  return browser.entries.find((e) => e.path === item.dataset.path);
}

function wireList(): void {
  // The later clicks of a double-click count only on the entry its first click was on (none
  // outside the list), so a double-click that enters or leaves a folder never opens what the new
  // listing puts under the pointer.
  let lastClickedPath: string | null = null;
  let strayClick = false;
  window.addEventListener(
    "click",
    (event) => {
      const path = (event.target as Element).closest?.<HTMLElement>(".file-browser-item")?.dataset.path ?? null;
      strayClick = event.detail >= 2 && path !== lastClickedPath;
      lastClickedPath = path;
    },
    true,
  );
  list.addEventListener("click", (event) => {
    const item = (event.target as Element).closest<HTMLElement>(".file-browser-item");
    if (item === null || (event.target as Element).closest(".file-browser-folder-size-action") !== null) return;
    if (browser.suppressClick) {
      browser.suppressClick = false;
      return;
    }
    if (strayClick) return;
    const entry = entryOfItem(item);
    if (entry === undefined) return;
    if (event.ctrlKey || event.metaKey || event.shiftKey) {
      selectWithModifiers(event, item.dataset.path?.trim() ?? entry.path, "browser");
      return;
    }
    openEntry(entry);
  });
  list.addEventListener("keydown", (event) => {
    if (event.key !== "Enter" && event.key !== " ") return;
    const target = event.target as HTMLElement;
    if (!target.classList.contains("file-browser-item")) return;
    event.preventDefault();
    target.click();
  });
  list.addEventListener(
    "scroll",
    () => {
      noteListStir();
      drawWindow(false);
    },
    { passive: true },
  );
  if (typeof ResizeObserver === "function") new ResizeObserver(redrawWindowSoon).observe(list);
  searchBox.addEventListener("input", () => {
    browser.searchText = searchBox.value;
    noteListStir();
    renderSearchSoon();
  });
  searchBox.addEventListener("keydown", (event) => {
    if (event.key !== "Escape" || searchBox.value === "") return;
    event.preventDefault();
    event.stopPropagation();
    browser.searchText = "";
    searchBox.value = "";
    renderListing();
  });
  for (const view of ["list", "tiles", "icons", "large-icons"] as const) {
    requireElement(`#file-browser-view-${view}`).addEventListener("click", (event) => {
      event.preventDefault();
      event.stopPropagation();
      setBrowserView(view);
    });
  }
  upButton.addEventListener("click", () => {
    if (browser.suppressClick) {
      browser.suppressClick = false;
      return;
    }
    if (browser.parentFolder !== null) void listFolder(browser.parentFolder);
  });
}

// ---- Start ----

let wired = false;

// Starts on `folder` when one is kept over a reload, else on the desktop.
export async function startFileBrowser(folder: string | null = null): Promise<void> {
  if (!isInApp()) return;
  if (!wired) {
    wired = true;
    wireList();
  }
  applyView();
  syncHiddenRadios();
  await loadPlaces();
  if (folder !== null) {
    await listFolder(folder);
    if (browser.currentFolder !== null) return;
  }
  const desktop = browser.places.find((p) => p.id === "desktop" && p.path !== null);
  if (desktop?.path != null) {
    browser.desktopPath = desktop.path;
    await listFolder(desktop.path);
    return;
  }
  try {
    browser.desktopPath = await invoke<string>("get_desktop_path");
  } catch (error) {
    setBrowserStatus(errorMessageOf(error, uiText("デスクトップフォルダを開けませんでした。")));
    return;
  }
  await listFolder(browser.desktopPath);
}

export async function reopenFileBrowser(): Promise<void> {
  if (browser.currentFolder === null) {
    await startFileBrowser();
    return;
  }
  await loadPlaces();
  await listFolder(browser.currentFolder);
}

// Reveals the file when the current listing holds it; answers whether it did.
export function revealEntry(path: string): boolean {
  if (browser.currentFolder === null || !browser.entries.some((e) => samePath(e.path, path))) return false;
  scrollToEntry(path);
  return true;
}

export function pruneImageSelection(): void {
  pruneSelection("images");
}

export function installFileBrowser(): void {
  browser.view = storedView();
  browser.showHidden = readStorage(HIDDEN_KEY) === "1";
  hooks.reopenFileBrowser = () => void reopenFileBrowser();
  hooks.scrollToEntry = revealEntry;
  hooks.clearSelection = clearSelection;
  hooks.pruneImageSelection = pruneImageSelection;
  hooks.imageItemClick = (event, path) => {
    if (event.ctrlKey || event.metaKey || event.shiftKey) {
      selectWithModifiers(event, path.trim(), "images");
      return true;
    }
    clearSelection();
    return false;
  };
}

export { searchKey };
