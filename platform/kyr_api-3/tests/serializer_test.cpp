/*
 * Exercises the XML file format for feature class definitions and the check that decides whether a
 * definition can be inserted on a server. One builder makes a definition that fills many fields,
 * and the expectSame helpers compare it with what comes back after writing and reading. Further
 * tests feed hand-written XML of format versions 1 to 3, malformed input and failing writes, using
 * a per-test temporary directory where real files are needed. The fixture at the end sets up a
 * fake server with users, groups, a table, an SRS and one existing class. Definitions are checked
 * against the lists it returns, and one test carries an exported class through file, check and
 * creation.
 */
#include "kyr_api-3/fake_network.h"
#include "kyr_api-3/serializer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace {

using namespace KYR::ClientUtils;
namespace ex = KYR::exceptions;
namespace fs = std::filesystem;
using KYR::DataType;
using KYR::Geometry::GeometryTypes;
using KYR::Geometry::PropertyAlignments;

// Scratch directory that lives as long as the test's local variable. It must be created inside a
// running test, because the constructor takes the name of the current test from GoogleTest.
struct TempDir {
    TempDir() {
        // The process id keeps parallel test processes apart, and the test name keeps tests within
        // one process apart. Two TempDir objects in the same test would share one path, and the
        // second would empty the first.
        path = fs::temp_directory_path() /
               ("kyr_fcd_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are reused, so a run that ended without its destructor may have left files
        // under this same name. They would show up in entries() and break the exact comparisons.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(path)) names.push_back(e.path().filename().string());
        // directory_iterator gives no particular order, so sorting is what makes the result
        // comparable with a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }
    fs::path path;
};

std::string readAll(const fs::path& path) {
    // Binary mode keeps line endings as stored, so the result can be compared byte for byte with
    // the XML text held in memory.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeAll(const fs::path& path, const std::string& text) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the function returns.
    std::ofstream(path, std::ios::binary) << text;
}

// Sets name, type and table and leaves other fields as the constructor of T made them. T is named
// explicitly by the caller because it appears only in the return type, where it cannot be deduced.
template <typename T>
boost::shared_ptr<T> column(const std::string& name, DataType type, const std::string& table) {
    boost::shared_ptr<T> p(new T);
    p->name = name;
    p->type = type;
    p->tableName = table;
    return p;
}

// A definition using every part of the file layout, with texts that need escaping.
FeatureClassDetailedDescPtr richDefinition() {
    // The helpers below compare field by field, so a new field in the format needs a value here
    // and a comparison there. A field lost in the file reads back as its default, and a value
    // equal to that default would hide the loss.
    FeatureClassDetailedDescPtr d(new FeatureClassDetailedDesc);
    d->name = "Horizons \"A&B\" <Grüße>";
    // The id 17 is not expected back: the round trip test wants kInvalidId after reading, with
    // name and type kept.
    d->owner.reset(new Owner(17, Owner::GROUP, "geo team"));
    d->setGeomtype(GeometryTypes::Profile);
    d->setSrsRef(KYR::Geometry::KYRSRSRef(4326));
    d->tags = {FeatureClassTag::Default, FeatureClassTag::TexturedGeometry};
    d->zAxisDomain = ZAxisDomain::Time;
    d->isProtected = true;
    // Whitespace must survive exactly. An XML parser turns a literal CR LF into a single LF, so
    // the carriage return comes back only if it was written as a character reference.
    d->description = "first line\n\tsecond line  \r\n  ends with blanks  ";

    auto depth = column<ObjectPropertyDesc>("depth", DataType::Double, "geo.horizons");
    depth->dimension = 3;
    depth->notNull = true;
    depth->alternativeType = "double precision[]";
    depth->colIndex = 4;
    d->objectProperties[depth->name] = depth;

    // A constrained property takes its values from columns of another table. The map it goes into
    // holds pointers to the base type, so expectSameSource has to cast down to see these extra
    // fields.
    boost::shared_ptr<ConstrainedObjectPropertyDesc> unit(new ConstrainedObjectPropertyDesc);
    unit->name = "unit";
    unit->type = DataType::Int64;
    unit->constrained = true;
    unit->tableName = "geo.horizons";
    unit->sourceTable = "ref.units";
    // Listed order is not alphabetical: the order must survive.
    unit->sourceColumns = {"label", "code"};
    auto label = column<TableAttributeDesc>("label", DataType::Text, "ref.units");
    // This id is the key of the second alias of "unit" below. Source column ids are therefore kept
    // in the file, unlike the owner's id, or that alias would no longer point to its column.
    label->id = 901;
    auto code = column<TableAttributeDesc>("code", DataType::Int32, "ref.units");
    code->id = 902;
    // sourceColumns carries the order, while this map gives access by name. Both must list the
    // same names, since the comparison looks up linked columns here.
    unit->sourceColumnDescs = {{"label", label}, {"code", code}};
    unit->AddForeignKeyColumn(code, TableAttributeKeyDescPtr(new TableAttributeKeyDesc(
                                        "id", "ref.units", DataType::Int64, 1, true, "")));
    d->objectProperties[unit->name] = unit;
    // The outer key is the property name and the inner key says what the alias belongs to:
    // kOwnAliasKey for the property itself, 901 for the source column "label".
    d->objectPropertyAliases["unit"] = {
        {kOwnAliasKey, PropertyAliasPtr(new PropertyAlias("Einheit", AccessLevel{1, "read"}, false))},
        {901, PropertyAliasPtr(new PropertyAlias("Bezeichnung", AccessLevel{2, ""}, true))},
    };

    auto porosity = column<SimplexPropertyDesc>("porosity", DataType::Float, "geo.horizons_vx");
    porosity->alignment = PropertyAlignments::Cell;
    d->simplexProperties[porosity->name] = porosity;
    // Uses the constructor with a language code, so the language comparison has something other
    // than the two aliases of "unit" to work on.
    d->simplexPropertyAliases["porosity"] = {{kOwnAliasKey, PropertyAliasPtr(new PropertyAlias(3, "Porosität", "de"))}};
    auto flag = column<SimplexPropertyDesc>("flag", DataType::Bool, "");
    d->simplexProperties[flag->name] = flag;
    // The counterpart to "unit" that reads through a view: the source column belongs to
    // ref.facies_named, while the key belongs to the table ref.facies. Mixing up the two names
    // while writing or reading would show in expectSameSource.
    boost::shared_ptr<ConstrainedSimplexPropertyDesc> facies(new ConstrainedSimplexPropertyDesc);
    facies->name = "facies";
    facies->type = DataType::Int32;
    facies->sourceTable = "ref.facies";
    facies->sourceView = "ref.facies_named";
    facies->fkType = ForeignKey::VIEW;
    auto faciesName = column<TableAttributeDesc>("name", DataType::Text, "ref.facies_named");
    facies->sourceColumns = {"name"};
    facies->sourceColumnDescs = {{"name", faciesName}};
    facies->AddForeignKeyColumn(faciesName, TableAttributeKeyDescPtr(new TableAttributeKeyDesc(
                                                "facies_id", "ref.facies", DataType::Int64, 1, true, "")));
    d->simplexProperties[facies->name] = facies;

    // One kind with image data and a property, then one with just a name. Kinds are compared by
    // position, so their order in the file counts too.
    SubfeatureKindPtr kind(new SubfeatureKind);
    kind->name = "fault stick";
    kind->imageData = true;
    auto throwValue = column<ObjectPropertyDesc>("throw", DataType::Double, "geo.sticks");
    kind->objectProperties[throwValue->name] = throwValue;
    d->subfeatureKinds.push_back(kind);
    SubfeatureKindPtr empty(new SubfeatureKind);
    empty->name = "marker";
    d->subfeatureKinds.push_back(empty);
    return d;
}

// Uses EXPECT throughout, so one run reports every differing field of a column. The id is left out
// here and compared just for source columns, in expectSameSource.
void expectSameColumn(const TableAttributeDesc& a, const TableAttributeDesc& b) {
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.type, b.type) << a.name;
    EXPECT_EQ(a.tableName, b.tableName) << a.name;
    EXPECT_EQ(a.dimension, b.dimension) << a.name;
    EXPECT_EQ(a.notNull, b.notNull) << a.name;
    EXPECT_EQ(a.alternativeType, b.alternativeType) << a.name;
    EXPECT_EQ(a.colIndex, b.colIndex) << a.name;
    EXPECT_EQ(a.isConstrained(), b.isConstrained()) << a.name;
}

// Compares the constrained part of two properties, and does nothing more when both are plain. Like
// the other helpers it returns void, which the ASSERT macros require.
void expectSameSource(const TableAttributeDesc& p, const TableAttributeDesc& q) {
    const auto* pc = dynamic_cast<const TableConstrainedAttributeDesc*>(&p);
    const auto* qc = dynamic_cast<const TableConstrainedAttributeDesc*>(&q);
    // Fails if one side is constrained and the other is not. After this line a null pc implies a
    // null qc, so testing pc alone is enough. A failing ASSERT leaves this helper but not its
    // caller.
    ASSERT_EQ(pc == nullptr, qc == nullptr) << p.name;
    if (!pc) return;
    EXPECT_EQ(pc->sourceTable, qc->sourceTable);
    EXPECT_EQ(pc->sourceView, qc->sourceView);
    EXPECT_EQ(pc->fkType, qc->fkType);
    EXPECT_EQ(pc->sourceColumns, qc->sourceColumns);
    ASSERT_EQ(pc->sourceColumnDescs.size(), qc->sourceColumnDescs.size());
    // With equal sizes, finding each name of the first map in the second proves that the key sets
    // are the same, so no loop in the other direction is needed. The same reasoning holds for the
    // other map comparisons below.
    for (const auto& [columnName, c] : pc->sourceColumnDescs) {
        ASSERT_TRUE(qc->sourceColumnDescs.contains(columnName));
        EXPECT_EQ(c->id, qc->sourceColumnDescs.at(columnName)->id);
        EXPECT_EQ(c->type, qc->sourceColumnDescs.at(columnName)->type);
        EXPECT_EQ(c->tableName, qc->sourceColumnDescs.at(columnName)->tableName);
    }
    ASSERT_EQ(pc->foreignKeyColumns.size(), qc->foreignKeyColumns.size());
    for (std::size_t i = 0; i < pc->foreignKeyColumns.size(); ++i) {
        const auto& x = pc->foreignKeyColumns[i];
        const auto& y = qc->foreignKeyColumns[i];
        EXPECT_EQ(x.column->name, y.column->name);
        // Compares pointers, not contents: the reader must link the foreign key to the very object
        // stored in sourceColumnDescs. An equal copy would pass the name check above and fail
        // here.
        EXPECT_EQ(y.column, qc->sourceColumnDescs.at(y.column->name)) << "linked column is the source column";
        EXPECT_EQ(x.key->name, y.key->name);
        EXPECT_EQ(x.key->tableName, y.key->tableName);
        EXPECT_EQ(x.key->type, y.key->type);
    }
}

void expectSameObjectProperties(const ObjectPropertyMap& a, const ObjectPropertyMap& b) {
    ASSERT_EQ(a.size(), b.size());
    for (const auto& [name, p] : a) {
        ASSERT_TRUE(b.contains(name)) << name;
        expectSameColumn(*p, *b.at(name));
        expectSameSource(*p, *b.at(name));
    }
}

// Walks two levels, property name and then alias key, asserting size and presence at both before
// dereferencing, so a missing entry gives a message and not an exception from at().
void expectSameAliases(const std::map<std::string, PropertyAliasMap>& a, const std::map<std::string, PropertyAliasMap>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (const auto& [property, aliases] : a) {
        ASSERT_TRUE(b.contains(property)) << property;
        ASSERT_EQ(aliases.size(), b.at(property).size()) << property;
        for (const auto& [key, alias] : aliases) {
            ASSERT_TRUE(b.at(property).contains(key)) << property << " " << key;
            const auto& other = *b.at(property).at(key);
            EXPECT_EQ(alias->alias, other.alias);
            EXPECT_EQ(alias->language, other.language);
            EXPECT_EQ(alias->accessLevel, other.accessLevel);
            EXPECT_EQ(alias->constrainedColumn, other.constrainedColumn);
        }
    }
}

// Compares what the file is expected to carry. The owner's id is deliberately absent from the
// comparison, since it does not survive the round trip.
void expectSameDefinition(const FeatureClassDetailedDesc& a, const FeatureClassDetailedDesc& b) {
    EXPECT_EQ(a.name, b.name);
    // Both owners must be null or both set. As an ASSERT it also protects the dereferences of
    // b.owner below.
    ASSERT_EQ(a.owner == nullptr, b.owner == nullptr);
    if (a.owner) {
        EXPECT_EQ(a.owner->name, b.owner->name);
        EXPECT_EQ(a.owner->type, b.owner->type);
    }
    EXPECT_EQ(a.getGeomtype(), b.getGeomtype());
    EXPECT_EQ(a.getSrsRef(), b.getSrsRef());
    EXPECT_EQ(a.getTags(), b.getTags());
    EXPECT_EQ(a.zAxisDomain, b.zAxisDomain);
    EXPECT_EQ(a.isProtected, b.isProtected);
    EXPECT_EQ(a.description, b.description);
    expectSameObjectProperties(a.objectProperties, b.objectProperties);
    ASSERT_EQ(a.simplexProperties.size(), b.simplexProperties.size());
    for (const auto& [name, p] : a.simplexProperties) {
        ASSERT_TRUE(b.simplexProperties.contains(name)) << name;
        expectSameColumn(*p, *b.simplexProperties.at(name));
        expectSameSource(*p, *b.simplexProperties.at(name));
        // Alignment exists on simplex properties alone, which is why this loop is written out and
        // does not go through expectSameObjectProperties.
        EXPECT_EQ(p->alignment, b.simplexProperties.at(name)->alignment);
    }
    expectSameAliases(a.objectPropertyAliases, b.objectPropertyAliases);
    expectSameAliases(a.simplexPropertyAliases, b.simplexPropertyAliases);
    ASSERT_EQ(a.subfeatureKinds.size(), b.subfeatureKinds.size());
    for (std::size_t i = 0; i < a.subfeatureKinds.size(); ++i) {
        EXPECT_EQ(a.subfeatureKinds[i]->name, b.subfeatureKinds[i]->name);
        EXPECT_EQ(a.subfeatureKinds[i]->allowsImageData(), b.subfeatureKinds[i]->allowsImageData());
        expectSameObjectProperties(a.subfeatureKinds[i]->objectProperties, b.subfeatureKinds[i]->objectProperties);
    }
}

TEST(DefinitionFileTest, WrittenDefinitionsReadBackTheSame) {
    TempDir dir;
    const auto file = (dir.path / "classes.fcdxml").string();
    auto list = makeList<FeatureClassDetailedDesc>();
    list->push_back(richDefinition());
    list->push_back(nullptr);  // skipped
    FeatureClassDetailedDescPtr bare(new FeatureClassDetailedDesc);  // no owner, SRS or properties
    bare->name = "points";
    list->push_back(bare);

    Serializer::FeatureClassDescsToFile(file, list);
    const auto read = Serializer::FeatureClassDescsFromFile(file);
    // Three entries go in and two come out because of the null one. The indexes shift accordingly:
    // "points" is entry 2 of the list but entry 1 of the result.
    ASSERT_EQ(read->size(), 2u);
    expectSameDefinition(*(*list)[0], *(*read)[0]);
    expectSameDefinition(*bare, *(*read)[1]);
    EXPECT_FALSE((*read)[1]->getSrsRef().isSet());
    // Server ids stay behind: the file describes a class for any server.
    EXPECT_EQ((*read)[0]->owner->id, KYR::kInvalidId);

    // Writing what was read gives the same text, and an empty list is a valid file too.
    EXPECT_EQ(Serializer::FeatureClassDescsToXml(*read), readAll(file));
    // Writes over the file from above, so this also covers replacing an existing file, and the
    // directory must still hold a single entry afterwards.
    Serializer::FeatureClassDescsToFile(file, makeList<FeatureClassDetailedDesc>());
    EXPECT_TRUE(Serializer::FeatureClassDescsFromFile(file)->empty());
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"classes.fcdxml"});  // no temporary file left
}

