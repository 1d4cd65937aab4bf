/*
 * Checks that open_obj_material_file gets its bytes through the read callback it is given, here a
 * map lookup, hands them to the parse callback, and turns a failed read into the caller's own
 * error value.
 */
#include "kyr_writers/glue.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace kyr_writers {
namespace {

enum class LoadError { OpenFileFailed, Parse };

TEST(ObjMaterialOpener, ReadsOnlyFromTheCache) {
  // std::less<> lets find take the string_view directly, without building a string.
  std::map<std::string, std::vector<std::uint8_t>, std::less<>> cache = {{"a.mtl", {'n', 'e', 'w'}}};
  const std::function<Result<std::vector<std::uint8_t>>(std::string_view)> read =
      [&](std::string_view name) -> Result<std::vector<std::uint8_t>> {
    auto it = cache.find(name);
    if (it == cache.end()) return kyr_helper::fail_message(fmt::format("Cache does not contain {}", name));
    return it->second;
  };
  const std::function<std::expected<std::size_t, LoadError>(std::span<const std::uint8_t>)> parse =
      [](std::span<const std::uint8_t> b) -> std::expected<std::size_t, LoadError> { return b.size(); };
  EXPECT_EQ(open_obj_material_file(read, "a.mtl", parse, LoadError::OpenFileFailed), 3u);
  // The read error is a message, yet the caller receives the LoadError passed last.
  auto missing = open_obj_material_file(read, "../b.mtl", parse, LoadError::OpenFileFailed);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), LoadError::OpenFileFailed);
}

} // namespace
} // namespace kyr_writers
