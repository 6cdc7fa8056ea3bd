// The whole state of one window's page and every action that changes
// something: start-up, opening a folder, the browsing views, the keyboard
// shortcuts, and the note and folder actions of the sidebar. The App
// component lays it out; its children report user actions back here.

import type { Notice } from "../components/NoticeBar.svelte";
import { invoke, LOCAL_FILE_ORIGIN, onNoticesChanged, onVaultChanged, open, type VaultChange } from "./bridge";
import { ConfirmState, PromptState } from "./dialogs.svelte";
import { takeHungPreview } from "./editor/hung-preview";
import { addressedNote, linkedPath, noteFileAddress } from "./editor/links";
import { Latest } from "./latest";
import { isInFolder, pickedPath, relativeToVault, shownName } from "./names";
import type { NoteRecord } from "./notes";
import type { NoteContent } from "./records";
import { TabStore, type ToastKind } from "./tabs.svelte";
import { VaultStore } from "./vault.svelte";

export type View = "library" | "shelf" | "gallery" | "drawer";

const SHORTCUT_KEYS = new Set(["s", "w", "t", "o"]);

/** The toast of a page loaded again after its process ended, by why it ended. */
const RECOVERED_TEXT: Record<string, string> = {
  crashed: "The window's page crashed and was reloaded",
  memory: "The window's page ran out of memory and was reloaded",
  ended: "The window's page stopped and was reloaded",
  unresponsive: "The window's page stopped answering and was reloaded",
};


/** What the page needs of a shown note editor. */
export interface EditorHandle {
  getHTML(): string;
  /** Shows another body as if freshly read, keeping the mode (preview or edit). */
  showBody(html: string): void;
}

export interface ToastSink {
  show(text: string, kind?: ToastKind): void;
}

export class AppState {
  readonly vault = new VaultStore();
  readonly confirm = new ConfirmState();
  readonly prompt = new PromptState();
  readonly tabs: TabStore;
  /** The chosen browsing view; shown while no tab is active. */
  view: View | null = $state(null);
  cliVisible = $state(false);
  /** The part of a note that the last plain link followed from a preview named. */
  private namedPart: { path: string; fragment: string } | null = $state(null);
  sidebarCollapsed = $state(false);
  /** The shown editor, by the id of the tab it shows. */
  editors: Record<number, EditorHandle | null | undefined> = {};
  toasts: ToastSink | undefined;
  /** What the program cannot do and why, shown at the top until it is fixed. */
  notices: Notice[] = $state([]);
  private readonly noticeLoads = new Latest();

  constructor() {
    this.tabs = new TabStore({
      editorHtml: (id) => this.editors[id]?.getHTML(),
      toast: (text, kind) => this.toast(text, kind),
      alert: (title, message, variant, confirmText) => this.confirm.alert(title, message, variant, confirmText),
      clearViews: () => (this.view = null),
      titles: () => this.vault.titles(),
      refreshNotes: () => this.vault.refreshNotes(),
      noteSaved: (record) => this.noteSaved(record),
      showBody: (id, html) => this.editors[id]?.showBody(html),
      vaultPath: () => this.vault.path,
    });
    onVaultChanged((change) => this.vaultChanged(change));
    onNoticesChanged(() => void this.refreshNotices());
  }

  /** Asks the program which lasting notices hold now; the latest answer wins. */
  async refreshNotices(): Promise<void> {
    const current = this.noticeLoads.next();
    try {
      const notices = await invoke<Notice[]>("get_notices");
      if (current()) this.notices = notices;
    } catch (e) {
      console.warn("Could not read the notices:", e);
    }
  }

  /**
   * The window came to the front, maybe from the program where the person
   * fixed a notice's cause or changed notes: the notices are read again, and
   * folders that are not watched are read at once.
   */
  windowFocused(): void {
    if (this.notices.some((n) => n.id === "watch")) void invoke("rescan_vault").catch(() => undefined);
    if (this.notices.length > 0) void this.refreshNotices();
  }

  /**
   * Changes other programs made, as the watcher indexed them: the notes
   * list (and with it the tree and the views) takes the records, and the
   * tabs of those notes read their files again.
   */
  vaultChanged(change: VaultChange): void {
    if (!this.vault.applyChange(change.root, change.changed, change.removed)) return;
    void this.tabs.followFiles([...change.changed.map((r) => r.path), ...change.removed], change.changed);
  }

  /**
   * A save shows at once through its own record; what other programs change
   * arrives as the watcher's pushes, so the whole list is never read again.
   */
  private noteSaved(record: NoteRecord): void {
    this.vault.placeRecord(record);
  }

  toast(text: string, kind: ToastKind): void {
    this.toasts?.show(text, kind);
  }

