#include "kyr_geometry/page_release.hpp"

#include <cstdint>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/task_arena.h>
#include <unistd.h>

namespace kyr_geometry {
namespace {

// Only the whole pages inside a range are given back (they read as zeros); the bytes of the pages
// it cuts into at either end, and every byte outside it, keep their values. Ranges from within one
// page to tens of megabytes (given back in parallel blocks), at offsets that are not page or
// huge-page aligned; pages of the base size for drop_pages_in_parallel, huge pages for
// drop_whole_huge_pages.
TEST(PageRelease, OnlyWholePagesInsideTheRangeAreGivenBack) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  constexpr std::size_t kBytes = std::size_t{40} << 20;
  struct Case {
    const char* what;
    std::size_t offset, length;
  };
  const std::vector<Case> cases{
      {"inside one page", 100, 200},
      {"two partial pages", page - 8, 16},
      {"a few pages", 3 * page + 5, 5 * page},
      {"small, huge-page aligned", kHuge, 4 * page},
      {"large, unaligned", 12345, std::size_t{30} << 20},
      {"large, from a huge page to past one", kHuge, (std::size_t{17} << 20) + 3 * page + 1},
      {"empty", 5 * page, 0},
  };
  auto* base = static_cast<std::uint8_t*>(std::aligned_alloc(kHuge, kBytes));
  ASSERT_NE(base, nullptr);
  struct Dropper {
    const char* what;
    void (*drop)(const void*, std::size_t);
    std::size_t unit;
  };
  const Dropper droppers[] = {{"pages in parallel", drop_pages_in_parallel, page},
                              {"whole huge pages", drop_whole_huge_pages, kHuge}};
  for (const auto& dropper : droppers) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << dropper.what << ", " << c.what);
      for (std::size_t i = 0; i < kBytes; i += 64) base[i] = static_cast<std::uint8_t>(1 + i / 64 % 251);
      const auto at = reinterpret_cast<std::uintptr_t>(base);
      dropper.drop(base + c.offset, c.length);
      const std::size_t unit = dropper.unit;
      const std::size_t first = (at + c.offset + unit - 1) / unit * unit - at;
      const std::size_t last = (at + c.offset + c.length) / unit * unit - at;
      std::size_t wrong = 0;
      for (std::size_t i = 0; i < kBytes; i += 64) {
        const bool dropped = first < last && i >= first && i < last;
        const auto want = dropped ? std::uint8_t{0} : static_cast<std::uint8_t>(1 + i / 64 % 251);
        if (base[i] != want && wrong++ < 3) ADD_FAILURE() << "byte " << i << " is " << int(base[i]);
      }
      EXPECT_EQ(wrong, 0u);
    }
  }
  std::free(base);
}

TEST(PageRelease, AVectorIsFreedOnOneThreadOrMany) {
  for (const int threads : {1, 8}) {
    tbb::task_arena(threads).execute([] {
      std::vector<double> v(std::size_t{3} << 20, 1.5);
      release_in_parallel(v);
      EXPECT_TRUE(v.empty());
      EXPECT_EQ(v.capacity(), 0u);
      std::vector<int> none;
      release_in_parallel(none);
      EXPECT_EQ(none.capacity(), 0u);
    });
  }
}

} // namespace
} // namespace kyr_geometry
