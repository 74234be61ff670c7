// The shadowing score card: a floating card beside a sentence row where the learner says the
// sentence, along with it or after it, hears it scored word by word, and can play the model and
// the own take again. One card at a time.
import { invoke, uiText } from "../../i18n.ts";
import { hasMicrophone, openMicrophone } from "./capture-audio.ts";
import { hooks } from "../frame/hooks.ts";
import { mediaReady } from "../playback/media-state.ts";
import { isInApp, requireElement } from "../frame/page.ts";
import { node } from "../frame/page-util.ts";
import { readShadowMode, scoreDetails, SHADOW_MODE_KEY, ShadowTake, type ShadowMode } from "./shadow-take.ts";
import { noteStudyAction } from "../study-record/study-tracking.ts";
import { storedTranscriptLanguage } from "../transcript/transcribe.ts";
import { transcriptState } from "../transcript/transcript-state.ts";
import { scoreComment, wordScorer } from "./word-scorer.ts";
import { cancelPlayOnce, clipDuration, playSentenceOnce } from "./sentence-tools.ts";

const video = requireElement<HTMLVideoElement>("#video");
const transcriptSection = requireElement("#audio-transcript");
const playbackBar = requireElement(".controls");

const EDGE = 8;
const GAP = 6;

interface OpenCard {
  element: HTMLElement;
  close: () => void;
}

let openCard: OpenCard | null = null;

// ---- The card frame ----

const within = (v: number, size: number, room: number): number => Math.max(EDGE, Math.min(v, room - size - EDGE));

function placeCard(card: HTMLElement, anchor: HTMLElement): void {
  const box = card.getBoundingClientRect();
  if (!anchor.isConnected) {
    // The row was drawn anew: the card stays where it is, kept inside the window.
    card.style.left = `${within(box.left, box.width, window.innerWidth)}px`;
    card.style.top = `${within(box.top, box.height, window.innerHeight)}px`;
    return;
  }
  const at = anchor.getBoundingClientRect();
  const right = transcriptSection.getBoundingClientRect().right;
  const x = Math.max(EDGE, Math.min(right - box.width - EDGE, window.innerWidth - box.width - EDGE));
  // Above the playback bar when the card fits there, so the seek bar stays in reach.
  const barTop = playbackBar.getClientRects().length > 0 ? playbackBar.getBoundingClientRect().top : window.innerHeight;
  const floor = box.height + 2 * EDGE <= barTop ? barTop : window.innerHeight;
  let y = Math.max(EDGE, Math.min(at.bottom + GAP, floor - box.height - EDGE));
  // No room below: above the anchor when it fits there (an anchor scrolled below the window
  // leaves the card where it is, inside).
  const above = at.top - box.height - GAP;
  if (y < at.bottom && above > EDGE && above < y) y = above;
  card.style.left = `${x}px`;
  card.style.top = `${y}px`;
}

// Builds and shows an empty card; answers its body. `onClose` runs when the card goes.
export function openStudyCard(title: string, anchor: HTMLElement, onClose: () => void = () => undefined): HTMLElement {
  closeStudyCard();
  const close = node("button", { type: "button", class: "study-card-close", text: "×", title: uiText("閉じる"), "aria-label": uiText("閉じる") });
  const body = node("div", { class: "study-card-body" });
  const card = node(
    "div",
    { class: "study-card", role: "dialog", "aria-label": title },
    node("div", { class: "study-card-head" }, node("p", { class: "study-card-title", text: title }), close),
    body,
  );
  document.body.append(card);
  // Placed again when its body or the window changes size: it stays inside the window.
  const watch = new ResizeObserver(() => placeCard(card, anchor));
  watch.observe(body);
  watch.observe(document.documentElement);
  placeCard(card, anchor);
  openCard = {
    element: card,
    close: () => {
      watch.disconnect();
      onClose();
    },
  };
  close.addEventListener("click", () => closeStudyCard());
  return body;
}

export function closeStudyCard(): void {
  const card = openCard;
  if (card === null) return;
  openCard = null;
  card.close();
  card.element.remove();
}

// Escape: answers whether a card was open (and closes it).
export function closeScoreCard(): boolean {
  if (openCard === null) return false;
  closeStudyCard();
  return true;
}

// ---- The score ----

export function showShadowScore(area: HTMLElement, model: string, recognized: string, spoken: number, modelSeconds: number): void {
  const result = wordScorer(model, recognized);
  area.replaceChildren();
  area.append(
    node(
      "div",
      { class: "shadow-score-head" },
      node("span", { class: "shadow-score", text: String(result.score) }),
      node("span", { class: "shadow-score-unit", text: uiText("点") }),
      node("span", { class: "shadow-score-comment", text: scoreComment(result.score) }),
    ),
  );
  const words = node("p", { class: "shadow-words", lang: "en" });
  result.words.forEach((w, i) => {
    if (i > 0) words.append(" ");
    words.append(node("span", { class: w.ok ? "shadow-ok" : "shadow-miss", text: w.text }));
  });
  area.append(words);
  for (const text of scoreDetails(result, spoken, modelSeconds)) area.append(node("p", { class: "shadow-detail", text }));
  area.hidden = false;
}

