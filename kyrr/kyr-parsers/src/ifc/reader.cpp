// The IFC reader and its geometry builders. Every reference is resolved through the store and
// checked for its kind before use; index triples and poly loops are checked against their lists.

#include "kyr_parsers/ifc/reader.hpp"

#include <algorithm>
#include <span>
#include <bit>
#include <cmath>
#include <filesystem>
#include <string>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "kyr_geometry/discarding_sink.hpp"
#include "kyr_geometryhelper/polygon_triangles.hpp"
#include "../face_cuts.hpp"
#include "kyr_helper/tracing.hpp"

namespace kyr_parsers::ifc {

namespace {

constexpr std::string_view kTarget = "kyr_parsers::ifc";
using kyr_geometry::GeometryTag;

std::unexpected<kyr_helper::ErrorReport> fail(std::string text) { return kyr_helper::fail_message(std::move(text)); }

Status begin(kyr_geometry::GeometrySink& sink, std::string name, kyr_geometry::AttributeList attributes = {}) {
  kyr_geometry::SubdividedGeometry whole;
  whole.common.name = std::move(name);
  whole.common.attributes = std::move(attributes);
  return sink.begin_geometry(kyr_geometry::BufferedGeometry::collection(std::move(whole)));
}

Status begin_part(kyr_geometry::GeometrySink& sink, GeometryTag kind) {
  return sink.begin_part(kind, {}, std::nullopt, std::monostate{}, std::nullopt);
}

Result<std::uint64_t> push(kyr_geometry::GeometrySink& sink, const StepPoint& p) {
  return sink.push_point(kyr_geometry::Point{p[0], p[1], p[2]});
}

/// What the TIN builder notes while it reads a file: the triangles it made, the faces whose cut
/// found a fault and the triangles it left out because their corners coincide.
struct TinNotes {
  std::uint64_t triangles = 0;
  detail::FaceCutFaults faults;
  std::uint64_t collapsed = 0;
  std::vector<std::string> collapsed_places; // the first few
  /// Where each mapped item met so far places its representation (the map's origin, then the
  /// target operator), worked out once: products that share a mapped shape share its work.
  std::unordered_map<Id, std::pair<Placement, Placement>> mapped_placements; // the target's, the origin's

  void note_collapsed(std::string place) {
    constexpr std::size_t kPlacesNamed = 10;
    if (++collapsed <= kPlacesNamed) collapsed_places.push_back(std::move(place));
  }
  void tell(std::string_view file_name) const {
    faults.tell(kTarget, file_name);
    if (collapsed > 0)
      KYR_WARN(kTarget, "{}: {} IFC {} whose corners coincide, left out: {}{}", file_name, collapsed,
               collapsed == 1 ? "triangle" : "triangles", fmt::join(collapsed_places, ", "),
               collapsed > collapsed_places.size() ? ", …" : "");
  }
};

/// Whether two corners of a triangle lie at the same place: it covers no area.
bool collapsed(const StepPoint& a, const StepPoint& b, const StepPoint& c) { return a == b || b == c || c == a; }

/// `placed`, the point `p` of what `what()` names placed; refused where the placement, the file's
/// length unit or a mapped item's scale takes it out of the range of numbers. The name is made
/// only for the refusal: this runs for every corner a file's shapes make.
template <typename What>
Result<StepPoint> finite_placed(const StepPoint& p, const StepPoint& placed, const What& what) {
  if (std::isfinite(placed[0]) && std::isfinite(placed[1]) && std::isfinite(placed[2])) return placed;
  return fail(fmt::format("{} gives the point ({}, {}, {}), which its product's placement, the file's length unit "
                          "or a mapped item's scale puts at ({}, {}, {}): outside the range of numbers",
                          what(), p[0], p[1], p[2], placed[0], placed[1], placed[2]));
}

/// The points of a face set's list, placed, pushed in order; the index the sink gave the first.
Result<std::uint64_t> push_placed(const std::vector<StepPoint>& points, const Placement& placement,
                                  kyr_geometry::GeometrySink& sink, std::string_view kind, Id item) {
  std::optional<std::uint64_t> first;
  for (const auto& p : points) {
    KYR_TRY(const StepPoint placed,
            finite_placed(p, placement.apply(p), [&] { return fmt::format("The {} #{}", kind, item); }));
    KYR_TRY(std::uint64_t at, push(sink, placed));
    if (!first) first = at;
  }
  return first.value_or(0);
}

/// Every 1-based index must name a point of the list.
Status validate_faces(std::span<const std::uint64_t> indices, std::uint64_t count) {
  for (std::uint64_t index : indices)
    if (index - 1 >= count)
      // Named as the file writes it: an index of 0 reads "index = 0".
      return fail(fmt::format("Invalid face: Point at index = {} not found.", index));
  return {};
}

/// The point list of the face set `item` (of the kind `kind`).
Result<const IfcCartesianPointList3D*> point_list(const IfcEntityStore& store, Id coordinates, Id item,
                                                  std::string_view kind) {
  const auto* list = store.find<IfcCartesianPointList3D>(coordinates);
  if (list == nullptr)
    return fail(fmt::format("No IfcCartesianPointList3D with id {} found for {} with {}.", coordinates, kind, item));
  return list;
}

/// The point of the list that a face set's 1-based corner index names, from 0: through its
/// PnIndex where it has one.
struct CornerPoints {
  std::span<const std::uint64_t> pn_index;
  std::uint64_t operator()(std::uint64_t index) const { return pn_index.empty() ? index - 1 : pn_index[index - 1] - 1; }
  /// How many corners the indices may name.
  std::uint64_t count(std::uint64_t points) const { return pn_index.empty() ? points : pn_index.size(); }
};

/// A PnIndex must name points of the list.
Status validate_pn_index(std::span<const std::uint64_t> pn_index, std::uint64_t points, Id item,
                         std::string_view kind) {
  for (std::uint64_t index : pn_index)
    if (index - 1 >= points)
      return fail(fmt::format("The PnIndex of {} #{} names the point {} of a list of {}.", kind, item, index, points));
  return {};
}

/// Whether the flat list in a face set's last place is the NormalIndex of IFC 4's first edition
/// rather than a PnIndex: the set lists normals, the list has one entry per triangle corner, each
/// naming one of the normals, and the corner indices name the points of the list themselves. A
/// PnIndex whose corner indices run past the point list cannot be one.
bool first_edition_normal_index(const IfcTriangulatedFaceSet& set, std::uint64_t points) {
  if (set.normals == 0 || set.pn_index.size() != 3 * set.coord_index.size()) return false;
  const auto names_normal = [&](std::uint64_t i) { return i >= 1 && i <= set.normals; };
  const auto names_point = [&](std::uint64_t i) { return i >= 1 && i <= points; };
  return std::all_of(set.pn_index.begin(), set.pn_index.end(), names_normal) &&
         std::all_of(set.coord_index.begin(), set.coord_index.end(),
                     [&](const IndexTriple& t) { return std::all_of(t.begin(), t.end(), names_point); });
}

Status triangulated_face_set(const IfcEntityStore& store, Id item, const IfcTriangulatedFaceSet& set,
                             const Placement& placement, kyr_geometry::GeometrySink& sink, TinNotes& notes) {
  KYR_TRY(const auto* list, point_list(store, set.coordinates, item, "IfcTriangulatedFaceSet"));
  const std::uint64_t points = list->coordinates.size();
  const std::span<const std::uint64_t> pn_index =
      first_edition_normal_index(set, points) ? std::span<const std::uint64_t>() : std::span(set.pn_index);
  KYR_TRY_VOID(validate_pn_index(pn_index, points, item, "IfcTriangulatedFaceSet"));
  const CornerPoints corner{pn_index};
  for (const auto& t : set.coord_index) KYR_TRY_VOID(validate_faces(t, corner.count(points)));
  KYR_TRY(const std::uint64_t first, push_placed(list->coordinates, placement, sink, "IfcTriangulatedFaceSet", item));
  for (std::size_t i = 0; i < set.coord_index.size(); ++i) {
    const auto& t = set.coord_index[i];
    const std::uint64_t c[3] = {corner(t[0]), corner(t[1]), corner(t[2])};
    if (collapsed(list->coordinates[c[0]], list->coordinates[c[1]], list->coordinates[c[2]])) {
      notes.note_collapsed(fmt::format("triangle {} of IfcTriangulatedFaceSet #{}", i + 1, item));
      continue;
    }
    const std::uint64_t v[3] = {first + c[0], first + c[1], first + c[2]};
    KYR_TRY(std::uint64_t at, sink.push_primitive(v));
    (void)at;
    ++notes.triangles;
  }
  return {};
}

/// The faces of a polygonal face set, each cut into triangles over the set's points with its voids
/// cut out; a face whose cut finds a fault is noted in `faults`.
Status polygonal_face_set(const IfcEntityStore& store, Id item, const IfcPolygonalFaceSet& set,
                          const Placement& placement, kyr_geometry::GeometrySink& sink, TinNotes& notes) {
  KYR_TRY(const auto* list, point_list(store, set.coordinates, item, "IfcPolygonalFaceSet"));
  KYR_TRY_VOID(validate_pn_index(set.pn_index, list->coordinates.size(), item, "IfcPolygonalFaceSet"));
  const CornerPoints corner{set.pn_index};
  const std::uint64_t corners = corner.count(list->coordinates.size());
  std::vector<const IfcIndexedPolygonalFace*> faces;
  for (Id f : set.faces) {
    const auto* face = store.find<IfcIndexedPolygonalFace>(f);
    if (face == nullptr)
      return fail(fmt::format("No IfcIndexedPolygonalFace with id {} found for IfcPolygonalFaceSet with {}.", f, item));
    KYR_TRY_VOID(validate_faces(face->coord_index, corners));
    for (const auto& inner : face->inner_coord_indices) KYR_TRY_VOID(validate_faces(inner, corners));
    faces.push_back(face);
  }
  KYR_TRY(const std::uint64_t first, push_placed(list->coordinates, placement, sink, "IfcPolygonalFaceSet", item));
  const auto ring_of = [&](const std::vector<std::uint64_t>& indices) {
    std::vector<kyr_geometry::Point> ring;
    ring.reserve(indices.size());
    for (std::uint64_t index : indices) {
      const StepPoint& p = list->coordinates[corner(index)];
      ring.push_back({p[0], p[1], p[2]});
    }
    return ring;
  };
  std::vector<std::uint64_t> numbered; // the cut's corner numbers: the outer ring's, then each void's
  std::vector<std::vector<kyr_geometry::Point>> voids;
  for (std::size_t f = 0; f < faces.size(); ++f) {
    const auto* face = faces[f];
    numbered = face->coord_index;
    voids.clear();
    for (const auto& inner : face->inner_coord_indices) {
      voids.push_back(ring_of(inner));
      numbered.insert(numbered.end(), inner.begin(), inner.end());
    }
    const auto cut = kyr_geometryhelper::cut_polygon(ring_of(face->coord_index), voids);
    if (cut.fault != kyr_geometryhelper::PolygonCutFault::None)
      notes.faults.note(cut.fault, cut.triangles.empty(), fmt::format("face {} of IfcPolygonalFaceSet #{}", f + 1, item));
    for (const auto& t : cut.triangles) {
      const std::uint64_t v[3] = {first + corner(numbered[t[0]]), first + corner(numbered[t[1]]),
                                  first + corner(numbered[t[2]])};
      KYR_TRY(std::uint64_t at, sink.push_primitive(v));
      (void)at;
      ++notes.triangles;
    }
  }
  return {};
}

struct PointKey {
  std::uint64_t x, y, z;
  friend bool operator==(const PointKey&, const PointKey&) = default;
};
struct PointKeyHash {
  std::size_t operator()(const PointKey& k) const {
    return std::hash<std::uint64_t>()(k.x * 0x9E3779B97F4A7C15ull ^ (k.y + 0x7F4A7C15ull) * 31 ^ k.z);
  }
};
/// Coordinates equal as numbers give equal keys (0 and -0 alike); NaN gives none.
std::optional<PointKey> key_of(const StepPoint& p) {
  if (std::isnan(p[0]) || std::isnan(p[1]) || std::isnan(p[2])) return std::nullopt;
  const auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v == 0.0 ? 0.0 : v); };
  return PointKey{bits(p[0]), bits(p[1]), bits(p[2])};
}
using SharedCorners = std::unordered_map<PointKey, std::uint64_t, PointKeyHash>;

