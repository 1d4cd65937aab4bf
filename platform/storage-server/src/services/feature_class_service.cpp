#include "services/feature_class_service.hpp"

#include <algorithm>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "services/admission.hpp"

namespace kyr_storage_server::services {

namespace {

// A refusal with the server's error name as the JSON text of the details.
grpc::Status refuse(grpc::StatusCode code, std::string message, const std::string& error_name) {
  return grpc::Status(code, std::move(message), "\"" + error_name + "\"");
}
grpc::Status class_not_found(std::int64_t id) {
  return refuse(grpc::StatusCode::NOT_FOUND, "feature class " + std::to_string(id) + " not found",
                "FeatureClassNotFound");
}
grpc::Status attribute_not_found() {
  return refuse(grpc::StatusCode::NOT_FOUND, "attribute not found", "AttributeNotFound");
}
grpc::Status property_not_found() {
  return refuse(grpc::StatusCode::NOT_FOUND, "property not found", "PropertyNotFound");
}

// Records and admits the call, runs the body and records how it ended.
template <typename Req, typename Body>
grpc::Status serve(ServerState& state, grpc::ServerContext* context, const char* method, const Req* request,
                   Body&& body) {
  const Admitted a = admit_call(state, *context, std::string("/KyrFeatureClassApi/") + method);
  state.recorder.add_message(a.call, std::make_shared<Req>(*request));
  if (a.ended) return *a.ended;
  grpc::Status status = body();
  state.recorder.end(a.call, CallEnd::Completed);
  return status;
}

// The largest reply message a client takes.
constexpr std::size_t kMaxReplyBytes = 4 * 1024 * 1024;

std::optional<::SrsDefinition> known_srs(std::int32_t id) {
  ::SrsDefinition srs;
  srs.set_id(id);
  if (id == 4326) {
    srs.set_name("WGS 84");
    srs.set_proj_4_param("+proj=longlat +datum=WGS84 +no_defs");
    srs.set_code_type("EPSG");
    srs.set_code_name("4326");
  } else if (id == 25832) {
    srs.set_name("ETRS89 / UTM zone 32N");
    srs.set_proj_4_param("+proj=utm +zone=32 +ellps=GRS80 +units=m +no_defs");
    srs.set_code_type("EPSG");
    srs.set_code_name("25832");
  } else {
    return std::nullopt;
  }
  return srs;
}

grpc::Status srs_not_found(std::int32_t id) {
  return refuse(grpc::StatusCode::NOT_FOUND, "srs " + std::to_string(id) + " not found", "SrsNotFound");
}

// Where an attribute or property sits: the list that holds it and its index there.
template <typename M>
struct Slot {
  google::protobuf::RepeatedPtrField<M>* list = nullptr;
  int index = 0;
  M& item() const { return *list->Mutable(index); }
};

template <typename M>
std::optional<Slot<M>> find_by_id(google::protobuf::RepeatedPtrField<M>& list, std::int64_t id) {
  for (int i = 0; i < list.size(); ++i)
    if (list.Get(i).id() == id) return Slot<M>{&list, i};
  return std::nullopt;
}
template <typename M>
std::optional<Slot<M>> find_by_name(google::protobuf::RepeatedPtrField<M>& list, const std::string& name) {
  for (int i = 0; i < list.size(); ++i)
    if (list.Get(i).name() == name) return Slot<M>{&list, i};
  return std::nullopt;
}

std::optional<Slot<::FeatureAttributeDescription>>
find_attribute_in(::FeatureClassDescription& fc, const std::optional<std::string>& kind,
                  const std::function<std::optional<Slot<::FeatureAttributeDescription>>(
                      google::protobuf::RepeatedPtrField<::FeatureAttributeDescription>&)>& find) {
  if (!kind) return find(*fc.mutable_feature_attribute_descriptions());
  for (auto& group : *fc.mutable_sub_feature_attribute_descriptions())
    if (group.sub_feature_kind() == *kind) return find(*group.mutable_feature_attribute_descriptions());
  return std::nullopt;
}

// A new attribute as stored: constrained columns get ids of their own.
::FeatureAttributeDescription stored_attribute(const ::NewFeatureAttribute& a, std::int64_t& next_id) {
  ::FeatureAttributeDescription out;
  out.set_id(next_id++);
  out.set_name(a.name());
  out.set_type(a.dtype());
  if (a.has_constrained_data()) {
    auto& data = *out.mutable_constrained_data();
    *data.mutable_table() = a.constrained_data().table();
    for (const auto& c : a.constrained_data().columns()) {
      auto& field = *data.add_fields();
      field.set_id(next_id++);
      field.set_column_name(c.column_name());
      field.set_is_nullable(true);
      field.set_datatype(::AttributeDataType_Text);
      field.set_info(c.info());
    }
  }
  return out;
}

::FeaturePropertyDescription stored_property(const ::NewFeatureProperty& p, std::int64_t id) {
  ::FeaturePropertyDescription out;
  out.set_id(id);
  out.set_name(p.name());
  out.set_type(p.dtype());
  out.set_dimension(p.dimension());
  out.set_kind(p.kind());
  return out;
}

void add_attribute(::FeatureClassDescription& fc, const ::NewFeatureAttribute& a, std::int64_t& next_id) {
  if (!a.has_sub_feature_kind()) {
    *fc.add_feature_attribute_descriptions() = stored_attribute(a, next_id);
    return;
  }
  for (auto& group : *fc.mutable_sub_feature_attribute_descriptions()) {
    if (group.sub_feature_kind() == a.sub_feature_kind()) {
      *group.add_feature_attribute_descriptions() = stored_attribute(a, next_id);
      return;
    }
  }
  auto& group = *fc.add_sub_feature_attribute_descriptions();
  group.set_sub_feature_kind(a.sub_feature_kind());
  *group.add_feature_attribute_descriptions() = stored_attribute(a, next_id);
}

void add_property(::FeatureClassDescription& fc, const ::NewFeatureProperty& p, std::int64_t id) {
  if (!p.has_sub_feature_kind()) {
    *fc.add_feature_property_descriptions() = stored_property(p, id);
    return;
  }
  for (auto& group : *fc.mutable_sub_feature_property_descriptions()) {
    if (group.sub_feature_kind() == p.sub_feature_kind()) {
      *group.add_feature_property_descriptions() = stored_property(p, id);
      return;
    }
  }
  auto& group = *fc.add_sub_feature_property_descriptions();
  group.set_sub_feature_kind(p.sub_feature_kind());
  *group.add_feature_property_descriptions() = stored_property(p, id);
}

} // namespace

// ---- helpers over the tables (the caller holds the mutex) ------------------------------------

namespace {

struct AttributeHit {
  ::FeatureClassDescription* fc = nullptr;
  Slot<::FeatureAttributeDescription> slot;
  std::string sub_feature_kind; // empty for the class's own attributes
};

std::optional<AttributeHit> find_attribute(std::map<std::int64_t, ::FeatureClassDescription>& classes,
                                           const ::FeatureAttributeIdentifier& id) {
  if (id.has_name_and_id()) {
    const auto& n = id.name_and_id();
    auto it = classes.find(n.feature_class_id());
    if (it == classes.end()) return std::nullopt;
    std::optional<std::string> kind;
    if (n.has_sub_feature_kind()) kind = n.sub_feature_kind();
    auto slot = find_attribute_in(it->second, kind, [&](auto& list) { return find_by_name(list, n.feature_attribute_name()); });
    if (!slot) return std::nullopt;
    return AttributeHit{&it->second, *slot, kind.value_or("")};
  }
  for (auto& [_, fc] : classes) {
    if (auto slot = find_by_id(*fc.mutable_feature_attribute_descriptions(), id.id())) return AttributeHit{&fc, *slot, ""};
    for (auto& group : *fc.mutable_sub_feature_attribute_descriptions())
      if (auto slot = find_by_id(*group.mutable_feature_attribute_descriptions(), id.id()))
        return AttributeHit{&fc, *slot, group.sub_feature_kind()};
  }
  return std::nullopt;
}

std::optional<Slot<::FeaturePropertyDescription>>
find_property(std::map<std::int64_t, ::FeatureClassDescription>& classes, const ::FeaturePropertyIdentifier& id) {
  if (id.has_name_and_id()) {
    auto it = classes.find(id.name_and_id().feature_class_id());
    if (it == classes.end()) return std::nullopt;
    return find_by_name(*it->second.mutable_feature_property_descriptions(), id.name_and_id().feature_property_name());
  }
  for (auto& [_, fc] : classes) {
    if (auto slot = find_by_id(*fc.mutable_feature_property_descriptions(), id.id())) return slot;
    for (auto& group : *fc.mutable_sub_feature_property_descriptions())
      if (auto slot = find_by_id(*group.mutable_feature_property_descriptions(), id.id())) return slot;
  }
  return std::nullopt;
}

// The id an attribute alias is kept under: the attribute's, or that of a source column of a
// constrained attribute (named by its id only).
std::optional<std::int64_t> alias_target(std::map<std::int64_t, ::FeatureClassDescription>& classes,
                                         const ::FeatureAttributeIdentifier& id) {
  if (auto hit = find_attribute(classes, id)) return hit->slot.item().id();
  if (id.has_name_and_id()) return std::nullopt;
  for (auto& [_, fc] : classes) {
    auto has_field = [&](const ::FeatureAttributeDescription& a) {
      for (const auto& field : a.constrained_data().fields())
        if (field.id() == id.id()) return true;
      return false;
    };
    for (const auto& a : fc.feature_attribute_descriptions())
      if (has_field(a)) return id.id();
    for (const auto& group : fc.sub_feature_attribute_descriptions())
      for (const auto& a : group.feature_attribute_descriptions())
        if (has_field(a)) return id.id();
  }
  return std::nullopt;
}

// The aliases of an attribute: its own, then those of its source columns.
template <typename Out>
void add_aliases_of(const ::FeatureAttributeDescription& a, const std::map<std::int64_t, ::AliasComplete>& aliases,
                    Out add) {
  if (auto al = aliases.find(a.id()); al != aliases.end()) add(al->second);
  for (const auto& field : a.constrained_data().fields())
    if (auto al = aliases.find(field.id()); al != aliases.end()) add(al->second);
}

} // namespace

// ---- whole feature classes ---------------------------------------------------------------------

std::string FeatureClassService::owner_name(std::int32_t id) const {
  if (owner_names_)
    if (auto name = owner_names_(id)) return *name;
  return "user " + std::to_string(id);
}

void FeatureClassService::give_owner(::FeatureClassDescription& fc, std::int32_t id) const {
  fc.mutable_owner()->set_id(id);
  fc.mutable_owner()->set_name(owner_name(id));
  if (owner_noted_) owner_noted_(id);
}

std::optional<::SrsDefinition> FeatureClassService::srs_by_id(std::int32_t id) const {
  if (srs_lookup_)
    if (auto srs = srs_lookup_(id)) return srs;
  return known_srs(id);
}

int FeatureClassService::level_locked(const ::FeatureClassDescription& fc) const {
  return caller_level_on(0, fc.id(), fc.owner().id());
}

grpc::Status FeatureClassService::require_level(const ::FeatureClassDescription& fc, int level) const {
  if (level_locked(fc) >= level) return grpc::Status::OK;
  return refuse(grpc::StatusCode::PERMISSION_DENIED,
                "no " + std::string(level >= 4 ? "admin" : level >= 2 ? "write" : "read") + " access to feature class " +
                    std::to_string(fc.id()),
                "AccessDenied");
}

grpc::Status FeatureClassService::class_for(std::int64_t id, int level, bool unprotected,
                                           ::FeatureClassDescription*& fc) {
  auto it = classes_.find(id);
  if (it == classes_.end()) return class_not_found(id);
  if (auto refused = require_level(it->second, level); !refused.ok()) return refused;
  if (unprotected && it->second.is_protected())
    return refuse(grpc::StatusCode::PERMISSION_DENIED, "feature class is protected", "AccessDenied");
  fc = &it->second;
  return grpc::Status::OK;
}

grpc::Status FeatureClassService::unprotected(std::int64_t id) const {
  std::lock_guard lock(mutex_);
  auto it = classes_.find(id);
  if (it == classes_.end()) return grpc::Status::OK;
  if (it->second.is_protected())
    return refuse(grpc::StatusCode::PERMISSION_DENIED, "feature class is protected", "AccessDenied");
  return grpc::Status::OK;
}

grpc::Status FeatureClassService::class_access(std::int64_t id, int level) const {
  std::lock_guard lock(mutex_);
  auto it = classes_.find(id);
  if (it == classes_.end()) return grpc::Status::OK;
  return require_level(it->second, level);
}

std::optional<int> FeatureClassService::caller_level(std::int64_t id) const {
  std::lock_guard lock(mutex_);
  auto it = classes_.find(id);
  if (it == classes_.end()) return std::nullopt;
  return level_locked(it->second);
}

FeatureClassService::ListingRoom FeatureClassService::listing_room(std::size_t added) const {
  ListingRoom room{std::unique_lock(growth_mutex_), grpc::Status::OK};
  std::size_t total = added;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, fc] : classes_) total += fc.ByteSizeLong() + 16;
  }
  if (total > kMaxReplyBytes)
    room.status = refuse(grpc::StatusCode::INVALID_ARGUMENT,
                         "the feature class listing would exceed " + std::to_string(kMaxReplyBytes) + " bytes",
                         "Internal");
  return room;
}

