// The desktop window at scale, measured in the real program: the first open
// of a generated vault beside `brenik-cli reindex` of the same files, the
// sidebar's tree at the next start, a folder of 200 notes expanding, the
// page's longest freeze after an autosave, the four views' first cards and
// longest freeze while they fill, search results after the debounce, the
// page's longest freeze after another program changed a note, a burst of
// changes from another program, and the program's resident memory. Each figure is printed beside its target.
//
//   BRENIK_APP=build/release/app/brenik dbus-run-session -- \
//     node bench/window_bench.mjs --vault DIR --cli build/release/cli/brenik-cli
//
// DIR (a vault from gen_vault) is copied to a scratch folder first, so its
// own index is never touched. Times are taken in the page (performance.now)
// wherever the page can see both ends; a freeze is the longest gap between
// ticks of a 5 ms timer running in the page, which any work on the page's
// main thread (script, style, layout, paint) delays.
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { Environment } from "../e2e/lib/harness.mjs";

function option(name) {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : undefined;
}
const source = option("--vault");
const cli = option("--cli");
if (!source || !fs.existsSync(source)) {
  console.error("usage: window_bench.mjs --vault DIR [--cli BRENIK_CLI] [--cold-shaders]");
  process.exit(2);
}

// Selectors the page keeps for this (and for the end-to-end tests).
const TREE_ROW = ".sidebar .row";
// The page's pause after the last key before it saves.
const AUTOSAVE_MS = 2000;
const RESULT_ROW = ".sidebar .row.result";
const SEARCH_INPUT = ".sidebar input[type=search]";
const VIEWS = [
  { label: "Library", view: "library" },
  { label: "Shelf", view: "shelf" },
  { label: "Gallery", view: "gallery" },
  { label: "Specimen drawer", view: "drawer" },
];
const SEARCH_DEBOUNCE_MS = 200;
const LONG_MS = 300_000;

// Runs in the page: resolves with performance.now() once cond() holds,
// checking every few milliseconds, and with `already` set when it held at
// the first look.
const WAIT_IN_PAGE = `(cond, ms) => new Promise((resolve, reject) => {
  const end = performance.now() + ms;
  let first = true;
  const tick = () => {
    let v = false;
    try { v = cond(); } catch (e) { v = false; }
    if (v) { resolve({ at: performance.now(), already: first }); return; }
    first = false;
    if (performance.now() > end) { reject(new Error("timed out in the page")); return; }
    setTimeout(tick, 2);
  };
  tick();
})`;

// Runs in the page: a 5 ms timer whose longest gap is the longest freeze;
// frames are watched too, for the longest time between two frames.
const PROBE = `
  const p = (window.__freeze = { on: true, tick: performance.now(), frame: performance.now(), maxTick: 0, maxFrame: 0 });
  const onTick = () => {
    const now = performance.now();
    p.maxTick = Math.max(p.maxTick, now - p.tick);
    p.tick = now;
    if (p.on) setTimeout(onTick, 5);
  };
  const onFrame = () => {
    const now = performance.now();
    p.maxFrame = Math.max(p.maxFrame, now - p.frame);
    p.frame = now;
    if (p.on) requestAnimationFrame(onFrame);
  };
  setTimeout(onTick, 5);
  requestAnimationFrame(onFrame);
  return true;`;
const PROBE_END = `
  const p = window.__freeze;
  p.on = false;
  return { tick: Math.max(0, p.maxTick - 5), frame: p.maxFrame };`;

/** The condition text run in the page until it holds; returns {at, already}. */
function waitInPage(s, condition, args = [], ms = LONG_MS) {
  return s.execute(`const args = arguments; return (${WAIT_IN_PAGE})(() => (${condition}), ${ms});`, args);
}

const now = (s) => s.execute("return performance.now();");

/** Milliseconds of page time for the page to stay idle (no freezing work asked for). */
const idle = (s, ms) => s.execute(`return new Promise((r) => setTimeout(() => r(true), ${ms}));`);