/// The faces of closed shells bounded by poly loops; corners of equal placed coordinates share one
/// vertex within a representation. A loop of three corners is its triangle, a convex one of four is
/// cut along its first diagonal; any other, and any face with holes, is cut by the face cutter,
/// whose faults are noted.
Status closed_shells(const IfcEntityStore& store, const Ids& shells, const Placement& placement, SharedCorners& shared,
                     kyr_geometry::GeometrySink& sink, TinNotes& notes, Id representation) {
  std::size_t loop_number = 0;
  const auto placed = [&](const IfcPolyLoop& loop) -> Result<std::vector<StepPoint>> {
    const std::size_t n = loop.polygon.size();
    if (n < 3)
      return fail(fmt::format("Unsupported Polyloop (point count is {}) in IfcShapeRepresentation #{}", n, representation));
    std::vector<StepPoint> pts;
    for (Id id : loop.polygon)
      if (const auto* p = store.find<IfcCartesianPoint>(id)) {
        KYR_TRY(const StepPoint placed,
                finite_placed(p->coordinates, placement.apply(p->coordinates), [&] {
                  return fmt::format("The IfcCartesianPoint #{} of IfcShapeRepresentation #{}", id, representation);
                }));
        pts.push_back(placed);
      }
    if (pts.size() < n)
      return fail(fmt::format("Malformed IFC. Points in polyloop missing from file (polyloop refs: [{}])",
                              fmt::join(loop.polygon, ", ")));
    return pts;
  };
  const auto ring_of = [](const std::vector<StepPoint>& pts) {
    std::vector<kyr_geometry::Point> ring;
    for (const StepPoint& p : pts) ring.push_back({p[0], p[1], p[2]});
    return ring;
  };
  for (const LoopFace& face : closed_shell_poly_loops(shells, store)) {
    ++loop_number;
    KYR_TRY(std::vector<StepPoint> pts, placed(*face.outer));
    const std::size_t n = pts.size();
    // A quad is cut along its diagonal from the first corner to the third, or, where that
    // diagonal runs outside it (a quad that is not convex), along the other.
    std::vector<kyr_geometryhelper::PolygonTriangle> corners = {{0, 1, 2}, {2, 3, 0}};
    if (!face.holes.empty()) {
      std::vector<std::vector<kyr_geometry::Point>> holes;
      for (const IfcPolyLoop* hole : face.holes) {
        KYR_TRY(std::vector<StepPoint> hole_pts, placed(*hole));
        holes.push_back(ring_of(hole_pts));
        pts.insert(pts.end(), hole_pts.begin(), hole_pts.end());
      }
      auto cut = kyr_geometryhelper::cut_polygon(ring_of(std::vector<StepPoint>(pts.begin(), pts.begin() + static_cast<std::ptrdiff_t>(n))), holes);
      if (cut.fault != kyr_geometryhelper::PolygonCutFault::None)
        notes.faults.note(cut.fault, cut.triangles.empty(), fmt::format("poly loop {} of #{}", loop_number, representation));
      corners = std::move(cut.triangles);
    } else if (n >= 4) {
      const auto ring = ring_of(pts);
      if (n > 4 || !kyr_geometryhelper::polygon_is_convex(ring)) {
        auto cut = kyr_geometryhelper::cut_polygon(ring);
        if (cut.fault != kyr_geometryhelper::PolygonCutFault::None)
          notes.faults.note(cut.fault, cut.triangles.empty(), fmt::format("poly loop {} of #{}", loop_number, representation));
        corners = std::move(cut.triangles);
      }
    } else {
      corners.resize(1);
    }
    for (std::size_t t = 0; t < corners.size(); ++t) {
      if (collapsed(pts[corners[t][0]], pts[corners[t][1]], pts[corners[t][2]])) {
        notes.note_collapsed(fmt::format("poly loop {} of #{}", loop_number, representation));
        continue;
      }
      std::uint64_t v[3];
      for (std::size_t c = 0; c < 3; ++c) {
        const StepPoint& p = pts[corners[t][c]];
        const auto key = key_of(p);
        if (key) {
          if (const auto it = shared.find(*key); it != shared.end()) {
            v[c] = it->second;
            continue;
          }
        }
        KYR_TRY(v[c], push(sink, p));
        if (key) shared.emplace(*key, v[c]);
      }
      KYR_TRY(std::uint64_t at, sink.push_primitive(v));
      (void)at;
      ++notes.triangles;
    }
  }
  return {};
}

