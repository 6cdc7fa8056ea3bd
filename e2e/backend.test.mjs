// The backend's commands in the real program, called from the page through
// the real bridge: open a vault, list and open notes, save one and find the
// file changed, see a note written from outside after the watcher's
// debounce, a list too large for one message, and open note windows.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { APP, Environment } from "./lib/harness.mjs";
import { noteFile as note } from "./lib/notes.mjs";

let env;
let vault;
before(async () => {
  env = await Environment.start("backend");
  vault = path.join(env.root, "vault");
  fs.mkdirSync(path.join(vault, "ideas"), { recursive: true });
  fs.writeFileSync(path.join(vault, "ideas", "plan.html"), note("Plan", '<p>the plan <brenik-link target="road">road</brenik-link></p>'));
  fs.writeFileSync(path.join(vault, "welcome.html"), note("Welcome", "<p>hello</p>"));
});
after(async () => {
  await env?.stop();
});

// A notes list comes in columns, one array per field.
const paths = (notes) => [...notes.path].sort();

test("the page drives a vault through the bridge", async (t) => {
  await env.withSession("backend", async (s) => {
    await t.test("open the vault and list its notes", async () => {
      const opened = await s.invoke("open_vault", { path: vault });
      assert.equal(opened.ok, true, opened.error);
      assert.deepEqual(paths(opened.value), ["ideas/plan.html", "welcome.html"]);
      const listed = await s.invoke("list_notes");
      assert.deepEqual(listed.value, opened.value);
      assert.deepEqual((await s.invoke("get_last_vault")).value, vault);
    });

    await t.test("open a note", async () => {
      const r = await s.invoke("open_note", { path: "ideas/plan.html" });
      assert.equal(r.ok, true, r.error);
      assert.equal(r.value.title, "Plan");
      assert.deepEqual(r.value.links, ["road"]);
      // The reply's key order as the page sees it (WebDriver's own encoding reorders keys).
      const keys = await s.execute(
        "return window.__brenik_bridge.invoke('open_note', { path: 'ideas/plan.html' }).then((v) => Object.keys(v));",
      );
      assert.deepEqual(keys, ["path", "title", "body_html", "raw_html", "links", "tags", "file_state"]);
      const missing = await s.invoke("open_note", { path: "gone.html" });
      assert.deepEqual(missing, { ok: false, error: "Note not found: gone.html" });
    });

    await t.test("save it and find the file changed on disk", async () => {
      const r = await s.invoke("save_note", {
        path: "ideas/plan.html",
        title: "Plan",
        bodyHtml: "<p>saved from the page</p>",
        tags: ["e2e"],
      });
      assert.equal(r.ok, true);
      assert.deepEqual([r.value.path, r.value.title, r.value.tags, r.value.body_start], ["ideas/plan.html", "Plan", "e2e", "saved from the page"]);
      const text = fs.readFileSync(path.join(vault, "ideas", "plan.html"), "utf8");
      assert.match(text, /<body>\n<p>saved from the page<\/p>\n<\/body>/);
      assert.match(text, /<meta name="brenik:tags" content="e2e">/);
      assert.match(text, /<meta name="brenik:created" content="2024-01-01T00:00:00\+00:00">/);
      const hits = await s.invoke("search_notes", { query: "saved" });
      assert.deepEqual(hits.value.map((h) => h.path), ["ideas/plan.html"]);
    });

    await t.test("a note written from outside is listed after the debounce", async () => {
      fs.writeFileSync(path.join(vault, "outside.html"), note("Outside", "<p>written elsewhere</p>"));
      await s.waitFor(
        async () => paths((await s.invoke("list_notes")).value).includes("outside.html"),
        { timeoutMs: 10_000, what: "the watcher to index outside.html" },
      );
    });

    await t.test("a list too large for one message is fetched whole", async () => {
      fs.mkdirSync(path.join(vault, "many"));
      for (let i = 0; i < 1500; i++) {
        const n = String(i).padStart(4, "0");
        fs.writeFileSync(path.join(vault, "many", `n${n}.html`), note(`Über ${n} — “quoted” ✓`, `<p>body ${n} ${"word ".repeat(20)}</p>`));
      }
      const opened = await s.invoke("open_vault", { path: vault });
      assert.equal(opened.ok, true, opened.error);
      assert.equal(opened.value.path.length, 1503);
      const at = opened.value.path.indexOf("many/n0042.html");
      assert.equal(opened.value.title[at], "Über 0042 — “quoted” ✓");
      // The page hears that a command succeeded before its large reply is fetched, and never for a failure.
      const heard = await s.execute(
        `const heard = [];
         const bridge = window.__brenik_bridge;
         return bridge.invoke("list_notes", {}, () => heard.push("answered"))
           .then((v) => heard.push(v.path.length))
           .then(() => bridge.invoke("open_note", { path: "no-such-note.html" }, () => heard.push("answered")))
           .catch(() => heard.push("failed"))
           .then(() => heard);`,
      );
      assert.deepEqual(heard, ["answered", 1503, "failed"]);
      // Only a reply parked for this page comes from the reply address.
      const stranger = await s.execute(
        `return fetch("brenik://localhost/.reply/${"0".repeat(32)}").then((r) => r.status, () => "failed");`,
      );
      assert.notEqual(stranger, 200);
    });

    await t.test("open a note window", async () => {
      const before = await s.windowHandles();
      const r = await s.invoke("open_in_new_window", { path: "ideas/plan.html" });
      assert.deepEqual(r, { ok: true, value: null });
      // The native window's title, read from the X server.
      const tree = await s.waitFor(
        () => {
          const text = env.x11("xwininfo", ["-root", "-tree"]);
          return text.includes('"Brenik — plan"') ? text : null;
        },
        { what: "the note window" },
      );
      assert.match(tree, /"Brenik — plan": \("brenik" "Brenik"\)\s+1000x\d+\+/);
      // Its page, at the note's address.
      const handles = await s.waitFor(
        async () => {
          const h = await s.windowHandles();
          return h.length > before.length ? h : null;
        },
        { what: "the note window's page" },
      );
      const main = await s.windowHandle();
      const added = handles.find((h) => !before.includes(h));
      await s.switchToWindow(added);
      await s.waitFor(async () => (await s.url()) === "brenik://localhost/index.html?note=ideas/plan.html", {
        what: "the note window's address",
      });
      const note = await s.execute("return new URLSearchParams(location.search).get('note');");
      assert.equal(note, "ideas/plan.html");
      await s.switchToWindow(main);
    });

    await t.test("a note window of a path that needs encoding shows that note", async () => {
      const awkward = "ideas/Road map & café?.html";
      fs.writeFileSync(path.join(vault, awkward), note("Road map", "<p>the road</p>"));
      const before = await s.windowHandles();
      const main = await s.windowHandle();
      assert.deepEqual(await s.invoke("open_in_new_window", { path: awkward }), { ok: true, value: null });
      const handles = await s.waitFor(
        async () => {
          const h = await s.windowHandles();
          return h.length > before.length ? h : null;
        },
        { what: "the second note window's page" },
      );
      await s.switchToWindow(handles.find((h) => !before.includes(h)));
      await s.waitFor(
        async () => (await s.url()) === "brenik://localhost/index.html?note=ideas/Road%20map%20%26%20caf%C3%A9%3F.html",
        { what: "the encoded address" },
      );
      // Its page decodes the exact path and opens the note in a tab.
      await s.waitFor(
        async () => (await s.execute("return document.querySelector('.title-field')?.value ?? null;")) === "Road map",
        { timeoutMs: 10_000, what: "the note's tab in the note window" },
      );
      await s.switchToWindow(main);

      // The note window opened the vault anew; its watch follows outside writes.
      fs.writeFileSync(path.join(vault, "later.html"), note("Later", "<p>after the note windows</p>"));
      await s.waitFor(
        async () => paths((await s.invoke("list_notes")).value).includes("later.html"),
        { timeoutMs: 10_000, what: "the watcher to index later.html" },
      );
    });
  });
});