async function clickInPage(s, css, text) {
  // Returns the page time of the click.
  return s.execute(
    `const el = [...document.querySelectorAll(arguments[0])].find((e) => arguments[1] === null || e.textContent.trim() === arguments[1]);
     if (!el) throw new Error("nothing to click: " + arguments[0] + " " + arguments[1]);
     const t = performance.now();
     el.click();
     return t;`,
    [css, text ?? null],
  );
}

/** The resident memory of a process, in bytes; null when it cannot be read. */
function residentBytes(pid) {
  try {
    const kb = fs.readFileSync(`/proc/${pid}/status`, "utf8").match(/^VmRSS:\s+(\d+) kB/m);
    return kb ? Number(kb[1]) * 1024 : null;
  } catch {
    return null;
  }
}
const MEMORY_LIMIT = 500 * 1024 * 1024;
function reportMemory(what, pid) {
  const bytes = pid ? residentBytes(pid) : null;
  const value = bytes === null ? "n/a" : `${(bytes / 1024 / 1024).toFixed(0)} MB`;
  const ok = bytes === null ? "" : bytes <= MEMORY_LIMIT ? "met" : "MISSED";
  figures.push({ what, value, target: "under 500 MB", ok });
  console.log(`  ${what.padEnd(52)} ${value.padStart(10)}   target ${"under 500 MB".padEnd(22)} ${ok}`);
}

const figures = [];
function report(what, ms, target, note = "") {
  const value = ms === null ? "n/a" : `${(ms / 1000).toFixed(3)} s`;
  const ok = ms === null || target.ms === Infinity ? "" : ms <= target.ms ? "met" : "MISSED";
  figures.push({ what, value, target: target.text, ok, note });
  console.log(`  ${what.padEnd(52)} ${value.padStart(10)}   target ${target.text.padEnd(22)} ${ok} ${note}`);
}

// Scratch copy of the vault, without its index.
const scratch = fs.mkdtempSync(path.join(path.dirname(path.resolve(source)), "window-bench-"));
const vault = path.join(scratch, "vault");
fs.mkdirSync(vault);
for (const name of fs.readdirSync(source)) {
  if (name === ".brenik") continue;
  fs.cpSync(path.join(source, name), path.join(vault, name), { recursive: true });
}
const noteCount = fs.readdirSync(vault, { recursive: true }).filter((n) => String(n).endsWith(".html")).length;

// The reference: the command line rebuilding the index of the same files.
let reindexMs = null;
if (cli) {
  const start = process.hrtime.bigint();
  const r = spawnSync(cli, ["--vault", vault, "reindex"], { stdio: ["ignore", "ignore", "inherit"] });
  if (r.status === 0) reindexMs = Number(process.hrtime.bigint() - start) / 1e6;
  fs.rmSync(path.join(vault, ".brenik"), { recursive: true, force: true });
}

// A folder of the generated vault and a word of one of its titles; a vault
// kept without folders has none to expand, and its notes are at the top.
const folder = fs.existsSync(path.join(vault, "folder-07")) ? "folder-07" : null;
const noteDir = path.join(vault, folder ?? ".");
const someNote = fs.readFileSync(path.join(noteDir, fs.readdirSync(noteDir).filter((n) => n.endsWith(".html")).sort()[3]), "utf8");
const searchWord = someNote.match(/name="brenik:title" content="([^"]+)"/)[1].split(" ")[1].toLowerCase();

