// The formatting toolbar: each tool's command and the state it shows as active.

import type { ChainedCommands, Editor } from "@tiptap/core";

export interface Tool {
  title: string;
  /** Text face ("H1") or the name of its icon. */
  label?: string;
  icon?: "bold" | "italic" | "strike" | "bullets" | "numbers" | "code" | "quote";
  run: (chain: ChainedCommands) => ChainedCommands;
  isActive: (editor: Editor) => boolean;
  /** A separator follows this tool. */
  separatorAfter?: boolean;
}

const heading = (level: 1 | 2 | 3, separatorAfter = false): Tool => ({
  title: `Heading ${level}`,
  label: `H${level}`,
  run: (c) => c.toggleHeading({ level }),
  isActive: (e) => e.isActive("heading", { level }),
  separatorAfter,
});

export const TOOLS: readonly Tool[] = [
  heading(1),
  heading(2),
  heading(3, true),
  { title: "Bold", icon: "bold", run: (c) => c.toggleBold(), isActive: (e) => e.isActive("bold") },
  { title: "Italic", icon: "italic", run: (c) => c.toggleItalic(), isActive: (e) => e.isActive("italic") },
  {
    title: "Strikethrough",
    icon: "strike",
    run: (c) => c.toggleStrike(),
    isActive: (e) => e.isActive("strike"),
    separatorAfter: true,
  },
  { title: "Bulleted list", icon: "bullets", run: (c) => c.toggleBulletList(), isActive: (e) => e.isActive("bulletList") },
  { title: "Numbered list", icon: "numbers", run: (c) => c.toggleOrderedList(), isActive: (e) => e.isActive("orderedList") },
  { title: "Code block", icon: "code", run: (c) => c.toggleCodeBlock(), isActive: (e) => e.isActive("codeBlock") },
  { title: "Quote", icon: "quote", run: (c) => c.toggleBlockquote(), isActive: (e) => e.isActive("blockquote") },
];

/** Runs a tool on the editor: focus first, then its command, as one chain. */
export function runTool(editor: Editor, tool: Tool): void {
  tool.run(editor.chain().focus()).run();
}

/** The active state of every tool, in toolbar order. */
export function activeStates(editor: Editor): boolean[] {
  return TOOLS.map((t) => t.isActive(editor));
}
