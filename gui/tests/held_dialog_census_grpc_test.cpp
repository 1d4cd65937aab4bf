// The entries inside the dialogs that call the server, each walked with the stand-in holding its
// call: the entry makes no server call on the GUI thread, the window that started it shows the
// wait's sign with Stop within kQuickServerAnswerMs, and Stop there ends the wait at once (the
// sign gone, no task left) without waiting for the server. Closing the entry's window ends the
// wait as Stop does, and the answer that comes later opens no window for the closed one.

#include "conformance.h"

#include "kyr_gui/admin/access_rights.h"
#include "kyr_gui/admin/logon_dialog.h"
#include "kyr_gui/colors/color_schemes.h"
#include "kyr_gui/colors/histogram.h"
#include "kyr_gui/feature_classes/fcd_import.h"
#include "kyr_gui/feature_classes/feature_browser.h"
#include "kyr_gui/feature_classes/lock_info_widget.h"
#include "kyr_gui/feature_classes/featureclass_editor.h"
#include "kyr_gui/feature_classes/srs_dialogs.h"
#include "kyr_gui/download/selection_widget.h"
#include "kyr_gui/frame/task_view.h"
#include "kyr_gui/frame/shared_models.h"
#include "kyr_gui/queries/feature_query_widget.h"
#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/kyr_dialog.h"
#include "kyr_gui/frame/server_wait.h"
#include "kyr_gui/main_window/main_window.h"
#include "kyr_gui/tables/feature_class_model.h"
#include "kyr_gui/upload/upload_wizard.h"

#include "class_table_support.h"
#include "grpc_support.h"
#include "gui_thread_calls.h"
#include "held_call_walk.h"
#include "support.h"
#include "upload_steps.h"

#include "kyr_api-3/archives.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QMessageBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using namespace KYR::ClientGUI::testing;
namespace G = KYR::Geometry;

/// What an entry runs in: the window, the class and the scheme seeded before it opened.
struct Env {
    NetworkPtr admin;
    PrompterScope prompter;
    StandInMainWindow window;
    FeatureClassDescPtr cls;
    std::unique_ptr<ManageColorSchemesWidget> schemes;
    FeatureDescPtr locked;
    LockInfoPtr lock;
    /// An owner to give the class to, read before the calls are held.
    OwnerPtr owner;
};

/// Called by an entry once its wait started, with the window that started it.
using AtWait = std::function<void(QWidget*)>;

/// The feature browser of the class, its table loaded while the calls go through (off the GUI
/// thread, as the program's own loading is) and its first feature selected; the calls are held
/// again when it is returned. Null (the test failed) when the browser never became idle.
std::unique_ptr<SelectFeaturesDialog> browserOfTheFirstFeature(Env& env) {
    kyr_api3_conformance::releaseHeldCalls();
    auto user = Catalog::getInstance()->getMainConnection();
    const auto data = std::async(std::launch::async, [&] {
                          return loadFeatureTable(user, *env.cls, user->GetFeatureClassDescription(*env.cls));
                      }).get();
    auto browser = std::make_unique<SelectFeaturesDialog>(env.window.get(), user, nullptr, data, true, NetworkPtr());
    browser->show();
    if (!waitFor([] { return StandInMainWindow::idle(); }, 20000)) {
        ADD_FAILURE() << "the feature browser never became idle";
        return nullptr;
    }
    kyr_api3_conformance::holdCallsAgain();
    auto* table = browser->content()->featureClassWidget;
    table->tableView->setCurrentIndex(table->tableView->model()->index(0, 0));
    table->tableView->selectRow(0);
    return browser;
}

struct DialogEntry {
    const char* name;
    /// The stand-in method the entry's call uses ("/Service/Method").
    const char* method;
    /// The start of the wait's label.
    QString sign;
    /// The entry, made as a user makes it; it calls `atWait` while its call is held.
    std::function<void(Env&, const AtWait&)> run;
    /// The method is one of the logon's own (the reading opens a connection of its own).
    bool logon = false;
    /// What the entry needs on the server, made before the call is held.
    std::function<void(Env&)> seed = {};
    /// The wait shows in the main window's blocking "Task" window (a blocking task), not as a sign.
    bool taskWindow = false;
};
void PrintTo(const DialogEntry& e, std::ostream* out) { *out << e.name; }

/// The Stop of the visible sign in `window` whose text starts with `label`; null when none.
QPushButton* signStop(const QWidget* window, const QString& label) {
    for (QWidget* sign : serverWaitSigns(window)) {
        const auto* text = sign->findChild<QLabel*>();
        if (sign->isVisible() && text && text->text().startsWith(label))
            return sign->findChild<QPushButton*>(QLatin1String(kServerWaitStopName));
    }
    return nullptr;
}

bool idle() { return StandInMainWindow::idle(); }