// Deleted and moved while the program was closed: after the next start the
// window neither lists nor finds them, nor does the command line.
test("notes gone while the program was closed are neither listed nor found", async () => {
  const closed = path.join(env.root, "closed");
  fs.mkdirSync(path.join(closed, "box"), { recursive: true });
  fs.writeFileSync(path.join(closed, "doomed.html"), note("Doomed", "<p>findme doomed</p>"));
  fs.writeFileSync(path.join(closed, "box", "inner.html"), note("Inner", "<p>findme inner</p>"));
  fs.writeFileSync(path.join(closed, "keep.html"), note("Keep", "<p>kept</p>"));
  // Each start opens this vault by itself too: no other one may win the race.
  const lastVaultIsClosed = () => {
    fs.mkdirSync(path.dirname(env.settingsPath), { recursive: true });
    fs.writeFileSync(env.settingsPath, JSON.stringify({ last_vault_path: closed, favorites: {} }));
  };
  lastVaultIsClosed();
  await env.withSession("before-closing", async (s) => {
    const opened = await s.invoke("open_vault", { path: closed });
    assert.deepEqual(paths(opened.value), ["box/inner.html", "doomed.html", "keep.html"]);
  });
  fs.rmSync(path.join(closed, "doomed.html"));
  fs.renameSync(path.join(closed, "box"), path.join(closed, "crate"));

  const onDisk = ["crate/inner.html", "keep.html"];
  lastVaultIsClosed();
  await env.withSession("after-reopening", async (s) => {
    const opened = await s.invoke("open_vault", { path: closed });
    assert.deepEqual(paths(opened.value), onDisk);
    assert.deepEqual(paths((await s.invoke("list_notes")).value), onDisk);
    const hits = await s.invoke("search_notes", { query: "findme" });
    assert.deepEqual(hits.value.map((h) => h.path), ["crate/inner.html"]);
  });
  const cli = (...args) => {
    const r = spawnSync(path.join(path.dirname(APP), "resources", "brenik-cli"), ["--vault", closed, ...args], {
      encoding: "utf8",
      stdio: ["ignore", "pipe", "pipe"],
      env: env.vars,
    });
    assert.equal(r.status, 0, r.stderr);
    return r.stdout.trim().split("\n").map((line) => JSON.parse(line).path);
  };
  assert.deepEqual(cli("list").sort(), onDisk);
  assert.deepEqual(cli("search", "findme"), ["crate/inner.html"]);
});