grpc::Status FeatureClassService::create_feature_class(grpc::ServerContext* context,
                                                       const ::CreateFeatureClassRequest* request,
                                                       ::FeatureClassDescription* reply) {
  return serve(state_, context, "create_feature_class", request, [&]() {
    const auto room = listing_room(request->ByteSizeLong());
    if (!room.status.ok()) return room.status;
    if (request->name().empty())
      return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "a feature class needs a name");
    auto srs = srs_by_id(request->number_5());
    if (!srs) return srs_not_found(request->number_5());
    std::lock_guard lock(mutex_);
    ::FeatureClassDescription fc;
    fc.set_id(next_class_id_++);
    fc.set_name(request->name());
    fc.set_type(request->feature_type());
    give_owner(fc, request->number_4());
    fc.mutable_owner()->set_right(::AccessLevel_Write);
    *fc.mutable_srs() = *srs;
    fc.set_coordinatesystem(request->number_8());
    for (const auto& a : request->feature_attributes()) add_attribute(fc, a, next_item_id_);
    for (const auto& p : request->feature_properties()) add_property(fc, p, next_item_id_++);
    *fc.mutable_tags() = request->tags();
    *fc.mutable_subfeatures() = request->subfeatures();
    *reply = fc;
    classes_.emplace(fc.id(), std::move(fc));
    return grpc::Status::OK;
  });
}

