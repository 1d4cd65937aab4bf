// A GOCAD file uploaded as a person uploads it, against the stand-in over TLS: several classes
// ticked in the main window's class table, the upload button pressed, the file chosen in the file
// dialog, the wizard driven to "Upload All"; each ticked class then holds the file's object of its
// kind, unlocked, under the typed commit.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/main_window/main_window.h"
#include "kyr_gui/upload/upload_geometry_model.h"
#include "kyr_gui/upload/upload_list_items.h"
#include "kyr_gui/upload/upload_wizard.h"

#include "conformance.h"
#include "grpc_support.h"
#include "support.h"
#include "console_recorder.h"
#include "upload_steps.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using namespace KYR::ClientGUI::testing;
using GT = KYR::Geometry::GeometryTypes;

// One GOCAD file holding a surface, a line and points, as a modelling package exports a scene.
constexpr const char* kGocadScene =
    "GOCAD TSurf 1\n"
    "HEADER {\n"
    "name: top_reef\n"
    "}\n"
    "TFACE\n"
    "VRTX 1 500000.5 5600000.25 -1200.5\n"
    "VRTX 2 500100.5 5600000.25 -1210\n"
    "VRTX 3 500100.5 5600100.25 -1205.25\n"
    "VRTX 4 500000.5 5600100.25 -1199\n"
    "TRGL 1 2 3\n"
    "TRGL 1 3 4\n"
    "END\n"
    "GOCAD PLine 1\n"
    "HEADER {\n"
    "name: fault_trace\n"
    "}\n"
    "ILINE\n"
    "VRTX 1 500000 5600000 0\n"
    "VRTX 2 500050.5 5600025.75 -10\n"
    "VRTX 3 500100 5600050 -20\n"
    "SEG 1 2\n"
    "SEG 2 3\n"
    "END\n"
    "GOCAD VSet 1\n"
    "HEADER {\n"
    "name: picks\n"
    "}\n"
    "VRTX 1 500010 5600010 -1201\n"
    "VRTX 2 500020 5600020 -1202.5\n"
    "END\n";

