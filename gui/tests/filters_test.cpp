// Feature table and feature-class filters: what passes, when a filter counts as active, how
// choices carry over, and the saved JSON text.

#include "kyr_gui/tables/filters.h"

#include <boost/make_shared.hpp>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::Geometry::GeometryTypes;

// Builds small filter states, by hand or from three sample classes, restricts one thing at a time
// and checks whether the state counts as active and what still passes. The class filter tests
// follow a state from its making out of classes and SRS entries, through acceptance and the merge
// with saved choices, to JSON text and back. They work on local values without a window or server,
// so their order does not matter. Expected candidate lists come from a helper that switches each
// entry on, the condition of a state that restricts nothing.
FilterList onList(std::initializer_list<const char*> values) {
    FilterList list;
    for (const char* v : values) list.push_back({QString::fromUtf8(v), true});
    return list;
}

TEST(FeatureFilterStateTest, ActiveOnlyWhileSomethingRestricts) {
    FeatureFilterState state(QString(), onList({"free", "locked", "locked partly"}), onList({"yes", "no", "projected"}),
                             {QStringLiteral("<none>"), QStringLiteral("oname"), QStringLiteral("kind")});
    EXPECT_FALSE(state.isActive());
    // One entry switched off is enough to make the state active; no pattern is set yet that could
    // do it instead.
    state.lockList[1].isEnabled = false;
    EXPECT_TRUE(state.isActive());
    EXPECT_FALSE(FilterListContains(state.lockList, QStringLiteral("locked")));
    EXPECT_TRUE(FilterListContains(state.lockList, QStringLiteral("free")));
    // The name and attribute filters join the lock list here, so that the reset below has three
    // different restrictions to undo.
    state.nameFilter.setPattern(QStringLiteral("well*"));
    state.nameFilter.setCaseSensitivity(Qt::CaseInsensitive);
    state.attributeFilter.set(QStringLiteral("a*"), 2);
    state.reset();
    EXPECT_FALSE(state.isActive());
    // Reset switches the entries on again and keeps the candidates; it does not empty the lists or
    // the columns.
    EXPECT_EQ(state.lockList, onList({"free", "locked", "locked partly"}));
    EXPECT_EQ(state.attributeFilter.columns().size(), 3);
    EXPECT_EQ(state.nameFilter.caseSensitivity(), Qt::CaseInsensitive);  // reset keeps it
}

TEST(FeatureFilterStateTest, PatternsMatchWholeTextsWithTheirCaseRule) {
    struct Case {
        const char* pattern;
        Qt::CaseSensitivity sensitivity;
        const char* text;
        bool matches;
    };
    // The patterns are wildcards, not regular expressions: "?" stands for one character, so "w?ll"
    // takes "wall", and "[ab]*" takes "beta" because its first letter is in the set. An empty
    // pattern lets the text through.
    const Case cases[] = {
        {"", Qt::CaseSensitive, "anything", true},
        {"well*", Qt::CaseSensitive, "well_07", true},
        {"well*", Qt::CaseSensitive, "WELL_07", false},
        {"well*", Qt::CaseInsensitive, "WELL_07", true},
        {"well", Qt::CaseSensitive, "well_07", false},  // the whole text must match
        {"w?ll", Qt::CaseSensitive, "wall", true},
        {"[ab]*", Qt::CaseSensitive, "beta", true},
    };
    for (const auto& c : cases) {
        // The case rule is set after the pattern here and before it further down, so both orders
        // of the calls have to work.
        PatternFilter filter(QString::fromUtf8(c.pattern));
        filter.setCaseSensitivity(c.sensitivity);
        EXPECT_EQ(filter.matches(QString::fromUtf8(c.text)), c.matches) << c.pattern << " / " << c.text;
    }
    PatternFilter filter;
    filter.setCaseSensitivity(Qt::CaseInsensitive);
    filter.setPattern(QStringLiteral("fault"));  // a new pattern keeps the case rule
    EXPECT_TRUE(filter.matches(QStringLiteral("FAULT")));

    // Column 0 is chosen, so the pattern "a*" has no effect: "zzz" passes and there is no active
    // column name.
    AttributeFilter attribute({QStringLiteral("<none>"), QStringLiteral("oname"), QStringLiteral("kind")}, 0,
                              QStringLiteral("a*"));
    EXPECT_FALSE(attribute.isActive());
    EXPECT_TRUE(attribute.matches(QStringLiteral("zzz")));
    EXPECT_EQ(attribute.activeColumnName(), QString());
    attribute.set(QStringLiteral("a*"), 2);
    EXPECT_EQ(attribute.activeColumnName(), QStringLiteral("kind"));
    EXPECT_TRUE(attribute.matches(QStringLiteral("alpha")));
    EXPECT_FALSE(attribute.matches(QStringLiteral("beta")));
}

