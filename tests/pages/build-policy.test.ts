// The page build refuses pages the content-security policy would break.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

const buildScript = path.join(process.env["MIRAVANE_PAGES_DIR"] ?? "pages", "tools", "build.mjs");

function buildWith(html: string, css = "body { margin: 0; }\n"): { status: number | null; stderr: string; out: string } {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "pages-"));
  fs.mkdirSync(path.join(dir, "src"));
  fs.writeFileSync(path.join(dir, "src", "main.ts"), 'import { x } from "./lib.ts";\nconsole.log(x);\n');
  fs.writeFileSync(path.join(dir, "src", "lib.ts"), "export const x = 1;\n");
  fs.writeFileSync(path.join(dir, "src", "main.css"), css);
  fs.writeFileSync(path.join(dir, "index.html"), html);
  const out = path.join(dir, "dist");
  const run = spawnSync(
    process.execPath,
    [buildScript, "--pages", dir, "--out", out, "--cpp", path.join(dir, "gen", "pages.cpp")],
    { encoding: "utf8" },
  );
  return { status: run.status, stderr: run.stderr, out };
}

const head = '<script type="module" crossorigin src="/src/main.ts"></script><link rel="stylesheet" href="/src/main.css">';

test("a clean page builds into hashed files with module preloads", () => {
  const r = buildWith(`<!doctype html><html><head>${head}</head><body><p>hi</p></body></html>`);
  assert.equal(r.status, 0, r.stderr);
  const html = fs.readFileSync(path.join(r.out, "index.html"), "utf8");
  const names = fs.readdirSync(path.join(r.out, "assets")).sort();
  assert.equal(names.length, 3);
  for (const name of names) assert.match(name, /^(lib|main)-[A-Za-z0-9_-]{8}\.(js|css)$/);
  const lib = names.find((n) => n.startsWith("lib-"));
  assert.ok(html.includes(`<link rel="modulepreload" crossorigin href="/assets/${lib}">`), html);
  const main = fs.readFileSync(path.join(r.out, "assets", names.find((n) => n.startsWith("main-") && n.endsWith(".js"))!), "utf8");
  assert.ok(main.includes(`./${lib}`), main);
});

test("inline scripts, style elements, style attributes and handlers fail the build", () => {
  const bad: Array<[string, RegExp]> = [
    [`<html><head>${head}<script>alert(1)</script></head></html>`, /inline script|one module script/],
    [`<html><head>${head}<style>p{}</style></head></html>`, /style element/],
    [`<html><head>${head}</head><body><p style="color:red">x</p></body></html>`, /style attribute/],
    [`<html><head>${head}</head><body><p STYLE = "x">x</p></body></html>`, /style attribute/],
    [`<html><head>${head}</head><body><a onclick="x()">x</a></body></html>`, /event handler/],
    [`<html><head><link rel="stylesheet" href="/src/main.css"></head></html>`, /one module script/],
  ];
  for (const [html, message] of bad) {
    const r = buildWith(html);
    assert.notEqual(r.status, 0, html);
    assert.match(r.stderr, message, html);
  }
});

test("a style sheet with an unclosed block fails the build", () => {
  const html = `<!doctype html><html><head>${head}</head><body></body></html>`;
  const r = buildWith(html, "#a {\n  min-width: 58px;\n\n.b { display: flex; }\n");
  assert.notEqual(r.status, 0);
  assert.match(r.stderr, /main\.css:\d+: Expected "\}"/);
});
