// The study panel beside the video site: caption rows, translation, the word popup, shortcut
// keys and study time. Everything from the player or the network enters as text.
import { ensureEngineReady, errorTextOf, loadLiveTranslateSettings } from "../engine-setup.ts";
import { applyUiLanguage, getUiLanguage, invoke, listen, uiText } from "../i18n.ts";
import { addStudyTime, dayKey, readGoalMinutes, readStudyTimeLog, STUDY_GOAL_MINUTES_KEY, STUDY_TIME_KEY } from "../study-time.ts";
import { followAppearance } from "../window-appearance.ts";
import { getCurrentWindow } from "../window.ts";
import {
  ACTIONS,
  actionForKey,
  actionLabel,
  activeRowAt,
  afterTimeEvent,
  assignedKeys,
  cachedTranslations,
  cacheKey,
  captionOptions,
  captureKey,
  currentRow,
  DEFAULT_SHORTCUTS,
  formatCueTime,
  goalView,
  isWordSaved,
  keepListAfterRejection,
  keyLabel,
  lookupWord,
  moveTarget,
  nextBatch,
  normaliseKey,
  popupPlace,
  readSavedWords,
  readShortcuts,
  readStudyEvent,
  readTranslationCache,
  repeatSpan,
  SAVED_WORDS_KEY,
  SHORTCUTS_KEY,
  splitWords,
  studyFileOf,
  tickSeconds,
  tokenLanguage,
  translateButtonText,
  TRANSLATIONS_KEY,
  withCachedList,
  withSavedWord,
  wordOptions,
  type Action,
  type CaptionCue,
  type ShortcutMap,
  type StudyEvent,
  type TranslationList,
} from "./rules.ts";

export const ELEMENT_IDS = [
  "ys-app-title",
  "ys-window-minimize",
  "ys-window-maximize",
  "ys-window-close",
  "ys-open-form",
  "ys-url",
  "ys-translate",
  "ys-follow",
  "ys-shortcuts-open",
  "ys-goal",
  "ys-message",
  "ys-list",
  "ys-word",
  "ys-word-text",
  "ys-word-phonetic",
  "ys-word-close",
  "ys-word-ja",
  "ys-word-defs",
  "ys-word-note",
  "ys-word-save",
  "ys-shortcuts",
  "ys-shortcut-list",
  "ys-shortcuts-close",
  "ys-shortcuts-reset",
] as const;
type ElementId = (typeof ELEMENT_IDS)[number];

export interface DocumentLike {
  getElementById(id: string): unknown;
}

// Every fixed element by id; the first missing one stops the page.
export function lookupElements(doc: DocumentLike): Map<ElementId, HTMLElement> {
  const found = new Map<ElementId, HTMLElement>();
  for (const id of ELEMENT_IDS) {
    const el = doc.getElementById(id);
    if (el === null || el === undefined) throw new Error(`Missing element: #${id}`);
    found.set(id, el as HTMLElement);
  }
  return found;
}

