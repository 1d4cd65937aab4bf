/*
 * Checks the value records and small helpers of the client API without a server: table names,
 * alias maps, JSON and text forms, file types, SEG-Y trace headers, section requests, SRS
 * encodings and constrained property descriptions. Most tests run a table of inputs against
 * expected results or build a record and read it back. Two parts involve shared state: the file
 * operations go through one installed reader, which its test swaps and puts back, and the resource
 * pool hands the same objects to several holders and threads.
 */
#include "kyr_api-3/file_records.h"
#include "kyr_api-3/network_interface.h"
#include "kyr_api-3/resource_pool.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <utility>

#include <atomic>

#include <thread>

namespace {

using namespace KYR::ClientUtils;
namespace ex = KYR::exceptions;
using FT = KYR::Geometry::IFileSerialisable;

// Names are split from the right: the last part is the table, the one before it the schema, then
// the database, and parts that are absent come back empty.
TEST(TableNamesTest, SplitIntoTableSchemaAndDatabase) {
    struct Case {
        std::string name;
        bool strip;
        std::string table, schema, database;
    };
    // A dot inside quotes does not split, so "my.db" stays one part. The quotes themselves are
    // removed only when strip is set; the fifth row keeps them around geo.
    const Case cases[] = {
        {"wells", false, "wells", "", ""},
        {"geo.wells", false, "wells", "geo", ""},
        {"kyr.geo.wells", false, "wells", "geo", "kyr"},
        {"\"my.db\".geo.\"well tops\"", true, "well tops", "geo", "my.db"},
        {"\"geo\".wells", false, "wells", "\"geo\"", ""},
        {"", false, "", "", ""},
    };
    for (const auto& c : cases) {
        std::string table, schema, database;
        ParseTablename(c.name, table, schema, database, c.strip);
        EXPECT_EQ(table, c.table) << c.name;
        EXPECT_EQ(schema, c.schema) << c.name;
        EXPECT_EQ(database, c.database) << c.name;
    }
}

TEST(TableNamesTest, SchemaReplacedKeepingTheOtherParts) {
    struct Case {
        std::string name, schema, expected;
    };
    // The quoted parts keep their quotes, unlike in a stripped split. An empty schema takes the
    // schema away together with its dot, and an empty name stays empty instead of becoming "ann.".
    const Case cases[] = {
        {"geo.wells", "ann", "ann.wells"},
        {"wells", "ann", "ann.wells"},
        {"kyr.geo.wells", "ann", "kyr.ann.wells"},
        {"\"my db\".geo.\"well tops\"", "ann", "\"my db\".ann.\"well tops\""},
        {"geo.wells", "", "wells"},
        {"", "ann", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ReplaceSchema(c.name, c.schema), c.expected) << c.name;
}

// Aliases are keyed by column id, and the ids change when the property is created. The map is
// therefore carried over by name, ignoring case: requested id 1 is Name, created as NAME with id
// 71, so the alias moves from 1 to 71.
TEST(AliasRemapTest, ColumnAliasesFollowTheColumnNames) {
    auto column = [](const std::string& name, KYR::Id id) {
        return TableAttributeDescPtr(new TableAttributeDesc(name, "t", KYR::DataType::Text, 1, false, "", -1, id));
    };
    ConstrainedObjectPropertyDesc requested, created;
    requested.sourceColumnDescs = {{"Name", column("Name", 1)}, {"Code", column("Code", 2)}, {"Gone", column("Gone", 3)}};
    created.sourceColumnDescs = {{"NAME", column("NAME", 71)}, {"code", column("code", 72)}};
    PropertyAliasMap aliases;
    // The text of an alias is its old key, which shows below where each entry came from. Key 3
    // belongs to a column that was not created and 99 to no column; both must drop out.
    for (int key : {kOwnAliasKey, 1, 2, 3, 99}) aliases[key].reset(new PropertyAlias{KYR::kInvalidId, std::to_string(key), ""});

    const auto remapped = remapCopAliasMap(created, requested, aliases);
    // Three of the five are left: the property's own alias, which keeps its key, and those of the
    // two columns found again.
    ASSERT_EQ(remapped.size(), 3u);
    EXPECT_EQ(remapped.at(kOwnAliasKey)->getAlias(), "-1");
    EXPECT_EQ(remapped.at(71)->getAlias(), "1");
    EXPECT_EQ(remapped.at(72)->getAlias(), "2");
}

// The values are picked to be hard to carry: an id beyond 32 bits, and a name with a quote that
// JSON must escape and a two-byte UTF-8 letter. Fields left at their defaults have to survive as
// well, since whole records are compared.
TEST(AutoSortJsonTest, RoundTripsAndRefusesBadText) {
    AutoSortCriteria byTheme;
    byTheme.kind = AutoSortCriteria::DynamicColorScale;
    byTheme.sortOrder = SortOrder::Descending;
    byTheme.dynamicColorScaleId = 1234567890123;
    AutoSortCriteria byName;
    byName.attributeName = "na\"me \xc3\xa4";
    for (const auto& criteria : {byTheme, byName}) {
        EXPECT_EQ(AutoSortCriteriaFromJson(AutoSortCriteriaToJson(criteria)), criteria);
    }
    // Besides text that is no JSON, these are an array instead of an object, numbers outside the
    // enumerations, and an object without its kind.
    for (const char* bad : {"", "{", "[1,2]", "{\"kind\": 7}", "{\"kind\": 0, \"sortOrder\": 2}", "{\"sortOrder\": 0}"}) {
        EXPECT_THROW(AutoSortCriteriaFromJson(bad), ex::KYRInvalidArgument) << bad;
    }
}

TEST(ValueTextTest, ValuesAndConstrainedValuesAsText) {
    // std::to_string would give "0.100000" here; the short form is expected.
    EXPECT_EQ(TableAttributeVal({}, 0.1).ToString(), "0.1");
    EXPECT_EQ(TableAttributeVal({}, 3).ToString(), "3");
    EXPECT_EQ(TableAttributeVal({}, true).ToString(), "true");
    EXPECT_EQ(TableAttributeVal({}, boost::any()).ToString(), "");
    // An empty value has a text, the empty one, but a type without a text form is refused.
    EXPECT_THROW(TableAttributeVal({}, std::vector<int>{}).ToString(), ex::BadCast);
    ConstrainedTableAttributeVal allowed;
    // The values may differ in type; ToString takes an index into them, so with two values 2 is
    // already one past the end.
    allowed.values = {std::string("red"), 255};
    EXPECT_EQ(allowed.ToString(1), "255");
    EXPECT_THROW(allowed.ToString(2), ex::KYRInvalidArgument);
    EXPECT_THROW(allowed.ToString(-1), ex::KYRInvalidArgument);
}

// The type told from each extension the desktop takes: the readers' extensions, which come from
// the core's list of them, and the desktop's own (its archives, the area files it hands on).
TEST(FileTypesTest, EveryExtensionTheDesktopTakesHasItsFileType) {
    const std::pair<const char*, FT::FileType> cases[] = {
        {"ts", FT::GOCAD},   {"pl", FT::GOCAD},      {"vs", FT::GOCAD},     {"so", FT::GOCAD},
        {"vo", FT::GOCAD},   {"sg", FT::GOCAD},      {"gs", FT::GOCAD},     {"lso", FT::GOCAD},
        {"gp", FT::GOCAD},   {"dxf", FT::DXF},       {"obj", FT::OBJ},      {"wkt", FT::WKT},
        {"sfs", FT::WKT},    {"sfsp", FT::SFSP},     {"kyrarchive", FT::ARCHIVE}, {"xml", FT::ARCHIVE},
        {"vtk", FT::VTK},    {"vtu", FT::VTK},       {"vtp", FT::VTK},      {"vti", FT::VTK},
        {"vts", FT::VTK},    {"vtr", FT::VTK},       {"pvtu", FT::VTK},     {"pvtp", FT::VTK},
        {"pvti", FT::VTK},   {"pvts", FT::VTK},      {"hd", FT::ISATIS},    {"slpk", FT::SLPK},
        {"ifc", FT::IFC},    {"sgy", FT::SEGY},      {"segy", FT::SEGY},    {"stl", FT::STL},
        {"gpkg", FT::GEOPACKAGE}, {"shp", FT::SHAPEFILE}, {"glb", FT::GLB},  {"kml", FT::KML},
        {"dae", FT::KML},    {"epc", FT::RESQML},    {"tif", FT::GEOTIFF},  {"tiff", FT::GEOTIFF},
        {"nc", FT::NETCDF},  {"geoh5", FT::GEOH5},   {"str", FT::SURPAC},   {"dtm", FT::SURPAC},
        {"coord", FT::X3DOMBIN},
    };
    // Every extension is tried in lower case behind a slash path and in upper case behind a
    // backslash path, so neither case nor separator may influence the result.
    for (const auto& [ext, type] : cases) {
        const std::string lower = std::string("/data/file.") + ext;
        std::string upper = std::string("C:\\DATA\\FILE.") + ext;
        // toupper is undefined for negative values, hence the detour through unsigned char.
        for (auto& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(TextFileReader::DetermineFileType(lower), type) << lower;
        EXPECT_EQ(TextFileReader::DetermineFileType(upper), type) << upper;
    }
}

// Follows a path through the three steps: extension to file type, file type to request format,
// file type to the name used when sending.
TEST(FileTypesTest, ExtensionsAndRequestFormats) {
    struct Case {
        const char* path;
        FT::FileType type;
        RequestFormats format;
        const char* sendingType;
    };
    // The names do not run in parallel everywhere: a VTK file is requested as PARAVIEW but sent as
    // "VTK", and SFSP becomes SFS in both.
    const Case cases[] = {
        {"/data/top.TS", FT::GOCAD, RequestFormats::GOCAD, "GOCAD"},
        {"C:\\data\\lines.shp", FT::SHAPEFILE, RequestFormats::SHAPEFILE, "SHAPEFILE"},
        {"cube.segy", FT::SEGY, RequestFormats::SEGY, "SEGY"},
        {"model.sfsp", FT::SFSP, RequestFormats::SFS, "SFS"},
        {"grid.tiff", FT::GEOTIFF, RequestFormats::GEOTIFF, "GEOTIFF"},
        {"a.b/scene.glb", FT::GLB, RequestFormats::GLB, "GLB"},
        {"/data/mesh.vtu", FT::VTK, RequestFormats::PARAVIEW, "VTK"},
        {"/data/PART.PVTP", FT::VTK, RequestFormats::PARAVIEW, "VTK"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TextFileReader::DetermineFileType(c.path), c.type) << c.path;
        EXPECT_EQ(FileTypeToRequestFormat(TextFileReader::DetermineFileType(c.path)), c.format) << c.path;
        EXPECT_EQ(FT::FileType2JsonSendingType(c.type), c.sendingType) << c.path;
    }
    EXPECT_THROW(FT::FileType2JsonSendingType(FT::DETERMINE), ex::KYRInvalidArgument);
    EXPECT_THROW(FT::FileType2JsonSendingType(5), ex::KYRInvalidArgument);
    // The dot in "dir.d/file" belongs to the folder and must not be taken for an extension.
    for (const char* bad : {"noextension", "dir.d/file", "file.", "file.xyz"}) {
        EXPECT_THROW(TextFileReader::DetermineFileType(bad), ex::KYRInvalidArgument) << bad;
    }
    EXPECT_THROW(FileTypeToRequestFormat(FT::DETERMINE), ex::KYRInvalidArgument);
    // ARCHIVE is told from its extensions like the others, yet it has no request format, so
    // callers must treat archives before converting.
    EXPECT_THROW(FileTypeToRequestFormat(FT::ARCHIVE), ex::KYRInvalidArgument);
}

// Writes the same numbers into a big-endian and a little-endian header and expects the same
// readings from both.
TEST(SegyTraceHeaderTest, FieldsInBothByteOrders) {
    SEGYTraceHeader big;
    // Positions count from 1, as in the SEG-Y standard, hence the at - 1. The value is written
    // from its top byte down: 1201 is 0x000004B1, so at position 189 a big-endian header gets 00
    // 00 04 B1 in bytes[188] to bytes[191], and a little-endian one gets B1 04 00 00.
    auto put = [](SEGYTraceHeader& h, int at, std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) {
            const int shift = 8 * (size - 1 - i);
            const int index = h.littleEndian ? at - 1 + size - 1 - i : at - 1 + i;
            h.bytes[static_cast<std::size_t>(index)] = static_cast<std::uint8_t>(value >> shift);
        }
    };
    SEGYTraceHeader little;
    little.littleEndian = true;
    for (auto* h : {&big, &little}) {
        put(*h, 189, 1201, 4);
        put(*h, 193, static_cast<std::uint32_t>(-7), 4);
        // The cast to 16 bits keeps the two's complement pattern, 0xFF9C; the getter has to extend
        // the sign to give -100 back and not 65436.
        put(*h, 71, static_cast<std::uint16_t>(-100), 2);
        put(*h, 181, 654321, 4);
        EXPECT_EQ(h->getInlineNumber(), 1201);
        EXPECT_EQ(h->getCrosslineNumber(), -7);
        EXPECT_EQ(h->getCoordinateScalar(), -100);
        // A negative scalar is a divisor, so -100 gives 1/100. Further down, 0 counts as 1 and a
        // positive 10 multiplies.
        EXPECT_DOUBLE_EQ(h->coordinateFactor(), 0.01);
        EXPECT_EQ(h->getEnsembleX(), 654321);
        EXPECT_NE(h->StringifyByteOrder().find("189-192 In-line number: 1201\n"), std::string::npos);
    }
    // Four bytes from position 238 would reach 241, one past the 240 bytes of a trace header;
    // position 0 lies before the first.
    EXPECT_THROW(big.int32At(238), ex::KYRInvalidArgument);
    EXPECT_THROW(big.int16At(0), ex::KYRInvalidArgument);
    put(big, 71, 0, 2);
    EXPECT_DOUBLE_EQ(big.coordinateFactor(), 1.0);
    put(big, 71, 10, 2);
    EXPECT_DOUBLE_EQ(big.coordinateFactor(), 10.0);
}

// A reader that opens no file. Its answers carry marks, the path or a fixed sample count, by which
// the test sees that a call arrived and with which argument.
struct RecordingReader : FileOperations {
    SEGYInfoPtr ParseSEGYHeader(const std::string& path) override {
        SEGYInfoPtr info(new SEGYInfo);
        info->file_path = path;
        return info;
    }
    SEGYInfoPtr ParseSEGYHeaderWithOptions(const SEGYInfo& settings) override {
        // Works on a copy, so the settings of the caller stay untouched; 42 marks the result as
        // coming from here.
        SEGYInfoPtr info(new SEGYInfo(settings));
        info->samples_z = 42;
        return info;
    }
    ParsedFeatureHeaderListPtr ParseGeneralFeatureHeader(const std::string&, int, KYR::Geometry::GeometryTypes) override {
        return ParsedFeatureHeaderListPtr(new ParsedFeatureHeaderList);
    }
};

// The static parse operations of NetworkInterface do no reading themselves but pass the call to
// the installed reader. With none installed they throw.
TEST(FileOperationsTest, StaticOperationsGoToTheInstalledReader) {
    // install returns the reader it replaces. It is kept and put back at the end, since the
    // installation outlasts this test and later ones in the same process would otherwise get the
    // recording reader.
    auto previous = FileOperations::install(nullptr);
    EXPECT_THROW(NetworkInterface::ParseSEGYHeader("a.sgy"), ex::KYRRuntimeException);
    FileOperations::install(std::make_shared<RecordingReader>());
    EXPECT_EQ(NetworkInterface::ParseSEGYHeader("a.sgy")->file_path, "a.sgy");
    SEGYInfoPtr settings(new SEGYInfo);
    settings->inline_no_bidx = 9;
    auto scanned = NetworkInterface::ParseSEGYHeaderWithOptions(settings);
    EXPECT_EQ(scanned->inline_no_bidx, 9);
    EXPECT_EQ(scanned->samples_z, 42);
    EXPECT_EQ(settings->samples_z, 0);  // the settings stay as they were
    // Null settings are refused before the reader could dereference them.
    EXPECT_THROW(NetworkInterface::ParseSEGYHeaderWithOptions(SEGYInfoPtr()), ex::KYRRuntimeException);
    EXPECT_TRUE(NetworkInterface::ParseGeneralFeatureHeader("l.shp", FT::SHAPEFILE, KYR::Geometry::GeometryTypes::MultiLine)->empty());
    FileOperations::install(previous);
}

// ---- resource pool -----------------------------------------------------------------------------

struct Counted {
    // The number the factory gave the object, starting at 1; it tells a reused object from a new
    // one.
    int serial;
};

// GoogleTest builds a fresh fixture for each test, so every test starts with an empty pool and
// made at 0.
struct PoolTest : ::testing::Test {
    std::atomic<int> made = 0;  // the factory runs on many threads at once
    // The factory captures this and counts in made, which is declared first and so outlives the
    // pool member. The pool sits behind a pointer so that a test can end it while a handle is
    // still out.
    boost::shared_ptr<KYR::Utils::ResourcePool<Counted>> pool{
        new KYR::Utils::ResourcePool<Counted>([this] { return boost::shared_ptr<Counted>(new Counted{++made}); })};
};

// A handle is a shared pointer whose last copy returns the object to the pool instead of deleting
// it.
TEST_F(PoolTest, ReusesReturnedResourcesInReturnOrder) {
    auto a = pool->acquire();
    auto b = pool->acquire();
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(made, 2);
    auto copy = a;
    a.reset();
    EXPECT_EQ(pool->idleCount(), 0u);  // a copy is still out
    copy.reset();
    b.reset();
    EXPECT_EQ(pool->idleCount(), 2u);
    // The handle is a temporary, so object 1 goes back at the end of this statement and queues
    // behind object 2. That is why the next acquire gets 2.
    EXPECT_EQ(pool->acquire()->serial, 1);  // returned first, handed out first
    auto second = pool->acquire();
    EXPECT_EQ(second->serial, 2);
    EXPECT_EQ(made, 2);
}

TEST_F(PoolTest, HandlesOutliveThePoolAndFactoryFailuresLeaveItUnchanged) {
    std::weak_ptr<int> alive;
    // What the factory throws must come through acquire unchanged and leave no idle entry behind.
    KYR::Utils::ResourcePool<int> failing([&]() -> boost::shared_ptr<int> { throw std::runtime_error("down"); });
    EXPECT_THROW(failing.acquire(), std::runtime_error);
    EXPECT_EQ(failing.idleCount(), 0u);
    // A default-made Factory is an empty std::function; calling it throws std::bad_function_call.
    KYR::Utils::ResourcePool<int> empty{KYR::Utils::ResourcePool<int>::Factory()};
    EXPECT_THROW(empty.acquire(), std::bad_function_call);

    auto handle = pool->acquire();
    pool.reset();
    EXPECT_EQ(handle->serial, 1);
    handle.reset();  // no pool to go back to: simply released
}

// Each handle lives for one statement, so at most eight are out at a time, one per thread. A pool
// that makes objects only when none is idle therefore makes eight at most, however the 1600 calls
// interleave.
TEST_F(PoolTest, ManyThreadsShareFewResources) {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([this] {
            for (int i = 0; i < 200; ++i) pool->acquire();
        });
    }
    // Destroying a jthread joins it. The counts below would otherwise be read while threads still
    // hold objects.
    threads.clear();
    EXPECT_LE(made, 8);
    // Whatever was made must be idle again; a smaller number would mean a lost object, a larger
    // one an object returned twice.
    EXPECT_EQ(pool->idleCount(), static_cast<std::size_t>(made.load()));
}

}  // namespace

