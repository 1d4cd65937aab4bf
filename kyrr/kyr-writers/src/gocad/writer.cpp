// The GOCAD write: the driver (extension, main file), the entry (objects per kind, profiles and
// collections), and the bodies of mesh kinds, regular grids and s-grids. Everything is read as
// streams (kyr_geometry/streamed_geometry.hpp), so a download is written while it arrives.

#include <bit>
#include <charconv>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "kyr_helper/overload.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_writers/gocad/gocad_writer.hpp"
#include "kyr_writers/property_rows.hpp"

namespace kyr_writers::gocad {

namespace kg = kyr_geometry;
using kg::PropertyValueType;
using kg::StreamedGeometry;

namespace {

constexpr std::size_t kChunk = std::size_t{1} << 16;
constexpr const char* kTarget = "kyr_writers::gocad";

/// What every object header of one write takes.
struct HeaderSettings {
  bool write_attributes = false;
  GocadCoordinateSystem crs;
};

/// The text of one object's file, sent in chunks.
class ObjectText {
public:
  explicit ObjectText(OutputFile file) : file_(std::move(file)) { buf_.reserve(kChunk + 4096); }
  std::string& buf() { return buf_; }
  Status maybe_flush() { return buf_.size() >= kChunk ? flush() : Status{}; }
  Status flush() {
    if (buf_.empty()) return {};
    auto s = file_.write(std::string_view(buf_));
    buf_.clear();
    return s;
  }

private:
  OutputFile file_;
  std::string buf_;
};

/// A big-endian companion file, sent in chunks.
class BinaryFile {
public:
  explicit BinaryFile(OutputFile file) : file_(std::move(file)) { buf_.reserve(kChunk + 64); }
  const std::string& name() const { return file_.name(); }
  void put_f32(float v) {
    const auto w = std::bit_cast<std::uint32_t>(v);
    buf_.push_back(static_cast<std::uint8_t>(w >> 24));
    buf_.push_back(static_cast<std::uint8_t>(w >> 16));
    buf_.push_back(static_cast<std::uint8_t>(w >> 8));
    buf_.push_back(static_cast<std::uint8_t>(w));
  }
  void put_f64(double v) {
    const auto w = std::bit_cast<std::uint64_t>(v);
    for (int shift = 56; shift >= 0; shift -= 8) buf_.push_back(static_cast<std::uint8_t>(w >> shift));
  }
  void put_i32(std::int32_t v) {
    const auto w = static_cast<std::uint32_t>(v);
    for (int shift = 24; shift >= 0; shift -= 8) buf_.push_back(static_cast<std::uint8_t>(w >> shift));
  }
  void put_i16(std::int16_t v) {
    const auto w = static_cast<std::uint16_t>(v);
    buf_.push_back(static_cast<std::uint8_t>(w >> 8));
    buf_.push_back(static_cast<std::uint8_t>(w));
  }
  void put_byte(std::uint8_t b) { buf_.push_back(b); }
  /// Room for `n` more bytes at the end, for the caller to fill.
  std::uint8_t* extend(std::size_t n) {
    const std::size_t at = buf_.size();
    buf_.resize(at + n);
    return buf_.data() + at;
  }
  Status maybe_flush() { return buf_.size() >= kChunk ? flush() : Status{}; }
  Status flush() {
    if (buf_.empty()) return {};
    auto s = file_.write(std::span<const std::uint8_t>(buf_));
    buf_.clear();
    return s;
  }
  Status write_now(std::span<const std::uint8_t> bytes) {
    KYR_TRY_VOID(flush());
    return file_.write(bytes);
  }

private:
  OutputFile file_;
  std::vector<std::uint8_t> buf_;
};

/// A companion file "base@@" that no earlier object registered: a base already in use (two grids
/// of one name) gets "_1", "_2", ... so that no object appends to another's values.
Result<BinaryFile> new_marked_file(OutputTarget& target, const std::string& base) {
  KYR_TRY(auto file, target.open_fresh(base, "", true));
  return BinaryFile(std::move(file));
}

/// A text file for one geometry written on its own: never one that an earlier object filled.
// One binary file per property of a grid object, "<object>_property_<property>", in property order.
Result<std::vector<BinaryFile>> new_property_files(OutputTarget& target, const StreamedGeometryHeader& h) {
  std::vector<BinaryFile> files;
  for (const auto& p : h.properties) {
    KYR_TRY(auto file, new_marked_file(target, fmt::format("{}_property_{}", h.name, p.name)));
    files.push_back(std::move(file));
  }
  return files;
}

Result<OutputFile> new_object_file(OutputTarget& target, const std::string& base, std::string_view ext) {
  return open_fresh_file(target, base, ext);
}

bool is_mesh_kind(GeometryTag t) {
  return t == GeometryTag::PointSet || t == GeometryTag::Tin || t == GeometryTag::MultiLine ||
         t == GeometryTag::Segy2D || t == GeometryTag::Tetrahedral;
}

bool is_numeric(PropertyValueType t) {
  return t == PropertyValueType::Int64 || t == PropertyValueType::Float64 || t == PropertyValueType::Float32;
}

std::uint8_t element_size(GeometryTag t) {
  switch (t) {
  case GeometryTag::Tin: return 3;
  case GeometryTag::Tetrahedral: return 4;
  default: return 2;
  }
}

std::string_view element_keyword(GeometryTag t) {
  switch (t) {
  case GeometryTag::Tin: return "TRGL";
  case GeometryTag::Tetrahedral: return "TETRA";
  default: return "SEG";
  }
}

std::string_view part_keyword(GeometryTag t) {
  switch (t) {
  case GeometryTag::PointSet: return "SUBVSET";
  case GeometryTag::Tin: return "TFACE";
  case GeometryTag::Tetrahedral: return "TVOLUME";
  default: return "ILINE";
  }
}

// ---- mesh bodies -------------------------------------------------------------------------------

/// The body of a point set or mesh kind; vertex numbers and element indices start at `offset`.
/// Returns the number of vertex lines written.
Result<std::uint64_t> write_mesh_body(ObjectText& text, StreamedGeometry& g, std::uint64_t offset) {
  const StreamedGeometryHeader& h = g.header();
  std::string& out = text.buf();
  auto points = g.take_points();
  if (h.tag == GeometryTag::PointSet) {
    if (!points) return 0;
    out += "SUBVSET\n";
  } else {
    out += part_keyword(h.tag);
    out += '\n';
    if (!points) return 0;
  }
  std::optional<kg::ItemStreamPtr<kg::ElementIndices>> elements;
  if (h.tag != GeometryTag::PointSet) {
    elements = g.take_elements();
    if (!elements) return 0;
  }
  std::vector<std::size_t> selected;
  for (std::size_t i = 0; i < h.properties.size(); ++i) {
    const auto& p = h.properties[i];
    // Text properties are left out by the header.
    if (p.alignment != kg::PropertyAlignment::PointAligned || p.type == PropertyValueType::String) continue;
    if (!is_numeric(p.type)) return kyr_helper::fail_message("Non-float/non-int properties filtered when writing headers.");
    selected.push_back(i);
  }
  KYR_TRY(auto rows, PropertyRows::take(g, selected, MissingPropertyStream::Fail));

  std::uint64_t count = 0;
  const std::span<const PropertyValueItem> no_values;
  for (;;) {
    auto p = (*points)->next();
    if (!p) break;
    if (!*p) return std::unexpected(std::move(*p).error());
    std::span<const PropertyValueItem> values = no_values;
    if (!rows.empty()) {
      auto row = rows.next();
      if (!row) {
        const auto& name = h.properties[rows.columns()[rows.ended_column().value_or(0)]].name;
        return short_property_error(name, count, h.name, std::nullopt, "vertices");
      }
      if (!*row) return std::unexpected(std::move(*row).error());
      values = **row;
    }
    const kg::Point& pt = **p;
    KYR_TRY_VOID(write_vertex_line(out, offset + count, pt.x, pt.y, h.temporal_z_axis ? -pt.z : pt.z, values));
    ++count;
    KYR_TRY_VOID(text.maybe_flush());
  }
  if (!elements) return count;

  const std::uint8_t n = element_size(h.tag);
  const std::string_view keyword = element_keyword(h.tag);
  char buf[24];
  for (std::uint64_t index = 0;; ++index) {
    auto e = (*elements)->next();
    if (!e) break;
    if (!*e) return std::unexpected(std::move(*e).error());
    const kg::ElementIndices& el = **e;
    if (el.count != n)
      return kyr_helper::fail_message(
          fmt::format("Element {} of '{}' has {} vertex indices instead of {}", index, h.name, el.count, n));
    bool degenerate = false;
    for (std::uint8_t a = 0; a < n; ++a) {
      if (el.v[a] >= count)
        return kyr_helper::fail_message(fmt::format("Element {} of '{}' refers to vertex {}, past its {} vertices",
                                                    index, h.name, el.v[a], count));
      for (std::uint8_t b = 0; b < a; ++b) degenerate = degenerate || el.v[a] == el.v[b];
    }
    if (degenerate) continue;
    out += keyword;
    for (std::uint8_t a = 0; a < n; ++a) {
      out += ' ';
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, el.v[a] + offset);
      (void)ec;
      out.append(buf, end);
    }
    out += '\n';
    KYR_TRY_VOID(text.maybe_flush());
  }
  return count;
}

// ---- regular grids -----------------------------------------------------------------------------

void append_vector_line(std::string& out, std::string_view keyword, const kg::Vec3& v, bool flip_z) {
  out += keyword;
  out += ' ';
  append_coordinate(out, v.u);
  out += ' ';
  append_coordinate(out, v.v);
  out += ' ';
  append_coordinate(out, flip_z ? -v.w : v.w);
  out += '\n';
}

enum class GridValue { Written, OutOfRange, Unsupported };

/// Writes one value into a grid property file: 32-bit floats as 4-byte floats, 64-bit floats in
/// full as 8-byte doubles, integers as 4-byte signed integers, a missing value as the lowest value
/// of the element (the no-data value the header declares). An integer beyond 32 bits and
/// non-numeric values are not written; `out_of_range` takes such an integer.
GridValue put_grid_value(BinaryFile& file, const PropertyValueItem& v, std::int64_t& out_of_range) {
  return std::visit(kyr_helper::Overload{
                        [&](const std::optional<std::int64_t>& x) {
                          if (x && (*x > std::numeric_limits<std::int32_t>::max() ||
                                    *x < std::numeric_limits<std::int32_t>::min())) {
                            out_of_range = *x;
                            return GridValue::OutOfRange;
                          }
                          if (x && *x == std::numeric_limits<std::int32_t>::min())
                            KYR_WARN("kyr_writers::gocad", "An integer value {} equals the GOCAD no-data value and "
                                                           "reads back as missing", *x);
                          file.put_i32(static_cast<std::int32_t>(x.value_or(std::numeric_limits<std::int32_t>::min())));
                          return GridValue::Written;
                        },
                        [&](const std::optional<double>& x) {
                          file.put_f64(x ? *x : std::numeric_limits<double>::lowest());
                          return GridValue::Written;
                        },
                        [&](const std::optional<float>& x) {
                          file.put_f32(x ? *x : std::numeric_limits<float>::lowest());
                          return GridValue::Written;
                        },
                        [](const auto&) { return GridValue::Unsupported; }},
                    v);
}

Status out_of_range_value(const kg::PropertyDefinition& p, std::string_view geometry, std::int64_t value,
                          std::uint64_t index) {
  return kyr_helper::fail_message(
      fmt::format("The integer property {} of '{}' holds the value {} at value {}: a GOCAD grid property file holds "
                  "integers as 4-byte signed integers (-2147483647 to 2147483647; -2147483648 is no data)",
                  p.name, geometry, value, index));
}

/// Writes slots of a number container as put_grid_value writes its items, a block at a time for
/// floats with null bits. Returns how many were written: fewer than the slots when one is out of
/// range or not a number (its result is then in `stop`).
std::size_t put_grid_slots(BinaryFile& file, const kg::PropertySlots& s, GridValue& stop, std::int64_t& out_of_range) {
  const auto nullable = [&]<typename E>(const E*) {
    return s.values->visit([](const auto& c) -> const kg::NullableValues<E>* {
      if constexpr (std::is_same_v<std::decay_t<decltype(c)>, kg::PropertyContainer<E>>)
        return dynamic_cast<const kg::NullableValues<E>*>(&c);
      return nullptr;
    });
  };
  // Big-endian elements of the values' own width, the missing value where a slot has none.
  const auto block = [&]<typename Word>(const auto& n, auto missing) {
    const auto v = n.values();
    const kg::BitVec& nulls = n.nulls();
    std::uint8_t* out = file.extend(sizeof(Word) * s.count);
    for (std::size_t k = s.first, e = s.first + s.count; k < e; ++k, out += sizeof(Word)) {
      Word w = std::bit_cast<Word>(nulls.test(k) ? missing : v[k]);
      if constexpr (sizeof(Word) == 8) w = __builtin_bswap64(w);
      else w = __builtin_bswap32(w);
      std::memcpy(out, &w, sizeof(Word));
    }
    return s.count;
  };
  if (const auto* n = nullable(static_cast<const double*>(nullptr)))
    return block.template operator()<std::uint64_t>(*n, std::numeric_limits<double>::lowest());
  if (const auto* n = nullable(static_cast<const float*>(nullptr)))
    return block.template operator()<std::uint32_t>(*n, std::numeric_limits<float>::lowest());
  for (std::size_t k = 0; k < s.count; ++k) {
    stop = put_grid_value(file, kg::property_value_item(*s.values, s.first + k), out_of_range);
    if (stop != GridValue::Written) return k;
  }
  return s.count;
}

/// Writes the values of one grid property into its file; a source shorter than `expected` is an
/// error naming the property. Values held in memory are taken a block at a time.
Status write_grid_value_file(kg::ItemStream<PropertyValueItem>& values, BinaryFile& file,
                             const kg::PropertyDefinition& p, std::string_view geometry,
                             std::optional<std::uint64_t> expected, std::string_view what) {
  std::uint64_t count = 0;
  std::int64_t out_of_range = 0;
  const auto stopped = [&](GridValue stop) -> Status {
    if (stop == GridValue::OutOfRange) {
      (void)file.flush(); // the values before it stay
      return out_of_range_value(p, geometry, out_of_range, count);
    }
    return writer_fail(writer_error::UnsupportedPropertyType{"Gocad Voxet", "Non-numeric found"});
  };
  while (const auto slots = kg::next_property_slots(values, kChunk / 8)) {
    GridValue stop = GridValue::Written;
    count += put_grid_slots(file, *slots, stop, out_of_range);
    if (stop != GridValue::Written) return stopped(stop);
    KYR_TRY_VOID(file.maybe_flush());
  }
  for (;; ++count) {
    auto item = values.next();
    if (!item) break;
    if (!*item) return std::unexpected(std::move(*item).error());
    const GridValue stop = put_grid_value(file, **item, out_of_range);
    if (stop != GridValue::Written) return stopped(stop);
    KYR_TRY_VOID(file.maybe_flush());
  }
  KYR_TRY_VOID(file.flush());
  if (expected && count < *expected) return short_property_error(p.name, count, geometry, expected, what);
  return {};
}

Status write_grid_object(OutputTarget& target, ObjectText& text, StreamedGeometry& g, const HeaderSettings& hs) {
  const StreamedGeometryHeader& h = g.header();
  const bool gsurf = h.has_elevation;
  std::string& out = text.buf();
  KYR_TRY_VOID(write_gocad_header(out, h, h.name, gsurf ? "GSurf" : "Voxet", hs.write_attributes, hs.crs));
  const bool flip = h.temporal_z_axis;
  out += gsurf ? "ORIGIN " : "AXIS_O ";
  append_coordinate(out, h.origin.x);
  out += ' ';
  append_coordinate(out, h.origin.y);
  out += ' ';
  append_coordinate(out, flip ? -h.origin.z : h.origin.z);
  out += '\n';
  append_vector_line(out, "AXIS_U", h.orientation.u_direction, flip);
  append_vector_line(out, "AXIS_V", h.orientation.v_direction, flip);
  append_vector_line(out, "AXIS_W", h.orientation.w_direction, flip);
  const auto& b = h.bounds;
  const auto n = kg::grid_bounds_extent(b);
  out += fmt::format("AXIS_MIN {} {} {}\nAXIS_MAX {} {} {}\n", b.lower.x, b.lower.y, b.lower.z, b.upper.x, b.upper.y,
                     b.upper.z);
  out += gsurf ? fmt::format("AXIS_N {} {}\n", n[0], n[1]) : fmt::format("AXIS_N {} {} {}\n", n[0], n[1], n[2]);
  out += "AXIS_NAME axis-1 axis-2 axis-3\nAXIS_UNIT \"unitless\" \"unitless\" \"unitless\"\nAXIS_TYPE even even even\n";
  if (gsurf) out += "TYPE POINTS\n";
  out += '\n';

  KYR_TRY(auto property_files, new_property_files(target, h));
  std::vector<std::string> property_names;
  for (const auto& file : property_files) property_names.push_back(file.name());
  std::optional<BinaryFile> flag_file;
  const std::optional<std::uint64_t> cells = kg::grid_bounds_count(b);
  if (h.region_flags) {
    KYR_TRY(auto file, new_marked_file(target, fmt::format("{}__flags", h.name)));
    KYR_TRY(auto declared, write_flag_header(out, file.name(), cells.value_or(0), h.region_flags, false));
    (void)declared;
    flag_file.emplace(std::move(file));
  }
  std::optional<BinaryFile> elevation_file;
  if (gsurf) {
    KYR_TRY(auto file, new_marked_file(target, fmt::format("{}_W", h.name)));
    KYR_TRY_VOID(write_elevation_property_block(out, file.name()));
    elevation_file.emplace(std::move(file));
  }
  KYR_TRY_VOID(write_property_headers(out, property_names, h.properties, gsurf ? 1 : 0));
  KYR_TRY_VOID(text.flush());

  KYR_TRY(auto flags, g.collect_region_flag_data());
  if (flags) {
    if (!flag_file) return kyr_helper::fail_message("Flag File name not found.");
    KYR_TRY_VOID(flag_file->write_now(flags->flag_data));
  }

  // The value files one after another: a download buffers the streams not yet read.
  if (elevation_file) {
    auto heights = g.take_elevation_source();
    if (!heights) return kyr_helper::fail_message("Could not get elevation data");
    std::uint64_t count = 0;
    for (;; ++count) {
      auto item = (*heights)->next();
      if (!item) break;
      if (!*item) return std::unexpected(std::move(*item).error());
      const auto& v = **item;
      elevation_file->put_f64(v ? (flip ? -*v : *v) : std::numeric_limits<double>::lowest());
      KYR_TRY_VOID(elevation_file->maybe_flush());
    }
    KYR_TRY_VOID(elevation_file->flush());
    const std::uint64_t nodes = n[0] * n[1];
    if (count < nodes && n[0] != 0 && nodes / n[0] == n[1])
      return kyr_helper::fail_message(fmt::format("The elevations of '{}' end after {} values, before the last of its {} nodes",
                                                  h.name, count, nodes));
  }
  for (std::size_t i = 0; i < h.properties.size(); ++i) {
    const auto& p = h.properties[i];
    if (!is_numeric(p.type))
      return writer_fail(writer_error::UnsupportedPropertyType{"Gocad Voxet", "Non-numeric found"});
    auto values = g.take_property(i);
    if (!values) return kyr_helper::fail_message("No property found");
    KYR_TRY_VOID(write_grid_value_file(**values, property_files[i], p, h.name, cells, "cells"));
  }
  return {};
}

// ---- s-grids -----------------------------------------------------------------------------------

Status write_face_set(std::string& out, const kg::SplitFaceHeader& header, kg::ItemStream<kg::CellFace>& stream) {
  std::vector<kg::CellFace> faces;
  for (;;) {
    auto f = stream.next();
    if (!f) break;
    if (!*f) return std::unexpected(std::move(*f).error());
    faces.push_back(**f);
  }
  std::string line;
  line.reserve(200);
  auto block = [&](std::string_view keyword, bool signs) -> Status {
    // The count of the entries that follow, which a download may announce differently.
    out += keyword;
    out += ' ';
    KYR_TRY_VOID(append_gocad_word(out, header.face_name));
    out += fmt::format(" {}\n", faces.size());
    line.clear();
    for (std::size_t j = 0; j < faces.size(); ++j)
      write_face_set_entry(out, line, j, faces[j].cell, faces[j].face, signs);
    out += line;
    out += '\n';
    return {};
  };
  if (header.sided) KYR_TRY_VOID(block("FACE_SET", false));
  return block("SIDED_FACE_SET", header.sided);
}

/// The s-grid's points into its points file, z negated on a temporal axis.
Status write_sgrid_points(BinaryFile& points_file, StreamedGeometry& g) {
  const StreamedGeometryHeader& h = g.header();
  auto points = g.take_points();
  if (!points) return kyr_helper::fail_message("No points found on SGrid");
  for (;;) {
    auto p = (*points)->next();
    if (!p) break;
    if (!*p) return std::unexpected(std::move(*p).error());
    const kg::Point& pt = **p;
    // Doubles: 32-bit floats would move points at UTM coordinates by decimetres.
    points_file.put_f64(pt.x);
    points_file.put_f64(pt.y);
    points_file.put_f64(h.temporal_z_axis ? -pt.z : pt.z);
    KYR_TRY_VOID(points_file.maybe_flush());
  }
  return points_file.flush();
}

/// The node flags, when the s-grid has them, into their file: one 4-byte big-endian word per
/// node, as a GOCAD s-grid's flags file holds them. Flags of fewer bytes a node (most
/// significant first) are widened; of more, they must fit in 4 bytes.
Status write_sgrid_node_flags(BinaryFile& node_flag_file, StreamedGeometry& g) {
  const StreamedGeometryHeader& h = g.header();
  auto bytes = g.take_node_flags();
  if (!bytes) return {};
  const std::uint64_t esize = h.node_flags_esize.value_or(4);
  if (esize == 0) return kyr_helper::fail_message(fmt::format("The node flags of '{}' have 0 bytes a node", h.name));
  std::uint64_t node = 0;
  std::uint64_t at = 0; // bytes of the current node taken
  std::uint32_t word = 0;
  for (;;) {
    auto b = (*bytes)->next();
    if (!b) break;
    if (!*b) return std::unexpected(std::move(*b).error());
    const std::uint8_t byte = **b;
    if (esize > 4 && at < esize - 4 && byte != 0)
      return kyr_helper::fail_message(
          fmt::format("The node flags of '{}' hold {} bytes a node and the flags of node {} do not fit in the 4 bytes "
                      "of a GOCAD s-grid's flags file",
                      h.name, esize, node));
    word = static_cast<std::uint32_t>(word << 8) | byte;
    if (++at < esize) continue;
    node_flag_file.put_i32(static_cast<std::int32_t>(word));
    KYR_TRY_VOID(node_flag_file.maybe_flush());
    word = 0;
    at = 0;
    ++node;
  }
  if (at != 0)
    return kyr_helper::fail_message(fmt::format("The node flags of '{}' end inside the {} bytes of node {}", h.name,
                                                esize, node));
  return node_flag_file.flush();
}

/// The SPLIT lines of the split nodes, numbered from 1: the node's grid index, its destination
/// and its shifted cells.
Status write_split_nodes(ObjectText& text, StreamedGeometry& g) {
  const StreamedGeometryHeader& h = g.header();
  std::string& out = text.buf();
  auto split = g.take_split_nodes();
  if (!split) return {};
  std::int32_t number = 1;
  for (;;) {
    auto s = (*split)->next();
    if (!s) break;
    if (!*s) return std::unexpected(std::move(*s).error());
    const kg::FullSplitNode& node = **s;
    const auto at = kg::grid_bounds_index_to_point(h.bounds, node.vertex_index);
    if (!at) return kyr_helper::fail_message("Split node points to an out of bounds point on SGrid");
    out += fmt::format("SPLIT {}  {}  {}  ", at->x, at->y, at->z);
    append_coordinate(out, node.destination.x);
    out += ' ';
    append_coordinate(out, node.destination.y);
    out += ' ';
    append_coordinate(out, h.temporal_z_axis ? -node.destination.z : node.destination.z);
    out += fmt::format("  {} ", number);
    for (bool c : node.shifted_cells) out += c ? "1 " : "0 ";
    out += '\n';
    ++number;
    KYR_TRY_VOID(text.maybe_flush());
  }
  return {};
}

/// The rows of the values of all properties of `g`, in property order: the first property's
/// stream must be there ("Must be there"), a later one already taken is left out.
Result<PropertyRows> property_value_rows(StreamedGeometry& g) {
  std::vector<std::size_t> all(g.header().properties.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  return PropertyRows::take(g, all, MissingPropertyStream::DropAfterFirst);
}

/// The property values, each into the file of its own property (also when a property was left
/// out); a property that ends before the grid's nodes (or cells) is refused.
Status write_sgrid_property_values(std::vector<BinaryFile>& property_files, StreamedGeometry& g, bool point_aligned) {
  const StreamedGeometryHeader& h = g.header();
  KYR_TRY(auto rows, property_value_rows(g));
  for (;;) {
    // Values held in memory go a block per property file at a time.
    if (const auto block = rows.next_block(kChunk / 8)) {
      for (std::size_t c = 0; c < block->size(); ++c) {
        BinaryFile& file = property_files[rows.columns()[c]];
        GridValue stop = GridValue::Written;
        std::int64_t out_of_range = 0;
        const std::size_t written = put_grid_slots(file, (*block)[c], stop, out_of_range);
        switch (stop) {
        case GridValue::Written: break;
        case GridValue::OutOfRange:
          return out_of_range_value(h.properties[rows.columns()[c]], h.name, out_of_range,
                                    (*block)[c].first + written);
        case GridValue::Unsupported: return writer_fail(writer_error::UnsupportedPropertyType{"Gocad SGrid", "Non-numeric found"});
        }
        KYR_TRY_VOID(file.maybe_flush());
      }
      continue;
    }
    auto row = rows.next();
    if (!row) break;
    if (!*row) return std::unexpected(std::move(*row).error());
    const auto values = **row;
    for (std::size_t c = 0; c < values.size(); ++c) {
      BinaryFile& file = property_files[rows.columns()[c]];
      const PropertyValueItem& v = values[c];
      std::int64_t out_of_range = 0;
      switch (put_grid_value(file, v, out_of_range)) {
      case GridValue::Written: break;
      case GridValue::OutOfRange:
        return out_of_range_value(h.properties[rows.columns()[c]], h.name, out_of_range, rows.rows() - 1);
      case GridValue::Unsupported: return writer_fail(writer_error::UnsupportedPropertyType{"Gocad SGrid", "Non-numeric found"});
      }
      KYR_TRY_VOID(file.maybe_flush());
    }
  }
  for (auto& f : property_files) KYR_TRY_VOID(f.flush());
  if (rows.empty()) return {};
  const auto n = kg::grid_bounds_extent(h.bounds);
  std::optional<std::uint64_t> expected = kg::grid_bounds_count(h.bounds);
  if (!point_aligned) {
    const auto cell = [](std::uint64_t k) { return k == 0 ? 0 : k - 1; };
    const unsigned __int128 c = static_cast<unsigned __int128>(cell(n[0])) * cell(n[1]) * cell(n[2]);
    expected = c > std::numeric_limits<std::uint64_t>::max() ? std::nullopt
                                                             : std::optional<std::uint64_t>(static_cast<std::uint64_t>(c));
  }
  if (expected && rows.rows() < *expected && rows.ended_column()) {
    const auto& name = h.properties[rows.columns()[*rows.ended_column()]].name;
    return short_property_error(name, rows.rows(), h.name, expected, point_aligned ? "nodes" : "cells");
  }
  return {};
}

Status write_sgrid_object(OutputTarget& target, ObjectText& text, StreamedGeometry& g, const HeaderSettings& hs) {
  const StreamedGeometryHeader& h = g.header();
  std::string& out = text.buf();
  KYR_TRY_VOID(write_gocad_header(out, h, h.name, "SGrid", hs.write_attributes, hs.crs));
  const bool point_aligned = h.prop_alignment == kg::SGRID_NODE_PROPERTIES;
  write_sgrid_axis_header(out, h.bounds, point_aligned);

  KYR_TRY(auto property_files, new_property_files(target, h));
  std::vector<std::string> property_names;
  for (const auto& file : property_files) property_names.push_back(file.name());
  KYR_TRY(auto points_file, new_marked_file(target, fmt::format("{}__points", h.name)));
  out += "BINARY_POINTS_IN_DOUBLE_PRECISION 1\nPOINTS_OFFSET 0\nPOINTS_FILE ";
  KYR_TRY_VOID(append_gocad_word(out, points_file.name()));
  out += '\n';
  std::optional<BinaryFile> node_flag_file;
  if (h.node_flags_esize) {
    KYR_TRY(auto file, new_marked_file(target, fmt::format("{}__flags", h.name)));
    out += "FLAGS_OFFSET 0\nFLAGS_FILE ";
    KYR_TRY_VOID(append_gocad_word(out, file.name()));
    out += '\n';
    node_flag_file.emplace(std::move(file));
  }
  // The streams in a fixed order, each to its end: region flags, points, node flags, split
  // nodes, face sets, property values. The region flags come first, so that the header declares
  // the count of flag entries they hold (one per cell).
  KYR_TRY(auto flags, g.collect_region_flag_data());
  std::optional<BinaryFile> region_file;
  if (h.region_flags) {
    KYR_TRY(auto file, new_marked_file(target, fmt::format("{}__region_flags", h.name)));
    const std::uint64_t esize = std::max<std::uint64_t>(h.region_flags->flag_esize, 1);
    const std::uint64_t entries = flags ? flags->flag_data.size() / esize : 0;
    KYR_TRY(auto declared, write_flag_header(out, file.name(), entries, h.region_flags, true));
    (void)declared;
    region_file.emplace(std::move(file));
  }
  KYR_TRY_VOID(write_property_headers(out, property_names, h.properties, 0));
  KYR_TRY_VOID(text.flush());

  if (flags) {
    if (!region_file) return kyr_helper::fail_message("Flag File name not found.");
    KYR_TRY_VOID(region_file->write_now(flags->flag_data));
  }
  KYR_TRY_VOID(write_sgrid_points(points_file, g));
  if (node_flag_file) KYR_TRY_VOID(write_sgrid_node_flags(*node_flag_file, g));
  KYR_TRY_VOID(write_split_nodes(text, g));
  for (std::size_t i = 0; i < h.face_sets.size(); ++i) {
    auto faces = g.take_faces(i);
    if (!faces) continue;
    KYR_TRY_VOID(write_face_set(out, h.face_sets[i], **faces));
    KYR_TRY_VOID(text.maybe_flush());
  }
  KYR_TRY_VOID(text.flush());
  return write_sgrid_property_values(property_files, g, point_aligned);
}

// ---- the entry -----------------------------------------------------------------------------------

/// The body of any single kind: grids write their own header.
Result<std::uint64_t> write_object_body(OutputTarget& target, ObjectText& text, StreamedGeometry& g,
                                        const HeaderSettings& hs, std::uint64_t offset) {
  switch (g.header().tag) {
  case GeometryTag::Voxet:
  case GeometryTag::ElevationGrid:
  case GeometryTag::Segy3D:
    KYR_TRY_VOID(write_grid_object(target, text, g, hs));
    return 0;
  case GeometryTag::SGrid:
    KYR_TRY_VOID(write_sgrid_object(target, text, g, hs));
    return 0;
  case GeometryTag::Profile:
  case GeometryTag::Collection:
    return kyr_helper::fail_message("SubdividedGeometries are handled in write_file_intern");
  default: return write_mesh_body(text, g, offset);
  }
}

/// The name line of a part: "{m_subfeature_kind}: {name}" when the part has that attribute as text.
std::string part_object_name(const StreamedGeometryHeader& h) {
  const auto& kind = attribute_list_get(h.attributes, kg::ObjectAttributeKey::subfeature_kind());
  if (const auto* text = std::get_if<std::string>(&kind.value)) return fmt::format("{}: {}", *text, h.name);
  return h.name;
}

/// One complete object (header, body, END) of a single geometry in `file`.
Status write_gocad_object(OutputTarget& target, OutputFile file, StreamedGeometry& g, std::string_view name,
                          const HeaderSettings& hs) {
  ObjectText text(std::move(file));
  const auto& h = g.header();
  if (is_mesh_kind(h.tag))
    KYR_TRY_VOID(write_gocad_header(text.buf(), h, name, *gocad_kind_name(h.tag), hs.write_attributes, hs.crs));
  KYR_TRY(auto written, write_object_body(target, text, g, hs, 0));
  (void)written;
  text.buf() += "END\n";
  return text.flush();
}

/// Reads the source to its end: a download checks there that it arrived complete.
// The file of an object: the main file's, or one named after the geometry.
Result<OutputFile> object_output_file(const GocadWriter& w, OutputTarget& target, const std::string& own_name,
                                      bool own_file) {
  if (const auto* m = std::get_if<OutputFileMode::MainFile>(&w.main_file.value))
    return target.open_file(object_base_name(m->name, w.ext), w.ext);
  if (own_file) return new_object_file(target, own_name, w.ext);
  return target.open_file(own_name, w.ext);
}

Status drain(GeometrySource& source) {
  for (;;) {
    KYR_TRY(auto more, source.next_streamed());
    if (!more) return {};
  }
}

} // namespace

std::string GocadGeometryWriter::debug_text() const { return "Gocad " + kyr_helper::debug_text(settings_); }

Status GocadGeometryWriter::write_file(OutputTarget& target, GeometrySource& source) const {
  std::optional<kyr_helper::tracing::Span> span;
  if (kyr_helper::tracing::enabled(kyr_helper::tracing::Level::Info, kTarget)) span.emplace(kTarget, "add_to_archive");

  GocadWriter w = settings_;
  const GeometryTag top = source.tag();
  const std::string name = source.name();
  KYR_TRY(auto first, source.next_streamed());
  if (top == GeometryTag::Collection) {
    if (!first)
      return kyr_helper::fail_message(fmt::format("The collection '{}' has no parts to write as GOCAD", name));
    w.ext = std::string(*gocad_extension((*first)->header().tag));
  } else {
    w.ext = std::string(*gocad_extension(top));
  }
  std::optional<OutputFile> main_file;
  if (w.write_geometries_to_separate_files) {
    w.main_file = OutputFileMode{OutputFileMode::SeparateFilePerGeometry{}};
  } else {
    // Created under the base name its objects use, so that a name ending in the extension
    // ("Model.ts") gives one file and no empty twin.
    KYR_TRY(auto file, target.open_file(object_base_name(name, w.ext), w.ext));
    main_file.emplace(std::move(file));
    w.main_file = OutputFileMode{OutputFileMode::MainFile{name}};
  }
  const bool separate = w.write_geometries_to_separate_files;
  const HeaderSettings hs{w.write_attributes, gocad_coordinate_system(w.srs)};

  if (top != GeometryTag::Profile && top != GeometryTag::Collection) {
    if (!first) return {};
    KYR_TRY(auto file, object_output_file(w, target, (*first)->header().name, false));
    KYR_TRY_VOID(write_gocad_object(target, std::move(file), **first, name, hs));
    return drain(source);
  }

  if (top == GeometryTag::Profile || separate) {
    // One object per part, each in the main file or in a file of its own.
    std::optional<std::unique_ptr<StreamedGeometry>> part = std::move(first);
    while (part) {
      StreamedGeometry& g = **part;
      KYR_TRY(auto file, object_output_file(w, target, g.header().name, separate));
      KYR_TRY_VOID(write_gocad_object(target, std::move(file), g, part_object_name(g.header()), hs));
      part.reset();
      KYR_TRY(part, source.next_streamed());
    }
    return {};
  }

  // A collection in one object: the first part's header with the collection's name, every part's
  // body numbering its vertices on from the parts before, one END. Grid parts are objects of
  // their own, each closed by its own END.
  const GeometryTag first_kind = (*first)->header().tag;
  KYR_TRY(auto file, object_output_file(w, target, (*first)->header().name, false));
  ObjectText text(std::move(file));
  if (is_mesh_kind(first_kind))
    KYR_TRY_VOID(write_gocad_header(text.buf(), (*first)->header(), name, *gocad_kind_name(first_kind),
                                    hs.write_attributes, hs.crs));
  std::uint64_t offset = 0;
  std::optional<std::unique_ptr<StreamedGeometry>> part = std::move(first);
  while (part) {
    StreamedGeometry& g = **part;
    if (is_mesh_kind(g.header().tag) != is_mesh_kind(first_kind))
      return kyr_helper::fail_message(
          fmt::format("The collection '{}' mixes grids with other kinds and cannot be written as one GOCAD object", name));
    KYR_TRY(auto written, write_object_body(target, text, g, hs, offset));
    offset += written;
    if (!is_mesh_kind(first_kind)) text.buf() += "END\n";
    part.reset();
    KYR_TRY(part, source.next_streamed());
  }
  if (is_mesh_kind(first_kind)) text.buf() += "END\n";
  return text.flush();
}

} // namespace kyr_writers::gocad
