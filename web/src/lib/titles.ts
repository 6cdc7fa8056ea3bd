// Telling notes apart where their titles repeat. Beside such a title the
// tree shows the file name (the folders show already) and the flat lists the
// shortest end of the path that no other note of that title shares. Worked
// out once per notes list (the list is replaced whole on every change) and
// looked up per row; a group's labels only when one of its rows is drawn.

import type { NoteRecord } from "./notes";

export interface TitleLabels {
  /** Whether more than one note has this title. */
  repeats(title: string): boolean;
  /** What tells the note at path, of that title, apart from the others of its title: the end of its path; undefined when no other note has its title. */
  label(path: string, title: string): string | undefined;
}

/** The labels of a group of distinct paths: for each, its fewest last components that no other path of the group ends in alike. */
export function pathLabels(paths: readonly string[]): Map<string, string> {
  const parts = paths.map((p) => p.split("/"));
  const labels = new Map<string, string>();
  const depth = Math.max(0, ...parts.map((p) => p.length));
  for (let k = 1; k <= depth && labels.size < paths.length; k++) {
    const ends = parts.map((p) => p.slice(-k).join("/"));
    const counts = new Map<string, number>();
    for (const end of ends) counts.set(end, (counts.get(end) ?? 0) + 1);
    paths.forEach((path, i) => {
      if (!labels.has(path) && counts.get(ends[i]) === 1) labels.set(path, ends[i]);
    });
  }
  return labels;
}

const shown = new WeakMap<readonly NoteRecord[], TitleLabels>();

/** The labels of a notes list, made once for each list. */
export function titleLabels(notes: readonly NoteRecord[]): TitleLabels {
  let labels = shown.get(notes);
  if (!labels) {
    labels = makeLabels(notes);
    shown.set(notes, labels);
  }
  return labels;
}

function makeLabels(notes: readonly NoteRecord[]): TitleLabels {
  // One lookup per note: a title seen once holds its path, one seen again all of them.
  const byTitle = new Map<string, string | string[]>();
  for (const n of notes) {
    const seen = byTitle.get(n.title);
    if (seen === undefined) byTitle.set(n.title, n.path);
    else if (typeof seen === "string") byTitle.set(n.title, [seen, n.path]);
    else seen.push(n.path);
  }
  const made = new Map<string, Map<string, string>>();
  return {
    repeats: (title) => typeof byTitle.get(title) === "object",
    label(path, title) {
      const group = byTitle.get(title);
      if (typeof group !== "object") return undefined;
      let labels = made.get(title);
      if (!labels) {
        labels = pathLabels(group);
        made.set(title, labels);
      }
      return labels.get(path);
    },
  };
}

/** For a row whose texts may be cut short: the whole text as its tooltip while one of them is cut, none while they fit. */
export function tooltipWhenCut(element: HTMLElement, whole: string, texts: Iterable<Element>): void {
  for (const text of texts) {
    if (text.scrollWidth > text.clientWidth || text.scrollHeight > text.clientHeight) {
      element.title = whole;
      return;
    }
  }
  element.removeAttribute("title");
}
