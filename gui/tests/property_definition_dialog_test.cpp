// The property definition dialog over the in-memory server: plain and constrained definitions of
// each kind, the column table and its picker, the alias map, and the checks that keep the dialog
// open.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/feature_classes/property_definition_dialog.h"
#include "kyr_gui/feature_classes/property_widgets.h"
#include "kyr_gui/frame/shared_widgets.h"

#include "property_forms_support.h"
#include "support.h"

#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/fake_network.h"
#include "screenshot_support.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMetaMethod>
#include <QPushButton>
#include <QTableWidget>

#include <boost/make_shared.hpp>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientGUI::testing;
using namespace KYR::ClientUtils;
using KYR::DataType;
namespace ex = KYR::exceptions;

// Every test gets a fresh server with the table ref.rocks added to what the base fixture sets up.
// The two helpers keep the tests short: one supplies the table names a widget offers, the other
// turns the outcome of the input check into text.
class PropertyDefinitionDialogTest : public PropertyFormsTest {
protected:
    void SetUp() override {
        PropertyFormsTest::SetUp();
        // Two columns against the three of ref.units, so the rows alone tell which table is shown.
        addReferenceTable("rocks", {ColumnDescription("id", DataType::Int64), ColumnDescription("rock", DataType::Text)});
    }

    // The order counts, because tests choose by index: 0 is ref.units, the entry a new widget
    // starts with, and 1 is ref.rocks. Each call builds a new list, so widgets never share one.
    static NameListPtr tables() { return boost::make_shared<NameList>(NameList{"ref.units", "ref.rocks"}); }
    // Returns the message of a BadUserInput, or "<accepted>" when testInput returns normally, so
    // one comparison covers both outcomes. An exception of another type is not caught and fails
    // the test.
    static std::string inputFailure(AddPropertyWidget& w) {
        try {
            w.testInput();
        } catch (const ex::BadUserInput& e) {
            return e.message;
        }
        return "<accepted>";
    }

};

TEST_F(PropertyDefinitionDialogTest, FormPerKind) {
    struct Case {
        PropertyType kind;
        bool aliasShown;
        bool constrainedOffered;
        // Expected number of entries in cbx_datatype. SimplexProperty has one more than the
        // others, the vector type checked at index 5 below.
        int dataTypes;
    } cases[] = {
        {ObjectProperty, true, true, 5},
        {SimplexProperty, true, false, 6},
        {DiVaProperty, false, true, 5},
    };
    for (const auto& c : cases) {
        AddPropertyWidget w(nullptr, tables(), c.kind);
        // A child widget reports isVisible() only once its window is shown. Without this call the
        // checks for visible parts would fail and those for hidden parts would pass without
        // proving anything.
        w.show();
        EXPECT_EQ(w.objectName(), "widget_addConstrainedProperty");
        EXPECT_EQ(w.groupBox_alias->isVisible(), c.aliasShown) << c.kind;
        EXPECT_EQ(w.groupBox_constrained->isVisible(), c.constrainedOffered) << c.kind;
        // Both groups start unchecked, so their contents are hidden even where the group box
        // itself is shown.
        EXPECT_FALSE(w.widget_alias->isVisible());
        EXPECT_FALSE(w.widget_cp->isVisible());
        ASSERT_EQ(w.cbx_datatype->count(), c.dataTypes) << c.kind;
        EXPECT_EQ(w.cbx_datatype->currentIndex(), 0);
        EXPECT_EQ(w.cbx_datatype->itemText(0), "boolean");
        if (c.kind == SimplexProperty) {
            EXPECT_EQ(w.cbx_datatype->itemText(5), "float 4 bytes vector");
        }
        EXPECT_TRUE(w.label_hintCOP->toolTip().contains("Running a Postgres Backend"));
        EXPECT_TRUE(w.label_hintCOP->toolTip().contains("\"kyr3\""));
        if (c.constrainedOffered) {
            // Constrained: the column area replaces the data type and (but for DiVa) the alias group.
            w.groupBox_constrained->setChecked(true);
            EXPECT_TRUE(w.widget_cp->isVisible());
            EXPECT_FALSE(w.cbx_datatype->isVisible());
            EXPECT_FALSE(w.groupBox_alias->isVisible());
            // Unchecking has to bring back the state from before, not simply show everything: the
            // alias group returns for ObjectProperty but stays hidden for DiVaProperty.
            w.groupBox_constrained->setChecked(false);
            EXPECT_TRUE(w.cbx_datatype->isVisible());
            EXPECT_EQ(w.groupBox_alias->isVisible(), c.aliasShown);
        }
        // For DiVaProperty the group box is hidden, so its content stays invisible although the
        // box is now checked.
        w.groupBox_alias->setChecked(true);
        EXPECT_EQ(w.widget_alias->isVisible(), c.aliasShown);
    }
}