// Data types are written as their codes; files of format version 1, which numbered them 0 to 9,
// are read into today's codes.
TEST(DefinitionFileTest, DataTypesKeepTheirMeaningAcrossFormatVersions) {
    FeatureClassDetailedDescPtr d(new FeatureClassDetailedDesc);
    d->name = "wells";
    d->objectProperties["depth"] = column<ObjectPropertyDesc>("depth", DataType::Double, "");
    // Code 7 shows why the version matters: today it is Double, while in version 1 it meant Date
    // and Double was 5. Reading old files without conversion would silently change types.
    EXPECT_NE(Serializer::FeatureClassDescsToXml({d}).find("dataType=\"7\""), std::string::npos);

    const std::vector<std::pair<int, DataType>> version1 = {
        {1, DataType::Bool}, {2, DataType::Int32}, {3, DataType::Int64},  {4, DataType::Float},
        {5, DataType::Double}, {6, DataType::Text}, {7, DataType::Date}, {8, DataType::Binary},
        {9, DataType::Color}};
    for (const auto& [code, type] : version1) {
        // The code is placed in two attributes, dataType and keyDataType, because both need the
        // conversion. The sourceTable attribute is what makes the reader build a constrained
        // property, which the cast below relies on.
        const std::string text = "<FeatureClassDescriptions version=\"1\"><FeatureClass name=\"a\" geometryType=\"1\">"
                                 "<ObjectProperty name=\"p\" dataType=\"" + std::to_string(code) +
                                 "\" sourceTable=\"t\"><SourceColumn name=\"c\"/>"
                                 "<ForeignKey column=\"c\" key=\"id\" keyDataType=\"" + std::to_string(code) +
                                 "\"/></ObjectProperty></FeatureClass></FeatureClassDescriptions>";
        const auto read = Serializer::FeatureClassDescsFromXml(text, "old.fcdxml");
        const auto& p = read->at(0)->objectProperties.at("p");
        EXPECT_EQ(p->type, type) << code;
        const auto* constrained = dynamic_cast<const ConstrainedObjectPropertyDesc*>(p.get());
        ASSERT_NE(constrained, nullptr);
        EXPECT_EQ(constrained->sourceColumnDescs.at("c")->type, DataType::Unknown);  // absent: unknown
        EXPECT_EQ(constrained->foreignKeyColumns.at(0).key->type, type) << code;
    }
    // 10 is the first number past the version 1 range, so it must be refused and not be taken for
    // one of today's codes.
    EXPECT_THROW(Serializer::FeatureClassDescsFromXml("<FeatureClassDescriptions version=\"1\"><FeatureClass name=\"a\" "
                                                      "geometryType=\"1\"><ObjectProperty name=\"p\" dataType=\"10\"/>"
                                                      "</FeatureClass></FeatureClassDescriptions>",
                                                      "old.fcdxml"),
                 KYR::exceptions::FileOpenProblem);
}

