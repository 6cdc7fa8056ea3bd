// A stand-in for the program's bridge in tests: commands answered by
// handlers, every call recorded, and replies that a test can hold back.

import { vi } from "vitest";
import { wordCount } from "./notes";
import { columnsOf } from "./test-notes";

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

type Handler = (args: Record<string, unknown>) => unknown;

export class FakeBridge {
  calls: Call[] = [];
  readonly handlers = new Map<string, Handler>();
  beforeClose: (() => unknown)[] = [];
  shortcutHandlers: ((key: string) => void)[] = [];
  linkHandlers: ((target: string, newTab: boolean) => void)[] = [];
  eventHandlers: ((name: string, payload: unknown) => void)[] = [];

  constructor() {
    window.__brenik_bridge = {
      invoke: async (cmd: string, args?: unknown, answered?: () => void) => {
        const a = (args ?? {}) as Record<string, unknown>;
        this.calls.push({ cmd, args: a });
        const handler = this.handlers.get(cmd);
        if (!handler) throw `Command ${cmd} not found`;
        const value = await handler(a);
        answered?.();
        return value;
      },
      onBeforeClose: vi.fn((fn: () => unknown) => void this.beforeClose.push(fn)),
      onShortcut: (fn: (key: string) => void) => void this.shortcutHandlers.push(fn),
      onLink: (fn: (target: string, newTab: boolean) => void) => void this.linkHandlers.push(fn),
      onEvent: (fn: (name: string, payload: unknown) => void) => void this.eventHandlers.push(fn),
    };
  }

  /** Answers cmd with the handler's value (a thrown text rejects the call). */
  on(cmd: string, handler: Handler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  /** A shortcut key as the program sends it for a key pressed anywhere in the window. */
  shortcut(key: string): void {
    for (const fn of this.shortcutHandlers) fn(key);
  }

  /** A wiki link clicked in the preview frame, as the program reports it. */
  link(target: string, newTab = false): void {
    for (const fn of this.linkHandlers) fn(target, newTab);
  }

  /** What the program pushes to the page, as its bridge hands it over (the payload parsed). */
  push(name: string, payload: unknown): void {
    for (const fn of this.eventHandlers) fn(name, payload);
  }

  /** The arguments of every call of cmd, in order. */
  args(cmd: string): Record<string, unknown>[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  commands(): string[] {
    return this.calls.map((c) => c.cmd);
  }
}

/** A failure as the program's bridge rejects with it: the error's kind and display text. */
export function failure(kind: string, message: string): { kind: string; message: string } {
  return { kind, message, toString: () => message } as { kind: string; message: string };
}

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** Lets every pending promise callback run. */
export async function settle(rounds = 10): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}

export interface FakeNote {
  title: string;
  body: string;
  tags?: string[];
}

const slug = (title: string) =>
  title
    .toLowerCase()
    .replace(/[^\p{L}\p{N}]+/gu, "-")
    .replace(/^-+|-+$/g, "");

/**
 * A small vault behind the fake bridge: the note commands act on a map of
 * files the way the backend acts on the folder, so tests can look at what
 * was written.
 */
export class FakeVault {
  files = new Map<string, FakeNote>();
  favorites: string[] = [];
  root = "/home/u/vault";
  lastVault: string | null = "/home/u/vault";
  /** The window whose calls these are, as the program tells them apart. */
  window = "main";
  /** The drafts file, by window: the last list each sent. */
  draftsOf: Record<string, Record<string, unknown>[]> = {};
  /** Drafts of windows of the program that ended: the next take_drafts takes them over. */
  endedDrafts: Record<string, unknown>[] = [];

