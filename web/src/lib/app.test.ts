import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppState } from "./app.svelte";
import { isScriptless, markRunning, previewHash } from "./editor/hung-preview";
import { deferred, FakeBridge, FakeVault, type FakeNote } from "./fake-bridge";
import { AUTOSAVE_MS, KEEP_UNSAVED_MS } from "./tabs.svelte";

const NOTES: Record<string, FakeNote> = {
  "plan.html": { title: "Plan", body: "<p>plan</p>" },
  "notes/my-plan.html": { title: "My Plan", body: "<p>mine</p>" },
  "notes/other.html": { title: "Other", body: "" },
};

async function setup(files: Record<string, FakeNote> = NOTES, search = "", ended: Record<string, unknown>[] = []) {
  const bridge = new FakeBridge();
  const vault = new FakeVault(bridge, files);
  vault.endedDrafts = ended;
  const app = new AppState();
  const toasts: [string, string | undefined][] = [];
  app.toasts = { show: (text, kind) => void toasts.push([text, kind]) };
  // The editor of the active tab, as the page's keyed editor holds it.
  let editor: { id: number; html: string } | null = null;
  app.editors = new Proxy(
    {},
    {
      get: (_, key) => {
        const active = app.tabs.active;
        if (!active || String(active.id) !== String(key)) return undefined;
        if (editor?.id !== active.id) editor = { id: active.id, html: active.currentHtml };
        return {
          getHTML: () => editor!.html,
          showBody: (html: string) => void (editor!.html = html),
        };
      },
    },
  ) as AppState["editors"];
  const type = (html: string) => {
    void app.editors[app.tabs.active!.id];
    editor!.html = html;
    return app.tabs.onEdit();
  };
  await app.start(search);
  bridge.calls = [];
  return { app, bridge, vault, toasts, type, paths: () => app.tabs.tabs.map((t) => t.path) };
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  delete window.__brenik_bridge;
});

describe("start-up", () => {
  it("without a last vault the page stays on the welcome screen and calls nothing else", async () => {
    const bridge = new FakeBridge();
    new FakeVault(bridge).lastVault = null;
    const app = new AppState();
    await app.start("");
    expect(app.vault.open).toBe(false);
    expect(bridge.commands()).toEqual(["get_last_vault"]);
  });

  it("opens the last vault with its favourites", async () => {
    const bridge = new FakeBridge();
    const vault = new FakeVault(bridge, NOTES);
    vault.favorites = ["plan.html"];
    const app = new AppState();
    await app.start("");
    expect(bridge.calls).toEqual([
      { cmd: "get_last_vault", args: {} },
      { cmd: "open_vault", args: { path: "/home/u/vault" } },
      // The sidebar's top level, asked for as soon as the vault is open.
      { cmd: "list_directory", args: { relPath: null } },
      { cmd: "list_favorites", args: {} },
      // Text the program kept when its windows last closed.
      { cmd: "take_drafts", args: { vault: "/home/u/vault" } },
    ]);
    expect(app.vault).toMatchObject({ open: true, path: "/home/u/vault", favorites: ["plan.html"] });
    expect(app.vault.notes.map((n) => n.path)).toEqual(Object.keys(NOTES));
  });

  it("a vault that fails to open leaves the welcome screen with a console warning", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const bridge = new FakeBridge();
    new FakeVault(bridge).bridge.on("open_vault", () => {
      throw "Invalid vault path: /home/u/vault";
    });
    const app = new AppState();
    await app.start("");
    expect(app.vault.open).toBe(false);
    expect(warn).toHaveBeenCalledWith("Could not restore last vault:", "Invalid vault path: /home/u/vault");
  });

  it("a failed favourites load gives an empty list", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const bridge = new FakeBridge();
    new FakeVault(bridge).bridge.on("list_favorites", () => {
      throw "boom";
    });
    const app = new AppState();
    await app.start("");
    expect(app.vault.open).toBe(true);
    expect(app.vault.favorites).toEqual([]);
    expect(warn).toHaveBeenCalledWith("Could not load favorites:", "boom");
  });

  it.each([
    ["?note=notes%2Fmy-plan.html", ["notes/my-plan.html"], []],
    ["?note=gone.html", [], [["Failed to open note: Note not found: gone.html", "error"]]],
    ["?note=", [], []],
  ])("a note window with %s", async (search, tabs, toasts) => {
    const s = await setup(NOTES, search);
    expect(s.paths()).toEqual(tabs);
    expect(s.toasts).toEqual(toasts);
  });
});

