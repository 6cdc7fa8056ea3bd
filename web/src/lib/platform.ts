// The words the page uses for things that differ by platform: the file
// manager's name and how a shortcut key is written. Everything the page
// shows of them comes from here.

export interface PlatformWords {
  /** The menu item that shows a note or folder in the file manager. */
  reveal: string;
  /** Where the welcome screen's folder may lie. */
  anyFolder: string;
  /** A shortcut written for a key hint beside a label, e.g. "Ctrl+T". */
  key(letter: string): string;
  /** The same in a tooltip after its action, e.g. "New tab (Ctrl+T)". */
  keyInTitle(letter: string): string;
}

const MAC: PlatformWords = {
  reveal: "Reveal in Finder",
  anyFolder: "Pick any folder on your Mac.",
  key: (letter) => `⌘ ${letter.toUpperCase()}`,
  keyInTitle: (letter) => `⌘${letter.toUpperCase()}`,
};

const OTHER: PlatformWords = {
  reveal: "Show in file manager",
  anyFolder: "Pick any folder on your computer.",
  key: (letter) => `Ctrl+${letter.toUpperCase()}`,
  keyInTitle: (letter) => `Ctrl+${letter.toUpperCase()}`,
};

/** The words for a platform as the web view names it (navigator.platform). */
export function wordsFor(platform: string): PlatformWords {
  return /^mac/i.test(platform) ? MAC : OTHER;
}

export const platform: PlatformWords = wordsFor(typeof navigator === "undefined" ? "" : navigator.platform);
