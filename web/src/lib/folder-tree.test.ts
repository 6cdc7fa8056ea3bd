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
