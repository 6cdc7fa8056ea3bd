import { describe, expect, it } from "vitest";
import { fileBody, previewSource, previewWrapper } from "./preview";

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
    ["the file as read while unchanged", { edited: false, held: "<p>as read</p>", given: "<p>as read</p>", rawHtml: raw }, raw],
    // Leaving edit mode without a change hands back the editor's normalised HTML.
    ["the file after a round trip through the editor", { edited: false, held: "<p>as read</p>\n", given: "<p>as read</p>", rawHtml: raw }, raw],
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
