// Opening point sets and grids on an open stream, and the final flush of point-set, grid and
// s-grid senders, on a real bounded channel with a collecting receiver.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kyr_network/sending_geometry/grids.hpp"
#include "kyr_network/sending_geometry/points.hpp"
#include "sending_geometry/collector.hpp"

namespace {

using namespace sending_test;
using kyr_geometry::PropertyAlignment;
using kyr_geometry::PropertyValueType;
using sg::CreateStream;
using sg::ElevationSlot;
using sg::HullStream;
using sg::UpdateStream;
namespace grids = sg::grids;
namespace points = sg::points;

// Records what the openings ask for; the header carries nothing of its own but a marker.
template <typename S>
class RecordingHeaderMaker final : public sg::HeaderMaker<S> {
public:
  // One opening's request, copied out of the header context so that a test can still inspect it
  // after the opening has returned. Optional members stay empty where the context had no parent,
  // header number or grid extras.
  struct Call {
    sg::GeometryId geometry_id;
    std::optional<sg::GeometryId> parent_id;
    std::vector<std::string> properties;
    std::optional<std::int32_t> header_number;
    std::optional<::GridExtras> grid_extras;
  };

  // Records the request before looking at `fail`, so a refused call is counted too. An empty
  // `calls` therefore proves that an opening gave up before it asked for a header.
  kyr_helper::Result<typename S::Header> make_header(const sg::HeaderContext& c) override {
    Call call{c.geometry_id, c.parent_id, {}, c.header_number, std::nullopt};
    for (const auto& p : c.properties) call.properties.push_back(p.name);
    if (c.grid_extras) call.grid_extras = *c.grid_extras;
    calls.push_back(std::move(call));
    if (fail) return kyr_helper::fail_message("no header for this geometry");
    typename S::Header header;
    // Set on purpose to a value no geometry has: the tests compare the sent header's id with the
    // recorded geometry id, which holds once the opening has overwritten this one.
    header.set_id("stale id the opening replaces");
    // The branch not taken is discarded at compile time for the given S, so a header type needs
    // just one of the two setters. The values 77 and "made" are the markers the tests look for in
    // the sent header.
    if constexpr (std::is_same_v<S, HullStream>) header.set_geometry_id(77);
    else header.set_name("made");
    return header;
  }

