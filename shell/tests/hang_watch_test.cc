/*
 * Drives HangWatch through scripted timelines instead of real time: every moment is a fixed offset
 * from a zero time point, so each case gives the same result on every run. first_end replays
 * ticks, ping answers and WebKit's responsiveness reports in the order the shell would issue them,
 * and reports the first tick at which the watch says to end the process. The second test calls the
 * watch directly to show that it keeps one ping out at a time, ends only once and starts over
 * after reset.
 */
#include "hang_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brenik::shell {
namespace {

using Clock = HangWatch::Clock;
using std::chrono::milliseconds;

// One step of a story: at ms after the start, something happens.
enum class Event { Tick, Answer, AnswerOld, Unresponsive, Responsive };

// Steps run in list order and are never sorted, so a story has to list its steps in ascending ms.
struct Step {
  int ms;
  Event event;
};

// Plays a story the way the shell drives the watch (a tick that asks for a
// ping sends one at once); returns the time of the first tick that ends the
// process, or -1.
int first_end(const std::vector<Step>& story) {
  HangWatch watch;
  const Clock::time_point start{};
  // Two resets give two ids: the first stands for the page before a reload and the second for the
  // current page, so AnswerOld replays a late answer from the earlier page.
  std::uint64_t old = watch.reset(start);
  std::uint64_t current = watch.reset(start);
  int ended = -1;
  for (const Step& step : story) {
    const Clock::time_point now = start + milliseconds(step.ms);
    switch (step.event) {
      case Event::Tick: {
        bool ping = false;
        // Only the first end is recorded, but later ticks still run, so a story can fail if the
        // watch asks for an end again.
        if (watch.tick(now, &ping) && ended < 0) ended = step.ms;
        // The ping is marked as sent at the same instant the tick asked for it, as the shell does.
        if (ping) watch.ping_sent(now);
        break;
      }
      case Event::Answer: watch.answered(current, now); break;
      case Event::AnswerOld: watch.answered(old, now); break;
      case Event::Unresponsive: watch.webkit_reports(false, now); break;
      case Event::Responsive: watch.webkit_reports(true, now); break;
    }
  }
  return ended;
}

// Ticks every second from `from` to `to` (inclusive), answering each ping
// at once when `answering`.
std::vector<Step> seconds(int from, int to, bool answering) {
  std::vector<Step> out;
  // Both ends are included: seconds(1000, 3000, x) gives ticks at 1000, 2000 and 3000.
  for (int ms = from; ms <= to; ms += 1000) {
    out.push_back({ms, Event::Tick});
    // Each answer lands 10 ms after its tick, well before the next tick.
    if (answering) out.push_back({ms + 10, Event::Answer});
  }
  return out;
}

// Joins two stories end to end, so each later part must start after the earlier one ends.
std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Traces: in the second case the last answer is at 3010 and the ping sent at 4000 is never
// answered, so it is 4 s old at 8000 and that tick ends the process. With WebKit's verdict at 500,
// the wait runs until 4500, so the tick at 4000 keeps the page and the tick at 4500 ends it.
TEST(HangWatchTest, EndsOnlyAPageStalledForTheWholeWait) {
  struct Case {
    const char* what;
    std::vector<Step> story;
    int ends_at;  // ms of the tick that ends the process; -1 for never
  } cases[] = {
      {"a page answering every ping lives", seconds(1000, 20000, true), -1},
      {"a page that stops answering ends once its first unanswered ping is 4 s old",
       seconds(1000, 3000, true) + seconds(4000, 12000, false), 8000},
      {"an answer just before the wait is over starts the count again",
       seconds(1000, 1000, true) + seconds(2000, 5000, false) + std::vector<Step>{{5500, Event::Answer}} +
           seconds(6000, 8000, true),
       -1},
      {"an answer of the page before its reload does not count for the new one",
       seconds(1000, 2000, false) + std::vector<Step>{{2500, Event::AnswerOld}} + seconds(3000, 6000, false), 5000},
      {"WebKit's verdict alone ends it, counted from when it came",
       std::vector<Step>{{500, Event::Unresponsive}, {1000, Event::Tick}, {2000, Event::Tick}, {4000, Event::Tick},
                         {4500, Event::Tick}, {5000, Event::Tick}},
       4500},
      {"WebKit taking its verdict back keeps the page",
       std::vector<Step>{{500, Event::Unresponsive}, {3000, Event::Responsive}} + seconds(4000, 9000, true), -1},
      {"a shell held up for 10 s does not blame the page for the pings it could not read",
       seconds(1000, 2000, true) + std::vector<Step>{{3000, Event::Tick}, {13000, Event::Tick},
                                                     {13100, Event::Answer}} +
           seconds(14000, 18000, true),
       -1},
      {"a page still silent after the shell's pause ends 4 s after the pause",
       seconds(1000, 1000, true) + std::vector<Step>{{2000, Event::Tick}, {12000, Event::Tick}} +
           seconds(13000, 17000, false),
       16000},
  };
  // In the reload case the old page's answer at 2500 does not count, and the tick at 5000 ends the
  // process, 4 s after the ping sent at 1000. After the shell's pause from 2000 to 12000, the end
  // comes at 16000: 4 s counted from 12000, not from the ping sent at 2000.
  for (const Case& c : cases) EXPECT_EQ(first_end(c.story), c.ends_at) << c.what;
}

TEST(HangWatchTest, EndsOnceAndSendsOnePingAtATime) {
  HangWatch watch;
  const Clock::time_point t0{};
  watch.reset(t0);
  bool ping = false;
  // The first tick after reset asks for a ping.
  EXPECT_FALSE(watch.tick(t0 + milliseconds(1000), &ping));
  EXPECT_TRUE(ping);
  watch.ping_sent(t0 + milliseconds(1000));
  EXPECT_FALSE(watch.tick(t0 + milliseconds(2000), &ping));
  EXPECT_FALSE(ping) << "a second ping while the first is out";
  // Ticks at 3000 and 4000 do not end the process, because the ping sent at 1000 is still under 4
  // s old.
  for (int ms = 3000; ms < 5000; ms += 1000) watch.tick(t0 + milliseconds(ms), &ping);
  // At 5000 the ping sent at 1000 has gone unanswered for 4 s, so this tick ends the process.
  EXPECT_TRUE(watch.tick(t0 + milliseconds(5000), &ping));
  // Once it has ended, later ticks neither end the process again nor ask for a ping until reset.
  EXPECT_FALSE(watch.tick(t0 + milliseconds(6000), &ping)) << "ended twice";
  EXPECT_FALSE(ping);

  // The reloaded page is watched afresh.
  watch.reset(t0 + milliseconds(6500));
  // Resetting clears the stalled state, and the next tick asks for a new ping.
  EXPECT_FALSE(watch.stalled());
  EXPECT_FALSE(watch.tick(t0 + milliseconds(7000), &ping));
  EXPECT_TRUE(ping);
}

}  // namespace
}  // namespace brenik::shell
