// The window as a person uses it: the shortcut keys wherever the focus is
// (the note's preview frame included, whose own script still reaches
// nothing), a long "Linked from" band that leaves the note its room, notes
// without styles of their own shown in the reading style, the forgiving
// search that finds every word on the page and shows what a note spells as
// text, the dialogs' keys; and screenshots of each screen to look at.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { Environment } from "./lib/harness.mjs";
import { noteFile as note } from "./lib/notes.mjs";
import { sidebarRow as findSidebarRow } from "./lib/sidebar.mjs";

// Generous: CI machines are small and run other suites alongside.
const LONG = { timeoutMs: 30_000 };
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const CONTROL = "\uE009";
const ESCAPE = "\uE00C";

let env;
let vault;
before(async () => {
  env = await Environment.start("ux");
  vault = path.join(env.root, "vault");
  fs.mkdirSync(path.join(vault, "refs"), { recursive: true });
  fs.writeFileSync(path.join(vault, "welcome.html"), note("Welcome", "<p>hello from the fixture</p>"));
  fs.writeFileSync(path.join(vault, "plan.html"), note("Plan", "<p>the plan</p>"));
  // A note as another program writes it: no styles of its own.
  fs.writeFileSync(
    path.join(vault, "bare.html"),
    '<!DOCTYPE html>\n<html><head><meta name="brenik:title" content="Bare"></head><body>' +
      '<h1>Bare</h1><p>From elsewhere, with a <a href="https://example.invalid/">web link</a> and a ' +
      '<brenik-link target="plan">wiki link</brenik-link>.</p></body></html>',
  );
  fs.writeFileSync(
    path.join(vault, "styled.html"),
    note("Styled", "<style>body { font-size: 20px; background: rgb(255, 255, 255); } a { color: rgb(200, 0, 0); }</style><p>mine, <a href='#x'>my link</a></p>"),
  );
  // Thirty notes link to one.
  for (let i = 1; i <= 30; i++) {
    const n = String(i).padStart(2, "0");
    fs.writeFileSync(path.join(vault, "refs", `ref-${n}.html`), note(`Ref ${n}`, '<p>see <brenik-link target="popular">popular</brenik-link></p>'));
  }
  // Words that full-text query syntax trips over, and the same words apart.
  fs.writeFileSync(
    path.join(vault, "tricky.html"),
    note(
      "Tricky",
      "<p>A lantern for drag-and-drop, don't, e.g. this, #tag and note-05193.</p>" +
        '<p>Café Straße (parens) a:b ^caret "quoted words" wild AND OR NOT NEAR.</p>',
    ),
  );
  fs.writeFileSync(path.join(vault, "scattered.html"), note("Scattered", "<p>drop it, then drag it, and so on</p>"));
  // Blocks as the editor writes them, and text that spells markup.
  fs.writeFileSync(
    path.join(vault, "spelled.html"),
    note(
      "Spelled",
      '<p>it says &lt;img src=x onerror="window.__spelled = 1"&gt; &amp; zebra</p>' +
        "<h2>Weekend shopping</h2><ul><li><p>milk</p></li><li><p>eggs</p></li></ul>",
    ),
  );
  // Enough folders that the last ones lie below the sidebar's fold.
  for (let i = 1; i <= 24; i++) fs.mkdirSync(path.join(vault, `f${String(i).padStart(2, "0")}`));
  fs.writeFileSync(path.join(vault, "popular.html"), note("Popular", "<p>" + "A paragraph that many notes point at. ".repeat(40) + "</p>"));
});
after(async () => {
  await env?.stop();
});

const file = (rel) => path.join(vault, rel);
const read = (rel) => (fs.existsSync(file(rel)) ? fs.readFileSync(file(rel), "utf8") : null);
const texts = (s, css) => s.execute("return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim());", [css]);
const activeTitle = (s) => s.execute("return document.querySelector('.title-field')?.value ?? null;");
const tabTitles = (s) => texts(s, "[role=tab] .label");

