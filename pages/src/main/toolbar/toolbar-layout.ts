// The toolbar's layout (which buttons sit in the dock, in which order; the rest wait in the pool),
// its stored form and upgrades, fitting to the dock's width, and the toolbar's shortcut keys.
// Nothing here touches the page's elements.

// The ids that take a key, in the order of the shortcut list.
export const SHORTCUT_IDS = [
  "play", "back-3", "back-5", "back-10", "back-30", "back-60", "back-180", "back-300",
  "forward-5", "forward-10", "forward-30", "forward-60", "forward-180", "forward-300",
  "speed-05", "speed-067", "speed-075", "speed-08", "speed-12", "speed-15", "speed-2", "speed-3", "speed-4",
  "reverse", "marker", "memo", "loop-all", "loop-ab", "trim", "screenshot",
  "prev-track", "next-track", "shuffle", "fullscreen", "transcript",
] as const;

export const DEFAULT_DOCK = [
  "open", "back-10", "prev-track", "play", "next-track", "forward-10", "speed-2", "loop-ab", "transcript",
  "marker", "memo", "fullscreen",
] as const;

export const DEFAULT_POOL = [
  "open-new", "back-30", "back-60", "back-180", "back-300", "back-3", "back-5",
  "forward-5", "forward-30", "forward-60", "forward-180", "forward-300",
  "speed-05", "speed-067", "speed-075", "speed-08", "speed-12", "speed-15", "speed-3", "speed-4",
  "reverse", "loop-all", "trim", "shuffle", "image-search", "screenshot", "upscale",
] as const;

export type ToolbarId = (typeof DEFAULT_DOCK)[number] | (typeof DEFAULT_POOL)[number];
export type ShortcutId = (typeof SHORTCUT_IDS)[number];

// Every toolbar id: the default dock, then the default pool.
export const TOOLBAR_IDS: readonly ToolbarId[] = [...DEFAULT_DOCK, ...DEFAULT_POOL];

export const TOOLBAR_KEY = "videoplayer.toolbar.v1";
export const AUDIO_SHORTCUTS_KEY = "videoplayer.audioShortcuts.v1";
export const REVERSE_TO_POOL_FLAG = "videoplayer.toolbar.reverseToPool.v1";
export const LISTENING_DOCK_FLAG = "videoplayer.toolbar.listeningDock.v1";
export const STUDY_DOCK_FLAG = "videoplayer.toolbar.studyDock.v1";

export interface ToolbarLayout {
  docked: ToolbarId[];
  pooled: ToolbarId[];
}

const toolbarIdSet = new Set<string>(TOOLBAR_IDS);
const shortcutIdSet = new Set<string>(SHORTCUT_IDS);

export const isToolbarId = (value: unknown): value is ToolbarId =>
  typeof value === "string" && toolbarIdSet.has(value);
export const isShortcutId = (value: unknown): value is ShortcutId =>
  typeof value === "string" && shortcutIdSet.has(value);

export function defaultToolbarLayout(): ToolbarLayout {
  return { docked: [...DEFAULT_DOCK], pooled: [...DEFAULT_POOL] };
}

const idsOf = (value: unknown): ToolbarId[] => (Array.isArray(value) ? value.filter(isToolbarId) : []);

// A stored layout read back: foreign ids dropped, each id once (docked wins), missing ids added.
export function parseToolbarLayout(text: string | null): ToolbarLayout {
  if (text === null || text === "") return defaultToolbarLayout();
  let stored: { docked?: unknown; pooled?: unknown };
  try {
    const value: unknown = JSON.parse(text);
    if (typeof value !== "object" || value === null) return defaultToolbarLayout();
    stored = value as { docked?: unknown; pooled?: unknown };
  } catch {
    return defaultToolbarLayout();
  }
  const seen = new Set<ToolbarId>();
  const firstTime = (id: ToolbarId) => !seen.has(id) && (seen.add(id), true);
  const layout: ToolbarLayout = {
    docked: idsOf(stored.docked).filter(firstTime),
    pooled: idsOf(stored.pooled).filter(firstTime),
  };
  for (const id of TOOLBAR_IDS) {
    if (seen.has(id)) continue;
    if (id === "memo") {
      const marker = layout.docked.indexOf("marker");
      if (marker >= 0) layout.docked.splice(marker + 1, 0, id);
      else layout.docked.push(id);
    } else {
      layout.pooled.push(id);
    }
  }
  return layout;
}

export function loadToolbarLayout(): ToolbarLayout {
  try {
    return parseToolbarLayout(localStorage.getItem(TOOLBAR_KEY));
  } catch {
    return defaultToolbarLayout();
  }
}

