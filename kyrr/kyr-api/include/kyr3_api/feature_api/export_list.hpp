#pragma once
// The exported feature operations on a KyrClient, once: per operation its arity, its name (the
// export is "zelo_" + name) and its arguments as (name, decoded type) pairs in parameter order.

#define KYR3_FEATURE_EXPORTS(E1, E2)                                                              \
  E1(create_feature2, request, UploadRequestAbi)                                                 \
  E2(create_feature_from_memory2, request, UploadRequestAbi, memory_files, std::vector<std::string>) \
  E1(update_feature2, request, UpdateRequestAbi)                                                 \
  E2(update_feature_from_memory2, request, UpdateRequestAbi, memory_files, std::vector<std::string>) \
  E1(download_feature2, request, DownloadRequestAbi)                                             \
  E1(save_feature2, request, DownloadSaveFileRequestAbi)                                         \
  E2(convert_to_proj4_2, param_type, SrsParamTypeAbi, definition, std::string)
