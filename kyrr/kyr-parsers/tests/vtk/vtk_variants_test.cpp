// The VTK reader against python3-vtk9, by class: every variant of an image data set's placement
// (origins at UTM coordinates, spacings no 32-bit float holds, Direction swaps, flips and turns,
// extents away from 0, point and cell values) and of its arrays (every element type, several
// components), in legacy ASCII and BINARY and XML ascii, inline and appended files, read by VTK
// and by us and compared value by value at each world place. Where we do not store an array, a
// warning must name it.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "kyr_parsers/registry.hpp"
#include "kyr_parsers/vtk/reader.hpp"
#include "kyr_testing/temp_dir.hpp"
#include "kyr_writers/csv/csv_writer.hpp"
#include "kyr_writers/gocad/gocad_writer.hpp"
#include "kyr_writers/netcdf/netcdf_writer.hpp"
#include "kyr_writers/output.hpp"
#include "kyr_writers/paraview/paraview_writer.hpp"
#include "support/warnings.hpp"

#ifndef KYR_PARSERS_VTK_FIXTURES
#error "the VTK fixture folder is not set"
#endif

namespace kyr_parsers::vtk {
namespace {

namespace kg = kyr_geometry;

/// The folder of the variants, written once by python3-vtk9 with expected.json beside them.
const std::filesystem::path& variants() {
  static const kyr_testing::TempDir dir("vtk9-variants");
  static const bool made = [] {
    const auto script = std::filesystem::path(KYR_PARSERS_VTK_FIXTURES).parent_path() / "make_vtk9_grid_variants.py";
    const std::string cmd = fmt::format("/usr/bin/python3 {} {} 2>/dev/null", script.string(), dir.path().string());
    return std::system(cmd.c_str()) == 0;
  }();
  if (!made) throw std::runtime_error("python3-vtk9 could not write the variants");
  return dir.path();
}

double number(const nlohmann::json& v) { return v.is_number() ? v.get<double>() : NAN; }

std::vector<double> values_of(const kg::GeometryProperty& p) {
  std::vector<double> out;
  p.values.visit([&](const auto& c) {
    for (std::size_t i = 0; i < c.len(); ++i) {
      auto v = c.get_owned(i);
      if constexpr (std::is_arithmetic_v<std::decay_t<decltype(*v)>>) out.push_back(v ? static_cast<double>(*v) : NAN);
    }
  });
  return out;
}

/// The world place of value `n` of a voxet: its grid point from the origin along the axes.
kg::Point place_of(const kg::RegularGrid& g, std::uint64_t n) {
  const auto gp = kg::grid_bounds_index_to_point(g.bounds, n);
  if (!gp) return {NAN, NAN, NAN};
  return kg::grid_local_to_world(g.common.origin, g.orientation,
                                 {static_cast<double>(gp->x), static_cast<double>(gp->y), static_cast<double>(gp->z)});
}

/// Whether a place is `want` within a micrometre (UTM coordinates keep nine digits of them).
bool same_place(const kg::Point& got, const nlohmann::json& want) {
  return std::abs(got.x - number(want[0])) <= 1e-6 && std::abs(got.y - number(want[1])) <= 1e-6 &&
         std::abs(got.z - number(want[2])) <= 1e-6;
}

/// The world place of value `n` of an s-grid's property: its node, or its cell's centre (the mean
/// of the cell's corners, as vtkCellCenters gives a hexahedron's).
kg::Point place_of(const kg::SGrid& g, std::uint64_t n, bool on_nodes) {
  const std::array<std::uint64_t, 3> nodes{static_cast<std::uint64_t>(g.bounds.upper.x - g.bounds.lower.x),
                                           static_cast<std::uint64_t>(g.bounds.upper.y - g.bounds.lower.y),
                                           static_cast<std::uint64_t>(g.bounds.upper.z - g.bounds.lower.z)};
  const auto node = [&](std::uint64_t i, std::uint64_t j, std::uint64_t k) {
    return g.points.at(i + nodes[0] * (j + nodes[1] * k));
  };
  if (on_nodes) return g.points.at(n);
  const std::uint64_t cx = nodes[0] - 1, cy = nodes[1] - 1;
  const std::uint64_t i = n % cx, j = n / cx % cy, k = n / (cx * cy);
  kg::Point c{0, 0, 0};
  for (std::uint64_t d = 0; d < 8; ++d) {
    const kg::Point p = node(i + (d & 1), j + (d >> 1 & 1), k + (d >> 2));
    c = {c.x + p.x / 8, c.y + p.y / 8, c.z + p.z / 8};
  }
  return c;
}

/// Whether two values are the same, no value (NaN) matching no value (null).
bool same_value(double got, const nlohmann::json& want) {
  if (want.is_null()) return std::isnan(got);
  return got == number(want);
}

// Every variant as VTK reads it: each array one property, or one per component named as ParaView
// names them (vtkSplitColumnComponents), every value at the world place VTK puts it; points and
// cells VTK does not show (ghost cells, hidden points) without a value. A file we refuse must be
// refused naming why (refusals.json).
TEST(VtkVariants, EveryPlacementAndArrayReadsWhatVtkReads) {
  const nlohmann::json expected = nlohmann::json::parse(std::ifstream(variants() / "expected.json"));
  std::size_t files = 0, compared = 0, absent = 0;
  std::set<std::string> kinds;
  for (const auto& [name, arrays] : expected.items()) {
    SCOPED_TRACE(name);
    ++files;
    Result<kg::BufferedGeometry> g = std::unexpected(kyr_helper::ErrorReport::message("not read"));
    const auto told = test_support::warnings(
        [&] { g = parse_file_in_memory(VtkFileParser(), InputDirectory{variants()}, name); }, "kyr_parsers::vtk=warn");
    ASSERT_TRUE(g) << g.error().full();
    EXPECT_EQ(told, std::vector<std::string>{}) << "every array is stored";
    const auto* whole = g->get_if<kg::SubdividedGeometry>();
    ASSERT_TRUE(whole != nullptr && whole->parts.size() == 1);
    const auto* grid = whole->parts[0].get_if<kg::RegularGrid>();
    const auto* sgrid = whole->parts[0].get_if<kg::SGrid>();
    ASSERT_TRUE(grid != nullptr || sgrid != nullptr);
    kinds.insert(grid != nullptr ? "voxet" : "s-grid");
    const auto& properties = whole->parts[0].common().properties;
    std::size_t want_properties = 0;
    for (const auto& a : arrays) {
      const std::string array = a["name"];
      const auto components = a["components"].get<std::size_t>();
      const auto names = a["split"].get<std::vector<std::string>>();
      ASSERT_EQ(names.size(), components);
      want_properties += components;
      const auto& places = a["places"];
      const auto& values = a["values"];
      for (std::size_t k = 0; k < components; ++k) {
        const auto stored = std::ranges::find_if(properties, [&](const kg::GeometryProperty& p) { return p.name == names[k]; });
        ASSERT_NE(stored, properties.end()) << "array " << array << " (" << a["type"] << ", " << components
                                            << " components): no property " << names[k];
        const std::vector<double> got = values_of(*stored);
        ASSERT_EQ(got.size(), values.size()) << names[k];
        std::size_t misplaced = 0, differ = 0;
        for (std::size_t n = 0; n < got.size(); ++n) {
          const kg::Point at = grid != nullptr ? place_of(*grid, n) : place_of(*sgrid, n, a["on"] == "points");
          misplaced += !same_place(at, places[n]);
          differ += !same_value(got[n], values[n][k]);
          absent += values[n][k].is_null();
        }
        EXPECT_EQ(misplaced, 0u) << names[k] << ": " << misplaced << " of " << got.size()
                                 << " values at other places; the first VTK puts at " << places[0];
        EXPECT_EQ(differ, 0u) << names[k];
        ++compared;
      }
    }
    // Nothing else: VTK's ghost array is no property.
    EXPECT_EQ(properties.size(), want_properties);
  }
  EXPECT_GT(files, 200u);
  EXPECT_GT(compared, 300u);
  EXPECT_GT(absent, 50u);
  EXPECT_EQ(kinds, (std::set<std::string>{"s-grid", "voxet"}));
  const nlohmann::json refusals = nlohmann::json::parse(std::ifstream(variants() / "refusals.json"));
  EXPECT_EQ(refusals.size(), 1u);
  for (const auto& [name, words] : refusals.items()) {
    SCOPED_TRACE(name);
    auto g = parse_file_in_memory(VtkFileParser(), InputDirectory{variants()}, name);
    ASSERT_FALSE(g);
    for (const std::string w : words) EXPECT_NE(g.error().display().find(w), std::string::npos) << g.error().display();
  }
}

/// What python3-vtk9 reads of every legacy file in `folder` (see make_vtk9_grid_variants.py --read).
nlohmann::json vtk_reads_folder(const std::filesystem::path& folder) {
  const auto script = std::filesystem::path(KYR_PARSERS_VTK_FIXTURES).parent_path() / "make_vtk9_grid_variants.py";
  const auto out = folder / "read.json";
  const std::string cmd =
      fmt::format("/usr/bin/python3 {} --read {} > {} 2>/dev/null", script.string(), folder.string(), out.string());
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("python3-vtk9 could not read " + folder.string());
  return nlohmann::json::parse(std::ifstream(out));
}

// The same variants through our VTK download and back: each read by us, written by the ParaView
// writer in both flavours and read by python3-vtk9, which finds every value at the place VTK
// found it in the original file (a turned grid is a structured grid, whose cells' centres are
// the places).
TEST(VtkVariants, ThroughTheVtkDownloadEveryValueStaysAtItsPlace) {
  const nlohmann::json expected = nlohmann::json::parse(std::ifstream(variants() / "expected.json"));
  const kyr_testing::TempDir dir("vtk9-variants-back");
  std::map<std::string, const nlohmann::json*> written; // written file -> VTK's reading of the original
  for (const auto& [name, arrays] : expected.items()) {
    // Every placement in one encoding, and every element type of one component.
    if (!(name.starts_with("place_") && name.ends_with("_appended.vti")) &&
        !(name.starts_with("array_") && name.ends_with("_1.vti")))
      continue;
    auto g = parse_file_in_memory(VtkFileParser(), InputDirectory{variants()}, name);
    ASSERT_TRUE(g) << name << ": " << g.error().full();
    for (bool binary : {false, true}) {
      const std::string stem = fmt::format("{}_{}", name.substr(0, name.size() - 4), binary ? "binary" : "ascii");
      kyr_writers::FileWriter target(dir.path());
      auto s = kyr_writers::paraview::write_vtk_geometry(target, *g, stem, binary, false, false);
      ASSERT_TRUE(s) << stem << ": " << s.error().full();
      ASSERT_TRUE(target.finish());
      written[stem + ".vtk"] = &arrays;
    }
  }
  ASSERT_GT(written.size(), 100u);
  const nlohmann::json back = vtk_reads_folder(dir.path());
  for (const auto& [file, original] : written) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(back.contains(file));
    const auto& read = back[file];
    for (const auto& a : *original) {
      if (a["components"] != 1) continue;
      const std::string array = a["name"];
      ASSERT_TRUE(read["cell_data"].contains(array)) << read["cell_data"].dump();
      const auto& values = read["cell_data"][array];
      ASSERT_EQ(values.size(), a["values"].size());
      ASSERT_EQ(read["centres"].size(), values.size());
      std::size_t misplaced = 0;
      for (std::size_t n = 0; n < values.size(); ++n) {
        // The value VTK found in the original at this cell's centre.
        const auto& c = read["centres"][n];
        const kg::Point centre{c[0].get<double>(), c[1].get<double>(), c[2].get<double>()};
        bool found = false;
        for (std::size_t m = 0; m < a["places"].size() && !found; ++m)
          found = same_place(centre, a["places"][m]) && values[n] == a["values"][m][0];
        misplaced += !found;
      }
      EXPECT_EQ(misplaced, 0u) << array << ": " << misplaced << " of " << values.size() << " values (" << read["type"]
                               << ") not at the place VTK found them in the original";
    }
  }
}

/// The one file a writer wrote into `dir` (of one of `extensions`, when given: a GOCAD grid's
/// values lie in files beside it).
std::filesystem::path only_file(const std::filesystem::path& dir, const std::set<std::string>& extensions = {}) {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.is_regular_file() && (extensions.empty() || std::ranges::any_of(extensions, [&](const std::string& x) {
                                  return e.path().filename().string().ends_with(x);
                                })))
      files.push_back(e.path());
  if (files.size() != 1) {
    std::vector<std::string> all;
    for (const auto& e : std::filesystem::directory_iterator(dir)) all.push_back(e.path().filename().string());
    throw std::runtime_error(fmt::format("{} files in {} of {}", files.size(), dir.string(), fmt::join(all, ", ")));
  }
  return files[0];
}

