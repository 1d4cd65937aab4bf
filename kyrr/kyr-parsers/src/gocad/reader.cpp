#include "kyr_parsers/gocad/reader.hpp"

#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "kyr_geometry/errors.hpp"
#include "kyr_helper/floats.hpp"
#include "kyr_helper/tracing.hpp"
#include "reading.hpp"

namespace kyr_parsers::gocad {

namespace detail {

namespace {
constexpr std::string_view kTarget = "kyr_parsers::gocad";
} // namespace

Result<std::size_t> LimitedReader::read(std::span<char> buf) {
  if (left_) buf = buf.first(static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), *left_)));
  KYR_TRY(std::size_t n, read_full(file_, buf));
  if (left_) *left_ -= n;
  return n;
}

Result<std::unique_ptr<InputFile>> open_object(const GocadReadOptions& options, const FileSource& source,
                                               std::string_view file_name, std::optional<std::uint64_t>& limit) {
  const std::uint64_t start = options.read_offset_start.value_or(0);
  limit.reset();
  if (options.read_offset_end) {
    if (*options.read_offset_end < start)
      return kyr_helper::fail_message(fmt::format(
          "The object's end offset {} lies before its start offset {}", *options.read_offset_end, start));
    limit = *options.read_offset_end - start + 1;
  }
  KYR_TRY(auto file, open_file(source, file_name));
  if (options.read_offset_start) KYR_TRY_VOID(file->seek(start));
  return file;
}

Result<std::size_t> read_more_input(LimitedReader& r, std::string& buf, std::size_t n) {
  if (n > 100) return kyr_helper::fail_message("Ran out of memory");
  const std::size_t have = buf.size();
  const std::size_t size = std::max(have, n * kMiB);
  if (size == have) return std::size_t{0};
  buf.resize(size);
  auto got = r.read(std::span(buf).subspan(have));
  if (!got) {
    buf.resize(have);
    return std::unexpected(std::move(got).error());
  }
  buf.resize(have + *got);
  return *got;
}

Result<FirstLine> read_first_line(LimitedReader& r, std::string& buf) {
  bool at_end = false;
  for (;;) {
    if (!at_end && buf.size() < kMiB) {
      KYR_TRY(std::size_t n, read_more_input(r, buf, 1));
      at_end = n == 0;
    }
    auto o = parse_first_line(buf);
    if (o.is_done()) {
      KYR_INFO(kTarget, "Read {} version {}", object_kind_name(o.value().kind), o.value().version);
      const FirstLine line = o.value();
      buf.erase(0, buf.size() - o.rest().size());
      return line;
    }
    if (o.is_incomplete()) {
      // The first line is never longer than a buffer: a line the whole buffer or the whole
      // input does not end is a broken file.
      if (at_end || buf.size() >= kMiB) return std::unexpected(parser_error_incomplete());
      continue;
    }
    KYR_INFO(kTarget, "Parsing failed: {}", failure_kind_name(o.failure().kind));
    return std::unexpected(parser_error_from_failure(buf, o.failure()));
  }
}

Status start_gocad_geometry(kyr_geometry::GeometrySink& sink, const GocadGeomInfo& info,
                            kyr_geometry::PropertyList properties) {
  kyr_geometry::SubdividedGeometry whole;
  whole.common.name = info.name;
  whole.common.origin = info.origin;
  whole.common.temporal_z_axis = info.temporal;
  whole.common.properties = std::move(properties);
  return sink.begin_geometry(kyr_geometry::BufferedGeometry::collection(std::move(whole)));
}

kyr_helper::ErrorReport batch_error(std::string_view text, const BatchFailure& f) {
  return parser_error_from_failure(text, f.failure);
}

} // namespace detail

