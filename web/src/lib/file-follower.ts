// Tabs following their files as other programs (the command line, an
// editor, a second window) change them.
//
// A tab without unsaved edits shows the new version (and one whose file is
// gone closes); a tab with unsaved edits keeps them and is offered the other
// version, until the person keeps one of the two.

import { errorKind, invoke } from "./bridge";
import type { NoteRecord } from "./notes";
import type { NoteContent } from "./records";
import { takeFile, type Tab, type TabList } from "./tab-list.svelte";
import type { TabSaver } from "./tab-saver";
import type { UnsavedKeeper } from "./unsaved-text";

/** How many notes that arrived a tab whose file went reads to find where it moved. */
const MAX_MOVE_CANDIDATES = 20;

/** What the follower needs of the page around it. */
export interface FollowerHost {
  toast(text: string, kind: "info" | "success" | "error"): void;
  /** The shown editor of this tab, if any, shows this body instead, in the mode it is in. */
  showBody(tabId: number, html: string): void;
  /** Closes, without saving, every tab whose path matches. */
  removeWhere(matches: (path: string) => boolean): void;
}

async function readQuietly(path: string): Promise<NoteContent | null> {
  try {
    return await invoke<NoteContent>("open_note", { path });
  } catch {
    return null;
  }
}

export class FileFollower {
  private list: TabList;
  private saver: TabSaver;
  private keeper: UnsavedKeeper;
  private host: FollowerHost;

  constructor(list: TabList, saver: TabSaver, keeper: UnsavedKeeper, host: FollowerHost) {
    this.list = list;
    this.saver = saver;
    this.keeper = keeper;
    this.host = host;
  }

  /**
   * The watcher reports that the files at these paths changed or went: each
   * tab of one of them reads its file again. The same state it last read or
   * wrote (its own save) changes nothing. A file gone from its path may have
   * arrived at another (its folder renamed or moved): among the notes that
   * arrived, one with the same name or title and the very state the tab read
   * is that file, and the tab follows it.
   */
  async followFiles(paths: Iterable<string>, arrived: readonly NoteRecord[] = []): Promise<void> {
    const wanted = new Set(paths);
    const ids = this.list.tabs.filter((t) => !t.isVirtual && wanted.has(t.path)).map((t) => t.id);
    await Promise.all(ids.map((id) => this.followFile(id, arrived)));
  }

  /** The note among those that arrived that is the tab's file under another path, if one is. */
  private async movedTo(t: Tab, arrived: readonly NoteRecord[]): Promise<NoteContent | null> {
    if (t.file_state === null) return null;
    const name = t.path.slice(t.path.lastIndexOf("/") + 1);
    const candidates = arrived
      .filter((r) => r.path !== t.path && (r.path.slice(r.path.lastIndexOf("/") + 1) === name || r.title === t.title))
      .filter((r) => this.list.indexOfPath(r.path) < 0)
      .slice(0, MAX_MOVE_CANDIDATES);
    for (const r of candidates) {
      const content = await readQuietly(r.path);
      if (content?.file_state === t.file_state) return content;
    }
    return null;
  }

  private async followFile(id: number, arrived: readonly NoteRecord[]): Promise<void> {
    // A save or move of this tab under way may be what was reported: its outcome first.
    await this.saver.settled(id);
    id = this.saver.follow(id);
    const tab = this.list.byId(id);
    if (!tab || tab.isVirtual) return;
    const path = tab.path;
    // A read answered after this tab saved or read anew tells of an older file: the later report will do.
    const state = tab.file_state;
    let theirs: NoteContent | null;
    try {
      theirs = await invoke<NoteContent>("open_note", { path });
    } catch (e) {
      // Only a note known to be gone counts as gone; a read that failed tells nothing.
      if (errorKind(e) !== "not_found") return;
      theirs = null;
    }
    let t = this.list.byId(this.saver.follow(id));
    if (!t || t.path !== path || t.isSaving || t.file_state !== state) return;
    const moved = theirs ? null : await this.movedTo(t, arrived);
    t = this.list.byId(this.saver.follow(id));
    if (!t || t.path !== path || t.isSaving) return;
    if (moved && this.list.indexOfPath(moved.path) < 0) {
      // The same file at its new path: unsaved text and all go with it.
      t.path = moved.path;
      if (!t.isDirty) t.raw_html = moved.raw_html;
      this.keeper.now();
      return;
    }
    if (theirs && (theirs.file_state === t.file_state || t.file_state === null)) {
      // What this tab wrote itself (or moved itself): the file as written, for the preview.
      t.file_state = theirs.file_state;
      if (!t.isDirty && !t.elsewhere) t.raw_html = theirs.raw_html;
      return;
    }
    if (this.saver.unsaved(t) || t.elsewhere) {
      t.elsewhere = { theirs };
      this.saver.cancelTimerOf(t.id);
      this.keeper.now();
      return;
    }
    if (!theirs) {
      this.host.removeWhere((p) => p === path);
      this.host.toast(`"${t.title}" was moved or deleted by another program`, "info");
      return;
    }
    this.load(t, theirs);
  }

  /** Shows the file's version in the tab, in place of what it held. */
  private load(t: Tab, theirs: NoteContent): void {
    t.title = theirs.title;
    takeFile(t, theirs);
    t.currentHtml = theirs.body_html;
    t.isDirty = false;
    t.elsewhere = null;
    t.unsavedReason = null;
    t.edits++;
    this.saver.cancelTimerOf(t.id);
    this.host.showBody(t.id, theirs.body_html);
    this.keeper.now();
  }

  /**
   * The person keeps their version of a note changed elsewhere: it is saved
   * over the other one (or as the file again, when that one is gone).
   */
  async keepMine(tabId: number): Promise<boolean> {
    const t = this.list.byId(tabId);
    if (!t?.elsewhere) return true;
    t.file_state = t.elsewhere.theirs?.file_state ?? null;
    t.elsewhere = null;
    t.isDirty = true;
    t.edits++;
    return this.saver.save(tabId);
  }

  /** The person takes the other version: the tab shows it (or closes, when the file is gone). */
  loadTheirs(tabId: number): void {
    const t = this.list.byId(tabId);
    if (!t?.elsewhere) return;
    const theirs = t.elsewhere.theirs;
    if (!theirs) {
      t.elsewhere = null;
      t.isDirty = false;
      this.host.removeWhere((p) => p === t.path);
      this.keeper.now();
      return;
    }
    this.load(t, theirs);
  }
}
