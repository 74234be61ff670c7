// The options page: the connection key pasted from Miravane's live translation window, and a
// check of the bridge with that key.
import { checkHealth, type BridgeConnection, type BridgeOutcome } from "./bridge.ts";
import { KEY_STORAGE, storedKey, type ChromeLike } from "./chrome-api.ts";

type TextKey = "intro" | "keyLabel" | "save" | "test" | "saved" | "empty" | "connected" | "refused" | "unreachable" | "unexpected";

const TEXTS: Record<"en" | "ja", Record<TextKey, string>> = {
  en: {
    intro:
      "Paste the connection key from Miravane's live translation window, then start live translation in the captions or auto mode.",
    keyLabel: "Connection key",
    save: "Save",
    test: "Test the connection",
    saved: "Saved.",
    empty: "Paste the connection key first.",
    connected: "Connected to Miravane.",
    refused: "Miravane refused this key. Copy the key again in Miravane and paste it here.",
    unreachable: "Miravane isn't listening. Start live translation in the captions or auto mode.",
    unexpected: "Miravane answered with status {0}.",
  },
  ja: {
    intro: "Miravane のライブ翻訳ウィンドウで接続キーをコピーしてここに貼り、字幕または自動モードでライブ翻訳を始めてください。",
    keyLabel: "接続キー",
    save: "保存",
    test: "接続を確かめる",
    saved: "保存しました。",
    empty: "先に接続キーを貼ってください。",
    connected: "Miravane とつながりました。",
    refused: "Miravane がこのキーを受け付けません。Miravane でキーをコピーし直して貼ってください。",
    unreachable: "Miravane が待ち受けていません。字幕または自動モードでライブ翻訳を始めてください。",
    unexpected: "Miravane の応答（状態 {0}）",
  },
};

export function pickLanguage(language: string): "en" | "ja" {
  return language.toLowerCase().startsWith("ja") ? "ja" : "en";
}

export function outcomeText(lang: "en" | "ja", outcome: BridgeOutcome): { text: string; state: "ok" | "error" } {
  const t = TEXTS[lang];
  if (outcome.ok) return { text: t.connected, state: "ok" };
  if (outcome.status === 401) return { text: t.refused, state: "error" };
  if (outcome.status === 0) return { text: t.unreachable, state: "error" };
  return { text: t.unexpected.replace("{0}", String(outcome.status)), state: "error" };
}

function element<T extends HTMLElement>(doc: Document, id: string): T {
  const el = doc.getElementById(id);
  if (!el) throw new Error(`#${id} is missing`);
  return el as T;
}

export interface OptionsPage {
  save(): Promise<void>;
  test(): Promise<void>;
}

export async function initOptionsPage(
  doc: Document,
  api: ChromeLike,
  conn: BridgeConnection,
  language: string,
): Promise<OptionsPage> {
  const lang = pickLanguage(language);
  const t = TEXTS[lang];
  doc.documentElement.setAttribute("lang", lang);
  element(doc, "intro").textContent = t.intro;
  element(doc, "key-label").textContent = t.keyLabel;
  const input = element<HTMLInputElement>(doc, "key");
  const saveButton = element<HTMLButtonElement>(doc, "save");
  const testButton = element<HTMLButtonElement>(doc, "test");
  const status = element(doc, "status");
  saveButton.textContent = t.save;
  testButton.textContent = t.test;
  input.value = await storedKey(api);

  const show = (text: string, state: "ok" | "error" | "") => {
    status.textContent = text;
    status.setAttribute("data-state", state);
  };
  const keyOrComplain = (): string | null => {
    const key = input.value.trim();
    if (!key) show(t.empty, "error");
    return key || null;
  };

  const page: OptionsPage = {
    async save() {
      const key = keyOrComplain();
      if (key === null) return;
      await api.storage.local.set({ [KEY_STORAGE]: key });
      show(t.saved, "ok");
    },
    async test() {
      const key = keyOrComplain();
      if (key === null) return;
      testButton.disabled = true;
      try {
        const shown = outcomeText(lang, await checkHealth(conn, key));
        show(shown.text, shown.state);
      } finally {
        testButton.disabled = false;
      }
    },
  };
  saveButton.addEventListener("click", () => void page.save());
  testButton.addEventListener("click", () => void page.test());
  return page;
}
