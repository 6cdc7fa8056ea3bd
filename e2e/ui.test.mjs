// The front end in the real program, driven as a user drives it: open a
// folder through the picker, find its tree in the sidebar, open a note in a
// tab, edit it and see the autosave reach the file, create, rename and
// delete notes through the sidebar, start a note in a new tab, follow a wiki
// link, rename a folder under an open note, use the rail's views and CLI
// dialog, search, open a note window, and close a window with unsaved text.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { Environment } from "./lib/harness.mjs";
import { noteFile as note } from "./lib/notes.mjs";
import { recordToasts, waitForToast } from "./lib/page.mjs";

// Generous: CI machines are small and run other suites alongside.
const LONG = { timeoutMs: 30_000 };

let env;
let vault;
before(async () => {
  env = await Environment.start("ui");
  vault = path.join(env.root, "vault");
  fs.mkdirSync(path.join(vault, "ideas"), { recursive: true });
  fs.writeFileSync(path.join(vault, "welcome.html"), note("Welcome", "<p>hello from the fixture</p>"));
  fs.writeFileSync(
    path.join(vault, "ideas", "plan.html"),
    note("Plan", '<p>see <brenik-link target="welcome">welcome</brenik-link></p>'),
  );
});
after(async () => {
  await env?.stop();
});

const file = (rel) => path.join(vault, rel);
const read = (rel) => (fs.existsSync(file(rel)) ? fs.readFileSync(file(rel), "utf8") : null);

/** The texts of the elements matching css. */
const texts = (s, css) => s.execute("return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim());", [css]);

const clickText = (s, css, text) => s.clickText(css, text, LONG);

async function contextMenu(s, rowText, item) {
  const row = await s.waitFor(() => s.findByText(".sidebar .row", rowText), { ...LONG, what: `the row ${rowText}` });
  await s.contextClick(row);
  await clickText(s, ".menu .item", item);
}

async function editActiveNote(s, text) {
  // A note with nothing in it opens in edit mode by itself, perhaps a moment
  // after its title shows: the switch is pressed only while it says "Edit",
  // looked at and pressed in one step, so it never toggles the editor away.
  await s.waitFor(
    () =>
      s.execute(
        "if (document.querySelector('.ProseMirror')) return true; document.querySelector('.mode-switch[title=Edit]')?.click(); return false;",
      ),
    { ...LONG, what: "the editor" },
  );
  await s.sendKeys(".ProseMirror", text);
}

const status = (s) => s.execute("return document.querySelector('.save-status')?.textContent.trim() ?? null;");
const activeTitle = (s) => s.execute("return document.querySelector('.title-field')?.value ?? null;");

