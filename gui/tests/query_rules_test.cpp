// Attribute rules: their tests against columns and values, the JSON text of rule lists, and the
// cache of attributes and existing values over chosen feature classes.

#include "kyr_gui/queries/query_rules.h"

#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/fake_network.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::DataType;
namespace ex = KYR::exceptions;

// Builds a bare column description without a server. Name and type are the parameters because they
// are what the rule tests vary; the class name and the remaining arguments stay fixed for every
// column made here.
TableAttributeDescPtr column(const std::string& name, DataType type) {
    return TableAttributeDescPtr(new ObjectPropertyDesc(name, "alice.wells", type, 1, false, "", 0, 1));
}

// Pairs a value with a column made by column(). The held type is not compared with the declared
// one here, so a test can put a double under a Text column, and an empty boost::any stands for a
// null value.
TableAttributeVal valueOf(const std::string& name, DataType type, boost::any value) {
    return TableAttributeVal(column(name, type), std::move(value));
}

// ---- matches and evaluate ----------------------------------------------------------------

TEST(RuleTest, MatchesColumnsOfItsKindAndExactName) {
    // One row holds the rule, the column to offer it and the expected answer. No value is
    // involved, since matching looks at the column's description alone.
    struct Case {
        Rule rule;
        std::string column;
        DataType type;
        bool expected;
    };
    // Both attributes carry the same name, so a differing result between them can come from the
    // kind alone: an Int64 column named depth matches the integer rule and not the float rule.
    const Attribute depthInt{"depth", AttributeType::Integer};
    const Attribute depthFloat{"depth", AttributeType::Float};
    const std::vector<Case> cases = {
        {RuleInteger{depthInt, NumberOp::Equal, 1}, "depth", DataType::Int64, true},
        {RuleInteger{depthInt, NumberOp::Equal, 1}, "depth", DataType::Serial, true},
        // 32-bit integer and 4-byte float columns are offered for rules, so rules on them match
        {RuleInteger{depthInt, NumberOp::Equal, 1}, "depth", DataType::Int32, true},
        {RuleFloat{depthFloat, NumberOp::Equal, 1}, "depth", DataType::Float, true},
        {RuleFloat{depthFloat, NumberOp::Equal, 1}, "depth", DataType::Double, true},
        {RuleFloat{depthFloat, NumberOp::Equal, 1}, "depth", DataType::Int64, false},
        {RuleInteger{depthInt, NumberOp::Equal, 1}, "Depth", DataType::Int64, false},
        {RuleBoolean{{"ok", AttributeType::Bool}, BooleanOp::Equal, true}, "ok", DataType::Bool, true},
        {RuleText{{"name", AttributeType::Text}, TextOp::Equals, "a"}, "name", DataType::Text, true},
        {RuleText{{"name", AttributeType::Text}, TextOp::Equals, "a"}, "name", DataType::Date, false},
        {RuleText{{"c", AttributeType::Text}, TextOp::Equals, "a"}, "c", DataType::Color, false},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every wrong row. The
    // message prints the column, its type number and the rule's kind, as the rows have no names.
    for (const auto& c : cases) {
        EXPECT_EQ(c.rule.matches(*column(c.column, c.type)), c.expected)
            << c.column << " type " << static_cast<int>(c.type) << " kind " << static_cast<int>(c.rule.kind());
    }
}

// Runs each rule through evaluate(), which has to find the column matching before it compares. A
// column that does not match, a null value and an unknown operator number all give false rather
// than an error.
TEST(RuleTest, EvaluatesEveryOperatorOnHeldValues) {
    // With NaN on either side every ordering and equality comparison is false and != is true. The
    // float rows keep that arithmetic: NotEqual 0.25 on NaN passes, while LessEqual 0.25 on NaN
    // and GreaterEqual NaN on 1.0 fail.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        Rule rule;
        TableAttributeVal value;
        bool expected;
    };
    const Attribute d{"depth", AttributeType::Integer};
    const Attribute f{"porosity", AttributeType::Float};
    const Attribute t{"name", AttributeType::Text};
    const Attribute b{"ok", AttributeType::Bool};
    // Boundary values tell the strict operators from the inclusive ones: with 5 on both sides
    // GreaterEqual and LessEqual hold and Less does not. The float column row uses 0.25f, which is
    // exact in binary, so widening it to double adds no rounding.
    const std::vector<Case> cases = {
        {RuleInteger{d, NumberOp::Equal, 5}, valueOf("depth", DataType::Int64, std::int64_t(5)), true},
        {RuleInteger{d, NumberOp::NotEqual, 5}, valueOf("depth", DataType::Int64, std::int64_t(5)), false},
        {RuleInteger{d, NumberOp::Greater, 5}, valueOf("depth", DataType::Int64, std::int64_t(6)), true},
        {RuleInteger{d, NumberOp::GreaterEqual, 5}, valueOf("depth", DataType::Int64, std::int64_t(5)), true},
        {RuleInteger{d, NumberOp::Less, 5}, valueOf("depth", DataType::Int64, std::int64_t(5)), false},
        {RuleInteger{d, NumberOp::LessEqual, 5}, valueOf("depth", DataType::Int32, std::int32_t(5)), true},
        // integer values compare in 64 bits, beyond the 32-bit range too
        {RuleInteger{d, NumberOp::Less, 3'000'000'000LL}, valueOf("depth", DataType::Int32, std::int32_t(2'000'000'000)), true},
        {RuleInteger{d, NumberOp::Greater, 3'000'000'000LL}, valueOf("depth", DataType::Int64, std::int64_t(5'000'000'000LL)), true},
        {RuleInteger{d, static_cast<NumberOp>(9), 5}, valueOf("depth", DataType::Int64, std::int64_t(5)), false},
        // a null value fails every operator, NotEqual included
        {RuleInteger{d, NumberOp::NotEqual, 5}, valueOf("depth", DataType::Int64, boost::any()), false},
        // another column of the same kind
        {RuleInteger{d, NumberOp::Equal, 5}, valueOf("height", DataType::Int64, std::int64_t(5)), false},
        {RuleFloat{f, NumberOp::Equal, 0.25}, valueOf("porosity", DataType::Double, 0.25), true},
        {RuleFloat{f, NumberOp::Greater, 0.2}, valueOf("porosity", DataType::Float, 0.25f), true},
        {RuleFloat{f, NumberOp::Equal, 0.25}, valueOf("porosity", DataType::Double, nan), false},
        {RuleFloat{f, NumberOp::NotEqual, 0.25}, valueOf("porosity", DataType::Double, nan), true},
        {RuleFloat{f, NumberOp::LessEqual, 0.25}, valueOf("porosity", DataType::Double, nan), false},
        {RuleFloat{f, NumberOp::GreaterEqual, nan}, valueOf("porosity", DataType::Double, 1.0), false},
        {RuleText{t, TextOp::Equals, "Well A"}, valueOf("name", DataType::Text, std::string("Well A")), true},
        {RuleText{t, TextOp::Equals, "well a"}, valueOf("name", DataType::Text, std::string("Well A")), false},
        {RuleText{t, TextOp::Contains, "ll"}, valueOf("name", DataType::Text, std::string("Well A")), true},
        {RuleText{t, TextOp::Contains, "LL"}, valueOf("name", DataType::Text, std::string("Well A")), false},
        {RuleText{t, TextOp::Contains, ""}, valueOf("name", DataType::Text, std::string("anything")), true},
        {RuleText{t, TextOp::Contains, ""}, valueOf("name", DataType::Text, boost::any()), false},
        {RuleBoolean{b, BooleanOp::Equal, true}, valueOf("ok", DataType::Bool, true), true},
        {RuleBoolean{b, BooleanOp::Equal, true}, valueOf("ok", DataType::Bool, false), false},
    };
    // The row index goes into the message because rules and values have no printed form here. Rows
    // are numbered from 0 in the order of the table, so inserting one shifts the numbers after it.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i].rule.evaluate(&cases[i].value), cases[i].expected) << "case " << i;
    }
    // evaluate() takes a pointer, and a null pointer counts as a failed rule, the same result as a
    // value object that holds nothing.
    EXPECT_FALSE(Rule(RuleBoolean{b, BooleanOp::Equal, true}).evaluate(nullptr));
}

