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
