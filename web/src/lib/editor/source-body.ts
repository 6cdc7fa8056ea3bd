// Writing back a body the editor read, changing only what was edited.
//
// The editor's document is only a model of the HTML: read back the usual way
// it would come out with attributes reordered, whitespace dropped, tags
// renamed and tables rebuilt. So the body is kept as written, every node
// remembers the element it was read from, and on the way out a node that is
// still as it was read is written as the text it came from; a changed node
// keeps its own tags and the text between its children, and a changed run of
// text whose change is plain typing is patched into the text in place. Only
// what cannot be traced back is written the editor's own way.

import { getSchema, type AnyExtension, type JSONContent } from "@tiptap/core";
import { DOMParser as ModelParser, DOMSerializer, Fragment, type Node as PMNode, type Schema } from "@tiptap/pm/model";
import { RAW_TAGS } from "./kept-nodes";
import { buildSourceTree, decodeText, parsesAsWritten, trustedRefs, type SourceChar, type SourceElement, type SourceTree } from "./html-source";

interface Span {
  start: number;
  openEnd: number;
  closeStart: number;
  end: number;
}

const RAW_NODES = ["rawBlock", "rawInline"];
/** Elements whose text the editor does not read at all. */
const UNREAD = new Set(["title", "head"]);
const INLINE_LEAVES = new Set(["img", "br"]);

/** The text of a node as the editor holds it (a line break or an image adds none). */
function pmText(node: PMNode): string {
  if (node.isText) return node.text ?? "";
  let out = "";
  node.forEach((child) => (out += pmText(child)));
  return out;
}

/** The body HTML the editor's own way; kept elements are written as their HTML. */
export function canonicalHtml(fragment: Fragment, schema: Schema): string {
  const nonce = Math.random().toString(36).slice(2);
  const kept: string[] = [];
  const base = DOMSerializer.fromSchema(schema);
  const nodes = { ...base.nodes };
  for (const name of RAW_NODES) {
    nodes[name] = (node: PMNode) => {
      kept.push(String(node.attrs.html ?? ""));
      // An empty element stands in for the HTML, which goes in as text once serialised.
      const marker = document.createElement("bk-kept");
      marker.setAttribute("data-kept", `${nonce}-${kept.length - 1}`);
      return marker;
    };
  }
  // An inert document: nothing written out loads or runs.
  const doc = document.implementation.createHTMLDocument("");
  const container = doc.createElement("div");
  container.append(new DOMSerializer(nodes, base.marks).serializeFragment(fragment, { document: doc }));
  return container.innerHTML.replace(new RegExp(`<bk-kept data-kept="${nonce}-(\\d+)"></bk-kept>`, "g"), (_, i) => kept[Number(i)]);
}

function escapeText(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/\u00a0/g, "&nbsp;");
}

export class SourceBody {
  /** The body as written. */
  readonly text: string;
  /** What the editor is given to read: the body with its elements numbered, when that can be trusted. */
  readonly forEditor: string;
  private tree: SourceTree;
  /** Whether the browser reads the whole body as the tree has it. */
  private exact: boolean;
  /** The elements the browser reads as the tree has them. */
  private trusted: Set<number>;
  private children: number[][] = [];
  private original: PMNode | null = null;
  private schema: Schema | null = null;
  /** Nodes as read, by the element they came from; only those whose element holds exactly them. */
  private byRef = new Map<number, PMNode>();
  private spans = new Map<PMNode, Span>();
  /** Nodes as read whose children lie in order in their text, so each can be written on its own. */
  private composable = new Set<PMNode>();
  /** Paragraphs the editor made up around no text at all. */
  private blank = new Set<PMNode>();
  private rootSpan: Span;
  /** The text of each numbered element as the browser reads it. */
  private domText = new Map<number, string>();

