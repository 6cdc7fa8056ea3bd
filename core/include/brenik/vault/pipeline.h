// The bulk indexing pipeline: read and parse on worker threads, one
// connection writing.
//
// run_pipeline(source, worker, sink) runs three stages:
//   - source(emit) on a thread of its own: the caller's walker, calling
//     emit(item) for each work item; emit returns false once the pipeline is
//     stopping, and the walker should then return;
//   - worker(item) on `workers` threads at once: reads, parses, derives, and
//     returns the result (a Result<T> when it can fail: errors are values that
//     flow to the sink like any other result);
//   - sink(result) on the calling thread, the only thread that touches the
//     caller's connection. It returns bool (false stops) or Status (an error
//     stops, and run_pipeline returns it).
// At most `in_flight` items exist between emit and the end of sink at any
// time, so memory stays flat however many items the source produces. Results
// come in source order when `ordered` is set, else as they are ready.
//
// run_pipeline returns when every thread has ended: after the source and
// every item are done, or after a stop (items not yet handed to the sink are
// dropped). An exception thrown by the source or a worker stops the pipeline
// and is rethrown on the calling thread.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "brenik/error.h"

namespace brenik::vault {

struct PipelineOptions {
  unsigned workers = 0;       // 0: one per hardware thread
  std::size_t in_flight = 0;  // 0: 8 per worker
  bool ordered = false;
};

namespace pipeline_detail {

template <class In, class Out>
class Shared {
 public:
  Shared(std::size_t limit, bool ordered, unsigned workers)
      : limit_(limit), low_water_(limit - std::max<std::size_t>(1, limit / 4)), ordered_(ordered),
        workers_left_(workers) {}

  // Source side: waits for room; false once stopping. A full window is
  // refilled only once a quarter of it is free, so the source wakes once per
  // run of items rather than once per item.
  bool push(In item) {
    std::unique_lock lock(mu_);
    if (in_flight_ >= limit_ && !stopping_) {
      source_waiting_ = true;
      room_.wait(lock, [&] { return in_flight_ <= low_water_ || stopping_; });
      source_waiting_ = false;
    }
    if (stopping_) return false;
    ++in_flight_;
    input_.emplace_back(next_in_++, std::move(item));
    if (idle_workers_ > 0) work_.notify_one();
    return true;
  }

  void source_done() {
    std::lock_guard lock(mu_);
    source_done_ = true;
    work_.notify_all();
  }

  // Worker side: the next item, or nothing when the worker should end.
  std::optional<std::pair<std::uint64_t, In>> take() {
    std::unique_lock lock(mu_);
    ++idle_workers_;
    work_.wait(lock, [&] { return !input_.empty() || source_done_ || stopping_; });
    --idle_workers_;
    if (stopping_ || input_.empty()) return std::nullopt;
    auto item = std::move(input_.front());
    input_.pop_front();
    return item;
  }

  // Wakes the sink only when it waits for this result: in order, most results
  // arrive while it is busy with an earlier one.
  void give(std::uint64_t seq, Out out) {
    std::lock_guard lock(mu_);
    output_.emplace(seq, std::move(out));
    if (sink_waiting_ && (!ordered_ || seq == next_out_)) ready_.notify_one();
  }

  void worker_done() {
    std::lock_guard lock(mu_);
    --workers_left_;
    ready_.notify_one();
  }

  // Sink side: the sink has finished with `done` results (room for as many
  // items), then takes every result that is ready, in order when ordered,
  // into `out`; false when all is done or stopping. One lock for a run of
  // results keeps the writing thread off the lock the workers share.
  bool next(std::vector<Out>& out, std::size_t done) {
    std::unique_lock lock(mu_);
    in_flight_ -= done;
    if (source_waiting_ && in_flight_ <= low_water_) room_.notify_one();
    auto available = [&] {
      return !output_.empty() && (!ordered_ || output_.begin()->first == next_out_);
    };
    if (!available()) {
      sink_waiting_ = true;
      ready_.wait(lock, [&] { return available() || stopping_ || workers_left_ == 0; });
      sink_waiting_ = false;
    }
    if (stopping_) return false;
    while (available()) {
      auto first = output_.begin();
      out.push_back(std::move(first->second));
      output_.erase(first);
      ++next_out_;
    }
    return !out.empty();
  }

