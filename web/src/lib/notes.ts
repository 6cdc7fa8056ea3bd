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

/** A save's reply: the note's new record and the state of the file it wrote. */
export interface SavedNote extends NoteRecord {
  file_state: string;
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
