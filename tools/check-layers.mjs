// Refuses an #include "…" in src/ or config/ that points up the layer table, or into another
// subsystem through a header the table doesn't list. Run by the build before the core library;
// exits 1 with one "file:line: …" line per offending include.
//
//   node tools/check-layers.mjs [--root DIR] [--table FILE]
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const SOURCE = /\.(h|hpp|c|cc|cpp)$/;
const INCLUDE = /^\s*#\s*include\s*"([^"]+)"/;

function argValue(name, fallback) {
  const i = process.argv.indexOf(name);
  return i > 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}

// Every place of the table, longest folder first, so "src/app" never claims "src/apple".
function places(table) {
  const out = [];
  table.layers.forEach((layer, rank) => {
    for (const folder of layer.folders ?? []) out.push({ folder, layer: layer.name, rank });
    for (const [name, sub] of Object.entries(layer.subsystems ?? {})) {
      for (const folder of sub.folders) {
        out.push({ folder, layer: layer.name, rank, subsystem: name, uses: sub.uses ?? [] });
      }
    }
  });
  return out.sort((a, b) => b.folder.length - a.folder.length);
}

function placeOf(all, file) {
  return all.find((p) => file === p.folder || file.startsWith(p.folder + '/'));
}

function listSources(root, dir) {
  const found = [];
  const walk = (rel) => {
    const abs = path.join(root, rel);
    if (!fs.existsSync(abs)) return;
    for (const entry of fs.readdirSync(abs, { withFileTypes: true })) {
      const child = rel + '/' + entry.name;
      if (entry.isDirectory()) walk(child);
      else if (entry.isFile() && SOURCE.test(entry.name)) found.push(child);
    }
  };
  walk(dir);
  return found;
}

// An include is looked up beside the including file first, then under src/ or the top folder
// (config/), as the compiler's include roots would.
function resolveInclude(root, file, target) {
  const beside = path.posix.join(path.posix.dirname(file), target);
  if (fs.existsSync(path.join(root, beside))) return beside;
  if (target.startsWith('config/')) return target;
  return 'src/' + target;
}

function describe(p) {
  return p.subsystem ? `${p.subsystem} (${p.layer})` : p.layer;
}

export function checkTree(root, table) {
  const all = places(table);
  const problems = [];
  for (const file of [...listSources(root, 'src'), ...listSources(root, 'config')]) {
    const from = placeOf(all, file);
    if (!from) {
      problems.push(`${file}: this file's folder is in no layer of the layer table`);
      continue;
    }
    const lines = fs.readFileSync(path.join(root, file), 'utf8').split('\n');
    lines.forEach((text, i) => {
      const m = INCLUDE.exec(text);
      if (!m) return;
      const where = `${file}:${i + 1}`;
      const target = resolveInclude(root, file, m[1]);
      const to = placeOf(all, target);
      if (!to) {
        problems.push(`${where}: includes "${m[1]}", which is in no layer of the layer table`);
      } else if (to.rank > from.rank) {
        problems.push(`${where}: ${describe(from)} includes "${m[1]}" of ${describe(to)}, ` +
          'a layer above it; includes may only point down');
      } else if (from.subsystem && to.subsystem && from.subsystem !== to.subsystem &&
                 !from.uses.includes(m[1])) {
        problems.push(`${where}: ${describe(from)} includes "${m[1]}" of ${to.subsystem}, ` +
          `which the layer table doesn't list among the headers ${from.subsystem} uses`);
      }
    });
  }
  return problems;
}

async function main() {
  const root = path.resolve(argValue('--root', '.'));
  const here = path.dirname(fileURLToPath(import.meta.url));
  const tableFile = path.resolve(argValue('--table', path.join(here, 'layer-table.mjs')));
  const table = (await import(pathToFileURL(tableFile).href)).default;
  const problems = checkTree(root, table);
  for (const p of problems) console.error(p);
  if (problems.length > 0) {
    console.error(`layer check: ${problems.length} include(s) against ${tableFile}`);
    process.exit(1);
  }
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) await main();
