import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, FakeBridge, FakeVault, settle, type FakeNote } from "./fake-bridge";
import { AUTOSAVE_MS, KEEP_UNSAVED_MS, TabStore, type TabHost } from "./tabs.svelte";

const NOTES: Record<string, FakeNote> = {
  "a.html": { title: "A", body: "<p>a</p>" },
  "b.html": { title: "B", body: "<p>b</p>" },
  "c.html": { title: "C", body: "<p>c</p>" },
};

function setup(files: Record<string, FakeNote> = NOTES) {
  const bridge = new FakeBridge();
  const vault = new FakeVault(bridge, files);
  const toasts: [string, string][] = [];
  const alerts: { title: string; message: string }[] = [];
  // The editor shown for the active tab: made from its currentHtml when the
  // active tab changes, as the page's keyed editor is.
  let editor: { id: number; html: string } | null = null;
  const host: TabHost = {
    editorHtml: (id) => {
      const active = store.active;
      if (!active) return undefined;
      if (editor?.id !== active.id) editor = { id: active.id, html: active.currentHtml };
      return id === active.id ? editor.html : undefined;
    },
    toast: (text, kind) => void toasts.push([text, kind]),
    alert: (title, message) => void alerts.push({ title, message }),
    clearViews: vi.fn(),
    titles: () => vault.records().map((r) => r.title),
    refreshNotes: vi.fn(async () => {}),
    noteSaved: vi.fn(),
    // The shown editor takes the body, as the page's editor does.
    showBody: vi.fn((id: number, html: string) => {
      if (editor?.id === id) editor.html = html;
    }),
  };
  const store = new TabStore(host);
  /** Types into the active tab's editor. */
  const type = (html: string) => {
    host.editorHtml(store.active!.id);
    editor!.html = html;
    return store.onEdit();
  };
  const paths = () => store.tabs.map((t) => t.path);
  return { bridge, vault, store, host, toasts, alerts, type, paths };
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
  delete window.__brenik_bridge;
});

