#include "services/hull_service.hpp"

#include "services/client_stream.hpp"

namespace kyr_storage_server::services {

grpc::Status HullService::upload_hull_for_latest_geometry(
    grpc::ServerContext* context, grpc::ServerReader<::UploadHullStream>* reader,
    ::GeometryHull* reply) {
  auto read = read_client_stream(state_, *context, *reader,
                                 "/KyrGeometryHullApi/upload_hull_for_latest_geometry");
  if (read.ended) return *read.ended;
  const std::uint64_t geometry_id = first_header_geometry_id(read.messages);
  const StoredHull h = state_.add_hull(geometry_id, read.call);
  reply->set_id(h.id);
  reply->set_geometry_id(static_cast<std::int64_t>(h.geometry_id));
  reply->set_version_id(h.version_id);
  state_.recorder.end(read.call, CallEnd::Completed);
  return grpc::Status::OK;
}

} // namespace kyr_storage_server::services
