import { afterEach, describe, expect, it } from "vitest";
import { deferred, FakeBridge } from "./fake-bridge";
import type { NoteRecord } from "./notes";
import { columnsOf, note } from "./test-notes";
import { foldersOf, VaultStore, withChanges, withRecord } from "./vault.svelte";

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
    listing.resolve(columnsOf(LIST));
    await loading;
    expect(store.notes.map((n) => [n.path, n.title])).toEqual([
      ["b.html", "B saved"],
      ["c.html", "c.html"],
      ["a.html", "a.html"],
    ]);
    bridge.on("list_notes", () => columnsOf(LIST));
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

describe("a change placed note by note, against the list merged whole", () => {
  // A hundred notes in three folders, newest first, ten to a time: ties are where a keyed place can go wrong.
  const day = (d: number) => `2024-01-${String(d).padStart(2, "0")}T00:00:00+00:00`;
  const BIG = Array.from({ length: 100 }, (_, i) => at(`${["", "f/", "f/g/"][i % 3]}n${i}.html`, day(28 - Math.floor(i / 10))));
  const byPathOf = (list: readonly NoteRecord[]) => new Map(list.map((n) => [n.path, n]));
  it.each([
    ["a note added, the newest", [at("new.html", day(30))], []],
    ["notes added among equal times", [at("x.html", day(25)), at("f/y.html", day(25))], []],
    ["a note changed to an older time", [at(BIG[3].path, day(20))], []],
    ["a note changed, its time kept", [at(BIG[45].path, BIG[45].modified, "renamed")], []],
    ["notes removed, the first and the last", [], [BIG[0].path, BIG[99].path, "never-listed.html"]],
    ["a folder appearing", [at("h/a.html", day(22)), at("h/b.html", day(22)), at("h/i/c.html", day(1))], []],
    ["a folder vanishing", [], BIG.filter((n) => n.path.startsWith("f/g/")).slice(0, 3).map((n) => n.path)],
    ["removed and changed at once: the record wins", [at(BIG[7].path, day(29))], [BIG[7].path]],
  ] as [string, NoteRecord[], string[]][])("%s", (_, changed, removed) => {
    const merged = withChanges(BIG, changed, removed);
    const keyed = withChanges(BIG, changed, removed, byPathOf(BIG));
    expect(keyed).toEqual(merged);
    expect(keyed).not.toBe(BIG);
    expect(BIG.length).toBe(100);
  });

  it("a list out of the index's order is merged whole, not misplaced", () => {
    const shuffled = [BIG[50], ...BIG.slice(0, 50), ...BIG.slice(51)];
    const changed = [at(BIG[50].path, day(30))];
    expect(withChanges(shuffled, changed, [], byPathOf(shuffled))).toEqual(withChanges(shuffled, changed, []));
  });
});

describe("the folders a change touches, for the tree to list again", () => {
  it.each([
    ["top.html", [""]],
    ["a/b/c.html", ["", "a", "a/b"]],
  ])("%s", (path, folders) => expect(foldersOf(path)).toEqual(folders));

  it("gathers the folders of paths that came or went until taken; a new listing touches all", async () => {
    new FakeBridge().on("open_vault", () => columnsOf(LIST)).on("list_notes", () => columnsOf(LIST));
    const store = new VaultStore();
    await store.openVault("/v");
    expect(store.takeTouchedFolders()).toBeNull();
    store.applyChange("/v", [at("a.html", "2024-05-01T00:00:00+00:00", "A2")], []);  // only a record replaced
    store.applyChange("/v", [at("d/e/new.html", "2024-05-01T00:00:00+00:00")], ["gone-already.html"]);
    store.applyChange("/v", [], ["c.html"]);
    store.placeRecord(at("s/saved.html", "2024-05-02T00:00:00+00:00"));
    expect([...store.takeTouchedFolders()!].sort()).toEqual(["", "d", "d/e", "s"]);
    expect(store.takeTouchedFolders()).toEqual(new Set());
    await store.loadNotes();
    expect(store.takeTouchedFolders()).toBeNull();
  });
});

