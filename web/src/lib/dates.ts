// Relative dates of a note's `modified` time as the browsing views show them.
// Card and gallery read "5m ago", the shelf's spines the short "5m", the
// specimen drawer "5 days ago" and a year-month-day date after a week.

export type DateStyle = "card" | "spine" | "drawer";

interface Wording {
  now: string;
  minutes: (m: number) => string;
  hours: (h: number) => string;
  oneDay: string;
  days: (d: number) => string;
  date: (d: Date) => string;
}

const monthDay = (d: Date) => d.toLocaleDateString("en-US", { month: "short", day: "numeric" });

const WORDINGS: Record<DateStyle, Wording> = {
  card: {
    now: "just now",
    minutes: (m) => `${m}m ago`,
    hours: (h) => `${h}h ago`,
    oneDay: "yesterday",
    days: (d) => `${d}d ago`,
    date: monthDay,
  },
  spine: {
    now: "now",
    minutes: (m) => `${m}m`,
    hours: (h) => `${h}h`,
    oneDay: "1d",
    days: (d) => `${d}d`,
    date: monthDay,
  },
  drawer: {
    now: "just now",
    minutes: (m) => `${m}m ago`,
    hours: (h) => `${h}h ago`,
    oneDay: "yesterday",
    days: (d) => `${d} days ago`,
    date: (d) => d.toLocaleDateString("en-CA", { year: "numeric", month: "2-digit", day: "2-digit" }),
  },
};

/** Milliseconds since the epoch of a timestamp text; NaN when it is none. */
export function timeOf(modified: string): number {
  return modified === "" ? NaN : Date.parse(modified);
}

/**
 * How long ago `modified` was, in the wording of `style`. An empty text, or
 * one that is no date, shows nothing; a time in the future reads as now.
 */
export function relativeDate(modified: string, style: DateStyle, now: number = Date.now()): string {
  const time = timeOf(modified);
  if (Number.isNaN(time)) return "";
  const w = WORDINGS[style];
  const minutes = Math.floor((now - time) / 60_000);
  if (minutes < 1) return w.now;
  if (minutes < 60) return w.minutes(minutes);
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return w.hours(hours);
  const days = Math.floor(hours / 24);
  if (days === 1) return w.oneDay;
  if (days < 7) return w.days(days);
  return w.date(new Date(time));
}
