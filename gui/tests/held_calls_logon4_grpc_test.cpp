// The waits of "Logon as Admin", of the section images of "Create Section of ..." (held while the
// model is resolved and while it is cut) and of the model tree's Apply while the stand-in holds
// the call each makes: the clicks walked by `walkHeldClick` (held_call_walk.h), the logon dialog
// closed while its logon is held, a caller that runs the dialog, and an Apply stopped halfway.

#include "held_call_walk.h"

#include "console_recorder.h"

#include "kyr_gui/admin/logon_dialog.h"
#include "kyr_gui/feature_classes/lock_info_widget.h"
#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/edit_jobs.h"
#include "kyr_gui/frame/server_wait.h"
#include "kyr_gui/frame/widget_apply.h"
#include "kyr_gui/model_tree/diva_model.h"
#include "kyr_gui/model_tree/diva_tree_view.h"
#include "kyr_gui/model_tree/selector_model.h"
#include "kyr_gui/sections/section_designer.h"
#include "kyr_gui/sections/section_renderer.h"

#include "kyr_api-3/fake_network.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientGUI::testing;
using namespace KYR::ClientUtils;
namespace G = KYR::Geometry;

// ---- "Logon as Admin" -----------------------------------------------------------------------------

/// The logon dialog of the walk, over the window, as a caller opens it for a new logon.
QPointer<AdminLogonDialog> g_logon;

QPushButton* okButton(KYRDialog& dialog) { return dialog.ButtonBox->button(QDialogButtonBox::Ok); }

/// A new logon as the stand-in's administrator, filled in (`password` replaces the right one).
void openLogon(HeldClickWindow& w, const QString& password = QString()) {
    g_logon = new AdminLogonDialog(w.window.get(), Catalog::getInstance()->getMainConnection(), NetworkPtr());
    g_logon->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(g_logon));
    auto* form = g_logon->content();
    const auto host = w.admin->getEndPoint()->host;
    form->rbtn_newConnection->setChecked(true);
    form->edt_user->setText(QString::fromStdString(host->user));
    form->edt_passwd->setText(password.isNull() ? QString::fromStdString(host->password) : password);
}

QString logonState(HeldClickWindow&) {
    auto* form = g_logon->content();
    return QStringLiteral("shown %1 | result %2 | form %3 | ok %4 | new %5 | user %6")
        .arg(g_logon->isVisible())
        .arg(g_logon->result())
        .arg(form->isEnabled())
        .arg(okButton(*g_logon)->isEnabled())
        .arg(form->rbtn_newConnection->isChecked())
        .arg(form->edt_user->text());
}

HeldClick logonClick(const char* name, CloseWait close) {
    HeldClick c{name, "/KyrUserManagement/CurrentUserInfo", QStringLiteral("Testing the logon of "), close};
    c.holdsTheLogon = true;
    c.prepare = [](HeldClickWindow& w) { ASSERT_NO_FATAL_FAILURE(openLogon(w)); };
    c.state = logonState;
    return c;
}

// ---- "Create Section of ..." ----------------------------------------------------------------------

/// What the seeding put on the stand-in and where the images go.
struct SectionSeed {
    Id topLink = KYR::kInvalidId;
    std::unique_ptr<QTemporaryDir> folder;
    std::string lineFile;
};
SectionSeed g_section;

/// The console's messages and the files opened, for the whole program (left reachable at exit).
ConsoleRecorder& sectionLog() {
    static auto* recorder = new ConsoleRecorder();
    return *recorder;
}
std::vector<QString>& openedFiles() {
    static auto* opened = new std::vector<QString>();
    return *opened;
}

/// An element at the top of the model tree holding a point feature, and a line to cut along.
void seedSection(HeldClickWindow& w) {
    QSettings().remove(QStringLiteral("momsettings/GetSliceParameterWidget"));
    installSectionRenderer();  // as the program does when it starts
    auto& admin = *w.admin;
    const auto cls = createClass(admin, "section_points", G::GeometryTypes::PointSet);
    ASSERT_TRUE(cls);
    const auto feature = uploadPoints(admin, *cls, "sp1", {{5, 0, -5}});
    const Id owner = ownId(admin);
    const auto element = makeElement(admin, "section_top", owner);
    const auto link = admin.CreateLinkAdjacency(0, element->id, LinkTargetType::Element, owner, 0);
    admin.CreateLinkAdjacency(link->linkId, feature->geometryId, LinkTargetType::Feature, owner, 0);
    g_section.topLink = link->linkId;
    g_section.folder = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(g_section.folder->isValid());
    g_section.lineFile = g_section.folder->filePath(QStringLiteral("line.sfs")).toStdString();
    std::ofstream(g_section.lineFile) << "multilinestring z ((0 0 0, 10 0 0))";
    sectionLog();
    setUrlOpener([](const QUrl& url) {
        openedFiles().push_back(url.toLocalFile());
        return true;
    });
}

