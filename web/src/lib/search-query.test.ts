import { describe, expect, it } from "vitest";
import groups from "./search-query-cases.json";
import { forgivingQuery } from "./search-query";

// The same table holds the command line's conversion to this one.
describe.each(groups)("forgivingQuery: $why", ({ cases }) => {
  it.each(cases)("%j", (typed, query) => {
    expect(forgivingQuery(typed)).toBe(query);
  });
});
