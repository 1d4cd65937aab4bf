// The attribute rule editor (its models, the in-place delegate and the widget) and the window of
// stored query filters, over a fake server.

#include "kyr_gui/queries/query_filter_dialogs.h"
#include "kyr_gui/queries/query_rule_widgets.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/task.h"

#include "kyr_api-3/fake_network.h"

#include "screenshot_support.h"
#include "support.h"

#include <QComboBox>
#include <QDir>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListWidget>
#include <QTableWidget>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSignalSpy>
#include <QTableView>
#include <QToolButton>

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::DataType;

// The model is empty until a kind is set, then lists the operators of that kind. Setting the same
// kind again must not reset it, since a reset makes an attached combo box lose its current row.
TEST(RuleModelsTest, OperatorRowsFollowTheKindAndTheSameKindKeepsTheModel) {
    OperatorModel model;
    EXPECT_EQ(model.rowCount(), 0);
    model.setType(AttributeType::Text);
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), "Equals");
    EXPECT_EQ(model.data(model.index(1, 0)).toString(), "Contains");
    // The operator text is given for display only; the edit role has no data.
    EXPECT_FALSE(model.data(model.index(0, 0), Qt::EditRole).isValid());
    // Created after the first setType, so it counts just the changes that follow: none for Text
    // again, one for Float.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    model.setType(AttributeType::Text);
    EXPECT_EQ(resets.count(), 0);
    model.setType(AttributeType::Float);
    EXPECT_EQ(resets.count(), 1);
    ASSERT_EQ(model.rowCount(), 6);
    // The row numbers matter, because an operator is chosen and stored by its row: 0 is "=", 2 is
    // ">", 3 is ">=", 4 is "<" and 5 is "<=". The other tests here use these numbers.
    EXPECT_EQ(model.data(model.index(5, 0)).toString(), "<=");
    model.setType(AttributeType::Bool);
    EXPECT_EQ(model.rowCount(), 1);

    AttributeModel attributes;
    attributes.setAttributes({{"depth", AttributeType::Float}});
    // The label joins the name and the kind, and it is the text by which the widget tests find an
    // attribute.
    EXPECT_EQ(attributes.data(attributes.index(0, 0)).toString(), "depth: float");
}

// The columns are attribute, operator and value. The attribute is fixed once a rule exists; the
// operator is changed by its row number and the value by its content, both through the edit role.
TEST(RuleModelsTest, RuleTableEditsOperatorAndValueOnly) {
    RuleModel model;
    model.setRules({RuleInteger{{"a", AttributeType::Integer}, NumberOp::Equal, 1},
                    RuleText{{"b", AttributeType::Text}, TextOp::Equals, "x"},
                    RuleFloat{{"c", AttributeType::Float}, NumberOp::Less, 2.5}});
    EXPECT_EQ(model.columnCount(), 3);
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), "a");
    EXPECT_EQ(model.data(model.index(2, 1)).toString(), "<");
    // The value keeps its number type and is not turned into text for the table.
    EXPECT_EQ(model.data(model.index(2, 2)).toDouble(), 2.5);
    EXPECT_FALSE(model.flags(model.index(0, 0)) & Qt::ItemIsEditable);
    EXPECT_TRUE(model.flags(model.index(0, 2)) & Qt::ItemIsEditable);

    EXPECT_FALSE(model.setData(model.index(0, 0), "z", Qt::EditRole));
    // The same change through the display role is refused and leaves the operator as it was, which
    // the next call then sets.
    EXPECT_FALSE(model.setData(model.index(0, 1), 2, Qt::DisplayRole));
    EXPECT_TRUE(model.setData(model.index(0, 1), 2, Qt::EditRole));
    // Row 2 of the number operators is ">", so the stored number 2 is shown as that sign.
    EXPECT_EQ(model.data(model.index(0, 1)).toString(), ">");
    EXPECT_TRUE(model.setData(model.index(1, 2), "well", Qt::EditRole));
    EXPECT_EQ(model.rules()[1].value().toString(), "well");

    // A count of zero removes nothing and returns false.
    EXPECT_FALSE(model.removeRows(0, 0));
    // Rows 2 and 3 are asked for, but the last row is 2. The whole request is refused; row 2 is
    // not removed on its own.
    EXPECT_FALSE(model.removeRows(2, 2));
    EXPECT_EQ(model.rowCount(), 3);
    // Removes "b" and "c" together and leaves "a".
    EXPECT_TRUE(model.removeRows(1, 2));
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.ruleAt(model.index(0, 0))->attribute().name, "a");
    // With one rule left, row 1 does not exist, and the answer is a null pointer. Callers have to
    // check it before use.
    EXPECT_EQ(model.ruleAt(model.index(1, 0)), nullptr);
}