/// A world place rounded to a tenth of a micrometre, as the key values are found by.
std::tuple<long long, long long, long long> place_key(double x, double y, double z) {
  return {std::llround(x * 1e7), std::llround(y * 1e7), std::llround(z * 1e7)};
}

/// Splits one CSV line of unquoted fields.
std::vector<std::string> csv_fields(const std::string& line) {
  std::vector<std::string> out(1);
  for (const char c : line) {
    if (c == ',') out.emplace_back();
    else out.back() += c;
  }
  return out;
}

// netCDF4-python reads each written netCDF file's variables with their coordinate variables and
// finds every value where want.json has it (x, y, z, value or null).
constexpr const char* kNetcdfBackScript = R"PY(
import json, sys
import numpy as np
import netCDF4
folder = sys.argv[1]
want = json.load(open(f'{folder}/want.json'))

def key(x, y, z):
    return (round(x, 6), round(y, 6), round(z, 6))

failed = [] if sum(len(v) for v in want.values()) > 100 else ['too few variables to compare']
absent = 0
for file, variables in want.items():
    with netCDF4.Dataset(f'{folder}/{file}') as d:
        for v, rows in variables.items():
            if v not in d.variables:
                failed.append(f'{file}: no variable {v} in {list(d.variables)}')
                continue
            var = d[v]
            values = var[:]
            coords = []
            for dim in var.dimensions:
                c = d[dim]
                sign = -1.0 if getattr(c, 'positive', 'up') == 'down' else 1.0
                coords.append((getattr(c, 'axis', '') or dim.upper(), sign * np.array(c[:], dtype=float)))
            got = {}
            for index in np.ndindex(*var.shape):
                at = {kind: vals[i] for (kind, vals), i in zip(coords, index)}
                value = values[index]
                got[key(at['X'], at['Y'], at['Z'])] = None if np.ma.is_masked(value) else float(value)
            expected = {key(*r[:3]): r[3] for r in rows}
            absent += sum(1 for r in rows if r[3] is None)
            if got != expected:
                differ = [k for k in expected if got.get(k, 'none') != expected[k]]
                failed.append(f'{file} {v}: {len(differ)} of {len(expected)} differ, first at {differ[:1]}: '
                              f'{[got.get(k, "none") for k in differ[:1]]} where VTK reads {[expected[k] for k in differ[:1]]}')