// ---- The score card ----

function storedMode(): ShadowMode {
  try {
    return readShadowMode(localStorage.getItem(SHADOW_MODE_KEY));
  } catch {
    return "shadow";
  }
}

function storeMode(mode: ShadowMode): void {
  try {
    localStorage.setItem(SHADOW_MODE_KEY, mode);
  } catch {
    // The choice lasts for this card only.
  }
}

function pauseMedia(): void {
  if (!video.paused) video.pause();
}

export function openScoreCard(index: number, anchor: HTMLElement): void {
  const sentence = transcriptState.sentences[index];
  if (sentence === undefined) return;
  let mode = storedMode();
  let takeUrl: string | null = null;
  let takeAudio: HTMLAudioElement | null = null;

  const modeButton = (value: ShadowMode, label: string): HTMLButtonElement =>
    node("button", { type: "button", class: "study-card-mode", "data-mode": value, text: label });
  const modeButtons = [modeButton("shadow", uiText("同時に話す（シャドーイング）")), modeButton("repeat", uiText("聞いてから話す（リピート）"))];
  const showMode = (): void => {
    for (const b of modeButtons) {
      const on = b.dataset.mode === mode;
      b.setAttribute("aria-pressed", String(on));
      b.classList.toggle("is-active", on);
    }
  };
  const record = node("button", { type: "button", class: "study-card-button is-primary", text: uiText("● 録音して採点") });
  const listen = node("button", { type: "button", class: "study-card-button", text: uiText("お手本を聞く") });
  const hear = node("button", { type: "button", class: "study-card-button", text: uiText("自分の声を聞く") });
  hear.hidden = true;
  const status = node("p", { class: "study-card-status", role: "status", "aria-live": "polite" });
  status.hidden = true;
  const result = node("div", { class: "shadow-result" });
  result.hidden = true;

  const take = new ShadowTake(
    () => mode,
    {
      status: (text) => {
        status.textContent = text;
        status.hidden = text === "";
      },
      button: (text, enabled) => {
        if (text !== null) record.textContent = text;
        record.disabled = !enabled;
      },
      clearResult: () => {
        result.replaceChildren();
        result.hidden = true;
      },
      takeReady: (wav) => {
        if (takeUrl !== null) URL.revokeObjectURL(takeUrl);
        takeUrl = URL.createObjectURL(wav);
        hear.hidden = false;
      },
      result: (recognized, spoken, modelSeconds) => showShadowScore(result, sentence.text, recognized, spoken, modelSeconds),
    },
    {
      inApp: isInApp,
      hasMicrophone,
      mediaReady,
      openMicrophone,
      clipDuration: () => clipDuration(index),
      playbackRate: () => video.playbackRate,
      playSentenceOnce: () => playSentenceOnce(index),
      pauseMedia,
      recognize: (samples) => invoke<string>("recognize_speech_clip", { samples, language: storedTranscriptLanguage() ?? "en" }),
      noteStudyAction,
    },
  );

  for (const b of modeButtons) {
    b.addEventListener("click", () => {
      if (take.recording) return;
      mode = b.dataset.mode === "repeat" ? "repeat" : "shadow";
      storeMode(mode);
      showMode();
    });
  }
  showMode();
  record.addEventListener("click", () => void take.press());
  listen.addEventListener("click", () => {
    if (!take.recording) playSentenceOnce(index);
  });
  hear.addEventListener("click", () => {
    if (takeUrl === null) return;
    pauseMedia();
    takeAudio?.pause();
    takeAudio = new Audio(takeUrl);
    void takeAudio.play().catch(() => undefined);
  });

  const body = openStudyCard(uiText("シャドーイング採点"), anchor, () => {
    take.close();
    takeAudio?.pause();
    takeAudio = null;
    if (takeUrl !== null) URL.revokeObjectURL(takeUrl);
    takeUrl = null;
    cancelPlayOnce(index);
  });
  body.append(
    node("p", { class: "study-card-sentence", lang: "en", text: sentence.text }),
    node("div", { class: "study-card-modes", role: "group" }, ...modeButtons),
    node("p", { class: "study-card-hint", text: uiText("ヘッドホンを使うと、お手本の音を拾わずに正しく採点できます") }),
    node("div", { class: "study-card-actions" }, record, listen, hear),
    status,
    result,
  );
}

export function installScoreCard(): void {
  hooks.openScoreCard = openScoreCard;
  hooks.closeStudyCard = closeStudyCard;
  // New sentences close the card as well.
  const reset = hooks.resetSentenceStudy;
  hooks.resetSentenceStudy = () => {
    reset();
    closeStudyCard();
  };
}
