// The SRS family, the geometry column of feature class descriptions, the by-kind views of
// subfeature properties and aliases, and the small helpers the GUI takes from the library.
#include "kyr_api-3/helpers.h"
#include "kyr_api-3/records.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <cctype>
#include <set>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace {

using namespace KYR::ClientUtils;
using KYR::DataType;
using KYR::Geometry::GeometryTypes;
using KYR::Geometry::KYRSRSRef;
using KYR::Geometry::SRS;
using KYR::Geometry::SRSItemDesc;
using KYR::Geometry::SRSPtr;

// Id 12 is what the tests below expect in "1:12" and in references to this item; it is separate
// from the EPSG code 4326.
SRSItemDesc wgs84() {
    SRSItemDesc item;
    item.id = 12;
    item.name = "WGS 84";
    item.codeType = "EPSG";
    item.codeValue = "4326";
    return item;
}

// Checks that the type of an SRS object, its encoded text and its equality agree however the
// object was made. For a registered SRS the encoded text is "1:" followed by the id, so "1:7" and
// id 7 lead to the same reference.
TEST(SrsFamilyTest, RegisteredSrsAreReferencesWhateverTheirSource) {
    // Every registered SRS the library makes is a KYRSRSRef that callers can tell by its type.
    const SRSPtr made[] = {SRS::FromKYRSRSID(7), SRS::FromRef(KYRSRSRef(7)), SRS::FromEncode("1:7")};
    for (const auto& srs : made) {
        ASSERT_EQ(srs->getType(), SRS::Reference);
        const auto* ref = dynamic_cast<const KYRSRSRef*>(srs.get());
        // Fatal, because the next lines dereference the pointer.
        ASSERT_NE(ref, nullptr);
        EXPECT_EQ(ref->getID(), 7);
        EXPECT_EQ(srs->ToString(), "SRS 7");
    }
    // An item of the SRS list is itself a registered SRS, equal to a plain reference to it.
    const SRSPtr item(new SRSItemDesc(wgs84()));
    EXPECT_EQ(item->getType(), SRS::Reference);
    EXPECT_NE(dynamic_cast<const KYRSRSRef*>(item.get()), nullptr);
    EXPECT_EQ(item->encode(), "1:12");
    EXPECT_EQ(item->ToString(), "EPSG:4326 (WGS 84)");
    // Equality goes by the registered id: the plain reference has neither the name nor the code of
    // the item and still equals it.
    EXPECT_EQ(*item, *SRS::FromKYRSRSID(12));
    EXPECT_EQ(*SRS::FromEncode(item->encode()), *item);

    // A reference without an id is no SRS at all.
    const KYRSRSRef unset;
    EXPECT_FALSE(unset.isSet());
    // The type depends on the id and not just on the class: the same KYRSRSRef class reports
    // Reference with an id and None without one.
    EXPECT_EQ(unset.getType(), SRS::None);
    EXPECT_EQ(unset.encode(), "0");
    EXPECT_EQ(SRS::FromKYRSRSID(KYR::kInvalidId)->getType(), SRS::None);
    // Definitions are no references.
    EXPECT_EQ(dynamic_cast<const KYRSRSRef*>(SRS::FromWKT("GEOGCS[\"x\"]").get()), nullptr);
}