describe("opening a folder", () => {
  it.each([
    [null, false],
    [[], false],
  ])("a cancelled picker (%o) changes nothing", async (answer, open) => {
    const bridge = new FakeBridge();
    const vault = new FakeVault(bridge);
    vault.lastVault = null;
    bridge.on("plugin:dialog|open", () => answer);
    const app = new AppState();
    await app.openFolder();
    expect(app.vault.open).toBe(open);
    expect(bridge.args("plugin:dialog|open")).toEqual([{ options: { directory: true, multiple: false } }]);
  });

  it("opens the picked folder and reports how many notes it scanned", async () => {
    const bridge = new FakeBridge();
    new FakeVault(bridge, NOTES);
    bridge.on("plugin:dialog|open", () => ["/picked/vault"]);
    const app = new AppState();
    const toasts: string[] = [];
    app.toasts = { show: (t) => void toasts.push(t) };
    await app.openFolder();
    expect(app.vault.path).toBe("/picked/vault");
    expect(toasts).toEqual(["Scanned 3 notes"]);
  });

  it("a failure is reported in the Folder error alert", async () => {
    const bridge = new FakeBridge();
    new FakeVault(bridge).bridge
      .on("plugin:dialog|open", () => "/nope")
      .on("open_vault", () => {
        throw "Invalid vault path: /nope";
      });
    const app = new AppState();
    await app.openFolder();
    expect(app.vault.open).toBe(false);
    expect(app.confirm).toMatchObject({
      visible: true,
      title: "Folder error",
      message: "Failed to open folder: Invalid vault path: /nope",
      variant: "error",
    });
  });
});

describe("keyboard shortcuts", () => {
  const key = (k: string, mods: KeyboardEventInit = { ctrlKey: true }) =>
    new KeyboardEvent("keydown", { key: k, cancelable: true, ...mods });

  it.each([
    ["s", { ctrlKey: true }, true],
    ["w", { metaKey: true }, true],
    ["t", { ctrlKey: true }, true],
    ["o", { ctrlKey: true }, true],
    ["S", { ctrlKey: true, shiftKey: true }, false],
    ["n", { ctrlKey: true }, false],
    ["s", {}, false],
  ])("%s with %o: default prevented %s", async (k, mods, prevented) => {
    const { app } = await setup();
    const e = key(k, mods);
    app.onKeydown(e);
    expect(e.defaultPrevented).toBe(prevented);
  });

  it("T and O do nothing on the welcome screen; S and W nothing without an active tab", async () => {
    const bridge = new FakeBridge();
    new FakeVault(bridge).lastVault = null;
    const app = new AppState();
    for (const k of ["t", "o", "s", "w"]) app.onKeydown(key(k));
    await vi.runAllTimersAsync();
    expect(bridge.commands()).toEqual([]);
    expect(app.tabs.tabs).toEqual([]);
  });

  it("Command-T opens a new tab and Command-W closes it", async () => {
    const { app } = await setup();
    app.onKeydown(key("t"));
    await vi.runAllTimersAsync();
    expect(app.tabs.tabs.map((t) => t.title)).toEqual(["Untitled"]);
    app.onKeydown(key("w"));
    await vi.runAllTimersAsync();
    expect(app.tabs.tabs).toEqual([]);
  });
});