  private failed(title: string, lead: string, e: unknown): void {
    this.confirm.alert(title, lead + String(e), "error");
  }

  // --- start-up and the vault ------------------------------------------------

  /**
   * Once per page: the last vault, its favourites, and the note of a note
   * window's address. A page loaded again because its process ended says so
   * and brings back the text its tabs held unsaved.
   */
  async start(search: string): Promise<void> {
    const params = new URLSearchParams(search);
    const note = params.get("note");
    const recovered = params.get("recovered");
    this.tabs.setWindow(note === null ? "main" : `note:${note}`);
    // The note whose preview stopped the page is shown again, without its scripts.
    const hung = takeHungPreview(recovered === "unresponsive");
    if (recovered !== null) this.toast(RECOVERED_TEXT[recovered] ?? RECOVERED_TEXT.ended, "error");
    try {
      const last = await invoke<string | null>("get_last_vault");
      if (!last) return;
      await this.vault.openVault(last);
    } catch (e) {
      console.warn("Could not restore last vault:", e);
      return;
    }
    this.tabs.reset();
    await this.loadFavorites();
    if (recovered !== null) {
      const restored = await this.tabs.restoreUnsaved();
      console.warn(`Page loaded again after its process ended (${recovered}); unsaved text of ${restored} tabs restored`);
      if (restored > 0) {
        this.toast(restored === 1 ? "Unsaved text is back in its tab" : `Unsaved text is back in ${restored} tabs`, "info");
      }
      if (note && this.tabs.indexOfPath(note) < 0) await this.tabs.openInNew(note);
      if (hung?.path) await this.tabs.openInNew(hung.path);
      return;
    }
    if (note) {
      // A note window opens one note; the texts kept at the last close come back in the main window.
      this.tabs.dropKeptUnsaved();
      await this.tabs.openInCurrent(note);
      return;
    }
    await this.restoreDrafts();
  }

  private async loadFavorites(): Promise<void> {
    try {
      await this.vault.loadFavorites();
    } catch (e) {
      console.warn("Could not load favorites:", e);
      this.vault.favorites = [];
    }
  }

  /** The welcome screen's "Open a folder". */
  async openFolder(): Promise<void> {
    try {
      const picked = pickedPath(await open({ directory: true, multiple: false }));
      if (picked === null) return;
      await this.vault.openVault(picked);
    } catch (e) {
      this.failed("Folder error", "Failed to open folder: ", e);
      return;
    }
    this.tabs.reset();
    await this.loadFavorites();
    this.toast(`Scanned ${this.vault.notes.length} notes`, "success");
    await this.restoreDrafts();
  }

  /** The texts kept when the program's windows last closed with this vault open, back in their tabs. */
  private async restoreDrafts(): Promise<void> {
    const restored = await this.tabs.restoreDrafts();
    if (restored > 0) {
      this.toast(
        restored === 1
          ? "Text that was not saved when the window closed is back in its tab"
          : `Text that was not saved when the window closed is back in ${restored} tabs`,
        "info",
      );
    }
  }

  /** The rail's buttons and the sidebar's Library button. */
  async chooseView(view: View): Promise<void> {
    await this.tabs.flush();
    this.view = view;
    this.tabs.setActive(-1);
  }

  /** The document's keydown handler: Command or Control with S, W, T or O. */
  onKeydown(event: KeyboardEvent): void {
    if (!(event.metaKey || event.ctrlKey)) return;
    if (!SHORTCUT_KEYS.has(event.key)) return;
    event.preventDefault();
    this.shortcut(event.key);
  }

  /** A shortcut's action, by its letter; also what the program sends for keys pressed anywhere in the window. */
  shortcut(key: string): void {
    const active = this.tabs.active !== undefined;
    if (key === "s" && active) void this.tabs.saveActive();
    else if (key === "w" && active) void this.tabs.close(this.tabs.activeIdx);
    else if (key === "t" && this.vault.open) void this.tabs.newTab();
    else if (key === "o" && this.vault.open) void this.openFile();
  }

  /** Before the window closes: nothing typed may be lost. */
  async beforeClose(): Promise<void> {
    await this.tabs.saveAll();
  }

  // --- note and folder actions ------------------------------------------------

  /**
   * The sidebar's "New note here": the note is made in the folder and opened
   * in the current tab. Rejects with the backend's error when it cannot be
   * made, so the sidebar keeps its input.
   */
  async createNoteInFolder(parentDir: string, title: string): Promise<void> {
    const content = await invoke<NoteContent>("create_note", { title, parentDir });
    await this.vault.refreshNotes();
    await this.tabs.openInCurrent(content.path);
  }

  /** The sidebar's "New folder", at the vault's top; rejects with the backend's error. */
  async createFolder(name: string): Promise<void> {
    await invoke("create_directory", { name, parentDir: null });
  }

