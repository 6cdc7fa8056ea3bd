import { describe, expect, it } from "vitest";
import { fileBody, previewSource, previewWrapper, withReadingStyle } from "./preview";

const file = (body: string) =>
  `<!DOCTYPE html>\n<html>\n<head>\n  <meta name="brenik:title" content="T">\n</head>\n<body>\n${body}\n</body>\n</html>`;

describe("fileBody", () => {
  it.each([
    [file("<p>a</p>"), "<p>a</p>"],
    [file(""), ""],
    ["<HTML><BODY>\n <p>x</p> \n</Body></HTML>", "<p>x</p>"],
    ["<body class='a>b' id=x><p>y</p></body>", "<p>y</p>"],
    ["<head><title>İİ</title></head><body><p>z</p></body>", "<p>z</p>"],
    ["<body><p>1</p></body><body><p>2</p></body>", "<p>1</p></body><body><p>2</p>"],
    ["<bodyx><p>no</p></bodyx>", "<bodyx><p>no</p></bodyx>"],
    ["</body><body>", "</body><body>"],
    ["plain text", "plain text"],
  ])("%j", (text, body) => {
    expect(fileBody(text)).toBe(body);
  });
});

describe("previewSource", () => {
  const raw = file("<p>as read</p>");
  it.each([
    ["the file as read while unchanged", { edited: false, held: "<p>as read</p>", given: "<p>as read</p>", rawHtml: raw }, withReadingStyle(raw)],
    // Leaving edit mode without a change hands back the editor's normalised HTML.
    ["the file after a round trip through the editor", { edited: false, held: "<p>as read</p>\n", given: "<p>as read</p>", rawHtml: raw }, withReadingStyle(raw)],
    ["the edited body", { edited: true, held: "<p>new</p>", given: "<p>as read</p>", rawHtml: raw }, previewWrapper("<p>new</p>")],
    ["a new note's empty body", { edited: false, held: "", given: "", rawHtml: "" }, previewWrapper("")],
    ["a body saved since the file was read", { edited: false, held: "<p>saved</p>", given: "<p>saved</p>", rawHtml: raw }, previewWrapper("<p>saved</p>")],
    ["a shortened body saved since", { edited: false, held: "<p>as</p>", given: "<p>as</p>", rawHtml: raw }, previewWrapper("<p>as</p>")],
  ])("shows %s", (_, state, source) => {
    expect(previewSource(state)).toBe(source);
  });

  it("wraps a body in a page of its own", () => {
    const page = previewWrapper("<p>x</p>");
    expect(page.startsWith('<!DOCTYPE html><html><head><meta charset="utf-8"><style>html,body{background:#f7f3e8;}')).toBe(true);
    expect(page.endsWith("::selection{background:rgba(61,90,79,0.18);}</style></head><body><p>x</p></body></html>")).toBe(true);
    expect(page).not.toContain("var(--");
  });
});

describe("withReadingStyle", () => {
  const style = /<style>:where\(html,body\)\{background:#f7f3e8;\}.*?::selection\{[^}]*\}<\/style>/;
  const mark = (text: string) => text.replace(style, "[style]");

  it.each([
    // First in the head, so the note's own styles come after it.
    ['<!DOCTYPE html><html><head><style>p{color:red}</style></head><body><p>x</p></body></html>',
      '<!DOCTYPE html><html><head>[style]<style>p{color:red}</style></head><body><p>x</p></body></html>'],
    ["<HTML lang=en><HEAD data-x='a>b'>\n<title>T</title></HEAD><BODY></BODY></HTML>",
      "<HTML lang=en><HEAD data-x='a>b'>[style]\n<title>T</title></HEAD><BODY></BODY></HTML>"],
    // Without a head, where the head would begin.
    ["<!doctype html><html><body><p>x</p></body></html>", "<!doctype html><html>[style]<body><p>x</p></body></html>"],
    ["\uFEFF<!DOCTYPE html>\n<p>bare</p>", "\uFEFF<!DOCTYPE html>[style]\n<p>bare</p>"],
    ["<p>no document at all</p>", "[style]<p>no document at all</p>"],
    // Text of the body that reads like a head is not one.
    ["<body><pre>&lt;head&gt;</pre><script>'<head>'</script></body>", "[style]<body><pre>&lt;head&gt;</pre><script>'<head>'</script></body>"],
    ["<header>not a head</header>", "[style]<header>not a head</header>"],
  ])("%j", (file, shown) => {
    expect(mark(withReadingStyle(file))).toBe(shown);
  });

  it("weighs nothing against the note's own selectors", () => {
    const sheet = withReadingStyle("").match(/<style>(.*)<\/style>/)?.[1] ?? "";
    const selectors = [...sheet.matchAll(/(?:^|\})([^{}]+)\{/g)].map((m) => m[1]);
    expect(selectors.length).toBeGreaterThan(10);
    for (const selector of selectors) expect(selector).toMatch(/^:where\(.*\)$|^::selection$/);
    expect(selectors).toContain(":where(brenik-link)");
  });
});

describe("a preview that loads the note's own files", () => {
  const address = "brenik-file://localhost/v/sub/page.html";
  const base = '<base href="brenik-file://localhost/v/sub/page.html">';

  it("puts the base first in the head, before any style, in every form of the preview", () => {
    const raw = file("<p>as read</p>");
    const asRead = previewSource({ edited: false, held: "<p>as read</p>", given: "<p>as read</p>", rawHtml: raw }, undefined, address);
    expect(asRead.startsWith(`<!DOCTYPE html>\n<html>\n<head>${base}<style>:where(html,body)`)).toBe(true);
    const edited = previewSource({ edited: true, held: "<p>new</p>", given: "", rawHtml: raw }, undefined, address);
    expect(edited.startsWith(`<!DOCTYPE html><html><head><meta charset="utf-8">${base}<style>html,body{`)).toBe(true);
    expect(previewSource({ edited: false, held: "", given: "", rawHtml: "" })).not.toContain("<base");
  });

  it("resolves the note's relative addresses against its file, and its own base comes second", () => {
    const page = withReadingStyle('<html><head><base href="https://elsewhere.example/"><link rel="stylesheet" href="../_static/a.css"></head><body><img src="i.png"></body></html>', "", address);
    const doc = new DOMParser().parseFromString(page, "text/html");
    expect(doc.querySelectorAll("base")[0].getAttribute("href")).toBe(address);
    expect(new URL(doc.querySelector("link")!.getAttribute("href")!, doc.querySelector("base")!.href).href).toBe("brenik-file://localhost/v/_static/a.css");
  });

  it("escapes what would end the attribute", () => {
    expect(previewWrapper("", "", 'x"><script>')).toContain('<base href="x&quot;><script>">');
  });
});