bool is_tessellated_item(const IfcEntityStore& store, Id item) {
  return store.probe<IfcTriangulatedFaceSet>(item) != nullptr || store.probe<IfcPolygonalFaceSet>(item) != nullptr;
}

/// Whether a representation's breps and shell based surface models are read: those of the kinds
/// that IFC gives them.
bool reads_shells(const IfcShapeRepresentation& r) {
  return is_surface_model(r) || r.representation_type == "SolidModel";
}

/// The shells of a brep: its outer shell, then those of its voids.
Ids shells_of(const IfcManifoldSolidBrep& brep) {
  Ids shells{brep.outer};
  shells.insert(shells.end(), brep.voids.begin(), brep.voids.end());
  return shells;
}

/// Whether the representation holds a body that the TIN builder turns into triangles: a
/// tessellated face set whatever its kind says, a brep of polygon faces or a shell based surface
/// model where its kind gives them. Nothing is noted in the store.
constexpr std::size_t kMostMappingDepth = 16;

/// The representation a mapped item places again; nullptr when it names none.
const IfcShapeRepresentation* mapped_representation(const IfcEntityStore& store, const IfcMappedItem& mapped,
                                                    Id* id = nullptr) {
  const auto* map = store.find<IfcRepresentationMap>(mapped.mapping_source);
  if (map == nullptr) return nullptr;
  if (id != nullptr) *id = map->mapped_representation;
  return store.find<IfcShapeRepresentation>(map->mapped_representation);
}

/// `looked_at`: the representations that mapped items placed and that were looked into already
/// (they hold no body), so that mapped items that fan out are looked into once each.
bool holds_read_body(const IfcEntityStore& store, const IfcShapeRepresentation& r, std::size_t depth,
                     std::unordered_set<Id>& looked_at) {
  return std::any_of(r.items.begin(), r.items.end(), [&](Id item) {
    if (is_tessellated_item(store, item)) return true;
    if (const auto* mapped = store.probe<IfcMappedItem>(item)) {
      Id inner_id = 0;
      const auto* inner = mapped_representation(store, *mapped, &inner_id);
      return inner != nullptr && depth < kMostMappingDepth && looked_at.insert(inner_id).second &&
             holds_read_body(store, *inner, depth + 1, looked_at);
    }
    if (!reads_shells(r)) return false;
    const auto* brep = store.probe<IfcManifoldSolidBrep>(item);
    return (brep != nullptr && !brep->advanced) || store.probe<IfcShellBasedSurfaceModel>(item) != nullptr;
  });
}

bool holds_read_body(const IfcEntityStore& store, const IfcShapeRepresentation& r) {
  std::unordered_set<Id> looked_at;
  return holds_read_body(store, r, 0, looked_at);
}

/// One TIN part of a representation's items. A tessellated item is read whatever the
/// representation's kind says; breps and shell based surface models where reads_shells(); other
/// items fail a tessellation or surface model and are passed over in representations of other kinds.
Status representation_items(const IfcEntityStore& store, Id rep_id, const IfcShapeRepresentation& rep,
                            const Placement& placement, SharedCorners& shared, kyr_geometry::GeometrySink& sink,
                            TinNotes& notes, std::size_t depth);

/// The items of a mapped item's representation: placed by the map's origin, then by the target
/// operator, within the placement of the representation that holds the mapped item.
Status mapped_item(const IfcEntityStore& store, Id item, const IfcMappedItem& mapped, Id rep_id,
                   const Placement& placement, SharedCorners& shared, kyr_geometry::GeometrySink& sink,
                   TinNotes& notes, std::size_t depth) {
  Id inner_id = 0;
  const auto* inner = mapped_representation(store, mapped, &inner_id);
  if (inner == nullptr)
    return fail(fmt::format("No IfcRepresentationMap with a shape representation found for IfcMappedItem #{} of "
                            "IfcShapeRepresentation #{}.",
                            item, rep_id));
  if (depth >= kMostMappingDepth)
    return fail(fmt::format("The mapped items of IfcShapeRepresentation #{} are nested more than {} deep (IfcMappedItem #{})",
                            rep_id, kMostMappingDepth, item));
  auto known = notes.mapped_placements.find(item);
  if (known == notes.mapped_placements.end()) {
    const auto* map = store.find<IfcRepresentationMap>(mapped.mapping_source);
    KYR_TRY(const Placement origin, axis_placement(map->mapping_origin, store));
    if (store.find<IfcTransformationOperator>(mapped.mapping_target) == nullptr)
      return fail(fmt::format("The MappingTarget #{} of IfcMappedItem #{} (IfcShapeRepresentation #{}) is no "
                              "IfcCartesianTransformationOperator3D",
                              mapped.mapping_target, item, rep_id));
    KYR_TRY(const Placement target, operator_placement(mapped.mapping_target, store));
    known = notes.mapped_placements.emplace(item, std::pair{target, origin}).first;
  }
  const auto& [target, origin] = known->second;
  return representation_items(store, inner_id, *inner, placement.after(target).after(origin), shared, sink, notes,
                              depth + 1);
}

Status representation_tin(const IfcEntityStore& store, const PlacedRepresentation& source,
                          kyr_geometry::GeometrySink& sink, TinNotes& notes) {
  KYR_TRY_VOID(begin_part(sink, GeometryTag::Tin));
  SharedCorners shared;
  KYR_TRY_VOID(representation_items(store, source.id, *source.representation, source.placement, shared, sink, notes, 0));
  return sink.end_part();
}

Status representation_items(const IfcEntityStore& store, Id rep_id, const IfcShapeRepresentation& rep,
                            const Placement& placement, SharedCorners& shared, kyr_geometry::GeometrySink& sink,
                            TinNotes& notes, std::size_t depth) {
  const PlacedRepresentation source{rep_id, placement, &rep, 0, {}};
  for (Id item : rep.items) {
    const IfcManifoldSolidBrep* brep = nullptr;
    const IfcShellBasedSurfaceModel* model = nullptr;
    if (const auto* mapped = store.probe<IfcMappedItem>(item)) {
      KYR_TRY_VOID(mapped_item(store, item, *mapped, rep_id, placement, shared, sink, notes, depth));
    } else if (const auto* set = store.find<IfcTriangulatedFaceSet>(item)) {
      KYR_TRY_VOID(triangulated_face_set(store, item, *set, source.placement, sink, notes));
    } else if (const auto* polygons = store.find<IfcPolygonalFaceSet>(item)) {
      KYR_TRY_VOID(polygonal_face_set(store, item, *polygons, source.placement, sink, notes));
    } else if (reads_shells(rep) && (brep = store.find<IfcManifoldSolidBrep>(item)) != nullptr) {
      if (brep->advanced)
        KYR_WARN(kTarget, "IfcAdvancedBrep #{} of IfcShapeRepresentation #{} is not read: its faces are no polygons",
                 item, source.id);
      KYR_TRY_VOID(closed_shells(store, shells_of(*brep), source.placement, shared, sink, notes, source.id));
    } else if (reads_shells(rep) && (model = store.find<IfcShellBasedSurfaceModel>(item)) != nullptr) {
      KYR_TRY_VOID(
          closed_shells(store, model->sbsm_boundary, source.placement, shared, sink, notes, source.id));
    } else if (is_tessellation(rep)) {
      return fail(fmt::format("No IfcTriangulatedFaceSet with id {} found for IfcShapeRepresentation with {}.", item,
                              source.id));
    } else if (is_surface_model(rep)) {
      return fail(fmt::format("No surface with id {} found for IfcShapeRepresentation with {}.", item, source.id));
    }
  }
  return {};
}

Result<double> length_unit(const IfcEntityStore& store);