describe("opening notes", () => {
  it("replaces the active tab, appends in a new tab, and switches to a tab that holds the path", async () => {
    const { store, bridge, paths } = setup();
    await store.openInCurrent("a.html");
    await store.openInCurrent("b.html");
    expect(paths()).toEqual(["b.html"]);
    await store.openInNew("a.html");
    expect(paths()).toEqual(["b.html", "a.html"]);
    expect(store.activeIdx).toBe(1);
    bridge.calls = [];
    await store.openInCurrent("b.html");
    expect(store.activeIdx).toBe(0);
    await store.openInCurrent("b.html");
    await store.openInNew("b.html");
    expect(bridge.commands()).toEqual([]);
    expect(paths()).toEqual(["b.html", "a.html"]);
  });

  it("a new tab is replaced by an opened note without writing anything", async () => {
    const { store, bridge, paths } = setup();
    await store.newTab();
    await store.openInCurrent("a.html");
    expect(paths()).toEqual(["a.html"]);
    expect(bridge.commands()).toEqual(["open_note"]);
  });

  it("a failed open shows a toast and changes nothing", async () => {
    const { store, toasts, paths } = setup();
    await store.openInCurrent("a.html");
    await store.openInCurrent("gone.html");
    expect(toasts).toEqual([["Failed to open note: Note not found: gone.html", "error"]]);
    expect(paths()).toEqual(["a.html"]);
  });

  it("a failed save of the tab to be replaced keeps it and opens nothing", async () => {
    const { store, bridge, alerts, type, paths } = setup();
    await store.openInCurrent("a.html");
    await type("<p>edited</p>");
    bridge.on("save_note", () => {
      throw "IO error: disk full";
    });
    await store.openInCurrent("b.html");
    expect(paths()).toEqual(["a.html"]);
    expect(store.active?.isDirty).toBe(true);
    expect(alerts).toEqual([
      {
        title: "Save failed",
        message:
          "Your changes could not be saved: IO error: disk full\n\nYour content is still in the editor. Try saving again.",
      },
    ]);
  });

  it("a save whose file landed while the index failed is a save: the tab is saved, the warning a toast", async () => {
    const { store, bridge, vault, toasts, alerts, host, type } = setup();
    await store.openInCurrent("a.html");
    const warning = "The change to a.html is saved, but the index could not be updated (database or disk is full)";
    const expected: unknown[] = [];
    bridge.on("save_note", ({ path, title, bodyHtml, tags, expectedState }) => {
      const p = path as string;
      expected.push([expectedState, vault.stateOf(p)]);
      vault.files.set(p, { title: title as string, body: bodyHtml as string, tags: tags as string[] });
      return { ...vault.records().find((r) => r.path === p), file_state: vault.stateOf(p), warning };
    });
    await type("<p>edited</p>");
    await store.saveActive();
    expect(store.active?.isDirty).toBe(false);
    expect(alerts).toEqual([]);
    expect(toasts).toContainEqual([warning, "info"]);
    expect(host.noteSaved).toHaveBeenCalledWith(expect.not.objectContaining({ warning }));
    // The next save names the file as this one wrote it: no conflict with its own text.
    await type("<p>edited again</p>");
    await store.saveActive();
    const [sent, onDisk] = expected[1] as [unknown, unknown];
    expect(sent).toBe(onDisk);
  });

  it("edits typed while a note loads keep their tab: the note opens beside it", async () => {
    const { store, bridge, vault, type, paths } = setup();
    await store.openInCurrent("a.html");
    const reply = deferred();
    bridge.on("open_note", ({ path }) => (path === "b.html" ? reply.promise : null));
    const opening = store.openInCurrent("b.html");
    await settle();
    await type("<p>typed meanwhile</p>");
    reply.resolve({ path: "b.html", title: "B", body_html: "", raw_html: "", links: [], tags: [], file_state: vault.stateOf("b.html") });
    await opening;
    expect(paths()).toEqual(["a.html", "b.html"]);
    expect(store.tabs[0].isDirty).toBe(true);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_MS);
    expect(vault.files.get("a.html")?.body).toBe("<p>typed meanwhile</p>");
  });

  it("two opens of one path in flight give one tab", async () => {
    const { store, paths } = setup();
    await Promise.all([store.openInNew("a.html"), store.openInNew("a.html")]);
    expect(paths()).toEqual(["a.html"]);
  });
});

describe("closing tabs", () => {
  it.each([
    ["the first of three, third active", 2, 0, ["b.html", "c.html"], 1],
    ["the active last", 2, 2, ["a.html", "b.html"], 1],
    ["the active middle", 1, 1, ["a.html", "c.html"], 1],
    ["one after the active", 0, 2, ["a.html", "b.html"], 0],
  ])("%s", async (_, active, closed, left, activeAfter) => {
    const { store, paths } = setup();
    for (const p of ["a.html", "b.html", "c.html"]) await store.openInNew(p);
    await store.select(active);
    const activePath = store.active?.path;
    await store.close(closed);
    expect(paths()).toEqual(left);
    expect(store.activeIdx).toBe(activeAfter);
    if (closed !== active) expect(store.active?.path).toBe(activePath);
  });

  it("closing the only tab leaves none active", async () => {
    const { store } = setup();
    await store.openInCurrent("a.html");
    await store.close(0);
    expect(store.tabs).toEqual([]);
    expect(store.activeIdx).toBe(-1);
    await store.close(0);
  });

  it("a dirty tab is saved first; a failed save keeps it open", async () => {
    const { store, bridge, vault, type, alerts } = setup();
    await store.openInCurrent("a.html");
    await type("<p>one</p>");
    await store.close(0);
    expect(vault.files.get("a.html")?.body).toBe("<p>one</p>");
    await store.openInCurrent("a.html");
    await type("<p>two</p>");
    bridge.on("save_note", () => {
      throw "IO error: nope";
    });
    await store.close(0);
    expect(store.tabs.length).toBe(1);
    expect(alerts.map((a) => a.title)).toEqual(["Save failed"]);
  });

  it("closing a background tab cancels the active tab's autosave", async () => {
    const { store, bridge, type } = setup();
    await store.openInNew("a.html");
    await store.openInNew("b.html");
    await type("<p>b edited</p>");
    await store.close(0);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_MS * 2);
    expect(bridge.args("save_note")).toEqual([]);
    expect(store.active?.isDirty).toBe(true);
  });

  it("closing a tab while its save runs waits for it and writes what came after", async () => {
    const { store, bridge, vault, type } = setup();
    await store.openInCurrent("a.html");
    await type("<p>first</p>");
    const first = deferred();
    bridge.on("save_note", () => first.promise);
    const saving = store.saveActive();
    await settle();
    await type("<p>second</p>");
    const closing = store.close(0);
    await settle();
    const writes: string[] = [];
    bridge.on("save_note", ({ path, title, bodyHtml }) => {
      writes.push(bodyHtml as string);
      vault.files.set(path as string, { title: title as string, body: bodyHtml as string });
      return null;
    });
    first.resolve(null);
    await Promise.all([saving, closing]);
    expect(writes).toEqual(["<p>second</p>"]);
    expect(store.tabs).toEqual([]);
  });
});