// Goes through the delegate as a view does: create the editor, fill it from the model, change it,
// write it back. The model is checked after each write, because the editor's own text says nothing
// about what was stored.
TEST(RuleModelsTest, DelegateEditsInPlaceByKind) {
    // The delegate keeps a pointer to the cache, which is declared first and so is destroyed after
    // it. Nothing is fetched into it in this test.
    ValueModelCache cache;
    RuleModel model;
    model.setRules({RuleBoolean{{"ok", AttributeType::Bool}, BooleanOp::Equal, true},
                    RuleInteger{{"n", AttributeType::Integer}, NumberOp::Equal, 7}});
    QRegularExpressionValidator integer(QRegularExpression(QStringLiteral("^[0-9]+$")));
    RuleModelDelegate delegate(&cache);
    // Only the second place, the one for integers, gets a validator; the editor of the integer
    // rule must then carry exactly this one.
    delegate.setValidators(nullptr, &integer, nullptr, nullptr);
    // Declared before the editors on purpose of lifetime: locals are destroyed in reverse, so each
    // editor goes first and leaves its parent. If the parent went first, it would delete its
    // children and the unique_ptr would delete them again.
    QWidget parent;
    QStyleOptionViewItem option;
    // The attribute column has no editor.
    EXPECT_EQ(delegate.createEditor(&parent, option, model.index(0, 0)), nullptr);

    // an operator box shows the kind's operators and stores the chosen row
    std::unique_ptr<QWidget> opEditor(delegate.createEditor(&parent, option, model.index(1, 1)));
    auto* opBox = qobject_cast<QComboBox*>(opEditor.get());
    ASSERT_NE(opBox, nullptr);
    EXPECT_EQ(opBox->count(), 6);
    delegate.setEditorData(opBox, model.index(1, 1));
    EXPECT_EQ(opBox->currentText(), "=");
    opBox->setCurrentIndex(4);
    // Writes the row of the box, 4, into the operator column, which turns "=" into "<".
    delegate.setModelData(opBox, &model, model.index(1, 1));
    EXPECT_EQ(model.rules()[1].operatorText(), "<");

    // a value box without fetched values is empty, takes typed text and its kind's validator
    std::unique_ptr<QWidget> valueEditor(delegate.createEditor(&parent, option, model.index(1, 2)));
    auto* valueBox = qobject_cast<QComboBox*>(valueEditor.get());
    ASSERT_NE(valueBox, nullptr);
    EXPECT_EQ(valueBox->count(), 0);
    EXPECT_EQ(valueBox->validator(), &integer);
    delegate.setEditorData(valueBox, model.index(1, 2));
    EXPECT_EQ(valueBox->lineEdit()->text(), "7");
    // Setting text from code is not held back by a validator, so an empty text can reach the
    // model. For an integer rule it is stored as 0, of type qlonglong, and not as an invalid
    // value; the 7 is gone.
    valueBox->lineEdit()->setText(QString());
    delegate.setModelData(valueBox, &model, model.index(1, 2));
    EXPECT_EQ(model.rules()[1].value(), QVariant(qlonglong(0)));

    std::unique_ptr<QWidget> boolEditor(delegate.createEditor(&parent, option, model.index(0, 2)));
    auto* boolBox = qobject_cast<QComboBox*>(boolEditor.get());
    // The rule starts as true, so the false found afterwards shows that the text was read and did
    // not match because of its capital letter.
    boolBox->lineEdit()->setText("True");
    delegate.setModelData(boolBox, &model, model.index(0, 2));
    EXPECT_EQ(model.rules()[0].value(), QVariant(false)) << "only \"true\" exactly is true";
}

