// A user who may only read, at the class table's row menu: each change the menu offers is either
// refused up front (its entry disabled) or, once tried, told in one box with its reason in words
// and the class by its name, never left to the log alone.

#include "conformance.h"

#include "kyr_gui/admin/access_rights.h"
#include "kyr_gui/admin/owner_dialogs.h"
#include "kyr_gui/feature_classes/fcd_import.h"
#include "kyr_gui/feature_classes/srs_dialogs.h"
#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/task_report.h"
#include "kyr_gui/main_window/main_window.h"
#include "kyr_gui/tables/feature_class_model.h"
#include "kyr_gui/tables/table_manipulator.h"

#include "class_table_support.h"
#include "featureclass_steps.h"
#include "grpc_support.h"
#include "support.h"

#include "kyr_api-3/serializer.h"

#include <boost/make_shared.hpp>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTableWidget>
#include <QListWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using namespace KYR::ClientGUI::testing;
namespace G = KYR::Geometry;

/// What the row menu does for a user who may only read the class.
enum class Outcome {
    Disabled,   ///< the entry is disabled, its tool tip saying why
    Hidden,     ///< the entry is not shown (a super user's)
    ShowsOnly,  ///< the dialog opens and shows, its changes disabled with the reason
    ReadsOnly,  ///< the feature table opens read-only: no value is edited, no feature deleted
    Box,        ///< the right is not known here: the server's refusal is told in one box
    Report,     ///< the same for a batch: the refusal is listed in its report, the one window that opens
};

struct RowAction {
    const char* name;
    QAction* QtClientMainWindow::*action;
    /// Whether the class's row is highlighted (the entries that act on the highlighted classes).
    bool highlighted;
    Outcome outcome;
    /// Answers the dialog the entry opens (accepting it as a user who goes on).
    std::function<int(QDialog&)> answer = {};
    /// The title of the box that tells the refusal.
    QString title = {};
    /// The class the box names; the class of the row when empty.
    QString names = {};
    /// The file the entry's file dialog is answered with.
    QString file = {};
};

/// What a change could touch on the server: every class with its name, owner, SRS, protection,
/// features and properties, and the rights on `cls`.
std::string serverState(KYR::ClientUtils::NetworkInterface& admin, const KYR::ClientUtils::FeatureClassDesc& cls) {
    std::string state;
    const auto classes = admin.ListFeatureClassesDetailed();
    for (const auto& detailed : *classes) {
        if (!detailed) continue;
        const auto simple = detailed->getSimpleDesc();
        state += simple->getFullName() + " srs " + std::to_string(simple->getSrsRef().id) + " protected " +
                 std::to_string(simple->getIsProtected()) + " features " + std::to_string(detailed->getNumberOfFeatures()) +
                 " properties " + std::to_string(detailed->getSimplexProperties().size()) + "/" +
                 std::to_string(detailed->getObjectProperties().size()) + "\n";
    }
    const auto rights = admin.listAccessRightsOfFeatureClass(cls);
    for (const auto& right : *rights)
        if (right && right->owner) state += right->owner->getName() + " right " + std::to_string(right->accessLevel) + "\n";
    return state;
}

/// The feature table a browse opened, once it has its features; null when none opened.
FeatureClassManipulatorWidget* openedFeatureTable() {
    FeatureClassManipulatorWidget* table = nullptr;
    waitFor(
        [&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->isVisible())
                    for (auto* t : top->findChildren<FeatureClassManipulatorWidget*>())
                        if (t->getFeatureClassModel()) table = t;
            return table && StandInMainWindow::idle();
        },
        20000);
    return table;
}

/// Closes the window of `widget` and deletes it as the application's event loop would (while it
/// is there, logged errors are shown as boxes too); true once it is gone.
bool closeWindowOf(QWidget* widget) {
    QPointer<QWidget> window = widget->window();
    window->close();
    return waitFor([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return window.isNull();
    });
}

