import { render } from "@testing-library/svelte";
import { afterEach, describe, expect, it } from "vitest";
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
