// The class editor's blocking changes (an alias set or removed, a property tied to a table, the
// class given to another owner), each with the stand-in holding its call: the main window's
// "Task" window shows the change's label with Stop at once; Stop gives the windows back at once,
// with no box and the editor as it was; the answer that comes later changes nothing and stores
// nothing; the next try completes.

#include "conformance.h"

#include "kyr_gui/feature_classes/featureclass_editor.h"
#include "kyr_gui/feature_classes/property_dialogs.h"
#include "kyr_gui/feature_classes/property_widgets.h"
#include "kyr_gui/frame/server_wait.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/frame/task_view.h"
#include "kyr_gui/main_window/main_window.h"

#include "grpc_support.h"
#include "held_call_walk.h"
#include "support.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using namespace KYR::ClientGUI::testing;
namespace G = KYR::Geometry;

// The base holds the connection, the prompter and the main window, while the editor dialog lives
// here. Members of the derived struct are destroyed before the base, so the dialog goes before the
// window it was opened over.
struct Env : HeldClickWindow {
    FeatureClassDescPtr cls;
    std::unique_ptr<EditFeatureClassDialog> dialog;
    EditFeatureClassWidget* editor() const { return dialog->getContent(); }
    // Asks the server anew on each call, so comparisons see what is stored now, not what the
    // editor has loaded.
    FeatureClassDetailedDescPtr stored() const { return admin->GetFeatureClassDescription(*cls); }
};

/// Every cell the editor's two lists show, and its owner, in one line.
QString shown(Env& env) {
    QStringList cells;
    for (QListView* view : {env.editor()->listView_featureProperties, env.editor()->listView_simplexProperties}) {
        const auto* model = view->model();
        for (int row = 0; row < model->rowCount(); ++row)
            for (int column = 0; column < model->columnCount(); ++column)
                cells << model->index(row, column).data().toString();
    }
    // A change of owner touches no cell of the two lists. Without this text, a box left on
    // "held_heir" after Stop would go unnoticed.
    cells << env.editor()->comboBox_owner->currentText();
    return cells.join('|');
}

/// What the server holds of the class that the changes touch.
std::string storedState(Env& env) {
    const auto cls = env.stored();
    // The owner comes first because the "owner_changed" entry tests how the string begins. With
    // temp's seeded alias and the new owner it reads "held_heir s:temp=Temperatur"; a class
    // without an owner starts with nothing.
    std::string state = cls->getOwner() ? cls->getOwner()->getName() : std::string();
    // A null alias is skipped and so counts as no alias. The key is left out, so an alias held
    // under two keys appears twice.
    for (const auto& [name, aliases] : cls->objectPropertyAliases)
        for (const auto& [key, alias] : aliases)
            if (alias) state += " o:" + name + "=" + alias->getAlias();
    for (const auto& [name, aliases] : cls->simplexPropertyAliases)
        for (const auto& [key, alias] : aliases)
            if (alias) state += " s:" + name + "=" + alias->getAlias();
    for (const auto& [name, property] : cls->objectProperties)
        if (property && property->isConstrained()) state += " tied:" + name;
    return state;
}

/// "rock" tied to the stand-in's table geo.lithology over its column "name".
std::optional<PropertyDefinitionDialogs::ObjectDefinition> tiedToLithology(QWidget*, ObjectPropertyDescPtr property,
                                                                           PropertyAliasMap) {
    auto columns = boost::make_shared<TableConstrainedAttributeDesc::SourceColumnMap>();
    (*columns)["name"] =
        boost::make_shared<TableAttributeDesc>("name", "geo.lithology", KYR::DataType::Text, 1, false, "", 1, 81);
    PropertyDefinitionDialogs::ObjectDefinition d;
    // Name, table name, type and id are carried over from the property passed in, so the
    // definition still refers to "rock"; only the constraint is new.
    d.property = boost::make_shared<ConstrainedObjectPropertyDesc>(property->getName(), property->getTableName(),
                                                                   property->getType(), 1, false, columns, ForeignKey::TABLE,
                                                                   "", "", -1, property->getId());
    return d;
}

