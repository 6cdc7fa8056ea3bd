import { Editor } from "@tiptap/core";
import { afterEach, describe, expect, it } from "vitest";
import { buildExtensions } from "./extensions";
import { SourceBody } from "./source-body";

let editors: Editor[] = [];
afterEach(() => {
  for (const e of editors) e.destroy();
  editors = [];
  document.body.innerHTML = "";
});

/** An editor showing the body, as edit mode makes one, with the body's source kept beside it. */
function load(html: string) {
  const element = document.createElement("div");
  document.body.append(element);
  const body = new SourceBody(html);
  const extensions = buildExtensions();
  const editor = new Editor({ element, extensions, content: body.contentFor(extensions) });
  body.bind(editor.state.doc);
  editors.push(editor);
  editor.commands.focus();
  return { editor, body, saved: () => body.serialize(editor.state.doc) };
}

/** Types one character after the first character of the first editable text. */
function typeInFirstText(editor: Editor, ch: string) {
  let at = -1;
  editor.state.doc.descendants((node, pos) => {
    if (at < 0 && node.isText) at = pos + 1;
    return at < 0;
  });
  editor.view.dispatch(editor.state.tr.insertText(ch, at));
}

// Bodies as notes hold them: imported from Markdown, written by hand, or by the editor itself.
const BODIES: [string, string, string][] = [
  [
    "a table",
    "<table>\n<thead>\n<tr>\n<th>Herb</th>\n<th>Use</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n<td>Sage</td>\n<td>tea</td>\n</tr>\n</tbody>\n</table>",
    "<table>\n<thead>\n<tr>\n<th>HXerb</th>\n<th>Use</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n<td>Sage</td>\n<td>tea</td>\n</tr>\n</tbody>\n</table>",
  ],
  [
    "a task list as imported",
    '<ul>\n<li><input type="checkbox" disabled="" /> buy seeds</li>\n<li><input type="checkbox" checked="" disabled="" /> water</li>\n</ul>',
    '<ul>\n<li><input type="checkbox" disabled="" /> bXuy seeds</li>\n<li><input type="checkbox" checked="" disabled="" /> water</li>\n</ul>',
  ],
  [
    "a task list as the editor writes it",
    '<ul data-type="taskList"><li data-type="taskItem" data-checked="true"><label><input type="checkbox" checked="checked"><span></span></label><div><p>done</p></div></li></ul>',
    '<ul data-type="taskList"><li data-type="taskItem" data-checked="true"><label><input type="checkbox" checked="checked"><span></span></label><div><p>dXone</p></div></li></ul>',
  ],
  [
    "a classed paragraph",
    '<p class="lede" id="top" style="color: red">Warm <em>tea</em> &amp; honey</p>\n<p>Second</p>',
    '<p class="lede" id="top" style="color: red">WXarm <em>tea</em> &amp; honey</p>\n<p>Second</p>',
  ],
  [
    "a figure",
    '<figure class="shot"><img src="pics/a.png" alt="A"><figcaption>A caption</figcaption></figure>\n<p>After the figure</p>',
    '<figure class="shot"><img src="pics/a.png" alt="A"><figcaption>A caption</figcaption></figure>\n<p>AXfter the figure</p>',
  ],
  [
    "mark, sub and sup",
    "<p>H<sub>2</sub>O is <mark>wet</mark>, E=mc<sup>2</sup></p>",
    "<p>HX<sub>2</sub>O is <mark>wet</mark>, E=mc<sup>2</sup></p>",
  ],
  [
    "an unknown element",
    "<details open><summary>More</summary><p>Hidden</p></details>\n<p>Visible  text\n  here</p>",
    "<details open><summary>More</summary><p>Hidden</p></details>\n<p>VXisible  text\n  here</p>",
  ],
  [
    "a data: image",
    '<p>Logo:</p>\n<img src="data:image/png;base64,iVBORw0KGgo=">\n<p>End</p>',
    '<p>LXogo:</p>\n<img src="data:image/png;base64,iVBORw0KGgo=">\n<p>End</p>',
  ],
  [
    "text written loosely by hand",
    "<p>\n  Fish &amp; chips\n  are <b>good</b>\n</p>\n<!-- keep -->\n<div class=\"box\"><p>inside</p>\n</div>",
    "<p>\n  FXish &amp; chips\n  are <b>good</b>\n</p>\n<!-- keep -->\n<div class=\"box\"><p>inside</p>\n</div>",
  ],
  [
    "a body the editor wrote",
    '<h1>Plan</h1><ul><li><p>one <brenik-link target="notes/a">a</brenik-link></p></li></ul><pre class="brenik-code-block"><code>x</code></pre>',
    '<h1>PXlan</h1><ul><li><p>one <brenik-link target="notes/a">a</brenik-link></p></li></ul><pre class="brenik-code-block"><code>x</code></pre>',
  ],
];

