/*
 * Holds the in-memory administration data of the storage server (users, groups, rights, web users,
 * query filters, levels of detail, tasks) and the gRPC services that answer from it. The
 * AdminStore methods decide a user's level on a target and give out owner ids. Each handler goes
 * through unary or streamed, which record the call, lock the admin and stable stores together, run
 * the handler's lambda and record how the call ended. Lambdas therefore must not take either lock
 * again, and the hooks that look up owners or drop a user's classes run outside them. A streamed
 * reply is gathered under the locks and written after they are released.
 */
#include "services/admin_services.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <random>
#include <map>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "kyr_background_task.grpc.pb.h"
#include "kyr_data_table.grpc.pb.h"
#include "kyr_query_filter.grpc.pb.h"
#include "kyr_stable_feature.grpc.pb.h"
#include "kyr_users.grpc.pb.h"
#include "services/area_test.hpp"
#include "services/client_stream.hpp"
#include "services/recorded_call.hpp"

namespace kyr_storage_server {

::TaskInfo AdminStore::add_hull_task(std::int64_t geometry_id, std::int32_t user_id) {
  // One engine per thread, seeded on the thread's first call, so drawing a number needs no lock of
  // its own.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  ::TaskInfo t;
  // The id is 16 raw bytes, not text: a random number in the first eight and the task counter in
  // the last eight.
  std::string id(16, '\0');
  {
    // This block must end before add_task below, which locks the same mutex. The lock is needed
    // here for the shared counter next_task.
    std::lock_guard lock(mutex);
    const std::uint64_t a = random(), b = next_task++;
    for (int i = 0; i < 8; ++i) {
      id[static_cast<std::size_t>(i)] = static_cast<char>(a >> (8 * i));
      // The counter is written with its high byte first: for a counter of 1, bytes 8 to 14 are
      // zero and byte 15 is 1. The random half above has its low byte first.
      id[static_cast<std::size_t>(8 + i)] = static_cast<char>(b >> (8 * (7 - i)));
    }
  }
  t.set_task_id(id);
  t.set_task_name("calculate_hull");
  t.set_queue_name("hull");
  auto* hull = t.mutable_payload()->mutable_calculate_hull();
  hull->set_initial_k(3);
  hull->set_initial_stepsize(1);
  hull->set_geometry_id(geometry_id);
  t.set_created_at(1'700'000'000);
  t.set_user_id(user_id);
  // The store gets a copy, so the caller's returned task is independent of later changes to the
  // list.
  add_task(t);
  return t;
}

void AdminStore::add_task(::TaskInfo task) {
  std::lock_guard lock(mutex);
  tasks.push_back(std::move(task));
}

// Gives the user's level on one target, or -1 when nothing is held. The tests run from strongest
// to weakest: no name, an admin, the owner, then the grants. The method takes no lock itself, so
// the caller must hold the mutex while it reads users, groups and rights.
int AdminStore::level_on(const std::string& user, int kind, std::int64_t target,
                         std::optional<std::int32_t> owner) const {
  if (user.empty()) return 4; // no user known: everyone may do anything
  const auto u = std::find_if(users.begin(), users.end(), [&](const AdminUser& x) { return x.name == user; });
  // A name this table does not hold (a user dropped while its session lived) holds nothing.
  if (u == users.end()) return -1;
  // Level 4 in the user table marks an admin, who needs neither ownership nor a grant.
  if (u->level == 4) return 4;
  std::set<std::int32_t> groups;
  // The local set hides the member of the same name, hence this->groups. It collects the ids of
  // the groups the user belongs to.
  for (const auto& g : this->groups)
    if (std::find(g.members.begin(), g.members.end(), u->id) != g.members.end()) groups.insert(g.id);
  // An owner id may name a user or a group, so it is compared with both. This works because
  // fresh_owner_id draws both kinds of id from one sequence.
  if (owner && (*owner == u->id || groups.contains(*owner))) return 4;
  int level = -1;
  // The highest matching grant wins: a user granted 1 directly and 2 through a group gets 2. A
  // grant of level 0 gives 0, which differs from the -1 of no grant.
  for (const auto& r : rights) {
    if (r.kind != kind || r.target != target) continue;
    // grantee_member tells what the grantee id means: 1 for a user, 2 for a group.
    if ((r.grantee_member == 1 && r.grantee == u->id) || (r.grantee_member == 2 && groups.contains(r.grantee)))
      level = std::max(level, r.level);
  }
  return level;
}

// Remembers an owner id seen elsewhere so that fresh_owner_id will not give it to a new user or
// group. It has a mutex of its own, so it can be called without the store's main lock.
void AdminStore::note_owner(std::int32_t id) {
  std::lock_guard lock(noted_mutex_);
  noted_owners_.insert(id);
}

// Finds an id that no user, group or stored object uses as owner. The caller must hold the locks
// of both stores, since users, groups, query filters and the stable tables are read here; only the
// noted ids are locked inside.
std::int32_t AdminStore::fresh_owner_id(const StableStore& stable) {
  std::set<std::int32_t> taken;
  {
    std::lock_guard lock(noted_mutex_);
    // Copying the set keeps noted_mutex_ held just for this moment and not during the scans below.
    taken = noted_owners_;
  }
  for (const auto& u : users) taken.insert(u.id);
  for (const auto& g : groups) taken.insert(g.id);
  // Data can still name an owner that has no user row any more. Giving that id out again would
  // make the new user or group the owner of that data, as level_on compares nothing but ids.
  for (const auto& [id, e] : stable.elements) taken.insert(e.body().owner_id());
  for (const auto& [id, p] : stable.property_descs) taken.insert(p.owner_id());
  for (const auto& [id, l] : stable.links) taken.insert(l.owner_id());
  // Query filter owners are converted to the 32-bit type of the other owner ids so that they fit
  // into the same set.
  for (const auto& [id, f] : query_filters) taken.insert(static_cast<std::int32_t>(f.owner_id()));
  while (taken.contains(next_user_id)) ++next_user_id;
  // The counter has just skipped the taken ids: starting at 5 with 5 and 6 taken, it returns 7 and
  // stands at 8 for the next call.
  return next_user_id++;
}

// Adds the names that the table lacks, with level 4, and leaves existing rows as they are. The
// caller must hold both stores' locks, because fresh_owner_id reads both.
void AdminStore::join_users(const std::vector<std::string>& names, const StableStore& stable) {
  for (const auto& name : names) {
    // The check sees rows added earlier in this loop too, so a name given twice is added once.
    const bool known = std::any_of(users.begin(), users.end(), [&](const AdminUser& u) { return u.name == name; });
    if (!known) users.push_back(AdminUser{fresh_owner_id(stable), name, 4});
  }
}

namespace services {

namespace {

// The third argument of grpc::Status is the error detail. It carries the kind inside double
// quotes, so "AccessDenied" arrives with its quotes as part of the text, and a client can tell
// refusals apart without reading the message.
grpc::Status refuse(grpc::StatusCode code, std::string message, const std::string& kind) {
  return grpc::Status(code, std::move(message), "\"" + kind + "\"");
}
grpc::Status denied() { return refuse(grpc::StatusCode::PERMISSION_DENIED, "admin rights needed", "AccessDenied"); }
grpc::Status user_not_found(std::int32_t id) {
  return refuse(grpc::StatusCode::NOT_FOUND, fmt::format("user {} not found", id), "UserNotFound");
}
grpc::Status group_not_found(const std::string& what) {
  return refuse(grpc::StatusCode::NOT_FOUND, "group " + what + " not found", "GroupNotFound");
}
// Unlike the helpers above, this one sends no error detail, just the code and the message.
grpc::Status not_found(std::string message) { return grpc::Status(grpc::StatusCode::NOT_FOUND, std::move(message)); }

// A caller without a name is admitted because no user is known: it may do anything.
bool is_admin(const AdminContext& c, const std::string& caller) {
  if (caller.empty()) return true;
  // The first row with the name decides. A name that is not in the table is no admin.
  for (const auto& u : c.admin.users)
    if (u.name == caller) return u.level == 4;
  return false;
}

// `body(caller)` runs under the locks of both stores.
template <typename Req, typename Body>
grpc::Status unary(AdminContext& c, grpc::ServerContext* context, const std::string& path, const Req* request,
                   Body&& body) {
  // The call is recorded before anything is judged or changed, so refused calls appear in the
  // record as well.
  const RecordedStart s = start_recorded(c.state, *context, path, *request, false);
  // start_recorded may already have settled the call; its status is then returned and the body
  // does not run.
  if (s.ended) return *s.ended;
  grpc::Status status;
  {
    // scoped_lock takes both mutexes without risk of deadlock, whatever order another thread locks
    // them in. The body must not lock them again, nor call anything that does.
    std::scoped_lock lock(c.admin.mutex, c.stable.mutex);
    status = body(s.user);
  }
  // The end is noted after the locks are released, so a thread woken by the recorder does not run
  // into them. A status other than OK counts as a refusal.
  c.state.recorder.end(s.call, status.ok() ? CallEnd::Completed : CallEnd::Refused);
  return status;
}

// `items(caller, out)` fills the items under the locks (or refuses); they are written without.
template <typename Req, typename Rep, typename Items>
grpc::Status streamed(AdminContext& c, grpc::ServerContext* context, const std::string& path, const Req* request,
                      grpc::ServerWriter<Rep>* writer, Items&& items) {
  const RecordedStart s = start_recorded(c.state, *context, path, *request, true);
  if (s.ended) return *s.ended;
  // The replies are collected first so that a slow reader of the stream does not keep both stores
  // locked.
  std::vector<Rep> out;
  grpc::Status status;
  {
    std::scoped_lock lock(c.admin.mutex, c.stable.mutex);
    status = items(s.user, out);
  }
  // When items refuses, nothing is written, even if some replies were already collected. The
  // result of writing becomes the call's status, so a failed write is recorded as Refused too.
  if (status.ok()) status = write_replies(writer, out, s.refusal_after);
  c.state.recorder.end(s.call, status.ok() ? CallEnd::Completed : CallEnd::Refused);
  return status;
}

// Whether the caller holds what `owner_id` owns: it is the owner, a member of the owning group,
// or an admin.
bool owns(const AdminContext& c, const std::string& caller, std::int64_t owner_id) {
  // This also lets a caller without a name through, since is_admin accepts the empty name.
  if (is_admin(c, caller)) return true;
  const AdminUser* user = nullptr;
  for (const auto& u : c.admin.users)
    if (u.name == caller) user = &u;
  if (user == nullptr) return false;
  // owner_id may be a user's or a group's id. The user's own id is tried first, then the group
  // with that id, where membership decides.
  if (user->id == owner_id) return true;
  for (const auto& g : c.admin.groups)
    if (g.id == owner_id) return std::find(g.members.begin(), g.members.end(), user->id) != g.members.end();
  // The id belongs to neither this user nor a known group, for example when the owner was dropped.
  return false;
}

// The pointer leads into the store's own list. Use it only under the locks, and not after rows
// have been added to or erased from the list.
AdminUser* find_user(AdminContext& c, std::int32_t id) {
  for (auto& u : c.admin.users)
    if (u.id == id) return &u;
  return nullptr;
}
AdminGroup* find_group(AdminContext& c, std::int32_t id) {
  for (auto& g : c.admin.groups)
    if (g.id == id) return &g;
  return nullptr;
}
// Web users are looked up by name, not by id, and this is the key the web requests carry. The rule
// for pointers given at find_user holds here as well.
AdminWebUser* find_web_user(AdminContext& c, const std::string& name) {
  for (auto& w : c.admin.web_users)
    if (w.name == name) return &w;
  return nullptr;
}

::User user_message(const AdminUser& u) {
  ::User m;
  m.set_id(u.id);
  m.set_name(u.name);
  m.set_right(static_cast<::AccessLevel>(u.level));
  return m;
}
::Group group_message(const AdminGroup& g) {
  ::Group m;
  m.set_id(g.id);
  m.set_name(g.name);
  return m;
}

// The levels are not a full range: 3 is refused, as is a number outside 0 to 4 that the client may
// send in the enum field.
bool valid_level(int level) { return level == 0 || level == 1 || level == 2 || level == 4; }

// ---- users, groups, rights -------------------------------------------------------------------

class UserManagementService final : public ::KyrUserManagement::Service {
public:
  explicit UserManagementService(AdminContext c) : c_(c) {}

  grpc::Status CreateUser(grpc::ServerContext* ctx, const ::CreateUserRequest* r, ::Empty*) override {
    return unary(c_, ctx, "/KyrUserManagement/CreateUser", r, [&](const std::string& caller) {
      // The right is checked before the arguments, so a caller who is no admin learns nothing
      // about existing names.
      if (!is_admin(c_, caller)) return denied();
      if (!valid_level(r->right()))
        return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, fmt::format("invalid access level {}", static_cast<int>(r->right())));
      for (const auto& u : c_.admin.users)
        if (u.name == r->name()) return grpc::Status(grpc::StatusCode::ALREADY_EXISTS, "user exists");
      // The id comes from the sequence shared with groups and skips ids that still own data.
      c_.admin.users.push_back(AdminUser{c_.admin.fresh_owner_id(c_.stable), r->name(), r->right()});
      // The admin row has no place for a password; name and password go to the server state, while
      // the level stays in the table.
      c_.state.add_user(r->name(), r->password());
      return grpc::Status::OK;
    });
  }
  grpc::Status DropUser(grpc::ServerContext* ctx, const ::Int32IdRequest* r, ::Empty*) override {
    // The status is kept rather than returned at once, because the hook below must run after unary
    // has released both locks, and only if the user was really dropped.
    const grpc::Status status = unary(c_, ctx, "/KyrUserManagement/DropUser", r, [&](const std::string& caller) {
      return drop(caller, r->id());
    });
    // The user's classes go with it; DropUserKeepData keeps them.
    if (status.ok() && c_.admin.owner_data_dropped) c_.admin.owner_data_dropped(r->id());
    return status;
  }
  grpc::Status DropUserKeepData(grpc::ServerContext* ctx, const ::TransferOwnerRequest* r, ::Empty*) override {
    return unary(c_, ctx, "/KyrUserManagement/DropUserKeepData", r, [&](const std::string& caller) {
      // The new owner is looked up only for an admin. Another caller falls through to drop, which
      // answers with the denial instead of revealing whether that id exists. The id must be a
      // user's; a group's id is refused.
      if (is_admin(c_, caller) && !find_user(c_, r->new_owner_id())) return user_not_found(r->new_owner_id());
      return drop(caller, r->old_owner_id());
    });
  }
  grpc::Status ListUsers(grpc::ServerContext* ctx, const ::Empty* r, grpc::ServerWriter<::User>* w) override {
    return streamed(c_, ctx, "/KyrUserManagement/ListUsers", r, w, [&](const std::string&, std::vector<::User>& out) {
      for (const auto& u : c_.admin.users) out.push_back(user_message(u));
      return grpc::Status::OK;
    });
  }
  grpc::Status ChangeUserPassword(grpc::ServerContext* ctx, const ::ChangeUserPasswordRequest* r, ::Empty*) override {
    return unary(c_, ctx, "/KyrUserManagement/ChangeUserPassword", r, [&](const std::string& caller) {
      // Without a name there is no account whose password could be changed, although such a caller
      // passes the admin checks elsewhere.
      if (caller.empty()) return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "no user to change");
      // The name comes from the session and not from the request, so a caller reaches just their
      // own account here.
      c_.state.add_user(caller, r->password());
      return grpc::Status::OK;
    });
  }
  grpc::Status ChangeUserPasswordAsAdmin(grpc::ServerContext* ctx, const ::ChangeUserPasswordAsAdminRequest* r,
                                         ::Empty*) override {
    return unary(c_, ctx, "/KyrUserManagement/ChangeUserPasswordAsAdmin", r, [&](const std::string& caller) {
      if (!is_admin(c_, caller)) return denied();
      const AdminUser* u = find_user(c_, r->user_id());
      if (!u) return user_not_found(r->user_id());
      // The request names the user by id, but the server state knows accounts by name, so the row
      // is needed to translate.
      c_.state.add_user(u->name, r->password());
      return grpc::Status::OK;
    });
  }
  grpc::Status CurrentUserInfo(grpc::ServerContext* ctx, const ::Empty* r, ::CurrentUserInfo* reply) override {
    return unary(c_, ctx, "/KyrUserManagement/CurrentUserInfo", r, [&](const std::string& caller) {
      reply->set_kyr_user(caller);
      // Stays 0 when the caller has no row in the user table, as for a call without a name.
      std::int32_t id = 0;
      for (const auto& u : c_.admin.users)
        if (u.name == caller) id = u.id;
      for (const auto& g : c_.admin.groups)
        if (std::find(g.members.begin(), g.members.end(), id) != g.members.end()) reply->add_kyr_groups(g.name);
      // The first web user linked to the caller is reported. The test for an empty name keeps a
      // nameless caller from matching web users whose link is empty; without a match the field
      // stays unset.
      for (const auto& w : c_.admin.web_users)
        if (w.linked_kyr_user == caller && !caller.empty()) {
          reply->set_web_user(w.name);
          break;
        }
      return grpc::Status::OK;
    });
  }
  grpc::Status CreateGroup(grpc::ServerContext* ctx, const ::NameRequest* r, ::Empty*) override {
    return unary(c_, ctx, "/KyrUserManagement/CreateGroup", r, [&](const std::string& caller) {
      if (!is_admin(c_, caller)) return denied();
      // Group names must be unique because GetGroupByName returns the first match.
      for (const auto& g : c_.admin.groups)
        if (g.name == r->name()) return grpc::Status(grpc::StatusCode::ALREADY_EXISTS, "group exists");
      // Users and groups are owners of one kind: a group never takes the id of a user.
      c_.admin.groups.push_back(AdminGroup{c_.admin.fresh_owner_id(c_.stable), r->name(), {}});
      return grpc::Status::OK;
    });
  }
  grpc::Status DropGroup(grpc::ServerContext* ctx, const ::Int32IdRequest* r, ::Empty*) override {
    return unary(c_, ctx, "/KyrUserManagement/DropGroup", r, [&](const std::string& caller) {
      if (!is_admin(c_, caller)) return denied();
      if (!find_group(c_, r->id())) return group_not_found(std::to_string(r->id()));
      std::erase_if(c_.admin.groups, [&](const AdminGroup& g) { return g.id == r->id(); });
      // The group's grants go with it, so no right is left pointing at a group that is gone. The
      // test of grantee_member leaves grants to users alone.
      std::erase_if(c_.admin.rights, [&](const AdminRight& x) { return x.grantee_member == 2 && x.grantee == r->id(); });
      return grpc::Status::OK;
    });
  }
  grpc::Status ListGroups(grpc::ServerContext* ctx, const ::Empty* r, grpc::ServerWriter<::Group>* w) override {
    return streamed(c_, ctx, "/KyrUserManagement/ListGroups", r, w, [&](const std::string&, std::vector<::Group>& out) {
      for (const auto& g : c_.admin.groups) out.push_back(group_message(g));
      return grpc::Status::OK;
    });
  }
  grpc::Status GetGroupByName(grpc::ServerContext* ctx, const ::NameRequest* r, ::Group* reply) override {
    return unary(c_, ctx, "/KyrUserManagement/GetGroupByName", r, [&](const std::string&) {
      for (const auto& g : c_.admin.groups)
        if (g.name == r->name()) {
          *reply = group_message(g);
          return grpc::Status::OK;
        }
      // The refusal carries the name that was asked for, where the lookups by id put the number in
      // its place.
      return group_not_found(r->name());
    });
  }
  grpc::Status ListUsersByGroup(grpc::ServerContext* ctx, const ::Int32IdRequest* r, grpc::ServerWriter<::User>* w) override {
    return streamed(c_, ctx, "/KyrUserManagement/ListUsersByGroup", r, w, [&](const std::string&, std::vector<::User>& out) {
      const AdminGroup* g = find_group(c_, r->id());
      if (!g) return group_not_found(std::to_string(r->id()));
      // The group stores just ids. An id without a user row is skipped, and the list follows the
      // order in which members were added.
      for (std::int32_t id : g->members)
        if (const AdminUser* u = find_user(c_, id)) out.push_back(user_message(*u));
      return grpc::Status::OK;
    });
  }
  grpc::Status ListGroupsByUser(grpc::ServerContext* ctx, const ::Int32IdRequest* r, grpc::ServerWriter<::Group>* w) override {
    return streamed(c_, ctx, "/KyrUserManagement/ListGroupsByUser", r, w, [&](const std::string&, std::vector<::Group>& out) {
      // An unknown user is an error, whereas a known user without groups gets an empty list.
      if (!find_user(c_, r->id())) return user_not_found(r->id());
      for (const auto& g : c_.admin.groups)
        if (std::find(g.members.begin(), g.members.end(), r->id()) != g.members.end()) out.push_back(group_message(g));
      return grpc::Status::OK;
    });
  }
  grpc::Status AddUserToGroup(grpc::ServerContext* ctx, const ::AddUserToGroupRequest* r, ::Empty*) override {
    return unary(c_, ctx, "/KyrUserManagement/AddUserToGroup", r, [&](const std::string& caller) {
      if (!is_admin(c_, caller)) return denied();
      if (!find_user(c_, r->user_id())) return user_not_found(r->user_id());
      AdminGroup* g = find_group(c_, r->group_id());
      if (!g) return group_not_found(std::to_string(r->group_id()));
      // Adding a member again succeeds and changes nothing, so the member list holds no id twice.
      if (std::find(g->members.begin(), g->members.end(), r->user_id()) == g->members.end())
        g->members.push_back(r->user_id());
      return grpc::Status::OK;
    });
  }
  grpc::Status DropUserFromGroup(grpc::ServerContext* ctx, const ::AddUserToGroupRequest* r, ::Empty*) override {
    return unary(c_, ctx, "/KyrUserManagement/DropUserFromGroup", r, [&](const std::string& caller) {
      if (!is_admin(c_, caller)) return denied();
      if (!find_user(c_, r->user_id())) return user_not_found(r->user_id());
      AdminGroup* g = find_group(c_, r->group_id());
      if (!g) return group_not_found(std::to_string(r->group_id()));
      // Removing a user who is not a member succeeds as well, provided that both the user and the
      // group exist.
      std::erase(g->members, r->user_id());
      return grpc::Status::OK;
    });
  }
  grpc::Status list_rights_on_element(grpc::ServerContext* ctx, const ::ListRightsOnElementRequest* r,
                                      ::ListRightsResponse* reply) override {
    return unary(c_, ctx, "/KyrUserManagement/list_rights_on_element", r, [&](const std::string&) {
      // The rows are matched by kind and id together, as ids of different kinds may coincide. An
      // element without grants, or one that does not exist, gives an empty answer. The owner's and
      // the admins' implied rights are not listed.
      for (const auto& x : c_.admin.rights) {
        if (x.kind != r->element().element_type() || x.target != r->element().id()) continue;
        auto* right = reply->add_rights();
        right->set_access_level(static_cast<::AccessLevel>(x.level));
        // The grantee's first id stands for a user and the second for a group, matching the values
        // 1 and 2 of grantee_member.
        if (x.grantee_member == 1) right->mutable_grantee()->set_first_id(x.grantee);
        else if (x.grantee_member == 2) right->mutable_grantee()->set_second_id(x.grantee);
      }
      return grpc::Status::OK;
    });
  }
  grpc::Status grant_rights_on_element(grpc::ServerContext* ctx, const ::GrantRightsOnElementRequest* r, ::Empty*) override {
    // The owner is looked up here, before unary takes the locks. Moving this into the lambda would
    // run the hook while both stores are locked.
    const auto owner = target_owner(r->element());
    return unary(c_, ctx, "/KyrUserManagement/grant_rights_on_element", r, [&](const std::string& caller) {
      // Level 4 on the element is needed to pass rights on: admins, the owner, members of the
      // owning group, and those granted level 4 hold it.
      if (c_.admin.level_on(caller, r->element().element_type(), r->element().id(), owner) < 4) return denied();
      if (!valid_level(r->right().access_level()))
        return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "invalid access level");
      // The two zeros are the grantee's kind and id, which grantee_of fills in on the next line.
      AdminRight right{r->element().element_type(), r->element().id(), 0, 0, r->right().access_level()};
      if (auto s = grantee_of(r->right().grantee(), right); !s.ok()) return s;
      // A new grant to the same grantee replaces the old level. If it were appended instead, a
      // grant of 1 after one of 2 would have no effect, since level_on takes the highest row.
      for (auto& x : c_.admin.rights)
        if (same_slot(x, right)) {
          x.level = right.level;
          return grpc::Status::OK;
        }
      c_.admin.rights.push_back(right);
      return grpc::Status::OK;
    });
  }
  grpc::Status remove_rights_on_element(grpc::ServerContext* ctx, const ::RemoveRightsOnElementRequest* r, ::Empty*) override {
    const auto owner = target_owner(r->element());
    return unary(c_, ctx, "/KyrUserManagement/remove_rights_on_element", r, [&](const std::string& caller) {
      if (c_.admin.level_on(caller, r->element().element_type(), r->element().id(), owner) < 4) return denied();
      // The level of 0 is just a filler, as same_slot does not compare levels: the grant is
      // removed whatever its level.
      AdminRight right{r->element().element_type(), r->element().id(), 0, 0, 0};
      if (auto s = grantee_of(r->grantee(), right); !s.ok()) return s;
      // Removing a grant that is not there succeeds. An unknown grantee was already refused above.
      std::erase_if(c_.admin.rights, [&](const AdminRight& x) { return same_slot(x, right); });
      return grpc::Status::OK;
    });
  }

private:
  // Asked before the stores' locks are taken: the hook reads the classes and the model tree.
  std::optional<std::int32_t> target_owner(const ::RightsElement& element) const {
    // Without the hook no owner is known, and level_on then decides by the admin level and the
    // grants.
    if (!c_.admin.target_owner) return std::nullopt;
    return c_.admin.target_owner(element.element_type(), element.id());
  }
  // Removes a user together with its memberships and grants. It needs both locks and is shared by
  // DropUser and DropUserKeepData; the user's classes are left to the caller.
  grpc::Status drop(const std::string& caller, std::int32_t id) {
    if (!is_admin(c_, caller)) return denied();
    const AdminUser* u = find_user(c_, id);
    if (!u) return user_not_found(id);
    // This must come before the row is erased, because u points into the user list and its name is
    // needed here.
    c_.state.remove_user(u->name);
    for (auto& g : c_.admin.groups) std::erase(g.members, id);
    // Grants to groups are kept: grantee_member 1 limits this to grants made to the user directly.
    std::erase_if(c_.admin.rights, [&](const AdminRight& x) { return x.grantee_member == 1 && x.grantee == id; });
    std::erase_if(c_.admin.users, [&](const AdminUser& x) { return x.id == id; });
    return grpc::Status::OK;
  }
  // Turns the request's grantee into the stored pair of kind and id, after checking that the user
  // or group exists. On a refusal the right is left unchanged, so callers must stop there.
  grpc::Status grantee_of(const ::Grantee& g, AdminRight& right) {
    switch (g.grantee_case()) {
    case ::Grantee::kFirstId:
      if (!find_user(c_, g.first_id())) return user_not_found(g.first_id());
      right.grantee_member = 1, right.grantee = g.first_id();
      return grpc::Status::OK;
    case ::Grantee::kSecondId:
      if (!find_group(c_, g.second_id())) return group_not_found(std::to_string(g.second_id()));
      right.grantee_member = 2, right.grantee = g.second_id();
      return grpc::Status::OK;
    // A request without a grantee leaves the switch and is refused as an invalid argument.
    case ::Grantee::GRANTEE_NOT_SET: break;
    }
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "no grantee");
  }
  // Two rows are the same grant when target and grantee agree; the level is left out because it is
  // the value stored in that slot.
  static bool same_slot(const AdminRight& a, const AdminRight& b) {
    return a.kind == b.kind && a.target == b.target && a.grantee_member == b.grantee_member && a.grantee == b.grantee;
  }
  AdminContext c_;
};