describe("new tabs", () => {
  it("are virtual, numbered from their id, and titled by the notes list only", async () => {
    const { store } = setup({ "u.html": { title: "Untitled", body: "" } });
    await store.newTab();
    await store.newTab();
    expect(store.tabs.map((t) => [t.id, t.path, t.title, t.isVirtual])).toEqual([
      [0, "__virtual_1", "Untitled 2", true],
      [1, "__virtual_2", "Untitled 2", true],
    ]);
  });

  it("the first edit creates the note; edits during the creation are not a second creation", async () => {
    const { store, bridge, vault, type } = setup({});
    await store.newTab();
    const reply = deferred();
    bridge.on("create_note", () => reply.promise);
    const first = type("<p>h</p>");
    await type("<p>he</p>");
    expect(bridge.args("create_note")).toEqual([{ title: "Untitled", parentDir: null }]);
    vault.files.set("untitled.html", { title: "Untitled", body: "" });
    reply.resolve({ path: "untitled.html", title: "Untitled", body_html: "", raw_html: "<html></html>", links: [], tags: [] });
    await first;
    expect(store.active).toMatchObject({ path: "untitled.html", isVirtual: false, isDirty: true });
    await vi.advanceTimersByTimeAsync(AUTOSAVE_MS);
    expect(vault.files.get("untitled.html")?.body).toBe("<p>he</p>");
  });

  it("a second new tab with the same title fails to create and stays new until retitled", async () => {
    const { store, toasts, type } = setup({});
    await store.newTab();
    await store.newTab();
    await store.select(0);
    await type("<p>x</p>");
    await store.select(1);
    await type("<p>y</p>");
    expect(toasts).toEqual([["Failed to create note: Note already exists: untitled.html", "error"]]);
    expect(store.active?.isVirtual).toBe(true);
    store.editTitle("Other");
    await type("<p>y</p>");
    expect(store.active?.path).toBe("other.html");
  });

  it("the text typed in a new tab left during its creation reaches the note", async () => {
    const { store, bridge, vault, type } = setup({ "a.html": NOTES["a.html"] });
    await store.openInCurrent("a.html");
    await store.newTab();
    const reply = deferred();
    bridge.on("create_note", () => reply.promise);
    const creating = type("<p>draft</p>");
    await store.select(0);
    vault.files.set("untitled.html", { title: "Untitled", body: "" });
    reply.resolve({ path: "untitled.html", title: "Untitled", body_html: "", raw_html: "", links: [], tags: [], file_state: vault.stateOf("untitled.html") });
    await creating;
    await store.saveAll();
    expect(vault.files.get("untitled.html")?.body).toBe("<p>draft</p>");
  });
});