namespace {

using namespace KYR::ClientUtils;

// The setters return the request itself, so one expression builds it and the result can be kept as
// a const value.
TEST(SectionRecordsTest, RequestsAreBuiltInOneExpressionAndCopiedApart) {
    auto srs = boost::make_shared<KYR::Geometry::SRS>();
    PropertySelection colouring;
    colouring.simplexPropertyName = "porosity";
    colouring.colorMapId = 12;
    const auto borehole = BoreHoleImageParameters(DiVaKey{7, 3, 1}, "multipoint z ((1 2 0))", "SFS", srs)
                              .scaleParameter(ScaleParameter1D(5000))
                              .propertySelection(colouring)
                              .dip(Dip(30))
                              .azimuth(Azimuth(90))
                              .projectZ(false)
                              .maxBoreDepth(Distance(1500));
    EXPECT_EQ(borehole.getMomakey(), (DiVaKey{7, 3, 1}));
    EXPECT_EQ(borehole.getGeometrySrs(), srs);
    EXPECT_EQ(borehole.getScaleParameter().getValue(), 5000);
    // getPropertySelection gives just the name; the colour map and the rest come from
    // getPropertySelectionDesc.
    EXPECT_EQ(borehole.getPropertySelection(), "porosity");
    EXPECT_EQ(borehole.getPropertySelectionDesc().getColorMapId(), 12);
    EXPECT_DOUBLE_EQ(borehole.getDip().getValue(), 30);
    EXPECT_DOUBLE_EQ(borehole.getAzimuth().getValue(), 90);
    EXPECT_FALSE(borehole.getProjectZ());
    EXPECT_DOUBLE_EQ(borehole.getMaxBoreDepth().getValue(), 1500);

    // One request per geometry: copies take their own geometry.
    auto copy = boost::make_shared<BoreHoleImageParameters>(borehole);
    copy->intersectionGeometry("multipoint z ((5 6 0))");
    EXPECT_EQ(borehole.getIntersectionGeometry(), "multipoint z ((1 2 0))");
    EXPECT_EQ(copy->getIntersectionGeometry(), "multipoint z ((5 6 0))");
    EXPECT_EQ(copy->getDip(), borehole.getDip());

    // Defaults: no key node, no colour scale, nothing fixed.
    const DiVaKey fresh;
    EXPECT_EQ(fresh, (DiVaKey{0, 0, -1}));
    // A null SRS is accepted and reads back as null, so users of the request have to check it.
    const SectionImageParameters section(fresh, "l", "SFS", nullptr);
    EXPECT_FALSE(section.getGeometrySrs());
    EXPECT_TRUE(section.getPropertySelection().empty());
    EXPECT_FALSE(section.getPointProjectionDistance().isSet());
    EXPECT_FALSE(section.getDepthRange().hasZmin());
    EXPECT_DOUBLE_EQ(section.getScaleParameter().getVerticalExaggeration(), 1);
    // The two bounds are tracked apart: setting zmax must not make zmin count as set.
    DepthRange range;
    range.zmax = -200;
    EXPECT_FALSE(range.hasZmin());
    EXPECT_DOUBLE_EQ(range.getZmax(), -200);
    const auto map = MapImageParameters(fresh, "l", "SFS", nullptr).depth(-500).direction(MapImageDirection::Right).distance(Distance(250));
    // The direction reads back as a signed number, -1 for Right, and the distance given above
    // reads back as the box width.
    EXPECT_EQ(map.getDirection(), -1);
    EXPECT_DOUBLE_EQ(map.getBoxWidth().getValue(), 250);
    EXPECT_FALSE(map.getScaleParameter().isSet());

    const auto image = OutputImageParameters("/out").templateFile("t.xml").legendTemplateFile("l.xml")
                           .additionalParameters("{}").outputImageType(KYR::ImageType::PDF).title("Cut A");
    EXPECT_EQ(image.getOutputPath(), "/out");
    EXPECT_EQ(image.getTitle(), "Cut A");
    EXPECT_EQ(image.getOutputImageType(), KYR::ImageType::PDF);
    OutputShapeParameters shape("/out");
    // A plain field, unlike title and jsonConfig, which are chained setters.
    shape.verticalExaggeration = 2;
    shape.title("Cut B").jsonConfig("{\"a\":1}");
    EXPECT_EQ(shape.getTitle(), "Cut B");
    EXPECT_EQ(shape.getJsonConfig(), "{\"a\":1}");
}

TEST(SectionRecordsTest, ImageTypesHaveTheirNames) {
    EXPECT_EQ(KYR::ImageType2String(KYR::ImageType::SVG), "SVG");
    EXPECT_EQ(KYR::ImageType2String(KYR::ImageType::PDF), "PDF");
    EXPECT_EQ(KYR::ImageType2String(KYR::ImageType::PNG), "PNG");
    // The cast makes a value outside the enumeration, which must be refused and not given some
    // name.
    EXPECT_THROW(KYR::ImageType2String(static_cast<KYR::ImageType>(3)), KYR::exceptions::KYRInvalidArgument);
}

}  // namespace

