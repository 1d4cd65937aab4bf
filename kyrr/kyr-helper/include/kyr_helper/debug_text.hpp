#pragma once
// Debug text forms: the one-line rendering of records and enumerations used in log events and in
// a few user-visible messages.
//
// Rules:
//  - record:     Name { field: value, other: value }   (a record without fields: Name)
//  - tuple:      Name(value, value)
//  - enum:       the variant's name; variants with data follow the record or tuple rule
//  - text:       "quoted", with \" \\ \t \r \n \0 and \u{hex} for other non-printable characters
//  - bool:       true / false; integers in decimal
//  - floats:     shortest round-trip text with ".0" when there is no fraction; scientific
//                (1e16, 2.5e-5) when |x| >= 1e16 or 0 < |x| < 1e-4; NaN, inf, -inf
//  - optional:   None / Some(value); lists [a, b]; maps {k: v, k: v}; pairs (a, b)
//  - pointers:   transparent
//
// A type gets its form by a `debug_write(DebugWriter&, const T&)` overload in its own namespace
// (found by argument-dependent lookup), most simply through KYR_DEBUG_RECORD. `debug_text(v)`
// renders a value; `kyr_helper::dbg(v)` formats it inside fmt::format.

#include <array>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace kyr_helper {

class DebugWriter {
public:
  explicit DebugWriter(std::string& out) : out_(out) {}
  void raw(std::string_view s) { out_.append(s); }
  void raw(char c) { out_.push_back(c); }
  std::string& buffer() { return out_; }

  class Record {
  public:
    Record(DebugWriter& w, std::string_view name) : w_(w) { w_.raw(name); }
    template <typename T>
    Record& field(std::string_view name, const T& value);
    void finish() {
      if (any_) w_.raw(" }");
    }

  private:
    DebugWriter& w_;
    bool any_ = false;
  };

  class Tuple {
  public:
    Tuple(DebugWriter& w, std::string_view name) : w_(w) { w_.raw(name); }
    template <typename T>
    Tuple& value(const T& v);
    void finish() { w_.raw(any_ ? ")" : ""); }

  private:
    DebugWriter& w_;
    bool any_ = false;
  };

  Record record(std::string_view name) { return Record(*this, name); }
  Tuple tuple(std::string_view name) { return Tuple(*this, name); }

private:
  std::string& out_;
};

// Scalars and texts.
void debug_write(DebugWriter& w, bool v);
void debug_write(DebugWriter& w, char v) = delete; // ambiguous: write a text or an integer
void debug_write(DebugWriter& w, double v);
void debug_write(DebugWriter& w, float v);
void debug_write(DebugWriter& w, std::string_view v);
void debug_write(DebugWriter& w, const std::string& v);
void debug_write(DebugWriter& w, const char* v);
void debug_write(DebugWriter& w, const std::filesystem::path& v);

template <typename T>
  requires(std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>)
void debug_write(DebugWriter& w, T v) {
  w.raw(fmt::format("{}", v));
}

/// Appends the float forms of rule 6 (shared with other text writers).
void append_debug_float(std::string& out, double v);
void append_debug_float(std::string& out, float v);
/// Appends a quoted, escaped text.
void append_debug_string(std::string& out, std::string_view v);

template <typename T>
void debug_write(DebugWriter& w, const std::optional<T>& v);
template <typename T>
void debug_write(DebugWriter& w, const std::vector<T>& v);
template <typename T, std::size_t N>
void debug_write(DebugWriter& w, const std::array<T, N>& v);
template <typename T>
void debug_write(DebugWriter& w, std::span<const T> v);
template <typename A, typename B>
void debug_write(DebugWriter& w, const std::pair<A, B>& v);
template <typename K, typename V, typename C, typename A>
void debug_write(DebugWriter& w, const std::map<K, V, C, A>& v);
template <typename K, typename V, typename H, typename E, typename A>
void debug_write(DebugWriter& w, const std::unordered_map<K, V, H, E, A>& v);
template <typename T, typename D>
void debug_write(DebugWriter& w, const std::unique_ptr<T, D>& v);
template <typename T>
void debug_write(DebugWriter& w, const std::shared_ptr<T>& v);