// Gives each test its own fake server, a connected admin and a class "wells" with one property of
// each kind. The tests of the filter window build on it too, for the server and the connection.
class FeatureAttributeQueryWidgetTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = FakeServer::create();
        admin = server->connection("admin", "admin");
        admin->connect();
        // The widgets take their connection from the process-wide catalog, so it is set before a
        // test creates one and dropped again in TearDown.
        Catalog::getInstance()->setConnection(admin);
        classes.reset(new std::vector<FeatureClassDetailedDescPtr>);
        classes->push_back(makeClass("wells", {{"depth", DataType::Int64}, {"name", DataType::Text},
                                               {"ok", DataType::Bool}, {"porosity", DataType::Double}}));
    }
    void TearDown() override { Catalog::getInstance()->dropConnections(); }

    // Creates the class, adds the properties one at a time and reads the description anew. The
    // description returned has to be the later one, as the attribute list of the widgets is built
    // from its properties.
    FeatureClassDetailedDescPtr makeClass(const std::string& name,
                                          const std::vector<std::pair<std::string, DataType>>& properties) {
        FeatureClassDetailedDesc def;
        def.name = name;
        def.setGeomtype(KYR::Geometry::GeometryTypes::PointSet);
        auto cls = admin->CreateFeatureClass(def);
        for (const auto& [property, type] : properties) {
            TableAttributeDesc desc;
            desc.name = property;
            desc.type = type;
            admin->AppendObjectProperty(*cls, desc, "");
        }
        return admin->GetFeatureClassDescription(*cls);
    }

    // Selects the attribute shown as `label` ("depth: integer").
    static void select(FeatureAttributeQueryWidget& widget, const QString& label) {
        auto* box = widget.findChild<QComboBox*>("comboBoxAttribute");
        const int index = box->findText(label);
        // findText gives -1 when no entry has this exact text, for example when the kind is wrong.
        // The failure ends this helper alone, and the test goes on with the old attribute.
        ASSERT_GE(index, 0) << label.toStdString();
        box->setCurrentIndex(index);
    }

    FakeServerPtr server;
    NetworkPtr admin;
    ValueModelCache::FeatureClassList classes;
};

// Checks the Add button against texts typed for each kind. An integer takes digits, a float may
// start or end with its point and have a sign but no exponent, a bool must be a whole word, and a
// text may be anything, even empty.
TEST_F(FeatureAttributeQueryWidgetTest, AddIsEnabledForValuesTheKindAccepts) {
    FeatureAttributeQueryWidget widget;
    widget.setupFromFeatureClasses(classes);
    auto* value = widget.findChild<QComboBox*>("comboBoxValue");
    auto* add = widget.findChild<QPushButton*>("pushButtonAddQueryRule");
    auto* attribute = widget.findChild<QComboBox*>("comboBoxAttribute");
    ASSERT_TRUE(value && add && attribute);
    // The first attribute is already chosen after the set-up, so the widget never starts without a
    // kind.
    EXPECT_EQ(attribute->currentIndex(), 0);
    EXPECT_EQ(attribute->count(), 4);

    struct Case {
        QString attribute;
        QString text;
        bool enabled;
    };
    const std::vector<Case> cases = {
        {"depth: integer", "", false}, {"depth: integer", "15", true},   {"depth: integer", "1.5", false},
        {"porosity: float", ".5", true}, {"porosity: float", "+1.", true}, {"porosity: float", "-2.25", true},
        {"porosity: float", "-", false}, {"porosity: float", ".", false}, {"porosity: float", "1e5", false},
        {"ok: bool", "true", true},      {"ok: bool", "false", true},      {"ok: bool", "tr", false},
        {"name: text", "", true},        {"name: text", "anything", true},
    };
    for (const auto& c : cases) {
        select(widget, c.attribute);
        value->setEditText("x");  // make sure the text changes
        value->setEditText(c.text);
        EXPECT_EQ(add->isEnabled(), c.enabled) << c.attribute.toStdString() << " '" << c.text.toStdString() << "'";
    }
    // right after a text attribute is chosen, an empty value may be added
    select(widget, "depth: integer");
    // No text is typed between this choice and the check, so the button has to be updated by the
    // change of attribute itself. An empty value is refused for the integer and accepted for the
    // text.
    select(widget, "name: text");
    EXPECT_TRUE(add->isEnabled());
}