describe("saving", () => {
  it("autosaves once, 2 s after the last change, with the editor's HTML", async () => {
    const { store, bridge, vault, type } = setup();
    await store.openInCurrent("a.html");
    const opened = vault.stateOf("a.html");
    await type("<p>1</p>");
    await vi.advanceTimersByTimeAsync(AUTOSAVE_MS - 1);
    await type("<p>12</p>");
    await vi.advanceTimersByTimeAsync(AUTOSAVE_MS - 1);
    expect(bridge.args("save_note")).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(bridge.args("save_note")).toEqual([
      { path: "a.html", title: "A", bodyHtml: "<p>12</p>", tags: [], expectedState: opened },
    ]);
    expect(store.active).toMatchObject({ isDirty: false, currentHtml: "<p>12</p>" });
  });

  it("a title edit marks the tab unsaved without a timer and is written by the next save", async () => {
    const { store, bridge, vault } = setup();
    await store.openInCurrent("a.html");
    store.editTitle("Renamed A");
    expect(store.active?.isDirty).toBe(true);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_MS * 2);
    expect(bridge.args("save_note")).toEqual([]);
    await store.openInNew("b.html");
    expect(vault.files.get("a.html")?.title).toBe("Renamed A");
  });

  it("an edit that comes in while a save runs is not lost when the save ends", async () => {
    const { store, bridge, vault, type } = setup();
    await store.openInCurrent("a.html");
    await type("<p>old</p>");
    const first = deferred();
    const writes: string[] = [];
    bridge.on("save_note", ({ path, title, bodyHtml }) => {
      writes.push(bodyHtml as string);
      if (writes.length === 1) return first.promise;
      vault.files.set(path as string, { title: title as string, body: bodyHtml as string });
      return null;
    });
    const saving = store.saveActive();
    await settle();
    expect(store.active?.isSaving).toBe(true);
    await type("<p>newer</p>");
    // Leaving the tab takes the newer text into it and waits for the running save.
    const leaving = store.newTab();
    await settle();
    first.resolve(null);
    await Promise.all([saving, leaving]);
    expect(writes).toEqual(["<p>old</p>", "<p>newer</p>"]);
    expect(vault.files.get("a.html")?.body).toBe("<p>newer</p>");
    expect(store.tabs[0]).toMatchObject({ isDirty: false, isSaving: false, currentHtml: "<p>newer</p>" });
  });

  it("saves the tab the autosave was started for, after tabs before it were removed", async () => {
    const { store, vault, type } = setup();
    await store.openInNew("a.html");
    await store.openInNew("b.html");
    await type("<p>b typed</p>");
    store.removeWhere((p) => p === "a.html");
    await vi.advanceTimersByTimeAsync(AUTOSAVE_MS);
    expect(vault.files.get("b.html")?.body).toBe("<p>b typed</p>");
  });

  it("before the window goes, every dirty tab is written", async () => {
    const { store, vault, type } = setup();
    await store.openInNew("a.html");
    await type("<p>a typed</p>");
    await store.openInNew("b.html");
    await type("<p>b typed</p>");
    store.tabs[0].isDirty = true;
    await store.saveAll();
    expect(vault.files.get("a.html")?.body).toBe("<p>a typed</p>");
    expect(vault.files.get("b.html")?.body).toBe("<p>b typed</p>");
    expect(store.tabs.every((t) => !t.isDirty)).toBe(true);
  });
});

describe("tabs of notes that change elsewhere", () => {
  it.each([
    ["the folder of the active tab and the tab after it", ["x.html", "f/a.html", "f/b.html", "y.html"], 1, "f", ["x.html", "y.html"], 1],
    ["the last two, the active among them", ["x.html", "f/a.html", "f/b.html"], 2, "f", ["x.html"], 0],
    ["a folder before the active tab", ["f/a.html", "f/b.html", "x.html"], 2, "f", ["x.html"], 0],
    ["a folder after the active tab", ["x.html", "f/a.html"], 0, "f", ["x.html"], 0],
    ["every tab", ["f/a.html"], 0, "f", [], -1],
  ])("deleting %s", async (_, open, active, folder, left, activeAfter) => {
    const files = Object.fromEntries(open.map((p) => [p, { title: p, body: "" }]));
    const { store, paths } = setup(files);
    for (const p of open) await store.openInNew(p);
    await store.select(active);
    store.removeWhere((p) => p.startsWith(`${folder}/`));
    expect(paths()).toEqual(left);
    expect(store.activeIdx).toBe(activeAfter);
  });

  it("a reopened tab keeps the unsaved body and state under a new id", async () => {
    const { store, type } = setup();
    await store.openInCurrent("a.html");
    await type("<p>unsaved</p>");
    const oldId = store.active!.id;
    store.reopen("a.html", { path: "z.html", title: "Z", body_html: "<p>a</p>", raw_html: "", links: [], tags: [], file_state: "" });
    expect(store.active).toMatchObject({ path: "z.html", title: "Z", isDirty: true, currentHtml: "<p>unsaved</p>" });
    expect(store.active!.id).not.toBe(oldId);
  });
});