// One row of the test's table. The test calls `make` twice, first to be stopped and then to
// complete, so it must work again from an unchanged editor. `stored` must be false before the
// first call.
struct BlockingChange {
    // Also the test's name suffix, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    /// The stand-in method the change's call uses ("/Service/Method").
    const char* method;
    /// The start of the change's label in the "Task" window.
    QString label;
    /// The change, made in the open editor as a user makes it.
    std::function<void(Env&)> make;
    /// Whether the server holds the change.
    std::function<bool(Env&)> stored;
};
// GoogleTest finds this by argument lookup and prints the name in place of the struct's raw bytes.
void PrintTo(const BlockingChange& c, std::ostream* out) { *out << c.name; }

const BlockingChange kChanges[] = {
    {"object_alias_set", "/KyrFeatureClassApi/CreateUpdateAttributeAlias", QStringLiteral("KYR Storage: Updating Property Aliases"),
     [](Env& env) {
         ASSERT_TRUE(selectRowNamed(env.editor()->listView_featureProperties, QStringLiteral("depth")).isValid());
         // Queued before the edit starts, because the dialog is answered while
         // EditObjPropertyAlias runs. Each call of `make` queues its own answer.
         env.prompter->dialogAnswers.push_back([](QDialog& d) {
             // 0 is QDialog::Rejected: another dialog turning up here is cancelled, and the test
             // then fails for want of a stored alias.
             if (!dynamic_cast<EditPropertyAliasDialog*>(&d)) return 0;
             d.findChild<QLineEdit*>()->setText(QStringLiteral("Tiefe"));
             return int(QDialog::Accepted);
         });
         env.editor()->EditObjPropertyAlias();
     },
     [](Env& env) { return storedState(env).find("o:depth=Tiefe") != std::string::npos; }},
    {"simplex_alias_removed", "/KyrFeatureClassApi/DeletePropertyAlias", QStringLiteral("KYR Storage: Updating Property Aliases"),
     [](Env& env) {
         // "temp" is seeded with the alias "Temperatur", so there is one to remove, and "s:temp="
         // vanishes from the state once it is gone.
         ASSERT_TRUE(selectRowNamed(env.editor()->listView_simplexProperties, QStringLiteral("temp")).isValid());
         env.editor()->RemoveSimplexPropertyAlias();
     },
     [](Env& env) { return storedState(env).find("s:temp=") == std::string::npos; }},
    {"property_tied_to_table", "/KyrFeatureClassApi/update_constrained_feature_attribute",
     QStringLiteral("Set constrained information"),
     [](Env& env) {
         ASSERT_TRUE(selectRowNamed(env.editor()->listView_featureProperties, QStringLiteral("rock")).isValid());
         // Replaces the definition dialog in a shared instance, where it stays until the reset at
         // the end of the test.
         PropertyDefinitionDialogs::instance().constrainedProperty = tiedToLithology;
         env.editor()->SetConstrainedInformation();
     },
     [](Env& env) { return storedState(env).find("tied:rock") != std::string::npos; }},
    {"owner_changed", "/KyrFeatureClassApi/chown_feature_class", QStringLiteral("Giving the feature class"),
     [](Env& env) { env.editor()->comboBox_owner->setCurrentText(QStringLiteral("held_heir")); },
     [](Env& env) { return storedState(env).rfind("held_heir", 0) == 0; }},
};

class HeldClassEditorChangeOverGrpcTest : public ::testing::TestWithParam<BlockingChange> {};

