// The audio view's study record menu: today's study into a calendar, the whole log as a CSV file
// or a pasted sheet, and posts to a chat channel through the webhook addresses kept in settings.
import { save } from "../../dist-js.ts";
import { invoke, isInApp, uiText } from "../../i18n.ts";
import { hooks } from "../frame/hooks.ts";
import { openInBrowser } from "../frame/home.ts";
import { errorMessageOf, requireElement, showStatus } from "../frame/page.ts";
import { isIntegrationKind, openSettings } from "../settings/settings.ts";
import {
  buildStudyIcs,
  calendarEventUrl,
  csvText,
  loadIntegrationSettings,
  NEW_SHEET_PAGE,
  outlookEventUrl,
  saveIntegrationSettings,
  serviceName,
  studyCsvFileName,
  studyIcsFileName,
  studyLogRows,
  todayStudySummary,
  tsvText,
  webhookText,
  type IntegrationKind,
  type StudySummary,
} from "./study-export-logic.ts";
import { reloadStudyLogs, studyCounter } from "./study-tracking.ts";

const menuButton = requireElement("#audio-calendar-button");
const menu = requireElement("#audio-calendar-menu");
const fieldset = requireElement("#integrations-fieldset");

// ---- Menu ----

export function closeStudyLogMenu(): void {
  menu.hidden = true;
  menuButton.setAttribute("aria-expanded", "false");
}

export function toggleStudyLogMenu(): void {
  const open = menu.hidden;
  menu.hidden = !open;
  menuButton.setAttribute("aria-expanded", String(open));
  if (open) placeStudyLogMenu();
}

// The audio view clips what leaves it, and a short window leaves little room under the button:
// the menu floats over the whole window, under the button's right edge, and ends above the
// window's foot (scrolling inside when it is taller).
function placeStudyLogMenu(): void {
  const at = menuButton.getBoundingClientRect();
  const top = at.bottom + 6;
  menu.style.top = `${top}px`;
  menu.style.right = `${Math.max(0, window.innerWidth - at.right)}px`;
  menu.style.maxHeight = `${Math.max(0, Math.min(window.innerHeight * 0.7, 560, window.innerHeight - top - 12))}px`;
}

function currentLogs(): { summary: StudySummary | null; rows: string[][] } {
  reloadStudyLogs();
  const now = new Date();
  return {
    summary: todayStudySummary(studyCounter.timeLog, studyCounter.filesLog, now),
    rows: studyLogRows(studyCounter.timeLog, studyCounter.filesLog),
  };
}

// Today's summary, or none after telling the user that nothing was counted today.
function summaryOrTell(): StudySummary | null {
  const { summary } = currentLogs();
  if (summary === null) showStatus(uiText("今日の学習時間がまだありません"), 2200);
  return summary;
}

function rowsOrTell(): string[][] | null {
  const { rows } = currentLogs();
  if (rows.length === 0) {
    showStatus(uiText("学習記録がまだありません"), 2200);
    return null;
  }
  return rows;
}

// ---- Calendar ----

export async function openCalendarEvent(): Promise<void> {
  const summary = summaryOrTell();
  if (summary === null) return;
  const url = calendarEventUrl(summary);
  const done = uiText("Googleカレンダーを開きました");
  if (!isInApp()) {
    window.open(url, "_blank", "noopener,noreferrer");
    showStatus(done, 2200);
    return;
  }
  try {
    await invoke("open_external_url", { url });
    showStatus(done, 2200);
  } catch (error) {
    showStatus(errorMessageOf(error, uiText("カレンダーを開けませんでした")));
  }
}

export async function openOutlookEvent(): Promise<void> {
  const summary = summaryOrTell();
  if (summary === null) return;
  await openInBrowser(outlookEventUrl(summary), uiText("Outlookカレンダーを開きました"));
}