// Entries 1 and 3 share the code 4326 and the words "WGS 84", so each look-up has to return
// several hits and keep their order.
TEST(SrsFamilyTest, ListLookUpsByCodeAndName) {
    KYR::Geometry::SRSItemDescList list;
    for (auto [id, name, code] : {std::tuple{1, "WGS 84", "4326"}, std::tuple{2, "ETRS89 / UTM 32N", "25832"},
                                  std::tuple{3, "WGS 84 (local copy)", "4326"}}) {
        auto item = boost::make_shared<SRSItemDesc>();
        item->id = id;
        item->name = name;
        item->codeType = "EPSG";
        item->codeValue = code;
        list.push_back(item);
    }
    const auto byCode = list.getByCode("4326");
    // Fatal, since the two elements are read next.
    ASSERT_EQ(byCode->size(), 2u);
    EXPECT_EQ((*byCode)[0]->getID(), 1);
    EXPECT_EQ((*byCode)[1]->getID(), 3);
    EXPECT_TRUE(list.getByCode("432")->empty());  // codes match whole
    // Names match any part, without regard to case, in list order; a miss is an empty list.
    const auto byName = list.getByName("wgs");
    ASSERT_EQ(byName->size(), 2u);
    EXPECT_EQ((*byName)[0]->getID(), 1);
    EXPECT_EQ((*byName)[1]->getID(), 3);
    EXPECT_EQ(list.getByName("utm 32")->size(), 1u);
    EXPECT_TRUE(list.getByName("nad27")->empty());
    // The key is the id and not the position: index 2 would be the local copy of WGS 84.
    EXPECT_EQ(list.getByKey(2)->getName(), "ETRS89 / UTM 32N");
}

// Follows one description through changes made by way of its column pointer. The column is shared
// with whoever asked for it, but each copy of the description must get a column of its own, or
// editing one class would change another.
TEST(GeometryColumnTest, ColumnIsPartOfItsDescriptionAndCopiesHaveTheirOwn) {
    FeatureClassDetailedDesc d;
    d.name = "wells";
    d.setGeomtype(GeometryTypes::Profile);
    d.setSrsRef(KYRSRSRef(12));
    // Setting the type and the SRS is enough to have a column; no setGeometryColumn call comes
    // before this.
    ASSERT_TRUE(d.getGeometryColumn());
    EXPECT_EQ(d.getGeometryColumn()->getGeometryType(), GeometryTypes::Profile);
    EXPECT_EQ(d.getGeometryColumn()->getName(), "m_shape");

    // Replacing the column's SRS through the shared column changes the description itself.
    const FeatureClassDetailedDesc before = d;
    d.getGeometryColumn()->setSrs(SRSPtr(new SRSItemDesc(wgs84())));
    const auto* item = dynamic_cast<const SRSItemDesc*>(d.getSrs().get());
    ASSERT_NE(item, nullptr);
    // The code value is what proves the replacement. The new item has id 12 like the reference it
    // replaces, so the id check that follows would pass either way.
    EXPECT_EQ(item->getCodeValue(), "4326");
    EXPECT_EQ(d.getSrsRef().id, 12);
    // ... but not a copy taken before, nor the simple description or a clone taken after.
    EXPECT_EQ(dynamic_cast<const SRSItemDesc*>(before.getSrs().get()), nullptr);
    auto simple = d.getSimpleDesc();
    auto cloned = d.clone();
    // Compares the pointers, not the contents: the columns have to be separate objects even while
    // they hold the same values.
    EXPECT_NE(simple->getGeometryColumn(), d.getGeometryColumn());
    EXPECT_NE(cloned->getGeometryColumn(), d.getGeometryColumn());
    // Empties the SRS of the source description alone; the simple description and the clone must
    // still report id 12 afterwards.
    d.getGeometryColumn()->setSrs(SRS::EmptySRS());
    EXPECT_EQ(d.getSrs()->getType(), SRS::None);
    EXPECT_FALSE(d.getSrsRef().isSet());
    EXPECT_EQ(simple->getSrsRef().id, 12);
    EXPECT_EQ(cloned->getSrsRef().id, 12);
    // Assignment has to copy the column as copy construction does, so it is tested apart from the
    // copies above.
    FeatureClassDesc assigned;
    assigned = *cloned;
    EXPECT_NE(assigned.getGeometryColumn(), cloned->getGeometryColumn());
    EXPECT_EQ(assigned.getGeomtype(), GeometryTypes::Profile);

    // A new column as the creation dialog builds it; a definition text is no registered SRS.
    d.setGeometryColumn(boost::make_shared<GeoColumnDesc>("m_shape", "alice.lines", GeometryTypes::MultiLine,
                                                          SRS::FromPROJ4("+proj=longlat"),
                                                          KYR::Geometry::PropertyAlignments::Vertex,
                                                          "alice.lines_values"));
    EXPECT_EQ(d.getGeomtype(), GeometryTypes::MultiLine);
    EXPECT_EQ(d.getSrs()->getType(), SRS::Proj4);
    // The PROJ.4 text gives the column an SRS but no registered id, so getSrs and getSrsRef answer
    // differently here.
    EXPECT_FALSE(d.getSrsRef().isSet());
    EXPECT_EQ(d.getGeometryColumn()->getFullPropertyTableName(), "alice.lines_values");
    // Null does not leave the description without a column: it gets a column whose SRS pointer is
    // null. That differs from EmptySRS above, which is an object of type None, so callers must
    // test the pointer before asking for its type.
    d.setGeometryColumn(nullptr);
    ASSERT_TRUE(d.getGeometryColumn());
    EXPECT_FALSE(d.getSrs());
}

