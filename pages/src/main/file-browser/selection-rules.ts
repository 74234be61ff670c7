// The selection shared by the file browser's list and the image list, as plain values: which list
// it belongs to, what a click with Ctrl/Cmd/Shift makes of it, and what is left after a list is
// drawn again. Path comparison is passed in, so the rules follow the page's path helpers.

export type SelectionScope = "browser" | "images";

export interface Selection {
  paths: string[];
  anchor: string | null;
  scope: SelectionScope | null;
}

export interface SelectionKeys {
  shift: boolean;
  // Ctrl or Cmd.
  toggle: boolean;
}

type Same = (a: string, b: string) => boolean;

export const emptySelection = (): Selection => ({ paths: [], anchor: null, scope: null });

function holds(paths: readonly string[], path: string, same: Same): boolean {
  return paths.some((p) => same(p, path));
}

function settled(paths: string[], anchor: string | null, scope: SelectionScope | null): Selection {
  return paths.length === 0 ? emptySelection() : { paths, anchor, scope };
}

// A click with a selection key on `path` in the list of `scope`, whose shown paths are `shown`.
export function selectWithKeys(
  current: Selection,
  keys: SelectionKeys,
  path: string,
  scope: SelectionScope,
  shown: readonly string[],
  same: Same,
): Selection {
  const state = current.scope === scope ? current : { paths: [], anchor: null, scope };
  if (keys.shift && state.anchor !== null) {
    const anchor = state.anchor;
    const a = shown.findIndex((p) => same(p, anchor));
    const b = shown.findIndex((p) => same(p, path));
    if (a < 0 || b < 0) return settled([path], path, scope);
    const range = shown.slice(Math.min(a, b), Math.max(a, b) + 1);
    if (!keys.toggle) return settled(range, anchor, scope);
    const added = range.filter((p) => !holds(state.paths, p, same));
    return settled([...state.paths, ...added], anchor, scope);
  }
  if (keys.toggle) {
    const paths = holds(state.paths, path, same)
      ? state.paths.filter((p) => !same(p, path))
      : [...state.paths, path];
    return settled(paths, path, scope);
  }
  return settled([path], path, scope);
}

// What is left of the selection once the list of `scope` shows `shown`.
export function prunedSelection(
  current: Selection,
  scope: SelectionScope,
  shown: readonly string[],
  same: Same,
): Selection {
  if (current.scope !== scope || current.paths.length === 0) return current;
  const paths = current.paths.filter((p) => holds(shown, p, same));
  if (paths.length === 0) return emptySelection();
  const anchor = current.anchor !== null && holds(paths, current.anchor, same) ? current.anchor : (paths[0] ?? null);
  return { paths, anchor, scope };
}

// The selection while a rubber band in the list of `scope` touches `hits` (in document order).
export function bandSelection(
  base: readonly string[],
  hits: readonly string[],
  additive: boolean,
  scope: SelectionScope,
  same: Same,
): Selection {
  const paths = additive ? [...base, ...hits.filter((h) => !holds(base, h, same))] : hits.slice();
  return settled(paths, paths[paths.length - 1] ?? null, scope);
}

// The trimmed, non-empty paths of a list's items, in order.
export function shownPaths(values: ReadonlyArray<string | undefined>): string[] {
  return values.map((v) => (v ?? "").trim()).filter((v) => v !== "");
}
