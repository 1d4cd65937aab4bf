// Boreholes through a feature and the s-grid sections and boreholes: results written straight
// from the replies, in arrival order.

#include <algorithm>
#include <utility>

#include "connection/requests.hpp"
#include "client_calls.hpp"
#include "intersection_api/types.hpp"
#include "kyr3_api/intersection_api/operations.hpp"
#include "kyr3_api/wire_records.hpp"
#include "kyr_intersection.grpc.pb.h"

namespace kyr3_api::intersection_api {

namespace {

using Stub = ::KyrIntersectionApi::Stub;
namespace codec = kyr_helper::codec;

// Appends the boreholes in the order given, which is also their order in the request.
void add_boreholes(google::protobuf::RepeatedPtrField<::SingleBoreholeParams>& out,
                   const std::vector<SingleBoreholeParamsAbi>& boreholes) {
  // The reservation is capped at 1,048,576 elements, which also keeps the cast to int in range. It
  // is only a hint: a longer list still goes in completely, growing as it is filled.
  out.Reserve(static_cast<int>(std::min<std::size_t>(boreholes.size(), 1u << 20)));
  for (const auto& b : boreholes) set_borehole(*out.Add(), b);
}

} // namespace

// One request, one reply. The reference system is converted first, so one that cannot be converted
// returns its error before anything is sent.
Result<EncodedResult> borehole_from_feature(KyrClient& client, std::int64_t feature_id, RequestSrsAbi srs, Ray3 ray,
                                            std::optional<double> max_bore_length) {
  KYR_TRY(auto wire_srs, request_srs_to_proto(std::move(srs)));
  ::BoreholeRequest request;
  request.set_feature_id(feature_id);
  set_ray(*request.mutable_ray(), ray);
  *request.mutable_srs() = std::move(wire_srs);
  // Left unset when the caller gave no limit, so that absence is not sent as a length of 0.
  if (max_bore_length) request.set_max_bore_length(*max_bore_length);
  auto& stub = client_calls::stub<Stub>(client);
  KYR_TRY(auto reply, connection::unary(client.channel, stub, &Stub::PrepareAsyncborehole, request));
  EncodedResult out;
  codec::Writer w(out.bytes);
  encode_borehole(w, reply);
  return out;
}

// Sends all boreholes in one request and reads the replies as a stream, encoding each message as
// it arrives instead of collecting them first.
Result<EncodedResult> boreholes_from_feature(KyrClient& client, std::int64_t feature_id, RequestSrsAbi srs,
                                             std::vector<SingleBoreholeParamsAbi> boreholes) {
  KYR_TRY(auto wire_srs, request_srs_to_proto(std::move(srs)));
  ::ManyBoreholesRequest request;
  request.set_feature_id(feature_id);
  add_boreholes(*request.mutable_boreholes(), boreholes);
  *request.mutable_srs() = std::move(wire_srs);
  auto stream = client_calls::open_stream(client, &Stub::many_boreholes, request);
  EncodedResult out;
  codec::Writer w(out.bytes);
  // The list writes through the same writer as the items, so it must be opened before the first
  // item and closed after the last. The add calls must match the items written.
  CountedList list(w);
  for (;;) {
    // An error in mid-stream returns at once and drops the bytes encoded so far; the caller never
    // gets a partial list. An empty message marks the normal end.
    KYR_TRY(auto message, stream.next());
    if (!message) break;
    encode_borehole(w, *message);
    list.add();
  }
  list.close();
  return out;
}

Result<EncodedResult> property_borehole_from_feature(KyrClient& client, std::int64_t feature_id, RequestSrsAbi srs,
                                                     std::string property_name, std::int64_t property_parameter,
                                                     Ray3 ray, ExtraValuesAbi extra_values) {
  KYR_TRY(auto wire_srs, request_srs_to_proto(std::move(srs)));
  ::PropertyBoreholeRequest request;
  request.set_feature_id(feature_id);
  set_ray(*request.mutable_ray(), ray);
  *request.mutable_srs() = std::move(wire_srs);
  // These field names carry only numbers, so the pairing with the arguments is fixed here: 5 is
  // the property name, 6 its parameter, 7 and 8 the two extra values.
  request.set_text_5(std::move(property_name));
  request.set_number_6(property_parameter);
  // Each extra value is tested by itself, so the second can be sent without the first.
  if (extra_values.first) request.set_value_7(*extra_values.first);
  if (extra_values.second) request.set_value_8(*extra_values.second);
  auto& stub = client_calls::stub<Stub>(client);
  KYR_TRY(auto reply, connection::unary(client.channel, stub, &Stub::PrepareAsyncproperty_borehole, request));
  EncodedResult out;
  codec::Writer w(out.bytes);
  encode_property_borehole(w, reply);
  return out;
}

Result<EncodedResult> sgrid_section(KyrClient& client, std::int64_t feature_id, RequestSrsAbi srs,
                                    std::vector<Point2> line, std::string property_name,
                                    std::int64_t property_parameter, CrossSectionParametersAbi parameters) {
  KYR_TRY(auto wire_srs, request_srs_to_proto(std::move(srs)));
  ::SgridSectionRequest request;
  // Feature id and property parameter are both 64-bit integers, so swapping fields 1 and 2 would
  // still compile. The numbering differs per request: here the parameter is field 2 and the name
  // field 3, in many_sgrid_boreholes they are 4 and 5.
  request.set_number_1(feature_id);
  request.set_number_2(property_parameter);
  request.set_text_3(std::move(property_name));
  set_line(*request.mutable_section_line(), line);
  *request.mutable_srs() = std::move(wire_srs);
  // Maximum height goes into field 6 and minimum height into field 7, in that order; limits that
  // are absent stay unset.
  if (parameters.max_height) request.set_value_6(*parameters.max_height);
  if (parameters.min_height) request.set_value_7(*parameters.min_height);
  if (parameters.point_projection_distance) request.set_value_8(*parameters.point_projection_distance);
  auto stream = client_calls::open_stream(client, &Stub::sgrid_section, request);
  EncodedResult out;
  codec::Writer w(out.bytes);
  // The parameter comes from the caller, not from a reply, and precedes the list, so a reader must
  // take it off before the count and items. It is written even when the stream brings no items.
  codec::encode(w, property_parameter);
  CountedList list(w);
  for (;;) {
    KYR_TRY(auto message, stream.next());
    if (!message) break;
    // Not every message yields an item: only those for which the encoder returns true are counted,
    // which keeps the count equal to the items written.
    if (encode_sgrid_section_item(w, *message)) list.add();
  }
  list.close();
  return out;
}

Result<EncodedResult> many_sgrid_boreholes(KyrClient& client, std::int64_t feature_id, RequestSrsAbi srs,
                                           std::vector<SingleBoreholeParamsAbi> boreholes, std::string property_name,
                                           std::int64_t property_parameter) {
  KYR_TRY(auto wire_srs, request_srs_to_proto(std::move(srs)));
  ::ManySgridBoreholesRequest request;
  request.set_number_1(feature_id);
  add_boreholes(*request.mutable_boreholes(), boreholes);
  *request.mutable_srs() = std::move(wire_srs);
  request.set_number_4(property_parameter);
  request.set_text_5(std::move(property_name));
  auto stream = client_calls::open_stream(client, &Stub::many_sgrid_boreholes, request);
  EncodedResult out;
  codec::Writer w(out.bytes);
  // Same layout as sgrid_section: the parameter first, then the list. Here every message counts as
  // one item.
  codec::encode(w, property_parameter);
  CountedList list(w);
  for (;;) {
    KYR_TRY(auto message, stream.next());
    if (!message) break;
    encode_sgrid_borehole(w, *message);
    list.add();
  }
  list.close();
  return out;
}

} // namespace kyr3_api::intersection_api