// ---- web users -------------------------------------------------------------------------------

class WebService final : public ::KyrWeb::Service {
public:
  explicit WebService(AdminContext c) : c_(c) {}

  grpc::Status ListWebAccessLevels(grpc::ServerContext* ctx, const ::Empty* r, ::ListWebAccessLevelResponse* reply) override {
    return unary(c_, ctx, "/KyrWeb/ListWebAccessLevels", r, [&](const std::string&) {
      for (int level : c_.admin.web_access_levels) reply->add_lvl_list(static_cast<::WebAccessLevel>(level));
      return grpc::Status::OK;
    });
  }
  grpc::Status ListWebUsers(grpc::ServerContext* ctx, const ::Empty* r, grpc::ServerWriter<::WebUser>* w) override {
    return streamed(c_, ctx, "/KyrWeb/ListWebUsers", r, w, [&](const std::string&, std::vector<::WebUser>& out) {
      // The stored password is not copied into the answer.
      for (const auto& u : c_.admin.web_users) {
        ::WebUser m;
        m.set_id(u.id);
        m.set_name(u.name);
        m.set_access_level(static_cast<::WebAccessLevel>(u.level));
        m.set_linked_kyr_user(u.linked_kyr_user);
        m.set_allowed_actions(u.allowed_actions);
        out.push_back(std::move(m));
      }
      return grpc::Status::OK;
    });
  }
  grpc::Status CreateWebUser(grpc::ServerContext* ctx, const ::CreateWebUserRequest* r, ::Empty*) override {
    return unary(c_, ctx, "/KyrWeb/CreateWebUser", r, [&](const std::string& caller) {
      if (!is_admin(c_, caller)) return denied();
      // The name is the key for edits and drops, so a second web user with the same name is
      // refused.
      if (find_web_user(c_, r->name())) return grpc::Status(grpc::StatusCode::ALREADY_EXISTS, "web user exists");
      // Web users count their ids separately from users and groups, so the same number may occur
      // in both.
      c_.admin.web_users.push_back(AdminWebUser{c_.admin.next_web_user_id++, r->name(), r->password(),
                                                r->access_level(), r->linked_kyr_user(), r->allowed_actions()});
      return grpc::Status::OK;
    });
  }
  grpc::Status EditWebUser(grpc::ServerContext* ctx, const ::EditWebUserRequest* r, ::Empty*) override {
    return unary(c_, ctx, "/KyrWeb/EditWebUser", r, [&](const std::string& caller) {
      if (!is_admin(c_, caller)) return denied();
      AdminWebUser* u = find_web_user(c_, r->name());
      if (!u) return refuse(grpc::StatusCode::NOT_FOUND, "web user " + r->name() + " not found", "UserNotFound");
      // An empty new name or password means no change. The three fields below are set from the
      // request whatever it holds, so an empty link removes the link to the user.
      if (!r->new_name().empty()) u->name = r->new_name();
      if (!r->password().empty()) u->password = r->password();
      u->level = r->access_level();
      u->linked_kyr_user = r->linked_kyr_user();
      u->allowed_actions = r->allowed_actions();
      return grpc::Status::OK;
    });
  }
  grpc::Status DropWebUser(grpc::ServerContext* ctx, const ::NameRequest* r, ::Empty*) override {
    return unary(c_, ctx, "/KyrWeb/DropWebUser", r, [&](const std::string& caller) {
      if (!is_admin(c_, caller)) return denied();
      // The name is checked first because erase_if below would succeed silently on an unknown one.
      if (!find_web_user(c_, r->name()))
        return refuse(grpc::StatusCode::NOT_FOUND, "web user " + r->name() + " not found", "UserNotFound");
      std::erase_if(c_.admin.web_users, [&](const AdminWebUser& u) { return u.name == r->name(); });
      return grpc::Status::OK;
    });
  }
  grpc::Status ChangeWebUserPassword(grpc::ServerContext* ctx, const ::ChangeWebUserPasswordRequest* r, ::Empty*) override {
    return unary(c_, ctx, "/KyrWeb/ChangeWebUserPassword", r, [&](const std::string& caller) {
      if (!is_admin(c_, caller)) return denied();
      AdminWebUser* u = find_web_user(c_, r->name());
      if (!u) return refuse(grpc::StatusCode::NOT_FOUND, "web user " + r->name() + " not found", "UserNotFound");
      // The password is taken as given here, whereas EditWebUser treats an empty one as no change.
      u->password = r->password();
      return grpc::Status::OK;
    });
  }
  // The answer: {"reset":<flag>,"text":<text or null>,"web_users":<count>} in chunks of 16 bytes.
  grpc::Status ResetWebModel(grpc::ServerContext* ctx, const ::ResetWebModelRequest* r,
                             grpc::ServerWriter<::ResetWebModelResponse>* w) override {
    return streamed(c_, ctx, "/KyrWeb/ResetWebModel", r, w,
                    [&](const std::string& caller, std::vector<::ResetWebModelResponse>& out) {
                      if (!is_admin(c_, caller)) return denied();
                      const std::string text =
                          fmt::format("{{\"reset\":{},\"text\":{},\"web_users\":{}}}", r->flag() ? "true" : "false",
                                      r->has_text() ? "\"" + r->text() + "\"" : std::string("null"),
                                      c_.admin.web_users.size());
                      // The last chunk is shorter when the length is no multiple of 16:
                      // {"reset":false,"text":null,"web_users":0} has 41 characters and goes out
                      // as 16, 16 and 9.
                      for (std::size_t i = 0; i < text.size(); i += 16) {
                        ::ResetWebModelResponse m;
                        m.set_json_output(text.substr(i, 16));
                        out.push_back(std::move(m));
                      }
                      return grpc::Status::OK;
                    });
  }

private:
  AdminContext c_;
};

