#pragma once
// Records of the user, group, rights and web-user exports: groups, the logged-in user, grantees
// and listed rights, web users. The user record itself (UserAbi) and the two access-level
// enumerations are shared with other families (feature_class/records.hpp, enums.hpp).
//
// Every record travels as its fields in declared order (kyr_helper/codec.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "kyr3_api/enums.hpp"
#include "kyr3_api/feature_class/records.hpp"
#include "kyr_helper/codec.hpp"

namespace kyr3_api {

struct GroupAbi {
  std::int32_t id = 0;
  std::string name;
  friend bool operator==(const GroupAbi&, const GroupAbi&) = default;
};

/// The logged-in user: its name, its groups' names in the server's order, and its web user
/// (absent and present-but-empty differ).
struct CurrentUserInfoAbi {
  std::string kyr_user;
  std::vector<std::string> kyr_groups;
  std::optional<std::string> web_user;
  friend bool operator==(const CurrentUserInfoAbi&, const CurrentUserInfoAbi&) = default;
};

/// The holder of a right. Variant 0 is a user (member 1 of the wire message), variant 1 a group
/// (member 2), as the GUI's owner types number them (0 user, 1 group).
struct GranteeUser {
  std::int32_t id = 0;
  friend bool operator==(const GranteeUser&, const GranteeUser&) = default;
};
struct GranteeGroup {
  std::int32_t id = 0;
  friend bool operator==(const GranteeGroup&, const GranteeGroup&) = default;
};
using GranteeAbi = std::variant<GranteeUser, GranteeGroup>;
static_assert(std::is_same_v<std::variant_alternative_t<0, GranteeAbi>, GranteeUser>);
static_assert(std::is_same_v<std::variant_alternative_t<1, GranteeAbi>, GranteeGroup>);

/// The kind of target a right is held on; also its wire number.
enum class RightTargetKind : std::uint8_t { FeatureClass = 0, DivaElement = 1, DivaElementProperty = 2 };

/// One listed right: 8 + 4 + 8 = 20 bytes.
struct ElementRightAbi {
  std::int64_t element_id = 0;
  AccessLevelAbi access_level = AccessLevelAbi::Blacklist;
  GranteeAbi grantee;
  friend bool operator==(const ElementRightAbi&, const ElementRightAbi&) = default;
};

/// A web user; no operation ever returns a password.
struct WebUserAbi {
  std::int32_t id = 0;
  std::string name;
  WebAccessLevelAbi access_level = WebAccessLevelAbi::Public;
  std::string linked_kyr_user;
  std::string allowed_actions;
  friend bool operator==(const WebUserAbi&, const WebUserAbi&) = default;
};

} // namespace kyr3_api

KYR_CODEC_RECORD(kyr3_api::GroupAbi, id, name);
KYR_CODEC_RECORD(kyr3_api::CurrentUserInfoAbi, kyr_user, kyr_groups, web_user);
KYR_CODEC_RECORD(kyr3_api::GranteeUser, id);
KYR_CODEC_RECORD(kyr3_api::GranteeGroup, id);
KYR_CODEC_RECORD(kyr3_api::ElementRightAbi, element_id, access_level, grantee);
KYR_CODEC_RECORD(kyr3_api::WebUserAbi, id, name, access_level, linked_kyr_user, allowed_actions);