describe("browsing views", () => {
  it("choosing the library while an autosave is pending saves the edits first; the tabs stay", async () => {
    const { app, vault, type } = await setup();
    await app.tabs.openInCurrent("plan.html");
    await type("<p>typed</p>");
    await app.chooseView("library");
    expect(vault.files.get("plan.html")?.body).toBe("<p>typed</p>");
    expect(app.view).toBe("library");
    expect(app.tabs.activeIdx).toBe(-1);
    expect(app.tabs.tabs.length).toBe(1);
    await app.tabs.select(0);
    expect(app.view).toBeNull();
  });

  it("an autosave puts the saved note's record in the list without listing every note", async () => {
    const { app, bridge, type } = await setup();
    await app.tabs.openInCurrent("plan.html");
    app.tabs.editTitle("Plan renamed in place");
    await type("<p>typed</p>");
    bridge.calls = [];
    await vi.advanceTimersByTimeAsync(AUTOSAVE_MS);
    expect(bridge.commands().filter((c) => c !== "keep_drafts")).toEqual(["save_note"]);
    expect(app.vault.notes.find((n) => n.path === "plan.html")?.title).toBe("Plan renamed in place");
    expect(app.vault.notes.length).toBe(3);
    // Nor once saves pause: what other programs write arrives as pushes.
    await type("<p>typed again</p>");
    await vi.advanceTimersByTimeAsync(AUTOSAVE_MS + 10_000);
    expect(bridge.commands().filter((c) => c !== "keep_drafts")).toEqual(["save_note", "save_note"]);
  });
});

