// Colour-map and theme files through the static file operations of GRPCAccess over the core's
// readers and writers: self-made CPT, XCMAP and stratigraphic XML files read, written and read back.

#include "kyr_api-3/color_records.h"
#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/grpc_access.h"

#include <gtest/gtest.h>

#include <boost/pointer_cast.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

using namespace KYR::ClientUtils;
namespace ex = KYR::exceptions;
namespace fs = std::filesystem;

// Gives each test a folder of its own below the system's temporary folder, named after the process
// id and the test's name. Two runs at the same time or two tests in one run therefore never see
// each other's files, and the directory listings in the tests hold only what that test wrote.
class ColorFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("kyr_color_files_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A process id can come round again, so a folder left by a run that ended before TearDown
        // may already exist. It is emptied first, because a stale file would satisfy the exists()
        // checks below.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        fs::remove_all(dir_);
    }
    // Returns the full path, so that a call can stand directly as the argument of an import. The
    // unnamed stream is destroyed at the end of its statement, which flushes and closes the file
    // before any reader opens it. Binary mode keeps the line ends as given.
    std::string write(const std::string& name, const std::string& text) {
        std::ofstream(dir_ / name, std::ios::binary) << text;
        return (dir_ / name).string();
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    // Gives the whole content of a file. A file that cannot be opened gives an empty text, so a
    // search for a marker in it fails instead of throwing.
    static std::string read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path dir_;
};

// A map of the other kind gives a null pointer and a recorded failure, but the test goes on.
// Callers follow with ASSERT_TRUE before they use the result.
ContinuousColorMapPtr continuous(const ColorMapPtr& map) {
    auto out = boost::dynamic_pointer_cast<ContinuousColorMap>(map);
    EXPECT_TRUE(out);
    return out;
}

DiscreteColorMapPtr discrete(const ColorMapPtr& map) {
    auto out = boost::dynamic_pointer_cast<DiscreteColorMap>(map);
    EXPECT_TRUE(out);
    return out;
}

// Each row holds two ends, as value, red, green and blue. The rows meet at 10 in the same blue, so
// two rows give three segments: 0 red, 10 blue and 25 green.
constexpr const char* kCpt = "# a ramp\n0 255 0 0 10 0 0 255\n10 0 0 255 25 0 255 0\n";

// Two units with a code, a colour and a name each. The colour #ff8000 has the parts 255, 128 and
// 0, which the test below expects as 1, 128/255 and 0.
constexpr const char* kStratigraphic =
    "<!DOCTYPE classification>\n<classifications>\n<classification>\n<name>Units</name>\n<parent>p</parent>\n"
    "<elements>\n<element>\n<code>12</code>\n<color>#ff8000</color>\n<name>Sand</name>\n</element>\n"
    "<element>\n<code>7</code>\n<color>#000000</color>\n<name>Clay</name>\n</element>\n</elements>\n"
    "</classification>\n</classifications>\n";

// The colours carry an index but no data value. After reading, the index serves as the segment's
// value: the middle grey has index 1 and comes back with value 1, not 0.5.
constexpr const char* kXcmap =
    "<?xml version=\"1.0\"?>\n<Colormaps xmlns=\"urn:x\">\n  <ColormapEntity>\n    <Name>grey</Name>\n"
    "    <Kind>linear</Kind>\n    <Colors>\n      <Color index=\"0\" rgb=\"0 0 0\"/>\n"
    "      <Color index=\"1\" rgb=\"0.5 0.5 0.5\"/>\n      <Color index=\"2\" rgb=\"1 1 1\"/>\n"
    "    </Colors>\n  </ColormapEntity>\n</Colormaps>\n";

