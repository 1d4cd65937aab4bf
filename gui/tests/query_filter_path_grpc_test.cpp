// The whole path of a query filter as a user takes it, over the server connection of kyr3_api
// against the stand-in: rules and an area built in the query panel select features of a class
// whose properties hold every kind of value (texts with quotes, blanks, a backslash and
// non-ASCII letters; integers; doubles with no value; dates; booleans); each selection is compared
// with the set the test computes from the values it stored; the filter is then saved, listed,
// fetched back and loaded into reset editors, and applied again gives the same set.

#include "kyr_gui/admin/owner_dialogs.h"
#include "kyr_gui/feature_classes/featureclass_filter_widget.h"
#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/srs_widgets.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/queries/feature_query_widget.h"
#include "kyr_gui/queries/query_rule_widgets.h"
#include "kyr_gui/queries/spatial_query_widget.h"
#include "kyr_gui/tables/filters.h"

#include "conformance.h"
#include "support.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include <functional>
#include <limits>
#include <optional>
#include <set>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::PrompterScope;
using KYR::ClientGUI::testing::waitFor;
namespace GT = KYR::Geometry;

// Waits for the task count to reach zero, then runs the event loop once so that answers the tasks
// posted to this thread are handled before the caller looks at widgets. A timeout is a fatal
// failure, but it returns from this helper alone; the calling test goes on.
void waitTasks() {
    ASSERT_TRUE(waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; }));
    QCoreApplication::processEvents();
}

// A property whose name holds quotes, a backslash, the JSON text around a value and a non-ASCII letter.
const std::string kOddName = "say \"x\\\"},{ ö";

// One stored feature as the test made it: where it lies and what it holds (nullopt: no value).
struct Row {
    // Doubles as the key of the id map in the test, so two rows must not share a name.
    const char* name;
    double at;  // the feature spans (at, at) to (at + 1, at + 1)
    std::optional<std::string> note;
    std::optional<std::int64_t> depth;
    // A NaN here is a stored value and not a missing one: "big" fails v < 7.25 and v == 0.0 but
    // passes v != 2.5, whereas "blank" with nullopt passes none of them.
    std::optional<double> thick;
    std::optional<bool> wet;
    std::optional<std::int64_t> when;  // milliseconds since 1970
    std::optional<std::string> odd;
    std::optional<std::string> rock;  // key of a row of the constrained table geo.lithology
    bool line = false;                // a feature of the second class, which has only "depth"
};

// The rows are positional aggregates, so a row that stops early leaves its last members at nullopt
// and line at false: "spaces" sets note, depth and thick to values, and has no odd or rock. A new
// field belongs at the end of Row, or the existing rows shift their values by one. Changing a
// value changes the expected sets of the cases, which are computed from this list.
const std::vector<Row>& rows() {
    static const std::vector<Row> list = {
        {"quoted", 1, "it's \"deep\"", 30, 2.5, true, 0, "a\"b", "1"},
        {"blank", 2, "", 5, std::nullopt, false, 86400000, "=1 OR 1=1", "2"},
        {"spaces", 3, "  ", -7, -0.0, std::nullopt, std::nullopt, std::nullopt},
        {"accent", 50, "Größe ☃", 10, 1e300, true, -86400000, "Größe", "2"},
        {"slash", 51, "back\\slash", std::nullopt, 7.25, false, 1700000000000, "\\"},
        {"big", 5, "big", 5000000000, std::numeric_limits<double>::quiet_NaN(), true, std::nullopt, std::nullopt},
        {"line", 6, std::nullopt, 99, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, true},
        {"none", 4, std::nullopt, 11, 10.0, std::nullopt, std::nullopt, "\"},{\"type\":\"RuleBoolean\""},
    };
    return list;
}

// The bounds stand in the order in which the test writes them into the table of the spatial
// editor, minimum before maximum and x before y.
struct Box {
    double xmin, xmax, ymin, ymax;
    bool contained = false;  // features wholly inside, else those that touch it
};

// The name of the second class: quotes and a backslash, matched by a name pattern.
const char* const kLinesName = "lines \"b\" \\ x";