/// The Stop of the blocking "Task" window over the main window while it shows a wait whose label
/// starts with `label`; null when it shows none.
QPushButton* taskWindowStop(Env& env, const QString& label) {
    dia_BlockingProgress* progress = env.window->blockingProgress();
    if (!progress->isVisible() || !progress->lbl_progress->text().startsWith(label)) return nullptr;
    return progress->btn_stop;
}

/// The enabled controls of `window` (its own, not those of the windows it owns, nor those of the
/// signs) that the sign `sign` lies over.
QStringList controlsUnder(const QWidget* window, const QWidget* sign) {
    QStringList covered;
    const QRect at(sign->mapTo(window, QPoint(0, 0)), sign->size());
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (w->window() != window || !w->isVisible() || !w->isEnabled() || w == sign || sign->isAncestorOf(w)) continue;
        if (!qobject_cast<QAbstractButton*>(w) && !qobject_cast<QLineEdit*>(w) && !qobject_cast<QAbstractItemView*>(w) &&
            !qobject_cast<QComboBox*>(w) && !qobject_cast<QAbstractSpinBox*>(w))
            continue;
        const QRect rect(w->mapTo(window, QPoint(0, 0)), w->size());
        if (rect.intersects(at))
            covered << QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(w->metaObject()->className()),
                                                       w->objectName().isEmpty() ? w->property("text").toString()
                                                                                 : w->objectName());
    }
    return covered;
}

/// Picks `name` in the list view `view`; false when it lists none such.
bool pickRow(QAbstractItemView* view, const QString& name) {
    for (int row = 0; row < view->model()->rowCount(); ++row)
        if (view->model()->index(row, 0).data().toString() == name) {
            view->setCurrentIndex(view->model()->index(row, 0));
            return true;
        }
    return false;
}

/// Takes the owner `name` as the entry's owner to give the class to: the user "census_owner",
/// made here, or one that is there already.
void seedOwner(Env& env, const std::string& name) {
    if (name == "census_owner") { ASSERT_TRUE(env.admin->CreateUser("census_owner", "owner-pw-73", false)); }
    const auto owners = env.admin->GetAllOwners();
    for (const auto& owner : *owners)
        if (owner->getName() == name) env.owner = owner;
    ASSERT_TRUE(env.owner) << "no owner " << name;
}

/// A scheme editor run from the manager's `button`: the editor's OK (after `edit`) is the entry.
void schemeEditor(Env& env, QPushButton* button, const QString& name, const AtWait& atWait) {
    auto* manager = env.schemes.get();
    manager->listViewContinuous->setCurrentIndex(manager->listViewContinuous->model()->index(0, 0));
    env.prompter->dialogAnswers.push_back([&, name](QDialog& dialog) {
        dialog.show();
        dialog.findChild<DefineContinuousColorSchemeWidget*>()->lineEditName->setText(name);
        static_cast<KYRDialog&>(dialog).ButtonBox->button(QDialogButtonBox::Ok)->click();
        atWait(&dialog);
        dialog.reject();
        return dialog.result();
    });
    button->click();
}

/// A user census_reader, given the right to read the entry's class when `granted`.
void seedReader(Env& env, bool granted) {
    const auto reader = env.admin->CreateUser("census_reader", "reader-pw-73", false);
    ASSERT_TRUE(reader);
    if (granted) env.admin->grantAccessRightOnFeatureClass(*env.cls, *reader, ACCESS_READ);
}

/// The access rights dialog of the entry's class, shown with its rights read.
ManageAccessRightsDialog& rightsDialog(Env& env, std::unique_ptr<ManageAccessRightsDialog>& dialog) {
    dialog = std::make_unique<ManageAccessRightsDialog>(env.window.get());
    dialog->setupFromFeatureClass(*env.cls);
    dialog->show();
    EXPECT_TRUE(waitFor([&] { return !dialog->mainwidget()->isBusy() && idle(); }, 20000));
    return *dialog;
}

/// Answers the administrator logon the entry asks for as the stand-in's administrator.
std::function<int(QDialog&)> logOnAsTheAdministrator(Env& env) {
    return [host = *env.admin->getEndPoint()->host](QDialog& d) {
        auto& logon = dynamic_cast<AdminLogonDialog&>(d);
        logon.content()->rbtn_newConnection->setChecked(true);
        logon.content()->edt_user->setText(QString::fromStdString(host.user));
        logon.content()->edt_passwd->setText(QString::fromStdString(host.password));
        return acceptAndTakeAnswers(logon);
    };
}

/// A feature of the entry's class, locked.
void seedLocked(Env& env) {
    env.locked = uploadPoints(*env.admin, *env.cls, "census_locked", {{500000, 5500000, 1}});
    env.lock = env.admin->LockGeometry({env.locked->getGeometryId()}, "census");
}

