// The Tree view: the parse tree beside the assembly is the native
// `ternc --tree` output for the source, it follows edits, and pointing at a
// node lights its source line and the assembly written for that line.

import { test, before } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { useBrowser, openPage, typeSource, assemblyText } from "./harness.mjs";
import { createLineLinks, parseMap } from "../../web/src/compile/linemap.js";

const session = useBrowser();
let page;

before(async () => {
  page = await openPage(session);
});

// The native tree, and the native map's assembly lines of each source line.
function native(source) {
  const dir = mkdtempSync(join(tmpdir(), "tern-tree-"));
  const path = join(dir, "prog.tern");
  writeFileSync(path, source);
  const tree = spawnSync(process.env.TERNC, ["--tree", path], { encoding: "latin1" });
  const mapPath = join(dir, "map");
  const asm = spawnSync(process.env.TERNC, ["--map", mapPath, path]);
  const links = createLineLinks(asm.stdout, parseMap(readFileSync(mapPath, "latin1")));
  rmSync(dir, { recursive: true, force: true });
  return { tree: tree.stdout, links };
}

const treeText = () => page.evaluate(() =>
  [...document.querySelectorAll("#tree .tree-node")].map((row) => row.textContent + "\n").join(""));

async function treeShownFor(source) {
  await page.waitForFunction((s) => document.getElementById("tree").dataset.source === s, source);
}

test("the Tree button shows the tree beside the assembly, and it follows the source", async () => {
  const tree = page.getByRole("tree", { name: "Tree" });
  assert.equal(await tree.isVisible(), false, "hidden until asked for");
  const sources = ["read n\nwhile n > 0 {\n  write n - 1 - 2\n  n = n - 1\n}\n", "x = -a * (b + 2)\nif x < 1 { } else { write x }\n", ""];
  await typeSource(page, sources[0]);
  await page.getByRole("button", { name: "Tree" }).click();
  assert.equal(await page.getByRole("button", { name: "Tree" }).getAttribute("aria-pressed"), "true");
  for (const source of sources) {
    await typeSource(page, source);
    await treeShownFor(source);
    assert.equal(await treeText(), native(source).tree, JSON.stringify(source));
  }
  assert.match(await tree.innerText(), /empty program/);
  const assembly = await page.getByLabel("Assembly", { exact: true }).boundingBox();
  const box = await tree.boundingBox();
  assert.ok(box.x >= assembly.x + assembly.width - 1 && Math.abs(box.y - assembly.y) < 40, "beside the assembly");
  await page.getByRole("button", { name: "Tree" }).click();
  assert.equal(await tree.isVisible(), false, "hidden again");
});

test("pointing at a node lights its source line and that line's assembly", async () => {
  const source = "read a\nwrite a +\n  2 * a\nwhile a > 0 { a = a - 1 }\n";
  const { links } = native(source);
  await typeSource(page, source);
  await page.getByRole("button", { name: "Tree" }).click();
  await treeShownFor(source);
  const asmLines = (await assemblyText(page)).split("\n");
  const rows = page.locator("#tree .tree-node");
  const count = await rows.count();
  const seen = new Set();
  for (let i = 0; i < count; i++) {
    const line = Number((await rows.nth(i).getAttribute("data-line")) ?? 0);
    if (line === 0 || seen.has(line)) continue;
    seen.add(line);
    await rows.nth(i).hover();
    const litSource = await page.locator("#source .cm-tern-linked").allTextContents();
    assert.deepEqual(litSource, [source.split("\n")[line - 1]], `node on line ${line}`);
    const litAsm = await page.locator("#assembly .cm-tern-linked").allTextContents();
    assert.deepEqual(litAsm, links.asmLinesOf(line).map((n) => asmLines[n - 1]), `assembly of line ${line}`);
  }
  assert.deepEqual([...seen].sort(), [1, 2, 3, 4], "nodes of every line were pointed at");
  await page.mouse.move(0, 0);
  assert.deepEqual(await page.locator("#source .cm-tern-linked").allTextContents(), []);

  // From the keyboard: End goes to the last node (the literal 1 of line 4).
  await page.getByRole("tree", { name: "Tree" }).focus();
  await page.keyboard.press("End");
  assert.equal(await page.locator('#tree [aria-selected="true"]').textContent(), "            LITERAL '1' 4");
  assert.deepEqual(await page.locator("#source .cm-tern-linked").allTextContents(), [source.split("\n")[3]]);
  await page.keyboard.press("Home");
  assert.equal(await page.locator('#tree [aria-selected="true"]').textContent(), "STATEMENT 1");
  assert.deepEqual(await page.locator("#source .cm-tern-linked").allTextContents(), ["read a"]);
  await page.getByRole("button", { name: "Tree" }).click();
});
