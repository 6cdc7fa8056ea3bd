import { describe, expect, it } from "vitest";
import { note as record } from "./test-notes";
import type { FileEntry } from "./records";
import { entryName, menuPosition, nextSort, recordsByPath, snippetParts, sortRoot, tagChips } from "./tree";


const file = (name: string, note = true): FileEntry => ({ name, path: name, is_dir: false, is_brenik_note: note });
const folder = (name: string): FileEntry => ({ name, path: name, is_dir: true, is_brenik_note: false });

describe("entryName", () => {
  const notes = [record("plan.html", { title: "The Plan" }), record("blank.html", { title: "" })];
  it.each([
    [file("plan.html"), "The Plan"],
    [file("blank.html"), ""],
    [file("to-do.html"), "to do"],
    [file("plan.html", false), "plan"],
    [folder("my-notes"), "my notes"],
  ])("%o", (entry, name) => {
    expect(entryName(entry, recordsByPath(notes))).toBe(name);
  });
});

describe("sortRoot", () => {
  const notes = [
    record("b.html", { modified: "2024-03-01T00:00:00+00:00", created: "2024-01-01T00:00:00+00:00" }),
    record("a.html", { modified: "2024-02-01T00:00:00+00:00", created: "2024-05-01T00:00:00+00:00" }),
  ];
  const listing = [folder("Zebra"), file("c.html"), folder("apple"), file("b.html"), file("a.html")];
  const names = (entries: FileEntry[]) => entries.map((e) => e.name);

  it.each([
    ["name", "asc", ["apple", "Zebra", "a.html", "b.html", "c.html"]],
    ["name", "desc", ["apple", "Zebra", "c.html", "b.html", "a.html"]],
    // c.html has no record: its empty text sorts first ascending, last descending.
    ["modified", "desc", ["apple", "Zebra", "b.html", "a.html", "c.html"]],
    ["modified", "asc", ["apple", "Zebra", "c.html", "a.html", "b.html"]],
    ["created", "desc", ["apple", "Zebra", "a.html", "b.html", "c.html"]],
  ] as const)("%s %s", (key, dir, order) => {
    expect(names(sortRoot(listing, recordsByPath(notes), key, dir))).toEqual(order);
  });

  it("keeps the listing's order of files that compare equal", () => {
    const same = [file("y.html"), file("x.html"), file("z.html")];
    expect(names(sortRoot(same, new Map(), "modified", "desc"))).toEqual(["y.html", "x.html", "z.html"]);
  });
});

describe("nextSort", () => {
  it.each([
    [{ key: "name", dir: "asc" }, "name", { key: "name", dir: "desc" }],
    [{ key: "name", dir: "desc" }, "name", { key: "name", dir: "asc" }],
    [{ key: "name", dir: "asc" }, "modified", { key: "modified", dir: "desc" }],
    [{ key: "modified", dir: "asc" }, "created", { key: "created", dir: "desc" }],
    [{ key: "created", dir: "desc" }, "name", { key: "name", dir: "asc" }],
  ] as const)("%o + %s", (current, chosen, next) => {
    expect(nextSort(current, chosen)).toEqual(next);
  });
});

describe("tagChips", () => {
  it.each([
    ["", []],
    ["a,,b", ["a", "b"]],
    ["a, b", ["a", " b"]],
    [",x,", ["x"]],
  ])("%j", (tags, chips) => {
    expect(tagChips(tags)).toEqual(chips);
  });
});

describe("snippetParts", () => {
  const m = (text: string) => ({ text, marked: true });
  const t = (text: string) => ({ text, marked: false });
  it.each([
    ["plain", [t("plain")]],
    ["a <mark>b</mark> c", [t("a "), m("b"), t(" c")]],
    ["<mark>x</mark><mark>y</mark>", [m("x"), m("y")]],
    ['<img src="x.png"> <mark>hit</mark>', [t('<img src="x.png"> '), m("hit")]],
    ["&amp; <b>bold</b>", [t("&amp; <b>bold</b>")]],
    ["open <mark>never closed", [t("open <mark>never closed")]],
    ["stray </mark> <mark>a</mark>", [t("stray </mark> "), m("a")]],
    ["", []],
  ])("%j", (snippet, parts) => {
    expect(snippetParts(snippet)).toEqual(parts);
  });
});

describe("menuPosition", () => {
  it.each([
    // A note row 380px down in a 400px high window: 400 - 308 - 8.
    [{ x: 100, y: 380, isDir: false, w: 1200, h: 400 }, { x: 100, y: 84 }],
    [{ x: 100, y: 380, isDir: true, w: 1200, h: 400 }, { x: 100, y: 212 }],
    [{ x: 1100, y: 50, isDir: false, w: 1200, h: 800 }, { x: 984, y: 50 }],
    // Never raised when it comes out negative.
    [{ x: 10, y: 100, isDir: false, w: 100, h: 200 }, { x: -116, y: -116 }],
  ])("%o", ({ x, y, isDir, w, h }, pos) => {
    expect(menuPosition(x, y, isDir, w, h)).toEqual(pos);
  });
});