/// A polyline's points, in metres (`unit` scales the file's lengths).
Status add_polyline(const Ids& ids, const IfcEntityStore& store, kyr_geometry::GeometrySink& sink, double unit) {
  if (ids.size() < 2) return fail("A polyline must contain at least two points.");
  std::uint64_t a = 0;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto* p = store.find<IfcCartesianPoint>(ids[i]);
    if (p == nullptr) return fail(fmt::format("Point with id {} not found.", ids[i]));
    const StepPoint& c = p->coordinates;
    KYR_TRY(const StepPoint placed, finite_placed(c, unit == 1.0 ? c : StepPoint{c[0] * unit, c[1] * unit, c[2] * unit},
                                                  [&] { return fmt::format("The IfcCartesianPoint #{}", ids[i]); }));
    KYR_TRY(std::uint64_t b, push(sink, placed));
    if (i > 0) {
      const std::uint64_t s[2] = {a, b};
      KYR_TRY(std::uint64_t at, sink.push_primitive(s));
      (void)at;
    }
    a = b;
  }
  return {};
}

/// The kind of an entity for a text: its name in the file where the reader does not read the kind.
std::string entity_kind_text(const IfcEntity& e) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Boxed<UnknownEntity>>) return v.value->name;
        else if constexpr (std::is_same_v<T, IfcCartesianPoint>) return "IFCCARTESIANPOINT";
        else if constexpr (std::is_same_v<T, IfcLine>) return "IFCLINE";
        else if constexpr (std::is_same_v<T, IfcCircle>) return "IFCCIRCLE";
        else if constexpr (std::is_same_v<T, IfcPolyLoop>) return "IFCPOLYLOOP";
        else if constexpr (std::is_same_v<T, IfcEdgeCurve>) return "IFCEDGECURVE";
        else if constexpr (std::is_same_v<T, IfcGeometricCurveSet>) return "IFCGEOMETRICCURVESET";
        else if constexpr (std::is_same_v<T, IfcAlignmentCurve>) return "IFCALIGNMENTCURVE";
        else return "of no curve";
      },
      e);
}

Status add_curve_sets(const IfcEntityStore& store, kyr_geometry::GeometrySink& sink) {
  const auto representations = store.all<IfcShapeRepresentation>();
  if (representations.empty())
    return fail("Cannot get tesselations from this IFC file (No IfcShapeRepresentation found).");
  KYR_TRY(std::string name, store.project_name());
  KYR_TRY(const double unit, length_unit(store));
  KYR_TRY_VOID(begin(sink, std::move(name)));
  for (const auto& [rep_id, rep] : representations) {
    if (!is_geometric_curve_set(*rep)) continue;
    KYR_TRY_VOID(begin_part(sink, GeometryTag::MultiLine));
    for (Id item : rep->items) {
      const auto* set = store.find<IfcGeometricCurveSet>(item);
      if (set == nullptr)
        return fail(fmt::format("No IfcGeometricCurveSet with id {} found for IfcShapeRepresentation with {}.", item,
                                rep_id));
      // A curve set's element is any curve (or point): its polylines, given directly or as the
      // segments of a composite curve, are read; an element of another kind is left out, told.
      for (Id element : set->elements) {
        if (const auto* line = store.probe<IfcPolyline>(element)) {
          KYR_TRY_VOID(add_polyline(line->polygon, store, sink, unit));
          continue;
        }
        const auto* curve = store.probe<IfcCompositeCurve>(element);
        if (curve == nullptr) {
          const IfcEntity* other = store.find_by_id(element);
          if (other == nullptr)
            return fail(fmt::format("No IfcCompositeCurve with id {} found for IfcGeometricCurveSet with {}.", element,
                                    item));
          KYR_WARN(kTarget,
                   "The element #{} of IfcGeometricCurveSet #{} is an entity {} and is left out: curve sets are read from "
                   "their polylines and composite curves of polylines",
                   element, item, entity_kind_text(*other));
          continue;
        }
        for (Id segment_id : curve->segments) {
          const auto* segment = store.find<IfcCompositeCurveSegment>(segment_id);
          if (segment == nullptr)
            return fail(fmt::format("No IfcCompositeCurveSegment with id {} found for IfcCompositeCurve with {}.",
                                    segment_id, element));
          const auto* line = store.probe<IfcPolyline>(segment->parent_curve);
          if (line == nullptr) {
            const IfcEntity* other = store.find_by_id(segment->parent_curve);
            if (other == nullptr)
              return fail(fmt::format("No IfcPolyLine with id {} found for IfcCompositeCurveSegment with {}.",
                                      segment->parent_curve, segment_id));
            KYR_WARN(kTarget,
                     "The curve #{} of IfcCompositeCurveSegment #{} (IfcCompositeCurve #{}) is an entity {} and is left "
                     "out: composite curves are read from their polylines",
                     segment->parent_curve, segment_id, element, entity_kind_text(*other));
            continue;
          }
          KYR_TRY_VOID(add_polyline(line->polygon, store, sink, unit));
        }
      }
    }
    KYR_TRY_VOID(sink.end_part());
  }
  return sink.end_geometry();
}

std::optional<HorizontalSegment> horizontal_segment_from_entity(Id id, const IfcEntityStore& store) {
  const auto* s = store.find<IfcAlignment2DHorizontalSegment>(id);
  if (s == nullptr) return std::nullopt;
  HorizontalSegment out;
  if (const auto* line = store.find<IfcLineSegment2D>(s->curve_geometry)) {
    const auto* p = store.find<IfcCartesianPoint>(line->start_point);
    if (p == nullptr) return std::nullopt;
    out.start_point = p->coordinates;
    out.start_direction = line->start_direction;
    out.segment_length = line->segment_length;
    return out;
  }
  if (const auto* arc = store.find<IfcCircularArcSegment2D>(s->curve_geometry)) {
    const auto* p = store.find<IfcCartesianPoint>(arc->start_point);
    if (p == nullptr) return std::nullopt;
    out.kind = SegmentKind::Arc;
    out.radius = arc->radius;
    out.counter_clockwise = arc->is_ccw;
    out.start_point = p->coordinates;
    out.start_direction = arc->start_direction;
    out.segment_length = arc->segment_length;
    return out;
  }
  return std::nullopt;
}

std::optional<VerticalSegment> vertical_segment_from_entity(Id id, const IfcEntityStore& store) {
  if (const auto* l = store.find<IfcAlignment2DVerSegLine>(id))
    return VerticalSegment{SegmentKind::Line, 0, l->start_dist_along, l->horizontal_length, l->start_height,
                           l->start_gradient, false};
  if (const auto* a = store.find<IfcAlignment2DVerSegCircularArc>(id))
    return VerticalSegment{SegmentKind::Arc,   a->radius,         a->start_dist_along, a->horizontal_length,
                           a->start_height,    a->start_gradient, a->is_convex};
  return std::nullopt;
}

/// The size of the unit #`id`: a length unit converted from another (inches, feet) is its factor's
/// value times the size of the unit that the factor names, through the whole chain of conversions
/// down to a unit of SI (with its prefix: an inch of 25.4 millimetres is 0.0254 m). A chain that
/// comes back to a unit of it is refused.
Result<double> unit_size(Id id, const IfcNamedUnit& u, const IfcEntityStore& store) {
  if (u.kind != UnitKind::Length) return u.scale;
  double size = 1;
  std::unordered_set<Id> seen{id};
  for (const IfcNamedUnit* at = &u;;) {
    const auto* factor = at->conversion_factor ? store.find<IfcMeasureWithUnit>(*at->conversion_factor) : nullptr;
    if (factor == nullptr) return size * at->scale;
    size *= factor->value;
    const auto* base = store.find<IfcNamedUnit>(factor->unit);
    if (base == nullptr) return size;
    if (!seen.insert(factor->unit).second)
      return fail(fmt::format("The length unit #{} of the IFC file is measured in itself: its conversion factors "
                              "come back to the unit #{}",
                              id, factor->unit));
    at = base;
  }
}

Result<std::pair<double, double>> find_units(const Ids& units, const IfcEntityStore& store) {
  std::optional<double> length, angle;
  for (Id id : units) {
    // Units of other kinds than the two used may be of kinds the reader does not read at all.
    const auto* u = store.probe<IfcNamedUnit>(id);
    if (u == nullptr) continue;
    if (u->kind == UnitKind::Length && !length) {
      KYR_TRY(length, unit_size(id, *u, store));
    }
    if (u->kind == UnitKind::PlaneAngle && !angle) angle = u->scale;
  }
  if (!length) return fail("Could not find length unit. Aborting.");
  if (!angle) return fail("Could not find angular unit. Aborting.");
  return std::pair{*length, *angle};
}

