// Colour-map files through the exports, without a server: maps and scales written as XCMAP,
// stratigraphic XML and CPT and read back, the base names, the extension table and the
// refusals.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "kyr3_api/colormaps_api/ffi.hpp"
#include "kyr3_api/colormaps_api/operations.hpp"
#include "kyr3_api/colormaps_api/records.hpp"
#include "kyr3_api/dynamic_color_scales/ffi.hpp"
#include "kyr3_api/dynamic_color_scales/records.hpp"
#include "stable_api/exports_fixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace cm = kyr3_api::colormaps_api;
namespace ds = kyr3_api::dynamic_color_scales;
using kyr3_api::ColorNoAlpha;
using kyr3_api::ColormapFileKindAbi;
using kyr3_api::MapTypeAbi;
using kyr_stable_testing::Bytes;
using kyr_stable_testing::enc;
using kyr_stable_testing::Outcome;
using Segments = std::vector<kyr3_api::NewColormapSegment>;
using Quanta = std::vector<kyr3_api::NewColormapQuantum>;

// Calls an export that takes no client handle. The arguments are encoded buffers, and &out_ is
// appended as the last argument. The lambda runs on the spot and captures by reference, so the
// caller's local buffers are visible to ARG. The length is stored in its own statement before
// take() sees out_, because the export fills out_ during the call.
#define FILE_CALL(ns, fn, ...)                                                                     \
  [&] {                                                                                            \
    std::uint8_t* out_ = nullptr;                                                                  \
    const std::size_t n_ = ::kyr3_api::ns::ffi_##fn(__VA_ARGS__, &out_);                           \
    return ::kyr_stable_testing::take(n_, out_);                                                   \
  }()

// Each test works in a fresh directory of its own. The helpers encode plain C++ values, call the
// export and hand back its Outcome, so a test can look at either the decoded value or the error
// without handling buffers.
class ColourFilesTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::random_device rd;
    // Two random draws go into the name so that test processes running side by side do not share a
    // directory. file_count() relies on this, as it expects nothing in there but the test's own
    // files.
    dir_ = fs::temp_directory_path() / ("kyr-colour-files-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    // The overload with an error_code reports a failed removal there instead of throwing, so
    // clean-up cannot fail a test that has passed.
    fs::remove_all(dir_, ec);
  }

  // Writes a map into dir_. On success the Outcome holds the file name, extension included.
  // Without a file_name the writer picks the base name: the map's own name for XCMAP,
  // "colour_palette" for CPT and "stratmap" for stratigraphic XML.
  Outcome write_map(const std::string& name, const cm::NewColormapEntries& entries, std::optional<std::string> file_name,
                    ColormapFileKindAbi kind) {
    // Every encoding gets a named local because ARG passes a pointer into the buffer and its
    // length; the buffers must outlive the call.
    const Bytes n = enc(name), e = enc(entries), d = enc(dir_.string()), f = enc(file_name), k = enc(kind);
    return FILE_CALL(colormaps_api, write_xml_colormap2, ARG(n), ARG(e), ARG(d), ARG(f), ARG(k));
  }
  // Reads a file of dir_ by its full name, extension included. The type decides the form of the
  // result, not the way the file was written: Continuous gives segments (index 0), Discrete gives
  // quanta (index 1).
  Outcome read_map(const std::string& file_name, MapTypeAbi type) {
    const Bytes d = enc(dir_.string()), f = enc(file_name), t = enc(type);
    return FILE_CALL(colormaps_api, parse_xml_colormaps2, ARG(d), ARG(f), ARG(t));
  }
  // Takes both lists whatever the type is; the type decides which of them is written. The scale's
  // own name is fixed to "scale", so tests that leave out file_name see the default base name of
  // the format.
  Outcome write_scale(ds::DynamicColorScaleTypeAbi type, const std::vector<kyr3_api::NewDynamicColorValueInterval>& i,
                      const std::vector<kyr3_api::NewDynamicColorValueQuantum>& q, std::optional<std::string> file_name,
                      ColormapFileKindAbi kind) {
    const Bytes n = enc(std::string("scale")), t = enc(type), iv = enc(i), qv = enc(q), d = enc(dir_.string()),
                f = enc(file_name), k = enc(kind);
    return FILE_CALL(dynamic_color_scales, write_xml_colorscale2, ARG(n), ARG(t), ARG(iv), ARG(qv), ARG(d), ARG(f),
                     ARG(k));
  }
  // Reads the same kinds of file as read_map but returns scales, so a file written by write_map
  // can also be fed to this reader.
  Outcome read_scale(const std::string& file_name, ds::DynamicColorScaleTypeAbi type) {
    const Bytes d = enc(dir_.string()), f = enc(file_name), t = enc(type);
    return FILE_CALL(dynamic_color_scales, kyrr_parse_xml_colormaps_as_scales2, ARG(d), ARG(f), ARG(t));
  }
  // Counts the entries directly in dir_, without descending into subdirectories. Zero therefore
  // means that not even an empty or half-written file was left behind.
  std::size_t file_count() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }

  // Created in SetUp and removed with its contents in TearDown.
  fs::path dir_;
};