/// "Create Section of ..." on the top element, the designer answered with a cut of `type` (a
/// vertical section, or a map at a depth) along the line, a PNG image into the folder, its files
/// opened.
void createCut(HeldClickWindow& w, int type) {
    w.prompter->dialogAnswers.push_back([type](QDialog& d) {
        auto* dialog = dynamic_cast<GetSliceParameterDialog*>(&d);
        if (!dialog) return 0;
        auto* designer = dialog->getMainWidget();
        designer->sectionTypeWidget()->setType(type);
        designer->checkBox_openGeneratedFiles->setChecked(true);
        auto* definition = designer->definitionWidget();
        if (type == GetSliceParameterWidget::Map) {
            definition->lineEdit_sectionDepth->setText(QStringLiteral("-5"));
            definition->lineEdit_mapWidth->setText(QStringLiteral("20"));
            definition->comboBox_mapDirection->setCurrentIndex(0);
        }
        definition->radioButton_geometryFromFile->setChecked(true);
        EXPECT_TRUE(definition->widget_browseGeometryFileSectionDialog->setFilePath(QString::fromStdString(g_section.lineFile)));
        definition->widget_browseGeometryFileSectionDialog->emitFileChoosen();
        auto* output = designer->outputWidget();
        EXPECT_TRUE(output->widget_browseOutputLocation->setFilePath(g_section.folder->path()));
        output->setOutFormat(GetSliceParameterOutputWidget::PNG);
        output->lineEdit_title->setText(QStringLiteral("walked"));
        dialog->accept();
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        return dialog->result();
    });
    auto* view = w->modelTreeView;
    view->setContextItem(Catalog::getInstance()->getDiVaModel()->ResolveVisible(g_section.topLink));
    view->getSectionForContextItem();
}

void createSection(HeldClickWindow& w) { createCut(w, GetSliceParameterWidget::Section); }
void createMap(HeldClickWindow& w) { createCut(w, GetSliceParameterWidget::Map); }

/// The images in the folder.
QStringList sectionImages() {
    return QDir(g_section.folder->path()).entryList({QStringLiteral("*.png"), QStringLiteral("*.json")}, QDir::Files, QDir::Name);
}

QString sectionState(HeldClickWindow&) {
    return QStringLiteral("files %1 | opened %2 | reported %3")
        .arg(sectionImages().join(','))
        .arg(openedFiles().size())
        .arg(sectionLog().count(sectionLog().all, "Section Image written to"));
}

HeldClick sectionClick(const char* name, CloseWait close, const char* held = "/KyrDiva/GetGeometryIdsFromDiva",
                       void (*cut)(HeldClickWindow&) = createSection) {
    HeldClick c{name, held, QStringLiteral("Generate image"), close, true};
    c.seed = seedSection;
    // One image is made before the walk: it stays as it is.
    c.prepare = [cut](HeldClickWindow& w) {
        cut(w);
        ASSERT_TRUE(waitFor([] { return StandInMainWindow::idle() && sectionImages().size() == 3; }, 20000))
            << sectionImages().join(',').toStdString() << " | dialogs " << w.prompter->dialogs << " | boxes "
            << (w.prompter->messages.empty() ? std::string()
                                             : (w.prompter->messages.back().text + QLatin1Char(' ') +
                                                w.prompter->messages.back().detailedText).toStdString())
            << " | errors "
            << [] {
                   std::string text;
                   for (const auto& line : sectionLog().lines(sectionLog().errors)) text += line + "; ";
                   for (const auto& line : sectionLog().lines(sectionLog().warnings)) text += line + "; ";
                   return text;
               }();
    };
    c.click = cut;
    c.state = sectionState;
    c.done = [](HeldClickWindow&) { return StandInMainWindow::idle() && sectionImages().size() == 6; };
    return c;
}

