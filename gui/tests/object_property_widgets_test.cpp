// The object property forms: the plain one and its checks, the constrained one over the
// in-memory server's tables (new and edited), the chooser between them, and the simplex
// property form with its alignments.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/colors/constrained_color.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/feature_classes/object_property_widgets.h"
#include "kyr_gui/feature_classes/property_definition_dialog.h"
#include "kyr_gui/feature_classes/property_widgets.h"

#include "property_forms_support.h"
#include "support.h"

#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/fake_network.h"
#include "screenshot_support.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>

#include <boost/make_shared.hpp>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientGUI::testing;
using namespace KYR::ClientUtils;
using KYR::DataType;
using KYR::Geometry::GeometryTypes;
using KYR::Geometry::PropertyAlignments;
namespace ex = KYR::exceptions;

// The forms are given no table list, so the server's tables are put into the shared Catalog before
// each test. The tests then build a form directly or run its dialog, with queued answers taking
// the user's place. Column data reaches a form only after it is built, which is why
// takeServerAnswers() comes between creating a form or choosing a table and looking at the
// columns.
class ObjectPropertyWidgetsTest : public PropertyFormsTest {
protected:
    void SetUp() override {
        // The base has to run first, because admin is not set up in this class and the table
        // listing needs it.
        PropertyFormsTest::SetUp();
        Catalog::getInstance()->setListOfTables(boost::make_shared<TableDescriptionList>(admin->ListAllTablesEx()));
    }
    void TearDown() override {
        // The Catalog is a single shared instance that outlives the test. An empty list, not a
        // null one, replaces the tables so that the next test does not start with them.
        Catalog::getInstance()->setListOfTables(boost::make_shared<TableDescriptionList>());
        PropertyFormsTest::TearDown();
    }

    // Records messages and runs the functions queued in dialogAnswers on the dialogs that open, in
    // place of a user. An answer has to be queued before the action that opens its dialog.
    PrompterScope prompter;
};

TEST_F(ObjectPropertyWidgetsTest, PlainFormChecksAndDefinition) {
    AddObjectPropertyWidget w;
    std::vector<int> codes;
    // The item data carries the data type as an integer. The order matters beyond this check,
    // since other steps pick by index: 2 is expected to be Double further down, and 4 to be Date
    // in the chooser dialog.
    for (int i = 0; i < w.comboBox_dataType->count(); ++i) codes.push_back(w.comboBox_dataType->itemData(i).toInt());
    EXPECT_EQ(codes, (std::vector<int>{2, 4, 7, 8, 10}));
    EXPECT_EQ(w.comboBox_dataType->currentIndex(), 0);
    // No answer has been queued for the dialog, and the call returns without a definition.
    EXPECT_FALSE(AddObjectPropertyWidget::getObjectProperty(nullptr).has_value());

    // The cases share one form, so each sets all three inputs anew. Whitespace is refused anywhere
    // in the name, also at its ends, and is not trimmed away. The alias text counts only while its
    // group is checked, so "unit" with an empty alias is refused when checked and valid when not.
    struct Case {
        const char* name;
        bool alias;
        const char* aliasText;
        const char* refusal;  // null: valid
    } cases[] = {
        {"", false, "", "Please set a name"},
        {"two words", false, "", "Name musn't contain whitespace"},
        {" lead", false, "", "Name musn't contain whitespace"},
        {"trail\t", false, "", "Name musn't contain whitespace"},
        {"unit", true, "", "Please set an alias name"},
        {"unit", true, "Unit", nullptr},
        {"unit", false, "", nullptr},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so that the single message expected belongs to this one.
        prompter->messages.clear();
        w.lineEdit_name->setText(c.name);
        w.groupBox_alias->setChecked(c.alias);
        w.widget_alias->lineEdit_aliasLabel->setText(c.aliasText);
        EXPECT_EQ(w.inputValid(), c.refusal == nullptr) << c.name;
        if (c.refusal) {
            ASSERT_EQ(prompter->messages.size(), 1u) << c.name;
            EXPECT_EQ(prompter->messages[0].title, "Bad Input");
            EXPECT_EQ(prompter->messages[0].text, c.refusal);
            EXPECT_EQ(prompter->messages[0].icon, QMessageBox::Warning);
        } else {
            EXPECT_TRUE(prompter->messages.empty());
        }
    }
    w.comboBox_dataType->setCurrentIndex(2);
    // Builds on the state the last case left behind: the name "unit" and an unchecked alias group,
    // hence no aliases.
    auto plain = w.getObjectPropertyFromInputs();
    ASSERT_TRUE(plain.property);
    EXPECT_EQ(plain.property->getName(), "unit");
    EXPECT_EQ(plain.property->getType(), DataType::Double);
    EXPECT_TRUE(plain.aliases.empty());
    w.groupBox_alias->setChecked(true);
    w.widget_alias->lineEdit_aliasLabel->setText("Unit");
    w.widget_alias->comboBox_accessLevel->selectLevel(3);
    auto aliased = w.getObjectPropertyFromInputs();
    ASSERT_EQ(aliased.aliases.size(), 1u);
    // A plain property has no columns, so its only alias sits under the key -1; the constrained
    // form uses row numbers as keys instead.
    EXPECT_EQ(aliased.aliases.at(-1)->alias, "Unit");
    EXPECT_EQ(aliased.aliases.at(-1)->accessLevel.id, 3);
}

