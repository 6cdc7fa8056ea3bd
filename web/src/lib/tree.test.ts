import { describe, expect, it } from "vitest";
import { note as record } from "./test-notes";
import type { FileEntry } from "./records";
import { entryName, MAX_TREE_DEPTH, menuPosition, nextSort, recordsByPath, snippetParts, sortRoot, tagChips, treeKey, treeRows, type TreeRow } from "./tree";


const file = (name: string, note = true): FileEntry => ({ name, path: name, is_dir: false, is_brenik_note: note });
const folder = (name: string): FileEntry => ({ name, path: name, is_dir: true, is_brenik_note: false });
const at = (path: string, isDir = false): FileEntry => ({ name: path.split("/").pop()!, path, is_dir: isDir, is_brenik_note: !isDir });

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

// A vault three folders deep: a/b/c/leaf.html, with a note at each level.
const DEEP = new Map<string, FileEntry[]>([
  ["a", [at("a/b", true), at("a/one.html")]],
  ["a/b", [at("a/b/c", true), at("a/b/two.html")]],
  ["a/b/c", [at("a/b/c/leaf.html")]],
  ["z", [at("z/in-z.html")]],
]);
const DEEP_ROOT = [at("a", true), at("z", true), at("top.html")];
/** Each row as its indentation and name ("+" for an input), for reading at a glance. */
const drawn = (rows: TreeRow[]) => rows.map((r) => "  ".repeat(r.depth) + (r.kind === "input" ? "+" : r.entry.name));

describe("treeRows", () => {
  it.each([
    ["nothing open", [], null, ["a", "z", "top.html"]],
    ["every level open", ["a", "a/b", "a/b/c"], null, ["a", "  b", "    c", "      leaf.html", "    two.html", "  one.html", "z", "top.html"]],
    // A closed folder hides whatever is open below it; it shows again as it was.
    ["a closed folder above open ones", ["a/b", "a/b/c", "z"], null, ["a", "z", "  in-z.html", "top.html"]],
    ["the input under a nested folder, which it opens", ["a"], "a/b", ["a", "  b", "    +", "    c", "    two.html", "  one.html", "z", "top.html"]],
    ["an open folder not listed yet", ["z", "q"], null, ["a", "z", "  in-z.html", "top.html"]],
  ] as const)("%s", (_, open, input, rows) => {
    expect(drawn(treeRows(DEEP_ROOT, new Set(open), DEEP, input))).toEqual(rows);
  });

  it("points every row at the row of its folder", () => {
    const rows = treeRows(DEEP_ROOT, new Set(["a", "a/b", "a/b/c"]), DEEP, null);
    const parentName = (r: TreeRow) => (r.parent < 0 ? null : (rows[r.parent] as { entry: FileEntry }).entry.path);
    expect(rows.map(parentName)).toEqual([null, "a", "a/b", "a/b/c", "a/b", "a", null, null]);
  });

  it(`shows no rows deeper than ${MAX_TREE_DEPTH} folders, however deep the folders open`, () => {
    const entries = new Map<string, FileEntry[]>();
    const open = new Set<string>();
    let path = "d";
    for (let i = 0; i < MAX_TREE_DEPTH + 50; i++) {
      open.add(path);
      entries.set(path, [at(`${path}/d`, true)]);
      path += "/d";
    }
    const rows = treeRows([at("d", true)], open, entries, null);
    expect(rows.length).toBe(MAX_TREE_DEPTH);
    expect(Math.max(...rows.map((r) => r.depth))).toBe(MAX_TREE_DEPTH - 1);
  });
});

describe("treeKey", () => {
  const open = new Set(["a", "a/b"]);
  const rows = treeRows(DEEP_ROOT, open, DEEP, "a/b");
  // a, b, +, c, two.html, one.html, z, top.html
  const index = (name: string) => rows.findIndex((r) => r.kind === "entry" && r.entry.name === name);
  it.each([
    ["a", "ArrowDown", { focus: index("b") }],
    ["b", "ArrowDown", { focus: index("c") }], // over the input
    ["c", "ArrowUp", { focus: index("b") }],
    ["a", "ArrowUp", null],
    ["top.html", "ArrowDown", null],
    ["c", "Home", { focus: 0 }],
    ["a", "End", { focus: index("top.html") }],
    ["c", "ArrowRight", { expand: "a/b/c" }],
    ["b", "ArrowRight", { focus: index("c") }],
    ["two.html", "ArrowRight", null],
    ["b", "ArrowLeft", { collapse: "a/b" }],
    ["c", "ArrowLeft", { focus: index("b") }],
    ["two.html", "ArrowLeft", { focus: index("b") }],
    ["z", "ArrowLeft", null],
    ["z", "ArrowRight", { expand: "z" }],
    ["one.html", "Enter", null],
    ["one.html", "x", null],
  ] as const)("%s %s", (name, key, move) => {
    expect(treeKey(rows, index(name), key, open)).toEqual(move);
  });

  it("steps into an open folder only when it holds something", () => {
    const empty = treeRows([at("e", true), at("f.html")], new Set(["e"]), new Map([["e", []]]), null);
    expect(treeKey(empty, 0, "ArrowRight", new Set(["e"]))).toBeNull();
  });
});
