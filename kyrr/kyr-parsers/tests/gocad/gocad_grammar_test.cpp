// The GOCAD grammar from its text side: numbers, values and colors, the records of one line,
// the loops over a buffer, the first line, the object summary and the property declarations.

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kyr_helper/error_kinds.hpp"
#include "kyr_parsers/gocad/grammar.hpp"
#include "kyr_parsers/gocad/grid_helper.hpp"
#include "kyr_parsers/gocad/object_info.hpp"

namespace kyr_parsers::gocad {
namespace {

using namespace std::string_literals;

/// The outcome of a parser as one short text: "done <value> rest '<rest>'", "incomplete",
/// "mismatch <kind>" or "fatal <kind>".
template <typename T, typename F>
std::string outcome_text(const ParseOutcome<T>& o, F&& value_text) {
  // The order of the checks matters: value() and rest() are read only once the outcome is known to
  // be done, and failure() only after done and incomplete have both returned. Whatever then is not
  // a mismatch is printed as fatal.
  if (o.is_done()) return "done " + value_text(o.value()) + " rest '" + std::string(o.rest()) + "'";
  if (o.is_incomplete()) return "incomplete";
  return std::string(o.is_mismatch() ? "mismatch " : "fatal ") + std::string(failure_kind_name(o.failure().kind));
}

// The default format gives the shortest text that reads back as the same double, so 1e5 prints as
// "100000". It also prints the sign of a NaN, which is how the cases below tell the "-nan" of
// "-1.#IND" from the "nan" of "+nan".
std::string number_text(double v) { return fmt::format("{}", v); }

TEST(GocadTokens, NumbersInBothForms) {
  struct Case {
    std::string text;
    // True reads the text as a buffer that may go on, false as the whole text.
    bool streaming;
    std::string want;
  };
  // A number that touches the end of a streaming text is incomplete, since more digits could
  // follow: "12" waits while "12 " is 12. The complete form takes the end of the text as the end
  // of the number. The words "-inf" and "infinity" are done at the end even when streaming, but
  // "1.#INF" waits. An exponent mark without digits is fatal in both forms.
  const std::vector<Case> cases = {
      {"12", true, "incomplete"},           {"12 ", true, "done 12 rest ' '"},
      {"1e5 ", true, "done 100000 rest ' '"}, {"1e ", true, "fatal Digits"},
      {"NaN ", true, "done nan rest ' '"},   {"-inf", true, "done -inf rest ''"},
      {"1. ", true, "done 1 rest ' '"},      {"1.", true, "incomplete"},
      {"-", true, "incomplete"},             {"infinity", true, "done inf rest ''"},
      {"-Infinity ", true, "done -inf rest ' '"}, {"+nan ", true, "done nan rest ' '"},
      {"x1", true, "mismatch Number"},       {"12", false, "done 12 rest ''"},
      {"1.", false, "done 1 rest ''"},       {"1e", false, "fatal Digits"},
      {"+.5e-1x", false, "done 0.05 rest 'x'"}, {"1e400 ", true, "done inf rest ' '"},
      // The Windows forms of an infinity and a NaN are whole words; "1.#" before any other word
      // is the number 1 and a comment.
      {"1.#INF\n", true, "done inf rest '\n'"}, {"-1.#IND", false, "done -nan rest ''"},
      {"1.#INF00 2", true, "done inf rest ' 2'"}, {"1.#INF", true, "incomplete"},
      {"-1.#QNAN\r\n", true, "done -nan rest '\r\n'"}, {"1.#comment\n", true, "done 1 rest '#comment\n'"},
  };
  for (const auto& c : cases) {
    auto o = c.streaming ? parse_number_streaming(c.text) : parse_number_complete(c.text);
    EXPECT_EQ(outcome_text(o, number_text), c.want) << "'" << c.text << "' streaming=" << c.streaming;
  }
}

// Each value is closed by ";", so an empty list gives an empty text. That is why some expected
// outcomes below read "done  rest" with two blanks.
std::string values_text(const GocadValues& values) {
  std::string out;
  for (const auto& v : values) out += kyr_helper::debug_text(v) + ";";
  return out;
}

TEST(GocadTokens, PropertyValuesOfATail) {
  // Exactly one blank or tab separates two values. In "1  2" the second blank ends the list, and
  // the rest begins with both blanks. In "1 2x 3" the list ends right after the 2. A tail that
  // opens with no value is done with an empty list, whereas "3east" is fatal because "3e" already
  // counts as a number with an exponent. Text values are printed as bytes, so abc is 97, 98, 99.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1 2.5 abc", "done Float(1);Float(2.5);Text([97, 98, 99]); rest ''"},
      {"1  2", "done Float(1); rest '  2'"},
      {"1 2x 3", "done Float(1);Float(2); rest 'x 3'"},
      {"{x", "done  rest '{x'"},
      {"3east", "fatal Digits"},
      {"", "done  rest ''"},
      {"4\t-5", "done Float(4);Float(-5); rest ''"},
  };
  for (const auto& [text, want] : cases)
    EXPECT_EQ(outcome_text(parse_property_values(text), values_text), want) << "'" << text << "'";
}

TEST(GocadTokens, ColoursAndTheirFailures) {
  struct Case {
    std::string text;
    // None means that the text must be refused. The text gives red, green, blue and then an
    // optional alpha, while the struct holds alpha first: "1 0 0 0.5" becomes {0.5, 1, 0, 0}, and
    // without a fourth number alpha is 1.
    std::optional<kyr_geometry::color::Color> want; // a r g b
  };
  // In the hex form each pair of digits is divided by 255: the 80 in "#FF8000" is 128, so green is
  // 128 / 255. The form with eight digits is accepted too and comes out with alpha 1. Five digits,
  // a color name or fewer than three numbers are refused.
  const std::vector<Case> cases = {
      {"1 0 0", kyr_geometry::color::Color{1, 1, 0, 0}},
      {"1 0 0 ", kyr_geometry::color::Color{1, 1, 0, 0}},
      {"1 0 0 0.5", kyr_geometry::color::Color{0.5f, 1, 0, 0}},
      {"#FF8000", kyr_geometry::color::Color{1, 1, static_cast<float>(128 / 255.0), 0}},
      {"#ff000080", kyr_geometry::color::Color{1, 1, 0, 0}},
      {"0.5", std::nullopt},
      {"1 0", std::nullopt},
      {"red", std::nullopt},
      {"#12345", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_color(c.text);
    if (c.want) {
      ASSERT_TRUE(got) << c.text << ": " << got.error().display();
      EXPECT_EQ(*got, *c.want) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      // The error has to quote the refused text in single quotes, so that a user can find it in
      // the file.
      EXPECT_NE(got.error().display().find("'" + c.text + "'"), std::string::npos) << got.error().display();
    }
  }
}

TEST(GocadTokens, WholeIntegersAndWords) {
  EXPECT_EQ(parse_i64_text("+42"), 42);
  EXPECT_EQ(parse_i64_text("-0"), 0);
  // The whole text must be one integer: a blank inside, a lone sign or a trailing letter refuses
  // it. 9223372036854775808 is one more than the largest 64-bit signed value and is refused
  // instead of wrapping.
  for (std::string_view bad : {"4 2", "", "-", "9223372036854775808", "1x"}) EXPECT_EQ(parse_i64_text(bad), std::nullopt) << bad;

  struct Case {
    std::string text;
    std::string want;
  };
  const auto token = [](std::string_view v) { return "'" + std::string(v) + "'"; };
  // A word ends at a blank, and the no-break space (bytes C2 A0) ends it as well. Unlike a
  // streaming number, "ab" is done at the end of the text. Quotes are dropped from the token and
  // may enclose blanks, so an unclosed quote is incomplete. A byte that is not valid UTF-8 makes
  // the word a mismatch.
  const std::vector<Case> words = {
      {"ab cd", "done 'ab' rest ' cd'"},
      {"ab", "done 'ab' rest ''"},
      {"ab\xC2\xA0x", "done 'ab' rest '\xC2\xA0x'"},
      {"caf\xE9 x", "mismatch Token"},
      {"\"a b\" c", "done 'a b' rest ' c'"},
      {"\"a", "incomplete"},
  };
  for (const auto& c : words) EXPECT_EQ(outcome_text(parse_word(c.text, WordVariant::Word), token), c.want) << c.text;
  // A key ends at the colon and not at a blank, so "my key" stays one token. The colon itself is
  // left in the rest for the caller.
  EXPECT_EQ(outcome_text(parse_word("*solid*color: 1 0 0", WordVariant::Key), token), "done '*solid*color' rest ': 1 0 0'");
  EXPECT_EQ(outcome_text(parse_word("my key:v", WordVariant::Key), token), "done 'my key' rest ':v'");
  // With no character to take, the result is a mismatch and not an empty token.
  EXPECT_EQ(outcome_text(take_till_char("", is_word_stop, false), token), "mismatch Token");
}

// ---- Records -------------------------------------------------------------------------------

std::string record_outcome(const ParseOutcome<GocadRecord>& o) {
  return outcome_text(o, [](const GocadRecord& r) { return record_debug_text(r); });
}

TEST(GocadRecords, GeneralGrammar) {
  // A line whose keyword is known but whose fields do not fit falls back to a PropertyEntry of its
  // words: "VRTX 1 0 0" lacks a coordinate and "TETRA 1 2 3" a fourth id. A fatal failure such as
  // the "1e" in "VRTX 1 1e 0 0" stops that fallback. Surplus fields are dropped with the line:
  // "TRGL 1 2 3 4" is triangle 1, 2, 3. Here a run of FACE_SET blocks is skipped as one record, up
  // to the END.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"VRTX 7 1.5 2.5 3.5 10 abc\n", "done Vertex(7, (1.5, 2.5, 3.5), [Float(10), Text([97, 98, 99])]) rest ''"},
      {"PVRTX 7 1.5 2.5 3.5 10 abc\nX", "done Vertex(7, (1.5, 2.5, 3.5), [Float(10), Text([97, 98, 99])]) rest 'X'"},
      {"VRTX 7 1 2 3 10  11\n", "done Vertex(7, (1, 2, 3), [Float(10)]) rest ''"},
      {"VRTX 7 1 2 3", "incomplete"},
      {"VRTX 7 1 2 3\r\n", "done Vertex(7, (1, 2, 3), []) rest ''"},
      {"VRTX 1 0 0\n", "done PropertyEntry(\"VRTX\", [\"1\", \"0\", \"0\"]) rest ''"},
      {"VRTX 1 1e 0 0\n", "fatal Digits"},
      {"TRGL 1 2 3 4\n", "done Triangle(1, 2, 3) rest ''"},
      {"TRGL 1 2\n", "done PropertyEntry(\"TRGL\", [\"1\", \"2\"]) rest ''"},
      {"TETRA 1 2 3\n", "done PropertyEntry(\"TETRA\", [\"1\", \"2\", \"3\"]) rest ''"},
      {"TETRA 1 2 3 4\n", "done Tetrahedron(1, 2, 3, 4) rest ''"},
      {"SEG 4 -5\n", "done LineSegment(4, -5) rest ''"},
      {"ATOM 3 1 0.5\n", "done Atom(3, 1, [Float(0.5)]) rest ''"},
      {"REC 5 9 1.0 2.0\n", "done PropertyRecord(5, [Float(1), Float(2)]) rest ''"},
      {"ILINE\r\n", "done GeometryPart(ILine) rest ''"},
      {"TFACE x\n", "done PropertyEntry(\"TFACE\", [\"x\"]) rest ''"},
      {"T", "incomplete"},
      {"HEADER {\nname:surf 1\n*solid*color: 1 0 0\n}\n",
       "done PropertyMap(\"HEADER\", {\"*solid*color\": \"1 0 0\", \"name\": \"surf 1\"}) rest ''"},
      {"HEADER {}\n", "done PropertyMap(\"HEADER\", {}) rest ''"},
      {"HEADER {\n}\n", "done Unknown([72, 69, 65, 68, 69, 82, 32, 123]) rest '}\n'"},
      {"  HEADER {\nname:a\n}\n", "done PropertyMap(\"\", {\"name\": \"a\"}) rest ''"},
      {"PROPERTY_CLASS_HEADER Z {\nkind:x\n}\n", "done PropertyMap(\"PROPERTY_CLASS_HEADER\", {\"kind\": \"x\"}) rest ''"},
      {"PROPERTIES a \"b c\" d\n", "done PropertyEntry(\"PROPERTIES\", [\"a\", \"b c\", \"d\"]) rest ''"},
      {"END_ORIGINAL_COORDINATE_SYSTEM\n", "done PropertyEntry(\"END_ORIGINAL_COORDINATE_SYSTEM\", []) rest ''"},
      {"END\nx", "done END rest 'x'"},
      {"# note\n", "done PropertyEntry(\"#\", [\"note\"]) rest ''"},
      {"  # note\n", "done PropertyEntry(\"#\", [\"note\"]) rest ''"},
      {"# see {x}\n", "done Comment([32, 115, 101, 101, 32, 123, 120, 125]) rest ''"},
      {"\n", "done PropertyEntry(\"\", []) rest ''"},
      {"NAME \"abc\n", "incomplete"},
      {"A\rB\n", "mismatch Keyword"},
      {"SPLIT 1 2 3 0.5 0.5 0.5 17 1 0 0 0 0 0 0 1\n", "done Ignored Split Nodes rest ''"},
      {"FACE_SET f1 2\n1 2 3\n4 5 6\nFACE_SET f2 1\n7 8 9\nEND\n", "done Ignored Split Faces rest 'END\n'"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(record_outcome(parse_gocad_record(text)), want) << "'" << text << "'";
}

TEST(GocadRecords, SGridGrammar) {
  // This grammar keeps what the general one ignores. The eight 0 or 1 fields that end a SPLIT line
  // are joined to one text, 10000001. Each FACE_SET is a record of its own, and it is done only
  // when the text after its lines shows where it stops: the sided set is incomplete until the X
  // follows. VRTX has no special meaning here and becomes a plain entry.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"SPLIT 1 2 3 0.5 0.5 0.5 17 1 0 0 0 0 0 0 1\n", "done Split Node Data(1, 2, 3, 0.5, 0.5, 0.5, 17, 10000001) rest ''"},
      {"FACE_SET f1 2\n1 2 3\n4 5 6\nFACE_SET f2 1\n7 8 9\nEND\n",
       "done Split Face(\"f1\", 2, \"1 2 3\n4 5 6\n\") rest 'FACE_SET f2 1\n7 8 9\nEND\n'"},
      {"SIDED_FACE_SET s 1\n0 0+\n", "incomplete"},
      {"SIDED_FACE_SET s 1\n0 0+\nX", "done Split Face(\"s\", 1, \"0 0+\n\") rest 'X'"},
      {"VRTX 1 0 0 0\n", "done PropertyEntry(\"VRTX\", [\"1\", \"0\", \"0\", \"0\"]) rest ''"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(record_outcome(parse_sgrid_record(text)), want) << "'" << text << "'";
  // A face set read in the s-grid grammar keeps whether it was sided.
  auto sided = parse_sgrid_record("SIDED_FACE_SET s 1\n0 0+\nX");
  ASSERT_TRUE(sided.is_done());
  // The debug text prints "Split Face" for a sided set too, so the cases above cannot show the
  // difference and the held type has to be checked.
  EXPECT_TRUE(std::holds_alternative<record::SidedSplitFace>(sided.value()));
}

// ---- Loops and the first line ----------------------------------------------------------------

std::string batch_text(const std::variant<RecordBatch, BatchFailure>& r) {
  if (const auto* f = std::get_if<BatchFailure>(&r)) return "failure " + std::string(failure_kind_name(f->failure.kind));
  const auto& b = std::get<RecordBatch>(r);
  std::string out;
  for (const auto& rec : b.records) out += record_debug_text(rec) + "; ";
  // The stop is cast to an index, so these names must stay in the order of the BatchStop values.
  // The table has no name for Yielded; the last test checks that stop by its field instead.
  constexpr std::string_view stops[] = {"text end", "incomplete", "end", "part", "element"};
  return out + "| " + std::string(stops[static_cast<int>(b.stop)]) + " | '" + std::string(b.rest) + "'";
}

TEST(GocadLoops, BatchesStopWhereTheDriverNeedsThem) {
  struct Case {
    std::string text;
    // True asks for header records only: the batch then stops before the first element and leaves
    // that line in the rest.
    bool header;
    std::string want;
  };
  // The stops differ in what they consume. A part line such as TFACE is recorded and the rest
  // begins after it; END is consumed without becoming a record; an element that ends a header, or
  // a line that is cut off, stays in the rest. A final "END" with no line end counts as cut off.
  // Empty lines, which the record grammar reads as entries without a name, are left out of the
  // batch.
  const std::vector<Case> cases = {
      {"HEADER {\nname:a\n}\nVRTX 1 0 0 0\nVRTX 2 1 0 0\n", true,
       "PropertyMap(\"HEADER\", {\"name\": \"a\"}); | element | 'VRTX 1 0 0 0\nVRTX 2 1 0 0\n'"},
      {"HEADER {\nname:a\n}\nVRTX 1 0 0 0\nVRTX 2 1 0 0\n", false,
       "PropertyMap(\"HEADER\", {\"name\": \"a\"}); Vertex(1, (0, 0, 0), []); Vertex(2, (1, 0, 0), []); | text end | ''"},
      {"VRTX 1 0 0 0\nTFACE\nVRTX 2 1 0 0\n", false, "Vertex(1, (0, 0, 0), []); GeometryPart(TFace); | part | 'VRTX 2 1 0 0\n'"},
      {"VRTX 1 0 0 0\nEND\nGOCAD TSurf 1\n", false, "Vertex(1, (0, 0, 0), []); | end | 'GOCAD TSurf 1\n'"},
      {"VRTX 1 0 0 0\nEND", false, "Vertex(1, (0, 0, 0), []); | incomplete | 'END'"},
      {"VRTX 1 0 0 0\nVRTX 2 1 0", false, "Vertex(1, (0, 0, 0), []); | incomplete | 'VRTX 2 1 0'"},
      {"\n\n# a b\n", false, "PropertyEntry(\"#\", [\"a\", \"b\"]); | text end | ''"},
      {"VRTX 1 1e 0 0\n", false, "failure Digits"},
  };
  for (const auto& c : cases) EXPECT_EQ(batch_text(parse_record_batch(c.text, c.header)), c.want) << c.text;

  auto header = parse_header_records("HEADER {\nname:a\n}\nTFACE\nVRTX 1 0 0 0\n");
  ASSERT_TRUE(std::holds_alternative<HeaderRecords>(header));
  EXPECT_TRUE(std::get<HeaderRecords>(header).ended);
  // The one record is the HEADER map. The TFACE line ends the header and is consumed, but it is
  // not returned as a record, so the rest starts at the first vertex.
  EXPECT_EQ(std::get<HeaderRecords>(header).records.size(), 1u);
  EXPECT_EQ(std::get<HeaderRecords>(header).rest, "VRTX 1 0 0 0\n");

  // The PROPERTY_CLASS_HEADER block is read and left out, so only the object's own HEADER and the
  // PROPERTIES entry come back.
  auto sgrid = parse_sgrid_records("HEADER {\nname:g\n}\nPROPERTY_CLASS_HEADER Z {\nk:v\n}\nPROPERTIES a b\n");
  EXPECT_EQ(batch_text(sgrid),
            "PropertyMap(\"HEADER\", {\"name\": \"g\"}); PropertyEntry(\"PROPERTIES\", [\"a\", \"b\"]); | text end | ''");
}

TEST(GocadLoops, FirstLine) {
  // Several spellings lead to one kind: LightTSolid is TSolid, GSurf is GSurf2D, and Tsurf and
  // Pline are also accepted. The GOCAD keyword itself must match in case. A cut inside the
  // keyword, or after a known type, is incomplete, but "TSu" is no known type and is a mismatch at
  // once. Nothing may follow the version on the line.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"GOCAD TSurf 1\nX", "done TSurf 1 rest 'X'"},
      {"GOCAD LightTSolid 0.01\r\n", "done TSolid 0.01 rest ''"},
      {"GOCAD GSurf 1\n", "done GSurf2D 1 rest ''"},
      {"GOCAD Tsurf 1\n", "done TSurf 1 rest ''"},
      {"GOCAD Pline 1\n", "done PLine 1 rest ''"},
      {"GOCAD TSurf\n", "mismatch Blank"},
      {"GOCAD TSurf", "incomplete"},
      {"GOCAD TSu", "mismatch Conversion"},
      {"GOCAD TSurf 1 x\n", "mismatch LineEnd"},
      {"GOCA", "incomplete"},
      {"gocad TSurf 1\n", "mismatch Keyword"},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(outcome_text(parse_first_line(text),
                           [](const FirstLine& l) {
                             return std::string(object_kind_name(l.kind)) + " " + fmt::format("{}", l.version);
                           }),
              want)
        << text;
  }
}

TEST(GocadLineParsers, EachAloneAsTheRecordGrammarUsesIt) {
  const auto ids = [](const std::vector<std::int64_t>& v) {
    std::string out;
    for (auto i : v) out += fmt::format("{};", i);
    return out;
  };
  struct Case {
    std::string text;
    // The fewest and the most ids that the line may give.
    std::size_t min, max;
    std::string want;
  };
  // The parser takes ids until it has max of them or the next field is no id, and drops the rest
  // of the line. With 2 to 4 ids, "1 2 3 4 5" gives four and "1 2 x" gives two. With 3 to 3, "1 2"
  // is a mismatch because a blank and a third id must still come. A max below min is rejected even
  // for a line that would fit.
  const std::vector<Case> values = {
      {"TRGL 1 2 3\nX", 3, 3, "done 1;2;3; rest 'X'"},
      {"TRGL 1 2 3 4 x\n", 3, 3, "done 1;2;3; rest ''"},
      {"TRGL\t-1  +2 3\r\n", 3, 3, "done -1;2;3; rest ''"},
      {"TRGL 1 2\n", 3, 3, "mismatch Blank"},
      {"TRGL 1 2 3 4 5\n", 2, 4, "done 1;2;3;4; rest ''"},
      {"TRGL 1 2 x\n", 2, 4, "done 1;2; rest ''"},
      {"TRGL 1 2 3", 3, 3, "incomplete"},
      {"TRG", 3, 3, "incomplete"},
      {"TETRA 1 2 3\n", 3, 3, "mismatch Keyword"},
      {"TRGL 1 2 3\n", 3, 2, "mismatch Rejected"},
  };
  for (const auto& c : values)
    EXPECT_EQ(outcome_text(parse_keyword_values_line(c.text, "TRGL", c.min, c.max), ids), c.want) << c.text;

  const auto none = [](std::monostate) { return std::string("-"); };
  // After the keyword at least one whitespace character is required, and a line end counts:
  // "SPLIT\n1 2\n" is skipped over both its lines. Digits, signs, points and commas are passed
  // over, but a letter stops the skip before the line end and makes it a mismatch.
  const std::vector<std::pair<std::string, std::string>> splits = {
      {"SPLIT 1 2 -3.5,+4\nX", "done - rest 'X'"},
      {"SPLIT\n1 2\n", "done - rest ''"},
      {"SPLIT 1 a\n", "mismatch LineEnd"},
      {"SPLIT1\n", "mismatch Whitespace"},
      {"SPLIT", "incomplete"},
      {"SPLAT 1\n", "mismatch Keyword"},
  };
  for (const auto& [text, want] : splits) EXPECT_EQ(outcome_text(skip_split_line(text, "SPLIT"), none), want) << text;

  const auto entry = [](const record::PropertyEntry& e) { return std::string(e.name) + "/" + std::to_string(e.words.size()); };
  // This form takes a line of one name and no values. A quoted name may hold blanks, and blanks
  // after the name are dropped. END is rejected so that the end of an object cannot pass as a
  // property entry.
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"TFACE_X  \nX", "done TFACE_X/0 rest 'X'"},
      {"\"two words\"\r\n", "done two words/0 rest ''"},
      {"END\n", "mismatch Rejected"},
      {"KEY value\n", "mismatch LineEnd"},
  };
  for (const auto& [text, want] : entries) EXPECT_EQ(outcome_text(parse_property_entry_line(text), entry), want) << text;

  const auto value = [](const GocadValue& v) { return kyr_helper::debug_text(v); };
  // A number is tried first: -1.5e2 is -150. Only a mismatch falls back to text, as with "n/a";
  // the fatal "1e" does not become a word.
  EXPECT_EQ(outcome_text(parse_gocad_value("-1.5e2 x"), value), "done Float(-150) rest ' x'");
  EXPECT_EQ(outcome_text(parse_gocad_value("n/a x"), value), "done Text([110, 47, 97]) rest ' x'");
  EXPECT_EQ(outcome_text(parse_gocad_value("1e x"), value), "fatal Digits");

  const auto kind = [](const FirstLine& l) { return std::string(object_kind_name(l.kind)) + fmt::format(" {}", l.version); };
  EXPECT_EQ(outcome_text(parse_object_type_line("GOCAD VSet 2\n", "GOCAD"), kind), "done VSet 2 rest ''");
  EXPECT_EQ(outcome_text(parse_object_type_line("GOCAD VSet 2\n", "OTHER"), kind), "mismatch Keyword");
}

TEST(GocadLineParsers, IdsAtTheEdgesOfTheirTypeReadOrFailNeverWrap) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> id; // the vertex id or the triangle's last id; none: refused
  };
  // The smallest id comes from numeric_limits because -9223372036854775808 cannot be written as
  // one literal: its digits alone already exceed the signed 64-bit type. The size of the value
  // decides and not the number of digits, so 7 behind 29 zeros is read as 7.
  const std::vector<Case> cases = {
      {"VRTX 9223372036854775807 1 2 3\n", 9223372036854775807},
      {"VRTX -9223372036854775808 1 2 3\n", std::numeric_limits<std::int64_t>::min()},
      {"VRTX 9223372036854775808 1 2 3\n", std::nullopt},
      {"VRTX -9223372036854775809 1 2 3\n", std::nullopt},
      {"VRTX 123456789012345678901234567890 1 2 3\n", std::nullopt},
      {"VRTX 999999999999999999 1 2 3\n", 999999999999999999},
      {"TRGL 1 2 9223372036854775807\n", 9223372036854775807},
      {"TRGL 1 2 9223372036854775808\n", std::nullopt},
      {"TRGL 1 2 000000000000000000000000000007\n", 7},
  };
  for (const auto& c : cases) {
    auto o = parse_gocad_record(c.text);
    std::optional<std::int64_t> got;
    if (o.is_done()) {
      if (const auto* v = std::get_if<record::Vertex>(&o.value())) got = v->id;
      else if (const auto* t = std::get_if<record::Triangle>(&o.value())) got = t->ids[2];
    }
    EXPECT_EQ(got, c.id) << c.text;
    if (!c.id) {
      // An id out of range must be fatal. A mere mismatch would let the line fall back to a
      // PropertyEntry, as "VRTX 1 0 0" does, and the element would be lost without an error.
      EXPECT_TRUE(o.is_fatal()) << c.text;
    }
    // The plain-line shortcut reads the same id, or leaves the line to the grammar.
    GocadValues values;
    if (auto plain = parse_plain_line(c.text, values)) {
      // The compared id is the last of a triangle and the only one of a vertex. If the shortcut
      // took a line whose id must be refused, the comparison with none would fail here.
      EXPECT_EQ(plain->ids[plain->triangle ? 2 : 0], c.id) << c.text;
    }
  }
}