// Tags are written as a set; files before format version 3 held one number per class, whose 2
// kept its meaning and whose 1 (a snapshot copy) reads as the default tag.
TEST(DefinitionFileTest, TagsKeepTheirMeaningAcrossFormatVersions) {
    using Tags = std::set<FeatureClassTag>;
    FeatureClassDetailedDescPtr d(new FeatureClassDetailedDesc);
    d->name = "wells";
    // The empty set is the delicate case. A version 3 class without the attribute reads as the
    // default tag, as the table below shows, so the writer has to state an empty set explicitly
    // for it to come back empty.
    for (const Tags& tags : {Tags{FeatureClassTag::Default}, Tags{FeatureClassTag::ShapefileCollection},
                             Tags{FeatureClassTag::Default, FeatureClassTag::TexturedGeometry}, Tags{}}) {
        d->tags = tags;
        const auto read = Serializer::FeatureClassDescsFromXml(Serializer::FeatureClassDescsToXml({d}), "x.fcdxml");
        EXPECT_EQ(read->at(0)->getTags(), tags) << Serializer::FeatureClassDescsToXml({d});
    }
    // Versions 1 and 2 use the attribute "tag" with one number, version 3 uses "tags" with a list
    // separated by blanks. The list "2 0" gives the same set as "0 2" would, and a missing
    // attribute means the default tag in both forms.
    const struct {
        std::string version, attribute;
        Tags tags;
    } files[] = {
        {"2", "tag=\"0\"", {FeatureClassTag::Default}},
        {"2", "tag=\"1\"", {FeatureClassTag::Default}},
        {"1", "tag=\"2\"", {FeatureClassTag::ShapefileCollection}},
        {"2", "", {FeatureClassTag::Default}},
        {"3", "tags=\"2 0\"", {FeatureClassTag::Default, FeatureClassTag::ShapefileCollection}},
        {"3", "", {FeatureClassTag::Default}},
    };
    for (const auto& f : files) {
        const std::string text = "<FeatureClassDescriptions version=\"" + f.version + "\"><FeatureClass name=\"a\" geometryType=\"1\" " +
                                 f.attribute + "/></FeatureClassDescriptions>";
        EXPECT_EQ(Serializer::FeatureClassDescsFromXml(text, "x.fcdxml")->at(0)->getTags(), f.tags) << text;
    }
    // The first two mix the attribute of one version with the number of another, the third uses a
    // number beyond the old 0 to 2, and the last has a valid tag followed by an unknown one. Each
    // text stops before the closing of the element, which is added below.
    for (const std::string wrong : {"version=\"3\"><FeatureClass name=\"a\" geometryType=\"1\" tag=\"1\"",
                                    "version=\"2\"><FeatureClass name=\"a\" geometryType=\"1\" tags=\"1\"",
                                    "version=\"2\"><FeatureClass name=\"a\" geometryType=\"1\" tag=\"3\"",
                                    "version=\"3\"><FeatureClass name=\"a\" geometryType=\"1\" tags=\"0 7\""}) {
        EXPECT_THROW(Serializer::FeatureClassDescsFromXml("<FeatureClassDescriptions " + wrong + "/></FeatureClassDescriptions>",
                                                          "x.fcdxml"),
                     KYR::exceptions::FileOpenProblem)
            << wrong;
    }
}