describe("the body written back from edit mode", () => {
  it.each(BODIES)("%s: unchanged when only focused, changed by exactly the typed character", (_, body, typed) => {
    const { editor, saved } = load(body);
    editor.commands.setTextSelection(editor.state.doc.content.size);
    expect(saved()).toBe(body);
    typeInFirstText(editor, "X");
    expect(saved()).toBe(typed);
  });

  it("keeps a table editable as a table, with its cells", () => {
    const { editor } = load(BODIES[0][1]);
    expect(editor.state.doc.firstChild?.type.name).toBe("table");
    expect(editor.view.dom.querySelectorAll("td, th").length).toBe(4);
  });

  it("keeps task items with their checked state", () => {
    const { editor } = load(BODIES[1][1]);
    const items: boolean[] = [];
    editor.state.doc.descendants((n) => void (n.type.name === "taskItem" && items.push(n.attrs.checked)));
    expect(items).toEqual([false, true]);
  });

  it("shows a kept element as an uneditable box that runs nothing of the note", () => {
    const { editor } = load('<form><img src="x" onerror="window.__ran = 1"><p>Name</p></form>');
    const box = editor.view.dom.querySelector(".raw-block") as HTMLElement;
    expect(box.contentEditable).toBe("false");
    expect(box.textContent).toBe("<form>Name");
    expect(editor.view.dom.querySelector("img")).toBeNull();
  });

  it.each([
    // A new paragraph after the table: the table stays as written, the paragraph is new.
    ["a new block", "<table><tr><td>a</td></tr></table>", (e: Editor) => e.commands.insertContentAt(e.state.doc.firstChild!.nodeSize, "<p>new</p>"), "<table><tr><td>a</td></tr></table><p>new</p>"],
    // Bold is no plain typing: only that paragraph is written anew.
    ["a mark", '<p class="a">one  two</p>\n<p>keep  this</p>', (e: Editor) => e.chain().setTextSelection({ from: 1, to: 4 }).toggleBold().run(), '<p class="a"><strong>one</strong> two</p>\n<p>keep  this</p>'],
    ["a deleted character", "<p>ab&amp;c</p>", (e: Editor) => e.commands.deleteRange({ from: 3, to: 4 }), "<p>abc</p>"],
  ])("after %s only the changed block is written anew", (_, body, edit, saved) => {
    const s = load(body);
    edit(s.editor);
    expect(s.saved()).toBe(saved);
  });
});

