// Colour maps written as CPT, XCMAP and stratigraphic files: the texts line by line, colour
// component rules, background and foreground entries, escaping, refusals; gdaldem and xmllint
// accept what was written.

#include <gtest/gtest.h>

#include <sstream>

#include <fmt/ranges.h>

#include "kyr_testing/checkers.hpp"
#include "kyr_writers/colormap_files.hpp"
#include "support/temp_dir.hpp"

namespace kyr_writers {
namespace {

using kyr_geometry::color::ColorNoAlpha;
using kyr_geometry::color::ColormapQuantum;
using testing_support::TempDir;

// The defaults suit a plain stop. The ordering takes over as the number when the value text is
// none, and the label counts for BACK_ and FRONT_ entries and as the element name in stratigraphic
// files.
ColormapQuantum entry(std::string value, ColorNoAlpha c, std::int64_t ordering = 0, std::string label = "") {
  return ColormapQuantum{std::move(value), c, ordering, std::move(label)};
}

// Passes no file name, so the writer picks one, which `file_name` receives only on success. A
// refused write is recorded as a failure but does not stop the test: it returns empty text, and
// the comparison that follows fails as well.
std::string written(const ColormapFileContent& map, ColormapFileKind kind, TempDir& dir,
                    std::string* file_name = nullptr) {
  auto name = write_xml_colormap_file(map, dir.path(), std::nullopt, kind);
  EXPECT_TRUE(name) << (name ? "" : name.error().display());
  if (name && file_name) *file_name = *name;
  return name ? testing_support::read_file(dir.path() / *name) : std::string();
}

// The title is the map's name, so a case compared against this head has to name its map "Terrain".
constexpr std::string_view kCptHead = "# Colour Palette: Terrain\n# Written by KYR.\n# COLOR_MODEL = RGB\n";

TEST(ColormapFiles, CptLines) {
  // `half` covers three component rules at once: 0.5 x 255 = 127.5 is cut to 127, 1.2 is clamped
  // to 255 and -0.1 to 0.
  const ColorNoAlpha black{0, 0, 0}, white{1, 1, 1}, half{0.5f, 1.2f, -0.1f}, red{1, 0, 0};
  struct Case {
    std::string what;
    std::vector<ColormapQuantum> entries;
    std::string body;
  };
  // A line holds one segment, "low r g b high r g b", so n stops give up to n - 1 lines. A
  // zero-width segment between two colours is left out, as the lines on both sides already show
  // the jump; one of a single colour is kept. " 4" is no number because of its space and falls
  // back to its ordering 7, while "+5" is read as 5 and its ordering 9 is ignored. BACK_0 becomes
  // the B line because the next stop's value is written "0"; BACK_0.0 does not match that text, so
  // its entry stays an ordinary stop at -1.
  const std::vector<Case> cases = {
      {"two stops", {entry("0", black), entry("1", white)}, "0 0 0 0 1 255 255 255\n"},
      {"truncation and clamping", {entry("-2.5", half), entry("1e3", black)}, "-2.5 127 255 0 1000 0 0 0\n"},
      {"jump at one value", {entry("0", black), entry("1", white), entry("1", red), entry("2", red)},
       "0 0 0 0 1 255 255 255\n1 255 0 0 2 255 0 0\n"},
      {"zero-width segment of one colour", {entry("1", red), entry("1", red)}, "1 255 0 0 1 255 0 0\n"},
      {"value texts that are no number use the ordering",
       {entry("", black, 3), entry(" 4", white, 7), entry("+5", white, 9)},
       "3 0 0 0 7 255 255 255\n7 255 255 255 5 255 255 255\n"},
      {"background and foreground",
       {entry("", red, -1, "BACK_0"), entry("0", black), entry("10", white), entry("", half, 99, "FRONT_10")},
       "0 0 0 0 10 255 255 255\nB 255 0 0\nF 127 255 0\n"},
      {"labels that do not name the neighbour's number",
       {entry("-1", red, 0, "BACK_0.0"), entry("0", black), entry("10", white)},
       "-1 255 0 0 0 0 0 0\n0 0 0 0 10 255 255 255\n"},
      {"empty", {}, ""},
  };
  for (const auto& c : cases) {
    // A new directory for each case, since every case writes the same file name.
    TempDir dir;
    EXPECT_EQ(written({"Terrain", c.entries, false}, ColormapFileKind::Cpt, dir), std::string(kCptHead) + c.body)
        << c.what;
    // Without a given name the palette file has a fixed name, not one made from the map's name.
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "colour_palette.cpt")) << c.what;
  }
}

