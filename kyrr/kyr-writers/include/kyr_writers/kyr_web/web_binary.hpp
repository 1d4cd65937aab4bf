#pragma once
// The web viewer's binary format: per geometry a few headerless little-endian array files
// (coordinates, triangle or line-strip indices, normals, colours, texture coordinates), one
// compact JSON document naming them with the geometry's placement box and property map, and per
// point-set property a value file (plus a no-data flag file, or a lookup table for texts). Voxets
// and SEG-Y volumes give the eight corners of their box; a profile with profile data gives its
// position line, one coordinates (and colours) file per sub-feature kind, an attribute file per
// part and a profile document.
//
// Every file is a new registration in the output set (a base name already used in the write gets
// "_1", "_2", ...), and documents name files by their registered names only. Arrays are streamed
// through a staging buffer into the output set's files, value by value or encoded a run of
// values at a time.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_helper/json_text.hpp"
#include "kyr_helper/little_endian.hpp"
#include "kyr_helper/uninitialized_allocator.hpp"
#include "kyr_writers/options.hpp"
#include "kyr_writers/output.hpp"
#include "kyr_writers/writer.hpp"

namespace kyr_writers::kyr_web {

namespace kg = kyr_geometry;

/// Three numbers as a JSON array.
inline kyr_helper::JsonValue triple(const std::array<double, 3>& a) {
  auto o = kyr_helper::JsonValue::array();
  for (double v : a) o.push(v);
  return o;
}
using kyr_helper::JsonValue;

// ---- array files ---------------------------------------------------------------------------------

using kyr_helper::store_le;

/// Bytes staged by an ArrayWriter before they go to its file, and the bytes of a run of values
/// it encodes while the run before is written: large enough that a file's writes cost few calls,
/// small enough to stay in the cache between the encoding and the write.
inline constexpr std::size_t kArrayRunBytes = std::size_t{1} << 20;
/// Bytes of a block of values encoded on its own, several blocks of a run at once.
inline constexpr std::size_t kArrayBlockBytes = std::size_t{1} << 16;

/// Little-endian elements appended to one output file through a staging buffer, which grows to
/// kArrayRunBytes as values arrive. Call `finish()` once at the end; a write error of a full
/// buffer is kept and returned by it, and later values are dropped.
class ArrayWriter {
public:
  /// Encodes elements [first, last), block `block` of an array, at `out`: (last - first) times
  /// the element width in bytes.
  using EncodeBlock = std::function<void(std::size_t block, std::size_t first, std::size_t last, std::uint8_t* out)>;
  /// Elements per block of put_encoded for elements of `width` bytes: block b holds elements
  /// [b * n, (b + 1) * n), the last block the rest.
  static std::size_t block_elements(std::size_t width) {
    return width >= kArrayBlockBytes ? 1 : kArrayBlockBytes / width;
  }
  /// Blocks of put_encoded for `count` elements of `width` bytes (none for none).
  static std::size_t block_count(std::size_t count, std::size_t width) {
    return count == 0 ? 0 : (count - 1) / block_elements(width) + 1;
  }

  explicit ArrayWriter(OutputFile file) : file_(std::move(file)) {}
  ArrayWriter(const ArrayWriter&) = delete;
  ArrayWriter& operator=(const ArrayWriter&) = delete;
  ArrayWriter(ArrayWriter&&) = default;

