#pragma once
// Typed property value containers: one optional value per vertex, cell or element.
//
// Ten value types share one interface per element type, `PropertyContainer<T>`, with three
// concrete containers behind it:
//  - `NullableValues<E>` (Int64, Float64, Float32): a contiguous value block plus a null bit per
//    slot; a slot without a value holds 0.
//  - `OptionalValues<E>` (Bool and the four list types; String too, though the standard String
//    container is `TextValues`): one optional element per slot.
//  - `TextValues` (String): the texts packed into one byte buffer with an offset per slot.
//  - `TimestampValues` (Timestamp): int64 milliseconds in a `NullableValues<int64_t>`, seen as
//    date-times.
// `PropertyValues` is the tagged union of the ten cases; its variant index is the value-type tag.
//
// Index errors and appends between containers of different concrete types are contract
// violations: they throw kyr_helper::Panic.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "kyr_geometry/types.hpp"
#include "kyr_helper/debug_text.hpp"
#include "kyr_helper/error.hpp"
#include "kyr_helper/uninitialized_allocator.hpp"

namespace kyr_geometry {

/// The value type of a property; the tag is the number stored inside the geometry model.
enum class PropertyValueType : std::uint8_t {
  Int64 = 0,
  Float64 = 1,
  Float32 = 2,
  Bool = 3,
  String = 4,
  VecInt64 = 5,
  VecFloat64 = 6,
  VecFloat32 = 7,
  VecBool = 8,
  Timestamp = 9,
};
inline constexpr std::size_t kPropertyValueTypeCount = 10;

/// The user-facing name ("Integer", "Float (64-bit)", ...).
std::string_view type_name(PropertyValueType t);
/// The variant name (debug text form).
std::string_view property_value_type_variant_name(PropertyValueType t);
void debug_write(kyr_helper::DebugWriter& w, PropertyValueType t);

/// Tag from a stored number; nullopt for numbers above 9.
std::optional<PropertyValueType> property_value_type_from_tag(std::uint64_t tag);

/// The element type seen through the interface, per value type.
template <PropertyValueType V>
struct ElementOf;
template <> struct ElementOf<PropertyValueType::Int64> { using type = std::int64_t; };
template <> struct ElementOf<PropertyValueType::Float64> { using type = double; };
template <> struct ElementOf<PropertyValueType::Float32> { using type = float; };
template <> struct ElementOf<PropertyValueType::Bool> { using type = bool; };
template <> struct ElementOf<PropertyValueType::String> { using type = std::string; };
template <> struct ElementOf<PropertyValueType::VecInt64> { using type = std::vector<std::int64_t>; };
template <> struct ElementOf<PropertyValueType::VecFloat64> { using type = std::vector<double>; };
template <> struct ElementOf<PropertyValueType::VecFloat32> { using type = std::vector<float>; };
template <> struct ElementOf<PropertyValueType::VecBool> { using type = std::vector<bool>; };
template <> struct ElementOf<PropertyValueType::Timestamp> { using type = DateTime; };
template <PropertyValueType V>
using element_t = typename ElementOf<V>::type;

/// A stored text seen in place: a string view that also converts to an owned std::string, so a
/// text slot reads like the string it holds.
class TextView : public std::string_view {
public:
  constexpr TextView() noexcept = default;
  constexpr TextView(std::string_view v) noexcept : std::string_view(v) {}
  operator std::string() const { return std::string(data(), size()); }
};

/// A read-only reference to a text slot: no value (tests false, equals nullptr) or a view of the
/// stored bytes, valid until the container changes.
class TextRef {
public:
  constexpr TextRef() noexcept = default;
  constexpr TextRef(std::nullptr_t) noexcept {}
  /// A text stored as a std::string (or no value for nullptr).
  TextRef(const std::string* s) noexcept : view_(s ? std::string_view(*s) : std::string_view()), has_(s != nullptr) {}
  static constexpr TextRef of(std::string_view v) noexcept {
    TextRef r;
    r.view_ = v;
    r.has_ = true;
    return r;
  }
  constexpr explicit operator bool() const noexcept { return has_; }
  /// The text; only for a slot with a value.
  constexpr const TextView& operator*() const noexcept { return view_; }
  constexpr const TextView* operator->() const noexcept { return &view_; }
  friend constexpr bool operator==(const TextRef& r, std::nullptr_t) noexcept { return !r.has_; }

private:
  TextView view_;
  bool has_ = false;
};

/// How a slot is read: small values by copy (std::optional<T>), lists by a read-only pointer to
/// the stored element (nullptr for no value), texts by a `TextRef` into the stored bytes. All
/// test as booleans and dereference with `*`.
template <typename T>
inline constexpr bool kHeldByReference = std::is_same_v<T, std::string> ||
                                         std::is_same_v<T, std::vector<std::int64_t>> ||
                                         std::is_same_v<T, std::vector<double>> ||
                                         std::is_same_v<T, std::vector<float>> ||
                                         std::is_same_v<T, std::vector<bool>>;
template <typename T>
using SlotRef = std::conditional_t<std::is_same_v<T, std::string>, TextRef,
                                   std::conditional_t<kHeldByReference<T>, const T*, std::optional<T>>>;

/// Turns a slot reference into an owned optional value.
template <typename T>
std::optional<T> to_owned(const SlotRef<T>& r) {
  if constexpr (kHeldByReference<T>) {
    if (r == nullptr) return std::nullopt;
    return T(*r);
  } else {
    return r;
  }
}

/// Counts passed to `reserve` often come from file headers; room is made for at most this many
/// slots ahead, and larger inputs grow as their values arrive.
inline constexpr std::size_t kMaxReserveAhead = std::size_t{1} << 20;
/// The capacity to reserve for `additional` more elements beyond `size`.
inline std::size_t reserve_target(std::size_t size, std::size_t additional) {
  return size + (additional < kMaxReserveAhead ? additional : kMaxReserveAhead);
}

template <typename T>
class PropertyContainer;

/// Forward range over the slots of a container, first to last, yielding `SlotRef<T>`.
template <typename T>
class SlotRange {
public:
  class iterator {
  public:
    using value_type = SlotRef<T>;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(const PropertyContainer<T>* c, std::size_t i) : c_(c), i_(i) {}
    SlotRef<T> operator*() const { return c_->get(i_); }
    iterator& operator++() {
      ++i_;
      return *this;
    }
    iterator operator++(int) {
      auto t = *this;
      ++i_;
      return t;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.i_ == b.i_; }

