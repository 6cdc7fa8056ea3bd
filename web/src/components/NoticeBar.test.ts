import { fireEvent, render, screen } from "@testing-library/svelte";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppState } from "../lib/app.svelte";
import { FakeBridge, FakeVault } from "../lib/fake-bridge";
import NoticeBar from "./NoticeBar.svelte";

describe("NoticeBar", () => {
  it("shows each notice with its text and offers to look again; nothing when there is none", async () => {
    const onRecheck = vi.fn();
    const { rerender } = render(NoticeBar, {
      notices: [
        { id: "settings", text: "The settings file cannot be used" },
        { id: "watch", text: "Raise fs.inotify.max_user_watches" },
      ],
      onRecheck,
    });
    const shown = [...document.querySelectorAll(".notice")].map((n) => [n.getAttribute("data-notice"), n.querySelector(".text")?.textContent]);
    expect(shown).toEqual([
      ["settings", "The settings file cannot be used"],
      ["watch", "Raise fs.inotify.max_user_watches"],
    ]);
    // One offer for the whole bar: looking again reads every notice.
    await fireEvent.click(screen.getByRole("button", { name: "Check again" }));
    expect(onRecheck).toHaveBeenCalledOnce();

    await rerender({ notices: [], onRecheck });
    expect(document.querySelector(".notice-bar")).toBeNull();
  });
});

// The page's side of the notices: which it asks for, and when.
describe("the page's notices", () => {
  let bridge: FakeBridge;
  let notices: { id: string; text: string }[];
  beforeEach(() => {
    bridge = new FakeBridge();
    new FakeVault(bridge, { "plan.html": { title: "Plan", body: "" } });
    notices = [];
    bridge.on("get_notices", () => notices).on("rescan_vault", () => null);
  });
  afterEach(() => {
    delete window.__brenik_bridge;
  });

  it("a favourite refused for unreadable settings shows the lasting notice instead of a toast", async () => {
    const app = new AppState();
    const toasts: string[] = [];
    app.toasts = { show: (text) => void toasts.push(text) };
    await app.start("");
    bridge.on("toggle_favorite", () => {
      notices = [{ id: "settings", text: "The settings file cannot be used: /h/settings.json" }];
      throw "Parse error: /h/settings.json: parse error";
    });
    await app.toggleFavorite("plan.html");
    expect(app.notices.map((n) => n.id)).toEqual(["settings"]);
    expect(toasts).toEqual([]);

    // Any other failure still toasts.
    notices = [];
    bridge.on("toggle_favorite", () => {
      throw "IO error: disk full";
    });
    await app.toggleFavorite("plan.html");
    expect(app.notices).toEqual([]);
    expect(toasts).toEqual(["Favorite failed: IO error: disk full"]);
  });

  it("a push brings the notices anew; focus reads unwatched folders only while the watch notice is up", async () => {
    const app = new AppState();
    await app.start("");
    notices = [{ id: "watch", text: "Raise fs.inotify.max_user_watches" }];
    bridge.push("notices-changed", { root: "/home/u/vault" });
    await vi.waitFor(() => expect(app.notices.map((n) => n.id)).toEqual(["watch"]));

    bridge.calls = [];
    app.windowFocused();
    await vi.waitFor(() => expect(bridge.commands()).toEqual(["rescan_vault", "get_notices"]));

    notices = [];
    await app.refreshNotices();
    bridge.calls = [];
    app.windowFocused();
    expect(bridge.commands()).toEqual([]);
  });
});
