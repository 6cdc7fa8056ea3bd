// The open vault of this page: its path, its notes as the index lists them
// (newest modified first) and its favourites. Nothing here is stored: the
// backend remembers the last vault and the favourites.

import { tick } from "svelte";
import { invoke } from "./bridge";
import { Latest } from "./latest";
import { notesFromColumns, type NoteColumns, type NoteRecord } from "./notes";
import type { FileEntry } from "./records";

/**
 * The list with `record` in place of the note at its path, where the index
 * would list it: newest `modified` first, compared as texts.
 */
export function withRecord(notes: readonly NoteRecord[], record: NoteRecord): NoteRecord[] {
  const rest = notes.filter((n) => n.path !== record.path);
  let at = rest.findIndex((n) => n.modified < record.modified);
  if (at < 0) at = rest.length;
  return [...rest.slice(0, at), record, ...rest.slice(at)];
}

/**
 * The list with the records of changed in place of the notes at their paths
 * and the notes at removed taken out, in the index's order. Given the listed
 * records by path, a change of a few notes is placed note by note, found by
 * their times; a larger one is one pass, so a folder of thousands of notes
 * moved elsewhere costs one sort of its records.
 */
export function withChanges(
  notes: readonly NoteRecord[],
  changed: readonly NoteRecord[],
  removed: readonly string[],
  listed?: ReadonlyMap<string, NoteRecord>,
): NoteRecord[] {
  if (listed && (changed.length + removed.length) * KEYED_SHARE < notes.length) {
    const placed = keyedChanges(notes, changed, removed, listed);
    if (placed) return placed;
  }
  const gone = new Set(removed);
  for (const r of changed) gone.add(r.path);
  const rest = notes.filter((n) => !gone.has(n.path));
  const out: NoteRecord[] = [];
  let i = 0;
  for (const r of newestFirst(changed)) {
    // Before the first kept note that is older, as withRecord places one.
    while (i < rest.length && !(rest[i].modified < r.modified)) out.push(rest[i++]);
    out.push(r);
  }
  while (i < rest.length) out.push(rest[i++]);
  return out;
}

/** Below this share of the list, a change is placed note by note rather than in one pass. */
const KEYED_SHARE = 32;

function newestFirst(records: readonly NoteRecord[]): NoteRecord[] {
  return [...records].sort((a, b) => (a.modified < b.modified ? 1 : a.modified > b.modified ? -1 : 0));
}

