/*
 * Implements HangWatch's stall clock. reset starts a new generation with nothing pending.
 * ping_sent or an unresponsive report from WebKit opens a stall, and an answer of the current
 * generation or a responsive report closes it. tick ends the page once the earlier of the two open
 * stalls reaches kEndAfter.
 */
#include "hang_watch.h"

#include <algorithm>

namespace brenik::shell {

std::uint64_t HangWatch::reset(Clock::time_point now) {
  ++generation_;
  last_tick_ = now;
  ping_since_.reset();
  webkit_since_.reset();
  ended_ = false;
  return generation_;
}

std::optional<HangWatch::Clock::time_point> HangWatch::stall_start() const {
  if (ping_since_ && webkit_since_) return std::min(*ping_since_, *webkit_since_);
  return ping_since_ ? ping_since_ : webkit_since_;
}

bool HangWatch::tick(Clock::time_point now, bool* send_ping) {
  *send_ping = false;
  // With kTick at 1000 ms, a gap of more than 3000 ms since the last tick counts as the shell's
  // own pause. The first tick has no last_tick_, so it is never taken for one.
  const bool paused = last_tick_ && now - *last_tick_ > 3 * kTick;
  last_tick_ = now;
  if (paused) {
    // Whatever the page answered meanwhile is still unread: count afresh.
    if (ping_since_) ping_since_ = now;
    if (webkit_since_) webkit_since_ = now;
  }
  if (ended_) return false;
  if (auto start = stall_start(); start && now - *start >= kEndAfter) {
    ended_ = true;
    return true;
  }
  *send_ping = !ping_since_.has_value();
  return false;
}

void HangWatch::ping_sent(Clock::time_point now) {
  if (!ping_since_) ping_since_ = now;
}

void HangWatch::answered(std::uint64_t generation, Clock::time_point) {
  // Answers from before the last reset, whether from a reloaded or ended process, leave the
  // current stall untouched.
  if (generation != generation_) return;
  // The page's thread ran the ping: whatever WebKit last said, it answers.
  ping_since_.reset();
  webkit_since_.reset();
}

void HangWatch::webkit_reports(bool responsive, Clock::time_point now) {
  if (responsive) webkit_since_.reset();
  else if (!webkit_since_) webkit_since_ = now;
}

}  // namespace brenik::shell
