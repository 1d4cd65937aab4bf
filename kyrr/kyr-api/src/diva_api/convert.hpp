#pragma once
// Conversions of the model-tree records that only the model-tree operations use: property
// descriptions and values to and from their messages, the OGC filter request and its children,
// and the sorting request. Included by .cpp files and tests only: it brings in generated message
// headers.

#include "kyr3_api/diva_api/records.hpp"
#include "kyr_diva.pb.h"
#include "kyr_helper/error.hpp"

namespace kyr3_api::diva_api {

/// BOOL 0 … CONSTRAINED 4; `UNKNOWN` aborts with "Sending a UNKNOWN value is not supported".
std::int32_t diva_property_type_to_proto(DivaPropertyTypeAbi type);
/// Every variant has its member, written also when it holds false, 0 or the empty text.
::DivaPropertyValueInner diva_attribute_value_to_proto(const DivaAttributeValueAbi& value);
/// The type through the lenient wire mapping; constrained data needs its table.
DivaPropertyDescAbi diva_property_desc_from_proto(::DivaPropertyDesc&& desc);

/// The request of a filter: the SRS is converted first (its failure is the result), then the
/// target kinds (`Unknown` aborts with "Sending a Unknown value is not supported").
kyr_helper::Result<::FetchAllChildrenMatchingFilterForOgcApiRequest> ogc_filter_to_proto(OgcFilterArguments filter);
/// A data item: its data, the element's body (or the feature's box) and its node link are
/// mandatory, in this order.
OgcChildAbi ogc_child_from_proto(::ResponseData&& item);

/// The next data item of the OGC search's reply stream after its header, or nothing at its end.
template <typename Stream>
kyr_helper::Result<std::optional<OgcChildAbi>> ogc_response_item(Stream& stream) {
  KYR_TRY(auto message, stream.next());
  if (!message) return std::nullopt;
  if (!message->has_response_data()) return kyr_helper::fail_message("Expected response data");
  return ogc_child_from_proto(std::move(*message->mutable_response_data()));
}

/// The OGC search's reply stream (anything with `next()` -> Result<optional<message>>): a
/// header first, then data items only, gathered in arrival order; the first failure drops them.
template <typename Stream>
kyr_helper::Result<OgcChildrenResultAbi> collect_ogc_children(Stream& stream) {
  KYR_TRY(auto first, stream.next());
  if (!first || !first->has_header()) return kyr_helper::fail_message("Expected a header first");
  OgcChildrenResultAbi out;
  out.matched_features = static_cast<std::uint64_t>(first->header().matched_features());
  out.returned_features = static_cast<std::uint64_t>(first->header().returned_features());
  std::vector<OgcChildAbi> children;
  for (;;) {
    KYR_TRY(auto child, ogc_response_item(stream));
    if (!child) break;
    children.push_back(std::move(*child));
  }
  out.content = std::move(children);
  return out;
}

/// The box and the SRS of its reply: the SRS is checked first ("Field `srs` is Some."), then the
/// box ("Field `bbox` is Some.") and its points; `srs_id` is -1 for an SRS given by definition.
DivaBboxAbi diva_bbox_from_proto(const ::GetBboxFromDivaResponse& reply);

/// The request of a one-off or automatic sort (the same message for both).
::SetAutoSortingRequest sort_request(std::int64_t link_id, const SortCriteriaAbi& criteria, SortOrderAbi order);

} // namespace kyr3_api::diva_api
