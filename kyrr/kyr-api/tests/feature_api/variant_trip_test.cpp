// Files of the readers' variant tables through the store: each uploaded through the feature
// exports to the in-process stand-in, saved again through the exports and read by our reader,
// compared with what the table expects of the file: Isatis grids of every decimal symbol and
// separator (and values that are no numbers), Surpac strings and triangulations of every form of
// descriptions, end record and triangle line, RESQML objects in local CRSs of other length units.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "kyr3_api/feature_api/ffi.hpp"
#include "kyr3_api/feature_class/ffi.hpp"
#include "kyr3_api/parser_api/ffi.hpp"
#include "kyr3_api/parser_api/records.hpp"
#include "kyr_geometry/regular_grid.hpp"
#include "kyr_geometry/subdivided.hpp"
#include "kyr_parsers/gocad/reader.hpp"
#include "kyr_parsers/isatis/reader.hpp"
#include "kyr_parsers/registry.hpp"
#include "kyr_parsers/resqml/reader.hpp"
#include "kyr_testing/checkers.hpp"
#include "kyr_testing/temp_dir.hpp"
#include "feature_api/download_fixture.hpp"
#include "stable_api/exports_fixture.hpp"

namespace {

using kyr3_api::FeatureTypeAbi;
using kyr3_api::FileFormat;
using kyr_geometry::BufferedGeometry;
using kyr_geometry::Point;
using kyr_geometry::PropertyValueType;
using kyr_stable_testing::Bytes;
using kyr_stable_testing::enc;
using kyr_stable_testing::Outcome;
using kyr_stable_testing::take;
namespace fs = std::filesystem;
namespace wo = kyr_writers::writer_options;

/// The SRS id of the classes: the coordinates are not moved on the way.
constexpr std::int32_t kClassSrs = 25832;

// The readers used here give a collection, so the tests unwrap its single part before asking for a
// mesh, a grid or a point set. Zero or two parts throw, which GoogleTest reports as a failure of
// the running test. The result refers into `g`, so the caller has to keep the parsed geometry
// alive while using it.
const BufferedGeometry& only_part(const BufferedGeometry& g) {
  const auto* whole = g.get_if<kyr_geometry::SubdividedGeometry>();
  if (whole == nullptr || whole->parts.size() != 1) throw std::runtime_error("not a collection of one part");
  return whole->parts[0];
}

// Compares point by point in the given order, so the same points in another order fail. The
// tolerance holds for each axis separately, not for the distance. An ASSERT leaves only this
// helper: after a size mismatch the calling test carries on, with the failure recorded.
void expect_near(const std::vector<Point>& got, const std::vector<Point>& want, double tolerance) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i].x, want[i].x, tolerance) << i;
    EXPECT_NEAR(got[i].y, want[i].y, tolerance) << i;
    EXPECT_NEAR(got[i].z, want[i].z, tolerance) << i;
  }
}

// The steps the tests share. `upload` lists the file, makes a class from the listed properties and
// creates the feature in it; `saved` writes that feature out again and finds the file the test
// then parses. Each upload gets a class of its own, so the cases do not share property ids.
class VariantTrip : public kyr_feature_testing::DownloadFixture {
protected:
  /// The listing of `file` in `dir`: the one header, or the one of the object `subfeature`.
  kyr3_api::parser_api::ParsedHeaderAbi listed(FileFormat format, FeatureTypeAbi type, const fs::path& dir,
                                               const std::string& file,
                                               const std::optional<std::string>& subfeature = std::nullopt) {
    const Bytes f = enc(format), t = enc(type), d = enc(dir.string()), n = enc(file);
    std::uint8_t* out = nullptr;
    const std::size_t len = kyr3_api::parser_api::ffi_parse_feature_header2(ARG(f), ARG(t), ARG(d), ARG(n), &out);
    const Outcome o = take(len, out);
    EXPECT_TRUE(o.ok()) << o.message();
    // Without `subfeature` the first header is taken, however many are listed. With it, a header
    // that has no id never matches, because an empty optional is unequal to a filled one.
    for (const auto& h : o.value<std::vector<kyr3_api::parser_api::ParsedHeaderAbi>>())
      if (!subfeature || h.subfeature_id == subfeature) return h;
    // The failure is not fatal: the caller receives a header without properties and goes on with
    // it, so later messages may only follow from this one.
    ADD_FAILURE() << "no header of " << file << (subfeature ? " for " + *subfeature : std::string());
    return {};
  }

