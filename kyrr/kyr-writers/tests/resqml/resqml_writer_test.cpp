// RESQML packages written into memory and onto disk, read back with independent tools
// (scripts/checkers/epc-package.py: zipfile, xmllint and h5py), and the XML parts byte for byte
// where the bytes are fixed: the local CRS, content types and relationships.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <set>
#include <limits>
#include <fstream>

#include <hdf5.h>

#include "kyr_geometry/regular_grid.hpp"
#include "kyr_geometry/sgrid.hpp"
#include "kyr_testing/checkers.hpp"
#include "kyr_writers/output.hpp"
#include "kyr_writers/registry.hpp"
#include "kyr_writers/resqml/resqml_writer.hpp"
#include "support/one_by_one_source.hpp"
#include "support/temp_dir.hpp"

namespace kyr_writers::resqml {
namespace {

namespace kg = kyr_geometry;
using kg::BufferedGeometry;
using kg::Point;
using kg::PropertyAlignment;
using kg::PropertyValues;
using kg::PropertyValueType;
using nlohmann::json;

// The expected documents below spell out this moment as text, so the number and those texts have
// to change together.
constexpr std::int64_t kClock = 1709622489; // 2024-03-05T07:08:09Z

/// UUIDs 00000000-0000-4000-8000-0000000000NN counted from 1, and a fixed clock.
std::shared_ptr<const EpcEnvironment> counting_env() {
  // The counter is held by shared pointer because the closure that draws UUIDs is copied into the
  // environment: copies go on with one count. A new call of this function starts again from 1.
  auto counter = std::make_shared<std::atomic<std::uint32_t>>(0);
  return std::make_shared<const EpcEnvironment>(EpcEnvironment{
      [counter] {
        Uuid u;
        // The high digit of byte 6 is the UUID version, 4, and the top bits of byte 8 are the
        // variant, binary 10. The other bytes stay zero, which uuid_text relies on.
        u.bytes[6] = 0x40;
        u.bytes[8] = 0x80;
        // The increment comes before the use, so the first UUID drawn has the number 1.
        const std::uint32_t n = ++*counter;
        // The low 16 bits of the count are stored, high byte first: 258 becomes the bytes 1 and 2.
        // Numbers therefore stay distinct up to 65535, far more than a test here draws.
        u.bytes[14] = static_cast<std::uint8_t>(n >> 8);
        u.bytes[15] = static_cast<std::uint8_t>(n);
        return u;
      },
      [] { return kClock; },
  });
}

// Gives the text of the n-th UUID drawn from counting_env, which lets a test name a group or a
// part by its place in the drawing order. The number is hexadecimal, so 10 ends in "00a". The two
// agree up to 65535, where the counter's two bytes are full.
std::string uuid_text(std::uint32_t n) { return fmt::format("00000000-0000-4000-8000-{:012x}", n); }

// Settings without a user name, with an optional EPSG code and an environment whose UUID count
// starts anew. Two writers that take separate settings therefore draw the same UUIDs in the same
// order.
ResqmlWriter settings(std::optional<std::string> epsg = std::nullopt) {
  return ResqmlWriter{std::nullopt, std::move(epsg), counting_env()};
}

// The default argument is evaluated at each call, so a write without explicit settings numbers its
// UUIDs from 1 again. The target is not finished here: a test that writes to disk has to call
// finish itself before it reads the files.
Status write(OutputTarget& target, BufferedGeometry g, ResqmlWriter s = settings()) {
  ResqmlGeometryWriter writer(std::move(s));
  kg::InMemorySource source(std::move(g));
  return writer.write_file(target, source);
}

template <PropertyValueType V>
PropertyValues values(std::initializer_list<std::optional<kg::element_t<V>>> list) {
  // An entry of std::nullopt is pushed as a missing value and still takes a slot, so the list has
  // one entry for each row.
  auto v = PropertyValues::empty(V);
  for (const auto& x : list) v.template as<V>().push(x);
  return v;
}

/// What the package checker made of a package: its parts, its objects and every dataset.
struct Checked {
  // The first line of the checker's output, parsed. It is read before anything else, so a test
  // asserts ok first and then looks into it.
  json summary;
  // The checker's whole output, the JSON line included, for use as a failure message.
  std::string problems;
  bool ok = false;
  // The path has to be present in the package: on a const object the [] operator of nlohmann::json
  // does not add a null entry for an unknown key, it asserts that the key exists.
  const json& dataset(const std::string& path) const { return summary["datasets"][path]; }
  /// The objects of one XML type, in archive order.
  std::vector<json> objects(const std::string& type) const {
    // The place in this list matters to the tests: properties of one type appear in the order in
    // which the geometry holds them, so [0] and [1] tell the first from the second.
    std::vector<json> out;
    for (const auto& o : summary["objects"])
      if (o["type"] == type) out.push_back(o);
    return out;
  }
  std::vector<std::string> parts() const { return summary["parts"].get<std::vector<std::string>>(); }
};

Checked check_files(const fs::path& epc, const fs::path& h5) {
  // The checker gets both files of a package, because the archive holds the XML parts and the HDF5
  // file holds the arrays they refer to.
  auto run = kyr_testing::run_program(
      "/usr/bin/python3", {(kyr_testing::source_dir() / "scripts" / "checkers" / "epc-package.py").string(), epc.string(),
                           h5.string()});
  Checked c;
  c.ok = run.ok();
  // The JSON summary is expected on the first line. If the output has no line break, find returns
  // npos and substr takes the whole text.
  const auto eol = run.output.find('\n');
  const std::string first = run.output.substr(0, eol);
  // With exceptions switched off, text that is not JSON gives a discarded value instead of a
  // throw.
  c.summary = json::parse(first, nullptr, false);
  c.problems = run.output;
  // A checker that exits successfully but prints no readable summary still counts as a failure, so
  // a test never goes on to index a discarded value after asserting ok.
  if (c.summary.is_discarded()) c.ok = false;
  return c;
}

/// Writes the package of `name` held in memory to files and checks it.
Checked check(const MemoryWriter& target, const std::string& name) {
  // The files are placed in a directory of their own under the names used in the target, so that
  // the archive's reference to its HDF5 file and the file on disk have the same name.
  testing_support::TempDir dir;
  for (const char* ext : {"epc", "h5"}) {
    const auto* bytes = target.content(name + "." + ext);
    // A fatal ASSERT cannot be used in a function that returns a value, so the failure is recorded
    // here and a default Checked is returned. Its ok is false, which stops the calling test at its
    // own assertion.
    EXPECT_NE(bytes, nullptr) << name << "." << ext;
    if (bytes == nullptr) return {};
    // The stream is a temporary that is destroyed at the end of the statement. This flushes and
    // closes the file before the checker opens it.
    std::ofstream(dir / (name + "." + ext), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
  }
  return check_files(dir / (name + ".epc"), dir / (name + ".h5"));
}

/// One entry of an archive on disk, as text.
std::string zip_entry_text(const fs::path& epc, const std::string& entry) {
  // The entry is read with Python's zipfile and not with any code of the writer, so an error in
  // the archive cannot be hidden by the same error in the reader.
  auto run = kyr_testing::run_program(
      "/usr/bin/python3", {"-c", "import sys, zipfile; sys.stdout.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]).decode())",
                           epc.string(), entry});
  // A part that cannot be read yields a text that names it. The searches in the tests then fail
  // and print that name instead of an empty string.
  return run.ok() ? run.output : "<missing part " + entry + ">";
}

// Reads one part of an archive held in memory by way of a file on disk. The archive's own name
// plays no role in reading an entry, so a fixed file name is enough.
std::string part_text(const MemoryWriter& target, const std::string& epc_name, const std::string& part) {
  testing_support::TempDir dir;
  const auto* bytes = target.content(epc_name);
  // As with a part that cannot be read, the failure is reported through the text, so callers need
  // no separate check.
  if (bytes == nullptr) return "<no archive>";
  const fs::path path = dir / "p.epc";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()),
                                              static_cast<std::streamsize>(bytes->size()));
  return zip_entry_text(path, part);
}

// ---- fixed documents ---------------------------------------------------------------------------------

const char* const kCrs25832 =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<resqml2:LocalDepth3dCrs xmlns:resqml2=\"http://www.energistics.org/energyml/data/resqmlv2\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" schemaVersion=\"2.0\" "
    "uuid=\"00000000-0000-4000-8000-000000000007\" xsi:type=\"resqml2:obj_LocalDepth3dCrs\">\n"
    "  <eml:Citation xmlns:eml=\"http://www.energistics.org/energyml/data/commonv2\" xsi:type=\"eml:Citation\">\n"
    "    <eml:Title xsi:type=\"eml:DescriptionString\">ETRS89 / UTM zone 32N</eml:Title>\n"
    "    <eml:Originator xsi:type=\"eml:NameString\">KYR User</eml:Originator>\n"
    "    <eml:Creation xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xsi:type=\"xsd:dateTime\">2024-03-05T07:08:09Z</eml:Creation>\n"
    "    <eml:Format xsi:type=\"eml:DescriptionString\">Pemo softworks:KYR RESQML Writer:3.16.2</eml:Format>\n"
    "  </eml:Citation>\n"
    "  <resqml2:XOffset xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xsi:type=\"xsd:double\">0.000</resqml2:XOffset>\n"
    "  <resqml2:YOffset xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xsi:type=\"xsd:double\">0.000</resqml2:YOffset>\n"
    "  <resqml2:ZOffset xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xsi:type=\"xsd:double\">0.000</resqml2:ZOffset>\n"
    "  <resqml2:ArealRotation xmlns:eml=\"http://www.energistics.org/energyml/data/commonv2\" uom=\"rad\" "
    "xsi:type=\"eml:PlaneAngleMeasure\">0.000000</resqml2:ArealRotation>\n"
    "  <resqml2:ProjectedAxisOrder xmlns:eml=\"http://www.energistics.org/energyml/data/commonv2\" "
    "xsi:type=\"eml:AxisOrder2d\">easting northing</resqml2:ProjectedAxisOrder>\n"
    "  <resqml2:ProjectedUom xmlns:eml=\"http://www.energistics.org/energyml/data/commonv2\" "
    "xsi:type=\"eml:LengthUom\">m</resqml2:ProjectedUom>\n"
    "  <resqml2:VerticalUom xmlns:eml=\"http://www.energistics.org/energyml/data/commonv2\" "
    "xsi:type=\"eml:LengthUom\">m</resqml2:VerticalUom>\n"
    "  <resqml2:ZIncreasingDownward xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xsi:type=\"xsd:boolean\">false</resqml2:ZIncreasingDownward>\n"
    "  <resqml2:ProjectedCrs xmlns:eml=\"http://www.energistics.org/energyml/data/commonv2\" "
    "xsi:type=\"eml:ProjectedCrsEpsgCode\">\n"
    "    <eml:EpsgCode xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xsi:type=\"xsd:positiveInteger\">25832</eml:EpsgCode>\n"
    "  </resqml2:ProjectedCrs>\n"
    "  <resqml2:VerticalCrs xmlns:eml=\"http://www.energistics.org/energyml/data/commonv2\" "
    "xsi:type=\"eml:VerticalUnknownCrs\">\n"
    "    <eml:Unknown xsi:type=\"eml:DescriptionString\">Unknown</eml:Unknown>\n"
    "  </resqml2:VerticalCrs>\n"
    "</resqml2:LocalDepth3dCrs>\n";

TEST(ResqmlDocuments, LocalCrsOfEpsg25832ByteForByte) {
  const auto env = counting_env();
  Uuid uuid;
  // Seven UUIDs are drawn and the last is kept, because the expected document carries the number
  // 7.
  for (int i = 0; i < 7; ++i) uuid = env->new_uuid();
  // Without a user name the originator is the default "KYR User", and the flag false asks for the
  // depth CRS rather than the time CRS. The comparison covers white space and the position of the
  // namespace declarations too.
  EXPECT_EQ(local_crs_document(resqml_citation_values(std::nullopt, *env), std::string("25832"), false, uuid), kCrs25832);
}

TEST(ResqmlDocuments, LocalCrsByEpsgCodeText) {
  // The code is text and not a number, because the document keeps it as it was given. Strings
  // under present must occur somewhere in the document and strings under absent must not.
  struct Case {
    std::optional<std::string> code;
    bool temporal;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // This title stands in for the name of the projected system whenever the code does not lead to
  // one.
  const std::string unknown_title = "<eml:Title xsi:type=\"eml:DescriptionString\">Unnamed local CRS</eml:Title>";
  // A leading plus still finds the system, and the document repeats the code with its sign. A
  // minus, letters, a lone plus and 4294967296, which is 2 to the power of 32 and one more than an
  // unsigned 32-bit number holds, lead to the unknown CRS. The absent string "LocalDepth3dCrs "
  // ends in a space so that it matches an opening tag and not the xsi:type attribute, where a
  // quote follows.
  const Case cases[] = {
      {"+25832", false, {"ETRS89 / UTM zone 32N", "eml:ProjectedCrsEpsgCode", ">+25832</eml:EpsgCode>"}, {}},
      // Geographic: a warning, and the unknown CRS with the code kept.
      {"4326", false, {unknown_title, "eml:ProjectedUnknownCrs", ">4326</eml:EpsgCode>"}, {"WGS 84"}},
      {"abc", false, {unknown_title, "eml:ProjectedUnknownCrs", ">abc</eml:EpsgCode>"}, {}},
      {"-25832", false, {unknown_title, "eml:ProjectedUnknownCrs", ">-25832</eml:EpsgCode>"}, {}},
      {"4294967296", false, {unknown_title, "eml:ProjectedUnknownCrs"}, {}},
      {"+", false, {unknown_title, "eml:ProjectedUnknownCrs", ">+</eml:EpsgCode>"}, {}},
      // A code that GDAL does not know: unknown, silently, as the system always did.
      {"999999", false, {unknown_title, "eml:ProjectedUnknownCrs", ">999999</eml:EpsgCode>"}, {}},
      {std::nullopt, false, {unknown_title, "<eml:Unknown xsi:type=\"eml:DescriptionString\">Unknown</eml:Unknown>\n  </resqml2:ProjectedCrs>"},
       {"EpsgCode"}},
      // Feet: the first letter of GDAL's unit name.
      {"2227", false, {"(ftUS)", "xsi:type=\"eml:LengthUom\">ftUS</resqml2:ProjectedUom>", "xsi:type=\"eml:LengthUom\">ftUS</resqml2:VerticalUom>"}, {}},
      {"2230", false, {"(ftUS)", "xsi:type=\"eml:LengthUom\">ftUS</resqml2:ProjectedUom>"}, {}},
      {"27700", false, {"xsi:type=\"eml:LengthUom\">m</resqml2:ProjectedUom>", "xsi:type=\"eml:LengthUom\">m</resqml2:VerticalUom>"}, {}},
      {"25832", true,
       {"<resqml2:LocalTime3dCrs ", "xsi:type=\"resqml2:obj_LocalDepth3dCrs\"",
        "  </resqml2:VerticalCrs>\n  <resqml2:TimeUom xmlns:eml=\"http://www.energistics.org/energyml/data/commonv2\" "
        "xsi:type=\"eml:TimeUom\">s</resqml2:TimeUom>\n</resqml2:LocalTime3dCrs>\n",
        "xsi:type=\"eml:LengthUom\">m</resqml2:VerticalUom>"},
       {"LocalDepth3dCrs "}},
  };
  // One environment serves all the cases, so the documents get consecutive UUIDs. The searched
  // strings contain no UUID, so the order of the cases is free.
  const auto env = counting_env();
  for (const auto& c : cases) {
    const std::string doc = local_crs_document(resqml_citation_values(std::nullopt, *env), c.code, c.temporal, env->new_uuid());
    // The code is printed with each failure, and for a missing string the whole document as well,
    // since the table has many cases in one loop.
    for (const auto& s : c.present) EXPECT_NE(doc.find(s), std::string::npos) << c.code.value_or("none") << ": " << s << "\n" << doc;
    for (const auto& s : c.absent) EXPECT_EQ(doc.find(s), std::string::npos) << c.code.value_or("none") << ": " << s;
  }
}

TEST(ResqmlDocuments, ContentTypesAndRelationshipsByteForByte) {
  // Without any entries the document still declares the "rels" extension, which the relationship
  // parts of a package need.
  EXPECT_EQ(content_types_document({}),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n"
            "  <Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\" />\n"
            "</Types>\n");
  // Only the last byte is set, so the expected texts below carry a plain UUID without version or
  // variant digits.
  Uuid u;
  u.bytes[15] = 1;
  // The same UUID is used under two object types, which shows that the part name is made of both,
  // and one entry is listed twice on purpose.
  const ObjEntry entries[] = {{ObjType::EpcExternalPartReference, u}, {ObjType::LocalDepth3dCrs, u}, {ObjType::LocalDepth3dCrs, u}};
  const std::string types = content_types_document(entries);
  EXPECT_NE(types.find("  <Override PartName=\"/obj_EpcExternalPartReference_00000000-0000-0000-0000-000000000001.xml\" "
                       "ContentType=\"application/x-eml+xml;version=2.0;type=obj_EpcExternalPartReference\" />\n"),
            std::string::npos)
      << types;
  // Entries are written as listed, duplicates included.
  const std::string crs = "<Override PartName=\"/obj_LocalDepth3dCrs_00000000-0000-0000-0000-000000000001.xml\" "
                          "ContentType=\"application/x-resqml+xml;version=2.0;type=obj_LocalDepth3dCrs\" />";
  // The first and the last occurrence differ only if the string occurs at least twice. If it were
  // absent, both searches would return npos, compare equal and fail the check.
  EXPECT_NE(types.find(crs), types.rfind(crs));

  // With neither an HDF5 file nor targets the root element is empty. In contrast to the content
  // types document, no line break follows its closing tag.
  EXPECT_EQ(relationships_document(std::nullopt, {}),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n</Relationships>");
  // The ampersand in the part name has to be escaped in the attribute. The relationship's Id is
  // the UUID behind an underscore, since an XML identifier may not begin with a digit.
  const RelationshipTarget targets[] = {{"obj_A&B.xml", u}};
  // The external HDF5 file comes first and is marked as external, then the listed targets follow.
  // Quotes, ampersand and angle brackets of the file name would otherwise break the attribute
  // value.
  EXPECT_EQ(relationships_document(std::string_view("Top \"1\" & <2>.h5"), targets),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n"
            "    <Relationship Id=\"Hdf5File\" Type=\"http://schemas.energistics.org/package/2012/relationships/externalResource\" "
            "Target=\"Top &quot;1&quot; &amp; &lt;2&gt;.h5\" TargetMode=\"External\"/>\n"
            "    <Relationship Id=\"_00000000-0000-0000-0000-000000000001\" "
            "Type=\"http://schemas.energistics.org/package/2012/relationships/externalPartProxyToMl\" Target=\"obj_A&amp;B.xml\"/>\n"
            "</Relationships>");
}

TEST(ResqmlDocuments, NamesContentTypesAndCitation) {
  EXPECT_EQ(obj_type_name(ObjType::DotRels), ".rels");
  EXPECT_EQ(obj_type_content_type(ObjType::LocalDepth3dCrs), "application/x-resqml+xml;version=2.0;type=obj_LocalDepth3dCrs");
  EXPECT_EQ(obj_type_content_type(ObjType::EpcExternalPartReference),
            "application/x-eml+xml;version=2.0;type=obj_EpcExternalPartReference");
  const auto env = counting_env();
  // An empty user name is a given name and is kept as it is. The default originator applies only
  // when there is no name at all, as the two checks below show.
  const auto named = resqml_citation_values(std::string(""), *env);
  EXPECT_EQ(named.originator, "");
  EXPECT_EQ(resqml_citation_values(std::nullopt, *env).originator, "KYR User");
  EXPECT_EQ(named.creation, "2024-03-05T07:08:09Z");
  EXPECT_EQ(named.format, "Pemo softworks:KYR RESQML Writer:3.16.2");
  EXPECT_EQ(rfc3339_utc_seconds(0), "1970-01-01T00:00:00Z");
  // A time before 1970 has to be rounded down to the previous day. Truncating -1 second toward
  // zero would give day 0 and a negative time of day instead of 23:59:59.
  EXPECT_EQ(rfc3339_utc_seconds(-1), "1969-12-31T23:59:59Z");
  // System UUIDs: version 4, variant 10, lower-case and hyphenated.
  const Uuid a = EpcEnvironment::system()->new_uuid();
  const std::string t = a.text();
  // 32 hexadecimal digits and four hyphens make 36 characters. The length is asserted first
  // because the next lines index into the text.
  ASSERT_EQ(t.size(), 36u);
  EXPECT_EQ(t[14], '4');
  // Character 19 holds the variant bits: 8, 9, a and b are the digits whose binary form begins
  // with 10.
  EXPECT_NE(std::string("89ab").find(t[19]), std::string::npos);
  EXPECT_NE(a, EpcEnvironment::system()->new_uuid());
}

// ---- kinds -----------------------------------------------------------------------------------------

BufferedGeometry point_set_with_properties() {
  // Builds four points with one property of each scalar type. Each property has exactly one
  // missing value, at varying rows, and the order of the properties decides which UUID each of
  // them draws: f64 takes 2 and facies takes 6.
  kg::PointSet p;
  p.common.name = "Wells";
  p.points = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9.5}, {10, 11, 12}};
  p.common.properties.emplace_back("f64", PropertyAlignment::PointAligned,
                                   values<PropertyValueType::Float64>({1.5, std::nullopt, -2, 0}));
  p.common.properties.emplace_back("f32", PropertyAlignment::PointAligned,
                                   values<PropertyValueType::Float32>({std::nullopt, 0.5f, 1, 2}));
  p.common.properties.emplace_back("i64", PropertyAlignment::PointAligned,
                                   values<PropertyValueType::Int64>({7, -3, std::nullopt, 9}));
  p.common.properties.emplace_back("flag", PropertyAlignment::PointAligned,
                                   values<PropertyValueType::Bool>({true, false, std::nullopt, true}));
  // The text "NULL" is an ordinary string in the input, next to a value that is really missing.
  // The writer test expects the key 0 for both.
  p.common.properties.emplace_back("facies", PropertyAlignment::PointAligned,
                                   values<PropertyValueType::String>({"b", "a", std::nullopt, "NULL"}));
  return BufferedGeometry::point_set(std::move(p));
}

TEST(ResqmlWriter, PointSetWithPropertiesOfEveryScalarType) {
  MemoryWriter target;
  ASSERT_TRUE(write(target, point_set_with_properties(), settings("25832")));
  const Checked c = check(target, "Wells");
  ASSERT_TRUE(c.ok) << c.problems;
  // UUIDs in drawing order: 1 the representation's group, 2-6 the properties, then the parts.
  const std::string rep = uuid_text(1);
  // The dataset has one row per point and three columns, so the flat values below run x, y, z of
  // the first point, then of the second.
  EXPECT_EQ(c.dataset("/RESQML/" + rep + "/points_patch0")["shape"], json::parse("[4,3]"));
  EXPECT_EQ(c.dataset("/RESQML/" + rep + "/points_patch0")["values"], json::parse("[1,2,3,4,5,6,7,8,9.5,10,11,12]"));
  struct Expected {
    std::uint32_t uuid;
    const char* dtype;
    const char* values;
  };
  // Floating-point properties mark a missing value with NaN, which the checker prints as null. The
  // integer property takes -1 here, as no stored value is -1, and booleans become 1, 0 and -1.
  // Strings become keys counted from 1 in order of first appearance, so "b" is 1 and "a" is 2,
  // with 0 for the missing value and for "NULL".
  const Expected expected[] = {
      {2, "float64", "[1.5,null,-2,0]"}, {3, "float32", "[null,0.5,1,2]"}, {4, "int64", "[7,-3,-1,9]"},
      {5, "int64", "[1,0,-1,1]"},        {6, "int64", "[1,2,0,0]"},
  };
  // The row's number is added to each message, because the loop's checks would otherwise look
  // alike.
  for (const auto& e : expected) {
    const auto& d = c.dataset("/RESQML/" + uuid_text(e.uuid) + "/values_patch0");
    EXPECT_EQ(d["dtype"], e.dtype) << e.uuid;
    EXPECT_EQ(d["values"], json::parse(e.values)) << e.uuid;
  }
  // Float64 and Float32 give continuous properties, Int64 and Bool discrete ones, and String a
  // categorical property together with one table of its strings.
  EXPECT_EQ(c.objects("ContinuousProperty").size(), 2u);
  EXPECT_EQ(c.objects("DiscreteProperty").size(), 2u);
  ASSERT_EQ(c.objects("CategoricalProperty").size(), 1u);
  ASSERT_EQ(c.objects("StringTableLookup").size(), 1u);

  // The lookup has to translate the stored key 2 back to "a", the second distinct string met.
  const std::string lookup = part_text(target, "Wells.epc", c.objects("StringTableLookup")[0]["part"]);
  EXPECT_NE(lookup.find("<resqml2:Key xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xsi:type=\"xsd:integer\">2</resqml2:Key>\n"
                        "    <resqml2:Value xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xsi:type=\"xsd:string\">a</resqml2:Value>"),
            std::string::npos)
      << lookup;
  // The null value declared in the XML must be the same -1 that fills the missing rows of the
  // dataset, or a reader would take the filler for data.
  const std::string discrete = part_text(target, "Wells.epc", c.objects("DiscreteProperty")[0]["part"]);
  EXPECT_NE(discrete.find(">-1</resqml2:NullValue>"), std::string::npos) << discrete;
  // The supporting representation carries the point set's own title.
  EXPECT_NE(discrete.find("<eml:Title xsi:type=\"eml:DescriptionString\">Wells</eml:Title>\n    <eml:UUID"), std::string::npos)
      << discrete;
  const std::string continuous = part_text(target, "Wells.epc", c.objects("ContinuousProperty")[0]["part"]);
  // NaN marks the gap by itself, so a continuous property declares no null value. The search for
  // the unit below also proves that the part was found, which an absent string alone would not.
  EXPECT_EQ(continuous.find("NullValue"), std::string::npos);
  EXPECT_NE(continuous.find("<resqml2:UOM xsi:type=\"resqml2:ResqmlUom\">Euc</resqml2:UOM>"), std::string::npos);

  // The representation's relationships: proxy, CRS, then the five properties.
  const std::string rels = part_text(target, "Wells.epc", "_rels/obj_PointSetRepresentation_" + rep + ".xml.rels");
  // A search without a hit returns npos, the largest value. The rising chain together with the
  // check of the last position therefore also proves that each of the three was found.
  const auto proxy = rels.find("obj_EpcExternalPartReference_");
  const auto crs = rels.find("obj_LocalDepth3dCrs_");
  const auto first_property = rels.find("obj_ContinuousProperty_");
  EXPECT_TRUE(proxy < crs && crs < first_property && first_property != std::string::npos) << rels;
  // The proxy is the eighth UUID drawn in this package. Drawing one more UUID earlier in the
  // writer, or adding a property to the fixture, shifts this number.
  const std::string proxy_rels =
      part_text(target, "Wells.epc", "_rels/obj_EpcExternalPartReference_" + uuid_text(8) + ".xml.rels");
  // The relationship must name the HDF5 file as it is stored, with the same stem as the archive.
  EXPECT_NE(proxy_rels.find("Target=\"Wells.h5\" TargetMode=\"External\""), std::string::npos) << proxy_rels;
}

TEST(ResqmlWriter, TinAndItsRefusals) {
  kg::TriangleMesh m;
  m.common.name = "Top";
  m.points = {{0, 0, 10}, {10, 0, 12}, {10, 10, 11}, {0, 10, 9}};
  // Two triangles that share the diagonal from point 0 to point 2 and cover a square of four
  // points. Indices count from 0.
  m.primitives = {{{0, 1, 2}}, {{0, 2, 3}}};
  m.common.properties.emplace_back("depth", PropertyAlignment::PointAligned,
                                   values<PropertyValueType::Float64>({1, 2, 3, 4}));
  // A value for each of the two triangles, whereas the property above has a value for each of the
  // four points. The writer has to tell them apart by alignment.
  m.common.properties.emplace_back("dip", PropertyAlignment::CellAligned, values<PropertyValueType::Float32>({10, 20}));
  MemoryWriter target;
  // The mesh is copied into the geometry here, because the refusals further down start from the
  // same valid mesh.
  ASSERT_TRUE(write(target, BufferedGeometry::tin(m)));
  const Checked c = check(target, "Top");
  ASSERT_TRUE(c.ok) << c.problems;
  // The triangles are stored as one run of point indices, three per triangle.
  EXPECT_EQ(c.dataset("/RESQML/" + uuid_text(1) + "/triangles_patch0")["values"], json::parse("[0,1,2,0,2,3]"));
  const std::string rep = part_text(target, "Top.epc", "obj_TriangulatedSetRepresentation_" + uuid_text(1) + ".xml");
  // 2147483647 is the largest signed 32-bit integer, which no triangle of this mesh can use as an
  // index.
  EXPECT_NE(rep.find(">2147483647</resqml2:NullValue>"), std::string::npos);
  EXPECT_NE(rep.find(">map</resqml2:SurfaceRole>"), std::string::npos);
  const std::string property = part_text(target, "Top.epc", c.objects("ContinuousProperty")[0]["part"]);
  // For a triangulated set the supporting representation is titled "ROOT", unlike the point set,
  // where the geometry's own name is used.
  EXPECT_NE(property.find("<eml:Title xsi:type=\"eml:DescriptionString\">ROOT</eml:Title>"), std::string::npos) << property;
  EXPECT_NE(property.find(">nodes</resqml2:IndexableElement>"), std::string::npos);
  // Values per triangle: one per triangle, attached to the triangles.
  EXPECT_EQ(c.dataset("/RESQML/" + uuid_text(3) + "/values_patch0")["values"], json::parse("[10,20]"));
  const std::string dip = part_text(target, "Top.epc", c.objects("ContinuousProperty")[1]["part"]);
  EXPECT_NE(dip.find(">triangles</resqml2:IndexableElement>"), std::string::npos) << dip;

  // Each entry takes a valid mesh, spoils one thing in it and states the complete error text.
  struct Refusal {
    const char* what;
    std::function<void(kg::TriangleMesh&)> change;
    std::string message;
  };
  // Triangles and points are both counted from 0 in the messages: the added triangle is number 2,
  // and its index 4 is one past the last point, 3.
  const Refusal refusals[] = {
      {"index past the points", [](kg::TriangleMesh& t) { t.primitives.push_back({{1, 4, 2}}); },
       "Triangle 2 of 'Top' refers to point 4, past the last of its 4 points"},
      {"short property", [](kg::TriangleMesh& t) {
         // Two values replace the four of "depth", so the property runs out before the points do.
         t.common.properties[0].values = values<PropertyValueType::Float64>({1, 2});
       },
       "Property 'depth' of 'Top' ends after 2 values, before the last of its 4 nodes"},
      {"vector property", [](kg::TriangleMesh& t) {
         // The type alone causes the refusal: the vector property is empty.
         t.common.properties.emplace_back("v", PropertyAlignment::PointAligned, PropertyValues::empty(PropertyValueType::VecFloat64));
       },
       "Vectorised properties are not supported by the RESQML Writer."},
  };
  for (const auto& r : refusals) {
    // The change is made on a copy, so one refusal cannot carry over into the next.
    kg::TriangleMesh broken = m;
    r.change(broken);
    MemoryWriter t;
    auto s = write(t, BufferedGeometry::tin(std::move(broken)));
    ASSERT_FALSE(s) << r.what;
    EXPECT_EQ(s.error().display(), r.message) << r.what;
  }
}

TEST(ResqmlWriter, MultilinesAndSegyLinesAsPolylineSets) {
  kg::LineMesh l;
  l.common.name = "Faults";
  // Points 3 and 4 belong to no segment. They must appear neither in the written points nor in the
  // written property values.
  l.points = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 3, 3}, {4, 4, 4}, {5, 5, 5}, {6, 6, 6}};
  // A segment that starts where the one before ended continues the polyline. The first two give
  // the nodes 0, 1, 2, and the third starts elsewhere and opens a new polyline with the nodes 5,
  // 6.
  l.primitives = {{{0, 1}}, {{1, 2}}, {{5, 6}}};
  // One name per point, all different, so a value attached to the wrong node would show up in the
  // keys.
  l.common.properties.emplace_back("name", PropertyAlignment::PointAligned,
                                   values<PropertyValueType::String>({"a", "b", "c", "d", "e", "f", "g"}));
  // Seismic lines and multilines have to give the same package, so both run through the same
  // expectations.
  for (const bool segy : {false, true}) {
    MemoryWriter target;
    ASSERT_TRUE(write(target, segy ? BufferedGeometry::segy2d(l) : BufferedGeometry::multi_line(l)));
    const Checked c = check(target, "Faults");
    ASSERT_TRUE(c.ok) << c.problems;
    const std::string base = "/RESQML/" + uuid_text(1);
    // Three nodes for the first polyline and two for the second. The points dataset then holds
    // these five nodes one after the other, and the counts are what divides them.
    EXPECT_EQ(c.dataset(base + "/NodeCountPerPolyline_patch0")["values"], json::parse("[3,2]"));
    EXPECT_EQ(c.dataset(base + "/points_patch0")["values"], json::parse("[0,0,0,1,0,0,2,0,0,5,5,5,6,6,6]"));
    // Node values follow the polylines' nodes: keys of a, b, c, f, g.
    EXPECT_EQ(c.dataset("/RESQML/" + uuid_text(2) + "/values_patch0")["values"], json::parse("[1,2,3,4,5]"));
    ASSERT_EQ(c.objects("PolylineSetRepresentation").size(), 1u);
  }
  // A ring repeats its first node; a segment of one vertex after its start adds none.
  l.primitives = {{{0, 1}}, {{1, 2}}, {{2, 0}}, {{0, 0}}};
  // The property is removed because this part is concerned with node counts alone.
  l.common.properties.clear();
  MemoryWriter target;
  ASSERT_TRUE(write(target, BufferedGeometry::multi_line(l)));
  const Checked c = check(target, "Faults");
  ASSERT_TRUE(c.ok) << c.problems;
  // The nodes are 0, 1, 2 and again 0, which makes four. The last segment goes from 0 to 0 and
  // leaves the count unchanged.
  EXPECT_EQ(c.dataset("/RESQML/" + uuid_text(1) + "/NodeCountPerPolyline_patch0")["values"], json::parse("[4]"));
}