// ---- query filters ---------------------------------------------------------------------------

std::string server_time() {
  // The clock is read in whole seconds; time_t keeps no smaller part here.
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  // gmtime_r writes into the local tm, so calls on several threads do not share a buffer as they
  // would with gmtime.
  gmtime_r(&now, &tm);
  char text[64];
  // The fraction and the zone are fixed text: second 0 of the epoch gives 1970-01-01
  // 00:00:00.000000+00. The 29 characters fit easily into the buffer.
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S.000000+00", &tm);
  return text;
}

// Copies what a client may set and leaves the id and both timestamps to the caller.
void fill(::QueryFilter& f, const ::NewQueryFilter& n) {
  f.set_name(n.name());
  f.set_owner_id(n.owner_id());
  // A filter missing from the request is cleared, so an update replaces the old filter as a whole.
  // Without the clear, a removed part would survive the update.
  if (n.has_attribute_filter()) f.set_attribute_filter(n.attribute_filter());
  else f.clear_attribute_filter();
  if (n.has_fc_filter()) f.set_fc_filter(n.fc_filter());
  else f.clear_fc_filter();
  if (n.has_spatial_filter()) *f.mutable_spatial_filter() = n.spatial_filter();
  else f.clear_spatial_filter();
}

class QueryFilterService final : public ::KyrQueryFilterApi::Service {
public:
  explicit QueryFilterService(AdminContext c) : c_(c) {}

