// Following a wiki link: its target names a note by its vault-relative path,
// usually without ".html".

import type { NoteRecord } from "../notes";

/** The note path a link target stands for. */
export function linkCandidatePath(target: string): string {
  return target.endsWith(".html") ? target : `${target}.html`;
}

/** The note a link target names, compared exactly (letter case included); undefined when none. */
export function findLinkedNote(target: string, notes: readonly NoteRecord[]): NoteRecord | undefined {
  const path = linkCandidatePath(target);
  return notes.find((n) => n.path === path);
}
