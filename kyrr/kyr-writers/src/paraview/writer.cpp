// The ParaView writers: legacy VTK 3.0 files in ASCII and BINARY. One routine per block writes
// both flavours; the binary switch only picks the encoding of the values.

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "kyr_geometry/errors.hpp"
#include "kyr_geometry/grids.hpp"
#include "kyr_geometry/sgrid.hpp"
#include "kyr_geometry/subdivided.hpp"
#include "kyr_helper/number_text.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_writers/color.hpp"
#include "kyr_writers/paraview/paraview_writer.hpp"
#include "kyr_writers/grid_axes.hpp"
#include "kyr_writers/normals.hpp"

namespace kyr_writers::paraview {

namespace kg = kyr_geometry;
using kg::PropertyValueType;

namespace {

constexpr const char* kTarget = "kyr_writers::paraview";
/// The array of the colour block, which ParaView shows.
constexpr std::string_view kColorsArray = "colors";
constexpr std::size_t kChunk = std::size_t{1} << 16;
constexpr std::uint64_t kMaxInt32 = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());

constexpr std::int64_t kNoDataLong = -99999;
constexpr double kNoDataDouble = -99999.99;
constexpr float kNoDataFloat = -99999.99f;
constexpr std::int32_t kNoDataInt = -99999;

/// A count or index of the BINARY flavour, which stores them as signed 32-bit integers.
Status check_int32(bool binary, std::uint64_t value, std::string_view what) {
  if (binary && value > kMaxInt32)
    return kyr_helper::fail_message(fmt::format(
        "The BINARY VTK format stores {} as 32-bit integers; {} is larger than {}", what, value, kMaxInt32));
  return {};
}

void append_decimal(std::string& out, std::uint64_t v) { fmt::format_to(std::back_inserter(out), "{}", v); }

/// The ASCII cell-type line or the BINARY cell-type value, built once.
std::string cell_type_record(std::int32_t type, bool binary) {
  if (!binary) return fmt::format("{}\n", type);
  const auto w = static_cast<std::uint32_t>(type);
  return std::string{static_cast<char>(w >> 24), static_cast<char>(w >> 16), static_cast<char>(w >> 8),
                     static_cast<char>(w)};
}

template <typename P>
Status write_mesh(VtkSink& sink, const kg::Mesh<P>& mesh, const Color& color, bool binary, std::int32_t cell_type) {
  constexpr std::uint64_t k = std::tuple_size_v<decltype(P{}.vertices)>;
  const std::uint64_t n = mesh.points.size();
  const std::uint64_t c = mesh.primitives.size();
  KYR_TRY_VOID(check_int32(binary, n, "point counts"));
  KYR_TRY_VOID(check_int32(binary, (k + 1) * c, "cell list sizes"));
  KYR_TRY_VOID(write_vtk_points(sink, mesh.points, binary));

  sink.text(fmt::format("\nCELLS {} {}\n", c, (k + 1) * c));
  std::string& out = sink.buffer();
  for (const P& p : mesh.primitives) {
    if (binary) {
      sink.i32(static_cast<std::int32_t>(k));
      for (std::uint64_t v : p.vertices) {
        KYR_TRY_VOID(check_int32(true, v, "point indices"));
        sink.i32(static_cast<std::int32_t>(v));
      }
    } else {
      append_decimal(out, k);
      out.push_back(' ');
      for (std::uint64_t v : p.vertices) {
        append_decimal(out, v);
        out.push_back(' ');
      }
      out.push_back('\n');
    }
    KYR_TRY_VOID(sink.maybe_flush());
  }

  sink.text(fmt::format("CELL_TYPES {}\n", c));
  const std::string record = cell_type_record(cell_type, binary);
  for (std::uint64_t i = 0; i < c; ++i) {
    if (binary) sink.binary(record);
    else out.append(record);
    KYR_TRY_VOID(sink.maybe_flush());
  }

  bool any_point_data = false;
  for (const auto& p : mesh.common.properties) any_point_data |= p.alignment == kg::PropertyAlignment::PointAligned;
  if (any_point_data) {
    sink.text(fmt::format("\nPOINT_DATA {}\n", n));
    VtkArrayNames names;
    names.reserve(kVtkGhostArray);
    for (const auto& p : mesh.common.properties)
      if (p.alignment == kg::PropertyAlignment::PointAligned)
        KYR_TRY_VOID(write_vtk_property(sink, p, names.take(p.name), binary, std::nullopt));
    KYR_TRY_VOID(write_vtk_ghosts(sink, mesh.common.properties, GhostSection::Points, n, binary, std::nullopt));
  }
  sink.text(fmt::format("\nCELL_DATA {}\n", c));
  VtkArrayNames names;
  names.reserve(kColorsArray);
  names.reserve(kVtkGhostArray);
  for (const auto& p : mesh.common.properties)
    if (p.alignment != kg::PropertyAlignment::PointAligned)
      KYR_TRY_VOID(write_vtk_property(sink, p, names.take(p.name), binary, std::nullopt));
  KYR_TRY_VOID(write_vtk_ghosts(sink, mesh.common.properties, GhostSection::Cells, c, binary, std::nullopt));
  return write_vtk_colors(sink, color, c, binary);
}

/// One value of a data array. An absent floating-point value is NaN in BINARY files, which VTK
/// reads as no value; VTK's ASCII reader stops at a "nan" token, so there (and for integers) it is
/// the type's no-data number, and the element is hidden by the section's ghost array. A NaN or an
/// infinity given in an ASCII file is the no-data number too (the reader takes neither token).
template <typename T>
void put_value(VtkSink& sink, bool binary, const std::optional<T>& v) {
  std::string& out = sink.buffer();
  if constexpr (std::is_same_v<T, std::int64_t>) {
    const std::int64_t x = v ? *v : kNoDataLong;
    if (binary) sink.i64(x);
    else fmt::format_to(std::back_inserter(out), "{}\n", x);
  } else if constexpr (std::is_same_v<T, double>) {
    const double x = v && std::isfinite(*v) ? *v : kNoDataDouble;
    if (binary) sink.f64(v ? *v : std::numeric_limits<double>::quiet_NaN());
    else {
      append_vtk_number(out, x);
      out.push_back('\n');
    }
  } else if constexpr (std::is_same_v<T, float>) {
    const float x = v && std::isfinite(*v) ? *v : kNoDataFloat;
    if (binary) sink.f32(v ? *v : std::numeric_limits<float>::quiet_NaN());
    else {
      append_vtk_number(out, x);
      out.push_back('\n');
    }
  } else {
    static_assert(std::is_same_v<T, bool>);
    const std::int32_t x = v ? (*v ? 1 : 0) : kNoDataInt;
    if (binary) sink.i32(x);
    else fmt::format_to(std::back_inserter(out), "{}\n", x);
  }
}

std::string_view type_word(PropertyValueType t) {
  switch (t) {
  case PropertyValueType::Int64: return "long";
  case PropertyValueType::Float64: return "double";
  case PropertyValueType::Float32: return "float";
  default: return "int";
  }
}

/// The name of an array in the file: blanks become underscores.
std::string array_name(std::string_view name) {
  std::string out(name);
  for (char& ch : out)
    if (ch == ' ') ch = '_';
  return out;
}

} // namespace

