/*
 * Writes a SEG-Y 2D line as three outputs that belong together: a PNG made from the samples and
 * the colour map, a binary file of trace positions, and a JSON document that names both and adds
 * depth and centre. The line is first reduced to its last point set, which supplies both the
 * sample count and the positions. The JSON file is opened before the image is made but filled
 * last, because it needs the names of the other two.
 */
#include "kyr_writers/kyr_web/segy_plane_writer.hpp"

#include <bit>
#include <cstring>

#include "kyr_geometry/attributes.hpp"
#include "kyr_geometry/mesh_conversions.hpp"
#include "kyr_geometry/segy_section.hpp"
#include "kyr_geometry/subdivided.hpp"
#include "kyr_helper/json_text.hpp"
#include "kyr_helper/tracing.hpp"

namespace kyr_writers::kyr_web {

namespace {

constexpr const char* kTarget = "kyr_writers::kyr_web::segy_plane_writer";
constexpr double kDefaultSampleInterval = 1000.0;

// Only a double is accepted. An attribute with the right key but another value type is passed
// over, and the default of 1000 applies if no other matches.
double sample_interval(const kyr_geometry::AttributeList& attributes) {
  for (const auto& [key, value] : attributes)
    if (kyr_geometry::object_attribute_key_display(key) == "m_sample_interval")
      if (const auto* v = std::get_if<double>(&value.value)) return *v;
  return kDefaultSampleInterval;
}

// Shifting out the bytes from the lowest up gives little-endian output on any machine. The value
// is narrowed to 32 bits first, so large coordinates should be made relative before they come
// here.
void append_f32_le(std::string& out, double v) {
  const auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(v));
  for (int i = 0; i < 4; ++i) out += static_cast<char>((bits >> (8 * i)) & 0xFF);
}

} // namespace

Status write_segy_2d_planes_json(OutputTarget& target, std::string_view stem, bool depth_from_spacing,
                                 kyr_geometry::BufferedGeometry geometry,
                                 const kyr_geometry::color::ColormapSource& colormap, std::string_view sample_property) {
  // Read before the geometry is moved into `into_single_geometry` on the next step.
  const double interval = sample_interval(geometry.common().attributes);
  KYR_TRY(auto single, kyr_geometry::into_single_geometry(std::move(geometry)));
  if (single.tag() != kyr_geometry::GeometryTag::Segy2D)
    return kyr_helper::fail_message("Expected a segy 2d, but got something else");
  auto* line = single.get_if<kyr_geometry::LineMesh>();
  if (line == nullptr) return kyr_helper::fail_message("Expected a segy 2d, but got something else");
  KYR_TRY(auto point_sets, kyr_geometry::line_mesh_split_linestrings(std::move(*line)));
  if (point_sets.empty())
    return kyr_helper::fail_message("The SEG-Y 2D line has no segments, so it has no trace positions");
  const kyr_geometry::PointSet& traces = point_sets.back();

  KYR_TRY(auto feature, kyr_geometry::segy_feature_property(traces, sample_property));
  const auto [samples, spacing_depth] = feature;
  KYR_DEBUG(kTarget, "Depth: {}, Interval: {}", samples, interval);
  if (samples == 0) return kyr_helper::fail_message(fmt::format("Need a depth > 0, got {}", samples));
  // The count is narrowed to 32 bits for the image below; a larger one would wrap round to a wrong
  // height.
  if (samples > std::numeric_limits<std::uint32_t>::max())
    return kyr_helper::fail_message(fmt::format("Too many samples per trace for an image: {}", samples));
  KYR_TRY(auto positions, kyr_geometry::segy_points_of_geometry(traces.points));

  kyr_geometry::Point center{};
  // Without positions the loop doesn't run, so nothing is divided by 0 and the centre stays at its
  // initial value.
  const double count = static_cast<double>(positions.points.size());
  for (const auto& p : positions.points) {
    center.x += p.x / count;
    center.y += p.y / count;
    center.z += p.z / count;
  }

  std::string point_bytes;
  point_bytes.reserve(positions.points.size() * 12);
  for (const auto& p : positions.points) {
    // Subtracting in double precision keeps detail that a float would lose: near 4,500,000 floats
    // are 0.5 apart, so 4,500,000.2 would become 4,500,000, while its offset of 0.2 from a centre
    // there survives.
    append_f32_le(point_bytes, p.x - center.x);
    append_f32_le(point_bytes, p.y - center.y);
    append_f32_le(point_bytes, p.z - center.z);
  }
  const std::string name(stem);
  KYR_TRY(auto points_file, target.open_file(name + "_points", "bin"));
  KYR_TRY_VOID(points_file.write(point_bytes));
  KYR_TRY(auto json_file, target.open_file(name, "json"));

  KYR_TRY(auto png, kyr_geometry::segy_plane_png(static_cast<std::uint32_t>(samples), traces, colormap, sample_property));
  KYR_TRY(auto png_file, target.open_file(name, "png"));
  KYR_TRY_VOID(png_file.write(png));

  // Either the depth found with the sample property or count times interval: 500 samples at the
  // default interval give 500,000.
  const double depth = depth_from_spacing ? spacing_depth : static_cast<double>(samples) * interval;
  KYR_DEBUG(kTarget, "final depth in `write_segy_2d_planes_json`: {}", depth);

  auto centre_json = kyr_helper::JsonValue::object();
  centre_json.add("x", center.x).add("y", center.y).add("z", center.z);
  auto doc = kyr_helper::JsonValue::object();
  doc.add("url", png_file.name())
      .add("depth", depth)
      .add("points", points_file.name())
      .add("center", std::move(centre_json));
  return json_file.write(kyr_helper::json_text(doc));
}

} // namespace kyr_writers::kyr_web