  async createNote(title: string): Promise<void> {
    await this.tabs.flush();
    try {
      const content = await invoke<NoteContent>("create_note", { title, parentDir: null });
      await this.tabs.append(content);
      await this.vault.loadNotes();
      this.toast(`Created: ${title}`, "success");
    } catch (e) {
      this.toast(`Failed to create note: ${e}`, "error");
    }
  }

  askDeleteNote(path: string): void {
    // The note's title where the list has one; a name made from the path reads "-" as a space.
    const title = this.vault.byPath.get(path)?.title;
    this.confirm.confirm(
      "Delete note",
      `Are you sure you want to delete "${title || shownName(path)}"? This cannot be undone.`,
      () => {
        this.confirm.hide();
        void this.deleteNote(path);
      },
      "error",
      "Delete",
    );
  }

  async deleteNote(path: string): Promise<void> {
    // A save of its tab asked for meanwhile would write the file again.
    const release = await this.tabs.holdSaves([path]);
    try {
      await invoke("delete_note", { path });
      this.tabs.removeWhere((p) => p === path);
      await this.vault.loadNotes();
      this.toast("Note deleted", "info");
    } catch (e) {
      this.failed("Delete failed", "Could not delete note: ", e);
    } finally {
      release();
    }
  }

  askDeleteFolder(path: string, name: string): void {
    this.confirm.confirm(
      "Delete folder",
      `Are you sure you want to delete "${name}" and all its contents? This cannot be undone.`,
      () => {
        this.confirm.hide();
        void this.deleteFolder(path);
      },
      "error",
      "Delete",
    );
  }

  async deleteFolder(path: string): Promise<void> {
    const release = await this.tabs.holdSaves(this.tabs.tabs.filter((t) => isInFolder(t.path, path)).map((t) => t.path));
    try {
      await invoke("delete_directory", { path });
      this.tabs.removeWhere((p) => isInFolder(p, path));
      await this.vault.loadNotes();
      this.toast("Folder deleted", "info");
    } catch (e) {
      this.failed("Delete failed", "Could not delete folder: ", e);
    } finally {
      release();
    }
  }

  askRename(path: string, name: string): void {
    this.prompt.show("Rename note", "New title", name, "Rename", (title) => void this.renameNote(path, title));
  }

  /** The tab of a renamed or moved note, already at its new path, is read again from there. */
  private async reopenTab(newPath: string): Promise<void> {
    if (this.tabs.indexOfPath(newPath) < 0) return;
    const content = await invoke<NoteContent>("open_note", { path: newPath });
    this.tabs.reopen(newPath, content);
  }

  /**
   * The favourite follows its note: toggled off at the old path and on at the
   * new one, unless the path did not change or the new one is a favourite
   * already; the last reply is the list.
   */
  private async moveFavorite(oldPath: string, newPath: string): Promise<void> {
    if (newPath === oldPath || !this.vault.favorites.includes(oldPath)) return;
    if (this.vault.favorites.includes(newPath)) await this.vault.toggleFavorite(oldPath);
    else {
      await invoke("toggle_favorite", { path: oldPath });
      await this.vault.toggleFavorite(newPath);
    }
  }

  async renameNote(path: string, newTitle: string): Promise<void> {
    const release = await this.tabs.holdSaves([path]);
    try {
      const newPath = await invoke<string>("rename_note", { path, newTitle });
      this.tabs.retarget(path, newPath, true);
      await this.vault.loadNotes();
      await this.reopenTab(newPath);
      await this.moveFavorite(path, newPath);
      this.toast("Note renamed", "success");
    } catch (e) {
      this.failed("Rename failed", "Could not rename note: ", e);
    } finally {
      release();
    }
  }

  /**
   * The tree's folder rename: the tabs of the notes inside follow the folder,
   * or their next save would write under a folder that is gone. Rejects with
   * the backend's error text when the rename fails.
   */
  async renameFolder(path: string, newName: string): Promise<string> {
    const inside = this.tabs.tabs.filter((t) => !t.isVirtual && isInFolder(t.path, path)).map((t) => t.path);
    const release = await this.tabs.holdSaves(inside);
    try {
      const newFolder = await invoke<string>("rename_directory", { path, newName });
      const moved = inside.map((p) => newFolder + p.slice(path.length));
      inside.forEach((p, i) => this.tabs.retarget(p, moved[i]));
      for (const p of moved) {
        try {
          await this.reopenTab(p);
        } catch (e) {
          this.toast(`Failed to open note: ${e}`, "error");
        }
      }
      return newFolder;
    } finally {
      release();
    }
  }