describe("closing the window with new tabs that hold text", () => {
  it("makes each a note, under the next free Untitled name when its own is taken", async () => {
    const { store, vault, type, toasts } = setup({});
    await store.newTab();
    await store.newTab();
    await store.select(0);
    await type("<p>first</p>");
    await store.select(1);
    await type("<p>second</p>");
    expect(toasts).toEqual([["Failed to create note: Note already exists: untitled.html", "error"]]);
    await store.newTab();
    // An empty new tab leaves nothing behind.
    await store.saveAll();
    expect(vault.files.get("untitled.html")?.body).toBe("<p>first</p>");
    expect(vault.files.get("untitled-2.html")).toMatchObject({ title: "Untitled 2", body: "<p>second</p>" });
    expect([...vault.files.keys()].sort()).toEqual(["untitled-2.html", "untitled.html"]);
  });

  it("text typed into a new tab while another tab's note is created becomes a note of its own", async () => {
    const { store, bridge, vault, type } = setup({});
    await store.newTab();
    const reply = deferred();
    const create = bridge.handlers.get("create_note")!;
    bridge.on("create_note", (args) => (args.title === "Untitled" ? reply.promise : create(args)));
    const first = type("<p>one</p>");
    store.editTitle("Other");
    await store.newTab();
    store.editTitle("Second");
    await type("<p>two</p>");
    vault.files.set("untitled.html", { title: "Untitled", body: "" });
    reply.resolve({ path: "untitled.html", title: "Untitled", body_html: "", raw_html: "", links: [], tags: [], file_state: vault.stateOf("untitled.html") });
    await first;
    await store.saveAll();
    expect(vault.files.get("second.html")?.body).toBe("<p>two</p>");
    expect(vault.files.get("untitled.html")?.body).toBe("<p>one</p>");
  });

  it("keeps the text of a note that cannot be made for the next start, which opens it again", async () => {
    const { store, bridge, vault, type } = setup({});
    bridge.on("create_note", () => {
      throw "IO error: Read-only file system (os error 30)";
    });
    await store.newTab();
    await type("<p>rescued</p>");
    await store.saveAll();
    expect(vault.files.size).toBe(0);
    const next = setup({});
    expect(next.store.takeDrafts()).toBe(1);
    expect(next.store.active).toMatchObject({ isVirtual: true, title: "Untitled", currentHtml: "<p>rescued</p>" });
    expect(next.store.takeDrafts()).toBe(0);
  });

  it("opening a note over a new tab that holds text opens it beside the tab", async () => {
    const { store, bridge, type, paths } = setup();
    bridge.on("create_note", () => {
      throw "IO error: full";
    });
    await store.newTab();
    await type("<p>not yet a note</p>");
    await store.openInCurrent("a.html");
    expect(paths()).toEqual(["__virtual_1", "a.html"]);
    expect(store.tabs[0].currentHtml).toBe("<p>not yet a note</p>");
  });

  it("closing a new tab whose note could not be made creates it, or keeps the tab open", async () => {
    const { store, bridge, vault, type } = setup({ "untitled.html": { title: "Untitled", body: "" } });
    await store.newTab();
    store.editTitle("Untitled");
    await type("<p>kept</p>");
    await store.close(0);
    expect(vault.files.get("untitled-2.html")?.body).toBe("<p>kept</p>");
    expect(store.tabs).toEqual([]);
    bridge.on("create_note", () => {
      throw "IO error: full";
    });
    await store.newTab();
    await type("<p>still here</p>");
    await store.close(0);
    expect(store.tabs.map((t) => t.currentHtml)).toEqual(["<p>still here</p>"]);
  });
});

