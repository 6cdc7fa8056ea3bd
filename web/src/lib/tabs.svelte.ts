// The open notes of a page as tabs, which one is shown, and writing edited
// notes back: on request, 2 s after the last edit, and whenever a tab with
// unsaved changes is left or closed.
//
// Every await lets the user go on typing, switching and closing, so tabs are
// found again by id after each one, never by a position taken before it; a
// tab's edit counter tells a save whether the text it wrote is still the
// newest; and a tab is never dropped while it holds something unsaved.
//
// Other programs (the command line, an editor, a second window) change the
// files too. A save names the file state its tab read, and the program
// refuses it when the file changed since. A tab without unsaved edits then
// follows its file; a tab with unsaved edits keeps the person's text and
// holds the other version beside it until the person keeps one of the two.
// Unsaved text is also kept in local storage as it is typed, so it survives
// the page's process dying; the page reloaded after that restores it.

import { errorKind, invoke } from "./bridge";
import { untitledTitle } from "./names";
import type { NoteRecord, SavedNote } from "./notes";
import type { NoteContent } from "./records";

export const AUTOSAVE_MS = 2000;
/** How many notes that arrived a tab whose file went reads to find where it moved. */
const MAX_MOVE_CANDIDATES = 20;
/** How many "Title N" names a new tab's note tries before it gives up. */
const MAX_NAME_TRIES = 100;
const DRAFTS_KEY = "brenik.drafts";
const UNSAVED_KEY = "brenik.unsaved";
/** How long typing pauses before the unsaved text is kept in local storage. */
export const KEEP_UNSAVED_MS = 250;

/** Whether a body holds anything a person typed (an empty editor gives "<p></p>"). */
export function holdsText(html: string): boolean {
  return html.replace(/<p><\/p>/g, "").trim() !== "";
}

interface Draft {
  title: string;
  html: string;
}

function readDrafts(): Draft[] {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(DRAFTS_KEY) ?? "[]");
    return Array.isArray(parsed) ? parsed.filter((d) => typeof d?.title === "string" && typeof d?.html === "string") : [];
  } catch {
    return [];
  }
}

/** Keeps texts for the next start, beside those already kept; none given forgets them all. */
function keepDrafts(drafts: Draft[]): void {
  try {
    if (drafts.length === 0) localStorage.removeItem(DRAFTS_KEY);
    else localStorage.setItem(DRAFTS_KEY, JSON.stringify([...readDrafts(), ...drafts]));
  } catch (e) {
    console.error("Could not keep unsaved text:", e);
  }
}

/** Unsaved text of one tab as kept for a reload: its note's path (null for a new tab) and the file state it read. */
interface Unsaved extends Draft {
  path: string | null;
  file_state: string | null;
}

function readUnsaved(key: string): Unsaved[] {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(key) ?? "[]");
    return Array.isArray(parsed)
      ? parsed.filter(
          (u) =>
            typeof u?.title === "string" &&
            typeof u?.html === "string" &&
            (u.path === null || typeof u.path === "string") &&
            (u.file_state === null || typeof u.file_state === "string"),
        )
      : [];
  } catch {
    return [];
  }
}

/**
 * The note's file changed or went since the tab read it, while the tab held
 * unsaved edits: theirs is the file as it now is, null when it is gone.
 */
export interface Elsewhere {
  theirs: NoteContent | null;
}

/** One open note: its record as read (path "__virtual_" and a number for a new tab) and its editing state. */
export interface Tab extends Omit<NoteContent, "file_state"> {
  id: number;
  /**
   * The state of the note's file as this tab last read or wrote it, which a
   * save names; null while unknown (after the page itself moved the file and
   * could not read it again), when a save writes whatever is there.
   */
  file_state: string | null;
  /** The body HTML as last taken from the editor. */
  currentHtml: string;
  isDirty: boolean;
  isSaving: boolean;
  /** A new tab: its note has no file yet. */
  isVirtual: boolean;
  /** Counts the edits of body and title, so a save knows whether one came in while it ran. */
  edits: number;
  /** Set while the file changed elsewhere and the person has not chosen a version; saves wait for the choice. */
  elsewhere: Elsewhere | null;
}