template <typename T>
void debug_write(DebugWriter& w, const std::optional<T>& v) {
  if (!v) {
    w.raw("None");
    return;
  }
  w.raw("Some(");
  debug_write(w, *v);
  w.raw(')');
}

template <typename T>
void debug_write(DebugWriter& w, std::span<const T> v) {
  w.raw('[');
  bool first = true;
  for (const auto& e : v) {
    if (!first) w.raw(", ");
    first = false;
    debug_write(w, e);
  }
  w.raw(']');
}

template <typename T>
void debug_write(DebugWriter& w, const std::vector<T>& v) {
  if constexpr (std::same_as<T, bool>) {
    w.raw('[');
    for (std::size_t i = 0; i < v.size(); ++i) w.raw(i ? (v[i] ? ", true" : ", false") : (v[i] ? "true" : "false"));
    w.raw(']');
  } else {
    debug_write(w, std::span<const T>(v.data(), v.size()));
  }
}

template <typename T, std::size_t N>
void debug_write(DebugWriter& w, const std::array<T, N>& v) {
  debug_write(w, std::span<const T>(v.data(), N));
}

template <typename A, typename B>
void debug_write(DebugWriter& w, const std::pair<A, B>& v) {
  w.raw('(');
  debug_write(w, v.first);
  w.raw(", ");
  debug_write(w, v.second);
  w.raw(')');
}

namespace detail {
template <typename M>
void debug_write_map(DebugWriter& w, const M& m) {
  w.raw('{');
  bool first = true;
  for (const auto& [k, v] : m) {
    if (!first) w.raw(", ");
    first = false;
    debug_write(w, k);
    w.raw(": ");
    debug_write(w, v);
  }
  w.raw('}');
}
} // namespace detail

template <typename K, typename V, typename C, typename A>
void debug_write(DebugWriter& w, const std::map<K, V, C, A>& v) {
  detail::debug_write_map(w, v);
}
template <typename K, typename V, typename H, typename E, typename A>
void debug_write(DebugWriter& w, const std::unordered_map<K, V, H, E, A>& v) {
  detail::debug_write_map(w, v);
}
template <typename T, typename D>
void debug_write(DebugWriter& w, const std::unique_ptr<T, D>& v) {
  if (v) debug_write(w, *v);
  else w.raw("null");
}
template <typename T>
void debug_write(DebugWriter& w, const std::shared_ptr<T>& v) {
  if (v) debug_write(w, *v);
  else w.raw("null");
}

template <typename T>
DebugWriter::Record& DebugWriter::Record::field(std::string_view name, const T& value) {
  w_.raw(any_ ? ", " : " { ");
  any_ = true;
  w_.raw(name);
  w_.raw(": ");
  debug_write(w_, value);
  return *this;
}

template <typename T>
DebugWriter::Tuple& DebugWriter::Tuple::value(const T& v) {
  w_.raw(any_ ? ", " : "(");
  any_ = true;
  debug_write(w_, v);
  return *this;
}

/// A value held behind a lock: Mutex { data: <value>, poisoned: false, .. }, with the data shown
/// as <locked> when the lock cannot be taken at that moment.
template <typename T, typename M>
struct DebugLocked {
  M& mutex;
  const T& value;
  bool poisoned = false;
};
template <typename T, typename M>
void debug_write(DebugWriter& w, const DebugLocked<T, M>& v) {
  w.raw("Mutex { data: ");
  if (v.mutex.try_lock()) {
    debug_write(w, v.value);
    v.mutex.unlock();
  } else {
    w.raw("<locked>");
  }
  w.raw(v.poisoned ? ", poisoned: true, .. }" : ", poisoned: false, .. }");
}

/// A range bound: Included(x), Excluded(x) or Unbounded.
template <typename T>
struct RangeBound {
  enum class Kind { Included, Excluded, Unbounded } kind = Kind::Unbounded;
  T value{};
};
template <typename T>
void debug_write(DebugWriter& w, const RangeBound<T>& b) {
  using K = typename RangeBound<T>::Kind;
  if (b.kind == K::Unbounded) {
    w.raw("Unbounded");
    return;
  }
  w.tuple(b.kind == K::Included ? "Included" : "Excluded").value(b.value).finish();
}

