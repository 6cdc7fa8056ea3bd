import { fireEvent, render, screen, waitFor } from "@testing-library/svelte";
import { afterEach, describe, expect, it, vi } from "vitest";
import { invoke } from "../lib/bridge";
import { deferred, FakeBridge } from "../lib/fake-bridge";
import { note as record } from "../lib/test-notes";
import type { FileEntry } from "../lib/records";
import { recordsByPath } from "../lib/tree";
import Sidebar from "./Sidebar.svelte";

const entry = (path: string, isDir = false, isNote = !isDir): FileEntry => ({
  name: path.split("/").pop()!,
  path,
  is_dir: isDir,
  is_brenik_note: isNote,
});


const ROOT = [entry("my-notes", true), entry("b-side.html"), entry("a.html"), entry("Archive", true)];
const FOLDER = [entry("my-notes/inner.html"), entry("my-notes/deeper", true)];
const LISTINGS: Record<string, FileEntry[]> = {
  "my-notes": FOLDER,
  "my-notes/deeper": [entry("my-notes/deeper/deepest", true), entry("my-notes/deeper/mid.html")],
  "my-notes/deeper/deepest": [entry("my-notes/deeper/deepest/leaf.html")],
};
const NOTES = [
  record("a.html", { title: "Alpha", tags: "x,,y", modified: "2024-01-01T00:00:00+00:00" }),
  record("my-notes/inner.html", { title: "Inner" }),
];

function setup(props: Record<string, unknown> = {}) {
  const bridge = new FakeBridge()
    .on("list_directory", ({ relPath }) => (relPath === null ? ROOT : (LISTINGS[relPath as string] ?? [])))
    .on("search_notes", () => [])
    .on("create_directory", () => null)
    .on("rename_directory", ({ newName }) => newName)
    .on("create_note", ({ title, parentDir }) => ({ path: `${parentDir}/${String(title).toLowerCase()}.html` }));
  const callbacks = {
    onSelectNote: vi.fn(),
    onOpenInNewTab: vi.fn(),
    onCreateNote: vi.fn(),
    onDeleteNote: vi.fn(),
    onRefresh: vi.fn(),
    onOpenInNewWindow: vi.fn(),
    onDuplicate: vi.fn(),
    onMove: vi.fn(),
    onToggleFavorite: vi.fn(),
    onRevealInFinder: vi.fn(),
    onRename: vi.fn(),
    onDeleteFolder: vi.fn(),
    onShowLibrary: vi.fn(),
  };
  // The App's folder actions, as far as the sidebar sees them.
  const actions = {
    createFolder: (name: string) => invoke("create_directory", { name, parentDir: null }),
    createNoteInFolder: (parentDir: string, title: string) => invoke("create_note", { title, parentDir }),
    renameFolder: (path: string, newName: string) => invoke("rename_directory", { path, newName }),
  };
  const result = render(Sidebar, { records: recordsByPath(NOTES), favorites: ["a.html"], activeNotePath: "a.html", ...callbacks, ...actions, ...props });
  return { bridge, ...callbacks, ...result };
}

const rowNames = () => [...document.querySelectorAll(".list .row .name")].map((e) => e.textContent);
const row = (name: string) => [...document.querySelectorAll<HTMLElement>(".list .row")].find((r) => r.querySelector(".name")?.textContent === name)!;
const menuItems = () => [...document.querySelectorAll(".menu .item, .menu .sep")].map((e) => e.textContent?.trim() || "—");

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  delete window.__brenik_bridge;
});

