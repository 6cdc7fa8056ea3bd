// Long views draw only the rows near the screen: a grid becomes a list of
// rows, each as many cards wide as fit, so a row is the unit that is drawn.

/** How many columns of at least `min` pixels, `gap` apart, fit in `width` (at least one). */
export function columnsFor(width: number, min: number, gap: number): number {
  return Math.max(1, Math.floor((width + gap) / (min + gap)));
}

/** The items in rows of `size`, in order; the last row may be shorter. */
export function rowsOf<T>(items: readonly T[], size: number): T[][] {
  const rows: T[][] = [];
  for (let i = 0; i < items.length; i += size) rows.push(items.slice(i, i + size));
  return rows;
}

/**
 * Items of the given widths laid out left to right, `gap` apart, a new line
 * whenever the next would not fit in `width`; every line holds at least one.
 */
export function linesOf<T>(items: readonly T[], widthOf: (item: T) => number, width: number, gap: number): T[][] {
  const lines: T[][] = [];
  let line: T[] = [];
  let used = 0;
  for (const item of items) {
    const w = widthOf(item);
    if (line.length > 0 && used + gap + w > width) {
      lines.push(line);
      line = [];
      used = 0;
    }
    used += (line.length > 0 ? gap : 0) + w;
    line.push(item);
  }
  if (line.length > 0) lines.push(line);
  return lines;
}
