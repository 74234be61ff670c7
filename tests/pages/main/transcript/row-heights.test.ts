import { test } from "node:test";
import assert from "node:assert/strict";
import { RowHeights } from "../../../../pages/src/main/transcript/row-heights.ts";

const tops = (h: RowHeights): number[] => Array.from({ length: h.count + 1 }, (_, i) => h.top(i));

test("rows not measured count as the average of those measured, the guess before any is", () => {
  const h = new RowHeights(4, 50);
  assert.deepEqual(tops(h), [0, 50, 100, 150, 200]);
  h.measure(1, 80);
  assert.deepEqual(tops(h), [0, 80, 160, 240, 320]);
  h.measure(3, 40);
  assert.deepEqual(tops(h), [0, 60, 140, 200, 240]);
  // Measured again: the new height replaces the old one in the average too.
  h.measure(1, 60);
  assert.deepEqual(tops(h), [0, 50, 110, 160, 200]);
});

test("a measure outside the list or not a height changes nothing", () => {
  const h = new RowHeights(2, 30);
  for (const [i, height] of [
    [-1, 10],
    [2, 10],
    [0, Number.NaN],
    [0, Number.POSITIVE_INFINITY],
    [0, -5],
  ] as const) {
    h.measure(i, height);
    assert.deepEqual(tops(h), [0, 30, 60], `${i} ${height}`);
  }
});

test("the row at an offset and the rows to draw around a view", () => {
  // Rows of 10, 20, 30 and 40: tops 0, 10, 30, 60, bottom 100.
  const h = new RowHeights(4, 0);
  [10, 20, 30, 40].forEach((height, i) => h.measure(i, height));
  const at: Array<[number, number]> = [
    [-50, 0],
    [0, 0],
    [9.5, 0],
    [10, 1],
    [59, 2],
    [60, 3],
    [1000, 3],
  ];
  for (const [y, index] of at) assert.equal(h.indexAt(y), index, `y ${y}`);
  // [scrollTop, view, margin, first, end]
  const ranges: Array<[number, number, number, number, number]> = [
    [0, 25, 0, 0, 2],
    [35, 10, 0, 2, 3],
    [35, 10, 10, 1, 3],
    [35, 10, 20, 1, 4],
    [0, 1000, 100, 0, 4],
    [90, 0, 0, 3, 4],
  ];
  for (const [scrollTop, view, margin, first, end] of ranges) {
    assert.deepEqual(h.range(scrollTop, view, margin), { first, end }, `${scrollTop} ${view} ${margin}`);
  }
});

test("an empty list has no rows to draw", () => {
  const h = new RowHeights(0, 50);
  assert.equal(h.total(), 0);
  assert.equal(h.indexAt(10), -1);
  assert.deepEqual(h.range(0, 500, 100), { first: 0, end: 0 });
});
