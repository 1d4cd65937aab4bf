#pragma once
// The one JSON emitter of the writers: a small document tree written compact or pretty, object
// members in the order they were added or in ascending byte order of their keys, numbers in the
// system's JSON number form (`json_number`: shortest digits, whole values with ".0", exponent
// below 1e-5 and from 1e16, non-finite as null) and strings with JSON escaping.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kyr_helper {

struct JsonMember;

/// One JSON value. Objects keep their members as added (duplicates included).
class JsonValue {
public:
  using Array = std::vector<JsonValue>;
  using Object = std::vector<JsonMember>;
  using Variant = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, float, std::string, Array,
                               Object>;

  // Defined below JsonMember: building the variant needs the member type complete.
  JsonValue();
  JsonValue(std::nullptr_t);
  JsonValue(bool b);
  JsonValue(int i);
  JsonValue(long i);
  JsonValue(long long i);
  JsonValue(unsigned i);
  JsonValue(unsigned long i);
  JsonValue(unsigned long long i);
  /// Written with the shortest digits of 64 bits.
  JsonValue(double d);
  /// Written with the shortest digits of 32 bits (0.8f as 0.8).
  JsonValue(float f);
  JsonValue(std::string s);
  JsonValue(std::string_view s);
  JsonValue(const char* s);
  JsonValue(Array a);
  JsonValue(Object o);

  static JsonValue array();
  static JsonValue object();

  /// Appends a member; the value must be an object (a contract violation otherwise).
  JsonValue& add(std::string key, JsonValue value);
  /// Appends an element; the value must be an array (a contract violation otherwise).
  JsonValue& push(JsonValue value);

  const Variant& variant() const { return v_; }
  bool is_object() const { return std::holds_alternative<Object>(v_); }
  bool is_array() const { return std::holds_alternative<Array>(v_); }

private:
  Variant v_;
};

struct JsonMember {
  std::string key;
  JsonValue value;
};

inline JsonValue::JsonValue() : v_(nullptr) {}
inline JsonValue::JsonValue(std::nullptr_t) : v_(nullptr) {}
inline JsonValue::JsonValue(bool b) : v_(b) {}
inline JsonValue::JsonValue(int i) : v_(std::int64_t{i}) {}
inline JsonValue::JsonValue(long i) : v_(std::int64_t{i}) {}
inline JsonValue::JsonValue(long long i) : v_(std::int64_t{i}) {}
inline JsonValue::JsonValue(unsigned i) : v_(std::uint64_t{i}) {}
inline JsonValue::JsonValue(unsigned long i) : v_(std::uint64_t{i}) {}
inline JsonValue::JsonValue(unsigned long long i) : v_(std::uint64_t{i}) {}
inline JsonValue::JsonValue(double d) : v_(d) {}
inline JsonValue::JsonValue(float f) : v_(f) {}
inline JsonValue::JsonValue(std::string s) : v_(std::move(s)) {}
inline JsonValue::JsonValue(std::string_view s) : v_(std::string(s)) {}
inline JsonValue::JsonValue(const char* s) : v_(std::string(s)) {}
inline JsonValue::JsonValue(Array a) : v_(std::move(a)) {}
inline JsonValue::JsonValue(Object o) : v_(std::move(o)) {}
inline JsonValue JsonValue::array() { return JsonValue(Array{}); }
inline JsonValue JsonValue::object() { return JsonValue(Object{}); }

struct JsonStyle {
  /// Compact: no white space at all. Pretty: two spaces per level, every member and element on
  /// its own line, ": " after keys, "{}" and "[]" when empty, no line break at the end.
  enum class Layout : std::uint8_t { Compact, Pretty } layout = Layout::Compact;
  /// Declared: members in the order added. Bytes: ascending byte order of the keys (stable, so
  /// equal keys keep their order).
  enum class KeyOrder : std::uint8_t { Declared, Bytes } key_order = KeyOrder::Declared;
};

inline constexpr JsonStyle kCompactJson{};
inline constexpr JsonStyle kCompactSortedJson{JsonStyle::Layout::Compact, JsonStyle::KeyOrder::Bytes};
inline constexpr JsonStyle kPrettyJson{JsonStyle::Layout::Pretty, JsonStyle::KeyOrder::Declared};

/// Appends the value's text.
void append_json(std::string& out, const JsonValue& value, JsonStyle style = kCompactJson);
std::string json_text(const JsonValue& value, JsonStyle style = kCompactJson);

/// Appends the quoted JSON string: `"` and `\` escaped, \b \t \n \f \r, other characters below
/// 0x20 as \u00xx (lower-case hex), everything else (non-ASCII UTF-8 included) unchanged.
void append_json_string(std::string& out, std::string_view text);

} // namespace kyr_helper
