#pragma once
// The record reading shared by every document: a record is a field table (XML name in declared
// order, presence, value reader); attributes come first, then the content in document order;
// unknown names are skipped whole (iteratively), a field seen twice fails at once, required fields
// are checked in declared order at the end tag, optional ones are none when absent or marked
// xsi:nil (also when the record's own element is so marked). Lists gather every later element of
// the same qualified name and put what stood between back in front of the stream.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kyr_helper/debug_text.hpp"
#include "kyr_helper/error.hpp"
#include "kyr_parsers/resqml/dataset.hpp"
#include "kyr_parsers/resqml/ijk_grid.hpp"
#include "kyr_parsers/resqml/objects.hpp"
#include "kyr_parsers/resqml/point_dataset.hpp"
#include "kyr_parsers/resqml/relationship.hpp"
#include "xml_events.hpp"

namespace kyr_parsers::resqml::detail {

// ---- error texts -------------------------------------------------------------------------------

inline std::string invalid_type_text(std::string_view text, std::string_view expected) {
  std::string out = "invalid type: string ";
  kyr_helper::append_debug_string(out, text);
  out += ", expected ";
  out += expected;
  return out;
}
inline std::unexpected<DocumentReadError> invalid_type(std::string_view text, std::string_view expected) {
  return doc_error(invalid_type_text(text, expected));
}
inline std::unexpected<DocumentReadError> invalid_unit(std::string_view expected) {
  return doc_error(fmt::format("invalid type: unit value, expected {}", expected));
}
inline std::unexpected<DocumentReadError> missing_field(std::string_view name) {
  return doc_error(fmt::format("missing field `{}`", name));
}
inline std::unexpected<DocumentReadError> duplicate_field(std::string_view name) {
  return doc_error(fmt::format("duplicate field `{}`", name));
}
std::unexpected<DocumentReadError> unknown_variant(std::string_view name, std::span<const std::string_view> names);

inline bool is_blank_text(std::string_view t) {
  for (char c : t)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  return true;
}

// ---- number and boolean texts --------------------------------------------------------------------

std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max);
std::optional<std::int64_t> parse_i64(std::string_view text);
std::optional<double> parse_f64(std::string_view text);
std::optional<bool> parse_bool(std::string_view text);

// ---- sources and the event helpers ----------------------------------------------------------------

/// Where a field's value is: an attribute's value, an element (its start consumed), or text.
struct Source {
  enum class Kind : std::uint8_t { Attribute, Element, Text };
  Kind kind;
  const std::string* text = nullptr;
  const Event* element = nullptr;
};

/// The most events a list may set aside while it gathers its items (hostile documents could
/// otherwise turn a capped part into many times its size in memory).
inline constexpr std::size_t kMaxSetAside = std::size_t{1} << 20;
Status set_aside_overflow();

/// Skips the rest of an element whose start was consumed, counting depth (no recursion).
Status skip_element(EventReader& rd);
/// Copies the rest of an element (start consumed) into `out`, its end included.
Status set_aside_element(EventReader& rd, std::vector<Event>& out);
/// The joined text of an element whose start was consumed, through its end tag.
DocumentResult<std::string> element_text(EventReader& rd);
inline DocumentResult<std::string> source_text(EventReader& rd, const Source& s) {
  if (s.kind == Source::Kind::Element) return element_text(rd);
  return *s.text;
}

// ---- field tables ----------------------------------------------------------------------------------

enum class Presence : std::uint8_t { Required, Optional };

template <typename R>
struct Field {
  std::string_view name;
  Presence presence;
  Status (*read)(EventReader&, R&, const Source&);
};

/// Specialised per record: `name` (the name text "struct X") and `fields`.
template <typename R>
struct RecordInfo;

template <typename R>
std::size_t field_index(std::string_view key) {
  const auto& f = RecordInfo<R>::fields;
  for (std::size_t i = 0; i < f.size(); ++i)
    if (f[i].name == key) return i;
  return f.size();
}

// ---- value readers ---------------------------------------------------------------------------------

template <typename T>
struct ValueReader; // records: the primary definition below

template <typename R>
DocumentResult<R> read_record(EventReader& rd, const Event& start);

