import { fireEvent, render, screen } from "@testing-library/svelte";
import { tick } from "svelte";
import { describe, expect, it, vi } from "vitest";
import { convertFileSrc } from "../lib/bridge";
import { note } from "../lib/test-notes";
import GalleryView from "./GalleryView.svelte";

async function setup(notes = [note("a.html", { cover_image: "a.png" })], vaultPath = "/Users/x/Vault") {
  const onSelectNote = vi.fn();
  const onOpenInNewTab = vi.fn();
  render(GalleryView, { notes, vaultPath, onSelectNote, onOpenInNewTab });
  // The tiles are drawn once the wall knows its size.
  for (let i = 0; i < 5; i++) await tick();
  return { onSelectNote, onOpenInNewTab };
}

const tiles = () => screen.queryAllByRole("button");

describe("GalleryView", () => {
  it.each([
    [[], "Your vault has no notes yet.", "Start writing to fill the wall."],
    [[note("a.html"), note("b.html", { cover_image: "  " })], "No notes with media yet.", "Embed an image, a figure, or a video to start your gallery."],
  ])("shows its empty notice", async (notes, title, hint) => {
    await setup(notes);
    expect(tiles()).toEqual([]);
    expect(screen.getByRole("heading").textContent).toBe(title);
    expect(screen.getByText(hint)).toBeTruthy();
  });

  it("hangs the notes with covers in list order, covers from the vault loaded lazily", async () => {
    await setup([
      note("sub/b.html", { title: "B", cover_image: "images/a.png", subtitle: "Sub", accent: "#3d5a4f" }),
      note("c.html"),
      note("a.html", { title: "", cover_image: "https://example.org/x.png" }),
    ]);
    expect(tiles().map((t) => [t.getAttribute("aria-label"), t.title])).toEqual([
      ["B", "B"],
      ["Untitled", "Untitled"],
    ]);
    const imgs = tiles().map((t) => t.querySelector("img")!);
    expect(imgs.map((i) => i.getAttribute("src"))).toEqual([convertFileSrc("/Users/x/Vault/images/a.png"), "https://example.org/x.png"]);
    expect(imgs.map((i) => [i.alt, i.getAttribute("loading")])).toEqual([
      ["", "lazy"],
      ["", "lazy"],
    ]);
    const [b, a] = tiles();
    expect(b.querySelector(".subtitle")?.textContent).toBe("Sub");
    expect((b.querySelector(".swatch") as HTMLElement).style.background).toBe("rgb(61, 90, 79)");
    expect(a.querySelector(".subtitle")).toBeNull();
    expect(a.querySelector(".swatch")).toBeNull();
  });

  it("puts a placeholder in place of a cover that fails, and the tile still opens", async () => {
    const { onSelectNote } = await setup([note("a.html", { title: "A", cover_image: "gone.png" }), note("b.html", { title: "B", cover_image: "ok.png" })]);
    const [a, b] = tiles();
    await fireEvent.error(a.querySelector("img")!);
    expect(a.querySelector("img")).toBeNull();
    expect(a.querySelector(".placeholder")).not.toBeNull();
    expect(b.querySelector("img")).not.toBeNull();
    await fireEvent.click(a);
    expect(onSelectNote).toHaveBeenCalledWith("a.html");
  });

  it("opens once per click or Enter, in a new tab with Command or Control", async () => {
    const { onSelectNote, onOpenInNewTab } = await setup([note("a.html", { title: "A", cover_image: "a.png" })]);
    const [a] = tiles();
    await fireEvent.click(a, { ctrlKey: true });
    if (await fireEvent.keyDown(a, { key: "Enter" })) await fireEvent.click(a);
    expect(onSelectNote.mock.calls).toEqual([["a.html"]]);
    expect(onOpenInNewTab.mock.calls).toEqual([["a.html"]]);
  });
});
