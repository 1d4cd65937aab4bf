/*
 * Keeps geometries, hull outlines, scripted replies and queued tasks in memory behind one mutex.
 * Values are moved in and copied out under the lock, so a caller can work on its copy while other
 * threads change the store. A lookup that finds nothing gives nullopt, which differs from a stored
 * but empty list.
 */
#include "kyr_storage_server/geometry_store.hpp"

#include <utility>

namespace kyr_storage_server {

void GeometryStore::put(std::int64_t id, StoredGeometry geometry) {
  std::lock_guard lock(mutex_);
  geometries_[id] = std::move(geometry);
}

std::optional<StoredGeometry> GeometryStore::get(std::int64_t id) const {
  std::lock_guard lock(mutex_);
  auto it = geometries_.find(id);
  if (it == geometries_.end()) return std::nullopt;
  return it->second;
}

void GeometryStore::script_hull_geojson(std::int64_t geometry_id, std::vector<std::string> chunks) {
  std::lock_guard lock(mutex_);
  geojson_scripts_[geometry_id] = std::move(chunks);
}

std::optional<std::vector<std::string>> GeometryStore::scripted_hull_geojson(std::int64_t geometry_id) const {
  std::lock_guard lock(mutex_);
  auto it = geojson_scripts_.find(geometry_id);
  if (it == geojson_scripts_.end()) return std::nullopt;
  return it->second;
}

void GeometryStore::put_hull_outline(std::int64_t hull_id, std::vector<std::array<double, 2>> corners) {
  std::lock_guard lock(mutex_);
  outlines_[hull_id] = std::move(corners);
}

std::optional<std::vector<std::array<double, 2>>> GeometryStore::hull_outline(std::int64_t hull_id) const {
  std::lock_guard lock(mutex_);
  auto it = outlines_.find(hull_id);
  if (it == outlines_.end()) return std::nullopt;
  return it->second;
}

// Removes the geometry and its GeoJSON script together. Outlines and removal marks are left as
// they are.
void GeometryStore::erase(std::int64_t id) {
  std::lock_guard lock(mutex_);
  geometries_.erase(id);
  geojson_scripts_.erase(id);
}

void GeometryStore::remove_hull(std::int64_t hull_id) {
  std::lock_guard lock(mutex_);
  // Only a mark: the outline stays readable, and marking the same hull twice changes nothing.
  removed_hulls_.insert(hull_id);
}

bool GeometryStore::hull_removed(std::int64_t hull_id) const {
  std::lock_guard lock(mutex_);
  return removed_hulls_.contains(hull_id);
}

// One script per method name; a second one replaces the first. Lookups do not use it up, so every
// call gets the full replies until they are replaced or cleared.
void GeometryStore::script_intersection(const std::string& method, ScriptedReplies replies) {
  std::lock_guard lock(mutex_);
  intersection_scripts_[method] = std::move(replies);
}

std::optional<ScriptedReplies> GeometryStore::scripted_intersection(const std::string& method) const {
  std::lock_guard lock(mutex_);
  auto it = intersection_scripts_.find(method);
  if (it == intersection_scripts_.end()) return std::nullopt;
  return it->second;
}

void GeometryStore::clear_intersection_scripts() {
  std::lock_guard lock(mutex_);
  intersection_scripts_.clear();
}

void GeometryStore::queue_task(QueuedTask task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
}

std::vector<QueuedTask> GeometryStore::tasks() const {
  std::lock_guard lock(mutex_);
  // A snapshot in the order the tasks were queued. Reading does not empty the queue, so a later
  // call returns the same tasks again, plus those added since.
  return tasks_;
}

} // namespace kyr_storage_server