describe("the tree", () => {
  it("lists folders first, notes by their titles, with stars, chips and the active row", async () => {
    setup();
    await waitFor(() => expect(rowNames()).toEqual(["Archive", "my notes", "Alpha", "b side"]));
    expect(row("Alpha").classList.contains("active")).toBe(true);
    expect(row("Alpha").querySelector(".star")).not.toBeNull();
    expect([...row("Alpha").querySelectorAll(".chip")].map((c) => c.textContent)).toEqual(["x", "y"]);
    expect(row("my notes").classList.contains("is-dir")).toBe(true);
  });

  it("a note whose title another note has shows its file beside the title, in the tree and the results", async () => {
    vi.useFakeTimers();
    const notes = [...NOTES, record("my-notes/alpha.html", { title: "Alpha" })];
    const { bridge } = setup({ records: recordsByPath(notes), notes });
    bridge.on("search_notes", () => [
      { path: "my-notes/alpha.html", title: "Alpha", snippet: "" },
      { path: "my-notes/inner.html", title: "Inner", snippet: "" },
    ]);
    const files = () => [...document.querySelectorAll(".list .row")].map((r) => [r.querySelector(".name")?.textContent, r.querySelector(".file")?.textContent ?? null]);
    await vi.waitFor(() => expect(rowNames()).toContain("Alpha"));
    await fireEvent.click(row("my notes"));
    await vi.waitFor(() => expect(rowNames()).toContain("Inner"));
    expect(files()).toEqual([
      ["Archive", null],
      ["my notes", null],
      ["Inner", null],
      ["deeper", null],
      ["Alpha", "a.html"],
      ["b side", null],
    ]);
    await fireEvent.input(screen.getByRole("searchbox", { name: "Search" }), { target: { value: "alpha" } });
    await vi.advanceTimersByTimeAsync(250);
    expect(files()).toEqual([
      ["Alpha", "alpha.html"],
      ["Inner", null],
    ]);
  });

  it("a root folder opens and closes; a note come or gone lists it again", async () => {
    const { bridge, rerender } = setup();
    await waitFor(() => expect(rowNames()).toContain("my notes"));
    await fireEvent.click(row("my notes"));
    await waitFor(() => expect(rowNames()).toEqual(["Archive", "my notes", "Inner", "deeper", "Alpha", "b side"]));
    bridge.calls = [];
    await rerender({ pathsRevision: 1 });
    await waitFor(() => expect(bridge.args("list_directory")).toEqual([{ relPath: null }, { relPath: "my-notes" }]));
    await fireEvent.click(row("my notes"));
    expect(rowNames()).toEqual(["Archive", "my notes", "Alpha", "b side"]);
  });

  it.each([
    ["by name", null, ["Archive", "my notes", "Alpha saved", "Beta"]],
    ["by modified, newest first", "Modified", ["Archive", "my notes", "Beta", "Alpha saved"]],
  ])("a record replaced at its path renames its row and lists nothing again, sorted %s", async (_, sortItem, names) => {
    const beta = record("b-side.html", { title: "Beta", modified: "2024-02-01T00:00:00+00:00" });
    const { bridge, rerender } = setup({ records: recordsByPath([...NOTES, beta]) });
    await waitFor(() => expect(rowNames()).toContain("Alpha"));
    if (sortItem) {
      await fireEvent.click(screen.getByRole("button", { name: "Sort" }));
      await fireEvent.click(screen.getByRole("menuitem", { name: sortItem }));
    }
    bridge.calls = [];
    const saved = record("a.html", { title: "Alpha saved", modified: "2023-06-01T00:00:00+00:00" });
    await rerender({ records: recordsByPath([saved, NOTES[1], beta]) });
    await waitFor(() => expect(rowNames()).toEqual(names));
    expect(bridge.args("list_directory")).toEqual([]);
  });

  it("folders open at every depth, with their own icons, indents and New note here", async () => {
    const { bridge } = setup();
    await waitFor(() => expect(rowNames()).toContain("my notes"));
    for (const name of ["my notes", "deeper", "deepest"]) {
      await waitFor(() => expect(rowNames()).toContain(name));
      await fireEvent.click(row(name));
    }
    await waitFor(() => expect(rowNames()).toContain("leaf"));
    expect(rowNames()).toEqual(["Archive", "my notes", "Inner", "deeper", "deepest", "leaf", "mid", "Alpha", "b side"]);
    const indents = ["my notes", "deeper", "deepest", "leaf"].map((n) => row(n).style.paddingLeft || "root");
    expect(indents).toEqual(["root", "32px", "54px", "76px"]);
    expect(["deeper", "deepest"].map((n) => [row(n).getAttribute("aria-expanded"), row(n).querySelector(".glyph")?.innerHTML.includes("M1.5 13l2-6")])).toEqual([
      ["true", true],
      ["true", true],
    ]);
    await fireEvent.click(row("deeper"));
    expect(rowNames()).toEqual(["Archive", "my notes", "Inner", "deeper", "Alpha", "b side"]);
    expect(row("deeper").getAttribute("aria-expanded")).toBe("false");
    // New note here on the nested folder opens it, its input indented like its entries.
    await fireEvent.contextMenu(row("deeper"));
    await fireEvent.click(screen.getByRole("menuitem", { name: "New note here" }));
    const input = await screen.findByPlaceholderText("Note title");
    expect((input.parentElement as HTMLElement).style.paddingLeft).toBe("54px");
    await fireEvent.input(input, { target: { value: "Deep idea" } });
    await fireEvent.keyDown(input, { key: "Enter" });
    await waitFor(() => expect(bridge.args("create_note")).toEqual([{ title: "Deep idea", parentDir: "my-notes/deeper" }]));
  });

  it("the keyboard moves through the tree, opening and closing folders", async () => {
    const { onSelectNote } = setup();
    await waitFor(() => expect(rowNames()).toContain("Archive"));
    const focused = () => document.activeElement?.querySelector(".name")?.textContent;
    const key = async (k: string) => {
      await fireEvent.keyDown(document.activeElement!, { key: k });
      await waitFor(() => expect(document.activeElement?.classList.contains("row")).toBe(true));
    };
    // One row takes the Tab key's stop: the active note's.
    expect([...document.querySelectorAll(".list .row")].filter((r) => r.getAttribute("tabindex") === "0").map((r) => r.querySelector(".name")?.textContent)).toEqual(["Alpha"]);
    row("Archive").focus();
    await key("ArrowDown");
    expect(focused()).toBe("my notes");
    await key("ArrowRight");
    await waitFor(() => expect(rowNames()).toContain("Inner"));
    await key("ArrowRight");
    expect(focused()).toBe("Inner");
    await key("ArrowDown");
    await key("ArrowRight");
    await waitFor(() => expect(rowNames()).toContain("mid"));
    await key("ArrowLeft");
    expect(rowNames()).not.toContain("mid");
    await key("ArrowLeft");
    expect(focused()).toBe("my notes");
    await key("End");
    expect(focused()).toBe("b side");
    // Enter is the row's own click.
    await fireEvent.click(document.activeElement!);
    expect(onSelectNote).toHaveBeenCalledWith("b-side.html");
  });

  it("a failed root listing shows the empty folder text", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const { bridge } = setup();
    bridge.on("list_directory", () => {
      throw "Invalid vault path: No folder open";
    });
    await waitFor(() => expect(rowNames().length).toBe(4));
    await fireEvent.click(screen.getByRole("button", { name: "New folder" }));
    const input = screen.getByPlaceholderText("Folder name");
    await fireEvent.input(input, { target: { value: "Fresh" } });
    await fireEvent.keyDown(input, { key: "Enter" });
    await screen.findByText("This folder is empty.");
    expect(error).toHaveBeenCalledWith("Failed to list directory:", "Invalid vault path: No folder open");
  });

  it("clicks open notes in the current or a new tab; folders never act as notes", async () => {
    const { onSelectNote, onOpenInNewTab } = setup();
    await waitFor(() => expect(rowNames()).toContain("Alpha"));
    await fireEvent.click(row("Alpha"));
    await fireEvent.click(row("Alpha"), { ctrlKey: true });
    await fireEvent.click(row("b side"), { metaKey: true });
    await fireEvent(row("Alpha"), new MouseEvent("auxclick", { bubbles: true, button: 1 }));
    await fireEvent(row("my notes"), new MouseEvent("auxclick", { bubbles: true, button: 1 }));
    expect(onSelectNote.mock.calls).toEqual([["a.html"]]);
    expect(onOpenInNewTab.mock.calls).toEqual([["a.html"], ["b-side.html"], ["a.html"]]);
  });

  it("sorting by modified puts notes without a record last and never moves folders", async () => {
    setup();
    await waitFor(() => expect(rowNames()).toContain("Alpha"));
    await fireEvent.click(screen.getByRole("menuitem", { name: /Modified/ }));
    expect(rowNames()).toEqual(["Archive", "my notes", "Alpha", "b side"]);
    expect(screen.getByRole("menuitem", { name: /Modified/ }).textContent).toContain("↓");
    await fireEvent.click(screen.getByRole("menuitem", { name: /Modified/ }));
    expect(rowNames()).toEqual(["Archive", "my notes", "b side", "Alpha"]);
  });

  it("the sort menu shows under the pointer or after Enter on its button, not on focus alone", async () => {
    setup();
    const button = screen.getByRole("button", { name: "Sort" });
    const sort = button.parentElement!;
    const open = () => document.querySelector(".sort-menu")!.classList.contains("open");
    await fireEvent.mouseEnter(sort);
    expect(open()).toBe(true);
    // A click of the pointer leaves it as the pointer has it.
    await fireEvent.click(button, { detail: 1 });
    expect(open()).toBe(true);
    await fireEvent.mouseLeave(sort);
    expect(open()).toBe(false);
    button.focus();
    expect(open()).toBe(false);
    // Enter or Space on the button is a click with no pointer.
    await fireEvent.click(button, { detail: 0 });
    expect(open()).toBe(true);
    await fireEvent.keyDown(screen.getByRole("menuitem", { name: /Created/ }), { key: "Escape" });
    expect([open(), document.activeElement]).toEqual([false, button]);
    await fireEvent.click(button, { detail: 0 });
    await fireEvent.focusOut(button, { relatedTarget: document.body });
    expect(open()).toBe(false);
  });
});