grpc::Status FeatureClassService::create_feature_class_snapshot(grpc::ServerContext* context,
                                                                const ::CreateFeatureClassSnapshotRequest* request,
                                                                ::CreateFeatureClassSnapshotResponse* reply) {
  return serve(state_, context, "create_feature_class_snapshot", request, [&]() {
    const auto room = listing_room(request->ByteSizeLong());
    if (!room.status.ok()) return room.status;
    // A selection copy names features instead of a class: the class of the first known feature
    // is copied, and features the stand-in does not know are listed as rejected; the selected
    // features of that class that pass the area are copied, the others rejected.
    std::int64_t source = request->source_feature_class_id();
    if (!request->has_source_feature_class_id()) {
      const auto features = state_.features();
      bool found = false;
      for (const std::int64_t id : request->feature_ids()) {
        const auto f = std::find_if(features.begin(), features.end(), [&](const StoredFeature& s) { return s.id == id; });
        if (f == features.end()) {
          reply->add_rejected_feature_ids(id);
        } else if (!found) {
          source = f->feature_class_id;
          found = true;
        }
      }
    }
    std::map<std::int64_t, std::int64_t> attribute_ids; // source attribute id -> the copy's
    std::int64_t copy_id = 0;
    {
      std::lock_guard lock(mutex_);
      ::FeatureClassDescription* cls = nullptr;
      if (auto refused = class_for(source, 1, false, cls); !refused.ok()) return refused;
      ::FeatureClassDescription fc = *cls;
      fc.set_id(next_class_id_++);
      fc.set_name(request->name());
      fc.set_is_protected(false);
      give_owner(fc, request->owner_id());
      for (auto& a : *fc.mutable_feature_attribute_descriptions()) {
        const std::int64_t old_id = a.id();
        a.set_id(next_item_id_++);
        attribute_ids[old_id] = a.id();
      }
      for (auto& p : *fc.mutable_feature_property_descriptions()) p.set_id(next_item_id_++);
      *reply->mutable_new_fc() = fc;
      copy_id = fc.id();
      classes_.emplace(fc.id(), std::move(fc));
    }
    // A class copy takes copies of the features along, outside this service's lock.
    if (request->has_source_feature_class_id() && snapshot_copy_) snapshot_copy_(source, copy_id, attribute_ids);
    if (!request->has_source_feature_class_id() && selection_copy_) {
      std::vector<std::int64_t> known;
      for (const std::int64_t id : request->feature_ids())
        if (std::find(reply->rejected_feature_ids().begin(), reply->rejected_feature_ids().end(), id) ==
            reply->rejected_feature_ids().end())
          known.push_back(id);
      for (const std::int64_t id : selection_copy_(source, copy_id, attribute_ids, known,
                                                   request->has_area_limiter() ? &request->area_limiter() : nullptr))
        reply->add_rejected_feature_ids(id);
    }
    return grpc::Status::OK;
  });
}

