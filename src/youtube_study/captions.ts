// Caption bodies as the video site's player downloads them (JSON3 or XML) turned into cues.
// Nothing from a body is ever evaluated or put into markup: XML goes through a parser and
// cue text is read as plain text.

export interface CaptionCue {
  start: number;
  end: number;
  text: string;
}

// Line ends become blanks, white-space runs one blank, then trimmed.
export function cleanCueText(text: string): string {
  return text.replace(/\s+/g, " ").trim();
}

function numberOr0(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

// The JSON3 form: null when the body is not JSON or has no `events` list (the caller then
// tries XML); otherwise the cues, final even when empty.
export function parseJson3(body: string): CaptionCue[] | null {
  let data: unknown;
  try {
    data = JSON.parse(body);
  } catch {
    return null;
  }
  if (!data || typeof data !== "object") return null;
  const events = (data as { events?: unknown }).events;
  if (!Array.isArray(events)) return null;
  const cues: CaptionCue[] = [];
  for (const event of events) {
    if (!event || typeof event !== "object") continue;
    const e = event as { tStartMs?: unknown; dDurationMs?: unknown; segs?: unknown };
    const start = numberOr0(e.tStartMs) / 1000;
    const end = start + numberOr0(e.dDurationMs) / 1000;
    const segs = Array.isArray(e.segs) ? e.segs : [];
    const joined = segs
      .map((seg) => (seg && typeof (seg as { utf8?: unknown }).utf8 === "string" ? (seg as { utf8: string }).utf8 : ""))
      .join("");
    const text = cleanCueText(joined);
    if (text && end > start) cues.push({ start, end, text });
  }
  return cues;
}

// The little of a parsed XML document the reader uses.
export interface XmlElementLike {
  getAttribute(name: string): string | null;
  textContent: string | null;
}
export interface XmlDocumentLike {
  getElementsByTagName(name: string): ArrayLike<XmlElementLike>;
}
export type XmlParse = (text: string) => XmlDocumentLike;

export function parseXmlCaptions(body: string, parse: XmlParse): CaptionCue[] {
  let doc: XmlDocumentLike;
  try {
    doc = parse(body);
  } catch {
    return [];
  }
  if (doc.getElementsByTagName("parsererror").length > 0) return [];
  const cues: CaptionCue[] = [];
  const texts = doc.getElementsByTagName("text");
  for (let i = 0; i < texts.length; i++) {
    const element = texts[i];
    if (!element) continue;
    const start = numberOr0(Number.parseFloat(element.getAttribute("start") ?? ""));
    const dur = Number.parseFloat(element.getAttribute("dur") ?? "");
    const end = start + (Number.isFinite(dur) && dur > 0 ? dur : 2);
    const text = cleanCueText(element.textContent ?? "");
    if (text) cues.push({ start, end, text });
  }
  return cues;
}

export function parseCaptionBody(body: string, parse: XmlParse): CaptionCue[] {
  if (body.trim() === "") return [];
  return parseJson3(body) ?? parseXmlCaptions(body, parse);
}

// The identity of a published cue list: video, language, count, first start, last end.
export function cueKey(videoId: string, lang: string, cues: readonly CaptionCue[]): string {
  const first = cues[0];
  const last = cues[cues.length - 1];
  return [videoId, lang, cues.length, first ? first.start : "", last ? last.end : ""].join("|");
}

export interface CaptionRequest {
  videoId: string;
  lang: string;
  auto: boolean;
}

// What a captured caption download is for; null for requests that are not the site's own
// caption tracks (or are machine translations of one, carrying `tlang`).
export function captionRequest(
  url: string,
  pageHref: string,
  currentVideoId: string,
): CaptionRequest | null {
  let parsed: URL;
  try {
    parsed = new URL(url, pageHref);
  } catch {
    return null;
  }
  if (!(parsed.pathname + parsed.search).toLowerCase().includes("timedtext")) return null;
  const query = parsed.searchParams;
  if (query.has("tlang")) return null;
  return {
    videoId: query.get("v") || query.get("video_id") || currentVideoId,
    lang: query.get("lang") ?? "",
    auto: query.get("kind") === "asr",
  };
}