describe("note actions", () => {
  it("creating a note opens it, refreshes the list and says so; a failure only toasts", async () => {
    const { app, bridge, toasts, paths } = await setup();
    await app.createNote("Fresh Idea");
    expect(paths()).toEqual(["fresh-idea.html"]);
    expect(bridge.commands()).toEqual(["create_note", "list_notes"]);
    expect(bridge.args("create_note")).toEqual([{ title: "Fresh Idea", parentDir: null }]);
    await app.createNote("Fresh Idea");
    expect(toasts).toEqual([
      ["Created: Fresh Idea", "success"],
      ["Failed to create note: Note already exists: fresh-idea.html", "error"],
    ]);
  });

  it.each([
    ["home-copy.html", "Home (copy)"],
    ["notes/my-plan.html", "My Plan"],
    // Only a name made from the path reads "-" as a space.
    ["notes/not-listed.html", "notes/not listed"],
  ])("deleting %s asks first and names the note %j", async (path, name) => {
    const { app } = await setup({ ...NOTES, "home-copy.html": { title: "Home (copy)", body: "" } });
    app.askDeleteNote(path);
    expect(app.confirm.message).toBe(`Are you sure you want to delete "${name}"? This cannot be undone.`);
  });

  it("deleting asks first and closes the note's tab", async () => {
    const { app, vault, toasts, paths } = await setup();
    await app.tabs.openInNew("notes/my-plan.html");
    await app.tabs.openInNew("plan.html");
    app.askDeleteNote("notes/my-plan.html");
    expect(app.confirm).toMatchObject({
      visible: true,
      title: "Delete note",
      variant: "error",
      confirmText: "Delete",
    });
    app.confirm.runConfirm();
    expect(app.confirm.visible).toBe(false);
    await vi.runAllTimersAsync();
    expect(vault.files.has("notes/my-plan.html")).toBe(false);
    expect(paths()).toEqual(["plan.html"]);
    expect(app.tabs.active?.path).toBe("plan.html");
    expect(toasts).toEqual([["Note deleted", "info"]]);
  });

  it("deleting a folder closes the tabs under it; failures show the Delete failed alert", async () => {
    const { app, bridge, paths } = await setup();
    for (const p of ["notes/my-plan.html", "notes/other.html", "plan.html"]) await app.tabs.openInNew(p);
    await app.tabs.select(0);
    app.askDeleteFolder("notes", "notes");
    expect(app.confirm.message).toBe('Are you sure you want to delete "notes" and all its contents? This cannot be undone.');
    await app.deleteFolder("notes");
    expect(paths()).toEqual(["plan.html"]);
    bridge.on("delete_directory", () => {
      throw "Note not found: x";
    });
    await app.deleteFolder("x");
    expect(app.confirm).toMatchObject({ title: "Delete failed", message: "Could not delete folder: Note not found: x" });
  });

  it("renaming a folder moves the tabs of its notes along, unsaved edits and pending autosave included", async () => {
    const { app, bridge, vault, type, paths } = await setup();
    for (const p of ["notes/my-plan.html", "plan.html", "notes/other.html"]) await app.tabs.openInNew(p);
    await app.tabs.select(0);
    await type("<p>typed</p>");
    // The rename takes longer than the pending autosave has left.
    const renamed = deferred<void>();
    const rename = bridge.handlers.get("rename_directory")!;
    bridge.on("rename_directory", async (args) => {
      await renamed.promise;
      return rename(args);
    });
    const done = app.renameFolder("notes", "projects");
    await vi.advanceTimersByTimeAsync(AUTOSAVE_MS);
    expect(bridge.args("save_note")).toEqual([]);
    renamed.resolve();
    expect(await done).toBe("projects");
    expect(paths()).toEqual(["projects/my-plan.html", "plan.html", "projects/other.html"]);
    expect(app.tabs.active).toMatchObject({ path: "projects/my-plan.html", isDirty: true, currentHtml: "<p>typed</p>" });
    await vi.advanceTimersByTimeAsync(AUTOSAVE_MS);
    expect(bridge.args("save_note").map((a) => a.path)).toEqual(["projects/my-plan.html"]);
    expect(vault.files.get("projects/my-plan.html")?.body).toBe("<p>typed</p>");
    expect([...vault.files.keys()].filter((p) => p.startsWith("notes/"))).toEqual([]);
  });

  it("a failed folder rename rejects and leaves the tabs, whose autosave then runs as it would have", async () => {
    const { app, bridge, type, paths } = await setup();
    await app.tabs.openInCurrent("notes/other.html");
    await type("<p>typed</p>");
    bridge.on("rename_directory", () => {
      throw "Note already exists: projects";
    });
    await expect(app.renameFolder("notes", "projects")).rejects.toBe("Note already exists: projects");
    expect(paths()).toEqual(["notes/other.html"]);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_MS);
    expect(bridge.args("save_note").map((a) => a.path)).toEqual(["notes/other.html"]);
  });

  it("renaming a favourite with unsaved edits keeps the edits and moves the favourite", async () => {
    const { app, bridge, vault, type, toasts } = await setup();
    vault.favorites = ["other.html", "plan.html"];
    await app.tabs.openInCurrent("plan.html");
    await type("<p>unsaved</p>");
    await app.vault.loadFavorites();
    app.askRename("plan.html", "Plan");
    expect(app.prompt).toMatchObject({ visible: true, title: "Rename note", placeholder: "New title", value: "Plan" });
    // The rename takes longer than the pending autosave has left.
    const renamed = deferred<string>();
    bridge.on("rename_note", ({ path, newTitle }) => {
      const note = vault.files.get(path as string)!;
      vault.files.delete(path as string);
      vault.files.set("big-plan.html", { ...note, title: newTitle as string });
      return renamed.promise;
    });
    app.prompt.value = "  Big Plan ";
    app.prompt.submit();
    await vi.advanceTimersByTimeAsync(AUTOSAVE_MS);
    renamed.resolve("big-plan.html");
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.args("rename_note")).toEqual([{ path: "plan.html", newTitle: "Big Plan" }]);
    expect(app.tabs.active).toMatchObject({ path: "big-plan.html", currentHtml: "<p>unsaved</p>" });
    expect(bridge.args("toggle_favorite")).toEqual([{ path: "plan.html" }, { path: "big-plan.html" }]);
    expect(app.vault.favorites).toEqual(["other.html", "big-plan.html"]);
    expect(toasts).toEqual([["Note renamed", "success"]]);
    // The autosave that came due during the rename waited for it and wrote the new path, never the old one.
    await vi.advanceTimersByTimeAsync(AUTOSAVE_MS);
    expect(bridge.args("save_note").map((a) => a.path)).toEqual(["big-plan.html"]);
    expect(app.tabs.active?.isDirty).toBe(false);
    expect(vault.files.has("plan.html")).toBe(false);
    expect(vault.files.get("big-plan.html")?.body).toBe("<p>unsaved</p>");
  });

  it("a failed rename shows the Rename failed alert", async () => {
    const { app, bridge } = await setup();
    bridge.on("rename_note", () => {
      throw "Parse error: Invalid title";
    });
    await app.renameNote("plan.html", "???");
    expect(app.confirm).toMatchObject({ title: "Rename failed", message: "Could not rename note: Parse error: Invalid title", variant: "error" });
  });

  it("moving asks the picker from the last vault and reopens the tab at the new path", async () => {
    const { app, bridge, vault, toasts } = await setup();
    vault.favorites = ["plan.html"];
    bridge.on("plugin:dialog|open", () => "/home/u/vault/notes");
    await app.tabs.openInCurrent("plan.html");
    await app.moveNote("plan.html");
    expect(bridge.args("plugin:dialog|open")).toEqual([
      { options: { directory: true, multiple: false, defaultPath: "/home/u/vault", title: "Move note to folder" } },
    ]);
    expect(bridge.args("move_note")).toEqual([{ path: "plan.html", targetDir: "/home/u/vault/notes" }]);
    expect(app.tabs.active?.path).toBe("notes/plan.html");
    expect(app.vault.favorites).toEqual(["notes/plan.html"]);
    expect(toasts).toEqual([["Note moved", "success"]]);
    bridge.on("plugin:dialog|open", () => null);
    bridge.calls = [];
    await app.moveNote("notes/plan.html");
    expect(bridge.commands()).toEqual(["get_last_vault", "plugin:dialog|open"]);
  });

  it("duplicating opens the copy; a failure shows the Duplicate failed alert", async () => {
    const { app, bridge, toasts, paths } = await setup();
    await app.duplicateNote("plan.html");
    expect(paths()).toEqual(["plan-copy.html"]);
    expect(toasts).toEqual([["Duplicated: Plan (copy)", "success"]]);
    bridge.on("duplicate_note", () => {
      throw "IO error: full";
    });
    await app.duplicateNote("plan.html");
    expect(app.confirm).toMatchObject({ title: "Duplicate failed", message: "Could not duplicate note: IO error: full" });
  });

  it.each([
    ["/home/u/vault/notes/other.html", "/home/u/vault", ["notes/other.html"], []],
    ["/home/u/vault/plan.html", "/home/u/vault/", ["plan.html"], []],
    ["/home/u/vault2/plan.html", "/home/u/vault", [], [["File is outside the current vault", "error"]]],
    [null, "/home/u/vault", [], []],
  ])("opening the file %s in the vault %s", async (picked, vaultPath, tabs, toasts) => {
    const s = await setup();
    s.app.vault.path = vaultPath;
    s.bridge.on("plugin:dialog|open", () => picked);
    await s.app.openFile();
    expect(s.bridge.args("plugin:dialog|open")).toEqual([
      { options: { multiple: false, defaultPath: vaultPath, filters: [{ name: "HTML Notes", extensions: ["html"] }] } },
    ]);
    expect(s.paths()).toEqual(tabs);
    expect(s.toasts).toEqual(toasts);
  });

  it("favourite toggles, new windows and reveals report with their toasts", async () => {
    const { app, bridge, toasts } = await setup();
    await app.toggleFavorite("plan.html");
    await app.toggleFavorite("plan.html");
    bridge
      .on("toggle_favorite", () => {
        throw "Invalid vault path: This window's vault is no longer open: /v";
      })
      .on("open_in_new_window", () => {
        throw "IO error: label taken";
      })
      .on("reveal_in_finder", () => {
        throw "Note not found: gone.html";
      });
    await app.toggleFavorite("plan.html");
    await app.openInNewWindow("plan.html");
    await app.revealInFinder("gone.html");
    expect(toasts).toEqual([
      ["Added to favorites", "info"],
      ["Removed from favorites", "info"],
      ["Favorite failed: Invalid vault path: This window's vault is no longer open: /v", "error"],
      ["Failed to open window: IO error: label taken", "error"],
      ["Reveal failed: Note not found: gone.html", "error"],
    ]);
  });

  it.each([
    ["notes/my-plan", ["notes/my-plan.html"], []],
    ["plan.html", ["plan.html"], []],
    ["Plan", [], [["Note not found: Plan", "error"]]],
  ])("a wiki link to %s", async (target, tabs, toasts) => {
    const s = await setup();
    await s.app.followLink(target);
    expect(s.paths()).toEqual(tabs);
    expect(s.toasts).toEqual(toasts);
  });

  it("a wiki link opens in the current tab, or with Control in a new one", async () => {
    const s = await setup();
    await s.app.tabs.openInCurrent("plan.html");
    await s.app.followLink("notes/other");
    expect([s.paths(), s.app.tabs.active?.path]).toEqual([["notes/other.html"], "notes/other.html"]);
    await s.app.followLink("plan", true);
    expect([s.paths(), s.app.tabs.active?.path]).toEqual([["notes/other.html", "plan.html"], "plan.html"]);
  });

  it.each([
    // What the preview reports of a plain link: the address it resolved against the note's file.
    ["brenik-file://localhost/home/u/vault/notes/other.html", ["notes/other.html"], []],
    ["brenik-file://localhost/home/u/vault/notes/my%2Dplan.html#step", ["notes/my-plan.html"], []],
    ["brenik-file://localhost/home/u/vault/notes/gone.html", [], [["Note not found: notes/gone.html", "error"]]],
    ["brenik-file://localhost/home/u/other/plan.html", [], []],
    ["brenik-file://localhost/home/u/vault/picture.png", [], []],
    // Anything else is a wiki link's target.
    ["plan", ["plan.html"], []],
  ])("a link clicked in the preview to %s", async (target, tabs, toasts) => {
    const s = await setup();
    await s.app.followPreviewLink(target, false);
    expect(s.paths()).toEqual(tabs);
    expect(s.toasts).toEqual(toasts);
  });

  it("the preview of a note a plain link opened shows the part it named, that note's only", async () => {
    const s = await setup();
    await s.app.tabs.openInCurrent("plan.html");
    expect(s.app.previewAddress(s.app.tabs.active!)).toBe("brenik-file://localhost/home/u/vault/plan.html");
    await s.app.followPreviewLink("brenik-file://localhost/home/u/vault/notes/my-plan.html#a%20b", true);
    const [plan, mine] = s.app.tabs.tabs;
    expect([s.app.previewAddress(plan), s.app.previewAddress(mine)]).toEqual([
      "brenik-file://localhost/home/u/vault/plan.html",
      "brenik-file://localhost/home/u/vault/notes/my-plan.html#a%20b",
    ]);
    await s.app.followLink("plan");
    expect(s.app.previewAddress(mine)).toBe("brenik-file://localhost/home/u/vault/notes/my-plan.html");
    await s.app.tabs.newTab();
    expect(s.app.previewAddress(s.app.tabs.active!)).toBeUndefined();
  });

  it("a typed link is looked up through the backend; a failure finds nothing", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const s = await setup();
    s.bridge.on("resolve_link", ({ target }) => (target === "other" ? "notes/other" : null));
    expect(await s.app.resolveLink("other", "plan.html")).toBe("notes/other");
    expect(await s.app.resolveLink("nothing", null)).toBeNull();
    expect(s.bridge.args("resolve_link")).toEqual([
      { target: "other", fromPath: "plan.html" },
      { target: "nothing", fromPath: null },
    ]);
    s.bridge.on("resolve_link", () => {
      throw "Database error: locked";
    });
    expect(await s.app.resolveLink("other", "plan.html")).toBeNull();
    expect(error).toHaveBeenCalledWith("Failed to resolve link:", "Database error: locked");
  });

  it("New note here makes the note in its folder and opens it; a failure reaches the sidebar", async () => {
    const s = await setup();
    await s.app.createNoteInFolder("notes", "Deep Idea");
    expect(s.vault.files.has("notes/deep-idea.html")).toBe(true);
    expect(s.app.tabs.active?.path).toBe("notes/deep-idea.html");
    expect(s.app.vault.paths.has("notes/deep-idea.html")).toBe(true);
    await expect(s.app.createNoteInFolder("notes", "Deep Idea")).rejects.toMatchObject({ kind: "already_exists" });
    expect(s.toasts).toEqual([]);
  });

  it("before the window closes, the active tab's typed text is saved", async () => {
    const { app, vault, type } = await setup();
    await app.tabs.openInCurrent("plan.html");
    await type("<p>last words</p>");
    await app.beforeClose();
    expect(vault.files.get("plan.html")?.body).toBe("<p>last words</p>");
  });
});

