// The upload wizard's SEG-Y tools: the settings button of the overview for one SEG-Y object, and
// the rescan of every SEG-Y file with the corrected settings (the header reader replaced here).

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/colors/color_models.h"
#include "kyr_gui/sections/segy_settings.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/upload/upload_geometry_model.h"
#include "kyr_gui/upload/upload_wizard.h"

#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/file_records.h"

#include "support.h"

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QThread>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::PrompterScope;
using KYR::ClientGUI::testing::waitFor;
using KYR::Geometry::ClientGeometry;
using KYR::Geometry::FileWrappingGeometry;
using GT = KYR::Geometry::GeometryTypes;

/// Reads "headers" in memory: a file named bad.sgy cannot be read; the others report 99 samples
/// and a line byte location of their own, which the rescan must overrule.
struct FakeHeaders : FileOperations {
    // Guards `asked`, because the headers are read on pool threads.
    std::mutex mutex;
    // A copy of the settings of each request in the order of the calls, including the request that
    // then fails.
    std::vector<SEGYInfo> asked;
    // Set once a read happens on the GUI thread and never reset, so a single such call in a test
    // is enough to be noticed.
    std::atomic<bool> onGuiThread{false};
    // Throws so that a rescan which took this path, without the corrected settings, would show up
    // as a failure.
    SEGYInfoPtr ParseSEGYHeader(const std::string&) override { throw std::runtime_error("not used"); }
    SEGYInfoPtr ParseSEGYHeaderWithOptions(const SEGYInfo& settings) override {
        if (QThread::currentThread() == qApp->thread()) onGuiThread = true;
        {
            std::lock_guard lock(mutex);
            asked.push_back(settings);
        }
        // The request is recorded before this throw, so bad.sgy still counts in `asked`.
        if (settings.file_path == "bad.sgy") throw std::runtime_error("cannot read the binary header of bad.sgy");
        // The result starts as a copy of the request and then differs in three places: 99 samples
        // show that the file was read again, while the locations 1 and 3 must not survive in the
        // object.
        auto result = boost::make_shared<SEGYInfo>(settings);
        result->samples_z = 99;
        result->inline_no_bidx = 1;
        result->x_ensemble_bidx = 3;
        return result;
    }
    ParsedFeatureHeaderListPtr ParseGeneralFeatureHeader(const std::string&, int, GT) override { return nullptr; }
};

// Builds an object as if it had been read from a SEG-Y file, without touching the disk. Its 10
// samples tell untouched settings from rescanned ones, which have 99.
boost::shared_ptr<FileWrappingGeometry> segyFile(const std::string& path, GT type = GT::Segy3D) {
    auto g = boost::make_shared<FileWrappingGeometry>();
    g->name = path;
    g->geometryType = type;
    g->fileFormat = 23;
    g->filePath = path;
    g->segySettings = boost::make_shared<SEGYInfo>();
    g->segySettings->file_path = path;
    g->segySettings->samples_z = 10;
    g->segySettings->sample_interval = 0.1;
    return g;
}

class UploadSegyRescanTest : public ::testing::Test {
protected:
    // The fake reader is installed before the wizard exists. What was installed before, the reader
    // and the themes model, is kept so that TearDown can put it back.
    void SetUp() override {
        headers = std::make_shared<FakeHeaders>();
        previous = FileOperations::install(headers);
        previousThemes = Catalog::getInstance()->getThemesModel();
        Catalog::getInstance()->setThemesModel(std::make_shared<ThemesModel>());
        Catalog::getInstance()->setSrsList(boost::make_shared<KYR::Geometry::SRSItemDescList>());
        wizard = new UploadWizard2();
        QObject::connect(wizard.data(), &UploadWizard2::SegyInfoChanged, [this] { ++infoChanged; });
    }
    void TearDown() override {
        // Tasks must have ended before the wizard is deleted and the reader exchanged, since they
        // may still be using both.
        waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; });
        // A report left open as a top-level window would be found by report() in the next test,
        // where it could pass for that test's own.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->windowTitle() == QStringLiteral("Rescan Segy Error Report")) delete w;
        delete wizard.data();
        FileOperations::install(previous);
        Catalog::getInstance()->setThemesModel(previousThemes);
    }
    void take(std::vector<boost::shared_ptr<ClientGeometry>> objects) {
        auto list = boost::make_shared<UploadGeometryList>();
        // The objects come without a target class, which the rescan does not need.
        for (auto& o : objects) list->emplace_back(boost::make_shared<UploadTargetInformation>(std::nullopt), o);
        wizard->setGeometries(list);
    }
    // Replaces the selection with the given rows; an empty list leaves nothing selected.
    void select(std::initializer_list<int> rows) {
        auto* selection = wizard->getSelectionModel();
        selection->clearSelection();
        for (int row : rows)
            selection->select(wizard->getModel()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // An idle task manager alone could mean that the rescan has not begun, so the signal is
    // required too. The counter is not reset, so this can wait for one rescan per test.
    bool rescanDone() { return waitFor([&] { return TaskManager::getInstance()->runningTaskCount() == 0 && infoChanged > 0; }); }
    // Finds the report by its title, first among the top-level windows and then among the wizard's
    // dialogs, so its parent does not matter. Returns null when there is none.
    QWidget* report() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->windowTitle() == QStringLiteral("Rescan Segy Error Report")) return w;
        for (auto* w : wizard->findChildren<QDialog*>())
            if (w->windowTitle() == QStringLiteral("Rescan Segy Error Report")) return w;
        return nullptr;
    }

    PrompterScope prompts;
    std::shared_ptr<FakeHeaders> headers;
    std::shared_ptr<FileOperations> previous;
    std::shared_ptr<ThemesModel> previousThemes;
    QPointer<UploadWizard2> wizard;
    int infoChanged = 0;
};