  /// Uploads the file into a new class that describes its listed properties; the feature's id.
  std::optional<std::int64_t> upload(FileFormat format, FeatureTypeAbi type, const fs::path& dir,
                                     const std::string& file, const std::optional<std::string>& subfeature = std::nullopt) {
    // The listing has to come first: its properties define the class, and their order fixes the
    // order of `property_ids` below.
    const auto header = listed(format, type, dir, file, subfeature);
    std::uint8_t* out = nullptr;
    // The class name joins file and object id, which tells apart the classes of several objects in
    // one file, such as the point set and the grid of one "units.epc" case.
    const Bytes n = enc(fmt::format("{} {}", file, subfeature.value_or(""))), owner = enc(std::int32_t{1}),
                srs = enc(kClassSrs), t = enc(type), attrs = enc(std::vector<kyr3_api::NewFeatureAttributeAbi>{}),
                props = enc(header.properties), cs = enc(std::int32_t{0}),
                tags = enc(std::vector<kyr3_api::FeatureClassTagAbi>{}),
                subs = enc(std::vector<kyr3_api::SubFeatureDefinitionAbi>{});
    const std::size_t len = kyr3_api::feature_class::ffi_create_feature_class2(
        full_, ARG(n), ARG(owner), ARG(srs), ARG(t), ARG(attrs), ARG(props), ARG(cs), ARG(tags), ARG(subs), &out);
    const auto described = take(len, out).value<kyr3_api::FeatureClassDescriptionAbi>();
    kyr3_api::UploadRequestAbi r;
    // One entry per listed property, in the header's order, so that position i of `property_ids`
    // belongs to property i of the file. A property the class does not have keeps its place as an
    // empty entry; leaving it out would shift the ids after it onto the wrong properties.
    for (const auto& p : header.properties) {
      std::optional<std::uint64_t> id;
      for (const auto& c : described.simplex_properties)
        if (c.name == p.name) id = static_cast<std::uint64_t>(c.id);
      r.property_ids.push_back(id);
    }
    r.file_path = dir.string();
    r.main_file_name = file;
    r.file_format = format;
    r.feature_type = type;
    r.target_feature_class_id = static_cast<std::uint64_t>(described.id);
    r.upload_srs.variant = kyr3_api::SrsDbIdAbi{kClassSrs};
    r.z_axis_type = 1;
    // Empty, since the class above is made without attributes.
    r.attribute_mapping = std::vector<kyr3_api::AttributeMapAbi>{};
    r.feature_name = file;
    r.commit_id = kyr3_api::kInvalidId;
    r.parsing_options.subfeature_id = subfeature;
    // A RESQML IJK grid is read as a voxet where the class asks for one, as the upload wizard asks.
    if (format == FileFormat::RESQML) r.parsing_options.fc_geometry_type = type;
    const Bytes arg = enc(r);
    const Outcome created = FEATURE_CALL(create_feature2, full_, ARG(arg));
    // ASSERT macros need a function returning void, so a refusal is recorded here and handed on as
    // an empty optional; the caller's ASSERT_TRUE(id) then ends the test.
    EXPECT_TRUE(created.ok()) << file << ": " << created.message();
    if (!created.ok()) return std::nullopt;
    return created.value<kyr3_api::FeatureDescriptionAbi>().id;
  }

  /// The feature saved with `writer` into `out`; the written file of that extension.
  std::optional<fs::path> saved(std::int64_t id, kyr_writers::WriterOptionsAbi writer, const fs::path& out,
                                std::string_view extension) {
    const Outcome o = save(out.string(), request(id, std::move(writer)));
    EXPECT_TRUE(o.ok()) << o.message();
    if (!o.ok()) return std::nullopt;
    // A writer may save several files, so the first with the wanted extension (dot included) is
    // taken. Only the last component of the reported name is used, which places the result
    // directly in `out`.
    for (const auto& name : o.value<kyr3_api::SaveResultAbi>().file_names)
      if (fs::path(name).extension() == extension) return out / fs::path(name).filename();
    ADD_FAILURE() << "no " << extension << " file saved";
    return std::nullopt;
  }
};

