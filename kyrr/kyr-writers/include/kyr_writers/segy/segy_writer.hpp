#pragma once
// Writes a SEG-Y 2D line or a SEG-Y 3D volume as one revision 2.0, big-endian SEG-Y file in the
// target directory, and optionally the geometry's original textual header as a side file.

#include <cstdint>
#include <string>
#include <vector>

#include "kyr_geometry/mesh.hpp"
#include "kyr_writers/writer.hpp"
#include "pemo_segy_in/records.hpp"

namespace kyr_writers::segy {

/// What feeds the composed textual header and the binary header.
struct SegyHeaderInfo {
  std::string name;
  std::string epsg;
  std::uint64_t inline_count = 0;
  std::uint64_t crossline_count = 0;
  kyr_geometry::Point origin;
  kyr_geometry::Point inline_step;
  kyr_geometry::Point crossline_step;
  std::uint64_t trace_length = 0;
  double depth_step = 0;
  bool temporal = false;
};

/// The 40 cards (3200 characters when the lines fit) of the composed textual header.
std::string compose_text_header(const SegyHeaderInfo& info, const pemo_segy_in::SegySettings& settings,
                                const pemo_segy_in::BinHeader& bin);

/// Segments reordered into connected chains (each chain grown from the last remaining segment by
/// the first remaining segment in list order that continues it at either end).
void chain_segments(std::vector<kyr_geometry::Segment>& segments);

class SEGYWriter final : public GeometryWriter {
public:
  std::string epsg;
  bool write_original_text_header = false;

  SEGYWriter(std::string e, bool original) : epsg(std::move(e)), write_original_text_header(original) {}
  std::string debug_text() const override;
  Status write_file(OutputTarget& target, GeometrySource& source) const override;
};

} // namespace kyr_writers::segy