Status add_alignments(const IfcEntityStore& store, kyr_geometry::GeometrySink& sink, const IfcPeuckerParams& params) {
  const auto* project = store.first_of_kind<IfcProject>();
  if (project == nullptr) return fail("IfcProject not found when building alignment model.");
  kyr_geometry::AttributeList attributes;
  if (const auto* crs = store.first_of_kind<IfcProjectedCRS>())
    attributes.emplace_back(kyr_geometry::ObjectAttributeKey::custom("CRS"),
                            kyr_geometry::ObjectAttributeValue::string(crs->name));
  KYR_TRY_VOID(begin(sink, project->name + "-" + project->long_name, std::move(attributes)));
  std::uint64_t samples_left = kMaxFileSamples;
  for (const auto& [id, alignment] : store.all<IfcAlignment>()) {
    const auto* curve = store.find<IfcAlignmentCurve>(alignment->axis);
    if (curve == nullptr) return fail("IfcAlignmentCurve not found when building alignment model.");
    const auto* horizontal = store.find<IfcAlignment2DHorizontal>(curve->horizontal);
    if (horizontal == nullptr) return fail("No horizontal segments found in alignment curve. Geometry is considered empty.");
    const auto* vertical = store.find<IfcAlignment2DVertical>(curve->vertical);
    if (vertical == nullptr) return fail("No vertical segments found in alignment curve. Geometry is considered empty.");
    const auto* assignment = store.first_of_kind<IfcUnitAssignment>();
    if (assignment == nullptr) return fail("IfcUnitAssignment not found when making alignment model");
    KYR_TRY(const auto scales, find_units(assignment->units, store));
    std::vector<VerticalSegment> v;
    for (Id s : vertical->segments)
      if (auto r = vertical_segment_from_entity(s, store)) v.push_back(*r);
    if (v.size() < vertical->segments.size())
      return fail("Not all `Alignment2DVerSegLine` references defined. This geometry is corrupt. Aborting.");
    std::vector<HorizontalSegment> h;
    for (Id s : horizontal->segments)
      if (auto r = horizontal_segment_from_entity(s, store)) h.push_back(*r);
    if (h.size() < horizontal->segments.size())
      return fail("Not all `Alignment2DHorizontalSegment` references defined. This geometry is corrupt.");
    KYR_TRY(AlignmentPolyline line, build_alignment_polyline(h, v, scales.first, scales.second, params, &samples_left));
    KYR_TRY_VOID(begin_part(sink, GeometryTag::MultiLine));
    std::optional<std::uint64_t> first;
    for (const auto& p : line.points) {
      KYR_TRY(std::uint64_t at, push(sink, p));
      if (!first) first = at;
    }
    for (const auto& s : line.segments) {
      const std::uint64_t seg[2] = {*first + s[0], *first + s[1]};
      KYR_TRY(std::uint64_t at, sink.push_primitive(seg));
      (void)at;
    }
    KYR_TRY_VOID(sink.end_part());
  }
  return sink.end_geometry();
}

Result<IfcEntityStore> read_store(const FileSource& source, std::string_view file_name) {
  KYR_TRY(auto input, open_file(source, file_name));
  KYR_TRY(IfcEntries entries,
          read_data_section(*input, std::filesystem::path(std::string(file_name)).filename().string()));
  return build_entity_store(std::move(entries), input->size_hint().value_or(0));
}

bool has(const IfcEntityStore& store, IfcEntityKind kind) { return store.holds(kind); }

/// The entity name of an item that the TIN builder does not read; empty for one it reads or one
/// that is no body (curves, points).
std::string_view unread_item_name(const IfcEntityStore& store, Id item) {
  if (const auto* unknown = store.probe<UnknownEntity>(item)) return unknown->name;
  if (const auto* brep = store.probe<IfcManifoldSolidBrep>(item); brep != nullptr && brep->advanced)
    return "IFCADVANCEDBREP";
  if (const auto* product = store.probe<IfcProduct>(item)) return product->entity;
  return {};
}

/// Which of a file's products a walk of their shapes takes: all, or those whose bodies BIM tools
/// do not leave out.
enum class Products : std::uint8_t { All, Read };

/// The shape representations that the file's products (those that `which` names) reach: their
/// own and, through mapped items, those they place again.
std::unordered_set<Id> reached_representations(const IfcEntityStore& store, Products which = Products::All) {
  std::unordered_set<Id> reached;
  std::vector<std::pair<Id, std::size_t>> todo;
  for (const auto& product : shaped_products(store)) {
    if (which == Products::Read && body_left_out(product.entity)) continue;
    if (const auto* shape = store.probe<IfcProductDefinitionShape>(product.shape))
      for (Id r : shape->representations) todo.emplace_back(r, 0);
  }
  while (!todo.empty()) {
    const auto [id, depth] = todo.back();
    todo.pop_back();
    const auto* rep = store.probe<IfcShapeRepresentation>(id);
    if (rep == nullptr || !reached.insert(id).second) continue;
    if (depth >= kMostMappingDepth) continue;
    for (Id item : rep->items)
      if (const auto* mapped = store.probe<IfcMappedItem>(item))
        if (const auto* map = store.probe<IfcRepresentationMap>(mapped->mapping_source))
          todo.emplace_back(map->mapped_representation, depth + 1);
  }
  return reached;
}

/// Whether a representation's kind is one of a body (solids, surfaces, tessellations), whose items
/// the user is told of when they are not read; curves, boxes and annotations are not.
bool is_body_kind(const IfcShapeRepresentation& r) {
  static constexpr std::string_view kinds[] = {"SweptSolid",   "AdvancedSweptSolid",   "Brep", "AdvancedBrep",
                                               "CSG",          "Clipping",             "SolidModel", "SurfaceModel",
                                               "Tessellation", "MappedRepresentation", "AdvancedSurface",
                                               "SectionedSpine"};
  return std::find(std::begin(kinds), std::end(kinds), r.representation_type) != std::end(kinds);
}

/// The products whose bodies are of kinds not read, by the kind: gathered while a file is read
/// and told in one warning.
class UnreadBodies {
public:
  /// Notes the items of `rep` (and of the representations its mapped items place) that the TIN
  /// builder does not take, for the product `product`.
  void note(const IfcEntityStore& store, Id rep_id, const IfcShapeRepresentation& rep, Id product,
            std::string_view entity) {
    auto names = names_.find(rep_id);
    if (names == names_.end()) {
      std::unordered_set<Id> looked_at;
      names = names_.emplace(rep_id, std::vector<std::string_view>()).first;
      unread_names(store, rep, 0, looked_at, names->second);
    }
    if (names->second.empty()) return;
    const std::string place = fmt::format("{} #{}", entity, product);
    for (const std::string_view name : names->second) {
      auto& products = kinds_[std::string(name)];
      if (products.empty() || products.back() != place) products.push_back(place);
    }
  }
  void tell(std::string_view file_name) const {
    if (kinds_.empty()) return;
    std::vector<std::string> named;
    for (const auto& [kind, products] : kinds_) {
      constexpr std::size_t kMostNamed = 100;
      std::vector<std::string_view> first(products.begin(),
                                          products.begin() + static_cast<std::ptrdiff_t>(std::min(products.size(), kMostNamed)));
      named.push_back(fmt::format("{} in {}{}", kind, fmt::join(first, ", "),
                                  products.size() > kMostNamed ? fmt::format(" and {} more", products.size() - kMostNamed)
                                                               : std::string()));
    }
    KYR_WARN(kTarget, "{}: IFC bodies of kinds that the reader does not take are left out: {}", file_name,
             fmt::join(named, "; "));
  }

private:
  /// `looked_at`: the representations placed by mapped items that were looked into already.
  /// The names of the items not read in `rep` and in the representations its mapped items place,
  /// in the order met, into `names`.
  static void unread_names(const IfcEntityStore& store, const IfcShapeRepresentation& rep, std::size_t depth,
                           std::unordered_set<Id>& looked_at, std::vector<std::string_view>& names) {
    for (Id item : rep.items) {
      if (const auto* mapped = store.probe<IfcMappedItem>(item)) {
        Id inner_id = 0;
        const auto* inner = mapped_representation(store, *mapped, &inner_id);
        if (inner != nullptr && depth < kMostMappingDepth && looked_at.insert(inner_id).second)
          unread_names(store, *inner, depth + 1, looked_at, names);
        continue;
      }
      // Breps and surface models are bodies whatever the representation's kind; other items count
      // only in representations of a body kind.
      std::string_view name = is_body_kind(rep) ? unread_item_name(store, item) : std::string_view();
      if (name.empty() && !reads_shells(rep) &&
          (store.probe<IfcManifoldSolidBrep>(item) != nullptr || store.probe<IfcShellBasedSurfaceModel>(item) != nullptr))
        name = store.probe<IfcManifoldSolidBrep>(item) != nullptr ? "IFCFACETEDBREP" : "IFCSHELLBASEDSURFACEMODEL";
      if (!name.empty()) names.push_back(name);
    }
  }

