// Every Japanese interface text in the pages must have an English entry or stand on the list of
// texts that show in Japanese in both languages: `uiText` literals in the scripts and texts,
// aria-label, title and placeholder values in the markup.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { createRequire } from "node:module";
import { englishUiTable } from "../../pages/src/i18n.ts";
import { japaneseOnlyUiTexts } from "../../pages/src/ui-text/japanese-only.ts";

const pagesDir = process.env.MIRAVANE_PAGES_DIR ?? path.resolve("pages");
const JAPANESE = /[\u3040-\u30ff\u3400-\u9fff\uff00-\uffef]/;

// The compiler's parser, loaded from the pages' own toolchain (only the few calls used here).
interface TsNode {
  kind: number;
  text?: string;
  expression?: TsNode;
  arguments?: TsNode[];
}
interface TsApi {
  createSourceFile(file: string, code: string, target: number, setParents: boolean): TsNode;
  forEachChild(node: TsNode, visit: (child: TsNode) => void): void;
  isCallExpression(node: TsNode): boolean;
  isIdentifier(node: TsNode): boolean;
  isStringLiteral(node: TsNode): boolean;
  isNoSubstitutionTemplateLiteral(node: TsNode): boolean;
  ScriptTarget: { ES2022: number };
}
const ts = createRequire(path.join(pagesDir, "package.json"))("typescript") as TsApi;

function known(text: string): boolean {
  return englishUiTable.has(text) || japaneseOnlyUiTexts.includes(text);
}

function sourceFiles(dir: string): string[] {
  const out: string[] = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) out.push(...sourceFiles(full));
    else if (entry.name.endsWith(".ts")) out.push(full);
  }
  return out;
}

// The first argument of every uiText call that is a plain string literal.
export function uiTextLiterals(code: string, file = "x.ts"): string[] {
  const source = ts.createSourceFile(file, code, ts.ScriptTarget.ES2022, true);
  const found: string[] = [];
  const visit = (node: TsNode) => {
    const callee = node.expression;
    if (ts.isCallExpression(node) && callee !== undefined && ts.isIdentifier(callee) && callee.text === "uiText") {
      const first = node.arguments?.[0];
      if (first !== undefined && (ts.isStringLiteral(first) || ts.isNoSubstitutionTemplateLiteral(first))) {
        found.push(first.text ?? "");
      }
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return found;
}

const ENTITIES: Record<string, string> = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'", nbsp: "\u00a0" };
const decode = (text: string) =>
  text.replace(/&(#x[0-9a-f]+|#\d+|\w+);/gi, (whole, name: string) => {
    if (name.startsWith("#x") || name.startsWith("#X")) return String.fromCodePoint(parseInt(name.slice(2), 16));
    if (name.startsWith("#")) return String.fromCodePoint(parseInt(name.slice(1), 10));
    return ENTITIES[name.toLowerCase()] ?? whole;
  });

// Text nodes and the translated attributes of a page, trimmed as the language module trims them.
export function markupTexts(html: string): string[] {
  const body = html.replace(/<!--[\s\S]*?-->/g, "").replace(/<(script|style)\b[\s\S]*?<\/\1\s*>/gi, "");
  const texts: string[] = [];
  for (const tag of body.match(/<[a-z][^>]*>/gi) ?? []) {
    for (const m of tag.matchAll(/\s(aria-label|title|placeholder)\s*=\s*("([^"]*)"|'([^']*)')/gi)) {
      texts.push(decode(m[3] ?? m[4] ?? "").trim());
    }
  }
  for (const piece of body.split(/<[^>]*>/)) texts.push(decode(piece).trim());
  return texts.filter((t) => t !== "");
}

test("the extractors see what the language module translates", () => {
  assert.deepEqual(uiTextLiterals('uiText("設定"); uiText(`閉じる`, 1); uiText(label); other("x"); uiText(`a${b}`)'), ["設定", "閉じる"]);
  assert.deepEqual(markupTexts('<b title=" 閉じる ">  最大化 </b><script>x("無視")</script><i aria-label=\'A &amp; B\'></i>'), [
    "閉じる",
    "A & B",
    "最大化",
  ]);
});

test("every uiText literal in the page scripts has an entry", () => {
  const missing: string[] = [];
  for (const file of sourceFiles(path.join(pagesDir, "src"))) {
    for (const text of uiTextLiterals(fs.readFileSync(file, "utf8"), file)) {
      if (JAPANESE.test(text) && !known(text)) missing.push(`${path.relative(pagesDir, file)}: ${text}`);
    }
  }
  assert.deepEqual(missing, []);
});

test("every Japanese text of the markup has an entry", () => {
  const missing: string[] = [];
  const pages = fs.readdirSync(pagesDir).filter((f) => f.endsWith(".html"));
  assert.ok(pages.includes("index.html"));
  for (const page of pages) {
    for (const text of markupTexts(fs.readFileSync(path.join(pagesDir, page), "utf8"))) {
      if (JAPANESE.test(text) && !known(text)) missing.push(`${page}: ${text}`);
    }
  }
  assert.deepEqual(missing, []);
});

test("the Japanese-only list holds no text that has an entry", () => {
  for (const text of japaneseOnlyUiTexts) assert.equal(englishUiTable.has(text), false, text);
});
