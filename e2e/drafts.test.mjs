// Unsaved text kept by the program: a save that fails on a folder that
// cannot be written, then the window closed, or the program killed with
// kill -9; and a window closed while a tab offers a version changed
// elsewhere. At the next start the text is back in its own note's tab,
// unsaved and saying why, and saving it puts it in that note.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { Environment } from "./lib/harness.mjs";
import { noteFile } from "./lib/notes.mjs";
import { caretAtEnd, clickText, pressKeys } from "./lib/page.mjs";

const LONG = { timeoutMs: 30_000 };

let env;
let vault;
let draftsFile;
before(async () => {
  env = await Environment.start("drafts");
  vault = path.join(env.root, "vault");
  draftsFile = env.draftsPath;
  fs.writeFileSync(env.pickerFile, vault);
});
after(async () => {
  unlock();
  await env?.stop();
});

const read = (rel) => fs.readFileSync(path.join(vault, rel), "utf8");
const drafts = () => (fs.existsSync(draftsFile) ? fs.readFileSync(draftsFile, "utf8") : "");
const status = (s) => s.execute("return document.querySelector('.save-status')?.textContent.trim() ?? null;");
const reason = (s) => s.execute("return document.querySelector('.save-reason')?.textContent.trim() ?? null;");
const activeTitle = (s) => s.execute("return document.querySelector('.title-field')?.value ?? null;");
const previewHas = (s, text) =>
  s.execute("return document.querySelector('iframe.preview')?.srcdoc.includes(arguments[0]) ?? false;", [text]);
const editorText = (s) => s.execute("return document.querySelector('.ProseMirror')?.textContent ?? null;");
const notice = (s) => s.execute("return document.querySelector('.elsewhere-notice')?.textContent.replace(/\\s+/g, ' ').trim() ?? null;");
const tabTitles = (s) => s.execute("return [...document.querySelectorAll('[role=tab] .label')].map((e) => e.textContent.trim());");

/** Every file of the vault (the index's folder left out). */
function vaultFiles(dir = vault, prefix = "") {
  return fs
    .readdirSync(dir, { withFileTypes: true })
    .filter((e) => e.name !== ".brenik")
    .flatMap((e) => (e.isDirectory() ? vaultFiles(path.join(dir, e.name), `${prefix}${e.name}/`) : [`${prefix}${e.name}`]))
    .sort();
}

/** A fresh vault with the note "Demo" in the folder box, and no last vault: each test opens it by hand. */
function freshVault() {
  unlock();
  fs.rmSync(vault, { recursive: true, force: true });
  fs.mkdirSync(path.join(vault, "box"), { recursive: true });
  fs.writeFileSync(path.join(vault, "box", "demo.html"), noteFile("Demo", "<p>first line</p>"));
  fs.writeFileSync(path.join(vault, "plan.html"), noteFile("Plan", "<p>plan line</p>"));
  fs.rmSync(env.settingsPath, { force: true });
}

/** The next start keeps what the last one left in the drafts file. */
const NEXT_START = { keepDrafts: true };