  std::map<std::string, std::vector<std::string>> kinds_;
  /// The names of each representation noted, found once.
  std::unordered_map<Id, std::vector<std::string_view>> names_;
};

/// The products whose bodies BIM tools leave out (openings and spaces), by their entity: told in
/// one warning per entity with the count and the first products; for openings, also the first of
/// the elements they void whose bodies are stored (`stored`), which are read whole (BIM tools cut
/// the openings out of them). An element whose body is of a kind not read is told of elsewhere.
void tell_left_out_products(const IfcEntityStore& store, std::string_view file_name,
                            const std::unordered_set<Id>& stored) {
  std::map<std::string_view, std::vector<Id>> left_out;
  std::unordered_map<Id, std::string_view> entity_of;
  for (const auto& product : shaped_products(store)) {
    entity_of.emplace(product.id, product.entity);
    if (body_left_out(product.entity)) left_out[product.entity].push_back(product.id);
  }
  std::unordered_map<Id, Id> voided; // opening to element
  for (const auto& [id, rel] : store.all<IfcRelVoidsElement>())
    voided.emplace(rel->related_opening_element, rel->relating_building_element);
  constexpr std::size_t kMostNamed = 10;
  for (const auto& [entity, ids] : left_out) {
    const std::span<const Id> first(ids.data(), std::min(ids.size(), kMostNamed));
    std::vector<std::string> elements;
    for (Id opening : ids)
      if (const auto it = voided.find(opening);
          it != voided.end() && entity_of.contains(it->second) && stored.contains(it->second)) {
        std::string element = fmt::format("{} #{}", entity_of.at(it->second), it->second);
        if (std::find(elements.begin(), elements.end(), element) == elements.end()) elements.push_back(std::move(element));
        if (elements.size() == kMostNamed) break;
      }
    KYR_WARN(kTarget, "{}: the bodies of {} {} are left out, as BIM tools leave out those of openings and spaces: #{}{}{}",
             file_name, ids.size(), entity, fmt::join(first, ", #"), ids.size() > first.size() ? ", …" : "",
             elements.empty() ? std::string()
                              : fmt::format("; the elements they void are read whole, without them cut out: {}",
                                            fmt::join(elements, ", ")));
  }
}

/// The corners the TIN builder makes for the file's products, and the mapped items it places, counted
/// before any is made, so that mapped items placed within mapped items, or shapes shared by many
/// products, cannot make more than the file's size allows: kMostCornersPerByte corners for each
/// byte of the file and kCornerAllowance more; one placed mapped item for each byte and
/// kPlacementAllowance more (a placement costs the builder about as much as a few corners, and
/// mapped items that place representations without corners make none). Each representation and
/// shell is counted once and the counts saturate.
class CornerAccount {
public:
  static constexpr std::uint64_t kMostCornersPerByte = 8;
  static constexpr std::uint64_t kCornerAllowance = std::uint64_t{1} << 19;
  static constexpr std::uint64_t kPlacementAllowance = std::uint64_t{1} << 15;

  explicit CornerAccount(const IfcEntityStore& store) : store_(store) {}

  Status check(const std::vector<PlacedRepresentation>& sources, std::string_view file_name) {
    Made made;
    for (const auto& s : sources) made = made + of(s.id, *s.representation, 0);
    const std::uint64_t bytes = store_.file_bytes();
    if (const std::uint64_t most = allowed(bytes, 1, kPlacementAllowance); made.placements > most)
      return fail(fmt::format("{}: the IFC products' shapes place {}{} mapped items, more than the {} that a file of {} "
                              "bytes may place",
                              file_name, made.placements == kAll ? "more than " : "", made.placements, most, bytes));
    const std::uint64_t most = allowed(bytes, kMostCornersPerByte, kCornerAllowance);
    if (made.corners <= most) return {};
    return fail(fmt::format("{}: the IFC products' shapes and the mapped items in them make {}{} corners, more than "
                            "the {} that a file of {} bytes may make",
                            file_name, made.corners == kAll ? "more than " : "", made.corners, most, bytes));
  }

private:
  static constexpr std::uint64_t kAll = ~std::uint64_t{0};
  static std::uint64_t add(std::uint64_t a, std::uint64_t b) { return a > kAll - b ? kAll : a + b; }
  static std::uint64_t allowed(std::uint64_t bytes, std::uint64_t per_byte, std::uint64_t allowance) {
    return bytes > (kAll - allowance) / per_byte ? kAll : per_byte * bytes + allowance;
  }

  /// What a representation makes: its corners and the mapped items placed within it.
  struct Made {
    std::uint64_t corners = 0, placements = 0;
    Made operator+(const Made& o) const { return {add(corners, o.corners), add(placements, o.placements)}; }
  };

  Made of(Id id, const IfcShapeRepresentation& rep, std::size_t depth) {
    if (const auto done = representations_.find(id); done != representations_.end()) return done->second;
    Made made;
    for (Id item : rep.items) made = made + item_made(item, depth);
    representations_.emplace(id, made);
    return made;
  }

  Made item_made(Id item, std::size_t depth) {
    if (const auto* set = store_.probe<IfcTriangulatedFaceSet>(item)) return {points_of(set->coordinates), 0};
    if (const auto* set = store_.probe<IfcPolygonalFaceSet>(item)) return {points_of(set->coordinates), 0};
    if (const auto* mapped = store_.probe<IfcMappedItem>(item)) {
      Id inner_id = 0;
      const auto* inner = mapped_representation(store_, *mapped, &inner_id);
      if (inner == nullptr || depth >= kMostMappingDepth) return {0, 1};
      return Made{0, 1} + of(inner_id, *inner, depth + 1);
    }
    if (const auto* brep = store_.probe<IfcManifoldSolidBrep>(item)) return {shells(shells_of(*brep)), 0};
    if (const auto* model = store_.probe<IfcShellBasedSurfaceModel>(item)) return {shells(model->sbsm_boundary), 0};
    return {};
  }

  std::uint64_t points_of(Id list) const {
    const auto* points = store_.probe<IfcCartesianPointList3D>(list);
    return points != nullptr ? points->coordinates.size() : 0;
  }

  std::uint64_t shells(const Ids& ids) {
    std::uint64_t corners = 0;
    for (Id id : ids) corners = add(corners, shell(id));
    return corners;
  }

  /// The corners of a shell's poly loops (each loop's corners, at least one triangle's).
  std::uint64_t shell(Id id) {
    if (const auto done = shells_.find(id); done != shells_.end()) return done->second;
    std::uint64_t corners = 0;
    if (const auto* shell = store_.probe<IfcClosedShell>(id))
      for (Id f : shell->cfs_faces)
        if (const auto* face = store_.probe<IfcFace>(f))
          for (Id b : face->bounds)
            if (const auto* bound = store_.probe<IfcFaceOuterBound>(b))
              if (const auto* loop = store_.probe<IfcPolyLoop>(bound->bound)) corners = add(corners, loop->polygon.size());
    shells_.emplace(id, corners);
    return corners;
  }

  const IfcEntityStore& store_;
  std::unordered_map<Id, Made> representations_;
  std::unordered_map<Id, std::uint64_t> shells_;
};