// A definition whose SRS was replaced by the full entry of the SRS list carries its texts.
TEST(DefinitionFileTest, AnSrsWithItsTextsKeepsThem) {
    FeatureClassDetailedDescPtr d(new FeatureClassDetailedDesc);
    d->name = "wells";
    boost::shared_ptr<KYR::Geometry::SRSItemDesc> item(new KYR::Geometry::SRSItemDesc);
    item->id = 31;
    item->name = "ETRS89 / UTM 32N";
    item->codeType = "EPSG";
    item->codeValue = "25832";
    // Puts the full entry in place of a bare reference. SRSItemDesc derives from the type getSrs()
    // points to, so the cast after reading tells whether the texts came back or just the id.
    d->getGeometryColumn()->setSrs(item);
    const auto read = Serializer::FeatureClassDescsFromXml(Serializer::FeatureClassDescsToXml({d}), "x.fcdxml");
    const auto* back = dynamic_cast<const KYR::Geometry::SRSItemDesc*>(read->at(0)->getSrs().get());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(*back, *item);

    // A reference alone stays a reference; texts need the id they describe.
    d->setSrsRef(KYR::Geometry::KYRSRSRef(31));
    const auto plain = Serializer::FeatureClassDescsFromXml(Serializer::FeatureClassDescsToXml({d}), "x.fcdxml");
    EXPECT_EQ(dynamic_cast<const KYR::Geometry::SRSItemDesc*>(plain->at(0)->getSrs().get()), nullptr);
    EXPECT_EQ(plain->at(0)->getSrsRef().id, 31);
    // Written as try and catch because the message matters as well as the type. ADD_FAILURE is
    // reached if nothing is thrown, and an exception of another type escapes and fails the test.
    try {
        Serializer::FeatureClassDescsFromXml("<FeatureClassDescriptions version=\"2\"><FeatureClass name=\"a\" "
                                             "geometryType=\"1\" srsCode=\"4326\"/></FeatureClassDescriptions>",
                                             "x.fcdxml");
        ADD_FAILURE() << "accepted SRS texts without an SRS";
    } catch (const KYR::exceptions::FileOpenProblem& e) {
        EXPECT_NE(std::string(e.what()).find("SRS texts without"), std::string::npos) << e.what();
    }
}

