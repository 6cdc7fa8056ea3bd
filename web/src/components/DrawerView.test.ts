import { fireEvent, render, screen } from "@testing-library/svelte";
import { describe, expect, it, vi } from "vitest";
import { note } from "../lib/test-notes";
import DrawerView from "./DrawerView.svelte";

function setup(notes = [note("a.html")]) {
  const onSelectNote = vi.fn();
  const onOpenInNewTab = vi.fn();
  render(DrawerView, { notes, onSelectNote, onOpenInNewTab });
  return { onSelectNote, onOpenInNewTab };
}

// The rows are drawn once the view knows its scroller.
const cards = () => screen.findAllByRole("button");
const rows = (card: HTMLElement) => [...card.querySelectorAll(".row")].map((r) => [r.children[0].textContent, r.children[1].textContent]);

describe("DrawerView", () => {
  it("shows the empty drawer, not a plate of none", () => {
    setup([]);
    expect(screen.getByRole("heading").textContent).toBe("The drawer is empty.");
    expect(screen.getByText("No specimens collected yet.")).toBeTruthy();
    expect(document.querySelector(".plate")).toBeNull();
  });

  it("labels one specimen on the plate", () => {
    setup([note("a.html")]);
    expect(document.querySelector(".plate")?.textContent).toBe("COLLECTION · 1 SPECIMEN");
  });

  it("files the notes newest first with their rows and numbers", async () => {
    const day = 86_400_000;
    setup([
      note("old.html", { title: "Old", modified: new Date(Date.now() - 6 * day).toISOString() }),
      note("deep/dir/new.html", {
        title: "",
        subtitle: "A subtitle",
        tags: "a, b,,c,d",
        words: 1234,
        accent: "#b14358",
        modified: new Date(Date.now() - 36 * 3_600_000).toISOString(),
      }),
    ]);
    expect(document.querySelector(".plate")?.textContent).toBe("COLLECTION · 2 SPECIMENS");
    const [first, second] = await cards();
    expect(first.getAttribute("aria-label")).toBe("Untitled specimen");
    expect(first.querySelector(".title")?.textContent).toBe("Untitled");
    expect(first.querySelector(".subtitle")?.textContent).toBe("A subtitle");
    expect(rows(first)).toEqual([
      ["FILED", "yesterday"],
      ["CLASS", "a · b · c"],
      ["ORIGIN", "deep/dir"],
      ["EXTENT", `${(1234).toLocaleString()} words`],
    ]);
    expect(first.querySelector(".number")?.textContent).toBe("№ 001");
    expect((first.querySelector(".band") as HTMLElement).style.background).toBe("rgb(177, 67, 88)");

    expect(second.getAttribute("aria-label")).toBe("Old");
    expect(rows(second)).toEqual([
      ["FILED", "6 days ago"],
      ["CLASS", "UNCLASSIFIED"],
      ["ORIGIN", "ROOT"],
      ["EXTENT", "0 words"],
    ]);
    expect(second.querySelector(".number")?.textContent).toBe("№ 002");
    expect((second.querySelector(".band") as HTMLElement).style.background).toBe("var(--ink-muted)");
  });

  it("opens once per click or Enter, in a new tab with Command or Control", async () => {
    const { onSelectNote, onOpenInNewTab } = setup([note("a.html", { title: "A" })]);
    const [a] = await cards();
    await fireEvent.click(a);
    if (await fireEvent.keyDown(a, { key: "Enter", metaKey: true })) await fireEvent.click(a, { metaKey: true });
    expect(onSelectNote.mock.calls).toEqual([["a.html"]]);
    expect(onOpenInNewTab.mock.calls).toEqual([["a.html"]]);
  });
});
