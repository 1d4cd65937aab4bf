/*
 * Stores columns of optional values, one container class per storage layout, behind the
 * type-erased PropertyValues. Numbers sit in a dense array beside a bit set of nulls, timestamps
 * reuse that layout as millisecond counts, text is packed into one byte buffer with end offsets,
 * and booleans and lists have a slot each. PropertyValues keeps the container in a variant whose
 * alternative follows from the element type, and its operations visit that variant. Appending
 * drains the source: its values move or are copied over and it is left empty. Large numeric and
 * text copies are spread over threads.
 */
#include "kyr_geometry/property_container.hpp"

#include <array>
#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <fmt/format.h>

namespace kyr_geometry {

namespace {

// Both name tables are indexed by the numeric value of PropertyValueType, so their order must
// follow the enumeration; a new type needs an entry at the same position in each.
constexpr std::array<std::string_view, kPropertyValueTypeCount> kTypeNames = {
    "Integer",         "Float (64-bit)",         "Float (32-bit)",         "Boolean",
    "String",          "List of Integer",        "List of Float (64-bit)", "List of Float (32-bit)",
    "List of Boolean", "Timestamp",
};
constexpr std::array<std::string_view, kPropertyValueTypeCount> kVariantNames = {
    "Int64",      "Float64",    "Float32", "Bool",      "String",
    "VecInt64",   "VecFloat64", "VecFloat32", "VecBool", "Timestamp",
};

[[noreturn]] void index_panic(std::size_t index, std::size_t len) {
  kyr_helper::panic(fmt::format("index out of bounds: the len is {} but the index is {}", len, index));
}

std::int64_t datetime_to_millis(const DateTime& t) {
  // Whole seconds times 1000 plus the truncated milliseconds of the nanoseconds. The date-time
  // range keeps this far inside int64.
  return t.seconds * 1000 + static_cast<std::int64_t>(t.nanos / 1'000'000);
}


/// Blocks of values at least this long are copied and cleared by several threads: most of the
/// cost is the first touch of fresh memory, which then spreads over the threads.
constexpr std::size_t kParallelBytes = std::size_t{8} << 20;

/// Maps the pages of [p, p + bytes) writable in one call before a large copy into fresh room,
/// instead of one page fault per page as the copy reaches them. Only a speed-up: a system
/// without the call, or a failing call, leaves the pages to fault as usual.
void prefault_for_write([[maybe_unused]] void* p, [[maybe_unused]] std::size_t bytes) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  constexpr std::size_t kAtLeast = std::size_t{16} << 10;
  if (bytes < kAtLeast) return;
  static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // Whole pages inside the range only: the pages at its ends may hold other data.
  const auto begin = (reinterpret_cast<std::uintptr_t>(p) + page - 1) / page * page;
  // With pages of 4096 bytes, p at 5000 and 20000 bytes, begin rounds up to 8192 and end rounds
  // 25000 down to 24576, so four whole pages are mapped.
  const auto end = (reinterpret_cast<std::uintptr_t>(p) + bytes) / page * page;
  // With pages larger than the range there may be no whole page inside it, and end is then not
  // past begin.
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#endif
}

// Large blocks: each thread maps the pages of its own part, so that the mapping spreads over
// the threads as well.
template <typename E>
void copy_values(E* dst, const E* src, std::size_t n) {
  if (n * sizeof(E) < kParallelBytes) {
    prefault_for_write(dst, n * sizeof(E));
    // Empty buffers may have null data pointers, which memcpy does not accept even for zero bytes.
    if (n > 0) std::memcpy(dst, src, n * sizeof(E));
    return;
  }
  // The grain is one mebibyte expressed in elements, for example 131072 values of eight bytes. The
  // ranges do not overlap, so the threads need no coordination.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, (std::size_t{1} << 20) / sizeof(E)),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      prefault_for_write(dst + r.begin(), r.size() * sizeof(E));
                      std::memcpy(dst + r.begin(), src + r.begin(), r.size() * sizeof(E));
                    });
}