  std::vector<Call> calls;
  bool fail = false;
};

// Both properties are cell-aligned, so the flush checks their value counts against the number of
// cells. The last member marks a property as uploaded; with false, as in the point-set test below,
// pushed values are ignored.
const std::vector<sg::PropertyDescription> kTwoProperties = {
    {"porosity", PropertyValueType::Float64, PropertyAlignment::CellAligned, true},
    {"facies", PropertyValueType::Int64, PropertyAlignment::CellAligned, true},
};

// A box from the origin to (n, n, 1). The counts passed to flush go with it: bounds(3) is used
// with {16, 9}, which is 4 x 4 and 3 x 3, and bounds(2) with {9, 4}.
kyr_geometry::GridBound bounds(std::int64_t n) { return {{0, 0, 0}, {n, n, 1}}; }
// The three axes have the different lengths 1, 2 and 3, so an axis that ended up in another's
// place would show in the extras.
kyr_geometry::GridOrientation axes() { return {{1, 0, 0}, {0, 2, 0}, {0, 0, 3}}; }

// The two regions are there whatever `bytes` is, so region_flags(0) still describes regions but
// has no flag data to send.
kyr_geometry::RegionFlags region_flags(std::size_t bytes) {
  kyr_geometry::RegionFlags flags;
  flags.regions = {{"north", 0}, {"south", 3}};
  flags.flag_esize = 1;
  flags.flag_data.resize(bytes);
  // The cast wraps at 256, so byte i holds i mod 256: byte 255 is 255 and byte 256 is 0 again.
  for (std::size_t i = 0; i < bytes; ++i) flags.flag_data[i] = static_cast<std::uint8_t>(i);
  return flags;
}

// ---- openings --------------------------------------------------------------------------------

TEST(SendingGrids, OpeningAGridSendsItsHeaderFirst) {
  Collector<CreateFeatureStream> collector;
  RecordingHeaderMaker<CreateStream> maker;
  const auto parent = test_id(100);
  // Grid a uses all the options: properties, region flags, an elevation slot and a parent. Grid b
  // drops everything but the parent, and c drops the parent as well, so the checks below can tell
  // a set field from an absent one.
  auto a = grids::new_with_existing_sink<CreateStream>(
      maker, 12, kTwoProperties, bounds(4), axes(), region_flags(0),
      ElevationSlot<CreateStream>::requested(), collector.sender(), parent);
  ASSERT_TRUE(a) << a.error().display();
  auto b = grids::new_with_existing_sink<CreateStream>(
      maker, 13, {}, bounds(2), axes(), std::nullopt, ElevationSlot<CreateStream>::none(),
      collector.sender(), parent);
  ASSERT_TRUE(b);
  auto c = grids::new_with_existing_sink<CreateStream>(
      maker, 14, {}, bounds(2), axes(), std::nullopt, ElevationSlot<CreateStream>::none(),
      collector.sender(), std::nullopt);
  ASSERT_TRUE(c);

  ASSERT_EQ(maker.calls.size(), 3u);
  // This reference points into the maker's vector. It is taken after the last opening, because
  // another one would append a call and could move the elements.
  const auto& first = maker.calls[0];
  EXPECT_EQ(first.geometry_id, a->geometry_id());
  EXPECT_EQ(first.geometry_id[6] >> 4, 4);        // version 4
  EXPECT_EQ(first.geometry_id[8] & 0xC0, 0x80);   // variant 10
  EXPECT_NE(maker.calls[1].geometry_id, first.geometry_id);
  EXPECT_EQ(first.header_number, 12);
  EXPECT_EQ(first.properties, (std::vector<std::string>{"porosity", "facies"}));
  ASSERT_TRUE(first.grid_extras);
  const auto& extras = *first.grid_extras;
  EXPECT_TRUE(extras.has_elevation());
  EXPECT_EQ(extras.bounds().upper().u(), 4u);
  EXPECT_EQ(extras.bounds().upper().w(), 1u);
  EXPECT_EQ(extras.orientation().dv().y(), 2.0);
  EXPECT_EQ(extras.orientation().dw().z(), 3.0);
  // region_flags(0) has no flag bytes, yet the header part is present: it depends on region flags
  // being given, not on their size.
  ASSERT_TRUE(extras.has_region_flags_header());
  EXPECT_EQ(extras.region_flags_header().flag_esize(), 1u);
  ASSERT_EQ(extras.region_flags_header().regions_size(), 2);
  EXPECT_EQ(extras.region_flags_header().regions(1).region_name(), "south");
  EXPECT_EQ(extras.region_flags_header().regions(1).position(), 3u);
  // Node flags and split faces were not part of this opening, so their fields keep their defaults.
  EXPECT_EQ(extras.node_flags_esize(), 0u);
  EXPECT_EQ(extras.split_faces_metadata_size(), 0);
  EXPECT_FALSE(maker.calls[1].grid_extras->has_elevation());
  EXPECT_FALSE(maker.calls[1].grid_extras->has_region_flags_header());

  // The requested slot is open, bound to the grid's id; a slot that is none stays none.
  ASSERT_EQ(a->elevation().state(), ElevationSlot<CreateStream>::State::Open);
  EXPECT_EQ(a->elevation().buffer()->geometry_id(), a->geometry_id());
  // Opening the slot adds no height, so the first one pushed will get index 0.
  EXPECT_EQ(a->elevation().buffer()->next_index(), 0u);
  EXPECT_EQ(b->elevation().state(), ElevationSlot<CreateStream>::State::None);

  // Flush is called on an rvalue and uses the sender up. Grid a's two properties hold no values
  // and no counts are given; that is accepted, and the flush adds just a footer.
  ASSERT_TRUE(std::move(*a).flush({}));
  ASSERT_TRUE(std::move(*b).flush({}));
  ASSERT_TRUE(std::move(*c).flush({}));
  const auto messages = collector.finish();
  // Headers leave during the openings and footers during the flushes, so three openings followed
  // by three flushes give three headers and then three footers.
  EXPECT_EQ(member_names(messages),
            (std::vector<std::string>{"header", "header", "header", "footer", "footer", "footer"}));
  EXPECT_EQ(messages[0].header().id(), id_bytes(maker.calls[0].geometry_id));
  EXPECT_EQ(messages[0].header().name(), "made");
  EXPECT_EQ(messages[0].header().belongs_to(), id_bytes(parent));
  EXPECT_EQ(messages[1].header().belongs_to(), id_bytes(parent));
  // Without a parent the field is left unset rather than filled with an empty id.
  EXPECT_FALSE(messages[2].header().has_belongs_to());
  EXPECT_EQ(messages[3].footer().id(), id_bytes(maker.calls[0].geometry_id));
}

TEST(SendingGrids, OpeningFailuresSendNothing) {
  Collector<UpdateFeatureStream> collector;
  RecordingHeaderMaker<UpdateStream> maker;
  // An elevation slot that is open already belongs to another grid's upload.
  auto open = ElevationSlot<UpdateStream>::requested();
  // Opening the slot by hand moves it out of the requested state, which is the one a grid opening
  // can start from.
  ASSERT_TRUE(open.open(collector.sender(), test_id(1)));
  auto reopened = grids::new_with_existing_sink<UpdateStream>(
      maker, 0, {}, bounds(2), axes(), std::nullopt, std::move(open), collector.sender(),
      std::nullopt);
  ASSERT_FALSE(reopened);
  EXPECT_TRUE(reopened.error().holds<sg::UploadBufferError>());

  // The lower corner has a negative coordinate, which the opening refuses with the same error type
  // as the reused slot.
  kyr_geometry::GridBound negative{{-1, 0, 0}, {2, 2, 2}};
  auto bad_bounds = grids::new_with_existing_sink<UpdateStream>(
      maker, 0, {}, negative, axes(), std::nullopt, ElevationSlot<UpdateStream>::none(),
      collector.sender(), std::nullopt);
  ASSERT_FALSE(bad_bounds);
  EXPECT_TRUE(bad_bounds.error().holds<sg::UploadBufferError>());
  // Checked before `fail` is set, so it covers the two refusals above: both came before the maker
  // was asked.
  EXPECT_TRUE(maker.calls.empty());

  maker.fail = true;
  auto no_header = grids::new_with_existing_sink<UpdateStream>(
      maker, 0, {}, bounds(2), axes(), std::nullopt, ElevationSlot<UpdateStream>::requested(),
      collector.sender(), std::nullopt);
  ASSERT_FALSE(no_header);
  // The maker's own error reaches the caller with its text unchanged.
  EXPECT_EQ(no_header.error().display(), "no header for this geometry");
  EXPECT_TRUE(collector.finish().empty());
}

// The header is sent within the opening itself, so a closed channel shows up there and not at the
// flush. The text differs from the one a failed flush gives in the last test of this file.
TEST(SendingGrids, HeaderIntoAClosedChannel) {
  RecordingHeaderMaker<CreateStream> maker;
  auto grid = grids::new_with_existing_sink<CreateStream>(
      maker, 0, {}, bounds(2), axes(), std::nullopt, ElevationSlot<CreateStream>::none(),
      closed_sender<CreateFeatureStream>(), std::nullopt);
  ASSERT_FALSE(grid);
  EXPECT_EQ(grid.error().display(), "Channel should be open");
  RecordingHeaderMaker<HullStream> hull_maker;
  auto set = points::new_with_existing_sink<HullStream>(hull_maker, {},
                                                        closed_sender<UploadHullStream>(), std::nullopt);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().display(), "Channel should be open");
}

