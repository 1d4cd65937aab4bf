// The upload wizard over the in-memory server: the object list's rows and tool tips, readiness,
// one commit per wizard with the batch confirmation, a row failing mid-batch, closing with the
// temporary locks, and the main window's upload entry that opens the wizard.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/colors/color_models.h"
#include "kyr_gui/frame/commit_message_widget.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/feature_classes/feature_selector.h"
#include "kyr_gui/main_window/main_window.h"
#include "kyr_gui/upload/object_property_match_model.h"
#include "kyr_gui/frame/async_connection.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/frame/task_report.h"
#include "kyr_gui/upload/upload_geometry_model.h"
#include "kyr_gui/upload/upload_list_items.h"
#include "kyr_gui/frame/srs_widgets.h"
#include "kyr_gui/upload/upload_widgets.h"
#include "kyr_gui/upload/upload_wizard.h"

#include "kyr_api-3/archives.h"
#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"

#include "console_recorder.h"
#include "grpc_support.h"
#include "support.h"
#include "screenshot_support.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QFont>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QGridLayout>
#include <QImage>
#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QSequentialIterable>
#include <QStyleOptionViewItem>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QUrl>
#include <QListView>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocumentFragment>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>

using KYR::ClientGUI::testing::ConsoleRecorder;
using KYR::ClientGUI::testing::OnePoolThread;

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::chooseFeatureClass;
using KYR::ClientGUI::testing::ScriptedPrompter;
using KYR::ClientGUI::testing::shownDialog;
using KYR::ClientGUI::testing::waitFor;
using KYR::Geometry::ClientGeometry;
using KYR::Geometry::ClientGeometryPtr;
using KYR::Geometry::FileWrappingGeometry;
using KYR::Geometry::NullGeometry;
using KYR::Geometry::SRS;
using KYR::Utils::Console;
namespace ex = KYR::exceptions;
using GT = KYR::Geometry::GeometryTypes;

/// Answers like the scripted prompter and ticks every offered check box while `tick` is set.
struct TickingPrompter : ScriptedPrompter {
    // This is written into the check box state of each message that offers a box and stays in
    // force until a test changes it. The batch test sets it right before the confirmation it wants
    // to silence and clears it again before the next upload, so that the later silence cannot come
    // from a second tick.
    bool tick = false;
    QMessageBox::StandardButton message(const MessageRequest& request) override {
        // The pointer is null when a message comes without a check box, so it is tested first. The
        // state is written before the base class picks the scripted answer; whoever asked finds
        // both the button and the tick when the call returns.
        if (request.checkBoxChecked) *request.checkBoxChecked = tick;
        return ScriptedPrompter::message(request);
    }
};

// Installs the prompter for the whole process while the object lives. The destructor puts null
// back and not an earlier prompter, so two of these must not overlap in life. The shared pointer
// is kept here as well, which lets a test read the recorded messages and script the answers.
struct Prompts {
    std::shared_ptr<TickingPrompter> prompter = std::make_shared<TickingPrompter>();
    Prompts() { Prompter::setInstance(prompter); }
    ~Prompts() { Prompter::setInstance(nullptr); }
    TickingPrompter* operator->() { return prompter.get(); }
    // Looks for a message with exactly this text among those recorded since the list was last
    // cleared. A test that wants to know whether something is asked a second time must therefore
    // clear the messages first. The mutex guards the list against a message being recorded during
    // the walk.
    bool asked(const QString& text) {
        std::lock_guard lock(prompter->mutex);
        for (const auto& m : prompter->messages)
            if (m.text == text) return true;
        return false;
    }
};


// Builds a description in memory and creates nothing at the server. Without the third argument the
// class has no SRS reference, which the tests use as the untyped side of a transformation; a test
// that wants server calls to find the class passes the id of a class that was created there.
FeatureClassDesc classWith(KYR::Id id, const std::string& name, KYR::Id srs = KYR::kInvalidId) {
    FeatureClassDesc c;
    c.id = id;
    c.name = name;
    if (srs != KYR::kInvalidId) c.setSrsRef(KYR::Geometry::KYRSRSRef(srs));
    return c;
}

// The geometry has one vertex and gets neither an SRS nor a lock key here. A test whose outcome
// depends on one of these sets it itself, and the others can rely on a row without markers.
ClientGeometryPtr geometry(const std::string& name, GT type = GT::PointSet) {
    auto g = boost::make_shared<ClientGeometry>();
    g->name = name;
    g->geometryType = type;
    g->vertices = {{1, 2, 3}};
    return g;
}

// The pair holds the same geometry object the caller passes, not a copy. Tests that keep their own
// pointer can so look at what the model or the wizard did to the geometry, for example the lock
// key that a re-linking moved onto it.
UploadGeometryPair pairOf(ClientGeometryPtr g, std::optional<FeatureClassDesc> target) {
    return {boost::make_shared<UploadTargetInformation>(std::move(target)), std::move(g)};
}

// Making the target information from a feature is what turns the row into an update; the class is
// added afterwards. The feature lives in this description alone and its geometry id is fixed, so
// tests that need stored values or real locks start from a feature uploaded to the server instead.
UploadGeometryPair updateOf(ClientGeometryPtr g, const std::string& feature, const FeatureClassDesc& cls) {
    FeatureDesc f;
    f.name = feature;
    f.geometryId = 77;
    auto info = boost::make_shared<UploadTargetInformation>(f);
    info->targetClass = cls;
    return {info, std::move(g)};
}

// An empty vector gives a list that exists and holds nothing. The wizard takes such a list, while
// a null list pointer makes the model throw.
UploadGeometryListPtr listOf(std::vector<UploadGeometryPair> pairs) {
    return boost::make_shared<UploadGeometryList>(std::move(pairs));
}

// ---- the object list --------------------------------------------------------------------------------------------

TEST(UploadGeometryModelTest, RowsShowNamesMarkersToolTipsAndChooserFlags) {
    // The two classes differ in what matters to the markers: "wells" has no SRS and "utm_wells"
    // refers to SRS 7. The same longlat object is marked with "! " when it goes into the second
    // and stays unmarked when it goes into the first.
    const auto wells = classWith(1, "wells");
    const auto utmWells = classWith(2, "utm_wells", 7);
    auto transformed = geometry("t");
    transformed->srs = *SRS::FromPROJ4("+proj=longlat");
    auto locked = updateOf(geometry("l"), "w1", wells);
    // The lock info belongs to the target information, not to the geometry. It is enough to give
    // the row the key picture and the holder's name in the tool tip, although the geometry itself
    // has no lock key set.
    locked.first->lockInfo = boost::make_shared<LockInfo>();
    locked.first->lockInfo->userName = "alice";
    auto untypedClassSrs = geometry("u");
    untypedClassSrs->srs = *SRS::FromPROJ4("+proj=longlat");
    struct Case {
        const char* what;
        UploadGeometryPair pair;
        QString display;
        QStringList toolTipParts;
        int hidden;
    };
    // The markers stand in front of the name, so a placeholder, which has no name, shows just
    // "Update: " or nothing. The last number is 1 for the two placeholder rows, which the chooser
    // must leave out, and 0 for the rest. The tool tip parts are fragments, so the text around
    // them may change.
    const Case cases[] = {
        {"new feature of a class", pairOf(geometry("a"), wells), "a",
         {"upload.png", "This geometry will <b>create a new Feature</b> in the Feature Class <b>wells</b>."}, 0},
        {"new feature without class", pairOf(geometry("b"), std::nullopt), "b", {"<b>Please specify a target Feature Class!</b>"}, 0},
        {"placeholder for a new feature", pairOf(boost::make_shared<NullGeometry>(), wells), "",
         {"link_error.png", "no geometry could be resolved by name. <b>Please select"}, 1},
        {"update", updateOf(geometry("c"), "w1", wells), "Update: c", {"database_edit.png", "This item edits Feature <b>w1</b>."}, 0},
        {"update of a placeholder", updateOf(boost::make_shared<NullGeometry>(), "w9", wells), "Update: ",
         {"resolved by name with Feature name <b>w9</b>"}, 1},
        {"update with its key", locked, "Update: l", {"key.png", "checked out by  User alice at the timestamp"}, 0},
        {"transformed into the class SRS", pairOf(transformed, utmWells), "! t",
         {"srs_transform.png", "(utm_wells)", "<u>from Object SRS:</u> <i>+proj=longlat</i>"}, 0},
        {"a class without SRS transforms nothing", pairOf(untypedClassSrs, wells), "u", {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UploadGeometryModel model;
        // A fresh model per case keeps the tested row at index 0 and keeps the list of one case
        // out of the next.
        model.addGeometries(listOf({c.pair}));
        const QModelIndex row = model.index(0, 0);
        EXPECT_EQ(model.data(row).toString(), c.display);
        const QString tip = model.data(row, Qt::ToolTipRole).toString();
        for (const QString& part : c.toolTipParts) EXPECT_TRUE(tip.contains(part)) << tip.toStdString();
        // This extra check is tied to the wording of the case's name: an empty list of expected
        // parts would prove nothing by itself. Whoever renames the case has to change the
        // condition too, or the check drops out without a failure.
        if (QString(c.what).contains("transforms nothing")) {
            EXPECT_FALSE(tip.contains("srs_transform.png"));
        }
        EXPECT_EQ(model.data(row, UploadGeometryModel::HiddenFromChooserRole).toInt(), c.hidden);
        // 33 is Qt::ItemIsSelectable (1) plus Qt::ItemIsEnabled (32). The rows can be selected but
        // neither edited nor dragged, and this holds for placeholders too.
        EXPECT_EQ(int(model.flags(row)), 33);
        // The table is const, but the target information is reached through a pointer and can be
        // changed. Nothing tells the model about the change, so it must look at the flag when it
        // is asked. A started row loses its flags and is hidden from the chooser; the flag is put
        // back afterwards.
        c.pair.first->uploadStarted = true;
        EXPECT_EQ(model.data(row, UploadGeometryModel::HiddenFromChooserRole).toInt(), 1);
        EXPECT_EQ(int(model.flags(row)), 0);
        c.pair.first->uploadStarted = false;
    }
    // An update needing a transformation shows both markers.
    auto both = geometry("x");
    both->srs = *SRS::FromPROJ4("+proj=longlat");
    UploadGeometryModel model;
    model.addGeometries(listOf({updateOf(both, "w1", utmWells)}));
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), QStringLiteral("! Update: x"));
    // The model answers an invalid index with an empty value, because views ask with such indexes
    // in normal use. A null list is a mistake of the caller and throws.
    EXPECT_FALSE(model.data(QModelIndex()).isValid());
    EXPECT_THROW(model.addGeometries(UploadGeometryListPtr()), ex::KYRRuntimeException);
    // Both sides typed and equal, or either untyped: no transformation.
    EXPECT_FALSE(UploadGeometryModel::GeometryCoordinatesNeedTransformation(SRS::FromKYRSRSID(7), SRS::FromKYRSRSID(7)));
    EXPECT_TRUE(UploadGeometryModel::GeometryCoordinatesNeedTransformation(SRS::FromKYRSRSID(8), SRS::FromKYRSRSID(7)));
    EXPECT_FALSE(UploadGeometryModel::GeometryCoordinatesNeedTransformation(SRS::EmptySRS(), SRS::FromKYRSRSID(7)));
    EXPECT_FALSE(UploadGeometryModel::GeometryCoordinatesNeedTransformation(SRS::FromKYRSRSID(7), nullptr));
}

TEST(UploadGeometryModelTest, NextUnstartedWrapsRowsKeepTheirPairsAndRelinkingMovesTheArchiveTarget) {
    const auto wells = classWith(1, "wells");
    UploadGeometryModel model;
    // With no rows there is nothing to start, and the answer is an invalid index rather than an
    // exception. The same answer comes further down when the three rows are all started, so
    // callers have one test for being done.
    EXPECT_FALSE(model.getNextUnstartedUpload(QModelIndex()).isValid());
    model.addGeometries(listOf({pairOf(geometry("a"), wells), pairOf(geometry("b"), wells)}));
    model.addGeometries(listOf({pairOf(geometry("c"), wells)}));
    // The second list's row counts on from the first list's size.
    EXPECT_EQ(model.QStandardItemModel::data(model.index(2, 0), Qt::UserRole).toInt(), 2);
    model.IndexToUploadInfo(model.index(0, 0))->uploadStarted = true;
    // Row 0 is started, so the search from the top finds row 1. Starting from row 2 the answer is
    // row 1 as well, although row 2 is itself not started: the search begins behind the given row,
    // wraps to the top and passes over row 0 again.
    EXPECT_EQ(model.getNextUnstartedUpload(QModelIndex()).row(), 1);
    EXPECT_EQ(model.getNextUnstartedUpload(model.index(2, 0)).row(), 1);  // wraps to the top
    model.IndexToUploadInfo(model.index(1, 0))->uploadStarted = true;
    model.IndexToUploadInfo(model.index(2, 0))->uploadStarted = true;
    EXPECT_FALSE(model.getNextUnstartedUpload(model.index(1, 0)).isValid());
    // Removing a row takes it from the view and leaves the list of pairs at three. Row 0 now
    // stands for the second pair, "b"; using the row number as the position in the list would give
    // "a" here. This is why a row has to keep the position of its pair.
    model.removeRow(0);
    EXPECT_EQ(model.getUploadGeometryList()->size(), 3u);  // the pair stays in the list
    EXPECT_EQ(model.IndexToGeometry(model.index(0, 0))->getName(), "b");

    // An archive item without geometry takes a real geometry that has no key: no question, the
    // real row shows the update with the archive's key and the placeholder row goes.
    Prompts prompts;
    UploadGeometryModel relink;
    auto placeholder = boost::make_shared<NullGeometry>();
    // The key sits on the placeholder and must be on the real geometry after the swap. The real
    // geometry has no key and no target of its own, so nothing is lost by the move and no question
    // is needed. Of the two rows the real one remains, now as an update.
    placeholder->setLockid(4711);
    auto real = geometry("w1 from disk");
    relink.addGeometries(listOf({updateOf(placeholder, "w1", wells), pairOf(real, std::nullopt)}));
    ASSERT_TRUE(relink.swapGeometry(placeholder, real, true));
    EXPECT_TRUE(prompts->messages.empty());
    ASSERT_EQ(relink.rowCount(), 1);
    EXPECT_EQ(relink.data(relink.index(0, 0)).toString(), QStringLiteral("Update: w1 from disk"));
    EXPECT_EQ(real->getLockid(), 4711);
    // A geometry without a row cannot be re-linked.
    EXPECT_FALSE(relink.swapGeometry(placeholder, geometry("elsewhere"), false));

    // Applying a key to a geometry with a key of its own asks; No changes nothing.
    UploadGeometryModel asked;
    auto keyed = geometry("keyed");
    keyed->setLockid(12);
    auto item = boost::make_shared<NullGeometry>();
    asked.addGeometries(listOf({updateOf(item, "wA", wells), updateOf(keyed, "wB", wells)}));
    // Both rows are updates, of wA and of wB, so applying the first to the second would replace a
    // target that already exists. The box names the two features in that order, which would show
    // arguments taken the wrong way round. After No both rows are still there and the key is still
    // 12.
    prompts->answers = {QMessageBox::No};
    EXPECT_FALSE(asked.swapGeometry(item, keyed, true));
    ASSERT_EQ(prompts->messages.size(), 1u);
    EXPECT_EQ(prompts->messages[0].text,
              QStringLiteral("This item provides a lock key [A] (Updating Feature wA). You are going to apply this item to "
                             "geometry keyed that has a lock key [B] too (Updating Feature wB)."));
    EXPECT_EQ(asked.rowCount(), 2);
    EXPECT_EQ(keyed->getLockid(), 12);
}

// ---- the wizard over a connected main window ---------------------------------------------------------------------

