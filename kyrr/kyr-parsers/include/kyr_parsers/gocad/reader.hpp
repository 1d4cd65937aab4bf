#pragma once
// The GOCAD ASCII reader: one object of a file (by default the first; or the object of a byte
// range) becomes one collection in the sink.
//
//  - VSet, TSurf, PLine, TSolid: the body is read in batches of records into point-set, TIN,
//    multiline or tetrahedral parts; SUBVSET, ILINE, TFACE and TVOLUME start a new part.
//  - Voxet, GSurf: a voxet or elevation-grid part from the header's axes, with the values of the
//    property files (and, for a GSurf, the heights of its W or Z property).
//  - SGrid: an s-grid part with its split nodes, face sets, node flags, points and properties.
//
// Memory stays bounded: the body text is held one buffer (the unread rest plus up to 1 MiB) at a
// time, and the binary files named in the header are read in chunks of at most 1 MiB.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "kyr_geometry/geometry_sink.hpp"
#include "kyr_geometry/grids.hpp"
#include "kyr_parsers/file_parser.hpp"
#include "kyr_parsers/gocad/grammar.hpp"
#include "kyr_parsers/gocad/grid_helper.hpp"
#include "kyr_parsers/gocad/object_info.hpp"
#include "kyr_parsers/input.hpp"

namespace kyr_parsers::gocad {

/// What one reading needs besides the file and the sink.
struct GocadReadOptions {
  /// First byte of the object to read.
  std::optional<std::uint64_t> read_offset_start;
  /// Last byte of the object to read (inclusive).
  std::optional<std::uint64_t> read_offset_end;
  std::vector<CrossParseRequest> requests;
  /// Whether the target feature class has a temporal z-axis; absent when unknown.
  std::optional<bool> temporal_z_axis;
};

class GocadFileParser final : public FileParser {
public:
  explicit GocadFileParser(GocadReadOptions options) : options_(std::move(options)) {}
  const GocadReadOptions& options() const { return options_; }

protected:
  Status parse(FileSource source, std::string_view file_name, kyr_geometry::GeometrySink& sink) const override;

private:
  GocadReadOptions options_;
};

/// The reading behind GocadFileParser.
Status read_gocad_file(const GocadReadOptions& options, const FileSource& source, std::string_view file_name,
                       kyr_geometry::GeometrySink& sink);

// ---- Pieces of the grid readers, open for their tests ------------------------------------

/// The grid axes of a voxet: an axis of one node is replaced by the normal of the other two
/// (scaled to the smaller of their steps); two or three such axes are refused.
kyr_helper::Result<std::array<kyr_geometry::Vec3, 3>> check_voxet_axes(const std::array<double, 3>& counts,
                                                                      const std::array<double, 3>& steps,
                                                                      const std::array<kyr_geometry::Vec3, 3>& axes);

/// A SPLIT line's node as a linear node index of the bounds (u fastest), or none outside them.
std::optional<std::uint64_t> split_node_cell_index(const std::int64_t (&node)[3], const kyr_geometry::GridBound& bounds);

/// The (cell, face) pairs of a face-set text, each passed to `add`. Cell indices must lie below
/// `cell_count`.
kyr_helper::Status read_face_pairs(std::string_view set_name, std::int64_t declared_length, std::string_view data,
                                   std::uint64_t cell_count,
                                   const std::function<kyr_helper::Status(std::uint64_t, std::uint8_t)>& add);

} // namespace kyr_parsers::gocad