/// The debug text form of a value.
template <typename T>
std::string debug_text(const T& v) {
  std::string out;
  DebugWriter w(out);
  debug_write(w, v);
  return out;
}

/// A reference that fmt formats by its debug text: fmt::format("u={}", dbg(axis)).
template <typename T>
struct DebugRef {
  const T& value;
};
template <typename T>
DebugRef<T> dbg(const T& v) {
  return DebugRef<T>{v};
}

} // namespace kyr_helper

template <typename T>
struct fmt::formatter<kyr_helper::DebugRef<T>> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(const kyr_helper::DebugRef<T>& r, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(kyr_helper::debug_text(r.value), ctx);
  }
};

// KYR_DEBUG_RECORD(Type, "Name", field, field, ...) defines the record form of Type with its
// fields in the order given (which is their declaration order). Use it in Type's namespace.
#define KYR_DBG_FIELD_(f) r.field(#f, v.f);
#define KYR_DBG_EXPAND_(x) x
#define KYR_DBG_FE_1(m, a) m(a)
#define KYR_DBG_FE_2(m, a, ...) m(a) KYR_DBG_EXPAND_(KYR_DBG_FE_1(m, __VA_ARGS__))
#define KYR_DBG_FE_3(m, a, ...) m(a) KYR_DBG_EXPAND_(KYR_DBG_FE_2(m, __VA_ARGS__))
#define KYR_DBG_FE_4(m, a, ...) m(a) KYR_DBG_EXPAND_(KYR_DBG_FE_3(m, __VA_ARGS__))
#define KYR_DBG_FE_5(m, a, ...) m(a) KYR_DBG_EXPAND_(KYR_DBG_FE_4(m, __VA_ARGS__))
#define KYR_DBG_FE_6(m, a, ...) m(a) KYR_DBG_EXPAND_(KYR_DBG_FE_5(m, __VA_ARGS__))
#define KYR_DBG_FE_7(m, a, ...) m(a) KYR_DBG_EXPAND_(KYR_DBG_FE_6(m, __VA_ARGS__))
#define KYR_DBG_FE_8(m, a, ...) m(a) KYR_DBG_EXPAND_(KYR_DBG_FE_7(m, __VA_ARGS__))
#define KYR_DBG_FE_9(m, a, ...) m(a) KYR_DBG_EXPAND_(KYR_DBG_FE_8(m, __VA_ARGS__))
#define KYR_DBG_FE_10(m, a, ...) m(a) KYR_DBG_EXPAND_(KYR_DBG_FE_9(m, __VA_ARGS__))
#define KYR_DBG_FE_11(m, a, ...) m(a) KYR_DBG_EXPAND_(KYR_DBG_FE_10(m, __VA_ARGS__))
#define KYR_DBG_FE_12(m, a, ...) m(a) KYR_DBG_EXPAND_(KYR_DBG_FE_11(m, __VA_ARGS__))
#define KYR_DBG_FE_13(m, a, ...) m(a) KYR_DBG_EXPAND_(KYR_DBG_FE_12(m, __VA_ARGS__))
#define KYR_DBG_FE_14(m, a, ...) m(a) KYR_DBG_EXPAND_(KYR_DBG_FE_13(m, __VA_ARGS__))
#define KYR_DBG_FE_15(m, a, ...) m(a) KYR_DBG_EXPAND_(KYR_DBG_FE_14(m, __VA_ARGS__))
#define KYR_DBG_FE_16(m, a, ...) m(a) KYR_DBG_EXPAND_(KYR_DBG_FE_15(m, __VA_ARGS__))
#define KYR_DBG_FE_17(m, a, ...) m(a) KYR_DBG_EXPAND_(KYR_DBG_FE_16(m, __VA_ARGS__))
#define KYR_DBG_FE_18(m, a, ...) m(a) KYR_DBG_EXPAND_(KYR_DBG_FE_17(m, __VA_ARGS__))
#define KYR_DBG_FE_19(m, a, ...) m(a) KYR_DBG_EXPAND_(KYR_DBG_FE_18(m, __VA_ARGS__))
#define KYR_DBG_FE_20(m, a, ...) m(a) KYR_DBG_EXPAND_(KYR_DBG_FE_19(m, __VA_ARGS__))
#define KYR_DBG_FE_21(m, a, ...) m(a) KYR_DBG_EXPAND_(KYR_DBG_FE_20(m, __VA_ARGS__))
#define KYR_DBG_FE_22(m, a, ...) m(a) KYR_DBG_EXPAND_(KYR_DBG_FE_21(m, __VA_ARGS__))
#define KYR_DBG_FE_23(m, a, ...) m(a) KYR_DBG_EXPAND_(KYR_DBG_FE_22(m, __VA_ARGS__))
#define KYR_DBG_FE_24(m, a, ...) m(a) KYR_DBG_EXPAND_(KYR_DBG_FE_23(m, __VA_ARGS__))
#define KYR_DBG_FE_25(m, a, ...) m(a) KYR_DBG_EXPAND_(KYR_DBG_FE_24(m, __VA_ARGS__))
#define KYR_DBG_FE_26(m, a, ...) m(a) KYR_DBG_EXPAND_(KYR_DBG_FE_25(m, __VA_ARGS__))
#define KYR_DBG_FE_27(m, a, ...) m(a) KYR_DBG_EXPAND_(KYR_DBG_FE_26(m, __VA_ARGS__))
#define KYR_DBG_FE_28(m, a, ...) m(a) KYR_DBG_EXPAND_(KYR_DBG_FE_27(m, __VA_ARGS__))
#define KYR_DBG_FE_29(m, a, ...) m(a) KYR_DBG_EXPAND_(KYR_DBG_FE_28(m, __VA_ARGS__))
#define KYR_DBG_FE_30(m, a, ...) m(a) KYR_DBG_EXPAND_(KYR_DBG_FE_29(m, __VA_ARGS__))
#define KYR_DBG_FE_31(m, a, ...) m(a) KYR_DBG_EXPAND_(KYR_DBG_FE_30(m, __VA_ARGS__))
#define KYR_DBG_FE_32(m, a, ...) m(a) KYR_DBG_EXPAND_(KYR_DBG_FE_31(m, __VA_ARGS__))
#define KYR_DBG_PICK_(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, _17,  \
                      _18, _19, _20, _21, _22, _23, _24, _25, _26, _27, _28, _29, _30, _31, _32,   \
                      N, ...)                                                                      \
  N