/// After a stopped removal of the seeded lock, with the held call let go: the lock is still there
/// and nothing was told but the entry's question.
void expectTheLockKept(Env& env) {
    kyr_api3_conformance::releaseHeldCalls();
    ASSERT_TRUE(waitFor([] { return idle(); }, 20000));
    QTest::qWait(100);
    auto lock = std::async(std::launch::async, [&] { return env.admin->GetLockInfo(env.locked->getGeometryId()); });
    EXPECT_TRUE(lock.get()) << "the stopped removal removed the lock";
    EXPECT_EQ(env.prompter->messages.size(), 1u) << "the stopped removal told more than its question: "
                                                  << env.prompter->messages.back().text.toStdString();
}

/// A lock shown as the feature browser's panel shows it, in a window of its own.
struct ShownLock {
    QWidget window;
    LockInfoWidget* widget;
    explicit ShownLock(Env& env) {
        widget = new LockInfoWidget(&window, Catalog::getInstance()->getMainConnection(), NetworkPtr());
        widget->setLockInfo(env.lock);
        window.show();
    }
};

const DialogEntry kEntries[] = {
    {"scheme_add", "/KyrColorSchemeApi/CreateColorScheme", QStringLiteral("Adding the color scheme"),
     [](Env& env, const AtWait& atWait) {
         schemeEditor(env, env.schemes->pushButtonAddContinuous, QStringLiteral("census ramp"), atWait);
     }},
    {"scheme_copy", "/KyrColorSchemeApi/CreateColorScheme", QStringLiteral("Adding the color scheme"),
     [](Env& env, const AtWait& atWait) {
         schemeEditor(env, env.schemes->pushButtonCopyContinuous, QStringLiteral("Heat copy"), atWait);
     }},
    {"scheme_edit", "/KyrColorSchemeApi/UpdateColorScheme", QStringLiteral("Changing the color scheme"),
     [](Env& env, const AtWait& atWait) {
         schemeEditor(env, env.schemes->pushButtonEditContinuous, QStringLiteral("Heat renamed"), atWait);
     }},
    {"class_rename", "/KyrFeatureClassApi/rename_feature_class", QStringLiteral("Renaming the feature class"),
     [](Env& env, const AtWait& atWait) {
         EditFeatureClassDialog dialog(env.window.get());
         dialog.setFeatureClass(*env.cls);
         dialog.show();
         ASSERT_TRUE(waitFor([] { return idle(); }, 20000));
         auto* label = dialog.getContent()->editableLabel_featureClassName;
         label->editTrigger();
         label->lineEdit->setText(QStringLiteral("Census Name"));
         label->toolButton_confirm->click();
         atWait(&dialog);
     }},
    {"class_rename_from_the_row_menu", "/KyrFeatureClassApi/rename_feature_class",
     QStringLiteral("Renaming the feature class"),
     [](Env& env, const AtWait& atWait) {
         // The editor run from the class table's row menu; its held rename stopped with Escape, and
         // the editor closed: the class was not changed, so nothing is read again.
         QtClientMainWindow& w = *env.window.get();
         const int row = classRow(w, QString::fromStdString(env.cls->getName()));
         ASSERT_GE(row, 0);
         const QPoint at = w.tbl_featureList->visualRect(w.tbl_featureList->model()->index(row, 1)).center();
         ASSERT_TRUE(w.prepareContextMenuAtTable(at));
         env.prompter->dialogAnswers.push_back([&](QDialog& d) {
             auto& dialog = static_cast<EditFeatureClassDialog&>(d);
             dialog.show();
             EXPECT_TRUE(waitFor([] { return idle(); }, 20000));
             auto* label = dialog.getContent()->editableLabel_featureClassName;
             label->editTrigger();
             label->lineEdit->setText(QStringLiteral("Census Name"));
             label->toolButton_confirm->click();
             atWait(&dialog);
             QTest::keyClick(&dialog, Qt::Key_Escape);
             return int(QDialog::Rejected);
         });
         w.action_EditFeatureclass->trigger();
     }},
    {"access_rights_read", "/KyrUserManagement/ListUsers", QStringLiteral("Reading the access rights of"),
     [](Env& env, const AtWait& atWait) {
         QtClientMainWindow& w = *env.window.get();
         const int row = classRow(w, QString::fromStdString(env.cls->getName()));
         ASSERT_GE(row, 0);
         const QPoint at = w.tbl_featureList->visualRect(w.tbl_featureList->model()->index(row, 1)).center();
         ASSERT_TRUE(w.prepareContextMenuAtTable(at));
         w.action_ManageAccessRightsSelectedFeatureClass->trigger();
         atWait(&w);
         EXPECT_TRUE(w.action_ManageAccessRightsSelectedFeatureClass->isEnabled()) << "the stopped read left its entry disabled";
         EXPECT_EQ(env.prompter->dialogs, 0) << "a stopped read opened its dialog";
     },
     true},
    {"access_right_add", "/KyrUserManagement/grant_rights_on_element", QStringLiteral("Granting access rights on"),
     [](Env& env, const AtWait& atWait) {
         std::unique_ptr<ManageAccessRightsDialog> dialog;
         auto& rights = *rightsDialog(env, dialog).mainwidget();
         env.prompter->dialogAnswers.push_back([](QDialog& d) {
             auto* chooser = static_cast<DefineAccessRightWidget*>(static_cast<KYRDialog&>(d).getContent());
             auto* model = chooser->listViewUserGroup->model();
             for (int row = 0; row < model->rowCount(); ++row)
                 if (model->index(row, 0).data().toString() == QStringLiteral("census_reader"))
                     chooser->listViewUserGroup->selectionModel()->select(model->index(row, 0), QItemSelectionModel::Select);
             return int(QDialog::Accepted);
         });
         rights.pushButtonAdd->click();
         atWait(dialog.get());
         EXPECT_TRUE(rights.isEnabled()) << "the stopped grant left the dialog disabled";
     },
     false, [](Env& env) { seedReader(env, false); }},
    {"access_right_remove", "/KyrUserManagement/remove_rights_on_element", QStringLiteral("Revoking access rights on"),
     [](Env& env, const AtWait& atWait) {
         std::unique_ptr<ManageAccessRightsDialog> dialog;
         auto& rights = *rightsDialog(env, dialog).mainwidget();
         ASSERT_GT(rights.rightsModel()->rowCount(), 0);
         rights.tableViewAccessRights->selectRow(0);
         rights.pushButtonRemove->click();
         atWait(dialog.get());
         EXPECT_TRUE(rights.isEnabled()) << "the stopped revoke left the dialog disabled";
     },
     false, [](Env& env) { seedReader(env, true); }},
    {"class_add_property", "/KyrFeatureClassApi/add_feature_attribute", QStringLiteral("AppendFeatureProperty"),
     [](Env& env, const AtWait& atWait) {
         EditFeatureClassDialog dialog(env.window.get());
         dialog.setFeatureClass(*env.cls);
         dialog.show();
         ASSERT_TRUE(waitFor([] { return idle(); }, 20000));
         PropertyDefinitionDialogs::instance().objectProperty = [](int, QWidget*) {
             PropertyDefinitionDialogs::ObjectDefinition d;
             d.property.reset(new ObjectPropertyDesc("porosity", "", KYR::DataType::Double, 1, false, "", -1, -1));
             return std::optional(d);
         };
         auto* add = dialog.getContent()->button_add_featureProperty;
         add->click();
         EXPECT_FALSE(add->isEnabled()) << "the button takes a second property while the first is stored";
         atWait(&dialog);
         EXPECT_TRUE(add->isEnabled()) << "the stopped addition left the button disabled";
         PropertyDefinitionDialogs::reset();
     }},
    {"class_add_simplex_property", "/KyrFeatureClassApi/add_feature_property", QStringLiteral("Appending Properties ..."),
     [](Env& env, const AtWait& atWait) {
         EditFeatureClassDialog dialog(env.window.get());
         dialog.setFeatureClass(*env.cls);
         dialog.show();
         ASSERT_TRUE(waitFor([] { return idle(); }, 20000));
         PropertyDefinitionDialogs::instance().simplexProperty = [](std::vector<G::PropertyAlignments>, G::PropertyAlignments,
                                                                    QWidget*) {
             PropertyDefinitionDialogs::SimplexDefinition d;
             d.property.reset(new SimplexPropertyDesc);
             d.property->name = "gamma";
             d.property->type = KYR::DataType::Float;
             return std::optional(d);
         };
         auto* add = dialog.getContent()->button_add_simplexProperty;
         add->click();
         EXPECT_FALSE(add->isEnabled()) << "the button takes a second property while the first is stored";
         atWait(&dialog);
         EXPECT_TRUE(add->isEnabled()) << "the stopped addition left the button disabled";
         PropertyDefinitionDialogs::reset();
     }},
    {"histogram", "/KyrPropertyApi/compute_histogram", QStringLiteral("Computing the histogram"),
     [](Env& env, const AtWait& atWait) {
         Histogram dialog(env.window.get(), "*");
         dialog.show();
         dialog.pushButton->click();
         atWait(&dialog);
     }},
    {"class_import_check", "/KyrStableDataTableApi/ListAllTables", QStringLiteral("Checking the feature class"),
     [](Env& env, const AtWait& atWait) {
         // A class to import whose property takes its values from a table: the import's check
         // asks the server for the table's columns.
         FeatureClassDetailedDescPtr imported(new FeatureClassDetailedDesc);
         imported->name = "census_imported";
         imported->owner = OwnerPtr(new Owner(KYR::kInvalidId, Owner::USER, "admin"));
         ConstrainedObjectPropertyDescPtr unit(new ConstrainedObjectPropertyDesc);
         unit->name = "unit";
         unit->type = KYR::DataType::Text;
         unit->sourceTable = "geo.lithology";
         unit->sourceColumns = {"name"};
         imported->objectProperties["unit"] = unit;
         auto definitions = makeList<FeatureClassDetailedDesc>();
         definitions->push_back(imported);
         SelectFeatureClassDetailedDescDialog dialog(env.window.get());
         dialog.setStandardHint(SelectFeatureClassDetailedDescDialog::HintImport);
         dialog.mainwidget()->setFeatureClassDetailedDescs(definitions);
         dialog.show();
         dialog.mainwidget()->validateForInsert();
         atWait(&dialog);
     }},
    {"browser_force_remove_locks", "/KyrStableLockApi/GetLockInfos", QStringLiteral("Removing the locks of"),
     [](Env& env, const AtWait& atWait) {
         // The browser's table reads the locks too: it is loaded before the call is held again,
         // off the GUI thread as the program's own loading is.
         const auto browser = browserOfTheFirstFeature(env);
         ASSERT_TRUE(browser);
         auto* table = browser->content()->featureClassWidget;
         // Asked whether to log on as administrator: yes, as the stand-in's administrator.
         env.prompter->answers = {QMessageBox::Yes};
         env.prompter->dialogAnswers.push_back(logOnAsTheAdministrator(env));
         table->actRemoveLocks->trigger();
         atWait(browser.get());
         expectTheLockKept(env);
     },
     false, seedLocked},
    {"browser_simplex_csv", "/KyrFeatureApi/load_feature2", QStringLiteral("Writing simplex property values to"),
     [](Env& env, const AtWait& atWait) {
         // The browser's "Get Simplex Property Values as CSV": the feature's values are downloaded
         // into a folder. The browser's table is loaded before the call is held again.
         const auto browser = browserOfTheFirstFeature(env);
         ASSERT_TRUE(browser);
         auto* table = browser->content()->featureClassWidget;
         QTemporaryDir out;
         env.prompter->fileAnswers = {out.path()};
         table->actSimplexCsv->trigger();
         atWait(browser.get());
         EXPECT_TRUE(QDir(out.path()).isEmpty()) << "the stopped download wrote a file";
     },
     false,
     [](Env& env) {
         TableAttributeDesc porosity;
         porosity.name = "porosity";
         porosity.type = KYR::DataType::Double;
         env.admin->AppendSimplexProperty(*env.cls, porosity, "");
         uploadPoints(*env.admin, *env.cls, "census_point", {{500000, 5500000, 1}});
     }},
    {"lock_force_unlock", "/KyrStableLockApi/ReleaseLock", QStringLiteral("Giving back the lock"),
     [](Env& env, const AtWait& atWait) {
         ShownLock shown(env);
         env.prompter->answers = {QMessageBox::Yes};
         env.prompter->dialogAnswers.push_back(logOnAsTheAdministrator(env));
         shown.widget->btn_force_unlock->click();
         EXPECT_FALSE(shown.widget->btn_force_unlock->isEnabled()) << "the button takes a second click meanwhile";
         atWait(&shown.window);
         EXPECT_TRUE(shown.widget->btn_force_unlock->isEnabled()) << "the stopped unlock left the button disabled";
         expectTheLockKept(env);
     },
     false, seedLocked},
    {"lock_return", "/KyrStableLockApi/ReleaseLock", QStringLiteral("Giving back the lock"),
     [](Env& env, const AtWait& atWait) {
         ShownLock shown(env);
         QTemporaryDir dir;
         ObjectArchive archive;
         archive.geometryId = env.locked->getGeometryId();
         archive.featureName = "census_locked";
         archive.lockKey = env.lock->getLockid();
         const QString path = dir.filePath(QStringLiteral("census_locked.xml"));
         SaveObjectArchive(archive, path.toStdString());
         env.prompter->answers = {QMessageBox::Yes};
         env.prompter->fileAnswers = {path};
         shown.widget->btn_cancel_lock->click();
         EXPECT_FALSE(shown.widget->btn_cancel_lock->isEnabled()) << "the button takes a second click meanwhile";
         atWait(&shown.window);
         EXPECT_TRUE(shown.widget->btn_cancel_lock->isEnabled()) << "the stopped unlock left the button disabled";
         expectTheLockKept(env);
     },
     false, seedLocked},
    {"wizard_reading", "/KyrUserManagement/CurrentUserInfo", QStringLiteral("Reading selected files"),
     [](Env& env, const AtWait& atWait) {
         QTemporaryDir dir;
         const QString file = dir.filePath(QStringLiteral("north.sfs"));
         {
             QFile out(file);
             ASSERT_TRUE(out.open(QIODevice::WriteOnly));
             out.write("multipoint z ((500000 5500000 1))");
         }
         ASSERT_TRUE(tickClass(*env.window.get(), QString::fromStdString(env.cls->getName())));
         ASSERT_TRUE(waitFor([] { return idle(); }, 20000));
         // The pool's idle connections are taken: the reading opens one of its own, whose logon is held.
         std::vector<NetworkPtr> taken;
         auto pool = Catalog::getInstance()->getConnectionPool();
         while (pool->idleCount() > 0) taken.push_back(pool->acquire());
         env.prompter->fileListAnswers = {{QStringList{file}, QString()}};
         ASSERT_NO_FATAL_FAILURE(pressUploadButton(*env.window.get()));
         QPointer<UploadWizard2> wizard = env.window->findChild<UploadWizard2*>();
         ASSERT_TRUE(wizard);
         atWait(wizard);
         ASSERT_TRUE(waitFor([&] { return !wizard || !wizard->isVisible(); }, kWaitClosesWithinMs));
     },
     true},
    {"update_feature", "/KyrStableLockApi/GetFeatureDescriptionForLock", QStringLiteral("Reading selected files"),
     [](Env& env, const AtWait& atWait) {
         // The upload button in its update mode (the window starts in it) with the archive of the
         // seeded lock: reading it looks up the feature the lock is on.
         ASSERT_TRUE(Catalog::getInstance()->getGlobalUploadInformation()->updateFeatures);
         QTemporaryDir dir;
         ObjectArchive archive;
         archive.geometryId = env.locked->getGeometryId();
         archive.featureName = "census_locked";
         archive.lockKey = env.lock->getLockid();
         const QString path = dir.filePath(QStringLiteral("census_locked.xml"));
         SaveObjectArchive(archive, path.toStdString());
         env.prompter->fileListAnswers = {{QStringList{path}, QString()}};
         ASSERT_NO_FATAL_FAILURE(pressUploadButton(*env.window.get()));
         QPointer<UploadWizard2> wizard = env.window->findChild<UploadWizard2*>();
         ASSERT_TRUE(wizard);
         atWait(wizard);
         ASSERT_TRUE(waitFor([&] { return !wizard || !wizard->isVisible(); }, kWaitClosesWithinMs));
     },
     false, seedLocked},
    {"scheme_delete", "/KyrColorSchemeApi/DeleteColorScheme", QStringLiteral("Deleting the color scheme Heat"),
     [](Env& env, const AtWait& atWait) {
         auto* manager = env.schemes.get();
         manager->show();
         ASSERT_TRUE(pickRow(manager->listViewContinuous, QStringLiteral("Heat")));
         env.prompter->answers = {QMessageBox::Yes};
         manager->pushButtonDelContinuous->click();
         atWait(manager);
         EXPECT_TRUE(manager->pushButtonDelContinuous->isEnabled()) << "the stopped deletion left its button disabled";
         EXPECT_TRUE(manager->shownNames(true).contains("Heat")) << "the stopped deletion took the scheme off the list";
     }},
    {"filter_select_all", "/KyrStableFeatureApi/GetFeatureDescriptionsOfFeatureClass",
     QStringLiteral("Loading the features of"),
     [](Env& env, const AtWait& atWait) {
         QtClientMainWindow& w = *env.window.get();
         env.prompter->answers = {QMessageBox::Yes};  // "Select all features?"
         auto* filter = w.queryWidget->pushButtonFilter;
         filter->click();
         EXPECT_FALSE(filter->isEnabled()) << "the button takes a second click while the features load";
         atWait(&w);
         EXPECT_TRUE(waitFor([&] { return filter->isEnabled(); }, kWaitClosesWithinMs)) << "the stop left the button disabled";
         EXPECT_TRUE(Catalog::getInstance()->getFeatureModel()->GetCheckedClasses()->empty())
             << "the stopped selection checked classes";
     }},
    {"class_tick", "/KyrStableFeatureApi/GetFeatureDescriptionsOfFeatureClass", QStringLiteral("Loading the features of"),
     [](Env& env, const AtWait& atWait) {
         QtClientMainWindow& w = *env.window.get();
         tickClass(w, QString::fromStdString(env.cls->getName()));
         atWait(&w);
         EXPECT_TRUE(Catalog::getInstance()->getFeatureModel()->GetCheckedClasses()->empty())
             << "the stopped tick checked the class";
     },
     false, [](Env& env) { uploadPoints(*env.admin, *env.cls, "census_point", {{500000, 5500000, 1}}); }},
    {"selection_download", "/KyrFeatureApi/load_feature2", QStringLiteral("Downloading 1 feature"),
     [](Env& env, const AtWait& atWait) {
         QtClientMainWindow& w = *env.window.get();
         // The features are listed before the download's own call is held.
         kyr_api3_conformance::releaseHeldCalls();
         ASSERT_TRUE(tickClass(w, QString::fromStdString(env.cls->getName())));
         auto* selection = w.selectionWidget;
         ASSERT_TRUE(waitFor([&] { return selection->selectionTable->model()->rowCount() == 1 && idle(); }, 20000));
         kyr_api3_conformance::holdCallsAgain();
         ASSERT_TRUE(selection->selectFileType(G::IFileSerialisable::WKT));
         selection->checkBoxWriteSessionArchive->setChecked(false);
         QTemporaryDir out;
         env.prompter->fileAnswers = {out.path()};
         QTest::mouseClick(selection->toolButton_getSelectedFeature, Qt::LeftButton);
         atWait(&w);
     },
     false, [](Env& env) { uploadPoints(*env.admin, *env.cls, "census_point", {{500000, 5500000, 1}}); }},
    {"chown", "/KyrFeatureClassApi/chown_feature_class", QStringLiteral("ChownFeatureClass"),
     [](Env& env, const AtWait& atWait) {
         env.window->chownFeatureClasses({*env.cls}, *env.owner);
         atWait(env.window.get());
     },
     false, [](Env& env) { seedOwner(env, "census_owner"); }, true},
    {"snapshot", "/KyrFeatureClassApi/create_feature_class_snapshot", QStringLiteral("createSnapshotOfFeatureClass"),
     [](Env& env, const AtWait& atWait) {
         env.window->createSnapshotOfFeatureClass(*env.cls, *env.owner, "census_snapshot");
         atWait(env.window.get());
     },
     false, [](Env& env) { seedOwner(env, env.admin->getUserName()); }, true},
    {"change_srs", "/KyrFeatureClassApi/change_feature_class_srs", QStringLiteral("Change SRS of feature class"),
     [](Env& env, const AtWait& atWait) {
         QtClientMainWindow& w = *env.window.get();
         const auto srsList = Catalog::getInstance()->getSrsList();
         ASSERT_TRUE(srsList);
         G::SRSItemDescPtr other;
         for (const auto& srs : *srsList)
             if (srs && srs->id != env.cls->getSrsRef().id) other = srs;
         ASSERT_TRUE(other) << "the server offers no second SRS";
         const int row = classRow(w, QString::fromStdString(env.cls->getName()));
         ASSERT_GE(row, 0);
         const QPoint at = w.tbl_featureList->visualRect(w.tbl_featureList->model()->index(row, 1)).center();
         ASSERT_TRUE(w.prepareContextMenuAtTable(at));
         env.prompter->dialogAnswers.push_back([other](QDialog& d) {
             auto& dialog = static_cast<DialogTransformSrsFeatureClass&>(d);
             dialog.comboBox_newSrs->selectItem(*other);
             dialog.checkBox_transform->setChecked(true);
             return int(QDialog::Accepted);
         });
         w.action_TransformSrsOfFeatureClass->trigger();
         atWait(&w);
     },
     false, {}, true},
};