TEST(GocadUploadOverGrpcTest, AGocadFileGoesIntoTheTickedClassesOneObjectEach) {
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    struct Case {
        const char* className;
        GT type;
        const char* object;
        std::size_t vertices;
        const char* cellKeyword;  // what the GOCAD download writes per cell; null for points
        std::size_t cells;
        const char* coordinate;
    };
    const Case cases[] = {
        {"horizons", GT::Tin, "top_reef", 4, "TRGL", 2, "500100.5 5600100.25 -1205.25"},
        {"lines", GT::MultiLine, "fault_trace", 3, "SEG", 2, "500050.5 5600025.75 -10"},
        {"picks", GT::PointSet, "picks", 2, nullptr, 0, "500020 5600020 -1202.5"},
    };
    std::map<std::string, FeatureClassDescPtr> classes;
    for (const auto& c : cases) {
        classes[c.className] = createClass(*admin, c.className, c.type);
        ASSERT_TRUE(classes[c.className]) << c.className;
    }
    // A further surface class stays unticked and empty.
    const auto untouched = createClass(*admin, "surfaces", GT::Tin);
    QTemporaryDir dir;
    const QString ts = dir.filePath(QStringLiteral("scene.ts"));
    std::ofstream(ts.toStdString()) << kGocadScene;

    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    for (const auto& c : cases) ASSERT_TRUE(tickClass(*window.get(), QString::fromLatin1(c.className))) << c.className;
    ASSERT_TRUE(waitFor([&] { return window->btn_loadObjectToDb->text() == QStringLiteral("Upload Feature to selection"); }));

    prompter->fileListAnswers = {{QStringList{ts}, QString()}};
    pressUploadButton(*window.get());
    ASSERT_EQ(prompter->files.size(), 1u);
    const auto& asked = prompter->files.back();
    // The title names every ticked class; the files offered are those of the first, the surfaces.
    EXPECT_EQ(asked.caption, QStringLiteral("Upload into admin.horizons ,admin.lines ,admin.picks"));
    EXPECT_EQ(filterTaking(asked.filter, QStringLiteral("scene.ts")), QStringLiteral("GOCAD TSurf (*.ts *.gp)")) << asked.filter.toStdString();

    // The file is read once per ticked class, each time for the objects of its kind.
    UploadWizard2* wizard = openedWizard(*window.get(), int(std::size(cases)));
    ASSERT_NE(wizard, nullptr);
    std::map<std::string, std::pair<KYR::Id, GT>> arrived;  // object name -> target class, geometry type
    for (int row = 0; row < wizard->getModel()->rowCount(); ++row) {
        takeClassSrs(*wizard, row);
        ASSERT_FALSE(HasFatalFailure());
        const QModelIndex index = wizard->getModel()->index(row, 0);
        const auto info = wizard->getModel()->IndexToUploadInfo(index);
        const auto geometry = wizard->getModel()->IndexToGeometry(index);
        ASSERT_TRUE(info->targetClass);
        arrived[geometry->getName()] = {info->targetClass->getId(), geometry->getGeometryType()};
    }
    for (const auto& c : cases) {
        ASSERT_TRUE(arrived.contains(c.object)) << c.object;
        EXPECT_EQ(arrived[c.object].first, classes[c.className]->getId()) << c.object;
        EXPECT_EQ(arrived[c.object].second, c.type) << c.object;
    }
    ASSERT_TRUE(uploadAll(wizard, *prompter.prompter, QStringLiteral("reef scene from GOCAD")));

    EXPECT_TRUE(admin->ListAllFeatures(*untouched)->empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.className);
        const auto features = admin->ListAllFeatures(*classes[c.className]);
        ASSERT_EQ(features->size(), 1u);
        const auto& feature = *features->front();
        EXPECT_EQ(feature.getName(), c.object);
        expectCommittedAndUnlocked(*admin, feature, "reef scene from GOCAD");
        const auto stored = downloadAsGocad(*admin, feature, dir.filePath(QStringLiteral("down ") + QString::fromLatin1(c.className)));
        EXPECT_EQ(stored.count("VRTX") + stored.count("PVRTX"), c.vertices) << stored.text;
        if (c.cellKeyword) {
            EXPECT_EQ(stored.count(c.cellKeyword), c.cells) << stored.text;
        }
        EXPECT_NE(stored.text.find(c.coordinate), std::string::npos) << stored.text;
    }
}

// A surface whose second triangle names a vertex the file does not have.
constexpr const char* kBrokenSurface =
    "GOCAD TSurf 1\n"
    "HEADER {\n"
    "name: broken_reef\n"
    "}\n"
    "TFACE\n"
    "VRTX 1 500000 5600000 -1200\n"
    "VRTX 2 500100 5600000 -1210\n"
    "VRTX 3 500100 5600100 -1205\n"
    "TRGL 1 2 3\n"
    "TRGL 1 3 9\n"
    "END\n";

/// Whether the label shows the image of the resource (null images never match).
bool shows(const QLabel* label, const QString& resource) {
    const QImage wanted = QPixmap(resource).toImage();
    return !wanted.isNull() && label->pixmap(Qt::ReturnByValue).toImage() == wanted;
}