  private:
    const PropertyContainer<T>* c_ = nullptr;
    std::size_t i_ = 0;
  };
  explicit SlotRange(const PropertyContainer<T>& c) : c_(&c) {}
  iterator begin() const { return iterator(c_, 0); }
  iterator end() const { return iterator(c_, c_->len()); }

private:
  const PropertyContainer<T>* c_;
};

/// The interface of a typed value array (one per element type T).
template <typename T>
class PropertyContainer {
public:
  using element_type = T;
  virtual ~PropertyContainer() = default;

  /// All slots, first to last.
  SlotRange<T> iter() const { return SlotRange<T>(*this); }
  /// The slot's value; panics when index >= len().
  virtual SlotRef<T> get(std::size_t index) const = 0;
  /// Room for `additional` more slots (at most kMaxReserveAhead ahead).
  virtual void reserve(std::size_t additional) = 0;
  virtual void shrink_to_fit() = 0;
  virtual std::size_t len() const = 0;
  bool is_empty() const { return len() == 0; }
  /// Appends one slot.
  virtual void push(std::optional<T> value) = 0;
  /// Replaces one slot; panics when index >= len().
  virtual void set(std::size_t index, std::optional<T> value) = 0;
  /// A deep copy of the same concrete type.
  virtual std::unique_ptr<PropertyContainer<T>> clone_box() const = 0;
  /// Moves every slot of `other` to the end of this container and leaves `other` with zero slots
  /// (keeping its capacity). `other` must have the same concrete storage; anything else panics.
  virtual void append(PropertyContainer<T>& other) = 0;

