#pragma once
// The OBJ text loader: reads statements line by line, holds the vertex data they declare, cuts
// faces into models at "o", "g" and material changes, asks the caller's callback for every
// material library named, and builds each model's mesh (unified or separate index lists).

#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "polyload/records.hpp"

namespace polyload {

/// The flat value lists of a load: 3 position values per "v", 3 colour values per coloured "v",
/// 2 per "vt", 3 per "vn".
template <typename T>
struct ObjValues {
  std::vector<T> positions;
  std::vector<float> colors;
  std::vector<T> texcoords;
  std::vector<T> normals;
};

/// The models, and the material list or the error of the last library that failed when none
/// delivered a material; the number of "v" statements and the line of the first.
template <typename T>
struct ObjLoadOutcome {
  std::vector<ObjModel<T>> models;
  LoadResult<std::vector<Material>> materials;
  std::uint64_t vertex_statements = 0;
  std::uint64_t first_vertex_line = 0;
};

/// Where a load failed: the line of the statement (1-based), or for an error of mesh building the
/// lines of the first and the last face of the model; for a line that is not UTF-8, the byte and
/// its column (1-based).
struct ObjLoadPlace {
  std::uint64_t first_line = 0;
  std::uint64_t last_line = 0;
  std::size_t bad_byte_column = 0;
  std::uint8_t bad_byte = 0;
};

/// Loads the models; on failure `place`, when given, says where.
template <typename T>
LoadResult<ObjLoadOutcome<T>> parse_obj_models(ByteSource& source, const ObjLoadOptions& options,
                                               const MaterialLoader& load_material, ObjLoadPlace* place = nullptr);

/// Appends `n` numbers from the first `n` of `words`, or nothing; whether they all exist and read.
/// With `cut` given, a word that starts with a number but goes on with other text ("3.1+e2", as
/// some writers leave them) gives that number, as other OBJ readers take it, and counts in `cut`.
template <typename T>
bool parse_float_values(std::span<const std::string_view> words, std::size_t n, std::vector<T>& out,
                        std::size_t* cut = nullptr);

/// Appends one face of every remaining word; false (nothing appended) when a corner fails.
bool parse_face_refs(std::span<const std::string_view> corners, std::uint64_t positions, std::uint64_t texcoords,
                     std::uint64_t normals, PendingFaces& faces);

template <typename T>
LoadResult<ObjMesh<T>> build_mesh_unified(const ObjValues<T>& values, const PendingFaces& faces,
                                          std::optional<std::size_t> material, const ObjLoadOptions& options);
template <typename T>
LoadResult<ObjMesh<T>> build_mesh_separate(const ObjValues<T>& values, const PendingFaces& faces,
                                           std::optional<std::size_t> material, const ObjLoadOptions& options);

/// Reads an MTL text into its materials, in `newmtl` order, with the name map.
LoadResult<MaterialLibrary> read_materials(ByteSource& source);

} // namespace polyload