/** The tab takes what was read from its note's file (not its title or its text being edited). */
function takeFile(t: Tab, content: NoteContent): void {
  t.body_html = content.body_html;
  t.raw_html = content.raw_html;
  t.links = [...content.links];
  t.tags = [...content.tags];
  t.file_state = content.file_state;
}

export type ToastKind = "info" | "success" | "error";

/** What the tab logic needs of the page around it. */
export interface TabHost {
  /** The HTML of the editor showing this tab, when one is shown. */
  editorHtml(tabId: number): string | undefined;
  toast(text: string, kind: ToastKind): void;
  alert(title: string, message: string, variant: "warning" | "error", confirmText: string): void;
  /** Leaves the browsing views: a tab is shown again. */
  clearViews(): void;
  /** The titles of the vault's notes. */
  titles(): string[];
  /** Reloads the notes list; failures only reach the console. */
  refreshNotes(): Promise<void>;
  /** A save's reply: the note's new record, in place of the old one. */
  noteSaved(record: NoteRecord): void;
  /** The shown editor of this tab, if any, shows this body instead, in the mode it is in. */
  showBody(tabId: number, html: string): void;
}

interface Timer {
  tabId: number;
  handle: ReturnType<typeof setTimeout>;
}

export class TabStore {
  tabs: Tab[] = $state([]);
  activeIdx = $state(-1);
  private nextId = 0;
  private timer: Timer | null = null;
  /** New tabs whose note is being created, by tab id. */
  private creating = new Map<number, Promise<void>>();
  private saves = new Map<number, Promise<boolean>>();
  /** Tabs whose note is being renamed, moved or deleted: their saves wait. */
  private held = new Map<number, Promise<void>>();
  /** A tab record replaced by a new one (rename, move): old id to new id. */
  private successors = new Map<number, number>();
  private host: TabHost;
  /** Where this page keeps its unsaved text (each window its own). */
  private unsavedKey = UNSAVED_KEY;
  private keepTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(host: TabHost) {
    this.host = host;
  }

  /** Names this page's window, so its unsaved text is kept apart from other windows'. */
  setWindow(name: string): void {
    this.unsavedKey = `${UNSAVED_KEY}:${name}`;
  }

  get active(): Tab | undefined {
    return this.activeIdx >= 0 && this.activeIdx < this.tabs.length ? this.tabs[this.activeIdx] : undefined;
  }

  byId(id: number): Tab | undefined {
    return this.tabs.find((t) => t.id === id);
  }

  indexOfPath(path: string): number {
    return this.tabs.findIndex((t) => t.path === path);
  }

  private indexOfId(id: number): number {
    return this.tabs.findIndex((t) => t.id === id);
  }

  /** Opening a folder: no tabs. */
  reset(): void {
    this.cancelTimer();
    this.tabs = [];
    this.activeIdx = -1;
  }

  makeTab(content: NoteContent): Tab {
    return {
      id: this.nextId++,
      path: content.path,
      title: content.title,
      body_html: content.body_html,
      raw_html: content.raw_html,
      links: [...content.links],
      tags: [...content.tags],
      file_state: content.file_state,
      currentHtml: content.body_html,
      isDirty: false,
      isSaving: false,
      isVirtual: false,
      edits: 0,
      elsewhere: null,
    };
  }

  /** The newest body of a tab: its editor's HTML while one shows it. */
  private htmlOf(tab: Tab): string {
    return this.host.editorHtml(tab.id) ?? tab.currentHtml;
  }

  private capture(tab: Tab): void {
    const html = this.host.editorHtml(tab.id);
    if (html !== undefined) tab.currentHtml = html;
  }

  /** Shows another tab (or none, -1); the editor that goes away leaves its HTML in its tab. */
  setActive(idx: number): void {
    const old = this.active;
    if (old) this.capture(old);
    this.activeIdx = idx;
  }

  private cancelTimer(): void {
    if (this.timer) clearTimeout(this.timer.handle);
    this.timer = null;
  }

  private startTimer(tabId: number): void {
    this.cancelTimer();
    const timer: Timer = { tabId, handle: setTimeout(() => {
      if (this.timer === timer) this.timer = null;
      void this.save(timer.tabId);
    }, AUTOSAVE_MS) };
    this.timer = timer;
  }