template <>
struct ValueReader<std::string> {
  static Status read(EventReader& rd, std::string& out, const Source& s) {
    KYR_TRY(out, source_text(rd, s));
    return {};
  }
};
template <>
struct ValueReader<std::uint64_t> {
  static Status read(EventReader& rd, std::uint64_t& out, const Source& s) {
    KYR_TRY(auto t, source_text(rd, s));
    const auto v = parse_unsigned(t, UINT64_MAX);
    if (!v) return invalid_type(t, "u64");
    out = *v;
    return {};
  }
};
template <>
struct ValueReader<std::uint16_t> {
  static Status read(EventReader& rd, std::uint16_t& out, const Source& s) {
    KYR_TRY(auto t, source_text(rd, s));
    const auto v = parse_unsigned(t, UINT16_MAX);
    if (!v) return invalid_type(t, "u16");
    out = static_cast<std::uint16_t>(*v);
    return {};
  }
};
template <>
struct ValueReader<std::int64_t> {
  static Status read(EventReader& rd, std::int64_t& out, const Source& s) {
    KYR_TRY(auto t, source_text(rd, s));
    const auto v = parse_i64(t);
    if (!v) return invalid_type(t, "i64");
    out = *v;
    return {};
  }
};
template <>
struct ValueReader<double> {
  static Status read(EventReader& rd, double& out, const Source& s) {
    KYR_TRY(auto t, source_text(rd, s));
    const auto v = parse_f64(t);
    if (!v) return invalid_type(t, "f64");
    out = *v;
    return {};
  }
};
template <>
struct ValueReader<bool> {
  static Status read(EventReader& rd, bool& out, const Source& s) {
    KYR_TRY(auto t, source_text(rd, s));
    const auto v = parse_bool(t);
    if (!v) return invalid_type(t, "a boolean");
    out = *v;
    return {};
  }
};
template <>
struct ValueReader<Uuid> {
  static Status read(EventReader& rd, Uuid& out, const Source& s) {
    KYR_TRY(auto t, source_text(rd, s));
    auto v = parse_uuid(t);
    if (!v) return doc_error("UUID parsing failed: " + v.error());
    out = *v;
    return {};
  }
};
/// The direction of a `KDirection` text: exactly "up" or "down".
inline DocumentResult<KDirection> read_k_direction(const std::string& text) {
  if (text == "down") return KDirection::Down;
  if (text == "up") return KDirection::Up;
  return doc_error("Unsupported K-Direction: " + text);
}
template <>
struct ValueReader<KDirection> {
  static Status read(EventReader& rd, KDirection& out, const Source& s) {
    KYR_TRY(auto t, source_text(rd, s));
    KYR_TRY(out, read_k_direction(t));
    return {};
  }
};
template <>
struct ValueReader<IndexableElement> {
  static Status read(EventReader& rd, IndexableElement& out, const Source& s) {
    KYR_TRY(auto t, source_text(rd, s));
    out = indexable_element_from_text(t);
    return {};
  }
};
template <>
struct ValueReader<ContentType> {
  static Status read(EventReader& rd, ContentType& out, const Source& s) {
    KYR_TRY(auto t, source_text(rd, s));
    auto v = parse_resqml_content_type(t);
    if (!v) return doc_error(v.error());
    out = std::move(*v);
    return {};
  }
};
template <>
struct ValueReader<RelationshipId> {
  static Status read(EventReader& rd, RelationshipId& out, const Source& s) {
    KYR_TRY(auto t, source_text(rd, s));
    // An Id that names no UUID is kept as it is written: the target names the part then.
    auto v = parse_relationship_id(t);
    if (v) out = *v;
    else out = relationship_id::Other{std::string(t)};
    return {};
  }
};

template <typename T>
struct ValueReader<std::optional<T>> {
  static Status read(EventReader& rd, std::optional<T>& out, const Source& s) {
    return ValueReader<T>::read(rd, out.emplace(), s);
  }
};

/// A list: at the first element, every later element of the same qualified name in the parent,
/// in document order; the rest (elements whole, text) is put back in front afterwards.
template <typename T>
struct ValueReader<std::vector<T>> {
  static Status read(EventReader& rd, std::vector<T>& out, const Source& s) {
    if (s.kind != Source::Kind::Element) return invalid_type(*s.text, RecordInfo<T>::name);
    const std::string item = s.element->name;
    {
      KYR_TRY(auto v, read_record<T>(rd, *s.element));
      out.push_back(std::move(v));
    }
    std::vector<Event> aside;
    for (;;) {
      KYR_TRY(auto ev, rd.next());
      if (ev.kind == Event::Kind::End) {
        aside.push_back(std::move(ev));
        rd.unread(std::move(aside));
        return {};
      }
      if (ev.kind == Event::Kind::Start && ev.name == item) {
        KYR_TRY(auto v, read_record<T>(rd, ev));
        out.push_back(std::move(v));
        continue;
      }
      const bool start = ev.kind == Event::Kind::Start;
      aside.push_back(std::move(ev));
      if (start) KYR_TRY_VOID(set_aside_element(rd, aside));
      if (aside.size() > kMaxSetAside) return set_aside_overflow();
    }
  }
};