class UploadWizardTest : public ::testing::Test {
protected:
    // The order matters. The class is created before the window logs in, so the login already
    // finds it. The SRS list is handed to the catalog after the login and before the wizard
    // exists. The window gets a network of its own to the same server, while the test keeps its
    // separate connection for looking at what was stored.
    void SetUp() override {
        server = FakeServer::create();
        server->addUser("alice", "secret");
        alice = server->connection("alice", "secret");
        alice->connect();
        FeatureClassDetailedDesc d;
        d.name = "wells";
        d.owner = alice->GetOwners()->front();
        d.setGeomtype(GT::PointSet);
        wells = alice->CreateFeatureClass(d);
        ASSERT_TRUE(window.connect([s = server](const EndPointPtr& endPoint) { return NetworkPtr(new FakeNetwork(s, endPoint)); },
                                   {QStringLiteral("localhost"), QStringLiteral("50051"), QStringLiteral("alice"), QStringLiteral("secret")}));
        auto srsList = boost::make_shared<KYR::Geometry::SRSItemDescList>();
        auto utm = boost::make_shared<KYR::Geometry::SRSItemDesc>();
        // This entry links the two ways the tests name an SRS: classes refer to id 7 and files
        // give an EPSG code. Code 25832 is found here and resolves; 4326 is not in the list and
        // leaves the object without a known SRS.
        utm->id = 7;
        utm->name = "UTM 32N";
        utm->codeType = "EPSG";
        utm->codeValue = "25832";
        srsList->push_back(utm);
        Catalog::getInstance()->setSrsList(srsList);
        wizard = new UploadWizard2(window.get());
    }

    // Jobs that still run may report to the wizard, so they are waited for before it is deleted.
    // The wizard goes before its parent window closes. If a test has already caused its deletion,
    // the guarded pointer is null and the delete does nothing.
    void TearDown() override {
        waitFor([&] { return idle(); });
        delete wizard.data();
        window.close();
    }