TEST(SendingGrids, PointSetOnAnOpenStream) {
  Collector<UploadHullStream> collector;
  RecordingHeaderMaker<HullStream> maker;
  const auto parent = test_id(9);
  const std::vector<sg::PropertyDescription> none_uploaded = {
      {"skipped", PropertyValueType::Float64, PropertyAlignment::PointAligned, false}};
  auto set = points::new_with_existing_sink<HullStream>(maker, none_uploaded, collector.sender(),
                                                        parent);
  ASSERT_TRUE(set);
  auto other = points::new_with_existing_sink<HullStream>(maker, {}, collector.sender(), parent);
  ASSERT_TRUE(other);
  EXPECT_NE(set->geometry_id(), other->geometry_id());
  EXPECT_EQ(set->point_buffer().capacity(), 0u); // room comes with the points
  // push_point returns the index of the new point, counted from 0. The 5000 points are more than
  // the 4096 one message carries, so they end up in two messages.
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(*set->push_point({1.0 * i, 0, 0}), std::uint64_t(i));
  // The push succeeds and returns 0, and the value is not counted either: one value against 5000
  // points would otherwise make the flush below fail.
  EXPECT_EQ(*set->property(0).push_f64_value(1.0), 0u); // not uploaded: ignored
  ASSERT_TRUE(std::move(*set).flush());
  // This set has no points, so its flush sends a footer without an empty point buffer before it.
  ASSERT_TRUE(std::move(*other).flush());
  const auto messages = collector.finish();
  EXPECT_EQ(member_names(messages),
            (std::vector<std::string>{"header", "header", "point_buffer", "point_buffer", "footer",
                                      "footer"}));
  EXPECT_EQ(messages[0].header().geometry_id(), 77u);
  EXPECT_EQ(messages[0].header().belongs_to(), id_bytes(parent));
  EXPECT_EQ(messages[1].header().belongs_to(), id_bytes(parent));
  // Messages 0 and 1 are the two headers and message 2 holds the first 4096 points, which leaves
  // 904 for message 3.
  EXPECT_EQ(messages[3].point_buffer().points_size(), 5000 - 4096);
  EXPECT_EQ(messages[4].footer().id(), id_bytes(maker.calls[0].geometry_id));
}