// Uses the same threshold and grain as copy_values, so that the first touch of a large cleared
// block is spread over the threads too.
template <typename E>
void zero_values(E* dst, std::size_t n) {
  if (n * sizeof(E) < kParallelBytes) {
    prefault_for_write(dst, n * sizeof(E));
    std::fill(dst, dst + n, E{0});
    return;
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, (std::size_t{1} << 20) / sizeof(E)),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      prefault_for_write(dst + r.begin(), r.size() * sizeof(E));
                      std::fill(dst + r.begin(), dst + r.end(), E{0});
                    });
}

} // namespace

std::string_view type_name(PropertyValueType t) {
  // The checked access throws for a value outside the table instead of reading past it.
  return kTypeNames.at(static_cast<std::size_t>(t));
}

std::string_view property_value_type_variant_name(PropertyValueType t) {
  return kVariantNames.at(static_cast<std::size_t>(t));
}

void debug_write(kyr_helper::DebugWriter& w, PropertyValueType t) {
  w.raw(property_value_type_variant_name(t));
}

std::optional<PropertyValueType> property_value_type_from_tag(std::uint64_t tag) {
  // Checked before the cast, so that an unknown tag from outside never becomes an enumerator that
  // the name tables and the dispatch cannot handle.
  if (tag >= kPropertyValueTypeCount) return std::nullopt;
  return static_cast<PropertyValueType>(tag);
}

// ---- BitVec ----

namespace {
/// Room for `words` words, grown as push_back grows it: an exact reservation at every append of
/// a few bits (the values of many small parts merged) would copy all words each time.
void room_for(std::vector<std::uint64_t>& v, std::size_t words) {
  // With capacity 8 and 9 words needed this reserves 16, so a long series of small appends copies
  // each word only a few times on average.
  if (words > v.capacity()) v.reserve(std::max(words, 2 * v.capacity()));
}
} // namespace

// Relies on two invariants that the appending methods keep: words_ has exactly as many words as
// bits_ needs, and the bits past the size are zero. Each source word is split over the last word
// and a new one. With 70 bits present the shift is 6, so the low 58 bits of a word fill the last
// word and its top 6 start the next.
void BitVec::append(const BitVec& other) {
  if (other.bits_ == 0) return;
  const std::size_t shift = bits_ % 64;
  // The aligned case is separate because the loop below would shift by 64 - 0 = 64, which is
  // undefined for a 64-bit word.
  if (shift == 0) {
    words_.insert(words_.end(), other.words_.begin(), other.words_.end());
    bits_ += other.bits_;
    return;
  }
  const std::size_t total = bits_ + other.bits_;
  room_for(words_, words_.size() + other.words_.size());
  for (std::uint64_t w : other.words_) {
    words_.back() |= w << shift;
    words_.push_back(w >> (64 - shift));
  }
  // The loop adds one word per source word, which can be one too many: 70 + 10 bits leave three
  // words where 80 bits need two. The dropped word holds only zeros, since the source's spare bits
  // are clear.
  words_.resize((total + 63) / 64);
  bits_ = total;
}

// Unlike append, this takes words from a caller: there may be more of them than the bits need, and
// the last one may have stray bits set. Only the first n words are read, and the stray bits are
// masked off at the end.
void BitVec::append_words(std::span<const std::uint64_t> words, std::size_t bits) {
  if (bits == 0) return;
  if (words.size() < (bits + 63) / 64)
    kyr_helper::panic(fmt::format("{} words cannot hold {} bits", words.size(), bits));
  const std::size_t n = (bits + 63) / 64;
  const std::size_t shift = bits_ % 64;
  const std::size_t total = bits_ + bits;
  if (shift == 0) {
    words_.insert(words_.end(), words.begin(), words.begin() + static_cast<std::ptrdiff_t>(n));
  } else {
    room_for(words_, words_.size() + n);
    for (std::size_t i = 0; i < n; ++i) {
      words_.back() |= words[i] << shift;
      words_.push_back(words[i] >> (64 - shift));
    }
  }
  // Drops a surplus word first, so that back() in the mask step is the word holding the last valid
  // bits. For a total of 80 the mask keeps the low 16 bits.
  words_.resize((total + 63) / 64);
  // Keep the bits past the size clear.
  if (total % 64 != 0) words_.back() &= (std::uint64_t{1} << (total % 64)) - 1;
  bits_ = total;
}

