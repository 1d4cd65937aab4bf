// The user, group, rights and web-user exports against the in-process stand-in over TLS: an
// admin's work end to end, a refused non-admin, a password change that survives an expired
// session; the byte tables of the records and the wire values; the client's own refusals; and
// no secret in logs or spans.

#include <cstring>
#include <functional>

#include "../stable_api/exports_fixture.hpp"
#include "kyr3_api/connection/session.hpp"
#include "kyr3_api/stable_api/operations.hpp"
#include "kyr3_api/user_api/ffi.hpp"
#include "kyr3_api/user_api/operations.hpp"
#include "kyr3_api/user_api/records.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_users.pb.h"

namespace {

using namespace kyr3_api;
using namespace kyr_stable_testing;

// Calls ffi_<fn> with the given arguments plus the address of an output pointer, then hands the
// returned length and buffer to take(), which yields an Outcome. Every byte argument fills two
// parameters, a pointer and a length. The trailing underscores keep the macro's locals from hiding
// a name used in the arguments.
#define USER_CALL(fn, ...)                                                                         \
  [&] {                                                                                            \
    std::uint8_t* out_ = nullptr;                                                                  \
    const std::size_t n_ = ::kyr3_api::user_api::ffi_##fn(__VA_ARGS__, &out_);                     \
    return ::kyr_stable_testing::take(n_, out_);                                                   \
  }()

// These build arguments as the record codec lays them out: 4 bytes for an i32, 8 for an i64, and
// for a text an 8-byte length followed by its bytes, integers least significant byte first.
Bytes i32(std::int32_t v) { return enc(v); }
Bytes i64(std::int64_t v) { return enc(v); }
Bytes text(const std::string& s) { return enc(s); }
// A success tag in 4 bytes with nothing after it is the whole answer of a call that returns no
// value. Answers with a value start with the same four bytes.
const Bytes kOk{0, 0, 0, 0};

// Adds to the stable fixture what user administration needs: further logins beside full_, the last
// request as bytes, and direct access to the server's user store, so that a test can compare what
// was sent, what was stored and what came back.
class UserFixture : public StableFixture {
protected:
  void TearDown() override {
    // The extra handles are freed before the base fixture's own teardown runs, so none of them is
    // still open when it does.
    for (KyrClient* c : others_) kyr3_api::connection::ffi_free_client(c);
    StableFixture::TearDown();
  }
  /// The bytes of the last request of `path`; empty when none was recorded.
  Bytes sent(const std::string& path) {
    const auto all = calls(path);
    // An empty result is also what a request with only default values gives, so a test that
    // expects empty bytes has to make sure separately that a call was recorded.
    if (all.empty() || all.back().messages.empty()) return {};
    // The recorded message is serialised again, so the expected bytes follow protobuf's rules: a
    // plain field that holds its default, such as level 0, does not appear at all.
    const std::string s = all.back().messages.front()->SerializeAsString();
    return Bytes(s.begin(), s.end());
  }
  std::size_t count(const std::string& path) { return calls(path).size(); }
  // A failed connection is reported here but the test goes on with null, so callers that use the
  // handle assert on it first. A handle that was made belongs to others_ and must not be freed by
  // the test.
  KyrClient* connect_as(const char* user, const char* password) {
    char* error = nullptr;
    KyrClient* c = kyr3_api::connection::ffi_connect("127.0.0.1", server_.port(), user, password,
                                                      kyr_api_testing::ca_files().pem.c_str(), &error);
    EXPECT_NE(c, nullptr) << (error ? error : "");
    if (c) others_.push_back(c);
    return c;
  }
  // The server handles calls on the same store, so tests hold its mutex while they read or change
  // it.
  kyr_storage_server::AdminStore& admin() { return server_.server().admin(); }
  // Looks the id up through the list export as the admin. An unknown name fails the test and
  // yields 0.
  std::int32_t user_id(const std::string& name) {
    for (const auto& u : USER_CALL(list_users2, full_).value<std::vector<UserAbi>>())
      if (u.name == name) return u.id;
    ADD_FAILURE() << "no user " << name;
    return 0;
  }
  std::vector<KyrClient*> others_;
};

// One long scenario in which each part builds on the state left by the one before: ann and bob are
// created, put into a group, given rights and dropped at the end, so the order of the blocks
// matters.
TEST_F(UserFixture, AdminManagesUsersGroupsMembershipAndRights) {
  // Users: Admin travels as 4, Read as 1; the list shows them with the levels they were given.
  EXPECT_EQ(USER_CALL(create_user2, full_, ARG(text("ann")), ARG(text("a-pw")), ARG(enc(AccessLevelAbi::Admin))).bytes, kOk);
  // 0x12 is field 2 with a length (2 * 8 + 2), here 3 bytes for the name; 0x1a is field 3, the
  // password; 0x20 is field 4 as a varint, holding Admin's wire number 4.
  EXPECT_EQ(sent("/KyrUserManagement/CreateUser"), (Bytes{0x12, 3, 'a', 'n', 'n', 0x1a, 4, 'a', '-', 'p', 'w', 0x20, 4}));
  EXPECT_EQ(USER_CALL(create_user2, full_, ARG(text("bob")), ARG(text("b-pw")), ARG(enc(AccessLevelAbi::Read))).bytes, kOk);
  const auto users = USER_CALL(list_users2, full_).value<std::vector<UserAbi>>();
  // The user the fixture connects as comes first, then ann and bob in the order they were created.
  ASSERT_EQ(users.size(), 3u);
  EXPECT_EQ(users[0].name, kyr_api_testing::kUser);
  // The id is copied from the answer itself, so this compares only the name and the level.
  EXPECT_EQ(users[1], (UserAbi{users[1].id, "ann", AccessLevelAbi::Admin}));
  EXPECT_EQ(users[2], (UserAbi{users[2].id, "bob", AccessLevelAbi::Read}));
  {
    // The block releases the mutex before the next call, which needs the server to work on the
    // store again.
    std::lock_guard lock(admin().mutex);
    EXPECT_EQ(admin().users[1].level, 4);
  }
  const std::int32_t bob = users[2].id, ann = users[1].id;

  // Groups and membership.
  EXPECT_EQ(USER_CALL(create_group2, full_, ARG(text("geologists"))).bytes, kOk);
  EXPECT_EQ(USER_CALL(create_group2, full_, ARG(text("drillers"))).bytes, kOk);
  const auto group = USER_CALL(get_group_by_name2, full_, ARG(text("drillers"))).value<GroupAbi>();
  EXPECT_EQ(group.name, "drillers");
  // Ids are handed out one after another, so geologists, created just before drillers, has the id
  // one below it.
  EXPECT_EQ(USER_CALL(list_groups2, full_).value<std::vector<GroupAbi>>(),
            (std::vector<GroupAbi>{{group.id - 1, "geologists"}, group}));
  EXPECT_EQ(USER_CALL(add_user_to_group2, full_, ARG(i32(bob)), ARG(i32(group.id))).bytes, kOk);
  EXPECT_EQ(USER_CALL(add_user_to_group2, full_, ARG(i32(ann)), ARG(i32(group.id))).bytes, kOk);
  // The last request is ann's: field 2 carries the user and field 3 the group. Casting each id to
  // one byte fits the varint form only while ids stay below 128.
  EXPECT_EQ(sent("/KyrUserManagement/AddUserToGroup"), (Bytes{0x10, static_cast<std::uint8_t>(ann), 0x18,
                                                              static_cast<std::uint8_t>(group.id)}));
  const auto members = USER_CALL(list_users_by_group2, full_, ARG(i32(group.id))).value<std::vector<UserAbi>>();
  ASSERT_EQ(members.size(), 2u);
  // Members come in the order they were added, so bob is first although ann was created earlier.
  EXPECT_EQ(members[0].name, "bob");
  EXPECT_EQ(USER_CALL(list_groups_by_user2, full_, ARG(i32(bob))).value<std::vector<GroupAbi>>(),
            std::vector<GroupAbi>{group});
  EXPECT_EQ(USER_CALL(remove_user_from_group2, full_, ARG(i32(ann)), ARG(i32(group.id))).bytes, kOk);
  EXPECT_EQ(USER_CALL(list_users_by_group2, full_, ARG(i32(group.id))).value<std::vector<UserAbi>>().size(), 1u);

  // Rights on each kind of target, for a user and for a group; the kinds differ on the wire only
  // in field 2 of the target.
  struct Kind {
    const char* name;
    // The three pointer and length pairs are the target id, the grantee and the level. The
    // matching remove function takes only the first two, since it removes whatever level the
    // grantee has.
    std::size_t (*grant)(KyrClient*, const std::uint8_t*, std::size_t, const std::uint8_t*, std::size_t,
                         const std::uint8_t*, std::size_t, std::uint8_t**) noexcept;
    std::size_t (*list)(KyrClient*, const std::uint8_t*, std::size_t, std::uint8_t**) noexcept;
    std::size_t (*remove)(KyrClient*, const std::uint8_t*, std::size_t, const std::uint8_t*, std::size_t,
                          std::uint8_t**) noexcept;
    // The bytes that follow the id inside the target message. A feature class has none because its
    // kind is 0, which protobuf does not write; the other two kinds add field 2 with 1 or 2.
    Bytes target_tail;
  };
  const std::vector<Kind> kinds{
      {"feature class", user_api::ffi_grant_right_for_feature_class, user_api::ffi_list_rights_for_feature_class,
       user_api::ffi_remove_right_for_feature_class, {}},
      {"element", user_api::ffi_grant_right_for_diva_element, user_api::ffi_list_rights_for_diva_element,
       user_api::ffi_remove_right_for_diva_element, {0x10, 1}},
      {"property", user_api::ffi_grant_right_for_diva_element_property,
       user_api::ffi_list_rights_for_diva_element_property, user_api::ffi_remove_right_for_diva_element_property,
       {0x10, 2}},
  };
  // Does the work of USER_CALL for a function held in a variable, which the macro cannot take
  // because it builds the function's name from its argument.
  auto via = [&](auto fn, const auto&... args) {
    std::uint8_t* out = nullptr;
    const std::size_t n = fn(full_, args..., &out);
    return take(n, out);
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.name);
    const Bytes target = i64(42), as_user = enc(GranteeAbi{GranteeUser{bob}}),
                as_group = enc(GranteeAbi{GranteeGroup{group.id}});
    EXPECT_EQ(via(k.grant, ARG(target), ARG(as_user), ARG(enc(AccessLevelAbi::Write))).bytes, kOk);
    // For a feature class the request begins 0a 02 08 2a: field 1, two bytes long, holding id 42.
    // For an element it begins 0a 04 08 2a 10 01, the length having grown by the two bytes of the
    // kind.
    Bytes element{0x08, 42};
    element.insert(element.end(), k.target_tail.begin(), k.target_tail.end());
    Bytes expected{0x0a, static_cast<std::uint8_t>(element.size())};
    expected.insert(expected.end(), element.begin(), element.end());
    // Field 2 is the right, 6 bytes long: 08 02 is the level Write, and 12 02 08 followed by bob's
    // id is the nested grantee. The length 6 again assumes an id that fits one byte.
    const Bytes right_tail{0x12, 6, 0x08, 2, 0x12, 2, 0x08, static_cast<std::uint8_t>(bob)};
    Bytes with_right = expected;
    with_right.insert(with_right.end(), right_tail.begin(), right_tail.end());
    // Checked before the group's grant below, because sent() looks only at the latest request of
    // the path.
    EXPECT_EQ(sent("/KyrUserManagement/grant_rights_on_element"), with_right);
    EXPECT_EQ(via(k.grant, ARG(target), ARG(as_group), ARG(enc(AccessLevelAbi::Admin))).bytes, kOk);

    const auto listed = via(k.list, ARG(target));
    // 4 bytes of tag, 8 of count and two rights of 20 bytes each make 52. A right is an 8-byte
    // target id, a 4-byte level, a 4-byte grantee variant and a 4-byte grantee id.
    ASSERT_EQ(listed.length, 4u + 8 + 2 * 20) << listed.message();
    EXPECT_EQ(listed.value<std::vector<ElementRightAbi>>(),
              (std::vector<ElementRightAbi>{{42, AccessLevelAbi::Write, GranteeUser{bob}},
                                            {42, AccessLevelAbi::Admin, GranteeGroup{group.id}}}));
    EXPECT_EQ(via(k.remove, ARG(target), ARG(as_user)).bytes, kOk);
    EXPECT_EQ(via(k.remove, ARG(target), ARG(as_group)).bytes, kOk);
    // 12 bytes are the tag and a count of zero: both rights are gone, so the next kind starts from
    // an empty list on the same id 42.
    EXPECT_EQ(via(k.list, ARG(target)).length, 12u);
  }