namespace {

using detail::kMiB;
using kyr_geometry::GeometryTag;
using kyr_geometry::PropertyValueType;
constexpr std::string_view kMeshTarget = "kyr_parsers::gocad::mesh";

std::unexpected<kyr_helper::ErrorReport> fail(std::string text) { return kyr_helper::fail_message(std::move(text)); }

struct VertexEntry {
  std::uint64_t index = 0;
  kyr_geometry::Point p;
};
/// GOCAD vertex id -> vertex entry. Ids are mostly dense and ascending: ids below a bound that
/// grows with the number of entries live in a plain array indexed by id; the others in an open
/// addressing table with linear probing over FNV-1a of the id's eight little-endian bytes.
class VertexMap {
public:
  void insert_or_assign(std::int64_t id, const VertexEntry& e) {
    if (id >= 0 && static_cast<std::uint64_t>(id) < dense_bound()) {
      const auto i = static_cast<std::size_t>(id);
      if (i >= dense_.size()) dense_.resize(std::max(i + 1, dense_.size() * 2));
      if (!dense_[i].used) ++size_;
      dense_[i] = Slot{id, e, true};
      return;
    }
    if ((size_ + 1) * 4 > slots_.size() * 3) grow();
    Slot& s = find_slot(slots_, id);
    if (!s.used) {
      s.used = true;
      s.id = id;
      ++size_;
    }
    s.entry = e;
  }
  const VertexEntry* find(std::int64_t id) const {
    if (id >= 0 && static_cast<std::uint64_t>(id) < dense_.size() && dense_[static_cast<std::size_t>(id)].used)
      return &dense_[static_cast<std::size_t>(id)].entry;
    if (slots_.empty()) return nullptr;
    const Slot& s = find_slot(const_cast<std::vector<Slot>&>(slots_), id);
    return s.used ? &s.entry : nullptr;
  }

private:
  struct Slot {
    std::int64_t id = 0;
    VertexEntry entry;
    bool used = false;
  };
  static std::size_t hash(std::int64_t id) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    const auto u = static_cast<std::uint64_t>(id);
    for (int i = 0; i < 8; ++i) {
      h ^= (u >> (8 * i)) & 0xFF;
      h *= 0x100000001b3ull;
    }
    return static_cast<std::size_t>(h);
  }
  static Slot& find_slot(std::vector<Slot>& slots, std::int64_t id) {
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = hash(id) & mask;; i = (i + 1) & mask) {
      if (!slots[i].used || slots[i].id == id) return slots[i];
    }
  }
  void grow() {
    std::vector<Slot> next(slots_.empty() ? 1024 : slots_.size() * 2);
    for (const auto& s : slots_) {
      if (s.used) find_slot(next, s.id) = s;
    }
    slots_ = std::move(next);
  }
  /// Ids below this go to the array: it never holds more than a few slots per entry.
  std::uint64_t dense_bound() const { return 4 * static_cast<std::uint64_t>(size_) + (std::uint64_t{1} << 16); }

  std::vector<Slot> dense_;
  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

GeometryTag part_tag(GocadObjectKind k) {
  switch (k) {
  case GocadObjectKind::TSolid: return GeometryTag::Tetrahedral;
  case GocadObjectKind::TSurf: return GeometryTag::Tin;
  case GocadObjectKind::PLine: return GeometryTag::MultiLine;
  default: return GeometryTag::PointSet;
  }
}

/// The properties of a mesh object, one per component; fills the header's component list.
Result<kyr_geometry::PropertyList> mesh_property_descriptors(MeshPropertyHeader& h,
                                                             const std::vector<CrossParseRequest>& requests) {
  kyr_geometry::PropertyList out;
  h.components.clear();
  const std::size_t count = std::min({h.names.size(), h.integer_storage.size(), h.no_data_values.size()});
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t c = 0; c < h.element_sizes[i]; ++c) {
      const std::string name = c == 0 ? h.names[i] : fmt::format("{}_{}", h.names[i], c);
      const bool integer = h.integer_storage[i];
      PropertyValueType type = integer ? PropertyValueType::Int64 : PropertyValueType::Float64;
      auto request = std::find_if(requests.begin(), requests.end(),
                                  [&](const CrossParseRequest& q) { return q.prop_name_in_file == name; });
      if (request != requests.end()) {
        // A float property may be delivered as any numeric type: it is checked as the narrowest.
        KYR_TRY(auto named, cross_parse_property_new(*request, name,
                                                     integer ? ParserPropertyType::Int64 : ParserPropertyType::Float32));
        type = named.values.type();
      }
      out.emplace_back(name, kyr_geometry::PropertyAlignment::PointAligned, kyr_geometry::PropertyValues::empty(type));
      h.components.emplace_back(h.no_data_values[i], integer);
    }
  }
  return out;
}