grpc::Status FeatureClassService::delete_feature_class(grpc::ServerContext* context, const ::IdRequest* request,
                                                       ::Empty*) {
  return serve(state_, context, "delete_feature_class", request, [&]() {
    // Asked before this service's lock is taken: the check reads the feature store, whose
    // services take this lock while they hold theirs.
    if (deletion_check_)
      if (auto refused = deletion_check_(request->id()); !refused.ok()) return refused;
    std::lock_guard lock(mutex_);
    ::FeatureClassDescription* cls = nullptr;
    if (auto refused = class_for(request->id(), 4, true, cls); !refused.ok()) return refused;
    for (const auto& a : cls->feature_attribute_descriptions()) attribute_aliases_.erase(a.id());
    for (const auto& p : cls->feature_property_descriptions()) property_aliases_.erase(p.id());
    classes_.erase(request->id());
    return grpc::Status::OK;
  });
}

grpc::Status FeatureClassService::protect_feature_class(grpc::ServerContext* context, const ::IdRequest* request,
                                                        ::Empty*) {
  return set_protection(context, "protect_feature_class", request, true);
}

grpc::Status FeatureClassService::deprotect_feature_class(grpc::ServerContext* context, const ::IdRequest* request,
                                                          ::Empty*) {
  return set_protection(context, "deprotect_feature_class", request, false);
}

grpc::Status FeatureClassService::set_protection(grpc::ServerContext* context, const char* method,
                                                 const ::IdRequest* request, bool is_protected) {
  return serve(state_, context, method, request, [&]() {
    std::lock_guard lock(mutex_);
    ::FeatureClassDescription* cls = nullptr;
    if (auto refused = class_for(request->id(), 4, false, cls); !refused.ok()) return refused;
    cls->set_is_protected(is_protected);
    return grpc::Status::OK;
  });
}

grpc::Status FeatureClassService::rename_feature_class(grpc::ServerContext* context,
                                                       const ::RenameFeatureClassRequest* request,
                                                       ::RenameFeatureClassResponse* reply) {
  return serve(state_, context, "rename_feature_class", request, [&]() {
    const auto room = listing_room(request->ByteSizeLong());
    if (!room.status.ok()) return room.status;
    std::lock_guard lock(mutex_);
    ::FeatureClassDescription* cls = nullptr;
    if (auto refused = class_for(request->feature_class_id(), 2, true, cls); !refused.ok()) return refused;
    // Names are stored without surrounding blanks.
    std::string name = request->new_name();
    while (!name.empty() && name.back() == ' ') name.pop_back();
    while (!name.empty() && name.front() == ' ') name.erase(name.begin());
    cls->set_name(name);
    reply->set_new_name(name);
    return grpc::Status::OK;
  });
}

grpc::Status FeatureClassService::chown_feature_class(grpc::ServerContext* context,
                                                      const ::ChownFeatureClassRequest* request, ::Empty*) {
  return serve(state_, context, "chown_feature_class", request, [&]() {
    const auto room = listing_room(request->ByteSizeLong());
    if (!room.status.ok()) return room.status;
    std::lock_guard lock(mutex_);
    ::FeatureClassDescription* cls = nullptr;
    if (auto refused = class_for(request->feature_class_id(), 4, false, cls); !refused.ok()) return refused;
    // The request's name is the class's name under its new owner.
    give_owner(*cls, request->owner_id());
    if (!request->owner_name().empty()) cls->set_name(request->owner_name());
    return grpc::Status::OK;
  });
}

grpc::Status FeatureClassService::change_feature_class_tag(grpc::ServerContext* context,
                                                           const ::ChangeFeatureClassTagRequest* request, ::Empty*) {
  return serve(state_, context, "change_feature_class_tag", request, [&]() {
    const auto room = listing_room(request->ByteSizeLong());
    if (!room.status.ok()) return room.status;
    std::lock_guard lock(mutex_);
    ::FeatureClassDescription* cls = nullptr;
    if (auto refused = class_for(request->feature_class_id(), 2, false, cls); !refused.ok()) return refused;
    *cls->mutable_tags() = request->tags();
    return grpc::Status::OK;
  });
}