// A refused surface uploaded beside a good one: the wizard's list marks the refused one as failed
// and the good one as sent, and the closing box says what was stored and what failed.
TEST(GocadUploadOverGrpcTest, ARefusedUploadIsReportedUntilReadAndLoggedWithItsFileAndReason) {
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    const auto horizons = createClass(*admin, "broken horizons", GT::Tin);
    ASSERT_TRUE(horizons);
    QTemporaryDir dir;
    const QString ts = dir.filePath(QStringLiteral("broken.ts"));
    std::ofstream(ts.toStdString()) << kBrokenSurface;
    const QString scene = dir.filePath(QStringLiteral("scene.ts"));
    std::ofstream(scene.toStdString()) << kGocadScene;

    ConsoleRecorder console;
    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    ASSERT_TRUE(tickClass(*window.get(), QStringLiteral("broken horizons")));
    prompter->fileListAnswers = {{QStringList{ts, scene}, QString()}};
    pressUploadButton(*window.get());
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    UploadWizard2* wizard = openedWizard(*window.get(), 2);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    ASSERT_NE(wizard, nullptr);
    takeClassSrs(*wizard, 0);
    takeClassSrs(*wizard, 1);
    ASSERT_FALSE(HasFatalFailure());
    QPointer<UploadWizard2> guard(wizard);
    // The marks of the list's rows while the closing box is open, by object name.
    std::map<std::string, QString> marks;
    prompter->onMessage = [&](const MessageRequest& request) {
        if (request.title != QStringLiteral("Upload Wizard complete") || !guard) return;
        UpdateListWidget row;
        auto* model = guard->getModel();
        for (int r = 0; r < model->rowCount(); ++r) {
            row.setupUI(model, model->index(r, 0));
            const char* mark = shows(row.label_select, QStringLiteral(":/images/resources/tick.png"))     ? "sent"
                               : shows(row.label_select, QStringLiteral(":/images/resources/cancel.png")) ? "failed"
                                                                                                           : "other";
            marks[model->IndexToGeometry(model->index(r, 0))->getName()] = QLatin1String(mark);
        }
    };
    QTest::keyClicks(wizard->widget_commitMessage->txt_commitMsg, QStringLiteral("broken surface"));
    clickWidget(wizard->m_statusbarElements->pushButton_uploadAll);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitFor([&] { return StandInMainWindow::idle() && guard.isNull(); }, 60000));
    prompter->onMessage = nullptr;
    const MessageRequest* closing = nullptr;
    for (const auto& m : prompter->messages)
        if (m.title == QStringLiteral("Upload Wizard complete")) closing = &m;
    ASSERT_NE(closing, nullptr);
    EXPECT_FALSE(closing->text.contains(QStringLiteral("have been sent to KYR Storage. "))) << closing->text.toStdString();
    EXPECT_TRUE(closing->text.contains(QStringLiteral("1 of 2"))) << closing->text.toStdString();
    EXPECT_TRUE(closing->text.contains(QStringLiteral("broken_reef"))) << closing->text.toStdString();
    EXPECT_FALSE(closing->text.contains(QStringLiteral("top_reef"))) << closing->text.toStdString();
    EXPECT_EQ(marks, (std::map<std::string, QString>{{"broken_reef", "failed"}, {"top_reef", "sent"}}));

    // The report of the failed upload comes and stays open, after the wizard has gone, until it is closed.
    auto report = [] {
        QDialog* found = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QDialog*>(top);
                dialog && dialog->isVisible() && dialog->findChild<QTableWidget*>(QStringLiteral("reportFailedTable")))
                found = dialog;
        return found;
    };
    ASSERT_TRUE(waitFor([&] { return report() != nullptr; }, 10000));
    QTest::qWait(300);
    QDialog* shown = report();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->windowTitle(), QStringLiteral("Upload Error Report"));
    const QString text = ReportDialogText(shown);
    EXPECT_TRUE(text.contains(QStringLiteral("broken_reef"))) << text.toStdString();
    auto* table = shown->findChild<QTableWidget*>(QStringLiteral("reportFailedTable"));
    ASSERT_EQ(table->rowCount(), 1);
    const std::string reason = table->item(0, 2)->text().toStdString();
    EXPECT_FALSE(reason.empty());
    // A vertex the file does not have is the file's fault, and the cause says so.
    EXPECT_EQ(table->item(0, 1)->text(), QStringLiteral("File problem")) << reason;
    clickWidget(shown->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok));
    EXPECT_TRUE(waitFor([&] { return report() == nullptr; }));

    // The task view lists the upload's task as failed, with the reason, until it is dismissed.
    auto* tasks = window->tableView_taskTable;
    auto* listed = tasks->model();
    int failedRow = -1;
    for (int r = 0; r < listed->rowCount(); ++r)
        if (listed->index(r, 1).data().toString() == QStringLiteral("broken_reef")) failedRow = r;
    ASSERT_GE(failedRow, 0) << "the failed upload is not listed";
    EXPECT_EQ(listed->index(failedRow, 2).data().toString(), QStringLiteral("Failed"));
    EXPECT_TRUE(listed->index(failedRow, 2).data(Qt::ToolTipRole).toString().contains(QString::fromStdString(reason)))
        << listed->index(failedRow, 2).data(Qt::ToolTipRole).toString().toStdString();
    window->toogleShowTaskManager(true);
    ASSERT_TRUE(waitFor([&] { return tasks->isVisible(); }));
    const QModelIndex dismiss = listed->index(failedRow, 4);
    tasks->scrollTo(dismiss);
    QTest::mouseClick(tasks->viewport(), Qt::LeftButton, {}, tasks->visualRect(dismiss).center());
    EXPECT_TRUE(waitFor([&] {
        for (int r = 0; r < listed->rowCount(); ++r)
            if (listed->index(r, 1).data().toString() == QStringLiteral("broken_reef")) return false;
        return true;
    }));

    // Only the good surface is stored, and the log names the refused geometry, the file and the reason.
    const auto stored = admin->ListAllFeatures(*horizons);
    ASSERT_EQ(stored->size(), 1u);
    EXPECT_EQ(stored->front()->getName(), "top_reef");
    bool logged = false;
    for (const auto& line : console.lines(console.errors))
        logged = logged || (line.find("broken_reef") != std::string::npos && line.find(ts.toStdString()) != std::string::npos &&
                            line.find(reason) != std::string::npos);
    EXPECT_TRUE(logged) << ::testing::PrintToString(console.lines(console.errors));
}

}  // namespace