BufferedGeometry voxet_fixture(kg::PropertyList properties, kg::GridBound bounds) {
  // The grid has its origin at (1000, 2000, -500) and steps of 25, 25 and 10 along u, v and w. The
  // bound gives a first index and an index past the last, so its difference is the number of
  // values along each axis. The expected coordinates in the tests are worked out from these
  // numbers.
  auto grid = kg::regular_grid_new("Cube", std::move(properties), {}, {1000, 2000, -500}, false, std::nullopt, std::nullopt,
                                   bounds, {{25, 0, 0}, {0, 25, 0}, {0, 0, 10}});
  return BufferedGeometry::voxet(std::move(grid));
}

TEST(ResqmlWriter, VoxetAsIjkGrid) {
  kg::PropertyList props;
  auto poro = PropertyValues::empty(PropertyValueType::Float64);
  // Six values from 0 to 0.5, with a gap in place of 0.4.
  for (int i = 0; i < 6; ++i) poro.as<PropertyValueType::Float64>().push(i == 4 ? std::nullopt : std::optional<double>(i / 10.0));
  props.emplace_back("poro", PropertyAlignment::PointAligned, std::move(poro));
  MemoryWriter target;
  // The bound starts at u = 2: the first value lies at origin + 2 u, its cell's first node half a
  // step back along u, v and w; values stay relative to the bound.
  ASSERT_TRUE(write(target, voxet_fixture(std::move(props), {{2, 0, 0}, {4, 3, 1}})));
  const Checked c = check(target, "Cube");
  ASSERT_TRUE(c.ok) << c.problems;
  const auto& points = c.dataset("/RESQML/" + uuid_text(1) + "/Points");
  // The bound covers 2 x 3 x 1 values, one cell for each. A row of cells has one more node than
  // cells, so there are 3 x 4 x 2 nodes of three coordinates, with the slowest axis first in the
  // shape.
  EXPECT_EQ(points["shape"], json::parse("[2,4,3,3]"));
  // Along u the first node is 1000 + 25 x (2 - 0.5) = 1037.5. Along v it is 2000 - 12.5 and along
  // w it is -500 - 5, as the bound starts at 0 there.
  EXPECT_EQ(points["values"][0], 1037.5);
  EXPECT_EQ(points["values"][1], 1987.5);
  EXPECT_EQ(points["values"][2], -505);
  const auto& poro_values = c.dataset("/RESQML/" + uuid_text(2) + "/values_patch0");
  // Cell values have the shape layers, rows, columns, which is the reverse of the order u, v, w.
  EXPECT_EQ(poro_values["shape"], json::parse("[1,3,2]"));
  EXPECT_EQ(poro_values["values"], json::parse("[0,0.1,0.2,0.3,null,0.5]"));
  const std::string rep = part_text(target, "Cube.epc", "obj_IjkGridRepresentation_" + uuid_text(1) + ".xml");
  EXPECT_NE(rep.find("<resqml2:Nk xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xsi:type=\"xsd:positiveInteger\">1</resqml2:Nk>\n"
                     "  <resqml2:Ni xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xsi:type=\"xsd:positiveInteger\">2</resqml2:Ni>\n"
                     "  <resqml2:Nj xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xsi:type=\"xsd:positiveInteger\">3</resqml2:Nj>"),
            std::string::npos)
      << rep;
  // 12 equals the 3 x 4 nodes of one layer of the lattice.
  EXPECT_NE(rep.find(">12</resqml2:Count>"), std::string::npos);
  const std::string property = part_text(target, "Cube.epc", c.objects("ContinuousProperty")[0]["part"]);
  // Values that are point-aligned in the voxet are attached to cells in the package, because a
  // cell is built around each of the voxet's points.
  EXPECT_NE(property.find(">cells</resqml2:IndexableElement>"), std::string::npos);

  // One value would suffice for a grid of one cell, so it is the alignment and not the length that
  // is refused.
  kg::PropertyList cells;
  cells.emplace_back("c", PropertyAlignment::CellAligned, values<PropertyValueType::Int64>({1}));
  MemoryWriter refused;
  auto s = write(refused, voxet_fixture(std::move(cells), {{0, 0, 0}, {1, 1, 1}}));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().display(), "Unsupported voxet property alignment found in Resqml writer.");
}