// Three classes over one registered SRS. Owner "alice" and the Tin type occur twice, so the
// candidate lists must drop duplicates, and "horizons" refers to no valid SRS.
struct Classes {
    KYR::Geometry::SRSItemDescList srs;
    std::vector<FeatureClassDescPtr> list;
    Classes() {
        // The id 5 ties this entry to the classes made below; its code type, code value and name
        // give the filter's label "EPSG:4326 (WGS 84)".
        auto item = boost::make_shared<KYR::Geometry::SRSItemDesc>();
        item->id = 5;
        item->codeType = "EPSG";
        item->codeValue = "4326";
        item->name = "WGS 84";
        srs.push_back(item);
        list.push_back(make("wells", "alice", GeometryTypes::PointSet, 5));
        list.push_back(make("faults", "bob", GeometryTypes::Tin, 5));
        list.push_back(make("horizons", "alice", GeometryTypes::Tin, KYR::kInvalidId));
    }
    // Each class gets an owner object of its own, so the two classes of "alice" can be joined only
    // by the name, not by the pointer.
    static FeatureClassDescPtr make(const char* name, const char* owner, GeometryTypes type, KYR::Id srs) {
        auto fc = boost::make_shared<FeatureClassDesc>();
        fc->name = name;
        fc->owner = boost::make_shared<Owner>();
        fc->owner->name = owner;
        fc->setGeomtype(type);
        fc->setSrsRef(KYR::Geometry::KYRSRSRef(srs));
        return fc;
    }
};

TEST(FeatureClassFilterTest, CandidatesComeSortedAndEachCriterionCanReject) {
    Classes c;
    auto state = FeatureClassFilterStateFromFeatureClasses(c.list, c.srs);
    EXPECT_EQ(state.owners, onList({"alice", "bob"}));
    EXPECT_EQ(state.srs, onList({"EPSG:4326 (WGS 84)"}));  // the class without an SRS adds none
    EXPECT_EQ(state.geometryTypes, onList({"Pointset", "Triangulated Surface"}));
    EXPECT_FALSE(IsAnyCriterionEnabled(state));
    EXPECT_TRUE(IsFeatureClassAccepted(state, *c.list[0], c.srs));
    // A state without an enabled criterion can still reject a class, so IsAnyCriterionEnabled
    // returning false must not be used as a shortcut for accepting all classes.
    EXPECT_FALSE(IsFeatureClassAccepted(state, *c.list[2], c.srs));  // no registered SRS

    // Each restriction hits the class "wells": its owner "alice" and its type "Pointset" sort
    // first, and "f*" does not match its name. The last two need a candidate at index 0 although
    // the sample classes set neither a domain nor a tag.
    const std::function<void(FeatureClassFilterState&)> restrictions[] = {
        [](auto& s) { s.owners[0].isEnabled = false; },
        [](auto& s) { s.namePattern.setPattern(QStringLiteral("f*")); },
        [](auto& s) { s.geometryTypes[0].isEnabled = false; },
        [](auto& s) { s.srs[0].isEnabled = false; },
        [](auto& s) { s.zAxisDomains[0].isEnabled = false; },
        [](auto& s) { s.tags[0].isEnabled = false; },
    };
    for (const auto& restrict : restrictions) {
        // A fresh copy for each round ensures that a rejection comes from this one restriction and
        // not from an earlier one.
        auto s = state;
        restrict(s);
        EXPECT_TRUE(IsAnyCriterionEnabled(s));
        EXPECT_FALSE(IsFeatureClassAccepted(s, *c.list[0], c.srs));
        ResetFeatureClassFilterState(s);
        EXPECT_FALSE(IsAnyCriterionEnabled(s));
    }
}

TEST(FeatureClassFilterTest, SavedChoicesApplyOnlyToValuesStillThere) {
    Classes c;
    auto current = FeatureClassFilterStateFromFeatureClasses(c.list, c.srs);
    FeatureClassFilterState saved;
    // "bob" is still among the candidates and takes over the saved choice; "carol" is not and must
    // not be added. "alice" is missing from the saved list and stays on.
    saved.owners = {{QStringLiteral("bob"), false}, {QStringLiteral("carol"), false}};
    saved.namePattern.setPattern(QStringLiteral("w*"));
    current.geometryTypes[0].isEnabled = false;  // reset before the saved choices apply
    ApplyFeatureClassFilterState(current, saved);
    EXPECT_EQ(current.owners, (FilterList{{QStringLiteral("alice"), true}, {QStringLiteral("bob"), false}}));
    EXPECT_EQ(current.namePattern.pattern(), QStringLiteral("w*"));
    EXPECT_TRUE(current.geometryTypes[0].isEnabled);
}

