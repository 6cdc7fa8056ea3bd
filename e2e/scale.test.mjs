// The views at a few hundred notes in the real program: they draw only what
// is near the screen, yet scrolling to the end shows every note, in order;
// a save shows up in every view and in the sidebar; a note written by
// another program arrives once the watcher has indexed it.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { Environment } from "./lib/harness.mjs";
import { noteFile as fixtureNote } from "./lib/notes.mjs";
import { sidebarRow } from "./lib/sidebar.mjs";

const LONG = { timeoutMs: 30_000 };
const FOLDERS = ["atlas", "brook", "cinder"];
const COUNT = 300;
// A small PNG: the gallery's covers.
const PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAYAAAAECAIAAAAiZtkUAAAAPUlEQVR4nA3IMQEAMAgDwQqrh98jgpk5IqIEJShqb7xzhUSLiBErzi1UdJFiiq1fRqZNzJj1r6DQIWHChgdmhB9RhlBErQAAAABJRU5ErkJggg==",
  "base64",
);

let env;
let vault;
/** Every note as generated: path, title, modified. Newest last. */
const notes = [];

const iso = (i) => new Date(Date.UTC(2024, 0, 1) + i * 3_600_000).toISOString().replace(".000Z", "+00:00");

/** A generated note's file: a body of `words` words, and the cover image when it has one. */
function noteFile({ title, modified, tags, cover, words }) {
  const body = `<p>${Array.from({ length: words }, (_, w) => `word${w}`).join(" ")}</p>${cover ? '<img src="cover.png">' : ""}`;
  return fixtureNote(title, body, { modified, tags });
}

before(async () => {
  env = await Environment.start("scale");
  vault = path.join(env.root, "vault");
  for (const folder of ["", ...FOLDERS]) fs.mkdirSync(path.join(vault, folder), { recursive: true });
  fs.writeFileSync(path.join(vault, "cover.png"), PNG);
  for (const folder of FOLDERS) fs.writeFileSync(path.join(vault, folder, "cover.png"), PNG);
  for (let i = 0; i < COUNT; i++) {
    const folder = i % 4 === 0 ? "" : FOLDERS[i % 3];
    const rel = path.posix.join(folder, `note-${String(i).padStart(3, "0")}.html`);
    const note = { path: rel, title: `Note ${i}`, modified: iso(i), tags: `t${i % 5},shared`, cover: i % 3 === 0, words: 20 + ((i * 37) % 900) };
    fs.writeFileSync(path.join(vault, rel), noteFile(note));
    notes.push(note);
  }
});
after(async () => {
  await env?.stop();
});

const newestFirst = (list) => [...list].sort((a, b) => (a.modified < b.modified ? 1 : -1)).map((n) => n.path);

/**
 * Scrolls the view's scroller from the top to the end, collecting the
 * data-card of every card drawn on the way, in order of first sight; also the
 * most cards drawn at once.
 */
const sweep = (s, view, items = "[data-card]") =>
  s.execute(
    `const view = arguments[0];
     const items = arguments[1];
     const keyOf = (el) => el.dataset.card ?? el.querySelector(".name").textContent;
     return (async () => {
     const scroller = document.querySelector('[data-view="' + view + '"]');
     const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
     const seen = [];
     const known = new Set();
     let most = 0;
     const look = () => {
       const cards = [...scroller.querySelectorAll(items)];
       most = Math.max(most, cards.length);
       // By row, then in the row's own order; never by where a card is
       // drawn, which moves while the cards come in.
       const rank = (el) => Number(view === "gallery" ? el.dataset.tile : el.closest("[data-row]").dataset.row);
       const order = cards.sort((a, b) => rank(a) - rank(b));
       for (const card of order) if (!known.has(keyOf(card))) { known.add(keyOf(card)); seen.push(keyOf(card)); }
     };
     scroller.scrollTop = 0;
     await frame();
     for (let guard = 0; guard < 2000; guard++) {
       look();
       if (scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 1) break;
       scroller.scrollTop += Math.max(50, scroller.clientHeight - 40);
       await frame();
     }
     await frame();
     look();
     scroller.scrollTop = 0;
     return { seen, most };
     })();`,
    [view, items],
  );

/** Clicks the element holding text once it can be clicked (the sidebar slides in). */
async function clickWhenShown(s, css, text) {
  await s.waitFor(
    async () => {
      const id = await s.findByText(css, text);
      return id && s.clickElement(id).then(() => true, () => false);
    },
    { ...LONG, what: `${css} "${text}"` },
  );
}

async function show(s, view) {
  await s.click(`button[title="${view}"]`);
  const css = `[data-view="${view === "Specimens" ? "drawer" : view.toLowerCase()}"] [data-card]`;
  await s.waitFor(() => s.execute("return document.querySelectorAll(arguments[0]).length > 0;", [css]), { ...LONG, what: `the ${view} cards` });
}