// Every decimal symbol and separator of an Isatis grid, with a last row of texts that are no
// numbers: saved again as Isatis, every cell holds the number its text wrote, the last none.
TEST_F(VariantTrip, IsatisNumbersOfEveryDecimalSymbolAndSeparatorComeBackInTheirCells) {
  // Negative, whole, fractional and very small values; the last is written with an exponent, as
  // 3.75e-05.
  const double numbers[] = {1.5, -2.25, 1000, 0.125, -0.0625, 12, 3.75e-5};
  // One cell more than there are numbers, for the closing row of texts: 8 rows, which the header
  // must announce as nx.
  const std::size_t n = std::size(numbers) + 1;
  kyr_testing::TempDir in("kyr-variant-isatis");
  int k = 0;
  // Five separators with two decimal symbols, less the pair where both are a comma, give nine
  // files, table0.hd to table8.hd.
  for (const char separator : std::string_view(",;:_*")) {
    for (const char decimal : std::string_view(".,")) {
      if (decimal == separator) continue;
      SCOPED_TRACE(::testing::Message() << "separator '" << separator << "', decimal '" << decimal << "'");
      // A single line of cells along X, so the row number is also the cell index and no sorting
      // can hide a shift. The three fields differ in their declared type: Decimal, none and
      // Integer.
      std::string text = fmt::format(
          "# structure=grid, x_unit=m, y_unit=m, z_unit=m;\n#   sorting=+X +Y +Z ;\n"
          "#   x0= 100.0 , y0= 200.0 , z0= 10.0 ;\n#   dx= 2.0 , dy= 4.0 , dz= 1.0 ;\n"
          "#   nx= {} , ny= 1 , nz= 1 ;\n#   theta= 0 , phi= 0 , psi= 0\n"
          "# field=1 , type=numeric , name=\"d\" , f_type=Decimal\n# field=2 , type=numeric , name=\"f\"\n"
          "# field=3 , type=numeric , name=\"i\" , f_type=Integer\n"
          "# csv_file=Y, csv_separator=\"{}\", csv_decimal_symbol=\"{}\"\n",
          n, separator, decimal);
      // The shortest text that reads back as the same double, with only the point exchanged:
      // 3.75e-05 becomes 3,75e-05, while 1000 has no point and stays as it is.
      const auto written = [&](double v) {
        std::string t = fmt::format("{}", v);
        for (char& c : t)
          if (c == '.') c = decimal;
        return t;
      };
      // The same number goes into all three fields. With ';' and ',' the first row is
      // "1,5;1,5;1,5".
      for (const double v : numbers)
        text += fmt::format("{0}{1}{0}{1}{0}\n", written(v), separator);
      // Each field is expected to come back without a value. "1.5" is no number where the decimal
      // symbol is a comma; with a point "abc" takes its place. The second field, a 2 after a
      // blank, is expected to be empty as well.
      text += fmt::format("{}{}{}{}abc\n", decimal == '.' ? "abc" : "1.5", separator, " 2", separator);
      const std::string file = fmt::format("table{}.hd", k++);
      kyr_testing::write_file(in / file, text);

      const auto id = upload(FileFormat::ISATIS, FeatureTypeAbi::Voxet, in.path(), file);
      ASSERT_TRUE(id);
      kyr_testing::TempDir out("kyr-variant-isatis-out");
      const auto hd = saved(*id, wo::Isatis{}, out.path(), ".hd");
      ASSERT_TRUE(hd);
      auto back = kyr_parsers::parse_file_in_memory(kyr_parsers::isatis::IsatisParser(),
                                                    kyr_parsers::InputDirectory{out.path()}, hd->filename().string());
      ASSERT_TRUE(back) << back.error().full();
      const auto* grid = only_part(*back).get_if<kyr_geometry::RegularGrid>();
      ASSERT_NE(grid, nullptr);
      // The direction is the whole step between cells, not a unit vector: dx= 2.0 gives (2, 0, 0).
      EXPECT_EQ(back->common().origin, (Point{100, 200, 10}));
      EXPECT_EQ(grid->orientation.u_direction, (kyr_geometry::Vec3{2, 0, 0}));
      const auto& p = grid->common.properties;
      ASSERT_EQ(p.size(), 3u);
      // Keyed by name, so the order in which the saved file lists its fields does not matter.
      std::map<std::string, std::vector<std::optional<double>>> by_name;
      for (const auto& property : p) {
        auto& values = by_name[property.name];
        // The column's element type is known only inside the visitor. A column of a non-numeric
        // type adds nothing, so its list stays empty and the comparison below fails instead of the
        // code failing to compile.
        property.values.visit([&](const auto& c) {
          for (std::size_t i = 0; i < c.len(); ++i) {
            const auto x = c.get_owned(i);
            if constexpr (std::is_arithmetic_v<std::decay_t<decltype(*x)>>)
              values.push_back(x ? std::optional<double>(static_cast<double>(*x)) : std::nullopt);
          }
        });
      }
      // The Integer field is expected to drop the fraction towards zero: 1.5 gives 1, -2.25 gives
      // -2 and 3.75e-5 gives 0. For -0.0625 std::trunc gives -0.0, which compares equal to 0.
      std::vector<std::optional<double>> want(std::begin(numbers), std::end(numbers)), whole;
      want.push_back(std::nullopt);
      for (const double v : numbers) whole.push_back(std::trunc(v));
      whole.push_back(std::nullopt);
      // Compared exactly, without a tolerance: the text must give back the very same double.
      EXPECT_EQ(by_name["d"], want);
      EXPECT_EQ(by_name["f"], want);
      EXPECT_EQ(by_name["i"], whole);
    }
  }
}

