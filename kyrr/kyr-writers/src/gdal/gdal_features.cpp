// The features of the GDAL vector writers: GDAL geometries built from whole geometries, and
// from the pieces of a merged source as they arrive.

#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "kyr_geometry/color/shared_color_types.hpp"
#include "kyr_geometry/geometric_helpers.hpp"
#include "kyr_geometry/mesh.hpp"
#include "kyr_geometry/subdivided.hpp"
#include "kyr_helper/file.hpp"
#include "kyr_helper/gdal_setup.hpp"
#include "kyr_helper/time.hpp"

#include "gdal_support.hpp"
#include "merged_stream.hpp"

namespace kyr_writers::gdal {

namespace kg = kyr_geometry;
using kg::AttributeList;
using kg::ObjectAttributeKey;
using kg::ObjectAttributeValue;

// Builds one feature on the layer's definition and writes it into the layer. The geometry is taken
// by value and belongs to the feature from here on, so a caller has to finish it before passing it
// in.
Status create_gdal_feature(OGRLayerH layer, Geometry geometry, const FieldSetter& fields,
                           const kyr_helper::GdalErrorScope& scope) {
  Feature f(OGR_F_Create(OGR_L_GetLayerDefn(layer)));
  if (!f) return gdal_failure("OGR_F_Create", scope);
  // The geometry is released up front because OGR_F_SetGeometryDirectly takes ownership even when
  // it fails; keeping it in the wrapper as well would free it twice.
  if (OGR_F_SetGeometryDirectly(f.get(), geometry.release()) != OGRERR_NONE)
    return gdal_failure("OGR_F_SetGeometry", scope);
  // Fields have to be set before OGR_L_CreateFeature, which writes the feature as it stands at
  // that moment.
  fields.apply(f.get());
  const OGRErr err = OGR_L_CreateFeature(layer, f.get());
  if (err != OGRERR_NONE) return gdal_failure(fmt::format("OGR_L_CreateFeature (error code {})", err), scope);
  return {};
}

Result<Geometry> new_geometry(OGRwkbGeometryType t, const kyr_helper::GdalErrorScope& scope) {
  Geometry g(OGR_G_CreateGeometry(t));
  if (!g) return gdal_failure("OGR_G_CreateGeometry", scope);
  return g;
}

// Moves `child` into `parent`, which frees it from then on. The child must be complete when it is
// passed, since the caller no longer holds it afterwards.
Status add_directly(OGRGeometryH parent, Geometry child, const kyr_helper::GdalErrorScope& scope) {
  if (OGR_G_AddGeometryDirectly(parent, child.get()) != OGRERR_NONE) return gdal_failure("OGR_G_AddGeometryDirectly", scope);
  // Released only after success: OGR_G_AddGeometryDirectly leaves a refused child with the caller,
  // and the early return above then lets the wrapper free it.
  child.release();
  return {};
}

Result<Geometry> point_geometry(const kg::Point& p, const kyr_helper::GdalErrorScope& scope) {
  KYR_TRY(Geometry g, new_geometry(wkbPointZM, scope));
  // On a point geometry OGR_G_AddPoint sets the coordinates rather than appending a vertex.
  OGR_G_AddPoint(g.get(), p.x, p.y, p.z);
  return g;
}

// Writes a whole line mesh as a single feature, one line string for each chain that
// segments_to_linestrings returns. The record must hold a LineMesh, as std::get throws otherwise.
// If there are no chains, a feature with an empty multi line string is still created.
Status write_multiline_feature(const kg::BufferedGeometry& g, OGRLayerH layer, const FieldSetter& fields,
                               const kyr_helper::GdalErrorScope& scope) {
  KYR_TRY(const auto lines, kg::segments_to_linestrings(std::get<kg::LineMesh>(g.record())));
  KYR_TRY(Geometry multi, new_geometry(wkbMultiLineStringZM, scope));
  for (const auto& line : lines) {
    KYR_TRY(Geometry ls, new_geometry(wkbLineStringZM, scope));
    for (const auto& p : line) OGR_G_AddPoint(ls.get(), p.x, p.y, p.z);
    KYR_TRY_VOID(add_directly(multi.get(), std::move(ls), scope));
  }
  return create_gdal_feature(layer, std::move(multi), fields, scope);
}

// Writes a triangle mesh as a single TIN feature, nesting ring in triangle and triangle in TIN.
// Nothing reaches the layer until every triangle has been converted, so a bad index leaves no
// partial feature behind.
Status write_tin_feature(const kg::BufferedGeometry& g, OGRLayerH layer, const FieldSetter& fields,
                         const kyr_helper::GdalErrorScope& scope) {
  const auto& mesh = std::get<kg::TriangleMesh>(g.record());
  KYR_TRY(Geometry tin, new_geometry(wkbTINZM, scope));
  for (const auto& t : mesh.primitives) {
    // All three indices are checked before the ring is built, because the lookup in `mesh.points`
    // below is unchecked.
    for (auto v : t.vertices)
      if (v >= mesh.points.size())
        return kyr_helper::fail_message(
            fmt::format("Triangle refers to vertex {} of a mesh with {} points", v, mesh.points.size()));
    KYR_TRY(Geometry tri, new_geometry(wkbTriangleZM, scope));
    KYR_TRY(Geometry ring, new_geometry(wkbLinearRing, scope));
    // Four points close the ring: i % 3 gives 0, 1, 2, 0, so a triangle with vertices 7, 8, 9 is
    // written as 7, 8, 9, 7.
    for (int i = 0; i < 4; ++i) {
      const auto& p = mesh.points[t.vertices[static_cast<std::size_t>(i % 3)]];
      OGR_G_AddPoint(ring.get(), p.x, p.y, p.z);
    }
    KYR_TRY_VOID(add_directly(tri.get(), std::move(ring), scope));
    KYR_TRY_VOID(add_directly(tin.get(), std::move(tri), scope));
  }
  return create_gdal_feature(layer, std::move(tin), fields, scope);
}

// Chooses the feature layout from the geometry's tag, which must agree with the type held in its
// record. A tag without a case here is refused with an error.
Status write_geometry_features(const kg::BufferedGeometry& g, OGRLayerH layer, const FieldSetter& fields,
                               const kyr_helper::GdalErrorScope& scope) {
  switch (g.tag()) {
  case kg::GeometryTag::PointSet: {
    const auto& ps = std::get<kg::PointSet>(g.record());
    // A point set with properties becomes one feature per point, all with the same `fields`; the
    // property values themselves are not written here, but in write_point_features. Without
    // properties the points share one multi point feature. An empty set therefore gives no feature
    // in the first case and one empty feature in the second.
    if (!g.common().properties.empty()) {
      for (const auto& p : ps.points) {
        KYR_TRY(Geometry pg, point_geometry(p, scope));
        KYR_TRY_VOID(create_gdal_feature(layer, std::move(pg), fields, scope));
      }
      return {};
    }
    KYR_TRY(Geometry multi, new_geometry(wkbMultiPointZM, scope));
    for (const auto& p : ps.points) {
      KYR_TRY(Geometry pg, point_geometry(p, scope));
      KYR_TRY_VOID(add_directly(multi.get(), std::move(pg), scope));
    }
    return create_gdal_feature(layer, std::move(multi), fields, scope);
  }
  case kg::GeometryTag::MultiLine: return write_multiline_feature(g, layer, fields, scope);
  case kg::GeometryTag::Tin: return write_tin_feature(g, layer, fields, scope);
  default: return kyr_helper::fail_message(std::string(kLayerKindRefused));
  }
}

namespace {

/// The vertices of a piece, held for its elements to refer to.
Result<std::vector<kg::Point>> piece_points(kg::StreamedGeometry& g) {
  std::vector<kg::Point> out;
  auto points = g.take_points();
  // A piece without a point stream gives an empty list, so any element that refers to a vertex
  // then fails its caller's range check.
  if (!points) return out;
  while (auto item = (*points)->next()) {
    KYR_TRY(const kg::Point p, std::move(*item));
    out.push_back(p);
  }
  return out;
}

/// The segments of a piece as line strings of `multi`: a segment that starts where the one
/// before ended continues its line string, any other starts a new one.
Status add_piece_lines(kg::StreamedGeometry& g, OGRGeometryH multi, const kyr_helper::GdalErrorScope& scope) {
  // The points are read in full first, since an element may refer to any of them. Indices count
  // within this piece, not across the merged source.
  KYR_TRY(const auto points, piece_points(g));
  auto elements = g.take_elements();
  if (!elements) return {};
  Geometry line;
  // Index of the vertex the open line string ends on. It is optional because 0 is a valid index,
  // and it is local, so a line string never continues from one piece into the next.
  std::optional<std::uint64_t> last;
  while (auto item = (*elements)->next()) {
    KYR_TRY(const kg::ElementIndices e, std::move(*item));
    if (e.count != 2) return kyr_helper::fail_message(fmt::format("'{}' holds an element of {} vertices among its segments", g.header().name, e.count));
    for (std::size_t i = 0; i < 2; ++i)
      if (e.v[i] >= points.size())
        return kyr_helper::fail_message(
            fmt::format("Segment refers to vertex {} of a line with {} points", e.v[i], points.size()));
    // Segments (0,1), (1,2), (5,6) give two line strings: 0-1-2, then 5-6 because 5 differs from
    // the last end, 2. Only exact index equality joins segments; two vertices with equal
    // coordinates do not.
    if (!last || e.v[0] != *last) {
      if (line) KYR_TRY_VOID(add_directly(multi, std::move(line), scope));
      KYR_TRY(line, new_geometry(wkbLineStringZM, scope));
      const auto& a = points[e.v[0]];
      OGR_G_AddPoint(line.get(), a.x, a.y, a.z);
    }
    const auto& b = points[e.v[1]];
    OGR_G_AddPoint(line.get(), b.x, b.y, b.z);
    last = e.v[1];
  }
  // The loop hands over a line string only when the next one starts, so the last one is still open
  // here. It is null if the piece had no segments.
  if (line) KYR_TRY_VOID(add_directly(multi, std::move(line), scope));
  return {};
}

/// The triangles of a piece as triangles of `tin`, each ring closed on its first vertex.
Status add_piece_triangles(kg::StreamedGeometry& g, OGRGeometryH tin, const kyr_helper::GdalErrorScope& scope) {
  KYR_TRY(const auto points, piece_points(g));
  auto elements = g.take_elements();
  if (!elements) return {};
  while (auto item = (*elements)->next()) {
    KYR_TRY(const kg::ElementIndices e, std::move(*item));
    // The count is checked before the first three entries of `e.v` are taken as a triangle.
    if (e.count != 3) return kyr_helper::fail_message(fmt::format("'{}' holds an element of {} vertices among its triangles", g.header().name, e.count));
    for (std::size_t i = 0; i < 3; ++i)
      if (e.v[i] >= points.size())
        return kyr_helper::fail_message(
            fmt::format("Triangle refers to vertex {} of a mesh with {} points", e.v[i], points.size()));
    KYR_TRY(Geometry tri, new_geometry(wkbTriangleZM, scope));
    KYR_TRY(Geometry ring, new_geometry(wkbLinearRing, scope));
    for (std::size_t i = 0; i < 4; ++i) {
      const auto& p = points[e.v[i % 3]];
      OGR_G_AddPoint(ring.get(), p.x, p.y, p.z);
    }
    KYR_TRY_VOID(add_directly(tri.get(), std::move(ring), scope));
    KYR_TRY_VOID(add_directly(tin, std::move(tri), scope));
  }
  return {};
}


} // namespace

// Writes a merged source either as one feature that gathers every piece, or as one feature per
// point if it is a point set with properties. The gathered feature is created only after the last
// piece, so an earlier failure writes nothing; in the per-point case the features created before a
// failure have already been passed to the layer.
Status write_merged_features(MergedStream& merged, OGRLayerH layer, const FieldSetter& fields,
                             const kyr_helper::GdalErrorScope& scope) {
  const auto tag = merged.head().tag;
  // Decided once from the head of the stream and applied to all pieces. It can hold only for point
  // sets, so `whole` exists whenever the line and triangle branches use it.
  const bool per_point = tag == kg::GeometryTag::PointSet && !merged.head().properties.empty();
  KYR_TRY(const OGRwkbGeometryType whole_type, layer_type_of(tag, false));
  Geometry whole;
  if (!per_point) {
    KYR_TRY(whole, new_geometry(whole_type, scope));
  }
  for (;;) {
    KYR_TRY(auto piece, merged.next());
    if (!piece) break;
    kg::StreamedGeometry& g = **piece;
    if (tag == kg::GeometryTag::MultiLine) {
      KYR_TRY_VOID(add_piece_lines(g, whole.get(), scope));
    } else if (tag == kg::GeometryTag::Tin) {
      KYR_TRY_VOID(add_piece_triangles(g, whole.get(), scope));
    } else if (auto points = g.take_points()) {
      while (auto item = (*points)->next()) {
        KYR_TRY(const kg::Point p, std::move(*item));
        KYR_TRY(Geometry pg, point_geometry(p, scope));
        if (per_point) KYR_TRY_VOID(create_gdal_feature(layer, std::move(pg), fields, scope));
        else KYR_TRY_VOID(add_directly(whole.get(), std::move(pg), scope));
      }
    }
  }
  // `whole` is null only in the per-point case, where the features were created inside the loop. A
  // source without pieces still gives one feature with an empty geometry.
  if (whole) return create_gdal_feature(layer, std::move(whole), fields, scope);
  return {};
}

// Writes one feature per point, with the shared fields and the point's own property values. Entry
// k of `property_indices` is the layer field for property k, and a negative entry leaves that
// property out.
Status write_point_features(const kg::BufferedGeometry& g, OGRLayerH layer, const FieldSetter& fields,
                            const std::vector<int>& property_indices, const kyr_helper::GdalErrorScope& scope) {
  const auto& ps = std::get<kg::PointSet>(g.record());
  const auto& properties = g.common().properties;
  OGRFeatureDefnH defn = OGR_L_GetLayerDefn(layer);
  for (std::size_t i = 0; i < ps.points.size(); ++i) {
    KYR_TRY(Geometry pg, point_geometry(ps.points[i], scope));
    Feature f(OGR_F_Create(defn));
    if (!f) return gdal_failure("OGR_F_Create", scope);
    if (OGR_F_SetGeometryDirectly(f.get(), pg.release()) != OGRERR_NONE) return gdal_failure("OGR_F_SetGeometry", scope);
    fields.apply(f.get());
    for (std::size_t k = 0; k < property_indices.size() && k < properties.size(); ++k) {
      if (property_indices[k] < 0) continue; // a property without field
      const auto& values = properties[k].values;
      FeatureFieldValue value;
      // A property may have fewer values than there are points. With 3 points and 2 values, the
      // third point passes a default FeatureFieldValue to set_field.
      if (i < values.len()) value = item_field_value(kg::property_value_item(values, i));
      set_field(f.get(), property_indices[k], value);
    }
    const OGRErr err = OGR_L_CreateFeature(layer, f.get());
    if (err != OGRERR_NONE) return gdal_failure(fmt::format("OGR_L_CreateFeature (error code {})", err), scope);
  }
  return {};
}

// The streamed counterpart of write_point_features: points and property values are pulled side by
// side, one item each per feature, so no piece is held in full here. `attributes` may be null, and
// then only property fields are set.
Status write_cloud_features(MergedStream& merged, OGRLayerH layer, const std::vector<int>& indices,
                            const kyr_helper::GdalErrorScope& scope, const FieldSetter* attributes) {
  OGRFeatureDefnH defn = OGR_L_GetLayerDefn(layer);
  for (;;) {
    KYR_TRY(auto piece, merged.next());
    if (!piece) return {};
    kg::StreamedGeometry& g = **piece;
    // Read after next(), as the order belongs to the current piece: order[k] is the place in this
    // piece of the property that goes to field indices[k].
    const auto& order = merged.piece_order();
    std::vector<kg::ItemStreamPtr<kg::PropertyValueItem>> values;
    for (std::size_t k = 0; k < indices.size(); ++k) {
      auto stream = k < order.size() ? g.take_property(order[k]) : std::nullopt;
      // A null entry is kept for a property this piece lacks, so that `values` stays parallel to
      // `indices`.
      values.push_back(stream ? std::move(*stream) : nullptr);
    }
    auto points = g.take_points();
    if (!points) continue;
    while (auto item = (*points)->next()) {
      KYR_TRY(const kg::Point p, std::move(*item));
      KYR_TRY(Geometry pg, point_geometry(p, scope));
      Feature f(OGR_F_Create(defn));
      if (!f) return gdal_failure("OGR_F_Create", scope);
      if (OGR_F_SetGeometryDirectly(f.get(), pg.release()) != OGRERR_NONE) return gdal_failure("OGR_F_SetGeometry", scope);
      if (attributes != nullptr) attributes->apply(f.get());
      for (std::size_t k = 0; k < indices.size(); ++k) {
        FeatureFieldValue value;
        if (values[k]) {
          // Each stream advances once per point, which keeps value n with point n. Once a stream
          // is dropped, the remaining points of the piece get a default value for that property.
          if (auto v = values[k]->next()) {
            KYR_TRY(const kg::PropertyValueItem got, std::move(*v));
            value = item_field_value(got);
          } else {
            values[k].reset(); // this property has no more values
          }
        }
        if (indices[k] >= 0) set_field(f.get(), indices[k], value);
      }
      const OGRErr err = OGR_L_CreateFeature(layer, f.get());
      if (err != OGRERR_NONE) return gdal_failure(fmt::format("OGR_L_CreateFeature (error code {})", err), scope);
    }
  }
}

} // namespace kyr_writers::gdal
