#pragma once
// Fixtures of the SFS reader tests: files made at test time in a fresh directory or in a parser
// file cache, and reading them back.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_parsers/input.hpp"

namespace kyr_parsers::testing {

/// A directory that is removed with everything in it at the end of the test.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  /// Writes `content` to `name` (relative; directories are created).
  void write(std::string_view name, std::string_view content) const;

private:
  std::filesystem::path path_;
};

/// Reads `main` (and the property text, when given, under its derived name) from a parser file
/// cache with the SFS (plus = false) or SFSPLUS reader.
kyr_helper::Result<kyr_geometry::BufferedGeometry> read_sfs_text(std::string main, bool plus,
                                                                 std::optional<std::string> properties = {},
                                                                 std::vector<CrossParseRequest> requests = {});

/// The parts of a read geometry (a Collection).
const std::vector<kyr_geometry::BufferedGeometry>& parts_of(const kyr_geometry::BufferedGeometry& g);

} // namespace kyr_parsers::testing