/// The reading of one mesh object's body.
class MeshBody {
public:
  MeshBody(kyr_geometry::GeometrySink& sink, GocadObjectKind kind, double z_factor, const MeshPropertyHeader& header,
           const kyr_geometry::PropertyList& properties)
      : sink_(sink), kind_(kind), f_(z_factor), header_(header) {
    for (const auto& p : properties) values_.push_back(kyr_geometry::PropertyValues::empty(p.type()));
  }

  /// One batch of records into the open part; the number of counted elements.
  Result<std::uint64_t> read(std::vector<GocadRecord>& records) {
    std::uint64_t count = 0;
    for (auto& r : records) {
      switch (r.index()) {
      case 0: {
        auto& v = std::get<record::Vertex>(r);
        KYR_TRY_VOID(add_vertex(v.id, {v.x, v.y, v.z * f_}, v.values));
        if (kind_ == GocadObjectKind::VSet) ++count;
        break;
      }
      case 4: {
        auto& a = std::get<record::Atom>(r);
        KYR_TRY(VertexEntry e, lookup(a.vertex));
        KYR_TRY_VOID(add_vertex(a.id, e.p, a.values));
        break;
      }
      case 5: KYR_TRY_VOID(push_values(std::get<record::PropertyRecord>(r).values)); break;
      case 1:
        if (kind_ != GocadObjectKind::TSolid) return invalid();
        KYR_TRY_VOID(add_element(std::get<record::Tetrahedron>(r).ids));
        ++count;
        break;
      case 2:
        if (kind_ != GocadObjectKind::TSurf) return invalid();
        KYR_TRY_VOID(add_element(std::get<record::Triangle>(r).ids));
        ++count;
        break;
      case 3:
        if (kind_ != GocadObjectKind::PLine) return invalid();
        KYR_TRY_VOID(add_element(std::get<record::LineSegment>(r).ids));
        ++count;
        break;
      case 10:
        KYR_WARN(kMeshTarget, "Ignored unparsable Line: {}", byte_list(std::get<record::Unknown>(r).text));
        break;
      default: break;
      }
    }
    KYR_TRY_VOID(flush());
    return count;
  }

  /// The plain vertex and triangle lines at the start of `text` (see `parse_plain_line`), read
  /// straight into the part, which `open_part` opens before the first of them: the bytes read
  /// and the counted elements.
  template <typename OpenPart>
  Result<std::pair<std::size_t, std::uint64_t>> read_plain_lines(std::string_view text, OpenPart&& open_part) {
    std::size_t used = 0;
    std::uint64_t count = 0;
    for (;;) {
      const std::optional<PlainLine> line = parse_plain_line(text.substr(used), plain_values_);
      if (!line) break;
      if (used == 0) KYR_TRY_VOID(open_part());
      if (line->triangle) {
        if (kind_ != GocadObjectKind::TSurf) return invalid();
        KYR_TRY_VOID(add_element(line->ids));
        ++count;
      } else {
        KYR_TRY_VOID(add_vertex(line->ids[0], {line->x, line->y, line->z * f_}, plain_values_));
        if (kind_ == GocadObjectKind::VSet) ++count;
      }
      used += line->length;
    }
    if (used > 0) KYR_TRY_VOID(flush());
    return std::pair{used, count};
  }

private:
  std::unexpected<kyr_helper::ErrorReport> invalid() const {
    return fail(fmt::format("Invalid record found in {} file", object_kind_name(kind_)));
  }

  Result<VertexEntry> lookup(std::int64_t id) const {
    const VertexEntry* e = map_.find(id);
    if (e == nullptr) return fail(fmt::format("Vertexindex {} not found", id));
    return *e;
  }

  Status add_vertex(std::int64_t id, const kyr_geometry::Point& p, const GocadValues& values) {
    KYR_TRY(std::uint64_t index, sink_.push_point(p));
    map_.insert_or_assign(id, VertexEntry{index, p});
    return push_values(values);
  }

  template <std::size_t N>
  Status add_element(const std::int64_t (&ids)[N]) {
    std::array<std::uint64_t, N> v{};
    for (std::size_t i = 0; i < N; ++i) {
      KYR_TRY(VertexEntry e, lookup(ids[i]));
      v[i] = e.index;
    }
    KYR_TRY(std::uint64_t index, sink_.push_primitive(v));
    (void)index;
    return {};
  }