TEST_F(PropertyDefinitionDialogTest, PlainDefinitionWithAndWithoutAlias) {
    AddPropertyWidget w(nullptr, tables(), ObjectProperty);
    w.edt_name->setText("porosity");
    // QLineEdit sends editingFinished on Enter or loss of focus, not on setText, so the signal is
    // sent by hand to make the widget take the name over.
    emit w.edt_name->editingFinished();
    w.cbx_datatype->setCurrentIndex(3);
    EXPECT_EQ(inputFailure(w), "<accepted>");
    auto property = w.getProperty();
    ASSERT_TRUE(property);
    EXPECT_EQ(property->name, "porosity");
    EXPECT_EQ(property->type, DataType::Double);
    // The pointer's static type does not tell the kind; the cast proves that ObjectProperty led to
    // an ObjectPropertyDesc.
    EXPECT_NE(dynamic_cast<ObjectPropertyDesc*>(property.get()), nullptr);
    EXPECT_TRUE(w.getAlias().empty());

    w.groupBox_alias->setChecked(true);
    w.widget_alias->lineEdit_aliasLabel->setText("Porosity [%]");
    w.widget_alias->comboBox_accessLevel->selectLevel(3);
    auto aliases = w.getAlias();
    ASSERT_EQ(aliases.size(), 1u);
    // A plain property has its alias under key -1, while columns of a constrained one are keyed by
    // row, counted from 0. The check comes before the lookups because operator[] would insert an
    // empty entry for a missing key.
    ASSERT_TRUE(aliases.contains(-1));
    EXPECT_EQ(aliases[-1]->alias, "Porosity [%]");
    EXPECT_EQ(aliases[-1]->accessLevel.id, 3);
    EXPECT_FALSE(aliases[-1]->constrainedColumn);
}

TEST_F(PropertyDefinitionDialogTest, InputChecksKeepTheDialogOpen) {
    PrompterScope prompter;
    struct Case {
        const char* name;
        const char* expected;  // part of the informative text, or null when accepted
    } cases[] = {
        {"", "Empty property name."},
        {"two words", "Property name has spaces."},
        {"ok_name", nullptr},
    };
    for (const auto& c : cases) {
        // A new dialog for each case, so result() starts at 0 and no earlier acceptance carries
        // over.
        dia_addProperty dialog(nullptr, ObjectProperty, tables());
        auto* form = formOf(dialog);
        ASSERT_NE(form, nullptr);
        form->edt_name->setText(c.name);
        // Cleared right before accept(), so the count of one message below belongs to this case
        // alone.
        prompter->messages.clear();
        dialog.accept();
        if (c.expected) {
            ASSERT_EQ(prompter->messages.size(), 1u) << c.name;
            EXPECT_EQ(prompter->messages[0].icon, QMessageBox::Critical);
            EXPECT_EQ(prompter->messages[0].text, "Bad input.");
            EXPECT_TRUE(prompter->messages[0].informativeText.contains(c.expected))
                << prompter->messages[0].informativeText.toStdString();
            // QDialog sets the result to 1 when it accepts, so a 0 here means the check stopped
            // before the dialog was closed.
            EXPECT_EQ(dialog.result(), 0) << c.name;
        } else {
            EXPECT_TRUE(prompter->messages.empty());
            EXPECT_EQ(dialog.result(), 1);
        }
    }
}

