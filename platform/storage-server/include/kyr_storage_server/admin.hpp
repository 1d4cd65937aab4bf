#pragma once
// The tables of the stand-in's administration and catalogue services: users with their wire
// access levels, groups and membership, access rights, web users, stored query filters, levels
// of detail and background tasks. Tests seed what the services cannot make themselves (tasks,
// odd wire values) and read what they stored.
//
// Rules of the stand-in (a real server may differ):
//  - the users given at start are users here from the start, admins (4), and take their ids
//    first; a user made by CreateUser joins here and in ServerState. A name this table does not
//    hold (one added to ServerState alone, or dropped while its session lives) is refused. The stable user service (GetUserByName, ListOwners, ListAllOwners)
//    answers from these rows. A new user or group takes the next id that nothing is owned by. A
//    user's password lives in ServerState, so a changed password is the one Basic checks next.
//  - only admins may create, drop or change other users, groups, memberships and web users, or
//    reset the web model; others get AccessDenied. Rights on a class, element or model property
//    are granted and revoked by those holding level 4 on it (admins, its owner, its owning
//    group's members, or a grant of 4); the services enforce read (1), write (2) and admin (4)
//    by `level_on`, on a class and on every call that reads or changes its features; data
//    tables carry no rights. Unknown ids: UserNotFound,
//    GroupNotFound. The access level 3 is refused.
//  - rights are kept per (target kind, target id, grantee); a grant replaces the level.
//  - the current user's web user is the first web user linked to its name.
//  - query filter times are server texts ("2026-01-02 03:04:05.000000+00"); a transfer moves
//    every filter of the first owner to the second. Feature filtering tests each stored
//    feature's box (its axis-aligned extent) against the box, or against the polygon's extent
//    in x and y and its z limits; features without a box never pass.
//  - a level of detail links two stored features once; deleting an unknown link is
//    LevelOfDetailNotFound.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kyr_background_task.pb.h"
#include "kyr_query_filter.pb.h"

namespace kyr_storage_server {

class StableStore;

struct AdminUser {
  std::int32_t id = 0;
  std::string name;
  int level = 4; // the wire number
};

struct AdminGroup {
  std::int32_t id = 0;
  std::string name;
  std::vector<std::int32_t> members; // user ids, in the order they joined
};

/// Grantee member 1 (a user) or 2 (a group); 0: none (only seeded by tests).
struct AdminRight {
  int kind = 0;
  std::int64_t target = 0;
  int grantee_member = 1;
  std::int32_t grantee = 0;
  int level = 0;
};

struct AdminWebUser {
  std::int32_t id = 0;
  std::string name;
  std::string password;
  int level = 0;
  std::string linked_kyr_user;
  std::string allowed_actions;
};

class AdminStore {
public:
  /// A hull task of the queue "hull" with a fresh 16-byte id; returned as stored.
  ::TaskInfo add_hull_task(std::int64_t geometry_id, std::int32_t user_id);
  /// Any task as given (odd ids or payloads included).
  void add_task(::TaskInfo task);

  /// The level `user` holds on a right's target (kind 0 feature class, 1 element, 2 model
  /// property) owned by `owner`: 4 for admins, the owner and the owning group's members, else the
  /// highest level granted to the user or one of its groups; -1: none. Callers hold `mutex`.
  int level_on(const std::string& user, int kind, std::int64_t target, std::optional<std::int32_t> owner) const;
  /// Gives each of `names` (the users given at start) a row here as an admin if it has none.
  /// Callers hold `mutex` and `stable`'s.
  void join_users(const std::vector<std::string>& names, const StableStore& stable);
  /// The id of a new user or group: the next one that no user or group holds and no feature
  /// class, element, model property, link or query filter names as its owner, so that a new
  /// user never gets what was made for an owner that did not exist. Callers hold `mutex` and
  /// `stable`'s.
  std::int32_t fresh_owner_id(const StableStore& stable);
  /// Notes an owner id that a feature class is given (under a lock of its own, so the classes'
  /// service may tell it while holding its own lock).
  void note_owner(std::int32_t id);

  /// The owner id of a right's target, if known; asked without any store's lock held. Granting
  /// and revoking need level 4 on the target.
  std::function<std::optional<std::int32_t>(int kind, std::int64_t target)> target_owner;
  /// Deletes the data a user owns once the user was dropped (not when its data was handed on);
  /// called without any store's lock held.
  std::function<void(std::int32_t owner)> owner_data_dropped;

  // Used by the services; every member is guarded by `mutex`.
  mutable std::mutex mutex;
  std::int32_t next_user_id = 1;
  std::int32_t next_group_id = 1;
  std::int32_t next_web_user_id = 1;
  std::int64_t next_query_filter_id = 1;
  std::uint64_t next_task = 1;
  std::vector<AdminUser> users;
  std::vector<AdminGroup> groups;
  std::vector<AdminRight> rights;
  std::vector<AdminWebUser> web_users;
  /// The answer of ListWebAccessLevels.
  std::vector<int> web_access_levels{0, 1, 2};
  std::map<std::int64_t, ::QueryFilter> query_filters;
  std::vector<std::pair<std::int64_t, std::int64_t>> levels_of_detail; // (feature, lod feature)
  std::vector<::TaskInfo> tasks;

private:
  std::mutex noted_mutex_;
  std::set<std::int32_t> noted_owners_; // owner ids given to feature classes
};

} // namespace kyr_storage_server
