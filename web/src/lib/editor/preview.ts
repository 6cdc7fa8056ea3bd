// What the note editor's preview frame shows: the note file itself while the
// editor holds the body read from it, else the held body in a fixed page of
// its own (the frame is sandboxed and sees no theme of the app). A note file
// is shown in the same reading style, beneath every style of its own, and
// its links that name no note are marked. Given the note file's local-file
// address, the frame reads the note's relative stylesheets, images and fonts
// from its folder, as a browser opening the file would.

import { brokenLinkStyle, type NotePaths } from "./links";

const READING_RULES = [
  "html,body{background:#f7f3e8;}",
  'body{font-family:"Charter","Iowan Old Style","Palatino",Georgia,serif;font-size:17px;line-height:1.72;color:#1a1815;max-width:680px;margin:0 auto;padding:56px 44px 96px;}',
  'h1,h2,h3{font-family:"Charter","Iowan Old Style","Palatino",Georgia,serif;font-weight:600;color:#1a1815;letter-spacing:-0.01em;}',
  "h1{font-size:1.85em;margin:1em 0 0.4em;padding-bottom:0.22em;border-bottom:1px solid #e8e2d0;}",
  "h2{font-size:1.42em;margin:0.9em 0 0.3em;}",
  "h3{font-size:1.18em;margin:0.8em 0 0.3em;}",
  "p{margin:0.65em 0;}",
  'pre{background:#f0ecde;padding:14px 18px;border-radius:8px;overflow-x:auto;font-family:"SF Mono","JetBrains Mono","Menlo",monospace;font-size:13px;color:#1a1815;border:1px solid #e8e2d0;}',
  'code{background:#f0ecde;padding:2px 6px;border-radius:4px;font-family:"SF Mono","JetBrains Mono","Menlo",monospace;font-size:0.88em;color:#1a1815;}',
  "pre code{background:none;padding:0;border:none;}",
  "blockquote{border-left:2px solid #3d5a4f;padding-left:18px;margin:0.8em 0 0.8em 0.2em;color:#56504a;font-style:italic;}",
  "img{max-width:100%;border-radius:8px;}",
  "a{color:#3d5a4f;text-decoration:underline;text-decoration-style:dotted;text-decoration-thickness:from-font;text-underline-offset:3px;}",
  "hr{border:none;border-top:1px solid #e8e2d0;margin:2.2em 0;}",
  "ul,ol{padding-left:1.4em;}",
  "li{margin:0.2em 0;}",
  "table{border-collapse:collapse;margin:1em 0;font-size:0.94em;}",
  "th,td{border:1px solid #e8e2d0;padding:6px 10px;text-align:left;vertical-align:top;}",
  "th{background:#f0ecde;font-weight:600;}",
  "brenik-link{color:#3d5a4f;cursor:pointer;text-decoration:underline;text-decoration-style:dotted;text-underline-offset:3px;}",
  "brenik-link:hover{text-decoration-style:solid;}",
  "::selection{background:rgba(61,90,79,0.18);}",
];

const PREVIEW_STYLE = READING_RULES.join("");

// Selectors inside :where() weigh nothing and the sheet comes first, so any
// rule of the note's own wins. A pseudo-element cannot stand inside :where();
// against the note's own it loses by order alone.
const UNDERLYING_STYLE = READING_RULES.map((rule) => {
  const brace = rule.indexOf("{");
  return rule.startsWith("::") ? rule : `:where(${rule.slice(0, brace)})${rule.slice(brace)}`;
}).join("");

/**
 * The base element that makes relative addresses resolve against the note's
 * file; empty without an address. The address is one of ours, percent-encoded
 * (fileAddress), so it holds no quote; one is escaped all the same.
 */
function baseElement(address: string | undefined): string {
  return address ? `<base href="${address.replaceAll("&", "&amp;").replaceAll('"', "&quot;")}">` : "";
}

