// Work split in a few parts, each on a thread of its own.
#pragma once

#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace brenik {

// How many threads work that splits across the machine uses: one per
// hardware thread, at most eight (past that the index's writer and the disk
// are the limit, not the processors).
inline unsigned worker_threads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n < 1 ? 1 : n > 8 ? 8 : n;
}

// Calls fn(k) for every k below count: k = 0 on the calling thread, each
// other on a thread of its own, or on the calling thread when no thread can
// be started. Returns once every call has; the first exception thrown by any
// of them is thrown again here.
template <class Fn>
void run_each_on_a_thread(std::size_t count, const Fn& fn) {
  std::mutex mutex;
  std::exception_ptr failed;
  const auto run = [&](std::size_t k) noexcept {
    try {
      fn(k);
    } catch (...) {
      const std::lock_guard lock(mutex);
      if (!failed) failed = std::current_exception();
    }
  };
  {
    std::vector<std::size_t> here;
    std::vector<std::jthread> threads;
    for (std::size_t k = 1; k < count; ++k) {
      try {
        threads.emplace_back(run, k);
      } catch (const std::system_error&) {
        here.push_back(k);
      }
    }
    if (count > 0) run(0);
    for (std::size_t k : here) run(k);
  }
  if (failed) std::rethrow_exception(failed);
}

}  // namespace brenik
