import { BRIDGE_BASE } from "./bridge.ts";
import type { ChromeLike } from "./chrome-api.ts";
import { initOptionsPage } from "./options.ts";

declare const chrome: ChromeLike;

void initOptionsPage(document, chrome, { base: BRIDGE_BASE, fetch: (input, init) => fetch(input, init) }, navigator.language);
