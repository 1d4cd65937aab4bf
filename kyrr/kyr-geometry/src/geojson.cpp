/*
 * Converts attributes to a GeoJSON properties object and a line mesh to a MultiLineString feature.
 * The mesh path walks the segments in order and chains those that share an end point into one
 * line. It then drops unset attributes and hands the rest to the attribute conversion.
 */
#include "kyr_geometry/geojson.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "kyr_helper/number_text.hpp"
#include "kyr_helper/overload.hpp"
#include "kyr_helper/time.hpp"

namespace kyr_geometry {

namespace {

/// One attribute as a member of a feature's properties object: the key's text and the value as
/// JSON (null for NotSet and a non-finite float, "#rrggbb" for a colour, RFC 3339 for a time).
std::pair<std::string, nlohmann::json> attribute_to_json_member(const ObjectAttributeKey& key,
                                                                const ObjectAttributeValue& value) {
  using J = nlohmann::json;
  // The lambdas all name the JSON type as their result, because std::visit needs one return type
  // for all alternatives.
  J json = std::visit(
      kyr_helper::Overload{
          [](const attribute_value::NotSet&) -> J { return nullptr; },
          [](const std::int64_t& i) -> J { return i; },
          [](const double& d) -> J {
            // JSON has no notation for infinity or NaN.
            if (!std::isfinite(d)) return nullptr;
            return d;
          },
          [](const std::string& s) -> J { return s; },
          [](const bool& b) -> J { return b; },
          [](const Color& c) -> J {
            using kyr_helper::color_byte_rounded;
            // The text has three channels, so the alpha of the colour is not written.
            return kyr_helper::hex_rgb_text(color_byte_rounded(c.r), color_byte_rounded(c.g),
                                            color_byte_rounded(c.b));
          },
          [](const DateTime& t) -> J { return kyr_helper::format_rfc3339(t, kyr_helper::UtcMark::ZeroOffset); }},
      value.value);
  return {object_attribute_key_display(key), std::move(json)};
}

} // namespace

nlohmann::json geojson_properties_from_attributes(AttributeList attributes) {
  nlohmann::json object = nlohmann::json::object(); // members kept in byte order of their names
  for (const AttributePair& pair : attributes) {
    auto [name, value] = attribute_to_json_member(pair.first, pair.second);
    // If two keys display as the same text, the later attribute replaces the earlier one.
    object[std::move(name)] = std::move(value);
  }
  return object;
}

// Takes the mesh by value and moves its name and attributes into the feature.
nlohmann::json line_mesh_to_geojson_feature(LineMesh mesh) {
  nlohmann::json lines = nlohmann::json::array();
  std::optional<std::uint64_t> last;
  const auto position = [&mesh](std::uint64_t i) {
    const Point& p = mesh.points[i];
    return nlohmann::json::array({p.x, p.y, p.z});
  };
  for (const Segment& s : mesh.primitives) {
    const auto [a, b] = s.vertices;
    if (a >= mesh.points.size() || b >= mesh.points.size()) {
      // Forgetting the last vertex makes the next valid segment start a new line, so no line runs
      // across a skipped segment.
      last.reset();
      continue;
    }
    // Segments (0,1), (1,2), (5,6) give two lines, 0-1-2 and 5-6. Whenever last is set a line has
    // been pushed, so lines.back() below always exists.
    if (!last || a != *last) lines.push_back(nlohmann::json::array({position(a)}));
    lines.back().push_back(position(b));
    last = b;
  }

  AttributeList set;
  for (AttributePair& pair : mesh.common.attributes) {
    if (pair.second.tag() != ObjectAttributeValue::Tag::NotSet) set.push_back(std::move(pair));
  }
  nlohmann::json feature = nlohmann::json::object();
  feature["type"] = "Feature";
  feature["geometry"] = {{"type", "MultiLineString"}, {"coordinates", std::move(lines)}};
  feature["id"] = std::move(mesh.common.name);
  // With no set attribute the member is null rather than an empty object.
  feature["properties"] = set.empty() ? nlohmann::json(nullptr) : geojson_properties_from_attributes(std::move(set));
  return feature;
}

} // namespace kyr_geometry
