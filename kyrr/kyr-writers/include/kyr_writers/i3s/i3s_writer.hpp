#pragma once
// The I3S writer: one geometry (point set, TIN or multiline) as an I3S 1.6 scene layer package
// (".slpk"). The layer is laid out as plain files in the writer's own temporary directory (two
// nodes: "root" and its single child "0", which holds all data), then packed into a ZIP archive
// of stored entries, every file but "metadata.json" gzip-compressed with ".gz" added to its name.
// The entries follow the order in which the layer writer created the files, so packages are
// reproducible apart from the entries' modification time.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kyr_helper/json_text.hpp"
#include "kyr_writers/options.hpp"
#include "kyr_writers/writer.hpp"

namespace kyr_writers::i3s {

namespace fs = std::filesystem;

/// The layer types, as the documents name them.
enum class LayerType : std::uint8_t { Object3D, Point, IntegratedMesh };
std::string_view layer_type_name(LayerType t);

/// Axis-aligned box: xmin, ymin, zmin, xmax, ymax, zmax.
using LayerBox = std::array<double, 6>;
/// Bounding sphere: centre x, y, z and radius.
using Sphere = std::array<double, 4>;

/// The sphere around the box: its centre, and half the diagonal as radius.
Sphere box_sphere(const LayerBox& box);

/// The colour of mesh layers from the geometry's attributes (the first colour attribute, each
/// component times 255 clamped to 0..255 and truncated), as red, green, blue, alpha; without one
/// 60, 120, 180, 200.
std::array<std::uint8_t, 4> layer_colour(const kyr_geometry::AttributeList& attributes);

// ---- geometry buffer ----------------------------------------------------------------------

enum class ValueType : std::uint8_t { UInt8, UInt16, UInt32, UInt64, Int16, Int32, Int64, Float32, Float64, String };
std::string_view value_type_name(ValueType t);

/// Where one attribute lies in a geometry buffer.
struct AttributeView {
  std::string_view name;
  std::int32_t byte_offset = 0;
  std::int32_t count = 0;
  ValueType value_type = ValueType::Float32;
  std::uint8_t values_per_element = 0;
};

struct GeometryBuffer {
  std::vector<std::uint8_t> bytes;
  /// position, normal, uv0, color.
  std::vector<AttributeView> vertex_attributes;
  /// id, faceRange.
  std::vector<AttributeView> feature_attributes;
  /// Primitives written (the feature's face range is 0 .. primitives - 1).
  std::uint64_t primitives = 0;
};

/// The geometry buffer of a TIN or multiline: non-indexed vertices (positions relative to the
/// box centre, normals, planar texture coordinates over the box, colours), then the feature's id
/// and face range. A vertex whose triangles have no area (or whose summed normals vanish) gets
/// the normal (0, 0, 1), counted in one warning. Fails for a mesh without primitives, a primitive
/// index past the vertex list, and beyond the format's 32-bit sizes.
Result<GeometryBuffer> build_mesh_geometry_buffer(const BufferedGeometry& geometry, const LayerBox& box,
                                                  std::array<std::uint8_t, 4> colour);

// ---- layer --------------------------------------------------------------------------------

/// The writer's settings and its temporary directory (removed with everything below it when
/// the writer is destroyed).
class I3SGeometryWriter final : public GeometryWriter {
public:
  /// Creates the temporary directory (".tmp" and 20 random letters and digits in the system's
  /// temporary directory).
  static Result<I3SGeometryWriter> create(MissingI3SData missing_data);
  I3SGeometryWriter(I3SGeometryWriter&& other) noexcept;
  I3SGeometryWriter& operator=(I3SGeometryWriter&&) = delete;
  ~I3SGeometryWriter() override;

  std::string debug_text() const override;
  /// Loads the geometry, merges a profile or collection into one, writes its layer and packs it
  /// as "<name>.slpk" into the target.
  Status write_file(OutputTarget& target, GeometrySource& source) const override;

  const I3SWriter& settings() const { return settings_; }

private:
  explicit I3SGeometryWriter(I3SWriter settings) : settings_(std::move(settings)) {}
  I3SWriter settings_;
};

/// The writer for the writer selection.
Result<I3SGeometryWriter> i3s_writer_new(MissingI3SData missing_data);

/// What the writer needs of a download: the SRS as WKT (the empty SRS when there is none,
/// whose spatial reference cannot be built) and the feature id, stored as a 32-bit id. Fails
/// with the spatial reference's or GDAL's error, then with "Expected a feature id" when no id
/// is given, and when the id does not fit 32 bits.
Result<MissingI3SData> i3s_missing_data(const std::optional<kyr_geometry::Srs>& srs,
                                        std::optional<std::int64_t> feature_id);

/// The name of the layer directory for a geometry name: the file-name sanitising rule, and a
/// name of dots only (".", "..") or an empty one made harmless, so the directory always lies
/// directly inside the writer's directory. A name longer than `kMaxLayerDirName` bytes keeps its
/// beginning and ends in "_" and 16 hex digits of a hash of the geometry name.
inline constexpr std::size_t kMaxLayerDirName = 200;
std::string layer_dir_name(std::string_view geometry_name);

/// A written layer: its directory name and its files (relative to the layer directory, "/"
/// between components) in the order they were created.
struct WrittenLayer {
  std::string dir_name;
  std::vector<std::string> files;
};

/// Writes the layer of one geometry into `work_dir`/layer_dir_name(name). Every check comes
/// before the first directory is created.
Result<WrittenLayer> write_scene_layer(const I3SWriter& writer, const fs::path& work_dir,
                                       const BufferedGeometry& geometry);

/// The whole file as one gzip stream (DEFLATE at the default level; header without time or name).
Result<std::vector<std::uint8_t>> gzip_file(const fs::path& file);

/// Packs the layer into "<dir_name>.slpk" in the target. The archive is built completely beside
/// the layer first, so a failure leaves no package in the target; the layer directory is
/// removed afterwards.
Status make_scene_layer_package(const fs::path& work_dir, OutputTarget& target, const WrittenLayer& layer);

} // namespace kyr_writers::i3s