  /// An owned copy of one slot.
  std::optional<T> get_owned(std::size_t index) const { return to_owned<T>(get(index)); }

protected:
  PropertyContainer() = default;
  PropertyContainer(const PropertyContainer&) = default;
  PropertyContainer& operator=(const PropertyContainer&) = default;
  PropertyContainer(PropertyContainer&&) = default;
  PropertyContainer& operator=(PropertyContainer&&) = default;
};

/// A growable bit vector packed into 64-bit words, least significant bit first.
class BitVec {
public:
  std::size_t size() const { return bits_; }
  bool empty() const { return bits_ == 0; }
  bool test(std::size_t i) const { return (words_[i / 64] >> (i % 64)) & 1u; }
  void set(std::size_t i, bool v) {
    const std::uint64_t m = std::uint64_t{1} << (i % 64);
    if (v) words_[i / 64] |= m;
    else words_[i / 64] &= ~m;
  }
  [[gnu::always_inline]] void push_back(bool v) {
    if (bits_ % 64 == 0) words_.push_back(0);
    words_.back() |= std::uint64_t{v} << (bits_ % 64);
    ++bits_;
  }
  void reserve(std::size_t bits) { words_.reserve((bits + 63) / 64); }
  void shrink_to_fit() { words_.shrink_to_fit(); }
  void clear() {
    words_.clear();
    bits_ = 0;
  }
  /// Appends all bits of `other`.
  void append(const BitVec& other);
  /// Appends `bits` bits from packed words (least significant bit first; bits of the last word
  /// past `bits` are ignored). Panics when the words hold fewer bits.
  void append_words(std::span<const std::uint64_t> words, std::size_t bits);
  /// Appends `bits` clear bits.
  void append_zeros(std::size_t bits);
  /// Number of set bits.
  std::size_t count() const;
  /// Calls f(i) for every set bit i in [first, end), in order, a word at a time (end <= size()).
  template <typename F>
  void each_set(std::size_t first, std::size_t end, F f) const {
    for (std::size_t w = first / 64; w * 64 < end; ++w) {
      std::uint64_t bits = words_[w];
      if (w == first / 64) bits &= ~std::uint64_t{0} << (first % 64);
      if ((w + 1) * 64 > end) bits &= (std::uint64_t{1} << (end % 64)) - 1;
      while (bits != 0) {
        f(w * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
        bits &= bits - 1;
      }
    }
  }
  std::span<const std::uint64_t> words() const { return words_; }
  friend bool operator==(const BitVec& a, const BitVec& b);

private:
  std::vector<std::uint64_t> words_; // bits past size() are always clear
  std::size_t bits_ = 0;
};

using kyr_helper::UninitializedAllocator;

/// Values plus a null bit per slot (bit set = no value; the value slot then holds 0).
template <typename E>
class NullableValues final : public PropertyContainer<E> {
  static_assert(std::is_same_v<E, std::int64_t> || std::is_same_v<E, double> ||
                std::is_same_v<E, float>);

public:
  NullableValues() = default;
  NullableValues(const NullableValues&) = default;
  NullableValues& operator=(const NullableValues&) = default;
  NullableValues(NullableValues&&) = default;
  NullableValues& operator=(NullableValues&&) = default;

  /// The contiguous value block (0 where a slot has no value).
  std::span<const E> values() const { return values_; }
  const BitVec& nulls() const { return nulls_; }
  bool is_null(std::size_t index) const;
  /// A pointer to the stored value, or nullptr when the slot has no value.
  const E* get_ref(std::size_t index) const;

  SlotRef<E> get(std::size_t index) const override;
  void reserve(std::size_t additional) override;
  void shrink_to_fit() override;
  std::size_t len() const override { return values_.size(); }
  void push(std::optional<E> value) override;
  void set(std::size_t index, std::optional<E> value) override;
  std::unique_ptr<PropertyContainer<E>> clone_box() const override;
  void append(PropertyContainer<E>& other) override;
  /// Moves the slots of another storage of the same type (used by `append`).
  void append_storage(NullableValues& other);
  /// Appends `count` slots at once and returns their values, all 0, for the caller to write in
  /// place. `null_words` marks the new slots without a value (bit i for the block's slot i, as
  /// `BitVec` packs them); empty means every new slot has one. Slots without a value must stay
  /// 0. Panics when the words hold fewer than `count` bits.
  std::span<E> push_block(std::size_t count, std::span<const std::uint64_t> null_words);
  /// Appends `count` slots, each with a value, and returns their values unwritten: the caller
  /// writes every one before the container is read (no pass clears them first).
  std::span<E> push_block_for_overwrite(std::size_t count);
  /// Room for exactly `additional` more slots, however many (unlike `reserve`, which caps room
  /// ahead for counts read from files): for callers that know the count from data they hold.
  void reserve_exact(std::size_t additional);
  /// Drops every slot; the room stays.
  void clear();

