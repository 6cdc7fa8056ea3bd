// Writing tabs back to their notes: the autosave timer, one save of a tab at
// a time, new tabs becoming notes, and saves held while a note moves.
//
// A tab's edit counter tells a save whether the text it wrote is still the
// newest. A save names the file state its tab read, and the program refuses
// it when the file changed since: the tab then keeps the person's text and
// holds the other version beside it until the person keeps one of the two.

import { errorKind, invoke } from "./bridge";
import type { NoteRecord, SavedNote } from "./notes";
import type { NoteContent } from "./records";
import { takeFile, type Tab, type TabList } from "./tab-list.svelte";
import { holdsText, type UnsavedKeeper } from "./unsaved-text";

export const AUTOSAVE_MS = 2000;
/** How many "Title N" names a new tab's note tries before it gives up. */
const MAX_NAME_TRIES = 100;

export type ToastKind = "info" | "success" | "error";

/** What the saver needs of the page around it. */
export interface SaverHost {
  toast(text: string, kind: ToastKind): void;
  alert(title: string, message: string, variant: "warning" | "error", confirmText: string): void;
  /** A save's reply: the note's new record, in place of the old one. */
  noteSaved(record: NoteRecord): void;
}

interface Timer {
  tabId: number;
  handle: ReturnType<typeof setTimeout>;
}

export class TabSaver {
  private timer: Timer | null = null;
  /** New tabs whose note is being created, by tab id. */
  readonly creating = new Map<number, Promise<void>>();
  readonly saves = new Map<number, Promise<boolean>>();
  /** Tabs whose note is being renamed, moved or deleted: their saves wait. */
  readonly held = new Map<number, Promise<void>>();
  /** A tab record replaced by a new one (rename, move): old id to new id. */
  private successors = new Map<number, number>();
  private list: TabList;
  private keeper: UnsavedKeeper;
  private host: SaverHost;

  constructor(list: TabList, keeper: UnsavedKeeper, host: SaverHost) {
    this.list = list;
    this.keeper = keeper;
    this.host = host;
  }

  /** The tab the pending autosave is for, if one is pending. */
  get timerTabId(): number | undefined {
    return this.timer?.tabId;
  }

  cancelTimer(): void {
    if (this.timer) clearTimeout(this.timer.handle);
    this.timer = null;
  }

  /** Cancels the autosave when it is for this tab. */
  cancelTimerOf(tabId: number): void {
    if (this.timer?.tabId === tabId) this.cancelTimer();
  }

  startTimer(tabId: number): void {
    this.cancelTimer();
    const timer: Timer = {
      tabId,
      handle: setTimeout(() => {
        if (this.timer === timer) this.timer = null;
        void this.save(timer.tabId);
      }, AUTOSAVE_MS),
    };
    this.timer = timer;
  }

  markDirty(tabId: number): void {
    const tab = this.list.byId(tabId);
    if (!tab) return;
    tab.isDirty = true;
    tab.edits++;
    this.startTimer(tabId);
    this.keeper.soon();
  }

  /** Whether closing or replacing the tab would lose something. */
  unsaved(tab: Tab): boolean {
    return tab.isDirty || tab.isSaving || this.creating.has(tab.id) || (tab.isVirtual && holdsText(this.list.htmlOf(tab)));
  }

  /** The record that now stands for a tab id (a rename or move replaces records). */
  follow(id: number): number {
    for (let next = this.successors.get(id); next !== undefined; next = this.successors.get(id)) id = next;
    return id;
  }

  /** The tab record new now stands for old: the pending autosave and held saves go with it. */
  replaced(oldId: number, newId: number): void {
    if (this.timer?.tabId === oldId) this.timer.tabId = newId;
    this.successors.set(oldId, newId);
    const hold = this.held.get(oldId);
    if (hold) this.held.set(newId, hold);
  }

  /** Waits for a rename, move or save of this tab under way. */
  async settled(id: number): Promise<void> {
    await this.held.get(id);
    await this.saves.get(id);
  }

  /**
   * Writes the tab if it has unsaved changes; true unless the write failed.
   * A save asked for while one of the same tab runs waits for it and then
   * writes what is still unsaved.
   */
  async save(tabId: number): Promise<boolean> {
    for (;;) {
      tabId = this.follow(tabId);
      const wait = this.held.get(tabId) ?? this.saves.get(tabId);
      if (!wait) break;
      await wait;
    }
    const tab = this.list.byId(tabId);
    if (!tab || tab.isVirtual || !tab.isDirty) return true;
    // The person has two versions before them: nothing is written until they choose.
    if (tab.elsewhere) return false;
    const run = this.write(tab);
    this.saves.set(tabId, run);
    return run;
  }