  grpc::Status create_query_filter(grpc::ServerContext* ctx, const ::CreateQueryFilterRequest* r, ::QueryFilter* reply) override {
    return unary(c_, ctx, "/KyrQueryFilterApi/create_query_filter", r, [&](const std::string&) {
      ::QueryFilter f;
      // The id is taken under the store's lock, so two calls at the same time cannot get the same
      // one.
      f.set_id(c_.admin.next_query_filter_id++);
      fill(f, r->query_filter());
      f.set_created_at(server_time());
      // Copied rather than read from the clock again, so that a new filter has equal timestamps
      // even if a second passes in between.
      f.set_updated_at(f.created_at());
      c_.admin.query_filters[f.id()] = f;
      *reply = f;
      return grpc::Status::OK;
    });
  }
  grpc::Status update_query_filter(grpc::ServerContext* ctx, const ::UpdateQueryFilterRequest* r, ::QueryFilter* reply) override {
    return unary(c_, ctx, "/KyrQueryFilterApi/update_query_filter", r, [&](const std::string&) {
      auto it = c_.admin.query_filters.find(r->id());
      if (it == c_.admin.query_filters.end()) return missing(r->id());
      // This changes the stored filter in place, its owner included; the id and the creation time
      // stay.
      fill(it->second, r->query_filter());
      it->second.set_updated_at(server_time());
      *reply = it->second;
      return grpc::Status::OK;
    });
  }
  grpc::Status load_query_filter(grpc::ServerContext* ctx, const ::IdRequest* r, ::QueryFilter* reply) override {
    return unary(c_, ctx, "/KyrQueryFilterApi/load_query_filter", r, [&](const std::string&) {
      auto it = c_.admin.query_filters.find(r->id());
      if (it == c_.admin.query_filters.end()) return missing(r->id());
      *reply = it->second;
      return grpc::Status::OK;
    });
  }
  grpc::Status list_query_filter_summaries(grpc::ServerContext* ctx, const ::Empty* r,
                                           grpc::ServerWriter<::QueryFilterSummary>* w) override {
    return streamed(c_, ctx, "/KyrQueryFilterApi/list_query_filter_summaries", r, w,
                    [&](const std::string& caller, std::vector<::QueryFilterSummary>& out) {
                      // Tells the rights gate that these rows are chosen by ownership. The gate's
                      // interceptor holds back a list's answer until its handler has named its
                      // filter, so this comes before the first row.
                      if (auto listed = list_filter(c_.state, *ctx, ListedBy::Ownership); !listed.ok()) return listed;
                      for (const auto& [id, f] : c_.admin.query_filters) {
                        // Filters of others are left out silently; an admin or a caller without a
                        // name sees the whole list.
                        if (!owns(c_, caller, f.owner_id())) continue;
                        ::QueryFilterSummary s;
                        s.set_id(id);
                        s.set_name(f.name());
                        s.set_owner_id(f.owner_id());
                        s.set_created_at(f.created_at());
                        s.set_updated_at(f.updated_at());
                        // A summary tells which parts a filter has, not what they contain;
                        // load_query_filter returns the full one.
                        s.set_has_attribute_filter(f.has_attribute_filter());
                        s.set_has_fc_filter(f.has_fc_filter());
                        s.set_has_spatial_filter(f.has_spatial_filter());
                        out.push_back(std::move(s));
                      }
                      return grpc::Status::OK;
                    });
  }
  grpc::Status delete_query_filters(grpc::ServerContext* ctx, const ::DeleteQueryFiltersRequest* r, ::Empty*) override {
    return unary(c_, ctx, "/KyrQueryFilterApi/delete_query_filters", r, [&](const std::string& caller) {
      // Both checks go through the whole list before the first erase, so one unknown or foreign id
      // leaves every filter in place. This pass also makes the at call in the next one sure to
      // find its filter.
      for (std::int64_t id : r->ids())
        if (!c_.admin.query_filters.contains(id)) return missing(id);
      // A filter is deleted by its owner (a member, for a group's filter) or an admin.
      for (std::int64_t id : r->ids())
        if (!owns(c_, caller, c_.admin.query_filters.at(id).owner_id())) return denied();
      // An id listed twice does no harm, as the second erase finds nothing.
      for (std::int64_t id : r->ids()) c_.admin.query_filters.erase(id);
      return grpc::Status::OK;
    });
  }
  grpc::Status chown_query_filter(grpc::ServerContext* ctx, const ::ChownQueryFilterRequest* r, ::Empty*) override {
    return unary(c_, ctx, "/KyrQueryFilterApi/chown_query_filter", r, [&](const std::string&) {
      auto it = c_.admin.query_filters.find(r->id());
      if (it == c_.admin.query_filters.end()) return missing(r->id());
      it->second.set_owner_id(r->owner_id());
      // A change of owner counts as an update here, while transfer_query_filters below leaves the
      // timestamps as they are.
      it->second.set_updated_at(server_time());
      return grpc::Status::OK;
    });
  }
  grpc::Status transfer_query_filters(grpc::ServerContext* ctx, const ::TransferOwnerRequest* r, ::Empty*) override {
    return unary(c_, ctx, "/KyrQueryFilterApi/transfer_query_filters", r, [&](const std::string&) {
      // No match is no error: the call then succeeds without changing a filter.
      for (auto& [id, f] : c_.admin.query_filters)
        if (f.owner_id() == r->old_owner_id()) f.set_owner_id(r->new_owner_id());
      return grpc::Status::OK;
    });
  }
  grpc::Status filter_features(grpc::ServerContext* ctx, const ::FilterFeaturesRequest* r,
                               grpc::ServerWriter<::FeatureDescription>* w) override {
    // The owners of the stored features' classes, asked before the stores are locked: of all
    // features, those of classes the caller reads pass (the gate judged the named ones).
    std::map<std::int64_t, std::optional<std::int32_t>> class_owners;
    if (r->all_features()) {
      std::set<std::int64_t> classes;
      {
        // The lock covers just the collecting of class ids and is released before the owner hook
        // runs below. The set makes the hook run once per class, however many features the class
        // has.
        std::lock_guard lock(c_.stable.mutex);
        for (const auto& [id, f] : c_.stable.features) classes.insert(f.description.feature_class_id());
      }
      for (const std::int64_t id : classes)
        class_owners[id] = c_.admin.target_owner ? c_.admin.target_owner(0, id) : std::nullopt;
    }
    return streamed(c_, ctx, "/KyrQueryFilterApi/filter_features", r, w,
                    [&](const std::string& caller, std::vector<::FeatureDescription>& out) {
                      // These rows are chosen by the caller's rights on features, not by who owns
                      // them, so the gate is told a different filter than for the query filter
                      // summaries.
                      if (auto listed = list_filter(c_.state, *ctx, ListedBy::Feature); !listed.ok()) return listed;
                      if (!r->has_area()) return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "no area");
                      // Both branches below share this test: a feature is sent when it lies within
                      // the request's area limits as passes_area judges them.
                      auto test = [&](const ::FeatureDescription& d) {
                        if (passes_area(d, r->area())) out.push_back(d);
                      };
                      if (r->all_features()) {
                        for (const auto& [id, f] : c_.stable.features) {
                          const std::int64_t cls = f.description.feature_class_id();
                          auto owner = class_owners.find(cls);
                          // Reading needs at least level 1, so a grant of 0 is left out just like
                          // no grant at all (-1).
                          if (owner == class_owners.end() ||
                              c_.admin.level_on(caller, 0, cls, owner->second) < 1)
                            continue; // a class the caller may not read (or one made since)
                          test(f.description);
                        }
                      } else {
                        // Ids without a stored feature are skipped without an error. The answer
                        // follows the order of the request, and an id given twice is tested and
                        // sent twice.
                        for (std::int64_t id : r->feature_ids())
                          if (auto it = c_.stable.features.find(id); it != c_.stable.features.end())
                            test(it->second.description);
                      }
                      return grpc::Status::OK;
                    });
  }