std::string VtkArrayNames::take(std::string_view title) {
  std::string name = array_name(title);
  if (taken_.insert(name).second) return name;
  // Readers keep one array of a name per section: a repeated name gets the first free "_2",
  // "_3", ... in the order of the arrays.
  for (std::uint64_t k = 2;; ++k) {
    std::string numbered = fmt::format("{}_{}", name, k);
    if (taken_.insert(numbered).second) return numbered;
  }
}

void VtkArrayNames::reserve(std::string_view name) { taken_.insert(std::string(name)); }

namespace {

/// A Boolean array held as bytes: 0 false, 1 true, 2 absent.
Status write_flag_array(VtkSink& sink, std::string_view name, const std::vector<std::uint8_t>& values, bool binary) {
  sink.text(fmt::format("SCALARS {} int\nLOOKUP_TABLE default\n", name));
  for (std::uint8_t v : values) {
    put_value<bool>(sink, binary, v == 2 ? std::nullopt : std::optional<bool>(v == 1));
    KYR_TRY_VOID(sink.maybe_flush());
  }
  return {};
}

struct FlagBit {
  std::string_view name;
  std::uint32_t bit;
};

constexpr FlagBit kCellFlags[] = {
    {"DEAD_CELL", 23}, {"DEAD_CELL_U_BORDER", 24}, {"DEAD_CELL_V_BORDER", 25}, {"DEAD_CELL_W_BORDER", 26}};

constexpr FlagBit kNodeFlags[] = {
    {"NEXT_U_MASK", 0},         {"NEXT_V_MASK", 1},     {"NEXT_W_MASK", 2},      {"PREVIOUS_U_MASK", 3},
    {"PREVIOUS_V_MASK", 4},     {"PREVIOUS_W_MASK", 5}, {"UNINITIALIZED_MASK", 9}, {"CONSTRAINT_MASK", 10},
    {"SPLIT_MASK", 11},         {"FACE_U_CUT", 12},     {"FACE_V_CUT", 13},      {"FACE_W_CUT", 14},
    {"ON_U_BORDER", 15},        {"ON_V_BORDER", 16},    {"ON_W_BORDER", 17},     {"U_CUT", 18},
    {"V_CUT", 19},              {"W_CUT", 20},          {"FULL_NEIGHBOR_MASK", 21}, {"FAULT_END_MASK", 22},
    {"DEAD_NODE", 27},          {"DEAD_NODE_ON_BORDER", 28}};

/// The 32-bit big-endian flag word of node i (the first four bytes of its element).
std::uint32_t node_word(const kg::NodeFlags& flags, std::uint64_t i) {
  const std::uint8_t* b = flags.flag_data.data() + i * flags.flag_esize;
  return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | std::uint32_t{b[3]};
}

/// Equal positions share one split point (compared by their exact bits; -0 and 0 differ only
/// when their bits do, NaN equals itself).
struct PointKey {
  std::uint64_t x, y, z;
  friend bool operator==(const PointKey&, const PointKey&) = default;
};
struct PointKeyHash {
  std::size_t operator()(const PointKey& k) const noexcept {
    std::uint64_t h = 1469598103934665603ull;
    for (std::uint64_t v : {k.x, k.y, k.z}) h = (h ^ v) * 1099511628211ull;
    return static_cast<std::size_t>(h);
  }
};
PointKey point_key(const kg::Point& p) {
  // Equal coordinates are one entry: 0.0 and -0.0 compare equal, so both map to the bits of 0.0.
  auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v == 0.0 ? 0.0 : v); };
  return {bits(p.x), bits(p.y), bits(p.z)};
}

} // namespace

