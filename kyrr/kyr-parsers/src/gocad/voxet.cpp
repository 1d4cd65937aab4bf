// Voxets and GSurfs: a regular grid placed by the header's axes, the property values from their
// binary files and, for a GSurf, the node heights from its W or Z property's file.

#include <bit>
#include <cmath>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "kyr_geometry/box_ops.hpp"
#include "kyr_geometry/errors.hpp"
#include "kyr_geometry/grids.hpp"
#include "kyr_helper/floats.hpp"
#include "kyr_parsers/gocad/reader.hpp"
#include "reading.hpp"

namespace kyr_parsers::gocad {

namespace {

using kyr_geometry::Vec3;

std::unexpected<kyr_helper::ErrorReport> fail(std::string text) { return kyr_helper::fail_message(std::move(text)); }

/// Rounds half away from zero and saturates; NaN gives 0.
std::int64_t round_saturate(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

Result<Vec3> scaled_unit_normal(double k, const Vec3& a, const Vec3& b) {
  const Vec3 c{a.v * b.w - a.w * b.v, a.w * b.u - a.u * b.w, a.u * b.v - a.v * b.u};
  auto n = kyr_geometry::normalize_vector3(kyr_geometry::to_vector3(c));
  if (!n) return kyr_geometry::geometry_fail(kyr_geometry::geometry_error::InvalidGridOrientation{{a, b, c}});
  return Vec3{(*n)[0] * k, (*n)[1] * k, (*n)[2] * k};
}

double min_of(double a, double b) { return (std::isnan(a) || b < a) ? b : a; }

bool is_height_property(const GridPropertyHeader& h) { return h.name && (*h.name == "W" || *h.name == "Z"); }

/// The height property's file name; a GSurf without one has no heights to read.
Result<std::string> require_elevation_file(const std::optional<std::string>& file) {
  if (!file) return fail("No elevation file found");
  return *file;
}

} // namespace

kyr_helper::Result<std::array<Vec3, 3>> check_voxet_axes(const std::array<double, 3>& n, const std::array<double, 3>& s,
                                                        const std::array<Vec3, 3>& axes) {
  const bool du = n[0] == 1.0, dv = n[1] == 1.0, dw = n[2] == 1.0;
  const int degenerate = int(du) + int(dv) + int(dw);
  if (degenerate >= 2)
    return kyr_helper::fail(kyr_helper::ParserError(kyr_helper::parser_error::OneDimensionalVoxet{}));
  std::array<Vec3, 3> out = axes;
  // The axis of one node keeps the direction and length the header gives it; only one that
  // gives none (zero, or lying in the plane of the other two) takes their normal.
  const auto spans = [](const Vec3& a, const Vec3& b, const Vec3& c) {
    const Vec3 x{b.v * c.w - b.w * c.v, b.w * c.u - b.u * c.w, b.u * c.v - b.v * c.u};
    const double along = std::fabs(a.u * x.u + a.v * x.v + a.w * x.w);
    const double size = std::sqrt(a.u * a.u + a.v * a.v + a.w * a.w) * std::sqrt(x.u * x.u + x.v * x.v + x.w * x.w);
    return size > 0 && along > 1e-9 * size;
  };
  if (dw) {
    if (!spans(axes[2], axes[0], axes[1])) {
      KYR_TRY(out[2], scaled_unit_normal(min_of(s[0], s[1]), axes[0], axes[1]));
    }
  } else if (dv) {
    if (!spans(axes[1], axes[0], axes[2])) {
      KYR_TRY(out[1], scaled_unit_normal(min_of(s[0], s[2]), axes[0], axes[2]));
    }
  } else if (du) {
    if (!spans(axes[0], axes[1], axes[2])) {
      KYR_TRY(out[0], scaled_unit_normal(min_of(s[1], s[2]), axes[1], axes[2]));
    }
  }
  return out;
}

namespace {

/// Pushes the `count` heights of a GSurf's elevation file from `offset` on, in file order, as
/// elements of `form`: a height equal to the no-data height is pushed as missing; the others are
/// scaled by the z factor `f`, or turned round where the raw AXIS_W points down (`raw_wz`).
Status push_gsurf_heights(InputFile& heights, GridElementForm form, std::uint64_t offset, std::uint64_t count,
                          double height_no_data, double f, double raw_wz, kyr_geometry::GeometrySink& sink) {
  const std::size_t esize = grid_element_size(form);
  std::vector<char> buffer(kChunkSize - kChunkSize % esize);
  // Each comparison with the no-data height is traced only when its trace is on.
  const bool traced = kyr_helper::approx_traced();
  // A 4-byte file holds the declared no-data height as its nearest 32-bit float, which differs
  // from the declared value where that has more digits than a float holds (-99999.99, -1e+30):
  // the stored form stands for no height as well.
  std::optional<double> stored_no_data;
  if (form == GridElementForm::Float32 &&
      (std::isinf(height_no_data) || std::fabs(height_no_data) <= std::numeric_limits<float>::max()))
    stored_no_data = static_cast<float>(height_no_data);
  if (offset > 0) KYR_TRY_VOID(heights.seek(offset));
  std::uint64_t left = count * esize;
  while (left > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
    KYR_TRY(std::size_t got, read_full(heights, std::span(buffer).first(want)));
    if (got < want) return fail("Failed to read elevation data");
    left -= got;
    const auto* b = reinterpret_cast<const unsigned char*>(buffer.data());
    for (std::size_t i = 0; i < got; i += esize) {
      std::uint64_t word = 0;
      for (std::size_t k = 0; k < esize; ++k) word = (word << 8) | b[i + k];
      double h = 0;
      switch (form) {
      case GridElementForm::Float32: h = std::bit_cast<float>(static_cast<std::uint32_t>(word)); break;
      case GridElementForm::Float64: h = std::bit_cast<double>(word); break;
      case GridElementForm::Int8: h = static_cast<std::int8_t>(word); break;
      case GridElementForm::UInt8:
      case GridElementForm::UInt16:
      case GridElementForm::UInt32: h = static_cast<double>(word); break;
      case GridElementForm::Int16: h = static_cast<std::int16_t>(word); break;
      case GridElementForm::Int32: h = static_cast<std::int32_t>(word); break;
      }
      std::optional<double> z;
      const bool none = (stored_no_data && h == *stored_no_data) ||
                        (traced ? kyr_helper::approx_eq(h, height_no_data) : kyr_helper::approx_eq_quiet(h, height_no_data));
      if (!none) z = (raw_wz < 0) ? (f >= 0 ? -h : h) : h * f;
      KYR_TRY(std::uint64_t index, sink.push_elevation(z));
      (void)index;
    }
  }
  return {};
}

} // namespace

namespace detail {

Status read_voxet_object(const std::vector<GocadRecord>& records, const GocadReadOptions& options,
                         const FileSource& source, GocadObjectKind kind, kyr_geometry::GeometrySink& sink) {
  const bool gsurf = kind == GocadObjectKind::GSurf2D;
  KYR_TRY(GocadGeomInfo info, GocadGeomInfo::from_records(records, options.temporal_z_axis, kind));
  const double f = info.z_factor_or_default();

  KYR_TRY(auto o, grid_axis_entry(records, gsurf ? "ORIGIN" : "AXIS_O", 3));
  KYR_TRY(auto u, grid_axis_entry(records, "AXIS_U", 3));
  KYR_TRY(auto v, grid_axis_entry(records, "AXIS_V", 3));
  KYR_TRY(auto w, grid_axis_entry(records, "AXIS_W", 3));
  KYR_TRY(auto mn, grid_axis_entry(records, "AXIS_MIN", 3));
  KYR_TRY(auto mx, grid_axis_entry(records, "AXIS_MAX", 3));
  KYR_TRY(auto n, grid_axis_entry(records, "AXIS_N", gsurf ? 2 : 3));

  std::array<double, 3> s{};
  kyr_geometry::GridBound bounds;
  std::int64_t* lower[3] = {&bounds.lower.x, &bounds.lower.y, &bounds.lower.z};
  std::int64_t* upper[3] = {&bounds.upper.x, &bounds.upper.y, &bounds.upper.z};
  constexpr std::string_view axis_names[3] = {"U", "V", "W"};
  // A voxet axis of one node holds its one layer at AXIS_MIN along the axis: the layer is placed
  // there (index 0), one step of AXIS_MAX - AXIS_MIN (or of the axis vector itself, where they
  // are equal) thick.
  std::array<bool, 3> single{};
  for (int i = 0; i < 3; ++i) single[i] = !gsurf && n[i] == 1.0;
  for (int i = 0; i < 3; ++i) {
    if (single[i]) {
      s[i] = mx[i] != mn[i] ? mx[i] - mn[i] : 1.0;
      *lower[i] = 0;
      *upper[i] = 1;
      continue;
    }
    // Equal bounds give a step of 0 and grid indices of infinity or NaN: such an axis places nothing.
    if (mn[i] == mx[i])
      return fail(fmt::format("AXIS_MIN equals AXIS_MAX on the {} axis ({}): the grid has no extent along it",
                              axis_names[i], mn[i]));
    s[i] = (mx[i] - mn[i]) / n[i];
    *lower[i] = round_saturate(mn[i] / s[i]);
    *upper[i] = round_saturate(mx[i] / s[i]);
  }
  std::array<Vec3, 3> axes{Vec3{u[0], u[1], u[2]}, Vec3{v[0], v[1], v[2]}, Vec3{w[0], w[1], w[2]}};
  const double raw_wz = w[2];
  if (!gsurf) {
    KYR_TRY(axes, check_voxet_axes(n, s, axes));
  }
  kyr_geometry::GridOrientation orientation;
  Vec3* dirs[3] = {&orientation.u_direction, &orientation.v_direction, &orientation.w_direction};
  const double g = info.xy_unit_factor;
  for (int i = 0; i < 3; ++i) *dirs[i] = Vec3{s[i] * axes[i].u * g, s[i] * axes[i].v * g, s[i] * axes[i].w * f};
  info.origin = kyr_geometry::Point{o[0] * g, o[1] * g, o[2] * f};
  for (int i = 0; i < 3; ++i) {
    if (!single[i] || mn[i] == 0) continue;
    info.origin.x += mn[i] * axes[i].u * g;
    info.origin.y += mn[i] * axes[i].v * g;
    info.origin.z += mn[i] * axes[i].w * f;
  }
  // Numbers near the largest double make a step or a corner of the grid overflow: such a grid
  // would be stored with infinite or NaN places.
  const auto& p0 = info.origin;
  if (!std::isfinite(p0.x) || !std::isfinite(p0.y) || !std::isfinite(p0.z))
    return fail(fmt::format("The {} is not placed at finite coordinates: its {} is ({}, {}, {}); the reader takes "
                            "grids whose places are finite numbers",
                            object_kind_name(kind), gsurf ? "ORIGIN" : "AXIS_O", p0.x, p0.y, p0.z));
  if (const auto a = kyr_geometry::grid_first_non_finite_axis(p0, orientation, bounds))
    return fail(fmt::format("The {} axis of the {} is not placed at finite coordinates: AXIS_{} ({}, {}, {}) from "
                            "AXIS_MIN {} to AXIS_MAX {} in {} steps gives the step {} and places past the largest "
                            "double; the reader takes grids whose places are finite numbers",
                            axis_names[*a], object_kind_name(kind), axis_names[*a], axes[*a].u, axes[*a].v,
                            axes[*a].w, mn[*a], mx[*a], n[*a], s[*a]));

  // Property values in an ASCII data file are not read: refused rather than left out.
  for (const auto& r : records) {
    const auto* e = std::get_if<record::PropertyEntry>(&r);
    if (e == nullptr || e->name != "ASCII_DATA_FILE") continue;
    const std::string named = e->words.empty() ? std::string() : lossy_text(e->words.front());
    return fail(fmt::format("The {} gives its property values in the ASCII data file {}; only binary property "
                            "files (PROP_FILE) can be read",
                            object_kind_name(kind), named.empty() ? "(unnamed)" : named));
  }
  // A voxet without properties is a grid of no values (our GOCAD writer writes one for such a
  // grid) and is read as that; a GSurf needs its height property.
  KYR_TRY(std::vector<GridPropertyHeader> headers, read_property_headers(records, gsurf));
  const GridPropertyHeader* height = nullptr;
  if (gsurf) {
    for (const auto& h : headers) {
      if (is_height_property(h)) {
        height = &h;
        break;
      }
    }
    if (height == nullptr)
      return kyr_helper::fail(
          kyr_helper::ParserError(kyr_helper::parser_error::BrokenGSurf{"GSurf is missing height property."}));
  }
  std::optional<kyr_geometry::RegionFlags> region_flags;
  if (info.has_regions()) {
    KYR_TRY(auto flags_file, open_companion(source, *info.region_flags_file));
    KYR_TRY(auto flags, read_region_flags(info, *flags_file, *info.region_flags_file));
    region_flags = std::move(flags);
  }
  KYR_TRY(std::vector<GridPropertySlot> slots, create_property_slots(headers, kind, options.requests, std::nullopt));
  kyr_geometry::PropertyList properties;
  for (const auto& slot : slots) properties.push_back(slot.property);

  const std::optional<std::uint64_t> nodes = kyr_geometry::grid_bounds_count(bounds);
  if (!nodes) return fail(fmt::format("The {} has more nodes than can be counted", object_kind_name(kind)));
  GridFileExtents extents;
  if (region_flags)
    extents.emplace_back(*info.region_flags_file, static_cast<std::uint64_t>(info.flags_offset.value_or(0)) +
                                                      static_cast<std::uint64_t>(info.flags_array_length.value_or(0)) *
                                                          static_cast<std::uint64_t>(info.flags_esize.value_or(0)));
  std::unique_ptr<InputFile> heights;
  double height_no_data = -9999.0;
  GridElementForm height_form = GridElementForm::Float32;
  std::uint64_t height_offset = 0;
  if (gsurf) {
    KYR_TRY(const std::string elevation_file, require_elevation_file(height->file));
    KYR_TRY(height_form, grid_element_form(*height));
    height_offset = static_cast<std::uint64_t>(height->offset.value_or(0));
    KYR_TRY(const std::uint64_t size, companion_size(source, elevation_file));
    const std::uint64_t end = height_offset + *nodes * grid_element_size(height_form);
    if (size < end)
      return fail(fmt::format("Failed to read elevation data: the elevation file {} holds {} bytes, and its {} "
                              "heights ({} bytes each, from offset {}) need {}",
                              elevation_file, size, *nodes, grid_element_size(height_form), height_offset, end));
    extents.emplace_back(elevation_file, end);
    KYR_TRY(heights, open_companion(source, elevation_file));
    if (height->no_data)
      if (const auto* d = std::get_if<double>(&*height->no_data)) height_no_data = *d;
  }

  KYR_TRY_VOID(start_gocad_geometry(sink, info, std::move(properties)));
  kyr_geometry::GridPartLayout layout{bounds, orientation, std::nullopt, std::nullopt};
  std::vector<std::uint8_t> flag_bytes;
  if (region_flags) {
    flag_bytes = std::move(region_flags->flag_data);
    region_flags->flag_data.clear();
    layout.region_flags = std::move(region_flags);
  }
  if (gsurf) layout.elevation.emplace();
  KYR_TRY_VOID(sink.begin_part(gsurf ? kyr_geometry::GeometryTag::ElevationGrid : kyr_geometry::GeometryTag::Voxet,
                               {}, std::nullopt, std::move(layout), std::nullopt));
  if (!flag_bytes.empty()) KYR_TRY_VOID(sink.push_region_flag_bytes(flag_bytes));
  KYR_TRY_VOID(read_property_files(headers, slots, source, kind, *nodes, extents, sink));
  if (slots.empty() && !extents.empty()) KYR_TRY_VOID(check_no_bytes_past(source, extents, kind));

  if (gsurf)
    KYR_TRY_VOID(push_gsurf_heights(*heights, height_form, height_offset, *nodes, height_no_data, f, raw_wz, sink));
  KYR_TRY_VOID(sink.end_part());
  return sink.end_geometry();
}

} // namespace detail

} // namespace kyr_parsers::gocad