  friend bool operator==(const NullableValues& a, const NullableValues& b) {
    return a.values_ == b.values_ && a.nulls_ == b.nulls_;
  }

private:
  std::vector<E, UninitializedAllocator<E>> values_; // grown only through explicit writes
  BitVec nulls_;
};

/// One optional element per slot. Bool slots are one byte with three states.
template <typename E>
class OptionalValues final : public PropertyContainer<E> {
  static constexpr bool kByte = std::is_same_v<E, bool>;
  using Slot = std::conditional_t<kByte, std::uint8_t, std::optional<E>>;

public:
  OptionalValues() = default;
  OptionalValues(const OptionalValues&) = default;
  OptionalValues& operator=(const OptionalValues&) = default;
  OptionalValues(OptionalValues&&) = default;
  OptionalValues& operator=(OptionalValues&&) = default;

  SlotRef<E> get(std::size_t index) const override;
  void reserve(std::size_t additional) override { slots_.reserve(reserve_target(slots_.size(), additional)); }
  void shrink_to_fit() override { slots_.shrink_to_fit(); }
  std::size_t len() const override { return slots_.size(); }
  void push(std::optional<E> value) override;
  void set(std::size_t index, std::optional<E> value) override;
  std::unique_ptr<PropertyContainer<E>> clone_box() const override {
    return std::make_unique<OptionalValues>(*this);
  }
  void append(PropertyContainer<E>& other) override;

  /// Appends one slot holding an element built in place from `args` (not for Bool): the
  /// non-virtual path of readers that fill a known concrete container row by row.
  template <typename... A>
  void emplace(A&&... args)
    requires(!kByte)
  {
    slots_.emplace_back(std::in_place, std::forward<A>(args)...);
  }
  /// Appends one slot without a value (not for Bool).
  void push_missing()
    requires(!kByte)
  {
    slots_.emplace_back();
  }

  /// A Bool slot without a value, as stored.
  static constexpr std::uint8_t kNone = 2;
  /// The Bool slots as stored, one byte each: 0 for false, 1 for true, kNone for no value.
  std::span<const std::uint8_t> byte_slots() const
    requires(kByte)
  {
    // Guarded as well: some compilers instantiate a constrained member with its class.
    if constexpr (kByte) return slots_;
    else return {};
  }

