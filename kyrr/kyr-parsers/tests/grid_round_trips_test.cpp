// Grids in and back out: a grid file made by its format's own public tool (grid_round_trips.py:
// segyio, netCDF4-python, VTK) is read by our reader and written by our writer, and the public
// tool then reads both files. Every value must stand at the same world position in both: the
// comparison is per position, never per index, so a mirrored, transposed or shifted write shows
// even where the values and the counts are all there. The fixtures have a different count per
// axis, distinct values and axes that descend or are turned in the plane.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_parsers/registry.hpp"
#include "kyr_testing/temp_dir.hpp"
#include "support/resqml_env.hpp"
#include "support/scripted_fixtures.hpp"
#include "kyr_writers/csv/csv_writer.hpp"
#include "kyr_writers/gocad/gocad_writer.hpp"
#include "kyr_writers/isatis/isatis_writer.hpp"
#include "kyr_writers/netcdf/netcdf_writer.hpp"
#include "kyr_writers/output.hpp"
#include "kyr_writers/paraview/paraview_writer.hpp"
#include "kyr_writers/resqml/resqml_writer.hpp"
#include "kyr_writers/segy/segy_writer.hpp"
#include "kyr_parsers/resqml/reader.hpp"

#ifndef KYR_PARSERS_TESTS_DIR
#error "KYR_PARSERS_TESTS_DIR names the folder of grid_round_trips.py"
#endif

