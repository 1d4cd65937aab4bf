/*
 * Each list is a macro that takes other macros as parameters, one per arity, and calls the
 * matching one for every operation, so whoever expands a list decides what a row turns into;
 * ffi.hpp, for instance, passes declaration macros. A row hands over its name and then two
 * arguments per parameter, so the three-parameter acquire_lock passes seven. Rows are joined
 * without a separator, so the passed macro has to supply any semicolon itself. The preprocessor
 * splits at commas outside parentheses, angle brackets included, so a type such as a two-parameter
 * template would break its row. The types must be declared wherever a list is expanded, since
 * nothing is included here.
 */
#pragma once
// The exported stable operations, once: per operation its arity, its name (the export is
// "zelo_" + name) and its arguments as (name, decoded type) pairs in parameter order. The export
// bodies (ffi.cpp) and the extern "C" functions of kyr3_api are both generated from these lists.
// The look-ups of the second list are also awaited by the feature downloads; they open their
// span themselves, so their exports run without a span of the frame.

#define KYR3_STABLE_EXPORTS(E0, E1, E2, E3, E5)                                                  \
  E1(create_commit, message, std::string)                                                       \
  E0(list_commits)                                                                              \
  E1(list_commits_by_feature, feature_id, std::int64_t)                                         \
  E1(get_user_by_name, name, std::string)                                                       \
  E0(list_owners)                                                                               \
  E0(list_all_owners)                                                                           \
  E3(acquire_lock, feature_id, std::int64_t, area, std::optional<BoundingBox>, safe_area_width,  \
     std::optional<double>)                                                                     \
  E1(release_lock, lock, std::string)                                                           \
  E1(get_lock_infos, feature_id, std::int64_t)                                                  \
  E5(create_srs, name, std::string, format, SrsParamTypeAbi, definition, std::string, code_type, \
     std::string, code, std::string)                                                            \
  E0(list_srs)                                                                                  \
  E0(list_feature_classes)                                                                      \
  E1(create_element, element, NewElementAbi)                                                    \
  E5(create_link_adjacency, parent_id, std::int64_t, ref_id, std::int64_t, target_type,          \
     TargetTypeAbi, owner_id, std::int32_t, sibling_rank, std::int64_t)                         \
  E1(delete_link_adjacency, node_link_id, std::int64_t)                                         \
  E1(get_all_child_element_infos_for_node_link, node_link_id, std::int64_t)                     \
  E1(list_elements, owner_id, std::optional<std::int32_t>)                                      \
  E1(list_diva_property_values_recursive, id, std::int64_t)                                     \
  E0(list_all_tables)                                                                           \
  E2(get_table_values, table, DataTableDescriptionAbi, columns, std::vector<DataTableColumnAbi>) \
  E2(delete_record, table, DataTableDescriptionAbi, key, DataTableColumnValueAbi)               \
  E2(insert_record, table, DataTableDescriptionAbi, values, std::vector<DataTableColumnValueAbi>) \
  E3(update_table_values, table, DataTableDescriptionAbi, values,                                \
     std::vector<DataTableColumnValueAbi>, key, DataTableColumnValueAbi)                        \
  E2(get_feature_attribute_values, feature_id, std::int64_t, optional_id, std::optional<std::int64_t>) \
  E2(get_constrained_value_map, ids, std::vector<std::int64_t>, option, ConstrainedValueMapMode)  \
  E3(update_feature_attribute_values, feature_id, std::int64_t, attributes,                      \
     std::vector<FeatureAttributeInAbi>, optional_text, std::optional<std::string>)             \
  E1(list_features_of_class2, feature_class_id, std::int64_t)                                   \
  E1(get_feature_description_for_lock, lock, std::string)                                       \
  E1(delete_feature, feature_id, std::int64_t)                                                  \
  E1(download_feature_as_sfs, request, DownloadSfsRequest)                                      \
  E1(upload_new_feature_from_sfs, upload, UploadFeatureFromSfs)                                 \
  E1(update_feature_from_sfs, update, UpdateFeatureFromSfs)

// Kept apart so that an expansion can pass a different one-argument macro here than to the main
// list; ffi.hpp passes the same one to both, so the declarations have the same form. Moving a row
// up into the main list would wrap the look-up in two spans of the same name, and moving an
// ordinary operation down here would leave its export without one. The id widths differ: the SRS
// id is 32 bits wide, the other two are 64, and each must match the operation's own parameter. A
// look-up with two arguments would need an E2 parameter here and at every expansion.
#define KYR3_STABLE_LOOKUP_EXPORTS(E1)                                                           \
  E1(get_srs_by_id, srs_id, std::int32_t)                                                       \
  E1(get_feature_class_description, feature_class_id, std::int64_t)                             \
  E1(get_feature_description, feature_id, std::int64_t)
