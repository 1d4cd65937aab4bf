// Clicks that start a read of a local file whose length has no bound (a shapefile's feature
// headers, a dropped geometry file, a SEG-Y scan) keep the window they were clicked in alive: the read runs off the GUI
// thread while the event loop keeps turning, the window shows that it works and offers Stop, and
// the answer lands in the window once the read has ended. The reader is held until the test lets
// it go, so a long read is a held one, never a slow one.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/server_wait.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/sections/segy_settings.h"
#include "kyr_gui/colors/color_models.h"
#include "kyr_gui/upload/profile_browser.h"
#include "kyr_gui/upload/upload_geometry_model.h"
#include "kyr_gui/upload/upload_wizard.h"

#include "kyr_api-3/file_records.h"

#include "support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QUrl>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <boost/make_shared.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::PrompterScope;
using KYR::ClientGUI::testing::waitFor;
namespace G = KYR::Geometry;

/// Holds every read until the test releases it. A read on the GUI thread is only noted and let
/// through at once: holding it there would hang the test instead of failing it.
class Hold {
public:
    void hold() {
        std::unique_lock lock(m_mutex);
        ++m_entered;
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
            m_onGuiThread = true;
            return;
        }
        m_changed.wait_for(lock, std::chrono::seconds(60), [this] { return m_released; });
    }
    void release() {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    int entered() {
        std::lock_guard lock(m_mutex);
        return m_entered;
    }
    bool readOnGuiThread() {
        std::lock_guard lock(m_mutex);
        return m_onGuiThread;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_entered = 0;
    bool m_released = false;
    bool m_onGuiThread = false;
};

/// Header reads and SEG-Y scans, each held.
class HeldReads : public FileOperations {
public:
    explicit HeldReads(std::shared_ptr<Hold> hold) : m_hold(std::move(hold)) {}
    SEGYInfoPtr ParseSEGYHeader(const std::string& path) override {
        m_hold->hold();
        auto info = boost::make_shared<SEGYInfo>();
        info->file_path = path;
        info->samples_z = 7;
        return info;
    }
    SEGYInfoPtr ParseSEGYHeaderWithOptions(const SEGYInfo& settings) override {
        m_hold->hold();
        auto info = boost::make_shared<SEGYInfo>(settings);
        info->samples_z = 7;
        return info;
    }
    ParsedFeatureHeaderListPtr ParseGeneralFeatureHeader(const std::string&, int, G::GeometryTypes) override {
        m_hold->hold();
        ParsedFeatureHeader header;
        ParsedFeatureHeader::Attribute attribute;
        attribute.desc = boost::make_shared<TableAttributeDesc>("depth", "", KYR::DataType::Double, 1, false, "", -1, -1);
        header.attributes["depth"] = attribute;
        auto list = boost::make_shared<ParsedFeatureHeaderList>();
        list->push_back(header);
        return list;
    }

private:
    std::shared_ptr<Hold> m_hold;
};

/// Geometry file reads, each held; a point set file gives one object named after the file.
class HeldGeometries : public GeometryFileReader {
public:
    explicit HeldGeometries(std::shared_ptr<Hold> hold) : m_hold(std::move(hold)) {}
    std::vector<G::ClientGeometryPtr> read(const std::string& path, int, G::GeometryTypes type) override {
        if (type != G::GeometryTypes::PointSet) return {};
        m_hold->hold();
        auto geometry = boost::make_shared<G::ClientGeometry>();
        geometry->name = std::filesystem::path(path).stem().string();
        geometry->geometryType = type;
        geometry->vertices = {{0, 0, 0}};
        return {geometry};
    }

private:
    std::shared_ptr<Hold> m_hold;
};

/// How the clicked window shows the read while it runs.
enum class Shows {
    SignWithStop,  ///< a sign with Stop over the window, whose controls wait
    BlockingTask,  ///< a blocking task: the main window's "Task" window with its Stop
};

/// One user action: the window it is clicked in, the click, and whether its answer arrived.
struct Action {
    QWidget* window = nullptr;
    std::function<void()> click;
    std::function<bool()> answered;
    std::shared_ptr<void> keep;  // what the window needs to live
};

struct Row {
    const char* name;
    Shows shows;
    std::function<Action(const QString& folder)> make;
};

boost::shared_ptr<G::FileWrappingGeometry> segyGeometry(const std::string& path) {
    auto info = boost::make_shared<SEGYInfo>();
    info->file_path = path;
    info->samples_z = 50;
    auto geometry = boost::make_shared<G::FileWrappingGeometry>();
    geometry->filePath = path;
    geometry->segySettings = info;
    return geometry;
}

Action segyRescan(const QString& folder, bool withSettings) {
    const std::string path = (folder + QStringLiteral("/volume.sgy")).toStdString();
    auto geometry = segyGeometry(path);
    auto dialog = std::make_shared<SEGYSettingsDialog>(nullptr, geometry, false);
    QPushButton* button = withSettings ? dialog->btnRescan : dialog->btnRescanDefault;
    return {dialog.get(), [button] { button->click(); }, [geometry] { return geometry->segySettings->samples_z == 7; },
            std::shared_ptr<void>(dialog, dialog.get())};
}

class LocalWorkResponsiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        previous = FileOperations::install(std::make_shared<HeldReads>(hold));
        GeometryFileReader::install(std::make_shared<HeldGeometries>(hold));
        previousThemes = Catalog::getInstance()->getThemesModel();
        Catalog::getInstance()->setThemesModel(std::make_shared<ThemesModel>());
        admin->connect();
        KYR::ClientGUI::testing::connectCatalog(admin);
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    }
    void TearDown() override {
        hold->release();
        EXPECT_TRUE(KYR::ClientGUI::testing::settled());
        FileOperations::install(previous);
        GeometryFileReader::install(nullptr);
        Catalog::getInstance()->setThemesModel(previousThemes);
        Catalog::getInstance()->dropConnections();
    }

    /// A profile class with one line kind besides the position line.
    FeatureClassDetailedDescPtr profileClass() {
        FeatureClassDetailedDesc cls;
        cls.name = "sections";
        cls.owner = admin->GetOwners()->front();
        cls.setGeomtype(G::GeometryTypes::Profile);
        for (const char* name : {"Position Line", "Horizon"}) {
            auto kind = boost::make_shared<SubfeatureKind>();
            kind->name = name;
            kind->required = true;
            kind->geometryType = G::GeometryTypes::MultiLine;
            cls.subfeatureKinds.push_back(kind);
        }
        auto created = admin->CreateFeatureClass(cls);
        auto detailed = boost::make_shared<FeatureClassDetailedDesc>(cls);
        detailed->id = created->id;
        detailed->owner = created->owner;
        return detailed;
    }

    Action profileFile(const QString& directory) {
        auto widget = std::make_shared<BrowseGeologicalProfileWidget>(nullptr);
        widget->setTargetFeatureClass(profileClass());
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        const QString path = directory + QStringLiteral("/horizons.shp");
        prompter->fileAnswers.push_back(path);
        QToolButton* button = widget->browseButton("Horizon");
        QLineEdit* edit = widget->fileEdit("Horizon");
        return {widget.get(), [button] { button->click(); }, [edit, path] { return edit->text() == path; },
                std::shared_ptr<void>(widget, widget.get())};
    }

    /// A file dropped on the upload wizard that holds an object already.
    static Action wizardDrop(const QString& directory) {
        auto wizard = std::make_shared<UploadWizard2>();
        auto first = boost::make_shared<G::ClientGeometry>();
        first->name = "first";
        first->geometryType = G::GeometryTypes::PointSet;
        first->vertices = {{0, 0, 0}};
        auto list = boost::make_shared<UploadGeometryList>();
        list->emplace_back(boost::make_shared<UploadTargetInformation>(std::nullopt), first);
        wizard->setGeometries(list);
        const QString path = directory + QStringLiteral("/wells.vs");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        UploadWizard2* window = wizard.get();
        const auto drop = [window, path] {
            QMimeData data;
            data.setUrls({QUrl::fromLocalFile(path)});
            // A drop follows the drag's entry, which the wizard accepts once it holds objects.
            QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(window, &enter);
            EXPECT_TRUE(enter.isAccepted());
            QDropEvent event(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(window, &event);
        };
        return {window, drop, [window] { return window->getModel() && window->getModel()->rowCount() == 2; },
                std::shared_ptr<void>(wizard, window)};
    }

    QTemporaryDir folder;
    std::shared_ptr<Hold> hold = std::make_shared<Hold>();
    std::shared_ptr<FileOperations> previous;
    std::shared_ptr<ThemesModel> previousThemes;
    FakeServerPtr server = FakeServer::create();
    boost::shared_ptr<FakeNetwork> admin = server->connection("admin", "admin");
    PrompterScope prompter;
};

