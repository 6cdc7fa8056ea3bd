import { describe, expect, it } from "vitest";
import { columnsFor, linesOf, rowsOf } from "./grid";

describe("grid rows", () => {
  it.each([
    // width, min, gap, columns: as a grid of auto-filled columns counts them
    [0, 220, 16, 1],
    [219, 220, 16, 1],
    [220, 220, 16, 1],
    [455, 220, 16, 1],
    [456, 220, 16, 2],
    [1000, 240, 20, 3],
    [1020, 240, 20, 4],
  ])("%d px of %d px columns %d apart: %d", (width, min, gap, columns) => {
    expect(columnsFor(width, min, gap)).toBe(columns);
  });

  it("cuts the items into rows in order", () => {
    expect(rowsOf([1, 2, 3, 4, 5], 2)).toEqual([[1, 2], [3, 4], [5]]);
    expect(rowsOf([], 3)).toEqual([]);
  });

  it("wraps items into lines as a wrapping row of them would", () => {
    const width = (n: number) => n;
    expect(linesOf([28, 40, 28, 64], width, 102, 3)).toEqual([[28, 40, 28], [64]]);
    expect(linesOf([28, 40, 29], width, 102, 3)).toEqual([[28, 40], [29]]);
    // Wider than the line: still a line of its own.
    expect(linesOf([64, 120, 28], width, 100, 3)).toEqual([[64], [120], [28]]);
    expect(linesOf([], width, 100, 3)).toEqual([]);
  });
});
