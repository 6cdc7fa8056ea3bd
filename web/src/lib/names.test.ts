import { describe, expect, it } from "vitest";
import {
  isInFolder,
  pickedPath,
  relativeToVault,
  shownName,
  untitledTitle,
  withoutHtml,
} from "./names";

describe("shownName", () => {
  it.each([
    ["notes/my-plan.html", "notes/my plan"],
    ["to-do.html", "to do"],
    ["my-notes", "my notes"],
    ["a.html.html", "a.html"],
    ["page.HTML", "page.HTML"],
    ["", ""],
  ])("%s → %s", (path, name) => {
    expect(shownName(path)).toBe(name);
  });
});

describe("withoutHtml", () => {
  it.each([
    ["a/b.html", "a/b"],
    ["a/b", "a/b"],
    ["a.html/b", "a.html/b"],
  ])("%s", (text, stem) => {
    expect(withoutHtml(text)).toBe(stem);
  });
});

describe("isInFolder", () => {
  it.each([
    ["work", "work", true],
    ["work/a.html", "work", true],
    ["work/deep/a.html", "work/", true],
    ["workshop/a.html", "work", false],
    ["a.html", "work", false],
  ])("%s in %s", (path, folder, inside) => {
    expect(isInFolder(path, folder)).toBe(inside);
  });
});

describe("relativeToVault", () => {
  it.each([
    ["/home/u/vault/ideas/plan.html", "/home/u/vault", "ideas/plan.html"],
    ["/home/u/vault/plan.html", "/home/u/vault/", "plan.html"],
    ["/home/u/vault2/plan.html", "/home/u/vault", null],
    ["/elsewhere/plan.html", "/home/u/vault", null],
  ])("%s in %s", (picked, vault, rel) => {
    expect(relativeToVault(picked, vault)).toBe(rel);
  });
});

describe("pickedPath", () => {
  it.each([
    [null, null],
    [undefined, null],
    ["/a", "/a"],
    [["/a", "/b"], "/a"],
    [[], null],
  ])("%o", (answer, path) => {
    expect(pickedPath(answer as string | string[] | null)).toBe(path);
  });
});

describe("untitledTitle", () => {
  it.each([
    [[], "Untitled"],
    [["Plan", "untitled"], "Untitled"],
    [["Untitled"], "Untitled 2"],
    [["Untitled", "Untitled 2", "Untitled 4"], "Untitled 3"],
  ])("%o", (titles, title) => {
    expect(untitledTitle(titles)).toBe(title);
  });
});
