// The query filter, commit, level-of-detail, background-task and column operations: each builds
// its request, calls its method through the handle's layer and converts the reply.

#include "kyr3_api/catalog_api/operations.hpp"

#include <array>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "client_calls.hpp"
#include "collectors.hpp"
#include "connection/requests.hpp"
#include "feature_class/convert.hpp"
#include "kyr3_api/area_selection.hpp"
#include "kyr3_api/helpers.hpp"
#include "kyr3_api/wire_records.hpp"
#include "kyr_background_task.grpc.pb.h"
#include "kyr_data_table.grpc.pb.h"
#include "kyr_helper/tracing.hpp"
#include "kyr_query_filter.grpc.pb.h"
#include "kyr_stable_feature.grpc.pb.h"

namespace kyr3_api {

void encode_version(kyr_helper::codec::Writer& w, const VersionAbi& version) { encode_record_fields(w, version); }

void encode_background_task_payload(kyr_helper::codec::Writer& w, const BackgroundTaskPayloadAbi& payload) {
  kyr_helper::codec::encode(w, payload);
}

// The fields are written one by one and a reader has to take them in this same order, so moving a
// line changes the format. The payload sits between the queue name and the creation time.
void encode_background_task(kyr_helper::codec::Writer& w, const BackgroundTaskAbi& task) {
  namespace codec = kyr_helper::codec;
  codec::encode(w, task.task_id);
  codec::encode(w, task.task_name);
  codec::encode(w, task.queue_name);
  encode_background_task_payload(w, task.payload);
  codec::encode(w, task.created_at);
  codec::encode(w, task.running_at);
  codec::encode(w, task.done_at);
  codec::encode(w, task.error_info);
  codec::encode(w, task.retries);
  codec::encode(w, task.user_id);
}

void encode_column_description(kyr_helper::codec::Writer& w, const ColumnDescriptionAbi& column) {
  encode_record_fields(w, column);
}

namespace {

using client_calls::call;
using client_calls::discard;
using client_calls::gather;

// Adapter with the signature that gather applies to a stream's messages; the filter and
// level-of-detail lists share it.
FeatureDescriptionAbi feature_description(::FeatureDescription&& m) {
  return feature_class::feature_description_from_proto(std::move(m));
}

::IdRequest id_request(std::int64_t id) {
  ::IdRequest r;
  r.set_id(id);
  return r;
}

// Keeps a missing creation time apart from the zero time, which reading the unset field directly
// would give.
std::optional<ProtoTimestamp> timestamp(const ::Version& v) {
  if (!v.has_created_at()) return std::nullopt;
  return ProtoTimestamp{v.created_at().seconds(), v.created_at().nanos()};
}

} // namespace

// ---- query filters ---------------------------------------------------------------------------

namespace query_filter_api {

namespace {

using Stub = ::KyrQueryFilterApi::Stub;

/// The filter as the create and update requests send it; its spatial filter converted already.
::NewQueryFilter new_query_filter_to_proto(std::string name, std::int32_t owner_id,
                                           std::optional<std::string> attribute_filter,
                                           std::optional<std::string> fc_filter,
                                           std::optional<::AreaLimiter> spatial_filter) {
  ::NewQueryFilter f;
  f.set_name(std::move(name));
  f.set_owner_id(owner_id);
  // Optional parts are set when present and otherwise left unset. An empty string still counts as
  // present, so the receiver can tell an empty filter from no filter.
  if (attribute_filter) f.set_attribute_filter(std::move(*attribute_filter));
  if (fc_filter) f.set_fc_filter(std::move(*fc_filter));
  if (spatial_filter) *f.mutable_spatial_filter() = std::move(*spatial_filter);
  return f;
}

/// The spatial filter of a create or update request, converted (none without one).
Result<std::optional<::AreaLimiter>> spatial_filter_to_proto(KyrClient& client,
                                                             const std::optional<AreaLimiterAbi>& spatial_filter) {
  // No filter is a success with an empty optional, not an error; the server is not contacted for
  // it.
  if (!spatial_filter) return std::optional<::AreaLimiter>();
  KYR_TRY(auto area, download_polygon_from_feature(client.stable, *spatial_filter));
  return std::optional<::AreaLimiter>(std::move(area));
}

// Carries flags for which filters exist instead of their content; the content comes with
// query_filter_from_proto. The strings are moved out, so `m` must not be read afterwards.
QueryFilterSummaryAbi summary(::QueryFilterSummary&& m) {
  QueryFilterSummaryAbi out;
  out.id = m.id();
  out.name = std::move(*m.mutable_name());
  out.owner_id = static_cast<std::uint32_t>(m.owner_id());
  out.created_at = std::move(*m.mutable_created_at());
  out.updated_at = std::move(*m.mutable_updated_at());
  out.has_attribute_filter = m.has_attribute_filter();
  out.has_fc_filter = m.has_fc_filter();
  out.has_spatial_filter = m.has_spatial_filter();
  return out;
}

} // namespace

QueryFilterAbi query_filter_from_proto(::QueryFilter&& filter) {
  QueryFilterAbi out;
  out.id = filter.id();
  out.name = std::move(*filter.mutable_name());
  // The id becomes unsigned, so a negative number would wrap: -1 turns into 4294967295.
  out.owner_id = static_cast<std::uint32_t>(filter.owner_id());
  out.created_at = std::move(*filter.mutable_created_at());
  out.updated_at = std::move(*filter.mutable_updated_at());
  if (filter.has_attribute_filter()) out.attribute_filter = std::move(*filter.mutable_attribute_filter());
  if (filter.has_fc_filter()) out.fc_filter = std::move(*filter.mutable_fc_filter());
  if (filter.has_spatial_filter()) {
    auto area = area_limiter_from_proto(filter.spatial_filter());
    // This function has no error result, so a stored area that cannot be converted ends in a panic
    // with the conversion's text.
    if (!area) kyr_helper::panic(area.error().display());
    out.spatial_filter = std::move(*area);
  }
  return out;
}

Result<QueryFilterAbi> create_query_filter2(KyrClient& client, std::optional<AreaLimiterAbi> spatial_filter,
                                            std::optional<std::string> attribute_filter,
                                            std::optional<std::string> fc_filter, std::string name,
                                            std::int32_t owner_id) {
  // The area first: a polygon named by a stored feature or a file is resolved before anything
  // of the filter is sent.
  KYR_TRY(auto area, spatial_filter_to_proto(client, spatial_filter));
  ::CreateQueryFilterRequest r;
  *r.mutable_query_filter() = new_query_filter_to_proto(std::move(name), owner_id, std::move(attribute_filter),
                                                        std::move(fc_filter), std::move(area));
  // The name is read back from the request because the parameter `name` was moved into it above
  // and must not be used here.
  KYR_TRY(auto reply, call(client, &Stub::PrepareAsynccreate_query_filter, r,
                           connection::SentOnce{fmt::format("the creation of query filter '{}'", r.query_filter().name())}));
  return query_filter_from_proto(std::move(reply));
}

Result<QueryFilterAbi> update_query_filter2(KyrClient& client, std::optional<AreaLimiterAbi> spatial_filter,
                                            std::optional<std::string> attribute_filter,
                                            std::optional<std::string> fc_filter, std::int64_t id, std::string name,
                                            std::int32_t owner_id) {
  // The area first: a polygon named by a stored feature or a file is resolved before anything
  // of the filter is sent.
  KYR_TRY(auto area, spatial_filter_to_proto(client, spatial_filter));
  ::UpdateQueryFilterRequest r;
  // The id travels beside the filter, not in it. The filter is built whole from the arguments: a
  // part the caller leaves out is sent as unset, not filled in from the stored filter.
  r.set_id(id);
  *r.mutable_query_filter() = new_query_filter_to_proto(std::move(name), owner_id, std::move(attribute_filter),
                                                        std::move(fc_filter), std::move(area));
  KYR_TRY(auto reply, call(client, &Stub::PrepareAsyncupdate_query_filter, r));
  return query_filter_from_proto(std::move(reply));
}

Result<QueryFilterAbi> load_query_filter2(KyrClient& client, std::int64_t id) {
  KYR_TRY(auto reply, call(client, &Stub::PrepareAsyncload_query_filter, id_request(id)));
  return query_filter_from_proto(std::move(reply));
}

// The request has no parameters; gather converts each streamed message with summary and returns
// them as one list.
Result<std::vector<QueryFilterSummaryAbi>> list_query_filter_summaries2(KyrClient& client) {
  return gather(client, &Stub::list_query_filter_summaries, ::Empty{}, summary);
}

Status delete_query_filters2(KyrClient& client, std::vector<std::int64_t> ids) {
  ::DeleteQueryFiltersRequest r;
  // The ids are copied in the given order, duplicates included, and an empty list is sent as it
  // is.
  r.mutable_ids()->Add(ids.begin(), ids.end());
  return discard(call(client, &Stub::PrepareAsyncdelete_query_filters, r));
}

Status chown_query_filter2(KyrClient& client, std::int64_t id, std::int32_t new_owner_id) {
  ::ChownQueryFilterRequest r;
  r.set_owner_id(new_owner_id);
  r.set_id(id);
  return discard(call(client, &Stub::PrepareAsyncchown_query_filter, r));
}

// The first id is the owner who gives the filters away and the second the one who receives them;
// swapping the arguments reverses the transfer.
Status transfer_query_filters2(KyrClient& client, std::int32_t first_owner_id, std::int32_t second_owner_id) {
  ::TransferOwnerRequest r;
  r.set_old_owner_id(first_owner_id);
  r.set_new_owner_id(second_owner_id);
  return discard(call(client, &Stub::PrepareAsynctransfer_query_filters, r));
}

// A null `ids` means all features, while an empty list means a restriction to no ids: null sends
// all_features = true, an empty list sends false with no ids. Callers must not replace one by the
// other.
Result<std::vector<FeatureDescriptionAbi>> filter_features_intern(KyrClient& client, const AreaLimiterAbi& area,
                                                                  const std::vector<std::int64_t>* ids) {
  kyr_helper::tracing::Span span(kTarget, "filter_features_intern");
  // The lambda catches the early returns of KYR_TRY in `result`. Without it a failed area
  // conversion would leave the function before the error is logged below.
  auto result = [&]() -> Result<std::vector<FeatureDescriptionAbi>> {
    ::FilterFeaturesRequest r;
    KYR_TRY(*r.mutable_area(), download_polygon_from_feature(client.stable, area));
    r.set_all_features(ids == nullptr);
    if (ids) r.mutable_feature_ids()->Add(ids->begin(), ids->end());
    return gather(client, &Stub::filter_features, r, feature_description);
  }();
  if (!result) KYR_ERROR(kTarget, "error={}", result.error().display());
  return result;
}

Result<std::vector<FeatureDescriptionAbi>> filter_feature_list2(KyrClient& client, AreaLimiterAbi area,
                                                                std::vector<std::int64_t> ids) {
  // Passing the address of the parameter is fine, since the ids are copied into the request before
  // this function returns.
  return filter_features_intern(client, area, &ids);
}

Result<std::vector<FeatureDescriptionAbi>> filter_all_features2(KyrClient& client, AreaLimiterAbi area) {
  return filter_features_intern(client, area, nullptr);
}

} // namespace query_filter_api

// ---- commits ---------------------------------------------------------------------------------

namespace commits_api {

using Stub = ::KyrCommits::Stub;

// The reply is converted by commit_from_proto, so a reply without a commit panics, while a failed
// call returns its error.
Result<CommitWithVersionsAbi> get_commit2(KyrClient& client, std::int64_t commit_id) {
  KYR_TRY(auto reply, call(client, &Stub::PrepareAsyncGetCommit, id_request(commit_id)));
  return commit_from_proto(reply);
}

CommitWithVersionsAbi commit_from_proto(const ::GetCommitResponse& reply) {
  // The commit is required; the version list may be empty and then gives an empty vector.
  if (!reply.has_commit()) kyr_helper::panic("commit field is set");
  CommitWithVersionsAbi out;
  // Panics when the commit has no creation time, unlike the versions below, whose missing time is
  // handed on as absent.
  out.commit = commit_desc_from_proto(reply.commit());
  out.versions.reserve(static_cast<std::size_t>(reply.versions_size()));
  for (const auto& v : reply.versions())
    out.versions.push_back(VersionAbi{v.id(), timestamp_to_string(timestamp(v)), v.geometry_id(), v.commit_id()});
  return out;
}

Result<std::int64_t> get_latest_version_for_geometry2(KyrClient& client, std::int64_t geometry_id) {
  KYR_TRY(auto reply, call(client, &Stub::PrepareAsyncGetLatestVersionForGeometry, id_request(geometry_id)));
  // The version is the reply's last_update number, returned unchanged.
  return reply.last_update();
}

Status edit_commit_message(KyrClient& client, std::int64_t commit_id, std::string message) {
  ::EditCommitMessageRequest r;
  r.set_id(commit_id);
  r.set_commit_message(std::move(message));
  // The reply carries nothing the caller needs, so discard keeps just success or the error.
  return discard(call(client, &Stub::PrepareAsyncEditCommitMessage, r));
}

} // namespace commits_api

// ---- levels of detail ------------------------------------------------------------------------

namespace lod_api {

using Stub = ::KyrLevelOfDetailApi::Stub;

namespace {
::LevelOfDetailRequest link(std::int64_t feature_id, std::int64_t lod_feature_id) {
  ::LevelOfDetailRequest r;
  // The feature goes in id and its level of detail in second_id. Creation and deletion both build
  // their request here, so they name a pair in the same order.
  r.set_id(feature_id);
  r.set_second_id(lod_feature_id);
  return r;
}
} // namespace

Result<std::vector<FeatureDescriptionAbi>> get_level_of_details2(KyrClient& client, std::int64_t feature_id) {
  return gather(client, &Stub::get_level_of_details, id_request(feature_id), feature_description);
}

// Links two features by their ids; both have to be given in this order, as the request does not
// mark which one is the coarser or finer.
Status create_level_of_detail2(KyrClient& client, std::int64_t feature_id, std::int64_t lod_feature_id) {
  return discard(call(client, &Stub::PrepareAsynccreate_level_of_detail, link(feature_id, lod_feature_id),
                      connection::SentOnce{fmt::format("the level of detail {} of feature {}", lod_feature_id, feature_id)}));
}

Status delete_level_of_detail2(KyrClient& client, std::int64_t feature_id, std::int64_t lod_feature_id) {
  return discard(call(client, &Stub::PrepareAsyncdelete_level_of_detail, link(feature_id, lod_feature_id),
                      connection::SentOnce{fmt::format("the deletion of the level of detail {} of feature {}", lod_feature_id, feature_id)}));
}

} // namespace lod_api

// ---- background tasks ------------------------------------------------------------------------

namespace background_task_api {

using Stub = ::KyrBackgroundTaskApi::Stub;

namespace {

// Gives 0 to 15 for a digit in either case, 'b' and 'B' both being 11, and -1 for other
// characters; parse_uuid uses the sign as its validity test.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The UTF-8 character that starts at `text[i]` (a single byte when the sequence is cut).
std::string_view character_at(std::string_view text, std::size_t i) {
  // Needs i < text.size(). The unsigned cast matters: where char is signed, bytes from 0x80 up
  // would compare as negative and look like ASCII.
  const auto lead = static_cast<unsigned char>(text[i]);
  // The lead byte tells the length: 0x41 gives 1, 0xC3 gives 2, 0xE2 gives 3, 0xF0 gives 4. A
  // stray continuation byte such as 0x85 counts as one character. The min below keeps a cut
  // sequence inside the text.
  const std::size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return text.substr(i, std::min(n, text.size() - i));
}

Result<BackgroundTaskAbi> background_task_from_proto(::TaskInfo&& task) {
  // uuid_text accepts any length, so the 16 bytes of a UUID are checked here. A wrong length is
  // returned as an error, whereas a missing or different payload below panics.
  if (task.task_id().size() != 16) return kyr_helper::fail_message("could not convert slice to array");
  BackgroundTaskAbi out;
  out.task_id = uuid_text(task.task_id());
  if (!task.has_payload()) kyr_helper::panic("payload is set");
  // CalculateHull is the one task kind handled; another kind on the wire ends here before its
  // fields are read.
  if (task.payload().tasks_case() != ::TaskPayload::kCalculateHull) kyr_helper::panic("tasks exist");
  const auto& hull = task.payload().calculate_hull();
  out.payload = CalculateHullAbi{hull.initial_k(), hull.initial_stepsize(), hull.geometry_id()};
  out.task_name = std::move(*task.mutable_task_name());
  out.queue_name = std::move(*task.mutable_queue_name());
  out.created_at = task.created_at();
  // An unset number reads as 0, so 0 and below mean the task has not started; done_at follows the
  // same rule. created_at is taken as it is.
  if (task.running_at() > 0) out.running_at = task.running_at();
  if (task.done_at() > 0) out.done_at = task.done_at();
  out.error_info = std::move(*task.mutable_error_info());
  out.retries = task.retries();
  out.user_id = task.user_id();
  return out;
}

} // namespace

// Writes two lower-case digits per byte, with dashes before bytes 4, 6, 8 and 10. Sixteen bytes
// give groups of 8, 4, 4, 4 and 12 digits, 36 characters in all.
std::string uuid_text(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    // Without the unsigned cast a byte such as 0xF0 could be negative, and the shift would then
    // index before the digit table.
    const auto b = static_cast<unsigned char>(bytes[i]);
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

// Returns the 16 raw bytes, not text, as the delete request sends them. Digits may be of either
// case and the form is plain or hyphenated; uuid_text is the way back.
Result<std::string> parse_uuid(std::string_view text) {
  // A leading "{" with a trailing "}", or the prefix "urn:uuid:", is set aside first.
  std::string_view inner = text;
  // Counts what was cut off in front, so positions in messages refer to the whole text and start
  // at 1. In "{12g}" the bad character has i = 2 and offset 1, so it is reported at 4.
  std::size_t offset = 0;
  // A framed text has to be hyphenated: 32 plain digits in braces count as one group and fail with
  // "expected 5, found 1".
  bool framed = false;
  if (inner.size() >= 2 && inner.front() == '{' && inner.back() == '}') {
    inner = inner.substr(1, inner.size() - 2);
    offset = 1;
    framed = true;
  } else if (inner.starts_with("urn:uuid:")) {
    inner.remove_prefix(9);
    offset = 9;
    framed = true;
  }
  // Runs over all characters first, so the conversion at the end can rely on hex_value not
  // returning -1.
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] == '-' || hex_value(inner[i]) >= 0) continue;
    return kyr_helper::fail_message(fmt::format(
        "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `{}` at {}",
        character_at(inner, i), offset + i + 1));
  }
  std::string digits;
  if (!framed && inner.find('-') == std::string_view::npos) {
    if (inner.size() != 32)
      return kyr_helper::fail_message(
          fmt::format("invalid length: expected length 32 for simple format, found {}", inner.size()));
    digits = inner;
  } else {
    // Four hyphens make five groups. Once this holds, each find in the loop below has a hyphen
    // left to meet.
    const std::size_t groups = static_cast<std::size_t>(std::count(inner.begin(), inner.end(), '-')) + 1;
    if (groups != 5) return kyr_helper::fail_message(fmt::format("invalid group count: expected 5, found {}", groups));
    // The lengths add up to 32, so a text that passes the loop leaves exactly 32 digits, like the
    // plain form above.
    static constexpr std::array<std::size_t, 5> kLengths{8, 4, 4, 4, 12};
    std::size_t start = 0;
    for (std::size_t g = 0; g < 5; ++g) {
      const std::size_t end = g < 4 ? inner.find('-', start) : inner.size();
      if (end - start != kLengths[g])
        return kyr_helper::fail_message(fmt::format("invalid group length in group {}: expected {}, found {}", g,
                                                    kLengths[g], end - start));
      digits.append(inner.substr(start, end - start));
      // Steps over the hyphen: the first group covers 0 to 8, so the second starts at 9 and ends
      // at 13. After the last group the value is not used.
      start = end + 1;
    }
  }
  std::string bytes(16, '\0');
  // Two digits make one byte, the high half first: "1f" gives 1 * 16 + 15 = 31.
  for (std::size_t i = 0; i < 16; ++i)
    bytes[i] = static_cast<char>(hex_value(digits[2 * i]) * 16 + hex_value(digits[2 * i + 1]));
  return bytes;
}