// The column agrees with the rule in name and kind, so evaluation gets past matching and reaches
// the cast of the held double to text. That mismatch must surface as an exception and not as a
// plain false, which would look like an ordinary non-match.
TEST(RuleTest, AValueOfAnotherHeldTypeRaisesTheCastError) {
    const Rule rule = RuleText{{"name", AttributeType::Text}, TextOp::Equals, "x"};
    // Built outside the EXPECT_THROW, so the exception expected below has to come from evaluate()
    // and not from making the value.
    const auto value = valueOf("name", DataType::Text, 5.0);
    EXPECT_THROW(rule.evaluate(&value), ex::BadCast);
}

// Covers the loosely typed setters, which take an operator number and a QVariant, next to the free
// functions that turn operators into text and back. The two sides treat unknown operators
// differently, as the checks below show.
TEST(RuleTest, OperatorsValuesAndTexts) {
    Rule rule = RuleInteger{{"depth", AttributeType::Integer}, NumberOp::Equal, 0};
    // Operator numbers are the enum's values, so 3 selects GreaterEqual. Reordering NumberOp would
    // change what a stored or passed number means.
    rule.setOperator(3);
    // The text "42" is converted to the rule's own value type, so value() returns a qlonglong and
    // not the string that was set.
    rule.setValue(QVariant(QStringLiteral("42")));
    EXPECT_EQ(rule.operatorText(), ">=");
    EXPECT_EQ(rule.value(), QVariant(qlonglong(42)));
    // A number outside the enum is accepted by the setter and shows as an empty text.
    // numberOpText() throws for an unknown operator instead, so the two are not interchangeable.
    rule.setOperator(7);
    EXPECT_EQ(rule.operatorText(), "");

    // forAttribute() chooses the kind of rule from the attribute's type and starts at operator 0,
    // which is Equals for text.
    Rule text = Rule::forAttribute({"name", AttributeType::Text});
    EXPECT_EQ(text.kind(), AttributeType::Text);
    EXPECT_EQ(text.operatorText(), "Equals");
    text.setOperator(1);
    EXPECT_EQ(text.operatorText(), "Contains");
    Rule boolean = Rule::forAttribute({"ok", AttributeType::Bool});
    // Equality at number 0 is the one boolean operator used here; number 1 already lies outside
    // and gives the empty text.
    boolean.setOperator(1);
    EXPECT_EQ(boolean.operatorText(), "");

    EXPECT_EQ(numberOpText(NumberOp::NotEqual), "!=");
    EXPECT_EQ(numberOpFromText("<="), NumberOp::LessEqual);
    EXPECT_THROW(numberOpText(static_cast<NumberOp>(6)), std::runtime_error);
    EXPECT_THROW(numberOpFromText("=="), std::runtime_error);
    // Unlike numberOpText(), textOpText() takes a plain number and answers an unknown one with an
    // empty string.
    EXPECT_EQ(textOpText(2), "");
    EXPECT_EQ(attributeTypeLabel(AttributeType::Float), "float");
}

