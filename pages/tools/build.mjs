// Builds the pages into content-hashed files and the embedded table the executable carries.
//   node tools/build.mjs --out DIR --cpp FILE       the front end and the generated C++ table
//   node tools/build.mjs --tests SRC --tests-out DIR  the page tests, compiled for node's runner
//   --pages DIR builds another pages folder (the build's own tests use it)
// Every top-level module of src/ becomes its own file "assets/<name>-<hash>.js"; imports between
// them stay imports (rewritten to the hashed names), everything else is bundled in. Each script
// of src/workers/ becomes a classic worker script "assets/<name>-<hash>.js" with everything
// bundled in; pages find the hashed names in WORKER_FILES of src/core/worker-files.ts, which the
// build fills in.
import * as esbuild from "esbuild";
import { createHash } from "node:crypto";
import { brotliCompressSync, constants as zlibConstants } from "node:zlib";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const ownPagesDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
let pagesDir = ownPagesDir;
let srcDir = path.join(pagesDir, "src");

function fail(message) {
  console.error(`pages: ${message}`);
  process.exit(1);
}

function parseArgs(argv) {
  const args = {};
  for (let i = 0; i < argv.length; i += 2) {
    if (!argv[i].startsWith("--") || argv[i + 1] === undefined) fail(`bad argument ${argv[i]}`);
    args[argv[i].slice(2)] = argv[i + 1];
  }
  return args;
}

const contentHash = (text) => createHash("sha256").update(text).digest("base64url").slice(0, 8);

function topLevel(ext) {
  return fs
    .readdirSync(srcDir)
    .filter((f) => f.endsWith(ext) && fs.statSync(path.join(srcDir, f)).isFile())
    .map((f) => f.slice(0, -ext.length))
    .sort();
}

// Every bundle: one file, minified, built in memory.
const bundleOptions = { bundle: true, target: "es2022", minify: true, write: false, logLevel: "silent" };

const workerFilesModule = () => path.join(srcDir, "core", "worker-files.ts");

// The module that names the built workers, with their hashed file names filled in.
function workerFilesPlugin(workers) {
  const names = Object.fromEntries([...workers].map(([name, { file }]) => [name, file]));
  return {
    name: "worker-files",
    setup(build) {
      build.onLoad({ filter: /worker-files\.ts$/ }, (args) => {
        if (args.path !== workerFilesModule()) return undefined;
        return { contents: `export const WORKER_FILES = ${JSON.stringify(names)};\n`, loader: "ts" };
      });
    },
  };
}

// Bundles one module; imports of other top-level modules stay external, named by `nameOf`.
// `edges` (when given) gathers every import between source files, bundled ones included.
async function bundleModule(name, modules, nameOf, workers, edges = null) {
  const deps = { static: new Set(), dynamic: new Set() };
  const plugin = {
    name: "page-modules",
    setup(build) {
      build.onResolve({ filter: /^\.\.?\// }, (args) => {
        const resolved = path.resolve(args.resolveDir, args.path);
        if (edges !== null && args.importer !== "") {
          if (!edges.has(args.importer)) edges.set(args.importer, new Set());
          edges.get(args.importer).add(resolved);
        }
        if (path.dirname(resolved) !== srcDir) return undefined;
        const base = path.basename(resolved).replace(/\.(ts|js)$/, "");
        if (base === name || !modules.includes(base)) return undefined;
        (args.kind === "dynamic-import" ? deps.dynamic : deps.static).add(base);
        return { path: `./${nameOf(base)}`, external: true };
      });
    },
  };
  const result = await esbuild.build({
    ...bundleOptions,
    entryPoints: [path.join(srcDir, `${name}.ts`)],
    format: "esm",
    plugins: [plugin, workerFilesPlugin(workers)],
  });
  return { code: result.outputFiles[0].text, deps };
}

// The worker scripts, each a classic script with its imports bundled in (a worker shares no
// module with the page).
async function buildWorkers(edges) {
  const dir = path.join(srcDir, "workers");
  const names = fs.existsSync(dir)
    ? fs.readdirSync(dir).filter((f) => f.endsWith(".ts")).map((f) => f.slice(0, -3)).sort()
    : [];
  const workers = new Map(); // worker name -> { file, code }
  for (const name of names) {
    const result = await esbuild.build({
      ...bundleOptions,
      entryPoints: [path.join(dir, `${name}.ts`)],
      format: "iife",
      metafile: true,
    });
    for (const [file, input] of Object.entries(result.metafile.inputs)) {
      const from = path.resolve(file);
      for (const imported of input.imports) {
        if (!edges.has(from)) edges.set(from, new Set());
        edges.get(from).add(path.resolve(imported.path));
      }
    }
    const code = result.outputFiles[0].text;
    workers.set(name, { file: `${name}-${contentHash(code)}.js`, code });
  }
  return workers;
}

