// Talking to Miravane's caption bridge on this computer.
import type { CaptionPayload } from "./captions.ts";

// The manifest's host permission for the bridge, put in by extension/build.mjs.
declare const MIRAVANE_BRIDGE_BASE: string;
export const BRIDGE_BASE = MIRAVANE_BRIDGE_BASE;
export const KEY_HEADER = "x-vuruz-token";
// The longest a request may take: a program on the bridge's port that accepts and never
// answers must not hold the captions behind it. The bridge itself answers within its own 3 s
// request deadline plus the wait for one slow peer ahead in its queue.
export const REQUEST_LIMIT_MS = 4000;

export interface BridgeConnection {
  base: string;
  fetch: typeof fetch;
}

// The HTTP status, or 0 when the bridge could not be reached, did not answer in time, or the
// caption went stale before its turn.
export interface BridgeOutcome {
  ok: boolean;
  status: number;
}

async function send(
  conn: BridgeConnection,
  path: string,
  key: string,
  init: RequestInit,
  limitMs: number,
): Promise<BridgeOutcome> {
  try {
    const headers = new Headers(init.headers);
    headers.set(KEY_HEADER, key);
    const signal = AbortSignal.timeout(Math.ceil(limitMs));
    const response = await conn.fetch(conn.base + path, { ...init, headers, cache: "no-store", signal });
    await response.arrayBuffer().catch(() => undefined);
    return { ok: response.ok, status: response.status };
  } catch {
    return { ok: false, status: 0 };
  }
}

export function postCaption(
  conn: BridgeConnection,
  key: string,
  payload: CaptionPayload,
  limitMs: number = REQUEST_LIMIT_MS,
): Promise<BridgeOutcome> {
  const init = { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(payload) };
  return send(conn, "/caption", key, init, limitMs);
}

export function checkHealth(conn: BridgeConnection, key: string): Promise<BridgeOutcome> {
  return send(conn, "/health", key, { method: "GET" }, REQUEST_LIMIT_MS);
}