  // Unknown ids are the server's refusals, under their kinds.
  EXPECT_EQ(USER_CALL(drop_user2, full_, ARG(i32(999))).kind(), ErrorKind::UserNotFound);
  EXPECT_EQ(USER_CALL(drop_group2, full_, ARG(i32(999))).kind(), ErrorKind::GroupNotFound);
  EXPECT_EQ(USER_CALL(get_group_by_name2, full_, ARG(text("nobody"))).kind(), ErrorKind::GroupNotFound);
  EXPECT_EQ(USER_CALL(add_user_to_group2, full_, ARG(i32(bob)), ARG(i32(999))).kind(), ErrorKind::GroupNotFound);

  // A non-admin may read but not administer.
  KyrClient* as_bob = connect_as("bob", "b-pw");
  ASSERT_NE(as_bob, nullptr);
  EXPECT_EQ(USER_CALL(list_groups2, as_bob).value<std::vector<GroupAbi>>().size(), 2u);
  // bob has only Read, so the same handle that could list the groups is refused as soon as it
  // wants to change something.
  const auto refused = USER_CALL(create_group2, as_bob, ARG(text("mine")));
  EXPECT_EQ(refused.kind(), ErrorKind::AccessDenied) << refused.message();
  EXPECT_EQ(USER_CALL(grant_right_for_feature_class, as_bob, ARG(i64(1)), ARG(enc(GranteeAbi{GranteeUser{bob}})),
                      ARG(enc(AccessLevelAbi::Admin)))
                .kind(),
            ErrorKind::AccessDenied);

