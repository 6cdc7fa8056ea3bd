// Work over many files spread on a few threads: a vault of 100,000 notes
// stats or compares every one of them, each a short system call.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace brenik::app {

// Calls fn(i) for every i below count, in chunks, on up to eight threads
// (the calling one among them); below `alone` items, on the calling thread
// only. fn must be safe to call from several threads at once for different
// i. The first exception stops the work and is thrown again here, once every
// thread has stopped.
template <class Fn>
void parallel_for(std::size_t count, Fn fn, std::size_t alone = 1024) {
  constexpr std::size_t kChunk = 256;
  std::atomic<std::size_t> next = 0;
  std::mutex mutex;
  std::exception_ptr failed;
  auto work = [&] {
    try {
      for (std::size_t from; (from = next.fetch_add(kChunk)) < count;) {
        for (std::size_t i = from; i < std::min(from + kChunk, count); ++i) fn(i);
      }
    } catch (...) {
      next = count;
      const std::lock_guard lock(mutex);
      if (!failed) failed = std::current_exception();
    }
  };
  {
    std::vector<std::jthread> helpers;
    if (count >= alone) {
      const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
      for (unsigned t = 1; t < threads; ++t) {
        try {
          helpers.emplace_back(work);
        } catch (const std::system_error&) {
          break;  // the threads there are do the rest
        }
      }
    }
    work();
  }
  if (failed) std::rethrow_exception(failed);
}

}  // namespace brenik::app