TEST_F(PropertyDefinitionDialogTest, ConstrainedRowsFollowTheChosenTable) {
    AddPropertyWidget w(nullptr, tables(), ObjectProperty);
    // Checking the group asks the server for the columns of the table at index 0, ref.units. The
    // rows can be read only after takeServerAnswers has delivered the reply.
    w.groupBox_constrained->setChecked(true);
    EXPECT_TRUE(w.model()->isConstrained());
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_EQ(rowNames(w), (QStringList{"id", "label", "factor"}));
    EXPECT_EQ(w.constrainedTableColumns->item(1, 1)->text(), "label");
    EXPECT_EQ(levelBox(w, 1)->getCurrent()->id, 0);
    // The table widget and the model must agree: three rows shown, three column names selected.
    EXPECT_EQ(w.model()->getSelectedColumnNames().size(), 3u);

    // Switching replaces the rows instead of adding to them: the three of ref.units give way to
    // the two of ref.rocks once the answer is in.
    w.referenced_tablename->setCurrentIndex(1);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_EQ(w.model()->getTableName(), "ref.rocks");
    EXPECT_EQ(rowNames(w), (QStringList{"id", "rock"}));

    // A typed table name outside the list changes nothing.
    w.referenced_tablename->addItem("typed.table");
    w.referenced_tablename->setCurrentIndex(2);
    EXPECT_EQ(w.model()->getTableName(), "ref.rocks");
    EXPECT_EQ(rowNames(w), (QStringList{"id", "rock"}));

    w.edt_name->setText("rock_type");
    emit w.edt_name->editingFinished();
    auto aliases = w.getAlias();
    ASSERT_EQ(aliases.size(), 2u);
    // Without any input the alias is the column's own name, so row 1, the column rock, yields key
    // 1 with the alias "rock".
    EXPECT_EQ(aliases[1]->alias, "rock");
    EXPECT_TRUE(aliases[1]->constrainedColumn);
    EXPECT_EQ(inputFailure(w), "<accepted>");

    // "None" on a row is refused even though its alias is set.
    levelBox(w, 1)->selectLevel(AccessLevelCombobox::kNoLevel);
    EXPECT_EQ(inputFailure(w), "No Access Level selected.");
    // Back to a valid level, so that the failure expected further down can come only from the
    // missing columns.
    levelBox(w, 1)->selectLevel(1);

    w.btnRemoveAll->click();
    EXPECT_EQ(w.constrainedTableColumns->rowCount(), 0);
    EXPECT_TRUE(w.model()->getSelectedColumnNames().empty());
    // Searched for rather than compared, since the message may hold more text around this part.
    EXPECT_NE(inputFailure(w).find(" No columns selected. "), std::string::npos);
}