    // This is also true before the first task has been started. Tests that wait for an outcome
    // therefore combine it with something that shows the work was done, such as the number of
    // stored features or a box that was asked.
    bool idle() { return TaskManager::getInstance()->runningTaskCount() == 0; }
    // Clears the selection and then adds the rows one at a time, so the wizard follows several
    // selection changes. With {0, 1} it sees nothing selected, then row 0, then both rows; what a
    // test checks afterwards belongs to the last step.
    void select(std::initializer_list<int> rows) {
        auto* selection = wizard->getSelectionModel();
        selection->clearSelection();
        for (int row : rows)
            selection->select(wizard->getModel()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // Writes into the editor itself, so the wizard learns of the message the same way as when the
    // text is typed, and its buttons and links follow.
    void setMessage(const char* text) { wizard->widget_commitMessage->txt_commitMsg->setPlainText(QString::fromUtf8(text)); }
    // Asks the server through the test's own connection, so the answer shows what was stored and
    // not what the window believes. The names are sorted because the uploads of a batch can finish
    // in another order than they were started.
    std::vector<std::string> featureNames() {
        std::vector<std::string> names;
        const auto features = alice->ListAllFeatures(*wells);
        for (const auto& f : *features) names.push_back(f->getName());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Declared first and so destroyed last: whatever is asked while the wizard and the window go
    // down still meets the scripted prompter and does not open a box that nobody answers.
    Prompts prompts;
    FakeServerPtr server;
    boost::shared_ptr<FakeNetwork> alice;
    FeatureClassDescPtr wells;
    KYR::ClientGUI::testing::StandInMainWindow window;
    // A guarded pointer, because closing or the parent window may end the wizard during a test. It
    // turns null then, which teardown and the waiting conditions can check.
    QPointer<UploadWizard2> wizard;
};

TEST_F(UploadWizardTest, ReadinessFollowsTheRulesWithAndWithoutInteraction) {
    const auto plain = classWith(wells->getId(), "wells");
    const auto utmClass = classWith(wells->getId(), "utm_wells", 7);
    // Makes an object that brings its SRS from the file and not as a typed SRS of its own. The
    // cases use it to show that PROJ.4 text or a listed code is enough for a class with an SRS,
    // and that an unlisted code is not.
    auto file = [](int epsg, std::string proj4) {
        auto g = boost::make_shared<FileWrappingGeometry>();
        g->name = "f";
        g->fileEpsgCode = epsg;
        g->fileProj4 = std::move(proj4);
        return g;
    };
    auto withSrs = geometry("s");
    withSrs->srs = *SRS::FromKYRSRSID(7);
    // The property of the grid has a value but is matched to nothing in the class. That is what
    // raises the question before the upload; a grid without this is not tried here.
    auto grid = geometry("grid", GT(6));
    grid->properties["porosity"] = {0.1};
    struct Case {
        const char* what;
        const char* message;
        UploadGeometryPair pair;
        bool silent;                      // validate(row, true, …)
        std::vector<QMessageBox::StandardButton> answers;
        bool interactive;                 // validate(row, false, …) with those answers
        QString firstBox;
    };
    // In two cases the silent answer differs from the interactive one: the SRS question and the
    // grid question, both answered with No. A silent validation cannot ask, so it counts such an
    // object as ready, and the refusal shows when the user is really asked. The buttons can be
    // enabled for an object that the user then declines.
    const Case cases[] = {
        {"ready", "wells", pairOf(geometry("a"), plain), true, {}, true, {}},
        {"blanks count as a message", "  ", pairOf(geometry("a"), plain), true, {}, true, {}},
        {"no commit message", "", pairOf(geometry("a"), plain), false, {}, false, "Please enter a commit message!"},
        {"no target class", "m", pairOf(geometry("a"), std::nullopt), false, {}, false,
         "Unknown target Feature Class for current object."},
        {"an update needs no class", "m", updateOf(geometry("a"), "w1", plain), true, {}, true, {}},
        {"class SRS, object none", "m", pairOf(geometry("a"), utmClass), false, {}, false, "Unknown SRS of current object."},
        {"class SRS, file gives PROJ.4", "m", pairOf(file(0, "+proj=utm +zone=32"), utmClass), true, {}, true, {}},
        {"class SRS, file gives a listed EPSG code", "m", pairOf(file(25832, ""), utmClass), true, {}, true, {}},
        {"class SRS, file gives an unlisted EPSG code", "m", pairOf(file(4326, ""), utmClass), false, {}, false,
         "Unknown SRS of current object."},
        {"object SRS into a class without, Yes", "m", pairOf(withSrs, plain), true, {QMessageBox::Yes}, true,
         "Loading into class without SRS specification."},
        {"object SRS into a class without, No", "m", pairOf(withSrs, plain), true, {QMessageBox::No}, false,
         "Loading into class without SRS specification."},
        {"placeholder geometry", "m", pairOf(boost::make_shared<NullGeometry>(), plain), false, {}, false, {}},
        {"grid without matched properties, No", "m", pairOf(grid, plain), true, {QMessageBox::No}, false,
         "You are trying to upload a grid geometry without any matched simplex properties."},
    };
    wizard->setGeometries(listOf({}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Setting the geometries replaces the earlier list, so the object of the case is at row 0
        // in each round. The message is set afterwards and has to be written in each case, since
        // the text of the case before would otherwise still count.
        wizard->setGeometries(listOf({c.pair}));
        setMessage(c.message);
        const QModelIndex row = wizard->getModel()->index(0, 0);
        prompts->messages.clear();
        // The silent validation comes first and must leave the list of messages empty. The
        // interactive one then runs on the same row with the scripted answers, so a difference
        // between the two results comes from the asking and not from the object.
        EXPECT_EQ(wizard->validate(row, true, true), c.silent);
        EXPECT_TRUE(prompts->messages.empty());
        prompts->answers = {c.answers.begin(), c.answers.end()};
        EXPECT_EQ(wizard->validate(row, false, true), c.interactive);
        if (c.firstBox.isEmpty())
            EXPECT_TRUE(prompts->messages.empty());
        else {
            // The first box is what counts: a validation that stops at the first missing thing
            // tells the user that one. The assertion before it keeps front() from being called on
            // an empty list.
            ASSERT_FALSE(prompts->messages.empty());
            EXPECT_EQ(prompts->messages.front().text, c.firstBox);
        }
    }
    EXPECT_FALSE(wizard->validate(QModelIndex(), true, true));
}

TEST_F(UploadWizardTest, ButtonsAndStatusFollowSelectionAndMessage) {
    const auto plain = classWith(wells->getId(), "wells");
    auto* bar = wizard->m_statusbarElements;
    EXPECT_FALSE(wizard->isInitialized());
    // Moving on without objects is answered with false and does not throw, so it can be called
    // before the first objects have arrived.
    EXPECT_FALSE(wizard->SelectNextObject());
    wizard->addGeometries(listOf({pairOf(geometry("lost"), plain)}));  // logged and dropped
    EXPECT_FALSE(wizard->isInitialized());
    // This call makes the wizard ready for use. Adding objects before it has no effect, whereas
    // the same addition further down, after it, appends a third row. A caller must therefore set a
    // list first, even if more objects follow.
    wizard->setGeometries(listOf({pairOf(geometry("a"), plain), pairOf(geometry("b"), std::nullopt)}));
    // The status text says what is missing after the fixed sentence: nothing selected, or the
    // names of what the first unready object lacks.
    const QString notReady = QStringLiteral("Selection is not ready to upload. Mandatory parameters are missing.");
    EXPECT_EQ(bar->label_statusText->text(), notReady + QStringLiteral(" No object is selected."));
    EXPECT_FALSE(bar->label_statusText->isHidden());
    select({1});
    EXPECT_EQ(bar->label_statusText->text(), notReady + QStringLiteral(" Missing for b: commit message, target Feature Class."));
    setMessage("wells of the north");
    select({0});
    EXPECT_TRUE(bar->pushButton_uploadSelection->isEnabled());
    EXPECT_TRUE(bar->label_statusText->text().isEmpty());
    EXPECT_TRUE(bar->label_statusText->isHidden());
    EXPECT_FALSE(bar->pushButton_uploadAll->isEnabled());  // "b" has no class
    // "a" is ready and "b" is not, so the selection as a whole is not ready. The text skips the
    // ready object and names "b"; the commit message is no longer listed as missing, since one has
    // been entered meanwhile.
    select({0, 1});
    EXPECT_FALSE(bar->pushButton_uploadSelection->isEnabled());
    EXPECT_EQ(bar->label_statusText->text(), notReady + QStringLiteral(" Missing for b: target Feature Class."));
    // Giving "b" its class in the overview makes everything ready.
    select({1});
    ASSERT_TRUE(chooseFeatureClass(*wizard->m_statistics->widget_featureSelector, QStringLiteral("wells")));
    // Both buttons are polled, because the effects of a choice in the selector may arrive after
    // the call has returned. The missing class was the last thing in the way of both.
    EXPECT_TRUE(waitFor([&] { return bar->pushButton_uploadSelection->isEnabled() && bar->pushButton_uploadAll->isEnabled(); }));
    EXPECT_EQ(wizard->getModel()->IndexToUploadInfo(wizard->getModel()->index(1, 0))->targetClass->getId(), wells->getId());
    // An empty message disables the upload again; an empty selection keeps "Upload All".
    setMessage("");
    EXPECT_FALSE(bar->pushButton_uploadSelection->isEnabled());
    setMessage("m");
    wizard->getSelectionModel()->clearSelection();
    EXPECT_FALSE(bar->pushButton_uploadSelection->isEnabled());
    EXPECT_TRUE(bar->pushButton_uploadAll->isEnabled());
    // Removing two rows that are not adjacent removes exactly those.
    wizard->addGeometries(listOf({pairOf(geometry("c"), plain)}));
    // Removing row 0 first moves the old row 2 to row 1, so a removal that kept using the old
    // numbers would miss "c". The row between the two, "b", has to be what is left.
    select({0, 2});
    wizard->removeSelectedGeometry();
    ASSERT_EQ(wizard->getModel()->rowCount(), 1);
    EXPECT_EQ(wizard->getModel()->IndexToGeometry(wizard->getModel()->index(0, 0))->getName(), "b");
}

TEST_F(UploadWizardTest, OneCommitServesEveryStartAndBatchesAreConfirmed) {
    // The commits are counted before the uploads and later compared with this number, so the test
    // does not depend on how many commits the setup has made.
    const auto commitsBefore = alice->ListCommits()->size();
    wizard->setGeometries(listOf({pairOf(geometry("a"), *wells), pairOf(geometry("b"), *wells), pairOf(geometry("c"), *wells),
                                  pairOf(geometry("d"), *wells)}));
    // Without a message the commit dock is asked for and nothing starts.
    select({0});
    wizard->commitSelectedObjects();
    EXPECT_TRUE(prompts.asked(QStringLiteral("Please specify a commit message!")));
    EXPECT_EQ(wizard->getCommitKey(), KYR::kInvalidId);

    setMessage("three wells");
    select({0, 1});
    const QString confirm = QStringLiteral("You are about to upload 2 objects at once. Please confirm you have set all "
                                           "preferences for each of the objects as desired!");
    prompts->answers = {QMessageBox::Cancel};
    // Cancelling the confirmation must also leave no commit behind, so the question has to come
    // before the commit is created. The count of commits is read again after the tasks have ended,
    // to catch one that would be made late.
    wizard->commitSelectedObjects();
    EXPECT_TRUE(prompts.asked(confirm));
    EXPECT_TRUE(waitFor([&] { return idle(); }));
    EXPECT_EQ(alice->ListCommits()->size(), commitsBefore);

    prompts->messages.clear();
    prompts->answers = {QMessageBox::Ok};
    prompts->tick = true;
    wizard->commitSelectedObjects();
    // Waiting for the two features as well as for idle tasks is needed: between the creation of
    // the commit and the start of the uploads there may be no running task, and idle alone could
    // end the wait too early.
    ASSERT_TRUE(waitFor([&] { return idle() && featureNames().size() == 2; }));
    const KYR::Id commit = wizard->getCommitKey();
    EXPECT_NE(commit, KYR::kInvalidId);
    // The commit now exists at the server under the entered text, so editing the message could no
    // longer change it. The editor stays disabled while later uploads of this window go into the
    // same commit.
    EXPECT_FALSE(wizard->widget_commitMessage->isEnabled());
    EXPECT_EQ(alice->ListCommits()->size(), commitsBefore + 1);
    // The selection moved on to the row not started.
    ASSERT_TRUE(wizard->isSingleSelection());
    // Rows 0 and 1 are started, so the next one to work on is row 2. Selecting it lets the user go
    // on without picking the remaining objects by hand.
    EXPECT_EQ(wizard->getSelectionModel()->selectedRows().front().row(), 2);

    // Not asked again; the second start uses the same commit; the wizard completes and closes.
    prompts->messages.clear();
    prompts->tick = false;
    select({2, 3});
    wizard->commitSelectedObjects();
    // These are the last two rows. The commit count must stay at one more than at the start,
    // although the uploads were started by two separate presses.
    ASSERT_TRUE(waitFor([&] { return idle() && featureNames().size() == 4; }));
    EXPECT_FALSE(prompts.asked(QStringLiteral("You are about to upload 2 objects at once. Please confirm you have set all "
                                              "preferences for each of the objects as desired!")));
    EXPECT_EQ(alice->ListCommits()->size(), commitsBefore + 1);
    EXPECT_EQ(featureNames(), (std::vector<std::string>{"a", "b", "c", "d"}));
    const auto uploaded = alice->ListAllFeatures(*wells);
    for (const auto& f : *uploaded) {
        // A feature can be listed under several commits, so its whole list is walked and one match
        // with the wizard's key is enough. This proves for each feature that the second start used
        // the first commit.
        bool underCommit = false;
        const auto commits = alice->ListCommitsByFeature(*f);
        for (const auto& c : *commits) underCommit |= c->key == commit;
        EXPECT_TRUE(underCommit) << f->getName();
    }
    EXPECT_TRUE(prompts.asked(QStringLiteral("The Upload Wizard is completed and the files have been sent to KYR Storage. "
                                             "\n\nThe Upload Wizard will be closed. \n\n(Uploads in progress can be supervised "
                                             "in the Task Manager.)")));
    EXPECT_FALSE(wizard->isVisible());
    EXPECT_FALSE(prompts.asked(QStringLiteral("There are unprocessed items left. \n\nClose anyway?")));
}

TEST_F(UploadWizardTest, AFailedCommitLeavesTheMessageEditableAndTheNextPressTriesAgain) {
    wizard->setGeometries(listOf({pairOf(geometry("a"), *wells)}));
    setMessage("m");
    select({0});
    // The failure is armed for one call. The first press runs into it; the second press, further
    // down, reaches a server that works again, without anything being reset in between.
    server->failNextWith<ex::KYRRuntimeException>("BeginCommit", "no commits today");
    wizard->commitSelectedObjects();
    ASSERT_TRUE(waitFor([&] { return idle() && prompts.asked(QStringLiteral("An error occurred during commit creation.")); }));
    EXPECT_EQ(wizard->getCommitKey(), KYR::kInvalidId);
    EXPECT_TRUE(wizard->widget_commitMessage->isEnabled());
    EXPECT_TRUE(featureNames().empty());
    // The row was not marked as started by the failed attempt and is still the selection, so
    // pressing again is all that is needed. Had the row been marked, the second press would have
    // nothing left to upload.
    wizard->commitSelectedObjects();
    ASSERT_TRUE(waitFor([&] { return idle() && featureNames().size() == 1; }));
}

// A commit creation that "cancel all" stops before a pool thread takes it up asked the server for
// nothing: no error box (its log would hold no cause), only the log line of the cancel; the next
// press tries again.
TEST_F(UploadWizardTest, ACommitCreationCancelledBeforeItRunsIsNoErrorAndTheNextPressTriesAgain) {
    wizard->setGeometries(listOf({pairOf(geometry("a"), *wells)}));
    setMessage("m");
    select({0});
    {
        KYR::ClientGUI::testing::ConsoleRecorder log;
        {
            // The pool has one thread and it is held busy, so the commit creation stays in the
            // queue. The interruption has to come before the release; the other way round the
            // creation could already be running, which is the case of the next test.
            KYR::ClientGUI::testing::OnePoolThread pool(true);
            wizard->commitSelectedObjects();
            TaskManager::getInstance()->InterruptAll();
            pool.release();
            ASSERT_TRUE(waitFor([&] { return idle(); }));
        }
        // Notices can still be queued when the last task has ended. They are delivered here,
        // because the checks that follow are about boxes and log lines that must not be there and
        // would pass too early otherwise.
        QCoreApplication::processEvents();
        EXPECT_EQ(server->callCount("BeginCommit"), 0);
        EXPECT_FALSE(prompts.asked(QStringLiteral("An error occurred during commit creation.")));
        EXPECT_TRUE(log.has(log.all, "Creating the commit cancelled; nothing was uploaded.")) << ::testing::PrintToString(log.lines(log.all));
        EXPECT_TRUE(log.lines(log.errors).empty()) << ::testing::PrintToString(log.lines(log.errors));
    }
    EXPECT_EQ(wizard->getCommitKey(), KYR::kInvalidId);
    EXPECT_TRUE(wizard->widget_commitMessage->isEnabled());
    EXPECT_TRUE(featureNames().empty());
    wizard->commitSelectedObjects();
    ASSERT_TRUE(waitFor([&] { return idle() && featureNames().size() == 1; }));
    // One call in total: the cancelled attempt did not reach the server, and the retry made the
    // one that counts.
    EXPECT_EQ(server->callCount("BeginCommit"), 1);
}

// "Cancel all" while the server makes the commit: the commit exists and becomes the window's
// commit, but no upload starts; the user is told. The next press uploads into that commit.
TEST_F(UploadWizardTest, ACommitCreationCancelledWhileItRunsKeepsTheCommitAndStartsNoUpload) {
    wizard->setGeometries(listOf({pairOf(geometry("a"), *wells), pairOf(geometry("b"), *wells)}));
    setMessage("m");
    select({0, 1});
    // The server holds the call, and the test waits until it has really arrived before it
    // interrupts. That fixes the moment: the request is already out, so the server will create the
    // commit even though the task is cancelled. The release then lets the answer come back.
    server->block("BeginCommit");
    wizard->commitSelectedObjects();
    ASSERT_TRUE(server->waitUntilBlocked("BeginCommit", 1, std::chrono::seconds(10)));
    TaskManager::getInstance()->InterruptAll();
    server->release("BeginCommit");
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(server->callCount("UploadNewFeature"), 0);
    EXPECT_TRUE(featureNames().empty());
    const auto commits = alice->ListCommits();
    ASSERT_EQ(commits->size(), 1u);
    const KYR::Id commit = commits->front()->key;
    EXPECT_EQ(wizard->getCommitKey(), commit);
    EXPECT_FALSE(wizard->widget_commitMessage->isEnabled());
    EXPECT_TRUE(prompts.asked(QStringLiteral("The upload was cancelled while the commit was created. The commit exists, but "
                                             "nothing was uploaded; the next upload from this window goes into it.")));
    EXPECT_FALSE(prompts.asked(QStringLiteral("An error occurred during commit creation.")));
    auto* model = wizard->getModel();
    // The rows must stay unstarted, because the next press picks up just such rows. If they were
    // marked here, they would count as done without having been sent.
    for (int row : {0, 1}) EXPECT_FALSE(model->IndexToUploadInfo(model->index(row, 0))->uploadStarted) << row;

    select({0, 1});
    wizard->commitSelectedObjects();
    ASSERT_TRUE(waitFor([&] { return idle() && featureNames().size() == 2; }));
    // Still one call after the second press. The wizard kept the key it was given in spite of the
    // cancel and uploads into that commit, which the loop below confirms for each feature.
    EXPECT_EQ(server->callCount("BeginCommit"), 1);
    const auto features = alice->ListAllFeatures(*wells);
    for (const auto& f : *features) {
        bool underCommit = false;
        const auto featureCommits = alice->ListCommitsByFeature(*f);
        for (const auto& c : *featureCommits) underCommit |= c->key == commit;
        EXPECT_TRUE(underCommit) << f->getName();
    }
}

TEST_F(UploadWizardTest, ARowFailingMidBatchStopsItAndTheReportCoversTheStartedJobs) {
    wizard->setGeometries(listOf({pairOf(geometry("first"), *wells), pairOf(geometry("second"), std::nullopt),
                                  pairOf(geometry("third"), *wells)}));
    setMessage("m");
    prompts->answers = {QMessageBox::Ok};
    // Two things go wrong in this batch, in different places. The server refuses "first" after it
    // was started, and "second" is turned down by the validation before it starts. The report has
    // to cover the first although the batch was stopped by the second.
    server->failNextWith<ex::InsertFailed>("UploadNewFeature", "disk full");
    wizard->commitAllObjects();
    // The second row's box, the second row selected, the third not started.
    ASSERT_TRUE(waitFor([&] { return idle() && prompts.asked(QStringLiteral("Unknown target Feature Class for current object.")); }));
    auto* model = wizard->getModel();
    EXPECT_TRUE(model->IndexToUploadInfo(model->index(0, 0))->uploadStarted);
    EXPECT_FALSE(model->IndexToUploadInfo(model->index(1, 0))->uploadStarted);
    EXPECT_FALSE(model->IndexToUploadInfo(model->index(2, 0))->uploadStarted);
    ASSERT_TRUE(wizard->isSingleSelection());
    EXPECT_EQ(wizard->getSelectionModel()->selectedRows().front().row(), 1);
    // The first job failed: the report of the stopped batch still lists it.
    QDialog* report = nullptr;
    // The report comes up after the uploads have ended, so the top-level windows are searched
    // again until a visible dialog with this title is among them.
    ASSERT_TRUE(waitFor([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->windowTitle() == QStringLiteral("Upload Error Report"))
                report = d;
        return report != nullptr;
    }));
    const QString text = ReportDialogText(report);
    EXPECT_TRUE(text.contains(QStringLiteral("first"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Insert failed"))) << text.toStdString();
    // The dialog is closed and deleted here, since later searches go by title and would otherwise
    // find this report instead of their own.
    report->close();
    report->deleteLater();
}

// The visible "Upload Error Report" within `msecs`, or null.
QDialog* shownUploadReport(int msecs = 3000) { return shownDialog(QStringLiteral("Upload Error Report"), msecs); }

// A row whose preparation throws (a shapefile collection into a class without its attribute
// kind) stops the batch like a row that is not ready: the jobs already started are reported.
TEST_F(UploadWizardTest, ARowThatThrowsAtUploadStartStillLetsTheStartedJobsBeReported) {
    auto collection = boost::make_shared<FileWrappingGeometry>(GT::PointSet, 28);
    // This name is not what stops the batch. The object has a valid target class and passes as
    // ready; the exception comes while its upload is being prepared, after "first" has been
    // started.
    collection->name = "collection";
    collection->shapefileCollectionAttributes = boost::make_shared<FileWrappingGeometry::AttributeMap>();
    (*collection->shapefileCollectionAttributes)["depth"] =
        TableAttributeDesc("depth", "collection", KYR::DataType::Double, 1, false, std::string(), 0, 0);
    wizard->setGeometries(listOf({pairOf(geometry("first"), *wells), pairOf(collection, *wells), pairOf(geometry("third"), *wells)}));
    setMessage("m");
    prompts->answers = {QMessageBox::Ok};
    server->failNextWith<ex::InsertFailed>("UploadNewFeature", "disk full");
    wizard->commitAllObjects();
    // The text of the exception itself is what the box shows. Seeing it tells the test that the
    // exception was caught in the batch and did not escape from the call.
    ASSERT_TRUE(waitFor([&] { return idle() && prompts.asked(QStringLiteral("invalid map<K, T> key")); }));
    auto* model = wizard->getModel();
    EXPECT_TRUE(model->IndexToUploadInfo(model->index(0, 0))->uploadStarted);
    EXPECT_FALSE(model->IndexToUploadInfo(model->index(1, 0))->uploadStarted);
    EXPECT_FALSE(model->IndexToUploadInfo(model->index(2, 0))->uploadStarted);
    QDialog* report = shownUploadReport();
    ASSERT_NE(report, nullptr) << "the failed upload of \"first\" was never reported";
    const QString text = ReportDialogText(report);
    // A line of the report holds the object, the kind of failure and its cause, separated by tabs.
    // Checking them joined together makes sure that the cause stands in the line of the right
    // object.
    EXPECT_TRUE(text.contains(QStringLiteral("first\tInsert failed\tdisk full"))) << text.toStdString();
    report->close();
    report->deleteLater();
}

// An upload cancelled in the task view before a pool thread took it up is reported as cancelled,
// and so the report of its batch comes: it never says nothing about what did not go up.
TEST_F(UploadWizardTest, AnUploadCancelledBeforeItStartedIsReported) {
    // One thread, not held: "first" takes it and is then blocked at the server, which leaves
    // "second" waiting in the queue for as long as the test needs.
    const OnePoolThread one;
    wizard->setGeometries(listOf({pairOf(geometry("first"), *wells), pairOf(geometry("second"), *wells)}));
    setMessage("m");
    // The commit is made beforehand and handed to the wizard, so no task for creating it takes the
    // single thread and the first task that gets there is an upload.
    wizard->setCommitKey(alice->BeginCommit("m"));
    prompts->answers = {QMessageBox::Ok};
    server->block("UploadNewFeature");
    wizard->commitAllObjects();
    ASSERT_TRUE(server->waitUntilBlocked("UploadNewFeature", 1, std::chrono::seconds(10)));
    // "second" waits for the one pool thread: the user cancels it in the task view.
    auto* manager = TaskManager::getInstance();
    bool cancelled = false;
    for (int row = 0; row < manager->rowCount(); ++row) {
        const QModelIndex index = manager->index(row, 0);
        // The task carries the name of the object as its label, and that is how it is found. The
        // state is checked before the interruption: if it were not still scheduled, the test would
        // be about stopping a running upload.
        if (Task* task = manager->IndexToTask(index); task && task->getLabel() == QStringLiteral("second")) {
            EXPECT_EQ(task->getState(), Task::Scheduled);
            manager->InterruptTask(index);
            cancelled = true;
        }
    }
    ASSERT_TRUE(cancelled);
    // The thread is given free after the cancel. Released earlier, it could take up "second"
    // before the interruption reached it.
    server->release("UploadNewFeature");
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    EXPECT_EQ(featureNames(), std::vector<std::string>{"first"});
    QDialog* report = shownUploadReport();
    ASSERT_NE(report, nullptr) << "the cancelled upload of \"second\" was never reported";
    const QString text = ReportDialogText(report);
    EXPECT_TRUE(text.contains(QStringLiteral("second\tTask Interrupted"))) << text.toStdString();
    report->close();
    report->deleteLater();
}

// An upload stopped after all of it had been sent (the server may hold it) is not told as
// "nothing has been stored": the closing notice names it as one the server may have stored.
TEST_F(UploadWizardTest, AnUploadStoppedAfterItWasSentWholeIsNotToldAsNothingStored) {
    wizard->setGeometries(listOf({pairOf(geometry("sent whole"), *wells)}));
    setMessage("m");
    prompts->answers = {QMessageBox::Ok};
    // The type of the exception carries the meaning: the request went out whole and its outcome is
    // unknown. The closing notice must neither claim that nothing was stored nor claim that it
    // was, and so it names the object and says that it may have been.
    server->failNextWith<ex::MayHaveBeenCarriedOut>(
        "UploadNewFeature", "the upload of feature 'sent whole' was stopped after it was sent whole, before the server's "
                            "answer came, so the server may have stored it: Cancelled");
    wizard->commitAllObjects();
    // The notice is looked for by its title, because its text is what the test is about. The lock
    // is held during the walk, since the wizard may be recording messages; a hit still waits for
    // the tasks to end.
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(prompts->mutex);
        for (const auto& m : prompts->messages)
            if (m.title == QStringLiteral("Upload Wizard complete")) return idle();
        return false;
    }));
    const MessageRequest* closing = nullptr;
    for (const auto& m : prompts->messages)
        if (m.title == QStringLiteral("Upload Wizard complete")) closing = &m;
    ASSERT_NE(closing, nullptr);
    EXPECT_FALSE(closing->text.contains(QStringLiteral("nothing has been stored"))) << closing->text.toStdString();
    EXPECT_TRUE(closing->text.contains(QStringLiteral("The upload of sent whole was stopped after all of it had been sent: "
                                                      "KYR Storage may have stored it")))
        << closing->text.toStdString();
    // Whether a report comes is not part of this test. If one shows up within the waiting time, it
    // is cleared away so that the next test does not find it.
    if (QDialog* report = shownUploadReport()) {
        report->close();
        report->deleteLater();
    }
}

// An upload of which the server stored nothing says so, not "0 of 1 were stored"; its report
// gives the refusal a cause a user reads, and the task manager's row of it shows the reason.
TEST_F(UploadWizardTest, AnUploadOfWhichNothingWasStoredSaysSoWithAReadableCause) {
    wizard->setGeometries(listOf({pairOf(geometry("refused"), *wells)}));
    setMessage("m");
    prompts->answers = {QMessageBox::Ok};
    // A refusal is certain, unlike a stop after sending: the server stored nothing, and the notice
    // may say so plainly. The text "not yours" is the cause and must turn up both in the report
    // and in the task's row.
    server->failNextWith<ex::PermissionDenied>("UploadNewFeature", "not yours");
    wizard->commitAllObjects();
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(prompts->mutex);
        for (const auto& m : prompts->messages)
            if (m.title == QStringLiteral("Upload Wizard complete")) return idle();
        return false;
    }));
    const MessageRequest* closing = nullptr;
    for (const auto& m : prompts->messages)
        if (m.title == QStringLiteral("Upload Wizard complete")) closing = &m;
    ASSERT_NE(closing, nullptr);
    EXPECT_TRUE(closing->text.contains(QStringLiteral("nothing has been stored"))) << closing->text.toStdString();
    EXPECT_FALSE(closing->text.contains(QStringLiteral("0 of 1"))) << closing->text.toStdString();
    EXPECT_TRUE(closing->text.contains(QStringLiteral("refused"))) << closing->text.toStdString();
    QDialog* report = shownUploadReport();
    ASSERT_NE(report, nullptr);
    const QString text = ReportDialogText(report);
    EXPECT_TRUE(text.contains(QStringLiteral("refused\tPermission denied\tnot yours"))) << text.toStdString();
    report->close();
    report->deleteLater();
    // The failed row says why, in the row itself.
    auto* manager = TaskManager::getInstance();
    QString shown;
    // The task manager is shared by the whole program and can still list tasks of other tests. A
    // row is taken if its first column has the failed flag and column 1 holds this object's name;
    // column 3 then has to give the kind of failure together with its cause.
    for (int row = 0; row < manager->rowCount(); ++row)
        if (manager->data(manager->index(row, 0), TaskManager::kFailedRole).toBool() &&
            manager->data(manager->index(row, 1)).toString() == QStringLiteral("refused"))
            shown = manager->data(manager->index(row, 3)).toString();
    EXPECT_EQ(shown, QStringLiteral("Permission denied: not yours"));
}

