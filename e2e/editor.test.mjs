// Edit mode in the real program: looking at a note never changes its file,
// and typing into one changes only what was typed, tables and classes kept;
// a new note takes typing at once.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { Environment } from "./lib/harness.mjs";
import { noteFile } from "./lib/notes.mjs";
import { clickText, pressKeys } from "./lib/page.mjs";

const LONG = { timeoutMs: 30_000 };
// Past the page's 2 s autosave, with room for a slow machine.
const AUTOSAVE_WAIT_MS = 4_000;

const TABLE_BODY = [
  '<p class="lede" id="intro" style="color: #553">Herbs for the <mark>kitchen</mark> window, H<sub>2</sub>O daily.</p>',
  '<table class="herbs">',
  "<thead>",
  "<tr>",
  "<th>Herb</th>",
  '<th class="use">Use</th>',
  "</tr>",
  "</thead>",
  "<tbody>",
  "<tr>",
  "<td>Sage</td>",
  '<td class="use">tea</td>',
  "</tr>",
  "<tr>",
  "<td>Basil</td>",
  '<td class="use">pesto</td>',
  "</tr>",
  "</tbody>",
  "</table>",
  '<details class="more"><summary>Sources</summary><p>The old garden book, p. 12.</p></details>',
  "<ul>",
  '<li><input type="checkbox" checked="" disabled="" /> sow</li>',
  '<li><input type="checkbox" disabled="" /> water</li>',
  "</ul>",
].join("\n");

let env;
let vault;
before(async () => {
  env = await Environment.start("editor");
  vault = path.join(env.root, "vault");
  fs.mkdirSync(vault, { recursive: true });
  fs.writeFileSync(path.join(vault, "herbs.html"), noteFile("Herbs", TABLE_BODY));
});
after(async () => {
  await env?.stop();
});

const read = (rel) => fs.readFileSync(path.join(vault, rel), "utf8");
const withoutStamp = (text) => text.replace(/<meta name="brenik:modified" content="[^"]*">/, "");

const status = (s) => s.execute("return document.querySelector('.save-status')?.textContent.trim() ?? null;");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

test("edit mode writes only what was typed", async (t) => {
  fs.writeFileSync(env.pickerFile, vault);
  const original = read("herbs.html");
  await env.withSession("editor", async (s) => {
    await clickText(s, "button", "Open a folder");
    await clickText(s, ".sidebar .row", "Herbs");
    await s.waitFor(() => s.execute("return !!document.querySelector('iframe.preview');"), { ...LONG, what: "the preview" });
    await env.saveScreenshot(s, "table-preview");

    await t.test("editing a table without typing leaves the file as it was", async () => {
      await clickText(s, "button", "Edit");
      await s.waitFor(() => s.execute("return !!document.querySelector('.ProseMirror td');"), { ...LONG, what: "the table in the editor" });
      assert.deepEqual(
        await s.execute("return [...document.querySelectorAll('.ProseMirror td')].map((c) => c.textContent);"),
        ["Sage", "tea", "Basil", "pesto"],
      );
      await s.click(".ProseMirror td");
      // Nothing to wait for but the autosave that must not come.
      await sleep(AUTOSAVE_WAIT_MS);
      assert.equal(await status(s), "Saved");
      assert.equal(read("herbs.html"), original);
      await env.saveScreenshot(s, "table-edit");
    });

    await t.test("a typed word changes the file by that word only", async () => {
      await pressKeys(s, "\uE010 mint");
      await s.waitFor(() => read("herbs.html").includes("Sage mint"), { ...LONG, what: "the autosave" });
      await s.waitFor(async () => (await status(s)) === "Saved", { ...LONG, what: "the saved mark" });
      assert.equal(withoutStamp(read("herbs.html")), withoutStamp(original).replace("<td>Sage</td>", "<td>Sage mint</td>"));
    });
  });
});

test("a new note takes typing at once", async () => {
  await env.withSession("new-note", async (s) => {
    await s.waitFor(() => s.execute("return !!document.querySelector('.tabbar, .empty');"), { ...LONG, what: "the vault" });
    await s.click('button[aria-label="New tab"], .empty-action');
    await s.waitFor(() => s.execute("return document.activeElement?.classList.contains('ProseMirror') ?? false;"), {
      ...LONG,
      what: "the caret in the new note",
    });
    await pressKeys(s, "first thoughts");
    await s.waitFor(() => fs.existsSync(path.join(vault, "untitled.html")) && read("untitled.html").includes("<p>first thoughts</p>"), {
      ...LONG,
      what: "the new note on disk",
    });
  });
});
