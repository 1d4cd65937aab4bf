#pragma once
// The exported feature operations on a KyrClient, once: per operation its arity, its name (the
// export is "zelo_" + name) and its arguments as (name, decoded type) pairs in parameter order.

#define KYR3_FEATURE_EXPORTS(E1, E2, E3, E4, E5)                                                  \
  E1(create_feature2, request, UploadRequestAbi)                                                 \
  E2(create_feature_from_memory2, request, UploadRequestAbi, memory_files, std::vector<std::string>) \
  E1(update_feature2, request, UpdateRequestAbi)                                                 \
  E2(update_feature_from_memory2, request, UpdateRequestAbi, memory_files, std::vector<std::string>) \
  E1(download_feature2, request, DownloadRequestAbi)                                             \
  E1(save_feature2, request, DownloadSaveFileRequestAbi)                                         \
  E1(get_feature_attribute_values_of_feature_class2, feature_class_id, std::uint64_t)            \
  E1(list_versioned_feature_attribute_values_for_feature2, feature_id, std::uint64_t)            \
  E1(list_versioned_feature_attribute_values_for_attribute2, attribute_id, std::uint64_t)        \
  E3(update_feature_attribute_value2, feature_id, std::uint64_t, value, std::optional<FeatureAttributeInAbi>, \
     feature_name, std::optional<std::string>)                                                   \
  E2(get_feature_bbox_transformed2, feature_id, std::int64_t, srs, std::optional<RequestSrsAbi>) \
  E2(get_bbox_for_features_transformed2, feature_ids, std::vector<std::int64_t>, srs,            \
     std::optional<RequestSrsAbi>)                                                               \
  E1(get_additional_metadata_for_features2, feature_ids, std::vector<std::int64_t>)              \
  E1(get_feature_with_subgeometries2, feature_id, std::int64_t)                                 \
  E2(stream_texture_for_tin2, geometry_id, std::uint64_t, path, std::string)                     \
  E2(stream_texture_update_for_tin2, geometry_id, std::uint64_t, path, std::string)              \
  E2(test_download_texture_for_tin2, geometry_id, std::uint64_t, path, std::string)              \
  E4(get_profile_for_cross_section, feature_id, std::uint64_t, srs, RequestSrsAbi, commit_key, std::uint32_t, \
     position_line_kind, std::optional<std::string>)                                             \
  E5(copy_feature_selection2, first_text, std::string, second_text, std::string, owner_id, std::uint32_t, \
     feature_ids, std::vector<std::int64_t>, area_limiter, std::optional<AreaLimiterAbi>)             \
  E5(write_feature_for_webcache, target_directory, std::string, requested_srs, RequestSrsAbi, feature_id,       \
     std::int64_t, colormap_ids, std::vector<std::int64_t>, writer_options, std::vector<kyr_writers::WriterOptionsAbi>)