  Status push_values(const GocadValues& values) {
    if (values_.size() > values.size()) return fail("found VRTX with less properties than PROPERTIES suggests");
    if (values_.size() < values.size())
      KYR_WARN(kMeshTarget, "found VRTX with more properties than PROPERTIES suggests");
    for (std::size_t i = 0; i < values_.size(); ++i) {
      const auto [no_data, integer] = header_.components[i];
      auto& out = values_[i];
      const double* number = std::get_if<double>(&values[i].v);
      // A word where a number belongs is a missing value: every property keeps one entry per vertex.
      // (The tolerant comparison only where the value is near the no-data value: most are far.)
      const bool missing =
          number == nullptr || (!(std::fabs(*number - no_data) >= 1.0) && kyr_helper::approx_eq(*number, no_data));
      const double v = number ? *number : 0.0;
      switch (out.type()) {
      case PropertyValueType::Float64:
        if (integer) return mismatched();
        out.as<PropertyValueType::Float64>().push(missing ? std::nullopt : std::optional<double>(v));
        break;
      case PropertyValueType::Float32:
        if (integer) return mismatched();
        out.as<PropertyValueType::Float32>().push(missing ? std::nullopt
                                                          : std::optional<float>(static_cast<float>(v)));
        break;
      case PropertyValueType::Int64:
        if (!integer) return mismatched();
        if (missing) {
          out.as<PropertyValueType::Int64>().push(std::nullopt);
        } else if (v >= -9223372036854775808.0 && v < 9223372036854775808.0) {
          out.as<PropertyValueType::Int64>().push(static_cast<std::int64_t>(v));
        } else {
          return kyr_helper::fail(kyr_helper::ParserError(
              kyr_helper::parser_error::InvalidSyntax{"Could not parse float value as integer."}));
        }
        break;
      default: return mismatched();
      }
    }
    return {};
  }

  static std::unexpected<kyr_helper::ErrorReport> mismatched() {
    return fail("Mismatched property types found when parsing Gocad mesh.");
  }

  Status flush() {
    for (std::size_t i = 0; i < values_.size(); ++i) {
      if (values_[i].len() == 0) continue;
      KYR_TRY_VOID(sink_.push_values(i, values_[i]));
      values_[i] = kyr_geometry::PropertyValues::empty(values_[i].type());
    }
    return {};
  }

  kyr_geometry::GeometrySink& sink_;
  GocadObjectKind kind_;
  double f_;
  const MeshPropertyHeader& header_;
  std::vector<kyr_geometry::PropertyValues> values_;
  VertexMap map_;
  GocadValues plain_values_; // the values of the current plain line, kept for their capacity
};

/// Reads the header records of a mesh, voxet or GSurf object: the text after the first line up
/// to the first body record (or END), growing the buffer until the header is whole.
struct HeaderText {
  std::string text;
  std::vector<GocadRecord> records; // views into `text`
  std::string_view rest;
  bool at_end = false;
};

Status read_header(detail::LimitedReader& r, HeaderText& h) {
  std::size_t n = 1;
  bool newline_added = false;
  for (;;) {
    if (!h.at_end) {
      KYR_TRY(std::size_t got, detail::read_more_input(r, h.text, n));
      if (got == 0 && h.text.size() < n * kMiB) h.at_end = true;
    }
    auto parsed = parse_record_batch(h.text, true);
    if (const auto* f = std::get_if<BatchFailure>(&parsed)) return std::unexpected(detail::batch_error(h.text, *f));
    auto& b = std::get<RecordBatch>(parsed);
    const bool cut = b.stop == BatchStop::Incomplete || b.stop == BatchStop::TextEnd;
    if (cut && !h.at_end) {
      ++n;
      continue;
    }
    if (b.stop == BatchStop::Incomplete && !newline_added) {
      // The last line of the input has no line end.
      h.text.push_back('\n');
      newline_added = true;
      continue;
    }
    h.records = std::move(b.records);
    h.rest = b.rest;
    return {};
  }
}

