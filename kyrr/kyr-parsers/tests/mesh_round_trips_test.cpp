// Meshes in and back out: a closed, asymmetric tetrahedron at UTM coordinates, its faces wound
// outward and a distinct value on each vertex, made by a public tool or written out plainly
// (mesh_round_trips.py), is read by our reader and written by our writer; a public tool (or a
// plain reading of a plain text format) then reads both files. The written mesh must hold every
// vertex at its world position (the file's axes turned back by the format's convention), every
// face wound outward in the file's own axes (a positive signed volume), every normal pointing
// out, each value on its own vertex and the mesh's name.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_geometry/color/color_maps.hpp"
#include "kyr_geometry/regular_grid.hpp"
#include "kyr_geometry/sgrid.hpp"
#include "kyr_parsers/registry.hpp"
#include "kyr_testing/checkers.hpp"
#include "kyr_testing/temp_dir.hpp"
#include "kyr_writers/gltf/gltf_writer.hpp"
#include "kyr_writers/output.hpp"
#include "kyr_writers/registry.hpp"
#include "kyr_writers/resqml/resqml_writer.hpp"
#include "support/resqml_env.hpp"
#include "support/scripted_fixtures.hpp"
#include "kyr_testing/cube_sgrid.hpp"

#include <fmt/format.h>

#ifndef KYR_PARSERS_TESTS_DIR
#error "KYR_PARSERS_TESTS_DIR names the folder of mesh_round_trips.py"
#endif

