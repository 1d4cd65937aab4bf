// The feature queries: attribute values and their versions, attribute changes, transformed
// boxes, additional metadata and a feature with its subgeometries. Each is one call of
// KyrFeatureApi through the client's request layer; reply streams are gathered whole, and their
// first failure drops what was gathered.

#include <utility>

#include <fmt/format.h>

#include "connection/requests.hpp"
#include "client_calls.hpp"
#include "feature_class/convert.hpp"
#include "kyr3_api/area_selection.hpp"
#include "kyr3_api/helpers.hpp"
#include "kyr_feature_class.grpc.pb.h"
#include "kyr3_api/feature_api/operations.hpp"
#include "kyr3_api/wire_records.hpp"
#include "kyr_feature.grpc.pb.h"
#include "kyr_helper/tracing.hpp"
#include "kyr_network/convert.hpp"
#include "stable_api/convert.hpp"

namespace kyr3_api::feature_api {

namespace {

using Stub = ::KyrFeatureApi::Stub;

using client_calls::call;
using client_calls::gather;

::IdRequest id_request(std::uint64_t id) {
  ::IdRequest r;
  // The wire id is signed. The cast keeps the bits, so an id above 2^63 - 1 travels as a negative
  // number, and the casts back to std::uint64_t in the converters below restore it: 2^64 - 1 is
  // sent as -1 and read as 2^64 - 1.
  r.set_id(static_cast<std::int64_t>(id));
  return r;
}

// Converts one message of the reply stream and is passed to `gather` as its per-item step. Taking
// the message as an rvalue lets the name and values be moved out of it.
Result<FeatureAttributeWithFeatureDataAbi> with_feature_data(::FeatureAttributeWithFeatureData&& m) {
  FeatureAttributeWithFeatureDataAbi out;
  out.feature_id = static_cast<std::uint64_t>(m.feature_id());
  out.feature_name = std::move(*m.mutable_feature_name());
  for (auto& v : *m.mutable_feature_attribute_values()) {
    // The first value that cannot be converted returns its error from here, and the values already
    // pushed are lost with `out`.
    KYR_TRY(auto value, feature_class::feature_attribute_value_from_proto(std::move(v)));
    out.feature_attribute_values.push_back(std::move(value));
  }
  return out;
}

// A message without a value panics instead of giving an error result. The check has to come before
// `mutable_value()`, which would create an empty value for an unset field and hide its absence.
Result<VersionedFeatureAttributeValueAbi> versioned(::VersionedFeatureAttributeValue&& m) {
  if (!m.has_value()) kyr_helper::panic("value field is set");
  VersionedFeatureAttributeValueAbi out;
  out.id = static_cast<std::uint64_t>(m.id());
  out.geometry_id = static_cast<std::uint64_t>(m.geometry_id());
  out.feature_attribute_id = static_cast<std::uint64_t>(m.feature_attribute_id());
  out.editing_user_id = m.editing_user_id();
  out.edit_time = std::move(*m.mutable_edit_time());
  KYR_TRY(out.value, kyr_network::attribute_value_from_proto(std::move(*m.mutable_value())));
  out.version = static_cast<std::uint64_t>(m.version());
  return out;
}

// The wire uses the same Point message for the corner `o` and the edges `u`, `v` and `w`, hence
// the two lambdas. Presence is tested first because protobuf reads an unset submessage as zeros,
// which would pass for a real corner or a flat edge.
BoundingBox box_from_proto(const ::BoundingBox& b) {
  const auto point = [](const ::Point& p) { return Point{p.x(), p.y(), p.z()}; };
  const auto vec = [](const ::Point& p) { return kyr_geometry::Vec3{p.x(), p.y(), p.z()}; };
  if (!b.has_o()) kyr_helper::panic("`o` is set");
  if (!b.has_u()) kyr_helper::panic("`u` is set");
  if (!b.has_v()) kyr_helper::panic("`v` is set");
  if (!b.has_w()) kyr_helper::panic("`w` is set");
  return BoundingBox{point(b.o()), vec(b.u()), vec(b.v()), vec(b.w())};
}

// Keeps three cases apart: no SRS asked for gives an empty optional, a convertible one gives the
// wire form, and a failed conversion gives an error that ends the caller before its request is
// sent.
Result<std::optional<::RequestSrs>> optional_srs(std::optional<RequestSrsAbi> srs) {
  if (!srs) return std::optional<::RequestSrs>{};
  KYR_TRY(auto wire, request_srs_to_proto(std::move(*srs)));
  return std::optional<::RequestSrs>(std::move(wire));
}

} // namespace

Result<std::vector<FeatureAttributeWithFeatureDataAbi>> get_feature_attribute_values_of_feature_class2(
    KyrClient& client, std::uint64_t feature_class_id) {
  return gather(client, &Stub::get_feature_attribute_values_of_feature_class, id_request(feature_class_id),
                with_feature_data);
}

Result<std::vector<VersionedFeatureAttributeValueAbi>> list_versioned_feature_attribute_values_for_feature2(
    KyrClient& client, std::uint64_t feature_id) {
  return gather(client, &Stub::list_versioned_feature_attribute_values_for_feature, id_request(feature_id), versioned);
}

Result<std::vector<VersionedFeatureAttributeValueAbi>> list_versioned_feature_attribute_values_for_attribute2(
    KyrClient& client, std::uint64_t attribute_id) {
  return gather(client, &Stub::list_versioned_feature_attribute_values_for_attribute, id_request(attribute_id),
                versioned);
}

// One call changes either the value or the name. When both are given the value wins, and the name
// is neither checked nor sent.
Status update_feature_attribute_value2(KyrClient& client, std::uint64_t feature_id,
                                       std::optional<FeatureAttributeInAbi> value,
                                       std::optional<std::string> feature_name) {
  ::UpdateFeatureAttributeValueRequest r;
  r.set_id(static_cast<std::int64_t>(feature_id));
  if (value) {
    KYR_TRY(*r.mutable_value(), stable_api::feature_attribute_to_proto(*value));
  } else if (feature_name) {
    KYR_TRY_VOID(check_name(*feature_name, "new feature name"));
    r.set_feature_name(std::move(*feature_name));
  } else {
    // With neither given, the call fails here and nothing reaches the server.
    return kyr_helper::fail_message("`value` and `feature_name` are both `None`.");
  }
  KYR_TRY(auto reply, call(client, &Stub::PrepareAsyncupdate_feature_attribute_value, r));
  (void)reply;
  return {};
}

Result<BoundingBox> get_feature_bbox_transformed2(KyrClient& client, std::int64_t feature_id,
                                                  std::optional<RequestSrsAbi> srs) {
  ::GetFeatureBboxTransformedRequest r;
  r.set_id(feature_id);
  KYR_TRY(auto wire, optional_srs(std::move(srs)));
  // `mutable_srs()` marks the field as present merely by being called, so it is touched only when
  // there is an SRS to send.
  if (wire) *r.mutable_srs() = std::move(*wire);
  KYR_TRY(auto box, call(client, &Stub::PrepareAsyncget_feature_bbox_transformed, r));
  return box_from_proto(box);
}

Result<BoundingBox> get_bbox_for_features_transformed2(KyrClient& client, std::vector<std::int64_t> feature_ids,
                                                       std::optional<RequestSrsAbi> srs) {
  ::GetBboxForFeaturesTransformedRequest r;
  // The ids are copied in the caller's order with duplicates kept; an empty list is sent as it is.
  r.mutable_ids()->Add(feature_ids.begin(), feature_ids.end());
  KYR_TRY(auto wire, optional_srs(std::move(srs)));
  if (wire) *r.mutable_srs() = std::move(*wire);
  KYR_TRY(auto box, call(client, &Stub::PrepareAsyncget_bbox_for_features_transformed, r));
  return box_from_proto(box);
}

Result<std::vector<AdditionalMetadataAbi>> get_additional_metadata_for_features2(KyrClient& client,
                                                                                std::vector<std::int64_t> feature_ids) {
  ::GetAdditionalMetadataForFeaturesRequest r;
  r.mutable_ids()->Add(feature_ids.begin(), feature_ids.end());
  return gather(client, &Stub::get_additional_metadata_for_features, r,
                [](::AdditionalMetadata&& m) -> Result<AdditionalMetadataAbi> {
                  return AdditionalMetadataAbi{m.feature_id(), m.is_up_to_date(),
                                               static_cast<std::uint64_t>(m.vertex_count())};
                });
}

Result<FeatureAndSubgeometriesAbi> get_feature_with_subgeometries2(KyrClient& client, std::int64_t feature_id) {
  ::ObjectIdRequest r;
  r.set_id(feature_id);
  auto stream = client_calls::open_stream(client, &Stub::get_feature_description_with_subgeometries, r);
  KYR_TRY(auto items, collect_features_with_subgeometries(stream));
  // This check must stay ahead of `front()` and `begin() + 1` below, both undefined on an empty
  // vector.
  if (items.empty()) return kyr_helper::fail_message("No main geometry received");
  FeatureAndSubgeometriesAbi out;
  // The position in the stream decides the role: the first item is the main geometry, the rest are
  // its subgeometries in order of arrival. Three items give one main geometry and two
  // subgeometries; a single item leaves the list empty.
  out.main_geometry = std::move(items.front());
  out.subgeometries.assign(std::make_move_iterator(items.begin() + 1), std::make_move_iterator(items.end()));
  return out;
}

Result<FeatureSelectionCopyAbi> copy_feature_selection2(KyrClient& client, std::string first_text,
                                                        std::string second_text, std::uint32_t owner_id,
                                                        std::vector<std::int64_t> feature_ids,
                                                        std::optional<AreaLimiterAbi> area_limiter) {
  // Both texts are checked before the area limiter is resolved, so a refused text ends the call
  // before that work starts.
  KYR_TRY_VOID(check_name(first_text, "copy's feature class name"));
  KYR_TRY_VOID(check_no_nul(second_text, "copy's second text"));
  ::CreateFeatureClassSnapshotRequest r;
  if (area_limiter) {
    KYR_TRY(*r.mutable_area_limiter(), download_polygon_from_feature(client.stable, *area_limiter));
  }
  r.set_owner_id(static_cast<std::int32_t>(owner_id));
  r.set_name(std::move(first_text));
  r.set_extra_text(std::move(second_text));
  r.mutable_feature_ids()->Add(feature_ids.begin(), feature_ids.end());
  auto& stub = client_calls::stub<::KyrFeatureClassApi::Stub>(client);
  // The SentOnce text takes the name from `r`, because `first_text` was moved into the request
  // above and no longer holds it.
  KYR_TRY(auto reply, connection::unary(client.channel, stub,
                                        &::KyrFeatureClassApi::Stub::PrepareAsynccreate_feature_class_snapshot, r,
                                        connection::SentOnce{fmt::format("the copy of the selection to '{}'", r.name())}));
  // Tested before `mutable_new_fc()`, which would otherwise supply an empty description for a
  // missing one.
  if (!reply.has_new_fc()) kyr_helper::panic("feature_class_description field is set");
  FeatureSelectionCopyAbi out;
  out.feature_class = feature_class::feature_class_description_from_proto(std::move(*reply.mutable_new_fc()));
  // Rejected features do not fail the call: their ids come back beside the new class, so a caller
  // has to look at this list to know whether the copy is complete.
  out.rejected_feature_ids.assign(reply.rejected_feature_ids().begin(), reply.rejected_feature_ids().end());
  return out;
}

} // namespace kyr3_api::feature_api
