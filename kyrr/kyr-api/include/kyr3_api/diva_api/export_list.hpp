#pragma once
// The exported model-tree operations, once: per operation its arity, its name (the export is
// "zelo_" + name) and its arguments as (name, decoded type) pairs in parameter order. The export
// bodies (ffi.cpp), the extern "C" functions of kyr3_api and the tests'
// table of exports are generated from this list; exports.list holds the same names.

#define KYR3_DIVA_EXPORTS(E0, E1, E2, E3, E4)                                                    \
  E1(list_element_children2, link_id, std::int64_t)                                             \
  E1(get_linked_element2, link_id, std::int64_t)                                                \
  E1(list_feature_children2, link_id, std::int64_t)                                             \
  E0(list_all_elements2)                                                                        \
  E1(list_parents_for_feature2, feature_id, std::int64_t)                                       \
  E1(list_models_of_feature2, feature_id, std::int64_t)                                         \
  E0(list_all_feature_links2)                                                                   \
  E0(list_all_element_links2)                                                                   \
  E0(list_all_links2)                                                                           \
  E1(force_unlink_feature2, feature_id, std::int64_t)                                           \
  E2(update_link_sibling_rank2, link_id, std::int64_t, sibling_rank, std::int64_t)              \
  E2(rename_element2, element_id, std::int64_t, new_label, std::string)                         \
  E1(delete_element2, element_id, std::int64_t)                                                 \
  E3(chown_element2, element_id, std::int64_t, owner_id, std::int32_t, new_label, std::string)  \
  E4(create_diva_property_desc2, name, std::string, dtype, DivaPropertyTypeAbi, owner_id,        \
     std::int32_t, constrained_data, std::optional<NewConstrainedAttributeDataAbi>)             \
  E1(get_diva_property_desc2, id, std::int64_t)                                                 \
  E0(list_diva_property_desc2)                                                                  \
  E2(rename_diva_property_desc2, id, std::int64_t, new_name, std::string)                       \
  E1(delete_diva_property_desc2, id, std::int64_t)                                              \
  E2(chown_diva_property_desc2, id, std::int64_t, owner_id, std::int32_t)                       \
  E1(fetch_all_children_matching_filter_for_ogc_api, filter, OgcFilterArguments)                \
  E3(create_diva_property_value2, element_id, std::int64_t, property_id, std::int64_t, value,    \
     DivaAttributeValueAbi)                                                                     \
  E2(delete_diva_property_value2, element_id, std::int64_t, property_id, std::int64_t)          \
  E3(update_diva_property_value2, element_id, std::int64_t, property_id, std::int64_t, value,    \
     DivaAttributeValueAbi)                                                                     \
  E1(list_diva_property_values_by_element2, element_id, std::int64_t)                           \
  E1(list_diva_property_values_by_property2, property_id, std::int64_t)                         \
  E3(sort_diva_elements_by, link_id, std::int64_t, criteria, SortCriteriaAbi, order, SortOrderAbi) \
  E2(get_parent_labels_by_rank, feature_ids, std::vector<std::int64_t>, rank, std::int32_t)     \
  E3(set_auto_sorting, link_id, std::int64_t, criteria, SortCriteriaAbi, order, SortOrderAbi)   \
  E1(remove_auto_sorting, link_id, std::int64_t)                                                \
  E2(get_bbox_from_diva2, id, std::int64_t, srs, std::optional<RequestSrsAbi>)                  \
  E1(get_geometry_ids_from_diva2, id, std::int64_t)
