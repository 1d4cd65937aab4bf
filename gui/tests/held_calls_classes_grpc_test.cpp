// The class windows' clicks over gRPC: no entry of the class table's menu calls the server on the
// GUI thread, nor does the dialog it opens until it is answered; "Upload into" goes to the file
// choice while the stand-in holds the class's feature listing.

#include "conformance.h"

#include "kyr_gui/frame/task.h"

#include "kyr_api-3/serializer.h"

#include "class_table_support.h"
#include "featureclass_steps.h"
#include "grpc_support.h"
#include "gui_thread_calls.h"
#include "held_call_walk.h"
#include "support.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using namespace KYR::ClientGUI::testing;
namespace G = KYR::Geometry;

/// A definition file of one point-set class with a property that takes its values from the
/// table "public.units" (which the stand-in does not hold): the import asks the server for its columns.
QString writeDefinitionFile(const QString& folder, const std::string& name, const std::string& owner) {
    auto list = makeList<FeatureClassDetailedDesc>();
    auto def = boost::make_shared<FeatureClassDetailedDesc>();
    def->name = name;
    def->owner.reset(new Owner(KYR::kInvalidId, Owner::USER, owner));
    def->setGeomtype(G::GeometryTypes::PointSet);
    def->setSrs(G::SRS::FromKYRSRSID(25832));
    ConstrainedObjectPropertyDescPtr unit(new ConstrainedObjectPropertyDesc);
    unit->name = "unit";
    unit->sourceTable = "public.units";
    unit->sourceColumns = {"id"};
    def->objectProperties["unit"] = unit;
    list->push_back(def);
    const QString file = folder + QStringLiteral("/") + QString::fromStdString(name) + QStringLiteral(".fcdxml");
    Serializer::FeatureClassDescsToFile(file.toStdString(), list);
    return file;
}

FeatureClassDescPtr storedClass(NetworkInterface& admin, const std::string& name) {
    const auto classes = admin.ListFeatureClasses();
    for (const auto& c : *classes)
        if (c->getName() == name) return c;
    return {};
}

// Each entry of the class table's menu, and the dialog it opens up to its OK, leaves the server
// to tasks: no call is made on the GUI thread from the click until the dialog is answered.
TEST(ClassEntriesOverGrpcTest, NoEntryOfTheClassMenuCallsTheServerOnTheGuiThread) {
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    const auto cls = createClass(*admin, "entry_wells", G::GeometryTypes::PointSet);
    uploadPoints(*admin, *cls, "e1", {{500000, 5500000, 10}, {500100, 5500100, 20}});
    const long wgs = long(admin->ListAllSRS()->getByCodeAndCodeType("EPSG", "4326")->getId());
    QTemporaryDir dir;
    const QString definitions = writeDefinitionFile(dir.path(), "imported_units", admin->getUserName());

    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    auto* table = window->tbl_featureList;
    struct Entry {
        const char* name;
        QAction* action;
        std::function<int(QDialog&)> answer;  // how the dialog it opens is answered
    };
    const std::vector<Entry> entries = {
        {"add a class", window->action_AddFeatureClass, steps::createClassAnswer(QStringLiteral("entry_added"), wgs)},
        {"edit the class", window->action_EditFeatureclass, nullptr},
        {"export definitions", window->action_ExportSelectedClasses, nullptr},
        {"import definitions", window->action_ImportClassesFromFile, nullptr},
        {"change the SRS", window->action_TransformSrsOfFeatureClass, nullptr},
        {"browse features", window->action_BrowseFeatureClass, nullptr},
        {"upload into the class", window->action_UploadToFeatureClass, nullptr},
        {"delete the class", window->action_DeleteSelectedClasses, nullptr},
    };
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.name);
        const int row = classRow(*window.get(), QStringLiteral("entry_wells"));
        ASSERT_GE(row, 0);
        table->selectRow(row);
        const QPoint at = table->visualRect(table->model()->index(row, 1)).center();
        prompter->fileAnswers = {definitions};
        prompter->answers = {QMessageBox::No};
        std::string beforeAnswer;
        GuiThreadCalls* recorder = nullptr;
        prompter->dialogAnswers = {[&](QDialog& dialog) {
            beforeAnswer = recorder->joined();
            return e.answer ? e.answer(dialog) : int(QDialog::Rejected);
        }};
        {
            GuiThreadCalls menu;
            window->prepareContextMenuAtTable(at);
            EXPECT_EQ(menu.joined(), "") << "the menu opened";
        }
        {
            GuiThreadCalls calls;
            recorder = &calls;
            e.action->trigger();
            EXPECT_EQ(beforeAnswer, "") << "before the dialog was answered";
            EXPECT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000));
            QTest::qWait(100);
            EXPECT_EQ(calls.joined(), "") << "the whole click";
        }
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) d->reject();
        EXPECT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000));
    }
    // The class typed into the creation dialog was stored by its task.
    EXPECT_TRUE(storedClass(*admin, "entry_added"));
}

// "Upload into" on a class row goes to the file choice at once: the class's features are not
// listed first, so a server slow to list them does not hold the click.
TEST(UploadEntryHeldOverGrpcTest, UploadIntoAClassAsksForTheFilesWithoutListingItsFeatures) {
    auto admin = kyr_api3_conformance::freshAdminConnection(
        {"--hold", "/KyrStableFeatureApi/GetFeatureDescriptionsOfFeatureClass"});
    ASSERT_TRUE(admin->isConnected());
    const auto cls = createClass(*admin, "upload_held", G::GeometryTypes::PointSet);
    uploadPoints(*admin, *cls, "u1", {{500000, 5500000, 10}, {500100, 5500100, 20}});
    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    const int row = classRow(*window.get(), QStringLiteral("upload_held"));
    ASSERT_GE(row, 0);
    auto* table = window->tbl_featureList;
    HeldCallWatchdog watchdog;
    window->prepareContextMenuAtTable(table->visualRect(table->model()->index(row, 1)).center());
    window->action_UploadToFeatureClass->trigger();
    ASSERT_EQ(prompter->files.size(), 1u);
    EXPECT_FALSE(watchdog.released()) << "the click waited for the feature listing";
    EXPECT_TRUE(prompter->files.back().caption.contains(QStringLiteral("upload_held")))
        << prompter->files.back().caption.toStdString();
}

}  // namespace
