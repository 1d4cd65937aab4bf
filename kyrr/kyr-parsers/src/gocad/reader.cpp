#include "kyr_parsers/gocad/reader.hpp"

#include <algorithm>
#include <bit>
#include <string.h> // memmem
#include <cmath>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_geometry/errors.hpp"
#include "kyr_helper/floats.hpp"
#include "kyr_helper/overload.hpp"
#include "kyr_helper/tracing.hpp"
#include "../located.hpp"
#include "reading.hpp"
#include "vertex_map.hpp"

namespace kyr_parsers::gocad {

namespace detail {

namespace {
constexpr std::string_view kTarget = "kyr_parsers::gocad";
} // namespace

Result<std::size_t> LimitedReader::read(std::span<char> buf) {
  if (left_) buf = buf.first(static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), *left_)));
  KYR_TRY(std::size_t n, read_full(file_, buf));
  if (left_) *left_ -= n;
  delivered_ += n;
  return n;
}

kyr_helper::ErrorReport located(kyr_helper::ErrorReport e, std::string_view file_name,
                                std::optional<TextPosition> at, bool lines_known) {
  if (e.input_location()) return e;
  kyr_helper::InputLocation where{std::string(file_name), std::nullopt, std::nullopt};
  if (at) where = at->in(file_name);
  if (!lines_known) where.line.reset();
  return kyr_parsers::detail::located(std::move(e), std::move(where));
}

