import { describe, expect, it } from "vitest";
import { paintTints, tintedColour } from "./tints";

// A fixed sequence, so a failure repeats.
function seeded(seed = 1) {
  let s = seed;
  return () => (s = (s * 16807) % 2147483647) / 2147483647;
}

describe("paintTints", () => {
  const W = 400;
  const H = 300;
  const pixels = paintTints(W, H, seeded());
  const at = (x: number, y: number, k: number) => pixels[(y * W + x) * 4 + k];

  it("leaves the background exact where no tint reaches", () => {
    for (let x = 340; x < 360; x++) expect([at(x, 20, 0), at(x, 20, 1), at(x, 20, 2), at(x, 20, 3)]).toEqual([250, 249, 246, 255]);
  });

  // Rounded without dithering a block's mean misses by up to half a shade
  // and the shade steps in rings; dithered it keeps the exact mean.
  it.each([
    [80, 45],
    [140, 80],
    [200, 120],
    [300, 230],
    [340, 255],
  ])("keeps the exact mean colour of the block at %d,%d", (bx, by) => {
    for (let k = 0; k < 3; k++) {
      let got = 0;
      let exact = 0;
      for (let y = by; y < by + 16; y++) {
        for (let x = bx; x < bx + 16; x++) {
          got += at(x, y, k);
          exact += tintedColour(x + 0.5, y + 0.5, W, H)[k];
        }
      }
      expect(Math.abs(got - exact) / 256).toBeLessThan(0.1);
    }
  });
});