TEST_P(HeldClassEditorChangeOverGrpcTest, TheTaskWindowShowsItWithStopAndStopStoresNothingAndShowsNoBox) {
    const BlockingChange& change = GetParam();
    Env env;
    env.admin = kyr_api3_conformance::freshAdminConnection({"--hold", change.method});
    // The seeding below has to go through, and no watchdog exists yet to let a held call go.
    kyr_api3_conformance::releaseHeldCalls();
    ASSERT_TRUE(env.admin->isConnected());
    env.cls = createClass(*env.admin, "held_editor", G::GeometryTypes::PointSet);
    env.admin->AppendObjectProperty(*env.cls, TableAttributeDesc("depth", "", KYR::DataType::Double, 1, false, "", -1, -1), "");
    env.admin->AppendObjectProperty(*env.cls, TableAttributeDesc("rock", "", KYR::DataType::Int64, 1, false, "", -1, -1), "");
    env.admin->AppendSimplexProperty(*env.cls, TableAttributeDesc("temp", "", KYR::DataType::Float, 1, false, "", -1, -1), "");
    // Read back from the server, since the alias is set on the stored property and not on the
    // description used to append it.
    const auto temp = env.stored()->simplexProperties.at("temp");
    env.admin->CreateUpdateSimplexPropertyAlias(
        *temp, {{-1, PropertyAliasPtr(new PropertyAlias("Temperatur", AccessLevel{1, "read"}, false))}});
    // Created before the editor loads, so that its owner box can list the name the "owner_changed"
    // entry picks.
    env.admin->CreateUser("held_heir", "heir-secret-5", false);
    ASSERT_TRUE(openMainWindow(env.window, env.admin));
    env.dialog = std::make_unique<EditFeatureClassDialog>(env.window.get());
    env.dialog->setFeatureClass(*env.cls);
    env.dialog->show();
    // The hold returns only after loading has ended; otherwise `before` could be taken from
    // half-filled lists.
    ASSERT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000));
    kyr_api3_conformance::holdCallsAgain();
    const QString before = shown(env);
    const std::string storedBefore = storedState(env);
    // If the change were already stored, the final wait for it would prove nothing.
    ASSERT_FALSE(change.stored(env)) << storedBefore;
    dia_BlockingProgress* progress = env.window->blockingProgress();

    HeldCallWatchdog watchdog;
    change.make(env);
    // Still unreleased here means that `make` returned while its call was held, so the GUI thread
    // did not wait for the answer.
    EXPECT_FALSE(watchdog.released()) << "the change waited for the server";
    EXPECT_TRUE(waitFor([&] { return progress->isVisible(); }, kQuickServerAnswerMs)) << "no \"Task\" window for the held change";
    EXPECT_TRUE(progress->lbl_progress->text().startsWith(change.label)) << progress->lbl_progress->text().toStdString();
    EXPECT_TRUE(progress->btn_stop->isVisible() && progress->btn_stop->isEnabled()) << "the \"Task\" window has no Stop";
    EXPECT_TRUE(serverWaitSigns(env.dialog.get()).isEmpty()) << "a second sign beside the \"Task\" window";
    progress->btn_stop->click();
    EXPECT_TRUE(waitFor([&] { return !progress->isVisible() && env.window->isEnabled(); }, kWaitClosesWithinMs))
        << "Stop did not give the window back at once";
    EXPECT_FALSE(watchdog.released()) << "Stop waited for the server";
    EXPECT_EQ(shown(env).toStdString(), before.toStdString()) << "Stop changed the editor";

    watchdog.release();
    ASSERT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000));
    // Stop may already have left the window idle, so idleness alone does not show that the late
    // answer was handled. This runs the event loop a little longer.
    QTest::qWait(200);
    EXPECT_EQ(shown(env).toStdString(), before.toStdString()) << "the late answer changed the editor";
    // Compares the whole state instead of asking `stored`, so a partial effect shows too.
    EXPECT_EQ(storedState(env), storedBefore) << "the stopped change was stored";
    // The streamed text is evaluated only on failure, so front() is not called on an empty list.
    EXPECT_TRUE(env.prompter->messages.empty())
        << "a box after Stop: " << env.prompter->messages.front().title.toStdString() << ": "
        << env.prompter->messages.front().text.toStdString();

    // The next try completes.
    change.make(env);
    // The hold is still off after the watchdog's release, so the same change now completes. The
    // server is asked only once the window is idle, as && stops at the first false.
    EXPECT_TRUE(waitFor([&] { return StandInMainWindow::idle() && change.stored(env); }, 20000)) << storedState(env);
    EXPECT_NE(shown(env).toStdString(), before.toStdString()) << "the editor does not show the stored change";
    EXPECT_TRUE(env.prompter->messages.empty()) << env.prompter->messages.front().text.toStdString();
    // The shared instance outlives this test, so the replaced dialog would otherwise carry over
    // into the next one.
    PropertyDefinitionDialogs::reset();
}

// Each entry becomes a test of its own, whose name ends in, for example, "/owner_changed".
INSTANTIATE_TEST_SUITE_P(Held, HeldClassEditorChangeOverGrpcTest, ::testing::ValuesIn(kChanges),
                         [](const ::testing::TestParamInfo<BlockingChange>& info) { return std::string(info.param.name); });

}  // namespace