TEST(DefinitionFileTest, MalformedFilesAreRefusedWithTheirReason) {
    const std::string head = "<?xml version=\"1.0\"?>\n<FeatureClassDescriptions version=\"2\">\n";
    const std::string tail = "</FeatureClassDescriptions>\n";
    auto wrap = [&](const std::string& body) { return head + body + tail; };
    // The reason is a fragment that must occur in the message, so the wording around it may change
    // freely.
    struct Case {
        std::string text;
        std::string reason;
    };
    // Each text is meant to fail for the one reason beside it, so the rest of it has to stay valid
    // when the format changes. Some rows mark less obvious rules: "Depth" and "DEPTH" count as the
    // same property, a source table demands a source column, and a number of twenty nines, too
    // large for 64 bits, is reported like one with stray letters.
    const Case cases[] = {
        {"", "not well-formed"},
        {"<FeatureClassDescriptions version=\"1\"><FeatureClass name=\"a\" geometryType=\"1\">", "not well-formed"},
        {"<Classes version=\"1\"/>", "root element"},
        {"<FeatureClassDescriptions/>", "lacks the attribute \"version\""},
        {"<FeatureClassDescriptions version=\"4\"/>", "unsupported format version \"4\""},
        {wrap("<Class name=\"a\"/>"), "unexpected element <Class>"},
        {wrap("stray text"), "unexpected text"},
        {wrap("<FeatureClass geometryType=\"1\"/>"), "lacks the attribute \"name\""},
        {wrap("<FeatureClass name=\"\" geometryType=\"1\"/>"), "needs a name"},
        {wrap("<FeatureClass name=\"a\" geometryType=\"5\"/>"), "unknown geometry type 5"},
        {wrap("<FeatureClass name=\"a\" geometryType=\"12\"/>"), "unknown geometry type 12"},
        {wrap("<FeatureClass name=\"a\" geometryType=\"1\" srs=\"12x\"/>"), "not a whole number: \"12x\""},
        {wrap("<FeatureClass name=\"a\" geometryType=\"1\" srs=\"99999999999999999999\"/>"), "not a whole number"},
        {wrap("<FeatureClass name=\"a\" geometryType=\"1\" protected=\"yes\"/>"), "true or false"},
        {wrap("<FeatureClass name=\"a\" geometryType=\"1\" ownerType=\"1\"/>"), "without \"owner\""},
        {wrap("<FeatureClass name=\"a\" geometryType=\"1\" owner=\"x\" ownerType=\"2\"/>"), "\"ownerType\" must be 0 or 1"},
        {wrap("<FeatureClass name=\"a\" geometryType=\"1\" colour=\"red\"/>"), "unknown attribute \"colour\""},
        {wrap("<FeatureClass name=\"a\" geometryType=\"1\"><ObjectProperty name=\"p\" dataType=\"42\"/></FeatureClass>"),
         "out of range: 42"},
        {wrap("<FeatureClass name=\"a\" geometryType=\"1\"><ObjectProperty name=\"p\"/></FeatureClass>"),
         "lacks the attribute \"dataType\""},
        {wrap("<FeatureClass name=\"a\" geometryType=\"1\"><ObjectProperty name=\"p\" dataType=\"5\" dimension=\"0\"/>"
              "</FeatureClass>"),
         "at least 1"},
        {wrap("<FeatureClass name=\"a\" geometryType=\"1\"><ObjectProperty name=\"Depth\" dataType=\"5\"/>"
              "<ObjectProperty name=\"DEPTH\" dataType=\"5\"/></FeatureClass>"),
         "given twice"},
        {wrap("<FeatureClass name=\"a\" geometryType=\"1\"><ObjectProperty name=\"u\" dataType=\"3\" sourceTable=\"t\"/>"
              "</FeatureClass>"),
         "needs a source column"},
        {wrap("<FeatureClass name=\"a\" geometryType=\"1\"><ObjectProperty name=\"p\" dataType=\"5\">"
              "<SourceColumn name=\"c\"/></ObjectProperty></FeatureClass>"),
         "unexpected element <SourceColumn>"},
        {wrap("<FeatureClass name=\"a\" geometryType=\"1\"><SimplexProperty name=\"u\" dataType=\"3\" sourceTable=\"t\">"
              "<SourceColumn name=\"c\"/><ForeignKey column=\"d\" key=\"id\"/></SimplexProperty></FeatureClass>"),
         "must name one of the source columns"},
        {wrap("<FeatureClass name=\"a\" geometryType=\"1\"><ObjectProperty name=\"u\" dataType=\"3\" sourceTable=\"t\" "
              "fkType=\"7\"><SourceColumn name=\"c\"/></ObjectProperty></FeatureClass>"),
         "out of range: 7"},
        {wrap("<FeatureClass name=\"a\" geometryType=\"1\"><SimplexProperty name=\"p\" dataType=\"5\">"
              "<Alias key=\"-1\" text=\"x\"/><Alias key=\"-1\" text=\"y\"/></SimplexProperty></FeatureClass>"),
         "alias key -1 given twice"},
        {wrap("<FeatureClass name=\"a\" geometryType=\"1\"><SimplexProperty name=\"p\" dataType=\"5\" alignment=\"2\"/>"
              "</FeatureClass>"),
         "out of range: 2"},
        {wrap("<FeatureClass name=\"a\" geometryType=\"1\"><Description>x<b/></Description></FeatureClass>"),
         "text only"},
        // Entity declarations (and with them entity expansion) are not accepted at all.
        {"<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">]>"
         "<FeatureClassDescriptions version=\"1\"><FeatureClass name=\"&b;\" geometryType=\"1\"/>"
         "</FeatureClassDescriptions>",
         "document type"},
        {"<?xml version=\"1.0\"?><!DOCTYPE r SYSTEM \"file:///etc/passwd\"><FeatureClassDescriptions version=\"1\"/>",
         "document type"},
    };
    for (const auto& c : cases) {
        try {
            Serializer::FeatureClassDescsFromXml(c.text, "test.fcdxml");
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const ex::FileOpenProblem& error) {
            const std::string message = error.what();
            // The second argument of FeatureClassDescsFromXml is the name that messages use for
            // the source, so a user with several files can tell which one is at fault.
            EXPECT_NE(message.find("test.fcdxml"), std::string::npos) << message;
            EXPECT_NE(message.find(c.reason), std::string::npos) << message << "\nexpected: " << c.reason;
        }
    }

    // The line of the fault is named.
    try {
        Serializer::FeatureClassDescsFromXml(wrap("\n\n<FeatureClass name=\"a\" geometryType=\"0\"/>"), "f");
        ADD_FAILURE();
    } catch (const ex::FileOpenProblem& error) {
        EXPECT_NE(std::string(error.what()).find("(line 5)"), std::string::npos) << error.what();
    }
}

