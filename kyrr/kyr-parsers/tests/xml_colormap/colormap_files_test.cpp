// The colour-map file readers: the CPT, XCMAP and stratigraphic grammars against hand-computed
// entries, their failures, and what lies after the accepted text.

#include <gtest/gtest.h>

#include <limits>

#include <cmath>

#include "kyr_parsers/xml_colormap/colormap_files.hpp"
#include "mesh_files/mesh_files.hpp"

namespace kyr_parsers::xml_colormap {
namespace {

using kyr_parsers::mesh_test::Dir;

using Reader = Result<std::vector<ImportedColormap>> (*)(const std::filesystem::path&, std::string_view);

// Writes the text under `name` in a directory of its own and hands the reader directory and name
// separately, which is how every reader here is called. A message therefore shows the name as
// passed, such as "sub/t.cpt", and not the full path on disk. Callers that compare messages must
// pass the name they expect to read back.
Result<std::vector<ImportedColormap>> run(Reader reader, std::string_view text, std::string_view name = "map") {
  Dir dir("kyr-colormap");
  dir.write(name, text);
  return reader(dir.path(), name);
}

// Plain float division, with no rounding and no clamp: c255(255, 128, 0) is {1, 0.50196, 0}. The
// arguments are floats so that a grey of 127.5 can be written too. Results are compared with ==,
// so an expected value must come from the same float arithmetic as the reader's; working in double
// and narrowing late could differ in the last bit.
ColorNoAlpha c255(float r, float g, float b) { return {r / 255.0f, g / 255.0f, b / 255.0f}; }

// The token reader has three outcomes: done with a value, a mismatch that lets the caller try
// another form, and a fatal error that does not. Rows with a value also fix how much text stays
// unread.
TEST(FloatToken, Forms) {
  struct Case {
    std::string_view text;
    std::optional<double> value; // none: mismatch
    // Bytes left after the token, not the position reached: "12 x" leaves " x", hence 2. It is
    // compared only in rows that have a value.
    std::size_t rest;
    // Set where a number has begun but cannot be finished. "1e " is not read as 1 with "e " left
    // over: an exponent letter commits the reader to digits.
    bool fatal = false;
  };
  // "infinity" gives the value after its first three letters and leaves "inity", hence 5. A sign
  // is taken before digits but not before "inf", and a point needs a digit on at least one side:
  // "5." and ".5" are numbers, "." is a mismatch.
  const std::vector<Case> cases = {
      {"12 x", 12, 2},   {"-1.5e3,", -1500, 1}, {".5", 0.5, 0},   {"5.", 5, 0},      {"+2", 2, 0},
      {"infinity", INFINITY, 5}, {"NaN ", NAN, 1}, {"-inf", {}, 4}, {".", {}, 1},    {"e5", {}, 2},
      {"1e ", {}, 0, true}, {"1E+", {}, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = parse_float_token(c.text);
    // Checked before the branch below, so a plain mismatch must also prove that it is not fatal.
    EXPECT_EQ(t.is_fatal(), c.fatal);
    // Mismatch and fatal rows both end here, since value() and rest() are read only from a token
    // that is done.
    if (!c.value) {
      EXPECT_FALSE(t.is_done());
      continue;
    }
    ASSERT_TRUE(t.is_done());
    // NaN compares unequal to itself, so EXPECT_EQ would fail even on the right result.
    if (std::isnan(*c.value)) EXPECT_TRUE(std::isnan(t.value()));
    else EXPECT_EQ(t.value(), *c.value);
    EXPECT_EQ(t.rest().size(), c.rest);
  }
}

// Tables in plain integers. Each segment line gives a lower and an upper stop, and a lower stop is
// dropped when it repeats the position and colour of the stop before it. Two segments meeting at 1
// in white give three entries, but four when the colour jumps at 1, both middle ones labelled "1".
TEST(CptReader, Tables) {
  using Q = ImportedColormapQuantum;
  struct Case {
    const char* label;
    std::string text;
    // In order: a name, the colour, the place in the table counted from 0, and the position as
    // text. A B line puts its entry in front, so every later place moves up by one.
    std::vector<Q> quanta;
    // The grey expected when the text has no N line; a row with one gives its own colour last.
    ColorNoAlpha nodata{0.8f, 0.8f, 0.8f};
  };
  // Background and foreground entries lie one unit outside the range: positions -10 to 10 give
  // "-11" and "11". Positions are written out in full, so 1e21 becomes a 22-digit label. Colours
  // may leave 0 to 1, as 510 / 255 = 2 and -255 / 255 = -1 show, and a fourth integer in a colour
  // is dropped. A line that does not fit the table ends it without an error, and the stops read so
  // far are kept.
  const std::vector<Case> cases = {
      {"one line", "0 255 0 0 1 0 0 255\n", {{"", c255(255, 0, 0), 0, "0"}, {"", c255(0, 0, 255), 1, "1"}}},
      {"shared stop once",
       "# COLOR_MODEL = HSV\n\n0 0 0 0 1 255 255 255\n1 255 255 255 2 255 0 0\n",
       {{"", c255(0, 0, 0), 0, "0"}, {"", c255(255, 255, 255), 1, "1"}, {"", c255(255, 0, 0), 2, "2"}}},
      {"a step keeps both stops", "0 0 0 0 1 0 0 0\n1 9 9 9 2 9 9 9\n",
       {{"", c255(0, 0, 0), 0, "0"}, {"", c255(0, 0, 0), 1, "1"}, {"", c255(9, 9, 9), 2, "1"}, {"", c255(9, 9, 9), 3, "2"}}},
      {"background, foreground (first of a letter), no data",
       "-10 0 0 0 10 255 255 255\nF 255 0 0\nB 0 0 255\nF 1 1 1\nN 128 128 128 7\n",
       {{"BACK_-10", c255(0, 0, 255), 0, "-11"}, {"", c255(0, 0, 0), 1, "-10"}, {"", c255(255, 255, 255), 2, "10"},
        {"FRONT_10", c255(255, 0, 0), 3, "11"}},
       c255(128, 128, 128)},
      {"four integers per colour, unclamped, fractional and huge positions",
       "\t0.5 510 -255 0 9 1e21 0 0 0 9\n",
       {{"", ColorNoAlpha{2, -1, 0}, 0, "0.5"}, {"", c255(0, 0, 0), 1, "1000000000000000000000"}}},
      {"mixed colour forms end the table", "0 1 2 3 1 4 5 6\n1 1 2 3 2 4 5 6 7\n2 1 1 1 3 2 2 2\n",
       {{"", c255(1, 2, 3), 0, "0"}, {"", c255(4, 5, 6), 1, "1"}}},
      {"a comment between lines ends the table", "0 1 1 1 1 2 2 2\n# x\n1 3 3 3 2 4 4 4\n",
       {{"", c255(1, 1, 1), 0, "0"}, {"", c255(2, 2, 2), 1, "1"}}},
      {"a last line without a line feed is not read", "0 1 1 1 1 2 2 2\n1 3 3 3 2 4 4 4",
       {{"", c255(1, 1, 1), 0, "0"}, {"", c255(2, 2, 2), 1, "1"}}},
      {"NaN and infinite positions", "nan 0 0 0 INF 0 0 0\n", {{"", c255(0, 0, 0), 0, "NaN"}, {"", c255(0, 0, 0), 1, "inf"}}},
      {"CR LF line ends, blanks before them, a special line",
       "0 255 0 0 1 0 0 255\r\n1 0 0 255 2 9 9 9 \t\r\nB 1 1 1\r\n",
       {{"BACK_0", c255(1, 1, 1), 0, "-1"}, {"", c255(255, 0, 0), 1, "0"}, {"", c255(0, 0, 255), 2, "1"},
        {"", c255(9, 9, 9), 3, "2"}}},
      {"trailing blank lines", "0 255 0 0 1 0 0 255\n\n  \n", {{"", c255(255, 0, 0), 0, "0"}, {"", c255(0, 0, 255), 1, "1"}}},
      {"CR LF and a trailing blank line", "0 255 0 0 1 0 0 255\r\n\r\n",
       {{"", c255(255, 0, 0), 0, "0"}, {"", c255(0, 0, 255), 1, "1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto maps = run(cpt::parse_map, c.text, "t.cpt");
    ASSERT_TRUE(maps) << maps.error().full();
    // Asserted rather than expected, because front() on an empty list would be undefined.
    ASSERT_EQ(maps->size(), 1u);
    const auto& m = maps->front();
    EXPECT_EQ(m.name, "Colour Palette");
    EXPECT_FALSE(m.nodata_is_transparent);
    EXPECT_EQ(m.nodata_color, c.nodata);
    // Compares whole lists, so a missing, extra or reordered stop fails as well as a wrong colour,
    // place or label.
    EXPECT_EQ(m.quanta, c.quanta);
  }
}

// Two kinds of failure: text in which no segment was accepted, and a number that breaks off. The
// first covers a file with nothing but a B line, since such lines only add to a table that has
// segments.
TEST(CptReader, Failures) {
  struct Case {
    const char* label;
    std::string text;
    std::string message;
  };
  // In the last row the upper position "1e" is a fatal token, so the whole file is refused instead
  // of the table ending there, as it does at a line that merely does not fit.
  const std::vector<Case> cases = {
      {"empty", "", "No colours found in *.cpt file. (sub/t.cpt)"},
      {"comments only", "# a\n# b\n", "No colours found in *.cpt file. (sub/t.cpt)"},
      {"special lines only", "B 0 0 0\n", "No colours found in *.cpt file. (sub/t.cpt)"},
      {"exponent without digits", "0 1 1 1 1e 2 2 2\n", "Failed to parse sub/t.cpt."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The name lies in a subdirectory so that the messages show the path relative to the directory
    // given.
    auto maps = run(cpt::parse_map, c.text, "sub/t.cpt");
    ASSERT_FALSE(maps);
    EXPECT_EQ(maps.error().display(), c.message);
  }
  Dir dir;
  // A name that climbs out of the given directory with ".." must come back as a failure.
  EXPECT_FALSE(cpt::parse_map(dir.path(), "../outside.cpt"));
}

// The wider grammar: colours as names, #hex, h-s-v, r/g/b, c/m/y/k or a single grey, and
// categorical tables with one key and one colour to a line. Unlike the integer tables above, a
// last line without a line feed is read here: "2 Grey 3 white" at the end of the text still gives
// two stops.
TEST(CptReader, GmtForms) {
  using Q = ImportedColormapQuantum;
  struct Case {
    const char* label;
    std::string text;
    // A categorical line gives one entry. Its name is the text after the semicolon, trimmed, or
    // the key itself if there is none, and the label is the key as written: "sand ... ; Dry sand "
    // gives "Dry sand" with label "sand".
    std::vector<Q> quanta;
    ColorNoAlpha nodata{0.8f, 0.8f, 0.8f};
  };
  // c/m/y/k values are percentages, and each channel is (1 - ink) * (1 - black). For
  // 100/0/26.804/61.961 the black factor is 0.38039, so red is 0, green 0.38039 and blue 0.73196 *
  // 0.38039, about 0.2784. For 50/25/0/20 the factor is 0.8, which gives 0.4, 0.6 and 0.8. A
  // repeated B, F or N does not replace the first, and "F -" adds no entry.
  const std::vector<Case> cases = {
      {"continuous, slash colours, flags, labels, B/F/N with names and grey",
       "#\tbathymetry ramp\n# COLOR_MODEL = RGB\n"
       "-8000\t10/0/121\t-6000\t40/0/150\tL\n"
       "-6000\t40/0/150\t-4000\t0/10/200 ; deep\r\n"
       "-4000\t0/10/200\t0\t255/255/255\tB\n"
       "B\tblack\nF\t255/255/255\nN\t128\n",
       {{"BACK_-8000", c255(0, 0, 0), 0, "-8001"},
        {"", c255(10, 0, 121), 1, "-8000"},
        {"", c255(40, 0, 150), 2, "-6000"},
        {"", c255(0, 10, 200), 3, "-4000"},
        {"", c255(255, 255, 255), 4, "0"},
        {"FRONT_0", c255(255, 255, 255), 5, "1"}},
       c255(128, 128, 128)},
      {"named, hex, h-s-v and plain integers mixed in one line; last line without LF",
       "0 Red 1 #00ff80\n1 0 0 255 2 120-1-1\n2 Grey 3 white",
       {{"", c255(255, 0, 0), 0, "0"},
        {"", c255(0, 255, 128), 1, "1"},
        {"", c255(0, 0, 255), 2, "1"},
        {"", c255(0, 255, 0), 3, "2"},
        {"", c255(190, 190, 190), 4, "2"},
        {"", c255(255, 255, 255), 5, "3"}}},
      {"B, F and N each given twice in GMT forms (grey, r/g/b, h-s-v, names): the first of a letter holds",
       "0 red 1 blue\nB 40\nF 0/128/255\nN 120-1-1\nB black\nF white\nN 128\nN 10/20/30\n",
       {{"BACK_0", c255(40, 40, 40), 0, "-1"}, {"", c255(255, 0, 0), 1, "0"}, {"", c255(0, 0, 255), 2, "1"},
        {"FRONT_1", c255(0, 128, 255), 3, "2"}},
       c255(0, 255, 0)},
      {"plain B/F lines after GMT segments, '-' for no colour",
       "0 red 1 blue\nB 1 2 3\nF -\nN 4/5/6\n",
       {{"BACK_0", c255(1, 2, 3), 0, "-1"}, {"", c255(255, 0, 0), 1, "0"}, {"", c255(0, 0, 255), 2, "1"}},
       c255(4, 5, 6)},
      {"categorical with labels, keys as words, comments, N used and B/F not",
       "# categories\n0\t141/211/199\t;Forest\n1 yellow\n# sand next\nsand 230 200 100 ; Dry sand \nB black\nN gray\n",
       {{"Forest", c255(141, 211, 199), 0, "0"}, {"1", c255(255, 255, 0), 1, "1"}, {"Dry sand", c255(230, 200, 100), 2, "sand"}},
       c255(190, 190, 190)},
      {"r/g/b with fractions, as GMT writes a resampled table, in segment, special and categorical lines",
       "0\t0/0/229.4\t2\t0/76.5/255\tL\n2\t0/76.5/255\t4\t+25.5/255/229.5e0\tB\nB\t0/0/229.4\nF\t.5/1/2\n",
       {{"BACK_0", ColorNoAlpha{0, 0, 229.4f / 255.0f}, 0, "-1"},
        {"", ColorNoAlpha{0, 0, 229.4f / 255.0f}, 1, "0"},
        {"", ColorNoAlpha{0, 76.5f / 255.0f, 1}, 2, "2"},
        {"", ColorNoAlpha{25.5f / 255.0f, 1, 229.5f / 255.0f}, 3, "4"},
        {"FRONT_4", ColorNoAlpha{0.5f / 255.0f, 1.0f / 255.0f, 2.0f / 255.0f}, 4, "5"}}},
      {"c/m/y/k in percent, as GMT writes them with -Fc", "-100\t0/0/0/100\t-50\t100/0/26.804/61.961\tL\nB\t0/0/0/0\nN\t50/25/0/20\n",
       {{"BACK_-100", c255(255, 255, 255), 0, "-101"},
        {"", c255(0, 0, 0), 1, "-100"},
        {"", ColorNoAlpha{0, 0.38039f, static_cast<float>((1 - 0.26804) * 0.38039)}, 2, "-50"}},
       ColorNoAlpha{0.4f, 0.6f, 0.8f}},
      {"a transparency after a colour, as GMT writes it with -A, is read and not kept",
       "0\t0/0/229.4@50\t2\tred@0\tL\n2\t120-1-1@12.5\t4\t#0000ff@100\nB\tblack@50\nN\t128@5\n",
       {{"BACK_0", c255(0, 0, 0), 0, "-1"},
        {"", ColorNoAlpha{0, 0, 229.4f / 255.0f}, 1, "0"},
        {"", c255(255, 0, 0), 2, "2"},
        {"", c255(0, 255, 0), 3, "2"},
        {"", c255(0, 0, 255), 4, "4"}},
       c255(128, 128, 128)},
      {"every colour name of GMT's, in any case: X11's, with numbered shades, and GMT's own",
       "-2\tred\t-1\tlightred\tL\n-1 MediumBlue 0 gray25\n0 red3 1 Turquoise1\n1 darkyellow 2 navyblue\n"
       "B\taliceblue\nF\tyellowgreen\nN\tgrey100\n",
       {{"BACK_-2", c255(240, 248, 255), 0, "-3"},
        {"", c255(255, 0, 0), 1, "-2"},
        {"", c255(255, 128, 128), 2, "-1"},
        {"", c255(0, 0, 205), 3, "-1"},
        {"", c255(64, 64, 64), 4, "0"},
        {"", c255(205, 0, 0), 5, "0"},
        {"", c255(0, 245, 255), 6, "1"},
        {"", c255(128, 128, 0), 7, "1"},
        {"", c255(0, 0, 128), 8, "2"},
        {"FRONT_2", c255(154, 205, 50), 9, "3"}},
       c255(255, 255, 255)},
      {"categorical r/g/b with fractions", "0\t0/0/220.09\t;A\n2 0/150.68/255\n",
       {{"A", ColorNoAlpha{0, 0, 220.09f / 255.0f}, 0, "0"}, {"2", ColorNoAlpha{0, 150.68f / 255.0f, 1}, 1, "2"}}},
      {"grey shades as single numbers, as GMT writes a grey table, in segment and special lines",
       "0\t31.875\t0.25\t95.625\tL\n0.25 gray 0.5 127.5 ;mid\n0.5 0 1 255\nB\t0\nN\t127.5\n",
       {{"BACK_0", c255(0, 0, 0), 0, "-1"},
        {"", c255(31.875f, 31.875f, 31.875f), 1, "0"},
        {"", c255(95.625f, 95.625f, 95.625f), 2, "0.25"},
        {"", c255(190, 190, 190), 3, "0.25"},
        {"", c255(127.5f, 127.5f, 127.5f), 4, "0.5"},
        {"", c255(0, 0, 0), 5, "0.5"},
        {"", c255(255, 255, 255), 6, "1"}},
       c255(127.5f, 127.5f, 127.5f)},
      {"a grey shade and three integers in one line end the table", "0 10 1 20 L\n1 10 2 20 30 40 L\n2 1 1 1 3 2 2 2\n",
       {{"", c255(10, 10, 10), 0, "0"}, {"", c255(20, 20, 20), 1, "1"}}},
      {"categorical with annotation flags, as GMT writes a categorical table of words or numbers",
       "sand\tgreen\tL\t;sand\nclay\t0/0/255\tU\nrock\tred\tB\t;Hard rock\n7 128 L\nN\t128\n",
       {{"sand", c255(0, 255, 0), 0, "sand"},
        {"clay", c255(0, 0, 255), 1, "clay"},
        {"Hard rock", c255(255, 0, 0), 2, "rock"},
        {"7", c255(128, 128, 128), 3, "7"}},
       c255(128, 128, 128)},
      {"a word after a categorical colour that is no flag ends the table", "0 red L\n1 blue X\n",
       {{"0", c255(255, 0, 0), 0, "0"}}},
      {"B, F and N lines parted from the segments and from each other by comment lines, as in GMT's own tables",
       "# COLOR_MODEL = RGB\n0\t0/0/0\t1\t255/254/253\n#----\nN gray\n# then\n\nF\twhite\nB black\n#----\n",
       {{"BACK_0", c255(0, 0, 0), 0, "-1"}, {"", c255(0, 0, 0), 1, "0"}, {"", c255(255, 254, 253), 2, "1"},
        {"FRONT_1", c255(255, 255, 255), 3, "2"}},
       c255(190, 190, 190)},
      {"B and F lines in integers after a comment line, after segments in integers",
       "0 0 0 0 1 9 9 9\n#\nB 1 2 3\nF 4 5 6\n",
       {{"BACK_0", c255(1, 2, 3), 0, "-1"}, {"", c255(0, 0, 0), 1, "0"}, {"", c255(9, 9, 9), 2, "1"},
        {"FRONT_1", c255(4, 5, 6), 3, "2"}}},
      {"segment lines after a comment line are not read, nor B, F and N lines after them",
       "0 red 1 blue\n# x\n1 blue 2 green\nB black\n",
       {{"", c255(255, 0, 0), 0, "0"}, {"", c255(0, 0, 255), 1, "1"}}},
      {"categorical with grey shades as single integers, as GMT's categorical table writes them",
       "0\tgreen\n91\t119\n91.5 127.5\n92 85/68/255 ;Blue\n93 0 ;Black\n",
       {{"0", c255(0, 255, 0), 0, "0"},
        {"91", c255(119, 119, 119), 1, "91"},
        {"91.5", c255(127.5f, 127.5f, 127.5f), 2, "91.5"},
        {"Blue", c255(85, 68, 255), 3, "92"},
        {"Black", c255(0, 0, 0), 4, "93"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto maps = run(cpt::parse_map, c.text, "t.cpt");
    ASSERT_TRUE(maps) << maps.error().full();
    ASSERT_EQ(maps->size(), 1u);
    EXPECT_EQ(maps->front().name, "Colour Palette");
    EXPECT_EQ(maps->front().nodata_color, c.nodata);
    // The colours are compared exactly here too, so the expected c/m/y/k blue is worked out in
    // double and narrowed once at the end.
    EXPECT_EQ(maps->front().quanta, c.quanta);
  }

  const std::vector<std::pair<std::string, std::string>> refused = {
      {"# x\n0 red 1 bleu\n", "Unknown colour name \"bleu\" in line 2 of t.cpt."},
      {"0 red 1 blue\n\nB notacolour\n", "Unknown colour name \"notacolour\" in line 3 of t.cpt."},
      {"0 ochre\n", "Unknown colour name \"ochre\" in line 1 of t.cpt."},
      {"0 gray101 1 red\n", "Unknown colour name \"gray101\" in line 1 of t.cpt."},
      {"0 red 1 blue\n1 blue 2 zzzz\n", "Unknown colour name \"zzzz\" in line 2 of t.cpt."},
      {"0 1/2 1 3/4/5\n", "No colours found in *.cpt file. (t.cpt)"},
      {"0 1/2/nan 1 3/4/5\n", "No colours found in *.cpt file. (t.cpt)"},
      {"0 1/2/inf 1 3/4/5\n", "No colours found in *.cpt file. (t.cpt)"},
      {"0 1/2/. 1 3/4/5\n", "No colours found in *.cpt file. (t.cpt)"},
      {"0 1/2/3/4/5 1 3/4/5\n", "No colours found in *.cpt file. (t.cpt)"},
      {"0 1/2//4 1 3/4/5\n", "No colours found in *.cpt file. (t.cpt)"},
      {"0 red@ 1 blue\n", "No colours found in *.cpt file. (t.cpt)"},
      {"0 red@x 1 blue\n", "No colours found in *.cpt file. (t.cpt)"},
      {"0 @50 1 blue\n", "No colours found in *.cpt file. (t.cpt)"},
      {"0 bleu@50 1 blue\n", "Unknown colour name \"bleu\" in line 1 of t.cpt."},
      {"0 red ;\xff\xfe\n", "No colours found in *.cpt file. (t.cpt)"},
  };
  // The text itself is the trace label, as these rows carry no label of their own.
  for (const auto& [text, message] : refused) {
    SCOPED_TRACE(text);
    auto maps = run(cpt::parse_map, text, "t.cpt");
    ASSERT_FALSE(maps);
    EXPECT_EQ(maps.error().display(), message);
  }
}

// Leaves the root element open: each case must add its own "\n</Colormaps>", or leave it out on
// purpose to test that.
const std::string kXcmapHead = "<?xml version=\"1.0\"?>\n<!-- c -->\n<Colormaps xmlns=\"urn:x\">";

// Pastes both arguments in unescaped, so a name can hold a raw "&amp;". Four blanks always stand
// before </Colors>, so the case of a colour directly against that tag cannot be built with this
// helper and is spelled out by hand.
std::string entity(std::string name, std::string colors) {
  return "\n  <ColormapEntity>\n    <Name>" + name + "</Name>\n    <Kind>linear</Kind>\n    <Colors>\n" + colors +
         "    </Colors>\n  </ColormapEntity>";
}

// The entries keep what the file says. Names are neither trimmed nor unescaped, rgb numbers are
// not divided by 255, and a fourth number is dropped. Text after the closing root is ignored.
TEST(XcmapReader, Documents) {
  auto maps = run(xcmap::parse_map,
                  kXcmapHead +
                      entity(" a &amp; b ", "      <Color index=\"3\" rgb=\"255 0.5 1e-1\"/>\n"
                                            "      <Color\tindex=\"-1\" rgb=\"0 0 0 0.25\"/>\n") +
                      entity("", "") + entity("third", "<Color index=\"1\" rgb=\"1 1 1\"/> ") + "\n</Colormaps>trailing");
  ASSERT_TRUE(maps) << maps.error().full();
  // The entity without colours still counts as a map, so it must appear as the second one with an
  // empty list.
  ASSERT_EQ(maps->size(), 3u);
  EXPECT_EQ((*maps)[0].name, " a &amp; b ");
  EXPECT_EQ((*maps)[0].nodata_color, (ColorNoAlpha{0.8f, 0.8f, 0.8f}));
  // The index becomes the ordering, negative values included, and file order is kept: 3 stands
  // before -1. There is no label, unlike in the other two formats.
  EXPECT_EQ((*maps)[0].quanta, (std::vector<ImportedColormapQuantum>{{"", {255, 0.5f, 0.1f}, 3, std::nullopt},
                                                                     {"", {0, 0, 0}, -1, std::nullopt}}));
  EXPECT_TRUE((*maps)[1].quanta.empty());
  EXPECT_EQ((*maps)[2].quanta.size(), 1u);
  // A root with nothing but white space in it is a valid file of no maps, not an error. The CPT
  // reader differs: it refuses a file without colours.
  auto none = run(xcmap::parse_map, "<Colormaps xmlns=\"\">\n\t</Colormaps>");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // The grammar is matched literally, not as general XML: attribute order, double quotes and the
  // places where a blank may stand are all fixed. Text that an XML parser would accept, such as
  // swapped attributes or single quotes, is refused.
  const std::vector<std::pair<const char*, std::string>> rejected = {
      {"empty", ""},
      {"no closing root", kXcmapHead + entity("a", "")},
      {"colour directly before </Colors>",
       kXcmapHead + "\n<ColormapEntity>\n<Name>a</Name>\n<Kind>k</Kind>\n<Colors>\n<Color index=\"1\" rgb=\"1 1 1\"/>"
                    "</Colors>\n</ColormapEntity>\n</Colormaps>"},
      {"blank before />", kXcmapHead + entity("a", "<Color index=\"1\" rgb=\"1 1 1\" /> ") + "\n</Colormaps>"},
      {"blank after the quote", kXcmapHead + entity("a", "<Color index=\"1\" rgb=\" 1 1 1\"/> ") + "\n</Colormaps>"},
      {"attributes swapped", kXcmapHead + entity("a", "<Color rgb=\"1 1 1\" index=\"1\"/> ") + "\n</Colormaps>"},
      {"index not a number", kXcmapHead + entity("a", "<Color index=\"x\" rgb=\"1 1 1\"/> ") + "\n</Colormaps>"},
      {"exponent without digits", kXcmapHead + entity("a", "<Color index=\"1\" rgb=\"1e 1 1\"/> ") + "\n</Colormaps>"},
      {"single quotes in the root", "<Colormaps xmlns='x'>\n</Colormaps>"},
  };
  for (const auto& [label, text] : rejected) {
    SCOPED_TRACE(label);
    auto r = run(xcmap::parse_map, text, "m.xcmap");
    ASSERT_FALSE(r);
    // One message serves every refusal, with no line or cause, so the label in the trace is what
    // tells the rows apart.
    EXPECT_EQ(r.error().display(), "Failed to parse m.xcmap.");
  }
}

std::string classification(std::string name, std::string elements) {
  return "\n<classification>\n<name>" + name + "</name>\n<parent>p</parent>\n<elements>\n" + elements +
         "</elements>\n</classification>";
}
// Five lines per element, with the colour on the third. The "#" is added here, so callers pass
// bare digits, and a colour without its hash has to be written out by hand.
std::string element(std::string code, std::string color, std::string name) {
  return "<element>\n<code>" + code + "</code>\n<color>#" + color + "</color>\n<name>" + name + "</name>\n</element>\n";
}

// Covers an element code that is a number, a word and empty, then a classification with no
// elements, which still yields a map.
TEST(StratmapReader, Documents) {
  const std::string head = "<!DOCTYPE classification>\n<classifications>";
  auto maps = run(stratmap::parse_map,
                  head + classification("Units", element("12", "ff8000", "Sand") + element("NULL", "000000", "Clay") +
                                                     element("", "0a0b0c", "")) +
                      classification("Empty", "") + "\n</classifications>\nafter");
  ASSERT_TRUE(maps) << maps.error().full();
  ASSERT_EQ(maps->size(), 2u);
  EXPECT_EQ((*maps)[0].name, "Units");
  // Two entries share the ordering -1 and both stay, in file order; their labels "NULL" and "" are
  // what tells them apart.
  EXPECT_EQ((*maps)[0].quanta,
            (std::vector<ImportedColormapQuantum>{{"Sand", c255(255, 128, 0), 12, "12"},
                                                  {"Clay", c255(0, 0, 0), -1, "NULL"},
                                                  {"", c255(10, 11, 12), -1, ""}}));
  EXPECT_TRUE((*maps)[1].quanta.empty());

  // A colour without its hash: that classification and all after it are skipped.
  auto skipped = run(stratmap::parse_map,
                     head + classification("A", element("1", "010101", "a")) +
                         "\n<classification>\n<name>B</name>\n<elements>\n<element><code>1</code><color>020202</color>"
                         "<name>b</name></element>\n</elements>\n</classification>" +
                         classification("C", element("1", "030303", "c")) + "\n</classifications>");
  ASSERT_TRUE(skipped) << skipped.error().full();
  // C is well formed but stands after B, so only A is left, and the call still succeeds.
  ASSERT_EQ(skipped->size(), 1u);
  EXPECT_EQ((*skipped)[0].name, "A");

  struct Case {
    const char* label;
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"short hex", head + classification("A", element("1", "f00", "a")) + "\n</classifications>",
       "Expected a hexadecimal specification for colour in XMLParser but found f00 (s.xml, line 9)"},
      {"blank after the hex", head + classification("A", element("1", "ff0000 ", "a")) + "\n</classifications>",
       "Expected a hexadecimal specification for colour in XMLParser but found ff0000  (s.xml, line 9)"},
      {"the first bad colour wins",
       head + classification("A", element("1", "00000g", "a")) + classification("B", element("1", "f", "b")) +
           "\n</classifications>",
       "Invalid hexadecimal found. (s.xml, line 9)"},
      // A bad colour is placed on the line its colour element begins on.
      {"a bad colour in the second element",
       head + classification("A", element("1", "ff0000", "a") + element("2", "f00", "b")) + "\n</classifications>",
       "Expected a hexadecimal specification for colour in XMLParser but found f00 (s.xml, line 14)"},
      {"XML declaration first", "<?xml version=\"1.0\"?>\n" + head + "\n</classifications>", "Failed to parse s.xml."},
      {"no closing element", head + classification("A", ""), "Failed to parse s.xml."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = run(stratmap::parse_map, c.text, "s.xml");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.message);
  }
  // The closing root may follow the opening one directly, without a line feed, and gives an empty
  // list.
  auto empty = run(stratmap::parse_map, head + "</classifications>");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// Upper, lower and mixed case digits mean the same: "aBcDeF" is 0xab, 0xcd, 0xef, or 171, 205 and
// 239.
TEST(StratmapReader, HexColoursInEitherCase) {
  const std::string head = "<!DOCTYPE classification>\n<classifications>";
  auto maps = run(stratmap::parse_map,
                  head + classification("A", element("1", "FF0000", "a") + element("2", "aBcDeF", "b")) +
                      "\n</classifications>");
  ASSERT_TRUE(maps) << maps.error().full();
  ASSERT_EQ(maps->size(), 1u);
  EXPECT_EQ((*maps)[0].quanta[0].color, c255(255, 0, 0));
  EXPECT_EQ((*maps)[0].quanta[1].color, c255(0xab, 0xcd, 0xef));
}

// One classification holds an element for each code, so a single parse covers the whole table.
TEST(StratmapReader, ElementCodesReadAsSigned64BitDecimals) {
  // The code text stays as written; the number is -1 wherever the text is no plain decimal of
  // the signed 64-bit range.
  const std::string head = "<!DOCTYPE classification>\n<classifications>";
  // The two limits of the range are read exactly, and one step past either gives -1 instead of
  // wrapping or stopping at the limit. Leading zeros and one sign are accepted; a blank on either
  // side is not trimmed. A written "-1" gives the same number as an unreadable code, so only the
  // label can separate them.
  const std::vector<std::pair<std::string, std::int64_t>> codes = {
      {"12", 12},
      {"+7", 7},
      {"-3", -3},
      {"007", 7},
      {"0", 0},
      {"-1", -1},
      {"9223372036854775807", 9223372036854775807},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", -1},
      {"-9223372036854775809", -1},
      {"123456789012345678901234567890", -1},
      {"", -1},
      {"+", -1},
      {"-", -1},
      {"+-1", -1},
      {"--1", -1},
      {" 1", -1},
      {"1 ", -1},
      {"1.0", -1},
      {"0x1f", -1},
      {"1e3", -1},
      {"NULL", -1},
  };
  std::string elements;
  // Only the code differs between elements. Entries that come out with the same number, such as
  // "+7" and "007", must not be merged.
  for (const auto& [code, number] : codes) elements += element(code, "010203", "u");
  auto maps = run(stratmap::parse_map, head + classification("Codes", elements) + "\n</classifications>");
  ASSERT_TRUE(maps) << maps.error().full();
  ASSERT_EQ(maps->size(), 1u);
  const auto& quanta = (*maps)[0].quanta;
  // Entries are matched to codes by position below, so the sizes must agree before any index is
  // used.
  ASSERT_EQ(quanta.size(), codes.size());
  for (std::size_t i = 0; i < codes.size(); ++i) {
    EXPECT_EQ(quanta[i].label, codes[i].first);
    // The code is printed in quotes because several differ only by a blank or are empty.
    EXPECT_EQ(quanta[i].ordering, codes[i].second) << "\"" << codes[i].first << "\"";
  }
}

} // namespace
} // namespace kyr_parsers::xml_colormap