/// The task whose work runs now, or null.
Task* runningTask() {
    auto* tasks = TaskManager::getInstance();
    for (int row = 0; row < tasks->rowCount(); ++row)
        if (Task* task = tasks->IndexToTask(tasks->index(row, 0))) return task;
    return nullptr;
}

TEST_F(LocalWorkResponsiveTest, AHeldLocalReadLeavesTheClickedWindowAliveWithItsStop) {
    const Row rows[] = {
        {"profile browser: choosing a line file reads its feature headers", Shows::SignWithStop,
         [this](const QString& dir) { return profileFile(dir); }},
        {"upload wizard: a dropped file is read", Shows::SignWithStop,
         [](const QString& dir) { return wizardDrop(dir); }},
        {"SEG-Y settings: Rescan", Shows::BlockingTask, [](const QString& dir) { return segyRescan(dir, true); }},
        {"SEG-Y settings: Rescan with defaults", Shows::BlockingTask,
         [](const QString& dir) { return segyRescan(dir, false); }},
    };
    // A failed check ends its row, not the walk.
    const auto walk = [this](const Row& row) {
        hold = std::make_shared<Hold>();
        FileOperations::install(std::make_shared<HeldReads>(hold));
        GeometryFileReader::install(std::make_shared<HeldGeometries>(hold));
        Action action = row.make(folder.path());
        action.window->resize(600, 400);
        action.window->show();
        // Ticks on the GUI thread: they come only while its event loop turns.
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
        timer.start(10);

        action.click();
        ASSERT_TRUE(waitFor([&] { return hold->entered() > 0; }, 10000)) << "the click read nothing";
        EXPECT_FALSE(hold->readOnGuiThread()) << "the read ran on the GUI thread: the window froze while it ran";
        const int before = ticks;
        EXPECT_TRUE(waitFor([&] { return ticks >= before + 5; }, 10000)) << "the event loop stood still during the read";

        Task* task = runningTask();
        ASSERT_TRUE(task) << "the read runs as no task: no progress and no Stop";
        if (row.shows == Shows::SignWithStop) {
            EXPECT_TRUE(task->isStoppable());
            QWidget* sign = nullptr;
            EXPECT_TRUE(waitFor([&] {
                const auto signs = serverWaitSigns(action.window);
                return !signs.isEmpty() && (sign = signs.front());
            }, 10000)) << "no sign over the clicked window";
            if (sign) {
                auto* stop = sign->findChild<QPushButton*>(QLatin1String(kServerWaitStopName));
                ASSERT_TRUE(stop);
                EXPECT_TRUE(stop->isVisible() && stop->isEnabled());
            }
        } else {
            // The "Task" window's Stop stops every blocking task, whatever its own flag says.
            EXPECT_TRUE(task->isBlocking());
            EXPECT_EQ(TaskManager::getInstance()->blockingTaskCount(), 1);
        }
        EXPECT_FALSE(action.answered()) << "the answer came before the read ended";

        hold->release();
        EXPECT_TRUE(waitFor(action.answered, 10000)) << "the read's answer never reached the window";
        EXPECT_TRUE(KYR::ClientGUI::testing::settled());
        timer.stop();
        action.window->close();
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        walk(row);
        hold->release();
        EXPECT_TRUE(KYR::ClientGUI::testing::settled());
    }
}