// ---- Sink ----

VtkSink::VtkSink(OutputFile file) : file_(std::move(file)) { buf_.reserve(kChunk + 4096); }

void VtkSink::i32(std::int32_t v) {
  const auto w = std::bit_cast<std::uint32_t>(v);
  const char b[4] = {static_cast<char>(w >> 24), static_cast<char>(w >> 16), static_cast<char>(w >> 8),
                     static_cast<char>(w)};
  buf_.append(b, 4);
  in_binary_ = true;
}
void VtkSink::i64(std::int64_t v) {
  const auto w = std::bit_cast<std::uint64_t>(v);
  char b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<char>(w >> (56 - 8 * i));
  buf_.append(b, 8);
  in_binary_ = true;
}
void VtkSink::f32(float v) { i32(std::bit_cast<std::int32_t>(v)); }
void VtkSink::f64(double v) { i64(std::bit_cast<std::int64_t>(v)); }

Status VtkSink::maybe_flush() {
  if (buf_.size() < kChunk) return {};
  auto s = file_.write(std::string_view(buf_));
  buf_.clear();
  return s;
}

Status VtkSink::flush() {
  if (in_binary_) buf_.push_back('\n');
  in_binary_ = false;
  if (buf_.empty()) return {};
  auto s = file_.write(std::string_view(buf_));
  buf_.clear();
  return s;
}

void append_vtk_number(std::string& out, double v) { kyr_helper::append_float_text(out, v, {}); }
void append_vtk_number(std::string& out, float v) { kyr_helper::append_float_text(out, v, {}); }

// ---- Blocks ----

namespace {

/// Whether a 32-bit float holds the coordinate exactly (NaN counts as held).
bool fits_float(double v) { return std::isnan(v) || static_cast<double>(static_cast<float>(v)) == v; }

bool all_fit_float(std::span<const kg::Point> points) {
  return std::all_of(points.begin(), points.end(),
                     [](const kg::Point& p) { return fits_float(p.x) && fits_float(p.y) && fits_float(p.z); });
}

/// One point of a POINTS section: three big-endian floats (doubles when `wide`), or a line of
/// three numbers.
Status put_vtk_point(VtkSink& sink, const kg::Point& p, bool binary, bool wide) {
  if (binary && wide) {
    sink.f64(p.x);
    sink.f64(p.y);
    sink.f64(p.z);
  } else if (binary) {
    sink.f32(static_cast<float>(p.x));
    sink.f32(static_cast<float>(p.y));
    sink.f32(static_cast<float>(p.z));
  } else {
    std::string& out = sink.buffer();
    append_vtk_number(out, p.x);
    out.push_back(' ');
    append_vtk_number(out, p.y);
    out.push_back(' ');
    append_vtk_number(out, p.z);
    out.push_back('\n');
  }
  return sink.maybe_flush();
}

/// "POINTS n float", or "double" when a coordinate does not survive a 32-bit float (a northing
/// of 6780020.25 would become 6780020).
void points_line(VtkSink& sink, std::uint64_t n, bool wide) {
  sink.text(fmt::format("POINTS {} {}\n", n, wide ? "double" : "float"));
}

} // namespace

Status write_vtk_points(VtkSink& sink, std::span<const kg::Point> points, bool binary) {
  const bool wide = !all_fit_float(points);
  points_line(sink, points.size(), wide);
  for (const kg::Point& p : points) KYR_TRY_VOID(put_vtk_point(sink, p, binary, wide));
  return {};
}

Status write_vtk_vertices(VtkSink& sink, std::uint64_t n, bool binary) {
  KYR_TRY_VOID(check_int32(binary, 2 * n, "vertex list sizes"));
  sink.text(fmt::format("\nVERTICES {} {}\n", n, 2 * n));
  std::string& out = sink.buffer();
  for (std::uint64_t i = 0; i < n; ++i) {
    if (binary) {
      sink.i32(1);
      sink.i32(static_cast<std::int32_t>(i));
    } else {
      fmt::format_to(std::back_inserter(out), "1 {}\n", i);
    }
    KYR_TRY_VOID(sink.maybe_flush());
  }
  return {};
}