// Each call makes a new object. Looking up with a fresh property("age") therefore shows that
// aliases are found by the property's name and not by its address.
ObjectPropertyDescPtr property(const std::string& name) {
    return boost::make_shared<ObjectPropertyDesc>(name, "t", DataType::Text, 1, false, "", -1, KYR::kInvalidId);
}

// An alias map with a single entry under kOwnAliasKey, the key under which the checks below read
// it back.
PropertyAliasMap aliasOf(const std::string& text) {
    return {{kOwnAliasKey, boost::make_shared<PropertyAlias>(KYR::kInvalidId, text, "en")}};
}

// Reads properties and aliases through the maps by kind, then writes both back through the setters
// and checks what changed and what stayed.
TEST(SubfeatureKindMapsTest, KindsGiveTheirPropertiesAndAliasesByName) {
    FeatureClassDetailedDesc d;
    auto horizon = boost::make_shared<SubfeatureKind>();
    horizon->name = "Horizon";
    horizon->objectProperties["age"] = property("age");
    horizon->objectPropertyAliases["age"] = aliasOf("Alter");
    auto position = boost::make_shared<SubfeatureKind>();
    position->name = "Position Line";
    // Position Line is put first on purpose: the map must still begin with Horizon, while the list
    // keeps this order for the index check at the end.
    d.subfeatureKinds = {position, horizon};
    d.objectProperties["depth"] = property("depth");
    d.objectPropertyAliases["depth"] = aliasOf("Tiefe");

    const auto attributes = d.getSubFeatureAttributesByKindMap();
    ASSERT_EQ(attributes.size(), 2u);
    EXPECT_EQ(attributes.begin()->first, "Horizon");  // byte order of the kind names
    // A kind without properties still has its entry, so an empty map means a known kind and a
    // missing key an unknown one.
    EXPECT_TRUE(attributes.at("Position Line").empty());
    EXPECT_EQ(attributes.at("Horizon").at("AGE"), horizon->objectProperties.at("age"));  // shared, names without case
    EXPECT_THROW(attributes.at("Fault"), std::out_of_range);

    EXPECT_EQ(d.getPropertyAlias(*d.objectProperties.at("depth")).at(kOwnAliasKey)->getAlias(), "Tiefe");
    // A property without an alias gives an empty map, not an exception.
    EXPECT_TRUE(d.getPropertyAlias(*property("other")).empty());
    EXPECT_EQ(d.getAttributeAliasFromKind("Horizon", *property("age")).at(kOwnAliasKey)->getAlias(), "Alter");
    EXPECT_TRUE(d.getAttributeAliasFromKind("Position Line", *property("age")).empty());
    // The line above asks a known kind that lacks the alias and gets an empty map; an unknown kind
    // name throws instead.
    EXPECT_THROW(d.getAttributeAliasFromKind("Fault", *property("age")), std::out_of_range);

    // Setting by kind replaces the kinds named, adds missing ones and leaves the others.
    auto aliases = d.getSubFeatureAttributesAliasesByKindMap();
    aliases["Horizon"]["age"] = aliasOf("Age");
    // No kind called Fault exists yet. The alias setter has to create it, and the property setter
    // called next must find that same kind by name rather than add a second one.
    aliases["Fault"]["throw"] = aliasOf("Versatz");
    d.setSubFeatureAttributesAliasesByKindMap(aliases);
    d.setSubFeatureAttributesByKindMap({{"Fault", {{"throw", property("throw")}}}});
    // Two kinds from the start plus Fault make three; a fourth would mean that the two setters had
    // each added their own. The new kind goes to the end, hence index 2.
    ASSERT_EQ(d.subfeatureKinds.size(), 3u);
    EXPECT_EQ(d.subfeatureKinds[2]->name, "Fault");
    EXPECT_EQ(d.getAttributeAliasFromKind("Fault", *property("throw")).at(kOwnAliasKey)->getAlias(), "Versatz");
    EXPECT_EQ(d.getAttributeAliasFromKind("Horizon", *property("age")).at(kOwnAliasKey)->getAlias(), "Age");
    EXPECT_EQ(d.getSubFeatureAttributesByKindMap().at("Fault").size(), 1u);
    // The property setter was given Fault alone, so Horizon must still have its one property.
    EXPECT_EQ(d.getSubFeatureAttributesByKindMap().at("Horizon").size(), 1u);
}