describe("search", () => {
  it("sends one trimmed query 200 ms after the last keystroke; blank text shows the tree", async () => {
    vi.useFakeTimers();
    const { bridge } = setup();
    const field = screen.getByRole("searchbox", { name: "Search" });
    for (const text of [" p", " pl", " pla", " plan", " plan "]) {
      await fireEvent.input(field, { target: { value: text } });
      await vi.advanceTimersByTimeAsync(50);
    }
    expect(screen.getByText("Searching…")).toBeTruthy();
    await vi.advanceTimersByTimeAsync(200);
    // What was typed goes as words of plain text, the last one a prefix.
    expect(bridge.args("search_notes")).toEqual([{ query: '"plan"*' }]);
    await vi.advanceTimersByTimeAsync(0);
    expect(screen.getByText("No matches")).toBeTruthy();
    await fireEvent.input(field, { target: { value: "   " } });
    await vi.advanceTimersByTimeAsync(500);
    expect(bridge.args("search_notes").length).toBe(1);
    expect(rowNames()).toContain("Alpha");
    // Text without a word matches nothing, and says so without asking.
    await fireEvent.input(field, { target: { value: "* -" } });
    expect(screen.getByText("No matches")).toBeTruthy();
    await vi.advanceTimersByTimeAsync(500);
    expect(bridge.args("search_notes").length).toBe(1);
  });

  it("shows only the reply to the newest text; snippets show markup as text", async () => {
    vi.useFakeTimers();
    const { bridge } = setup();
    const older = deferred();
    bridge.on("search_notes", ({ query }) =>
      query === "old"
        ? older.promise
        : [{ path: "a.html", title: "Alpha", snippet: '<img src="x.png"> a <mark>new</mark> hit &amp;' }],
    );
    const field = screen.getByRole("searchbox", { name: "Search" });
    await fireEvent.input(field, { target: { value: "old" } });
    await vi.advanceTimersByTimeAsync(200);
    await fireEvent.input(field, { target: { value: "new" } });
    await vi.advanceTimersByTimeAsync(200);
    older.resolve([{ path: "b-side.html", title: "Stale", snippet: "" }]);
    await vi.advanceTimersByTimeAsync(0);
    expect(rowNames()).toEqual(["Alpha"]);
    const snippet = document.querySelector(".snippet")!;
    expect(snippet.textContent).toBe('<img src="x.png"> a new hit &amp;');
    expect(snippet.querySelector("img")).toBeNull();
    expect(snippet.querySelector("mark")?.textContent).toBe("new");
  });
});