std::vector<HeldClick> heldClicks() {
    std::vector<HeldClick> rows;
    for (auto [name, close] : {std::pair{"LogonTestStoppedOnItsRow", CloseWait::RowStop},
                               std::pair{"LogonTestStoppedByCancelAll", CloseWait::CancelAll}}) {
        auto c = logonClick(name, close);
        c.click = [](HeldClickWindow&) { g_logon->content()->btn_testConnection->click(); };
        c.control = [](HeldClickWindow&) -> QObject* { return g_logon->content()->btn_testConnection; };
        c.done = [](HeldClickWindow& w) {
            return !w.prompter->messages.empty() && w.prompter->messages.back().text == QStringLiteral("Connection okay!");
        };
        rows.push_back(c);
    }
    for (auto [name, close] : {std::pair{"LogonOkStoppedOnItsRow", CloseWait::RowStop},
                               std::pair{"LogonOkStoppedByCancelAll", CloseWait::CancelAll}}) {
        auto c = logonClick(name, close);
        c.click = [](HeldClickWindow&) { okButton(*g_logon)->click(); };
        c.control = [](HeldClickWindow&) -> QObject* { return okButton(*g_logon); };
        c.done = [](HeldClickWindow& w) {
            return g_logon->result() == QDialog::Accepted && !g_logon->isVisible() &&
                   g_logon->GetAdminConnection()->getUserName() == w.admin->getUserName();
        };
        rows.push_back(c);
    }
    rows.push_back(sectionClick("SectionImageStoppedInTheTaskWindow", CloseWait::WindowStop));
    rows.push_back(sectionClick("SectionImageEscaped", CloseWait::WindowEscape));
    rows.push_back(sectionClick("SectionImageTaskWindowClosed", CloseWait::WindowClose));
    // Held in the cut itself, after the model's geometries were resolved.
    rows.push_back(sectionClick("SectionImageStoppedInItsCut", CloseWait::WindowStop, "/KyrIntersectionApi/cross_section"));
    rows.push_back(sectionClick("SectionImageEscapedInItsCut", CloseWait::WindowEscape, "/KyrIntersectionApi/cross_section"));
    // A map at a depth: held while the model is resolved, and in its own cut.
    rows.push_back(sectionClick("MapImageStoppedInTheTaskWindow", CloseWait::WindowStop, "/KyrDiva/GetGeometryIdsFromDiva", createMap));
    rows.push_back(sectionClick("MapImageStoppedInItsCut", CloseWait::WindowStop, "/KyrIntersectionApi/horizontal_section", createMap));
    rows.push_back(sectionClick("MapImageTaskWindowClosedInItsCut", CloseWait::WindowClose, "/KyrIntersectionApi/horizontal_section",
                                createMap));
    return rows;
}

class Logon4HeldClickTest : public ::testing::TestWithParam<HeldClick> {};

