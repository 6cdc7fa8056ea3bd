// Relative dates of a note's `modified` time as the browsing views show them.
// Card and gallery read "5m ago", the shelf's spines the short "5m", the
// specimen drawer "5 days ago" and a year-month-day date after a week. A card
// of an earlier year names the year, as the drawer does. The formatters are
// made once: building one costs more than formatting thousands of dates.

export type DateStyle = "card" | "spine" | "drawer";

interface Wording {
  now: string;
  minutes: (m: number) => string;
  hours: (h: number) => string;
  oneDay: string;
  days: (d: number) => string;
  date: (d: Date, now: number) => string;
}

const MONTH_DAY = new Intl.DateTimeFormat("en-US", { month: "short", day: "numeric" });
const MONTH_DAY_YEAR = new Intl.DateTimeFormat("en-US", { month: "short", day: "numeric", year: "numeric" });

const monthDay = (d: Date) => MONTH_DAY.format(d);
const twoDigits = (n: number) => String(n).padStart(2, "0");
// The year-month-day form of en-CA, made by hand: the web view's locale data
// does not always hold en-CA and would fall back to the US form.
const yearMonthDay = (d: Date) => `${d.getFullYear()}-${twoDigits(d.getMonth() + 1)}-${twoDigits(d.getDate())}`;
const sameYear = (d: Date, now: number) => d.getFullYear() === new Date(now).getFullYear();

const WORDINGS: Record<DateStyle, Wording> = {
  card: {
    now: "just now",
    minutes: (m) => `${m}m ago`,
    hours: (h) => `${h}h ago`,
    oneDay: "yesterday",
    days: (d) => `${d}d ago`,
    date: (d, now) => (sameYear(d, now) ? monthDay(d) : MONTH_DAY_YEAR.format(d)),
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
    date: (d) => yearMonthDay(d),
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
  return w.date(new Date(time), now);
}