describe("context menus", () => {
  it("a note's menu offers its actions and each reports the path and shown name", async () => {
    const { onRename, onToggleFavorite, onDeleteNote } = setup();
    await waitFor(() => expect(rowNames()).toContain("Alpha"));
    await fireEvent.contextMenu(row("Alpha"), { clientX: 10, clientY: 10 });
    expect(menuItems()).toEqual([
      "Open in new tab",
      "Open in new window",
      "—",
      "Duplicate",
      "Move to…",
      "Remove from favorites",
      "—",
      "Show in file manager",
      "—",
      "Rename…",
      "Delete",
    ]);
    await fireEvent.click(screen.getByRole("menuitem", { name: "Rename…" }));
    expect(onRename).toHaveBeenCalledWith("a.html", "Alpha");
    expect(document.querySelector(".menu")).toBeNull();
    await fireEvent.contextMenu(row("b side"));
    expect(menuItems()).toContain("Add to favorites");
    await fireEvent.click(screen.getByRole("menuitem", { name: "Add to favorites" }));
    await fireEvent.contextMenu(row("b side"));
    await fireEvent.click(screen.getByRole("menuitem", { name: "Delete" }));
    expect(onToggleFavorite).toHaveBeenCalledWith("b-side.html");
    expect(onDeleteNote).toHaveBeenCalledWith("b-side.html");
  });

  it("opens inside the window, and goes on Escape, a click elsewhere or a click into a frame", async () => {
    setup();
    await waitFor(() => expect(rowNames()).toContain("Alpha"));
    vi.spyOn(window, "innerHeight", "get").mockReturnValue(400);
    await fireEvent.contextMenu(row("Alpha"), { clientX: 40, clientY: 380 });
    const menu = document.querySelector<HTMLElement>(".menu")!;
    expect([menu.style.left, menu.style.top]).toEqual(["40px", "84px"]);
    await fireEvent.click(menu);
    expect(document.querySelector(".menu")).not.toBeNull();
    await fireEvent.keyDown(window, { key: "Escape" });
    expect(document.querySelector(".menu")).toBeNull();
    await fireEvent.contextMenu(row("my notes"));
    expect(menuItems()).toEqual(["New note here", "—", "Show in file manager", "—", "Rename…", "Delete"]);
    await fireEvent.click(document.body);
    expect(document.querySelector(".menu")).toBeNull();
    // A click into the preview frame only takes the focus from the page.
    await fireEvent.contextMenu(row("my notes"));
    await fireEvent.blur(window);
    expect(document.querySelector(".menu")).toBeNull();
  });

  it("renames a folder through the prompt, with spaces, unless the name is unchanged", async () => {
    const { bridge, onRefresh } = setup();
    await waitFor(() => expect(rowNames()).toContain("my notes"));
    const rename = async (answer: string) => {
      await fireEvent.contextMenu(row("my notes"));
      await fireEvent.click(screen.getByRole("menuitem", { name: "Rename…" }));
      const field = screen.getByRole<HTMLInputElement>("textbox", { name: "" });
      expect(field.value).toBe("my notes");
      await fireEvent.input(field, { target: { value: answer } });
      await fireEvent.submit(field.form!);
    };
    await rename("my notes");
    expect(bridge.args("rename_directory")).toEqual([]);
    await rename(" my notes 2 ");
    await waitFor(() => expect(onRefresh).toHaveBeenCalledTimes(1));
    expect(bridge.args("rename_directory")).toEqual([{ path: "my-notes", newName: "my notes 2" }]);
  });

  it("New note here hands the trimmed title and the folder over, and keeps its input when that fails", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const { bridge } = setup();
    await waitFor(() => expect(rowNames()).toContain("my notes"));
    bridge.on("create_note", () => {
      throw "IO error: No space left on device (os error 28)";
    });
    await fireEvent.contextMenu(row("my notes"));
    await fireEvent.click(screen.getByRole("menuitem", { name: "New note here" }));
    const input = await screen.findByPlaceholderText("Note title");
    await fireEvent.input(input, { target: { value: " Idea " } });
    await fireEvent.keyDown(input, { key: "Enter" });
    await waitFor(() => expect(error).toHaveBeenCalledWith("Failed to create note in folder:", "IO error: No space left on device (os error 28)"));
    expect(screen.getByPlaceholderText<HTMLInputElement>("Note title").value).toBe(" Idea ");
    bridge.on("create_note", ({ title, parentDir }) => ({ path: `${parentDir}/${String(title).toLowerCase()}.html` }));
    await fireEvent.keyDown(screen.getByPlaceholderText("Note title"), { key: "Enter" });
    await waitFor(() => expect(screen.queryByPlaceholderText("Note title")).toBeNull());
    expect(bridge.args("create_note")).toEqual([
      { title: "Idea", parentDir: "my-notes" },
      { title: "Idea", parentDir: "my-notes" },
    ]);
  });
});

