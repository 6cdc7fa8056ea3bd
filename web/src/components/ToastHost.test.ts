import { act, fireEvent, render, screen } from "@testing-library/svelte";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import ToastHost from "./ToastHost.svelte";

function texts() {
  return screen.queryAllByRole("alert").map((el) => el.querySelector(".text")?.textContent);
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("ToastHost", () => {
  it("stacks toasts oldest first and removes each 4000 ms after its own start", async () => {
    const { component } = render(ToastHost);
    await act(() => component.show("one"));
    await act(() => vi.advanceTimersByTime(300));
    await act(() => component.show("two", "success"));
    await act(() => vi.advanceTimersByTime(300));
    await act(() => component.show("three", "error"));
    expect(texts()).toEqual(["one", "two", "three"]);

    await act(() => vi.advanceTimersByTime(4000 - 600 - 1));
    expect(texts()).toEqual(["one", "two", "three"]);
    await act(() => vi.advanceTimersByTime(1));
    expect(texts()).toEqual(["two", "three"]);
    await act(() => vi.advanceTimersByTime(300));
    expect(texts()).toEqual(["three"]);
    await act(() => vi.advanceTimersByTime(300));
    expect(texts()).toEqual([]);
    expect(document.querySelector(".toast-host")).toBeNull();
  });

  it("dismissing removes exactly that toast; a new one with the same text stays", async () => {
    const { component } = render(ToastHost);
    await act(() => component.show("saved"));
    await act(() => component.show("other"));
    await fireEvent.click(screen.getAllByRole("button", { name: "Dismiss" })[0]);
    expect(texts()).toEqual(["other"]);
    await act(() => vi.advanceTimersByTime(1000));
    await act(() => component.show("saved"));
    await act(() => vi.advanceTimersByTime(2999));
    expect(texts()).toEqual(["other", "saved"]);
    // The dismissed toast's timer fires with the other one's and takes nothing of the new one.
    await act(() => vi.advanceTimersByTime(1));
    expect(texts()).toEqual(["saved"]);
    await act(() => vi.advanceTimersByTime(1000));
    expect(texts()).toEqual([]);
  });

  it("marks each kind with its dot and honours a duration", async () => {
    const { component } = render(ToastHost);
    for (const type of ["info", "success", "error", "other"]) await act(() => component.show(type, type));
    await act(() => component.show("short", "info", 100));
    const dots = screen.getAllByRole("alert").map((el) => el.querySelector(".dot")?.className);
    expect(dots.map((c) => c?.match(/dot-(\w+)/)?.[1])).toEqual(["accent", "accent", "error", "neutral", "accent"]);
    await act(() => vi.advanceTimersByTime(100));
    expect(texts()).toEqual(["info", "success", "error", "other"]);
  });
});
