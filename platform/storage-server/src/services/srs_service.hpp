#pragma once
// KyrSrsApi of the stand-in: deleting a stored SRS (the stable services' SRS table; not while
// a feature class uses it) and the PROJ.4 text of a definition, computed with PROJ.

#include "kyr_srs.grpc.pb.h"
#include "services/stable_services.hpp"

namespace kyr_storage_server::services {

class SrsService final : public ::KyrSrsApi::Service {
public:
  explicit SrsService(StableContext c) : c_(c) {}
  grpc::Status delete_srs(grpc::ServerContext*, const ::Int32IdRequest*, ::Empty*) override;
  grpc::Status get_proj4_params(grpc::ServerContext*, const ::GetProj4ParamsRequest*, ::GetProj4Response*) override;

private:
  StableContext c_;
};

} // namespace kyr_storage_server::services
