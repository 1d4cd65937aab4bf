/*
 * Checks the colour records in memory: name patterns, the look-up of a value in a theme, the
 * conversion of maps and themes to scheme values, and the recognition of colour columns. The test
 * of the file operations swaps the installed reader for a recording one and puts the previous one
 * back at its end, because the installed reader is shared by all callers. The last test alone
 * needs a connection, which it opens to an in-process fake server holding one colour table.
 */
#include "kyr_api-3/fake_network.h"
#include "kyr_api-3/grpc_access.h"
#include "kyr_api-3/records.h"

#include <gtest/gtest.h>

namespace {

using namespace KYR::ClientUtils;
namespace ex = KYR::exceptions;

TEST(ColorRecordsTest, MatchStringPatterns) {
    struct Case {
        const char* matchString;
        const char* name;
        bool matches;
    };
    // A star also stands for no characters at all, so "*" matches the empty name. An empty
    // pattern, as between the two semicolons of "rock;;", matches nothing, not even the empty
    // name.
    const Case cases[] = {
        {"depth", "DEPTH", true},        // whole name, without regard to case
        {"depth", "depth_m", false},     // the whole name must match
        {"depth*", "depth_m", true},     {"*_m", "depth_m", true},  {"d?pth", "dipth", true},
        {"d?pth", "dpth", false},        // "?" is exactly one character
        {"a*b*c", "axxbyyc", true},      {"a*b*c", "axxbyy", false}, {"*", "", true},
        {"rock;lith*", "lithology", true},  // any of the patterns
        {"rock;;", "", false},           // empty patterns select nothing
        {"", "anything", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KYR::Utils::MatchesPattern(c.matchString, c.name), c.matches) << c.matchString << " / " << c.name;
    }
}

// Only the red part differs between the intervals of a test, so the colour found tells which
// interval was chosen.
DCVIntervalPtr interval(double bound, float red) {
    DCVIntervalPtr value(new DCVInterval);
    value->value = bound;
    value->color = {red, 0, 0, 1};
    return value;
}

TEST(ColorRecordsTest, ContinuousThemeFindsTheIntervalOfAValue) {
    DynamicContinousScale theme;
    theme.setNdvLabel("none");
    theme.setNdvColor({0, 0, 1, 1});
    // Added out of order: the look-up goes by bound, not by position.
    theme.addValue(interval(10, 0.3f));
    theme.addValue(interval(0, 0.1f));
    theme.addValue(interval(5, 0.2f));
    struct Case {
        const char* text;
        float red;  // < 0: the no-data value
    };
    // With the bounds 0, 5 and 10, an interval takes the values above the bound before it up to
    // and including its own. So 3 and 5 give the interval of 5, and 7.5 gives that of 10. The
    // lowest bound takes only itself: -1 lies below it, 10.5 above the highest, and both get the
    // no-data value, as do texts that are no number.
    const Case cases[] = {{"0", 0.1f}, {"3", 0.2f}, {"5", 0.2f}, {"7.5", 0.3f}, {"10", 0.3f},
                          {"-1", -1},  {"10.5", -1}, {"abc", -1}, {"", -1},     {"nan", -1}};
    for (const auto& c : cases) {
        const auto value = theme.getColorValue(c.text);
        ASSERT_TRUE(value) << c.text;
        if (c.red < 0) {
            EXPECT_TRUE(value->isNoDataValue()) << c.text;
            EXPECT_EQ(value->getLabel(), "none");
            EXPECT_EQ(value->color, (ColorRGBA{0, 0, 1, 1}));
        } else {
            EXPECT_FALSE(value->isNoDataValue()) << c.text;
            EXPECT_FLOAT_EQ(value->color.r, c.red) << c.text;
        }
    }
    // A continuous theme accepts intervals only. An entry of the discrete kind and a null pointer
    // are both refused when added, so later look-ups need not expect them.
    EXPECT_THROW(theme.addValue(DCVQuantumPtr(new DCVQuantum)), ex::KYRInvalidArgument);
    EXPECT_THROW(theme.addValue({}), ex::KYRInvalidArgument);
}

TEST(ColorRecordsTest, ThemeValuesIterateInOrderAndCopiesAreIndependent) {
    DynamicDiscreteScale theme;
    theme.setRegEx("rock*");
    for (const char* text : {"sand", "clay"}) {
        DCVQuantumPtr quantum(new DCVQuantum);
        quantum->setValue(text);
        quantum->id = DynamicColorValue::GetNewId();
        theme.addValue(quantum);
    }
    std::vector<std::string> seen;
    theme.resetValueIterator();
    while (theme.hasNextValue()) seen.push_back(boost::dynamic_pointer_cast<DCVQuantum>(theme.nextValue())->getValue());
    EXPECT_EQ(seen, (std::vector<std::string>{"sand", "clay"}));
    // Reading past the end throws instead of returning null, so a loop has to ask hasNextValue
    // first.
    EXPECT_THROW(theme.nextValue(), ex::KYRInvalidArgument);
    EXPECT_TRUE(theme.getColorValue("silt")->isNoDataValue());
    EXPECT_NE(theme.values()[0]->id, theme.values()[1]->id);

    // The copy must own its entries. If it shared the pointers, renaming its first entry would
    // rename "sand" in the original as well.
    auto copy = theme.clone();
    boost::dynamic_pointer_cast<DCVQuantum>(copy->values()[0])->setValue("changed");
    EXPECT_EQ(boost::dynamic_pointer_cast<DCVQuantum>(theme.values()[0])->getValue(), "sand");

    ObjectPropertyMap properties;
    for (const char* name : {"name", "Rock_type", "rock_age"}) {
        properties[name].reset(new ObjectPropertyDesc);
        properties[name]->name = name;
    }
    ASSERT_TRUE(theme.GetMatched(properties));
    // The pattern "rock*" selects Rock_type and rock_age but not name. Without regard to case,
    // "rock_a" sorts before "rock_t"; by plain bytes the capital R would have put Rock_type first.
    EXPECT_EQ(theme.GetMatched(properties)->getName(), "rock_age");  // first in the case-blind order
    EXPECT_EQ(theme.GetMatchedAll(properties).size(), 2u);
}

TEST(ColorRecordsTest, SchemeValuesOfMapsAndThemes) {
    ContinuousColorMap map("depth");
    // The segments are out of order on purpose. They are sorted by value and scaled to 0..1 over
    // the range from -100 to 100, so the value 0 becomes (0 + 100) / 200 = 0.5.
    map.segments = {{100, {1, 0, 0}, ""}, {-100, {0, 0, 1}, ""}, {0, {0, 1, 0}, ""}};
    const auto stops = ColorSchemeValuesFromColorMap(map);
    ASSERT_EQ(stops.size(), 3u);
    EXPECT_EQ(stops[0], (ContinuousColorSchemeValue{{0, 0, 1}, 0.0}));
    EXPECT_EQ(stops[1], (ContinuousColorSchemeValue{{0, 1, 0}, 0.5}));
    EXPECT_EQ(stops[2], (ContinuousColorSchemeValue{{1, 0, 0}, 1.0}));
    ContinuousColorMap flat("flat");
    flat.segments = {{7, {1, 1, 1}, ""}};
    EXPECT_EQ(ColorSchemeValuesFromColorMap(flat)[0].stop, 0.0);  // no range: no division by zero

    DiscreteColorMap rocks("rocks");
    rocks.values = {{"sand", {1, 1, 0}, "", 2}, {"clay", {0.5f, 0, 0}, "", 1}};
    // A discrete map gives bare colours, sorted by the entries' order: clay with 1 comes before
    // sand with 2, although sand was added first.
    EXPECT_EQ(ColorSchemeValuesFromColorMap(rocks), (std::vector<ColorRGB>{{0.5f, 0, 0}, {1, 1, 0}}));

    DynamicContinousScale theme;
    theme.addValue(interval(2, 1));
    theme.addValue(interval(1, 0));
    const auto themeStops = ColorSchemeValuesFromDynamicColorScale(theme);
    ASSERT_EQ(themeStops.size(), 2u);
    EXPECT_EQ(themeStops[0].stop, 0.0);
    EXPECT_EQ(themeStops[1].color, (ColorRGB{1, 0, 0}));
}

TEST(ColorRecordsTest, ConstrainedColourPropertiesAreRecognised) {
    ObjectPropertyMap properties;
    properties["plain"].reset(new ObjectPropertyDesc);
    boost::shared_ptr<ConstrainedObjectPropertyDesc> byTable(new ConstrainedObjectPropertyDesc);
    // A column that refers to a table but carries no colour is not enough: the property counts as
    // coloured only when one of its source columns is a ConstrainedColorDescription, as in the
    // second half of the test.
    byTable->sourceColumnDescs["name"].reset(new TableAttributeDesc);
    properties["by_table"] = byTable;
    EXPECT_FALSE(hasConstrainedColor(properties));

    boost::shared_ptr<ConstrainedObjectPropertyDesc> byColour(new ConstrainedObjectPropertyDesc);
    ColumnDescription hex("hex", KYR::DataType::Text);
    byColour->sourceColumnDescs["m_coc_c"].reset(new ConstrainedColorDescription(
        "m_coc_c", "colours", {ConstrainedColumnDescription(hex, CONSTRAINED_HEX)}, -1, -1));
    properties["m_coc"] = byColour;
    EXPECT_TRUE(hasConstrainedColor(properties));
    // A copy of the property keeps the kind of its colour column.
    auto copy = boost::dynamic_pointer_cast<ConstrainedObjectPropertyDesc>(byColour->clone());
    ASSERT_TRUE(copy);
    EXPECT_TRUE(boost::dynamic_pointer_cast<ConstrainedColorDescription>(copy->sourceColumnDescs.at("m_coc_c")));
    // The clone must hold a new object of the same derived type. Copying through the base type
    // would lose the colour kind, and sharing the pointer would tie the two properties together.
    EXPECT_NE(copy->sourceColumnDescs.at("m_coc_c"), byColour->sourceColumnDescs.at("m_coc_c"));

    EXPECT_EQ(ConstrainedColorColumnDesc("r", "g", "b", "a").columnNames(),
              (std::vector<std::string>{"r", "g", "b", "a"}));
    EXPECT_EQ(ConstrainedColorColumnDesc("hex").columnNames(), std::vector<std::string>{"hex"});
}

// A colour file reader that remembers what it was asked and hands back a map of a fixed kind.
class RecordingColorFiles : public ColorFileOperations {
public:
    // Returns a discrete map whatever kind was asked for, so the test can tell the kind found in
    // the file from the kind requested.
    ColorMapPtr ImportColorMap(const std::string& path, ColorMapType type) override {
        lastPath = path;
        lastType = type;
        return ColorMapPtr(new DiscreteColorMap("from file"));
    }
    void ExportColorMap(const ColorMap& map, const std::string& path, ColorMapOutputFormat format) override {
        // Path and name are joined with a colon, so one comparison shows that both the path and
        // the right record arrived.
        lastPath = path + ":" + map.getName();
        lastFormat = format;
    }
    // Hands back nothing, which the caller's side has to turn into an exception instead of passing
    // a null theme on.
    DynamicColorScalePtr ImportDCS(const std::string& /*path*/, DynamicCSType /*type*/) override { return {}; }
    void ExportDCS(const DynamicColorScale& scale, const std::string& path, ColorMapOutputFormat format) override {
        lastPath = path + ":" + scale.getLabel();
        lastFormat = format;
    }
    std::string lastPath;
    int lastType = -1;
    int lastFormat = -1;
};

TEST(ColorRecordsTest, ColourFileOperationsGoThroughTheInstalledReader) {
    // Installing returns the reader that was in place before, which is kept to be restored. With
    // none installed, an import must throw and not follow a null pointer.
    auto previous = ColorFileOperations::install(nullptr);
    EXPECT_THROW(GRPCAccess::ImportColorMap("x.cpt", CONTINUOUS_COLORMAP), ex::KYRRuntimeException);

    auto files = std::make_shared<RecordingColorFiles>();
    ColorFileOperations::install(files);
    auto map = GRPCAccess::ImportColorMap("maps/a.xml", DISCRETE_COLORMAP);
    EXPECT_EQ(files->lastPath, "maps/a.xml");
    EXPECT_EQ(files->lastType, DISCRETE_COLORMAP);
    EXPECT_EQ(map->getType(), DISCRETE_COLORMAP);  // the kind the file really holds
    GRPCAccess::ExportColorMap(map, "out/a", COLORMAP_FILE_CPT);
    EXPECT_EQ(files->lastPath, "out/a:from file");
    EXPECT_EQ(files->lastFormat, COLORMAP_FILE_CPT);
    EXPECT_THROW(GRPCAccess::ExportColorMap({}, "out/a", COLORMAP_FILE_CPT), ex::KYRRuntimeException);
    EXPECT_THROW(GRPCAccess::ImportDCS("t.xml", DYNAMIC_DISCRETE), ex::KYRRuntimeException);  // read nothing
    DynamicColorScalePtr theme(new DynamicDiscreteScale);
    theme->setLabel("t");
    GRPCAccess::ExportDCS(theme, "out/t.xml", COLORMAP_FILE_STRATMAP);
    EXPECT_EQ(files->lastPath, "out/t.xml:t");
    // Puts the earlier reader back for the tests that follow. The checks above are all EXPECT,
    // which do not leave the function when they fail, so a failed check still reaches this line.
    ColorFileOperations::install(previous);
}

TEST(ColorRecordsTest, ConstrainedColourMapsNeedTheirTableAndColumns) {
    auto server = FakeServer::create();
    auto con = server->connection("admin", "admin");
    con->connect();
    TableDescription colours;
    colours.schema = "public";
    colours.tableName = "colours";
    colours.fullTableName = "public.colours";
    server->addTable(colours, {{"code", KYR::DataType::Text}, {"label", KYR::DataType::Text},
                               {"rank", KYR::DataType::Int32}, {"hex", KYR::DataType::Text}});

    // The last argument names the order column "rank". The description without it, further down,
    // stands for a continuous map, so using that one in an update would change the kind of the
    // stored map.
    const ConstrainedColorValueDesc discrete("public.colours", ConstrainedColorColumnDesc("hex"), "code", "label", "rank");
    const Id id = con->CreateConstrainedColorMap("by table", discrete, {}, "rock", ACCESS_READ, false);
    auto map = con->GetColorMap(id);
    EXPECT_TRUE(map->isConstrained());
    EXPECT_EQ(map->getType(), DISCRETE_COLORMAP);  // an order column makes a discrete map
    EXPECT_EQ(*map->constrainedDesc, discrete);

    const ConstrainedColorValueDesc continuous("public.colours", ConstrainedColorColumnDesc("hex"), "code", "label");
    // A stored constrained map keeps its kind.
    EXPECT_THROW(con->UpdateConstrainedColorMap(id, "by table", continuous, {}, "", ACCESS_READ, false),
                 ex::KYRInvalidArgument);
    // The table exists but has no columns r, g and b, which is reported as a missing column. The
    // next case names a table that does not exist and gets the general not-found error instead.
    const ConstrainedColorValueDesc missingColumn("public.colours", ConstrainedColorColumnDesc("r", "g", "b"), "code",
                                                  "label");
    EXPECT_THROW(con->CreateConstrainedColorMap("rgb", missingColumn, {}, "", ACCESS_READ, false), ex::ColumnNotExists);
    const ConstrainedColorValueDesc missingTable("public.none", ConstrainedColorColumnDesc("hex"), "code", "label");
    EXPECT_THROW(con->CreateConstrainedColorMap("none", missingTable, {}, "", ACCESS_READ, false), ex::KYRNotFound);
}

}  // namespace
