// The model-tree operations: each builds its request, calls its method of the model-tree service
// through the handle's layer and converts the reply; and the conversions only they use.

#include "kyr3_api/diva_api/operations.hpp"

#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "client_calls.hpp"
#include "collectors.hpp"
#include "connection/requests.hpp"
#include "diva_api/convert.hpp"
#include "feature_class/convert.hpp"
#include "kyr3_api/enums.hpp"
#include "kyr3_api/helpers.hpp"
#include "kyr3_api/wire_records.hpp"
#include "kyr_diva.grpc.pb.h"
#include "kyr_network/convert.hpp"
#include "stable_api/convert.hpp"

namespace kyr3_api {

// The decoded criterion holds either an attribute name or a 64-bit color scale id, the two cases
// that sort_request tells apart.
kyr_helper::codec::Decoded<SortCriteriaAbi> decode_sort_criteria(kyr_helper::codec::Reader& r) {
  return decode_variant_value<SortCriteriaAbi>(r);
}

} // namespace kyr3_api

namespace kyr3_api::diva_api {

namespace {

using Stub = ::KyrDiva::Stub;
using stable_api::linked_element_from_proto;
using stable_api::node_link_from_proto;

// For reply fields the conversions cannot do without. A missing one panics with the text instead
// of becoming a failed Result, so callers of these operations do not see it as an ordinary error.
void expect(bool present, const char* text) {
  if (!present) kyr_helper::panic(text);
}

using client_calls::call;
using client_calls::discard;
using client_calls::gather;

// Adapts the const-reference conversion to the rvalue message that the stream collector hands
// over.
NodeLinkAbi node_link(::NodeLink&& m) { return node_link_from_proto(m); }
LinkedElementAbi linked_element(::LinkedElement&& m) { return linked_element_from_proto(std::move(m)); }

// The model-tree streams gathered whole, each message converted as it arrives; the first failure
// drops what was gathered.
template <typename Stream>
Result<std::vector<NodeLinkAbi>> collect_node_link_stream(Stream& stream) {
  return collect_stream(stream, node_link);
}

template <typename Stream>
Result<std::vector<DivaPropertyDescAbi>> collect_diva_property_descs(Stream& stream) {
  return collect_stream(stream, [](::DivaPropertyDesc&& m) { return diva_property_desc_from_proto(std::move(m)); });
}

template <typename Stream>
Result<std::vector<DiVaLabelAbi>> collect_diva_label_stream(Stream& stream) {
  // The label text is moved out of the message, which is not used again after this.
  return collect_stream(stream, [](::DiVaLabel&& m) {
    return DiVaLabelAbi{m.feature_id(), std::move(*m.mutable_diva_label())};
  });
}

::IdRequest id_request(std::int64_t id) {
  ::IdRequest r;
  // The message carries a bare number and not its kind: link, feature, element and property ids
  // all travel this way, so the service method called with it decides what the id refers to.
  // Passing the wrong kind compiles without complaint.
  r.set_id(id);
  return r;
}

// A listing of property values: a failed item (an undecodable attribute value) ends it.
Result<std::vector<DivaPropertyValueAbi>> property_values(KyrClient& client, ::ListDivaPropertyValuesRequest request) {
  // Shared by the listings by element and by property, which differ only in the request field they
  // fill in.
  auto stream = client_calls::open_stream(client, &Stub::ListDivaPropertyValues, request);
  return collect_diva_property_values(stream);
}

::CreateDivaPropertyValueRequest value_request(std::int64_t element_id, std::int64_t property_id,
                                               const DivaAttributeValueAbi& value) {
  ::CreateDivaPropertyValueRequest r;
  // Creation and update of a value share this message, so a change here affects both calls.
  r.set_element_id(element_id);
  r.set_property_id(property_id);
  *r.mutable_value() = diva_attribute_value_to_proto(value);
  return r;
}

} // namespace

// ---- conversions ---------------------------------------------------------------------------

std::int32_t diva_property_type_to_proto(DivaPropertyTypeAbi type) {
  if (type == DivaPropertyTypeAbi::UNKNOWN) kyr_helper::panic("Sending a UNKNOWN value is not supported");
  // The number goes out unchanged, so the enumerators must keep the numbering of the wire.
  return static_cast<std::int32_t>(type);
}

::DivaPropertyValueInner diva_attribute_value_to_proto(const DivaAttributeValueAbi& value) {
  ::DivaPropertyValueInner out;
  // The alternative held by the variant selects the setter at compile time, by exact type. The
  // last branch catches whatever is not listed: a new alternative added to DivaAttributeValueAbi
  // would compile and be sent as "not set" until it gets a branch of its own.
  std::visit(
      [&]<typename T>(const T& v) {
        if constexpr (std::is_same_v<T, std::int64_t>) out.set_int_value(v);
        else if constexpr (std::is_same_v<T, double>) out.set_double_value(v);
        else if constexpr (std::is_same_v<T, bool>) out.set_bool_value(v);
        else if constexpr (std::is_same_v<T, std::string>) out.set_string_value(v);
        else out.mutable_not_set();
      },
      value);
  return out;
}

DivaPropertyDescAbi diva_property_desc_from_proto(::DivaPropertyDesc&& desc) {
  DivaPropertyDescAbi out;
  out.id = desc.id();
  out.name = std::move(*desc.mutable_name());
  out.dtype = stable_api::diva_property_type_from_proto(desc.dtype());
  out.owner_id = desc.owner_id();
  // Without this check the mutable accessor would create an empty message, and a property without
  // constraints would be converted as if it had some.
  if (desc.has_constrained_data())
    out.constrained_data = feature_class::constraint_data_from_proto(std::move(*desc.mutable_constrained_data()));
  return out;
}

namespace {
/// The wire numbers of target kinds, in order; `Unknown` aborts (it cannot be sent).
std::vector<std::int32_t> target_types_to_proto(std::vector<TargetTypeAbi> types) {
  // The result has one entry per input entry, duplicates included; an empty list gives an empty
  // list.
  std::vector<std::int32_t> out;
  out.reserve(types.size());
  for (const TargetTypeAbi t : types) out.push_back(target_type_to_proto(t));
  return out;
}
} // namespace

kyr_helper::Result<::FetchAllChildrenMatchingFilterForOgcApiRequest> ogc_filter_to_proto(OgcFilterArguments filter) {
  ::FetchAllChildrenMatchingFilterForOgcApiRequest r;
  r.set_node_link_id(filter.node_link_id);
  // The three optionals are tested for presence and not for their value, so a limit or offset of 0
  // is still set, while an empty optional leaves its field untouched.
  if (filter.limit) r.set_limit(*filter.limit);
  if (filter.offset) r.set_offset(*filter.offset);
  if (filter.max_depth) r.set_max_depth(*filter.max_depth);
  // The SRS comes paired with the box, so a filter without a box sends neither.
  if (filter.bbox) {
    *r.mutable_bbox() = stable_api::bounding_box_to_proto(filter.bbox->first);
    // A failure leaves the function here and drops the partly filled request.
    KYR_TRY(auto srs, request_srs_to_proto(std::move(filter.bbox->second)));
    *r.mutable_srs() = std::move(srs);
  }
  // An empty list adds nothing to the request. The cast is needed because the generated adder
  // takes the enum and not its number.
  for (const std::int32_t t : target_types_to_proto(std::move(filter.element_types)))
    r.add_element_types(static_cast<::TargetType>(t));
  return r;
}

OgcChildAbi ogc_child_from_proto(::ResponseData&& item) {
  OgcChildAbi out;
  // The message's oneof decides which alternative the content holds. An item with neither case set
  // reaches the default branch and panics.
  switch (item.data_case()) {
  case ::ResponseData::kElement: out.content = diva_element_from_proto(std::move(*item.mutable_element())); break;
  case ::ResponseData::kFeature:
    out.content = feature_class::feature_description_from_proto(std::move(*item.mutable_feature()));
    break;
  default: kyr_helper::panic("data field is set");
  }
  // Moving the body out above touched only that submessage, so the link and depth can still be
  // read from the item.
  expect(item.has_node_link(), "node_link field is set");
  out.node_link = node_link_from_proto(item.node_link());
  out.depth = item.depth();
  return out;
}

DivaBboxAbi diva_bbox_from_proto(const ::GetBboxFromDivaResponse& reply) {
  expect(reply.has_srs(), "Field `srs` is Some.");
  expect(reply.has_bbox(), "Field `bbox` is Some.");
  // An invalid box in the reply panics with the conversion's own message, since this function has
  // no Result through which to report it.
  auto box = kyr_network::bounding_box_from_proto(reply.bbox());
  if (!box) kyr_helper::panic(box.error().display());
  // A definition also satisfies the has_srs check above, but srs_id() would then read as the
  // protobuf default 0, which could be taken for a real id; -1 keeps the two apart.
  const std::int32_t srs_id = reply.srs().param_case() == ::RequestSrs::kSrsId ? reply.srs().srs_id() : -1;
  return DivaBboxAbi{*box, srs_id};
}

::SetAutoSortingRequest sort_request(std::int64_t link_id, const SortCriteriaAbi& criteria, SortOrderAbi order) {
  ::SetAutoSortingRequest r;
  r.set_node_link_id(link_id);
  // The enumerator's number is sent as it stands, so SortOrderAbi must stay in step with the
  // wire's numbering.
  r.set_sort_order(static_cast<std::int32_t>(order));
  // Just one of the two fields is set: a text criterion goes out as an attribute name, a number as
  // a color scale id.
  if (const auto* name = std::get_if<std::string>(&criteria)) r.set_attribute_name(*name);
  else r.set_dynamic_color_scale_id(std::get<std::int64_t>(criteria));
  return r;
}

// ---- element tree --------------------------------------------------------------------------

Result<std::vector<LinkedElementAbi>> list_element_children2(KyrClient& client, std::int64_t link_id) {
  // gather takes the stream method, the request and the conversion of one message in a single
  // call; the operations with a named collector open the stream themselves.
  return gather(client, &Stub::ListElementChildren, id_request(link_id), linked_element);
}

Result<LinkedElementAbi> get_linked_element2(KyrClient& client, std::int64_t link_id) {
  // Calls with a single reply pass the stub's PrepareAsync method, while streamed replies pass the
  // plain method that returns a reader. A failed call returns here, before any conversion.
  KYR_TRY(auto reply, call(client, &Stub::PrepareAsyncGetLinkedElement, id_request(link_id)));
  return linked_element(std::move(reply));
}

Result<std::vector<NodeLinkAbi>> list_feature_children2(KyrClient& client, std::int64_t link_id) {
  // The stream needs a name of its own, because the collector takes it by non-const reference and
  // reads it to its end.
  auto stream = client_calls::open_stream(client, &Stub::ListFeatureChildren, id_request(link_id));
  return collect_node_link_stream(stream);
}

Result<std::vector<DivaElementAbi>> list_all_elements2(KyrClient& client) {
  auto stream = client_calls::open_stream(client, &Stub::ListAllElements, ::Empty{});
  return collect_diva_elements(stream);
}

Result<std::vector<NodeLinkAbi>> list_parents_for_feature2(KyrClient& client, std::int64_t feature_id) {
  auto stream = client_calls::open_stream(client, &Stub::ListParentsForFeature, id_request(feature_id));
  return collect_node_link_stream(stream);
}

// Takes a feature id but yields elements, whereas list_parents_for_feature2 answers with node
// links for the same kind of id.
Result<std::vector<DivaElementAbi>> list_models_of_feature2(KyrClient& client, std::int64_t feature_id) {
  auto stream = client_calls::open_stream(client, &Stub::ListModelsOfFeature, id_request(feature_id));
  return collect_diva_elements(stream);
}

// ---- links ---------------------------------------------------------------------------------

Result<std::vector<NodeLinkAbi>> list_all_feature_links2(KyrClient& client) {
  auto stream = client_calls::open_stream(client, &Stub::ListAllFeatureLinks, ::Empty{});
  return collect_node_link_stream(stream);
}

Result<std::vector<NodeLinkAbi>> list_all_element_links2(KyrClient& client) {
  auto stream = client_calls::open_stream(client, &Stub::ListAllElementLinks, ::Empty{});
  return collect_node_link_stream(stream);
}

Result<std::vector<NodeLinkAbi>> list_all_links2(KyrClient& client) {
  auto stream = client_calls::open_stream(client, &Stub::ListAllLinks, ::Empty{});
  return collect_node_link_stream(stream);
}

Status force_unlink_feature2(KyrClient& client, std::int64_t feature_id) {
  // discard reduces the reply to a Status, so the caller learns only whether the call succeeded.
  return discard(call(client, &Stub::PrepareAsyncForceUnlinkFeature, id_request(feature_id)));
}

Status update_link_sibling_rank2(KyrClient& client, std::int64_t link_id, std::int64_t sibling_rank) {
  ::UpdateLinkSiblingRankRequest r;
  r.set_link_id(link_id);
  r.set_sibling_rank(sibling_rank);
  return discard(call(client, &Stub::PrepareAsyncUpdateLinkSiblingRank, r));
}

// ---- element edits -------------------------------------------------------------------------

// The model-tree edits travel in the feature class services' request messages: the service
// declares RenameElement and RenameDivaPropertyDesc over RenameFeatureClassRequest, ChownElement
// over ChownFeatureClassRequest and ChownDivaPropertyDesc over ChangeFeatureClassSrsRequest (the
// owner id in its srs_id field), so these requests are those messages, field for field.

Status rename_element2(KyrClient& client, std::int64_t element_id, std::string new_label) {
  // Checked before the label is moved into the request, so a label with a NUL character fails
  // without any call being made.
  KYR_TRY_VOID(check_no_nul(new_label, "new element label"));
  ::RenameFeatureClassRequest r;
  r.set_feature_class_id(element_id);
  r.set_new_name(std::move(new_label));
  return discard(call(client, &Stub::PrepareAsyncRenameElement, r));
}

Status delete_element2(KyrClient& client, std::int64_t element_id) {
  // Creations and deletions in this file pass a SentOnce with a text that names the operation;
  // renames, owner changes and value updates pass none. A new operation of the first kind should
  // follow the same pattern.
  return discard(call(client, &Stub::PrepareAsyncDeleteElement, id_request(element_id),
                      connection::SentOnce{fmt::format("the deletion of element {}", element_id)}));
}

// Changes owner and label in one request: the label travels in the owner_name field, so despite
// that field's name it must not be filled with the name of the owner.
Status chown_element2(KyrClient& client, std::int64_t element_id, std::int32_t owner_id, std::string new_label) {
  KYR_TRY_VOID(check_no_nul(new_label, "new element label"));
  ::ChownFeatureClassRequest r;
  r.set_feature_class_id(element_id);
  r.set_owner_id(owner_id);
  r.set_owner_name(std::move(new_label));
  return discard(call(client, &Stub::PrepareAsyncChownElement, r));
}

// ---- property descriptions -----------------------------------------------------------------

Result<DivaPropertyDescAbi> create_diva_property_desc2(KyrClient& client, std::string name,
                                                       DivaPropertyTypeAbi dtype, std::int32_t owner_id,
                                                       std::optional<NewConstrainedAttributeDataAbi> constrained_data) {
  // Creation applies check_name, while the rename below applies check_no_nul. As it comes first, a
  // bad name is returned as a failure even when the type is UNKNOWN, which would panic in the
  // conversion further down.
  KYR_TRY_VOID(check_name(name, "model property name"));
  ::CreateDivaPropertyDescRequest r;
  auto* desc = r.mutable_property_desc();
  desc->set_dtype(diva_property_type_to_proto(dtype));
  // desc points into the request r, so what is set through it is already part of the message that
  // is sent.
  if (constrained_data) *desc->mutable_constrained_data() = feature_class::new_constrained_data_to_proto(*constrained_data);
  desc->set_name(std::move(name));
  r.set_owner_id(owner_id);
  // The name was moved into the request above, so the text for SentOnce has to read it back from
  // there; the parameter no longer holds it reliably.
  KYR_TRY(auto reply, call(client, &Stub::PrepareAsyncCreateDivaPropertyDesc, r,
                           connection::SentOnce{fmt::format("the creation of property '{}'", r.property_desc().name())}));
  return diva_property_desc_from_proto(std::move(reply));
}

Result<DivaPropertyDescAbi> get_diva_property_desc2(KyrClient& client, std::int64_t id) {
  KYR_TRY(auto reply, call(client, &Stub::PrepareAsyncGetDivaPropertyDesc, id_request(id)));
  return diva_property_desc_from_proto(std::move(reply));
}

Result<std::vector<DivaPropertyDescAbi>> list_diva_property_desc2(KyrClient& client) {
  auto stream = client_calls::open_stream(client, &Stub::ListDivaPropertyDesc, ::Empty{});
  return collect_diva_property_descs(stream);
}

Status rename_diva_property_desc2(KyrClient& client, std::int64_t id, std::string new_name) {
  KYR_TRY_VOID(check_no_nul(new_name, "new model property name"));
  ::RenameFeatureClassRequest r;
  r.set_feature_class_id(id);
  r.set_new_name(std::move(new_name));
  return discard(call(client, &Stub::PrepareAsyncRenameDivaPropertyDesc, r));
}

Status delete_diva_property_desc2(KyrClient& client, std::int64_t id) {
  // The text can name the property only by its id, as no description is fetched first.
  return discard(call(client, &Stub::PrepareAsyncDeleteDivaPropertyDesc, id_request(id),
                      connection::SentOnce{fmt::format("the deletion of property {}", id)}));
}

Status chown_diva_property_desc2(KyrClient& client, std::int64_t id, std::int32_t owner_id) {
  ::ChangeFeatureClassSrsRequest r;  // the wire's request of this method (see above)
  r.set_feature_class_id(id);
  r.set_srs_id(owner_id);
  return discard(call(client, &Stub::PrepareAsyncChownDivaPropertyDesc, r));
}

// ---- OGC children --------------------------------------------------------------------------

Result<OgcChildrenResultAbi> fetch_all_children_matching_filter_for_ogc_api(KyrClient& client,
                                                                           OgcFilterArguments filter) {
  // The filter is converted before the stream is opened, so an SRS that cannot be converted fails
  // without reaching the server.
  KYR_TRY(auto request, ogc_filter_to_proto(std::move(filter)));
  auto stream = client_calls::open_stream(client, &Stub::FetchAllChildrenMatchingFilterForOgcApi, request);
  return collect_ogc_children(stream);
}

// ---- property values -----------------------------------------------------------------------

Status create_diva_property_value2(KyrClient& client, std::int64_t element_id, std::int64_t property_id,
                                   DivaAttributeValueAbi value) {
  // The value is converted inside value_request, before the call starts. The text names the
  // property and element but not the value.
  return discard(call(client, &Stub::PrepareAsyncCreateDivaPropertyValue, value_request(element_id, property_id, value),
                      connection::SentOnce{fmt::format("the value of property {} of element {}", property_id, element_id)}));
}

Status delete_diva_property_value2(KyrClient& client, std::int64_t element_id, std::int64_t property_id) {
  ::DeleteDivaPropertyValueRequest r;
  r.set_element_id(element_id);
  r.set_property_id(property_id);
  return discard(call(client, &Stub::PrepareAsyncDeleteDivaPropertyValue, r,
                      connection::SentOnce{fmt::format("the deletion of the value of property {} of element {}", property_id, element_id)}));
}

Status update_diva_property_value2(KyrClient& client, std::int64_t element_id, std::int64_t property_id,
                                   DivaAttributeValueAbi value) {
  // The update method takes the same request message as the creation, hence the shared builder,
  // but it is called without a SentOnce.
  return discard(call(client, &Stub::PrepareAsyncUpdateDivaPropertyValue, value_request(element_id, property_id, value)));
}

Result<std::vector<DivaPropertyValueAbi>> list_diva_property_values_by_element2(KyrClient& client,
                                                                               std::int64_t element_id) {
  ::ListDivaPropertyValuesRequest r;
  // Only the element is set; leaving property_id untouched is what makes this the listing by
  // element.
  r.set_element_id(element_id);
  return property_values(client, std::move(r));
}

Result<std::vector<DivaPropertyValueAbi>> list_diva_property_values_by_property2(KyrClient& client,
                                                                                std::int64_t property_id) {
  ::ListDivaPropertyValuesRequest r;
  // The counterpart of the listing above: here element_id is the field left untouched.
  r.set_property_id(property_id);
  return property_values(client, std::move(r));
}

// ---- sorting -------------------------------------------------------------------------------

Result<std::vector<NodeLinkAbi>> sort_diva_elements_by(KyrClient& client, std::int64_t link_id,
                                                       SortCriteriaAbi criteria, SortOrderAbi order) {
  // Uses the same request as set_auto_sorting, but the method called here answers with a stream of
  // node links instead of one reply.
  auto stream = client_calls::open_stream(client, &Stub::SortDivaElementsBy, sort_request(link_id, criteria, order));
  return collect_node_link_stream(stream);
}

Result<std::vector<DiVaLabelAbi>> get_parent_labels_by_rank(KyrClient& client, std::vector<std::int64_t> feature_ids,
                                                            std::int32_t rank) {
  ::GetParentLabelsByRankOfFeaturesRequest r;
  // Appends the whole range in order, so ids 3, 8, 3 are sent as those three entries; an empty
  // vector sends none.
  r.mutable_feature_ids()->Add(feature_ids.begin(), feature_ids.end());
  r.set_rank(rank);
  auto stream = client_calls::open_stream(client, &Stub::GetParentLabelsByRankOfFeatures, r);
  return collect_diva_label_stream(stream);
}

Result<std::string> set_auto_sorting(KyrClient& client, std::int64_t link_id, SortCriteriaAbi criteria,
                                     SortOrderAbi order) {
  KYR_TRY(auto reply, call(client, &Stub::PrepareAsyncSetAutoSorting, sort_request(link_id, criteria, order)));
  // The reply is local and finished with, so its text is moved out through the mutable accessor;
  // the const one would force a copy.
  return std::move(*reply.mutable_inserted_json());
}

Status remove_auto_sorting(KyrClient& client, std::int64_t link_id) {
  ::ObjectIdRequest r;
  // This method takes an ObjectIdRequest, so id_request, which builds an IdRequest, does not fit
  // here.
  r.set_id(link_id);
  return discard(call(client, &Stub::PrepareAsyncRemoveAutoSorting, r));
}

// ---- geometry ------------------------------------------------------------------------------

Result<DivaBboxAbi> get_bbox_from_diva2(KyrClient& client, std::int64_t id, std::optional<RequestSrsAbi> srs) {
  ::GetFeatureBboxTransformedRequest r;
  r.set_id(id);
  // Without an SRS the field stays absent from the request. A given one is converted before the
  // call, and its failure is returned with nothing sent.
  if (srs) {
    KYR_TRY(auto wire, request_srs_to_proto(std::move(*srs)));
    *r.mutable_srs() = std::move(wire);
  }
  KYR_TRY(auto reply, call(client, &Stub::PrepareAsyncGetBboxFromDiva, r));
  // From here on problems panic: a reply without SRS or box, or with an invalid box, does not come
  // back as a failed Result.
  return diva_bbox_from_proto(reply);
}

Result<std::vector<LinkAndGeometryIdAbi>> get_geometry_ids_from_diva2(KyrClient& client, std::int64_t id) {
  // Each message becomes one pair of link id and geometry id; just the two numbers are taken, so
  // nothing needs to be moved.
  return gather(client, &Stub::GetGeometryIdsFromDiva, id_request(id), [](::LinkAndGeometryId&& m) {
    return LinkAndGeometryIdAbi{m.link_id(), m.geometry_id()};
  });
}

} // namespace kyr3_api::diva_api
