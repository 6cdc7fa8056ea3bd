// A note record for tests: every field empty but what the test sets.

import type { NoteColumns, NoteRecord } from "./notes";

let nextId = 1;

export function note(path: string, fields: Partial<NoteRecord> = {}): NoteRecord {
  return {
    id: nextId++,
    path,
    title: path,
    created: "",
    modified: "",
    tags: "",
    body_start: "",
    words: 0,
    accent: null,
    cover_image: null,
    subtitle: null,
    ...fields,
  };
}

/** The columns of records, in their order as the backend sends a notes list. */
export function columnsOf(notes: readonly NoteRecord[]): NoteColumns {
  const pick = <K extends keyof NoteRecord>(k: K) => notes.map((n) => n[k]);
  return {
    id: pick("id"),
    path: pick("path"),
    title: pick("title"),
    created: pick("created"),
    modified: pick("modified"),
    tags: pick("tags"),
    body_start: pick("body_start"),
    words: pick("words"),
    accent: pick("accent"),
    cover_image: pick("cover_image"),
    subtitle: pick("subtitle"),
  };
}
