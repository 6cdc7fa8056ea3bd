// The page's only way to the program: commands by name with a JSON argument
// object, the local-file address of a path, the folder/file picker, and what
// the program pushes (keys, clicks in frames, changes of the vault).
//
// The program injects window.__brenik_bridge into the app's own top-level
// page; a frame inside the page (a note's preview) has no bridge.
import type { NoteRecord } from "./notes";

interface NativeBridge {
  invoke(cmd: string, args?: unknown, answered?: () => void): Promise<unknown>;
  onBeforeClose(fn: () => unknown): void;
  onShortcut(fn: (key: string) => void): void;
  onLink(fn: (target: string, newTab: boolean) => void): void;
  onEvent(fn: (name: string, payload: unknown) => void): void;
}

declare global {
  interface Window {
    __brenik_bridge?: NativeBridge;
  }
}

export const LOCAL_FILE_ORIGIN = "brenik-file://localhost/";

function native(): NativeBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__brenik_bridge;
}

/** What a failed command of the program tells: its kind and its display text. */
export type ErrorKind =
  | "io_error"
  | "db_error"
  | "parse_error"
  | "not_found"
  | "already_exists"
  | "invalid_vault"
  | "conflict";

/** A command's failure. Reads as its display text wherever it is shown. */
export class BackendError {
  constructor(
    readonly kind: ErrorKind,
    readonly message: string,
  ) {}
  toString(): string {
    return this.message;
  }
}

/** The kind of a failure, when the program named one. */
export function errorKind(e: unknown): ErrorKind | undefined {
  return e instanceof BackendError ? e.kind : undefined;
}

function hasKind(e: unknown): e is { kind: string; message: string } {
  return typeof e === "object" && e !== null && typeof (e as { kind?: unknown }).kind === "string" &&
    typeof (e as { message?: unknown }).message === "string";
}

/**
 * Calls a command; rejects with a BackendError when the command failed, or
 * with a text when the call itself could not be made (arguments, permission).
 * onAnswered runs once the command has succeeded, before a large reply has
 * reached the page.
 */
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}, onAnswered?: () => void): Promise<T> {
  const bridge = native();
  if (!bridge) throw "IPC bridge unavailable";
  try {
    return (await bridge.invoke(cmd, args, onAnswered)) as T;
  } catch (e) {
    if (hasKind(e)) throw new BackendError(e.kind as ErrorKind, e.message);
    throw typeof e === "string" ? e : e instanceof Error ? e.message : String(e);
  }
}

/** The address under which the page loads a local file (inside the open vault). */
export function convertFileSrc(path: string): string {
  return LOCAL_FILE_ORIGIN + encodeURIComponent(path);
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

/** The folder or file picker: null when cancelled, a list with `multiple`. */
export function open(options: OpenDialogOptions & { multiple: true }): Promise<string[] | null>;
export function open(options?: OpenDialogOptions): Promise<string | null>;
export function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke<string | string[] | null>("plugin:dialog|open", { options });
}

/**
 * Runs fn before the window closes (the program waits a few seconds for the
 * promise it returns), so pending edits can be saved.
 */
export function onBeforeClose(fn: () => unknown): void {
  native()?.onBeforeClose(fn);
}

/**
 * Runs fn with the letter of each shortcut key (Control with s, w, t or o)
 * that the program takes for the page: wherever the focus is, the preview
 * frame included, those keys come here and not as key events.
 */
export function onShortcut(fn: (key: string) => void): void {
  native()?.onShortcut(fn);
}

/** What the program pushes when the index took in changes made on disk by anyone. */
export interface VaultChange {
  /** The vault as it was opened. */
  root: string;
  /** The records of the notes indexed anew. */
  changed: NoteRecord[];
  /** The paths no longer indexed. */
  removed: string[];
}

/** Runs fn with each change of the open vault's files that the program's watcher indexed. */
export function onVaultChanged(fn: (change: VaultChange) => void): void {
  native()?.onEvent((name, payload) => {
    if (name === "vault-changed") fn(payload as VaultChange);
  });
}

/**
 * Runs fn whenever a lasting notice of the program may have come or gone
 * (get_notices says which are up now).
 */
export function onNoticesChanged(fn: () => void): void {
  native()?.onEvent((name) => {
    if (name === "notices-changed") fn();
  });
}

/**
 * Runs fn with the target of each wiki link a person clicks in a frame of the
 * page (the note's preview), which reaches no handler of the page itself;
 * newTab when Control or Command was held or the middle button clicked.
 */
export function onPreviewLink(fn: (target: string, newTab: boolean) => void): void {
  native()?.onLink(fn);
}
