// Note files for fixture vaults, in the format the programs write, and the
// command line changing them from outside the window.

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { APP } from "./harness.mjs";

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

/** Saves `body` into the vault's note `note` with the bundled command line, as another program would. */
export function cliSave(env, vault, note, body) {
  const file = path.join(env.root, "body.html");
  fs.writeFileSync(file, body);
  const cli = path.join(path.dirname(APP), "resources", "brenik-cli");
  const r = spawnSync(cli, ["--vault", vault, "save", note, "--body-file", file], {
    encoding: "utf8",
    stdio: ["ignore", "pipe", "pipe"],
    env: env.vars,
  });
  assert.equal(r.status, 0, r.stderr);
}
