// What the readers leave out reaches the caller of the C interface with the result it belongs to:
// the header listing, the conversion and the upload (against the in-process stand-in) end their
// envelope with the readers' warnings, whatever the log filter says; an envelope without them ends
// after its value as before; a file whose every face is left out is refused, saying so.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kyr3_api/feature_api/ffi.hpp"
#include "kyr3_api/parser_api/ffi.hpp"
#include "kyr3_api/parser_api/records.hpp"
#include "kyr3_api/reader_warnings.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_network/call_register.hpp"
#include "kyr_testing/checkers.hpp"
#include "kyr_testing/temp_dir.hpp"
#include "feature_api/download_fixture.hpp"
#include "stable_api/exports_fixture.hpp"
#include "kyr_testing/ifc_empty_property.hpp"

namespace {

using kyr3_api::FeatureTypeAbi;
using kyr3_api::FileFormat;
using kyr_stable_testing::Bytes;
using kyr_stable_testing::enc;
using kyr_stable_testing::Outcome;
using kyr_stable_testing::take;
namespace fs = std::filesystem;

/// A file of one reader that warns, and what the warning says.
struct WarningCase {
  std::string file;
  FileFormat format;
  FeatureTypeAbi type;
  std::string text;
  std::string told;     // a part of the warning's message
  bool header_warns;    // the header listing tells the warning
  bool converts;        // the conversion takes the format
};

const std::vector<WarningCase>& warning_cases() {
  static const std::vector<WarningCase> cases = {
      // A bow tie beside a triangle: the bow tie cannot be cut and is left out.
      {"bowtie.obj", FileFormat::OBJ, FeatureTypeAbi::Tin,
       "v 0 0 0\nv 2 2 0\nv 2 0 0\nv 0 3 0\nv 5 5 0\nv 6 5 0\nv 5 6 0\nf 1 2 3 4\nf 5 6 7\n",
       "bowtie.obj: 1 face with a ring that crosses itself, left out: line 8", true, false},
      // A number followed by other text in its word.
      {"suffix.obj", FileFormat::OBJ, FeatureTypeAbi::Tin, "v 0 0 0m\nv 1 0 0\nv 0 1 0\nf 1 2 3\n",
       "numbers are followed by other text", true, false},
      {"bowtie.vtk", FileFormat::VTK, FeatureTypeAbi::Tin,
       "# vtk DataFile Version 3.0\nbow tie\nASCII\nDATASET POLYDATA\nPOINTS 7 double\n"
       "0 0 0 2 2 0 2 0 0 0 3 0 5 5 0 6 5 0 5 6 0\nPOLYGONS 2 9\n4 0 1 2 3\n3 4 5 6\n",
       "bowtie.vtk: 1 face with a ring that crosses itself, left out: cell 0", true, false},
      {"odd.ts", FileFormat::GOCAD, FeatureTypeAbi::Tin,
       "GOCAD TSurf 1\nHEADER {\nname:odd\n}\nTFACE\nVRTX 1 0 0 0\nVRTX 2 1 0 0\nVRTX 3 0 1 0\n"
       "WOBBLE {\nTRGL 1 2 3\nEND\n",
       "Ignored unparsable Line", true, true},
      // A triangle whose closing corner is not its first.
      {"fourth.SFS", FileFormat::SFS, FeatureTypeAbi::Tin, "tin z (((0 0 0, 1 0 0, 0 1 0, 5 5 5)))",
       "4th point doesnt match 1st point", true, true},
      // A property without a value beside a face set.
      {"empty.ifc", FileFormat::IFC, FeatureTypeAbi::Tin,
       kyr_testing::kIfcWithAnEmptyProperty,
       "'Empty'", true, false},
      // An event whose time does not read beside one that reads.
      {"events.txt", FileFormat::FDSN, FeatureTypeAbi::PointSet,
       "ev1|2012-04-12T07:15:48.500|48.5|11.25|10|auth|cat|contr|cid|ML|2.5|mauth|Somewhere\n"
       "ev2|04/12/2012|1|1|1||||||||\n",
       "1 line(s) skipped because their time or position does not read", true, true},
      {"pit.str", FileFormat::SURPAC, FeatureTypeAbi::MultiLine,
       "pit,12-Jan-20,,ssi\n0,0,0,0,0,0,0\n1,100,200,5\nword,1,2,3\n1,101,201,6\n0,0,0,0,END\n",
       "Encountered unknown line", false, false},
      // A material library whose material has no name: what its reader tells names the library.
      {"lib.obj", FileFormat::OBJ, FeatureTypeAbi::Tin, "mtllib lib.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n",
       "newmtl without a name", true, false},
  };
  return cases;
}

/// How a case's warning names its file and its place in it (the library, for the library's
/// reader).
const std::map<std::string, std::string>& told_places() {
  static const std::map<std::string, std::string> places = {
      {"bowtie.obj", "bowtie.obj: 1 face with a ring that crosses itself, left out: line 8"},
      {"suffix.obj", "suffix.obj: 1 numbers are followed by other text in their word and were read without it, the "
                     "first at line 1"},
      {"bowtie.vtk", "bowtie.vtk: 1 face with a ring that crosses itself, left out: cell 0"},
      {"odd.ts", "odd.ts, line 9: Ignored unparsable Line: [87, 79, 66, 66, 76, 69, 32, 123]"},
      {"fourth.SFS", "fourth.SFS: record 1: 4th point doesnt match 1st point"},
      {"empty.ifc", "empty.ifc: #40: The IFC property 'Empty' has no value ($)"},
      {"events.txt", "events.txt: 1 line(s) skipped because their time or position does not read, the first: \"ev2|"},
      {"pit.str", "pit.str: line 4: Encountered unknown line line=word,1,2,3"},
      {"lib.obj", "lib.mtl: newmtl without a name at line 1: the material is left out"},
  };
  return places;
}

/// The material library that lib.obj names.
constexpr const char* kLibrary = "lib.mtl";
constexpr const char* kLibraryText = "newmtl\nKd 1 0 0\n";

std::string messages(const std::vector<kyr3_api::ReaderWarningAbi>& warnings) {
  std::string all;
  for (const auto& w : warnings) all += w.target + ": " + w.message + "\n";
  return all;
}

bool tells(const std::vector<kyr3_api::ReaderWarningAbi>& warnings, const std::string& part) {
  for (const auto& w : warnings)
    if (w.message.find(part) != std::string::npos) return true;
  return false;
}

Outcome header_of(FileFormat format, FeatureTypeAbi type, const fs::path& dir, const std::string& name) {
  const Bytes f = enc(format), t = enc(type), d = enc(dir.string()), n = enc(name);
  std::uint8_t* out = nullptr;
  const std::size_t len = kyr3_api::parser_api::ffi_parse_feature_header2(f.data(), f.size(), t.data(), t.size(),
                                                                          d.data(), d.size(), n.data(), n.size(), &out);
  return take(len, out);
}

Outcome convert(const fs::path& in, const std::string& name, FileFormat from, const fs::path& out, FileFormat to) {
  const Bytes a = enc(in.string()), b = enc(name), c = enc(from), d = enc(out.string()), e = enc(to),
              f = enc(std::optional<std::string>{}), g = enc(std::optional<std::string>{});
  std::uint8_t* buffer = nullptr;
  const std::size_t n = kyr3_api::feature_api::ffi_convert_file(a.data(), a.size(), b.data(), b.size(), c.data(),
                                                                c.size(), d.data(), d.size(), e.data(), e.size(),
                                                                f.data(), f.size(), g.data(), g.size(), &buffer);
  return take(n, buffer);
}

/// The log filter is off in every test here: what the caller is told does not depend on it.
class ReaderWarningsToTheCaller : public kyr_stable_testing::StableFixture {
protected:
  void SetUp() override {
    StableFixture::SetUp();
    kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::off());
    for (const auto& c : warning_cases()) kyr_testing::write_file(dir_ / c.file, c.text);
    kyr_testing::write_file(dir_ / kLibrary, kLibraryText);
  }