// Failures of several kinds are aimed at an existing file, whose content and directory are
// examined once after all of them.
TEST(DefinitionFileTest, FailedWritesLeaveTheEarlierFile) {
    TempDir dir;
    const auto file = dir.path / "classes.fcdxml";
    writeAll(file, "earlier content");

    auto bad = makeList<FeatureClassDetailedDesc>();
    bad->push_back(richDefinition());
    // The first name holds a control character that XML 1.0 cannot represent, even escaped. The
    // others are malformed UTF-8: a lead byte followed by "(", the first two bytes of a three-byte
    // sequence, an encoded surrogate, and a two-byte form of a character that fits in one. Writing
    // them would produce a file that a conforming parser rejects.
    const std::string unwritable[] = {std::string("tab\x01", 4), "broken \xC3(", "cut \xE2\x82", "surrogate \xED\xA0\x80",
                                      "overlong \xC0\xAF"};
    for (const auto& name : unwritable) {
        (*bad)[0]->name = name;
        EXPECT_THROW(Serializer::FeatureClassDescsToFile(file.string(), bad), ex::KYRInvalidArgument) << name;
    }
    // A null list is an error, in contrast to a null entry within a list, which is skipped.
    EXPECT_THROW(Serializer::FeatureClassDescsToFile(file.string(), nullptr), ex::KYRInvalidArgument);
    // The list is valid here and the directory is what is missing, so the failure is reported as a
    // file problem and not as a bad argument.
    EXPECT_THROW(Serializer::FeatureClassDescsToFile((dir.path / "missing" / "x.fcdxml").string(), makeList<FeatureClassDetailedDesc>()),
                 ex::FileOpenProblem);
    EXPECT_EQ(readAll(file), "earlier content");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"classes.fcdxml"});

    // A missing file has its own exception type. The directory below does exist, so it is reported
    // as FileOpenProblem with a reason.
    EXPECT_THROW(Serializer::FeatureClassDescsFromFile((dir.path / "none.fcdxml").string()), ex::FileNotExists);
    try {
        Serializer::FeatureClassDescsFromFile(dir.path.string());
        ADD_FAILURE() << "a directory was read";
    } catch (const ex::FileOpenProblem& error) {
        EXPECT_NE(std::string(error.what()).find("is not a file"), std::string::npos) << error.what();
    }
}

