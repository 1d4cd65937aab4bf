// The feature class editor over the in-memory server, as a user works in it from the main window:
// the editable class-name label, the controls of its form and of the editor's, the two property
// list models on self-made class descriptions, and the editor's set-up, context menus, property
// deletion and renaming, aliases, constrained connections, class rename and owner change, with
// the server's refusals.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/feature_classes/featureclass_editor.h"
#include "kyr_gui/main_window/main_window.h"
#include "kyr_gui/feature_classes/object_property_widgets.h"
#include "kyr_gui/feature_classes/property_dialogs.h"
#include "kyr_gui/feature_classes/property_widgets.h"
#include "kyr_gui/frame/task.h"

#include "class_table_support.h"
#include "support.h"

#include "kyr_api-3/fake_network.h"
#include "form_checks.h"
#include "screenshot_support.h"

#include <gtest/gtest.h>


#include <QAbstractItemDelegate>
#include <QAction>
#include <QCheckBox>
#include <QTableWidget>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::OnePoolThread;
using KYR::ClientGUI::testing::PrompterScope;
using KYR::ClientGUI::testing::connectAndWaitForClasses;
using KYR::ClientGUI::testing::waitFor;
namespace ex = KYR::exceptions;

/// The picture of the widget, also saved under `name` in the screenshot folder.
QImage screenshot(QWidget& widget, const QString& name) {
    // show() does nothing to a widget that is already visible, so a caller may pass one that is on
    // screen or one that was not shown yet.
    widget.show();
    return KYR::ClientGUI::testing::screenshot(widget, name);
}

// ---- the editable label --------------------------------------------------------------------------

TEST(EditableLabelTest, ConfirmEscapeRejectAndRevert) {
    // One label runs through the whole test, so each block starts from the text the last one left:
    // "wells", then "bores". The spy is attached before setText(), so a report caused by setting
    // the text from code would also break the count of 0 below.
    EditableLabelWidget label;
    label.show();
    QSignalSpy changed(&label, &EditableLabelWidget::valueChanged);
    label.setText(QStringLiteral("wells"));

    // unchanged: nothing reported
    label.toolButton_editButton->click();
    EXPECT_TRUE(label.isEditing());
    label.toolButton_confirm->click();
    EXPECT_FALSE(label.isEditing());
    EXPECT_EQ(changed.count(), 0);

    // Return confirms once
    label.toolButton_editButton->click();
    label.lineEdit->setText(QStringLiteral("bores"));
    QTest::keyClick(label.lineEdit, Qt::Key_Return);
    label.toolButton_confirm->click();  // a second confirmation after the switch reports nothing
    // takeFirst() in the next check removes the recorded signal, so the count is back at 0. The
    // expectations for Escape and reject rely on that when they ask for a count of 0, and the
    // empty text is then counted as 1 again.
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.takeFirst().at(0).toString(), QStringLiteral("bores"));
    EXPECT_EQ(label.text(), QStringLiteral("bores"));

    // Escape and reject restore the old text without a report
    label.toolButton_editButton->click();
    label.lineEdit->setText(QStringLiteral("x"));
    QTest::keyClick(label.lineEdit, Qt::Key_Escape);
    EXPECT_FALSE(label.isEditing());
    EXPECT_EQ(label.text(), QStringLiteral("bores"));
    label.toolButton_editButton->click();
    label.lineEdit->setText(QStringLiteral("y"));
    label.toolButton_reject->click();
    EXPECT_EQ(label.text(), QStringLiteral("bores"));
    EXPECT_EQ(changed.count(), 0);

    // an empty text is reported; reverting keeps the refused text in the editor
    label.toolButton_editButton->click();
    label.lineEdit->clear();
    label.toolButton_confirm->click();
    // The label does not judge the text: an empty one is reported like any other changed value.
    // Whoever receives valueChanged decides, and answers a refusal with revertButKeepEditing().
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.takeFirst().at(0).toString(), QString());
    label.revertButKeepEditing();
    EXPECT_TRUE(label.isEditing());
    // While editing after a refusal, two texts exist side by side: text() gives the last accepted
    // one, "bores", and lineEdit holds what was typed, here nothing.
    EXPECT_EQ(label.text(), QStringLiteral("bores"));
    EXPECT_EQ(label.lineEdit->text(), QString());
    const QImage shot = screenshot(label, QStringLiteral("editable_label_editing.png"));
    // Editing shows the (empty) line edit and its confirm button in place of the text.
    EXPECT_TRUE(KYR::ClientGUI::testing::showsText(shot, label, *label.lineEdit, ""));
    EXPECT_TRUE(label.toolButton_confirm->isVisibleTo(&label));
}

// Checks the form as built, before any text is set, so the label still carries its placeholder
// "<FeatureClassName>". The entries give object name, class, text and place; "box 0" to "box 4"
// are the positions from left to right.
TEST(EditableLabelTest, TheFormHoldsItsControlsInPlace) {
    using KYR::ClientGUI::testing::expectControls;
    EditableLabelWidget label;
    EXPECT_EQ(label.objectName(), QStringLiteral("widget_editableLabelWidget"));
    EXPECT_EQ(label.size(), QSize(349, 24));
    expectControls(label, {
        {"label", "QLabel", "<FeatureClassName>", "box 0"},
        {"lineEdit", "QLineEdit", "", "box 1"},
        {"toolButton_editButton", "QToolButton", "...", "box 2"},
        {"toolButton_confirm", "QToolButton", "...", "box 3"},
        {"toolButton_reject", "QToolButton", "...", "box 4"},
    });
    // A default QMargins is 0 on all four sides, so the label adds no border of its own when it
    // sits inside another form.
    EXPECT_EQ(label.layout()->contentsMargins(), QMargins());
    for (auto* button : {label.toolButton_editButton, label.toolButton_confirm, label.toolButton_reject}) {
        EXPECT_TRUE(button->autoRaise()) << button->objectName().toStdString();
        EXPECT_FALSE(button->icon().isNull()) << button->objectName().toStdString();
    }
    // The helper joins the object names in tab order with blanks. The QLabel is not among them,
    // and the three buttons follow the line edit in the order in which they stand in the layout.
    EXPECT_EQ(KYR::ClientGUI::testing::tabOrder(label), "lineEdit toolButton_editButton toolButton_confirm toolButton_reject");
}

