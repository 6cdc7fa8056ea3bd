import { Editor } from "@tiptap/core";
import { afterEach, describe, expect, it, vi } from "vitest";
import { deferred, settle } from "../fake-bridge";
import { refreshBrokenLinks, type BrenikLinkOptions } from "./brenik-link";
import { buildExtensions } from "./extensions";
import { canonicalHtml } from "./source-body";

let editors: Editor[] = [];

function makeEditor(content: string, links: Partial<BrenikLinkOptions> = {}): Editor {
  const element = document.createElement("div");
  document.body.append(element);
  const editor = new Editor({ element, extensions: buildExtensions(undefined, links), content });
  editors.push(editor);
  return editor;
}

/** Types text one character at a time the way the view does: plugins first, else plain insertion. */
function type(editor: Editor, text: string) {
  const view = editor.view;
  for (const ch of text) {
    const { from, to } = view.state.selection;
    const deflt = () => view.state.tr.insertText(ch, from, to);
    if (!view.someProp("handleTextInput", (f) => f(view, from, to, ch, deflt))) view.dispatch(deflt());
  }
}

/** An editor with the cursor at the end of its only paragraph. */
function paragraph(text = ""): Editor {
  const editor = makeEditor(text === "" ? "" : `<p>${text}</p>`);
  editor.commands.focus("end");
  return editor;
}

afterEach(() => {
  for (const e of editors) e.destroy();
  editors = [];
  document.body.innerHTML = "";
});

describe("wiki links in the note body", () => {
  it.each([
    ['<p>See <brenik-link target="garden/roses">roses</brenik-link> now</p>', 'target="garden/roses">roses</brenik-link>'],
    ['<p><brenik-link target="a"><strong>bold</strong> text</brenik-link></p>', '<brenik-link target="a"><strong>bold</strong> text</brenik-link>'],
    ['<p><brenik-link class="x" data-y="1" target="a">t</brenik-link></p>', '<brenik-link target="a">t</brenik-link>'],
    ["<p><brenik-link>no target</brenik-link></p>", "<brenik-link>no target</brenik-link>"],
    ['<p><brenik-link target="a &quot;b&quot; &amp; c">q</brenik-link></p>', 'target="a &quot;b&quot; &amp; c"'],
  ])("keeps %s in the note format", (body, saved) => {
    expect(makeEditor(body).getHTML()).toContain(saved);
  });

  it.each([
    ["<pre><code>x = 1</code></pre>", '<pre class="brenik-code-block"><code>x = 1</code></pre>'],
    ['<p>a</p><img src="pics/a.png"><p>b</p>', '<p>a</p><img src="pics/a.png"><p>b</p>'],
    ['<p>a</p><img src="data:image/png;base64,AAAA">', '<p>a</p><img src="data:image/png;base64,AAAA">'],
    [
      "<div class='c'><table><tr><td>cell</td></tr></table></div>",
      '<div class="c"><table style="min-width: 25px;"><colgroup><col style="min-width: 25px;"></colgroup><tbody><tr><td><p>cell</p></td></tr></tbody></table></div>',
    ],
    ["<p>a</p><script>alert(1)</script><style>p{}</style>", "<p>a</p><script>alert(1)</script><style>p{}</style>"],
  ])("reads %s as %s", (body, saved) => {
    const editor = makeEditor(body);
    expect(canonicalHtml(editor.state.doc.content, editor.schema)).toBe(saved);
  });

  it("changes a link's text without touching its target", () => {
    const editor = makeEditor('<p><brenik-link target="notes/plan">plan</brenik-link></p>');
    editor.commands.setTextSelection(3); // inside the link's text, after "p"
    type(editor, "XY");
    expect(editor.getHTML()).toBe('<p><brenik-link target="notes/plan">pXYlan</brenik-link></p>');
  });
});

