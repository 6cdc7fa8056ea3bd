// Wiki links: their target names a note by its vault-relative path, usually
// without ".html". The notes' paths are looked up by key, never by walking
// the list per link.

import { LOCAL_FILE_ORIGIN } from "../bridge";

/** The notes' paths, as far as links ask: whether one is there. */
export type NotePaths = Pick<ReadonlySet<string>, "has">;

/** The note path a link target stands for. */
export function linkCandidatePath(target: string): string {
  return target.endsWith(".html") ? target : `${target}.html`;
}

/** The path of the note a link target names, compared exactly (letter case included); undefined when none. */
export function linkedPath(target: string, paths: NotePaths): string | undefined {
  const path = linkCandidatePath(target);
  return paths.has(path) ? path : undefined;
}

/** A link names no note: no note's path is its target, or its target and ".html". A link without target is broken too. */
export function isBrokenLink(target: string | null, paths: NotePaths): boolean {
  return !target || (!paths.has(target) && !paths.has(`${target}.html`));
}

/** What is typed between the brackets: "path|text" links to path and shows text. */
export interface TypedLink {
  target: string;
  text: string;
}

/**
 * The link that text typed between "[[" and "]]" makes, as the Markdown
 * import reads it: the target up to the first "|", the text after it (both
 * trimmed); without "|" the text is the target. Null when either is empty.
 */
export function typedLink(typed: string): TypedLink | null {
  const bar = typed.indexOf("|");
  const target = (bar < 0 ? typed : typed.slice(0, bar)).trim();
  const text = bar < 0 ? target : typed.slice(bar + 1).trim();
  return target === "" || text === "" ? null : { target, text };
}

/** A text as a CSS string, safe inside a style element. */
function cssString(text: string): string {
  return `"${text.replace(/[\\"<>\n\r\f]/g, (c) => `\\${c.charCodeAt(0).toString(16)} `)}"`;
}

/** How a broken link reads, in the editor and the preview: muted, with a dashed line under it. */
export const BROKEN_LINK_DECLARATIONS = "color:#8a837a;text-decoration-color:#9b2d20;text-decoration-style:dashed;";

/**
 * A style rule marking the broken links of a note's HTML for the preview
 * frame, empty when it has none. The HTML is only parsed, never run.
 */
export function brokenLinkStyle(html: string, paths: NotePaths): string {
  if (!html.includes("brenik-link") || typeof DOMParser === "undefined") return "";
  const doc = new DOMParser().parseFromString(html, "text/html");
  const broken = new Set<string>();
  let untargeted = false;
  for (const link of doc.querySelectorAll("brenik-link")) {
    const target = link.getAttribute("target");
    if (!isBrokenLink(target, paths)) continue;
    if (target) broken.add(target);
    else untargeted = true;
  }
  const selectors = [...broken].map((t) => `brenik-link[target=${cssString(t)}]`);
  if (untargeted) selectors.push('brenik-link:not([target])', 'brenik-link[target=""]');
  return selectors.length === 0 ? "" : `${selectors.join(",")}{${BROKEN_LINK_DECLARATIONS}}`;
}

// Plain links of a note file, as its preview reports them: the address the
// frame resolved against the note's own file (see previewSource). The vault
// is only the folder the page opened; which of its files are notes, the
// notes list says.

/** The local-file address of a note file: the vault's folder and the note's path, each component percent-encoded, the slashes kept, so relative addresses resolve against the file's folder. Undefined without an absolute vault path or a note path. */
export function noteFileAddress(vaultPath: string | null, notePath: string | null): string | undefined {
  if (!vaultPath?.startsWith("/") || !notePath) return undefined;
  const full = `${vaultPath.replace(/\/+$/, "")}/${notePath}`;
  return LOCAL_FILE_ORIGIN + full.slice(1).split("/").map(encodeURIComponent).join("/");
}

/** A note file a plain link leads to: its vault path, and the fragment to show (decoded, without "#"). */
export interface AddressedNote {
  path: string;
  fragment: string;
}

/**
 * The ".html" file inside the vault that a resolved address names, its
 * components decoded; null for any other address (the web, a file outside
 * the vault, a folder, a file that is no HTML).
 */
export function addressedNote(address: string, vaultPath: string | null): AddressedNote | null {
  if (!vaultPath?.startsWith("/") || !address.startsWith(LOCAL_FILE_ORIGIN)) return null;
  let url: URL;
  let file: string;
  let fragment: string;
  try {
    url = new URL(address);
    file = decodeURIComponent(url.pathname);
    fragment = decodeURIComponent(url.hash.slice(1));
  } catch {
    return null;
  }
  const root = `${vaultPath.replace(/\/+$/, "")}/`;
  if (!file.startsWith(root)) return null;
  const path = file.slice(root.length);
  if (!path.endsWith(".html") || path.includes("\0") || path.split("/").some((part) => part === "" || part === "." || part === "..")) return null;
  return { path, fragment };
}