// The closing notice of an upload opens while the batch's report comes up (its loop runs the
// report's show): once the notice is answered, the report it points to is the window in front,
// not left behind where the notice had the focus.
TEST_F(UploadWizardTest, TheUploadReportIsInFrontOnceTheClosingNoticeIsAnswered) {
    wizard->setGeometries(listOf({pairOf(geometry("refused"), *wells)}));
    setMessage("m");
    wizard->show();
    server->failNextWith<ex::PermissionDenied>("UploadNewFeature", "not yours");
    QPointer<QDialog> underNotice;
    // The hook runs while the notice is open, so what it does happens before the notice is
    // answered. It waits for the report there and then gives the wizard the focus, which sets up
    // the order of windows the test is about. Other messages pass through untouched.
    prompts->onMessage = [&](const MessageRequest& request) {
        if (request.title != QStringLiteral("Upload Wizard complete")) return;
        underNotice = shownUploadReport();
        // The notice has the focus; its end hands it back to the window it belongs to.
        if (wizard) {
            wizard->activateWindow();
            waitFor([&] { return QApplication::activeWindow() == wizard.data(); }, 2000);
        }
    };
    prompts->answers = {QMessageBox::Ok};
    wizard->commitAllObjects();
    ASSERT_TRUE(waitFor([&] { return idle() && wizard && !wizard->isVisible(); }));
    // The hook refers to local variables of this test, so it is taken out before they go away. A
    // message during teardown would otherwise run it with references to things that no longer
    // exist.
    prompts->onMessage = nullptr;
    // The guarded pointer tells the two failures apart. Null means that the report did not come
    // while the notice was open; if it is set, the next check is about which window is in front.
    ASSERT_TRUE(underNotice) << "the report did not come while the notice was open";
    EXPECT_TRUE(waitFor([&] { return underNotice && QApplication::activeWindow() == underNotice.data(); }, 2000))
        << "the report stays behind once the notice is answered; in front: "
        << (QApplication::activeWindow() ? QApplication::activeWindow()->windowTitle().toStdString() : std::string("none"));
    if (underNotice) {
        underNotice->close();
        underNotice->deleteLater();
    }
}

// An upload into two ticked classes reads the files once per class: what the reading found is
// told in one box per level (the broken file's error, and the warning that it was skipped), not
// one per class, each message once.
TEST_F(UploadWizardTest, AnUploadIntoTwoClassesTellsTheReadingsErrorsInOneBox) {
    FeatureClassDetailedDesc d;
    d.name = "more_wells";
    d.owner = alice->GetOwners()->front();
    d.setGeomtype(GT::PointSet);
    const auto more = alice->CreateFeatureClass(d);
    // The class was created behind the window's back, through the test's own connection. The tree
    // has to be read again before the class can be ticked in it.
    Catalog::getInstance()->resetFeatureModel();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    QTemporaryDir dir;
    const QString good = dir.filePath(QStringLiteral("north.sfs"));
    // The stream has no name and is closed at the end of the statement, so the file is complete on
    // disk before the window reads it.
    std::ofstream(good.toStdString()) << "multipoint z ((1 0 0), (2 0 0), (3 0 5))";
    const QString broken = dir.filePath(QStringLiteral("broken.xml"));
    std::ofstream(broken.toStdString()) << "<not an archive";
    window->toggleUploadButtonToUpload(true);
    auto* selection = Catalog::getInstance()->getFeatureSelectionModel();
    // Two ticked classes mean that the chosen files are read twice. The broken file therefore
    // fails twice, and the boxes still have to count one error and one warning.
    selection->SetCheckedByFeatureClass(*wells, true, nullptr);
    selection->SetCheckedByFeatureClass(*more, true, nullptr);
    prompts->fileListAnswers = {{QStringList{good, broken}, QString()}};
    window->btn_loadObjectToDb->click();
    UploadWizard2* opened = nullptr;
    ASSERT_TRUE(waitFor([&] {
        // The fixture's own wizard is also a child of the window, so it is excluded by its
        // pointer. The new one counts once it is initialized, which is when the first objects have
        // arrived.
        for (auto* w : window->findChildren<UploadWizard2*>())
            if (w != wizard && w->isInitialized()) opened = w;
        return opened && idle();
    }));
    QTest::qWait(100);  // the boxes come queued from the reading jobs
    QStringList boxes;
    // Collected for the failure message alone: the box's text gives just a number, while the
    // details say which errors were counted.
    QString texts;
    {
        std::lock_guard lock(prompts->mutex);
        for (const auto& m : prompts->messages)
            if (m.text.startsWith(QStringLiteral("During loading and processing files"))) {
                boxes << m.text;
                texts += m.text + QStringLiteral(" / ") + m.informativeText + QStringLiteral(" / ") + m.detailedText + QStringLiteral("\n");
            }
    }
    // The one broken file, read for each class, is one error and one warning.
    EXPECT_EQ(boxes, (QStringList{QStringLiteral("During loading and processing files 1 errors have been detected."),
                                  QStringLiteral("During loading and processing files 1 warnings have been detected.")}))
        << texts.toStdString();
    // Closing may delete the wizard, so it is watched through a guarded pointer. The wait ends
    // when it is gone or at least hidden, and the raw pointer is not used after the close.
    QPointer<UploadWizard2> guard(opened);
    opened->close();
    waitFor([&] { return guard.isNull() || !guard->isVisible(); });
}

TEST_F(UploadWizardTest, ClosingAsksThenReleasesRememberedLocksAndInterruptsTheReading) {
    const auto features = alice->ListAllFeatures(*wells);
    ClientGeometry g;
    g.name = "held";
    const auto held = alice->UploadNewFeature(g, *wells, KYR::kInvalidId, false);
    const auto lock = alice->LockGeometry({held->getGeometryId()}, "wizard");
    wizard->setGeometries(listOf({pairOf(geometry("left"), *wells)}));
    // Five locks are remembered below, but the real one is given twice, so four are kept: the real
    // key, "-1", the empty id and the unknown "999999". A lock that is reported twice must not be
    // released twice.
    wizard->RememberLocalLock(std::to_string(lock->getLockid()));
    wizard->RememberLocalLock(std::to_string(lock->getLockid()));
    wizard->RememberLocalLock("-1");
    wizard->RememberLocalLock("");
    wizard->RememberLocalLock("999999");
    EXPECT_EQ(wizard->rememberedLocks().size(), 4u);
    wizard->show();

    // Cancel keeps everything as it was: the window stays, the four keys are still remembered and
    // the server still holds the lock. Releasing before the user has decided would take the lock
    // away from an object that is still to be uploaded.
    prompts->answers = {QMessageBox::Cancel};
    EXPECT_FALSE(wizard->close());
    EXPECT_TRUE(prompts.asked(QStringLiteral("There are unprocessed items left. \n\nClose anyway?")));
    EXPECT_EQ(wizard->rememberedLocks().size(), 4u);
    EXPECT_TRUE(alice->GetLockInfo(held->getGeometryId()));

    // The recorder starts after the cancelled close, so the one warning it counts belongs to the
    // close that really released the keys.
    ConsoleRecorder logged;
    prompts->answers = {QMessageBox::Close};
    EXPECT_TRUE(wizard->close());
    // The release runs as a task after the close has returned. The lock is looked up at the
    // server, because the wizard forgetting its keys would not prove that they were given back.
    ASSERT_TRUE(waitFor([&] { return idle() && !alice->GetLockInfo(held->getGeometryId()); }));
    // The unknown key is a warning; "-1" and the empty id are never sent.
    EXPECT_EQ(logged.count(logged.warnings, "~Delocker()-Message: "), 1);
}

// A release that "cancel all" reaches before a pool thread takes it up still gives the locks back.
TEST_F(UploadWizardTest, RememberedLocksAreReleasedAlsoWhenCancelAllReachesTheRelease) {
    ClientGeometry g;
    g.name = "held";
    const auto held = alice->UploadNewFeature(g, *wells, KYR::kInvalidId, false);
    const auto lock = alice->LockGeometry({held->getGeometryId()}, "wizard");
    // The wizard holds no objects here, so closing it raises no question about unprocessed items
    // and no answer has to be scripted.
    wizard->RememberLocalLock(std::to_string(lock->getLockid()));
    wizard->show();
    {
        // The held thread keeps the release in the queue while everything is interrupted. An
        // ordinary task would be dropped at this point, as the creation of a commit is in an
        // earlier test; a release has to run all the same, or the lock would stay at the server.
        KYR::ClientGUI::testing::OnePoolThread pool(true);
        EXPECT_TRUE(wizard->close());
        TaskManager::getInstance()->InterruptAll();
        pool.release();
        ASSERT_TRUE(waitFor([&] { return idle(); }));
    }
    EXPECT_FALSE(alice->GetLockInfo(held->getGeometryId()));
}

TEST_F(UploadWizardTest, TheUploadEntryOfTheMainWindowReadsFilesIntoTheWizard) {
    QTemporaryDir dir;
    const QString sfs = dir.filePath(QStringLiteral("north.sfs"));
    std::ofstream(sfs.toStdString()) << "multipoint z ((1 0 0), (2 0 0), (3 0 5))";
    window->toggleUploadButtonToUpload(true);
    // Nothing checked: the user is told where to choose.
    window->uploadIntoSelectedClasses();
    EXPECT_TRUE(prompts.asked(QStringLiteral("Select a place to store!")));
    // Nothing was opened: the first wizard found below the window is still the one of the fixture.
    EXPECT_EQ(window->findChild<UploadWizard2*>(), wizard.data());

    Catalog::getInstance()->getFeatureSelectionModel()->SetCheckedByFeatureClass(*wells, true, nullptr);
    prompts->fileListAnswers = {{QStringList{sfs}, QString()}};
    EXPECT_TRUE(window->btn_loadObjectToDb->isEnabled());
    window->btn_loadObjectToDb->click();
    UploadWizard2* opened = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (auto* w : window->findChildren<UploadWizard2*>())
            if (w != wizard && w->isInitialized() && w->getModel()->rowCount() == 1) opened = w;
        return opened && idle();
    }));
    // The ticks are taken back once the files are read. Left in place, they would silently decide
    // the target of the next upload as well.
    EXPECT_TRUE(Catalog::getInstance()->getFeatureSelectionModel()->getClasses()->empty());
    // The main window lets its wizards delete themselves on closing, in contrast to handling them
    // by hand as the fixture does. For this reason the test watches this one through a guarded
    // pointer before it starts the upload.
    EXPECT_TRUE(opened->testAttribute(Qt::WA_DeleteOnClose));
    ASSERT_EQ(opened->openFileTaskIds().size(), 1u);
    const auto info = opened->getModel()->IndexToUploadInfo(opened->getModel()->index(0, 0));
    ASSERT_TRUE(info->targetClass);
    EXPECT_EQ(info->targetClass->getId(), wells->getId());
    opened->widget_commitMessage->txt_commitMsg->setPlainText(QStringLiteral("from a file"));
    QPointer<UploadWizard2> guard(opened);
    opened->commitAllObjects();
    // The stored feature takes its name from the file, with the ending, since the file's text
    // gives no name.
    ASSERT_TRUE(waitFor([&] { return idle() && featureNames() == std::vector<std::string>{"north.sfs"}; }));
    for (const auto& m : prompts->messages) EXPECT_FALSE(m.text.contains(QStringLiteral("reported an error"))) << m.text.toStdString();
    EXPECT_TRUE(waitFor([&] { return guard.isNull(); }));  // closed and deleted once complete
}

TEST_F(UploadWizardTest, TheFeatureSelectorFiltersAndPreselectsWithoutSignalling) {
    ClientGeometry g;
    g.name = "w1";
    const auto w1 = alice->UploadNewFeature(g, *wells, KYR::kInvalidId, false);
    g.name = "w2";
    const auto w2 = alice->UploadNewFeature(g, *wells, KYR::kInvalidId, false);
    alice->LockGeometry({w2->getGeometryId()}, "busy");
    Catalog::getInstance()->resetFeatureModel();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());

    FeatureSelectorCombobox selector;
    // One counter for the three signals: the tests below care about how many came, and silence
    // must hold for each of them. The second argument of the setters decides this; false sets the
    // choice without telling anybody, true tells the owner and then the class.
    int emitted = 0;
    QObject::connect(&selector, &FeatureSelectorCombobox::OwnerSelected, [&] { ++emitted; });
    QObject::connect(&selector, &FeatureSelectorCombobox::FeatureClassSelected, [&] { ++emitted; });
    QObject::connect(&selector, &FeatureSelectorCombobox::FeatureSelected, [&] { ++emitted; });
    EXPECT_FALSE(selector.comboBox_featureClass->isEnabled());
    EXPECT_FALSE(selector.comboBox_feature->isEnabled());
    selector.setFeatureClass(*wells, false);
    EXPECT_EQ(emitted, 0);
    EXPECT_EQ(selector.comboBox_featureClass->currentText(), QStringLiteral("wells"));
    EXPECT_TRUE(selector.comboBox_feature->isHidden());
    EXPECT_FALSE(selector.isFeatureSelected());
    // Locked features are left out while only unlocked ones are asked for.
    selector.setSelectFeatureClass(false);
    selector.setFilterUnlockedGeometries(true);
    selector.setFeatureClass(*wells, true);
    // The features of the class come from the server and are filled in when the answer is taken,
    // so the box is read after this and not right after the class was set.
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_EQ(emitted, 2);  // the owner, then the class
    QStringList features;
    for (int i = 0; i < selector.comboBox_feature->count(); ++i) features << selector.comboBox_feature->itemText(i);
    EXPECT_EQ(features, QStringList{QStringLiteral("w1")});
    // w2 is locked and therefore filtered out. Setting a feature that is not offered leaves
    // nothing selected and does not fall back to another one; w1, which is offered, is then found.
    selector.setFeature(*w2, false);
    EXPECT_FALSE(selector.isFeatureSelected());
    EXPECT_FALSE(selector.comboBox_featureClass->isEnabled());
    selector.setFeature(*w1, false);
    ASSERT_TRUE(selector.isFeatureSelected());
    EXPECT_EQ(selector.getFeature()->getGeometryId(), w1->getGeometryId());
    // Another geometry type hides the class.
    selector.setFilterGeometryEnabled(true, GT::MultiLine);
    selector.setFeatureClass(*wells, false);
    EXPECT_EQ(selector.comboBox_featureClass->currentIndex(), -1);
}

/// The classes each owner of the chooser offers, as "owner row: class, class".
QStringList offeredClasses(FeatureSelectorCombobox& selector) {
    // Choosing an owner refills the class box, so the walk goes through the owners one by one and
    // changes the selection as it goes; the last owner stays chosen. The names come back as one
    // flat list in the order of the owners.
    QStringList offered;
    for (int owner = 0; owner < selector.comboBox_owner->count(); ++owner) {
        selector.comboBox_owner->setCurrentIndex(owner);
        for (int row = 0; row < selector.comboBox_featureClass->count(); ++row)
            offered << selector.comboBox_featureClass->itemText(row);
    }
    return offered;
}