/// The main window over a connection whose calls of the entry's method are held, with the entry's
/// class, colour scheme and seed in place; the calls are held again once the window is idle.
void openOverHeldEntry(Env& env, const DialogEntry& entry) {
    env.admin = entry.logon ? kyr_api3_conformance::freshAdminConnectionReleased({"--hold", entry.method})
                            : kyr_api3_conformance::freshAdminConnection({"--hold", entry.method});
    kyr_api3_conformance::releaseHeldCalls();
    ASSERT_TRUE(env.admin->isConnected());
    env.cls = createClass(*env.admin, "census_dialogs", G::GeometryTypes::PointSet);
    env.admin->CreateContinuousColorScheme("Heat", {{{0, 0, 1}, 0}, {{1, 0, 0}, 1}});
    if (entry.seed) {
        ASSERT_NO_FATAL_FAILURE(entry.seed(env));
    }
    ASSERT_TRUE(openMainWindow(env.window, env.admin));
    env.window->show();
    env.schemes = std::make_unique<ManageColorSchemesWidget>();
    ASSERT_TRUE(waitFor([] { return idle(); }, 20000));
    kyr_api3_conformance::holdCallsAgain();
}

class HeldDialogCensusOverGrpcTest : public ::testing::TestWithParam<DialogEntry> {};

