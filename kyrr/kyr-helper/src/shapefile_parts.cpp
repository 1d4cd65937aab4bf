#include "kyr_helper/shapefile_parts.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "kyr_helper/ascii.hpp"

namespace kyr_helper {

namespace fs = std::filesystem;

namespace {
/// Whether a part of a shapefile holds what its own header declares: the .shp and .shx length
/// field (in 16-bit words) covers at least the 100-byte header and the file; a .dbf header
/// names its header length (at least 32 bytes and the terminator), a record length and as many
/// records as follow it. Other files are not looked at.
bool shapefile_part_intact(const fs::path& path, std::uint64_t size) {
  const std::string ext = ascii_lower(path.extension().string());
  const bool main_or_index = ext == ".shp" || ext == ".shx";
  if (!main_or_index && ext != ".dbf") return true;
  const std::size_t header = main_or_index ? 100 : 32;
  std::array<unsigned char, 100> b{};
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  const std::size_t got = std::fread(b.data(), 1, header, f);
  std::fclose(f);
  if (got < header) return false;
  if (main_or_index) {
    const std::uint64_t words = (std::uint64_t{b[24]} << 24) | (std::uint64_t{b[25]} << 16) |
                                (std::uint64_t{b[26]} << 8) | std::uint64_t{b[27]};
    return 2 * words >= header && size >= 2 * words;
  }
  const std::uint64_t records = std::uint64_t{b[4]} | (std::uint64_t{b[5]} << 8) | (std::uint64_t{b[6]} << 16) |
                                (std::uint64_t{b[7]} << 24);
  const std::uint64_t header_bytes = std::uint64_t{b[8]} | (std::uint64_t{b[9]} << 8);
  const std::uint64_t record_bytes = std::uint64_t{b[10]} | (std::uint64_t{b[11]} << 8);
  return header_bytes > header && record_bytes > 0 && size >= header_bytes + records * record_bytes;
}

} // namespace

Status check_shapefile_parts(const fs::path& output) {
  std::vector<fs::path> parts;
  std::error_code ec;
  if (fs::is_directory(output, ec)) {
    for (const auto& e : fs::directory_iterator(output, ec))
      if (e.is_regular_file(ec)) parts.push_back(e.path());
  } else {
    for (const char* ext : {".shp", ".shx", ".dbf"}) parts.push_back(fs::path(output).replace_extension(ext));
  }
  for (const auto& part : parts) {
    if (!fs::exists(part, ec)) continue;
    const std::uint64_t size = fs::file_size(part, ec);
    if (ec) return std::unexpected(ErrorReport::io(ec, part));
    if (!shapefile_part_intact(part, size))
      return fail_message(
          fmt::format("Writing {} failed: the file does not hold what its header declares", part.string()));
  }
  return {};
}

} // namespace kyr_helper