TEST_F(UploadWizardTest, TheTargetRowOffersWritableClassesOfTheObjectsTypeAndMarksMixedTargets) {
    FeatureClassDetailedDesc d;
    d.setGeomtype(GT::PointSet);
    d.name = "wells_south";
    const auto south = alice->CreateFeatureClass(d);
    d.name = "sealed";
    const auto sealed = alice->CreateFeatureClass(d);
    // A protected class of the right type and the right owner. Its absence from the offered
    // classes below can so have no other reason than the protection.
    alice->ProtectFeatureClass(*sealed);
    d.name = "faults";
    d.setGeomtype(GT::MultiLine);
    const auto faults = alice->CreateFeatureClass(d);
    // Bob's class, which alice may read but not write into.
    server->addUser("bob", "pw");
    auto bob = server->connection("bob", "pw");
    bob->connect();
    d.name = "bobs_wells";
    d.setGeomtype(GT::PointSet);
    const auto bobs = bob->CreateFeatureClass(d);
    bob->grantAccessRightOnFeatureClass(*bobs, *alice->GetOwners()->front(), 1);
    ClientGeometry stored;
    stored.name = "w1";
    const auto w1 = alice->UploadNewFeature(stored, *wells, KYR::kInvalidId, false);
    // Bob joined after alice logged in: the owners as a new login reads them.
    Catalog::getInstance()->setCompleteOwnerList(alice->GetAllOwners());
    Catalog::getInstance()->resetFeatureModel();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    auto* tree = Catalog::getInstance()->getFeatureModel();
    // Bob's class is in the tree and known as not writable. Without this check its absence from
    // the chooser could just as well mean that it was not read at all.
    ASSERT_TRUE(tree->FeatureClassToIndex(*bobs).isValid());
    EXPECT_FALSE(tree->isFeatureClassWritable(bobs->getId()));

    MatchingStatisticsWidget panel;
    auto* selector = panel.widget_featureSelector;
    // An update of a feature that exists at the server, unlike the made-up one of the file's
    // general helper: the panel shows the feature in its chooser and has to find it there.
    auto update = [&](ClientGeometryPtr g) {
        auto info = boost::make_shared<UploadTargetInformation>(FeatureDesc(*w1));
        info->targetClass = *wells;
        return UploadGeometryPair{info, std::move(g)};
    };
    // objects -> the "<mixed>" mark, whether a class can be chosen, the class shown
    struct Case {
        const char* what;
        std::vector<UploadGeometryPair> pairs;
        bool mixed, choosable;
        QString shown;
    };
    // "Mixed" is about the targets: a class beside no class counts as mixed, two objects without a
    // class do not. Whether one can choose is about the objects: two geometry types have no class
    // in common, and an update already has its feature, so both block the chooser.
    const Case cases[] = {
        {"one class", {pairOf(geometry("a"), *wells), pairOf(geometry("b"), *wells)}, false, true, "wells"},
        {"two classes", {pairOf(geometry("a"), *wells), pairOf(geometry("b"), *south)}, true, true, ""},
        {"one class and an object without", {pairOf(geometry("a"), *wells), pairOf(geometry("b"), std::nullopt)}, true, true, "wells"},
        {"no class", {pairOf(geometry("a"), std::nullopt), pairOf(geometry("b"), std::nullopt)}, false, true, ""},
        {"two geometry types", {pairOf(geometry("a"), std::nullopt), pairOf(geometry("l", GT::MultiLine), std::nullopt)}, false, false, ""},
        {"an update among new objects", {update(geometry("w1")), pairOf(geometry("b"), *wells)}, false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        panel.setSelectedGeometries(listOf(c.pairs), nullptr);
        // The panel is not shown in this test, so plain visibility would be false in each case.
        // Asking relative to the panel tells whether the label would be seen if the panel were.
        EXPECT_EQ(panel.label_mixedTargetClass->isVisibleTo(&panel), c.mixed);
        EXPECT_EQ(selector->isEnabled(), c.choosable);
        EXPECT_EQ(selector->comboBox_featureClass->currentText(), c.shown);
        EXPECT_EQ(panel.label_target->text(), QStringLiteral("Target Feature Class:"));
        if (c.choosable) {
            EXPECT_FALSE(selector->comboBox_feature->isVisibleTo(&panel));  // a class is chosen, not a feature
        }
    }
    // One update shows the feature it replaces, fixed.
    panel.setSelectedGeometries(listOf({update(geometry("w1"))}), nullptr);
    EXPECT_EQ(panel.label_target->text(), QStringLiteral("Target Feature:"));
    EXPECT_FALSE(selector->isEnabled());
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    ASSERT_TRUE(selector->isFeatureSelected());
    EXPECT_EQ(selector->getFeature()->getGeometryId(), w1->getGeometryId());

    // Only writable, unprotected classes of the objects' geometry type are offered.
    auto points = listOf({pairOf(geometry("a"), std::nullopt), pairOf(geometry("b"), std::nullopt)});
    panel.setSelectedGeometries(points, nullptr);
    // Of the five classes two remain: "sealed" is protected, "bobs_wells" cannot be written and
    // "faults" has another geometry type. For a line object it is the other way round, and
    // "faults" is the one offered.
    EXPECT_EQ(offeredClasses(*selector), (QStringList{QStringLiteral("wells"), QStringLiteral("wells_south")}));
    panel.setSelectedGeometries(listOf({pairOf(geometry("l", GT::MultiLine), std::nullopt)}), nullptr);
    EXPECT_EQ(offeredClasses(*selector), QStringList{QStringLiteral("faults")});

    // A choice gives every selected object the class, then asks the wizard to refresh and match.
    auto mixed = listOf({pairOf(geometry("a"), std::nullopt), pairOf(geometry("b"), *south)});
    panel.setSelectedGeometries(mixed, nullptr);
    QStringList emitted;
    // Both signals write into one list, so the test sees their order as well as their number. The
    // values have to be announced first: the matching that follows the second signal works on
    // objects that already have the new class.
    QObject::connect(&panel, &MatchingStatisticsWidget::ObjectValuesChanged, [&](QObject* sender) {
        EXPECT_EQ(sender, &panel);
        emitted << QStringLiteral("values");
    });
    QObject::connect(&panel, &MatchingStatisticsWidget::TargetFeatureClassChanged, [&] { emitted << QStringLiteral("class"); });
    ASSERT_TRUE(chooseFeatureClass(*selector, QStringLiteral("wells")));
    EXPECT_EQ(emitted, (QStringList{QStringLiteral("values"), QStringLiteral("class")}));
    for (const auto& [info, g] : *mixed) {
        ASSERT_TRUE(info->targetClass) << g->getName();
        EXPECT_EQ(info->targetClass->getId(), wells->getId());
    }
    // Shown again, the selection has one class.
    panel.Refresh();
    EXPECT_FALSE(panel.label_mixedTargetClass->isVisibleTo(&panel));
    EXPECT_EQ(selector->comboBox_featureClass->currentText(), QStringLiteral("wells"));
    // A missing class is refused with an exception and is not read as a wish to take the class
    // away from the selected objects.
    EXPECT_THROW(panel.changeTargetClassForSelection(nullptr), ex::KYRRuntimeException);

    // A validation frames the chooser; the next selection takes the frame away.
    panel.highlightTargetClassControl(true);
    EXPECT_EQ(panel.frame_targetClass->frameShape(), QFrame::Box);
    EXPECT_EQ(panel.frame_targetClass->frameShadow(), QFrame::Plain);
    EXPECT_EQ(panel.frame_targetClass->lineWidth(), 2);
    panel.highlightTargetClassControl(false);
    EXPECT_EQ(panel.frame_targetClass->frameShape(), QFrame::StyledPanel);
    EXPECT_EQ(panel.frame_targetClass->frameShadow(), QFrame::Raised);
    EXPECT_EQ(panel.frame_targetClass->lineWidth(), 1);
    panel.highlightTargetClassControl(true);
    panel.setSelectedGeometries(mixed, nullptr);
    EXPECT_EQ(panel.frame_targetClass->frameShape(), QFrame::StyledPanel);
    EXPECT_EQ(panel.frame_targetClass->lineWidth(), 1);
    // An empty selection leaves nothing chosen and nothing to choose.
    panel.setSelectedGeometries(listOf({pairOf(geometry("a"), *wells), pairOf(geometry("b"), *south)}), nullptr);
    // The selection before this one was mixed on purpose, so there is a mark and an enabled
    // chooser that the empty selection has to clear.
    panel.setSelectedGeometries(listOf({}), nullptr);
    EXPECT_EQ(selector->comboBox_owner->currentIndex(), -1);
    EXPECT_EQ(selector->comboBox_featureClass->currentIndex(), -1);
    EXPECT_FALSE(selector->isEnabled());
    EXPECT_FALSE(panel.label_mixedTargetClass->isVisibleTo(&panel));
}

TEST_F(UploadWizardTest, AValidationFramesTheChooserOfAnObjectWithoutClassAndAScreenshotShowsMixedTargets) {
    FeatureClassDetailedDesc d;
    d.setGeomtype(GT::PointSet);
    d.name = "wells_south";
    const auto south = alice->CreateFeatureClass(d);
    Catalog::getInstance()->resetFeatureModel();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    wizard->setGeometries(listOf({pairOf(geometry("north well"), *wells), pairOf(geometry("south well"), *south),
                                  pairOf(geometry("new well"), std::nullopt)}));
    setMessage("wells surveyed in spring");
    auto* panel = wizard->m_statistics;
    select({2});
    // The validation is silent and opens no box, but it still frames the chooser for the object
    // without a class. Validating a ready object takes the frame away again, which the two widths
    // 2 and 1 show.
    EXPECT_FALSE(wizard->validate(wizard->getModel()->index(2, 0), true, true));
    EXPECT_EQ(panel->frame_targetClass->lineWidth(), 2);
    EXPECT_TRUE(wizard->validate(wizard->getModel()->index(0, 0), true, true));
    EXPECT_EQ(panel->frame_targetClass->lineWidth(), 1);

    select({0, 1, 2});
    EXPECT_TRUE(panel->label_mixedTargetClass->isVisibleTo(panel));
    EXPECT_TRUE(panel->widget_featureSelector->isEnabled());
    wizard->show();
    // The directory is made first, since saving an image does not create missing directories and
    // would just return false.
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(KYR_GUI_SCREENSHOT_DIR)));
    const QImage image = panel->grab().toImage();
    ASSERT_FALSE(image.isNull());
    EXPECT_TRUE(image.save(QStringLiteral(KYR_GUI_SCREENSHOT_DIR "/upload_overview_mixed_target_class.png")));
    // The label holds rich text, so the angle brackets are written as entities. The image is
    // searched for the drawn text, which shows that the mark is painted and not merely set to
    // visible.
    EXPECT_TRUE(KYR::ClientGUI::testing::showsText(image, *panel, *panel->label_mixedTargetClass, "<b>&lt;mixed&gt;</b>"));
    // Choosing in the wizard's overview gives all three the class and makes them ready.
    ASSERT_TRUE(chooseFeatureClass(*panel->widget_featureSelector, QStringLiteral("wells_south")));
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(wizard->getModel()->IndexToUploadInfo(wizard->getModel()->index(row, 0))->targetClass->getId(), south->getId());
    EXPECT_TRUE(waitFor([&] { return !panel->label_mixedTargetClass->isVisibleTo(panel) && wizard->m_statusbarElements->pushButton_uploadAll->isEnabled(); }));
}

TEST(FeatureSelectorTreeTest, AChooserBuiltBeforeTheTreeListsItsOwnersOnceLoadedAndAResetStartsOver) {
    // This test does without the fixture, because the fixture connects a window at once and the
    // chooser here has to exist before a tree is loaded.
    auto server = FakeServer::create();
    server->addUser("alice", "secret");
    auto alice = server->connection("alice", "secret");
    alice->connect();
    FeatureClassDetailedDesc d;
    d.name = "wells";
    d.setGeomtype(GT::PointSet);
    alice->CreateFeatureClass(d);
    // No data tree before the first connection (of this test program): the chooser lists
    // nothing and offers nothing.
    bool treeLoaded = true;
    // The catalog lives as long as the program, so a test that ran earlier may have loaded a tree
    // already. The exception tells which case it is, and the checks of the empty chooser are made
    // if there really is no tree yet.
    try {
        Catalog::getInstance()->getFeatureModel();
    } catch (const ex::KYRRuntimeException&) {
        treeLoaded = false;
    }
    FeatureSelectorCombobox selector;
    if (!treeLoaded) {
        EXPECT_EQ(selector.comboBox_owner->count(), 0);
        FeatureClassDesc unknown;
        unknown.id = 99;
        // The class cannot be found without a tree. Asking for it must neither throw nor enable
        // the class box; the chooser just stays empty.
        selector.setFeatureClass(unknown, true);
        EXPECT_FALSE(selector.comboBox_featureClass->isEnabled());
    }

    KYR::ClientGUI::testing::StandInMainWindow window;
    ASSERT_TRUE(window.connect([s = server](const EndPointPtr& endPoint) { return NetworkPtr(new FakeNetwork(s, endPoint)); },
                               {QStringLiteral("localhost"), QStringLiteral("50051"), QStringLiteral("alice"), QStringLiteral("secret")}));
    // The selector was built before the window connected and nobody has touched it since. That it
    // has owners now shows that it follows the loading of the tree by itself.
    ASSERT_GT(selector.comboBox_owner->count(), 0);
    ASSERT_TRUE(chooseFeatureClass(selector, QStringLiteral("wells")));
    // A class created later appears once the tree is reset; what was chosen is chosen no more.
    d.name = "wells_late";
    alice->CreateFeatureClass(d);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    // The answers that belong to the first choice are taken before and after this point, ahead of
    // the reset. A late signal of that choice would otherwise be counted as one caused by the
    // reset, which must cause none.
    int emitted = 0;
    QObject::connect(&selector, &FeatureSelectorCombobox::FeatureClassSelected, [&] { ++emitted; });
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    Catalog::getInstance()->resetFeatureModel();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_EQ(emitted, 0);
    EXPECT_EQ(selector.comboBox_owner->currentIndex(), -1);
    EXPECT_FALSE(selector.comboBox_featureClass->isEnabled());
    ASSERT_TRUE(chooseFeatureClass(selector, QStringLiteral("wells_late")));
    // The class is chosen once its features are read.
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_EQ(emitted, 1);
}

TEST_F(UploadWizardTest, LockingAFeatureFromTheWizardTurnsTheObjectIntoAnUpdateAndClosingGivesTheLockBack) {
    ClientGeometry g;
    g.name = "w1";
    const auto w1 = alice->UploadNewFeature(g, *wells, KYR::kInvalidId, false);
    Catalog::getInstance()->resetFeatureModel();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    // The object has the same name as the stored feature, which is what lets the dialog preselect
    // it. The placeholder in the second row is there for the refusal.
    wizard->setGeometries(listOf({pairOf(geometry("w1"), *wells), pairOf(boost::make_shared<NullGeometry>(), *wells)}));
    // A placeholder cannot be locked.
    select({1});
    wizard->m_statistics->LockAFeature();
    EXPECT_TRUE(prompts.asked(QStringLiteral("Can not lock a null geometry.")));

    select({0});
    ASSERT_TRUE(wizard->m_statistics->pushButton_lockFeature->isEnabled());
    QString preselected;
    QString title;
    // The function runs while the dialog is open and stands in for the user. It notes the title
    // and the preselected feature in local variables, which are checked after the dialog is gone.
    // The cast relies on this being the lock dialog, the one dialog that the next step opens.
    prompts->dialogAnswers.push_back([&](QDialog& dialog) {
        auto& lockDialog = static_cast<GetLockFeatureDialog&>(dialog);
        title = dialog.windowTitle();
        preselected = lockDialog.getContent()->widget_featureSelector->comboBox_feature->currentText();
        if (QString(KYR_GUI_SCREENSHOT_DIR).size() && QDir().mkpath(QStringLiteral(KYR_GUI_SCREENSHOT_DIR))) {
            const QImage shot = dialog.grab().toImage();
            shot.save(QStringLiteral(KYR_GUI_SCREENSHOT_DIR "/upload_wizard_lock_dialog.png"));
            EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
            EXPECT_TRUE(KYR::ClientGUI::testing::showsText(shot, dialog, *lockDialog.getContent()->widget_featureSelector->comboBox_feature, "w1"));
        }
        return KYR::ClientGUI::testing::acceptAndTakeAnswers(dialog);
    });
    wizard->m_statistics->LockAFeature();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_EQ(title, QStringLiteral("Lock a Feature"));
    EXPECT_EQ(preselected, QStringLiteral("w1"));
    // The lock is taken by a task, so the test waits until the wizard has noted it. The remembered
    // key is then compared with the one the server holds, since that is the key closing will give
    // back.
    ASSERT_TRUE(waitFor([&] { return idle() && wizard->rememberedLocks().size() == 1; }));
    const auto lock = alice->GetLockInfo(w1->getGeometryId());
    ASSERT_TRUE(lock);
    EXPECT_EQ(*wizard->rememberedLocks().begin(), std::to_string(lock->getLockid()));
    auto* model = wizard->getModel();
    EXPECT_TRUE(waitFor([&] { return model->data(model->index(0, 0)).toString() == QStringLiteral("Update: w1"); }));
    // The geometry itself has to carry the key too, as it is the proof the server wants with the
    // update; the label alone would not show that.
    EXPECT_EQ(model->IndexToGeometry(model->index(0, 0))->getLockid(), lock->getLockid());
    // The panel follows the lock in a queued reselection.
    const QString updating = QStringLiteral("Updating Feature w1 (%1)").arg(w1->getGeometryId());
    EXPECT_TRUE(waitFor([&] {
        // The headline is rich text. It is turned into plain text before the comparison, so that
        // its formatting may change without breaking the test.
        return QTextDocumentFragment::fromHtml(wizard->m_statistics->label_headline->text()).toPlainText() == updating;
    }));
    EXPECT_FALSE(wizard->m_statistics->pushButton_lockFeature->isEnabled());

    // The object was locked but not uploaded, so closing asks about unprocessed items. After Close
    // the lock has to be given back at the server, just as a lock that was remembered by hand.
    prompts->answers = {QMessageBox::Close};
    wizard->show();
    EXPECT_TRUE(wizard->close());
    ASSERT_TRUE(waitFor([&] { return idle() && !alice->GetLockInfo(w1->getGeometryId()); }));
}

