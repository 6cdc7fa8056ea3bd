import type { Editor } from "@tiptap/core";
import { fireEvent, render, screen } from "@testing-library/svelte";
import { tick } from "svelte";
import { describe, expect, it, vi } from "vitest";
import { markRunning, previewHash, takeHungPreview } from "../lib/editor/hung-preview";
import { previewWrapper, withReadingStyle } from "../lib/editor/preview";
import NoteEditor from "./NoteEditor.svelte";

const RAW = '<!DOCTYPE html>\n<html>\n<head>\n  <meta name="brenik:title" content="Plan">\n<style>p{color:red}</style></head>\n<body>\n<p>Hello <brenik-link target="notes/other">other</brenik-link></p>\n</body>\n</html>';
const BODY = '<p>Hello <brenik-link target="notes/other">other</brenik-link></p>';

function setup(props: Record<string, unknown> = { content: BODY, rawHtml: RAW }) {
  const onUpdate = vi.fn();
  const onLinkClick = vi.fn();
  const result = render(NoteEditor, { onUpdate, onLinkClick, ...props });
  return { ...result, onUpdate, onLinkClick };
}

const modeSwitch = () => document.querySelector(".mode-switch") as HTMLButtonElement;
const frame = () => document.querySelector("iframe") as HTMLIFrameElement | null;
const liveEditor = () => (document.querySelector(".ProseMirror") as (HTMLElement & { editor?: Editor }) | null)?.editor;

async function toggle() {
  await fireEvent.click(modeSwitch());
  await tick();
}

