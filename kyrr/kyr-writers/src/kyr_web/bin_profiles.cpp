// Profiles in the web viewer's binary format: the position line, one coordinates file (and, for
// line kinds, one colours file) per sub-feature kind into which that kind's parts are appended in
// part order, one attribute file per part, and the profile document that tells how the parts
// divide the shared files.

#include <map>

#include "kyr_helper/tracing.hpp"
#include "kyr_writers/color.hpp"
#include "kyr_writers/kyr_web/web_binary.hpp"

namespace kyr_writers::kyr_web {

namespace {

constexpr const char* kTarget = "kyr_writers::kyr_web::bin_profiles";
constexpr const char* kNoGid = "Should have an `m_gid` attribute.";

// Only a 64-bit integer id is accepted. A value of another type is not converted but fails with
// kNoGid, so callers can use the number without further checks.
Result<std::int64_t> gid_of(const kg::BufferedGeometry& g) {
  const auto& v = kg::geometry_attribute_value(g, kg::ObjectAttributeKey::id());
  if (const auto* id = std::get_if<std::int64_t>(&v.value)) return *id;
  return kyr_helper::fail_message(kNoGid);
}

// Null means that the kind attribute holds no string. The callers differ in what they make of
// that: check_profile and write_subfeatures fail, find_position_line passes over the part. The
// result is a pointer and not a copy, so the geometry has to outlive it.
const std::string* kind_of(const kg::BufferedGeometry& g) {
  const auto& v = kg::geometry_attribute_value(g, kg::ObjectAttributeKey::subfeature_kind());
  return std::get_if<std::string>(&v.value);
}

// One point set's share of its kind's coordinates file, as the half-open range offset_start to
// offset_end counted in points, not bytes. Parts of 3 and then 5 points get the ranges 0 to 3 and
// 3 to 8.
struct PointPart {
  std::string id;
  std::uint64_t offset_start = 0;
  std::uint64_t offset_end = 0;
  // A point part has this single colour, stored in the profile document; point kinds have no
  // colours file.
  kg::Color color;
  std::string attrs;
};

// One multiline's share of its kind's files. It holds a segment count and no offset, so its start
// is the sum of the counts before it, and the order of the groups must stay the order in which
// coordinates were appended.
struct LineGroup {
  std::string attrs;
  std::string id;
  std::uint64_t segments = 0;
};

/// The files and parts of one sub-feature kind.
struct Subfeature {
  // Set when the kind is first met and fixed from then on. It decides which of points and groups
  // is filled and whether colors holds a writer.
  bool lines = false;
  // Filled by open_subfeature before the first part is appended, which is why later code
  // dereferences it without a test.
  std::optional<ArrayWriter> coords;
  // Holds a writer exactly when lines is true.
  std::optional<ArrayWriter> colors;
  std::vector<PointPart> points;
  std::vector<LineGroup> groups;
};

// Writes both end points of each segment, so a vertex shared by two segments is stored twice and
// no index file is needed: a polyline of 3 points and 2 segments gives 4 positions. The vertex
// indices are used unchecked, so check_line_parts has to have passed first.
void write_position_line_coords(ArrayWriter& out, const kg::LineMesh& lines, const kg::Point& origin) {
  for (const auto& s : lines.primitives)
    for (std::uint64_t v : s.vertices) {
      const kg::Point& p = lines.points[v];
      // The origin is subtracted before the values are stored as 32-bit floats, which keeps detail
      // that large absolute coordinates would lose.
      out.vec3_f32(p.x - origin.x, p.y - origin.y, p.z - origin.z);
    }
}

/// The colour of a line part: its constrained row's first colour, else its own preferred colour;
/// the default colour gives way to the profile's.
kg::Color line_color(const kg::BufferedGeometry& part, std::int64_t gid, const ProfileLineData& data,
                     const kg::Color& profile_color) {
  std::optional<kg::Color> color;
  const auto& attributes = part.common().attributes;
  if (auto rows = data.constrained_data.find(gid); rows != data.constrained_data.end() && !rows->second.empty()) {
    const kg::ObjectAttributeKey coc = kg::ObjectAttributeKey::constrained_color();
    // The part's own constrained-colour value serves as the key into the rows. Without that
    // attribute no row can match and the preferred colour is used.
    const kg::ObjectAttributeValue* key = nullptr;
    for (const auto& [k, v] : attributes)
      if (k == coc) {
        key = &v;
        break;
      }
    if (key != nullptr) {
      for (const auto& row : rows->second) {
        // A row counts only if it belongs to the "m_coc" attribute and its key equals the part's
        // value. The first such row settles the search: if none of its columns holds a colour, the
        // preferred colour is used.
        if (row.attribute_name != "m_coc" || !(row.key_value == *key)) continue;
        for (const auto& c : row.column_values)
          if (const auto* col = std::get_if<kg::Color>(&c.value)) {
            color = *col;
            break;
          }
        break; // later rows are not tried
      }
    }
  }
  const kg::Color chosen = color ? *color : pick_preferred_color(attributes, PreferredColor::Feature);
  // The comparison comes after the choice, so a grey that was found in a constrained row is
  // replaced by the profile's colour as well.
  return chosen == kGrey80 ? profile_color : chosen;
}

// Describes one kind by the names of its shared files and the list of its parts. The parts must
// stay in the order of appending, because the offsets and segment counts only make sense against
// the file contents in that order.
JsonValue subfeature_json(const Subfeature& s) {
  auto o = JsonValue::object();
  if (s.lines) {
    o.add("type", "Lines");
    o.add("lineColors", s.colors->name());
    o.add("lineCoords", s.coords->name());
    auto groups = JsonValue::array();
    for (const auto& g : s.groups) {
      auto j = JsonValue::object();
      j.add("attrs", g.attrs).add("id", g.id).add("segments", g.segments);
      groups.push(std::move(j));
    }
    o.add("lineSegments", std::move(groups));
  } else {
    o.add("type", "Points");
    o.add("pointCoords", s.coords->name());
    auto parts = JsonValue::array();
    for (const auto& p : s.points) {
      auto j = JsonValue::object();
      j.add("id", p.id)
          .add("offsetStart", p.offset_start)
          .add("offsetEnd", p.offset_end)
          .add("color", web_colour_json(p.color))
          .add("attrs", p.attrs);
      parts.push(std::move(j));
    }
    o.add("pointParts", std::move(parts));
  }
  return o;
}

JsonValue vector_json(double x, double y, double z) {
  auto o = JsonValue::object();
  o.add("x", x).add("y", y).add("z", z);
  return o;
}

/// What the parts of one profile share while they are written.
struct ProfileContext {
  // Target and data are references to the arguments of write_profile, so a context must not be
  // kept after that call returns.
  OutputTarget& target;
  const ProfileLineData& data;
  std::int64_t pgid = 0;
  // Subtracted from the coordinates of each part and of the position line, so that all the files
  // share one local frame.
  kg::Point origin;
  // Replaces the default grey in line_color; point parts do not use it.
  kg::Color profile_color;
};

/// The first checks of a profile geometry: parts, a first multiline, marked as a profile.
Status check_profile(const kg::BufferedGeometry& profile_geometry) {
  // A wrong tag is treated as a programming error and panics, while unsuitable contents of a real
  // profile are returned as a failed status.
  if (profile_geometry.tag() != kg::GeometryTag::Profile)
    kyr_helper::panic("write_profile takes a profile");
  const auto& parts = std::get<kg::SubdividedGeometry>(profile_geometry.record()).parts;
  if (parts.empty()) return kyr_helper::fail_message("Collection is empty. Cannot write profile for an empty collection.");
  if (parts.front().tag() != kg::GeometryTag::MultiLine)
    return kyr_helper::fail_message("Non-MultiLine geometry passed to profile LINE writer.");
  if (kind_of(parts.front()) == nullptr)
    return kyr_helper::fail_message("The collection is not marked as a profile and will not be written as such.");
  return {};
}

/// Every multiline of the profile names existing vertices (the geometry model's invariant,
/// checked because the coordinates are read through the segments).
Status check_line_parts(const std::vector<kg::BufferedGeometry>& parts) {
  for (const auto& p : parts)
    if (p.tag() == kg::GeometryTag::MultiLine)
      KYR_TRY_VOID(check_segment_indices(std::get<kg::LineMesh>(p.record())));
  return {};
}

/// The first part of the position kind, when it is a multiline; null otherwise.
const kg::BufferedGeometry* find_position_line(const std::vector<kg::BufferedGeometry>& parts,
                                               const std::string& position_kind) {
  // The first part whose kind matches decides. If it is a point set, the result is null even when
  // a multiline of the same kind follows.
  for (const auto& p : parts)
    if (const auto* k = kind_of(p); k != nullptr && *k == position_kind)
      return p.tag() == kg::GeometryTag::MultiLine ? &p : nullptr;
  return nullptr;
}

/// The files of a kind met for the first time: coordinates, and colours for a line kind.
Result<Subfeature> open_subfeature(const ProfileContext& ctx, const std::string& kind, bool lines) {
  // The names are built from the profile's id and the kind: profile 7 with kind "Horizon" asks for
  // "7_Horizon_coords" and, for lines, "7_Horizon_colors". The document later takes the names from
  // the writers, not from these strings.
  Subfeature s;
  s.lines = lines;
  KYR_TRY(auto coords, open_array_file(ctx.target, fmt::format("{}_{}_coords", ctx.pgid, kind)));
  s.coords.emplace(std::move(coords));
  if (s.lines) {
    KYR_TRY(auto colors, open_array_file(ctx.target, fmt::format("{}_{}_colors", ctx.pgid, kind)));
    s.colors.emplace(std::move(colors));
  }
  return s;
}

Status append_points(const ProfileContext& ctx, Subfeature& s, const kg::PointSet& ps, std::int64_t gid) {
  PointPart p;
  p.color = pick_preferred_color(ps.common.attributes, PreferredColor::Constrained);
  // The new part is not in the list yet, so back() is the previous part and its end becomes this
  // start. An empty point set gets equal start and end.
  p.offset_start = s.points.empty() ? 0 : s.points.back().offset_end;
  p.offset_end = p.offset_start + ps.points.size();
  p.id = fmt::format("{}", gid);
  // The attribute file comes first: if it fails, neither the part nor its coordinates have been
  // added to the kind.
  KYR_TRY(p.attrs, write_profile_attributes(ctx.target, gid, ctx.pgid, ps.common.attributes, ctx.data));
  s.points.push_back(std::move(p));
  // No status is returned here. The writer remembers a failed write and write_subfeatures learns
  // of it from finish().
  put_float_offsets(*s.coords, ps.points, ctx.origin);
  return {};
}

Status append_lines(const ProfileContext& ctx, Subfeature& s, const kg::BufferedGeometry& part, std::int64_t gid) {
  const auto& lines = std::get<kg::LineMesh>(part.record());
  LineGroup g;
  g.id = fmt::format("{}", gid);
  KYR_TRY(g.attrs, write_profile_attributes(ctx.target, gid, ctx.pgid, lines.common.attributes, ctx.data));
  g.segments = lines.primitives.size();
  s.groups.push_back(std::move(g));
  write_position_line_coords(*s.coords, lines, ctx.origin);
  const kg::Color c = line_color(part, gid, ctx.data, ctx.profile_color);
  // The colour is repeated once per written end point, two per segment, to match
  // write_position_line_coords. A part of 3 segments gives 6 positions and 6 colours, 72 bytes in
  // each file.
  for (std::uint64_t i = 0; i < 2 * lines.primitives.size(); ++i) {
    s.colors->f32(c.r);
    s.colors->f32(c.g);
    s.colors->f32(c.b);
  }
  return {};
}

/// The sub-feature kinds in order of first appearance, each part appended to its kind's files,
/// the files finished.
Status write_subfeatures(const ProfileContext& ctx, const std::vector<kg::BufferedGeometry>& parts,
                         const std::string& position_kind, std::vector<std::pair<std::string, Subfeature>>& subfeatures) {
  // Maps a kind to its index in subfeatures. An index stays valid when the vector grows and moves
  // its elements, which a pointer would not; the vector keeps the order of first appearance, which
  // the sorted map loses.
  std::map<std::string, std::size_t, std::less<>> kind_index;
  for (const auto& part : parts) {
    const std::string* kind = kind_of(part);
    if (kind == nullptr) return kyr_helper::fail_message("No subfeature kind attribute found for profile subfeature");
    // The position line has its own file and its own entries in the document, so its kind never
    // becomes a sub-feature.
    if (*kind == position_kind) continue;
    const bool is_points = part.tag() == kg::GeometryTag::PointSet;
    // The type is tested before any file is opened for the kind, so an unsupported part creates
    // none.
    if (!is_points && part.tag() != kg::GeometryTag::MultiLine)
      return kyr_helper::fail_message(
          fmt::format("Geometry in profile ({}) is not a supported profile subfeature type", ctx.pgid));
    auto found = kind_index.find(*kind);
    if (found == kind_index.end()) {
      KYR_TRY(auto opened, open_subfeature(ctx, *kind, !is_points));
      subfeatures.emplace_back(*kind, std::move(opened));
      found = kind_index.emplace(*kind, subfeatures.size() - 1).first;
    }
    // Taken only after a possible emplace_back, which could have moved the element.
    Subfeature& s = subfeatures[found->second].second;
    // Equality means a mismatch here: a point set arriving at a line kind, or a multiline at a
    // point kind. One kind cannot hold both, since its files have a single layout.
    if (s.lines == is_points) {
      KYR_ERROR(kTarget, "Inconsistent profile subfeature subfeature_name={} geometry_id={}", *kind, ctx.pgid);
      return kyr_helper::fail_message(fmt::format("Inconsistent profile subfeature: {} for geometry {}", *kind, ctx.pgid));
    }
    KYR_TRY(const std::int64_t gid, gid_of(part));
    if (is_points)
      KYR_TRY_VOID(append_points(ctx, s, std::get<kg::PointSet>(part.record()), gid));
    else
      KYR_TRY_VOID(append_lines(ctx, s, part, gid));
  }
  // The files stay open until the last part has been seen, because parts of different kinds may
  // alternate. Finishing writes what is still staged and reports any earlier write error.
  for (auto& entry : subfeatures) {
    KYR_TRY_VOID(entry.second.coords->finish());
    if (entry.second.colors) KYR_TRY_VOID(entry.second.colors->finish());
  }
  return {};
}

} // namespace

// Checks the profile, writes the position line, then the sub-features, and the document last, so
// that a document is only written once the files it names are finished. The geometry is held by
// value, and profile, parts and position_line all point into it.
Status write_profile(OutputTarget& target, kg::BufferedGeometry profile_geometry, const ProfileLineData& data) {
  KYR_TRY_VOID(check_profile(profile_geometry));
  const auto& profile = std::get<kg::SubdividedGeometry>(profile_geometry.record());
  const auto& parts = profile.parts;
  const std::string position_kind = data.position_line_kind_name.value_or("Position Line");
  const kg::BufferedGeometry* position_line = find_position_line(parts, position_kind);
  if (position_line == nullptr) return kyr_helper::fail_message("Profile contains no position line.");
  KYR_TRY(const std::int64_t line_gid, gid_of(*position_line));
  const PlacementBox box = box_size_and_centre(kg::parts_bounding_box(profile));
  KYR_TRY(const std::int64_t pgid, gid_of(profile_geometry));
  // Has to come before the first file is opened: a bad index then fails without leaving output,
  // and the coordinate loops may index the points directly.
  KYR_TRY_VOID(check_line_parts(parts));

  // Copied out of the block, since the writer that knows the file's name ends with it.
  std::string position_line_coords;
  {
    KYR_TRY(auto out, open_array_file(target, fmt::format("{}_position_line", pgid)));
    write_position_line_coords(out, std::get<kg::LineMesh>(position_line->record()), box.origin);
    KYR_TRY_VOID(out.finish());
    position_line_coords = out.name();
  }
  KYR_TRY(const std::string position_line_attrs,
          write_profile_attributes(target, line_gid, pgid, position_line->common().attributes, data));
  const auto centre = box.centre();
  const ProfileContext ctx{target, data, pgid, box.origin,
                           pick_preferred_color(profile.common.attributes, PreferredColor::Constrained)};
  std::vector<std::pair<std::string, Subfeature>> subfeatures;
  KYR_TRY_VOID(write_subfeatures(ctx, parts, position_kind, subfeatures));

  auto doc = JsonValue::object();
  doc.add("id", fmt::format("{}", pgid));
  // The centre measured from the box's origin, while "position" is the centre in the profile's own
  // coordinates. For an origin of (1000, 2000, -50) and a size of (200, 100, 50) they are (100,
  // 50, 25) and (1100, 2050, -25).
  doc.add("localPosition", vector_json(box.size[0] * 0.5, box.size[1] * 0.5, box.size[2] * 0.5));
  doc.add("position", vector_json(centre[0], centre[1], centre[2]));
  doc.add("positionLineAttrs", position_line_attrs);
  doc.add("positionLineCoords", position_line_coords);
  doc.add("positionLineId", fmt::format("{}", line_gid));
  doc.add("size", vector_json(box.size[0], box.size[1], box.size[2]));
  auto subs = JsonValue::object();
  for (const auto& entry : subfeatures) subs.add(entry.first, subfeature_json(entry.second));
  doc.add("subfeatures", std::move(subs));
  KYR_TRY(auto file, open_fresh_file(target, "inline", "json"));
  KYR_TRY_VOID(file.write(kyr_helper::json_text(doc)));
  return {};
}

} // namespace kyr_writers::kyr_web