describe("a note's file changed elsewhere", () => {
  type Tabs = ReturnType<typeof setup>;
  /** What another program (the command line, an editor, a second window) does to a.html. */
  const elsewhere = {
    changed: (v: Tabs["vault"]) => void v.files.set("a.html", { title: "A", body: "<p>theirs</p>" }),
    deleted: (v: Tabs["vault"]) => void v.files.delete("a.html"),
    renamed: (v: Tabs["vault"]) => {
      v.files.set("renamed.html", v.files.get("a.html")!);
      v.files.delete("a.html");
    },
  };
  const body = (v: Tabs["vault"]) => v.files.get("a.html")?.body;

  it.each([
    // what happened, typed before it, what the tab then holds, what the file holds
    ["changed", false, { open: true, html: "<p>theirs</p>", dirty: false, notice: null }, "<p>theirs</p>"],
    ["changed", true, { open: true, html: "<p>mine</p>", dirty: true, notice: "theirs" }, "<p>theirs</p>"],
    ["deleted", false, { open: false }, undefined],
    ["deleted", true, { open: true, html: "<p>mine</p>", dirty: true, notice: "gone" }, undefined],
    ["renamed", false, { open: false }, undefined],
    ["renamed", true, { open: true, html: "<p>mine</p>", dirty: true, notice: "gone" }, undefined],
  ] as const)("%s, with unsaved text: %s", async (what, typed, expected, file) => {
    const tabs = setup();
    const { store, vault, type, alerts, host } = tabs;
    await store.openInCurrent("a.html");
    if (typed) await type("<p>mine</p>");
    elsewhere[what](vault);
    await store.followFiles(what === "renamed" ? ["a.html", "renamed.html"] : ["a.html"]);
    // Past the autosave: nothing the other program wrote is overwritten.
    await vi.advanceTimersByTimeAsync(AUTOSAVE_MS * 2);
    expect(body(vault)).toBe(file);
    expect(alerts).toEqual([]);
    const tab = store.tabs.find((t) => t.path === "a.html");
    if (!expected.open) {
      expect(tab).toBeUndefined();
      expect(tabs.toasts).toEqual([['"A" was moved or deleted by another program', "info"]]);
      return;
    }
    expect(tab).toMatchObject({ isDirty: expected.dirty });
    expect(host.editorHtml(tab!.id)).toBe(expected.html);
    const notice = tab!.elsewhere === null ? null : tab!.elsewhere.theirs === null ? "gone" : "theirs";
    expect(notice).toBe(expected.notice);
    if (notice === "theirs") expect(tab!.elsewhere?.theirs?.body_html).toBe("<p>theirs</p>");
  });

  it.each([
    ["changed", "keep mine", "<p>mine</p>", "<p>mine</p>"],
    ["changed", "load theirs", "<p>theirs</p>", "<p>theirs</p>"],
    ["deleted", "keep mine", "<p>mine</p>", "<p>mine</p>"],
    ["deleted", "load theirs", null, undefined],
  ] as const)("%s while edited, then %s: the person's choice is what stays", async (what, choice, shown, file) => {
    const { store, vault, type, host } = setup();
    await store.openInCurrent("a.html");
    await type("<p>mine</p>");
    elsewhere[what](vault);
    await store.followFiles(["a.html"]);
    const id = store.active!.id;
    if (choice === "keep mine") expect(await store.keepMine(id)).toBe(true);
    else store.loadTheirs(id);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_MS * 2);
    expect(body(vault)).toBe(file);
    const tab = store.byId(id);
    if (shown === null) {
      expect(tab).toBeUndefined();
      return;
    }
    expect(tab).toMatchObject({ isDirty: false, elsewhere: null });
    expect(host.editorHtml(id)).toBe(shown);
  });

  it("a save the program refuses for a change it has not heard of yet offers the other version, without an alert", async () => {
    const { store, vault, type, alerts, host } = setup();
    await store.openInCurrent("a.html");
    await type("<p>mine</p>");
    elsewhere.changed(vault);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_MS);
    expect(body(vault)).toBe("<p>theirs</p>");
    expect(alerts).toEqual([]);
    expect(store.active?.isDirty).toBe(true);
    expect(host.editorHtml(store.active!.id)).toBe("<p>mine</p>");
    expect(store.active?.elsewhere?.theirs?.body_html).toBe("<p>theirs</p>");
    // Closing the tab cannot drop the text while no choice is made.
    await store.close(0);
    expect(store.tabs).toHaveLength(1);
  });

  it("the report of its own save changes nothing, and the preview then has the file as written", async () => {
    const { store, type, host } = setup();
    await store.openInCurrent("a.html");
    await type("<p>mine</p>");
    await vi.advanceTimersByTimeAsync(AUTOSAVE_MS);
    expect(store.active).toMatchObject({ isDirty: false, raw_html: "" });
    await store.followFiles(["a.html"]);
    expect(store.active).toMatchObject({ isDirty: false, elsewhere: null, raw_html: "<html><body><p>mine</p></body></html>" });
    expect(host.showBody).not.toHaveBeenCalled();
  });

  it("two windows of one note: the edit saved in one is never erased by the other's older copy", async () => {
    const first = setup();
    await first.store.openInCurrent("a.html");
    // The second window works on the same files.
    const second = new TabStore({ ...first.host, editorHtml: () => undefined });
    await second.openInCurrent("a.html");
    second.tabs[0].currentHtml = "<p>from the note window</p>";
    second.tabs[0].isDirty = true;
    expect(await second.save(second.tabs[0].id)).toBe(true);

    // Clean in the first window: it shows the note window's text when told.
    await first.store.followFiles(["a.html"]);
    expect(first.host.editorHtml(first.store.active!.id)).toBe("<p>from the note window</p>");
    // Typed on top of that and saved: the note window's edit was seen, not erased.
    await first.type("<p>from the note window, and more</p>");
    await vi.advanceTimersByTimeAsync(AUTOSAVE_MS);
    expect(first.vault.files.get("a.html")?.body).toBe("<p>from the note window, and more</p>");

    // The note window's copy is now the older one: its next save is refused and offered the other.
    second.tabs[0].currentHtml = "<p>stale</p>";
    second.tabs[0].isDirty = true;
    expect(await second.save(second.tabs[0].id)).toBe(false);
    expect(first.vault.files.get("a.html")?.body).toBe("<p>from the note window, and more</p>");
    expect(second.tabs[0].elsewhere?.theirs?.body_html).toBe("<p>from the note window, and more</p>");
  });
});

