// Property values while the stand-in holds the call they make: a node's values in the property
// values dialog (removed, stored over an own value, stored in an empty row) and the descriptions'
// names and owners in the descriptions dialog, walked by `walkHeldClick`; the allowed values of a constrained cell of the upload's property table, read
// as a task when its editor opens and committed without a server call; and the constrained
// property forms, whose stopped first read of a table's columns is made again by choosing the
// table again.

#include "held_call_walk.h"
#include "property_forms_support.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/model_tree/prova_dialog.h"
#include "kyr_gui/model_tree/prova_model.h"
#include "kyr_gui/model_tree/prova_view.h"
#include "kyr_gui/tables/feature_class_model.h"
#include "kyr_gui/tables/feature_table_task.h"
#include "kyr_gui/upload/object_property_match_model.h"
#include "kyr_gui/upload/object_property_table.h"

#include "kyr_api-3/geometry_records.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientGUI::testing;
using namespace KYR::ClientUtils;
namespace G = KYR::Geometry;

/// The node whose values the dialog shows.
LinkedElement g_node;
QPointer<ManagePropertyDescriptionsDialog> g_values;

OwnerPtr ownOwner(NetworkInterface& admin) {
    const auto owners = admin.GetOwners();
    for (const auto& o : *owners)
        if (o && !o->getIsGroup() && o->getName() == admin.getUserName()) return o;
    return {};
}

/// A node at the top of the model tree with the text values `values` (name, text; an empty text
/// makes the description alone).
void seedNode(HeldClickWindow& w, const std::vector<std::pair<std::string, std::string>>& values) {
    auto& admin = *w.admin;
    const OwnerPtr owner = ownOwner(admin);
    ASSERT_TRUE(owner);
    Element e;
    e.name = "valued_node";
    e.ownerId = owner->getId();
    g_node.element = admin.CreateElement(e, false);
    g_node.link = *admin.CreateLinkAdjacency(0, g_node.element->id, LinkTargetType::Element, e.ownerId, 0);
    for (const auto& [name, text] : values) {
        DiVaPropertyDesc d;
        d.name = name;
        d.type = KYR::DataType::Text;
        d.owner = owner;
        d.ownerId = owner->getId();
        const auto desc = admin.CreateDiVaPropertyDesc(d);
        if (!text.empty()) admin.CreateDiVaPropertyValue(g_node, *desc, TableAttributeVal(desc, text));
    }
}

/// Further nodes at the top of the model tree, each with its own value of "walked_follow".
std::vector<LinkedElement> g_others;

void seedOtherNodes(HeldClickWindow& w, int count) {
    auto& admin = *w.admin;
    const OwnerPtr owner = ownOwner(admin);
    ASSERT_TRUE(owner);
    DiVaPropertyDesc d;
    d.name = "walked_follow";
    d.type = KYR::DataType::Text;
    d.owner = owner;
    d.ownerId = owner->getId();
    const auto desc = admin.CreateDiVaPropertyDesc(d);
    g_others.clear();
    for (int i = 1; i <= count; ++i) {
        Element e;
        e.name = "other" + std::to_string(i);
        e.ownerId = owner->getId();
        LinkedElement node;
        node.element = admin.CreateElement(e, false);
        node.link = *admin.CreateLinkAdjacency(0, node.element->id, LinkTargetType::Element, e.ownerId, 0);
        admin.CreateDiVaPropertyValue(node, *desc, TableAttributeVal(desc, "value" + std::to_string(i)));
        g_others.push_back(node);
    }
}

void openValues(HeldClickWindow& w) {
    g_values = new ManagePropertyDescriptionsDialog(w.window.get(), boost::make_shared<LinkedElement>(g_node));
    g_values->show();
}

ManagePropertyDescriptionsWidget& values() { return *g_values->mainwidget(); }

/// The dialog's rows as "name=value", sorted.
QString shownValues(HeldClickWindow&) {
    QStringList rows;
    const auto* proxy = values().proxy();
    for (int r = 0; r < proxy->rowCount(); ++r)
        rows << proxy->index(r, 0).data().toString() + QLatin1Char('=') + proxy->index(r, 2).data().toString();
    rows.sort();
    return rows.join(',');
}

QModelIndex valueCell(const QString& name) {
    const auto* proxy = values().proxy();
    for (int r = 0; r < proxy->rowCount(); ++r)
        if (proxy->index(r, 0).data().toString() == name) return proxy->index(r, 2);
    return {};
}

