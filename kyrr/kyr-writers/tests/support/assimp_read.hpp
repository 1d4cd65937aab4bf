#pragma once
// What libassimp reads from a mesh file, as text a test can compare with what was written: one
// line per primitive with its corner positions (and texture coordinates where the mesh has
// them), sorted, so that the order in which a reader splits the file into meshes does not matter.

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kyr_writers::testing_support {

using Corner = std::array<double, 3>;

/// "p (x y z)", "l (x y z) (x y z)" or "f (x y z) (x y z) (x y z)", each corner followed by
/// "[u v]" when texture coordinates are given.
inline std::string primitive_text(const std::vector<Corner>& corners,
                                  const std::vector<std::array<double, 2>>& uv = {}) {
  std::string out = corners.size() == 1 ? "p" : corners.size() == 2 ? "l" : "f";
  for (std::size_t i = 0; i < corners.size(); ++i) {
    out += fmt::format(" ({} {} {})", corners[i][0], corners[i][1], corners[i][2]);
    if (i < uv.size()) out += fmt::format("[{} {}]", uv[i][0], uv[i][1]);
  }
  return out;
}

struct AssimpRead {
  std::string error; ///< empty when the file was imported
  unsigned meshes = 0;
  std::vector<std::string> primitives; ///< sorted
};

/// Imports `file` without post-processing and lists its primitives.
inline AssimpRead assimp_read(const std::filesystem::path& file) {
  AssimpRead read;
  Assimp::Importer importer;
  const aiScene* scene = importer.ReadFile(file.string(), 0);
  if (scene == nullptr) {
    read.error = importer.GetErrorString();
    if (read.error.empty()) read.error = "no scene";
    return read;
  }
  read.meshes = scene->mNumMeshes;
  for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
    const aiMesh* mesh = scene->mMeshes[m];
    const bool textured = mesh->HasTextureCoords(0);
    for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
      const aiFace& face = mesh->mFaces[f];
      std::vector<Corner> corners;
      std::vector<std::array<double, 2>> uv;
      for (unsigned k = 0; k < face.mNumIndices; ++k) {
        const unsigned i = face.mIndices[k];
        if (i >= mesh->mNumVertices) {
          read.error = fmt::format("face {} of mesh {} names vertex {} of {}", f, m, i, mesh->mNumVertices);
          return read;
        }
        const aiVector3D& p = mesh->mVertices[i];
        corners.push_back({p.x, p.y, p.z});
        if (textured) uv.push_back({mesh->mTextureCoords[0][i].x, mesh->mTextureCoords[0][i].y});
      }
      read.primitives.push_back(primitive_text(corners, uv));
    }
  }
  std::sort(read.primitives.begin(), read.primitives.end());
  return read;
}

} // namespace kyr_writers::testing_support
