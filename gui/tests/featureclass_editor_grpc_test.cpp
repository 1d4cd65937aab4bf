// The feature class editor over the server connection of kyr3_api against the stand-in server
// program: a user adds a property with an alias, renames and deletes properties, renames the class
// and hands it to another owner, and each change is what the server then describes.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/feature_classes/featureclass_editor.h"
#include "kyr_gui/main_window/main_window.h"
#include "kyr_gui/feature_classes/property_widgets.h"
#include "kyr_gui/frame/task.h"

#include "conformance.h"
#include "grpc_support.h"
#include "support.h"

#include "kyr_api-3/grpc_network.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include <boost/make_shared.hpp>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::PrompterScope;
using KYR::ClientGUI::testing::selectRowNamed;
using KYR::ClientGUI::testing::waitFor;

// Checks the editor against what the server itself answers. SetUp creates the class editor_wells
// with the properties depth and rock, and each test opens an EditFeatureClassDialog on it. Edits
// run as background tasks, so the tests wait for the TaskManager to run empty before they read
// results. stored() asks the server again, while the list and the label show the editor's view.
class FeatureClassEditorOverGrpcTest : public ::testing::Test {
protected:
    void SetUp() override {
        admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
        ASSERT_TRUE(admin->isConnected());
        FeatureClassDetailedDesc def;
        def.name = "editor_wells";
        const auto owners = admin->GetOwners();
        // Looks up the connected user among the owners, since the class is to belong to that user.
        // Without a match the owner stays null.
        for (const auto& o : *owners)
            if (o && o->getName() == admin->getUserName()) def.owner = o;
        cls = admin->CreateFeatureClass(def);
        admin->AppendObjectProperty(*cls, TableAttributeDesc("depth", "", KYR::DataType::Double, 1, false, "", -1, -1), "");
        admin->AppendObjectProperty(*cls, TableAttributeDesc("rock", "", KYR::DataType::Int64, 1, false, "", -1, -1), "");
        // Has to exist before the editor opens, because the first test looks for this name in the
        // owner box.
        admin->CreateUser("editor_heir", "heir-secret", false);
        ASSERT_TRUE(window.connect(admin));
    }
    void TearDown() override {
        // Tasks may still be working for the dialog, so they have to end before anything is taken
        // down.
        waitFor([this] { return idle(); });
        // The handlers are shared by the whole process; without this the next test would still get
        // the property definition set by the first.
        PropertyDefinitionDialogs::reset();
        // Goes before the window, which was given to it as parent and would otherwise delete it
        // too.
        dialog.reset();
        window.close();
    }
    // Tells only that no task is running now, not that the last change has arrived. Tests
    // therefore mostly combine it with a condition on the editor.
    bool idle() { return TaskManager::getInstance()->runningTaskCount() == 0; }
    // Still finds the class by the same handle after a rename.
    FeatureClassDetailedDescPtr stored() { return admin->GetFeatureClassDescription(*cls); }
    QModelIndex select(QListView* view, const QString& name) { return selectRowNamed(view, name); }

    NetworkPtr admin;
    FeatureClassDescPtr cls;
    PrompterScope prompter;
    KYR::ClientGUI::testing::StandInMainWindow window;
    std::unique_ptr<EditFeatureClassDialog> dialog;
};

TEST_F(FeatureClassEditorOverGrpcTest, AUserEditsAClass) {
    dialog = std::make_unique<EditFeatureClassDialog>(window.get());
    dialog->setFeatureClass(*cls);
    dialog->show();
    auto* editor = dialog->getContent();
    ASSERT_TRUE(editor->featurePropertyModel());
    auto* view = editor->listView_featureProperties;

    // add a property with an alias
    PropertyDefinitionDialogs::instance().objectProperty = [](int, QWidget*) {
        PropertyDefinitionDialogs::ObjectDefinition d;
        d.property.reset(new ObjectPropertyDesc("porosity", "", KYR::DataType::Double, 1, false, "", -1, -1));
        d.aliases[-1].reset(new PropertyAlias("Porosity", AccessLevel{1, "read"}, false));
        return std::optional(d);
    };
    editor->AddFeaturePropertyTriggered();
    // Both conditions are needed, as idle() may be true before the list has been filled again.
    ASSERT_TRUE(waitFor([&] { return idle() && select(view, "porosity").isValid(); }));
    ASSERT_TRUE(stored()->objectProperties.contains("porosity"));
    EXPECT_EQ(stored()->objectPropertyAliases.at("porosity").at(-1)->getAlias(), "Porosity");

    // rename depth in place
    const QModelIndex depth = select(view, "depth");
    ASSERT_TRUE(depth.isValid());
    // Set before setData, so that the model takes the new text as a rename.
    editor->featurePropertyModel()->renameRequested = true;
    view->model()->setData(depth, QStringLiteral("tvd"));
    // Looks the row up by its new name instead of using the old index, which may no longer hold
    // once the model has changed.
    ASSERT_TRUE(waitFor([&] { return idle() && select(view, "tvd").isValid(); }));
    EXPECT_TRUE(stored()->objectProperties.contains("tvd"));

    // delete rock after Yes
    select(view, "rock");
    prompter->answers = {QMessageBox::Yes};
    editor->DeleteFeaturePropertyTriggered();
    ASSERT_TRUE(waitFor([&] { return idle() && !select(view, "rock").isValid(); }));
    EXPECT_FALSE(stored()->objectProperties.contains("rock"));

    // rename the class
    auto* label = editor->editableLabel_featureClassName;
    label->editTrigger();
    // Reaches the server as editor_bores, in lower case and with an underscore for the blank.
    label->lineEdit->setText(QStringLiteral("Editor Bores"));
    label->toolButton_confirm->click();
    ASSERT_TRUE(waitFor([&] { return idle() && label->isEnabled(); }));
    EXPECT_EQ(stored()->getName(), "editor_bores");

    // hand it to another owner
    ASSERT_GE(editor->comboBox_owner->findText(QStringLiteral("editor_heir")), 0);
    editor->comboBox_owner->setCurrentText(QStringLiteral("editor_heir"));
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    EXPECT_EQ(stored()->getOwner()->getName(), "editor_heir");
    EXPECT_EQ(editor->comboBox_owner->currentText(), QStringLiteral("editor_heir"));
}

