// The built extension: Manifest V3, exactly the hosts it needs, and only its own scripts.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { EXTENSION_BUILD, htmlDocument } from "./extension-env.ts";

const manifest = JSON.parse(fs.readFileSync(path.join(EXTENSION_BUILD, "manifest.json"), "utf8"));

test("the manifest is version 3 with exactly the bridge and the video site's hosts", () => {
  assert.equal(manifest.manifest_version, 3);
  assert.deepEqual([...manifest.host_permissions].sort(), [
    "http://127.0.0.1:17962/*",
    "https://m.youtube.com/*",
    "https://www.youtube.com/*",
  ]);
  assert.deepEqual(manifest.permissions, ["storage"]);
  assert.deepEqual(manifest.content_scripts[0].matches, ["https://www.youtube.com/*", "https://m.youtube.com/*"]);
});

test("every script the extension names is a file of its own folder, and none is remote or evaluated", () => {
  const named: string[] = [manifest.background.service_worker, ...manifest.content_scripts.flatMap((c: { js: string[] }) => c.js)];
  const options = htmlDocument(path.join(EXTENSION_BUILD, manifest.options_ui.page));
  for (const script of options.querySelectorAll("script")) {
    assert.equal(script.textContent?.trim() ?? "", "", "no inline script");
    named.push(script.getAttribute("src") ?? "");
  }
  assert.deepEqual(named.sort(), ["background.js", "content.js", "options.js"]);
  for (const file of named) {
    assert.ok(!/^[a-z]+:|^\/\//i.test(file), file);
    const code = fs.readFileSync(path.join(EXTENSION_BUILD, file), "utf8");
    for (const banned of [/\beval\s*\(/, /\bnew Function\s*\(/, /\bimportScripts\s*\(/, /\binnerHTML\b/, /https?:\/\/(?!127\.0\.0\.1:17962\b)/]) {
      assert.ok(!banned.test(code), `${file} matches ${banned}`);
    }
  }
  const csp: string = manifest.content_security_policy.extension_pages;
  assert.match(csp, /script-src 'self'/);
  assert.ok(!/unsafe-eval|unsafe-inline|https?:/.test(csp), csp);
});