// Fails on a circle of imports among the source files, naming them: every module must be
// readable from its imports down.
function refuseImportCircles(edges) {
  const state = new Map();
  const name = (file) => path.relative(srcDir, file);
  const visit = (file, trail) => {
    if (state.get(file) === "done") return;
    if (state.get(file) === "open") {
      const circle = [...trail.slice(trail.indexOf(file)), file];
      fail(`import circle: ${circle.map(name).join(" -> ")}`);
    }
    state.set(file, "open");
    for (const next of [...(edges.get(file) ?? [])].sort()) visit(next, [...trail, file]);
    state.set(file, "done");
  };
  [...edges.keys()].sort().forEach((file) => visit(file, []));
}

async function buildModules() {
  const modules = topLevel(".ts");
  const scan = new Map();
  const edges = new Map();
  const workers = await buildWorkers(edges);
  for (const name of modules) scan.set(name, (await bundleModule(name, modules, (n) => n, workers, edges)).deps);
  refuseImportCircles(edges);
  // Dependencies first (there is no circle to stop this).
  const order = [];
  const done = new Set();
  const visit = (name) => {
    if (done.has(name)) return;
    done.add(name);
    const d = scan.get(name);
    for (const dep of [...d.static, ...d.dynamic]) visit(dep);
    order.push(name);
  };
  modules.forEach((m) => visit(m));

  const files = new Map(); // module name -> { file, code, deps }
  for (const name of order) {
    const { code, deps } = await bundleModule(name, modules, (n) => files.get(n).file, workers);
    files.set(name, { file: `${name}-${contentHash(code)}.js`, code, deps });
  }
  return { files, workers };
}

async function buildStyles() {
  const styles = new Map();
  for (const name of topLevel(".css")) {
    const result = await esbuild.build({
      entryPoints: [path.join(srcDir, `${name}.css`)],
      bundle: true,
      minify: true,
      write: false,
      logLevel: "silent",
    });
    // An unclosed block makes the browser drop every rule after it: refuse such a sheet.
    for (const w of result.warnings) {
      fail(`src/${name}.css:${w.location?.line ?? "?"}: ${w.text}`);
    }
    const code = result.outputFiles[0].text;
    styles.set(name, { file: `${name}-${contentHash(code)}.css`, code });
  }
  return styles;
}

function staticClosure(name, modules, seen = new Set()) {
  for (const dep of modules.get(name).deps.static) {
    if (!seen.has(dep)) {
      seen.add(dep);
      staticClosure(dep, modules, seen);
    }
  }
  return seen;
}

// Checks a page against the policy (no inline script, style element or style attribute) and
// points it at the hashed files.
function buildPage(file, modules, styles) {
  let html = fs.readFileSync(path.join(pagesDir, file), "utf8");
  const where = `${file}:`;
  if (/<style[\s>]/i.test(html)) fail(`${where} a style element is not allowed`);
  for (const tag of html.match(/<[a-z][^>]*>/gi) ?? []) {
    if (/\sstyle\s*=/i.test(tag)) fail(`${where} a style attribute is not allowed: ${tag}`);
    if (/\son[a-z]+\s*=/i.test(tag)) fail(`${where} an inline event handler is not allowed: ${tag}`);
  }
  const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script\s*>/gi)];
  if ((html.match(/<script\b/gi) ?? []).length !== scripts.length) fail(`${where} unclosed script element`);
  for (const [, attrs, body] of scripts) {
    if (!/\ssrc\s*=/.test(attrs) || body.trim() !== "") fail(`${where} an inline script is not allowed`);
  }
  const moduleScripts = scripts.filter(([, attrs]) => /type\s*=\s*"module"/.test(attrs));
  if (moduleScripts.length !== 1 || scripts.length !== 1) fail(`${where} needs exactly one module script`);
  const [, entryAttrs] = moduleScripts[0];
  if (!/\scrossorigin\b/.test(entryAttrs)) fail(`${where} the module script needs crossorigin`);

  let entry = null;
  html = html.replace(/(src|href)="\/src\/([\w-]+)\.(ts|css)"/g, (_, attr, name, ext) => {
    if (ext === "ts") {
      if (!modules.has(name)) fail(`${where} no module src/${name}.ts`);
      if (attr === "src") entry = name;
      return `${attr}="/assets/${modules.get(name).file}"`;
    }
    if (!styles.has(name)) fail(`${where} no style sheet src/${name}.css`);
    return `${attr}="/assets/${styles.get(name).file}"`;
  });
  if (entry === null) fail(`${where} the module script must load /src/<name>.ts`);
  const preloads = [...staticClosure(entry, modules)]
    .sort()
    .map((dep) => `<link rel="modulepreload" crossorigin href="/assets/${modules.get(dep).file}">`);
  if (preloads.length > 0) {
    html = html.replace(/(<script\b[^>]*><\/script\s*>)/i, (tag) => [tag, ...preloads].join("\n    "));
  }
  return html;
}

async function buildShellCore() {
  const result = await esbuild.build({
    entryPoints: [path.join(ownPagesDir, "shell", "core.ts")],
    bundle: true,
    format: "iife",
    target: "es2022",
    minify: true,
    write: false,
    logLevel: "silent",
  });
  const code = result.outputFiles[0].text;
  const uses = code.split("__MIRAVANE_CONFIG__").length - 1;
  if (uses !== 1) fail(`the shell core must name its configuration once (found ${uses})`);
  return code;
}

