/*
 * Turns the sample values of a SEGY line into coloured PNG images and a textured section mesh.
 * Colours from the colormap are packed into 32-bit words, gathered into a palette if few enough
 * are distinct, and encoded by encode_png_colors. segy2d_textured_section lays each trace along an
 * image row and hangs a strip of triangles below the thinned line, while segy_plane_png lays each
 * trace along a column and write_segy_plane_png stores that image on disk. Both get their colours
 * from packed_trace_colors, so the placement given to the encoder is what tells the two layouts
 * apart.
 */
#include "kyr_geometry/segy_section.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>

#include <fmt/format.h>

#include "kyr_geometry/box_ops.hpp"
#include "kyr_geometry/color/shared_color_funcs.hpp"
#include "kyr_helper/file.hpp"
#include "kyr_helper/number_text.hpp"
#include "kyr_helper/png.hpp"
#include "kyr_helper/tracing.hpp"

namespace kyr_geometry {

namespace {

constexpr std::string_view kSectionTarget = "kyr_geometry::utils::segy_section";

std::uint32_t channel(float component) { return kyr_helper::color_byte_truncated(component); }

Vector3 sub(const Point& a, const Point& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

struct PngJob {
  std::span<const std::uint32_t> packed;
  std::uint32_t width;
  PixelPlacement placement;
};

// The colour at pixel (x, y), if one lands there.
const std::uint32_t* color_at(const PngJob& job, std::uint64_t x, std::uint64_t y) {
  std::uint64_t i;
  if (job.placement.kind == PixelPlacement::Kind::RowMajor) {
    i = y * job.width + x;
  } else {
    // Past the last sample the index would run on into the next trace. With 3 samples, pixel (2,
    // 1) reads colour 7.
    if (y >= job.placement.samples) return nullptr;
    i = x * job.placement.samples + y;
  }
  return i < job.packed.size() ? &job.packed[i] : nullptr;
}

} // namespace

// Red goes in the lowest byte and alpha in the highest: channel bytes 1, 2, 3, 4 pack to
// 0x04030201.
std::uint32_t pack_color(const color::Color& c) {
  return channel(c.r) | (channel(c.g) << 8) | (channel(c.b) << 16) | (channel(c.a) << 24);
}

PaletteIndex palette_index_new(std::span<const std::uint32_t> packed) {
  PaletteIndex p;
  for (std::uint32_t c : packed) {
    p.insert(c);
    // An indexed pixel is one byte, so a palette can hold at most 256 colours; the 257th settles
    // the matter and the rest need not be scanned.
    if (p.size() >= 257) break;
  }
  return p;
}

kyr_helper::Result<std::vector<std::uint8_t>> encode_png_colors(std::span<const std::uint32_t> packed,
                                                                 const PaletteIndex& palette, std::uint32_t width,
                                                                 std::uint32_t height, PixelPlacement placement) {
  if (width == 0 || height == 0) {
    return kyr_helper::fail_message(fmt::format("A PNG image cannot have the size {} x {}", width, height));
  }
  // Every colour must land inside the image.
  if (!packed.empty()) {
    bool inside;
    if (placement.kind == PixelPlacement::Kind::RowMajor) {
      inside = packed.size() <= std::uint64_t{width} * height;
    } else {
      // The zero test guards the division. The last colour's index gives the last column used: 7
      // colours at 3 samples reach column 6 / 3 = 2, so the image must be at least 3 wide and 3
      // high.
      inside = placement.samples != 0 && (packed.size() - 1) / placement.samples < width &&
               std::min<std::uint64_t>(packed.size(), placement.samples) <= height;
    }
    if (!inside) {
      return kyr_helper::fail_message(
          fmt::format("{} colours do not fit an image of {} x {} pixels", packed.size(), width, height));
    }
  }
  const bool indexed = palette.fits_palette();
  KYR_DEBUG(kSectionTarget, "{}", indexed ? "Lut" : "No lut");

  std::vector<kyr_helper::Rgba> table = palette.table();
  // Without colours the table is empty, yet each pixel still gets index 0, so one all-zero entry
  // is added for it to refer to.
  if (indexed && table.empty()) table.push_back({0, 0, 0, 0});
  const PngJob job{packed, width, placement};
  return kyr_helper::encode_png(width, height, table, [&](std::uint32_t y, std::span<std::uint8_t> row) {
    for (std::uint64_t x = 0; x < width; ++x) {
      const std::uint32_t* c = color_at(job, x, y);
      if (indexed) {
        row[x] = c != nullptr ? palette.index_of(*c).value_or(0) : 0;
      } else {
        const auto bytes = kyr_helper::unpack_rgba(c != nullptr ? *c : 0);
        std::copy(bytes.begin(), bytes.end(), row.begin() + static_cast<std::ptrdiff_t>(4 * x));
      }
    }
  });
}

kyr_helper::Result<SegyPoints> segy_points_of_geometry(std::span<const Point> points) {
  if (points.empty()) return kyr_helper::fail_message("No points in SEGY. Aborting.");
  Point lo = points[0], hi = points[0];
  for (const Point& p : points) {
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
  }
  return SegyPoints{points, vector3_length(sub(lo, hi))};
}

// Drops points that lie almost on the straight line between their neighbours. The first and last
// points are kept, and each kept point carries its original index.
std::vector<std::pair<std::size_t, Point>> section_thinning(const SegyPoints& positions) {
  const auto& p = positions.points;
  std::vector<std::pair<std::size_t, Point>> kept;
  if (p.empty()) return kept;
  const double D = positions.diagonal;
  const auto drop = [D](const Point& L, const Point& C, const Point& N) {
    const Vector3 A = sub(L, C);
    const double c = vector3_length(A);
    const double d = vector3_length(sub(N, C));
    double t = c;
    // t measures how far C strays from the line L to N: the vector from C to L, less one of the
    // same length along that line. For L, C, N at x = 0, 100, 200, t is 0 and C is dropped; moved
    // 1 aside, t is about 1 and c > 1e4 * t fails, so C stays. If L and N coincide there is no
    // direction, t stays at c and C is kept.
    if (auto u = normalize_vector3(sub(L, N))) {
      t = vector3_length(Vector3{A[0] - c * (*u)[0], A[1] - c * (*u)[1], A[2] - c * (*u)[2]});
    }
    // The comparisons are strict, so a point that repeats a neighbour, with c or d at 0, is kept.
    return D > 1e6 * t && c > 1e4 * t && d > 1e4 * t;
  };
  kept.emplace_back(0, p[0]);
  Point last = p[0];
  std::size_t i = 1;
  while (i < p.size()) {
    // Each test starts from the last kept point, not from the one just skipped, so a slow bend
    // adds up until a point is kept.
    std::size_t candidate = i;
    while (candidate + 1 < p.size() && drop(last, p[candidate], p[candidate + 1])) ++candidate;
    kept.emplace_back(candidate, p[candidate]);
    last = p[candidate];
    i = candidate + 1;
  }
  return kept;
}

kyr_helper::Result<std::pair<std::uint64_t, double>> segy_feature_property(const Linestring& line,
                                                                           std::string_view name) {
  const GeometryProperty* p = color::find_property_entry(line.common, name);
  if (p == nullptr || p->type() != PropertyValueType::VecFloat32) {
    return kyr_helper::fail_message("Feature property not found " + std::string(name));
  }
  // The longest trace sets the sample count; null traces are skipped.
  std::uint64_t samples = 0;
  for (auto trace : p->values.as<PropertyValueType::VecFloat32>().iter()) {
    if (trace) samples = std::max<std::uint64_t>(samples, trace->size());
  }
  double length = 0;
  for (std::size_t i = 1; i < line.points.size(); ++i) length += vector3_length(sub(line.points[i], line.points[i - 1]));
  const double n = static_cast<double>(line.points.size());
  // The height is the sample count times the line length per point: 100 samples, 50 points and a
  // length of 1000 give 2000.
  return std::pair{samples, static_cast<double>(samples) / n * length};
}

namespace {

kyr_helper::Result<std::vector<std::uint32_t>> packed_trace_colors(const color::ColormapSource& colormap,
                                                                    const PropertyValues& values,
                                                                    std::uint64_t samples_per_trace) {
  KYR_TRY(color::SegyColorIter colors, color::colors_for_segy_traces(colormap, values, samples_per_trace, true));
  std::vector<std::uint32_t> packed;
  // Capped so that a very large count does not claim its memory up front; the vector grows past it
  // as needed.
  packed.reserve(std::min<std::size_t>(colors.remaining(), kMaxReserveAhead));
  while (auto c = colors.next()) packed.push_back(pack_color(*c));
  return packed;
}

kyr_helper::Result<std::uint32_t> image_dimension(std::uint64_t v, std::string_view what) {
  // Without this test the cast would wrap, turning 4294967296 into 0.
  if (v > std::numeric_limits<std::uint32_t>::max()) {
    return kyr_helper::fail_message(fmt::format("out of range integral type conversion attempted: {} {}", what, v));
  }
  return static_cast<std::uint32_t>(v);
}

} // namespace

kyr_helper::Result<SegySectionMesh> segy2d_textured_section(LineMesh line, const color::ColormapSource& colormap,
                                                            std::optional<std::string> property_name) {
  KYR_TRY(std::vector<Linestring> lines, line_mesh_split_linestrings(std::move(line)));
  Linestring ls = std::move(lines.back());
  lines.clear();

  std::string name;
  if (property_name) {
    name = std::move(*property_name);
  } else {
    KYR_TRY(const GeometryProperty* chosen,
            color::select_required_property_by_pattern(ls.common.properties, colormap.regex()));
    name = chosen->name;
  }
  KYR_TRY(auto feature, segy_feature_property(ls, name));
  const auto [samples_per_trace, height] = feature;
  KYR_TRY(const PropertyValues* values, color::find_property_by_name(ls.common, name));
  KYR_TRY(std::vector<std::uint32_t> packed, packed_trace_colors(colormap, *values, samples_per_trace));

  // Checked before the image, whose encoder would refuse a line without points less clearly.
  KYR_TRY(SegyPoints positions, segy_points_of_geometry(ls.points));
  KYR_TRY(std::uint32_t width, image_dimension(samples_per_trace, "width"));
  KYR_TRY(std::uint32_t image_height, image_dimension(ls.points.size(), "height"));
  const PaletteIndex palette = palette_index_new(packed);
  KYR_TRY(std::vector<std::uint8_t> png,
          encode_png_colors(packed, palette, width, image_height, PixelPlacement{PixelPlacement::Kind::RowMajor, 0}));

  SegySectionMesh out;
  out.mesh.common = geometry_common_new(ls.common.name, ls.common.origin, {}, {}, ls.common.temporal_z_axis);
  out.texture_png = std::move(png);
  const float n = static_cast<float>(ls.points.size());
  std::uint64_t k = 0;
  for (const auto& [i, p] : section_thinning(positions)) {
    out.mesh.points.push_back(p);
    out.mesh.points.push_back(Point{p.x, p.y, p.z - height});
    // Uses the index from before thinning and the full point count, so dropping points does not
    // shift the image: index 2 of 4 points gives 0.5.
    const float v = static_cast<float>(i) / n;
    out.tex_coords.push_back({1.0f, v, 0.0f});
    out.tex_coords.push_back({0.0f, v, 0.0f});
    if (k >= 1) {
      // Vertices 2k and 2k + 1 are the top and bottom of kept point k. At k = 1 the triangles are
      // 0, 1, 2 and 1, 3, 2; at k = 0 there is no earlier pair to join.
      out.mesh.primitives.push_back(Triangle{{2 * k - 2, 2 * k - 1, 2 * k}});
      out.mesh.primitives.push_back(Triangle{{2 * k - 1, 2 * k + 1, 2 * k}});
    }
    ++k;
  }
  return out;
}

kyr_helper::Result<std::vector<std::uint8_t>> segy_plane_png(std::uint32_t samples_per_trace, const Linestring& line,
                                                             const color::ColormapSource& colormap,
                                                             std::string_view property_name) {
  KYR_TRY(const PropertyValues* values, color::find_property_by_name(line.common, property_name));
  KYR_TRY(std::vector<std::uint32_t> packed, packed_trace_colors(colormap, *values, samples_per_trace));
  const PaletteIndex palette = palette_index_new(packed);
  KYR_TRY(std::uint32_t width, image_dimension(line.points.size(), "width"));
  return encode_png_colors(packed, palette, width, samples_per_trace,
                           PixelPlacement{PixelPlacement::Kind::ColumnMajor, samples_per_trace});
}

kyr_helper::Result<std::string> write_segy_plane_png(const std::filesystem::path& directory, std::string_view name,
                                                     std::uint32_t samples_per_trace, const Linestring& line,
                                                     const color::ColormapSource& colormap,
                                                     std::string_view property_name) {
  const std::string file_name = kyr_helper::sanitize_file_name(name) + ".png";
  const std::filesystem::path path = directory / file_name;
  // Encoded before a file is opened, so a failure here leaves nothing on disk.
  KYR_TRY(std::vector<std::uint8_t> png, segy_plane_png(samples_per_trace, line, colormap, property_name));

  // A temporary file beside the target, renamed over it once complete.
  const std::filesystem::path temp =
      directory / fmt::format(".{}.{:016x}.tmp", file_name, std::random_device{}() * 0x9e3779b97f4a7c15ULL);
  {
    std::ofstream f(temp, std::ios::binary | std::ios::trunc);
    if (!f) return std::unexpected(kyr_helper::ErrorReport::io(std::error_code(errno, std::generic_category()), temp));
    f.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    // Closed before the check, because buffered bytes may only be written, and fail, at this
    // point.
    f.close();
    if (!f) {
      std::error_code ignored;
      std::filesystem::remove(temp, ignored);
      return std::unexpected(kyr_helper::ErrorReport::io(std::make_error_code(std::errc::io_error), temp));
    }
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  // The temporary file is removed on failure, and an error from that removal is dropped so that
  // the rename error is the one reported.
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return std::unexpected(kyr_helper::ErrorReport::io(ec, path));
  }
  // Returned without the directory; after sanitizing it may differ from the name passed in.
  return file_name;
}

} // namespace kyr_geometry