/// The n-th click of a row, counted on the window.
int nextClick(HeldClickWindow& w, const char* counter) {
    const int made = w->property(counter).toInt() + 1;
    w->setProperty(counter, made);
    return made;
}

/// Types `text` into the value cell of `name` and presses Return, as the user edits a cell.
void editValue(const QString& name, const QString& text) {
    const QModelIndex cell = valueCell(name);
    ASSERT_TRUE(cell.isValid()) << name.toStdString();
    values().tableView->edit(cell);
    auto* editor = qobject_cast<QLineEdit*>(values().tableView->indexWidget(cell));
    ASSERT_TRUE(editor) << "no line editor on " << name.toStdString();
    editor->setText(text);
    QTest::keyClick(editor, Qt::Key_Return);
}

QPointer<ManagePropertyDescriptionsDialog> g_descriptions;

void openDescriptions(HeldClickWindow& w) {
    g_descriptions = new ManagePropertyDescriptionsDialog(w.window.get());
    g_descriptions->setModal(false);
    g_descriptions->show();
}

ManagePropertyDescriptionsWidget& descriptions() { return *g_descriptions->mainwidget(); }

/// The descriptions dialog's rows as "name:owner", sorted.
QString shownDescriptions(HeldClickWindow&) {
    QStringList rows;
    const auto* proxy = descriptions().proxy();
    for (int r = 0; r < proxy->rowCount(); ++r)
        rows << proxy->index(r, 0).data().toString() + QLatin1Char(':') + proxy->index(r, 2).data().toString();
    rows.sort();
    return rows.join(',');
}

/// Opens the editor of the descriptions dialog's cell in `column` of the row `name`.
QWidget* openDescriptionEditor(const QString& name, int column) {
    const auto* proxy = descriptions().proxy();
    for (int r = 0; r < proxy->rowCount(); ++r)
        if (proxy->index(r, 0).data().toString() == name) {
            descriptions().tableView->edit(proxy->index(r, column));
            return descriptions().tableView->indexWidget(proxy->index(r, column));
        }
    return nullptr;
}

/// Text descriptions of the user named `names`.
void seedDescriptions(HeldClickWindow& w, const std::vector<std::string>& names) {
    std::vector<std::pair<std::string, std::string>> described;
    for (const auto& name : names) described.emplace_back(name, std::string());
    seedNode(w, described);
}

