// The specimen drawer's order, numbering and plate.

import { timeOf } from "./dates";
import type { NoteRecord } from "./notes";

/** Newest modification time first; notes without a readable time go last, in list order. */
export function drawerOrder(notes: readonly NoteRecord[]): NoteRecord[] {
  const key = (n: NoteRecord) => {
    const t = timeOf(n.modified);
    return Number.isNaN(t) ? -Infinity : t;
  };
  return [...notes].sort((a, b) => {
    const ka = key(a);
    const kb = key(b);
    return ka === kb ? 0 : kb > ka ? 1 : -1;
  });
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