void BitVec::append_zeros(std::size_t bits) {
  // The bits past the size are clear already; only new words are needed.
  bits_ += bits;
  words_.resize((bits_ + 63) / 64, 0);
}

std::size_t BitVec::count() const {
  std::size_t n = 0;
  // Whole words can be counted, without masking the last one, because the bits past the size are
  // zero.
  for (std::uint64_t w : words_) n += static_cast<std::size_t>(std::popcount(w));
  return n;
}

bool operator==(const BitVec& a, const BitVec& b) {
  // Comparing whole words is exact for the same reason: equal bits cannot differ in the unused
  // part of the last word.
  return a.bits_ == b.bits_ && a.words_ == b.words_;
}

// ---- NullableValues ----

template <typename E>
bool NullableValues<E>::is_null(std::size_t index) const {
  if (index >= len()) index_panic(index, len());
  return nulls_.test(index);
}

// Returns null for a null slot. Otherwise the pointer leads into values_ and is valid only until
// that storage is reallocated.
template <typename E>
const E* NullableValues<E>::get_ref(std::size_t index) const {
  if (index >= len()) index_panic(index, len());
  return nulls_.test(index) ? nullptr : &values_[index];
}

template <typename E>
SlotRef<E> NullableValues<E>::get(std::size_t index) const {
  if (const E* p = get_ref(index)) return *p;
  return std::nullopt;
}

template <typename E>
void NullableValues<E>::reserve(std::size_t additional) {
  values_.reserve(reserve_target(values_.size(), additional));
  nulls_.reserve(reserve_target(nulls_.size(), additional));
}

template <typename E>
void NullableValues<E>::shrink_to_fit() {
  values_.shrink_to_fit();
  nulls_.shrink_to_fit();
}

// A null slot still stores a zero, which keeps values_ and nulls_ the same length so that one
// index serves both.
template <typename E>
void NullableValues<E>::push(std::optional<E> value) {
  values_.push_back(value.value_or(E{0}));
  nulls_.push_back(!value.has_value());
}

template <typename E>
void NullableValues<E>::set(std::size_t index, std::optional<E> value) {
  if (index >= len()) index_panic(index, len());
  values_[index] = value.value_or(E{0});
  nulls_.set(index, !value.has_value());
}

template <typename E>
std::unique_ptr<PropertyContainer<E>> NullableValues<E>::clone_box() const {
  return std::make_unique<NullableValues>(*this);
}

template <typename E>
void NullableValues<E>::append(PropertyContainer<E>& other) {
  // The interface accepts any container of the element type, but the storage can be taken over
  // only from the same class.
  auto* o = dynamic_cast<NullableValues*>(&other);
  if (o == nullptr) kyr_helper::panic("We know that type");
  append_storage(*o);
}

template <typename E>
void NullableValues<E>::append_storage(NullableValues& other) {
  if (&other == this) kyr_helper::panic("a container cannot be appended to itself");
  // Into an empty container with no more room than the values fill, the values move whole and
  // the other keeps this one's empty storage: no copy, and no room announced ahead is lost.
  if (values_.empty() && nulls_.size() == 0 && values_.capacity() <= other.values_.size()) {
    // Reached with no capacity and 10 incoming values, for example. With room reserved for 100 the
    // copy below runs instead, and the reservation survives for later appends.
    std::swap(values_, other.values_);
    std::swap(nulls_, other.nulls_);
    return;
  }
  nulls_.append(other.nulls_);
  other.nulls_.clear();
  const std::size_t first = values_.size();
  values_.resize(first + other.values_.size()); // unwritten until the copy
  copy_values(values_.data() + first, other.values_.data(), other.values_.size());
  other.values_.clear();
}

