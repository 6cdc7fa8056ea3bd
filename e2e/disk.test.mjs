// A save whose note file was written while the index could not take it (a
// full disk; here the index refuses every update): the tab is saved, a toast
// says the index will catch up, and the next save meets no conflict with the
// tab's own text.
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
before(async () => {
  env = await Environment.start("disk");
  vault = path.join(env.root, "vault");
  fs.mkdirSync(vault, { recursive: true });
  fs.writeFileSync(path.join(vault, "plan.html"), noteFile("Plan", "<p>first line</p>"));
  fs.writeFileSync(env.pickerFile, vault);
});
after(async () => {
  await env?.stop();
});

const read = (rel) => fs.readFileSync(path.join(vault, rel), "utf8");
const onIndex = (sql) => {
  const r = spawnSync("sqlite3", [path.join(vault, ".brenik", "index.db"), sql], { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
  assert.equal(r.status, 0, r.stderr);
};
const toasts = (s) => s.execute("return [...document.querySelectorAll('.toast .text')].map((t) => t.textContent);");
const notice = (s) => s.execute("return document.querySelector('.elsewhere-notice')?.textContent ?? null;");

test("a save the index cannot take is a save: a toast says the index will catch up", async () => {
  await env.withSession("index-behind", async (s) => {
    await clickText(s, "button", "Open a folder");
    await clickText(s, ".sidebar .row", "Plan");
    await clickText(s, "button", "Edit");
    await s.waitFor(() => s.execute("return document.querySelector('.ProseMirror') !== null;"), { ...LONG, what: "the editor" });

    onIndex("CREATE TRIGGER full BEFORE UPDATE ON notes BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
    await caretAtEnd(s);
    await pressKeys(s, " typed on a full disk");
    await s.waitFor(() => read("plan.html").includes("typed on a full disk"), { ...LONG, what: "the autosave" });
    await s.waitFor(async () => (await toasts(s)).some((t) => t.includes("the index could not be updated")), {
      ...LONG,
      what: "the toast",
    });
    assert.deepEqual(
      (await toasts(s)).filter((t) => t.includes("index")),
      ["The change to plan.html is saved, but the index could not be updated (database or disk is full); it will catch up at the next open or reindex"],
    );
    await env.saveSettledScreenshot(s, "index-behind-toast");

    onIndex("DROP TRIGGER full;");
    await caretAtEnd(s);
    await pressKeys(s, ", and after");
    await s.waitFor(() => read("plan.html").includes("typed on a full disk, and after"), { ...LONG, what: "the next autosave" });
    assert.equal(await notice(s), null, "the tab never conflicts with its own text");
  });
});
