// Builds the browser extension with the pages' esbuild:
//   node extension/build.mjs --out DIR [--port N]       the extension folder (scripts bundled);
//                                                       --port: a test build's bridge port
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

// The bridge's address is the manifest's one loopback host permission; the scripts get it from
// there, so a test build can move both to another port and the installed one keeps its own.
const BRIDGE_PERMISSION = /^http:\/\/127\.0\.0\.1:(\d+)\/\*$/;

function readManifest() {
  const manifest = JSON.parse(fs.readFileSync(path.join(here, "manifest.json"), "utf8"));
  const index = manifest.host_permissions.findIndex((p) => BRIDGE_PERMISSION.test(p));
  if (index < 0) fail("the manifest has no host permission for the bridge");
  return { manifest, index, port: Number(BRIDGE_PERMISSION.exec(manifest.host_permissions[index])[1]) };
}

function bridgeDefine(port) {
  return { MIRAVANE_BRIDGE_BASE: JSON.stringify(`http://127.0.0.1:${port}`) };
}

function parseArgs(argv) {
  const out = {};
  for (let i = 0; i < argv.length; i += 2) {
    if (!argv[i].startsWith("--") || i + 1 >= argv.length) fail(`bad arguments: ${argv.join(" ")}`);
    out[argv[i].slice(2)] = argv[i + 1];
  }
  return out;
}

async function buildExtension(outDir, portArg) {
  const { manifest, index, port: manifestPort } = readManifest();
  const port = portArg === undefined ? manifestPort : Number(portArg);
  if (!Number.isInteger(port) || port < 1 || port > 65535) fail(`bad port: ${portArg}`);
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
    define: bridgeDefine(port),
    logLevel: "warning",
  });
  // The manifest goes last: the build's output is complete once it is there.
  for (const file of [...STATIC_FILES].reverse()) {
    const to = path.join(outDir, file);
    if (file === "manifest.json" && port !== manifestPort) {
      manifest.host_permissions[index] = `http://127.0.0.1:${port}/*`;
      fs.writeFileSync(to, `${JSON.stringify(manifest, null, 2)}\n`);
    } else {
      fs.copyFileSync(path.join(here, file), to);
    }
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
    define: bridgeDefine(readManifest().port),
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
    await buildExtension(path.resolve(args.out ?? fail("--out missing")), args.port);
  }
} catch (error) {
  fail(error.message ?? String(error));
}
