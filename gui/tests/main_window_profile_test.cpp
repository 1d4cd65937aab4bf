// The main window's upload of geological profiles over a fake server: the upload entry with a
// profile class runs the profile browser (scripted through the prompter and a scripted header
// reader) and uploads or updates what it collected under a new commit; a collected profile goes up
// with its position line as geometry file and the rest as its settings; a refusal is shown; a
// profile without a position line is refused before anything is sent.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/kyr_dialog.h"
#include "kyr_gui/main_window/main_window.h"
#include "kyr_gui/upload/profile_browser.h"
#include "kyr_gui/frame/shared_models.h"
#include "kyr_gui/frame/task.h"

#include "class_table_support.h"
#include "support.h"

#include "kyr_api-3/core_file_operations.h"
#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/fake_network.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolButton>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::PrompterScope;
using KYR::ClientGUI::testing::connectAndWaitForClasses;
using KYR::ClientGUI::testing::waitFor;
namespace G = KYR::Geometry;
namespace ex = KYR::exceptions;
using GT = G::GeometryTypes;

/// Shapefile headers by path: every known file holds lines with these attributes.
class ScriptedHeaders : public FileOperations {
public:
    std::map<std::string, ParsedFeatureHeader> headers;
    SEGYInfoPtr ParseSEGYHeader(const std::string&) override { return {}; }
    SEGYInfoPtr ParseSEGYHeaderWithOptions(const SEGYInfo&) override { return {}; }
    ParsedFeatureHeaderListPtr ParseGeneralFeatureHeader(const std::string& path, int, G::GeometryTypes) override {
        auto list = boost::make_shared<ParsedFeatureHeaderList>();
        if (const auto it = headers.find(path); it != headers.end()) list->push_back(it->second);
        return list;
    }
};

// Counts the reloads of one feature class that the catalog announces until stop().
class ClassReloads {
public:
    explicit ClassReloads(const FeatureClassDesc& cls)
        : m_watch(QObject::connect(Catalog::getInstance(), &Catalog::FeaturesModified,
                                   [this, id = cls.getId()](const FeatureClassDesc& c) { m_count += c.getId() == id; })) {}
    ~ClassReloads() { stop(); }
    ClassReloads(const ClassReloads&) = delete;
    ClassReloads& operator=(const ClassReloads&) = delete;
    void stop() { QObject::disconnect(m_watch); }
    int count() const { return m_count; }

private:
    int m_count = 0;
    QMetaObject::Connection m_watch;
};

class ProfileUploadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        previousFiles = FileOperations::install(files);
        server = FakeServer::create();
        server->addUser("alice", "secret");
        auto alice = server->connection("alice", "secret");
        alice->connect();
        FeatureClassDetailedDesc cls;
        cls.name = "sections";
        cls.owner = alice->GetOwners()->front();
        cls.setGeomtype(GT::Profile);
        auto line = boost::make_shared<SubfeatureKind>();
        line->name = "Position Line";
        line->required = true;
        line->positionLine = true;
        auto horizon = boost::make_shared<SubfeatureKind>();
        horizon->name = "Horizon";
        horizon->required = true;
        auto depth = boost::make_shared<ObjectPropertyDesc>();
        depth->name = "depth";
        depth->type = KYR::DataType::Double;
        horizon->objectProperties["depth"] = depth;
        cls.subfeatureKinds = {line, horizon};
        sections = alice->CreateFeatureClass(cls);
        G::ClientGeometry existing;
        existing.name = "line 7";
        existing.geometryType = GT::Profile;
        existing.vertices = {{0, 0, 0}, {10, 0, 0}};
        line7 = alice->UploadNewFeature(existing, *sections, KYR::kInvalidId, false);

        previousFactory = NetworkInterface::setConnectionFactory(
            [s = server](const EndPointPtr& endPoint) { return NetworkPtr(new FakeNetwork(s, endPoint)); });
        window = std::make_unique<QtClientMainWindow>();
        Catalog::getInstance()->setMainWidget(window.get());
        ASSERT_TRUE(connectAndWaitForClasses(*window, QStringLiteral("alice"), QStringLiteral("secret")));
        window->toggleUploadButtonToUpload(true);
        // The line's SRS is unlisted: the browser takes it from the file's PROJ text.
        lineFile = file("line.shp", {}, 25832, "+proj=utm +zone=32 +ellps=GRS80 +units=m +no_defs");
        horizonFile = file("horizon.shp", {"Depth", "ID"});
    }

    void TearDown() override {
        waitFor([&] { return idle(); });
        window.reset();
        Catalog::getInstance()->dropConnections();
        Catalog::getInstance()->setMainWidget(nullptr);
        NetworkInterface::setConnectionFactory(previousFactory);
        FileOperations::install(previousFiles);
    }

    static bool idle() { return TaskManager::getInstance()->runningTaskCount() == 0; }

    /// An existing file whose header the reader knows, with double attributes of these names.
    QString file(const char* name, std::initializer_list<const char*> attributes, std::uint32_t epsg = 0,
                 std::string proj4 = {}) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        ParsedFeatureHeader h;
        for (const char* attribute : attributes) {
            ParsedFeatureHeader::Attribute a;
            a.desc = boost::make_shared<TableAttributeDesc>(attribute, "", KYR::DataType::Double, 1, false, "", -1, -1);
            h.attributes[attribute] = a;
        }
        h.epsgCode = epsg;
        h.proj4 = std::move(proj4);
        files->headers[path.toStdString()] = h;
        return path;
    }

    /// The class attribute id of the horizons' depth, as the server gave it.
    KYR::Id depthId() {
        const auto detailed = Catalog::getInstance()->getDetailedDesc(*sections);
        for (const auto& kind : detailed->getSubfeatureKinds())
            if (kind && kind->name == "Horizon") return kind->objectProperties.at("depth")->id;
        ADD_FAILURE() << "no horizon kind";
        return KYR::kInvalidId;
    }

    std::vector<FakeServer::Request> profileRequests() {
        std::vector<FakeServer::Request> found;
        for (auto& r : server->requests())
            if (r.operation == "UploadNewFeature" || r.operation == "InstantUpdateFeature") found.push_back(std::move(r));
        return found;
    }

    void checkSections() {
        Catalog::getInstance()->getFeatureSelectionModel()->SetCheckedByFeatureClass(*sections, true, nullptr);
    }

    QTemporaryDir dir;
    std::shared_ptr<ScriptedHeaders> files = std::make_shared<ScriptedHeaders>();
    std::shared_ptr<FileOperations> previousFiles;
    FakeServerPtr server;
    FeatureClassDescPtr sections;
    FeatureDescPtr line7;
    NetworkInterface::ConnectionFactory previousFactory;
    PrompterScope prompter;
    std::unique_ptr<QtClientMainWindow> window;
    QString lineFile, horizonFile;
};