Status write_vtk_lines(VtkSink& sink, const kg::LineMesh& mesh, const Color& color, bool binary) {
  return write_mesh(sink, mesh, color, binary, 3);
}
Status write_vtk_triangles(VtkSink& sink, const kg::TriangleMesh& mesh, const Color& color, bool binary) {
  return write_mesh(sink, mesh, color, binary, 5);
}
Status write_vtk_tetrahedra(VtkSink& sink, const kg::TetrahedralMesh& mesh, const Color& color, bool binary) {
  return write_mesh(sink, mesh, color, binary, 10);
}

Status write_vtk_property(VtkSink& sink, const kg::GeometryProperty& property, std::string_view name, bool binary,
                          std::optional<std::span<const std::uint8_t>> mask) {
  KYR_DEBUG(kTarget, "Write Property {} with {} elements", property.name, property.len());
  const PropertyValueType type = property.type();
  if (static_cast<int>(type) > 3)
    return kyr_helper::fail_message("not implemented: Strings and vectoried properties not implemented for Vtk.");
  sink.text(fmt::format("SCALARS {} {}\nLOOKUP_TABLE default\n", name, type_word(type)));
  Status status;
  std::size_t not_finite = 0;
  property.values.visit([&](const auto& c) {
    using T = typename std::decay_t<decltype(c)>::element_type;
    if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, double> || std::is_same_v<T, float> ||
                  std::is_same_v<T, bool>) {
      const std::size_t len = c.len();
      for (std::size_t i = 0; i < len; ++i) {
        if (mask && (i >= mask->size() || (*mask)[i] != 0)) continue;
        const std::optional<T> v = c.get(i);
        if constexpr (std::is_floating_point_v<T>) not_finite += !binary && v && !std::isfinite(*v);
        put_value<T>(sink, binary, v);
        if (auto s = sink.maybe_flush(); !s) {
          status = std::move(s);
          return;
        }
      }
    }
  });
  if (not_finite > 0)
    KYR_WARN(kTarget,
             "VTK's ASCII form holds no NaN or infinity: {} values of {:?} are written as its no-data number (VTK "
             "BINARY keeps them)",
             not_finite, property.name);
  return status;
}

namespace {

/// Whether an absent value of a property of `type` is written as a number (see put_value).
bool absent_as_number(PropertyValueType type, bool binary) {
  return !binary || (type != PropertyValueType::Float64 && type != PropertyValueType::Float32);
}

} // namespace

Status write_vtk_ghosts(VtkSink& sink, const kg::PropertyList& properties, GhostSection section, std::uint64_t count,
                        bool binary, std::optional<std::span<const std::uint8_t>> mask) {
  const bool on_points = section == GhostSection::Points;
  std::vector<std::uint8_t> hidden;
  for (const auto& p : properties) {
    const bool point_aligned = p.alignment == kg::PropertyAlignment::PointAligned;
    if (section != GhostSection::AllAsCells && point_aligned != on_points) continue;
    if (static_cast<int>(p.type()) > 3 || !absent_as_number(p.type(), binary)) continue;
    p.values.visit([&](const auto& c) {
      using T = typename std::decay_t<decltype(c)>::element_type;
      if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, double> || std::is_same_v<T, float> ||
                    std::is_same_v<T, bool>) {
        std::uint64_t written = 0;
        for (std::size_t i = 0; i < c.len() && written < count; ++i) {
          if (mask && (i >= mask->size() || (*mask)[i] != 0)) continue;
          if (!c.get(i)) {
            if (hidden.empty()) hidden.assign(count, 0);
            hidden[written] = on_points ? kVtkHiddenPoint : kVtkHiddenCell;
          }
          ++written;
        }
      }
    });
  }
  if (hidden.empty()) return {};
  sink.text(fmt::format("\nFIELD FieldData 1\n{} 1 {} unsigned_char\n", kVtkGhostArray, count));
  std::string& out = sink.buffer();
  for (std::uint8_t h : hidden) {
    if (binary) sink.byte(h);
    else fmt::format_to(std::back_inserter(out), "{}\n", h);
    KYR_TRY_VOID(sink.maybe_flush());
  }
  return {};
}