TEST_F(UploadWizardTest, ARefusedLockChangesNothingAndSaysSo) {
    ClientGeometry g;
    g.name = "w1";
    alice->UploadNewFeature(g, *wells, KYR::kInvalidId, false);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    Catalog::getInstance()->resetFeatureModel();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    wizard->setGeometries(listOf({pairOf(geometry("w1"), *wells)}));
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    select({0});
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    prompts->dialogAnswers.push_back([&](QDialog& dialog) {
        return KYR::ClientGUI::testing::acceptAndTakeAnswers(dialog);
    });
    // Armed after the answers to the earlier steps have been taken, and for one call, so that the
    // refusal hits the request of this lock. The dialog itself is accepted as usual; the failure
    // comes from the server afterwards.
    server->failNextWith<ex::KYRRuntimeException>("LockGeometry", "locked by bob");
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    wizard->m_statistics->LockAFeature();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    ASSERT_TRUE(waitFor([&] { return idle() && prompts.asked(QStringLiteral("An error occurred during lock receive.")); }));
    EXPECT_TRUE(wizard->rememberedLocks().empty());
    // After a refusal the object must still be a new feature. An update without a key would be
    // turned down later, when the user no longer thinks of the failed lock.
    EXPECT_FALSE(wizard->getModel()->IndexToUploadInfo(wizard->getModel()->index(0, 0))->isUpdate());
}

TEST_F(UploadWizardTest, OnAnEightHundredBySixHundredScreenTheSrsControlsCanBeReached) {
    // The test screen is 800 x 600: the wizard opens no larger than it.
    const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
    EXPECT_LE(wizard->width(), screen.width());
    EXPECT_LE(wizard->height(), screen.height());
    wizard->setGeometries(listOf({pairOf(geometry("north well"), *wells)}));
    select({0});
    // The target class's features are listed as a task, whose progress comes and goes in the
    // status bar: the wizard is shown once the layouts have settled after it.
    waitFor([&] { return idle(); });
    // Laying out can post further layout requests, so the events are processed twice before the
    // wizard gets its size.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    wizard->resize(800, 600);
    wizard->show();
    ASSERT_TRUE(waitFor([&] { return wizard->isVisible(); }));
    wizard->dockWidget_overview->raise();
    QCoreApplication::processEvents();
    // The overview, where the SRS row is, opens with the larger part of the wizard's height.
    EXPECT_GE(wizard->dockWidget_overview->height(), wizard->height() / 2) << wizard->dockWidget_overview->height();
    // A minimum larger than this would make the window grow past 800 x 600 in spite of the resize,
    // and the controls would then be found reachable in a window that does not fit the screen.
    EXPECT_LE(wizard->minimumSizeHint().width(), 800);
    EXPECT_LE(wizard->minimumSizeHint().height(), 600);
    auto* statistics = wizard->m_statistics;
    for (QWidget* control : std::initializer_list<QWidget*>{statistics->comboBox_srsChooser, statistics->btn_sameSRS,
                                                            statistics->radioButtonSelectedSrs, statistics->radioButtonFileSrs})
        EXPECT_TRUE(KYR::ClientGUI::testing::reachable(*control)) << control->objectName().toStdString();
    // The commit message, asked for before every upload, can be typed in.
    EXPECT_TRUE(KYR::ClientGUI::testing::reachable(*wizard->widget_commitMessage->txt_commitMsg));
    for (QWidget* button : std::initializer_list<QWidget*>{wizard->m_statusbarElements->pushButton_uploadAll,
                                                           wizard->m_statusbarElements->pushButton_close})
        EXPECT_TRUE(KYR::ClientGUI::testing::reachable(*button)) << button->objectName().toStdString();
    // At the size the wizard's form gives, as far as the screen allows, the overview panel fits
    // its dock: nothing of it lies past the dock's right edge.
    wizard->resize(933, 633);
    QCoreApplication::processEvents();
    // The panel's minimum width is compared with the visible part of the scroll area. If it were
    // wider, the area would need to scroll sideways, which the next check looks at from the other
    // side.
    EXPECT_LE(statistics->minimumSizeHint().width(), wizard->statistics_area->viewport()->width());
    EXPECT_FALSE(wizard->statistics_area->horizontalScrollBar()->isVisible());
}

TEST_F(UploadWizardTest, ScreenshotWithAPlaceholderRow) {
    wizard->setGeometries(listOf({pairOf(geometry("north well"), *wells), updateOf(boost::make_shared<NullGeometry>(), "w9", *wells),
                                  pairOf(geometry("south well"), std::nullopt)}));
    setMessage("wells surveyed in spring");
    select({0});
    wizard->show();
    const QImage image = wizard->grab().toImage();
    ASSERT_FALSE(image.isNull());
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(KYR_GUI_SCREENSHOT_DIR)));
    const QString path = QStringLiteral(KYR_GUI_SCREENSHOT_DIR "/upload_wizard_placeholder_row.png");
    ASSERT_TRUE(image.save(path));
    // The three objects are listed, the placeholder among them.
    EXPECT_EQ(KYR::ClientGUI::testing::rowsShown(image, *wizard, *wizard->listView_objectSelection), 3);
    EXPECT_TRUE(QFileInfo::exists(path));
}

}  // namespace

namespace {

// ---- object properties ----------------------------------------------------------------------------------------

TEST_F(UploadWizardTest, ObjectPropertiesMatchByNameAndTypedValuesReachTheGeometries) {
    // A single update whose feature has Depth and Name, while the geometry has DEPTH.
    TableAttributeDesc depth;
    depth.name = "Depth";
    depth.type = KYR::DataType::Text;
    alice->AppendObjectProperty(*wells, depth, "");
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    TableAttributeDesc name;
    name.name = "Name";
    name.type = KYR::DataType::Text;
    alice->AppendObjectProperty(*wells, name, "");
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    ClientGeometry stored;
    stored.name = "w1";
    const auto w1 = alice->UploadNewFeature(stored, *wells, KYR::kInvalidId, false);
    // The object writes the property in capitals and the class as "Depth". The two have to be
    // recognised as the same one, regardless of case.
    auto g = geometry("w1 new");
    g->objectProperties["DEPTH"] = "120";
    ObjectPropertyMatchModel model;
    // The numbers start at -1, which no matching gives, so a signal that did not come cannot be
    // taken for a result of zero. The connection is made before the geometries are set, or the
    // first signal would be missed.
    int matched = -1, total = -1;
    QStringList unmatched, unset;
    QObject::connect(&model, &ObjectPropertyMatchModel::MergeStatisiticsChanged,
                     [&](int m, int t, QStringList u, QStringList s) { matched = m, total = t, unmatched = u, unset = s; });
    auto info = boost::make_shared<UploadTargetInformation>(*w1);
    info->targetClass = *wells;
    model.setUploadGeometries(listOf({{info, g}}));
    auto typeOf = [&](int row) { return model.item(row, 0)->data(ObjectPropertyMatchModel::RowTypeRole).toInt(); };
    // Until the feature's values are read only the object property shows, unmatched.
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(typeOf(0), ObjectPropertyMatchModel::UnmatchedProperty);
    ASSERT_EQ(model.columnCount(), 3);
    const QStringList headers{QStringLiteral("Feature Class Property"), QStringLiteral("Object Property"), QStringLiteral("Value")};
    for (int column = 0; column < 3; ++column)
        EXPECT_EQ(model.headerData(column, Qt::Horizontal).toString(), headers[column]);
    // The values come after the rows were built: the rows are built again with the class's
    // properties and matched by name; a second match by name changes no row.
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    // The class has two properties, Depth and Name, and the object brings one that fits, hence 1
    // of 2. Before the values were read there was one row; now there is one for each class
    // property, the matched one first.
    EXPECT_EQ(matched, 1);
    EXPECT_EQ(total, 2);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        if (pass == 1) model.doMatchByName();
        ASSERT_EQ(model.rowCount(), 2);
        EXPECT_EQ(typeOf(0), ObjectPropertyMatchModel::MatchedProperty);
        EXPECT_EQ(typeOf(1), ObjectPropertyMatchModel::FCProperty);
        EXPECT_EQ(model.item(0, 1)->text(), QStringLiteral("DEPTH"));
    }
    // The map has this single entry, so its first key shows that DEPTH was replaced and not kept
    // beside the new name. The upload would otherwise send the property under a name the class
    // does not have.
    EXPECT_EQ(g->objectProperties.begin()->first, "Depth");  // renamed in the geometry
    // The names are reported in lower case, although the class has "Name". The signal's lists are
    // for showing and comparing; to write a value one needs the real name, as the next step does.
    EXPECT_EQ(unmatched, QStringList{QStringLiteral("name")});
    EXPECT_EQ(unset, QStringList{QStringLiteral("name")});
    // A typed class value goes to every geometry; an empty new name is refused.
    EXPECT_TRUE(model.setData(model.index(1, 2), QStringLiteral("north")));
    EXPECT_EQ(g->objectProperties["Name"], "north");
    // The name column can be edited, but an empty name would leave a value without a property, so
    // the model returns false and keeps the old one.
    EXPECT_FALSE(model.setData(model.index(0, 1), QString()));

    // Three geometries, two with "A", one with "B": only the summary row; values that differ
    // show bold "<mixed values>" until one value is typed for all.
    auto g0 = geometry("g0"), g1 = geometry("g1"), g2 = geometry("g2");
    g0->objectProperties["A"] = "1";
    g1->objectProperties["A"] = "2";
    g2->objectProperties["B"] = "3";
    ObjectPropertyMatchModel partial;
    partial.setUploadGeometries(listOf({pairOf(g0, std::nullopt), pairOf(g1, std::nullopt), pairOf(g2, std::nullopt)}));
    // "A" is on two of the three objects and "B" on one, so neither is common to them all. They
    // share one summary row that counts them and lists the objects; once "A" is on the third
    // object too, it gets a row of its own and the summary remains for "B".
    ASSERT_EQ(partial.rowCount(), 1);
    EXPECT_EQ(partial.item(0, 1)->text(), QStringLiteral("2 more Properties in "));
    EXPECT_EQ(partial.item(0, 2)->text(), QStringLiteral("g0 ,g1 ,g2"));
    g2->objectProperties["A"] = "2";
    partial.refresh();
    ASSERT_EQ(partial.rowCount(), 2);
    // The row keeps the positions of its geometries as a named meta-type that QVariant can iterate.
    const QVariant positions = partial.item(0, 0)->data(ObjectPropertyMatchModel::GeometryIndexListRole);
    EXPECT_EQ(positions.userType(), QMetaType::type("KYR::ClientGUI::GeometryIndexList"));
    EXPECT_EQ(positions.value<GeometryIndexList>(), (GeometryIndexList{0, 1, 2}));
    ASSERT_TRUE(positions.canConvert<QVariantList>());
    EXPECT_EQ(positions.value<QSequentialIterable>().size(), 3);
    EXPECT_EQ(partial.data(partial.index(0, 2)).toString(), QStringLiteral("<mixed values>"));
    // 75 is QFont::Bold on the scale this Qt uses for font weights.
    EXPECT_EQ(partial.data(partial.index(0, 2), Qt::FontRole).value<QFont>().weight(), 75);
    EXPECT_TRUE(partial.setData(partial.index(0, 2), QStringLiteral("7")));
    EXPECT_EQ(partial.data(partial.index(0, 2)).toString(), QStringLiteral("7"));
    EXPECT_EQ(g0->objectProperties["A"], "7");
    // Reserved names are shown but not enabled.
    EXPECT_TRUE(ObjectPropertyMatchModel::IsEditableProperty(QStringLiteral("Id")));
    EXPECT_FALSE(ObjectPropertyMatchModel::IsEditableProperty(QStringLiteral("Depth")));
    // No target class is set for these objects, so there is no class property called "A", even
    // though the objects have one. The answer is -1 and not the row of the object property.
    EXPECT_EQ(partial.getFeaturePropertyRow(QStringLiteral("A")), -1);
}

}  // namespace

namespace {

// A long list of unmatched properties (the SEG-Y object properties a class lacks) wraps within the
// overview at 800x600, so that the overview does not scroll sideways; the whole list is in the
// link's tool tip.
TEST_F(UploadWizardTest, ALongUnmatchedListWrapsWholeInItsToolTipAndNoPanelOfTheWizardScrollsSidewaysAt800x600) {
    wizard->setGeometries(listOf({pairOf(geometry("a"), *wells)}));
    wizard->resize(800, 600);
    wizard->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(wizard.data()));
    select({0});
    auto* panel = wizard->m_statistics;
    const QStringList names{"model_feature", "m_binary_header", "m_sample_interval", "m_segy_settings", "m_textual_header",
                            "m_trace_header_mapping", "m_inline_range", "m_crossline_range", "m_sample_format"};
    // The lists go straight into the panel and not through a class with nine properties: the
    // layout is what is tested, and the names are long words without a blank to wrap at.
    panel->updateObjectPropertyMatchStatistic(0, int(names.size()), names, names);
    panel->updateMatchedSimplexPropertiesLabel(0, int(names.size()), names.join(QStringLiteral(", ")));
    QCoreApplication::processEvents();
    // Every panel of the wizard, each dock raised in turn (tabified docks show one at a time).
    for (auto* dock : wizard->findChildren<QDockWidget*>()) {
        SCOPED_TRACE(dock->objectName().toStdString());
        dock->raise();
        // A raised dock becomes visible after the events are handled. Its scroll areas are
        // measured once a part of it can really be seen, since hidden ones are skipped below and
        // would prove nothing.
        EXPECT_TRUE(waitFor([&] { return !dock->visibleRegion().isEmpty(); }));
        std::vector<std::string> sideways;
        EXPECT_TRUE(waitFor([&] {
            // The list is emptied at each attempt, so it holds the findings of the last look
            // alone. The layout may need a moment to settle; an area that scrolls briefly must not
            // fail the test.
            sideways.clear();
            for (auto* area : dock->findChildren<QScrollArea*>())
                if (area->isVisible() && area->horizontalScrollBar()->maximum() > 0)
                    sideways.push_back(area->objectName().toStdString() + " needs " +
                                       std::to_string(area->widget() ? area->widget()->minimumSizeHint().width() : 0) +
                                       " px, has " + std::to_string(area->viewport()->width()));
            return sideways.empty();
        })) << ::testing::PrintToString(sideways);
    }
    wizard->dockWidget_overview->raise();
    QCoreApplication::processEvents();
    for (QLabel* link : {panel->lbl_num_matched_obj_val, panel->lbl_num_unset_obj_val, panel->lbl_num_matched_val}) {
        SCOPED_TRACE(link->objectName().toStdString());
        // This is the last name of the list, so finding it in the tool tip means that the text was
        // not cut on the way.
        EXPECT_TRUE(link->toolTip().contains(QStringLiteral("m_sample_format"))) << link->toolTip().toStdString();
        const QWidget* area = link->parentWidget();
        EXPECT_LE(link->geometry().right(), area->width()) << "the link reaches past its panel";
    }
}

