import { describe, expect, it, vi } from "vitest";
import { deferred } from "./fake-bridge";
import { setup, useTabFixture } from "./tab-fixture";
import { AUTOSAVE_MS, TabStore } from "./tabs.svelte";

useTabFixture();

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
    next.vault.files = vault.files;
    next.vault.endedDrafts = vault.drafts;
    expect(await next.store.restoreDrafts()).toBe(1);
    // Its own note's tab, still offering the other version.
    expect(next.store.active).toMatchObject({ path: "a.html", title: "A", currentHtml: "<p>mine</p>", isVirtual: false, isDirty: true });
    expect(next.store.active?.elsewhere?.theirs?.body_html).toBe("<p>theirs</p>");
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
