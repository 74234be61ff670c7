// The few browser extension interfaces the scripts use, so tests can hand in their own.
export interface StorageArea {
  get(keys: string[]): Promise<Record<string, unknown>>;
  set(items: Record<string, unknown>): Promise<void>;
}

export interface MessageSender {
  id?: string;
}

export type MessageListener = (
  message: unknown,
  sender: MessageSender,
  sendResponse: (response: unknown) => void,
) => boolean | void;

export interface ChromeLike {
  runtime: {
    id: string;
    onMessage: { addListener(listener: MessageListener): void };
    sendMessage(message: unknown): Promise<unknown>;
  };
  storage: { local: StorageArea };
}

// The storage key of the connection key pasted on the options page.
export const KEY_STORAGE = "bridgeKey";
// The message a content script sends with each caption change.
export const CAPTION_MESSAGE = "miravane-caption";

export async function storedKey(api: ChromeLike): Promise<string> {
  const items = await api.storage.local.get([KEY_STORAGE]);
  const key = items[KEY_STORAGE];
  return typeof key === "string" ? key.trim() : "";
}