  constructor(text: string) {
    this.text = text;
    this.rootSpan = { start: 0, openEnd: 0, closeStart: text.length, end: text.length };
    const tree = buildSourceTree(text);
    const body = new DOMParser().parseFromString(`<body>${tree.annotated}</body>`, "text/html").body;
    this.tree = tree;
    this.exact = parsesAsWritten(tree, body);
    this.trusted = trustedRefs(tree, body);
    this.forEditor = tree.annotated;
    this.children = tree.elements.map(() => []);
    tree.elements.forEach((el, i) => el.parent >= 0 && this.children[el.parent].push(i));
    for (const el of body.querySelectorAll("[data-bk-src]")) this.domText.set(Number(el.getAttribute("data-bk-src")), el.textContent ?? "");
  }

  /**
   * The editor's content: forEditor read as the browser reads it. Given as
   * HTML, the editor would first drop the white space between elements,
   * joining a code block's lines and the words around links.
   */
  contentFor(extensions: AnyExtension[]): JSONContent {
    const body = new DOMParser().parseFromString(`<body>${this.forEditor}</body>`, "text/html").body;
    return ModelParser.fromSchema(getSchema(extensions)).parse(body).toJSON();
  }

  /** Takes the document the editor read from contentFor. */
  bind(doc: PMNode): void {
    this.original = doc;
    this.schema = doc.type.schema;
    const elements = this.tree.elements;

    const found = new Map<number, PMNode[]>();
    doc.descendants((node) => {
      const ref = node.attrs.sourceRef;
      if (typeof ref === "number") found.set(ref, [...(found.get(ref) ?? []), node]);
    });
    const allRefs = [...found.keys()].sort((a, b) => a - b);
    const last = elements.map((_, i) => i);
    for (let i = elements.length - 1; i >= 0; i--) if (elements[i].parent >= 0) last[elements[i].parent] = Math.max(last[elements[i].parent], last[i]);
    const countIn = (lo: number, hi: number) => lowerBound(allRefs, hi + 1) - lowerBound(allRefs, lo);
    const squash = (s: string) => s.replace(/\s+/g, "");

    for (const [ref, nodes] of found) {
      if (nodes.length !== 1 || !this.trusted.has(ref)) continue;
      const node = nodes[0];
      const inside: number[] = [];
      node.descendants((d) => void (typeof d.attrs.sourceRef === "number" && inside.push(d.attrs.sourceRef)));
      // The node holds everything the editor read from its element, and nothing from elsewhere.
      if (inside.some((r) => r <= ref || r > last[ref]) || countIn(ref + 1, last[ref]) !== inside.length) continue;
      const text = RAW_NODES.includes(node.type.name) ? squash(this.domText.get(ref) ?? "") : squash(pmText(node));
      if (!RAW_NODES.includes(node.type.name) && text !== squash(this.visibleText(ref))) continue;
      const el = elements[ref];
      this.byRef.set(ref, node);
      this.spans.set(node, { start: el.start, openEnd: el.openEnd, closeStart: el.closeStart, end: el.end });
    }
    this.spans.set(doc, this.rootSpan);
    doc.descendants((node) => {
      if (node.isTextblock || node.isLeaf) return false;
      if (this.spans.has(node)) this.layOut(node);
      return true;
    });
    this.layOut(doc);
  }

  /** The text of an element as the editor would read it, leaving out what it never reads or keeps whole. */
  private visibleText(ref: number): string {
    let dom = this.domText.get(ref) ?? "";
    const stack = [...this.children[ref]];
    while (stack.length) {
      const c = stack.pop()!;
      const tag = this.tree.elements[c].tag;
      if (UNREAD.has(tag) || (KEPT_WHOLE.has(tag) && !isTaskCheckbox(this.tree.elements[c], this.text))) dom = dom.replace(this.domText.get(c) ?? "", "");
      else stack.push(...this.children[c]);
    }
    return dom;
  }