TEST(GocadLoops, EndLinesAndErrorLines) {
  EXPECT_TRUE(is_end_line("END\n"));
  EXPECT_TRUE(is_end_line("END x"));
  // An END line needs a following character to prove that the word is over: bare "END" could still
  // grow into "ENDX". is_end_word covers the opposite case, a text that is exactly END, and
  // is_end_newline accepts only a plain \n after it.
  for (std::string_view t : {"END", "END_X", "ENDX"}) EXPECT_FALSE(is_end_line(t)) << t;
  EXPECT_TRUE(is_end_word("END"));
  EXPECT_FALSE(is_end_word("END\n"));
  EXPECT_TRUE(is_end_newline("END\n"));
  EXPECT_FALSE(is_end_newline("END\r\n"));

  // Both the failing line and the one after it must be closed by a line end; otherwise there is no
  // result.
  auto lines = error_line_text("bad line\nnext\n");
  ASSERT_TRUE(lines);
  EXPECT_EQ(lines->line, "bad line");
  EXPECT_EQ(lines->next, "next");
  EXPECT_FALSE(error_line_text("bad line\nnext"));
  EXPECT_FALSE(error_line_text("bad line"));

  // The message quotes the failing line (cut to 100 bytes) and the one after it when it is UTF-8.
  const auto message = [](std::string text) {
    return parser_error_from_failure(text, ParseFailure{0, ParseFailureKind::Unrecognised}).display();
  };
  // The three messages show when the next line is quoted: not when it holds an invalid UTF-8 byte
  // such as FF, and not when the failing line of 150 bytes has been cut to 100. With an empty text
  // there is no line to quote, so the message names the failure kind.
  EXPECT_EQ(message("bad\nnext\n"), "invalid syntax: 'Parser failed at/after line/Position `bad\nnext`' ");
  EXPECT_EQ(message("bad\nn\xFFxt\n"), "invalid syntax: 'Parser failed at/after line/Position `bad`' ");
  EXPECT_EQ(message(std::string(150, 'x') + "\nnext\n"),
            "invalid syntax: 'Parser failed at/after line/Position `" + std::string(100, 'x') + "`' ");
  EXPECT_EQ(parser_error_from_failure("", ParseFailure{0, ParseFailureKind::Digits}).display(),
            "invalid syntax: 'Parser with message Digits' ");
}