TEST_P(Logon4HeldClickTest, TheWindowStaysFreeWhileTheServerHoldsTheCallAndStopGivesItBack) { walkHeldClick(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Held, Logon4HeldClickTest, ::testing::ValuesIn(heldClicks()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the logon dialog closed while its logon is held ----------------------------------------------

struct LogonClose {
    const char* name;
    std::function<void(AdminLogonDialog&)> close;
};

void PrintTo(const LogonClose& c, std::ostream* out) { *out << c.name; }

class LogonClosedWhileHeldTest : public ::testing::TestWithParam<LogonClose> {};

// Cancel, Escape or the title bar while OK's logon is held: the dialog goes at once, rejected, and
// the answer that comes later neither accepts it nor shows a box.
TEST_P(LogonClosedWhileHeldTest, ClosingTheDialogStopsTheLogonAndTheLateAnswerChangesNothing) {
    HeldClickWindow w;
    w.admin = kyr_api3_conformance::freshAdminConnectionReleased({"--hold", "/KyrUserManagement/CurrentUserInfo"});
    kyr_api3_conformance::releaseHeldCalls();
    ASSERT_TRUE(w.admin->isConnected());
    ASSERT_TRUE(createClass(*w.admin, "walked_class", G::GeometryTypes::PointSet));
    ASSERT_TRUE(openMainWindow(w.window, w.admin));
    ASSERT_NO_FATAL_FAILURE(openLogon(w));
    ASSERT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000));
    kyr_api3_conformance::holdCallsAgain();
    HeldCallWatchdog watchdog;

    okButton(*g_logon)->click();
    EXPECT_FALSE(watchdog.released()) << "OK waited for the logon";
    ASSERT_TRUE(waitFor([] { return runningTaskRow(QStringLiteral("Testing the logon of ")).isValid(); }, kWaitShowsWithinMs));
    EXPECT_FALSE(g_logon->content()->isEnabled());
    EXPECT_FALSE(okButton(*g_logon)->isEnabled());

    GetParam().close(*g_logon);
    EXPECT_FALSE(g_logon->isVisible()) << "the dialog stayed";
    EXPECT_EQ(g_logon->result(), int(QDialog::Rejected));
    EXPECT_FALSE(watchdog.released()) << "closing waited for the logon";

    watchdog.release();
    EXPECT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000)) << "the stopped logon never ended";
    QTest::qWait(200);
    EXPECT_FALSE(g_logon->isVisible()) << "the late answer showed the dialog again";
    EXPECT_EQ(g_logon->result(), int(QDialog::Rejected)) << "the late answer accepted the closed dialog";
    EXPECT_TRUE(w.prompter->messages.empty()) << "the late answer showed a box";
    EXPECT_THROW(g_logon->GetAdminConnection(), KYR::exceptions::NoAdminConnection);
}

INSTANTIATE_TEST_SUITE_P(Held, LogonClosedWhileHeldTest,
                         ::testing::Values(LogonClose{"Cancel",
                                                      [](AdminLogonDialog& d) {
                                                          d.ButtonBox->button(QDialogButtonBox::Cancel)->click();
                                                      }},
                                           LogonClose{"Escape", [](AdminLogonDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
                                           LogonClose{"TitleBar", [](AdminLogonDialog& d) { d.close(); }}),
                         [](const auto& info) { return std::string(info.param.name); });

// A refused logon keeps the dialog open with the server's reason after the test's failure, the
// password in no text; the corrected password is then accepted.
TEST(LogonRefusedOverGrpcTest, ARefusedLogonLeavesTheDialogOpenForAnotherTry) {
    HeldClickWindow w;
    w.admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(w.admin->isConnected());
    ASSERT_TRUE(createClass(*w.admin, "walked_class", G::GeometryTypes::PointSet));
    ASSERT_TRUE(openMainWindow(w.window, w.admin));
    const QString wrong = QStringLiteral("not-the-pw-4711");
    ASSERT_NO_FATAL_FAILURE(openLogon(w, wrong));
    okButton(*g_logon)->click();
    ASSERT_TRUE(waitFor([&] { return !w.prompter->messages.empty(); }, 20000));
    const auto& box = w.prompter->messages.back();
    EXPECT_EQ(box.text, QStringLiteral("Connection problem."));
    EXPECT_TRUE(box.informativeText.startsWith(
        QStringLiteral("No Connection.\nDetailed Message: \nConnection test failed. Message: ")))
        << box.informativeText.toStdString();
    EXPECT_GT(box.informativeText.size(), QStringLiteral("No Connection.\nDetailed Message: \nConnection test failed. Message: ").size());
    for (const QString& text : {box.text, box.informativeText, box.detailedText}) EXPECT_FALSE(text.contains(wrong));
    EXPECT_TRUE(g_logon->isVisible());
    EXPECT_TRUE(g_logon->content()->isEnabled());
    EXPECT_TRUE(okButton(*g_logon)->isEnabled());

    g_logon->content()->edt_passwd->setText(QString::fromStdString(w.admin->getEndPoint()->host->password));
    okButton(*g_logon)->click();
    ASSERT_TRUE(waitFor([] { return g_logon->result() == QDialog::Accepted; }, 20000));
    EXPECT_TRUE(g_logon->GetAdminConnection()->isSuperUserConnection());
}

// ---- a caller that runs the dialog --------------------------------------------------------------

/// The in-memory server, whose logon can be made slow: a logon under another user opens a
/// connection of its own there, as it does at the stand-in.
struct LogonCallerTest : ::testing::Test {
    void SetUp() override {
        server = FakeServer::create();
        server->addUser("alice", "a-pw");
        alice = server->connection("alice", "a-pw");
        alice->connect();
        FeatureClassDetailedDesc def;
        def.name = "wells";
        def.owner = alice->GetOwners()->front();
        def.setGeomtype(G::GeometryTypes::PointSet);
        const auto cls = alice->CreateFeatureClass(def);
        wells = [cls] { return cls; };
        G::ClientGeometry g;
        g.name = "w1";
        g.geometryType = cls->getGeomtype();
        g.vertices = {{1, 2, 3}};
        feature = alice->UploadNewFeature(g, *cls, KYR::kInvalidId, false);
        lock = alice->LockGeometry({feature->geometryId}, "editing");
    }
    void TearDown() override {
        server->clearFaults();
        waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; });
    }
    /// Runs the dialog as the user does: a new logon as `user`, OK, and the dialog's own loop
    /// until it ends.
    static std::function<int(QDialog&)> logOnAs(const QString& user, const QString& password) {
        return [user, password](QDialog& d) {
            auto& logon = dynamic_cast<AdminLogonDialog&>(d);
            logon.content()->rbtn_newConnection->setChecked(true);
            logon.content()->edt_user->setText(user);
            logon.content()->edt_passwd->setText(password);
            QTimer::singleShot(0, &logon, [&logon] { okButton(logon)->click(); });
            return logon.exec();
        };
    }
    bool locked() { return bool(alice->GetLockInfo(feature->geometryId)); }

    FakeServerPtr server;
    boost::shared_ptr<FakeNetwork> alice;
    std::function<FeatureClassDescPtr()> wells;
    FeatureDescPtr feature;
    LockInfoPtr lock;
    PrompterScope prompter;
};

