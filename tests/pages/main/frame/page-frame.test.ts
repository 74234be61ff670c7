import { mock, test } from "node:test";
import assert from "node:assert/strict";
import { errorMessageOf, StatusLine } from "../../../../pages/src/main/frame/page-util.ts";

test("errorMessageOf picks the text to show for a failure", () => {
  const fallback = "FALLBACK";
  const cases: Array<[unknown, string]> = [
    [null, fallback],
    [undefined, fallback],
    ["", fallback],
    ["  ", fallback],
    [" x ", " x "],
    ["Command x not allowed by ACL", "Command x not allowed by ACL"],
    [new Error("m"), "m"],
    [new Error(""), fallback],
    [{ message: " ", error: "E" }, "E"],
    [{ message: "M", error: "E" }, "M"],
    [{ message: 5 }, fallback],
    [{ error: "  " }, fallback],
    [{}, fallback],
    [42, fallback],
  ];
  for (const [error, expected] of cases) assert.equal(errorMessageOf(error, fallback), expected, JSON.stringify(error));
});

test("the status line clears by its linger and a newer message always wins", (t) => {
  mock.timers.enable({ apis: ["setTimeout"] });
  t.after(() => mock.timers.reset());
  const el = { textContent: "" as string | null };
  const status = new StatusLine(el);

  status.show("confirmed", true);
  mock.timers.tick(2199);
  assert.equal(el.textContent, "confirmed");
  mock.timers.tick(1);
  assert.equal(el.textContent, "", "true lingers 2200 ms");

  status.show("short", true);
  mock.timers.tick(1000);
  status.show("error");
  mock.timers.tick(10000);
  assert.equal(el.textContent, "error", "the first timer never clears a later text without linger");

  status.show("warn", 5000);
  mock.timers.tick(4999);
  assert.equal(el.textContent, "warn");
  status.show("again", 6000);
  mock.timers.tick(5000);
  assert.equal(el.textContent, "again", "the newer message's own linger decides");
  mock.timers.tick(1000);
  assert.equal(el.textContent, "");

  status.show("stays", false);
  mock.timers.tick(60000);
  assert.equal(el.textContent, "stays");
  status.show("cleared soon", true);
  status.clear();
  assert.equal(el.textContent, "");
  status.show("next");
  mock.timers.tick(3000);
  assert.equal(el.textContent, "next", "clear cancels the pending timer");
});