// Adds count zeroed slots and returns a span over just those for the caller to fill. Without
// null_words no slot is null; otherwise a set bit i marks the i-th new slot as null. The span is
// invalid once the container reallocates.
template <typename E>
std::span<E> NullableValues<E>::push_block(std::size_t count, std::span<const std::uint64_t> null_words) {
  if (!null_words.empty()) nulls_.append_words(null_words, count);
  else nulls_.append_zeros(count);
  const std::size_t first = values_.size();
  values_.resize(first + count); // unwritten until cleared here
  zero_values(values_.data() + first, count);
  return std::span<E>(values_).subspan(first);
}

// Skips the clearing that push_block does and marks no slot as null, so each value in the returned
// span must be written before anything reads it.
template <typename E>
std::span<E> NullableValues<E>::push_block_for_overwrite(std::size_t count) {
  nulls_.append_zeros(count);
  const std::size_t first = values_.size();
  values_.resize(first + count); // unwritten: the caller writes every value
  return std::span<E>(values_).subspan(first);
}

// Asks for exactly the room needed, without headroom. It suits a total known in advance; repeated
// small calls could reallocate each time.
template <typename E>
void NullableValues<E>::reserve_exact(std::size_t additional) {
  values_.reserve(values_.size() + additional);
  nulls_.reserve(nulls_.size() + additional);
}

template <typename E>
void NullableValues<E>::clear() {
  values_.clear();
  nulls_.clear();
}

// ---- OptionalValues ----

template <typename E>
SlotRef<E> OptionalValues<E>::get(std::size_t index) const {
  if (index >= len()) index_panic(index, len());
  // Booleans take one byte: 0, 1 or kNone. The test for kNone must come first, because s != 0
  // would otherwise read a missing value as true.
  if constexpr (kByte) {
    const std::uint8_t s = slots_[index];
    if (s == kNone) return std::nullopt;
    return s != 0;
  } else {
    const auto& s = slots_[index];
    return s ? &*s : nullptr;
  }
}

template <typename E>
void OptionalValues<E>::push(std::optional<E> value) {
  if constexpr (kByte) {
    slots_.push_back(value ? static_cast<std::uint8_t>(*value) : kNone);
  } else {
    slots_.push_back(std::move(value));
  }
}

template <typename E>
void OptionalValues<E>::set(std::size_t index, std::optional<E> value) {
  if (index >= len()) index_panic(index, len());
  if constexpr (kByte) {
    slots_[index] = value ? static_cast<std::uint8_t>(*value) : kNone;
  } else {
    slots_[index] = std::move(value);
  }
}

template <typename E>
void OptionalValues<E>::append(PropertyContainer<E>& other) {
  auto* o = dynamic_cast<OptionalValues*>(&other);
  if (o == nullptr) kyr_helper::panic("We know that type");
  if (o == this) kyr_helper::panic("a container cannot be appended to itself");
  // Moving the elements lets strings and lists hand over their buffers instead of being copied.
  // The moved-from slots are then removed, so the source ends up empty.
  slots_.insert(slots_.end(), std::make_move_iterator(o->slots_.begin()),
                std::make_move_iterator(o->slots_.end()));
  o->slots_.clear();
}

// ---- TextValues ----

