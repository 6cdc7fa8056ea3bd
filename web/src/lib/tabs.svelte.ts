// The open notes of a page as tabs, which one is shown, and writing edited
// notes back: on request, 2 s after the last edit, and whenever a tab with
// unsaved changes is left or closed. A tab is never dropped while it holds
// something unsaved.
//
// The parts live apart: the tab records (tab-list), writing them back
// (tab-saver), following files other programs change (file-follower), and
// keeping unsaved text where a close or a crash cannot take it
// (unsaved-text). This store puts them together behind the operations the
// page calls.

import { errorKind, invoke } from "./bridge";
import { FileFollower } from "./file-follower";
import { untitledTitle } from "./names";
import type { NoteRecord } from "./notes";
import type { NoteContent } from "./records";
import { TabList, type Tab } from "./tab-list.svelte";
import { TabSaver, type ToastKind } from "./tab-saver";
import { holdsText, mergeUnsaved, UnsavedKeeper, type Unsaved } from "./unsaved-text";

export { AUTOSAVE_MS, type ToastKind } from "./tab-saver";
export { holdsText, KEEP_DRAFTS_MS, KEEP_UNSAVED_MS } from "./unsaved-text";
export type { Elsewhere, Tab } from "./tab-list.svelte";

/** The reason a tab brought back at a start gives for its unsaved text. */
export const NOT_SAVED_AT_CLOSE = "Not saved when the window closed";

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
  /** The folder of the open vault, as the page opened it; null before one is open. */
  vaultPath(): string | null;
}

/** How texts brought back come back. */
interface RestoreOptions {
  /** What the tabs say about their text. */
  reason: string | null;
  /** The last tab's autosave starts (the person was typing in it a moment ago). */
  autosave: boolean;
}

export class TabStore {
  private list: TabList;
  private keeper: UnsavedKeeper;
  private saver: TabSaver;
  private follower: FileFollower;
  private host: TabHost;

  constructor(host: TabHost) {
    this.host = host;
    this.list = new TabList((id) => host.editorHtml(id));
    this.keeper = new UnsavedKeeper(
      () => this.unsavedTexts(),
      () => host.vaultPath(),
    );
    this.saver = new TabSaver(this.list, this.keeper, host);
    this.follower = new FileFollower(this.list, this.saver, this.keeper, {
      toast: (text, kind) => host.toast(text, kind),
      showBody: (id, html) => host.showBody(id, html),
      removeWhere: (matches) => this.removeWhere(matches),
    });
  }

  get tabs(): Tab[] {
    return this.list.tabs;
  }

  get activeIdx(): number {
    return this.list.activeIdx;
  }

  get active(): Tab | undefined {
    return this.list.active;
  }

  /** Names this page's window, so its unsaved text is kept apart from other windows'. */
  setWindow(name: string): void {
    this.keeper.setWindow(name);
  }

  byId(id: number): Tab | undefined {
    return this.list.byId(id);
  }

  indexOfPath(path: string): number {
    return this.list.indexOfPath(path);
  }

  makeTab(content: NoteContent): Tab {
    return this.list.makeTab(content);
  }

  setActive(idx: number): void {
    this.list.setActive(idx);
  }

  /** Opening a folder: no tabs. */
  reset(): void {
    this.saver.cancelTimer();
    this.list.tabs = [];
    this.list.activeIdx = -1;
  }

  // --- unsaved text kept for a reload and the next start -------------------------

  /** Every text of a tab that no file holds. */
  private unsavedTexts(): Unsaved[] {
    const active = this.list.active;
    const kept: Unsaved[] = [];
    for (const t of this.list.tabs) {
      const html = t.id === active?.id ? this.list.htmlOf(t) : t.currentHtml;
      if (t.isVirtual ? holdsText(html) : t.isDirty || t.isSaving || t.elsewhere) {
        kept.push({ path: t.isVirtual ? null : t.path, title: t.title, html, file_state: t.file_state });
      }
    }
    return kept;
  }

  /** Writes the text of every tab that holds something unsaved to local storage, and soon to the drafts file. */
  keepUnsaved(): void {
    this.keeper.now();
  }

