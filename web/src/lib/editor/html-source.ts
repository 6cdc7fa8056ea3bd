// The element tree of a body as written, with where each element starts and
// ends in the text. Every start tag gets a number, in order, written into the
// copy handed to the editor as a data attribute, so the editor's nodes can be
// traced back to the text they came from.
//
// The tree follows the HTML parser's rules only as far as bodies usually need
// (void elements, raw text, the implied ends of p, li, dt, dd, tr, td, th and
// table sections). `parsesAsWritten` checks it against the browser's own
// parse; where they differ the caller must not rely on it.

export const REF_ATTR = "data-bk-src";

export interface SourceElement {
  tag: string;
  /** Offset of the "<" of the start tag. */
  start: number;
  /** Offset just after the start tag. */
  openEnd: number;
  /** Offset of the end tag, or where the element ends without one. */
  closeStart: number;
  /** Offset just after the end tag (closeStart when there is none). */
  end: number;
  /** Number of the parent element, -1 at the top. */
  parent: number;
}

export interface SourceTree {
  text: string;
  elements: SourceElement[];
  /** The text with every start tag numbered. */
  annotated: string;
}

const VOID = new Set(["area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param", "source", "track", "wbr"]);
const RAW_TEXT = new Set(["script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes"]);
/** Start tags that end an open p (when no table cell or button lies between). */
const CLOSES_P = new Set([
  "address", "article", "aside", "blockquote", "details", "dialog", "div", "dl", "fieldset", "figcaption", "figure",
  "footer", "form", "h1", "h2", "h3", "h4", "h5", "h6", "header", "hgroup", "hr", "main", "menu", "nav", "ol", "p",
  "pre", "section", "table", "ul", "summary", "center", "listing", "xmp", "plaintext",
]);
const SCOPE = new Set(["table", "td", "th", "caption", "button", "object", "template", "marquee", "applet", "html"]);
const HEADINGS = new Set(["h1", "h2", "h3", "h4", "h5", "h6"]);
const P = new Set(["p"]);
const LI = new Set(["li"]);
const LI_STOP = new Set([...SCOPE, "ul", "ol"]);
const DT_DD = new Set(["dt", "dd"]);
const DT_DD_STOP = new Set([...SCOPE, "dl"]);
const CELLS = new Set(["td", "th"]);
const CELL_STOP = new Set(["tr", "table"]);
const ROW = new Set(["tr"]);
const SECTIONS = new Set(["tbody", "thead", "tfoot"]);
const ROW_STOP = new Set(["table", ...SECTIONS]);
const TABLE = new Set(["table"]);

const isLetter = (c: string | undefined) => c !== undefined && /[A-Za-z]/.test(c);
const TAG_NAME = /[^\s/>]+/y;

/** The lower-cased tag name that starts at i. */
function tagName(text: string, i: number): string {
  TAG_NAME.lastIndex = i;
  return TAG_NAME.exec(text)![0].toLowerCase();
}

/** Index after the ">" that ends a tag whose attributes start at i (quotes respected); the text's length when none. */
function tagEnd(text: string, i: number): number {
  let quote = "";
  for (; i < text.length; i++) {
    const c = text[i];
    if (quote) {
      if (c === quote) quote = "";
    } else if (c === '"' || c === "'") {
      // Only a quote that opens an attribute value counts.
      if (/=\s*$/.test(text.slice(Math.max(0, i - 8), i))) quote = c;
    } else if (c === ">") {
      return i + 1;
    }
  }
  return text.length;
}