// The values stand out of order (5, 1, 3) so that a writer which kept the argument order would be
// noticed. The channels 0, 0.2 and 1 are whole steps of 255 (0.2 = 51/255), so exact comparison
// can hold even where a format stores channels as 8-bit numbers.
const Segments kSegments{{"five", 5, {1, 1, 1}}, {"one", 1, {0, 0, 0}}, {"three", 3, {0.2f, 0.2f, 0.2f}}};

TEST_F(ColourFilesTest, MapsWrittenInEveryFormatAndReadBack) {
  // CPT: segments sorted by value, read back at their values (stops carry no label).
  auto cpt = write_map("ramp", cm::NewColormapEntries{std::in_place_index<0>, kSegments}, std::nullopt,
                       ColormapFileKindAbi::ColorPaletteTable);
  // ASSERT rather than EXPECT: the reads below need this file, and going on without it would only
  // bury the writer's message.
  ASSERT_TRUE(cpt.ok()) << cpt.message();
  EXPECT_EQ(cpt.value<std::string>(), "colour_palette.cpt");
  auto back = read_map("colour_palette.cpt", MapTypeAbi::Continuous).value<std::vector<cm::NewColormapEntries>>();
  ASSERT_EQ(back.size(), 1u);
  // The argument order 5, 1, 3 has become 1, 3, 5, each value still with its own colour, while the
  // labels "one", "three" and "five" come back empty.
  EXPECT_EQ(back[0], cm::NewColormapEntries(std::in_place_index<0>,
                                            Segments{{"", 1, {0, 0, 0}}, {"", 3, {0.2f, 0.2f, 0.2f}}, {"", 5, {1, 1, 1}}}));
  auto as_quanta = read_map("colour_palette.cpt", MapTypeAbi::Discrete).value<std::vector<cm::NewColormapEntries>>();
  ASSERT_EQ(as_quanta.size(), 1u);
  ASSERT_EQ(as_quanta[0].index(), 1u);
  // Entry 2 is the highest stop. Its number 5 turns into the text "5", without a decimal point, in
  // the same style as value_text.
  EXPECT_EQ(std::get<1>(as_quanta[0])[2].value, "5");

  // XCMAP: named after the map (one file-name component), entries numbered 0, 1, 2 in value order;
  // an entry without a value reads back at its ordering.
  auto xcmap = write_map("Ramp/1", cm::NewColormapEntries{std::in_place_index<0>, kSegments}, std::nullopt,
                         ColormapFileKindAbi::Xcmap);
  ASSERT_TRUE(xcmap.ok()) << xcmap.message();
  // The slash of "Ramp/1" becomes an underscore. Left as it was, it would name a file "1.xcmap" in
  // a subdirectory "Ramp" that does not exist.
  EXPECT_EQ(xcmap.value<std::string>(), "Ramp_1.xcmap");
  auto x = read_map("Ramp_1.xcmap", MapTypeAbi::Continuous).value<std::vector<cm::NewColormapEntries>>();
  ASSERT_EQ(x.size(), 1u);
  // The values 1, 3, 5 are lost here and the positions 0, 1, 2 take their place. The colours
  // (black, grey, white) show that the entries were sorted by value before they were numbered.
  EXPECT_EQ(x[0], cm::NewColormapEntries(std::in_place_index<0>,
                                         Segments{{"", 0, {0, 0, 0}}, {"", 1, {0.2f, 0.2f, 0.2f}}, {"", 2, {1, 1, 1}}}));

  // Stratigraphic XML: quanta with orderings 2, 0, 2 go out as 0, 2, 2 (equal ones in argument
  // order); label and value come back; the ordering is the code read as a number.
  const Quanta units{{"b", "20", {1, 0, 0}, 2}, {"a", "10", {0, 1, 0}, 0}, {"c", "30", {0, 0, 1}, 2}};
  auto strat = write_map("units", cm::NewColormapEntries{std::in_place_index<1>, units}, "geology",
                         ColormapFileKindAbi::StratigraphicXml);
  ASSERT_TRUE(strat.ok()) << strat.message();
  EXPECT_EQ(strat.value<std::string>(), "geology.xml");
  auto s = read_map("geology.xml", MapTypeAbi::Discrete).value<std::vector<cm::NewColormapEntries>>();
  ASSERT_EQ(s.size(), 1u);
  // The orderings passed in do not survive: "b" went in with ordering 2 and returns with 20, taken
  // from its code "20". "b" still precedes "c", although both had ordering 2.
  EXPECT_EQ(s[0], cm::NewColormapEntries(std::in_place_index<1>, Quanta{{"a", "10", {0, 1, 0}, 10},
                                                                        {"b", "20", {1, 0, 0}, 20},
                                                                        {"c", "30", {0, 0, 1}, 30}}));
  // Read as continuous, the codes are the values.
  auto sc = read_map("geology.xml", MapTypeAbi::Continuous).value<std::vector<cm::NewColormapEntries>>();
  // The third entry is "c", whose code "30" becomes the number 30. std::get<0> throws if the
  // reader returned quanta, so this line also pins the form of the result.
  EXPECT_EQ(std::get<0>(sc[0])[2].to_value, 30);
  // Base-name default of the stratigraphic writer.
  auto plain = write_map("units", cm::NewColormapEntries{std::in_place_index<1>, units}, std::nullopt,
                         ColormapFileKindAbi::StratigraphicXml);
  // The map's name "units" is not used here, unlike in the XCMAP case, where "Ramp/1" gave the
  // file its name.
  EXPECT_EQ(plain.value<std::string>(), "stratmap.xml");
}