// Follows the rule list through adding, editing in the table, removing, replacing and clearing,
// and counts the change signals along the way.
TEST_F(FeatureAttributeQueryWidgetTest, AddingRemovingAndReplacingRules) {
    FeatureAttributeQueryWidget widget;
    widget.setupFromFeatureClasses(classes);
    QSignalSpy changed(&widget, &FeatureAttributeQueryWidget::rulesChanged);
    auto* value = widget.findChild<QComboBox*>("comboBoxValue");
    auto* op = widget.findChild<QComboBox*>("comboBoxOperator");
    auto* add = widget.findChild<QPushButton*>("pushButtonAddQueryRule");
    auto* attribute = widget.findChild<QComboBox*>("comboBoxAttribute");

    // The number is the row in the operator list of that kind: 3 gives ">=" for depth, 1 gives
    // "Contains" for name and 4 gives "<" for porosity.
    for (const auto& [label, text, opIndex] : std::vector<std::tuple<QString, QString, int>>{
             {"depth: integer", "100", 3}, {"name: text", "A", 1}, {"ok: bool", "true", 0},
             {"porosity: float", ".25", 4}, {"depth: integer", "7", 0}}) {
        // The attribute comes first, because the operator rows depend on its kind: row 3 exists
        // for a number but not for a text. The button is checked before the click, since clicking
        // a disabled button does nothing.
        select(widget, label);
        op->setCurrentIndex(opIndex);
        value->setEditText(text);
        ASSERT_TRUE(add->isEnabled()) << label.toStdString();
        add->click();
        EXPECT_EQ(attribute->currentIndex(), 0) << "the attribute box returns to its first entry";
        EXPECT_TRUE(value->currentText().isEmpty());
    }
    ASSERT_EQ(widget.rules().size(), 5u);
    EXPECT_EQ(changed.count(), 5);
    // The rules keep the order in which they were added, and the values are written as their kind:
    // ".25" becomes the number 0.25 and "true" a boolean, without quotes.
    EXPECT_EQ(rulesToJson(widget.rules()),
              "[{\"attribute\":\"depth\",\"operator\":\">=\",\"type\":\"RuleInteger\",\"value\":100},"
              "{\"attribute\":\"name\",\"operator\":\"Contains\",\"type\":\"RuleText\",\"value\":\"A\"},"
              "{\"attribute\":\"ok\",\"operator\":\"=\",\"type\":\"RuleBoolean\",\"value\":true},"
              "{\"attribute\":\"porosity\",\"operator\":\"<\",\"type\":\"RuleFloat\",\"value\":0.25},"
              "{\"attribute\":\"depth\",\"operator\":\"=\",\"type\":\"RuleInteger\",\"value\":7}]");

    // editing in the table changes no rule list
    auto* table = widget.findChild<QTableView*>("tableViewQueryRules");
    // Sets the operator of the first rule in place. The signal stands for rules added or removed,
    // so the count stays at 5.
    table->model()->setData(table->model()->index(0, 1), 0, Qt::EditRole);
    EXPECT_EQ(changed.count(), 5);

    // three rows that are not next to each other go, exactly those
    auto* selection = table->selectionModel();
    // Removing a row moves the later ones up: once row 0 is gone, the old row 2 is row 1. Going
    // through 0, 2 and 4 with the old numbers would hit wrong rules, so the two that must remain
    // are checked by name.
    for (int row : {0, 2, 4})
        selection->select(table->model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    widget.findChild<QPushButton*>("pushButtonRemoveQueryRule")->click();
    ASSERT_EQ(widget.rules().size(), 2u);
    EXPECT_EQ(widget.rules()[0].attribute().name, "name");
    EXPECT_EQ(widget.rules()[1].attribute().name, "porosity");
    // Five signals from adding plus one for each of the three removed rows.
    EXPECT_EQ(changed.count(), 8);

    // The folder is made first, because saving the image fails when it does not exist.
    QDir().mkpath(QStringLiteral(KYR_GUI_SCREENSHOT_DIR));
    widget.resize(320, 320);
    widget.show();
    const QImage rulesShot = widget.grab().toImage();
    EXPECT_TRUE(rulesShot.save(QStringLiteral(KYR_GUI_SCREENSHOT_DIR "/feature_attribute_query.png")));
    // Counts the rows in the image itself, so a table that holds two rules but does not paint them
    // fails here.
    EXPECT_EQ(KYR::ClientGUI::testing::rowsShown(rulesShot, widget, *table), 2);

    // Updating with the same classes keeps the rules, while setting up starts over without any. A
    // caller that merely refreshes the classes must use the first.
    widget.updateFromFeatureClasses(classes);
    EXPECT_EQ(widget.rules().size(), 2u);
    widget.setupFromFeatureClasses(classes);
    EXPECT_TRUE(widget.rules().empty());
    widget.setRules(rulesFromJson(R"([{"type":"RuleText","attribute":"name","operator":"Equals","value":"B"}])"));
    EXPECT_EQ(widget.rules().size(), 1u);
    widget.findChild<QPushButton*>("pushButtonClearAllRules")->click();
    EXPECT_TRUE(widget.rules().empty());
}

// Stores "b", "a" and "b" and expects the box to offer "a" and "b": each value once, in sorted
// order. Nothing is read from the server until the button is clicked.
TEST_F(FeatureAttributeQueryWidgetTest, LoadsExistingValuesInABlockingTask) {
    const auto& wells = classes->front();
    const auto desc = wells->getObjectProperties().at("name");
    int n = 0;
    for (const char* name : {"b", "a", "b"}) {
        KYR::Geometry::ClientGeometry g;
        g.name = "w" + std::to_string(++n);
        g.geometryType = KYR::Geometry::GeometryTypes::PointSet;
        g.vertices = {{0, 0, 0}};
        auto feature = admin->UploadNewFeature(g, *wells, KYR::kInvalidId, false);
        ObjectPropertyValues change;
        // The text is wrapped in std::string because the value is kept in a type-erased holder; a
        // bare const char* would be stored as a pointer and not as text.
        change[feature->getId()]["name"] = TableAttributeValPtr(new TableAttributeVal(desc, std::string(name)));
        admin->UpdateObjectPropertyValues(*wells, change);
    }
    FeatureAttributeQueryWidget widget;
    widget.setupFromFeatureClasses(classes);
    select(widget, "name: text");
    auto* value = widget.findChild<QComboBox*>("comboBoxValue");
    EXPECT_EQ(value->count(), 0);
    widget.findChild<QToolButton*>("toolButtonLoadValues")->click();
    // The click only starts the reading, so the test waits for the entries to arrive.
    ASSERT_TRUE(KYR::ClientGUI::testing::waitFor([&] { return value->count() == 2; }));
    EXPECT_EQ(value->itemText(0), "a");
    EXPECT_EQ(value->itemText(1), "b");

    // chosen again later, the attribute offers its values at once; a new set-up forgets them
    select(widget, "ok: bool");
    select(widget, "name: text");
    // No click came before this, so both values were served from the cache of the widget.
    EXPECT_EQ(value->count(), 2);
    widget.setupFromFeatureClasses(classes);
    select(widget, "name: text");
    EXPECT_EQ(value->count(), 0);

    // a failed fetch leaves the list empty and the widget usable
    server->failNextWith<KYR::exceptions::NoConnection>("GetObjectPropertyValuesOfFeatureClass", "gone");
    widget.findChild<QToolButton*>("toolButtonLoadValues")->click();
    // A failed reading adds no entries to wait for, so the end of the task is awaited instead. The
    // events are then processed to let the widget handle the failure before it is checked.
    ASSERT_TRUE(KYR::ClientGUI::testing::waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(value->count(), 0);
    // A failure must not be kept as "no values exist": with an entry in the cache, the attribute
    // would look loaded and stay empty.
    EXPECT_FALSE(widget.cache().hasValues({"name", AttributeType::Text}));
}

// Load values stopped while the server holds the reading, then the classes chosen anew (as the
// class filter of the query dock does) before the reading ends: the values of the earlier classes
// never reach the cache or the box of the classes chosen now, and a new load offers theirs only.
TEST_F(FeatureAttributeQueryWidgetTest, AStoppedLoadLeavesTheClassesChosenMeanwhileWithoutItsValues) {
    // Uses the feature name as its "name" value too, so "well" or "fault" in the box tells which
    // class it was read from.
    const auto addNamed = [this](const FeatureClassDetailedDescPtr& cls, const std::string& name) {
        KYR::Geometry::ClientGeometry g;
        g.name = name;
        g.geometryType = KYR::Geometry::GeometryTypes::PointSet;
        g.vertices = {{0, 0, 0}};
        auto feature = admin->UploadNewFeature(g, *cls, KYR::kInvalidId, false);
        ObjectPropertyValues change;
        change[feature->getId()]["name"] =
            TableAttributeValPtr(new TableAttributeVal(cls->getObjectProperties().at("name"), name));
        admin->UpdateObjectPropertyValues(*cls, change);
    };
    addNamed(classes->front(), "well");
    // The second class has a property of the same name and kind as the first. The attribute is
    // therefore the same for both, and it alone cannot tell old values from new ones.
    auto faults = makeClass("faults", {{"name", DataType::Text}});
    addNamed(faults, "fault");
    ValueModelCache::FeatureClassList chosenNow(new std::vector<FeatureClassDetailedDescPtr>{faults});

    FeatureAttributeQueryWidget widget;
    widget.setupFromFeatureClasses(classes);
    select(widget, "name: text");
    auto* value = widget.findChild<QComboBox*>("comboBoxValue");
    const Attribute name{"name", AttributeType::Text};

    server->block("GetObjectPropertyValuesOfFeatureClass");
    widget.findChild<QToolButton*>("toolButtonLoadValues")->click();
    // Waits until the call has arrived at the server. Interrupting earlier might stop the task
    // before it reads anything, and the late answer this test is about would never come.
    ASSERT_TRUE(server->waitUntilBlocked("GetObjectPropertyValuesOfFeatureClass", 1, std::chrono::seconds(10)));
    const QModelIndex row = KYR::ClientGUI::testing::taskRow("Fetching attribute values...");
    ASSERT_TRUE(row.isValid());
    TaskManager::getInstance()->InterruptTask(row);
    ASSERT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    // The classes change while the old reading is still held, so its answer arrives after the set
    // it belonged to has been replaced.
    widget.updateFromFeatureClasses(chosenNow);
    server->release("GetObjectPropertyValuesOfFeatureClass");
    // Waits for the released reading to end on its pool thread, and the next line for what it may
    // have posted to this thread. The checks that nothing arrived would prove nothing if made
    // sooner.
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(10000));
    ASSERT_TRUE(KYR::ClientGUI::testing::settled());

    EXPECT_FALSE(widget.cache().hasValues(name));
    select(widget, "name: text");
    EXPECT_EQ(value->count(), 0);
    widget.findChild<QToolButton*>("toolButtonLoadValues")->click();
    ASSERT_TRUE(KYR::ClientGUI::testing::waitFor([&] { return value->count() > 0; }));
    // Lets everything pending arrive before counting, as the wait above ends at the first entry.
    // Two entries here would mean that "well" had come in beside "fault".
    ASSERT_TRUE(KYR::ClientGUI::testing::settled());
    ASSERT_EQ(value->count(), 1);
    EXPECT_EQ(value->itemText(0), "fault");
}

}  // namespace