describe("unsaved text across a reload of the page", () => {
  it("comes back in its tabs, unsaved, and a file changed meanwhile is offered rather than overwritten", async () => {
    const { store, vault, type, host } = setup();
    store.setWindow("main");
    await store.openInNew("a.html");
    await store.openInNew("b.html");
    // A background tab left unsaved (its save failed), and the active one being typed in.
    Object.assign(store.tabs[0], { currentHtml: "<p>a unsaved</p>", isDirty: true });
    await type("<p>b unsaved</p>");
    await vi.advanceTimersByTimeAsync(KEEP_UNSAVED_MS);
    // The page's process dies here: no save, no close. Meanwhile b.html changes.
    vault.files.set("b.html", { title: "B", body: "<p>b theirs</p>" });
    const reloaded = new TabStore({ ...host, editorHtml: () => undefined });
    reloaded.setWindow("main");
    expect(await reloaded.restoreUnsaved()).toBe(2);
    expect(reloaded.tabs.map((t) => [t.path, t.currentHtml, t.isDirty, t.elsewhere?.theirs?.body_html ?? null])).toEqual([
      ["a.html", "<p>a unsaved</p>", true, null],
      ["b.html", "<p>b unsaved</p>", true, "<p>b theirs</p>"],
    ]);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_MS);
    await reloaded.save(reloaded.tabs[0].id);
    expect(vault.files.get("a.html")?.body).toBe("<p>a unsaved</p>");
    expect(vault.files.get("b.html")?.body).toBe("<p>b theirs</p>");

    // Another window keeps its own.
    const other = new TabStore({ ...host, editorHtml: () => undefined });
    other.setWindow("note:c.html");
    expect(await other.restoreUnsaved()).toBe(0);
  });
});