if absent < 10:
    failed.append(f'only {absent} values without a value compared')
print('\n'.join(failed))
sys.exit(1 if failed else 0)
)PY";

// The voxets and s-grids of the table through our netCDF, GOCAD and CSV downloads (the writers
// the download runs): netCDF4-python finds every value of the netCDF file where VTK found it in
// the original, our GOCAD reader reads every value back at its place, and every row of the CSV
// file (a voxet's cell centres) holds the values VTK found there; no value stays no value.
TEST(VtkVariants, ThroughTheNetcdfGocadAndCsvDownloadsEveryValueStaysAtItsPlace) {
  const nlohmann::json expected = nlohmann::json::parse(std::ifstream(variants() / "expected.json"));
  const kyr_testing::TempDir dir("vtk9-variants-writers");
  const auto nc_dir = dir.path() / "nc";
  std::filesystem::create_directories(nc_dir);
  nlohmann::json want = nlohmann::json::object();
  std::size_t voxets = 0, sgrids = 0, rows_compared = 0, absent = 0;
  for (const auto& [name, arrays] : expected.items()) {
    // The grids of upright axes: every array and component layout, ghosts, pieces, placements.
    if (!name.starts_with("components_") && !name.starts_with("ghost_grid_") && !name.starts_with("pieces_rectilinear_") &&
        !name.starts_with("array_") && !name.starts_with("place_identity_") && !name.starts_with("pieces_image_"))
      continue;
    SCOPED_TRACE(name);
    auto g = parse_file_in_memory(VtkFileParser(), InputDirectory{variants()}, name);
    ASSERT_TRUE(g) << g.error().full();
    // Named as a download names its files (an XML file has no title).
    g->common().name = "grid";
    auto& part = g->get_if<kg::SubdividedGeometry>()->parts.at(0);
    part.common().name = "grid";
    const bool voxet = part.get_if<kg::RegularGrid>() != nullptr;
    (voxet ? voxets : sgrids) += 1;
    const std::string stem = name.substr(0, name.rfind('.')) + "_" + name.substr(name.rfind('.') + 1);
    const auto write = [&](const kyr_writers::GeometryWriter& writer, const std::filesystem::path& into,
                           const kg::BufferedGeometry& what) {
      std::filesystem::create_directories(into);
      kyr_writers::FileWriter target(into);
      kg::InMemorySource source{kg::BufferedGeometry(what)};
      Status wrote = writer.write_file(target, source);
      if (wrote) EXPECT_TRUE(target.finish());
      return wrote;
    };
    // GOCAD, read back by our reader: the same values at the same places. A GOCAD grid holds
    // integers of 32 bits: the writer refuses a larger one naming it, and the rest are written.
    std::set<std::string> refused;
    {
      const auto into = dir.path() / "gocad" / stem;
      kg::BufferedGeometry fits = *g;
      Status wrote = write(kyr_writers::gocad::GocadGeometryWriter(kyr_writers::GocadWriter{}), into, fits);
      while (!wrote) {
        const std::string why = wrote.error().display();
        auto& props = fits.get_if<kg::SubdividedGeometry>()->parts.at(0).common().properties;
        const auto named = std::ranges::find_if(props, [&](const kg::GeometryProperty& p) {
          return why.starts_with(fmt::format("The integer property {} of 'grid' holds the value ", p.name)) &&
                 why.find("a GOCAD grid property file holds integers as 4-byte signed integers") != std::string::npos;
        });
        ASSERT_NE(named, props.end()) << why;
        refused.insert(named->name);
        auto& whole_props = fits.get_if<kg::SubdividedGeometry>()->common.properties;
        std::erase_if(whole_props, [&](const kg::GeometryProperty& p) { return p.name == named->name; });
        props.erase(named);
        std::filesystem::remove_all(into);
        wrote = write(kyr_writers::gocad::GocadGeometryWriter(kyr_writers::GocadWriter{}), into, fits);
      }
      auto parser = make_file_parser(FileFormat::GOCAD, ReaderOptions{});
      ASSERT_TRUE(parser) << parser.error().full();
      auto back = parse_file_in_memory(**parser, InputDirectory{into}, only_file(into, {".vo", ".sg"}).filename().string());
      ASSERT_TRUE(back) << back.error().full();
      const kg::BufferedGeometry* one = &*back;
      if (const auto* w = back->get_if<kg::SubdividedGeometry>()) {
        ASSERT_EQ(w->parts.size(), 1u);
        one = &w->parts[0];
      }
      const auto* grid = one->get_if<kg::RegularGrid>();
      const auto* sgrid = one->get_if<kg::SGrid>();
      ASSERT_TRUE(grid != nullptr || sgrid != nullptr);
      const auto& properties = one->common().properties;
      for (const auto& a : arrays) {
        const auto names = a["split"].get<std::vector<std::string>>();
        for (std::size_t k = 0; k < names.size(); ++k) {
          if (refused.contains(names[k])) continue;
          const auto p = std::ranges::find_if(properties, [&](const kg::GeometryProperty& q) { return q.name == names[k]; });
          ASSERT_NE(p, properties.end()) << "GOCAD: no property " << names[k];
          const auto got = values_of(*p);
          ASSERT_EQ(got.size(), a["values"].size()) << names[k];
          std::size_t misplaced = 0, differ = 0;
          for (std::size_t n = 0; n < got.size(); ++n) {
            const kg::Point at = grid != nullptr ? place_of(*grid, n) : place_of(*sgrid, n, a["on"] == "points");
            misplaced += !same_place(at, a["places"][n]);
            differ += !same_value(got[n], a["values"][n][k]);
          }
          EXPECT_EQ(misplaced, 0u) << "GOCAD " << names[k];
          EXPECT_EQ(differ, 0u) << "GOCAD " << names[k];
        }
      }
    }
    if (!voxet) continue;
    // CSV: one row per value place, the values of every property there.
    {
      const auto into = dir.path() / "csv" / stem;
      const Status wrote = write(kyr_writers::csv::CsvGeometryWriter(), into, *g);
      ASSERT_TRUE(wrote) << wrote.error().full();
      std::ifstream in(only_file(into));
      std::string line;
      ASSERT_TRUE(std::getline(in, line));
      const auto head = csv_fields(line);
      ASSERT_GE(head.size(), 3u);
      ASSERT_EQ(std::vector<std::string>(head.begin(), head.begin() + 3), (std::vector<std::string>{"x", "y", "z"}));
      std::map<std::tuple<long long, long long, long long>, std::vector<std::string>> rows;
      while (std::getline(in, line)) {
        if (line.empty()) continue;
        auto f = csv_fields(line);
        ASSERT_EQ(f.size(), head.size()) << line;
        rows[place_key(std::stod(f[0]), std::stod(f[1]), std::stod(f[2]))] = f;
      }
      for (const auto& a : arrays) {
        const auto names = a["split"].get<std::vector<std::string>>();
        for (std::size_t k = 0; k < names.size(); ++k) {
          const auto column = std::ranges::find(head, names[k]);
          ASSERT_NE(column, head.end()) << "CSV: no column " << names[k];
          std::size_t differ = 0;
          for (std::size_t n = 0; n < a["values"].size(); ++n) {
            const auto& pl = a["places"][n];
            const auto row = rows.find(place_key(number(pl[0]), number(pl[1]), number(pl[2])));
            if (row == rows.end()) {
              ++differ;
              continue;
            }
            const std::string& text = row->second[static_cast<std::size_t>(column - head.begin())];
            const auto& v = a["values"][n][k];
            // 32-bit floats are written in the fewest digits that read back to the same float.
            const bool single = a["type"] == "float";
            const auto same = [&](double x) {
              return single ? static_cast<float>(x) == static_cast<float>(number(v)) : x == number(v);
            };
            differ += v.is_null() ? !text.empty() : (text.empty() || !same(std::stod(text)));
            absent += v.is_null();
            ++rows_compared;
          }
          EXPECT_EQ(differ, 0u) << "CSV " << names[k];
        }
      }
    }
    // netCDF: written here, read by netCDF4-python below.
    {
      const auto into = dir.path() / "netcdf" / stem;
      const Status wrote = write(kyr_writers::netcdf::NetcdfGeometryWriter(), into, *g);
      ASSERT_TRUE(wrote) << wrote.error().full();
      const auto file = stem + ".nc";
      std::filesystem::copy_file(only_file(into), nc_dir / file);
      for (const auto& a : arrays) {
        const auto names = a["split"].get<std::vector<std::string>>();
        for (std::size_t k = 0; k < names.size(); ++k) {
          auto& rows = want[file][names[k]] = nlohmann::json::array();
          for (std::size_t n = 0; n < a["values"].size(); ++n) {
            const auto& pl = a["places"][n];
            rows.push_back({pl[0], pl[1], pl[2], a["values"][n][k]});
          }
        }
      }
    }
  }
  EXPECT_GT(voxets, 30u);
  EXPECT_GT(sgrids, 5u);
  EXPECT_GT(rows_compared, 1000u);
  EXPECT_GT(absent, 10u);
  {
    std::ofstream(nc_dir / "want.json") << want.dump();
    std::ofstream(nc_dir / "back.py") << kNetcdfBackScript;
  }
  const std::string cmd = fmt::format("/usr/bin/python3 '{}' '{}' > '{}' 2>&1", (nc_dir / "back.py").string(),
                                      nc_dir.string(), (nc_dir / "back.log").string());
  std::stringstream log;
  const int rc = std::system(cmd.c_str());
  log << std::ifstream(nc_dir / "back.log").rdbuf();
  EXPECT_EQ(rc, 0) << log.str();
}

