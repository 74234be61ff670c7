import { test } from "node:test";
import assert from "node:assert/strict";
import {
  anchoredRect,
  applyCropDrag,
  clearMatchingColor,
  convertOutputPath,
  convertQuality,
  cropOutputRect,
  defaultSavePath,
  fileExtension,
  fitRectToRatio,
  historyDepth,
  keptImageExtension,
  normalizeAngle,
  normalResizeTarget,
  outputStem,
  parseCropRatio,
  rotatedSize,
  rotateOutputName,
  screenshotStamp,
  sourceImageFormat,
  toleranceThreshold,
} from "../../../../pages/src/main/image-tools/image-tool-logic.ts";

test("a ratio fits as the largest rectangle centred where the selection was", () => {
  const cases: Array<[string, ReturnType<typeof fitRectToRatio>, number, number, number, object]> = [
    ["16:9 on a square", { x: 0, y: 0, w: 1000, h: 1000 }, 16 / 9, 1000, 1000, { x: 0, y: 218.75, w: 1000, h: 562.5 }],
    ["square on 400x300", { x: 0, y: 0, w: 400, h: 300 }, 1, 400, 300, { x: 50, y: 0, w: 300, h: 300 }],
    ["off-centre clamps inside", { x: 380, y: 0, w: 20, h: 20 }, 1, 400, 300, { x: 100, y: 0, w: 300, h: 300 }],
    ["9:16 on wide", { x: 0, y: 0, w: 1600, h: 900 }, 9 / 16, 1600, 900, { x: 546.875, y: 0, w: 506.25, h: 900 }],
  ];
  for (const [name, rect, r, W, H, want] of cases) assert.deepEqual(fitRectToRatio(rect, r, W, H), want, name);
});

test("anchored rectangles grow towards the pointer within the room left", () => {
  // With 1:1 on 400x300 from (10,10) towards (500,40): the room in y limits it to 290.
  assert.deepEqual(anchoredRect(10, 10, { x: 500, y: 40 }, 1, 400, 300), { x: 10, y: 10, w: 290, h: 290 });
  // Free, going up and left past the edge: cut to the room.
  assert.deepEqual(anchoredRect(100, 50, { x: -20, y: 0 }, null, 400, 300), { x: 0, y: 0, w: 100, h: 50 });
  // The nw handle dragged past the bottom right corner grows right and down from the old corner.
  const drag = { mode: "resize" as const, handle: "nw", startX: 0, startY: 0, startRect: { x: 100, y: 100, w: 100, h: 50 } };
  assert.deepEqual(applyCropDrag(drag, { x: 400, y: 300 }, null, 400, 300), { x: 200, y: 150, w: 200, h: 150 });
  // The n edge dragged below the bottom leaves one pixel at the bottom.
  assert.deepEqual(applyCropDrag({ ...drag, handle: "n" }, { x: 0, y: 290 }, null, 400, 300), { x: 100, y: 149, w: 100, h: 1 });
  // A move keeps the size and stays inside.
  assert.deepEqual(applyCropDrag({ ...drag, mode: "move", startX: 10, startY: 10 }, { x: 400, y: 10 }, null, 400, 300), {
    x: 300,
    y: 100,
    w: 100,
    h: 50,
  });
});

test("crop output rounds halves up and keeps the ratio inside the image", () => {
  const cases: Array<[object, number | null, number, number, object]> = [
    [{ x: 0, y: 218.75, w: 1000, h: 562.5 }, 16 / 9, 1000, 1000, { x: 0, y: 219, w: 1000, h: 563 }],
    [{ x: 0.5, y: 0.4, w: 10.5, h: 0.2 }, null, 100, 100, { x: 1, y: 0, w: 11, h: 1 }],
    [{ x: 0, y: 0, w: 400, h: 300 }, 1, 400, 300, { x: 0, y: 0, w: 300, h: 300 }],
  ];
  for (const [rect, r, W, H, want] of cases) {
    assert.deepEqual(cropOutputRect(rect as never, r, W, H), want, JSON.stringify(rect));
  }
  assert.equal(parseCropRatio("16:9"), 16 / 9);
  for (const bad of ["free", "0:1", "1:0", "a:b", "", null]) assert.equal(parseCropRatio(bad), null, String(bad));
});