SlotRef<std::string> TextValues::get(std::size_t index) const {
  // Slot i covers the bytes from the end of slot i - 1 to its own end. With "ab", a missing value
  // and "cde", ends_ is 2, 2, 5 and slot 2 is bytes 2 to 5. A missing slot and an empty text both
  // have length zero, so only missing_ tells them apart. The returned reference views bytes_ and
  // does not outlive a change to it.
  if (index >= len()) index_panic(index, len());
  if (missing_.test(index)) return nullptr;
  const std::size_t begin = index == 0 ? 0 : ends_[index - 1];
  return TextRef::of(std::string_view(bytes_.data() + begin, ends_[index] - begin));
}

bool TextValues::is_missing(std::size_t index) const {
  if (index >= len()) index_panic(index, len());
  return missing_.test(index);
}

// Reserves slots only, as the length of the coming texts is unknown here; reserve_exact takes the
// number of bytes as well.
void TextValues::reserve(std::size_t additional) {
  ends_.reserve(reserve_target(ends_.size(), additional));
  missing_.reserve(reserve_target(missing_.size(), additional));
}

void TextValues::reserve_exact(std::size_t slots, std::size_t bytes) {
  ends_.reserve(ends_.size() + slots);
  missing_.reserve(missing_.size() + slots);
  bytes_.reserve(bytes_.size() + bytes);
}

void TextValues::shrink_to_fit() {
  bytes_.shrink_to_fit();
  ends_.shrink_to_fit();
  missing_.shrink_to_fit();
}

void TextValues::grow_ends() { ends_.reserve(std::max<std::size_t>(2 * ends_.capacity(), 16)); }

void TextValues::grow_bytes(std::size_t more) {
  // Doubles at least, and goes further when one text needs more. With 60 bytes used, capacity 64
  // and 10 more, 70 are needed and 128 are reserved.
  bytes_.reserve(std::max(bytes_.size() + more, std::max<std::size_t>(2 * bytes_.capacity(), 64)));
}

void TextValues::push(std::optional<std::string> value) {
  if (value) emplace(*value);
  else push_missing();
}

// Replaces a text in place. Setting slot 0 of "ab", "cde" to "wxyz" moves the 3 tail bytes up by 2
// and changes the ends from 2, 5 to 4, 7. A change of length costs time in proportion to
// everything behind the slot, so many such calls on a long column are slow. A missing value
// shrinks the slot to no bytes.
void TextValues::set(std::size_t index, std::optional<std::string> value) {
  if (index >= len()) index_panic(index, len());
  const std::size_t begin = index == 0 ? 0 : ends_[index - 1];
  const std::size_t old_size = ends_[index] - begin;
  // The view refers to this call's own copy of the value, so it stays valid when bytes_
  // reallocates below.
  const std::string_view text = value ? std::string_view(*value) : std::string_view();
  if (text.size() != old_size) {
    // The bytes behind the slot move; so do the ends of every later slot.
    const std::size_t tail = bytes_.size() - ends_[index];
    if (text.size() > old_size) {
      const std::size_t more = text.size() - old_size;
      if (bytes_.capacity() - bytes_.size() < more) grow_bytes(more);
      // When growing, the buffer must be enlarged before the tail moves up into the new room. The
      // move still uses the old ends_[index], so the ends are adjusted last.
      bytes_.resize(bytes_.size() + more);
      std::memmove(bytes_.data() + begin + text.size(), bytes_.data() + ends_[index], tail);
      for (std::size_t i = index; i < ends_.size(); ++i) ends_[i] += more;
    } else {
      const std::size_t less = old_size - text.size();
      // When shrinking, the order is reversed: the tail moves down first, since cutting the buffer
      // earlier would lose its last bytes. Source and target can overlap, hence memmove.
      std::memmove(bytes_.data() + begin + text.size(), bytes_.data() + ends_[index], tail);
      bytes_.resize(bytes_.size() - less);
      for (std::size_t i = index; i < ends_.size(); ++i) ends_[i] -= less;
    }
  }
  if (!text.empty()) std::memcpy(bytes_.data() + begin, text.data(), text.size());
  missing_.set(index, !value.has_value());
}

