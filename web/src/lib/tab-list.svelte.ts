// The tabs of a page: their records, which one is shown, and finding them
// again by id or path. Every await of the tab logic lets the person go on
// typing, switching and closing, so tabs are found by id after each one,
// never by a position taken before it.

import type { NoteContent } from "./records";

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
  /** Why the tab holds text no file has, beyond the person's own typing (text brought back at a start); null for none. */
  unsavedReason: string | null;
}

/** The tab takes what was read from its note's file (not its title or its text being edited). */
export function takeFile(t: Tab, content: NoteContent): void {
  t.body_html = content.body_html;
  t.raw_html = content.raw_html;
  t.links = [...content.links];
  t.tags = [...content.tags];
  t.file_state = content.file_state;
}

export class TabList {
  tabs: Tab[] = $state([]);
  activeIdx = $state(-1);
  private nextId = 0;
  /** The HTML of the editor showing this tab, when one is shown. */
  private editorHtml: (tabId: number) => string | undefined;

  constructor(editorHtml: (tabId: number) => string | undefined) {
    this.editorHtml = editorHtml;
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

  indexOfId(id: number): number {
    return this.tabs.findIndex((t) => t.id === id);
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
      unsavedReason: null,
    };
  }

  /** A new tab: its path is "__virtual_" and the id plus one. */
  blank(title: string): Tab {
    const id = this.nextId++;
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
      unsavedReason: null,
    };
  }

  /** The newest body of a tab: its editor's HTML while one shows it. */
  htmlOf(tab: Tab): string {
    return this.editorHtml(tab.id) ?? tab.currentHtml;
  }

  /** The editor's HTML becomes the tab's. */
  capture(tab: Tab): void {
    const html = this.editorHtml(tab.id);
    if (html !== undefined) tab.currentHtml = html;
  }

  /** Shows another tab (or none, -1); the editor that goes away leaves its HTML in its tab. */
  setActive(idx: number): void {
    const old = this.active;
    if (old) this.capture(old);
    this.activeIdx = idx;
  }

  /** Appends the tab and shows it. */
  show(tab: Tab): void {
    this.tabs.push(tab);
    this.setActive(this.tabs.length - 1);
  }

  /** Removes the tab at p; the shown tab stays shown, or its neighbour takes its place. */
  removeAt(p: number): void {
    const active = this.activeIdx;
    this.tabs.splice(p, 1);
    if (this.tabs.length === 0) this.activeIdx = -1;
    else if (p === active) this.activeIdx = Math.min(p, this.tabs.length - 1);
    else if (p < active) this.activeIdx = active - 1;
  }

  /** Removes every tab whose path matches; false when none did. */
  removeWhere(matches: (path: string) => boolean): boolean {
    const active = this.activeIdx;
    let before = 0;
    let activeRemoved = false;
    const kept: Tab[] = [];
    this.tabs.forEach((t, i) => {
      if (!matches(t.path)) kept.push(t);
      else if (i === active) activeRemoved = true;
      else if (i < active) before++;
    });
    if (kept.length === this.tabs.length) return false;
    this.tabs = kept;
    if (kept.length === 0) this.activeIdx = -1;
    else if (activeRemoved) this.activeIdx = Math.min(Math.max(active - before, 0), kept.length - 1);
    else if (active >= 0) this.activeIdx = active - before;
    return true;
  }
}
