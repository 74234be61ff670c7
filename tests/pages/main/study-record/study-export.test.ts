// The study record's exports: today's summary, the log table as CSV and TSV, the calendar file
// and addresses, the webhook text and the stored webhook addresses.
import { test } from "node:test";
import assert from "node:assert/strict";
import { installGlobals } from "../../fake-storage.ts";
import { setUiLanguage } from "../../../../pages/src/i18n.ts";
import type { StudyFileEntry } from "../../../../pages/src/study-time.ts";
import {
  INTEGRATIONS_KEY,
  buildStudyIcs,
  calendarEventUrl,
  csvText,
  foldIcsLine,
  icsEscapeText,
  icsUtc,
  loadIntegrationSettings,
  outlookEventUrl,
  saveIntegrationSettings,
  studyCsvFileName,
  studyIcsFileName,
  studyLogRows,
  todayStudySummary,
  tsvText,
  webhookText,
  type StudySummary,
} from "../../../../pages/src/main/study-record/study-export-logic.ts";

// The rules speak the Japanese source texts.
installGlobals("ja");
setUiLanguage("ja");

const NOW = new Date(2026, 2, 7, 18, 30, 0);
const file = (name: string, folder = ""): StudyFileEntry => ({ path: null, name, folder });

test("today's summary: whole seconds, forty files listed and the rest counted", () => {
  assert.equal(todayStudySummary({ "2026-03-07": 0.4, "2026-03-06": 500 }, {}, NOW), null);
  assert.equal(todayStudySummary({ "2026-03-06": 500 }, {}, NOW), null);

  const none = todayStudySummary({ "2026-03-07": 65.9 }, {}, NOW);
  assert.deepEqual(none, {
    title: "リスニング（1m 5s）",
    description: "今日の累計学習時間: 1m 5s\n\n学習したファイル:\n（ファイル記録なし）",
    start: new Date(NOW.getTime() - 65_000),
    end: NOW,
  });

  const many = Array.from({ length: 45 }, (_, i) => file(`f${i + 1}.mp3`, i === 0 ? "" : "lessons"));
  const summary = todayStudySummary({ "2026-03-07": 3905 }, { "2026-03-07": many }, NOW);
  assert.ok(summary !== null);
  const lines = summary.description.split("\n");
  assert.deepEqual(lines.slice(0, 5), ["今日の累計学習時間: 1h 5m", "", "学習したファイル:", "- f1.mp3", "- lessons/f2.mp3"]);
  assert.equal(lines.length, 3 + 40 + 1);
  assert.equal(lines.at(-2), "- lessons/f40.mp3");
  assert.equal(lines.at(-1), "…ほか 5 件");
});

test("the log table: days with a second, minutes to one decimal, files joined", () => {
  assert.deepEqual(studyLogRows({}, {}), []);
  assert.deepEqual(studyLogRows({ "2026-03-07": 0.9 }, {}), []);
  const rows = studyLogRows(
    { "2026-03-07": 2, "2026-03-05": 750.7, "2026-03-06": 9, "2026-02-28": 3600 },
    { "2026-03-05": [file("a.mp3", "en"), file("b.mp3")], "2026-03-09": [file("x.mp3")] },
  );
  assert.deepEqual(rows, [
    ["日付", "学習時間（分）", "学習時間", "ファイル数", "学習したファイル"],
    ["2026-02-28", "60", "1h 0m", "0", ""],
    ["2026-03-05", "12.5", "12m 30s", "2", "en/a.mp3 / b.mp3"],
    ["2026-03-06", "0.2", "9s", "0", ""], // 0.15 min: halves go up
    ["2026-03-07", "0", "2s", "0", ""],
  ]);
});

const TRICKY: string[][] = [
  ["日付", "学習したファイル"],
  ["2026-03-01", "a,b.mp3"],
  ["2026-03-02", 'say "hi".mp3'],
  ["2026-03-03", "line\nbreak\r\n.mp3"],
  ["2026-03-04", "\u{1F600}.mp3"],
  ["2026-03-05", "=cmd|' /C calc'!A0"],
  ["2026-03-06", "+1.mp3 / -2.mp3"],
  ["2026-03-07", "@SUM(1)"],
  ["2026-03-08", "\tx.mp3"],
  ["12.5", "3"],
];