void TextValues::append(PropertyContainer<std::string>& other) {
  auto* o = dynamic_cast<TextValues*>(&other);
  if (o == nullptr) kyr_helper::panic("We know that type");
  if (o == this) kyr_helper::panic("a container cannot be appended to itself");
  // The byte count before the append is the offset for the incoming ends. With 5 bytes present,
  // incoming ends 2, 2, 5 become 7, 7, 10.
  const std::size_t base = bytes_.size();
  const std::size_t first = ends_.size();
  const std::size_t n = o->ends_.size();
  if (bytes_.capacity() - base < o->bytes_.size()) grow_bytes(o->bytes_.size());
  bytes_.resize(base + o->bytes_.size()); // unwritten until the copy
  copy_values(bytes_.data() + base, o->bytes_.data(), o->bytes_.size());
  // Doubling here keeps many small appends from copying all earlier ends each time.
  if (ends_.capacity() - first < n) ends_.reserve(std::max(first + n, 2 * ends_.capacity()));
  ends_.resize(first + n); // unwritten until the loop
  std::size_t* dst = ends_.data() + first;
  prefault_for_write(dst, n * sizeof(std::size_t));
  const std::size_t* src = o->ends_.data();
  for (std::size_t i = 0; i < n; ++i) dst[i] = src[i] + base;
  missing_.append(o->missing_);
  o->bytes_.clear();
  o->ends_.clear();
  o->missing_.clear();
}

// The member templates are defined in this source file, so other sources can link only against the
// element types listed here; a further type needs its own line.
template class NullableValues<std::int64_t>;
template class NullableValues<double>;
template class NullableValues<float>;
template class OptionalValues<bool>;
template class OptionalValues<std::string>;
template class OptionalValues<std::vector<std::int64_t>>;
template class OptionalValues<std::vector<double>>;
template class OptionalValues<std::vector<float>>;
template class OptionalValues<std::vector<bool>>;

// ---- TimestampValues ----

SlotRef<DateTime> TimestampValues::get(std::size_t index) const {
  // Storage appended from elsewhere (the wire) may hold counts without a date-time; they read as
  // no value and stay in the storage unchanged.
  if (const std::int64_t* ms = storage_.get_ref(index)) return DateTime::from_millis(*ms);
  return std::nullopt;
}

void TimestampValues::push(std::optional<DateTime> value) {
  if (value) storage_.push(datetime_to_millis(*value));
  else storage_.push(std::nullopt);
}

void TimestampValues::set(std::size_t index, std::optional<DateTime> value) {
  if (value) storage_.set(index, datetime_to_millis(*value));
  else storage_.set(index, std::nullopt);
}

void TimestampValues::append(PropertyContainer<DateTime>& other) {
  auto* o = dynamic_cast<TimestampValues*>(&other);
  if (o == nullptr) kyr_helper::panic("We know that type");
  // Appends the stored counts directly instead of pushing date-times, so counts that do not form a
  // date-time are carried over unchanged.
  storage_.append_storage(o->storage_);
}

void timestamp_extend_repeat(PropertyContainer<DateTime>& container,
                             std::optional<DateTime> value, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) container.push(value);
}

// ---- PropertyValues ----

namespace {

// Picks the storage class for an element type at compile time. The pointer is converted to the
// interface type first, because that type determines the variant's alternative.
template <std::size_t I>
PropertyValues make_empty() {
  using T = element_t<static_cast<PropertyValueType>(I)>;
  if constexpr (I == static_cast<std::size_t>(PropertyValueType::Timestamp)) {
    return PropertyValues(std::unique_ptr<PropertyContainer<T>>(std::make_unique<TimestampValues>()));
  } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, double> ||
                       std::is_same_v<T, float>) {
    return PropertyValues(std::unique_ptr<PropertyContainer<T>>(std::make_unique<NullableValues<T>>()));
  } else if constexpr (std::is_same_v<T, std::string>) {
    return PropertyValues(std::unique_ptr<PropertyContainer<T>>(std::make_unique<TextValues>()));
  } else {
    return PropertyValues(std::unique_ptr<PropertyContainer<T>>(std::make_unique<OptionalValues<T>>()));
  }
}

