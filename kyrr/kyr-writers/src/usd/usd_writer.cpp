// The USD text writer: the whole geometry is collected, profiles and collections merged, grids and
// solids turned into triangle meshes, and one layer written per geometry.

#include "kyr_writers/usd/usd_writer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "kyr_algorithms/segmentable.hpp"
#include "kyr_geometry/box_ops.hpp"
#include "kyr_geometry/mesh_conversions.hpp"
#include "kyr_geometry/regular_grid.hpp"
#include "kyr_geometry/subdivided.hpp"
#include "kyr_helper/number_text.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_writers/color.hpp"
#include "kyr_writers/normals.hpp"

namespace kyr_writers::usd {

namespace kg = kyr_geometry;

namespace {

// The level check and the span in `write_file` share this one name, so a filter on it governs
// both.
constexpr const char* kTarget = "kyr_writers::usd";

void append_number(std::string& out, double v) { out += kyr_helper::shortest_fixed_text(v); }

/// The point in the layer's Y-up frame: (x, z, -y).
void append_point(std::string& out, const kg::Point& p) {
  // The map is a quarter turn about the x axis with determinant +1, so triangle winding survives
  // it: (1, 2, 3) is written as (1, 3, -2).
  out += '(';
  append_number(out, p.x);
  out += ", ";
  append_number(out, p.z);
  out += ", ";
  append_number(out, -p.y);
  out += ')';
}

/// The centre of `lo`..`hi` along one axis, rounded down to whole units, or to the largest power of
/// two below the extent where that is less than a unit (degrees of a small area): an offset from
/// it is never much more than the extent, so that its 32-bit float keeps the position's
/// precision. A flat axis keeps its one value.
double axis_origin(double lo, double hi) {
  const double centre = lo + (hi - lo) / 2;
  const double extent = hi - lo;
  // Written as a negation so that a NaN extent lands here too. A flat axis has extent 0, and its
  // centre is the value itself.
  if (!(extent > 0) || !std::isfinite(extent)) return centre;
  int exponent = 0;
  // `frexp` gives a mantissa in [0.5, 1), so 2^(exponent - 1) is the largest power of two not
  // above the extent. For 0.003 the exponent is -8 and the step 2^-9, about 0.00195; for 5 the
  // power is 4 and the step is capped at 1.
  std::frexp(extent, &exponent);
  const double step = std::min(1.0, std::ldexp(1.0, exponent - 1));
  // For 10..15 the centre 12.5 becomes 12, so offsets run from -2 to 3. Dividing and multiplying
  // by a power of two adds no rounding of its own.
  return std::floor(centre / step) * step;
}

/// The local origin of a layer: the centre of its points' box, per axis as `axis_origin` rounds
/// it. The points are written as 32-bit offsets from it (`point3f`), the origin itself as the
/// prim's double translation, so that positions at projected coordinates keep their millimetres
/// and those in degrees their fractions of one.
kg::Point local_origin(const std::vector<kg::Point>& points) {
  // `front()` below needs at least one point, so an empty geometry gets the zero origin.
  if (points.empty()) return {0, 0, 0};
  kg::Point lo = points.front(), hi = points.front();
  for (const auto& p : points) {
    lo.x = std::min(lo.x, p.x), lo.y = std::min(lo.y, p.y), lo.z = std::min(lo.z, p.z);
    hi.x = std::max(hi.x, p.x), hi.y = std::max(hi.y, p.y), hi.z = std::max(hi.z, p.z);
  }
  return {axis_origin(lo.x, hi.x), axis_origin(lo.y, hi.y), axis_origin(lo.z, hi.z)};
}

// Subtracts in double and in the geometry's own axes; `append_point` turns the result afterwards.
// As that turn is linear, the turned offset plus the turned origin gives the turned point again.
kg::Point offset(const kg::Point& p, const kg::Point& origin) { return {p.x - origin.x, p.y - origin.y, p.z - origin.z}; }

/// The extent of the points: lower and upper corner of their box, in the layer's frame, relative
/// to `origin`.
std::string extent_text(const std::vector<kg::Point>& points, const kg::Point& origin) {
  // Without points the box stays at zero, so the extent is still two finite corners.
  kg::Point lo{0, 0, 0}, hi{0, 0, 0};
  if (!points.empty()) {
    // Starts from the first point, not from the zeros above, which would otherwise pull the box
    // towards the origin.
    lo = hi = offset(points.front(), origin);
    for (const auto& q : points) {
      const kg::Point p = offset(q, origin);
      lo.x = std::min(lo.x, p.x), lo.y = std::min(lo.y, p.y), lo.z = std::min(lo.z, p.z);
      hi.x = std::max(hi.x, p.x), hi.y = std::max(hi.y, p.y), hi.z = std::max(hi.z, p.z);
    }
  }
  // The box is handed over as its lower corner and three edge vectors along the axes.
  const auto box = kg::oriented_box_bounding_box(
      kg::BoundingBox{lo, {hi.x - lo.x, 0, 0}, {0, hi.y - lo.y, 0}, {0, 0, hi.z - lo.z}});
  std::string out = "(";
  append_number(out, box.min.x);
  out += ", ";
  append_number(out, box.min.z);
  out += ", ";
  // Negating y swaps its bounds, so the lower corner takes the upper y: a range of 2..5 becomes
  // -5..-2 on the layer's third axis. Using `min.y` here would turn the extent inside out.
  append_number(out, -box.max.y);
  out += "), (";
  append_number(out, box.max.x);
  out += ", ";
  append_number(out, box.max.z);
  out += ", ";
  append_number(out, -box.min.y);
  out += ')';
  return out;
}

std::string color_text(const kg::AttributeList& attributes) {
  const kg::Color c = pick_preferred_color(attributes, PreferredColor::Constrained);
  // Only red, green and blue are written, since the shader input they fill is a `color3f`; alpha
  // is dropped.
  return fmt::format("{}, {}, {}", kyr_helper::shortest_fixed_text(c.r), kyr_helper::shortest_fixed_text(c.g),
                     kyr_helper::shortest_fixed_text(c.b));
}

// Opens the root prim and its "Geom" scope and leaves both open. The caller adds one geometry prim
// and closes the scope, and `layer_materials` closes the root, so the three pieces have to follow
// in that order. `prim` is used unescaped as default prim and root name.
std::string layer_head(std::string_view prim, std::string_view file_name, const kg::Point& origin) {
  std::string translate;
  // The origin goes through the same axis turn as the points; a translation in the geometry's own
  // axes would move the prim the wrong way.
  append_point(translate, origin);
  return fmt::format("#usda 1.0\n(\n    defaultPrim = \"{0}\"\n    upAxis = \"Y\"\n)\n\n"
                     "def Xform \"{0}\" (\n    assetInfo = {{\n        asset identifier = {1}\n"
                     "        string name = \"{2}\"\n    }}\n    kind = \"component\"\n)\n{{\n"
                     "    double3 xformOp:translate = {3}\n"
                     "    uniform token[] xformOpOrder = [\"xformOp:translate\"]\n\n"
                     "    def Scope \"Geom\"\n    {{\n",
                     prim, usd_asset_path(file_name), usd_string_escape(file_name), translate);
}

// The material path starts with `prim`, which must therefore be the name given to `layer_head` and
// the one in the caller's `material:binding`. The last brace closes the root prim that
// `layer_head` opened.
std::string layer_materials(std::string_view prim, std::string_view color) {
  return fmt::format("    def Scope \"Materials\"\n    {{\n        def Material \"meshMaterial\"\n        {{\n"
                     "            token outputs:surface.connect = </{0}/Materials/meshMaterial/PBRShader.outputs:surface>\n"
                     "\n            def Shader \"PBRShader\"\n            {{\n"
                     "                uniform token info:id = \"UsdPreviewSurface\"\n"
                     "                color3f inputs:diffuseColor = ({1})\n"
                     "                token outputs:surface\n            }}\n        }}\n    }}\n}}",
                     prim, color);
}

} // namespace

// Escapes text for a double-quoted USD string. Quote, backslash and the common control characters
// get their short forms, other control bytes a two-digit hex form such as \x1b, and UTF-8 bytes
// pass unchanged.
std::string usd_string_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // The cast matters where `char` is signed: a UTF-8 byte such as 0xc3 would be negative
        // there, count as below 0x20 and be escaped.
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f)
          out += fmt::format("\\x{:02x}", static_cast<unsigned char>(ch));
        else
          out += ch;
    }
  }
  return out;
}