test("output names: stem, kept extension, default path and the conversion's output", () => {
  assert.equal(outputStem("/p/photo.JPG", ""), "photo");
  assert.equal(outputStem("/p/archive.tar.gz", ""), "archive.tar");
  assert.equal(outputStem(null, ""), "image");
  assert.equal(outputStem(null, ".png"), "image");
  assert.equal(keptImageExtension("/p/photo.JPG"), "jpg");
  assert.equal(keptImageExtension("/p/photo.jpeg"), "jpeg");
  assert.equal(keptImageExtension("/p/photo.webp"), "png");
  assert.equal(fileExtension("/a.b/c"), "");
  assert.equal(fileExtension(".png"), "");
  assert.equal(fileExtension("x."), "");
  assert.equal(defaultSavePath("/p/photo.png", "n.png"), "/p/n.png");
  assert.equal(defaultSavePath("/photo.png", "n.png"), "/photo.png/n.png");
  assert.equal(defaultSavePath(null, "n.png"), "n.png");
  assert.equal(convertOutputPath("/p/out", "jpeg"), "/p/out.jpg");
  assert.equal(convertOutputPath("/p/out.JPEG", "jpeg"), "/p/out.JPEG");
  assert.equal(convertOutputPath("/p/out.png", "webp"), "/p/out.png.webp");
  assert.equal(sourceImageFormat("photo.jpeg"), "jpeg");
  assert.equal(sourceImageFormat("anim.gif"), null);
  assert.deepEqual([convertQuality("0"), convertQuality("abc"), convertQuality("150"), convertQuality("49.5")], [80, 80, 100, 50]);
  assert.equal(rotateOutputName("photo", 0, true, false, "png"), "photo_fh.png");
  assert.equal(rotateOutputName("photo", -45, true, true, "png"), "photo_rot-45_fh_fv.png");
});

test("normal resize targets keep the ratio within 16384", () => {
  const cases: Array<[number, number, "width" | "height", number, object | null]> = [
    [1920, 1080, "width", 1000, { width: 1000, height: 563 }],
    [1920, 1080, "height", 1000, { width: 1778, height: 1000 }],
    [1000, 2000, "width", 16384, null],
    [100, 100, "width", 0.9, null],
    [100, 100, "width", NaN, null],
    [100, 100, "height", 16384.7, { width: 16384, height: 16384 }],
    [100, 100, "width", 16385, null],
  ];
  for (const [W, H, axis, v, want] of cases) assert.deepEqual(normalResizeTarget(W, H, axis, v), want, `${W}x${H} ${axis} ${v}`);
});

test("angles normalise to -180..180 and rotated sizes hold the whole turned image", () => {
  const angles: Array<[number, number]> = [[270, -90], [-270, 90], [180, 180], [-180, -180], [360, 0], [90.5, 91], [NaN, 0]];
  for (const [a, want] of angles) assert.equal(normalizeAngle(a), want, String(a));
  assert.equal(normalizeAngle(180 + 90), -90);
  assert.equal(normalizeAngle(-180 - 90), 90);
  assert.deepEqual(rotatedSize(1000, 500, 45), { width: 1061, height: 1061 });
  assert.deepEqual(rotatedSize(1000, 500, 90), { width: 500, height: 1000 });
  assert.deepEqual(rotatedSize(1000, 500, -180), { width: 1000, height: 500 });
});

test("transparency: history depth by image size, tolerance threshold and the colour match", () => {
  assert.equal(historyDepth(4000, 3000), 4);
  assert.equal(historyDepth(10000, 6000), 1);
  assert.equal(historyDepth(10, 10), 10);
  assert.deepEqual([0, 10, 50, 100].map(toleranceThreshold), [0, 26, 127, 255]);
  const data = new Uint8ClampedArray([10, 10, 10, 255, 11, 10, 10, 255, 200, 0, 0, 0]);
  clearMatchingColor(data, { r: 10, g: 10, b: 10 }, 0);
  assert.deepEqual([...data], [10, 10, 10, 0, 11, 10, 10, 255, 200, 0, 0, 0]);
  clearMatchingColor(data, { r: 10, g: 10, b: 10 }, 255);
  assert.deepEqual([data[3], data[7], data[11]], [0, 0, 0]);
});

test("screenshot stamps", () => {
  const cases: Array<[number, string]> = [[75.9, "1-15"], [3725, "1-02-05"], [0, "0-00"], [-1, "0-00-00"], [NaN, "0-00-00"], [Infinity, "0-00-00"], [36000, "10-00-00"]];
  for (const [t, want] of cases) assert.equal(screenshotStamp(t), want, String(t));
});