grpc::Status FeatureClassService::change_feature_class_srs(grpc::ServerContext* context,
                                                           const ::ChangeFeatureClassSrsRequest* request, ::Empty*) {
  return set_srs(context, "change_feature_class_srs", request, true);
}

// Only the label changes: the stored numbers stay and now count as coordinates of the new SRS.
grpc::Status FeatureClassService::change_feature_class_srs_without_transformations(
    grpc::ServerContext* context, const ::ChangeFeatureClassSrsRequest* request, ::Empty*) {
  return set_srs(context, "change_feature_class_srs_without_transformations", request, false);
}

std::vector<std::pair<::SrsDefinition, ::SrsDefinition>> FeatureClassService::coordinate_steps(
    std::int64_t feature_id) const {
  std::lock_guard lock(mutex_);
  auto found = coordinate_steps_.find(feature_id);
  if (found == coordinate_steps_.end()) return {};
  return found->second;
}

grpc::Status FeatureClassService::set_srs(grpc::ServerContext* context, const char* method,
                                          const ::ChangeFeatureClassSrsRequest* request, bool transform) {
  return serve(state_, context, method, request, [&]() {
    auto srs = srs_by_id(request->srs_id());
    std::lock_guard lock(mutex_);
    ::FeatureClassDescription* cls = nullptr;
    if (auto refused = class_for(request->feature_class_id(), 2, false, cls); !refused.ok()) return refused;
    if (!srs) return srs_not_found(request->srs_id());
    // The features stored so far move from the old SRS into the new one (on their way out).
    if (transform && cls->has_srs() && cls->srs().id() != srs->id())
      for (const auto& f : state_.features())
        if (f.feature_class_id == cls->id()) coordinate_steps_[f.id].emplace_back(cls->srs(), *srs);
    *cls->mutable_srs() = *srs;
    return grpc::Status::OK;
  });
}

grpc::Status FeatureClassService::reset_full_model(grpc::ServerContext* context, const ::Empty* request,
                                                   grpc::ServerWriter<::FeatureClassData>* writer) {
  return serve(state_, context, "reset_full_model", request, [&]() {
    if (auto listed = list_filter(state_, *context, ListedBy::Class); !listed.ok()) return listed;
    std::vector<::FeatureClassData> items;
    {
      std::lock_guard lock(mutex_);
      const auto features = state_.features();
      for (const auto& [id, fc] : classes_) {
        if (level_locked(fc) < 1) continue;
        ::FeatureClassData item;
        *item.mutable_feature_class_description() = fc;
        for (const auto& a : fc.feature_attribute_descriptions())
          add_aliases_of(a, attribute_aliases_, [&](const ::AliasComplete& al) { *item.add_attribute_aliases() = al; });
        for (const auto& group : fc.sub_feature_attribute_descriptions()) {
          ::SubFeatureAttributeAliasList list;
          list.set_subfeature_kind(group.sub_feature_kind());
          for (const auto& a : group.feature_attribute_descriptions())
            add_aliases_of(a, attribute_aliases_, [&](const ::AliasComplete& al) { *list.add_aliases() = al; });
          if (list.aliases_size() > 0) *item.add_subfeature_attribute_aliases() = std::move(list);
        }
        for (const auto& p : fc.feature_property_descriptions())
          if (auto al = property_aliases_.find(p.id()); al != property_aliases_.end())
            *item.add_property_aliases() = al->second;
        std::int64_t count = 0;
        for (const auto& f : features) count += f.feature_class_id == id ? 1 : 0;
        item.set_feature_count(count);
        items.push_back(std::move(item));
      }
    }
    for (const auto& item : items)
      if (!writer->Write(item)) break;
    return grpc::Status::OK;
  });
}

grpc::Status FeatureClassService::setup_feature_class_widget(grpc::ServerContext* context, const ::IdRequest* request,
                                                             grpc::ServerWriter<::FeatureWithAttributes>* writer) {
  return serve(state_, context, "setup_feature_class_widget", request, [&]() {
    {
      std::lock_guard lock(mutex_);
      ::FeatureClassDescription* cls = nullptr;
      if (auto refused = class_for(request->id(), 1, false, cls); !refused.ok()) return refused;
    }
    for (const auto& f : state_.features()) {
      if (f.feature_class_id != request->id()) continue;
      ::FeatureWithAttributes item;
      auto& d = *item.mutable_feature_description();
      d.set_id(f.id);
      d.set_name(f.name);
      d.set_type(static_cast<::FeatureClassType>(f.feature_type));
      d.set_feature_class_id(f.feature_class_id);
      auto& box = *d.mutable_box();
      box.mutable_o();
      box.mutable_u()->set_x(1);
      box.mutable_v()->set_y(1);
      box.mutable_w()->set_z(1);
      if (!writer->Write(item)) break;
    }
    return grpc::Status::OK;
  });
}

// ---- attributes and properties -----------------------------------------------------------------

