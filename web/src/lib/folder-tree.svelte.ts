// The sidebar's folder tree as loaded: the vault's top level, the folders
// open at any depth and the entries listed for each. A folder's entries are
// listed when it opens and again whenever the top level is, and an open
// folder that comes into view (its own folder was listed or opened) is listed
// too, so everything shown is as fresh as the latest listing of the top.

import { SvelteMap, SvelteSet } from "svelte/reactivity";
import { Latest } from "./latest";
import type { FileEntry } from "./records";

/** Lists one folder (null: the vault's top level); rejects on failure. */
export type ListFolder = (relPath: string | null) => Promise<FileEntry[]>;

export class FolderTree {
  root: FileEntry[] = $state.raw([]);
  readonly expanded = new SvelteSet<string>();
  readonly entries = new SvelteMap<string, FileEntry[]>();
  /** The folder whose "New note here" input is open, with its text. */
  noteInput: { path: string; text: string } | null = $state(null);
  private rootLoads = new Latest();
  private folderLoads = new Map<string, Latest>();
  private list: ListFolder;

  constructor(list: ListFolder) {
    this.list = list;
  }

  /** Whether the folder's entries are shown (it is open, or its input is). */
  isShown(path: string): boolean {
    return this.expanded.has(path) || this.noteInput?.path === path;
  }

  /** Lists the top level, then every open folder in view. A failure leaves it empty. */
  async loadRoot(): Promise<void> {
    const current = this.rootLoads.next();
    let entries: FileEntry[];
    try {
      entries = await this.list(null);
    } catch (e) {
      if (!current()) return;
      console.error("Failed to list directory:", e);
      this.root = [];
      return;
    }
    if (!current()) return;
    this.root = entries;
    this.loadShownIn(entries);
  }

  /** Lists one folder, then its open folders; a failure shows nothing under it. */
  async loadFolder(path: string): Promise<void> {
    let loads = this.folderLoads.get(path);
    if (!loads) this.folderLoads.set(path, (loads = new Latest()));
    const current = loads.next();
    let entries: FileEntry[];
    try {
      entries = await this.list(path);
    } catch (e) {
      if (!current()) return;
      console.error("Failed to list directory:", e);
      this.entries.delete(path);
      return;
    }
    if (!current()) return;
    this.entries.set(path, entries);
    this.loadShownIn(entries);
  }

  private loadShownIn(entries: readonly FileEntry[]): void {
    for (const entry of entries) {
      if (entry.is_dir && this.isShown(entry.path)) void this.loadFolder(entry.path);
    }
  }

  /** Opens a closed folder (listing it) or closes an open one; folders inside keep their state. */
  toggle(path: string): void {
    if (this.expanded.has(path)) this.collapse(path);
    else this.expand(path);
  }

  expand(path: string): void {
    if (this.expanded.has(path)) return;
    this.expanded.add(path);
    void this.loadFolder(path);
  }

  collapse(path: string): void {
    this.expanded.delete(path);
  }

  /** "New note here": the folder opens with an empty input under it. */
  openNoteInput(path: string): void {
    this.expanded.add(path);
    this.noteInput = { path, text: "" };
    void this.loadFolder(path);
  }

  closeNoteInput(): void {
    this.noteInput = null;
  }
}