// ---- managing stored query filters -----------------------------------------------------------

namespace {

using KYR::ClientGUI::ManageQueryFiltersDialog;
using KYR::ClientGUI::QueryFilterInfo;

// Adds stored filters to the server and connection of the base fixture. What the window lists and
// what the server holds are read separately, since after a failed deletion both must still have
// the filter.
class ManageQueryFiltersTest : public FeatureAttributeQueryWidgetTest {
protected:
    // Stores the filters with an empty rule list and returns them in the order given, each with
    // its id and the label "admin." plus its name. The window shows these labels as they are.
    std::vector<QueryFilterInfo> storeFilters(const std::vector<std::string>& names) {
        std::vector<QueryFilterInfo> infos;
        for (const auto& name : names) {
            NewQueryFilter filter;
            filter.name = name;
            filter.owner = admin->getCurrentKYRUser();
            filter.attributeFilter = "[]";
            const auto stored = admin->createQueryFilter(filter);
            infos.push_back({QString::fromStdString("admin." + name), stored->getId()});
        }
        return infos;
    }
    // Sorted, so the comparison does not depend on the order in which the server lists them.
    std::vector<std::string> storedNames() {
        std::vector<std::string> names;
        const auto summaries = admin->listQueryFilterSummaries();
        for (const auto& summary : *summaries) names.push_back(summary->getName());
        std::sort(names.begin(), names.end());
        return names;
    }
    static QStringList rows(QListWidget& list) {
        QStringList texts;
        for (int i = 0; i < list.count(); ++i) texts << list.item(i)->text();
        return texts;
    }
};

// Deletes three of four filters with one of them refused, and checks that the list, the server and
// the report agree on the outcome.
TEST_F(ManageQueryFiltersTest, DeletesTheSelectedFiltersAndReportsOnlyFailures) {
    auto infos = storeFilters({"first", "second", "third", "kept"});
    ManageQueryFiltersDialog dialog;
    dialog.setData(infos);
    EXPECT_EQ(dialog.windowTitle(), "Manage Query Filters");
    auto* list = dialog.findChild<QListWidget*>("listWidgetQueryFilters");
    auto* remove = dialog.findChild<QPushButton*>("pushButtonDelete");
    ASSERT_TRUE(list && remove);
    EXPECT_EQ(rows(*list), (QStringList{"admin.first", "admin.second", "admin.third", "admin.kept"}));

    // nothing selected: no task
    remove->click();
    // With an empty selection the click starts no task, which can be checked at once without
    // waiting.
    EXPECT_EQ(TaskManager::getInstance()->runningTaskCount(), 0);
    EXPECT_EQ(storedNames().size(), 4u);

    QDir().mkpath(QStringLiteral(KYR_GUI_SCREENSHOT_DIR));
    dialog.resize(360, 260);
    dialog.show();
    const QImage filtersShot = dialog.grab().toImage();
    EXPECT_TRUE(filtersShot.save(QStringLiteral(KYR_GUI_SCREENSHOT_DIR "/manage_query_filters.png")));
    EXPECT_EQ(KYR::ClientGUI::testing::rowsShown(filtersShot, dialog, *list), 4);
    EXPECT_TRUE(KYR::ClientGUI::testing::showsCell(filtersShot, dialog, *list, list->model()->index(0, 0), "admin.first"));

    // three selected, the second refused by the server and the third by something else
    for (int row : {0, 1, 2}) list->item(row)->setSelected(true);
    // The queued entries are used up one per call. The empty function lets the deletion of "first"
    // through, the next entry refuses "second", and "third" meets no entry and is deleted as
    // usual.
    server->failNext("deleteQueryFilter", [] {});
    server->failNextWith<KYR::exceptions::PermissionDenied>("deleteQueryFilter", "not yours");
    remove->click();
    // Of four entries two go; the refused one stays beside the one that was not selected. One
    // failure does not stop the deletions after it.
    ASSERT_TRUE(KYR::ClientGUI::testing::waitFor([&] { return list->count() == 2; }));
    EXPECT_EQ(rows(*list), (QStringList{"admin.second", "admin.kept"}));
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"kept", "second"}));
    auto* failed = dialog.findChild<QTableWidget*>(QStringLiteral("reportFailedTable"));
    ASSERT_TRUE(failed);
    // The report has a row for the refused filter alone, with its label and then the text of the
    // server's error.
    ASSERT_EQ(failed->rowCount(), 1);
    EXPECT_EQ(failed->item(0, 0)->text(), "admin.second");
    EXPECT_EQ(failed->item(0, 1)->text(), "not yours");
}

