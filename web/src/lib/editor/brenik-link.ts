// The wiki link of the note format: <brenik-link target="path">text</brenik-link>.
// Its text is ordinary editable text (marks allowed); the target stays put
// while the text changes. Typing [[name]] makes one, [[path|text]] one whose
// text differs from its target; the target typed is then looked up as the
// Markdown import looks names up and replaced by the note it names. Links
// that name no note are drawn as broken.

import { Node } from "@tiptap/core";
import type { Node as ProseMirrorNode, NodeType } from "@tiptap/pm/model";
import { Plugin, PluginKey, TextSelection, type EditorState } from "@tiptap/pm/state";
import { Decoration, DecorationSet, type EditorView } from "@tiptap/pm/view";
import { typedLink } from "./links";
import { LOOKBACK, matchWikiLink } from "./wiki-link";

export interface BrenikLinkOptions {
  /** Called with the target when a link that has one is clicked; newTab while Control or Command is held. */
  onLinkClick: ((target: string, newTab: boolean) => void) | undefined;
  /** The note a typed target names (vault path without ".html"), or null; the link takes it when it comes. */
  resolveTarget: ((target: string) => Promise<string | null>) | undefined;
  /** Whether a target names no note, as things stand now; without it nothing is marked. */
  isBroken: ((target: string | null) => boolean) | undefined;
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

interface Pending {
  id: number;
  /** Where the typed link starts, mapped through every change since. */
  pos: number;
}

const resolveKey = new PluginKey<Pending[]>("brenikLinkResolve");
let nextPending = 0;

/**
 * Typed links waiting for the note their target names. When the answer
 * comes and the link is still there with the target as typed, it takes the
 * note's path; the step is no edit of its own for undo.
 */
function resolvingLinks(): Plugin<Pending[]> {
  return new Plugin<Pending[]>({
    key: resolveKey,
    state: {
      init: () => [],
      apply(tr, pending) {
        const meta = tr.getMeta(resolveKey) as { add?: Pending; done?: number } | undefined;
        let next = tr.docChanged
          ? pending.flatMap((p) => {
              const mapped = tr.mapping.mapResult(p.pos, 1);
              return mapped.deleted ? [] : [{ id: p.id, pos: mapped.pos }];
            })
          : pending;
        if (meta?.add) next = [...next, meta.add];
        if (meta?.done !== undefined) next = next.filter((p) => p.id !== meta.done);
        return next;
      },
    },
  });
}

function resolveTyped(view: EditorView, type: NodeType, id: number, typed: string, resolve: (target: string) => Promise<string | null>) {
  const settle = (resolved: string | null) => {
    if ((view as EditorView & { isDestroyed?: boolean }).isDestroyed) return;
    const pending = resolveKey.getState(view.state)?.find((p) => p.id === id);
    if (!pending) return;
    const tr = view.state.tr.setMeta(resolveKey, { done: id }).setMeta("addToHistory", false);
    const node = view.state.doc.nodeAt(pending.pos);
    if (resolved && resolved !== typed && node?.type === type && node.attrs.target === typed) {
      tr.setNodeAttribute(pending.pos, "target", resolved);
    }
    view.dispatch(tr);
  };
  resolve(typed).then(settle, (e) => {
    console.error("Failed to resolve link:", e);
    settle(null);
  });
}

/**
 * Turns "[[name]" followed by a typed "]" into a link, the caret after it.
 * What is typed there goes after the link, though the browser may put it at
 * the end of the link's own text.
 */
function wikiLinkInput(type: NodeType, options: BrenikLinkOptions): Plugin {
  return new Plugin({
    key: brenikLinkInputKey,
    props: {
      handleTextInput(view, from, to, text) {
        const caret = view.state.selection;
        if (caret.empty && from === to && caret.from === from + 1 && caret.$from.nodeBefore?.type === type) {
          const $at = view.state.doc.resolve(from);
          if ($at.parent.type === type && $at.parentOffset === $at.parent.content.size) {
            view.dispatch(view.state.tr.insertText(text, caret.from));
            return true;
          }
        }
        if (text !== "]") return false;
        const $from = view.state.doc.resolve(from);
        const block = $from.parent;
        // Code blocks and the link's own text cannot hold a link: the bracket stays text there.
        if (!block.isTextblock || !block.type.contentMatch.matchType(type)) return false;
        const match = matchWikiLink(textRunBefore(block, $from.parentOffset).slice(-LOOKBACK));
        const link = match ? typedLink(match.name) : null;
        if (!match || !link) return false;
        const start = from - match.length;
        const tr = view.state.tr.delete(start, to);
        const node = type.create({ target: link.target }, view.state.schema.text(link.text));
        tr.insert(start, node);
        tr.setSelection(TextSelection.create(tr.doc, start + node.nodeSize));
        const id = ++nextPending;
        if (options.resolveTarget) tr.setMeta(resolveKey, { add: { id, pos: start } });
        view.dispatch(tr);
        if (options.resolveTarget) resolveTyped(view, type, id, link.target, options.resolveTarget);
        return true;
      },
    },
  });
}

const brokenKey = new PluginKey<DecorationSet>("brenikBrokenLinks");

/** Draws the links that name no note as broken; asked again after every change and by refreshBrokenLinks. */
function brokenLinks(type: NodeType, isBroken: (target: string | null) => boolean): Plugin<DecorationSet> {
  const decorate = (doc: ProseMirrorNode) => {
    const marks: Decoration[] = [];
    doc.descendants((node, pos) => {
      if (node.type !== type) return true;
      if (isBroken(node.attrs.target)) marks.push(Decoration.node(pos, pos + node.nodeSize, { class: "broken", title: "No note has this name" }));
      return false;
    });
    return DecorationSet.create(doc, marks);
  };
  return new Plugin<DecorationSet>({
    key: brokenKey,
    state: {
      init: (_, state) => decorate(state.doc),
      apply: (tr, old) => (tr.docChanged || tr.getMeta(brokenKey) ? decorate(tr.doc) : old),
    },
    props: {
      decorations: (state: EditorState) => brokenKey.getState(state),
    },
  });
}

/** Marks the broken links again, after the notes they may name changed. */
export function refreshBrokenLinks(view: EditorView): void {
  view.dispatch(view.state.tr.setMeta(brokenKey, true).setMeta("addToHistory", false));
}

export const BrenikLink = Node.create<BrenikLinkOptions>({
  name: "brenikLink",
  group: "inline",
  inline: true,
  content: "text*",

  addOptions() {
    return { onLinkClick: undefined, resolveTarget: undefined, isBroken: undefined };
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
        if (options.onLinkClick && target) options.onLinkClick(target, event.ctrlKey || event.metaKey);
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
    const plugins: Plugin[] = [wikiLinkInput(this.type, this.options), resolvingLinks()];
    if (this.options.isBroken) plugins.push(brokenLinks(this.type, this.options.isBroken));
    return plugins;
  },
});