TEST(ColormapFiles, GdaldemAcceptsWrittenPalettes) {
  TempDir dir;
  // The first and last entries have no value text. Their labels name the neighbouring stops 0 and
  // 10, which makes them the colours below and above the range.
  const std::vector<ColormapQuantum> entries = {entry("", ColorNoAlpha{1, 0, 0}, -1, "BACK_0"),
                                                entry("0", ColorNoAlpha{0, 0, 0}),
                                                entry("5", ColorNoAlpha{0.5f, 0.5f, 0.5f}),
                                                entry("10", ColorNoAlpha{1, 1, 1}),
                                                entry("", ColorNoAlpha{0, 0, 1}, 99, "FRONT_10")};
  auto name = write_xml_colormap_file({"Terrain", entries, false}, dir.path(), "ramp", ColormapFileKind::Cpt);
  ASSERT_TRUE(name);
  // The given name is a stem; the writer adds the extension of the kind.
  EXPECT_EQ(*name, "ramp.cpt");
  // A 2 x 2 raster of heights 0, 5, 7.5 and 10 in the simplest raster text format GDAL reads.
  testing_support::write_file(dir.path() / "h.asc",
                              "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\n0 5\n7.5 10\n");
  auto run = kyr_testing::run_program("gdaldem", {"color-relief", (dir.path() / "h.asc").string(),
                                                  (dir.path() / *name).string(), (dir.path() / "c.tif").string()});
  ASSERT_TRUE(run.ok()) << run.output;
  // This shows that gdaldem produced a readable raster from the palette; the pixel colours are not
  // compared.
  EXPECT_TRUE(kyr_testing::checker_accepts(kyr_testing::Checker::Gdalinfo, dir.path() / "c.tif"));
}

// GMT reads each written palette back with the same slices, colours and background and
// foreground colours (makecpt prints the palette it read, colours as r/g/b; N is its own default).
TEST(ColormapFiles, GmtReadsThePalettes) {
  const ColorNoAlpha black{0, 0, 0}, white{1, 1, 1}, red{1, 0, 0}, half{0.5f, 1.2f, -0.1f};
  struct Case {
    std::string what;
    std::vector<ColormapQuantum> entries;
    std::string slices; // "low colour high colour" per slice, then the B and F lines
  };
  // The first two maps hold no background or foreground entry, so the black B and white F lines
  // expected there are GMT's own. They do not follow the end stops: the lowest colour of the first
  // map is 127/255/0.
  const std::vector<Case> cases = {
      {"three stops", {entry("-2.5", half), entry("0", black), entry("1e3", white)},
       "-2.5 127/255/0 0 0/0/0\n0 0/0/0 1000 255/255/255\nB 0/0/0\nF 255/255/255\n"},
      {"jump at one value", {entry("0", black), entry("1", white), entry("1", red), entry("2", red)},
       "0 0/0/0 1 255/255/255\n1 255/0/0 2 255/0/0\nB 0/0/0\nF 255/255/255\n"},
      {"background and foreground",
       {entry("", red, -1, "BACK_0"), entry("0", black), entry("10", white), entry("", half, 99, "FRONT_10")},
       "0 0/0/0 10 255/255/255\nB 255/0/0\nF 127/255/0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto name = write_xml_colormap_file({"Terrain", c.entries, false}, dir.path(), "p", ColormapFileKind::Cpt);
    ASSERT_TRUE(name);
    auto run = kyr_testing::run_program("gmt", {"makecpt", "-C" + (dir.path() / *name).string(), "-Fr"});
    ASSERT_TRUE(run.ok()) << run.output;
    std::string read;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
      // Drops comments, blank lines and the N line, leaving the slices and the B and F lines.
      if (line.empty() || line[0] == '#' || line[0] == 'N') continue;
      std::istringstream fields(line);
      // Splitting on white space and joining with single spaces makes the comparison independent
      // of GMT's column layout.
      std::vector<std::string> f;
      for (std::string w; fields >> w;) f.push_back(w);
      // A slice has four fields and B and F lines have two, so a fifth field can only follow a
      // slice.
      if (f.size() == 5) f.pop_back(); // the slice's annotation flag
      read += fmt::format("{}\n", fmt::join(f, " "));
    }
    EXPECT_EQ(read, c.slices) << run.output;
  }
}