test("a user works in a vault through the page", async (t) => {
  fs.writeFileSync(env.pickerFile, vault);
  await env.withSession("ui", async (s) => {
    await t.test("open a folder and see its tree", async () => {
      await recordToasts(s);
      await clickText(s, "button", "Open a folder");
      await s.waitFor(async () => (await texts(s, ".sidebar .row")).join("|") === "ideas|Welcome", { ...LONG, what: "the tree" });
      await waitForToast(s, "Scanned 2 notes");
      await clickText(s, ".sidebar .row", "ideas");
      await s.waitFor(async () => (await texts(s, ".sidebar .row")).join("|") === "ideas|Plan|Welcome", {
        ...LONG,
        what: "the folder's entries",
      });
    });

    await t.test("open a note in a tab, see its backlinks, and autosave an edit", async () => {
      await clickText(s, ".sidebar .row", "Welcome");
      await s.waitFor(async () => (await activeTitle(s)) === "Welcome", { ...LONG, what: "the note's tab" });
      assert.deepEqual(await texts(s, "[role=tab] .label"), ["Welcome"]);
      await s.waitFor(async () => (await texts(s, ".backlinks .link")).join("|") === "ideas/plan", { ...LONG, what: "backlinks" });
      await editActiveNote(s, " and more");
      await s.waitFor(async () => (await status(s)) === "Unsaved", { ...LONG, what: "the unsaved mark" });
      await s.waitFor(() => read("welcome.html").includes("and more"), { ...LONG, what: "the autosave on disk" });
      await s.waitFor(async () => (await status(s)) === "Saved", { ...LONG, what: "the saved mark" });
      assert.match(read("welcome.html"), /<meta name="brenik:title" content="Welcome">/);
    });

    await t.test("create a note from the sidebar", async () => {
      await s.click('.sidebar button[title="New note"]');
      await s.sendKeys(".sidebar .inline-input input", "Fresh Note\uE007");
      await s.waitFor(() => read("fresh-note.html") !== null, { ...LONG, what: "the new file" });
      await s.waitFor(async () => (await activeTitle(s)) === "Fresh Note", { ...LONG, what: "the new note's tab" });
      await s.waitFor(async () => (await texts(s, ".sidebar .row")).includes("Fresh Note"), { ...LONG, what: "its row" });
    });

    await t.test("rename it through its menu", async () => {
      await contextMenu(s, "Fresh Note", "Rename…");
      await s.waitFor(() => s.execute("return document.activeElement?.classList.contains('field');"), { ...LONG, what: "the prompt" });
      await s.execute("document.querySelector('.backdrop .field').select(); return null;");
      await s.sendKeys(".backdrop .field", "Renamed Note\uE007");
      await s.waitFor(() => read("renamed-note.html") !== null && read("fresh-note.html") === null, { ...LONG, what: "the renamed file" });
      await s.waitFor(async () => (await activeTitle(s)) === "Renamed Note", { ...LONG, what: "the reopened tab" });
    });

    await t.test("delete it through its menu", async () => {
      await contextMenu(s, "Renamed Note", "Delete");
      await s.waitFor(() => s.findByText("[role=dialog] .message", '"Renamed Note"'), { ...LONG, what: "the confirmation" });
      await clickText(s, "[role=dialog] button", "Delete");
      await s.waitFor(() => read("renamed-note.html") === null, { ...LONG, what: "the file to go" });
      await s.waitFor(async () => !(await texts(s, "[role=tab] .label")).includes("Renamed Note"), { ...LONG, what: "its tab to close" });
    });

    await t.test("a new tab becomes a note file at its first edit", async () => {
      await s.click('.tabbar button[aria-label="New tab"]');
      await s.waitFor(async () => (await activeTitle(s)) === "Untitled", { ...LONG, what: "the new tab" });
      await editActiveNote(s, "first words");
      await s.waitFor(() => read("untitled.html")?.includes("first words"), { ...LONG, what: "the new note on disk" });
    });

    await t.test("follow a wiki link from the editor", async () => {
      await clickText(s, ".sidebar .row", "Plan");
      await s.waitFor(async () => (await activeTitle(s)) === "Plan", { ...LONG, what: "the linking note" });
      await clickText(s, "button", "Edit");
      await clickText(s, ".ProseMirror brenik-link", "welcome");
      await s.waitFor(async () => (await activeTitle(s)) === "Welcome", { ...LONG, what: "the linked note" });
    });

    await t.test("the tab of a note follows its folder's rename", async () => {
      await s.click('.sidebar button[title="New folder"]');
      await s.sendKeys(".sidebar .inline-input input", "drafts\uE007");
      await s.waitFor(() => fs.existsSync(file("drafts")), { ...LONG, what: "the new folder" });
      await contextMenu(s, "drafts", "New note here");
      await s.sendKeys(".sidebar .inline-input input", "Draft\uE007");
      await s.waitFor(async () => (await activeTitle(s)) === "Draft", { ...LONG, what: "the folder's new note" });
      await editActiveNote(s, "kept");
      await contextMenu(s, "drafts", "Rename…");
      await s.waitFor(() => s.execute("return document.activeElement?.classList.contains('field');"), { ...LONG, what: "the prompt" });
      await s.execute("document.activeElement.select(); return null;");
      await s.sendKeys(".backdrop .field", "later\uE007");
      await s.waitFor(() => fs.existsSync(file("later")) && !fs.existsSync(file("drafts")), { ...LONG, what: "the renamed folder" });
      // Typed before or after the rename, the text lands in the folder's new place.
      await s.waitFor(() => read("later/draft.html")?.includes("kept"), { ...LONG, what: "the first edit on disk" });
      // The tab reads its note again at the new path and shows it afresh, in preview.
      await s.waitFor(() => s.execute("return !!document.querySelector('.mode-switch[title=Edit]');"), { ...LONG, what: "the note read again" });
      await editActiveNote(s, " and later");
      await s.waitFor(() => read("later/draft.html")?.includes("and later"), { ...LONG, what: "the next edit on disk" });
      await s.waitFor(async () => (await status(s)) === "Saved", { ...LONG, what: "the saved mark" });
      assert.equal(fs.existsSync(file("drafts")), false);
    });

    await t.test("the rail's views open notes, and its CLI dialog installs and removes the command link", async () => {
      await s.click('button[aria-label="Hide sidebar"]');
      await s.click('.rail button[aria-label="Library"]');
      await clickText(s, ".card", "Plan");
      await s.waitFor(async () => (await activeTitle(s)) === "Plan", { ...LONG, what: "the note opened from the library" });
      await s.click('.rail button[aria-label="Install CLI"]');
      await clickText(s, "[role=dialog] button", "Install");
      const statusText = () => s.execute("return document.querySelector('[role=dialog] .status')?.textContent ?? null;");
      await s.waitFor(async () => (await statusText())?.startsWith("Installed at /usr/local/bin/brenik\n"), {
        ...LONG,
        what: "the install status",
      });
      assert.equal(fs.readlinkSync(env.commandLink).endsWith("resources/brenik-cli"), true);
      await clickText(s, "[role=dialog] button", "Uninstall");
      await s.waitFor(async () => (await statusText()) === "Removed /usr/local/bin/brenik", { ...LONG, what: "the removal" });
      assert.equal(fs.existsSync(env.commandLink), false);
      await clickText(s, "[role=dialog] button", "Close");
      await s.click('button[aria-label="Show sidebar"]');
      await s.waitFor(async () => (await texts(s, ".sidebar .row")).includes("ideas"), { ...LONG, what: "the sidebar again" });
    });

    await t.test("search", async () => {
      await s.sendKeys(".sidebar input[type=search]", "fixture");
      await s.waitFor(async () => (await texts(s, ".sidebar .row.result .name")).join("|") === "Welcome", { ...LONG, what: "the hit" });
      const snippet = await texts(s, ".sidebar .row.result .snippet mark");
      assert.deepEqual(snippet, ["fixture"]);
    });

    await t.test("a note window shows its note", async () => {
      const main = await s.windowHandle();
      await contextMenu(s, "Welcome", "Open in new window");
      const handles = await s.waitFor(async () => {
        const h = await s.windowHandles();
        return h.length === 2 ? h : null;
      }, { ...LONG, what: "the note window" });
      await s.switchToWindow(handles.find((h) => h !== main));
      await s.waitFor(async () => (await activeTitle(s)) === "Welcome", { ...LONG, what: "the note in the new window" });
      await s.closeWindow();
      await s.switchToWindow(main);
    });
  });
});

test("closing the window saves a tab with unsaved changes", async () => {
  fs.writeFileSync(env.pickerFile, vault);
  await env.withSession("close-dirty", async (s) => {
    // The last vault is remembered: the page opens it by itself.
    await clickText(s, ".sidebar .row", "ideas");
    await clickText(s, ".sidebar .row", "Plan");
    await s.waitFor(async () => (await activeTitle(s)) === "Plan", { ...LONG, what: "the note's tab" });
    // A title edit starts no autosave: only the save on closing can write it.
    await s.sendKeys(".title-field", " Revised");
    await s.waitFor(async () => (await status(s)) === "Unsaved", { ...LONG, what: "the unsaved mark" });
    const pid = env.appPid;
    await s.closeWindow().catch(() => {});
    await s.waitFor(() => !env.isAlive(pid), { ...LONG, what: "the program to end" });
    assert.match(read("ideas/plan.html"), /<meta name="brenik:title" content="Plan Revised">/);
  });
});