// Follows one form through its life: rows filled from the first table, one row deleted, all
// removed, and one added back. The model's selected columns and the alias keys have to match the
// visible rows after each step.
TEST_F(ObjectPropertyWidgetsTest, NewConstrainedPropertyRowsAndAliases) {
    AddObjectPropertyConstrainedWidget w;
    // The rows exist only once the server's answer with the table's columns has been handled.
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_EQ(rowNames(w), (QStringList{"id", "label", "factor"}));
    // Rows that come with the table start with the column name as alias and with access level 0,
    // so all three give an alias without any input.
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(w.constrainedTableColumns->item(row, 1)->text(), w.constrainedTableColumns->item(row, 0)->text());
        EXPECT_EQ(levelBox(w, row)->getCurrent()->id, 0);
    }
    w.edt_name->setText("unit");
    // QLineEdit emits editingFinished on Return or loss of focus, not on setText(), so the test
    // emits it to make the form take over the name.
    emit w.edt_name->editingFinished();
    EXPECT_TRUE(w.inputValid());
    auto definition = w.getObjectPropertyFromInputs();
    ASSERT_TRUE(definition.property);
    EXPECT_NE(dynamic_cast<ConstrainedObjectPropertyDesc*>(definition.property.get()), nullptr);
    ASSERT_EQ(definition.aliases.size(), 3u);
    // The key is the row number: "factor" is in the third row, so its alias is found under 2.
    EXPECT_EQ(definition.aliases.at(2)->alias, "factor");
    EXPECT_TRUE(definition.aliases.at(2)->constrainedColumn);

    // Deleting a row: the model's selection and the alias keys follow the remaining rows.
    qobject_cast<QPushButton*>(w.constrainedTableColumns->cellWidget(0, 3))->click();
    EXPECT_EQ(w.model()->getSelectedColumnNames(), (NameList{"label", "factor"}));
    EXPECT_EQ(w.getObjectPropertyFromInputs().aliases.at(0)->alias, "label");

    // Remove all, then add one back without alias: empty alias cell, "None", no alias.
    w.btnRemoveAll->click();
    EXPECT_TRUE(w.model()->getSelectedColumnNames().empty());
    QStringList offered;
    // Runs while the picker is open. With no rows left, the picker offers all three columns, and
    // index 1 selects "label".
    prompter->dialogAnswers.push_back([&](QDialog& dialog) {
        // The cast to a reference throws std::bad_cast if some other dialog opens, so a wrong
        // dialog cannot be mistaken for the picker.
        auto& picker = dynamic_cast<dia_defineCOP&>(dialog);
        offered = picker.referenced_columnname->valueList();
        picker.referenced_columnname->setCurrentIndex(1);
        return KYR::ClientGUI::testing::acceptAndTakeAnswers(picker);
    });
    w.btnAddRow->click();
    EXPECT_EQ(offered, (QStringList{"id", "label", "factor"}));
    EXPECT_EQ(rowNames(w), QStringList{"label"});
    // Unlike the rows that come with the table, a row added by hand starts without an alias. That
    // is valid and gives no alias entry.
    EXPECT_EQ(w.constrainedTableColumns->item(0, 1)->text(), "");
    EXPECT_TRUE(w.getObjectPropertyFromInputs().aliases.empty());
    EXPECT_TRUE(w.inputValid());
    // Alias text without a level is refused.
    w.constrainedTableColumns->item(0, 1)->setText("Label");
    prompter->messages.clear();
    EXPECT_FALSE(w.inputValid());
    ASSERT_EQ(prompter->messages.size(), 1u);
    EXPECT_EQ(prompter->messages[0].text, "No Access Level selected.");
}

