// What the sidebar shows of the vault's folder tree and search results:
// shown names, the order of the root level, tag chips, highlighted snippets
// and where a context menu opens.

import { shownName } from "./names";
import type { NoteRecord } from "./notes";
import type { FileEntry } from "./records";

export type SortKey = "name" | "modified" | "created";
export type SortDir = "asc" | "desc";

/** The notes by path, as far as the tree asks. */
export type RecordsByPath = Pick<ReadonlyMap<string, NoteRecord>, "get">;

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

const collator = new Intl.Collator();

/**
 * The root level: folders first, by name and always ascending; then the
 * files by the key. Files that compare equal keep the listing's order.
 * Sorted by name, the records are not read.
 */
export function sortRoot(entries: readonly FileEntry[], byPath: RecordsByPath, key: SortKey, dir: SortDir): FileEntry[] {
  const folders = entries.filter((e) => e.is_dir).sort((a, b) => collator.compare(a.name, b.name));
  const keyOf = (e: FileEntry): string => {
    if (key === "name") return e.name;
    const record = byPath.get(e.path);
    return (key === "modified" ? record?.modified : record?.created) ?? "";
  };
  const sign = dir === "asc" ? 1 : -1;
  // Each key is found once, not at every comparison.
  const files = entries
    .filter((e) => !e.is_dir)
    .map((e) => ({ e, k: keyOf(e) }))
    .sort((a, b) => sign * collator.compare(a.k, b.k))
    .map((x) => x.e);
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

/** Where a row at this depth starts its icon, in pixels: under the text of the folder above it. */
export const rowIndent = (depth: number): number => 10 + 22 * depth;

/** Folders nested deeper than this show no rows below them. */
export const MAX_TREE_DEPTH = 256;

/**
 * One row of the drawn tree: an entry at its depth (0 at the vault's top) or
 * the "New note here" input under its folder. `parent` is the index of the
 * row of the folder holding it, -1 at the top.
 */
export type TreeRow =
  | { kind: "entry"; entry: FileEntry; depth: number; parent: number }
  | { kind: "input"; path: string; depth: number; parent: number };

/**
 * The tree as rows, top to bottom: every entry of the root, each open folder
 * followed by its input (when that folder's is open) and its own entries, to
 * any depth. A folder whose input is open shows its entries too.
 */
export function treeRows(
  root: readonly FileEntry[],
  expanded: ReadonlySet<string>,
  entries: ReadonlyMap<string, readonly FileEntry[]>,
  inputFolder: string | null,
): TreeRow[] {
  const rows: TreeRow[] = [];
  // Each level still being walked: its entries, the next one, and the row of its folder.
  const stack: { list: readonly FileEntry[]; at: number; parent: number }[] = [{ list: root, at: 0, parent: -1 }];
  while (stack.length > 0) {
    const level = stack[stack.length - 1];
    if (level.at >= level.list.length) {
      stack.pop();
      continue;
    }
    const entry = level.list[level.at++];
    const depth = stack.length - 1;
    const index = rows.length;
    rows.push({ kind: "entry", entry, depth, parent: level.parent });
    if (!entry.is_dir) continue;
    const inputHere = inputFolder === entry.path;
    if (inputHere) rows.push({ kind: "input", path: entry.path, depth: depth + 1, parent: index });
    const children = expanded.has(entry.path) || inputHere ? entries.get(entry.path) : undefined;
    if (children && children.length > 0 && depth + 1 < MAX_TREE_DEPTH) stack.push({ list: children, at: 0, parent: index });
  }
  return rows;
}

/** What a key pressed on a row of the tree does. */
export type TreeMove = { focus: number } | { expand: string } | { collapse: string } | null;

/**
 * Arrow keys move between rows (inputs are passed over); Right opens a
 * closed folder and steps into an open one, Left closes an open folder and
 * steps out to the folder holding the row; Home and End go to the ends.
 * Enter and Space are the row's own click.
 */
export function treeKey(rows: readonly TreeRow[], index: number, key: string, expanded: ReadonlySet<string>): TreeMove {
  const isEntry = (i: number) => rows[i]?.kind === "entry";
  const step = (from: number, by: 1 | -1): { focus: number } | null => {
    for (let i = from + by; i >= 0 && i < rows.length; i += by) if (isEntry(i)) return { focus: i };
    return null;
  };
  const row = rows[index];
  if (!row || row.kind !== "entry") return null;
  switch (key) {
    case "ArrowDown":
      return step(index, 1);
    case "ArrowUp":
      return step(index, -1);
    case "Home":
      return step(-1, 1);
    case "End":
      return step(rows.length, -1);
    case "ArrowRight": {
      if (!row.entry.is_dir) return null;
      if (!expanded.has(row.entry.path)) return { expand: row.entry.path };
      const next = step(index, 1);
      return next && rows[next.focus].parent === index ? next : null;
    }
    case "ArrowLeft":
      if (row.entry.is_dir && expanded.has(row.entry.path)) return { collapse: row.entry.path };
      return row.parent >= 0 ? { focus: row.parent } : null;
    default:
      return null;
  }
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
