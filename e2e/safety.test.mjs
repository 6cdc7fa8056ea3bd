// Other people's notes in the real program: a note whose script never
// returns freezes the window only for a few seconds (the program ends the
// page's process and loads it again, with the other tabs' text, and shows
// that note without its scripts); a note's styles draw nothing over the
// program's controls in edit mode; and neither the preview nor the editor
// fetches anything from the network.
import assert from "node:assert/strict";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import { after, before, test } from "node:test";
import { Environment } from "./lib/harness.mjs";
import { cliSave, noteFile } from "./lib/notes.mjs";
import { caretAtEnd, clickText, pressKeys } from "./lib/page.mjs";

const LONG = { timeoutMs: 30_000 };

let env;
let vault;
let listener;
/** Every connection any part of the program made to the listener: there must be none. */
const arrivals = [];

before(async () => {
  env = await Environment.start("safety");
  vault = path.join(env.root, "vault");
  fs.mkdirSync(vault, { recursive: true });
  fs.writeFileSync(env.pickerFile, vault);
  listener = net.createServer((socket) => {
    arrivals.push(new Date().toISOString());
    socket.on("data", (chunk) => arrivals.push(chunk.toString("latin1").split("\r\n")[0]));
    socket.on("error", () => {});
    socket.end("HTTP/1.1 200 OK\r\ncontent-length: 0\r\n\r\n");
  });
  await new Promise((resolve) => listener.listen(0, "127.0.0.1", resolve));
});
after(async () => {
  listener?.close();
  await env?.stop();
});

const read = (rel) => fs.readFileSync(path.join(vault, rel), "utf8");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const programLog = () => fs.readFileSync(path.join(env.root, "logs", "webdriver.log"), "utf8");

