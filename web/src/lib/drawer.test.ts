import { describe, expect, it } from "vitest";
import { drawerOrder, extentText, plateText, specimenNumber } from "./drawer";
import { note } from "./test-notes";
import { entranceDelay } from "./stagger";

describe("drawer", () => {
  it("orders by modification time, newest first, whatever the offset", () => {
    const notes = [
      note("a.html", { modified: "2025-03-01T10:00:00+00:00" }),
      note("b.html", { modified: "" }),
      note("c.html", { modified: "2025-03-01T11:30:00+02:00" }), // 09:30 UTC
      note("d.html", { modified: "2025-03-01T10:00:00.5+00:00" }),
      note("e.html", { modified: "garbage" }),
    ];
    expect(drawerOrder(notes).map((n) => n.path)).toEqual(["d.html", "a.html", "c.html", "b.html", "e.html"]);
  });

  it.each([
    [1, "№ 001"],
    [42, "№ 042"],
    [1000, "№ 1000"],
  ])("numbers card %d as %s", (position, text) => {
    expect(specimenNumber(position)).toBe(text);
  });

  it.each([
    [1, "COLLECTION · 1 SPECIMEN"],
    [2, "COLLECTION · 2 SPECIMENS"],
  ])("plate for %d", (count, text) => {
    expect(plateText(count)).toBe(text);
  });

  it("writes the extent in the number format", () => {
    expect(extentText(1234, "en-US")).toBe("1,234 words");
    expect(extentText(0, "en-US")).toBe("0 words");
  });
});

describe("entrance stagger", () => {
  it("steps 40 ms per card and stops growing", () => {
    expect([0, 1, 5].map(entranceDelay)).toEqual([0, 40, 200]);
    expect(entranceDelay(10_000)).toBe(entranceDelay(12));
    expect(entranceDelay(10_000)).toBeLessThanOrEqual(500);
  });
});
