// The panel's commands as the player script carries them out ("navigate" never reaches it).

export type ControlAction =
  | { type: "shortcuts"; keys: string[] }
  | { type: "toggle" }
  | { type: "seek"; time: number }
  | { type: "play" }
  | { type: "pause" }
  | { type: "loop"; start: number; end: number }
  | { type: "clearLoop" };

// null: nothing to do and no report (not a command, an unknown type, a loop that is empty).
export function interpretCommand(command: unknown): ControlAction | null {
  if (!command || typeof command !== "object") return null;
  const c = command as Record<string, unknown>;
  switch (c.type) {
    case "shortcuts":
      return {
        type: "shortcuts",
        keys: Array.isArray(c.keys) ? c.keys.filter((k): k is string => typeof k === "string") : [],
      };
    case "toggle":
    case "play":
    case "pause":
    case "clearLoop":
      return { type: c.type };
    case "seek": {
      const time = typeof c.time === "number" && Number.isFinite(c.time) ? c.time : 0;
      return { type: "seek", time: Math.max(0, time) };
    }
    case "loop": {
      const start = Number(c.start);
      const end = Number(c.end);
      return end > start ? { type: "loop", start, end } : null;
    }
    default:
      return null;
  }
}
