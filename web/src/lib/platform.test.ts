import { describe, expect, it } from "vitest";
import { wordsFor } from "./platform";

describe("wordsFor", () => {
  it.each([
    ["Linux x86_64", "Show in file manager", "Pick any folder on your computer.", "Ctrl+T", "Ctrl+O"],
    ["", "Show in file manager", "Pick any folder on your computer.", "Ctrl+T", "Ctrl+O"],
    ["MacIntel", "Reveal in Finder", "Pick any folder on your Mac.", "⌘ T", "⌘O"],
  ])("%j", (name, reveal, anyFolder, hint, title) => {
    const words = wordsFor(name);
    expect([words.reveal, words.anyFolder, words.key("t"), words.keyInTitle("o")]).toEqual([reveal, anyFolder, hint, title]);
  });
});
