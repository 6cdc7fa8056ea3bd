// The editor's extensions: the standard rich-text kit, block images without
// data: sources, the empty-document placeholder and the wiki link.

import type { AnyExtension } from "@tiptap/core";
import Image from "@tiptap/extension-image";
import Placeholder from "@tiptap/extension-placeholder";
import StarterKit from "@tiptap/starter-kit";
import { BrenikLink } from "./brenik-link";

export const DEFAULT_PLACEHOLDER = "Start writing…";

export function buildExtensions(placeholder?: string, onLinkClick?: (target: string) => void): AnyExtension[] {
  return [
    StarterKit.configure({ codeBlock: { HTMLAttributes: { class: "brenik-code-block" } } }),
    Image.configure({ inline: false, allowBase64: false }),
    Placeholder.configure({ placeholder: placeholder ?? DEFAULT_PLACEHOLDER }),
    BrenikLink.configure({ onLinkClick }),
  ];
}