// ---- Object summary and property declarations ------------------------------------------------

/// The records of a header text (each line one record); the text is kept alive for them.
std::vector<GocadRecord> records_of(const std::string& text) {
  // Records refer to their text, so it must neither go away nor move. A deque leaves its elements
  // in place when it grows at the end, while a vector could relocate them and leave earlier
  // records pointing at old storage.
  static std::deque<std::string> kept;
  // With the header flag false, elements become records too, which the grid test with a TRGL line
  // needs. A batch that stops early does not throw; it returns the records read so far.
  auto r = parse_record_batch(kept.emplace_back(text), false);
  if (!std::holds_alternative<RecordBatch>(r)) throw std::runtime_error("fixture text does not parse");
  return std::get<RecordBatch>(r).records;
}

TEST(GocadObjectInfo, ZSenseUnitsAndNames) {
  struct Case {
    std::string text;
    // True demands a temporal z-axis, false demands one that is not temporal, and none accepts
    // either.
    std::optional<bool> requirement;
    std::string want; // "factor temporal" or the error
  };
  const std::string e1 = "Feature ZPositive is \"Elevation\". This is incompatible with feature classes with temporal z-axis";
  // The factor joins unit and direction: seconds give 1000 and Depth turns the sign, so "s" with
  // Depth is -1000. The sign is set and not multiplied in, so two Depth lines still give -1.
  // Elevation with a temporal unit is refused in either order of the lines. Without a unit or
  // ZPOSITIVE line there is no factor, and of two HEADER blocks the first name stays.
  const std::vector<Case> cases = {
      {"HEADER {\nname:a\n}\nAXIS_UNIT m m s\nZPOSITIVE Depth\n", std::nullopt, "-1000 1"},
      {"HEADER {\nname:a\n}\nZPOSITIVE Elevation\nAXIS_UNIT m m ms\n", std::nullopt, e1},
      {"HEADER {\nname:a\n}\nAXIS_UNIT m m s\nZPOSITIVE Elevation\n", std::nullopt, e1},
      {"HEADER {\nname:a\n}\nZPOSITIVE Depth\nZPOSITIVE Depth\n", std::nullopt, "-1 0"},
      {"HEADER {\nname:a\n}\nZPOSITIVE Elevation\n", std::nullopt, "1 0"},
      {"HEADER {\nname:a\n}\nAXIS_UNIT m m m\n", true, "Feature z-axis unit (m) is incompatible with feature class."},
      {"HEADER {\nname:a\n}\nAXIS_UNIT m m s\n", false, "Feature z-axis unit (s) is incompatible with feature class."},
      {"HEADER {\nname:a\n}\nZPOSITIVE Elevation\n", true,
       "Temporal z-axis is required for this feature class, therefore ZPOSITIVE should be \"Depth\", but is not."},
      {"HEADER {\nname:a\n}\nAXIS_UNIT m m\n", std::nullopt, "The geometry contains fewer than 3 axis units."},
      {"HEADER {\nk:a\n}\n", std::nullopt, "no name in header found"},
      {"AXIS_UNIT m m m\n", std::nullopt, "No Header found"},
      {"HEADER {\nname:a\n}\nHEADER {\nname:b\n}\n", std::nullopt, "none 0 a"},
  };
  for (const auto& c : cases) {
    auto info = GocadGeomInfo::from_records(records_of(c.text), c.requirement, GocadObjectKind::TSurf);
    std::string got;
    if (!info) got = info.error().display();
    else if (!info->z_factor) got = "none " + std::to_string(info->temporal) + " " + info->name;
    else got = fmt::format("{} {}", *info->z_factor, int(info->temporal));
    EXPECT_EQ(got, c.want) << c.text;
  }
}