TEST(ResqmlWriter, DeclaredExtentsDoNotDriveTheWork) {
  // A box of 2^40 cells whose one property holds two values: the write fails on the missing
  // values before the lattice points (sized by the extents) are computed.
  kg::PropertyList short_values;
  // Two values stand against 2^20 x 2^20 cells. Computing the lattice first would mean two layers
  // of about 2^40 nodes with three doubles each, roughly 48 TiB, before the shortage was noticed.
  short_values.emplace_back("poro", PropertyAlignment::PointAligned, values<PropertyValueType::Float64>({0.1, 0.2}));
  MemoryWriter target;
  auto s = write(target, voxet_fixture(std::move(short_values), {{0, 0, 0}, {1 << 20, 1 << 20, 1}}));
  ASSERT_FALSE(s);
  // The message is compared in part, as the number of cells that follows is not what this test is
  // about.
  EXPECT_NE(s.error().display().find("'poro' of 'Cube' ends after 2"), std::string::npos) << s.error().display();
  // A box whose nodes do not fit 64 bits is refused outright.
  MemoryWriter endless;
  // 2^40 x 2^40 is 2^80 and cannot be held in 64 bits, so the product of the extents has to be
  // checked before it is used. The shift is made on a 64-bit one because an int would be too
  // narrow for it.
  auto r = write(endless, voxet_fixture({}, {{0, 0, 0}, {std::int64_t{1} << 40, std::int64_t{1} << 40, 1}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "The grid 'Cube' has too many nodes");
}

BufferedGeometry map_grid(kg::GridBound bounds, kg::Vec3 v_axis, std::vector<std::optional<double>> heights) {
  // The heights are passed through unchecked, so a caller can give a number that does not fit the
  // bound and see it refused by the writer.
  kg::ElevationValues elevation = kg::NullableValues<double>();
  for (auto h : heights) kg::elevation_values_push(elevation, h);
  kg::PropertyList props;
  // The property has a fixed length of twelve values, which fits a grid of 4 x 3 nodes. The
  // refused grids of another size still have to fail with the message about the grid itself.
  props.emplace_back("amp", PropertyAlignment::PointAligned, values<PropertyValueType::Int64>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  // The v axis is a parameter so that a test can pass one of length zero. The u axis has the step
  // 10.
  auto grid = kg::regular_grid_new("Horizon", std::move(props), {}, {100, 200, 0}, false, std::nullopt, std::move(elevation),
                                   bounds, {{10, 0, 0}, v_axis, {0, 0, 1}});
  return BufferedGeometry::elevation_grid(std::move(grid));
}

TEST(ResqmlWriter, ElevationGridAsMapGridWithHorizon) {
  std::vector<std::optional<double>> heights(12, 5.0);
  // One height in the first row is removed. Index 3 is the last node of that row, as a row has
  // four.
  heights[3] = std::nullopt;
  MemoryWriter target;
  ASSERT_TRUE(write(target, map_grid({{0, 0, 0}, {4, 3, 1}}, {0, 20, 0}, heights)));
  const Checked c = check(target, "Horizon");
  ASSERT_TRUE(c.ok) << c.problems;
  // The dataset holds heights alone, in one dimension. The horizontal positions are described in
  // the XML by an origin and two axes.
  const auto& z = c.dataset("/RESQML/" + uuid_text(1) + "/Points");
  EXPECT_EQ(z["shape"], json::parse("[12]"));
  EXPECT_TRUE(z["values"][3].is_null()) << "a missing height is NaN";
  EXPECT_EQ(z["values"][0], 5.0);
  // A map grid brings two more objects with it: an interpretation as a horizon and the feature
  // which that interpretation is about.
  ASSERT_EQ(c.objects("GeneticBoundaryFeature").size(), 1u);
  ASSERT_EQ(c.objects("HorizonInterpretation").size(), 1u);
  EXPECT_EQ(c.objects("HorizonInterpretation")[0]["title"], "Horizon1 Interp1");
  const std::string rep = part_text(target, "Horizon.epc", c.objects("Grid2dRepresentation")[0]["part"]);
  // The v axis first (count 2, spacing 20), then u (count 3, spacing 10).
  const std::string v_offset =
      "<resqml2:Coordinate1 xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xsi:type=\"xsd:double\">0</resqml2:Coordinate1>\n"
      "              <resqml2:Coordinate2 xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xsi:type=\"xsd:double\">1</resqml2:Coordinate2>";
  // The axis is given as a direction of length one, here (0, 1) for (0, 20, 0), with the length 20
  // kept as the spacing. The count is the number of steps and so one less than the nodes: 2 for
  // the three nodes along v and 3 for the four along u. The rising positions check the order of
  // the two axes.
  const auto first = rep.find(v_offset);
  const auto spacing20 = rep.find(">20</resqml2:Value>");
  const auto count2 = rep.find(">2</resqml2:Count>");
  const auto spacing10 = rep.find(">10</resqml2:Value>");
  const auto count3 = rep.find(">3</resqml2:Count>");
  EXPECT_TRUE(first != std::string::npos && first < spacing20 && spacing20 < count2 && count2 < spacing10 && spacing10 < count3)
      << rep;
  // The fastest axis is u with four nodes and the slowest is v with three, which agrees with the
  // row order of the heights. These are node counts, unlike the step counts above.
  EXPECT_NE(rep.find(">4</resqml2:FastestAxisCount>"), std::string::npos);
  EXPECT_NE(rep.find(">3</resqml2:SlowestAxisCount>"), std::string::npos);
  const std::string property = part_text(target, "Horizon.epc", c.objects("DiscreteProperty")[0]["part"]);
  // A map grid's point-aligned values stay on its nodes, in contrast to the voxet, where they move
  // to cells.
  EXPECT_NE(property.find(">nodes</resqml2:IndexableElement>"), std::string::npos);
  const std::string interpretation_rels =
      part_text(target, "Horizon.epc", "_rels/" + std::string(c.objects("HorizonInterpretation")[0]["part"]) + ".rels");
  // The interpretation lists its feature before the representation.
  EXPECT_LT(interpretation_rels.find("obj_GeneticBoundaryFeature_"), interpretation_rels.find("obj_Grid2dRepresentation_"));

  struct Refusal {
    kg::GridBound bounds;
    kg::Vec3 v_axis;
    std::size_t heights;
    std::string message;
  };
  // A grid without rows, an axis without a direction, and one height too few. The messages for the
  // first and the last report the extents, so 4 x 3 = 12 has to be stated next to the 11 heights
  // given.
  const Refusal refusals[] = {
      {{{0, 0, 0}, {4, 0, 1}}, {0, 20, 0}, 0,
       "The elevation grid 'Horizon' has 4 x 0 nodes; a map grid needs at least one along u and v"},
      {{{0, 0, 0}, {4, 3, 1}}, {0, 0, 0}, 12, "Vector Vec3 { u: 0.0, v: 0.0, w: 0.0 } is not valid."},
      {{{0, 0, 0}, {4, 3, 1}}, {0, 20, 0}, 11, "The elevations of 'Horizon' hold 11 values; its grid has 4 x 3 = 12 nodes"},
  };
  for (const auto& r : refusals) {
    MemoryWriter t;
    // Parentheses are needed to get r.heights copies of 1.0. Braces would be read as a list of two
    // heights.
    auto s = write(t, map_grid(r.bounds, r.v_axis, std::vector<std::optional<double>>(r.heights, 1.0)));
    ASSERT_FALSE(s) << r.message;
    EXPECT_EQ(s.error().display(), r.message);
  }
}

BufferedGeometry split_sgrid(bool w_face) {
  // Builds a grid of 3 x 3 x 2 nodes, that is 2 x 2 x 1 cells, with two face sets and split nodes.
  // A node's index is i + 3j + 9k, so node 13 is 1 + 3 + 9, at (1, 1, 1). With w_face the second
  // set gets a face that the writer refuses.
  kg::GeometryCommon common;
  common.name = "Res";
  // Four values, one for each of the 2 x 2 x 1 cells.
  common.properties.emplace_back("perm", PropertyAlignment::CellAligned, values<PropertyValueType::Float32>({1, 2, 3, 4}));
  auto faults = kg::FaceSet::with_capacity("F1", false, 2);
  faults.push(1, 0); // UPlus at node (1, 0, 0)
  faults.push(7, 1); // UMinus at node (1, 2, 0)
  // The name contains characters that XML reserves, so it has to be escaped on writing and come
  // back unchanged on reading.
  auto second = kg::FaceSet::with_capacity("F2 & <more>", false, 1);
  second.push(4, w_face ? 5 : 2); // VPlus at node (1, 1, 0)
  // Asks for the face code that the refusal test expects the writer to call a "W" face. The other
  // code is an ordinary face along v.
  kg::SplitNodes split;
  kg::FullSplitNode node;
  // The eight marks stand for the cells around the node, four in the lower layer and four in the
  // upper. Marks 0 and 4 are the same column in both layers, which is why the whole coordinate
  // line can be split.
  node.shifted_cells = {true, false, false, false, true, false, false, false};
  node.vertex_index = 4; // (1, 1, 0): column (1, 1) is fully marked
  node.destination = {100, 100, 100};
  split.push(node);
  // The split needs an entry on each node of the line. The two destinations differ, so the test
  // can tell which layer each one reached.
  node.vertex_index = 13; // (1, 1, 1), the same line one layer up
  node.destination = {200, 200, 200};
  split.push(node);
  // Marks 1 and 5 again form one column, but seen from node 3, on the edge of the grid, that
  // column lies outside.
  node.shifted_cells = {false, true, false, false, false, true, false, false};
  node.vertex_index = 3; // (0, 1, 0) with column (-1, 1): dropped
  split.push(node);
  auto g = kg::sgrid_new(std::move(common), {{0, 0, 0}, {3, 3, 2}}, {}, std::nullopt, true, std::move(split),
                         {faults, second}, kg::SGRID_CELL_PROPERTIES);
  // The message is evaluated only when the check fails, so the error is not asked for on a
  // successful result.
  EXPECT_TRUE(g) << g.error().display();
  // The points are pushed after the grid has been created, 18 of them in index order. Their three
  // coordinates are all derived from the index, so a misplaced node is recognisable.
  for (int i = 0; i < 18; ++i) g->push_point({double(i), double(i) + 0.5, double(-i)});
  // Four bytes of flags per node, matching the four bytes pushed per node below.
  g->node_flags->flag_esize = 4;
  for (int i = 0; i < 18; ++i) {
    // Node 0 is dead; node 1 carries the dead-cell bit.
    const std::uint32_t word = i == 0 ? 0x8000000u : i == 1 ? 0x800000u : 0u;
    // The highest byte goes first: the word of node 0 is stored as 08 00 00 00 and that of node 1
    // as 00 80 00 00.
    for (int b = 3; b >= 0; --b) g->node_flags->flag_data.push_back(static_cast<std::uint8_t>(word >> (8 * b)));
  }
  return BufferedGeometry::sgrid(std::move(*g));
}

/// Every element of a dataset of a package's HDF5 file written to disk, as doubles, with its shape.
struct H5Values {
  // Empty if the file or the dataset could not be opened.
  std::vector<hsize_t> shape;
  std::vector<double> values;
};
// Reads with the HDF5 library directly and converts to double, which is exact for the integers
// used in these tests. Failure is signalled by empty values, and first_difference then reports
// index 0 for any non-empty expectation.
H5Values read_h5(const fs::path& file, const std::string& path) {
  H5Values out;
  const hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  if (f < 0) return out;
  const hid_t d = H5Dopen2(f, path.c_str(), H5P_DEFAULT);
  if (d >= 0) {
    const hid_t space = H5Dget_space(d);
    // The rank has to be known before the extents are fetched, because HDF5 writes one number per
    // dimension into the buffer.
    out.shape.resize(static_cast<std::size_t>(H5Sget_simple_extent_ndims(space)));
    H5Sget_simple_extent_dims(space, out.shape.data(), nullptr);
    out.values.resize(static_cast<std::size_t>(H5Sget_simple_extent_npoints(space)));
    // A failed read drops the values but keeps the shape, so that zeros from the resize are not
    // mistaken for data.
    if (H5Dread(d, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, out.values.data()) < 0) out.values.clear();
    // The dataspace and the dataset are closed before the file, since the HDF5 library by default
    // keeps a file open while objects in it are in use.
    H5Sclose(space);
    H5Dclose(d);
  }
  H5Fclose(f);
  return out;
}

/// The first index at which `got` differs from `want(i)`, or -1 (NaN equals NaN).
template <typename F>
std::int64_t first_difference(const std::vector<double>& got, std::size_t n, F want) {
  // A wrong length is reported as the shorter length, which is where the two sequences part. It
  // can never be -1, so a dataset that is cut short but otherwise right still fails.
  if (got.size() != n) return std::int64_t(std::min(got.size(), n));
  for (std::size_t i = 0; i < n; ++i) {
    const double w = want(i);
    // NaN does not compare equal to itself, so two missing values need the second condition to
    // count as the same.
    if (!(got[i] == w || (std::isnan(got[i]) && std::isnan(w)))) return std::int64_t(i);
  }
  return -1;
}

// Points, property values, lattice nodes and heights are gathered and written in runs; with
// data of several runs whose values differ per element, every element lands at its own index.
TEST(ResqmlWriter, ValuesOfSeveralRunsLandInPlace) {
  testing_support::TempDir dir;
  // Each package is written with fresh settings, so the UUIDs in the paths below start from 1 for
  // every geometry. The three geometries have different names, which keeps their files apart in
  // the shared directory.
  const auto write_to_disk = [&](BufferedGeometry g) {
    FileWriter target(dir.path());
    auto s = write(target, std::move(g));
    EXPECT_TRUE(s) << s.error().display();
    // The files are read only after finish has succeeded.
    EXPECT_TRUE(target.finish());
  };
  // A point set of three runs and a bit: points, f64 (every 1000th missing), i64, f32.
  constexpr std::size_t n = 2 * 65536 + 3;
  {
    kg::PointSet p;
    p.common.name = "Many";
    auto f64 = PropertyValues::empty(PropertyValueType::Float64);
    auto i64 = PropertyValues::empty(PropertyValueType::Int64);
    auto f32 = PropertyValues::empty(PropertyValueType::Float32);
    for (std::size_t i = 0; i < n; ++i) {
      // The coordinates differ in all three columns and from point to point, so swapped columns or
      // shifted runs cannot go unnoticed.
      p.points.push_back({double(i), 0.5 * double(i), -double(i)});
      // Missing values fall at rows 7, 1007, 2007 and so on, in every run.
      f64.as<PropertyValueType::Float64>().push(i % 1000 == 7 ? std::nullopt : std::optional<double>(0.25 * double(i)));
      // The values start at -70000 and pass through -1 at row 69999. None is missing, so no null
      // value is mixed in here.
      i64.as<PropertyValueType::Int64>().push(std::int64_t(i) - 70000);
      // Taking the remainder keeps the numbers small enough for a float to hold them with their
      // half exactly.
      f32.as<PropertyValueType::Float32>().push(float(i % 4096) + 0.5f);
    }
    p.common.properties.emplace_back("f64", PropertyAlignment::PointAligned, std::move(f64));
    p.common.properties.emplace_back("i64", PropertyAlignment::PointAligned, std::move(i64));
    p.common.properties.emplace_back("f32", PropertyAlignment::PointAligned, std::move(f32));
    write_to_disk(BufferedGeometry::point_set(std::move(p)));
    const fs::path h5 = dir.path() / "Many.h5";
    const auto points = read_h5(h5, "/RESQML/" + uuid_text(1) + "/points_patch0");
    // The extra parentheses keep the macro from splitting the braced list at its comma.
    EXPECT_EQ(points.shape, (std::vector<hsize_t>{n, 3}));
    // The flat index k belongs to point k / 3 and to coordinate k % 3. The expected values are
    // computed by formula, so no second copy of the data is needed.
    EXPECT_EQ(first_difference(points.values, 3 * n,
                               [](std::size_t k) {
                                 const double i = double(k / 3);
                                 return k % 3 == 0 ? i : k % 3 == 1 ? 0.5 * i : -i;
                               }),
              -1);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The representation has taken UUID 1, so the properties follow as 2, 3 and 4 in the order in
    // which they were added.
    EXPECT_EQ(first_difference(read_h5(h5, "/RESQML/" + uuid_text(2) + "/values_patch0").values, n,
                               [&](std::size_t i) { return i % 1000 == 7 ? nan : 0.25 * double(i); }),
              -1);
    EXPECT_EQ(first_difference(read_h5(h5, "/RESQML/" + uuid_text(3) + "/values_patch0").values, n,
                               [](std::size_t i) { return double(std::int64_t(i) - 70000); }),
              -1);
    EXPECT_EQ(first_difference(read_h5(h5, "/RESQML/" + uuid_text(4) + "/values_patch0").values, n,
                               [](std::size_t i) { return double(i % 4096) + 0.5; }),
              -1);
  }
  // A voxet of 70 x 40 x 30 cells starting at i = 2: 71 x 41 x 31 lattice nodes (several runs
  // of points), the cells' corners half a step before their values, and a point-aligned
  // property of one value per cell.
  {
    // 70 x 40 x 30 gives 84000 values, more than the 65536 of a run, and a run ends in the middle
    // of a row. The lattice has 71 x 41 x 31 = 90241 nodes.
    constexpr std::int64_t ni = 70, nj = 40, nk = 30;
    auto poro = PropertyValues::empty(PropertyValueType::Float64);
    for (std::int64_t i = 0; i < ni * nj * nk; ++i) poro.as<PropertyValueType::Float64>().push(double(i) / 8);
    kg::PropertyList props;
    props.emplace_back("poro", PropertyAlignment::PointAligned, std::move(poro));
    // The bound starts at 2 along i, so its end has to be moved by 2 as well to keep 70 cells.
    write_to_disk(voxet_fixture(std::move(props), {{2, 0, 0}, {2 + ni, nj, nk}}));
    const fs::path h5 = dir.path() / "Cube.h5";
    const auto points = read_h5(h5, "/RESQML/" + uuid_text(1) + "/Points");
    EXPECT_EQ(points.shape, (std::vector<hsize_t>{nk + 1, nj + 1, ni + 1, 3}));
    EXPECT_EQ(first_difference(points.values, std::size_t((nk + 1) * (nj + 1) * (ni + 1) * 3),
                               [&](std::size_t k) {
                                 const std::size_t node = k / 3;
                                 // The node number is taken apart with i running fastest. The
                                 // start of the bound is added and half a step removed, so the
                                 // first node lies at 1000 + 25 x 1.5 = 1037.5, the same as in the
                                 // small voxet.
                                 const double i = double(node % (ni + 1)) + 2 - 0.5;
                                 const double j = double(node / (ni + 1) % (nj + 1)) - 0.5;
                                 // Whole layers of 71 x 41 nodes are divided off here, so this
                                 // index grows slowest.
                                 const double w = double(node / (ni + 1) / (nj + 1)) - 0.5;
                                 return k % 3 == 0 ? 1000 + 25 * i : k % 3 == 1 ? 2000 + 25 * j : -500 + 10 * w;
                               }),
              -1);
    const auto values = read_h5(h5, "/RESQML/" + uuid_text(2) + "/values_patch0");
    EXPECT_EQ(values.shape, (std::vector<hsize_t>{nk, nj, ni}));
    // The values keep the order of the input: the written position equals the index in the
    // property, whatever the start of the bound.
    EXPECT_EQ(first_difference(values.values, std::size_t(ni * nj * nk), [](std::size_t i) { return double(i) / 8; }), -1);
  }
  // A map grid of 500 x 420 nodes: heights of more than one run.
  {
    constexpr std::int64_t ni = 500, nj = 420;
    kg::ElevationValues elevation = kg::NullableValues<double>();
    // 500 x 420 = 210000 heights. The one missing height is at 196608, which is 3 x 65536 and so
    // the first element after three full runs.
    for (std::int64_t i = 0; i < ni * nj; ++i)
      kg::elevation_values_push(elevation, i == 196608 ? std::nullopt : std::optional<double>(double(i) * 0.5));
    auto grid = kg::regular_grid_new("Horizon", {}, {}, {100, 200, 0}, false, std::nullopt, std::move(elevation),
                                     {{0, 0, 0}, {ni, nj, 1}}, {{10, 0, 0}, {0, 20, 0}, {0, 0, 1}});
    write_to_disk(BufferedGeometry::elevation_grid(std::move(grid)));
    const auto z = read_h5(dir.path() / "Horizon.h5", "/RESQML/" + uuid_text(1) + "/Points");
    EXPECT_EQ(z.shape, (std::vector<hsize_t>{std::size_t(ni * nj)}));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The gap has to come back as NaN at exactly that index, with its neighbours untouched.
    EXPECT_EQ(first_difference(z.values, std::size_t(ni * nj),
                               [&](std::size_t i) { return i == 196608 ? nan : double(i) * 0.5; }),
              -1);
  }
}

// ---- values held in memory (taken in blocks) and values one by one -------------------------------

/// Slots without a value on both sides of 64-value words and of runs (65536 rows), and at the
/// last slot of the point set and of the voxet below (inside a word).
bool missing_at(std::size_t i) {
  // 131207 is the last index of the 131208 points and 139999 the last of the 50 x 40 x 70 = 140000
  // cells. If either size changes, these two numbers have to follow, or the last slot is no longer
  // covered.
  static const std::set<std::size_t> edges{0,     63,    64,    65,     127,    128,    4095,
                                           65535, 65536, 65537, 131071, 131072, 131207, 139999};
  // Further gaps at 7, 1007, 2007 and so on lie inside the runs, away from the edges.
  return edges.contains(i) || i % 1000 == 7;
}

/// A point set of `n` points whose five properties (f64, f32, i64, flag, facies) hold the given
/// numbers of values.
BufferedGeometry mixed_point_set(std::size_t n, std::array<std::size_t, 5> lengths) {
  kg::PointSet p;
  p.common.name = "Blocks";
  // The points are simple because the comparison is about the properties. The count of points is
  // independent of the counts in lengths, so properties can be too short or too long.
  for (std::size_t i = 0; i < n; ++i) p.points.push_back({double(i), 1, 2});
  auto f64 = PropertyValues::empty(PropertyValueType::Float64);
  auto f32 = PropertyValues::empty(PropertyValueType::Float32);
  auto i64 = PropertyValues::empty(PropertyValueType::Int64);
  auto flag = PropertyValues::empty(PropertyValueType::Bool);
  auto facies = PropertyValues::empty(PropertyValueType::String);
  // Turns a condition and a value into an optional of the value's type. The value is computed by
  // the caller even when it is then dropped.
  const auto nothing_at = [](bool missing, auto value) { return missing ? std::nullopt : std::optional(value); };
  for (std::size_t i = 0; i < lengths[0]; ++i)
    f64.as<PropertyValueType::Float64>().push(nothing_at(missing_at(i), 0.25 * double(i) - 100));
  // The gaps are shifted by one row against f64, so the two properties do not share their null
  // bits and a mix-up between them would show.
  for (std::size_t i = 0; i < lengths[1]; ++i)
    f32.as<PropertyValueType::Float32>().push(nothing_at(missing_at(i + 1), float(i % 4096) + 0.5f));
  // Gaps at 64, 194, 324 and so on come on top of the common ones. Row 0 is among the missing
  // ones, so the smallest stored value is -69999, while -1 is stored at row 69999 and cannot serve
  // as the null value.
  for (std::size_t i = 0; i < lengths[2]; ++i)
    i64.as<PropertyValueType::Int64>().push(nothing_at(missing_at(i) || i % 130 == 64, std::int64_t(i) - 70000));
  // The gaps come every 7 rows and the values alternate every 2, so neither pattern lines up with
  // the 64-value words.
  for (std::size_t i = 0; i < lengths[3]; ++i) flag.as<PropertyValueType::Bool>().push(nothing_at(i % 7 == 3, i % 2 == 0));
  // Row 0 is missing, row 1 holds the text "NULL", and the rest repeat the five strings f0 to f4.
  // The string table therefore depends on the order of first appearance, starting with "f2" at row
  // 2.
  for (std::size_t i = 0; i < lengths[4]; ++i)
    facies.as<PropertyValueType::String>().push(
        nothing_at(i % 11 == 0, i % 13 == 1 ? std::string("NULL") : "f" + std::to_string(i % 5)));
  // The order of adding fixes the UUIDs 2 to 6 that the expectations below refer to.
  p.common.properties.emplace_back("f64", PropertyAlignment::PointAligned, std::move(f64));
  p.common.properties.emplace_back("f32", PropertyAlignment::PointAligned, std::move(f32));
  p.common.properties.emplace_back("i64", PropertyAlignment::PointAligned, std::move(i64));
  p.common.properties.emplace_back("flag", PropertyAlignment::PointAligned, std::move(flag));
  p.common.properties.emplace_back("facies", PropertyAlignment::PointAligned, std::move(facies));
  return BufferedGeometry::point_set(std::move(p));
}

/// A voxet of 50 x 40 x 70 cells (several runs, none on a row's or a plane's edge) with an
/// integer and a float property.
BufferedGeometry mixed_voxet() {
  // 140000 cells in rows of 50 and planes of 2000. Neither number divides 65536, so a run of
  // values breaks off inside a row.
  constexpr std::size_t cells = 50 * 40 * 70;
  auto i64 = PropertyValues::empty(PropertyValueType::Int64);
  auto f64 = PropertyValues::empty(PropertyValueType::Float64);
  for (std::size_t i = 0; i < cells; ++i) {
    // The stored integers go from 0 to 976, so -1 stays free for the missing ones. The gaps are
    // shifted by three rows against those of the float property.
    i64.as<PropertyValueType::Int64>().push(missing_at(i + 3) ? std::nullopt
                                                              : std::optional<std::int64_t>(std::int64_t(i % 977)));
    f64.as<PropertyValueType::Float64>().push(missing_at(i) ? std::nullopt : std::optional<double>(double(i) / 8));
  }
  kg::PropertyList props;
  props.emplace_back("facies", PropertyAlignment::PointAligned, std::move(i64));
  props.emplace_back("poro", PropertyAlignment::PointAligned, std::move(f64));
  return voxet_fixture(std::move(props), {{0, 0, 0}, {50, 40, 70}});
}

/// Writes a geometry from memory (values in blocks) or one value at a time into `dir`.
Status write_from(const fs::path& dir, BufferedGeometry g, bool one_by_one) {
  // Both ways of writing take fresh settings with the same clock and the same UUID count. Without
  // this the two packages would differ in part names and could not be compared.
  ResqmlGeometryWriter writer(settings());
  FileWriter target(dir);
  std::unique_ptr<kg::GeometrySource> source;
  // The wrapped geometry is the same in both cases, and the source decides whether its values are
  // handed out singly or straight from memory.
  if (one_by_one) source = std::make_unique<testing_support::OneByOneSource>(std::move(g));
  else source = std::make_unique<kg::InMemorySource>(std::move(g));
  // A failed write returns before finish, so the caller sees the writer's own error and not one
  // from completing the files.
  KYR_TRY_VOID(writer.write_file(target, *source));
  return target.finish();
}

// Values held in memory go in blocks of container slots, values of a download one at a time:
// both give the same package, dataset by dataset and element by element, with missing values at
// the edges of null-bit words and of runs, and the same string table.
TEST(ResqmlWriter, BlocksAndOneByOneValuesWriteTheSamePackage) {
  // 136 rows remain after two full runs, which is two 64-value words and eight values more, so the
  // last word is only partly used.
  constexpr std::size_t n = 2 * 65536 + 136;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The geometry is given as a function, because it is moved into the writer and has to be built
  // again for the second way of writing.
  struct Case {
    const char* name;
    std::function<BufferedGeometry()> make;
    /// The values of the types that go in blocks (f64, f32, i64): property UUID and value.
    std::vector<std::pair<std::uint32_t, std::function<double(std::size_t)>>> values;
    std::size_t count;
  };
  // The formulas repeat those used to build the fixtures, with the null value put in. Where -1 is
  // already stored, as in i64, the null value is one less than the smallest stored value: -69999 -
  // 1 = -70000. The voxet's integers do not contain -1, so -1 is used there.
  const Case cases[] = {
      {"Blocks",
       [] { return mixed_point_set(n, {n, n, n, n, n}); },
       {{2, [&](std::size_t i) { return missing_at(i) ? nan : 0.25 * double(i) - 100; }},
        {3, [&](std::size_t i) { return missing_at(i + 1) ? nan : double(i % 4096) + 0.5; }},
        // i64 stores -1 at 69999: missing values take -70000, below every stored value (i = 0 is missing).
        {4, [](std::size_t i) { return missing_at(i) || i % 130 == 64 ? -70000.0 : double(std::int64_t(i) - 70000); }}},
       n},
      {"Cube",
       [] { return mixed_voxet(); },
       {{2, [](std::size_t i) { return missing_at(i + 3) ? -1.0 : double(i % 977); }},
        {3, [&](std::size_t i) { return missing_at(i) ? nan : double(i) / 8; }}},
       50 * 40 * 70},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir blocks, single;
    ASSERT_TRUE(write_from(blocks.path(), c.make(), false));
    ASSERT_TRUE(write_from(single.path(), c.make(), true));
    const std::string epc = std::string(c.name) + ".epc", h5 = std::string(c.name) + ".h5";
    const Checked a = check_files(blocks.path() / epc, blocks.path() / h5);
    const Checked b = check_files(single.path() / epc, single.path() / h5);
    ASSERT_TRUE(a.ok) << a.problems;
    ASSERT_TRUE(b.ok) << b.problems;
    // The summaries include part names, objects and datasets, and they can be equal only because
    // both writes draw the same UUIDs.
    EXPECT_EQ(a.summary, b.summary);
    for (const auto& [path, d] : a.summary["datasets"].items()) {
      const auto x = read_h5(blocks.path() / h5, path), y = read_h5(single.path() / h5, path);
      EXPECT_EQ(x.shape, y.shape) << path;
      // Two failed reads would both be empty and compare as equal, so empty values are ruled out
      // first.
      EXPECT_FALSE(x.values.empty()) << path;
      // One package serves as the expectation for the other, and the result is the index of the
      // first element that differs.
      EXPECT_EQ(first_difference(x.values, y.values.size(), [&](std::size_t i) { return y.values[i]; }), -1) << path;
    }
    const auto lookups = a.objects("StringTableLookup");
    // Equal keys could still stand for different strings, so the tables are compared as text.
    for (const auto& lookup : lookups)
      EXPECT_EQ(zip_entry_text(blocks.path() / epc, lookup["part"]), zip_entry_text(single.path() / epc, lookup["part"]));
    // The comparison between the two packages cannot see an error that both share. Here the blocks
    // are held against values computed independently of the writer.
    for (const auto& [uuid, want] : c.values)
      EXPECT_EQ(first_difference(read_h5(blocks.path() / h5, "/RESQML/" + uuid_text(uuid) + "/values_patch0").values,
                                 c.count, want),
                -1)
          << uuid;
  }
}

// A property that ends before the point set's last point, in the first run, on a run's edge or
// in a later one, and properties longer than the points: the same error both ways.
TEST(ResqmlWriter, ShortAndLongPropertiesFailAlikeInBlocksAndOneByOne) {
  constexpr std::size_t n = 2 * 65536 + 136;
  struct Case {
    std::array<std::size_t, 5> lengths;
    std::string error;
  };
  // Builds the expected message for a property that is too short. The number of nodes is the same
  // in all cases, while the name and the length vary.
  const auto ends = [&](const char* name, std::size_t got) {
    return fmt::format("Property '{}' of 'Blocks' ends after {} values, before the last of its {} nodes", name, got, n);
  };
  // The lengths are in the order f64, f32, i64, flag, facies. 65536 ends exactly on the edge of
  // the first run, and 66536 ends 1000 values into the second. Where f32 and flag are both short,
  // f32 is reported, and where all are too long, f64 is: the first property in order decides.
  const Case cases[] = {
      {{100, n, n, n, n}, ends("f64", 100)},
      {{n, n, 65536, n, n}, ends("i64", 65536)},
      {{n, n, 65536 + 1000, n, n}, ends("i64", 66536)},
      {{n, n, n, n, n - 1}, ends("facies", n - 1)},
      {{n, 70000, n, 70000, n}, ends("f32", 70000)},
      {{n + 5, n + 5, n + 5, n + 5, n + 5}, fmt::format("Property 'f64' of 'Blocks' has more than its {} values", n)},
  };
  for (const auto& c : cases) {
    // A block knows how many values it has and a single value does not, so both ways have to
    // arrive at the same count in the message.
    for (const bool one_by_one : {false, true}) {
      SCOPED_TRACE(c.error + (one_by_one ? " (one by one)" : " (blocks)"));
      testing_support::TempDir dir;
      auto s = write_from(dir.path(), mixed_point_set(n, c.lengths), one_by_one);
      ASSERT_FALSE(s);
      // The whole text is compared, so the reported number of values must be exact even when the
      // shortage is found in the middle of a run.
      EXPECT_EQ(s.error().display(), c.error);
    }
  }
}

TEST(ResqmlWriter, SGridWithSplitLinesAndFaceSets) {
  MemoryWriter target;
  ASSERT_TRUE(write(target, split_sgrid(false)));
  const Checked c = check(target, "Res");
  ASSERT_TRUE(c.ok) << c.problems;
  // Groups: 1 the grid, 2 and 3 the face sets, 4 the property.
  const std::string grid = "/RESQML/" + uuid_text(1);
  // Each of the two layers has its 9 regular nodes and one more for the split coordinate line,
  // hence 10 nodes of three coordinates.
  EXPECT_EQ(c.dataset(grid + "/Points")["shape"], json::parse("[2,10,3]"));
  const auto& points = c.dataset(grid + "/Points")["values"];
  // The first coordinate belongs to node 0, whose flag marks it as dead. It is written as NaN
  // rather than with its position.
  EXPECT_TRUE(points[0].is_null()) << "the dead node";
  // The split line's column: the destination on both layers.
  EXPECT_EQ(points[27], 100);
  // A layer takes 10 x 3 = 30 numbers, and the split node follows the nine regular ones at 9 x 3 =
  // 27. The upper layer's destination is therefore found at 30 + 27.
  EXPECT_EQ(points[30 + 27], 200);
  // The split line belongs to the pillar at (1, 1), which is 1 + 3 x 1 = 4 in a row length of
  // three nodes.
  EXPECT_EQ(c.dataset(grid + "/PillarIndices")["values"], json::parse("[4]"));
  // The line serves the column at (1, 1), which is 1 + 2 x 1 = 3 with two columns per row. The
  // cumulative length says that this list ends after one element. The entry for the column outside
  // the grid has left no trace in either.
  EXPECT_EQ(c.dataset(grid + "/ColumnsPerSplitCoordinateLine/elements")["values"], json::parse("[3]"));
  EXPECT_EQ(c.dataset(grid + "/ColumnsPerSplitCoordinateLine/cumulativeLength")["values"], json::parse("[1]"));
  // The cell flag on node 1 makes cell 1 undefined. The dead node 0 does not do the same to cell
  // 0, whose entry stays 1.
  EXPECT_EQ(c.dataset(grid + "/CellGeometryIsDefined")["values"], json::parse("[1,0,1,1]"));
  EXPECT_EQ(c.dataset("/RESQML/" + uuid_text(2) + "/subrepresentation_elementIndices0_patch0")["values"],
            json::parse("[1,4]"));
  EXPECT_EQ(c.dataset("/RESQML/" + uuid_text(3) + "/subrepresentation_elementIndices0_patch0")["values"],
            json::parse("[4,5]"));
  // The four cell values are arranged as one layer of two rows and two columns.
  EXPECT_EQ(c.dataset("/RESQML/" + uuid_text(4) + "/values_patch0")["shape"], json::parse("[1,2,2]"));
  const auto subs = c.objects("SubRepresentation");
  ASSERT_EQ(subs.size(), 2u);
  // The name is read back from the parsed XML in its original form, which requires that it was
  // escaped correctly on writing.
  EXPECT_EQ(subs[1]["title"], "F2 & <more>");
  const std::string rep = part_text(target, "Res.epc", "obj_IjkGridRepresentation_" + uuid_text(1) + ".xml");
  EXPECT_NE(rep.find("<resqml2:SplitCoordinateLines xsi:type=\"resqml2:ColumnLayerSplitCoordinateLines\">"), std::string::npos);
  EXPECT_NE(rep.find(">5</resqml2:NullValue>"), std::string::npos) << "one more than the largest pillar index";
  const std::string rels = part_text(target, "Res.epc", "_rels/obj_IjkGridRepresentation_" + uuid_text(1) + ".xml.rels");
  // The grid's relationships list its property before the face sets.
  EXPECT_LT(rels.find("obj_ContinuousProperty_"), rels.find("obj_SubRepresentation_"));

  // The same grid with the other face code fails, and the message names the face set in question.
  MemoryWriter refused;
  auto s = write(refused, split_sgrid(true));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().display(), "Resqml writer cannot write \"W\" orientated faces (face: \"F2 & <more>\").");
}

// ---- lists of parts, targets, the registry ----------------------------------------------------------

BufferedGeometry tin_part(std::string name, double z) {
  // A single triangle in a horizontal plane at height z. The parts have the same three indices, so
  // merging has to renumber them.
  kg::TriangleMesh m;
  m.common.name = std::move(name);
  m.points = {{0, 0, z}, {1, 0, z}, {0, 1, z}};
  m.primitives = {{{0, 1, 2}}};
  return BufferedGeometry::tin(std::move(m));
}

TEST(ResqmlWriter, ProfilePartByPartInOnePackage) {
  // Three parts of different kinds are written under the name of the profile, and each one becomes
  // a representation of its own in the one package.
  kg::SubdividedGeometry p;
  p.common.name = "Section";
  p.parts.push_back(tin_part("a", 0));
  kg::PointSet ps;
  ps.common.name = "picks";
  ps.points = {{1, 1, 1}};
  p.parts.push_back(BufferedGeometry::point_set(std::move(ps)));
  kg::LineMesh line;
  line.common.name = "trace";
  line.points = {{0, 0, 0}, {1, 1, 1}};
  line.primitives = {{{0, 1}}};
  p.parts.push_back(BufferedGeometry::multi_line(std::move(line)));
  MemoryWriter target;
  ASSERT_TRUE(write(target, BufferedGeometry::profile(std::move(p))));
  const Checked c = check(target, "Section");
  ASSERT_TRUE(c.ok) << c.problems;
  EXPECT_EQ(c.objects("TriangulatedSetRepresentation").size(), 1u);
  EXPECT_EQ(c.objects("PointSetRepresentation").size(), 1u);
  EXPECT_EQ(c.objects("PolylineSetRepresentation").size(), 1u);
  // Each of the three parts brings its own CRS object, although they share the archive.
  EXPECT_EQ(c.objects("LocalDepth3dCrs").size(), 3u);
  const auto parts = c.parts();
  // The root relationships must be present once for the whole package, not once per part. A zip
  // archive can hold two entries of the same name, so a repetition would not fail by itself.
  EXPECT_EQ(std::count(parts.begin(), parts.end(), "_rels/.rels"), 1);
  // One archive and one HDF5 file, however many parts the profile has.
  EXPECT_EQ(target.written_files().size(), 2u);

  // A solid part ends the write; so does a solid alone, before anything is created.
  kg::SubdividedGeometry with_solid;
  with_solid.common.name = "Section";
  with_solid.parts.push_back(tin_part("a", 0));
  // The solid is empty and follows a valid part, so the refusal depends on its kind and not on its
  // content or position.
  with_solid.parts.push_back(BufferedGeometry::tetrahedral(kg::TetrahedralMesh{}));
  MemoryWriter t;
  auto s = write(t, BufferedGeometry::profile(std::move(with_solid)));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().display(), "Solids are not supported by the Resqml writer.");
  MemoryWriter untouched;
  kg::TetrahedralMesh solid;
  solid.common.name = "Block";
  s = write(untouched, BufferedGeometry::tetrahedral(std::move(solid)));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().display(), "Solids are not supported by the Resqml writer.");
  // For a solid alone the refusal comes before the target is asked for a file, so no empty package
  // is left behind.
  EXPECT_TRUE(untouched.written_files().empty());
}

