#pragma once
// A triangle mesh as an assimp scene (32-bit indices, single precision, no normals), for the
// benchmarks that measure assimp's exporters on the same mesh as our writers.

#include <assimp/scene.h>

#include <memory>

#include "kyr_geometry/mesh.hpp"

namespace kyr_bench {

inline std::unique_ptr<aiScene> assimp_scene(const kyr_geometry::TriangleMesh& m) {
  auto scene = std::make_unique<aiScene>();
  scene->mRootNode = new aiNode();
  scene->mRootNode->mNumMeshes = 1;
  scene->mRootNode->mMeshes = new unsigned[1]{0};
  scene->mNumMaterials = 1;
  scene->mMaterials = new aiMaterial*[1]{new aiMaterial()};
  scene->mNumMeshes = 1;
  scene->mMeshes = new aiMesh*[1]{new aiMesh()};
  aiMesh* out = scene->mMeshes[0];
  out->mMaterialIndex = 0;
  out->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
  out->mNumVertices = static_cast<unsigned>(m.points.size());
  out->mVertices = new aiVector3D[m.points.size()];
  for (std::size_t i = 0; i < m.points.size(); ++i)
    out->mVertices[i] = aiVector3D(static_cast<ai_real>(m.points[i].x), static_cast<ai_real>(m.points[i].y),
                                   static_cast<ai_real>(m.points[i].z));
  out->mNumFaces = static_cast<unsigned>(m.primitives.size());
  out->mFaces = new aiFace[m.primitives.size()];
  for (std::size_t f = 0; f < m.primitives.size(); ++f) {
    out->mFaces[f].mNumIndices = 3;
    out->mFaces[f].mIndices = new unsigned[3];
    for (int c = 0; c < 3; ++c) out->mFaces[f].mIndices[c] = static_cast<unsigned>(m.primitives[f].vertices[c]);
  }
  return scene;
}

} // namespace kyr_bench