// A point set's flush takes no counts: it compares point-aligned properties with the points
// pushed. Here two points meet one value, so the flush fails after the points and before the
// property.
TEST(SendingGrids, PointSetPropertiesAreCountedAgainstItsPoints) {
  Collector<CreateFeatureStream> collector;
  RecordingHeaderMaker<CreateStream> maker;
  const std::vector<sg::PropertyDescription> depth = {
      {"depth", PropertyValueType::Float64, PropertyAlignment::PointAligned, true}};
  auto set = points::new_with_existing_sink<CreateStream>(maker, depth, collector.sender(),
                                                          std::nullopt);
  ASSERT_TRUE(set);
  ASSERT_TRUE(set->push_point({0, 0, 0}));
  ASSERT_TRUE(set->push_point({1, 0, 0}));
  ASSERT_TRUE(set->property(0).push_f64_value(5.0));
  auto flushed = std::move(*set).flush();
  ASSERT_FALSE(flushed);
  EXPECT_EQ(flushed.error().display(), "Property 'depth' has 1 values but the geometry has 2 vertices");
  // The points went out; the property and the footer did not.
  EXPECT_EQ(member_names(collector.finish()),
            (std::vector<std::string>{"header", "point_buffer"}));
}

// ---- grid flush ------------------------------------------------------------------------------