// The picker offers only columns that are not yet shown. When none are left, the form says so and
// opens no dialog.
TEST_F(ObjectPropertyWidgetsTest, AddRowWhenEveryColumnIsShown) {
    AddObjectPropertyConstrainedWidget w;
    // The first table's columns come, all of them shown, before a row can be added.
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    // click() does nothing on a disabled button, so the missing message below would otherwise be
    // hard to explain.
    ASSERT_TRUE(w.btnAddRow->isEnabled());
    w.btnAddRow->click();
    EXPECT_EQ(prompter->dialogs, 0);
    ASSERT_EQ(prompter->messages.size(), 1u);
    EXPECT_EQ(prompter->messages[0].title, "Add Row");
    EXPECT_EQ(prompter->messages[0].text, "No more table columns to add");
    // No name: the model's problems are shown.
    prompter->messages.clear();
    // The refusal here carries the model's own text, and contains() leaves room for further
    // problems listed in the same message.
    EXPECT_FALSE(w.inputValid());
    ASSERT_EQ(prompter->messages.size(), 1u);
    EXPECT_TRUE(prompter->messages[0].text.contains("Empty property name.")) << prompter->messages[0].text.toStdString();
}

// Opens the form on an existing property. A description that does not fit the known tables makes
// the constructor throw, whereas a column that has disappeared is noticed only when the column
// answer arrives and is reported as a message.
TEST_F(ObjectPropertyWidgetsTest, EditedConstrainedPropertyShowsItsColumnsAndAliases) {
    auto columns = boost::make_shared<TableConstrainedAttributeDesc::SourceColumnMap>();
    columns->emplace("label", boost::make_shared<TableAttributeDesc>("label", "ref.units", DataType::Text, 1, false,
                                                                      "", 0, 71));
    columns->emplace("Factor", boost::make_shared<TableAttributeDesc>("factor", "ref.units", DataType::Double, 1,
                                                                       false, "", 1, 72));
    auto existing = boost::make_shared<ConstrainedObjectPropertyDesc>("unit", "ref.units", DataType::Int64, 1, true,
                                                                      columns, ForeignKey::TABLE, "", "", -1, -1);
    // Given as label, factor, but shown as factor, label: the form sorts the rows and does not
    // keep this order.
    existing->sourceColumns = {"label", "factor"};
    PropertyAliasMap aliases;
    // The key 72 is the last argument of the factor column's description above. Nothing is entered
    // under 71, so label shows an empty alias cell.
    aliases[72] = boost::make_shared<PropertyAlias>("Factor [-]", AccessLevel{3, "admin"}, true);
    AddObjectPropertyConstrainedWidget w(nullptr, existing, aliases);
    EXPECT_EQ(w.edt_name->text(), "unit");
    // The name of an existing property is shown but cannot be edited.
    EXPECT_FALSE(w.edt_name->isEnabled());
    // Upper-case order of the source columns; aliases found by column id, go out by row.
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_EQ(rowNames(w), (QStringList{"factor", "label"}));
    EXPECT_EQ(w.constrainedTableColumns->item(0, 1)->text(), "Factor [-]");
    EXPECT_EQ(levelBox(w, 0)->getCurrent()->id, 3);
    EXPECT_EQ(w.constrainedTableColumns->item(1, 1)->text(), "");
    const auto definition = w.getObjectPropertyFromInputs();
    ASSERT_EQ(definition.aliases.size(), 1u);
    EXPECT_EQ(definition.aliases.at(0)->alias, "Factor [-]");

    struct Case {
        const char* what;
        std::function<void(ConstrainedObjectPropertyDesc&)> change;
        const char* failure;
    } cases[] = {
        {"no columns", [](auto& p) { p.sourceColumnDescs.clear(); }, "Constrained info has no columns"},
        {"other table", [](auto& p) { for (auto& [n, c] : p.sourceColumnDescs) c->tableName = "ref.other"; },
         "Constrained info table not found in model"},
    };
    for (const auto& c : cases) {
        // Each case changes a clone, so that the next case and the missing-column check still
        // start from a valid property.
        auto broken = boost::dynamic_pointer_cast<ConstrainedObjectPropertyDesc>(existing->clone());
        c.change(*broken);
        // The exception has to come from the constructor itself; its message tells the two
        // failures apart, which EXPECT_THROW could not do.
        try {
            AddObjectPropertyConstrainedWidget failing(nullptr, broken, {});
            ADD_FAILURE() << c.what;
        } catch (const ex::KYRRuntimeException& e) {
            EXPECT_EQ(e.message, c.failure) << c.what;
        }
    }
    // A column the table no longer has is found once the columns are read: the form says which
    // and shows no rows.
    auto gone = boost::dynamic_pointer_cast<ConstrainedObjectPropertyDesc>(existing->clone());
    gone->sourceColumns.push_back("gone");
    // Answers still pending for earlier forms are handled first and their messages dropped, so the
    // one message counted below can only come from the form built next.
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    prompter->messages.clear();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    AddObjectPropertyConstrainedWidget failing(nullptr, gone, {});
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    ASSERT_EQ(prompter->messages.size(), 1u);
    EXPECT_EQ(prompter->messages[0].text, "The table ref.units has no column gone any more.");
    EXPECT_EQ(prompter->messages[0].detailedText, "Missing columns from Constrained info in model");
    // Not even the columns that still exist are listed: one missing column leaves the table empty.
    EXPECT_EQ(failing.constrainedTableColumns->rowCount(), 0);
}