Status write_vtk_colors(VtkSink& sink, const Color& color, std::uint64_t m, bool binary) {
  sink.text(fmt::format("\nSCALARS {} float 1\nLOOKUP_TABLE color_table\n", kColorsArray));
  std::string& out = sink.buffer();
  for (std::uint64_t i = 0; i < m; ++i) {
    if (binary) {
      KYR_TRACE(kTarget, "Write color: {}", kyr_helper::debug_text(color));
      sink.f32(0.0f);
    } else {
      out.append("0\n");
    }
    KYR_TRY_VOID(sink.maybe_flush());
  }
  // An empty block of values keeps its line feed before the table.
  if (binary && m == 0) out.push_back('\n');
  sink.text("LOOKUP_TABLE color_table 2\n");
  if (binary) {
    for (float c : {color.r, color.g, color.b, color.a}) sink.byte(kyr_helper::color_byte_truncated(c));
    for (int i = 0; i < 4; ++i) sink.byte(255);
  } else {
    for (float c : {color.r, color.g, color.b}) {
      append_vtk_number(out, c);
      out.push_back(' ');
    }
    append_vtk_number(out, color.a);
    out.append("\n1 1 1 1\n");
  }
  return sink.maybe_flush();
}

Status write_sgrid_flag_arrays(VtkSink& sink, const std::optional<kg::NodeFlags>& flags, std::uint64_t nodes,
                               std::uint64_t split_points, std::uint64_t cells, const kg::GridBound& bounds,
                               const Color& color, bool binary) {
  if (!flags) return {};
  constexpr std::size_t kNodeArrays = std::size(kNodeFlags);
  constexpr std::size_t kCellArrays = std::size(kCellFlags);
  std::array<std::vector<std::uint8_t>, kNodeArrays> node_lists;
  std::array<std::vector<std::uint8_t>, kCellArrays> cell_lists;
  const std::uint64_t words = flags->flag_esize < 4 ? 0 : flags->node_count();
  for (auto& l : node_lists) l.reserve(words + split_points);
  for (auto& l : cell_lists) l.reserve(cells);
  for (std::uint64_t i = 0; i < words; ++i) {
    const std::uint32_t word = node_word(*flags, i);
    for (std::size_t f = 0; f < kNodeArrays; ++f) node_lists[f].push_back((word >> kNodeFlags[f].bit) & 1u);
    const auto pos = kg::grid_bounds_index_to_point(bounds, i);
    if (!pos) continue;
    const bool lowest_corner = pos->x < bounds.upper.x - 1 && pos->y < bounds.upper.y - 1 &&
                               pos->z < bounds.upper.z - 1 && ((word >> kg::SGRID_CELL_INACTIVE_BIT) & 1u) == 0;
    if (!lowest_corner) continue;
    for (std::size_t f = 0; f < kCellArrays; ++f) cell_lists[f].push_back((word >> kCellFlags[f].bit) & 1u);
  }
  for (auto& l : node_lists) l.insert(l.end(), split_points, std::uint8_t{2});

  for (std::size_t f = 0; f < kCellArrays; ++f)
    KYR_TRY_VOID(write_flag_array(sink, kCellFlags[f].name, cell_lists[f], binary));
  KYR_TRY_VOID(write_vtk_colors(sink, color, cells, binary));
  sink.text(fmt::format("POINT_DATA {}\n", nodes + split_points));
  for (std::size_t f = 0; f < kNodeArrays; ++f)
    KYR_TRY_VOID(write_flag_array(sink, kNodeFlags[f].name, node_lists[f], binary));
  return {};
}

