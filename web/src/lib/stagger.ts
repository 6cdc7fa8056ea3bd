// Cards of a view fade in one after another. The delay stops growing after
// the first few cards, so the last card of a large vault still appears at once
// instead of seconds later.

export const STAGGER_STEP_MS = 40;
export const STAGGER_MAX_STEPS = 12;

/** Entrance delay of the card at `index` (0-based), in milliseconds. */
export function entranceDelay(index: number): number {
  return Math.min(Math.max(index, 0), STAGGER_MAX_STEPS) * STAGGER_STEP_MS;
}

/** When the last staggered card has finished coming in. */
export const ENTRANCE_MS = STAGGER_MAX_STEPS * STAGGER_STEP_MS + 450;
