// The welcome screen's two faint tints, painted by the page. Drawn as CSS
// gradients they span a few shades over hundreds of pixels, which an 8-bit
// screen shows as rings. Here each pixel gets a random offset of less than a
// shade before it is rounded: every area keeps its exact mean colour and no
// edge is left to see.

interface Tint {
  /** Centre, as fractions of the width and height. */
  x: number;
  y: number;
  rgb: readonly [number, number, number];
  /** Opacity at the centre, fading to none at `reach` of the distance to the farthest corner. */
  alpha: number;
  reach: number;
}

const BACKGROUND = [0xfa, 0xf9, 0xf6] as const; // --bg

/** Bottom first: the ink tint lies under the accent one, as the two gradients did. */
export const WELCOME_TINTS: readonly Tint[] = [
  { x: 0.85, y: 0.85, rgb: [0x1a, 0x18, 0x15], alpha: 0x06 / 255, reach: 0.45 },
  { x: 0.2, y: 0.15, rgb: [0x3d, 0x5a, 0x4f], alpha: 0x09 / 255, reach: 0.45 },
];

/** The exact colour of one point (pixel centre), before rounding. */
export function tintedColour(px: number, py: number, width: number, height: number): [number, number, number] {
  const c: [number, number, number] = [...BACKGROUND];
  for (const t of WELCOME_TINTS) {
    const cx = t.x * width;
    const cy = t.y * height;
    const corner = Math.hypot(Math.max(cx, width - cx), Math.max(cy, height - cy));
    const d = Math.hypot(px - cx, py - cy) / (corner * t.reach);
    if (d >= 1) continue;
    const a = t.alpha * (1 - d);
    for (let k = 0; k < 3; k++) c[k] = c[k] * (1 - a) + t.rgb[k] * a;
  }
  return c;
}

/** RGBA pixels of the tints over the background, dithered. */
export function paintTints(width: number, height: number, random: () => number = Math.random): Uint8ClampedArray<ArrayBuffer> {
  const out = new Uint8ClampedArray(width * height * 4);
  // The same sums as tintedColour, unrolled: a window's worth of pixels at start.
  const tints = WELCOME_TINTS.map((t) => {
    const cx = t.x * width;
    const cy = t.y * height;
    const radius = Math.hypot(Math.max(cx, width - cx), Math.max(cy, height - cy)) * t.reach;
    return { cx, cy, radius, alpha: t.alpha, r: t.rgb[0], g: t.rgb[1], b: t.rgb[2] };
  });
  let i = 0;
  for (let y = 0; y < height; y++) {
    const py = y + 0.5;
    for (let x = 0; x < width; x++) {
      const px = x + 0.5;
      let r: number = BACKGROUND[0];
      let g: number = BACKGROUND[1];
      let b: number = BACKGROUND[2];
      for (const t of tints) {
        const dx = px - t.cx;
        const dy = py - t.cy;
        const d = Math.sqrt(dx * dx + dy * dy) / t.radius;
        if (d >= 1) continue;
        const a = t.alpha * (1 - d);
        r += (t.r - r) * a;
        g += (t.g - g) * a;
        b += (t.b - b) * a;
      }
      // One offset for the three channels: each keeps its mean.
      const offset = random();
      out[i] = Math.floor(r + offset);
      out[i + 1] = Math.floor(g + offset);
      out[i + 2] = Math.floor(b + offset);
      out[i + 3] = 255;
      i += 4;
    }
  }
  return out;
}