// Strings of every form of description and end record, and triangulations of every form of
// triangle line: saved as GOCAD, every point stands where the Surpac file put it (x field 3, y
// field 2, z field 4) and every triangle joins its three points.
TEST_F(VariantTrip, SurpacPointsAndTrianglesOfEveryFormComeBackInPlace) {
  // Several of these contain END, alone or within a longer word. All eight points are expected
  // back, so a description must not be taken for the end record, which has zeros for its string
  // number and coordinates.
  const std::vector<std::string> descriptions = {"",         ",crest", ", BENDING", ",END OF PIT",
                                                 ", a,, b,", ", END",  " , ENDING", ",0.5,END"};
  const std::vector<std::string> ends = {"0, 0.000, 0.000, 0.000, END", "0,0,0,0,END,",
                                         "0, 0.000, 0.000, 0.000,  END  "};
  const std::vector<std::string> triangles = {"{}, {}, {}, {}, 0, 0, 0", "{}, {}, {}, {}", "{},{},{},{},",
                                              " {} , {} , {} , {} , 2, 0, 1,"};
  std::vector<Point> want;
  std::string body = "pit,12-Jan-20,,ssi\n0, 0.000, 0.000, 0.000, 0.000, 0.000, 0.000\n";
  // Every point differs from the others on all three axes, so a swap of points or fields shows.
  // For i = 2 the line is "1, 6863002.25, 499998.5, -6, BENDING", y before x.
  for (std::size_t i = 0; i < descriptions.size(); ++i) {
    const double y = 6863000.25 + static_cast<double>(i), x = 500000.5 - static_cast<double>(i),
                 z = -3.0 * static_cast<double>(i);
    body += fmt::format("{}, {}, {}, {}{}\n", 1 + i % 2, y, x, z, descriptions[i]);
    want.push_back({x, y, z});
    // A zero record without END only closes a segment: the eight points stand in runs of three,
    // three and two, and reading must go on after each break.
    if (i % 3 == 2) body += "0, 0.000, 0.000, 0.000,\n";
  }
  kyr_testing::TempDir in("kyr-variant-surpac");
  for (std::size_t e = 0; e < ends.size(); ++e) {
    const std::string str = fmt::format("pit{}.str", e);
    kyr_testing::write_file(in / str, body + ends[e] + "\n");
    // With three end records and four triangle forms, the pairs (e, f) that run are (0,0), (0,3),
    // (1,1) and (2,2).
    for (std::size_t f = 0; f < triangles.size(); ++f) {
      // Each end record beside each triangle form once over the rows.
      if (f % ends.size() != e && !(e == 0 && f == 3)) continue;
      SCOPED_TRACE(::testing::Message() << "end '" << ends[e] << "', triangle '" << triangles[f] << "'");
      // The first line names the string file, which therefore has to be written beforehand into
      // the same directory. The .dtm holds only point numbers; the coordinates come from the .str.
      std::string dtm = str + ",\n0, 0.000, 0.000, 0.000, 0.000, 0.000, 0.000\nOBJECT, 1,\nTRISOLATION, 1, neighbours=no\n";
      std::vector<std::array<std::size_t, 3>> want_triangles;
      // A strip of six triangles over eight points. The file counts from 1 and `want` from 0: t =
      // 0 writes triangle 1 with points 1, 2, 3 and expects {0, 1, 2}. The zero records take no
      // number, so t = 1 joins points 2, 3, 4 across the first break.
      for (std::size_t t = 0; t + 2 < want.size(); ++t) {
        dtm += fmt::format(fmt::runtime(triangles[f]), t + 1, t + 1, t + 2, t + 3) + "\n";
        want_triangles.push_back({t, t + 1, t + 2});
      }
      const std::string name = fmt::format("pit{}_{}.dtm", e, f);
      kyr_testing::write_file(in / name, dtm + "END\n");
      const auto id = upload(FileFormat::SURPAC, FeatureTypeAbi::Tin, in.path(), name);
      ASSERT_TRUE(id);
      kyr_testing::TempDir out("kyr-variant-surpac-out");
      const auto ts = saved(*id, wo::Gocad{}, out.path(), ".ts");
      ASSERT_TRUE(ts);
      auto back = kyr_parsers::parse_file_in_memory(kyr_parsers::gocad::GocadFileParser(kyr_parsers::gocad::GocadReadOptions{}),
                                                    kyr_parsers::InputDirectory{out.path()}, ts->filename().string());
      ASSERT_TRUE(back) << back.error().full();
      const auto* mesh = only_part(*back).get_if<kyr_geometry::TriangleMesh>();
      ASSERT_NE(mesh, nullptr);
      // Each triangle's corners where the file put its three points.
      ASSERT_EQ(mesh->primitives.size(), want_triangles.size());
      // Positions are compared, not vertex indices, because the saved file may number its points
      // differently. The order of the triangles and of the corners within each still has to match.
      for (std::size_t t = 0; t < want_triangles.size(); ++t) {
        std::vector<Point> corners, want_corners;
        for (int c = 0; c < 3; ++c) {
          corners.push_back(mesh->points.at(mesh->primitives[t].vertices[c]));
          want_corners.push_back(want[want_triangles[t][c]]);
        }
        // Near 6863000 neighbouring doubles lie about 9.3e-10 apart, so y may be off by one such
        // step at most.
        expect_near(corners, want_corners, 1e-9);
      }
    }
    // The string file is also uploaded by itself as a point set, once for each end record; the
    // zero records must not appear among its points.
    SCOPED_TRACE(str);
    const auto id = upload(FileFormat::SURPAC, FeatureTypeAbi::PointSet, in.path(), str);
    ASSERT_TRUE(id);
    kyr_testing::TempDir out("kyr-variant-surpac-out");
    const auto vs = saved(*id, wo::Gocad{}, out.path(), ".vs");
    ASSERT_TRUE(vs);
    auto back = kyr_parsers::parse_file_in_memory(kyr_parsers::gocad::GocadFileParser(kyr_parsers::gocad::GocadReadOptions{}),
                                                  kyr_parsers::InputDirectory{out.path()}, vs->filename().string());
    ASSERT_TRUE(back) << back.error().full();
    const auto* set = only_part(*back).get_if<kyr_geometry::PointSet>();
    ASSERT_NE(set, nullptr);
    expect_near(set->points, want, 1e-9);
  }
}

