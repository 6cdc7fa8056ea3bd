// Text the page holds that no file has yet, kept where a close, a crash of
// the page or a kill of the program cannot take it: in the program's drafts
// file (written and flushed by the backend, about a second after typing and
// once more before the window goes), and in local storage as the fast copy a
// page reloaded after a crash reads first.

import { invoke } from "./bridge";

const UNSAVED_KEY = "brenik.unsaved";
/** Texts kept for the next start when the drafts file could not be written at a close (older pages kept new tabs' texts here). */
const AT_CLOSE_KEY = "brenik.drafts";
/** How long typing pauses before the unsaved text is kept in local storage. */
export const KEEP_UNSAVED_MS = 250;
/** At most this long after typing the text is in the drafts file. */
export const KEEP_DRAFTS_MS = 1000;

/** Whether a body holds anything a person typed (an empty editor gives "<p></p>"). */
export function holdsText(html: string): boolean {
  return html.replace(/<p><\/p>/g, "").trim() !== "";
}

/** One unsaved text: its note's path (null for a new tab), and the file state the text was based on. */
export interface Unsaved {
  path: string | null;
  title: string;
  html: string;
  file_state: string | null;
}

function isUnsaved(u: unknown): u is Unsaved {
  const v = u as Partial<Unsaved> | null;
  return (
    typeof v?.title === "string" &&
    typeof v?.html === "string" &&
    (v.path === null || typeof v.path === "string") &&
    (v.file_state === null || typeof v.file_state === "string")
  );
}

function readList(key: string): unknown[] {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(key) ?? "[]");
    return Array.isArray(parsed) ? parsed : [];
  } catch {
    return [];
  }
}

function removeItem(key: string): void {
  try {
    localStorage.removeItem(key);
  } catch {
    // Nothing was kept then.
  }
}

/**
 * The same text kept in two places (the fast copy and the drafts file)
 * counts once, the earlier list's winning; texts of one list all stay.
 */
export function mergeUnsaved(...lists: Unsaved[][]): Unsaved[] {
  const keyOf = (u: Unsaved) => u.path ?? `new\u0000${u.title}\u0000${u.html}`;
  const seen = new Set<string>();
  const out: Unsaved[] = [];
  for (const list of lists) {
    const fresh = list.filter((u) => !seen.has(keyOf(u)));
    for (const u of fresh) seen.add(keyOf(u));
    out.push(...fresh);
  }
  return out;
}

export class UnsavedKeeper {
  /** Where this page keeps its fast copy (each window its own). */
  private key = UNSAVED_KEY;
  private localTimer: ReturnType<typeof setTimeout> | null = null;
  private draftsTimer: ReturnType<typeof setTimeout> | null = null;
  /** The drafts file's writes, one after the other, so an older list never lands after a newer one. */
  private writing: Promise<boolean> = Promise.resolve(true);
  private collect: () => Unsaved[];
  private vault: () => string | null;

  /** collect gives every unsaved text of the page as it now is; vault the folder the page has open. */
  constructor(collect: () => Unsaved[], vault: () => string | null) {
    this.collect = collect;
    this.vault = vault;
  }

  /** Names this page's window, so its fast copy is kept apart from other windows'. */
  setWindow(name: string): void {
    this.key = `${UNSAVED_KEY}:${name}`;
  }

  /** After typing: the text is kept shortly, however long the typing goes on. */
  soon(): void {
    if (this.localTimer === null) {
      this.localTimer = setTimeout(() => {
        this.localTimer = null;
        this.keepLocal();
      }, KEEP_UNSAVED_MS);
    }
    if (this.draftsTimer === null) {
      this.draftsTimer = setTimeout(() => {
        this.draftsTimer = null;
        void this.write();
      }, KEEP_DRAFTS_MS);
    }
  }

  /** After a save, a choice or a close: the fast copy at once, the drafts file shortly. */
  now(): void {
    this.keepLocal();
    this.soon();
  }

  /** Writes every unsaved text to local storage (none: forgets it). */
  keepLocal(): void {
    const kept = this.collect();
    try {
      if (kept.length === 0) localStorage.removeItem(this.key);
      else localStorage.setItem(this.key, JSON.stringify(kept));
    } catch (e) {
      console.error("Could not keep unsaved text:", e);
    }
  }

  /**
   * Writes the drafts file now; resolves once the backend has it on disk.
   * False when it could not be written (the fast copy is kept then).
   */
  async flush(): Promise<boolean> {
    if (this.draftsTimer !== null) clearTimeout(this.draftsTimer);
    this.draftsTimer = null;
    this.keepLocal();
    return this.write();
  }

  private write(): Promise<boolean> {
    const vault = this.vault();
    if (vault === null) return Promise.resolve(true);
    const run = this.writing.then(async () => {
      try {
        // The list is taken when its turn comes, so the newest one is written.
        await invoke("keep_drafts", { vault, drafts: this.collect() });
        return true;
      } catch (e) {
        console.error("Could not keep unsaved text in the drafts file:", e);
        return false;
      }
    });
    this.writing = run;
    return run;
  }

  /** Forgets the fast copy an earlier page of this window kept. */
  dropLocal(): void {
    removeItem(this.key);
  }

  /** The fast copy an earlier page of this window kept. */
  readLocal(): Unsaved[] {
    return readList(this.key).filter(isUnsaved);
  }

  /**
   * The drafts this window keeps in the drafts file (a page loaded again),
   * and with others, those of windows of the program that ended (a start);
   * none when the file cannot be read.
   */
  async take(vault: string): Promise<Unsaved[]> {
    try {
      const drafts = await invoke<unknown[]>("take_drafts", { vault });
      return Array.isArray(drafts) ? drafts.filter(isUnsaved) : [];
    } catch (e) {
      console.error("Could not read the drafts file:", e);
      return [];
    }
  }

  /**
   * When the drafts file could not be written at the close: the texts are
   * kept in local storage for the next start, beside any kept there before.
   */
  keepForNextStart(texts: Unsaved[]): void {
    if (texts.length === 0) return;
    try {
      localStorage.setItem(AT_CLOSE_KEY, JSON.stringify([...this.readAtClose(), ...texts]));
    } catch (e) {
      console.error("Could not keep unsaved text:", e);
    }
  }

  private readAtClose(): Unsaved[] {
    // An older page kept only the title and text of new tabs here.
    return readList(AT_CLOSE_KEY)
      .map((d): unknown => ({ path: null, file_state: null, ...(d as object) }))
      .filter(isUnsaved);
  }

  /** What keepForNextStart kept; forgotten once read. */
  takeKeptAtClose(): Unsaved[] {
    const texts = this.readAtClose();
    removeItem(AT_CLOSE_KEY);
    return texts;
  }
}