TEST_P(HeldDialogCensusOverGrpcTest, TheEntryShowsItsWaitWithStopInItsWindowAndCallsNothingOnTheGuiThread) {
    const DialogEntry& entry = GetParam();
    Env env;
    ASSERT_NO_FATAL_FAILURE(openOverHeldEntry(env, entry));

    HeldCallWatchdog watchdog;
    bool waited = false;
    // A Stop ends its own work and starts nothing: no blocking task (such as a new logon, "Connecting
    // to ...") begins after it.
    QStringList startedAfterStop;
    bool stopped = false;
    QObject::connect(TaskManager::getInstance(), &TaskManager::BlockingTaskStarted, env.window.get(),
                     [&](const QString& label) {
                         if (stopped) startedAfterStop << label;
                     });
    {
        GuiThreadCalls calls;
        entry.run(env, [&](QWidget* window) {
            waited = true;
            EXPECT_FALSE(watchdog.released()) << "the entry waited for the server";
            QPushButton* stop = nullptr;
            const auto findStop = [&] {
                return entry.taskWindow ? taskWindowStop(env, entry.sign) : signStop(window, entry.sign);
            };
            EXPECT_TRUE(waitFor([&] { return (stop = findStop()) != nullptr; }, kQuickServerAnswerMs))
                << "the window that started it shows no wait with Stop";
            if (!stop) return;
            // The sign has a place of its own: it lies over no control of its window.
            if (!entry.taskWindow) {
                QCoreApplication::processEvents();
                const QStringList covered = controlsUnder(window, stop->parentWidget());
                EXPECT_TRUE(covered.isEmpty()) << "the sign covers " << covered.join(QStringLiteral(", ")).toStdString();
            }
            QTest::mouseClick(stop, Qt::LeftButton);
            stopped = true;
            EXPECT_TRUE(waitFor([&] {
                return serverWaitSigns(window).isEmpty() && !env.window->blockingProgress()->isVisible() && idle();
            }, kWaitClosesWithinMs)) << "Stop did not end the wait at once";
            EXPECT_FALSE(watchdog.released()) << "Stop waited for the server";
        });
        EXPECT_TRUE(calls.names().empty()) << "calls on the GUI thread: " << calls.joined();
    }
    EXPECT_TRUE(waited) << "the entry never waited";
    watchdog.release();
    EXPECT_TRUE(waitFor([] { return idle(); }, 20000));
    QTest::qWait(200);
    EXPECT_TRUE(startedAfterStop.isEmpty()) << "after the Stop a task began: " << startedAfterStop.join(", ").toStdString();
    env.schemes.reset();
}