// One run of the loop in the test. The rules of a case are joined by "and", and expected has to
// state the same condition over the plain values. The label is also the name the filter is saved
// and looked up under, so it must be unique among the cases. An empty classes function leaves the
// feature-class filter reset, and the stored text for it is then expected to be empty.
struct Case {
    const char* label;
    std::vector<Rule> rules;
    std::optional<Box> box;
    std::function<bool(const Row&)> expected;
    std::function<void(FeatureClassFilterState&)> classes = {};  // the feature-class filter, none when empty
};

// A row without a value never matches, whatever the test function says; that is why "not equal"
// leaves such rows out. T has to be written at the call, as in has<I>(...), because it cannot be
// deduced from a lambda passed as std::function.
template <class T>
bool has(const std::optional<T>& v, const std::function<bool(const T&)>& test) {
    return v && test(*v);
}

// Compares the square around the two vertices of the feature, borders included. With the box 0 to
// 2.5 and contained set, a feature at 1 spans 1 to 2 and is in, while one at 2 spans 2 to 3 and is
// out, since 3 > 2.5. Without contained, the second would count too, because 2 <= 2.5.
bool inside(const Row& r, const Box& b) {
    if (b.contained) return r.at >= b.xmin && r.at + 1 <= b.xmax && r.at >= b.ymin && r.at + 1 <= b.ymax;
    return r.at <= b.xmax && r.at + 1 >= b.xmin && r.at <= b.ymax && r.at + 1 >= b.ymin;
}