const cBytes = (buffer) => {
  const parts = [];
  for (let i = 0; i < buffer.length; i += 24) {
    parts.push(Array.from(buffer.subarray(i, i + 24), (b) => `0x${b.toString(16).padStart(2, "0")}`).join(","));
  }
  return parts.join(",\n  ");
};

const cString = (text) => JSON.stringify(text); // ASCII keys and hash texts only

function generateCpp(entries, hashSources, pageKeys, shellCore) {
  const lines = [
    "// Generated by pages/tools/build.mjs from the built pages; do not edit.",
    '#include "config/embedded_pages.h"',
    "",
    "namespace mv::config {",
    "namespace {",
  ];
  entries.forEach(([key, plain], i) => {
    const packed = brotliCompressSync(plain, {
      params: {
        [zlibConstants.BROTLI_PARAM_QUALITY]: 11,
        [zlibConstants.BROTLI_PARAM_SIZE_HINT]: plain.length,
      },
    });
    lines.push(`// ${key}`, `const unsigned char kFile${i}[] = {\n  ${cBytes(packed)}};`);
  });
  const core = Buffer.from(shellCore, "utf8");
  lines.push(`const char kShellCore[] = {\n  ${cBytes(core)}, 0x00};`);
  lines.push(
    "const EmbeddedFile kFiles[] = {",
    ...entries.map(([key, plain], i) => `  {${cString(key)}, kFile${i}, sizeof kFile${i}, ${plain.length}},`),
    "};",
    "const char* const kScriptHashes[] = {",
    ...hashSources.map((h) => `  ${cString(h)},`),
    "};",
    "const PageHashSources kPageHashes[] = {",
    ...pageKeys.map((k) => `  {${cString(k)}, {}},`),
    "};",
    "}  // namespace",
    "",
    "std::span<const EmbeddedFile> embedded_files() { return kFiles; }",
    "std::span<const char* const> script_hash_sources() { return kScriptHashes; }",
    "std::span<const PageHashSources> page_hash_sources() { return kPageHashes; }",
    `std::string_view shell_core_script() { return {kShellCore, ${core.length}}; }`,
    "",
    "}  // namespace mv::config",
    "",
  );
  return lines.join("\n");
}

function writeFile(file, text) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text);
}

async function buildPages(outDir, cppFile) {
  const { files: modules, workers } = await buildModules();
  const styles = await buildStyles();
  const table = new Map(); // key -> Buffer
  for (const file of fs.readdirSync(pagesDir).filter((f) => f.endsWith(".html")).sort()) {
    table.set(`/${file}`, Buffer.from(buildPage(file, modules, styles), "utf8"));
  }
  if (!table.has("/index.html")) fail("index.html is missing");
  for (const { file, code } of modules.values()) table.set(`/assets/${file}`, Buffer.from(code, "utf8"));
  for (const { file, code } of workers.values()) table.set(`/assets/${file}`, Buffer.from(code, "utf8"));
  for (const { file, code } of styles.values()) table.set(`/assets/${file}`, Buffer.from(code, "utf8"));

  fs.rmSync(outDir, { recursive: true, force: true });
  for (const [key, bytes] of table) {
    fs.mkdirSync(path.join(outDir, path.dirname(key)), { recursive: true });
    fs.writeFileSync(path.join(outDir, key), bytes);
  }
  const entries = [...table.entries()].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
  const hashSources = entries
    .filter(([key]) => key.endsWith(".js"))
    .map(([, bytes]) => `'sha256-${createHash("sha256").update(bytes).digest("base64")}'`)
    .sort();
  const pageKeys = entries.map(([key]) => key).filter((key) => key.endsWith(".html"));
  writeFile(cppFile, generateCpp(entries, hashSources, pageKeys, await buildShellCore()));
}

async function buildTests(testsDir, outDir) {
  fs.rmSync(outDir, { recursive: true, force: true });
  const tests = fs
    .readdirSync(testsDir, { recursive: true })
    .filter((f) => f.endsWith(".test.ts"))
    .sort();
  if (tests.length === 0) fail(`no tests in ${testsDir}`);
  await esbuild.build({
    entryPoints: tests.map((f) => path.join(testsDir, f)),
    outdir: outDir,
    outbase: testsDir,
    outExtension: { ".js": ".mjs" },
    bundle: true,
    platform: "node",
    format: "esm",
    target: "node20",
    logLevel: "warning",
  });
}

const args = parseArgs(process.argv.slice(2));
if (args.pages) {
  pagesDir = path.resolve(args.pages);
  srcDir = path.join(pagesDir, "src");
}
try {
  if (args.tests) {
    await buildTests(path.resolve(args.tests), path.resolve(args["tests-out"] ?? fail("--tests-out missing")));
  } else {
    await buildPages(path.resolve(args.out ?? fail("--out missing")), path.resolve(args.cpp ?? fail("--cpp missing")));
  }
} catch (error) {
  fail(error.message ?? String(error));
}
