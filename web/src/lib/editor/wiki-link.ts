// Typing [[name]] makes a wiki link: on the second "]" the text before the
// cursor is checked for the last "[[", a name and the first "]".

/** How far back before the cursor the opening brackets may lie. */
export const LOOKBACK = 100;

// The name holds no bracket, so the match starts at the last "[[" before the cursor.
const PATTERN = /\[\[([^[\]]+)\]$/;

export interface WikiLinkMatch {
  /** What was typed between the brackets, trimmed (see typedLink for its parts). */
  name: string;
  /** Length of the matched "[[name]" before the cursor. */
  length: number;
}

/** The link that a "]" typed after `textBefore` completes, or null. */
export function matchWikiLink(textBefore: string): WikiLinkMatch | null {
  const m = PATTERN.exec(textBefore);
  if (!m) return null;
  const name = m[1].trim();
  return name === "" ? null : { name, length: m[0].length };
}