// Files of several pieces (one file, or parallel files naming one file a piece) are read whole,
// as VTK reads them: the points of every piece in order, each piece's triangles on its own
// points, and every array's values piece after piece; a structured grid's pieces (and image
// data's, in EveryPlacementAndArrayReadsWhatVtkReads) each at the indices of its extent.
TEST(VtkVariants, EveryPieceIsReadAsVtkReadsIt) {
  const nlohmann::json expected = nlohmann::json::parse(std::ifstream(variants() / "pieces.json"));
  ASSERT_EQ(expected.size(), 32u);
  for (const auto& [name, want] : expected.items()) {
    SCOPED_TRACE(name);
    auto g = parse_file_in_memory(VtkFileParser(), InputDirectory{variants()}, name);
    ASSERT_TRUE(g) << g.error().full();
    const auto& part = g->get_if<kg::SubdividedGeometry>()->parts.at(0);
    const auto* tin = part.get_if<kg::TriangleMesh>();
    const auto* sgrid = part.get_if<kg::SGrid>();
    ASSERT_TRUE(tin != nullptr || sgrid != nullptr);
    const std::vector<kg::Point>& points = tin != nullptr ? tin->points : sgrid->points;
    ASSERT_EQ(points.size(), want["points"].size());
    for (std::size_t i = 0; i < points.size(); ++i) EXPECT_TRUE(same_place(points[i], want["points"][i])) << "point " << i;
    if (tin != nullptr) {
      std::vector<std::vector<std::uint64_t>> cells;
      for (const auto& t : tin->primitives) cells.emplace_back(t.vertices.begin(), t.vertices.end());
      EXPECT_EQ(cells, want["cells"].get<std::vector<std::vector<std::uint64_t>>>());
    }
    const auto& properties = part.common().properties;
    ASSERT_EQ(properties.size(), want["arrays"].size());
    for (const auto& p : properties) {
      const std::string key = fmt::format("{}:{}", p.alignment == kg::PropertyAlignment::PointAligned ? "points" : "cells",
                                          p.name);
      ASSERT_TRUE(want["arrays"].contains(key)) << key;
      EXPECT_EQ(values_of(p), want["arrays"][key].get<std::vector<double>>()) << key;
    }
  }
}

