// The class windows' clicks over gRPC: no entry of the class table's row menu, nor the dialogs
// they open, calls the server on the GUI thread.

#include "conformance.h"

#include "kyr_api-3/call_runner.h"
#include "kyr_api-3/serializer.h"

#include "class_table_support.h"
#include "grpc_support.h"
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

/// Records the server calls made on the GUI thread while it lives (they still run there).
class GuiThreadCalls {
public:
    GuiThreadCalls() {
        exports::setCallRunnerOfThisThread([this](std::string_view operation, std::function<void()> job) {
            names.emplace_back(operation);
            job();
        });
    }
    ~GuiThreadCalls() { exports::setCallRunnerOfThisThread(nullptr); }
    GuiThreadCalls(const GuiThreadCalls&) = delete;
    GuiThreadCalls& operator=(const GuiThreadCalls&) = delete;

    std::string joined() const {
        std::string text;
        for (const auto& n : names) text += (text.empty() ? "" : ", ") + n;
        return text;
    }
    std::vector<std::string> names;
};

TEST(ClassEntriesOverGrpcTest, Discover) {
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    const auto cls = createClass(*admin, "entry_wells", G::GeometryTypes::PointSet);
    uploadPoints(*admin, *cls, "e1", {{500000, 5500000, 10}, {500100, 5500100, 20}});
    QTemporaryDir dir;
    const QString fcd = dir.path() + "/one.fcdxml";
    {
        auto list = makeList<FeatureClassDetailedDesc>();
        auto def = boost::make_shared<FeatureClassDetailedDesc>();
        def->name = "imported_one";
        def->setGeomtype(G::GeometryTypes::PointSet);
        def->setSrs(G::SRS::FromKYRSRSID(25832));
        list->push_back(def);
        Serializer::FeatureClassDescsToFile(fcd.toStdString(), list);
    }

    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    const int row = classRow(*window.get(), QStringLiteral("entry_wells"));
    ASSERT_GE(row, 0);
    auto* table = window->tbl_featureList;
    const QPoint at = table->visualRect(table->model()->index(row, 1)).center();
    table->selectRow(row);
    struct Entry {
        const char* name;
        QAction* action;
    };
    for (const Entry e : {Entry{"add", window->action_AddFeatureClass}, Entry{"edit", window->action_EditFeatureclass},
                          Entry{"export", window->action_ExportSelectedClasses},
                          Entry{"import", window->action_ImportClassesFromFile},
                          Entry{"srs", window->action_TransformSrsOfFeatureClass},
                          Entry{"browse", window->action_BrowseFeatureClass},
                          Entry{"upload", window->action_UploadToFeatureClass},
                          Entry{"delete", window->action_DeleteSelectedClasses}}) {
        prompter->fileAnswers = {fcd};
        prompter->answers = {QMessageBox::No};
        std::string beforeDialog;
        GuiThreadCalls* recorder = nullptr;
        prompter->dialogAnswers = {[&](QDialog&) {
            beforeDialog = recorder->joined();
            return int(QDialog::Rejected);
        }};
        {
            GuiThreadCalls menu;
            window->prepareContextMenuAtTable(at);
            std::cout << "menu: " << menu.joined() << "\n";
        }
        GuiThreadCalls calls;
        recorder = &calls;
        e.action->trigger();
        waitFor([] { return StandInMainWindow::idle(); }, 10000);
        QTest::qWait(200);
        std::cout << e.name << ": before dialog [" << beforeDialog << "] all [" << calls.joined() << "]\n";
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) d->reject();
        QTest::qWait(100);
    }
}

}  // namespace