function storageGet(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function storageSet(key: string, value: string): boolean {
  try {
    globalThis.localStorage?.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

interface DictionaryEntry {
  word: string;
  phonetic: string;
  definitions: Array<{ partOfSpeech: string; definition: string; example: string | null }>;
}

function dictionaryEntryOf(value: unknown): DictionaryEntry | null {
  if (typeof value !== "object" || value === null) return null;
  const v = value as { word?: unknown; phonetic?: unknown; definitions?: unknown };
  if (typeof v.word !== "string") return null;
  const definitions: DictionaryEntry["definitions"] = [];
  for (const d of Array.isArray(v.definitions) ? (v.definitions as unknown[]) : []) {
    if (typeof d !== "object" || d === null) continue;
    const item = d as { partOfSpeech?: unknown; definition?: unknown; example?: unknown };
    if (typeof item.definition !== "string") continue;
    definitions.push({
      partOfSpeech: typeof item.partOfSpeech === "string" ? item.partOfSpeech : "",
      definition: item.definition,
      example: typeof item.example === "string" && item.example !== "" ? item.example : null,
    });
  }
  return { word: v.word, phonetic: typeof v.phonetic === "string" ? v.phonetic : "", definitions };
}

type Settled<T> = { ok: true; value: T } | { ok: false; error: unknown };
const settle = <T>(promise: Promise<T>): Promise<Settled<T>> =>
  promise.then(
    (value) => ({ ok: true as const, value }),
    (error: unknown) => ({ ok: false as const, error }),
  );

export function startStudyPanel(doc: Document): void {
  const els = lookupElements(doc);
  const el = <T extends HTMLElement = HTMLElement>(id: ElementId): T => els.get(id) as T;
  const list = el<HTMLOListElement>("ys-list");
  const message = el("ys-message");
  const translateButton = el<HTMLButtonElement>("ys-translate");
  const followButton = el<HTMLButtonElement>("ys-follow");
  const popup = el("ys-word");
  const saveButton = el<HTMLButtonElement>("ys-word-save");
  const dialog = el<HTMLDialogElement>("ys-shortcuts");
  const appWindow = getCurrentWindow();

  // ---- Page state ----
  let videoId = "";
  let title = "";
  let cues: CaptionCue[] = [];
  let cueLang = "";
  let translations: TranslationList | null = null;
  let showJa = true;
  let busy = false;
  let activeRow: number | null = null;
  let repeatedRow: number | null = null;
  let currentTime = 0;
  let following = true;
  let playing = false;
  let lastTimeEventAt = 0;
  let lastInteractionAt = 0;
  let lastStudyActionAt = 0;
  let pausedAt = 0;
  let popupRequest = 0;
  let pendingWord: {
    word: string;
    meaning: string;
    definition: string;
    sentence: string;
    time: number;
    lang: string;
  } | null = null;
  let capturing: Action | null = null;
  let shortcuts: ShortcutMap = readShortcuts(storageGet(SHORTCUTS_KEY));
  let lastTickAt = Date.now();

  const noteInteraction = () => {
    lastInteractionAt = Date.now();
  };
  const noteStudyAction = () => {
    lastInteractionAt = Date.now();
    lastStudyActionAt = lastInteractionAt;
  };
  const showMessage = (text: string) => {
    message.textContent = text;
  };

  const sendCommand = (command: Record<string, unknown>): Promise<void> =>
    invoke("youtube_study_control", { command }).then(
      () => undefined,
      (error: unknown) => showMessage(errorTextOf(error, uiText("YouTube を操作できませんでした"))),
    );
  const sendShortcuts = () => {
    invoke("youtube_study_control", { command: { type: "shortcuts", keys: assignedKeys(shortcuts) } }).catch(
      () => undefined,
    );
  };

  // ---- Rows ----
  const tokenLang = () => tokenLanguage(cueLang);

  function buildRow(i: number): HTMLLIElement {
    const cue = cues[i] as CaptionCue;
    const row = doc.createElement("li");
    row.className = "ys-row";
    row.dataset.index = String(i);
    row.classList.toggle("is-active", i === activeRow);
    row.classList.toggle("is-repeating", i === repeatedRow);
    const line = doc.createElement("div");
    line.className = "ys-line";
    line.title = uiText("ここから再生");
    const time = doc.createElement("span");
    time.className = "ys-time";
    time.textContent = formatCueTime(cue.start);
    const text = doc.createElement("span");
    text.className = "ys-text";
    for (const piece of splitWords(cue.text, tokenLang())) {
      if (piece.word) {
        const token = doc.createElement("button");
        token.type = "button";
        token.className = "ys-token";
        token.textContent = piece.text;
        text.append(token);
      } else {
        text.append(doc.createTextNode(piece.text));
      }
    }
    line.append(time, text);
    const ja = translations?.[i];
    if (showJa && typeof ja === "string" && ja !== "") {
      const jaLine = doc.createElement("div");
      jaLine.className = "ys-ja";
      jaLine.lang = "ja";
      jaLine.textContent = ja;
      line.append(jaLine);
    }
    const repeat = doc.createElement("button");
    repeat.type = "button";
    repeat.className = "ys-repeat";
    const on = i === repeatedRow;
    repeat.classList.toggle("is-on", on);
    const label = on ? uiText("リピートを解除") : uiText("この文を繰り返す");
    repeat.setAttribute("aria-label", label);
    repeat.title = label;
    repeat.textContent = on ? uiText("解除") : "↻";
    row.append(line, repeat);
    return row;
  }

  const rowElement = (i: number): HTMLElement | null => list.querySelector(`li.ys-row[data-index="${i}"]`);

  function redraw(): void {
    list.replaceChildren(...cues.map((_, i) => buildRow(i)));
  }

  function redrawRow(i: number): void {
    rowElement(i)?.replaceWith(buildRow(i));
  }

  function updateFollowButton(): void {
    followButton.disabled = following || cues.length === 0;
  }

  function setFollowing(on: boolean): void {
    following = on;
    updateFollowButton();
  }

  function updateActiveRow(): void {
    const next = activeRowAt(cues, currentTime);
    if (next === activeRow) return;
    if (activeRow !== null) rowElement(activeRow)?.classList.remove("is-active");
    activeRow = next;
    if (next === null) return;
    const row = rowElement(next);
    row?.classList.add("is-active");
    if (following) row?.scrollIntoView({ block: "nearest" });
  }

  function firstVisibleRow(): number | null {
    const box = list.getBoundingClientRect();
    for (const row of Array.from(list.children) as HTMLElement[]) {
      const r = row.getBoundingClientRect();
      if (r.bottom > box.top && r.top < box.bottom) return Number(row.dataset.index);
    }
    return null;
  }

  // ---- Playing and repeating ----
  function stopRepeating(): void {
    repeatedRow = null;
    void sendCommand({ type: "clearLoop" });
    redraw();
  }

  async function playFrom(i: number): Promise<void> {
    const cue = cues[i];
    if (cue === undefined) return;
    noteStudyAction();
    setFollowing(true);
    if (repeatedRow !== null && repeatedRow !== i) {
      repeatedRow = null;
      redraw();
      await sendCommand({ type: "clearLoop" });
    }
    await sendCommand({ type: "seek", time: cue.start });
    await sendCommand({ type: "play" });
  }

  function repeatRow(i: number): void {
    if (cues[i] === undefined) return;
    const span = repeatSpan(cues, i);
    noteStudyAction();
    setFollowing(true);
    repeatedRow = i;
    void sendCommand({ type: "loop", start: span.start, end: span.end });
    redraw();
  }

  // ---- Translation ----
  function updateTranslateButton(): void {
    translateButton.textContent = translateButtonText(busy, translations, cues.length, showJa);
    translateButton.disabled = busy || cues.length === 0;
  }

  function allTranslated(): boolean {
    return translations !== null && translations.length === cues.length && translations.every((t) => t !== null);
  }

  async function translateCaptions(): Promise<void> {
    if (busy || cues.length === 0) return;
    if (allTranslated()) {
      showJa = !showJa;
      redraw();
      updateTranslateButton();
      return;
    }
    const settings = loadLiveTranslateSettings();
    const ready = await ensureEngineReady(settings.root, showMessage);
    if (!ready || busy) return;
    const runVideo = videoId;
    const runCues = cues;
    const key = cacheKey(videoId, cueLang, cues);
    const sameRun = () => videoId === runVideo && cues === runCues && cacheKey(videoId, cueLang, cues) === key;
    if (!sameRun()) return;
    const runList: TranslationList =
      translations !== null && translations.length === cues.length ? translations : cues.map(() => null);
    translations = runList;
    let done = runList.filter((t) => t !== null).length;
    let doneThisRun = 0;
    if (!showJa) {
      showJa = true;
      redraw();
    }
    busy = true;
    updateTranslateButton();
    noteStudyAction();
    showMessage(uiText("日本語に訳しています… {0}/{1}", done, runCues.length));
    const options = captionOptions(settings, cueLang);
    try {
      for (;;) {
        const from = firstVisibleRow() ?? activeRow ?? 0;
        const batch = nextBatch(runList, from);
        if (batch.length === 0) break;
        const answer = await invoke<unknown>("translate_texts", {
          texts: batch.map((i) => (runCues[i] as CaptionCue).text),
          options,
          root: settings.root,
        });
        if (!sameRun()) return;
        const texts = Array.isArray(answer) ? (answer as unknown[]) : [];
        batch.forEach((row, n) => {
          const text = texts[n];
          runList[row] = typeof text === "string" ? text : "";
          redrawRow(row);
        });
        done += batch.length;
        doneThisRun += batch.length;
        showMessage(uiText("日本語に訳しています… {0}/{1}", done, runCues.length));
      }
      const cache = readTranslationCache(storageGet(TRANSLATIONS_KEY));
      storageSet(TRANSLATIONS_KEY, JSON.stringify(withCachedList(cache, key, runList.map((t) => t ?? ""))));
      showMessage("");
    } catch (error) {
      if (sameRun()) {
        if (!keepListAfterRejection(doneThisRun)) {
          translations = null;
          redraw();
        }
        showMessage(errorTextOf(error, uiText("日本語に訳せませんでした")));
      }
    } finally {
      if (videoId === runVideo) {
        busy = false;
        updateTranslateButton();
      }
    }
  }

  // ---- Word popup ----
  function placePopup(anchor: HTMLElement): void {
    const r = anchor.getBoundingClientRect();
    const place = popupPlace(
      { left: r.left, top: r.top, bottom: r.bottom },
      { width: popup.offsetWidth, height: popup.offsetHeight },
      { width: globalThis.innerWidth, height: globalThis.innerHeight },
    );
    popup.style.left = `${place.left}px`;
    popup.style.top = `${place.top}px`;
  }

  function closePopup(): void {
    popupRequest += 1;
    pendingWord = null;
    popup.hidden = true;
  }

  function languageName(lang: string): string {
    try {
      return new Intl.DisplayNames([getUiLanguage()], { type: "language" }).of(lang) ?? lang;
    } catch {
      return lang;
    }
  }

  function setSaveButton(saved: boolean, enabled: boolean): void {
    saveButton.textContent = saved ? uiText("保存済み") : uiText("単語を保存");
    saveButton.disabled = saved || !enabled;
  }

  async function openWord(token: HTMLElement, row: number): Promise<void> {
    const lang = tokenLang();
    const word = lookupWord(token.textContent ?? "", lang);
    const cue = cues[row];
    if (word === "" || cue === undefined) return;
    noteStudyAction();
    popupRequest += 1;
    const request = popupRequest;
    pendingWord = { word, meaning: "", definition: "", sentence: cue.text, time: cue.start, lang };
    el("ys-word-text").textContent = word;
    el("ys-word-phonetic").textContent = lang === "en" ? "" : uiText("{0} → 日本語", languageName(lang));
    el("ys-word-ja").textContent = "";
    el("ys-word-defs").replaceChildren();
    el("ys-word-note").textContent = uiText("調べています…");
    setSaveButton(false, false);
    popup.hidden = false;
    placePopup(token);

    const settings = loadLiveTranslateSettings();
    const ready = await ensureEngineReady(settings.root, showMessage);
    const current = () => request === popupRequest && !popup.hidden;
    if (!current()) return;
    const [meaning, entry] = await Promise.all([
      ready
        ? settle(invoke<unknown>("translate_word", { text: word, options: wordOptions(settings, cueLang), root: settings.root }))
        : Promise.resolve(null),
      lang === "en" ? settle(invoke<unknown>("lookup_english_word", { word })) : Promise.resolve(null),
    ]);
    if (!current()) return;
    const notes: string[] = [];
    let japanese = "";
    if (meaning !== null && meaning.ok && typeof meaning.value === "string" && meaning.value !== "") {
      japanese = meaning.value;
    } else if (meaning !== null && !meaning.ok) {
      notes.push(errorTextOf(meaning.error, uiText("日本語の意味を調べられませんでした")));
    } else if (!ready) {
      notes.push(uiText("日本語の意味は、翻訳エンジンを準備すると表示されます。"));
    }
    el("ys-word-ja").textContent = japanese;
    let definition = "";
    if (entry !== null && entry.ok) {
      const found = dictionaryEntryOf(entry.value);
      if (found !== null) {
        el("ys-word-text").textContent = found.word;
        el("ys-word-phonetic").textContent = found.phonetic;
        const items = found.definitions.map((d) => {
          const item = doc.createElement("li");
          if (d.partOfSpeech !== "") {
            const pos = doc.createElement("span");
            pos.className = "ys-word-pos";
            pos.textContent = d.partOfSpeech;
            item.append(pos, doc.createTextNode(" "));
          }
          item.append(doc.createTextNode(d.definition));
          if (d.example !== null) {
            const example = doc.createElement("span");
            example.className = "ys-word-example";
            example.textContent = `“${d.example}”`;
            item.append(doc.createTextNode(" "), example);
          }
          return item;
        });
        el("ys-word-defs").replaceChildren(...items);
        definition = found.definitions[0]?.definition ?? "";
      }
    } else if (entry !== null && !entry.ok && japanese === "") {
      notes.push(errorTextOf(entry.error, uiText("英英辞書を調べられませんでした")));
    }
    el("ys-word-note").textContent = notes.join(" ");
    if (pendingWord !== null) {
      pendingWord.meaning = japanese;
      pendingWord.definition = definition;
    }
    setSaveButton(isWordSaved(readSavedWords(storageGet(SAVED_WORDS_KEY)), lang, word), true);
    placePopup(token);
  }

  function saveWord(): void {
    if (pendingWord === null) return;
    const saved = withSavedWord(readSavedWords(storageGet(SAVED_WORDS_KEY)), {
      word: pendingWord.word,
      meaning: pendingWord.meaning,
      definition: pendingWord.definition,
      lang: pendingWord.lang,
      sentence: pendingWord.sentence,
      videoId,
      videoTitle: title,
      time: pendingWord.time,
      savedAt: new Date().toISOString(),
    });
    if (storageSet(SAVED_WORDS_KEY, JSON.stringify(saved))) {
      saveButton.textContent = uiText("保存しました");
      saveButton.disabled = true;
    } else {
      el("ys-word-note").textContent = uiText("保存できませんでした");
    }
  }

  // ---- Shortcut actions ----
  function runAction(action: Action): void {
    noteStudyAction();
    const current = currentRow(cues, repeatedRow, activeRow, currentTime);
    switch (action) {
      case "prev":
      case "next":
      case "replay": {
        const target = moveTarget(action, current, cues.length);
        if (target === null) return;
        if (repeatedRow !== null) repeatRow(target);
        else void playFrom(target);
        return;
      }
      case "repeat":
        if (repeatedRow !== null) stopRepeating();
        else if (current >= 0 && current < cues.length) repeatRow(current);
        return;
      case "toggle":
        void sendCommand({ type: "toggle" });
        return;
      case "translate":
        if (!translateButton.disabled) translateButton.click();
        return;
    }
  }

  function storeShortcuts(map: ShortcutMap): void {
    shortcuts = map;
    storageSet(SHORTCUTS_KEY, JSON.stringify(map));
    sendShortcuts();
    drawShortcutRows();
  }

  function drawShortcutRows(): void {
    const rows = ACTIONS.map((action) => {
      const item = doc.createElement("li");
      item.className = "ys-shortcut-row";
      const label = doc.createElement("span");
      label.className = "ys-shortcut-label";
      label.textContent = actionLabel(action);
      const box = doc.createElement("button");
      box.type = "button";
      box.className = "ys-shortcut-key";
      box.dataset.action = action;
      box.classList.toggle("is-capturing", capturing === action);
      box.textContent =
        capturing === action ? uiText("キーを押してください") : (keyLabel(shortcuts[action]) ?? uiText("未設定"));
      box.addEventListener("click", () => {
        capturing = action;
        drawShortcutRows();
      });
      item.append(label, box);
      return item;
    });
    el("ys-shortcut-list").replaceChildren(...rows);
  }

  function closeDialog(): void {
    capturing = null;
    if (dialog.open) dialog.close();
  }

  // ---- Events from the player ----
  function resetVideo(id: string): void {
    videoId = id;
    cues = [];
    cueLang = "";
    translations = null;
    busy = false;
    repeatedRow = null;
    activeRow = null;
    closePopup();
    redraw();
    setFollowing(true);
    updateTranslateButton();
  }

  function onStudyEvent(event: StudyEvent): void {
    const now = Date.now();
    switch (event.type) {
      case "video": {
        if (event.videoId !== videoId) {
          resetVideo(event.videoId);
          showMessage(event.videoId !== "" ? uiText("字幕を読み込んでいます…") : "");
        }
        sendShortcuts();
        title = event.title;
        const heading = event.videoId !== "" && event.title !== "" ? event.title : uiText("YouTubeで学習");
        el("ys-app-title").textContent = heading;
        el("ys-app-title").title = heading;
        return;
      }
      case "cues": {
        if (event.videoId !== videoId) resetVideo(event.videoId);
        cues = event.cues;
        cueLang = event.lang;
        const cache = readTranslationCache(storageGet(TRANSLATIONS_KEY));
        translations = cachedTranslations(cache, cacheKey(videoId, cueLang, cues), cues.length);
        busy = false;
        showMessage("");
        activeRow = null;
        redraw();
        updateActiveRow();
        setFollowing(true);
        updateTranslateButton();
        return;
      }
      case "nocaptions":
        if (event.videoId === videoId && cues.length === 0) showMessage(uiText("この動画には字幕がありません。"));
        return;
      case "time": {
        lastTimeEventAt = now;
        const next = afterTimeEvent({ playing, lastInteractionAt, pausedAt }, event.paused, event.ad, now);
        playing = next.playing;
        pausedAt = next.pausedAt;
        if (event.videoId === videoId) {
          currentTime = event.time;
          updateActiveRow();
        }
        return;
      }
      case "input":
        noteInteraction();
        return;
      case "shortcut": {
        noteInteraction();
        if (dialog.open) return;
        const action = actionForKey(shortcuts, event.key);
        if (action !== null) runAction(action);
        return;
      }
    }
  }

  // ---- Study time and goal ----
  function refreshGoal(): void {
    const goal = el("ys-goal");
    const view = goalView(readStudyTimeLog()[dayKey()] ?? 0, readGoalMinutes());
    goal.hidden = view === null;
    goal.classList.toggle("is-achieved", view?.achieved === true);
    goal.textContent = view?.text ?? "";
    goal.title = uiText("今日の学習時間 / 毎日のノルマ");
  }

  function studyTick(): void {
    const now = Date.now();
    const elapsed = (now - lastTickAt) / 1000;
    lastTickAt = now;
    const seconds = tickSeconds(
      {
        playing,
        lastTimeEventAt,
        visible: doc.visibilityState !== "hidden",
        lastInteractionAt,
        lastStudyActionAt,
        pausedAt,
        videoId,
      },
      elapsed,
      now,
    );
    if (seconds <= 0) return;
    addStudyTime(dayKey(now), seconds, studyFileOf(videoId, title), now);
    refreshGoal();
  }

  // ---- Window buttons ----
  async function refreshMaximized(): Promise<void> {
    let maximized = false;
    try {
      maximized = await appWindow.isMaximized();
    } catch {
      return;
    }
    doc.body.classList.toggle("is-window-maximized", maximized);
    const label = maximized ? uiText("元のサイズに戻す") : uiText("最大化");
    el("ys-window-maximize").setAttribute("aria-label", label);
    el("ys-window-maximize").title = label;
  }

  // ---- Start-up ----
  followAppearance(true);
  applyUiLanguage();
  doc.title = uiText("YouTubeで学習");
  el("ys-window-minimize").addEventListener("click", () => void appWindow.minimize().catch(() => undefined));
  el("ys-window-maximize").addEventListener("click", () => {
    appWindow
      .toggleMaximize()
      .catch(() => undefined)
      .finally(() => void refreshMaximized());
  });
  el("ys-window-close").addEventListener("click", () => void appWindow.close().catch(() => undefined));
  void refreshMaximized();
  appWindow.onResized(() => void refreshMaximized()).catch(() => undefined);

  listen("youtube-study://event", (e) => {
    const event = readStudyEvent(e.payload);
    if (event !== null) onStudyEvent(event);
  }).catch(() => undefined);

  el("ys-open-form").addEventListener("submit", (event) => {
    event.preventDefault();
    const input = el<HTMLInputElement>("ys-url");
    const url = input.value.trim();
    if (url === "") return;
    void sendCommand({ type: "navigate", url });
    input.select();
  });

  list.addEventListener("click", (event) => {
    const target = event.target as Element | null;
    const row = target?.closest<HTMLElement>("li.ys-row");
    if (!row) return;
    const i = Number(row.dataset.index);
    if (target?.closest(".ys-repeat")) {
      if (repeatedRow === i) stopRepeating();
      else repeatRow(i);
      return;
    }
    const token = target?.closest<HTMLElement>(".ys-token");
    if (token) {
      void openWord(token, i);
      return;
    }
    if (target?.closest(".ys-line")) void playFrom(i);
  });
  const userScrolled = () => {
    if (cues.length > 0) setFollowing(false);
  };
  list.addEventListener("wheel", userScrolled, { passive: true });
  list.addEventListener("touchmove", userScrolled, { passive: true });
  list.addEventListener("pointerdown", (event) => {
    if (event.target === list) userScrolled();
  });
  followButton.addEventListener("click", () => {
    setFollowing(true);
    if (activeRow !== null) rowElement(activeRow)?.scrollIntoView({ block: "center" });
  });

  translateButton.addEventListener("click", () => void translateCaptions());

  el("ys-word-close").addEventListener("click", closePopup);
  saveButton.addEventListener("click", saveWord);
  doc.addEventListener(
    "pointerdown",
    (event) => {
      noteInteraction();
      const target = event.target as Element | null;
      if (popup.hidden || target === null) return;
      if (popup.contains(target) || target.closest(".ys-token")) return;
      closePopup();
    },
    true,
  );

  el("ys-shortcuts-open").addEventListener("click", () => {
    capturing = null;
    drawShortcutRows();
    if (!dialog.open) dialog.showModal();
  });
  el("ys-shortcuts-close").addEventListener("click", closeDialog);
  el("ys-shortcuts-reset").addEventListener("click", () => {
    capturing = null;
    storeShortcuts({ ...DEFAULT_SHORTCUTS });
  });
  dialog.addEventListener("click", (event) => {
    if (event.target === dialog) closeDialog();
  });
  dialog.addEventListener("cancel", (event) => {
    if (capturing !== null) event.preventDefault();
    else capturing = null;
  });
  dialog.addEventListener("close", () => {
    capturing = null;
  });

  globalThis.addEventListener(
    "keydown",
    (event) => {
      noteInteraction();
      if (capturing !== null) {
        event.preventDefault();
        event.stopPropagation();
        const result = captureKey(shortcuts, capturing, event);
        if (result.kind === "ignore") return;
        capturing = null;
        if (result.kind === "set") storeShortcuts(result.map);
        else drawShortcutRows();
        return;
      }
      if (event.key === "Escape" && !popup.hidden) {
        closePopup();
        return;
      }
      if (dialog.open || event.altKey || event.ctrlKey || event.metaKey) return;
      const focus = doc.activeElement;
      if (focus instanceof HTMLTextAreaElement) return;
      if (focus instanceof HTMLInputElement && focus.type !== "button" && focus.type !== "submit") return;
      const key = normaliseKey(event.key);
      const action = key === null ? null : actionForKey(shortcuts, key);
      if (action === null) return;
      event.preventDefault();
      if (!event.repeat) runAction(action);
    },
    true,
  );

  refreshGoal();
  updateTranslateButton();
  updateFollowButton();
  sendShortcuts();
  setInterval(studyTick, 1000);
  setInterval(refreshGoal, 60_000);
  globalThis.addEventListener("storage", (event) => {
    if (event.key === STUDY_TIME_KEY || event.key === STUDY_GOAL_MINUTES_KEY) refreshGoal();
  });
}
