import { describe, expect, it } from "vitest";
import { cardTags, classText, excerpt } from "./text";

describe("excerpt", () => {
  const a80 = "a".repeat(80);
  it.each([
    ["  one \n\t two  ", "one two"],
    ["   \n ", ""],
    [a80, a80],
    [a80 + "b", a80 + "…"],
    ["x ".repeat(39) + "   y", "x ".repeat(39) + "y"],
    ["😀".repeat(81), "😀".repeat(80) + "…"],
    ["😀".repeat(41), "😀".repeat(41)],
  ])("%j", (body, shown) => {
    expect(excerpt(body)).toBe(shown);
  });
});

describe("cardTags", () => {
  it.each([
    ["", []],
    ["a,,b,c,d", ["a", "b", "c"]],
    ["solo", ["solo"]],
    [",", []],
  ])("%j", (tags, pills) => {
    expect(cardTags(tags)).toEqual(pills);
  });
});

describe("classText", () => {
  it.each([
    ["a,b,c,d", "a · b · c"],
    [" a , ,b", "a · b"],
    ["", "UNCLASSIFIED"],
    [" , ", "UNCLASSIFIED"],
  ])("%j", (tags, text) => {
    expect(classText(tags)).toBe(text);
  });
});
