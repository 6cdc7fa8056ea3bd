// The window's lasting notices in the real program: a settings.json that
// cannot be used is said, worked around with defaults and never written
// over; a vault past the limit on watches is said and still followed.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { Environment } from "./lib/harness.mjs";
import { noteFile } from "./lib/notes.mjs";
import { clickText } from "./lib/page.mjs";

const LONG = { timeoutMs: 30_000 };

const noticeText = (s, id) =>
  s.execute("return document.querySelector(`.notice-bar [data-notice='${arguments[0]}'] .text`)?.textContent ?? null;", [id]);

function writeSettings(env, text) {
  fs.mkdirSync(path.dirname(env.settingsPath), { recursive: true });
  fs.writeFileSync(env.settingsPath, text);
}

test("settings that cannot be used are said, and never written over", async (t) => {
  const env = await Environment.start("notices-settings");
  t.after(() => env.stop());
  const vault = path.join(env.root, "vault");
  fs.mkdirSync(vault);
  fs.writeFileSync(path.join(vault, "a.html"), noteFile("A", "<p>a</p>"));
  const kept = JSON.stringify(vault);
  const cases = [
    {
      name: "syntax-error",
      text: `{\n  "last_vault_path": ${kept},\n  "favorites": {\n    ${kept}: ["a.html"]\n  },\n}`,
      problem: /parse error at line 6/,
    },
    {
      name: "repeated-key",
      text: `{"favorites": {${kept}: ["a.html"]}, "favorites": {}}`,
      problem: /"favorites" appears twice/,
    },
  ];
  for (const c of cases) {
    writeSettings(env, c.text);
    await env.withSession(c.name, async (s) => {
      await s.waitFor(async () => (await noticeText(s, "settings")) !== null, { ...LONG, what: "the settings notice" });
      const shown = await noticeText(s, "settings");
      assert.ok(shown.includes(env.settingsPath), shown);
      assert.match(shown, c.problem);
      // The window works with defaults: the welcome screen, no favourites.
      assert.equal(await s.execute("return !!document.querySelector('main.welcome');"), true);
      if (c.name === "syntax-error") await env.saveSettledScreenshot(s, "settings-notice");

      // Opening a folder works; its remembering, like a favourite, is refused.
      fs.writeFileSync(env.pickerFile, vault);
      await clickText(s, "button", "Open a folder");
      await s.waitFor(() => s.execute("return !!document.querySelector('.sidebar');"), { ...LONG, what: "the vault" });
      const toggled = await s.invoke("toggle_favorite", { path: "a.html" });
      assert.equal(toggled.ok, false);
      assert.equal(fs.readFileSync(env.settingsPath, "utf8"), c.text);
      assert.ok((await noticeText(s, "settings")) !== null);

      // Fixed by hand: the next look finds it readable, and changes go through
      // again, keeping what the person wrote.
      writeSettings(env, `{"theme": "dark", "favorites": {${kept}: ["a.html"]}, "window": {"zoom": 1.10}}`);
      await clickText(s, ".notice-bar button", "Check again");
      await s.waitFor(async () => (await noticeText(s, "settings")) === null, { ...LONG, what: "the notice to go" });
      const again = await s.invoke("toggle_favorite", { path: "a.html" });
      assert.deepEqual(again, { ok: true, value: [] });
      const doc = fs.readFileSync(env.settingsPath, "utf8");
      assert.deepEqual(Object.keys(JSON.parse(doc)), ["last_vault_path", "favorites", "theme", "window"]);
      assert.match(doc, /"zoom": 1\.10/);
    });
  }
});

test("a vault past the limit on watches is said, and edits made elsewhere still arrive", async (t) => {
  // Only the vault's top folder may be watched, as if the system's limit were reached.
  const env = await Environment.start("notices-watch", { seams: { BRENIK_TEST_WATCH_LIMIT: "1" } });
  t.after(() => env.stop());
  const vault = path.join(env.root, "vault");
  fs.mkdirSync(path.join(vault, "box"), { recursive: true });
  fs.writeFileSync(path.join(vault, "box", "inner.html"), noteFile("Inner", "<p>first text</p>"));
  fs.writeFileSync(env.pickerFile, vault);
  await env.withSession("watch-limit", async (s) => {
    await clickText(s, "button", "Open a folder");
    await s.waitFor(async () => (await noticeText(s, "watch")) !== null, { ...LONG, what: "the watch notice" });
    assert.match(await noticeText(s, "watch"), /fs\.inotify\.max_user_watches/);
    await clickText(s, ".sidebar .row", "box");
    await clickText(s, ".sidebar .row", "Inner");
    const previewHas = (text) =>
      s.execute("return document.querySelector('iframe.preview')?.srcdoc.includes(arguments[0]) ?? false;", [text]);
    await s.waitFor(() => previewHas("first text"), { ...LONG, what: "the preview" });
    await env.saveSettledScreenshot(s, "watch-notice");

    // Another program edits the unwatched folder: the open tab follows, and
    // a new note reaches the index and the sidebar.
    fs.writeFileSync(path.join(vault, "box", "inner.html"), noteFile("Inner", "<p>changed elsewhere</p>"));
    fs.writeFileSync(path.join(vault, "box", "fresh.html"), noteFile("Fresh", "<p>new</p>"));
    await s.waitFor(() => previewHas("changed elsewhere"), { ...LONG, what: "the tab to follow its file" });
    await clickText(s, ".sidebar .row", "Fresh");
    const listed = await s.invoke("list_notes");
    assert.ok(JSON.stringify(listed.value).includes("box/fresh.html"));
  });
});