  /** Forgets the fast copy an earlier page of this window kept. */
  dropKeptUnsaved(): void {
    this.keeper.dropLocal();
  }

  /**
   * After the page was reloaded because its process ended: the text its
   * tabs held unsaved comes back in tabs, unsaved, each naming the file state
   * its tab had read, so a file changed since is not overwritten. The count
   * of tabs restored.
   */
  async restoreUnsaved(): Promise<number> {
    const vault = this.host.vaultPath();
    const kept = mergeUnsaved(this.keeper.readLocal(), vault === null ? [] : await this.keeper.take(vault));
    return this.restore(kept, { reason: null, autosave: true });
  }

  /**
   * At a start: the texts the program kept when its windows closed or it
   * ended (the drafts file, and what a close could not write there), each in
   * a tab of its own note, unsaved, saying why. An earlier page's fast copy
   * is forgotten: the drafts file holds what it held, up to the last second
   * of typing. The count of tabs restored.
   */
  async restoreDrafts(): Promise<number> {
    const vault = this.host.vaultPath();
    this.keeper.dropLocal();
    const kept = mergeUnsaved(vault === null ? [] : await this.keeper.take(vault), this.keeper.takeKeptAtClose());
    const restored = await this.restore(kept, { reason: NOT_SAVED_AT_CLOSE, autosave: false });
    // What came back is now in this page's tabs, and kept again from there.
    if (kept.length > 0) await this.keeper.flush();
    return restored;
  }

  private async restore(kept: Unsaved[], options: RestoreOptions): Promise<number> {
    let restored = 0;
    for (const u of kept) {
      const tab = await this.restoredTab(u);
      if (!tab) continue;
      tab.unsavedReason = options.reason;
      this.list.tabs.push(tab);
      restored++;
    }
    if (restored > 0) {
      this.list.setActive(this.list.tabs.length - 1);
      const last = this.list.tabs[this.list.tabs.length - 1];
      if (options.autosave && !last.isVirtual && !last.elsewhere) this.saver.startTimer(last.id);
      this.keeper.keepLocal();
    }
    return restored;
  }

  /** The tab that holds a text brought back; none when a tab or its file already holds it. */
  private async restoredTab(u: Unsaved): Promise<Tab | null> {
    // A new tab's text has no file either: it says "Unsaved" until its note is made.
    const newTab = (): Tab => ({ ...this.list.blank(u.title), currentHtml: u.html, isDirty: true });
    if (u.path === null) return newTab();
    const holder = this.list.tabs[this.list.indexOfPath(u.path)];
    if (holder) {
      // Two windows kept text of one note: the second text comes back in a new tab of its own.
      return holder.currentHtml === u.html ? null : newTab();
    }
    let content: NoteContent | null = null;
    let gone = false;
    try {
      content = await invoke<NoteContent>("open_note", { path: u.path });
    } catch (e) {
      gone = errorKind(e) === "not_found";
    }
    // Written after all (the program ended between the save and forgetting the draft).
    if (content && content.body_html === u.html && content.title === u.title) return null;
    const tab = this.list.makeTab(
      content ?? { path: u.path, title: u.title, body_html: "", raw_html: "", links: [], tags: [], file_state: "" },
    );
    tab.title = u.title;
    tab.currentHtml = u.html;
    tab.isDirty = true;
    tab.file_state = u.file_state;
    // Changed since the text was typed, or gone: the person chooses, as for any change made elsewhere.
    if (content && u.file_state !== null && content.file_state !== u.file_state) tab.elsewhere = { theirs: content };
    if (gone) tab.elsewhere = { theirs: null };
    return tab;
  }

  /** Saves the active tab if it is dirty; false when that save failed. */
  async flush(): Promise<boolean> {
    const tab = this.list.active;
    if (!tab) return true;
    this.list.capture(tab);
    if (tab.isVirtual) return true;
    this.saver.cancelTimer();
    // A tab holding two versions stays as it is, unsaved, while the person goes elsewhere.
    if (tab.elsewhere) return true;
    return tab.isDirty ? this.saver.save(tab.id) : true;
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
    if (this.list.active?.id === id) return;
    await this.flush();
    const idx = this.list.indexOfId(id);
    if (idx >= 0) this.list.setActive(idx);
  }

