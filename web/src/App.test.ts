import { fireEvent, render, screen, waitFor } from "@testing-library/svelte";
import { afterEach, describe, expect, it, vi } from "vitest";
import App from "./App.svelte";
import { deferred, FakeBridge, FakeVault } from "./lib/fake-bridge";

afterEach(() => {
  vi.restoreAllMocks();
  delete window.__brenik_bridge;
});

function vault(last: string | null = "/home/u/vault") {
  const bridge = new FakeBridge()
    .on("list_directory", () => [{ name: "plan.html", path: "plan.html", is_dir: false, is_brenik_note: true }])
    .on("get_backlinks", () => []);
  const v = new FakeVault(bridge, { "plan.html": { title: "Plan", body: "<p>plan</p>" } });
  v.lastVault = last;
  return { bridge, v };
}

describe("App", () => {
  it("shows the welcome screen without a last vault; its link opens the CLI dialog", async () => {
    vault(null);
    render(App);
    expect(screen.getByRole("heading", { name: "Brenik" })).toBeTruthy();
    expect(screen.getByText("A notebook that leaves plain HTML on disk. One page, one file, yours.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Open a folder" })).toBeTruthy();
    expect(document.querySelector(".fine-print")?.textContent).toBe("Pick any folder on your computer. Each note is an .html file.");
    await fireEvent.click(screen.getByRole("button", { name: "Install the brenik CLI" }));
    expect(screen.getByRole("heading", { name: "Command-line Interface" })).toBeTruthy();
  });

  it("opens the last vault into the working layout with the empty state", async () => {
    vault();
    render(App);
    await screen.findByRole("button", { name: "Hide sidebar" });
    expect(document.querySelector(".tabbar")).toBeNull();
    expect(screen.getByRole("button", { name: /New note.*Ctrl\+T/ })).toBeTruthy();
    expect(screen.getByRole("button", { name: /Open file.*Ctrl\+O/ })).toBeTruthy();
  });

  it("lists the top level while a large notes list is still on its way, and the tree shows that listing", async () => {
    const { bridge } = vault();
    const fetched = deferred<void>();
    const native = window.__brenik_bridge!;
    // A large reply is fetched after the program has answered.
    window.__brenik_bridge = {
      ...native,
      invoke: async (cmd, args, answered) => {
        const value = await native.invoke(cmd, args, answered);
        if (cmd === "open_vault") await fetched.promise;
        return value;
      },
    };
    render(App);
    await waitFor(() => expect(bridge.args("list_directory")).toEqual([{ relPath: null }]));
    expect(document.querySelector(".sidebar")).toBeNull();
    fetched.resolve();
    await waitFor(() => expect(document.querySelector(".sidebar .row")?.textContent).toContain("Plan"));
    expect(bridge.args("list_directory")).toEqual([{ relPath: null }]);
  });

  it("opens the note of a wiki link the program reports clicked in the preview", async () => {
    const { bridge } = vault();
    render(App);
    await screen.findByRole("button", { name: "Hide sidebar" });
    const tabTitles = () => screen.getAllByRole("tab").map((t) => t.querySelector(".label")?.textContent);
    bridge.link("plan");
    await waitFor(() => expect(tabTitles()).toEqual(["Plan"]));
    bridge.link("plan", true);
    bridge.link("nowhere");
    await screen.findByText("Note not found: nowhere");
    expect(tabTitles()).toEqual(["Plan"]);
    // A plain link, by the address it resolved to.
    bridge.link("brenik-file://localhost/home/u/vault/sub/gone%20page.html#top");
    await screen.findByText("Note not found: sub/gone page.html");
  });

  it("takes the shortcut keys the program sends for the whole window", async () => {
    const { bridge } = vault();
    render(App);
    await screen.findByRole("button", { name: "Hide sidebar" });
    bridge.shortcut("t");
    await waitFor(() => expect(screen.getAllByRole("tab").map((t) => t.title)).toEqual(["Untitled"]));
    bridge.shortcut("w");
    await waitFor(() => expect(screen.queryAllByRole("tab")).toEqual([]));
  });

  it("the rail chooses views and keeps the tabs; the header shows the save state", async () => {
    const { v } = vault();
    render(App);
    const row = await waitFor(() => {
      const r = [...document.querySelectorAll<HTMLElement>(".sidebar .row")].find((e) => e.textContent?.includes("Plan"));
      if (!r) throw new Error("no row");
      return r;
    });
    await fireEvent.click(row);
    const title = await screen.findByRole<HTMLInputElement>("textbox", { name: "Title" });
    expect(title.value).toBe("Plan");
    expect(document.querySelector(".save-status")?.textContent?.trim()).toBe("Saved");
    await fireEvent.input(title, { target: { value: "Plan B" } });
    expect(document.querySelector(".save-status")?.textContent?.trim()).toBe("Unsaved");
    const save = screen.getByRole<HTMLButtonElement>("button", { name: "Save" });
    expect(save.disabled).toBe(false);

    await fireEvent.click(screen.getByRole("button", { name: "Hide sidebar" }));
    expect(screen.getAllByRole("button").map((b) => b.getAttribute("aria-label")).filter(Boolean)).toEqual(
      expect.arrayContaining(["Show sidebar", "Library", "Shelf", "Gallery", "Specimen drawer", "Install CLI"]),
    );
    await fireEvent.click(screen.getByRole("button", { name: "Shelf" }));
    await waitFor(() => expect(screen.queryByRole("textbox", { name: "Title" })).toBeNull());
    // Leaving the tab for the view wrote the title edit.
    expect(v.files.get("plan.html")?.title).toBe("Plan B");
    expect(screen.getAllByRole("tab").map((t) => t.getAttribute("aria-selected"))).toEqual(["false"]);
    await fireEvent.click(screen.getByRole("tab"));
    await screen.findByRole("textbox", { name: "Title" });
  });
});