// Delimits an asset path by single @ signs, or by triple ones as soon as the text itself holds an
// @: "a.usda" becomes "@a.usda@" and "a@b" becomes "@@@a@b@@@".
std::string usd_asset_path(std::string_view text) {
  if (text.find('@') == std::string_view::npos) return fmt::format("@{}@", text);
  std::string out = "@@@";
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i, 3) == "@@@") {
      out += "\\@@@";
      // Together with the loop's own increment this steps over all three signs of the escaped run.
      i += 2;
    } else {
      out += text[i];
    }
  }
  out += "@@@";
  return out;
}

// Builds the point, count and index lists as text first, then opens the file and writes the layer
// in one piece. Points keep their order, so the vertex numbers of the triangles are written
// unchanged.
Status usd_write_mesh(OutputTarget& target, const kg::TriangleMesh& mesh) {
  const std::string color = color_text(mesh.common.attributes);
  std::string points, counts, indices;
  const kg::Point origin = local_origin(mesh.points);
  for (std::size_t i = 0; i < mesh.points.size(); ++i) {
    if (i != 0) points += ", ";
    append_point(points, offset(mesh.points[i], origin));
  }
  for (std::size_t i = 0; i < mesh.primitives.size(); ++i) {
    const auto& t = mesh.primitives[i].vertices;
    if (i != 0) indices += ", ", counts += ", ";
    fmt::format_to(std::back_inserter(indices), "{}, {}, {}", t[0], t[1], t[2]);
    // One count per triangle: two triangles give "3, 3" beside six indices.
    counts += '3';
  }
  // Opened before the head is built, because the head carries the name that the opened file
  // reports.
  KYR_TRY(auto file, target.open_file(mesh.common.name, "usda"));
  std::string text = layer_head("mesh", file.name(), origin);
  // The two closing braces at the end belong to the mesh and to the "Geom" scope opened by
  // `layer_head`.
  fmt::format_to(std::back_inserter(text),
                 "        def Mesh \"mesh\"\n        {{\n"
                 "            float3[] extent = [{}]\n"
                 "            int[] faceVertexCounts = [{}]\n"
                 "            int[] faceVertexIndices = [{}]\n"
                 "            rel material:binding = </mesh/Materials/meshMaterial>\n"
                 "            point3f[] points = [{}]\n"
                 "            uniform token subdivisionScheme = \"none\"\n"
                 "            uniform bool doubleSided = 1\n        }}\n    }}\n\n",
                 extent_text(mesh.points, origin), counts, indices, points);
  text += layer_materials("mesh", color);
  return file.write(std::string_view(text));
}

