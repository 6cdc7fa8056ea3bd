import { fireEvent, render, waitFor } from "@testing-library/svelte";
import { tick } from "svelte";
import { afterEach, describe, expect, it } from "vitest";
import { note } from "../lib/test-notes";
import DrawerView from "./DrawerView.svelte";
import GalleryView from "./GalleryView.svelte";
import LibraryView from "./LibraryView.svelte";
import ShelfView from "./ShelfView.svelte";

// A note's text as the index holds it: raw "<" and "&", shown, never run.
const SPELLED = '<img src="x:" onerror="window.__ran = 1"> & <b>not bold</b>';

describe("the browsing views show a note's text as text", () => {
  afterEach(() => {
    delete (window as { __ran?: number }).__ran;
  });

  // The shelf shows a spine's subtitle in the popover that focus opens.
  const focusSpine = (c: HTMLElement) => fireEvent.focus(c.querySelector(".spine")!);
  it.each([
    ["LibraryView", LibraryView, ".excerpt", null],
    ["ShelfView", ShelfView, ".subtitle", focusSpine],
    ["GalleryView", GalleryView, ".subtitle", null],
    ["DrawerView", DrawerView, ".subtitle", null],
  ] as const)("%s", async (_, view, css, reveal) => {
    const notes = [note("a.html", { title: "A", body_start: SPELLED, subtitle: SPELLED, words: 5, cover_image: "c.png" })];
    const { container } = render(view, { notes, vaultPath: "/v", onSelectNote: () => {}, onOpenInNewTab: () => {} });
    for (let i = 0; i < 5; i++) await tick();
    if (reveal) await reveal(container);
    const shown = await waitFor(() => {
      const el = container.querySelector(css);
      expect(el).not.toBeNull();
      return el!;
    });
    expect(shown.textContent).toBe(SPELLED);
    expect(shown.children.length).toBe(0);
    expect(container.querySelector('img[src="x:"], b')).toBeNull();
    expect((window as { __ran?: number }).__ran).toBeUndefined();
  });
});

describe("the browsing views tell apart notes of one title", () => {
  it.each([
    ["LibraryView", LibraryView, false],
    ["ShelfView", ShelfView, true],
    ["GalleryView", GalleryView, false],
    ["DrawerView", DrawerView, false],
  ] as const)("%s", async (_, view, popovers) => {
    const notes = [
      note("library/index.html", { title: "Index", cover_image: "c.png", words: 5 }),
      note("tutorial/index.html", { title: "Index", cover_image: "c.png", words: 5 }),
      note("library/asyncio.html", { title: "asyncio", cover_image: "c.png", words: 5 }),
    ];
    const { container } = render(view, { notes, vaultPath: "/v", onSelectNote: () => {}, onOpenInNewTab: () => {} });
    const labels: string[] = [];
    const take = () => labels.push(...[...container.querySelectorAll(".file")].map((el) => el.textContent ?? ""));
    await waitFor(() => expect(container.querySelectorAll("[data-card]").length).toBe(3));
    if (!popovers) take();
    // The shelf names the file in the popover of a spine, one spine at a time.
    else {
      for (const spine of container.querySelectorAll(".spine")) {
        await fireEvent.focus(spine);
        await waitFor(() => expect(container.querySelector(".popover")).not.toBeNull());
        take();
        await fireEvent.blur(spine);
      }
    }
    expect(labels.sort()).toEqual(["library/index.html", "tutorial/index.html"]);
  });
});