// Throws on a storage error; callers that may ignore it do.
export function storeToolbarLayout(layout: ToolbarLayout): void {
  localStorage.setItem(TOOLBAR_KEY, JSON.stringify({ docked: layout.docked, pooled: layout.pooled }));
}

export function saveToolbarLayout(layout: ToolbarLayout): void {
  try {
    storeToolbarLayout(layout);
  } catch {
    // The layout holds for this page load.
  }
}

function remove(list: ToolbarId[], id: ToolbarId): boolean {
  const at = list.indexOf(id);
  if (at < 0) return false;
  list.splice(at, 1);
  return true;
}

// Open is always docked (first when it had to move); open-new is never lost.
export function ensureOpenButtons(layout: ToolbarLayout): void {
  if (!layout.docked.includes("open")) {
    remove(layout.pooled, "open");
    layout.docked.unshift("open");
  }
  if (!layout.docked.includes("open-new") && !layout.pooled.includes("open-new")) {
    layout.docked.splice(layout.docked.indexOf("open") + 1, 0, "open-new");
  }
}

// A docked id goes to the front of the pool; answers whether it moved.
function undockToPoolFront(layout: ToolbarLayout, id: ToolbarId): boolean {
  if (!remove(layout.docked, id)) return false;
  if (!layout.pooled.includes(id)) layout.pooled.unshift(id);
  return true;
}

// An undocked id leaves the pool and is docked at `at` (clamped to the dock's end).
function dockAt(layout: ToolbarLayout, id: ToolbarId, at: number): boolean {
  if (layout.docked.includes(id)) return false;
  remove(layout.pooled, id);
  layout.docked.splice(at < 0 ? layout.docked.length : at, 0, id);
  return true;
}

function dockAfter(layout: ToolbarLayout, id: ToolbarId, anchor: ToolbarId): boolean {
  const at = layout.docked.indexOf(anchor);
  return dockAt(layout, id, at < 0 ? -1 : at + 1);
}

// Runs a migration once: its flag is set after it ran, and the layout saved when it changed;
// a storage error ends it without the flag, so it runs again next time.
function runMigration(layout: ToolbarLayout, flag: string, migrate: (layout: ToolbarLayout) => boolean): boolean {
  try {
    if (localStorage.getItem(flag) === "1") return false;
    const changed = migrate(layout);
    if (changed) storeToolbarLayout(layout);
    localStorage.setItem(flag, "1");
    return changed;
  } catch {
    return false;
  }
}

export function migrateReverseToPool(layout: ToolbarLayout): boolean {
  return runMigration(layout, REVERSE_TO_POOL_FLAG, (l) => undockToPoolFront(l, "reverse"));
}

export function migrateListeningDock(layout: ToolbarLayout): boolean {
  return runMigration(layout, LISTENING_DOCK_FLAG, (l) => {
    let changed = false;
    for (const id of ["back-30", "forward-60", "speed-05", "speed-3", "speed-4"] as const) {
      changed = undockToPoolFront(l, id) || changed;
    }
    changed = dockAt(l, "prev-track", l.docked.indexOf("play")) || changed;
    changed = dockAfter(l, "next-track", "play") || changed;
    return changed;
  });
}

export function migrateStudyDock(layout: ToolbarLayout): boolean {
  return runMigration(layout, STUDY_DOCK_FLAG, (l) => {
    let changed = false;
    for (const id of ["open-new", "forward-30", "speed-2", "loop-all", "trim"] as const) {
      changed = undockToPoolFront(l, id) || changed;
    }
    changed = dockAfter(l, "loop-ab", "forward-10") || changed;
    changed = dockAfter(l, "transcript", "loop-ab") || changed;
    changed = dockAfter(l, "screenshot", "transcript") || changed;
    return changed;
  });
}

export const TOOLBAR_SLOT_PX = 44; // a 40 px button and 4 px between buttons

// How many buttons the dock holds at an inner width; before layout, as many as are docked.
export function toolbarCapacityFor(width: number, dockedCount: number): number {
  if (!(width > 0)) return Math.max(1, dockedCount);
  return Math.max(1, Math.floor(width / TOOLBAR_SLOT_PX));
}

// Docked buttons beyond the capacity move, in their order, to the front of the pool.
export function fitLayout(layout: ToolbarLayout, capacity: number): number {
  if (layout.docked.length <= capacity) return 0;
  const moved = layout.docked.splice(capacity);
  layout.pooled = [...moved, ...layout.pooled.filter((id) => !moved.includes(id))];
  return moved.length;
}

export type DropTarget = { kind: "pool" } | { kind: "dock"; index: number };