TEST_F(UploadSegyRescanTest, EveryFileIsRescannedWithTheCorrectedSettingsAndAFailingOneKeepsItsOwn) {
    auto first = segyFile("a.sgy"), second = segyFile("b.sgy"), bad = segyFile("bad.sgy");
    auto plain = boost::make_shared<ClientGeometry>();
    plain->name = "not from a file";
    take({first, plain, second, bad});
    // Keeps the pointer, so the end of the test can tell that the failed file still has the same
    // settings object and not just equal values.
    const auto badSettings = bad->segySettings;
    select({0});
    // What the dialog writes before it asks for the rescan.
    first->segySettings->inline_no_bidx = 17;
    first->segySettings->y_ensemble_bidx = 201;
    wizard->RescanAllSegyWithInfo();
    ASSERT_TRUE(rescanDone());
    EXPECT_FALSE(headers->onGuiThread);
    // Three requests for four objects: the one without a file is passed over, and the failing file
    // is still asked for.
    ASSERT_EQ(headers->asked.size(), 3u);
    // The failing file too is asked for with location 17, although its own settings must stay as
    // they were.
    for (const auto& asked : headers->asked) EXPECT_EQ(asked.inline_no_bidx, 17);
    // The requests follow the order of the list, so the second one is for b.sgy and carries that
    // file's path, not the path of the selected a.sgy.
    EXPECT_EQ(headers->asked[1].file_path, "b.sgy");
    for (const auto& file : {first, second}) {
        SCOPED_TRACE(file->name);
        EXPECT_EQ(file->segySettings->samples_z, 99);
        EXPECT_EQ(file->segySettings->file_path, file->name);  // each keeps its own file
        EXPECT_EQ(file->segySettings->inline_no_bidx, 17);      // the asked byte locations win
        // The test sets no value here: 181 is what the selected object's settings already held,
        // and it must win over the 3 from the fake reader.
        EXPECT_EQ(file->segySettings->x_ensemble_bidx, 181);
        EXPECT_EQ(file->segySettings->y_ensemble_bidx, 201);
    }
    EXPECT_EQ(bad->segySettings, badSettings);
    EXPECT_EQ(bad->segySettings->samples_z, 10);
    EXPECT_EQ(infoChanged, 1);
    QWidget* shown = report();
    ASSERT_NE(shown, nullptr);
    auto* failed = shown->findChild<QTableWidget*>(QStringLiteral("reportFailedTable"));
    ASSERT_NE(failed, nullptr);
    ASSERT_EQ(failed->rowCount(), 1);
    // The columns are the file, the kind of failure and the text of the exception; a plain
    // std::runtime_error is listed as "Other".
    EXPECT_EQ(failed->item(0, 0)->text(), QStringLiteral("bad.sgy"));
    EXPECT_EQ(failed->item(0, 1)->text(), QStringLiteral("Other"));
    EXPECT_EQ(failed->item(0, 2)->text(), QStringLiteral("cannot read the binary header of bad.sgy"));
}

