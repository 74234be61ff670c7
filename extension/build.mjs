// Builds the browser extension with the pages' esbuild:
//   node extension/build.mjs --out DIR                  the extension folder (scripts bundled)
//   node extension/build.mjs --tests SRC --tests-out DIR the extension's tests, for node's runner
import fs from "node:fs";
import path from "node:path";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const pagesModules = path.join(here, "..", "pages", "node_modules");
const esbuild = createRequire(path.join(pagesModules, "..", "package.json"))("esbuild");

// Files copied as they are; everything else in the folder comes from src/.
const STATIC_FILES = ["manifest.json", "options.html", "options.css"];
const SCRIPTS = { content: "content-main.ts", background: "background-main.ts", options: "options-main.ts" };

function fail(message) {
  console.error(`extension build: ${message}`);
  process.exit(1);
}

function parseArgs(argv) {
  const out = {};
  for (let i = 0; i < argv.length; i += 2) {
    if (!argv[i].startsWith("--") || i + 1 >= argv.length) fail(`bad arguments: ${argv.join(" ")}`);
    out[argv[i].slice(2)] = argv[i + 1];
  }
  return out;
}

async function buildExtension(outDir) {
  fs.rmSync(outDir, { recursive: true, force: true });
  fs.mkdirSync(outDir, { recursive: true });
  await esbuild.build({
    entryPoints: Object.fromEntries(Object.entries(SCRIPTS).map(([name, file]) => [name, path.join(here, "src", file)])),
    outdir: outDir,
    bundle: true,
    format: "iife",
    target: "chrome120",
    charset: "utf8",
    legalComments: "none",
    logLevel: "warning",
  });
  // The manifest goes last: the build's output is complete once it is there.
  for (const file of [...STATIC_FILES].reverse()) {
    fs.copyFileSync(path.join(here, file), path.join(outDir, file));
  }
}

async function buildTests(testsDir, outDir) {
  fs.rmSync(outDir, { recursive: true, force: true });
  const tests = fs.readdirSync(testsDir).filter((f) => f.endsWith(".test.ts"));
  if (tests.length === 0) fail(`no tests in ${testsDir}`);
  await esbuild.build({
    entryPoints: tests.map((f) => path.join(testsDir, f)),
    outdir: outDir,
    outExtension: { ".js": ".mjs" },
    bundle: true,
    platform: "node",
    format: "esm",
    target: "node20",
    nodePaths: [pagesModules],
    // linkedom's CommonJS dependencies need require inside the ES module bundle.
    banner: { js: "import { createRequire as __cr } from 'node:module'; const require = __cr(import.meta.url);" },
    logLevel: "warning",
  });
}

const args = parseArgs(process.argv.slice(2));
try {
  if (args.tests) {
    await buildTests(path.resolve(args.tests), path.resolve(args["tests-out"] ?? fail("--tests-out missing")));
  } else {
    await buildExtension(path.resolve(args.out ?? fail("--out missing")));
  }
} catch (error) {
  fail(error.message ?? String(error));
}