TEST(ColormapFiles, XcmapText) {
  TempDir dir;
  std::string name;
  // The index comes from the ordering (4 and 5), and the value texts "x" and "y" do not appear.
  // Components are written as fractions, neither scaled to 255 nor cut.
  const auto text = written({"a<b & c", {entry("x", ColorNoAlpha{0.2f, 1, 0}, 4), entry("y", ColorNoAlpha{0.5f, 0, 1}, 5)}, true},
                            ColormapFileKind::Xcmap, dir, &name);
  EXPECT_EQ(text, std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n"
                              "<Colormaps xmlns=\"") +
                      std::string(kXcmapNamespace) +
                      "\">\n <ColormapEntity>\n  <Name>a&lt;b &amp; c</Name>\n  <Kind>linear</Kind>\n  <Colors>\n"
                      "   <Color index=\"4\" rgb=\"0.2 1 0\"/>\n   <Color index=\"5\" rgb=\"0.5 0 1\"/>\n"
                      "  </Colors>\n </ColormapEntity>\n</Colormaps>\n");
  // Named after the map, made safe for a file name.
  EXPECT_TRUE(name.ends_with(".xcmap")) << name;
  EXPECT_EQ(name.find_first_of("<&/"), std::string::npos) << name;
  EXPECT_TRUE(kyr_testing::checker_accepts(kyr_testing::Checker::Xmllint, dir.path() / name));
  TempDir empty;
  // A map without entries still gets its Colors element, with nothing between the tags.
  const auto none = written({"E", {}, false}, ColormapFileKind::Xcmap, empty);
  EXPECT_NE(none.find("  <Colors>\n  </Colors>\n"), std::string::npos) << none;
}

TEST(ColormapFiles, StratigraphicText) {
  TempDir dir;
  const auto text = written({"Strat & co", {entry("J1", ColorNoAlpha{0.5f, 1, 0}, 0, "Jurassic <lower>"),
                                            entry("", ColorNoAlpha{1, 1, 1}, 1, "unknown")},
                             true},
                            ColormapFileKind::Stratmap, dir);
  // Colours are rounded here: 0.5 x 255 = 127.5 gives 128, hex 80, where the CPT file has 127. The
  // value text is the code and the label the name; an empty value text becomes the code NULL.
  EXPECT_EQ(text, "<!DOCTYPE classification>\n<classifications>\n <classification>\n  <name>Strat &amp; co</name>\n"
                  "  <parent>none</parent>\n  <elements>\n"
                  "   <element>\n    <code>J1</code>\n    <color>#80ff00</color>\n"
                  "    <name>Jurassic &lt;lower&gt;</name>\n   </element>\n"
                  "   <element>\n    <code>NULL</code>\n    <color>#ffffff</color>\n    <name>unknown</name>\n"
                  "   </element>\n  </elements>\n </classification>\n</classifications>\n");
  EXPECT_TRUE(kyr_testing::checker_accepts(kyr_testing::Checker::Xmllint, dir.path() / "stratmap.xml"));
}

TEST(ColormapFiles, RefusedKindsWriteNothing) {
  struct Case {
    ColormapFileKind kind;
    bool discrete;
    std::string_view message;
  };
  // The two kinds are opposites: CPT takes only continuous maps and the stratigraphic file only
  // discrete ones, so each case sets the flag that its kind refuses.
  for (const auto& c : {Case{ColormapFileKind::Cpt, true, "Discrete colormap in colour palette (cpt) writer: This is unsupported."},
                        Case{ColormapFileKind::Stratmap, false,
                             "Continuous colormap found in the 'stratcolmap' writer: This is unsupported."}}) {
    TempDir dir;
    auto name = write_xml_colormap_file({"m", {entry("0", {})}, c.discrete}, dir.path(), std::nullopt, c.kind);
    ASSERT_FALSE(name);
    EXPECT_NE(name.error().display().find(c.message), std::string::npos) << name.error().display();
    // The refusal has to come before the file is created, or an empty file would be left behind.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
}

TEST(ColormapFiles, EntryNumbers) {
  struct Case {
    std::string value;
    double number;
  };
  // The whole text has to be a number. One leading plus and a capital INF are accepted; a space at
  // either end, two signs, hexadecimal or an empty text give the ordering, 42 here.
  for (const auto& c : std::vector<Case>{{"1.5", 1.5}, {"-2e2", -200}, {"+3", 3}, {"INF", HUGE_VAL}, {"x", 42},
                                         {"", 42}, {" 1", 42}, {"1 ", 42}, {"+-1", 42}, {"0x10", 42}})
    EXPECT_EQ(colormap_entry_number(entry(c.value, {}, 42)), c.number) << c.value;
  // Kept out of the table because NaN never equals itself. The text "nan" counts as a number and
  // does not fall back to 42.
  EXPECT_TRUE(std::isnan(colormap_entry_number(entry("nan", {}, 42))));
}

} // namespace
} // namespace kyr_writers