namespace {
/// The tasks of the ListAllTasks stream in arrival order, each converted as it arrives; the first
/// failure of the stream or of a conversion drops them.
template <typename Stream>
Result<std::vector<BackgroundTaskAbi>> collect_background_tasks(Stream& stream) {
  std::vector<BackgroundTaskAbi> out;
  for (;;) {
    KYR_TRY(auto message, stream.next());
    // A successful read without a message is the end of the stream; an empty task list is
    // therefore a success.
    if (!message) return out;
    KYR_TRY(auto task, background_task_from_proto(std::move(*message)));
    out.push_back(std::move(task));
  }
}
} // namespace

Result<std::vector<BackgroundTaskAbi>> list_all_background_tasks(KyrClient& client) {
  // Opening gives no result to check here; a failure shows up when the first message is read.
  auto stream = client_calls::open_stream(client, &Stub::ListAllTasks, ::Empty{});
  return collect_background_tasks(stream);
}

Status delete_background_task(KyrClient& client, std::string task_id) {
  kyr_helper::tracing::Span span(kTarget, "delete_background_task");
  // Recorded before parsing, so the span also shows an id text that turns out to be invalid. Such
  // an id fails on the next line and no request is sent.
  span.set_attribute("task_id", task_id);
  KYR_TRY(auto bytes, parse_uuid(task_id));
  ::DeleteTaskRequest r;
  r.set_task_id(std::move(bytes));
  return discard(call(client, &Stub::PrepareAsyncDeleteTask, r, connection::SentOnce{"the deletion of a background task"}));
}

} // namespace background_task_api