// The upload button with a profile class checked: the browser collects the profile (or is
// cancelled), the window sends what it returned, as a new feature or as the update it names.
TEST_F(ProfileUploadTest, TheUploadEntryRunsTheProfileBrowserAndSendsWhatItCollected) {
    struct Case {
        const char* what;
        bool accept;
        bool update;
    };
    const Case cases[] = {{"cancelled", false, false}, {"new profile", true, false}, {"update of line 7", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto commits = server->callCount("BeginCommit");
        const auto requests = profileRequests().size();
        QString title;
        prompter->fileAnswers = {lineFile, horizonFile};
        prompter->dialogAnswers.push_back([&](QDialog& shown) {
            title = shown.windowTitle();
            auto* widget = dynamic_cast<BrowseGeologicalProfileWidget*>(dynamic_cast<KYRDialog&>(shown).getContent());
            EXPECT_TRUE(widget);
            if (!c.accept || !widget) return int(QDialog::Rejected);
            widget->lineEditName->setText(QStringLiteral(" line 8 "));
            // Each file's header is read as a task; its answer comes through the event loop.
            widget->toolButtonBrowseLocationFile->click();
            EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
            widget->browseButton("Horizon")->click();
            EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
            EXPECT_TRUE(widget->radioButtonFileSrs->isChecked());
            widget->doubleSpinBoxTolerance->setValue(0.25);
            widget->doubleSpinBoxExaggeration->setValue(2.5);
            if (c.update) {
                widget->checkBoxUpdate->setChecked(true);
                widget->comboBoxUpdate->setCurrentIndex(widget->comboBoxUpdate->findText(QStringLiteral("line 7")));
            }
            widget->plainTextEditCommitMessage->setPlainText(QStringLiteral("profile 8"));
            return KYR::ClientGUI::testing::acceptAndTakeAnswers(shown);
        });
        checkSections();
        window->uploadIntoSelectedClasses();
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        EXPECT_EQ(title, QStringLiteral("Upload Geological Profile"));
        // The checks are gone whatever the browser did.
        const auto checked = Catalog::getInstance()->getFeatureSelectionModel()->getClasses();
        EXPECT_TRUE(!checked || checked->empty());
        EXPECT_TRUE(prompter->messages.empty()) << prompter->messages.back().text.toStdString();
        if (!c.accept) {
            EXPECT_EQ(server->callCount("BeginCommit"), commits);
            EXPECT_EQ(profileRequests().size(), requests);
            continue;
        }
        EXPECT_EQ(server->callCount("BeginCommit"), commits + 1);
        const auto sent = profileRequests();
        ASSERT_EQ(sent.size(), requests + 1);
        const auto& request = sent.back();
        EXPECT_EQ(request.operation, c.update ? "InstantUpdateFeature" : "UploadNewFeature");
        if (c.update) {
            EXPECT_EQ(request.geometryIds, std::vector<KYR::Id>{line7->geometryId});
        }
        EXPECT_EQ(request.path, lineFile.toStdString());
        // The automatic mapping leaves the file's ID out; the position line has no attributes.
        EXPECT_EQ(request.text, "position line: Position Line\n"
                                "mapping Horizon: Depth=" + std::to_string(depthId()) + "\n"
                                "mapping Position Line:\n"
                                "file Horizon: " + horizonFile.toStdString() + "\n"
                                "line check margin: 0.25\n"
                                "exaggeration: 2.5");
    }
    const auto listed = server->connection("alice", "secret");
    listed->connect();
    EXPECT_EQ(listed->ListAllFeatures(*sections)->size(), 2u);  // the update added none
}

// A collected profile: what reaches the server, a refusal shown as the upload's error, and a
// profile without a position line refused before anything is sent.
TEST_F(ProfileUploadTest, ACollectedProfileGoesUpWithItsSettingsOrItsRefusalIsShown) {
    GeologicalProfileInfo collected;
    collected.name = "line 9";
    collected.commitMessage = "profile 9";
    collected.files = {{"Position Line", lineFile.toStdString()}, {"Horizon", horizonFile.toStdString()}};
    collected.attributeMapping = {{"Horizon", {{"Depth", 41}}}};
    collected.exaggeration = 3;

    struct Case {
        const char* what;
        std::optional<std::int32_t> update;
        const char* refused;  // the operation the server refuses, or null
    };
    const std::string horizon = horizonFile.toStdString();
    const Case cases[] = {
        {"upload, every line kept", std::nullopt, nullptr},
        {"update", std::int32_t(line7->geometryId), nullptr},
        {"refused upload", std::nullopt, "UploadNewFeature"},
        {"refused update", std::int32_t(line7->geometryId), "InstantUpdateFeature"},
        {"refused commit", std::nullopt, "BeginCommit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.refused) server->failNextWith<ex::KYRRuntimeException>(c.refused, "no space left");
        const auto requests = profileRequests().size();
        const auto messages = prompter->messages.size();
        ClassReloads reloads(*sections);
        GeologicalProfileInfo info = collected;
        info.updateFeatureId = c.update;
        window->uploadProfile(*sections, info);
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        if (!c.refused) {
            EXPECT_TRUE(waitFor([&] { return reloads.count() == 1; }));  // the class is reloaded
        }
        QCoreApplication::processEvents();
        reloads.stop();
        if (c.refused) {
            EXPECT_EQ(reloads.count(), 0);
            ASSERT_EQ(prompter->messages.size(), messages + 1);
            EXPECT_EQ(prompter->messages.back().title, QStringLiteral("Error"));
            EXPECT_EQ(prompter->messages.back().text, QStringLiteral("Error during upload of geological profile: no space left"));
            EXPECT_EQ(profileRequests().size(), requests);
            continue;
        }
        EXPECT_EQ(prompter->messages.size(), messages);
        const auto sent = profileRequests();
        ASSERT_EQ(sent.size(), requests + 1);
        EXPECT_EQ(sent.back().operation, c.update ? "InstantUpdateFeature" : "UploadNewFeature");
        EXPECT_EQ(sent.back().path, lineFile.toStdString());
        EXPECT_EQ(sent.back().text, "position line: Position Line\nmapping Horizon: Depth=41\nfile Horizon: " + horizon +
                                        "\nline check margin: none\nexaggeration: 3");
    }

    // "Cancel all" before a pool thread takes the upload up: nothing is sent, no commit opened,
    // the class is not reloaded, and a box says that the profile was not uploaded.
    {
        const auto commits = server->callCount("BeginCommit");
        const auto requests = profileRequests().size();
        const auto messages = prompter->messages.size();
        ClassReloads reloads(*sections);
        {
            KYR::ClientGUI::testing::OnePoolThread pool(true);
            window->uploadProfile(*sections, collected);
            TaskManager::getInstance()->InterruptAll();
            pool.release();
            ASSERT_TRUE(waitFor([&] { return idle(); }));
        }
        QCoreApplication::processEvents();
        reloads.stop();
        EXPECT_EQ(reloads.count(), 0);
        EXPECT_EQ(server->callCount("BeginCommit"), commits);
        EXPECT_EQ(profileRequests().size(), requests);
        ASSERT_EQ(prompter->messages.size(), messages + 1);
        EXPECT_EQ(prompter->messages.back().title, QStringLiteral("Upload cancelled"));
        EXPECT_EQ(prompter->messages.back().text,
                  QStringLiteral("The upload of geological profile \"line 9\" was cancelled before it started: nothing was "
                                 "uploaded."));
    }

    // "Cancel all" while the server opens the commit: the commit exists, the profile is not sent,
    // the class is not reloaded, and the box names the commit.
    for (const auto update : {std::optional<std::int32_t>(), std::optional<std::int32_t>(std::int32_t(line7->geometryId))}) {
        SCOPED_TRACE(update ? "update" : "upload");
        const auto commits = server->callCount("BeginCommit");
        const int sends = server->callCount("UploadNewFeature") + server->callCount("InstantUpdateFeature");
        const auto requests = profileRequests().size();
        const auto messages = prompter->messages.size();
        ClassReloads reloads(*sections);
        GeologicalProfileInfo info = collected;
        info.updateFeatureId = update;
        server->block("BeginCommit");
        window->uploadProfile(*sections, info);
        ASSERT_TRUE(server->waitUntilBlocked("BeginCommit", 1, std::chrono::seconds(10)));
        TaskManager::getInstance()->InterruptAll();
        server->release("BeginCommit");
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        QCoreApplication::processEvents();
        reloads.stop();
        EXPECT_EQ(reloads.count(), 0);
        EXPECT_EQ(server->callCount("BeginCommit"), commits + 1);
        EXPECT_EQ(server->callCount("UploadNewFeature") + server->callCount("InstantUpdateFeature"), sends);
        EXPECT_EQ(profileRequests().size(), requests);
        const auto listed = server->connection("alice", "secret");
        listed->connect();
        const auto made = listed->ListCommits();
        ASSERT_FALSE(made->empty());
        KYR::Id newest = KYR::kInvalidId;
        for (const auto& c : *made) newest = std::max(newest, c->key);
        ASSERT_EQ(prompter->messages.size(), messages + 1);
        EXPECT_EQ(prompter->messages.back().title, QStringLiteral("Upload cancelled"));
        EXPECT_EQ(prompter->messages.back().text,
                  QStringLiteral("The upload of geological profile \"line 9\" was cancelled: its commit %1 was created, but "
                                 "nothing was uploaded.")
                      .arg(newest));
    }

    // Without a position line nothing is sent and no commit is opened.
    const auto commits = server->callCount("BeginCommit");
    const auto requests = profileRequests().size();
    GeologicalProfileInfo lineless = collected;
    lineless.files.erase("Position Line");
    try {
        window->uploadProfile(*sections, lineless);
        ADD_FAILURE() << "a profile without a position line was sent";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "invalid map<K, T> key");
    }
    EXPECT_TRUE(idle());
    EXPECT_EQ(server->callCount("BeginCommit"), commits);
    EXPECT_EQ(profileRequests().size(), requests);
}

}  // namespace