namespace {

constexpr const char* kGoodSurface =
    "GOCAD TSurf 1\n"
    "HEADER {\n"
    "name: good_surf\n"
    "}\n"
    "TFACE\n"
    "VRTX 1 500000 5600000 -1200\n"
    "VRTX 2 500100 5600000 -1210\n"
    "VRTX 3 500100 5600100 -1205\n"
    "TRGL 1 2 3\n"
    "END\n";

// The server keeps features of equal names side by side: a second feature of a name goes up as
// the first did, with no question before it.
TEST(GocadUploadOverGrpcTest, ASecondFeatureOfANameIsUploadedWithoutAQuestion) {
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    const auto surfaces = createClass(*admin, "twice", GT::Tin);
    ASSERT_TRUE(surfaces);
    QTemporaryDir dir;
    const QString ts = dir.filePath(QStringLiteral("good_surf.ts"));
    std::ofstream(ts.toStdString()) << kGoodSurface;

    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    const auto openWizard = [&]() -> UploadWizard2* {
        // The class is ticked (again, once the table has been refreshed after an upload).
        if (!waitFor([&] { return StandInMainWindow::idle() && tickClass(*window.get(), QStringLiteral("twice")); }))
            return nullptr;
        prompter->fileListAnswers = {{QStringList{ts}, QString()}};
        pressUploadButton(*window.get());
        UploadWizard2* wizard = openedWizard(*window.get(), 1);
        if (!wizard) return wizard;
        // The class's SRS, unless the object has it already.
        clickObject(*wizard, 0);
        if (wizard->m_statistics->btn_sameSRS->isEnabled()) clickWidget(wizard->m_statistics->btn_sameSRS);
        return wizard;
    };
    for (const char* message : {"first good_surf", "second good_surf"}) {
        SCOPED_TRACE(message);
        UploadWizard2* wizard = openWizard();
        ASSERT_NE(wizard, nullptr);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(uploadAll(wizard, *prompter.prompter, QString::fromLatin1(message)));
    }
    for (const auto& m : prompter->messages)
        EXPECT_FALSE(m.text.contains(QStringLiteral("exists"))) << m.text.toStdString();
    const auto stored = admin->ListAllFeatures(*surfaces);
    ASSERT_EQ(stored->size(), 2u);
    for (const auto& f : *stored) EXPECT_EQ(f->getName(), "good_surf");
}

}  // namespace
