import { afterEach, describe, expect, it, vi } from "vitest";
import { deferred, settle } from "./fake-bridge";
import { FolderTree } from "./folder-tree.svelte";
import type { FileEntry } from "./records";

const at = (path: string, isDir = false): FileEntry => ({ name: path.split("/").pop()!, path, is_dir: isDir, is_brenik_note: !isDir });

// Three folders deep.
const LISTINGS: Record<string, FileEntry[]> = {
  "": [at("a", true), at("top.html")],
  a: [at("a/b", true), at("a/one.html")],
  "a/b": [at("a/b/c", true)],
  "a/b/c": [at("a/b/c/leaf.html")],
};

function setup(listings: Record<string, FileEntry[] | (() => Promise<FileEntry[]>)> = LISTINGS) {
  const asked: (string | null)[] = [];
  const tree = new FolderTree(async (relPath) => {
    asked.push(relPath);
    const listing = listings[relPath ?? ""];
    if (listing === undefined) throw `Note not found: ${relPath}`;
    return typeof listing === "function" ? listing() : listing;
  });
  return { tree, asked };
}

afterEach(() => vi.restoreAllMocks());

describe("FolderTree", () => {
  it("opens folders at every depth, and a new top listing lists again only the open folders in view", async () => {
    const { tree, asked } = setup();
    await tree.loadRoot();
    tree.expand("a");
    await settle();
    tree.expand("a/b");
    await settle();
    tree.expand("a/b/c");
    await settle();
    expect(tree.entries.get("a/b/c")).toEqual([at("a/b/c/leaf.html")]);
    // Closing "a/b" keeps "a/b/c" open for when it shows again, but out of view it is not listed.
    tree.collapse("a/b");
    asked.length = 0;
    await tree.loadRoot();
    await settle();
    expect(asked).toEqual([null, "a"]);
    asked.length = 0;
    tree.toggle("a/b");
    await settle();
    expect(asked).toEqual(["a/b", "a/b/c"]);
  });

  it("New note here opens its folder, however deep, with an empty input", async () => {
    const { tree, asked } = setup();
    await tree.loadRoot();
    tree.openNoteInput("a/b");
    await settle();
    expect(tree.noteInput).toEqual({ path: "a/b", text: "" });
    expect(tree.expanded.has("a/b")).toBe(true);
    expect(asked).toEqual([null, "a/b"]);
    tree.closeNoteInput();
    expect(tree.noteInput).toBeNull();
  });

  it("shows nothing under a folder that cannot be listed, and an empty top when the top cannot", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const { tree } = setup({ "": [at("gone", true)] });
    await tree.loadRoot();
    tree.expand("gone");
    await settle();
    expect(tree.entries.has("gone")).toBe(false);
    expect(error).toHaveBeenCalledWith("Failed to list directory:", "Note not found: gone");
    const broken = setup({});
    await broken.tree.loadRoot();
    expect(broken.tree.root).toEqual([]);
  });

  describe("listing again only the folders a change touched", () => {
    // "a" and "a/b" open, "x" open but out of view under the closed "w".
    const LIVE: Record<string, FileEntry[]> = {
      "": [at("a", true), at("w", true), at("top.html")],
      a: [at("a/b", true), at("a/one.html")],
      "a/b": [at("a/b/two.html")],
      w: [at("w/x", true)],
      "w/x": [at("w/x/three.html")],
    };
    async function opened() {
      const listings: Record<string, FileEntry[] | (() => Promise<FileEntry[]>)> = structuredClone(LIVE);
      const made = setup(listings);
      await made.tree.loadRoot();
      for (const path of ["a", "a/b", "w/x"]) made.tree.expand(path);
      await settle();
      made.asked.length = 0;
      return { ...made, listings };
    }
    const shown = (tree: FolderTree) => ({ root: tree.root, entries: Object.fromEntries([...tree.entries].sort()) });

    it.each([
      ["a note added at the top", { "": [at("a", true), at("w", true), at("top.html"), at("new.html")] }, [""], [null]],
      ["a note removed deep inside", { "a/b": [] }, ["", "a", "a/b"], [null, "a", "a/b"]],
      ["a folder appearing", { "": [at("a", true), at("n", true), at("w", true), at("top.html")], n: [at("n/m.html")] }, ["", "n"], [null]],
      ["a folder vanishing", { "": [at("w", true), at("top.html")], a: undefined, "a/b": undefined }, ["", "a", "a/b"], [null, "a", "a/b"]],
      ["a change out of view", { "w/x": [] }, ["", "w", "w/x"], [null]],
    ] as [string, Record<string, FileEntry[] | undefined>, string[], (string | null)[]][])(
      "%s: the folders shown and in view are listed, and the tree is as a full listing leaves it",
      async (_, change, touched, asked) => {
        const { tree, asked: got, listings } = await opened();
        for (const [path, entries] of Object.entries(change)) {
          if (entries === undefined) delete listings[path];
          else listings[path] = entries;
        }
        vi.spyOn(console, "error").mockImplementation(() => {});
        await tree.reload(new Set(touched));
        await settle();
        expect(got).toEqual(asked);
        const partial = shown(tree);
        // A folder vanished keeps no entries; one out of view keeps what it showed, as a full listing does.
        await tree.loadRoot();
        await settle();
        expect(partial).toEqual(shown(tree));
      },
    );

    it("lists everything for null and for a tree not listed yet", async () => {
      const { tree, asked } = await opened();
      await tree.reload(null);
      await settle();
      expect(asked).toEqual([null, "a", "a/b"]);
      const fresh = setup(LIVE);
      await fresh.tree.reload(new Set(["a"]));
      expect(fresh.asked).toEqual([null]);
    });

    it("a top-level listing in place of a full one still under way lists the open folders too", async () => {
      const { tree, asked, listings } = await opened();
      const slow = deferred<FileEntry[]>();
      const full = LIVE[""];
      listings[""] = () => slow.promise;
      void tree.loadRoot();
      listings[""] = full;
      await tree.reload(new Set([""]));
      await settle();
      slow.resolve(full);
      expect(asked).toEqual([null, null, "a", "a/b"]);
    });
  });

  it("keeps only the reply to a folder's newest listing", async () => {
    const older = deferred<FileEntry[]>();
    let calls = 0;
    const { tree } = setup({
      "": [at("a", true)],
      a: () => (++calls === 1 ? older.promise : Promise.resolve([at("a/new.html")])),
    });
    await tree.loadRoot();
    tree.expand("a");
    await tree.loadRoot();
    await settle();
    older.resolve([at("a/old.html")]);
    await settle();
    expect(tree.entries.get("a")).toEqual([at("a/new.html")]);
  });
});
