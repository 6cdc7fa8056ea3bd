// The window as a person uses it: the shortcut keys wherever the focus is
// (the note's preview frame included, whose own script still reaches
// nothing), a long "Linked from" band that leaves the note its room, notes
// without styles of their own shown in the reading style, the forgiving
// search, the dialogs' keys; and screenshots of each screen to look at.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { Environment } from "./lib/harness.mjs";
import { noteFile as note } from "./lib/notes.mjs";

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
});
after(async () => {
  await env?.stop();
});

const file = (rel) => path.join(vault, rel);
const read = (rel) => (fs.existsSync(file(rel)) ? fs.readFileSync(file(rel), "utf8") : null);
const texts = (s, css) => s.execute("return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim());", [css]);
const activeTitle = (s) => s.execute("return document.querySelector('.title-field')?.value ?? null;");
const tabTitles = (s) => texts(s, "[role=tab] .label");

async function clickText(s, css, text) {
  const id = await s.waitFor(() => s.findByText(css, text), { ...LONG, what: `${css} "${text}"` });
  await s.clickElement(id);
}

async function openNote(s, rowText, title = rowText) {
  await clickText(s, ".sidebar .row", rowText);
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

async function openVault(s) {
  fs.writeFileSync(env.pickerFile, vault);
  await clickText(s, "button", "Open a folder");
  await s.waitFor(async () => (await texts(s, ".sidebar .row")).includes("Welcome"), { ...LONG, what: "the tree" });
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
    await openVault(s);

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
      assert.deepEqual(fs.readdirSync(vault).sort(), [".brenik", "hostile.html", "plan.html", "refs", "welcome.html"]);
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
