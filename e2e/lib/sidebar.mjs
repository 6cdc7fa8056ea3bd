// The sidebar as the window tests reach it.

/**
 * The sidebar's row holding text (with exact, the row whose name is text),
 * found by scrolling the list: the list draws only the rows near the screen.
 * The row is left scrolled into view, ready for the pointer.
 */
export function sidebarRow(s, text, { exact = false, timeoutMs = 30_000 } = {}) {
  return s.waitFor(
    async () => {
      const found = await s.execute(
        `const [text, exact] = arguments;
         return (async () => {
           const list = document.querySelector(".sidebar .list");
           const matches = (r) => (exact ? r.querySelector(".name")?.textContent.trim() === text : r.textContent.includes(text));
           const find = () => [...list.querySelectorAll(".row")].find(matches);
           const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
           for (let top = 0; list && !find() && top <= list.scrollHeight; top += list.clientHeight / 2) {
             list.scrollTop = top;
             await frame();
           }
           const row = list ? find() : null;
           row?.scrollIntoView({ block: "nearest" });
           // Rows take no pointer while the list is still scrolling.
           for (let i = 0; row && i < 100 && getComputedStyle(row).pointerEvents === "none"; i++) await frame();
           return row ?? null;
         })();`,
        [text, exact],
      );
      return found ? Object.values(found)[0] : null;
    },
    { timeoutMs, what: `the sidebar's row "${text}"` },
  );
}