grpc::Status FeatureClassService::add_feature_attribute(grpc::ServerContext* context,
                                                        const ::AddFeatureAttributeRequest* request,
                                                        ::FeatureAttributeDescription* reply) {
  return serve(state_, context, "add_feature_attribute", request, [&]() {
    const auto room = listing_room(request->ByteSizeLong());
    if (!room.status.ok()) return room.status;
    std::lock_guard lock(mutex_);
    ::FeatureClassDescription* cls = nullptr;
    if (auto refused = class_for(request->feature_class_id(), 2, true, cls); !refused.ok()) return refused;
    const auto& a = request->attribute();
    if (a.dtype() == ::AttributeDataType_Constrained && !a.has_constrained_data())
      return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "a constrained attribute needs its table");
    add_attribute(*cls, a, next_item_id_);
    std::optional<std::string> kind;
    if (a.has_sub_feature_kind()) kind = a.sub_feature_kind();
    auto slot = find_attribute_in(*cls, kind, [&](auto& list) { return find_by_name(list, a.name()); });
    *reply = slot->item();
    return grpc::Status::OK;
  });
}

grpc::Status FeatureClassService::update_constrained_feature_attribute(
    grpc::ServerContext* context, const ::UpdateConstrainedFeatureAttributeRequest* request,
    ::FeatureAttributeDescription* reply) {
  return serve(state_, context, "update_constrained_feature_attribute", request, [&]() {
    const auto room = listing_room(request->ByteSizeLong());
    if (!room.status.ok()) return room.status;
    std::lock_guard lock(mutex_);
    auto hit = find_attribute(classes_, request->attribute());
    if (!hit) return attribute_not_found();
    if (auto refused = require_level(*hit->fc, kWrite); !refused.ok()) return refused;
    auto& stored = hit->slot.item();
    if (request->has_constrained_data()) {
      ::NewFeatureAttribute a;
      *a.mutable_constrained_data() = request->constrained_data();
      *stored.mutable_constrained_data() = stored_attribute(a, next_item_id_).constrained_data();
    } else {
      stored.clear_constrained_data();
    }
    *reply = stored;
    return grpc::Status::OK;
  });
}

grpc::Status FeatureClassService::rename_feature_attribute(grpc::ServerContext* context,
                                                           const ::RenameFeatureAttributeRequest* request,
                                                           ::FeatureAttributeDescription* reply) {
  return serve(state_, context, "rename_feature_attribute", request, [&]() {
    const auto room = listing_room(request->ByteSizeLong());
    if (!room.status.ok()) return room.status;
    std::lock_guard lock(mutex_);
    auto hit = find_attribute(classes_, request->attribute());
    if (!hit) return attribute_not_found();
    if (auto refused = require_level(*hit->fc, kWrite); !refused.ok()) return refused;
    hit->slot.item().set_name(request->new_name());
    *reply = hit->slot.item();
    return grpc::Status::OK;
  });
}

grpc::Status FeatureClassService::delete_feature_attribute(grpc::ServerContext* context,
                                                           const ::DeleteFeatureAttributeRequest* request, ::Empty*) {
  return serve(state_, context, "delete_feature_attribute", request, [&]() {
    std::lock_guard lock(mutex_);
    auto hit = find_attribute(classes_, request->attribute());
    if (!hit) return attribute_not_found();
    if (auto refused = require_level(*hit->fc, kWrite); !refused.ok()) return refused;
    attribute_aliases_.erase(hit->slot.item().id());
    hit->slot.list->DeleteSubrange(hit->slot.index, 1);
    return grpc::Status::OK;
  });
}

grpc::Status FeatureClassService::resolve_feature_attribute_by_name(
    grpc::ServerContext* context, const ::ResolveFeatureAttributeByNameRequest* request,
    ::FeatureAttributeDescription* reply) {
  return serve(state_, context, "resolve_feature_attribute_by_name", request, [&]() {
    if (auto listed = list_filter(state_, *context, ListedBy::Class); !listed.ok()) return listed;
    std::lock_guard lock(mutex_);
    // Class name, attribute name, and the sub-feature kind (empty: the class's own attributes).
    std::optional<std::string> kind;
    if (!request->sub_feature_kind().empty()) kind = request->sub_feature_kind();
    for (auto& [_, fc] : classes_) {
      // A class the caller may not read is not found here either.
      if (fc.name() != request->feature_class_name() || level_locked(fc) < 1) continue;
      auto slot = find_attribute_in(fc, kind, [&](auto& list) {
        return find_by_name(list, request->feature_attribute_name());
      });
      if (slot) {
        *reply = slot->item();
        return grpc::Status::OK;
      }
    }
    return attribute_not_found();
  });
}

grpc::Status FeatureClassService::add_feature_property(grpc::ServerContext* context,
                                                       const ::AddFeaturePropertyRequest* request,
                                                       ::FeaturePropertyDescription* reply) {
  return serve(state_, context, "add_feature_property", request, [&]() {
    const auto room = listing_room(request->ByteSizeLong());
    if (!room.status.ok()) return room.status;
    std::lock_guard lock(mutex_);
    ::FeatureClassDescription* cls = nullptr;
    if (auto refused = class_for(request->feature_class_id(), 2, false, cls); !refused.ok()) return refused;
    const std::int64_t id = next_item_id_++;
    add_property(*cls, request->property(), id);
    *reply = stored_property(request->property(), id);
    return grpc::Status::OK;
  });
}