TEST(GocadObjectInfo, RegionsAndFlagSettingsOfGrids) {
  auto voxet = GocadGeomInfo::from_records(
      records_of("HEADER {\nname:v\n}\nREGION a x\nREGION b 3\nFLAGS_ARRAY_LENGTH 10\nFLAGS_BIT_LENGTH 8\n"
                 "FLAGS_ESIZE 1\nFLAGS_OFFSET zz\nFLAGS_OFFSET 4\n"),
      std::nullopt, GocadObjectKind::Voxet);
  ASSERT_TRUE(voxet);
  // Region a is left out because its bit is no integer. In the same way "zz" does not count as an
  // offset, and the later 4 is used.
  EXPECT_EQ(voxet->regions, (std::vector<std::pair<std::string, std::int64_t>>{{"b", 3}}));
  EXPECT_EQ(voxet->flags_offset, 4);
  // The flag settings alone are not enough: without a file to read the flags from, the object
  // reports no regions.
  EXPECT_FALSE(voxet->has_regions()) << "no FLAGS_FILE";

  auto sgrid = GocadGeomInfo::from_records(
      records_of("HEADER {\nname:s\n}\nREGION a 1\nREGION_FLAGS_ARRAY_LENGTH 2\nREGION_FLAGS_BIT_LENGTH 8\n"
                 "REGION_FLAGS_ESIZE 1\nREGION_FLAGS_OFFSET 0\nREGION_FLAGS_FILE r@@\nFLAGS_FILE f@@\n"
                 "PROP_ALIGNMENT CELLS\n"),
      std::nullopt, GocadObjectKind::SGrid);
  ASSERT_TRUE(sgrid);
  EXPECT_TRUE(sgrid->has_regions());
  // An s-grid takes its region flags from the REGION_FLAGS_ lines. Its plain FLAGS_FILE is a
  // different file and is kept in a field of its own.
  EXPECT_EQ(sgrid->sgrid_flags_file, "f@@");
  EXPECT_EQ(sgrid->prop_alignment, kyr_geometry::PropertyAlignment::CellAligned);
}

