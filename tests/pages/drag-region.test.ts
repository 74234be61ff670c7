import { test } from "node:test";
import assert from "node:assert/strict";
import { dragActionFor, DRAG_REGION_ATTRIBUTE, type ElementLike } from "../../pages/src/core/drag-region.ts";

function el(tagName: string, parent: ElementLike | null, attrs: Record<string, string> = {}): ElementLike {
  return { tagName, parentElement: parent, getAttribute: (n) => attrs[n] ?? null };
}

test("presses on a drag region move the window; controls inside it keep the press", () => {
  const body = el("BODY", null);
  const strip = el("DIV", body, { [DRAG_REGION_ATTRIBUTE]: "" });
  const label = el("SPAN", strip);
  const button = el("BUTTON", strip);
  const icon = el("svg", button);
  const off = el("DIV", strip, { [DRAG_REGION_ATTRIBUTE]: "false" });
  const cases: Array<[ElementLike | null, number, number, string]> = [
    [strip, 0, 1, "drag"],
    [label, 0, 1, "drag"],
    [strip, 0, 2, "toggle-maximize"],
    [strip, 2, 1, "none"],
    [button, 0, 1, "none"],
    [icon, 0, 1, "none"],
    [off, 0, 1, "none"],
    [body, 0, 1, "none"],
    [null, 0, 1, "none"],
  ];
  for (const [target, button_, clicks, want] of cases) {
    assert.equal(dragActionFor(target, button_, clicks), want);
  }
});
