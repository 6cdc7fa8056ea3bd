// A note record for tests: every field empty but what the test sets.

import type { NoteRecord } from "./notes";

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
