import { fireEvent, render, screen, waitFor } from "@testing-library/svelte";
import { afterEach, describe, expect, it, vi } from "vitest";
import { deferred, FakeBridge, settle } from "../lib/fake-bridge";
import BacklinksPanel from "./BacklinksPanel.svelte";

afterEach(() => {
  vi.restoreAllMocks();
  delete window.__brenik_bridge;
});

const links = () => [...document.querySelectorAll(".link .name")].map((e) => e.textContent);

describe("BacklinksPanel", () => {
  it("asks by the path without .html and lists the linking notes by name", async () => {
    const bridge = new FakeBridge().on("get_backlinks", () => ["notes/weekly-plan.html", "b.html"]);
    const onNavigate = vi.fn();
    render(BacklinksPanel, { notePath: "a/b.html", onNavigate });
    await waitFor(() => expect(links()).toEqual(["notes/weekly plan", "b"]));
    expect(bridge.args("get_backlinks")).toEqual([{ target: "a/b" }]);
    expect(screen.getByText("Linked from")).toBeTruthy();
    expect(document.querySelector(".count")?.textContent).toBe("2");
    await fireEvent.click(screen.getByText("notes/weekly plan"));
    expect(onNavigate).toHaveBeenCalledWith("notes/weekly-plan.html");
  });

  it("leaves out the note's links to itself", async () => {
    const bridge = new FakeBridge().on("get_backlinks", () => ["a/b.html", "c.html"]);
    const { rerender } = render(BacklinksPanel, { notePath: "a/b.html" });
    await waitFor(() => expect(links()).toEqual(["c"]));
    expect(document.querySelector(".count")?.textContent).toBe("1");
    bridge.on("get_backlinks", () => ["self.html"]);
    await rerender({ notePath: "self.html" });
    await settle();
    expect(document.querySelector(".backlinks")).toBeNull();
  });

  it("shows no panel for a note nobody links to, nor after a failed load", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const bridge = new FakeBridge().on("get_backlinks", () => []);
    const { rerender } = render(BacklinksPanel, { notePath: "__virtual_1" });
    await settle();
    expect(document.querySelector(".backlinks")).toBeNull();
    bridge.on("get_backlinks", () => {
      throw "Database error: locked";
    });
    await rerender({ notePath: "x.html" });
    await settle();
    expect(document.querySelector(".backlinks")).toBeNull();
    expect(error).toHaveBeenCalledWith("Failed to load backlinks:", "Database error: locked");
  });

  it("shows only the reply for the newest note, whatever order replies come in", async () => {
    const replies = new Map([
      ["a", deferred<string[]>()],
      ["b", deferred<string[]>()],
    ]);
    new FakeBridge().on("get_backlinks", ({ target }) => replies.get(target as string)!.promise);
    const { rerender } = render(BacklinksPanel, { notePath: "a.html" });
    await rerender({ notePath: "b.html" });
    replies.get("b")!.resolve(["from-b.html"]);
    await settle();
    replies.get("a")!.resolve(["from-a.html"]);
    await settle();
    expect(links()).toEqual(["from b"]);
  });

  it("folding stays for the next note", async () => {
    new FakeBridge().on("get_backlinks", () => ["x.html"]);
    const { rerender } = render(BacklinksPanel, { notePath: "a.html" });
    await waitFor(() => expect(links()).toEqual(["x"]));
    await fireEvent.click(screen.getByRole("button", { name: /Linked from/ }));
    await rerender({ notePath: "b.html" });
    await waitFor(() => expect(document.querySelector(".count")?.textContent).toBe("1"));
    expect(links()).toEqual([]);
  });
});
