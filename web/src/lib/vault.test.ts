import { afterEach, describe, expect, it } from "vitest";
import { deferred, FakeBridge } from "./fake-bridge";
import { note } from "./test-notes";
import { VaultStore, withChanges, withRecord } from "./vault.svelte";

afterEach(() => {
  delete window.__brenik_bridge;
});

const at = (path: string, modified: string, title = path) => note(path, { modified, title });
const LIST = [at("c.html", "2024-03-01T00:00:00+00:00"), at("b.html", "2024-02-01T00:00:00+00:00"), at("a.html", "2024-01-01T00:00:00+00:00")];

describe("one record in place of the list", () => {
  it.each([
    ["a saved note goes first", at("a.html", "2024-04-01T00:00:00+00:00", "A2"), ["a.html", "c.html", "b.html"]],
    ["an older time keeps its place among the others", at("c.html", "2024-01-15T00:00:00+00:00"), ["b.html", "c.html", "a.html"]],
    ["older than all goes last", at("c.html", "2023-01-01T00:00:00+00:00"), ["b.html", "a.html", "c.html"]],
    ["a note not listed yet is added", at("new.html", "2024-02-15T00:00:00+00:00"), ["c.html", "new.html", "b.html", "a.html"]],
  ])("%s", (_, record, order) => {
    const placed = withRecord(LIST, record);
    expect(placed.map((n) => n.path)).toEqual(order);
    expect(placed.find((n) => n.path === record.path)).toBe(record);
    expect(LIST.map((n) => n.path)).toEqual(["c.html", "b.html", "a.html"]);
  });

  it("a listing asked for before a save keeps the saved record; one asked after is taken whole", async () => {
    const bridge = new FakeBridge();
    const store = new VaultStore();
    const listing = deferred<unknown>();
    bridge.on("list_notes", () => listing.promise);
    const loading = store.loadNotes();
    const saved = at("b.html", "2024-05-01T00:00:00+00:00", "B saved");
    store.placeRecord(saved);
    expect(store.notes.map((n) => n.title)).toEqual(["B saved"]);
    listing.resolve(LIST);
    await loading;
    expect(store.notes.map((n) => [n.path, n.title])).toEqual([
      ["b.html", "B saved"],
      ["c.html", "c.html"],
      ["a.html", "a.html"],
    ]);
    bridge.on("list_notes", () => LIST);
    await store.loadNotes();
    expect(store.notes).toEqual(LIST);
  });
});

describe("what another program changed, in place of the list", () => {
  const moved = (path: string, modified: string) => at(path, modified);
  it.each([
    ["nothing", [], [], ["c.html", "b.html", "a.html"]],
    ["a new note, placed by its time", [moved("n.html", "2024-02-15T00:00:00+00:00")], [], ["c.html", "n.html", "b.html", "a.html"]],
    ["a rewritten note moves to its new place", [moved("a.html", "2024-05-01T00:00:00+00:00")], [], ["a.html", "c.html", "b.html"]],
    ["removed notes go", [], ["b.html", "gone-already.html"], ["c.html", "a.html"]],
    [
      "a folder renamed: its notes removed under the old paths, changed under the new",
      [moved("e/b.html", "2024-02-01T00:00:00+00:00"), moved("e/a.html", "2024-01-01T00:00:00+00:00")],
      ["b.html", "a.html"],
      ["c.html", "e/b.html", "e/a.html"],
    ],
    ["changed and removed at once: the record wins", [moved("b.html", "2024-06-01T00:00:00+00:00")], ["b.html"], ["b.html", "c.html", "a.html"]],
  ])("%s", (_, changed, removed, order) => {
    expect(withChanges(LIST, changed, removed).map((n) => n.path)).toEqual(order);
    // Placing them one by one gives the same list.
    const oneByOne = changed.reduce((list, r) => withRecord(list, r), LIST.filter((n) => !removed.includes(n.path) || changed.some((c) => c.path === n.path)));
    expect(withChanges(LIST, changed, removed).map((n) => n.path)).toEqual(oneByOne.map((n) => n.path));
  });
});