describe("typing [[name]]", () => {
  it.each([
    ["[[garden/roses]]", '<p><brenik-link target="garden/roses">garden/roses</brenik-link></p>'],
    ["[[notes/plan|the plan]]", '<p><brenik-link target="notes/plan">the plan</brenik-link></p>'],
    ["[[a|]]", "<p>[[a|]]</p>"],
    ["see [[Plan]]", '<p>see <brenik-link target="Plan">Plan</brenik-link></p>'],
    ["[[  a b  ]]", '<p><brenik-link target="a b">a b</brenik-link></p>'],
    ["[[]]", "<p>[[]]</p>"],
    ["[[   ]]", "<p>[[   ]]</p>"],
    ["[a]]", "<p>[a]]</p>"],
    ["[[a]", "<p>[[a]</p>"],
    ["[[a] b]", "<p>[[a] b]</p>"],
  ])("%j", (typed, html) => {
    const editor = paragraph();
    type(editor, typed);
    expect(editor.getHTML()).toBe(html);
  });

  it("finishes a link after a pause between the brackets and leaves the cursor right after it", () => {
    const editor = paragraph("[[a]");
    type(editor, "]");
    type(editor, "z");
    expect(editor.getHTML()).toBe('<p><brenik-link target="a">a</brenik-link>z</p>');
  });

  it("keeps the text around typed links exactly as typed", () => {
    const editor = paragraph();
    type(editor, "See [[Tabs]] and [[Hotkeys|keys]].");
    expect(editor.getHTML()).toBe('<p>See <brenik-link target="Tabs">Tabs</brenik-link> and <brenik-link target="Hotkeys">keys</brenik-link>.</p>');
  });

  it("puts what the browser typed at the end of a link's text after the link while the caret is after it", () => {
    const editor = paragraph();
    type(editor, "[[Tabs]]");
    const view = editor.view;
    const after = view.state.selection.from;
    // The browser's caret sits inside the link's end: the change it reports lies there.
    const at = after - 1;
    const deflt = () => view.state.tr.insertText(".", at, at);
    if (!view.someProp("handleTextInput", (f) => f(view, at, at, ".", deflt))) view.dispatch(deflt());
    expect(editor.getHTML()).toBe('<p><brenik-link target="Tabs">Tabs</brenik-link>.</p>');
    // With the caret inside the link, typing there extends its text.
    editor.commands.setTextSelection(at);
    type(editor, "s");
    expect(editor.getHTML()).toBe('<p><brenik-link target="Tabs">Tabss</brenik-link>.</p>');
  });

  it.each([
    [97, true],
    [98, false],
  ])("a name of %d characters after long text makes a link: %s", (length, linked) => {
    const editor = paragraph("x".repeat(150));
    type(editor, `[[${"n".repeat(length)}]]`);
    expect(editor.getHTML().includes("<brenik-link")).toBe(linked);
  });

  it.each([
    ["Type [[ to link. See [[Plan]]", '<p>Type [[ to link. See <brenik-link target="Plan">Plan</brenik-link></p>'],
    ["[[a [[b]]", '<p>[[a <brenik-link target="b">b</brenik-link></p>'],
  ])("%j links from the last [[", (typed, html) => {
    const editor = paragraph();
    type(editor, typed);
    expect(editor.getHTML()).toBe(html);
  });

  it.each([
    // The run of text the match may cover ends at the existing link.
    ['<p>[[x <brenik-link target="a">a</brenik-link> y]</p>', "]", '<p>[[x <brenik-link target="a">a</brenik-link> y]]</p>'],
    ['<p><brenik-link target="a">a</brenik-link> [[b]</p>', "]", '<p><brenik-link target="a">a</brenik-link> <brenik-link target="b">b</brenik-link></p>'],
    ['<p>see <brenik-link target="a">a</brenik-link>, then [[Long name]</p>', "]", '<p>see <brenik-link target="a">a</brenik-link>, then <brenik-link target="Long name">Long name</brenik-link></p>'],
  ])("keeps the links already in %s", (body, typed, html) => {
    const editor = makeEditor(body);
    editor.commands.focus("end");
    type(editor, typed);
    expect(editor.getHTML()).toBe(html);
  });

  it("stays text in a code block", () => {
    const editor = makeEditor("<pre><code>a</code></pre>");
    editor.commands.focus("end");
    type(editor, "[[b]]");
    expect(editor.getHTML()).toMatch(/^<pre class="brenik-code-block"><code>a\[\[b\]\]<\/code><\/pre>/);
  });
});