// Writes the segments as linear curves. Each segment repeats its two end points, so n segments
// give 2n points and n counts of 2, and a vertex shared by two segments appears twice.
Status usd_write_lines(OutputTarget& target, const kg::LineMesh& lines) {
  const std::string color = color_text(lines.common.attributes);
  std::string points, counts;
  const kg::Point origin = local_origin(lines.points);
  // One two-point curve per segment: neighbours in the vertex list need not be joined, and
  // joined vertices need not be neighbours.
  for (std::size_t i = 0; i < lines.primitives.size(); ++i) {
    const auto& s = lines.primitives[i].vertices;
    // Checked before either vertex is read. The file is opened only after the loop, so a bad
    // segment ends the call before any output is opened.
    if (s[0] >= lines.points.size() || s[1] >= lines.points.size())
      return kyr_helper::fail_message(fmt::format("Segment {} of '{}' refers to vertex {} of {}", i, lines.common.name,
                                                  std::max(s[0], s[1]), lines.points.size()));
    if (i != 0) points += ", ", counts += ", ";
    append_point(points, offset(lines.points[s[0]], origin));
    points += ", ";
    append_point(points, offset(lines.points[s[1]], origin));
    counts += '2';
  }
  KYR_TRY(auto file, target.open_file(lines.common.name, "usda"));
  std::string text = layer_head("lines", file.name(), origin);
  fmt::format_to(std::back_inserter(text),
                 "        def BasisCurves \"lines\"\n        {{\n"
                 "            int[] curveVertexCounts = [{}]\n"
                 "            point3f[] points = [{}]\n"
                 "            uniform token type = \"linear\"\n"
                 "            uniform token wrap = \"nonperiodic\"\n"
                 "            float3[] extent = [{}]\n"
                 "            rel material:binding = </lines/Materials/meshMaterial>\n        }}\n    }}\n\n",
                 counts, points, extent_text(lines.points, origin));
  text += layer_materials("lines", color);
  return file.write(std::string_view(text));
}