describe("the lookup by path beside the list", () => {
  async function opened(): Promise<VaultStore> {
    new FakeBridge().on("open_vault", () => columnsOf(LIST));
    const store = new VaultStore();
    await store.openVault("/v");
    return store;
  }

  it.each([
    ["a save of a listed note", (s: VaultStore) => s.placeRecord(at("b.html", "2024-05-01T00:00:00+00:00", "B2")), false],
    ["a save of a note not listed yet", (s: VaultStore) => s.placeRecord(at("n.html", "2024-05-01T00:00:00+00:00", "N")), true],
    ["a listed note changed elsewhere", (s: VaultStore) => s.applyChange("/v", [at("a.html", "2024-05-01T00:00:00+00:00", "A2")], []), false],
    ["a note made elsewhere", (s: VaultStore) => s.applyChange("/v", [at("n.html", "2024-05-01T00:00:00+00:00")], []), true],
    ["a listed note removed", (s: VaultStore) => s.applyChange("/v", [], ["c.html"]), true],
    ["a path removed that was never listed", (s: VaultStore) => s.applyChange("/v", [], ["gone.html"]), false],
    ["removed and changed at once: still there", (s: VaultStore) => s.applyChange("/v", [at("c.html", "2024-06-01T00:00:00+00:00", "C2")], ["c.html"]), false],
  ])("%s: the records follow; the paths change only when one came or went", async (_, change, pathsChanged) => {
    const store = await opened();
    const [byPath, paths, revision] = [store.byPath, store.paths, store.pathsRevision];
    change(store);
    expect(store.byPath).not.toBe(byPath);
    expect(store.paths === paths).toBe(!pathsChanged);
    expect(store.pathsRevision).toBe(revision + (pathsChanged ? 1 : 0));
    for (const n of store.notes) expect(store.byPath.get(n.path)).toBe(n);
    expect(["a.html", "b.html", "c.html", "n.html", "gone.html"].filter((p) => store.paths.has(p))).toEqual(
      store.notes.map((n) => n.path).sort(),
    );
  });

  it("a change of another vault, or of nothing, changes nothing", async () => {
    const store = await opened();
    const [byPath, notes, revision] = [store.byPath, store.notes, store.pathsRevision];
    expect(store.applyChange("/other", [at("n.html", "2024-05-01T00:00:00+00:00")], ["a.html"])).toBe(false);
    expect(store.applyChange("/v", [], [])).toBe(true);
    expect([store.byPath, store.notes, store.pathsRevision]).toEqual([byPath, notes, revision]);
    expect(store.byPath.get("a.html")?.title).toBe("a.html");
  });

  it("a new listing replaces the lookup whole", async () => {
    const store = await opened();
    const revision = store.pathsRevision;
    new FakeBridge().on("list_notes", () => columnsOf([at("z.html", "2024-01-01T00:00:00+00:00")]));
    await store.loadNotes();
    expect([store.byPath.has("a.html"), store.byPath.has("z.html"), store.paths.has("z.html")]).toEqual([false, true, true]);
    expect(store.pathsRevision).toBe(revision + 1);
  });
});

describe("the notes list in columns", () => {
  it("gives the records in the order sent", async () => {
    const list = [note("b.html", { title: "B", words: 3, accent: "#b14358" }), note("a.html", { subtitle: "s" })];
    new FakeBridge().on("open_vault", () => columnsOf(list));
    const store = new VaultStore();
    await store.openVault("/v");
    expect(store.notes).toEqual(list);
  });

  it.each([
    ["a column shorter than the others", { ...columnsOf([note("a.html")]), title: [] }],
    ["a column missing", (({ words: _, ...rest }) => rest)(columnsOf([note("a.html")]))],
    ["no columns at all", []],
  ])("refuses %s and keeps the list it had", async (_, columns) => {
    const store = new VaultStore();
    new FakeBridge().on("open_vault", () => columnsOf(LIST));
    await store.openVault("/v");
    const before = store.notes;
    new FakeBridge().on("list_notes", () => columns);
    await expect(store.loadNotes()).rejects.toBe("malformed notes list");
    expect(store.notes).toBe(before);
  });
});