TEST(ReadOnlyUserGrpcTest, EachChangeOfTheRowMenuIsRefusedUpFrontOrToldInABoxWithItsReason) {
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    const auto cls = createClass(*admin, "read_only_wells", G::GeometryTypes::PointSet);
    ASSERT_TRUE(cls);
    uploadPoints(*admin, *cls, "w1", {{500000, 5500000, 10}});
    const auto reader = admin->CreateUserWithAccessLevel("reader", "reader-pw-31", ACCESS_READ);
    ASSERT_TRUE(reader);
    admin->grantAccessRightOnFeatureClass(*cls, *reader, ACCESS_READ);
    const auto asReader = admin->reconnect("reader", "reader-pw-31");
    ASSERT_TRUE(asReader && asReader->isConnected());
    const std::string before = serverState(*admin, *cls);
    // A definition file of a class the user would own, as the class-description export writes it.
    QTemporaryDir dir;
    const QString definitions = dir.filePath(QStringLiteral("read_only_imported.fcdxml"));
    {
        auto list = makeList<FeatureClassDetailedDesc>();
        auto definition = boost::make_shared<FeatureClassDetailedDesc>();
        definition->name = "read_only_imported";
        definition->owner.reset(new Owner(KYR::kInvalidId, Owner::USER, "reader"));
        definition->setGeomtype(G::GeometryTypes::PointSet);
        definition->setSrs(G::SRS::FromKYRSRSID(25832));
        list->push_back(definition);
        Serializer::FeatureClassDescsToFile(definitions.toStdString(), list);
    }

    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(window.connect(asReader));
    QtClientMainWindow& w = *window.get();
    const QString name = QString::fromStdString(cls->getName());
    ASSERT_TRUE(waitFor([&] { return classRow(w, name) >= 0 && StandInMainWindow::idle(); }, 20000));

    // What the access rights dialog let the user do.
    struct Shown {
        bool opened = false, addEnabled = true, removeEnabled = true, editable = true;
        QString addTip, removeTip;
    };
    auto shown = std::make_shared<Shown>();
    using M = QtClientMainWindow;
    const RowAction actions[] = {
        {"browse (change and delete features)", &M::action_BrowseFeatureClass, false, Outcome::ReadsOnly},
        {"upload into", &M::action_UploadToFeatureClass, false, Outcome::Disabled},
        {"edit (rename, attributes, properties)", &M::action_EditFeatureclass, false, Outcome::Disabled},
        {"change of SRS", &M::action_TransformSrsOfFeatureClass, false, Outcome::Disabled},
        {"colour by the theme", &M::action_ApplyThemeAsColor, false, Outcome::Disabled},
        {"protect", &M::action_ProtectFeatureClass, false, Outcome::Hidden},
        {"deprotect", &M::action_DeprotectFeatureClass, false, Outcome::Hidden},
        {"change of owner", &M::action_ChownSelectedClasses, true, Outcome::Disabled},
        {"deletion", &M::action_DeleteSelectedClasses, true, Outcome::Disabled},
        {"colour the highlighted by the theme", &M::action_ApplyThemeAsColorSelectedClasses, true, Outcome::Disabled},
        {"access rights (grant, change, revoke)", &M::action_ManageAccessRightsSelectedFeatureClass, false,
         Outcome::ShowsOnly,
         [shown](QDialog& d) {
             auto* dialog = dynamic_cast<ManageAccessRightsDialog*>(&d);
             if (!dialog) {
                 ADD_FAILURE() << "another dialog opened: " << d.metaObject()->className() << " "
                               << d.windowTitle().toStdString();
                 return int(QDialog::Rejected);
             }
             auto* rights = dialog->mainwidget();
             shown->opened = true;
             shown->addEnabled = rights->pushButtonAdd->isEnabled();
             shown->removeEnabled = rights->pushButtonRemove->isEnabled();
             shown->editable = rights->tableViewAccessRights->editTriggers() != QAbstractItemView::NoEditTriggers;
             shown->addTip = rights->pushButtonAdd->toolTip();
             shown->removeTip = rights->pushButtonRemove->toolTip();
             return int(QDialog::Rejected);
         }},
        // Whether the user's level lets it make classes is the server's to say.
        {"snapshot", &M::action_CreateSnapshotFeatureClass, false, Outcome::Box,
         [](QDialog& d) {
             auto& dialog = static_cast<SelectOwnerAndNameDialog&>(d);
             dialog.show();
             dialog.getContent()->lineEdit_name->setText(QStringLiteral("read_only_copy"));
             dialog.ButtonBox->button(QDialogButtonBox::Ok)->click();
             return dialog.result();
         },
         QStringLiteral("Snapshot failed")},
        {"new feature class", &M::action_AddFeatureClass, false, Outcome::Box,
         steps::createClassAnswer(QStringLiteral("read_only_new"), 25832), QStringLiteral("Error"),
         QStringLiteral("read_only_new")},
        // The import asks for a definition file, then which of its classes to create.
        {"import of classes from a file", &M::action_ImportClassesFromFile, false, Outcome::Report,
         [](QDialog& d) {
             auto* classes = dynamic_cast<SelectFeatureClassDetailedDescDialog*>(&d);
             if (!classes) {
                 ADD_FAILURE() << "another dialog opened: " << d.metaObject()->className() << " "
                               << d.windowTitle().toStdString();
                 return int(QDialog::Rejected);
             }
             auto* list = classes->mainwidget()->featureClassList;
             EXPECT_EQ(list->count(), 1) << "the file's class is not offered";
             for (int i = 0; i < list->count(); ++i) list->item(i)->setCheckState(Qt::Checked);
             return int(QDialog::Accepted);
         },
         QStringLiteral("Creating classes"), QStringLiteral("read_only_imported"), definitions},
    };
    const QString reason = QStringLiteral("may only read");
    for (const RowAction& a : actions) {
        SCOPED_TRACE(a.name);
        prompter->messages.clear();
        const int row = classRow(w, name);
        ASSERT_GE(row, 0);
        w.tbl_featureList->clearSelection();
        if (a.highlighted) w.tbl_featureList->selectRow(row);
        const QPoint at = w.tbl_featureList->visualRect(w.tbl_featureList->model()->index(row, 1)).center();
        ASSERT_TRUE(w.prepareContextMenuAtTable(at));
        QAction* action = w.*(a.action);
        switch (a.outcome) {
        case Outcome::Hidden:
            EXPECT_FALSE(action->isVisible());
            continue;
        case Outcome::Disabled:
            EXPECT_FALSE(action->isEnabled()) << "offered to a user who may only read";
            EXPECT_TRUE(action->toolTip().contains(reason))
                << "the disabled entry gives no reason: " << action->toolTip().toStdString();
            continue;
        case Outcome::ReadsOnly:
        case Outcome::ShowsOnly:
        case Outcome::Box:
        case Outcome::Report:
            break;
        }
        ASSERT_TRUE(action->isEnabled() && action->isVisible());
        const int dialogs = prompter->dialogs;
        prompter->dialogAnswers.clear();
        if (a.answer) prompter->dialogAnswers.push_back(a.answer);
        prompter->fileAnswers.clear();
        if (!a.file.isEmpty()) prompter->fileAnswers.push_back(a.file);
        action->trigger();
        if (a.outcome == Outcome::ReadsOnly) {
            FeatureClassManipulatorWidget* table = openedFeatureTable();
            ASSERT_TRUE(table) << "the feature table did not open";
            EXPECT_TRUE(table->isReadOnly());
            auto* model = table->getFeatureClassModel();
            for (int column = 0; column < model->columnCount(); ++column)
                EXPECT_FALSE(model->flags(model->index(0, column)) & Qt::ItemIsEditable) << "column " << column;
            table->tableView->selectRow(0);
            const QRect first = table->tableView->visualRect(table->tableView->model()->index(0, 1));
            if (QMenu* menu = table->buildRowMenu(first.center())) {
                for (QAction* entry : menu->actions())
                    if (entry->text().startsWith(QStringLiteral("Delete")))
                        EXPECT_FALSE(entry->isEnabled()) << entry->text().toStdString();
            } else {
                ADD_FAILURE() << "the feature table shows no row menu";
            }
            EXPECT_TRUE(closeWindowOf(table));
            EXPECT_TRUE(prompter->messages.empty());
            continue;
        }
        if (a.outcome == Outcome::ShowsOnly) {
            ASSERT_TRUE(waitFor([&] { return StandInMainWindow::idle() && prompter->dialogs > dialogs; }, 20000))
                << "the dialog did not open";
            EXPECT_TRUE(shown->opened);
            EXPECT_FALSE(shown->addEnabled);
            EXPECT_FALSE(shown->removeEnabled);
            EXPECT_FALSE(shown->editable) << "the rights can be edited in the table";
            EXPECT_TRUE(shown->addTip.contains(reason) && shown->addTip.contains(name))
                << shown->addTip.toStdString();
            EXPECT_EQ(shown->removeTip, shown->addTip);
            EXPECT_TRUE(prompter->messages.empty());
            continue;
        }
        if (a.outcome == Outcome::Report) {
            QDialog* report = nullptr;
            ASSERT_TRUE(waitFor(
                [&] {
                    for (QWidget* top : QApplication::topLevelWidgets())
                        if (auto* d = qobject_cast<QDialog*>(top); d && d->isVisible() && d->windowTitle() == a.title)
                            report = d;
                    return report && StandInMainWindow::idle();
                },
                20000))
                << "no report came";
            EXPECT_TRUE(prompter->messages.empty()) << "a box besides the report: " << prompter->messages.front().text.toStdString();
            auto* failed = report->findChild<QTableWidget*>(QStringLiteral("reportFailedTable"));
            ASSERT_TRUE(failed);
            ASSERT_EQ(failed->rowCount(), 1);
            const QString item = failed->item(0, 0)->text();
            const QString cause = failed->item(0, 1)->text(), detail = failed->item(0, 2)->text();
            EXPECT_TRUE(item.contains(a.names)) << "the report does not name the class: " << item.toStdString();
            const QString told = cause + QLatin1Char('\n') + detail;
            EXPECT_TRUE(told.contains(reason) || told.contains(QStringLiteral("Permission denied")))
                << "the report gives no reason: " << told.toStdString();
            // Everything of the report is shown: no call's name, no id, no bare mark for a reason.
            EXPECT_FALSE(told.contains(QRegularExpression(QStringLiteral("\\b[A-Z][a-z]+[A-Z][A-Za-z]*: "))))
                << "the report gives a call's name: " << told.toStdString();
            EXPECT_FALSE(told.contains(QRegularExpression(QStringLiteral("feature class \\d"))))
                << "the report names the class by its id: " << told.toStdString();
            EXPECT_FALSE(cause.trimmed().isEmpty() || cause.trimmed() == QStringLiteral("-")) << cause.toStdString();
            EXPECT_TRUE(closeWindowOf(report));
            continue;
        }
        ASSERT_TRUE(waitFor([&] { return StandInMainWindow::idle() && !prompter->messages.empty(); }, 20000))
            << "the refusal was told in no box";
        ASSERT_EQ(prompter->messages.size(), 1u);
        const auto& box = prompter->messages.front();
        EXPECT_EQ(box.title, a.title);
        const QString told = box.text + QLatin1Char('\n') + box.informativeText + QLatin1Char('\n') + box.detailedText;
        EXPECT_TRUE(told.contains(reason) || told.contains(QStringLiteral("Permission denied")))
            << "the box gives no reason: " << told.toStdString();
        EXPECT_TRUE(told.contains(a.names.isEmpty() ? name : a.names)) << "the box does not name the class: " << told.toStdString();
        EXPECT_FALSE(told.contains(QRegularExpression(QStringLiteral("feature class \\d"))))
            << "the box names the class by its id: " << told.toStdString();
    }
    EXPECT_EQ(serverState(*admin, *cls), before) << "a change of the user who may only read reached the server";
}