// Pins the number of each data type, because a reordered enum would still compile while changing
// the meaning of codes already stored.
TEST(ClientHelpersTest, DataTypeCodesAndNames) {
    // The codes callers store and pass.
    const std::vector<std::tuple<DataType, int, const char*>> table = {
        {DataType::Serial, 1, "Serial"}, {DataType::Bool, 2, "Boolean"},   {DataType::Int32, 3, "Integer"},
        {DataType::Int64, 4, "Long"},    {DataType::Float, 5, "Float"},     {DataType::FloatVector, 6, "Float Vector"},
        {DataType::Double, 7, "Double"}, {DataType::Text, 8, "Text"},       {DataType::Color, 9, "Color"},
        {DataType::Date, 10, "Date"},    {DataType::Binary, 11, "Binary"},
    };
    for (const auto& [type, code, name] : table) {
        EXPECT_EQ(static_cast<int>(type), code);
        EXPECT_EQ(KYR::Utils::PropertyType2Str(type), name);
    }
    // Converts each type to its DM string and back, without fixing the spelling. Two types sharing
    // one string would fail here, as the way back can give just one of them.
    for (const auto& [type, code, name] : table) {
        EXPECT_EQ(TableAttributeDesc::DMStringToDType(TableAttributeDesc::DTypeToDMString(type)), type) << code;
    }
    EXPECT_EQ(TableAttributeDesc::DMStringToDType("double"), DataType::Double);
    // Reading an unknown type text gives Unknown and does not throw, whereas naming Unknown
    // through PropertyType2Str does. Code that passes on a parsed type must be ready for that.
    EXPECT_EQ(TableAttributeDesc::DMStringToDType("varchar"), DataType::Unknown);
    EXPECT_EQ(static_cast<int>(DataType::Unknown), 12);
    EXPECT_THROW(KYR::Utils::PropertyType2Str(DataType::Unknown), KYR::exceptions::KYRRuntimeException);
    // The codes start at 1, so 0, as from a zeroed field, is no type at all.
    EXPECT_THROW(KYR::Utils::PropertyType2Str(static_cast<DataType>(0)), KYR::exceptions::KYRRuntimeException);
}

