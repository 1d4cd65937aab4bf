#include "kyr_writers/segy_helper.hpp"

#include <cerrno>
#include <cmath>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "kyr_geometry/box_ops.hpp"

namespace kyr_writers {

namespace kg = kyr_geometry;

Result<kyr_helper::SelfDestructPath> free_segy_file_path(const std::filesystem::path& directory,
                                                         std::string_view stem) {
  const std::string base = kyr_helper::sanitize_file_name(stem);
  for (std::uint64_t i = 0;; ++i) {
    const std::filesystem::path path = directory / (i == 0 ? base + ".sgy" : fmt::format("{}_{}.sgy", base, i));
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