namespace kyr_parsers {
namespace {

namespace fs = std::filesystem;
namespace kg = kyr_geometry;
namespace kw = kyr_writers;

const std::string kScript = std::string(KYR_PARSERS_TESTS_DIR) + "/grid_round_trips.py";

/// The fixtures, made once per test program; empty when the public tools are missing.
const fs::path& fixtures() { return test_support::scripted_fixtures(kScript, "kyr-grid-trips"); }

/// One value as the public tool places it; positions and values rounded as the script prints them.
struct Placed {
  std::array<double, 4> xyzv{};
  friend auto operator<=>(const Placed&, const Placed&) = default;
};

/// The values of a grid file by world position, as the public tool reads it, in sorted order.
std::vector<Placed> placed_values(const fs::path& file) {
  const std::string text = test_support::scripted_dump(kScript, file);
  std::vector<Placed> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    Placed q;
    const char* at = line.c_str();
    for (double& c : q.xyzv) {
      char* end = nullptr;
      c = std::strtod(at, &end);
      if (end == at) throw std::runtime_error("the public tool printed \"" + line + "\"");
      at = end;
      // "-0.000" and "0.000" are one place; a NaN (a height that is none) compares equal to itself.
      if (c == 0) c = 0.0;
      if (std::isnan(c)) c = HUGE_VAL;
    }
    out.push_back(q);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string text_of(const Placed& q) {
  std::ostringstream s;
  s << "(" << q.xyzv[0] << ", " << q.xyzv[1] << ", " << q.xyzv[2] << ") = " << q.xyzv[3];
  return s.str();
}

/// The positions and values only one of the two files has (the first few of each side).
std::string difference(const std::vector<Placed>& want, const std::vector<Placed>& got) {
  std::vector<Placed> missing, extra;
  std::set_difference(want.begin(), want.end(), got.begin(), got.end(), std::back_inserter(missing));
  std::set_difference(got.begin(), got.end(), want.begin(), want.end(), std::back_inserter(extra));
  std::string out = std::to_string(missing.size()) + " of " + std::to_string(want.size()) + " values not in place;";
  for (std::size_t i = 0; i < std::min<std::size_t>(3, missing.size()); ++i) out += "\n  input  " + text_of(missing[i]);
  for (std::size_t i = 0; i < std::min<std::size_t>(3, extra.size()); ++i) out += "\n  output " + text_of(extra[i]);
  return out;
}

using WriterFn = std::function<std::unique_ptr<kw::GeometryWriter>()>;

struct Trip {
  std::string label;
  std::string fixture;   ///< the public tool's file
  FileFormat format;     ///< the reader
  WriterFn writer;       ///< the writer of the same format
  std::string extension; ///< of the written file
};

ReaderOptions segy_options() {
  ReaderOptions o;
  o.segy_settings.z_axis_type = segy::SegyZAxisType::Temporal;
  return o;
}

kg::BufferedGeometry read_fixture(const Trip& t) {
  auto options = t.format == FileFormat::SEGY ? segy_options() : ReaderOptions{};
  auto parser = make_file_parser(t.format, options);
  if (!parser) throw std::runtime_error(parser.error().display());
  auto g = parse_file_in_memory(**parser, InputDirectory{fixtures()}, t.fixture);
  if (!g) throw std::runtime_error(g.error().full());
  return std::move(*g);
}

/// Writes the geometry into a fresh directory; the one written file of the extension.
fs::path write_out(const kyr_testing::TempDir& dir, kg::BufferedGeometry g, const Trip& t) {
  kw::FileWriter target(dir.path());
  kg::InMemorySource source(std::move(g));
  const auto writer = t.writer();
  auto written = writer->write_file(target, source);
  if (!written) throw std::runtime_error(written.error().full());
  if (!target.finish()) throw std::runtime_error("the output did not finish");
  std::string names;
  for (const auto& f : target.written_files()) {
    if (f.filename().string().ends_with(t.extension)) return f;
    names += " " + f.filename().string();
  }
  throw std::runtime_error("no " + t.extension + " file written, only:" + names);
}

void expect_same_places(const Trip& t, const fs::path& written) {
  const auto want = placed_values(fixtures() / t.fixture);
  const auto got = placed_values(written);
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want) << difference(want, got);
}

WriterFn segy_writer() {
  return [] { return std::make_unique<kw::segy::SEGYWriter>("EPSG:25832", false); };
}
WriterFn netcdf_writer() {
  return [] { return std::make_unique<kw::netcdf::NetcdfGeometryWriter>(); };
}
WriterFn vtk_writer(bool binary) {
  return [binary]() -> std::unique_ptr<kw::GeometryWriter> {
    if (binary) return std::make_unique<kw::paraview::ParaviewGeometryWriter>(kw::ParaviewBinaryWriter{});
    return std::make_unique<kw::paraview::ParaviewGeometryWriter>(kw::ParaviewWriter{});
  };
}

WriterFn gocad_writer() {
  return [] { return std::make_unique<kw::gocad::GocadGeometryWriter>(kw::GocadWriter{}); };
}
WriterFn isatis_writer() {
  return [] { return std::make_unique<kw::isatis::IsatisGeometryWriter>(); };
}
WriterFn csv_writer() {
  return [] { return std::make_unique<kw::csv::CsvGeometryWriter>(); };
}

class GridRoundTrips : public ::testing::Test {
protected:
  void SetUp() override {
    if (fixtures().empty()) GTEST_SKIP() << "segyio, netCDF4-python or python3-vtk9 is missing";
  }
};

/// Reads each trip's fixture, writes it out and compares the places of its values.
void run_trips(const std::vector<Trip>& trips) {
  for (const auto& t : trips) {
    SCOPED_TRACE(t.label);
    try {
      kyr_testing::TempDir out("kyr-grid-trip");
      expect_same_places(t, write_out(out, read_fixture(t), t));
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

TEST_F(GridRoundTrips, EachValueStaysInPlaceWrittenInTheSameFormat) {
  const std::vector<Trip> trips = {
      {"SEG-Y of descending inlines, turned", "inlines_down.sgy", FileFormat::SEGY, segy_writer(), ".sgy"},
      {"SEG-Y of descending crosslines, turned", "crosslines_down.sgy", FileFormat::SEGY, segy_writer(), ".sgy"},
      {"netCDF p(z, y, x), y descending", "zyx.nc", FileFormat::NETCDF, netcdf_writer(), ".nc"},
      {"netCDF p(y, x, z), y descending", "yxz.nc", FileFormat::NETCDF, netcdf_writer(), ".nc"},
      {"VTK cell data", "cells.vtk", FileFormat::VTK, vtk_writer(false), ".vtk"},
      {"VTK cell data, binary", "cells.vtk", FileFormat::VTK, vtk_writer(true), ".vtk"},
      {"VTK cell data, y spacing negative", "y_down.vtk", FileFormat::VTK, vtk_writer(false), ".vtk"},
      {"VTK point data", "points.vtk", FileFormat::VTK, vtk_writer(false), ".vtk"},
      // GOCAD has no public tool: its voxets are made and read back as the header places them.
      {"GOCAD Voxet of u along y", "u_along_y.vo", FileFormat::GOCAD, gocad_writer(), ".vo"},
      {"GOCAD Voxet of w pointing down", "w_down.vo", FileFormat::GOCAD, gocad_writer(), ".vo"},
      {"GOCAD 2D grid of u descending, a node without height", "surface.gs", FileFormat::GOCAD, gocad_writer(), ".gs"},
  };
  run_trips(trips);
}

// A grid read in one format and written in another keeps each value at its place, as the two
// formats' tools see them.
TEST_F(GridRoundTrips, EachValueStaysInPlaceWrittenInAnotherFormat) {
  const std::vector<Trip> trips = {
      // The legacy VTK writer rewrites a grid along +x, +y and +z, each cell in its place.
      {"GOCAD Voxet of u along y as VTK", "u_along_y.vo", FileFormat::GOCAD, vtk_writer(false), ".vtk"},
      {"GOCAD Voxet of w pointing down as VTK", "w_down.vo", FileFormat::GOCAD, vtk_writer(true), ".vtk"},
      {"VTK of a negative y spacing as GOCAD Voxet", "y_down.vtk", FileFormat::VTK, gocad_writer(), ".vo"},
      // An elevation grid's nodes stand at their heights.
      {"GOCAD 2D grid as VTK", "surface.gs", FileFormat::GOCAD, vtk_writer(false), ".vtk"},
      {"GOCAD 2D grid as binary VTK", "surface.gs", FileFormat::GOCAD, vtk_writer(true), ".vtk"},
      {"XML VTK image data as legacy VTK", "cells.vti", FileFormat::VTK, vtk_writer(false), ".vtk"},
  };
  run_trips(trips);
}

// The formats that place a grid's values at its points (netCDF's coordinates, SEG-Y's traces,
// VTK point data, GOCAD's nodes, Isatis's cell centres, CSV's rows) and VTK's cell data, whose
// origin is the corner of the first cell: a grid carried from one to another keeps each value
// at its place, not half a cell off.
TEST_F(GridRoundTrips, EachValueStaysInPlaceBetweenPointAndCellFormats) {
  const std::vector<Trip> trips = {
      {"netCDF p(z, y, x) as VTK cell data", "zyx.nc", FileFormat::NETCDF, vtk_writer(false), ".vtk"},
      {"netCDF p(y, x, z) as binary VTK cell data", "yxz.nc", FileFormat::NETCDF, vtk_writer(true), ".vtk"},
      {"VTK cell data as netCDF", "cells.vtk", FileFormat::VTK, netcdf_writer(), ".nc"},
      {"VTK cell data of a negative y spacing as netCDF", "y_down.vtk", FileFormat::VTK, netcdf_writer(), ".nc"},
      {"XML VTK cell data as netCDF", "cells.vti", FileFormat::VTK, netcdf_writer(), ".nc"},
      {"VTK point data as netCDF", "points.vtk", FileFormat::VTK, netcdf_writer(), ".nc"},
      {"SEG-Y as VTK cell data", "straight.sgy", FileFormat::SEGY, vtk_writer(false), ".vtk"},
      {"SEG-Y as CSV", "straight.sgy", FileFormat::SEGY, csv_writer(), ".csv"},
      {"netCDF as GOCAD Voxet", "zyx.nc", FileFormat::NETCDF, gocad_writer(), ".vo"},
      {"VTK cell data as GOCAD Voxet", "cells.vtk", FileFormat::VTK, gocad_writer(), ".vo"},
      {"netCDF as Isatis", "zyx.nc", FileFormat::NETCDF, isatis_writer(), ".hd"},
      {"VTK cell data as Isatis", "cells.vtk", FileFormat::VTK, isatis_writer(), ".hd"},
      {"netCDF as CSV", "zyx.nc", FileFormat::NETCDF, csv_writer(), ".csv"},
      {"VTK cell data as CSV", "cells.vtk", FileFormat::VTK, csv_writer(), ".csv"},
  };
  run_trips(trips);
}

/// The RESQML writer with identifiers counted from 1, so that the grid's is known.
std::unique_ptr<kw::GeometryWriter> resqml_writer() {
  return std::make_unique<kw::resqml::ResqmlGeometryWriter>(
      kw::resqml::ResqmlWriter{std::nullopt, "25832", kyr_parsers::testing::counting_resqml_env()});
}

// RESQML has no public tool here: a grid goes into a package and out again through our RESQML
// reader, then into its first format, whose file must place each value where the input did.
TEST_F(GridRoundTrips, EachValueStaysInPlaceThroughARESQMLPackage) {
  const std::vector<Trip> trips = {
      {"GOCAD Voxet of u along y", "u_along_y.vo", FileFormat::GOCAD, gocad_writer(), ".vo"},
      {"GOCAD Voxet of w pointing down", "w_down.vo", FileFormat::GOCAD, gocad_writer(), ".vo"},
      {"GOCAD 2D grid", "surface.gs", FileFormat::GOCAD, gocad_writer(), ".gs"},
  };
  for (const auto& t : trips) {
    SCOPED_TRACE(t.label);
    try {
      kyr_testing::TempDir package("kyr-grid-trip");
      const Trip to_resqml{t.label, t.fixture, t.format, [] { return resqml_writer(); }, ".epc"};
      const fs::path epc = write_out(package, read_fixture(to_resqml), to_resqml);
      // The grid is one of the package's first objects; the others (its CRS, its properties)
      // read as no grid.
      std::optional<kg::BufferedGeometry> grid;
      const auto as = t.fixture.ends_with(".vo") ? FeatureGeometryType::Voxet : FeatureGeometryType::Undefined;
      for (int n = 1; n <= 16 && !grid; ++n) {
        const auto id = resqml::parse_uuid(fmt::format("00000000-0000-4000-8000-{:012x}", n));
        auto g = parse_file_in_memory(resqml::ResqmlParser(*id, as), InputDirectory{package.path()},
                                      epc.filename().string());
        if (!g) continue;
        const auto* whole = g->get_if<kg::SubdividedGeometry>();
        const bool is_grid = whole != nullptr && whole->parts.size() == 1 &&
                             whole->parts[0].get_if<kg::RegularGrid>() != nullptr;
        if (is_grid) grid = std::move(*g);
      }
      ASSERT_TRUE(grid) << "no grid read from " << epc.filename();
      kyr_testing::TempDir out("kyr-grid-trip");
      expect_same_places(t, write_out(out, std::move(*grid), t));
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

} // namespace
} // namespace kyr_parsers
