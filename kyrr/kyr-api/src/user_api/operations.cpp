// The user-management and web operations: each builds its request, calls its method through
// the handle's layer and converts the reply.

#include "kyr3_api/user_api/operations.hpp"

#include <memory>
#include <utility>

#include <nlohmann/json.hpp>
#include <fmt/format.h>

#include "client_calls.hpp"
#include "collectors.hpp"
#include "connection/requests.hpp"
#include "feature_class/convert.hpp"
#include "kyr3_api/helpers.hpp"
#include "kyr_users.grpc.pb.h"

namespace kyr3_api::user_api {

namespace {

using UserStub = ::KyrUserManagement::Stub;
using WebStub = ::KyrWeb::Stub;

using client_calls::call;
using client_calls::discard;

// Overwrites a password's bytes before its storage is released.
void wipe(std::string& secret) noexcept {
  volatile char* p = secret.data();
  for (std::size_t i = 0; i < secret.size(); ++i) p[i] = 0;
  secret.clear();
}

UserAbi user(::User&& m) { return feature_class::user_from_proto(std::move(m)); }
GroupAbi group(::Group&& m) { return GroupAbi{m.id(), std::move(*m.mutable_name())}; }

/// The users of a reply stream of `User` messages, in arrival order, or the stream's failure.
template <typename Stream>
Result<std::vector<UserAbi>> collect_users(Stream& stream) {
  return collect_stream(stream, user);
}

/// The groups of a reply stream of `Group` messages, in arrival order, or the stream's failure.
template <typename Stream>
Result<std::vector<GroupAbi>> collect_groups(Stream& stream) {
  return collect_stream(stream, group);
}

::Int32IdRequest id_request(std::int32_t id) {
  ::Int32IdRequest r;
  r.set_id(id);
  return r;
}

::AddUserToGroupRequest membership(std::int32_t user_id, std::int32_t group_id) {
  ::AddUserToGroupRequest r;
  r.set_user_id(user_id);
  r.set_group_id(group_id);
  return r;
}

::RightsElement target(std::int64_t id, RightTargetKind kind) {
  ::RightsElement r;
  r.set_id(id);
  r.set_element_type(static_cast<::RightsElementType>(kind));
  return r;
}

// The member that is set is written even when it holds 0.
::Grantee grantee_to_proto(const GranteeAbi& grantee) {
  ::Grantee g;
  if (const auto* u = std::get_if<GranteeUser>(&grantee)) g.set_first_id(u->id);
  else g.set_second_id(std::get<GranteeGroup>(grantee).id);
  return g;
}

GranteeAbi grantee_from_proto(const ::AccessRights& right) {
  if (right.has_grantee()) {
    switch (right.grantee().grantee_case()) {
    case ::Grantee::kFirstId: return GranteeUser{right.grantee().first_id()};
    case ::Grantee::kSecondId: return GranteeGroup{right.grantee().second_id()};
    case ::Grantee::GRANTEE_NOT_SET: break;
    }
  }
  kyr_helper::panic("we have someone");
}

WebUserAbi web_user(::WebUser&& m) {
  WebUserAbi out;
  out.id = m.id();
  out.name = std::move(*m.mutable_name());
  out.access_level = web_access_level_from_proto(m.access_level());
  out.linked_kyr_user = std::move(*m.mutable_linked_kyr_user());
  out.allowed_actions = std::move(*m.mutable_allowed_actions());
  return out;
}

/// The web users of the ListWebUsers reply stream, in arrival order, or the stream's failure.
template <typename Stream>
Result<std::vector<WebUserAbi>> collect_web_users(Stream& stream) {
  return collect_stream(stream, web_user);
}

Status check_allowed_actions(std::string_view text) {
  if (!is_one_json_value(text)) return kyr_helper::fail_message("Invalid json");
  return {};
}

// Counts the nesting of arrays and objects and stops the reader at 128 levels; keeps nothing
// of the values (the text is only checked).
struct DepthCheck : nlohmann::json_sax<nlohmann::json> {
  std::size_t depth = 0;
  bool too_deep = false;
  bool open() {
    if (++depth >= 128) {
      too_deep = true;
      return false;
    }
    return true;
  }
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return open(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return --depth, true; }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return --depth, true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

} // namespace

Result<std::int32_t> access_level_to_send(AccessLevelAbi level) {
  if (auto wire = wire_of(kAccessLevelWire, level)) return *wire;
  // No caller of the interface should be able to hand this level on: it stands only for a level
  // the server sent that the client does not know. Nothing is sent.
  kyr_helper::panic("internal error: entered unreachable code: we only set possible values on the API side");
}

bool is_one_json_value(std::string_view text) noexcept {
  // The reader would skip a byte-order mark; a JSON text here is the value and whitespace only.
  if (text.starts_with("\xEF\xBB\xBF")) return false;
  try {
    DepthCheck check;
    // The reader keeps its own stack of open containers: no recursion, whatever the depth.
    const bool ok = nlohmann::json::sax_parse(text, &check, nlohmann::json::input_format_t::json, true);
    return ok && !check.too_deep;
  } catch (...) {
    return false;
  }
}

// ---- users -----------------------------------------------------------------------------------

Status create_user2(KyrClient& client, std::string name, std::string password, AccessLevelAbi access_level) {
  KYR_TRY_VOID(check_name(name, "user name"));
  KYR_TRY(const std::int32_t level, access_level_to_send(access_level));
  ::CreateUserRequest r;
  r.set_name(std::move(name));
  r.set_password(std::move(password));
  r.set_right(static_cast<::AccessLevel>(level));
  auto reply = call(client, &UserStub::PrepareAsyncCreateUser, r,
                    connection::SentOnce{fmt::format("the creation of user '{}'", r.name())});
  wipe(*r.mutable_password());
  return discard(std::move(reply));
}

Status drop_user2(KyrClient& client, std::int32_t user_id) {
  return discard(call(client, &UserStub::PrepareAsyncDropUser, id_request(user_id),
                      connection::SentOnce{fmt::format("the removal of user {}", user_id)}));
}

Status drop_user_keep_data2(KyrClient& client, std::int32_t user_id, std::int32_t second_user_id) {
  ::TransferOwnerRequest r;
  r.set_old_owner_id(user_id);
  r.set_new_owner_id(second_user_id);
  return discard(call(client, &UserStub::PrepareAsyncDropUserKeepData, r,
                      connection::SentOnce{fmt::format("the removal of user {}", user_id)}));
}

Result<std::vector<UserAbi>> list_users2(KyrClient& client) {
  auto stream = client_calls::open_stream(client, &UserStub::ListUsers, ::Empty{});
  return collect_users(stream);
}

// ---- passwords and the current user ----------------------------------------------------------

Status change_user_password2(KyrClient& client, std::string password) {
  ::ChangeUserPasswordRequest r;
  r.set_password(password);
  auto reply = call(client, &UserStub::PrepareAsyncChangeUserPassword, r);
  wipe(*r.mutable_password());
  if (reply) {
    // The server now checks the new password: both layers of the handle authorise with it.
    client.channel.replace_password(password);
    client.stable.channel.replace_password(password);
  }
  wipe(password);
  return discard(std::move(reply));
}

Status change_user_password_as_admin2(KyrClient& client, std::int32_t user_id, std::string password) {
  ::ChangeUserPasswordAsAdminRequest r;
  r.set_user_id(user_id);
  r.set_password(std::move(password));
  auto reply = call(client, &UserStub::PrepareAsyncChangeUserPasswordAsAdmin, r);
  wipe(*r.mutable_password());
  return discard(std::move(reply));
}

Result<CurrentUserInfoAbi> current_user_info(KyrClient& client) {
  KYR_TRY(auto reply, call(client, &UserStub::PrepareAsyncCurrentUserInfo, ::Empty{}));
  CurrentUserInfoAbi out;
  out.kyr_user = std::move(*reply.mutable_kyr_user());
  out.kyr_groups.assign(std::make_move_iterator(reply.mutable_kyr_groups()->begin()),
                        std::make_move_iterator(reply.mutable_kyr_groups()->end()));
  if (reply.has_web_user()) out.web_user = std::move(*reply.mutable_web_user());
  return out;
}

// ---- groups and membership -------------------------------------------------------------------

Status create_group2(KyrClient& client, std::string name) {
  KYR_TRY_VOID(check_name(name, "group name"));
  ::NameRequest r;
  r.set_name(std::move(name));
  return discard(call(client, &UserStub::PrepareAsyncCreateGroup, r,
                           connection::SentOnce{fmt::format("the creation of group '{}'", r.name())}));
}

Status drop_group2(KyrClient& client, std::int32_t group_id) {
  return discard(call(client, &UserStub::PrepareAsyncDropGroup, id_request(group_id),
                      connection::SentOnce{fmt::format("the removal of group {}", group_id)}));
}

Result<std::vector<GroupAbi>> list_groups2(KyrClient& client) {
  auto stream = client_calls::open_stream(client, &UserStub::ListGroups, ::Empty{});
  return collect_groups(stream);
}

Result<GroupAbi> get_group_by_name2(KyrClient& client, std::string name) {
  ::NameRequest r;
  r.set_name(std::move(name));
  KYR_TRY(auto reply, call(client, &UserStub::PrepareAsyncGetGroupByName, r));
  return group(std::move(reply));
}

Result<std::vector<UserAbi>> list_users_by_group2(KyrClient& client, std::int32_t group_id) {
  auto stream = client_calls::open_stream(client, &UserStub::ListUsersByGroup, id_request(group_id));
  return collect_users(stream);
}

Result<std::vector<GroupAbi>> list_groups_by_user2(KyrClient& client, std::int32_t user_id) {
  auto stream = client_calls::open_stream(client, &UserStub::ListGroupsByUser, id_request(user_id));
  return collect_groups(stream);
}

Status add_user_to_group2(KyrClient& client, std::int32_t user_id, std::int32_t group_id) {
  return discard(call(client, &UserStub::PrepareAsyncAddUserToGroup, membership(user_id, group_id)));
}

Status remove_user_from_group2(KyrClient& client, std::int32_t user_id, std::int32_t group_id) {
  return discard(call(client, &UserStub::PrepareAsyncDropUserFromGroup, membership(user_id, group_id)));
}

// ---- rights ----------------------------------------------------------------------------------

Result<std::vector<ElementRightAbi>> list_rights_on_element(KyrClient& client, std::int64_t id, RightTargetKind kind) {
  ::ListRightsOnElementRequest r;
  *r.mutable_element() = target(id, kind);
  KYR_TRY(auto reply, call(client, &UserStub::PrepareAsynclist_rights_on_element, r));
  std::vector<ElementRightAbi> out;
  out.reserve(static_cast<std::size_t>(reply.rights_size()));
  for (const auto& right : reply.rights())
    out.push_back(ElementRightAbi{id, access_level_from_proto(right.access_level()), grantee_from_proto(right)});
  return out;
}

Status grant_rights_on_element(KyrClient& client, std::int64_t id, RightTargetKind kind, GranteeAbi grantee,
                               AccessLevelAbi access_level) {
  KYR_TRY(const std::int32_t level, access_level_to_send(access_level));
  ::GrantRightsOnElementRequest r;
  *r.mutable_element() = target(id, kind);
  r.mutable_right()->set_access_level(static_cast<::AccessLevel>(level));
  *r.mutable_right()->mutable_grantee() = grantee_to_proto(grantee);
  return discard(call(client, &UserStub::PrepareAsyncgrant_rights_on_element, r));
}

Status remove_rights_on_element(KyrClient& client, std::int64_t id, RightTargetKind kind, GranteeAbi grantee) {
  ::RemoveRightsOnElementRequest r;
  *r.mutable_element() = target(id, kind);
  *r.mutable_grantee() = grantee_to_proto(grantee);
  return discard(call(client, &UserStub::PrepareAsyncremove_rights_on_element, r));
}

Result<std::vector<ElementRightAbi>> list_rights_for_feature_class(KyrClient& client, std::int64_t id) {
  return list_rights_on_element(client, id, RightTargetKind::FeatureClass);
}
Result<std::vector<ElementRightAbi>> list_rights_for_diva_element(KyrClient& client, std::int64_t id) {
  return list_rights_on_element(client, id, RightTargetKind::DivaElement);
}
Result<std::vector<ElementRightAbi>> list_rights_for_diva_element_property(KyrClient& client, std::int64_t id) {
  return list_rights_on_element(client, id, RightTargetKind::DivaElementProperty);
}
Status grant_right_for_feature_class(KyrClient& client, std::int64_t id, GranteeAbi grantee, AccessLevelAbi level) {
  return grant_rights_on_element(client, id, RightTargetKind::FeatureClass, grantee, level);
}
Status grant_right_for_diva_element(KyrClient& client, std::int64_t id, GranteeAbi grantee, AccessLevelAbi level) {
  return grant_rights_on_element(client, id, RightTargetKind::DivaElement, grantee, level);
}
Status grant_right_for_diva_element_property(KyrClient& client, std::int64_t id, GranteeAbi grantee,
                                             AccessLevelAbi level) {
  return grant_rights_on_element(client, id, RightTargetKind::DivaElementProperty, grantee, level);
}
Status remove_right_for_feature_class(KyrClient& client, std::int64_t id, GranteeAbi grantee) {
  return remove_rights_on_element(client, id, RightTargetKind::FeatureClass, grantee);
}
Status remove_right_for_diva_element(KyrClient& client, std::int64_t id, GranteeAbi grantee) {
  return remove_rights_on_element(client, id, RightTargetKind::DivaElement, grantee);
}
Status remove_right_for_diva_element_property(KyrClient& client, std::int64_t id, GranteeAbi grantee) {
  return remove_rights_on_element(client, id, RightTargetKind::DivaElementProperty, grantee);
}

// ---- web users -------------------------------------------------------------------------------

Result<std::vector<WebAccessLevelAbi>> list_web_access_levels2(KyrClient& client) {
  KYR_TRY(auto reply, call(client, &WebStub::PrepareAsyncListWebAccessLevels, ::Empty{}));
  std::vector<WebAccessLevelAbi> out;
  for (const int wire : reply.lvl_list())
    if (auto level = variant_of(kWebAccessLevelWire, wire)) out.push_back(*level);
  return out;
}

Result<std::vector<WebUserAbi>> list_web_users2(KyrClient& client) {
  auto stream = client_calls::open_stream(client, &WebStub::ListWebUsers, ::Empty{});
  return collect_web_users(stream);
}

Status create_web_user2(KyrClient& client, std::string name, std::string password, WebAccessLevelAbi level,
                        std::string linked_kyr_user, std::string allowed_actions) {
  KYR_TRY_VOID(check_allowed_actions(allowed_actions));
  KYR_TRY_VOID(check_name(name, "web user name"));
  KYR_TRY_VOID(check_no_nul(linked_kyr_user, "linked user name"));
  ::CreateWebUserRequest r;
  r.set_name(std::move(name));
  r.set_password(std::move(password));
  r.set_access_level(static_cast<::WebAccessLevel>(web_access_level_to_proto(level)));
  r.set_linked_kyr_user(std::move(linked_kyr_user));
  r.set_allowed_actions(std::move(allowed_actions));
  auto reply = call(client, &WebStub::PrepareAsyncCreateWebUser, r,
                    connection::SentOnce{fmt::format("the creation of web user '{}'", r.name())});
  wipe(*r.mutable_password());
  return discard(std::move(reply));
}

Status edit_web_user2(KyrClient& client, std::string name, std::string new_name, std::string password,
                      WebAccessLevelAbi level, std::string linked_kyr_user, std::string allowed_actions) {
  KYR_TRY_VOID(check_allowed_actions(allowed_actions));
  KYR_TRY_VOID(check_no_nul(name, "web user name"));
  // The server keeps the old name for an empty new one, and the edit would answer done: the name
  // to keep is given as the new one.
  KYR_TRY_VOID(check_name(new_name, "new web user name"));
  KYR_TRY_VOID(check_no_nul(linked_kyr_user, "linked user name"));
  ::EditWebUserRequest r;
  r.set_name(std::move(name));
  r.set_new_name(std::move(new_name));
  r.set_password(std::move(password));
  r.set_access_level(static_cast<::WebAccessLevel>(web_access_level_to_proto(level)));
  r.set_linked_kyr_user(std::move(linked_kyr_user));
  r.set_allowed_actions(std::move(allowed_actions));
  auto reply = call(client, &WebStub::PrepareAsyncEditWebUser, r);
  wipe(*r.mutable_password());
  return discard(std::move(reply));
}

Status drop_web_user2(KyrClient& client, std::string name) {
  KYR_TRY_VOID(check_no_nul(name, "web user name"));
  ::NameRequest r;
  r.set_name(std::move(name));
  return discard(call(client, &WebStub::PrepareAsyncDropWebUser, r,
                      connection::SentOnce{fmt::format("the removal of web user '{}'", r.name())}));
}

Status change_webuser_password(KyrClient& client, std::string name, std::string password) {
  KYR_TRY_VOID(check_no_nul(name, "web user name"));
  ::ChangeWebUserPasswordRequest r;
  r.set_name(std::move(name));
  r.set_password(std::move(password));
  auto reply = call(client, &WebStub::PrepareAsyncChangeWebUserPassword, r);
  wipe(*r.mutable_password());
  return discard(std::move(reply));
}

namespace {
/// The `json_output` texts of the ResetWebModel stream joined in arrival order, or the failure
/// that ended the stream.
template <typename Stream>
Result<std::string> join_json_output(Stream& stream) {
  std::string out;
  for (;;) {
    KYR_TRY(auto message, stream.next());
    if (!message) return out;
    out += message->json_output();
  }
}
} // namespace

Result<std::string> reset_web_model2(KyrClient& client, bool flag, std::optional<std::string> text) {
  ::ResetWebModelRequest r;
  r.set_flag(flag);
  if (text) r.set_text(std::move(*text));
  auto stream = client_calls::open_stream(client, &WebStub::ResetWebModel, r);
  return join_json_output(stream);
}

} // namespace kyr3_api::user_api