// Cells VTK's filters leave out (vtkGhostType's duplicate and hidden bits) are left out with
// their cell values, with a warning that counts them; an exterior cell (bit 8) stays. The surface
// has the area vtkIntegrateAttributes gives, and vtkGhostType is no property.
TEST(VtkVariants, GhostCellsAreLeftOutAsVtkLeavesThemOut) {
  const nlohmann::json expected = nlohmann::json::parse(std::ifstream(variants() / "ghosts.json"));
  ASSERT_EQ(expected.size(), 12u);
  for (const auto& [name, want] : expected.items()) {
    SCOPED_TRACE(name);
    Result<kg::BufferedGeometry> g = std::unexpected(kyr_helper::ErrorReport::message("not read"));
    const auto told = test_support::warnings(
        [&] { g = parse_file_in_memory(VtkFileParser(), InputDirectory{variants()}, name); }, "kyr_parsers::vtk=warn");
    ASSERT_TRUE(g) << g.error().full();
    const auto* tin = g->get_if<kg::SubdividedGeometry>()->parts.at(0).get_if<kg::TriangleMesh>();
    ASSERT_NE(tin, nullptr);
    double area = 0;
    for (const auto& t : tin->primitives) {
      const kg::Point a = tin->points[t.vertices[0]], b = tin->points[t.vertices[1]], c = tin->points[t.vertices[2]];
      const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z, vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
      area += 0.5 * std::sqrt(std::pow(uy * vz - uz * vy, 2) + std::pow(uz * vx - ux * vz, 2) +
                              std::pow(ux * vy - uy * vx, 2));
    }
    EXPECT_DOUBLE_EQ(area, want["area"].get<double>());
    EXPECT_EQ(tin->primitives.size(), want["cells"].get<std::size_t>());
    ASSERT_EQ(tin->common.properties.size(), 1u);
    EXPECT_EQ(tin->common.properties[0].name, "c");
    EXPECT_EQ(values_of(tin->common.properties[0]), want["c"].get<std::vector<double>>());
    const bool left_out = want["cells"] == 2;
    EXPECT_EQ(std::ranges::count_if(told, [&](const std::string& w) {
                return w == fmt::format("{}: 1 cell marked duplicate or hidden in 'vtkGhostType' left out, as VTK "
                                        "leaves it out",
                                        name);
              }),
              left_out ? 1 : 0)
        << fmt::format("{}", fmt::join(told, "\n"));
  }
}

