#pragma once
// The sink-equivalence check every reader's tests reuse: one file read into the in-memory sink
// and into further sinks (upload streams) must give the same geometry. Each further sink comes
// with the way to rebuild the geometry from what it received.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kyr_geometry/geometry_sink.hpp"
#include "kyr_parsers/file_parser.hpp"

namespace kyr_parsers::testing {

/// A sink under test and the geometry rebuilt from what it received.
struct SinkUnderTest {
  std::string label;
  std::unique_ptr<kyr_geometry::GeometrySink> sink;
  std::function<kyr_helper::Result<kyr_geometry::BufferedGeometry>()> rebuilt;
};

/// Reads `file_name` once into an in-memory sink and once into every sink given, and expects
/// every rebuilt geometry to equal the in-memory one (GoogleTest expectations).
void expect_same_geometry_in_all_sinks(const FileParser& parser, const FileSource& source,
                                       std::string_view file_name, std::vector<SinkUnderTest> sinks);

/// A stand-in for an upload stream: records every call in order (as a stream would carry it) and
/// rebuilds the geometry by replaying the calls into an in-memory sink.
class RecordingSink final : public kyr_geometry::GeometrySink {
public:
  struct BeginGeometry { kyr_geometry::BufferedGeometry empty; };
  struct BeginPart { kyr_geometry::GeometryTag kind; kyr_geometry::AttributeList attributes;
                     std::optional<kyr_geometry::PropertyList> properties;
                     std::optional<std::string> name;
                     kyr_geometry::PartLayout layout; };
  struct PushPoint { kyr_geometry::Point p; };
  struct PushPrimitive { std::vector<std::uint64_t> vertices; };
  struct PushValues { std::size_t property; kyr_geometry::PropertyValues values; };
  struct EndPart {};
  struct EndGeometry {};
  using Call = std::variant<BeginGeometry, BeginPart, PushPoint, PushPrimitive, PushValues, EndPart, EndGeometry>;

  const std::vector<Call>& calls() const { return calls_; }
  /// The geometry the recorded calls build, or the first failure of the replay.
  kyr_helper::Result<kyr_geometry::BufferedGeometry> replay() const;

  kyr_helper::Result<void> push_geometry(kyr_geometry::BufferedGeometry geometry) override;
  kyr_helper::Result<void> begin_geometry(kyr_geometry::BufferedGeometry empty) override;
  kyr_helper::Result<void> end_geometry() override;
  kyr_helper::Result<void> begin_part(kyr_geometry::GeometryTag kind, kyr_geometry::AttributeList attributes,
                                      std::optional<kyr_geometry::PropertyList> properties,
                                      kyr_geometry::PartLayout layout,
                                      std::optional<std::string> name) override;
  kyr_helper::Result<void> end_part() override;
  kyr_helper::Result<std::uint64_t> push_point(const kyr_geometry::Point& p) override;
  kyr_helper::Result<std::uint64_t> push_primitive(std::span<const std::uint64_t> vertices) override;
  kyr_helper::Result<void> push_values(std::size_t property, kyr_geometry::PropertyValues& values) override;
  kyr_helper::Result<std::uint64_t> push_elevation(std::optional<double> height) override;
  kyr_helper::Result<void> push_region_flag_bytes(std::span<const std::uint8_t> bytes) override;
  kyr_helper::Result<std::pair<std::uint64_t, std::uint64_t>> add_split_node(kyr_geometry::FullSplitNode node) override;
  kyr_helper::Result<std::uint64_t> face_set_index(std::string_view name, bool sided, std::uint64_t capacity) override;
  kyr_helper::Result<std::uint64_t> add_split_face(std::uint64_t face_set, std::uint64_t cell, std::uint8_t face) override;
  kyr_helper::Result<std::optional<std::uint64_t>> add_node_flag_bytes(std::span<const std::uint8_t> bytes) override;

private:
  std::vector<Call> calls_;
  std::uint64_t points_ = 0;     // of the open part
  std::uint64_t primitives_ = 0; // of the open part
};

/// A recording sink with its replay, labelled by the stream it stands for.
SinkUnderTest recording_sink(std::string label);

} // namespace kyr_parsers::testing
