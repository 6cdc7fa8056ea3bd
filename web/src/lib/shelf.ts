// The shelf view's arithmetic: one shelf per folder, spines as wide as the
// note is long, coloured with its accent and a text colour that stays legible.

import { folderOf, type NoteRecord } from "./notes";

export interface Shelf {
  folder: string;
  notes: NoteRecord[];
}

const collator = new Intl.Collator();

/** Newest `modified` first by a locale-aware text comparison; empty texts last. */
function byModifiedDesc(a: NoteRecord, b: NoteRecord): number {
  if (a.modified === "" || b.modified === "") return (a.modified === "" ? 1 : 0) - (b.modified === "" ? 1 : 0);
  return collator.compare(b.modified, a.modified);
}

/** The top-level shelf first, then the folders in locale order. */
export function shelvesOf(notes: readonly NoteRecord[]): Shelf[] {
  const byFolder = new Map<string, NoteRecord[]>();
  for (const note of notes) {
    const folder = folderOf(note.path);
    const list = byFolder.get(folder);
    if (list) list.push(note);
    else byFolder.set(folder, [note]);
  }
  const folders = [...byFolder.keys()].sort((a, b) => {
    if (a === "" || b === "") return (a === "" ? 0 : 1) - (b === "" ? 0 : 1);
    return collator.compare(a, b);
  });
  return folders.map((folder) => ({ folder, notes: [...byFolder.get(folder)!].sort(byModifiedDesc) }));
}

/** Spine width in pixels for a word count. */
export function spineWidth(words: number): number {
  if (words < 200) return 28;
  if (words < 800) return 40;
  if (words < 2000) return 52;
  return 64;
}

export const DEFAULT_SPINE = "#2a2320";
export const DARK_TEXT = "#1a1410";
export const LIGHT_TEXT = "#f4ecdc";

/** The value of the hexadecimal digits a text begins with; NaN when it begins with none. */
function leadingHex(text: string): number {
  const digits = /^[0-9a-fA-F]*/.exec(text)![0];
  return digits === "" ? NaN : parseInt(digits, 16);
}

/** Text colour on a spine colour: dark on light colours, light otherwise and on anything unreadable. */
export function spineTextColour(spine: string): string {
  const hex = spine.replace("#", "");
  if (hex.length !== 6) return LIGHT_TEXT;
  const [r, g, b] = [0, 2, 4].map((i) => leadingHex(hex.slice(i, i + 2)));
  if ([r, g, b].some(Number.isNaN)) return LIGHT_TEXT;
  const luminance = (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;
  return luminance > 0.55 ? DARK_TEXT : LIGHT_TEXT;
}

export interface SpineColours {
  spine: string;
  text: string;
  band: string;
  /** The band is the accent itself and the page darkens it: a colour this code cannot read. */
  shadeBand: boolean;
}

const BAND_BRIGHTNESS = 0.72;
const BAND_SATURATION = 1.05;

/**
 * The accent as the page's `brightness(0.72) saturate(1.05)` filter paints
 * it, for a `#rrggbb` accent; null for any other text. A filter per spine
 * costs the page a slow repaint, a plain colour none.
 */
export function shadedBand(accent: string): string | null {
  if (!/^#[0-9a-fA-F]{6}$/.test(accent)) return null;
  const [r, g, b] = [1, 3, 5].map((i) => parseInt(accent.slice(i, i + 2), 16) * BAND_BRIGHTNESS);
  const s = BAND_SATURATION;
  const channels = [
    (0.213 + 0.787 * s) * r + (0.715 - 0.715 * s) * g + (0.072 - 0.072 * s) * b,
    (0.213 - 0.213 * s) * r + (0.715 + 0.285 * s) * g + (0.072 - 0.072 * s) * b,
    (0.213 - 0.213 * s) * r + (0.715 - 0.715 * s) * g + (0.072 + 0.928 * s) * b,
  ];
  return `#${channels.map((c) => Math.round(Math.min(255, Math.max(0, c))).toString(16).padStart(2, "0")).join("")}`;
}

/** An empty accent counts as none: it names no colour to paint. */
export function spineColours(accent: string | null): SpineColours {
  const spine = accent || DEFAULT_SPINE;
  const shaded = accent ? shadedBand(accent) : null;
  return { spine, text: spineTextColour(spine), band: shaded ?? (accent || "transparent"), shadeBand: !!accent && shaded === null };
}