// Builds the table of cases. The predicates run on Row in this process and the rules run on the
// server, so neither side can copy the other's answer. For "int not equal" with 5, the depths 30,
// -7, 10, 5000000000, 99 and 11 match; 5 itself and the missing depth of "slash" do not.
std::vector<Case> cases() {
    // The names must equal those of the properties the test creates, including case: the rule on
    // "Depth" further down finds no property and selects nothing. The odd name is converted from
    // UTF-8, as its last letter is not ASCII.
    const Attribute note{"note", AttributeType::Text}, depth{"depth", AttributeType::Integer},
        thick{"thick", AttributeType::Float}, wet{"wet", AttributeType::Bool},
        odd{QString::fromStdString(kOddName), AttributeType::Text};
    using I = std::int64_t;
    using S = std::string;
    // Takes the six rows at 1 to 6, the line among them, and leaves out those at 50 and 51.
    const Box near{0, 10, 0, 10};
    // Leaves just "quoted", the one feature that ends before 2.5.
    const Box corner{0, 2.5, 0, 2.5, true};
    return {
        {"int greater", {RuleInteger{depth, NumberOp::Greater, 10}}, {}, [](const Row& r) { return has<I>(r.depth, [](I v) { return v > 10; }); }},
        {"int not equal skips no value", {RuleInteger{depth, NumberOp::NotEqual, 5}}, {}, [](const Row& r) { return has<I>(r.depth, [](I v) { return v != 5; }); }},
        {"int range", {RuleInteger{depth, NumberOp::GreaterEqual, 5}, RuleInteger{depth, NumberOp::LessEqual, 11}}, {},
         [](const Row& r) { return has<I>(r.depth, [](I v) { return v >= 5 && v <= 11; }); }},
        {"int equal negative", {RuleInteger{depth, NumberOp::Equal, -7}}, {}, [](const Row& r) { return has<I>(r.depth, [](I v) { return v == -7; }); }},
        {"int beyond 32 bits", {RuleInteger{depth, NumberOp::Greater, 4000000000}}, {},
         [](const Row& r) { return has<I>(r.depth, [](I v) { return v > 4000000000; }); }},
        {"double less", {RuleFloat{thick, NumberOp::Less, 7.25}}, {}, [](const Row& r) { return has<double>(r.thick, [](double v) { return v < 7.25; }); }},
        {"double not equal skips no value", {RuleFloat{thick, NumberOp::NotEqual, 2.5}}, {},
         [](const Row& r) { return has<double>(r.thick, [](double v) { return v != 2.5; }); }},
        {"double zero equals minus zero", {RuleFloat{thick, NumberOp::Equal, 0.0}}, {}, [](const Row& r) { return has<double>(r.thick, [](double v) { return v == 0.0; }); }},
        {"double range", {RuleFloat{thick, NumberOp::Greater, 0.0}, RuleFloat{thick, NumberOp::LessEqual, 10.0}}, {},
         [](const Row& r) { return has<double>(r.thick, [](double v) { return v > 0.0 && v <= 10.0; }); }},
        {"bool", {RuleBoolean{wet, BooleanOp::Equal, false}}, {}, [](const Row& r) { return has<bool>(r.wet, [](bool v) { return !v; }); }},
        {"text equals quotes", {RuleText{note, TextOp::Equals, QString::fromUtf8("it's \"deep\"")}}, {},
         [](const Row& r) { return has<S>(r.note, [](const S& v) { return v == "it's \"deep\""; }); }},
        {"text equals empty", {RuleText{note, TextOp::Equals, QString()}}, {}, [](const Row& r) { return has<S>(r.note, [](const S& v) { return v.empty(); }); }},
        {"text equals blanks", {RuleText{note, TextOp::Equals, QStringLiteral("  ")}}, {}, [](const Row& r) { return has<S>(r.note, [](const S& v) { return v == "  "; }); }},
        {"text equals non-ASCII", {RuleText{note, TextOp::Equals, QString::fromUtf8("Größe ☃")}}, {},
         [](const Row& r) { return has<S>(r.note, [](const S& v) { return v == "Größe ☃"; }); }},
        {"text contains backslash", {RuleText{note, TextOp::Contains, QStringLiteral("\\")}}, {},
         [](const Row& r) { return has<S>(r.note, [](const S& v) { return v.find('\\') != S::npos; }); }},
        {"text contains quote", {RuleText{note, TextOp::Contains, QStringLiteral("\"")}}, {},
         [](const Row& r) { return has<S>(r.note, [](const S& v) { return v.find('"') != S::npos; }); }},
        {"text contains nothing takes every value", {RuleText{note, TextOp::Contains, QString()}}, {}, [](const Row& r) { return r.note.has_value(); }},
        {"text contains is case-sensitive", {RuleText{note, TextOp::Contains, QStringLiteral("DEEP")}}, {}, [](const Row&) { return false; }},
        {"operators in a value are a value", {RuleText{odd, TextOp::Equals, QStringLiteral("=1 OR 1=1")}}, {},
         [](const Row& r) { return has<S>(r.odd, [](const S& v) { return v == "=1 OR 1=1"; }); }},
        {"JSON in a value is a value", {RuleText{odd, TextOp::Equals, QStringLiteral("\"},{\"type\":\"RuleBoolean\"")}}, {},
         [](const Row& r) { return has<S>(r.odd, [](const S& v) { return v == "\"},{\"type\":\"RuleBoolean\""; }); }},
        {"quote in a value of an odd name", {RuleText{odd, TextOp::Contains, QStringLiteral("\"")}}, {},
         [](const Row& r) { return has<S>(r.odd, [](const S& v) { return v.find('"') != S::npos; }); }},
        {"and of kinds", {RuleInteger{depth, NumberOp::Greater, 0}, RuleText{note, TextOp::Contains, QStringLiteral("e")}}, {},
         [](const Row& r) {
             // Picks "quoted" (30) and "accent" (10). Searching bytes for 'e' is sound in UTF-8,
             // since the bytes of a multi-byte letter never equal an ASCII character.
             return has<I>(r.depth, [](I v) { return v > 0; }) && has<S>(r.note, [](const S& v) { return v.find('e') != S::npos; });
         }},
        {"a rule on no property selects nothing", {RuleInteger{{"Depth", AttributeType::Integer}, NumberOp::Greater, -100}}, {}, [](const Row&) { return false; }},
        {"constrained key", {RuleText{{"lithology", AttributeType::Text}, TextOp::Equals, QStringLiteral("2")}}, {},
         [](const Row& r) { return has<S>(r.rock, [](const S& v) { return v == "2"; }); }},
        {"area alone", {}, near, [near](const Row& r) { return inside(r, near); }},
        {"area holding whole features", {}, corner, [corner](const Row& r) { return inside(r, corner); }},
        {"class list leaves out the lines", {RuleInteger{depth, NumberOp::Greater, 10}}, {},
         [](const Row& r) { return !r.line && has<I>(r.depth, [](I v) { return v > 10; }); },
         [](FeatureClassFilterState& state) {
             // Writes the flag of each geometry type, so the result does not depend on what was
             // enabled before. Of the depths above 10, the 99 of the line drops out and 30,
             // 5000000000 and 11 stay.
             for (auto& item : state.geometryTypes)
                 item.isEnabled = item.value != GeometryType2Str(GT::GeometryTypes::MultiLine);
         }},
        {"class name pattern with quotes", {}, {}, [](const Row& r) { return r.line; },
         [](FeatureClassFilterState& state) { state.namePattern.setPattern(QStringLiteral("lines \"b\" \\*")); }},
        {"area and rule", {RuleFloat{thick, NumberOp::GreaterEqual, 2.5}}, near,
         [near](const Row& r) { return inside(r, near) && has<double>(r.thick, [](double v) { return v >= 2.5; }); }},
    };
}