  constructor(
    readonly bridge: FakeBridge,
    files: Record<string, FakeNote> = {},
  ) {
    for (const [path, note] of Object.entries(files)) this.files.set(path, note);
    const content = (path: string) => {
      const note = this.files.get(path);
      if (!note) throw failure("not_found", `Note not found: ${path}`);
      return {
        path,
        title: note.title,
        body_html: note.body,
        raw_html: `<html><body>${note.body}</body></html>`,
        links: [],
        tags: note.tags ?? [],
        file_state: this.stateOf(path),
      };
    };
    bridge
      .on("get_last_vault", () => this.lastVault)
      .on("open_vault", ({ path }) => {
        this.root = path as string;
        return columnsOf(this.records());
      })
      .on("list_notes", () => columnsOf(this.records()))
      .on("list_favorites", () => [...this.favorites])
      .on("toggle_favorite", ({ path }) => {
        const i = this.favorites.indexOf(path as string);
        if (i >= 0) this.favorites.splice(i, 1);
        else this.favorites.push(path as string);
        return [...this.favorites];
      })
      .on("open_note", ({ path }) => content(path as string))
      .on("keep_drafts", ({ drafts }) => {
        this.draftsOf[this.window] = structuredClone(drafts as Record<string, unknown>[]);
        return null;
      })
      .on("take_drafts", () => {
        this.draftsOf[this.window] = [...(this.draftsOf[this.window] ?? []), ...this.endedDrafts];
        this.endedDrafts = [];
        return structuredClone(this.draftsOf[this.window]);
      })
      .on("save_note", ({ path, title, bodyHtml, tags, expectedState }) => {
        const p = path as string;
        if (expectedState != null && expectedState !== this.stateOf(p)) {
          throw failure("conflict", `Note changed elsewhere: ${p}`);
        }
        this.files.set(p, { title: title as string, body: bodyHtml as string, tags: tags as string[] });
        return { ...this.records().find((r) => r.path === p), file_state: this.stateOf(p) };
      })
      .on("create_note", ({ title, parentDir }) => {
        const name = `${slug(title as string)}.html`;
        const path = parentDir ? `${parentDir}/${name}` : name;
        if (this.files.has(path)) throw failure("already_exists", `Note already exists: ${path}`);
        this.files.set(path, { title: title as string, body: "" });
        return content(path);
      })
      .on("delete_note", ({ path }) => {
        this.files.delete(path as string);
        return null;
      })
      .on("delete_directory", ({ path }) => {
        for (const p of [...this.files.keys()]) if (p.startsWith(`${path}/`)) this.files.delete(p);
        return null;
      })
      .on("rename_directory", ({ path, newName }) => {
        const from = path as string;
        const to = from.includes("/") ? from.replace(/\/[^/]*$/, `/${newName}`) : (newName as string);
        for (const [p, note] of [...this.files.entries()]) {
          if (!p.startsWith(`${from}/`)) continue;
          this.files.delete(p);
          this.files.set(to + p.slice(from.length), note);
        }
        return to;
      })
      .on("rename_note", ({ path, newTitle }) => {
        const old = this.files.get(path as string);
        if (!old) throw failure("not_found", `Note not found: ${path}`);
        const dir = (path as string).includes("/") ? (path as string).replace(/\/[^/]*$/, "/") : "";
        const next = `${dir}${slug(newTitle as string)}.html`;
        this.files.delete(path as string);
        this.files.set(next, { ...old, title: newTitle as string });
        return next;
      })
      .on("move_note", ({ path, targetDir }) => {
        const old = this.files.get(path as string);
        if (!old) throw failure("not_found", `Note not found: ${path}`);
        const rel = (targetDir as string).slice(this.root.length + 1);
        const name = (path as string).split("/").pop();
        const next = rel ? `${rel}/${name}` : `${name}`;
        this.files.delete(path as string);
        this.files.set(next, old);
        return next;
      })
      .on("duplicate_note", ({ path }) => {
        const old = this.files.get(path as string);
        if (!old) throw failure("not_found", `Note not found: ${path}`);
        const next = (path as string).replace(/\.html$/, "-copy.html");
        this.files.set(next, { ...old, title: `${old.title} (copy)` });
        return this.records().find((r) => r.path === next);
      });
  }

  /** The drafts file as this window keeps it. */
  get drafts(): Record<string, unknown>[] {
    return this.draftsOf[this.window] ?? [];
  }

  /** The state of a file as the program names it: its content, here; "" when there is no file. */
  stateOf(path: string): string {
    const note = this.files.get(path);
    return note ? JSON.stringify([note.title, note.body, note.tags ?? []]) : "";
  }

  records() {
    return [...this.files.entries()].map(([path, note], id) => ({
      id,
      path,
      title: note.title,
      created: "",
      modified: "",
      tags: (note.tags ?? []).join(","),
      body_start: note.body,
      words: wordCount(note.body),
      accent: null,
      cover_image: null,
      subtitle: null,
    }));
  }
}
