/*
 * Runs one parser over the same source once into memory and once into each sink under test, and
 * expects every rebuilt geometry to equal the in-memory one. The recording sink stores each
 * accepted call as a value in one ordered list and builds nothing while the reader runs. Its
 * replay later feeds that list to a fresh in-memory sink, so the sequence of calls alone must be
 * enough to recreate the geometry.
 */
#include "kyr_testing/sink_equivalence.hpp"

#include <gtest/gtest.h>

namespace kyr_parsers::testing {

using kyr_geometry::BufferedGeometry;

// The source is parsed once more than there are sinks, so it must give the same content on each
// read. A failed ASSERT returns at once and leaves the remaining sinks untried, while a mere
// difference in geometry is noted and the loop goes on.
void expect_same_geometry_in_all_sinks(const FileParser& parser, const FileSource& source,
                                       std::string_view file_name, std::vector<SinkUnderTest> sinks) {
  auto reference = parse_file_in_memory(parser, source, file_name);
  ASSERT_TRUE(reference) << reference.error().full();
  for (auto& s : sinks) {
    SCOPED_TRACE(s.label);
    auto read = parser.parse_file(source, file_name, *s.sink);
    ASSERT_TRUE(read) << read.error().full();
    auto rebuilt = s.rebuilt();
    ASSERT_TRUE(rebuilt) << rebuilt.error().full();
    EXPECT_EQ(*rebuilt, *reference);
  }
}

// Works on copies of the recorded data, so the recording stays intact and can be replayed again.
kyr_helper::Result<BufferedGeometry> RecordingSink::replay() const {
  kyr_geometry::InMemoryGeometrySink sink;
  for (const auto& call : calls_) {
    kyr_helper::Status r = std::visit(
        [&](const auto& c) -> kyr_helper::Status {
          using C = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<C, BeginGeometry>) return sink.begin_geometry(c.empty);
          else if constexpr (std::is_same_v<C, BeginPart>)
            return sink.begin_part(c.kind, c.attributes, c.properties, c.layout, c.name);
          else if constexpr (std::is_same_v<C, PushPoint>) {
            // Each branch has to return a Status, so the index is dropped; it is not compared with
            // the one the reader was given.
            KYR_TRY(auto i, sink.push_point(c.p));
            (void)i;
            return {};
          } else if constexpr (std::is_same_v<C, PushPrimitive>) {
            KYR_TRY(auto i, sink.push_primitive(c.vertices));
            (void)i;
            return {};
          } else if constexpr (std::is_same_v<C, PushValues>) {
            // push_values takes a mutable reference and may empty it, while the recorded call is
            // const here.
            kyr_geometry::PropertyValues copy = c.values;
            return sink.push_values(c.property, copy);
          } else if constexpr (std::is_same_v<C, EndPart>) return sink.end_part();
          else return sink.end_geometry();
        },
        call);
    if (!r) return std::unexpected(std::move(r).error());
  }
  auto geometries = sink.take_geometries();
  // Anything but exactly one geometry is an error, including an empty recording.
  if (geometries.size() != 1) return kyr_helper::fail_message("The recorded stream holds no complete geometry");
  return std::move(geometries.front());
}

// A ready-made geometry becomes a begin and end pair with no parts between, so replay needs no
// separate case for it.
kyr_helper::Result<void> RecordingSink::push_geometry(BufferedGeometry geometry) {
  calls_.emplace_back(BeginGeometry{std::move(geometry)});
  calls_.emplace_back(EndGeometry{});
  return {};
}
kyr_helper::Result<void> RecordingSink::begin_geometry(BufferedGeometry empty) {
  calls_.emplace_back(BeginGeometry{std::move(empty)});
  return {};
}
kyr_helper::Result<void> RecordingSink::end_geometry() {
  calls_.emplace_back(EndGeometry{});
  return {};
}
kyr_helper::Result<void> RecordingSink::begin_part(kyr_geometry::GeometryTag kind, kyr_geometry::AttributeList attributes,
                                                   std::optional<kyr_geometry::PropertyList> properties,
                                                   kyr_geometry::PartLayout layout,
                                                   std::optional<std::string> name) {
  calls_.emplace_back(BeginPart{kind, std::move(attributes), std::move(properties), std::move(name), std::move(layout)});
  // Indices count from zero within each part: after a part with three points (0, 1, 2), the first
  // point of the next part is 0 again.
  points_ = primitives_ = 0;
  return {};
}
kyr_helper::Result<void> RecordingSink::end_part() {
  calls_.emplace_back(EndPart{});
  return {};
}
kyr_helper::Result<std::uint64_t> RecordingSink::push_point(const kyr_geometry::Point& p) {
  calls_.emplace_back(PushPoint{p});
  return points_++;
}
kyr_helper::Result<std::uint64_t> RecordingSink::push_primitive(std::span<const std::uint64_t> vertices) {
  // The span only borrows the caller's memory, so the indices are copied to outlive the call.
  calls_.emplace_back(PushPrimitive{{vertices.begin(), vertices.end()}});
  return primitives_++;
}
kyr_helper::Result<void> RecordingSink::push_values(std::size_t property, kyr_geometry::PropertyValues& values) {
  // Like a stream, the values are taken: the caller's container is left empty.
  kyr_geometry::PropertyValues taken = values;
  // The replacement keeps the value type, so the caller can refill the same container: after a
  // push of four values the record holds four and the container none.
  values = kyr_geometry::PropertyValues::empty(values.type());
  calls_.emplace_back(PushValues{property, std::move(taken)});
  return {};
}
// Grid calls fail rather than being ignored, so a reader that passes the error on stops at the
// read assertion instead of yielding an incomplete recording.
kyr_helper::Result<std::uint64_t> RecordingSink::push_elevation(std::optional<double>) {
  return kyr_helper::fail_message("the recording sink keeps no grids");
}
kyr_helper::Result<void> RecordingSink::push_region_flag_bytes(std::span<const std::uint8_t>) {
  return kyr_helper::fail_message("the recording sink keeps no grids");
}
kyr_helper::Result<std::pair<std::uint64_t, std::uint64_t>> RecordingSink::add_split_node(kyr_geometry::FullSplitNode) {
  return kyr_helper::fail_message("the recording sink keeps no s-grids");
}
kyr_helper::Result<std::uint64_t> RecordingSink::face_set_index(std::string_view, bool, std::uint64_t) {
  return kyr_helper::fail_message("the recording sink keeps no s-grids");
}
kyr_helper::Result<std::uint64_t> RecordingSink::add_split_face(std::uint64_t, std::uint64_t, std::uint8_t) {
  return kyr_helper::fail_message("the recording sink keeps no s-grids");
}
kyr_helper::Result<std::optional<std::uint64_t>> RecordingSink::add_node_flag_bytes(std::span<const std::uint8_t>) {
  return kyr_helper::fail_message("the recording sink keeps no s-grids");
}

SinkUnderTest recording_sink(std::string label) {
  auto sink = std::make_unique<RecordingSink>();
  RecordingSink* raw = sink.get();
  // Moving the unique_ptr leaves the sink at the same address, so the raw pointer stays valid for
  // as long as the returned object owns the sink; the callback must not outlive it.
  return SinkUnderTest{std::move(label), std::move(sink), [raw] { return raw->replay(); }};
}

} // namespace kyr_parsers::testing
