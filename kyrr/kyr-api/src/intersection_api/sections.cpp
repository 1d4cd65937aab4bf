// Cross sections and horizontal sections: one server-streaming call each, the plain sections
// written item by item as the replies arrive, the property sections gathered per feature.

#include <utility>

#include "connection/requests.hpp"
#include "client_calls.hpp"
#include "intersection_api/types.hpp"
#include "kyr3_api/intersection_api/operations.hpp"
#include "kyr3_api/wire_records.hpp"
#include "kyr_helper/debug_text.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_intersection.grpc.pb.h"

namespace kyr3_api::intersection_api {

namespace {

using Stub = ::KyrIntersectionApi::Stub;
namespace codec = kyr_helper::codec;

/// Reads a plain section's replies into one list, each written by `put` as it arrives; the
/// first failure of the stream ends the call and drops what was written.
template <typename Stream, typename Put>
Result<EncodedResult> write_items(Stream& stream, Put put) {
  // The bytes live in `out` and the writer fills them through a reference, so `out` is declared
  // before both the writer and the list and is returned only once the list is closed.
  EncodedResult out;
  codec::Writer w(out.bytes);
  // Making the list writes a zero count straight away. It has to stand before the first `put`,
  // since the count belongs in front of the items.
  CountedList list(w);
  for (;;) {
    KYR_TRY(auto message, stream.next());
    // A reply that is absent without an error is the regular end of the stream; failures have
    // already left through the line above.
    if (!message) break;
    put(w, *message);
    // One `add` for each `put`: the count is what tells a reader of the bytes where the list ends,
    // so the two must stay in step.
    list.add();
  }
  // Without this the count would stay 0 in front of the items. A stream that ends before any reply
  // gives a valid empty list.
  list.close();
  return out;
}

/// Files a property section's chunks in arrival order. A stream that fails after it has started
/// is logged and its failure returned: what arrived before may lack whole features.
template <typename Stream, typename Add>
kyr_helper::Status read_chunks(Stream& stream, std::string_view target, Add add) {
  // Tells a call that failed before its first reply, which is returned without a log line, from
  // one that broke off midway, which is logged as well.
  bool started = false;
  for (;;) {
    auto next = stream.next();
    if (!next) {
      if (started) KYR_ERROR(target, "{} error={}", kIgnoringFeature, kyr_helper::debug_text(next.error()));
      // The error is moved out only here, after the log line above has read it.
      return std::unexpected(std::move(next).error());
    }
    if (!*next) return {};
    started = true;
    // A chunk that `add` refuses also ends the reading. That failure is returned without being
    // logged here, as the stream itself did not fail.
    KYR_TRY_VOID(add(**next));
  }
}

// Appends the ids in the order given, duplicates included; the field is not cleared first.
void add_ids(google::protobuf::RepeatedField<std::int64_t>& out, const std::vector<std::int64_t>& ids) {
  out.Add(ids.begin(), ids.end());
}

} // namespace

Result<EncodedResult> cross_section_from_features(KyrClient& client, std::vector<std::int64_t> feature_ids,
                                                  RequestSrsAbi srs, std::vector<Point2> line,
                                                  CrossSectionParametersAbi parameters) {
  // The reference system is the one argument whose conversion can fail. Converting it first means
  // a bad one returns before a request is built or a call is opened.
  KYR_TRY(auto wire_srs, request_srs_to_proto(std::move(srs)));
  ::CrossSectionRequest request;
  set_line(*request.mutable_section_line(), line);
  *request.mutable_srs() = std::move(wire_srs);
  // Each of the three limits is written only when the caller gave it. A limit of 0.0 that was
  // given is therefore still set explicitly, while an absent one leaves its field untouched.
  if (parameters.max_height) request.set_max_height(*parameters.max_height);
  if (parameters.min_height) request.set_min_height(*parameters.min_height);
  if (parameters.point_projection_distance) request.set_point_projection_distance(*parameters.point_projection_distance);
  add_ids(*request.mutable_feature_ids(), feature_ids);
  // The request has to be complete at this point, because the stream is opened with it.
  auto stream = client_calls::open_stream(client, &Stub::cross_section, request);
  return write_items(stream, [](codec::Writer& w, const ::CrossSectionResponse& m) { encode_cross_section_item(w, m); });
}

// Takes the same path as the plain cross section up to the stream, then gathers instead of
// writing: one feature's planes, colours and triangles are spread over several replies, so no
// entry is finished before the stream ends.
Result<std::vector<FeaturePropertyCrossSectionAbi>>
property_cross_section_from_features(KyrClient& client, std::vector<std::int64_t> feature_ids, RequestSrsAbi srs,
                                     std::string property_name, std::int64_t property_parameter,
                                     std::vector<Point2> line, PropertyCrossSectionParametersAbi parameters) {
  KYR_TRY(auto wire_srs, request_srs_to_proto(std::move(srs)));
  ::PropertyCrossSectionRequest request;
  request.set_text_3(std::move(property_name));
  request.set_number_4(property_parameter);
  set_line(*request.mutable_section_line(), line);
  *request.mutable_srs() = std::move(wire_srs);
  if (parameters.max_height) request.set_value_7(*parameters.max_height);
  if (parameters.min_height) request.set_value_8(*parameters.min_height);
  if (parameters.point_projection_distance) request.set_value_9(*parameters.point_projection_distance);
  // The property section has one optional number more than the plain one; like the limits it is
  // set only when present.
  if (parameters.extra_value) request.set_value_10(*parameters.extra_value);
  add_ids(*request.mutable_feature_ids(), feature_ids);
  auto stream = client_calls::open_stream(client, &Stub::property_cross_section, request);
  CrossSectionChunks chunks;
  // The lambda fills `chunks` by reference. A failed stream or a refused chunk returns here, and
  // what was gathered is dropped with the local object.
  KYR_TRY_VOID(read_chunks(stream, kCrossSectionTarget,
                           [&](const ::PropertySectionResponse& m) { return chunks.add(m); }));
  return chunks.take();
}

Result<EncodedResult> horizontal_section_from_features(KyrClient& client, std::vector<std::int64_t> feature_ids,
                                                       RequestSrsAbi srs, Rectangle2 rectangle, double depth,
                                                       std::optional<double> extra_value) {
  KYR_TRY(auto wire_srs, request_srs_to_proto(std::move(srs)));
  ::HorizontalSectionRequest request;
  set_rectangle(*request.mutable_rectangle(), rectangle);
  *request.mutable_srs() = std::move(wire_srs);
  // The depth is always sent, even when it is 0; the extra value below depends on the caller
  // having given one.
  request.set_value_5(depth);
  if (extra_value) request.set_value_6(*extra_value);
  add_ids(*request.mutable_feature_ids(), feature_ids);
  auto stream = client_calls::open_stream(client, &Stub::horizontal_section, request);
  return write_items(stream,
                     [](codec::Writer& w, const ::HorizontalSectionResponse& m) { encode_horizontal_section_item(w, m); });
}

Result<std::vector<PropertyHorizontalSectionResultAbi>>
horizontal_property_section_from_features(KyrClient& client, std::vector<std::int64_t> feature_ids,
                                          RequestSrsAbi srs, std::string property_name,
                                          std::int64_t property_parameter, Rectangle2 rectangle, double depth,
                                          ExtraValuesAbi extra_values) {
  KYR_TRY(auto wire_srs, request_srs_to_proto(std::move(srs)));
  ::PropertyHorizontalSectionRequest request;
  request.set_text_3(std::move(property_name));
  request.set_number_4(property_parameter);
  set_rectangle(*request.mutable_rectangle(), rectangle);
  *request.mutable_srs() = std::move(wire_srs);
  request.set_value_7(depth);
  // The two extra values are independent: the second can be sent without the first.
  if (extra_values.first) request.set_value_8(*extra_values.first);
  if (extra_values.second) request.set_value_9(*extra_values.second);
  add_ids(*request.mutable_feature_ids(), feature_ids);
  auto stream = client_calls::open_stream(client, &Stub::property_horizontal_section, request);
  // With `false`, plane metadata and colours are accepted beside triangles, so a feature may come
  // back as a raster plane, as triangles or without a result.
  HorizontalSectionChunks chunks(false);
  KYR_TRY_VOID(read_chunks(stream, kHorizontalSectionTarget,
                           [&](const ::PropertySectionResponse& m) { return chunks.add(m); }));
  return chunks.take();
}

// Cuts one feature, sent as a single id rather than a list, and returns one result instead of a
// vector. No rectangle is sent, only the depth.
Result<PropertyHorizontalSectionResultAbi> property_sgrid_surface_section(KyrClient& client, std::int64_t feature_id,
                                                                          RequestSrsAbi srs, double depth,
                                                                          std::string property_name,
                                                                          std::int64_t property_parameter) {
  KYR_TRY(auto wire_srs, request_srs_to_proto(std::move(srs)));
  ::PropertySgridSurfaceSectionRequest request;
  request.set_text_1(std::move(property_name));
  request.set_number_2(property_parameter);
  *request.mutable_srs() = std::move(wire_srs);
  request.set_value_4(depth);
  request.set_number_5(feature_id);
  auto stream = client_calls::open_stream(client, &Stub::propertySgridSurfaceSection, request);
  // With `true`, a metadata or colour chunk is a panic and not a failed status: this call may
  // answer with triangles or empty chunks alone.
  HorizontalSectionChunks chunks(true);
  KYR_TRY_VOID(read_chunks(stream, kHorizontalSectionTarget,
                           [&](const ::PropertySectionResponse& m) { return chunks.add(m); }));
  // Panics when the stream ended without any chunk. A single empty chunk is enough to avoid that,
  // since it files a no-result entry.
  return chunks.take_first();
}

} // namespace kyr3_api::intersection_api