  private markDirty(tabId: number): void {
    const tab = this.byId(tabId);
    if (!tab) return;
    tab.isDirty = true;
    tab.edits++;
    this.startTimer(tabId);
    this.keepUnsavedSoon();
  }

  // --- unsaved text kept for a reload ------------------------------------------

  private keepUnsavedSoon(): void {
    if (this.keepTimer !== null) return;
    this.keepTimer = setTimeout(() => {
      this.keepTimer = null;
      this.keepUnsaved();
    }, KEEP_UNSAVED_MS);
  }

  /** Writes the text of every tab that holds something unsaved to local storage (none: forgets it). */
  keepUnsaved(): void {
    const active = this.active;
    const kept: Unsaved[] = [];
    for (const t of this.tabs) {
      const html = t.id === active?.id ? this.htmlOf(t) : t.currentHtml;
      if (t.isVirtual ? holdsText(html) : t.isDirty || t.isSaving || t.elsewhere) {
        kept.push({ path: t.isVirtual ? null : t.path, title: t.title, html, file_state: t.file_state });
      }
    }
    try {
      if (kept.length === 0) localStorage.removeItem(this.unsavedKey);
      else localStorage.setItem(this.unsavedKey, JSON.stringify(kept));
    } catch (e) {
      console.error("Could not keep unsaved text:", e);
    }
  }

  /** Forgets what an earlier page of this window kept. */
  dropKeptUnsaved(): void {
    try {
      localStorage.removeItem(this.unsavedKey);
    } catch {
      // Nothing was kept then.
    }
  }

  /**
   * After the page was reloaded because its process ended: the text its
   * tabs held unsaved comes back in tabs, unsaved, each naming the file state
   * its tab had read, so a file changed since is not overwritten. The count
   * of tabs restored.
   */
  async restoreUnsaved(): Promise<number> {
    const kept = readUnsaved(this.unsavedKey);
    for (const u of kept) {
      const content = u.path === null ? null : await this.fetchQuietly(u.path);
      if (u.path === null || !content) {
        // A new tab's text, or a note whose file is gone: a new tab that becomes a note when it is saved.
        this.tabs.push({ ...this.blank(this.nextId++, u.title), currentHtml: u.html });
        continue;
      }
      if (this.indexOfPath(u.path) >= 0) continue;
      const tab = this.makeTab(content);
      tab.title = u.title;
      tab.currentHtml = u.html;
      tab.isDirty = true;
      tab.file_state = u.file_state;
      if (u.file_state !== null && content.file_state !== u.file_state) tab.elsewhere = { theirs: content };
      this.tabs.push(tab);
    }
    if (kept.length > 0) {
      this.setActive(this.tabs.length - 1);
      const last = this.tabs[this.tabs.length - 1];
      if (!last.isVirtual && !last.elsewhere) this.startTimer(last.id);
    }
    return kept.length;
  }

  private unsaved(tab: Tab): boolean {
    return tab.isDirty || tab.isSaving || this.creating.has(tab.id) || (tab.isVirtual && holdsText(this.htmlOf(tab)));
  }

  /** The record that now stands for a tab id (a rename or move replaces records). */
  private follow(id: number): number {
    for (let next = this.successors.get(id); next !== undefined; next = this.successors.get(id)) id = next;
    return id;
  }

  /** Saves the active tab if it is dirty; false when that save failed. */
  async flush(): Promise<boolean> {
    const tab = this.active;
    if (!tab) return true;
    this.capture(tab);
    if (tab.isVirtual) return true;
    this.cancelTimer();
    // A tab holding two versions stays as it is, unsaved, while the person goes elsewhere.
    if (tab.elsewhere) return true;
    return tab.isDirty ? this.save(tab.id) : true;
  }

  private async fetchQuietly(path: string): Promise<NoteContent | null> {
    try {
      return await invoke<NoteContent>("open_note", { path });
    } catch {
      return null;
    }
  }