  Outcome upload(const WarningCase& c, std::int64_t class_id, const std::string& name) {
    kyr3_api::UploadRequestAbi r;
    r.file_path = dir_.path().string();
    r.main_file_name = c.file;
    r.file_format = c.format;
    r.feature_type = c.type;
    r.target_feature_class_id = static_cast<std::uint64_t>(class_id);
    r.upload_srs.variant = kyr3_api::SrsDbIdAbi{4326};
    r.z_axis_type = 1;
    r.feature_name = name;
    r.commit_id = kyr3_api::kInvalidId;
    const Bytes arg = enc(r);
    return FEATURE_CALL(create_feature2, full_, ARG(arg));
  }

  kyr_testing::TempDir dir_;
};

// Each reader that warns: the header listing (where it reads that far), the conversion and the
// upload return their value and, after it, the warning; the value reads as it did.
TEST_F(ReaderWarningsToTheCaller, EachReaderThatWarnsTellsTheHeaderListingTheConversionAndTheUpload) {
  const std::int64_t surfaces = make_class("surfaces", {}, FeatureTypeAbi::Tin);
  const std::int64_t lines = make_class("lines", {}, FeatureTypeAbi::MultiLine);
  const std::int64_t points = make_class("points", {}, FeatureTypeAbi::PointSet);
  for (const auto& c : warning_cases()) {
    SCOPED_TRACE(c.file);
    const Outcome header = header_of(c.format, c.type, dir_.path(), c.file);
    ASSERT_TRUE(header.ok()) << header.message();
    EXPECT_FALSE(header.value<std::vector<kyr3_api::parser_api::ParsedHeaderAbi>>().empty());
    EXPECT_EQ(tells(header.warnings, c.told), c.header_warns) << messages(header.warnings);

    if (c.converts) {
      kyr_testing::TempDir out;
      const Outcome converted = convert(dir_.path(), c.file, c.format, out.path(), FileFormat::SFS);
      ASSERT_TRUE(converted.ok()) << converted.message();
      EXPECT_FALSE(converted.value<std::vector<std::string>>().empty());
      EXPECT_TRUE(tells(converted.warnings, c.told)) << messages(converted.warnings);
    }

    const Outcome stored = upload(c,
                                  c.type == FeatureTypeAbi::Tin         ? surfaces
                                  : c.type == FeatureTypeAbi::PointSet ? points
                                                                        : lines,
                                  c.file);
    ASSERT_TRUE(stored.ok()) << stored.message();
    EXPECT_GT(stored.value<kyr3_api::FeatureDescriptionAbi>().id, 0);
    EXPECT_TRUE(tells(stored.warnings, c.told)) << messages(stored.warnings);
    for (const auto& w : stored.warnings) EXPECT_TRUE(kyr_helper::tracing::is_reader_target(w.target)) << w.target;
  }
}