// Stop on the sign over the profile browser ends the wait at once; the row keeps what it had, and
// the header that comes later is dropped.
TEST_F(LocalWorkResponsiveTest, AStoppedHeaderReadLeavesTheProfileRowAsItWas) {
    Action action = profileFile(folder.path());
    action.window->resize(600, 400);
    action.window->show();
    auto* widget = static_cast<BrowseGeologicalProfileWidget*>(action.window);
    action.click();
    ASSERT_TRUE(waitFor([&] { return hold->entered() > 0; }, 10000));
    ASSERT_FALSE(hold->readOnGuiThread());
    QWidget* sign = nullptr;
    ASSERT_TRUE(waitFor([&] {
        const auto signs = serverWaitSigns(action.window);
        return !signs.isEmpty() && (sign = signs.front());
    }, 10000));
    auto* stop = sign->findChild<QPushButton*>(QLatin1String(kServerWaitStopName));
    ASSERT_TRUE(stop);
    stop->click();
    EXPECT_TRUE(waitFor([&] { return serverWaitSigns(action.window).isEmpty(); }, 10000));
    hold->release();
    EXPECT_TRUE(KYR::ClientGUI::testing::settled());
    EXPECT_TRUE(widget->fileEdit("Horizon")->text().isEmpty());
    EXPECT_TRUE(widget->browseButton("Horizon")->isEnabled()) << "the row stayed locked after its stopped read";
    EXPECT_TRUE(prompter->messages.empty()) << "a stopped read was told as a failure";
}

}  // namespace