/// The size of the file's length unit in metres: that of the project's unit assignment (or of the
/// first one); 1 where the file names none.
Result<double> length_unit(const IfcEntityStore& store) {
  const IfcUnitAssignment* assignment = nullptr;
  if (const auto* project = store.first_of_kind<IfcProject>()) assignment = store.probe<IfcUnitAssignment>(project->units_in_context);
  if (assignment == nullptr) assignment = store.first_of_kind<IfcUnitAssignment>();
  if (assignment == nullptr) return 1.0;
  for (Id id : assignment->units)
    if (const auto* u = store.probe<IfcNamedUnit>(id); u != nullptr && u->kind == UnitKind::Length) {
      KYR_TRY(const double size, unit_size(id, *u, store));
      if (!(size > 0) || !std::isfinite(size))
        return fail(fmt::format("The length unit #{} of the IFC file has the size {}, which gives no length", id, size));
      return size;
    }
  return 1.0;
}

/// What the shape representations of a file hold, to tell why none is read: each representation
/// type once, in file order, with the names of the items of it that the reader does not read.
/// An item that could not be read is the reason instead: its refusal.
Result<std::string> representation_kinds(const IfcEntityStore& store, const std::unordered_set<Id>& reached) {
  std::vector<std::pair<std::string_view, std::vector<std::string_view>>> kinds;
  const auto all = store.all<IfcShapeRepresentation>();
  for (const auto& [id, rep] : all) {
    if (!reached.contains(id)) continue;
    const auto& type = rep->representation_type; // a named reference: lambdas take no structured binding
    auto kind = std::find_if(kinds.begin(), kinds.end(), [&type](const auto& k) { return k.first == type; });
    if (kind == kinds.end()) kind = kinds.insert(kinds.end(), {type, {}});
    for (Id item : rep->items) {
      if (const auto* unknown = store.probe<UnknownEntity>(item); unknown != nullptr && unknown->failure)
        return std::unexpected(unknown->failure->error);
      const std::string_view name = unread_item_name(store, item);
      if (!name.empty() && std::find(kind->second.begin(), kind->second.end(), name) == kind->second.end())
        kind->second.push_back(name);
    }
  }
  const bool alignments = has(store, kind_of<IfcAlignment>());
  if (kinds.empty() && !all.empty())
    return fmt::format("{} shape representations, none of them the shape of a product{}", all.size(),
                       alignments ? ", and alignments" : "");
  if (kinds.empty()) return alignments ? "alignments but no shape representation" : "no shape representation";
  std::vector<std::string> named;
  for (const auto& [type, items] : kinds)
    named.push_back(items.empty() ? fmt::format("'{}'", type) : fmt::format("'{}' ({})", type, fmt::join(items, ", ")));
  return fmt::format("the representation kinds {}{}", fmt::join(named, ", "), alignments ? " and alignments" : "");
}

/// The refusal of a file that holds no geometry the reader takes.
std::unexpected<kyr_helper::ErrorReport> unsupported(const IfcEntityStore& store, std::string_view file_name) {
  auto kinds = representation_kinds(store, reached_representations(store));
  if (!kinds) return std::unexpected(std::move(kinds).error());
  return fail(fmt::format("Only TIN and MultiLine geometries supported by the IFC parser. {} holds {}.",
                          std::filesystem::path(std::string(file_name)).filename().string(), *kinds));
}

/// Whether the TIN builder reads the representation: a tessellation or surface model by its kind,
/// or any representation that holds a body the builder takes.
bool takes_body(const IfcEntityStore& store, const IfcShapeRepresentation& rep) {
  return is_tessellation(rep) || is_surface_model(rep) || holds_read_body(store, rep);
}

/// Whether a product's shape has a representation that the TIN builder reads.
bool takes_body_of(const IfcEntityStore& store, const ShapedProduct& product) {
  const auto* shape = store.probe<IfcProductDefinitionShape>(product.shape);
  if (shape == nullptr) return false;
  return std::any_of(shape->representations.begin(), shape->representations.end(), [&](Id r) {
    const auto* rep = store.probe<IfcShapeRepresentation>(r);
    return rep != nullptr && takes_body(store, *rep);
  });
}

/// The refusal of a file whose products give no triangle, with what the builder left out. Where
/// every body of a kind the builder reads is that of an opening or a space, the first sentence says
/// so, naming only the kinds of the other products' bodies as those not read.
std::unexpected<kyr_helper::ErrorReport> nothing_read(const IfcEntityStore& store, std::string_view file_name,
                                                      const TinNotes& notes) {
  std::vector<std::string> left_out;
  if (notes.collapsed > 0)
    left_out.push_back(fmt::format("{} triangles whose corners coincide ({}{})", notes.collapsed,
                                   fmt::join(notes.collapsed_places, ", "),
                                   notes.collapsed > notes.collapsed_places.size() ? ", …" : ""));
  // The products that BIM tools leave out, by their entity: those whose bodies the builder would
  // read, and the others.
  std::map<std::string_view, std::size_t> readable, unreadable;
  bool others_readable = false;
  for (const auto& product : shaped_products(store)) {
    const bool readable_body = takes_body_of(store, product);
    if (body_left_out(product.entity)) ++(readable_body ? readable : unreadable)[product.entity];
    else others_readable = others_readable || readable_body;
  }
  const auto bodies = [](const std::map<std::string_view, std::size_t>& products, std::vector<std::string>& out) {
    for (const auto& [entity, count] : products) out.push_back(fmt::format("the bodies of {} {}", count, entity));
  };
  const std::string name = std::filesystem::path(std::string(file_name)).filename().string();
  std::string refusal;
  if (readable.empty() || others_readable) {
    auto unread = unsupported(store, file_name);
    bodies(readable, left_out);
    bodies(unreadable, left_out);
    if (left_out.empty()) return unread;
    refusal = unread.error().display();
  } else {
    std::vector<std::string> openings;
    for (const auto& [entity, count] : readable) openings.push_back(fmt::format("{} {}", count, entity));
    const auto others = reached_representations(store, Products::Read);
    if (others.empty()) {
      refusal = fmt::format("Only TIN and MultiLine geometries supported by the IFC parser. {} holds no body that the "
                            "reader takes but those of openings and spaces, which BIM tools leave out: the bodies of {}.",
                            name, fmt::join(openings, ", "));
    } else {
      auto kinds = representation_kinds(store, others);
      if (!kinds) return std::unexpected(std::move(kinds).error());
      refusal = fmt::format("Only TIN and MultiLine geometries supported by the IFC parser. {} holds {}; every body of "
                            "a kind that the reader takes is that of an opening or a space, which BIM tools leave out: "
                            "the bodies of {}.",
                            name, *kinds, fmt::join(openings, ", "));
    }
    bodies(unreadable, left_out);
  }
  if (left_out.empty()) return fail(std::move(refusal));
  return fail(fmt::format("{} Left out: {}.", refusal, fmt::join(left_out, "; ")));
}

/// `result`, unless the reading needed an instance that could not be read: then its refusal.
template <typename T>
Result<T> unless_unreadable(const IfcEntityStore& store, Result<T> result) {
  if (const auto* failure = store.needed_failure()) return std::unexpected(*failure);
  return result;
}

} // namespace

bool is_tessellation(const IfcShapeRepresentation& r) { return r.representation_type == "Tessellation"; }
bool is_surface_model(const IfcShapeRepresentation& r) {
  return r.representation_type == "Brep" || r.representation_type == "SurfaceModel";
}
bool is_geometric_curve_set(const IfcShapeRepresentation& r) { return r.representation_type == "GeometricCurveSet"; }

