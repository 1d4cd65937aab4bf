#pragma once
// Helpers of the mesh and event reader tests: small inputs in a directory or a file cache, the
// parts of a read geometry, and the files that make_mesh_files.py writes once per test program
// (meshio, struct and json), with the triangles meshio reads back from them.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_parsers/file_parser.hpp"
#include "kyr_testing/temp_dir.hpp"

namespace kyr_parsers::mesh_test {

using kyr_geometry::BufferedGeometry;
using kyr_geometry::Point;
using Triangle = std::array<std::uint64_t, 3>;

inline ParserFileCache cache_of(std::initializer_list<std::pair<std::string_view, std::string_view>> files) {
  ParserFileCache c;
  for (const auto& [name, text] : files) c[std::string(name)] = std::vector<std::uint8_t>(text.begin(), text.end());
  return c;
}

/// A temporary input directory.
class Dir {
public:
  explicit Dir(std::string_view prefix = "kyr-mesh") : dir_(prefix) {}
  void write(std::string_view name, std::string_view bytes) const {
    const auto p = dir_.path() / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const std::filesystem::path& path() const { return dir_.path(); }
  FileSource source() const { return InputDirectory{dir_.path()}; }

private:
  kyr_testing::TempDir dir_;
};

/// The parts of a collection (fails the test for another kind).
inline const std::vector<BufferedGeometry>& parts(const BufferedGeometry& g) {
  const auto* whole = g.get_if<kyr_geometry::SubdividedGeometry>();
  if (whole == nullptr) throw std::runtime_error("not a collection");
  return whole->parts;
}

struct Tin {
  std::vector<Point> points;
  std::vector<Triangle> triangles;
};
inline Tin tin_of(const BufferedGeometry& part) {
  const auto* mesh = part.get_if<kyr_geometry::TriangleMesh>();
  if (mesh == nullptr) throw std::runtime_error("not a TIN");
  Tin t{mesh->points, {}};
  for (const auto& p : mesh->primitives) t.triangles.push_back({p.vertices[0], p.vertices[1], p.vertices[2]});
  return t;
}

/// The directory the fixture script wrote (once per program).
inline const std::filesystem::path& generated() {
  static const kyr_testing::TempDir dir("kyr-mesh-files");
  static const bool made = [] {
    const std::string command = std::string("/usr/bin/python3 '") + KYR_PARSERS_MESH_FILES +
                                "/make_mesh_files.py' '" + dir.path().string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("make_mesh_files.py failed");
    return true;
  }();
  (void)made;
  return dir.path();
}

/// What meshio read back from a generated file: the number of distinct points and, per
/// triangle, its corners' nine coordinates.
struct Expected {
  std::size_t points = 0;
  std::vector<std::array<double, 9>> triangles;
};
inline Expected expected(std::string_view file) {
  std::ifstream in(generated() / (std::string(file) + ".expect"));
  Expected e;
  in >> e.points;
  std::array<double, 9> t;
  while (in >> t[0] >> t[1] >> t[2] >> t[3] >> t[4] >> t[5] >> t[6] >> t[7] >> t[8]) e.triangles.push_back(t);
  return e;
}

/// Expects the TIN to hold meshio's triangles, corner by corner, and as many vertices.
inline void expect_meshio_triangles(const Tin& tin, std::string_view file) {
  const Expected want = expected(file);
  ASSERT_FALSE(want.triangles.empty());
  EXPECT_EQ(tin.points.size(), want.points);
  ASSERT_EQ(tin.triangles.size(), want.triangles.size());
  for (std::size_t i = 0; i < want.triangles.size(); ++i)
    for (int c = 0; c < 3; ++c) {
      ASSERT_LT(tin.triangles[i][c], tin.points.size());
      const Point& p = tin.points[tin.triangles[i][c]];
      EXPECT_EQ(p.x, want.triangles[i][3 * c]) << i;
      EXPECT_EQ(p.y, want.triangles[i][3 * c + 1]) << i;
      EXPECT_EQ(p.z, want.triangles[i][3 * c + 2]) << i;
    }
}

} // namespace kyr_parsers::mesh_test
