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
  /** Whether the top level was asked for: until then a partial reload lists everything. */
  private listed = false;
  /** Listings under way that are to list the open folders inside (null: the top level's). */
  private innerDue = new Set<string | null>();
  private folderLoads = new Map<string, Latest>();
  private list: ListFolder;

  constructor(list: ListFolder) {
    this.list = list;
  }

  /** Whether the folder's entries are shown (it is open, or its input is). */
  isShown(path: string): boolean {
    return this.expanded.has(path) || this.noteInput?.path === path;
  }

  /** Lists the top level, then (with inner) every open folder in view. A failure leaves it empty. */
  async loadRoot(inner = true): Promise<void> {
    const current = this.rootLoads.next();
    this.listed = true;
    // A listing that takes the place of one still due to list inside lists inside too.
    inner = this.innerDue.has(null) || inner;
    if (inner) this.innerDue.add(null);
    let entries: FileEntry[];
    try {
      entries = await this.list(null);
    } catch (e) {
      if (!current()) return;
      this.innerDue.delete(null);
      console.error("Failed to list directory:", e);
      this.root = [];
      return;
    }
    if (!current()) return;
    this.innerDue.delete(null);
    this.root = entries;
    if (inner) this.loadShownIn(entries);
  }

  /**
   * Lists again only the folders given ("" the top level) that are shown and
   * in view, not the open folders inside them; null, or a tree not listed
   * yet, lists everything as loadRoot does.
   */
  async reload(folders: ReadonlySet<string> | null): Promise<void> {
    if (folders === null || !this.listed) return this.loadRoot();
    const loads: Promise<void>[] = [];
    if (folders.has("")) loads.push(this.loadRoot(false));
    for (const path of folders) if (path !== "" && this.inView(path)) loads.push(this.loadFolder(path, false));
    await Promise.all(loads);
  }

  /** Whether the folder's entries are drawn: it and every folder holding it are shown. */
  private inView(path: string): boolean {
    for (let at = path.length; at > 0; at = path.lastIndexOf("/", at - 1)) {
      if (!this.isShown(path.slice(0, at))) return false;
    }
    return true;
  }

  /** Lists one folder, then (with inner) its open folders; a failure shows nothing under it. */
  async loadFolder(path: string, inner = true): Promise<void> {
    let loads = this.folderLoads.get(path);
    if (!loads) this.folderLoads.set(path, (loads = new Latest()));
    const current = loads.next();
    inner = this.innerDue.has(path) || inner;
    if (inner) this.innerDue.add(path);
    let entries: FileEntry[];
    try {
      entries = await this.list(path);
    } catch (e) {
      if (!current()) return;
      this.innerDue.delete(path);
      console.error("Failed to list directory:", e);
      this.entries.delete(path);
      return;
    }
    if (!current()) return;
    this.innerDue.delete(path);
    this.entries.set(path, entries);
    if (inner) this.loadShownIn(entries);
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