TEST_F(ColorFilesTest, ContinuousMapsRoundTripThroughCptAndXcmap) {
    auto map = continuous(GRPCAccess::ImportColorMap(write("ramp.cpt", kCpt), CONTINUOUS_COLORMAP));
    ASSERT_TRUE(map);
    // The file holds no map name; the name comes from the file's, without its extension. The id
    // stays invalid because importing stores nothing on a server.
    EXPECT_EQ(map->getName(), "ramp");
    EXPECT_EQ(map->id, KYR::kInvalidId);
    ASSERT_EQ(map->segments.size(), 3u);
    EXPECT_EQ(map->segments[0].value, 0.0f);
    EXPECT_EQ(map->segments[1].value, 10.0f);
    EXPECT_EQ(map->segments[2].value, 25.0f);
    EXPECT_EQ(map->segments[0].color, ColorRGB(1, 0, 0));
    EXPECT_EQ(map->segments[2].color, ColorRGB(0, 1, 0));

    // The chosen file's extension picks the writer, whatever the format asks for.
    struct Case {
        const char* file;
        ColorMapOutputFormat format;
        const char* written;
        const char* marker;
    };
    // The cases run in this order in one folder, and the files pile up. The fourth case depends on
    // that: it exports to the out.cpt that the first one wrote, so the checks for out_1 names have
    // something to catch.
    const std::vector<Case> cases = {
        {"out.cpt", COLORMAP_FILE_XCMAP, "out.cpt", "# COLOR_MODEL = RGB"},
        {"out.xcmap", COLORMAP_FILE_XCMAP, "out.xcmap", "<ColormapEntity>"},
        {"OUT2.CPT", COLORMAP_FILE_XCMAP, "OUT2.CPT", "# COLOR_MODEL = RGB"},
        // A chosen file that exists is replaced, not written beside.
        {"out.cpt", COLORMAP_FILE_CPT, "out.cpt", "# COLOR_MODEL = RGB"},
        // Without an extension of its own the file gets the format's.
        {"bare", COLORMAP_FILE_CPT, "bare.cpt", "# COLOR_MODEL = RGB"},
        {"plain", COLORMAP_FILE_XCMAP, "plain.xcmap", "<ColormapEntity>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        GRPCAccess::ExportColorMap(map, path(c.file), c.format);
        // Only the written file is left: no staging folder, no second name.
        EXPECT_FALSE(fs::exists(path("out_1.cpt")));
        EXPECT_FALSE(fs::exists(path("out_1.xcmap")));
        // The folder also holds ramp.cpt and the files of earlier cases, so the entries are not
        // counted. It is enough that each one is a regular file, which a staging folder left
        // behind would not be.
        for (const auto& entry : fs::directory_iterator(dir_)) EXPECT_TRUE(entry.is_regular_file()) << entry.path();
        // The lambda after the assertion runs only when it fails, and then lists what the folder
        // does hold, which shows the name the writer chose instead.
        ASSERT_TRUE(fs::exists(path(c.written))) << [&] {
            std::string names;
            for (const auto& entry : fs::directory_iterator(dir_)) names += entry.path().filename().string() + " ";
            return names;
        }();
        EXPECT_NE(read(path(c.written)).find(c.marker), std::string::npos) << read(path(c.written));
        auto back = continuous(GRPCAccess::ImportColorMap(path(c.written), CONTINUOUS_COLORMAP));
        ASSERT_TRUE(back);
        if (std::string(c.written).ends_with(".cpt")) {
            ASSERT_EQ(back->segments.size(), map->segments.size());
            for (std::size_t i = 0; i < map->segments.size(); ++i) {
                // Exact comparison works here: 0, 10 and 25 are whole numbers and every colour
                // part is 0 or 1, so neither the text nor the scale of 0 to 255 rounds anything.
                EXPECT_EQ(back->segments[i].value, map->segments[i].value) << i;
                EXPECT_EQ(back->segments[i].color, map->segments[i].color) << i;
            }
        } else {
            // An XCMAP file keeps the colours in order, numbered from 0.
            ASSERT_EQ(back->segments.size(), map->segments.size());
            for (std::size_t i = 0; i < map->segments.size(); ++i) {
                EXPECT_EQ(back->segments[i].color, map->segments[i].color) << i;
            }
        }
    }

    auto grey = continuous(GRPCAccess::ImportColorMap(write("grey.xcmap", kXcmap), CONTINUOUS_COLORMAP));
    ASSERT_TRUE(grey);
    ASSERT_EQ(grey->segments.size(), 3u);
    EXPECT_EQ(grey->segments[1].value, 1.0f);
    EXPECT_EQ(grey->segments[1].color, ColorRGB(0.5f, 0.5f, 0.5f));
}

TEST_F(ColorFilesTest, DiscreteMapsRoundTripThroughStratigraphicXml) {
    auto map = discrete(GRPCAccess::ImportColorMap(write("units.xml", kStratigraphic), DISCRETE_COLORMAP));
    ASSERT_TRUE(map);
    ASSERT_EQ(map->values.size(), 2u);
    const auto sand = map->values[0];
    EXPECT_EQ(sand.color, ColorRGB(1, 128 / 255.0f, 0));
    // The test asks only that the entry has some value; whether it comes from the file's code or
    // its name is left open.
    EXPECT_FALSE(sand.value.empty());

    GRPCAccess::ExportColorMap(map, path("copy.xml"), COLORMAP_FILE_STRATMAP);
    auto back = discrete(GRPCAccess::ImportColorMap(path("copy.xml"), DISCRETE_COLORMAP));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->values.size(), map->values.size());
    // The file keeps the entries in legend order.
    const auto byOrder = [](const ColorMapDiscreteValue& a, const ColorMapDiscreteValue& b) { return a.order < b.order; };
    // Both lists are sorted by legend order before they are compared entry by entry, so the test
    // does not depend on the order in which the reader hands them over.
    std::sort(map->values.begin(), map->values.end(), byOrder);
    std::sort(back->values.begin(), back->values.end(), byOrder);
    for (std::size_t i = 0; i < map->values.size(); ++i) {
        EXPECT_EQ(back->values[i].order, map->values[i].order) << i;
        EXPECT_EQ(back->values[i].value, map->values[i].value) << i;
        EXPECT_EQ(back->values[i].label, map->values[i].label) << i;
        EXPECT_EQ(back->values[i].color, map->values[i].color) << i;
    }
}

