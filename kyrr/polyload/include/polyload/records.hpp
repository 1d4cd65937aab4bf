#pragma once
// The records the OBJ and MTL loader shares with its callers: load options, the error kinds of
// the whole package, face corners, meshes and models, materials and the material library result,
// and the callback through which the OBJ loader asks for a material library.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kyr_helper/debug_text.hpp"

namespace polyload {

struct ObjLoadOptions {
  bool unified_index = false;     ///< one index list over distinct (position, texcoord, normal)
  bool triangulate_faces = false; ///< every face becomes triangles
  bool skip_points = false;       ///< faces of one corner are left out
  bool skip_lines = false;        ///< faces of two corners are left out
  /// The most models a load gives: one more fails it with TooManyModels before it is built.
  std::uint64_t most_models = ~std::uint64_t{0};
};

enum class ObjLoadError : std::uint8_t {
  OpenFileFailed = 0,
  ReadError = 1,
  UnrecognizedCharacter = 2,
  PositionParseError = 3,
  NormalParseError = 4,
  TexcoordParseError = 5,
  FaceParseError = 6,
  MaterialParseError = 7,
  InvalidObjectName = 8,
  InvalidPolygon = 9,
  FaceVertexOutOfBounds = 10,
  FaceTexCoordOutOfBounds = 11,
  FaceNormalOutOfBounds = 12,
  FaceColorOutOfBounds = 13,
  InvalidLoadOptionConfig = 14,
  GenericFailure = 15,
  NonFiniteCoordinate = 16, ///< a vertex position of infinity or NaN (written so or out of range)
  TooManyModels = 17,       ///< more models than ObjLoadOptions::most_models
};

/// The kind's name ("FaceParseError").
std::string_view name_of(ObjLoadError e);
/// The kind's message ("face parse error").
std::string error_message(ObjLoadError e);
void debug_write(kyr_helper::DebugWriter& w, ObjLoadError e);

template <typename T>
using LoadResult = std::expected<T, ObjLoadError>;

/// The index value of a corner piece that was not given.
inline constexpr std::uint64_t kNotGiven = ~std::uint64_t{0};

/// One face corner: zero-based indices into the values of each kind read so far.
struct VertexRef {
  std::uint64_t position_index = kNotGiven;
  std::uint64_t texcoord_index = kNotGiven;
  std::uint64_t normal_index = kNotGiven;
  friend bool operator==(const VertexRef&, const VertexRef&) = default;
};

/// The faces waiting for the next model cut, kept flat: the corners of all faces in order and
/// the corner count of each face. A face of 1 corner is a point, 2 a line, 3 a triangle, 4 a
/// quad, 0 or 5 and more a polygon.
struct PendingFaces {
  std::vector<VertexRef> corners;
  std::vector<std::uint32_t> counts;
  /// Faces of four or more corners, which are cut into triangles: the face's number in `counts`
  /// and its line, in order, so that a face whose cut finds a fault can be named.
  std::vector<std::pair<std::size_t, std::uint64_t>> polygon_lines;
  bool empty() const { return counts.empty(); }
  void clear() {
    corners.clear();
    counts.clear();
    polygon_lines.clear();
  }
};

/// A face whose cut into triangles found a fault: its line, the fault (a value of
/// kyr_geometryhelper::PolygonCutFault) and whether its triangles were left out.
struct FaceCutFault {
  std::uint64_t line = 0;
  int fault = 0;
  bool left_out = false;
  friend bool operator==(const FaceCutFault&, const FaceCutFault&) = default;
};

/// The mesh of one model. `T` is the precision of positions, texture coordinates and normals.
template <typename T>
struct ObjMesh {
  std::optional<std::size_t> material_index;
  std::vector<T> positions;
  std::vector<float> vertex_colors;
  std::vector<T> normals;
  std::vector<T> texcoords;
  std::vector<std::uint32_t> indices;
  std::vector<std::uint32_t> face_sizes;
  /// With `triangulate_faces`: the faces whose cut found a fault, in file order.
  std::vector<FaceCutFault> cut_faults;
  std::vector<std::uint32_t> texcoord_indices; ///< separate index lists only
  std::vector<std::uint32_t> normal_indices;   ///< separate index lists only
  /// Unified index only: the output vertex of each texture-coordinate pair (a vertex whose
  /// corner named no texture coordinate has none), so that callers can place the pairs.
  std::vector<std::uint32_t> texcoord_vertices;
  friend bool operator==(const ObjMesh&, const ObjMesh&) = default;
};

template <typename T>
struct ObjModel {
  ObjMesh<T> model_mesh;
  std::string model_name;
  friend bool operator==(const ObjModel&, const ObjModel&) = default;
};

struct Material {
  std::string name;
  std::array<float, 3> ambient{0, 0, 0};
  std::array<float, 3> diffuse{0, 0, 0};
  std::array<float, 3> specular{0, 0, 0};
  float shininess = 0;
  float dissolve = 1;
  float optical_density = 1;
  std::string ambient_texture;
  std::string diffuse_texture;
  std::string specular_texture;
  std::string normal_texture;
  std::string shininess_texture;
  std::string dissolve_texture;
  std::optional<std::uint8_t> illumination_model;
  std::map<std::string, std::string, std::less<>> other_statements;
  friend bool operator==(const Material&, const Material&) = default;
};

/// The result of loading one material library.
struct MaterialLibrary {
  std::vector<Material> materials;
  std::unordered_map<std::string, std::size_t> material_by_name;
};

/// Asked for each "mtllib" statement with its library path.
using MaterialLoader = std::function<LoadResult<MaterialLibrary>(std::string_view)>;

/// A byte source read front to back. `read` fills up to `buf.size()` bytes and answers the
/// count (0 at the end) or nullopt when the source fails.
class ByteSource {
public:
  virtual ~ByteSource() = default;
  virtual std::optional<std::size_t> read(std::span<char> buf) = 0;
};

/// A byte source over bytes it does not own.
class MemorySource final : public ByteSource {
public:
  explicit MemorySource(std::string_view bytes) : rest_(bytes) {}
  std::optional<std::size_t> read(std::span<char> buf) override;

private:
  std::string_view rest_;
};

} // namespace polyload