TEST(ResqmlWriter, CollectionMergedIntoOneRepresentation) {
  // Unlike the profile above, a collection of surfaces becomes a single triangulated set.
  kg::SubdividedGeometry c;
  c.common.name = "Horizons";
  c.parts.push_back(tin_part("a", 0));
  c.parts.push_back(tin_part("b", 1));
  MemoryWriter target;
  ASSERT_TRUE(write(target, BufferedGeometry::collection(std::move(c))));
  const Checked checked = check(target, "Horizons");
  ASSERT_TRUE(checked.ok) << checked.problems;
  ASSERT_EQ(checked.objects("TriangulatedSetRepresentation").size(), 1u);
  // The first part has three points, so the indices 0, 1, 2 of the second part are moved up by
  // three to 3, 4, 5.
  EXPECT_EQ(checked.dataset("/RESQML/" + uuid_text(1) + "/triangles_patch0")["values"], json::parse("[0,1,2,3,4,5]"));
}

TEST(ResqmlWriter, TwoGeometriesOfOneNameGetTwoPackages) {
  // A second package of the same name takes the next stem for both of its files instead of
  // appending to the first package's files.
  MemoryWriter memory;
  // Both writes go to the same target, which is what makes the names collide. The UUIDs of the two
  // packages are the same, so a mix of both in one file would clash.
  ASSERT_TRUE(write(memory, point_set_with_properties()));
  ASSERT_TRUE(write(memory, point_set_with_properties()));
  // The checker is run on each pair by name, which shows that the second archive and its HDF5 file
  // share the stem with the suffix.
  for (const std::string name : {"Wells", "Wells_1"}) {
    const Checked c = check(memory, name);
    ASSERT_TRUE(c.ok) << name << c.problems;
    EXPECT_EQ(c.objects("PointSetRepresentation").size(), 1u) << name;
  }
  // Two packages of two files each.
  EXPECT_EQ(memory.written_files().size(), 4u);

  testing_support::TempDir dir;
  FileWriter disk(dir.path());
  ASSERT_TRUE(write(disk, point_set_with_properties()));
  ASSERT_TRUE(write(disk, point_set_with_properties()));
  ASSERT_TRUE(disk.finish());
  const auto files = disk.written_files();
  ASSERT_EQ(files.size(), 4u);
  // The files are listed in the order of creation, the archive before its HDF5 file, so index 2 is
  // the second package's archive.
  EXPECT_EQ(files[2].filename(), "Wells_1.epc");
  // The step of two takes an archive and the HDF5 file that follows it as one package.
  for (std::size_t i = 0; i < 4; i += 2) {
    const Checked c = check_files(files[i], files[i + 1]);
    ASSERT_TRUE(c.ok) << c.problems;
  }
}

