// The live windows' pages look up every fixed element by id when they start; a missing one
// stops the page.
export function requireIds<T>(ids: readonly string[], lookup: (id: string) => T | null): Map<string, T> {
  const found = new Map<string, T>();
  for (const id of ids) {
    const el = lookup(id);
    if (el === null) throw new Error(`#${id} is missing`);
    found.set(id, el);
  }
  return found;
}