  /**
   * Marks a node as read whose children can be written one by one, and gives
   * its implied paragraphs their text. A child whose place in the text is
   * unknown keeps no span: it is written as the text around it while it is
   * unchanged.
   */
  private layOut(parent: PMNode): void {
    const span = this.spans.get(parent)!;
    const kids: PMNode[] = [];
    parent.forEach((c) => void kids.push(c));
    let pos = span.openEnd;
    /** Whether pos is where the next child's text starts. */
    let known = true;
    /** Paragraphs the editor made up, one after another, with where the first starts. */
    const implied: PMNode[] = [];
    let impliedFrom = pos;
    const settle = (to: number) => {
      if (implied.length === 1) this.setImplied(implied[0], impliedFrom, to);
      else if (implied.length > 1) this.splitImplied(parent, implied, impliedFrom, to);
      implied.length = 0;
    };
    for (let i = 0; i < kids.length; i++) {
      const kid = kids[i];
      const own = this.spans.get(kid);
      if (own && own.start >= pos && own.end <= span.closeStart) {
        settle(own.start);
        pos = own.end;
        known = true;
      } else if (!own && known && kid.isTextblock && kid.attrs.sourceRef == null) {
        if (implied.length === 0) {
          // A task's checkbox belongs to the task, not to its text.
          if (i === 0 && parent.type.name === "taskItem") pos = this.afterCheckbox(pos, span.closeStart);
          impliedFrom = pos;
        }
        implied.push(kid);
      } else {
        if (own) this.spans.delete(kid);
        implied.length = 0;
        known = false;
      }
    }
    if (known) settle(span.closeStart);
    for (const kid of kids) {
      const own = this.spans.get(kid);
      // A paragraph the editor made up where nothing was written is a new one.
      if (own && this.isImplied(kid) && this.text.slice(own.openEnd, own.closeStart).trim() === "") this.blank.add(kid);
    }
    this.composable.add(parent);
  }

  /**
   * Paragraphs the editor made up one after another, each from the text of
   * an element it has no node for (terms and definitions outside a list):
   * each takes its element's text, when the elements with text there are as
   * many and read the same. Otherwise their place stays unknown.
   */
  private splitImplied(parent: PMNode, nodes: PMNode[], from: number, to: number): void {
    const els = this.tree.elements;
    const ref = parent === this.original ? -1 : parent.attrs.sourceRef;
    if (typeof ref !== "number") return;
    const squash = (t: string) => t.replace(/\s+/g, "");
    const around = ref < 0 ? this.topElements() : this.children[ref];
    const holders = around.filter((c) => els[c].start >= from && els[c].end <= to && squash(this.domText.get(c) ?? "") !== "");
    if (holders.length !== nodes.length) return;
    if (holders.some((c, k) => !this.trusted.has(c) || squash(this.visibleText(c)) !== squash(pmText(nodes[k])))) return;
    holders.forEach((c, k) => this.spans.set(nodes[k], { start: els[c].start, openEnd: els[c].start, closeStart: els[c].end, end: els[c].end }));
  }

