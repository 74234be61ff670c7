// Page code builds its elements with textContent and attributes only: no file under pages/ may
// parse strings as markup.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

const pagesDir = process.env.MIRAVANE_PAGES_DIR ?? path.resolve("pages");
const FORBIDDEN = /\b(innerHTML|outerHTML|insertAdjacentHTML)\b|\bdocument\s*\.\s*write(ln)?\b/;
const SOURCE = /\.(ts|mts|js|mjs|html|css)$/;

function sourceFiles(dir: string): string[] {
  const out: string[] = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    if (entry.name === "node_modules" || entry.name.startsWith(".")) continue;
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) out.push(...sourceFiles(full));
    else if (SOURCE.test(entry.name)) out.push(full);
  }
  return out;
}

export function htmlInjections(code: string): string[] {
  return code.split("\n").filter((line) => FORBIDDEN.test(line)).map((line) => line.trim());
}

test("the check sees every form of markup injection", () => {
  assert.deepEqual(
    htmlInjections('a.innerHTML = x;\nb.textContent = y;\nc.outerHTML\nd.insertAdjacentHTML("x", y)\ndocument.write(z)\ndocument . writeln(z)\nwriteFile()'),
    ['a.innerHTML = x;', "c.outerHTML", 'd.insertAdjacentHTML("x", y)', "document.write(z)", "document . writeln(z)"],
  );
});

test("no page source parses strings as markup", () => {
  const files = sourceFiles(pagesDir);
  assert.ok(files.some((f) => f.endsWith(path.join("src", "main.ts"))), "the page sources were found");
  const found: string[] = [];
  for (const file of files) {
    for (const line of htmlInjections(fs.readFileSync(file, "utf8"))) found.push(`${path.relative(pagesDir, file)}: ${line}`);
  }
  assert.deepEqual(found, []);
});