  void f32(float v) { u32(std::bit_cast<std::uint32_t>(v)); }
  void f64(double v) { i64(std::bit_cast<std::int64_t>(v)); }
  void u8(std::uint8_t v) { put(&v, 1); }
  void u16(std::uint16_t v) { put_le(v); }
  void u32(std::uint32_t v) { put_le(v); }
  void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
  void i64(std::int64_t v) { put_le(static_cast<std::uint64_t>(v)); }
  void u64(std::uint64_t v) { put_le(v); }
  /// Three doubles as three float32.
  void vec3_f32(double x, double y, double z) {
    f32(static_cast<float>(x));
    f32(static_cast<float>(y));
    f32(static_cast<float>(z));
  }
  /// Appends `count` elements of `width` bytes each, as `encode` writes them block by block. The
  /// blocks of a run are encoded in parallel on worker threads, and the next run is encoded while
  /// one is written to the file. `encode` runs for several blocks at once: what it gathers
  /// besides the bytes goes to per-block slots, to be combined in block order afterwards. It must
  /// not touch this writer.
  void put_encoded(std::size_t count, std::size_t width, const EncodeBlock& encode);
  /// Writes out what is staged; the first write error met.
  Status finish();
  const std::string& name() const { return file_.name(); }

private:
  using Buffer = std::vector<std::uint8_t, kyr_helper::UninitializedAllocator<std::uint8_t>>;
  template <typename U>
  void put_le(U v) {
    std::uint8_t bytes[sizeof(U)];
    store_le(bytes, v);
    put(bytes, sizeof bytes);
  }
  void put(const void* bytes, std::size_t n) {
    if (n > buffer_.size() - used_) make_room();
    std::memcpy(buffer_.data() + used_, bytes, n);
    used_ += n;
  }
  /// Grows the staging buffer, or writes it out once it has its full size.
  void make_room();
  void flush();
  void write_out(const std::uint8_t* bytes, std::size_t n);
  OutputFile file_;
  Buffer buffer_; // its size is the staging room; bytes [0, used_) are staged
  std::size_t used_ = 0;
  std::optional<ErrorReport> error_;
};

/// A new registration of (base name, "bin") as an array writer.
Result<ArrayWriter> open_array_file(OutputTarget& target, std::string_view base);

/// Appends the points as float32 offsets from `origin`, x, y and z for each.
void put_float_offsets(ArrayWriter& out, std::span<const kg::Point> points, const kg::Point& origin);

/// The placement box of a geometry: the origin of its oriented box, and the lengths of the box's
/// three edge vectors.
struct PlacementBox {
  kg::Point origin;
  std::array<double, 3> size{};
  /// origin + size / 2 per axis.
  std::array<double, 3> centre() const;
};
PlacementBox box_size_and_centre(const kg::BoundingBox& box);

/// One coordinate quantised over [origin, origin + size] to 0..65535: floor((c - origin) * s +
/// 0.5) with s = 65535 / size (65535 when size is below the double epsilon), clamped; NaN gives 0.
std::uint16_t quantise_coordinate(double c, double origin, double size);

/// The unit normal of every vertex: the normalised sum of the unit normals of the triangles that
/// use it (a triangle naming a vertex twice counts twice; degenerate triangles add nothing),
/// (0, 0, 0) for an unused vertex. A used vertex whose sum cannot be normalised fails with
/// NormalizedZeroNormal. Indices must lie below the vertex count (checked by the callers).
Result<std::vector<std::array<double, 3>>> vertex_normals(std::span<const kg::Point> points,
                                                          std::span<const kg::Triangle> triangles);

/// Fails when an index of a triangle lies at or past the vertex count or does not fit 32 bits.
Status check_triangle_indices(const kg::TriangleMesh& mesh);
/// Fails when a segment index lies at or past the vertex count or above 2^31 - 1.
Status check_segment_indices(const kg::LineMesh& lines);

/// Appends the segments as index strips (int32, each strip ended by -1). Indices must have been
/// checked.
void write_index_strips(ArrayWriter& out, std::span<const kg::Segment> segments);

/// The registered names of a mesh's array files.
struct MeshArrayNames {
  std::string coord;
  std::string index;
  std::string normal;
  std::string colors; // empty without colours
  std::optional<std::pair<std::string, std::optional<std::string>>> texture;
};

/// Per-vertex colours of a mesh (RGBA bytes) and the prefix of its file names.
struct MeshColors {
  std::span<const std::array<std::uint8_t, 4>> rgba;
  std::string prefix;
};

/// A mesh's coordinate, index and normal files, then either its colour file (with colours:
/// quantised coordinates over the box, names prefixed) or its texture coordinates (without
/// colours, float32 offsets from the origin, when a texture image is given).
Result<MeshArrayNames> write_mesh_arrays(OutputTarget& target, const std::optional<std::string>& texture_image,
                                         const kg::TriangleMesh& mesh, std::optional<MeshColors> colors,
                                         bool with_alpha, const PlacementBox& box);

struct LineArrayNames {
  std::string coord;
  std::string index;
};
/// A line set's quantised coordinates (prefix "_line_coord") and index strips (prefix
/// "_line_index").
Result<LineArrayNames> write_line_arrays(OutputTarget& target, const kg::LineMesh& lines, const PlacementBox& box,
                                         std::string_view prefix);

/// The texture coordinates "texcoord" of the vertices: the "tex_u"/"tex_v" Float64 vertex
/// properties where both exist (a missing value falls back to the planar projection), else the
/// projection onto the box's x-y extent. Nothing without an image; the image must exist. Gives
/// the registered file name and the image's file name (absent when not valid UTF-8).
Result<std::optional<std::pair<std::string, std::optional<std::string>>>> write_texture_coords(
    OutputTarget& target, const std::optional<std::string>& texture_image, std::span<const kg::Point> points,
    std::span<const kg::GeometryProperty> properties, const PlacementBox& box);

// ---- documents -----------------------------------------------------------------------------------

/// The web format's data type names, in their code order 0 to 9.
std::string_view web_data_type_name(kg::PropertyValueType type);

/// The description of one written property.
struct PropertyMetadata {
  kg::PropertyAlignment alignment = kg::PropertyAlignment::PointAligned;
  kg::PropertyValueType type = kg::PropertyValueType::Int64;
  std::uint64_t count = 0;
  std::uint64_t no_data_count = 0;
  std::string property_value_data;
  std::optional<std::string> property_no_data_flags;
  std::optional<std::string> property_lookup_table;
  std::optional<std::uint64_t> lookup_table_size;
  std::optional<JsonValue> min_value;
  std::optional<JsonValue> max_value;
};
JsonValue property_metadata_json(const PropertyMetadata& m);

/// Property name -> metadata, in the order the properties were written (a name written again
/// replaces its entry in place).
class PropertyMap {
public:
  void insert(std::string name, PropertyMetadata metadata);
  const std::vector<std::pair<std::string, PropertyMetadata>>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }

private:
  std::vector<std::pair<std::string, PropertyMetadata>> entries_;
};

