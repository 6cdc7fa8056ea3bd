// The tab logic behind a fake bridge and a small vault, with an editor that
// holds what the person types: the fixture of the tab logic's tests.

import { afterEach, beforeEach, vi } from "vitest";
import { FakeBridge, FakeVault, type FakeNote } from "./fake-bridge";
import { TabStore, type TabHost } from "./tabs.svelte";

export const NOTES: Record<string, FakeNote> = {
  "a.html": { title: "A", body: "<p>a</p>" },
  "b.html": { title: "B", body: "<p>b</p>" },
  "c.html": { title: "C", body: "<p>c</p>" },
};

export function setup(files: Record<string, FakeNote> = NOTES) {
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
    vaultPath: () => vault.root,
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

/** Fake timers for every test, and no bridge left behind. */
export function useTabFixture(): void {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
    delete window.__brenik_bridge;
  });
}