describe("saves while a note's file moves or goes", () => {
  // Each operation's backend call is held back; meanwhile the person types and
  // presses save, and the autosave comes due. Nothing may write the old path.
  const cases: [string, string, (app: AppState) => Promise<unknown>, string | null][] = [
    ["rename", "rename_note", (app) => app.renameNote("notes/my-plan.html", "Big Plan"), "notes/big-plan.html"],
    ["move", "move_note", (app) => app.moveNote("notes/my-plan.html"), "my-plan.html"],
    ["folder rename", "rename_directory", (app) => app.renameFolder("notes", "projects"), "projects/my-plan.html"],
    ["delete", "delete_note", (app) => app.deleteNote("notes/my-plan.html"), null],
    ["folder delete", "delete_directory", (app) => app.deleteFolder("notes"), null],
  ];
  it.each(cases)("a save asked for during a %s writes the new path or nothing", async (_, cmd, run, newPath) => {
    const { app, bridge, vault, type } = await setup();
    bridge.on("plugin:dialog|open", () => "/home/u/vault");
    await app.tabs.openInCurrent("notes/my-plan.html");
    await type("<p>before</p>");
    const gate = deferred<void>();
    const real = bridge.handlers.get(cmd)!;
    bridge.on(cmd, async (args) => {
      await gate.promise;
      return real(args);
    });
    const done = run(app);
    await vi.advanceTimersByTimeAsync(0);
    await type("<p>during</p>");
    const saving = app.tabs.saveActive();
    await vi.advanceTimersByTimeAsync(AUTOSAVE_MS);
    expect(bridge.args("save_note")).toEqual([]);
    gate.resolve();
    await done;
    await saving;
    await vi.advanceTimersByTimeAsync(AUTOSAVE_MS);
    expect(vault.files.has("notes/my-plan.html")).toBe(false);
    if (newPath === null) {
      expect(bridge.args("save_note")).toEqual([]);
      expect(app.tabs.tabs).toEqual([]);
    } else {
      expect(new Set(bridge.args("save_note").map((a) => a.path))).toEqual(new Set([newPath]));
      expect(vault.files.get(newPath)?.body).toBe("<p>during</p>");
      expect(app.tabs.active).toMatchObject({ path: newPath, isDirty: false });
    }
  });

  it.each(["list_notes", "open_note"])("a tab follows a renamed note when %s fails afterwards", async (failing) => {
    const { app, bridge, vault, type } = await setup();
    await app.tabs.openInCurrent("plan.html");
    await type("<p>typed</p>");
    bridge.on(failing, () => {
      throw "Database error: database is locked";
    });
    await app.renameNote("plan.html", "Big Plan");
    expect(app.confirm).toMatchObject({ title: "Rename failed", message: "Could not rename note: Database error: database is locked" });
    expect(app.tabs.active).toMatchObject({ path: "big-plan.html", isDirty: true });
    await app.tabs.saveActive();
    expect(vault.files.has("plan.html")).toBe(false);
    expect(vault.files.get("big-plan.html")?.body).toBe("<p>typed</p>");
  });

  it.each([
    ["a rename onto a path that is a favourite already", ["plan.html", "big-plan.html"], (app: AppState) => app.renameNote("plan.html", "Big Plan"), ["big-plan.html"], 1],
    ["a move into the note's own folder", ["plan.html"], (app: AppState) => app.moveNote("plan.html"), ["plan.html"], 0],
    ["a rename of a note that is no favourite", ["other.html"], (app: AppState) => app.renameNote("plan.html", "Big Plan"), ["other.html"], 0],
  ])("favourites after %s", async (_, before, run, after, toggles) => {
    const { app, bridge, vault } = await setup();
    vault.favorites = [...before];
    await app.vault.loadFavorites();
    bridge.on("plugin:dialog|open", () => "/home/u/vault");
    await run(app);
    expect(app.vault.favorites).toEqual(after);
    expect(vault.favorites).toEqual(after);
    expect(bridge.args("toggle_favorite").length).toBe(toggles);
  });
});

