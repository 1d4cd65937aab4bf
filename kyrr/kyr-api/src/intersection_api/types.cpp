/*
 * Carries section data both ways between the exported records and the generated messages. The
 * setters fill request messages; the encoders append replies to a byte buffer, mostly as a variant
 * index followed by its counted payload, so the order of the writes is the format itself. The two
 * chunk classes gather a property section per feature in an ordered map until `take` moves the
 * entries out, and they need a plane's metadata before its colours. A required part that is
 * missing from a message panics, while a chunk that does not fit what was gathered before gives a
 * failed status or is dropped.
 */
#include "intersection_api/types.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "kyr3_api/intersection_api/operations.hpp"

namespace kyr3_api::intersection_api {

namespace codec = kyr_helper::codec;

// ---- requests --------------------------------------------------------------------------------

void set_line(::LineString2& out, const std::vector<Point2>& line) {
  // Reserves for at most 1,048,576 points, which also keeps the cast to `int` in range. A line of
  // 3,000,000 points starts with that room and grows through `add_value` for the rest.
  out.mutable_value()->Reserve(static_cast<int>(std::min<std::size_t>(line.size(), 1u << 20)));
  for (const auto& p : line) {
    auto* q = out.add_value();
    q->set_x(p.x);
    q->set_y(p.y);
  }
}

void set_rectangle(::Rectangle2& out, const Rectangle2& rectangle) {
  // Calling `mutable_origin` creates the submessage, so both ends are present in the request even
  // when their coordinates are 0.
  out.mutable_origin()->set_x(rectangle.segment.origin.x);
  out.mutable_origin()->set_y(rectangle.segment.origin.y);
  out.mutable_destination()->set_x(rectangle.segment.destination.x);
  out.mutable_destination()->set_y(rectangle.segment.destination.y);
  out.set_width(rectangle.width);
}

// The direction is copied as given; it is not scaled to unit length here.
void set_ray(::Ray3& out, const Ray3& ray) {
  auto* o = out.mutable_origin();
  o->set_x(ray.origin.x);
  o->set_y(ray.origin.y);
  o->set_z(ray.origin.z);
  auto* d = out.mutable_direction();
  d->set_x(ray.direction.x);
  d->set_y(ray.direction.y);
  d->set_z(ray.direction.z);
}

void set_borehole(::SingleBoreholeParams& out, const SingleBoreholeParamsAbi& borehole) {
  set_ray(*out.mutable_ray(), borehole.ray);
  // Without a maximum length the field is left unset instead of being written as 0.
  if (borehole.max_bore_length) out.set_max_bore_length(*borehole.max_bore_length);
}

// ---- result bytes --------------------------------------------------------------------------

CountedList::CountedList(codec::Writer& w) : w_(w), at_(w.buffer().size()) { codec::write_count(w, 0); }

// Must be called once the last item is written. `at_` is an offset and not a pointer, because the
// buffer may have moved to new memory while the items were appended.
void CountedList::close() {
  std::uint8_t le[8];
  // Builds the bytes by shifting, lowest first, so the result does not depend on the byte order of
  // the machine: a count of 258 becomes 2, 1 and six zeros.
  for (int i = 0; i < 8; ++i) le[i] = static_cast<std::uint8_t>(count_ >> (8 * i));
  // Overwrites the zero count the constructor wrote. This relies on `write_count` taking exactly
  // eight bytes; a different width would spoil the first item or leave part of the old count.
  std::memcpy(w_.buffer().data() + at_, le, sizeof le);
}

namespace {

// Three numbers without a count or index. `put_points` reserves 24 bytes for each call of this, so
// a change here has to be made there too.
void put_point(codec::Writer& w, const ::Point3& p) {
  codec::encode(w, p.x());
  codec::encode(w, p.y());
  codec::encode(w, p.z());
}

// Alpha goes first, before red, green and blue; a reader of the bytes depends on this order.
void put_color(codec::Writer& w, const ::Color& c) {
  codec::encode(w, c.a());
  codec::encode(w, c.r());
  codec::encode(w, c.g());
  codec::encode(w, c.b());
}

template <typename List>
void put_points(codec::Writer& w, const List& points) {
  codec::write_count(w, static_cast<std::size_t>(points.size()));
  // Room for all of them at once: 24 bytes a point.
  auto& buffer = w.buffer();
  buffer.reserve(buffer.size() + 24 * static_cast<std::size_t>(points.size()));
  for (const auto& p : points) put_point(w, p);
}

/// A list of point-list holders (line strings, polygons): each one's `value`.
template <typename List>
void put_point_lists(codec::Writer& w, const List& lists) {
  // Each inner list carries its own count. Two line strings of 2 and 3 points give the count 2,
  // then a count and 48 bytes, then a count and 72 bytes: 144 bytes in all with eight-byte counts.
  codec::write_count(w, static_cast<std::size_t>(lists.size()));
  for (const auto& l : lists) put_points(w, l.value());
}

/// Multi line strings or multi polygons: each a list of point lists.
template <typename List>
void put_nested_point_lists(codec::Writer& w, const List& multis) {
  // Adds one more counted level around `put_point_lists`. An empty multi geometry still writes its
  // count of 0, so its place in the outer list is kept.
  codec::write_count(w, static_cast<std::size_t>(multis.size()));
  for (const auto& m : multis) put_point_lists(w, m.value());
}

void put_segment(codec::Writer& w, const ::Segment3& s) {
  // Reading an absent submessage would give a default point at 0, 0, 0, which looks like a real
  // end of the segment. The presence checks keep such a point out of the result.
  if (!s.has_origin()) kyr_helper::panic("Field `origin` is Some");
  if (!s.has_destination()) kyr_helper::panic("Field `destination` is Some");
  put_point(w, s.origin());
  put_point(w, s.destination());
}

} // namespace

void encode_cross_section_item(codec::Writer& w, const ::CrossSectionResponse& item) {
  codec::encode(w, item.feature_id());
  using I = ::CrossSectionResponse::Intersection;
  // A reply without an intersection message and one whose intersection has no result set are
  // treated alike: both end at the index 0 below.
  const auto result = item.has_intersection() ? item.intersection().result_case() : I::RESULT_NOT_SET;
  switch (result) {
  case I::kMultiPoints:
    // The index tells the reader which payload follows, so each number has to stay paired with its
    // helper. Points here are a list of point lists, one level deeper than in the horizontal
    // section.
    codec::write_index(w, 1);
    put_point_lists(w, item.intersection().multi_points().value());
    return;
  case I::kMultiLines:
    codec::write_index(w, 2);
    put_nested_point_lists(w, item.intersection().multi_lines().value());
    return;
  case I::kMultiPolygons:
    codec::write_index(w, 3);
    put_nested_point_lists(w, item.intersection().multi_polygons().value());
    return;
  case I::RESULT_NOT_SET: break;
  }
  // A feature that is not cut still yields an item, its id and the index 0 with no payload, so the
  // caller can count every reply.
  codec::write_index(w, 0);
}

// Uses the same indexes as the cross section but one level of nesting less: points are one flat
// list, lines and polygons a list of point lists. The helpers of the two functions cannot be
// exchanged without changing the bytes.
void encode_horizontal_section_item(codec::Writer& w, const ::HorizontalSectionResponse& item) {
  codec::encode(w, item.feature_id());
  using I = ::HorizontalSectionResponse::Intersection;
  const auto result = item.has_intersection() ? item.intersection().result_case() : I::RESULT_NOT_SET;
  switch (result) {
  case I::kMultiPoint:
    codec::write_index(w, 1);
    put_points(w, item.intersection().multi_point().value());
    return;
  case I::kMultiLine:
    codec::write_index(w, 2);
    put_point_lists(w, item.intersection().multi_line().value());
    return;
  case I::kMultiPolygon:
    codec::write_index(w, 3);
    put_point_lists(w, item.intersection().multi_polygon().value());
    return;
  case I::RESULT_NOT_SET: break;
  }
  codec::write_index(w, 0);
}

// Here "no result" is an answer of its own with index 0, while a reply in which nothing is set
// breaks the protocol and panics. The section items above write 0 for an unset result instead.
void encode_borehole(codec::Writer& w, const ::Borehole& reply) {
  switch (reply.borehole_case()) {
  case ::Borehole::kNoResult: codec::write_index(w, 0); return;
  case ::Borehole::kMultiPoint:
    codec::write_index(w, 1);
    put_points(w, reply.multi_point().value());
    return;
  case ::Borehole::kSegments:
    codec::write_index(w, 2);
    // The segments have no count or index of their own: each is two points one after the other, 48
    // bytes.
    codec::write_count(w, static_cast<std::size_t>(reply.segments().value_size()));
    for (const auto& s : reply.segments().value()) put_segment(w, s);
    return;
  case ::Borehole::BOREHOLE_NOT_SET: break;
  }
  kyr_helper::panic("Field `result` is Some.");
}

void encode_property_borehole(codec::Writer& w, const ::PropertyBoreholeResponse& reply) {
  switch (reply.result_case()) {
  case ::PropertyBoreholeResponse::kNoResult: codec::write_index(w, 0); return;
  case ::PropertyBoreholeResponse::kLine: {
    const auto& line = reply.line();
    // Checked before the index is written, since an absent start would otherwise be read as the
    // point 0, 0, 0.
    if (!line.has_line_start()) kyr_helper::panic("line_start field is set");
    codec::write_index(w, 1);
    put_point(w, line.line_start());
    // The line's payload is the start, the length, the resolution and then the counted colours. No
    // end point is written.
    codec::encode(w, line.line_length());
    codec::encode(w, line.resolution());
    codec::write_count(w, static_cast<std::size_t>(line.values_size()));
    for (const auto& c : line.values()) put_color(w, c);
    return;
  }
  case ::PropertyBoreholeResponse::kColoredSegments:
    codec::write_index(w, 2);
    codec::write_count(w, static_cast<std::size_t>(reply.colored_segments().value_size()));
    // Every element is a segment followed by its colour, with no separator. Both parts are
    // required, because leaving one out would shift everything behind it.
    for (const auto& s : reply.colored_segments().value()) {
      if (!s.has_segment()) kyr_helper::panic("segment field is set");
      put_segment(w, s.segment());
      if (!s.has_color()) kyr_helper::panic("color field is set");
      put_color(w, s.color());
    }
    return;
  case ::PropertyBoreholeResponse::RESULT_NOT_SET: break;
  }
  kyr_helper::panic("Field `result` is Some.");
}

// On `false` the writer is untouched, so a caller that keeps a count must add an item only on
// `true`.
bool encode_sgrid_section_item(codec::Writer& w, const ::SGridSectionResponse& reply) {
  if (reply.result_case() != ::SGridSectionResponse::kColoredPolygons) return false;
  const auto& item = reply.colored_polygons();
  if (!item.has_color()) kyr_helper::panic("is set");
  // No index is written, as the item has a single shape: the nested polygons, the colormap value
  // and the colour.
  put_nested_point_lists(w, item.value());
  codec::encode(w, item.colormap_value());
  put_color(w, item.color());
  return true;
}

void encode_sgrid_borehole(codec::Writer& w, const ::SGridBorehole& reply) {
  switch (reply.s_grid_borehole_case()) {
  case ::SGridBorehole::kNoResult: codec::write_index(w, 0); return;
  case ::SGridBorehole::kColoredPoints:
    codec::write_index(w, 1);
    codec::write_count(w, static_cast<std::size_t>(reply.colored_points().value_size()));
    for (const auto& e : reply.colored_points().value()) {
      // The colour is written last but checked first, before any bytes of the element.
      if (!e.has_color()) kyr_helper::panic("color field is set");
      put_points(w, e.value());
      codec::encode(w, e.colormap_value());
      put_color(w, e.color());
    }
    return;
  case ::SGridBorehole::S_GRID_BOREHOLE_NOT_SET: break;
  }
  kyr_helper::panic("Field `s_grid_borehole` is Some.");
}

// ---- property section chunks -------------------------------------------------------------------

namespace {

Point point_of(const ::Point3& p) { return Point{p.x(), p.y(), p.z()}; }
// Assigns by member name, so the result does not depend on the order in which `Color` declares its
// members.
Color color_of(const ::Color& c) {
  Color out;
  out.a = c.a();
  out.r = c.r();
  out.g = c.g();
  out.b = c.b();
  return out;
}

// The one failure used for chunks that address an entry, plane or group that cannot take them.
kyr_helper::Status unexpected_entry() { return kyr_helper::fail_message(std::string(kUnexpectedEntry)); }

enum class ChunkKind { Empty, Metadata, Colors, Triangles };

// A chunk without data and one with data but no result set both count as `Empty`. For the
// gathering classes that is a statement, not a gap: the feature is filed as having no result.
ChunkKind kind_of(const ::PropertySectionResponse& chunk) {
  if (!chunk.has_chunk_data()) return ChunkKind::Empty;
  switch (chunk.chunk_data().result_case()) {
  case ::IntersectionChunk::kPlaneMetadata: return ChunkKind::Metadata;
  case ::IntersectionChunk::kPlaneColors: return ChunkKind::Colors;
  case ::IntersectionChunk::kTriangles: return ChunkKind::Triangles;
  case ::IntersectionChunk::RESULT_NOT_SET: break;
  }
  return ChunkKind::Empty;
}

} // namespace

IntersectionPlaneAbi plane_from_metadata(const ::IntersectionPlaneMetadata& metadata) {
  if (!metadata.has_section_subrect_start()) kyr_helper::panic("Start point is set");
  IntersectionPlaneAbi plane;
  plane.section_subrect_start = point_of(metadata.section_subrect_start());
  plane.section_subrect_width = metadata.section_subrect_width();
  plane.section_subrect_depth = metadata.section_subrect_depth();
  plane.resolution_x = metadata.resolution_x();
  plane.resolution_y = metadata.resolution_y();
  // Two 32-bit factors cannot overflow 64 bits; the server's announcement only saves
  // reallocations, so the reservation stays bounded and the list grows past it as needed.
  const std::uint64_t announced = std::uint64_t{plane.resolution_x} * std::uint64_t{plane.resolution_y};
  // Reserving does not add colours. A raster of 1000 by 500 announces 500,000 entries, yet the
  // list stays empty until colour chunks arrive; above the bound only the bound is reserved.
  plane.colors.reserve(static_cast<std::size_t>(std::min(announced, kMaxPlaneColorReserve)));
  return plane;
}

// Appends behind the colours already there. A colour's place in the list follows from arrival
// order alone, so the chunks of one plane must be passed in the order they came.
void append_plane_colors(IntersectionPlaneAbi& plane, const ::IntersectionPlaneColor& chunk) {
  for (const auto& c : chunk.color()) plane.colors.push_back(color_of(c));
}

void property_section_triangle_from_proto(const ::RepeatedTriangleWithColor& chunk,
                                          std::vector<TriangleWithColorAbi>& out) {
  out.reserve(out.size() + static_cast<std::size_t>(chunk.value_size()));
  for (const auto& t : chunk.value()) {
    // Every part is checked before use, because an absent corner or colour would silently read as
    // zeros. One incomplete triangle therefore panics the whole conversion.
    if (!t.has_triangle()) kyr_helper::panic("triangle field is set");
    const auto& tri = t.triangle();
    if (!tri.has_a()) kyr_helper::panic("Field `a` is Some");
    if (!tri.has_b()) kyr_helper::panic("Field `b` is Some");
    if (!tri.has_c()) kyr_helper::panic("Field `c` is Some");
    if (!t.has_color()) kyr_helper::panic("color field is set");
    out.push_back(TriangleWithColorAbi{point_of(tri.a()), point_of(tri.b()), point_of(tri.c()), color_of(t.color())});
  }
}

// The first chunk of a feature decides the kind of its entry: planes, triangle groups or no
// result. Later chunks must match it; otherwise metadata and colours fail, triangles are dropped,
// and an empty chunk replaces the entry.
kyr_helper::Status CrossSectionChunks::add(const ::PropertySectionResponse& chunk) {
  const std::int64_t feature = chunk.feature_id();
  auto it = entries_.find(feature);
  switch (kind_of(chunk)) {
  // Replaces whatever was gathered for the feature. After this, metadata or colours for the same
  // feature fail and triangles are dropped.
  case ChunkKind::Empty: entries_.insert_or_assign(feature, SectionNoResult{}); return {};
  case ChunkKind::Metadata: {
    if (it == entries_.end()) it = entries_.emplace(feature, SectionPlanes{}).first;
    auto* planes = std::get_if<SectionPlanes>(&it->second);
    if (!planes) return unexpected_entry();
    // A plane's position in this list is the index by which colour chunks address it: the first
    // metadata chunk of a feature makes plane 0, the second plane 1.
    planes->value.push_back(plane_from_metadata(chunk.chunk_data().plane_metadata()));
    return {};
  }
  case ChunkKind::Colors: {
    // Colours never create an entry, since without metadata there is no plane to put them in.
    if (it == entries_.end()) return unexpected_entry();
    auto* planes = std::get_if<SectionPlanes>(&it->second);
    // A negative id reads as an index beyond every plane.
    const auto index = static_cast<std::uint64_t>(chunk.element_id());
    // With two planes the ids 0 and 1 pass and 2 fails; -1 turns into 18446744073709551615 and
    // fails by the same comparison.
    if (!planes || index >= planes->value.size()) return unexpected_entry();
    append_plane_colors(planes->value[static_cast<std::size_t>(index)], chunk.chunk_data().plane_colors());
    return {};
  }
  case ChunkKind::Triangles: {
    // Groups are made up to the addressed one: an id outside the bound would allocate without
    // limit, and a negative one reads as a huge index.
    // Dropped: the feature already has another kind of result.
    if (it != entries_.end() && !std::holds_alternative<SectionTriangleGroups>(it->second)) return {};
    const std::int64_t group = chunk.element_id();
    // Tested before the entry is created, so a refused id leaves no empty group list behind for
    // the feature.
    if (group < 0 || group >= kMaxTriangleGroups) return unexpected_entry();
    if (it == entries_.end()) it = entries_.emplace(feature, SectionTriangleGroups{}).first;
    // Cannot be null: an entry of another kind has returned above, and a new one was just made
    // with groups.
    auto* groups = std::get_if<SectionTriangleGroups>(&it->second);
    // Only grows. With 2 groups present, id 4 resizes the list to 5 and leaves groups 2 and 3
    // empty; a later chunk for id 1 appends to the group already there.
    if (groups->value.size() <= static_cast<std::size_t>(group)) groups->value.resize(static_cast<std::size_t>(group) + 1);
    property_section_triangle_from_proto(chunk.chunk_data().triangles(), groups->value[static_cast<std::size_t>(group)]);
    return {};
  }
  }
  return {};
}

// Moves the results out in the map's ascending order of feature ids, then clears the emptied
// entries so that the object starts again without features.
std::vector<FeaturePropertyCrossSectionAbi> CrossSectionChunks::take() {
  std::vector<FeaturePropertyCrossSectionAbi> out;
  out.reserve(entries_.size());
  for (auto& [feature, result] : entries_) out.push_back({feature, std::move(result)});
  entries_.clear();
  return out;
}

// Keeps one plane per feature where the cross section keeps a list, and one triangle list without
// groups. The chunk's element id is therefore not looked at.
kyr_helper::Status HorizontalSectionChunks::add(const ::PropertySectionResponse& chunk) {
  const std::int64_t feature = chunk.feature_id();
  const ChunkKind kind = kind_of(chunk);
  // Stands before the map is touched. Plane chunks in a surface section are treated as a broken
  // assumption, hence a panic and not a status.
  if (surface_only_ && (kind == ChunkKind::Metadata || kind == ChunkKind::Colors))
    kyr_helper::panic(fmt::format("internal error: entered unreachable code: {}", kOnlyTriangles));
  auto it = entries_.find(feature);
  switch (kind) {
  case ChunkKind::Empty: entries_.insert_or_assign(feature, SectionNoResult{}); return {};
  case ChunkKind::Metadata:
    // A second metadata chunk starts the feature over: the new plane replaces the old one with its
    // colours, and also any triangles or no-result entry.
    entries_.insert_or_assign(feature, plane_from_metadata(chunk.chunk_data().plane_metadata()));
    return {};
  case ChunkKind::Colors: {
    // The null pointer covers both cases, a feature not seen yet and one that holds something
    // other than a plane; colours fail in either.
    auto* plane = it == entries_.end() ? nullptr : std::get_if<IntersectionPlaneAbi>(&it->second);
    if (!plane) return unexpected_entry();
    append_plane_colors(*plane, chunk.chunk_data().plane_colors());
    return {};
  }
  case ChunkKind::Triangles: {
    if (it == entries_.end()) it = entries_.emplace(feature, SectionTriangles{}).first;
    auto* triangles = std::get_if<SectionTriangles>(&it->second);
    if (!triangles) return {}; // dropped: the feature already has another kind of result
    property_section_triangle_from_proto(chunk.chunk_data().triangles(), triangles->value);
    return {};
  }
  }
  return {};
}

std::vector<PropertyHorizontalSectionResultAbi> HorizontalSectionChunks::take() {
  std::vector<PropertyHorizontalSectionResultAbi> out;
  out.reserve(entries_.size());
  for (auto& [feature, result] : entries_) out.push_back({feature, std::move(result)});
  entries_.clear();
  return out;
}

// Returns a single entry and discards the others with the clear below. The check for an empty map
// has to come first, as `begin` could not be dereferenced then.
PropertyHorizontalSectionResultAbi HorizontalSectionChunks::take_first() {
  if (entries_.empty()) kyr_helper::panic(std::string(kNoSurfaceSection));
  auto first = entries_.begin();
  PropertyHorizontalSectionResultAbi out{first->first, std::move(first->second)};
  entries_.clear();
  return out;
}

} // namespace kyr3_api::intersection_api