TEST_F(UploadWizardTest, StatisticAndCommitLinksShortenAndLeadToTheirWidgets) {
    using Panel = MatchingStatisticsWidget;
    // Lists of 150 characters stay whole, 151 are cut; commit messages at 500 and 501.
    const QString list150(150, QLatin1Char('a')), list151(151, QLatin1Char('b'));
    EXPECT_EQ(Panel::shorten(list150, 150), list150);
    // The mark is added to the 150 kept characters, so a cut text is 153 long. The limit counts
    // the characters of the original and not those of the result.
    EXPECT_EQ(Panel::shorten(list151, 150), list151.left(150) + QStringLiteral("..."));
    wizard->setGeometries(listOf({pairOf(geometry("a"), *wells), pairOf(geometry("b"), std::nullopt)}));
    auto* panel = wizard->m_statistics;
    setMessage(std::string(500, 'm').c_str());
    EXPECT_TRUE(panel->lbl_commitMessage_val->text().contains(QString(500, QLatin1Char('m')) + QStringLiteral("</span>")));
    setMessage(std::string(501, 'm').c_str());
    EXPECT_TRUE(panel->lbl_commitMessage_val->text().contains(QString(500, QLatin1Char('m')) + QStringLiteral("...</span>")));
    setMessage("");
    EXPECT_TRUE(panel->lbl_commitMessage_val->text().contains(QStringLiteral("&lt;Please specify a commit message!&gt;")));
    EXPECT_TRUE(panel->lbl_commitMessage_val->text().contains(QStringLiteral("href=\"#commit\"")));
    int commitClicks = 0, objectClicks = 0;
    QObject::connect(panel, &Panel::ShowCommitMessageClicked, [&] { ++commitClicks; });
    QObject::connect(panel, &Panel::ShowUnsetObjectPropertiesClicked, [&] { ++objectClicks; });
    // The link is followed by its target, as a click on the label would do. One slot serves the
    // links of the panel and tells them apart by this text.
    panel->LinkClicked(QStringLiteral("#commit"));
    EXPECT_EQ(commitClicks, 1);

    // One object: the counts as links; several: "-"; no target: the "#target" link.
    select({0});
    // One of three properties is matched, so 2 are not set. That number is not the length of the
    // last list, which has one entry here; the list names what is left and the count comes from 3
    // - 1.
    panel->updateObjectPropertyMatchStatistic(1, 3, {QStringLiteral("dip"), QStringLiteral("azimuth")}, {QStringLiteral("azimuth")});
    EXPECT_TRUE(panel->lbl_num_matched_obj_val->text().contains(QStringLiteral("1 of 3<br>unmatched: dip, azimuth")));
    EXPECT_TRUE(panel->lbl_num_unset_obj_val->text().contains(QStringLiteral("2 not set<br>left: azimuth")));
    EXPECT_EQ(panel->lbl_num_matched_obj_val->toolTip(), QStringLiteral("unmatched: dip, azimuth"));
    EXPECT_EQ(panel->lbl_num_unset_obj_val->toolTip(), QStringLiteral("left: azimuth"));
    // Nothing to match at all: the link has to stay, so that the user can still get to the
    // properties from here.
    panel->updateObjectPropertyMatchStatistic(0, 0, {}, {});
    EXPECT_TRUE(panel->lbl_num_matched_obj_val->text().contains(QStringLiteral("href=\"#matched\"")));
    // Without list entries the links keep the form's own tool tips.
    const QString objectTip =
        QStringLiteral("Properties of file that are not connected to table attributes (getting lost on update).");
    EXPECT_EQ(panel->lbl_num_matched_obj_val->toolTip(), objectTip);
    EXPECT_EQ(panel->lbl_num_unset_obj_val->toolTip(), objectTip);
    panel->updateMatchedSimplexPropertiesLabel(2, 2, QString());
    EXPECT_EQ(panel->lbl_num_matched_val->toolTip(),
              QStringLiteral("Properties of the uploading upload that are matched with db properties."));
    panel->updateUnmatchedSimplexPropertiesLabel(0, QString());
    EXPECT_EQ(panel->lbl_num_unset_val->toolTip(), QStringLiteral("Properties in DB that are not filled (NULL values will be inserted)"));
    panel->LinkClicked(QStringLiteral("#unset_object"));
    EXPECT_EQ(objectClicks, 1);
    select({0, 1});
    // The same numbers as before, but with two objects selected the panel shows "-", because the
    // counts of one object would be misleading for both. An object without a class gets a link to
    // the chooser instead.
    panel->updateObjectPropertyMatchStatistic(1, 3, {}, {});
    EXPECT_EQ(panel->lbl_num_matched_obj_val->text(), QStringLiteral("-"));
    select({1});
    panel->updateObjectPropertyMatchStatistic(1, 3, {}, {});
    EXPECT_TRUE(panel->lbl_num_matched_obj_val->text().contains(
        QStringLiteral("A target Feature Class is required to match Object Properties.")));
    panel->LinkClicked(QStringLiteral("#target"));
    EXPECT_EQ(panel->frame_targetClass->frameShape(), QFrame::Box);
    EXPECT_EQ(panel->frame_targetClass->lineWidth(), 2);

    // A screenshot of the panel for several objects.
    select({0, 1});
    wizard->show();
    // Laid out and painted before the grab, also when this test runs alone.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(wizard.data()));
    QCoreApplication::processEvents();
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(KYR_GUI_SCREENSHOT_DIR)));
    const QImage shot = wizard->grab().toImage();
    EXPECT_TRUE(shot.save(QStringLiteral(KYR_GUI_SCREENSHOT_DIR "/upload_wizard_multi_selection.png")));
    // Both selected rows are drawn in the selection's colour.
    auto* list = wizard->listView_objectSelection;
    // The colour is read two pixels from the right end of the row and at half its height. The
    // highlight colour of the active or of the inactive palette is accepted, because it depends on
    // which window has the focus while the picture is made.
    for (int r : {0, 1}) {
        const QRect row = list->visualRect(wizard->getModel()->index(r, 0));
        const QColor at = KYR::ClientGUI::testing::colourAt(shot, *wizard, *list->viewport(), QPoint(row.right() - 2, row.center().y()));
        EXPECT_TRUE(KYR::ClientGUI::testing::near(at, list->palette().color(QPalette::Active, QPalette::Highlight)) ||
                    KYR::ClientGUI::testing::near(at, list->palette().color(QPalette::Inactive, QPalette::Highlight)))
            << r << ": " << at.name().toStdString();
    }
}

}  // namespace

namespace {

TEST_F(UploadWizardTest, DropsAreRefusedUntilObjectsArriveThenAppendTheirFiles) {
    QTemporaryDir dir;
    const QString sfs = dir.filePath(QStringLiteral("dropped.sfs"));
    std::ofstream(sfs.toStdString()) << "multipoint z ((1 0 0), (2 0 0))";
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(sfs)});
    QDragEnterEvent early(QPoint(5, 5), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    // The event is sent directly and handled before the call returns, so whether it was accepted
    // can be read at once.
    QApplication::sendEvent(wizard, &early);
    EXPECT_FALSE(early.isAccepted());

    wizard->setGeometries(listOf({pairOf(geometry("first"), *wells)}));
    // A new event is made for the second attempt, since an event keeps its accepted state and the
    // result of the first would be mixed in. The drop follows only after the enter was accepted,
    // as in a real drag.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(wizard, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(wizard, &drop);
    // The file is read by a task and its object is appended as row 1 behind "first". The wizard
    // keeps the id of that task so that it can stop the reading when it closes.
    ASSERT_TRUE(waitFor([&] { return idle() && wizard->getModel()->rowCount() == 2; }));
    EXPECT_EQ(wizard->openFileTaskIds().size(), 1u);
    // A dropped file comes without target class.
    EXPECT_FALSE(wizard->getModel()->IndexToUploadInfo(wizard->getModel()->index(1, 0))->isTargetClassSpecified());

    // A drop on the main window choosing the upload reads the files into a new wizard.
    prompts->dialogAnswers.push_back([&](QDialog& dialog) {
        auto* widget = dialog.findChild<ResolveUploadDropWidget*>();
        // The dialog is filled in as a user would do it: the choice of uploading, then the class
        // by its full name with the owner in front. The new wizard must take exactly this class as
        // the target.
        widget->radioButton_uploadFilesTo->setChecked(true);
        widget->comboBox_featureClassSelection->setCurrentText(QStringLiteral("alice.wells"));
        return int(QDialog::Accepted);
    });
    window->resolveDroppedFiles({sfs}, -1);
    UploadWizard2* opened = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (auto* w : window->findChildren<UploadWizard2*>())
            if (w != wizard && w->isInitialized() && w->getModel()->rowCount() == 1) opened = w;
        return opened && idle();
    }));
    EXPECT_EQ(opened->getModel()->IndexToUploadInfo(opened->getModel()->index(0, 0))->targetClass->getId(), wells->getId());
    opened->close();
}

// Closing the wizard interrupts its own reading of files and no other task. A job's own number
// counts jobs, not tasks: here it is made equal to the id of another task that runs meanwhile,
// which the wizard interrupted when it kept its reading by that number.
TEST_F(UploadWizardTest, ClosingInterruptsTheWizardsOwnReadingAndNoOtherTask) {
    QTemporaryDir dir;
    const QString sfs = dir.filePath(QStringLiteral("dropped.sfs"));
    std::ofstream(sfs.toStdString()) << "multipoint z ((1 0 0), (2 0 0))";
    wizard->setGeometries(listOf({pairOf(geometry("first"), *wells)}));
    wizard->show();
    ASSERT_TRUE(waitFor([&] { return wizard->isInitialized() && idle(); }));
    auto* manager = TaskManager::getInstance();
    // Brings the two counters to the same value. If the jobs are at 12 and the tasks at 20, the
    // first loop counts the jobs up to 20 and the second has nothing to do; in the opposite case
    // it is the second that works. The next task and the next job then both get 21.
    Task::TaskId job = AsyncConnection::GetNewTaskId(), task = manager->getTaskId();
    while (job < task) job = AsyncConnection::GetNewTaskId();
    while (task < job) task = manager->getTaskId();
    std::atomic<bool> release{false};
    // The pointer holds nothing; its deleter is what is wanted and runs at the end of the test,
    // also when an assertion leaves early. It lets the waiting task go and waits for its end,
    // because that task reads the local flag.
    const std::shared_ptr<void> releaser(nullptr, [&](void*) {
        release = true;
        waitFor([&] { return idle(); });
    });
    const auto other = manager->RunAsynchron(QStringLiteral("another task"), [&] {
        while (!release) QThread::msleep(5);
    }, [](const boost::any&) {}, false, true, true, 0);
    // The trap is set only if this holds: the other task has the number that the wizard's next job
    // will get. Otherwise the test could pass without having tried the mix-up.
    ASSERT_EQ(other.first, job + 1);

    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(sfs)});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(wizard, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(wizard, &drop);
    ASSERT_EQ(wizard->openFileTaskIds().size(), 1u);
    EXPECT_NE(wizard->openFileTaskIds().front(), other.first);
    // The test cannot wait for idle here, because the other task keeps running on purpose. The
    // second row shows that the reading has delivered its object.
    ASSERT_TRUE(waitFor([&] { return wizard->getModel()->rowCount() == 2; }));
    prompts->answers = {QMessageBox::Close};
    EXPECT_TRUE(wizard->close());
    // The task must still be known to the manager and not be marked as interrupted. It is looked
    // up before the flag is released, since a finished task would say nothing about the close.
    const Task* running = manager->GetTaskById(other.first);
    ASSERT_NE(running, nullptr);
    EXPECT_FALSE(running->isInterrupted());
}

}  // namespace

namespace {

/// Whether the label shows the image of the resource (null images never match).
bool shows(const QLabel* label, const QString& resource) {
    // Two null images are equal to each other in Qt. Without the first test a misspelled resource
    // and a label without a picture would count as a match.
    const QImage wanted = QPixmap(resource).toImage();
    return !wanted.isNull() && label->pixmap(Qt::ReturnByValue).toImage() == wanted;
}

TEST_F(UploadWizardTest, ListRowsNameTheirTargetOrWhatIsMissing) {
    auto keyed = boost::make_shared<NullGeometry>();
    keyed->name = "archived";
    keyed->setLockid(5);
    auto transformed = geometry("moved", GT::Tin);
    transformed->srs = *SRS::FromPROJ4("+proj=longlat");
    FeatureClassDesc utm = *wells;
    utm.setSrsRef(KYR::Geometry::KYRSRSRef(7));
    auto update = updateOf(geometry("c"), "w4", *wells);
    // The row of an update names the class of the feature it replaces, so the feature itself needs
    // the class id here. The general helper leaves it out.
    update.first->featureToUpdate->featureClassId = wells->getId();
    auto sent = pairOf(geometry("sent"), *wells);
    // The two flags together give three states: not started, started, and started but failed. A
    // failed object keeps its started flag, so it stays grey like one that went through and
    // differs in the mark, a cross instead of a tick.
    sent.first->uploadStarted = true;
    auto refused = pairOf(geometry("refused"), *wells);
    refused.first->uploadStarted = true;
    refused.first->uploadFailed = true;
    UploadGeometryModel model;
    model.addGeometries(listOf({pairOf(geometry("a"), *wells), pairOf(geometry("b"), std::nullopt),
                                updateOf(keyed, "w9", *wells), pairOf(boost::make_shared<NullGeometry>(), *wells),
                                pairOf(transformed, utm), sent, update, refused}));
    const QString bullet = QStringLiteral(":/images/resources/bullet_black.png");
    const QString points = GeometryType2IconPath(GT::PointSet);
    const QString upload = QStringLiteral(":/images/resources/upload.png");
    const QString broken = QStringLiteral(":/images/resources/link_error.png");
    const QString edit = QStringLiteral(":/images/resources/database_edit.png");
    struct Case {
        int row;
        QString target;
        bool red, key, transform, started;
        QString mark, type;
    };
    // The started row comes between others: what it sets must not stay for the next row.
    const Case cases[] = {
        {0, "(Into Feature Class: alice.wells)", false, false, false, false, points, upload},
        {1, "(Please specify a Target Feature Class!)", true, false, false, false, points, upload},
        {5, "(Into Feature Class: alice.wells)", false, false, false, true, ":/images/resources/tick.png", upload},
        {2, "(No Geometry associated but key for updating Feature w9 found.)", true, true, false, false, bullet, broken},
        {5, "(Into Feature Class: alice.wells)", false, false, false, true, ":/images/resources/tick.png", upload},
        {3, "(No Geometry associated.)", true, false, false, false, bullet, broken},
        {4, "(Into Feature Class: alice.wells)", false, false, true, false, GeometryType2IconPath(GT::Tin), upload},
        {6, "(Updating Feature: w4 in Class alice.wells)", false, false, false, false, points, edit},
        // An upload that ended without storing its object is marked with the cross.
        {7, "(Into Feature Class: alice.wells)", false, false, false, true, ":/images/resources/cancel.png", upload},
        {5, "(Into Feature Class: alice.wells)", false, false, false, true, ":/images/resources/tick.png", upload},
    };
    // If the two pictures were the same, or both were missing, the checks of the mark below could
    // not tell a row with an object from a placeholder.
    ASSERT_NE(QPixmap(points).toImage(), QPixmap(bullet).toImage());
    // One widget is filled again and again, the way a delegate paints its rows with it. Red text,
    // the key, the transformation mark and the greying therefore have to be reset by each call,
    // which is why started row 5 stands between the others.
    UpdateListWidget row;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        row.setupUI(&model, model.index(c.row, 0));
        EXPECT_EQ(row.label_target->text(), c.target);
        EXPECT_EQ(row.label_target->styleSheet().contains(QStringLiteral("red")), c.red);
        EXPECT_EQ(!row.label_keyAvailable->isHidden(), c.key);
        EXPECT_EQ(!row.label_srstransform->isHidden(), c.transform);
        EXPECT_TRUE(shows(row.label_select, c.mark));
        EXPECT_TRUE(shows(row.label_uploadType, c.type));
        // A started row is greyed but its mark keeps full colour.
        EXPECT_TRUE(row.label_select->isEnabled());
        for (const QLabel* label : {row.label_objectName, row.label_keyAvailable, row.label_uploadType, row.label_srstransform, row.label_target})
            EXPECT_EQ(label->isEnabled(), !c.started) << label->objectName().toStdString();
    }
    // The model refuses a row it does not hold; a row without geometry is refused here.
    EXPECT_THROW(row.setupUI(&model, QModelIndex()), ex::KYRRuntimeException);
    UploadGeometryModel holed;
    holed.addGeometries(listOf({{boost::make_shared<UploadTargetInformation>(std::nullopt), nullptr}}));
    // Caught by hand to look at the text too: the same exception type also comes from the invalid
    // index above, and the message shows that it was the missing geometry this time.
    try {
        row.setupUI(&holed, holed.index(0, 0));
        ADD_FAILURE() << "no exception";
    } catch (const ex::KYRRuntimeException& e) {
        EXPECT_NE(std::string(e.what()).find("invalid pointer"), std::string::npos) << e.what();
    }
}