export async function openStudyIcs(): Promise<void> {
  const summary = summaryOrTell();
  if (summary === null) return;
  const now = new Date();
  const text = buildStudyIcs(summary, now);
  const filename = studyIcsFileName(now);
  if (!isInApp()) {
    const link = document.createElement("a");
    link.href = URL.createObjectURL(new Blob([text], { type: "text/calendar;charset=utf-8" }));
    link.download = filename;
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 0);
    showStatus(uiText("ICSファイルを保存しました"), 2200);
    return;
  }
  try {
    await invoke("open_temp_text_file", { contents: text, filename });
    showStatus(uiText("カレンダー用ICSを開きました"), 2200);
  } catch (error) {
    showStatus(errorMessageOf(error, uiText("カレンダーを開けませんでした")));
  }
}

// ---- Log table ----

export async function exportStudyCsv(): Promise<void> {
  const rows = rowsOrTell();
  if (rows === null) return;
  if (!isInApp()) {
    showStatus(uiText("この機能はアプリ版でのみ使えます"));
    return;
  }
  try {
    const path = await save({
      title: uiText("学習記録を保存"),
      defaultPath: studyCsvFileName(new Date()),
      filters: [{ name: "CSV", extensions: ["csv"] }],
    });
    if (path === null || path === "") return;
    await invoke("write_csv_file", { path, contents: csvText(rows) });
    showStatus(uiText("学習記録を保存しました。Excelで開けます"), 4000);
  } catch (error) {
    showStatus(errorMessageOf(error, uiText("保存できませんでした")));
  }
}

export async function copyStudyToSheets(): Promise<void> {
  const rows = rowsOrTell();
  if (rows === null) return;
  try {
    await navigator.clipboard.writeText(tsvText(rows));
  } catch {
    showStatus(uiText("コピーできませんでした"));
    return;
  }
  const done = uiText("表をコピーしました。開いたシートで Ctrl+V を押してください");
  await openInBrowser(NEW_SHEET_PAGE, done);
  showStatus(done, 8000);
}

// ---- Chat posts ----

const urlField = (kind: IntegrationKind): HTMLInputElement =>
  requireElement<HTMLInputElement>(`#integration-${kind}-url`);
const integrationStatus = (): HTMLElement => requireElement("#integration-status");

export function showIntegrationStatus(text: string, state: "ok" | "error" | "none"): void {
  const status = integrationStatus();
  status.textContent = text;
  status.classList.toggle("is-ok", state === "ok");
  status.classList.toggle("is-error", state === "error");
}

function revealFieldset(): void {
  fieldset.scrollIntoView({ block: "start" });
}

export async function reportMissingWebhook(message: string, kind: IntegrationKind): Promise<void> {
  showStatus(message, 6000);
  await openSettings(kind);
  showIntegrationStatus(message, "error");
  revealFieldset();
}

export async function postStudyLog(kind: IntegrationKind): Promise<void> {
  const settings = loadIntegrationSettings();
  const url = kind === "discord" ? settings.discordUrl : settings.slackUrl;
  const name = serviceName(kind);
  if (url === "") {
    await reportMissingWebhook(uiText("{0} の Webhook URL を入れてください", name), kind);
    return;
  }
  const summary = summaryOrTell();
  if (summary === null) return;
  try {
    await invoke("post_study_webhook", { kind, url, text: webhookText(summary) });
    showStatus(uiText("{0}に投稿しました", name), 2200);
  } catch (error) {
    showStatus(errorMessageOf(error, uiText("{0}に投稿できませんでした", name)), 8000);
  }
}

export async function testWebhook(kind: IntegrationKind, button: HTMLButtonElement): Promise<void> {
  button.disabled = true;
  showIntegrationStatus(uiText("確認しています…"), "none");
  const name = serviceName(kind);
  try {
    await invoke("post_study_webhook", {
      kind,
      url: urlField(kind).value.trim(),
      text: uiText("Miravane からのテスト投稿です"),
    });
    showIntegrationStatus(uiText("{0}にテスト投稿しました", name), "ok");
  } catch (error) {
    showIntegrationStatus(errorMessageOf(error, uiText("接続できませんでした")), "error");
  } finally {
    button.disabled = false;
  }
}

export function fillIntegrationFields(): void {
  const settings = loadIntegrationSettings();
  urlField("discord").value = settings.discordUrl;
  urlField("slack").value = settings.slackUrl;
  showIntegrationStatus("", "none");
}