// A categorical palette table ("key colour ;label", as GMT writes one) read every way: the key is
// the value (the number of a continuous segment, the code of a discrete entry), the label the
// name; a category without a label is named by its key.
TEST_F(ColourFilesTest, CategoricalTablesGiveKeysAsValuesAndLabelsAsNames) {
  {
    // The inner braces close the stream, and with it flush the text, before the first read. The
    // file is written by hand because it carries labels, which the CPT writer leaves out.
    std::ofstream f(dir_ / "classes.cpt");
    f << "1\tgreen\tL\t;Sand\n2\tblue\tL\t;Clay\n3\tred\tB\n";
  }
  const ColorNoAlpha green{0, 1, 0}, blue{0, 0, 1}, red{1, 0, 0};
  auto continuous = read_map("classes.cpt", MapTypeAbi::Continuous);
  ASSERT_TRUE(continuous.ok()) << continuous.message();
  EXPECT_EQ(continuous.value<std::vector<cm::NewColormapEntries>>(),
            (std::vector<cm::NewColormapEntries>{
                cm::NewColormapEntries(std::in_place_index<0>, Segments{{"Sand", 1, green}, {"Clay", 2, blue}, {"3", 3, red}})}));
  auto discrete = read_map("classes.cpt", MapTypeAbi::Discrete);
  ASSERT_TRUE(discrete.ok()) << discrete.message();
  // The ordering is the position in the file (0, 1, 2), not the key (1, 2, 3). This differs from
  // stratigraphic XML, where the code itself becomes the ordering.
  EXPECT_EQ(discrete.value<std::vector<cm::NewColormapEntries>>(),
            (std::vector<cm::NewColormapEntries>{cm::NewColormapEntries(
                std::in_place_index<1>, Quanta{{"Sand", "1", green, 0}, {"Clay", "2", blue, 1}, {"3", "3", red, 2}})}));
  auto scale = read_scale("classes.cpt", ds::DynamicColorScaleTypeAbi::Discrete);
  ASSERT_TRUE(scale.ok()) << scale.message();
  const auto scales = scale.value<std::vector<kyr3_api::NewDynamicColorValues>>();
  ASSERT_EQ(scales.size(), 1u);
  // get_if yields a null pointer if the scale holds intervals, so the assertion below can report
  // it; std::get would throw.
  const auto* quanta = std::get_if<std::vector<kyr3_api::NewDynamicColorValueQuantum>>(&scales[0]);
  ASSERT_NE(quanta, nullptr);
  ASSERT_EQ(quanta->size(), 3u);
  EXPECT_EQ((*quanta)[0].label, "Sand");
  EXPECT_EQ((*quanta)[0].value, "1");
  // The third line of the file has no label, so its key "3" appears twice: as the label and as the
  // value.
  EXPECT_EQ((*quanta)[2].label, "3");
  EXPECT_EQ((*quanta)[2].value, "3");
}