/// A value array element: read as a `DatasetHelper` of the flavour, then converted; a failed
/// conversion fails the document with its message.
template <typename T>
DocumentResult<Dataset<T>> deserialize_dataset(EventReader& rd, const Event& element) {
  KYR_TRY(auto helper, read_record<DatasetHelper<T>>(rd, element));
  auto d = dataset_from_helper<T>(std::move(helper));
  if (!d) return doc_error(std::move(d).error());
  return std::move(*d);
}
template <typename T>
struct ValueReader<Dataset<T>> {
  static Status read(EventReader& rd, Dataset<T>& out, const Source& s) {
    if (s.kind != Source::Kind::Element) return invalid_type(*s.text, RecordInfo<DatasetHelper<T>>::name);
    KYR_TRY(out, deserialize_dataset<T>(rd, *s.element));
    return {};
  }
};

/// Points: read as a `PointDatasetProxy`, then converted.
template <>
struct ValueReader<PointDataset> {
  static Status read(EventReader& rd, PointDataset& out, const Source& s);
};

/// Records.
template <typename T>
struct ValueReader {
  static Status read(EventReader& rd, T& out, const Source& s) {
    if (s.kind != Source::Kind::Element) return invalid_type(*s.text, RecordInfo<T>::name);
    KYR_TRY(out, read_record<T>(rd, *s.element));
    return {};
  }
};

template <typename R, auto M>
Status read_member(EventReader& rd, R& rec, const Source& s) {
  using V = std::remove_cvref_t<decltype(rec.*M)>;
  return ValueReader<V>::read(rd, rec.*M, s);
}

// ---- the record reading ----------------------------------------------------------------------------

template <typename R>
DocumentResult<R> read_record(EventReader& rd, const Event& start) {
  const auto& fields = RecordInfo<R>::fields;
  constexpr std::size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(RecordInfo<R>::fields)>>;
  const std::size_t value_field = field_index<R>("$value");
  const std::size_t text_field = field_index<R>("$text");
  R rec{};
  std::array<bool, n> seen{};
  const bool record_nil = start.nil;

  auto take = [&](std::size_t i, const Source& src) -> Status {
    if (seen[i]) return duplicate_field(fields[i].name);
    seen[i] = true;
    if (fields[i].presence == Presence::Optional && src.kind == Source::Kind::Element &&
        (record_nil || src.element->nil))
      return skip_element(rd);
    return fields[i].read(rd, rec, src);
  };

  for (const Attribute& a : start.attributes) {
    const std::size_t i = field_index<R>(a.key);
    if (i == n) continue;
    KYR_TRY_VOID(take(i, Source{Source::Kind::Attribute, &a.value, nullptr}));
  }
  for (;;) {
    KYR_TRY(auto ev, rd.next());
    if (ev.kind == Event::Kind::End) break;
    if (ev.kind == Event::Kind::Start) {
      const std::string_view local = ev.local_name();
      std::size_t i = n;
      if (!local.empty() && local.front() != '@' && local.front() != '$') i = field_index<R>(local);
      if (i == n) i = value_field;
      if (i == n) {
        KYR_TRY_VOID(skip_element(rd));
        continue;
      }
      KYR_TRY_VOID(take(i, Source{Source::Kind::Element, nullptr, &ev}));
      continue;
    }
    if (is_blank_text(ev.text())) continue;
    const std::size_t i = (text_field != n || value_field == n) ? text_field : value_field;
    if (i == n) continue;
    KYR_TRY_VOID(take(i, Source{Source::Kind::Text, &ev.text(), nullptr}));
  }
  for (std::size_t i = 0; i < n; ++i)
    if (!seen[i] && fields[i].presence == Presence::Required) return missing_field(fields[i].name);
  return rec;
}

} // namespace kyr_parsers::resqml::detail
