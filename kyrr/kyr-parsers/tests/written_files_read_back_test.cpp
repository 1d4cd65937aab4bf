// Every file that a writer with a reader of its format writes, that reader reads back: one row per
// writer and kind, the geometry and its properties compared with what was written. Coordinates
// and values are chosen exact in 32-bit floats, so that the formats storing those compare equal
// too. (Formats without a reader here: glTF/GLB, 3D Tiles, KML, I3S, USD, DXF, GeoJSON, CSV and
// the web viewer formats; XML VTK files are read, but no writer writes them. The GeoPackage
// reader takes one feature of point sets and multilines: a point set with properties, written one
// feature per point, and a TIN are not read back as a whole.)

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <algorithm>
#include <functional>
#include <memory>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_geometry/regular_grid.hpp"
#include "kyr_parsers/netcdf/reader.hpp"
#include "kyr_parsers/obj/reader.hpp"
#include "kyr_parsers/registry.hpp"
#include "kyr_parsers/gdal_based/readers.hpp"
#include "kyr_parsers/resqml/reader.hpp"
#include "kyr_parsers/segy/readers.hpp"
#include "kyr_parsers/sfs/reader.hpp"
#include "kyr_parsers/stl/reader.hpp"
#include "kyr_parsers/vtk/reader.hpp"
#include "kyr_testing/temp_dir.hpp"
#include "support/resqml_env.hpp"
#include "kyr_writers/gdal/gdal_writer.hpp"
#include "kyr_writers/gocad/gocad_writer.hpp"
#include "kyr_writers/netcdf/netcdf_writer.hpp"
#include "kyr_writers/obj/obj_writer.hpp"
#include "kyr_writers/output.hpp"
#include "kyr_writers/paraview/paraview_writer.hpp"
#include "kyr_writers/resqml/resqml_writer.hpp"
#include "kyr_writers/segy/segy_writer.hpp"
#include "kyr_writers/sfs/sfs_geometry_writer.hpp"
#include "kyr_writers/stl/stl_writer.hpp"