grpc::Status FeatureClassService::rename_feature_property(grpc::ServerContext* context,
                                                          const ::RenameFeaturePropertyRequest* request,
                                                          ::FeaturePropertyDescription* reply) {
  return serve(state_, context, "rename_feature_property", request, [&]() {
    const auto room = listing_room(request->ByteSizeLong());
    if (!room.status.ok()) return room.status;
    std::lock_guard lock(mutex_);
    auto slot = find_property(classes_, request->property());
    if (!slot) return property_not_found();
    slot->item().set_name(request->new_name());
    *reply = slot->item();
    return grpc::Status::OK;
  });
}

grpc::Status FeatureClassService::delete_feature_property(grpc::ServerContext* context,
                                                          const ::DeleteFeaturePropertyRequest* request, ::Empty*) {
  return serve(state_, context, "delete_feature_property", request, [&]() {
    std::lock_guard lock(mutex_);
    auto slot = find_property(classes_, request->property());
    if (!slot) return property_not_found();
    property_aliases_.erase(slot->item().id());
    slot->list->DeleteSubrange(slot->index, 1);
    return grpc::Status::OK;
  });
}

// ---- aliases -----------------------------------------------------------------------------------

namespace {
grpc::Status attribute_alias_not_found() {
  return refuse(grpc::StatusCode::NOT_FOUND, "attribute alias not found", "FeatureAttributeAliasNotFound");
}
grpc::Status property_alias_not_found() {
  return refuse(grpc::StatusCode::NOT_FOUND, "property alias not found", "FeaturePropertyAliasNotFound");
}
} // namespace

grpc::Status FeatureClassService::CreateUpdateAttributeAlias(grpc::ServerContext* context,
                                                             const ::CreateUpdateAttributeAliasRequest* request,
                                                             ::AliasComplete* reply) {
  return serve(state_, context, "CreateUpdateAttributeAlias", request, [&]() {
    const auto room = listing_room(request->ByteSizeLong());
    if (!room.status.ok()) return room.status;
    if (!request->has_attribute_alias())
      return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "an attribute alias is expected");
    const auto& update = request->attribute_alias();
    std::lock_guard lock(mutex_);
    const auto target = alias_target(classes_, update.attribute());
    if (!target) return attribute_not_found();
    ::AliasComplete alias;
    alias.set_id(*target);
    alias.set_alias(update.alias());
    alias.set_web_access_level(update.web_access_level());
    alias.set_is_constrained(update.is_constrained());
    attribute_aliases_[alias.id()] = alias;
    *reply = alias;
    return grpc::Status::OK;
  });
}

grpc::Status FeatureClassService::GetAttributeAlias(grpc::ServerContext* context,
                                                    const ::GetAttributeAliasRequest* request, ::AliasComplete* reply) {
  return serve(state_, context, "GetAttributeAlias", request, [&]() {
    std::lock_guard lock(mutex_);
    const auto target = alias_target(classes_, request->attribute());
    if (!target) return attribute_not_found();
    auto it = attribute_aliases_.find(*target);
    if (it == attribute_aliases_.end()) return attribute_alias_not_found();
    *reply = it->second;
    return grpc::Status::OK;
  });
}

grpc::Status FeatureClassService::DeleteAttributeAlias(grpc::ServerContext* context,
                                                       const ::GetAttributeAliasRequest* request, ::Empty*) {
  return serve(state_, context, "DeleteAttributeAlias", request, [&]() {
    std::lock_guard lock(mutex_);
    const auto target = alias_target(classes_, request->attribute());
    if (!target) return attribute_not_found();
    if (attribute_aliases_.erase(*target) == 0) return attribute_alias_not_found();
    return grpc::Status::OK;
  });
}

grpc::Status FeatureClassService::ListAttributeAliases(grpc::ServerContext* context, const ::IdRequest* request,
                                                       ::ListAliasesResponse* reply) {
  return serve(state_, context, "ListAttributeAliases", request, [&]() {
    std::lock_guard lock(mutex_);
    ::FeatureClassDescription* cls = nullptr;
    if (auto refused = class_for(request->id(), 1, false, cls); !refused.ok()) return refused;
    for (const auto& a : cls->feature_attribute_descriptions())
      add_aliases_of(a, attribute_aliases_, [&](const ::AliasComplete& al) { *reply->add_aliases() = al; });
    for (const auto& group : cls->sub_feature_attribute_descriptions()) {
      ::SubFeatureAttributeAliasList list;
      list.set_subfeature_kind(group.sub_feature_kind());
      for (const auto& a : group.feature_attribute_descriptions())
        add_aliases_of(a, attribute_aliases_, [&](const ::AliasComplete& al) { *list.add_aliases() = al; });
      if (list.aliases_size() > 0) *reply->add_subfeature_aliases() = std::move(list);
    }
    return grpc::Status::OK;
  });
}

grpc::Status FeatureClassService::CreateUpdatePropertyAlias(grpc::ServerContext* context,
                                                            const ::CreateUpdateAttributeAliasRequest* request,
                                                            ::AliasComplete* reply) {
  return serve(state_, context, "CreateUpdatePropertyAlias", request, [&]() {
    const auto room = listing_room(request->ByteSizeLong());
    if (!room.status.ok()) return room.status;
    if (!request->has_property_alias())
      return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "a property alias is expected");
    const auto& update = request->property_alias();
    std::lock_guard lock(mutex_);
    auto slot = find_property(classes_, update.property());
    if (!slot) return property_not_found();
    ::AliasComplete alias;
    alias.set_id(slot->item().id());
    alias.set_alias(update.alias());
    alias.set_web_access_level(update.web_access_level());
    property_aliases_[alias.id()] = alias;
    *reply = alias;
    return grpc::Status::OK;
  });
}

