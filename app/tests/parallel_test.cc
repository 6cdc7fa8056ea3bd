/*
 * Checks parallel_stable_sort against std::stable_sort on pairs whose keys repeat, and checks that
 * an exception thrown while moving an element comes back out of the call.
 */
#include "brenik/app/parallel.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace brenik::app {
namespace {

// The pieces' merge keeps equal keys in their first order, as std::stable_sort
// does, at every size around the pieces' bounds.
TEST(ParallelStableSort, SortsAsStableSortDoes) {
  // Sizes sit on and either side of 8 and 4096, besides empty, one-element and large inputs.
  const std::size_t sizes[] = {0, 1, 2, 7, 8, 9, 63, 1000, 4095, 4096, 4097, 20011};
  for (const std::size_t n : sizes) {
    SCOPED_TRACE(n);
    std::vector<std::pair<std::string, std::size_t>> items;
    // Keys are (i * 7919) % 97 as text, so at most 97 keys recur in larger inputs, and the index
    // in second shows whether equal keys kept their order; for example, i = 1 gives key "62".
    for (std::size_t i = 0; i < n; ++i) items.emplace_back(std::to_string((i * 7919) % 97), i);
    auto want = items;
    const auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
    std::stable_sort(want.begin(), want.end(), by_key);
    parallel_stable_sort(items, by_key, 8);
    EXPECT_EQ(items, want);
  }
}

TEST(ParallelStableSort, ACopyThatThrowsIsThrownAgain) {
  struct Fussy {
    int key = 0;
    bool explode = false;
    Fussy(int k, bool e) : key(k), explode(e) {}
    Fussy(Fussy&& other) : key(other.key), explode(other.explode) {
      if (explode) throw std::runtime_error("no");
    }
    Fussy& operator=(Fussy&& other) {
      if (other.explode) throw std::runtime_error("no");
      key = other.key;
      return *this;
    }
  };
  std::vector<Fussy> items;
  // Reserving first keeps emplace_back from reallocating, which would move the exploding element
  // and throw before the sort is reached.
  items.reserve(100);
  for (int i = 0; i < 100; ++i) items.emplace_back(100 - i, i == 50);
  EXPECT_THROW(parallel_stable_sort(items, [](const Fussy& a, const Fussy& b) { return a.key < b.key; }, 8),
               std::runtime_error);
}

}  // namespace
}  // namespace brenik::app
