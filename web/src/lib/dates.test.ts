import { describe, expect, it } from "vitest";
import { relativeDate } from "./dates";

const NOW = new Date(2025, 2, 12, 15, 30, 0).getTime(); // local time, 12 March 2025
const ago = (ms: number) => new Date(NOW - ms).toISOString().replace("Z", "+00:00");
const SEC = 1000;
const MIN = 60 * SEC;
const HOUR = 60 * MIN;
const DAY = 24 * HOUR;

describe("relativeDate", () => {
  it.each([
    // elapsed, card and gallery, spine, drawer
    [59 * SEC, "just now", "now", "just now"],
    [-5 * MIN, "just now", "now", "just now"],
    [1 * MIN, "1m ago", "1m", "1m ago"],
    [59 * MIN + 59 * SEC, "59m ago", "59m", "59m ago"],
    [90 * MIN, "1h ago", "1h", "1h ago"],
    [23 * HOUR + 59 * MIN, "23h ago", "23h", "23h ago"],
    [36 * HOUR, "yesterday", "1d", "yesterday"],
    [47 * HOUR, "yesterday", "1d", "yesterday"],
    [2 * DAY, "2d ago", "2d", "2 days ago"],
    [6 * DAY, "6d ago", "6d", "6 days ago"],
    [7 * DAY, "Mar 5", "Mar 5", "2025-03-05"],
    [60 * DAY, "Jan 11", "Jan 11", "2025-01-11"],
    [372 * DAY, "Mar 5, 2024", "Mar 5", "2024-03-05"],
  ])("%d ms ago", (elapsed, card, spine, drawer) => {
    const modified = ago(elapsed);
    expect([relativeDate(modified, "card", NOW), relativeDate(modified, "spine", NOW), relativeDate(modified, "drawer", NOW)]).toEqual([
      card,
      spine,
      drawer,
    ]);
  });

  it.each(["", "not a date"])("shows nothing for %j", (modified) => {
    expect(relativeDate(modified, "card", NOW)).toBe("");
    expect(relativeDate(modified, "drawer", NOW)).toBe("");
  });

  it("reads the stored form with a fraction and an offset", () => {
    const t = new Date(NOW - 5 * MIN);
    const stored = t.toISOString().replace(/\.(\d+)Z$/, ".$1000+00:00");
    expect(relativeDate(stored, "card", NOW)).toBe("5m ago");
  });
});