TEST(SendingGrids, GridFlushOrder) {
  Collector<CreateFeatureStream> collector(3);
  RecordingHeaderMaker<CreateStream> maker;
  auto grid = grids::new_with_existing_sink<CreateStream>(
      maker, 1, kTwoProperties, bounds(3), axes(), region_flags(10'000),
      ElevationSlot<CreateStream>::requested(), collector.sender(), std::nullopt);
  ASSERT_TRUE(grid);
  // 600 heights are more than the 512 one message carries. The first 512 go out while heights are
  // still being pushed, ahead of the properties; the other 88 wait for the flush. Height 7 is
  // pushed as missing, to be found in the bitmap below.
  for (int h = 0; h < 600; ++h) ASSERT_TRUE(grid->push_elevation(h == 7 ? std::nullopt : std::optional(1.0 * h)));
  // Nine values per property match the nine cells passed to flush.
  for (int c = 0; c < 9; ++c) {
    ASSERT_TRUE(grid->property(0).push_f64_value(0.5 * c));
    ASSERT_TRUE(grid->property(1).push_i64_value(c));
  }
  // Read the id now, since the flush consumes the grid.
  const auto id = grid->geometry_id();
  ASSERT_TRUE(std::move(*grid).flush({16, 9}));
  const auto messages = collector.finish();
  // The flush sends properties by number, then region flags, then the remaining heights, and the
  // footer last. The elevation buffer in second place was already full before the flush began.
  EXPECT_EQ(member_names(messages),
            (std::vector<std::string>{"header", "elevation_buffer", "property_buffer",
                                      "property_buffer", "flags_buffer", "flags_buffer",
                                      "flags_buffer", "elevation_buffer", "footer"}));
  EXPECT_EQ(messages[2].property_buffer().property_number(), 0u);
  EXPECT_EQ(messages[3].property_buffer().property_number(), 1u);
  std::vector<std::size_t> flag_sizes;
  // Messages 4 to 6 carry the 10,000 flag bytes: 4096 + 4096 + 1808. They have kind 1, the region
  // flags; the s-grid test below shows node flags as kind 2.
  for (std::size_t i = 4; i < 7; ++i) {
    const auto& f = messages[i].flags_buffer();
    EXPECT_EQ(f.flag_kind(), 1);
    EXPECT_EQ(f.id(), id_bytes(id));
    flag_sizes.push_back(f.flag_data().size());
  }
  EXPECT_EQ(flag_sizes, (std::vector<std::size_t>{4096, 4096, 1808}));
  // The second flag message begins at input byte 4096, which region_flags filled with 4096 mod 256
  // = 0.
  EXPECT_EQ(static_cast<std::uint8_t>(messages[5].flags_buffer().flag_data()[0]), 4096 % 256);
  EXPECT_EQ(messages[1].elevation_buffer().data().missing_length(), 512u);
  // The missing bitmap has one bit per height, lowest bit first: height 7 is bit 7 of byte 0, so
  // that byte is 0x80.
  EXPECT_EQ(messages[1].elevation_buffer().data().missing()[0], '\x80');
  EXPECT_EQ(messages[7].elevation_buffer().data().missing_length(), 88u);
  EXPECT_EQ(messages[8].footer().id(), id_bytes(id));
}

// Sizes around the 4096-byte limit: 0 bytes give no flags message, 1 and 4096 give one, and 4097
// gives two, of 4096 and 1 bytes.
TEST(SendingGrids, RegionFlagSizes) {
  for (std::size_t bytes : {0u, 1u, 4096u, 4097u}) {
    SCOPED_TRACE(bytes);
    Collector<UpdateFeatureStream> collector;
    RecordingHeaderMaker<UpdateStream> maker;
    auto grid = grids::new_with_existing_sink<UpdateStream>(
        maker, 1, {}, bounds(3), axes(), region_flags(bytes), ElevationSlot<UpdateStream>::requested(),
        collector.sender(), std::nullopt);
    ASSERT_TRUE(grid);
    ASSERT_TRUE(std::move(*grid).flush({}));
    std::vector<std::size_t> sizes;
    const auto messages = collector.finish();
    for (const auto& m : messages)
      if (m.has_flags_buffer()) sizes.push_back(m.flags_buffer().flag_data().size());
    std::vector<std::size_t> want;
    // Cuts the expected size into steps of at most 4096. For 4097 it adds 4096, then 1; for 0 the
    // loop does not run and the list stays empty.
    for (std::size_t left = bytes; left > 0; left -= std::min<std::size_t>(left, 4096))
      want.push_back(std::min<std::size_t>(left, 4096));
    EXPECT_EQ(sizes, want);
    // No height was pushed: no elevation message, the footer last.
    EXPECT_EQ(member_names(messages).back(), "footer");
    // The two extra messages are the header and the footer, so the requested but unused elevation
    // slot adds nothing.
    EXPECT_EQ(messages.size(), want.size() + 2);
  }
}

// A property whose value count does not match ends the flush: nothing after it, no footer.
TEST(SendingGrids, GridFlushStopsAtAPropertyThatDoesNotMatch) {
  Collector<CreateFeatureStream> collector;
  RecordingHeaderMaker<CreateStream> maker;
  auto grid = grids::new_with_existing_sink<CreateStream>(
      maker, 1, kTwoProperties, bounds(2), axes(), region_flags(3),
      ElevationSlot<CreateStream>::requested(), collector.sender(), std::nullopt);
  ASSERT_TRUE(grid);
  // A single height is far from filling a buffer, so it waits for the flush, which ends before it
  // gets to the remaining heights.
  ASSERT_TRUE(grid->push_elevation(1.0));
  for (int c = 0; c < 4; ++c) ASSERT_TRUE(grid->property(0).push_f64_value(c));
  // Three values for the four cells passed to flush. Property 0 has its four and is sent; property
  // 1 ends the flush, and the region flags, the height and the footer stay unsent.
  for (int c = 0; c < 3; ++c) ASSERT_TRUE(grid->property(1).push_i64_value(c));
  auto flushed = std::move(*grid).flush({9, 4});
  ASSERT_FALSE(flushed);
  EXPECT_EQ(flushed.error().display(), "Property 'facies' has 3 values but the geometry has 4 cells");
  EXPECT_EQ(member_names(collector.finish()),
            (std::vector<std::string>{"header", "property_buffer"}));
}

// Requesting elevation on a hull stream does not stop the opening; the error comes with the first
// height pushed. The grid can still be flushed afterwards, because the refused height leaves
// nothing to send.
TEST(SendingGrids, HullGridWithHeightsFailsAtTheFirstHeight) {
  Collector<UploadHullStream> collector;
  RecordingHeaderMaker<HullStream> maker;
  auto grid = grids::new_with_existing_sink<HullStream>(
      maker, 1, {}, bounds(2), axes(), std::nullopt, ElevationSlot<HullStream>::requested(),
      collector.sender(), std::nullopt);
  ASSERT_TRUE(grid);
  auto pushed = grid->push_elevation(1.0);
  ASSERT_FALSE(pushed);
  EXPECT_EQ(pushed.error().display(),
            "not implemented: Hulls do not have elevations. You took a wrong turn.");
  ASSERT_TRUE(std::move(*grid).flush({}));
  EXPECT_EQ(member_names(collector.finish()), (std::vector<std::string>{"header", "footer"}));
}

// ---- s-grid flush ----------------------------------------------------------------------------

template <typename S>
grids::SGridSender<S> sgrid(const Collector<typename S::Envelope>& collector,
                            const std::vector<sg::PropertyDescription>& properties,
                            std::size_t faces, bool node_flags,
                            std::optional<kyr_geometry::RegionFlags> flags) {
  // Constructs the sender directly instead of through an opening, so no header is sent and the
  // message lists of the s-grid tests start with the data. The footer carries the fixed id
  // test_id(50).
  return grids::SGridSender<S>(collector.sender(), test_id(50), properties, faces, node_flags,
                               std::move(flags));
}

TEST(SendingGrids, EmptySGridSendsOnlyItsFooter) {
  Collector<CreateFeatureStream> collector;
  // Three split faces are declared, but a face without cell faces sends no message.
  auto s = sgrid<CreateStream>(collector, {}, 3, false, std::nullopt);
  ASSERT_TRUE(std::move(s).flush({}));
  const auto messages = collector.finish();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].footer().id(), id_bytes(test_id(50)));
}