describe("changes other programs made", () => {
  const change = (root: string, changed: unknown[], removed: string[]) => ({ root, changed, removed });

  it("reach the list by their records and the tabs of their notes; a push about another vault is ignored", async () => {
    const { app, bridge, vault, paths } = await setup();
    await app.tabs.openInCurrent("plan.html");
    await app.tabs.openInNew("notes/other.html");
    vault.files.set("plan.html", { title: "Plan", body: "<p>written by the command line</p>" });
    vault.files.delete("notes/other.html");
    vault.files.set("new.html", { title: "New", body: "" });
    const records = vault.records();
    bridge.calls = [];

    bridge.push("vault-changed", change("/elsewhere", records, ["notes/my-plan.html"]));
    expect(app.vault.notes.map((n) => n.path)).toContain("notes/my-plan.html");
    expect(bridge.commands()).toEqual([]);

    bridge.push("vault-changed", change(vault.root, records.filter((r) => r.path !== "notes/my-plan.html"), ["notes/other.html"]));
    await vi.advanceTimersByTimeAsync(0);
    // No listing of every note: the records are put in place.
    expect(bridge.commands().filter((c) => c !== "open_note")).toEqual([]);
    expect(app.vault.notes.map((n) => n.path).sort()).toEqual(["new.html", "notes/my-plan.html", "plan.html"]);
    // The clean tab shows the new text; the tab of the deleted note closed.
    expect(paths()).toEqual(["plan.html"]);
    expect(app.editors[app.tabs.active!.id]?.getHTML()).toBe("<p>written by the command line</p>");
  });
});