  void stop(std::exception_ptr error = nullptr) {
    std::lock_guard lock(mu_);
    if (error && !error_) error_ = error;
    stopping_ = true;
    room_.notify_all();
    work_.notify_all();
    ready_.notify_all();
  }

  std::exception_ptr error() {
    std::lock_guard lock(mu_);
    return error_;
  }

 private:
  std::mutex mu_;
  std::condition_variable room_, work_, ready_;
  const std::size_t limit_, low_water_;
  const bool ordered_;
  unsigned workers_left_, idle_workers_ = 0;
  bool source_waiting_ = false, sink_waiting_ = false;
  std::size_t in_flight_ = 0;
  std::uint64_t next_in_ = 0, next_out_ = 0;
  bool source_done_ = false, stopping_ = false;
  std::deque<std::pair<std::uint64_t, In>> input_;
  std::map<std::uint64_t, Out> output_;
  std::exception_ptr error_;
};

}  // namespace pipeline_detail

// The object a source calls with each item; returns false once stopping.
template <class In>
class Emit {
 public:
  virtual ~Emit() = default;
  virtual bool operator()(In item) = 0;
};

template <class In, class Source, class Worker, class Sink>
Status run_pipeline(Source&& source, Worker&& worker, Sink&& sink, PipelineOptions options = {}) {
  using Out = std::decay_t<std::invoke_result_t<Worker&, In&&>>;
  using SinkResult = std::invoke_result_t<Sink&, Out&&>;
  static_assert(std::is_same_v<SinkResult, bool> || std::is_same_v<SinkResult, Status>,
                "the sink returns bool or Status");

  unsigned workers = options.workers;
  if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
  std::size_t limit = options.in_flight != 0 ? options.in_flight : std::size_t{8} * workers;
  pipeline_detail::Shared<In, Out> shared(limit, options.ordered, workers);

  struct Pusher final : Emit<In> {
    explicit Pusher(pipeline_detail::Shared<In, Out>& s) : shared(s) {}
    bool operator()(In item) override { return shared.push(std::move(item)); }
    pipeline_detail::Shared<In, Out>& shared;
  };

  Status result;
  {
    std::vector<std::jthread> threads;
    // Stops every stage on the way out, whichever way that is, before the
    // threads are joined.
    struct StopAll {
      pipeline_detail::Shared<In, Out>& shared;
      ~StopAll() { shared.stop(); }
    } stop_all{shared};
    threads.reserve(workers + 1);
    threads.emplace_back([&] {
      try {
        Pusher emit(shared);
        source(static_cast<Emit<In>&>(emit));
      } catch (...) {
        shared.stop(std::current_exception());
      }
      shared.source_done();
    });
    for (unsigned i = 0; i < workers; ++i) {
      threads.emplace_back([&] {
        try {
          while (auto item = shared.take()) shared.give(item->first, worker(std::move(item->second)));
        } catch (...) {
          shared.stop(std::current_exception());
        }
        shared.worker_done();
      });
    }

    std::vector<Out> ready;
    std::size_t done = 0;
    for (bool go_on = true; go_on && shared.next(ready, done); ready.clear()) {
      for (done = 0; go_on && done < ready.size(); ++done) {
        if constexpr (std::is_same_v<SinkResult, bool>) {
          go_on = sink(std::move(ready[done]));
        } else {
          result = sink(std::move(ready[done]));
          go_on = result.has_value();
        }
      }
    }
  }
  if (auto error = shared.error()) std::rethrow_exception(error);
  return result;
}

}  // namespace brenik::vault