#define KYR_DBG_FOR_EACH_(m, ...)                                                                  \
  KYR_DBG_EXPAND_(KYR_DBG_PICK_(__VA_ARGS__, KYR_DBG_FE_32, KYR_DBG_FE_31, KYR_DBG_FE_30,          \
                                KYR_DBG_FE_29, KYR_DBG_FE_28, KYR_DBG_FE_27, KYR_DBG_FE_26,        \
                                KYR_DBG_FE_25, KYR_DBG_FE_24, KYR_DBG_FE_23, KYR_DBG_FE_22,        \
                                KYR_DBG_FE_21, KYR_DBG_FE_20, KYR_DBG_FE_19, KYR_DBG_FE_18,        \
                                KYR_DBG_FE_17, KYR_DBG_FE_16, KYR_DBG_FE_15, KYR_DBG_FE_14,        \
                                KYR_DBG_FE_13, KYR_DBG_FE_12, KYR_DBG_FE_11, KYR_DBG_FE_10,        \
                                KYR_DBG_FE_9, KYR_DBG_FE_8, KYR_DBG_FE_7, KYR_DBG_FE_6,            \
                                KYR_DBG_FE_5, KYR_DBG_FE_4, KYR_DBG_FE_3, KYR_DBG_FE_2,            \
                                KYR_DBG_FE_1)(m, __VA_ARGS__))

#define KYR_DEBUG_RECORD(Type, Name, ...)                                                          \
  inline void debug_write(::kyr_helper::DebugWriter& w, const Type& v) {                          \
    auto r = w.record(Name);                                                                       \
    KYR_DBG_FOR_EACH_(KYR_DBG_FIELD_, __VA_ARGS__)                                                 \
    r.finish();                                                                                    \
  }

/// A record without fields prints as its bare name.
#define KYR_DEBUG_UNIT(Type, Name)                                                                 \
  inline void debug_write(::kyr_helper::DebugWriter& w, const Type&) { w.raw(Name); }