test("CSV: quoted where needed, formula starts defused, numbers untouched", () => {
  assert.equal(
    csvText(TRICKY),
    [
      "日付,学習したファイル\n",
      '2026-03-01,"a,b.mp3"\n',
      '2026-03-02,"say ""hi"".mp3"\n',
      '2026-03-03,"line\nbreak\r\n.mp3"\n',
      "2026-03-04,\u{1F600}.mp3\n",
      "2026-03-05,'=cmd|' /C calc'!A0\n",
      "2026-03-06,'+1.mp3 / -2.mp3\n",
      "2026-03-07,'@SUM(1)\n",
      "2026-03-08,'\tx.mp3\n",
      "12.5,3\n",
    ].join(""),
  );
  assert.equal(csvText([]), "");
  assert.equal(csvText([["-3"], ["\r.mp3"]]), '-3\n"\'\r.mp3"\n');
});

test("TSV: runs of tabs and line breaks become one space, commas stay", () => {
  assert.equal(
    tsvText(TRICKY),
    [
      "日付\t学習したファイル",
      "2026-03-01\ta,b.mp3",
      '2026-03-02\tsay "hi".mp3',
      "2026-03-03\tline break .mp3",
      "2026-03-04\t\u{1F600}.mp3",
      "2026-03-05\t'=cmd|' /C calc'!A0",
      "2026-03-06\t'+1.mp3 / -2.mp3",
      "2026-03-07\t'@SUM(1)",
      "2026-03-08\t' x.mp3",
      "12.5\t3",
    ].join("\n"),
  );
});

test("iCalendar text escaping and times", () => {
  const cases: Array<[string, string]> = [
    ["a;b,c", "a\\;b\\,c"],
    ["back\\slash", "back\\\\slash"],
    ["l1\r\nl2\rl3\nl4", "l1\\nl2\\nl3\\nl4"],
    ["\\n", "\\\\n"],
  ];
  for (const [text, escaped] of cases) assert.equal(icsEscapeText(text), escaped, JSON.stringify(text));
  assert.equal(icsUtc(new Date(Date.UTC(2026, 2, 7, 9, 3, 5))), "20260307T090305Z");
  assert.equal(icsUtc(new Date(Date.UTC(987, 0, 1))), "09870101T000000Z");
});

test("folding keeps 75 units, then 1 + 74, and never splits a surrogate pair", () => {
  const a = (n: number): string => "a".repeat(n);
  assert.equal(foldIcsLine(a(75)), a(75));
  assert.equal(foldIcsLine(a(76)), `${a(75)}\r\n a`);
  assert.equal(foldIcsLine(a(75 + 74 + 1)), `${a(75)}\r\n ${a(74)}\r\n a`);
  // An emoji whose first half is unit 75 moves to the next line whole.
  const emoji = `${a(74)}\u{1F600}${a(80)}`;
  const folded = foldIcsLine(emoji);
  const lines = folded.split("\r\n");
  assert.equal(lines[0], a(74));
  assert.equal(lines[1], ` \u{1F600}${a(72)}`);
  assert.equal(lines.join("").replace(/ /g, ""), emoji);
  // A lone surrogate half cannot be encoded: every line must survive encoding.
  for (const line of lines) assert.doesNotThrow(() => encodeURIComponent(line), JSON.stringify(line));
  // At the second cut too.
  const later = `${a(75 + 73)}\u{1F600}b`;
  assert.deepEqual(foldIcsLine(later).split("\r\n"), [a(75), ` ${a(73)}`, " \u{1F600}b"]);
});

const SUMMARY: StudySummary = {
  title: "リスニング（1h 0m）",
  description: `${"d".repeat(62)}\u{1F600};x,y\\z\nnext`,
  start: new Date(Date.UTC(2026, 2, 7, 8, 30, 0)),
  end: new Date(Date.UTC(2026, 2, 7, 9, 30, 0)),
};

