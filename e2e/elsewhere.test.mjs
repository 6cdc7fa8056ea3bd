// Changes made elsewhere in the real program: the command line rewrites a
// note that is open in a tab, with the tab clean (it follows the file, in
// preview and in edit mode) and while it holds unsaved text (the person's
// text stays, the other version is offered, nothing is overwritten); and the
// page's web process is killed (the page comes back, saying so, with the
// unsaved text).
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { Environment } from "./lib/harness.mjs";
import { cliSave, noteFile } from "./lib/notes.mjs";
import { caretAtEnd, clickText, pressKeys } from "./lib/page.mjs";

const LONG = { timeoutMs: 30_000 };
// Past the page's 2 s autosave, with room for a slow machine.
const AUTOSAVE_WAIT_MS = 4_000;

let env;
let vault;
before(async () => {
  env = await Environment.start("elsewhere");
  vault = path.join(env.root, "vault");
  fs.mkdirSync(vault, { recursive: true });
  fs.writeFileSync(path.join(vault, "plan.html"), noteFile("Plan", "<p>first line</p>"));
  fs.writeFileSync(env.pickerFile, vault);
});
after(async () => {
  await env?.stop();
});

const read = (rel) => fs.readFileSync(path.join(vault, rel), "utf8");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** `brenik save plan` with this body, as a script or an agent would run it. */

const previewHas = (s, text) =>
  s.execute("return document.querySelector('iframe.preview')?.srcdoc.includes(arguments[0]) ?? false;", [text]);
const editorText = (s) => s.execute("return document.querySelector('.ProseMirror')?.textContent ?? null;");
const notice = (s) => s.execute("return document.querySelector('.elsewhere-notice')?.textContent.replace(/\\s+/g, ' ').trim() ?? null;");

/** Each session starts on the welcome screen: no last vault to open by itself. */
function forgetLastVault() {
  fs.rmSync(env.settingsPath, { force: true });
}

async function openPlan(s) {
  await clickText(s, "button", "Open a folder");
  await clickText(s, ".sidebar .row", "Plan");
  await s.waitFor(() => previewHas(s, "first line"), { ...LONG, what: "the preview" });
}

async function startEditing(s) {
  await clickText(s, "button", "Edit");
  await s.waitFor(async () => (await editorText(s)) !== null, { ...LONG, what: "the editor" });
}

/**
 * An edit of the title: the tab holds unsaved text with no autosave under
 * way, so what another program writes next surely meets an edited tab.
 */
const editTitle = (s, text) => s.sendKeys("input.title-field", text);

test("a tab without unsaved text follows its file, in preview and in edit mode", async () => {
  forgetLastVault();
  await env.withSession("clean-tab", async (s) => {
    await openPlan(s);
    cliSave(env, vault, "plan", "<p>first line</p>\n<p>added by the command line</p>");
    await s.waitFor(() => previewHas(s, "added by the command line"), { ...LONG, what: "the preview of the new file" });

    await startEditing(s);
    assert.match(await editorText(s), /added by the command line/);
    cliSave(env, vault, "plan", "<p>first line</p>\n<p>added by the command line</p>\n<p>and again</p>");
    await s.waitFor(async () => /and again/.test(await editorText(s)), { ...LONG, what: "the editor showing the new file" });

    // Typing now builds on the file as it is: the command line's lines stay.
    await caretAtEnd(s);
    await pressKeys(s, " typed");
    await s.waitFor(() => read("plan.html").includes("and again typed"), { ...LONG, what: "the autosave" });
    assert.match(read("plan.html"), /added by the command line/);
    assert.equal(await notice(s), null);

    // Leaving the tab and coming back previews what was saved, not what was first read.
    await s.click('button[aria-label="New tab"]');
    await clickText(s, ".tabbar .tab", "Plan");
    await s.waitFor(() => previewHas(s, "and again typed"), { ...LONG, what: "the preview of the saved note" });
  });
});

test("a tab with unsaved text keeps it, offers the other version, and overwrites nothing", async () => {
  fs.writeFileSync(path.join(vault, "plan.html"), noteFile("Plan", "<p>first line</p>"));
  forgetLastVault();
  await env.withSession("dirty-tab", async (s) => {
    await openPlan(s);
    await startEditing(s);
    await editTitle(s, " draft");
    cliSave(env, vault, "plan", "<p>first line</p>\n<p>theirs, from the command line</p>");
    await s.waitFor(async () => (await notice(s)) !== null, { ...LONG, what: "the changed-elsewhere notice" });
    // Typing on and waiting past the autosave writes nothing over theirs.
    await caretAtEnd(s);
    await pressKeys(s, " mine more");
    await sleep(AUTOSAVE_WAIT_MS);
    assert.match(read("plan.html"), /theirs, from the command line/);
    assert.doesNotMatch(read("plan.html"), /mine|draft/);
    assert.match(await editorText(s), /first line mine more/);
    assert.match(await notice(s), /changed by another program/);
    await env.saveSettledScreenshot(s, "changed-elsewhere-notice");

    // The person keeps their own version: it is written over theirs, knowingly.
    await clickText(s, ".elsewhere-notice button", "Keep mine");
    await s.waitFor(() => read("plan.html").includes("first line mine more"), { ...LONG, what: "the kept version on disk" });
    assert.match(read("plan.html"), /content="Plan draft"/);
    assert.equal(await notice(s), null);

    // Changed again while edited, and this time the other version is loaded.
    await editTitle(s, " lost on purpose");
    cliSave(env, vault, "plan", "<p>the command line wins</p>");
    await s.waitFor(async () => (await notice(s)) !== null, { ...LONG, what: "the notice again" });
    await clickText(s, ".elsewhere-notice button", "Load theirs");
    await s.waitFor(async () => (await editorText(s)) === "the command line wins", { ...LONG, what: "their version in the editor" });
    await sleep(AUTOSAVE_WAIT_MS);
    assert.match(read("plan.html"), /the command line wins/);
  });
});