// A right counts when its owner is the user or one of the user's groups, matched by kind and id
// together, and the highest level among those wins.
TEST(ClientHelpersTest, AccessRightIsTheHighestOfTheUserAndItsGroups) {
    // The cases below rely on these numbers: user 5 and group 7 are alice's own, while user 6 and
    // group 8 are strangers.
    const User alice(5, "alice");
    auto groups = makeList<Group>();
    groups->push_back(boost::make_shared<Group>(7, "geology"));
    // The level is a plain int so that a case can store a number outside the known rights, and the
    // owner may be null for the broken entries.
    auto right = [](OwnerPtr owner, int level) {
        auto r = boost::make_shared<AssignedAccessRight>();
        r->owner = std::move(owner);
        r->accessLevel = level;
        return r;
    };
    struct Case {
        const char* what;
        std::vector<AssignedAccessRightPtr> rights;
        AccessRight expected;
    };
    // In "group beats user", Read through user 5 and Admin through group 7 give Admin. In "broken
    // entries", a null entry, an entry without an owner and the level 9 must each be passed over,
    // so the answer is Deny rather than a crash or an undefined right.
    const std::vector<Case> cases = {
        {"none", {}, Deny},
        {"own", {right(boost::make_shared<User>(5, "alice"), Read)}, Read},
        {"group beats user", {right(boost::make_shared<User>(5, "alice"), Read), right(boost::make_shared<Group>(7, "geology"), Admin)}, Admin},
        {"others", {right(boost::make_shared<User>(6, "bob"), Admin), right(boost::make_shared<Group>(8, "sales"), ReadWrite)}, Deny},
        // A group that shares the user's id is still not the user, and a user is no group.
        {"kinds differ", {right(boost::make_shared<Group>(5, "five"), Admin), right(boost::make_shared<User>(7, "seven"), Admin)}, Deny},
        {"broken entries", {nullptr, right(nullptr, Admin), right(boost::make_shared<User>(5, "alice"), 9)}, Deny},
    };
    for (const auto& c : cases) {
        // A fresh list for each case, so that rights from one case cannot count in the next.
        auto rights = makeList<AssignedAccessRight>();
        rights->assign(c.rights.begin(), c.rights.end());
        EXPECT_EQ(determineAccessRight(alice, groups, rights), c.expected) << c.what;
    }
    // Missing lists count as empty ones, and without any right the answer is Deny.
    EXPECT_EQ(determineAccessRight(alice, nullptr, nullptr), Deny);
}

TEST(ClientHelpersTest, ConverterAndProfileLineCheck) {
    // Halves go away from zero: 2.5 gives 3 and -2.5 gives -3, where rounding to the nearest even
    // number would give 2 and -2.
    EXPECT_EQ(KYR::Utils::Converter::roundf(2.5f), 3.0f);
    EXPECT_EQ(KYR::Utils::Converter::roundf(-2.5f), -3.0f);
    EXPECT_EQ(KYR::Utils::Converter::roundf(254.49f), 254.0f);
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const auto text = KYR::Utils::Converter::randomStrGen(3);
        ASSERT_EQ(text.size(), 3u);
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // may hold.
        for (char c : text) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << text;
        seen.insert(text);
    }
    // The set merges repeated texts. Asking for more than 40 distinct ones out of 50 leaves room
    // for a few chance repeats but fails if the generator returns the same text each time.
    EXPECT_GT(seen.size(), 40u);  // drawn, not fixed
    EXPECT_TRUE(KYR::Utils::Converter::randomStrGen(0).empty());

    // A default-constructed check accepts every line and has no margin, so a caller that sets
    // nothing imposes no limit.
    const KYR::Geometry::GeologicalProfileLineCheck accept;
    EXPECT_EQ(accept.getMode(), KYR::Geometry::GeologicalProfileLineCheck::AcceptAll);
    EXPECT_EQ(accept.getMargin(), 0.0);
}

}  // namespace