private:
  static grpc::Status missing(std::int64_t id) { return not_found(fmt::format("query filter {} not found", id)); }
  AdminContext c_;
};

// ---- commits ---------------------------------------------------------------------------------

class CommitsService final : public ::KyrCommits::Service {
public:
  explicit CommitsService(AdminContext c) : c_(c) {}

  grpc::Status GetCommit(grpc::ServerContext* ctx, const ::IdRequest* r, ::GetCommitResponse* reply) override {
    return unary(c_, ctx, "/KyrCommits/GetCommit", r, [&](const std::string&) {
      const ::CommitDesc* commit = find(r->id());
      if (!commit) return not_found(fmt::format("commit {} not found", r->id()));
      *reply->mutable_commit() = *commit;
      // Commits do not list their versions, so all features are searched. A feature with several
      // versions in this commit adds one entry for each.
      for (const auto& [id, f] : c_.stable.features)
        for (const auto& v : f.versions) {
          if (v.commit_id != r->id()) continue;
          auto* m = reply->add_versions();
          m->set_id(v.id);
          *m->mutable_created_at() = commit->created_at();
          m->set_geometry_id(id);
          m->set_commit_id(v.commit_id);
        }
      // Features stored from a file stream keep no text versions; their commits are recorded
      // per feature.
      for (const auto& [id, commits] : c_.stable.commits_by_feature) {
        const auto f = c_.stable.features.find(id);
        // Features with text versions were answered by the loop above; leaving them out here
        // avoids listing them twice. Ids of features no longer stored are passed over.
        if (f == c_.stable.features.end() || !f->second.versions.empty()) continue;
        for (std::size_t i = 0; i < commits.size(); ++i) {
          if (commits[i] != r->id()) continue;
          auto* m = reply->add_versions();
          // No version id is stored here, so the position counted from 1 serves as one: with
          // commits 7, 9, 7 a request for commit 7 gives versions 1 and 3.
          m->set_id(static_cast<std::int64_t>(i) + 1);
          *m->mutable_created_at() = commit->created_at();
          m->set_geometry_id(id);
          m->set_commit_id(commits[i]);
        }
      }
      return grpc::Status::OK;
    });
  }
  grpc::Status GetLatestVersionForGeometry(grpc::ServerContext* ctx, const ::IdRequest* r,
                                           ::GetLatestVersionForGeometryResponse* reply) override {
    return unary(c_, ctx, "/KyrCommits/GetLatestVersionForGeometry", r, [&](const std::string&) {
      auto it = c_.stable.features.find(r->id());
      // The test for an empty list protects the back call below. A feature that has no text
      // versions therefore gets the same answer as an unknown one.
      if (it == c_.stable.features.end() || it->second.versions.empty())
        return refuse(grpc::StatusCode::NOT_FOUND, fmt::format("feature {} not found", r->id()), "GeometryNotFound");
      // Versions are taken to be stored oldest first, so the last one is the latest.
      reply->set_last_update(it->second.versions.back().id);
      return grpc::Status::OK;
    });
  }
  grpc::Status EditCommitMessage(grpc::ServerContext* ctx, const ::EditCommitMessageRequest* r, ::Empty*) override {
    return unary(c_, ctx, "/KyrCommits/EditCommitMessage", r, [&](const std::string& caller) {
      for (auto& commit : c_.stable.commit_list)
        if (commit.id() == r->id()) {
          // When an author is recorded, only that author or an admin may edit the message. A
          // commit without a recorded author is not restricted here.
          auto author = c_.stable.commit_authors.find(commit.id());
          if (author != c_.stable.commit_authors.end() && author->second != caller && !is_admin(c_, caller))
            return denied();
          commit.set_commit_message(r->commit_message());
          return grpc::Status::OK;
        }
      return not_found(fmt::format("commit {} not found", r->id()));
    });
  }

private:
  // Returns a pointer into the stable store's commit list, or null for an unknown id. It may be
  // used only while unary holds the locks.
  const ::CommitDesc* find(std::int64_t id) const {
    for (const auto& commit : c_.stable.commit_list)
      if (commit.id() == id) return &commit;
    return nullptr;
  }
  AdminContext c_;
};