// Covers the two directions between numbers and texts: value_text turns a double into a text, and
// a continuous read turns an entry's text into a number, which can fail.
TEST_F(ColourFilesTest, ValueTextsAndTheirRefusal) {
  // Shortest round-trip texts without exponent.
  const std::pair<double, const char*> texts[] = {{2.0, "2"}, {0.5, "0.5"}, {1e-7, "0.0000001"}, {-3.25, "-3.25"},
                                                  {1e20, "100000000000000000000"}};
  // 1e20 lies beyond the range of a 64-bit integer (about 1.8e19), so a shortcut through an
  // integer type would not give this text. 1e-7 needs all seven decimals.
  for (const auto& [v, t] : texts) EXPECT_EQ(cm::value_text(v), t) << v;
  // A code that is no number cannot be a continuous value: refused, naming the entry and text.
  ASSERT_TRUE(write_map("u", cm::NewColormapEntries{std::in_place_index<1>, Quanta{{"ok", "1", {}, 0}, {"bad", "abc", {}, 1}}},
                        "words", ColormapFileKindAbi::StratigraphicXml)
                  .ok());
  // Both the map reader and the scale reader must give the same details. Entries are counted from
  // 0, so "bad", the second one, is reported as entry 1 even though entry 0 converts without
  // trouble.
  for (auto o : {read_map("words.xml", MapTypeAbi::Continuous),
                 read_scale("words.xml", ds::DynamicColorScaleTypeAbi::Continuous)}) {
    EXPECT_FALSE(o.ok());
    EXPECT_NE(o.message().find("Entry 1 (label \"bad\")"), std::string::npos) << o.message();
    EXPECT_NE(o.message().find("\"abc\""), std::string::npos) << o.message();
  }
  // Read as discrete, the same file is fine.
  EXPECT_TRUE(read_map("words.xml", MapTypeAbi::Discrete).ok());
}