test("every view shows every note in its order while drawing only what is near the screen", async (t) => {
  fs.writeFileSync(env.pickerFile, vault);
  await env.withSession("scale", async (s) => {
    const inOrder = newestFirst(notes);
    await s.click("button.btn-primary");
    await s.waitFor(async () => (await s.execute("return document.querySelectorAll('.sidebar .row').length;")) > 0, { ...LONG, what: "the tree" });
    await s.click('button[title="Hide sidebar"]');

    await t.test("the library: cards newest first", async () => {
      await show(s, "Library");
      const { seen, most } = await sweep(s, "library");
      assert.deepEqual(seen, inOrder);
      assert.ok(most < COUNT / 2, `only cards near the screen are drawn (${most} at most)`);
      await env.saveScreenshot(s, "library");
    });

    await t.test("the shelf: the top level first, then the folders, each newest first", async () => {
      await show(s, "Shelf");
      const shelves = ["", ...FOLDERS].flatMap((f) => newestFirst(notes.filter((n) => path.posix.dirname(n.path) === (f || "."))));
      const { seen, most } = await sweep(s, "shelf");
      assert.deepEqual(seen, shelves);
      assert.ok(most < COUNT, `only spines near the screen are drawn (${most} at most)`);
      await env.saveScreenshot(s, "shelf");
    });

    await t.test("the gallery: the notes with covers, in list order", async () => {
      await show(s, "Gallery");
      const { seen, most } = await sweep(s, "gallery");
      assert.deepEqual(seen, newestFirst(notes.filter((n) => n.cover)));
      assert.ok(most < notes.filter((n) => n.cover).length, `only tiles near the screen are drawn (${most} at most)`);
      await s.waitFor(() => s.execute("return document.querySelector('.tile img')?.naturalWidth > 0;"), { ...LONG, what: "a cover" });
      await env.saveScreenshot(s, "gallery");
    });

    await t.test("the drawer: newest first, numbered to the last", async () => {
      await show(s, "Specimens");
      const { seen, most } = await sweep(s, "drawer");
      assert.deepEqual(seen, inOrder);
      assert.ok(most < COUNT / 2, `only cards near the screen are drawn (${most} at most)`);
      await env.saveScreenshot(s, "drawer");
    });

    await t.test("the sidebar: an open folder's rows and many search results, all reached by scrolling", async () => {
      await s.click('button[title="Show sidebar"]');
      await clickWhenShown(s, ".sidebar .row", "atlas");
      const root = (await s.invoke("list_directory", { relPath: null })).value;
      const atlas = (await s.invoke("list_directory", { relPath: "atlas" })).value;
      const title = (entry) => notes.find((n) => n.path === entry.path)?.title ?? entry.name;
      const rootNotes = root.filter((e) => !e.is_dir).sort((a, b) => a.name.localeCompare(b.name));
      const tree = ["atlas", ...atlas.map(title), "brook", "cinder", ...rootNotes.map(title)];
      await s.waitFor(() => s.findByText('.sidebar .row[aria-level="2"] .name', title(atlas[0])), { ...LONG, what: "the folder's rows" });
      const { seen, most } = await sweep(s, "sidebar", ".row");
      assert.deepEqual(seen, tree);
      assert.ok(most < tree.length / 2, `only rows near the screen are drawn (${most} at most)`);
      await s.sendKeys('.sidebar input[type="search"]', "shared");
      await s.waitFor(() => s.execute("return document.querySelectorAll('.sidebar .row.result').length > 0;"), { ...LONG, what: "results" });
      const hits = (await s.invoke("search_notes", { query: "shared" })).value;
      assert.ok(hits.length >= 50, `${hits.length} hits`);
      const results = await sweep(s, "sidebar", ".row.result");
      assert.deepEqual(results.seen, hits.map((h) => h.title));
      assert.ok(results.most < hits.length, `only results near the screen are drawn (${results.most} at most)`);
      await env.saveScreenshot(s, "sidebar-search");
      await s.execute("const f = document.querySelector('.sidebar input[type=\"search\"]'); f.value = ''; f.dispatchEvent(new Event('input', { bubbles: true })); return null;");
      await s.waitFor(() => s.findByText(".sidebar .row", "atlas"), { ...LONG, what: "the tree again" });
      await s.click('button[title="Hide sidebar"]');
    });

    await t.test("a saved title shows in every view and in the sidebar", async () => {
      const target = notes.find((n) => n.cover && path.posix.dirname(n.path) === ".");
      await s.click('button[title="Show sidebar"]');
      await clickWhenShown(s, ".sidebar .row", target.title);
      await s.waitFor(() => s.execute("return document.querySelector('.title-field')?.value;").then((v) => v === target.title), { ...LONG, what: "its tab" });
      await s.execute("const f = document.querySelector('.title-field'); f.select(); return null;");
      await s.sendKeys(".title-field", "Renamed Lantern");
      await clickWhenShown(s, ".note-header button", "Save");
      await s.waitFor(() => s.execute("return document.querySelector('.save-status')?.textContent.trim();").then((v) => v === "Saved"), { ...LONG, what: "the save" });
      await s.waitFor(() => s.findByText(".sidebar .row .name", "Renamed Lantern"), { ...LONG, what: "the sidebar's row" });
      await s.click('button[title="Hide sidebar"]');
      for (const [view, key] of [["Library", "library"], ["Shelf", "shelf"], ["Gallery", "gallery"], ["Specimens", "drawer"]]) {
        await show(s, view);
        // The saved note is now the newest: it is the first card.
        const first = await s.execute(
          "const c = document.querySelector('[data-view=\"' + arguments[0] + '\"] [data-card=\"' + arguments[1] + '\"]'); return c ? (c.getAttribute('aria-label') || c.querySelector('.title')?.textContent) : null;",
          [key, target.path],
        );
        assert.equal(first, "Renamed Lantern", view);
      }
    });

    await t.test("a note written by another program arrives after the watcher's debounce", async () => {
      fs.writeFileSync(path.join(vault, "from-outside.html"), noteFile({ title: "From Outside", modified: iso(COUNT + 10), tags: "", cover: false, words: 3 }));
      // The watcher's push brings it: no save, no listing asked for.
      await show(s, "Library");
      await s.waitFor(() => s.findByText('[data-view="library"] [data-card] .title', "From Outside"), { ...LONG, what: "the outside note's card" });
      await s.click('button[title="Show sidebar"]');
      assert.ok(await sidebarRow(s, "From Outside", { exact: true, timeoutMs: LONG.timeoutMs }), "the outside note in the sidebar");
    });
  });
});