  // Dropping: a group, a user whose data goes to another, a user.
  EXPECT_EQ(USER_CALL(drop_group2, full_, ARG(i32(group.id))).bytes, kOk);
  // bob goes first because ann receives his data and must still exist; she is dropped afterwards,
  // which leaves only the connected user.
  EXPECT_EQ(USER_CALL(drop_user_keep_data2, full_, ARG(i32(bob)), ARG(i32(ann))).bytes, kOk);
  EXPECT_EQ(sent("/KyrUserManagement/DropUserKeepData"),
            (Bytes{0x10, static_cast<std::uint8_t>(bob), 0x18, static_cast<std::uint8_t>(ann)}));
  EXPECT_EQ(USER_CALL(drop_user2, full_, ARG(i32(ann))).bytes, kOk);
  EXPECT_EQ(USER_CALL(list_users2, full_).value<std::vector<UserAbi>>().size(), 1u);
}

TEST_F(UserFixture, OwnPasswordChangeOutlivesTheSession) {
  ASSERT_TRUE(USER_CALL(create_user2, full_, ARG(text("cara")), ARG(text("old")), ARG(enc(AccessLevelAbi::Write))).ok());
  KyrClient* cara = connect_as("cara", "old");
  ASSERT_NE(cara, nullptr);
  // After a successful change the handle itself must keep the new password, since it logs in again
  // without asking the caller once its session has expired.
  EXPECT_EQ(USER_CALL(change_user_password2, cara, ARG(text("new secret"))).bytes, kOk);
  EXPECT_EQ(sent("/KyrUserManagement/ChangeUserPassword"),
            (Bytes{0x12, 10, 'n', 'e', 'w', ' ', 's', 'e', 'c', 'r', 'e', 't'}));
  // The session ends; the handle authorises again with Basic, now with the new password.
  server_.state().expire_sessions();
  const auto info = USER_CALL(current_user_info, cara);
  ASSERT_TRUE(info.ok()) << info.message();
  EXPECT_EQ(info.value<CurrentUserInfoAbi>().kyr_user, "cara");
  // The stable side of the handle authorises with it too.
  server_.state().expire_sessions();
  // The call above has already opened a new session, so sessions are expired a second time to make
  // this side of the handle log in by itself.
  const auto self = stable_api::get_user_by_name(cara->stable, "cara");
  EXPECT_TRUE(self.has_value()) << (self ? "" : self.error().display());
  // The old password is refused by the server from now on.
  char* error = nullptr;
  // Connects directly instead of through connect_as, which would count the expected refusal as a
  // test failure.
  KyrClient* stale = kyr3_api::connection::ffi_connect("127.0.0.1", server_.port(), "cara", "old",
                                                       kyr_api_testing::ca_files().pem.c_str(), &error);
  EXPECT_EQ(stale, nullptr);
  // Deleting null does nothing; this matters only if the check above failed and a handle was made
  // after all.
  delete stale;
  std::free(error);

  // An admin sets another user's password by id; a refused change leaves the handle's password.
  const std::int32_t cara_id = user_id("cara");
  // Refused even though cara names her own id: this export depends on the caller being an admin,
  // not on whose password it is.
  EXPECT_EQ(USER_CALL(change_user_password_as_admin2, cara, ARG(i32(cara_id)), ARG(text("x"))).kind(),
            ErrorKind::AccessDenied);
  EXPECT_EQ(USER_CALL(change_user_password_as_admin2, full_, ARG(i32(cara_id)), ARG(text("third"))).bytes, kOk);
  EXPECT_EQ(USER_CALL(change_user_password_as_admin2, full_, ARG(i32(999)), ARG(text("x"))).kind(),
            ErrorKind::UserNotFound);
  // Logging in with the new password shows that the admin's change reached the server, not merely
  // that the call reported success.
  EXPECT_NE(connect_as("cara", "third"), nullptr);
}

