// Stored values are JSON written by earlier runs (or by hand): anything that is not a plain object
// reads as an empty one.
export function parseJsonObject(text: string | null): Record<string, unknown> {
  if (text === null || text === "") return {};
  try {
    const value: unknown = JSON.parse(text);
    return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}
