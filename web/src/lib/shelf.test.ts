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
    // A #rrggbb band is the accent already shaded; any other the page shades.
    ["#ffffff", "#ffffff", "#1a1410", "#b8b8b8", false],
    ["#3d5a4f", "#3d5a4f", "#f4ecdc", "#2b4139", false],
    ["#FF0000", "#FF0000", "#f4ecdc", "#bf0000", false],
    ["red", "red", "#f4ecdc", "red", true],
    ["#abc", "#abc", "#f4ecdc", "#abc", true],
    [null, "#2a2320", "#f4ecdc", "transparent", false],
    ["", "#2a2320", "#f4ecdc", "transparent", false],
    // A pair is read as far as it is hexadecimal; one that starts with no digit is unreadable.
    ["#fff0fg", "#fff0fg", "#1a1410", "#fff0fg", true],
    ["#ffffxf", "#ffffxf", "#f4ecdc", "#ffffxf", true],
    ["#ff ff0", "#ff ff0", "#f4ecdc", "#ff ff0", true],
    ["#0xffff", "#0xffff", "#1a1410", "#0xffff", true],
    ["ffffff", "ffffff", "#1a1410", "ffffff", true],
  ])("%j", (accent, spine, text, band, shadeBand) => {
    expect(spineColours(accent)).toEqual({ spine, text, band, shadeBand });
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