template <std::size_t... I>
PropertyValues make_empty_dispatch(std::size_t tag, std::index_sequence<I...>) {
  PropertyValues out;
  (void)((tag == I ? (out = make_empty<I>(), true) : false) || ...);
  return out;
}

} // namespace

// Even a default object owns a container, so the other methods do not need to handle an absent
// one.
PropertyValues::PropertyValues()
    : v_(std::unique_ptr<PropertyContainer<std::int64_t>>(
          std::make_unique<NullableValues<std::int64_t>>())) {}

PropertyValues PropertyValues::empty(PropertyValueType type) {
  return make_empty_dispatch(static_cast<std::size_t>(type),
                             std::make_index_sequence<kPropertyValueTypeCount>{});
}

PropertyValues::PropertyValues(const PropertyValues& other)
    : v_(std::visit([](const auto& p) -> Variant { return deref(p).clone_box(); }, other.v_)) {}

PropertyValues& PropertyValues::operator=(const PropertyValues& other) {
  // The temporary is cloned first and then moved in, so a failing clone leaves this object
  // unchanged.
  if (this != &other) *this = PropertyValues(other);
  return *this;
}

std::size_t PropertyValues::len() const {
  return std::visit([](const auto& p) { return deref(p).len(); }, v_);
}

void PropertyValues::reserve(std::size_t additional) {
  std::visit([&](auto& p) { deref(p).reserve(additional); }, v_);
}

void PropertyValues::moved_from() { kyr_helper::panic("property values used after being moved from"); }

void PropertyValues::check_not_null() const {
  if (std::visit([](const auto& p) { return p == nullptr; }, v_))
    kyr_helper::panic("property values need a container");
}

void PropertyValues::wrong_type(PropertyValueType wanted) const {
  kyr_helper::panic(fmt::format("property values hold {} but {} was asked for",
                                property_value_type_variant_name(type()),
                                property_value_type_variant_name(wanted)));
}

void PropertyValues::append(PropertyValues& other) {
  // Equal variant indices mean the same element type, which is what makes the std::get below
  // succeed. Mixing types is a programming error and panics.
  if (other.v_.index() != v_.index()) kyr_helper::panic("We know that type");
  std::visit(
      [&](auto& p) {
        using P = std::remove_reference_t<decltype(p)>;
        deref(p).append(deref(std::get<P>(other.v_)));
      },
      v_);
}

// Compares type, length and then each slot by value, so spare capacity and storage layout play no
// part. Since NaN is unequal to itself, a column holding one does not even equal its own copy.
bool operator==(const PropertyValues& a, const PropertyValues& b) {
  if (a.type() != b.type() || a.len() != b.len()) return false;
  return a.visit([&](const auto& ca) {
    using C = std::remove_cvref_t<decltype(ca)>;
    using T = typename C::element_type;
    // The types were found equal above, so b holds the same alternative as a.
    const auto& cb = *std::get<std::unique_ptr<PropertyContainer<T>>>(b.variant());
    for (std::size_t i = 0; i < ca.len(); ++i) {
      if (ca.get_owned(i) != cb.get_owned(i)) return false;
    }
    return true;
  });
}

namespace {

template <typename T>
void write_slot(kyr_helper::DebugWriter& w, const SlotRef<T>& s) {
  using kyr_helper::debug_write;
  if (!s) {
    w.raw("None");
    return;
  }
  w.raw("Some(");
  debug_write(w, *s);
  w.raw(')');
}

} // namespace

