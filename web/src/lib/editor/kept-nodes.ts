// What edit mode keeps of a body beyond the standard rich-text kit: images
// inside text, divisions and sections as containers, task lists as written by
// the Markdown import, the class, id and style of every element, and any
// other element as an uneditable block (or inline piece) holding its HTML.

import { Extension, Node } from "@tiptap/core";
import Image from "@tiptap/extension-image";
import { TaskItem, TaskList } from "@tiptap/extension-list";
import { REF_ATTR } from "./html-source";

/** Elements edit mode has no node for and keeps whole, as written. */
export const RAW_TAGS = [
  "figure", "details", "dl", "form", "fieldset", "iframe", "video", "audio", "picture", "svg", "math", "canvas",
  "object", "embed", "noscript", "script", "style", "template", "address", "hgroup", "menu", "center", "dialog",
  "select", "textarea", "button", "input", "meter", "progress", "map", "marquee",
];

/** Containers edit mode keeps around editable blocks. */
const DIVISION_TAGS = ["div", "section", "article", "aside", "header", "footer", "main", "nav"];

/**
 * Inside a run of text, an image stays in its line instead of splitting the
 * paragraph; in a list item it goes in the item's text rather than splitting
 * the list around it.
 */
const IN_TEXT = "paragraph/|heading/";
const IN_IMAGE_TEXT = `${IN_TEXT}|listItem/|taskItem/`;

/** The HTML of an element as the browser reads it, without our numbering. */
function withoutRefs(html: string): string {
  return html.replace(new RegExp(` ${REF_ATTR}="\\d+"`, "g"), "");
}

/** Text of a piece of HTML, read in an inert document (nothing loads or runs). */
export function inertText(html: string): string {
  const doc = new DOMParser().parseFromString(`<body>${html}</body>`, "text/html");
  for (const el of doc.body.querySelectorAll("script, style, template")) el.remove();
  // Each piece of text on its own, so a summary and what follows it do not run together.
  const pieces: string[] = [];
  const walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) pieces.push(n.nodeValue ?? "");
  return pieces.join(" ").replace(/\s+/g, " ").trim();
}

/** An uneditable box naming the kept element; its HTML never reaches the page. */
function rawView(inline: boolean) {
  return ({ node }: { node: { attrs: Record<string, unknown> } }) => {
    const dom = document.createElement(inline ? "span" : "div");
    dom.className = inline ? "raw-html raw-inline" : "raw-html raw-block";
    dom.contentEditable = "false";
    const html = String(node.attrs.html ?? "");
    const tag = /^<([^\s/>]+)/.exec(html)?.[1]?.toLowerCase() ?? "html";
    const label = document.createElement("span");
    label.className = "raw-tag";
    label.textContent = `<${tag}>`;
    dom.append(label);
    const text = inertText(html);
    if (text) {
      const excerpt = document.createElement("span");
      excerpt.className = "raw-text";
      excerpt.textContent = text.length > 140 ? `${text.slice(0, 140)}…` : text;
      dom.append(excerpt);
    }
    dom.title = "Kept as written; edit it in the file";
    return { dom };
  };
}

function rawNode(name: string, inline: boolean) {
  return Node.create({
    name,
    group: inline ? "inline" : "block",
    inline,
    atom: true,
    selectable: true,
    addAttributes() {
      return {
        html: { default: "", parseHTML: (el: HTMLElement) => withoutRefs(el.outerHTML), rendered: false },
      };
    },
    parseHTML() {
      // Higher than anything else that reads these tags; in a run of text the inline kind wins.
      // The checkbox that starts a task item belongs to the item.
      const getAttrs = (el: HTMLElement) => (isTaskCheckbox(el) ? false : null);
      return RAW_TAGS.map((tag) => (inline ? { tag, priority: 70, context: IN_TEXT, getAttrs } : { tag, priority: 65, getAttrs }));
    },
    // What leaves the editor by this route (copying) is only a marker; saving writes the HTML itself.
    renderHTML() {
      return [inline ? "span" : "div", { "data-kept-html": "" }];
    },
    addNodeView() {
      return rawView(inline);
    },
  });
}