// Covers both ends of reporting: a deletion without failures creates no table, and an exception
// that is not one of the API's own is shown in general words.
TEST_F(ManageQueryFiltersTest, AllDeletedShowsNoReportAndOtherErrorsAreUnknown) {
    auto infos = storeFilters({"a", "b"});
    ManageQueryFiltersDialog dialog;
    dialog.setData(infos);
    auto* list = dialog.findChild<QListWidget*>("listWidgetQueryFilters");
    list->item(1)->setSelected(true);
    dialog.findChild<QPushButton*>("pushButtonDelete")->click();
    ASSERT_TRUE(KYR::ClientGUI::testing::waitFor([&] { return list->count() == 1; }));
    EXPECT_FALSE(dialog.findChild<QTableWidget*>(QStringLiteral("reportFailedTable")));

    list->item(0)->setSelected(true);
    // The text "odd" must not appear in the report, unlike the "not yours" of a refused
    // permission.
    server->failNext("deleteQueryFilter", [] { throw std::logic_error("odd"); });
    dialog.findChild<QPushButton*>("pushButtonDelete")->click();
    QTableWidget* failed = nullptr;
    // The list keeps its one entry when the deletion fails, so its count gives no sign of the end.
    // The test waits for the report table to appear and keeps the pointer found by the last try.
    ASSERT_TRUE(KYR::ClientGUI::testing::waitFor(
        [&] { return (failed = dialog.findChild<QTableWidget*>(QStringLiteral("reportFailedTable"))) != nullptr; }));
    EXPECT_EQ(failed->item(0, 1)->text(), "Unknown error");
    EXPECT_EQ(list->count(), 1);
}

