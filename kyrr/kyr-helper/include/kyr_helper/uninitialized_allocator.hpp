#pragma once
// An allocator whose default construction leaves plain elements unwritten: a vector can grow by a
// block that is about to be overwritten (often by several threads, each faulting its own pages)
// without one thread clearing it all first. Plain means trivially copyable and destructible, and
// either trivially constructible or an aggregate: an aggregate's member initialisers are not run
// either. Every such element must be written before it is read. Other elements are
// default-constructed as usual.

#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace kyr_helper {

template <typename T>
struct UninitializedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <typename U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}

  template <typename U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    if constexpr (!(std::is_trivially_copyable_v<U> && std::is_trivially_destructible_v<U> &&
                    (std::is_trivially_default_constructible_v<U> || std::is_aggregate_v<U>))) {
      ::new (static_cast<void*>(p)) U;
    }
  }
  template <typename U, typename... A>
  void construct(U* p, A&&... args) {
    if constexpr (std::is_constructible_v<U, A&&...>) {
      ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
    } else {
      // An aggregate, for compilers without parenthesised aggregate initialisation (clang 14).
      ::new (static_cast<void*>(p)) U{std::forward<A>(args)...};
    }
  }
};

} // namespace kyr_helper