// ---- insert check against a server ----------------------------------------------------------

struct InsertCheckFixture : ::testing::Test {
    // Order matters: users, groups and the table must be on the server before "ann" connects and
    // works with them. She belongs to "geo" but not to "others", which gives the owner checks one
    // reachable and one unreachable group.
    void SetUp() override {
        server = FakeServer::create();
        server->addUser("ann", "pw");
        server->addGroup("geo", {"ann"});
        server->addGroup("others");
        TableDescription units;
        units.schema = "ref";
        units.tableName = "units";
        units.fullTableName = "ref.units";
        units.keyType = DataType::Int64;
        units.keyColumn = "id";
        server->addTable(units, {{"id", DataType::Int64}, {"code", DataType::Text}, {"label", DataType::Text}});

        auto admin = server->connection("admin", "admin");
        admin->connect();
        KYR::Geometry::SRSItemDesc srs;
        srs.name = "WGS 84";
        srs.codeType = "EPSG";
        srs.codeValue = "4326";
        srs.proj4 = "+proj=longlat +datum=WGS84 +no_defs";
        // The server assigns the id, so it is kept for the tests and not written as a constant.
        registeredSrs = admin->InsertSRS(srs)->id;

        con = server->connection("ann", "pw");
        con->connect();
        // The one class present at the start of a test. It belongs to ann, so the name "wells" is
        // taken for her but free for the group "geo".
        FeatureClassDetailedDesc wells;
        wells.name = "wells";
        wells.owner = con->getCurrentKYRUser();
        con->CreateFeatureClass(wells);
    }

    // The owner gets an invalid id, just as in a definition read from a file, so the check has to
    // find owners by name and type.
    FeatureClassDetailedDescPtr definition(const std::string& name, const std::string& owner,
                                           Owner::OwnerType type = Owner::USER) {
        FeatureClassDetailedDescPtr d(new FeatureClassDetailedDesc);
        d->name = name;
        d->owner.reset(new Owner(KYR::kInvalidId, type, owner));
        return d;
    }

    // Fetches the three lists anew on each call, so a check sees the server as it is at that
    // moment.
    void check(const FeatureClassDetailedDescPtr& d) {
        Serializer::TestInsertIsValid(d, con, con->GetOwners(), con->ListFeatureClasses(), con->ListAllSRS());
    }

    FakeServerPtr server;
    boost::shared_ptr<FakeNetwork> con;
    KYR::Id registeredSrs = KYR::kInvalidId;
};

