#pragma once
// The input of the SEG-Y fuzz targets: two bytes that choose reader settings, then the bytes of
// one SEG-Y file. The readers map files from disk, so the file is written into a directory of
// its own, made once per process and removed at its end.
//
// Settings byte 0: bit 0 little-endian, bit 1 a crossline count (byte 1 % 8, 0 included), bit 2
// an inline count (byte 1 / 8 % 8), bit 3 a sample count (1 + byte 1 * 257), bit 4 a sample
// step (1 + byte 1 % 5), bit 5 a temporal z-axis, bit 6 Int8 samples, bit 7 inline and crossline
// numbers from the trace numbers.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "kyr_parsers/segy/front_end.hpp"

namespace segy_fuzz {

inline const std::filesystem::path& directory() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "kyr-segy-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ::abort();
    static std::filesystem::path made;
    made = pattern;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(made, ec);
    });
    return made;
  }();
  return dir;
}

inline void write(const std::string& name, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(directory() / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

struct Input {
  kyr_parsers::segy::ExtendedSegySettings settings;
  const std::uint8_t* file = nullptr;
  std::size_t file_size = 0;
};

inline bool split(const std::uint8_t* data, std::size_t size, Input& in) {
  if (size < 2) return false;
  const std::uint8_t flags = data[0], value = data[1];
  auto& s = in.settings.general_segy_settings;
  if (flags & 1) s.override_to_le = true;
  if (flags & 2) s.override_dim_x = value % 8;
  if (flags & 4) s.override_dim_y = value / 8 % 8;
  if (flags & 8) s.override_dim_z = 1 + value * 257;
  if (flags & 16) s.step_by = 1 + value % 5;
  if (flags & 32) in.settings.z_axis_type = kyr_parsers::segy::SegyZAxisType::Temporal;
  if (flags & 64) s.override_trace_format = pemo_segy_in::SampleFormatCode::Int8;
  if (flags & 128) s.order_trace_by = pemo_segy_in::OrderTraceBy::TraceNo;
  in.file = data + 2;
  in.file_size = size - 2;
  return true;
}

} // namespace segy_fuzz
