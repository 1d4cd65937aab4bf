#pragma once
// KyrGeometryHullApi of the stand-in: the hull upload stream.

#include "kyr_geometry_hull.grpc.pb.h"
#include "kyr_storage_server/state.hpp"

namespace kyr_storage_server::services {

class HullService final : public ::KyrGeometryHullApi::Service {
public:
  explicit HullService(ServerState& state) : state_(state) {}

  grpc::Status upload_hull_for_latest_geometry(grpc::ServerContext* context,
                                               grpc::ServerReader<::UploadHullStream>* reader,
                                               ::GeometryHull* reply) override;

private:
  ServerState& state_;
};

} // namespace kyr_storage_server::services