// A grid keeps every cell: one that vtkGhostType hides has no value in every property, nothing
// is said of it, and vtkGhostType is no property.
TEST(VtkVariants, GhostCellsOfAGridHaveNoValue) {
  const std::string file = "# vtk DataFile Version 3.0\nt\nASCII\nDATASET STRUCTURED_POINTS\nDIMENSIONS 3 2 2\n"
                           "ORIGIN 0 0 0\nSPACING 1 1 1\nCELL_DATA 2\nSCALARS s float\nLOOKUP_TABLE default\n1 2\n"
                           "VECTORS v int\n1 2 3 4 5 6\nFIELD FieldData 1\nvtkGhostType 1 2 unsigned_char\n0 32\n";
  const ParserFileCache cache{{"m.vtk", std::vector<std::uint8_t>(file.begin(), file.end())}};
  Result<kg::BufferedGeometry> g = std::unexpected(kyr_helper::ErrorReport::message("not read"));
  const auto told = test_support::warnings([&] { g = parse_file_in_memory(VtkFileParser(), cache, "m.vtk"); },
                                           "kyr_parsers::vtk=warn");
  ASSERT_TRUE(g) << g.error().full();
  const auto& properties = g->get_if<kg::SubdividedGeometry>()->parts.at(0).common().properties;
  std::vector<std::string> names;
  for (const auto& p : properties) names.push_back(p.name);
  ASSERT_EQ(names, (std::vector<std::string>{"s", "v_X", "v_Y", "v_Z"}));
  for (std::size_t k = 0; k < properties.size(); ++k) {
    const std::vector<double> v = values_of(properties[k]);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0], k == 0 ? 1.0 : static_cast<double>(k)) << names[k];
    EXPECT_TRUE(std::isnan(v[1])) << names[k];
  }
  EXPECT_EQ(told, std::vector<std::string>{});
}

