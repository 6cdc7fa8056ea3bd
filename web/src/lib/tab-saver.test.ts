import { describe, expect, it, vi } from "vitest";
import { deferred, settle } from "./fake-bridge";
import { setup, useTabFixture } from "./tab-fixture";
import { AUTOSAVE_MS, NOT_SAVED_AT_CLOSE } from "./tabs.svelte";

useTabFixture();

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
    next.vault.endedDrafts = vault.drafts;
    expect(await next.store.restoreDrafts()).toBe(1);
    // No file holds it: the tab says so, and saving it makes its note.
    expect(next.store.active).toMatchObject({ isVirtual: true, isDirty: true, title: "Untitled", currentHtml: "<p>rescued</p>", unsavedReason: NOT_SAVED_AT_CLOSE });
    await next.store.saveActive();
    expect(next.vault.files.get("untitled.html")?.body).toBe("<p>rescued</p>");
    expect(next.store.active).toMatchObject({ isVirtual: false, isDirty: false, path: "untitled.html" });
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