// A deletion that "cancel all" stops before a pool thread takes it up deleted nothing: the filters
// stay listed and the report names each as interrupted.
TEST_F(ManageQueryFiltersTest, ADeletionCancelledBeforeItRunsReportsEveryFilterAsInterrupted) {
    auto infos = storeFilters({"a", "b"});
    ManageQueryFiltersDialog dialog;
    dialog.setData(infos);
    auto* list = dialog.findChild<QListWidget*>("listWidgetQueryFilters");
    for (int row : {0, 1}) list->item(row)->setSelected(true);
    {
        // Holds the pool so that the deletion can be queued but not started. The block ends its
        // hold before the checks that follow.
        KYR::ClientGUI::testing::OnePoolThread pool(true);
        dialog.findChild<QPushButton*>("pushButtonDelete")->click();
        // Must come between the click and the release: before the click there is no task to stop,
        // and after the release the deletion could already be running.
        TaskManager::getInstance()->InterruptAll();
        pool.release();
        ASSERT_TRUE(KYR::ClientGUI::testing::waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; }));
    }
    // Proves that the task was stopped before its first call, so the report below cannot come from
    // refusals by the server.
    EXPECT_EQ(server->callCount("deleteQueryFilter"), 0);
    EXPECT_EQ(rows(*list), (QStringList{"admin.a", "admin.b"}));
    // Both filters are named, although neither was tried: the user learns for each selected entry
    // that it was not deleted.
    EXPECT_EQ(KYR::ClientGUI::testing::failedRows(dialog),
              (QStringList{"admin.a: Task Interrupted", "admin.b: Task Interrupted"}));
}

}  // namespace