const sidebarRow = (s, text) => findSidebarRow(s, text);

const clickText = (s, css, text) => s.clickText(css, text, LONG);

async function openNote(s, rowText, title = rowText) {
  await s.clickElement(await sidebarRow(s, rowText));
  await s.waitFor(async () => (await activeTitle(s)) === title, { ...LONG, what: `the tab of ${title}` });
}

/** Presses keys as a person does: each down in order, then each up in reverse. */
function press(s, ...keys) {
  const down = keys.map((value) => ({ type: "keyDown", value }));
  const up = keys.toReversed().map((value) => ({ type: "keyUp", value }));
  return s.cmd("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions: [...down, ...up] }] });
}

/** Clicks into the shown note's preview frame; the focus is then inside it. */
async function clickIntoPreview(s) {
  const frame = await s.waitFor(() => s.find("iframe.preview"), { ...LONG, what: "the preview frame" });
  await s.clickElement(frame);
  await s.waitFor(() => s.execute("return document.activeElement?.tagName === 'IFRAME';"), { ...LONG, what: "focus in the frame" });
}

/** Runs a script inside the preview frame (its document is the note's own). */
async function inPreview(s, script, args = []) {
  const frame = await s.find("iframe.preview");
  await s.cmd("POST", "/frame", { id: { [ELEMENT]: frame } });
  try {
    return await s.execute(script, args);
  } finally {
    await s.cmd("POST", "/frame/parent", {});
  }
}

/** Saves a screenshot once what moves has come to rest and been painted. */
const shot = (s, name) => env.saveSettledScreenshot(s, name);

/** Opens the fixture vault from the welcome screen; a later session finds it open already. */
async function openVault(s) {
  fs.writeFileSync(env.pickerFile, vault);
  const remembered = fs.existsSync(env.settingsPath) && JSON.parse(fs.readFileSync(env.settingsPath, "utf8")).last_vault_path;
  if (!remembered) await clickText(s, "button", "Open a folder");
  await sidebarRow(s, "Welcome");
}

test("the shortcut keys work with the focus in the preview frame, whose script reaches nothing", async (t) => {
  // The note's script tries every way it has at the page and reports what it got.
  fs.writeFileSync(
    file("hostile.html"),
    note(
      "Hostile",
      `<p>nothing to see</p><script>(async () => {
        const out = {};
        try { out.parentBridge = typeof parent.__brenik_bridge; } catch (e) { out.parentBridge = "blocked"; }
        try { parent.__brenik_bridge.shortcut("w"); out.parentShortcut = "called"; } catch (e) { out.parentShortcut = "blocked"; }
        out.ownBridge = typeof window.__brenik_bridge;
        out.shortcutChannel = typeof window.webkit.messageHandlers.brenikShortcut;
        const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.brenik;
        out.replies = [];
        for (const m of [{ cmd: "create_note", args: JSON.stringify({ title: "Planted", parentDir: null }) }, { secret: "", cmd: "shortcut", args: "{}" }]) {
          try { out.replies.push(String(await h.postMessage(m))); } catch (e) { out.replies.push("threw " + e); }
        }
        for (const key of ["w", "t", "s", "o"]) {
          const init = { key, ctrlKey: true, metaKey: true, bubbles: true, cancelable: true };
          document.dispatchEvent(new KeyboardEvent("keydown", init));
          window.dispatchEvent(new KeyboardEvent("keydown", init));
          try { parent.document.dispatchEvent(new KeyboardEvent("keydown", init)); } catch (e) {}
          parent.postMessage({ key, ctrlKey: true }, "*");
        }
        parent.postMessage({ hostile: out }, "*");
      })();</script>`,
    ),
  );
  await env.withSession("shortcuts", async (s) => {
    await s.waitFor(() => s.findByText("button", "Open a folder"), { ...LONG, what: "the welcome screen" });
    await shot(s, "welcome");
    await openVault(s);
    const files = fs.readdirSync(vault).sort();

    await t.test("a note's script in the preview reaches nothing, not even the shortcuts", async () => {
      await s.execute(`window.__hostileReport = new Promise((resolve) =>
        window.addEventListener("message", (e) => { if (e.data && e.data.hostile) resolve(e.data.hostile); }));
        return null;`);
      await openNote(s, "Hostile");
      const report = await s.waitFor(() => s.execute("return window.__hostileReport;"), { ...LONG, what: "the frame's report" });
      assert.deepEqual(report, {
        parentBridge: "blocked",
        parentShortcut: "blocked",
        ownBridge: "undefined",
        shortcutChannel: "undefined",
        replies: ["0IPC call refused", "0IPC call refused"],
      });
      // Its forged keys and messages did nothing: the tab is there alone, no file was made.
      assert.deepEqual(await tabTitles(s), ["Hostile"]);
      assert.equal(read("planted.html"), null);
      assert.deepEqual(fs.readdirSync(vault).sort(), files);
    });

    await t.test("Control-W closes the tab and Control-T opens one", async () => {
      await clickIntoPreview(s);
      await press(s, CONTROL, "w");
      await s.waitFor(async () => (await tabTitles(s)).length === 0, { ...LONG, what: "the tab to close" });
      await openNote(s, "Plan");
      await clickIntoPreview(s);
      await press(s, CONTROL, "t");
      await s.waitFor(async () => (await tabTitles(s)).join("|") === "Plan|Untitled", { ...LONG, what: "a new tab" });
    });

    await t.test("Control-S saves the tab", async () => {
      await openNote(s, "Plan");
      // A title edit starts no autosave: only the key can write it.
      await s.sendKeys(".title-field", " Revised");
      await clickIntoPreview(s);
      await press(s, CONTROL, "s");
      await s.waitFor(() => read("plan.html").includes('content="Plan Revised"'), { ...LONG, what: "the save on disk" });
    });

    await t.test("Control-O opens a note file through the picker", async () => {
      fs.writeFileSync(env.pickerFile, file("welcome.html"));
      await clickIntoPreview(s);
      await press(s, CONTROL, "o");
      await s.waitFor(async () => (await activeTitle(s)) === "Welcome", { ...LONG, what: "the picked note" });
    });

    await t.test("with the focus in the page each key acts once", async () => {
      const before = (await tabTitles(s)).length;
      await s.click(".title-field");
      await press(s, CONTROL, "t");
      await s.waitFor(async () => (await tabTitles(s)).length === before + 1, { ...LONG, what: "one new tab" });
      await press(s, CONTROL, "w");
      await s.waitFor(async () => (await tabTitles(s)).length === before, { ...LONG, what: "it to close" });
      // Shift makes it another key, which the page leaves alone.
      await press(s, CONTROL, "\uE008", "t");
      assert.equal((await tabTitles(s)).length, before);
    });
  });
});

/** The box of the first element matching css, in the page or (by default) the top page. */
const box = (s, css) =>
  s.execute("const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, height: r.height };", [css]);

test("reading: a note's room beside many backlinks, the reading style, the dialogs", async (t) => {
  await env.withSession("reading", async (s) => {
    await openVault(s);

    await t.test("thirty backlinks scroll in their band and leave the note most of the column", async () => {
      await openNote(s, "Popular");
      await s.waitFor(async () => (await texts(s, ".backlinks .link")).length === 30, { ...LONG, what: "the backlinks" });
      const column = await box(s, ".main-column");
      const band = await box(s, ".backlinks");
      const preview = await box(s, "iframe.preview");
      assert.ok(band.height <= column.height * 0.4, `band ${band.height} of ${column.height}`);
      assert.ok(preview.height >= column.height * 0.5, `preview ${preview.height} of ${column.height}`);
      assert.ok(band.bottom <= column.bottom + 0.5, "the band runs out of the window");
      // Every link can still be reached.
      const last = await s.execute(`const list = document.querySelector(".backlinks .list");
        const links = list.querySelectorAll(".link");
        links[links.length - 1].scrollIntoView({ block: "nearest" });
        const l = links[links.length - 1].getBoundingClientRect(), b = list.getBoundingClientRect();
        return { scrolls: list.scrollHeight > list.clientHeight, shown: l.top >= b.top - 0.5 && l.bottom <= b.bottom + 0.5, text: links[links.length - 1].textContent.trim() };`);
      assert.equal(last.scrolls, true);
      assert.equal(last.shown, true);
      assert.match(last.text, /^refs\/ref \d\d$/);
      await shot(s, "backlinks");
    });

    await t.test("a note without styles shows in the reading style, clear of the mode button", async () => {
      await openNote(s, "Bare");
      const frame = await box(s, "iframe.preview");
      const button = await box(s, ".mode-switch");
      const look = await inPreview(s, `const css = (sel) => getComputedStyle(document.querySelector(sel));
        const heading = document.querySelector("h1").getBoundingClientRect();
        return { maxWidth: css("body").maxWidth, fontSize: css("body").fontSize, background: css("body").backgroundColor,
          link: css("a").color, wiki: css("brenik-link").color, wikiLine: css("brenik-link").textDecorationLine, headingTop: heading.top };`);
      assert.deepEqual(
        { ...look, headingTop: undefined },
        { maxWidth: "680px", fontSize: "17px", background: "rgb(247, 243, 232)", link: "rgb(61, 90, 79)", wiki: "rgb(61, 90, 79)", wikiLine: "underline", headingTop: undefined },
      );
      assert.ok(frame.top + look.headingTop >= button.bottom, `text at ${frame.top + look.headingTop}, button to ${button.bottom}`);
      await shot(s, "preview");
    });

    await t.test("a note's own styles win over the reading style", async () => {
      await openNote(s, "Styled");
      const look = await inPreview(s, `const css = (sel) => getComputedStyle(document.querySelector(sel));
        return { fontSize: css("body").fontSize, background: css("body").backgroundColor, link: css("a").color, maxWidth: css("body").maxWidth };`);
      assert.deepEqual(look, { fontSize: "20px", background: "rgb(255, 255, 255)", link: "rgb(200, 0, 0)", maxWidth: "680px" });
    });

    await t.test("edit mode", async () => {
      // Its title was changed by the shortcut's save above.
      await openNote(s, "Plan Revised");
      await clickText(s, "button", "Edit");
      await s.waitFor(() => s.execute("return !!document.querySelector('.ProseMirror');"), { ...LONG, what: "the editor" });
      await shot(s, "edit");
    });

    await t.test("the confirm dialog takes the focus: Escape closes it at once", async () => {
      const row = await sidebarRow(s, "Plan");
      await s.contextClick(row);
      await clickText(s, ".menu .item", "Delete");
      await s.waitFor(() => s.findByText("[role=dialog] .message", '"Plan Revised"'), { ...LONG, what: "the confirmation" });
      await shot(s, "confirm");
      await press(s, ESCAPE);
      await s.waitFor(async () => (await s.execute("return document.querySelector('[role=dialog]') === null;")), { ...LONG, what: "the dialog to close" });
      assert.notEqual(read("plan.html"), null);
    });

    await t.test("the prompt and the command-line dialogs", async () => {
      const row = await sidebarRow(s, "Plan");
      await s.contextClick(row);
      await clickText(s, ".menu .item", "Rename…");
      await s.waitFor(() => s.execute("return document.activeElement?.classList.contains('field');"), { ...LONG, what: "the prompt" });
      await shot(s, "prompt");
      await press(s, ESCAPE);
      await s.waitFor(() => s.execute("return document.querySelector('[role=dialog]') === null;"), { ...LONG, what: "the prompt to close" });
      await s.click('button[aria-label="Hide sidebar"]');
      await s.click('.rail button[aria-label="Install CLI"]');
      await s.waitFor(() => s.findByText("[role=dialog] h2", "Command-line Interface"), { ...LONG, what: "the CLI dialog" });
      await shot(s, "cli");
      await press(s, ESCAPE);
      await s.waitFor(() => s.execute("return document.querySelector('[role=dialog]') === null;"), { ...LONG, what: "the CLI dialog to close" });
    });
  });
});

/** Replaces the search field's text as typing it would. */
async function search(s, text) {
  await s.execute(`const f = document.querySelector(".sidebar input[type=search]"); f.value = ""; f.dispatchEvent(new Event("input", { bubbles: true })); return null;`);
  if (text !== "") await s.sendKeys(".sidebar input[type=search]", text);
}

const searchOutcome = (s) =>
  s.execute(`const list = document.querySelector(".sidebar .list");
    if (list.querySelector(".status")?.textContent === "Searching…") return null;
    return [...list.querySelectorAll(".row.result .name")].map((e) => e.textContent.trim()).join("|") || list.querySelector(".status")?.textContent || null;`);

/** Whether the element lies wholly inside the sidebar's scrolling list. */
const insideList = (s, css) =>
  s.execute(`const el = document.querySelector(arguments[0]);
    if (!el) return false;
    const r = el.getBoundingClientRect(), l = document.querySelector(".sidebar .list").getBoundingClientRect();
    return r.top >= l.top - 0.5 && r.bottom <= l.bottom + 0.5;`, [css]);

test("the sidebar: forgiving search, menus and inputs that stay in view", async (t) => {
  await env.withSession("sidebar", async (s) => {
    await openVault(s);

    await t.test("typed text finds its notes, whatever its punctuation", async () => {
      const cases = [
        ["lant", "Tricky"],
        ["drag-and-drop", "Tricky"],
        ["don't", "Tricky"],
        ["e.g.", "Tricky"],
        ["#tag", "Tricky"],
        ["note-05193", "Tricky"],
        ["café", "Tricky"],
        ["strasse", "No matches"],
        ["Straße", "Tricky"],
        ["(parens)", "Tricky"],
        ["a:b", "Tricky"],
        ["^caret", "Tricky"],
        ['"quoted words"', "Tricky"],
        ["wild*", "Tricky"],
        ["AND OR NOT NEAR", "Tricky"],
        ["NEAR(", "Tricky"],
        // Each word as typed: these two are not next to each other there.
        ["NEAR(lantern", "No matches"],
        ["drag drop", "Scattered|Tricky"],
        ["shopping", "Spelled"],
        ["milk", "Spelled"],
        ["eggs", "Spelled"],
        ["* - ^", "No matches"],
      ];
      for (const [typed, outcome] of cases) {
        await search(s, typed);
        const got = await s.waitFor(() => searchOutcome(s), { ...LONG, what: `the outcome of ${typed}` });
        assert.equal(got.split("|").sort().join("|"), outcome, typed);
      }
      // What the page makes of the hardest of them is valid for the index itself.
      for (const query of [
        '"""quoted" "phrase"""*',
        '"NEAR(a" "b)"*',
        '"{title" "body}:x"*',
        '"-excluded" "^start" "a:b"*',
        '"wild*" "card"*',
        '"cats" "AND" "dogs" "OR" "NOT"*',
        '"日本語" "١٢٣" "Straße"*',
      ]) {
        const r = await s.invoke("search_notes", { query });
        assert.equal(r.ok, true, `${query}: ${r.error}`);
      }
      await search(s, "drag-and-drop");
      await s.waitFor(async () => (await searchOutcome(s)) === "Tricky", LONG);
      await shot(s, "search");
      await search(s, "");
    });

    await t.test("a snippet shows what the note spells as text and runs nothing", async () => {
      await search(s, "zebra");
      await s.waitFor(async () => (await searchOutcome(s)) === "Spelled", { ...LONG, what: "the hit" });
      const snippet = await s.execute(`const el = document.querySelector(".sidebar .row.result .snippet");
        return { text: el.textContent, elements: [...el.querySelectorAll("*")].map((e) => e.tagName) };`);
      assert.equal(snippet.text, 'it says <img src=x onerror="window.__spelled = 1"> & zebra\nWeekend shopping\nmilk\neggs');
      assert.deepEqual(snippet.elements, ["MARK"]);
      await shot(s, "search-spelled");
      assert.equal(await s.execute("return window.__spelled ?? null;"), null);
      await search(s, "");
    });

    await t.test("a click into the preview closes the context menu", async () => {
      await openNote(s, "Welcome");
      const row = await sidebarRow(s, "Welcome");
      await s.contextClick(row);
      await s.waitFor(() => s.execute("return !!document.querySelector('.menu');"), { ...LONG, what: "the menu" });
      await s.clickElement(await s.find("iframe.preview"));
      await s.waitFor(() => s.execute("return !document.querySelector('.menu');"), { ...LONG, what: "the menu to close" });
    });

    await t.test("the sort menu follows the pointer, not the focus", async () => {
      const sortOpen = () => s.execute("return getComputedStyle(document.querySelector('.sort-menu')).visibility === 'visible';");
      const sortShown = () => s.execute("return getComputedStyle(document.querySelector('.sort-menu')).opacity === '1';");
      const moveTo = (origin, x = 0, y = 0) =>
        s.cmd("POST", "/actions", { actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [{ type: "pointerMove", duration: 0, origin, x, y }] }] });
      await moveTo({ [ELEMENT]: await s.find('.sidebar button[aria-label="Sort"]') });
      await s.waitFor(sortShown, { ...LONG, what: "the sort menu" });
      await clickText(s, ".sort-menu .sort-item", "Modified");
      await moveTo("viewport", 700, 400);
      await s.waitFor(async () => !(await sortOpen()), { ...LONG, what: "the sort menu to close" });
      await s.execute("document.querySelector('.sidebar button[aria-label=\"Sort\"]').focus(); return null;");
      assert.equal(await sortOpen(), false);
    });

    await t.test("New note here under the lowest folder in view opens wholly visible", async () => {
      await s.execute("document.querySelector('.sidebar .list').scrollTop = 0; return null;");
      // The lowest folder row that shows whole.
      const name = await s.execute(`const l = document.querySelector(".sidebar .list").getBoundingClientRect();
        const rows = [...document.querySelectorAll(".sidebar .row.is-dir")].filter((r) => r.getBoundingClientRect().bottom <= l.bottom);
        return rows[rows.length - 1].textContent.trim();`);
      const row = await s.findByText(".sidebar .row.is-dir", name);
      await s.contextClick(row);
      await clickText(s, ".menu .item", "New note here");
      await s.waitFor(() => insideList(s, ".sidebar .list .inline-input"), { ...LONG, what: "the whole input in view" });
      assert.equal(await s.execute("return document.activeElement === document.querySelector('.sidebar .list .inline-input input');"), true);
      await press(s, ESCAPE);
    });

    await t.test("a new folder far down the list is scrolled into view", async () => {
      await s.execute("document.querySelector('.sidebar .list').scrollTop = 0; return null;");
      await s.click('.sidebar button[title="New folder"]');
      await s.sendKeys(".sidebar .inline-input input", "zz-last\uE007");
      await s.waitFor(() => fs.existsSync(file("zz-last")), { ...LONG, what: "the folder" });
      await s.waitFor(() => insideList(s, '.sidebar .row[data-path="zz-last"]'), { ...LONG, what: "the new folder in view" });
      await shot(s, "new-folder");
    });

    await t.test("a tab strip too long for its room fades where it hides tabs", async () => {
      await s.click(".sidebar input[type=search]");
      for (let i = 0; i < 12; i++) await press(s, CONTROL, "t");
      await s.waitFor(async () => (await tabTitles(s)).length >= 12, { ...LONG, what: "twelve tabs" });
      // The newest tab is in view at the right end, so tabs hide at the left.
      await s.waitFor(() => s.execute("return document.querySelector('.tabbar .row').classList.contains('cut-left');"), { ...LONG, what: "the left fade" });
      await shot(s, "tabs");
    });
  });
});
