import { afterEach, describe, expect, it } from "vitest";
import { deferred, FakeBridge } from "./fake-bridge";
import { note } from "./test-notes";
import { VaultStore, withRecord } from "./vault.svelte";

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