// A rename to the name of another class of the owner is refused as a new class of that name is,
// naming the other class; the class keeps its name, on the server and in the editor.
TEST_F(FeatureClassEditorOverGrpcTest, ARenameToTheNameOfAnotherClassIsRefused) {
    FeatureClassDetailedDesc other;
    other.name = "editor_horizons";
    const auto owners = admin->GetOwners();
    for (const auto& o : *owners)
        if (o && o->getName() == admin->getUserName()) other.owner = o;
    const auto taken = admin->CreateFeatureClass(other);
    dialog = std::make_unique<EditFeatureClassDialog>(window.get());
    dialog->setFeatureClass(*cls);
    dialog->show();
    auto* label = dialog->getContent()->editableLabel_featureClassName;
    // Both spellings come to editor_horizons, the first by its blank and case, the second by case
    // alone, so the clash has to be found on the normalised name.
    for (const QString& typed : {QStringLiteral("Editor Horizons"), QStringLiteral("EDITOR_HORIZONS")}) {
        SCOPED_TRACE(typed.toStdString());
        // Otherwise the second round would count the message of the first as well.
        prompter->messages.clear();
        label->editTrigger();
        label->lineEdit->setText(typed);
        label->toolButton_confirm->click();
        ASSERT_TRUE(waitFor([&] { return idle() && label->isEnabled(); }));
        ASSERT_EQ(prompter->messages.size(), 1u) << "the rename was taken without a word";
        EXPECT_EQ(prompter->messages[0].title, QStringLiteral("Renaming failed"));
        EXPECT_EQ(prompter->messages[0].text, QStringLiteral("Rename of feature class failed.\n\n%1 exists already.")
                                                  .arg(QString::fromStdString(taken->getFullName())));
        EXPECT_EQ(stored()->getName(), "editor_wells");
        EXPECT_EQ(label->text(), QStringLiteral("editor_wells"));
        EXPECT_TRUE(label->isEditing()) << "the editor did not reopen for a correction";
        // Closes the reopened label so that the second spelling starts from the same state.
        label->revertAndClose();
    }
    // Counts on the server. The one class is the one created above, so neither attempt has made a
    // second.
    int named = 0;
    const auto classes = admin->ListFeatureClasses();
    for (const auto& c : *classes) named += c->getName() == "editor_horizons";
    EXPECT_EQ(named, 1);
}

// The alias moves rock to another row, and the highlight has to follow the property and not the
// row number. EditRole gives the property's own name even when it has an alias.
TEST_F(FeatureClassEditorOverGrpcTest, AnAliasKeepsTheHighlightOnItsProperty) {
    dialog = std::make_unique<EditFeatureClassDialog>(window.get());
    dialog->setFeatureClass(*cls);
    dialog->show();
    auto* editor = dialog->getContent();
    auto* view = editor->listView_featureProperties;
    ASSERT_TRUE(waitFor([&] { return idle() && select(view, "rock").isValid(); }));
    // "rock" clicked, then "Alias ..." with an alias that sorts it before "depth".
    const QModelIndex rock = select(view, "rock");
    // select() has already highlighted rock, so that is undone and the row is clicked as a user
    // would. The click goes to the viewport because visualRect is in its coordinates.
    view->selectionModel()->clearSelection();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(rock).center());
    ASSERT_EQ(view->currentIndex().data(Qt::EditRole).toString(), QStringLiteral("rock"));
    prompter->dialogAnswers = {[](QDialog& d) {
        auto* aliasDialog = dynamic_cast<EditPropertyAliasDialog*>(&d);
        // Any other dialog gets 0, which is Rejected, so no alias is stored and the check below
        // fails.
        if (!aliasDialog) return 0;
        auto alias = boost::make_shared<PropertyAlias>("A rock type", AccessLevel{1, "read"}, false);
        aliasDialog->setAlias(alias);
        return int(QDialog::Accepted);
    }};
    ASSERT_TRUE(editor->pushButton_opAlias->isEnabled());
    QTest::mouseClick(editor->pushButton_opAlias, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    EXPECT_EQ(stored()->objectPropertyAliases.at("rock").at(-1)->getAlias(), "A rock type");
    // Qt keeps the selection and the current index apart, so one could survive a refill of the
    // list without the other.
    const QModelIndexList selected = view->selectionModel()->selectedRows(0);
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.front().data(Qt::EditRole).toString(), QStringLiteral("rock"));
    EXPECT_EQ(view->currentIndex().data(Qt::EditRole).toString(), QStringLiteral("rock"));
}

}  // namespace