INSTANTIATE_TEST_SUITE_P(Entries, HeldDialogCensusOverGrpcTest, ::testing::ValuesIn(kEntries),
                         [](const ::testing::TestParamInfo<DialogEntry>& info) { return std::string(info.param.name); });

/// Every window the prompter was asked for: boxes, dialogs, file choosers, text and item prompts.
std::size_t windowsAsked(Env& env) {
    return env.prompter->messages.size() + std::size_t(env.prompter->dialogs) + env.prompter->files.size() +
           env.prompter->texts.size() + env.prompter->items.size() + env.prompter->colors.size();
}

/// The entries made in a window of their own that outlives its close, as the program's does (not
/// the main window, whose close is the quit). The program deletes the others' windows as they close
/// (run by `exec` or deleted on close), which stops their calls as a gone context does; here they
/// are objects of the entry that outlive their close.
std::vector<DialogEntry> entriesInWindowsThatOutliveTheirClose() {
    static const std::string_view deletedAsTheyClose[] = {
        "access_rights_read", "class_rename",      "class_add_property", "class_add_simplex_property",
        "class_import_check", "browser_force_remove_locks", "browser_simplex_csv", "lock_force_unlock", "lock_return",
        "class_rename_from_the_row_menu"};
    // Those that wait in the main window.
    static const std::string_view inTheMainWindow[] = {"filter_select_all", "class_tick", "selection_download",
                                                       "chown",             "snapshot",   "change_srs"};
    std::vector<DialogEntry> entries;
    for (const DialogEntry& entry : kEntries)
        if (std::ranges::find(deletedAsTheyClose, std::string_view(entry.name)) == std::end(deletedAsTheyClose) &&
            std::ranges::find(inTheMainWindow, std::string_view(entry.name)) == std::end(inTheMainWindow))
            entries.push_back(entry);
    return entries;
}