// A logon slower than a quick answer: the dialog's loop ends once it succeeded, and the caller,
// which reads the logon right after, gives the lock back with it. An administrator logon the
// caller holds but that is closed is not what a new logon gives it.
TEST_F(LogonCallerTest, TheCallerGivesTheLockBackWithTheNewLogonOnceTheDialogEnded) {
    auto closedAdmin = server->connection("admin", "admin");
    LockInfoWidget widget(nullptr, alice, closedAdmin);
    widget.setLockInfo(lock);
    server->setDelay("reconnect", std::chrono::milliseconds(2 * kQuickServerAnswerMs));
    prompter->answers = {QMessageBox::Yes};
    prompter->dialogAnswers.push_back(logOnAs(QStringLiteral("admin"), QStringLiteral("admin")));
    widget.ForceUnlockThis();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    ASSERT_EQ(prompter->messages.size(), 2u);
    EXPECT_EQ(prompter->messages[1].text, QStringLiteral("Unlock done.")) << prompter->messages[1].informativeText.toStdString();
    EXPECT_FALSE(locked());
}

// The widget is shown another lock while its question and logon are open: the lock given back is
// the one the user confirmed.
TEST_F(LogonCallerTest, TheLockGivenBackIsTheOneConfirmedThoughAnotherIsShownMeanwhile) {
    const auto cls = wells();
    G::ClientGeometry g;
    g.name = "w2";
    g.geometryType = cls->getGeomtype();
    g.vertices = {{4, 5, 6}};
    const auto other = alice->UploadNewFeature(g, *cls, KYR::kInvalidId, false);
    const auto otherLock = alice->LockGeometry({other->geometryId}, "editing");
    LockInfoWidget widget(nullptr, alice, NetworkPtr());
    widget.setLockInfo(lock);
    prompter->answers = {QMessageBox::Yes};
    const auto logOn = logOnAs(QStringLiteral("admin"), QStringLiteral("admin"));
    prompter->dialogAnswers.push_back([&](QDialog& d) {
        widget.setLockInfo(otherLock);
        return logOn(d);
    });
    widget.ForceUnlockThis();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_FALSE(locked());
    EXPECT_TRUE(alice->GetLockInfo(other->geometryId));
}