describe("clicking a wiki link in the editor", () => {
  it("reports the target, and nothing for a link without one", () => {
    const onLinkClick = vi.fn();
    const editor = makeEditor('<p><brenik-link target="notes/plan">plan</brenik-link> <brenik-link>none</brenik-link></p>', { onLinkClick });
    const [withTarget, without] = editor.view.dom.querySelectorAll("brenik-link");
    expect(withTarget.getAttribute("target")).toBe("notes/plan");
    expect(withTarget.className).toBe("brenik-link");
    expect(without.getAttribute("target")).toBe("");

    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    withTarget.querySelector("span")!.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
    without.querySelector("span")!.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true }));
    withTarget.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, ctrlKey: true }));
    withTarget.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, metaKey: true }));
    expect(onLinkClick.mock.calls).toEqual([
      ["notes/plan", false],
      ["notes/plan", true],
      ["notes/plan", true],
    ]);
  });

  it("follows a changed target in the same view", () => {
    const onLinkClick = vi.fn();
    const editor = makeEditor('<p><brenik-link target="a">x</brenik-link></p>', { onLinkClick });
    const before = editor.view.dom.querySelector("brenik-link")!;
    editor.commands.command(({ tr }) => {
      tr.setNodeAttribute(1, "target", "b");
      return true;
    });
    const after = editor.view.dom.querySelector("brenik-link")!;
    expect(after).toBe(before);
    expect(after.getAttribute("target")).toBe("b");
    after.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true }));
    expect(onLinkClick).toHaveBeenCalledWith("b", false);
  });
});

describe("a typed link finds its note", () => {
  it("takes the note's path when the answer comes, keeping its text and what was typed since", async () => {
    const answers = new Map([
      ["Plan", deferred<string | null>()],
      ["Other", deferred<string | null>()],
      ["Gone", deferred<string | null>()],
    ]);
    const resolveTarget = vi.fn((target: string) => answers.get(target)!.promise);
    const editor = makeEditor("", { resolveTarget });
    editor.commands.focus("end");
    type(editor, "see [[Plan]]and [[Other|the other]]or [[Gone]]");
    expect(resolveTarget.mock.calls).toEqual([["Plan"], ["Other"], ["Gone"]]);
    answers.get("Other")!.resolve("b/other");
    answers.get("Gone")!.resolve(null);
    type(editor, " end");
    answers.get("Plan")!.resolve("a/plan");
    await settle();
    expect(editor.getHTML()).toBe(
      '<p>see <brenik-link target="a/plan">Plan</brenik-link>and <brenik-link target="b/other">the other</brenik-link>' +
        'or <brenik-link target="Gone">Gone</brenik-link> end</p>',
    );
  });

  it("leaves a link alone that went, or was changed, before the answer", async () => {
    const answer = deferred<string | null>();
    const editor = makeEditor("", { resolveTarget: () => answer.promise });
    editor.commands.focus("end");
    type(editor, "[[Plan]]");
    editor.commands.selectAll();
    editor.commands.deleteSelection();
    type(editor, "fresh text");
    answer.resolve("a/plan");
    await settle();
    expect(editor.getHTML()).toBe("<p>fresh text</p>");
  });
});

describe("links that name no note", () => {
  it("are drawn broken, again whenever the notes change", () => {
    const notes = new Set(["plan.html"]);
    const editor = makeEditor('<p><brenik-link target="plan">p</brenik-link> <brenik-link target="gone">g</brenik-link> <brenik-link>n</brenik-link></p>', {
      isBroken: (target) => !target || (!notes.has(target) && !notes.has(`${target}.html`)),
    });
    const broken = () => [...editor.view.dom.querySelectorAll("brenik-link")].map((l) => l.classList.contains("broken"));
    expect(broken()).toEqual([false, true, true]);
    notes.add("gone.html");
    notes.delete("plan.html");
    refreshBrokenLinks(editor.view);
    expect(broken()).toEqual([true, false, true]);
    editor.commands.focus("end");
    type(editor, " [[new]]");
    expect(broken()).toEqual([true, false, true, true]);
    // Marking is no edit of the note.
    expect(editor.getHTML()).not.toContain("broken");
  });
});