// Point sets and regular IJK grids in local CRSs of other length units than their projected CRS
// (the RESQML reader fixtures' "units.epc" and the positions its script computes as resqpy
// places them, in the projected CRS's unit): saved as RESQML, read back at those positions.
TEST_F(VariantTrip, ResqmlObjectsInOtherLengthUnitsComeBackAtTheTablePositions) {
  kyr_testing::TempDir fixtures("kyr-variant-resqml");
  const auto made = kyr_testing::run_program(
      "/usr/bin/python3",
      {(kyr_testing::source_dir() / "kyrr/kyr-parsers/tests/resqml/fixtures/make_reader_fixtures.py").string(),
       fixtures.path().string()});
  ASSERT_TRUE(made.ok()) << made.output;
  std::ifstream in(fixtures / "units.json");
  const auto cases = nlohmann::json::parse(in);
  // With no cases the loop below would check nothing and the test would still pass.
  ASSERT_FALSE(cases.empty());
  const auto point = [](const nlohmann::json& p) { return Point{p[0].get<double>(), p[1].get<double>(), p[2].get<double>()}; };
  // Reads a saved file as its single object. The object's id is taken from the new file's own
  // listing, not from the case, so the test does not depend on the writer keeping it.
  const auto back_of = [&](const fs::path& epc, kyr_parsers::FeatureGeometryType type) {
    auto headers = kyr_parsers::read_file_headers(FileFormat::RESQML, kyr_parsers::InputDirectory{epc.parent_path()},
                                                  epc.filename().string(), {});
    // The expectation only records a failure, so the guard after it is what keeps the later
    // dereferences valid. Its return names the Result type because both returns of a lambda must
    // deduce the same one.
    EXPECT_TRUE(headers && headers->size() == 1) << (headers ? "" : headers.error().full());
    if (!headers || headers->empty() || !headers->front().subfeature_id)
      return kyr_helper::Result<BufferedGeometry>(kyr_helper::fail_message("no object listed"));
    return kyr_parsers::parse_file_in_memory(
        kyr_parsers::resqml::ResqmlParser(*kyr_parsers::resqml::parse_uuid(*headers->front().subfeature_id), type),
        kyr_parsers::InputDirectory{epc.parent_path()}, epc.filename().string());
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c["case"].get<std::string>());
    {
      // Both objects of a case lie in the one "units.epc", so the id is what selects the point set
      // here and the grid further down.
      const auto id = upload(FileFormat::RESQML, FeatureTypeAbi::PointSet, fixtures.path(), "units.epc",
                             c["points_uuid"].get<std::string>());
      ASSERT_TRUE(id);
      kyr_testing::TempDir out("kyr-variant-resqml-out");
      const auto epc = saved(*id, wo::Resqml{}, out.path(), ".epc");
      ASSERT_TRUE(epc);
      auto back = back_of(*epc, kyr_parsers::FeatureGeometryType::Undefined);
      ASSERT_TRUE(back) << back.error().full();
      const auto* set = only_part(*back).get_if<kyr_geometry::PointSet>();
      ASSERT_NE(set, nullptr);
      std::vector<Point> want;
      for (const auto& p : c["points"]) want.push_back(point(p));
      expect_near(set->points, want, 1e-6);
    }
    const auto id = upload(FileFormat::RESQML, FeatureTypeAbi::Voxet, fixtures.path(), "units.epc",
                           c["grid_uuid"].get<std::string>());
    ASSERT_TRUE(id);
    kyr_testing::TempDir out("kyr-variant-resqml-out");
    const auto epc = saved(*id, wo::Resqml{}, out.path(), ".epc");
    ASSERT_TRUE(epc);
    // The type is given here so that the saved grid is read as a voxet, which the RegularGrid
    // below relies on; the point set needs no such choice.
    auto back = back_of(*epc, kyr_parsers::FeatureGeometryType::Voxet);
    ASSERT_TRUE(back) << back.error().full();
    const auto* grid = only_part(*back).get_if<kyr_geometry::RegularGrid>();
    ASSERT_NE(grid, nullptr);
    expect_near({back->common().origin}, {point(c["origin"])}, 1e-6);
    const auto& o = grid->orientation;
    // The three directions go through the same comparison as points. Their lengths are the cell
    // sizes, so a length unit applied wrongly shows here even if the origin is right.
    expect_near({Point{o.u_direction.u, o.u_direction.v, o.u_direction.w},
                 Point{o.v_direction.u, o.v_direction.v, o.v_direction.w},
                 Point{o.w_direction.u, o.w_direction.v, o.w_direction.w}},
                {point(c["u"]), point(c["v"]), point(c["w"])}, 1e-6);
  }
}

} // namespace
