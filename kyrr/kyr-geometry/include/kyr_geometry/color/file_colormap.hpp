#pragma once
// A colour map as colour-map files hold it: what the colour-map file readers return and the
// colour-map file writer takes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kyr_geometry/color/shared_color_types.hpp"
#include "kyr_helper/debug_text.hpp"

namespace kyr_geometry::color {

/// One entry of a colour-map file.
struct FileColormapEntry {
  std::string label;
  /// The entry's value as written in the file; absent is distinct from empty.
  std::optional<std::string> value;
  /// The entry's rank or index.
  std::int64_t ordering = 0;
  ColorNoAlpha color;
  friend bool operator==(const FileColormapEntry&, const FileColormapEntry&) = default;
};

/// One colour map of a colour-map file, its entries in file order.
struct FileColormap {
  std::string name;
  std::vector<FileColormapEntry> entries;
  bool is_discrete = false;
  friend bool operator==(const FileColormap&, const FileColormap&) = default;
};

KYR_DEBUG_RECORD(FileColormapEntry, "FileColormapEntry", label, value, ordering, color)
KYR_DEBUG_RECORD(FileColormap, "FileColormap", name, entries, is_discrete)

} // namespace kyr_geometry::color
