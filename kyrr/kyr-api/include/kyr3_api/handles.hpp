#pragma once
// The live handles of the exported interface. A handle that crosses the C boundary is only ever
// used through this registry: the export frame looks it up on entry, so a freed, foreign or
// wrongly typed pointer (a stable client passed where a full client is expected, and the
// reverse) is refused with an error record instead of being dereferenced.
//
// The registry owns each handle. A call holds a counted reference for as long as it runs, so a
// handle released while another thread is inside a call on it is destroyed when that call ends.
// Releasing an address that is not live (a second free, a pointer that is no handle) does
// nothing.

#include <memory>

namespace kyr3_api::handles {

/// The text of the error record for a pointer that is not a live handle of the expected kind.
inline constexpr const char* kInvalidHandle = "invalid handle";

/// The kind of a handle: the address of a tag unique to its type.
using Kind = const void*;
namespace detail {
template <typename H>
inline constexpr char kind_tag = 0;
void add(const void* address, Kind kind, std::shared_ptr<void> owner);
std::shared_ptr<void> find(const void* address, Kind kind) noexcept;
std::shared_ptr<void> remove(const void* address, Kind kind) noexcept;
} // namespace detail

template <typename H>
Kind kind_of() noexcept {
  return &detail::kind_tag<H>;
}

/// Takes ownership of a new handle and returns the address the caller is given.
template <typename H>
H* adopt(std::unique_ptr<H> handle) {
  H* address = handle.get();
  if (address) detail::add(address, kind_of<H>(), std::shared_ptr<H>(std::move(handle)));
  return address;
}

/// The live handle at this address, held for the duration of a call; null when the address is
/// no live handle of kind H.
template <typename H>
std::shared_ptr<H> acquire(const H* address) noexcept {
  return std::static_pointer_cast<H>(detail::find(address, kind_of<H>()));
}

/// Ends the handle's life in the registry; true when it was live. The handle itself is destroyed
/// once no call holds it any more.
template <typename H>
bool release(const H* address) noexcept {
  // The last reference may be ours: destroy the handle here, outside the registry's lock.
  std::shared_ptr<void> owner = detail::remove(address, kind_of<H>());
  return owner != nullptr;
}

} // namespace kyr3_api::handles
