// The PROJ.4 text of an SRS definition from the server. The export runs it, and so may the
// feature download; where the download's own definition lands, this one goes.

#include "kyr3_api/srs_api/proj4.hpp"

#include "client_calls.hpp"
#include "connection/requests.hpp"
#include "kyr3_api/wire_records.hpp"
#include "kyr_srs.grpc.pb.h"

namespace kyr3_api::srs_api {

kyr_helper::Result<std::string> convert_to_proj4_2(KyrClient& client, SrsParamTypeAbi param_type,
                                                   std::string definition) {
  KYR_TRY(auto params, srs_code_to_proto(param_type, definition));
  ::GetProj4ParamsRequest request;
  *request.mutable_params() = std::move(params);
  using Stub = ::KyrSrsApi::Stub;
  auto& stub = client_calls::stub<Stub>(client);
  KYR_TRY(auto reply, connection::unary(client.channel, stub, &Stub::PrepareAsyncget_proj4_params, request));
  return std::move(*reply.mutable_proj4());
}

} // namespace kyr3_api::srs_api