// A person's next start finds the GL shaders the first start compiled (a
// machine without a GPU compiles them in software, for most of a second): the
// shader cache, which the end-to-end harness turns off, stays on here, in a
// folder of its own. --cold-shaders measures without it.
const coldShaders = process.argv.includes("--cold-shaders");
const shaderCache = coldShaders ? null : fs.mkdtempSync(path.join(os.tmpdir(), "brenik-bench-shaders-"));
const env = await Environment.start("window-bench", {
  seams: shaderCache ? { MESA_SHADER_CACHE_DISABLE: "false", MESA_SHADER_CACHE_DIR: shaderCache } : {},
});
console.log(`window benchmark: ${noteCount} notes, page times in seconds, shader cache ${shaderCache ? "on" : "off"}`);
try {
  fs.writeFileSync(env.pickerFile, vault);
  await env.withSession("first-open", async (s) => {
    await s.cmd("POST", "/timeouts", { script: LONG_MS + 60_000 });
    const support = await s.execute("return (window.PerformanceObserver && PerformanceObserver.supportedEntryTypes) || [];");
    console.log(`  long-task entries in this web view: ${support.includes("longtask") ? "yes" : "no (timer probe used)"}`);

    // First open: from the click on the welcome screen's button to the tree.
    const clicked = await clickInPage(s, "button", "Open a folder");
    const tree = await waitInPage(s, `document.querySelector(${JSON.stringify(TREE_ROW)})`);
    const firstOpen = tree.at - clicked;
    report("first open, to the sidebar's tree", firstOpen, { ms: Infinity, text: "(see ratio)" });
    if (reindexMs !== null) {
      console.log(`  ${"brenik-cli reindex of the same files".padEnd(52)} ${`${(reindexMs / 1000).toFixed(3)} s`.padStart(10)}`);
      const ratio = firstOpen / reindexMs;
      figures.push({ what: "first open / reindex", value: ratio.toFixed(2), target: "within 1.5", ok: ratio <= 1.5 ? "met" : "MISSED" });
      console.log(`  ${"first open / reindex".padEnd(52)} ${ratio.toFixed(2).padStart(10)}   target within 1.5×          ${ratio <= 1.5 ? "met" : "MISSED"}`);
    }
    await idle(s, 1000);

    // A folder of 200 notes expanding: to its first rows below it.
    let noteRow = `${TREE_ROW}:not(.is-dir)`;
    if (folder) {
      const folderName = folder.replaceAll("-", " ");
      const opened = await clickInPage(s, `${TREE_ROW}.is-dir`, folderName);
      const rows = await waitInPage(
        s,
        `[...document.querySelectorAll(${JSON.stringify(`${TREE_ROW}.is-dir`)})].some((e) => e.textContent.trim() === args[0] && e.getAttribute("aria-expanded") === "true") && document.querySelector(${JSON.stringify(`${TREE_ROW}[aria-level="2"]`)})`,
        [folderName],
      );
      report(`a folder of ${fs.readdirSync(noteDir).length} notes expands`, rows.at - opened, { ms: 300, text: "0.3 s" });
      noteRow = `${TREE_ROW}[aria-level="2"]`;
    }

    // An autosave: open a note of the folder (of the top without folders),
    // edit it, and watch the page from the key press until a second after
    // the save is done.
    await clickInPage(s, noteRow, null);
    await waitInPage(s, `document.querySelector(".title-field")`);
    const editButton = await s.execute(
      "return !!document.querySelector('.mode-switch[title=Preview]') || !![...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Edit');",
    );
    if (!(await s.execute("return !!document.querySelector('.mode-switch[title=Preview]');")) && editButton) {
      await clickInPage(s, "button", "Edit");
    }
    await waitInPage(s, `document.querySelector(".ProseMirror")`);
    await idle(s, 500);
    await s.execute(PROBE);
    await s.sendKeys(".ProseMirror", "x");
    const unsaved = await waitInPage(s, `document.querySelector(".save-status")?.textContent.trim() === "Unsaved"`);
    const saved = await waitInPage(s, `document.querySelector(".save-status")?.textContent.trim() === "Saved"`);
    await idle(s, 1000);
    const save = await s.execute(PROBE_END);
    report("the save done, after the autosave's 2 s pause", saved.at - unsaved.at - AUTOSAVE_MS, { ms: 1000, text: "1 s" });
    report("longest freeze after an autosave", save.tick, { ms: 100, text: "under 0.1 s" }, `(longest frame gap ${(save.frame / 1000).toFixed(3)} s)`);

    // Another program rewrites a note: the watcher pushes its record, and
    // the list, the tree and the views take it in.
    await s.execute(
      `window.__pushes = 0;
       window.__brenik_bridge.onEvent((name) => { if (name === "vault-changed") window.__pushes++; });
       return true;`,
    );
    const otherName = fs.readdirSync(noteDir).filter((n) => n.endsWith(".html")).sort()[5];
    const otherFile = path.join(noteDir, otherName);
    const other = fs.readFileSync(otherFile, "utf8");
    await idle(s, 500);
    await s.execute(PROBE);
    fs.writeFileSync(otherFile, other.replace(/(name="brenik:title" content=")([^"]+)/, "$1$2 again"));
    await waitInPage(s, "window.__pushes > 0", [], 30_000);
    await idle(s, 1000);
    const push = await s.execute(PROBE_END);
    report("longest freeze after a push of a changed note", push.tick, { ms: 100, text: "under 0.1 s" }, `(longest frame gap ${(push.frame / 1000).toFixed(3)} s)`);
    reportMemory("the program's resident memory", env.appPid);

    // A burst as a checkout of another branch writes one, scaled to the
    // vault (at 100,000 notes: 4,000 rewritten by unlink and create, 500
    // deleted, 500 added in a new folder): the page's longest freeze from
    // the first write until the page has been quiet for a second, and the
    // time from the last write until the index holds the files and the
    // tree shows the new folder.
    const files = fs
      .readdirSync(vault, { recursive: true })
      .map(String)
      .filter((n) => n.endsWith(".html") && !n.startsWith(".brenik"))
      .sort();
    const rewrite = Math.round(files.length * 0.04);
    const remove = Math.round(files.length * 0.005);
    const every = Math.max(1, Math.floor(files.length / (rewrite + remove)));
    const picked = files.filter((_, i) => i % every === 0).slice(0, rewrite + remove);
    const burstFolder = path.join(vault, "burst-new");
    const pushesBefore = await s.execute("return window.__pushes;");
    await idle(s, 500);
    await s.execute(PROBE);
    // Watched in the page from the start, while the index is polled from here.
    await s.execute(
      `window.__burstTree = (${WAIT_IN_PAGE})(
         () => [...document.querySelectorAll(${JSON.stringify(`${TREE_ROW}.is-dir`)})].some((e) => e.textContent.trim() === "burst new"),
         ${LONG_MS});
       return true;`,
    );
    const burstStart = process.hrtime.bigint();
    picked.forEach((name, i) => {
      const file = path.join(vault, name);
      if (i >= rewrite) return fs.rmSync(file);
      const text = fs.readFileSync(file, "utf8");
      fs.rmSync(file);
      fs.writeFileSync(file, text.replace(/(name="brenik:title" content=")([^"]+)/, "$1$2 rewritten"));
    });
    fs.mkdirSync(burstFolder);
    for (let i = 0; i < remove; i++) {
      fs.writeFileSync(path.join(burstFolder, `added-${i}.html`), someNote.replace(/(name="brenik:title" content=")([^"]+)/, `$1Added ${i}`));
    }
    const written = Number(process.hrtime.bigint() - burstStart) / 1e6;
    const writtenAt = await now(s);
    const writtenNs = process.hrtime.bigint();
    // The index agrees once it lists exactly the files, with the rewritten titles.
    const rewritten = new Set(picked.slice(0, rewrite));
    const deleted = new Set(picked.slice(rewrite));
    // Each listing takes a while at 100,000 notes: the figure is as fine as one listing.
    const want = new Map(files.filter((n) => !deleted.has(n)).map((n) => [n, rewritten.has(n)]));
    for (let i = 0; i < remove; i++) want.set(`burst-new/added-${i}.html`, false);
    const indexAgrees = () => {
      const r = spawnSync(cli, ["--vault", vault, "list"], { encoding: "utf8", maxBuffer: 1 << 30 });
      const lines = (r.stdout ?? "").split("\n").filter((l) => l !== "");
      if (lines.length !== want.size) return false;
      return lines.every((l) => {
        const { path: p, title } = JSON.parse(l);
        return want.has(p) && (!want.get(p) || title.endsWith(" rewritten"));
      });
    };
    let indexMs = null;
    if (cli) {
      const deadline = Date.now() + LONG_MS;
      while (indexMs === null && Date.now() < deadline) {
        if (indexAgrees()) indexMs = Number(process.hrtime.bigint() - writtenNs) / 1e6;
        else await new Promise((r) => setTimeout(r, 50));
      }
    }
    const treeShown = await s.execute(`return window.__burstTree;`);
    // Quiet: no push for a second.
    await s.execute(
      `return new Promise((resolve) => {
         let count = window.__pushes, since = performance.now();
         const tick = () => {
           if (window.__pushes !== count) { count = window.__pushes; since = performance.now(); }
           if (performance.now() - since > 1000) resolve(true); else setTimeout(tick, 20);
         };
         tick();
       });`,
    );
    const burst = await s.execute(PROBE_END);
    const burstPushes = (await s.execute("return window.__pushes;")) - pushesBefore;
    const changes = picked.length + remove;
    report(`burst of ${changes} changes: longest freeze`, burst.tick, { ms: 100, text: "under 0.1 s" },
      `(written in ${(written / 1000).toFixed(2)} s; ${burstPushes} pushes; longest frame gap ${(burst.frame / 1000).toFixed(3)} s)`);
    if (cli) report("burst: the index holds the files, after the last write", indexMs, { ms: 2000, text: "2 s" });
    report("burst: the tree shows the new folder, after the last write", Math.max(0, treeShown.at - writtenAt), { ms: 2000, text: "2 s" });

    // The four views, from the rail of the collapsed sidebar.
    await clickInPage(s, "button[aria-label='Hide sidebar']", null);
    await waitInPage(s, `document.querySelector("nav.rail")`);
    for (const v of VIEWS) {
      await idle(s, 500);
      await s.execute(PROBE);
      const t0 = await clickInPage(s, `nav.rail button[aria-label='${v.label}']`, null);
      const shown = await waitInPage(s, `document.querySelector("[data-view=${v.view}] [data-card]")`);
      // Filling: until the number of cards has held still for half a second.
      await s.execute(
        `const sel = "[data-view=${v.view}] [data-card]";
         return new Promise((resolve) => {
           let count = -1, since = performance.now();
           const tick = () => {
             const n = document.querySelectorAll(sel).length;
             if (n !== count) { count = n; since = performance.now(); }
             if (performance.now() - since > 500) resolve(n); else setTimeout(tick, 20);
           };
           tick();
         });`,
      );
      const filled = await s.execute(PROBE_END);
      report(`${v.label}: first cards`, shown.at - t0, { ms: 500, text: "0.5 s" });
      report(`${v.label}: longest freeze while it fills`, filled.tick, { ms: 300, text: "under 0.3 s" });
    }

    // Search: from the end of the debounce after the last key to the results.
    await clickInPage(s, "button[aria-label='Show sidebar']", null);
    await waitInPage(s, `document.querySelector(${JSON.stringify(SEARCH_INPUT)})`);
    await idle(s, 1000);  // the tree is drawn again first
    await s.execute(
      `window.__lastInput = 0;
       document.querySelector(${JSON.stringify(SEARCH_INPUT)}).addEventListener("input", () => { window.__lastInput = performance.now(); });
       return true;`,
    );
    await s.sendKeys(SEARCH_INPUT, searchWord);
    const results = await waitInPage(s, `document.querySelector(${JSON.stringify(RESULT_ROW)})`);
    const lastInput = await s.execute("return window.__lastInput;");
    report(`search "${searchWord}": results after the debounce`, results.at - lastInput - SEARCH_DEBOUNCE_MS, {
      ms: 100,
      text: "0.1 s",
    });
  });

  // The next start: the program opens the vault it remembers.
  await env.withSession("next-start", async (s) => {
    await s.cmd("POST", "/timeouts", { script: LONG_MS + 60_000 });
    const tree = await waitInPage(s, `document.querySelector(${JSON.stringify(TREE_ROW)})`);
    const ready = await s.execute(
      "const n = performance.getEntriesByType('navigation')[0]; return n ? n.domContentLoadedEventEnd : 0;",
    );
    report("next start: the sidebar's tree after the page is ready", tree.at - ready, { ms: 1000, text: "1 s" }, tree.already ? "(at most: it was there at the first look)" : "");
    await idle(s, 1000);
    reportMemory("the program's resident memory at the next start", env.appPid);
  });
} finally {
  await env.stop();
  // The web process may still be writing to it as it ends.
  if (shaderCache) fs.rmSync(shaderCache, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  fs.rmSync(scratch, { recursive: true, force: true });
}
const missed = figures.filter((f) => f.ok === "MISSED").length;
console.log(`  ${missed === 0 ? "every target met" : `${missed} target(s) missed`}`);