TEST(ResqmlWriter, RegistryWriterOnDiskWithTheTargetSrs) {
  testing_support::TempDir dir;
  {
    // Only the archive's name is taken beforehand. The HDF5 name would still be free, but has to
    // take the suffix too so that both files keep a common stem.
    std::ofstream(dir / "Wells.epc") << "taken";
  }
  WriterContext context;
  // The options leave the EPSG code open, so it has to come from this SRS: the authority "EPSG"
  // together with the code 25832.
  context.srs = kg::Srs{std::nullopt, "ETRS89 / UTM zone 32N", std::nullopt, "EPSG", "25832"};
  // The writer is made from the registry's record and without the counting environment, so this
  // test looks at file names and validity and not at particular UUIDs.
  auto writer = write_feature_with_boxed_writer(writer_registry(), WriterOptionsAbi(writer_options::Resqml{}), context);
  ASSERT_TRUE(writer) << writer.error().display();
  FileWriter target(dir.path());
  kg::InMemorySource source(point_set_with_properties());
  ASSERT_TRUE((*writer)->write_file(target, source));
  ASSERT_TRUE(target.finish());
  const auto files = target.written_files();
  ASSERT_EQ(files.size(), 2u);
  // The taken name gets the target's unique name, shared by both files of the package; the
  // relationship names the HDF5 file as written.
  EXPECT_EQ(files[0].filename().string(), "Wells_1.epc");
  EXPECT_EQ(files[1].filename().string(), "Wells_1.h5");
  const Checked c = check_files(files[0], files[1]);
  ASSERT_TRUE(c.ok) << c.problems;
  // Only the headers are dumped, which is enough to show that the HDF5 project's own tool opens
  // the file and finds the root group of the package.
  auto run = kyr_testing::run_program("h5dump", {"-H", files[1].string()});
  EXPECT_TRUE(run.ok()) << run.output;
  EXPECT_NE(run.output.find("GROUP \"RESQML\""), std::string::npos);
  // An SRS of another authority gives no EPSG code.
  context.srs->code_type = "epsg";
  // The authority is compared with regard to case: "epsg" is not "EPSG", so the code is left out
  // although 25832 is still in the SRS. The debug text is the way to see this without writing a
  // package.
  auto other = write_feature_with_boxed_writer(writer_registry(), WriterOptionsAbi(writer_options::Resqml{}), context);
  ASSERT_TRUE(other);
  EXPECT_EQ((*other)->debug_text(), "Resqml { user_name: None, epsg_code: None }");
}

} // namespace
} // namespace kyr_writers::resqml
