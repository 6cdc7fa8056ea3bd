// A note's preview runs the note's scripts in the page's own process, so a
// script that never returns freezes the whole window, until the program ends
// that process and loads the page again. The page must not run that script
// again then: it marks the preview it runs with scripts (in session storage,
// which outlives this window's page and is seen by no other window), and
// unmarks it when the preview goes. A page loaded again because it stopped
// answering shows the marked note without scripts from then on.
//
// A preview is known by its note's path and by a hash of its document, so
// a new tab's text (no path) is recognised as well.

export interface PreviewMark {
  path: string | null;
  hash: string;
}

const RUNNING_KEY = "brenik.preview-running";
const SCRIPTLESS_KEY = "brenik.preview-scriptless";

/** A short hash of a preview's document (53-bit, hex); the same text gives the same hash. */
export function previewHash(text: string): string {
  let h1 = 0xdeadbeef;
  let h2 = 0x41c6ce57;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    h1 = Math.imul(h1 ^ c, 2654435761);
    h2 = Math.imul(h2 ^ c, 1597334677);
  }
  h1 = Math.imul(h1 ^ (h1 >>> 16), 2246822507) ^ Math.imul(h2 ^ (h2 >>> 13), 3266489909);
  h2 = Math.imul(h2 ^ (h2 >>> 16), 2246822507) ^ Math.imul(h1 ^ (h1 >>> 13), 3266489909);
  return (4294967296 * (2097151 & h2) + (h1 >>> 0)).toString(16);
}

function read<T>(key: string, valid: (v: unknown) => v is T): T | null {
  try {
    const parsed: unknown = JSON.parse(sessionStorage.getItem(key) ?? "null");
    return valid(parsed) ? parsed : null;
  } catch {
    return null;
  }
}

function write(key: string, value: unknown): void {
  try {
    if (value === null) sessionStorage.removeItem(key);
    else sessionStorage.setItem(key, JSON.stringify(value));
  } catch (e) {
    console.error("Could not keep the preview's mark:", e);
  }
}

const isMark = (v: unknown): v is PreviewMark =>
  typeof v === "object" &&
  v !== null &&
  typeof (v as PreviewMark).hash === "string" &&
  ((v as PreviewMark).path === null || typeof (v as PreviewMark).path === "string");

const isMarks = (v: unknown): v is PreviewMark[] => Array.isArray(v) && v.every(isMark);

const same = (a: PreviewMark, b: PreviewMark) => a.path === b.path && a.hash === b.hash;

/** The preview is about to run the note's scripts. */
export function markRunning(mark: PreviewMark): void {
  write(RUNNING_KEY, mark);
}

/** The preview went (another mode, tab or document): its scripts stopped with it. */
export function clearRunning(mark: PreviewMark): void {
  const running = read(RUNNING_KEY, isMark);
  if (running && same(running, mark)) write(RUNNING_KEY, null);
}

/** Whether this preview is shown without scripts: its note's, or the same document, stopped answering. */
export function isScriptless(mark: PreviewMark): boolean {
  return (read(SCRIPTLESS_KEY, isMarks) ?? []).some((m) => (mark.path !== null && m.path === mark.path) || m.hash === mark.hash);
}

/**
 * At the start of a page loaded again. When it was reloaded because it
 * stopped answering, the preview that was running then is shown without
 * scripts from now on, and returned (its note is to be shown again); any
 * other start forgets the mark.
 */
export function takeHungPreview(stoppedAnswering: boolean): PreviewMark | null {
  const running = read(RUNNING_KEY, isMark);
  write(RUNNING_KEY, null);
  if (!stoppedAnswering || !running) return null;
  const scriptless = read(SCRIPTLESS_KEY, isMarks) ?? [];
  if (!scriptless.some((m) => same(m, running))) write(SCRIPTLESS_KEY, [...scriptless, running]);
  return running;
}
