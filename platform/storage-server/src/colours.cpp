/*
 * Holds colour maps, colour scales and colour schemes in memory, each kind in its own ordered
 * table with its own id counter. A put takes the next id, writes it into the message and stores
 * the message under it; the later lookups, replacements and erasures go by that id. One mutex
 * guards every table, and each method locks it once, so no method here may call another while
 * holding it. Lookups hand out copies, which stay valid after the lock is released.
 */
#include "kyr_storage_server/colours.hpp"

#include <utility>

namespace kyr_storage_server {

namespace {

// Takes no lock itself: the caller must hold the mutex until the copy is made, since the iterator
// points into the table. An unknown id gives nullopt.
template <typename M>
std::optional<M> find(const std::map<std::int64_t, M>& table, std::int64_t id) {
  auto it = table.find(id);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

// Copies the values in ascending id order, the order of std::map. It needs the caller's lock, as
// find does.
template <typename M>
std::vector<M> all(const std::map<std::int64_t, M>& table) {
  std::vector<M> out;
  out.reserve(table.size());
  for (const auto& [id, m] : table) out.push_back(m);
  return out;
}

} // namespace

std::int64_t ColourStore::put_map(::GetColormapResponse map) {
  std::lock_guard lock(mutex_);
  // Read and advanced under the lock, so two simultaneous puts cannot share an id: with the
  // counter at 7, this map gets 7 and the next one 8.
  const std::int64_t id = next_map_id_++;
  map.mutable_colormap()->set_id(id);
  maps_[id] = std::move(map);
  return id;
}
// Stores under the given id whether or not a map is there. The id inside the message is not
// touched, so the caller sets it.
void ColourStore::replace_map(std::int64_t id, ::GetColormapResponse map) {
  std::lock_guard lock(mutex_);
  maps_[id] = std::move(map);
}
std::optional<::GetColormapResponse> ColourStore::map(std::int64_t id) const {
  std::lock_guard lock(mutex_);
  return find(maps_, id);
}
bool ColourStore::erase_map(std::int64_t id) {
  std::lock_guard lock(mutex_);
  return maps_.erase(id) > 0;
}
std::vector<::GetColormapResponse> ColourStore::maps() const {
  std::lock_guard lock(mutex_);
  return all(maps_);
}

std::int64_t ColourStore::put_scale(::GetColorscaleResponse scale) {
  std::lock_guard lock(mutex_);
  const std::int64_t id = next_scale_id_++;
  scale.mutable_dynamic_colorscale()->set_id(id);
  scales_[id] = std::move(scale);
  return id;
}
void ColourStore::replace_scale(std::int64_t id, ::GetColorscaleResponse scale) {
  std::lock_guard lock(mutex_);
  scales_[id] = std::move(scale);
}
std::optional<::GetColorscaleResponse> ColourStore::scale(std::int64_t id) const {
  std::lock_guard lock(mutex_);
  return find(scales_, id);
}
bool ColourStore::erase_scale(std::int64_t id) {
  std::lock_guard lock(mutex_);
  return scales_.erase(id) > 0;
}
std::vector<::GetColorscaleResponse> ColourStore::scales() const {
  std::lock_guard lock(mutex_);
  return all(scales_);
}

std::int64_t ColourStore::put_scheme(::ColorSchemeDesc scheme) {
  std::lock_guard lock(mutex_);
  const std::int64_t id = next_scheme_id_++;
  scheme.set_id(id);
  schemes_[id] = std::move(scheme);
  return id;
}
void ColourStore::replace_scheme(std::int64_t id, ::ColorSchemeDesc scheme) {
  std::lock_guard lock(mutex_);
  schemes_[id] = std::move(scheme);
}
std::optional<::ColorSchemeDesc> ColourStore::scheme(std::int64_t id) const {
  std::lock_guard lock(mutex_);
  return find(schemes_, id);
}
bool ColourStore::erase_scheme(std::int64_t id) {
  std::lock_guard lock(mutex_);
  return schemes_.erase(id) > 0;
}
std::vector<::ColorSchemeDesc> ColourStore::schemes() const {
  std::lock_guard lock(mutex_);
  return all(schemes_);
}

void ColourStore::script_colors(std::int64_t feature_id, std::vector<std::string> chunks) {
  std::lock_guard lock(mutex_);
  colour_scripts_[feature_id] = std::move(chunks);
}
std::optional<std::vector<std::string>> ColourStore::scripted_colors(std::int64_t feature_id) const {
  std::lock_guard lock(mutex_);
  return find(colour_scripts_, feature_id);
}
void ColourStore::set_colour_chunk_size(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  // Zero is raised to 1, so code that advances by this size always makes progress.
  colour_chunk_size_ = bytes == 0 ? 1 : bytes;
}
std::size_t ColourStore::colour_chunk_size() const {
  std::lock_guard lock(mutex_);
  return colour_chunk_size_;
}

void ColourStore::set_creator(Kind kind, std::int64_t id, std::string user) {
  std::lock_guard lock(mutex_);
  // The kind is part of the key because the counters are separate: a map and a scheme can both
  // have id 5.
  creators_[{kind, id}] = std::move(user);
}

std::optional<std::string> ColourStore::creator(Kind kind, std::int64_t id) const {
  std::lock_guard lock(mutex_);
  if (auto it = creators_.find({kind, id}); it != creators_.end()) return it->second;
  return std::nullopt;
}

} // namespace kyr_storage_server
