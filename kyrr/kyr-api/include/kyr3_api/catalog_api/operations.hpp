#pragma once
// The operations of five smaller services on a KyrClient, one module each: stored query
// filters and feature filtering (KyrQueryFilterApi), commits (KyrCommits), levels of detail
// (KyrLevelOfDetailApi), background tasks (KyrBackgroundTaskApi) and the columns of data tables
// (KyrConstrainedAttributesService). Each makes one call; a reply stream is gathered whole in
// arrival order and its first failure drops what was gathered. A reply value the client cannot
// represent aborts the operation with its expectation text ("commit field is set", "payload is
// set", "tasks exist", "bbox field is set", "Bad value", "Field `selection` should be set."); the
// export frame reports it as "Panic: '…'". The client checks nothing the server decides.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kyr3_api/catalog_api/records.hpp"
#include "kyr3_api/connection/client.hpp"
#include "kyr3_api/feature_class/records.hpp"
#include "kyr3_api/transfer_records.hpp"
#include "kyr_helper/error.hpp"

class QueryFilter;
class GetCommitResponse;

namespace kyr3_api {

using kyr_helper::Result;
using kyr_helper::Status;

namespace query_filter_api {
inline constexpr std::string_view kTarget = "kyr3_api::query_filter_api";

Result<QueryFilterAbi> create_query_filter2(KyrClient& client, std::optional<AreaLimiterAbi> spatial_filter,
                                            std::optional<std::string> attribute_filter,
                                            std::optional<std::string> fc_filter, std::string name,
                                            std::int32_t owner_id);
Result<QueryFilterAbi> update_query_filter2(KyrClient& client, std::optional<AreaLimiterAbi> spatial_filter,
                                            std::optional<std::string> attribute_filter,
                                            std::optional<std::string> fc_filter, std::int64_t id, std::string name,
                                            std::int32_t owner_id);
Result<QueryFilterAbi> load_query_filter2(KyrClient& client, std::int64_t id);
Result<std::vector<QueryFilterSummaryAbi>> list_query_filter_summaries2(KyrClient& client);
Status delete_query_filters2(KyrClient& client, std::vector<std::int64_t> ids);
Status chown_query_filter2(KyrClient& client, std::int64_t id, std::int32_t new_owner_id);
Status transfer_query_filters2(KyrClient& client, std::int32_t first_owner_id, std::int32_t second_owner_id);
/// The features of `ids` (in order, duplicates kept; an empty list stays a list) that pass.
Result<std::vector<FeatureDescriptionAbi>> filter_feature_list2(KyrClient& client, AreaLimiterAbi area,
                                                                std::vector<std::int64_t> ids);
Result<std::vector<FeatureDescriptionAbi>> filter_all_features2(KyrClient& client, AreaLimiterAbi area);
/// Both filters: the area is resolved first (a polygon from a stored feature or a file), then
/// one call; a failure is logged once at ERROR with the field `error`.
Result<std::vector<FeatureDescriptionAbi>> filter_features_intern(KyrClient& client, const AreaLimiterAbi& area,
                                                                  const std::vector<std::int64_t>* ids);
/// A stored filter as the server sent it; its area limit through the conversion of stored
/// area limits (a failure aborts).
QueryFilterAbi query_filter_from_proto(::QueryFilter&& filter);
} // namespace query_filter_api

namespace commits_api {
/// Empty: the commit operations open no span of their own.
inline constexpr std::string_view kTarget = "";

Result<CommitWithVersionsAbi> get_commit2(KyrClient& client, std::int64_t commit_id);
Result<std::int64_t> get_latest_version_for_geometry2(KyrClient& client, std::int64_t geometry_id);
Status edit_commit_message(KyrClient& client, std::int64_t commit_id, std::string message);
/// A reply without its commit aborts ("commit field is set"), a commit or version without its
/// time too ("Timestamp field is set").
CommitWithVersionsAbi commit_from_proto(const ::GetCommitResponse& reply);
} // namespace commits_api

namespace lod_api {
inline constexpr std::string_view kTarget = "kyr3_api::lod_api";

Result<std::vector<FeatureDescriptionAbi>> get_level_of_details2(KyrClient& client, std::int64_t feature_id);
Status create_level_of_detail2(KyrClient& client, std::int64_t feature_id, std::int64_t lod_feature_id);
Status delete_level_of_detail2(KyrClient& client, std::int64_t feature_id, std::int64_t lod_feature_id);
} // namespace lod_api

namespace background_task_api {
inline constexpr std::string_view kTarget = "kyr3_api::background_task_api";

Result<std::vector<BackgroundTaskAbi>> list_all_background_tasks(KyrClient& client);
/// The id in any of the four UUID forms; the text is parsed before anything is sent.
Status delete_background_task(KyrClient& client, std::string task_id);

/// The 16 bytes of a UUID text: 32 digits, the hyphenated 36-character form, that form in
/// braces, or after "urn:uuid:"; digits in either case. Fails with the parser's message.
Result<std::string> parse_uuid(std::string_view text);
/// The lower-case hyphenated text of 16 bytes.
std::string uuid_text(std::string_view bytes);
} // namespace background_task_api

namespace constrained_attributes_api {
inline constexpr std::string_view kTarget = "kyr3_api::constrained_attributes_api";

Result<std::vector<ColumnDescriptionAbi>> list_columns_for_table2(KyrClient& client, std::string schema_name,
                                                                  std::string table_name, std::int32_t database_id);
Result<ColumnDescriptionAbi> get_column_description2(KyrClient& client, std::string schema_name,
                                                     std::string table_name, std::string column_name,
                                                     std::int32_t database_id);
} // namespace constrained_attributes_api

} // namespace kyr3_api
