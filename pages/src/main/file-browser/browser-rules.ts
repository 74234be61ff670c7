// The file browser's rules without the page: entries, search, sizes, names and positions.
import { isAudioName, isImageName } from "../frame/media-kinds.ts";
import { uiText } from "../../i18n.ts";
import { baseName } from "../../path.ts";

export type BrowserView = "list" | "tiles" | "icons" | "large-icons";
export const BROWSER_VIEWS: readonly BrowserView[] = ["list", "tiles", "icons", "large-icons"];

export interface BrowserItem {
  path: string;
  name: string;
  kind: "dir" | "file";
  sizeBytes: number | null;
  // The name isn't valid text: its path may be another entry's, so nothing acts through it.
  invalidName?: true;
  // The home folder, a mounted drive, or a folder holding one: the back end neither deletes nor
  // moves it, so the page offers neither.
  systemFolder?: true;
  // A link: deleting, renaming or moving it touches the link alone, never what it leads to.
  link?: true;
}

export function isBrowserView(value: unknown): value is BrowserView {
  return typeof value === "string" && (BROWSER_VIEWS as readonly string[]).includes(value);
}

// One listed entry of the back end's answer; anything without a path text is dropped.
export function toBrowserItem(raw: unknown): BrowserItem | null {
  if (typeof raw !== "object" || raw === null) return null;
  const r = raw as {
    path?: unknown;
    name?: unknown;
    kind?: unknown;
    size_bytes?: unknown;
    invalid_name?: unknown;
    system_folder?: unknown;
    link?: unknown;
  };
  if (typeof r.path !== "string") return null;
  return {
    path: r.path,
    name: typeof r.name === "string" ? r.name : r.path,
    kind: r.kind === "dir" ? "dir" : "file",
    sizeBytes: typeof r.size_bytes === "number" ? r.size_bytes : null,
    ...(r.invalid_name === true ? { invalidName: true as const } : {}),
    ...(r.system_folder === true ? { systemFolder: true as const } : {}),
    ...(r.link === true ? { link: true as const } : {}),
  };
}

// The first of `paths` that the listing marks as a system folder, or null.
export function systemFolderAmong(
  paths: readonly string[],
  entries: readonly BrowserItem[],
  same: (a: string, b: string) => boolean,
): string | null {
  return paths.find((p) => entries.some((e) => e.systemFolder === true && same(e.path, p))) ?? null;
}

// What the page says instead of offering to delete or move a system folder.
export const SYSTEM_FOLDER_TEXT = "「{0}」は削除も移動もできないフォルダです";

// What the page says instead of acting on an entry whose name isn't valid text.
export const INVALID_NAME_TEXT = "この名前は正しい文字列ではないため操作できません";

export function isHiddenEntryName(name: string): boolean {
  const trimmed = name.trim();
  const lower = trimmed.toLowerCase();
  return trimmed.startsWith(".") || lower === "thumbs.db" || lower === "desktop.ini";
}

export function searchKey(text: string): string {
  return text.trim().toLocaleLowerCase();
}

// The entries whose name holds the search text, in listing order.
export function filterEntries(entries: readonly BrowserItem[], searchText: string): BrowserItem[] {
  const key = searchKey(searchText);
  if (key === "") return entries.slice();
  return entries.filter((e) => e.name.toLocaleLowerCase().includes(key));
}

// The entry after the given one among those shown, else the one before.
export function neighbourEntryPath(shown: readonly BrowserItem[], path: string): string | null {
  const at = shown.findIndex((e) => e.path === path);
  if (at < 0) return null;
  return shown[at + 1]?.path ?? shown[at - 1]?.path ?? null;
}

const UNITS = ["B", "KB", "MB", "GB", "TB"];

export function formatBytes(value: number): string {
  if (!Number.isFinite(value) || value < 0) return "";
  let n = value;
  let unit = 0;
  while (n >= 1024 && unit < UNITS.length - 1) {
    n /= 1024;
    unit += 1;
  }
  if (unit === 0) return `${Math.round(n)}B`;
  const text = n >= 10 ? n.toFixed(0) : n.toFixed(1).replace(/\.0$/, "");
  return `${text}${UNITS[unit]}`;
}