/** In a list newest first: the first note older than `modified`, or not newer (`inclusive`). */
function firstOlder(notes: readonly NoteRecord[], modified: string, inclusive: boolean): number {
  let lo = 0;
  let hi = notes.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    const m = notes[mid].modified;
    if (m < modified || (inclusive && m === modified)) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

/** withChanges note by note; null when a listed note is not where its time puts it. */
function keyedChanges(
  notes: readonly NoteRecord[],
  changed: readonly NoteRecord[],
  removed: readonly string[],
  listed: ReadonlyMap<string, NoteRecord>,
): NoteRecord[] | null {
  const out = notes.slice();
  const gone = new Set(removed);
  for (const r of changed) gone.add(r.path);
  for (const path of gone) {
    const old = listed.get(path);
    if (!old) continue;
    let i = firstOlder(out, old.modified, true);
    while (i < out.length && out[i].modified === old.modified && out[i].path !== path) i++;
    if (out[i]?.path !== path) return null;
    out.splice(i, 1);
  }
  for (const r of newestFirst(changed)) out.splice(firstOlder(out, r.modified, false), 0, r);
  return out;
}

/** The folders holding a path, to the vault's top (""): the ones whose listing it can change. */
export function foldersOf(path: string): string[] {
  const folders = [""];
  for (let at = path.indexOf("/"); at >= 0; at = path.indexOf("/", at + 1)) folders.push(path.slice(0, at));
  return folders;
}

/** Notes looked up by path, as the tree and the editor ask for them. */
export interface NoteLookup {
  get(path: string): NoteRecord | undefined;
  has(path: string): boolean;
}

/** A view of the map; the store makes a new one for every change, so whatever shows it sees a new value. */
function lookupOf(map: ReadonlyMap<string, NoteRecord>): NoteLookup {
  return { get: (path) => map.get(path), has: (path) => map.has(path) };
}

export class VaultStore {
  open = $state(false);
  path: string | null = $state(null);
  // Replaced whole, never changed in place: the views read plain records,
  // not a proxy per record and field.
  notes: NoteRecord[] = $state.raw([]);
  /**
   * The notes by path, kept beside the list as it changes: a vault of
   * 100,000 notes is not put into a new map for every save. A new lookup
   * comes with every change; an older one reads the newest records too.
   */
  byPath: NoteLookup = $state.raw(lookupOf(new Map()));
  /** The notes' paths (whether a link names a note): new only when a path comes or goes. */
  paths: NoteLookup = $state.raw(lookupOf(new Map()));
  /** Counts the changes of which paths are listed; a record replaced at its path leaves it. */
  pathsRevision = $state(0);
  /** The folders where paths came or went since the tree last took them; null: every folder. */
  private touched: Set<string> | null = null;
  favorites: string[] = $state([]);
  private records = new Map<string, NoteRecord>();
  private noteLoads = new Latest();
  private favoriteLoads = new Latest();
  /** Records put in one by one, numbered, so a listing asked for before one of them keeps it. */
  private placed: { seq: number; record: NoteRecord }[] = [];
  private placedSeq = 0;
  /** The top level's listing, asked for as soon as the program had opened the vault. */
  private topListing: Promise<FileEntry[]> | null = null;

  /** Opens the folder as the vault; rejects with the backend's error text. */
  async openVault(path: string): Promise<void> {
    const current = this.noteLoads.next();
    this.placed = [];
    this.topListing = null;
    // The sidebar lists the top level when it shows, after the notes list has
    // come; a large list takes a while, and the listing comes meanwhile.
    const listTop = () => {
      if (!current()) return;
      this.topListing = invoke<FileEntry[]>("list_directory", { relPath: null });
      this.topListing.catch(() => {});  // whoever takes it sees the failure
    };
    try {
      const notes = notesFromColumns(await invoke<NoteColumns>("open_vault", { path }, listTop));
      if (current()) this.takeList(notes);
      this.path = path;
      this.open = true;
      // The sidebar takes the listing as it shows; one shown later lists afresh.
      await tick();
    } finally {
      if (current()) this.topListing = null;
    }
  }

  /** The listing of the top level made while the vault opened, once; null when there is none. */
  takeTopListing(): Promise<FileEntry[]> | null {
    const listing = this.topListing;
    this.topListing = null;
    return listing;
  }

  /** Reloads the notes list; rejects on failure, leaving the list as it was. */
  async loadNotes(): Promise<void> {
    const current = this.noteLoads.next();
    const asked = this.placedSeq;
    const notes = notesFromColumns(await invoke<NoteColumns>("list_notes"));
    if (!current()) return;
    this.placed = this.placed.filter((p) => p.seq > asked);
    this.takeList(this.placed.reduce((list, p) => withRecord(list, p.record), notes));
  }

  private takeList(notes: NoteRecord[]): void {
    // One pass, without a pair per note: the list of a large vault is 100,000 records.
    const records = new Map<string, NoteRecord>();
    for (const n of notes) records.set(n.path, n);
    this.records = records;
    this.notes = notes;
    this.byPath = lookupOf(this.records);
    this.paths = lookupOf(this.records);
    this.touched = null;
    this.pathsRevision++;
  }

  /**
   * The folders whose listings may have changed since this was last asked
   * (null: any of them), so the tree lists again only those.
   */
  takeTouchedFolders(): ReadonlySet<string> | null {
    const touched = this.touched;
    this.touched = new Set();
    return touched;
  }

  private touch(path: string): void {
    if (this.touched) for (const folder of foldersOf(path)) this.touched.add(folder);
  }

  /**
   * One note's new record, as a save replies it, takes its place in the list
   * without listing every note again.
   */
  placeRecord(record: NoteRecord): void {
    this.placed.push({ seq: ++this.placedSeq, record });
    const added = !this.records.has(record.path);
    this.records.set(record.path, record);
    this.notes = withRecord(this.notes, record);
    if (added) this.touch(record.path);
    this.changed(added);
  }

  /** What the watcher indexed, for this vault only: its records in place, its removed notes gone. */
  applyChange(root: string, changed: readonly NoteRecord[], removed: readonly string[]): boolean {
    if (!this.open || root !== this.path) return false;
    if (changed.length === 0 && removed.length === 0) return true;
    // Placed while the records still are those the list holds.
    this.notes = withChanges(this.notes, changed, removed, this.records);
    // A path both removed and changed is still there: the record wins.
    const kept = new Set(changed.map((r) => r.path));
    let pathsChanged = false;
    for (const path of removed) {
      if (kept.has(path) || !this.records.delete(path)) continue;
      pathsChanged = true;
      this.touch(path);
    }
    for (const record of changed) {
      this.placed.push({ seq: ++this.placedSeq, record });
      if (!this.records.has(record.path)) {
        pathsChanged = true;
        this.touch(record.path);
      }
      this.records.set(record.path, record);
    }
    this.changed(pathsChanged);
    return true;
  }

  private changed(pathsChanged: boolean): void {
    this.byPath = lookupOf(this.records);
    if (!pathsChanged) return;
    this.paths = lookupOf(this.records);
    this.pathsRevision++;
  }

  /** Reloads the notes list in the background: a failure only reaches the console. */
  async refreshNotes(): Promise<void> {
    try {
      await this.loadNotes();
    } catch (e) {
      console.error("Refresh failed:", e);
    }
  }

  /** Reloads the favourites; rejects on failure. */
  async loadFavorites(): Promise<void> {
    const current = this.favoriteLoads.next();
    const favorites = await invoke<string[]>("list_favorites");
    if (current()) this.favorites = favorites;
  }

  /** Toggles a favourite; the reply is the new list. Rejects on failure. */
  async toggleFavorite(path: string): Promise<string[]> {
    const current = this.favoriteLoads.next();
    const favorites = await invoke<string[]>("toggle_favorite", { path });
    if (current()) this.favorites = favorites;
    return favorites;
  }

  titles(): string[] {
    return this.notes.map((n) => n.title);
  }
}
