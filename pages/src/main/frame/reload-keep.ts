// What a reload of the page (the interface language's switch) keeps besides the window size: the
// file browser's folder, the open file and whether the sentence panel was open beside it. Held in
// this window's session storage for the next start only.
const KEY = "videoplayer.reloadKeep.v1";

export interface ReloadKeep {
  folder: string | null;
  path: string | null;
  studyPanel: boolean;
}

export function keepForReload(keep: ReloadKeep): void {
  try {
    sessionStorage.setItem(KEY, JSON.stringify(keep));
  } catch {
    // Without storage the page starts as new.
  }
}

const textOrNull = (v: unknown): string | null => (typeof v === "string" && v !== "" ? v : null);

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
    return { folder: textOrNull(v.folder), path: textOrNull(v.path), studyPanel: v.studyPanel === true };
  } catch {
    return null;
  }
}
