/*
 * Records hull rows in the server state, keeps their outlines in the geometry store under the
 * hull's id, and answers queries from the newest hull that was not removed. An upload adds a row
 * and no outline; a calculation adds a row, then an outline made from the geometry's plan points.
 * The GeoJSON call reads both back, so a hull without an outline is a feature with a null
 * geometry. Every handler records its call, through a shared wrapper or by ending the record
 * itself.
 */
#include "services/hull_service.hpp"

#include <algorithm>
#include <charconv>

#include "services/client_stream.hpp"
#include "services/recorded_call.hpp"
#include "services/sfs_vertices.hpp"

namespace kyr_storage_server::services {

namespace {

using Point2 = std::array<double, 2>;

// Positive when o, a, b turn left, negative when they turn right, 0 when collinear: (0,0), (1,0),
// (0,1) gives 1.
double cross(const Point2& o, const Point2& a, const Point2& b) {
  return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
}

// The convex hull of the points, counter-clockwise from the lowest-leftmost (monotone chain).
std::vector<Point2> convex_hull(std::vector<Point2> p) {
  // The chain needs the points ordered by x, then y. Dropping duplicates makes the size test below
  // count distinct points.
  std::sort(p.begin(), p.end());
  p.erase(std::unique(p.begin(), p.end()), p.end());
  if (p.size() < 3) return p;
  std::vector<Point2> h(2 * p.size());
  std::size_t k = 0;
  // The lower chain, left to right. The test `<= 0` also drops collinear points, so hull edges
  // keep only their ends.
  for (std::size_t i = 0; i < p.size(); ++i) {
    while (k >= 2 && cross(h[k - 2], h[k - 1], p[i]) <= 0) --k;
    h[k++] = p[i];
  }
  // The upper chain, right to left. `t` protects the finished lower chain from being popped, and
  // reading `p[i - 1]` lets the unsigned index stop at 0.
  for (std::size_t i = p.size() - 1, t = k + 1; i > 0; --i) {
    while (k >= t && cross(h[k - 2], h[k - 1], p[i - 1]) <= 0) --k;
    h[k++] = p[i - 1];
  }
  // The last point pushed is the first one again. Three collinear points end as their two outer
  // ones.
  h.resize(k - 1);
  return h;
}

// A voxet is reduced to the four plan corners of its box; other kinds use their points with the
// height dropped.
std::vector<Point2> plan_points(const StoredGeometry& g) {
  std::vector<Point2> out;
  if (g.kind == StoredGeometry::Kind::Voxet) {
    const double x1 = g.origin[0] + g.cell_size[0] * static_cast<double>(g.cells[0]);
    const double y1 = g.origin[1] + g.cell_size[1] * static_cast<double>(g.cells[1]);
    out = {{g.origin[0], g.origin[1]}, {x1, g.origin[1]}, {x1, y1}, {g.origin[0], y1}};
  } else {
    for (const auto& p : g.points) out.push_back({p[0], p[1]});
  }
  return out;
}

// to_chars writes the shortest text that reads back as the same double, whatever the locale. It
// adds no terminator, so the string ends at `r.ptr`.
std::string number(double v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string hull_geojson(const StoredHull& h, const std::optional<std::vector<Point2>>& outline) {
  std::string geometry = "null";
  if (outline && !outline->empty()) {
    geometry = R"({"type":"Polygon","coordinates":[[)";
    auto ring = *outline;
    // A GeoJSON ring must end at its first position: four corners are written as five positions.
    ring.push_back(ring.front());
    for (std::size_t i = 0; i < ring.size(); ++i)
      geometry += (i ? "," : "") + std::string("[") + number(ring[i][0]) + "," + number(ring[i][1]) + "]";
    geometry += "]]}";
  }
  return R"({"type":"Feature","properties":{"hull_id":)" + std::to_string(h.id) +
         R"(,"geometry_id":)" + std::to_string(h.geometry_id) + R"(,"version_id":)" + std::to_string(h.version_id) +
         R"(},"geometry":)" + geometry + "}";
}

grpc::Status no_hull(std::int64_t geometry_id) {
  return refuse_kind(grpc::StatusCode::NOT_FOUND, "geometry " + std::to_string(geometry_id) + " has no hull",
                     "GeometryNotFound");
}

} // namespace

grpc::Status HullService::serve_upload_hull_for_latest_geometry(
    grpc::ServerContext* context, grpc::ServerReaderInterface<::UploadHullStream>* reader,
    ::GeometryHull* reply) {
  auto read = read_client_stream(state_, *context, *reader,
                                 "/KyrGeometryHullApi/upload_hull_for_latest_geometry");
  // A stream that ended while being read adds no hull.
  if (read.ended) return *read.ended;
  const std::uint64_t geometry_id = first_header_geometry_id(read.messages);
  const StoredHull h = state_.add_hull(geometry_id, read.call);
  reply->set_id(h.id);
  reply->set_geometry_id(static_cast<std::int64_t>(h.geometry_id));
  reply->set_version_id(h.version_id);
  state_.recorder.end(read.call, CallEnd::Completed);
  return grpc::Status::OK;
}

// The highest id wins and removed hulls are skipped: with hulls 3 and 7, removing 7 makes 3 the
// latest again.
std::optional<StoredHull> HullService::latest(std::int64_t geometry_id) const {
  std::optional<StoredHull> out;
  for (const auto& h : state_.hulls())
    if (h.geometry_id == static_cast<std::uint64_t>(geometry_id) && !geometries_.hull_removed(h.id) &&
        (!out || h.id > out->id))
      out = h;
  return out;
}

grpc::Status HullService::has_geometry_hull(grpc::ServerContext* context, const ::IdRequest* request,
                                            ::HasGeometryHullResponse* reply) {
  return recorded_unary(state_, context, "/KyrGeometryHullApi/has_geometry_hull", *request, [&] {
    reply->set_has_geometry_hull(latest(request->id()).has_value());
    return grpc::Status::OK;
  });
}

grpc::Status HullService::get_latest_hull_geojson(grpc::ServerContext* context, const ::IdRequest* request,
                                                  grpc::ServerWriter<::GetHullGeoJsonResponse>* writer) {
  return recorded_stream(state_, context, "/KyrGeometryHullApi/get_latest_hull_geojson", *request, writer,
                         [&](std::vector<::GetHullGeoJsonResponse>& out) {
                           std::vector<std::string> chunks;
                           // Scripted chunks go out as they are, even when the geometry has no
                           // hull.
                           if (auto scripted = geometries_.scripted_hull_geojson(request->id())) {
                             chunks = std::move(*scripted);
                           } else {
                             const auto h = latest(request->id());
                             if (!h) return no_hull(request->id());
                             const std::string text = hull_geojson(*h, geometries_.hull_outline(h->id));
                             // A text of 150 bytes becomes chunks of 64, 64 and 22; the client has
                             // to join them before parsing.
                             for (std::size_t at = 0; at < text.size(); at += kHullGeoJsonChunkBytes)
                               chunks.push_back(text.substr(at, kHullGeoJsonChunkBytes));
                           }
                           for (auto& c : chunks) {
                             ::GetHullGeoJsonResponse m;
                             m.set_hull_geo_json(std::move(c));
                             out.push_back(std::move(m));
                           }
                           return grpc::Status::OK;
                         });
}

grpc::Status HullService::remove_latest_geometry_hull(grpc::ServerContext* context, const ::IdRequest* request,
                                                      ::Empty*) {
  return recorded_unary(state_, context, "/KyrGeometryHullApi/remove_latest_geometry_hull", *request, [&] {
    const auto h = latest(request->id());
    if (!h) return no_hull(request->id());
    // The row stays in the state and `latest` filters it out, so a second call removes the next
    // older hull.
    geometries_.remove_hull(h->id);
    return grpc::Status::OK;
  });
}

grpc::Status HullService::calculate_concave_hull(grpc::ServerContext* context,
                                                 const ::CalculateConcaveHullRequest* request, ::GeometryHull* reply) {
  const std::string path = "/KyrGeometryHullApi/calculate_concave_hull";
  // Started by hand because `add_hull` needs the call; each return below must therefore end the
  // record first.
  const RecordedStart s = start_recorded(state_, *context, path, *request, false);
  if (s.ended) return *s.ended;
  auto geometry = geometries_.get(request->geometry_id());
  if (!geometry) {
    // A feature stored as SFS: the vertices of its latest version.
    std::lock_guard lock(stable_.mutex);
    // The lock covers the lookup and the copying of the vertices, and is released before the hull
    // is added.
    if (auto f = stable_.features.find(request->geometry_id()); f != stable_.features.end() && !f->second.versions.empty()) {
      geometry.emplace();
      geometry->points = sfs_vertices(f->second.versions.back());
    } else if (f != stable_.features.end() && f->second.description.has_box()) {
      // A feature stored from the geometry stream: the corners of its box in plan.
      const auto& b = f->second.description.box();
      // Only u's x and v's y are used: origin (10,20), u.x 5 and v.y 3 give corners (10,20),
      // (15,20), (15,23), (10,23).
      const double x = b.o().x(), y = b.o().y(), z = b.o().z(), dx = b.u().x(), dy = b.v().y();
      geometry.emplace();
      geometry->points = {{x, y, z}, {x + dx, y, z}, {x + dx, y + dy, z}, {x, y + dy, z}};
    }
  }
  if (!geometry) {
    state_.recorder.end(s.call, CallEnd::Refused);
    return refuse_kind(grpc::StatusCode::NOT_FOUND, "geometry " + std::to_string(request->geometry_id()) + " not found",
                       "GeometryNotFound");
  }
  // The row comes first because the outline and the task are both keyed by its id.
  const StoredHull h = state_.add_hull(static_cast<std::uint64_t>(request->geometry_id()), s.call);
  geometries_.put_hull_outline(h.id, convex_hull(plan_points(*geometry)));
  geometries_.queue_task({"concave_hull", request->geometry_id(), h.id});
  reply->set_id(h.id);
  reply->set_geometry_id(static_cast<std::int64_t>(h.geometry_id));
  reply->set_version_id(h.version_id);
  state_.recorder.end(s.call, CallEnd::Completed);
  return grpc::Status::OK;
}

StreamBodies HullService::client_streams() {
  // The key must equal the method's name, by which bodies are looked up. The body holds a plain
  // `this`, so the service must outlive it.
  return {{"upload_hull_for_latest_geometry", stream_body(this, &HullService::serve_upload_hull_for_latest_geometry)}};
}

} // namespace kyr_storage_server::services