export const RawBlock = rawNode("rawBlock", false);
export const RawInline = rawNode("rawInline", true);

export const Division = Node.create({
  name: "division",
  group: "block",
  content: "block+",
  defining: true,
  addAttributes() {
    return {
      tag: { default: "div", parseHTML: (el: HTMLElement) => el.localName, rendered: false },
    };
  },
  parseHTML() {
    return DIVISION_TAGS.map((tag) => ({ tag }));
  },
  renderHTML({ node, HTMLAttributes }) {
    return [String(node.attrs.tag), HTMLAttributes, 0];
  },
});

/** An image within a line of text. */
export const InlineImage = Image.extend({
  name: "inlineImage",
  inline: true,
  group: "inline",
  parseHTML() {
    return [{ tag: "img[src]", context: IN_IMAGE_TEXT, priority: 60 }];
  },
}).configure({ allowBase64: true });

/** The checkbox at the start of a list item, as the Markdown import writes a task. */
function isTaskCheckbox(el: Element): boolean {
  return isCheckbox(el) && el.parentElement?.localName === "li" && el.parentElement.firstElementChild === el;
}

const isCheckbox = (el: Element | null | undefined) => el?.localName === "input" && el.getAttribute("type")?.toLowerCase() === "checkbox";
/** A list item that starts with a checkbox, as the Markdown import writes task lists. */
const checkboxOf = (li: HTMLElement) => (isCheckbox(li.firstElementChild) ? li.firstElementChild : null);

export const KeptTaskList = TaskList.extend({
  parseHTML() {
    return [
      ...(this.parent?.() ?? []),
      {
        tag: "ul",
        priority: 60,
        // Only a list whose every item is a task; a mixed one stays a list.
        getAttrs: (el: HTMLElement) => {
          const items = [...el.children].filter((c) => c.localName === "li");
          return items.length > 0 && items.every((li) => checkboxOf(li as HTMLElement)) ? null : false;
        },
      },
    ];
  },
});

export const KeptTaskItem = TaskItem.extend({
  addAttributes() {
    return {
      ...this.parent?.(),
      checked: {
        default: false,
        keepOnSplit: false,
        parseHTML: (el: HTMLElement) => {
          const data = el.getAttribute("data-checked");
          if (data !== null) return data === "" || data === "true";
          return checkboxOf(el)?.hasAttribute("checked") ?? false;
        },
        renderHTML: (attributes: Record<string, unknown>) => ({ "data-checked": attributes.checked }),
      },
    };
  },
  parseHTML() {
    return [...(this.parent?.() ?? []), { tag: "li", priority: 60, getAttrs: (el: HTMLElement) => (checkboxOf(el) ? null : false) }];
  },
}).configure({ nested: true });

/**
 * class, id and style on every node and mark, and on every node the number
 * of the element it was read from (never written out: it only ties the node
 * to the text it came from).
 */
export function keptAttributes(nodeTypes: string[], markTypes: string[]) {
  return Extension.create({
    name: "keptAttributes",
    addGlobalAttributes() {
      const plain = (name: string) => ({
        default: null,
        keepOnSplit: false,
        parseHTML: (el: HTMLElement) => el.getAttribute(name),
        renderHTML: (attrs: Record<string, unknown>) => (attrs[name] == null ? {} : { [name]: attrs[name] }),
      });
      return [
        // A block split off another starts plain.
        { types: [...nodeTypes, ...markTypes], attributes: { class: plain("class"), id: plain("id"), style: plain("style") } },
        sourceRefs(nodeTypes),
      ];
    },
  });
}

/** Only the number of the element each node was read from, for nodes that keep nothing else. */
export function keptRefs(nodeTypes: string[]) {
  return Extension.create({
    name: "keptRefs",
    addGlobalAttributes() {
      return [sourceRefs(nodeTypes)];
    },
  });
}

function sourceRefs(types: string[]) {
  return {
    types,
    attributes: {
      sourceRef: {
        default: null,
        keepOnSplit: false,
        parseHTML: (el: HTMLElement) => {
          const v = el.getAttribute(REF_ATTR);
          return v === null ? null : Number(v);
        },
        renderHTML: () => ({}),
      },
    },
  };
}
