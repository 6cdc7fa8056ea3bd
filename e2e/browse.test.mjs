// Browsing and reading a whole vault, as the command line imports one from
// Markdown: folders three deep opened from the tree, a note made in a nested
// folder, links followed from the preview (a note's own script forging none),
// typed links finding the notes the import found, an empty note taking typing
// wherever it is clicked, twelve tabs in the strip; and screenshots of each,
// also in a small window.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { APP, Environment } from "./lib/harness.mjs";
import { noteFile } from "./lib/notes.mjs";
import { inPreview } from "./lib/page.mjs";
import { sidebarRow as findSidebarRow } from "./lib/sidebar.mjs";

const LONG = { timeoutMs: 30_000 };
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const CONTROL = "\uE009";

const DEEP = "en/Getting started/Basics";
const LINKS = "en/Linking notes and files/Internal links";

// The Markdown vault: every note below the top but Home and Empty, one three folders deep.
const MARKDOWN = {
  "Home.md": "# Home\n\nStart at [[Internal links]]; [[Nowhere at all]] is not written yet; the [web](https://example.invalid/) is outside.\n",
  "Empty.md": "",
  "Long read.md": Array.from({ length: 40 }, (_, i) => `Paragraph ${i + 1} of a note longer than the window, with a [link](https://example.invalid/${i}).`).join("\n\n") + "\n",
  [`${LINKS}.md`]: "# Internal links\n\nWrite [[Name]] to link a note. Back to [[Home]], or this [[Internal links#Top|very page]].\n",
  [`${DEEP}/Deepest note.md`]: "# Deepest note\n\nDown here: [[Internal links]] and [[Internal links|the links]].\n",
  [`${DEEP}/Sibling.md`]: "A note beside the deepest.\n",
  ...Object.fromEntries(
    Array.from({ length: 12 }, (_, i) => [`many/Tab ${String(i + 1).padStart(2, "0")}.md`, `Tab ${i + 1} points at [[Internal links]].\n`]),
  ),
};

