#pragma once
// KyrGeometryHullApi of the stand-in: the hull upload stream, the latest hull of a geometry
// (whether there is one, its GeoJSON in chunks, its removal) and the concave hull calculation
// (rules in geometry_store.hpp). The caller's right on the feature is the rights gate's.

#include "kyr_geometry_hull.grpc.pb.h"
#include "kyr_storage_server/geometry_store.hpp"
#include "kyr_storage_server/stable.hpp"
#include "kyr_storage_server/state.hpp"
#include "services/gated_service.hpp"

namespace kyr_storage_server::services {

/// The size of the GeoJSON chunks of a hull that is not scripted.
inline constexpr std::size_t kHullGeoJsonChunkBytes = 64;

class HullService final : public ::KyrGeometryHullApi::Service {
public:
  /// Hulls are made of the seeded geometries and of the vertices of features stored as SFS.
  HullService(ServerState& state, GeometryStore& geometries, StableStore& stable)
      : state_(state), geometries_(geometries), stable_(stable) {}

  grpc::Status serve_upload_hull_for_latest_geometry(grpc::ServerContext* context,
                                                     grpc::ServerReaderInterface<::UploadHullStream>* reader,
                                                     ::GeometryHull* reply);
  /// The bodies of its client streams, which the gated service runs over the judged stream.
  StreamBodies client_streams();
  grpc::Status has_geometry_hull(grpc::ServerContext*, const ::IdRequest*, ::HasGeometryHullResponse*) override;
  grpc::Status get_latest_hull_geojson(grpc::ServerContext*, const ::IdRequest*,
                                       grpc::ServerWriter<::GetHullGeoJsonResponse>*) override;
  grpc::Status remove_latest_geometry_hull(grpc::ServerContext*, const ::IdRequest*, ::Empty*) override;
  grpc::Status calculate_concave_hull(grpc::ServerContext*, const ::CalculateConcaveHullRequest*,
                                      ::GeometryHull*) override;

private:
  /// The latest hull of the geometry that was not removed.
  std::optional<StoredHull> latest(std::int64_t geometry_id) const;

  ServerState& state_;
  GeometryStore& geometries_;
  StableStore& stable_;
};

} // namespace kyr_storage_server::services