Status write_vtk_sgrid_hexahedra(VtkSink& sink, const kg::SGrid& sgrid, const Color& color, bool binary,
                                 bool flags_as_property) {
  // The mask also checks that the positions cover every node of the bounds.
  KYR_TRY(const std::vector<std::uint8_t> mask, sgrid.inactive_cells());
  std::uint64_t live = 0;
  for (std::uint8_t m : mask) live += m == 0;
  const std::uint64_t n = sgrid.points.size();
  KYR_TRY_VOID(check_int32(binary, 9 * live, "cell list sizes"));
  KYR_TRY_VOID(check_int32(binary, n + sgrid.split_nodes.len(), "point counts"));

  sink.text(fmt::format("\nCELLS {} {}\n", live, 9 * live));
  std::string& out = sink.buffer();
  std::vector<kg::Point> split_points;
  std::unordered_map<PointKey, std::uint64_t, PointKeyHash> split_index;
  static constexpr std::array<std::array<std::int64_t, 3>, 8> kCorners = {
      {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}};
  static constexpr std::array<std::uint8_t, 8> kCornerCode = {0, 1, 3, 2, 4, 5, 7, 6};
  const kg::GridBound& b = sgrid.bounds;
  std::uint64_t cell = 0;
  for (std::int64_t w = b.lower.z; w < b.upper.z - 1; ++w)
    for (std::int64_t v = b.lower.y; v < b.upper.y - 1; ++v)
      for (std::int64_t u = b.lower.x; u < b.upper.x - 1; ++u, ++cell) {
        if (cell >= mask.size() || mask[cell] != 0) continue;
        if (binary) sink.i32(8);
        else out.append("8 ");
        for (std::size_t j = 0; j < 8; ++j) {
          const kg::GridPoint corner{u + kCorners[j][0], v + kCorners[j][1], w + kCorners[j][2]};
          const auto node = kg::grid_bounds_point_to_index(b, corner);
          if (!node) kyr_helper::panic("a corner of a cell lies outside the s-grid's bounds");
          std::uint64_t index = *node;
          if (const kg::FullSplitNode* split = sgrid.split_nodes.find(*node, kCornerCode[j])) {
            auto [it, inserted] = split_index.try_emplace(point_key(split->destination), split_points.size());
            if (inserted) split_points.push_back(split->destination);
            index = n + it->second;
          }
          if (binary) sink.i32(static_cast<std::int32_t>(index));
          else {
            append_decimal(out, index);
            out.push_back(' ');
          }
        }
        if (!binary) out.push_back('\n');
        KYR_TRY_VOID(sink.maybe_flush());
      }

  sink.text(fmt::format("\nCELL_TYPES {}\n", live));
  const std::string record = cell_type_record(12, binary);
  for (std::uint64_t i = 0; i < live; ++i) {
    if (binary) sink.binary(record);
    else out.append(record);
    KYR_TRY_VOID(sink.maybe_flush());
  }

  const bool wide = !all_fit_float(sgrid.points) || !all_fit_float(split_points);
  points_line(sink, n + split_points.size(), wide);
  auto put_point = [&](const kg::Point& p) { return put_vtk_point(sink, p, binary, wide); };
  for (const kg::Point& p : sgrid.points) KYR_TRY_VOID(put_point(p));
  for (const kg::Point& p : split_points) KYR_TRY_VOID(put_point(p));

  sink.text(fmt::format("\nCELL_DATA {}\n", live));
  // The arrays that follow the properties in this section keep their names.
  VtkArrayNames names;
  names.reserve(kColorsArray);
  names.reserve(kVtkGhostArray);
  if (flags_as_property && sgrid.node_flags)
    for (const FlagBit& f : kCellFlags) names.reserve(f.name);
  for (const auto& p : sgrid.common.properties)
    KYR_TRY_VOID(write_vtk_property(sink, p, names.take(p.name), binary, std::span<const std::uint8_t>(mask)));
  // Every property of the hexahedra is written as a cell array, whatever its alignment.
  KYR_TRY_VOID(write_vtk_ghosts(sink, sgrid.common.properties, GhostSection::AllAsCells, live, binary,
                                std::span<const std::uint8_t>(mask)));
  if (!flags_as_property) return write_vtk_colors(sink, color, live, binary);
  return write_sgrid_flag_arrays(sink, sgrid.node_flags, n, split_points.size(), live, b, color, binary);
}

namespace {

/// Whether u, v and w point along +x, +y and +z, as the structured points' spacings do.
bool along_world_axes(const kg::GridOrientation& o) {
  return o.u_direction.u > 0 && o.u_direction.v == 0 && o.u_direction.w == 0 && o.v_direction.u == 0 &&
         o.v_direction.v > 0 && o.v_direction.w == 0 && o.w_direction.u == 0 && o.w_direction.v == 0 &&
         o.w_direction.w > 0;
}

} // namespace

namespace {

/// The cell data of a regular grid's properties, one value per cell, u fastest.
Status write_grid_cell_data(VtkSink& sink, const kg::RegularGrid& grid, std::uint64_t cells, bool binary) {
  sink.text(fmt::format("CELL_DATA {}\n", cells));
  VtkArrayNames names;
  names.reserve(kVtkGhostArray);
  for (const auto& p : grid.common.properties)
    KYR_TRY_VOID(write_vtk_property(sink, p, names.take(p.name), binary, std::nullopt));
  return write_vtk_ghosts(sink, grid.common.properties, GhostSection::AllAsCells, cells, binary, std::nullopt);
}

/// A grid turned against x, y and z as a VTK structured grid: its cells' corners as points, half a
/// step either way of each value's place along every axis, u fastest, so that every cell keeps its
/// place; its values on the cells.
Status write_turned_grid(VtkSink& sink, const kg::RegularGrid& grid, bool binary) {
  const auto [nu, nv, nw] = kg::grid_bounds_extent(grid.bounds);
  const std::uint64_t corners = (nu + 1) * (nv + 1) * (nw + 1);
  KYR_TRY_VOID(check_int32(binary, corners, "point counts"));
  sink.text("DATASET STRUCTURED_GRID\n");
  sink.text(fmt::format("DIMENSIONS {} {} {}\n", nu + 1, nv + 1, nw + 1));
  const kg::GridBound& b = grid.bounds;
  std::vector<kg::Point> points;
  points.reserve(corners);
  for (std::int64_t k = b.lower.z; k <= b.upper.z; ++k)
    for (std::int64_t j = b.lower.y; j <= b.upper.y; ++j)
      for (std::int64_t i = b.lower.x; i <= b.upper.x; ++i)
        points.push_back(kg::grid_local_to_world(
            grid.common.origin, grid.orientation,
            {static_cast<double>(i) - 0.5, static_cast<double>(j) - 0.5, static_cast<double>(k) - 0.5}));
  KYR_TRY_VOID(write_vtk_points(sink, points, binary));
  sink.text("\n");
  return write_grid_cell_data(sink, grid, nu * nv * nw, binary);
}

} // namespace

