/*
 * Keeps a process-wide table from object addresses to a kind and a shared owner. An address is
 * entered with add, looked up with find and taken out with remove, and one mutex guards all three.
 * A lookup succeeds only when both address and kind match.
 */
#include "kyr3_api/handles.hpp"

#include <mutex>
#include <unordered_map>
#include <utility>

namespace kyr3_api::handles::detail {

namespace {

struct Entry {
  Kind kind;
  std::shared_ptr<void> owner;
};

struct Registry {
  std::mutex mutex;
  std::unordered_map<const void*, Entry> live;
};

// Never destroyed: exports may run while static objects are torn down at exit.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

} // namespace

void add(const void* address, Kind kind, std::shared_ptr<void> owner) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.live.insert_or_assign(address, Entry{kind, std::move(owner)});
}

// The returned copy keeps the object alive even if another thread removes the entry right
// afterwards.
std::shared_ptr<void> find(const void* address, Kind kind) noexcept {
  if (!address) return nullptr;
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  const auto it = r.live.find(address);
  if (it == r.live.end() || it->second.kind != kind) return nullptr;
  return it->second.owner;
}

std::shared_ptr<void> remove(const void* address, Kind kind) noexcept {
  if (!address) return nullptr;
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  const auto it = r.live.find(address);
  if (it == r.live.end() || it->second.kind != kind) return nullptr;
  // Moved out before the erase, so a last reference is dropped by the caller, after the mutex is
  // released.
  std::shared_ptr<void> owner = std::move(it->second.owner);
  r.live.erase(it);
  return owner;
}

} // namespace kyr3_api::handles::detail