Result<std::unique_ptr<InputFile>> open_header_file_at(const GocadReadOptions& options, const FileSource& source,
                                                       std::string_view file_name,
                                                       std::optional<std::uint64_t>& limit) {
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
  std::size_t size = std::max(have, n * kMiB);
  if (const auto left = r.left(); left && size - have > *left) size = have + static_cast<std::size_t>(*left);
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

kyr_helper::ErrorReport first_line_error(std::string_view text, const ParseFailure& failure) {
  if (failure.kind == ParseFailureKind::Conversion && failure.position <= text.size()) {
    std::string_view name = text.substr(failure.position);
    name = name.substr(0, std::min(name.find_first_of(" \t\r\n"), name.size()));
    if (name.size() > 100) name = name.substr(0, 100);
    return kyr_helper::ErrorReport::message(fmt::format(
        "The GOCAD object kind \"{}\" has no reader: the GOCAD readers take TSurf, TSolid, LightTSolid, PLine, VSet, "
        "Voxet, GSurf and SGrid objects",
        lossy_text(name)));
  }
  return parser_error_from_failure(text, failure);
}

Result<FirstLine> read_first_line(LimitedReader& r, std::string& buf, SkippedText* skipped_text) {
  bool at_end = false;
  SkippedText skipped;
  for (;;) {
    if (!at_end && buf.size() < kMiB) {
      KYR_TRY(std::size_t n, read_more_input(r, buf, 1));
      at_end = n == 0;
    }
    // Blank and comment lines before the first line (files written by hand or by scripts carry
    // them) are passed over whole; a cut one is looked at again after the refill.
    std::size_t front = 0;
    bool cut = false;
    for (;;) {
      std::size_t p = front;
      while (p < buf.size() && (buf[p] == ' ' || buf[p] == '\t')) ++p;
      if (p < buf.size() && buf[p] != '#' && buf[p] != '\n' && buf[p] != '\r') break;
      const std::size_t end = buf.find('\n', p);
      if (end == std::string::npos) {
        if (at_end) front = buf.size();
        else cut = true;
        break;
      }
      front = end + 1;
      ++skipped.lines;
    }
    buf.erase(0, front);
    skipped.bytes += front;
    if (skipped_text != nullptr) *skipped_text = skipped;
    if (cut) {
      if (buf.size() >= kMiB) return kyr_helper::fail_message("A comment line before the GOCAD header is longer than 1 MiB");
      continue;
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
    return std::unexpected(first_line_error(buf, o.failure()));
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

using detail::VertexEntry;
using detail::VertexMap;
using kyr_helper::Overload;

GeometryTag part_tag(GocadObjectKind k) {
  switch (k) {
  case GocadObjectKind::TSolid: return GeometryTag::Tetrahedral;
  case GocadObjectKind::TSurf: return GeometryTag::Tin;
  case GocadObjectKind::PLine: return GeometryTag::MultiLine;
  default: return GeometryTag::PointSet;
  }
}

/// A property an object declares: one component of a mesh property, its name and value type.
struct DeclaredProperty {
  std::string name;
  PropertyValueType type = PropertyValueType::Float64;
};
using DeclaredProperties = std::vector<DeclaredProperty>;

/// The property descriptors of a mesh object, one per component, into `out` (whose room is
/// reused: an object's list takes no allocation where the one before had as long names); fills
/// the header's component list.
Status mesh_property_descriptors(MeshPropertyHeader& h, const std::vector<CrossParseRequest>& requests,
                                 DeclaredProperties& out) {
  std::size_t k = 0;
  h.components.clear();
  const std::size_t count = std::min({h.names.size(), h.integer_storage.size(), h.no_data_values.size()});
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t c = 0; c < h.element_sizes[i]; ++c) {
      if (k == out.size()) out.emplace_back();
      DeclaredProperty& p = out[k++];
      p.name.assign(h.names[i]);
      if (c > 0) fmt::format_to(std::back_inserter(p.name), "_{}", c);
      const bool integer = h.integer_storage[i];
      p.type = integer ? PropertyValueType::Int64 : PropertyValueType::Float64;
      auto request = std::find_if(requests.begin(), requests.end(),
                                  [&](const CrossParseRequest& q) { return q.prop_name_in_file == p.name; });
      if (request != requests.end()) {
        // A float property may be delivered as any numeric type: it is checked as the narrowest.
        KYR_TRY(auto named, cross_parse_property_new(*request, p.name,
                                                     integer ? ParserPropertyType::Int64 : ParserPropertyType::Float32));
        p.type = named.values.type();
      }
      h.components.emplace_back(h.no_data_values[i], integer);
    }
  }
  out.resize(k);
  return {};
}

/// What a string takes beyond its own room: the bytes of a text too long to be kept inside it.
std::uint64_t heap_bytes(const std::string& s) { return s.size() < sizeof(std::string) / 2 ? 0 : s.size() + 1; }

/// What the parts of a mesh reading hold, charged before the sink takes it. Every part has its
/// record in the geometry's list of parts (which grows by doubling), the whole's name, an entry for
/// every property of the file, its object's and the others', and a value of each for each of its
/// vertices, missing where its object declares none. That is far more than the file gives them:
/// with properties of their own the entries grow with the square of the objects, with shared ones
/// with the parts times the properties, which the file declares once an object. So the parts are
/// held to an allowance in proportion to the file: 32 times its size plus 64 MiB, a list entry
/// counted as 128 bytes and its name, a value as 8, a part as 64 beside its record.
class PartsAccount {
public:
  static constexpr std::uint64_t kEntryBytes = 128, kValueBytes = 8, kPartBytes = 64;

  /// What one part holds beside its record in the list: its own rooms, the whole's name, and the
  /// entries of the file's `properties`, whose names take `name_bytes` beyond their strings.
  static std::uint64_t part_bytes(const std::string& whole_name, std::size_t properties, std::uint64_t name_bytes) {
    return kPartBytes + heap_bytes(whole_name) + properties * kEntryBytes + name_bytes;
  }

  /// `first_objects`: the objects are the first of the file's, read ahead of the rest.
  PartsAccount(std::uint64_t file_bytes, std::size_t objects, std::size_t properties, bool first_objects = false)
      : file_bytes_(file_bytes), objects_(objects), properties_(properties), first_objects_(first_objects),
        allowance_(file_bytes > (kAllowance >> 5) ? kAllowance : 32 * file_bytes + (std::uint64_t{64} << 20)) {}

  /// Charges `parts` new parts that hold `bytes` each beside their records, and `values` values
  /// of the open part; past the allowance the reading is refused.
  Status charge(std::uint64_t parts, std::uint64_t bytes, std::uint64_t values) {
    using Wide = unsigned __int128;
    const Wide list = list_bytes(static_cast<Wide>(parts_) + parts);
    const Wide cost = static_cast<Wide>(parts) * bytes + static_cast<Wide>(values) * kValueBytes;
    if (used_ + cost + list > allowance_) return refused(static_cast<Wide>(parts_) + parts);
    used_ += static_cast<std::uint64_t>(cost);
    parts_ += parts;
    return {};
  }

private:
  static constexpr std::uint64_t kAllowance = std::uint64_t{1} << 62;

  /// What the list of `n` parts takes: records for the next power of two, and while it grows to
  /// that, half as many more, which it moves them from.
  static unsigned __int128 list_bytes(unsigned __int128 n) {
    if (n == 0) return 0;
    if (n > kAllowance) return n * sizeof(kyr_geometry::BufferedGeometry);
    const std::uint64_t room = std::bit_ceil(static_cast<std::uint64_t>(n));
    return static_cast<unsigned __int128>(room + room / 2) * sizeof(kyr_geometry::BufferedGeometry);
  }

  std::unexpected<kyr_helper::ErrorReport> refused(unsigned __int128 parts) const {
    const bool one = objects_ == 1;
    const std::string objects = one ? std::string(first_objects_ ? "The file's first object" : "The file's one object")
                                    : fmt::format("The file's {}{} objects", first_objects_ ? "first " : "", objects_);
    const std::string_view declare = one ? "declares" : "declare", between = one ? "" : " between them";
    const std::string what =
        properties_ == 0 ? fmt::format("{} {} no properties", objects, declare)
        : fmt::format("{} {} {}{}, and every part carries {}, with a value for each of its vertices (missing where its "
                      "object declares none)",
                      objects, declare, properties_ == 1 ? "one property" : fmt::format("{} properties", properties_),
                      between, properties_ == 1 ? "it" : "all of them");
    return fail(fmt::format("{}: the first {} parts would take more than the {} MiB that a file of {} bytes allows "
                            "(32 times its size plus 64 MiB)",
                            what, static_cast<std::uint64_t>(parts), allowance_ >> 20, file_bytes_));
  }

  std::uint64_t file_bytes_;
  std::size_t objects_, properties_;
  bool first_objects_;
  std::uint64_t allowance_;
  std::uint64_t used_ = 0;  // what the parts charged hold beside their records
  std::uint64_t parts_ = 0; // the parts charged
};

/// The reading of one mesh object's body.
class MeshBody {
public:
  /// `properties`: the geometry's, those of every object of the file; `slots`: for each of them
  /// the component of the first object's header that gives its values (none: no value).
  MeshBody(kyr_geometry::GeometrySink& sink, GocadObjectKind kind, double xy_factor, double z_factor,
           const MeshPropertyHeader& header,
           const kyr_geometry::PropertyList& properties, const std::vector<std::optional<std::size_t>>& slots,
           PartsAccount& account)
      : sink_(sink), kind_(kind), g_(xy_factor), f_(z_factor), header_(&header), account_(account) {
    for (const auto& p : properties) values_.push_back(kyr_geometry::PropertyValues::empty(p.type()));
    take_slots(slots);
  }

  /// A further object of the file: its own z factor, property declarations and components of
  /// the geometry's properties, and its own vertex ids.
  Status start_object(double xy_factor, double z_factor, const MeshPropertyHeader& header,
                      const std::vector<std::optional<std::size_t>>& slots) {
    KYR_TRY_VOID(flush()); // what the object before gave goes out under its own slots
    g_ = xy_factor;
    f_ = z_factor;
    header_ = &header;
    take_slots(slots);
    map_.reset();
    rows_.clear();
    model_section_ = false;
    return {};
  }

  /// Which record of the last batch failed (its index; the record count when the failure came
  /// after the records), or the byte offset of the plain line that failed.
  std::size_t failed_at() const { return failed_at_; }

  /// The vertices that gave more values than their object declares, whose values past the
  /// declared ones are left out: how many, and where the first few of the last batch or plain
  /// lines are (as `failed_at`), handed over once.
  static constexpr std::uint64_t kExtraPlacesNamed = 10;
  std::uint64_t extra_values() const { return extra_values_; }
  std::vector<std::size_t> take_extra_at() { return std::exchange(extra_at_, {}); }
  /// The unparsable records of the last batch: their index in it and their text.
  std::vector<std::pair<std::size_t, std::string_view>> take_unparsable() { return std::exchange(unparsable_, {}); }

  /// One batch of records into the open part; the number of counted elements.
  Result<std::uint64_t> read_mesh_records(const std::vector<GocadRecord>& records) {
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
      failed_at_ = i;
      KYR_TRY(std::uint64_t n, read_record(records[i]));
      count += n;
    }
    failed_at_ = records.size();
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
      failed_at_ = used;
      const std::optional<PlainLine> line = parse_plain_line(text.substr(used), plain_values_);
      if (!line) break;
      if (used == 0) KYR_TRY_VOID(open_part());
      if (line->triangle) {
        if (!model_section_) {
          if (kind_ != GocadObjectKind::TSurf) return invalid("TRGL");
          KYR_TRY_VOID(add_element(line->ids));
          ++count;
        }
      } else {
        KYR_TRY_VOID(add_vertex(line->ids[0], {line->x * g_, line->y * g_, line->z * f_}, plain_values_));
        if (kind_ == GocadObjectKind::VSet) ++count;
      }
      used += line->length;
    }
    if (used > 0) KYR_TRY_VOID(flush());
    return std::pair{used, count};
  }

private:
  /// One body record: the elements it counts (the vertices of a VSet, the elements of the
  /// object's own kind). Elements of another kind are invalid; header records are passed over.
  Result<std::uint64_t> read_record(const GocadRecord& r) {
    using Counted = Result<std::uint64_t>;
    return std::visit(
        Overload{
            [&](const record::Vertex& v) -> Counted {
              KYR_TRY_VOID(add_vertex(v.id, {v.x * g_, v.y * g_, v.z * f_}, v.values));
              return kind_ == GocadObjectKind::VSet ? 1 : 0;
            },
            [&](const record::Atom& a) -> Counted {
              // An atom repeats the vertex it names, with that vertex's property values (unless
              // it gives values of its own).
              KYR_TRY(VertexEntry e, lookup_vertex(a.vertex));
              const bool own = a.values.size() >= header_->components.size();
              KYR_TRY_VOID(add_vertex(a.id, e.p, own ? a.values : row_values(e.row)));
              return 0;
            },
            [&](const record::PropertyRecord& p) -> Counted {
              KYR_TRY_VOID(push_vertex_properties(p.values));
              return 0;
            },
            [&](const record::Tetrahedron& e) { return element_of(GocadObjectKind::TSolid, "TETRA", e.ids); },
            [&](const record::Triangle& e) -> Counted {
              if (model_section_) return 0;
              return element_of(GocadObjectKind::TSurf, "TRGL", e.ids);
            },
            [&](const record::LineSegment& e) { return element_of(GocadObjectKind::PLine, "SEG", e.ids); },
            [&](const record::PropertyEntry& e) -> Counted {
              // The MODEL section of a TSolid (SKUA writes it) describes the boundary surfaces of
              // its regions: TFACE blocks of TRGL lines over the solid's vertices. They are no
              // tetrahedra of the solid and are passed over.
              if (kind_ == GocadObjectKind::TSolid && e.name == "MODEL" && e.words.empty()) {
                model_section_ = true;
                KYR_INFO(kMeshTarget, "The TSolid's MODEL section: its boundary triangles (TRGL) are passed over");
              }
              return 0;
            },
            [&](const record::Unknown& u) -> Counted {
              unparsable_.push_back({failed_at_, u.text});
              return 0;
            },
            [](const auto&) -> Counted { return 0; },
        },
        r);
  }

  /// An element record (keyword `keyword`), which only an object of kind `k` holds.
  template <std::size_t N>
  Result<std::uint64_t> element_of(GocadObjectKind k, std::string_view keyword, const std::int64_t (&ids)[N]) {
    if (kind_ != k) return invalid(keyword);
    KYR_TRY_VOID(add_element(ids));
    return 1;
  }

  /// An element record of another kind of object.
  std::unexpected<kyr_helper::ErrorReport> invalid(std::string_view keyword) const {
    const std::string_view holder = keyword == "TRGL" ? "a TSurf's triangle" : keyword == "SEG" ? "a PLine's segment"
                                                                                               : "a TSolid's tetrahedron";
    return fail(fmt::format("Invalid record found in {} file: a {} record ({}), which a {} does not hold",
                            object_kind_name(kind_), keyword, holder, object_kind_name(kind_)));
  }

  Result<VertexEntry> lookup_vertex(std::int64_t id) const {
    const VertexEntry* e = map_.find(id);
    if (e == nullptr) return fail(fmt::format("Vertexindex {} not found", id));
    return *e;
  }

  Status add_vertex(std::int64_t id, const kyr_geometry::Point& p, const GocadValues& values) {
    // Stored, an infinite or NaN position would spoil every bound and writer after it.
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
      return fail(fmt::format("The vertex {} has a coordinate that is not a finite number", id));
    KYR_TRY(std::uint64_t index, sink_.push_point(p));
    const std::size_t declared = header_->components.size();
    const std::uint64_t row = declared == 0 ? 0 : rows_.size() / declared;
    map_.insert_or_assign(id, VertexEntry{index, p, row});
    KYR_TRY_VOID(push_vertex_properties(values));
    // The declared values are kept for the atoms that name this vertex.
    for (std::size_t c = 0; c < declared; ++c) {
      const double* number = std::get_if<double>(&values[c].v);
      rows_.push_back(number ? std::optional<double>(*number) : std::nullopt);
    }
    return {};
  }

  /// The values of the vertex of `row`, a word (a missing value) where it gave none.
  const GocadValues& row_values(std::uint64_t row) {
    const std::size_t declared = header_->components.size();
    atom_values_.assign(declared, GocadValue{std::string_view(), std::nullopt});
    for (std::size_t c = 0; c < declared; ++c)
      if (const auto& v = rows_.at(row * declared + c)) atom_values_[c].v = *v;
    return atom_values_;
  }

  template <std::size_t N>
  Status add_element(const std::int64_t (&ids)[N]) {
    std::array<std::uint64_t, N> v{};
    for (std::size_t i = 0; i < N; ++i) {
      KYR_TRY(VertexEntry e, lookup_vertex(ids[i]));
      v[i] = e.index;
    }
    KYR_TRY(std::uint64_t index, sink_.push_primitive(v));
    (void)index;
    return {};
  }

  Status push_vertex_properties(const GocadValues& values) {
    const std::size_t declared = header_->components.size();
    if (declared > values.size()) return fail("found VRTX with less properties than PROPERTIES suggests");
    if (declared < values.size() && extra_values_++ < kExtraPlacesNamed) extra_at_.push_back(failed_at_);
    // The vertex's value of every property of the file, its object's and the others'.
    if (!values_.empty()) KYR_TRY_VOID(account_.charge(0, 0, values_.size()));
    for (const auto& [i, c] : own_) {
      auto& out = values_[i];
      const auto [no_data, integer] = header_->components[c];
      const double* number = std::get_if<double>(&values[c].v);
      // A word where a number belongs is a missing value: every property keeps one entry per vertex.
      // (The tolerant comparison only where the value is near the no-data value: most are far.)
      const bool missing =
          number == nullptr || (!(std::fabs(*number - no_data) >= 1.0) && kyr_helper::approx_eq(*number, no_data));
      const double v = number ? *number : 0.0;
      switch (out.type()) {
      case PropertyValueType::Float64:
        // Integers of one object where another declares the same property as reals are reals.
        out.as<PropertyValueType::Float64>().push(missing ? std::nullopt : std::optional<double>(v));
        break;
      case PropertyValueType::Float32:
        if (integer) return mismatched();
        out.as<PropertyValueType::Float32>().push(missing ? std::nullopt
                                                          : std::optional<float>(static_cast<float>(v)));
        break;
      case PropertyValueType::Int64:
        if (!integer) return mismatched();
        if (values[c].integer) {
          // An integer's text is taken exactly (a double holds only 53 bits of it), and so is its
          // comparison with an integral no-data value.
          const std::int64_t n = *values[c].integer;
          const bool integral = no_data >= -9223372036854775808.0 && no_data < 9223372036854775808.0 &&
                                std::trunc(no_data) == no_data;
          const bool none = integral ? n == static_cast<std::int64_t>(no_data) : false;
          out.as<PropertyValueType::Int64>().push(none ? std::nullopt : std::optional<std::int64_t>(n));
        } else if (missing) {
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
    // The properties of other objects get their missing values at the flush, together.
    if (!absent_.empty()) ++absent_rows_;
    return {};
  }

  /// `n` missing values at the end of `out`.
  static Status push_missing(kyr_geometry::PropertyValues& out, std::uint64_t n) {
    const auto missing = [&](auto& container) {
      for (std::uint64_t k = 0; k < n; ++k) container.push(std::nullopt);
    };
    switch (out.type()) {
    case PropertyValueType::Float64: missing(out.as<PropertyValueType::Float64>()); return {};
    case PropertyValueType::Float32: missing(out.as<PropertyValueType::Float32>()); return {};
    case PropertyValueType::Int64: missing(out.as<PropertyValueType::Int64>()); return {};
    default: return mismatched();
    }
  }

  /// The container after its values went to the sink: one the sink left empty (it moved the
  /// storage on) takes the next values, so that an object's pushes allocate no container each;
  /// one the sink took away is made anew.
  static void renew(kyr_geometry::PropertyValues& v) {
    const bool kept = std::visit([](const auto& c) { return c != nullptr && c->len() == 0; }, v.variant());
    if (!kept) v = kyr_geometry::PropertyValues::empty(v.type());
  }

  static std::unexpected<kyr_helper::ErrorReport> mismatched() {
    return fail("Mismatched property types found when parsing Gocad mesh.");
  }

  /// The object's own properties and the others, from the component of each property of the
  /// file (none where the object does not declare it).
  void take_slots(const std::vector<std::optional<std::size_t>>& slots) {
    own_.clear();
    absent_.clear();
    for (std::size_t i = 0; i < slots.size(); ++i) {
      if (slots[i]) own_.emplace_back(i, *slots[i]);
      else absent_.push_back(i);
    }
  }

  /// Pushes what the rows since the last flush gave: the values of the object's own properties,
  /// and as many missing values of each other property. Work in proportion to the rows and the
  /// object's own properties, and to the others only where rows came.
  Status flush() {
    for (const auto& own : own_) {
      const std::size_t i = own.first;
      if (values_[i].len() == 0) continue;
      KYR_TRY_VOID(sink_.push_values(i, values_[i]));
      renew(values_[i]);
    }
    if (absent_rows_ == 0) return {};
    for (const std::size_t i : absent_) {
      KYR_TRY_VOID(push_missing(values_[i], absent_rows_));
      KYR_TRY_VOID(sink_.push_values(i, values_[i]));
      renew(values_[i]);
    }
    absent_rows_ = 0;
    return {};
  }

  kyr_geometry::GeometrySink& sink_;
  GocadObjectKind kind_;
  double g_; // x and y into the unit of the SRS
  double f_;
  const MeshPropertyHeader* header_;
  PartsAccount& account_;
  std::vector<std::pair<std::size_t, std::size_t>> own_; // (property of the file, component)
  std::vector<std::size_t> absent_;                        // properties of the file it lacks
  std::uint64_t absent_rows_ = 0;                          // rows whose absent values wait
  std::uint64_t extra_values_ = 0;                         // vertices with values past the declared
  std::vector<std::size_t> extra_at_;                      // where the first few of them are
  std::vector<std::pair<std::size_t, std::string_view>> unparsable_; // records read as no known line
  std::vector<kyr_geometry::PropertyValues> values_;
  bool model_section_ = false; ///< inside a TSolid's MODEL section
  VertexMap map_;
  std::size_t failed_at_ = 0;
  GocadValues plain_values_; // the values of the current plain line, kept for their capacity
  std::vector<std::optional<double>> rows_; // the declared values of the object's vertices, row by row
  GocadValues atom_values_;                 // an atom's values, taken from its vertex's row
};

/// Reads the header records of a mesh, voxet or GSurf object: the text after the first line up
/// to the first body record (or END), growing the buffer until the header is whole.
struct HeaderText {
  std::string text;
  std::vector<GocadRecord> records; // views into `text`
  std::string_view rest;
  bool at_end = false;
  TextPosition at;        // where `text` begins in the file
  TextPosition object_at; // where the object's first line begins
  bool lines_known = true; // false when the reading began inside the file: lines are not counted
};

Status read_header(detail::LimitedReader& r, HeaderText& h, std::string_view file_name) {
  std::size_t n = 1;
  bool newline_added = false;
  for (;;) {
    if (!h.at_end) {
      KYR_TRY(std::size_t got, detail::read_more_input(r, h.text, n));
      if (got == 0 && h.text.size() < n * kMiB) h.at_end = true;
    }
    auto parsed = parse_record_batch(h.text, true);
    if (const auto* f = std::get_if<BatchFailure>(&parsed)) {
      TextPosition at = h.at;
      at.advance(std::string_view(h.text).substr(0, std::min(f->failure.position, h.text.size())));
      return std::unexpected(detail::located(detail::batch_error(h.text, *f), file_name, at, h.lines_known));
    }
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

/// What one mesh object's header gives its body.
struct MeshObject {
  MeshPropertyHeader properties_header;
  DeclaredProperties properties;
  GocadGeomInfo info;
};

/// An object's header into `o`, whose lists are reused: the objects of a file are read one after
/// the other into the same room.
Status mesh_object(const std::vector<GocadRecord>& records, const GocadReadOptions& options, GocadObjectKind kind,
                   MeshObject& o) {
  KYR_TRY_VOID(parse_mesh_property_header(records, o.properties_header));
  KYR_TRY_VOID(mesh_property_descriptors(o.properties_header, options.requests, o.properties));
  KYR_TRY(o.info, GocadGeomInfo::from_records(records, options.temporal_z_axis, kind));
  return {};
}

template <typename List>
std::string property_names(const List& list) {
  std::string out;
  for (const auto& p : list) out += (out.empty() ? "" : ", ") + p.name;
  return out.empty() ? "none" : out;
}

/// The text after an END line begins a further object.
bool starts_object(std::string_view t) { return t.size() > 5 && t.starts_with("GOCAD") && (t[5] == ' ' || t[5] == '\t'); }

/// The properties of every object of a file, with the place of each name: the union of the
/// objects' lists grows and is looked up once per declared property, not once per property of
/// the file.
class FileProperties {
public:
  /// Adds each property of `more` that the file's lacks. A property that one object declares as
  /// integer and another as real is real; one declared with two types that are not both numbers
  /// by a further object is kept as `conflict`.
  void add(const DeclaredProperties& more, bool further = true) {
    for (const auto& p : more) {
      const auto [it, added] = index_.try_emplace(p.name, list_.size());
      if (added) {
        list_.emplace_back(p.name, kyr_geometry::PropertyAlignment::PointAligned,
                           kyr_geometry::PropertyValues::empty(p.type));
        name_bytes_ += heap_bytes(p.name);
      } else if (auto fits = widen(list_[it->second], p.type); !fits && further && !conflict_) {
        conflict_ = std::move(fits).error();
      }
    }
  }

  /// The first two-type declaration a further object made.
  const std::optional<kyr_helper::ErrorReport>& conflict() const { return conflict_; }

  /// For each property of the file, the component of an object's properties `own` that gives
  /// its values (none where the object does not declare it), into `out`.
  void slots_of(const DeclaredProperties& own, std::vector<std::optional<std::size_t>>& out) const {
    out.assign(list_.size(), std::nullopt);
    for (std::size_t c = 0; c < own.size(); ++c) {
      auto& slot = out[index_.at(own[c].name)];
      if (!slot) slot = c; // a name declared twice: its first component
    }
  }
  std::vector<std::optional<std::size_t>> slots_of(const DeclaredProperties& own) const {
    std::vector<std::optional<std::size_t>> out;
    slots_of(own, out);
    return out;
  }

  /// The first property of `own` that the file's list lacks.
  const DeclaredProperty* missing_from(const DeclaredProperties& own) const {
    for (const auto& p : own)
      if (!index_.contains(p.name)) return &p;
    return nullptr;
  }

  const kyr_geometry::PropertyList& list() const { return list_; }

  /// What a part whose whole is named `whole_name` holds beside its record: it carries every
  /// property of the file.
  std::uint64_t part_bytes(const std::string& whole_name) const {
    return PartsAccount::part_bytes(whole_name, list_.size(), name_bytes_);
  }

private:
  static Status widen(kyr_geometry::GeometryProperty& same, PropertyValueType type) {
    if (same.type() == type) return {};
    const auto numeric = [](PropertyValueType t) {
      return t == PropertyValueType::Int64 || t == PropertyValueType::Float64 || t == PropertyValueType::Float32;
    };
    if (!numeric(same.type()) || !numeric(type))
      return fail(fmt::format("The objects of the file declare the property {} with two value types", same.name));
    same.values = kyr_geometry::PropertyValues::empty(PropertyValueType::Float64);
    return {};
  }

  kyr_geometry::PropertyList list_;
  std::unordered_map<std::string, std::size_t> index_;
  std::uint64_t name_bytes_ = 0; // what the names take beyond their strings
  std::optional<kyr_helper::ErrorReport> conflict_;
};

/// The line keyword that opens a part of the objects of a kind ("" for a kind without parts).
std::string_view part_keyword(GocadObjectKind kind) {
  return kind == GocadObjectKind::VSet     ? "SUBVSET"
         : kind == GocadObjectKind::PLine  ? "ILINE"
         : kind == GocadObjectKind::TSurf  ? "TFACE"
         : kind == GocadObjectKind::TSolid ? "TVOLUME"
                                           : "";
}

/// The lines of `lines` that begin with the part keyword and are followed by a vertex or element
/// line: each opens a part of its own. Part lines are few, so they are searched for, not the lines.
std::uint64_t part_lines_before_elements(std::string_view lines, std::string_view part) {
  if (part.empty()) return 0;
  static constexpr std::string_view kElements[] = {"VRTX", "PVRTX", "ATOM", "PATOM", "TRGL", "SEG", "TETRA"};
  const auto word_at = [&](std::size_t at) {
    std::size_t end = at;
    while (end < lines.size() && lines[end] != ' ' && lines[end] != '\t' && lines[end] != '\r' && lines[end] != '\n')
      ++end;
    return lines.substr(at, end - at);
  };
  std::uint64_t parts = 0;
  for (const char* from = lines.data(); from < lines.data() + lines.size();) {
    const void* hit = ::memmem(from, static_cast<std::size_t>(lines.data() + lines.size() - from), part.data(), part.size());
    if (!hit) break;
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - lines.data());
    from = static_cast<const char*>(hit) + part.size();
    if ((at != 0 && lines[at - 1] != '\n') || word_at(at) != part) continue;
    const std::size_t next = lines.find('\n', at);
    if (next == std::string_view::npos) continue;
    const std::string_view element = word_at(next + 1);
    if (std::find(std::begin(kElements), std::end(kElements), element) != std::end(kElements)) ++parts;
  }
  return parts;
}

/// Whether the parts that the look-ahead has seen fit the allowance of a range of `range` bytes:
/// at least one part for each of the `objects` read so far, at most `parts` (the parts counted,
/// low), each holding `part_bytes` beside its record. `all`: every object of the file was read
/// ahead. Where the parts pass the allowance, the refusal names the first part that does.
Status charge_parts_ahead(std::uint64_t range, std::size_t objects, std::uint64_t parts, std::size_t properties,
                          std::uint64_t part_bytes, bool all) {
  const auto charge = [&](std::uint64_t n) {
    PartsAccount ahead(range, objects, properties, !all);
    return ahead.charge(n, part_bytes, 0);
  };
  std::uint64_t fits = objects, over = std::max<std::uint64_t>(fits, parts);
  if (charge(over)) return {};
  if (!charge(fits)) return charge(fits);
  while (over - fits > 1) {
    const std::uint64_t mid = fits + (over - fits) / 2;
    (charge(mid) ? fits : over) = mid;
  }
  return charge(over);
}

/// The bytes the parts read ahead are charged against: the object's byte range, or the file from
/// where the reading starts. A range that runs past the file's end allows no more than the bytes
/// the file holds after its start.
std::optional<std::uint64_t> look_ahead_range(std::optional<std::uint64_t> limit, std::optional<std::uint64_t> size,
                                              std::optional<std::uint64_t> start) {
  if (!size) return limit;
  const std::uint64_t held = *size - std::min(*size, start.value_or(0));
  return limit ? std::min(*limit, held) : held;
}

/// The properties of the further objects of a mesh file, from their headers, read ahead of the
/// body into the file's (`properties`, which holds the first object's) so that the geometry
/// begins with the properties of every object: a further object begins with a first line after
/// an END line (blank and comment lines between). Only the names and types of each header's
/// property declarations are taken, into one list that every object reuses: what the look-ahead
/// holds does not grow with the objects. Objects of another kind, and declarations that do not
/// read, are left to the body reading, which refuses them at their line. `objects`: the further
/// objects read; `bytes`: what the look-ahead read of the object's byte range (all of it unless a
/// line longer than its buffer ended it). `whole_name`: the name of the geometry, which every
/// part takes.
struct FurtherObjects {
  std::size_t objects = 0;
  std::uint64_t bytes = 0;
};
Result<FurtherObjects> further_object_properties(const GocadReadOptions& options, const FileSource& source,
                                                 std::string_view file_name, GocadObjectKind kind,
                                                 FileProperties& properties, const std::string& whole_name) {
  std::optional<std::uint64_t> limit;
  KYR_TRY(auto file, detail::open_header_file_at(options, source, file_name, limit));
  // What the first parts of the objects read so far would hold, each with every property of the
  // file, only grows with the objects that follow: a file past its allowance is refused as soon
  // as the look-ahead shows it, before the lists of all its objects are held.
  const std::optional<std::uint64_t> range = look_ahead_range(limit, file->size_hint(), options.read_offset_start);
  std::size_t out_count = 0; // the further objects read
  // The parts of the objects' bodies passed over so far, counted low: each line that begins
  // with the part keyword of the objects' kind and is followed by a vertex or element line opens
  // a part of its own (the body's count can only be higher).
  std::uint64_t parts = 0;
  bool same_kind = true;
  const std::string_view part = part_keyword(kind);
  const auto count_parts = [&](std::string_view lines) {
    if (same_kind) parts += part_lines_before_elements(lines, part);
  };
  // `all`: every object of the file was read ahead.
  const auto count = [&](bool all = false) -> Status {
    if (!range) return {};
    return charge_parts_ahead(*range, 1 + out_count, parts, properties.list().size(),
                              properties.part_bytes(whole_name), all);
  };
  KYR_TRY_VOID(count());
  detail::LimitedReader r(*file, limit);
  RecordBatch batch;           // the object's header records,
  MeshPropertyHeader header;   // its declarations
  DeclaredProperties declared; // and their names and types: the room of each kept from object to object
  std::string buf;
  std::size_t pos = 0; // the start of the next line
  bool at_end = false;
  bool after_end = false;
  // Drops what lies before `pos` and reads on.
  const auto refill = [&]() -> Status {
    buf.erase(0, pos);
    pos = 0;
    KYR_TRY(std::size_t got, detail::read_more_input(r, buf, 1));
    if (got == 0) at_end = true;
    return {};
  };
  for (;;) {
    if (!after_end && buf.compare(pos, 3, "END") != 0) {
      // Straight to the next line that begins with "END".
      const std::size_t hit = buf.find("\nEND", pos);
      if (hit == std::string::npos) {
        if (at_end) {
          count_parts(std::string_view(buf).substr(pos));
          break;
        }
        const std::size_t last = buf.rfind('\n');
        if (last != std::string::npos && last >= pos) {
          count_parts(std::string_view(buf).substr(pos, last + 1 - pos));
          pos = last + 1;
        }
        if (buf.size() - pos >= kMiB) break;
        KYR_TRY_VOID(refill());
        continue;
      }
      count_parts(std::string_view(buf).substr(pos, hit + 1 - pos));
      pos = hit + 1;
    }
    std::size_t nl = buf.find('\n', pos);
    if (nl == std::string::npos) {
      // A line longer than the buffer ends the look-ahead; the body reading refuses it.
      if (!at_end && buf.size() - pos >= kMiB) break;
      if (!at_end) {
        KYR_TRY_VOID(refill());
        continue;
      }
      if (pos >= buf.size()) break;
      nl = buf.size();
    }
    std::string_view line(buf.data() + pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t first = line.find_first_not_of(" \t");
    const std::string_view text = first == std::string_view::npos ? std::string_view{} : line.substr(first);
    if (after_end && !text.empty() && text.front() != '#') {
      after_end = false;
      if (starts_object(std::string_view(buf).substr(pos))) {
        same_kind = false;
        for (;;) {
          const std::string_view rest = std::string_view(buf).substr(pos);
          auto head = parse_first_line(rest);
          const bool read = head.is_done() && !parse_record_batch(head.rest(), true, nullptr, batch);
          const bool cut = head.is_incomplete() ||
                           (read && (batch.stop == BatchStop::Incomplete || batch.stop == BatchStop::TextEnd));
          if (cut && !at_end && rest.size() < kMiB) {
            KYR_TRY_VOID(refill());
            continue;
          }
          if (read && head.value().kind == kind) {
            same_kind = true;
            if (parse_mesh_property_header(batch.records, header) &&
                mesh_property_descriptors(header, options.requests, declared)) {
              ++out_count;
              properties.add(declared);
              KYR_TRY_VOID(count());
            }
          }
          break;
        }
        nl = std::min(buf.find('\n', pos), buf.size());
      }
    } else if (!after_end) {
      std::string_view word = text;
      while (!word.empty() && (word.back() == ' ' || word.back() == '\t')) word.remove_suffix(1);
      after_end = word == "END";
    }
    pos = std::min(nl + 1, buf.size());
  }
  // The parts of the last object's body too.
  KYR_TRY_VOID(count(true));
  return FurtherObjects{out_count, r.delivered()};
}

/// The body of a mesh file after its first object's header, read into one geometry of the sink:
/// plain vertex and triangle lines, record batches, and further objects of the same kind after an
/// END line. The unread body is text[pos..]; the buffer is compacted and topped up to 1 MiB once
/// less than half of that is left, or when a record needs more.
class MeshReading {
public:
  MeshReading(detail::LimitedReader& r, HeaderText& header, const GocadReadOptions& options, GocadObjectKind kind,
              std::string_view file_name, kyr_geometry::GeometrySink& sink, MeshObject first,
              FileProperties properties, PartsAccount& account, TextPosition at)
      : r_(r), header_(header), options_(options), kind_(kind), file_name_(file_name), sink_(sink),
        object_(std::move(first)), properties_(std::move(properties)),
        part_bytes_(properties_.part_bytes(object_.info.name)), account_(account),
        body_(sink, kind, object_.info.xy_unit_factor, object_.info.z_factor_or_default(), object_.properties_header, properties_.list(),
              properties_.slots_of(object_.properties), account),
        text_(header.rest), at_end_(header.at_end), at_(at) {}

  Status run() {
    for (;;) {
      KYR_TRY(const bool reading, top_up());
      const std::string_view rest = std::string_view(text_).substr(pos_);
      if (after_end_) {
        KYR_TRY(const bool skipped, skip_between_objects(rest));
        if (skipped) continue;
        if (starts_object(rest)) {
          KYR_TRY_VOID(start_further_object(rest));
          continue;
        }
      }
      // Plain vertex and triangle lines skip the record grammar.
      if (starts_plain_line(rest)) {
        KYR_TRY(const bool read, read_plain_lines(rest));
        if (read) continue;
      }
      KYR_TRY(const bool done, read_batch(rest, reading));
      if (done) break;
    }
    tell_extra_values();
    if (total_ == 0) return kyr_geometry::geometry_fail(kyr_geometry::geometry_error::EmptyCollection{});
    if (part_open_) KYR_TRY_VOID(sink_.end_part());
    return sink_.end_geometry();
  }

private:
  std::unexpected<kyr_helper::ErrorReport> fail_at(kyr_helper::ErrorReport e, std::string_view text,
                                                   std::size_t offset) const {
    TextPosition p = at_;
    p.advance(text.substr(0, std::min(offset, text.size())));
    return std::unexpected(detail::located(std::move(e), file_name_, p, header_.lines_known));
  }

  void consume(std::size_t n) {
    at_.advance(std::string_view(text_).substr(pos_, n));
    pos_ += n;
  }

  /// Names the lines of the first vertices that gave more values than declared, at `offsets`
  /// into `rest` (the text just read, not yet consumed).
  void note_extra_values(std::string_view rest, const std::vector<std::size_t>& offsets) {
    for (const std::size_t offset : offsets) extra_places_.push_back(place_at(rest, offset));
  }

  /// The line (or, where lines are not known, the byte) at `offset` into `rest`.
  std::string place_at(std::string_view rest, std::size_t offset) const {
    TextPosition p = at_;
    p.advance(rest.substr(0, std::min(offset, rest.size())));
    return header_.lines_known ? fmt::format("line {}", p.line) : fmt::format("byte {}", p.offset);
  }

  /// One warning for each record of the batch that reads as no known line, with its place.
  void tell_unparsable(std::string_view rest, const std::vector<std::size_t>& offsets) {
    for (const auto& [i, text] : body_.take_unparsable())
      KYR_WARN(kMeshTarget, "{}, {}: Ignored unparsable Line: {}", file_name_,
               place_at(rest, i < offsets.size() ? offsets[i] : rest.size()), byte_list(text));
  }

  /// One warning for all vertices of the file that gave more values than their object declares
  /// (the values past the declared ones are left out): how many, and the first places.
  void tell_extra_values() const {
    const std::uint64_t n = body_.extra_values();
    if (n == 0) return;
    KYR_WARN(kMeshTarget,
             "{}: found VRTX with more properties than PROPERTIES suggests: {} {} at {}{}; the values past the "
             "declared ones are left out",
             file_name_, n, n == 1 ? "vertex" : "vertices", fmt::join(extra_places_, ", "),
             n > extra_places_.size() ? ", …" : "");
  }

  Status open_part() {
    if (part_open_) KYR_TRY_VOID(sink_.end_part());
    // The part carries every property of the file, those its object lacks too.
    KYR_TRY_VOID(account_.charge(1, part_bytes_, 0));
    KYR_TRY_VOID(sink_.begin_part(part_tag(kind_), {}, std::nullopt, std::monostate{}, std::nullopt));
    part_open_ = true;
    return {};
  }

  /// Compacts and tops up the buffer when it runs low or a record needs more; whether it read.
  Result<bool> top_up() {
    got_ = 0;
    const bool reading = !at_end_ && (need_more_ || text_.size() - pos_ < kMiB / 2);
    if (reading) {
      text_.erase(0, pos_);
      pos_ = 0;
      KYR_TRY(got_, detail::read_more_input(r_, text_, 1));
      if (got_ == 0 && text_.size() < kMiB) at_end_ = true;
    }
    need_more_ = false;
    return reading;
  }

  /// Blank and comment lines between an END and the next object's first line; true when some
  /// were skipped or more text is needed.
  Result<bool> skip_between_objects(std::string_view rest) {
    std::size_t skip = 0;
    bool cut = false;
    for (;;) {
      std::size_t p = skip;
      while (p < rest.size() && (rest[p] == ' ' || rest[p] == '\t' || rest[p] == '\r')) ++p;
      if (p < rest.size() && rest[p] != '#' && rest[p] != '\n') break;
      const std::size_t nl = p < rest.size() ? rest.find('\n', p) : std::string_view::npos;
      if (nl == std::string_view::npos) {
        if (at_end_) skip = rest.size();
        else cut = true;
        break;
      }
      skip = nl + 1;
    }
    if (skip > 0) {
      consume(skip);
      return true;
    }
    if (!cut) return false;
    if (rest.size() >= kMiB)
      return fail_at(kyr_helper::ErrorReport::message("A comment line between GOCAD objects is longer than 1 MiB"), rest, 0);
    need_more_ = true;
    return true;
  }

  /// A further object: its first line and header are its own, its kind the file's first one's.
  Status start_further_object(std::string_view rest) {
    auto line = parse_first_line(rest);
    std::optional<BatchFailure> failed;
    if (line.is_done()) failed = parse_record_batch(line.rest(), true, nullptr, batch_);
    const bool read = line.is_done() && !failed;
    const bool cut = line.is_incomplete() ||
                     (read && (batch_.stop == BatchStop::Incomplete || batch_.stop == BatchStop::TextEnd));
    if (cut && !at_end_) {
      if (text_.size() - pos_ >= kMiB) return fail_at(kyr_helper::ErrorReport::message("A GOCAD object header is longer than 1 MiB"), rest, 0);
      need_more_ = true;
      return {};
    }
    if (line.is_incomplete()) return fail_at(parser_error_incomplete(), rest, 0);
    if (!line.is_done()) return fail_at(detail::first_line_error(rest, line.failure()), rest, line.failure().position);
    const std::size_t header_start = rest.size() - line.rest().size();
    if (failed) return fail_at(detail::batch_error(line.rest(), *failed), rest, header_start + failed->failure.position);
    if (line.value().kind != kind_)
      return fail_at(kyr_helper::ErrorReport::message(fmt::format(
                         "The file's first object is a {} and this one a {}: the objects of one file are read "
                         "as one geometry of one kind",
                         object_kind_name(kind_), object_kind_name(line.value().kind))),
                     rest, 0);
    // The object before is done with but for the values it gave, which go out at the start of
    // this one under its slots: its declarations are needed no more, and this one's take their room.
    if (auto next = mesh_object(batch_.records, options_, kind_, object_); !next)
      return fail_at(std::move(next).error(), rest, 0);
    // Every property was gathered ahead of the body; one that was not (a header the look-ahead
    // could not read) would lose its values.
    if (const auto* p = properties_.missing_from(object_.properties))
      return fail_at(kyr_helper::ErrorReport::message(fmt::format(
                         "This object declares the properties {}, and the file's objects {}: {} was not found "
                         "ahead of the body",
                         property_names(object_.properties), property_names(properties_.list()), p->name)),
                     rest, 0);
    properties_.slots_of(object_.properties, slots_);
    auto started = body_.start_object(object_.info.xy_unit_factor, object_.info.z_factor_or_default(), object_.properties_header, slots_);
    if (!started) return fail_at(std::move(started).error(), rest, 0);
    pending_part_ = true;
    after_end_ = false;
    consume(rest.size() - batch_.rest.size());
    return {};
  }

  /// True when plain lines were read.
  Result<bool> read_plain_lines(std::string_view rest) {
    auto plain = body_.read_plain_lines(rest, [&]() -> Status { return pending_part_ ? open_part() : Status{}; });
    if (!plain) return fail_at(std::move(plain).error(), rest, body_.failed_at());
    note_extra_values(rest, body_.take_extra_at());
    if (plain->first == 0) return false;
    pending_part_ = false;
    after_end_ = false;
    total_ += plain->second;
    consume(plain->first);
    return true;
  }

  /// Reads one batch of records; true at the end of the body.
  Result<bool> read_batch(std::string_view rest, bool reading) {
    if (const auto failed = parse_record_batch(rest, false, starts_plain_line, batch_))
      return fail_at(detail::batch_error(rest, *failed), rest, failed->failure.position);
    const RecordBatch& b = batch_;
    if (b.records.empty() && b.rest.size() == rest.size()) {
      if (got_ > 0 || (!at_end_ && !reading)) {
        need_more_ = true;
        return false;
      }
      if (!at_end_) return fail_at(kyr_helper::ErrorReport::message("A record of the GOCAD body is longer than 1 MiB"), rest, 0);
      if (!rest.empty() && !newline_added_) {
        text_.push_back('\n'); // the last line of the input has no line end
        newline_added_ = true;
        return false;
      }
      return true;
    }
    const auto is_part = [](const GocadRecord& rec) { return std::holds_alternative<record::GeometryPart>(rec); };
    const bool only_part = b.records.size() == 1 && is_part(b.records.front());
    if (!only_part && pending_part_ && !b.records.empty()) {
      auto opened = open_part();
      if (!opened) return fail_at(std::move(opened).error(), rest, b.offsets.front());
    }
    if (!b.records.empty()) pending_part_ = is_part(b.records.back());
    if (part_open_) {
      auto count = body_.read_mesh_records(b.records);
      tell_unparsable(rest, b.offsets);
      if (!count) {
        const std::size_t i = body_.failed_at();
        return fail_at(std::move(count).error(), rest, i < b.offsets.size() ? b.offsets[i] : rest.size() - b.rest.size());
      }
      std::vector<std::size_t> extra = body_.take_extra_at();
      for (std::size_t& i : extra) i = i < b.offsets.size() ? b.offsets[i] : rest.size() - b.rest.size();
      note_extra_values(rest, extra);
      total_ += *count;
    }
    if (!b.records.empty()) after_end_ = false;
    if (b.stop == BatchStop::End) after_end_ = true;
    consume(rest.size() - b.rest.size());
    return false;
  }

  detail::LimitedReader& r_;
  HeaderText& header_;
  const GocadReadOptions& options_;
  const GocadObjectKind kind_;
  const std::string_view file_name_;
  kyr_geometry::GeometrySink& sink_;
  std::vector<std::string> extra_places_; // the first vertices with values past the declared
  MeshObject object_; // the current object
  FileProperties properties_;
  std::vector<std::optional<std::size_t>> slots_; // the current object's, kept for their room
  RecordBatch batch_;                              // the last batch read, kept for its room
  std::uint64_t part_bytes_; // what each part holds beside its record
  PartsAccount& account_;
  MeshBody body_;
  std::string text_;
  std::size_t pos_ = 0;
  bool at_end_;
  TextPosition at_; // where the unread body text[pos..] begins
  std::size_t got_ = 0;
  bool need_more_ = true;
  bool newline_added_ = false;
  bool pending_part_ = true;
  bool part_open_ = false;
  bool after_end_ = false; // the last batch ended at an END line
  std::uint64_t total_ = 0;
};

Status read_mesh_object(detail::LimitedReader& r, HeaderText& header, const GocadReadOptions& options,
                        const FileSource& source, GocadObjectKind kind, std::string_view file_name,
                        kyr_geometry::GeometrySink& sink) {
  TextPosition at = header.at; // where the unread body begins
  at.advance(std::string_view(header.text).substr(0, header.text.size() - header.rest.size()));
  // Failures of the header's declarations are located at the object's first line.
  MeshObject first;
  if (auto read = mesh_object(header.records, options, kind, first); !read)
    return std::unexpected(detail::located(std::move(read).error(), file_name, header.object_at, header.lines_known));
  // The geometry's properties: those of every object, each object's vertices without a value for
  // the properties it does not declare.
  const auto at_object = [&](kyr_helper::ErrorReport e) {
    return std::unexpected(detail::located(std::move(e), file_name, header.object_at, header.lines_known));
  };
  FileProperties properties;
  properties.add(first.properties, false);
  auto looked_ahead = further_object_properties(options, source, file_name, kind, properties, first.info.name);
  if (!looked_ahead) return at_object(std::move(looked_ahead).error());
  if (properties.conflict()) return at_object(*properties.conflict());
  // What the objects' first parts take is known now: a file past the allowance is refused before
  // its body is read.
  PartsAccount account(looked_ahead->bytes, 1 + looked_ahead->objects, properties.list().size());
  {
    PartsAccount ahead = account;
    if (auto fits = ahead.charge(1 + looked_ahead->objects, properties.part_bytes(first.info.name), 0); !fits)
      return at_object(std::move(fits).error());
  }
  // The body reading reads each object's declarations again.
  KYR_TRY_VOID(detail::start_gocad_geometry(sink, first.info, properties.list()));
  MeshReading reading(r, header, options, kind, file_name, sink, std::move(first), std::move(properties), account, at);
  return reading.run();
}

Status read_gocad_object(const GocadReadOptions& options, const FileSource& source, std::string_view file_name,
                         kyr_geometry::GeometrySink& sink) {
  std::optional<std::uint64_t> limit;
  KYR_TRY(auto file, detail::open_header_file_at(options, source, file_name, limit));
  detail::LimitedReader r(*file, limit);
  HeaderText header;
  header.object_at.offset = options.read_offset_start.value_or(0);
  header.lines_known = header.object_at.offset == 0;
  detail::SkippedText skipped;
  auto first = detail::read_first_line(r, header.text, &skipped);
  header.object_at.line = 1 + skipped.lines;
  header.object_at.offset += skipped.bytes;
  if (!first) {
    return std::unexpected(detail::located(std::move(first).error(), file_name, header.object_at, header.lines_known));
  }
  // The failures of a grid object (its declarations, companion files and face sets) are located
  // at the object's first line, as those of a mesh object's declarations; failures placed more
  // closely keep their place.
  const auto at_object = [&](Status read) -> Status {
    if (read) return read;
    return std::unexpected(detail::located(std::move(read).error(), file_name, header.object_at, header.lines_known));
  };
  if (first->kind == GocadObjectKind::SGrid) {
    file.reset();
    return at_object(detail::read_sgrid(options, source, file_name, sink));
  }
  header.at.offset = options.read_offset_start.value_or(0) + r.delivered() - header.text.size();
  header.at.line = 2 + skipped.lines;
  KYR_TRY_VOID(read_header(r, header, file_name));
  if (first->kind == GocadObjectKind::Voxet || first->kind == GocadObjectKind::GSurf2D)
    return at_object(detail::read_voxet_object(header.records, options, source, first->kind, sink));
  return read_mesh_object(r, header, options, source, first->kind, file_name, sink);
}

} // namespace

Status read_gocad_file(const GocadReadOptions& options, const FileSource& source, std::string_view file_name,
                       kyr_geometry::GeometrySink& sink) {
  auto read = read_gocad_object(options, source, file_name, sink);
  // Failures the reading could not place at a line still name the file.
  if (!read) return std::unexpected(detail::located(std::move(read).error(), file_name, std::nullopt));
  return read;
}

Status GocadFileParser::parse(FileSource source, std::string_view file_name, kyr_geometry::GeometrySink& sink) const {
  KYR_SPAN(span, "kyr_parsers::gocad", "parse_file");
  return read_gocad_file(options_, source, file_name, sink);
}

} // namespace kyr_parsers::gocad