TEST(SendingGrids, SGridFlushOrder) {
  Collector<CreateFeatureStream> collector(2);
  const std::vector<sg::PropertyDescription> properties = {
      {"on nodes", PropertyValueType::Float32, PropertyAlignment::PointAligned, true},
      {"on cells", PropertyValueType::Bool, PropertyAlignment::CellAligned, true},
  };
  auto s = sgrid<CreateStream>(collector, properties, 3, true, region_flags(5000));
  // Eight points and eight values for the point-aligned property, so their counts agree at the
  // flush.
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(s.push_point({1.0 * i, 0, 0}));
    ASSERT_TRUE(s.property(0).push_f32_value(1.0f * i));
  }
  ASSERT_TRUE(s.property(1).push_bool_value(true));
  ASSERT_TRUE(s.push_split_node(kyr_geometry::FullSplitNode{{true}, 3, {1, 2, 3}}));
  // node_flags() has a buffer to push to here because the sender was built with node flags on.
  for (std::uint8_t b = 0; b < 5; ++b) ASSERT_TRUE(s.node_flags()->push_element(b));
  // The first argument is the split face number and the third the orientation. The result is the
  // index within that face, so face 2 returns 0 and then 1, although face 0 was pushed in between.
  EXPECT_EQ(*s.push_cell_face(2, 7, 4), 0u);
  EXPECT_EQ(*s.push_cell_face(0, 8, 5), 0u);
  EXPECT_EQ(*s.push_cell_face(2, 9, 1), 1u);
  // A face number without a split face is an error, not a silent drop.
  auto outside = s.push_cell_face(3, 1, 1);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().display(), "Cell face number 3 is out of range: the s-grid has 3 split faces");
  ASSERT_TRUE(std::move(s).flush({std::nullopt, 1}));
  const auto messages = collector.finish();
  // The order is points, properties, region flags, node flags, split nodes, cell faces and footer.
  // Cell faces go by face number, not by order of pushing, and face 1 is skipped because it is
  // empty.
  EXPECT_EQ(member_names(messages),
            (std::vector<std::string>{"point_buffer", "property_buffer", "property_buffer",
                                      "flags_buffer", "flags_buffer", "flags_buffer",
                                      "split_node_buffer", "cell_face_buffer",
                                      "cell_face_buffer", "footer"}));
  EXPECT_EQ(messages[3].flags_buffer().flag_kind(), 1);
  EXPECT_EQ(messages[3].flags_buffer().flag_data().size(), 4096u);
  EXPECT_EQ(messages[4].flags_buffer().flag_kind(), 1);
  EXPECT_EQ(messages[4].flags_buffer().flag_data().size(), 904u);
  EXPECT_EQ(messages[5].flags_buffer().flag_kind(), 2);
  // The length 5 is needed because the literal begins with a zero byte; without it the string
  // would end there and be empty.
  EXPECT_EQ(messages[5].flags_buffer().flag_data(), std::string("\x00\x01\x02\x03\x04", 5));
  EXPECT_EQ(messages[7].cell_face_buffer().face_number(), 0u);
  EXPECT_EQ(messages[8].cell_face_buffer().face_number(), 2u);
  EXPECT_EQ(messages[8].cell_face_buffer().cell_faces_size(), 2);
  EXPECT_EQ(messages[8].cell_face_buffer().cell_faces(1).face_orientation(), 1);
}

