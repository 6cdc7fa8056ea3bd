import { describe, expect, it } from "vitest";
import { note } from "./test-notes";
import { pathLabels, titleLabels } from "./titles";

describe("pathLabels", () => {
  it.each([
    // Different names in one folder: the name alone.
    [["docs/a.html", "docs/b.html"], ["a.html", "b.html"]],
    // One name in several folders: as many folders as it takes, and no more.
    [["library/index.html", "tutorial/index.html", "index.html"], ["library/index.html", "tutorial/index.html", "index.html"]],
    [["a/x/index.html", "b/x/index.html", "c/y/index.html"], ["a/x/index.html", "b/x/index.html", "y/index.html"]],
    // A path that is the end of another's is shown whole.
    [["x/index.html", "a/x/index.html"], ["x/index.html", "a/x/index.html"]],
    [["deep/er/still/page.html", "page.html"], ["still/page.html", "page.html"]],
    [["only.html"], ["only.html"]],
  ])("%j", (paths, labels) => {
    const made = pathLabels(paths);
    expect(paths.map((p) => made.get(p))).toEqual(labels);
  });
});

describe("titleLabels", () => {
  const notes = [
    note("library/index.html", { title: "Index — docs" }),
    note("tutorial/index.html", { title: "Index — docs" }),
    note("library/asyncio.html", { title: "asyncio" }),
    note("Untitled.html", { title: "" }),
    note("Untitled-2.html", { title: "" }),
  ];

  it("labels only the notes whose title another note has", () => {
    const labels = titleLabels(notes);
    expect(notes.map((n) => [labels.repeats(n.title), labels.label(n.path, n.title) ?? null])).toEqual([
      [true, "library/index.html"],
      [true, "tutorial/index.html"],
      [false, null],
      [true, "Untitled.html"],
      [true, "Untitled-2.html"],
    ]);
    expect(labels.repeats("no such title")).toBe(false);
    expect(labels.label("missing.html", "asyncio")).toBeUndefined();
  });

  it("is made once per list, and anew for the next list", () => {
    expect(titleLabels(notes)).toBe(titleLabels(notes));
    const renamed = notes.map((n) => (n.path === "tutorial/index.html" ? { ...n, title: "Tutorial" } : n));
    const labels = titleLabels(renamed);
    expect(labels.repeats("Index — docs")).toBe(false);
    expect(labels.label("library/index.html", "Index — docs")).toBeUndefined();
  });
});
