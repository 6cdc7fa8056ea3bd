// Short texts the browsing views make of a note's plain text and tags.

/** The body text with white space collapsed, cut to `max` characters plus "…". */
export function excerpt(bodyText: string, max = 80): string {
  const collapsed = bodyText.replace(/\s+/g, " ").trim();
  // No more characters than code units: a short text needs no counting.
  if (collapsed.length <= max) return collapsed;
  let count = 0;
  let end = 0;
  for (const char of collapsed) {
    if (count === max) return collapsed.slice(0, end) + "…";
    count++;
    end += char.length;
  }
  return collapsed;
}

/** A card's tag pills: the first three non-empty pieces of the tags text. */
export function cardTags(tags: string): string[] {
  return tags === "" ? [] : tags.split(",").filter((t) => t !== "").slice(0, 3);
}

/** A specimen's class: its first three tags, trimmed, joined with " · ". */
export function classText(tags: string): string {
  const pieces = tags
    .split(",")
    .map((t) => t.trim())
    .filter((t) => t !== "");
  return pieces.length === 0 ? "UNCLASSIFIED" : pieces.slice(0, 3).join(" · ");
}