namespace kyr_parsers {
namespace {

namespace kg = kyr_geometry;
namespace kw = kyr_writers;
using kg::BufferedGeometry;
using kg::Point;
using kg::PropertyAlignment;
using kg::PropertyValues;
using kg::PropertyValueType;

template <PropertyValueType V>
PropertyValues values(std::vector<std::optional<kg::element_t<V>>> list) {
  auto v = PropertyValues::empty(V);
  for (const auto& x : list) v.template as<V>().push(x);
  return v;
}

/// The values as numbers; the elements of a vector value (a SEG-Y trace) one after another.
std::vector<std::optional<double>> as_doubles(const PropertyValues& v) {
  std::vector<std::optional<double>> out;
  v.visit([&](const auto& c) {
    for (std::size_t i = 0; i < c.len(); ++i) {
      const auto x = c.get_owned(i);
      using X = std::decay_t<decltype(*x)>;
      if constexpr (std::is_arithmetic_v<X>) {
        out.push_back(x ? std::optional<double>(static_cast<double>(*x)) : std::nullopt);
      } else if constexpr (requires { x->begin(); static_cast<double>(*x->begin()); }) {
        if (!x) out.push_back(std::nullopt);
        else
          for (const auto& e : *x) out.push_back(static_cast<double>(e));
      } else {
        out.push_back(std::nullopt);
      }
    }
  });
  return out;
}

// ---- what is written -----------------------------------------------------------------------------

const std::vector<Point> kPoints = {{0, 0, 1.5}, {10, 0, 2.25}, {10, 10, -3}, {0, 10, 4.5}, {5, 5, 12}};

kg::PropertyList point_properties(std::size_t n) {
  std::vector<std::optional<double>> depth;
  std::vector<std::optional<std::int64_t>> zone;
  for (std::size_t i = 0; i < n; ++i) {
    depth.push_back(0.5 + 1.25 * double(i));
    // Never -1: the RESQML writer declares -1 the null value of its integer properties.
    zone.push_back(std::int64_t(i) * 3 - 5);
  }
  kg::PropertyList p;
  p.emplace_back("depth", PropertyAlignment::PointAligned, values<PropertyValueType::Float64>(depth));
  p.emplace_back("zone", PropertyAlignment::PointAligned, values<PropertyValueType::Int64>(zone));
  return p;
}

template <typename P>
BufferedGeometry mesh(const std::string& name, std::vector<P> primitives, bool properties) {
  kg::Mesh<P> m;
  m.common.name = name;
  m.points = kPoints;
  m.primitives = std::move(primitives);
  if (properties) m.common.properties = point_properties(m.points.size());
  if constexpr (std::is_same_v<P, kg::Triangle>) return BufferedGeometry::tin(std::move(m));
  else if constexpr (std::is_same_v<P, kg::Segment>) return BufferedGeometry::multi_line(std::move(m));
  else return BufferedGeometry::tetrahedral(std::move(m));
}

BufferedGeometry tin(const std::string& name, bool properties = true) {
  // Vertices in the order of their first use, as readers that number them by use give them.
  return mesh<kg::Triangle>(name, {{{0, 1, 2}}, {{0, 2, 3}}, {{2, 3, 4}}}, properties);
}
BufferedGeometry lines(const std::string& name, bool properties = true) {
  return mesh<kg::Segment>(name, {{{0, 1}}, {{1, 2}}, {{3, 4}}}, properties);
}
BufferedGeometry tets(const std::string& name, bool properties = true) {
  return mesh<kg::Tetrahedron>(name, {{{0, 1, 2, 4}}, {{0, 2, 3, 4}}}, properties);
}
BufferedGeometry points(const std::string& name, bool properties = true) {
  kg::PointSet ps;
  ps.common.name = name;
  ps.points = kPoints;
  if (properties) ps.common.properties = point_properties(ps.points.size());
  return BufferedGeometry::point_set(std::move(ps));
}
BufferedGeometry voxet(const std::string& name, bool properties) {
  kg::PropertyList p;
  if (properties) {
    std::vector<std::optional<float>> amp;
    for (int i = 0; i < 12; ++i) amp.push_back(float(i) * 0.25f - 1);
    p.emplace_back("amp", PropertyAlignment::PointAligned, values<PropertyValueType::Float32>(amp));
  }
  return BufferedGeometry::voxet(kg::regular_grid_new(name, std::move(p), {}, {1000, 2000, -500}, false, std::nullopt,
                                                      std::nullopt, {{0, 0, 0}, {3, 2, 2}},
                                                      {{25, 0, 0}, {0, 25, 0}, {0, 0, 10}}));
}

/// A SEG-Y volume: `crosslines` (u, from 2) by `inlines` (v, from 5) by 4 depth samples (w,
/// `depth_step` apart), its origin and steps whole centimetres as the trace headers store them.
BufferedGeometry segy_volume(const std::string& name, int crosslines = 4, int inlines = 3, double depth_step = 4) {
  std::vector<std::optional<float>> samples;
  for (int w = 0; w < 4; ++w)
    for (int v = 0; v < inlines; ++v)
      for (int u = 0; u < crosslines; ++u) samples.push_back(float(u * 100 + v * 10 + w) * 0.5f);
  kg::PropertyList p;
  p.emplace_back("trace_data", PropertyAlignment::CellAligned, values<PropertyValueType::Float32>(samples));
  kg::AttributeList attributes;
  return BufferedGeometry::segy3d(kg::regular_grid_new(name, std::move(p), std::move(attributes), {600000.5, 5400000.25, 0},
                                                       false, std::nullopt, std::nullopt,
                                                       {{2, 5, 0}, {2 + crosslines, 5 + inlines, 4}},
                                                       {{12.5, 0, 0}, {0, 25, 0}, {0, 0, -depth_step}}));
}

/// A SEG-Y line of four traces of three samples each, along x.
BufferedGeometry segy_line(const std::string& name) {
  kg::LineMesh m;
  m.common.name = name;
  auto traces = PropertyValues::empty(PropertyValueType::VecFloat32);
  for (std::size_t i = 0; i < 4; ++i) {
    m.points.push_back({600000.5 + 12.5 * double(i), 5400000.25, 0});
    traces.as<PropertyValueType::VecFloat32>().push(std::vector<float>{float(i), float(i) + 0.5f, -float(i)});
    if (i > 0) m.primitives.push_back({{i - 1, i}});
  }
  m.common.properties.emplace_back("trace_data", PropertyAlignment::PointAligned, std::move(traces));
  m.common.attributes = {{kg::ObjectAttributeKey::segy(kg::SegyAttributeKey::of(kg::SegyAttributeKey::Tag::SampleInterval)),
                          kg::ObjectAttributeValue::float64(4.0)}};
  return BufferedGeometry::segy2d(std::move(m));
}

// ---- writers and readers --------------------------------------------------------------------------

using WriteFn = std::function<Status(kw::OutputTarget&, kg::GeometrySource&)>;
using ReadFn = std::function<Result<BufferedGeometry>(const std::filesystem::path& dir, const std::string& file)>;

template <typename Writer>
WriteFn writes(Writer writer) {
  auto shared = std::make_shared<Writer>(std::move(writer));
  return [shared](kw::OutputTarget& target, kg::GeometrySource& source) { return shared->write_file(target, source); };
}

template <typename Parser>
ReadFn reads(Parser parser) {
  auto shared = std::make_shared<Parser>(std::move(parser));
  return [shared](const std::filesystem::path& dir, const std::string& file) {
    return parse_file_in_memory(*shared, InputDirectory{dir}, file);
  };
}

/// The RESQML package's first object (the writer's first identifier).
Result<BufferedGeometry> read_resqml(const std::filesystem::path& dir, const std::string& file) {
  return parse_file_in_memory(resqml::ResqmlParser(*resqml::parse_uuid("00000000-0000-4000-8000-000000000001"),
                                                   FeatureGeometryType::Undefined),
                              InputDirectory{dir}, file);
}

struct Row {
  std::string label;
  BufferedGeometry geometry;
  WriteFn write;
  std::string file; ///< the written file the reader opens
  ReadFn read;
  bool properties = true;       ///< the format carries the properties
  bool same_numbering = true;   ///< vertices keep their numbers (else the primitives' corners compare)
  /// Properties the reader adds: the legacy VTK writer's "colors" array (the colour that VTK and
  /// ParaView show) is read back as a cell property.
  std::vector<std::string> added = {};
};

std::vector<Row> rows() {
  const auto gocad = [] { return writes(kw::gocad::GocadGeometryWriter(kw::GocadWriter{})); };
  const auto gocad_reader = [] {
    auto parser = make_file_parser(FileFormat::GOCAD, ReaderOptions{});
    if (!parser) throw std::runtime_error(parser.error().display());
    std::shared_ptr<FileParser> shared = std::move(*parser);
    return ReadFn([shared](const std::filesystem::path& dir, const std::string& file) {
      return parse_file_in_memory(*shared, InputDirectory{dir}, file);
    });
  };
  const auto vtk = [](bool binary) {
    return binary ? writes(kw::paraview::ParaviewGeometryWriter(kw::ParaviewBinaryWriter{}))
                  : writes(kw::paraview::ParaviewGeometryWriter(kw::ParaviewWriter{}));
  };
  kw::ObjWriter obj_settings;
  obj_settings.up_axis = kw::UpAxis::Z;
  std::vector<Row> out;
  // GOCAD: every kind of object it writes.
  out.push_back({"GOCAD VSet", points("pts"), gocad(), "pts.vs", gocad_reader()});
  out.push_back({"GOCAD PLine", lines("lin"), gocad(), "lin.pl", gocad_reader()});
  out.push_back({"GOCAD TSurf", tin("top"), gocad(), "top.ts", gocad_reader()});
  out.push_back({"GOCAD TSolid", tets("sol"), gocad(), "sol.so", gocad_reader()});
  out.push_back({"GOCAD Voxet", voxet("cube", true), gocad(), "cube.vo", gocad_reader()});
  out.push_back({"GOCAD Voxet without properties", voxet("bare", false), gocad(), "bare.vo", gocad_reader()});
  // Legacy VTK in both flavours (its reader takes triangle and tetrahedron cells).
  for (bool binary : {false, true}) {
    const std::string flavour = binary ? "VTK BINARY " : "VTK ASCII ";
    out.push_back({flavour + "TIN", tin("top"), vtk(binary), "top.vtk", reads(vtk::VtkFileParser()), true, true, {"colors"}});
    out.push_back(
        {flavour + "tetrahedra", tets("sol"), vtk(binary), "sol.vtk", reads(vtk::VtkFileParser()), true, true, {"colors"}});
  }
  out.push_back({"OBJ", tin("top", false), writes(kw::obj::ObjGeometryWriter(obj_settings)), "top.obj",
                 reads(obj::ObjParser()), false});
  out.push_back({"STL", tin("top", false), writes(kw::stl::StlGeometryWriter()), "top.stl", reads(stl::STLParser()), false,
                 false});
  // SFS keeps no properties and writes each primitive's corners; SFSPLUS keeps both.
  for (bool plus : {false, true}) {
    const std::string flavour = plus ? "SFSPLUS " : "SFS ";
    const std::string ext = plus ? ".SFSP" : ".SFS";
    const auto sfs = [plus] { return writes(kw::sfs::SfsGeometryWriter(plus)); };
    const auto reader = [plus] { return reads(sfs::SfsFileParser(plus, {})); };
    out.push_back({flavour + "points", points("pts", plus), sfs(), "pts" + ext, reader(), plus});
    out.push_back({flavour + "lines", lines("lin", plus), sfs(), "lin" + ext, reader(), plus});
    out.push_back({flavour + "TIN", tin("top", plus), sfs(), "top" + ext, reader(), plus, plus});
    out.push_back({flavour + "tetrahedra", tets("sol", plus), sfs(), "sol" + ext, reader(), plus, plus});
  }
  const auto resqml = [] {
    return writes(kw::resqml::ResqmlGeometryWriter(kw::resqml::ResqmlWriter{std::nullopt, "25832", kyr_parsers::testing::counting_resqml_env()}));
  };
  out.push_back({"RESQML TIN", tin("top"), resqml(), "top.epc", read_resqml});
  out.push_back({"RESQML points", points("pts"), resqml(), "pts.epc", read_resqml});
  out.push_back({"netCDF voxet", voxet("cube", true), writes(kw::netcdf::NetcdfGeometryWriter()), "cube.nc",
                 reads(netcdf::NetCdfParser())});
  // SEG-Y: a volume read as a 3D grid, a line as a 2D line, each with its traces' samples.
  const auto segy = [] { return writes(kw::segy::SEGYWriter("EPSG:25832", false)); };
  // The volume's samples are depths in metres: read on a spatial z axis.
  segy::ExtendedSegySettings depth;
  depth.z_axis_type = segy::SegyZAxisType::Spatial;
  out.push_back({"SEG-Y volume", segy_volume("vol"), segy(), "vol.sgy", reads(segy::SEGYParser(depth))});
  // Fewer than three inlines or crosslines are placed by their corner traces.
  out.push_back({"SEG-Y volume of 3 x 2 traces", segy_volume("narrow", 3, 2), segy(), "narrow.sgy",
                 reads(segy::SEGYParser(depth))});
  // A depth step of no whole metres is kept by revision 2's extended sample interval.
  out.push_back({"SEG-Y volume of a 12.5 m depth step", segy_volume("fine", 4, 3, 12.5), segy(), "fine.sgy",
                 reads(segy::SEGYParser(depth))});
  out.push_back({"SEG-Y line", segy_line("line"), segy(), "line.sgy", reads(segy::SEGYLineParser())});
  // GeoPackage: the one feature of a point set without properties and of a multiline.
  const auto gpkg = [] { return writes(kw::gdal::GdalVectorWriter(kw::gdal::GdalVectorFormat::Geopackage, std::nullopt)); };
  const auto gpkg_reader = [] { return reads(gdal_based::GeopackageParser(std::nullopt, std::nullopt)); };
  out.push_back({"GeoPackage points", points("pts", false), gpkg(), "pts.gpkg", gpkg_reader(), false});
  out.push_back({"GeoPackage lines", lines("lin", false), gpkg(), "lin.gpkg", gpkg_reader(), false});
  return out;
}

// ---- comparison ----------------------------------------------------------------------------------

const BufferedGeometry& only_part(const BufferedGeometry& g) {
  const auto* whole = g.get_if<kg::SubdividedGeometry>();
  if (whole == nullptr) return g;
  if (whole->parts.size() != 1) throw std::runtime_error("not a collection of one part");
  return whole->parts[0];
}

template <typename P>
std::vector<std::vector<Point>> corners(const kg::Mesh<P>& m) {
  std::vector<std::vector<Point>> out;
  for (const auto& p : m.primitives) {
    std::vector<Point> c;
    for (auto v : p.vertices) c.push_back(v < m.points.size() ? m.points[v] : Point{-1e300, -1e300, -1e300});
    out.push_back(c);
  }
  return out;
}

void expect_same_geometry(const BufferedGeometry& want, const BufferedGeometry& whole, const Row& row) {
  const BufferedGeometry& got = only_part(whole);
  ASSERT_EQ(got.tag(), want.tag());
  std::visit(
      [&](const auto& w) {
        using R = std::decay_t<decltype(w)>;
        const R* g = got.get_if<R>();
        ASSERT_NE(g, nullptr);
        if constexpr (std::is_same_v<R, kg::PointSet>) {
          EXPECT_EQ(g->points, w.points);
        } else if constexpr (std::is_same_v<R, kg::RegularGrid>) {
          // The origin stands on the part or, read back, on the collection.
          EXPECT_TRUE(g->common.origin == w.common.origin || whole.common().origin == w.common.origin);
          EXPECT_EQ(g->bounds, w.bounds);
          EXPECT_EQ(g->orientation, w.orientation);
        } else if constexpr (requires { w.primitives; w.points; }) {
          if (row.same_numbering) {
            EXPECT_EQ(g->points, w.points);
            EXPECT_EQ(g->primitives, w.primitives);
          } else {
            EXPECT_EQ(corners(*g), corners(w));
          }
        } else {
          ADD_FAILURE() << "no comparison for this kind";
        }
      },
      want.record());
  const auto& want_properties = want.common().properties;
  const auto& got_properties = got.common().properties;
  if (!row.properties) {
    // OBJ adds texture coordinates only for textured files.
    EXPECT_TRUE(got_properties.empty());
    return;
  }
  ASSERT_EQ(got_properties.size(), want_properties.size() + row.added.size());
  for (const auto& name : row.added)
    EXPECT_TRUE(std::any_of(got_properties.begin(), got_properties.end(),
                            [&](const kg::GeometryProperty& q) { return q.name == name; }))
        << name;
  for (const auto& p : want_properties) {
    const auto it = std::find_if(got_properties.begin(), got_properties.end(),
                                 [&](const kg::GeometryProperty& q) { return q.name == p.name; });
    ASSERT_NE(it, got_properties.end()) << p.name;
    // A grid holds one value per node of its bounds whatever the alignment says (the netCDF
    // reader calls them cell values, the GOCAD reader point values).
    if (!std::holds_alternative<kg::RegularGrid>(want.record())) {
      EXPECT_EQ(it->alignment, p.alignment) << p.name;
    }
    EXPECT_EQ(as_doubles(it->values), as_doubles(p.values)) << p.name;
  }
}

void expect_read_back(const Row& row) {
  kyr_testing::TempDir dir("kyr-read-back");
  kw::FileWriter target(dir.path());
  kg::InMemorySource source(row.geometry);
  auto written = row.write(target, source);
  ASSERT_TRUE(written) << written.error().full();
  ASSERT_TRUE(target.finish());
  ASSERT_TRUE(std::filesystem::exists(dir.path() / row.file)) << "written: " << [&] {
    std::string names;
    for (const auto& f : target.written_files()) names += f.filename().string() + " ";
    return names;
  }();
  auto back = row.read(dir.path(), row.file);
  ASSERT_TRUE(back) << back.error().full();
  expect_same_geometry(row.geometry, *back, row);
}

TEST(WrittenFilesReadBack, EveryWriterWithAReaderReadsItsOwnFilesBackEqual) {
  for (const auto& row : rows()) {
    SCOPED_TRACE(row.label);
    expect_read_back(row);
  }
}

} // namespace
} // namespace kyr_parsers
