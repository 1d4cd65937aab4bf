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
#include "kyr_parsers/registry.hpp"
#include "kyr_testing/checkers.hpp"
#include "kyr_testing/temp_dir.hpp"
#include "kyr_writers/output.hpp"
#include "kyr_writers/registry.hpp"
#include "kyr_writers/resqml/resqml_writer.hpp"
#include "support/resqml_env.hpp"
#include "support/scripted_fixtures.hpp"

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

} // namespace
} // namespace kyr_parsers