// Markup documentation generators write, which the editor once rewrote whole around an edit.
const PAGES: [string, string, string][] = [
  [
    "a paragraph in a paragraph",
    '<div class="section">\n<p class="availability"><a class="reference internal" href="intro.html#availability"><span class="std std-ref">Availability</span></a>: not Emscripten.<p>Does not work on <code class="docutils literal notranslate"><span class="pre">wasm32</span></code>.</p>\n</p>\n<p class="rubric">Reference words</p>\n</div>',
    "Emscripten",
  ],
  [
    "a code block of lines and spans",
    '<div class="highlight"><pre><span></span><span class="go">$ python -m asyncio</span>\n<span class="gp">&gt;&gt;&gt; </span><span class="kn">import</span> asyncio\n</pre></div>\n<p>Words after it.</p>',
    "Words",
  ],
  [
    "links around code and code around links",
    '<p>Call <a class="reference" href="run.html#run" title="asyncio.run"><code class="xref"><span class="pre">run()</span></code></a> or <code><a href="other.html">other</a></code> first.</p>\n<p><a href="index.html"><img class="logo" src="logo.png" alt="Logo"/></a></p>',
    "Call",
  ],
  [
    "ids, ARIA, titles, labels, inputs and unknown elements",
    '<input type="checkbox" id="menu" aria-pressed="false" role="button" />\n<label for="menu" class="toggler"><span></span></label>\n<nav role="navigation" aria-label="related"><ul><li class="right" style="margin-right: 10px"><a href="genindex.html" title="Index" accesskey="I">index</a></li><li><img src="py.svg" alt="logo"/></li><li class="switchers"><div class="lang"></div></li></ul></nav>\n<span id="anchor"></span><div class="empty"></div><odd-thing data-x="1">odd</odd-thing>\n<p id="lede" title="tip">Plain words to edit.</p>',
    "Plain",
  ],
  [
    "paragraphs in list items and definitions",
    "<ul>\n<li><p>first item words</p>\n<p>more</p></li>\n<li>bare item</li>\n</ul>\n<dl class=\"simple\">\n<dt>term</dt><dd><p>its meaning</p></dd>\n</dl>",
    "first",
  ],
  [
    "terms and definitions outside a list",
    '<div class="glossary">\n<h3 class="title">A</h3>\n<dt><span class="glossterm"><a name="gloss-a"></a>allow-none</span></dt>\n<dd class="glossdef"><p>NULL is OK.</p></dd>\n<dt><span class="glossterm">array</span></dt>\n<dd class="glossdef"><p>Points to items.</p></dd>\n</div>',
    "allow",
  ],
  [
    "an index of terms with empty definitions",
    '<div class="index">\n<dt>\n<a class="link" href="t.html#G-ADD" title="G_ADD()">G_ADD</a>, macro in <a class="link" href="t.html">Type Information</a>\n</dt>\n<dd></dd>\n<dt>\n<a class="link" href="t.html#g-b">g_b</a>, function in <a class="link" href="t.html">Type Information</a>\n</dt>\n<dd></dd>\n</div>',
    "function",
  ],
  [
    "a wrapper holding scripts",
    '<div id="top"><!-- closed later -->\n<div id="titlearea">\n<table cellspacing="0" cellpadding="0">\n <tbody>\n <tr style="height: 56px;">\n  <td id="projectalign"><div id="projectname">LMDB\n   </div>\n  </td>\n </tr>\n </tbody>\n</table>\n</div>\n<script type="text/javascript">\nvar searchBox = new SearchBox("searchBox");\n</script>\n<div id="main-nav"></div>\n</div><!-- top -->',
    "LMDB",
  ],
];

describe("a page as generators write it", () => {
  it.each(PAGES)("%s: an edited word changes only that word", (_, body, word) => {
    const { editor, saved } = load(body);
    expect(saved()).toBe(body);
    let at = -1;
    editor.state.doc.descendants((node, pos) => {
      if (at < 0 && node.isText && node.text!.includes(word)) at = pos + node.text!.indexOf(word);
      return at < 0;
    });
    editor.view.dispatch(editor.state.tr.insertText("Brenikword", at, at + word.length));
    expect(saved()).toBe(body.replace(word, "Brenikword"));
  });

  it("shows a code block's lines and every link, around code, inside code and around an image, with no attributes of its own", () => {
    const code = load(PAGES[1][1]).editor;
    expect(code.view.dom.querySelector("pre")?.textContent).toBe("$ python -m asyncio\n>>> import asyncio\n");
    const links = load(PAGES[2][1]).editor;
    const anchors = [...links.view.dom.querySelectorAll("a")].map((a) => [a.getAttribute("href"), a.textContent, a.getAttributeNames().sort().join(" ")]);
    expect(anchors).toEqual([
      ["run.html#run", "run()", "class href title"],
      ["other.html", "other", "href"],
      ["index.html", "", "href"],
    ]);
  });
});

describe("a new or empty body", () => {
  it.each([
    ["", "<p>X</p>"],
    ["<table><tr><td></td></tr></table>", "<table><tr><td><p>X</p></td></tr></table>"],
  ])("%j gets its first text in a paragraph", (body, saved) => {
    const { editor, saved: save } = load(body);
    let at = -1;
    editor.state.doc.descendants((n, pos) => void (at < 0 && n.type.name === "paragraph" && (at = pos + 1)));
    editor.view.dispatch(editor.state.tr.insertText("X", at));
    expect(save()).toBe(saved);
  });
});