Status write_vtk_structured_points(VtkSink& sink, const kg::RegularGrid& given, bool binary) {
  // The format holds a spacing per axis of x, y and z: a grid whose axes lie along them in
  // another order or way is rewritten along +x, +y and +z (each cell in its place); a grid turned
  // against them is no structured points, and is written as the structured grid of its cells'
  // corners.
  std::optional<kg::RegularGrid> rewritten;
  if (!along_world_axes(given.orientation)) {
    rewritten = given;
    if (!grid_along_world_axes(*rewritten)) return write_turned_grid(sink, given, binary);
  }
  const kg::RegularGrid& grid = rewritten ? *rewritten : given;
  sink.text("DATASET STRUCTURED_POINTS\n");
  const auto [nu, nv, nw] = kg::grid_bounds_extent(grid.bounds);
  sink.text(fmt::format("DIMENSIONS {} {} {}\n", nu + 1, nv + 1, nw + 1));
  const kg::Point& o = grid.common.origin;
  const kg::Vec3& u = grid.orientation.u_direction;
  const kg::Vec3& v = grid.orientation.v_direction;
  const kg::Vec3& w = grid.orientation.w_direction;
  const double lu = static_cast<double>(grid.bounds.lower.x);
  const double lv = static_cast<double>(grid.bounds.lower.y);
  const double lw = static_cast<double>(grid.bounds.lower.z);
  // The grid's origin is the place of its first value, which the cell data puts at the centre of
  // the first cell: ORIGIN is that cell's corner, the origin moved by the lower bound along each
  // step vector (summed in this order) and back half a spacing.
  const double sx = direction_length(u), sy = direction_length(v), sz = direction_length(w);
  const double ox = (((o.x + lu * u.u) + lv * v.u) + lw * w.u) - 0.5 * sx;
  const double oy = (((o.y + lu * u.v) + lv * v.v) + lw * w.v) - 0.5 * sy;
  const double oz = (((o.z + lu * u.w) + lv * v.w) + lw * w.w) - 0.5 * sz;
  std::string& out = sink.buffer();
  auto triple = [&](std::string_view keyword, double a, double b2, double c) {
    out.append(keyword);
    out.push_back(' ');
    append_vtk_number(out, a);
    out.push_back(' ');
    append_vtk_number(out, b2);
    out.push_back(' ');
    append_vtk_number(out, c);
    out.push_back('\n');
  };
  triple("ORIGIN", ox, oy, oz);
  triple("SPACING", sx, sy, sz);
  return write_grid_cell_data(sink, grid, nu * nv * nw, binary);
}

// ---- The file ----

namespace {

std::string_view dataset_line(kg::GeometryTag tag) {
  switch (tag) {
  case kg::GeometryTag::PointSet: return "DATASET POLYDATA\n";
  case kg::GeometryTag::Voxet:
  case kg::GeometryTag::ElevationGrid:
  case kg::GeometryTag::Segy3D: return ""; // structured points or grid: the grid's own writer says which
  default: return "DATASET UNSTRUCTURED_GRID\n";
  }
}

template <typename P>
Status check_mesh_counts(const kg::Mesh<P>& m) {
  constexpr std::uint64_t k = std::tuple_size_v<decltype(P{}.vertices)>;
  KYR_TRY_VOID(check_int32(true, m.points.size(), "point counts"));
  return check_int32(true, (k + 1) * m.primitives.size(), "cell list sizes");
}

/// The BINARY limits that can be known before the file is begun.
Status check_binary_counts(const kg::BufferedGeometry& g) {
  if (const auto* ps = g.get_if<kg::PointSet>()) {
    KYR_TRY_VOID(check_int32(true, ps->points.size(), "point counts"));
    return check_int32(true, 2 * ps->points.size(), "vertex list sizes");
  }
  if (const auto* sg = g.get_if<kg::SGrid>()) return check_int32(true, sg->points.size(), "point counts");
  if (const auto* m = g.get_if<kg::LineMesh>()) return check_mesh_counts(*m);
  if (const auto* m = g.get_if<kg::TriangleMesh>()) return check_mesh_counts(*m);
  if (const auto* m = g.get_if<kg::TetrahedralMesh>()) return check_mesh_counts(*m);
  return {};
}

Status write_body(VtkSink& sink, kg::BufferedGeometry& geometry, bool binary, bool as_grid, bool flags_as_property) {
  const Color color = pick_preferred_color(geometry.common().attributes, PreferredColor::Constrained);
  switch (geometry.tag()) {
  case kg::GeometryTag::PointSet: {
    const auto& ps = std::get<kg::PointSet>(geometry.record());
    const std::uint64_t n = ps.points.size();
    KYR_TRY_VOID(write_vtk_points(sink, ps.points, binary));
    KYR_TRY_VOID(write_vtk_vertices(sink, n, binary));
    sink.text(fmt::format("\nPOINT_DATA {}\n", n));
    VtkArrayNames names;
    names.reserve(kColorsArray);
    names.reserve(kVtkGhostArray);
    for (const auto& p : ps.common.properties)
      if (p.alignment == kg::PropertyAlignment::PointAligned)
        KYR_TRY_VOID(write_vtk_property(sink, p, names.take(p.name), binary, std::nullopt));
    KYR_TRY_VOID(write_vtk_ghosts(sink, ps.common.properties, GhostSection::Points, n, binary, std::nullopt));
    return write_vtk_colors(sink, color, n, binary);
  }
  case kg::GeometryTag::Tin:
    return write_vtk_triangles(sink, std::get<kg::TriangleMesh>(geometry.record()), color, binary);
  case kg::GeometryTag::MultiLine:
  case kg::GeometryTag::Segy2D:
    return write_vtk_lines(sink, std::get<kg::LineMesh>(geometry.record()), color, binary);
  case kg::GeometryTag::Tetrahedral:
    return write_vtk_tetrahedra(sink, std::get<kg::TetrahedralMesh>(geometry.record()), color, binary);
  case kg::GeometryTag::SGrid: {
    auto& sgrid = std::get<kg::SGrid>(geometry.record());
    if (as_grid) return write_vtk_sgrid_hexahedra(sink, sgrid, color, binary, flags_as_property);
    KYR_TRY(auto solid, kg::convert_to_solid(std::move(sgrid), true, false));
    if (binary) KYR_TRY_VOID(check_mesh_counts(solid));
    return write_vtk_tetrahedra(sink, solid, color, binary);
  }
  case kg::GeometryTag::Voxet:
  case kg::GeometryTag::ElevationGrid:
  case kg::GeometryTag::Segy3D:
    return write_vtk_structured_points(sink, std::get<kg::RegularGrid>(geometry.record()), binary);
  case kg::GeometryTag::Profile:
  case kg::GeometryTag::Collection: break;
  }
  kyr_helper::panic("a profile or collection reached the VTK file writer unmerged");
}

} // namespace