TEST(SendingGrids, HullSGrid) {
  {
    // Points and a property that is not uploaded: the flush succeeds.
    Collector<UploadHullStream> collector;
    const std::vector<sg::PropertyDescription> properties = {
        {"p", PropertyValueType::Float64, PropertyAlignment::PointAligned, false}};
    // Node flags are switched on and region flags are given, but neither holds an element, so the
    // hull stream has nothing to refuse.
    auto s = sgrid<HullStream>(collector, properties, 2, true, region_flags(0));
    ASSERT_TRUE(s.push_point({0, 0, 0}));
    ASSERT_TRUE(std::move(s).flush({}));
    EXPECT_EQ(member_names(collector.finish()),
              (std::vector<std::string>{"point_buffer", "footer"}));
  }
  {
    // One region-flag byte cannot travel on the hull stream: the flush fails there, no footer.
    Collector<UploadHullStream> collector;
    auto s = sgrid<HullStream>(collector, {}, 0, false, region_flags(1));
    ASSERT_TRUE(s.push_point({0, 0, 0}));
    auto flushed = std::move(s).flush({});
    ASSERT_FALSE(flushed);
    EXPECT_EQ(flushed.error().display(), "not implemented: Hulls do not have region flags.");
    // Points come before region flags in the flush, so the point buffer is already out when the
    // error occurs.
    EXPECT_EQ(member_names(collector.finish()), (std::vector<std::string>{"point_buffer"}));
  }
}

TEST(SendingGrids, FlushIntoAClosedChannel) {
  auto s = grids::SGridSender<CreateStream>(closed_sender<CreateFeatureStream>(), test_id(1), {}, 1,
                                            false, std::nullopt);
  // The point is only buffered, so this push succeeds on a closed channel; the error appears when
  // the flush tries to send it.
  ASSERT_TRUE(s.push_point({0, 0, 0}));
  auto flushed = std::move(s).flush({});
  ASSERT_FALSE(flushed);
  EXPECT_EQ(flushed.error().display(), "Failed to send to channel");
  EXPECT_TRUE(flushed.error().holds<kyr_helper::ChannelError>());
}

} // namespace

// Every buffer and sender compiles for every stream, also where the stream refuses an element.
namespace kyr_network::sending_geometry {
// Explicit instantiation compiles all the members of a class template, whereas ordinary use
// compiles just those that are called. A member that does not build for one of these streams thus
// stops the build even if no test calls it.
template class ElementBuffer<HullStream, std::uint8_t>;
template class ElementBuffer<HullStream, kyr_geometry::FullSplitNode>;
template class ElementBuffer<HullStream, CellFace>;
template class ElementBuffer<UpdateStream, kyr_geometry::Tetrahedron>;
template class SendingProperty<HullStream>;
template class SendingProperty<UpdateStream>;
template class ElevationSendBuffer<HullStream>;
template class grids::GridSender<HullStream>;
template class grids::GridSender<UpdateStream>;
template class grids::SGridSender<HullStream>;
template class grids::SGridSender<UpdateStream>;
template class points::PointSetSender<UpdateStream>;
} // namespace kyr_network::sending_geometry