// ---- levels of detail ------------------------------------------------------------------------

class LevelOfDetailService final : public ::KyrLevelOfDetailApi::Service {
public:
  explicit LevelOfDetailService(AdminContext c) : c_(c) {}

  grpc::Status get_level_of_details(grpc::ServerContext* ctx, const ::IdRequest* r,
                                    grpc::ServerWriter<::FeatureDescription>* w) override {
    return streamed(c_, ctx, "/KyrLevelOfDetailApi/get_level_of_details", r, w,
                    [&](const std::string&, std::vector<::FeatureDescription>& out) {
                      // An unknown feature is refused, whereas a known one without levels of
                      // detail gives an empty stream.
                      if (!c_.stable.features.contains(r->id())) return feature_missing(r->id());
                      // Links are searched by their first id only, so asking for a feature that is
                      // itself a level of detail does not lead back. A link whose second feature
                      // is not stored is skipped.
                      for (const auto& [feature, lod] : c_.admin.levels_of_detail)
                        if (feature == r->id())
                          if (auto it = c_.stable.features.find(lod); it != c_.stable.features.end())
                            out.push_back(it->second.description);
                      return grpc::Status::OK;
                    });
  }
  grpc::Status create_level_of_detail(grpc::ServerContext* ctx, const ::LevelOfDetailRequest* r, ::Empty*) override {
    return unary(c_, ctx, "/KyrLevelOfDetailApi/create_level_of_detail", r, [&](const std::string&) {
      // Both ends must exist, and the refusal names the first id that is missing.
      for (std::int64_t id : {r->id(), r->second_id()})
        if (!c_.stable.features.contains(id)) return feature_missing(id);
      // The pair has a direction: (1, 2) and (2, 1) are two different links and can both be
      // stored.
      const std::pair link{r->id(), r->second_id()};
      if (std::find(c_.admin.levels_of_detail.begin(), c_.admin.levels_of_detail.end(), link) !=
          c_.admin.levels_of_detail.end())
        return grpc::Status(grpc::StatusCode::ALREADY_EXISTS, "level of detail exists");
      c_.admin.levels_of_detail.push_back(link);
      return grpc::Status::OK;
    });
  }
  grpc::Status delete_level_of_detail(grpc::ServerContext* ctx, const ::LevelOfDetailRequest* r, ::Empty*) override {
    return unary(c_, ctx, "/KyrLevelOfDetailApi/delete_level_of_detail", r, [&](const std::string&) {
      const std::pair link{r->id(), r->second_id()};
      // The number of erased links also serves as the check for existence, so one pass is enough.
      // The features themselves are not looked up.
      if (std::erase(c_.admin.levels_of_detail, link) == 0)
        return refuse(grpc::StatusCode::NOT_FOUND, "level of detail not found", "LevelOfDetailNotFound");
      return grpc::Status::OK;
    });
  }

private:
  static grpc::Status feature_missing(std::int64_t id) {
    return refuse(grpc::StatusCode::NOT_FOUND, fmt::format("feature {} not found", id), "GeometryNotFound");
  }
  AdminContext c_;
};

