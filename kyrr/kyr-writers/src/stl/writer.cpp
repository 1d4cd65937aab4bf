#include "kyr_writers/stl/stl_writer.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <span>

#include "kyr_algorithms/segmentable.hpp"
#include "kyr_geometry/errors.hpp"
#include "kyr_geometry/regular_grid.hpp"
#include "kyr_geometry/subdivided.hpp"
#include "kyr_helper/number_text.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_writers/normals.hpp"
#include "kyr_writers/registry.hpp"

namespace kyr_writers::stl {

namespace kg = kyr_geometry;

namespace {

constexpr std::size_t kBuffer = 8192;
constexpr const char* kTarget = "kyr_writers::stl";

// The largest distance by which the facets written on this thread move a corner: STL holds
// 32-bit coordinates and no local origin, so projected coordinates lose their millimetres.
thread_local double t_float_loss = 0;

void note_float_loss(std::span<const kg::Point> points) {
  for (const auto& p : points)
    for (double v : {p.x, p.y, p.z})
      if (std::isfinite(v)) t_float_loss = std::max(t_float_loss, std::fabs(double(static_cast<float>(v)) - v));
}

Result<std::vector<StlFacet>> tin_facets(const kg::TriangleMesh& mesh) {
  note_float_loss(mesh.points);
  std::vector<StlFacet> facets;
  facets.reserve(mesh.primitives.size());
  for (const auto& t : mesh.primitives) {
    KYR_TRY(auto f, stl_facet_of_triangle(t, mesh.points));
    facets.push_back(f);
  }
  return facets;
}

void put_u32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

/// Whether the STL writer refuses `part` in a collection of more than one part.
bool unmergeable(const BufferedGeometry& part) {
  const auto t = part.tag();
  return part.is_subdivided() || t == GeometryTag::SGrid || t == GeometryTag::ElevationGrid ||
         t == GeometryTag::Voxet || t == GeometryTag::Segy3D;
}

/// The facets of a collection taken from its source part by part, as the merged parts give them:
/// TIN parts (the first part's kind; parts of other kinds are left out, as the merge leaves them)
/// are never held all at once. A collection whose first part is no TIN is loaded whole.
Result<std::vector<StlFacet>> collection_facets(GeometrySource& source) {
  KYR_TRY(auto first, source.next_part());
  if (!first) return kyr_helper::fail(kg::GeometryError{kg::geometry_error::EmptyCollection{}});
  KYR_TRY(auto second, source.next_part());
  if (first->tag() != GeometryTag::Tin || (second && unmergeable(*first))) {
    kg::SubdividedGeometry whole{kg::geometry_common_new(source.name(), {}, {}, {}, false), {}};
    whole.parts.push_back(std::move(*first));
    if (second) whole.parts.push_back(std::move(*second));
    while (true) {
      KYR_TRY(auto part, source.next_part());
      if (!part) break;
      whole.parts.push_back(std::move(*part));
    }
    return stl_facets_of_geometry(BufferedGeometry::collection(std::move(whole)));
  }
  KYR_TRY(auto facets, tin_facets(std::get<kg::TriangleMesh>(first->record())));
  for (std::optional<BufferedGeometry> part = std::move(second); part;) {
    if (unmergeable(*part)) return kyr_helper::fail_message("The STL writer cannot merge grid or nested collection parts");
    if (part->tag() == GeometryTag::Tin) {
      const auto& mesh = std::get<kg::TriangleMesh>(part->record());
      note_float_loss(mesh.points);
      for (const auto& t : mesh.primitives) {
        KYR_TRY(auto f, stl_facet_of_triangle(t, mesh.points));
        facets.push_back(f);
      }
    }
    KYR_TRY(part, source.next_part());
  }
  return facets;
}

} // namespace

Result<StlFacet> stl_facet_of_triangle(const kg::Triangle& triangle, std::span<const kg::Point> points) {
  // A facet normal is a unit vector (readers and checkers expect it); a facet without area has
  // none and keeps the normal (0, 0, 0), which readers take as "compute it from the corners".
  KYR_TRY(const auto n, triangle_unit_normal(triangle, points));
  const kg::Vector3 u = n.value_or(kg::Vector3{0, 0, 0});
  StlFacet f{};
  f[0] = static_cast<float>(u[0]);
  f[1] = static_cast<float>(u[1]);
  f[2] = static_cast<float>(u[2]);
  for (std::size_t c = 0; c < 3; ++c) {
    const kg::Point& p = points[triangle.vertices[c]];
    f[3 + 3 * c] = static_cast<float>(p.x);
    f[4 + 3 * c] = static_cast<float>(p.y);
    f[5 + 3 * c] = static_cast<float>(p.z);
  }
  return f;
}

Result<std::vector<StlFacet>> stl_facets_of_geometry(BufferedGeometry g) {
  switch (g.tag()) {
  case GeometryTag::Tin: return tin_facets(std::get<kg::TriangleMesh>(g.record()));
  case GeometryTag::Tetrahedral: {
    KYR_TRY(auto surface, compute_mesh_normals(std::get<kg::TetrahedralMesh>(std::move(g).take_record()), false));
    return tin_facets(surface.first);
  }
  case GeometryTag::SGrid: {
    KYR_TRY(auto mesh, sgrid_surface(g, false));
    return stl_facets_of_geometry(std::move(mesh));
  }
  case GeometryTag::ElevationGrid: {
    KYR_TRY(auto mesh, elevation_grid_surface(std::get<kg::RegularGrid>(std::move(g).take_record())));
    return tin_facets(mesh);
  }
  case GeometryTag::Collection: {
    auto& parts = std::get<kg::SubdividedGeometry>(g.record()).parts;
    for (auto& part : parts) {
      if (parts.size() > 1 && unmergeable(part))
        return kyr_helper::fail_message("The STL writer cannot merge grid or nested collection parts");
      // STL holds no properties: parts whose property lists disagree merge all the same, as
      // they do part by part from a source.
      if (parts.size() > 1) part.common().properties.clear();
    }
    KYR_TRY(auto merged, kg::merge_parts(std::get<kg::SubdividedGeometry>(std::move(g).take_record())));
    return stl_facets_of_geometry(std::move(merged));
  }
  default: return kyr_helper::fail_message("Unsupported geometry kind");
  }
}

std::vector<std::uint8_t> stl_file_bytes(std::span<const StlFacet> facets) {
  std::vector<std::uint8_t> out(84 + 50 * facets.size(), 0);
  put_u32(out.data() + 80, static_cast<std::uint32_t>(facets.size()));
  std::uint8_t* p = out.data() + 84;
  for (const auto& f : facets) {
    for (float v : f) {
      put_u32(p, std::bit_cast<std::uint32_t>(v));
      p += 4;
    }
    p += 2;
  }
  return out;
}

Status StlGeometryWriter::write_file(OutputTarget& target, GeometrySource& source) const {
  warn_properties_left_out("STL", source);
  std::string name;
  std::vector<StlFacet> facets;
  t_float_loss = 0;
  if (source.tag() == GeometryTag::Collection) {
    // Part by part: a collection of many small parts is not held whole beside its facets.
    name = source.name();
    KYR_TRY(facets, collection_facets(source));
  } else {
    KYR_TRY(auto geometry, source.load());
    name = geometry.common().name;
    KYR_TRY(facets, stl_facets_of_geometry(std::move(geometry)));
  }
  if (facets.size() > std::numeric_limits<std::uint32_t>::max())
    return kyr_helper::fail_message("Too many triangles for one STL file");
  // Only a facet without area has the zero normal.
  warn_degenerate_triangles(static_cast<std::uint64_t>(std::count_if(facets.begin(), facets.end(), [](const StlFacet& f) {
                              return f[0] == 0 && f[1] == 0 && f[2] == 0;
                            })),
                            "(0, 0, 0)");
  if (t_float_loss > 1e-3)
    KYR_WARN(kTarget, "STL holds 32-bit coordinates without a local origin: the corners of '{}' are written up to {} m "
             "away from their places", name, kyr_helper::shortest_fixed_text(t_float_loss));
  KYR_TRY(auto file, target.open_file(name, "stl"));
  std::uint8_t header[84] = {};
  put_u32(header + 80, static_cast<std::uint32_t>(facets.size()));
  KYR_TRY_VOID(file.write(std::span<const std::uint8_t>(header, 84)));
  std::vector<std::uint8_t> buffer;
  buffer.reserve(kBuffer);
  for (const auto& f : facets) {
    std::uint8_t rec[50] = {};
    for (std::size_t i = 0; i < 12; ++i) put_u32(rec + 4 * i, std::bit_cast<std::uint32_t>(f[i]));
    buffer.insert(buffer.end(), rec, rec + 50);
    if (buffer.size() + 50 > kBuffer) {
      KYR_TRY_VOID(file.write(buffer));
      buffer.clear();
    }
  }
  return file.write(buffer);
}

void register_format(WriterRegistry& registry) {
  registry.add(WriterFormat{
      FileFormat::STL,
      "STL",
      {"stl"},
      writer_options_tag<writer_options::Stl>(),
      [](const WriterOptionsAbi&) -> Result<std::unique_ptr<GeometryWriter>> {
        return std::make_unique<StlGeometryWriter>();
      },
  });
}

} // namespace kyr_writers::stl