TEST(FeatureClassFilterTest, JsonTextRoundTripsAndIsCompactWithSortedKeys) {
    // Empty lists and an empty name are written out, not left out, because reading the text back
    // requires the fields.
    FeatureClassFilterState empty;
    EXPECT_EQ(FeatureClassFilterStateToJson(empty),
              R"({"geometryType":[],"name":"","owner":[],"srs":[],"tag":[],"zAxisDomain":[]})");
    Classes c;
    auto state = FeatureClassFilterStateFromFeatureClasses(c.list, c.srs);
    state.owners[1].isEnabled = false;
    state.owners.push_back({QStringLiteral("Jörg"), true});
    state.namePattern.setPattern(QStringLiteral("fa*"));
    const std::string text = FeatureClassFilterStateToJson(state);
    // The keys are sorted inside the entries too, so "isEnabled" stands before "value" in the
    // searched text.
    EXPECT_NE(text.find(R"({"isEnabled":false,"value":"bob"})"), std::string::npos);
    EXPECT_NE(text.find("J\xc3\xb6rg"), std::string::npos);  // UTF-8
    const auto back = FeatureClassFilterStateFromJson(text);
    EXPECT_EQ(back.owners, state.owners);
    EXPECT_EQ(back.geometryTypes, state.geometryTypes);
    EXPECT_EQ(back.srs, state.srs);
    EXPECT_EQ(back.tags, state.tags);
    EXPECT_EQ(back.zAxisDomains, state.zAxisDomains);
    EXPECT_EQ(back.namePattern.pattern(), QStringLiteral("fa*"));
    // Comparing the pattern text alone would not show that the filter read back also works.
    EXPECT_TRUE(back.namePattern.matches(QStringLiteral("faults")));
}

TEST(FeatureClassFilterTest, BadTextsFailWithTheirMessages) {
    const std::string complete = R"({"geometryType":[],"name":"","owner":[],"srs":[],"tag":[],"zAxisDomain":[]})";
    // Removing one key from a complete text makes that key the only possible reason for the
    // failure.
    auto without = [&](const char* key) {
        auto j = nlohmann::json::parse(complete);
        j.erase(key);
        return j.dump();
    };
    struct Case {
        std::string text;
        const char* message;  // null: the JSON library's type error
    };
    // Unreadable text and missing fields give a runtime error with an exact message, while a value
    // of the wrong JSON type lets the library's type error through. "[1, 2]" is valid JSON but no
    // object, so it belongs to the second kind.
    const Case cases[] = {
        {"{not json", "invalid json input"},
        {without("tag"), "field tag not found"},
        {without("owner"), "field owner not found"},
        {without("zAxisDomain"), "field zAxisDomain not found"},
        {R"({"geometryType":[],"name":"","owner":[{"isEnabled":true}],"srs":[],"tag":[],"zAxisDomain":[]})",
         "field value not found"},
        {R"({"geometryType":[],"name":"","owner":[{"value":"a"}],"srs":[],"tag":[],"zAxisDomain":[]})",
         "field isEnabled not found"},
        {R"({"geometryType":[],"name":"","owner":"alice","srs":[],"tag":[],"zAxisDomain":[]})", nullptr},
        {R"({"geometryType":[],"name":1,"owner":[],"srs":[],"tag":[],"zAxisDomain":[]})", nullptr},
        {R"({"geometryType":[],"name":"","owner":[{"value":"a","isEnabled":"yes"}],"srs":[],"tag":[],"zAxisDomain":[]})",
         nullptr},
        {"[1, 2]", nullptr},
    };
    for (const auto& c : cases) {
        // The library's parse error is neither of the two types caught here, so it would fail the
        // test if it were not turned into "invalid json input".
        try {
            FeatureClassFilterStateFromJson(c.text);
            ADD_FAILURE() << "accepted " << c.text;
        } catch (const nlohmann::json::type_error&) {
            EXPECT_EQ(c.message, nullptr) << c.text;
        } catch (const std::runtime_error& e) {
            ASSERT_NE(c.message, nullptr) << c.text << ": " << e.what();
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

}  // namespace