// Sends a geometry to the mesh or line writer by its tag. Solids and grids are first converted to
// a surface; point sets, voxets and seismic kinds are refused with an error naming the kind.
Status usd_write_geometry(OutputTarget& target, BufferedGeometry geometry) {
  auto refuse = [](std::string geom) {
    return writer_fail(writer_error::UnsupportedGeometryType{std::move(geom), "USD-Writer"});
  };
  switch (geometry.tag()) {
    case GeometryTag::PointSet: return refuse("Pointset");
    case GeometryTag::Voxet:
    case GeometryTag::Segy3D: return refuse("Ordinary Voxet");
    case GeometryTag::Segy2D: return refuse("Segy2D");
    // The tag decides which record is held, so `get_if` for the matching type can be dereferenced
    // without a check.
    case GeometryTag::Tin: return usd_write_mesh(target, *geometry.get_if<kg::TriangleMesh>());
    case GeometryTag::MultiLine: return usd_write_lines(target, *geometry.get_if<kg::LineMesh>());
    case GeometryTag::Tetrahedral:
      return usd_write_mesh(target, kg::tetra_mesh_to_tin(std::move(*geometry.get_if<kg::TetrahedralMesh>())));
    case GeometryTag::SGrid: {
      KYR_TRY(auto mesh, sgrid_surface(geometry, false));
      // The surface goes through this switch again, so its own tag picks the writer.
      return usd_write_geometry(target, std::move(mesh));
    }
    case GeometryTag::ElevationGrid: {
      KYR_TRY(auto mesh, elevation_grid_surface(std::move(*geometry.get_if<kg::RegularGrid>())));
      return usd_write_geometry(target, BufferedGeometry::tin(std::move(mesh)));
    }
    case GeometryTag::Profile:
    case GeometryTag::Collection:
      // `write_file` merges nested parts before it comes here, so this answers direct callers that
      // pass a profile or collection.
      return kyr_helper::fail_message(
          fmt::format("'{}' holds nested parts, which cannot be merged into one USD geometry", geometry.common().name));
  }
  // Reached only for a tag value outside the cases above.
  return kyr_helper::fail_message("Unknown geometry kind");
}

Status UsdGeometryWriter::write_file(OutputTarget& target, GeometrySource& source) const {
  std::optional<kyr_helper::tracing::Span> span;
  // The span is built only when the level is enabled; held in the optional, it then lasts until
  // the function returns, on the error paths too.
  if (kyr_helper::tracing::enabled(kyr_helper::tracing::Level::Info, kTarget)) span.emplace(kTarget, "write_file");
  // Asks the source for its properties before `load`, so the warning is given even when loading or
  // merging fails afterwards.
  warn_properties_left_out("USD", source);
  KYR_TRY(auto whole, source.load());
  KYR_TRY(auto single, kg::into_single_geometry(std::move(whole)));
  return usd_write_geometry(target, std::move(single));
}

} // namespace kyr_writers::usd
