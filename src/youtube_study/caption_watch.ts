// Switching the player's captions on so that it downloads a track: the track choice and one
// try of the watch, against the player's own methods (any of which may be missing or throw).

export interface CaptionTrack {
  languageCode?: unknown;
  kind?: unknown;
  translationLanguage?: unknown;
}

export interface PlayerLike {
  getOption?(module: string, option: string): unknown;
  setOption?(module: string, option: string, value: unknown): void;
  loadModule?(module: string): void;
  getPlayerResponse?(): unknown;
}

function baseLanguage(track: CaptionTrack): string {
  const code = typeof track.languageCode === "string" ? track.languageCode : "";
  return code.toLowerCase().split("-")[0] ?? "";
}

const isAuto = (track: CaptionTrack) => track.kind === "asr";

// The track to switch on: a human-made one in the spoken language, else the automatic one,
// else human-made English, else any human-made one; null when none fits.
export function chooseTrack(tracks: readonly CaptionTrack[]): CaptionTrack | null {
  const auto = tracks.find(isAuto);
  const human = tracks.filter((t) => !isAuto(t));
  const spoken = auto ? baseLanguage(auto) : null;
  return (
    (spoken !== null ? human.find((t) => baseLanguage(t) === spoken) : undefined) ??
    auto ??
    human.find((t) => baseLanguage(t) === "en") ??
    human[0] ??
    null
  );
}

// A current track the user chose in the site's own menu: a language and no machine translation.
export function isUsersOwnChoice(current: unknown): boolean {
  if (!current || typeof current !== "object") return false;
  const t = current as CaptionTrack;
  return typeof t.languageCode === "string" && t.languageCode !== "" && !t.translationLanguage;
}

export type WatchStep = "retry" | "stop" | "nocaptions";

const MAX_TRIES = 30;
const later = (tries: number): WatchStep => (tries > MAX_TRIES ? "stop" : "retry");

// The player response's caption tracks: null when it carries no caption data at all.
function responseTracks(player: PlayerLike): unknown[] | null {
  try {
    const response = player.getPlayerResponse?.() as
      | { captions?: { playerCaptionsTracklistRenderer?: { captionTracks?: unknown } } }
      | null
      | undefined;
    const captions = response?.captions;
    if (!captions) return null;
    const list = captions.playerCaptionsTracklistRenderer?.captionTracks;
    return Array.isArray(list) ? list : [];
  } catch {
    return null;
  }
}

// One try, `tries` already counting it.
export function captionTry(tries: number, player: PlayerLike | null | undefined): WatchStep {
  if (!player || typeof player.getOption !== "function") return later(tries);
  try {
    player.loadModule?.("captions");
  } catch {
    // not ready yet
  }
  let list: unknown = [];
  try {
    list = player.getOption("captions", "tracklist");
  } catch {
    list = [];
  }
  const tracks = Array.isArray(list) ? (list as CaptionTrack[]) : [];
  if (tracks.length === 0) {
    const fromResponse = responseTracks(player);
    if (fromResponse !== null && fromResponse.length === 0 && tries > 3) return "nocaptions";
    if (fromResponse === null && tries > 8) return "nocaptions";
    return later(tries);
  }
  try {
    if (isUsersOwnChoice(player.getOption("captions", "track"))) return "stop";
    const picked = chooseTrack(tracks);
    if (!picked) return "nocaptions";
    player.setOption?.("captions", "track", picked);
    return "stop";
  } catch {
    return later(tries);
  }
}
