// One word of a note changed in the real editor, and the check that the
// file changed by that word alone.

/** The word typed over the chosen one. */
export const NEW_WORD = "Brenikword";

/**
 * In the shown editor, selects the first word of four or more ASCII letters
 * in the plain text of a paragraph; returns it, or null when there is none.
 */
export function selectFirstWord(s) {
  return s.execute(`
    const editor = document.querySelector(".ProseMirror")?.editor;
    if (!editor) return null;
    let found = null;
    editor.state.doc.descendants((node, pos, parent) => {
      if (found) return false;
      if (node.isText && parent?.type.name === "paragraph" && node.marks.length === 0) {
        const m = /(?<![\\p{L}\\p{N}_])[A-Za-z]{4,}(?![\\p{L}\\p{N}_])/u.exec(node.text);
        if (m) found = { from: pos + m.index, to: pos + m.index + m[0].length, word: m[0] };
      }
      return !found;
    });
    if (!found) return null;
    try {
      editor.view.focus();
      editor.commands.setTextSelection({ from: found.from, to: found.to });
    } catch (e) {
      return { error: String(e) + " " + JSON.stringify(found) };
    }
    return found.word;`);
}

const META_LINE = /\n[ \t]*<meta name="brenik:[^"]*" content="[^"]*">/g;
const META = /<meta name="brenik:[^"]*" content="[^"]*">\n?/g;
const withoutMeta = (text) => text.replace(META_LINE, "").replace(META, "");

/**
 * How `saved` differs from `original`, the `brenik:` meta elements left out:
 * null when by one stretch of `word` turned into part of NEW_WORD, else the
 * two differing stretches.
 */
export function otherChange(original, saved, word) {
  const a = withoutMeta(original);
  const b = withoutMeta(saved);
  let p = 0;
  while (p < a.length && p < b.length && a[p] === b[p]) p++;
  let q = 0;
  while (q < a.length - p && q < b.length - p && a[a.length - 1 - q] === b[b.length - 1 - q]) q++;
  const removed = a.slice(p, a.length - q);
  const added = b.slice(p, b.length - q);
  if (a !== b && word.includes(removed) && NEW_WORD.includes(added)) return null;
  return { at: p, removed: removed.slice(0, 400), added: added.slice(0, 400), sizes: [a.length, b.length] };
}
