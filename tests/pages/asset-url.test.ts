import { test } from "node:test";
import assert from "node:assert/strict";
import { assetUrl, PLAIN_BROWSER_ASSET_BASE } from "../../pages/src/core/asset-url.ts";

test("the whole path becomes one encoded component", () => {
  const cases: Array<[string, string, string]> = [
    ["http://127.0.0.1:4000/tok/", "/home/a/clip one.mp4", "http://127.0.0.1:4000/tok/%2Fhome%2Fa%2Fclip%20one.mp4"],
    ["http://127.0.0.1:4000/tok", "/a/b", "http://127.0.0.1:4000/tok/%2Fa%2Fb"],
    [PLAIN_BROWSER_ASSET_BASE, "/x/日本語 #?.mp3", "asset://localhost/%2Fx%2F%E6%97%A5%E6%9C%AC%E8%AA%9E%20%23%3F.mp3"],
    ["http://h/t/", "/a/../b%2F", "http://h/t/%2Fa%2F..%2Fb%252F"],
  ];
  for (const [base, path, url] of cases) assert.equal(assetUrl(base, path), url);
});