// A grid's ghost array of another type or length than VTK's, and rectilinear pieces that leave a
// grid line unplaced or hold another count of lines than their extent, are refused naming why.
TEST(VtkVariants, GridGhostArraysAndRectilinearPiecesThatDoNotAddUpAreRefused) {
  const std::string image = "# vtk DataFile Version 3.0\nt\nASCII\nDATASET STRUCTURED_POINTS\nDIMENSIONS 2 2 1\n"
                            "ORIGIN 0 0 0\nSPACING 1 1 1\n";
  const auto rectilinear = [](const char* second_extent, const char* second_x) {
    const auto piece = [](const char* extent, const char* x) {
      return fmt::format("<Piece Extent=\"{}\"><PointData><DataArray type=\"Float64\" Name=\"v\" format=\"ascii\">1 2 "
                         "</DataArray></PointData><Coordinates><DataArray type=\"Float64\" format=\"ascii\">{}"
                         "</DataArray><DataArray type=\"Float64\" format=\"ascii\">0</DataArray><DataArray "
                         "type=\"Float64\" format=\"ascii\">0</DataArray></Coordinates></Piece>",
                         extent, x);
    };
    return fmt::format("<VTKFile type=\"RectilinearGrid\"><RectilinearGrid WholeExtent=\"0 3 0 0 0 0\">{}{}"
                       "</RectilinearGrid></VTKFile>",
                       piece("0 1 0 0 0 0", "0 1"), piece(second_extent, second_x));
  };
  struct Case {
    const char* label;
    std::string file, text, refusal;
  };
  const std::vector<Case> cases = {
      {"a ghost array of floats", "g.vtk",
       image + "CELL_DATA 1\nSCALARS s float\nLOOKUP_TABLE default\n1\nSCALARS vtkGhostType float\nLOOKUP_TABLE "
               "default\n0\n",
       "The cell array 'vtkGhostType' holds Float32 of 1 components, where VTK's ghost array holds one unsigned char "
       "a cell (g.vtk, piece 0)"},
      {"a point ghost array short of the points", "g.vtk",
       image + "POINT_DATA 4\nSCALARS s float\nLOOKUP_TABLE default\n1 2 3 4\nFIELD f 1\nvtkGhostType 1 3 "
               "unsigned_char\n0 2 0\n",
       "The point array 'vtkGhostType' holds 3 values, but the grid has 4 points (g.vtk, piece 0)"},
      {"a grid line no piece places", "r.vtr", rectilinear("3 3 0 0 0 0", "3"),
       "No piece of the rectilinear grid places its X grid line 2 (r.vtr, piece 0)"},
      {"a piece of more lines than its extent", "r.vtr", rectilinear("1 2 0 0 0 0", "1 2 3"),
       "The X coordinates of piece 1 of the rectilinear grid hold 3 values where its extent has 2 points along that "
       "axis (r.vtr, piece 1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const ParserFileCache cache{{c.file, std::vector<std::uint8_t>(c.text.begin(), c.text.end())}};
    auto g = parse_file_in_memory(VtkFileParser(), cache, c.file);
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().display(), c.refusal);
  }
}

