// Note files for fixture vaults, in the format the programs write.

/** A note file with the given title and body HTML. */
export function noteFile(title, body) {
  return [
    "<!DOCTYPE html>",
    "<html>",
    "<head>",
    '  <meta name="brenik:version" content="1">',
    `  <meta name="brenik:title" content="${title}">`,
    '  <meta name="brenik:created" content="2024-01-01T00:00:00+00:00">',
    '  <meta name="brenik:modified" content="2024-01-02T00:00:00+00:00">',
    "</head>",
    "<body>",
    body,
    "</body>",
    "</html>",
  ].join("\n");
}
