#pragma once
// Records of the query filter, commit, level-of-detail, background-task and column exports that
// no other family uses: a commit with its versions, a background task with its work, and a
// column of a data table. The query filter records (QueryFilterAbi, QueryFilterSummaryAbi,
// AreaLimiterAbi) live in transfer_records.hpp, the commit record in table_records.hpp.
//
// Every record travels as its fields in declared order (kyr_helper/codec.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "kyr3_api/table_records.hpp"
#include "kyr_helper/codec.hpp"

namespace kyr3_api {

/// One geometry version listed with a commit; its time as UTC text.
struct VersionAbi {
  std::int64_t id = 0;
  std::string created_at;
  std::int64_t geometry_id = 0;
  std::int64_t commit_id = 0;
  friend bool operator==(const VersionAbi&, const VersionAbi&) = default;
};

struct CommitWithVersionsAbi {
  CommitAbi commit;
  std::vector<VersionAbi> versions;
  friend bool operator==(const CommitWithVersionsAbi&, const CommitWithVersionsAbi&) = default;
};

/// The concave hull of one stored geometry, the only work a task can describe.
struct CalculateHullAbi {
  std::uint64_t initial_k = 0;
  std::uint64_t initial_stepsize = 0;
  std::int64_t geometry_id = 0;
  friend bool operator==(const CalculateHullAbi&, const CalculateHullAbi&) = default;
};
/// 0 CalculateHull.
using BackgroundTaskPayloadAbi = std::variant<CalculateHullAbi>;
static_assert(std::is_same_v<std::variant_alternative_t<0, BackgroundTaskPayloadAbi>, CalculateHullAbi>);

/// A background task: its id as lower-case UUID text, its times as the server's numbers
/// (`running_at` and `done_at` absent unless greater than 0).
struct BackgroundTaskAbi {
  std::string task_id;
  std::string task_name;
  std::string queue_name;
  BackgroundTaskPayloadAbi payload;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> running_at;
  std::optional<std::int64_t> done_at;
  std::string error_info;
  std::int32_t retries = 0;
  std::int32_t user_id = 0;
  friend bool operator==(const BackgroundTaskAbi&, const BackgroundTaskAbi&) = default;
};

/// The server's eight column type codes 0 to 7, passed through by number.
enum class ColumnTypeAbi : std::uint8_t { Type0, Type1, Type2, Type3, Type4, Type5, Type6, Type7 };

/// One column of a data table: "id", Type2, nullable is 8 + 2 + 4 + 1 = 15 bytes.
struct ColumnDescriptionAbi {
  std::string column_name;
  ColumnTypeAbi column_type = ColumnTypeAbi::Type0;
  bool is_nullable = false;
  friend bool operator==(const ColumnDescriptionAbi&, const ColumnDescriptionAbi&) = default;
};

/// Appends a version record: id, creation time, geometry id, commit id, in this order.
void encode_version(kyr_helper::codec::Writer& w, const VersionAbi& version);
/// Appends the work of a background task: its u32 kind, then the kind's fields.
void encode_background_task_payload(kyr_helper::codec::Writer& w, const BackgroundTaskPayloadAbi& payload);
/// Appends a background task record in its field order, the work through
/// `encode_background_task_payload`.
void encode_background_task(kyr_helper::codec::Writer& w, const BackgroundTaskAbi& task);
/// Appends one column of a data table: name, type code, nullable.
void encode_column_description(kyr_helper::codec::Writer& w, const ColumnDescriptionAbi& column);

} // namespace kyr3_api

KYR_CODEC_RECORD(kyr3_api::VersionAbi, id, created_at, geometry_id, commit_id);
KYR3_NAMED_ENCODER(kyr3_api::VersionAbi, kyr3_api::encode_version);
KYR_CODEC_RECORD(kyr3_api::CommitWithVersionsAbi, commit, versions);
KYR_CODEC_RECORD(kyr3_api::CalculateHullAbi, initial_k, initial_stepsize, geometry_id);
KYR_CODEC_RECORD(kyr3_api::BackgroundTaskAbi, task_id, task_name, queue_name, payload, created_at, running_at,
                 done_at, error_info, retries, user_id);
KYR3_NAMED_ENCODER(kyr3_api::BackgroundTaskAbi, kyr3_api::encode_background_task);
KYR_CODEC_ENUM(kyr3_api::ColumnTypeAbi, 8);
KYR_CODEC_RECORD(kyr3_api::ColumnDescriptionAbi, column_name, column_type, is_nullable);
KYR3_NAMED_ENCODER(kyr3_api::ColumnDescriptionAbi, kyr3_api::encode_column_description);