  /** Switches to the tab that holds path, if one does. */
  private async focusExisting(path: string): Promise<boolean> {
    const idx = this.list.indexOfPath(path);
    if (idx < 0) return false;
    await this.activate(this.list.tabs[idx].id);
    return true;
  }

  async openInCurrent(path: string): Promise<void> {
    this.host.clearViews();
    if (await this.focusExisting(path)) return;
    const replaced = this.list.active;
    if (!(await this.flush())) return;
    const content = await this.fetch(path);
    if (!content) return;
    // Opened meanwhile by another click: two tabs never hold one path.
    if (this.list.indexOfPath(path) >= 0) return void (await this.focusExisting(path));
    const tab = this.list.makeTab(content);
    const pos = replaced ? this.list.indexOfId(replaced.id) : -1;
    if (pos >= 0 && pos === this.list.activeIdx && !this.saver.unsaved(this.list.tabs[pos])) {
      this.list.tabs[pos] = tab;
      return;
    }
    // The tab it was to replace was edited while the note loaded: keep it.
    this.list.show(tab);
  }

  async openInNew(path: string): Promise<void> {
    this.host.clearViews();
    if (await this.focusExisting(path)) return;
    await this.flush();
    const content = await this.fetch(path);
    if (!content) return;
    if (this.list.indexOfPath(path) >= 0) return void (await this.focusExisting(path));
    this.list.show(this.list.makeTab(content));
  }

  /** A note made elsewhere (created from the sidebar): appended and shown. */
  async append(content: NoteContent): Promise<void> {
    if (this.list.indexOfPath(content.path) >= 0) {
      await this.focusExisting(content.path);
      return;
    }
    this.list.show(this.list.makeTab(content));
  }

  async select(pos: number): Promise<void> {
    this.host.clearViews();
    if (pos === this.list.activeIdx || pos < 0 || pos >= this.list.tabs.length) return;
    await this.activate(this.list.tabs[pos].id);
  }

  async close(pos: number): Promise<void> {
    const tab = this.list.tabs[pos];
    if (!tab) return;
    const id = tab.id;
    this.saver.cancelTimer();
    // A new tab whose note is being created holds the first edit: wait for its file.
    await this.saver.creating.get(id);
    for (;;) {
      const t = this.list.byId(id);
      if (!t) return;
      if (t.isVirtual) {
        if (this.list.active?.id === id) this.list.capture(t);
        if (!holdsText(t.currentHtml)) break;
        // Text typed into a tab whose note could not be made: make it now, or keep the tab.
        if (!(await this.saver.materialise(id))) return;
        continue;
      }
      if (this.list.active?.id === id) this.list.capture(t);
      if (!t.isDirty) break;
      if (!(await this.saver.save(id))) return;
    }
    const p = this.list.indexOfId(id);
    if (p < 0) return;
    this.list.removeAt(p);
    this.keeper.now();
  }

  async newTab(): Promise<void> {
    this.host.clearViews();
    const title = untitledTitle(this.host.titles());
    await this.flush();
    this.list.show(this.list.blank(title));
  }

  /** After every change of the document in the editor. */
  async onEdit(): Promise<void> {
    const tab = this.list.active;
    if (!tab) return;
    if (!tab.isVirtual) {
      this.saver.markDirty(tab.id);
      return;
    }
    // The creation under way takes the editor's whole HTML when it saves.
    if (this.saver.creating.has(tab.id)) return;
    const id = tab.id;
    let finished = () => {};
    this.saver.creating.set(id, new Promise((resolve) => (finished = resolve)));
    let content: NoteContent;
    try {
      content = await invoke<NoteContent>("create_note", { title: tab.title, parentDir: null });
    } catch (e) {
      this.saver.creating.delete(id);
      finished();
      this.host.toast(`Failed to create note: ${e}`, "error");
      // The text typed stays in the tab, and is kept as typed.
      this.keeper.soon();
      return;
    }
    this.saver.becomeNote(id, content);
    this.saver.creating.delete(id);
    // The change that made the file is the first edit of the note.
    this.saver.markDirty(id);
    finished();
    await this.host.refreshNotes();
  }

