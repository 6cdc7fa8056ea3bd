// Measures, in the real window, how many pages of documentation keep every
// byte but the edited word through an edit: each page is opened from a hub
// note's wiki link, put in Edit, one word of one paragraph is typed over, and
// the file is compared with its original once saved.
//
// Needs the HTML that Debian's -doc packages ship (python3.11-doc for one
// generator, libglib2.0-doc and lmdb-doc for two more), so ctest does not run
// it. From the top of the repository, after a build:
//
//   BRENIK_APP=build/asan/app/brenik dbus-run-session -- node e2e/measure-fidelity.mjs [pages]
//
// It prints one line per page that changed otherwise, then the count, and
// writes the details to measure-fidelity.json in the artifacts folder.
import fs from "node:fs";
import path from "node:path";
import { ARTIFACTS, Environment } from "./lib/harness.mjs";
import { NEW_WORD, otherChange, selectFirstWord } from "./lib/edit-word.mjs";
import { noteFile } from "./lib/notes.mjs";
import { clickText, pressKeys } from "./lib/page.mjs";
import { sidebarRow } from "./lib/sidebar.mjs";

const SOURCES = [
  { name: "python", dir: "/usr/share/doc/python3.11/html", share: 0.6 },
  { name: "glib", dir: "/usr/share/gtk-doc/html/glib", share: 0.15 },
  { name: "gobject", dir: "/usr/share/gtk-doc/html/gobject", share: 0.1 },
  { name: "lmdb", dir: "/usr/share/doc/lmdb-doc/html", share: 0.15 },
];
const WANTED = Number(process.argv[2] ?? 320);
const LONG = { timeoutMs: 30_000 };

function htmlFiles(dir, out = []) {
  for (const name of fs.readdirSync(dir).sort()) {
    const p = path.join(dir, name);
    const st = fs.lstatSync(p);
    if (st.isDirectory()) htmlFiles(p, out);
    else if (st.isFile() && name.endsWith(".html")) out.push(p);
  }
  return out;
}

/** Every k-th page of each source, so the sample spreads over the whole site. */
function sample() {
  const pages = [];
  for (const source of SOURCES) {
    if (!fs.existsSync(source.dir)) throw new Error(`${source.dir} is missing: install the -doc packages named at the top`);
    const files = htmlFiles(source.dir);
    const count = Math.min(files.length, Math.round(WANTED * source.share));
    for (let i = 0; i < count; i++) {
      const file = files[Math.floor((i * files.length) / count)];
      pages.push({ source: file, rel: path.join(source.name, path.relative(source.dir, file)) });
    }
  }
  return pages;
}

const env = await Environment.start("measure-fidelity");
const vault = path.join(env.root, "vault");
const pages = sample();
for (const p of pages) {
  fs.mkdirSync(path.dirname(path.join(vault, p.rel)), { recursive: true });
  fs.copyFileSync(p.source, path.join(vault, p.rel));
}
const links = pages.map((p, i) => `<p><brenik-link target="${p.rel.replace(/\.html$/, "")}">page ${i}</brenik-link></p>`);
fs.writeFileSync(path.join(vault, "hub.html"), noteFile("Hub", links.join("\n")));
fs.writeFileSync(env.pickerFile, vault);

const read = (rel) => fs.readFileSync(path.join(vault, rel), "utf8");
const title = (s) => s.execute("return document.querySelector('.title-field')?.value ?? null;");
const status = (s) => s.execute("return document.querySelector('.save-status')?.textContent.trim() ?? null;");
const results = [];
try {
  await env.withSession("measure", async (s) => {
    await clickText(s, "button", "Open a folder");
    for (const [i, p] of pages.entries()) {
      const result = { page: p.rel };
      results.push(result);
      try {
        const original = read(p.rel);
        await s.clickElement(await sidebarRow(s, "Hub", { exact: true }));
        await s.waitFor(async () => (await title(s)) === "Hub", { ...LONG, what: "the hub" });
        await clickText(s, "button", "Edit");
        const link = await s.waitFor(() => s.find(`.ProseMirror brenik-link[target="${p.rel.replace(/\.html$/, "")}"]`), { ...LONG, what: "the page's link" });
        await s.clickElement(link);
        await s.waitFor(async () => (await title(s)) !== "Hub" && (await s.execute("return !!document.querySelector('iframe.preview');")), { ...LONG, what: "the page" });
        await clickText(s, "button", "Edit");
        await s.waitFor(() => s.execute("return !!document.querySelector('.ProseMirror');"), { ...LONG, what: "the editor" });
        const word = await selectFirstWord(s);
        if (!word) {
          result.verdict = "no word to edit";
          continue;
        }
        result.word = word;
        await pressKeys(s, NEW_WORD);
        await s.waitFor(() => read(p.rel).includes(NEW_WORD), { ...LONG, what: "the save" });
        await s.waitFor(async () => (await status(s)) === "Saved", { ...LONG, what: "the saved mark" });
        const other = otherChange(original, read(p.rel), word);
        result.verdict = other ? "changed otherwise" : "only the word";
        if (other) {
          result.other = other;
          console.log(`${p.rel}: changed otherwise at ${other.at}: ${JSON.stringify(other.removed.slice(0, 120))} -> ${JSON.stringify(other.added.slice(0, 120))}`);
        }
      } catch (e) {
        result.verdict = "failed";
        result.error = String(e?.message ?? e).slice(0, 400);
        console.log(`${p.rel}: ${result.error}`);
        await env.saveScreenshot(s, `measure-${i}`).catch(() => {});
      }
    }
  });
} finally {
  await env.stop();
  const count = (v) => results.filter((r) => r.verdict === v).length;
  const edited = results.filter((r) => r.word).length;
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  fs.writeFileSync(path.join(ARTIFACTS, "measure-fidelity.json"), JSON.stringify(results, null, 2));
  const bySource = Object.fromEntries(SOURCES.map((src) => [src.name, results.filter((r) => r.page.startsWith(`${src.name}/`) && r.verdict === "only the word").length]));
  console.log(`${count("only the word")} of ${edited} edited pages changed by the edited word only (${JSON.stringify(bySource)}); ` +
    `${count("changed otherwise")} changed otherwise, ${count("no word to edit")} had no word to edit, ${count("failed")} failed`);
}