  async moveNote(path: string): Promise<void> {
    let release = () => {};
    try {
      const last = await invoke<string | null>("get_last_vault");
      const picked = pickedPath(
        await open({ directory: true, multiple: false, defaultPath: last ?? undefined, title: "Move note to folder" }),
      );
      if (picked === null) return;
      release = await this.tabs.holdSaves([path]);
      const newPath = await invoke<string>("move_note", { path, targetDir: picked });
      this.tabs.retarget(path, newPath);
      await this.vault.loadNotes();
      await this.reopenTab(newPath);
      await this.vault.loadFavorites();
      await this.moveFavorite(path, newPath);
      this.toast("Note moved", "success");
    } catch (e) {
      this.failed("Move failed", "Could not move note: ", e);
    } finally {
      release();
    }
  }

  async duplicateNote(path: string): Promise<void> {
    let copy: NoteRecord;
    try {
      copy = await invoke<NoteRecord>("duplicate_note", { path });
      await this.vault.loadNotes();
    } catch (e) {
      this.failed("Duplicate failed", "Could not duplicate note: ", e);
      return;
    }
    this.toast(`Duplicated: ${copy.title}`, "success");
    await this.tabs.openInCurrent(copy.path);
  }

  /** Command-O and the empty state's "Open file": a note file of this vault, in a new tab. */
  async openFile(): Promise<void> {
    const vaultPath = this.vault.path ?? "";
    let picked: string | null;
    try {
      picked = pickedPath(
        await open({ multiple: false, defaultPath: vaultPath, filters: [{ name: "HTML Notes", extensions: ["html"] }] }),
      );
    } catch (e) {
      this.toast(`Could not open file: ${e}`, "error");
      return;
    }
    if (picked === null) return;
    const path = relativeToVault(picked, vaultPath);
    if (path === null) {
      this.toast("File is outside the current vault", "error");
      return;
    }
    await this.tabs.openInNew(path);
  }

  async toggleFavorite(path: string): Promise<void> {
    try {
      const favorites = await this.vault.toggleFavorite(path);
      this.toast(favorites.includes(path) ? "Added to favorites" : "Removed from favorites", "info");
    } catch (e) {
      // Refused because settings.json cannot be used: its lasting notice says so.
      await this.refreshNotices();
      if (!this.notices.some((n) => n.id === "settings")) this.toast(`Favorite failed: ${e}`, "error");
    }
  }

  async openInNewWindow(path: string): Promise<void> {
    try {
      await invoke("open_in_new_window", { path });
    } catch (e) {
      this.toast(`Failed to open window: ${e}`, "error");
    }
  }

  async revealInFinder(path: string): Promise<void> {
    try {
      await invoke("reveal_in_finder", { path });
    } catch (e) {
      this.toast(`Reveal failed: ${e}`, "error");
    }
  }

  /**
   * A click on a link in the preview: a wiki link's target, or the address a
   * plain link resolved to. An address inside the vault opens the note file
   * it names, at the part it names; any other address opens nothing.
   */
  async followPreviewLink(target: string, newTab: boolean): Promise<void> {
    if (!target.startsWith(LOCAL_FILE_ORIGIN)) return this.followLink(target, newTab);
    const note = addressedNote(target, this.vault.path);
    if (!note) return;
    if (!this.vault.paths.has(note.path)) return void this.toast(`Note not found: ${note.path}`, "error");
    this.namedPart = note.fragment === "" ? null : note;
    if (newTab) await this.tabs.openInNew(note.path);
    else await this.tabs.openInCurrent(note.path);
  }

  /** The local-file address a tab's preview resolves the note's own addresses against, with the part a followed link named. */
  previewAddress(tab: { path: string | null; isVirtual: boolean }): string | undefined {
    const address = tab.isVirtual ? undefined : noteFileAddress(this.vault.path, tab.path);
    const part = this.namedPart;
    return address && part?.path === tab.path ? `${address}#${encodeURIComponent(part.fragment)}` : address;
  }

  /** A click on a wiki link, in the editor or the preview: the note it names, exactly, or an error toast. */
  async followLink(target: string, newTab = false): Promise<void> {
    this.namedPart = null;
    const path = linkedPath(target, this.vault.paths);
    if (path === undefined) this.toast(`Note not found: ${target}`, "error");
    else if (newTab) await this.tabs.openInNew(path);
    else await this.tabs.openInCurrent(path);
  }

  /**
   * The note a wiki link typed into the note at fromPath names, as the import
   * finds it (vault path without ".html"), or null; a failure is only logged.
   */
  async resolveLink(target: string, fromPath: string | null): Promise<string | null> {
    try {
      return await invoke<string | null>("resolve_link", { target, fromPath });
    } catch (e) {
      console.error("Failed to resolve link:", e);
      return null;
    }
  }

  refresh(): Promise<void> {
    return this.vault.refreshNotes();
  }
}