// The logon the dialog asks for, against the administrator logon the caller holds.
TEST_F(LogonCallerTest, TheChosenLogonIsTheOneGiven) {
    auto heldAdmin = server->connection("admin", "admin");
    heldAdmin->connect();
    auto closedAdmin = server->connection("admin", "admin");
    struct Case {
        const char* name;
        NetworkPtr held;
        bool newLogon;
        std::function<bool(const NetworkPtr&)> given;
    };
    const std::vector<Case> cases = {
        {"the held one chosen", heldAdmin, false, [&](const NetworkPtr& c) { return c == heldAdmin; }},
        {"a new one beside a held one", heldAdmin, true,
         [&](const NetworkPtr& c) { return c != heldAdmin && c->isConnected() && c->getUserName() == "admin"; }},
        {"a new one beside a closed one", closedAdmin, true,
         [&](const NetworkPtr& c) { return c != closedAdmin && c->isConnected() && c->getUserName() == "admin"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AdminLogonDialog dialog(nullptr, alice, c.held);
        if (c.newLogon) {
            dialog.content()->rbtn_newConnection->setChecked(true);
            dialog.content()->edt_user->setText(QStringLiteral("admin"));
            dialog.content()->edt_passwd->setText(QStringLiteral("admin"));
        }
        ASSERT_EQ(KYR::ClientGUI::testing::acceptAndTakeAnswers(dialog), int(QDialog::Accepted));
        EXPECT_TRUE(c.given(dialog.GetAdminConnection()));
    }
}

// ---- what a cut stopped while it ran wrote -------------------------------------------------------

/// A server whose cuts wait until let go and then write their files: an image named inside the
/// output folder with a legend named outside it, or a shapefile zip.
class HeldCuts : public FakeNetwork {
public:
    using FakeNetwork::FakeNetwork;
    IntersectionInfoPtr SaveSectionImage(const SectionImageParameters&, const OutputImageParameters& output) override {
        waitToGo();
        std::ofstream(output.getOutputPath() + "/cut.png") << "png";
        std::ofstream(output.getOutputPath() + "/../outside_legend.png") << "png";
        auto info = boost::make_shared<IntersectionInfo>();
        info->sectionImageFileName = "cut.png";
        info->legendImageFileName = "../outside_legend.png";
        info->legendJson = "{}";
        return info;
    }
    std::string SaveSectionAsShapefileZip(const SectionImageParameters&, const OutputShapeParameters& output) override {
        waitToGo();
        const std::string zip = output.getOutputPath() + "/cut.zip";
        std::ofstream(zip) << "zip";
        return zip;
    }
    std::atomic<bool> entered{false}, go{false};

private:
    void waitToGo() {
        entered = true;
        while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
};

struct StoppedCut {
    const char* name;
    bool image;
    /// The files left in the output folder's parent afterwards ("out" is the folder itself).
    QStringList left;
};

void PrintTo(const StoppedCut& c, std::ostream* out) { *out << c.name; }

class StoppedCutTest : public ::testing::TestWithParam<StoppedCut> {};

// Stop while the cut runs: the files it wrote into the output folder when it came back are
// removed, none is reported as written or opened, and a name outside the folder is left alone.
TEST_P(StoppedCutTest, WhatTheCutWroteAfterStopIsNotKeptReportedOrOpened) {
    const StoppedCut& c = GetParam();
    auto server = FakeServer::create();
    auto net = boost::make_shared<HeldCuts>(server, server->connection("admin", "admin")->getEndPoint());
    net->connect();
    QTemporaryDir top;
    ASSERT_TRUE(QDir(top.path()).mkdir(QStringLiteral("out")));
    const std::string folder = top.filePath(QStringLiteral("out")).toStdString();
    auto* job = new RequestSliceImage(NetworkPoolPtr(new NetworkPool([net] { return NetworkPtr(net); })));
    job->m_sectionParams = boost::make_shared<SectionImageParameters>(DiVaKey(), "LINESTRING(0 0,1 1)", "WKT", G::SRSPtr());
    if (c.image) job->m_outputImageParams = boost::make_shared<OutputImageParameters>(folder);
    else job->m_outputShapeParams = boost::make_shared<OutputShapeParameters>(folder);
    job->m_openResults = true;
    ConsoleRecorder log;
    std::vector<QString> opened;
    setUrlOpener([&](const QUrl& url) {
        opened.push_back(url.toLocalFile());
        return true;
    });
    auto* tasks = TaskManager::getInstance();
    tasks->RunAsyncConnection(job, QStringLiteral("Generate image ... "), false, false, true, 0, [](const boost::any&) {});
    ASSERT_TRUE(waitFor([&] { return net->entered.load(); }, 5000));
    tasks->InterruptTask(runningTaskRow(QStringLiteral("Generate image")));
    net->go = true;
    ASSERT_TRUE(waitFor([&] { return tasks->runningTaskCount() == 0; }, 5000));
    QCoreApplication::processEvents();
    setUrlOpener({});

    QStringList left = QDir(top.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : QDir(QString::fromStdString(folder)).entryList(QDir::Files, QDir::Name)) left << "out/" + name;
    EXPECT_EQ(left.join(',').toStdString(), c.left.join(',').toStdString());
    EXPECT_TRUE(opened.empty());
    EXPECT_FALSE(log.has(log.all, "written"));
    EXPECT_TRUE(log.has(log.all, "Generating the image was stopped."));
}

INSTANTIATE_TEST_SUITE_P(Held, StoppedCutTest,
                         ::testing::Values(StoppedCut{"Image", true, {QStringLiteral("out"), QStringLiteral("outside_legend.png")}},
                                           StoppedCut{"ShapefileZip", false, {QStringLiteral("out")}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the model tree's Apply stopped halfway ---------------------------------------------------

struct ApplySeed {
    Id topLink = KYR::kInvalidId;
    Id first = KYR::kInvalidId, second = KYR::kInvalidId;
};

DiVaModel* divaModel() { return Catalog::getInstance()->getDiVaModel(); }
SelectorModel* selectorModel() { return Catalog::getInstance()->getSelectorModel(); }

ApplySeed seedApply(NetworkInterface& admin) {
    const Id owner = ownId(admin);
    ApplySeed seed;
    seed.topLink = admin.CreateLinkAdjacency(0, makeElement(admin, "apply_top", owner)->id, LinkTargetType::Element, owner, 0)
                       ->linkId;
    seed.first = makeElement(admin, "apply_first", owner)->id;
    seed.second = makeElement(admin, "apply_second", owner)->id;
    return seed;
}

/// The elements dropped from the element list onto the tree's top element, as pending additions.
void dropOntoTop(Id topLink, std::vector<Id> elements) {
    const QModelIndex top = divaModel()->ResolveVisible(topLink);
    ASSERT_TRUE(top.isValid());
    QModelIndexList dragged;
    for (Id id : elements) {
        dragged << selectorModel()->IndexOfElement(id);
        ASSERT_TRUE(dragged.back().isValid());
    }
    std::unique_ptr<QMimeData> data(selectorModel()->mimeData(dragged));
    ASSERT_TRUE(divaModel()->dropMimeData(data.get(), Qt::CopyAction, -1, 0, top));
}

class ApplyStoppedTest : public ::testing::TestWithParam<CloseWait> {};

// Two elements dropped and applied while the stand-in holds the first link's creation: the "Task"
// window has Stop, and Stop gives the window back at once with the tree disabled until the job
// returned. The held link's creation is broken off (not stored when the stand-in lets it go), the
// second is not sent; the tree is then read again and shows what the server holds, nothing
// pending. The next Apply works.
TEST_P(ApplyStoppedTest, StopBreaksTheHeldActionOffAndTheTreeShowsWhatTheServerHolds) {
    HeldClickWindow w;
    w.admin = kyr_api3_conformance::freshAdminConnection({"--hold", "/KyrStableDivaApi/CreateLinkAdjacency"});
    kyr_api3_conformance::releaseHeldCalls();
    ASSERT_TRUE(w.admin->isConnected());
    ASSERT_TRUE(createClass(*w.admin, "walked_class", G::GeometryTypes::PointSet));
    const ApplySeed seed = seedApply(*w.admin);
    ASSERT_TRUE(openMainWindow(w.window, w.admin));
    ASSERT_TRUE(shownChildren(seed.topLink).isEmpty());
    ASSERT_NO_FATAL_FAILURE(dropOntoTop(seed.topLink, {seed.first, seed.second}));
    ASSERT_EQ(shownChildren(seed.topLink).join(',').toStdString(), "apply_first,apply_second");
    ASSERT_TRUE(waitFor([] { return StandInMainWindow::idle(); }, 20000));
    ConsoleRecorder log;
    kyr_api3_conformance::holdCallsAgain();
    HeldCallWatchdog watchdog;
    dia_BlockingProgress* progress = w->blockingProgress();
    QPushButton* apply = w->modelTreeView->applyWidget()->applyButton();

    bool clicked = false;
    QMetaObject::invokeMethod(w.window.get(), [&] {
        apply->click();
        clicked = true;
    }, Qt::QueuedConnection);
    QModelIndex row;
    ASSERT_TRUE(waitFor([&] {
        return clicked && (row = runningTaskRow(QStringLiteral("Make changes permanent..."))).isValid() && progress->isVisible();
    }, kWaitShowsWithinMs)) << "no wait shown for the held apply";
    EXPECT_FALSE(watchdog.released()) << "the click waited for the server";
    EXPECT_TRUE(TaskManager::getInstance()->data(row, Qt::UserRole + 2).toBool()) << "the task's row has no Stop";
    EXPECT_TRUE(progress->btn_stop->isVisible());
    bool timerRan = false;
    QTimer::singleShot(20, [&] { timerRan = true; });
    EXPECT_TRUE(waitFor([&] { return timerRan; }, 2000)) << "the window served no events";
    // The job counts its actions once it has its connection, just before it sends the first one;
    // Stop comes once that one is at the stand-in.
    ASSERT_TRUE(waitFor([] {
        const QModelIndex job = runningTaskRow(QStringLiteral("Make changes permanent..."));
        return job.isValid() && TaskManager::getInstance()->IndexToTask(job)->progress().getPartsRemaining() >= 2;
    }, 5000)) << "the job did not come to its actions";
    QTest::qWait(500);

    switch (GetParam()) {
    case CloseWait::WindowEscape: QTest::keyClick(progress, Qt::Key_Escape); break;
    case CloseWait::WindowClose: progress->close(); break;
    default: progress->btn_stop->click(); break;
    }
    EXPECT_TRUE(waitFor([&] { return w->isEnabled() && !progress->isVisible(); }, kWaitClosesWithinMs))
        << "Stop did not give the window back at once";
    EXPECT_FALSE(w->modelTreeView->isEnabled()) << "the tree could be changed while the job holds its items";
    EXPECT_TRUE(waitFor([] {
        return runningTaskRow(QStringLiteral("Make changes permanent... Stopping")).isValid();
    }, kWaitClosesWithinMs)) << "the stopping apply does not say so";
    EXPECT_FALSE(watchdog.released()) << "Stop waited for the server";

    watchdog.release();
    ASSERT_TRUE(waitFor([&] { return StandInMainWindow::idle() && w->modelTreeView->isEnabled(); }, 20000))
        << "the tree was not given back once the job returned";
    EXPECT_EQ(storedChildren(*w.admin, seed.topLink).join(',').toStdString(), "")
        << "the stopped apply stored the held action or sent what came after it";
    EXPECT_TRUE(divaModel()->pendingActions()->actions.empty());
    EXPECT_EQ(shownChildren(seed.topLink).join(',').toStdString(), "") << "the tree does not show what is stored";
    EXPECT_TRUE(log.has(log.warnings, "Not applied: Add \"apply_first\", Add \"apply_second\""));
    EXPECT_TRUE(w.prompter->messages.empty()) << "the stopped apply showed a box";

    // The next Apply stores what the stopped one did not.
    ASSERT_NO_FATAL_FAILURE(dropOntoTop(seed.topLink, {seed.first, seed.second}));
    apply->click();
    ASSERT_TRUE(waitFor([&] { return StandInMainWindow::idle() && divaModel()->pendingActions()->actions.empty(); }, 20000));
    EXPECT_EQ(storedChildren(*w.admin, seed.topLink).join(',').toStdString(), "apply_first,apply_second");
}

INSTANTIATE_TEST_SUITE_P(Held, ApplyStoppedTest,
                         ::testing::Values(CloseWait::WindowStop, CloseWait::WindowEscape, CloseWait::WindowClose),
                         [](const auto& info) {
                             switch (info.param) {
                             case CloseWait::WindowEscape: return std::string("Escape");
                             case CloseWait::WindowClose: return std::string("TaskWindowClosed");
                             default: return std::string("Stop");
                             }
                         });

}  // namespace