describe("whatever is typed where, the written body reads back as the edited document", () => {
  /**
   * The document without the ties to the text and the editor's own last
   * paragraph, its text with white space as HTML reads it (runs as one
   * space, none at a block's ends).
   */
  const shape = (doc: Editor["state"]["doc"]) => {
    const norm = (n: Record<string, unknown>): Record<string, unknown> => {
      const { attrs, content, ...rest } = n as { attrs?: Record<string, unknown>; content?: Record<string, unknown>[] };
      const out: Record<string, unknown> = { ...rest };
      // The editor's own way of writing a style ends it with ";", and gives a table its least width.
      const style = (v: string) => v.replace(/min-width: \d+px;?\s*/, "").replace(/;$/, "") || null;
      if (attrs) out.attrs = Object.fromEntries(Object.entries(attrs).filter(([k]) => k !== "sourceRef").map(([k, v]) => [k, k === "style" && typeof v === "string" ? style(v) : v]));
      if (typeof out.text === "string") out.text = out.text.replace(/\s+/g, " ");
      if (content) {
        let kids = content.map(norm);
        const first = kids[0];
        const last = kids[kids.length - 1];
        if (typeof first?.text === "string") first.text = first.text.replace(/^ /, "");
        if (typeof last?.text === "string") last.text = last.text.replace(/ $/, "");
        // A space after a space or a line break is read as none.
        for (let i = 1; i < kids.length; i++) {
          const prev = kids[i - 1];
          const afterSpace = prev.type === "hardBreak" || (typeof prev.text === "string" && prev.text.endsWith(" "));
          if (afterSpace && typeof kids[i].text === "string") kids[i].text = (kids[i].text as string).replace(/^ /, "");
        }
        kids = kids.filter((k) => k.text !== "");
        out.content = kids;
      }
      return out;
    };
    const json = norm(doc.toJSON());
    const kids = json.content as Record<string, unknown>[];
    while (kids.length > 1 && kids[kids.length - 1].type === "paragraph" && !(kids[kids.length - 1].content as unknown[])?.length) kids.pop();
    return JSON.stringify(json);
  };
  const bodies = [
    ...BODIES.map((b) => b[1]),
    "<ul>\n<li>one\n<ul>\n<li>deep <em>er</em></li>\n</ul>\n</li>\n<li>two</li>\n</ul>",
    "text at the top <b>bold</b>\n<p>then a paragraph</p>\nand more",
    "<blockquote><p>q &lt;1&gt; &nbsp;x</p></blockquote><hr><h3 id=h>Head <span class=s>span</span> tail</h3>",
    "<p>a<br>b <img src=\"i.png\"> c</p><pre><code>  keep\n  this</code></pre>",
    // Bodies the browser reads otherwise than they are written: written the editor's way once edited.
    "<table><p>moved</p><tr><td>c</td></tr></table>",
    "<p><b>bold <i>both</b> italic</i></p>",
    '<ul>\n<li><input type="checkbox" /> a task</li>\n<li>no task</li>\n</ul>',
    '<p>x</p>\n<p>y <input type="checkbox"> <svg width="4"><circle r="2"/></svg> z</p>',
  ];
  it.each(bodies)("%j", (body) => {
    const positions: number[] = [];
    load(body).editor.state.doc.descendants((node, pos) => {
      // The start and the inside of every run of text.
      if (node.isText) positions.push(pos, pos + Math.ceil(node.nodeSize / 2));
    });
    for (const at of new Set(positions)) {
      for (const edit of ["X", " &<", "", "\n"]) {
        const { editor, saved } = load(body);
        if (edit === "") editor.view.dispatch(editor.state.tr.delete(at, Math.min(at + 1, editor.state.doc.content.size)));
        else if (edit === "\n") editor.chain().setTextSelection(at).splitBlock().run();
        else editor.view.dispatch(editor.state.tr.insertText(edit, at));
        const written = saved();
        expect(shape(load(written).editor.state.doc), `${JSON.stringify(edit)} at ${at}: ${written}`).toBe(shape(editor.state.doc));
        editors.forEach((e) => e.destroy());
        editors = [];
      }
    }
  });
});
