import { describe, expect, it } from "vitest";
import { note } from "../test-notes";
import { findLinkedNote, linkCandidatePath } from "./links";

describe("following a wiki link", () => {
  const notes = [note("notes/plan.html"), note("plan.html"), note("a.html.html")];
  it.each([
    ["notes/plan", "notes/plan.html", "notes/plan.html"],
    ["notes/plan.html", "notes/plan.html", "notes/plan.html"],
    ["Plan", "Plan.html", undefined],
    ["a.html", "a.html", undefined],
    ["missing", "missing.html", undefined],
  ])("%j", (target, candidate, found) => {
    expect(linkCandidatePath(target)).toBe(candidate);
    expect(findLinkedNote(target, notes)?.path).toBe(found);
  });
});
