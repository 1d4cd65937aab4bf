// A profile for a cross-section: the profile feature downloaded whole, its position line found
// by kind, and every other line walked along the position line's segments into the pieces that
// lie on each segment.

#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "feature_api/pipeline.hpp"
#include "kyr3_api/feature_api/operations.hpp"
#include "kyr3_api/wire_records.hpp"
#include "kyr_network/geometry_download.hpp"
#include "kyr_geometry/subdivided.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_network/receiving_geometry/download.hpp"
#include "kyr_network/receiving_geometry/download_source.hpp"

namespace kyr3_api::feature_api {

namespace rg = kyr_network::receiving_geometry;
using kyr_helper::fail_message;

namespace {

std::vector<ProfileAttributeAbi> profile_attributes(const kyr_geometry::AttributeList& list) {
  std::vector<ProfileAttributeAbi> out;
  out.reserve(list.size());
  for (const auto& [key, value] : list) out.push_back(ProfileAttributeAbi{key, value});
  return out;
}

/// Whether (x, y) of p lies on the segment from a to b, by the parameters along x and y.
bool on_segment(const kyr_geometry::Point& p, const kyr_geometry::Point& a, const kyr_geometry::Point& b) {
  // The position along the segment is computed once from x and once from y, and the two must
  // agree. From (0,0) to (10,20), the point (5,10) gives 0.5 and 0.5 and lies on it; (5,12) gives
  // 0.5 and 0.6 and does not.
  const double tx = (p.x - a.x) / (b.x - a.x);
  const double ty = (p.y - a.y) / (b.y - a.y);
  const auto inside = [](double t) { return t >= 0 && t <= 1; };
  // On a segment with constant x, a point with that same x gives 0/0, which is NaN, so y alone
  // decides. A point with another x gives an infinity and fails the comparison below. On a segment
  // of zero length no point passes, as NaN is never inside.
  if (std::isnan(tx)) return inside(ty);
  if (std::isnan(ty)) return inside(tx);
  // The tolerance applies to the fraction, not to a distance, so it widens with the segment: over
  // an extent of 10000 it allows about 1 unit.
  return std::fabs(tx - ty) < 0.0001 && inside(tx);
}

} // namespace

// Walks the points once along the segments, with s the segment, j the linestring and i the point.
// For position points at x = 0, 10, 20 and a line through the same points, segment 0 takes 0 and
// 10; 20 is off it, so the walk steps back and segment 1 takes 10 and 20. The shared vertex is
// thus in both pieces. The result has one entry per segment.
Result<std::vector<std::vector<std::vector<kyr_geometry::Point>>>> profile_line_pieces(
    const std::vector<kyr_geometry::Point>& position_line, const std::vector<std::vector<kyr_geometry::Point>>& line) {
  using Polyline = std::vector<kyr_geometry::Point>;
  // The size is unsigned, so subtracting 1 from an empty line would wrap to a huge count.
  const std::size_t segments = position_line.empty() ? 0 : position_line.size() - 1;
  std::vector<std::vector<Polyline>> pieces(segments);
  // A line without points would leave the walk nothing to test: refused, not indexed.
  std::size_t points = 0;
  for (const auto& l : line) points += l.size();
  if (points == 0) return kyr_helper::fail_message("A profile line has no points");
  // Has to come before pieces[0] is touched, which does not exist without segments.
  if (segments == 0) return pieces;

  std::size_t s = 0, j = 0, i = 0;
  bool found = false;
  pieces[0].emplace_back();
  const auto next_segment = [&]() {
    // After a false return s is past the last segment, so callers must leave the loop without
    // using it. A segment that is entered gets one empty polyline at once; one never reached stays
    // without any.
    if (++s >= segments) return false;
    pieces[s].emplace_back();
    return true;
  };
  for (;;) {
    if (i >= line[j].size()) {
      ++j;
      i = 0;
      if (j >= line.size()) {
        // Until the first hit, a full pass without success restarts all linestrings on the next
        // segment. After a hit, the end of the points ends the walk.
        if (found || !next_segment()) break;
        j = 0;
        continue;
      }
      // Separate linestrings stay separate pieces; an empty polyline is reused.
      if (!pieces[s].back().empty()) pieces[s].emplace_back();
      continue;
    }
    const kyr_geometry::Point& p = line[j][i];
    if (on_segment(p, position_line[s], position_line[s + 1])) {
      pieces[s].back().push_back(p);
      found = true;
      ++i;
    } else if (found) {
      // The last point may be the vertex shared with the next segment, so it is tested again
      // there. The step never crosses into the previous linestring. Each step back uses up a
      // segment, so the loop ends.
      i = i > 0 ? i - 1 : 0;
      if (!next_segment()) break;
    } else {
      ++i;
    }
  }
  return pieces;
}

Result<ProfileForCrossSectionAbi> get_profile_for_cross_section(KyrClient& client, std::uint64_t feature_id,
                                                                RequestSrsAbi srs, std::uint32_t commit_key,
                                                                std::optional<std::string> position_line_kind) {
  DownloadParamsAbi params;
  params.feature_ids = {static_cast<std::int64_t>(feature_id)};
  params.requested_srs = std::move(srs);
  params.commit_key = commit_key;
  params.skip_properties = true;
  params.colormap_ids = {std::nullopt};
  KYR_TRY(auto load, download_params_to_load_request(params));
  KYR_TRY(auto download, start_feature_download(client, std::move(load)));
  // Checked before the parts are loaded, and before download is moved into the source.
  if (!download.header.geom_is_profile()) return fail_message("Requested geometry is not a profile");
  const std::string kind = position_line_kind.value_or("Position Line");
  auto source = rg::make_download_source(std::move(download));
  KYR_TRY(auto whole, source->load());
  auto* collection = whole.get_if<kyr_geometry::SubdividedGeometry>();
  if (collection == nullptr) return fail_message("Requested geometry is not a profile");

  const kyr_geometry::ObjectAttributeKey kind_key{kyr_geometry::attribute_key::SubfeatureKind{}};
  const kyr_geometry::BufferedGeometry* position = nullptr;
  // These pointers, like position, point into whole, which must stay alive and unchanged until the
  // result is built.
  std::vector<const kyr_geometry::BufferedGeometry*> lines;
  for (const auto& part : collection->parts) {
    if (part.get_if<kyr_geometry::LineMesh>() == nullptr) return fail_message("Expected a line geometry");
    const auto& value = kyr_geometry::geometry_attribute_get(part.common().attributes, kind_key);
    const auto* text = std::get_if<std::string>(&value.value);
    if (text == nullptr) {
      KYR_WARN(kInternTarget, "Unknown subfeature kind type");
      return fail_message("Unknown subfeature kind type");
    }
    // The match is exact, including case. Parts of any other kind count as profile lines.
    if (*text == kind) {
      if (position != nullptr) return fail_message("More than one position line found");
      position = &part;
    } else {
      lines.push_back(&part);
    }
  }
  if (position == nullptr) return fail_message("No position line found");
  KYR_TRY(auto position_strings, kyr_geometry::segments_to_linestrings(*position->get_if<kyr_geometry::LineMesh>()));
  // Also refuses a position line that yields no linestring at all.
  if (position_strings.size() != 1) {
    KYR_EVENT(kyr_helper::tracing::Level::Error, kInternTarget, "More than one linestring in the current profile");
    return fail_message("Only one linestring is supported for profile location lines");
  }
  ProfileForCrossSectionAbi out;
  out.position_line = std::move(position_strings.front());
  out.position_line_attributes = profile_attributes(position->common().attributes);
  // Uses the same count as profile_line_pieces, since the loop below indexes both by segment: 5
  // points give 4 entries.
  out.profile_lines.resize(out.position_line.empty() ? 0 : out.position_line.size() - 1);
  for (const auto* part : lines) {
    KYR_TRY(auto strings, kyr_geometry::segments_to_linestrings(*part->get_if<kyr_geometry::LineMesh>()));
    // A single line without points fails the whole request.
    KYR_TRY(auto pieces, profile_line_pieces(out.position_line, strings));
    // Copied into each piece of this line, so it is not moved.
    const auto attributes = profile_attributes(part->common().attributes);
    for (std::size_t s = 0; s < pieces.size(); ++s)
      if (!pieces[s].empty()) out.profile_lines[s].push_back(ProfileLinePieceAbi{std::move(pieces[s]), attributes});
  }
  out.attributes = profile_attributes(collection->common.attributes);
  out.name = collection->common.name;
  return out;
}

} // namespace kyr3_api::feature_api