  private async fetchQuietly(path: string): Promise<NoteContent | null> {
    try {
      return await invoke<NoteContent>("open_note", { path });
    } catch {
      return null;
    }
  }

  private async write(tab: Tab): Promise<boolean> {
    const id = tab.id;
    tab.isSaving = true;
    const edits = tab.edits;
    const html = this.list.htmlOf(tab);
    const args = { path: tab.path, title: tab.title, bodyHtml: html, tags: [...tab.tags], expectedState: tab.file_state };
    let saved: SavedNote;
    try {
      saved = await invoke<SavedNote>("save_note", args);
    } catch (e) {
      if (errorKind(e) === "conflict") {
        // Changed or gone since this tab read it: the person's text stays, the other version is offered.
        const theirs = await this.fetchQuietly(tab.path);
        const t = this.list.byId(id);
        if (t) t.elsewhere = { theirs };
        this.keeper.now();
        return false;
      }
      this.host.alert(
        "Save failed",
        `Your changes could not be saved: ${e}\n\nYour content is still in the editor. Try saving again.`,
        "error",
        "OK",
      );
      return false;
    } finally {
      this.saves.delete(id);
      const t = this.list.byId(id);
      if (t) t.isSaving = false;
    }
    const t = this.list.byId(id);
    if (t) t.file_state = saved?.file_state ?? null;
    if (t && t.edits === edits) {
      t.currentHtml = html;
      t.body_html = html;
      // The file as read is no longer what is shown; the file as written is read again when the watcher reports it.
      t.raw_html = "";
      t.isDirty = false;
      t.unsavedReason = null;
    }
    this.keeper.now();
    if (saved) {
      const { file_state: _, warning, ...record } = saved;
      this.host.noteSaved(record);
      // Saved to its file, but the index could not take it yet.
      if (warning) this.host.toast(warning, "info");
    }
    return true;
  }

  /** A new tab got its file: it takes the note's path and record, keeping its title and text. */
  becomeNote(id: number, content: NoteContent): void {
    const t = this.list.byId(id);
    if (!t) return;
    t.path = content.path;
    takeFile(t, content);
    t.isVirtual = false;
  }

  /**
   * Gives a new tab that holds text its note file: under its title, or the
   * next free "Title 2", "Title 3" … when that name is taken, and saves the
   * text into it. False when no note could be made; the tab keeps its text.
   */
  async materialise(id: number): Promise<boolean> {
    const tab = this.list.byId(id);
    if (!tab || !tab.isVirtual) return true;
    const title = tab.title.trim() || "Untitled";
    const base = title.replace(/ \d+$/, "");
    let lastError: unknown = null;
    for (let n = 1; n <= MAX_NAME_TRIES; n++) {
      const candidate = n === 1 ? title : `${base} ${n}`;
      if (n > 1 && candidate === title) continue;
      try {
        const content = await invoke<NoteContent>("create_note", { title: candidate, parentDir: null });
        const t = this.list.byId(id);
        if (!t) return true;
        this.becomeNote(id, content);
        t.title = candidate;
        t.isDirty = true;
        t.edits++;
        if (candidate !== title) this.host.toast(`Saved as "${candidate}": "${title}" was taken`, "info");
        return await this.save(id);
      } catch (e) {
        lastError = e;
        if (errorKind(e) !== "already_exists") break;
      }
    }
    this.host.toast(`Failed to create note: ${lastError}`, "error");
    return false;
  }

  /**
   * While the notes at paths are renamed, moved or deleted, no save of their
   * tabs may write the old path: a save asked for meanwhile waits, then writes
   * whatever tab record then stands for that tab (the reopened one, or none
   * after a delete). Waits for saves already under way; the returned function
   * lets the held saves go.
   */
  async holdSaves(paths: string[]): Promise<() => void> {
    const ids = paths
      .map((p) => this.list.tabs[this.list.indexOfPath(p)]?.id)
      .filter((id): id is number => id !== undefined);
    let release = () => {};
    const done = new Promise<void>((resolve) => (release = resolve));
    for (const id of ids) this.held.set(id, done);
    for (const id of ids) for (let pending = this.saves.get(id); pending; pending = this.saves.get(id)) await pending;
    return () => {
      for (const [id, hold] of this.held) if (hold === done) this.held.delete(id);
      release();
    };
  }
}