// The state decides whether the constrained colour is offered: Enabled opens its form, Disabled
// shows the button greyed out with a reason, and Hidden leaves it out. The second half switches
// between the other two forms and shows that each switch builds a new form.
TEST_F(ObjectPropertyWidgetsTest, ChooserSwitchesContentAndOffersTheColourByState) {
    struct Case {
        ConstrainedColorTabState state;
        bool visible, enabled;
        QString toolTip;
        bool colourForm;
    };
    for (const Case& c : {Case{Enabled, true, true, "", true},
                          Case{Disabled, true, false, "Feature Class already has a constrained color", false},
                          Case{Hidden, false, false, "", false}}) {
        SCOPED_TRACE(int(c.state));
        AddObjectPropertyCombinedWidget w(c.state);
        // The button's isVisible() is true only once its window is shown.
        w.show();
        EXPECT_EQ(w.radioButtonConstrainedColor->isVisible(), c.visible);
        EXPECT_EQ(w.radioButtonConstrainedColor->isEnabled(), c.enabled);
        EXPECT_EQ(w.radioButtonConstrainedColor->toolTip(), c.toolTip);
        ASSERT_NE(qobject_cast<AddObjectPropertyWidget*>(w.content()), nullptr);
        // Checked from code (a disabled button cannot be clicked): only the offered choice opens the form.
        w.radioButtonConstrainedColor->setChecked(true);
        EXPECT_EQ(qobject_cast<AddConstrainedColorWidget*>(w.content()) != nullptr, c.colourForm);
        if (!c.colourForm) {
            // When the colour is checked without being on offer, inputValid() throws instead of
            // returning false, so a caller cannot take it for a plain input error.
            EXPECT_THROW(w.inputValid(), ex::KYRRuntimeException);
        }
    }
    AddObjectPropertyCombinedWidget w(Enabled);
    // A marker text: if the first form were kept and reused, it would turn up again after
    // switching back.
    qobject_cast<AddObjectPropertyWidget*>(w.content())->lineEdit_name->setText("kept?");
    w.radioButtonConstrainedTable->setChecked(true);
    auto* constrained = qobject_cast<AddObjectPropertyConstrainedWidget*>(w.content());
    ASSERT_NE(constrained, nullptr);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_EQ(constrained->constrainedTableColumns->rowCount(), 3);
    w.radioButtonDefault->setChecked(true);
    auto* plain = qobject_cast<AddObjectPropertyWidget*>(w.content());
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->lineEdit_name->text(), "");
    // Deferred deletion waits for the event loop, which has not run since the switch. Until then a
    // search by type still finds the replaced form, and only content() tells which one is current.
    EXPECT_EQ(w.findChildren<AddObjectPropertyConstrainedWidget*>().size(), 1);  // deleted later
}

