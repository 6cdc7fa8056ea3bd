// Note files for fixture vaults, in the format the programs write.

/** A note file with the given title and body HTML; `modified` and `tags` as given, when given. */
export function noteFile(title, body, { modified = "2024-01-02T00:00:00+00:00", tags = null } = {}) {
  return [
    "<!DOCTYPE html>",
    "<html>",
    "<head>",
    '  <meta name="brenik:version" content="1">',
    `  <meta name="brenik:title" content="${title}">`,
    '  <meta name="brenik:created" content="2024-01-01T00:00:00+00:00">',
    `  <meta name="brenik:modified" content="${modified}">`,
    ...(tags === null ? [] : [`  <meta name="brenik:tags" content="${tags}">`]),
    "</head>",
    "<body>",
    body,
    "</body>",
    "</html>",
  ].join("\n");
}