  friend bool operator==(const OptionalValues& a, const OptionalValues& b) {
    return a.slots_ == b.slots_;
  }

private:
  std::vector<Slot> slots_;
};

/// A growable block of trivial values whose new room is not written before values are copied
/// in; appends that fit are a copy and a size update.
template <typename T>
class PodBuffer {
  static_assert(std::is_trivially_copyable_v<T>);

public:
  PodBuffer() = default;
  PodBuffer(const PodBuffer& o) { *this = o; }
  PodBuffer& operator=(const PodBuffer& o) {
    if (this != &o) {
      clear();
      reserve(o.size_);
      append(o.data_.get(), o.size_);
    }
    return *this;
  }
  PodBuffer(PodBuffer&& o) noexcept { swap(o); }
  PodBuffer& operator=(PodBuffer&& o) noexcept {
    PodBuffer t(std::move(o));
    swap(t);
    return *this;
  }
  void swap(PodBuffer& o) noexcept {
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
    std::swap(cap_, o.cap_);
  }
  const T* data() const { return data_.get(); }
  T* data() { return data_.get(); }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return cap_; }
  std::size_t room() const { return cap_ - size_; }
  std::span<const T> view() const { return std::span<const T>(data_.get(), size_); }
  const T& operator[](std::size_t i) const { return data_[i]; }
  T& operator[](std::size_t i) { return data_[i]; }
  void clear() { size_ = 0; }
  /// Room for `cap` values in all; the held values are copied over.
  void reserve(std::size_t cap) {
    if (cap <= cap_) return;
    auto bigger = std::make_unique_for_overwrite<T[]>(cap);
    if (size_ != 0) std::memcpy(bigger.get(), data_.get(), size_ * sizeof(T));
    data_ = std::move(bigger);
    cap_ = cap;
  }
  void shrink_to_fit() {
    if (cap_ == size_) return;
    std::unique_ptr<T[]> exact;
    if (size_ != 0) {
      exact = std::make_unique_for_overwrite<T[]>(size_);
      std::memcpy(exact.get(), data_.get(), size_ * sizeof(T));
    }
    data_ = std::move(exact);
    cap_ = size_;
  }
  /// Resizes without writing new values (callers write them).
  void resize(std::size_t n) {
    if (n > cap_) reserve(n);
    size_ = n;
  }
  /// Appends values; the room must be there.
  [[gnu::always_inline]] void append(const T* p, std::size_t n) {
    if (n == 0) return;
    std::memcpy(data_.get() + size_, p, n * sizeof(T));
    size_ += n;
  }
  /// Appends one value; the room must be there.
  [[gnu::always_inline]] void push_back(T v) { data_[size_++] = v; }
  /// Appends `n` bytes copied in whole 16-byte blocks: the source may be read and the room
  /// written up to 15 bytes past the end (the room must be there, n + 15 bytes of it).
  [[gnu::always_inline]] void append_blocks(const T* p, std::size_t n)
    requires(sizeof(T) == 1)
  {
    T* dst = data_.get() + size_;
    for (std::size_t i = 0; i < n; i += 16) std::memcpy(dst + i, p + i, 16);
    size_ += n;
  }

private:
  std::unique_ptr<T[]> data_;
  std::size_t size_ = 0, cap_ = 0;
};

/// Texts packed into one byte buffer: the end offset of each slot's bytes and a bit per slot
/// without a value (which holds no bytes). The standard String container: a row of texts costs
/// a copy of its bytes and one offset, with no allocation per value.
class TextValues final : public PropertyContainer<std::string> {
public:
  TextValues() = default;
  TextValues(const TextValues&) = default;
  TextValues& operator=(const TextValues&) = default;
  TextValues(TextValues&&) = default;
  TextValues& operator=(TextValues&&) = default;

  SlotRef<std::string> get(std::size_t index) const override;
  void reserve(std::size_t additional) override;
  void shrink_to_fit() override;
  std::size_t len() const override { return ends_.size(); }
  void push(std::optional<std::string> value) override;
  void set(std::size_t index, std::optional<std::string> value) override;
  std::unique_ptr<PropertyContainer<std::string>> clone_box() const override {
    return std::make_unique<TextValues>(*this);
  }
  void append(PropertyContainer<std::string>& other) override;

  /// Appends one slot holding `text`: the non-virtual path of readers.
  [[gnu::always_inline]] void emplace(std::string_view text) {
    if (bytes_.room() < text.size()) grow_bytes(text.size());
    bytes_.append(text.data(), text.size());
    if (ends_.room() == 0) grow_ends();
    ends_.push_back(bytes_.size());
    missing_.push_back(false);
  }
  /// As emplace, for a text whose next 15 bytes may be read too (a padded line buffer): the
  /// bytes are copied in whole blocks without a library call.
  [[gnu::always_inline]] void emplace_padded(std::string_view text) {
    if (bytes_.room() < text.size() + 15) grow_bytes(text.size() + 15);
    bytes_.append_blocks(text.data(), text.size());
    if (ends_.room() == 0) grow_ends();
    ends_.push_back(bytes_.size());
    missing_.push_back(false);
  }
  /// Appends one slot without a value.
  void push_missing() {
    if (ends_.room() == 0) grow_ends();
    ends_.push_back(bytes_.size());
    missing_.push_back(true);
  }
  /// Room for `bytes` more text bytes (at most kMaxReserveAhead ahead).
  void reserve_bytes(std::size_t bytes) { bytes_.reserve(reserve_target(bytes_.size(), bytes)); }
  /// Room for exactly `slots` more slots and `bytes` more text bytes, for callers that know the
  /// counts (the room is allocated, not written).
  void reserve_exact(std::size_t slots, std::size_t bytes);
  /// The bytes of all slots, first to last.
  std::string_view bytes() const { return std::string_view(bytes_.data(), bytes_.size()); }
  bool is_missing(std::size_t index) const;