TEST_F(ColourFilesTest, WritesThatAreRefusedCreateNoFile) {
  // Each case pairs a kind of entries with a format that cannot hold it: a constraint has no file
  // form, stratigraphic XML takes no segments, and the CPT writer takes no quanta. The text is
  // compared whole.
  const struct {
    const char* name;
    cm::NewColormapEntries entries;
    ColormapFileKindAbi kind;
    std::string text;
  } cases[] = {
      {"constraint",
       cm::NewColormapEntries{std::in_place_index<2>,
                              kyr3_api::CompleteConstraintColormapInfo{{"t", "", 0, "v", kyr3_api::ColorHexColumn{"h"}, "l", "o"},
                                                                       MapTypeAbi::Discrete}},
       ColormapFileKindAbi::Xcmap, std::string(cm::kNoConstraintFiles)},
      {"segments as stratigraphic XML", cm::NewColormapEntries{std::in_place_index<0>, kSegments},
       ColormapFileKindAbi::StratigraphicXml, "Continuous colormap found in the 'stratcolmap' writer: This is unsupported."},
      {"quanta as CPT", cm::NewColormapEntries{std::in_place_index<1>, Quanta{{"a", "1", {}, 0}}},
       ColormapFileKindAbi::ColorPaletteTable, "Discrete colormap in colour palette (cpt) writer: This is unsupported."},
  };
  for (const auto& k : cases) {
    auto o = write_map("m", k.entries, std::nullopt, k.kind);
    EXPECT_EQ(o.message(), k.text) << k.name;
    EXPECT_EQ(o.kind(), kyr3_api::ErrorKind::Internal) << k.name;
    // The directory starts empty and no case may leave anything, so the count stays 0 from round
    // to round. A writer that opened its file before checking the entries would show up here as 1.
    EXPECT_EQ(file_count(), 0u) << k.name;
  }
  // A file kind 3 and an entries index 3 do not decode.
  const Bytes n = enc(std::string("m")), e = enc(cm::NewColormapEntries{std::in_place_index<0>}), d = enc(dir_.string()),
              f = Bytes{0}, three = enc(std::uint32_t{3});
  // The file name argument is the single byte 0, the encoding of an absent optional. The name,
  // entries and directory are valid here, so the refusal comes from the kind index 3 alone.
  EXPECT_NE(FILE_CALL(colormaps_api, write_xml_colormap2, ARG(n), ARG(e), ARG(d), ARG(f), ARG(three))
                .message()
                .find("variant index 0 <= i < 3"),
            std::string::npos);
  // The same four bytes now also stand in for the entries: a variant index 3 with nothing behind
  // it.
  EXPECT_NE(FILE_CALL(colormaps_api, write_xml_colormap2, ARG(n), ARG(three), ARG(d), ARG(f), ARG(three))
                .message()
                .find("variant index 0 <= i < 3"),
            std::string::npos);
  EXPECT_EQ(file_count(), 0u);
}

