import { beforeEach, describe, expect, it } from "vitest";
import { clearRunning, isScriptless, markRunning, previewHash, takeHungPreview } from "./hung-preview";

const loop = { path: "loop.html", hash: previewHash("<script>for(;;){}</script>") };
const plain = { path: "plan.html", hash: previewHash("<p>plan</p>") };
const draft = { path: null, hash: previewHash("<p>a new tab's text</p><script>for(;;){}</script>") };

beforeEach(() => sessionStorage.clear());

describe("a preview that stopped the page", () => {
  it.each([
    ["the note's path", loop, { path: "loop.html", hash: previewHash("changed since") }, true],
    ["the same document without a path", draft, { path: null, hash: draft.hash }, true],
    ["another note", loop, plain, false],
    ["another new tab's text", draft, { path: null, hash: previewHash("other text") }, false],
  ])("is known again by %s", (_, hung, shown, scriptless) => {
    markRunning(hung);
    expect(takeHungPreview(true)).toEqual(hung);
    expect(isScriptless(shown)).toBe(scriptless);
  });

  it("is not blamed when the page came back for another reason, or the preview had gone", () => {
    markRunning(loop);
    expect(takeHungPreview(false)).toBeNull();
    expect(isScriptless(loop)).toBe(false);
    // The mark is gone with that start, so a later hang elsewhere does not name it.
    expect(takeHungPreview(true)).toBeNull();

    markRunning(loop);
    clearRunning(loop);
    expect(takeHungPreview(true)).toBeNull();
    expect(isScriptless(loop)).toBe(false);
  });

  it("stays marked when an older preview's cleanup comes after the newer one's mark", () => {
    markRunning(plain);
    markRunning(loop);
    clearRunning(plain);
    expect(takeHungPreview(true)).toEqual(loop);
  });

  it("stays without scripts across later reloads, listed once", () => {
    for (let i = 0; i < 3; i++) {
      markRunning(loop);
      takeHungPreview(true);
    }
    expect(JSON.parse(sessionStorage.getItem("brenik.preview-scriptless")!)).toEqual([loop]);
    takeHungPreview(false);
    expect(isScriptless(loop)).toBe(true);
  });

  it("ignores what it cannot read", () => {
    sessionStorage.setItem("brenik.preview-running", "{not json");
    sessionStorage.setItem("brenik.preview-scriptless", JSON.stringify([{ path: 3 }]));
    expect(takeHungPreview(true)).toBeNull();
    expect(isScriptless(loop)).toBe(false);
  });
});