export function buildSourceTree(text: string): SourceTree {
  const elements: SourceElement[] = [];
  const stack: number[] = [];
  const pieces: string[] = [];
  let copied = 0;

  const top = () => (stack.length ? elements[stack[stack.length - 1]] : undefined);
  const closeAt = (at: number) => {
    const el = elements[stack.pop()!];
    el.closeStart = at;
    el.end = at;
  };
  /** Closes elements down to and including the nearest `tag` above any of `stop`; false when there is none. */
  const closeThrough = (tags: Set<string>, stop: Set<string>, at: number) => {
    for (let i = stack.length - 1; i >= 0; i--) {
      const t = elements[stack[i]].tag;
      if (tags.has(t)) {
        while (stack.length > i) closeAt(at);
        return true;
      }
      if (stop.has(t)) return false;
    }
    return false;
  };

  const inScope = (tags: Set<string>, stop: Set<string>) => {
    for (let k = stack.length - 1; k >= 0; k--) {
      const t = elements[stack[k]].tag;
      if (tags.has(t)) return true;
      if (stop.has(t)) return false;
    }
    return false;
  };

  let i = 0;
  while (i < text.length) {
    const lt = text.indexOf("<", i);
    if (lt < 0) break;
    const next = text[lt + 1];
    if (text.startsWith("<!--", lt)) {
      const close = text.indexOf("-->", lt + 4);
      i = close < 0 ? text.length : close + 3;
    } else if (next === "!" || next === "?") {
      const close = text.indexOf(">", lt);
      i = close < 0 ? text.length : close + 1;
    } else if (next === "/" && isLetter(text[lt + 2])) {
      const name = tagName(text, lt + 2);
      const end = tagEnd(text, lt + 2);
      if (name === "p" && !inScope(P, SCOPE)) {
        // An end tag of no open paragraph is an empty paragraph to the browser.
        const ref = elements.length;
        elements.push({ tag: "p", start: lt, openEnd: lt, closeStart: lt, end, parent: stack.length ? stack[stack.length - 1] : -1 });
        pieces.push(text.slice(copied, lt), `<p ${REF_ATTR}="${ref}"></p>`);
        copied = end;
        i = end;
        continue;
      }
      const at = stack.map((n) => elements[n].tag).lastIndexOf(name);
      if (at >= 0) {
        while (stack.length > at + 1) closeAt(lt);
        const el = elements[stack.pop()!];
        el.closeStart = lt;
        el.end = end;
      }
      i = end;
    } else if (isLetter(next)) {
      const name = tagName(text, lt + 1);
      const nameEnd = lt + 1 + name.length;
      const openEnd = tagEnd(text, nameEnd);
      // Implied ends of what is still open.
      if (CLOSES_P.has(name)) closeThrough(P, SCOPE, lt);
      if (HEADINGS.has(name) && top() && HEADINGS.has(top()!.tag)) closeAt(lt);
      if (name === "li") closeThrough(LI, LI_STOP, lt);
      if (DT_DD.has(name)) closeThrough(DT_DD, DT_DD_STOP, lt);
      if (CELLS.has(name)) closeThrough(CELLS, CELL_STOP, lt);
      if (name === "tr") closeThrough(ROW, ROW_STOP, lt);
      if (SECTIONS.has(name)) closeThrough(SECTIONS, TABLE, lt);
      const ref = elements.length;
      elements.push({ tag: name, start: lt, openEnd, closeStart: openEnd, end: openEnd, parent: stack.length ? stack[stack.length - 1] : -1 });
      pieces.push(text.slice(copied, nameEnd), ` ${REF_ATTR}="${ref}"`);
      copied = nameEnd;
      i = openEnd;
      if (VOID.has(name)) continue;
      if (RAW_TEXT.has(name)) {
        const closing = new RegExp(`</${name}[\\s/>]`, "gi");
        closing.lastIndex = openEnd;
        const close = closing.exec(text);
        const el = elements[ref];
        el.closeStart = close ? close.index : text.length;
        el.end = close ? tagEnd(text, el.closeStart + 2) : text.length;
        i = el.end;
        continue;
      }
      stack.push(ref);
    } else {
      i = lt + 1;
    }
  }
  while (stack.length) closeAt(text.length);
  pieces.push(text.slice(copied));
  return { text, elements, annotated: pieces.join("") };
}

/** Elements the browser adds on its own that the tree may lack. */
const IMPLIED = new Set(["tbody", "colgroup"]);

/**
 * Whether the browser, given the annotated text, builds the same tree: every
 * element numbered once and in order, under the same parent, and no element
 * it made up except table sections.
 */