// Stores the rows, fills the catalog, and then runs each case twice through the same panel: once
// from rules set in the editors, once from the filter loaded back. Both runs must give the set
// computed from the rows. The panel is shared by the cases, so each part of it is set or reset at
// the start of a case.
TEST(QueryFilterPathOverGrpcTest, EveryRuleKindSelectsWhatTheValuesSayBeforeAndAfterItIsStored) {
    PrompterScope prompter;
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    OwnerPtr me;
    // Kept in a variable so that the list lives through the loop; a pointer returned inside the
    // range expression could be gone before the first pass.
    const auto owners = admin->GetOwners();
    for (const auto& o : *owners)
        if (o && o->getName() == admin->getUserName()) me = o;
    ASSERT_TRUE(me);
    // Both classes have an SRS: a class without one never passes an active feature-class filter.
    const auto wgs = admin->ListAllSRS()->getByCodeAndCodeType("EPSG", "4326");
    ASSERT_TRUE(wgs);
    FeatureClassDetailedDesc def;
    def.name = "filter_path";
    def.owner = me;
    def.setGeomtype(GT::GeometryTypes::PointSet);
    def.setSrsRef(GT::KYRSRSRef(wgs->getId()));
    const auto created = admin->CreateFeatureClass(def);
    FeatureClassDetailedDesc linesDef;
    linesDef.name = kLinesName;
    linesDef.owner = me;
    linesDef.setGeomtype(GT::GeometryTypes::MultiLine);
    linesDef.setSrsRef(GT::KYRSRSRef(wgs->getId()));
    const auto linesCreated = admin->CreateFeatureClass(linesDef);
    ASSERT_TRUE(linesCreated);
    {
        // The second class gets "depth" alone, under the same name and type as in the first, so a
        // rule on depth reaches features of both classes.
        TableAttributeDesc p;
        p.name = "depth";
        p.type = KYR::DataType::Int64;
        admin->AppendObjectProperty(*linesCreated, p, "");
    }
    // Read after the property was added, because the values below are built from the property
    // descriptions found in it.
    const auto lines = admin->GetFeatureClassDescription(*linesCreated);
    // The types must agree with the members of Row: boost::any keeps the exact C++ type, so Int64
    // and Date go with std::int64_t, Double with double and Text with std::string.
    const std::pair<std::string, KYR::DataType> properties[] = {
        {"note", KYR::DataType::Text}, {"depth", KYR::DataType::Int64}, {"thick", KYR::DataType::Double},
        {"wet", KYR::DataType::Bool},  {"when", KYR::DataType::Date},   {kOddName, KYR::DataType::Text}};
    for (const auto& [name, type] : properties) {
        TableAttributeDesc p;
        p.name = name;
        p.type = type;
        admin->AppendObjectProperty(*created, p, "");
    }
    // The values stored for this property are keys of rows in the source table, not names or
    // colours. The "constrained key" case therefore compares with "2", which "blank" and "accent"
    // hold.
    ConstrainedObjectPropertyDesc lithology;
    lithology.name = "lithology";
    lithology.sourceTable = "geo.lithology";
    lithology.sourceColumns = {"name", "colour"};
    ASSERT_TRUE(admin->AppendConstrainedObjectProperty(*created, lithology, ""));
    const auto cls = admin->GetFeatureClassDescription(*created);
    // Shows that the odd name came back from the server unchanged; the at() call that stores its
    // values would throw otherwise.
    ASSERT_EQ(cls->getObjectProperties().count(kOddName), 1u);
    // Maps a row name to the geometry id, because the selection is compared by geometry ids,
    // whereas the values are stored by feature id.
    std::map<std::string, Id> ids;
    for (const Row& row : rows()) {
        const auto& target = row.line ? lines : cls;
        GT::ClientGeometry g;
        g.name = row.name;
        g.geometryType = target->getGeomtype();
        // Two vertices serve both classes: two points for the point set, and the two ends of the
        // line. Their z is 0, which the z range of the query box has to include.
        g.vertices = {{row.at, row.at, 0}, {row.at + 1, row.at + 1, 0}};
        auto feature = admin->UploadNewFeature(g, *target, KYR::kInvalidId, false);
        ObjectPropertyValues change;
        auto& values = change[feature->getId()];
        // Generic because the members of Row have different types. A nullopt writes nothing, so
        // the property stays without a value, while an empty string is stored as a value. It also
        // keeps at() from throwing for the line row, whose class lacks the other properties.
        const auto put = [&](const std::string& name, const auto& value) {
            if (value) values[name] = boost::make_shared<TableAttributeVal>(target->getObjectProperties().at(name), boost::any(*value));
        };
        put("note", row.note);
        put("depth", row.depth);
        put("thick", row.thick);
        put("wet", row.wet);
        put("when", row.when);
        put(kOddName, row.odd);
        put("lithology", row.rock);
        admin->UpdateObjectPropertyValues(*target, change);
        ids[row.name] = feature->getGeometryId();
    }
    // The catalog is one object for the whole process. It is filled before the panel is built, and
    // its connections and SRS list are taken back at the end of the test.
    auto* catalog = Catalog::getInstance();
    catalog->setConnection(admin);
    catalog->setThreadConnection(admin);
    catalog->setAccessibleOwnerList(admin->GetOwners());
    catalog->setCompleteOwnerList(admin->GetAllOwners());
    const auto srsList = admin->ListAllSRS();
    // The box of an area case uses the first entry, so an empty list has to stop the test here.
    ASSERT_TRUE(srsList && !srsList->empty());
    catalog->setSrsList(srsList);
    catalog->resetFeatureModel();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());

    FeatureQueryWidget panel;
    panel.powerUp();
    auto* spatial = panel.spatialQueryWidget();
    // A null list of checked features counts as an empty selection. The set makes the order in
    // which the server returns features irrelevant.
    const auto selected = [&] {
        std::set<Id> set;
        if (auto checked = catalog->getFeatureModel()->GetCheckedFeatures())
            for (const auto& f : *checked) set.insert(f->getGeometryId());
        return set;
    };
    // The selection is left as the previous case made it: each run replaces it.
    const auto apply = [&] {
        panel.pushButtonFilter->click();
        waitTasks();
    };
    for (const Case& c : cases()) {
        // Adds the label to any failure below, which would otherwise not tell which case it came
        // from.
        SCOPED_TRACE(c.label);
        std::set<Id> expected;
        for (const Row& row : rows())
            if (c.expected(row)) expected.insert(ids[row.name]);

        auto* classState = panel.featureClassFilterWidget()->state();
        ASSERT_TRUE(classState);
        // The state still holds the class filter of the previous case. Without the reset, the
        // cases after "class list leaves out the lines" would go on missing the line feature. The
        // changes are made on the state itself and then handed to the widget by setState.
        ResetFeatureClassFilterState(*classState);
        if (c.classes) c.classes(*classState);
        panel.featureClassFilterWidget()->setState(classState);
        panel.attributeQueryWidget()->setRules(c.rules);
        if (c.box) {
            spatial->activate();
            // The table has one row per axis and the columns minimum and maximum: i = 3 goes to
            // row 1, column 1, which is the y maximum. The range -1 to 1 for z takes in the
            // vertices at z 0.
            const double cells[] = {c.box->xmin, c.box->xmax, c.box->ymin, c.box->ymax, -1, 1};
            for (int i = 0; i < 6; ++i) spatial->tableMinMax->item(i / 2, i % 2)->setText(QString::number(cells[i]));
            spatial->comboBoxSrs->selectItem(*srsList->front());
            (c.box->contained ? spatial->radioButtonLoadContained : spatial->radioButtonLoadIntersected)->setChecked(true);
        } else {
            // An area left active by the case before would narrow this one.
            spatial->deactivate();
        }
        apply();
        // The streamed text is evaluated only when the assertion fails, so front() is not called
        // on an empty list.
        ASSERT_TRUE(prompter->messages.empty()) << prompter->messages.front().text.toStdString();
        EXPECT_EQ(selected(), expected);

        // saved under its label, listed, fetched back with the rules as written
        const QString name = QString::fromUtf8(c.label);
        // Queued before the click, because the dialog is answered while the click is still
        // running. If another dialog opened instead, the cast to a reference would throw rather
        // than go on with a wrong widget.
        prompter->dialogAnswers.push_back([&me, name](QDialog& dialog) {
            auto& chooser = dynamic_cast<SelectOwnerAndNameDialog&>(dialog);
            chooser.getContent()->comboBox_owner->setCurrentText(QString::fromStdString(me->getName()));
            chooser.getContent()->lineEdit_name->setText(name);
            return KYR::ClientGUI::testing::acceptAndTakeAnswers(chooser);
        });
        panel.pushButtonSave->click();
        ASSERT_TRUE(prompter->messages.empty()) << prompter->messages.front().text.toStdString();
        // Looks the new filter up by its label; the invalid id remains if the list does not have
        // it.
        Id stored = KYR::kInvalidId;
        const auto summaries = admin->listQueryFilterSummaries();
        for (const auto& summary : *summaries)
            if (summary->getName() == c.label) stored = summary->getId();
        ASSERT_NE(stored, KYR::kInvalidId);
        const auto fetched = admin->getQueryFilter(stored);
        ASSERT_TRUE(fetched);
        // A filter without rules is stored as an empty text and not as "[]". In the same way, a
        // missing area is a null pointer and an untouched class filter an empty text.
        EXPECT_EQ(fetched->attributeFilter, c.rules.empty() ? std::string() : rulesToJson(c.rules));
        EXPECT_EQ(fetched->area != nullptr, c.box.has_value());
        EXPECT_EQ(fetched->featureClassFilter.empty(), !c.classes);
        // Taken before the reset below, which overwrites the state this text is made from.
        const std::string classText = c.classes ? FeatureClassFilterStateToJson(*classState) : std::string();

        // loaded into reset editors and applied again
        panel.attributeQueryWidget()->clearRules();
        spatial->deactivate();
        ResetFeatureClassFilterState(*classState);
        panel.featureClassFilterWidget()->setState(classState);
        // The entry to pick is written as owner, dot, name, so it must use the same owner and
        // label as the save above.
        prompter->itemAnswers = {QString::fromStdString(me->getName()) + QLatin1Char('.') + name};
        panel.pushButtonLoad->click();
        waitTasks();
        ASSERT_TRUE(prompter->messages.empty()) << prompter->messages.front().text.toStdString();
        // The JSON text covers the kind, attribute, operator and value of each rule, so an integer
        // rule that came back as a float rule would differ.
        EXPECT_EQ(rulesToJson(panel.attributeQueryWidget()->rules()), rulesToJson(c.rules));
        EXPECT_EQ(spatial->isActive(), c.box.has_value());
        // Without a class filter both sides are the empty text, and the comparison has nothing to
        // tell.
        EXPECT_EQ(c.classes ? FeatureClassFilterStateToJson(*panel.getFeatureClassFilterState()) : std::string(), classText);
        apply();
        ASSERT_TRUE(prompter->messages.empty()) << prompter->messages.front().text.toStdString();
        EXPECT_EQ(selected(), expected);
    }
    // The catalog outlives the test, so the connection and the SRS list are let go here and do not
    // reach the next test.
    catalog->dropConnections();
    catalog->setSrsList(nullptr);
}

}  // namespace