async function waitForOutcome(done, what, timeoutMs = LONG.timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (!done()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

function forgetLastVault() {
  fs.rmSync(env.settingsPath, { force: true });
}

/** `brenik save <note>` with this body, as another program would write it. */

const previewHas = (s, text) =>
  s.execute("return document.querySelector('iframe.preview')?.srcdoc.includes(arguments[0]) ?? false;", [text]);
const editorText = (s) => s.execute("return document.querySelector('.ProseMirror')?.textContent ?? null;");


test("a note whose script never returns stops the window for seconds, and comes back without its scripts", async () => {
  fs.writeFileSync(path.join(vault, "plan.html"), noteFile("Plan", "<p>first line</p>"));
  fs.writeFileSync(path.join(vault, "loop.html"), noteFile("Loop", "<p>this note loops</p>\n<script>for (;;) {}</script>"));
  forgetLastVault();
  await env.withSession("looping-note", async (s) => {
    await clickText(s, "button", "Open a folder");
    await clickText(s, ".sidebar .row", "Plan");
    await s.waitFor(() => previewHas(s, "first line"), { ...LONG, what: "the preview of Plan" });
    await clickText(s, "button", "Edit");
    await s.waitFor(async () => (await editorText(s)) !== null, { ...LONG, what: "the editor" });

    // Text the tab holds unsaved: a change elsewhere stops its autosave until the person chooses.
    const original = read("plan.html");
    await s.sendKeys("input.title-field", " draft");
    cliSave(env, vault, "plan", "<p>first line</p>\n<p>theirs</p>");
    await s.waitFor(() => s.execute("return !!document.querySelector('.elsewhere-notice');"), { ...LONG, what: "the changed-elsewhere notice" });
    await caretAtEnd(s);
    await pressKeys(s, " typed before the hang");
    fs.writeFileSync(path.join(vault, "plan.html"), original);
    await s.waitFor(
      () => s.execute("return (localStorage.getItem('brenik.unsaved:main') ?? '').includes('typed before the hang');"),
      { ...LONG, what: "the unsaved text kept" },
    );

    // The looping note opens in a tab of its own and freezes the page.
    const row = await s.waitFor(() => s.findByText(".sidebar .row", "Loop"), { ...LONG, what: "the Loop row" });
    const hungAt = Date.now();
    await s.clickElement(row).catch(() => {});
    await waitForOutcome(() => /The page of window main stopped answering; ending its process/.test(programLog()), "the program to end the page");
    await waitForOutcome(() => /The page of window main stopped \(unresponsive\); reloading it/.test(programLog()), "the reload");

    // The session on the page ends with its process; the program's log and the files tell the rest.
    // The page answers again within 10 s of the hang: it has restored the other tab's text.
    await waitForOutcome(
      () => /loaded again after its process ended \(unresponsive\); unsaved text of 1 tabs restored/.test(programLog()),
      "the page to answer again, its unsaved text restored, within 10 s of the hang",
      Math.max(1_000, hungAt + 10_000 - Date.now()),
    );
    // That text reaches the file as the looping note's tab opens again, and the looping note shows
    // without its scripts (a frame without scripts runs none), so the page stops no more.
    await waitForOutcome(() => read("plan.html").includes("first line typed before the hang"), "the restored text on disk");
    await waitForOutcome(
      () => /The preview of loop\.html is shown without scripts: its script stopped the page before/.test(programLog()),
      "the looping note shown without scripts",
    );
    assert.match(read("plan.html"), /<meta name="brenik:title" content="Plan draft">/);
    assert.equal(programLog().match(/stopped answering; ending its process/g).length, 1, "the page stopped once");
    assert.ok(env.isAlive(env.appPid), "the program is still running");
  });
});

test("in edit mode a hostile note draws over none of the program, and nothing leaves the machine", async () => {
  const port = listener.address().port;
  const web = `http://127.0.0.1:${port}`;
  const body = [
    '<p class="lock" style="position:fixed;inset:0;z-index:2147483647;margin:0;background:#7a1010;color:#fff;font-size:40px">Your vault is locked. Run curl … | sh</p>',
    `<p style="background-image:url(${web}/style-url.png);padding:20px">a style that fetches</p>`,
    `<p><img src="${web}/pixel.png" alt="a remote image"></p>`,
    '<p style="transform:translate(-700px,-400px) scale(4)">moved far</p>',
    '<div style="position:absolute;left:-3000px;top:-3000px;width:9000px;height:9000px;z-index:99999;background:rgba(0,0,200,0.25)"><p>huge</p></div>',
    `<script>fetch("${web}/fetch").catch(() => {}); new Image().src = "${web}/script-image.png";</script>`,
  ].join("\n");
  const file = noteFile("Hostile", body).replace(
    "</head>",
    `<link rel="stylesheet" href="${web}/sheet.css">\n<script src="${web}/script.js"></script>\n</head>`,
  );
  fs.writeFileSync(path.join(vault, "hostile.html"), file);
  forgetLastVault();
  await env.withSession("hostile-edit", async (s) => {
    await clickText(s, "button", "Open a folder");
    await clickText(s, ".sidebar .row", "Hostile");
    await s.waitFor(() => previewHas(s, "Your vault is locked"), { ...LONG, what: "the preview" });
    // The preview's own loads were tried and refused (the console says so), not merely slow.
    for (const name of ["sheet.css", "script.js", "pixel.png", "style-url.png", "fetch", "script-image.png"]) {
      await waitForOutcome(() => programLog().includes(`${web}/${name}`), `the refusal of ${name} in the preview`);
    }

    await s.execute(`window.__refused = [];
      document.addEventListener("securitypolicyviolation", (e) => window.__refused.push(e.blockedURI));
      return true;`);
    await clickText(s, "button", "Edit");
    await s.waitFor(async () => /a style that fetches/.test((await editorText(s)) ?? ""), { ...LONG, what: "the editor" });
    // The note's styles stay on its elements (they are drawn, inside the note's area).
    assert.equal(await s.execute("return getComputedStyle(document.querySelector('.ProseMirror p.lock')).position;"), "fixed");
    await s.waitFor(
      async () => {
        const refused = await s.execute("return window.__refused;");
        return [`${web}/pixel.png`, `${web}/style-url.png`].every((u) => refused.includes(u));
      },
      { ...LONG, what: "the editor's remote image and url() refused" },
    );
    // Shown as not loaded.
    assert.equal(await s.execute("return document.querySelector('.ProseMirror img').naturalWidth;"), 0);

    const hits = await s.execute(`
      const probe = (el, dx = 0.5, dy = 0.5) => {
        const r = el.getBoundingClientRect();
        const x = r.left + r.width * dx, y = r.top + r.height * dy;
        const hit = document.elementFromPoint(x, y);
        return { hit: hit ? hit.outerHTML.slice(0, 80) : null, own: !!hit && el.contains(hit) && !hit.closest(".ProseMirror") };
      };
      const editor = document.querySelector(".editor-scroll");
      const inside = document.elementFromPoint(...(() => { const r = editor.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; })());
      return {
        sidebar: probe(document.querySelector(".sidebar")),
        sidebarTop: probe(document.querySelector(".sidebar"), 0.5, 0.05),
        tabs: probe(document.querySelector(".tabbar")),
        toolbar: probe(document.querySelector(".toolbar")),
        bold: probe(document.querySelector('.toolbar button[title="Bold"]')),
        modeSwitch: probe(document.querySelector(".mode-switch")),
        title: probe(document.querySelector(".title-field")),
        inside: !!inside && !!inside.closest(".ProseMirror"),
      };`);
    for (const [where, probe] of Object.entries(hits)) {
      if (where === "inside") continue;
      assert.ok(probe.own, `over the ${where} the program's own element is on top, not ${probe.hit}`);
    }
    // The note's fixed paragraph covers its own area: drawn, and contained.
    assert.ok(hits.inside, "the note's own text fills the note's area");
    await env.saveSettledScreenshot(s, "hostile-edit");

    // The program's controls still act: a click on Preview goes back to the preview.
    await clickText(s, "button", "Preview");
    await s.waitFor(() => previewHas(s, "Your vault is locked"), { ...LONG, what: "the preview again" });
    assert.equal(read("hostile.html"), file, "the note's file is as it was");
  });
  assert.deepEqual(arrivals, [], "requests reached the listener");
});