// Runs the chooser as a modal dialog. A rejected dialog gives no value; an accepted one gives the
// definition of whichever form was open, provided that form's own check passes.
TEST_F(ObjectPropertyWidgetsTest, ChooserDialogThroughThePrompter) {
    prompter->dialogAnswers.push_back([](QDialog&) { return int(QDialog::Rejected); });
    EXPECT_FALSE(AddObjectPropertyCombinedWidget::getObjectProperty(Enabled, nullptr).has_value());
    // Tries a bad name first. The refused accept() leaves the result at 0, so the same dialog can
    // be corrected and accepted.
    prompter->dialogAnswers.push_back([&](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Add Object Property");
        auto* plain = dialog.findChild<AddObjectPropertyWidget*>();
        plain->lineEdit_name->setText("bad name");
        dialog.accept();
        EXPECT_EQ(dialog.result(), 0);
        plain->lineEdit_name->setText("depth");
        plain->comboBox_dataType->setCurrentIndex(4);
        return KYR::ClientGUI::testing::acceptAndTakeAnswers(dialog);
    });
    const auto definition = AddObjectPropertyCombinedWidget::getObjectProperty(Enabled, nullptr);
    ASSERT_TRUE(definition.has_value());
    EXPECT_EQ(definition->property->getName(), "depth");
    EXPECT_EQ(definition->property->getType(), DataType::Date);
    EXPECT_EQ(prompter->messages.back().text, "Name musn't contain whitespace");
}

// Takes the constrained colour from the dialog to the server: the form first refuses without a
// table, then gets a table, a schema and a column. The resulting property is used in a new class
// and read back.
TEST_F(ObjectPropertyWidgetsTest, ChooserDialogCreatesAConstrainedColourOnTheServer) {
    prompter->dialogAnswers.push_back([&](QDialog& dialog) {
        auto* chooser = dialog.findChild<AddObjectPropertyCombinedWidget*>();
        chooser->radioButtonConstrainedColor->setChecked(true);
        auto* colour = dialog.findChild<AddConstrainedColorWidget*>();
        EXPECT_NE(colour, nullptr);
        // An early return instead of ASSERT_NE, because the ASSERT macros return nothing and
        // cannot be used in a function that returns int.
        if (!colour) return int(QDialog::Rejected);
        dialog.accept();  // no table yet: the form refuses and the dialog stays open
        EXPECT_EQ(dialog.result(), 0);
        EXPECT_EQ(prompter->messages.back().text, "Please select a table");
        auto* tables = colour->findChild<QComboBox*>("comboBoxTable");
        tables->setCurrentIndex(tables->findText("ref.units"));
        // The table's columns come before one is chosen.
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        colour->findChild<QComboBox*>("comboBoxSchema")->setCurrentIndex(SchemaHex);
        auto* hex = colour->findChild<QComboBox*>("comboBoxHex");
        // Looked up by text after the answer has arrived; before that, findText() would give -1
        // and select nothing.
        hex->setCurrentIndex(hex->findText("label"));
        return KYR::ClientGUI::testing::acceptAndTakeAnswers(dialog);
    });
    const auto definition = AddObjectPropertyCombinedWidget::getObjectProperty(Enabled, nullptr);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    ASSERT_TRUE(definition.has_value());
    ASSERT_TRUE(definition->property);
    EXPECT_TRUE(definition->aliases.empty());
    const auto colour = boost::dynamic_pointer_cast<ConstrainedObjectPropertyDesc>(definition->property);
    ASSERT_TRUE(colour);
    // The colour hangs on a single foreign key column whose description is a
    // ConstrainedColorDescription. That one holds the table and the chosen columns, here just
    // "label", since the hex schema was given one column.
    ASSERT_EQ(colour->GetForeignKeyColumns().size(), 1u);
    const auto columns =
        boost::dynamic_pointer_cast<ConstrainedColorDescription>(colour->GetForeignKeyColumns().front().column);
    ASSERT_TRUE(columns);
    EXPECT_EQ(columns->getTableName(), "ref.units");
    ASSERT_EQ(columns->columns.size(), 1u);
    EXPECT_EQ(columns->columns[0].getColumn().getName(), "label");

    FeatureClassDetailedDesc fc;
    fc.name = "coloured";
    fc.objectProperties[definition->property->getName()] = definition->property;
    const auto created = admin->CreateFeatureClass(fc);
    // Read again from the server, so the check covers what was stored and not the object passed
    // in. The property's name, "m_coc", was never typed in: it comes with the definition.
    const auto stored = admin->GetFeatureClassDescription(*created);
    ASSERT_TRUE(stored->objectProperties.contains("m_coc"));
    EXPECT_EQ(stored->objectProperties.at("m_coc")->getType(), DataType::Color);
}

