import { afterEach, describe, expect, it } from "vitest";
import { deferred, FakeBridge, settle } from "./fake-bridge";
import { mergeUnsaved, UnsavedKeeper, type Unsaved } from "./unsaved-text";

const text = (path: string | null, html: string, title = "T"): Unsaved => ({ path, title, html, file_state: null });

afterEach(() => {
  delete window.__brenik_bridge;
  localStorage.clear();
});

describe("merging the fast copy with the drafts file", () => {
  it.each([
    ["one note in both: the first list's text", [[text("a.html", "new")], [text("a.html", "old")]], ["new"]],
    ["different notes: both", [[text("a.html", "a")], [text("b.html", "b")]], ["a", "b"]],
    ["the same new tab's text in both: once", [[text(null, "x")], [text(null, "x")]], ["x"]],
    ["two new tabs' texts: both", [[text(null, "x")], [text(null, "y")]], ["x", "y"]],
    // Two windows that ended kept text of one note: neither is dropped.
    ["one list naming a note twice: both", [[], [text("a.html", "one"), text("a.html", "two")]], ["one", "two"]],
  ])("%s", (_, lists, want) => {
    expect(mergeUnsaved(...lists).map((u) => u.html)).toEqual(want);
  });
});

describe("the drafts file's writes", () => {
  it("go one after another, each with the list as it is when its turn comes", async () => {
    const bridge = new FakeBridge();
    const first = deferred();
    const written: unknown[] = [];
    bridge.on("keep_drafts", async ({ drafts }) => {
      if (written.length === 0) await first.promise;
      written.push(drafts);
      return null;
    });
    let current = [text("a.html", "one")];
    const keeper = new UnsavedKeeper(() => current, () => "/v");
    const a = keeper.flush();
    await settle();
    current = [text("a.html", "two")];
    const b = keeper.flush();
    current = [text("a.html", "three")];
    first.resolve(null);
    expect([await a, await b]).toEqual([true, true]);
    // The last write holds the newest text, and nothing older lands after it.
    expect(written).toEqual([[text("a.html", "one")], [text("a.html", "three")]]);
  });

  it("a write that fails says so, and the fast copy stays", async () => {
    const bridge = new FakeBridge();
    bridge.on("keep_drafts", () => {
      throw "IO error: No space left on device (os error 28)";
    });
    const keeper = new UnsavedKeeper(() => [text("a.html", "kept")], () => "/v");
    keeper.setWindow("main");
    expect(await keeper.flush()).toBe(false);
    expect(keeper.readLocal()).toEqual([text("a.html", "kept")]);
  });
});