Status tins_from_ifc(const IfcEntityStore& store, kyr_geometry::GeometrySink& sink, std::string_view file_name,
                     std::vector<Id>* part_products) {
  const auto build = [&]() -> Status {
    KYR_TRY(std::string name, store.project_name());
    KYR_TRY_VOID(begin(sink, std::move(name)));
    if (!has(store, kind_of<IfcShapeRepresentation>()))
      return fail("Cannot get tesselations from this IFC file (No IfcShapeRepresentations found).");
    // Every product's shape, placed by its placement chain, in metres.
    KYR_TRY(const double unit, length_unit(store));
    KYR_TRY(const auto sources,
            proxy_representations(store, unit == 1.0 ? Placement{} : Placement::scaling(unit)));
    KYR_TRY_VOID(CornerAccount(store).check(sources, file_name));
    TinNotes notes;
    UnreadBodies unread;
    std::unordered_set<Id> stored; // the products of which a triangle is stored
    std::unordered_map<Id, bool> taken; // whether the builder reads a representation, found once each
    for (const auto& s : sources) {
      const IfcShapeRepresentation& rep = *s.representation;
      unread.note(store, s.id, rep, s.product, s.product_entity);
      auto takes = taken.find(s.id);
      if (takes == taken.end()) takes = taken.emplace(s.id, takes_body(store, rep)).first;
      if (takes->second) {
        const std::uint64_t before = notes.triangles;
        KYR_TRY_VOID(representation_tin(store, s, sink, notes));
        if (part_products != nullptr) part_products->push_back(s.product);
        if (notes.triangles > before) stored.insert(s.product);
      }
    }
    // Bodies of kinds the reader does not take give no triangle: a TIN of none is no reading.
    if (notes.triangles == 0) return nothing_read(store, file_name, notes);
    notes.tell(file_name);
    unread.tell(file_name);
    const auto reached = reached_representations(store);
    if (const auto all = all_shape_representations(store); all.size() > reached.size())
      KYR_WARN(kTarget, "{}: {} IFC shape representations that no product places (type shapes among them) are left out",
               file_name, all.size() - reached.size());
    tell_left_out_products(store, file_name, stored);
    return sink.end_geometry();
  };
  return unless_unreadable(store, build());
}

Status multilines_from_ifc(const IfcEntityStore& store, kyr_geometry::GeometrySink& sink,
                           const IfcPeuckerParams& params) {
  if (has(store, kind_of<IfcGeometricCurveSet>())) return unless_unreadable(store, add_curve_sets(store, sink));
  return unless_unreadable(store, add_alignments(store, sink, params));
}

std::optional<kyr_geometry::color::Color> representation_colour(const IfcShapeRepresentation& r,
                                                                const IfcEntityStore& store) {
  if (r.items.empty()) return std::nullopt;
  const IfcStyledItem* styled = nullptr;
  for (const auto& [id, s] : store.all<IfcStyledItem>()) {
    if (s->item == r.items.front()) {
      styled = s;
      break;
    }
  }
  if (styled == nullptr || styled->styles.empty()) return std::nullopt;
  const auto* presentation = store.find<IfcPresentationStyle>(styled->styles.front());
  if (presentation == nullptr || presentation->styles.empty()) return std::nullopt;
  std::optional<Id> colour;
  const Id style = presentation->styles.front();
  if (const auto* curve = store.find<IfcCurveStyle>(style)) {
    colour = curve->curve_colour;
  } else if (const auto* surface = store.find<IfcSurfaceStyle>(style); surface != nullptr && !surface->styles.empty()) {
    const auto* shading = store.find<IfcSurfaceStyleShading>(surface->styles.front());
    if (shading == nullptr) return std::nullopt;
    colour = shading->surface_colour;
  }
  if (!colour) return std::nullopt;
  const auto* rgb = store.find<IfcColourRgb>(*colour);
  if (rgb == nullptr) return std::nullopt;
  return rgb->colour;
}

Status IfcParser::parse(FileSource source, std::string_view file_name, kyr_geometry::GeometrySink& sink) const {
  KYR_SPAN(span, kTarget, "parse_file");
  KYR_TRY(IfcEntityStore store, read_store(source, file_name));
  const bool tins = has(store, kind_of<IfcTriangulatedFaceSet>()) || has(store, kind_of<IfcPolygonalFaceSet>()) ||
                    has(store, kind_of<IfcClosedShell>());
  const bool lines = has(store, kind_of<IfcGeometricCurveSet>()) || has(store, kind_of<IfcAlignment>());
  switch (requested_) {
  case FeatureGeometryType::MultiLine:
    if (!lines) return unsupported(store, file_name);
    return multilines_from_ifc(store, sink, settings_);
  case FeatureGeometryType::Tin:
    if (!tins) return unsupported(store, file_name);
    return tins_from_ifc(store, sink, file_name);
  case FeatureGeometryType::Undefined:
    if (lines) return multilines_from_ifc(store, sink, settings_);
    if (tins) return tins_from_ifc(store, sink, file_name);
    return unsupported(store, file_name);
  default:
    return unsupported(store, file_name);
  }
}

namespace {

Result<std::vector<GeometryFileHeader>> header_of(const IfcEntityStore& store, std::string_view file_name,
                                                  FeatureGeometryType requested) {
  GeometryFileHeader h;
  h.temporal_z_axis = std::nullopt; // an IFC file does not say whether z is elevation or depth
  if (const auto* crs = store.first_of_kind<IfcProjectedCRS>()) h.srs = epsg_code_from_crs_name(crs->name);
  auto name = store.project_name();
  h.name = name ? *name : std::string(file_name);
  if (has(store, kind_of<IfcAlignment>()) &&
      (requested == FeatureGeometryType::Undefined || requested == FeatureGeometryType::MultiLine ||
       requested == FeatureGeometryType::Profile)) {
    h.feature_type = FeatureGeometryType::MultiLine;
    return std::vector<GeometryFileHeader>{std::move(h)};
  }
  struct Candidate {
    const IfcShapeRepresentation* representation;
    std::optional<Id> property_set;
  };
  std::vector<Candidate> candidates;
  for (const auto& [id, rel] : store.all<IfcRelDefinesByProperties>())
    for (Id object : rel->related_objects)
      if (const auto* proxy = store.find<IfcBuildingElementProxy>(object))
        if (const auto* shape = store.find<IfcProductDefinitionShape>(proxy->representation))
          for (Id r : shape->representations)
            if (const auto* rep = store.find<IfcShapeRepresentation>(r))
              candidates.push_back({rep, rel->relating_property_definition});
  for (const auto& source : all_shape_representations(store)) candidates.push_back({source.representation, std::nullopt});
  const Candidate* taken = nullptr;
  for (const auto& c : candidates) {
    FeatureGeometryType type;
    // A TIN where the upload reads one: tessellations, and any representation holding bodies
    // that the TIN builder takes.
    if (is_tessellation(*c.representation) || holds_read_body(store, *c.representation)) {
      type = FeatureGeometryType::Tin;
    } else if (c.representation->representation_type == "GeometricCurveSet") {
      type = FeatureGeometryType::MultiLine;
      if (requested == FeatureGeometryType::Profile) {
        taken = &c;
        break;
      }
    } else {
      KYR_TRACE("kyr_parsers::ifc::header_parser", "Ignored IfcShapeRepresentation: {}",
                c.representation->representation_type);
      continue;
    }
    if (requested == FeatureGeometryType::Undefined || requested == type) {
      taken = &c;
      break;
    }
  }
  if (taken == nullptr) return std::vector<GeometryFileHeader>{};
  h.feature_type = is_geometric_curve_set(*taken->representation) ? FeatureGeometryType::MultiLine
                                                                   : FeatureGeometryType::Tin;
  // Offered where the upload reads it: a file that the TIN builder or the curve set reading
  // refuses is refused alike, and what they leave out is told before the upload.
  kyr_geometry::DiscardingGeometrySink check;
  if (h.feature_type == FeatureGeometryType::Tin) KYR_TRY_VOID(tins_from_ifc(store, check, file_name));
  else KYR_TRY_VOID(add_curve_sets(store, check));
  if (taken->property_set)
    if (const auto* set = store.find<IfcPropertySet>(*taken->property_set))
      for (Id p : set->has_properties)
        if (const auto* value = store.find<IfcPropertySingleValue>(p)) h.attributes.emplace_back(value->key, value->value);
  h.color = representation_colour(*taken->representation, store);
  if (!h.color)
    if (const auto* rgb = store.first_of_kind<IfcColourRgb>()) h.color = rgb->colour;
  return std::vector<GeometryFileHeader>{std::move(h)};
}

} // namespace

Result<std::vector<GeometryFileHeader>> parse_header(const FileSource& source, std::string_view file_name,
                                                     FeatureGeometryType requested) {
  KYR_TRY(IfcEntityStore store, read_store(source, file_name));
  return unless_unreadable(store, header_of(store, file_name, requested));
}

} // namespace kyr_parsers::ifc