// Runs the same names through the map reader and the scale reader. Files with valid contents under
// refused names show that the name decides, not what is inside.
TEST_F(ColourFilesTest, TheReaderIsChosenByTheExtension) {
  ASSERT_TRUE(write_map("m", cm::NewColormapEntries{std::in_place_index<0>, kSegments}, "a.b",
                        ColormapFileKindAbi::ColorPaletteTable)
                  .ok());
  // The copies hold the same bytes as a.b.cpt, which reads well, so a refusal of them can only
  // come from the name. "a.CPT" is refused because the extension is compared with its case.
  fs::copy_file(dir_ / "a.b.cpt", dir_ / "a.CPT");
  // A name that is nothing but a leading dot and letters has no extension by the rules of
  // std::filesystem, so this one counts as "noext" does.
  fs::copy_file(dir_ / "a.b.cpt", dir_ / ".cpt");
  // Two refusals are told apart: no extension at all, and an extension that is not in the table.
  // The table of the map reader is the longer one, as it accepts vo, sg and geoh5 files that the
  // scale reader turns away.
  const std::string maps(cm::kMapExtensions), scales(cm::kScaleExtensions), none(cm::kNoExtension);
  const struct {
    // The last dot of the last component counts: "a.b.cpt" is a cpt file, and the dot in
    // "dir.x/noext" gives no extension. "a." does have one, a bare dot, and so gets the text for
    // an unknown extension.
    std::string file;
    std::string map_text;   // empty: read (by some reader)
    std::string scale_text; // empty: read
  } cases[] = {
      {"a.b.cpt", "", ""},
      {".cpt", none, none},
      {"noext", none, none},
      {"dir.x/noext", none, none},
      {"a.CPT", maps, scales},
      {"a.", maps, scales},
      {"a.txt", maps, scales},
      {"missing.vo", "?", scales},
      {"missing.sg", "?", scales},
      {"missing.geoh5", "?", scales},
  };
  for (const auto& k : cases) {
    auto m = read_map(k.file, MapTypeAbi::Continuous);
    auto s = read_scale(k.file, ds::DynamicColorScaleTypeAbi::Continuous);
    if (k.map_text.empty()) EXPECT_TRUE(m.ok()) << k.file << ": " << m.message();
    else if (k.map_text == "?") {
      // Accepted: the GOCAD or geoh5 reader fails on the missing file, not the extension check.
      EXPECT_FALSE(m.ok()) << k.file;
      // The failure must differ from both texts of the extension check, which shows that the name
      // got past it. The reader's own wording is left open.
      EXPECT_NE(m.message(), maps) << k.file;
      EXPECT_NE(m.message(), none) << k.file;
    } else EXPECT_EQ(m.message(), k.map_text) << k.file;
    if (k.scale_text.empty()) EXPECT_TRUE(s.ok()) << k.file << ": " << s.message();
    else EXPECT_EQ(s.message(), k.scale_text) << k.file;
  }
  // Two maps in one file: two values in file order (a missing file: the reader's failure).
  EXPECT_FALSE(read_map("nothing.xcmap", MapTypeAbi::Discrete).ok());
}

