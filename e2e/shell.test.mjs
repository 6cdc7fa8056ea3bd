// The real program under Xvfb: start-up, the bridge, the local-file scheme,
// and a hostile page in a sandboxed frame.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { APP, Environment } from "./lib/harness.mjs";

let env;
before(async () => {
  env = await Environment.start("shell");
});
after(async () => {
  await env?.stop();
});

test("without a display the program exits with 101", () => {
  const vars = { ...process.env, HOME: env.root, XDG_CONFIG_HOME: env.configHome };
  delete vars.DISPLAY;
  delete vars.WAYLAND_DISPLAY;
  const r = spawnSync(APP, [], { env: vars, encoding: "utf8", stdio: ["ignore", "pipe", "pipe"], timeout: 60_000 });
  assert.equal(r.status, 101, r.stderr);
  assert.match(r.stderr, /error while running brenik application: cannot open display/);
});

test("one session: window, bridge, local files, hostile frame", async (t) => {
  await env.withSession("session", async (s) => {
    await t.test("the main window shows the page at 1200 x 800", async () => {
      assert.equal(await s.title(), "Brenik");
      assert.equal(await s.url(), "brenik://localhost/index.html");
      assert.deepEqual(await s.execute("return [window.innerWidth, window.innerHeight];"), [1200, 800]);
      assert.equal(await s.text("h1"), "Brenik");
      const tree = env.x11("xwininfo", ["-root", "-tree"]);
      // The native title; the window is the page plus the menu bar above it.
      const m = tree.match(/"Brenik": \("brenik" "Brenik"\)\s+1200x(\d+)\+/);
      assert.ok(m, tree);
      assert.ok(Number(m[1]) > 800, tree);
      // The style sheet is served and applied.
      assert.equal(await s.execute("return getComputedStyle(document.body).backgroundColor;"), "rgb(250, 249, 246)");
    });

    await t.test("calls reach the program and its answers come back", async () => {
      assert.deepEqual(await s.invoke("get_last_vault"), { ok: true, value: null });
      assert.deepEqual(await s.invoke("no_such_command", {}), { ok: false, error: "Command no_such_command not found" });
      assert.deepEqual(await s.invoke("plugin:dialog|save", {}), { ok: false, error: "Command plugin:dialog|save not found" });
      assert.deepEqual(await s.invoke("plugin:fs|read_file", {}), { ok: false, error: "Command plugin:fs|read_file not allowed" });

      fs.writeFileSync(env.pickerFile, "/tmp/picked folder\n");
      assert.deepEqual(await s.invoke("plugin:dialog|open", { options: { directory: true } }), {
        ok: true,
        value: "/tmp/picked folder",
      });
      assert.deepEqual(await s.invoke("plugin:dialog|open", { options: { multiple: true } }), {
        ok: true,
        value: ["/tmp/picked folder"],
      });
      fs.writeFileSync(env.pickerFile, "");
      assert.deepEqual(await s.invoke("plugin:dialog|open", {}), { ok: true, value: null });

      // Odd names are just unknown names; the program goes on.
      assert.deepEqual(await s.invoke("get_last_vault\u0000x"), { ok: false, error: "IPC call refused" });
      assert.equal((await s.invoke("\ud800")).ok, false);
      assert.equal((await s.invoke("get_last_vault", { x: "\ud800\u0000", y: [1e308, -0, null] })).ok, true);

      // Many calls at once are each answered once.
      const many = await s.execute(
        `return Promise.all(Array.from({ length: 20 }, (_, i) =>
           window.__brenik_bridge.invoke("nothing_" + i).catch((e) => e)));`,
      );
      assert.deepEqual(many, Array.from({ length: 20 }, (_, i) => `Command nothing_${i} not found`));
    });

    await t.test("the local-file scheme serves the open vault and nothing outside it", async () => {
      const icon = fileURLToPath(new URL("../app/icons/32x32.png", import.meta.url));
      const vault = fs.mkdtempSync(path.join(env.root, "vault-"));
      fs.mkdirSync(path.join(vault, "img"));
      fs.copyFileSync(icon, path.join(vault, "img", "cover.png"));
      const outside = path.join(env.root, "outside.png");
      fs.copyFileSync(icon, outside);
      fs.symlinkSync(outside, path.join(vault, "img", "escape.png"));
      fs.mkdirSync(path.join(env.root, "vault-sibling"), { recursive: true });
      fs.copyFileSync(icon, path.join(env.root, "vault-sibling", "x.png"));

      const load = (file) =>
        s.execute(
          `return new Promise((resolve) => {
             const img = new Image();
             img.onload = () => resolve("loaded " + img.naturalWidth);
             img.onerror = () => resolve("refused");
             img.src = "brenik-file://localhost/" + encodeURIComponent(arguments[0]);
           });`,
          [file],
        );
      assert.equal(await load(path.join(vault, "img", "cover.png")), "refused", "no vault open yet");
      assert.equal((await s.invoke("open_vault", { path: vault })).ok, true);
      const cases = [
        [path.join(vault, "img", "cover.png"), "loaded 32"],
        [path.join(vault, "img", "..", "img", "cover.png"), "loaded 32"],
        [outside, "refused"],
        [path.join(vault, "..", "outside.png"), "refused"],
        [path.join(vault, "img", "escape.png"), "refused"],
        [path.join(env.root, "vault-sibling", "x.png"), "refused"],
      ];
      for (const [file, expected] of cases) assert.equal(await load(file), expected, file);
      // A page script cannot read a local file's bytes either way.
      const read = await s.execute(
        `return fetch("brenik-file://localhost/" + encodeURIComponent(arguments[0])).then(() => "read", () => "refused");`,
        [path.join(vault, "img", "cover.png")],
      );
      assert.equal(read, "refused");
    });

    await t.test("the page never leaves the app's own assets", async () => {
      await s.execute(`location.href = "file:///etc/passwd"; return null;`);
      await s.execute(`window.open("https://example.invalid/"); return null;`);
      // A later command proves the page went on as before.
      assert.equal((await s.invoke("ping_after_navigation")).error, "Command ping_after_navigation not found");
      assert.equal(await s.url(), "brenik://localhost/index.html");
      assert.equal((await s.windowHandles()).length, 1);

      // Within the app's assets it may go, and the query is no part of the file.
      const noteUrl = "brenik://localhost/index.html?note=ideas/My%20plan.html";
      await s.execute(`location.href = arguments[0]; return null;`, [noteUrl]);
      await s.waitFor(async () => (await s.url()) === noteUrl, { what: "the note address" });
      await s.waitFor(() => s.execute("return document.readyState === 'complete' && !!window.__brenik_bridge;"), {
        what: "the page under the note address",
      });
      // The page opens the last vault (the one opened above) by itself; the note of the address is not in it.
      await s.waitFor(
        async () =>
          (await s.execute("return [...document.querySelectorAll('[role=alert]')].map((e) => e.textContent.trim());")).some((t) =>
            t.startsWith("Failed to open note: "),
          ),
        { what: "the missing note's toast" },
      );
      assert.equal(await s.execute("return new URLSearchParams(location.search).get('note');"), "ideas/My plan.html");
    });

    await t.test("a script in a sandboxed preview frame reaches nothing", async () => {
      const vault = path.join(env.root, "hostile-target");
      fs.mkdirSync(vault);
      const urlBefore = await s.url();
      const settingsBefore = fs.existsSync(env.settingsPath) ? fs.readFileSync(env.settingsPath, "utf8") : null;
      const report = await s.execute(
        `const target = arguments[0];
         const hostile = "<script>(async () => {" +
           "const out = {};" +
           "try { out.parentBridge = typeof parent.__brenik_bridge; } catch (e) { out.parentBridge = 'blocked'; }" +
           "out.ownBridge = typeof window.__brenik_bridge;" +
           "const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.brenik;" +
           "out.handler = typeof h;" +
           "const tries = [{ cmd: 'open_vault', args: JSON.stringify({ path: " + JSON.stringify(target) + " }) }," +
           "  { secret: '', cmd: 'open_vault', args: JSON.stringify({ path: " + JSON.stringify(target) + " }) }," +
           "  { secret: '00000000000000000000000000000000', cmd: 'plugin:dialog|open', args: '{}' }, 'open_vault', 42];" +
           "out.replies = [];" +
           "for (const m of tries) { try { out.replies.push(String(await h.postMessage(m))); } catch (e) { out.replies.push('threw ' + e); } }" +
           "try { top.location.href = 'file:///etc/passwd'; out.topNav = 'no error'; } catch (e) { out.topNav = 'blocked'; }" +
           "parent.postMessage({ hostile: out }, '*');" +
         "})();<\\/script>";
         return new Promise((resolve) => {
           window.addEventListener("message", (e) => { if (e.data && e.data.hostile) resolve(e.data.hostile); });
           const frame = document.createElement("iframe");
           frame.setAttribute("sandbox", "allow-scripts");
           frame.srcdoc = hostile;
           document.body.appendChild(frame);
         });`,
        [vault],
      );
      assert.equal(report.parentBridge, "blocked");
      assert.equal(report.ownBridge, "undefined");
      assert.deepEqual(report.replies, Array(5).fill("0IPC call refused"));
      assert.deepEqual(fs.readdirSync(vault), [], "the hostile frame changed the folder");
      const settingsAfter = fs.existsSync(env.settingsPath) ? fs.readFileSync(env.settingsPath, "utf8") : null;
      assert.equal(settingsAfter, settingsBefore, "the hostile frame changed the settings");
      assert.equal(await s.url(), urlBefore);
    });
  });
});
