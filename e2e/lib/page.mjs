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

/**
 * Keeps every toast text the page shows from now on, so a test can wait for
 * one that may come and go before it looks.
 */
export function recordToasts(s) {
  return s.execute(`
    window.__toastsSeen = window.__toastsSeen ?? [];
    const look = () => {
      for (const el of document.querySelectorAll("[role=alert]")) {
        const text = el.textContent.trim();
        if (text && !window.__toastsSeen.includes(text)) window.__toastsSeen.push(text);
      }
    };
    new MutationObserver(look).observe(document.body, { childList: true, subtree: true, characterData: true });
    look();
    return null;`);
}

/** Waits until a toast with this text has been shown since recordToasts. */
export function waitForToast(s, text) {
  return s.waitFor(async () => (await s.execute("return window.__toastsSeen ?? [];")).includes(text), {
    ...LONG,
    what: `the toast "${text}"`,
  });
}

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

/** Runs fn with WebDriver inside the note's preview frame, whose document is the note's own. */
export async function inPreview(s, fn) {
  const frame = await s.waitFor(() => s.find("iframe.preview"), { ...LONG, what: "the preview frame" });
  await s.cmd("POST", "/frame", { id: { [ELEMENT]: frame } });
  try {
    return await fn();
  } finally {
    await s.cmd("POST", "/frame/parent", {});
  }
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