TEST_F(UserFixture, CurrentUserInfoKeepsAbsentAndEmptyWebUserApart) {
  // Without groups and web user: an empty list and the absent byte.
  const auto bare = USER_CALL(current_user_info, full_);
  const std::string name = kyr_api_testing::kUser;
  Bytes expected = kOk;
  const Bytes n = text(name);
  expected.insert(expected.end(), n.begin(), n.end());
  // After the name come nine zero bytes: eight for the number of groups, which is 0, and one that
  // marks the web user as absent.
  expected.insert(expected.end(), {0, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(bare.bytes, expected);

  ASSERT_TRUE(USER_CALL(create_group2, full_, ARG(text("g"))).ok());
  const auto g = USER_CALL(get_group_by_name2, full_, ARG(text("g"))).value<GroupAbi>();
  ASSERT_TRUE(USER_CALL(add_user_to_group2, full_, ARG(i32(user_id(name))), ARG(i32(g.id))).ok());
  // The fourth argument links the web user to the connected user, which is why its name then shows
  // up in that user's own information.
  ASSERT_TRUE(USER_CALL(create_web_user2, full_, ARG(text("web")), ARG(text("pw")), ARG(enc(WebAccessLevelAbi::Partner)),
                        ARG(text(name)), ARG(text("{}")))
                  .ok());
  EXPECT_EQ(USER_CALL(current_user_info, full_).value<CurrentUserInfoAbi>(),
            (CurrentUserInfoAbi{name, {"g"}, std::string("web")}));

  // The record's encoding: absent is the byte 0, present-but-empty the byte 1 and a zero length.
  EXPECT_EQ(enc(CurrentUserInfoAbi{"", {}, std::nullopt}), Bytes(17, 0));
  // The first 16 zero bytes are the name's length and the group count, 8 bytes each. The byte 1
  // and an 8-byte length follow, so this form has 25 bytes where the absent form has 17.
  Bytes empty_web(16, 0);
  empty_web.push_back(1);
  empty_web.insert(empty_web.end(), 8, 0);
  EXPECT_EQ(enc(CurrentUserInfoAbi{"", {}, std::string()}), empty_web);
}

TEST_F(UserFixture, WebUsersThroughTheirLife) {
  EXPECT_EQ(USER_CALL(list_web_access_levels2, full_).value<std::vector<WebAccessLevelAbi>>(),
            (std::vector<WebAccessLevelAbi>{WebAccessLevelAbi::Public, WebAccessLevelAbi::Partner,
                                            WebAccessLevelAbi::Private}));
  {
    // Levels the client does not know are skipped, in order, duplicates kept.
    std::lock_guard lock(admin().mutex);
    // Of 2, 7, 0, -1, 1, 2 the client drops 7 and -1 and returns Private, Public, Partner,
    // Private. It neither sorts the levels nor removes the repeated 2.
    admin().web_access_levels = {2, 7, 0, -1, 1, 2};
  }
  EXPECT_EQ(USER_CALL(list_web_access_levels2, full_).value<std::vector<WebAccessLevelAbi>>(),
            (std::vector<WebAccessLevelAbi>{WebAccessLevelAbi::Private, WebAccessLevelAbi::Public,
                                            WebAccessLevelAbi::Partner, WebAccessLevelAbi::Private}));
  EXPECT_EQ(USER_CALL(list_web_users2, full_).length, 12u);

  // The blanks and the final line break are there on purpose: a client or server that parsed and
  // rewrote the JSON would change them, and the comparisons below would fail.
  const std::string actions = "{\"view\": [1, 2]}\n";
  EXPECT_EQ(USER_CALL(create_web_user2, full_, ARG(text("viewer")), ARG(text("pw")), ARG(enc(WebAccessLevelAbi::Public)),
                      ARG(text("")), ARG(text(actions)))
                .bytes,
            kOk);
  // Public and the empty linked user are not written; the actions go unchanged.
  Bytes request{0x12, 6, 'v', 'i', 'e', 'w', 'e', 'r', 0x1a, 2, 'p', 'w', 0x42, static_cast<std::uint8_t>(actions.size())};
  // 0x42 is field 8 with a length (8 * 8 + 2), and the 17 bytes of the actions follow it. The jump
  // from field 3 to field 8 shows that the level and the linked user in between were left out.
  request.insert(request.end(), actions.begin(), actions.end());
  EXPECT_EQ(sent("/KyrWeb/CreateWebUser"), request);
  EXPECT_EQ(USER_CALL(list_web_users2, full_).value<std::vector<WebUserAbi>>(),
            (std::vector<WebUserAbi>{{1, "viewer", WebAccessLevelAbi::Public, "", actions}}));

  // The web user is found by its old name and keeps id 1 under the new one. The fifth argument,
  // the linked user, may be any text, here one that is not JSON, while the last must be one JSON
  // value.
  EXPECT_EQ(USER_CALL(edit_web_user2, full_, ARG(text("viewer")), ARG(text("partner")), ARG(text("")),
                      ARG(enc(WebAccessLevelAbi::Private)), ARG(text("not json at all")), ARG(text("null")))
                .bytes,
            kOk);
  EXPECT_EQ(USER_CALL(list_web_users2, full_).value<std::vector<WebUserAbi>>(),
            (std::vector<WebUserAbi>{{1, "partner", WebAccessLevelAbi::Private, "not json at all", "null"}}));
  EXPECT_EQ(USER_CALL(change_webuser_password, full_, ARG(text("partner")), ARG(text("pw2"))).bytes, kOk);
  EXPECT_EQ(sent("/KyrWeb/ChangeWebUserPassword"), (Bytes{0x0a, 7, 'p', 'a', 'r', 't', 'n', 'e', 'r', 0x12, 3, 'p', 'w', '2'}));
  {
    std::lock_guard lock(admin().mutex);
    // The listing does not return passwords, so the change can be seen only in the store.
    EXPECT_EQ(admin().web_users.at(0).password, "pw2");
  }

  // The reset's text arrives in several chunks and is joined unchanged.
  const auto reset = USER_CALL(reset_web_model2, full_, ARG(enc(true)), ARG(enc(std::optional<std::string>("all"))));
  // Makes sure that requests of this path were recorded, because sent() further down would also
  // return empty bytes if there were none.
  EXPECT_GT(calls("/KyrWeb/ResetWebModel").size(), 0u);
  EXPECT_EQ(reset.value<std::string>(), "{\"reset\":true,\"text\":\"all\",\"web_users\":1}");
  EXPECT_EQ(USER_CALL(reset_web_model2, full_, ARG(enc(false)), ARG(enc(std::optional<std::string>()))).value<std::string>(),
            "{\"reset\":false,\"text\":null,\"web_users\":1}");
  // A false flag and an absent text are both left out, so the message has no bytes. A text that is
  // present but empty is still written, as field 2 with length 0, so the server can tell the two
  // apart.
  EXPECT_EQ(sent("/KyrWeb/ResetWebModel"), Bytes{});
  ASSERT_TRUE(USER_CALL(reset_web_model2, full_, ARG(enc(false)), ARG(enc(std::optional<std::string>("")))).ok());
  EXPECT_EQ(sent("/KyrWeb/ResetWebModel"), (Bytes{0x12, 0}));
  // An error after two chunks: the error alone.
  server_.state().set_script("/KyrWeb/ResetWebModel", {kyr_storage_server::Refusal{13, "broken", "", 2}, {}, {}});
  EXPECT_EQ(USER_CALL(reset_web_model2, full_, ARG(enc(true)), ARG(enc(std::optional<std::string>()))).message(), "broken");
  server_.state().clear_scripts();

  EXPECT_EQ(USER_CALL(drop_web_user2, full_, ARG(text("partner"))).bytes, kOk);
  // Dropping the same name again finds nothing, and a missing web user is reported under the same
  // kind as a missing user.
  EXPECT_EQ(USER_CALL(drop_web_user2, full_, ARG(text("partner"))).kind(), ErrorKind::UserNotFound);

  // A listed web user with a level outside 0 to 2 fails the whole listing.
  {
    std::lock_guard lock(admin().mutex);
    // The first entry is valid, yet the caller does not get it either. This is stricter than the
    // list of levels above, where unknown numbers are just skipped.
    admin().web_users.push_back({7, "fine", "", 1, "", ""});
    admin().web_users.push_back({8, "odd", "", 3, "", ""});
  }
  EXPECT_EQ(USER_CALL(list_web_users2, full_).message(), "Panic: 'Bad value'");
}

// A user who is no administrator reads the web users (without their passwords) but changes none
// of them: each change is refused as AccessDenied and the web user stays as the admin made it.
TEST_F(UserFixture, WebUsersAreChangedByAnAdminAlone) {
  const std::string actions = "{\"view\":[1]}";
  // The password is a text that occurs nowhere else in the data, so finding it in an answer could
  // only mean that it was given out.
  ASSERT_TRUE(USER_CALL(create_web_user2, full_, ARG(text("viewer")), ARG(text("Web-pw-5d1")),
                        ARG(enc(WebAccessLevelAbi::Partner)), ARG(text("")), ARG(text(actions)))
                  .ok());
  // eve has Write, the level next below Admin, so the refusals are due to the missing admin right
  // and not to a login that can do nothing at all.
  ASSERT_TRUE(USER_CALL(create_user2, full_, ARG(text("eve")), ARG(text("e-pw")), ARG(enc(AccessLevelAbi::Write))).ok());
  KyrClient* eve = connect_as("eve", "e-pw");
  ASSERT_NE(eve, nullptr);
  const std::vector<WebUserAbi> before{{1, "viewer", WebAccessLevelAbi::Partner, "", actions}};
  const auto listed = USER_CALL(list_web_users2, eve);
  EXPECT_EQ(listed.value<std::vector<WebUserAbi>>(), before);
  // Searches the raw bytes of the answer rather than the decoded records, so a password would be
  // found even in a place the decoder does not look at.
  EXPECT_EQ(std::string(listed.bytes.begin(), listed.bytes.end()).find("Web-pw-5d1"), std::string::npos);

  struct Case {
    const char* what;
    // Held as a function so that each call runs inside the loop, under its own trace name and
    // directly before the checks that nothing has changed.
    std::function<Outcome()> call;
  };
  const std::vector<Case> cases{
      {"create",
       [&] {
         return USER_CALL(create_web_user2, eve, ARG(text("mine")), ARG(text("x")), ARG(enc(WebAccessLevelAbi::Private)),
                          ARG(text("")), ARG(text("null")));
       }},
      {"edit",
       [&] {
         return USER_CALL(edit_web_user2, eve, ARG(text("viewer")), ARG(text("taken")), ARG(text("x")),
                          ARG(enc(WebAccessLevelAbi::Private)), ARG(text("eve")), ARG(text("null")));
       }},
      {"new password", [&] { return USER_CALL(change_webuser_password, eve, ARG(text("viewer")), ARG(text("x"))); }},
      {"drop", [&] { return USER_CALL(drop_web_user2, eve, ARG(text("viewer"))); }},
      {"reset the model",
       [&] { return USER_CALL(reset_web_model2, eve, ARG(enc(true)), ARG(enc(std::optional<std::string>()))); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto refused = c.call();
    EXPECT_EQ(refused.kind(), ErrorKind::AccessDenied) << refused.message();
    EXPECT_EQ(USER_CALL(list_web_users2, full_).value<std::vector<WebUserAbi>>(), before);
    // Taken after the listing above, so no call runs while the mutex is held; it is released at
    // the end of each pass, before the next case calls the server.
    std::lock_guard lock(admin().mutex);
    EXPECT_EQ(admin().web_users.at(0).password, "Web-pw-5d1");
  }
}

// Each case has to fail inside the client. The message shows which check stopped it, and the
// request count of the path shows that nothing went out.
TEST_F(UserFixture, ClientRefusalsComeBeforeAnythingIsSent) {
  const char* no_level = "Panic: 'internal error: entered unreachable code: we only set possible values on the API side'";
  struct Case {
    const char* what;
    std::function<Outcome()> call;
    std::string message; // exact, or the part to find when `contains`
    bool contains;
    const char* path;
  };
  const Bytes user7 = enc(GranteeAbi{GranteeUser{7}});
  // The missing bytes follow from the record sizes: a grantee is 8 bytes, so 6 leave 2 missing; a
  // target id is 8, so 7 leave 1; a level is 4, so 3 leave 1. A null pointer given with length 9
  // is read as no bytes at all, hence 4 missing for the first id.
  const std::vector<Case> cases{
      {"create with Unknown",
       [&] { return USER_CALL(create_user2, full_, ARG(text("u")), ARG(text("p")), ARG(enc(AccessLevelAbi::Unknown))); },
       no_level, false, "/KyrUserManagement/CreateUser"},
      {"grant with Unknown",
       [&] {
         // Unknown is a valid record value, index 4, so it decodes without error. It is refused
         // only when it has to be turned into a wire number, since it has none.
         return USER_CALL(grant_right_for_feature_class, full_, ARG(i64(1)), ARG(user7), ARG(enc(AccessLevelAbi::Unknown)));
       },
       no_level, false, "/KyrUserManagement/grant_rights_on_element"},
      {"level index 5",
       [&] { return USER_CALL(create_user2, full_, ARG(text("u")), ARG(text("p")), ARG((Bytes{5, 0, 0, 0}))); },
       "variant index 0 <= i < 5", true, "/KyrUserManagement/CreateUser"},
      {"level of 3 bytes",
       [&] { return USER_CALL(create_user2, full_, ARG(text("u")), ARG(text("p")), ARG((Bytes{1, 0, 0}))); },
       "1 more bytes needed", true, "/KyrUserManagement/CreateUser"},
      {"invalid UTF-8 name before the rest",
       [&] { return USER_CALL(create_user2, full_, ARG((Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0xff})), ARG((Bytes{})), ARG((Bytes{}))); },
       "invalid UTF-8", true, "/KyrUserManagement/CreateUser"},
      {"grantee index 2 in 4 bytes",
       [&] {
         // Only the 4 bytes of the variant are given and no id follows. The expected message
         // speaks of the index, so the variant is checked before the id is read.
         return USER_CALL(grant_right_for_feature_class, full_, ARG(i64(1)), ARG((Bytes{2, 0, 0, 0})),
                          ARG(enc(AccessLevelAbi::Read)));
       },
       "variant index 0 <= i < 2", true, "/KyrUserManagement/grant_rights_on_element"},
      {"grantee of 6 bytes",
       [&] { return USER_CALL(remove_right_for_diva_element, full_, ARG(i64(1)), ARG((Bytes{1, 0, 0, 0, 7, 0}))); },
       "2 more bytes needed", true, "/KyrUserManagement/remove_rights_on_element"},
      {"target id of 7 bytes",
       [&] { return USER_CALL(remove_right_for_diva_element, full_, ARG(Bytes(7, 0)), ARG((Bytes{9}))); },
       "1 more bytes needed", true, "/KyrUserManagement/remove_rights_on_element"},
      {"second id of 2 bytes",
       [&] { return USER_CALL(remove_user_from_group2, full_, ARG(i32(1)), ARG((Bytes{1, 0}))); },
       "2 more bytes needed", true, "/KyrUserManagement/DropUserFromGroup"},
      {"both ids empty",
       [&] { return USER_CALL(add_user_to_group2, full_, nullptr, 9, nullptr, 0); },
       "4 more bytes needed", true, "/KyrUserManagement/AddUserToGroup"},
      {"web level 3",
       [&] {
         // The two arguments after the level have no bytes and could not be decoded either. That
         // the message is about the level shows that arguments are decoded from left to right and
         // the first error ends the call.
         return USER_CALL(create_web_user2, full_, ARG(text("w")), ARG(text("p")), ARG((Bytes{3, 0, 0, 0})), ARG((Bytes{})),
                          ARG((Bytes{})));
       },
       "variant index 0 <= i < 3", true, "/KyrWeb/CreateWebUser"},
      {"reset flag 2",
       [&] { return USER_CALL(reset_web_model2, full_, ARG((Bytes{2})), ARG((Bytes{}))); }, "", true, "/KyrWeb/ResetWebModel"},
      {"empty reset flag",
       [&] { return USER_CALL(reset_web_model2, full_, ARG((Bytes{})), ARG((Bytes{0}))); }, "", true, "/KyrWeb/ResetWebModel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = c.call();
    // An assertion, because the kind and message read below have a meaning only for an answer that
    // is an error.
    ASSERT_TRUE(o.error);
    EXPECT_EQ(o.kind(), ErrorKind::Internal);
    if (c.contains) EXPECT_NE(o.message().find(c.message), std::string::npos) << o.message();
    else EXPECT_EQ(o.message(), c.message);
    EXPECT_EQ(count(c.path), 0u);
  }

  // Allowed actions: one JSON value with whitespace around, nothing else.
  const std::string deep_ok = std::string(127, '[') + std::string(127, ']');
  // Nesting is accepted up to 127 open brackets and refused from 128. Both texts are otherwise
  // valid JSON, so only the depth decides.
  const std::string too_deep = std::string(128, '[') + std::string(128, ']');
  // A parser that called itself once for each bracket would run out of stack here, so the depth
  // limit has to stop it long before the end of the text.
  const std::string very_deep(1'000'000, '[');
  for (const std::string& ok : {std::string("{}"), std::string("[]"), std::string("null"), std::string("-1.5e3"),
                                std::string("\"text\""), std::string(" \t{\"a\":[true,false]}\r\n"), deep_ok})
    EXPECT_TRUE(user_api::is_one_json_value(ok)) << ok;
  // Among these are blanks alone, a second value after the first, an object without its value, a
  // byte order mark in front and a literal cut short. The failure text is limited to 20 characters
  // because one sample has a million.
  for (const std::string& bad : {std::string(), std::string(" \n"), std::string("{} x"), std::string("{}{}"),
                                 std::string("{\"a\":}"), std::string("\xEF\xBB\xBF{}"), std::string("nul"),
                                 too_deep, very_deep})
    EXPECT_FALSE(user_api::is_one_json_value(bad)) << bad.substr(0, 20);
  // The same rule seen through the exports: creating and editing both apply it, and both answer
  // with this one fixed message whatever is wrong with the text.
  for (const std::string& bad : {std::string(), std::string("{} x"), too_deep}) {
    EXPECT_EQ(USER_CALL(create_web_user2, full_, ARG(text("w")), ARG(text("p")), ARG(enc(WebAccessLevelAbi::Private)),
                        ARG(text("")), ARG(text(bad)))
                  .message(),
              "Invalid json");
    EXPECT_EQ(USER_CALL(edit_web_user2, full_, ARG(text("w")), ARG(text("")), ARG(text("")),
                        ARG(enc(WebAccessLevelAbi::Private)), ARG(text("")), ARG(text(bad)))
                  .message(),
              "Invalid json");
  }
  // This test never makes a valid web user request, so both counts must still be zero after all
  // the cases above.
  EXPECT_EQ(count("/KyrWeb/CreateWebUser") + count("/KyrWeb/EditWebUser"), 0u);
}

TEST_F(UserFixture, ServerValuesTheClientDoesNotKnow) {
  USER_CALL(list_users2, full_); // the connected user first
  {
    std::lock_guard lock(admin().mutex);
    // 3 lies unused between Write (2) and Admin (4), and -2 is negative. Both are put straight
    // into the store because the client has no level that it would send as these numbers.
    admin().users.push_back({50, "three", 3});
    admin().users.push_back({51, "minus", -2});
  }
  const auto users = USER_CALL(list_users2, full_).value<std::vector<UserAbi>>();
  ASSERT_EQ(users.size(), 3u);
  // An odd user level becomes Unknown and the listing goes on, unlike an odd web user level, which
  // fails the whole listing.
  EXPECT_EQ(users[1].access_level, AccessLevelAbi::Unknown);
  EXPECT_EQ(users[2].access_level, AccessLevelAbi::Unknown);

  // A listed right whose level is 3 is Unknown; one without grantee fails the whole listing.
  {
    std::lock_guard lock(admin().mutex);
    // A right on element 5 for user 50 with level 3. In the answer it is one record of 20 bytes
    // whose level has index 4, Unknown.
    admin().rights.push_back({1, 5, 1, 50, 3});
  }
  const auto rights = USER_CALL(list_rights_for_diva_element, full_, ARG(i64(5)));
  EXPECT_EQ(rights.bytes, (Bytes{0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0,  // tag, count, id
                                 4, 0, 0, 0, 0, 0, 0, 0, 50, 0, 0, 0}));                          // Unknown, user 50
  {
    std::lock_guard lock(admin().mutex);
    // The third number, 1 in the entry above, is 0 here, which leaves the right without a grantee.
    // The valid right is still stored, but the listing returns only the failure.
    admin().rights.push_back({1, 5, 0, 0, 1});
  }
  EXPECT_EQ(USER_CALL(list_rights_for_diva_element, full_, ARG(i64(5))).message(), "Panic: 'we have someone'");

  // A listing whose stream fails after some users returns the failure alone.
  server_.state().set_script("/KyrUserManagement/ListUsers", {kyr_storage_server::Refusal{5, "gone", "\"UserNotFound\"", 2}, {}, {}});
  const auto failed = USER_CALL(list_users2, full_);
  EXPECT_EQ(failed.kind(), ErrorKind::UserNotFound);
  server_.state().clear_scripts();
}

TEST(UserRecords, ByteTables) {
  // Access levels: the record index, and the wire number each level is sent as.
  const std::vector<std::pair<AccessLevelAbi, std::int32_t>> levels{
      {AccessLevelAbi::Blacklist, 0}, {AccessLevelAbi::Read, 1}, {AccessLevelAbi::Write, 2}, {AccessLevelAbi::Admin, 4}};
  // The position in the table is the expected record index, so the order of the entries matters.
  // The two numberings part at Admin, which is index 3 in a record but 4 on the wire.
  for (std::size_t i = 0; i < levels.size(); ++i) {
    EXPECT_EQ(enc(levels[i].first), (Bytes{static_cast<std::uint8_t>(i), 0, 0, 0}));
    EXPECT_EQ(user_api::access_level_to_send(levels[i].first).value(), levels[i].second);
    EXPECT_EQ(access_level_from_proto(levels[i].second), levels[i].first);
  }
  // Unknown has record index 4, the same number that means Admin on the wire. Code that mixed up
  // the two numberings would turn one into the other, so every conversion has to go through the
  // mapping functions.
  EXPECT_EQ(enc(AccessLevelAbi::Unknown), (Bytes{4, 0, 0, 0}));
  EXPECT_THROW((void)user_api::access_level_to_send(AccessLevelAbi::Unknown), kyr_helper::Panic);
  for (std::int32_t odd : {3, 5, -1}) EXPECT_EQ(access_level_from_proto(odd), AccessLevelAbi::Unknown);

  // Grantees: the variant, then the id; a listed right is 20 bytes.
  EXPECT_EQ(enc(GranteeAbi{GranteeUser{7}}), (Bytes{0, 0, 0, 0, 7, 0, 0, 0}));
  // A negative id is written in two's complement, so -1 becomes four 0xff bytes.
  EXPECT_EQ(enc(GranteeAbi{GranteeGroup{-1}}), (Bytes{1, 0, 0, 0, 0xff, 0xff, 0xff, 0xff}));
  // All eight bytes of the id differ, so a wrong byte order or a shortened id would show. The rest
  // is Admin as index 3, the group variant 1 and the id 9, each in 4 bytes.
  const Bytes right = enc(ElementRightAbi{0x0102030405060708, AccessLevelAbi::Admin, GranteeGroup{9}});
  EXPECT_EQ(right, (Bytes{8, 7, 6, 5, 4, 3, 2, 1, 3, 0, 0, 0, 1, 0, 0, 0, 9, 0, 0, 0}));

  // Web users and web levels (the same number on both sides).
  EXPECT_EQ(enc(WebUserAbi{2, "w", WebAccessLevelAbi::Private, "", "{}"}),
            (Bytes{2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 'w', 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0,
                   '{', '}'}));
  EXPECT_EQ(enc(GroupAbi{-2, ""}), (Bytes{0xfe, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(UserFixture, NoPasswordOrAllowedActionsReachLogsOrSpans) {
  auto sink = std::make_shared<kyr_helper::tracing::CaptureSink>();
  // The filter and the list of sinks belong to the whole process. The trace level lets the most
  // detailed events through as well, so that the search below covers them too.
  kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::parse("trace"));
  kyr_helper::tracing::add_sink(sink);
  // The later passwords only add a digit to this one, so a search for pw finds each of them as
  // well.
  const std::string pw = "Zq9-secret-pw", actions = "{\"secret-actions\":1}";
  USER_CALL(create_user2, full_, ARG(text("dan")), ARG(text(pw)), ARG(enc(AccessLevelAbi::Read)));
  KyrClient* dan = connect_as("dan", pw.c_str());
  USER_CALL(change_user_password2, dan, ARG(text(pw + "2")));
  // Forces the handle to log in again during the next call, which sends the changed password once
  // more and so covers that path too.
  server_.state().expire_sessions();
  USER_CALL(current_user_info, dan);
  USER_CALL(change_user_password_as_admin2, full_, ARG(i32(user_id("dan"))), ARG(text(pw + "3")));
  USER_CALL(create_web_user2, full_, ARG(text("w")), ARG(text(pw)), ARG(enc(WebAccessLevelAbi::Public)), ARG(text("")),
            ARG(text(actions)));
  // With the extra x the actions are no longer one JSON value, so the client refuses them. This
  // covers the error path, where a message could easily quote the rejected text.
  USER_CALL(create_web_user2, full_, ARG(text("w2")), ARG(text(pw)), ARG(enc(WebAccessLevelAbi::Public)), ARG(text("")),
            ARG(text(actions + "x")));
  USER_CALL(change_webuser_password, full_, ARG(text("w")), ARG(text(pw + "4")));
  // Removed before the checks, so that a failing assertion cannot leave the sink or the trace
  // filter active for later tests.
  kyr_helper::tracing::remove_sink(sink);
  kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::off());

  const auto events = sink->events();
  // Without any events the loop below would pass without having looked at anything.
  EXPECT_FALSE(events.empty());
  for (const auto& e : events) {
    EXPECT_EQ(e.message.find(pw), std::string::npos) << e.message;
    EXPECT_EQ(e.message.find("secret-actions"), std::string::npos) << e.message;
    // Basic authorisation sends name and password joined and in base64, a form that the plain
    // search for pw would not recognise.
    EXPECT_EQ(e.message.find(kyr3_api::connection::base64_encode("dan:" + pw)), std::string::npos) << e.message;
  }
  for (const auto& s : sink->spans()) {
    EXPECT_EQ(s.name.find(pw), std::string::npos);
    // Attributes can hold values of several types; only those holding text are searched.
    for (const auto& [key, value] : s.attributes)
      if (const auto* t = std::get_if<std::string>(&value)) {
        EXPECT_EQ(t->find(pw), std::string::npos) << key;
        EXPECT_EQ(t->find("secret-actions"), std::string::npos) << key;
      }
  }
}

} // namespace
