// The specimen drawer's order, numbering and plate.

import { timeOf } from "./dates";
import type { NoteRecord } from "./notes";

/** Newest modification time first; notes without a readable time go last, in list order. */
export function drawerOrder(notes: readonly NoteRecord[]): NoteRecord[] {
  // Each time is read once, not at every comparison: a vault of thousands
  // of notes would parse each date dozens of times.
  const keyed = notes.map((note) => {
    const t = timeOf(note.modified);
    return { note, key: Number.isNaN(t) ? -Infinity : t };
  });
  keyed.sort((a, b) => (a.key === b.key ? 0 : b.key > a.key ? 1 : -1));
  return keyed.map((k) => k.note);
}

/** "№ 007": the 1-based position padded to three digits. */
export function specimenNumber(position: number): string {
  return `№ ${String(position).padStart(3, "0")}`;
}

export function plateText(count: number): string {
  return `COLLECTION · ${count} ${count === 1 ? "SPECIMEN" : "SPECIMENS"}`;
}

/** "1,234 words" in the user's number format. */
export function extentText(words: number, locale?: string): string {
  return `${words.toLocaleString(locale)} words`;
}
