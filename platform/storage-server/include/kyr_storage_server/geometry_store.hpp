#pragma once
// The stored geometries that the stand-in's property and hull services compute on: vertices
// (point sets, TINs) or a regular grid of cells (voxets), with property values per vertex or
// cell, by property id. Tests seed them; the stand-in keys a feature's geometry by the feature's
// id, which also serves as its geometry id.
//
// Rules of the stand-in (a real server may differ):
//  - histogram: the property's finite values in equal-width bins from the smallest to the
//    largest value (one unit wide around a single value), the last bin closed, edges and bin
//    choice as numpy's histogram makes them; missing, NaN and infinite values are no-data.
//    Fewer than one bin is refused.
//  - values at a point: point sets and TINs give the value of the nearest vertex, voxets of the
//    cell that contains the point; a point outside the geometry's extent, or a property without
//    values in the geometry, gives no message. A missing value is a message without a value.
//  - concave hull: the stand-in answers with the convex hull in plan view (x, y), stored as a
//    new hull of the geometry (new id, next version), and queues a background task for it.
//  - hull GeoJSON: a Polygon of the hull's corners, or a scripted list of chunks.
//  - sections and boreholes: see services/intersection_service.hpp.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <google/protobuf/message.h>

namespace kyr_storage_server {

/// A scalar value, or a list of integers (sent as a list value).
using StoredValue = std::variant<double, float, std::int64_t, bool, std::string, std::vector<std::int64_t>>;

struct StoredProperty {
  std::string name;
  /// One value per vertex (point sets, TINs) or per cell (voxets and s-grids, i fastest, then
  /// j, then k; tetrahedral meshes, one per tetrahedron);
  /// absent: missing.
  std::vector<std::optional<StoredValue>> values;
};

struct StoredGeometry {
  /// S-grids are kept as regular grids of axis-aligned cells, like voxets.
  enum class Kind { PointSet, Tin, Voxet, Tetrahedral, SGrid, MultiLine };
  Kind kind = Kind::PointSet;
  std::vector<std::array<double, 3>> points;
  /// Multilines: each line string's vertices, in order.
  std::vector<std::vector<std::array<double, 3>>> line_strings;
  std::vector<std::array<std::uint64_t, 3>> triangles;
  /// Tetrahedral meshes: four point indices per cell.
  std::vector<std::array<std::uint64_t, 4>> tetrahedra;
  /// Voxets and s-grids: the corner of cell (0, 0, 0), the cell size along x, y, z and the cell counts.
  std::array<double, 3> origin{};
  std::array<double, 3> cell_size{};
  std::array<std::uint64_t, 3> cells{};
  std::map<std::int64_t, StoredProperty> properties;
};

/// A background task the stand-in queued (it never runs them).
struct QueuedTask {
  std::string kind;
  std::int64_t geometry_id = 0;
  std::int64_t hull_id = 0;
};

/// A scripted answer of a KyrIntersectionApi method: these replies (of the method's reply type),
/// then this status (a grpc::StatusCode value; 0: OK).
struct ScriptedReplies {
  std::vector<std::shared_ptr<const google::protobuf::Message>> messages;
  int end_code = 0;
  std::string end_message;
};

class GeometryStore {
public:
  void put(std::int64_t id, StoredGeometry geometry);
  std::optional<StoredGeometry> get(std::int64_t id) const;
  /// Forgets a deleted feature's geometry and scripted hull.
  void erase(std::int64_t id);

  /// The hull GeoJSON of `geometry_id` is sent as exactly these chunks.
  void script_hull_geojson(std::int64_t geometry_id, std::vector<std::string> chunks);
  std::optional<std::vector<std::string>> scripted_hull_geojson(std::int64_t geometry_id) const;

  /// The corners of a calculated hull, by hull id.
  void put_hull_outline(std::int64_t hull_id, std::vector<std::array<double, 2>> corners);
  std::optional<std::vector<std::array<double, 2>>> hull_outline(std::int64_t hull_id) const;
  void remove_hull(std::int64_t hull_id);
  bool hull_removed(std::int64_t hull_id) const;

  /// Calls of `method` ("cross_section", "borehole", ...) answer with exactly these replies
  /// instead of computing; a unary method answers with the first (none: the status alone).
  void script_intersection(const std::string& method, ScriptedReplies replies);
  std::optional<ScriptedReplies> scripted_intersection(const std::string& method) const;
  void clear_intersection_scripts();

  void queue_task(QueuedTask task);
  std::vector<QueuedTask> tasks() const;

private:
  mutable std::mutex mutex_;
  std::map<std::int64_t, StoredGeometry> geometries_;
  std::map<std::int64_t, std::vector<std::string>> geojson_scripts_;
  std::map<std::int64_t, std::vector<std::array<double, 2>>> outlines_;
  std::set<std::int64_t> removed_hulls_;
  std::vector<QueuedTask> tasks_;
  std::map<std::string, ScriptedReplies> intersection_scripts_;
};

} // namespace kyr_storage_server