describe("a tab holding two versions", () => {
  it("can be left for another note, which opens beside it; the tab keeps both versions", async () => {
    const { store, vault, type, paths } = setup();
    await store.openInCurrent("a.html");
    await type("<p>mine</p>");
    vault.files.set("a.html", { title: "A", body: "<p>theirs</p>" });
    await store.followFiles(["a.html"]);
    await store.openInCurrent("b.html");
    expect(paths()).toEqual(["a.html", "b.html"]);
    expect(store.tabs[0]).toMatchObject({ isDirty: true, currentHtml: "<p>mine</p>" });
    expect(store.tabs[0].elsewhere?.theirs?.body_html).toBe("<p>theirs</p>");
    expect(vault.files.get("a.html")?.body).toBe("<p>theirs</p>");
  });

  it("is kept for the next start when the window closes without a choice", async () => {
    const { store, vault, type } = setup();
    await store.openInCurrent("a.html");
    await type("<p>mine</p>");
    vault.files.set("a.html", { title: "A", body: "<p>theirs</p>" });
    await store.followFiles(["a.html"]);
    await store.saveAll();
    expect(vault.files.get("a.html")?.body).toBe("<p>theirs</p>");
    const next = setup();
    expect(next.store.takeDrafts()).toBe(1);
    expect(next.store.active).toMatchObject({ title: "A", currentHtml: "<p>mine</p>", isVirtual: true });
  });
});

describe("a note's folder renamed or moved by another program", () => {
  it.each([
    ["clean", false],
    ["with unsaved text", true],
  ])("its tab (%s) follows the file to its new path", async (_, typed) => {
    const { store, vault, type, host } = setup({
      "d/a.html": { title: "A", body: "<p>a</p>" },
      "d/b.html": { title: "B", body: "<p>b</p>" },
    });
    await store.openInCurrent("d/a.html");
    if (typed) await type("<p>mine</p>");
    // mv d e: the same files under new paths.
    for (const p of ["d/a.html", "d/b.html"]) {
      vault.files.set(p.replace("d/", "e/"), vault.files.get(p)!);
      vault.files.delete(p);
    }
    const arrived = vault.records();
    await store.followFiles(["d/a.html", "d/b.html", "e/a.html", "e/b.html"], arrived);
    expect(store.tabs.map((t) => [t.path, t.isDirty, t.elsewhere])).toEqual([["e/a.html", typed, null]]);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_MS);
    expect(vault.files.get("e/a.html")?.body).toBe(typed ? "<p>mine</p>" : "<p>a</p>");
    expect(vault.files.has("d/a.html")).toBe(false);
    expect(host.editorHtml(store.active!.id)).toBe(typed ? "<p>mine</p>" : "<p>a</p>");
  });

  it("a note of the same name but other content that arrived is not taken for it", async () => {
    const { store, vault, type } = setup({ "d/a.html": { title: "A", body: "<p>a</p>" } });
    await store.openInCurrent("d/a.html");
    await type("<p>mine</p>");
    vault.files.delete("d/a.html");
    vault.files.set("e/a.html", { title: "A", body: "<p>another</p>" });
    await store.followFiles(["d/a.html", "e/a.html"], vault.records());
    expect(store.active).toMatchObject({ path: "d/a.html", isDirty: true });
    expect(store.active?.elsewhere).toEqual({ theirs: null });
  });
});

describe("reads that cross a save", () => {
  it("a file read before the tab's own save finished never replaces what the save wrote", async () => {
    const { store, vault, bridge, type, host } = setup();
    await store.openInCurrent("a.html");
    // The report of a change elsewhere comes in; its read is answered late, with the file as it was then.
    const late = deferred<unknown>();
    const asRead = { path: "a.html", title: "A", body_html: "<p>theirs</p>", raw_html: "", links: [], tags: [], file_state: "older" };
    bridge.on("open_note", () => late.promise);
    const following = store.followFiles(["a.html"]);
    await type("<p>mine</p>");
    await vi.advanceTimersByTimeAsync(AUTOSAVE_MS);
    expect(vault.files.get("a.html")?.body).toBe("<p>mine</p>");
    late.resolve(asRead);
    await following;
    expect(store.active).toMatchObject({ isDirty: false, elsewhere: null, file_state: vault.stateOf("a.html") });
    expect(host.editorHtml(store.active!.id)).toBe("<p>mine</p>");
  });
});