/**
 * A standalone page around a body; extraStyle comes after the reading style.
 * With the note file's address, the body's relative addresses lead into its folder.
 */
export function previewWrapper(body: string, extraStyle = "", address?: string): string {
  return `<!DOCTYPE html><html><head><meta charset="utf-8">${baseElement(address)}<style>${PREVIEW_STYLE}${extraStyle}</style></head><body>${body}</body></html>`;
}

const asciiLower = (s: string) => s.replace(/[A-Z]/g, (c) => c.toLowerCase());

/** Where the first start tag of an element begins in lower-cased text; -1 if none. */
const startTag = (lower: string, name: string) => new RegExp(`<${name}[\\t\\n\\f\\r />]`).exec(lower)?.index ?? -1;

/**
 * The body of a note file as the backend reads it: the text between the first
 * body start tag (attributes allowed) and the last "</body>", trimmed; the
 * whole text when there is no such pair.
 */
export function fileBody(file: string): string {
  const lower = asciiLower(file); // same length as the file: only ASCII letters change
  const open = startTag(lower, "body");
  if (open >= 0) {
    const start = tagEnd(lower, open + 5);
    const close = lower.lastIndexOf("</body>");
    if (start >= 0 && close >= start) return file.slice(start, close).trim();
  }
  return file;
}

/** Index after the ">" that ends a tag whose attributes start at `from`, outside quoted values; -1 if none. */
function tagEnd(text: string, from: number): number {
  let quote = "";
  for (let i = from; i < text.length; i++) {
    const c = text[i];
    if (quote) {
      if (c === quote) quote = "";
    } else if (c === '"' || c === "'") {
      quote = c;
    } else if (c === ">") {
      return i + 1;
    }
  }
  return -1;
}

export interface PreviewState {
  /** The document was changed in this editor. */
  edited: boolean;
  /** The body the editor holds now. */
  held: string;
  /** The body the editor was given (at start or by a later setContent). */
  given: string;
  /** The note file as read when the note was opened; empty for a new note. */
  rawHtml: string;
}

/**
 * A note file with the reading style beneath its own: a style element first
 * in its head (or where the head begins when the file writes none), so the
 * note's own style elements, sheets and attributes all come later and win
 * (extraStyle, after it, holds rules of ours that weigh as usual). With the
 * file's address, a base element before it leads relative addresses into the
 * file's folder: the first base of a document is the one that counts.
 */
export function withReadingStyle(file: string, extraStyle = "", address?: string): string {
  const style = `${baseElement(address)}<style>${UNDERLYING_STYLE}${extraStyle}</style>`;
  const lower = asciiLower(file);
  const body = startTag(lower, "body");
  for (const name of ["head", "html"]) {
    const at = startTag(lower, name);
    if (at < 0 || (body >= 0 && at > body)) continue;
    const end = tagEnd(lower, at + name.length + 1);
    if (end >= 0) return file.slice(0, end) + style + file.slice(end);
  }
  // Before the doctype the page would fall into quirks mode.
  const doctype = /^\uFEFF?\s*<!doctype[^>]*>/.exec(lower);
  const at = doctype ? doctype[0].length : 0;
  return file.slice(0, at) + style + file.slice(at);
}

/**
 * The frame's document. The file text stands for the note only while it still
 * holds the body the editor was given: after a save the tab keeps the file as
 * first read, and previewing that would show edits as lost. With the notes'
 * paths, the links that name none of them are marked; with the note file's
 * address, its relative addresses load from its folder.
 */
export function previewSource(state: PreviewState, notePaths?: NotePaths, address?: string): string {
  const broken = (html: string) => (notePaths ? brokenLinkStyle(html, notePaths) : "");
  if (state.edited) return previewWrapper(state.held, broken(state.held), address);
  if (state.rawHtml !== "" && fileBody(state.rawHtml) === state.given) return withReadingStyle(state.rawHtml, broken(state.rawHtml), address);
  return previewWrapper(state.given, broken(state.given), address);
}