// A rescan that "cancel all" stops before a pool thread takes it up read no file: every file keeps
// its settings and the report names each as interrupted.
TEST_F(UploadSegyRescanTest, ARescanCancelledBeforeItRunsReportsEveryFileAsInterrupted) {
    auto first = segyFile("a.sgy"), second = segyFile("b.sgy");
    take({first, second});
    select({0});
    {
        // Occupies the pool's one thread, so the rescan has to wait in the queue. The order
        // matters: queue the rescan, interrupt it, and only then release the thread to take it up.
        KYR::ClientGUI::testing::OnePoolThread pool(true);
        wizard->RescanAllSegyWithInfo();
        TaskManager::getInstance()->InterruptAll();
        pool.release();
        // SegyInfoChanged is expected after a cancelled rescan as well; without it this wait would
        // time out.
        ASSERT_TRUE(rescanDone());
    }
    EXPECT_TRUE(headers->asked.empty());
    EXPECT_EQ(first->segySettings->samples_z, 10);
    EXPECT_EQ(second->segySettings->samples_z, 10);
    QWidget* shown = report();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(KYR::ClientGUI::testing::failedRows(*shown),
              (QStringList{"a.sgy: Task Interrupted", "b.sgy: Task Interrupted"}));
}

TEST_F(UploadSegyRescanTest, OnlyOneSelectedSegyObjectStartsARescanAndSuccessShowsNoReport) {
    auto first = segyFile("a.sgy"), second = segyFile("b.sgy");
    auto other = segyFile("c.sgy");
    other->fileFormat = 27;  // settings, but not read as SEG-Y
    take({first, second, other});
    // Three selections that must start nothing: none, two objects at once, and one object whose
    // file format is 27.
    for (auto rows : {std::initializer_list<int>{}, {0, 1}, {2}}) {
        select(rows);
        wizard->RescanAllSegyWithInfo();
        EXPECT_EQ(TaskManager::getInstance()->runningTaskCount(), 0);
    }
    EXPECT_TRUE(headers->asked.empty());
    select({1});
    wizard->RescanAllSegyWithInfo();
    ASSERT_TRUE(rescanDone());
    EXPECT_EQ(headers->asked.size(), 3u);  // every object with settings, whatever its file type
    EXPECT_EQ(report(), nullptr);
    EXPECT_EQ(infoChanged, 1);
}

TEST_F(UploadSegyRescanTest, TheOverviewOpensTheSettingsOfOneSegyObjectAndKeepsItsSampleInterval) {
    auto line = segyFile("line.sgy", GT::Segy2D), cube = segyFile("cube.sgy");
    take({line, cube, boost::make_shared<ClientGeometry>()});
    wizard->show();
    auto* button = wizard->m_statistics->btn_SEGY;
    struct Case {
        std::initializer_list<int> rows;
        bool visible;
    };
    // The button shows for exactly one selected object with SEG-Y settings, line or cube. It is
    // hidden for the object without a file and for two selected at once.
    for (const auto& c : {Case{{0}, true}, Case{{1}, true}, Case{{2}, false}, Case{{0, 1}, false}}) {
        select(c.rows);
        EXPECT_EQ(button->isVisibleTo(wizard), c.visible);
    }
    select({0});
    button->click();
    auto dialogs = wizard->findChildren<SEGYSettingsDialog*>();
    ASSERT_EQ(dialogs.size(), 1);
    SEGYSettingsDialog* dialog = dialogs.front();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    // The same pointer, not a copy: the dialog works on the settings of the object itself.
    EXPECT_EQ(dialog->getInfo(), line->segySettings);
    // "Rescan all with Settings" reaches the wizard, which rescans both files.
    dialog->btnRescanAll->click();
    ASSERT_TRUE(rescanDone());
    EXPECT_EQ(headers->asked.size(), 2u);
    EXPECT_EQ(cube->segySettings->samples_z, 99);
    // Closing leaves the sample interval on the object, written with 17 digits.
    QPointer<SEGYSettingsDialog> watched = dialog;
    dialog->reject();
    // 0.1 has no exact binary form, and 17 significant digits are enough to read the same double
    // back, hence the trailing 1.
    EXPECT_EQ(line->objectProperties.at("m_sample_interval"), "0.10000000000000001");
    ASSERT_TRUE(waitFor([&] {
        // A deleteLater() call is carried out by a DeferredDelete event, which Qt may hold back
        // while a test runs its own waiting loop. Sending these events here lets the dialog really
        // go away.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return watched.isNull();
    }));
}

}  // namespace
