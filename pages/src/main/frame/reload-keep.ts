// What a reload of the page (the interface language's switch) keeps besides the window size: the
// file browser's folder, the open file, whether the sentence panel was open beside it and the
// sound's volume. Held in this window's session storage for the next start only.
const KEY = "videoplayer.reloadKeep.v1";

// Volumes from 0 to 1; `last` is what unmuting goes back to.
export interface KeptVolume {
  level: number;
  muted: boolean;
  last: number;
}

export interface ReloadKeep {
  folder: string | null;
  path: string | null;
  studyPanel: boolean;
  volume: KeptVolume | null;
}

export function keepForReload(keep: ReloadKeep): void {
  try {
    sessionStorage.setItem(KEY, JSON.stringify(keep));
  } catch {
    // Without storage the page starts as new.
  }
}

const textOrNull = (v: unknown): string | null => (typeof v === "string" && v !== "" ? v : null);
const isVolume = (v: unknown): v is number => typeof v === "number" && v >= 0 && v <= 1;

function volumeOf(v: unknown): KeptVolume | null {
  if (v === null || typeof v !== "object") return null;
  const { level, muted, last } = v as Record<string, unknown>;
  if (!isVolume(level) || !isVolume(last) || typeof muted !== "boolean") return null;
  return { level, muted, last };
}

// The kept state, once: read and removed; anything malformed counts as nothing kept.
export function takeReloadKeep(): ReloadKeep | null {
  let raw: string | null = null;
  try {
    raw = sessionStorage.getItem(KEY);
    sessionStorage.removeItem(KEY);
  } catch {
    return null;
  }
  if (raw === null) return null;
  try {
    const v = JSON.parse(raw) as Record<string, unknown> | null;
    if (v === null || typeof v !== "object") return null;
    return {
      folder: textOrNull(v.folder),
      path: textOrNull(v.path),
      studyPanel: v.studyPanel === true,
      volume: volumeOf(v.volume),
    };
  } catch {
    return null;
  }
}