TEST_F(ColorFilesTest, ThemesRoundTripThroughTheirFiles) {
    auto ramp = GRPCAccess::ImportDCS(write("ramp.cpt", kCpt), DYNAMIC_CONTINUOUS);
    ASSERT_EQ(ramp->getType(), DYNAMIC_CONTINUOUS);
    EXPECT_EQ(ramp->getLabel(), "ramp");
    ASSERT_EQ(ramp->getValueCount(), 3u);
    auto second = boost::dynamic_pointer_cast<DCVInterval>(ramp->values()[1]);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->value, 10.0);
    EXPECT_EQ(second->color, ColorRGBA(0, 0, 1, 1));
    EXPECT_LT(second->id, 0);  // fresh local ids

    ramp->setLabel("again");
    // The extension .cpt wins over the XCMAP format asked for. That matters for the comparison
    // below, since a CPT file stores the interval bounds while an XCMAP file only numbers its
    // colours.
    GRPCAccess::ExportDCS(ramp, path("again.cpt"), COLORMAP_FILE_XCMAP);
    auto back = GRPCAccess::ImportDCS(path("again.cpt"), DYNAMIC_CONTINUOUS);
    ASSERT_EQ(back->getValueCount(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        auto a = boost::dynamic_pointer_cast<DCVInterval>(ramp->values()[i]);
        auto b = boost::dynamic_pointer_cast<DCVInterval>(back->values()[i]);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(b->value, a->value) << i;
        EXPECT_EQ(b->color, a->color) << i;
    }

    auto units = GRPCAccess::ImportDCS(write("units.xml", kStratigraphic), DYNAMIC_DISCRETE);
    ASSERT_EQ(units->getType(), DYNAMIC_DISCRETE);
    ASSERT_EQ(units->getValueCount(), 2u);
    // The path has no extension, so the format adds .xml. The import on the next line relies on
    // that name.
    GRPCAccess::ExportDCS(units, path("units2"), COLORMAP_FILE_STRATMAP);
    auto unitsBack = GRPCAccess::ImportDCS(path("units2.xml"), DYNAMIC_DISCRETE);
    ASSERT_EQ(unitsBack->getValueCount(), 2u);
    // Finds an entry by its value instead of its position, so the order of entries read back does
    // not matter. It returns null if there is none, which the caller's ASSERT_TRUE reports with
    // the value it looked for.
    const auto quantum = [](const DynamicColorScalePtr& scale, const std::string& value) -> DCVQuantumPtr {
        for (const auto& v : scale->values()) {
            auto q = boost::dynamic_pointer_cast<DCVQuantum>(v);
            if (q && q->getValue() == value) return q;
        }
        return {};
    };
    for (const auto& v : units->values()) {
        auto a = boost::dynamic_pointer_cast<DCVQuantum>(v);
        ASSERT_TRUE(a);
        auto b = quantum(unitsBack, a->getValue());
        ASSERT_TRUE(b) << a->getValue();
        EXPECT_EQ(b->order, a->order);
        EXPECT_EQ(b->getLabel(), a->getLabel());
        // Compared without alpha, because the colours in the file are written as #rrggbb and have
        // no alpha part.
        EXPECT_EQ(b->color.toRGB(), a->color.toRGB());
    }
}

