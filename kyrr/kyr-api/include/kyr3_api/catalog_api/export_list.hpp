#pragma once
// The exported query filter, commit, level-of-detail, background-task and column operations,
// once per module: per operation its arity, its name (the export is "zelo_" + name) and its
// arguments as (name, decoded type) pairs in parameter order. The export bodies (ffi.cpp) and
// the extern "C" functions of kyr3_api are generated from these lists; exports.list holds the
// same names. `zelo_delete_background_task` records its id in its span and is written out by
// hand beside them.

#define KYR3_QUERY_FILTER_EXPORTS(E0, E1, E2, E3, E4, E5, E6)                                    \
  E5(create_query_filter2, spatial_filter, std::optional<AreaLimiterAbi>, attribute_filter,     \
     std::optional<std::string>, fc_filter, std::optional<std::string>, name, std::string,      \
     owner_id, std::int32_t)                                                                    \
  E6(update_query_filter2, spatial_filter, std::optional<AreaLimiterAbi>, attribute_filter,     \
     std::optional<std::string>, fc_filter, std::optional<std::string>, id, std::int64_t, name, \
     std::string, owner_id, std::int32_t)                                                       \
  E1(load_query_filter2, id, std::int64_t)                                                      \
  E0(list_query_filter_summaries2)                                                              \
  E1(delete_query_filters2, ids, std::vector<std::int64_t>)                                     \
  E2(chown_query_filter2, id, std::int64_t, new_owner_id, std::int32_t)                         \
  E2(transfer_query_filters2, first_owner_id, std::int32_t, second_owner_id, std::int32_t)      \
  E2(filter_feature_list2, area, AreaLimiterAbi, ids, std::vector<std::int64_t>)                \
  E1(filter_all_features2, area, AreaLimiterAbi)

#define KYR3_COMMIT_EXPORTS(E0, E1, E2, E3, E4, E5, E6)                                          \
  E1(get_commit2, commit_id, std::int64_t)                                                      \
  E1(get_latest_version_for_geometry2, geometry_id, std::int64_t)                               \
  E2(edit_commit_message, commit_id, std::int64_t, message, std::string)

#define KYR3_LOD_EXPORTS(E0, E1, E2, E3, E4, E5, E6)                                             \
  E1(get_level_of_details2, feature_id, std::int64_t)                                           \
  E2(create_level_of_detail2, feature_id, std::int64_t, lod_feature_id, std::int64_t)           \
  E2(delete_level_of_detail2, feature_id, std::int64_t, lod_feature_id, std::int64_t)

#define KYR3_BACKGROUND_TASK_EXPORTS(E0, E1, E2, E3, E4, E5, E6) E0(list_all_background_tasks)

#define KYR3_COLUMN_EXPORTS(E0, E1, E2, E3, E4, E5, E6)                                          \
  E3(list_columns_for_table2, schema_name, std::string, table_name, std::string, database_id,   \
     std::int32_t)                                                                              \
  E4(get_column_description2, schema_name, std::string, table_name, std::string, column_name,   \
     std::string, database_id, std::int32_t)