// The settings dialog's fields for the two services (the markup holds only the fieldset).
function buildIntegrationFields(): void {
  const make = (tag: string, className: string, text?: string): HTMLElement => {
    const el = document.createElement(tag);
    if (className !== "") el.className = className;
    if (text !== undefined) el.textContent = text;
    return el;
  };
  const hint = make(
    "p",
    "settings-integrations-hint",
    uiText("音声の画面の「学習を記録」から、今日の学習時間を送ります。入れた URL はこのPCの中だけに保存します。"),
  );
  const parts: HTMLElement[] = [hint];
  const services: Array<[IntegrationKind, string, string, string]> = [
    ["discord", uiText("Discord の Webhook URL"), "https://discord.com/api/webhooks/…", uiText("Discord にテスト投稿")],
    ["slack", uiText("Slack の Webhook URL"), "https://hooks.slack.com/services/…", uiText("Slack にテスト投稿")],
  ];
  for (const [kind, label, placeholder, testText] of services) {
    const field = make("label", "settings-integration-field");
    field.dataset.integration = kind;
    const input = document.createElement("input");
    input.id = `integration-${kind}-url`;
    input.type = "password";
    input.autocomplete = "off";
    input.spellcheck = false;
    input.placeholder = placeholder;
    input.addEventListener("input", () => saveIntegrationSettings(urlField("discord").value, urlField("slack").value));
    field.append(make("span", "settings-integration-label", label), input);
    const row = make("div", "settings-integration-buttons");
    row.dataset.integration = kind;
    const button = document.createElement("button");
    button.id = `integration-${kind}-test`;
    button.type = "button";
    button.textContent = testText;
    button.addEventListener("click", () => void testWebhook(kind, button));
    row.append(button);
    parts.push(field, row);
  }
  const status = make("p", "settings-integration-status");
  status.id = "integration-status";
  status.setAttribute("role", "status");
  parts.push(status);
  fieldset.append(...parts);
}

export function wireStudyRecordMenu(): void {
  menuButton.addEventListener("click", toggleStudyLogMenu);
  const actions: Record<string, () => Promise<void>> = {
    "audio-calendar-google": openCalendarEvent,
    "audio-calendar-outlook": openOutlookEvent,
    "audio-calendar-ics": openStudyIcs,
    "study-export-excel": exportStudyCsv,
    "study-export-sheets": copyStudyToSheets,
    "study-send-discord": () => postStudyLog("discord"),
    "study-send-slack": () => postStudyLog("slack"),
  };
  for (const [id, action] of Object.entries(actions)) {
    requireElement(`#${id}`).addEventListener("click", () => {
      closeStudyLogMenu();
      void action();
    });
  }
  for (const help of Array.from(menu.querySelectorAll<HTMLElement>(".audio-calendar-help"))) {
    help.addEventListener("click", () => {
      const text = document.getElementById(help.getAttribute("aria-controls") ?? "");
      if (text === null) return;
      text.hidden = !text.hidden;
      help.setAttribute("aria-expanded", String(!text.hidden));
    });
  }
  for (const link of Array.from(menu.querySelectorAll<HTMLElement>("[data-open-integrations]"))) {
    link.addEventListener("click", () => {
      closeStudyLogMenu();
      const kind = link.dataset.openIntegrations;
      void openSettings(isIntegrationKind(kind) ? kind : null).then(revealFieldset);
    });
  }
  window.addEventListener(
    "pointerdown",
    (event) => {
      if (menu.hidden) return;
      const target = event.target as Node;
      if (!menu.contains(target) && !menuButton.contains(target)) closeStudyLogMenu();
    },
    true,
  );
  window.addEventListener(
    "keydown",
    (event) => {
      if (event.key !== "Escape" || menu.hidden) return;
      event.preventDefault();
      event.stopPropagation();
      closeStudyLogMenu();
    },
    true,
  );
  window.addEventListener("resize", () => {
    if (!menu.hidden) placeStudyLogMenu();
  });
}

export function installStudyExport(): void {
  buildIntegrationFields();
  hooks.fillIntegrationFields = fillIntegrationFields;
}