std::vector<HeldClick> valueClicks() {
    std::vector<HeldClick> rows;
    {
        HeldClick c{"RemoveSelectedValue", "/KyrDiva/DeleteDivaPropertyValue",
                    QStringLiteral("Removing the value of walked_note")};
        c.seed = [](HeldClickWindow& w) { seedNode(w, {{"walked_note1", "one"}, {"walked_note2", "two"}}); };
        c.prepare = openValues;
        c.click = [](HeldClickWindow& w) {
            const QModelIndex cell = valueCell(QStringLiteral("walked_note%1").arg(nextClick(w, "removals")));
            ASSERT_TRUE(cell.isValid());
            values().tableView->selectRow(cell.row());
            emit values().tableView->clicked(cell);
            values().btn_removeProp->click();
        };
        c.control = [](HeldClickWindow&) -> QObject* { return values().btn_removeProp; };
        c.state = shownValues;
        c.done = [](HeldClickWindow& w) { return !shownValues(w).contains(QStringLiteral("walked_note2")); };
        rows.push_back(c);
    }
    {
        // The value held before goes first: its deletion is the call held.
        HeldClick c{"StoreValueInPlaceOfTheOwnOne", "/KyrDiva/DeleteDivaPropertyValue",
                    QStringLiteral("Storing the value of walked_edit")};
        c.seed = [](HeldClickWindow& w) { seedNode(w, {{"walked_edit1", "a"}, {"walked_edit2", "b"}}); };
        c.prepare = openValues;
        c.click = [](HeldClickWindow& w) {
            editValue(QStringLiteral("walked_edit%1").arg(nextClick(w, "edits")), QStringLiteral("changed"));
        };
        c.control = [](HeldClickWindow&) -> QObject* { return values().tableView; };
        c.state = shownValues;
        c.done = [](HeldClickWindow& w) { return shownValues(w).contains(QStringLiteral("walked_edit2=changed")); };
        rows.push_back(c);
    }
    {
        HeldClick c{"StoreValueInAnEmptyRow", "/KyrDiva/CreateDivaPropertyValue",
                    QStringLiteral("Storing the value of walked_empty")};
        c.seed = [](HeldClickWindow& w) { seedNode(w, {{"walked_empty1", ""}, {"walked_empty2", ""}}); };
        c.prepare = [](HeldClickWindow& w) {
            openValues(w);
            values().checkbox_showAll->setChecked(true);
        };
        c.click = [](HeldClickWindow& w) {
            editValue(QStringLiteral("walked_empty%1").arg(nextClick(w, "empties")), QStringLiteral("filled"));
        };
        c.control = [](HeldClickWindow&) -> QObject* { return values().checkbox_showAll; };
        c.state = shownValues;
        c.done = [](HeldClickWindow& w) { return shownValues(w).contains(QStringLiteral("walked_empty2=filled")); };
        rows.push_back(c);
    }
    {
        // The dialog follows another node of the tree: its values are read.
        HeldClick c{"FollowAnotherNode", "/KyrStableDivaApi/ListDivaPropertyValues",
                    QStringLiteral("Reading the property values of element other")};
        c.seed = [](HeldClickWindow& w) {
            ASSERT_NO_FATAL_FAILURE(seedNode(w, {{"walked_first", "first"}}));
            ASSERT_NO_FATAL_FAILURE(seedOtherNodes(w, 2));
        };
        c.prepare = openValues;
        c.click = [](HeldClickWindow& w) {
            const int made = nextClick(w, "follows");
            ASSERT_LE(made, int(g_others.size()));
            g_values->setLinkedElement(boost::make_shared<LinkedElement>(g_others[size_t(made - 1)]));
        };
        c.control = [](HeldClickWindow&) -> QObject* { return values().tableView; };
        c.state = [](HeldClickWindow& w) { return values().actualPropertyValue->text() + QLatin1Char('|') + shownValues(w); };
        c.done = [](HeldClickWindow& w) {
            return values().actualPropertyValue->text().contains(QStringLiteral("other2")) &&
                   shownValues(w).contains(QStringLiteral("walked_follow=value2"));
        };
        rows.push_back(c);
    }
    {
        HeldClick c{"RenameDescription", "/KyrDiva/RenameDivaPropertyDesc",
                    QStringLiteral("Renaming the property description walked_rename")};
        c.seed = [](HeldClickWindow& w) { seedDescriptions(w, {"walked_rename1", "walked_rename2"}); };
        c.prepare = openDescriptions;
        c.click = [](HeldClickWindow& w) {
            const int made = nextClick(w, "renames");
            auto* editor = qobject_cast<QLineEdit*>(openDescriptionEditor(QStringLiteral("walked_rename%1").arg(made), 0));
            ASSERT_TRUE(editor);
            editor->setText(QStringLiteral("renamed%1").arg(made));
            QTest::keyClick(editor, Qt::Key_Return);
        };
        c.control = [](HeldClickWindow&) -> QObject* { return descriptions().tableView; };
        c.state = shownDescriptions;
        c.done = [](HeldClickWindow& w) { return shownDescriptions(w).contains(QStringLiteral("renamed2:")); };
        rows.push_back(c);
    }
    {
        HeldClick c{"ChangeOwnerOfDescription", "/KyrDiva/ChownDivaPropertyDesc",
                    QStringLiteral("Changing the owner of the property description walked_own")};
        c.seed = [](HeldClickWindow& w) {
            const auto group = w.admin->CreateGroup("walked_group");
            w.admin->AddUserToGroup(*w.admin->getCurrentKYRUser(), *group);
            seedDescriptions(w, {"walked_own1", "walked_own2"});
        };
        c.prepare = openDescriptions;
        c.click = [](HeldClickWindow& w) {
            const int made = nextClick(w, "owners");
            auto* editor = qobject_cast<QComboBox*>(openDescriptionEditor(QStringLiteral("walked_own%1").arg(made), 2));
            ASSERT_TRUE(editor);
            const int group = editor->findText(QStringLiteral("walked_group"));
            ASSERT_GE(group, 0);
            editor->setCurrentIndex(group);
            QTest::keyClick(editor, Qt::Key_Return);
        };
        c.control = [](HeldClickWindow&) -> QObject* { return descriptions().tableView; };
        c.state = shownDescriptions;
        c.done = [](HeldClickWindow& w) {
            return shownDescriptions(w).contains(QStringLiteral("walked_own2:walked_group"));
        };
        rows.push_back(c);
    }
    return rows;
}

