import { describe, expect, it } from "vitest";
import { shelvesOf, spineColours, spineWidth } from "./shelf";
import { wordCount } from "./notes";
import { note } from "./test-notes";

describe("spine width", () => {
  it.each([
    [0, 28],
    [199, 28],
    [200, 40],
    [799, 40],
    [800, 52],
    [1999, 52],
    [2000, 64],
  ])("%d words", (words, width) => {
    expect(spineWidth(words)).toBe(width);
  });

  it("counts words between runs of white space", () => {
    expect([wordCount(""), wordCount("  \n "), wordCount(" one  two\nthree\t")]).toEqual([0, 0, 3]);
  });
});

describe("spine colours", () => {
  it.each([
    ["#ffffff", "#ffffff", "#1a1410", "#ffffff"],
    ["#3d5a4f", "#3d5a4f", "#f4ecdc", "#3d5a4f"],
    ["red", "red", "#f4ecdc", "red"],
    ["#abc", "#abc", "#f4ecdc", "#abc"],
    [null, "#2a2320", "#f4ecdc", "transparent"],
    ["", "#2a2320", "#f4ecdc", "transparent"],
    // A pair is read as far as it is hexadecimal; one that starts with no digit is unreadable.
    ["#fff0fg", "#fff0fg", "#1a1410", "#fff0fg"],
    ["#ffffxf", "#ffffxf", "#f4ecdc", "#ffffxf"],
    ["#ff ff0", "#ff ff0", "#f4ecdc", "#ff ff0"],
    ["#0xffff", "#0xffff", "#1a1410", "#0xffff"],
    ["ffffff", "ffffff", "#1a1410", "ffffff"],
  ])("%j", (accent, spine, text, band) => {
    expect(spineColours(accent)).toEqual({ spine, text, band });
  });
});

describe("shelves", () => {
  it("puts the top level first and the folders in order", () => {
    const shelves = shelvesOf([note("z/b.html"), note("a.html"), note("m/c.html"), note("m/d/e.html")]);
    expect(shelves.map((s) => s.folder)).toEqual(["", "m", "m/d", "z"]);
  });

  it("keeps a vault in one folder on one shelf", () => {
    const shelves = shelvesOf([note("f/a.html"), note("f/b.html")]);
    expect(shelves.map((s) => [s.folder, s.notes.length])).toEqual([["f", 2]]);
  });

  it("stands each shelf's notes newest first, undated last", () => {
    const shelves = shelvesOf([
      note("a.html", { modified: "2025-01-01T00:00:00+00:00" }),
      note("b.html"),
      note("c.html", { modified: "2025-03-01T00:00:00+00:00" }),
      note("d.html", { modified: "2025-02-01T00:00:00+00:00" }),
    ]);
    expect(shelves[0].notes.map((n) => n.path)).toEqual(["c.html", "d.html", "a.html", "b.html"]);
  });

  it("has no shelves without notes", () => {
    expect(shelvesOf([])).toEqual([]);
  });
});