TEST(ReadOnlyUserGrpcTest, WritingIsOfferedToWritersAndTheOwnerAndRightsToAdministratorsOnly) {
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    const auto cls = createClass(*admin, "shared_wells", G::GeometryTypes::PointSet);
    ASSERT_TRUE(cls);
    const QString name = QString::fromStdString(cls->getName());
    struct Case {
        const char* user;
        int granted;  // the right on the class
        bool writes, administers;
        const char* whyNotAdminister;  // the disabled entries' tool tip, in part
    };
    const Case cases[] = {
        {"writer", ACCESS_WRITE, true, false, "no Admin right"},
        {"keeper", ACCESS_ADMIN, true, true, ""},
    };
    using M = QtClientMainWindow;
    QAction* M::*const writing[] = {&M::action_UploadToFeatureClass, &M::action_EditFeatureclass,
                                    &M::action_TransformSrsOfFeatureClass, &M::action_ApplyThemeAsColor,
                                    &M::action_ApplyThemeAsColorSelectedClasses};
    QAction* M::*const administering[] = {&M::action_ChownSelectedClasses, &M::action_DeleteSelectedClasses};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        const std::string password = std::string(c.user) + "-pw-31";
        const auto user = admin->CreateUserWithAccessLevel(c.user, password, ACCESS_WRITE);
        ASSERT_TRUE(user);
        admin->grantAccessRightOnFeatureClass(*cls, *user, c.granted);
        const auto asUser = admin->reconnect(c.user, password);
        ASSERT_TRUE(asUser && asUser->isConnected());

        PrompterScope prompter;
        StandInMainWindow window;
        ASSERT_TRUE(window.connect(asUser));
        QtClientMainWindow& w = *window.get();
        ASSERT_TRUE(waitFor([&] { return classRow(w, name) >= 0 && StandInMainWindow::idle(); }, 20000));
        const int row = classRow(w, name);
        w.tbl_featureList->selectRow(row);
        const QPoint at = w.tbl_featureList->visualRect(w.tbl_featureList->model()->index(row, 1)).center();
        ASSERT_TRUE(w.prepareContextMenuAtTable(at));
        for (QAction* M::*entry : writing) {
            SCOPED_TRACE((w.*entry)->text().toStdString());
            EXPECT_EQ((w.*entry)->isEnabled(), c.writes);
            EXPECT_FALSE((w.*entry)->toolTip().contains(QStringLiteral("may only read")));
            // Without a tool tip of its own an entry shows its text.
            QString text = (w.*entry)->text();
            text.remove(QStringLiteral("...")).remove(QLatin1Char('&'));
            EXPECT_NE((w.*entry)->toolTip().trimmed(), text.trimmed()) << "the entry lost the tool tip of the form";
        }
        for (QAction* M::*entry : administering) {
            SCOPED_TRACE((w.*entry)->text().toStdString());
            EXPECT_EQ((w.*entry)->isEnabled(), c.administers);
            if (!c.administers)
                EXPECT_TRUE((w.*entry)->toolTip().contains(QLatin1String(c.whyNotAdminister)))
                    << (w.*entry)->toolTip().toStdString();
        }
        // The features can be changed in the feature table.
        w.action_BrowseFeatureClass->trigger();
        FeatureClassManipulatorWidget* table = openedFeatureTable();
        ASSERT_TRUE(table) << "the feature table did not open";
        EXPECT_FALSE(table->isReadOnly());
        EXPECT_TRUE(closeWindowOf(table));
        // The rights are shown to all; Add and Remove only to the class's administrators.
        bool addEnabled = !c.administers;
        QString addTip;
        prompter->dialogAnswers.push_back([&](QDialog& d) {
            auto* rights = static_cast<ManageAccessRightsDialog&>(d).mainwidget();
            addEnabled = rights->pushButtonAdd->isEnabled();
            addTip = rights->pushButtonAdd->toolTip();
            return int(QDialog::Rejected);
        });
        w.action_ManageAccessRightsSelectedFeatureClass->trigger();
        ASSERT_TRUE(waitFor([&] { return StandInMainWindow::idle() && prompter->dialogs > 0; }, 20000));
        EXPECT_EQ(addEnabled, c.administers);
        if (!c.administers)
            EXPECT_TRUE(addTip.contains(QStringLiteral("Admin right")) && addTip.contains(name)) << addTip.toStdString();
        EXPECT_TRUE(prompter->messages.empty());
    }
}

}  // namespace
