import { render } from "@testing-library/svelte";
import { afterEach, describe, expect, it, vi } from "vitest";
import SearchResults from "./SearchResults.svelte";

declare global {
  interface Window {
    __ran?: number;
  }
}

// Snippets are the note's text as stored: what it spells is shown, never run.
describe("SearchResults", () => {
  afterEach(() => {
    delete window.__ran;
    document.body.innerHTML = "";
    vi.unstubAllGlobals();
  });

  const props = {
    activeNotePath: null,
    favorites: new Set<string>(),
    onClickNote: () => {},
    onMiddleClick: () => {},
    onMenu: () => {},
  };

  // As in a browser, a size is reported only at the next frame, which the
  // test lets pass: a list made anew when the results arrive shows no row
  // until then.
  it("draws the rows of the next results as they arrive, without waiting for a frame", async () => {
    const pending: (() => void)[] = [];
    class FrameObserver {
      constructor(private callback: ResizeObserverCallback) {}
      observe(target: Element): void {
        const height = target.hasAttribute("data-view") ? 800 : 40;
        const size = [{ inlineSize: 300, blockSize: height }];
        const entry = { target, contentRect: { width: 300, height }, borderBoxSize: size, contentBoxSize: size };
        pending.push(() => this.callback([entry as unknown as ResizeObserverEntry], this as unknown as ResizeObserver));
      }
      unobserve(): void {}
      disconnect(): void {}
    }
    vi.stubGlobal("ResizeObserver", FrameObserver);
    const frame = () => pending.splice(0).forEach((report) => report());
    const scroller = document.body.appendChild(document.createElement("div"));
    scroller.setAttribute("data-view", "sidebar");
    const hits = (word: string) => [1, 2, 3].map((n) => ({ path: `${word}${n}.html`, title: `${word} ${n}`, snippet: word }));

    const { rerender, container } = render(SearchResults, { ...props, scroller, results: [], searching: true });
    expect(container.textContent).toContain("Searching…");
    await new Promise((resolve) => setTimeout(resolve, 0));
    frame(); // the debounce lasts many frames

    for (const word of ["first", "second"]) {
      await rerender({ results: hits(word), searching: false });
      expect([...container.querySelectorAll(".row")].map((r) => r.textContent?.trim())).toEqual(
        hits(word).map((h) => `${h.title} ${h.snippet}`),
      );
      expect(container.textContent).not.toContain("Searching…");
      await rerender({ results: hits(word), searching: true });
      expect(container.querySelectorAll(".row")).toHaveLength(0);
      expect(container.textContent).toContain("Searching…");
    }
    await rerender({ results: [], searching: false });
    expect(container.textContent).toContain("No matches");
  });

  it("shows a snippet's markup as text and only the highlight marks as marks", async () => {
    const scroller = document.body.appendChild(document.createElement("div"));
    const snippet =
      '<img src=x onerror="window.__ran = 1"> <mark>zebra</mark> <script>window.__ran = 2</script> &amp; <b>bold</b>';
    const { findByText } = render(SearchResults, {
      scroller,
      results: [{ path: "a.html", title: "Alpha", snippet }],
      searching: false,
      activeNotePath: null,
      favorites: new Set<string>(),
      onClickNote: () => {},
      onMiddleClick: () => {},
      onMenu: () => {},
    });
    const mark = await findByText("zebra");
    const shown = mark.closest(".snippet")!;
    expect(shown.textContent).toBe('<img src=x onerror="window.__ran = 1"> zebra <script>window.__ran = 2</script> &amp; <b>bold</b>');
    expect([...shown.querySelectorAll("*")].map((e) => e.tagName)).toEqual(["MARK"]);
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(window.__ran).toBeUndefined();
  });
});
