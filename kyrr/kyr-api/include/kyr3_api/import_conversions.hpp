#pragma once
// Conversions at the end of an import or a writer set-up: colour maps read from colour-map files
// into colour-scale entries, and the last step of setting up the IFC writer.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kyr3_api/request_records.hpp"
#include "kyr_geometry/color/file_colormap.hpp"
#include "kyr_helper/error.hpp"
#include "kyr_helper/node_tree.hpp"
#include "kyr_writers/ifc_writer.hpp"

namespace kyr3_api {

using kyr_geometry::color::FileColormap;

/// The whole text as a decimal number (optional sign, digits with an optional fraction, an
/// optional exponent, or the words for infinity and NaN in any case); nullopt otherwise.
std::optional<double> parse_whole_f64(std::string_view text);

/// Per map, in file order, the interval entries: the label, the colour made opaque, and the
/// value read as a number or, without a value, the ordering. A value that does not read as a
/// number is refused, naming the entry and its text. The map's name is dropped.
kyr_helper::Result<std::vector<NewDynamicColorValues>> imported_colours_with_values(std::vector<FileColormap> maps);

/// Per map, in file order, the quantum entries: the label, the value (empty when absent), the
/// colour made opaque and the ordering as the 32-bit order. An ordering outside the 32-bit range
/// is refused, naming the entry. The map's name is dropped.
kyr_helper::Result<std::vector<NewDynamicColorValues>> imported_colours_with_texts(std::vector<FileColormap> maps);

/// The IFC writer's settings with the feature tree and the collecting element in place of what
/// they held before.
kyr_writers::IfcWriter complete_ifc_writer_settings(kyr_writers::IfcWriter settings,
                                                    kyr_helper::NodeTree tree,
                                                    std::optional<std::string> collector_name);

} // namespace kyr3_api
