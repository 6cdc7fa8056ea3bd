import { act, fireEvent, render, screen } from "@testing-library/svelte";
import { tick } from "svelte";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { note } from "../lib/test-notes";
import ShelfView from "./ShelfView.svelte";

async function setup(notes = [note("a.html")]) {
  const onSelectNote = vi.fn();
  const onOpenInNewTab = vi.fn();
  render(ShelfView, { notes, onSelectNote, onOpenInNewTab });
  // The lines are drawn once the view knows its scroller.
  for (let i = 0; i < 5; i++) await tick();
  return { onSelectNote, onOpenInNewTab };
}

/** The shelves as drawn: each folder's label (or none) and its spines, in order. */
function shelves() {
  const out: { folder: string; label: string | null; spines: (string | null)[]; compact: boolean }[] = [];
  let label: string | null = null;
  for (const row of document.querySelectorAll(".label, .line, .shelf-end")) {
    if (row.classList.contains("label")) label = row.textContent;
    else if (row.classList.contains("line")) {
      const folder = row.getAttribute("data-shelf")!;
      let shelf = out.find((s) => s.folder === folder);
      if (!shelf) out.push((shelf = { folder, label, spines: [], compact: false }));
      shelf.spines.push(...[...row.querySelectorAll(".spine")].map((b) => b.getAttribute("aria-label")));
    } else {
      out[out.length - 1].compact = row.classList.contains("compact");
      label = null;
    }
  }
  return out;
}

const spine = (name: string) => screen.getByRole("button", { name });
const popovers = () => screen.queryAllByRole("tooltip").map((p) => p.textContent?.trim());

describe("ShelfView", () => {
  it("shows the empty shelf without notes", async () => {
    await setup([]);
    expect(screen.getByRole("heading").textContent).toBe("Your shelf is empty.");
    expect(screen.getByText("Write the first book.")).toBeTruthy();
  });

  it("labels each shelf when there are several, top level first", async () => {
    await setup([note("z/b.html", { title: "B" }), note("a.html", { title: "A" }), note("m/c.html", { title: "C" })]);
    expect(shelves()).toEqual([
      { folder: "", label: "Library", spines: ["A"], compact: false },
      { folder: "m", label: "m", spines: ["C"], compact: false },
      { folder: "z", label: "z", spines: ["B"], compact: false },
    ]);
  });

  it("shows one compact shelf without a label for a single folder", async () => {
    await setup([note("f/a.html", { title: "A" }), note("f/b.html", { title: "B" })]);
    expect(shelves()).toEqual([{ folder: "f", label: null, spines: ["A", "B"], compact: true }]);
  });

  it("sizes and colours spines from the note", async () => {
    await setup([
      note("long.html", { title: "Long", words: 2000, accent: "#ffffff" }),
      note("plain.html", { title: "", body_start: "short", words: 1 }),
    ]);
    const long = spine("Long");
    expect([long.style.width, long.style.backgroundColor, long.style.color]).toEqual(["64px", "rgb(255, 255, 255)", "rgb(26, 20, 16)"]);
    const plain = spine("Untitled");
    expect(plain.title).toBe("Untitled");
    expect([plain.style.width, plain.style.backgroundColor, plain.style.color]).toEqual(["28px", "rgb(42, 35, 32)", "rgb(244, 236, 220)"]);
    expect((plain.querySelector(".band") as HTMLElement).style.background).toBe("transparent");
  });

  it("opens on click and on Enter once, in a new tab with Command or Control", async () => {
    const { onSelectNote, onOpenInNewTab } = await setup([note("d/a.html", { title: "A" })]);
    await fireEvent.click(spine("A"));
    await fireEvent.click(spine("A"), { metaKey: true });
    // A browser clicks a button on Enter unless the key's default is cancelled.
    const enter = async (init: KeyboardEventInit) => {
      if (await fireEvent.keyDown(spine("A"), { key: "Enter", ...init })) await fireEvent.click(spine("A"), init);
    };
    await enter({});
    await enter({ ctrlKey: true });
    expect(onSelectNote.mock.calls).toEqual([["d/a.html"], ["d/a.html"]]);
    expect(onOpenInNewTab.mock.calls).toEqual([["d/a.html"], ["d/a.html"]]);
  });

  describe("popover", () => {
    beforeEach(() => vi.useFakeTimers());
    afterEach(() => vi.useRealTimers());

    const notes = () => [
      note("a.html", { title: "A", subtitle: "First lines", modified: new Date(Date.now() - 3 * 86_400_000).toISOString() }),
      note("b.html", { title: "B" }),
    ];

    it("shows after resting 200 ms and hides on leaving", async () => {
      await setup(notes());
      await fireEvent.pointerEnter(spine("A"));
      await act(() => vi.advanceTimersByTime(199));
      expect(popovers()).toEqual([]);
      await act(() => vi.advanceTimersByTime(1));
      const pop = screen.getByRole("tooltip");
      expect([...pop.children].map((c) => [c.tagName, c.textContent])).toEqual([
        ["STRONG", "A"],
        ["EM", "3d ago"],
        ["SPAN", "First lines"],
      ]);
      await fireEvent.pointerLeave(spine("A"));
      expect(popovers()).toEqual([]);
    });

    it("moving straight to the next spine shows only that one, 200 ms later", async () => {
      await setup(notes());
      await fireEvent.pointerEnter(spine("A"));
      await act(() => vi.advanceTimersByTime(150));
      await fireEvent.pointerLeave(spine("A"));
      await fireEvent.pointerEnter(spine("B"));
      await act(() => vi.advanceTimersByTime(150));
      expect(popovers()).toEqual([]);
      await act(() => vi.advanceTimersByTime(50));
      expect(screen.getAllByRole("tooltip").map((p) => p.querySelector("strong")?.textContent)).toEqual(["B"]);
    });

    it("follows keyboard focus too", async () => {
      await setup(notes());
      await fireEvent.focus(spine("B"));
      await act(() => vi.advanceTimersByTime(200));
      expect(screen.getAllByRole("tooltip").length).toBe(1);
      await fireEvent.blur(spine("B"));
      expect(popovers()).toEqual([]);
    });
  });
});
