// Edit mode in the real program: looking at a note never changes its file,
// and typing into one changes only what was typed, tables and classes kept,
// whatever markup a page brings and with its own head; typed wiki links keep
// the text around them; a new note takes typing at once.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { Environment } from "./lib/harness.mjs";
import { noteFile } from "./lib/notes.mjs";
import { NEW_WORD, otherChange, selectFirstWord } from "./lib/edit-word.mjs";
import { clickText, pressKeys } from "./lib/page.mjs";
import { sidebarRow } from "./lib/sidebar.mjs";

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

/** A page as documentation generators write one: a head of its own, the body in a wrapper. */
const page = (title, body) =>
  `<!DOCTYPE html>\n\n<html lang="en">\n  <head>\n    <meta charset="utf-8" />\n    <title>${title}</title>\n` +
  `    <link rel="stylesheet" type="text/css" href="_static/basic.css" />\n    <script src="_static/doc.js"></script>\n` +
  `  </head><body>\n    <div class="body" role="main">\n${body}\n    </div>\n  </body>\n</html>\n`;

// Markup the editor once rewrote around an edit; in each, the first plain word of a paragraph is edited.
const SHAPES = [
  [
    "Shape nested paragraphs",
    '<p class="availability"><a class="reference internal" href="intro.html#availability"><span class="std std-ref">Availability</span></a>: not Emscripten, not WASI.<p>This module does not work on <code class="docutils literal notranslate"><span class="pre">wasm32-emscripten</span></code>.</p>\n</p>\n<ul>\n<li><p>an item <em>with</em> words</p></li>\n</ul>\n<dl><dt>term</dt><dd><p>its meaning</p></dd></dl>',
  ],
  [
    "Shape code with spans",
    '<div class="highlight-pycon notranslate"><div class="highlight"><pre><span></span><span class="go">$ python -m asyncio</span>\n<span class="go">asyncio REPL ...</span>\n<span class="gp">&gt;&gt;&gt; </span><span class="kn">import</span> <span class="nn">asyncio</span>\n</pre></div>\n</div>\n<p>Words after the code.</p>',
  ],
  [
    "Shape links and code",
    '<p>Call <a class="reference internal" href="run.html#asyncio.run" title="asyncio.run"><code class="xref py py-func docutils literal notranslate"><span class="pre">run()</span></code></a> or <code><a href="other.html">other</a></code> first.</p>\n<p class="logo"><a href="index.html"><img class="logo" src="_static/logo.png" alt="Logo"/></a></p>',
  ],
  [
    "Shape attributes and controls",
    '<input type="checkbox" id="menuToggler" class="toggler__input" aria-controls="navigation" aria-pressed="false" role="button" aria-label="Menu" />\n<label for="menuToggler" class="toggler__label"><span></span></label>\n<nav role="navigation" aria-label="related"><ul><li class="right" style="margin-right: 10px"><a href="genindex.html" title="General Index" accesskey="I">index</a></li></ul></nav>\n<span id="anchor"></span><div class="empty"></div><odd-thing data-x="1">odd</odd-thing>\n<p id="lede" class="lede" title="tip">Plain words to edit.</p>',
  ],
];

let env;
let vault;
before(async () => {
  env = await Environment.start("editor");
  vault = path.join(env.root, "vault");
  fs.mkdirSync(vault, { recursive: true });
  fs.writeFileSync(path.join(vault, "herbs.html"), noteFile("Herbs", TABLE_BODY));
  SHAPES.forEach(([title, body], i) => fs.writeFileSync(path.join(vault, `shape-${i}.html`), page(title, body)));
  fs.writeFileSync(path.join(vault, "tabs.html"), noteFile("Tabs", "<p>About tabs.</p>"));
  fs.writeFileSync(path.join(vault, "hotkeys.html"), noteFile("Hotkeys", "<p>About keys.</p>"));
  fs.writeFileSync(path.join(vault, "typed.html"), noteFile("Typed links", "<p>Start.</p>"));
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

/** Opens the note with this title in Edit. */
async function editNote(s, title) {
  await s.clickElement(await sidebarRow(s, title, { exact: true }));
  await s.waitFor(() => s.execute("return document.querySelector('.title-field')?.value ?? null;").then((t) => t === title), { ...LONG, what: `the tab of ${title}` });
  await clickText(s, "button", "Edit");
  await s.waitFor(() => s.execute("return !!document.querySelector('.ProseMirror');"), { ...LONG, what: "the editor" });
}

test("a word typed in a page changes that word only, whatever the page's markup", async (t) => {
  await env.withSession("shapes", async (s) => {
    await s.waitFor(() => s.execute("return !!document.querySelector('.sidebar .row');"), { ...LONG, what: "the vault" });
    for (const [i, [title]] of SHAPES.entries()) {
      await t.test(title, async () => {
        const rel = `shape-${i}.html`;
        const original = read(rel);
        await editNote(s, title);
        if (i === 1) {
          // The code block shows its lines as written.
          const code = await s.execute("return document.querySelector('.ProseMirror pre')?.textContent ?? null;");
          assert.equal(code, "$ python -m asyncio\nasyncio REPL ...\n>>> import asyncio\n");
        }
        if (i === 2) {
          // Every link shows (around code, inside code, around the logo), with no attributes of the editor's own.
          const links = await s.execute("return [...document.querySelectorAll('.ProseMirror a')].map((a) => [a.getAttribute('href'), a.textContent, a.hasAttribute('target'), a.hasAttribute('rel')]);");
          assert.deepEqual(links, [["run.html#asyncio.run", "run()", false, false], ["other.html", "other", false, false], ["index.html", "", false, false]]);
        }
        const word = await selectFirstWord(s);
        assert.equal(typeof word, "string", `a word to edit: ${JSON.stringify(word)}`);
        await pressKeys(s, NEW_WORD);
        await s.waitFor(() => read(rel).includes(NEW_WORD), { ...LONG, what: "the autosave" });
        await s.waitFor(async () => (await status(s)) === "Saved", { ...LONG, what: "the saved mark" });
        const saved = read(rel);
        assert.equal(otherChange(original, saved, word), null, saved);
        // The page's own head stays, with the note's entries added to it.
        assert.ok(saved.startsWith('<!DOCTYPE html>\n\n<html lang="en">\n  <head>\n    <meta name="brenik:version" content="1">'), saved);
        assert.ok(saved.includes(`    <title>${title}</title>\n    <link rel="stylesheet"`), saved);
        if (i === 0) await env.saveScreenshot(s, "shape-nested-edit");
      });
    }

    await t.test("typed wiki links keep the text around them as typed", async () => {
      await editNote(s, "Typed links");
      await s.execute("document.querySelector('.ProseMirror').editor.commands.focus('end'); return null;");
      await pressKeys(s, " See [[Tabs]] and [[Hotkeys|keys]].");
      const typed = /<p>Start\. See <brenik-link target="tabs">Tabs<\/brenik-link> and <brenik-link target="hotkeys">keys<\/brenik-link>\.<\/p>/;
      await s.waitFor(() => read("typed.html").includes("keys</brenik-link>"), { ...LONG, what: "the typed links on disk" });
      await s.waitFor(async () => (await status(s)) === "Saved" && typed.test(read("typed.html")), { ...LONG, what: `${typed} on disk` }).catch((e) => {
        throw new Error(`${e.message}: ${read("typed.html")}`);
      });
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