// Uses the same formats as the map tests, with two additions for scales: an opacity per colour and
// an order of 32 bits.
TEST_F(ColourFilesTest, ScalesWrittenAndReadBack) {
  using K = ds::DynamicColorScaleTypeAbi;
  // A Color lists its opacity first, so {0.2f, 1, 1, 1} is white at opacity 0.2. The values 5, 1,
  // 3 are again out of order.
  const std::vector<kyr3_api::NewDynamicColorValueInterval> intervals{
      {"hi", {0.2f, 1, 1, 1}, 5}, {"lo", {0.2f, 0, 0, 0}, 1}, {"mid", {0.2f, 0.2f, 0.2f, 0.2f}, 3}};
  const std::vector<kyr3_api::NewDynamicColorValueQuantum> quanta{
      {"m", {0.5f, 1, 0, 0}, "", -1}, {"p", {0.5f, 0, 1, 0}, "", 5}, {"z", {0.5f, 0, 0, 1}, "", 0},
      {"x", {}, "", 7}, {"y", {}, "", 8}};

  // Continuous: the intervals only, sorted; their opacity is not written and reads back as 1.0.
  auto cpt = write_scale(K::Continuous, intervals, quanta, std::nullopt, ColormapFileKindAbi::ColorPaletteTable);
  ASSERT_TRUE(cpt.ok()) << cpt.message();
  EXPECT_EQ(cpt.value<std::string>(), "colour_palette.cpt");
  auto back = read_scale("colour_palette.cpt", K::Continuous).value<std::vector<kyr3_api::NewDynamicColorValues>>();
  ASSERT_EQ(back.size(), 1u);
  // The first channel has changed from 0.2 to 1 in each entry, while the other three are as
  // written: "mid" goes in as {0.2, 0.2, 0.2, 0.2} and returns as {1, 0.2, 0.2, 0.2}.
  EXPECT_EQ(back[0], kyr3_api::NewDynamicColorValues(
                         std::in_place_index<0>, std::vector<kyr3_api::NewDynamicColorValueInterval>{
                                                     {"", {1, 0, 0, 0}, 1}, {"", {1, 0.2f, 0.2f, 0.2f}, 3}, {"", {1, 1, 1, 1}, 5}}));

  // Discrete: the quanta only, in the order of `order` (-1, 0, 5, 7, 8); XCMAP keeps the order.
  auto x = write_scale(K::Discrete, intervals, quanta, "q", ColormapFileKindAbi::Xcmap);
  ASSERT_TRUE(x.ok()) << x.message();
  EXPECT_EQ(x.value<std::string>(), "q.xcmap");
  auto q = read_scale("q.xcmap", K::Discrete).value<std::vector<kyr3_api::NewDynamicColorValues>>();
  ASSERT_EQ(q.size(), 1u);
  ASSERT_EQ(q[0].index(), 1u);
  const auto& read = std::get<1>(q[0]);
  ASSERT_EQ(read.size(), 5u);
  std::vector<std::int32_t> orders;
  for (const auto& e : read) orders.push_back(e.order);
  // "p" (5) was passed before "z" (0), so this sequence proves a sort. The orders are kept as they
  // are, gaps and the negative one included, and are not renumbered from 0.
  EXPECT_EQ(orders, (std::vector<std::int32_t>{-1, 0, 5, 7, 8}));
  // Entry 0 is "m", the red one with order -1. Its opacity of 0.5 was not kept and reads back as
  // 1.
  EXPECT_EQ(read[0].color, (kyr3_api::Color{1, 1, 0, 0}));

  // An ordering beyond 32 bits is refused for a scale (it would wrap), not for a map.
  ASSERT_TRUE(write_map("wide", cm::NewColormapEntries{std::in_place_index<1>, Quanta{{"w", "", {}, (std::int64_t{1} << 32) + 1}}},
                        "wide", ColormapFileKindAbi::Xcmap)
                  .ok());
  // 2^32 + 1 cut down to 32 bits would be 1, an order that looks perfectly valid. The refusal must
  // therefore name the full number, 4294967297, and the entry.
  auto wide = read_scale("wide.xcmap", K::Discrete);
  EXPECT_FALSE(wide.ok());
  EXPECT_NE(wide.message().find("4294967297"), std::string::npos) << wide.message();
  EXPECT_NE(wide.message().find("Entry 0"), std::string::npos) << wide.message();
  auto wide_map = read_map("wide.xcmap", MapTypeAbi::Discrete).value<std::vector<cm::NewColormapEntries>>();
  // A map's ordering has 64 bits, so the same file gives the number back unchanged.
  EXPECT_EQ(std::get<1>(wide_map.at(0)).at(0).ordering, (std::int64_t{1} << 32) + 1);

  // Refusals of the writer and the kinds.
  EXPECT_EQ(write_scale(K::Continuous, intervals, {}, std::nullopt, ColormapFileKindAbi::StratigraphicXml).message(),
            "Continuous colormap found in the 'stratcolmap' writer: This is unsupported.");
  EXPECT_EQ(write_scale(K::Discrete, {}, quanta, std::nullopt, ColormapFileKindAbi::ColorPaletteTable).message(),
            "Discrete colormap in colour palette (cpt) writer: This is unsupported.");
  // q.xcmap was written further up and exists, so the failure comes from decoding the type index 2
  // and not from a missing file.
  const Bytes d = enc(dir_.string()), f = enc(std::string("q.xcmap")), two = enc(std::uint32_t{2});
  EXPECT_NE(FILE_CALL(dynamic_color_scales, kyrr_parse_xml_colormaps_as_scales2, ARG(d), ARG(f), ARG(two))
                .message()
                .find("variant index 0 <= i < 2"),
            std::string::npos);
}

} // namespace
