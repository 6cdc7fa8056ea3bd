// The sidebar's search: what was typed, the hits of the newest query, and
// whether one is on its way. A query goes out 200 ms after the last change of
// the text, as words of plain text (see search-query.ts).

import { Latest } from "./latest";
import type { SearchResult } from "./records";
import { forgivingQuery } from "./search-query";

export const SEARCH_DELAY_MS = 200;

/** Runs a query; rejects on failure. */
export type RunSearch = (query: string) => Promise<SearchResult[]>;

export class SidebarSearch {
  text = $state("");
  results: SearchResult[] = $state.raw([]);
  searching = $state(false);
  private timer: ReturnType<typeof setTimeout> | undefined;
  private searches = new Latest();
  private run: RunSearch;

  constructor(run: RunSearch) {
    this.run = run;
  }

  /** The tree gives way to the results while the text holds more than white space. */
  get active(): boolean {
    return this.text.trim() !== "";
  }

  /** After every change of the text. */
  changed(): void {
    clearTimeout(this.timer);
    // A reply to an older text never replaces what the newest one shows.
    this.searches.drop();
    const query = forgivingQuery(this.text.trim());
    // Text with no word in it can match nothing: no need to ask.
    if (query === "") {
      this.results = [];
      this.searching = false;
      return;
    }
    this.searching = true;
    this.timer = setTimeout(() => void this.search(query), SEARCH_DELAY_MS);
  }

  private async search(query: string): Promise<void> {
    const current = this.searches.next();
    try {
      const hits = await this.run(query);
      if (current()) this.results = hits;
    } catch (e) {
      if (!current()) return;
      console.error("Search failed:", e);
      this.results = [];
    } finally {
      if (current()) this.searching = false;
    }
  }

  dispose(): void {
    clearTimeout(this.timer);
  }
}
