// Decides when a page has stopped answering for long enough that its web
// process is to be ended. GTK-free, so it is tested without a display.
//
// Two signs make a page count as stalled: WebKit reports its web process
// unresponsive, or a ping the shell sent it has gone unanswered. Either
// starts the stall; an answer, or WebKit reporting it responsive again, ends
// it. A gap between ticks far longer than the tick's interval means the
// shell itself was held up (its answers could not be read): the stall then
// counts from that tick on, so a page is never blamed for the shell's pause.
//
// One per window, used on the main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace brenik::shell {

class HangWatch {
 public:
  using Clock = std::chrono::steady_clock;

  // How often the shell ticks and pings, and how long a stall lasts before
  // the process is ended.
  static constexpr std::chrono::milliseconds kTick{1000};
  static constexpr std::chrono::milliseconds kEndAfter{4000};

  // The page (re)started in a new or reloaded process: nothing is pending.
  // Returns the generation that later answers must carry.
  std::uint64_t reset(Clock::time_point now);

  // A tick of the shell's timer. True when the page has been stalled for
  // kEndAfter: its process is to be ended (once; reset() re-arms it).
  // Otherwise *send_ping tells whether to send a ping now (one at a time).
  bool tick(Clock::time_point now, bool* send_ping);

  // The shell sent a ping of this generation.
  void ping_sent(Clock::time_point now);
  // A ping of this generation came back (answered or failed: either way the
  // process read it); answers of an earlier generation are ignored.
  void answered(std::uint64_t generation, Clock::time_point now);
  // WebKit's own verdict on the web process.
  void webkit_reports(bool responsive, Clock::time_point now);

  std::uint64_t generation() const { return generation_; }
  bool stalled() const { return ping_since_.has_value() || webkit_since_.has_value(); }

 private:
  std::optional<Clock::time_point> stall_start() const;

  std::uint64_t generation_ = 0;
  std::optional<Clock::time_point> last_tick_;
  std::optional<Clock::time_point> ping_since_;    // an unanswered ping was sent then
  std::optional<Clock::time_point> webkit_since_;  // WebKit reported it unresponsive then
  bool ended_ = false;
};

}  // namespace brenik::shell