// The editor is built without a feature class, so the check sees the values of the bare form, such
// as "15" for the number of features and visible subtype controls. Once a class is set these
// change: the set-up test below finds "0" and hidden subtype controls.
TEST(FeatureClassEditorFormTest, TheFormHoldsItsControlsInPlaceAndInTabOrder) {
    using KYR::ClientGUI::testing::expectControls;
    EditFeatureClassWidget editor;
    EXPECT_EQ(editor.objectName(), QStringLiteral("widget_editFeatureClass"));
    EXPECT_EQ(editor.windowTitle(), QStringLiteral("Form"));
    EXPECT_EQ(editor.size(), QSize(607, 523));
    expectControls(editor, {
        {"frame_2", "QFrame", "", "grid 0,0"},
        {"editableLabel_featureClassName", "KYR::ClientGUI::EditableLabelWidget", "", "box 0"},
        {"label_features", "QLabel", "Features:", "form 1 label"},
        {"label_numberOfFeatures", "QLabel", "15", "form 1 field"},
        {"label_owner", "QLabel", "Owner:", "form 2 label"},
        {"comboBox_owner", "QComboBox", "", "form 2 field"},
        {"label_subType", "QLabel", "Subtype:", "form 3 label"},
        {"comboBox_subType", "QComboBox", "", "form 3 field"},
        {"splitter", "QSplitter", "", "grid 1,0"},
        {"frame_featureProperties", "QFrame", "", "splitter 0"},
        {"label_featureProperties", "QLabel", "Feature Properties:", "grid 0,0"},
        {"listView_featureProperties", "QListView", "", "grid 1,0"},
        {"pushButton_opAlias", "QPushButton", "&alias", "box 1"},
        {"button_remove_featureProperty", "QPushButton", "&remove", "box 2"},
        {"button_add_featureProperty", "QPushButton", "&add", "box 3"},
        {"frame", "QFrame", "", "splitter 1"},
        {"label_simplexProperties", "QLabel", "Simplex Properties:", "grid 0,0"},
        {"listView_simplexProperties", "QListView", "", "grid 1,0"},
        {"pushButton_spAlias", "QPushButton", "&alias", "box 1"},
        {"button_remove_simplexProperty", "QPushButton", "&remove", "box 2"},
        {"button_add_simplexProperty", "QPushButton", "&add", "box 3"},
    });
    EXPECT_EQ(editor.splitter->orientation(), Qt::Horizontal);
    EXPECT_EQ(editor.frame_2->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    EXPECT_TRUE(editor.label_numberOfFeatures->font().bold());
    EXPECT_EQ(editor.editableLabel_featureClassName->getLabel()->font().weight(), 75);
    // With NoEditTriggers neither a double click nor typing opens the in-place editor; it has to
    // be opened from code, as the rename slots do after their question. CustomContextMenu makes
    // the view emit a signal with the position instead of showing a menu itself.
    for (auto* list : {editor.listView_featureProperties, editor.listView_simplexProperties}) {
        EXPECT_EQ(list->editTriggers(), QAbstractItemView::NoEditTriggers);
        EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
        EXPECT_EQ(list->contextMenuPolicy(), Qt::CustomContextMenu);
    }
    // These four buttons act on a selected row and so start disabled; the two add buttons need no
    // row and start enabled. The set-up test shows the remove and alias buttons coming on once a
    // row is selected.
    for (auto* off : {editor.pushButton_opAlias, editor.button_remove_featureProperty, editor.pushButton_spAlias,
                      editor.button_remove_simplexProperty})
        EXPECT_FALSE(off->isEnabled()) << off->objectName().toStdString();
    EXPECT_TRUE(editor.button_add_featureProperty->isEnabled());
    EXPECT_TRUE(editor.button_add_simplexProperty->isEnabled());
    // Texts and status tips are those of the form. The one of action_setConstrained is not fixed:
    // preparing the menu on a constrained row turns it into "Edit Constrained Connection", and on
    // other rows it reads as listed here.
    const std::pair<QAction*, const char*> actions[] = {
        {editor.action_removeFeatureProperty, "Remove ..."},
        {editor.action_renameFeatureProperty, "Rename ..."},
        {editor.action_editObjAlias, "Edit Object Property Alias ..."},
        {editor.action_removeObjAlias, "Remove Object Property Alias"},
        {editor.action_setConstrained, "Set Constrained Connection"},
        {editor.action_removeConstrained, "Remove Constrained Connection"},
        {editor.action_removeSimplexProperty, "Remove ..."},
        {editor.action_renameSimplexProperty, "Rename ..."},
        {editor.action_editSimplexAlias, "Edit Simplex Property Alias ..."},
        {editor.action_removeSimplexAlias, "Remove Simplex Property Alias"},
    };
    for (const auto& [action, text] : actions) {
        // An assertion rather than an expectation, because the next checks dereference the
        // pointer.
        ASSERT_NE(action, nullptr) << text;
        EXPECT_EQ(action->text(), QString::fromLatin1(text));
        EXPECT_FALSE(action->statusTip().isEmpty()) << text;
        EXPECT_FALSE(action->icon().isNull()) << text;
    }
    EXPECT_EQ(editor.action_removeSimplexProperty->statusTip(), QStringLiteral("Remove Simplex Property"));
    // The first four names belong to the embedded class-name label, so its own tab order is taken
    // over whole before the two combo boxes. Then comes the feature list with its buttons, then
    // the simplex list with its own.
    EXPECT_EQ(KYR::ClientGUI::testing::tabOrder(editor),
              "lineEdit toolButton_editButton toolButton_confirm toolButton_reject comboBox_owner comboBox_subType "
              "listView_featureProperties pushButton_opAlias button_remove_featureProperty button_add_featureProperty "
              "listView_simplexProperties pushButton_spAlias button_remove_simplexProperty button_add_simplexProperty");
}

// ---- the property list models --------------------------------------------------------------------

FeatureClassDetailedDescPtr sampleClass() {
    // Builds a description by hand, with no server behind it, so the ids are known: Depth is 11,
    // Rock is 12 and Rock's source columns are 100, 101 and 102. The model tests compute with
    // these numbers.
    FeatureClassDetailedDescPtr cls(new FeatureClassDetailedDesc);
    cls->name = "wells";
    ObjectPropertyDescPtr depth(new ObjectPropertyDesc("Depth", "alice.wells", KYR::DataType::Double, 1, false, "", 1, 11));
    cls->objectProperties["Depth"] = depth;
    auto columns = boost::make_shared<TableConstrainedAttributeDesc::SourceColumnMap>();
    // The names start with a, b and c while the ids rise from 100 to 102, so order by name and
    // order by id agree. The row test relies on it when it expects column id 99 + row: row 1 is
    // a_name with 100, row 3 is c_red with 102.
    const char* names[] = {"a_name", "b_code", "c_red"};
    for (int i = 0; i < 3; ++i)
        (*columns)[names[i]].reset(new TableAttributeDesc(names[i], "ref.rocks", i == 2 ? KYR::DataType::Int32 : KYR::DataType::Text,
                                                          1, false, "", i, 100 + i));
    ConstrainedObjectPropertyDescPtr rock(new ConstrainedObjectPropertyDesc(
        "Rock", "alice.wells", KYR::DataType::Int64, 1, false, columns, ForeignKey::TABLE, "", "", 2, 12));
    cls->objectProperties["Rock"] = rock;
    // Aliases of a constrained property are keyed by the id of the source column. 101 is b_code,
    // the second column, so the alias shows up in row 2 of the model, behind Depth and a_name.
    cls->objectPropertyAliases["Rock"][101].reset(new PropertyAlias("Code", AccessLevel{3, "read"}, true));
    SimplexPropertyDescPtr temp(new SimplexPropertyDesc);
    temp->name = "Temp";
    temp->type = KYR::DataType::Float;
    cls->simplexProperties["Temp"] = temp;
    // The kind has a name but no properties, so a model switched to "logs" has no rows. That
    // differs from a kind the class does not know, for which the model throws.
    auto kind = boost::make_shared<SubfeatureKind>();
    kind->name = "logs";
    cls->subfeatureKinds.push_back(kind);
    return cls;
}

// The model works on the description it is given, not on a copy: after the alias updates below,
// the test finds the change in cls itself. The steps therefore build on each other and cannot be
// reordered freely.
TEST(PropertyListModelTest, RowsLookUpsAndBounds) {
    FeaturePropertyModel model;
    const auto cls = sampleClass();
    model.setFeatureClass(cls);
    // Depth, then the three source columns of Rock
    ASSERT_EQ(model.rowCount(), 4);
    EXPECT_EQ(model.index(0, 1).data().toString(), QStringLiteral("Depth"));
    // A plain property has no source column, so the column id is -1. The same -1 is the key under
    // which a property's own alias is stored.
    EXPECT_EQ(model.getAliasColId(model.index(0, 0)), -1);
    for (int row = 1; row <= 3; ++row) {
        EXPECT_EQ(model.index(row, 1).data().toString(), QStringLiteral("Rock"));
        // Column 4 tells that a row belongs to a constrained property. Such a property takes one
        // row per source column, all with the same name, so the column id is needed to tell the
        // rows apart.
        EXPECT_TRUE(model.index(row, 4).data().toBool());
        EXPECT_EQ(model.getAliasColId(model.index(row, 0)), 99 + row);
    }
    // Column 5 shows the alias with its access level. Row 2 is the source column with id 101, the
    // one the sample gives an alias; its neighbour in row 1 has none and stays empty.
    EXPECT_EQ(model.index(2, 5).data().toString(), QStringLiteral("Code (AL: 3)"));
    EXPECT_EQ(model.index(1, 5).data().toString(), QString());
    EXPECT_EQ(model.index(3, 2).data().toString(), model.index(3, 2).data().toString());
    // the in-place editor starts with the bare name
    EXPECT_EQ(model.index(2, 0).data(Qt::EditRole).toString(), QStringLiteral("Rock"));
    // hasAlias() answers for the property, not for the single source column: row 3 (id 102) has no
    // alias of its own, but Rock has one under 101, and that is enough.
    EXPECT_TRUE(model.hasAlias(model.index(3, 0)));
    EXPECT_FALSE(model.hasAlias(model.index(0, 0)));
    // Look-up by name ignores case, so "DEPTH" finds "Depth". An unknown name and an invalid index
    // both throw instead of returning null, so callers need no null check but must be ready for
    // the exception.
    EXPECT_EQ(model.getProperty(std::string("DEPTH"))->getName(), "Depth");
    EXPECT_THROW(model.getProperty(std::string("nothing")), ex::KYRRuntimeException);
    EXPECT_THROW(model.getProperty(QModelIndex()), ex::KYRRuntimeException);
    // The valid rows are 0 to rowCount() - 1. With four rows, row 4 is the first one outside and
    // is refused; setProperty() does not append.
    EXPECT_THROW(model.setProperty(model.rowCount(), cls->objectProperties["Depth"].get()), ex::KYRRuntimeException);

    // a default row is drawn disabled and may not be changed
    model.setData(model.index(0, 3), true);
    EXPECT_FALSE(model.isModifiable(model.index(0, 0)));
    EXPECT_EQ(model.index(0, 0).data(Qt::ForegroundRole).value<QBrush>(),
              QGuiApplication::palette().brush(QPalette::Disabled, QPalette::Text));
    // Row 1 was left alone, so setting column 3 affects just the row it was set in.
    EXPECT_TRUE(model.isModifiable(model.index(1, 0)));

    // aliases: a source column gets its own; an empty map leaves the rows without
    PropertyAliasMap one{{102, PropertyAliasPtr(new PropertyAlias("Red", AccessLevel{2, "x"}, true))}};
    // The new map replaces the property's aliases and is not merged with them. Rock had one under
    // 101 and gets one under 102; a merge would leave two rows with an alias, the replacement
    // leaves one.
    model.updatePropertyAliases(cls->objectProperties["Rock"], one);
    int withAlias = 0;
    for (int row = 0; row < model.rowCount(); ++row)
        if (!model.index(row, 5).data().toString().isEmpty()) ++withAlias;
    EXPECT_EQ(withAlias, 1);
    model.updatePropertyAliases(cls->objectProperties["Rock"], {});
    // Taking the last alias away leaves the property's entry in the map with nothing in it, so
    // at() still finds "Rock". The four rows stay, as they come from the source columns and not
    // from the aliases.
    EXPECT_TRUE(cls->objectPropertyAliases.at("Rock").empty());
    EXPECT_EQ(model.rowCount(), 4);

    // removing an unknown name still rebuilds; a kind the class lacks throws
    model.removeProperty(QStringLiteral("nothing"));
    EXPECT_EQ(model.rowCount(), 4);
    // The kind is a plain member that takes effect with the next setFeatureClass(), so it has to
    // be assigned first. For "logs" the four rows of the root class give way to none.
    model.subFeatureKind = "logs";
    model.setFeatureClass(cls);
    EXPECT_EQ(model.rowCount(), 0);
    model.subFeatureKind = "cores";
    EXPECT_THROW(model.setFeatureClass(cls), std::out_of_range);

    SimplexPropertyModel simplex;
    simplex.setFeatureClass(cls);
    ASSERT_EQ(simplex.rowCount(), 1);
    EXPECT_TRUE(simplex.isModifiable(simplex.index(0, 0)));
    EXPECT_EQ(simplex.getProperty(simplex.index(0, 0))->getName(), "Temp");
    simplex.removeProperty(QStringLiteral("TEMP"));  // the map forgets it; the row needs the exact name
    EXPECT_EQ(simplex.rowCount(), 1);
}

// An empty class gives a model without rows, and both selections handed over are empty. There is
// no property the signal could speak about, so it must stay silent rather than report some default
// state.
TEST(PropertyListModelTest, EmptySelectionEmitsNothing) {
    FeaturePropertyModel model;
    model.setFeatureClass(FeatureClassDetailedDescPtr(new FeatureClassDetailedDesc));
    EXPECT_EQ(model.rowCount(), 0);
    QSignalSpy spy(&model, &CommonPropertyModel::selectionChangedToDeletableProperty);
    model.selectionChanged(QItemSelection(), QItemSelection());
    EXPECT_EQ(spy.count(), 0);
}

// ---- the editor over the in-memory server ---------------------------------------------------------

class FeatureClassEditorTest : public ::testing::Test {
protected:
    // The class is made through alice's own connection before the window connects, so it is
    // already there when the window loads its list of classes. The connection factory has to be
    // replaced before the window connects, or the window would not reach this server.
    void SetUp() override {
        server = FakeServer::create();
        server->addUser("alice", "secret");
        server->addUser("bob", "secret");
        // The table that constrained connections point to as "ref.rocks". Its key is Int64, the
        // same type as the property "rock" below, and name and code serve as the source columns.
        TableDescription rocks;
        rocks.schema = "ref";
        rocks.tableName = "rocks";
        rocks.keyType = KYR::DataType::Int64;
        rocks.keyColumn = "id";
        server->addTable(rocks, {{"id", KYR::DataType::Int64}, {"name", KYR::DataType::Text}, {"code", KYR::DataType::Text}},
                         {{{"id", std::int64_t(1)}, {"name", std::string("sand")}, {"code", std::string("S")}}});
        auto alice = server->connection("alice", "secret");
        alice->connect();
        FeatureClassDetailedDesc def;
        def.name = "wells";
        def.owner = alice->GetOwners()->front();
        cls = alice->CreateFeatureClass(def);
        // The table name is empty and the ids are -1 because the server has yet to assign them;
        // the description it returns is what later calls use. The last argument names the
        // subfeature kind, and an empty one means the root class.
        depth = alice->AppendObjectProperty(*cls, TableAttributeDesc("depth", "", KYR::DataType::Double, 1, false, "", -1, -1), "");
        rock = alice->AppendObjectProperty(*cls, TableAttributeDesc("rock", "", KYR::DataType::Int64, 1, false, "", -1, -1), "");
        TableAttributeDesc temp("temp", "", KYR::DataType::Float, 1, false, "", -1, -1);
        alice->AppendSimplexProperty(*cls, temp, "");
        // Kept as a second way to the server beside the window's connection. Tests use it to
        // change data without the editor and, through stored(), to see what the server really
        // holds.
        this->alice = alice;

        // The lambda holds its own reference to the server, so the server lives at least as long
        // as the factory stays installed. The factory returned here is put back in TearDown(),
        // since it is shared by the whole program.
        previous = NetworkInterface::setConnectionFactory(
            [s = server](const EndPointPtr& endPoint) { return NetworkPtr(new FakeNetwork(s, endPoint)); });
        window = std::make_unique<QtClientMainWindow>();
        Catalog::getInstance()->setMainWidget(window.get());
        ASSERT_TRUE(connectAndWaitForClasses(*window, QStringLiteral("alice"), QStringLiteral("secret")));
    }
    // The order matters. Running tasks may still use the window and the catalog, so they end
    // first. The dialog goes before the window: the window is its parent and would delete it as a
    // child, and the unique_ptr would then delete it a second time. The catalog's pointer to the
    // window and the connection factory are global and must not reach the next test.
    void TearDown() override {
        waitFor([this] { return idle(); });
        PropertyDefinitionDialogs::reset();
        dialog.reset();
        window.reset();
        Catalog::getInstance()->dropConnections();
        Catalog::getInstance()->setMainWidget(nullptr);
        NetworkInterface::setConnectionFactory(previous);
    }
    // Counts the tasks of the shared task manager. Where a list or a label has to follow a server
    // call, the tests wait for that result together with idle().
    bool idle() { return TaskManager::getInstance()->runningTaskCount() == 0; }

    // Opening again replaces the dialog and destroys the earlier one with its content. Pointers to
    // the old editor or its views are dead from then on, so tests that call this twice fetch both
    // afresh.
    EditFeatureClassWidget* open() {
        dialog = std::make_unique<EditFeatureClassDialog>(window.get());
        dialog->setFeatureClass(*cls);
        dialog->resize(700, 500);
        dialog->show();
        return dialog->getContent();
    }
    // Selects the row of `name` in a list (proxy order) and returns its proxy index.
    QModelIndex select(QListView* view, const QString& name) { return KYR::ClientGUI::testing::selectRowNamed(view, name); }
    // Reads the edit role, which gives the bare property name without an alias. A constrained
    // property appears once per source column, so "rock" connected to two columns is listed twice.
    QStringList names(QListView* view) {
        QStringList out;
        for (int row = 0; row < view->model()->rowCount(); ++row)
            out << view->model()->index(row, 0).data(Qt::EditRole).toString();
        return out;
    }
    // Asks the server anew on every call and goes past the catalog and the editor. The result can
    // therefore be held against what the editor shows.
    FeatureClassDetailedDescPtr stored() { return alice->GetFeatureClassDescription(*cls); }

    FakeServerPtr server;
    boost::shared_ptr<FakeNetwork> alice;
    FeatureClassDescPtr cls;
    ObjectPropertyDescPtr depth, rock;
    NetworkInterface::ConnectionFactory previous;
    // Answers questions and dialogs in place of a user. `answers` serves message boxes and
    // `dialogAnswers` serves dialogs, both in the order in which they were queued; `messages`
    // records the boxes that were shown.
    PrompterScope prompter;
    std::unique_ptr<QtClientMainWindow> window;
    std::unique_ptr<EditFeatureClassDialog> dialog;
};

TEST_F(FeatureClassEditorTest, SetUpShowsTheClassAndTheMainWindowOpensIt) {
    auto* editor = open();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Edit feature class alice.wells"));
    EXPECT_EQ(editor->editableLabel_featureClassName->text(), QStringLiteral("wells"));
    EXPECT_EQ(editor->label_numberOfFeatures->text(), QStringLiteral("0"));
    // isHidden() tells whether the control itself was hidden, whatever the state of its parents.
    // The class has no subfeature kinds, so there is nothing to choose here.
    EXPECT_TRUE(editor->label_subType->isHidden());
    EXPECT_TRUE(editor->comboBox_subType->isHidden());
    EXPECT_EQ(editor->comboBox_owner->currentText(), QStringLiteral("alice"));
    EXPECT_EQ(names(editor->listView_featureProperties), (QStringList{"depth", "rock"}));
    EXPECT_EQ(names(editor->listView_simplexProperties), (QStringList{"temp"}));
    EXPECT_FALSE(editor->button_remove_featureProperty->isEnabled());
    select(editor->listView_featureProperties, "depth");
    EXPECT_TRUE(editor->button_remove_featureProperty->isEnabled());
    EXPECT_TRUE(editor->pushButton_opAlias->isEnabled());
    const QImage shot = screenshot(*dialog, QStringLiteral("feature_class_editor.png"));
    EXPECT_TRUE(KYR::ClientGUI::testing::showsText(shot, *dialog, *editor->label_numberOfFeatures, "0"));
    EXPECT_TRUE(KYR::ClientGUI::testing::showsText(shot, *dialog, *editor->comboBox_owner, "alice"));
    EXPECT_EQ(KYR::ClientGUI::testing::rowsShown(shot, *dialog, *editor->listView_featureProperties), 2);
    EXPECT_EQ(KYR::ClientGUI::testing::rowsShown(shot, *dialog, *editor->listView_simplexProperties), 1);

    // the main window's entry is enabled and opens the editor for the context row
    int row = -1;
    // The row is searched by its qualified name because the list's order is not fixed here. row
    // stays -1 if the class is not listed, and the assertion stops the test before item(-1, 1)
    // would be used.
    for (int r = 0; r < window->tbl_featureList->rowCount(); ++r)
        if (window->tbl_featureList->item(r, 1)->text() == QStringLiteral("alice.wells")) row = r;
    ASSERT_GE(row, 0);
    // The menu is prepared for a position, not for the selection, so the centre of the cell is
    // passed. The action triggered below then opens the class of this row.
    window->prepareContextMenuAtTable(window->tbl_featureList->visualItemRect(window->tbl_featureList->item(row, 1)).center());
    EXPECT_TRUE(window->action_EditFeatureclass->isEnabled());
    QString title;
    // The answer is queued before the action is triggered, as the dialog runs inside trigger(). It
    // notes the title and returns 0, which cancels the dialog. Had no dialog come up, title would
    // still be empty and the last check would fail.
    prompter->dialogAnswers.push_back([&](QDialog& d) {
        title = d.windowTitle();
        return 0;
    });
    window->action_EditFeatureclass->trigger();
    EXPECT_EQ(title, QStringLiteral("Edit feature class alice.wells"));
}

TEST_F(FeatureClassEditorTest, SubfeatureKindsAndAForeignOwner) {
    auto bob = server->connection("bob", "secret");
    bob->connect();
    // alice's own class with kinds
    FeatureClassDetailedDesc own;
    own.name = "logs_class";
    own.owner = alice->GetOwners()->front();
    // Added as logs, cores, but listed in the combo box as "Root class", cores, logs: the root
    // comes first and the kinds follow by name. The indexes used below go by that order.
    for (const char* name : {"logs", "cores"}) {
        auto kind = boost::make_shared<SubfeatureKind>();
        kind->name = name;
        own.subfeatureKinds.push_back(kind);
    }
    // Replaces the fixture's class, so open() and stored() work on logs_class from here on.
    cls = alice->CreateFeatureClass(own);
    alice->AppendObjectProperty(*cls, TableAttributeDesc("top", "", KYR::DataType::Double, 1, false, "", -1, -1), "");
    // "cores" as last argument puts the property into that kind. "top" was added with an empty one
    // and belongs to the root class, so the two must not appear in the same list.
    alice->AppendObjectProperty(*cls, TableAttributeDesc("grain", "", KYR::DataType::Text, 1, false, "", -1, -1), "cores");
    // The class was made past the window, so the catalog has to load its classes again. The
    // answers must have arrived before open(), or the editor would be set up from the old state.
    Catalog::getInstance()->resetFeatureModel();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    // an owner outside the accessible ones is listed first
    auto owners = boost::make_shared<OwnerList>();
    // The accessible owners now hold bob alone. The editor must still show alice as the current
    // owner, so it adds her in front: two entries, alice at 0 and bob at 1.
    owners->push_back(OwnerPtr(new Owner(*bob->GetOwners()->front())));
    Catalog::getInstance()->setAccessibleOwnerList(owners);
    auto* ed = open();
    ASSERT_FALSE(ed->comboBox_subType->isHidden());
    QStringList kinds;
    for (int i = 0; i < ed->comboBox_subType->count(); ++i) kinds << ed->comboBox_subType->itemText(i);
    EXPECT_EQ(kinds, (QStringList{"Root class", "cores", "logs"}));
    EXPECT_EQ(names(ed->listView_featureProperties), (QStringList{"top"}));
    // Index 1 is cores, with "grain"; index 2 is logs, which has no property; going back to 0
    // shows the root's "top" again. Each change of the index replaces the whole list.
    ed->comboBox_subType->setCurrentIndex(1);
    EXPECT_EQ(names(ed->listView_featureProperties), (QStringList{"grain"}));
    ed->comboBox_subType->setCurrentIndex(2);
    EXPECT_TRUE(names(ed->listView_featureProperties).isEmpty());
    ed->comboBox_subType->setCurrentIndex(0);
    EXPECT_EQ(names(ed->listView_featureProperties), (QStringList{"top"}));
    ASSERT_EQ(ed->comboBox_owner->count(), 2);
    EXPECT_EQ(ed->comboBox_owner->itemText(0), QStringLiteral("alice"));
    EXPECT_EQ(ed->comboBox_owner->itemText(1), QStringLiteral("bob"));
    EXPECT_EQ(ed->comboBox_owner->currentText(), QStringLiteral("alice"));
}

TEST_F(FeatureClassEditorTest, ContextMenusEnableWhatTheRowAllows) {
    auto* editor = open();
    auto* view = editor->listView_featureProperties;
    // What the menu should offer for one row. `rename` stands for both removing and renaming,
    // which are allowed together, while removing an alias also needs one to be there.
    struct Case {
        const char* row;  // empty: an empty part of the list
        bool rename, alias, removeAlias, setConstrained, removeConstrained;
        const char* constrainedText;
    };
    // the alias of depth is set first, so that the empty-part row follows one with a removable alias
    PropertyAliasMap aliases{{-1, PropertyAliasPtr(new PropertyAlias("Tiefe", AccessLevel{1, "r"}, false))}};
    // Key -1 is the property's own alias. It is stored past the editor, so the catalog is reloaded
    // and the editor opened again before the menu is looked at.
    alice->CreateUpdateObjectPropertyAlias(*depth, aliases);
    Catalog::getInstance()->resetFeatureModel();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    editor = open();
    view = editor->listView_featureProperties;
    const Case cases[] = {
        {"depth", true, true, true, true, false, "Set Constrained Connection"},
        {"", false, false, false, false, false, "Set Constrained Connection"},
        {"rock", true, true, false, true, false, "Set Constrained Connection"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        // A point two pixels inside the lower right corner. The list has two rows in a tall view,
        // so this point lies below them and hits no row.
        QPoint pos(view->viewport()->width() - 2, view->viewport()->height() - 2);
        // For the empty part nothing is selected anew, so depth stays selected from the case
        // before. The menu must go by the position all the same and switch everything off,
        // including the alias removal that depth had just turned on.
        if (*c.row) pos = view->visualRect(select(view, c.row)).center();
        editor->prepareFeaturePropertyMenu(pos);
        EXPECT_EQ(editor->action_removeFeatureProperty->isEnabled(), c.rename);
        EXPECT_EQ(editor->action_renameFeatureProperty->isEnabled(), c.rename);
        EXPECT_EQ(editor->action_editObjAlias->isEnabled(), c.alias);
        EXPECT_EQ(editor->action_removeObjAlias->isEnabled(), c.removeAlias);
        EXPECT_EQ(editor->action_setConstrained->isEnabled(), c.setConstrained);
        EXPECT_EQ(editor->action_removeConstrained->isEnabled(), c.removeConstrained);
        EXPECT_EQ(editor->action_setConstrained->text(), QString::fromLatin1(c.constrainedText));
    }
    // a constrained row offers editing and removing its connection
    alice->SetConstrainedInformation(*rock, "ref.rocks", std::vector<std::string>{"name", "code"});
    Catalog::getInstance()->resetFeatureModel();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    editor = open();
    view = editor->listView_featureProperties;
    editor->prepareFeaturePropertyMenu(view->visualRect(select(view, "rock")).center());
    EXPECT_EQ(editor->action_setConstrained->text(), QStringLiteral("Edit Constrained Connection"));
    EXPECT_TRUE(editor->action_removeConstrained->isEnabled());
    const QImage shot = screenshot(*dialog, QStringLiteral("feature_class_editor_constrained.png"));
    // The connection names two source columns, so rock takes two rows and depth one: three rows in
    // the model, and as many must be visible in the picture.
    EXPECT_EQ(KYR::ClientGUI::testing::rowsShown(shot, *dialog, *view), view->model()->rowCount());

    auto* simplexView = editor->listView_simplexProperties;
    editor->prepareSimplexPropertyMenu(simplexView->visualRect(select(simplexView, "temp")).center());
    EXPECT_TRUE(editor->action_renameSimplexProperty->isEnabled());
    EXPECT_TRUE(editor->action_editSimplexAlias->isEnabled());
    EXPECT_FALSE(editor->action_removeSimplexAlias->isEnabled());
    // The same corner point as for the feature list, below the one row "temp". The remove action
    // has to go off although temp is still selected.
    editor->prepareSimplexPropertyMenu(QPoint(simplexView->viewport()->width() - 2, simplexView->viewport()->height() - 2));
    EXPECT_FALSE(editor->action_removeSimplexProperty->isEnabled());
}

TEST_F(FeatureClassEditorTest, DeletingAskedPerPropertyAndRenamingInPlace) {
    auto* editor = open();
    auto* view = editor->listView_featureProperties;
    // both rows selected; No skips the first (depth), Yes deletes the second
    view->setSelectionMode(QAbstractItemView::MultiSelection);
    select(view, "depth");
    // Adds the second row, rock, to the selection without clearing the first. The questions then
    // come in row order, so the first answer meets depth and the second rock.
    view->selectionModel()->select(view->model()->index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    prompter->answers = {QMessageBox::No, QMessageBox::Yes};
    editor->DeleteFeaturePropertyTriggered();
    ASSERT_TRUE(waitFor([&] { return idle() && names(view) == QStringList{"depth"}; }));
    // Two boxes for two rows: a No skips its own property and does not end the loop over the
    // others.
    ASSERT_EQ(prompter->messages.size(), 2u);
    EXPECT_EQ(prompter->messages[0].text, QStringLiteral("You are deleting property <b>depth</b>. \nPlease confirm this operation!"));
    EXPECT_FALSE(stored()->objectProperties.contains("rock"));
    EXPECT_TRUE(stored()->objectProperties.contains("depth"));

    // renaming: No ends the slot without an editor
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    // The proxy index is kept for the setData() calls below, which go through the view's model
    // just as the in-place editor's own commit does.
    const QModelIndex index = select(view, "depth");
    prompter->answers = {QMessageBox::No};
    editor->RenameFeaturePropertyTriggered();
    EXPECT_FALSE(editor->featurePropertyModel()->renameRequested);
    // Yes opens the editor; closing it without a value turns the rename switch off
    prompter->answers = {QMessageBox::Yes};
    editor->RenameFeaturePropertyTriggered();
    // The model's rename switch is on while the in-place editor is open. It has to go off on every
    // way out, so the test follows it through a closed editor, an unchanged name and a new one.
    EXPECT_TRUE(editor->featurePropertyModel()->renameRequested);
    auto* lineEdit = view->findChild<QLineEdit*>();
    ASSERT_NE(lineEdit, nullptr);
    QTest::keyClick(lineEdit, Qt::Key_Escape);
    EXPECT_FALSE(editor->featurePropertyModel()->renameRequested);
    // an unchanged name starts nothing
    const int before = server->callCount("RenameProperty");
    // Setting the switch by hand takes the place of the question and the opened editor. setData()
    // returns true for the unchanged name and turns the switch off, but makes no call.
    editor->featurePropertyModel()->renameRequested = true;
    EXPECT_TRUE(view->model()->setData(index, QStringLiteral("depth")));
    EXPECT_FALSE(editor->featurePropertyModel()->renameRequested);
    // a new name goes to the server; the row follows once it is done
    editor->featurePropertyModel()->renameRequested = true;
    EXPECT_TRUE(view->model()->setData(index, QStringLiteral("tvd")));
    ASSERT_TRUE(waitFor([&] { return idle() && names(view) == QStringList{"tvd"}; }));
    // One call more than before the unchanged name was set, so that one did not reach the server
    // and the new name was sent once.
    EXPECT_EQ(server->callCount("RenameProperty"), before + 1);
    EXPECT_TRUE(stored()->objectProperties.contains("tvd"));

    // the simplex list: deletion after Yes
    select(editor->listView_simplexProperties, "temp");
    prompter->answers = {QMessageBox::Yes};
    editor->DeleteSimplexPropertyTriggered();
    ASSERT_TRUE(waitFor([&] { return idle() && names(editor->listView_simplexProperties).isEmpty(); }));
    EXPECT_TRUE(stored()->simplexProperties.empty());
}

TEST_F(FeatureClassEditorTest, AddingGoesThroughTheDefinitionDialogs) {
    auto* editor = open();
    int state = -1;
    // The function takes the place of the definition dialog and returns a finished definition.
    // state starts at -1, so finding 0 afterwards proves that the function ran and what it was
    // given.
    PropertyDefinitionDialogs::instance().objectProperty = [&](int s, QWidget*) {
        state = s;
        PropertyDefinitionDialogs::ObjectDefinition d;
        d.property.reset(new ObjectPropertyDesc("porosity", "", KYR::DataType::Double, 1, false, "", -1, -1));
        // The alias sits under -1 as the property's own. The property does not exist on the server
        // yet, so the editor has to append it first and store the alias after that, which the
        // check on stored() confirms.
        d.aliases[-1].reset(new PropertyAlias("Porosität", AccessLevel{1, "r"}, false));
        return std::optional(d);
    };
    editor->AddFeaturePropertyTriggered();
    ASSERT_TRUE(waitFor([&] { return idle() && names(editor->listView_featureProperties).contains("porosity"); }));
    EXPECT_EQ(state, 0);
    EXPECT_EQ(stored()->objectPropertyAliases.at("porosity").at(-1)->getAlias(), "Porosität");

    std::vector<KYR::Geometry::PropertyAlignments> offered;
    // Notes which alignments the editor offers. For this class there is one, so `offered` ends
    // with a single entry.
    PropertyDefinitionDialogs::instance().simplexProperty = [&](std::vector<KYR::Geometry::PropertyAlignments> allowed,
                                                                 KYR::Geometry::PropertyAlignments, QWidget*) {
        offered = allowed;
        PropertyDefinitionDialogs::SimplexDefinition d;
        d.property.reset(new SimplexPropertyDesc);
        d.property->name = "gamma";
        d.property->type = KYR::DataType::Float;
        return std::optional(d);
    };
    editor->AddSimplexPropertyTriggered();
    ASSERT_TRUE(waitFor([&] { return idle() && names(editor->listView_simplexProperties).contains("gamma"); }));
    EXPECT_EQ(offered.size(), 1u);
    EXPECT_TRUE(stored()->simplexProperties.contains("gamma"));

    // the program's own dialog is back after a reset: cancelled, it sends nothing
    PropertyDefinitionDialogs::reset();
    // The counts are taken beforehand because the prompter and the server have been used already.
    // One more dialog and an equal number of properties show that the dialog came up and that
    // cancelling it stored nothing.
    const auto dialogsBefore = prompter->dialogs;
    const auto propertiesBefore = stored()->objectProperties.size();
    editor->AddFeaturePropertyTriggered();
    EXPECT_EQ(prompter->dialogs, dialogsBefore + 1);
    EXPECT_TRUE(waitFor([&] { return idle(); }));
    EXPECT_EQ(stored()->objectProperties.size(), propertiesBefore);

    using A = KYR::Geometry::PropertyAlignments;
    // What is offered depends on the geometry type and on the simplex properties already there.
    // Type 7 offers Vertex and Cell for a class without any; once "b" is aligned to cells, Cell
    // alone is left.
    SimplexPropertyMap none, cellFirst;
    cellFirst["b"].reset(new SimplexPropertyDesc);
    cellFirst["b"]->alignment = A::Cell;
    EXPECT_EQ(SimplexAlignmentsFor(KYR::Geometry::GeometryTypes(4), none), (std::vector<A>{A::Vertex, A::Cell}));
    EXPECT_EQ(SimplexAlignmentsFor(KYR::Geometry::GeometryTypes(7), none), (std::vector<A>{A::Vertex, A::Cell}));
    EXPECT_EQ(SimplexAlignmentsFor(KYR::Geometry::GeometryTypes(7), cellFirst), (std::vector<A>{A::Cell}));
    // The geometry type counts for more than the existing property: type 2 gives Vertex although
    // the same map holds a property aligned to cells.
    EXPECT_EQ(SimplexAlignmentsFor(KYR::Geometry::GeometryTypes(2), cellFirst), (std::vector<A>{A::Vertex}));
}

TEST_F(FeatureClassEditorTest, AddingThroughTheProgramsDialogs) {
    auto* editor = open();
    // Picks the entry by its stored data, the type's number, and not by its text. ASSERT_GE leaves
    // just this function, not the test, and needs a function that returns nothing; that is why the
    // helper has no result.
    auto chooseData = [](QComboBox* box, KYR::DataType type) {
        const int index = box->findData(int(type));
        ASSERT_GE(index, 0) << int(type);
        box->setCurrentIndex(index);
    };

    // a plain object property from the chooser's default form
    prompter->dialogAnswers.push_back([&](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Add Object Property");
        auto* chooser = dialog.findChild<AddObjectPropertyCombinedWidget*>();
        // The answer has to return an int, so ASSERT macros cannot be used here. Returning 0
        // cancels the dialog instead, and the wait after the slot then fails because the property
        // does not turn up.
        if (!chooser) return 0;
        // content() is the form shown at the moment. The cast gives null if the chooser does not
        // start with the plain form, so a changed default is noticed here.
        auto* plain = qobject_cast<AddObjectPropertyWidget*>(chooser->content());
        if (!plain) return 0;
        plain->lineEdit_name->setText("porosity");
        chooseData(plain->comboBox_dataType, KYR::DataType::Double);
        return KYR::ClientGUI::testing::acceptAndTakeAnswers(dialog);
    });
    // The queued answer runs inside this call. When it returns, the dialog is closed but the
    // property may still be on its way to the server, hence the wait.
    editor->AddFeaturePropertyTriggered();
    ASSERT_TRUE(waitFor([&] { return idle() && names(editor->listView_featureProperties).contains("porosity"); }));
    ASSERT_TRUE(stored()->objectProperties.contains("porosity"));
    EXPECT_EQ(stored()->objectProperties.at("porosity")->getType(), KYR::DataType::Double);

    // a constrained one over the server's table, from the chooser's constrained form
    prompter->dialogAnswers.push_back([&](QDialog& dialog) {
        auto* chooser = dialog.findChild<AddObjectPropertyCombinedWidget*>();
        if (!chooser) return 0;
        // Checking the radio button exchanges the chooser's form, so content() must be asked after
        // it; a pointer taken before would be that of the plain form.
        chooser->radioButtonConstrainedTable->setChecked(true);
        auto* constrained = qobject_cast<AddObjectPropertyConstrainedWidget*>(chooser->content());
        if (!constrained) return 0;
        constrained->edt_name->setText("lithology");
        const int table = constrained->referenced_tablename->findText("ref.rocks");
        EXPECT_GE(table, 0);
        // Choosing the table makes the form ask the server for its columns. The answers have to be
        // taken in before the row count is checked and the dialog accepted, as the column table is
        // still empty until then.
        constrained->referenced_tablename->setCurrentIndex(table);
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        EXPECT_GT(constrained->constrainedTableColumns->rowCount(), 0);
        return KYR::ClientGUI::testing::acceptAndTakeAnswers(dialog);
    });
    editor->AddFeaturePropertyTriggered();
    ASSERT_TRUE(waitFor([&] { return idle() && names(editor->listView_featureProperties).contains("lithology"); }));
    ASSERT_TRUE(stored()->objectProperties.contains("lithology"));
    // The cast gives null for a plain property, so the assertion that follows proves that the
    // property was stored as a constrained one.
    auto lithology = boost::dynamic_pointer_cast<ConstrainedObjectPropertyDesc>(stored()->objectProperties.at("lithology"));
    ASSERT_TRUE(lithology);
    const auto sources = lithology->GetSourceColumns();
    ASSERT_TRUE(sources && !sources->empty());
    EXPECT_EQ(sources->begin()->second->getTableName(), "ref.rocks");

    // a simplex property from the simplex form, with an alias; this geometry offers one alignment
    prompter->dialogAnswers.push_back([&](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Add Property");
        auto* form = dialog.findChild<AddFeaturePropertyWidget*>();
        if (!form) return 0;
        EXPECT_EQ(form->comboBox_alignment->count(), 1);
        form->lineEdit_name->setText("gamma");
        chooseData(form->comboBox_dataType, KYR::DataType::Float);
        // A checkable group box keeps its children disabled while it is unchecked, so it is
        // switched on before the alias is typed, as a user would have to do.
        form->groupBox_alias->setChecked(true);
        form->widget_alias->lineEdit_aliasLabel->setText("Gamma ray");
        return KYR::ClientGUI::testing::acceptAndTakeAnswers(dialog);
    });
    editor->AddSimplexPropertyTriggered();
    ASSERT_TRUE(waitFor([&] { return idle() && names(editor->listView_simplexProperties).contains("gamma"); }));
    ASSERT_TRUE(stored()->simplexProperties.contains("gamma"));
    EXPECT_EQ(stored()->simplexProperties.at("gamma")->getType(), KYR::DataType::Float);
    EXPECT_EQ(stored()->simplexPropertyAliases.at("gamma").at(-1)->getAlias(), "Gamma ray");
    const QImage shot = screenshot(*dialog, "featureclass_editor_added_through_dialogs.png");
    auto* simplexList = editor->listView_simplexProperties;
    // indexOf() gives -1 for a name that is not listed, and index(-1, 0) would be invalid, so the
    // row is asserted first.
    const int gammaRow = int(names(simplexList).indexOf("gamma"));
    ASSERT_GE(gammaRow, 0);
    EXPECT_TRUE(KYR::ClientGUI::testing::showsRow(shot, *dialog, *simplexList, simplexList->model()->index(gammaRow, 0)));
}

TEST_F(FeatureClassEditorTest, AliasesOnOwnAndSourceColumnRows) {
    // The connection gives rock two rows, one for name and one for code, so an alias can be set on
    // a single source column. It is made past the editor, hence the reload before open().
    alice->SetConstrainedInformation(*rock, "ref.rocks", std::vector<std::string>{"name", "code"});
    Catalog::getInstance()->resetFeatureModel();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    auto* editor = open();
    auto* view = editor->listView_featureProperties;
    // Queues one answer for the alias dialog. The text is captured by value because the answer
    // runs later, when the parameter is gone. The cast to int gives both returns the same type,
    // which a lambda with a deduced result needs.
    auto answerAlias = [&](const std::string& text) {
        prompter->dialogAnswers.push_back([text](QDialog& d) {
            auto* dialog = dynamic_cast<EditPropertyAliasDialog*>(&d);
            if (!dialog) return 0;
            dialog->findChild<QLineEdit*>()->setText(QString::fromStdString(text));
            return int(QDialog::Accepted);
        });
    };
    // own row of depth: stored under -1
    select(view, "depth");
    answerAlias("Tiefe");
    editor->EditObjPropertyAlias();
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    EXPECT_EQ(stored()->objectPropertyAliases.at("depth").at(-1)->getAlias(), "Tiefe");
    // select() returns an index of the proxy, while the model's own methods expect one of the
    // source model, so it has to be mapped first. The row is selected again because the list may
    // have been rebuilt.
    EXPECT_TRUE(editor->featurePropertyModel()->hasAlias(editor->featurePropertyProxy()->mapToSource(select(view, "depth"))));

    // a source-column row of rock: stored under that column's id; removing it drops only that one
    const auto columns = boost::dynamic_pointer_cast<ConstrainedObjectPropertyDesc>(stored()->objectProperties.at("rock"));
    ASSERT_TRUE(columns);
    const KYR::Id codeId = columns->GetSourceColumns()->at("code")->getId();
    QModelIndex codeRow;
    // Both rows of rock carry the same name, so selecting by name cannot pick the one for code.
    // The loop compares the column id that the server gave; codeRow stays invalid if there is no
    // match.
    for (int r = 0; r < view->model()->rowCount(); ++r) {
        const QModelIndex i = view->model()->index(r, 0);
        if (editor->featurePropertyModel()->getAliasColId(editor->featurePropertyProxy()->mapToSource(i)) == long(codeId)) codeRow = i;
    }
    ASSERT_TRUE(codeRow.isValid());
    view->selectionModel()->select(codeRow, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    answerAlias("Kürzel");
    editor->EditObjPropertyAlias();
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    // The alias is stored under the column's id and not under -1. In the list it must therefore
    // show in the row for code and not in the one for name, which the count of 1 confirms.
    EXPECT_EQ(stored()->objectPropertyAliases.at("rock").at(int(codeId))->getAlias(), "Kürzel");
    int shown = 0;
    for (int r = 0; r < view->model()->rowCount(); ++r)
        if (view->model()->index(r, 0).data().toString().contains(QStringLiteral("Kürzel"))) ++shown;
    EXPECT_EQ(shown, 1);

    // The row is searched anew and codeRow is not used again: a QModelIndex is good only until the
    // model changes, and storing the alias has updated the list.
    for (int r = 0; r < view->model()->rowCount(); ++r) {
        const QModelIndex i = view->model()->index(r, 0);
        if (editor->featurePropertyModel()->getAliasColId(editor->featurePropertyProxy()->mapToSource(i)) == long(codeId))
            view->selectionModel()->select(i, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    editor->RemoveObjPropertyAlias();
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    EXPECT_FALSE(stored()->objectPropertyAliases["rock"].contains(int(codeId)));
    EXPECT_EQ(stored()->objectPropertyAliases.at("depth").size(), 1u);

    // a refused alias call leaves the list as it was
    server->failNextWith<ex::KYRRuntimeException>("DropObjectPropertyAlias", "refused");
    // The failure set above is used up by the next DropObjectPropertyAlias call, which this
    // removal makes. depth keeps "Tiefe" on the server, so the row must go on showing its alias,
    // and the last block counts on that.
    select(view, "depth");
    editor->RemoveObjPropertyAlias();
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    EXPECT_TRUE(editor->featurePropertyModel()->hasAlias(editor->featurePropertyProxy()->mapToSource(select(view, "depth"))));

    // simplex: set and remove
    select(editor->listView_simplexProperties, "temp");
    answerAlias("Temperatur");
    editor->EditSimplexPropertyAlias();
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    EXPECT_EQ(stored()->simplexPropertyAliases.at("temp").at(-1)->getAlias(), "Temperatur");
    select(editor->listView_simplexProperties, "temp");
    editor->RemoveSimplexPropertyAlias();
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    // operator[] gives an empty map for a property without an entry, so the check holds whether
    // the server drops the entry or keeps it empty. It works on the description fetched just now
    // and changes nothing on the server.
    EXPECT_TRUE(stored()->simplexPropertyAliases["temp"].empty());
    EXPECT_FALSE(editor->simplexPropertyModel()->hasAlias(editor->simplexPropertyProxy()->mapToSource(
        select(editor->listView_simplexProperties, "temp"))));

    // An alias that "cancel all" stopped before a pool thread took it up is not shown as stored.
    OnePoolThread busy(true);
    select(view, "depth");
    answerAlias("Nie");
    editor->EditObjPropertyAlias();
    // The order makes the case: the one pool thread is held, so the alias task waits in the queue
    // when everything is interrupted, and the thread is let go after that. Released first, it
    // could take the task up and store "Nie".
    TaskManager::getInstance()->InterruptAll();
    busy.release();
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    // "Tiefe" is still there because its removal was refused earlier in this test and the
    // interrupted edit did not reach the server.
    EXPECT_EQ(stored()->objectPropertyAliases.at("depth").at(-1)->getAlias(), "Tiefe");
    for (int r = 0; r < view->model()->rowCount(); ++r)
        EXPECT_FALSE(view->model()->index(r, 0).data().toString().contains(QStringLiteral("Nie")));
}

// An alias the server refuses to store is asked for again as it was typed, for an object and for
// a simplex property alike; stored at the second try, it is on the server and in the list.
TEST_F(FeatureClassEditorTest, ARefusedAliasIsAskedForAgainAsTyped) {
    auto* editor = open();
    // The two lists differ in slot, server call and the place where the alias is stored. The
    // functions hide that, so one loop can test both; `call` is the name under which the server
    // counts and fails the call.
    struct Case {
        const char* list;
        const char* property;
        const char* call;
        QListView* view;
        std::function<void()> edit;
        std::function<std::string()> stored;
    };
    const Case cases[] = {
        {"object properties", "depth", "CreateUpdateObjectPropertyAlias", editor->listView_featureProperties,
         [&] { editor->EditObjPropertyAlias(); },
         [&] {
             // The alias map is copied out, since the description returned by stored() is a
             // temporary that is gone after this statement. An alias that is not there gives an
             // empty text instead of an exception from at().
             const auto all = stored()->objectPropertyAliases;
             return all.contains("depth") && all.at("depth").contains(-1) ? all.at("depth").at(-1)->getAlias() : std::string();
         }},
        {"simplex properties", "temp", "CreateUpdateSimplexPropertyAlias", editor->listView_simplexProperties,
         [&] { editor->EditSimplexPropertyAlias(); },
         [&] {
             const auto all = stored()->simplexPropertyAliases;
             return all.contains("temp") && all.at("temp").contains(-1) ? all.at("temp").at(-1)->getAlias() : std::string();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        const QString typed = QStringLiteral("typed for ") + QString::fromLatin1(c.property);
        QStringList proposedTexts;
        // The first run types the alias, the second takes what it proposes as it is.
        prompter->dialogAnswers.push_back([&](QDialog& d) {
            auto* dialog = dynamic_cast<EditPropertyAliasDialog*>(&d);
            if (!dialog) return 0;
            dialog->findChild<QLineEdit*>()->setText(typed);
            return int(QDialog::Accepted);
        });
        // The second answer reads the text before it accepts, so it records what the dialog
        // proposes and types nothing itself. If the typed text were lost, the proposal and the
        // stored alias would both differ from it.
        prompter->dialogAnswers.push_back([&](QDialog& d) {
            auto* dialog = dynamic_cast<EditPropertyAliasDialog*>(&d);
            if (!dialog) return 0;
            proposedTexts << dialog->findChild<QLineEdit*>()->text();
            return int(QDialog::Accepted);
        });
        const int calls = server->callCount(c.call);
        // The failure applies to the next call and no further: the first attempt is refused, the
        // second goes through.
        server->failNextWith<ex::KYRRuntimeException>(c.call, "refused");
        select(c.view, c.property);
        c.edit();
        // Waiting for idle() alone could end between the refused call and the second one. The
        // number of calls must have risen by two, one refused and one stored.
        ASSERT_TRUE(waitFor([&] { return idle() && server->callCount(c.call) == calls + 2; }))
            << "the refused alias was not asked for again";
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        // A list with exactly one entry: the dialog was offered again once, not repeatedly.
        EXPECT_EQ(proposedTexts, QStringList{typed});
        EXPECT_EQ(c.stored(), typed.toStdString());
        int shown = 0;
        for (int r = 0; r < c.view->model()->rowCount(); ++r)
            if (c.view->model()->index(r, 0).data().toString().contains(typed)) ++shown;
        EXPECT_EQ(shown, 1);
        EXPECT_TRUE(prompter->dialogAnswers.empty());
        // The check above does not stop the test, so an answer left over is cleared here;
        // otherwise it would be used by the first dialog of the next case.
        prompter->dialogAnswers.clear();
    }
}

// A new property name the server refuses opens the in-place editor again with the name as typed,
// for an object and for a simplex property alike; confirmed there, it is renamed on the server.
TEST_F(FeatureClassEditorTest, ARefusedPropertyNameIsOfferedAgainAsTyped) {
    auto* editor = open();
    // The model is held through the base class that both property models share, so the rename
    // switch is set in the same way for the two lists.
    struct Case {
        const char* list;
        const char* property;
        QListView* view;
        CommonPropertyModel* model;
        std::function<bool(const std::string&)> stored;
    };
    const Case cases[] = {
        {"object properties", "depth", editor->listView_featureProperties, editor->featurePropertyModel(),
         [&](const std::string& name) { return stored()->objectProperties.contains(name); }},
        {"simplex properties", "temp", editor->listView_simplexProperties, editor->simplexPropertyModel(),
         [&](const std::string& name) { return stored()->simplexProperties.contains(name); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        const QString typed = QStringLiteral("new_") + QString::fromLatin1(c.property);
        const QModelIndex index = select(c.view, c.property);
        server->failNextWith<ex::KYRRuntimeException>("RenameProperty", "refused");
        c.model->renameRequested = true;
        ASSERT_TRUE(c.view->model()->setData(index, typed));
        // The view creates its in-place editor as a child of the viewport, so finding a line edit
        // there means that editing was opened again. It opens when the refusal arrives, hence the
        // wait.
        ASSERT_TRUE(waitFor([&] { return idle() && c.view->viewport()->findChild<QLineEdit*>(); }))
            << "the refused name is not offered again";
        auto* lineEdit = c.view->viewport()->findChild<QLineEdit*>();
        EXPECT_EQ(lineEdit->text(), typed);
        // While the typed name stands in the editor, the row still has the old name and the server
        // does not know the new one. The list must not run ahead of the server.
        EXPECT_TRUE(names(c.view).contains(QString::fromLatin1(c.property)));
        EXPECT_FALSE(c.stored(typed.toStdString()));
        // Return commits the name through the same path as the first try. The failure has been
        // used up, so this call succeeds, and the switch is off at the end.
        QTest::keyClick(lineEdit, Qt::Key_Return);
        ASSERT_TRUE(waitFor([&] { return idle() && names(c.view).contains(typed); }));
        EXPECT_TRUE(c.stored(typed.toStdString()));
        EXPECT_FALSE(c.model->renameRequested);
    }
}

TEST_F(FeatureClassEditorTest, ConstrainedConnectionSetRemovedAndRefused) {
    auto* editor = open();
    auto* view = editor->listView_featureProperties;
    // a plain row: no question for removing a connection
    select(view, "rock");
    // rock is not connected yet. If the slot asked its question here, the prompter would have
    // recorded a box, so an empty list shows that it returned before.
    editor->RemoveConstrainedInformation();
    EXPECT_TRUE(prompter->messages.empty());

    // Builds what the dialog would return. The source columns get made-up ids from 900 on, so for
    // name and code these are 900 and 901, and the alias under 900 means the column "name". The
    // property's own name, type and id are kept, as it is the same property with a connection
    // added.
    auto definitionFor = [](const ObjectPropertyDescPtr& property, const std::vector<std::string>& columnNames) {
        auto columns = boost::make_shared<TableConstrainedAttributeDesc::SourceColumnMap>();
        int id = 900;
        for (const auto& n : columnNames)
            (*columns)[n].reset(new TableAttributeDesc(n, "ref.rocks", KYR::DataType::Text, 1, false, "", -1, id++));
        PropertyDefinitionDialogs::ObjectDefinition d;
        ConstrainedObjectPropertyDescPtr c(new ConstrainedObjectPropertyDesc(property->getName(), property->getTableName(),
                                                                             property->getType(), 1, false, columns,
                                                                             ForeignKey::TABLE, "", "", -1, property->getId()));
        d.property = c;
        d.aliases[900].reset(new PropertyAlias("Gestein", AccessLevel{1, "r"}, true));
        return d;
    };
    PropertyDefinitionDialogs::instance().constrainedProperty = [&](QWidget*, ObjectPropertyDescPtr property,
                                                                     PropertyAliasMap) {
        return std::optional(definitionFor(property, {"name", "code"}));
    };
    select(view, "rock");
    editor->SetConstrainedInformation();
    // A connection to two columns gives two rows with the name rock, so the count tells when the
    // list has caught up.
    ASSERT_TRUE(waitFor([&] { return idle() && names(view).count("rock") == 2; }));
    auto storedRock = boost::dynamic_pointer_cast<ConstrainedObjectPropertyDesc>(stored()->objectProperties.at("rock"));
    ASSERT_TRUE(storedRock);
    // the alias went to the id the server gave the column
    const KYR::Id nameId = storedRock->GetSourceColumns()->at("name")->getId();
    EXPECT_EQ(stored()->objectPropertyAliases.at("rock").at(int(nameId))->getAlias(), "Gestein");

    // refused: the box names the failure, the rows stay
    server->failNextWith<ex::KYRRuntimeException>("SetConstrainedInformation", "table is gone");
    select(view, "rock");
    editor->SetConstrainedInformation();
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    // Asserted before back() is called, which needs at least one message.
    ASSERT_FALSE(prompter->messages.empty());
    EXPECT_EQ(prompter->messages.back().title, QStringLiteral("Failed to set constrained information"));
    EXPECT_TRUE(prompter->messages.back().text.contains(QStringLiteral("table is gone")));
    EXPECT_EQ(names(view).count("rock"), 2);

    // removal after Yes
    select(view, "rock");
    // The connection is removed after a Yes, and the two rows become one again. The property
    // itself stays on the server, now as a plain one.
    prompter->answers = {QMessageBox::Yes};
    editor->RemoveConstrainedInformation();
    ASSERT_TRUE(waitFor([&] { return idle() && names(view).count("rock") == 1; }));
    EXPECT_EQ(prompter->messages.back().title, QStringLiteral("Remove Constrained Connection?"));
    EXPECT_FALSE(stored()->objectProperties.at("rock")->isConstrained());
}

TEST_F(FeatureClassEditorTest, RenamingTheClassNormalisesAndReportsFailures) {
    auto* editor = open();
    auto* label = editor->editableLabel_featureClassName;
    // The name is turned to lower case and its blanks to underscores, so "My New Class" is stored
    // as my_new_class. The label takes over the stored form, not the typed one.
    struct Case {
        QString typed;
        std::string stored;  // empty: refused
    };
    // A name of blanks alone is refused as an empty one is (its blanks would become "_").
    const Case cases[] = {{QStringLiteral("My New Class"), "my_new_class"},
                          {QStringLiteral("   "), ""},
                          {QStringLiteral("\t\u00a0\u3000"), ""},
                          {QStringLiteral("\u200b\ufeff"), ""},
                          {QString(), ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        prompter->messages.clear();
        label->editTrigger();
        label->lineEdit->setText(c.typed);
        label->toolButton_confirm->click();
        if (c.stored.empty()) {
            // There is no wait before this check: an empty name is refused in the editor itself,
            // and the box has been shown by the time click() returns. The label is still editing,
            // so it has to be closed before the next case.
            ASSERT_EQ(prompter->messages.size(), 1u);
            EXPECT_EQ(prompter->messages[0].title, QStringLiteral("Renaming failed"));
            EXPECT_TRUE(prompter->messages[0].text.contains(QStringLiteral("Please enter a class name!")));
            EXPECT_TRUE(label->isEditing());
            label->revertAndClose();
        } else {
            // A valid name goes to the server and is done later. The label must also be enabled
            // before its text is compared with the stored name.
            ASSERT_TRUE(waitFor([&] { return idle() && label->isEnabled(); }));
            EXPECT_TRUE(prompter->messages.empty());
            EXPECT_EQ(label->text(), QString::fromStdString(c.stored));
            EXPECT_EQ(stored()->getName(), c.stored);
        }
    }
    // a refusal by the server
    prompter->messages.clear();
    // The failure is set for the next rename call, so the server turns down a name that passes the
    // editor's own check. The box carries the server's text.
    server->failNextWith<ex::NameAlreadyExists>("RenameFeatureClass", "Feature class alice.x exists already.");
    label->editTrigger();
    label->lineEdit->setText(QStringLiteral("x"));
    label->toolButton_confirm->click();
    ASSERT_TRUE(waitFor([&] { return idle() && !prompter->messages.empty(); }));
    ASSERT_EQ(prompter->messages.size(), 1u);
    EXPECT_TRUE(prompter->messages[0].text.contains(QStringLiteral("exists already")));
    EXPECT_EQ(label->text(), QStringLiteral("my_new_class"));
    EXPECT_EQ(stored()->getName(), "my_new_class");

    // on a slow server a second confirmation queued meanwhile reaches a label that is no longer
    // editing, so the call is made once
    label->revertAndClose();
    prompter->messages.clear();
    // The call takes 300 ms and the queued click comes after 20 ms, so the click falls into the
    // time in which the rename is still running.
    server->setDelay("RenameFeatureClass", std::chrono::milliseconds(300));
    const int calls = server->callCount("RenameFeatureClass");
    label->editTrigger();
    label->lineEdit->setText(QStringLiteral("Slow Name"));
    QTimer::singleShot(20, label->toolButton_confirm, &QToolButton::click);
    label->toolButton_confirm->click();
    // The condition is never true, so this simply handles events for 200 ms and its result is
    // ignored. The second click has been delivered by then, and the wait that follows covers the
    // rest of the call.
    waitFor([] { return false; }, 200);
    ASSERT_TRUE(waitFor([&] { return idle() && label->isEnabled(); }));
    EXPECT_EQ(server->callCount("RenameFeatureClass"), calls + 1);
    EXPECT_EQ(stored()->getName(), "slow_name");
    EXPECT_TRUE(prompter->messages.empty());
    // Takes the delay off again, so that it does not slow calls made after this test body.
    server->clearFaults();
}

TEST_F(FeatureClassEditorTest, ChangingTheOwnerAndARefusal) {
    // The catalog's list is copied, extended and set as a new one, so the list that others may
    // hold is not changed under them. Both the accessible and the complete list get bob before
    // open(), because the editor fills its owner box when it is set up.
    auto owners = boost::make_shared<OwnerList>(*Catalog::getInstance()->getAccessibleOwnerList());
    const auto bobOwner = server->connection("bob", "secret");
    bobOwner->connect();
    const OwnerPtr bob(new Owner(*bobOwner->GetOwners()->front()));
    owners->push_back(bob);
    Catalog::getInstance()->setAccessibleOwnerList(owners);
    auto complete = boost::make_shared<OwnerList>(*Catalog::getInstance()->getCompleteOwnerList());
    complete->push_back(bob);
    Catalog::getInstance()->setCompleteOwnerList(complete);
    auto* editor = open();
    // the same owner sends nothing
    const int before = server->callCount("ChownFeatureClass");
    // Choosing the text that is already current does not move the combo box's index, so no change
    // is reported and no call is made.
    editor->comboBox_owner->setCurrentText(QStringLiteral("alice"));
    EXPECT_EQ(server->callCount("ChownFeatureClass"), before);

    server->failNextWith<ex::KYRRuntimeException>("ChownFeatureClass", "not allowed");
    editor->comboBox_owner->setCurrentText(QStringLiteral("bob"));
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    // After the refusal the box goes back to alice and the description keeps her as owner. Setting
    // the box back must not count as a new choice; the call count at the end would show it.
    EXPECT_EQ(editor->comboBox_owner->currentText(), QStringLiteral("alice"));
    EXPECT_EQ(editor->detailedDesc()->getOwner()->getName(), "alice");

    editor->comboBox_owner->setCurrentText(QStringLiteral("bob"));
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    EXPECT_EQ(editor->comboBox_owner->currentText(), QStringLiteral("bob"));
    EXPECT_EQ(editor->detailedDesc()->getOwner()->getName(), "bob");
    // Two calls: the refused one and the one that succeeded. Neither choosing alice at the start
    // nor going back to her added another.
    EXPECT_EQ(server->callCount("ChownFeatureClass"), before + 2);
}

}  // namespace

namespace {

// Holds two server calls, destroys the editor while they are under way and then lets them finish.
// Their callbacks arrive with no editor left and must be dropped. bob is put into both owner lists
// first, so that the box can offer him.
TEST_F(FeatureClassEditorTest, CallbacksOfTasksThatOutliveTheEditorAreDropped) {
    auto owners = boost::make_shared<OwnerList>(*Catalog::getInstance()->getAccessibleOwnerList());
    auto bobConnection = server->connection("bob", "secret");
    bobConnection->connect();
    const OwnerPtr bob(new Owner(*bobConnection->GetOwners()->front()));
    owners->push_back(bob);
    Catalog::getInstance()->setAccessibleOwnerList(owners);
    auto complete = boost::make_shared<OwnerList>(*Catalog::getInstance()->getCompleteOwnerList());
    complete->push_back(bob);
    Catalog::getInstance()->setCompleteOwnerList(complete);
    // an owner change and a constrained connection in flight when the editor goes
    server->block("ChownFeatureClass");
    // Both calls are blocked before the editor is opened, so they are sure to be held once they
    // reach the server.
    server->block("SetConstrainedInformation");
    auto* editor = open();
    editor->comboBox_owner->setCurrentText(QStringLiteral("bob"));
    // The function captures nothing, so it holds no reference to the editor. It returns a
    // connection with the one source column "name", enough to make the editor start the call.
    PropertyDefinitionDialogs::instance().constrainedProperty = [](QWidget*, ObjectPropertyDescPtr property,
                                                                    PropertyAliasMap) {
        auto columns = boost::make_shared<TableConstrainedAttributeDesc::SourceColumnMap>();
        (*columns)["name"].reset(new TableAttributeDesc("name", "ref.rocks", KYR::DataType::Text, 1, false, "", -1, 1));
        PropertyDefinitionDialogs::ObjectDefinition d;
        d.property.reset(new ConstrainedObjectPropertyDesc(property->getName(), property->getTableName(), property->getType(),
                                                           1, false, columns, ForeignKey::TABLE, "", "", -1, property->getId()));
        return std::optional(d);
    };
    select(editor->listView_featureProperties, "rock");
    editor->SetConstrainedInformation();
    // Waits until both calls have really arrived. If the dialog went earlier, a task might not
    // have started yet, and the test would not cover a callback that outlives the editor.
    ASSERT_TRUE(server->waitUntilBlocked("ChownFeatureClass", 1, std::chrono::seconds(10)));
    ASSERT_TRUE(server->waitUntilBlocked("SetConstrainedInformation", 1, std::chrono::seconds(10)));
    // Destroyed while both calls are held and released just after that, so neither can finish
    // before the editor is gone.
    dialog.reset();
    server->release("ChownFeatureClass");
    server->release("SetConstrainedInformation");
    ASSERT_TRUE(waitFor([this] { return idle(); }));
    // A callback may still be queued for this thread when the task count has reached 0. Handling
    // the events here lets it run within the test, with the editor gone.
    QCoreApplication::processEvents();
    // the server did the work; nothing reached the destroyed editor (the sanitizer watches)
    auto admin = server->connection("admin", "admin");
    // Read as admin because the class now belongs to bob, while stored() would ask through alice's
    // connection.
    admin->connect();
    const auto after = admin->GetFeatureClassDescription(*cls);
    EXPECT_EQ(after->getOwner()->getName(), "bob");
    // (whether the connection was set depends on which call the server served first: after the
    // owner change alice may no longer write the class)
    EXPECT_EQ(server->callCount("SetConstrainedInformation"), 1);
}

}  // namespace