template <typename T>
void debug_write(kyr_helper::DebugWriter& w, const PropertyContainer<T>& c) {
  w.raw('[');
  bool first = true;
  for (auto s : c.iter()) {
    if (!first) w.raw(", ");
    first = false;
    write_slot<T>(w, s);
  }
  w.raw(']');
}
template void debug_write(kyr_helper::DebugWriter&, const PropertyContainer<std::int64_t>&);
template void debug_write(kyr_helper::DebugWriter&, const PropertyContainer<double>&);
template void debug_write(kyr_helper::DebugWriter&, const PropertyContainer<float>&);
template void debug_write(kyr_helper::DebugWriter&, const PropertyContainer<bool>&);
template void debug_write(kyr_helper::DebugWriter&, const PropertyContainer<std::string>&);
template void debug_write(kyr_helper::DebugWriter&, const PropertyContainer<std::vector<std::int64_t>>&);
template void debug_write(kyr_helper::DebugWriter&, const PropertyContainer<std::vector<double>>&);
template void debug_write(kyr_helper::DebugWriter&, const PropertyContainer<std::vector<float>>&);
template void debug_write(kyr_helper::DebugWriter&, const PropertyContainer<std::vector<bool>>&);
template void debug_write(kyr_helper::DebugWriter&, const PropertyContainer<DateTime>&);

// Wraps the slots in the variant name, giving text of the form Int64([Some(1), None]).
void debug_write(kyr_helper::DebugWriter& w, const PropertyValues& v) {
  w.raw(property_value_type_variant_name(v.type()));
  w.raw('(');
  v.visit([&](const auto& c) { debug_write(w, c); });
  w.raw(')');
}

// Rebuilds the column by reading and pushing each slot into a new container of the same type,
// reserved to the full length beforehand.
PropertyValues property_values_collect(PropertyValues values) {
  PropertyValues out = PropertyValues::empty(values.type());
  values.visit([&](const auto& src) {
    using T = typename std::remove_cvref_t<decltype(src)>::element_type;
    auto& dst = *std::get<std::unique_ptr<PropertyContainer<T>>>(out.variant());
    dst.reserve(src.len());
    for (auto s : src.iter()) dst.push(to_owned<T>(s));
  });
  return out;
}

// Keeps the slots whose mask byte is not zero, in their order. Slots past the end of a shorter
// mask are dropped and surplus mask bytes are ignored: a, b, c with the mask 1, 0 gives just a.
// Slots are copied through get, so a timestamp count that does not form a date-time becomes an
// ordinary missing value.
PropertyValues retain_by_mask(const PropertyValues& values, std::span<const std::uint8_t> mask) {
  PropertyValues out = PropertyValues::empty(values.type());
  values.visit([&](const auto& src) {
    using T = typename std::remove_cvref_t<decltype(src)>::element_type;
    auto& dst = *std::get<std::unique_ptr<PropertyContainer<T>>>(out.variant());
    const std::size_t n = std::min(mask.size(), src.len());
    for (std::size_t i = 0; i < n; ++i) {
      if (mask[i] != 0) dst.push(to_owned<T>(src.get(i)));
    }
  });
  return out;
}

// ---- Elevation values ----

std::uint64_t elevation_values_push(ElevationValues& elevation, std::optional<double> value) {
  // 0 is also the index of the first value pushed, so the result alone does not tell whether there
  // is an elevation column.
  if (!elevation) return 0;
  elevation->push(value);
  return elevation->len() - 1;
}

void elevation_values_reserve(ElevationValues& elevation, std::size_t additional) {
  if (elevation) elevation->reserve(additional);
}

std::optional<SlotRange<double>> elevation_values_iter(const ElevationValues& elevation) {
  // No column gives nullopt, while a column without values gives an empty range. The range is
  // built over the container, which has to outlive it.
  if (!elevation) return std::nullopt;
  return SlotRange<double>(*elevation);
}

} // namespace kyr_geometry