class PropertyValuesHeldClickTest : public ::testing::TestWithParam<HeldClick> {};

TEST_P(PropertyValuesHeldClickTest, TheWindowStaysFreeWhileTheServerHoldsTheValueChangeAndStopLeavesTheValues) {
    walkHeldClick(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Held, PropertyValuesHeldClickTest, ::testing::ValuesIn(valueClicks()),
                         [](const auto& info) { return std::string(info.param.name); });

// A refused change (of what another client removed meanwhile) is told in the dialog's words, the
// server's text under "Show Details", and the dialog takes the next edit.
TEST(PropertyValuesOverGrpcTest, ARefusedChangeIsToldInTheDialogsWordsWithTheServersTextUnderTheDetails) {
    HeldClickWindow w;
    w.admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(w.admin->isConnected());
    createClass(*w.admin, "walked_class", G::GeometryTypes::PointSet);
    ASSERT_NO_FATAL_FAILURE(seedNode(w, {{"kept_a", ""}, {"kept_b", "two"}}));
    ASSERT_TRUE(openMainWindow(w.window, w.admin));
    const auto listed = w.admin->ListDiVaPropertyDesc();

    openDescriptions(w);
    for (const auto& d : *listed)
        if (d->getName() == "kept_a") w.admin->DeleteDiVaPropertyDesc(d->getDiVaPropertryID());
    auto* name = qobject_cast<QLineEdit*>(openDescriptionEditor(QStringLiteral("kept_a"), 0));
    ASSERT_TRUE(name);
    name->setText(QStringLiteral("kept_c"));
    QTest::keyClick(name, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return !w.prompter->messages.empty() && StandInMainWindow::idle(); }, 20000));
    const auto renamed = w.prompter->messages.back();
    EXPECT_EQ(renamed.title, QStringLiteral("Manage property descriptions"));
    EXPECT_EQ(renamed.text, QStringLiteral("The property description kept_a could not be renamed."));
    EXPECT_FALSE(renamed.detailedText.isEmpty());
    EXPECT_FALSE(shownDescriptions(w).contains(QStringLiteral("kept_c")));
    EXPECT_TRUE(descriptions().tableView->isEnabled());
    g_descriptions->close();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());

    // The value of a description another client removed.
    openValues(w);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    const QModelIndex cell = valueCell(QStringLiteral("kept_b"));
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    ASSERT_TRUE(cell.isValid());
    for (const auto& d : *listed)
        if (d->getName() == "kept_b") w.admin->DeleteDiVaPropertyDesc(d->getDiVaPropertryID());
    w.prompter->messages.clear();
    editValue(QStringLiteral("kept_b"), QStringLiteral("three"));
    ASSERT_TRUE(waitFor([&] { return !w.prompter->messages.empty() && StandInMainWindow::idle(); }, 20000));
    const auto stored = w.prompter->messages.back();
    EXPECT_EQ(stored.title, QStringLiteral("Manage property values"));
    EXPECT_EQ(stored.text, QStringLiteral("The value of kept_b could not be stored."));
    EXPECT_FALSE(stored.detailedText.isEmpty());
    EXPECT_FALSE(shownValues(w).contains(QStringLiteral("three")));
    EXPECT_TRUE(values().tableView->isEnabled());
}

// ---- the upload's property table ---------------------------------------------------------------