class HeldDialogClosedOverGrpcTest : public ::testing::TestWithParam<DialogEntry> {};

// The entry's window closed, as by its title bar, while its call is held: the close ends the wait
// as Stop does, and the answer that comes while the closed window is still there opens no window.
TEST_P(HeldDialogClosedOverGrpcTest, AnAnswerThatComesAfterItsWindowWasClosedOpensNothing) {
    const DialogEntry& entry = GetParam();
    Env env;
    ASSERT_NO_FATAL_FAILURE(openOverHeldEntry(env, entry));

    HeldCallWatchdog watchdog;
    bool waited = false;
    entry.run(env, [&](QWidget* window) {
        waited = true;
        ASSERT_NE(window, env.window.get());
        EXPECT_TRUE(waitFor([&] { return signStop(window, entry.sign) != nullptr; }, kQuickServerAnswerMs))
            << "the window that started it shows no wait";
        const std::size_t asked = windowsAsked(env);
        window->close();
        EXPECT_TRUE(waitFor([] { return idle(); }, kWaitClosesWithinMs)) << "closing the window did not end its wait";
        // The answer comes while the closed window is still there.
        watchdog.release();
        EXPECT_TRUE(waitFor([] { return idle(); }, 20000));
        EXPECT_TRUE(takeServerAnswers());
        QTest::qWait(200);
        EXPECT_EQ(windowsAsked(env), asked) << "the answer opened a window after its window was closed"
                                            << (env.prompter->messages.size() > 0
                                                    ? ": " + env.prompter->messages.back().text.toStdString()
                                                    : std::string());
    });
    EXPECT_TRUE(waited) << "the entry never waited";
    watchdog.release();
    EXPECT_TRUE(waitFor([] { return idle(); }, 20000));
    env.schemes.reset();
}

INSTANTIATE_TEST_SUITE_P(Entries, HeldDialogClosedOverGrpcTest,
                         ::testing::ValuesIn(entriesInWindowsThatOutliveTheirClose()),
                         [](const ::testing::TestParamInfo<DialogEntry>& info) { return std::string(info.param.name); });

}  // namespace
