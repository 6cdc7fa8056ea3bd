// The records the backend's commands reply with, as the page receives them
// (snake_case keys, absent optional texts as null). NoteRecord lives in notes.ts.

/** One full-text hit; the snippet marks matched words with <mark>…</mark>. */
export interface SearchResult {
  path: string;
  title: string;
  snippet: string;
}

/** A note as open_note and create_note give it. */
export interface NoteContent {
  path: string;
  title: string;
  body_html: string;
  raw_html: string;
  links: string[];
  tags: string[];
  /** The state of the file as read or written; a save names it so that nothing changed since is overwritten. */
  file_state: string;
}

/** One entry of a folder listing. */
export interface FileEntry {
  name: string;
  path: string;
  is_dir: boolean;
  is_brenik_note: boolean;
}
