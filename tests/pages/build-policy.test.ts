// The page build refuses pages the content-security policy would break.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

const buildScript = path.join(process.env["MIRAVANE_PAGES_DIR"] ?? "pages", "tools", "build.mjs");

const cleanSources: Record<string, string> = {
  "main.ts": 'import { x } from "./lib.ts";\nconsole.log(x);\n',
  "lib.ts": "export const x = 1;\n",
};

function buildWith(
  html: string,
  css = "body { margin: 0; }\n",
  sources = cleanSources,
): { status: number | null; stderr: string; out: string } {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "pages-"));
  for (const [name, text] of Object.entries(sources)) {
    fs.mkdirSync(path.dirname(path.join(dir, "src", name)), { recursive: true });
    fs.writeFileSync(path.join(dir, "src", name), text);
  }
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

test("an import circle among the source files fails the build and names its files", () => {
  const html = `<!doctype html><html><head>${head}</head><body></body></html>`;
  const circles: Array<[Record<string, string>, RegExp]> = [
    // Inside one bundle, through a folder.
    [
      {
        "main.ts": 'import { a } from "./main/area/a.ts";\nconsole.log(a());\n',
        "main/area/a.ts": 'import { b } from "../other/b.ts";\nexport const a = () => b() + 1;\n',
        "main/other/b.ts": 'import { a } from "../area/a.ts";\nexport const b = () => (typeof a === "function" ? 1 : 0);\n',
      },
      /import circle: main\/area\/a\.ts -> main\/other\/b\.ts -> main\/area\/a\.ts/,
    ],
    // Between two top-level modules, one of them imported only when needed.
    [
      {
        "main.ts": 'export const load = () => import("./lib.ts");\n',
        "lib.ts": 'import { load } from "./main.ts";\nexport const x = load;\n',
      },
      /import circle: lib\.ts -> main\.ts -> lib\.ts/,
    ],
  ];
  for (const [sources, message] of circles) {
    const r = buildWith(html, undefined, sources);
    assert.notEqual(r.status, 0, JSON.stringify(sources));
    assert.match(r.stderr, message);
  }
  // The same files without the back edge build.
  const r = buildWith(html, undefined, {
    "main.ts": 'import { a } from "./main/area/a.ts";\nconsole.log(a());\n',
    "main/area/a.ts": 'import { b } from "../other/b.ts";\nexport const a = () => b() + 1;\n',
    "main/other/b.ts": "export const b = () => 1;\n",
  });
  assert.equal(r.status, 0, r.stderr);
});

test("a worker is built as a classic script of its own, named to the page by its hashed file", () => {
  const html = `<!doctype html><html><head>${head}</head><body></body></html>`;
  const r = buildWith(html, undefined, {
    "main.ts":
      'import { WORKER_FILES } from "./core/worker-files.ts";\nimport { twice } from "./lib.ts";\n' +
      'export const url = () => new URL(WORKER_FILES["reader"] ?? "", import.meta.url);\nconsole.log(twice(1));\n',
    "lib.ts": "export const twice = (n: number) => n * 2;\n",
    "core/worker-files.ts": "export const WORKER_FILES: Readonly<Record<string, string>> = {};\n",
    "workers/reader.ts": 'import { twice } from "../lib.ts";\naddEventListener("message", () => postMessage(twice(2)));\n',
  });
  assert.equal(r.status, 0, r.stderr);
  const names = fs.readdirSync(path.join(r.out, "assets"));
  const worker = names.find((n) => /^reader-[A-Za-z0-9_-]{8}\.js$/.test(n));
  assert.ok(worker !== undefined, names.join());
  const code = fs.readFileSync(path.join(r.out, "assets", worker), "utf8");
  // Everything bundled in: a classic script has no imports or exports.
  assert.doesNotMatch(code, /\bimport\b|\bexport\b/);
  const main = fs.readFileSync(path.join(r.out, "assets", names.find((n) => /^main-.*\.js$/.test(n)) ?? ""), "utf8");
  assert.ok(main.includes(JSON.stringify(worker)), main);
  // Embedded with the modules.
  const cpp = fs.readFileSync(path.join(path.dirname(r.out), "gen", "pages.cpp"), "utf8");
  assert.ok(cpp.includes(`// /assets/${worker}`), "the worker is in the embedded table");
});
