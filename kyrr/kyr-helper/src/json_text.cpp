#include "kyr_helper/json_text.hpp"

#include <algorithm>
#include <charconv>

#include "kyr_helper/error.hpp"
#include "kyr_helper/number_text.hpp"

namespace kyr_helper {

JsonValue& JsonValue::add(std::string key, JsonValue value) {
  auto* o = std::get_if<Object>(&v_);
  if (o == nullptr) panic("JSON member added to a value that is not an object");
  o->push_back(JsonMember{std::move(key), std::move(value)});
  return *this;
}

JsonValue& JsonValue::push(JsonValue value) {
  auto* a = std::get_if<Array>(&v_);
  if (a == nullptr) panic("JSON element added to a value that is not an array");
  a->push_back(std::move(value));
  return *this;
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0; // start of the characters not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text.substr(run));
  out += '"';
}

namespace {

template <typename I>
void append_integer(std::string& out, I v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  out.append(buf, end);
}

struct Emitter {
  std::string& out;
  JsonStyle style;
  bool pretty() const { return style.layout == JsonStyle::Layout::Pretty; }

  void line(int depth) {
    if (!pretty()) return;
    out += '\n';
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
  }

  void value(const JsonValue& v, int depth) {
    std::visit(
        [&](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, std::nullptr_t>) out += "null";
          else if constexpr (std::is_same_v<T, bool>) out += x ? "true" : "false";
          else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) append_integer(out, x);
          else if constexpr (std::is_same_v<T, double> || std::is_same_v<T, float>) out += json_number(x);
          else if constexpr (std::is_same_v<T, std::string>) append_json_string(out, x);
          else if constexpr (std::is_same_v<T, JsonValue::Array>) array(x, depth);
          else object(x, depth);
        },
        v.variant());
  }

  void array(const JsonValue::Array& a, int depth) {
    if (a.empty()) {
      out += "[]";
      return;
    }
    out += '[';
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (i > 0) out += ',';
      line(depth + 1);
      value(a[i], depth + 1);
    }
    line(depth);
    out += ']';
  }

  void object(const JsonValue::Object& o, int depth) {
    if (o.empty()) {
      out += "{}";
      return;
    }
    std::vector<const JsonMember*> members;
    members.reserve(o.size());
    for (const auto& m : o) members.push_back(&m);
    if (style.key_order == JsonStyle::KeyOrder::Bytes)
      std::stable_sort(members.begin(), members.end(), [](const JsonMember* a, const JsonMember* b) {
        return std::string_view(a->key) < std::string_view(b->key); // char_traits compare unsigned bytes
      });
    out += '{';
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i > 0) out += ',';
      line(depth + 1);
      append_json_string(out, members[i]->key);
      out += pretty() ? ": " : ":";
      value(members[i]->value, depth + 1);
    }
    line(depth);
    out += '}';
  }
};

} // namespace

void append_json(std::string& out, const JsonValue& value, JsonStyle style) { Emitter{out, style}.value(value, 0); }

std::string json_text(const JsonValue& value, JsonStyle style) {
  std::string out;
  append_json(out, value, style);
  return out;
}

} // namespace kyr_helper