describe("text kept when the program last ended", () => {
  const kept = [{ path: "notes/my-plan.html", title: "My Plan", html: "<p>kept</p>", file_state: null }];

  it("comes back at the main window's start, saying so; a note window leaves it to the main window", async () => {
    const main = await setup(NOTES, "", kept);
    expect(main.toasts).toEqual([["Text that was not saved when the window closed is back in its tab", "info"]]);
    expect(main.app.tabs.active).toMatchObject({
      path: "notes/my-plan.html",
      currentHtml: "<p>kept</p>",
      isDirty: true,
      unsavedReason: "Not saved when the window closed",
    });
    const noteWindow = await setup(NOTES, "?note=plan.html", kept);
    expect(noteWindow.paths()).toEqual(["plan.html"]);
    expect(noteWindow.vault.endedDrafts).toEqual(kept);
  });

  it("comes back when the vault is opened by hand", async () => {
    const { app, bridge, vault, paths } = await setup(NOTES, "");
    vault.endedDrafts = kept;
    bridge.on("plugin:dialog|open", () => "/home/u/vault");
    await app.openFolder();
    expect(paths()).toEqual(["notes/my-plan.html"]);
  });
});

describe("a page loaded again after its process ended", () => {
  it.each([
    ["crashed", "The window's page crashed and was reloaded"],
    ["memory", "The window's page ran out of memory and was reloaded"],
    ["anything", "The window's page stopped and was reloaded"],
  ])("says why (%s) and brings back the unsaved text", async (why, said) => {
    const first = await setup();
    await first.app.tabs.openInCurrent("plan.html");
    await first.type("<p>typed, never saved</p>");
    await vi.advanceTimersByTimeAsync(KEEP_UNSAVED_MS);

    const again = await setup(NOTES, `?recovered=${why}`);
    expect(again.toasts).toEqual([
      [said, "error"],
      ["Unsaved text is back in its tab", "info"],
    ]);
    expect(again.app.tabs.active).toMatchObject({ path: "plan.html", isDirty: true, currentHtml: "<p>typed, never saved</p>" });
    await vi.advanceTimersByTimeAsync(AUTOSAVE_MS);
    expect(again.vault.files.get("plan.html")?.body).toBe("<p>typed, never saved</p>");
    // A normal start forgets what was kept.
    const later = await setup(NOTES, "");
    expect(later.app.tabs.tabs).toEqual([]);
  });

  it("when it stopped answering, shows the note whose preview ran then without scripts, after the other tabs' text", async () => {
    const first = await setup();
    await first.app.tabs.openInCurrent("plan.html");
    await first.type("<p>typed, never saved</p>");
    await vi.advanceTimersByTimeAsync(KEEP_UNSAVED_MS);
    const running = { path: "notes/other.html", hash: previewHash("<script>for(;;){}</script>") };
    markRunning(running);

    const again = await setup(NOTES, "?recovered=unresponsive");
    expect(again.toasts[0]).toEqual(["The window's page stopped answering and was reloaded", "error"]);
    expect(again.paths()).toEqual(["plan.html", "notes/other.html"]);
    expect(again.app.tabs.active?.path).toBe("notes/other.html");
    // Restored, and saved as the other note's tab opened.
    expect(again.app.tabs.tabs[0]).toMatchObject({ currentHtml: "<p>typed, never saved</p>" });
    expect(again.vault.files.get("plan.html")?.body).toBe("<p>typed, never saved</p>");
    expect(isScriptless(running)).toBe(true);
  });
});