grpc::Status FeatureClassService::GetPropertyAlias(grpc::ServerContext* context,
                                                   const ::DeleteFeaturePropertyRequest* request,
                                                   ::AliasComplete* reply) {
  return serve(state_, context, "GetPropertyAlias", request, [&]() {
    std::lock_guard lock(mutex_);
    auto slot = find_property(classes_, request->property());
    if (!slot) return property_not_found();
    auto it = property_aliases_.find(slot->item().id());
    if (it == property_aliases_.end()) return property_alias_not_found();
    *reply = it->second;
    return grpc::Status::OK;
  });
}

grpc::Status FeatureClassService::DeletePropertyAlias(grpc::ServerContext* context,
                                                      const ::DeleteFeaturePropertyRequest* request, ::Empty*) {
  return serve(state_, context, "DeletePropertyAlias", request, [&]() {
    std::lock_guard lock(mutex_);
    auto slot = find_property(classes_, request->property());
    if (!slot) return property_not_found();
    if (property_aliases_.erase(slot->item().id()) == 0) return property_alias_not_found();
    return grpc::Status::OK;
  });
}

grpc::Status FeatureClassService::ListPropertyAliases(grpc::ServerContext* context, const ::IdRequest* request,
                                                      ::ListAliasesResponse* reply) {
  return serve(state_, context, "ListPropertyAliases", request, [&]() {
    std::lock_guard lock(mutex_);
    ::FeatureClassDescription* cls = nullptr;
    if (auto refused = class_for(request->id(), 1, false, cls); !refused.ok()) return refused;
    for (const auto& p : cls->feature_property_descriptions())
      if (auto al = property_aliases_.find(p.id()); al != property_aliases_.end()) *reply->add_aliases() = al->second;
    return grpc::Status::OK;
  });
}

std::optional<std::int64_t> FeatureClassService::class_of_attribute(const ::FeatureAttributeIdentifier& id) const {
  std::lock_guard lock(mutex_);
  auto& classes = const_cast<std::map<std::int64_t, ::FeatureClassDescription>&>(classes_); // only searched
  if (auto hit = find_attribute(classes, id)) return hit->fc->id();
  if (id.has_name_and_id()) return std::nullopt;
  auto has_field = [&](const ::FeatureAttributeDescription& a) {
    for (const auto& field : a.constrained_data().fields())
      if (field.id() == id.id()) return true;
    return false;
  };
  for (const auto& [class_id, fc] : classes_) {
    for (const auto& a : fc.feature_attribute_descriptions())
      if (has_field(a)) return class_id;
    for (const auto& group : fc.sub_feature_attribute_descriptions())
      for (const auto& a : group.feature_attribute_descriptions())
        if (has_field(a)) return class_id;
  }
  return std::nullopt;
}

std::optional<std::int64_t> FeatureClassService::class_of_property(const ::FeaturePropertyIdentifier& id) const {
  std::lock_guard lock(mutex_);
  if (id.has_name_and_id()) {
    auto it = classes_.find(id.name_and_id().feature_class_id());
    if (it == classes_.end()) return std::nullopt;
    for (const auto& p : it->second.feature_property_descriptions())
      if (p.name() == id.name_and_id().feature_property_name()) return it->first;
    return std::nullopt;
  }
  for (const auto& [class_id, fc] : classes_) {
    for (const auto& p : fc.feature_property_descriptions())
      if (p.id() == id.id()) return class_id;
    for (const auto& group : fc.sub_feature_property_descriptions())
      for (const auto& p : group.feature_property_descriptions())
        if (p.id() == id.id()) return class_id;
  }
  return std::nullopt;
}

std::map<std::int64_t, ::FeatureClassDescription> FeatureClassService::descriptions() const {
  std::lock_guard lock(mutex_);
  return classes_;
}

std::optional<::FeatureClassDescription> FeatureClassService::description(std::int64_t id) const {
  std::lock_guard lock(mutex_);
  auto it = classes_.find(id);
  if (it == classes_.end()) return std::nullopt;
  return it->second;
}

void FeatureClassService::drop_classes_of_owner(std::int32_t owner_id) {
  std::lock_guard lock(mutex_);
  std::erase_if(classes_, [&](const auto& entry) {
    const ::FeatureClassDescription& cls = entry.second;
    if (cls.owner().id() != owner_id) return false;
    for (const auto& a : cls.feature_attribute_descriptions()) attribute_aliases_.erase(a.id());
    for (const auto& p : cls.feature_property_descriptions()) property_aliases_.erase(p.id());
    return true;
  });
}

grpc::Status FeatureClassService::get_fc_description_of_feature(grpc::ServerContext* context,
                                                                const ::ObjectIdRequest* request,
                                                                ::FeatureClassDescription* reply) {
  return serve(state_, context, "get_fc_description_of_feature", request, [&]() {
    for (const auto& f : state_.features()) {
      if (f.id != request->id()) continue;
      auto d = description(f.feature_class_id);
      if (!d) break;
      if (auto refused = class_access(f.feature_class_id, kRead); !refused.ok()) return refused;
      *reply = std::move(*d);
      return grpc::Status::OK;
    }
    return grpc::Status(grpc::StatusCode::NOT_FOUND, "feature " + std::to_string(request->id()) + " not found",
                        "\"GeometryNotFound\"");
  });
}

} // namespace kyr_storage_server::services