describe("NoteEditor", () => {
  it("starts in preview with the file as read in a sandboxed frame", () => {
    setup();
    expect(modeSwitch().title).toBe("Edit");
    expect(modeSwitch().textContent?.trim()).toBe("Edit");
    const f = frame()!;
    expect(f.title).toBe("Preview");
    expect(f.getAttribute("sandbox")).toBe("allow-scripts");
    expect(f.getAttribute("srcdoc")).toBe(withReadingStyle(RAW));
    expect(screen.queryByRole("toolbar")).toBeNull();
    expect(liveEditor()).toBeUndefined();
  });

  it("marks the preview it runs with scripts, and shows a note whose script stopped the page without them", async () => {
    sessionStorage.clear();
    const first = setup({ content: BODY, rawHtml: RAW, notePath: "plan.html" });
    const mark = { path: "plan.html", hash: previewHash(withReadingStyle(RAW)) };
    expect(JSON.parse(sessionStorage.getItem("brenik.preview-running")!)).toEqual(mark);
    // Edit mode runs nothing of the note: no mark.
    await toggle();
    expect(sessionStorage.getItem("brenik.preview-running")).toBeNull();
    await toggle();
    first.unmount();
    expect(sessionStorage.getItem("brenik.preview-running")).toBeNull();

    markRunning(mark);
    takeHungPreview(true);
    setup({ content: BODY, rawHtml: RAW, notePath: "plan.html" });
    expect(frame()!.getAttribute("sandbox")).toBe("");
    expect(frame()!.getAttribute("srcdoc")).toBe(withReadingStyle(RAW));
    expect(screen.getByRole("status").textContent).toBe("This note's script stopped responding; shown without scripts");
    expect(sessionStorage.getItem("brenik.preview-running")).toBeNull();
    // It can still be edited.
    await toggle();
    expect(liveEditor()).toBeDefined();
    expect(screen.queryByRole("status")).toBeNull();
    sessionStorage.clear();
  });

  it("opens a note with nothing in it in edit mode, with the caret in it, and previews its empty body", async () => {
    const { onUpdate } = setup({ content: "", rawHtml: "" });
    await tick();
    expect(modeSwitch().title).toBe("Preview");
    const editor = liveEditor()!;
    await vi.waitFor(() => expect(document.activeElement).toBe(editor.view.dom));
    expect(document.querySelector(".ProseMirror p")?.getAttribute("data-placeholder")).toBe("Start writing…");
    expect(onUpdate).not.toHaveBeenCalled();
    await toggle();
    expect(frame()!.getAttribute("srcdoc")).toBe(previewWrapper(""));
  });

  it.each([
    ["a click into the text", (e: Editor) => e.commands.setTextSelection(3)],
    ["the editor's own paragraph after a closing table", (e: Editor) => e.commands.focus("end")],
    ["a selection of everything", (e: Editor) => e.commands.selectAll()],
  ])("%s is no edit", async (_, act) => {
    const body = "<table><tr><td>a</td></tr></table>\n<h2 class=\"k\">End</h2>";
    const { component, onUpdate } = setup({ content: body, rawHtml: "" });
    await toggle();
    act(liveEditor()!);
    await tick();
    expect(onUpdate).not.toHaveBeenCalled();
    expect(component.getHTML()).toBe(body);
    await toggle();
    expect(frame()!.getAttribute("srcdoc")).toBe(previewWrapper(body));
  });

  it("edits the held body and reports each change", async () => {
    const { component, onUpdate } = setup();
    await toggle();
    expect(frame()).toBeNull();
    expect(modeSwitch().title).toBe("Preview");
    const toolbar = screen.getByRole("toolbar", { name: "Editor toolbar" });
    expect([...toolbar.querySelectorAll("button")].map((b) => b.title)).toEqual([
      "Heading 1",
      "Heading 2",
      "Heading 3",
      "Bold",
      "Italic",
      "Strikethrough",
      "Bulleted list",
      "Numbered list",
      "Code block",
      "Quote",
    ]);
    expect(toolbar.querySelectorAll(".separator").length).toBe(2);

    const editor = liveEditor()!;
    expect(editor.getHTML()).toBe(BODY);
    editor.commands.insertContentAt(editor.state.doc.content.size, "<p>More</p>");
    const html = editor.getHTML();
    expect(html).toBe(BODY + "<p>More</p>");
    expect(onUpdate).toHaveBeenLastCalledWith(html);
    expect(component.getHTML()).toBe(html);

    await toggle();
    expect(editor.isDestroyed).toBe(true);
    expect(frame()!.getAttribute("srcdoc")).toBe(previewWrapper(html));
    expect(component.getHTML()).toBe(html);

    // Each return to edit mode builds a fresh editor from the held body.
    await toggle();
    const again = liveEditor()!;
    expect(again).not.toBe(editor);
    expect(again.getHTML()).toBe(html);
  });

  it("still previews the file after edit mode without a change", async () => {
    const { onUpdate } = setup();
    await toggle();
    await toggle();
    expect(frame()!.getAttribute("srcdoc")).toBe(withReadingStyle(RAW));
    expect(onUpdate).not.toHaveBeenCalled();
  });

  it("keeps typed text when the tab hands back what it saved", async () => {
    const { rerender } = setup();
    await toggle();
    const editor = liveEditor()!;
    editor.commands.insertContentAt(editor.state.doc.content.size, "<p>typed during save</p>");
    await rerender({ content: BODY + "<p>saved</p>", rawHtml: RAW });
    expect(liveEditor()).toBe(editor);
    expect(editor.getHTML()).toContain("typed during save");
  });

  it("setContent shows another body in preview and drops the editor", async () => {
    const { component } = setup();
    await toggle();
    const editor = liveEditor()!;
    editor.commands.insertContent("x");
    component.setContent("<p>other tab</p>");
    await tick();
    expect(editor.isDestroyed).toBe(true);
    expect(modeSwitch().title).toBe("Edit");
    expect(frame()!.getAttribute("srcdoc")).toBe(previewWrapper("<p>other tab</p>"));
    expect(component.getHTML()).toBe("<p>other tab</p>");
  });

  it("runs toolbar commands and shows the active states", async () => {
    const { component, onUpdate } = setup({ content: "<p>word</p>", rawHtml: "" });
    await toggle();
    const editor = liveEditor()!;
    editor.commands.setTextSelection({ from: 1, to: 5 });
    await fireEvent.click(screen.getByRole("button", { name: "Bold" }));
    await fireEvent.click(screen.getByRole("button", { name: "Heading 2" }));
    expect(component.getHTML()).toBe("<h2><strong>word</strong></h2>");
    expect(onUpdate).toHaveBeenLastCalledWith(component.getHTML());
    const active = [...document.querySelectorAll(".tool.active")].map((b) => (b as HTMLElement).title);
    expect(active).toEqual(["Heading 2", "Bold"]);
  });

  it("reports clicks on wiki links, with Control for a new tab", async () => {
    const { onLinkClick } = setup();
    await toggle();
    const link = document.querySelector(".ProseMirror brenik-link span") as HTMLElement;
    await fireEvent.click(link);
    await fireEvent.click(link, { ctrlKey: true });
    expect(onLinkClick.mock.calls).toEqual([
      ["notes/other", false],
      ["notes/other", true],
    ]);
  });

  it("marks links to no note in the preview and the editor, again when the notes change", async () => {
    const body = '<p><brenik-link target="notes/other">o</brenik-link> <brenik-link target="gone">g</brenik-link></p>';
    const { rerender } = setup({ content: body, rawHtml: "", notePaths: new Set(["notes/other.html"]) });
    const srcdoc = () => frame()!.getAttribute("srcdoc")!;
    expect(srcdoc()).toContain('brenik-link[target="gone"]{');
    expect(srcdoc()).not.toContain('[target="notes/other"]');
    // A new list that changes nothing for this note leaves the frame's document alone.
    const before = srcdoc();
    await rerender({ notePaths: new Set(["notes/other.html", "elsewhere.html"]) });
    expect(srcdoc()).toBe(before);
    await toggle();
    const broken = () => [...document.querySelectorAll(".ProseMirror brenik-link")].map((l) => l.classList.contains("broken"));
    expect(broken()).toEqual([false, true]);
    await rerender({ notePaths: new Set(["gone.html"]) });
    expect(broken()).toEqual([true, false]);
  });

  it("a typed link takes the note the backend finds for it", async () => {
    const resolveLink = vi.fn(async (target: string) => (target === "Other" ? "notes/other" : null));
    const { component } = setup({ content: "<p>x</p>", rawHtml: "", resolveLink });
    await toggle();
    const editor = liveEditor()!;
    editor.commands.setTextSelection(editor.state.doc.content.size - 1);
    for (const ch of " [[Other|the other one]]") {
      const { from, to } = editor.view.state.selection;
      const plain = () => editor.view.state.tr.insertText(ch, from, to);
      if (!editor.view.someProp("handleTextInput", (f) => f(editor.view, from, to, ch, plain))) editor.view.dispatch(plain());
    }
    await vi.waitFor(() => expect(component.getHTML()).toBe('<p>x <brenik-link target="notes/other">the other one</brenik-link></p>'));
    expect(resolveLink).toHaveBeenCalledWith("Other");
  });

  it("a press anywhere in the note's column below the text puts the caret in it", async () => {
    setup({ content: "", rawHtml: "" });
    await tick();
    const editor = liveEditor()!;
    editor.commands.blur();
    (document.activeElement as HTMLElement | null)?.blur();
    const column = document.querySelector(".editor-scroll") as HTMLElement;
    const press = new MouseEvent("mousedown", { bubbles: true, cancelable: true, button: 0, clientX: 300, clientY: 500 });
    column.dispatchEvent(press);
    expect(press.defaultPrevented).toBe(true);
    await vi.waitFor(() => expect(document.activeElement).toBe(editor.view.dom));
  });

  it("destroys its editor when it goes away", async () => {
    const { unmount } = setup();
    await toggle();
    const editor = liveEditor()!;
    unmount();
    expect(editor.isDestroyed).toBe(true);
  });
});