/// Lets the held calls go after five seconds, should the GUI thread wait for them.
struct Watchdog {
    std::atomic<bool> released{false};
    std::thread thread{[this] {
        for (int i = 0; i < 50 && !released; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        release();
    }};
    void release() {
        if (!released.exchange(true)) kyr_api3_conformance::releaseHeldCalls();
    }
    ~Watchdog() {
        release();
        thread.join();
    }
};

const QString kReading = QStringLiteral("Reading the allowed values of lithology");

/// One constrained cell whose editor reads the allowed values.
struct AllowedValuesCell {
    QAbstractItemView* view = nullptr;
    /// The cell (found again: a stored value may rebuild the rows).
    std::function<QModelIndex()> cell;
    /// What the cell stands for (the value the commit sets).
    std::function<QString()> value;
};

/// Walks the editor of `c` while the stand-in holds the read of the allowed values: the editor
/// opens at once, disabled with a reading entry, and the read is a task with Stop; Stop, and
/// closing the editor, close it at once and the cell keeps its value; the late answer changes
/// nothing; an answer fills the list, and the choice is committed from what was read, without
/// waiting for the server.
void walkAllowedValues(HeldClickWindow& w, const AllowedValuesCell& c) {
    const QString before = c.value();
    auto editor = [&] { return qobject_cast<QComboBox*>(c.view->indexWidget(c.cell())); };
    struct Close {
        const char* how;
        std::function<void(const QModelIndex& taskRow)> close;
    } closes[] = {
        {"Stop on the task's row", [](const QModelIndex& taskRow) { TaskManager::getInstance()->InterruptTask(taskRow); }},
        {"the editor closed", [&](const QModelIndex&) {
             // As the view does when the editor loses the focus: commit, then close.
             auto* delegate = c.view->itemDelegate();
             emit delegate->commitData(editor());
             emit delegate->closeEditor(editor(), QAbstractItemDelegate::NoHint);
         }},
    };
    for (const auto& close : closes) {
        SCOPED_TRACE(close.how);
        kyr_api3_conformance::holdCallsAgain();
        Watchdog watchdog;
        c.view->edit(c.cell());
        EXPECT_FALSE(watchdog.released.load()) << "the editor waited for the server";
        ASSERT_TRUE(editor());
        EXPECT_FALSE(editor()->isEnabled());
        EXPECT_EQ(editor()->currentText(), QStringLiteral("Reading ..."));
        QModelIndex taskRow;
        ASSERT_TRUE(waitFor([&] { return (taskRow = runningTaskRow(kReading)).isValid(); }, kWaitShowsWithinMs));
        EXPECT_TRUE(TaskManager::getInstance()->data(taskRow, Qt::UserRole + 2).toBool()) << "the read has no Stop";
        close.close(taskRow);
        EXPECT_TRUE(waitFor([&] { return !editor(); }, kWaitClosesWithinMs)) << "the editor stayed";
        EXPECT_FALSE(watchdog.released.load()) << "closing waited for the server";
        EXPECT_EQ(c.value(), before);
        // The late answer changes nothing.
        watchdog.release();
        ASSERT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000));
        QTest::qWait(100);
        EXPECT_FALSE(editor());
        EXPECT_EQ(c.value(), before);
        EXPECT_TRUE(w.prompter->messages.empty());
    }

    // Answered: the stand-in's two rows are offered; the choice is committed from them while the
    // stand-in holds its table again.
    c.view->edit(c.cell());
    ASSERT_TRUE(waitFor([&] { return editor() && editor()->isEnabled(); }, 20000));
    ASSERT_EQ(editor()->count(), 2);
    editor()->setCurrentIndex(1);
    const QString chosen = editor()->currentText();
    EXPECT_NE(chosen, before);
    kyr_api3_conformance::holdCallsAgain();
    Watchdog watchdog;
    QTest::keyClick(editor(), Qt::Key_Return);
    EXPECT_TRUE(waitFor([&] { return !editor(); }, kWaitClosesWithinMs));
    EXPECT_FALSE(watchdog.released.load()) << "the commit waited for the server";
    watchdog.release();
    EXPECT_TRUE(waitFor([&] { return c.value() == chosen; }, 20000)) << c.value().toStdString();
    EXPECT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000));
    EXPECT_TRUE(w.prompter->messages.empty());
}

/// The window over a stand-in that holds the reads of table rows from the moment it is told.
void openHoldingTableReads(HeldClickWindow& w) {
    w.admin = kyr_api3_conformance::freshAdminConnection({"--hold", "/KyrStableDataTableApi/GetTableValues"});
    kyr_api3_conformance::releaseHeldCalls();
    ASSERT_TRUE(w.admin->isConnected());
}

