import { installBackground } from "./background.ts";
import { BRIDGE_BASE } from "./bridge.ts";
import type { ChromeLike } from "./chrome-api.ts";

declare const chrome: ChromeLike;

installBackground(chrome, { base: BRIDGE_BASE, fetch: (input, init) => fetch(input, init) });
