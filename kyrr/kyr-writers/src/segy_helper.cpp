#include "kyr_writers/segy_helper.hpp"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "kyr_geometry/box_ops.hpp"
#include "kyr_helper/ascii.hpp"

namespace kyr_writers {

namespace kg = kyr_geometry;

namespace {

/// The stem without a SEG-Y extension of its own (any case): a geometry named after its file
/// ("cube.sgy") is written as cube.sgy, not cube.sgy.sgy.
std::string_view without_segy_extension(std::string_view stem) {
  for (const std::string_view extension : {std::string_view(".sgy"), std::string_view(".segy")}) {
    if (stem.size() > extension.size() && kyr_helper::ascii_iends_with(stem, extension))
      return stem.substr(0, stem.size() - extension.size());
  }
  return stem;
}

} // namespace

Result<kyr_helper::SelfDestructPath> free_segy_file_path(const std::filesystem::path& directory,
                                                         std::string_view stem) {
  const std::string base = kyr_helper::sanitize_file_name(without_segy_extension(stem));
  // A name too long for the directory is cut at a character boundary, its counter and extension
  // kept.
  const std::size_t limit = kyr_helper::file_name_limit(directory);
  for (std::uint64_t i = 0;; ++i) {
    const std::string tail = i == 0 ? std::string(".sgy") : fmt::format("_{}.sgy", i);
    const std::string fitted =
        base.size() + tail.size() > limit ? kyr_helper::file_detail::utf8_prefix(base, limit - tail.size()) : base;
    const std::filesystem::path path = directory / (fitted + tail);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return kyr_helper::path_with_file_stem(path, "SEGY");
    }
    if (errno != EEXIST)
      return std::unexpected(ErrorReport::io(std::error_code(errno, std::generic_category()), path));
  }
}

} // namespace kyr_writers