let env;
let vault;
before(async () => {
  env = await Environment.start("browse");
  vault = path.join(env.root, "vault");
  const source = path.join(env.root, "markdown");
  for (const [rel, text] of Object.entries(MARKDOWN)) {
    fs.mkdirSync(path.dirname(path.join(source, rel)), { recursive: true });
    fs.writeFileSync(path.join(source, rel), text);
  }
  fs.mkdirSync(vault);
  const cli = path.join(path.dirname(APP), "resources", "brenik-cli");
  const imported = spawnSync(cli, ["import", "--vault", vault, source], { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"], env: env.vars });
  assert.equal(imported.status, 0, imported.stderr);
  // A note whose script tries to open notes and call commands from the preview.
  fs.writeFileSync(
    path.join(vault, "hostile.html"),
    noteFile(
      "Hostile",
      `<p>Read <brenik-link id="bait" target="Home">the home note</brenik-link>.</p><script>(async () => {
        const out = {};
        out.linkChannel = typeof (window.webkit && window.webkit.messageHandlers.brenikLink);
        try { parent.__brenik_bridge.link("Empty", true); out.parentLink = "called"; } catch (e) { out.parentLink = "blocked"; }
        const h = window.webkit.messageHandlers.brenik;
        out.replies = [];
        for (const m of [{ target: "Empty", newTab: true }, { cmd: "resolve_link", args: JSON.stringify({ target: "Home", fromPath: null }) }]) {
          try { out.replies.push(String(await h.postMessage(m))); } catch (e) { out.replies.push("threw " + e); }
        }
        const bait = document.getElementById("bait");
        bait.click();
        bait.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, ctrlKey: true }));
        bait.dispatchEvent(new MouseEvent("auxclick", { bubbles: true, cancelable: true, button: 1 }));
        parent.postMessage({ hostile: out }, "*");
      })();</script>`,
    ),
  );
});
after(async () => {
  await env?.stop();
});

const read = (rel) => fs.readFileSync(path.join(vault, rel), "utf8");
const exists = (rel) => fs.existsSync(path.join(vault, rel));
const activeTitle = (s) => s.execute("return document.querySelector('.title-field')?.value ?? null;");
const tabTitles = (s) => s.execute("return [...document.querySelectorAll('[role=tab] .label')].map((e) => e.textContent.trim());");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** The targets of the note file's links, in order, with their texts. */
function linksOf(rel) {
  return [...read(rel).matchAll(/<brenik-link target="([^"]*)">(.*?)<\/brenik-link>/g)].map((m) => [m[1], m[2]]);
}

/** The sidebar's row named text, scrolled into view (the list draws only the rows near the screen). */
const sidebarRow = (s, text) => findSidebarRow(s, text, { exact: true });

async function openFolder(s, name) {
  const row = await sidebarRow(s, name);
  if ((await s.execute("return arguments[0].getAttribute('aria-expanded');", [{ [ELEMENT]: row }])) !== "true") await s.clickElement(row);
}

async function openNote(s, title) {
  await s.clickElement(await sidebarRow(s, title));
  await s.waitFor(async () => (await activeTitle(s)) === title, { ...LONG, what: `the tab of ${title}` });
}

/** Presses keys at the caret, wherever the focus is. */
function typeKeys(s, text) {
  const actions = [...text].flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]);
  return s.cmd("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions }] });
}

/** A primary click at an element's centre (or offset from it), with Control held when asked. */
function clickAt(s, element, { control = false, x = 0, y = 0 } = {}) {
  const keys = control ? [{ type: "keyDown", value: CONTROL }] : [{ type: "pause", duration: 0 }];
  const release = control ? [{ type: "keyUp", value: CONTROL }] : [{ type: "pause", duration: 0 }];
  return s.cmd("POST", "/actions", {
    actions: [
      { type: "key", id: "keys", actions: [...keys, { type: "pause", duration: 0 }, { type: "pause", duration: 0 }, { type: "pause", duration: 0 }, ...release] },
      {
        type: "pointer",
        id: "mouse",
        parameters: { pointerType: "mouse" },
        actions: [
          { type: "pause", duration: 0 },
          { type: "pointerMove", origin: { [ELEMENT]: element }, x, y, duration: 0 },
          { type: "pointerDown", button: 0 },
          { type: "pointerUp", button: 0 },
          { type: "pause", duration: 0 },
        ],
      },
    ],
  });
}


/** The element of the preview's document that css finds, waiting for the frame to hold it. */
const previewElement = (s, css) => s.waitFor(() => s.find(css).catch(() => null), { ...LONG, what: `${css} in the preview` });

/** Saves a screenshot once what moves has come to rest and been painted. */
const shot = (s, name) => env.saveSettledScreenshot(s, name);

/** Makes the page's own area width × height, whatever the menu bar takes. */
async function resizePage(s, width, height) {
  for (let i = 0; i < 3; i++) {
    const [w, h] = await s.execute("return [window.innerWidth, window.innerHeight];");
    if (w === width && h === height) return;
    const rect = await s.cmd("GET", "/window/rect");
    await s.cmd("POST", "/window/rect", { width: rect.width + width - w, height: rect.height + height - h });
    await s.waitFor(async () => (await s.execute("return window.innerWidth;")) !== w || w === width, { timeoutMs: 5_000, what: "the resize" }).catch(() => {});
  }
}

/** Opens the vault from the welcome screen; a later session finds it open already. */
async function openVault(s) {
  fs.writeFileSync(env.pickerFile, vault);
  const remembered = fs.existsSync(env.settingsPath) && JSON.parse(fs.readFileSync(env.settingsPath, "utf8")).last_vault_path;
  if (!remembered) await s.clickElement(await s.waitFor(() => s.findByText("button", "Open a folder"), { ...LONG, what: "Open a folder" }));
  await sidebarRow(s, "Home");
}

test("the tree reaches every note and makes notes at any depth", async (t) => {
  await env.withSession("tree", async (s) => {
    await openVault(s);

    await t.test("the deepest note opens from the tree, its folders each opened in turn", async () => {
      for (const folder of ["en", "Getting started", "Basics"]) await openFolder(s, folder);
      // The last folder's children come from a listing; wait for them before measuring.
      await sidebarRow(s, "Deepest note");
      const indents = await s.execute(
        `return ["en", "Getting started", "Basics", "Deepest note"].map((name) =>
           [...document.querySelectorAll(".sidebar .row")].find((r) => r.querySelector(".name").textContent.trim() === name)
             .querySelector(".icon").getBoundingClientRect().left);`,
      );
      for (let i = 1; i < indents.length; i++) assert.ok(indents[i] > indents[i - 1], `indents ${indents}`);
      await openNote(s, "Deepest note");
      await shot(s, "tree-deep");
    });

    await t.test("New note here makes a note in a nested folder and opens it", async () => {
      await s.contextClick(await sidebarRow(s, "Basics"));
      await s.clickElement(await s.waitFor(() => s.findByText(".menu .item", "New note here"), { ...LONG, what: "the menu" }));
      const input = await s.waitFor(() => s.find(".sidebar input[placeholder='Note title']"), { ...LONG, what: "the input" });
      await shot(s, "tree-new-note-here");
      await s.cmd("POST", `/element/${input}/value`, { text: "Nested idea\uE007" });
      await s.waitFor(async () => (await activeTitle(s)) === "Nested idea", { ...LONG, what: "the new note's tab" });
      assert.ok(exists(`${DEEP}/nested-idea.html`));
      await sidebarRow(s, "Nested idea");
    });

    await t.test("the keyboard walks the tree", async () => {
      const row = await sidebarRow(s, "Basics");
      await s.execute("arguments[0].focus();", [{ [ELEMENT]: row }]);
      await typeKeys(s, "\uE012"); // Left: the open folder closes
      await s.waitFor(() => s.execute("return !document.querySelector('.sidebar [data-path=\"en/Getting started/Basics/Sibling.html\"]');"), {
        ...LONG,
        what: "Basics to close",
      });
      await typeKeys(s, "\uE012"); // Left again: out to the folder holding it
      await s.waitFor(async () => (await s.execute("return document.activeElement?.dataset.path;")) === "en/Getting started", { ...LONG, what: "the focus on its folder" });
      await typeKeys(s, "\uE015\uE014\uE015"); // Down, Right (opens Basics), Down: its first entry
      await s.waitFor(async () => (await s.execute("return document.activeElement?.dataset.path;")) === `${DEEP}/Deepest note.html`, {
        ...LONG,
        what: "the focus on the deepest note",
      });
      await shot(s, "tree-keyboard");
    });

    await t.test("in a window of 800 by 600", async () => {
      await resizePage(s, 800, 600);
      await openNote(s, "Deepest note");
      await shot(s, "tree-800x600");
      await resizePage(s, 1200, 800);
    });
  });
});

test("links are followed from the preview, and a note's script forges none", async (t) => {
  await env.withSession("preview-links", async (s) => {
    await openVault(s);
    await openNote(s, "Home");

    await t.test("a link to no note is drawn broken, the others as links", async () => {
      const look = await inPreview(s, () =>
        s.execute(`return [...document.querySelectorAll("brenik-link")].map((l) => [l.textContent, getComputedStyle(l).color, getComputedStyle(l).textDecorationStyle]);`),
      );
      assert.deepEqual(look, [
        ["Internal links", "rgb(61, 90, 79)", "dotted"],
        ["Nowhere at all", "rgb(138, 131, 122)", "dashed"],
      ]);
      await shot(s, "preview-links");
    });

    await t.test("a click opens the link's note in the tab", async () => {
      await inPreview(s, async () => clickAt(s, await previewElement(s, "brenik-link")));
      await s.waitFor(async () => (await activeTitle(s)) === "Internal links", { ...LONG, what: "the linked note" });
      assert.deepEqual(await tabTitles(s), ["Internal links"]);
    });

    await t.test("Control-click opens it in a new tab", async () => {
      await inPreview(s, async () => clickAt(s, await previewElement(s, "brenik-link[target='Home']"), { control: true }));
      await s.waitFor(async () => (await tabTitles(s)).join("|") === "Internal links|Home", { ...LONG, what: "a new tab" });
      assert.equal(await activeTitle(s), "Home");
    });

    await t.test("a link to the web leaves the preview on the note", async () => {
      await inPreview(s, async () => clickAt(s, await previewElement(s, "a[href^='https:']")));
      await sleep(500);
      assert.equal(await inPreview(s, () => s.execute("return document.querySelector('h1')?.textContent ?? location.href;")), "Home");
      assert.ok((await s.url()).startsWith("brenik://localhost/"));
    });

    await t.test("the note's own script reaches nothing, and its clicks open nothing", async () => {
      const before = await tabTitles(s);
      await s.execute(`window.__hostileReport = new Promise((resolve) =>
        window.addEventListener("message", (e) => { if (e.data && e.data.hostile) resolve(e.data.hostile); }));
        return null;`);
      await openNote(s, "Hostile");
      const report = await s.waitFor(() => s.execute("return window.__hostileReport;"), { ...LONG, what: "the frame's report" });
      assert.deepEqual(report, { linkChannel: "undefined", parentLink: "blocked", replies: ["0IPC call refused", "0IPC call refused"] });
      await sleep(500);
      assert.deepEqual(await tabTitles(s), [before[0], "Hostile"]);
      assert.equal(await activeTitle(s), "Hostile");
      // A person's click on the same link opens it.
      await inPreview(s, async () => clickAt(s, await previewElement(s, "#bait")));
      await s.waitFor(async () => (await activeTitle(s)) === "Home", { ...LONG, what: "the bait's note" });
    });

    await t.test("in a window of 800 by 600", async () => {
      await resizePage(s, 800, 600);
      await shot(s, "preview-800x600");
      await resizePage(s, 1200, 800);
    });
  });
});

test("typed links find the notes the import found; an empty note takes typing anywhere", async (t) => {
  await env.withSession("typing", async (s) => {
    await openVault(s);
    const rel = `${DEEP}/Deepest note.html`;

    await t.test("[[Name]] and [[Name|text]] typed in a note of another folder", async () => {
      const imported = linksOf(rel);
      assert.deepEqual(imported, [
        [LINKS, "Internal links"],
        [LINKS, "the links"],
      ]);
      for (const folder of ["en", "Getting started", "Basics"]) await openFolder(s, folder);
      await openNote(s, "Deepest note");
      await s.clickElement(await s.waitFor(() => s.findByText("button", "Edit"), { ...LONG, what: "Edit" }));
      await s.waitFor(() => s.execute("return !!document.querySelector('.ProseMirror');"), { ...LONG, what: "the editor" });
      await s.execute("const e = document.querySelector('.ProseMirror').editor; e.commands.focus('end'); return null;");
      await typeKeys(s, " Typed: [[internal links]]and [[Internal links|my words]]then [[Nowhere at all]]");
      await s.waitFor(() => linksOf(rel).length === 5 && linksOf(rel)[2][0] === LINKS && linksOf(rel)[3][0] === LINKS, {
        ...LONG,
        what: "the typed links on disk",
      });
      assert.deepEqual(linksOf(rel).slice(2), [
        [LINKS, "internal links"],
        [LINKS, "my words"],
        ["Nowhere at all", "Nowhere at all"],
      ]);
      const broken = await s.execute("return [...document.querySelectorAll('.ProseMirror brenik-link')].map((l) => l.classList.contains('broken'));");
      assert.deepEqual(broken, [false, false, false, false, true]);
      await shot(s, "typed-links");
      // The typed link is followed like the imported ones.
      await s.clickElement(await s.waitFor(() => s.findByText(".ProseMirror brenik-link", "my words"), { ...LONG, what: "the typed link" }));
      await s.waitFor(async () => (await activeTitle(s)) === "Internal links", { ...LONG, what: "its note" });
    });

    await t.test("Linked from lists the notes linking here, not the note's link to itself, and yields to the note at 820 by 600", async () => {
      await s.waitFor(async () => (await s.execute("return document.querySelectorAll('.backlinks .link').length;")) === 14, { ...LONG, what: "the backlinks" });
      const names = await s.execute("return [...document.querySelectorAll('.backlinks .link .name')].map((e) => e.textContent);");
      assert.ok(!names.some((n) => n.includes("Internal links")), names.join(", "));
      await resizePage(s, 820, 600);
      const sizes = await s.execute(`const h = (css) => document.querySelector(css).getBoundingClientRect().height;
        return { column: h(".main-column"), band: h(".backlinks"), note: h(".note-editor") };`);
      assert.ok(sizes.note >= sizes.column * 0.5, JSON.stringify(sizes));
      assert.ok(sizes.band <= sizes.column * 0.3, JSON.stringify(sizes));
      await shot(s, "backlinks-820x600");
      await resizePage(s, 1200, 800);
    });

    await t.test("an empty note takes typing after a click anywhere below its placeholder", async () => {
      await openNote(s, "Empty");
      const column = await s.waitFor(() => s.find(".editor-scroll"), { ...LONG, what: "the editor" });
      await s.execute("document.activeElement?.blur(); return null;");
      const box = await s.execute("const r = arguments[0].getBoundingClientRect(); return { width: r.width, height: r.height };", [{ [ELEMENT]: column }]);
      assert.ok(box.height > 300, `the editor is ${box.height}px high`);
      // Far below and to the left of the placeholder.
      await clickAt(s, column, { x: -Math.round(box.width / 2) + 30, y: Math.round(box.height / 2) - 20 });
      await s.waitFor(() => s.execute("return document.activeElement?.classList.contains('ProseMirror') ?? false;"), { ...LONG, what: "the caret" });
      await typeKeys(s, "typed far below");
      await s.waitFor(() => read("Empty.html").includes("<p>typed far below</p>"), { ...LONG, what: "the text on disk" });
      await shot(s, "empty-note");
    });

    await t.test("a long note scrolls at the note area's edge, its web links in the link colour; at 800 by 600 too", async () => {
      for (const [width, height] of [[1200, 800], [800, 600]]) {
        await resizePage(s, width, height);
        await openNote(s, "Long read");
        await s.clickElement(await s.waitFor(() => s.findByText("button", "Edit"), { ...LONG, what: "Edit" }));
        await s.waitFor(() => s.execute("return !!document.querySelector('.ProseMirror a');"), { ...LONG, what: "the editor" });
        const look = await s.execute(`const scroller = document.querySelector(".editor-scroll"), area = document.querySelector(".note-editor");
          return { scrolls: scroller.scrollHeight > scroller.clientHeight, right: scroller.getBoundingClientRect().right, edge: area.getBoundingClientRect().right,
            link: getComputedStyle(document.querySelector(".ProseMirror a")).color };`);
        assert.deepEqual(look, { scrolls: true, right: look.edge, edge: look.edge, link: "rgb(61, 90, 79)" });
        await shot(s, `editor-${width}x${height}`);
        await s.clickElement(await s.waitFor(() => s.findByText("button", "Preview"), { ...LONG, what: "Preview" }));
      }
      await resizePage(s, 1200, 800);
    });
  });
});

test("twelve tabs: the strip scrolls, and the first comes back into view", async (t) => {
  await env.withSession("tabs", async (s) => {
    await openVault(s);
    await openFolder(s, "many");
    for (let i = 1; i <= 12; i++) {
      const row = await sidebarRow(s, `Tab ${String(i).padStart(2, "0")}`);
      await clickAt(s, row, { control: true });
      await s.waitFor(async () => (await tabTitles(s)).length === i, { ...LONG, what: `tab ${i}` });
    }
    const firstShown = () =>
      s.execute(`const row = document.querySelector(".tabbar .row"), first = row.querySelector("[role=tab]");
        const r = row.getBoundingClientRect(), f = first.getBoundingClientRect();
        return f.left >= r.left - 0.5 && f.right <= r.right + 0.5;`);
    const lastActiveShown = await s.execute(`const row = document.querySelector(".tabbar .row"), tab = row.querySelector("[role=tab][aria-selected=true]");
      const r = row.getBoundingClientRect(), t = tab.getBoundingClientRect();
      return t.left >= r.left - 0.5 && t.right <= r.right + 0.5;`);
    assert.equal(lastActiveShown, true, "the newest tab is in view");
    assert.equal(await firstShown(), false, "twelve tabs fit the strip");
    await shot(s, "tabs-twelve");

    await t.test("the wheel scrolls the strip back", async (w) => {
      const row = await s.find(".tabbar .row");
      try {
        await s.cmd("POST", "/actions", {
          actions: [{ type: "wheel", id: "wheel", actions: [{ type: "scroll", origin: { [ELEMENT]: row }, x: 0, y: 0, deltaX: 0, deltaY: -3000 }] }],
        });
      } catch (e) {
        w.skip(`the driver turns no wheel: ${e.message}`);
        return;
      }
      await s.waitFor(firstShown, { ...LONG, what: "the first tab in view" });
      await s.execute("document.querySelector('.tabbar .row').scrollLeft = 1e6; return null;");
    });

    await t.test("the arrow brings the first tab back; selecting it keeps it in view", async () => {
      const earlier = await s.find("button[aria-label='Scroll tabs left']");
      for (let i = 0; i < 20 && !(await firstShown()); i++) {
        await s.clickElement(earlier);
        await sleep(300);
      }
      assert.equal(await firstShown(), true);
      await s.clickElement(await s.find(".tabbar [role=tab]"));
      await s.waitFor(async () => (await activeTitle(s)) === "Tab 01", { ...LONG, what: "the first tab" });
      assert.equal(await firstShown(), true);
      await shot(s, "tabs-first");
    });

    await t.test("in a window of 800 by 600", async () => {
      await resizePage(s, 800, 600);
      await shot(s, "tabs-800x600");
      await resizePage(s, 1200, 800);
    });
  });
});