Status write_vtk_geometry(OutputTarget& target, kg::BufferedGeometry geometry, std::string_view name, bool binary,
                          bool write_sgrid_as_grid, bool write_sgrid_flags_as_property) {
  if (geometry.is_subdivided()) {
    KYR_TRY(auto single, kg::into_single_geometry(std::move(geometry)));
    geometry = std::move(single);
  }
  // Structured points hold no heights: an elevation grid with them, two nodes or more along u
  // and v, is written as its triangulated surface (a point per present height, its values on the
  // points), as the other mesh formats write it, instead of as a flat grid without its heights.
  if (geometry.tag() == kg::GeometryTag::ElevationGrid) {
    const auto& grid = std::get<kg::RegularGrid>(geometry.record());
    const auto [nu, nv, nw] = kg::grid_bounds_extent(grid.bounds);
    if (grid.elevation && nu >= 2 && nv >= 2) {
      KYR_TRY(auto surface, elevation_grid_surface(std::get<kg::RegularGrid>(std::move(geometry).take_record())));
      for (auto& p : surface.common.properties) p.alignment = kg::PropertyAlignment::PointAligned;
      geometry = kg::BufferedGeometry::tin(std::move(surface));
    }
  }
  // The BINARY flavour cannot hold more than 2^31 - 1 points or cell list entries: refuse such a
  // geometry before its file is begun rather than wrap the numbers.
  if (binary) KYR_TRY_VOID(check_binary_counts(geometry));
  KYR_TRY(OutputFile file, target.open_file(name, "vtk"));
  KYR_TRACE(kTarget, "Converting {} to .vtk", file.name());
  VtkSink sink(std::move(file));
  sink.text("# vtk DataFile Version 3.0\nvtk output\n");
  sink.text(binary ? "BINARY\n" : "ASCII\n");
  sink.text(dataset_line(geometry.tag()));
  Status body = write_body(sink, geometry, binary, write_sgrid_as_grid, write_sgrid_flags_as_property);
  // What was written before a failure stays in the file.
  Status flushed = sink.flush();
  if (!body) return body;
  return flushed;
}

std::string ParaviewGeometryWriter::debug_text() const {
  if (!binary_) return kyr_helper::debug_text(settings_);
  return kyr_helper::debug_text(
      ParaviewBinaryWriter{settings_.write_sgrid_as_grid, settings_.write_sgrid_flags_as_property});
}

Status ParaviewGeometryWriter::write_file(OutputTarget& target, GeometrySource& source) const {
  KYR_SPAN(span, kTarget, "write_file");
  const std::string name = source.name();
  KYR_TRY(auto geometry, source.load());
  KYR_TRY(auto single, kg::into_single_geometry(std::move(geometry)));
  return write_vtk_geometry(target, std::move(single), name, binary_, settings_.write_sgrid_as_grid,
                            settings_.write_sgrid_flags_as_property);
}

} // namespace kyr_writers::paraview
