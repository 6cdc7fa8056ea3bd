// One indexed note as the backend's note listings return it (JSON keys as sent).

export interface NoteRecord {
  id: number;
  path: string;
  title: string;
  created: string;
  modified: string;
  /** The tags joined with "," (no spaces), "" when none. */
  tags: string;
  /**
   * The start of the note's plain text, as far as a card's excerpt needs it;
   * "" exactly when the note has no text. The listing leaves the rest out.
   */
  body_start: string;
  /** Words of the note's whole plain text. */
  words: number;
  accent: string | null;
  cover_image: string | null;
  subtitle: string | null;
}

/**
 * The notes list as open_vault and list_notes send it: one array per field,
 * an entry per note, the notes in the index's order. Keyed records would
 * spend a third of a large vault's reply on the key names.
 */
export type NoteColumns = { [K in keyof NoteRecord]: NoteRecord[K][] };

const FIELDS: readonly (keyof NoteRecord)[] = [
  "id", "path", "title", "created", "modified", "tags", "body_start", "words", "accent", "cover_image", "subtitle",
];

/** The records of a notes list; throws when a column is missing or of another length. */
export function notesFromColumns(c: NoteColumns): NoteRecord[] {
  const n = Array.isArray(c?.path) ? c.path.length : -1;
  for (const field of FIELDS) {
    const column: unknown = c?.[field];
    if (!Array.isArray(column) || column.length !== n) throw "malformed notes list";
  }
  const out: NoteRecord[] = new Array(n);
  for (let i = 0; i < n; i++) {
    out[i] = {
      id: c.id[i],
      path: c.path[i],
      title: c.title[i],
      created: c.created[i],
      modified: c.modified[i],
      tags: c.tags[i],
      body_start: c.body_start[i],
      words: c.words[i],
      accent: c.accent[i],
      cover_image: c.cover_image[i],
      subtitle: c.subtitle[i],
    };
  }
  return out;
}

/** A save's reply: the note's new record and the state of the file it wrote. */
export interface SavedNote extends NoteRecord {
  file_state: string;
  /** Set when the file was saved but the index could not be updated: what to tell the person. */
  warning?: string;
}

/** The part of a vault-relative path before its last "/", "" at the top level. */
export function folderOf(path: string): string {
  const slash = path.lastIndexOf("/");
  return slash < 0 ? "" : path.slice(0, slash);
}

/** Words of a note's plain text: pieces between runs of white space. */
export function wordCount(bodyText: string): number {
  const trimmed = bodyText.trim();
  return trimmed === "" ? 0 : trimmed.split(/\s+/).length;
}

type OpenCallback = ((path: string) => void) | undefined;

/** What the App hands every browsing view. */
export interface ViewProps {
  notes?: NoteRecord[];
  /** Opens a note in the current tab. */
  onSelectNote?: (path: string) => void;
  /** Opens a note in a new tab. */
  onOpenInNewTab?: (path: string) => void;
}

/** Opens a note from a view: in a new tab while Command or Control is held, else in the current one. */
export function openNote(
  path: string,
  event: { metaKey: boolean; ctrlKey: boolean },
  onSelectNote: OpenCallback,
  onOpenInNewTab: OpenCallback,
): void {
  if (event.metaKey || event.ctrlKey) onOpenInNewTab?.(path);
  else onSelectNote?.(path);
}

/**
 * Enter on a focused card opens its note once, with the key's modifiers. The
 * key's default action is cancelled: on a button it would click it and open
 * the note a second time.
 */
export function openOnEnter(path: string, event: KeyboardEvent, onSelectNote: OpenCallback, onOpenInNewTab: OpenCallback): void {
  if (event.key !== "Enter") return;
  event.preventDefault();
  openNote(path, event, onSelectNote, onOpenInNewTab);
}
