#pragma once
// The operations of the model-tree service on a KyrClient: one call of one method each. A reply
// stream is gathered whole in arrival order and its first failure drops what was gathered. A
// reply that lacks a part it must have aborts the operation (a panic naming the part), and so
// does a value that has no wire number ("Sending a {} value is not supported"); the export frame
// reports both as "Panic: '…'". Nothing is checked or cached on the client side.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kyr3_api/connection/client.hpp"
#include "kyr3_api/diva_api/records.hpp"
#include "kyr_helper/error.hpp"

namespace kyr3_api::diva_api {

using kyr_helper::Result;
using kyr_helper::Status;

inline constexpr std::string_view kTarget = "kyr3_api::diva_api";

// ---- element tree --------------------------------------------------------------------------
Result<std::vector<LinkedElementAbi>> list_element_children2(KyrClient& client, std::int64_t link_id);
Result<LinkedElementAbi> get_linked_element2(KyrClient& client, std::int64_t link_id);
Result<std::vector<NodeLinkAbi>> list_feature_children2(KyrClient& client, std::int64_t link_id);
Result<std::vector<DivaElementAbi>> list_all_elements2(KyrClient& client);
Result<std::vector<NodeLinkAbi>> list_parents_for_feature2(KyrClient& client, std::int64_t feature_id);
Result<std::vector<DivaElementAbi>> list_models_of_feature2(KyrClient& client, std::int64_t feature_id);

// ---- links ---------------------------------------------------------------------------------
Result<std::vector<NodeLinkAbi>> list_all_feature_links2(KyrClient& client);
Result<std::vector<NodeLinkAbi>> list_all_element_links2(KyrClient& client);
Result<std::vector<NodeLinkAbi>> list_all_links2(KyrClient& client);
Status force_unlink_feature2(KyrClient& client, std::int64_t feature_id);
Status update_link_sibling_rank2(KyrClient& client, std::int64_t link_id, std::int64_t sibling_rank);

// ---- element edits -------------------------------------------------------------------------
Status rename_element2(KyrClient& client, std::int64_t element_id, std::string new_label);
Status delete_element2(KyrClient& client, std::int64_t element_id);
Status chown_element2(KyrClient& client, std::int64_t element_id, std::int32_t owner_id, std::string new_label);

// ---- property descriptions -----------------------------------------------------------------
/// `UNKNOWN` aborts with "Sending a UNKNOWN value is not supported"; a constrained table whose
/// key type is Unknown with "Sending a Unknown value is not supported". Nothing is sent then.
Result<DivaPropertyDescAbi> create_diva_property_desc2(KyrClient& client, std::string name,
                                                       DivaPropertyTypeAbi dtype, std::int32_t owner_id,
                                                       std::optional<NewConstrainedAttributeDataAbi> constrained_data);
Result<DivaPropertyDescAbi> get_diva_property_desc2(KyrClient& client, std::int64_t id);
Result<std::vector<DivaPropertyDescAbi>> list_diva_property_desc2(KyrClient& client);
Status rename_diva_property_desc2(KyrClient& client, std::int64_t id, std::string new_name);
Status delete_diva_property_desc2(KyrClient& client, std::int64_t id);
Status chown_diva_property_desc2(KyrClient& client, std::int64_t id, std::int32_t owner_id);

// ---- OGC children --------------------------------------------------------------------------
/// The header's counts and the children that follow it. A stream that does not begin with a
/// header fails with "Expected a header first", a later header or empty item with "Expected
/// response data". `Unknown` among the target kinds aborts before sending.
Result<OgcChildrenResultAbi> fetch_all_children_matching_filter_for_ogc_api(KyrClient& client,
                                                                           OgcFilterArguments filter);

// ---- property values -----------------------------------------------------------------------
Status create_diva_property_value2(KyrClient& client, std::int64_t element_id, std::int64_t property_id,
                                   DivaAttributeValueAbi value);
Status delete_diva_property_value2(KyrClient& client, std::int64_t element_id, std::int64_t property_id);
Status update_diva_property_value2(KyrClient& client, std::int64_t element_id, std::int64_t property_id,
                                   DivaAttributeValueAbi value);
Result<std::vector<DivaPropertyValueAbi>> list_diva_property_values_by_element2(KyrClient& client,
                                                                               std::int64_t element_id);
Result<std::vector<DivaPropertyValueAbi>> list_diva_property_values_by_property2(KyrClient& client,
                                                                                std::int64_t property_id);

// ---- sorting -------------------------------------------------------------------------------
Result<std::vector<NodeLinkAbi>> sort_diva_elements_by(KyrClient& client, std::int64_t link_id,
                                                       SortCriteriaAbi criteria, SortOrderAbi order);
Result<std::vector<DiVaLabelAbi>> get_parent_labels_by_rank(KyrClient& client, std::vector<std::int64_t> feature_ids,
                                                            std::int32_t rank);
/// The server's JSON text, unchanged.
Result<std::string> set_auto_sorting(KyrClient& client, std::int64_t link_id, SortCriteriaAbi criteria,
                                     SortOrderAbi order);
Status remove_auto_sorting(KyrClient& client, std::int64_t link_id);

// ---- geometry ------------------------------------------------------------------------------
/// A reply without its SRS aborts with "Field `srs` is Some.", without its box with "Field
/// `bbox` is Some."; `srs_id` is -1 when the reply gives its SRS by a definition.
Result<DivaBboxAbi> get_bbox_from_diva2(KyrClient& client, std::int64_t id, std::optional<RequestSrsAbi> srs);
Result<std::vector<LinkAndGeometryIdAbi>> get_geometry_ids_from_diva2(KyrClient& client, std::int64_t id);

} // namespace kyr3_api::diva_api