namespace {

using KYR::Geometry::SRS;

// An encoding is a kind number, a colon and the text or id. It must lead back to an equal SRS for
// the empty one and for each way of making one.
TEST(SrsValueTest, EncodingGivesTheSameSrsBack) {
    // The WKT holds a colon of its own ("x:y"), so decoding may split at the first colon only.
    const KYR::Geometry::SRSPtr values[] = {
        SRS::EmptySRS(), SRS::FromKYRSRSID(4326), SRS::FromWKT("GEOGCS[\"WGS 84\",DATUM[\"x:y\"]]"),
        SRS::FromPROJ4("+proj=utm +zone=32 +datum=WGS84"), SRS::FromESRIWKT("PROJCS[\"a\"]"),
    };
    for (const auto& srs : values) {
        const auto back = SRS::FromEncode(srs->encode());
        EXPECT_EQ(*back, *srs) << srs->encode();
    }
    // An empty reference and a null pointer both become the SRS of type 0, which callers can use
    // without a null check.
    EXPECT_EQ(SRS::FromRef(KYR::Geometry::KYRSRSRef())->getType(), 0);
    EXPECT_EQ(SRS::SafePtr(nullptr)->getType(), 0);
    EXPECT_EQ(SRS::EmptySRS()->ToString(), "<No SRS>");
    EXPECT_EQ(SRS::FromPROJ4("+proj=longlat")->ToString(), "+proj=longlat");

    // Refused are a missing colon, an empty value, ids that are negative, no number or followed by
    // letters (1:12abc), and kinds that do not exist. "22:x" must not pass as kind 2.
    for (const std::string bad : {"", "1", "1:", "1:x", "1:-5", "1:12abc", "5:text", "2:", "22:x", "x:1"}) {
        EXPECT_THROW(SRS::FromEncode(bad), KYR::exceptions::KYRInvalidArgument) << bad;
    }
    EXPECT_THROW(SRS::FromWKT(""), KYR::exceptions::KYRInvalidArgument);
}

}  // namespace