TEST(GocadObjectInfo, MeshPropertyDeclarations) {
  struct Case {
    std::string text;
    std::string want; // names/esizes/integer flags, or the error
  };
  // Element sizes accept a plus sign and leading zeros, and 256 is refused. A no-data value needs
  // only a number at its start: "-99999x" is -99999. The storage types mark integers when their
  // line comes before PROPERTIES; given last, they leave the flags at 0. Type names are
  // case-sensitive, so "short" does not count. The three lists must have equal lengths, and a text
  // without declarations gives empty lists.
  const std::vector<Case> cases = {
      {"PROPERTIES a b\nESIZES +2 007\nNO_DATA_VALUES -99999x 1\n", "a,b|2,7|0,0|-99999,1"},
      {"PROPERTIES a b\nESIZES 1 1\nNO_DATA_VALUES 0 0\nPROP_STORAGE_TYPES Float Short\n", "a,b|1,1|0,0|0,0"},
      {"PROP_STORAGE_TYPES Float Short\nPROPERTIES a b\nESIZES 1 1\nNO_DATA_VALUES 0 0\n", "a,b|1,1|0,1|0,0"},
      {"PROP_STORAGE_TYPES Long short\nPROPERTIES a b\nESIZES 1 1\nNO_DATA_VALUES 0 0\n", "a,b|1,1|1,0|0,0"},
      {"PROPERTIES a b\nESIZES 1\nNO_DATA_VALUES 0 0\n", "PROPERTIES, ESIZES and NO_DATA_VALUES must have same data-count!"},
      {"PROPERTIES a\nESIZES 256\n", "value after ESIZE is no unsigned integer"},
      {"PROPERTIES a\nESIZES 1\nNO_DATA_VALUES none\n", "Failed to parse nodata value"},
      {"HEADER {\nname:x\n}\n", "|||"},
  };
  for (const auto& c : cases) {
    auto h = parse_mesh_property_header(records_of(c.text));
    std::string got;
    if (!h) {
      got = h.error().display();
    } else {
      const auto join = [](const auto& list) {
        std::string s;
        for (const auto& v : list) s += (s.empty() ? "" : ",") + fmt::format("{}", v);
        return s;
      };
      // Sizes and flags are copied into int so that they print as numbers whatever their element
      // type is.
      std::vector<int> sizes(h->element_sizes.begin(), h->element_sizes.end());
      std::vector<int> ints(h->integer_storage.begin(), h->integer_storage.end());
      got = join(h->names) + "|" + join(sizes) + "|" + join(ints) + "|" + join(h->no_data_values);
    }
    EXPECT_EQ(got, c.want) << c.text;
  }
}