test("two windows of one note: an edit saved in one is never erased by the other", async () => {
  fs.writeFileSync(path.join(vault, "plan.html"), noteFile("Plan", "<p>first line</p>"));
  forgetLastVault();
  await env.withSession("two-windows", async (s) => {
    await openPlan(s);
    const main = await s.windowHandle();
    const row = await s.waitFor(() => s.findByText(".sidebar .row", "Plan"), { ...LONG, what: "the row" });
    await s.contextClick(row);
    await clickText(s, ".menu .item", "Open in new window");
    const handles = await s.waitFor(async () => {
      const h = await s.windowHandles();
      return h.length === 2 ? h : null;
    }, { ...LONG, what: "the note window" });
    const other = handles.find((h) => h !== main);

    // Typed and saved in the note window; the main window's clean tab shows it.
    await s.switchToWindow(other);
    await s.waitFor(() => previewHas(s, "first line"), { ...LONG, what: "the note in its window" });
    await startEditing(s);
    await caretAtEnd(s);
    await pressKeys(s, " from the note window");
    await s.waitFor(() => read("plan.html").includes("first line from the note window"), { ...LONG, what: "the note window's save" });
    await s.switchToWindow(main);
    await s.waitFor(() => previewHas(s, "first line from the note window"), { ...LONG, what: "the main window following" });

    // Both windows edit; the note window saves. The main window's copy is
    // then the older one: it waits for a choice, writing nothing.
    await editTitle(s, " draft");
    await s.switchToWindow(other);
    await caretAtEnd(s);
    await pressKeys(s, ", twice");
    await s.waitFor(() => read("plan.html").includes("from the note window, twice"), { ...LONG, what: "the second save" });
    await s.switchToWindow(main);
    await s.waitFor(async () => (await notice(s)) !== null, { ...LONG, what: "the notice in the main window" });
    await startEditing(s);
    await caretAtEnd(s);
    await pressKeys(s, " and from the main window");
    await sleep(AUTOSAVE_WAIT_MS);
    assert.match(read("plan.html"), /first line from the note window, twice/);
    assert.doesNotMatch(read("plan.html"), /from the main window/);
    assert.match(await editorText(s), /first line from the note window and from the main window/);
  });
});

/** What the program and its pages wrote to the driver's log (standard error and the console). */
const programLog = () => fs.readFileSync(path.join(env.root, "logs", "webdriver.log"), "utf8");

async function waitForOutcome(done, what) {
  const deadline = Date.now() + LONG.timeoutMs;
  while (!done()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

/** The web processes the program started (its pages run in them). */
function webProcesses(pid) {
  const found = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      const comm = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (ppid === pid && comm.startsWith("WebKitWebProces")) found.push(Number(entry));
    } catch {
      // Gone meanwhile.
    }
  }
  return found;
}

test("a page whose process is killed comes back, says so, and keeps the unsaved text", async () => {
  fs.writeFileSync(path.join(vault, "plan.html"), noteFile("Plan", "<p>first line</p>"));
  forgetLastVault();
  await env.withSession("killed-page", async (s) => {
    await openPlan(s);
    await startEditing(s);
    // A change elsewhere holds the text unsaved (no autosave writes it) until the person chooses;
    // the file then goes back to what the tab had read, so the page reloaded later can save it.
    const original = read("plan.html");
    await editTitle(s, " draft");
    cliSave(env, vault, "plan", "<p>first line</p>\n<p>theirs</p>");
    await s.waitFor(async () => (await notice(s)) !== null, { ...LONG, what: "the changed-elsewhere notice" });
    await caretAtEnd(s);
    await pressKeys(s, " typed before the crash");
    fs.writeFileSync(path.join(vault, "plan.html"), original);

    await s.waitFor(
      () => s.execute("return (localStorage.getItem('brenik.unsaved:main') ?? '').includes('typed before the crash');"),
      { ...LONG, what: "the unsaved text in local storage" },
    );
    // The page hands its storage to another process; give that message a moment to leave before the kill.
    await sleep(500);
    const pages = webProcesses(env.appPid);
    assert.notEqual(pages.length, 0, "no web process of the program found");
    for (const pid of pages) process.kill(pid, "SIGKILL");

    // The session on the page ends with its process; the program and its files tell the rest.
    await waitForOutcome(() => /The page of window main stopped \(crashed\); reloading it/.test(programLog()), "the reload");
    // The page loaded again knew why (its toast says so) and restored the tab's text, unsaved; its autosave wrote it.
    await waitForOutcome(() => /loaded again after its process ended \(crashed\); unsaved text of 1 tabs restored/.test(programLog()), "the page's restore");
    await waitForOutcome(() => read("plan.html").includes("first line typed before the crash"), "the restored text on disk");
    assert.ok(env.isAlive(env.appPid), "the program is still running");
  });
});