/// What a geometry document names besides its box.
struct GeometryDocumentFields {
  std::optional<std::string> positions, indices, normals;
  std::optional<bool> flip_normal;
  std::optional<std::string> texture_coords, texture;
  std::optional<double> texture_orientation_x, texture_orientation_y, texture_orientation_z;
};

/// The document text: the present keys in declared order, the box, and "property_map" when it
/// has entries.
std::string geometry_document_text(const GeometryDocumentFields& fields, const kg::BoundingBox& box,
                                   const PropertyMap& properties);

/// The eight corners of a grid's oriented box as {"P1":{"x":..,"y":..,"z":..},...,"P8":...}:
/// P1..P4 around the origin's face (O, O+A, O+A+B, O+B), P5..P8 the same moved by C.
std::string outline_corners_json(const kg::RegularGrid& grid);

/// The texture scale of a slice image padded to power-of-two sides: (width / p(width), height /
/// p(height)), p(n) the smallest power of two not below n (1 below 2); (1, 1) unpadded.
std::pair<double, double> slice_texture_scale(std::uint64_t width, std::uint64_t height, bool padded);

// ---- properties and attributes -------------------------------------------------------------------

/// The date-time written for a missing time stamp (-27258-04-20 21:11:54.523), and milliseconds
/// since 1970-01-01 of a date-time (sub-millisecond parts cut off).
kyr_helper::DateTime missing_date_time();
std::int64_t date_time_to_millis(const kyr_helper::DateTime& t);

/// The value files of one point-set property (its name with "bin"; "_nodataflags" for the
/// numeric and time types; "_lookup" with "json" for texts) and its metadata. List types get an
/// empty value file and a warning.
Result<PropertyMetadata> write_point_set_property(OutputTarget& target, const kg::GeometryProperty& property);
/// Every property in list order into the map; the first failure ends the walk. `written(i)` is
/// called once the files of property i are written.
Status write_point_set_property_files(OutputTarget& target, std::span<const kg::GeometryProperty> properties,
                                      PropertyMap& map, const std::function<void(std::size_t)>& written = {});

enum class WebValueType : std::uint8_t { FLOAT = 0, STRING = 1, INT = 2, BOOL = 3, NULL_ = 4 };
std::string_view web_value_type_name(WebValueType t);

/// One typed attribute record of a profile part.
struct WebAttributeRecord {
  std::string name;
  std::optional<std::string> alias;
  JsonValue value;
  std::optional<WebAccessLevel> access_level;
  WebValueType type = WebValueType::NULL_;
};
JsonValue web_attribute_json(const WebAttributeRecord& r);

/// Appends the records of one attribute value: one per value, four FLOAT records
/// ("color_red", "color_green", "color_blue", "style_transparency" = 1 - a, float32 widened) for
/// a colour, a time stamp as the STRING of its milliseconds.
void attribute_to_web_attributes(std::vector<WebAttributeRecord>& records, std::optional<WebAccessLevel> access_level,
                                 std::string_view name, const std::optional<std::string>& alias,
                                 const kg::ObjectAttributeValue& value);

/// The text of a text attribute value; the empty text for a value of any other kind.
std::string string_value_or_empty(const kg::ObjectAttributeValue& value);

/// A colour as {"a":..,"r":..,"g":..,"b":..}, each float32 in its own shortest form.
JsonValue web_colour_json(const kg::Color& c);

/// The attribute file (gid "_attrs", "json") of one profile part; returns its registered name.
Result<std::string> write_profile_attributes(OutputTarget& target, std::int64_t gid, std::int64_t fallback_gid,
                                             const kg::AttributeList& attributes, const ProfileLineData& profile_data);

// ---- the writers ---------------------------------------------------------------------------------

/// One geometry in the binary format; returns the registered name of its document (none for the
/// kinds that write none). With `name_by_gid` the coordinate, line index and document names start
/// with the "m_gid" value.
Result<std::optional<std::string>> write_web_geometry(OutputTarget& target, kg::BufferedGeometry geometry,
                                                      const X3domOptions& texture, bool name_by_gid);

/// A profile with its position line, sub-feature files, attribute files and document.
Status write_profile(OutputTarget& target, kg::BufferedGeometry profile, const ProfileLineData& profile_data);

/// The writer of the format KYRWEBBIN.
class KyrWebBinaryGeometryWriter final : public GeometryWriter {
public:
  explicit KyrWebBinaryGeometryWriter(KyrWebBinaryWriter settings) : settings_(std::move(settings)) {}
  std::string debug_text() const override;
  Status write_file(OutputTarget& target, GeometrySource& source) const override;
  const KyrWebBinaryWriter& settings() const { return settings_; }

private:
  KyrWebBinaryWriter settings_;
};

} // namespace kyr_writers::kyr_web