  /**
   * An implied paragraph's text runs from `from` to `to`, but stops before
   * an element that starts there and ends beyond: the wrapper of what
   * follows is no part of it.
   */
  private setImplied(node: PMNode, from: number, to: number): void {
    const els = this.tree.elements;
    let lo = 0;
    let hi = els.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (els[mid].start < from) lo = mid + 1;
      else hi = mid;
    }
    for (let i = lo; i < els.length && els[i].start < to; i++) {
      if (els[i].end > to) {
        to = els[i].start;
        break;
      }
    }
    this.spans.set(node, { start: from, openEnd: from, closeStart: to, end: to });
  }

  /** Just after a checkbox that opens the stretch from `from`, or `from` when none does. */
  private afterCheckbox(from: number, to: number): number {
    const box = this.tree.elements.find((el) => el.start >= from && el.end <= to && isTaskCheckbox(el, this.text));
    return box && this.text.slice(from, box.start).trim() === "" ? box.end : from;
  }

  private isImplied(node: PMNode): boolean {
    return node.attrs.sourceRef == null;
  }

  /** The body for this document: the text as written where nothing changed. */
  serialize(doc: PMNode): string {
    doc = withoutTrailingParagraph(doc);
    if (!this.original || doc.eq(this.original)) return this.original ? this.text : canonicalHtml(doc.content, doc.type.schema);
    if (!this.composable.has(this.original)) return canonicalHtml(doc.content, doc.type.schema);
    return this.compose(doc, this.original, this.rootSpan);
  }

  private canonical(content: Fragment): string {
    return canonicalHtml(content, this.schema!);
  }

  private node(node: PMNode, orig: PMNode | undefined): string {
    const span = orig && this.spans.get(orig);
    if (!orig || !span || this.blank.has(orig)) return this.canonical(Fragment.from(node));
    if (node.eq(orig)) return this.text.slice(span.start, span.end);
    // Code keeps its white space as typed, which only the editor's own form writes safely.
    if (!node.sameMarkup(orig) || node.type.whitespace === "pre") return this.canonical(Fragment.from(node));
    const open = this.text.slice(span.start, span.openEnd);
    const close = this.text.slice(span.closeStart, span.end);
    if (node.isTextblock) {
      // An empty paragraph where the text had none around it would vanish when read again.
      if (open === "" && node.content.size === 0) return this.canonical(Fragment.from(node));
      return open + this.inline(node, orig, span) + close;
    }
    if (this.composable.has(orig)) return open + this.compose(node, orig, span) + close;
    return this.canonical(Fragment.from(node));
  }

  /**
   * A changed container: its own tags and its text kept but for the stretch
   * that holds the changed children, where each child is written on its own.
   * The stretch is widened over children whose place in the text is unknown.
   */
  private compose(node: PMNode, orig: PMNode, span: Span): string {
    const was: PMNode[] = [];
    orig.forEach((c) => void was.push(c));
    const now: PMNode[] = [];
    node.forEach((c) => void now.push(c));
    const placed = (j: number) => this.spans.has(was[j]);
    const spanOf = (j: number) => this.spans.get(was[j])!;

    let same = 0;
    while (same < was.length && same < now.length && was[same].eq(now[same])) same++;
    let tail = 0;
    while (tail < was.length - same && tail < now.length - same && was[was.length - 1 - tail].eq(now[now.length - 1 - tail])) tail++;
    let lo = same;
    let hi = was.length - tail;
    if (lo === hi && !(lo > 0 && placed(lo - 1)) && !(lo < was.length && placed(lo))) {
      while (lo > 0 && !placed(lo - 1)) lo--;
      while (hi < was.length && !placed(hi)) hi++;
    }
    if (lo < hi && !placed(lo)) while (lo > 0 && !placed(lo - 1)) lo--;
    if (lo < hi && !placed(hi - 1)) while (hi < was.length && !placed(hi)) hi++;
    let start: number;
    let end: number;
    if (lo < hi) {
      start = placed(lo) ? spanOf(lo).start : lo > 0 ? spanOf(lo - 1).end : span.openEnd;
      end = placed(hi - 1) ? spanOf(hi - 1).end : hi < was.length ? spanOf(hi).start : span.closeStart;
    } else {
      start = end = lo > 0 && placed(lo - 1) ? spanOf(lo - 1).end : lo < was.length && placed(lo) ? spanOf(lo).start : lo > 0 ? spanOf(lo - 1).end : span.openEnd;
    }
    const nowLo = lo;
    const nowHi = now.length - (was.length - hi);

    const index = new Map<number, number>();
    for (let j = lo; j < hi; j++) if (placed(j) && typeof was[j].attrs.sourceRef === "number") index.set(was[j].attrs.sourceRef, j);
    let out = this.text.slice(span.openEnd, start);
    let prev = lo - 1;
    for (let i = nowLo; i < nowHi; i++) {
      const child = now[i];
      const ref = child.attrs.sourceRef;
      let j = typeof ref === "number" ? (index.get(ref) ?? -1) : -1;
      if (j < 0 && ref == null && child.isTextblock && prev + 1 < hi && this.isImplied(was[prev + 1]) && placed(prev + 1)) j = prev + 1;
      if (j >= 0 && j <= prev) j = -1;
      if (i > nowLo && j >= 0 && j === prev + 1 && prev >= lo) out += this.text.slice(spanOf(prev).end, spanOf(j).start);
      out += j >= 0 ? this.node(child, was[j]) : this.node(child, undefined);
      if (j >= 0) prev = j;
    }
    return out + this.text.slice(end, span.closeStart);
  }

  /** A changed run of text: typed characters patched into the text as written, else the run written anew. */
  private inline(node: PMNode, orig: PMNode, span: Span): string {
    const written = this.text.slice(span.openEnd, span.closeStart);
    if (node.content.eq(orig.content)) return written;
    if (this.canonical(orig.content) === written) return this.canonical(node.content);
    return this.patch(node, orig, span) ?? this.canonical(node.content);
  }

  private patch(node: PMNode, orig: PMNode, span: Span): string | null {
    if (node.childCount !== orig.childCount) return null;
    let changed = -1;
    let before = 0;
    for (let i = 0; i < orig.childCount; i++) {
      if (orig.child(i).eq(node.child(i))) {
        if (changed < 0) before += pmText(orig.child(i)).length;
        continue;
      }
      if (changed >= 0) return null;
      changed = i;
    }
    if (changed < 0) return null;
    const o = orig.child(changed);
    const n = node.child(changed);
    if (!o.isText || !n.isText || !o.sameMarkup(n)) return null;
    const t0 = o.text!;
    const t1 = n.text!;
    let pre = 0;
    while (pre < t0.length && pre < t1.length && t0[pre] === t1[pre]) pre++;
    let suf = 0;
    while (suf < t0.length - pre && suf < t1.length - pre && t0[t0.length - 1 - suf] === t1[t1.length - 1 - suf]) suf++;
    const removed = t0.length - pre - suf;
    const inserted = t1.slice(pre, t1.length - suf);

    const chars = this.readText(span.openEnd, span.closeStart, this.elementsWithin(span));
    if (!chars || chars.map((c) => c.ch).join("") !== pmText(orig)) return null;
    const g = before + pre;
    let from: number;
    let to: number;
    if (removed > 0) {
      from = chars[g].start;
      to = chars[g + removed - 1].end;
      if (this.text.slice(from, to).includes("<")) return null;
      if ((g > 0 && chars[g - 1].end > from) || (g + removed < chars.length && chars[g + removed].start < to)) return null;
    } else {
      from = to = pre > 0 ? chars[g - 1].end : chars[g].start;
      if (pre > 0 && g < chars.length && chars[g].start < from) return null;
    }
    const text = this.text.slice(span.openEnd, from) + escapeText(inserted) + this.text.slice(to, span.closeStart);
    // The patched text must read back as the edited run, or it is no patch.
    const shifted = new SourceBody(text);
    if (!shifted.exact) return null;
    const check = shifted.readText(0, text.length, shifted.topElements());
    return check && check.map((c) => c.ch).join("") === pmText(node) ? text : null;
  }

  private topElements(): number[] {
    return this.tree.elements.flatMap((el, i) => (el.parent < 0 ? [i] : []));
  }

  /** The outermost elements that lie within a span. */
  private elementsWithin(span: Span): number[] {
    const els = this.tree.elements;
    const out: number[] = [];
    for (let i = 0; i < els.length; i++) {
      const el = els[i];
      if (el.start >= span.openEnd && el.end <= span.closeStart && !(el.parent >= 0 && els[el.parent].start >= span.openEnd && els[el.parent].end <= span.closeStart)) out.push(i);
    }
    return out;
  }

  /**
   * The characters of a run of text as the editor reads them (white space
   * collapsed, leading and trailing space dropped), each with the span of the
   * text it came from; null where the run holds more than text.
   */
  private readText(from: number, to: number, elements: number[]): SourceChar[] | null {
    const els = this.tree.elements;
    const out: SourceChar[] = [];
    type Before = "none" | "text" | "leaf" | "br";
    let before: Before = "none";
    let lastSpace = false;
    const run = (a: number, b: number) => {
      // Comments and stray end tags split the text into the nodes the browser makes.
      for (const piece of textPieces(this.text, a, b)) {
        const chars = decodeText(this.text, piece[0], piece[1]);
        const value = chars.map((c) => c.ch).join("");
        if (value === "") continue;
        const collapsed: SourceChar[] = [];
        let inSpace = false;
        for (const c of chars) {
          const ws = /[ \t\r\n\f]/.test(c.ch);
          if (ws && inSpace) collapsed[collapsed.length - 1].end = c.end;
          else collapsed.push(ws ? { ch: " ", start: c.start, end: c.end } : c);
          inSpace = ws;
        }
        if (collapsed[0]?.ch === " " && /^[ \t\r\n\f]/.test(value) && (before === "none" || before === "br" || (before === "text" && lastSpace))) collapsed.shift();
        if (collapsed.length === 0) continue;
        out.push(...collapsed);
        before = "text";
        lastSpace = collapsed[collapsed.length - 1].ch === " " && /[ \t\r\n\f]$/.test(value);
      }
    };
    const trimEnd = () => {
      if (before === "text") while (out.length && out[out.length - 1].ch === " ") out.pop();
    };
    const walk = (a: number, b: number, kids: number[]): boolean => {
      let pos = a;
      for (const k of kids) {
        const el: SourceElement = els[k];
        run(pos, el.start);
        pos = el.end;
        if (el.tag === "br") {
          before = "br";
        } else if (el.tag === "brenik-link") {
          // The link's text is read on its own, then the link counts as a node before what follows.
          before = "none";
          if (!walk(el.openEnd, el.closeStart, this.children[k])) return false;
          trimEnd();
          before = "leaf";
        } else if (INLINE_LEAVES.has(el.tag) || isKeptWhole(el, this.text)) {
          before = "leaf";
        } else if (UNREAD.has(el.tag) || isTaskCheckbox(el, this.text)) {
          // read as nothing at all
        } else if (BLOCKS.has(el.tag)) {
          return false;
        } else if (!walk(el.openEnd, el.closeStart, this.children[k])) {
          return false;
        }
      }
      run(pos, b);
      return true;
    };
    if (!walk(from, to, elements)) return null;
    trimEnd();
    return out;
  }
}