TEST_F(InsertCheckFixture, EachObstacleIsReportedAsItsKind) {
    // Returns a function that adds a constrained property to a definition. The inner lambda copies
    // table and columns, because the parameters are gone by the time it is called.
    auto constrainedOn = [](const std::string& table, std::vector<std::string> columns) {
        return [table, columns](FeatureClassDetailedDesc& d) {
            boost::shared_ptr<ConstrainedObjectPropertyDesc> p(new ConstrainedObjectPropertyDesc);
            p->name = "unit";
            p->constrained = true;
            p->sourceTable = table;
            p->sourceColumns = columns;
            d.objectProperties[p->name] = p;
        };
    };
    auto passes = [&](const FeatureClassDetailedDescPtr& d) { EXPECT_NO_THROW(check(d)); };

    {
        SCOPED_TRACE("valid: a new name, an existing name of another owner, a registered SRS, reachable columns");
        passes(definition("horizons", "ann"));
        passes(definition("wells", "geo", Owner::GROUP));
        // "ANN" here and "LABEL" below differ from the server's spelling in case alone and must
        // still match.
        auto d = definition("faults", "ANN");
        d->setSrsRef(KYR::Geometry::KYRSRSRef(registeredSrs));
        constrainedOn("ref.units", {"LABEL", "code"})(*d);
        passes(d);
    }
    {
        SCOPED_TRACE("owner");
        // Two different obstacles with one result: "bob" does not exist, while "others" exists but
        // ann is not a member. The exception must carry the name and whether a group was meant.
        for (const auto& [name, type] : {std::pair{"bob", Owner::USER}, std::pair{"others", Owner::GROUP}}) {
            try {
                check(definition("horizons", name, type));
                ADD_FAILURE() << name;
            } catch (const ex::OwnerNotAvailable& error) {
                EXPECT_EQ(error.ownerName, name);
                EXPECT_EQ(error.ownerIsGroup, type == Owner::GROUP);
            }
        }
        auto ownerless = definition("horizons", "");
        ownerless->owner.reset();
        EXPECT_THROW(check(ownerless), ex::OwnerNotAvailable);
    }
    {
        SCOPED_TRACE("name in use");
        try {
            // The clash with "wells" is found regardless of case, and the exception repeats the
            // spelling of the definition, not that of the server.
            check(definition("WELLS", "ann"));
            ADD_FAILURE();
        } catch (const ex::FeatureClassInUse& error) {
            EXPECT_EQ(error.featureClassName, "WELLS");
        }
    }
    {
        SCOPED_TRACE("SRS");
        auto d = definition("horizons", "ann");
        d->setSrsRef(KYR::Geometry::KYRSRSRef(registeredSrs + 1000));
        try {
            check(d);
            ADD_FAILURE();
        } catch (const ex::SRSNotAvailable& error) {
            // A bare reference has no name to show, so the exception gives the id as text.
            EXPECT_EQ(error.srsName, std::to_string(registeredSrs + 1000));
        }
    }
    {
        SCOPED_TRACE("constrained sources");
        auto d = definition("horizons", "ann");
        constrainedOn("ref.missing", {"code"})(*d);
        try {
            check(d);
            ADD_FAILURE();
        } catch (const ex::SourceTableNotAvailable& error) {
            EXPECT_EQ(error.table, "ref.missing");
            EXPECT_FALSE(error.errorText.empty());
        }
        // a constrained property of a subfeature kind is checked as well
        auto e = definition("horizons", "ann");
        SubfeatureKindPtr kind(new SubfeatureKind);
        kind->name = "stick";
        // constrainedOn fills a feature class, not a subfeature kind, so the property is built in
        // this throwaway object and its map is then copied over.
        FeatureClassDetailedDesc holder;
        // "code" exists and "colour" does not, so the check has to go past the first column and
        // name the one that is missing.
        constrainedOn("ref.units", {"code", "colour"})(holder);
        kind->objectProperties = holder.objectProperties;
        e->subfeatureKinds.push_back(kind);
        try {
            check(e);
            ADD_FAILURE();
        } catch (const ex::SourceColumnNotAvailable& error) {
            EXPECT_EQ(error.table, "ref.units");
            EXPECT_EQ(error.column, "colour");
        }
    }
    {
        SCOPED_TRACE("a server failure while listing columns is the table's failure");
        auto d = definition("horizons", "ann");
        constrainedOn("ref.units", {"code"})(*d);
        // Arms a failure for the next ListAllColumnsEx call, so it has to stand directly before
        // the check that triggers it. The NoConnection error must arrive as
        // SourceTableNotAvailable with the server's text preserved.
        server->failNextWith<ex::NoConnection>("ListAllColumnsEx", "server gone");
        try {
            check(d);
            ADD_FAILURE();
        } catch (const ex::SourceTableNotAvailable& error) {
            EXPECT_EQ(error.errorText, "server gone");
        }
    }
    try {
        // Calls the serializer directly because check() has no way to pass a null list.
        Serializer::TestInsertIsValid(definition("x", "ann"), con, nullptr, con->ListFeatureClasses(), con->ListAllSRS());
        ADD_FAILURE();
    } catch (const ex::KYRRuntimeException& error) {
        EXPECT_STREQ(error.what(), "invalid pointer");
    }
}

TEST_F(InsertCheckFixture, DefinitionsReadFromAFileCanBeCheckedAndCreated) {
    TempDir dir;
    const auto file = (dir.path / "export.fcdxml").string();
    // Index 0 is the class "wells" that SetUp created.
    auto detailed = con->GetFeatureClassDescription(*(*con->ListFeatureClasses())[0]);
    auto list = makeList<FeatureClassDetailedDesc>();
    list->push_back(detailed);
    Serializer::FeatureClassDescsToFile(file, list);

    auto read = Serializer::FeatureClassDescsFromFile(file);
    ASSERT_EQ(read->size(), 1u);
    // Unchanged, the definition collides with the class it was exported from. This also shows that
    // the owner was recognised by name after its id was dropped.
    EXPECT_THROW(check((*read)[0]), ex::FeatureClassInUse);
    (*read)[0]->name = "wells_copy";
    // No EXPECT is needed: an exception from here would end the test as failed.
    check((*read)[0]);
    auto created = con->CreateFeatureClass(*(*read)[0]);
    // The full name is made of owner and class name, so "ann." confirms that the new class went to
    // the owner named in the file.
    EXPECT_EQ(created->getFullName(), "ann.wells_copy");
}

}  // namespace