export function parsesAsWritten(tree: SourceTree, body: HTMLElement): boolean {
  let expected = 0;
  const walk = (el: Element, parent: number): boolean => {
    for (let child = el.firstElementChild; child; child = child.nextElementSibling) {
      const attr = child.getAttribute(REF_ATTR);
      let ref = parent;
      if (attr === null) {
        if (!IMPLIED.has(child.localName)) return false;
      } else {
        ref = Number(attr);
        if (ref !== expected || tree.elements[ref]?.parent !== parent) return false;
        if (tree.elements[ref].tag !== child.localName) return false;
        expected++;
      }
      if (child.localName === "template") continue;
      if (!walk(child, ref)) return false;
    }
    return true;
  };
  return walk(body, -1) && expected === tree.elements.length;
}

/**
 * The elements the browser read as the tree has them, given the annotated
 * text: numbered once, under the same parent, with the same children and no
 * element it made up among them but table sections. Only these may be traced
 * back to their text; the rest is kept as the text between them.
 */
export function trustedRefs(tree: SourceTree, body: HTMLElement): Set<number> {
  const count = new Map<number, number>();
  const parentOf = new Map<number, number>();
  const kidsOf = new Map<number, number[]>();
  const madeUp = new Set<number>();
  /** The nearest numbered element around each element seen, -1 for the body. */
  const around = new Map<Element, number>([[body, -1]]);
  const walker = body.ownerDocument.createTreeWalker(body, NodeFilter.SHOW_ELEMENT);
  for (let n = walker.nextNode() as Element | null; n; n = walker.nextNode() as Element | null) {
    const outer = around.get(n.parentElement!) ?? -1;
    const attr = n.getAttribute(REF_ATTR);
    if (attr === null) {
      if (!IMPLIED.has(n.localName)) madeUp.add(outer);
      around.set(n, outer);
      continue;
    }
    const ref = Number(attr);
    count.set(ref, (count.get(ref) ?? 0) + 1);
    if (tree.elements[ref]?.tag !== n.localName) count.set(ref, 2);
    parentOf.set(ref, outer);
    const kids = kidsOf.get(outer);
    if (kids) kids.push(ref);
    else kidsOf.set(outer, [ref]);
    around.set(n, ref);
  }
  const treeKids = new Map<number, number[]>();
  tree.elements.forEach((el, i) => {
    const kids = treeKids.get(el.parent);
    if (kids) kids.push(i);
    else treeKids.set(el.parent, [i]);
  });
  const same = (a: number[] = [], b: number[] = []) => a.length === b.length && a.every((v, i) => v === b[i]);
  const out = new Set<number>();
  tree.elements.forEach((el, i) => {
    if (count.get(i) === 1 && parentOf.get(i) === el.parent && !madeUp.has(i) && same(kidsOf.get(i), treeKids.get(i))) out.add(i);
  });
  return out;
}

const ENTITY = /&(?:#[0-9]+;?|#[xX][0-9a-fA-F]+;?|[A-Za-z][A-Za-z0-9]*;?)/y;
let decoder: HTMLTextAreaElement | undefined;

function decodeEntity(entity: string): string {
  decoder ??= document.createElement("textarea");
  decoder.innerHTML = entity;
  return decoder.value;
}

/** One character of text as the editor reads it, with the span of the text it was written as. */
export interface SourceChar {
  ch: string;
  start: number;
  end: number;
}

/** The characters of a run of text, decoded, each with its span in the source. */
export function decodeText(text: string, from: number, to: number): SourceChar[] {
  const out: SourceChar[] = [];
  let i = from;
  while (i < to) {
    if (text[i] === "&") {
      ENTITY.lastIndex = i;
      const m = ENTITY.exec(text);
      if (m && i + m[0].length <= to) {
        const end = i + m[0].length;
        const decoded = decodeEntity(m[0]);
        for (let k = 0; k < decoded.length; k++) out.push({ ch: decoded[k], start: i, end });
        i = end;
        continue;
      }
    }
    if (text[i] === "\r") {
      const end = text[i + 1] === "\n" && i + 1 < to ? i + 2 : i + 1;
      out.push({ ch: "\n", start: i, end });
      i = end;
      continue;
    }
    // The two halves of a surrogate pair are one character of the source.
    const len = text.codePointAt(i)! > 0xffff ? 2 : 1;
    for (let k = 0; k < len; k++) out.push({ ch: text[i + k], start: i, end: i + len });
    i += len;
  }
  return out;
}