// Moves a button; answers false when the dock had no room (the button then ends the pool).
export function moveInLayout(
  layout: ToolbarLayout,
  id: ToolbarId,
  target: DropTarget,
  capacity: number,
): boolean {
  if (target.kind === "pool") {
    remove(layout.docked, id);
    if (!layout.pooled.includes(id)) layout.pooled.push(id);
    return true;
  }
  const clamp = (index: number) => Math.min(Math.max(0, Math.trunc(index) || 0), layout.docked.length);
  if (remove(layout.docked, id)) {
    layout.docked.splice(clamp(target.index), 0, id);
    return true;
  }
  remove(layout.pooled, id);
  if (layout.docked.length >= capacity) {
    layout.pooled.push(id);
    return false;
  }
  layout.docked.splice(clamp(target.index), 0, id);
  return true;
}

// ---- Shortcut keys ----

export type AudioShortcuts = Partial<Record<ShortcutId, string>>;

export function parseAudioShortcuts(text: string | null): AudioShortcuts {
  if (text === null || text === "") return {};
  try {
    const value: unknown = JSON.parse(text);
    if (typeof value !== "object" || value === null || Array.isArray(value)) return {};
    const shortcuts: AudioShortcuts = {};
    for (const id of SHORTCUT_IDS) {
      const key = (value as Record<string, unknown>)[id];
      if (Object.prototype.hasOwnProperty.call(value, id) && typeof key === "string" && key !== "") {
        shortcuts[id] = key;
      }
    }
    return shortcuts;
  } catch {
    return {};
  }
}

export function readAudioShortcuts(): AudioShortcuts {
  try {
    return parseAudioShortcuts(localStorage.getItem(AUDIO_SHORTCUTS_KEY));
  } catch {
    return {};
  }
}

// A key belongs to at most one id: assigning it takes it from any other.
export function withShortcut(shortcuts: AudioShortcuts, id: ShortcutId, key: string | null): AudioShortcuts {
  const next: AudioShortcuts = {};
  for (const other of SHORTCUT_IDS) {
    const value = shortcuts[other];
    if (value !== undefined && other !== id && value !== key) next[other] = value;
  }
  if (key !== null) next[id] = key;
  return next;
}

// The first id of the list whose key is `key`.
export function shortcutIdForKey(shortcuts: AudioShortcuts, key: string): ShortcutId | null {
  return SHORTCUT_IDS.find((id) => shortcuts[id] === key) ?? null;
}

// The page's own keys that run a toolbar action (Space by its physical key), as shortcut key values.
export const BUILT_IN_SHORTCUTS: Readonly<Partial<Record<ShortcutId, string>>> = {
  play: " ",
  "back-10": "ArrowLeft",
  "forward-10": "ArrowRight",
  fullscreen: "f",
  marker: "b",
  "loop-all": "l",
  "loop-ab": "a",
  trim: "t",
  screenshot: "s",
};

// The id whose built-in key this is.
export function builtInShortcutIdOf(key: string): ShortcutId | null {
  return SHORTCUT_IDS.find((id) => BUILT_IN_SHORTCUTS[id] === key) ?? null;
}

// What an id's row shows: its assigned key; else its built-in key while no id is assigned that
// key (an assigned key wins over a built-in one); else nothing.
export function shownShortcut(shortcuts: AudioShortcuts, id: ShortcutId): { key: string; builtIn: boolean } | null {
  const assigned = shortcuts[id];
  if (assigned !== undefined) return { key: assigned, builtIn: false };
  const builtIn = BUILT_IN_SHORTCUTS[id];
  if (builtIn === undefined || shortcutIdForKey(shortcuts, builtIn) !== null) return null;
  return { key: builtIn, builtIn: true };
}

const NOT_A_KEY = new Set(["Unidentified", "Dead", "Process", "Shift", "Control", "Alt", "Meta"]);

// The key value a shortcut stores for a key press; none for modifiers and composing keys.
// One character is lower-cased, so Shift+A and A are the same key.
export function shortcutKeyOf(event: { key?: string }): string | null {
  const key = event.key;
  if (typeof key !== "string" || key === "" || NOT_A_KEY.has(key)) return null;
  return [...key].length === 1 ? key.toLowerCase() : key;
}

const KEY_LABELS = new Map([
  [" ", "Space"],
  ["ArrowLeft", "←"],
  ["ArrowRight", "→"],
  ["ArrowUp", "↑"],
  ["ArrowDown", "↓"],
]);

export function shortcutKeyLabel(key: string): string {
  return KEY_LABELS.get(key) ?? ([...key].length === 1 ? key.toUpperCase() : key);
}
