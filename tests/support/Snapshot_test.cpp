#include "support/Snapshot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Readers that load while versions are stored see whole versions only: every element of
// a set equals its first. Run under the thread checker too (make test-tsan).
TEST(Snapshot, ReadersSeeWholeVersionsWhileTheyAreReplaced) {
  using TSet = std::vector<int>;
  TSnapshot<TSet> published(std::make_shared<const TSet>(1000, 0));
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r)
    readers.emplace_back([&] {
      while (!done) {
        const std::shared_ptr<const TSet> set = published.Load();
        for (int value : *set)
          if (value != set->front()) ++torn;
      }
    });
  for (int version = 1; version <= 200; ++version)
    published.Store(std::make_shared<const TSet>(1000, version));
  done = true;
  for (std::thread& reader : readers) reader.join();

  EXPECT_EQ(torn, 0);
  EXPECT_EQ(published.Load()->front(), 200);
}

}  // namespace
