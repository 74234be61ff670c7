// The study counter on the main page: what counts as playing, visible and the open audio file,
// the counting dot on the goal tab, and the listeners that feed the counter.
import { uiText } from "../../i18n.ts";
import { STUDY_FILES_KEY, STUDY_GOAL_MINUTES_KEY, STUDY_TIME_KEY } from "../../study-time.ts";
import { hooks } from "../frame/hooks.ts";
import { pageState, requireElement } from "../frame/page.ts";
import { currentStudyFile, normalizeGoalMinutes, StudyCounter } from "./study-counter.ts";

const video = requireElement<HTMLVideoElement>("#video");
const goalButton = requireElement("#audio-goal-button");
const filename = requireElement("#filename");

const audioOpen = (): boolean => pageState.hasMedia && pageState.isAudio;

export function setCountingIndicator(on: boolean): void {
  studyCounter.setCounting(on);
}

function showCounting(on: boolean): void {
  goalButton.classList.toggle("is-counting", on);
  goalButton.title = uiText(on ? "目標学習時間（学習時間を記録中）" : "目標学習時間");
}

export const studyCounter = new StudyCounter({
  now: () => Date.now(),
  audioOpen,
  playing: () => !video.paused || hooks.reversePlaying(),
  visible: () => document.visibilityState !== "hidden",
  studyFile: () => currentStudyFile(pageState.currentPath, filename.textContent ?? ""),
  showCounting,
  refreshGoal: () => hooks.refreshStudyGoal(),
});

function loadGoalMinutes(): number {
  try {
    return normalizeGoalMinutes(localStorage.getItem(STUDY_GOAL_MINUTES_KEY));
  } catch {
    return 0;
  }
}

let goalMinutes = loadGoalMinutes();

export function studyGoalMinutes(): number {
  return goalMinutes;
}

export function setStudyGoalMinutes(minutes: number): void {
  goalMinutes = normalizeGoalMinutes(minutes);
}

export const noteInteraction = (): void => studyCounter.noteInteraction();
export const notePause = (): void => studyCounter.notePause();
export const noteStudyAction = (): void => studyCounter.noteStudyAction();
export const updateStudyCounter = (): void => studyCounter.update();
export const countStudyTick = (): void => studyCounter.tick();
export const reloadStudyLogs = (): void => studyCounter.reload();

// Presses anywhere count as interaction before any other handling sees them.
export function wireStudyCounter(): void {
  window.addEventListener("pointerdown", noteInteraction, true);
  window.addEventListener("keydown", noteInteraction, true);
  video.addEventListener("play", () => {
    noteInteraction();
    updateStudyCounter();
  });
  video.addEventListener("pause", () => {
    notePause();
    updateStudyCounter();
  });
  document.addEventListener("visibilitychange", updateStudyCounter);
}

// Other windows add to the same logs; their changes reach this page through storage events.
export function listenStudyStorage(): void {
  window.addEventListener("storage", (event) => {
    if (event.key !== STUDY_TIME_KEY && event.key !== STUDY_FILES_KEY) return;
    reloadStudyLogs();
    hooks.refreshStudyGoal();
  });
}