TEST_F(PropertyDefinitionDialogTest, DeletedColumnComesBackThroughThePickerAtTheEnd) {
    PrompterScope prompter;
    AddPropertyWidget w(nullptr, tables(), ObjectProperty);
    w.groupBox_constrained->setChecked(true);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    // Cell column 3 holds the button that deletes its row. Removing row 0 takes id away and moves
    // label and factor up to rows 0 and 1, in the model as well.
    qobject_cast<QPushButton*>(w.constrainedTableColumns->cellWidget(0, 3))->click();
    EXPECT_EQ(rowNames(w), (QStringList{"label", "factor"}));
    EXPECT_EQ(w.model()->getSelectedColumnNames(), (NameList{"label", "factor"}));

    QStringList offered;
    // The answer is queued before the click because the picker is opened and answered while
    // click() runs. The lambda therefore does all the work on the picker and hands the offered
    // names out through a captured reference.
    prompter->dialogAnswers.push_back([&](QDialog& dialog) {
        // Casting to a reference throws std::bad_cast if some other dialog was opened.
        auto& picker = dynamic_cast<dia_defineCOP&>(dialog);
        offered = picker.referenced_columnname->valueList();
        picker.referenced_columnname->setCurrentIndex(0);
        picker.groupBox_alias->setChecked(true);
        picker.widget_alias_2->lineEdit_aliasLabel->setText("Key");
        picker.widget_alias_2->comboBox_accessLevel->selectLevel(3);
        return KYR::ClientGUI::testing::acceptAndTakeAnswers(picker);
    });
    w.btnAddRow->click();
    EXPECT_EQ(offered, QStringList{"id"});
    // The column is appended, not put back in its old place: id was row 0 and is now row 2, so its
    // alias is found under key 2.
    EXPECT_EQ(rowNames(w), (QStringList{"label", "factor", "id"}));
    EXPECT_EQ(w.model()->getSelectedColumnNames().back(), "id");
    auto aliases = w.getAlias();
    ASSERT_EQ(aliases.size(), 3u);
    EXPECT_EQ(aliases[2]->alias, "Key");
    EXPECT_EQ(aliases[2]->accessLevel.id, 3);
    EXPECT_TRUE(aliases[2]->constrainedColumn);

    // Every column shown: the picker opens empty and refuses Ok; cancelling adds nothing.
    prompter->dialogAnswers.push_back([&](QDialog& dialog) {
        auto& picker = dynamic_cast<dia_defineCOP&>(dialog);
        // Overwrites the list, which still holds id from the first round; the check for an empty
        // list after the click thus also proves that this answer ran.
        offered = picker.referenced_columnname->valueList();
        EXPECT_THROW(picker.accept(), ex::KYRRuntimeException);
        return int(QDialog::Rejected);
    });
    w.btnAddRow->click();
    EXPECT_TRUE(offered.isEmpty());
    EXPECT_EQ(w.constrainedTableColumns->rowCount(), 3);
}

TEST_F(PropertyDefinitionDialogTest, PickerRefusesEmptyAndTypedColumns) {
    dia_defineCOP picker(nullptr);
    picker.referenced_columnname->setValueList(boost::make_shared<NameList>(NameList{"label", "factor"}));
    struct Case {
        const char* typed;  // null: the offered entry at index 1
        const char* failure;
    } cases[] = {
        {nullptr, nullptr},
        {"nonexistent", "is not a column of the table"},
        {"labels", "is not a column of the table"},
    };
    for (const auto& c : cases) {
        // One picker serves all cases. Without the reset, the acceptance of the first case would
        // remain in result() and the refusals could not be told from it.
        picker.setResult(0);
        if (c.typed) {
            picker.referenced_columnname->addItem(c.typed);
            // addItem appends, so the last entry is the one just typed. It is now in the combo box
            // like the offered ones, yet must be refused: the list given to setValueList decides,
            // not the entries present.
            picker.referenced_columnname->setCurrentIndex(picker.referenced_columnname->count() - 1);
        } else {
            picker.referenced_columnname->setCurrentIndex(1);
        }
        std::string failure;
        try {
            picker.accept();
        } catch (const ex::KYRRuntimeException& e) {
            failure = e.message;
        }
        if (c.failure) {
            EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
            EXPECT_EQ(picker.result(), 0);
        } else {
            EXPECT_EQ(failure, "");
            EXPECT_EQ(picker.result(), int(QDialog::Accepted));
        }
    }
    picker.referenced_columnname->setCurrentIndex(-1);
    try {
        picker.accept();
        // Reached only if accept() did not throw; without it a silent acceptance would pass the
        // test.
        ADD_FAILURE() << "accepted an empty choice";
    } catch (const ex::KYRRuntimeException& e) {
        EXPECT_EQ(e.message, "The constrained column can not be empty. Please specify a column.");
    }
}

