import { describe, expect, it } from "vitest";
import { coverAddress, galleryNotes } from "./gallery";
import { note } from "./test-notes";

const fileSrc = (p: string) => `asset://${p}`;

describe("coverAddress", () => {
  it.each([
    ["images/a.png", "/Users/x/Vault", "asset:///Users/x/Vault/images/a.png"],
    ["images/a.png", "/Users/x/Vault/", "asset:///Users/x/Vault/images/a.png"],
    ["images/a.png", "/Users/x/Vault//", "asset:///Users/x/Vault/images/a.png"],
    [" a.png", "/v", "asset:///v/ a.png"],
    ["HTTPS://example.org/a.png", "/v", "HTTPS://example.org/a.png"],
    ["http://e/a.png", "/v", "http://e/a.png"],
    ["data:image/png;base64,AAAA", "/v", "data:image/png;base64,AAAA"],
    ["File:///tmp/a.png", "/v", "File:///tmp/a.png"],
    ["blob:abc", "/v", "blob:abc"],
    ["/abs/a.png", "/v", "/abs/a.png"],
    ["images/a.png", "", "images/a.png"],
  ])("%j in %j", (cover, vault, address) => {
    expect(coverAddress(cover, vault, fileSrc)).toBe(address);
  });

  it("goes through the page's local-file protocol by default", () => {
    expect(coverAddress("a b.png", "/v")).toBe("brenik-file://localhost/" + encodeURIComponent("/v/a b.png"));
  });
});

describe("galleryNotes", () => {
  it("keeps notes with a cover that is not blank, in order", () => {
    const notes = [
      note("a.html", { cover_image: "a.png" }),
      note("b.html", { cover_image: "   " }),
      note("c.html"),
      note("d.html", { cover_image: "" }),
      note("e.html", { cover_image: "sub/e.png" }),
    ];
    expect(galleryNotes(notes).map((n) => n.path)).toEqual(["a.html", "e.html"]);
  });
});