  /** Typing in the note header's title field. */
  editTitle(text: string): void {
    const tab = this.list.active;
    if (!tab) return;
    tab.title = text;
    if (tab.isVirtual) return;
    tab.isDirty = true;
    tab.edits++;
    this.keeper.soon();
  }

  /** Writes the tab if it has unsaved changes; true unless the write failed. */
  save(tabId: number): Promise<boolean> {
    return this.saver.save(tabId);
  }

  async saveActive(): Promise<void> {
    const tab = this.list.active;
    if (!tab) return;
    // A new tab brought back with text: saving it makes its note.
    if (tab.isVirtual && tab.isDirty && holdsText(this.list.htmlOf(tab))) await this.saver.materialise(tab.id);
    else await this.saver.save(tab.id);
  }

  /**
   * Before the window goes: every unsaved text is in the drafts file first,
   * then every unsaved tab is written and every new tab that holds text
   * becomes a note, and the drafts file keeps what is still unsaved after
   * that (a failed save, a note changed elsewhere with no choice made, a
   * note that could not be made). Resolves once the drafts file is on disk.
   */
  async saveAll(): Promise<void> {
    this.saver.cancelTimer();
    const active = this.list.active;
    if (active) this.list.capture(active);
    // First of all, before anything that may wait on a slow disk.
    await this.keeper.flush();
    await Promise.all(this.saver.creating.values());
    if (active) this.list.capture(active);
    await Promise.all(this.list.tabs.filter((t) => t.isDirty && !t.isVirtual).map((t) => this.saver.save(t.id)));
    for (const t of this.list.tabs.filter((t) => t.isVirtual && holdsText(t.currentHtml))) {
      await this.saver.materialise(t.id);
    }
    // The drafts file holds all of it now; the fast copy is only for a page loaded again.
    if (await this.keeper.flush()) this.keeper.dropLocal();
    else this.keeper.keepForNextStart(this.unsavedTexts());
  }

  // --- files changed elsewhere ---------------------------------------------------

  followFiles(paths: Iterable<string>, arrived: readonly NoteRecord[] = []): Promise<void> {
    return this.follower.followFiles(paths, arrived);
  }

  keepMine(tabId: number): Promise<boolean> {
    return this.follower.keepMine(tabId);
  }

  loadTheirs(tabId: number): void {
    this.follower.loadTheirs(tabId);
  }

  // --- notes renamed, moved and deleted ------------------------------------------

  holdSaves(paths: string[]): Promise<() => void> {
    return this.saver.holdSaves(paths);
  }

  /**
   * The file of a tab's note has moved: the tab follows it at once, before
   * anything else can fail. A rename also rewrote the file (its title): its
   * state is known again once the tab reads it.
   */
  retarget(oldPath: string, newPath: string, rewritten = false): void {
    const tab = this.list.tabs[this.list.indexOfPath(oldPath)];
    if (!tab || (oldPath !== newPath && this.list.indexOfPath(newPath) >= 0)) return;
    if (oldPath !== newPath) tab.path = newPath;
    if (rewritten) tab.file_state = null;
    this.keeper.soon();
  }

  /**
   * The note of a tab got a new path (rename, move): the tab becomes a new
   * record read from disk, keeping the unsaved body and the dirty state.
   */
  reopen(oldPath: string, content: NoteContent): void {
    const pos = this.list.indexOfPath(oldPath);
    if (pos < 0) return;
    const old = this.list.tabs[pos];
    const tab = this.list.makeTab(content);
    tab.currentHtml = this.list.htmlOf(old);
    tab.isDirty = old.isDirty;
    tab.unsavedReason = old.unsavedReason;
    this.saver.replaced(old.id, tab.id);
    this.list.tabs[pos] = tab;
  }

  /** Closes, without saving, every tab whose path matches (its note was deleted). */
  removeWhere(matches: (path: string) => boolean): void {
    if (this.list.removeWhere(matches)) this.keeper.now();
  }
}