const BLOCKS = new Set([
  "p", "div", "ul", "ol", "li", "table", "tr", "td", "th", "tbody", "thead", "tfoot", "blockquote", "pre", "h1", "h2",
  "h3", "h4", "h5", "h6", "hr", "section", "article", "aside", "header", "footer", "main", "nav",
]);
const KEPT_WHOLE = new Set(RAW_TAGS);

function isTaskCheckbox(el: SourceElement, text: string): boolean {
  return el.tag === "input" && /type\s*=\s*["']?checkbox/i.test(text.slice(el.start, el.openEnd));
}

function isKeptWhole(el: SourceElement, text: string): boolean {
  return KEPT_WHOLE.has(el.tag) && !isTaskCheckbox(el, text);
}

/** The stretches of text between a and b that are not comments or stray tags. */
function textPieces(text: string, a: number, b: number): [number, number][] {
  const out: [number, number][] = [];
  let start = a;
  let i = a;
  while (i < b) {
    const lt = text.indexOf("<", i);
    if (lt < 0 || lt >= b) break;
    let end = -1;
    if (text.startsWith("<!--", lt)) end = text.indexOf("-->", lt + 4) + 3;
    else if (/^<(\/[A-Za-z]|[!?])/.test(text.slice(lt, lt + 2))) end = text.indexOf(">", lt) + 1;
    if (end <= 0) {
      i = lt + 1;
      continue;
    }
    if (lt > start) out.push([start, lt]);
    start = i = Math.min(end, b);
  }
  if (start < b) out.push([start, b]);
  return out;
}

function lowerBound(sorted: number[], value: number): number {
  let lo = 0;
  let hi = sorted.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (sorted[mid] < value) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/** The editor adds an empty paragraph after a last block that is no paragraph; it is no part of the note. */
function withoutTrailingParagraph(doc: PMNode): PMNode {
  const last = doc.lastChild;
  if (doc.childCount > 1 && last && last.type.name === "paragraph" && last.content.size === 0 && last.attrs.sourceRef == null) {
    return doc.copy(doc.content.cut(0, doc.content.size - last.nodeSize));
  }
  return doc;
}