// A folder name not yet taken among the listed folders, compared without letter case.
export function uniqueFolderName(base: string, folderNames: readonly string[], now: number): string {
  const taken = new Set(folderNames.map((n) => n.toLocaleLowerCase()));
  if (!taken.has(base.toLocaleLowerCase())) return base;
  for (let i = 2; i <= 999; i++) {
    const name = `${base} (${i})`;
    if (!taken.has(name.toLocaleLowerCase())) return name;
  }
  return `${base} (${now})`;
}

// The part of a name the rename field selects: before the last dot unless that dot leads.
export function renameSelection(name: string): [number, number] {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? [0, dot] : [0, name.length];
}

// The context menu's corner, kept 8 px inside the window.
export function clampMenu(
  x: number,
  y: number,
  menuWidth: number,
  menuHeight: number,
  windowWidth: number,
  windowHeight: number,
): { left: number; top: number } {
  const w = Math.max(menuWidth, 160);
  const h = Math.max(menuHeight, 40);
  return {
    left: Math.max(8, Math.min(x, windowWidth - w - 8)),
    top: Math.max(8, Math.min(y, windowHeight - h - 8)),
  };
}

// Paths without blanks and later repeats, in their first order.
export function uniquePaths(paths: readonly string[], same: (a: string, b: string) => boolean): string[] {
  const out: string[] = [];
  for (const p of paths) {
    if (p.trim() === "" || out.some((q) => same(p, q))) continue;
    out.push(p);
  }
  return out;
}

export function endsWithName(name: string, ending: string): boolean {
  return name.trim().toLowerCase().endsWith(ending);
}

export type FileSymbol = "zip" | "txt" | "image" | "audio" | "media";

// The symbol drawn for a file: archives, texts, pictures and sound have their own; videos and
// everything else keep the media symbol.
export function fileSymbolOf(name: string): FileSymbol {
  if (endsWithName(name, ".zip")) return "zip";
  if (endsWithName(name, ".txt")) return "txt";
  if (isImageName(name)) return "image";
  if (isAudioName(name)) return "audio";
  return "media";
}

// Where the page seeks a video for its own thumbnail frame.
export function fallbackSeekTime(duration: number): number {
  const d = Number.isFinite(duration) ? duration : 0;
  if (d > 1.5) return Math.min(1, d * 0.1);
  if (d > 0) return d * 0.25;
  return 0.1;
}