  private async fetch(path: string): Promise<NoteContent | null> {
    try {
      return await invoke<NoteContent>("open_note", { path });
    } catch (e) {
      this.host.toast(`Failed to open note: ${e}`, "error");
      return null;
    }
  }

  /** Shows the tab, leaving the active one flushed. */
  private async activate(id: number): Promise<void> {
    if (this.active?.id === id) return;
    await this.flush();
    const idx = this.indexOfId(id);
    if (idx >= 0) this.setActive(idx);
  }

  /** Switches to the tab that holds path, if one does. */
  private async focusExisting(path: string): Promise<boolean> {
    const idx = this.indexOfPath(path);
    if (idx < 0) return false;
    await this.activate(this.tabs[idx].id);
    return true;
  }

  async openInCurrent(path: string): Promise<void> {
    this.host.clearViews();
    if (await this.focusExisting(path)) return;
    const replaced = this.active;
    if (!(await this.flush())) return;
    const content = await this.fetch(path);
    if (!content) return;
    // Opened meanwhile by another click: two tabs never hold one path.
    if (this.indexOfPath(path) >= 0) return void (await this.focusExisting(path));
    const tab = this.makeTab(content);
    const pos = replaced ? this.indexOfId(replaced.id) : -1;
    if (pos >= 0 && pos === this.activeIdx && !this.unsaved(this.tabs[pos])) {
      this.tabs[pos] = tab;
      return;
    }
    // The tab it was to replace was edited while the note loaded: keep it.
    this.tabs.push(tab);
    this.setActive(this.tabs.length - 1);
  }

  async openInNew(path: string): Promise<void> {
    this.host.clearViews();
    if (await this.focusExisting(path)) return;
    await this.flush();
    const content = await this.fetch(path);
    if (!content) return;
    if (this.indexOfPath(path) >= 0) return void (await this.focusExisting(path));
    this.tabs.push(this.makeTab(content));
    this.setActive(this.tabs.length - 1);
  }

  /** A note made elsewhere (created from the sidebar): appended and shown. */
  async append(content: NoteContent): Promise<void> {
    if (this.indexOfPath(content.path) >= 0) {
      await this.focusExisting(content.path);
      return;
    }
    this.tabs.push(this.makeTab(content));
    this.setActive(this.tabs.length - 1);
  }

  async select(pos: number): Promise<void> {
    this.host.clearViews();
    if (pos === this.activeIdx || pos < 0 || pos >= this.tabs.length) return;
    await this.activate(this.tabs[pos].id);
  }

  async close(pos: number): Promise<void> {
    const tab = this.tabs[pos];
    if (!tab) return;
    const id = tab.id;
    this.cancelTimer();
    // A new tab whose note is being created holds the first edit: wait for its file.
    await this.creating.get(id);
    for (;;) {
      const t = this.byId(id);
      if (!t) return;
      if (t.isVirtual) {
        if (this.active?.id === id) this.capture(t);
        if (!holdsText(t.currentHtml)) break;
        // Text typed into a tab whose note could not be made: make it now, or keep the tab.
        if (!(await this.materialise(id))) return;
        continue;
      }
      if (this.active?.id === id) this.capture(t);
      if (!t.isDirty) break;
      if (!(await this.save(id))) return;
    }
    const p = this.indexOfId(id);
    if (p < 0) return;
    const active = this.activeIdx;
    this.tabs.splice(p, 1);
    if (this.tabs.length === 0) this.activeIdx = -1;
    else if (p === active) this.activeIdx = Math.min(p, this.tabs.length - 1);
    else if (p < active) this.activeIdx = active - 1;
    this.keepUnsaved();
  }

  async newTab(): Promise<void> {
    this.host.clearViews();
    const title = untitledTitle(this.host.titles());
    await this.flush();
    this.tabs.push(this.blank(this.nextId++, title));
    this.setActive(this.tabs.length - 1);
  }

  /** A new tab: its path is "__virtual_" and the id plus one. */
  private blank(id: number, title: string): Tab {
    return {
      id,
      path: `__virtual_${id + 1}`,
      title,
      body_html: "",
      raw_html: "",
      links: [],
      tags: [],
      file_state: "",
      currentHtml: "",
      isDirty: false,
      isSaving: false,
      isVirtual: true,
      edits: 0,
      elsewhere: null,
    };
  }