TEST(GocadGridProperties, DeclarationsAndValidity) {
  struct Case {
    std::string text;
    std::string want; // per declaration: name, file, valid, short; or the error
  };
  const auto describe = [](const std::vector<GridPropertyHeader>& hs) {
    std::string s;
    for (const auto& h : hs)
      s += fmt::format("{}:{}:{}{};", h.name.value_or("-"), h.file.value_or("-"), is_valid_grid_property(h) ? "v" : "",
                       is_short_block_property(h) ? "s" : "");
    return s;
  };
  // A PROP_ line applies only to the property declared last: a file given before its PROPERTY
  // line, or for property 1 after property 2 has begun, is dropped. A valid property has a name, a
  // file, a usable element size and the IEEE type in any case, for which PROP_TYPE may stand in.
  // ASCII data, a size that is no number, or 4 bytes declared as Short make it invalid without an
  // error; a bad alignment or no-data value fails the whole reading.
  const std::vector<Case> cases = {
      {"PROP_FILE 1 early\nPROPERTY 1 a\nPROP_ESIZE 1 4\nPROP_ETYPE 1 ieee\nPROP_FILE 1 a@@\n", "a:a@@:v;"},
      {"PROPERTY 1 a\nPROPERTY 2 b\nPROP_FILE 1 x\nPROP_FILE 2 y\n", "a:-:;b:y:;"},
      {"PROPERTY 1\nPROP_FILE 1 x\nPROP_ESIZE 1 4\nPROP_ETYPE 1 IEEE\n", "-:x:;"},
      {"PROPERTY 1 a\nPROP_FILE 1 x\nPROP_ESIZE 1 4\nPROP_ETYPE 1 IEEE\nPROP_STORAGE_TYPE 1 Short\n", "a:x:;"},
      {"PROPERTY 1 a\nPROP_FILE 1 x\nPROP_ESIZE 1 4\nPROP_TYPE 1 IEEE\nPROP_FORMAT 1 Raw\n", "a:x:v;"},
      {"PROPERTY 1 a\nPROP_FILE 1 x\nPROP_ESIZE 1 4\nPROP_ETYPE 1 IEEE\nPROP_FORMAT 1 ascii\n", "a:x:;"},
      {"PROPERTY 1 a\nPROP_FILE 1 x\nPROP_ESIZE 1 8\nPROP_ETYPE 1 IEEE\n", "a:x:v;"},
      {"PROPERTY 1 a\nPROP_FILE 1 x\nPROP_ESIZE 1 word\nPROP_ETYPE 1 IEEE\n", "a:x:;"},
      {"PROPERTY 1 a\nPROP_FILE 1 x\nPROP_ESIZE 1 2\nPROP_SIGNED 1 1\nPROP_STORAGE_TYPE 1 SHORT\n"
       "INTERPOLATION_METHOD block\n",
       "a:x:vs;"},
      {"PROPERTY 1 a\nPROP_ALIGNMENT 1 points\n", "Unexpected value for PROP_ALIGNMENT: points"},
      {"PROPERTY 1 a\nPROP_ALIGNMENT CELLS\n", "a:-:;"},
      {"PROPERTY 1 a\nPROP_NO_DATA_VALUE 1 abc\n", "Failed to parse nodata value"},
      {"PROPERTY 1 a\nTRGL 1 2 3\n", "Voxet did not expect Triangle(1, 2, 3)"},
      {"AXIS_N 1 2 3\n", "No Property-Headers found"},
  };
  for (const auto& c : cases) {
    auto hs = read_property_headers(records_of(c.text), true);
    EXPECT_EQ(hs ? describe(*hs) : hs.error().display(), c.want) << c.text;
  }
  auto nd = read_property_headers(records_of("PROPERTY 1 a\nPROP_NO_DATA_VALUE 1 -9.99e4xyz\n"), true);
  ASSERT_TRUE(nd);
  // The number at the start is used and the letters after it are ignored, as in the mesh
  // declarations.
  EXPECT_EQ(nd->front().no_data, NoDataValue(-99900.0));

  // On a GSurf2D the names Z and W are not accepted as ordinary properties. The match is exact in
  // case and length, so "z" and "ZZ" pass, and other objects such as a voxet may use Z freely.
  EXPECT_FALSE(accepts_property_for_object("Z", GocadObjectKind::GSurf2D));
  EXPECT_FALSE(accepts_property_for_object("W", GocadObjectKind::GSurf2D));
  EXPECT_TRUE(accepts_property_for_object("z", GocadObjectKind::GSurf2D));
  EXPECT_TRUE(accepts_property_for_object("ZZ", GocadObjectKind::GSurf2D));
  EXPECT_TRUE(accepts_property_for_object("Z", GocadObjectKind::Voxet));
}