// ---- JSON --------------------------------------------------------------------------------

TEST(RuleJsonTest, WritesTheCompactSortedFormAndReadsItBack) {
    // One rule of each kind plus a second integer whose value, -9000000000, does not fit in 32
    // bits. The non-ASCII attribute name and value check that text passes through as UTF-8.
    const std::vector<Rule> rules = {
        RuleInteger{{"depth", AttributeType::Integer}, NumberOp::GreaterEqual, 100},
        RuleFloat{{"porosity", AttributeType::Float}, NumberOp::Less, 0.25},
        RuleText{{QString::fromUtf8("Bohrung \xc3\xa4"), AttributeType::Text}, TextOp::Contains, QString::fromUtf8("\xc3\xbc")},
        RuleBoolean{{"ok", AttributeType::Bool}, BooleanOp::Equal, true},
        RuleInteger{{"big", AttributeType::Integer}, NumberOp::Equal, -9'000'000'000LL},
    };
    const std::string text = rulesToJson(rules);
    // The comparison is byte for byte: members stand in alphabetical order inside each rule, rules
    // keep the order of the list, there are no spaces, and non-ASCII characters are written as
    // they are and not as escapes. A change in any of these breaks the exact form.
    EXPECT_EQ(text,
              "[{\"attribute\":\"depth\",\"operator\":\">=\",\"type\":\"RuleInteger\",\"value\":100},"
              "{\"attribute\":\"porosity\",\"operator\":\"<\",\"type\":\"RuleFloat\",\"value\":0.25},"
              "{\"attribute\":\"Bohrung \xc3\xa4\",\"operator\":\"Contains\",\"type\":\"RuleText\",\"value\":\"\xc3\xbc\"},"
              "{\"attribute\":\"ok\",\"operator\":\"=\",\"type\":\"RuleBoolean\",\"value\":true},"
              "{\"attribute\":\"big\",\"operator\":\"=\",\"type\":\"RuleInteger\",\"value\":-9000000000}]");
    const auto back = rulesFromJson(text);
    // An ASSERT, because the loop indexes both vectors and must not run past a shorter result.
    ASSERT_EQ(back.size(), rules.size());
    for (std::size_t i = 0; i < rules.size(); ++i) {
        EXPECT_EQ(back[i].kind(), rules[i].kind());
        EXPECT_EQ(back[i].attribute(), rules[i].attribute()) << "the attribute's type comes from the kind";
        EXPECT_EQ(back[i].operatorNumber(), rules[i].operatorNumber());
        EXPECT_EQ(back[i].value(), rules[i].value());
    }
    // Writing the rules read back must give the same bytes, which would also reveal a loss that
    // the member comparisons above miss.
    EXPECT_EQ(rulesToJson(back), text);
    EXPECT_EQ(rulesToJson({}), "[]");
    EXPECT_TRUE(rulesFromJson("[]").empty());
}

TEST(RuleJsonTest, ReadsNumbersByKindAndIgnoresOtherMembers) {
    const auto rules = rulesFromJson(
        R"([{"value":3,"type":"RuleFloat","operator":"=","attribute":"a","note":"x"},)"
        R"({"attribute":"b","operator":"!=","type":"RuleInteger","value":18446744073709551615}])");
    ASSERT_EQ(rules.size(), 2u);
    // The JSON number is the integer 3, yet a float rule holds it as a double. The type is checked
    // separately on the next line because QVariant equality can hold between different numeric
    // types.
    EXPECT_EQ(rules[0].value(), QVariant(3.0));
    EXPECT_EQ(rules[0].value().type(), QVariant::Double);
    // 18446744073709551615 is 2^64 - 1, all 64 bits set, which reads as -1 in a signed 64-bit
    // integer. Such input is therefore accepted and not refused as out of range.
    EXPECT_EQ(rules[1].value(), QVariant(qlonglong(-1))) << "an unsigned 64-bit value is taken as signed";
}

TEST(RuleJsonTest, RefusesWhatIsNoRuleList) {
    // Each row pairs an input with the exact message expected. Several inputs have more than one
    // fault, so the message also fixes the order of the checks: the row with operator "==" and
    // value 3.5 must complain about the value.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"not json", "invalid json input"},
        {R"([{"attribute":"a","operator":"=","value":1}])", "field type not found"},
        {R"([{"type":"RuleInteger","operator":"=","value":1}])", "field attribute not found"},
        {R"([{"type":"RuleInteger","attribute":"a","value":1}])", "field operator not found"},
        // the four look-ups come before the kind is checked
        {R"([{"type":"Nothing","attribute":"a","operator":"="}])", "field value not found"},
        {R"([{"type":"RuleInteger","attribute":"a","operator":"==","value":1}])", "Unexpected variant for NumberOp"},
        {R"([{"type":"RuleBoolean","attribute":"a","operator":"!=","value":true}])", "Unexpected variant for BooleanOp"},
        {R"([{"type":"RuleText","attribute":"a","operator":"contains","value":"x"}])", "Unexpected variant for TextOp"},
        {R"([{"type":"RuleDate","attribute":"a","operator":"=","value":1}])", "Unexpected variant for type"},
        // the value is converted before the operator is looked at
        {R"([{"type":"RuleInteger","attribute":"a","operator":"==","value":3.5}])", "value of a RuleInteger is not an integer"},
        {R"([{"type":"RuleBoolean","attribute":"a","operator":"=","value":1}])", "value of a RuleBoolean is not a boolean"},
        {R"({"type":"RuleBoolean"})", "rule list is not an array"},
        {R"([1])", "rule is not an object"},
        {R"([{"type":1,"attribute":"a","operator":"=","value":1}])", "field type is not a string"},
    };
    for (const auto& [text, message] : cases) {
        try {
            rulesFromJson(text);
            // Reached when no exception was thrown. ADD_FAILURE records the failure without
            // leaving the loop, so the remaining inputs are still tried.
            ADD_FAILURE() << "accepted: " << text;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), message) << text;
        }
    }
    try {
        // Writing is as strict as reading: the cast makes an operator with no text, and
        // rulesToJson() must throw rather than write an empty operator that could not be read
        // back.
        rulesToJson({RuleText{{"a", AttributeType::Text}, static_cast<TextOp>(4), "x"}});
        ADD_FAILURE() << "wrote an unknown text operator";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Unexpected variant for TextOp");
    }
}

