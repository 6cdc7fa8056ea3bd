// Closing a window: the page gets to save what is pending before it goes,
// and a page that never answers cannot keep it open.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { Environment } from "./lib/harness.mjs";

let env;
before(async () => {
  env = await Environment.start("window");
});
after(async () => {
  await env?.stop();
});

function favourites(vault) {
  try {
    return JSON.parse(fs.readFileSync(env.settingsPath, "utf8")).favorites?.[vault] ?? [];
  } catch {
    return [];
  }
}

test("closing the last window lets the page save, then ends the program", async () => {
  const vault = fs.mkdtempSync(path.join(env.root, "vault-"));
  await env.withSession("close-saves", async (s) => {
    assert.equal((await s.invoke("open_vault", { path: vault })).ok, true);
    // A save that takes a while, as an editor's pending autosave would.
    await s.execute(`window.__brenik_bridge.onBeforeClose(() =>
      new Promise((r) => setTimeout(r, 500)).then(() =>
        window.__brenik_bridge.invoke("toggle_favorite", { path: "late.html" })));
      return null;`);
    const pid = env.appPid;
    await s.closeWindow().catch(() => {});
    await s.waitFor(() => !env.isAlive(pid), { timeoutMs: 20_000, what: "the program to end" });
    assert.deepEqual(favourites(vault), ["late.html"]);
  });
});

test("a page that never finishes saving does not keep its window open", async () => {
  await env.withSession("close-hangs", async (s) => {
    await s.execute(`window.__brenik_bridge.onBeforeClose(() => new Promise(() => {})); return null;`);
    const pid = env.appPid;
    await s.closeWindow().catch(() => {});
    await s.waitFor(() => !env.isAlive(pid), { timeoutMs: 20_000, what: "the program to end" });
  });
});
