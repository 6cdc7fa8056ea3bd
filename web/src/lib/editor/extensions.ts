// The editor's extensions: the standard rich-text kit, images, the
// empty-document placeholder and the wiki link, plus what keeps a body whole
// in edit mode: tables, task lists, highlights, sub- and superscripts,
// divisions, the class, id and style of elements, and uneditable blocks for
// everything else.
import type { AnyExtension } from "@tiptap/core";
import Code from "@tiptap/extension-code";
import Highlight from "@tiptap/extension-highlight";
import Image from "@tiptap/extension-image";
import Placeholder from "@tiptap/extension-placeholder";
import Subscript from "@tiptap/extension-subscript";
import Superscript from "@tiptap/extension-superscript";
import { ListItem } from "@tiptap/extension-list";
import { Table, TableCell, TableHeader, TableRow } from "@tiptap/extension-table";
import StarterKit from "@tiptap/starter-kit";
import { BrenikLink, type BrenikLinkOptions } from "./brenik-link";
import { Division, InlineImage, keptAttributes, keptRefs, KeptTaskItem, KeptTaskList, RawBlock, RawInline } from "./kept-nodes";

export const DEFAULT_PLACEHOLDER = "Start writing…";

const STYLED_NODES = [
  "paragraph", "heading", "blockquote", "bulletList", "orderedList", "listItem", "horizontalRule", "image",
  "inlineImage", "table", "tableRow", "tableHeader", "tableCell", "taskList", "taskItem", "division",
];
/** Nodes that only tie back to their text: a wiki link is written with its target alone, a code block with its own class. */
const OTHER_NODES = ["hardBreak", "brenikLink", "rawBlock", "rawInline", "codeBlock"];
const MARKS = ["bold", "italic", "strike", "code", "link", "underline", "highlight", "subscript", "superscript"];

export function buildExtensions(placeholder?: string, links: Partial<BrenikLinkOptions> = {}): AnyExtension[] {
  return [
    StarterKit.configure({
      codeBlock: { HTMLAttributes: { class: "brenik-code-block" } },
      // A link the note has gets no attributes it did not have.
      link: { HTMLAttributes: { target: null, rel: null, class: null } },
      code: false,
      listItem: false,
    }),
    // An item may start with any block, as a list item in a page may: read otherwise, the list splits around it.
    ListItem.extend({ content: "block+" }),
    // Code within a link and a link around code both stay.
    Code.extend({ excludes: "" }),
    Image.configure({ inline: false, allowBase64: true }),
    Placeholder.configure({ placeholder: placeholder ?? DEFAULT_PLACEHOLDER }),
    BrenikLink.configure(links),
    Table.configure({ resizable: false }),
    TableRow,
    TableHeader,
    TableCell,
    KeptTaskList,
    KeptTaskItem,
    Highlight,
    Subscript,
    Superscript,
    Division,
    InlineImage,
    RawBlock,
    RawInline,
    keptAttributes(STYLED_NODES, MARKS),
    keptRefs(OTHER_NODES),
  ];
}
