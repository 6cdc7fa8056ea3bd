// A folder of pages that bring their own styles, images and links, read in
// the window as a browser shows them: a page in a subfolder previews with its
// relative stylesheet, image and font from the vault (and nothing from
// outside it); its plain links open the pages they name, a fragment scrolls;
// pages of one title are told apart by their file.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import zlib from "node:zlib";
import { Environment } from "./lib/harness.mjs";
import { inPreview } from "./lib/page.mjs";
import { sidebarRow } from "./lib/sidebar.mjs";

const LONG = { timeoutMs: 30_000 };
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const CONTROL = "\uE009";

/** A PNG of width × height: a band of the theme's blue over a pale ground. */
function png(width, height) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (bytes) => {
    let c = 0xffffffff;
    for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
    const out = Buffer.alloc(body.length + 8);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc(body), body.length + 4);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const rows = [];
  for (let y = 0; y < height; y++) {
    const band = y > height / 3 && y < (2 * height) / 3;
    rows.push(Buffer.from([0, ...Array.from({ length: width }, () => (band ? [40, 90, 160] : [225, 232, 240])).flat()]));
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", zlib.deflateSync(Buffer.concat(rows))),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}
const PNG = png(240, 90);
const FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

/** A page as a documentation generator writes one, with the note's title among its head's meta lines. */
function page(title, body, head = "") {
  return [
    "<!DOCTYPE html>",
    '<html lang="en">',
    "<head>",
    '  <meta charset="utf-8">',
    `  <meta name="brenik:title" content="${title}">`,
    `  <title>${title}</title>`,
    head,
    "</head>",
    "<body>",
    body,
    "</body>",
    "</html>",
  ].join("\n");
}

const filler = (n) => Array.from({ length: n }, (_, i) => `<p>Filler paragraph ${i + 1}, to push what follows below the fold.</p>`).join("\n");

let env;
let vault;
before(async () => {
  env = await Environment.start("pages");
  vault = path.join(env.root, "My docs");
  const write = (rel, text) => {
    fs.mkdirSync(path.dirname(path.join(vault, rel)), { recursive: true });
    fs.writeFileSync(path.join(vault, rel), text);
  };
  write("_images/diagram.png", PNG);
  fs.writeFileSync(path.join(env.root, "outside.png"), PNG);
  fs.writeFileSync(path.join(env.root, "outside.css"), "h1 { color: rgb(200, 0, 0) !important; }");
  const font = fs.existsSync(FONT);
  if (font) write("_static/fonts/mono.ttf", fs.readFileSync(FONT));
  write(
    "_static/theme.css",
    [
      '@import url("theme-more.css");',
      font ? '@font-face { font-family: "Vault Mono"; src: url("fonts/mono.ttf"); }' : "",
      "body { background: rgb(236, 242, 248); color: rgb(30, 40, 60); font-family: sans-serif; }",
      "a { color: rgb(40, 90, 160); }",
      'pre { font-family: "Vault Mono", monospace; }',
    ].join("\n"),
  );
  write("_static/theme-more.css", "h1 { letter-spacing: 7px; }");
  write(
    "library/asyncio runner.html",
    page(
      "Runners",
      [
        "<h1>Runners</h1>",
        '<p><img id="diagram" src="../_images/diagram.png" alt="diagram"> <img id="outside" src="../../outside.png" alt="outside"></p>',
        "<pre>asyncio.run(main())</pre>",
        '<ul><li><a id="to-task" href="asyncio-task.html">Coroutines and Tasks</a></li>',
        '<li><a id="to-part" href="asyncio-task.html#asyncio.sleep">Sleeping</a></li>',
        '<li><a id="to-index" href="../tutorial/index.html">The tutorial</a></li>',
        '<li><a id="to-here" href="#down-here">Further down</a></li>',
        '<li><a id="to-missing" href="gone.html">A page not written</a></li>',
        '<li><a id="to-outside" href="../../elsewhere.html">Outside</a></li>',
        '<li><a id="to-web" href="https://example.invalid/">The web</a></li></ul>',
        filler(40),
        '<h2 id="down-here">Down here</h2>',
        filler(40),
      ].join("\n"),
      '  <link rel="stylesheet" href="../_static/theme.css">\n  <link rel="stylesheet" href="../../outside.css">',
    ),
  );
  write(
    "library/asyncio-task.html",
    page("Coroutines and Tasks", ["<h1>Coroutines and Tasks</h1>", filler(60), '<h2 id="asyncio.sleep">Sleeping</h2>', filler(40)].join("\n")),
  );
  write("library/index.html", page("Index — My docs", "<h1>The library</h1>"));
  write("library/event-loop.html", page("Developing with asyncio and its event loop, in depth", "<h1>Developing</h1>"));
  write("tutorial/index.html", page("Index — My docs", "<h1>The tutorial</h1>"));
  write("index.html", page("Index — My docs", "<h1>The top</h1>"));
});
after(async () => {
  await env?.stop();
});

const activeTitle = (s) => s.execute("return document.querySelector('.title-field')?.value ?? null;");
const tabTitles = (s) => s.execute("return [...document.querySelectorAll('[role=tab] .label')].map((e) => e.textContent.trim());");
const shot = (s, name) => env.saveSettledScreenshot(s, name);

async function openVault(s) {
  fs.writeFileSync(env.pickerFile, vault);
  const remembered = fs.existsSync(env.settingsPath) && JSON.parse(fs.readFileSync(env.settingsPath, "utf8")).last_vault_path;
  if (!remembered) await s.clickElement(await s.waitFor(() => s.findByText("button", "Open a folder"), { ...LONG, what: "Open a folder" }));
  await sidebarRow(s, "library", { exact: true });
}

async function openFolder(s, name) {
  const row = await sidebarRow(s, name, { exact: true });
  if ((await s.execute("return arguments[0].getAttribute('aria-expanded');", [{ [ELEMENT]: row }])) !== "true") await s.clickElement(row);
}

async function openNote(s, title) {
  await s.clickElement(await sidebarRow(s, title, { exact: true }));
  await s.waitFor(async () => (await activeTitle(s)) === title, { ...LONG, what: `the tab of ${title}` });
}

/** Waits inside the preview until script returns something other than null. */
const inPreviewUntil = (s, script, what) => s.waitFor(() => inPreview(s, () => s.execute(script).catch(() => null)), { ...LONG, what });

/** A click a person makes at an element of the preview, with Control held when asked. */
async function clickIn(s, css, { control = false } = {}) {
  await inPreview(s, async () => {
    const element = await s.waitFor(() => s.find(css).catch(() => null), { ...LONG, what: `${css} in the preview` });
    await s.execute("arguments[0].scrollIntoView({ block: 'center' });", [{ [ELEMENT]: element }]);
    const pause = { type: "pause", duration: 0 };
    await s.cmd("POST", "/actions", {
      actions: [
        { type: "key", id: "keys", actions: control ? [{ type: "keyDown", value: CONTROL }, pause, pause, { type: "keyUp", value: CONTROL }] : [pause, pause, pause, pause] },
        {
          type: "pointer",
          id: "mouse",
          parameters: { pointerType: "mouse" },
          actions: [{ type: "pointerMove", origin: { [ELEMENT]: element }, x: 0, y: 0, duration: 0 }, { type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }, pause],
        },
      ],
    });
  });
}

test("a page in a subfolder previews with its own stylesheet, image and font, and nothing from outside the vault", async (t) => {
  await env.withSession("page-files", async (s) => {
    await openVault(s);
    await openFolder(s, "library");
    await openNote(s, "Runners");

    await t.test("the relative stylesheet, the one it imports and the image load from the vault", async () => {
      const look = await inPreviewUntil(
        s,
        `const img = document.getElementById("diagram");
         const h1 = getComputedStyle(document.querySelector("h1"));
         if (!img.complete || getComputedStyle(document.body).backgroundColor !== "rgb(236, 242, 248)" || h1.letterSpacing !== "7px") return null;
         return { width: img.naturalWidth, height: img.naturalHeight, heading: h1.color, font: getComputedStyle(document.querySelector("pre")).fontFamily };`,
        "the page's own stylesheet and image",
      );
      // The reading style lies underneath: its heading colour stays, the outside sheet's red does not come.
      assert.deepEqual(look, { width: 240, height: 90, heading: "rgb(26, 24, 21)", font: '"Vault Mono", monospace' });
    });

    await t.test("the image outside the vault is refused", async () => {
      const outside = await inPreviewUntil(
        s,
        `const img = document.getElementById("outside"); return img.complete ? { width: img.naturalWidth } : null;`,
        "the outside image to settle",
      );
      assert.deepEqual(outside, { width: 0 });
    });

    await t.test("the font its stylesheet names loads from the vault", { skip: fs.existsSync(FONT) ? false : `no font file at ${FONT} to copy into the vault` }, async () => {
      const status = await inPreviewUntil(
        s,
        `return document.fonts.load('16px "Vault Mono"').then((faces) => faces.length > 0 ? faces.map((f) => f.status).join() : "none");`,
        "the vault's font",
      );
      assert.equal(status, "loaded");
      await shot(s, "page-own-style");
    });
  });
});

test("plain links between pages open them; a fragment scrolls; the web and outside open nothing", async (t) => {
  await env.withSession("page-links", async (s) => {
    await openVault(s);
    await openFolder(s, "library");
    await openNote(s, "Runners");

    await t.test("a fragment alone scrolls within the page", async () => {
      await clickIn(s, "#to-here");
      await inPreviewUntil(
        s,
        `const at = document.getElementById("down-here").getBoundingClientRect().top; return Math.abs(at) < 40 ? true : null;`,
        "the part the fragment names at the top",
      );
      assert.equal(await activeTitle(s), "Runners");
    });

    await t.test("a click on a link to another page opens it in the tab", async () => {
      await clickIn(s, "#to-task");
      await s.waitFor(async () => (await activeTitle(s)) === "Coroutines and Tasks", { ...LONG, what: "the linked page" });
      assert.deepEqual(await tabTitles(s), ["Coroutines and Tasks"]);
    });

    await t.test("a link with a fragment opens the page at that part", async () => {
      await openNote(s, "Runners");
      await clickIn(s, "#to-part");
      await s.waitFor(async () => (await activeTitle(s)) === "Coroutines and Tasks", { ...LONG, what: "the linked page" });
      await inPreviewUntil(
        s,
        `const part = document.getElementById("asyncio.sleep"); if (!part) return null; const at = part.getBoundingClientRect().top; return Math.abs(at) < 40 ? true : null;`,
        "the named part at the top of the page",
      );
    });

    // WebKitWebDriver presses the primary button whichever it is asked for, so the middle one goes untried here.
    await t.test("Control-click opens the page in a new tab", async () => {
      await openNote(s, "Runners");
      await clickIn(s, "#to-index", { control: true });
      await s.waitFor(async () => (await tabTitles(s)).join("|") === "Runners|Index — My docs", { ...LONG, what: "a new tab" });
      await s.waitFor(async () => inPreview(s, () => s.execute("return document.querySelector('h1')?.textContent;")).then((h) => h === "The tutorial"), {
        ...LONG,
        what: "the tutorial's index, not another of that title",
      });
    });

    await t.test("a link to a page not written says so; the web and outside the vault open nothing", async () => {
      await openNote(s, "Runners");
      const tabs = await tabTitles(s);
      await clickIn(s, "#to-missing");
      await s.waitFor(() => s.findByText(".toast", "Note not found: library/gone.html").catch(() => null), { ...LONG, what: "the toast" });
      await clickIn(s, "#to-web");
      await clickIn(s, "#to-outside");
      // The sentinel: a link clicked after them opens its page, so theirs were handled and opened nothing.
      await clickIn(s, "#to-task");
      await s.waitFor(async () => (await activeTitle(s)) === "Coroutines and Tasks", { ...LONG, what: "the sentinel's page" });
      assert.deepEqual(await tabTitles(s), tabs.map((title) => (title === "Runners" ? "Coroutines and Tasks" : title)));
      assert.ok((await s.url()).startsWith("brenik://localhost/"));
    });
  });
});

test("pages of one title are told apart by their files", async (t) => {
  await env.withSession("page-titles", async (s) => {
    await openVault(s);
    await openFolder(s, "library");
    await openFolder(s, "tutorial");

    await t.test("the tree shows each one's file name beside the title", async () => {
      // The open folders' entries come from listings of their own.
      const rows = await s.waitFor(
        () =>
          s.execute(
            `const rows = [...document.querySelectorAll(".sidebar .row")].filter((r) => r.querySelector(".name")?.textContent === "Index — My docs");
             return rows.length === 3 ? rows.map((r) => [r.dataset.path, r.querySelector(".file")?.textContent ?? null]) : null;`,
          ),
        { ...LONG, what: "the three rows of one title" },
      );
      assert.deepEqual(rows.sort(), [
        ["index.html", "index.html"],
        ["library/index.html", "index.html"],
        ["tutorial/index.html", "index.html"],
      ]);
      const others = await s.execute(`return [...document.querySelectorAll(".sidebar .row .file")].length;`);
      assert.equal(others, 3);
      await shot(s, "titles-tree");
    });

    await t.test("the library shows the part of the path that tells them apart", async () => {
      await s.clickElement(await s.find("button[title='Library']"));
      const cards = await s.waitFor(
        () =>
          s.execute(
            `const cards = [...document.querySelectorAll("[data-view=library] .card")];
             return cards.length === 6 ? cards.map((c) => [c.dataset.card, c.querySelector(".file")?.textContent ?? null]) : null;`,
          ),
        { ...LONG, what: "the library's cards" },
      );
      assert.deepEqual(cards.sort(), [
        ["index.html", "index.html"],
        ["library/asyncio runner.html", null],
        ["library/asyncio-task.html", null],
        ["library/event-loop.html", null],
        ["library/index.html", "library/index.html"],
        ["tutorial/index.html", "tutorial/index.html"],
      ]);
      await shot(s, "titles-library");
    });

    await t.test("a title cut short in the sidebar shows whole on hover, one that fits shows no tooltip", async () => {
      const hover = async (title) => {
        const row = await sidebarRow(s, title, { exact: true });
        await s.cmd("POST", "/actions", {
          actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [{ type: "pointerMove", origin: { [ELEMENT]: row }, x: 0, y: 0, duration: 0 }] }],
        });
        return row;
      };
      const long = "Developing with asyncio and its event loop, in depth";
      const cut = await hover(long);
      await s.waitFor(async () => (await s.execute("return arguments[0].title;", [{ [ELEMENT]: cut }])) === long, { ...LONG, what: "the row's tooltip" });
      const fits = await hover("Runners");
      assert.equal(await s.execute("return arguments[0].hasAttribute('title');", [{ [ELEMENT]: fits }]), false);
      assert.equal(await s.execute("return arguments[0].title;", [{ [ELEMENT]: cut }]), long);
      await hover(long);
      await shot(s, "titles-narrow");
    });

    await t.test("so does the drawer, under each card's title", async () => {
      // The rail, which holds every view, stands where the sidebar was.
      await s.click('button[title="Hide sidebar"]');
      await s.click('button[title="Specimens"]');
      const labels = await s.waitFor(
        () =>
          s.execute(
            `const cards = [...document.querySelectorAll("[data-view=drawer] [data-card]")];
             return cards.length === 6 ? cards.map((c) => c.querySelector(".file")?.textContent).filter(Boolean).sort() : null;`,
          ),
        { ...LONG, what: "the drawer's cards" },
      );
      assert.deepEqual(labels, ["index.html", "library/index.html", "tutorial/index.html"]);
      await shot(s, "titles-drawer");
    });
  });
});