test("the calendar file, byte for byte", () => {
  const now = new Date(Date.UTC(2026, 2, 7, 9, 30, 0));
  assert.equal(
    buildStudyIcs(SUMMARY, now),
    [
      "BEGIN:VCALENDAR",
      "VERSION:2.0",
      "PRODID:-//Miravane//Study//JA",
      "CALSCALE:GREGORIAN",
      "METHOD:PUBLISH",
      "BEGIN:VEVENT",
      "UID:study-1772875800000@miravane",
      "DTSTAMP:20260307T093000Z",
      "DTSTART:20260307T083000Z",
      "DTEND:20260307T093000Z",
      "SUMMARY:リスニング（1h 0m）",
      `DESCRIPTION:${"d".repeat(62)}`,
      " \u{1F600}\\;x\\,y\\\\z\\nnext",
      "END:VEVENT",
      "END:VCALENDAR",
      "",
    ].join("\r\n"),
  );
  assert.equal(studyIcsFileName(NOW), "music-study-2026-03-07.ics");
  assert.equal(studyCsvFileName(NOW), "study-log-2026-03-07.csv");
});

test("calendar addresses are form-encoded in their order", () => {
  const summary = { ...SUMMARY, description: "a b&c\n+" };
  assert.equal(
    calendarEventUrl(summary),
    "https://calendar.google.com/calendar/render?action=TEMPLATE&text=%E3%83%AA%E3%82%B9%E3%83%8B%E3%83%B3%E3%82%B0%EF%BC%881h+0m%EF%BC%89" +
      "&dates=20260307T083000Z%2F20260307T093000Z&details=a+b%26c%0A%2B",
  );
  assert.equal(
    outlookEventUrl(summary),
    "https://outlook.live.com/calendar/0/action/compose?subject=%E3%83%AA%E3%82%B9%E3%83%8B%E3%83%B3%E3%82%B0%EF%BC%881h+0m%EF%BC%89" +
      "&body=a+b%26c%0A%2B&startdt=2026-03-07T08%3A30%3A00.000Z&enddt=2026-03-07T09%3A30%3A00.000Z&allday=false",
  );
});

test("the webhook text", () => {
  assert.equal(webhookText({ ...SUMMARY, description: "d1\nd2" }), "【学習記録】リスニング（1h 0m）\nd1\nd2");
});

test("stored webhook addresses: defaults over anything unreadable, trimmed on write", () => {
  const storage = installGlobals("ja");
  const cases: Array<[string | null, { discordUrl: string; slackUrl: string }]> = [
    [null, { discordUrl: "", slackUrl: "" }],
    ["{", { discordUrl: "", slackUrl: "" }],
    ["[1]", { discordUrl: "", slackUrl: "" }],
    ['"text"', { discordUrl: "", slackUrl: "" }],
    ['{"discordUrl":"https://d/x","slackUrl":5}', { discordUrl: "https://d/x", slackUrl: "" }],
  ];
  for (const [stored, want] of cases) {
    if (stored === null) storage.removeItem(INTEGRATIONS_KEY);
    else storage.setItem(INTEGRATIONS_KEY, stored);
    const got = loadIntegrationSettings();
    assert.deepEqual({ discordUrl: got.discordUrl, slackUrl: got.slackUrl }, want, String(stored));
  }
  storage.setItem(INTEGRATIONS_KEY, '{"discordUrl":"d","other":1}');
  assert.equal(loadIntegrationSettings().other, 1, "other stored fields are carried along");
  saveIntegrationSettings("  https://d/1 \n", "\thttps://s/2");
  assert.equal(storage.getItem(INTEGRATIONS_KEY), '{"discordUrl":"https://d/1","slackUrl":"https://s/2"}');
  storage.failing = true;
  assert.deepEqual(loadIntegrationSettings(), { discordUrl: "", slackUrl: "" });
  saveIntegrationSettings("a", "b");
});
