import { describe, expect, it, vi } from "vitest";
import { deferred, FakeBridge, FakeVault, settle, type FakeNote } from "./fake-bridge";
import { NOTES, setup, useTabFixture } from "./tab-fixture";
import { AUTOSAVE_MS, KEEP_DRAFTS_MS, KEEP_UNSAVED_MS, NOT_SAVED_AT_CLOSE, TabStore } from "./tabs.svelte";

useTabFixture();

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
    vault.window = "note-1";
    expect(await other.restoreUnsaved()).toBe(0);
  });
});

describe("unsaved text kept by the program", () => {
  const FOLDER_NOTES: Record<string, FakeNote> = { "box/demo.html": { title: "Demo", body: "<p>on disk</p>" } };
  const failingSaves = (bridge: FakeBridge) =>
    bridge.on("save_note", () => {
      throw "IO error: Read-only file system (os error 30)";
    });

  /** The next start of the program: a page of its own over the same files, the drafts of the last run in the drafts file. */
  function nextStart(before: ReturnType<typeof setup>) {
    const next = setup();
    next.vault.files = before.vault.files;
    next.vault.endedDrafts = before.vault.drafts;
    return next;
  }

  it("a failed save is in the drafts file at the close, and comes back in its own note's tab, unsaved, saving to that note", async () => {
    const first = setup(FOLDER_NOTES);
    const state = first.vault.stateOf("box/demo.html");
    failingSaves(first.bridge);
    await first.store.openInCurrent("box/demo.html");
    await first.type("<p>typed on a failing disk</p>");
    await vi.advanceTimersByTimeAsync(AUTOSAVE_MS);
    expect(first.alerts.map((a) => a.title)).toEqual(["Save failed"]);
    await first.store.saveAll();
    expect(first.vault.drafts).toEqual([{ path: "box/demo.html", title: "Demo", html: "<p>typed on a failing disk</p>", file_state: state }]);

    const next = nextStart(first);
    expect(await next.store.restoreDrafts()).toBe(1);
    expect(next.store.active).toMatchObject({
      path: "box/demo.html",
      title: "Demo",
      currentHtml: "<p>typed on a failing disk</p>",
      isDirty: true,
      isVirtual: false,
      elsewhere: null,
      unsavedReason: NOT_SAVED_AT_CLOSE,
    });
    // Nothing is written until the person saves.
    await vi.advanceTimersByTimeAsync(AUTOSAVE_MS);
    expect(next.vault.files.get("box/demo.html")?.body).toBe("<p>on disk</p>");
    await next.store.saveActive();
    expect(next.bridge.args("save_note")).toEqual([
      { path: "box/demo.html", title: "Demo", bodyHtml: "<p>typed on a failing disk</p>", tags: [], expectedState: state },
    ]);
    expect(next.vault.files.get("box/demo.html")?.body).toBe("<p>typed on a failing disk</p>");
    expect(next.store.active).toMatchObject({ isDirty: false, unsavedReason: null });
    // In the file now: the draft goes.
    await vi.advanceTimersByTimeAsync(KEEP_DRAFTS_MS);
    expect(next.vault.drafts).toEqual([]);
  });

  it.each([
    ["the note is as the text found it", (_: FakeVault) => {}, { isDirty: true, elsewhere: null }, "box/demo.html"],
    [
      "the note changed meanwhile: the notice offers the other version",
      (v: FakeVault) => void v.files.set("box/demo.html", { title: "Demo", body: "<p>theirs</p>" }),
      { isDirty: true, elsewhere: { theirs: expect.objectContaining({ body_html: "<p>theirs</p>" }) } },
      "box/demo.html",
    ],
    [
      "the note was deleted meanwhile: the notice says so",
      (v: FakeVault) => void v.files.delete("box/demo.html"),
      { isDirty: true, elsewhere: { theirs: null } },
      "box/demo.html",
    ],
  ])("at the next start, when %s", async (_, meanwhile, want, path) => {
    const first = setup(FOLDER_NOTES);
    failingSaves(first.bridge);
    await first.store.openInCurrent("box/demo.html");
    await first.type("<p>mine</p>");
    await first.store.saveAll();
    const next = nextStart(first);
    meanwhile(next.vault);
    expect(await next.store.restoreDrafts()).toBe(1);
    expect(next.store.active).toMatchObject({ path, title: "Demo", currentHtml: "<p>mine</p>", ...want });
    // Whichever it is, "Save" or "Save mine again" puts the text in that very note.
    if (next.store.active!.elsewhere) await next.store.keepMine(next.store.active!.id);
    else await next.store.saveActive();
    expect(next.vault.files.get("box/demo.html")?.body).toBe("<p>mine</p>");
  });

  it("a draft whose text reached its note after all brings back no tab and is forgotten", async () => {
    const first = setup(FOLDER_NOTES);
    await first.store.openInCurrent("box/demo.html");
    await first.type("<p>saved at the last moment</p>");
    await vi.advanceTimersByTimeAsync(KEEP_DRAFTS_MS);
    // The program ends after the save landed, before the drafts file heard of it.
    first.vault.files.set("box/demo.html", { title: "Demo", body: "<p>saved at the last moment</p>" });
    const next = nextStart(first);
    expect(await next.store.restoreDrafts()).toBe(0);
    expect(next.store.tabs).toEqual([]);
    expect(next.vault.drafts).toEqual([]);
  });

  it("typing reaches the drafts file within a second, however long it goes on", async () => {
    const { store, vault, type } = setup(FOLDER_NOTES);
    await store.openInCurrent("box/demo.html");
    for (let i = 1; i <= 8; i++) {
      await type(`<p>word ${i}</p>`);
      await vi.advanceTimersByTimeAsync(250);
      // At most the last second of typing is missing from the file.
      if (i >= 4) expect(vault.drafts[0]?.html).toMatch(new RegExp(`word (${i - 3}|${i - 2}|${i - 1}|${i})<`));
    }
  });

  it("a drafts file that cannot be written at the close leaves the text in local storage for the next start", async () => {
    const first = setup(FOLDER_NOTES);
    failingSaves(first.bridge);
    first.bridge.on("keep_drafts", () => {
      throw "IO error: No space left on device (os error 28)";
    });
    await first.store.openInCurrent("box/demo.html");
    await first.type("<p>nowhere else</p>");
    await first.store.saveAll();
    const next = setup(FOLDER_NOTES);
    expect(await next.store.restoreDrafts()).toBe(1);
    expect(next.store.active).toMatchObject({ path: "box/demo.html", currentHtml: "<p>nowhere else</p>", isDirty: true });
    // Now in the drafts file, and taken from local storage only once.
    expect(next.vault.drafts.map((d) => d.html)).toEqual(["<p>nowhere else</p>"]);
    expect(await setup(FOLDER_NOTES).store.restoreDrafts()).toBe(0);
  });

  it("the close answers only once the drafts file has the text", async () => {
    const { store, bridge, vault, type } = setup(FOLDER_NOTES);
    failingSaves(bridge);
    await store.openInCurrent("box/demo.html");
    await type("<p>mine</p>");
    const written = deferred();
    const keep = bridge.handlers.get("keep_drafts")!;
    bridge.on("keep_drafts", async (args) => {
      await written.promise;
      return keep(args);
    });
    let closed = false;
    const closing = store.saveAll().then(() => (closed = true));
    await settle(50);
    expect(closed).toBe(false);
    written.resolve(null);
    await closing;
    expect(vault.drafts.map((d) => d.html)).toEqual(["<p>mine</p>"]);
  });
});