  /** After every change of the document in the editor. */
  async onEdit(): Promise<void> {
    const tab = this.active;
    if (!tab) return;
    if (!tab.isVirtual) {
      this.markDirty(tab.id);
      return;
    }
    // The creation under way takes the editor's whole HTML when it saves.
    if (this.creating.has(tab.id)) return;
    const id = tab.id;
    let finished = () => {};
    this.creating.set(id, new Promise((resolve) => (finished = resolve)));
    let content: NoteContent;
    try {
      content = await invoke<NoteContent>("create_note", { title: tab.title, parentDir: null });
    } catch (e) {
      this.creating.delete(id);
      finished();
      this.host.toast(`Failed to create note: ${e}`, "error");
      return;
    }
    this.becomeNote(id, content);
    this.creating.delete(id);
    // The change that made the file is the first edit of the note.
    this.markDirty(id);
    finished();
    await this.host.refreshNotes();
  }

  /** A new tab got its file: it takes the note's path and record, keeping its title and text. */
  private becomeNote(id: number, content: NoteContent): void {
    const t = this.byId(id);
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
  private async materialise(id: number): Promise<boolean> {
    const tab = this.byId(id);
    if (!tab || !tab.isVirtual) return true;
    const title = tab.title.trim() || "Untitled";
    const base = title.replace(/ \d+$/, "");
    let lastError: unknown = null;
    for (let n = 1; n <= MAX_NAME_TRIES; n++) {
      const candidate = n === 1 ? title : `${base} ${n}`;
      if (n > 1 && candidate === title) continue;
      try {
        const content = await invoke<NoteContent>("create_note", { title: candidate, parentDir: null });
        const t = this.byId(id);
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

  /** Typing in the note header's title field. */
  editTitle(text: string): void {
    const tab = this.active;
    if (!tab) return;
    tab.title = text;
    if (tab.isVirtual) return;
    tab.isDirty = true;
    tab.edits++;
    this.keepUnsavedSoon();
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
    const tab = this.byId(tabId);
    if (!tab || tab.isVirtual || !tab.isDirty) return true;
    // The person has two versions before them: nothing is written until they choose.
    if (tab.elsewhere) return false;
    const run = this.write(tab);
    this.saves.set(tabId, run);
    return run;
  }

  private async write(tab: Tab): Promise<boolean> {
    const id = tab.id;
    tab.isSaving = true;
    const edits = tab.edits;
    const html = this.htmlOf(tab);
    const args = { path: tab.path, title: tab.title, bodyHtml: html, tags: [...tab.tags], expectedState: tab.file_state };
    let saved: SavedNote;
    try {
      saved = await invoke<SavedNote>("save_note", args);
    } catch (e) {
      if (errorKind(e) === "conflict") {
        // Changed or gone since this tab read it: the person's text stays, the other version is offered.
        const theirs = await this.fetchQuietly(tab.path);
        const t = this.byId(id);
        if (t) t.elsewhere = { theirs };
        this.keepUnsaved();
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
      const t = this.byId(id);
      if (t) t.isSaving = false;
    }
    const t = this.byId(id);
    if (t) t.file_state = saved?.file_state ?? null;
    if (t && t.edits === edits) {
      t.currentHtml = html;
      t.body_html = html;
      // The file as read is no longer what is shown; the file as written is read again when the watcher reports it.
      t.raw_html = "";
      t.isDirty = false;
    }
    this.keepUnsaved();
    if (saved) {
      const { file_state: _, warning, ...record } = saved;
      this.host.noteSaved(record);
      // Saved to its file, but the index could not take it yet.
      if (warning) this.host.toast(warning, "info");
    }
    return true;
  }

  async saveActive(): Promise<void> {
    const tab = this.active;
    if (tab) await this.save(tab.id);
  }

  /**
   * Before the window goes: every unsaved tab is written, and every new tab
   * that holds text becomes a note. The texts of new tabs whose note cannot
   * be made are kept for the next start (see takeDrafts).
   */
  async saveAll(): Promise<void> {
    this.cancelTimer();
    await Promise.all(this.creating.values());
    const active = this.active;
    if (active) this.capture(active);
    await Promise.all(this.tabs.filter((t) => t.isDirty && !t.isVirtual).map((t) => this.save(t.id)));
    const lost: Draft[] = [];
    for (const t of this.tabs.filter((t) => t.isVirtual && holdsText(t.currentHtml))) {
      if (!(await this.materialise(t.id))) lost.push({ title: t.title, html: t.currentHtml });
    }
    // Notes whose text could not be written (a failed save, or the file
    // changed elsewhere with no choice made): kept as new tabs' texts too.
    for (const t of this.tabs.filter((t) => !t.isVirtual && (t.isDirty || t.elsewhere))) {
      lost.push({ title: t.title, html: t.currentHtml });
    }
    if (lost.length > 0) keepDrafts(lost);
    this.dropKeptUnsaved();
  }

  // --- files changed elsewhere ---------------------------------------------------

  /**
   * The watcher reports that the files at these paths changed or went: each
   * tab of one of them reads its file again. The same state it last read or
   * wrote (its own save) changes nothing; a tab without unsaved edits shows
   * the new version (and one whose file is gone closes); a tab with unsaved
   * edits keeps them and is offered the other version. A file gone from its
   * path may have arrived at another (its folder renamed or moved): among
   * the notes that arrived, one with the same name or title and the very
   * state the tab read is that file, and the tab follows it.
   */
  async followFiles(paths: Iterable<string>, arrived: readonly NoteRecord[] = []): Promise<void> {
    const wanted = new Set(paths);
    const ids = this.tabs.filter((t) => !t.isVirtual && wanted.has(t.path)).map((t) => t.id);
    await Promise.all(ids.map((id) => this.followFile(id, arrived)));
  }

  /** The note among those that arrived that is the tab's file under another path, if one is. */
  private async movedTo(t: Tab, arrived: readonly NoteRecord[]): Promise<NoteContent | null> {
    if (t.file_state === null) return null;
    const name = t.path.slice(t.path.lastIndexOf("/") + 1);
    const candidates = arrived
      .filter((r) => r.path !== t.path && (r.path.slice(r.path.lastIndexOf("/") + 1) === name || r.title === t.title))
      .filter((r) => this.indexOfPath(r.path) < 0)
      .slice(0, MAX_MOVE_CANDIDATES);
    for (const r of candidates) {
      const content = await this.fetchQuietly(r.path);
      if (content?.file_state === t.file_state) return content;
    }
    return null;
  }

  private async followFile(id: number, arrived: readonly NoteRecord[]): Promise<void> {
    // A save or move of this tab under way may be what was reported: its outcome first.
    await this.held.get(id);
    await this.saves.get(id);
    id = this.follow(id);
    const tab = this.byId(id);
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
    let t = this.byId(this.follow(id));
    if (!t || t.path !== path || t.isSaving || t.file_state !== state) return;
    const moved = theirs ? null : await this.movedTo(t, arrived);
    t = this.byId(this.follow(id));
    if (!t || t.path !== path || t.isSaving) return;
    if (moved && this.indexOfPath(moved.path) < 0) {
      // The same file at its new path: unsaved text and all go with it.
      t.path = moved.path;
      if (!t.isDirty) t.raw_html = moved.raw_html;
      this.keepUnsaved();
      return;
    }
    if (theirs && (theirs.file_state === t.file_state || t.file_state === null)) {
      // What this tab wrote itself (or moved itself): the file as written, for the preview.
      t.file_state = theirs.file_state;
      if (!t.isDirty && !t.elsewhere) t.raw_html = theirs.raw_html;
      return;
    }
    if (this.unsaved(t) || t.elsewhere) {
      t.elsewhere = { theirs };
      if (this.timer?.tabId === t.id) this.cancelTimer();
      this.keepUnsaved();
      return;
    }
    if (!theirs) {
      this.removeWhere((p) => p === path);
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
    t.edits++;
    if (this.timer?.tabId === t.id) this.cancelTimer();
    this.host.showBody(t.id, theirs.body_html);
    this.keepUnsaved();
  }

  /**
   * The person keeps their version of a note changed elsewhere: it is saved
   * over the other one (or as the file again, when that one is gone).
   */
  async keepMine(tabId: number): Promise<boolean> {
    const t = this.byId(tabId);
    if (!t?.elsewhere) return true;
    t.file_state = t.elsewhere.theirs?.file_state ?? null;
    t.elsewhere = null;
    t.isDirty = true;
    t.edits++;
    return this.save(tabId);
  }

  /** The person takes the other version: the tab shows it (or closes, when the file is gone). */
  loadTheirs(tabId: number): void {
    const t = this.byId(tabId);
    if (!t?.elsewhere) return;
    const theirs = t.elsewhere.theirs;
    if (!theirs) {
      t.elsewhere = null;
      t.isDirty = false;
      this.removeWhere((p) => p === t.path);
      this.keepUnsaved();
      return;
    }
    this.load(t, theirs);
  }

  /** Texts of new tabs kept at the last close: opened as new tabs again, and forgotten. */
  takeDrafts(): number {
    const drafts = readDrafts();
    for (const d of drafts) {
      const id = this.nextId++;
      this.tabs.push({ ...this.blank(id, d.title), currentHtml: d.html });
    }
    if (drafts.length > 0) this.setActive(this.tabs.length - 1);
    keepDrafts([]);
    return drafts.length;
  }

  /**
   * While the notes at paths are renamed, moved or deleted, no save of their
   * tabs may write the old path: a save asked for meanwhile waits, then writes
   * whatever tab record then stands for that tab (the reopened one, or none
   * after a delete). Waits for saves already under way; the returned function
   * lets the held saves go.
   */
  async holdSaves(paths: string[]): Promise<() => void> {
    const ids = paths.map((p) => this.tabs[this.indexOfPath(p)]?.id).filter((id): id is number => id !== undefined);
    let release = () => {};
    const done = new Promise<void>((resolve) => (release = resolve));
    for (const id of ids) this.held.set(id, done);
    for (const id of ids) for (let pending = this.saves.get(id); pending; pending = this.saves.get(id)) await pending;
    return () => {
      for (const [id, hold] of this.held) if (hold === done) this.held.delete(id);
      release();
    };
  }

  /**
   * The file of a tab's note has moved: the tab follows it at once, before
   * anything else can fail. A rename also rewrote the file (its title): its
   * state is known again once the tab reads it.
   */
  retarget(oldPath: string, newPath: string, rewritten = false): void {
    const tab = this.tabs[this.indexOfPath(oldPath)];
    if (!tab || (oldPath !== newPath && this.indexOfPath(newPath) >= 0)) return;
    if (oldPath !== newPath) tab.path = newPath;
    if (rewritten) tab.file_state = null;
  }

  /**
   * The note of a tab got a new path (rename, move): the tab becomes a new
   * record read from disk, keeping the unsaved body and the dirty state.
   */
  reopen(oldPath: string, content: NoteContent): void {
    const pos = this.indexOfPath(oldPath);
    if (pos < 0) return;
    const old = this.tabs[pos];
    const tab = this.makeTab(content);
    tab.currentHtml = this.htmlOf(old);
    tab.isDirty = old.isDirty;
    if (this.timer?.tabId === old.id) this.timer.tabId = tab.id;
    this.successors.set(old.id, tab.id);
    const hold = this.held.get(old.id);
    if (hold) this.held.set(tab.id, hold);
    this.tabs[pos] = tab;
  }

  /** Closes, without saving, every tab whose path matches (its note was deleted). */
  removeWhere(matches: (path: string) => boolean): void {
    const active = this.activeIdx;
    let before = 0;
    let activeRemoved = false;
    const kept: Tab[] = [];
    this.tabs.forEach((t, i) => {
      if (!matches(t.path)) kept.push(t);
      else if (i === active) activeRemoved = true;
      else if (i < active) before++;
    });
    if (kept.length === this.tabs.length) return;
    this.tabs = kept;
    this.keepUnsaved();
    if (kept.length === 0) this.activeIdx = -1;
    else if (activeRemoved) this.activeIdx = Math.min(Math.max(active - before, 0), kept.length - 1);
    else if (active >= 0) this.activeIdx = active - before;
  }
}