TEST_F(UploadWizardTest, PaintedRowsFitLongNamesAndTargetsIntoTheRow) {
    // 16 characters in front, 80 in the middle and 4 at the end make a name of 100, too long for
    // both widths below. Beginning and end differ from the filler, so one can see which part was
    // cut.
    const std::string longName = "north_sea_block_" + std::string(80, 'x') + "_end";
    const auto longClass = classWith(wells->getId(), "wells_of_the_" + std::string(80, 'y') + "_shelf");
    UploadGeometryModel model;
    model.addGeometries(listOf({pairOf(geometry(longName), longClass), pairOf(geometry("short"), *wells)}));
    QListView view;
    view.setModel(&model);
    auto* delegate = new UpdateListDelegate(&model, &view);
    view.setItemDelegate(delegate);
    // The delegate draws with a widget that hangs below the view. It is fetched here because the
    // painted labels can be read from it after each call.
    UpdateListWidget* row = view.findChild<UpdateListWidget*>();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(delegate->sizeHint(QStyleOptionViewItem(), model.index(0, 0)).height(), 42);
    QImage canvas(400, 100, QImage::Format_ARGB32);
    for (int width : {260, 180}) {
        SCOPED_TRACE(width);
        canvas.fill(Qt::white);
        QPainter painter(&canvas);
        QStyleOptionViewItem option;
        option.initFrom(&view);
        option.rect = QRect(0, 0, width, 42);
        delegate->paint(&painter, option, model.index(0, 0));
        EXPECT_EQ(row->size(), QSize(width, 42));
        const QFontMetrics metrics(row->label_objectName->font());
        for (const auto& [label, whole] : {std::pair{row->label_objectName, QString::fromStdString(longName)},
                                           std::pair{row->label_target, QStringLiteral("(Into Feature Class: wells_of_the_%1_shelf)").arg(QString(80, 'y'))}}) {
            const QString shown = label->text();
            // The ellipsis splits the shown text. For "north…_end" the cut is at 5; "north" must
            // be the start of the whole name and "_end", from position 6, its end. A cut at 0 or a
            // missing ellipsis is refused first, as the two parts would then mean nothing.
            const int cut = shown.indexOf(QChar(0x2026));
            ASSERT_GT(cut, 0) << shown.toStdString();
            EXPECT_TRUE(whole.startsWith(shown.left(cut)));
            EXPECT_TRUE(whole.endsWith(shown.mid(cut + 1)));
            EXPECT_FALSE(shown.mid(cut + 1).isEmpty());  // the middle is cut, not the end
            EXPECT_LE(metrics.horizontalAdvance(shown), label->width());
            EXPECT_LT(label->width(), width);
        }
    }
    // A short name in the next row is shown whole.
    QPainter painter(&canvas);
    // This goes through the same widget that has just shown shortened texts. The name and the
    // target of the second row must come from the model again and not from what was cut for the
    // first.
    QStyleOptionViewItem option;
    option.rect = QRect(0, 42, 400, 42);
    delegate->paint(&painter, option, model.index(1, 0));
    EXPECT_EQ(row->label_objectName->text(), QStringLiteral("short"));
    EXPECT_EQ(row->label_target->text(), QStringLiteral("(Into Feature Class: alice.wells)"));
}

TEST(UploadProgressTest, BarAndLabelShowOnlyWhileATaskIsUnderway) {
    ProgressWidget progress;
    EXPECT_EQ(progress.objectName(), QStringLiteral("widget_progressWidget"));
    EXPECT_EQ(progress.getLabelWidth(), 150);
    EXPECT_EQ(progress.label_progressText->minimumWidth(), 150);
    EXPECT_EQ(progress.label_progressText->maximumWidth(), 150);
    EXPECT_TRUE(progress.progressBar->isHidden());
    EXPECT_TRUE(progress.label_progressText->isHidden());
    EXPECT_EQ(progress.progressBar->value(), 0);
    // The order makes the bar appear and disappear several times, so a state that sticks would be
    // noticed. The ends 0 and 100 hide it, as nothing is underway then, while 1 and 99 still show
    // it.
    const std::pair<int, bool> cases[] = {{1, true}, {0, false}, {50, true}, {99, true}, {100, false}, {42, true}, {-3, false}};
    for (const auto& [percent, shown] : cases) {
        SCOPED_TRACE(percent);
        progress.SetProgressPercent(percent);
        EXPECT_EQ(!progress.progressBar->isHidden(), shown);
        EXPECT_EQ(!progress.label_progressText->isHidden(), shown);
        // For -3 just the hiding is checked. It lies outside the range of the bar, which does not
        // take over such a value.
        if (percent >= 0 && percent <= 100) {
            EXPECT_EQ(progress.progressBar->value(), percent);
        }
    }
    // The task manager drives both.
    emit TaskManager::getInstance()->ProgressChanged(30);
    EXPECT_FALSE(progress.progressBar->isHidden());
    EXPECT_EQ(progress.progressBar->value(), 30);
    emit TaskManager::getInstance()->LatestTaskLabelChanged(QStringLiteral("Reading"));
    EXPECT_EQ(progress.label_progressText->text(), QStringLiteral("Reading"));
    emit TaskManager::getInstance()->ProgressChanged(100);
    EXPECT_TRUE(progress.progressBar->isHidden());
    EXPECT_TRUE(progress.label_progressText->isHidden());
}

TEST(UploadProgressTest, ALongTaskLabelIsCutAtItsEndWithTheWholeTextAsToolTip) {
    ProgressWidget progress;
    progress.setLabelWidth(80);
    EXPECT_EQ(progress.getLabelWidth(), 80);
    EXPECT_EQ(progress.label_progressText->maximumWidth(), 80);
    const QString whole = QStringLiteral("Uploading geometry north_sea_block_17 into alice.wells");
    progress.setProgressLabel(whole);
    const QString shown = progress.label_progressText->text();
    // The cut is at the end here, unlike in the object list, where both ends of a name are kept.
    // Without the last character, the ellipsis, the shown text has to be a beginning of the whole
    // one, and more than the ellipsis must be left.
    ASSERT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_GT(shown.size(), 1);
    EXPECT_TRUE(whole.startsWith(shown.chopped(1)));
    EXPECT_LE(progress.label_progressText->fontMetrics().horizontalAdvance(shown), 80);
    EXPECT_EQ(progress.label_progressText->toolTip(), whole);
    // A short text is shown as it is, and it must also replace the tool tip, or the tip would
    // still describe the task before.
    progress.setProgressLabel(QStringLiteral("Idle"));
    EXPECT_EQ(progress.label_progressText->text(), QStringLiteral("Idle"));
    EXPECT_EQ(progress.label_progressText->toolTip(), QStringLiteral("Idle"));
}

TEST(UploadProgressTest, TheStatusBarHidesAnEmptyStatusText) {
    UploadWizard2StatusbarElements bar;
    EXPECT_EQ(bar.objectName(), QStringLiteral("widget_uploadWizard2StatusbarElements"));
    auto* grid = qobject_cast<QGridLayout*>(bar.layout());
    ASSERT_NE(grid, nullptr);
    // The place without a widget is the stretch between the status and the buttons: the grid has
    // an item there, but that item holds no widget. The names are checked as well, since they are
    // part of what other code can look widgets up by.
    const std::pair<QWidget*, QString> columns[] = {{bar.label_statusText, "label_statusText"},
                                                    {bar.widget_progress, "widget_progress"},
                                                    {nullptr, ""},
                                                    {bar.pushButton_uploadSelection, "pushButton_uploadSelection"},
                                                    {bar.pushButton_uploadAll, "pushButton_uploadAll"},
                                                    {bar.pushButton_close, "pushButton_close"}};
    for (int column = 0; column < 6; ++column) {
        SCOPED_TRACE(column);
        ASSERT_NE(grid->itemAtPosition(0, column), nullptr);
        EXPECT_EQ(grid->itemAtPosition(0, column)->widget(), columns[column].first);
        if (columns[column].first) {
            EXPECT_EQ(columns[column].first->objectName(), columns[column].second);
        }
    }
    EXPECT_EQ(bar.pushButton_uploadSelection->text(), QStringLiteral("Upload Selected"));
    EXPECT_EQ(bar.pushButton_uploadAll->text(), QStringLiteral("Upload All"));
    EXPECT_EQ(bar.pushButton_close->text(), QStringLiteral("Close Wizard"));
    EXPECT_TRUE(bar.label_statusText->isHidden());
    bar.setStatusText(QStringLiteral("Selection is not ready to upload."));
    EXPECT_FALSE(bar.label_statusText->isHidden());
    EXPECT_EQ(bar.label_statusText->text(), QStringLiteral("Selection is not ready to upload."));
    bar.setStatusText(QString());
    EXPECT_TRUE(bar.label_statusText->isHidden());
}

}  // namespace

namespace {

TEST_F(UploadWizardTest, TheStoredValuesOfAnUpdateAreReadOnceInTheGuiThreadAlsoWhenTheServerIsSlow) {
    TableAttributeDesc depth;
    depth.name = "Depth";
    depth.type = KYR::DataType::Text;
    alice->AppendObjectProperty(*wells, depth, "");
    ClientGeometry stored;
    stored.name = "w1";
    const auto w1 = alice->UploadNewFeature(stored, *wells, KYR::kInvalidId, false);
    Catalog::getInstance()->resetFeatureModel();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    auto info = boost::make_shared<UploadTargetInformation>(*w1);
    info->targetClass = *wells;
    auto g = geometry("w1 new");
    // Lower case on the object and "Depth" in the class, so the match below also depends on case
    // being ignored.
    g->objectProperties["depth"] = "80";
    wizard->setGeometries(listOf({{info, g}}));
    // The delay makes the window in which something could go wrong long enough: the timer fires
    // after 50 ms, well inside the 300 ms of the call. The calls are counted from here, after the
    // geometries are set, so earlier readings do not matter.
    server->setDelay("GetObjectPropertyValues", std::chrono::milliseconds(300));
    const int before = server->callCount("GetObjectPropertyValues");
    // Events that arrive while the call waits (a timer firing a reselection) must not start a second call.
    QTimer::singleShot(50, wizard, [this] { wizard->ReselectSelection(); });
    // The selection reads the stored values before it returns, so the count is one higher right
    // after it. A second call at this point would mean that the timer's reselection got in while
    // the first was still waiting.
    select({0});
    EXPECT_EQ(server->callCount("GetObjectPropertyValues"), before + 1);
    auto* properties = wizard->m_objectPropertyModel;
    ASSERT_EQ(properties->rowCount(), 1);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_EQ(properties->item(0, 0)->data(ObjectPropertyMatchModel::RowTypeRole).toInt(), ObjectPropertyMatchModel::MatchedProperty);
    EXPECT_EQ(properties->data(properties->index(0, 2)).toString(), QStringLiteral("80"));
    // Takes the delay away again, so that the second reading, which the timer still owes, is
    // answered at once.
    server->clearFaults();
    // The timer's reselection comes after the call and reads once more.
    EXPECT_TRUE(waitFor([&] { return server->callCount("GetObjectPropertyValues") == before + 2; }));
}

}  // namespace

namespace {

TEST_F(UploadWizardTest, ClosingTheProgramGivesBackTheWizardsLocksFirst) {
    ClientGeometry g;
    g.name = "held";
    const auto held = alice->UploadNewFeature(g, *wells, KYR::kInvalidId, false);
    const auto lock = alice->LockGeometry({held->getGeometryId()}, "wizard");
    wizard->setGeometries(listOf({pairOf(geometry("left"), *wells)}));
    wizard->RememberLocalLock(std::to_string(lock->getLockid()));
    window->show();
    wizard->show();
    // Cancel in the wizard keeps both windows open.
    prompts->answers = {QMessageBox::Cancel};
    // The main window asks its wizards first, and a wizard that stays open keeps the program open
    // too. Nothing has been released or hidden at this point.
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(wizard->isVisible());
    // Every pool thread is busy for a while, so the release is still waiting to start when the
    // program asks about running tasks and interrupts them: it must run all the same.
    auto* pool = QThreadPool::globalInstance();
    auto freed = std::make_shared<std::atomic<bool>>(false);  // shared: the timer may outlive the test
    // As many jobs as the pool has threads, each waiting for the flag. A release that is queued
    // now has no thread to run on until the timer sets the flag.
    for (int i = 0; i < pool->maxThreadCount(); ++i)
        pool->start([freed] {
            while (!*freed) QThread::msleep(1);
        });
    QTimer::singleShot(300, [freed] { *freed = true; });
    // Close, then quit: the lock is given back before the program ends. The close waits for the
    // release from the window's own loop, not inside the close: a timer queued before it has not
    // run when it returns.
    prompts->answers = {QMessageBox::Close, QMessageBox::YesToAll};
    bool timerRan = false;
    QTimer::singleShot(0, window.get(), [&] { timerRan = true; });
    // The close is refused at first although the user agreed, because the release is still under
    // way. The window goes away by itself once that is done, which the wait further down sees.
    EXPECT_FALSE(window->close());
    EXPECT_FALSE(timerRan);
    EXPECT_FALSE(wizard->isVisible());
    EXPECT_TRUE(waitFor([&] { return !window->isVisible(); }));
    *freed = true;
    // The pool is emptied before the lock is looked up, so that no job of this test is left
    // running into the next one.
    pool->waitForDone();
    EXPECT_FALSE(alice->GetLockInfo(held->getGeometryId()));
}

}  // namespace

namespace {

// ---- theme previews -------------------------------------------------------------------------------------------

QStringList previewedThemes(const UploadWizard2& wizard) {
    // Without a layout there are no panels, and the list stays empty; this is what the tests
    // expect for several objects or for one without a class. Items of the layout that hold no
    // widget, such as a stretch, are passed over.
    QStringList labels;
    QLayout* layout = wizard.widget_themePreviews->layout();
    for (int i = 0; layout && i < layout->count(); ++i) {
        if (QWidget* panel = layout->itemAt(i)->widget())
            labels << panel->findChild<QLabel*>(QStringLiteral("label_themeName"))->text();
    }
    return labels;
}

TEST_F(UploadWizardTest, TheThemePreviewShowsEveryThemeForTheSelectedObjectWithATargetClass) {
    auto rocks = boost::make_shared<DynamicDiscreteScale>();
    rocks->setLabel("rocks");
    // The scale is meant for properties that fit this expression. The object of this test gets a
    // property of that name, so the theme has something to show for it.
    rocks->setRegEx("rock");
    alice->CreateUpdateDynamicColorScale(rocks);
    auto themes = Catalog::getInstance()->getThemesModel();
    ASSERT_TRUE(themes);
    themes->refreshFromNetwork(alice);
    // Two themes: the built-in "[Native]" and the one that was just created. The previews below
    // have to come out as exactly these two, in this order.
    ASSERT_EQ(themes->themeCount(), 2);

    auto g = geometry("north well");
    g->objectProperties["rock"] = "sand";
    wizard->setGeometries(listOf({pairOf(g, *wells), pairOf(geometry("loose"), std::nullopt)}));
    wizard->show();
    // The dock itself stays usable while nothing is selected, so that it can be moved and raised;
    // it is the content that is disabled.
    EXPECT_TRUE(wizard->dockWidget_themePreview->isEnabled());
    EXPECT_FALSE(wizard->widget_themePreviews->isEnabled());

    select({0});
    EXPECT_TRUE(wizard->widget_themePreviews->isEnabled());
    EXPECT_TRUE(wizard->label_themeHintSpecifyTargetClass->isHidden());
    EXPECT_EQ(previewedThemes(*wizard), (QStringList{QStringLiteral("[Native]"), QStringLiteral("rocks")}));
    select({0});  // following the selection again replaces the panels
    EXPECT_EQ(previewedThemes(*wizard).size(), 2);

    select({1});  // no target class: the hint instead of panels
    EXPECT_FALSE(wizard->label_themeHintSpecifyTargetClass->isHidden());
    EXPECT_TRUE(previewedThemes(*wizard).isEmpty());

    // Previews are made for one object at a time. With two selected the content is disabled and
    // the panels of the earlier selection have to be gone, not left standing for an object that is
    // no longer the only one.
    select({0, 1});
    EXPECT_FALSE(wizard->widget_themePreviews->isEnabled());
    EXPECT_TRUE(previewedThemes(*wizard).isEmpty());

    select({0});
    wizard->dockWidget_themePreview->show();
    wizard->dockWidget_themePreview->raise();
    QCoreApplication::processEvents();
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(KYR_GUI_SCREENSHOT_DIR)));
    const QImage themeShot = wizard->grab().toImage();
    EXPECT_TRUE(themeShot.save(QStringLiteral(KYR_GUI_SCREENSHOT_DIR "/upload_wizard_theme_preview.png")));
    // One preview panel per theme is in the picture, whole.
    QLayout* previews = wizard->widget_themePreviews->layout();
    ASSERT_TRUE(previews);
    // Each panel adds one if its rectangle lies completely inside the picture, so a panel that is
    // cut off at the edge lowers the count and fails the test.
    int panelsShown = 0;
    for (int i = 0; i < previews->count(); ++i)
        if (QWidget* panel = previews->itemAt(i)->widget(); panel && panel->isVisibleTo(wizard))
            panelsShown += themeShot.rect().contains(KYR::ClientGUI::testing::placeIn(themeShot, *wizard, *panel));
    EXPECT_EQ(panelsShown, 2);
}

}  // namespace