/** The folder box can no longer be written, even by root: every save of its notes fails. */
function lock() {
  const r = spawnSync("chattr", ["+i", path.join(vault, "box")], { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
  return r.status === 0 ? null : `chattr +i is not available here: ${r.stderr.trim()}`;
}

function unlock() {
  if (vault && fs.existsSync(path.join(vault, "box"))) {
    spawnSync("chattr", ["-i", path.join(vault, "box")], { stdio: "ignore" });
  }
}

async function openNote(s, folder, title, firstLine) {
  if (folder) await clickText(s, ".sidebar .row", folder);
  await clickText(s, ".sidebar .row", title);
  await s.waitFor(() => previewHas(s, firstLine), { ...LONG, what: `the preview of ${title}` });
  await clickText(s, "button", "Edit");
  await s.waitFor(async () => (await editorText(s)) !== null, { ...LONG, what: "the editor" });
  await caretAtEnd(s);
}


async function closeWindow(s) {
  const pid = env.appPid;
  await s.closeWindow().catch(() => {});
  await s.waitFor(() => !env.isAlive(pid), { ...LONG, what: "the program to end" });
}

/** The next start: the last vault opens by itself with the kept text in its note's tab. */
async function expectRestored(s, { title, text, saved }) {
  await s.waitFor(async () => (await activeTitle(s)) === title, { ...LONG, what: `the tab of ${title}` });
  assert.deepEqual(await tabTitles(s), [title]);
  assert.equal(await reason(s), "Not saved when the window closed");
  await s.waitFor(() => previewHas(s, text), { ...LONG, what: "the kept text in the tab" });
  // No file holds it yet, and nothing wrote it by itself.
  assert.doesNotMatch(read(saved), new RegExp(text));
}

test("a save that fails, then a close: the text is back in its note's tab at the next start and saves into that note", async (t) => {
  freshVault();
  const cannot = lock();
  if (cannot) return t.skip(cannot);
  unlock();
  await env.withSession("failed-save-close", async (s) => {
    await clickText(s, "button", "Open a folder");
    await openNote(s, "box", "Demo", "first line");
    lock();
    await pressKeys(s, " typed on a failing disk");
    await s.waitFor(() => s.execute("return document.body.textContent.includes('Save failed');"), { ...LONG, what: "the failed save" });
    assert.equal(await status(s), "Unsaved");
    await closeWindow(s);
  });
  assert.match(drafts(), /typed on a failing disk/);
  assert.match(drafts(), /"path":"box\/demo.html"/);
  unlock();

  await env.withSession("failed-save-next-start", async (s) => {
    await expectRestored(s, { title: "Demo", text: "typed on a failing disk", saved: "box/demo.html" });
    assert.equal(await status(s), "Unsaved");
    await env.saveSettledScreenshot(s, "restored-draft");
    await clickText(s, ".note-header button", "Save");
    await s.waitFor(() => read("box/demo.html").includes("first line typed on a failing disk"), { ...LONG, what: "the save into the note" });
    await s.waitFor(async () => (await status(s)) === "Saved", { ...LONG, what: "the saved mark" });
    assert.equal(await reason(s), null);
    // Its own note, in its folder: no other note was made for it.
    assert.deepEqual(vaultFiles(), ["box/demo.html", "plan.html"]);
    // In the file now: the draft is forgotten.
    await s.waitFor(() => !drafts().includes("typed on a failing disk"), { ...LONG, what: "the draft to go" });
  }, NEXT_START);
});

test("kill -9 after typing: the text kept while typing is back at the next start", async (t) => {
  freshVault();
  const cannot = lock();
  if (cannot) return t.skip(cannot);
  unlock();
  await env.withSession("killed", async (s) => {
    await clickText(s, "button", "Open a folder");
    await openNote(s, "box", "Demo", "first line");
    // The folder cannot be written, so only the drafts file can hold what is typed.
    lock();
    await pressKeys(s, " typed before the kill");
    await s.waitFor(() => drafts().includes("typed before the kill"), { ...LONG, what: "the text in the drafts file" });
    process.kill(env.appPid, "SIGKILL");
    await s.waitFor(() => !env.isAlive(env.appPid), { ...LONG, what: "the program to die" });
  });
  unlock();

  await env.withSession("killed-next-start", async (s) => {
    await expectRestored(s, { title: "Demo", text: "typed before the kill", saved: "box/demo.html" });
    await clickText(s, ".note-header button", "Save");
    await s.waitFor(() => read("box/demo.html").includes("first line typed before the kill"), { ...LONG, what: "the save into the note" });
  }, NEXT_START);
});

test("a close while a tab offers a version changed elsewhere: the notice is back at the next start", async () => {
  freshVault();
  await env.withSession("notice-close", async (s) => {
    await clickText(s, "button", "Open a folder");
    await openNote(s, null, "Plan", "plan line");
    // A title edit starts no autosave: the change written next surely meets an edited tab.
    await s.sendKeys("input.title-field", " draft");
    fs.writeFileSync(path.join(vault, "plan.html"), noteFile("Plan", "<p>theirs</p>"));
    await s.waitFor(async () => (await notice(s)) !== null, { ...LONG, what: "the changed-elsewhere notice" });
    await caretAtEnd(s);
    await pressKeys(s, " mine");
    await s.waitFor(() => drafts().includes("plan line mine"), { ...LONG, what: "the text in the drafts file" });
    await closeWindow(s);
  });
  assert.match(read("plan.html"), /theirs/);

  await env.withSession("notice-next-start", async (s) => {
    await s.waitFor(async () => (await activeTitle(s)) === "Plan draft", { ...LONG, what: "the tab of Plan" });
    assert.match(await notice(s), /changed by another program/);
    assert.equal(await status(s), "Changed elsewhere");
    await clickText(s, ".elsewhere-notice button", "Keep mine");
    await s.waitFor(() => read("plan.html").includes("plan line mine"), { ...LONG, what: "the kept version on disk" });
    assert.match(read("plan.html"), /content="Plan draft"/);
    assert.deepEqual(vaultFiles(), ["box/demo.html", "plan.html"]);
  }, NEXT_START);
});