// ---- background tasks ------------------------------------------------------------------------

class BackgroundTaskService final : public ::KyrBackgroundTaskApi::Service {
public:
  explicit BackgroundTaskService(AdminContext c) : c_(c) {}

  grpc::Status ListAllTasks(grpc::ServerContext* ctx, const ::Empty* r, grpc::ServerWriter<::TaskInfo>* w) override {
    return streamed(c_, ctx, "/KyrBackgroundTaskApi/ListAllTasks", r, w, [&](const std::string& caller, std::vector<::TaskInfo>& out) {
      // As with the query filter summaries, the gate must be told how the rows are chosen before
      // the answer can go out.
      if (auto listed = list_filter(c_.state, *ctx, ListedBy::Ownership); !listed.ok()) return listed;
      // A user's own tasks; an admin's, all.
      for (const auto& t : c_.admin.tasks)
        if (owns(c_, caller, t.user_id())) out.push_back(t);
      return grpc::Status::OK;
    });
  }
  grpc::Status DeleteTask(grpc::ServerContext* ctx, const ::DeleteTaskRequest* r, ::Empty*) override {
    return unary(c_, ctx, "/KyrBackgroundTaskApi/DeleteTask", r, [&](const std::string&) {
      // The whole id is compared, which for hull tasks means the 16 raw bytes made by
      // add_hull_task. A count of 0 means that no such task exists.
      if (std::erase_if(c_.admin.tasks, [&](const ::TaskInfo& t) { return t.task_id() == r->task_id(); }) == 0)
        return not_found("task not found");
      return grpc::Status::OK;
    });
  }

private:
  AdminContext c_;
};

