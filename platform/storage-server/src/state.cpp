#include "kyr_storage_server/state.hpp"

namespace kyr_storage_server {

void ServerState::set_script(const std::string& path, CallScript script) {
  std::lock_guard lock(mutex_);
  scripts_[path] = std::move(script);
  resumed_ = false;
}

void ServerState::clear_scripts() {
  std::lock_guard lock(mutex_);
  scripts_.clear();
}

CallScript ServerState::script(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = scripts_.find(path);
  return it == scripts_.end() ? CallScript{} : it->second;
}

void ServerState::resume_reading() {
  {
    std::lock_guard lock(mutex_);
    resumed_ = true;
  }
  gate_.notify_all();
}

StoredFeature ServerState::add_feature(std::string name, std::int64_t feature_class_id,
                                       int feature_type, std::size_t call) {
  std::lock_guard lock(mutex_);
  StoredFeature f{next_feature_id_++, std::move(name), feature_class_id, feature_type, call};
  features_[f.id] = f;
  return f;
}

void ServerState::add_update(std::uint64_t geometry_id, std::size_t call) {
  std::lock_guard lock(mutex_);
  updates_.push_back({geometry_id, call});
}

StoredHull ServerState::add_hull(std::uint64_t geometry_id, std::size_t call) {
  std::lock_guard lock(mutex_);
  StoredHull h{next_hull_id_++, geometry_id, 1, call};
  for (const auto& other : hulls_) {
    if (other.geometry_id == geometry_id) ++h.version_id;
  }
  hulls_.push_back(h);
  return h;
}

std::vector<StoredFeature> ServerState::features() const {
  std::lock_guard lock(mutex_);
  std::vector<StoredFeature> out;
  for (const auto& [id, f] : features_) out.push_back(f);
  return out;
}

std::vector<StoredUpdate> ServerState::updates() const {
  std::lock_guard lock(mutex_);
  return updates_;
}

std::vector<StoredHull> ServerState::hulls() const {
  std::lock_guard lock(mutex_);
  return hulls_;
}

} // namespace kyr_storage_server