Status read_mesh_object(detail::LimitedReader& r, HeaderText& header, const GocadReadOptions& options,
                        GocadObjectKind kind, kyr_geometry::GeometrySink& sink) {
  KYR_TRY(MeshPropertyHeader mh, parse_mesh_property_header(header.records));
  KYR_TRY(kyr_geometry::PropertyList properties, mesh_property_descriptors(mh, options.requests));
  KYR_TRY(GocadGeomInfo info, GocadGeomInfo::from_records(header.records, options.temporal_z_axis, kind));
  KYR_TRY_VOID(detail::start_gocad_geometry(sink, info, properties));

  MeshBody body(sink, kind, info.z_factor_or_default(), mh, properties);
  // The unread body is text[pos..]; the buffer is compacted and topped up to 1 MiB once less than
  // half of that is left, or when a record needs more.
  std::string text(header.rest);
  std::size_t pos = 0;
  bool at_end = header.at_end;
  bool need_more = true;
  bool newline_added = false;
  bool pending_part = true;
  bool part_open = false;
  std::uint64_t total = 0;
  const auto open_part = [&]() -> Status {
    if (part_open) KYR_TRY_VOID(sink.end_part());
    KYR_TRY_VOID(sink.begin_part(part_tag(kind), {}, std::nullopt, std::monostate{}, std::nullopt));
    part_open = true;
    return {};
  };
  for (;;) {
    std::size_t got = 0;
    const bool reading = !at_end && (need_more || text.size() - pos < kMiB / 2);
    if (reading) {
      text.erase(0, pos);
      pos = 0;
      KYR_TRY(got, detail::read_more_input(r, text, 1));
      if (got == 0 && text.size() < kMiB) at_end = true;
    }
    need_more = false;
    const std::string_view rest = std::string_view(text).substr(pos);
    // Plain vertex and triangle lines skip the record grammar.
    if (starts_plain_line(rest)) {
      KYR_TRY(auto plain, body.read_plain_lines(rest, [&]() -> Status { return pending_part ? open_part() : Status{}; }));
      if (plain.first > 0) {
        pending_part = false;
        total += plain.second;
        pos += plain.first;
        continue;
      }
    }
    auto parsed = parse_record_batch(rest, false, starts_plain_line);
    if (const auto* f = std::get_if<BatchFailure>(&parsed)) return std::unexpected(detail::batch_error(rest, *f));
    auto& b = std::get<RecordBatch>(parsed);
    if (b.records.empty() && b.rest.size() == rest.size()) {
      if (got > 0 || (!at_end && !reading)) {
        need_more = true;
        continue;
      }
      if (!at_end) return fail("A record of the GOCAD body is longer than 1 MiB");
      if (!rest.empty() && !newline_added) {
        text.push_back('\n'); // the last line of the input has no line end
        newline_added = true;
        continue;
      }
      break;
    }
    const bool only_part = b.records.size() == 1 && b.records.front().index() == 8;
    if (!only_part && pending_part && !b.records.empty()) KYR_TRY_VOID(open_part());
    if (!b.records.empty()) pending_part = b.records.back().index() == 8;
    if (part_open) {
      KYR_TRY(std::uint64_t count, body.read(b.records));
      total += count;
    }
    pos += rest.size() - b.rest.size();
  }
  if (total == 0) return kyr_geometry::geometry_fail(kyr_geometry::geometry_error::EmptyCollection{});
  if (part_open) KYR_TRY_VOID(sink.end_part());
  return sink.end_geometry();
}

} // namespace

Status read_gocad_file(const GocadReadOptions& options, const FileSource& source, std::string_view file_name,
                       kyr_geometry::GeometrySink& sink) {
  std::optional<std::uint64_t> limit;
  KYR_TRY(auto file, detail::open_object(options, source, file_name, limit));
  detail::LimitedReader r(*file, limit);
  HeaderText header;
  KYR_TRY(FirstLine first, detail::read_first_line(r, header.text));
  if (first.kind == GocadObjectKind::SGrid) {
    file.reset();
    return detail::read_sgrid(options, source, file_name, sink);
  }
  KYR_TRY_VOID(read_header(r, header));
  if (first.kind == GocadObjectKind::Voxet || first.kind == GocadObjectKind::GSurf2D)
    return detail::read_voxet_object(header.records, options, source, first.kind, sink);
  return read_mesh_object(r, header, options, first.kind, sink);
}

Status GocadFileParser::parse(FileSource source, std::string_view file_name, kyr_geometry::GeometrySink& sink) const {
  KYR_SPAN(span, "kyr_parsers::gocad", "parse_file");
  return read_gocad_file(options_, source, file_name, sink);
}

} // namespace kyr_parsers::gocad
