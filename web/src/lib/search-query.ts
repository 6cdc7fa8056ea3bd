// What the sidebar's search sends for what a person typed. The index takes
// full-text query syntax, in which ordinary text fails ("drag-and-drop",
// "don't", "e.g.") or means something else (AND, NOT, a trailing "*"). Each
// word becomes a quoted phrase, so every character in it is plain text, and
// the last word also matches as a prefix, so a word being typed finds its
// notes already.

// The index's tokenizer keeps letters, numbers and private-use characters;
// everything else separates words. A word without any of them finds nothing.
const TOKEN_CHARACTER = /[\p{L}\p{N}\p{Co}]/u;

/** The full-text query for typed text; empty when nothing in it can match. */
export function forgivingQuery(typed: string): string {
  const words = typed.split(/\s+/u).filter((word) => TOKEN_CHARACTER.test(word));
  return words
    .map((word, i) => `"${word.replaceAll('"', '""')}"${i === words.length - 1 ? "*" : ""}`)
    .join(" ");
}