// An existing property fixes the alignment for those that follow, so only its own is offered.
// Without one, the geometry type decides both the list and the preselection: SGrid offers both and
// starts with Cell, while Tetrahedral offers both and starts with Vertex.
TEST_F(ObjectPropertyWidgetsTest, SimplexFormAlignmentsByGeometry) {
    // Builds the class's existing simplex properties: an empty map without an alignment, or one
    // property, "Perm", that has it.
    auto properties = [](std::optional<PropertyAlignments> alignment) {
        SimplexPropertyMap map;
        if (alignment) {
            auto p = boost::make_shared<SimplexPropertyDesc>();
            p->name = "Perm";
            p->alignment = *alignment;
            map.emplace(p->name, p);
        }
        return map;
    };
    struct Case {
        GeometryTypes type;
        std::optional<PropertyAlignments> existing;
        QStringList offered;
        QString selected;
    } cases[] = {
        {GeometryTypes(3), std::nullopt, {"Vertex"}, "Vertex"},
        {GeometryTypes::Tetrahedral, std::nullopt, {"Vertex", "Cell"}, "Vertex"},
        {GeometryTypes::SGrid, std::nullopt, {"Vertex", "Cell"}, "Cell"},
        {GeometryTypes::SGrid, PropertyAlignments::Cell, {"Cell"}, "Cell"},
        {GeometryTypes::SGrid, PropertyAlignments::Vertex, {"Vertex"}, "Vertex"},
    };
    for (const auto& c : cases) {
        const auto allowed = AddFeaturePropertyWidget::admittedAlignments(c.type, properties(c.existing));
        const auto preferred = AddFeaturePropertyWidget::prefersCellAlignment(c.type) ? PropertyAlignments::Cell
                                                                                      : PropertyAlignments::Vertex;
        // The preference is only a wish. For SGrid with an existing Vertex property, Cell is
        // preferred but not admitted, so the form selects Vertex.
        AddFeaturePropertyWidget w(allowed, preferred);
        QStringList offered;
        for (int i = 0; i < w.comboBox_alignment->count(); ++i) offered << w.comboBox_alignment->itemText(i);
        EXPECT_EQ(offered, c.offered) << int(c.type);
        EXPECT_EQ(w.comboBox_alignment->currentText(), c.selected) << int(c.type);
    }
}