// ---- the attribute value cache -----------------------------------------------------------

class ValueModelCacheTest : public ::testing::Test {
protected:
    // Runs before each test, so every test gets its own server and no class or feature carries
    // over. The user and password are set before connect().
    void SetUp() override {
        server = FakeServer::create();
        EndPointPtr endPoint(new EndPoint("fake", HostPtr(new Host)));
        endPoint->host->user = "admin";
        endPoint->host->password = "admin";
        connection.reset(new FakeNetwork(server, endPoint));
        connection->connect();
    }

    // Creates a point set class, appends the given columns one by one and returns a description
    // fetched afterwards. The description has to be read last so that it includes the columns,
    // which addFeatures() and the cache look up in it.
    FeatureClassDetailedDescPtr makeClass(const std::string& name,
                                          const std::vector<std::pair<std::string, DataType>>& properties) {
        FeatureClassDetailedDesc def;
        def.name = name;
        def.setGeomtype(KYR::Geometry::GeometryTypes::PointSet);
        auto cls = connection->CreateFeatureClass(def);
        for (const auto& [property, type] : properties) {
            TableAttributeDesc desc;
            desc.name = property;
            desc.type = type;
            connection->AppendObjectProperty(*cls, desc, "");
        }
        return connection->GetFeatureClassDescription(*cls);
    }

