// Talking to Miravane's caption bridge on this computer.
import type { CaptionPayload } from "./captions.ts";

export const BRIDGE_BASE = "http://127.0.0.1:17962";
export const KEY_HEADER = "x-vuruz-token";

export interface BridgeConnection {
  base: string;
  fetch: typeof fetch;
}

// The HTTP status, or 0 when the bridge could not be reached.
export interface BridgeOutcome {
  ok: boolean;
  status: number;
}

async function send(conn: BridgeConnection, path: string, key: string, init: RequestInit): Promise<BridgeOutcome> {
  try {
    const headers = new Headers(init.headers);
    headers.set(KEY_HEADER, key);
    const response = await conn.fetch(conn.base + path, { ...init, headers, cache: "no-store" });
    await response.arrayBuffer().catch(() => undefined);
    return { ok: response.ok, status: response.status };
  } catch {
    return { ok: false, status: 0 };
  }
}

export function postCaption(conn: BridgeConnection, key: string, payload: CaptionPayload): Promise<BridgeOutcome> {
  return send(conn, "/caption", key, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(payload),
  });
}

export function checkHealth(conn: BridgeConnection, key: string): Promise<BridgeOutcome> {
  return send(conn, "/health", key, { method: "GET" });
}
