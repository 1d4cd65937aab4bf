#pragma once
// The GDAL-based readers over outside bytes, as a user's file reaches them: the files are written
// into a folder of their own, and the reader and the header reading of the format come from the
// reader registry.
//
// Input: one option byte (bit 0: the feature to read is named "a", bit 1: the naming field is
// "NAME", bit 2: the header asks for point sets, bit 3: for multi-lines, bit 4: a colour field
// "COLOR", bit 5: a date field "DATE"), then the files as `split_files` cuts them.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_files.hpp"
#include "kyr_parsers/registry.hpp"

namespace kyr_parsers::fuzz {

inline const std::filesystem::path& gdal_folder() {
  static const std::filesystem::path dir = process_folder("gdal");
  return dir;
}

/// Writes the files named `names` (the first is the one read) and reads them with `format`.
inline int read_gdal_files(FileFormat format, const std::uint8_t* data, std::size_t size,
                           const std::vector<std::string>& names) {
  if (size == 0) return 0;
  const std::uint8_t options_byte = data[0];
  const ParserFileCache cache = split_files(data + 1, size - 1, names);
  const std::filesystem::path& dir = gdal_folder();
  for (const auto& [name, bytes] : cache) {
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  ReaderOptions options;
  if (options_byte & 1) options.model_name = "a";
  if (options_byte & 2) options.model_name_attribute = "NAME";
  const FileSource source{InputDirectory{dir}};
  const std::string& main = names.front();
  if (auto parser = make_file_parser(format, options)) (void)parse_file_in_memory(**parser, source, main);
  HeaderRequest request;
  if (options_byte & 4) request.expected = FeatureGeometryType::PointSet;
  else if (options_byte & 8) request.expected = FeatureGeometryType::MultiLine;
  if (options_byte & 2) request.first_option = "NAME";
  if (options_byte & 16) request.second_option = "COLOR";
  if (options_byte & 32) request.third_option = "DATE";
  (void)read_file_headers(format, source, main, request);
  return 0;
}

} // namespace kyr_parsers::fuzz