// The listings that read a whole file for what its reader tells end once the work of the calling
// thread is stopped, saying so; a listing that reads the headers alone goes on as before.
TEST_F(ReaderWarningsToTheCaller, AStoppedWorkEndsAListingThatReadsTheWholeFile) {
  auto calls = std::make_shared<kyr_network::CallRegister>();
  calls->close();
  const kyr_network::ThreadCalls stopped(calls);
  for (const auto& c : warning_cases()) {
    if (c.file != "odd.ts" && c.file != "fourth.SFS" && c.file != "events.txt" && c.file != "bowtie.obj") continue;
    SCOPED_TRACE(c.file);
    const Outcome header = header_of(c.format, c.type, dir_.path(), c.file);
    if (c.format == FileFormat::OBJ) {
      EXPECT_TRUE(header.ok()) << header.message();
    } else {
      ASSERT_FALSE(header.ok());
      EXPECT_NE(header.message().find("the call was stopped"), std::string::npos) << header.message();
    }
  }
}

// Every warning of an upload names the file it concerns (the library, for what a material
// library's reader tells), and the reader's warning names the line, cell, vertex or instance it
// concerns where the format has one.
TEST_F(ReaderWarningsToTheCaller, EachWarningNamesItsFileAndItsPlace) {
  const std::int64_t surfaces = make_class("surfaces", {}, FeatureTypeAbi::Tin);
  const std::int64_t lines = make_class("lines", {}, FeatureTypeAbi::MultiLine);
  const std::int64_t points = make_class("points", {}, FeatureTypeAbi::PointSet);
  for (const auto& c : warning_cases()) {
    SCOPED_TRACE(c.file);
    const Outcome stored = upload(c,
                                  c.type == FeatureTypeAbi::Tin         ? surfaces
                                  : c.type == FeatureTypeAbi::PointSet ? points
                                                                        : lines,
                                  c.file);
    ASSERT_TRUE(stored.ok()) << stored.message();
    EXPECT_GT(stored.value<kyr3_api::FeatureDescriptionAbi>().id, 0); // reads the warnings after the value
    EXPECT_TRUE(tells(stored.warnings, told_places().at(c.file))) << messages(stored.warnings);
    for (const auto& w : stored.warnings)
      EXPECT_TRUE(w.message.starts_with(c.file) || (c.file == "lib.obj" && w.message.starts_with(kLibrary)))
          << w.message;
  }
}

