/*
 * Exercises run_pipeline, which takes a source that pushes items through an Emit callback, a
 * worker function run on several threads, a sink called for each result, and options for worker
 * count, items in flight and ordering. The tests check that every item reaches the sink once and
 * that concurrency and look-ahead stay within their limits. They also check that worker failures
 * reach the sink as Result values and that a false or failed sink return stops the source.
 * Exceptions from the source or a worker must come out of the run_pipeline call itself.
 */
#include "brenik/vault/pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

namespace brenik::vault {
namespace {

// A source of the numbers 0 .. n-1; stops early when the pipeline does.
auto numbers(int n, std::atomic<int>* emitted = nullptr) {
  return [n, emitted](Emit<int>& emit) {
    for (int i = 0; i < n; ++i) {
      // Emit returns false once the pipeline stops, so the source quits without emitting the rest;
      // emitted counts only accepted items, which the look-ahead check below relies on.
      if (!emit(i)) return;
      if (emitted) ++*emitted;
    }
  };
}

// Makes workers finish out of order.
void jitter(int i) { std::this_thread::sleep_for(std::chrono::microseconds((i * 7919) % 200)); }

TEST(Pipeline, EveryItemReachesTheSinkOnceWithBoundedItemsInFlight) {
  struct Case {
    unsigned workers;
    std::size_t in_flight;
    bool ordered;
  } cases[] = {{1, 1, false}, {4, 3, false}, {4, 3, true}, {8, 0, false}, {3, 64, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.workers << " workers, " << c.in_flight << " in flight, ordered "
                                    << c.ordered);
    constexpr int kItems = 2000;
    std::atomic<int> emitted{0};
    std::atomic<int> working{0}, most_working{0};
    int sunk = 0;
    // The test expects zero to mean eight per worker, so the case with 8 workers is checked
    // against 64.
    std::size_t limit = c.in_flight != 0 ? c.in_flight : 8u * c.workers;
    std::size_t most_ahead = 0;
    std::vector<int> seen;
    auto status = run_pipeline<int>(
        numbers(kItems, &emitted),
        [&](int i) {
          int now = ++working;
          // Raises most_working to now unless another thread already stored a higher value;
          // compare_exchange_weak reloads m on failure, so the loop retries until it wins or m is
          // no longer smaller.
          for (int m = most_working; now > m && !most_working.compare_exchange_weak(m, now);) {
          }
          jitter(i);
          --working;
          return i * 2;
        },
        [&](int doubled) {
          // Items emitted and not yet through the sink, this one included.
          most_ahead = std::max(most_ahead, static_cast<std::size_t>(emitted.load() - sunk));
          seen.push_back(doubled / 2);
          ++sunk;
          return true;
        },
        {.workers = c.workers, .in_flight = c.in_flight, .ordered = c.ordered});
    ASSERT_TRUE(status);
    ASSERT_EQ(seen.size(), std::size_t{kItems});
    EXPECT_LE(most_ahead, limit);
    EXPECT_LE(most_working.load(), static_cast<int>(c.workers));
    if (c.ordered) {
      for (int i = 0; i < kItems; ++i) ASSERT_EQ(seen[static_cast<std::size_t>(i)], i);
    } else {
      EXPECT_EQ(std::set<int>(seen.begin(), seen.end()).size(), std::size_t{kItems});
    }
  }
}

TEST(Pipeline, WorkerErrorsFlowToTheSinkAsValues) {
  int values = 0, errors = 0;
  auto status = run_pipeline<int>(
      numbers(100),
      [](int i) -> Result<int> {
        // Items 3, 13, and so on up to 93 fail, giving ten errors and ninety values out of 100.
        if (i % 10 == 3) return fail(BrenikError::io_message("unreadable " + std::to_string(i)));
        return i;
      },
      [&](Result<int> r) {
        r ? ++values : ++errors;
        return true;
      },
      {.workers = 4});
  ASSERT_TRUE(status);
  EXPECT_EQ(values, 90);
  EXPECT_EQ(errors, 10);
}

TEST(Pipeline, TheSinkStopsItEarly) {
  // The source would never end on its own.
  auto endless = [](std::atomic<bool>& ended) {
    return [&ended](Emit<int>& emit) {
      for (int i = 0; emit(i); ++i) {
      }
      ended = true;
    };
  };
  {
    std::atomic<bool> ended{false};
    int sunk = 0;
    auto status = run_pipeline<int>(
        endless(ended), [](int i) { return i; }, [&](int) { return ++sunk < 10; }, {.workers = 3});
    EXPECT_TRUE(status);
    EXPECT_EQ(sunk, 10);
    EXPECT_TRUE(ended);
  }
  {
    std::atomic<bool> ended{false};
    int sunk = 0;
    auto status = run_pipeline<int>(
        endless(ended), [](int i) { return i; },
        [&](int i) -> Status {
          ++sunk;
          if (i == 5) return fail(BrenikError::database_message("disk full"));
          return {};
        },
        {.workers = 2, .ordered = true});
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), "disk full");
    // With ordered delivery the sink sees 0 to 5 in turn, so the error on 5 comes on the sixth
    // call and no call follows it.
    EXPECT_EQ(sunk, 6);
    EXPECT_TRUE(ended);
  }
}

TEST(Pipeline, EmptyInputCallsNoWorkerAndNoSink) {
  std::atomic<int> calls{0};
  auto status = run_pipeline<std::string>(
      [](Emit<std::string>&) {}, [&](std::string s) { ++calls; return s; },
      [&](std::string) {
        ++calls;
        return true;
      });
  EXPECT_TRUE(status);
  EXPECT_EQ(calls.load(), 0);
}

TEST(Pipeline, ExceptionsEndOnTheCallingThread) {
  auto from_worker = [] {
    return run_pipeline<int>(
        numbers(1000),
        [](int i) {
          if (i == 500) throw std::runtime_error("worker");
          return i;
        },
        [](int) { return true; }, {.workers = 4, .in_flight = 8});
  };
  EXPECT_THROW(from_worker(), std::runtime_error);
  auto from_source = [] {
    return run_pipeline<int>(
        [](Emit<int>& emit) {
          emit(1);
          throw std::runtime_error("source");
        },
        [](int i) { return i; }, [](int) { return true; });
  };
  EXPECT_THROW(from_source(), std::runtime_error);
}

}  // namespace
}  // namespace brenik::vault