TEST_F(PropertyDefinitionDialogTest, EditFormOfAnExistingConstrainedProperty) {
    // The typed null pointer selects the constructor for an existing property, which refuses null
    // with an exception.
    EXPECT_THROW(AddPropertyWidget(nullptr, TableConstrainedAttributeDescPtr()), ex::KYRRuntimeException);
    auto columns = boost::make_shared<TableConstrainedAttributeDesc::SourceColumnMap>();
    columns->emplace("label", boost::make_shared<TableAttributeDesc>("label", "ref.units", DataType::Text, 1, false,
                                                                      "", 0, 0));
    auto existing = boost::make_shared<ConstrainedObjectPropertyDesc>("unit", "ref.units", DataType::Text, 1, true,
                                                                      columns, ForeignKey::TABLE, "", "", -1, -1);
    existing->sourceTable = "ref.units";
    // Names the same column as the key in the map above.
    existing->sourceColumns = {"label"};
    dia_addProperty dialog(nullptr, existing);
    EXPECT_EQ(dialog.windowTitle(), "Edit Property");
    auto* form = formOf(dialog);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->edt_name->text(), "unit");
    EXPECT_TRUE(form->groupBox_constrained->isChecked());
    // Checked but locked: an existing property cannot be switched to plain or moved to another
    // table here, while its name stays editable until setRenamingEnabled(false).
    EXPECT_FALSE(form->groupBox_constrained->isEnabled());
    EXPECT_FALSE(form->referenced_tablename->isEnabled());
    EXPECT_TRUE(dialog.getAlias().empty());
    dialog.setRenamingEnabled(false);
    EXPECT_FALSE(form->edt_name->isEnabled());
    dialog.setRenamingEnabled(true);
    EXPECT_TRUE(form->edt_name->isEnabled());
}

// The slots others connect to by name, in declaration order.
TEST_F(PropertyDefinitionDialogTest, SlotsInDeclarationOrder) {
    auto ownSlots = [](const QMetaObject& meta) {
        QStringList found;
        // Starting at methodOffset() leaves out the slots inherited from Qt's classes. The meta
        // object lists slots in the order the header declares them, so moving a declaration there
        // changes this list.
        for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
            if (meta.method(i).methodType() == QMetaMethod::Slot) found << meta.method(i).methodSignature();
        return found;
    };
    EXPECT_EQ(ownSlots(dia_addProperty::staticMetaObject),
              (QStringList{"accept()", "reject()", "getProperty()", "getAlias()", "setRenamingEnabled(bool)"}));
    EXPECT_EQ(ownSlots(AddPropertyWidget::staticMetaObject),
              (QStringList{"getProperty()", "setConstrained(bool)", "UpdateView(int)", "setPropertyName()",
                           "setNameEditDisabled(bool)"}));
    // Its accept() is therefore not declared as a slot of its own; connections by name reach it
    // through the virtual slot of QDialog.
    EXPECT_TRUE(ownSlots(dia_defineCOP::staticMetaObject).isEmpty());
    EXPECT_STREQ(dia_addProperty::staticMetaObject.className(), "KYR::ClientGUI::dia_addProperty");
}

TEST_F(PropertyDefinitionDialogTest, Screenshots) {
    dia_addProperty dialog(nullptr, ObjectProperty, tables());
    auto* form = formOf(dialog);
    form->edt_name->setText("rock_type");
    form->groupBox_constrained->setChecked(true);
    // The picture shows the table's columns once they are read.
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    dialog.resize(480, 460);
    dialog.show();
    // QImage::save does not create missing folders and would only return false.
    QDir().mkpath(QStringLiteral(KYR_GUI_SCREENSHOT_DIR));
    const QImage dialogShot = dialog.grab().toImage();
    EXPECT_TRUE(dialogShot.save(QStringLiteral(KYR_GUI_SCREENSHOT_DIR "/add_property_dialog.png")));
    EXPECT_TRUE(KYR::ClientGUI::testing::showsText(dialogShot, dialog, *form->edt_name, "rock_type"));
    EXPECT_TRUE(KYR::ClientGUI::testing::showsText(dialogShot, dialog, *form->label_cpTableName, form->label_cpTableName->text()));
    dia_defineCOP picker(nullptr);
    // The values are set directly, so this picker needs no answer from the server.
    picker.referenced_columnname->setValueList(boost::make_shared<NameList>(NameList{"label", "factor"}));
    picker.groupBox_alias->setChecked(true);
    picker.show();
    const QImage pickerShot = picker.grab().toImage();
    EXPECT_TRUE(pickerShot.save(QStringLiteral(KYR_GUI_SCREENSHOT_DIR "/constrained_column_picker.png")));
    EXPECT_TRUE(KYR::ClientGUI::testing::showsText(pickerShot, picker, *picker.groupBox_alias, picker.groupBox_alias->title()));
}

}  // namespace
