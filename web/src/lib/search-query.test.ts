import { describe, expect, it } from "vitest";
import { forgivingQuery } from "./search-query";

describe("forgivingQuery", () => {
  it.each([
    // A word being typed matches as a prefix.
    ["lante", '"lante"*'],
    ["lantern light", '"lantern" "light"*'],
    ["  spaced \t out\n", '"spaced" "out"*'],
    // Punctuation stays inside its phrase, where it only separates tokens.
    ["drag-and-drop", '"drag-and-drop"*'],
    ["don't", `"don't"*`],
    ["e.g.", '"e.g."*'],
    ["#tag", '"#tag"*'],
    ["note-05193", '"note-05193"*'],
    ["a:b", '"a:b"*'],
    ["title:plan", '"title:plan"*'],
    ["^start", '"^start"*'],
    ["(group)", '"(group)"*'],
    ["wild* card", '"wild*" "card"*'],
    ["-excluded", '"-excluded"*'],
    ["{title body}:x", '"{title" "body}:x"*'],
    // Quotes are doubled, which is how a phrase holds one.
    ['"quoted phrase"', '"""quoted" "phrase"""*'],
    ['say"hi', '"say""hi"*'],
    // Operators typed as words are words.
    ["cats AND dogs", '"cats" "AND" "dogs"*'],
    ["OR", '"OR"*'],
    ["NOT this", '"NOT" "this"*'],
    ["NEAR(a b)", '"NEAR(a" "b)"*'],
    // Letters and numbers of any script.
    ["café", '"café"*'],
    ["Straße über", '"Straße" "über"*'],
    ["日本語", '"日本語"*'],
    ["١٢٣", '"١٢٣"*'],
    // Words that hold no letter or number would match nothing.
    ["lantern -", '"lantern"*'],
    ["* - ^ : ( )", ""],
    ['""', ""],
    ["", ""],
    ["   ", ""],
  ])("%j", (typed, query) => {
    expect(forgivingQuery(typed)).toBe(query);
  });
});