namespace kyr_parsers {
namespace {

namespace fs = std::filesystem;
namespace kg = kyr_geometry;
namespace kw = kyr_writers;
namespace wo = kyr_writers::writer_options;
using kg::CoordinateOrientation;
using kw::UpAxis;

const std::string kScript = std::string(KYR_PARSERS_TESTS_DIR) + "/mesh_round_trips.py";

/// The fixtures, made once per test program; empty when the public tools are missing.
const fs::path& fixtures() { return test_support::scripted_fixtures(kScript, "kyr-mesh-trips"); }

using Vec = std::array<double, 3>;

/// A mesh as the public tool reads it, in the file's own axes.
struct Dumped {
  std::vector<Vec> vertices;
  std::vector<std::array<std::size_t, 3>> faces;
  std::vector<std::array<std::size_t, 2>> segments;
  std::vector<std::pair<Vec, Vec>> normals; ///< a normal and the place it belongs to
  std::map<std::string, std::map<std::size_t, double>> properties;
  std::vector<std::string> names;
};

Dumped dump(const fs::path& file) {
  const std::string text = test_support::scripted_dump(kScript, file);
  Dumped d;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream w(line);
    std::string kind;
    w >> kind;
    if (kind == "v") {
      Vec v;
      w >> v[0] >> v[1] >> v[2];
      d.vertices.push_back(v);
    } else if (kind == "f") {
      std::array<std::size_t, 3> f;
      w >> f[0] >> f[1] >> f[2];
      d.faces.push_back(f);
    } else if (kind == "l") {
      std::array<std::size_t, 2> l;
      w >> l[0] >> l[1];
      d.segments.push_back(l);
    } else if (kind == "n") {
      Vec n, at;
      w >> n[0] >> n[1] >> n[2] >> at[0] >> at[1] >> at[2];
      d.normals.emplace_back(n, at);
    } else if (kind == "p") {
      std::string name;
      std::size_t i;
      double v;
      w >> name >> i >> v;
      d.properties[name][i] = v;
    } else if (kind == "name") {
      d.names.push_back(line.substr(5));
    } else {
      throw std::runtime_error("the public tool printed \"" + line + "\"");
    }
  }
  return d;
}

/// How a format's file axes stand to the world's (x east, y north, z up): file (a, b, c) is
/// world (sign0 * file[axis0], sign1 * file[axis1], sign2 * file[axis2]).
struct Axes {
  std::array<int, 3> axis{0, 1, 2};
  std::array<double, 3> sign{1, 1, 1};
  Vec to_world(const Vec& f) const {
    return {sign[0] * f[axis[0]], sign[1] * f[axis[1]], sign[2] * f[axis[2]]};
  }
};
const Axes kSame{};
/// File y up, a rotation: written (x, z, -y).
const Axes kYUpTurned{{0, 2, 1}, {1, -1, 1}};
/// File y up by exchanging y and z, a mirror: written (x, z, y).
const Axes kYUpSwapped{{0, 2, 1}, {1, 1, 1}};
/// File y negated, a mirror: written (x, -y, z).
const Axes kYNegated{{0, 1, 2}, {1, -1, 1}};

/// Where a written mesh keeps its name.
enum class Naming { InFile, FileName, Nowhere };

struct Trip {
  std::string label;
  std::string fixture;          ///< the input file
  FileFormat format;            ///< its reader
  kw::WriterOptionsAbi writer;  ///< the writer
  std::string extension;        ///< of the written file
  Axes axes = kSame;            ///< the written file's axes
  double tolerance = 1e-6;      ///< on each coordinate, metres
  bool values = false;          ///< the output format carries the per-vertex values
  Naming naming = Naming::InFile;
};

/// The OBJ fixtures in other axes are read with the axis options that name them.
ReaderOptions reader_options(const std::string& fixture) {
  ReaderOptions o;
  o.z_up = fixture.find("y_up") == std::string::npos;
  o.left_handed = fixture.find("left") != std::string::npos;
  return o;
}

/// The fixture that holds the same solid in the world's axes (the OBJ fixtures in other axes hold
/// the one of solid.obj).
std::string world_fixture(const std::string& fixture) {
  return fixture.starts_with("solid_") && fixture.ends_with(".obj") ? "solid.obj" : fixture;
}

/// Formats whose files no public tool here writes are read from what our writer wrote of
/// solid.ts: each such fixture is written once, into a folder of its own among the fixtures.
void write_fixture_once(const std::string& fixture) {
  struct Written {
    std::string fixture;
    std::function<kyr_helper::Result<std::unique_ptr<kw::GeometryWriter>>()> writer;
  };
  kw::WriterContext context;
  context.srs = kg::Srs{std::nullopt, "EPSG:25832", std::nullopt, "EPSG", "25832"};
  static const std::vector<Written> kWritten = {
      {"ifc/tetra_utm.ifc", [&] { return kw::write_feature_with_boxed_writer(kw::writer_registry(), wo::Ifc{}, context); }},
      // Identifiers counted from 1, so that the reader can be told the surface's.
      {"resqml/tetra_utm.epc", []() -> kyr_helper::Result<std::unique_ptr<kw::GeometryWriter>> {
         return std::make_unique<kw::resqml::ResqmlGeometryWriter>(
             kw::resqml::ResqmlWriter{std::nullopt, "25832", testing::counting_resqml_env()});
       }}};
  for (const auto& w : kWritten) {
    if (w.fixture != fixture || fs::exists(fixtures() / fixture)) continue;
    const fs::path dir = fixtures() / fs::path(fixture).parent_path();
    fs::create_directories(dir);
    kw::FileWriter target(dir);
    kg::InMemorySource source([&] {
      auto parser = make_file_parser(FileFormat::GOCAD, ReaderOptions{});
      auto g = parse_file_in_memory(**parser, InputDirectory{fixtures()}, "solid.ts");
      if (!g) throw std::runtime_error(g.error().full());
      return std::move(*g);
    }());
    auto writer = w.writer();
    if (!writer || !(*writer)->write_file(target, source) || !target.finish())
      throw std::runtime_error("cannot write the fixture " + fixture);
  }
}

kg::BufferedGeometry read_fixture(const Trip& t) {
  write_fixture_once(t.fixture);
  // Read from the fixture's own folder, as a user opens a file.
  const InputDirectory folder{(fixtures() / t.fixture).parent_path()};
  const std::string file = fs::path(t.fixture).filename().string();
  if (t.format == FileFormat::RESQML) {
    // The package's surface is one of its first objects; the others (its CRS, its property)
    // read as no surface.
    for (int n = 1; n <= 16; ++n) {
      ReaderOptions o;
      o.subfeature_id = fmt::format("00000000-0000-4000-8000-{:012x}", n);
      auto parser = make_file_parser(t.format, o);
      if (!parser) throw std::runtime_error(parser.error().display());
      auto g = parse_file_in_memory(**parser, folder, file);
      if (g && g->tag() != kg::GeometryTag::Collection) return std::move(*g);
      if (g && !g->get_if<kg::SubdividedGeometry>()->parts.empty() &&
          g->get_if<kg::SubdividedGeometry>()->parts[0].tag() == kg::GeometryTag::Tin)
        return std::move(*g);
    }
    throw std::runtime_error("no surface read from " + t.fixture);
  }
  auto parser = make_file_parser(t.format, reader_options(t.fixture));
  if (!parser) throw std::runtime_error(parser.error().display());
  auto g = parse_file_in_memory(**parser, folder, file);
  if (!g) throw std::runtime_error(g.error().full());
  return std::move(*g);
}

fs::path write_out(const kyr_testing::TempDir& dir, kg::BufferedGeometry g, const Trip& t) {
  kw::FileWriter target(dir.path());
  kg::InMemorySource source(std::move(g));
  kw::WriterContext context;
  context.srs = kg::Srs{std::nullopt, "EPSG:25832", std::nullopt, "EPSG", "25832"};
  context.feature_id = 1;
  auto writer = kw::write_feature_with_boxed_writer(kw::writer_registry(), t.writer, context);
  if (!writer) throw std::runtime_error(writer.error().full());
  auto written = (*writer)->write_file(target, source);
  if (!written) throw std::runtime_error(written.error().full());
  if (!target.finish()) throw std::runtime_error("the output did not finish");
  std::string names;
  for (const auto& f : target.written_files()) {
    if (f.filename().string().ends_with(t.extension)) return f;
    names += " " + f.filename().string();
  }
  throw std::runtime_error("no " + t.extension + " file written, only:" + names);
}

Vec minus(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec cross(const Vec& a, const Vec& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vec centroid(const std::vector<Vec>& vs) {
  Vec c{0, 0, 0};
  for (const auto& v : vs)
    for (int i = 0; i < 3; ++i) c[i] += v[i] / static_cast<double>(vs.size());
  return c;
}

/// The signed volume of a closed mesh, positive when its faces are wound counter-clockwise seen
/// from outside; measured about the centroid, so that UTM coordinates lose no digits.
double signed_volume(const Dumped& d) {
  const Vec c = centroid(d.vertices);
  double v = 0;
  for (const auto& f : d.faces) {
    const Vec a = minus(d.vertices.at(f[0]), c), b = minus(d.vertices.at(f[1]), c), e = minus(d.vertices.at(f[2]), c);
    v += dot(a, cross(b, e)) / 6;
  }
  return v;
}

std::string text_of(const Vec& v) {
  std::ostringstream s;
  s.precision(17);
  s << "(" << v[0] << ", " << v[1] << ", " << v[2] << ")";
  return s.str();
}

void expect_same_mesh(const Trip& t, const Dumped& want, const Dumped& got, const std::string& name,
                      const fs::path& written) {
  ASSERT_FALSE(want.vertices.empty());
  ASSERT_FALSE(got.vertices.empty());
  std::vector<std::optional<std::size_t>> input_of(got.vertices.size());
  // Each written vertex is one input vertex at its world position, and each input vertex is
  // written; the written value is the value of that vertex.
  std::vector<bool> seen(want.vertices.size(), false);
  for (std::size_t i = 0; i < got.vertices.size(); ++i) {
    const Vec world = t.axes.to_world(got.vertices[i]);
    // (An input of a vertex per facet corner, as STL, has each position several times.)
    std::optional<std::size_t> match;
    for (std::size_t k = 0; k < want.vertices.size(); ++k) {
      const Vec d = minus(world, want.vertices[k]);
      if (std::abs(d[0]) <= t.tolerance && std::abs(d[1]) <= t.tolerance && std::abs(d[2]) <= t.tolerance) {
        if (!match) match = k;
        seen[k] = true;
      }
    }
    if (!match) {
      ADD_FAILURE() << "written vertex " << i << " at " << text_of(world) << " is no input vertex";
      continue;
    }
    input_of[i] = match;
    if (t.values) {
      for (const auto& [name, by_vertex] : want.properties) {
        const auto p = got.properties.find(name);
        if (p == got.properties.end() || !p->second.contains(i)) {
          ADD_FAILURE() << "no value of " << name << " on written vertex " << i;
          continue;
        }
        EXPECT_EQ(p->second.at(i), by_vertex.at(*match)) << name << " on written vertex " << i;
      }
    }
  }
  for (std::size_t k = 0; k < seen.size(); ++k)
    EXPECT_TRUE(seen[k]) << "input vertex " << k << " at " << text_of(want.vertices[k]) << " is not written";
  // Outward in the file's own axes: what a viewer of the format takes for the front.
  if (!want.faces.empty()) {
    EXPECT_EQ(got.faces.size() % want.faces.size(), 0u);
    EXPECT_GT(signed_volume(got), 0) << "the faces are wound inward";
  }
  // Each written segment joins the places of an input segment, and each input segment is written.
  const auto place = [](const Dumped& d, std::size_t v) { return d.vertices.at(v); };
  std::vector<bool> joined(want.segments.size(), false);
  for (const auto& [a, b] : got.segments) {
    if (!input_of.at(a) || !input_of.at(b)) continue; // told above
    const Vec pa = place(want, *input_of[a]), pb = place(want, *input_of[b]);
    bool found = false;
    for (std::size_t k = 0; k < want.segments.size(); ++k) {
      const Vec qa = place(want, want.segments[k][0]), qb = place(want, want.segments[k][1]);
      if ((pa == qa && pb == qb) || (pa == qb && pb == qa)) found = joined[k] = true;
    }
    EXPECT_TRUE(found) << "written segment " << a << "-" << b << " joins no input segment";
  }
  for (std::size_t k = 0; k < joined.size(); ++k) EXPECT_TRUE(joined[k]) << "input segment " << k << " is not written";
  if (want.faces.empty()) {
    EXPECT_TRUE(got.faces.empty()) << "faces written for a mesh of none";
  }
  const Vec c = centroid(got.vertices);
  for (const auto& [n, at] : got.normals)
    EXPECT_GT(dot(n, minus(at, c)), 0) << "the normal " << text_of(n) << " at " << text_of(at) << " points in";
  // The name the reader gave the mesh names it in the file, or names the file.
  ASSERT_FALSE(name.empty());
  if (t.naming == Naming::InFile) {
    bool named = false;
    for (const auto& n : got.names) named = named || n.find(name) != std::string::npos;
    EXPECT_TRUE(named) << "the name " << name << " is lost; the file names " << ::testing::PrintToString(got.names);
  } else if (t.naming == Naming::FileName) {
    // (File names have their blanks made underscores.)
    std::string file_name = name;
    std::replace(file_name.begin(), file_name.end(), ' ', '_');
    EXPECT_NE(written.stem().string().find(file_name), std::string::npos) << written.filename() << " for " << name;
  }
}

/// The validator of a written file, where the dump's own reading does not already refuse a broken
/// one (ezdxf audits, pycollada, h5py, VTK and web-ifc read the whole file).
/// (assimp makes no mesh of an OBJ file of vertices alone, and refuses it.)
std::optional<kyr_testing::Checker> validator(const std::string& extension, const Dumped& want) {
  using kyr_testing::Checker;
  if (extension == ".glb") return Checker::GltfValidator;
  if (extension == ".usda") return Checker::UsdaParser;
  if ((extension == ".obj" || extension == ".stl") && !(want.faces.empty() && want.segments.empty()))
    return Checker::Assimp;
  if (extension == ".slpk") return Checker::I3sSlpk;
  return std::nullopt;
}

void run_trips(const std::vector<Trip>& trips) {
  for (const auto& t : trips) {
    SCOPED_TRACE(t.label);
    try {
      kyr_testing::TempDir out("kyr-mesh-trip");
      kg::BufferedGeometry read = read_fixture(t);
      const Dumped want = dump(fixtures() / world_fixture(t.fixture));
      const std::string name = read.common().name;
      const fs::path written = write_out(out, std::move(read), t);
      if (const auto c = validator(t.extension, want)) {
        EXPECT_TRUE(kyr_testing::checker_accepts(*c, written));
      }
      expect_same_mesh(t, want, dump(written), name, written);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

class MeshRoundTrips : public ::testing::Test {
protected:
  void SetUp() override {
    if (fixtures().empty()) GTEST_SKIP() << "python3-vtk9 is missing";
  }
};

wo::Obj obj(UpAxis up, CoordinateOrientation o, bool normals) {
  wo::Obj w;
  w.up_axis = up;
  w.coordinate_orientation = o;
  w.write_normals = normals;
  return w;
}
wo::Gltf gltf(bool z_up, bool normals) {
  wo::Gltf w;
  w.z_axis_is_up = z_up;
  w.write_normals = normals;
  return w;
}

// float32 coordinates: 0.5 m apart at 7e6 (STL holds nothing finer).
constexpr double kFloat32AtUtm = 0.5;

TEST_F(MeshRoundTrips, EachVertexStaysInPlaceAndEachFaceOutward) {
  using enum CoordinateOrientation;
  const std::vector<Trip> trips = {
      {"VTK as OBJ, z up", "solid.vtk", FileFormat::VTK, obj(UpAxis::Z, RightHanded, true), ".obj"},
      {"VTK as OBJ, y up (turned)", "solid.vtk", FileFormat::VTK, obj(UpAxis::Y, RightHanded, true), ".obj", kYUpTurned},
      // Left-handed OBJ axes mirror the model: each face is turned round with them.
      {"VTK as OBJ, z up, left-handed", "solid.vtk", FileFormat::VTK, obj(UpAxis::Z, LeftHanded, true), ".obj", kYNegated},
      {"VTK as OBJ, y up, left-handed", "solid.vtk", FileFormat::VTK, obj(UpAxis::Y, LeftHanded, true), ".obj", kYUpSwapped},
      {"GOCAD TSurf as OBJ", "solid.ts", FileFormat::GOCAD, obj(UpAxis::Z, RightHanded, false), ".obj"},
      // STL holds 32-bit floats and names the mesh only by its file.
      {"VTK as STL", "solid.vtk", FileFormat::VTK, wo::Stl{}, ".stl", kSame, kFloat32AtUtm, false, Naming::FileName},
      {"OBJ as STL", "solid.obj", FileFormat::OBJ, wo::Stl{}, ".stl", kSame, kFloat32AtUtm, false, Naming::FileName},
      // The legacy VTK title is "vtk output" in every file: the mesh is named by its file.
      {"STL as VTK", "solid.stl", FileFormat::STL, wo::VtkAscii{}, ".vtk", kSame, 1e-6, false, Naming::FileName},
      {"GOCAD TSurf as VTK", "solid.ts", FileFormat::GOCAD, wo::VtkAscii{}, ".vtk", kSame, 1e-6, true, Naming::FileName},
      {"GOCAD TSurf as binary VTK", "solid.ts", FileFormat::GOCAD, wo::VtkBin{}, ".vtk", kSame, 1e-6, true, Naming::FileName},
      {"OBJ as VTK", "solid.obj", FileFormat::OBJ, wo::VtkAscii{}, ".vtk", kSame, 1e-6, false, Naming::FileName},
      {"OBJ of y up as VTK", "solid_y_up.obj", FileFormat::OBJ, wo::VtkAscii{}, ".vtk", kSame, 1e-6, false, Naming::FileName},
      {"left-handed OBJ as VTK", "solid_left.obj", FileFormat::OBJ, wo::VtkAscii{}, ".vtk", kSame, 1e-6, false, Naming::FileName},
      {"left-handed OBJ of y up as VTK", "solid_y_up_left.obj", FileFormat::OBJ, wo::VtkAscii{}, ".vtk", kSame, 1e-6, false,
       Naming::FileName},
      {"VTK as GOCAD TSurf", "solid.vtk", FileFormat::VTK, wo::Gocad{}, ".ts", kSame, 1e-6, true},
      {"web viewer binary as OBJ", "x3d/tetra_utm.coord", FileFormat::X3DOMBIN, obj(UpAxis::Z, RightHanded, false), ".obj"},
      // The IFC reader on what web-ifc reads of our IFC file.
      {"IFC as OBJ", "ifc/tetra_utm.ifc", FileFormat::IFC, obj(UpAxis::Z, RightHanded, false), ".obj", kSame, 1e-3},
      {"IFC as VTK", "ifc/tetra_utm.ifc", FileFormat::IFC, wo::VtkAscii{}, ".vtk", kSame, 1e-3, false, Naming::FileName},
      // The RESQML reader on our package, its values checked as h5py reads them.
      {"RESQML as VTK", "resqml/tetra_utm.epc", FileFormat::RESQML, wo::VtkAscii{}, ".vtk", kSame, 1e-6, true,
       Naming::FileName},
      {"RESQML as GOCAD TSurf", "resqml/tetra_utm.epc", FileFormat::RESQML, wo::Gocad{}, ".ts", kSame, 1e-6, true},
      {"STL as GOCAD TSurf", "solid.stl", FileFormat::STL, wo::Gocad{}, ".ts"},
      {"VTK as DXF", "solid.vtk", FileFormat::VTK, wo::DXF{}, ".dxf"},
      // 32-bit positions about the node's translation. The y-up scene exchanges y and z, a
      // mirror: its faces are turned round with it.
      {"VTK as GLB, y up", "solid.vtk", FileFormat::VTK, gltf(false, true), ".glb", kYUpSwapped, 1e-5},
      {"VTK as GLB, z up", "solid.vtk", FileFormat::VTK, gltf(true, true), ".glb", kSame, 1e-5},
      // web-ifc builds its triangles in 32-bit floats about the element's placement.
      {"GOCAD TSurf as IFC", "solid.ts", FileFormat::GOCAD, wo::Ifc{}, ".ifc", kSame, 1e-3},
      // KML places the model's origin at a longitude and latitude; its metres are the local
      // ground's, not UTM's grid metres (a scale of 0.9996 over the 12 m of the solid).
      {"GOCAD TSurf as KML", "solid.ts", FileFormat::GOCAD, wo::Kml{}, ".dae", kSame, 1e-2, true},
      {"GOCAD TSurf as RESQML", "solid.ts", FileFormat::GOCAD, wo::Resqml{}, ".epc", kSame, 1e-6, true},
      {"VTK as RESQML", "solid.vtk", FileFormat::VTK, wo::Resqml{}, ".epc", kSame, 1e-6, true},
      // 32-bit offsets from the node's centre.
      {"GOCAD TSurf as I3S", "solid.ts", FileFormat::GOCAD, wo::I3S{}, ".slpk", kSame, 1e-5},
      // 32-bit offsets from the box's corner; the viewer names the mesh elsewhere.
      {"GOCAD TSurf as web viewer binary", "solid.ts", FileFormat::GOCAD, wo::KyrWebBin{}, "inline.json", kSame, 1e-5,
       false, Naming::Nowhere},
      // USD names the prim "mesh" and the mesh by its file; its points are 32-bit floats.
      {"GOCAD TSurf as USD", "solid.ts", FileFormat::GOCAD, wo::Usd{}, ".usda", kYUpTurned, kFloat32AtUtm, false, Naming::FileName},
  };
  run_trips(trips);
}

// A line set and a point set, where the format holds them: each vertex in place with its value,
// each segment between the places it joined.
TEST_F(MeshRoundTrips, EachLineAndPointStaysInPlace) {
  using enum CoordinateOrientation;
  const std::vector<Trip> trips = {
      {"GOCAD PLine as OBJ, z up", "line.pl", FileFormat::GOCAD, obj(UpAxis::Z, RightHanded, false), ".obj"},
      {"GOCAD PLine as OBJ, y up, left-handed", "line.pl", FileFormat::GOCAD, obj(UpAxis::Y, LeftHanded, false), ".obj",
       kYUpSwapped},
      {"GOCAD PLine as VTK", "line.pl", FileFormat::GOCAD, wo::VtkAscii{}, ".vtk", kSame, 1e-6, true, Naming::FileName},
      {"GOCAD PLine as binary VTK", "line.pl", FileFormat::GOCAD, wo::VtkBin{}, ".vtk", kSame, 1e-6, true, Naming::FileName},
      {"GOCAD PLine as GOCAD", "line.pl", FileFormat::GOCAD, wo::Gocad{}, ".pl", kSame, 1e-6, true},
      {"GOCAD PLine as DXF", "line.pl", FileFormat::GOCAD, wo::DXF{}, ".dxf"},
      {"GOCAD PLine as GLB, y up", "line.pl", FileFormat::GOCAD, gltf(false, false), ".glb", kYUpSwapped, 1e-5},
      {"GOCAD PLine as USD", "line.pl", FileFormat::GOCAD, wo::Usd{}, ".usda", kYUpTurned, kFloat32AtUtm, false,
       Naming::FileName},
      {"GOCAD PLine as KML", "line.pl", FileFormat::GOCAD, wo::Kml{}, ".dae", kSame, 1e-2, true},
      {"GOCAD PLine as RESQML", "line.pl", FileFormat::GOCAD, wo::Resqml{}, ".epc", kSame, 1e-6, true},
      {"GOCAD VSet as OBJ, y up", "points.vs", FileFormat::GOCAD, obj(UpAxis::Y, RightHanded, false), ".obj", kYUpTurned},
      {"GOCAD VSet as VTK", "points.vs", FileFormat::GOCAD, wo::VtkAscii{}, ".vtk", kSame, 1e-6, true, Naming::FileName},
      {"GOCAD VSet as GOCAD", "points.vs", FileFormat::GOCAD, wo::Gocad{}, ".vs", kSame, 1e-6, true},
      {"GOCAD VSet as DXF", "points.vs", FileFormat::GOCAD, wo::DXF{}, ".dxf"},
      // A point set read from a file has no origin: its parts are placed by their own corners.
      {"GOCAD VSet as GLB, y up", "points.vs", FileFormat::GOCAD, gltf(false, false), ".glb", kYUpSwapped, 1e-5},
      {"GOCAD VSet as RESQML", "points.vs", FileFormat::GOCAD, wo::Resqml{}, ".epc", kSame, 1e-6, true},
  };
  run_trips(trips);
}


// ---- every kind of the glTF scenes ---------------------------------------------------------------

// The kinds that the glTF writer turns into faces itself (elevation grids, tetrahedral meshes,
// s-grids, voxets, the textured SEG-Y 2D section), each written as a y-up and a z-up GLB, as the
// coloured web glTF and, where the kind goes there, as 3D Tiles content. Read back by the GLB
// decoder of the script: a closed solid has a positive signed volume in the file's own axes, an
// elevation grid's faces look up, every face looks the way the same face of the model does after
// the file's axis change (the model's faces as the z-up scene, or the web glTF body keeping its
// axes, writes them), and every written normal agrees with its face's winding.

/// The asymmetric fixtures, placed at UTM coordinates of zone 32 north, each with a per-vertex or
/// per-cell "Amplitude" for the web glTF's colours.
constexpr double kE = 500000, kN = 7000000;

kg::PropertyValues float_values(const std::vector<double>& values) {
  auto v = kg::PropertyValues::empty(kg::PropertyValueType::Float64);
  for (double x : values) v.as<kg::PropertyValueType::Float64>().push(x);
  return v;
}

/// 4 x 3 nodes 2 m and 3 m apart, sloping up along x and a little along y.
kg::BufferedGeometry sloping_grid() {
  kg::ElevationValues heights = kg::NullableValues<double>();
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) kg::elevation_values_push(heights, 100 + 1.5 * c + 0.5 * r);
  return kg::BufferedGeometry::elevation_grid(
      kg::regular_grid_new("slope", {}, {}, {kE, kN, 0}, false, std::nullopt, std::move(heights),
                           {{0, 0, 0}, {4, 3, 1}}, {{2, 0, 0}, {0, 3, 0}, {0, 0, 1}}));
}

/// 3 x 3 nodes 2 m and 3 m apart without the middle one: each cell keeps three corners.
kg::BufferedGeometry holed_grid() {
  kg::ElevationValues heights = kg::NullableValues<double>();
  for (int n = 0; n < 9; ++n)
    kg::elevation_values_push(heights, n == 4 ? std::nullopt : std::optional<double>(100 + 1.5 * (n % 3) + 0.5 * (n / 3)));
  return kg::BufferedGeometry::elevation_grid(
      kg::regular_grid_new("holed", {}, {}, {kE, kN, 0}, false, std::nullopt, std::move(heights),
                           {{0, 0, 0}, {3, 3, 1}}, {{2, 0, 0}, {0, 3, 0}, {0, 0, 1}}));
}

/// A box of 10 x 6 x 4 m cut into six tetrahedra about its diagonal, half of them wound the other
/// way round by their corner order.
kg::BufferedGeometry tetra_block() {
  kg::TetrahedralMesh m;
  m.common.name = "block";
  for (int k = 0; k < 8; ++k)
    m.points.push_back({kE + 10.0 * (k & 1), kN + 6.0 * ((k >> 1) & 1), 100 + 4.0 * ((k >> 2) & 1)});
  const std::array<std::array<std::uint64_t, 2>, 6> orders{{{1, 2}, {1, 4}, {2, 1}, {2, 4}, {4, 1}, {4, 2}}};
  for (const auto& [a, b] : orders) m.primitives.push_back(kg::Tetrahedron{{0, a, a | b, 7}});
  std::vector<double> amp;
  for (const auto& p : m.points) amp.push_back((p.x - kE) / 10 - 0.5);
  m.common.properties.emplace_back("Amplitude", kg::PropertyAlignment::PointAligned, float_values(amp));
  return kg::BufferedGeometry::tetrahedral(std::move(m));
}

/// 3 x 3 x 3 nodes (2 x 2 x 2 cells) 4 m, 5 m and 10 m apart, with the cell values "Amplitude"
/// or none.
kg::BufferedGeometry block_sgrid(bool with_values) {
  kg::GeometryCommon common;
  common.name = with_values ? "cells" : "hull";
  if (with_values)
    common.properties.emplace_back("Amplitude", kg::PropertyAlignment::CellAligned,
                                   float_values({-0.9, -0.6, -0.3, 0, 0.2, 0.4, 0.6, 0.8}));
  return kg::BufferedGeometry::sgrid(
      kyr_testing::flagged_cube_sgrid(std::move(common), {kE, kN, 100}, {4, 5, 10}, kg::SGRID_CELL_PROPERTIES));
}

/// 2 x 3 x 4 nodes 2 m, 3 m and 5 m apart with per-node values.
kg::BufferedGeometry valued_voxet() {
  std::vector<double> values;
  for (int k = 0; k < 24; ++k) values.push_back(k / 12.0 - 1);
  kg::PropertyList props;
  props.emplace_back("Amplitude", kg::PropertyAlignment::PointAligned, float_values(values));
  return kg::BufferedGeometry::voxet(kg::regular_grid_new("cube", std::move(props), {}, {kE, kN, 100}, false,
                                                          std::nullopt, std::nullopt, {{0, 0, 0}, {2, 3, 4}},
                                                          {{2, 0, 0}, {0, 3, 0}, {0, 0, 5}}));
}

/// A SEG-Y 2D line of 5 traces running north-east, 4 samples each.
kg::BufferedGeometry segy_line() {
  kg::LineMesh m;
  m.common.name = "line";
  for (int i = 0; i < 5; ++i) m.points.push_back({kE + 4.0 * i, kN + 3.0 * i, 100});
  for (std::uint64_t i = 0; i + 1 < 5; ++i) m.primitives.push_back(kg::Segment{{i, i + 1}});
  auto v = kg::PropertyValues::empty(kg::PropertyValueType::VecFloat32);
  for (int i = 0; i < 5; ++i) v.as<kg::PropertyValueType::VecFloat32>().push(std::vector<float>{-0.4f, 0.1f, 0.3f, 0.9f});
  m.common.properties.emplace_back("Amplitude", kg::PropertyAlignment::PointAligned, std::move(v));
  return kg::BufferedGeometry::segy2d(std::move(m));
}

kg::Colormap grey_map() {
  return kg::Colormap(3, "grey", kg::color::ColorNoAlpha{0, 0, 0}, "Amp*", 0, false,
                      kg::color::ColormapSegments(std::vector<kg::color::ColormapInterval>{
                          {-1.0, kg::color::ColorNoAlpha{0, 0, 0}}, {1.0, kg::color::ColorNoAlpha{1, 1, 1}}}));
}

/// The outputs a kind is written to.
enum class Scene { GlbYUp, GlbZUp, WebGltf, Tiles3D };

/// The GLB files one write of the geometry makes.
std::vector<fs::path> write_scene(const fs::path& dir, kg::BufferedGeometry g, Scene scene, bool keep_axes = false) {
  kw::FileWriter target(dir);
  kyr_helper::Status written;
  if (scene == Scene::WebGltf && keep_axes) {
    // The web glTF's body with the model's axes: the faces of the model as that body makes them.
    const kw::gltf::GltfColoring colouring{grey_map(), "Amplitude"};
    auto files = kw::gltf::gltf_write_geometry(target, std::move(g), nullptr, true, true, 0.75f, &colouring);
    if (!files) written = std::unexpected(std::move(files).error());
  } else if (scene == Scene::WebGltf) {
    written = kw::gltf::write_gltf_collection(target, std::move(g), grey_map(), "Amplitude", 0.75f, true);
  } else {
    kw::WriterContext context;
    context.srs = kg::Srs{std::nullopt, "EPSG:25832", std::nullopt, "EPSG", "25832"};
    context.feature_id = 1;
    wo::Tiles3D tiles;
    tiles.write_normals = true;
    const kw::WriterOptionsAbi options = scene == Scene::Tiles3D ? kw::WriterOptionsAbi(tiles)
                                                                 : kw::WriterOptionsAbi(gltf(scene == Scene::GlbZUp, true));
    auto writer = kw::write_feature_with_boxed_writer(kw::writer_registry(), options, context);
    if (!writer) throw std::runtime_error(writer.error().full());
    kg::InMemorySource source(std::move(g));
    written = (*writer)->write_file(target, source);
  }
  if (!written) throw std::runtime_error(written.error().full());
  if (!target.finish()) throw std::runtime_error("the output did not finish");
  std::vector<fs::path> glbs;
  for (const auto& f : target.written_files())
    if (f.extension() == ".glb") glbs.push_back(f);
  std::sort(glbs.begin(), glbs.end());
  return glbs;
}

Vec unit(const Vec& v) {
  const double l = std::sqrt(dot(v, v));
  return {v[0] / l, v[1] / l, v[2] / l};
}

/// A face's centre and the normal of its winding, in the file's axes.
struct Face {
  Vec centre;
  Vec normal;
};
std::vector<Face> faces_of(const Dumped& d) {
  std::vector<Face> out;
  for (const auto& f : d.faces) {
    const Vec& a = d.vertices.at(f[0]);
    const Vec& b = d.vertices.at(f[1]);
    const Vec& c = d.vertices.at(f[2]);
    out.push_back({{(a[0] + b[0] + c[0]) / 3, (a[1] + b[1] + c[1]) / 3, (a[2] + b[2] + c[2]) / 3},
                   cross(minus(b, a), minus(c, a))});
  }
  return out;
}

/// 3D Tiles content is y up, turned into the earth-centred frame as (x, -z, y); the ground's up
/// there, at longitude 9 and latitude 63.1 (the fixtures' place).
Vec tiles_to_earth(const Vec& v) { return {v[0], -v[2], v[1]}; }
const Vec kEarthUp = [] {
  const double lon = 9 * M_PI / 180, lat = 63.1 * M_PI / 180;
  return Vec{std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
}();

/// The ground's east, north and up there: the model's x, y and z (the zone's central meridian
/// is 9 east, so its grid north is true north).
const std::array<Vec, 3> kEarthEnu = [] {
  const double lon = 9 * M_PI / 180, lat = 63.1 * M_PI / 180;
  return std::array<Vec, 3>{Vec{-std::sin(lon), std::cos(lon), 0},
                            Vec{-std::sin(lat) * std::cos(lon), -std::sin(lat) * std::sin(lon), std::cos(lat)},
                            kEarthUp};
}();

/// How many faces look along each model axis, either way (6 counts: -x, +x, -y, +y, -z, +z).
std::array<std::size_t, 6> faces_by_axis(const std::vector<Face>& faces, const std::function<Vec(const Vec&)>& to_model) {
  std::array<std::size_t, 6> counts{};
  for (const Face& f : faces) {
    const Vec n = to_model(f.normal);
    std::size_t axis = 0;
    for (std::size_t i = 1; i < 3; ++i)
      if (std::abs(n[i]) > std::abs(n[axis])) axis = i;
    ++counts[2 * axis + (n[axis] > 0 ? 1 : 0)];
  }
  return counts;
}

/// What a kind's faces must show, beyond facing as the model's faces do.
enum class Shape { Solid, Ground, Open };

/// Checks one written file against its kind's shape and, when given, the model's faces.
void check_faces(const fs::path& file, Scene scene, Shape shape, const Dumped* model) {
  SCOPED_TRACE(file.filename().string());
  EXPECT_TRUE(kyr_testing::checker_accepts(kyr_testing::Checker::GltfValidator, file));
  const Dumped got = dump(file);
  if (got.faces.empty()) return; // wireframes
  const Axes axes = scene == Scene::GlbYUp || scene == Scene::WebGltf ? kYUpSwapped : kSame;
  const std::vector<Face> faces = faces_of(got);
  if (shape == Shape::Solid) {
    EXPECT_GT(signed_volume(got), 0) << "the solid's faces are wound inward";
  }
  std::size_t not_up = 0, unlike = 0, unmatched = 0, against = 0;
  const std::vector<Face> model_faces = model != nullptr ? faces_of(*model) : std::vector<Face>{};
  std::vector<bool> taken(model_faces.size(), false);
  // (The solids here are convex: each face looks away from the centroid.)
  const Vec inside = centroid(got.vertices);
  std::size_t inward = 0;
  for (const Face& f : faces) {
    if (shape == Shape::Solid) inward += !(dot(f.normal, minus(f.centre, inside)) > 0);
    if (shape == Shape::Ground) {
      const double up = scene == Scene::Tiles3D ? dot(unit(tiles_to_earth(f.normal)), kEarthUp)
                                                : unit(axes.to_world(f.normal))[2];
      not_up += !(up > 0.5);
    }
    if (model == nullptr || scene == Scene::Tiles3D) continue;
    // A model's face at the same place, not yet taken, which this face must look the same way as
    // (sections may hold faces at one place looking both ways).
    const Vec centre = axes.to_world(f.centre);
    const Vec normal = axes.to_world(f.normal);
    std::optional<std::size_t> same, alike;
    for (std::size_t m = 0; m < model_faces.size(); ++m) {
      const Vec d = minus(model_faces[m].centre, centre);
      if (taken[m] || dot(d, d) >= 1e-6) continue;
      same = m;
      if (dot(normal, model_faces[m].normal) > 0) alike = m;
    }
    if (!same) {
      ++unmatched;
      continue;
    }
    if (!alike) ++unlike;
    taken[alike.value_or(*same)] = true;
  }
  if (model != nullptr && scene == Scene::Tiles3D) {
    // The content's places are earth-centred: faces are told apart by the model axis they look along.
    const auto content = [](const Vec& n) {
      const Vec e = tiles_to_earth(n);
      return Vec{dot(e, kEarthEnu[0]), dot(e, kEarthEnu[1]), dot(e, kEarthEnu[2])};
    };
    EXPECT_EQ(faces_by_axis(faces, content), faces_by_axis(model_faces, [](const Vec& n) { return n; }))
        << "faces along -x, +x, -y, +y, -z, +z";
  }
  EXPECT_EQ(inward, 0u) << "of " << faces.size() << " faces look into the solid";
  EXPECT_EQ(not_up, 0u) << "of " << faces.size() << " faces look down";
  EXPECT_EQ(unmatched, 0u) << "of " << faces.size() << " faces are at no face of the model";
  EXPECT_EQ(unlike, 0u) << "of " << faces.size() << " faces look the other way than the model's";
  // The normals written agree with the winding, corner by corner.
  if (got.normals.empty()) return;
  ASSERT_EQ(got.normals.size(), got.vertices.size()) << "a normal for every vertex";
  for (std::size_t k = 0; k < faces.size(); ++k)
    for (std::size_t c : got.faces[k]) against += !(dot(got.normals.at(c).first, faces[k].normal) > 0);
  EXPECT_EQ(against, 0u) << "written normals point against their faces";
}

TEST_F(MeshRoundTrips, EveryKindOfTheGltfScenesFacesAsTheModelDoes) {
  using Make = std::function<kg::BufferedGeometry()>;
  struct Row {
    std::string label;
    Make make;
    Scene scene;
    Shape shape;
  };
  const Make grid = sloping_grid, holed = holed_grid, tetra = tetra_block, voxet = valued_voxet, line = segy_line;
  const Make cells = [] { return block_sgrid(true); }, hull = [] { return block_sgrid(false); };
  const std::vector<Row> rows = {
      {"elevation grid, GLB z up", grid, Scene::GlbZUp, Shape::Ground},
      {"elevation grid, GLB y up", grid, Scene::GlbYUp, Shape::Ground},
      {"elevation grid, web glTF", grid, Scene::WebGltf, Shape::Ground},
      {"elevation grid, 3D Tiles", grid, Scene::Tiles3D, Shape::Ground},
      {"elevation grid without its middle node, GLB z up", holed, Scene::GlbZUp, Shape::Ground},
      {"elevation grid without its middle node, web glTF", holed, Scene::WebGltf, Shape::Ground},
      {"elevation grid without its middle node, 3D Tiles", holed, Scene::Tiles3D, Shape::Ground},
      {"tetrahedral block, GLB z up", tetra, Scene::GlbZUp, Shape::Solid},
      {"tetrahedral block, GLB y up", tetra, Scene::GlbYUp, Shape::Solid},
      {"tetrahedral block, web glTF", tetra, Scene::WebGltf, Shape::Solid},
      {"tetrahedral block, 3D Tiles", tetra, Scene::Tiles3D, Shape::Solid},
      {"s-grid without values, GLB z up", hull, Scene::GlbZUp, Shape::Solid},
      {"s-grid without values, GLB y up", hull, Scene::GlbYUp, Shape::Solid},
      {"s-grid without values, 3D Tiles", hull, Scene::Tiles3D, Shape::Solid},
      {"s-grid sections, GLB z up", cells, Scene::GlbZUp, Shape::Open},
      {"s-grid sections, GLB y up", cells, Scene::GlbYUp, Shape::Open},
      {"s-grid sections, web glTF", cells, Scene::WebGltf, Shape::Open},
      {"voxet sections, GLB z up", voxet, Scene::GlbZUp, Shape::Open},
      {"voxet sections, GLB y up", voxet, Scene::GlbYUp, Shape::Open},
      {"voxet sections, web glTF", voxet, Scene::WebGltf, Shape::Open},
      {"voxet sections, 3D Tiles", voxet, Scene::Tiles3D, Shape::Open},
      {"textured SEG-Y 2D section, web glTF", line, Scene::WebGltf, Shape::Open},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    try {
      kyr_testing::TempDir out("kyr-gltf-faces");
      const auto files = write_scene(out.path() / "scene", row.make(), row.scene);
      ASSERT_FALSE(files.empty());
      // The model's faces: the z-up scene of the same writer (of the GLB writer for 3D Tiles), or the
      // web body keeping the axes.
      std::vector<fs::path> model;
      if (row.scene == Scene::GlbYUp || (row.scene == Scene::Tiles3D && row.shape == Shape::Open))
        model = write_scene(out.path() / "model", row.make(), Scene::GlbZUp);
      if (row.scene == Scene::WebGltf) model = write_scene(out.path() / "model", row.make(), Scene::WebGltf, true);
      if (!model.empty()) {
        ASSERT_EQ(model.size(), files.size());
      }
      for (std::size_t k = 0; k < files.size(); ++k) {
        if (model.empty()) {
          check_faces(files[k], row.scene, row.shape, nullptr);
          continue;
        }
        if (row.scene != Scene::Tiles3D) {
          ASSERT_EQ(model[k].filename(), files[k].filename());
        }
        const Dumped faces = dump(model[k]);
        check_faces(files[k], row.scene, row.shape, &faces);
      }
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

// ---- elevation grids in every mesh writer -----------------------------------------------------

// An elevation grid is a surface seen from above: in every format that writes it as faces, each
// face must look up (its winding's normal along +z of the world, after the format's axes are
// turned back), each normal written must look up with it, and each vertex must be at its grid
// node. The grids: one whose u x v looks up, one whose v runs south (u x v looks down), and a
// small rotated one with its middle node missing, whose four cells each keep three corners.

/// A grid of `nu` x `nv` nodes from `origin` along `u` and `v` (x, y), each node's height from
/// its column and row; the nodes named in `missing` (row-major numbers) have none.
struct GridCase {
  std::string label;
  int nu, nv;
  Vec origin, u, v;
  std::vector<int> missing;

  double height(int c, int r) const { return 100 + 1.5 * c + 0.5 * r; }
  bool present(int n) const { return std::find(missing.begin(), missing.end(), n) == missing.end(); }
  /// The grid as an elevation grid or as a voxet with heights (as the KML writer takes it).
  kg::BufferedGeometry make(bool voxet) const {
    kg::ElevationValues heights = kg::NullableValues<double>();
    for (int r = 0; r < nv; ++r)
      for (int c = 0; c < nu; ++c)
        kg::elevation_values_push(heights, present(r * nu + c) ? std::optional<double>(height(c, r)) : std::nullopt);
    auto grid = kg::regular_grid_new("grid", {}, {}, {origin[0], origin[1], 0}, false, std::nullopt, std::move(heights),
                                     {{0, 0, 0}, {nu, nv, 1}}, {{u[0], u[1], 0}, {v[0], v[1], 0}, {0, 0, 1}});
    return voxet ? kg::BufferedGeometry::voxet(std::move(grid)) : kg::BufferedGeometry::elevation_grid(std::move(grid));
  }
  std::vector<Vec> nodes() const {
    std::vector<Vec> out;
    for (int r = 0; r < nv; ++r)
      for (int c = 0; c < nu; ++c)
        if (present(r * nu + c))
          out.push_back({origin[0] + c * u[0] + r * v[0], origin[1] + c * u[1] + r * v[1], height(c, r)});
    return out;
  }
  /// Two triangles per cell of four present corners, one per cell of three.
  std::size_t triangles() const {
    std::size_t t = 0;
    for (int r = 0; r + 1 < nv; ++r)
      for (int c = 0; c + 1 < nu; ++c) {
        const int n = r * nu + c;
        const int corners = present(n) + present(n + 1) + present(n + nu) + present(n + nu + 1);
        t += corners == 4 ? 2 : corners == 3 ? 1 : 0;
      }
    return t;
  }
};

TEST_F(MeshRoundTrips, EveryMeshWriterWritesAnElevationGridFaceUp) {
  using enum CoordinateOrientation;
  const double cos30 = std::sqrt(3.0) / 2;
  const std::vector<GridCase> grids = {
      {"u x v up", 4, 3, {kE, kN, 0}, {2, 0, 0}, {0, 3, 0}, {}},
      {"v south", 4, 3, {kE, kN + 6, 0}, {2, 0, 0}, {0, -3, 0}, {}},
      {"rotated, middle node missing", 3, 3, {kE, kN, 0}, {2 * cos30, 1, 0}, {-1.5, 3 * cos30, 0}, {4}},
  };
  struct Output {
    std::string label;
    kw::WriterOptionsAbi writer;
    std::string extension;
    Axes axes = kSame;
    double tolerance = 1e-6; ///< on each coordinate, metres
    bool voxet = false;      ///< the writer takes the heights as a voxet's
  };
  const std::vector<Output> outputs = {
      {"OBJ, z up", obj(UpAxis::Z, RightHanded, true), ".obj"},
      {"OBJ, y up", obj(UpAxis::Y, RightHanded, true), ".obj", kYUpTurned},
      {"OBJ, z up, left-handed", obj(UpAxis::Z, LeftHanded, true), ".obj", kYNegated},
      {"OBJ, y up, left-handed", obj(UpAxis::Y, LeftHanded, true), ".obj", kYUpSwapped},
      {"STL", wo::Stl{}, ".stl", kSame, kFloat32AtUtm},
      {"VTK", wo::VtkAscii{}, ".vtk"},
      {"binary VTK", wo::VtkBin{}, ".vtk"},
      {"KML", wo::Kml{}, ".dae", kSame, 1e-2, true},
      {"USD", wo::Usd{}, ".usda", kYUpTurned, kFloat32AtUtm},
      // POP positions are 16 bits over each chunk's box of a few metres.
      {"web viewer binary", wo::KyrWebBin{}, "inline.json", kSame, 1e-3},
      {"web viewer POP", wo::KyrWebPop{}, "inline.json", kSame, 1e-3},
      {"GLB, z up", gltf(true, true), ".glb", kSame, 1e-5},
      {"GLB, y up", gltf(false, true), ".glb", kYUpSwapped, 1e-5},
  };
  for (const Output& o : outputs)
    for (const GridCase& g : grids) {
      SCOPED_TRACE(o.label + ", " + g.label);
      try {
        kyr_testing::TempDir dir("kyr-grid-faces");
        const Trip trip{o.label, "", FileFormat::VTK, o.writer, o.extension};
        const fs::path written = write_out(dir, g.make(o.voxet), trip);
        if (const auto c = validator(o.extension, Dumped{{}, {{0, 1, 2}}})) {
          EXPECT_TRUE(kyr_testing::checker_accepts(*c, written));
        }
        const Dumped got = dump(written);
        // Every vertex at a node, every node written (no mirror, no lost northing).
        const std::vector<Vec> nodes = g.nodes();
        std::vector<bool> seen(nodes.size(), false);
        for (const Vec& file : got.vertices) {
          const Vec world = o.axes.to_world(file);
          bool at_node = false;
          for (std::size_t k = 0; k < nodes.size(); ++k) {
            const Vec d = minus(world, nodes[k]);
            if (std::abs(d[0]) <= o.tolerance && std::abs(d[1]) <= o.tolerance && std::abs(d[2]) <= o.tolerance)
              at_node = seen[k] = true;
          }
          EXPECT_TRUE(at_node) << "written vertex at " << text_of(world) << " is at no grid node";
        }
        for (std::size_t k = 0; k < nodes.size(); ++k)
          EXPECT_TRUE(seen[k]) << "the node at " << text_of(nodes[k]) << " is not written";
        EXPECT_EQ(got.faces.size(), g.triangles());
        // A mirrored file's faces are turned round with it: the winding's normal, its axes turned
        // back, looks the way the world's face does.
        std::size_t down = 0;
        for (const Face& f : faces_of(got)) down += !(o.axes.to_world(f.normal)[2] > 0);
        EXPECT_EQ(down, 0u) << "of " << got.faces.size() << " faces look down";
        std::size_t normals_down = 0;
        for (const auto& [n, at] : got.normals) normals_down += !(o.axes.to_world(n)[2] > 0);
        EXPECT_EQ(normals_down, 0u) << "of " << got.normals.size() << " written normals look down";
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    }
}

} // namespace
} // namespace kyr_parsers