  friend bool operator==(const TextValues& a, const TextValues& b) {
    return a.missing_ == b.missing_ && a.bytes() == b.bytes() &&
           std::equal(a.ends_.view().begin(), a.ends_.view().end(), b.ends_.view().begin(), b.ends_.view().end());
  }

private:
  void grow_bytes(std::size_t more);
  void grow_ends();

  PodBuffer<char> bytes_;
  PodBuffer<std::size_t> ends_; // end of slot i's bytes
  BitVec missing_;                                                     // bit set = no value
};

/// Date-times stored as int64 milliseconds since 1970-01-01T00:00:00 (sub-millisecond parts are
/// dropped on the way in; read back by floor division).
class TimestampValues final : public PropertyContainer<DateTime> {
public:
  TimestampValues() = default;
  explicit TimestampValues(NullableValues<std::int64_t> storage) : storage_(std::move(storage)) {}

  const NullableValues<std::int64_t>& storage() const { return storage_; }
  NullableValues<std::int64_t>& storage() { return storage_; }

  SlotRef<DateTime> get(std::size_t index) const override;
  void reserve(std::size_t additional) override { storage_.reserve(additional); }
  void shrink_to_fit() override { storage_.shrink_to_fit(); }
  std::size_t len() const override { return storage_.len(); }
  void push(std::optional<DateTime> value) override;
  void set(std::size_t index, std::optional<DateTime> value) override;
  std::unique_ptr<PropertyContainer<DateTime>> clone_box() const override {
    return std::make_unique<TimestampValues>(*this);
  }
  void append(PropertyContainer<DateTime>& other) override;
  /// Any int64 nullable storage is accepted.
  void append_storage(NullableValues<std::int64_t>& other) { storage_.append_storage(other); }

private:
  NullableValues<std::int64_t> storage_;
};

/// Pushes the same optional date-time `count` times.
void timestamp_extend_repeat(PropertyContainer<DateTime>& container,
                             std::optional<DateTime> value, std::size_t count);

/// The typed, owned container of one property: the variant index is the value-type tag.
class PropertyValues {
public:
  using Variant = std::variant<std::unique_ptr<PropertyContainer<std::int64_t>>,
                               std::unique_ptr<PropertyContainer<double>>,
                               std::unique_ptr<PropertyContainer<float>>,
                               std::unique_ptr<PropertyContainer<bool>>,
                               std::unique_ptr<PropertyContainer<std::string>>,
                               std::unique_ptr<PropertyContainer<std::vector<std::int64_t>>>,
                               std::unique_ptr<PropertyContainer<std::vector<double>>>,
                               std::unique_ptr<PropertyContainer<std::vector<float>>>,
                               std::unique_ptr<PropertyContainer<std::vector<bool>>>,
                               std::unique_ptr<PropertyContainer<DateTime>>>;
  static_assert(std::variant_size_v<Variant> == kPropertyValueTypeCount);

  /// An empty Int64 container.
  PropertyValues();
  /// Takes ownership of a container (must not be null).
  template <typename T>
  explicit PropertyValues(std::unique_ptr<PropertyContainer<T>> c) : v_(std::move(c)) {
    check_not_null();
  }
  /// A new, empty standard container of the given type.
  static PropertyValues empty(PropertyValueType type);

  PropertyValues(const PropertyValues& other);
  PropertyValues& operator=(const PropertyValues& other);
  PropertyValues(PropertyValues&&) noexcept = default;
  PropertyValues& operator=(PropertyValues&&) noexcept = default;

  PropertyValueType type() const { return static_cast<PropertyValueType>(v_.index()); }
  std::size_t len() const;
  bool is_empty() const { return len() == 0; }
  void reserve(std::size_t additional);

  /// The container of type tag V; panics on another tag.
  template <PropertyValueType V>
  PropertyContainer<element_t<V>>& as() {
    auto* p = std::get_if<static_cast<std::size_t>(V)>(&v_);
    if (p == nullptr) wrong_type(V);
    return deref(*p);
  }
  template <PropertyValueType V>
  const PropertyContainer<element_t<V>>& as() const {
    auto* p = std::get_if<static_cast<std::size_t>(V)>(&v_);
    if (p == nullptr) wrong_type(V);
    return deref(*p);
  }