// ---- columns of data tables ------------------------------------------------------------------

namespace constrained_attributes_api {

using Stub = ::KyrConstrainedAttributesService::Stub;

namespace {

::TableDescription table(std::string schema_name, std::string table_name, std::int32_t database_id) {
  ::TableDescription t;
  // The arguments come schema first and table second; both are strings, so a swap would compile
  // and ask for a different table.
  t.set_table_name(std::move(table_name));
  t.set_schema_name(std::move(schema_name));
  t.set_database_id(database_id);
  return t;
}

ColumnDescriptionAbi column_description_from_proto(::ColumnDescription&& m) {
  // An enumeration field can hold a number outside its declared values. The unsigned cast lets one
  // comparison catch both ends: 8 fails, and -1 becomes 4294967295 and fails too. Codes 0 to 7
  // pass to the cast below.
  const auto code = static_cast<std::uint32_t>(m.column_type());
  if (code > 7) kyr_helper::panic("Bad value");
  return ColumnDescriptionAbi{std::move(*m.mutable_column_name()), static_cast<ColumnTypeAbi>(code), m.is_nullable()};
}

/// The column descriptions of the list_columns_for_table reply stream, in arrival order, or the
/// stream's failure.
template <typename Stream>
Result<std::vector<ColumnDescriptionAbi>> collect_column_descriptions(Stream& stream) {
  // Shares the conversion with get_column_description2, so a column looks the same whether it was
  // listed or asked for by name.
  return collect_stream(stream, column_description_from_proto);
}

} // namespace

Result<std::vector<ColumnDescriptionAbi>> list_columns_for_table2(KyrClient& client, std::string schema_name,
                                                                  std::string table_name, std::int32_t database_id) {
  ::ListColumnsForTableRequest r;
  *r.mutable_table() = table(std::move(schema_name), std::move(table_name), database_id);
  // The descriptions arrive as a stream and are collected before returning, so a failure part-way
  // gives the error and not a shortened list.
  auto stream = client_calls::open_stream(client, &Stub::list_columns_for_table, r);
  return collect_column_descriptions(stream);
}

Result<ColumnDescriptionAbi> get_column_description2(KyrClient& client, std::string schema_name,
                                                     std::string table_name, std::string column_name,
                                                     std::int32_t database_id) {
  ::GetColumnDescriptionRequest r;
  *r.mutable_table() = table(std::move(schema_name), std::move(table_name), database_id);
  r.set_column_name(std::move(column_name));
  // One call with one reply, unlike the list above; a column type outside the known range still
  // panics in the conversion.
  KYR_TRY(auto reply, call(client, &Stub::PrepareAsyncget_column_description, r));
  return column_description_from_proto(std::move(reply));
}

} // namespace constrained_attributes_api

} // namespace kyr3_api
