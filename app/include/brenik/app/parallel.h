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

#include "brenik/threads.h"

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
      const unsigned threads = worker_threads();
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

// Sorts as std::stable_sort does: in up to eight pieces, each on a thread of
// its own, then merged pairwise, the merges of a round on threads too; below
// `alone` items, on the calling thread only. less must not throw.
template <class T, class Less>
void parallel_stable_sort(std::vector<T>& items, Less less, std::size_t alone = 4096) {
  const std::size_t n = items.size();
  const std::size_t pieces = n < alone ? 1 : std::size_t{worker_threads()};
  if (pieces == 1) {
    std::stable_sort(items.begin(), items.end(), less);
    return;
  }
  std::vector<std::size_t> bounds(pieces + 1);
  for (std::size_t k = 0; k <= pieces; ++k) bounds[k] = n * k / pieces;
  const auto at = [&](std::size_t piece) { return items.begin() + static_cast<std::ptrdiff_t>(bounds[piece]); };
  run_each_on_a_thread(pieces, [&](std::size_t k) { std::stable_sort(at(k), at(k + 1), less); });
  for (std::size_t width = 1; width < pieces; width *= 2) {
    run_each_on_a_thread((pieces + 2 * width - 1) / (2 * width), [&](std::size_t m) {
      const std::size_t lo = m * 2 * width;
      const std::size_t mid = std::min(lo + width, pieces);
      const std::size_t hi = std::min(lo + 2 * width, pieces);
      if (mid < hi) std::inplace_merge(at(lo), at(mid), at(hi), less);
    });
  }
}

}  // namespace brenik::app