  /// Calls f with the container (as `PropertyContainer<T>&`).
  template <typename F>
  decltype(auto) visit(F&& f) {
    return std::visit([&](auto& p) -> decltype(auto) { return f(deref(p)); }, v_);
  }
  template <typename F>
  decltype(auto) visit(F&& f) const {
    return std::visit([&](const auto& p) -> decltype(auto) { return f(std::as_const(deref(p))); }, v_);
  }

  /// Moves all slots of `other` (same tag and concrete storage, else panic) to the end.
  void append(PropertyValues& other);

  const Variant& variant() const { return v_; }
  /// Mutable access to the held container (the pointer itself must stay non-null).
  Variant& variant() { return v_; }

private:
  /// The held container; a moved-from PropertyValues holds none, and using it is a bug.
  template <typename P>
  static auto& deref(const P& p) {
    if (p == nullptr) moved_from();
    return *p;
  }
  [[noreturn]] static void moved_from();
  void check_not_null() const;
  [[noreturn]] void wrong_type(PropertyValueType wanted) const;
  Variant v_;
};

/// Equal tags and equal slot values (owned comparison; for tests and merges).
bool operator==(const PropertyValues& a, const PropertyValues& b);

/// Debug text: the variant name and the slot values, e.g. Float64([Some(1.0), None]).
void debug_write(kyr_helper::DebugWriter& w, const PropertyValues& v);
/// Debug text of a bare container: its slots, e.g. [Some(1.0), None].
template <typename T>
void debug_write(kyr_helper::DebugWriter& w, const PropertyContainer<T>& c);
extern template void debug_write(kyr_helper::DebugWriter&, const PropertyContainer<std::int64_t>&);
extern template void debug_write(kyr_helper::DebugWriter&, const PropertyContainer<double>&);
extern template void debug_write(kyr_helper::DebugWriter&, const PropertyContainer<float>&);
extern template void debug_write(kyr_helper::DebugWriter&, const PropertyContainer<bool>&);
extern template void debug_write(kyr_helper::DebugWriter&, const PropertyContainer<std::string>&);
extern template void debug_write(kyr_helper::DebugWriter&, const PropertyContainer<std::vector<std::int64_t>>&);
extern template void debug_write(kyr_helper::DebugWriter&, const PropertyContainer<std::vector<double>>&);
extern template void debug_write(kyr_helper::DebugWriter&, const PropertyContainer<std::vector<float>>&);
extern template void debug_write(kyr_helper::DebugWriter&, const PropertyContainer<std::vector<bool>>&);
extern template void debug_write(kyr_helper::DebugWriter&, const PropertyContainer<DateTime>&);

/// The same tag, the standard concrete container, filled from the given one in order.
PropertyValues property_values_collect(PropertyValues values);

/// The slots whose mask byte is non-zero, in order; the walk stops at the end of the shorter of
/// the mask and the values (callers that need equal lengths check first).
PropertyValues retain_by_mask(const PropertyValues& values, std::span<const std::uint8_t> mask);

/// A property's values with its name, before it is placed in a geometry's property list.
struct NamedPropertyValues {
  PropertyValues values;
  std::string name;
};
KYR_DEBUG_RECORD(NamedPropertyValues, "NamedPropertyValues", values, name)

/// Node elevations of a grid: absent when the grid has no elevation.
using ElevationValues = std::optional<NullableValues<double>>;

/// Appends a height (null bit set for no value) and returns its index; does nothing and returns
/// 0 when the grid has no elevation.
std::uint64_t elevation_values_push(ElevationValues& elevation, std::optional<double> value);
void elevation_values_reserve(ElevationValues& elevation, std::size_t additional);
/// The heights of all nodes, or nullopt when the grid has no elevation.
std::optional<SlotRange<double>> elevation_values_iter(const ElevationValues& elevation);

extern template class NullableValues<std::int64_t>;
extern template class NullableValues<double>;
extern template class NullableValues<float>;
extern template class OptionalValues<bool>;
extern template class OptionalValues<std::string>;
extern template class OptionalValues<std::vector<std::int64_t>>;
extern template class OptionalValues<std::vector<double>>;
extern template class OptionalValues<std::vector<float>>;
extern template class OptionalValues<std::vector<bool>>;

} // namespace kyr_geometry