// Unlike the plain object property form, this one reports bad input as Critical. The alias fields
// are visible, checked and returned only while their group is checked.
TEST_F(ObjectPropertyWidgetsTest, SimplexFormChecksAndResult) {
    AddFeaturePropertyWidget w(2, PropertyAlignments::Cell);
    w.show();
    EXPECT_FALSE(w.widget_alias->isVisible());
    EXPECT_FALSE(w.inputValid());
    ASSERT_EQ(prompter->messages.size(), 1u);
    EXPECT_EQ(prompter->messages[0].text, "Please provide a value for Name.");
    EXPECT_EQ(prompter->messages[0].icon, QMessageBox::Critical);
    w.lineEdit_name->setText("perm");
    // Unchecked alias group: an empty alias label does not matter and no alias comes back.
    EXPECT_TRUE(w.inputValid());
    EXPECT_FALSE(w.getAlias());
    w.groupBox_alias->setChecked(true);
    EXPECT_TRUE(w.widget_alias->isVisible());
    EXPECT_FALSE(w.inputValid());
    EXPECT_EQ(prompter->messages.back().text, "Please provide a value for Alias Label.");
    w.widget_alias->lineEdit_aliasLabel->setText("Permeability");
    EXPECT_TRUE(w.inputValid());
    EXPECT_EQ(w.getAlias()->alias, "Permeability");
    w.groupBox_alias->setChecked(false);
    EXPECT_FALSE(w.widget_alias->isVisible());
    // The label "Permeability" is still in the field, but with the group unchecked no alias comes
    // back.
    EXPECT_FALSE(w.getAlias());

    // Selected by its data, not by a fixed index, so the order of the list does not matter here.
    w.comboBox_dataType->setCurrentIndex(w.comboBox_dataType->findData(int(DataType::Date)));
    const auto desc = w.getSimplexPropertyDesc();
    EXPECT_EQ(desc->name, "perm");
    EXPECT_EQ(desc->type, DataType::Date);
    EXPECT_EQ(desc->alignment, PropertyAlignments::Cell);
    EXPECT_EQ(desc->colIndex, -1);

    prompter->dialogAnswers.push_back([](QDialog&) { return int(QDialog::Rejected); });
    EXPECT_FALSE(AddFeaturePropertyWidget::getSimplexProperty(0, PropertyAlignments::Vertex, nullptr).has_value());
}

// Saves one picture of each form and checks that a known label can be read in two of them, so that
// an empty or unpainted grab does not pass.
TEST_F(ObjectPropertyWidgetsTest, Screenshots) {
    QDir().mkpath(QStringLiteral(KYR_GUI_SCREENSHOT_DIR));
    AddObjectPropertyCombinedWidget plain(Hidden);
    plain.show();
    const QImage plainShot = plain.grab().toImage();
    EXPECT_TRUE(plainShot.save(QStringLiteral(KYR_GUI_SCREENSHOT_DIR "/add_object_property.png")));
    EXPECT_TRUE(KYR::ClientGUI::testing::showsText(plainShot, plain, *plain.radioButtonConstrainedTable, plain.radioButtonConstrainedTable->text()));
    EXPECT_FALSE(plain.radioButtonConstrainedTable->isChecked());
    AddObjectPropertyCombinedWidget constrained(Hidden);
    // Switched before show(), so the picture has the constrained form from the start.
    constrained.radioButtonConstrainedTable->setChecked(true);
    constrained.show();
    const QImage constrainedShot = constrained.grab().toImage();
    EXPECT_TRUE(constrainedShot.save(QStringLiteral(KYR_GUI_SCREENSHOT_DIR "/add_constrained_object_property.png")));
    EXPECT_TRUE(constrained.radioButtonConstrainedTable->isChecked());
    // The constrained form shows other fields than the plain one.
    EXPECT_NE(constrainedShot, plainShot);
    AddFeaturePropertyWidget simplex(2, PropertyAlignments::Vertex);
    // Checked so that the alias fields, otherwise hidden, are in the picture.
    simplex.groupBox_alias->setChecked(true);
    simplex.show();
    const QImage simplexShot = simplex.grab().toImage();
    EXPECT_TRUE(simplexShot.save(QStringLiteral(KYR_GUI_SCREENSHOT_DIR "/add_simplex_property.png")));
    EXPECT_TRUE(KYR::ClientGUI::testing::showsText(simplexShot, simplex, *simplex.groupBox_alias, simplex.groupBox_alias->title()));
    EXPECT_TRUE(simplex.groupBox_alias->isChecked());
}

}  // namespace