describe("toolbar", () => {
  it("New note hands the trimmed title over; a blank one does nothing", async () => {
    const { onCreateNote } = setup();
    await fireEvent.click(screen.getByRole("button", { name: "New note" }));
    const input = screen.getByPlaceholderText("Note title");
    const create = screen.getByRole<HTMLButtonElement>("button", { name: "Create" });
    await fireEvent.input(input, { target: { value: "   " } });
    expect(create.disabled).toBe(true);
    await fireEvent.keyDown(input, { key: "Enter" });
    await fireEvent.input(input, { target: { value: " Plan " } });
    await fireEvent.click(create);
    expect(onCreateNote.mock.calls).toEqual([["Plan"]]);
    expect(screen.queryByPlaceholderText("Note title")).toBeNull();
  });

  it("New folder keeps its input open when the folder cannot be made", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const { bridge, onRefresh } = setup();
    bridge.on("create_directory", () => {
      throw "Note already exists: Ideas";
    });
    await fireEvent.click(screen.getByRole("button", { name: "New folder" }));
    const input = screen.getByPlaceholderText("Folder name");
    await fireEvent.input(input, { target: { value: " Ideas " } });
    await fireEvent.keyDown(input, { key: "Enter" });
    await waitFor(() => expect(error).toHaveBeenCalledWith("Failed to create folder:", "Note already exists: Ideas"));
    expect(bridge.args("create_directory")).toEqual([{ name: "Ideas", parentDir: null }]);
    expect(screen.getByPlaceholderText<HTMLInputElement>("Folder name").value).toBe(" Ideas ");
    expect(onRefresh).not.toHaveBeenCalled();
    await fireEvent.keyDown(input, { key: "Escape" });
    expect(screen.queryByPlaceholderText("Folder name")).toBeNull();
  });
});