TEST_F(ColorFilesTest, BadFilesAndMapsAreRefused) {
    // The content is a valid colour table, the same that ramp.cpt holds above. Only the extension
    // .txt can be the reason for refusing it.
    write("notes.txt", kCpt);
    EXPECT_THROW(GRPCAccess::ImportColorMap(path("notes.txt"), CONTINUOUS_COLORMAP), ex::KYRRuntimeException);
    EXPECT_THROW(GRPCAccess::ImportColorMap(path("missing.cpt"), CONTINUOUS_COLORMAP), ex::KYRRuntimeException);
    EXPECT_THROW(GRPCAccess::ImportColorMap(write("empty.cpt", ""), CONTINUOUS_COLORMAP), ex::KYRRuntimeException);
    EXPECT_THROW(GRPCAccess::ImportDCS(path("notes.txt"), DYNAMIC_CONTINUOUS), ex::KYRRuntimeException);

    // A discrete map has no colour palette table; a table's colours no file at all.
    DiscreteColorMapPtr lithology(new DiscreteColorMap("lithology"));
    lithology->values.push_back(ColorMapDiscreteValue{"1", ColorRGB(1, 0, 0), "sand", 0});
    EXPECT_THROW(GRPCAccess::ExportColorMap(lithology, path("l.cpt"), COLORMAP_FILE_XCMAP), ex::KYRRuntimeException);
    // The same map with its values still in place; only the table description is new. The refusal
    // must also come before a file is created, which the exists() check after it shows.
    lithology->setConstrainedDesc(ConstrainedColorValueDesc("public.colours", ConstrainedColorColumnDesc("hex"), "v", "l", "o"));
    EXPECT_THROW(GRPCAccess::ExportColorMap(lithology, path("l.xml"), COLORMAP_FILE_STRATMAP), ex::KYRRuntimeException);
    EXPECT_FALSE(fs::exists(path("l.xml")));
    // The path ends in a slash and so names no file, its folder was never made, and the map has no
    // segments. The export must throw the general exception, not one of the file system library.
    EXPECT_THROW(GRPCAccess::ExportColorMap(ColorMapPtr(new ContinuousColorMap("x")), path("sub/none/"), COLORMAP_FILE_CPT),
                 ex::KYRRuntimeException);
}

}  // namespace
