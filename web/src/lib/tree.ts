// What the sidebar shows of the vault's folder tree and search results:
// shown names, the order of the root level, tag chips, highlighted snippets
// and where a context menu opens.

import { shownName } from "./names";
import type { NoteRecord } from "./notes";
import type { FileEntry } from "./records";

export type SortKey = "name" | "modified" | "created";
export type SortDir = "asc" | "desc";

export type RecordsByPath = ReadonlyMap<string, NoteRecord>;

/** The notes by path, for the tree's lookups. */
export function recordsByPath(notes: readonly NoteRecord[]): RecordsByPath {
  return new Map(notes.map((n) => [n.path, n]));
}

/** A note entry shows its indexed title (also an empty one); anything else its name read as words. */
export function entryName(entry: FileEntry, byPath: RecordsByPath): string {
  if (entry.is_brenik_note) {
    const record = byPath.get(entry.path);
    if (record) return record.title;
  }
  return shownName(entry.name);
}

/**
 * The root level: folders first, by name and always ascending; then the
 * files by the key. Files that compare equal keep the listing's order.
 */
export function sortRoot(entries: readonly FileEntry[], byPath: RecordsByPath, key: SortKey, dir: SortDir): FileEntry[] {
  const folders = entries.filter((e) => e.is_dir).sort((a, b) => a.name.localeCompare(b.name));
  const keyOf = (e: FileEntry): string => {
    if (key === "name") return e.name;
    const record = byPath.get(e.path);
    return (key === "modified" ? record?.modified : record?.created) ?? "";
  };
  const sign = dir === "asc" ? 1 : -1;
  const files = entries.filter((e) => !e.is_dir).sort((a, b) => sign * keyOf(a).localeCompare(keyOf(b)));
  return [...folders, ...files];
}

/** Choosing a sort item: the current key flips its direction, another starts at its own default. */
export function nextSort(current: { key: SortKey; dir: SortDir }, chosen: SortKey): { key: SortKey; dir: SortDir } {
  if (chosen === current.key) return { key: chosen, dir: current.dir === "asc" ? "desc" : "asc" };
  return { key: chosen, dir: chosen === "name" ? "asc" : "desc" };
}

/** The chips of a tags text: every non-empty piece between commas, untrimmed. */
export function tagChips(tags: string): string[] {
  return tags.split(",").filter((t) => t !== "");
}

export interface SnippetPart {
  text: string;
  marked: boolean;
}

/**
 * A search snippet as text: only a <mark> with a later </mark> acts, marking
 * what lies between them; every other character shows as it is.
 */
export function snippetParts(snippet: string): SnippetPart[] {
  const parts: SnippetPart[] = [];
  let rest = snippet;
  for (;;) {
    const open = rest.indexOf("<mark>");
    const close = open < 0 ? -1 : rest.indexOf("</mark>", open + 6);
    if (close < 0) break;
    if (open > 0) parts.push({ text: rest.slice(0, open), marked: false });
    parts.push({ text: rest.slice(open + 6, close), marked: true });
    rest = rest.slice(close + 7);
  }
  if (rest !== "") parts.push({ text: rest, marked: false });
  return parts;
}

const MENU_WIDTH = 208;
const MENU_MARGIN = 8;

/** Where a context menu opens: at the pointer, pulled in from the window's right and bottom edges. */
export function menuPosition(x: number, y: number, isDir: boolean, innerWidth: number, innerHeight: number): { x: number; y: number } {
  const height = isDir ? 180 : 308;
  return {
    x: Math.min(x, innerWidth - MENU_WIDTH - MENU_MARGIN),
    y: Math.min(y, innerHeight - height - MENU_MARGIN),
  };
}
