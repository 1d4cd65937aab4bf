// The SAXQUAKE record and reader: field kinds and their errors with line and column, the cutting
// of catalogues (braces inside strings, nested values of unknown keys), catalogues written by
// json, the fixed header, and the same point set through the upload sinks.

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>

#include "kyr_network/sending_geometry/upload_sink.hpp"
#include "kyr_parsers/registry.hpp"
#include "kyr_parsers/sax_quake/reader.hpp"
#include "kyr_testing/sink_equivalence.hpp"
#include "kyr_testing/upload_equivalence.hpp"
#include "kyr_testing/upload_fixture.hpp"
#include "mesh_files/mesh_files.hpp"

namespace kyr_parsers::sax_quake {
namespace {

using namespace kyr_parsers::mesh_test;
using kyr_geometry::PropertyValueType;

/// An event object with every key; `replace` maps a key to its value text, or to nothing to
/// leave the key out; `extra` is appended before the closing brace.
std::string event(std::map<std::string, std::optional<std::string>> replace = {}, std::string extra = "") {
  // A vector and not a map, so the keys keep this order in the text. The defaults mix plain
  // numbers, numbers in quotes and texts that are no number, and FieldKinds relies on them;
  // changing one changes what that test covers.
  const std::vector<std::pair<std::string, std::string>> fields = {
      {"erg_id", "7"},           {"ergtime_utc", "\"2021-06-01T12:30:00Z\""},
      {"ergtime_mez", "\"2021-06-01T14:30:00+02:00\""},
      {"koordx", "13.5"},        {"koordy", "51"},        {"tiefe_in_m", "12000"},
      {"name", "\"Ort\""},       {"ursache", "\"\""},     {"meldetyp", "\" \""},
      {"rechts4", "1"},          {"hoch4", "\"2\""},      {"utm_east", "3.5"},
      {"utm_north", "\"x\""},    {"mag_ml", "\"2.1\""},   {"fehler_mag", "0.1"},
      {"fehler_hw", "\"\""},     {"fehler_rw", "\" 1\""}, {"fehler_tiefe_in_m", "\"1,5\""},
  };
  std::string s = "{";
  for (const auto& [k, v] : fields) {
    // A key absent from replace keeps its default, one mapped to nothing is skipped, and one
    // mapped to a text gets that text. Only the listed fields are looked up, so a misspelt key in
    // replace has no effect and gives no error.
    auto it = replace.find(k);
    if (it != replace.end() && !it->second) continue;
    // Asks whether anything follows the opening brace, not whether this is the first field. With
    // erg_id left out, ergtime_utc still starts without a comma.
    if (s.size() > 1) s += ", ";
    // Values go in as raw JSON, so a string has to bring its own quotes.
    s += "\"" + k + "\": " + (it != replace.end() ? *it->second : v);
  }
  // extra is raw too and must begin with its own comma.
  return s + extra + "}";
}

TEST(SaxonQuake, FieldKinds) {
  // The unknown key holds nested lists, an object and a brace inside a string; all of it has to be
  // skipped without ending the record early.
  auto q = parse_saxon_quake(event({}, ", \"extra\": [[1, {\"a\": \"}\"}], null]"));
  ASSERT_TRUE(q) << q.error().full();
  EXPECT_EQ(q->erg_id, 7);
  EXPECT_EQ(q->koordy, 51.0);
  // A number field takes a bare 1 as well as the quoted "2". Quoted text that is no number, such
  // as "x", an empty string or "1,5", leaves the field without a value and is no error.
  EXPECT_EQ(q->rechts4, 1.0);
  EXPECT_EQ(q->hoch4, 2.0);
  EXPECT_FALSE(q->utm_north);
  EXPECT_EQ(q->mag_ml, 2.1);
  EXPECT_FALSE(q->fehler_hw);
  EXPECT_FALSE(q->fehler_rw) << "surrounding blanks";
  EXPECT_FALSE(q->fehler_tiefe_in_m) << "decimal comma";
  EXPECT_EQ(q->meldetyp, " ");
  // Blanks and line ends after the closing brace are accepted, whereas the letter x in the same
  // place is an error in the next test.
  ASSERT_TRUE(parse_saxon_quake(event({{"erg_id", "-3"}, {"koordx", "13"}}) + " \n\t"));
  EXPECT_EQ(parse_saxon_quake(event({{"erg_id", "-3"}}))->erg_id, -3);
}

TEST(SaxonQuake, Errors) {
  struct Case {
    const char* label;
    std::string text;
    std::string message;
  };
  // A complete record, from which the cases below make a trailing comma, by cutting off the last
  // brace, and trailing characters.
  const std::string all = event();
  // Each message is only the beginning of the expected text, so it can stop before a column that
  // depends on the length of event(). With two keys missing, koordx is named and mag_ml is not. In
  // the line with capital keys, column 13 is the closing brace. 9223372036854775808 is one more
  // than the largest signed 64-bit integer. Numbers beyond a double are refused even under an
  // unknown key.
  const std::vector<Case> cases = {
      {"missing koordy", event({{"koordy", std::nullopt}}), "missing field `koordy` at line 1 column "},
      {"missing koordx and mag_ml", event({{"koordx", std::nullopt}, {"mag_ml", std::nullopt}}), "missing field `koordx`"},
      {"missing fehler_rw", event({{"fehler_rw", std::nullopt}}), "missing field `fehler_rw`"},
      {"capital keys", "{\"ERG_ID\": 1}", "missing field `erg_id` at line 1 column 13"},
      {"duplicate name", event({}, ", \"name\": 5"), "duplicate field `name`"},
      {"erg_id float", event({{"erg_id", "12.0"}}), "invalid type: floating point `12.0`, expected i64"},
      {"erg_id string", event({{"erg_id", "\"12\""}}), "invalid type: string \"12\", expected i64"},
      {"erg_id too large", event({{"erg_id", "9223372036854775808"}}),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"koordx string", event({{"koordx", "\"13\""}}), "invalid type: string \"13\", expected f64"},
      {"koordy beyond a double", event({{"koordy", "1e999"}}), "number out of range at line 1 column "},
      {"tiefe_in_m beyond a double", event({{"tiefe_in_m", "-2e400"}}), "number out of range at line 1 column "},
      {"an unknown field beyond a double", event({}, ", \"x\": 1e999"), "number out of range"},
      {"mag_ml null", event({{"mag_ml", "null"}}), "invalid type: null, expected string or float or u64 or i64"},
      {"mag_ml list", event({{"mag_ml", "[1]"}}), "invalid type: sequence, expected string or float or u64 or i64"},
      {"name null", event({{"name", "null"}}), "invalid type: null, expected a string"},
      {"name number", event({{"name", "5"}}), "invalid type: integer `5`, expected a string"},
      {"name boolean", event({{"name", "true"}}), "invalid type: boolean `true`, expected a string"},
      {"name object", event({{"name", "{}"}}), "invalid type: map, expected a string"},
      {"trailing comma", all.substr(0, all.size() - 1) + ",}", "trailing comma"},
      {"trailing characters", all + "x", "trailing characters"},
      {"cut string", "{\"erg_id\": \"12", "EOF while parsing a string"},
      {"cut object", "{\"erg_id\": 12", "EOF while parsing an object"},
      {"deep unknown value", event({}, ", \"deep\": " + std::string(200, '[') + std::string(200, ']')),
       "recursion limit exceeded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = parse_saxon_quake(c.text);
    ASSERT_FALSE(r);
    // substr stops at the end of a shorter text, so a message that is too short fails the
    // comparison instead of throwing.
    EXPECT_EQ(r.error().display().substr(0, c.message.size()), c.message) << r.error().display();
    EXPECT_NE(r.error().display().find(" at line "), std::string::npos);
  }
  // The place of a missing field: the closing brace, on the record's own lines.
  auto placed = parse_saxon_quake("{\n  \"erg_id\": 1\n}");
  ASSERT_FALSE(placed);
  // erg_id is there, so the next key in order is the one reported.
  EXPECT_EQ(placed.error().display(), "missing field `ergtime_utc` at line 3 column 1");
}

TEST(SaxonQuake, CuttingHonoursStrings) {
  // Braces within strings do not count, and the escaped quote in the second object does not end
  // its string. Of the two braces in a row, the first gives no piece of its own. Broken text is
  // still cut: the third piece stops where the next brace opens, and the last one runs to the end
  // of the text.
  const auto cut = cut_records("[ {\"a\": \"}{\"}, {\"b\": [\"\\\"}\"]} ,\n{{\"d\": 1 x {\"e\": ");
  EXPECT_EQ(cut, (std::vector<std::string_view>{"{\"a\": \"}{\"}", "{\"b\": [\"\\\"}\"]}", "{\"d\": 1 x ",
                                                "{\"e\": "}));
}

// The text is held in a cache under "q.json", the name that the refusals tested further down must
// contain.
Result<BufferedGeometry> read(std::string_view text) {
  return parse_file_in_memory(SaxQuakeParser(), cache_of({{"q.json", text}}), "q.json");
}

TEST(SaxQuakeReader, Catalogues) {
  // Both layouts go through the same expectations, so how the records are strung together must not
  // show in the result.
  for (const char* file : {"quakes_array.json", "quakes_lines.json"}) {
    SCOPED_TRACE(file);
    auto g = parse_file_in_memory(SaxQuakeParser(), InputDirectory{generated()}, file);
    ASSERT_TRUE(g) << g.error().full();
    EXPECT_EQ(g->common().name, file);
    const auto* ps = parts(*g).at(0).get_if<kyr_geometry::PointSet>();
    ASSERT_NE(ps, nullptr);
    ASSERT_EQ(ps->points.size(), 3u);
    EXPECT_EQ(ps->points[1], (Point{14.5, 50.0, -12000}));
    // -0.0 equals 0.0 in a comparison, so only the sign bit can tell them apart. The depth is
    // negated to give z: 12000 becomes -12000 and 0 becomes -0.
    EXPECT_TRUE(std::signbit(ps->points[0].z)) << "depth 0 gives -0";
    const auto& props = parts(*g)[0].common().properties;
    ASSERT_EQ(props.size(), 11u);
    // The numbers used with props below are positions in this list. The three text columns come
    // last, unlike in the records, and koordx, koordy, tiefe_in_m, rechts4, hoch4, utm_east and
    // utm_north do not become properties.
    const std::vector<std::string> want = {"ERG_ID",    "ERGTIME_UTC", "ERGTIME_MEZ",       "MAG_ML",
                                           "FEHLER_MAG", "FEHLER_HW",  "FEHLER_RW",         "FEHLER_TIEFE_IN_M",
                                           "NAME",       "URSACHE",    "MELDETYP"};
    for (std::size_t k = 0; k < want.size(); ++k) EXPECT_EQ(props[k].name, want[k]);
    EXPECT_EQ(props[0].values.as<PropertyValueType::Int64>().get_owned(2), 102);
    // UTC and the +02:00 time denote the same instant.
    EXPECT_EQ(props[1].values.as<PropertyValueType::Timestamp>().get_owned(1),
              props[2].values.as<PropertyValueType::Timestamp>().get_owned(1));
    EXPECT_EQ(props[3].values.as<PropertyValueType::Float64>().get_owned(0), 1.5);
    EXPECT_EQ(props[3].values.as<PropertyValueType::Float64>().get_owned(1), 2.1);
    EXPECT_FALSE(props[5].values.as<PropertyValueType::Float64>().get_owned(0));
    EXPECT_EQ(props[7].values.as<PropertyValueType::Float64>().get_owned(0), 1000.0);
    // get on a String column returns a pointer, null for a missing value; an empty name thus
    // counts as missing and not as an empty text.
    EXPECT_EQ(props[8].values.as<PropertyValueType::String>().get(0), nullptr) << "empty name";
    EXPECT_EQ(*props[8].values.as<PropertyValueType::String>().get(1), "Ort {1}");
    EXPECT_EQ(props[10].values.as<PropertyValueType::String>().get(0), nullptr);
  }
}

TEST(SaxQuakeReader, EmptyWrappersAndFailures) {
  const std::string good = event();
  struct Case {
    const char* label;
    std::string text;
    std::optional<std::string> message; // none: read, with `events` points
    std::size_t events = 0;
  };
  // An object that cannot be read is passed over as long as no event has been found, which is how
  // the wrapper around the events is skipped. A file whose only object lacks a key therefore
  // counts as empty, while the same defect after a good event is an error. Two records may also
  // follow each other with nothing between them.
  const std::vector<Case> cases = {
      {"empty", "", "This earthquake datafile is empty."},
      {"no brace", "[1, 2]", "This earthquake datafile is empty."},
      {"only object lacks a key", event({{"erg_id", std::nullopt}}), "This earthquake datafile is empty."},
      {"wrapper before the first event", "{\"type\": \"catalogue\", \"events\": \n" + good + "\n" + good, {}, 2},
      {"bad object after the first", good + "\n" + event({{"koordy", std::nullopt}}), "missing field `koordy`"},
      {"a name with a brace", event({{"name", "\"a}b\""}}) + good, {}, 2},
      {"no time zone and an empty time",
       event({{"ergtime_utc", "\"2021-06-01T12:30:00\""}, {"ergtime_mez", "\"\""}}), {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto g = read(c.text);
    if (c.message) {
      ASSERT_FALSE(g);
      EXPECT_EQ(g.error().display().substr(0, c.message->size()), *c.message);
      continue;
    }
    ASSERT_TRUE(g) << g.error().full();
    EXPECT_EQ(parts(*g)[0].get_if<kyr_geometry::PointSet>()->points.size(), c.events);
  }
  // A time without a zone gives a missing timestamp and does not refuse the file. A blank in place
  // of the T is accepted when the zone is given.
  auto no_zone = read(event({{"ergtime_utc", "\"2021-06-01T12:30:00\""}, {"ergtime_mez", "\"2021-06-01 12:30:00Z\""}}));
  ASSERT_TRUE(no_zone);
  EXPECT_FALSE(parts(*no_zone)[0].common().properties[1].values.as<PropertyValueType::Timestamp>().get_owned(0));
  EXPECT_TRUE(parts(*no_zone)[0].common().properties[2].values.as<PropertyValueType::Timestamp>().get_owned(0));
}

// A refused file is named, with the record at fault and the line of the file it begins on
// (the reason's own line and column count the record's lines).
TEST(SaxQuakeReader, RefusalsNameTheFileAndTheRecord) {
  const std::string good = event();
  const std::string before_third = "[\n" + good + ",\n" + good + ",\n\n";
  const auto third_line = 1 + std::count(before_third.begin(), before_third.end(), '\n');
  struct Case {
    const char* label;
    std::string text;
    std::string reason;
    std::string place;
  };
  const std::vector<Case> cases = {
      {"empty", "", "This earthquake datafile is empty.", " (q.json)"},
      {"third record lacks a key", before_third + event({{"koordy", std::nullopt}}) + "\n]", "missing field `koordy` at line ",
       " (q.json, record 3, which begins on line " + std::to_string(third_line) + ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto g = read(c.text);
    ASSERT_FALSE(g);
    EXPECT_TRUE(g.error().display().starts_with(c.reason)) << g.error().display();
    EXPECT_TRUE(g.error().display().ends_with(c.place)) << g.error().display();
  }
}

TEST(SaxQuakeReader, Header) {
  Dir dir;
  // The content is no JSON and the header still succeeds, since it is the same for each file of
  // this format. The file has to exist, though: gone.json fails at the end.
  dir.write("bad.json", "not json at all");
  auto h = parse_header(dir.source(), "bad.json");
  ASSERT_TRUE(h);
  ASSERT_EQ(h->size(), 1u);
  EXPECT_EQ((*h)[0].name, "bad.json");
  EXPECT_EQ((*h)[0].feature_type, FeatureGeometryType::PointSet);
  EXPECT_EQ((*h)[0].temporal_z_axis, std::nullopt);
  ASSERT_EQ((*h)[0].properties.size(), 11u);
  EXPECT_EQ((*h)[0].properties[0].value_type, ParserPropertyType::Int64);
  EXPECT_EQ((*h)[0].properties[2].value_type, ParserPropertyType::Timestamp);
  EXPECT_EQ((*h)[0].properties[10].value_type, ParserPropertyType::String);
  EXPECT_EQ((*h)[0].srs->epsg, 4326);
  EXPECT_FALSE(parse_header(dir.source(), "gone.json"));
}

// S is not used in the fixture itself; it makes the suite run once for each stream type, which the
// test passes on as TypeParam.
template <typename S>
class SaxQuakeUpload : public ::testing::Test, public upload_test::UploadFixture {};
using FeatureStreams = ::testing::Types<upload_test::sg::CreateStream, upload_test::sg::UpdateStream>;
TYPED_TEST_SUITE(SaxQuakeUpload, FeatureStreams);

TYPED_TEST(SaxQuakeUpload, DirectoryAndCacheUploadWhatMemoryHolds) {
  std::string text = "[\n";
  // Gaps fall in two rhythms: the name is empty for each i divisible by 3, and the magnitude is
  // "-", which is no number, for each i divisible by 4. At i = 12 both are missing, at i = 9 only
  // the name. Distinct ids and koordx values make a swapped record visible.
  for (int i = 0; i < 3000; ++i) {
    text += event({{"erg_id", std::to_string(i)},
                   {"koordx", std::to_string(10 + i * 0.001)},
                   {"name", i % 3 ? "\"n" + std::to_string(i) + "\"" : "\"\""},
                   {"mag_ml", i % 4 ? std::to_string(i * 0.01) : "\"-\""}});
    // The last record gets the closing bracket instead of a comma.
    text += i + 1 < 3000 ? ",\n" : "\n]\n";
  }
  // Made through the registry and not as SaxQuakeParser directly, so the link from the format to
  // its parser is covered as well.
  auto parser = make_file_parser(FileFormat::SAXQUAKE, {});
  ASSERT_TRUE(parser);
  Dir dir("quake-upload");
  dir.write("q.json", text);
  // The same text comes once from disk and once from memory; index 0 of the source is the
  // directory.
  const FileSource sources[] = {dir.source(), cache_of({{"q.json", text}})};
  for (const auto& source : sources) {
    SCOPED_TRACE(source.index() == 0 ? "directory" : "file cache");
    kyr_parsers::testing::expect_upload_carries_what_memory_holds<TypeParam>(*this, **parser, source, "q.json");
    kyr_parsers::testing::expect_download_equals_memory<TypeParam>(*this, **parser, source, "q.json");
  }
}

} // namespace
} // namespace kyr_parsers::sax_quake
