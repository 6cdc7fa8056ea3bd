// Acting on the page as a person does: key presses at the caret, clicks on text.

const LONG = { timeoutMs: 30_000 };

/** Key presses at the caret, wherever the focus is (unlike typing into a chosen element). */
export function pressKeys(s, text) {
  const actions = [...text].flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]);
  return s.cmd("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions }] });
}

/** Clicks the element matching css that holds text, once it is there. */
export async function clickText(s, css, text) {
  const id = await s.waitFor(() => s.findByText(css, text), { ...LONG, what: `${css} "${text}"` });
  await s.clickElement(id);
}

/** Puts the caret at the end of the editor's text. */
export function caretAtEnd(s) {
  return s.execute(`
    const editor = document.querySelector(".ProseMirror");
    editor.focus();
    const end = document.createRange();
    end.selectNodeContents(editor.lastElementChild ?? editor);
    end.collapse(false);
    getSelection().removeAllRanges();
    getSelection().addRange(end);
    return true;`);
}