// A file whose reader does not warn gives the envelope of before: tag, value, nothing after.
TEST_F(ReaderWarningsToTheCaller, AnEnvelopeWithoutWarningsEndsAfterItsValue) {
  kyr_testing::write_file(dir_ / "clean.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  const Outcome header = header_of(FileFormat::OBJ, FeatureTypeAbi::Tin, dir_.path(), "clean.obj");
  ASSERT_TRUE(header.ok()) << header.message();
  const auto headers = header.value<std::vector<kyr3_api::parser_api::ParsedHeaderAbi>>();
  EXPECT_TRUE(header.warnings.empty());
  Bytes expected = enc(std::uint32_t{0});
  const Bytes value = enc(headers);
  expected.insert(expected.end(), value.begin(), value.end());
  EXPECT_EQ(header.bytes, expected);
}

// Every face left out: nothing is stored, and the refusal says what was left out and why (not
// that the file declares no face); the warnings follow the error.
TEST_F(ReaderWarningsToTheCaller, AFileWhoseEveryFaceIsLeftOutIsRefusedSayingWhy) {
  const std::int64_t surfaces = make_class("surfaces", {}, FeatureTypeAbi::Tin);
  const std::vector<WarningCase> cases = {
      {"only_bowtie.obj", FileFormat::OBJ, FeatureTypeAbi::Tin, "v 0 0 0\nv 2 2 0\nv 2 0 0\nv 0 3 0\nf 1 2 3 4\n",
       "only_bowtie.obj: the file's one face could not be cut into triangles and was left out, and no other face or "
       "line is left to store: 1 face with a ring that crosses itself (line 5)",
       true, false},
      {"two_bowties.obj", FileFormat::OBJ, FeatureTypeAbi::Tin,
       "v 0 0 0\nv 2 2 0\nv 2 0 0\nv 0 3 0\nf 1 2 3 4\nf 4 3 2 1\n",
       "two_bowties.obj: all 2 faces of the file could not be cut into triangles and were left out, and no other face "
       "or line is left to store: 2 faces with a ring that crosses itself (line 5, line 6)",
       true, false},
      {"only_bowtie.vtk", FileFormat::VTK, FeatureTypeAbi::Tin,
       "# vtk DataFile Version 3.0\nbow tie\nASCII\nDATASET POLYDATA\nPOINTS 4 double\n0 0 0 2 2 0 2 0 0 0 3 0\n"
       "POLYGONS 1 5\n4 0 1 2 3\n",
       "The file's one face could not be cut into triangles and was left out, and no other face is left to store: 1 "
       "face with a ring that crosses itself (cell 0)",
       false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    kyr_testing::write_file(dir_ / c.file, c.text);
    const Outcome stored = upload(c, surfaces, c.file);
    ASSERT_FALSE(stored.ok());
    EXPECT_NE(stored.message().find(c.told), std::string::npos) << stored.message();
    EXPECT_EQ(stored.message().find("declares"), std::string::npos) << stored.message();
    EXPECT_TRUE(tells(stored.warnings, "crosses itself")) << messages(stored.warnings);
  }
}

// A file of many warnings of a few kinds: every kind is told, what left data out first, naming the
// file and its first lines, each kind's repeats counted, all within the cap.
TEST_F(ReaderWarningsToTheCaller, ManyWarningsAreListedUpToTheCapAndCounted) {
  std::string text = "GOCAD TSurf 1\nHEADER {\nname:noisy\n}\nPROPERTIES a\nTFACE\nVRTX 1 0 0 0 5\nVRTX 2 1 0 0 5\n"
                     "VRTX 3 0 1 0 5\n";
  for (int k = 0; k < 250; ++k) text += fmt::format("WOBBLE {{ {}\n", k);
  // Lines 260 to 271: vertices of two values where the object declares one.
  for (int k = 0; k < 12; ++k) text += fmt::format("VRTX {} {} 1 0 5 6\n", 4 + k, k);
  text += "TRGL 1 2 3\nEND\n";
  kyr_testing::write_file(dir_ / "noisy.ts", text);
  kyr_testing::TempDir out;
  const Outcome converted = convert(dir_.path(), "noisy.ts", FileFormat::GOCAD, out.path(), FileFormat::SFS);
  ASSERT_TRUE(converted.ok()) << converted.message();
  converted.value<std::vector<std::string>>();
  const auto& told = converted.warnings;
  ASSERT_EQ(told.size(), kyr_helper::tracing::ReaderWarnings::kPerKind + 1) << messages(told);
  EXPECT_EQ(told.front().message,
            "noisy.ts: found VRTX with more properties than PROPERTIES suggests: 12 vertices at line 260, line 261, "
            "line 262, line 263, line 264, line 265, line 266, line 267, line 268, line 269, …; the values past the "
            "declared ones are left out");
  EXPECT_NE(told[1].message.find("Ignored unparsable Line"), std::string::npos) << told[1].message;
  EXPECT_TRUE(told.back().message.ends_with(fmt::format(
      "(and {} more of this kind)", 250 - kyr_helper::tracing::ReaderWarnings::kPerKind)))
      << told.back().message;
}

// An IFC file of hundreds of property notes and one product whose body is of a kind not read:
// the stored result is told first that the body was left out, naming the product; the notes are
// told as one kind with their count, all within the cap.
TEST_F(ReaderWarningsToTheCaller, LeftOutBodiesAreToldFirstAmongManyPropertyNotes) {
  const std::int64_t surfaces = make_class("surfaces", {}, FeatureTypeAbi::Tin);
  std::string notes, listed;
  for (int k = 0; k < 250; ++k) {
    notes += fmt::format("#{}=IFCPROPERTYSINGLEVALUE('P{}',$,$,$);\n", 100 + k, k);
    listed += fmt::format("{}#{}", k == 0 ? "" : ",", 100 + k);
  }
  const WarningCase c{
      "notes.ifc", FileFormat::IFC, FeatureTypeAbi::Tin,
      "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\nFILE_NAME('notes.ifc','2024-01-01T00:00:00',(''),(''),"
      "'','','');\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n"
      "#1=IFCPROJECT('p',$,'Quarry',$,$,$,$,(#8),#7);\n#5=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n"
      "#7=IFCUNITASSIGNMENT((#5));\n#8=IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,1.E-05,$,$);\n"
      "#20=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(1.,0.,0.),(0.,1.,0.)));\n"
      "#21=IFCTRIANGULATEDFACESET(#20,$,.T.,((1,2,3)),$);\n#24=IFCSHAPEREPRESENTATION(#8,'Body','Tessellation',(#21));\n"
      "#25=IFCPRODUCTDEFINITIONSHAPE($,$,(#24));\n#26=IFCBUILDINGELEMENTPROXY('x',$,'Pit',$,$,$,#25,$,$);\n"
      "#30=IFCSECTIONEDSOLIDHORIZONTAL($,$,$);\n#31=IFCSHAPEREPRESENTATION(#8,'Body','SweptSolid',(#30));\n"
      "#32=IFCPRODUCTDEFINITIONSHAPE($,$,(#31));\n#33=IFCBUILDINGELEMENTPROXY('y',$,'Ramp',$,$,$,#32,$,$);\n" +
          notes + "#41=IFCPROPERTYSET('ps',$,'Pset',$,(" + listed + "));\n"
          "#42=IFCRELDEFINESBYPROPERTIES('r',$,$,$,(#26),#41);\nENDSEC;\nEND-ISO-10303-21;\n",
      "", false, false};
  kyr_testing::write_file(dir_ / c.file, c.text);
  const Outcome stored = upload(c, surfaces, c.file);
  ASSERT_TRUE(stored.ok()) << stored.message();
  stored.value<kyr3_api::FeatureDescriptionAbi>();
  const auto& told = stored.warnings;
  ASSERT_FALSE(told.empty());
  ASSERT_LE(told.size(), kyr_helper::tracing::ReaderWarnings::kMaxKept);
  EXPECT_NE(told.front().message.find("are left out: IFCSECTIONEDSOLIDHORIZONTAL in IFCBUILDINGELEMENTPROXY #33"),
            std::string::npos)
      << messages(told);
  EXPECT_TRUE(tells(told, "'P0'")) << messages(told);
  EXPECT_TRUE(tells(told, fmt::format("(and {} more of this kind)", 250 - kyr_helper::tracing::ReaderWarnings::kPerKind)))
      << messages(told);
}

// A reader warning that is not UTF-8 never costs the value it follows: what cannot be read is
// replaced by U+FFFD, on writing and on reading the envelope.
TEST_F(ReaderWarningsToTheCaller, AWarningThatIsNotUtf8KeepsTheValue) {
  Bytes envelope = enc(std::uint32_t{0});
  const Bytes value = enc(std::string("value"));
  envelope.insert(envelope.end(), value.begin(), value.end());
  const std::string bad = "wall \xFF\xC3 left out";
  kyr_helper::codec::Writer w(envelope);
  kyr_helper::codec::write_count(w, 1);
  kyr_helper::codec::write_count(w, 11);
  w.write("kyr_parsers", 11);
  kyr_helper::codec::write_count(w, bad.size());
  w.write(bad.data(), bad.size());
  Outcome o;
  o.bytes = envelope;
  EXPECT_EQ(o.value<std::string>(), "value");
  ASSERT_EQ(o.warnings.size(), 1u);
  EXPECT_EQ(o.warnings[0].message, "wall \xEF\xBF\xBD\xEF\xBF\xBD left out");
  // Written, a list that reached the envelope with such a text goes as UTF-8.
  Bytes written;
  kyr3_api::append_reader_warnings(written, {{"kyr_parsers", bad}});
  kyr_helper::codec::Reader r(written.data(), written.size());
  const auto back = kyr_helper::codec::decode<std::vector<kyr3_api::ReaderWarningAbi>>(r);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ((*back)[0].message, "wall \xEF\xBF\xBD\xEF\xBF\xBD left out");
}

} // namespace
