import { fireEvent, render, screen } from "@testing-library/svelte";
import { describe, expect, it, vi } from "vitest";
import TabBar from "./TabBar.svelte";

const TABS = [
  { id: 0, path: "a.html", title: "Alpha", isDirty: false },
  { id: 3, path: "b.html", title: "", isDirty: true },
];

function setup() {
  const onSelectTab = vi.fn();
  const onCloseTab = vi.fn();
  const onNewTab = vi.fn();
  render(TabBar, { tabs: TABS, activeIdx: 0, onSelectTab, onCloseTab, onNewTab });
  return { onSelectTab, onCloseTab, onNewTab };
}

describe("TabBar", () => {
  it("shows titles, Untitled for an empty one, the selected tab and the dirty dot", () => {
    setup();
    const tabs = screen.getAllByRole("tab");
    expect(tabs.map((t) => [t.querySelector(".label")?.textContent, t.getAttribute("aria-selected")])).toEqual([
      ["Alpha", "true"],
      ["Untitled", "false"],
    ]);
    expect(screen.getByRole("button", { name: "Close Untitled" }).querySelector(".dot")).not.toBeNull();
    expect(screen.getByRole("button", { name: "Close Alpha" }).querySelector(".dot")).toBeNull();
    expect(screen.getByRole("button", { name: "New tab" }).title).toBe("New tab (Ctrl+T)");
  });

  it("tells in its tooltip the whole title and the note's path, of a new tab the title alone", () => {
    render(TabBar, { tabs: [...TABS, { id: 5, path: "__virtual_5", title: "Draft", isDirty: false, isVirtual: true }], activeIdx: 0 });
    expect(screen.getAllByRole("tab").map((t) => t.title)).toEqual(["Alpha\na.html", "Untitled\nb.html", "Draft"]);
  });

  it("clicks and keys select, middle click and the close button close", async () => {
    const { onSelectTab, onCloseTab, onNewTab } = setup();
    const [, second] = screen.getAllByRole("tab");
    await fireEvent.click(second);
    await fireEvent.keyDown(second, { key: "Enter" });
    await fireEvent.keyDown(second, { key: " " });
    await fireEvent(second, new MouseEvent("auxclick", { bubbles: true, cancelable: true, button: 1 }));
    await fireEvent.click(screen.getByRole("button", { name: "Close Alpha" }));
    await fireEvent.click(screen.getByRole("button", { name: "New tab" }));
    expect(onSelectTab.mock.calls).toEqual([[1], [1], [1]]);
    expect(onCloseTab.mock.calls).toEqual([[1], [0]]);
    expect(onNewTab).toHaveBeenCalledTimes(1);
  });

  it("Enter on a focused close button closes without selecting", async () => {
    const { onSelectTab } = setup();
    await fireEvent.keyDown(screen.getByRole("button", { name: "Close Untitled" }), { key: "Enter" });
    expect(onSelectTab).not.toHaveBeenCalled();
  });

  it.each([
    [0, 300, 500, [false, true]],
    [100, 300, 500, [true, true]],
    [200, 300, 500, [true, false]],
    [0, 300, 300, [false, false]],
  ])("at scroll %d of a %d px strip holding %d px, fades the ends that hide tabs", async (left, width, content, cut) => {
    setup();
    const row = screen.getByRole("tablist");
    Object.defineProperties(row, {
      // Held where the case puts it: jsdom lays nothing out for the strip's own scrolling.
      scrollLeft: { get: () => left, set: () => {}, configurable: true },
      clientWidth: { value: width, configurable: true },
      scrollWidth: { value: content, configurable: true },
    });
    await fireEvent.scroll(row);
    expect([row.classList.contains("cut-left"), row.classList.contains("cut-right")]).toEqual(cut);
  });

  it("with more tabs than fit, the wheel and the arrows at its ends scroll the strip", async () => {
    setup();
    const row = screen.getByRole("tablist");
    let left = 0;
    Object.defineProperties(row, {
      scrollLeft: { get: () => left, set: (v: number) => (left = Math.max(0, Math.min(v, 200))), configurable: true },
      clientWidth: { value: 300, configurable: true },
      scrollWidth: { value: 500, configurable: true },
    });
    const scrolls: number[] = [];
    row.scrollBy = ((options: ScrollToOptions) => scrolls.push(options.left ?? 0)) as typeof row.scrollBy;
    await fireEvent.scroll(row);
    const earlier = screen.getByRole<HTMLButtonElement>("button", { name: "Scroll tabs left" });
    const later = screen.getByRole<HTMLButtonElement>("button", { name: "Scroll tabs right" });
    expect([earlier.disabled, later.disabled]).toEqual([true, false]);
    // An up-and-down wheel moves it sideways, and the page not at all.
    const wheel = new WheelEvent("wheel", { deltaY: 120, bubbles: true, cancelable: true });
    row.dispatchEvent(wheel);
    expect([left, wheel.defaultPrevented]).toEqual([120, true]);
    await fireEvent.scroll(row);
    expect([earlier.disabled, later.disabled]).toEqual([false, false]);
    await fireEvent.click(later);
    await fireEvent.click(earlier);
    expect(scrolls).toEqual([240, -240]);
  });

  it("shows no arrows and leaves the wheel alone while every tab fits", async () => {
    setup();
    const row = screen.getByRole("tablist");
    Object.defineProperties(row, {
      clientWidth: { value: 300, configurable: true },
      scrollWidth: { value: 300, configurable: true },
    });
    await fireEvent.scroll(row);
    expect(screen.queryByRole("button", { name: "Scroll tabs left" })).toBeNull();
    const wheel = new WheelEvent("wheel", { deltaY: 120, bubbles: true, cancelable: true });
    row.dispatchEvent(wheel);
    expect(wheel.defaultPrevented).toBe(false);
  });
});
