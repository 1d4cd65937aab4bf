#pragma once
// A heap-held value with value semantics: copying copies the value (deeply), so recursive
// records such as nested writer options behave like plain values.

#include <memory>
#include <utility>

#include "kyr_helper/debug_text.hpp"

namespace kyr_writers {

template <typename T>
class DeepBox {
public:
  /// Holds a default-constructed T.
  DeepBox() : p_(std::make_unique<T>()) {}
  DeepBox(T value) : p_(std::make_unique<T>(std::move(value))) {} // NOLINT: implicit on purpose
  DeepBox(const DeepBox& other) : p_(other.p_ ? std::make_unique<T>(*other.p_) : nullptr) {}
  DeepBox(DeepBox&& other) noexcept = default;
  DeepBox& operator=(const DeepBox& other) {
    if (this != &other) p_ = other.p_ ? std::make_unique<T>(*other.p_) : nullptr;
    return *this;
  }
  DeepBox& operator=(DeepBox&& other) noexcept = default;
  ~DeepBox() = default;

  /// The value; a moved-from box holds none (only assignment and destruction are valid then).
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }
  T* get() { return p_.get(); }
  const T* get() const { return p_.get(); }

  friend bool operator==(const DeepBox& a, const DeepBox& b) {
    if (!a.p_ || !b.p_) return a.p_ == b.p_;
    return *a.p_ == *b.p_;
  }

private:
  std::unique_ptr<T> p_;
};

/// Transparent: prints the held value.
template <typename T>
void debug_write(kyr_helper::DebugWriter& w, const DeepBox<T>& b) {
  if (b.get()) debug_write(w, *b);
  else w.raw("null");
}

} // namespace kyr_writers
