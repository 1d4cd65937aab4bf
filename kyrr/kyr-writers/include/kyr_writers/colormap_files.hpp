#pragma once
// Colour maps saved as files: an XCMAP XML colour map, a stratigraphic classification XML file,
// or a CPT colour palette table. Each is one UTF-8 text file, every line ending in a line feed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kyr_geometry/color/shared_color_types.hpp"
#include "kyr_writers/output.hpp"

namespace kyr_writers {

/// The file format; the exchanged index is the member's position.
enum class ColormapFileKind : std::uint8_t { Xcmap = 0, Stratmap = 1, Cpt = 2 };

/// The colour map to write: entries sorted by ordering, as the caller hands them.
struct ColormapFileContent {
  std::string name;
  std::vector<kyr_geometry::color::ColormapQuantum> entries;
  bool discrete = false;
};

/// The XML namespace of XCMAP files (a neutral host; readers accept any namespace text).
inline constexpr std::string_view kXcmapNamespace = "http://www.example.org/Gocad/ColormapEntity/2.8.0";

/// The number an entry stands for: its value text read as a float when it is one (optional sign,
/// digits, fraction, exponent, or inf/infinity/nan in any case; no blanks), else its ordering.
double colormap_entry_number(const kyr_geometry::color::ColormapQuantum& entry);

/// Each writes one file through the target: `file_name`, or the format's default name, with the
/// format's extension (made unique by the target).
Status write_xcmap(OutputTarget& target, const ColormapFileContent& map, const std::optional<std::string>& file_name);
Status write_stratmap(OutputTarget& target, const ColormapFileContent& map,
                      const std::optional<std::string>& file_name);
Status write_cpt(OutputTarget& target, const ColormapFileContent& map, const std::optional<std::string>& file_name);

/// Writes the colour map into `directory` in the format of `kind`; the written file's name.
Result<std::string> write_xml_colormap_file(const ColormapFileContent& map, const std::filesystem::path& directory,
                                            const std::optional<std::string>& file_name, ColormapFileKind kind);

} // namespace kyr_writers
