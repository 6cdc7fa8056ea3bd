// Which notes hang in the gallery, and where the page loads their covers from.

import { convertFileSrc } from "./bridge";
import type { NoteRecord } from "./notes";

/** Notes with a cover image that is not blank, in list order. */
export function galleryNotes(notes: readonly NoteRecord[]): NoteRecord[] {
  return notes.filter((n) => n.cover_image != null && n.cover_image.trim() !== "");
}

const ADDRESS = /^(https?:|data:|file:|blob:)/i;

/**
 * The address of a cover: addresses and absolute paths as they are; anything
 * else lies relative to the vault root and goes through the local-file protocol.
 */
export function coverAddress(cover: string, vaultPath: string, toFileSrc: (path: string) => string = convertFileSrc): string {
  if (ADDRESS.test(cover) || cover.startsWith("/") || vaultPath === "") return cover;
  return toFileSrc(`${vaultPath.replace(/\/+$/, "")}/${cover}`);
}
