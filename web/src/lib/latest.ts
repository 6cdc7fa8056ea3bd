/**
 * Tickets for asynchronous loads of one list: only the reply to the newest
 * request may replace what is shown, whatever order the replies come back in.
 */
export class Latest {
  private counter = 0;

  /** Starts a request; the returned check is true while no newer one was started. */
  next(): () => boolean {
    const mine = ++this.counter;
    return () => mine === this.counter;
  }

  /** Makes every request in flight stale. */
  drop(): void {
    this.counter++;
  }
}