namespace {

using namespace KYR::ClientUtils;
using KYR::DataType;

// A constrained property is one object with two base faces: the property, and the constraint that
// lists its source columns and links them to keys.
TEST(ConstrainedDescTest, AConstrainedPropertyIsAPropertyAndAConstraint) {
    // Built the way a colour property is put together: columns, link, property, key.
    TableConstrainedAttributeDesc::SourceColumnMapPtr columns(new TableConstrainedAttributeDesc::SourceColumnMap);
    TableAttributeDescPtr hex(new TableAttributeDesc("m_coc_c", "otherdb.ref.colours", DataType::Text, 1, false, "", -1, -1));
    (*columns)["m_coc_c"] = hex;
    TableAttributeKeyDescPtr key(new TableAttributeKeyDesc("dummy_source_id", "otherdb.ref.colours", DataType::Bool, 1, true, ""));
    const TableConstrainedAttributeDesc source(columns, ForeignKey::TABLE);
    const ObjectPropertyDesc plain("m_coc", "", DataType::Color, 1, false, "", -1, -1);
    ConstrainedObjectPropertyDescPtr property(new ConstrainedObjectPropertyDesc(plain, source));
    property->AddForeignKeyColumn(columns->begin()->second, key);

    EXPECT_TRUE(property->isConstrained());
    EXPECT_EQ(property->getType(), DataType::Color);
    EXPECT_EQ(property->GetSourceTableName(), "otherdb.ref.colours");
    EXPECT_TRUE(property->GetSourceViewName().empty());
    EXPECT_EQ(property->GetSourceColumnNames(), std::vector<std::string>{"m_coc_c"});
    // The source columns are found whatever the case of the name, and the pointer handed in is
    // kept, not a copy of it.
    EXPECT_EQ(property->GetSourceColumns()->at("M_COC_C"), hex);
    ASSERT_EQ(property->GetForeignKeyColumns().size(), 1u);  // the column was there: linked, not added again
    EXPECT_EQ(property->GetSourceColumnNames().size(), 1u);

    // Either face finds the other.
    TableAttributeDescPtr asColumn = property;
    // A cast sideways, from one base to the other, which dynamic_pointer_cast can do because both
    // belong to the same object.
    TableConstrainedAttributeDescPtr asConstraint = boost::dynamic_pointer_cast<TableConstrainedAttributeDesc>(asColumn);
    ASSERT_TRUE(asConstraint);
    EXPECT_EQ(boost::dynamic_pointer_cast<ConstrainedObjectPropertyDesc>(asConstraint), property);
    EXPECT_TRUE(boost::dynamic_pointer_cast<ObjectPropertyDesc>(asColumn));

    // Copies share nothing; their link still names their own source column.
    auto copy = boost::dynamic_pointer_cast<ConstrainedObjectPropertyDesc>(property->clone());
    ASSERT_TRUE(copy);
    // Renaming the copy must reach its source columns and its keys, while the original, and the
    // column and key passed in at the start, keep otherdb.
    copy->changeDatabaseName("kyr");
    EXPECT_EQ(copy->GetSourceTableName(), "kyr.ref.colours");
    EXPECT_EQ(copy->sourceColumnDescs.at("m_coc_c")->tableName, "kyr.ref.colours");
    // Pointers are compared here: clone has to point the link at the cloned column. If it still
    // pointed at the old one, a change to the copy's columns would miss its link.
    EXPECT_EQ(copy->GetForeignKeyColumns()[0].column, copy->sourceColumnDescs.at("m_coc_c"));
    EXPECT_EQ(copy->GetForeignKeyColumns()[0].key->tableName, "kyr.ref.colours");
    EXPECT_EQ(property->GetSourceTableName(), "otherdb.ref.colours");
    EXPECT_EQ(hex->tableName, "otherdb.ref.colours");
    EXPECT_EQ(key->tableName, "otherdb.ref.colours");

    EXPECT_THROW(property->AddForeignKeyColumn(nullptr, key), KYR::exceptions::KYRRuntimeException);
}

// Only a name of three parts has a database to replace. A shorter one must not gain a prefix, and
// an empty one must stay empty.
TEST(ConstrainedDescTest, DatabaseChangeTouchesOnlyNamesWithADatabase) {
    struct Case {
        std::string before, after;
    };
    const Case cases[] = {
        {"otherdb.ref.units", "kyr.ref.units"},
        {"ref.units", "ref.units"},
        {"units", "units"},
        {"", ""},
    };
    for (const auto& c : cases) {
        ConstrainedSimplexPropertyDesc p;
        p.sourceTable = c.before;
        p.sourceView = c.before;
        p.changeDatabaseName("kyr");
        EXPECT_EQ(p.GetSourceTableName(), c.after);
        EXPECT_EQ(p.GetSourceViewName(), c.after);
    }
}

// The constructor takes several numbers and strings in a row, so the values differ from each other
// and a swapped pair would show.
TEST(ConstrainedDescTest, FullConstructorsPlaceEveryValue) {
    TableConstrainedAttributeDesc::SourceColumnMapPtr columns(new TableConstrainedAttributeDesc::SourceColumnMap);
    (*columns)["b"] = TableAttributeDescPtr(new TableAttributeDesc("b", "ref.t", DataType::Text, 1, false, "", 1, 11));
    (*columns)["A"] = TableAttributeDescPtr(new TableAttributeDesc("A", "ref.t", DataType::Int32, 1, false, "", 0, 10));
    const ConstrainedObjectPropertyDesc p("unit", "geo.c", DataType::Int64, 2, true, columns, ForeignKey::VIEW,
                                          "ref.t_view", "bigint", 5, 42);
    EXPECT_EQ(p.getName(), "unit");
    EXPECT_EQ(p.getTableName(), "geo.c");
    EXPECT_EQ(p.getType(), DataType::Int64);
    EXPECT_EQ(p.getDimension(), 2);
    EXPECT_TRUE(p.isNotNull());
    EXPECT_EQ(p.GetFKType(), ForeignKey::VIEW);
    EXPECT_EQ(p.GetSourceViewName(), "ref.t_view");
    EXPECT_EQ(p.getAlternativeType(), "bigint");
    EXPECT_EQ(p.getColIndex(), 5);
    EXPECT_EQ(p.getId(), 42);
    // No table name is passed in, only the view; "ref.t" comes from the source columns.
    EXPECT_EQ(p.GetSourceTableName(), "ref.t");
    // "b" was put in first, yet "A" leads, so the order of insertion does not count.
    EXPECT_EQ(p.GetSourceColumnNames(), (std::vector<std::string>{"A", "b"}));  // the map's order
    // Looks up by the id of a source column, 11 here, not by the property's own id of 42.
    EXPECT_EQ(p.sourceColumnById(11)->getName(), "b");

    const ObjectPropertyDesc o("depth", "geo.c", DataType::Double, 1, false, "", 3, 7);
    EXPECT_EQ(o.getColIndex(), 3);
    EXPECT_EQ(o.getId(), 7);
    EXPECT_FALSE(o.isConstrained());
}

}  // namespace
