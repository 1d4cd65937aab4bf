/*
 * Serves commits, users, locks, SRS, feature classes, the model tree, data tables and features
 * from one in-memory StableStore. A unary call runs through unary and a server-streaming one
 * through streamed: both record the call, hold the store's mutex while the body runs and release
 * it before the answer leaves. The two client-streaming uploads follow the same pattern by hand,
 * after reading their messages. Many refusals carry a kind in JSON beside the message. The free
 * functions at the end answer questions about access, locks and owners; apart from
 * feature_access_locked they take the mutex themselves.
 */
#include "services/stable_services.hpp"

#include <algorithm>
#include <functional>
#include <array>
#include <chrono>
#include <limits>
#include <memory>
#include <set>
#include <utility>

#include "services/admission.hpp"
#include "services/client_stream.hpp"
#include "services/recorded_call.hpp"
#include "services/sfs_vertices.hpp"

namespace kyr_storage_server {

// ---- seeding and inspection ----------------------------------------------------------------

void StableStore::set_attribute_value(std::int64_t feature_id, std::int64_t attribute_id, const ::AttributeValue& value) {
  // Takes no lock itself, because UpdateFeatureAttributeValues calls it from a body that already
  // holds the mutex. The value goes to two places: the feature's current values and the history of
  // values. For a feature that is not stored, only the history entry is made.
  auto f = features.find(feature_id);
  if (f != features.end()) f->second.attribute_values[attribute_id] = value;
  std::int64_t version = 1;
  // Versions count from 1 for each pair of feature and attribute. The history keeps the entries of
  // all pairs in one list, so it is searched: with two earlier entries for this pair, the new one
  // gets version 3.
  for (const auto& v : attribute_versions)
    if (v.geometry_id() == feature_id && v.feature_attribute_id() == attribute_id) ++version;
  ::VersionedFeatureAttributeValue v;
  v.set_id(static_cast<std::int64_t>(attribute_versions.size()) + 1);
  v.set_geometry_id(feature_id);
  v.set_feature_attribute_id(attribute_id);
  v.set_editing_user_id(1);
  v.set_edit_time("2026-01-01 00:00:00+00");
  *v.mutable_value() = value;
  v.set_version(version);
  attribute_versions.push_back(std::move(v));
}

void StableStore::add_owner(std::int32_t id, std::string name, int right) {
  std::lock_guard lock(mutex);
  // The owners live behind a callback that may be unset, in which case the call does nothing. It
  // runs with the store's mutex held, so the callback must not try to take that mutex again.
  if (owner_seed) owner_seed(id, std::move(name), right);
}

void StableStore::add_table(std::string schema, std::string name, std::int32_t database_id,
                            std::vector<::DataTableColumn> columns) {
  std::lock_guard lock(mutex);
  StableTable t;
  t.description.set_schema_name(std::move(schema));
  t.description.set_table_name(std::move(name));
  t.description.set_database_id(database_id);
  // The first column is the key column; InsertRecord, GetTableValues and add_constrained_values
  // rely on that position too. Its name and type have to be read here, before the columns are
  // moved into the table further down.
  if (!columns.empty()) {
    t.description.set_key_column_name(columns.front().column_name());
    // Column types 0 Int, 1 Float64, 2 Bool, 3 String, 4 Float32 as attribute types Int, Float,
    // Bool, String, Float.
    static constexpr std::array<int, 5> kAttributeType{0, 1, 2, 3, 1};
    // A key column of type 4 becomes attribute type 1 by way of the array. A type outside 0 to 4
    // is passed on as the number it is, and the range test keeps it from being used as an index.
    const int type = columns.front().column_type();
    t.description.set_key_datatype(
        static_cast<::AttributeDataType>(type >= 0 && type < 5 ? kAttributeType[static_cast<std::size_t>(type)] : type));
  }
  t.columns = std::move(columns);
  tables.push_back(std::move(t));
}

std::optional<StableTable> StableStore::table(const std::string& schema, const std::string& name) const {
  std::lock_guard lock(mutex);
  // The first table with this schema and name is returned as a copy. The caller can therefore read
  // it after the mutex is released, but changes to the copy do not reach the store.
  for (const auto& t : tables)
    if (t.description.schema_name() == schema && t.description.table_name() == name) return t;
  return std::nullopt;
}

void StableStore::add_diva_property_value(::DivaPropertyValue value) {
  std::lock_guard lock(mutex);
  property_values.push_back(std::move(value));
}

std::optional<StableFeature> StableStore::feature(std::int64_t id) const {
  std::lock_guard lock(mutex);
  // The answer is a snapshot as well: a copy of the feature with its versions and values, detached
  // from later uploads and edits.
  auto it = features.find(id);
  if (it == features.end()) return std::nullopt;
  return it->second;
}

std::vector<StableLock> StableStore::locks() const {
  std::lock_guard lock(mutex);
  return lock_list;
}

std::vector<::CommitDesc> StableStore::commits() const {
  std::lock_guard lock(mutex);
  return commit_list;
}

void StableStore::set_download_chunk_bytes(std::size_t n) {
  std::lock_guard lock(mutex);
  // At least 1, because DownloadFeatureAsSfs moves its offset on by this number. With 0 the offset
  // would stay in place and the loop over a non-empty buffer would never end.
  download_chunk_bytes = std::max<std::size_t>(1, n);
}

namespace services {

namespace {

grpc::Status refuse(grpc::StatusCode code, std::string message, const std::string& kind) {
  // The kind travels as a JSON string in the error details of the status, apart from the readable
  // message, so LockNotFound is sent with its quotes. It is not escaped here and therefore has to
  // be a plain word.
  return grpc::Status(code, std::move(message), "\"" + kind + "\"");
}

std::string json_text(const std::string& s) {
  std::string out = "\"";
  for (char ch : s) {
    // A backslash goes before each quote and each backslash, so that a name such as a"b cannot end
    // the JSON string early; it comes out as "a\"b".
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "\"";
}

// A refusal whose kind carries data: {"Kind": {"field": value}}.
grpc::Status refuse_with(grpc::StatusCode code, std::string message, const std::string& kind,
                         const std::string& field, const std::string& json_value) {
  // The value is inserted as it stands, so it has to be finished JSON: feature names come from
  // json_text and link lists from node_links_json. A result looks like
  // {"AreaAlreadyLocked":{"feature_name":"Top"}}.
  return grpc::Status(code, std::move(message), "{\"" + kind + "\":{\"" + field + "\":" + json_value + "}}");
}

std::string node_links_json(const std::vector<const ::NodeLink*>& links) {
  std::string out = "[";
  for (const ::NodeLink* l : links) {
    // The text starts as a single bracket, so a length above 1 means that an entry already stands
    // there and a comma is due. An empty list comes out as [].
    if (out.size() > 1) out += ",";
    out += "{\"id\":" + std::to_string(l->id()) + ",\"ref_id\":" + std::to_string(l->ref_id()) +
           ",\"target_type\":\"" + (l->target_type() == 1 ? "Geometry" : "Element") +
           "\",\"parent_id\":" + std::to_string(l->parent_id()) + ",\"owner_id\":" + std::to_string(l->owner_id()) +
           ",\"sibling_rank\":" + std::to_string(l->sibling_rank()) + "}";
  }
  return out + "]";
}

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A unary method: `body` runs under the store's lock.
template <typename Req, typename Body>
grpc::Status unary(StableContext& c, grpc::ServerContext* context, const std::string& path, const Req* request,
                   Body&& body) {
  // If the recorded start already carries a final status, that is returned and the body never
  // runs, so the store stays as it was. Otherwise the body runs with the mutex held and must use
  // helpers that do not lock, such as feature_access_locked and not feature_access.
  const RecordedStart s = start_recorded(c.state, *context, path, *request, false);
  if (s.ended) return *s.ended;
  grpc::Status status;
  {
    std::lock_guard lock(c.store.mutex);
    status = body();
  }
  // Recorded after the lock's scope has closed. The call ends as Completed whatever status the
  // body gave; streamed, in contrast, records a status that is not OK as Refused.
  c.state.recorder.end(s.call, CallEnd::Completed);
  return status;
}

// A server-streaming method: `items(out)` fills the items under the store's lock (or refuses),
// then they are written without it.
template <typename Req, typename Rep, typename Items>
grpc::Status streamed(StableContext& c, grpc::ServerContext* context, const std::string& path, const Req* request,
                      grpc::ServerWriter<Rep>* writer, Items&& items) {
  const RecordedStart s = start_recorded(c.state, *context, path, *request, true);
  if (s.ended) return *s.ended;
  // The replies are collected as copies, so they no longer depend on the store once the mutex is
  // released. A client that reads slowly then holds up its own call but not the other users of the
  // store.
  std::vector<Rep> out;
  grpc::Status status;
  {
    std::lock_guard lock(c.store.mutex);
    status = items(out);
  }
  // When the body refuses, replies it had already collected are not sent. That matters for bodies
  // that can refuse part of the way through, such as GetValuesForAttribute. When it succeeds, the
  // status of the writing becomes the status of the call.
  if (status.ok()) status = write_replies(writer, out, s.refusal_after);
  c.state.recorder.end(s.call, status.ok() ? CallEnd::Completed : CallEnd::Refused);
  return status;
}

// ---- commits ---------------------------------------------------------------------------------

::CommitDesc& new_commit(StableStore& store, const std::string& message) {
  ::CommitDesc commit;
  // The caller must hold the mutex. The reference returned at the end leads into the commit list,
  // which may move its entries when another commit is added, so the callers copy the commit or
  // take its id at once.
  commit.set_id(store.next_commit_id++);
  commit.set_commit_message(message);
  commit.mutable_created_at()->set_seconds(now_seconds());
  // The caller is the author (with no user known, the first user id).
  commit.set_user_id(1);
  // The caller's name is kept under the commit id whether or not a user of that name exists. The
  // user id set above changes only when the owner list is available and holds that name.
  if (const auto& caller = ServerState::current_caller(); !caller.empty()) {
    store.commit_authors[commit.id()] = caller;
    if (store.owner_list)
      for (const auto& u : store.owner_list())
        if (u.name() == caller) commit.set_user_id(u.id());
  }
  store.commit_list.push_back(std::move(commit));
  return store.commit_list.back();
}

const ::CommitDesc* find_commit(const StableStore& store, std::int64_t id) {
  // The pointer leads into the commit list and is good only while the mutex is held and no commit
  // is added.
  for (const auto& c : store.commit_list)
    if (c.id() == id) return &c;
  return nullptr;
}

// ---- locks -----------------------------------------------------------------------------------

struct Extent {
  std::array<double, 3> lo{}, hi{};
};

Extent extent_of(const ::BoundingBox& b) {
  Extent e;
  // A box is an origin and three edge vectors. The edges may point in a negative direction or lie
  // askew to the axes, so the origin need not be the lowest corner and the extent has to be taken
  // over all eight corners.
  const std::array<double, 3> o{b.o().x(), b.o().y(), b.o().z()};
  const std::array<std::array<double, 3>, 3> edges{{{b.u().x(), b.u().y(), b.u().z()},
                                                    {b.v().x(), b.v().y(), b.v().z()},
                                                    {b.w().x(), b.w().y(), b.w().z()}}};
  e.lo = e.hi = o;
  // The three bits of the corner number say which edges are added: 5 is binary 101 and stands for
  // o + u + w. Corner 0 is the origin, which lo and hi already hold. With o.x 5 and u.x -2 as the
  // only edge along x, the range becomes 3 to 5.
  for (int corner = 1; corner < 8; ++corner) {
    std::array<double, 3> p = o;
    for (int k = 0; k < 3; ++k)
      if (corner & (1 << k))
        for (int d = 0; d < 3; ++d) p[static_cast<std::size_t>(d)] += edges[static_cast<std::size_t>(k)][static_cast<std::size_t>(d)];
    for (std::size_t d = 0; d < 3; ++d) {
      e.lo[d] = std::min(e.lo[d], p[d]);
      e.hi[d] = std::max(e.hi[d], p[d]);
    }
  }
  return e;
}

bool overlaps(const ::BoundingBox& a, const ::BoundingBox& b) {
  const Extent x = extent_of(a), y = extent_of(b);
  // One axis with a gap is enough to keep two boxes apart. The comparison is strict, so boxes that
  // only touch count as overlapping: 0 to 10 and 10 to 20 share the value 10.
  for (std::size_t d = 0; d < 3; ++d)
    if (x.hi[d] < y.lo[d] || y.hi[d] < x.lo[d]) return false;
  return true;
}

::LockInfo lock_info(const StableLock& l) {
  ::LockInfo out;
  out.set_lock(l.key);
  out.mutable_created_at()->set_seconds(l.created_at);
  out.set_owner(l.owner);
  // State 1 means a lock on an area and 2 a lock on the whole feature. take_lock writes the same
  // numbers into the feature's description, and drop_lock sets 0 when no lock is left.
  out.set_lock_state(l.area ? 1 : 2);
  return out;
}

grpc::Status lock_not_found(const std::string& key) {
  return refuse(grpc::StatusCode::NOT_FOUND, "lock " + key + " not found", "LockNotFound");
}

grpc::Status feature_not_found(std::int64_t id) {
  return refuse(grpc::StatusCode::NOT_FOUND, "feature " + std::to_string(id) + " not found", "GeometryNotFound");
}

// Takes a lock on a stored feature, or refuses by the stand-in's lock rules.
grpc::Status take_lock(StableStore& store, std::int64_t feature_id, std::optional<::BoundingBox> area,
                       const std::string& owner, StableLock* taken) {
  // The caller must hold the mutex. An empty area asks for the whole feature. The result parameter
  // is written only on success, so callers must look at the status before they read it.
  auto feature = store.features.find(feature_id);
  if (feature == store.features.end()) return feature_not_found(feature_id);
  const std::string name = json_text(feature->second.description.name());
  // A lock on the whole feature is refused by any lock it already has; a lock on an area is
  // refused by a whole lock or by an area that overlaps. Areas that stay apart can be locked side
  // by side. Owners are not compared, so the holder of a lock is refused like anyone else. The
  // order of the tests matters: the two boxes are read only once both are known to exist.
  for (const auto& l : store.lock_list) {
    if (l.feature_id != feature_id) continue;
    if (!area)
      return refuse_with(grpc::StatusCode::FAILED_PRECONDITION, "the feature holds locks", "CannotLockGeometryFully",
                         "feature_name", name);
    if (!l.area)
      return refuse_with(grpc::StatusCode::FAILED_PRECONDITION, "the feature is locked", "GeometryFullyLocked",
                         "feature_name", name);
    if (overlaps(*l.area, *area))
      return refuse_with(grpc::StatusCode::FAILED_PRECONDITION, "the area is locked already", "AreaAlreadyLocked",
                         "feature_name", name);
  }
  // Reached only when no existing lock stands in the way, so a refusal changes nothing and uses up
  // no key. The key comes from a running counter, "lock-7" being followed by "lock-8", and so a
  // released key is not handed out again.
  StableLock l;
  l.key = "lock-" + std::to_string(store.next_lock++);
  l.feature_id = feature_id;
  l.area = std::move(area);
  l.owner = owner;
  l.created_at = now_seconds();
  // The list gets a copy, because the lock is still read for the feature's state on the next line
  // and is then moved into the result.
  store.lock_list.push_back(l);
  feature->second.description.set_lock_state(l.area ? 1 : 2);
  *taken = std::move(l);
  return grpc::Status::OK;
}

void drop_lock(StableStore& store, const std::string& key) {
  auto& list = store.lock_list;
  auto it = std::find_if(list.begin(), list.end(), [&](const StableLock& l) { return l.key == key; });
  // An unknown key is passed over in silence, so a caller that needs to report it has to look the
  // lock up first, as ReleaseLock and check_feature_lock do.
  if (it == list.end()) return;
  // The feature id is copied out before the erase, which makes the iterator invalid.
  const std::int64_t feature_id = it->feature_id;
  list.erase(it);
  // A feature can carry several area locks, and its state goes back to 0 only with the last of
  // them. After one of two is dropped, the state stays 1.
  const bool any = std::any_of(list.begin(), list.end(), [&](const StableLock& l) { return l.feature_id == feature_id; });
  if (auto f = store.features.find(feature_id); f != store.features.end() && !any) f->second.description.set_lock_state(0);
}

const StableLock* find_lock(const StableStore& store, const std::string& key) {
  // The pointer leads into the lock list, so taking or dropping a lock may leave it dangling.
  // Callers read the owner and the feature id before they call drop_lock.
  for (const auto& l : store.lock_list)
    if (l.key == key) return &l;
  return nullptr;
}

std::string caller_name(ServerState& state) {
  // Gives the name a lock is held under: the caller of the running call, else the first of the
  // server's user names, else "anonymous". Taking, releasing and checking locks all ask this
  // function, so a lock taken without a known caller is still recognised by the next call without
  // one.
  if (const auto& caller = ServerState::current_caller(); !caller.empty()) return caller;
  const auto names = state.user_names();
  return names.empty() ? std::string("anonymous") : names.front();
}

// ---- SRS -------------------------------------------------------------------------------------

void seed_srs(StableStore& store) {
  // Fills only an empty table, so later calls leave it alone. The methods of StableSrsService call
  // it before they touch the table. For CreateSrs the order is essential: if the new entry were
  // stored first, the table would no longer be empty and the two entries made here would be left
  // out.
  if (!store.srs.empty()) return;
  ::SrsDefinition wgs;
  wgs.set_id(4326);
  wgs.set_name("WGS 84");
  wgs.set_proj_4_param("+proj=longlat +datum=WGS84 +no_defs");
  wgs.set_code_type("EPSG");
  wgs.set_code_name("4326");
  store.srs[4326] = wgs;
  ::SrsDefinition utm;
  utm.set_id(25832);
  utm.set_name("ETRS89 / UTM zone 32N");
  utm.set_proj_4_param("+proj=utm +zone=32 +ellps=GRS80 +units=m +no_defs");
  utm.set_code_type("EPSG");
  utm.set_code_name("25832");
  store.srs[25832] = utm;
}

// ---- data tables -----------------------------------------------------------------------------

StableTable* find_table(StableStore& store, const ::DataTableDescription& d) {
  // Returns null for an unknown table. The pointer is not const because the record methods change
  // the rows in place through it, which is why it may be used only while the mutex is held.
  for (auto& t : store.tables)
    if (t.description.schema_name() == d.schema_name() && t.description.table_name() == d.table_name()) return &t;
  return nullptr;
}

grpc::Status table_not_found(const ::DataTableDescription& d) {
  return grpc::Status(grpc::StatusCode::NOT_FOUND, "table " + d.schema_name() + "." + d.table_name() + " not found");
}

grpc::Status column_not_found(const std::string& name) {
  return refuse(grpc::StatusCode::NOT_FOUND, "column " + name + " not found", "ColumnNotFound");
}

bool has_column(const StableTable& t, const std::string& name) {
  return std::any_of(t.columns.begin(), t.columns.end(), [&](const auto& c) { return c.column_name() == name; });
}

bool same_value(const ::DataTableValue& a, const ::DataTableValue& b) {
  // Compares the kind of value together with its content: the integer 1 and the text "1" serialize
  // differently and do not match. A key therefore has to arrive in the same kind of value in which
  // the cell was stored.
  return a.SerializeAsString() == b.SerializeAsString();
}

// The row whose key column holds the key's value.
std::vector<std::map<std::string, ::DataTableValue>>::iterator find_row(StableTable& t,
                                                                         const ::DataTableColumnValue& key) {
  return std::find_if(t.rows.begin(), t.rows.end(), [&](const auto& row) {
    // A row without a cell in the key's column never matches. The end iterator stands for no such
    // row, and callers have to test for it before they read or erase.
    auto it = row.find(key.column().column_name());
    return it != row.end() && same_value(it->second, key.value());
  });
}

// ---- features --------------------------------------------------------------------------------

const ::FeatureAttributeDescription* find_attribute(const ::FeatureClassDescription& fc, std::int64_t id) {
  // The pointer leads into the description passed in, so that description has to live as long as
  // the pointer is used. GetValuesForAttribute keeps its own copy of the classes for this reason.
  for (const auto& a : fc.feature_attribute_descriptions())
    if (a.id() == id) return &a;
  return nullptr;
}

// Reassembles the chunks of an upload into one version.
template <typename Msg>
SfsVersion version_from_chunks(const std::vector<std::shared_ptr<const Msg>>& messages) {
  SfsVersion v;
  for (const auto& m : messages) {
    if (!m->has_buffer()) continue;
    const auto& b = m->buffer();
    // Pieces with the same chunk type and chunk id are joined in the order they arrived: "POINT(1
    // " and "2)", both sent as type 0 and id 0, become "POINT(1 2)". Messages without a buffer are
    // skipped above, which lets the header pass through the same loop.
    v.buffers[b.chunk_type()][b.chunk_id()] += b.buffer();
  }
  return v;
}

template <typename Header>
void keep_header_values(SfsVersion& v, const Header& h) {
  // Copies the lists out of the header, so the version does not depend on the upload's messages
  // afterwards. The number of sub-features kept here later decides how many parts
  // DownloadFeatureAsSfs sends at least.
  v.attribute_values.assign(h.attribute_values().begin(), h.attribute_values().end());
  v.sub_features.assign(h.subfeature_information().begin(), h.subfeature_information().end());
  v.property_ids.assign(h.properties().begin(), h.properties().end());
}

constexpr int kRead = FeatureClassService::kRead;
constexpr int kWrite = FeatureClassService::kWrite;

::FeatureAttributeValue attribute_value_reply(const ::FeatureAttributeDescription& d, const ::AttributeValue* value) {
  ::FeatureAttributeValue out;
  *out.mutable_description() = d;
  // Without a stored value the field stays unset, so a client still learns that the attribute
  // exists and can tell a missing value from an empty one.
  if (value) *out.mutable_value() = *value;
  return out;
}

} // namespace

// ---- commits -------------------------------------------------------------------------------

grpc::Status StableCommitsService::CreateCommit(grpc::ServerContext* context, const ::CreateCommitRequest* request,
                                                ::CommitDesc* reply) {
  return unary(c_, context, "/KyrStableCommitsApi/CreateCommit", request, [&] {
    *reply = new_commit(c_.store, request->text());
    return grpc::Status::OK;
  });
}

grpc::Status StableCommitsService::ListCommits(grpc::ServerContext* context, const ::Empty* request,
                                               grpc::ServerWriter<::CommitDesc>* writer) {
  return streamed(c_, context, "/KyrStableCommitsApi/ListCommits", request, writer, [&](std::vector<::CommitDesc>& out) {
    out = c_.store.commit_list;
    return grpc::Status::OK;
  });
}

grpc::Status StableCommitsService::ListCommitsByFeature(grpc::ServerContext* context, const ::ObjectIdRequest* request,
                                                        grpc::ServerWriter<::CommitDesc>* writer) {
  return streamed(c_, context, "/KyrStableCommitsApi/ListCommitsByFeature", request, writer,
                  [&](std::vector<::CommitDesc>& out) {
                    // Every stored feature is checked against the rights on its class. An id that
                    // is not stored passes this check and, having no commits, ends as an empty
                    // list.
                    if (auto refused = feature_access_locked(c_, request->id(), kRead); !refused.ok()) return refused;
                    // The history holds commit ids only, in the order in which versions were
                    // added. Ids without an entry in the commit list are left out of the answer.
                    for (std::int64_t id : c_.store.commits_by_feature[request->id()])
                      if (const auto* commit = find_commit(c_.store, id)) out.push_back(*commit);
                    return grpc::Status::OK;
                  });
}

// ---- users ---------------------------------------------------------------------------------

namespace {
// The callback may be unset. The list is then empty, so looking up a name answers not found and
// both listings come out empty.
std::vector<::User> owners(const StableContext& c) { return c.store.owner_list ? c.store.owner_list() : std::vector<::User>{}; }
} // namespace

grpc::Status StableUserService::GetUserByName(grpc::ServerContext* context, const ::UserNameRequest* request,
                                              ::User* reply) {
  return unary(c_, context, "/KyrStableUserApi/GetUserByName", request, [&] {
    for (const auto& u : owners(c_))
      if (u.name() == request->name()) {
        *reply = u;
        return grpc::Status::OK;
      }
    return refuse(grpc::StatusCode::NOT_FOUND, "user " + request->name() + " not found", "UserNotFound");
  });
}

grpc::Status StableUserService::ListAllOwners(grpc::ServerContext* context, const ::Empty* request,
                                              grpc::ServerWriter<::User>* writer) {
  return streamed(c_, context, "/KyrStableUserApi/ListAllOwners", request, writer, [&](std::vector<::User>& out) {
    out = owners(c_);
    return grpc::Status::OK;
  });
}

grpc::Status StableUserService::ListOwners(grpc::ServerContext* context, const ::Empty* request,
                                           grpc::ServerWriter<::User>* writer) {
  return streamed(c_, context, "/KyrStableUserApi/ListOwners", request, writer, [&](std::vector<::User>& out) {
    // Keeps the users who may write or administer; ListAllOwners gives the same list without this
    // filter.
    for (const auto& u : owners(c_))
      if (u.right() == ::AccessLevel_Write || u.right() == ::AccessLevel_Admin) out.push_back(u);
    return grpc::Status::OK;
  });
}

// ---- locks ---------------------------------------------------------------------------------

grpc::Status StableLockService::AcquireLock(grpc::ServerContext* context, const ::AcquireLockRequest* request,
                                            ::LockInfo* reply) {
  return unary(c_, context, "/KyrStableLockApi/AcquireLock", request, [&] {
    // The rights come before the lock rules, so a caller without write access is turned away
    // before anything is said about existing locks. An unknown feature passes here and is reported
    // by take_lock.
    if (auto refused = feature_access_locked(c_, request->id(), kWrite); !refused.ok()) return refused;
    const std::string owner = caller_name(c_.state);
    StableLock taken;
    // A request without a box leaves the area empty, which take_lock understands as the whole
    // feature.
    std::optional<::BoundingBox> area;
    if (request->has_bbox()) area = request->bbox();
    auto status = take_lock(c_.store, request->id(), std::move(area), owner, &taken);
    if (status.ok()) *reply = lock_info(taken);
    return status;
  });
}

grpc::Status StableLockService::GetFeatureDescriptionForLock(grpc::ServerContext* context,
                                                             const ::CreateCommitRequest* request,
                                                             ::FeatureDescription* reply) {
  return unary(c_, context, "/KyrStableLockApi/GetFeatureDescriptionForLock", request, [&] {
    // The text field of the request carries the key of the lock. The feature is reached only
    // through that lock, and read access to it is still checked before its description is given
    // out.
    const StableLock* l = find_lock(c_.store, request->text());
    if (!l) return lock_not_found(request->text());
    auto f = c_.store.features.find(l->feature_id);
    if (f == c_.store.features.end()) return feature_not_found(l->feature_id);
    if (auto refused = feature_access_locked(c_, l->feature_id, kRead); !refused.ok()) return refused;
    *reply = f->second.description;
    return grpc::Status::OK;
  });
}

grpc::Status StableLockService::GetLockInfos(grpc::ServerContext* context, const ::ObjectIdRequest* request,
                                             grpc::ServerWriter<::LockInfo>* writer) {
  return streamed(c_, context, "/KyrStableLockApi/GetLockInfos", request, writer, [&](std::vector<::LockInfo>& out) {
    // An unknown feature is not refused: it passes the check and gives an empty list.
    if (auto refused = feature_access_locked(c_, request->id(), kRead); !refused.ok()) return refused;
    for (const auto& l : c_.store.lock_list)
      if (l.feature_id == request->id()) out.push_back(lock_info(l));
    return grpc::Status::OK;
  });
}

grpc::Status StableLockService::ReleaseLock(grpc::ServerContext* context, const ::CreateCommitRequest* request,
                                            ::Empty*) {
  return unary(c_, context, "/KyrStableLockApi/ReleaseLock", request, [&] {
    // The text field is the key here too. The pointer leads into the lock list, so the owner and
    // the feature id are read from it before drop_lock erases the entry. Two conditions have to
    // hold: write access to the feature, and being its holder or an admin.
    const StableLock* held = find_lock(c_.store, request->text());
    if (!held) return lock_not_found(request->text());
    if (auto refused = feature_access_locked(c_, held->feature_id, kWrite); !refused.ok()) return refused;
    // A lock is released by its holder or an admin.
    if (held->owner != caller_name(c_.state) && !c_.classes.caller_is_admin())
      return refuse(grpc::StatusCode::PERMISSION_DENIED, "the lock belongs to " + held->owner, "AccessDenied");
    drop_lock(c_.store, request->text());
    return grpc::Status::OK;
  });
}

// ---- SRS -----------------------------------------------------------------------------------

grpc::Status StableSrsService::CreateSrs(grpc::ServerContext* context, const ::CreateSrsRequest* request,
                                         ::SrsDefinition* reply) {
  return unary(c_, context, "/KyrStableSrsApi/CreateSrs", request, [&] {
    seed_srs(c_.store);
    ::SrsDefinition s;
    // The id is taken before the definition is looked at, so a request refused below still uses
    // one up and the stored ids can have gaps.
    s.set_id(c_.store.next_srs_id++);
    s.set_name(request->name());
    s.set_code_type(request->code_type());
    s.set_code_name(request->code_name());
    const auto& p = request->params();
    // Three of the formats are stored as the text they came in, without being parsed here. An EPSG
    // code is written as a PROJ expression instead: 25832 becomes "+init=epsg:25832". A request
    // that names no format is refused, and nothing is stored.
    switch (p.format_case()) {
    case ::SrsParams::kEsri: s.set_proj_4_param(p.esri().format()); break;
    case ::SrsParams::kWkt: s.set_proj_4_param(p.wkt().format()); break;
    case ::SrsParams::kProj4: s.set_proj_4_param(p.proj4().format()); break;
    case ::SrsParams::kEpsg: s.set_proj_4_param("+init=epsg:" + std::to_string(p.epsg().code())); break;
    default: return refuse(grpc::StatusCode::INVALID_ARGUMENT, "no SRS definition given", "UnknownSrsFormat");
    }
    c_.store.srs[s.id()] = s;
    *reply = s;
    return grpc::Status::OK;
  });
}

grpc::Status StableSrsService::GetSrsById(grpc::ServerContext* context, const ::SrsIdRequest* request,
                                          ::SrsDefinition* reply) {
  return unary(c_, context, "/KyrStableSrsApi/GetSrsById", request, [&] {
    // Seeding comes before the lookup, so the two built-in entries are found even when this is the
    // first SRS call.
    seed_srs(c_.store);
    auto it = c_.store.srs.find(request->id());
    if (it == c_.store.srs.end())
      return refuse(grpc::StatusCode::NOT_FOUND, "srs " + std::to_string(request->id()) + " not found", "SrsNotFound");
    *reply = it->second;
    return grpc::Status::OK;
  });
}

grpc::Status StableSrsService::ListSrs(grpc::ServerContext* context, const ::Empty* request,
                                       grpc::ServerWriter<::SrsDefinition>* writer) {
  return streamed(c_, context, "/KyrStableSrsApi/ListSrs", request, writer, [&](std::vector<::SrsDefinition>& out) {
    seed_srs(c_.store);
    for (const auto& [id, s] : c_.store.srs) out.push_back(s);
    return grpc::Status::OK;
  });
}

// ---- feature classes -----------------------------------------------------------------------

namespace {
::SimpleFeatureClassDescription simple_description(const ::FeatureClassDescription& fc) {
  ::SimpleFeatureClassDescription s;
  s.set_id(fc.id());
  s.set_name(fc.name());
  s.set_type(fc.type());
  // Owner and SRS are copied only when they are present: writing to the mutable field would make
  // it count as set in the answer, and a client could no longer tell that the class has none.
  if (fc.has_owner()) *s.mutable_owner() = fc.owner();
  if (fc.has_srs()) *s.mutable_srs() = fc.srs();
  s.set_coordinatesystem(fc.coordinatesystem());
  *s.mutable_tags() = fc.tags();
  s.set_is_protected(fc.is_protected());
  *s.mutable_subfeatures() = fc.subfeatures();
  return s;
}
} // namespace

grpc::Status StableFeatureClassService::GetFeatureClassDescription(grpc::ServerContext* context,
                                                                   const ::ObjectIdRequest* request,
                                                                   ::FeatureClassDescription* reply) {
  return unary(c_, context, "/KyrStableFeatureClassApi/GetFeatureClassDescription", request, [&] {
    auto fc = c_.classes.description(request->id());
    if (!fc)
      return refuse(grpc::StatusCode::NOT_FOUND, "feature class " + std::to_string(request->id()) + " not found",
                    "FeatureClassNotFound");
    // A caller without any level for the class counts as -1 and is refused like one whose level is
    // below 1. The class is looked up first, so an unknown id is reported as not found and not as
    // denied.
    if (c_.classes.caller_level(request->id()).value_or(-1) < 1)
      return refuse(grpc::StatusCode::PERMISSION_DENIED,
                    "no read access to feature class " + std::to_string(request->id()), "AccessDenied");
    *reply = std::move(*fc);
    return grpc::Status::OK;
  });
}

grpc::Status StableFeatureClassService::GetFeatureClassDescriptions(
    grpc::ServerContext* context, const ::Empty* request,
    grpc::ServerWriter<::SimpleFeatureClassDescriptionWithFeatureCount>* writer) {
  return streamed(c_, context, "/KyrStableFeatureClassApi/GetFeatureClassDescriptions", request, writer,
                  [&](std::vector<::SimpleFeatureClassDescriptionWithFeatureCount>& out) {
                    // A status other than OK from list_filter ends the call before any class is
                    // looked at.
                    if (auto listed = list_filter(c_.state, *context, ListedBy::Class); !listed.ok()) return listed;
                    for (const auto& [class_id, fc] : c_.classes.descriptions()) {
                      const auto id = class_id; // a plain local: lambdas capture it on every compiler
                      // A class the caller may not read is left out silently, whereas the request
                      // for a single class refuses with a status.
                      if (c_.classes.caller_level(id).value_or(-1) < 1) continue;
                      ::SimpleFeatureClassDescriptionWithFeatureCount item;
                      *item.mutable_feature_class_description() = simple_description(fc);
                      // The store keeps no count for a class, so all features are walked for each
                      // listed class. The mutex held by streamed keeps the features from changing
                      // between one count and the next.
                      item.set_feature_count(std::count_if(
                          c_.store.features.begin(), c_.store.features.end(),
                          [&](const auto& f) { return f.second.description.feature_class_id() == id; }));
                      out.push_back(std::move(item));
                    }
                    return grpc::Status::OK;
                  });
}

// ---- model tree ----------------------------------------------------------------------------

namespace {
grpc::Status link_not_found(std::int64_t id) {
  return refuse(grpc::StatusCode::NOT_FOUND, "node link " + std::to_string(id) + " not found", "NodeLinkNotFound");
}

std::vector<const ::NodeLink*> children_of(const StableStore& store, std::int64_t link_id) {
  std::vector<const ::NodeLink*> out;
  // A link knows its parent but not its children, so every link is looked at. Parent id 0 gives
  // the links at the top of the tree. The pointers lead into the store and may be used only while
  // the mutex is held.
  for (const auto& [id, l] : store.links)
    if (l.parent_id() == link_id) out.push_back(&l);
  // The sort is stable, so children with equal ranks keep the order in which the links were walked
  // and the answer stays the same from call to call.
  std::stable_sort(out.begin(), out.end(),
                   [](const ::NodeLink* a, const ::NodeLink* b) { return a->sibling_rank() < b->sibling_rank(); });
  return out;
}

// What the caller of the running call may read, for the lists of the model tree (the caller
// holds the store's lock): an element by its rights, a feature by its class's, a link by what
// it points to.
bool reads_element(const StableContext& c, std::int64_t id) {
  // In caller_level_on the kind 1 stands for an element and 2 for a model property, as in
  // right_target_owner. An element that is not stored counts as not readable, so code that has
  // passed this test can look it up without a further check.
  auto e = c.store.elements.find(id);
  return e != c.store.elements.end() && c.classes.caller_level_on(1, id, e->second.body().owner_id()) >= 1;
}
bool reads_feature(const StableContext& c, std::int64_t id) {
  auto f = c.store.features.find(id);
  if (f == c.store.features.end()) return false;
  const auto level = c.classes.caller_level(f->second.description.feature_class_id());
  // When the caller has no level for the class at all, only an admin may read the feature.
  return level ? *level >= 1 : c.classes.caller_is_admin();
}
bool reads_link(const StableContext& c, const ::NodeLink& l) {
  // Target type 0 is an element and anything else is treated as a feature. A link whose target is
  // not stored is therefore never readable.
  return l.target_type() == 0 ? reads_element(c, l.ref_id()) : reads_feature(c, l.ref_id());
}

} // namespace

grpc::Status StableDivaService::CreateElement(grpc::ServerContext* context, const ::CreateElementRequest* request,
                                              ::DivaElement* reply) {
  return unary(c_, context, "/KyrStableDivaApi/CreateElement", request, [&] {
    // A label is unique per owner and not across owners: two owners may each have an element
    // "Site". The search comes before the id is taken, so a refused request leaves the counter
    // alone.
    for (const auto& [id, e] : c_.store.elements)
      if (e.body().label() == request->label() && e.body().owner_id() == request->owner_id())
        return refuse(grpc::StatusCode::ALREADY_EXISTS, "element " + request->label() + " exists",
                      "ElementNameNotUnique");
    ::DivaElement e;
    e.set_id(c_.store.next_element_id++);
    e.mutable_body()->set_label(request->label());
    e.mutable_body()->set_owner_id(request->owner_id());
    c_.store.elements[e.id()] = e;
    *reply = e;
    return grpc::Status::OK;
  });
}

namespace {
// Declared ahead of its definition, because CreateLinkAdjacency sorts and stands earlier than the
// helpers the sorting is built from.
std::vector<::NodeLink> sort_children(StableStore& store, const FeatureClassService& classes,
                                      const ::SetAutoSortingRequest& r);

// The text of a cell or a model property value, for matching a constrained value to its row.
std::string key_text(const ::DataTableValue& v) {
  // The two overloads must write the same text for the same value, since add_constrained_values
  // compares their results: the integer 7 gives "7" from a table cell and from a property value.
  // Decimal numbers and unset values give an empty text.
  switch (v.value_case()) {
  case ::DataTableValue::kBoolValue: return v.bool_value() ? "true" : "false";
  case ::DataTableValue::kIntValue: return std::to_string(v.int_value());
  case ::DataTableValue::kStringValue: return v.string_value();
  default: return {};
  }
}
std::string key_text(const ::DivaPropertyValueInner& v) {
  switch (v.value_case()) {
  case ::DivaPropertyValueInner::kBoolValue: return v.bool_value() ? "true" : "false";
  case ::DivaPropertyValueInner::kIntValue: return std::to_string(v.int_value());
  case ::DivaPropertyValueInner::kStringValue: return v.string_value();
  default: return {};
  }
}

// A listed value of a constrained property carries the values of the property's columns in the
// row whose key the value holds (nothing when no row has that key).
void add_constrained_values(StableStore& store, ::DivaPropertyValue& v) {
  // The old values are cleared before anything can return, so a second call on the same message
  // does not append a second set, and a value that no longer finds its row keeps none.
  v.clear_constrained_values();
  if (!v.property().has_constrained_data() || !v.has_value()) return;
  const auto& data = v.property().constrained_data();
  ::DataTableDescription d;
  d.set_schema_name(data.table().schema_name());
  d.set_table_name(data.table().table_name());
  const StableTable* t = find_table(store, d);
  const std::string key = key_text(v.value());
  // An empty key text stands for a value that cannot serve as a key. Going on with it would match
  // rows whose own key cell also gives an empty text.
  if (!t || t->columns.empty() || key.empty()) return;
  const std::string& key_column = t->columns.front().column_name();
  for (const auto& row : t->rows) {
    auto k = row.find(key_column);
    if (k == row.end() || key_text(k->second) != key) continue;
    // Each field gives exactly one output, in the order of the fields. A cell the row lacks
    // becomes not_set and is not skipped, so the second value still belongs to the second field
    // when the first has no cell.
    for (const auto& field : data.fields()) {
      auto* out = v.add_constrained_values();
      auto cell = row.find(field.column_name());
      if (cell == row.end()) out->mutable_not_set();
      else if (cell->second.has_string_value()) out->set_string_value(cell->second.string_value());
      else if (cell->second.has_int_value()) out->set_int_value(cell->second.int_value());
      else if (cell->second.has_double_value()) out->set_float_value(cell->second.double_value());
      else if (cell->second.has_float_value()) out->set_float_value(cell->second.float_value());
      else if (cell->second.has_bool_value()) out->set_bool_value(cell->second.bool_value());
      else out->mutable_not_set();
    }
    // The first matching row decides. Without this return, another row with the same key text
    // would append its values behind the first set.
    return;
  }
}
} // namespace

grpc::Status StableDivaService::CreateLinkAdjacency(grpc::ServerContext* context,
                                                    const ::CreateLinkAdjacencyRequest* request, ::NodeLink* reply) {
  return unary(c_, context, "/KyrStableDivaApi/CreateLinkAdjacency", request, [&] {
    // Parent 0 places the link at the top of the tree and needs no lookup. The parent and the
    // target are both checked before an id is taken, so a refused request leaves neither a link
    // nor a gap in the ids.
    if (request->parent_id() != 0 && !c_.store.links.contains(request->parent_id()))
      return link_not_found(request->parent_id());
    if (request->target_type() == 0 && !c_.store.elements.contains(request->ref_id()))
      return refuse(grpc::StatusCode::NOT_FOUND, "element not found", "ElementNotFound");
    if (request->target_type() == 1 && !c_.store.features.contains(request->ref_id()))
      return feature_not_found(request->ref_id());
    ::NodeLink l;
    l.set_id(c_.store.next_link_id++);
    l.set_ref_id(request->ref_id());
    l.set_target_type(request->target_type());
    l.set_parent_id(request->parent_id());
    l.set_owner_id(request->owner_id());
    l.set_sibling_rank(request->sibling_rank());
    c_.store.links[l.id()] = l;
    // Marks the feature's description as placed in the tree; the lookup finds an existing feature
    // because of the check above. ForceUnlinkFeature clears the mark.
    if (request->target_type() == 1) c_.store.features[request->ref_id()].description.set_feature_is_linked(true);
    // Under a parent with a stored sort rule the children are renumbered at once, so the rank
    // given in the request may be replaced. The link is then read again from the store, or the
    // answer would show the old rank.
    if (auto rule = c_.store.auto_sort_rules.find(request->parent_id()); rule != c_.store.auto_sort_rules.end()) {
      sort_children(c_.store, c_.classes, rule->second);
      l = c_.store.links[l.id()];
    }
    *reply = l;
    return grpc::Status::OK;
  });
}

grpc::Status StableDivaService::DeleteLinkAdjacency(grpc::ServerContext* context, const ::ObjectIdRequest* request,
                                                    ::Empty*) {
  return unary(c_, context, "/KyrStableDivaApi/DeleteLinkAdjacency", request, [&] {
    if (!c_.store.links.contains(request->id())) return link_not_found(request->id());
    // Only a link without children can go; otherwise its children would name a parent that no
    // longer exists. The refusal lists those children, so the client can see what has to be
    // removed first.
    if (const auto children = children_of(c_.store, request->id()); !children.empty())
      return refuse_with(grpc::StatusCode::FAILED_PRECONDITION, "the link has child links", "LinkHasChildLinks",
                         "child_links", node_links_json(children));
    c_.store.links.erase(request->id());
    return grpc::Status::OK;
  });
}

grpc::Status StableDivaService::GetAllChildElementInfosForNodeLink(grpc::ServerContext* context,
                                                                   const ::ObjectIdRequest* request,
                                                                   ::GetAllChildElementInfosForNodeLinkResponse* reply) {
  return unary(c_, context, "/KyrStableDivaApi/GetAllChildElementInfosForNodeLink", request, [&] {
    if (auto listed = list_filter(c_.state, *context, ListedBy::LinkTarget); !listed.ok()) return listed;
    if (!c_.store.links.contains(request->id())) return link_not_found(request->id());
    for (const ::NodeLink* child : children_of(c_.store, request->id())) {
      // This test also drops links whose target is not stored. The lookups with square brackets
      // below therefore find an existing element or feature and do not create an empty one by
      // accident.
      if (!reads_link(c_, *child)) continue;
      if (child->target_type() == 0) {
        auto* e = reply->add_element_children();
        *e->mutable_element() = c_.store.elements[child->ref_id()];
        *e->mutable_node_link() = *child;
        // Counts all links below the child, including those whose targets the caller may not read,
        // so the number can be higher than what a listing of that child returns.
        e->set_child_count(static_cast<std::int64_t>(children_of(c_.store, child->id()).size()));
      } else {
        const auto& f = c_.store.features[child->ref_id()];
        auto* info = reply->add_feature_children();
        if (auto fc = c_.classes.description(f.description.feature_class_id()))
          *info->mutable_feature_class_description() = simple_description(*fc);
        *info->mutable_feature_description() = f.description;
        *info->mutable_node_link() = *child;
      }
    }
    return grpc::Status::OK;
  });
}

grpc::Status StableDivaService::ListElements(grpc::ServerContext* context, const ::ListElementsRequest* request,
                                             grpc::ServerWriter<::ElementWithParentCount>* writer) {
  return streamed(c_, context, "/KyrStableDivaApi/ListElements", request, writer,
                  [&](std::vector<::ElementWithParentCount>& out) {
                    if (auto listed = list_filter(c_.state, *context, ListedBy::Element); !listed.ok()) return listed;
                    for (const auto& [element_id, e] : c_.store.elements) {
                      const auto id = element_id; // a plain local: lambdas capture it on every compiler
                      // The owner filter applies only when the request sets it; after that,
                      // elements the caller may not read are passed over.
                      if (request->has_owner_id() && e.body().owner_id() != request->owner_id()) continue;
                      if (!reads_element(c_, id)) continue;
                      ::ElementWithParentCount item;
                      *item.mutable_element() = e;
                      // The parent count is the number of links that place this element, links at
                      // the top of the tree included. An element placed twice gets 2 and one that
                      // is not placed gets 0.
                      item.set_parent_count(std::count_if(c_.store.links.begin(), c_.store.links.end(), [&](const auto& l) {
                        return l.second.target_type() == 0 && l.second.ref_id() == id;
                      }));
                      out.push_back(std::move(item));
                    }
                    return grpc::Status::OK;
                  });
}

grpc::Status StableDivaService::ListDivaPropertyValues(grpc::ServerContext* context, const ::ObjectIdRequest* request,
                                                       grpc::ServerWriter<::DivaPropertyValue>* writer) {
  return streamed(c_, context, "/KyrStableDivaApi/ListDivaPropertyValues", request, writer,
                  [&](std::vector<::DivaPropertyValue>& out) {
                    if (auto listed = list_filter(c_.state, *context, ListedBy::ModelProperty); !listed.ok()) return listed;
                    // The values of the node's element first, then those it inherits from the
                    // elements above it, nearest first; only of descriptions the caller may read.
                    std::set<std::int64_t> seen;
                    // Climbs from the asked link to its parent and on to the top. Parent 0 is no
                    // stored link, so the lookup there ends the loop; an unknown start id ends it
                    // at once with an empty list. The step stands in the loop's head, so the
                    // continue for a feature link still climbs.
                    for (auto l = c_.store.links.find(request->id()); l != c_.store.links.end();
                         l = c_.store.links.find(l->second.parent_id())) {
                      // A link that is met a second time ends the climb, so a ring of parents
                      // could not keep the call, and with it the mutex, busy for ever.
                      if (!seen.insert(l->first).second) break;
                      if (l->second.target_type() != 0) continue;
                      for (const auto& v : c_.store.property_values) {
                        if (v.element_link().element().id() != l->second.ref_id()) continue;
                        auto d = c_.store.property_descs.find(v.property().id());
                        // The owner in the stored description counts, since it may have changed
                        // after the value was written. The copy inside the value is used only when
                        // the description is no longer stored.
                        const std::int32_t owner = d != c_.store.property_descs.end() ? d->second.owner_id() : v.property().owner_id();
                        if (c_.classes.caller_level_on(2, v.property().id(), owner) >= 1) {
                          out.push_back(v);
                          // The constrained values are filled into the copy in the reply; the
                          // stored value stays without them and the table is read afresh on each
                          // call.
                          add_constrained_values(c_.store, out.back());
                        }
                      }
                    }
                    return grpc::Status::OK;
                  });
}

// ---- model tree management (KyrDiva) -------------------------------------------------------

namespace {
grpc::Status element_not_found(std::int64_t id) {
  return refuse(grpc::StatusCode::NOT_FOUND, "element " + std::to_string(id) + " not found", "ElementNotFound");
}
grpc::Status property_not_found(std::int64_t id) {
  return refuse(grpc::StatusCode::NOT_FOUND, "property " + std::to_string(id) + " not found",
                "ElementPropertyNotFound");
}

// The first link that places the element, if any.
const ::NodeLink* first_link_of(const StableStore& store, std::int64_t element_id) {
  // An element can be placed by several links. The first one in the order of the store is taken,
  // so a value always shows the same placement as long as that link exists.
  for (const auto& [id, l] : store.links)
    if (l.target_type() == 0 && l.ref_id() == element_id) return &l;
  return nullptr;
}

::LinkedElement linked(const StableStore& store, const ::NodeLink& link) {
  ::LinkedElement out;
  // A link whose element is not stored gives an answer with the link alone. The child count covers
  // all direct children, elements and features alike.
  if (auto e = store.elements.find(link.ref_id()); e != store.elements.end()) *out.mutable_element() = e->second;
  *out.mutable_node_link() = link;
  out.set_child_count(static_cast<std::int64_t>(children_of(store, link.id()).size()));
  return out;
}

// The links to what the caller reads, of one target type (-1: all).
std::vector<::NodeLink> links_where(const StableContext& c, int target_type) {
  std::vector<::NodeLink> out;
  for (const auto& [id, l] : c.store.links)
    if ((target_type < 0 || l.target_type() == target_type) && reads_link(c, l)) out.push_back(l);
  return out;
}

// The text a value sorts by.
std::string value_text(const ::DivaPropertyValueInner& v) {
  switch (v.value_case()) {
  case ::DivaPropertyValueInner::kIntValue: return std::to_string(v.int_value());
  case ::DivaPropertyValueInner::kDoubleValue: return std::to_string(v.double_value());
  // Booleans become "0" and "1" here, so false sorts before true. key_text writes them as words
  // instead, because there the text is matched and not ordered.
  case ::DivaPropertyValueInner::kBoolValue: return v.bool_value() ? "1" : "0";
  case ::DivaPropertyValueInner::kStringValue: return v.string_value();
  default: return "";
  }
}

// What a child sorts by: a number or a text; none sorts last in either order.
struct SortKey {
  // At most one of the two is filled: integers, decimals and booleans of features give a number,
  // while labels, property values and text attributes give a text. With neither, the child has
  // nothing to sort by.
  std::optional<double> number;
  std::optional<std::string> text;
  bool none() const { return !number && !text; }
};

SortKey feature_key(const StableStore& store, const FeatureClassService& classes, std::int64_t feature_id,
                    const std::string& attribute) {
  // The attribute is looked up by name in the class of this feature, so features of different
  // classes below one link can each use their own attribute of that name. If the feature, its
  // class, the attribute or its value is missing, the key is empty and the feature goes to the
  // end.
  auto f = store.features.find(feature_id);
  if (f == store.features.end()) return {};
  const auto fc = classes.description(f->second.description.feature_class_id());
  if (!fc) return {};
  for (const auto& a : fc->feature_attribute_descriptions()) {
    if (a.name() != attribute) continue;
    auto v = f->second.attribute_values.find(a.id());
    if (v == f->second.attribute_values.end()) return {};
    const ::AttributeValue& value = v->second;
    switch (value.value_case()) {
    case ::AttributeValue::kIntValue: return {static_cast<double>(value.int_value()), std::nullopt};
    case ::AttributeValue::kFloatValue: return {value.float_value(), std::nullopt};
    case ::AttributeValue::kBoolValue: return {value.bool_value() ? 1.0 : 0.0, std::nullopt};
    case ::AttributeValue::kStringValue: return {std::nullopt, value.string_value()};
    default: return {};
    }
  }
  return {};
}

// Orders the children of a link and renumbers their sibling ranks, then does the same below each
// child; the direct children in order.
std::vector<::NodeLink> sort_children(StableStore& store, const FeatureClassService& classes,
                                      const ::SetAutoSortingRequest& r) {
  const bool by_attribute = r.sort_by_case() == ::SetAutoSortingRequest::kAttributeName;
  std::vector<std::pair<SortKey, std::int64_t>> keyed;
  // The children come in their present order, and the stable sort below keeps that order where
  // keys are equal. Sorting twice by the same rule therefore changes nothing.
  for (const ::NodeLink* child : children_of(store, r.node_link_id())) {
    SortKey key;
    if (auto e = store.elements.find(child->ref_id()); child->target_type() == 0 && e != store.elements.end())
      key.text = e->second.body().label();
    // An element starts with its label as key. Under an attribute rule, a model property value of
    // the given name replaces the label, and an element without such a value keeps it. A feature
    // has a key only under an attribute rule.
    if (by_attribute && child->target_type() == 0)
      for (const auto& v : store.property_values)
        if (v.element_link().element().id() == child->ref_id() && v.property().name() == r.attribute_name())
          key = {std::nullopt, value_text(v.value())};
    if (by_attribute && child->target_type() == 1) key = feature_key(store, classes, child->ref_id(), r.attribute_name());
    keyed.emplace_back(std::move(key), child->id());
  }
  const bool descending = r.sort_order() == 1;
  std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
    const SortKey& x = a.first;
    const SortKey& y = b.first;
    // The keys "b", 2, none and 1 come out as 1, 2, "b", none when ascending and as "b", 2, 1,
    // none when descending. Keyless children are dealt with first, so the order never moves them
    // to the front, and two of them count as equal, which the sort needs to stay consistent.
    if (x.none() || y.none()) return !x.none() && y.none();
    if (x.number && y.number) return descending ? *x.number > *y.number : *x.number < *y.number;
    if (x.number != std::nullopt) return !descending; // numbers before texts when ascending
    if (y.number != std::nullopt) return descending;
    return descending ? *x.text > *y.text : *x.text < *y.text;
  });
  std::vector<::NodeLink> out;
  std::int32_t rank = 0;
  // Ranks are given out anew from 0 without gaps, whatever they were before. The copy for the
  // answer is taken after the rank is set, so it shows the new number.
  for (const auto& [key, id] : keyed) {
    store.links[id].set_sibling_rank(rank++);
    out.push_back(store.links[id]);
  }
  // The same rule is applied to each child that has children itself, with only the link id
  // exchanged, so one call orders the whole branch. The recursion ends at links without children.
  for (const auto& [key, id] : keyed) {
    if (children_of(store, id).empty()) continue;
    ::SetAutoSortingRequest below = r;
    below.set_node_link_id(id);
    sort_children(store, classes, below);
  }
  return out;
}

// The features below a link that the caller reads, depth first by sibling rank.
void features_below(const StableContext& c, std::int64_t link_id, std::vector<const ::NodeLink*>& out) {
  for (const ::NodeLink* child : children_of(c.store, link_id)) {
    // A feature the caller may not read is left out, but the walk still goes on below it, so
    // readable features further down are found.
    if (child->target_type() == 1 && reads_feature(c, child->ref_id())) out.push_back(child);
    features_below(c, child->id(), out);
  }
}

bool boxes_meet(const ::BoundingBox& a, const ::BoundingBox& b) {
  auto extent = [](const ::BoundingBox& x, int axis, bool high) {
    auto c = [&](const ::Point& p) { return axis == 0 ? p.x() : axis == 1 ? p.y() : p.z(); };
    double lo = c(x.o()), hi = c(x.o());
    // Along one axis each edge moves either the lower or the upper end, depending on its sign,
    // which gives the same range as all eight corners. With o.x 5, u.x -2 and v.x 3 the range is 3
    // to 8.
    for (const ::Point* d : {&x.u(), &x.v(), &x.w()}) (c(*d) < 0 ? lo : hi) += c(*d);
    return high ? hi : lo;
  };
  // Boxes that only touch meet, because just a real gap on some axis separates them.
  for (int axis = 0; axis < 3; ++axis)
    if (extent(a, axis, true) < extent(b, axis, false) || extent(b, axis, true) < extent(a, axis, false)) return false;
  return true;
}
} // namespace

namespace {
// Sets (or with no text removes) the "M_AUTO_SORTING" value of the element of a node link; the
// description is made on first use, owned by the caller.
void keep_auto_sort_value(StableContext& c, std::int64_t link_id, const std::string* json) {
  // The value belongs to the element and not to the link: an element that is placed twice has one
  // sorting value for both places. A link that is unknown or leads to a feature has no element to
  // hold it, and nothing is changed.
  auto l = c.store.links.find(link_id);
  if (l == c.store.links.end() || l->second.target_type() != 0) return;
  const std::int64_t element = l->second.ref_id();
  constexpr const char* kName = "M_AUTO_SORTING";
  auto d = std::find_if(c.store.property_descs.begin(), c.store.property_descs.end(),
                        [&](const auto& p) { return p.second.name() == kName; });
  // The old value is removed in either case, which makes setting a rule again a replacement and
  // not a second entry. If the description does not exist yet, no value can refer to it and
  // nothing is erased.
  std::erase_if(c.store.property_values, [&](const ::DivaPropertyValue& v) {
    return d != c.store.property_descs.end() && v.property().id() == d->first && v.element_link().element().id() == element;
  });
  if (!json) return;
  if (d == c.store.property_descs.end()) {
    ::DivaPropertyDesc p;
    p.set_id(c.store.next_property_desc_id++);
    p.set_name(kName);
    p.set_dtype(::AttributeDataType_Text);
    // The owner is found by name among the known users. If the caller is not among them, the owner
    // id stays unset.
    for (const auto& o : owners(c))
      if (o.name() == caller_name(c.state)) p.set_owner_id(o.id());
    d = c.store.property_descs.emplace(p.id(), p).first;
  }
  ::DivaPropertyValue v;
  // Element and description are stored inside the value as copies, taken as they are now.
  if (const ::NodeLink* first = first_link_of(c.store, element)) *v.mutable_element_link() = linked(c.store, *first);
  *v.mutable_property() = d->second;
  v.mutable_value()->set_string_value(*json);
  c.store.property_values.push_back(std::move(v));
}

// Renaming, giving away and deleting a model property need the admin right on it.
grpc::Status need_admin_on_property(const StableContext& c, const ::DivaPropertyDesc& p) {
  // Level 4 is the admin right, kind 2 a model property. The owner id goes along, so that the
  // answer can depend on who owns the property.
  if (c.classes.caller_level_on(2, p.id(), p.owner_id()) >= 4) return grpc::Status::OK;
  return refuse(grpc::StatusCode::PERMISSION_DENIED, "no admin access to model property " + std::to_string(p.id()),
                "AccessDenied");
}
} // namespace

// Opens a unary method up to the return type of the lambda; the braces written after the macro are
// the lambda's body, and KYR_DIVA_END_ closes the call and the method. The method name also makes
// the recorded path, so ChownElement is recorded as /KyrDiva/ChownElement. The body writes its
// answer through out, which some methods leave unused.
#define KYR_DIVA_UNARY_(Method, Req, Rep) \
  grpc::Status DivaService::Method(grpc::ServerContext* context, const Req* request, Rep* reply) { \
    [[maybe_unused]] Rep* const out = reply; \
    return unary(c_, context, "/KyrDiva/" #Method, request, [&]() -> grpc::Status
// The streaming counterpart: the body fills items, and streamed sends them after the mutex is
// released. The written-out return type lets a body return statuses from several places.
#define KYR_DIVA_STREAM_(Method, Req, Rep) \
  grpc::Status DivaService::Method(grpc::ServerContext* context, const Req* request, grpc::ServerWriter<Rep>* writer) { \
    return streamed(c_, context, "/KyrDiva/" #Method, request, writer, [&](std::vector<Rep>& items) -> grpc::Status
#define KYR_DIVA_END_ ); }

KYR_DIVA_UNARY_(ChownElement, ::ChownFeatureClassRequest, ::Empty) {
  // The request's fields are borrowed from feature classes: feature_class_id is the id of the
  // element, and owner_name is the label the element gets, not the name of a user.
  auto e = c_.store.elements.find(request->feature_class_id());
  if (e == c_.store.elements.end()) return element_not_found(request->feature_class_id());
  // Giving an element away needs the admin right on it; the new owner's names stay unique.
  if (c_.classes.caller_level_on(1, e->first, e->second.body().owner_id()) < 4)
    return refuse(grpc::StatusCode::PERMISSION_DENIED, "no admin access to element " + std::to_string(e->first),
                  "AccessDenied");
  // The element itself is left out of the search, so giving it to an owner under the label it
  // already has is not refused because of itself. Owner and label change together and only after
  // this check.
  for (const auto& [id, other] : c_.store.elements)
    if (id != e->first && other.body().owner_id() == request->owner_id() && other.body().label() == request->owner_name())
      return refuse(grpc::StatusCode::ALREADY_EXISTS, "the owner has an element " + request->owner_name(),
                    "ElementNameNotUnique");
  e->second.mutable_body()->set_owner_id(request->owner_id());
  e->second.mutable_body()->set_label(request->owner_name());
  return grpc::Status::OK;
} KYR_DIVA_END_

KYR_DIVA_UNARY_(RenameElement, ::RenameFeatureClassRequest, ::Empty) {
  // Here too feature_class_id is the id of the element.
  auto e = c_.store.elements.find(request->feature_class_id());
  if (e == c_.store.elements.end()) return element_not_found(request->feature_class_id());
  e->second.mutable_body()->set_label(request->new_name());
  return grpc::Status::OK;
} KYR_DIVA_END_

KYR_DIVA_UNARY_(DeleteElement, ::IdRequest, ::Empty) {
  if (!c_.store.elements.contains(request->id())) return element_not_found(request->id());
  // The links that place the element are collected so that the refusal can list them. An element
  // goes only once no link leads to it, so no link is left pointing at nothing.
  std::vector<const ::NodeLink*> placed;
  for (const auto& [id, l] : c_.store.links)
    if (l.target_type() == 0 && l.ref_id() == request->id()) placed.push_back(&l);
  if (!placed.empty())
    return refuse_with(grpc::StatusCode::FAILED_PRECONDITION, "the element is linked", "ElementReferencedInDiva",
                       "node_links", node_links_json(placed));
  c_.store.elements.erase(request->id());
  // The property values of the element go with it. They are matched by the element id inside each
  // value, and the descriptions stay, since other elements may use them.
  std::erase_if(c_.store.property_values,
                [&](const ::DivaPropertyValue& v) { return v.element_link().element().id() == request->id(); });
  return grpc::Status::OK;
} KYR_DIVA_END_

KYR_DIVA_UNARY_(ForceUnlinkFeature, ::IdRequest, ::Empty) {
  // Removes every link to the feature, wherever it is placed, after which DeleteFeature no longer
  // refuses because of the model tree. An unknown feature is no error: nothing is removed and the
  // answer is OK.
  std::erase_if(c_.store.links, [&](const auto& l) { return l.second.target_type() == 1 && l.second.ref_id() == request->id(); });
  if (auto f = c_.store.features.find(request->id()); f != c_.store.features.end())
    f->second.description.set_feature_is_linked(false);
  return grpc::Status::OK;
} KYR_DIVA_END_

KYR_DIVA_UNARY_(UpdateLinkSiblingRank, ::UpdateLinkSiblingRankRequest, ::Empty) {
  auto l = c_.store.links.find(request->link_id());
  if (l == c_.store.links.end()) return link_not_found(request->link_id());
  // Only this link gets the new rank and its siblings are not renumbered. Two siblings may then
  // share a rank, in which case they are listed in the order of the store.
  l->second.set_sibling_rank(request->sibling_rank());
  return grpc::Status::OK;
} KYR_DIVA_END_

KYR_DIVA_UNARY_(GetLinkedElement, ::IdRequest, ::LinkedElement) {
  auto l = c_.store.links.find(request->id());
  // A link to a feature is answered like an unknown link, since there is no element to return.
  if (l == c_.store.links.end() || l->second.target_type() != 0) return link_not_found(request->id());
  *out = linked(c_.store, l->second);
  return grpc::Status::OK;
} KYR_DIVA_END_

KYR_DIVA_STREAM_(ListElementChildren, ::IdRequest, ::LinkedElement) {
  if (auto listed = list_filter(c_.state, *context, ListedBy::LinkTarget); !listed.ok()) return listed;
  // Id 0 is no stored link but asks for the elements at the top of the tree, so it is exempt from
  // the lookup.
  if (request->id() != 0 && !c_.store.links.contains(request->id())) return link_not_found(request->id());
  for (const ::NodeLink* child : children_of(c_.store, request->id()))
    if (child->target_type() == 0 && reads_link(c_, *child)) items.push_back(linked(c_.store, *child));
  return grpc::Status::OK;
} KYR_DIVA_END_

KYR_DIVA_STREAM_(ListFeatureChildren, ::IdRequest, ::NodeLink) {
  if (auto listed = list_filter(c_.state, *context, ListedBy::LinkTarget); !listed.ok()) return listed;
  // As for elements, id 0 asks for the features at the top of the tree.
  if (request->id() != 0 && !c_.store.links.contains(request->id())) return link_not_found(request->id());
  for (const ::NodeLink* child : children_of(c_.store, request->id()))
    if (child->target_type() == 1 && reads_link(c_, *child)) items.push_back(*child);
  return grpc::Status::OK;
} KYR_DIVA_END_

KYR_DIVA_STREAM_(ListAllElements, ::Empty, ::DivaElement) {
  if (auto listed = list_filter(c_.state, *context, ListedBy::Element); !listed.ok()) return listed;
  for (const auto& [id, e] : c_.store.elements)
    if (reads_element(c_, id)) items.push_back(e);
  return grpc::Status::OK;
} KYR_DIVA_END_

KYR_DIVA_STREAM_(ListParentsForFeature, ::IdRequest, ::NodeLink) {
  if (auto listed = list_filter(c_.state, *context, ListedBy::LinkTarget); !listed.ok()) return listed;
  // Gives the link above each placement of the feature, so a feature placed in two branches brings
  // two parents. A placement at the top of the tree has no parent and adds nothing.
  for (const auto& [id, l] : c_.store.links)
    if (l.target_type() == 1 && l.ref_id() == request->id())
      if (auto p = c_.store.links.find(l.parent_id()); p != c_.store.links.end() && reads_link(c_, p->second))
        items.push_back(p->second);
  return grpc::Status::OK;
} KYR_DIVA_END_

KYR_DIVA_STREAM_(ListModelsOfFeature, ::IdRequest, ::DivaElement) {
  if (auto listed = list_filter(c_.state, *context, ListedBy::Element); !listed.ok()) return listed;
  for (const auto& [id, l] : c_.store.links) {
    if (l.target_type() != 1 || l.ref_id() != request->id()) continue;
    // The model is the element at the top of the feature's branch.
    const ::NodeLink* top = &l;
    while (c_.store.links.contains(top->parent_id())) top = &c_.store.links.at(top->parent_id());
    if (auto e = c_.store.elements.find(top->ref_id());
        top->target_type() == 0 && e != c_.store.elements.end() && reads_element(c_, e->first))
      items.push_back(e->second);
  }
  return grpc::Status::OK;
} KYR_DIVA_END_

KYR_DIVA_STREAM_(ListAllFeatureLinks, ::Empty, ::NodeLink) {
  if (auto listed = list_filter(c_.state, *context, ListedBy::LinkTarget); !listed.ok()) return listed;
  // Target type 1 selects the links to features; reads_link inside has already left out those the
  // caller may not read.
  items = links_where(c_, 1);
  return grpc::Status::OK;
} KYR_DIVA_END_
KYR_DIVA_STREAM_(ListAllElementLinks, ::Empty, ::NodeLink) {
  if (auto listed = list_filter(c_.state, *context, ListedBy::LinkTarget); !listed.ok()) return listed;
  items = links_where(c_, 0);
  return grpc::Status::OK;
} KYR_DIVA_END_
KYR_DIVA_STREAM_(ListAllLinks, ::Empty, ::NodeLink) {
  if (auto listed = list_filter(c_.state, *context, ListedBy::LinkTarget); !listed.ok()) return listed;
  // The value -1 switches the filter on the target type off.
  items = links_where(c_, -1);
  return grpc::Status::OK;
} KYR_DIVA_END_

// ---- property descriptions and values ----

KYR_DIVA_UNARY_(CreateDivaPropertyDesc, ::CreateDivaPropertyDescRequest, ::DivaPropertyDesc) {
  const auto& d = request->property_desc();
  // Names of properties are unique over all owners, unlike the labels of elements. Sorting finds
  // values by the property's name, so two properties with one name could not be told apart there.
  for (const auto& [id, p] : c_.store.property_descs)
    if (p.name() == d.name()) return refuse(grpc::StatusCode::ALREADY_EXISTS, "property exists", "PropertyNameNotUnique");
  ::DivaPropertyDesc p;
  p.set_id(c_.store.next_property_desc_id++);
  p.set_name(d.name());
  p.set_dtype(d.dtype());
  p.set_owner_id(request->owner_id());
  if (d.has_constrained_data()) {
    // The named columns, each with an id and the type of the stored table's column (text for a
    // table or column the store does not hold); the table as stored when it is known.
    ::DataTableDescription named;
    named.set_schema_name(d.constrained_data().table().schema_name());
    named.set_table_name(d.constrained_data().table().table_name());
    const StableTable* t = find_table(c_.store, named);
    auto& data = *p.mutable_constrained_data();
    *data.mutable_table() = t ? t->description : d.constrained_data().table();
    for (const auto& c : d.constrained_data().columns()) {
      static constexpr std::array<::AttributeDataType, 5> kAttributeType{
          ::AttributeDataType_Integer, ::AttributeDataType_Double, ::AttributeDataType_Boolean, ::AttributeDataType_Text,
          ::AttributeDataType_Double};
      // Starts as 3, the text type, and changes only when the stored table has a column of that
      // name.
      int type = 3;
      if (t) {
        auto column = std::find_if(t->columns.begin(), t->columns.end(),
                                   [&](const ::DataTableColumn& tc) { return tc.column_name() == c.column_name(); });
        if (column != t->columns.end()) type = column->column_type();
      }
      auto& field = *data.add_fields();
      // The fields draw their ids from the same counter as the descriptions: a property with two
      // columns that gets id 10 has the fields 11 and 12, and the next property gets 13.
      field.set_id(c_.store.next_property_desc_id++);
      field.set_column_name(c.column_name());
      field.set_is_nullable(true);
      // The range test guards the array; a column type it does not know becomes text.
      field.set_datatype(type >= 0 && type < 5 ? kAttributeType[static_cast<std::size_t>(type)] : ::AttributeDataType_Text);
      field.set_info(c.info());
    }
  }
  c_.store.property_descs[p.id()] = p;
  *out = p;
  return grpc::Status::OK;
} KYR_DIVA_END_

KYR_DIVA_UNARY_(GetDivaPropertyDesc, ::IdRequest, ::DivaPropertyDesc) {
  auto p = c_.store.property_descs.find(request->id());
  if (p == c_.store.property_descs.end()) return property_not_found(request->id());
  *out = p->second;
  return grpc::Status::OK;
} KYR_DIVA_END_

KYR_DIVA_STREAM_(ListDivaPropertyDesc, ::Empty, ::DivaPropertyDesc) {
  if (auto listed = list_filter(c_.state, *context, ListedBy::ModelProperty); !listed.ok()) return listed;
  for (const auto& [id, p] : c_.store.property_descs)
    if (c_.classes.caller_level_on(2, id, p.owner_id()) >= 1) items.push_back(p);
  return grpc::Status::OK;
} KYR_DIVA_END_

KYR_DIVA_UNARY_(RenameDivaPropertyDesc, ::RenameFeatureClassRequest, ::Empty) {
  auto p = c_.store.property_descs.find(request->feature_class_id());
  if (p == c_.store.property_descs.end()) return property_not_found(request->feature_class_id());
  if (auto refused = need_admin_on_property(c_, p->second); !refused.ok()) return refused;
  p->second.set_name(request->new_name());
  // Each value carries its own copy of the property, so the name has to be changed there too.
  // sort_children compares the name in those copies and would otherwise no longer find the values
  // under the new name.
  for (auto& v : c_.store.property_values)
    if (v.property().id() == p->first) v.mutable_property()->set_name(request->new_name());
  return grpc::Status::OK;
} KYR_DIVA_END_

KYR_DIVA_UNARY_(ChownDivaPropertyDesc, ::ChangeFeatureClassSrsRequest, ::Empty) {
  auto p = c_.store.property_descs.find(request->feature_class_id());
  if (p == c_.store.property_descs.end()) return property_not_found(request->feature_class_id());
  if (auto refused = need_admin_on_property(c_, p->second); !refused.ok()) return refused;
  // The request is borrowed from the change of a class's SRS: srs_id is the id of the new owner
  // here. A negative id can be no owner and is refused.
  if (request->srs_id() < 0) return refuse(grpc::StatusCode::PERMISSION_DENIED, "no such owner", "AccessDenied");
  // The copies inside the values keep the old owner. ListDivaPropertyValues allows for that by
  // asking the stored description for its owner first.
  p->second.set_owner_id(request->srs_id());
  return grpc::Status::OK;
} KYR_DIVA_END_

KYR_DIVA_UNARY_(DeleteDivaPropertyDesc, ::IdRequest, ::Empty) {
  auto p = c_.store.property_descs.find(request->id());
  if (p == c_.store.property_descs.end()) return property_not_found(request->id());
  if (auto refused = need_admin_on_property(c_, p->second); !refused.ok()) return refused;
  c_.store.property_descs.erase(p);
  // The erase above made the iterator invalid, so the values are matched by the id from the
  // request. They go with the description, which leaves none that refer to a missing property.
  std::erase_if(c_.store.property_values, [&](const ::DivaPropertyValue& v) { return v.property().id() == request->id(); });
  return grpc::Status::OK;
} KYR_DIVA_END_

namespace {
// Sets or replaces the value of (element, description); `create` refuses an existing one and
// update a missing one.
grpc::Status put_value(StableStore& store, const ::CreateDivaPropertyValueRequest& r, bool create) {
  auto e = store.elements.find(r.element_id());
  if (e == store.elements.end()) return element_not_found(r.element_id());
  auto p = store.property_descs.find(r.property_id());
  if (p == store.property_descs.end()) return property_not_found(r.property_id());
  // An element has at most one value per property, and this search upholds that. The caller's flag
  // decides which result is an error: creating needs the pair to be new, updating needs it to
  // exist.
  auto existing = std::find_if(store.property_values.begin(), store.property_values.end(), [&](const auto& v) {
    return v.element_link().element().id() == r.element_id() && v.property().id() == r.property_id();
  });
  if (create && existing != store.property_values.end())
    return refuse(grpc::StatusCode::ALREADY_EXISTS, "the value exists", "PropertyNameNotUnique");
  if (!create && existing == store.property_values.end()) return property_not_found(r.property_id());
  ::DivaPropertyValue v;
  const ::NodeLink* link = first_link_of(store, r.element_id());
  // A placed element is stored with its first link and child count. One without a place gets the
  // element and an empty link, so that both parts are present in the value either way.
  if (link) *v.mutable_element_link() = linked(store, *link);
  else *v.mutable_element_link()->mutable_element() = e->second, v.mutable_element_link()->mutable_node_link();
  *v.mutable_property() = p->second;
  *v.mutable_value() = r.value();
  // An update writes over the entry in its place, so the values keep their order in the list; a
  // new value goes to the end.
  if (existing != store.property_values.end()) *existing = std::move(v);
  else store.property_values.push_back(std::move(v));
  return grpc::Status::OK;
}
} // namespace

KYR_DIVA_UNARY_(CreateDivaPropertyValue, ::CreateDivaPropertyValueRequest, ::Empty) {
  return put_value(c_.store, *request, true);
} KYR_DIVA_END_
KYR_DIVA_UNARY_(UpdateDivaPropertyValue, ::CreateDivaPropertyValueRequest, ::Empty) {
  return put_value(c_.store, *request, false);
} KYR_DIVA_END_

KYR_DIVA_UNARY_(DeleteDivaPropertyValue, ::DeleteDivaPropertyValueRequest, ::Empty) {
  // The number of erased entries tells whether the pair existed; 0 is answered as not found.
  const auto n = std::erase_if(c_.store.property_values, [&](const ::DivaPropertyValue& v) {
    return v.element_link().element().id() == request->element_id() && v.property().id() == request->property_id();
  });
  if (n == 0) return property_not_found(request->property_id());
  return grpc::Status::OK;
} KYR_DIVA_END_

KYR_DIVA_STREAM_(ListDivaPropertyValues, ::ListDivaPropertyValuesRequest, ::DivaPropertyValue) {
  for (const auto& v : c_.store.property_values) {
    // The request selects by element or by property. Anything but an element id is read as a
    // property id.
    const bool match = request->selector_case() == ::ListDivaPropertyValuesRequest::kElementId
                           ? v.element_link().element().id() == request->element_id()
                           : v.property().id() == request->property_id();
    if (!match) continue;
    ::DivaPropertyValue item = v;
    // The stored copies date from when the value was written. Link, child count and description
    // are therefore taken anew from the store for the reply, while the stored value stays as it
    // is.
    if (const ::NodeLink* link = first_link_of(c_.store, v.element_link().element().id()))
      *item.mutable_element_link() = linked(c_.store, *link);
    if (auto p = c_.store.property_descs.find(v.property().id()); p != c_.store.property_descs.end())
      *item.mutable_property() = p->second;
    add_constrained_values(c_.store, item);
    items.push_back(std::move(item));
  }
  return grpc::Status::OK;
} KYR_DIVA_END_

// ---- sorting ----

KYR_DIVA_STREAM_(SortDivaElementsBy, ::SetAutoSortingRequest, ::NodeLink) {
  if (!c_.store.links.contains(request->node_link_id())) return link_not_found(request->node_link_id());
  // Sorts once and stores no rule, so a link added later keeps the rank it came with. The ranks
  // change throughout the branch, but only the direct children are returned.
  items = sort_children(c_.store, c_.classes, *request);
  return grpc::Status::OK;
} KYR_DIVA_END_

KYR_DIVA_UNARY_(SetAutoSorting, ::SetAutoSortingRequest, ::SetAutoSortingResponse) {
  if (!c_.store.links.contains(request->node_link_id())) return link_not_found(request->node_link_id());
  // For link 5, ascending by the attribute Name, the text is
  // {"node_link_id":5,"order":"Ascending","object_property":"Name","kind":0,"sortOrder":0,"attributeName":"Name","dynamicColorScaleId":-1}.
  // The attribute name goes through json_text, because it may contain quotes. Under a colour scale
  // the name is empty and the id takes the place of -1.
  std::string json = "{\"node_link_id\":" + std::to_string(request->node_link_id()) + ",\"order\":\"" +
                     (request->sort_order() == 1 ? "Descending" : "Ascending") + "\",";
  json += request->sort_by_case() == ::SetAutoSortingRequest::kAttributeName
              ? "\"object_property\":" + json_text(request->attribute_name())
              : "\"dynamic_color_scale\":" + std::to_string(request->dynamic_color_scale_id());
  // The fields the desktop reads back from the stored rule: kind (0 object property, 1 colour
  // scale), sortOrder, attributeName, dynamicColorScaleId.
  const bool by_attribute = request->sort_by_case() == ::SetAutoSortingRequest::kAttributeName;
  json += ",\"kind\":" + std::string(by_attribute ? "0" : "1") + ",\"sortOrder\":" +
          std::to_string(request->sort_order()) + ",\"attributeName\":" +
          json_text(by_attribute ? request->attribute_name() : std::string()) + ",\"dynamicColorScaleId\":" +
          std::to_string(by_attribute ? -1 : request->dynamic_color_scale_id()) + "}";
  // The rule is kept three times: as JSON, as the request itself, which CreateLinkAdjacency uses
  // to sort again, and as a property value of the element. RemoveAutoSorting has to clear all
  // three, so a change to one place needs the others to follow.
  c_.store.auto_sorting[request->node_link_id()] = json;
  c_.store.auto_sort_rules[request->node_link_id()] = *request;
  keep_auto_sort_value(c_, request->node_link_id(), &json);
  // Applied at once, so the children are in order before the first link is added under the rule.
  // Without an attribute name, elements are sorted by their labels.
  sort_children(c_.store, c_.classes, *request);
  out->set_inserted_json(json);
  return grpc::Status::OK;
} KYR_DIVA_END_

KYR_DIVA_UNARY_(RemoveAutoSorting, ::ObjectIdRequest, ::Empty) {
  // The stored JSON serves as the sign that a rule exists. An existing link without a rule is
  // therefore answered as not found, just like an unknown one. The ranks stay as the last sort
  // left them.
  if (!c_.store.auto_sorting.erase(request->id())) return link_not_found(request->id());
  c_.store.auto_sort_rules.erase(request->id());
  keep_auto_sort_value(c_, request->id(), nullptr);
  return grpc::Status::OK;
} KYR_DIVA_END_

KYR_DIVA_STREAM_(GetParentLabelsByRankOfFeatures, ::GetParentLabelsByRankOfFeaturesRequest, ::DiVaLabel) {
  if (auto listed = list_filter(c_.state, *context, ListedBy::Element); !listed.ok()) return listed;
  // Rank 0 is the element directly above the feature, rank 1 the one above it, and so on.
  for (const std::int64_t feature : request->feature_ids())
    for (const auto& [id, l] : c_.store.links) {
      if (l.target_type() != 1 || l.ref_id() != feature) continue;
      const ::NodeLink* at = c_.store.links.contains(l.parent_id()) ? &c_.store.links.at(l.parent_id()) : nullptr;
      // Climbs one link per rank and stops early at the top. For a feature in a group in a model,
      // rank 0 gives the group, rank 1 the model, and rank 2 runs past the top and gives nothing.
      for (int r = 0; at && r < request->rank(); ++r)
        at = c_.store.links.contains(at->parent_id()) ? &c_.store.links.at(at->parent_id()) : nullptr;
      // The target type and the right to read are settled before the label is fetched.
      // reads_element is true only for stored elements, so the at() below does not throw.
      if (!at || at->target_type() != 0 || !reads_element(c_, at->ref_id())) continue;
      ::DiVaLabel label;
      label.set_feature_id(feature);
      label.set_diva_label(c_.store.elements.at(at->ref_id()).body().label());
      items.push_back(std::move(label));
    }
  return grpc::Status::OK;
} KYR_DIVA_END_

// ---- geometry and the OGC search ----

KYR_DIVA_UNARY_(GetBboxFromDiva, ::GetFeatureBboxTransformedRequest, ::GetBboxFromDivaResponse) {
  if (auto listed = list_filter(c_.state, *context, ListedBy::Feature); !listed.ok()) return listed;
  if (!c_.store.links.contains(request->id())) return link_not_found(request->id());
  std::vector<const ::NodeLink*> below;
  features_below(c_, request->id(), below);
  // If no readable feature with a box lies below the link, these zeros stay and the answer is a
  // box of no size at the origin.
  double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
  bool first = true;
  for (const ::NodeLink* l : below) {
    auto f = c_.store.features.find(l->ref_id());
    if (f == c_.store.features.end() || !f->second.description.has_box()) continue;
    const ::BoundingBox& b = f->second.description.box();
    for (int axis = 0; axis < 3; ++axis) {
      auto c = [&](const ::Point& p) { return axis == 0 ? p.x() : axis == 1 ? p.y() : p.z(); };
      double l0 = c(b.o()), h0 = c(b.o());
      // Negative edges lower the lower end and the others raise the upper one, so a box given from
      // any of its corners yields the right range.
      for (const ::Point* d : {&b.u(), &b.v(), &b.w()}) (c(*d) < 0 ? l0 : h0) += c(*d);
      // The first box replaces the starting zeros. Without the flag, the origin would always be
      // part of the result: boxes from 100 to 200 would give 0 to 200.
      lo[axis] = first ? l0 : std::min(lo[axis], l0);
      hi[axis] = first ? h0 : std::max(hi[axis], h0);
    }
    // Set after all three axes are done, so that x, y and z of the first box are each taken over
    // as they are.
    first = false;
  }
  *out->mutable_bbox() = axis_box({lo[0], lo[1], lo[2]}, {hi[0], hi[1], hi[2]});
  if (request->has_srs()) *out->mutable_srs() = request->srs();
  else out->mutable_srs()->set_srs_id(0);
  return grpc::Status::OK;
} KYR_DIVA_END_

KYR_DIVA_STREAM_(GetGeometryIdsFromDiva, ::IdRequest, ::LinkAndGeometryId) {
  if (auto listed = list_filter(c_.state, *context, ListedBy::Feature); !listed.ok()) return listed;
  if (!c_.store.links.contains(request->id())) return link_not_found(request->id());
  std::vector<const ::NodeLink*> below;
  features_below(c_, request->id(), below);
  // One item per placement: a feature that is placed twice below the link appears twice, with
  // different link ids.
  for (const ::NodeLink* l : below) {
    ::LinkAndGeometryId item;
    item.set_link_id(l->id());
    item.set_geometry_id(l->ref_id());
    items.push_back(item);
  }
  return grpc::Status::OK;
} KYR_DIVA_END_

KYR_DIVA_STREAM_(FetchAllChildrenMatchingFilterForOgcApi, ::FetchAllChildrenMatchingFilterForOgcApiRequest,
                 ::OgcFeatureFilterResponse) {
  if (auto listed = list_filter(c_.state, *context, ListedBy::LinkTarget); !listed.ok()) return listed;
  if (!c_.store.links.contains(request->node_link_id())) return link_not_found(request->node_link_id());
  std::vector<::ResponseData> matched;
  // Depth first by sibling rank; depth 1 is a direct child.
  std::function<void(std::int64_t, int)> walk = [&](std::int64_t link_id, int depth) {
    // Without a maximum depth the whole branch is walked; with a maximum of 1 only the direct
    // children are looked at.
    if (request->has_max_depth() && depth > request->max_depth()) return;
    for (const ::NodeLink* child : children_of(c_.store, link_id)) {
      // An empty list of types accepts both kinds.
      const bool kind_ok =
          request->element_types().empty() ||
          std::find(request->element_types().begin(), request->element_types().end(), child->target_type()) !=
              request->element_types().end();
      ::ResponseData d;
      bool ok = kind_ok && reads_link(c_, *child);
      if (child->target_type() == 0) {
        if (auto e = c_.store.elements.find(child->ref_id()); e != c_.store.elements.end()) *d.mutable_element() = e->second;
        else ok = false;
        // Elements have no box of their own, so a search with a box returns features only.
        if (request->has_bbox()) ok = false;
      } else if (auto f = c_.store.features.find(child->ref_id()); f != c_.store.features.end()) {
        *d.mutable_feature() = f->second.description;
        if (request->has_bbox() && !boxes_meet(request->bbox(), f->second.description.box())) ok = false;
      } else {
        ok = false;
      }
      if (ok) {
        *d.mutable_node_link() = *child;
        d.set_depth(depth);
        matched.push_back(std::move(d));
      }
      // The walk goes on below a child that did not match. A feature inside an element is thus
      // found even when the search asks for features only or the caller may not read the element.
      walk(child->id(), depth + 1);
    }
  };
  walk(request->node_link_id(), 1);
  const std::size_t offset = request->has_offset() ? static_cast<std::size_t>(std::max<std::int64_t>(0, request->offset())) : 0;
  // Paging clamps both ends to the matches: with 10 matches, offset 8 and limit 5, the range is 8
  // to 10 and two items are returned. An offset past the end gives an empty page, and negative
  // numbers count as 0.
  const std::size_t begin = std::min(offset, matched.size());
  std::size_t end = matched.size();
  if (request->has_limit()) end = std::min(end, begin + static_cast<std::size_t>(std::max<std::int64_t>(0, request->limit())));
  ::OgcFeatureFilterResponse header;
  header.mutable_header()->set_matched_features(static_cast<std::int64_t>(matched.size()));
  header.mutable_header()->set_returned_features(static_cast<std::int64_t>(end - begin));
  // The header goes first and carries the number of all matches beside the number on this page, so
  // a client can tell whether more follow.
  items.push_back(std::move(header));
  for (std::size_t i = begin; i < end; ++i) *items.emplace_back().mutable_response_data() = std::move(matched[i]);
  return grpc::Status::OK;
} KYR_DIVA_END_

#undef KYR_DIVA_UNARY_
#undef KYR_DIVA_STREAM_
#undef KYR_DIVA_END_

// ---- data tables ---------------------------------------------------------------------------

grpc::Status StableDataTableService::DeleteRecord(grpc::ServerContext* context, const ::DeleteRecordRequest* request,
                                                  ::Empty*) {
  return unary(c_, context, "/KyrStableDataTableApi/DeleteRecord", request, [&] {
    StableTable* t = find_table(c_.store, request->table());
    if (!t) return table_not_found(request->table());
    // An unknown column gets its own refusal; without this check it would look like a key that no
    // record has.
    if (!has_column(*t, request->key().column().column_name())) return column_not_found(request->key().column().column_name());
    auto row = find_row(*t, request->key());
    if (row == t->rows.end()) return grpc::Status(grpc::StatusCode::NOT_FOUND, "no record has this key");
    t->rows.erase(row);
    return grpc::Status::OK;
  });
}

grpc::Status StableDataTableService::GetTableValues(grpc::ServerContext* context, const ::GetTableValuesRequest* request,
                                                    ::DataTable* reply) {
  return unary(c_, context, "/KyrStableDataTableApi/GetTableValues", request, [&] {
    StableTable* t = find_table(c_.store, request->table());
    if (!t) return table_not_found(request->table());
    std::vector<::DataTableColumn> columns(request->columns().begin(), request->columns().end());
    // A request that names no columns gets all of them, in the table's order.
    if (columns.empty()) columns = t->columns;
    for (const auto& c : columns)
      if (!has_column(*t, c.column_name())) return column_not_found(c.column_name());
    *reply->mutable_table() = request->table();
    *reply->mutable_primary_key_column() = t->columns.front();
    for (const auto& c : columns) {
      // The stored type of the column, whatever the request said.
      for (const auto& stored : t->columns)
        if (stored.column_name() == c.column_name()) *reply->add_columns() = stored;
    }
    // The values are one flat list, row after row, so every row has to add one value for each
    // column. A missing cell adds an empty value to hold its place. With 3 columns, column 2 of
    // row 1 (both counted from 0) is value 5.
    for (const auto& row : t->rows)
      for (const auto& c : columns) {
        auto it = row.find(c.column_name());
        *reply->add_values() = it == row.end() ? ::DataTableValue() : it->second;
      }
    reply->set_row_count(static_cast<std::int64_t>(t->rows.size()));
    return grpc::Status::OK;
  });
}

grpc::Status StableDataTableService::InsertRecord(grpc::ServerContext* context, const ::InsertRecordRequest* request,
                                                  ::Empty*) {
  return unary(c_, context, "/KyrStableDataTableApi/InsertRecord", request, [&] {
    StableTable* t = find_table(c_.store, request->table());
    if (!t) return table_not_found(request->table());
    // The row is built apart from the table and added only at the end, so a refusal leaves the
    // table as it was. If the request names a column twice, the later value stays.
    std::map<std::string, ::DataTableValue> row;
    for (const auto& v : request->values()) {
      if (!has_column(*t, v.column().column_name())) return column_not_found(v.column().column_name());
      row[v.column().column_name()] = v.value();
    }
    const std::string& key = t->columns.front().column_name();
    // The key needs both a cell and a value in it: a key column sent without a value is refused
    // like one that was not sent.
    auto k = row.find(key);
    if (k == row.end() || k->second.value_case() == ::DataTableValue::VALUE_NOT_SET)
      return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "the key column " + key + " needs a value");
    ::DataTableColumnValue key_value;
    key_value.mutable_column()->set_column_name(key);
    *key_value.mutable_value() = k->second;
    // Keys stay unique among inserted rows, which is what lets DeleteRecord and UpdateTableValues
    // work on the first row found.
    if (find_row(*t, key_value) != t->rows.end())
      return grpc::Status(grpc::StatusCode::ALREADY_EXISTS, "a record with this key exists");
    t->rows.push_back(std::move(row));
    return grpc::Status::OK;
  });
}

grpc::Status StableDataTableService::ListAllTables(grpc::ServerContext* context, const ::Empty* request,
                                                   grpc::ServerWriter<::TableDescription>* writer) {
  return streamed(c_, context, "/KyrStableDataTableApi/ListAllTables", request, writer,
                  [&](std::vector<::TableDescription>& out) {
                    for (const auto& t : c_.store.tables) out.push_back(t.description);
                    return grpc::Status::OK;
                  });
}

grpc::Status StableDataTableService::UpdateTableValues(grpc::ServerContext* context,
                                                       const ::UpdateTableValuesRequest* request, ::Empty*) {
  return unary(c_, context, "/KyrStableDataTableApi/UpdateTableValues", request, [&] {
    StableTable* t = find_table(c_.store, request->table());
    if (!t) return table_not_found(request->table());
    if (!has_column(*t, request->key().column().column_name())) return column_not_found(request->key().column().column_name());
    // All columns are checked before the first cell is written, so a request with one unknown
    // column changes nothing.
    for (const auto& v : request->values())
      if (!has_column(*t, v.column().column_name())) return column_not_found(v.column().column_name());
    auto row = find_row(*t, request->key());
    if (row == t->rows.end()) return grpc::Status(grpc::StatusCode::NOT_FOUND, "no record has this key");
    // Cells not named in the request keep their values, and a column the row had no cell for gets
    // one.
    for (const auto& v : request->values()) (*row)[v.column().column_name()] = v.value();
    return grpc::Status::OK;
  });
}

// ---- features ------------------------------------------------------------------------------

grpc::Status StableFeatureService::DeleteFeature(grpc::ServerContext* context, const ::ObjectIdRequest* request,
                                                 ::Empty*) {
  return unary(c_, context, "/KyrStableFeatureApi/DeleteFeature", request, [&] {
    auto f = c_.store.features.find(request->id());
    if (f == c_.store.features.end()) return feature_not_found(request->id());
    if (auto refused = feature_access_locked(c_, request->id(), kWrite); !refused.ok()) return refused;
    // The links are collected so that the refusal can name them. The model tree is checked before
    // the locks, so a feature that is both placed and locked reports its placement.
    std::vector<const ::NodeLink*> placed;
    for (const auto& [id, l] : c_.store.links)
      if (l.target_type() == 1 && l.ref_id() == request->id()) placed.push_back(&l);
    if (!placed.empty())
      return refuse_with(grpc::StatusCode::FAILED_PRECONDITION, "the feature is placed in the model tree",
                         "FeatureReferencedInDiva", "node_links", node_links_json(placed));
    for (const auto& l : c_.store.lock_list)
      if (l.feature_id == request->id())
        return refuse(grpc::StatusCode::FAILED_PRECONDITION, "the feature is locked", "AreaLocked");
    // Everything that belongs to the feature goes with it: its versions and values, the
    // commits' references to it, its attribute value history, its upload, hulls, texture and
    // levels of detail.
    c_.store.features.erase(f);
    // From here on the id comes from the request, since the erase ended the life of the iterator.
    c_.store.commits_by_feature.erase(request->id());
    std::erase_if(c_.store.attribute_versions,
                  [&](const ::VersionedFeatureAttributeValue& v) { return v.geometry_id() == request->id(); });
    c_.state.remove_feature(request->id());
    // The callback may be unset. It is called with the store's mutex held and so must not take
    // that mutex itself.
    if (c_.store.feature_deleted) c_.store.feature_deleted(request->id());
    return grpc::Status::OK;
  });
}

grpc::Status StableFeatureService::DownloadFeatureAsSfs(grpc::ServerContext* context,
                                                        const ::DownloadFeatureAsSfsRequest* request,
                                                        grpc::ServerWriter<::DownloadFeatureAsSfsResponse>* writer) {
  return streamed(
      c_, context, "/KyrStableFeatureApi/DownloadFeatureAsSfs", request, writer,
      [&](std::vector<::DownloadFeatureAsSfsResponse>& out) {
        const std::string owner = caller_name(c_.state);
        auto f = c_.store.features.find(request->feature_id());
        // A feature without any version has nothing to download and is answered as not found. This
        // also makes sure that a last version exists for the line that takes it.
        if (f == c_.store.features.end() || f->second.versions.empty()) return feature_not_found(request->feature_id());
        // A download with lock takes a lock on the feature: that needs write access.
        if (auto refused = feature_access_locked(c_, request->feature_id(), request->with_lock() ? kWrite : kRead);
            !refused.ok())
          return refused;
        // The newest version is the default. With a commit in the request, the loop goes on to the
        // end and keeps the last match, so the newest version of that commit is sent if it has
        // several.
        const SfsVersion* version = &f->second.versions.back();
        if (request->commit_key().has_second_id()) {
          version = nullptr;
          for (const auto& v : f->second.versions)
            if (v.commit_id == request->commit_key().second_id()) version = &v;
          if (!version)
            return refuse(grpc::StatusCode::NOT_FOUND, "no version of this commit", "GeometryVersionNotFound");
        }
        std::optional<std::string> lock;
        // The lock is taken only after the version has been found, so a refused download leaves no
        // lock behind. It covers the whole feature and is therefore refused when the feature holds
        // any lock.
        if (request->with_lock()) {
          StableLock taken;
          auto status = take_lock(c_.store, request->feature_id(), std::nullopt, owner, &taken);
          if (!status.ok()) return status;
          lock = taken.key;
        }
        const std::size_t size = c_.store.download_chunk_bytes;
        // Cuts a buffer into messages: 25 bytes with a size of 10 go out as 10, 10 and 5. Only the
        // first message carries the extra fields passed in. The loop runs at least once, so an
        // empty buffer still gives one message.
        auto chunks = [&](int type, std::int64_t id, const std::string& bytes, ::DownloadFeatureAsSfsResponse first) {
          std::size_t offset = 0;
          do {
            ::DownloadFeatureAsSfsResponse m = offset == 0 ? first : ::DownloadFeatureAsSfsResponse();
            auto* b = m.mutable_buffer();
            b->set_buffer(bytes.substr(offset, size));
            b->set_chunk_type(type);
            b->set_chunk_id(id);
            out.push_back(std::move(m));
            offset += size;
          } while (offset < bytes.size());
        };
        // Every part up to the last geometry or sub-feature gets a first chunk, empty ones too.
        const auto geometry = version->buffers.find(0);
        std::size_t parts = version->sub_features.size();
        // The geometry chunks are ordered by id, so the last one has the highest. With chunks 0
        // and 3 and two sub-features there are 4 parts, and parts 1 and 2 are sent empty so that a
        // part's number stays its chunk id.
        if (geometry != version->buffers.end() && !geometry->second.empty())
          parts = std::max(parts, static_cast<std::size_t>(geometry->second.rbegin()->first) + 1);
        for (std::size_t index = 0; index < parts; ++index) {
          const auto id = static_cast<std::int64_t>(index);
          ::DownloadFeatureAsSfsResponse first;
          if (index < version->sub_features.size()) {
            const auto& sub = version->sub_features[index];
            first.set_subfeature_kind(sub.subfeature_kind());
            if (sub.has_image_metadata()) *first.mutable_image_metadata() = sub.image_metadata();
          } else if (index == 0) {
            // The feature's own attribute values: those of its class with the stored values.
            if (auto fc = c_.classes.description(f->second.description.feature_class_id()))
              for (const auto& d : fc->feature_attribute_descriptions()) {
                auto v = f->second.attribute_values.find(d.id());
                *first.add_feature_attribute_values() =
                    attribute_value_reply(d, v == f->second.attribute_values.end() ? nullptr : &v->second);
              }
          }
          std::string bytes;
          if (geometry != version->buffers.end())
            if (auto b = geometry->second.find(id); b != geometry->second.end()) bytes = b->second;
          chunks(0, id, bytes, std::move(first));
        }
        if (!request->skip_properties())
          if (auto p = version->buffers.find(1); p != version->buffers.end())
            for (const auto& [id, bytes] : p->second) chunks(1, id, bytes, {});
        // Chunks of type 2 are sent even when the request skips the properties.
        if (auto p = version->buffers.find(2); p != version->buffers.end())
          for (const auto& [id, bytes] : p->second) chunks(2, id, bytes, {});
        if (lock) {
          // The key travels in the first message. When the version produced none, an empty one is
          // added, or the client would never learn the key of the lock it now holds.
          if (out.empty()) out.emplace_back();
          out.front().set_lock(*lock);
        }
        return grpc::Status::OK;
      });
}

grpc::Status StableFeatureService::GetFeatureAttributeValues(grpc::ServerContext* context,
                                                             const ::GetFeatureAttributeValuesRequest* request,
                                                             ::GetFeatureAttributeValuesResponse* reply) {
  return unary(c_, context, "/KyrStableFeatureApi/GetFeatureAttributeValues", request, [&] {
    auto f = c_.store.features.find(request->id());
    if (f == c_.store.features.end()) return feature_not_found(request->id());
    if (auto refused = feature_access_locked(c_, request->id(), kRead); !refused.ok()) return refused;
    // The attributes of the class set the list, so each gets an entry in the class's order, those
    // without a stored value included. If the class is not known, the list stays empty and the
    // name is still returned.
    if (auto fc = c_.classes.description(f->second.description.feature_class_id()))
      for (const auto& d : fc->feature_attribute_descriptions()) {
        auto v = f->second.attribute_values.find(d.id());
        *reply->add_feature_attribute_values() =
            attribute_value_reply(d, v == f->second.attribute_values.end() ? nullptr : &v->second);
      }
    reply->set_feature_name(f->second.description.name());
    return grpc::Status::OK;
  });
}

grpc::Status StableFeatureService::GetFeatureDescription(grpc::ServerContext* context, const ::ObjectIdRequest* request,
                                                         ::FeatureDescription* reply) {
  return unary(c_, context, "/KyrStableFeatureApi/GetFeatureDescription", request, [&] {
    auto f = c_.store.features.find(request->id());
    if (f == c_.store.features.end()) return feature_not_found(request->id());
    if (auto refused = feature_access_locked(c_, request->id(), kRead); !refused.ok()) return refused;
    *reply = f->second.description;
    return grpc::Status::OK;
  });
}

grpc::Status StableFeatureService::GetFeatureDescriptionsOfFeatureClass(grpc::ServerContext* context,
                                                                        const ::ObjectIdRequest* request,
                                                                        grpc::ServerWriter<::FeatureDescription>* writer) {
  return streamed(c_, context, "/KyrStableFeatureApi/GetFeatureDescriptionsOfFeatureClass", request, writer,
                  [&](std::vector<::FeatureDescription>& out) {
                    // The class is looked up before the rights are checked, so an unknown class is
                    // answered as not found.
                    if (!c_.classes.description(request->id()))
                      return refuse(grpc::StatusCode::NOT_FOUND, "feature class not found", "FeatureClassNotFound");
                    if (auto refused = c_.classes.class_access(request->id(), kRead); !refused.ok()) return refused;
                    for (const auto& [id, f] : c_.store.features)
                      if (f.description.feature_class_id() == request->id()) out.push_back(f.description);
                    return grpc::Status::OK;
                  });
}

grpc::Status StableFeatureService::GetValuesForAttribute(grpc::ServerContext* context,
                                                         const ::GetParentLabelsByRankOfFeaturesRequest* request,
                                                         grpc::ServerWriter<::ConstraintValueList>* writer) {
  return streamed(
      c_, context, "/KyrStableFeatureApi/GetValuesForAttribute", request, writer,
      [&](std::vector<::ConstraintValueList>& out) {
        // For each id that names a constrained attribute: one entry per row of its table, keyed
        // by the key column's value, with the values of the attribute's columns.
        const auto classes = c_.classes.descriptions();
        // The ids in the field feature_ids are attribute ids here. One that no class has, or that
        // is not constrained, is passed over without a refusal.
        for (std::int64_t id : request->feature_ids()) {
          for (const auto& [cid, fc] : classes) {
            const auto* a = find_attribute(fc, id);
            if (!a || !a->has_constrained_data()) continue;
            // One class without read access refuses the whole call; since streamed sends nothing
            // after a refusal, rows collected for earlier ids are dropped too.
            if (auto refused = c_.classes.class_access(cid, kRead); !refused.ok()) return refused;
            const auto& data = a->constrained_data();
            ::DataTableDescription d;
            d.set_schema_name(data.table().schema_name());
            d.set_table_name(data.table().table_name());
            StableTable* t = find_table(c_.store, d);
            if (!t) continue;
            const std::string& key = t->columns.front().column_name();
            for (const auto& row : t->rows) {
              ::ConstraintValueList item;
              if (auto k = row.find(key); k != row.end()) {
                // The key goes into the field that fits the kind of the stored cell, with a
                // decimal number as float key. A row without a key cell gives an entry without a
                // key.
                if (k->second.has_int_value()) item.set_int_key(k->second.int_value());
                else if (k->second.has_string_value()) item.set_string_key(k->second.string_value());
                else if (k->second.has_bool_value()) item.set_bool_key(k->second.bool_value());
                else if (k->second.has_double_value()) item.set_float_key(k->second.double_value());
              }
              for (const auto& field : data.fields()) {
                auto* f = item.add_fields();
                f->set_field_id(field.id());
                auto v = row.find(field.column_name());
                // The field's entry with its id is already added, so a missing cell shows as a
                // field without a value and not as a missing field.
                if (v == row.end()) continue;
                if (v->second.has_string_value()) f->mutable_value()->set_string_value(v->second.string_value());
                else if (v->second.has_int_value()) f->mutable_value()->set_int_value(v->second.int_value());
                else if (v->second.has_double_value()) f->mutable_value()->set_float_value(v->second.double_value());
                else if (v->second.has_bool_value()) f->mutable_value()->set_bool_value(v->second.bool_value());
              }
              out.push_back(std::move(item));
            }
          }
        }
        return grpc::Status::OK;
      });
}

grpc::Status StableFeatureService::UpdateFeatureAttributeValues(grpc::ServerContext* context,
                                                                const ::UpdateFeatureAttributeValuesRequest* request,
                                                                ::Empty*) {
  return unary(c_, context, "/KyrStableFeatureApi/UpdateFeatureAttributeValues", request, [&] {
    auto f = c_.store.features.find(request->id());
    if (f == c_.store.features.end()) return feature_not_found(request->id());
    if (auto refused = feature_access_locked(c_, request->id(), kWrite); !refused.ok()) return refused;
    auto fc = c_.classes.description(f->second.description.feature_class_id());
    // All attributes are checked against the class before any value is written, so one unknown id
    // leaves the feature and its history as they were.
    for (const auto& a : request->feature_attribute_values())
      if (!fc || !find_attribute(*fc, a.id()))
        return refuse(grpc::StatusCode::NOT_FOUND, "attribute " + std::to_string(a.id()) + " not found",
                      "AttributeNotFound");
    // Works without locking again because the mutex is already held here; each value also adds a
    // version to the history.
    for (const auto& a : request->feature_attribute_values()) c_.store.set_attribute_value(request->id(), a.id(), a.value());
    return grpc::Status::OK;
  });
}

grpc::Status StableFeatureService::serve_UpdateFeatureFromSfs(
    grpc::ServerContext* context, grpc::ServerReaderInterface<::UpdateFeatureFromSfsRequest>* reader, ::Empty*) {
  // The stream is read to its end before the mutex is taken, so a slow upload does not hold up
  // other calls. A status in ended means there is nothing left to do.
  auto read = read_client_stream(c_.state, *context, *reader, "/KyrStableFeatureApi/UpdateFeatureFromSfs");
  if (read.ended) return *read.ended;
  grpc::Status status;
  {
    std::lock_guard lock(c_.store.mutex);
    // The lambda is called on the spot: its returns set the status, and the call is still recorded
    // as ended below, after the mutex is released.
    status = [&]() -> grpc::Status {
      if (read.messages.empty() || !read.messages.front()->has_header())
        return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "the first message must be the header");
      const auto& h = read.messages.front()->header();
      // The lock key is all that names the feature to update, so an update without a known lock
      // cannot reach any feature. Header, lock, feature and commit are checked before the first
      // change.
      const StableLock* l = find_lock(c_.store, h.lock());
      if (!l) return lock_not_found(h.lock());
      const std::int64_t feature_id = l->feature_id;
      auto f = c_.store.features.find(feature_id);
      if (f == c_.store.features.end()) return feature_not_found(feature_id);
      if (h.has_commit_id() && !find_commit(c_.store, h.commit_id()))
        return refuse(grpc::StatusCode::NOT_FOUND, "commit " + std::to_string(h.commit_id()) + " not found",
                      "CommitNotFound");
      SfsVersion v = version_from_chunks(read.messages);
      keep_header_values(v, h);
      // Values sent with the update replace the feature's; the others stay.
      for (const auto& a : h.attribute_values()) f->second.attribute_values[a.id()] = a.value();
      // The box follows the new geometry.
      if (auto extent = vertex_box(sfs_vertices(v))) *f->second.description.mutable_box() = *extent;
      // An update without a commit makes one of its own, so every version belongs to a commit.
      // Only the id is taken from the returned reference.
      v.commit_id = h.has_commit_id() ? h.commit_id() : new_commit(c_.store, "auto-created commit").id();
      v.id = c_.store.next_version_id++;
      f->second.versions.push_back(std::move(v));
      // The commit id is read back from the stored version, because v was moved from on the line
      // before.
      c_.store.commits_by_feature[feature_id].push_back(f->second.versions.back().commit_id);
      // The lock is given back unless the request asks to keep it. This comes last, so the updates
      // above ran while the feature was still locked.
      if (!h.keep_lock()) drop_lock(c_.store, h.lock());
      return grpc::Status::OK;
    }();
  }
  c_.state.recorder.end(read.call, CallEnd::Completed);
  return status;
}

grpc::Status StableFeatureService::serve_UploadNewFeatureFromSfs(
    grpc::ServerContext* context, grpc::ServerReaderInterface<::UploadNewFeatureFromSfsRequest>* reader,
    ::FeatureDescription* reply) {
  // As with an update, all messages are read before the mutex is taken.
  auto read = read_client_stream(c_.state, *context, *reader, "/KyrStableFeatureApi/UploadNewFeatureFromSfs");
  if (read.ended) return *read.ended;
  grpc::Status status;
  {
    std::lock_guard lock(c_.store.mutex);
    status = [&]() -> grpc::Status {
      if (read.messages.empty() || !read.messages.front()->has_header())
        return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "the first message must be the header");
      const auto& h = read.messages.front()->header();
      auto fc = c_.classes.description(h.target_feature_class_id());
      if (!fc)
        return refuse(grpc::StatusCode::NOT_FOUND,
                      "feature class " + std::to_string(h.target_feature_class_id()) + " not found",
                      "FeatureClassNotFound");
      // A class that is protected takes no new features; the refusal comes from the class service.
      if (auto refused = c_.classes.unprotected(fc->id()); !refused.ok()) return refused;
      if (h.has_commit_id() && !find_commit(c_.store, h.commit_id()))
        return refuse(grpc::StatusCode::NOT_FOUND, "commit " + std::to_string(h.commit_id()) + " not found",
                      "CommitNotFound");
      // Checked before the feature is added to the server's state, since that step hands out the
      // id and would leave a half-made feature behind if a later check refused.
      for (const auto& a : h.attribute_values())
        if (!find_attribute(*fc, a.id()))
          return refuse(grpc::StatusCode::NOT_FOUND, "attribute " + std::to_string(a.id()) + " not found",
                        "AttributeNotFound");
      // The server's state gives the feature its id, and the store uses the same one, so
      // DeleteFeature can remove both under one number.
      const StoredFeature stored =
          c_.state.add_feature(h.feature_name(), fc->id(), fc->type(), read.call, stored_messages(read.messages));
      StableFeature f;
      f.description.set_id(stored.id);
      f.description.set_name(h.feature_name());
      f.description.set_type(fc->type());
      f.description.set_feature_class_id(fc->id());
      auto* box = f.description.mutable_box();
      // Asking for the mutable parts makes origin and edges present with zeros. A feature without
      // readable vertices thus still has a complete box, of no size, at the origin.
      box->mutable_o();
      box->mutable_u();
      box->mutable_v();
      box->mutable_w();
      for (const auto& a : h.attribute_values()) f.attribute_values[a.id()] = a.value();
      SfsVersion v = version_from_chunks(read.messages);
      keep_header_values(v, h);
      if (auto extent = vertex_box(sfs_vertices(v))) *box = *extent;
      v.commit_id = h.has_commit_id() ? h.commit_id() : new_commit(c_.store, "auto-created commit").id();
      v.id = c_.store.next_version_id++;
      // The commit id is noted before v is moved into the feature; afterwards it could no longer
      // be read from v.
      c_.store.commits_by_feature[stored.id].push_back(v.commit_id);
      f.versions.push_back(std::move(v));
      *reply = f.description;
      // Stored last, after the description was copied into the reply, because the move empties f.
      c_.store.features[stored.id] = std::move(f);
      return grpc::Status::OK;
    }();
  }
  c_.state.recorder.end(read.call, CallEnd::Completed);
  return status;
}

// ---- locks for the feature streams ------------------------------------------------------------

grpc::Status feature_access_locked(StableContext c, std::int64_t feature_id, int level) {
  // The caller must hold the mutex. An unknown feature gives OK and not a refusal, which leaves it
  // to each method to report not found or to answer with an empty list; methods that need the
  // feature have to look it up themselves.
  auto f = c.store.features.find(feature_id);
  if (f == c.store.features.end()) return grpc::Status::OK;
  return c.classes.class_access(f->second.description.feature_class_id(), level);
}

grpc::Status feature_access(StableContext c, std::int64_t feature_id, int level) {
  // For callers that do not hold the mutex. Bodies run by unary or streamed already hold it and
  // have to use the variant above.
  std::lock_guard lock(c.store.mutex);
  return feature_access_locked(c, feature_id, level);
}

grpc::Status take_feature_lock(StableContext c, std::int64_t feature_id, std::string* key) {
  const std::string owner = caller_name(c.state);
  std::lock_guard lock(c.store.mutex);
  StableLock taken;
  // An empty area locks the whole feature, so any existing lock on it refuses this one. The key is
  // written only on success.
  auto status = take_lock(c.store, feature_id, std::nullopt, owner, &taken);
  if (status.ok()) *key = taken.key;
  return status;
}

std::optional<std::int64_t> locked_feature(StableContext c, const std::string& key) {
  std::lock_guard lock(c.store.mutex);
  const StableLock* l = find_lock(c.store, key);
  // Gives the id as a value, so the result can be used after the mutex is released; by then,
  // though, the lock may have been dropped by another call.
  if (l == nullptr) return std::nullopt;
  return l->feature_id;
}

void return_feature_lock(StableContext c, const std::string& key) {
  std::lock_guard lock(c.store.mutex);
  // Neither the owner nor the existence of the lock is checked: an unknown key does nothing, so
  // returning a lock twice is harmless.
  drop_lock(c.store, key);
}

std::optional<std::int32_t> right_target_owner(StableStore& store, int kind, std::int64_t id) {
  std::lock_guard lock(store.mutex);
  // Kind 1 is an element and 2 a model property, the same numbers caller_level_on takes. Any other
  // kind, like an unknown id, has no owner here.
  if (kind == 1)
    if (auto e = store.elements.find(id); e != store.elements.end()) return e->second.body().owner_id();
  if (kind == 2)
    if (auto d = store.property_descs.find(id); d != store.property_descs.end()) return d->second.owner_id();
  return std::nullopt;
}

grpc::Status class_deletion_refusal(StableContext c, std::int64_t class_id) {
  std::lock_guard lock(c.store.mutex);
  // An OK status means that nothing stands against deleting the class. Links are checked before
  // locks, and links to features that are no longer stored are passed over.
  std::vector<const ::NodeLink*> placed;
  for (const auto& [id, l] : c.store.links) {
    if (l.target_type() != 1) continue;
    auto f = c.store.features.find(l.ref_id());
    if (f != c.store.features.end() && f->second.description.feature_class_id() == class_id) placed.push_back(&l);
  }
  if (!placed.empty())
    return refuse_with(grpc::StatusCode::FAILED_PRECONDITION, "features of the class are placed in the model tree",
                       "FeatureReferencedInDiva", "node_links", node_links_json(placed));
  // Locks of other users keep the class.
  const std::string caller = caller_name(c.state);
  for (const auto& l : c.store.lock_list) {
    auto f = c.store.features.find(l.feature_id);
    // The caller's own locks do not stand in the way, so a user can delete a class whose features
    // are locked by nobody else.
    if (f != c.store.features.end() && f->second.description.feature_class_id() == class_id && l.owner != caller)
      return refuse(grpc::StatusCode::FAILED_PRECONDITION, "a feature of the class is locked by " + l.owner,
                    "FeatureLockedInFeatureClass");
  }
  return grpc::Status::OK;
}

grpc::Status check_feature_lock(StableContext c, const std::string& key, std::int64_t feature_id, bool keep) {
  std::lock_guard lock(c.store.mutex);
  const StableLock* l = find_lock(c.store, key);
  if (l == nullptr) return lock_not_found(key);
  // A key that exists but belongs to another feature gets the same kind as an unknown key, with a
  // message that tells them apart.
  if (l->feature_id != feature_id)
    return refuse(grpc::StatusCode::FAILED_PRECONDITION, "the lock is held on another feature", "LockNotFound");
  // Dropping is the last step, so a refused check leaves the lock in place. With keep set, the
  // same key can be used for a further call.
  if (!keep) drop_lock(c.store, key);
  return grpc::Status::OK;
}

StreamBodies StableFeatureService::client_streams() {
  // Pairs each client-streaming method's name with the function that serves it; the names have to
  // match those of the API.
  return {{"UpdateFeatureFromSfs", stream_body(this, &StableFeatureService::serve_UpdateFeatureFromSfs)},
          {"UploadNewFeatureFromSfs", stream_body(this, &StableFeatureService::serve_UploadNewFeatureFromSfs)}};
}

} // namespace services
} // namespace kyr_storage_server
