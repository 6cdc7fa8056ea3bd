import { fireEvent, render, screen } from "@testing-library/svelte";
import { describe, expect, it, vi } from "vitest";
import { note } from "../lib/test-notes";
import { ENTRANCE_MS } from "../lib/stagger";
import LibraryView from "./LibraryView.svelte";

function setup(notes = [note("a.html")]) {
  const onSelectNote = vi.fn();
  const onOpenInNewTab = vi.fn();
  render(LibraryView, { notes, onSelectNote, onOpenInNewTab });
  // The rows are drawn once the view knows its scroller.
  return { onSelectNote, onOpenInNewTab, cards: () => (notes.length === 0 ? Promise.resolve([]) : screen.findAllByRole("button")) };
}

describe("LibraryView", () => {
  it("shows the empty library without notes", async () => {
    const { cards } = setup([]);
    expect(await cards()).toEqual([]);
    expect(screen.getByRole("heading").textContent).toBe("Your library is empty");
    expect(screen.getByText("Notes you create will appear here as cards")).toBeTruthy();
  });

  it("lays out one card per note in list order with title, excerpt, tags and date", async () => {
    const recent = new Date(Date.now() - 90 * 60_000).toISOString();
    const { cards } = setup([
      note("b.html", { title: "Beta", body_start: "  some\n\ntext  ", tags: "a,,b,c,d", modified: recent }),
      note("a.html", { title: "", body_start: "" }),
      note("c.html", { title: "Gamma", body_start: " \n " }),
    ]);
    const shown = (await cards()).map((c) => ({
      title: c.querySelector(".title")?.textContent,
      excerpt: c.querySelector(".excerpt")?.textContent,
      placeholder: c.querySelector(".excerpt")?.classList.contains("none"),
      tags: [...c.querySelectorAll(".tag")].map((t) => t.textContent),
      date: c.querySelector(".date")?.textContent,
    }));
    expect(shown).toEqual([
      { title: "Beta", excerpt: "some text", placeholder: false, tags: ["a", "b", "c"], date: "1h ago" },
      { title: "Untitled", excerpt: "No content yet", placeholder: true, tags: [], date: "" },
      { title: "Gamma", excerpt: "", placeholder: false, tags: [], date: "" },
    ]);
  });

  it("opens in the current tab, or a new one with Command or Control", async () => {
    const { cards, onSelectNote, onOpenInNewTab } = setup([note("x/a.html"), note("b.html")]);
    const [a, b] = await cards();
    await fireEvent.click(a);
    await fireEvent.click(b, { metaKey: true });
    await fireEvent.click(a, { ctrlKey: true });
    expect(onSelectNote.mock.calls).toEqual([["x/a.html"]]);
    expect(onOpenInNewTab.mock.calls).toEqual([["b.html"], ["x/a.html"]]);
  });

  it("opens on Enter with the key's modifiers, and on no other key", async () => {
    const { cards, onSelectNote, onOpenInNewTab } = setup([note("a.html")]);
    const [a] = await cards();
    await fireEvent.keyDown(a, { key: "Enter" });
    await fireEvent.keyDown(a, { key: "Enter", ctrlKey: true });
    await fireEvent.keyDown(a, { key: "x" });
    expect(onSelectNote.mock.calls).toEqual([["a.html"]]);
    expect(onOpenInNewTab.mock.calls).toEqual([["a.html"]]);
  });

  it("staggers the entrance of the first cards only; cards drawn after it simply show", async () => {
    vi.useFakeTimers();
    const { cards } = setup(Array.from({ length: 300 }, (_, i) => note(`n${i}.html`)));
    await vi.advanceTimersByTimeAsync(0);
    const first = await cards();
    const delays = first.map((c) => parseInt(c.style.animationDelay, 10));
    expect(delays.slice(0, 3)).toEqual([0, 40, 80]);
    expect(Math.max(...delays)).toBeLessThanOrEqual(500);
    expect(first.every((c) => c.classList.contains("enter"))).toBe(true);
    expect(first.length).toBeLessThan(300);
    await vi.advanceTimersByTimeAsync(ENTRANCE_MS);
    expect((await cards()).some((c) => c.classList.contains("enter"))).toBe(false);
    vi.useRealTimers();
  });
});