// Arrays of several components, unsigned 64-bit values and bits are stored, one property a
// component, in the reading and the header listing alike; an array of no components is named in
// a warning in both.
TEST(VtkVariants, ArraysOfSeveralComponentsAreListedAndReadAlike) {
  const std::string file = "# vtk DataFile Version 3.0\nt\nASCII\nDATASET STRUCTURED_POINTS\nDIMENSIONS 2 1 1\n"
                           "ORIGIN 0 0 0\nSPACING 1 1 1\nPOINT_DATA 2\nSCALARS s float\nLOOKUP_TABLE default\n1 2\n"
                           "VECTORS v double\n1 2 3 4 5 6\nFIELD f 4\nu 1 2 vtktypeuint64\n7 8\nq 2 2 int\n1 2 3 4\n"
                           "z 0 2 int\n\nb 1 2 bit\n1 0\n";
  const ParserFileCache cache{{"m.vtk", std::vector<std::uint8_t>(file.begin(), file.end())}};
  const std::string want = "m.vtk: the point array 'z' of no components left out: a property holds one number per "
                           "point or cell, of a type up to signed 64-bit integers or doubles";
  Result<kg::BufferedGeometry> g = std::unexpected(kyr_helper::ErrorReport::message("not read"));
  const auto read = test_support::warnings([&] { g = parse_file_in_memory(VtkFileParser(), cache, "m.vtk"); },
                                           "kyr_parsers::vtk=warn");
  ASSERT_TRUE(g) << g.error().full();
  EXPECT_EQ(read, std::vector<std::string>{want});
  std::vector<std::string> names;
  std::vector<std::vector<double>> values;
  for (const auto& p : g->get_if<kg::SubdividedGeometry>()->parts.at(0).common().properties) {
    names.push_back(p.name);
    values.push_back(values_of(p));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"s", "v_X", "v_Y", "v_Z", "u", "q_X", "q_Y", "b"}));
  EXPECT_EQ(values, (std::vector<std::vector<double>>{{1, 2}, {1, 4}, {2, 5}, {3, 6}, {7, 8}, {1, 3}, {2, 4}, {1, 0}}));
  Result<std::vector<GeometryFileHeader>> headers = std::unexpected(kyr_helper::ErrorReport::message("not listed"));
  const auto listed =
      test_support::warnings([&] { headers = parse_header(cache, "m.vtk"); }, "kyr_parsers::vtk=warn");
  ASSERT_TRUE(headers) << headers.error().full();
  EXPECT_EQ(listed, std::vector<std::string>{want});
  std::vector<std::string> listed_names;
  for (const auto& p : headers->front().properties) listed_names.push_back(p.name);
  EXPECT_EQ(listed_names, names);
}

} // namespace
} // namespace kyr_parsers::vtk