TEST(GocadGridProperties, AxisEntries) {
  const auto records = records_of("AXIS_U a b c\nAXIS_U 1 2 3\nAXIS_N 20 30\n");
  // The first AXIS_U line holds no numbers and is passed over, so a later valid line with the same
  // name still counts.
  EXPECT_EQ(*grid_axis_entry(records, "AXIS_U", 3), (std::array<double, 3>{1, 2, 3}));
  // When two numbers are asked for, the third is filled with 1, so a flat grid of 20 by 30 has one
  // layer. Asking for three from the same line is an error.
  EXPECT_EQ(*grid_axis_entry(records, "AXIS_N", 2), (std::array<double, 3>{20, 30, 1}));
  auto missing = grid_axis_entry(records, "AXIS_N", 3);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "No valid AXIS_N entry found");
}

TEST(GocadGrammar, PlainLinesReadAsTheRecordGrammarReadsThem) {
  // Lines the plain reader takes must come out as the grammar's record with the same length;
  // every other line must be left to the grammar.
  struct Case {
    std::string text;
    // Whether the shortcut must take the line. Refusing a line the grammar could read costs only
    // speed, but taking one that the grammar reads differently would change the result.
    bool plain;
  };
  const std::vector<Case> cases = {
      {"VRTX 1 0 0 0\n", true},
      {"PVRTX 17 -1.5e3 +2.25 .5 1 2.5\n", true},
      {"VRTX 3\t1\t2\t3  \r\n", true},
      {"PVRTX 4 1 2 3 nan inf\n", true},
      {"TRGL 1 2 3\n", true},
      {"TRGL  10\t700   3  \r\n", true},
      {"VRTX 999999999999999999 1 2 3\n", true},
      {"VRTX 8 5. 1e-5 -.5\n", true},
      {"VRTX 8 1e999 0 0\n", true}, // out of range: the grammar's own conversion
      {"VRTX 8 +-1 2 3\n", false},
      {"VRTX 8 1-2 2 3\n", false},
      {"VRTX 8 0x10 2 3\n", false},
      {"VRTX 9999999999999999999 1 2 3\n", false}, // more than 18 digits
      {"VRTX -1 1 2 3\n", false},
      {"TRGL +1 2 3\n", false},
      {"TRGL 1 2 3 extra words\n", false},
      {"TRGL 1 2 3-4\n", false},
      {"PVRTX 5 1 2 3 1.5  2.5\n", false},  // two blanks between values
      {"PVRTX 5 1 2 3 1.5 2.5 \n", false},  // a blank after the last value
      {"PVRTX 5 1 2 3 1.5 n/a\n", false},   // a word value
      {"PVRTX 5 1 2 3 1.5x\n", false},
      {"VRTX 6 1 2 1e\n", false},
      {"VRTX 6 1 2 3\r", false},
      {"VRTX 6 1 2 3", false},               // no line end yet
      {" VRTX 6 1 2 3\n", false},
      {"VRTXX 6 1 2 3\n", false},
      {"ATOM 7 1\n", false},
  };
  for (const auto& c : cases) {
    GocadValues values;
    const auto plain = parse_plain_line(c.text, values);
    ASSERT_EQ(plain.has_value(), c.plain) << c.text;
    if (!plain) continue;
    EXPECT_TRUE(starts_plain_line(c.text)) << c.text;
    auto o = parse_gocad_record(c.text);
    ASSERT_TRUE(o.is_done()) << c.text;
    // The caller moves on by this length, so it must cover the line end and any trailing blanks,
    // exactly as much as the grammar consumes.
    EXPECT_EQ(plain->length, c.text.size() - o.rest().size()) << c.text;
    if (plain->triangle) {
      const auto* t = std::get_if<record::Triangle>(&o.value());
      ASSERT_NE(t, nullptr) << c.text;
      EXPECT_EQ(std::vector<std::int64_t>(std::begin(plain->ids), std::end(plain->ids)),
                std::vector<std::int64_t>(std::begin(t->ids), std::end(t->ids)))
          << c.text;
    } else {
      const auto* v = std::get_if<record::Vertex>(&o.value());
      ASSERT_NE(v, nullptr) << c.text;
      EXPECT_EQ(plain->ids[0], v->id) << c.text;
      // Coordinates are compared for equality without a tolerance: both readers must convert the
      // same text to the same double, including "1e999", which is out of range.
      EXPECT_EQ(plain->x, v->x) << c.text;
      EXPECT_EQ(plain->y, v->y) << c.text;
      EXPECT_EQ(plain->z, v->z) << c.text;
      ASSERT_EQ(values.size(), v->values.size()) << c.text;
      for (std::size_t i = 0; i < values.size(); ++i) {
        const double a = std::get<double>(values[i].v), b = std::get<double>(v->values[i].v);
        // A NaN is not equal to itself, so the "nan" value needs its own test. std::get<double>
        // throws if either reader gave a text value.
        EXPECT_TRUE(a == b || (std::isnan(a) && std::isnan(b))) << c.text;
      }
    }
  }
  // A batch that is told to leave plain lines to its caller stops before them, once it holds a record.
  auto yielded = parse_record_batch("# c\nVRTX 1 0 0 0\n", false, starts_plain_line);
  ASSERT_TRUE(std::holds_alternative<RecordBatch>(yielded));
  EXPECT_EQ(std::get<RecordBatch>(yielded).stop, BatchStop::Yielded);
  // The comment line is already held as a record, so the batch may stop before the vertex and
  // leaves the whole line to the caller.
  EXPECT_EQ(std::get<RecordBatch>(yielded).rest, "VRTX 1 0 0 0\n");
  auto first = parse_record_batch("VRTX 1 0 0 0\n", false, starts_plain_line);
  ASSERT_TRUE(std::holds_alternative<RecordBatch>(first));
  // Taking the first record even when it looks like a plain line ensures progress. Otherwise a
  // line that the caller's shortcut had refused would come back again and again with an empty
  // batch.
  EXPECT_EQ(std::get<RecordBatch>(first).records.size(), 1u) << "the first record is always taken";
}

} // namespace
} // namespace kyr_parsers::gocad