TEST(AllowedValuesOverGrpcTest, AConstrainedCellOfTheUploadTableReadsItsValuesAsATask) {
    HeldClickWindow w;
    ASSERT_NO_FATAL_FAILURE(openHoldingTableReads(w));
    const auto cls = createClass(*w.admin, "lith_wells", G::GeometryTypes::PointSet);
    ConstrainedObjectPropertyDesc lithology;
    lithology.name = "lithology";
    lithology.sourceTable = "geo.lithology";
    lithology.sourceColumns = {"name", "colour"};
    ASSERT_TRUE(w.admin->AppendConstrainedObjectProperty(*cls, lithology, ""));
    ASSERT_TRUE(openMainWindow(w.window, w.admin));
    ASSERT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000));

    auto object = boost::make_shared<G::ClientGeometry>();
    object->name = "well 1";
    ObjectPropertyMatchModel model;
    model.setUploadGeometries(boost::make_shared<UploadGeometryList>(
        UploadGeometryList{{boost::make_shared<UploadTargetInformation>(*cls), object}}));
    ObjectPropertyTableView view;
    view.setModel(&model);
    view.show();
    const int row = model.getFeaturePropertyRow(QStringLiteral("lithology"));
    ASSERT_GE(row, 0);
    walkAllowedValues(w, {&view, [&] { return model.index(row, ObjectPropertyMatchModel::ValueColumn); },
                          [&] { return QString::fromStdString(object->objectProperties["lithology"]); }});
}

TEST(AllowedValuesOverGrpcTest, AConstrainedValueOfTheValuesDialogReadsItsChoicesAsATask) {
    HeldClickWindow w;
    ASSERT_NO_FATAL_FAILURE(openHoldingTableReads(w));
    ASSERT_NO_FATAL_FAILURE(seedNode(w, {}));
    createClass(*w.admin, "walked_class", G::GeometryTypes::PointSet);  // the window opens on a listed class
    auto columns = boost::make_shared<TableConstrainedAttributeDesc::SourceColumnMap>();
    int at = 0;
    for (const char* name : {"name", "colour"}) {
        (*columns)[name] = boost::make_shared<TableAttributeDesc>(name, "geo.lithology", KYR::DataType::Text, 1, false, "", at, at);
        ++at;
    }
    const auto lithology = boost::make_shared<ConstrainedObjectPropertyDesc>(
        "lithology", "geo.lithology", KYR::DataType::Text, 1, true, columns, ForeignKey::TABLE, "", "", -1, -1);
    ASSERT_TRUE(w.admin->CreateDiVaPropertyDesc(ProVaModel::descriptionToCreate(lithology, ownOwner(*w.admin))));
    ASSERT_TRUE(openMainWindow(w.window, w.admin));
    openValues(w);
    values().checkbox_showAll->setChecked(true);
    ASSERT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000));
    ASSERT_TRUE(valueCell(QStringLiteral("name")).isValid());
    walkAllowedValues(w, {values().tableView, [] { return valueCell(QStringLiteral("name")); },
                          [] { return valueCell(QStringLiteral("name")).data().toString(); }});
}

// A class table with a constrained property, opened while the stand-in holds the read of its
// constraint table: the read runs with the features on the pool, the GUI thread serves events
// meanwhile, and the table shows the constraint table's columns once it answers.
TEST(AllowedValuesOverGrpcTest, AClassTableReadsItsConstraintTablesWithItsFeaturesOffTheGuiThread) {
    HeldClickWindow w;
    ASSERT_NO_FATAL_FAILURE(openHoldingTableReads(w));
    const auto cls = createClass(*w.admin, "lith_wells", G::GeometryTypes::PointSet);
    ConstrainedObjectPropertyDesc lithology;
    lithology.name = "lithology";
    lithology.sourceTable = "geo.lithology";
    lithology.sourceColumns = {"name", "colour"};
    ASSERT_TRUE(w.admin->AppendConstrainedObjectProperty(*cls, lithology, ""));
    ASSERT_TRUE(uploadPoints(*w.admin, *cls, "w1", {{1, 2, 3}}));
    ASSERT_TRUE(openMainWindow(w.window, w.admin));
    const auto detailed = w.admin->GetFeatureClassDescription(*cls);
    ASSERT_TRUE(detailed);

    kyr_api3_conformance::holdCallsAgain();
    Watchdog watchdog;
    std::unique_ptr<FeatureClassModel> table;
    QObject context;
    RunFeatureTableTask(&context, QStringLiteral("Opening the table of lith_wells"), *cls, nullptr, detailed,
                        [&](LoadedFeatureTables& loaded) { table = std::make_unique<FeatureClassModel>(loaded.table, nullptr); });
    bool timerRan = false;
    QTimer::singleShot(20, [&] { timerRan = true; });
    EXPECT_TRUE(waitFor([&] { return timerRan; }, 2000));
    QTest::qWait(500);
    EXPECT_FALSE(watchdog.released.load()) << "the GUI thread waited for the constraint table";
    EXPECT_FALSE(table) << "the table showed before its constraint table was read";
    watchdog.release();
    ASSERT_TRUE(waitFor([&] { return bool(table); }, 20000));
    QStringList headers;
    for (int c = 0; c < table->columnCount(); ++c) headers << table->headerData(c, Qt::Horizontal).toString();
    EXPECT_TRUE(headers.join(',').contains(QStringLiteral("colour"))) << headers.join(',').toStdString();
    EXPECT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000));
}