    // One feature per value, with `property` set to it.
    void addFeatures(const FeatureClassDetailedDescPtr& cls, const std::string& property,
                     const std::vector<boost::any>& values) {
        // at() throws for a column the class does not have, so a misspelt property ends the test
        // here instead of leaving features without values.
        const auto desc = cls->getObjectProperties().at(property);
        for (std::size_t i = 0; i < values.size(); ++i) {
            KYR::Geometry::ClientGeometry g;
            // Names are numbered per property, giving depth0, depth1 and so on. Calls for
            // different properties of one class add separate features, so those made for name have
            // no depth set.
            g.name = property + std::to_string(i);
            g.geometryType = KYR::Geometry::GeometryTypes::PointSet;
            g.vertices = {{0, 0, 0}, {1, 1, 1}};
            auto feature = connection->UploadNewFeature(g, *cls, KYR::kInvalidId, false);
            // The feature is already uploaded at this point; skipping the update leaves its
            // property unset, which is how a test puts a null among the values.
            if (values[i].empty()) continue;
            ObjectPropertyValues change;
            // The change is keyed first by the feature's id and then by the property name, so the
            // upload has to come first to supply the id.
            change[feature->getId()][property] = TableAttributeValPtr(new TableAttributeVal(desc, values[i]));
            connection->UpdateObjectPropertyValues(*cls, change);
        }
    }

    static ValueModelCache::FeatureClassList list(std::vector<FeatureClassDetailedDescPtr> classes) {
        return ValueModelCache::FeatureClassList(new std::vector<FeatureClassDetailedDescPtr>(std::move(classes)));
    }

    // The same server object the connection talks to, kept so that a test can arrange a failure on
    // it.
    FakeServerPtr server;
    NetworkPtr connection;
};

TEST_F(ValueModelCacheTest, OffersAttributesByKindAndLeavesOutColoursAndUntestableTypes) {
    // Both color_red and COLOR_GREEN are Int32, and just the lower-case one is missing from the
    // expected list, so the exclusion by name is case-sensitive. trace and tint drop out because
    // of their types.
    auto wells = makeClass("wells", {{"depth", DataType::Int64},
                                     {"color_red", DataType::Int32},
                                     {"COLOR_GREEN", DataType::Int32},
                                     {"trace", DataType::FloatVector},
                                     {"tint", DataType::Color},
                                     {"name", DataType::Text}});
    auto logs = makeClass("logs", {{"depth", DataType::Double}, {"ok", DataType::Bool}});
    ValueModelCache cache;
    cache.setup(list({wells, logs}));
    // Attributes come out ordered by name and, for equal names, Integer before Float. An integer
    // depth in one class and a floating one in the other remain two attributes, since an attribute
    // is identified by name and kind together.
    const std::vector<Attribute> expected = {
        {"COLOR_GREEN", AttributeType::Integer}, {"depth", AttributeType::Integer}, {"depth", AttributeType::Float},
        {"name", AttributeType::Text},           {"ok", AttributeType::Bool},
    };
    EXPECT_EQ(cache.attributes(), expected);
    // The Double column of logs belongs to the other depth attribute, leaving the one column of
    // wells here.
    EXPECT_EQ(cache.properties({"depth", AttributeType::Integer}).size(), 1u);
}

