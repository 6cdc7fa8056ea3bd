import { describe, expect, it } from "vitest";
import { addressedNote, brokenLinkStyle, isBrokenLink, linkCandidatePath, linkedPath, noteFileAddress, typedLink } from "./links";

const paths = new Set(["notes/plan.html", "plan.html", "a.html.html", "odd"]);

describe("following and marking a wiki link", () => {
  it.each([
    // target, the path it opens, broken
    ["notes/plan", "notes/plan.html", false],
    ["notes/plan.html", "notes/plan.html", false],
    ["Plan", undefined, true],
    ["missing", undefined, true],
    // Broken is the index's word for it (the target, or it and ".html"), though a click opens only ".html" paths.
    ["a.html", undefined, false],
    ["odd", undefined, false],
    ["", undefined, true],
    [null, undefined, true],
  ] as const)("%j", (target, opens, broken) => {
    if (target !== null) {
      expect(linkCandidatePath(target)).toBe(target.endsWith(".html") ? target : `${target}.html`);
      expect(linkedPath(target, paths)).toBe(opens);
    }
    expect(isBrokenLink(target, paths)).toBe(broken);
  });
});

describe("typedLink", () => {
  it.each([
    ["Plan", { target: "Plan", text: "Plan" }],
    ["garden/roses", { target: "garden/roses", text: "garden/roses" }],
    ["notes/plan|the plan", { target: "notes/plan", text: "the plan" }],
    [" a | b ", { target: "a", text: "b" }],
    ["a|b|c", { target: "a", text: "b|c" }],
    ["Plan#Step", { target: "Plan#Step", text: "Plan#Step" }],
    ["a|", null],
    ["|b", null],
    [" | ", null],
  ])("%j", (typed, link) => {
    expect(typedLink(typed)).toEqual(link);
  });
});

describe("brokenLinkStyle", () => {
  it("names each broken target once, escaped so it cannot leave the rule or the style element", () => {
    const html =
      '<p><brenik-link target="plan">ok</brenik-link><brenik-link target="gone">x</brenik-link>' +
      '<brenik-link target="gone">y</brenik-link><brenik-link target="a&quot;]{}</style><b>">z</brenik-link>' +
      "<brenik-link>none</brenik-link></p><script>document.title = 'ran'</script>";
    const style = brokenLinkStyle(html, paths);
    expect(style).toBe(
      'brenik-link[target="gone"],brenik-link[target="a\\22 ]{}\\3c /style\\3e \\3c b\\3e "],' +
        'brenik-link:not([target]),brenik-link[target=""]' +
        "{color:#8a837a;text-decoration-color:#9b2d20;text-decoration-style:dashed;}",
    );
    expect(style).not.toContain("<");
    expect(document.title).not.toBe("ran");
  });

  it("is empty when every link names a note", () => {
    expect(brokenLinkStyle('<brenik-link target="notes/plan">p</brenik-link>', paths)).toBe("");
    expect(brokenLinkStyle("<p>no links</p>", paths)).toBe("");
  });
});

describe("plain links of a note file", () => {
  const vault = "/home/me/My docs";
  const page = noteFileAddress(vault, "library/asyncio runner.html")!;

  it("addresses the note's file with its components encoded and its slashes kept", () => {
    expect(page).toBe("brenik-file://localhost/home/me/My%20docs/library/asyncio%20runner.html");
    expect(noteFileAddress(`${vault}/`, "a#b?.html")).toBe("brenik-file://localhost/home/me/My%20docs/a%23b%3F.html");
    expect(noteFileAddress("relative/vault", "a.html")).toBeUndefined();
    expect(noteFileAddress(vault, null)).toBeUndefined();
  });

  // Each address as the frame resolves a link's href against the note's file.
  it.each([
    ["asyncio-task.html", { path: "library/asyncio-task.html", fragment: "" }],
    ["asyncio-task.html#asyncio.run", { path: "library/asyncio-task.html", fragment: "asyncio.run" }],
    ["../tutorial/index.html?x=1#top", { path: "tutorial/index.html", fragment: "top" }],
    ["caf%C3%A9%20menu.html#%C3%A9t%C3%A9", { path: "library/café menu.html", fragment: "été" }],
    ["#part", { path: "library/asyncio runner.html", fragment: "part" }],
    // Out of the vault, through it to a folder or a file that is no note, or an address of the web.
    ["../../other/x.html", null],
    ["../../My%20docs2/x.html", null],
    ["/etc/passwd.html", null],
    ["sub/", null],
    ["diagram.png", null],
    ["%2E%2E/%2E%2E/x.html", null],
    ["bad%E0.html", null],
    ["https://example.com/a.html", null],
  ])("%j", (href, note) => {
    expect(addressedNote(new URL(href, page).href, vault)).toEqual(note);
  });

  it("leads nowhere without an absolute vault", () => {
    expect(addressedNote(page, null)).toBeNull();
    expect(addressedNote(page, "My docs")).toBeNull();
  });
});