// ---- the constrained property forms ---------------------------------------------------------------

struct FormCase {
    const char* name;
    std::function<OpenForm(NameListPtr)> open;
};

void PrintTo(const FormCase& c, std::ostream* out) { *out << c.name; }

class StoppedColumnReadOverGrpcTest : public ::testing::TestWithParam<FormCase> {};

// The first read of a form's table columns stopped: the form keeps the table without columns, and
// choosing the same table again reads them.
TEST_P(StoppedColumnReadOverGrpcTest, ChoosingTheTableAgainReadsTheColumnsOfAStoppedFirstRead) {
    auto admin = kyr_api3_conformance::freshAdminConnection({"--hold", "/KyrConstrainedAttributesService/list_columns_for_table"});
    ASSERT_TRUE(admin->isConnected());
    auto* catalog = Catalog::getInstance();
    catalog->setConnection(admin);
    catalog->setThreadConnection(admin->fork());
    catalog->setListOfTables(TableDescriptionListPtr(new TableDescriptionList(admin->ListAllTablesEx())));
    const auto previousLevels = catalog->getAccessLevels();
    auto levels = makeList<AccessLevel>();
    levels->push_back(boost::make_shared<AccessLevel>(AccessLevel{0, "public"}));
    catalog->setAccessLevels(levels);
    PrompterScope prompter;
    // The row found below is this form's read, not one an earlier test left running.
    ASSERT_TRUE(waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; }, 20000));
    {
        Watchdog watchdog;
        OpenForm form = GetParam().open(boost::make_shared<NameList>(NameList{"geo.lithology"}));
        EXPECT_FALSE(watchdog.released.load()) << "the form waited for the server";
        QModelIndex row;
        ASSERT_TRUE(waitFor([&] { return (row = runningTaskRow(QStringLiteral("Reading the columns of "))).isValid(); },
                            kWaitShowsWithinMs));
        const QString table = form.tables->currentText();
        TaskManager::getInstance()->InterruptTask(row);
        ASSERT_TRUE(waitFor([&] { return form.tables->isEnabled(); }, kWaitClosesWithinMs));
        EXPECT_EQ(form.rows->rowCount(), 0);
        watchdog.release();
        ASSERT_TRUE(waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; }, 20000));
        EXPECT_EQ(form.rows->rowCount(), 0) << "the late answer filled the form";
        EXPECT_EQ(form.tables->currentText(), table);

        // As the list reports the user's choice of the entry it shows.
        emit form.tables->activated(form.tables->currentIndex());
        EXPECT_TRUE(waitFor([&] { return form.rows->rowCount() > 0; }, 20000)) << "choosing the table again read nothing";
        EXPECT_EQ(form.tables->currentText(), table);
        EXPECT_TRUE(prompter->messages.empty());
        // Chosen again once its columns show, it is not read again (a read would be held).
        ASSERT_TRUE(waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; }, 20000));
        kyr_api3_conformance::holdCallsAgain();
        Watchdog again;
        emit form.tables->activated(form.tables->currentIndex());
        EXPECT_TRUE(form.tables->isEnabled());
        EXPECT_FALSE(runningTaskRow(QStringLiteral("Reading the columns of ")).isValid());
    }
    waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; });
    catalog->setAccessLevels(previousLevels);
    catalog->setListOfTables(nullptr);
    catalog->dropConnections();
}

INSTANTIATE_TEST_SUITE_P(Forms, StoppedColumnReadOverGrpcTest,
                         ::testing::Values(FormCase{"DefinitionDialog", openDefinitionDialog},
                                           FormCase{"ConstrainedObjectProperty", openConstrainedDialog}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