TEST_F(ValueModelCacheTest, FetchesSortedUniqueValuesOverEveryClassWithTheAttribute) {
    auto a = makeClass("a", {{"depth", DataType::Int32}, {"name", DataType::Text}});
    auto b = makeClass("b", {{"depth", DataType::Int64}});
    // The repeated 30 and the null must both disappear. Class a thus contributes 10 and 30, class
    // b contributes 20 and 5000000000, and the merged result is 10, 20, 30, 5000000000.
    addFeatures(a, "depth", {std::int32_t(30), std::int32_t(10), boost::any(), std::int32_t(30)});
    addFeatures(b, "depth", {std::int64_t(20), std::int64_t(5'000'000'000LL)});
    addFeatures(a, "name", {std::string("beta"), std::string("Alpha"), std::string("alpha")});

    ValueModelCache cache;
    cache.setup(list({a, b}));
    const Attribute depth{"depth", AttributeType::Integer};
    ASSERT_EQ(cache.properties(depth).size(), 2u) << "codes 3 and 4 give one integer attribute";
    EXPECT_FALSE(cache.hasValues(depth));
    // Before a fetch values() gives a null pointer and not an empty list, so callers have to check
    // it or ask hasValues() before dereferencing.
    EXPECT_EQ(cache.values(depth), nullptr);
    cache.fetchValues(depth, *connection);
    ASSERT_TRUE(cache.hasValues(depth));
    // 20 from the second class sits between 10 and 30 from the first, so sorting is done over the
    // merged values and not class by class. Int32 and Int64 values alike are held as qlonglong.
    const std::vector<QVariant> depths = {qlonglong(10), qlonglong(20), qlonglong(30), qlonglong(5'000'000'000LL)};
    EXPECT_EQ(*cache.values(depth), depths);

    const Attribute name{"name", AttributeType::Text};
    cache.fetchValues(name, *connection);
    // Uniqueness is case-sensitive: Alpha and alpha stay two entries. The features added for depth
    // have no name and contribute nothing.
    const std::vector<QVariant> names = {QString("Alpha"), QString("alpha"), QString("beta")};
    EXPECT_EQ(*cache.values(name), names);

    // a new set-up forgets what was fetched
    cache.setup(list({a, b}));
    // Values are dropped even though the same classes are passed again, so each attribute needs a
    // new fetch after setup().
    EXPECT_FALSE(cache.hasValues(depth));
    EXPECT_FALSE(cache.hasValues(name));
}

TEST_F(ValueModelCacheTest, AFailedFetchKeepsWhatWasFetchedBefore) {
    auto a = makeClass("a", {{"ok", DataType::Bool}});
    addFeatures(a, "ok", {true, true, false});
    ValueModelCache cache;
    cache.setup(list({a}));
    const Attribute ok{"ok", AttributeType::Bool};
    cache.fetchValues(ok, *connection);
    // Two features with true and one with false reduce to the two distinct values, with false
    // sorted first.
    const std::vector<QVariant> both = {false, true};
    EXPECT_EQ(*cache.values(ok), both);

    // Makes the next value request on the server fail with the given exception. The error reaching
    // the caller also shows that a repeated fetch asks the server again although values are
    // already held.
    server->failNextWith<ex::NoConnection>("GetObjectPropertyValuesOfFeatureClass", "gone");
    EXPECT_THROW(cache.fetchValues(ok, *connection), ex::NoConnection);
    // The earlier list must survive the exception, so a fetch may replace the stored values once
    // the new ones are complete, and not clear them beforehand.
    EXPECT_EQ(*cache.values(ok), both);
}

}  // namespace
