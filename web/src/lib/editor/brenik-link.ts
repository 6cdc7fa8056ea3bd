// The wiki link of the note format: <brenik-link target="path">text</brenik-link>.
// Its text is ordinary editable text (marks allowed); the target stays put
// while the text changes. Typing [[name]] makes one.

import { Node } from "@tiptap/core";
import type { Node as ProseMirrorNode, NodeType } from "@tiptap/pm/model";
import { Plugin, PluginKey } from "@tiptap/pm/state";
import { LOOKBACK, matchWikiLink } from "./wiki-link";

export interface BrenikLinkOptions {
  /** Called with the target when a link that has one is clicked. */
  onLinkClick: ((target: string) => void) | undefined;
}

export const brenikLinkInputKey = new PluginKey("brenikLinkInput");

/**
 * The plain text right before a position in a text block, back to the nearest
 * node that is not text (a link, a line break): one character per document
 * position, so lengths in it are distances in the document, and what a match
 * in it covers is never a node.
 */
function textRunBefore(block: ProseMirrorNode, offset: number): string {
  let run = "";
  block.forEach((child, at) => {
    if (at >= offset) return;
    run = child.isText ? run + child.text!.slice(0, offset - at) : "";
  });
  return run;
}

/** Turns "[[name]" followed by a typed "]" into a link named and targeted `name`, then a space. */
function wikiLinkInput(type: NodeType): Plugin {
  return new Plugin({
    key: brenikLinkInputKey,
    props: {
      handleTextInput(view, from, to, text) {
        if (text !== "]") return false;
        const $from = view.state.doc.resolve(from);
        const block = $from.parent;
        // Code blocks and the link's own text cannot hold a link: the bracket stays text there.
        if (!block.isTextblock || !block.type.contentMatch.matchType(type)) return false;
        const match = matchWikiLink(textRunBefore(block, $from.parentOffset).slice(-LOOKBACK));
        if (!match) return false;
        const start = from - match.length;
        const tr = view.state.tr.delete(start, to);
        tr.insert(start, type.create({ target: match.name }, view.state.schema.text(match.name)));
        tr.insertText(" ");
        view.dispatch(tr);
        return true;
      },
    },
  });
}

export const BrenikLink = Node.create<BrenikLinkOptions>({
  name: "brenikLink",
  group: "inline",
  inline: true,
  content: "text*",

  addOptions() {
    return { onLinkClick: undefined };
  },

  addAttributes() {
    return {
      target: {
        default: null,
        parseHTML: (element) => element.getAttribute("target"),
        renderHTML: (attributes) => (attributes.target == null ? {} : { target: attributes.target }),
      },
    };
  },

  parseHTML() {
    return [{ tag: "brenik-link" }];
  },

  renderHTML({ HTMLAttributes }) {
    return ["brenik-link", HTMLAttributes, 0];
  },

  addNodeView() {
    const options = this.options;
    return ({ node }) => {
      const dom = document.createElement("brenik-link");
      dom.className = "brenik-link";
      const contentDOM = document.createElement("span");
      dom.append(contentDOM);
      let target: string | null = node.attrs.target;
      const showTarget = () => dom.setAttribute("target", target ?? "");
      showTarget();
      dom.addEventListener("click", (event) => {
        event.preventDefault();
        if (options.onLinkClick && target) options.onLinkClick(target);
      });
      return {
        dom,
        contentDOM,
        update(updated) {
          if (updated.type !== node.type) return false;
          target = updated.attrs.target;
          showTarget();
          return true;
        },
      };
    };
  },

  addProseMirrorPlugins() {
    return [wikiLinkInput(this.type)];
  },
});