// ---- columns of data tables ------------------------------------------------------------------

class ConstrainedAttributesService final : public ::KyrConstrainedAttributesService::Service {
public:
  explicit ConstrainedAttributesService(AdminContext c) : c_(c) {}

  grpc::Status list_columns_for_table(grpc::ServerContext* ctx, const ::ListColumnsForTableRequest* r,
                                      grpc::ServerWriter<::ColumnDescription>* w) override {
    return streamed(c_, ctx, "/KyrConstrainedAttributesService/list_columns_for_table", r, w,
                    [&](const std::string&, std::vector<::ColumnDescription>& out) {
                      const StableTable* t = table(r->table());
                      if (!t) return table_missing(r->table());
                      // The columns go out in table order, and the index is passed on because
                      // column derives from it whether null is allowed.
                      for (std::size_t i = 0; i < t->columns.size(); ++i) out.push_back(column(*t, i));
                      return grpc::Status::OK;
                    });
  }
  grpc::Status get_column_description(grpc::ServerContext* ctx, const ::GetColumnDescriptionRequest* r,
                                      ::ColumnDescription* reply) override {
    return unary(c_, ctx, "/KyrConstrainedAttributesService/get_column_description", r, [&](const std::string&) {
      const StableTable* t = table(r->table());
      if (!t) return table_missing(r->table());
      // Counts by index rather than by element, since column needs the position as well as the
      // name.
      for (std::size_t i = 0; i < t->columns.size(); ++i)
        if (t->columns[i].column_name() == r->column_name()) {
          *reply = column(*t, i);
          return grpc::Status::OK;
        }
      return refuse(grpc::StatusCode::NOT_FOUND, "column " + r->column_name() + " not found", "ColumnNotFound");
    });
  }

private:
  // Schema, table name and database id must all agree, so tables of the same name in two databases
  // are kept apart. Returns null when none matches.
  const StableTable* table(const ::TableDescription& d) const {
    for (const auto& t : c_.stable.tables)
      if (t.description.schema_name() == d.schema_name() && t.description.table_name() == d.table_name() &&
          t.description.database_id() == d.database_id())
        return &t;
    return nullptr;
  }
  static grpc::Status table_missing(const ::TableDescription& d) {
    return not_found("table " + d.schema_name() + "." + d.table_name() + " not found");
  }
  // The key column (the first) may not be null; the others may.
  static ::ColumnDescription column(const StableTable& t, std::size_t i) {
    ::ColumnDescription c;
    c.set_column_name(t.columns[i].column_name());
    c.set_column_type(t.columns[i].column_type());
    // Index 0 gives false and each later index true.
    c.set_is_nullable(i != 0);
    return c;
  }
  AdminContext c_;
};

} // namespace

// Appends the services of this file to the server's list, each wrapped with its generated API
// type. Each gets its own copy of the context, yet they work on the same stores, so a user dropped
// through one is gone for the others. The list is registered later through the rights gate, so a
// new service here is judged by it too.
void add_admin_services(std::vector<Implementation>& services, AdminContext context) {
  services.push_back(implementation<::KyrUserManagement>(std::make_unique<UserManagementService>(context)));
  services.push_back(implementation<::KyrWeb>(std::make_unique<WebService>(context)));
  services.push_back(implementation<::KyrQueryFilterApi>(std::make_unique<QueryFilterService>(context)));
  services.push_back(implementation<::KyrCommits>(std::make_unique<CommitsService>(context)));
  services.push_back(implementation<::KyrLevelOfDetailApi>(std::make_unique<LevelOfDetailService>(context)));
  services.push_back(implementation<::KyrBackgroundTaskApi>(std::make_unique<BackgroundTaskService>(context)));
  services.push_back(implementation<::KyrConstrainedAttributesService>(std::make_unique<ConstrainedAttributesService>(context)));
}

} // namespace services
} // namespace kyr_storage_server
