#pragma once
// The operations of the user-management and web services on a KyrClient: one call of one
// method each, no span of their own. A reply stream is gathered whole in arrival order and its
// first failure drops what was gathered. The client's own checks are few: an access level
// `Unknown` is never sent (a panic: "internal error: entered unreachable code: we only set
// possible values on the API side"), a listed right must name its grantee ("we have someone"),
// a web user's level must be 0 to 2 ("Bad value"), and the allowed actions of a web user must be
// one JSON value ("Invalid json"). Passwords and allowed actions are passed unchanged and never
// logged, kept or returned.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kyr3_api/connection/client.hpp"
#include "kyr3_api/user_api/records.hpp"
#include "kyr_helper/error.hpp"

namespace kyr3_api::user_api {

using kyr_helper::Result;
using kyr_helper::Status;

/// Empty: these operations open no tracing span of their own.
inline constexpr std::string_view kTarget = "";

/// The wire number of a level that may be sent: Blacklist 0, Read 1, Write 2, Admin 4;
/// `Unknown` has none: it panics with "internal error: entered unreachable code: we only set
/// possible values on the API side", which the export frame reports as an Internal error.
Result<std::int32_t> access_level_to_send(AccessLevelAbi level);

/// Whether `text` is exactly one JSON value (RFC 8259) with optional surrounding whitespace,
/// arrays and objects nested less than 128 deep. Read without recursion.
bool is_one_json_value(std::string_view text) noexcept;

// ---- users -----------------------------------------------------------------------------------
Status create_user2(KyrClient& client, std::string name, std::string password, AccessLevelAbi access_level);
Status drop_user2(KyrClient& client, std::int32_t user_id);
Status drop_user_keep_data2(KyrClient& client, std::int32_t user_id, std::int32_t second_user_id);
Result<std::vector<UserAbi>> list_users2(KyrClient& client);

// ---- passwords and the current user ----------------------------------------------------------
/// On success the handle's own password is replaced by the new one (the old one is wiped), so
/// that a later re-authentication after an expired session succeeds.
Status change_user_password2(KyrClient& client, std::string password);
Status change_user_password_as_admin2(KyrClient& client, std::int32_t user_id, std::string password);
Result<CurrentUserInfoAbi> current_user_info(KyrClient& client);

// ---- groups and membership -------------------------------------------------------------------
Status create_group2(KyrClient& client, std::string name);
Status drop_group2(KyrClient& client, std::int32_t group_id);
Result<std::vector<GroupAbi>> list_groups2(KyrClient& client);
Result<GroupAbi> get_group_by_name2(KyrClient& client, std::string name);
Result<std::vector<UserAbi>> list_users_by_group2(KyrClient& client, std::int32_t group_id);
Result<std::vector<GroupAbi>> list_groups_by_user2(KyrClient& client, std::int32_t user_id);
Status add_user_to_group2(KyrClient& client, std::int32_t user_id, std::int32_t group_id);
Status remove_user_from_group2(KyrClient& client, std::int32_t user_id, std::int32_t group_id);

// ---- rights ----------------------------------------------------------------------------------
Result<std::vector<ElementRightAbi>> list_rights_on_element(KyrClient& client, std::int64_t id, RightTargetKind kind);
Status grant_rights_on_element(KyrClient& client, std::int64_t id, RightTargetKind kind, GranteeAbi grantee,
                               AccessLevelAbi access_level);
Status remove_rights_on_element(KyrClient& client, std::int64_t id, RightTargetKind kind, GranteeAbi grantee);

Result<std::vector<ElementRightAbi>> list_rights_for_feature_class(KyrClient& client, std::int64_t id);
Result<std::vector<ElementRightAbi>> list_rights_for_diva_element(KyrClient& client, std::int64_t id);
Result<std::vector<ElementRightAbi>> list_rights_for_diva_element_property(KyrClient& client, std::int64_t id);
Status grant_right_for_feature_class(KyrClient& client, std::int64_t id, GranteeAbi grantee, AccessLevelAbi level);
Status grant_right_for_diva_element(KyrClient& client, std::int64_t id, GranteeAbi grantee, AccessLevelAbi level);
Status grant_right_for_diva_element_property(KyrClient& client, std::int64_t id, GranteeAbi grantee,
                                             AccessLevelAbi level);
Status remove_right_for_feature_class(KyrClient& client, std::int64_t id, GranteeAbi grantee);
Status remove_right_for_diva_element(KyrClient& client, std::int64_t id, GranteeAbi grantee);
Status remove_right_for_diva_element_property(KyrClient& client, std::int64_t id, GranteeAbi grantee);

// ---- web users -------------------------------------------------------------------------------
/// The levels 0 to 2 of the reply in its order; other numbers are skipped silently.
Result<std::vector<WebAccessLevelAbi>> list_web_access_levels2(KyrClient& client);
Result<std::vector<WebUserAbi>> list_web_users2(KyrClient& client);
Status create_web_user2(KyrClient& client, std::string name, std::string password, WebAccessLevelAbi level,
                        std::string linked_kyr_user, std::string allowed_actions);
Status edit_web_user2(KyrClient& client, std::string name, std::string new_name, std::string password,
                      WebAccessLevelAbi level, std::string linked_kyr_user, std::string allowed_actions);
Status drop_web_user2(KyrClient& client, std::string name);
Status change_webuser_password(KyrClient& client, std::string name, std::string password);
/// The reply's `json_output` texts joined in arrival order, unchecked.
Result<std::string> reset_web_model2(KyrClient& client, bool flag, std::optional<std::string> text);

} // namespace kyr3_api::user_api