// The page's own thumbnail frame: at most 160 px on the longer side, never enlarged.
export function fallbackFrameSize(width: number, height: number): { width: number; height: number } {
  const scale = Math.min(160 / width, 160 / height, 1);
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

// A picture scaled to show whole inside its box, small ones enlarged.
export function fitSize(
  boxWidth: number,
  boxHeight: number,
  naturalWidth: number,
  naturalHeight: number,
): { width: number; height: number } | null {
  if (boxWidth <= 0 || boxHeight <= 0 || naturalWidth <= 0 || naturalHeight <= 0) return null;
  const scale = Math.min(boxWidth / naturalWidth, boxHeight / naturalHeight);
  return { width: Math.max(1, Math.floor(naturalWidth * scale)), height: Math.max(1, Math.floor(naturalHeight * scale)) };
}

// Whether an entry may be dropped into a folder: not onto itself, not into its own folder, and a
// folder never into itself or below it.
export function canMoveTo(
  source: string,
  kind: string,
  destination: string,
  rules: {
    same: (a: string, b: string) => boolean;
    within: (path: string, folder: string) => boolean;
    parent: (path: string) => string | null;
  },
): boolean {
  if (source === "" || destination === "") return false;
  if (rules.same(source, destination)) return false;
  if (kind === "dir" && rules.within(destination, source)) return false;
  const parent = rules.parent(source);
  return !(parent !== null && rules.same(destination, parent));
}

// A decoded text holding replacement characters lost bytes on reading: saving would destroy them.
export function textIsReadOnly(text: string): boolean {
  return text.includes("\uFFFD");
}

export function editorNewline(answered: string): "lf" | "crlf" {
  return answered === "crlf" ? "crlf" : "lf";
}

// ---- Drawing only the rows in view ----
// A large listing is laid out as rows of equal height (several entries a row in the picture
// views); only the rows near the scroll offset are drawn, between two spacers that keep the
// list's full height. Offsets are in the list's content box, padding included.

export interface RowGeometry {
  // Entries a row.
  columns: number;
  // One row's height, without the gap after it.
  rowHeight: number;
  // The gap between two rows.
  gap: number;
  // The list's padding above the first row.
  padTop: number;
}

export function rowCount(count: number, columns: number): number {
  return count <= 0 ? 0 : Math.ceil(count / Math.max(1, columns));
}

// The entries [first, end) to draw for a scroll offset: the rows in view plus `margin` pixels
// above and below, always whole rows.
export function windowRange(
  count: number,
  g: RowGeometry,
  scrollTop: number,
  viewHeight: number,
  margin: number,
): { first: number; end: number } {
  const columns = Math.max(1, g.columns);
  const rows = rowCount(count, columns);
  if (rows === 0) return { first: 0, end: 0 };
  const pitch = Math.max(1, g.rowHeight + g.gap);
  const top = Math.max(0, scrollTop - g.padTop - margin);
  const bottom = Math.max(0, scrollTop - g.padTop + Math.max(0, viewHeight) + margin);
  const firstRow = Math.min(rows - 1, Math.floor(top / pitch));
  const endRow = Math.min(rows, Math.max(firstRow + 1, Math.ceil(bottom / pitch)));
  return { first: firstRow * columns, end: Math.min(count, endRow * columns) };
}

// The heights of the spacers before and after the drawn entries; a spacer is a row of its own,
// so the gap next to it counts once. Zero where there are no rows to stand for.
export function spacerHeights(
  count: number,
  g: RowGeometry,
  first: number,
  end: number,
): { top: number; bottom: number } {
  const columns = Math.max(1, g.columns);
  const pitch = g.rowHeight + g.gap;
  const rowsBefore = Math.floor(first / columns);
  const rowsAfter = rowCount(count, columns) - rowCount(end, columns);
  return {
    top: rowsBefore > 0 ? rowsBefore * pitch - g.gap : 0,
    bottom: rowsAfter > 0 ? rowsAfter * pitch - g.gap : 0,
  };
}

// The scroll offset that shows the row of entry `index` in the middle of a view `viewHeight`
// high; never above the top.
export function centredScrollTop(index: number, g: RowGeometry, viewHeight: number): number {
  const row = Math.floor(Math.max(0, index) / Math.max(1, g.columns));
  const rowTop = g.padTop + row * (g.rowHeight + g.gap);
  return Math.max(0, Math.round(rowTop - (viewHeight - g.rowHeight) / 2));
}

// The entries a rubber band touches, drawn or not, in listing order. The band is in content
// offsets; columns start at `padLeft`, each `columnWidth` wide with `columnGap` between them.
export function entriesInBand(
  count: number,
  g: RowGeometry,
  columns: { padLeft: number; columnWidth: number; columnGap: number },
  band: { left: number; top: number; right: number; bottom: number },
): number[] {
  const perRow = Math.max(1, g.columns);
  const pitch = g.rowHeight + g.gap;
  const colPitch = columns.columnWidth + columns.columnGap;
  const rows = rowCount(count, perRow);
  const hits: number[] = [];
  if (rows === 0 || pitch <= 0) return hits;
  const firstRow = Math.max(0, Math.floor((band.top - g.padTop - g.rowHeight) / pitch));
  for (let row = firstRow; row < rows; row++) {
    const top = g.padTop + row * pitch;
    if (top > band.bottom) break;
    if (top + g.rowHeight < band.top) continue;
    for (let col = 0; col < perRow; col++) {
      const index = row * perRow + col;
      if (index >= count) break;
      const left = columns.padLeft + col * colPitch;
      if (left <= band.right && left + columns.columnWidth >= band.left) hits.push(index);
    }
  }
  return hits;
}

// The answer of a move: the new path; for a folder, with it the links the destination couldn't
// hold, copied as the files they lead to, and what was added or changed during the move and left
// where it was.
export type MoveAnswer = string | { path: string; linksCopiedAsFiles?: string[]; leftInSource?: string[] };

// The status after a move that did more than move: every link copied as a file, and every entry
// that stayed behind with their count, so none of it goes unseen.
export function movedStatus(answer: Exclude<MoveAnswer, string>): string {
  let text = uiText("移動しました: {0}", baseName(answer.path));
  const links = answer.linksCopiedAsFiles ?? [];
  const left = answer.leftInSource ?? [];
  if (links.length > 0) text += uiText("（リンクはファイルとしてコピーしました: {0}）", links.join(", "));
  if (left.length > 0) {
    text += uiText("（移動中に追加・変更された {0} 項目は元の場所に残しました: {1}）", String(left.length), left.join(", "));
  }
  return text;
}
