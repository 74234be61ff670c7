import { test } from "node:test";
import assert from "node:assert/strict";
import { EventRegistry, type AppEvent } from "../../pages/src/core/event-registry.ts";

test("first and last handler of a name are reported", () => {
  const r = new EventRegistry();
  const a = r.add("open-files", () => {});
  const b = r.add("open-files", () => {});
  assert.equal(a.first, true);
  assert.equal(b.first, false);
  assert.equal(r.remove("open-files", a.id), false);
  assert.equal(r.remove("open-files", a.id), false, "a second removal changes nothing");
  assert.equal(r.remove("open-files", b.id), true);
  assert.deepEqual(r.names(), []);
  assert.equal(r.remove("never", 1), false);
});

test("delivery parses the payload and reaches every handler of that name only", () => {
  const r = new EventRegistry();
  const seen: AppEvent[] = [];
  r.add("transcript-progress", (e) => seen.push(e));
  r.add("transcript-progress", (e) => seen.push(e));
  r.add("other", () => assert.fail("wrong event"));
  assert.equal(r.deliver("transcript-progress", '{"percent":50,"text":"\\"); alert(1)"}'), 2);
  assert.deepEqual(seen[0], { event: "transcript-progress", payload: { percent: 50, text: '"); alert(1)' } });
  assert.equal(r.deliver("nobody", "1"), 0);
});

test("a payload that is not JSON arrives as text, and a failing handler does not stop the rest", () => {
  const errors: unknown[] = [];
  const r = new EventRegistry((error) => errors.push(error));
  const got: unknown[] = [];
  r.add("x", () => {
    throw new Error("boom");
  });
  r.add("x", (e) => got.push(e.payload));
  assert.equal(r.deliver("x", "not json"), 2);
  assert.deepEqual(got, ["not json"]);
  assert.equal(errors.length, 1);
});

test("a handler that removes itself during delivery does not disturb the others", () => {
  const r = new EventRegistry();
  const calls: string[] = [];
  const first = r.add("e", () => {
    calls.push("first");
    r.remove("e", first.id);
  });
  r.add("e", () => calls.push("second"));
  r.deliver("e", "null");
  r.deliver("e", "null");
  assert.deepEqual(calls, ["first", "second", "second"]);
});
