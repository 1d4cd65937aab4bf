// The main window over the in-memory server: connecting from the form fills the data tree, the
// feature class table and the title; the tree fetches lazily in the GUI thread's order, filters
// and searches; checked features download through the writer registry; the context menus follow
// their enabling rules; administration and lock returns report what really happened.

#include "kyr_gui/colors/color_map_editor.h"
#include "kyr_gui/colors/color_models.h"
#include "kyr_gui/colors/color_scale_selector.h"
#include "kyr_gui/frame/commit_log.h"
#include "kyr_gui/frame/commit_views.h"
#include "kyr_gui/frame/async_connection.h"
#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/feature_classes/feature_browser.h"
#include "kyr_gui/tables/table_model.h"
#include "kyr_gui/main_window/data_tree.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/model_tree/diva_tree_view.h"
#include "kyr_gui/download/download.h"
#include "kyr_gui/frame/dragndrop.h"
#include "kyr_gui/tables/filters.h"
#include "kyr_gui/main_window/main_window.h"
#include "kyr_gui/queries/feature_query_widget.h"
#include "kyr_gui/queries/query_rule_widgets.h"
#include "kyr_gui/queries/query_rules.h"
#include "kyr_gui/feature_classes/featureclass_filter_widget.h"
#include "kyr_gui/queries/spatial_query_widget.h"
#include "kyr_gui/frame/srs_widgets.h"
#include "kyr_gui/model_tree/model_tree_items.h"
#include "kyr_gui/admin/owner_dialogs.h"
#include "kyr_gui/model_tree/prova_dialog.h"
#include "kyr_gui/model_tree/selector_lists.h"
#include "kyr_gui/download/selection_widget.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/frame/task_report.h"
#include "kyr_gui/upload/upload_widgets.h"
#include "kyr_gui/admin/user_admin.h"

#include "kyr_api-3/archives.h"
#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/registry_file_writer.h"

#include "console_recorder.h"
#include "support.h"
#include "screenshot_support.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QSpinBox>
#include <QTabWidget>
#include <QProgressBar>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QGuiApplication>
#include <QImage>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QRadioButton>
#include <QDropEvent>
#include <QDragMoveEvent>
#include <QComboBox>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QThreadPool>
#include <QTemporaryDir>
#include <QTest>
#include <QSettings>
#include <QTimer>
#include <QToolBox>
#include <QToolButton>
#include <QUrl>

#include <boost/make_shared.hpp>
#include <QSet>
#include <QSortFilterProxyModel>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <fstream>
#include <set>
#include <sstream>
#include <atomic>
#include <thread>

using KYR::ClientGUI::testing::ConsoleRecorder;

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::OnePoolThread;
using KYR::ClientGUI::testing::PrompterScope;
using KYR::ClientGUI::testing::shownDialog;
using KYR::ClientGUI::testing::waitFor;
using KYR::Utils::Console;
namespace ex = KYR::exceptions;
namespace fs = std::filesystem;
using GT = KYR::Geometry::GeometryTypes;

/// Whether an entry tells the user that its dialog is missing.
bool offeredAsUnavailable(const QAction* action) { return action->toolTip().contains(QStringLiteral("not available")); }

/// The message of the `KYRRuntimeException` the call throws; "<nothing thrown>" when it returns.
std::string runtimeMessage(const std::function<void()>& call) {
    // Only a KYRRuntimeException is turned into text; an exception of another type leaves the
    // helper and ends the test with its own report. A call that returns yields the sentinel, so a
    // missing throw shows up as an ordinary string mismatch that names what was expected.
    try {
        call();
    } catch (const ex::KYRRuntimeException& e) {
        return e.message;
    }
    return "<nothing thrown>";
}


// Binary mode keeps the line ends as they were written, so callers can compare contents byte for
// byte. A file that cannot be opened gives an empty string rather than an error, which the
// comparison then shows.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/// A session archive in `dir` that records a lock of `geometry` (feature `name`) taken by `connection`.
std::string lockedSessionArchive(const QTemporaryDir& dir, FakeNetwork& connection, KYR::Id geometry, const std::string& name) {
    // The lock is really taken at the server, so the key stored in the archive is one the server
    // knows and can release. The connection has to be connected already. The archive lies inside
    // `dir`, whose folder goes when the QTemporaryDir does, so the caller keeps `dir` alive while
    // the path is in use.
    SessionArchive session;
    ObjectArchivePtr archive(new ObjectArchive);
    archive->featureName = name;
    archive->lockKey = connection.LockGeometry({geometry}, "edit")->lockKey;
    session.objects.push_back(archive);
    const std::string path = (fs::path(dir.path().toStdString()) / "sessionarchive.xml").string();
    SaveSessionArchive(session, path);
    return path;
}

// Lists files and folders of one level by bare name, without descending. The set makes comparisons
// independent of the order in which the file system lists them. A folder that does not exist
// throws from directory_iterator, which ends the test.
std::set<std::string> entriesOf(const QString& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.toStdString())) names.insert(entry.path().filename().string());
    return names;
}

// Gives each test a server of its own and a main window that is not yet connected. The data are
// alice (in group geology) and bob, the class alice.wells with three features, geology.faults with
// one, and the empty, protected alice.horizons; w2 is locked by alice and w1 carries a link. The
// connection factory, the catalog's main widget and the current themes are process-wide, so SetUp
// saves or sets them and TearDown puts them back.
class MainWindowTest : public ::testing::Test {
protected:
    // The data are created first, through direct connections, then the factory is replaced, and
    // the window comes last, so whatever the window connects to is the prepared server. Tests rely
    // on the exact contents: counts, names and the two connects made here are compared literally
    // further down.
    void SetUp() override {
        server = FakeServer::create();
        server->addUser("alice", "secret");
        server->addUser("bob", "builder");
        server->addGroup("geology", {"alice"});
        auto alice = server->connection("alice", "secret");
        alice->connect();
        const auto owners = alice->GetOwners();
        OwnerPtr aliceOwner, geology;
        // The conditional expression yields a reference to one of the two pointers, and the owner
        // is assigned to it: a group goes to `geology`, anything else to `aliceOwner`. The last
        // owner of each kind wins, so a second group for alice in the set-up would change who owns
        // faults.
        for (const auto& o : *owners) (o->getIsGroup() ? geology : aliceOwner) = o;
        wells = makeClass(*alice, "wells", aliceOwner, GT::PointSet);
        faults = makeClass(*alice, "faults", geology, GT::MultiLine);
        horizons = makeClass(*alice, "horizons", aliceOwner, GT::PointSet);
        w1 = addFeature(*alice, wells, "w1", {{1, 2, 3}, {4, 5, 6}});
        w2 = addFeature(*alice, wells, "w2", {{7, 8, 9}});
        // The name holds a parent-folder step and a space on purpose of the tests that follow:
        // downloads must turn it into a file name that stays in the chosen folder, while lists,
        // searches and archives show it unchanged.
        w3 = addFeature(*alice, wells, "../w3 north", {{0, 0, 1}});
        f1 = addFeature(*alice, faults, "f1", {{0, 0, 0}, {1, 1, 1}});
        // The lock is alice's own. It makes w2 the one completely locked feature, which the lock
        // filter, the forced unlock, the lock information and the refused deletion of wells build
        // on. The download tests that need a fresh start release it again.
        alice->LockGeometry({w2->geometryId}, "editing");
        // Linking and protecting go through the administrator's connection. With alice's this
        // makes two calls of "connect" before a test starts, the number that the test of the
        // incomplete form compares with.
        auto admin = server->connection("admin", "admin");
        admin->connect();
        admin->CreateLinkAdjacency(0, w1->geometryId, LinkTargetType::Feature, aliceOwner->getId(), 0);
        admin->ProtectFeatureClass(*horizons);
        // Each connection the window opens from now on is made by this function and reaches the
        // in-memory server, whatever host and port the form names. The capture by value shares
        // ownership of the server, so it stays alive while the factory is installed. The factory
        // in force before is kept for TearDown.
        previous = NetworkInterface::setConnectionFactory(
            [s = server](const EndPointPtr& endPoint) { return NetworkPtr(new FakeNetwork(s, endPoint)); });
        // Taken before the window exists and before any test connects, because a connection puts
        // its own themes in the catalog. TearDown hands this model back, so a theme chosen in one
        // test does not colour the next.
        previousThemes = Catalog::getInstance()->getThemesModel();
        window = std::make_unique<QtClientMainWindow>();
        window->resize(1200, 800);
        // The catalog receives a plain pointer while the test keeps the ownership. TearDown
        // therefore clears it after the window is destroyed, or the catalog would be left pointing
        // at a deleted widget.
        Catalog::getInstance()->setMainWidget(window.get());
    }

    // The order matters: running tasks end first, then the file writer and the window go, then the
    // connections, and the factory is restored last. A task still running while the window is
    // destroyed could deliver its result to widgets that no longer exist.
    void TearDown() override {
        // The result is not asserted: when the wait runs out the clean-up goes on all the same, so
        // one stuck task does not leave the global state of this test to the following ones.
        waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; });
        FeatureFileWriter::install(nullptr);
        window.reset();
        Catalog::getInstance()->dropConnections();
        Catalog::getInstance()->setMainWidget(nullptr);
        // A connection made in the test put its themes (and the one chosen) in the catalog.
        Catalog::getInstance()->setThemesModel(previousThemes);
        NetworkInterface::setConnectionFactory(previous);
    }

    // Returns the description the server made, not the one filled in here. Only the returned one
    // carries the id that later calls need to name the class.
    static FeatureClassDescPtr makeClass(NetworkInterface& c, const std::string& name, const OwnerPtr& owner, GT type) {
        FeatureClassDetailedDesc cls;
        cls.name = name;
        cls.owner = owner;
        cls.setGeomtype(type);
        return c.CreateFeatureClass(cls);
    }

    // The geometry type is taken from the class, so the feature suits whatever class it is added
    // to. The returned description carries the geometry id by which the tests lock, check and look
    // up the feature.
    static FeatureDescPtr addFeature(NetworkInterface& c, const FeatureClassDescPtr& cls, const std::string& name,
                                     std::vector<KYR::Geometry::Point3> vertices) {
        KYR::Geometry::ClientGeometry g;
        g.name = name;
        g.geometryType = cls->getGeomtype();
        g.vertices = std::move(vertices);
        return c.UploadNewFeature(g, *cls, KYR::kInvalidId, false);
    }

    // Switching the certificate box off matters as much as the texts: with it on, the form also
    // demands a certificate and the connection would not start.
    void fillForm(const QString& user, const QString& password) {
        window->edt_host->setText(QStringLiteral("localhost"));
        window->edt_port->setText(QStringLiteral("50051"));
        window->cbx_Cert->setChecked(false);
        window->edt_HTTPUSR->setText(user);
        window->edt_HTTPPWD->setText(password);
    }

    // Counts the tasks of the whole program, not those of one widget. It is true before a task has
    // been started as well, so tests that wait for an effect usually ask for the effect too and
    // not for idleness alone.
    bool idle() { return TaskManager::getInstance()->runningTaskCount() == 0; }

    // Waits for the complete login: the form usable again, no task running, the window enabled and
    // the class table filled. The last condition means the user must see at least one class;
    // logins without any wait by themselves. ASSERT_TRUE leaves only this helper when it fails, so
    // the calling test still goes on after the failure is recorded.
    void connectAs(const QString& user, const QString& password) {
        fillForm(user, password);
        window->btn_connect->click();
        ASSERT_TRUE(waitFor([&] {
            return !window->isConnectionStateDisabled() && idle() && window->isEnabled() &&
                   window->tbl_featureList->rowCount() > 0;
        }));
    }

    // Column 1 holds the full name, as in "alice.wells". Tests ask again each time instead of
    // keeping the number, because a refilled table may put the class in another row. A class that
    // is not listed gives -1, which some tests use to see that a class has gone.
    int rowOf(const std::string& fullName) {
        for (int row = 0; row < window->tbl_featureList->rowCount(); ++row)
            if (window->tbl_featureList->item(row, 1)->text().toStdString() == fullName) return row;
        return -1;
    }

    // Looks through users and groups alike by the text shown. The pointer belongs to the tree
    // model and is good only while the item stays in it, so tests fetch it again after a
    // reconnect.
    DataTree::OwnerItem* ownerItem(const QString& name) {
        for (auto* owner : window->dataTreeModel()->rootNode()->ownerItems())
            if (owner->text() == name) return owner;
        return nullptr;
    }

    // Compares the bare class name without its owner and returns the first hit. That is
    // unambiguous for the three classes of the set-up; a test that gives two owners a class of one
    // name cannot tell them apart with this.
    DataTree::FeatureClassItem* classItem(const std::string& name) {
        for (auto* owner : window->dataTreeModel()->rootNode()->ownerItems())
            for (auto* cls : owner->featureClassItems())
                if (cls->classDesc.getName() == name) return cls;
        return nullptr;
    }

    // Keeps the order of the children, so an expected list also fixes the sequence. A node whose
    // children are not loaded yet gives the single text "...".
    QStringList childTexts(DataTree::Item* item) {
        QStringList texts;
        for (int i = 0; i < item->childCount(); ++i) texts << item->child(i)->text();
        return texts;
    }

    // Starts the loading of all classes as the view's own command does and waits for the model's
    // flag as well as for the tasks, because the flag alone may be set while a task has still to
    // be taken down.
    void fetchAll() {
        window->treeView_kyrData->fetchAndExpandToAllFeature();
        ASSERT_TRUE(waitFor([&] { return window->dataTreeModel()->allFeaturesHaveBeenFetched() && idle(); }));
    }

    /// Appends the text property "Rock" to wells.
    ObjectPropertyDescPtr appendRock(NetworkInterface& admin) {
        // The property is stored as "Rock", while values are written under "rock" and themes ask
        // for "ROCK". The tests built on it thereby need property names to be matched without
        // regard to case.
        TableAttributeDesc rock;
        rock.name = "Rock";
        rock.type = KYR::DataType::Text;
        return admin.AppendObjectProperty(*wells, rock, "");
    }

    /// Stores, as alice (who locks w2), rock "sand" for w1 and "clay" for w2; w3 keeps a NULL value.
    void writeRocks(const ObjectPropertyDescPtr& rock) {
        // The outer key is the feature id, the inner one the property name. w3 has no entry at
        // all, which is how it keeps its NULL. All values go to the server in one call of
        // UpdateObjectPropertyValues, and the test of theme colouring counts that call.
        ObjectPropertyValues values;
        values[w1->getId()]["rock"] = TableAttributeValPtr(new TableAttributeVal(rock, std::string("sand")));
        values[w2->getId()]["rock"] = TableAttributeValPtr(new TableAttributeVal(rock, std::string("clay")));
        auto alice = server->connection("alice", "secret");
        alice->connect();
        alice->UpdateObjectPropertyValues(*wells, values);
    }

    /// Stores the SRS "WGS 84" (EPSG:4326) for wells and faults; horizons keeps none.
    KYR::Geometry::SRSItemDescPtr giveWgs84(NetworkInterface& admin) {
        // The description returned by InsertSRS, not `wgs`, carries the stored id; it supplies the
        // reference for the classes and is what tests select in the SRS chooser. That horizons is
        // left without an SRS lets the class filter tests see a class that no enabled SRS
        // criterion accepts.
        KYR::Geometry::SRSItemDesc wgs;
        wgs.name = "WGS 84";
        wgs.codeType = "EPSG";
        wgs.codeValue = "4326";
        wgs.wkt = "GEOGCS[\"WGS 84\"]";
        const auto srs = admin.InsertSRS(wgs);
        for (const auto& cls : {wells, faults}) admin.ChangeSRSForFeatureClass(srs->getRef(), *cls, false);
        return srs;
    }

    // Shared with the installed connection factory. Tests use it to hold, delay or refuse
    // operations and to count calls; the counts run from the start of the test, so the calls of
    // SetUp are included.
    FakeServerPtr server;
    FeatureClassDescPtr wells, faults, horizons;
    FeatureDescPtr w1, w2, w3, f1;
    // The connection factory that was in force before the test, given back at the very end of
    // TearDown.
    NetworkInterface::ConnectionFactory previous;
    std::shared_ptr<ThemesModel> previousThemes;
    // Stands in for message boxes, file choosers and modal dialogs. Tests queue answers before the
    // action that asks and read the recorded questions afterwards. An answer queued but not used
    // stays for the next question, so loops clear what a case left over.
    PrompterScope prompter;
    // Owned here but destroyed by TearDown and not by the fixture's destructor, so that it goes
    // before the connections and the factory do.
    std::unique_ptr<QtClientMainWindow> window;
};

// ---- connecting ---------------------------------------------------------------------------------------------

TEST_F(MainWindowTest, ConnectFillsTheTreeTheTableAndTheTitle) {
    // Checked before the login so that the later title is known to come from the connection. The
    // version in it is part of the expected text, so these titles change together with the
    // program's version.
    EXPECT_EQ(window->windowTitle(), QStringLiteral("KYR Desktop 3.16.2 - not connected"));
    connectAs(QStringLiteral("alice"), QStringLiteral("secret"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("KYR Desktop 3.16.2 - alice@localhost:50051"));
    // The tab is both enabled and chosen: a login of a valid user moves the window from the
    // connection form to the classes by itself.
    EXPECT_TRUE(window->tab_container->isTabEnabled(QtClientMainWindow::FeatureSelectionTab));
    EXPECT_EQ(window->tab_container->currentIndex(), int(QtClientMainWindow::FeatureSelectionTab));
    EXPECT_EQ(window->tbl_featureList->rowCount(), 3);
    EXPECT_GE(rowOf("alice.wells"), 0);
    // The number of features is read as a number, not as text. It is known from the class list,
    // although the features themselves have not been fetched, as the placeholder checked below
    // shows.
    EXPECT_EQ(window->tbl_featureList->item(rowOf("alice.wells"), 4)->data(Qt::DisplayRole).toLongLong(), 3);

    auto* root = window->dataTreeModel()->rootNode();
    EXPECT_EQ(childTexts(root), (QStringList{"Users", "Groups"}));
    EXPECT_TRUE(childTexts(root->usersHeadline).contains(QStringLiteral("alice")));
    EXPECT_TRUE(childTexts(root->groupsHeadline).contains(QStringLiteral("geology")));
    auto* wellsItem = classItem("wells");
    ASSERT_NE(wellsItem, nullptr);
    EXPECT_EQ(childTexts(wellsItem), QStringList{QStringLiteral("...")});  // not fetched before it is opened
    // isEnabledTo() looks at the widgets between the tree and the tool box and ignores what lies
    // further out. Plain isEnabled() would also be false when something around the tool box is
    // disabled, which is not the question here.
    EXPECT_TRUE(window->treeView_kyrData->isEnabledTo(window->tlbx_dbconfig));
    // An ordinary login closes the database panel; the password is not kept unless asked.
    EXPECT_FALSE(window->grbbx_dbconfig->isChecked());
    EXPECT_TRUE(window->edt_HTTPPWD->text().isEmpty());
}

TEST_F(MainWindowTest, TheKindOfLoginDecidesTabsPanelsAndNotices) {
    // Without debug logging the password notice is a message box (with it, a debug line only).
    struct LogLevel {
        // The member initializer reads the old level before the constructor's body changes it. The
        // destructor restores it on each way out of the test, including the return that a failed
        // ASSERT makes, so the level does not leak into other tests.
        int saved = Console::GetLogLevel();
        LogLevel() { Console::SetLogLevel(KYR::Utils::LOG_ERROR | KYR::Utils::LOG_WARNING | KYR::Utils::LOG_STATUS); }
        ~LogLevel() { Console::SetLogLevel(saved); }
    } level;
    // addLogin() makes a login the server accepts without a KYR user behind it, whereas addUser()
    // makes a full user. The guest row below depends on that difference, and carl serves the
    // password check because his password equals his name.
    server->addLogin("guest", "visitor");
    server->addUser("carl", "carl");
    struct Case {
        const char* user;
        const char* password;
        bool tabs, panel;
        QString notice;  // the text of the last message box, empty for none
    };
    // The administrator's password here equals the name, hence the request to change it, and the
    // open panel. alice has a password of her own: tabs but no notice. The guest gets in but finds
    // the tabs disabled.
    const Case cases[] = {
        {"alice", "secret", true, false, QString()},
        {"admin", "admin", true, true, QStringLiteral("Please change your password!")},
        {"guest", "visitor", false, false, QStringLiteral("Current login is not a valid KYR user account.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        // The number of boxes before the login is what makes "no notice" testable: for alice it
        // must be the same afterwards, while for the others the newest box is compared.
        const size_t before = prompter->messages.size();
        fillForm(QString::fromLatin1(c.user), QString::fromLatin1(c.password));
        window->btn_connect->click();
        // connectAs() is not used here because it waits for rows in the class table; the guest
        // gets none, and the wait would run out.
        ASSERT_TRUE(waitFor([&] { return !window->isConnectionStateDisabled() && idle() && window->isEnabled(); }));
        EXPECT_EQ(window->tab_container->isTabEnabled(QtClientMainWindow::FeatureSelectionTab), c.tabs);
        EXPECT_EQ(window->grbbx_dbconfig->isChecked(), c.panel);
        if (c.notice.isEmpty()) {
            EXPECT_EQ(prompter->messages.size(), before);
        } else {
            ASSERT_GT(prompter->messages.size(), before);
            EXPECT_EQ(prompter->messages.back().text, c.notice);
        }
        // Each case has to start from an unconnected window, or the state read in the next one
        // could still be that of the login before.
        Catalog::getInstance()->dropConnections();
    }
    // A user whose password is the name is led to the password page.
    window->ShowTab(QtClientMainWindow::LogTab);
    fillForm(QStringLiteral("carl"), QStringLiteral("carl"));
    window->btn_connect->click();
    ASSERT_TRUE(waitFor([&] { return !window->isConnectionStateDisabled() && idle() && window->isEnabled(); }));
    EXPECT_EQ(window->tab_container->currentIndex(), int(QtClientMainWindow::ConnectTab));
    EXPECT_EQ(window->tlbx_dbconfig->currentIndex(), 0);
    EXPECT_TRUE(window->grbbx_dbconfig->isChecked());
}

TEST_F(MainWindowTest, UserAndGroupAssignmentOpensForAnAdministratorOnly) {
    // An administrator clicks the button of the data page and gets the assignment dialog.
    connectAs(QStringLiteral("admin"), QStringLiteral("admin"));
    window->show();
    // The button sits on page 2 of the tool box. Showing the window and the page first lets the
    // mouse click reach a button that is laid out as the user would see it.
    window->tlbx_dbconfig->setCurrentIndex(2);
    QCoreApplication::processEvents();
    auto* button = window->btn_manageGroupsAndUsers;
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(button->toolTip(), QStringLiteral("Assign Users to Groups"));
    QString shownTitle;
    // The function runs in place of the dialog's modal loop, and its return value is the dialog's
    // result. It captures local variables by reference, which is fine because the click below runs
    // it before they go.
    prompter->dialogAnswers.push_back([&](QDialog& dialog) {
        EXPECT_NE(dynamic_cast<UserAssignmentDialog*>(&dialog), nullptr);
        EXPECT_EQ(dialog.parentWidget(), window.get());
        shownTitle = dialog.windowTitle();
        return int(QDialog::Rejected);
    });
    // The counter is kept for the second half too: after alice's attempt it must still be just one
    // higher, which shows that she was answered with a notice and got no dialog.
    const int dialogsBefore = prompter->dialogs;
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_EQ(prompter->dialogs, dialogsBefore + 1);
    EXPECT_FALSE(shownTitle.isEmpty());
    Catalog::getInstance()->dropConnections();

    // Anyone else finds the button disabled, and the entry itself answers with a notice.
    connectAs(QStringLiteral("alice"), QStringLiteral("secret"));
    EXPECT_FALSE(button->isEnabled());
    const size_t messagesBefore = prompter->messages.size();
    // Called directly, since clicking a disabled button does nothing. This checks the second
    // barrier: the command itself tests the right and does not rely on the button's state.
    window->showGrantRevokeDialog();
    EXPECT_EQ(prompter->dialogs, dialogsBefore + 1);
    ASSERT_EQ(prompter->messages.size(), messagesBefore + 1);
    EXPECT_EQ(prompter->messages.back().text, QStringLiteral("Insufficient privileges!"));
    EXPECT_EQ(prompter->messages.back().informativeText, QStringLiteral("You need admin privileges to do that."));
    EXPECT_EQ(prompter->messages.back().icon, QMessageBox::Information);
}

TEST_F(MainWindowTest, AConnectionNameNamesTheWindow) {
    // The name is typed into the editable list before connecting. It takes the place of the
    // "alice@localhost:50051" that an unnamed connection shows.
    window->comboBox_connectionName->setEditText(QStringLiteral("Prod"));
    connectAs(QStringLiteral("alice"), QStringLiteral("secret"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("KYR Desktop 3.16.2 - Prod"));
}

TEST_F(MainWindowTest, TheTitleNamesTheLiveConnectionAndARefreshLeavesTheFormAndTheSettings) {
    connectAs(QStringLiteral("alice"), QStringLiteral("secret"));
    const QString title = QStringLiteral("KYR Desktop 3.16.2 - alice@localhost:50051");
    EXPECT_EQ(window->windowTitle(), title);
    // Another running copy connects elsewhere and writes its end point into the shared settings;
    // meanwhile the form here is edited without connecting.
    QSettings().setValue(QStringLiteral("LatestEndPointsKyr3/1/host_ip"), QStringLiteral("10.9.8.7"));
    QSettings().setValue(QStringLiteral("LatestEndPointsKyr3/1/host_port"), 4711);
    // The keys follow the layout of a QSettings array: entries numbered from 1 with a "size"
    // beside them. So this is a complete list of one end point that the window could read as the
    // latest, and taking the title or the form from it would show here.
    QSettings().setValue(QStringLiteral("LatestEndPointsKyr3/size"), 1);
    window->edt_host->setText(QStringLiteral("other.example"));
    window->edt_port->setText(QStringLiteral("4711"));
    // A real click on the refresh button, because the path from that button is the one that must
    // leave the title, the typed host and the stored settings alone.
    QTest::mouseClick(window->btn_refreshFeatureList, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return idle() && window->tbl_featureList->rowCount() > 0; }));
    // The title still names the server the program talks to; the form keeps what was typed,
    // and the other copy's settings stay as it wrote them.
    EXPECT_EQ(window->windowTitle(), title);
    EXPECT_EQ(window->edt_host->text(), QStringLiteral("other.example"));
    EXPECT_EQ(QSettings().value(QStringLiteral("LatestEndPointsKyr3/1/host_ip")).toString(), QStringLiteral("10.9.8.7"));
}

TEST_F(MainWindowTest, AnIncompleteFormStartsNoConnection) {
    struct Case {
        const char* field;
        bool certificate;
        const char* message;
    };
    // Each case names the field to empty, whether the certificate is demanded, and the one message
    // expected. The first four run with the certificate off, which also shows that the empty
    // certificate field is not complained about unless its box is ticked.
    const Case cases[] = {{"edt_host", false, "No server specified."},
                          {"edt_port", false, "No port specified."},
                          {"edt_HTTPUSR", false, "No user specified."},
                          {"edt_HTTPPWD", false, "No password specified."},
                          {"edt_Cert", true, "No SSL cert specified."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        fillForm(QStringLiteral("alice"), QStringLiteral("secret"));
        window->cbx_Cert->setChecked(c.certificate);
        // The field is found by its object name, so the names in this table have to match the
        // names set in the form. fillForm() has refilled the fields cleared in earlier cases; the
        // certificate field is the last, as that function does not fill it.
        auto* empty = window->findChild<QLineEdit*>(QString::fromLatin1(c.field));
        empty->clear();
        // Told in a box, as a refused login is, with the empty field ready to fill.
        const std::size_t before = prompter->messages.size();
        // The window's own connect(), not QObject's. The message must have been given when it
        // returns, since the next line does not wait.
        window->connect();
        ASSERT_EQ(prompter->messages.size(), before + 1);
        EXPECT_EQ(prompter->messages.back().title, QStringLiteral("Connection problem."));
        EXPECT_EQ(prompter->messages.back().text, QString::fromLatin1(c.message));
        // QWidget::focusWidget() tells which child would have the focus in this window. It works
        // although the window is never shown or activated here, where asking the application for
        // its focus widget would give nothing useful.
        EXPECT_EQ(window->focusWidget(), empty);
        EXPECT_EQ(window->tab_container->currentIndex(), int(QtClientMainWindow::ConnectTab));
    }
    EXPECT_EQ(server->callCount("connect"), 2);  // the two connections of the set-up only
    EXPECT_TRUE(idle());
    // Without a connection there is no class list for a row to name.
    EXPECT_EQ(runtimeMessage([&] { window->GetFeatureClassOfRow(0); }), "Can not list features class.");
}

TEST_F(MainWindowTest, ARefreshReportsTheListsItCouldNotLoad) {
    connectAs(QStringLiteral("alice"), QStringLiteral("secret"));
    // Collects what is written to the console while it lives. It is created after the login so
    // that the login's own lines do not count.
    ConsoleRecorder warnings;
    // The feature model is reset by the refresh job, but changes only in the GUI thread.
    std::vector<bool> inGuiThread;
    // The direct connection is essential: the function runs in whichever thread emits the signal
    // and so records that thread. With the default kind the call would be moved to the window's
    // thread, and each entry would read true even for a reset from a pool thread.
    const auto watch = QObject::connect(
        Catalog::getInstance()->getFeatureModel(), &QAbstractItemModel::modelAboutToBeReset, window.get(),
        [&] { inGuiThread.push_back(QThread::currentThread() == qApp->thread()); }, Qt::DirectConnection);
    // Applies to the next call only. The first refresh therefore misses the SRS list, and the
    // second one further down finds the server working again.
    server->failNextWith<ex::KYRRuntimeException>("ListAllSRS", "srs table broken");
    window->refresh();
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    // all_of() on an empty list is true, so without this check the final test of the threads could
    // pass without any reset having been seen.
    ASSERT_FALSE(inGuiThread.empty());
    EXPECT_TRUE(warnings.has(warnings.warnings, "SRS list not loaded. Message: srs table broken"));
    ASSERT_FALSE(prompter->messages.empty());
    EXPECT_EQ(prompter->messages.back().title, QStringLiteral("Refresh incomplete"));
    // What could not be reloaded in the window's words; the technical text under "Show Details".
    EXPECT_EQ(prompter->messages.back().informativeText, QStringLiteral("Not reloaded: the coordinate systems."));
    EXPECT_EQ(prompter->messages.back().detailedText, QStringLiteral("SRS list not loaded. Message: srs table broken"));
    // A refresh that loads everything asks nothing.
    const size_t shown = prompter->messages.size();
    window->refresh();
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    EXPECT_EQ(prompter->messages.size(), shown);
    // The function writes to a local vector, while the model outlives the test body: TearDown may
    // still reset it. Without disconnecting, such a reset would write to a variable that no longer
    // exists.
    QObject::disconnect(watch);
    EXPECT_TRUE(std::all_of(inGuiThread.begin(), inGuiThread.end(), [](bool b) { return b; }));
    EXPECT_FALSE(window->isConnectionStateDisabled());
}

// ---- the data tree -------------------------------------------------------------------------------------------

TEST_F(MainWindowTest, TheTreeFetchesAClassOnAPoolThreadAndChangesOnlyInTheGuiThread) {
    connectAs(QStringLiteral("alice"), QStringLiteral("secret"));
    auto* model = window->dataTreeModel();
    auto* item = classItem("wells");
    // The model is asked directly with its own index; the view's index belongs to the proxy and
    // would not be valid here.
    const QModelIndex index = model->indexFromItem(item);
    ASSERT_TRUE(model->canFetchMore(index));
    // From now on calls of this operation wait at the server until release(). That keeps the class
    // in the state "being fetched" for as long as the checks need.
    server->block("ListAllFeatures");
    model->fetchMore(index);
    ASSERT_TRUE(server->waitUntilBlocked("ListAllFeatures", 1, std::chrono::seconds(5)));
    // The GUI thread goes on while the server is slow; the tree still shows the placeholder.
    QCoreApplication::processEvents();
    // One row is the placeholder "...". A count of 0 or 3 here would mean that the tree was
    // changed before the answer came.
    EXPECT_EQ(model->rowCount(index), 1);
    EXPECT_EQ(childTexts(item), QStringList{QStringLiteral("...")});
    model->fetchMore(index);  // a second request while one runs starts nothing
    server->release("ListAllFeatures");
    // Both conditions are needed: the rows appear when the result is handled, and the task may
    // count as running for a moment longer.
    ASSERT_TRUE(waitFor([&] { return model->rowCount(index) == 3 && idle(); }));
    // Counted after everything has ended, so a second load started by the repeated fetchMore()
    // would be included.
    EXPECT_EQ(server->callCount("ListAllFeatures"), 1);
    EXPECT_EQ(childTexts(item), (QStringList{"w1", "w2", "../w3 north"}));
    EXPECT_FALSE(model->canFetchMore(index));
}

// A fetch of a class that "cancel all" stops before a pool thread takes it up loaded nothing: the
// class keeps its placeholder, and the next expansion fetches it.
TEST_F(MainWindowTest, AClassFetchCancelledBeforeItRunsIsFetchedOnTheNextExpansion) {
    connectAs(QStringLiteral("alice"), QStringLiteral("secret"));
    auto* model = window->dataTreeModel();
    auto* item = classItem("wells");
    const QModelIndex index = model->indexFromItem(item);
    {
        // The pool is reduced to one thread that is kept busy until release(), so the fetch is
        // queued but cannot begin. The cancel therefore surely comes before the start. The
        // enclosing block ends before the second fetch, which then finds the usual pool again.
        OnePoolThread pool(true);
        model->fetchMore(index);
        // Must come before release(); the other way round the free thread might take up the fetch
        // before it is cancelled.
        TaskManager::getInstance()->InterruptAll();
        pool.release();
        ASSERT_TRUE(waitFor([&] { return idle(); }));
    }
    // No call reached the server, so the kept placeholder is the result of the cancel and not of
    // an empty answer.
    EXPECT_EQ(server->callCount("ListAllFeatures"), 0);
    EXPECT_EQ(childTexts(item), QStringList{QStringLiteral("...")});
    EXPECT_TRUE(model->canFetchMore(index));
    model->fetchMore(index);
    ASSERT_TRUE(waitFor([&] { return model->rowCount(index) == 3 && idle(); }, 3000));
    EXPECT_EQ(childTexts(item), (QStringList{"w1", "w2", "../w3 north"}));
}

// Loading all classes that "cancel all" stops before a pool thread takes it up fetched nothing:
// the classes keep their placeholders instead of showing as empty classes, nothing is expanded
// (which would fetch them after all), the view takes input again, and "Load and show all
// Features" is still offered and loads them.
TEST_F(MainWindowTest, LoadingAllCancelledBeforeItRunsKeepsThePlaceholdersAndIsOfferedAgain) {
    connectAs(QStringLiteral("admin"), QStringLiteral("admin"));  // the tree takes input for an administrator
    window->show();
    auto* view = window->treeView_kyrData;
    auto* model = window->dataTreeModel();
    auto* item = classItem("wells");
    {
        OnePoolThread pool(true);
        view->fetchAndExpandToAllFeature();
        // The view is locked as soon as the loading is asked for, before any thread has taken it
        // up. The cancelled job must therefore also be the one that unlocks it, which is checked
        // after the block.
        EXPECT_FALSE(view->isEnabled());
        TaskManager::getInstance()->InterruptAll();
        pool.release();
        ASSERT_TRUE(waitFor([&] { return idle(); }));
    }
    // The end of a cancelled job may still have events in the queue; the tree and the view are
    // inspected only after those have been handled.
    QCoreApplication::processEvents();
    EXPECT_EQ(server->callCount("ListAllFeatures"), 0);
    EXPECT_EQ(childTexts(item), QStringList{QStringLiteral("...")});
    // The view knows only indexes of its proxy, so the model's index is mapped first. An expanded
    // class would ask for its children and thereby start the very load that was cancelled.
    EXPECT_FALSE(view->isExpanded(view->proxy()->mapFromSource(model->indexFromItem(item))));
    EXPECT_TRUE(view->isEnabled());
    for (auto* label : view->findChildren<QLabel*>())
        EXPECT_FALSE(label->isVisible() && label->text() == QStringLiteral("Loading ...")) << "the loading label stays";
    EXPECT_FALSE(model->allFeaturesHaveBeenFetched());
    // The position of the class in the view is needed because the context menu is built for a
    // point. The window has to be shown for this; a view without a layout has no useful
    // rectangles.
    const QRect at = view->visualRect(view->proxy()->mapFromSource(model->indexFromItem(item)));
    const auto menu = view->buildContextMenu(at.center());
    ASSERT_TRUE(menu);
    EXPECT_TRUE(menu->actions().contains(view->action_loadAll));
    // Loads everything through the same command again. It reaches the full list of names, so the
    // cancelled attempt left no flag behind that blocks a new one.
    fetchAll();
    EXPECT_EQ(childTexts(item), (QStringList{"w1", "w2", "../w3 north"}));
}

TEST_F(MainWindowTest, LockAndLinkFiltersNarrowTheTree) {
    connectAs(QStringLiteral("admin"), QStringLiteral("admin"));
    fetchAll();
    auto* view = window->treeView_kyrData;
    auto* proxy = view->proxy();
    // Reads the class's children as the proxy lets them through, which is what the user sees. It
    // looks the indexes up on each call because changing a filter can make earlier proxy indexes
    // useless.
    auto visibleFeatures = [&] {
        QStringList names;
        const QModelIndex source = window->dataTreeModel()->indexFromItem(classItem("wells"));
        const QModelIndex shown = proxy->mapFromSource(source);
        for (int row = 0; row < proxy->rowCount(shown); ++row) names << proxy->index(row, 0, shown).data().toString();
        return names;
    };
    struct Case {
        const char* name;
        std::vector<QAction*> toggles;
        QStringList expected;
    };
    // Follows from the set-up: w2 is the completely locked feature and w1 the linked one.
    // "complete locks" leaves w2, "free only" the other two, both together all three. In the last
    // case the second link filter replaces the first, so the result is that of "not linked" alone.
    const std::vector<Case> cases = {
        {"no filter", {}, {"w1", "w2", "../w3 north"}},
        {"complete locks", {view->action_lockComplete}, {"w2"}},
        {"free and complete", {view->action_lockComplete, view->action_lockFree}, {"w1", "w2", "../w3 north"}},
        {"free only", {view->action_lockFree}, {"w1", "../w3 north"}},
        {"linked", {view->action_linkLinked}, {"w1"}},
        {"not linked", {view->action_linkFree}, {"w2", "../w3 north"}},
        {"linked then not linked", {view->action_linkLinked, view->action_linkFree}, {"w2", "../w3 north"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // setChecked() changes the mark of an action without emitting triggered(). The filters
        // behind the actions are therefore set back separately on the proxy; without that the
        // filter of the previous case could stay in force under unmarked actions.
        for (QAction* a : {view->action_lockFree, view->action_lockPart, view->action_lockComplete, view->action_linkFree,
                           view->action_linkLinked})
            a->setChecked(false);
        proxy->setFilterLocked(false, 0);
        proxy->setShowLinkedFeatures(false, false);
        // trigger() acts as a click does: it flips the mark and runs the handler, so the order
        // within `toggles` counts.
        for (QAction* a : c.toggles) a->trigger();
        EXPECT_EQ(visibleFeatures(), c.expected);
    }
    // The two link filters exclude each other.
    view->action_linkFree->setChecked(false);
    view->action_linkLinked->setChecked(false);
    view->action_linkFree->trigger();
    view->action_linkLinked->trigger();
    EXPECT_FALSE(view->action_linkFree->isChecked());
}

TEST(TreeSearcherTest, ComparesAsThePatternAndCaseFlagsSay) {
    // Row 0 is "xABCx" and row 1 "abc". The two differ in case and in whether the word fills the
    // text, which is enough to tell the four combinations of the flags apart.
    QStandardItemModel model;
    for (const char* name : {"xABCx", "abc"}) model.appendRow(new QStandardItem(QString::fromLatin1(name)));
    struct Case {
        const char* text;
        bool wildcard, caseSensitive;
        int expectedRow;  // -1: none
    };
    // A wildcard pattern matches the whole text.
    const Case cases[] = {{"abc", false, false, 0}, {"abc", false, true, 1}, {"a?c", true, false, 1},
                          {"A?C", true, false, 1},  {"A*", true, true, -1},  {"A*", true, false, 1},
                          {"*ABC*", true, true, 0}, {"zzz", false, false, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A new searcher for each case, so no flag set for one pattern carries over into the next.
        TreeSearcher searcher;
        searcher.model(&model).regExEnable(c.wildcard).caseSensitiveEnabled(c.caseSensitive);
        // An invalid index as the start means searching from the beginning of the model.
        const QModelIndex found = searcher.searchNext(QString::fromLatin1(c.text), QModelIndex());
        EXPECT_EQ(found.isValid() ? found.row() : -1, c.expectedRow);
    }
    TreeSearcher searcher;
    searcher.model(&model);
    // Row 1 is the start, not a candidate. Nothing follows it, so the answer is invalid although
    // the start itself would match; starting over from the top is left to the caller.
    EXPECT_FALSE(searcher.searchNext(QStringLiteral("abc"), model.index(1, 0)).isValid());  // never the start again
    // A searcher without a model has nothing to walk through and reports that by throwing instead
    // of returning "not found".
    EXPECT_THROW(TreeSearcher().searchNext(QStringLiteral("a"), QModelIndex()), ex::KYRRuntimeException);
}

TEST_F(MainWindowTest, SearchWalksTheLoadedTreeAndStartsOverAfterTheLastMatch) {
    connectAs(QStringLiteral("admin"), QStringLiteral("admin"));
    fetchAll();
    auto* view = window->treeView_kyrData;
    // Column 0 of the selection, as text. An empty string stands for no selection, which is the
    // state after the last match.
    auto selectedText = [&] {
        const auto rows = view->selectionModel()->selectedRows(0);
        return rows.isEmpty() ? QString() : rows.last().data().toString();
    };
    // The capital W finds names with a small w, so the search field ignores case here.
    window->dataSearchWidget->lineEdit_searchText->setText(QStringLiteral("W"));
    window->dataSearchWidget->pushButton_search->click();
    EXPECT_EQ(selectedText(), QStringLiteral("wells"));
    QStringList found{selectedText()};
    // Together with the first hit this gives the four names holding a w, in the order of the tree:
    // the class comes before its own features.
    for (int i = 0; i < 3; ++i) {
        window->dataSearchWidget->pushButton_search->click();
        found << selectedText();
    }
    EXPECT_EQ(found, (QStringList{"wells", "w1", "w2", "../w3 north"}));
    window->dataSearchWidget->pushButton_search->click();  // past the last match
    EXPECT_EQ(selectedText(), QString());
    ASSERT_FALSE(prompter->messages.empty());
    EXPECT_EQ(prompter->messages.back().title, QStringLiteral("Search complete"));
    // The search after "Search complete" begins at the top again, so it finds "wells" once more
    // and not the second match.
    window->dataSearchWidget->pushButton_search->click();
    EXPECT_EQ(selectedText(), QStringLiteral("wells"));
}

TEST_F(MainWindowTest, TheTreeMenuOffersWhatTheItemAndTheLoginAllow) {
    struct Case {
        const char* login;
        const char* password;
        const char* feature;
        bool unlock, unlink;
    };
    // The administrator may unlock w2, which is locked, and unlink w1, which is linked; the third
    // feature offers neither. alice sees both entries disabled even for w2, although the lock is
    // her own, because forcing is an administrator's right.
    const Case cases[] = {{"admin", "admin", "w2", true, false},
                          {"admin", "admin", "w1", false, true},
                          {"admin", "admin", "../w3 north", false, false},
                          {"alice", "secret", "w2", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.login) + " " + c.feature);
        connectAs(QString::fromLatin1(c.login), QString::fromLatin1(c.password));
        fetchAll();
        auto* view = window->treeView_kyrData;
        // These three lines bring the tree on the screen. For alice they are needed because her
        // login moved to another tab and closed the panel; a hidden view gives no positions for
        // the context menu.
        window->tab_container->setCurrentIndex(QtClientMainWindow::ConnectTab);
        window->grbbx_dbconfig->setChecked(true);
        window->tlbx_dbconfig->setCurrentIndex(2);
        window->show();
        QCoreApplication::processEvents();
        DataTree::FeatureItem* feature = nullptr;
        // The class item is looked up anew after each login, as the tree is built again for each
        // connection.
        for (int i = 0; i < classItem("wells")->childCount(); ++i)
            if (classItem("wells")->child(i)->text() == QString::fromLatin1(c.feature))
                feature = dynamic_cast<DataTree::FeatureItem*>(classItem("wells")->child(i));
        ASSERT_NE(feature, nullptr);
        const QModelIndex shown = view->proxy()->mapFromSource(window->dataTreeModel()->indexFromItem(feature));
        // The menu is built for a point of the viewport. Unless the row is scrolled into view, its
        // rectangle may lie outside and the point would hit nothing or another item.
        view->scrollTo(shown);
        auto menu = view->buildContextMenu(view->visualRect(shown).center());
        ASSERT_TRUE(menu);
        // The entry is present for each of the four cases and merely disabled where it does not
        // apply, so presence and enabled state are checked separately.
        EXPECT_TRUE(menu->actions().contains(view->action_forceUnlock));
        EXPECT_EQ(view->action_forceUnlock->isEnabled(), c.unlock);
        EXPECT_EQ(view->action_forceUnlink->isEnabled(), c.unlink);
        // The in-memory server is a backend on which features are not deleted from here.
        EXPECT_EQ(window->dataTreeModel()->getBackendType(), NetworkInterface::NO_FEATURE_DELETION_BACKEND);
        EXPECT_FALSE(menu->actions().contains(view->action_deleteFeature));
        // Ends this login so that the next case, possibly as another user, builds the tree and its
        // rights from the start.
        Catalog::getInstance()->dropConnections();
    }
}

// ---- administration -------------------------------------------------------------------------------------------

TEST_F(MainWindowTest, APasswordResetSetsAGeneratedPasswordAndShowsItOnce) {
    connectAs(QStringLiteral("admin"), QStringLiteral("admin"));
    auto* model = window->dataTreeModel();
    DataTree::OwnerItem* bob = ownerItem(QStringLiteral("bob"));
    ASSERT_NE(bob, nullptr);
    // The boxes shown so far are counted, because the login as administrator has already produced
    // its own notice about the password.
    const size_t before = prompter->messages.size();
    model->resetUserPassword(bob);
    ASSERT_TRUE(waitFor([&] { return idle() && prompter->messages.size() > before; }));
    // The generated password appears in the detailed text of the box. It is taken from there and
    // used for a real login below, which shows that the password shown is the one stored.
    const std::string password = prompter->messages.back().detailedText.toStdString();
    EXPECT_EQ(password.size(), 16u);
    EXPECT_NE(password, "bob");
    // Three logins tell the result: the new password works, while neither the user name nor the
    // former password "builder" does. The name is tried because a reset to it would be easy to
    // guess.
    EXPECT_NO_THROW(server->connection("bob", password)->connect());
    EXPECT_THROW(server->connection("bob", "bob")->connect(), std::exception);
    EXPECT_THROW(server->connection("bob", "builder")->connect(), std::exception);
}

// A reset that "cancel all" stops before a pool thread takes it up changed no password: none is
// shown (an empty one would be passed on as the new password).
TEST_F(MainWindowTest, APasswordResetCancelledBeforeItRunsShowsNoPassword) {
    connectAs(QStringLiteral("admin"), QStringLiteral("admin"));
    auto* model = window->dataTreeModel();
    DataTree::OwnerItem* bob = ownerItem(QStringLiteral("bob"));
    ASSERT_NE(bob, nullptr);
    const size_t before = prompter->messages.size();
    {
        // With the one pool thread occupied, the reset is queued and cancelled before it can run.
        // The same order is used throughout: occupy, start, cancel, release, wait.
        OnePoolThread pool(true);
        model->resetUserPassword(bob);
        TaskManager::getInstance()->InterruptAll();
        pool.release();
        ASSERT_TRUE(waitFor([&] { return idle(); }));
    }
    // A box shown from a queued event would come only now, so the count of messages is read after
    // the events have been handled.
    QCoreApplication::processEvents();
    // Shows that the server was not asked at all; together with the unchanged number of boxes it
    // means that neither a password was set nor one announced.
    EXPECT_EQ(server->callCount("ChangeUserPasswordAsAdmin"), 0);
    EXPECT_EQ(prompter->messages.size(), before);
}

TEST_F(MainWindowTest, ForceUnlockAndDeletingAnOwnerChangeTheTreeOnlyAfterTheServerDid) {
    connectAs(QStringLiteral("admin"), QStringLiteral("admin"));
    fetchAll();
    auto* model = window->dataTreeModel();
    // The item is found by its lock state and not by its name, so the test follows what the tree
    // itself believes before the unlock.
    DataTree::FeatureItem* locked = nullptr;
    for (int i = 0; i < classItem("wells")->childCount(); ++i)
        if (auto* f = dynamic_cast<DataTree::FeatureItem*>(classItem("wells")->child(i)); f && f->isLocked()) locked = f;
    ASSERT_NE(locked, nullptr);
    model->forceUnlockFeature(locked);
    // The same item must change its state in place: the pointer is read again after the unlock, so
    // the model may not replace the item here.
    ASSERT_TRUE(waitFor([&] { return idle() && !locked->isLocked(); }));
    // A connection of its own asks the server, independent of what the window shows. An empty list
    // means that w2's lock was released there and not just in the tree.
    auto admin = server->connection("admin", "admin");
    admin->connect();
    EXPECT_TRUE(admin->GetLocks()->empty());

    DataTree::OwnerItem* bob = ownerItem(QStringLiteral("bob"));
    ASSERT_NE(bob, nullptr);
    // Refuses one deletion. The first attempt then shows the message and leaves bob in the tree;
    // the second, without any further preparation, goes through.
    server->failNextWith<ex::KYRRuntimeException>("DropUser", "bob owns data");
    const size_t before = prompter->messages.size();
    model->deleteOwner(bob);
    ASSERT_TRUE(waitFor([&] { return idle() && prompter->messages.size() > before; }));
    EXPECT_EQ(prompter->messages.back().text, QStringLiteral("Dropping owner failed. Message: bob owns data"));
    EXPECT_TRUE(childTexts(model->rootNode()->usersHeadline).contains(QStringLiteral("bob")));
    // Uses the item found before the failed attempt. That works because the refused deletion must
    // not have touched the tree.
    model->deleteOwner(bob);
    ASSERT_TRUE(waitFor([&] { return idle() && !childTexts(model->rootNode()->usersHeadline).contains(QStringLiteral("bob")); }));
}

TEST_F(MainWindowTest, CreatingAnOwnerThatExistsInAnyCaseDoesNothing) {
    connectAs(QStringLiteral("admin"), QStringLiteral("admin"));
    auto* users = window->dataTreeModel()->rootNode()->usersHeadline;
    const int count = users->childCount();
    // The existing user is "alice". The comparison ignores case, so no row appears and no task
    // starts; idle() right afterwards, without a wait, checks the latter.
    window->dataTreeModel()->createOwner("ALICE", false);
    EXPECT_EQ(users->childCount(), count);
    EXPECT_TRUE(idle());
    window->dataTreeModel()->createOwner("carol", false);
    // Checked without waiting: the placeholder row is added in the call itself, at the end, so its
    // position is the old number of children.
    EXPECT_EQ(users->childCount(), count + 1);  // the "..." row at once
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    // The finished owner stands in the place of the placeholder, at the same index. The cast below
    // makes sure that it is a real owner item that can be fetched and deleted, not a renamed
    // placeholder.
    EXPECT_EQ(users->child(count)->text(), QStringLiteral("carol"));
    EXPECT_NE(dynamic_cast<DataTree::OwnerItem*>(users->child(count)), nullptr);
}

// A creation that "cancel all" stops before a pool thread takes it up created nobody: the tree
// shows no new owner and no password.
TEST_F(MainWindowTest, CreatingAnOwnerCancelledBeforeItRunsShowsNoOwner) {
    connectAs(QStringLiteral("admin"), QStringLiteral("admin"));
    auto* users = window->dataTreeModel()->rootNode()->usersHeadline;
    // The names are compared as a whole and not just counted, so a leftover "..." row would be
    // noticed too.
    const QStringList names = childTexts(users);
    const size_t before = prompter->messages.size();
    {
        OnePoolThread pool(true);
        window->dataTreeModel()->createOwner("carol", false);
        TaskManager::getInstance()->InterruptAll();
        pool.release();
        ASSERT_TRUE(waitFor([&] { return idle(); }));
    }
    QCoreApplication::processEvents();
    // Zero calls show that the creation did not run; the placeholder that appeared at the start
    // has to be removed by the cancelled job's end.
    EXPECT_EQ(server->callCount("CreateUser"), 0);
    EXPECT_EQ(childTexts(users), names);
    EXPECT_EQ(prompter->messages.size(), before);
}

// ---- downloads -------------------------------------------------------------------------------------------------

class DownloadTest : public MainWindowTest {
protected:
    // Builds on the basic set-up, which must come first since it makes the server and the window.
    // The registry writer is installed for these tests and removed by the base class's TearDown.
    // alice is logged in because her classes hold the features that are downloaded.
    void SetUp() override {
        MainWindowTest::SetUp();
        FeatureFileWriter::install(std::make_shared<RegistryFileWriter>());
        connectAs(QStringLiteral("alice"), QStringLiteral("secret"));
        ASSERT_TRUE(target.isValid());
        // The chosen folder is one level below the temporary one. A file whose name led out of it
        // with "../" would land in `target`, where the tests look for anything besides "out".
        ASSERT_TRUE(QDir(target.path()).mkdir(QStringLiteral("out")));
        out = target.path() + QStringLiteral("/out");
    }
    void TearDown() override {
        // Must come before the base class waits for the tasks: a call still held at the server
        // would keep its task running until that wait gives up.
        opener.reset(); // held calls go on before the window and the server go
        MainWindowTest::TearDown();
    }

    // The first column holds a real check box as a cell widget, not a checkable item. It is looked
    // up for each call, since the table makes new boxes when it is filled again. A name that is
    // not listed leads to a null box and a recorded failure.
    void checkClass(const char* fullName) {
        auto* box = qobject_cast<QCheckBox*>(window->tbl_featureList->cellWidget(rowOf(fullName), 0));
        ASSERT_NE(box, nullptr);
        box->setCheckState(Qt::Checked);
        ASSERT_TRUE(waitFor([&] { return idle(); }));  // the load the tick started has ended
    }

    /// Alice's own connection, with no lock held on her wells, and the selection set for a locking
    /// WKT download of alice.wells that writes a session archive and no object archives.
    boost::shared_ptr<FakeNetwork> prepareLockingSessionDownload() {
        // A second login of the same user, so that locks can be inspected and released while the
        // window goes on with its own connection. It is returned because the caller needs it after
        // the download.
        auto alice = server->connection("alice", "secret");
        alice->connect();
        // Removes the lock of SetUp. Afterwards each lock that the server lists must come from the
        // download, so the comparison of the held locks with the archive is exact.
        alice->UnlockByKey(alice->GetLockInfo(w2->geometryId)->lockKey);  // no lock held before
        checkClass("alice.wells");
        auto* selection = window->selectionWidget;
        selection->selectFileType(KYR::Geometry::IFileSerialisable::WKT);
        // Locking is on and object archives are off. That leaves the session archive as the one
        // place where the keys of the locks are written down, which is what these tests are about.
        selection->cbx_doLock->setChecked(true);
        selection->checkBoxWriteObjectArchive->setChecked(false);
        selection->checkBoxWriteSessionArchive->setChecked(true);
        return alice;
    }

    /// The session archive in `out` lists the one feature written, `finished`, with the key of
    /// the lock that the server holds on it.
    void expectSessionArchiveOfTheFinished(const std::string& finished, FakeNetwork& alice) {
        ASSERT_TRUE(fs::exists(fs::path(out.toStdString()) / "sessionarchive.xml")) << "the finished feature's lock key is lost";
        // The file is read with the program's own loader, so it must be complete and well formed,
        // not merely present.
        const auto session = LoadSessionArchive((fs::path(out.toStdString()) / "sessionarchive.xml").string());
        ASSERT_EQ(session->objects.size(), 1u);
        EXPECT_EQ(session->objects[0]->files, std::vector<std::string>{finished});
        // Asks the server for the lock on the geometry named in the archive. The keys must agree,
        // since a lock can be returned only by its key.
        const auto lock = alice.GetLockInfo(session->objects[0]->geometryId);
        ASSERT_TRUE(lock);
        EXPECT_EQ(lock->lockKey, session->objects[0]->lockKey);
    }

    /// Holds the second and later of the next `times` calls of a server operation until opened;
    /// the first goes through. However a test ends, no call stays waiting (see TearDown).
    struct HeldCalls {
        // Guards `calls` and `open`, which are written by pool threads and read by the GUI thread.
        std::mutex mutex;
        std::condition_variable changed;
        // Counts the calls that have arrived, including the one let through, so a test can wait
        // until all downloads have reached the server.
        int calls = 0;
        // Stays true once set. A call that arrives after the opening therefore passes without
        // waiting.
        bool open = false;
        // Sets the flag under the mutex before waking the waiters. Without the mutex a call could
        // test the flag, miss the change, and then wait for a wake-up that has already gone by.
        // Calling it twice does no harm, which the guard in `opener` relies on.
        void openAll() {
            std::lock_guard lock(mutex);
            open = true;
            changed.notify_all();
        }
        // Takes the mutex because the number is changed in other threads while the test polls it.
        int count() {
            std::lock_guard lock(mutex);
            return calls;
        }
    };
    // The state is shared between the caller, the server's hook and the guard, so it lives until
    // the last of them is done with it.
    std::shared_ptr<HeldCalls> holdCallsAfterFirst(const std::string& operation, int times) {
        auto held = std::make_shared<HeldCalls>();
        // A shared_ptr to nothing serves as a guard: its deleter runs when the last owner lets go,
        // even though the pointer is null. Assigning it here also lets go of an earlier guard and
        // so opens calls held by an earlier gate.
        opener = std::shared_ptr<void>(nullptr, [held](void*) { held->openAll(); });
        // The function is run in the server for each of the next `times` calls. Returning lets the
        // call go on, and throwing makes it fail; here it only waits, so the held downloads
        // succeed later unless they are cancelled.
        server->failNext(operation, [held] {
            std::unique_lock lock(held->mutex);
            // With three calls the first gets number 1 and returns at once; numbers 2 and 3 fall
            // through to the wait. Which feature is first depends on the threads, so tests read
            // the finished file's name from the folder.
            if (++held->calls == 1) return;
            held->changed.notify_all();
            // The wait releases the mutex while it sleeps, which lets the other calls count
            // themselves. The condition is tested again on each waking, so neither an early
            // opening nor a chance wake-up goes wrong.
            held->changed.wait(lock, [&] { return held->open; });
        }, times);
        return held;
    }

    /// Holds the first of the next `times` calls of a server operation until opened; the later
    /// ones go through.
    std::shared_ptr<HeldCalls> holdFirstCall(const std::string& operation, int times) {
        // The mirror image of the function above: here the download that reaches the server first
        // finishes last. That separates the order of starting from the order of ending.
        auto held = std::make_shared<HeldCalls>();
        opener = std::shared_ptr<void>(nullptr, [held](void*) { held->openAll(); });
        server->failNext(operation, [held] {
            std::unique_lock lock(held->mutex);
            if (++held->calls != 1) return;
            held->changed.wait(lock, [&] { return held->open; });
        }, times);
        return held;
    }

    /// The downloaded files in `out`, without the staging folders of the downloads still running.
    std::set<std::string> written() const {
        // Running downloads keep their unfinished files in folders with this prefix. Leaving them
        // out makes the number of names the number of finished files.
        std::set<std::string> names;
        for (const auto& name : entriesOf(out))
            if (!name.starts_with(".kyr-download-")) names.insert(name);
        return names;
    }

    // Removed with all its contents when the test ends.
    QTemporaryDir target;
    QString out;
    // Holds no object; what matters is its deleter, which opens a gate. It is void so that one
    // member can guard any kind of gate.
    std::shared_ptr<void> opener;
};

TEST_F(DownloadTest, CheckedFeaturesAreWrittenThroughTheWriterRegistry) {
    checkClass("alice.wells");
    auto* selection = window->selectionWidget;
    EXPECT_EQ(selection->selectionTable->model()->rowCount(), 3);
    // The download button must already be usable, which shows that ticking the class in the table
    // has filled the selection without any further step.
    ASSERT_TRUE(selection->toolButton_getSelectedFeature->isEnabled());
    ASSERT_TRUE(selection->selectFileType(KYR::Geometry::IFileSerialisable::WKT));
    selection->checkBoxWriteSessionArchive->setChecked(true);
    // The answer to the coming question for the target folder. It has to be queued before the
    // click, since the question is asked during it.
    prompter->fileAnswers.push_back(out);
    selection->toolButton_getSelectedFeature->click();
    // The selection is cleared as soon as the downloads are started.
    EXPECT_EQ(selection->selectionTable->model()->rowCount(), 0);
    ASSERT_TRUE(waitFor([&] { return idle(); }));

    const auto names = entriesOf(out);
    // The slash and the space of "../w3 north" are replaced by underscores, giving
    // ".._w3_north.SFS". The set is compared as a whole, so a staging folder left behind would
    // fail here too.
    EXPECT_EQ(names, (std::set<std::string>{"w1.SFS", "w2.SFS", ".._w3_north.SFS", "sessionarchive.xml"}));
    // The two vertices of w1 as set in SetUp. This shows that the geometry of the right feature
    // reached the right file and that its z values are kept.
    EXPECT_EQ(readFile(fs::path(out.toStdString()) / "w1.SFS"), "multipoint z ((1 2 3), (4 5 6))");
    // Names from the server never leave the chosen folder.
    EXPECT_EQ(entriesOf(target.path()), std::set<std::string>{"out"});
    auto session = LoadSessionArchive((fs::path(out.toStdString()) / "sessionarchive.xml").string());
    std::set<std::string> listed;
    // Inside the archive the features keep their original names, unlike the files, so a later
    // upload can find them again.
    for (const auto& a : session->objects) listed.insert(a->featureName);
    EXPECT_EQ(listed, (std::set<std::string>{"w1", "w2", "../w3 north"}));
    // One request for each feature, as opposed to the single request of a combined download.
    EXPECT_EQ(server->callCount("SaveFeatureStreamed"), 3);
}

TEST_F(DownloadTest, LockingDownloadsReloadTheFeatureModelWhenTheLastEnds) {
    checkClass("alice.wells");
    auto* selection = window->selectionWidget;
    selection->selectFileType(KYR::Geometry::IFileSerialisable::WKT);
    selection->cbx_doLock->setChecked(true);
    selection->checkBoxWriteSessionArchive->setChecked(true);
    // The signal is counted so that the wait can tell the reload after the download from mere
    // idleness, which could be true for a moment before the reload begins.
    int resets = 0;
    const auto watch = QObject::connect(Catalog::getInstance(), &Catalog::FeatureModelReseted, window.get(), [&] { ++resets; });
    prompter->fileAnswers.push_back(out);
    selection->toolButton_getSelectedFeature->click();
    // Waits for the reset as well as the end of the tasks: the new lock states reach the views
    // only through that reload.
    ASSERT_TRUE(waitFor([&] { return idle() && resets > 0; }));
    // w2 was locked by alice already; the other two are locked now, and the session archive
    // carries their keys for the return.
    auto session = LoadSessionArchive((fs::path(out.toStdString()) / "sessionarchive.xml").string());
    int keys = 0;
    // Adds 1 for each object with a real key. Three means that the key of w2, locked before the
    // download, was recorded like the two new ones.
    for (const auto& a : session->objects) keys += a->lockKey != KYR::kInvalidId;
    EXPECT_EQ(keys, 3);
    auto alice = server->connection("alice", "secret");
    alice->connect();
    // Three locks and not four: w2 was not locked a second time.
    EXPECT_EQ(alice->GetLocks()->size(), 3u);
    // The function counts into a local variable, so it is disconnected before the test ends and
    // TearDown may cause further resets.
    QObject::disconnect(watch);
}

TEST_F(DownloadTest, OneFilePerClassWritesOneCombinedFile) {
    checkClass("alice.wells");
    auto* selection = window->selectionWidget;
    // One file per class is offered for GeoPackage, shapefiles, IFC and 3D Tiles only.
    selection->selectFileType(KYR::Geometry::IFileSerialisable::WKT);
    // isHidden() tells whether the box itself was hidden. isVisible() would be false in any case,
    // as the window is not shown in this test.
    EXPECT_TRUE(selection->checkBoxCombine->isHidden());
    selection->selectFileType(KYR::Geometry::IFileSerialisable::GEOPACKAGE);
    selection->checkBoxCombine->setChecked(true);
    prompter->fileAnswers.push_back(out);
    selection->toolButton_getSelectedFeature->click();
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    // One file named after the class, and no file for a single feature beside it. The session
    // archive is not part of the set either.
    EXPECT_EQ(entriesOf(out), std::set<std::string>{"wells.gpkg"});
    // The plural operation fetches the whole class in one request; three requests would mean that
    // the files were written one by one.
    EXPECT_EQ(server->callCount("SaveFeaturesStreamed"), 1);
}

TEST_F(DownloadTest, UnsupportedFeaturesAreDroppedWithANotice) {
    checkClass("alice.wells");
    checkClass("geology.faults");
    auto* selection = window->selectionWidget;
    // SEG-Y takes seismic bodies only: it is not offered for points and lines.
    EXPECT_FALSE(selection->selectFileType(KYR::Geometry::IFileSerialisable::SEGY));
    // A point cloud shapefile takes the points; the lines are dropped with a notice.
    ASSERT_TRUE(selection->selectFileType(KYR::Geometry::IFileSerialisable::POINTCLOUD_SHAPEFILE));
    selection->checkBoxWriteSessionArchive->setChecked(false);
    // An empty answer stands for a cancelled folder dialog. The notice about the lines has been
    // given by then, so the text can be checked without downloading anything.
    prompter->fileAnswers.push_back(QString());  // the folder choice is cancelled
    selection->toolButton_getSelectedFeature->click();
    ASSERT_FALSE(prompter->messages.empty());
    EXPECT_EQ(prompter->messages.back().text,
              QStringLiteral("Some of the selected features are not supported by the requested file type and will not be "
                             "downloaded."));
    EXPECT_TRUE(idle());
    EXPECT_TRUE(entriesOf(out).empty());
}

TEST_F(DownloadTest, CancelStopsADownloadAndLeavesNoFile) {
    checkClass("alice.wells");
    auto* selection = window->selectionWidget;
    selection->selectFileType(KYR::Geometry::IFileSerialisable::WKT);
    selection->checkBoxWriteSessionArchive->setChecked(true);
    // Holds the downloads at the server, so that the cancel surely meets them in the middle and
    // not before or after.
    server->block("SaveFeatureStreamed");
    prompter->fileAnswers.push_back(out);
    selection->toolButton_getSelectedFeature->click();
    ASSERT_TRUE(server->waitUntilBlocked("SaveFeatureStreamed", 1, std::chrono::seconds(10)));
    window->btn_abort->click();  // cancel all current requests
    // The held calls return only after the cancel was asked for; each download then finds itself
    // interrupted when it goes on.
    server->release("SaveFeatureStreamed");
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    // Uses the full listing and not written(), so a staging folder that was not cleared away would
    // fail the test as well.
    EXPECT_TRUE(entriesOf(out).empty());
    EXPECT_EQ(entriesOf(target.path()), std::set<std::string>{"out"});
}

TEST_F(DownloadTest, YesToAllOnCloseLeavesNothingOfADownloadThatWasCancelledHalfWay) {
    checkClass("alice.wells");
    auto* selection = window->selectionWidget;
    selection->selectFileType(KYR::Geometry::IFileSerialisable::WKT);
    selection->checkBoxWriteSessionArchive->setChecked(false);
    // The first feature is written at once; the others wait at the server until the close has begun.
    const auto gate = holdCallsAfterFirst("SaveFeatureStreamed", 3);
    const auto openGate = [gate] { gate->openAll(); };
    prompter->fileAnswers.push_back(out);
    selection->toolButton_getSelectedFeature->click();
    // Waits until all three calls have arrived and the first file is in place. The long limit
    // allows for slow machines; the listing in the message shows how far it got.
    ASSERT_TRUE(waitFor([&] {
        return gate->count() == 3 && written().size() == 1;
    }, 10000)) << ::testing::PrintToString(entriesOf(out));

    // Closing asks; "Yes to All" cancels the download, and the gate opens while the window waits for it.
    prompter->answers = {QMessageBox::YesToAll};
    // The gate opens from a timer because the close may wait for the tasks; opening it by a
    // statement after close() could come too late. The copy held by the function keeps the gate
    // alive until the timer has fired.
    QTimer::singleShot(100, openGate);
    ConsoleRecorder console;
    window->close();
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    // The file that was complete before the cancel is gone too: the download is treated as one
    // unit that is either kept or taken back.
    EXPECT_TRUE(entriesOf(out).empty()) << ::testing::PrintToString(entriesOf(out));
    EXPECT_EQ(entriesOf(target.path()), std::set<std::string>{"out"});
    EXPECT_TRUE(console.has(console.warnings, "was cancelled")) << ::testing::PrintToString(console.lines(console.warnings));
}

// The downloads end while the closing question is open, the first started last: the log counts
// the features done as they end, and "Yes to All" says that nothing was left to cancel; the
// files of the finished download stay.
TEST_F(DownloadTest, YesToAllAfterTheDownloadEndedKeepsItsFilesAndTheLogSaysSo) {
    checkClass("alice.wells");
    auto* selection = window->selectionWidget;
    selection->selectFileType(KYR::Geometry::IFileSerialisable::WKT);
    selection->checkBoxWriteSessionArchive->setChecked(false);
    // The first call waits and the other two finish, so two files exist before the closing
    // question comes.
    const auto gate = holdFirstCall("SaveFeatureStreamed", 3);
    ConsoleRecorder console;
    prompter->fileAnswers.push_back(out);
    selection->toolButton_getSelectedFeature->click();
    ASSERT_TRUE(waitFor([&] { return gate->count() == 3 && written().size() == 2; }, 10000))
        << ::testing::PrintToString(entriesOf(out));

    // While the question is open the held download goes on and ends.
    prompter->onMessage = [&](const MessageRequest& request) {
        if (request.title != QStringLiteral("Warning about running tasks")) return;
        gate->openAll();
        // Waiting inside the question handles events, as a real box does while it is open. So the
        // download's end is fully processed before "Yes to All" is answered.
        EXPECT_TRUE(waitFor([&] { return written().size() == 3 && idle(); }));
    };
    prompter->answers = {QMessageBox::YesToAll};
    window->close();
    // The function refers to local variables, so it is removed before any later message could call
    // it.
    prompter->onMessage = nullptr;
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    // All three files stay, in contrast to the test above: there was nothing left to cancel when
    // the answer came.
    EXPECT_EQ(written(), (std::set<std::string>{"w1.SFS", "w2.SFS", ".._w3_north.SFS"}));
    std::vector<std::string> counted;
    // Filters the lines of progress out of the status log and keeps their order, which is the
    // point of the comparison.
    for (const auto& line : console.lines(console.status))
        if (line.ends_with(" features done.")) counted.push_back(line);
    // The numbers follow the order of ending. The download that started first ends last here and
    // still gets 3/3, so the count is not tied to the place in the selection.
    EXPECT_EQ(counted, (std::vector<std::string>{"1/3 features done.", "2/3 features done.", "3/3 features done."}));
    EXPECT_TRUE(console.has(console.status, "The download into " + out.toStdString() +
                                                " had ended before it could be cancelled: 3 of 3 features were written."))
        << ::testing::PrintToString(console.lines(console.all));
}

// The features of a download fail while the question whether to quit is open: the download's
// report does not open over the question. It shows once the user stays ("No") and never once
// they quit ("Yes to All").
TEST_F(DownloadTest, TheReportOfADownloadFailingWhileTheQuitQuestionIsOpenWaitsForTheAnswer) {
    struct Case {
        const char* name;
        QMessageBox::StandardButton answer;
        bool reported;
    };
    // The window closes with the last.
    const Case cases[] = {{"the user stays", QMessageBox::No, true}, {"the user quits", QMessageBox::YesToAll, false}};
    // Finds the report among the top-level windows by its title and only if it is visible, so a
    // report created but held back does not count. It returns at once without waiting.
    const auto visibleReport = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->windowTitle() == QStringLiteral("Download Error Report"))
                return d;
        // The cast gives this return the same type as the one above; the compiler cannot deduce
        // one return type for a lambda from QDialog* and a bare null.
        return static_cast<QDialog*>(nullptr);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        checkClass("alice.wells");
        auto* selection = window->selectionWidget;
        selection->selectFileType(KYR::Geometry::IFileSerialisable::WKT);
        selection->checkBoxWriteSessionArchive->setChecked(false);
        // Each feature's call waits at the server until the question is open, then fails.
        auto gate = std::make_shared<HeldCalls>();
        opener = std::shared_ptr<void>(nullptr, [gate](void*) { gate->openAll(); });
        // The exception leaves while the mutex is locked; the unique_lock releases it on the way
        // out, so the other waiting calls can go on and fail in their turn.
        server->failNext("SaveFeatureStreamed", [gate] {
            std::unique_lock lock(gate->mutex);
            ++gate->calls;
            gate->changed.wait(lock, [&] { return gate->open; });
            throw ex::KYRRuntimeException("the disk is full", 1);
        }, 3);
        prompter->fileAnswers.push_back(out);
        selection->toolButton_getSelectedFeature->click();
        ASSERT_TRUE(waitFor([&] { return gate->count() == 3; }, 10000));

        // Starts as true, the failing value. If the question never came, the function below would
        // not run and the check after close() would fail instead of passing unnoticed.
        bool reportOverTheQuestion = true;
        prompter->onMessage = [&](const MessageRequest& request) {
            if (request.title != QStringLiteral("Warning about running tasks")) return;
            // Lets the downloads fail while the question is on the screen, and then waits for all
            // of them.
            gate->openAll();
            EXPECT_TRUE(waitFor([&] { return idle(); }));
            // Time for a report that opens from a later event. The absence of a window can be
            // shown only by giving it a chance to appear.
            QTest::qWait(300);
            reportOverTheQuestion = visibleReport() != nullptr;
        };
        prompter->answers = {c.answer};
        window->close();
        prompter->onMessage = nullptr;
        EXPECT_FALSE(reportOverTheQuestion) << "the report opened over the question";
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        if (c.reported) {
            // Waits for the report, since it may open from an event after the question was
            // answered with "No".
            QDialog* report = shownDialog(QStringLiteral("Download Error Report"));
            ASSERT_NE(report, nullptr) << "the report was lost";
            auto* failed = report->findChild<QTableWidget*>(QStringLiteral("reportFailedTable"));
            ASSERT_NE(failed, nullptr);
            EXPECT_EQ(failed->rowCount(), 3);
            // Closed and deleted before the next case, where a leftover report of the same title
            // would be taken for a new one.
            report->close();
            report->deleteLater();
        } else {
            // "Yes to All" lets the window finish closing by itself. The check for the absent
            // report comes after that has ended and after a further pause.
            ASSERT_TRUE(waitFor([&] { return !window->isClosing(); }, 10000));
            QTest::qWait(300);
            EXPECT_EQ(visibleReport(), nullptr) << "the report opened after the user quit";
        }
        // Takes back whatever failures are still registered at the server, so the next case starts
        // with its own three and no more.
        server->clearFaults();
    }
}

// The three downloads reach the end together. The one that takes the first count waits there
// until another has logged its count, or for two seconds: a download that could take its count and
// log it meanwhile would log "2/3" before "1/3".
TEST_F(DownloadTest, TheCountsOfABatchReachTheLogInTheirOrder) {
    checkClass("alice.wells");
    auto* selection = window->selectionWidget;
    selection->selectFileType(KYR::Geometry::IFileSerialisable::WKT);
    selection->checkBoxWriteSessionArchive->setChecked(false);
    ConsoleRecorder console;
    // The hook is called with the number a download has just taken, before that number is logged.
    // Holding the first one there opens the gap in which a second could overtake it.
    DownloadBatch::countTakenHook = [&console](std::size_t done) {
        if (done != 1) return;
        QElapsedTimer clock;
        clock.start();
        // Ends as soon as "2/3" has been logged, which is the wrong order, or after two seconds.
        // In the correct case the two seconds always pass, because the others cannot log before
        // the first has done so.
        while (!console.has(console.status, "2/3 features done.") && clock.elapsed() < 2000)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    // The hook is a static member and refers to the local recorder. This guard is declared after
    // the recorder and so is destroyed before it, which removes the hook on each way out of the
    // test.
    const std::shared_ptr<void> unhook(nullptr, [](void*) { DownloadBatch::countTakenHook = nullptr; });
    server->block("SaveFeatureStreamed");
    prompter->fileAnswers.push_back(out);
    selection->toolButton_getSelectedFeature->click();
    // All three requests are at the server before any is released, so they come to the counting at
    // nearly the same time.
    ASSERT_TRUE(server->waitUntilBlocked("SaveFeatureStreamed", 3, std::chrono::seconds(10)));
    server->release("SaveFeatureStreamed");
    // A longer limit than usual, as the hook alone can take two seconds.
    ASSERT_TRUE(waitFor([&] { return idle(); }, 20000));
    EXPECT_EQ(written().size(), 3u) << ::testing::PrintToString(entriesOf(out));
    std::vector<std::string> counted;
    for (const auto& line : console.lines(console.status))
        if (line.ends_with(" features done.")) counted.push_back(line);
    EXPECT_EQ(counted, (std::vector<std::string>{"1/3 features done.", "2/3 features done.", "3/3 features done."}));
}

// Downloads cancelled while they wait for a pool thread never run: they are reported as cancelled
// all the same, so the download's report comes and names them. Per feature the user cancels the
// waiting rows in the task view; with one file per class "cancel all" stops the class still waiting.
TEST_F(DownloadTest, DownloadsCancelledBeforeTheyStartedAreReported) {
    struct Case {
        const char* name;
        bool combined;
        const char* operation;
        int cancelled;  // the downloads still waiting
    };
    // With one job for each feature and a single thread, one download runs and two wait. With one
    // file for each class there are two jobs, for wells and faults, so one runs and one waits.
    const Case cases[] = {{"one job per feature", false, "SaveFeatureStreamed", 2},
                          {"one file per class", true, "SaveFeaturesStreamed", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the folder of the previous case, including what its finished download wrote.
        for (const auto& name : entriesOf(out)) fs::remove_all(fs::path(out.toStdString()) / name);
        checkClass("alice.wells");
        if (c.combined) checkClass("geology.faults");
        auto* selection = window->selectionWidget;
        ASSERT_TRUE(selection->selectFileType(c.combined ? KYR::Geometry::IFileSerialisable::GEOPACKAGE
                                                         : KYR::Geometry::IFileSerialisable::WKT));
        selection->checkBoxCombine->setChecked(c.combined);
        selection->checkBoxWriteSessionArchive->setChecked(false);
        // Optional so that the single thread can be given up in the middle of the case, before the
        // report is looked for, while the destructor still covers an early return.
        std::optional<OnePoolThread> one;
        one.emplace();
        server->block(c.operation);
        prompter->fileAnswers.push_back(out);
        selection->toolButton_getSelectedFeature->click();
        // One job has reached the server and occupies the thread. The others are then known to be
        // waiting, and their state can be read without a race.
        ASSERT_TRUE(server->waitUntilBlocked(c.operation, 1, std::chrono::seconds(10)));
        auto* manager = TaskManager::getInstance();
        int waiting = 0;
        // Goes through the rows of the task list as the task view shows them. Scheduled is the
        // state of a task that no thread has taken up. For single features these rows are
        // interrupted one by one, as a user would do.
        for (int row = 0; row < manager->rowCount(); ++row)
            if (Task* task = manager->IndexToTask(manager->index(row, 0)); task && task->getState() == Task::Scheduled) {
                ++waiting;
                if (!c.combined) manager->InterruptTask(manager->index(row, 0));
            }
        EXPECT_EQ(waiting, c.cancelled);
        // For the combined files the general cancel is used instead, so both ways of cancelling
        // are covered by the one test.
        if (c.combined) window->btn_abort->click();
        // Comes after the cancelling. A running job that ended earlier would free the thread, and
        // a waiting one might start.
        server->release(c.operation);
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        one.reset();
        QDialog* report = shownDialog(QStringLiteral("Download Error Report"));
        ASSERT_NE(report, nullptr) << "the cancelled downloads were never reported";
        auto* failed = report->findChild<QTableWidget*>(QStringLiteral("reportFailedTable"));
        ASSERT_EQ(failed->rowCount(), c.cancelled) << ReportDialogText(report).toStdString();
        // Column 1 is the cause. A job that never ran has no error of its own, so it must be given
        // this text.
        for (int row = 0; row < failed->rowCount(); ++row) EXPECT_EQ(failed->item(row, 1)->text(), QStringLiteral("Task Interrupted"));
        report->close();
        report->deleteLater();
        server->clearFaults();
    }
}

// A locking download cancelled half-way by "cancel all": the features that finished keep their
// locks and files, and the session archive still records their keys (object archives are off),
// so the locks can be given back; the cancelled ones gave theirs back themselves.
TEST_F(DownloadTest, ACancelledLockingDownloadStillRecordsTheLocksOfItsFinishedFeatures) {
    const auto alice = prepareLockingSessionDownload();
    auto* selection = window->selectionWidget;
    // The first feature is written at once; the others wait at the server until the cancel.
    const auto gate = holdCallsAfterFirst("SaveFeatureStreamed", 3);
    prompter->fileAnswers.push_back(out);
    selection->toolButton_getSelectedFeature->click();
    // The state before the cancel: one feature is done with its file and lock, and two are locked
    // or being locked and wait at the server.
    ASSERT_TRUE(waitFor([&] {
        return gate->count() == 3 && written().size() == 1;
    })) << ::testing::PrintToString(entriesOf(out));
    // The threads decide which feature comes first, so its name is taken from the folder and not
    // assumed.
    const std::string finished = *written().begin();
    window->btn_abort->click();
    // After the click, so that the two held downloads find themselves cancelled when their calls
    // return.
    gate->openAll();
    ASSERT_TRUE(waitFor([&] { return idle(); }));

    // The finished feature is locked; the session archive lists it with that lock's key.
    EXPECT_EQ(written(), (std::set<std::string>{finished, "sessionarchive.xml"}));
    // The helper uses ASSERT, which leaves only the helper. This wrapper stops the test as well,
    // because the lines below read the first object of the archive and must not do so when it is
    // missing.
    ASSERT_NO_FATAL_FAILURE(expectSessionArchiveOfTheFinished(finished, *alice));
    // The cancelled ones gave their locks back: only the finished one's is held.
    std::set<KYR::Id> held;
    const auto locks = alice->GetLocks();
    // A lock can cover several geometries, so the ids of all locks are put into one set before the
    // comparison.
    for (const auto& l : *locks) held.insert(l->geometryIds.begin(), l->geometryIds.end());
    const auto session = LoadSessionArchive((fs::path(out.toStdString()) / "sessionarchive.xml").string());
    EXPECT_EQ(held, std::set<KYR::Id>{session->objects[0]->geometryId});
}

// The same when "cancel all" comes before a pool thread took up the collection of the archives
// (the pool's one thread busy with the downloads): the collection still runs, and writes the
// session archive of the feature that finished holding its lock.
TEST_F(DownloadTest, ACollectionCancelledBeforeItStartedStillRecordsTheLocksOfTheFinishedFeatures) {
    const auto alice = prepareLockingSessionDownload();
    auto* selection = window->selectionWidget;
    // One thread that is free at the start, unlike the occupied one of the other tests. The
    // downloads take it up one after the other, and the job that collects the archives stays
    // queued behind them.
    const OnePoolThread one;
    // The first feature is written at once, the second waits at the server; the third and the
    // collection wait for the pool's thread.
    const auto gate = holdCallsAfterFirst("SaveFeatureStreamed", 3);
    prompter->fileAnswers.push_back(out);
    selection->toolButton_getSelectedFeature->click();
    // The count stops at 2, because the third download cannot reach the server while the second
    // holds the only thread. Waiting for 3 as in the test above would not end.
    ASSERT_TRUE(waitFor([&] { return gate->count() == 2 && written().size() == 1; })) << ::testing::PrintToString(entriesOf(out));
    const std::string finished = *written().begin();
    window->btn_abort->click();
    gate->openAll();
    ASSERT_TRUE(waitFor([&] { return idle(); }));

    expectSessionArchiveOfTheFinished(finished, *alice);
}

// ---- returning locks ---------------------------------------------------------------------------------------------

TEST_F(MainWindowTest, ReturningLocksSaysDoneOnlyWhenEveryLockWentBack) {
    connectAs(QStringLiteral("alice"), QStringLiteral("secret"));
    QTemporaryDir dir;
    struct Case {
        const char* name;
        bool withBogusLock;
        QString expectedText;
    };
    const Case cases[] = {{"all returned", false, QStringLiteral("Unlock done.")},
                          {"one refused", true, QStringLiteral("Some locks could not be returned.")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto alice = server->connection("alice", "secret");
        alice->connect();
        // A new lock for each case, because the case before has returned the one it had.
        auto lock = alice->LockGeometry({w1->geometryId}, "edit");
        SessionArchive session;
        ObjectArchivePtr good(new ObjectArchive);
        good->featureName = "w1";
        good->lockKey = lock->lockKey;
        session.objects.push_back(good);
        if (c.withBogusLock) {
            ObjectArchivePtr bogus(new ObjectArchive);
            bogus->featureName = "ghost";
            // A key the server has not handed out. Returning it is refused, and the box has to
            // name the feature it belongs to.
            bogus->lockKey = 987654;
            session.objects.push_back(bogus);
        }
        // Both cases use the same path; the second archive replaces the first.
        const std::string path = (fs::path(dir.path().toStdString()) / "sessionarchive.xml").string();
        SaveSessionArchive(session, path);
        // The number of boxes so far: the answer of the previous case must not be taken for the
        // new one.
        const size_t before = prompter->messages.size();
        window->ReturnLocks({QString::fromStdString(path)});
        ASSERT_TRUE(waitFor([&] { return idle() && prompter->messages.size() > before; }));
        EXPECT_EQ(prompter->messages.back().text, c.expectedText);
        if (c.withBogusLock) {
            EXPECT_TRUE(prompter->messages.back().informativeText.contains(QStringLiteral("'ghost'")));
        }
        // The good lock is gone in both cases. One refused key does not keep the others from being
        // returned.
        EXPECT_EQ(alice->GetLockInfo(w1->geometryId), nullptr);
    }
}

// Returning locks that "cancel all" stopped before a pool thread took the job up returned none:
// the box says so instead of "Unlock done.".
TEST_F(MainWindowTest, ReturningLocksCancelledBeforeTheyStartedSaysNoLockWentBack) {
    connectAs(QStringLiteral("alice"), QStringLiteral("secret"));
    QTemporaryDir dir;
    auto alice = server->connection("alice", "secret");
    alice->connect();
    const std::string path = lockedSessionArchive(dir, *alice, w1->geometryId, "w1");
    // The pool's one thread is busy until the cancel has come.
    OnePoolThread busy(true);
    const size_t before = prompter->messages.size();
    window->ReturnLocks({QString::fromStdString(path)});
    // The window's own command for cancelling and not the task manager's, so this also covers the
    // way from the window to the waiting job.
    window->cancelCurrentRequests();  // "cancel all"
    busy.release();
    ASSERT_TRUE(waitFor([&] { return idle() && prompter->messages.size() > before; }));
    EXPECT_EQ(prompter->messages.back().text, QStringLiteral("Some locks could not be returned."));
    EXPECT_TRUE(prompter->messages.back().informativeText.contains(QStringLiteral("cancelled before it started")));
    // The lock is still held at the server, so the message tells the truth and the archive can be
    // used again.
    EXPECT_NE(alice->GetLockInfo(w1->geometryId), nullptr);
}

// ---- the feature class table's menu ---------------------------------------------------------------------------------

TEST(FeatureClassMenuTest, EnablingRules) {
    struct Case {
        bool onRow, isProtected, writable, superUser, selected;
        bool upload, unprotected, protect, deprotect, rowActions, selection;
        bool changes;  // edit, SRS, theme colouring: also only for a class the user may write
    };
    // On a row, `unprotected` needs a class that is not protected, `upload` and `changes` also
    // that it is writable, and protect or deprotect a superuser and the matching state. The
    // selection entries follow the last input alone. The second row, unprotected, read-only and
    // with a selection, thus has `unprotected`, `rowActions` and `selection` on and the rest off;
    // the last one shows that a selection counts even off any row.
    const Case cases[] = {
        // on a row
        {true, false, true, false, false, true, true, false, false, true, false, true},
        {true, false, false, false, true, false, true, false, false, true, true, false},
        {true, true, true, false, false, false, false, false, false, true, false, false},
        {true, true, true, true, false, false, false, false, true, true, false, false},
        {true, false, true, true, true, true, true, true, false, true, true, true},
        // off any row
        {false, false, false, false, false, false, false, false, false, false, false, false},
        {false, false, false, true, true, false, false, false, false, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.onRow << c.isProtected << c.writable << c.superUser << c.selected);
        // Five flags of one type in a row: the compiler would not notice two of them exchanged, so
        // their order has to match the declaration of Case.
        const auto s = FeatureClassMenuState::compute(c.onRow, c.isProtected, c.writable, c.superUser, c.selected);
        EXPECT_EQ(s.upload, c.upload);
        EXPECT_EQ(s.unprotectedActions, c.unprotected);
        EXPECT_EQ(s.protectVisible, c.protect);
        EXPECT_EQ(s.deprotectVisible, c.deprotect);
        EXPECT_EQ(s.rowActions, c.rowActions);
        EXPECT_EQ(s.selectionActions, c.selection);
        EXPECT_EQ(s.changes, c.changes);
    }
}

TEST_F(MainWindowTest, TheTableMenuAppliesTheRulesAndKeepsLaterDialogsDisabled) {
    struct Case {
        const char* login;
        const char* password;
        const char* row;  // null: off any row
        bool protectVisible, deprotectVisible;
        QString uploadText;
    };
    // horizons is protected and wells is not, so the administrator is offered removing the
    // protection for the one and setting it for the other. alice, though she owns horizons, gets
    // neither. Without a row the upload entry loses the class name.
    const Case cases[] = {{"admin", "admin", "alice.horizons", false, true, QStringLiteral("Upload into: alice.horizons")},
                          {"admin", "admin", "alice.wells", true, false, QStringLiteral("Upload into: alice.wells")},
                          {"alice", "secret", "alice.horizons", false, false, QStringLiteral("Upload into: alice.horizons")},
                          {"alice", "secret", nullptr, false, false, QStringLiteral("Upload")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.login) + " " + (c.row ? c.row : "-"));
        connectAs(QString::fromLatin1(c.login), QString::fromLatin1(c.password));
        window->show();
        auto* table = window->tbl_featureList;
        // A point just above the lower edge of the table's viewport. The few rows do not reach
        // that far down, so it lies below the last one and stands for a click beside the classes.
        QPoint pos(5, table->viewport()->height() - 2);
        if (c.row) pos = table->visualRect(table->model()->index(rowOf(c.row), 1)).center();
        // Sets the context row and updates text, visibility and enabled state of the actions
        // without opening a menu on the screen.
        window->prepareContextMenuAtTable(pos);
        EXPECT_EQ(window->contextRow(), c.row ? rowOf(c.row) : -1);
        EXPECT_EQ(window->action_ProtectFeatureClass->isVisible(), c.protectVisible);
        EXPECT_EQ(window->action_DeprotectFeatureClass->isVisible(), c.deprotectVisible);
        EXPECT_EQ(window->action_UploadToFeatureClass->text(), c.uploadText);
        // The upload follows its rule: never into a protected class or off a row.
        EXPECT_FALSE(offeredAsUnavailable(window->action_UploadToFeatureClass));
        if (!c.row || std::string(c.row) == "alice.horizons") {
            EXPECT_FALSE(window->action_UploadToFeatureClass->isEnabled());
        }
        // Every entry of the table menu has its dialog now.
        for (QAction* entry : window->findChildren<QAction*>()) EXPECT_FALSE(offeredAsUnavailable(entry)) << entry->objectName().toStdString();
        EXPECT_EQ(window->colorMapMenu()->isEnabled(), c.row != nullptr);
        // The colour-scheme manager is always there.
        EXPECT_FALSE(offeredAsUnavailable(window->action_ManageColorSchemes));
        EXPECT_TRUE(window->action_ManageColorSchemes->isEnabled());
        // The browser is available on every row.
        EXPECT_FALSE(offeredAsUnavailable(window->action_BrowseFeatureClass));
        EXPECT_EQ(window->action_BrowseFeatureClass->isEnabled(), c.row != nullptr);
        // The class editor is available for unprotected classes.
        EXPECT_FALSE(offeredAsUnavailable(window->action_EditFeatureclass));
        // True for the administrator on wells alone: horizons is protected, and the last case has
        // no row.
        EXPECT_EQ(window->action_EditFeatureclass->isEnabled(), c.row && std::string(c.row) == "alice.wells");
        Catalog::getInstance()->dropConnections();
    }
}

TEST_F(MainWindowTest, TheActionsAreToldApartByTheirIcons) {
    connectAs(QStringLiteral("admin"), QStringLiteral("admin"));
    window->resize(1200, 800);
    window->show();
    window->ShowTab(QtClientMainWindow::FeatureSelectionTab);
    // The row must be in view, as its text is looked for in the picture of the window below.
    window->tbl_featureList->scrollToItem(window->tbl_featureList->item(rowOf("alice.wells"), 1));
    QCoreApplication::processEvents();
    // The folder for the pictures may not exist yet; QImage::save() does not create it and would
    // just return false.
    QDir().mkpath(QStringLiteral(KYR_GUI_SCREENSHOT_DIR));
    const QImage windowShot = window->grab().toImage();
    EXPECT_TRUE(windowShot.save(QStringLiteral(KYR_GUI_SCREENSHOT_DIR "/main_window_icons.png")));

    auto* table = window->tbl_featureList;
    // The class table lists the classes by full name.
    EXPECT_TRUE(KYR::ClientGUI::testing::showsCell(windowShot, *window, *table, table->model()->index(rowOf("alice.wells"), 1), "alice.wells"));
    QMenu* menu = window->prepareContextMenuAtTable(table->visualRect(table->model()->index(rowOf("alice.wells"), 1)).center());
    ASSERT_NE(menu, nullptr);
    // Each entry of the menu that has an icon shows an image of its own, drawn from the icon set
    // (many colours, not a flat tile). The two dock entries share the panel image by design.
    std::map<QString, QString> imageOwner;
    int withIcon = 0;
    for (QAction* entry : menu->actions()) {
        if (entry->isSeparator() || entry->icon().isNull() || entry == window->action_showQuery) continue;
        ++withIcon;
        // Size and format are fixed so that equal icons give equal bytes. Pictures in different
        // formats could differ in memory while looking the same.
        const QImage image = entry->icon().pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) colours.insert(image.pixel(x, y));
        // An icon drawn with smooth edges has many shades. Eight or fewer would suggest a plain
        // tile or a picture that was not found.
        EXPECT_GT(colours.size(), 8) << entry->text().toStdString();
        const QByteArray bytes(reinterpret_cast<const char*>(image.constBits()), int(image.sizeInBytes()));
        // The second value tells whether the picture was new. If it was not, `it` points to the
        // entry that had it first.
        const auto [it, fresh] = imageOwner.emplace(QString::fromLatin1(bytes.toBase64()), entry->text());
        EXPECT_TRUE(fresh) << entry->text().toStdString() << " shows the image of " << it->second.toStdString();
    }
    // Without a minimum the loop would also pass when no entry had an icon at all.
    EXPECT_GE(withIcon, 4);

    // As a person sees it: the rendered menu shows different images in front of two entries.
    menu->popup(window->mapToGlobal(QPoint(40, 40)));
    QCoreApplication::processEvents();
    const QImage shot = menu->grab().toImage();
    EXPECT_TRUE(shot.save(QStringLiteral(KYR_GUI_SCREENSHOT_DIR "/feature_class_menu.png")));
    const QRect edit = menu->actionGeometry(window->action_EditFeatureclass);
    const QRect browse = menu->actionGeometry(window->action_BrowseFeatureClass);
    ASSERT_TRUE(edit.isValid() && browse.isValid());
    // Cuts a square as wide as the row is high from the left end of the entry, which is where the
    // icon stands.
    auto iconArea = [&](const QRect& row) { return shot.copy(QRect(row.left(), row.top(), row.height(), row.height())); };
    EXPECT_NE(iconArea(edit), iconArea(browse));
    menu->hide();
}

TEST_F(MainWindowTest, DeprotectRemovesTheProtectionOfTheContextClass) {
    connectAs(QStringLiteral("admin"), QStringLiteral("admin"));
    window->show();
    auto* table = window->tbl_featureList;
    // Preparing the menu is what tells the window which class is meant; the action triggered next
    // works on that row.
    window->prepareContextMenuAtTable(table->visualRect(table->model()->index(rowOf("alice.horizons"), 1)).center());
    window->action_DeprotectFeatureClass->trigger();
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    auto admin = server->connection("admin", "admin");
    admin->connect();
    // Asked from the server through a new connection, so the result does not depend on what the
    // window has reloaded.
    EXPECT_FALSE(admin->GetFeatureClassDescription(*horizons)->getIsProtected());
}

TEST_F(MainWindowTest, AccessRightsOpenForAUsersClassAndAreRefusedForAGroupsClass) {
    connectAs(QStringLiteral("admin"), QStringLiteral("admin"));
    window->show();
    auto* table = window->tbl_featureList;
    // Prepares the menu on the given row and triggers the entry. The entry is enabled for both
    // kinds of class; it is the command that refuses the group's. A failed ASSERT leaves just the
    // lambda, so the checks after the call still run.
    auto openOn = [&](const char* row) {
        window->prepareContextMenuAtTable(table->visualRect(table->model()->index(rowOf(row), 1)).center());
        EXPECT_FALSE(offeredAsUnavailable(window->action_ManageAccessRightsSelectedFeatureClass));
        ASSERT_TRUE(window->action_ManageAccessRightsSelectedFeatureClass->isEnabled());
        window->action_ManageAccessRightsSelectedFeatureClass->trigger();
    };
    // A class owned by a group is public: refused, and no dialog opens.
    const auto messagesBefore = prompter->messages.size();
    openOn("geology.faults");
    ASSERT_EQ(prompter->messages.size(), messagesBefore + 1);
    EXPECT_EQ(prompter->messages.back().title, QStringLiteral("Not Allowed"));
    EXPECT_EQ(prompter->messages.back().text, QStringLiteral("Manage Access Rights is currently not allowed for public items."));
    QString title;
    // Queued only after the refused attempt, so a dialog wrongly opened for faults would not find
    // this answer.
    prompter->dialogAnswers.push_back([&](QDialog& dialog) {
        title = dialog.windowTitle();
        return int(QDialog::Rejected);
    });
    openOn("alice.wells");
    // No second message: for a user's class the dialog opens without any notice before it.
    EXPECT_EQ(prompter->messages.size(), messagesBefore + 1);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_EQ(title, QStringLiteral("Manage Access Rights alice.wells"));
}

TEST_F(MainWindowTest, TheBrowseEntryAndADoubleClickOpenTheFeatureBrowser) {
    connectAs(QStringLiteral("admin"), QStringLiteral("admin"));
    window->show();
    auto* table = window->tbl_featureList;
    // Looks for the dialogs among the window's children on each call, so the same function serves
    // to see one open and to see it gone.
    const auto browsers = [&] { return window->findChildren<SelectFeaturesDialog*>(); };
    // The entry on the context row: a modal browser of that class over the window's connection,
    // the administrator logon handed on.
    window->prepareContextMenuAtTable(table->visualRect(table->model()->index(rowOf("alice.wells"), 1)).center());
    ASSERT_TRUE(window->action_BrowseFeatureClass->isEnabled());
    window->action_BrowseFeatureClass->trigger();
    ASSERT_TRUE(waitFor([&] { return idle() && browsers().size() == 1; }));
    auto* browser = browsers().front();
    EXPECT_EQ(browser->windowTitle(), QStringLiteral("Browse feature class: alice.wells"));
    EXPECT_TRUE(browser->isModal());
    EXPECT_TRUE(browser->testAttribute(Qt::WA_DeleteOnClose));
    // The three features of wells are loaded, so the browser shows the class of the row and is not
    // merely an empty dialog with the right title.
    EXPECT_EQ(browser->content()->model()->rowCount(), 3);
    // Closing discards and deletes it.
    browser->close();
    ASSERT_TRUE(waitFor([&] {
        // Objects given to deleteLater() go with a DeferredDelete event, which processEvents()
        // does not necessarily deliver. Sending these events explicitly makes the deletion happen
        // within the wait.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return browsers().isEmpty();
    }));
    // A double click on a row opens the same.
    emit table->cellDoubleClicked(rowOf("geology.faults"), 0);
    ASSERT_TRUE(waitFor([&] { return idle() && browsers().size() == 1; }));
    EXPECT_EQ(browsers().front()->windowTitle(), QStringLiteral("Browse feature class: geology.faults"));
    browsers().front()->close();
}

TEST_F(MainWindowTest, DeletingHighlightedClassesReportsTheOnesThatStay) {
    connectAs(QStringLiteral("admin"), QStringLiteral("admin"));
    window->show();
    auto* table = window->tbl_featureList;
    table->clearSelection();
    // Adds whole rows to the selection one by one. The flag Select keeps the rows chosen before,
    // which clicking each row would not.
    for (const char* name : {"alice.wells", "geology.faults", "alice.horizons"})
        table->selectionModel()->select(table->model()->index(rowOf(name), 1),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    window->prepareContextMenuAtTable(table->visualRect(table->model()->index(rowOf("alice.wells"), 1)).center());
    ASSERT_TRUE(window->action_DeleteSelectedClasses->isEnabled());
    // Confirms the question. Its text is checked afterwards: it ends with "wells, faults", so the
    // protected horizons is not in the list.
    prompter->answers.push_back(QMessageBox::Yes);
    window->action_DeleteSelectedClasses->trigger();
    ASSERT_FALSE(prompter->messages.empty());
    // The protected class is not offered for deletion.
    EXPECT_TRUE(prompter->messages.back().informativeText.contains(QStringLiteral("wells, faults</b>")));
    // The disappearance of faults marks the end of deletion and refresh. wells cannot be used for
    // this, since it stays.
    ASSERT_TRUE(waitFor([&] { return idle() && rowOf("geology.faults") < 0; }));
    auto admin = server->connection("admin", "admin");
    admin->connect();
    std::set<std::string> left;
    const auto classes = admin->ListFeatureClasses();
    for (const auto& cls : *classes) left.insert(cls->getName());
    EXPECT_EQ(left, (std::set<std::string>{"wells", "horizons"}));  // wells holds a locked feature
    QTableWidget* failed = nullptr;
    // The report is a window of its own, so it is searched among the top-level widgets by the name
    // of its table. An invisible one, left by another test, is passed over.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* t = w->findChild<QTableWidget*>(QStringLiteral("reportFailedTable")); t && w->isVisible()) failed = t;
    ASSERT_NE(failed, nullptr);
    // One row: wells, which could not be deleted. faults succeeded, and horizons was not
    // attempted.
    EXPECT_EQ(failed->rowCount(), 1);
}

// The global selection and the feature query share one side as tabs: whichever is opened last
// is the one in front, in either order.
TEST_F(MainWindowTest, TheTabbedDockOpenedLastComesToTheFront) {
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // A dock behind the other tab can still count as visible, so the function also asks whether
    // any part of it is really to be seen.
    const auto inFront = [](QDockWidget* dock) { return dock->isVisible() && !dock->visibleRegion().isEmpty(); };
    // Runs both orders, because a fixed order of the tabs would satisfy one of them by chance.
    for (const auto& [first, last] : {std::pair{window->dockWidgetQueryDialog, window->dockWidget_selection},
                                      std::pair{window->dockWidget_selection, window->dockWidgetQueryDialog}}) {
        SCOPED_TRACE(last->windowTitle().toStdString());
        // Both start hidden, so that each show() is a real opening and not a call on a dock that
        // is already there.
        window->dockWidget_selection->hide();
        window->dockWidgetQueryDialog->hide();
        first->show();
        ASSERT_TRUE(waitFor([&] { return inFront(first); }));
        last->show();
        EXPECT_TRUE(waitFor([&] { return inFront(last) && !inFront(first); })) << "the dock opened last is behind";
    }
}

// Ctrl+Tab and Ctrl+Shift+Tab step over the tabs that cannot be chosen (those that need a
// connection, before one is made).
TEST_F(MainWindowTest, CtrlTabPassesOverADisabledTab) {
    window->show();
    // The shortcut works on the window that has the focus, so the window is activated and the test
    // waits until the system has done it.
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    auto* tabs = window->tab_container;
    // These tabs lie between the connection form and the log. Disabling them leaves just the two
    // ends, so each step has to pass over all of them.
    for (int i = QtClientMainWindow::FeatureSelectionTab; i <= QtClientMainWindow::CommitsTab; ++i) tabs->setTabEnabled(i, false);
    tabs->setCurrentIndex(QtClientMainWindow::ConnectTab);
    window->edt_host->setFocus();
    QTest::keyClick(window->edt_host, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(tabs->currentIndex(), int(QtClientMainWindow::LogTab));
    // After the change of tab the focus may be nowhere, and then the window itself receives the
    // key. Qt reports Shift+Tab as the key Backtab, which is why that key is sent together with
    // the Shift modifier.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window.get(), Qt::Key_Backtab,
                    Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(tabs->currentIndex(), int(QtClientMainWindow::ConnectTab));
    // The simulated click ends with Shift's release carrying Shift, and the application then
    // holds Shift as pressed (a later test's row selection would extend); a release without
    // modifiers lets go of it.
    QTest::keyRelease(window.get(), Qt::Key_Shift);
}

// A deletion the server refuses for want of rights says so in the report's cause, with the
// server's words beside it.
TEST_F(MainWindowTest, ADeletionRefusedForWantOfRightsIsReportedAsSuch) {
    connectAs(QStringLiteral("admin"), QStringLiteral("admin"));
    window->show();
    auto* table = window->tbl_featureList;
    table->clearSelection();
    table->selectionModel()->select(table->model()->index(rowOf("geology.faults"), 1),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    window->prepareContextMenuAtTable(table->visualRect(table->model()->index(rowOf("geology.faults"), 1)).center());
    // Only the next deletion is refused, and with the exception type for missing rights. The
    // report derives its cause from the type and adds the exception's text as detail.
    server->failNextWith<ex::PermissionDenied>("DeleteFeatureClass", "no admin access to feature class geology.faults");
    prompter->answers.push_back(QMessageBox::Yes);
    window->action_DeleteSelectedClasses->trigger();
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    QTableWidget* failed = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* t = w->findChild<QTableWidget*>(QStringLiteral("reportFailedTable")); t && w->isVisible()) failed = t;
    ASSERT_NE(failed, nullptr);
    ASSERT_EQ(failed->rowCount(), 1);
    // Column 1 is the cause in the program's words, column 2 the message of the server.
    EXPECT_EQ(failed->item(0, 1)->text(), QStringLiteral("Permission denied"));
    EXPECT_TRUE(failed->item(0, 2)->text().contains(QStringLiteral("no admin access"))) << failed->item(0, 2)->text().toStdString();
    // The report's window would otherwise stay open and could be found by the next test that looks
    // for one.
    failed->window()->close();
    // The class is still in the table, as it still exists at the server.
    EXPECT_GE(rowOf("geology.faults"), 0);
}

// A deletion of classes that "cancel all" stops before a pool thread takes it up deleted nothing:
// the report names every class as interrupted.
TEST_F(MainWindowTest, DeletingClassesCancelledBeforeItRunsReportsEveryClassAsInterrupted) {
    connectAs(QStringLiteral("admin"), QStringLiteral("admin"));
    window->show();
    auto* table = window->tbl_featureList;
    table->clearSelection();
    for (const char* name : {"geology.faults", "alice.horizons"})
        table->selectionModel()->select(table->model()->index(rowOf(name), 1),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    window->prepareContextMenuAtTable(table->visualRect(table->model()->index(rowOf("geology.faults"), 1)).center());
    // The question is answered at once when the action is triggered; the job is made after that
    // and waits for the pool.
    prompter->answers.push_back(QMessageBox::Yes);
    {
        OnePoolThread pool(true);
        window->action_DeleteSelectedClasses->trigger();
        TaskManager::getInstance()->InterruptAll();
        pool.release();
        ASSERT_TRUE(waitFor([&] { return idle(); }));
    }
    EXPECT_EQ(server->callCount("DeleteFeatureClass"), 0);
    QDialog* report = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->windowTitle() == "Delete Feature Class Error Report")
            report = d;
    ASSERT_NE(report, nullptr);
    // The whole report as text, taken before the dialog is closed.
    const QString text = ReportDialogText(report);
    report->close();
    EXPECT_EQ(text.count(QStringLiteral("Task Interrupted")), 1) << text.toStdString();  // faults; horizons is protected
    EXPECT_TRUE(text.contains(QStringLiteral("geology.faults")));
    EXPECT_GE(rowOf("geology.faults"), 0);
}

// ---- the feature description model ------------------------------------------------------------------------------------

TEST_F(MainWindowTest, TheFeatureModelLoadsAClassInTheGuiThreadEvenFromASlowServer) {
    connectAs(QStringLiteral("alice"), QStringLiteral("secret"));
    auto* model = Catalog::getInstance()->getFeatureModel();
    server->setDelay("ListAllFeatures", std::chrono::milliseconds(300));
    QElapsedTimer timer;
    timer.start();
    // Asks for the features of a class that is not loaded yet. The call does not return before
    // they are there, which the elapsed time of at least the server's 300 ms shows.
    auto features = model->GetFeatures(model->FeatureClassToIndex(*wells));
    EXPECT_GE(timer.elapsed(), 300);
    ASSERT_TRUE(features);
    EXPECT_EQ(features->size(), 3u);
    // Checking a class checks the features it brings; the selection follows.
    Catalog::getInstance()->getFeatureSelectionModel()->SetCheckedByFeatureClass(*wells, true, nullptr);
    EXPECT_EQ(model->GetCheckedFeatureDescItems().size(), 3u);
    EXPECT_TRUE(model->IsCheckedByGeometryId(long(w2->geometryId)));
    Catalog::getInstance()->getFeatureSelectionModel()->clear();
    EXPECT_TRUE(model->GetCheckedFeatureDescItems().empty());
    // Loading, checking and clearing together cost one request, so the later steps used the
    // features already in the model.
    EXPECT_EQ(server->callCount("ListAllFeatures"), 1);
}

// A click on a class row whose features the server holds back returns to the event loop while
// the call waits; further clicks meanwhile start no second load, and the check the last click
// asked for applies once the server answers.
TEST_F(MainWindowTest, AClassRowClickedWhileTheServerHoldsTheAnswerDoesNotHoldTheWindow) {
    struct Case {
        int clicks;
        bool checked;
    };
    connectAs(QStringLiteral("alice"), QStringLiteral("secret"));
    // An odd number of clicks ends with the class checked and an even number with it unchecked.
    // All cases must get along with a single load.
    for (const Case c : {Case{1, true}, Case{2, false}, Case{3, true}}) {
        SCOPED_TRACE(c.clicks);
        QCoreApplication::processEvents();  // the table made anew after the reload below
        auto* model = Catalog::getInstance()->getFeatureModel();
        // The count before this case. The server is not replaced between the cases, so the calls
        // add up.
        const int calls = server->callCount("ListAllFeatures");
        const auto box = [&] {
            return qobject_cast<QCheckBox*>(window->tbl_featureList->cellWidget(rowOf("alice.wells"), 0));
        };  // the table makes its boxes anew when the model changes
        ASSERT_NE(box(), nullptr);
        ASSERT_FALSE(box()->isChecked());
        // The class must not be loaded yet, otherwise the click would have nothing to wait for.
        // The reset at the end of each round restores this state.
        ASSERT_FALSE(model->FeatureClassToItem(*wells)->fetched);
        server->block("ListAllFeatures");
        bool served = false;
        // Posted before the click and run only by the event loop. If the flag were already set by
        // the click itself, the click would have handled events while waiting.
        QTimer::singleShot(0, [&] { served = true; });
        // A click that waits for the answer is let go after a while, and then fails below
        // instead of hanging.
        std::atomic<bool> returned{false};
        // Looks every 10 ms for up to 1000 rounds, about ten seconds, whether the click has come
        // back, and releases the server if it has not. The jthread joins when the round of the
        // loop ends; since `returned` is set by then, that takes no more than a moment.
        std::jthread watchdog([&] {
            for (int i = 0; i < 1000 && !returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!returned) server->release("ListAllFeatures");
        });
        box()->click();
        returned = true;
        ASSERT_TRUE(server->waitUntilBlocked("ListAllFeatures", 1, std::chrono::seconds(5)));
        // The click has returned with the answer still held: the events posted before it run.
        QCoreApplication::processEvents();
        EXPECT_TRUE(served);
        // The model remembers that a load for the class is under way. This is what keeps the
        // further clicks from starting another.
        EXPECT_TRUE(model->isFetchPending(wells->getId()));
        EXPECT_FALSE(model->FeatureClassToItem(*wells)->fetched);
        // The first click was made above, so the loop adds the remaining ones. Each fetches the
        // box anew.
        for (int i = 1; i < c.clicks; ++i) box()->click();
        server->release("ListAllFeatures");
        ASSERT_TRUE(waitFor([&] { return !model->isFetchPending(wells->getId()) && idle(); }));
        QCoreApplication::processEvents();
        // One more than before, whatever the number of clicks.
        EXPECT_EQ(server->callCount("ListAllFeatures"), calls + 1);
        EXPECT_TRUE(model->FeatureClassToItem(*wells)->fetched);
        // All three features when the class ended checked, none otherwise. The box must agree with
        // the model, which the following lines check.
        EXPECT_EQ(model->GetCheckedFeatureDescItems().size(), c.checked ? 3u : 0u);
        ASSERT_NE(box(), nullptr);
        EXPECT_EQ(box()->checkState(), c.checked ? Qt::Checked : Qt::Unchecked);
        // Clears the checks and reads the classes anew, so that the next round starts with an
        // unloaded, unchecked class.
        Catalog::getInstance()->getFeatureSelectionModel()->clear();
        Catalog::getInstance()->resetFeatureModel();
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    }
}

// A full reload while a click's load runs drops what the load brings: the new items stay unloaded
// and unchecked. A load that fails shows why, and the box shows the class unchecked again.
TEST_F(MainWindowTest, AClickLoadOutlivedByAReloadOrFailingChangesNothing) {
    connectAs(QStringLiteral("alice"), QStringLiteral("secret"));
    auto* model = Catalog::getInstance()->getFeatureModel();
    const auto box = [&] {
        return qobject_cast<QCheckBox*>(window->tbl_featureList->cellWidget(rowOf("alice.wells"), 0));
    };  // the table makes its boxes anew when the model changes
    ASSERT_NE(box(), nullptr);
    server->block("ListAllFeatures");
    box()->click();
    ASSERT_TRUE(server->waitUntilBlocked("ListAllFeatures", 1, std::chrono::seconds(5)));
    // Replaces the items while the answer to the click is still held at the server. The load then
    // belongs to items that no longer exist.
    model->ResetFullModel();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_FALSE(model->isFetchPending(wells->getId()));
    // Lets the outdated answer arrive. It must find nothing to fill in, which the unloaded new
    // item shows.
    server->release("ListAllFeatures");
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(model->FeatureClassToItem(*wells)->fetched);
    EXPECT_TRUE(model->GetCheckedFeatureDescItems().empty());

    Catalog::getInstance()->resetFeatureModel();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    QCoreApplication::processEvents();
    ASSERT_NE(box(), nullptr);
    // The box may have kept the mark of the first click. It is cleared so that the next click
    // checks the class again and does not uncheck it.
    if (box()->isChecked()) box()->setCheckState(Qt::Unchecked);
    const size_t shown = prompter->messages.size();
    // The next listing fails, which is the load that the click below starts.
    server->failNextWith<ex::KYRRuntimeException>("ListAllFeatures", "listing broken");
    box()->click();
    ASSERT_TRUE(waitFor([&] { return !model->isFetchPending(wells->getId()) && idle(); }));
    QCoreApplication::processEvents();
    // Exactly one box. A failure reported both by the load and by the selection would give two.
    ASSERT_EQ(prompter->messages.size(), shown + 1);
    EXPECT_EQ(prompter->messages.back().title, QStringLiteral("Selection failed"));
    EXPECT_TRUE(prompter->messages.back().text.contains(QStringLiteral("listing broken")) ||
                prompter->messages.back().informativeText.contains(QStringLiteral("listing broken")));
    ASSERT_NE(box(), nullptr);
    // The click had set the mark; since nothing could be selected, the table has to take it back.
    EXPECT_EQ(box()->checkState(), Qt::Unchecked);
    EXPECT_TRUE(model->GetCheckedFeatureDescItems().empty());
}

TEST_F(MainWindowTest, TheSelectionListsCheckedFeaturesSortedAndUntickingRemovesThem) {
    connectAs(QStringLiteral("alice"), QStringLiteral("secret"));
    auto* selection = Catalog::getInstance()->getFeatureSelectionModel();
    // faults is checked before wells, the reverse of the expected order, so the list can be right
    // only if the proxy sorts it.
    selection->SetCheckedByFeatureClass(*faults, true, nullptr);
    selection->SetCheckedByFeatureClass(*wells, true, nullptr);
    FeatureSelectionCustomSortProxyModel proxy;
    proxy.setSourceModel(selection);
    proxy.sort(0);
    auto shown = [&] {
        QStringList names;
        for (int row = 0; row < proxy.rowCount(); ++row) names << proxy.index(row, 0).data().toString();
        return names;
    };
    // By class full name, then feature name: alice.wells before geology.faults.
    EXPECT_EQ(shown(), (QStringList{"../w3 north", "w1", "w2", "f1"}));
    EXPECT_EQ(proxy.index(3, 0).data(Qt::ToolTipRole).toString(), QStringLiteral("Feature class: faults\nOwner: geology"));
    // Row 1 is w1 in the sorted list. The change is made through the proxy, so it also has to find
    // the right row of the source.
    ASSERT_TRUE(proxy.setData(proxy.index(1, 0), int(Qt::Unchecked), Qt::CheckStateRole));
    EXPECT_EQ(shown(), (QStringList{"../w3 north", "w2", "f1"}));
    // Inverting works on whole classes: both hold checked features, so both end unchecked, and
    // the class without a checked feature ends checked.
    selection->SetCheckInversByFeatureClass(nullptr);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_EQ(shown(), QStringList{});
    // horizons has no features, so the list of features is empty although one class is checked.
    // This is why the classes are asked for separately.
    EXPECT_EQ(selection->getClasses()->size(), 1u);
    EXPECT_EQ(selection->getClasses()->front()->getName(), "horizons");
    selection->clear();
    EXPECT_TRUE(selection->empty());
}

TEST_F(MainWindowTest, ProgressTabsAndTheLogMark) {
    // The bar shows for the values from 1 to 99. The start, the end and a negative value hide it.
    for (const auto& [percent, visible] : std::vector<std::pair<int, bool>>{{0, false}, {1, true}, {99, true}, {100, false}, {-3, false}}) {
        SCOPED_TRACE(percent);
        window->SetProgressPercent(percent);
        // isVisibleTo() tells whether the bar would be visible if the window were, since the
        // window has not been shown yet.
        EXPECT_EQ(window->progressBar->isVisibleTo(window.get()), visible);
    }
    window->ShowTab(QtClientMainWindow::FeatureSelectionTab);  // disabled while not connected
    EXPECT_EQ(window->tab_container->currentIndex(), int(QtClientMainWindow::ConnectTab));
    // Fifty characters are shown whole. With 51 the label is cut after the fiftieth and gets three
    // dots, and the complete text moves to the tool tip.
    window->printStatus_gui(QString(50, QLatin1Char('a')));
    EXPECT_EQ(window->statusLabel->text(), QString(50, QLatin1Char('a')));
    window->printStatus_gui(QString(51, QLatin1Char('b')));
    EXPECT_EQ(window->statusLabel->text(), QString(50, QLatin1Char('b')) + QStringLiteral("..."));
    EXPECT_EQ(window->statusLabel->toolTip(), QString(51, QLatin1Char('b')));
    // An error marks the log tab. The mark survives a change to another tab and goes only when the
    // log tab itself is opened.
    window->printError_gui(QStringLiteral("boom"));
    EXPECT_EQ(window->logTabState(), QtClientMainWindow::Error);
    window->TabChanged(QtClientMainWindow::ConnectTab);
    EXPECT_EQ(window->logTabState(), QtClientMainWindow::Error);
    window->TabChanged(QtClientMainWindow::LogTab);
    EXPECT_EQ(window->logTabState(), QtClientMainWindow::Normal);
    window->show();
    // The first call shows the task list and the second hides it, while showTaskManager() further
    // down may be called twice and leaves it open.
    window->toogleShowTaskManager();
    EXPECT_TRUE(window->dockWidget_taskManager->isVisible());
    window->toogleShowTaskManager();
    EXPECT_FALSE(window->dockWidget_taskManager->isVisible());
    window->showTaskManager();
    window->showTaskManager();
    EXPECT_TRUE(window->dockWidget_taskManager->isVisible());
}

TEST_F(MainWindowTest, ClosingWhileTasksRunAsksAndShowsTheTasks) {
    connectAs(QStringLiteral("alice"), QStringLiteral("secret"));
    window->show();
    auto* model = window->dataTreeModel();
    server->block("ListAllFeatures");
    // A fetch held at the server gives a task that surely runs while the window is being closed.
    model->fetchMore(model->indexFromItem(classItem("wells")));
    ASSERT_TRUE(server->waitUntilBlocked("ListAllFeatures", 1, std::chrono::seconds(5)));
    prompter->answers.push_back(QMessageBox::No);
    // close() returns false when the event was refused. The list of tasks opens so that the user
    // can see what is still running.
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->dockWidget_taskManager->isVisible());
    EXPECT_EQ(prompter->messages.back().title, QStringLiteral("Warning about running tasks"));
    // "Yes to All" interrupts the tasks; the window closes once they have ended.
    prompter->answers.push_back(QMessageBox::YesToAll);
    // Still false although the user agreed: the interrupted task waits at the server, and the
    // window may not go before it has ended.
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    server->release("ListAllFeatures");
    // Nobody calls close() again; the window closes itself once the last task is done.
    EXPECT_TRUE(waitFor([&] { return !window->isVisible(); }));
    EXPECT_TRUE(idle());
}

TEST_F(MainWindowTest, TheFeatureTreeSortsUsersFirstAndNamesByTheCaseSetting) {
    server->addUser("Zeta", "z");
    server->addUser("alpha", "a");
    connectAs(QStringLiteral("admin"), QStringLiteral("admin"));
    auto* model = Catalog::getInstance()->getFeatureModel();
    struct Case {
        Qt::CaseSensitivity sensitivity;
        QStringList owners;
    };
    // Groups come after the users in both cases. Without regard to case "Zeta" is the last user;
    // with it the capital letter sorts before all small ones and it becomes the first.
    const Case cases[] = {{Qt::CaseInsensitive, {"admin", "alice", "alpha", "bob", "Zeta", "geology"}},
                          {Qt::CaseSensitive, {"Zeta", "admin", "alice", "alpha", "bob", "geology"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.sensitivity));
        FeatureDescCustomSortProxyModel proxy;
        proxy.setSortCaseSensitivity(c.sensitivity);
        proxy.setSourceModel(model);
        proxy.sort(0);
        QStringList owners;
        for (int row = 0; row < proxy.rowCount(); ++row) owners << proxy.index(row, 0).data().toString();
        EXPECT_EQ(owners, c.owners);
        // The row of alice is taken from the expected list, which was just found equal to the
        // proxy's. Her classes have to be sorted too, although wells was created first.
        const QModelIndex alice = proxy.index(int(c.owners.indexOf(QStringLiteral("alice"))), 0);
        QStringList classes;
        for (int row = 0; row < proxy.rowCount(alice); ++row) classes << proxy.index(row, 0, alice).data().toString();
        EXPECT_EQ(classes, (QStringList{"horizons", "wells"}));
    }
}

TEST_F(MainWindowTest, ReloadingAClassUnchecksItAndLoadsItAnew) {
    connectAs(QStringLiteral("alice"), QStringLiteral("secret"));
    auto* model = Catalog::getInstance()->getFeatureModel();
    auto* selection = Catalog::getInstance()->getFeatureSelectionModel();
    selection->SetCheckedByFeatureClass(*wells, true, nullptr);
    auto alice = server->connection("alice", "secret");
    alice->connect();
    // Added through another connection after the class was loaded, so the model cannot know of it
    // before the reload.
    addFeature(*alice, wells, "w4", {{9, 9, 9}});
    model->ReloadFeatureClass(*wells);
    // Unchecked at once, before the answer of the server: the old items that carried the checks
    // are no longer valid.
    EXPECT_TRUE(model->GetCheckedFeatureDescItems().empty());
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    // The fourth feature is there, and the count in the class's description has been renewed as
    // well.
    EXPECT_EQ(model->GetFeatures(model->FeatureClassToIndex(*wells))->size(), 4u);
    EXPECT_EQ(model->GetDetailedDesc(*wells)->getNumberOfFeatures(), 4);
    // A lock taken elsewhere shows after the feature is reloaded.
    alice->LockGeometry({w1->geometryId}, "edit");
    model->ReloadFeature(long(w1->geometryId));
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_EQ(model->GetFeatureDescByGeometryId(long(w1->geometryId))->feature->lockState, LOCK_LOCKED);
    // An unknown geometry is reported, not thrown at the caller.
    const size_t before = prompter->messages.size();
    // No feature has this id, so the class to load cannot be found. The failure has to come as a
    // box, since the call comes from a click in the window.
    selection->SetCheckedByGeometryId(424242, true, nullptr);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    ASSERT_EQ(prompter->messages.size(), before + 1);
    EXPECT_EQ(prompter->messages.back().title, QStringLiteral("Selection failed"));
    // The unknown geometry is told in the server's words; any other failed look-up with the hint to reconnect.
    EXPECT_TRUE(prompter->messages.back().text.contains(QStringLiteral("Unknown geometry id: 424242")));
    EXPECT_FALSE(prompter->messages.back().text.contains(QStringLiteral("FetchFeatureAndSilblings")));
    // The same step failing for another reason. The text then names the operation and advises
    // reconnecting, unlike the case of the unknown id.
    server->failNextWith<ex::KYRRuntimeException>("ResolveFeatureClassFromGeometryId", "resolving broken");
    selection->SetCheckedByGeometryId(424243, true, nullptr);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    ASSERT_EQ(prompter->messages.size(), before + 2);
    EXPECT_TRUE(prompter->messages.back().text.contains(
        QStringLiteral("FeatureDescModel::FetchFeatureAndSilblings failed.(Detailed Message: \"resolving broken\")Please "
                       "reconnect the app and try again.")))
        << prompter->messages.back().text.toStdString();
}

/// Collects debug lines while it lives, with debug logging switched on.

TEST_F(MainWindowTest, AFeatureRecordLeadsToItsItemLoadingItsClassFirst) {
    connectAs(QStringLiteral("alice"), QStringLiteral("secret"));
    auto* model = Catalog::getInstance()->getFeatureModel();
    // Copies of real records with one thing changed each: the name, the class, or the class to one
    // that does not exist. They show which parts of a record have to agree for it to be found.
    FeatureDesc renamed = *w1;
    renamed.name = "w1 renamed";
    FeatureDesc elsewhere = *w1;
    elsewhere.featureClassId = faults->getId();
    FeatureDesc unknownClass = *f1;
    unknownClass.featureClassId = 987654;
    struct Case {
        const char* label;
        const FeatureDesc* feature;
        const char* found;  // the name of the item, null when the record is not in the model
    };
    const Case cases[] = {
        {"first feature of a class not yet loaded", w1.get(), "w1"},
        {"a feature of a group's class", f1.get(), "f1"},
        {"a name the server does not hold", &renamed, nullptr},
        {"an equal record except for its class", &elsewhere, nullptr},
        {"a class the model does not know", &unknownClass, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.found) {
            // Finds the item of a class that was not loaded before, so the call has to fetch the
            // class itself.
            FeatureDescItem* item = model->FeatureToItem(*c.feature);
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(item->feature->getName(), c.found);
            EXPECT_EQ(item->feature->getGeometryId(), c.feature->getGeometryId());
            const QModelIndex index = model->FeatureToIndex(*c.feature);
            ASSERT_TRUE(index.isValid());
            // Index and item lead to each other: both ways give the same object and not merely an
            // equal one.
            EXPECT_EQ(model->indexToItem(index), item);
            EXPECT_EQ(index.data().toString(), QString::fromLatin1(c.found));
        } else {
            // The look-up of the item throws while the look-up of the index returns an invalid
            // one. Callers have to treat the two differently.
            EXPECT_EQ(runtimeMessage([&] { model->FeatureToItem(*c.feature); }), "Feature not found in model");
            EXPECT_FALSE(model->FeatureToIndex(*c.feature).isValid());
        }
    }
    // Each class was loaded once, however often it was asked.
    EXPECT_EQ(server->callCount("ListAllFeatures"), 2);
    EXPECT_FALSE(model->canFetchMore(model->FeatureClassToIndex(*wells)));
}

TEST_F(MainWindowTest, FeaturesAreFoundByTheirExactNameWithinAClass) {
    connectAs(QStringLiteral("alice"), QStringLiteral("secret"));
    auto* model = Catalog::getInstance()->getFeatureModel();
    // A class with an id and a name the model has not got, for the look-up that must fail quietly.
    FeatureClassDesc missing = *wells;
    missing.id = 55555;
    missing.name = "missing";
    struct Case {
        const FeatureClassDesc* featureClass;
        std::string name;
        Id expected;  // geometry id, kInvalidId for none
    };
    const Case cases[] = {
        {wells.get(), "w2", w2->geometryId},
        {wells.get(), "../w3 north", w3->geometryId},
        {wells.get(), "W2", KYR::kInvalidId},   // names compare byte for byte
        {wells.get(), "w2 ", KYR::kInvalidId},
        {faults.get(), "w2", KYR::kInvalidId},  // only within the given class
        {faults.get(), "f1", f1->geometryId},
        {horizons.get(), "", KYR::kInvalidId},  // a class without features
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.featureClass->getName() + "/" + c.name);
        // The item and the record are found by two functions that must agree, so both are asked
        // with the same arguments.
        const FeatureDescItem* item = model->findFeatureItemByName(*c.featureClass, c.name);
        const AssignableFeatureDesc* record = model->findFeatureDescByName(*c.featureClass, c.name);
        if (c.expected == KYR::kInvalidId) {
            EXPECT_EQ(item, nullptr);
            EXPECT_EQ(record, nullptr);
        } else {
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(item->feature->getGeometryId(), c.expected);
            // The record is the very object held by the item, not a copy, so changes to the item's
            // feature are seen through it.
            EXPECT_EQ(record, item->feature.get());
        }
    }
    // A class the model does not hold gives null and says why in the debug log.
    ConsoleRecorder debug(ConsoleRecorder::withDebug());
    EXPECT_EQ(model->findFeatureItemByName(missing, "w1"), nullptr);
    EXPECT_NE(std::find(debug.debug.begin(), debug.debug.end(), "Class not found in model"), debug.debug.end());
    // The direct look-up of a class throws, in contrast to the search by name above, which returns
    // null for the same class.
    EXPECT_EQ(runtimeMessage([&] { model->FeatureClassToItem(missing); }), "Class not found in model");
}

TEST_F(MainWindowTest, FeatureItemsAnswerTheirRoles) {
    connectAs(QStringLiteral("alice"), QStringLiteral("secret"));
    auto* model = Catalog::getInstance()->getFeatureModel();
    auto* wellsItem = model->FeatureClassToItem(*wells);
    model->FetchFeatureLockInfo(wellsItem);  // loads the features, then their locks
    auto w1Item = model->GetFeatureDescByGeometryId(long(w1->geometryId));
    auto w2Item = model->GetFeatureDescByGeometryId(long(w2->geometryId));
    ASSERT_TRUE(w1Item && w2Item);
    EXPECT_EQ(wellsItem->data(0, kGeometryTypeRole).toInt(), int(wells->getGeomtype()));
    EXPECT_EQ(w1Item->data(0, kGeometryTypeRole).toInt(), int(wells->getGeomtype()));
    // Not assigned: a feature in this tree starts without the mark that the model trees use.
    EXPECT_EQ(w1Item->data(0, kAssignedRole).toBool(), false);
    EXPECT_EQ(w1Item->data(0, Qt::ToolTipRole).toString(),
              QStringLiteral("Feature w1\nFeatureclass: wells\nOwner: alice"));
    // 1: loaded and unlocked; 2: exactly one complete lock (w2 is locked by alice).
    EXPECT_EQ(w1Item->data(0, kLockStateRole).toInt(), 1);
    EXPECT_EQ(w2Item->data(0, kLockStateRole).toInt(), 2);
    // 0 while nothing is loaded: a fresh item of the same feature.
    FeatureDescItem fresh;
    fresh.feature = w1Item->feature;
    EXPECT_EQ(fresh.data(0, kLockStateRole).toInt(), 0);
    EXPECT_FALSE(fresh.data(0, kGeometryTypeRole).isValid());  // no class above it
}

TEST_F(MainWindowTest, LockInformationLoadsPerClassAndAFailedLoadKeepsWhatWasThere) {
    connectAs(QStringLiteral("alice"), QStringLiteral("secret"));
    auto* model = Catalog::getInstance()->getFeatureModel();
    auto* wellsItem = model->FeatureClassToItem(*wells);
    auto* horizonsItem = model->FeatureClassToItem(*horizons);
    for (auto* item : {wellsItem, horizonsItem}) {
        // Not loaded yet: there is more to load, and asking costs no server call.
        EXPECT_TRUE(model->CanFetchMoreLockInfo(item));
    }
    EXPECT_EQ(server->callCount("ListAllFeatures"), 0);
    model->FetchFeatureLockInfo(wellsItem);
    EXPECT_FALSE(model->CanFetchMoreLockInfo(wellsItem));
    // One question for each of the three features of wells; there is no request for the locks of a
    // whole class here.
    EXPECT_EQ(server->callCount("GetLockInfo"), 3);
    auto locksOf = [&](const FeatureDescPtr& f) { return model->GetFeatureDescByGeometryId(long(f->geometryId))->getLockInfo(); };
    // A loaded but empty list differs from a missing one. The first says that the feature is free,
    // the second that nobody has asked yet.
    ASSERT_TRUE(locksOf(w1));
    EXPECT_TRUE(locksOf(w1)->empty());
    ASSERT_TRUE(locksOf(w2));
    ASSERT_EQ(locksOf(w2)->size(), 1u);
    EXPECT_EQ(locksOf(w2)->front()->getUserName(), "alice");
    EXPECT_EQ(locksOf(w2)->front()->getGeometryIds(), std::vector<Id>{w2->geometryId});

    // A class without features has nothing more to load once its (empty) list is there.
    model->FetchFeatureLockInfo(horizonsItem);
    EXPECT_FALSE(model->CanFetchMoreLockInfo(horizonsItem));

    // Each load replaces the information; a failed one is logged and keeps what was there.
    auto alice = server->connection("alice", "secret");
    alice->connect();
    // Locked from outside after the information was loaded, so only a new load can show it.
    const auto taken = alice->LockGeometry({w1->geometryId}, "edit");
    model->FetchFeatureLockInfo(wellsItem);
    ASSERT_EQ(locksOf(w1)->size(), 1u);
    alice->UnlockByKey(taken->getLockid());
    // The lock on w1 has just been released, but the request for it fails. The model therefore
    // goes on showing the old lock, which is checked below, until the next load succeeds.
    server->failNextWith<ex::KYRRuntimeException>("GetLockInfo", "lock service down");  // w1 comes first
    ConsoleRecorder debug(ConsoleRecorder::withDebug());
    model->FetchFeatureLockInfo(wellsItem);
    EXPECT_NE(std::find(debug.debug.begin(), debug.debug.end(), "FeatureDescItem::fetchLockInfo() failed. Message: lock service down"),
              debug.debug.end());
    ASSERT_TRUE(locksOf(w1));
    EXPECT_EQ(locksOf(w1)->size(), 1u);
    EXPECT_EQ(locksOf(w2)->size(), 1u);
    model->FetchFeatureLockInfo(wellsItem);
    EXPECT_TRUE(locksOf(w1)->empty());

    // A null item is refused with a message in both functions.
    EXPECT_EQ(runtimeMessage([&] { model->FetchFeatureLockInfo(nullptr); }), "invalid pointer");
    EXPECT_EQ(runtimeMessage([&] { model->CanFetchMoreLockInfo(nullptr); }), "invalid pointer");
}

TEST_F(MainWindowTest, TheCheckedPartOfTheTreeListsFeaturesThenClassesThenOwners) {
    connectAs(QStringLiteral("alice"), QStringLiteral("secret"));
    auto* model = Catalog::getInstance()->getFeatureModel();
    auto* selection = Catalog::getInstance()->getFeatureSelectionModel();
    // Besides collecting the names it checks that each index is in column 0, as the callers use
    // these indexes for whole rows.
    auto names = [](const QModelIndexList& indexes) {
        QStringList texts;
        for (const auto& index : indexes) {
            EXPECT_EQ(index.column(), 0);
            texts << index.data().toString();
        }
        return texts;
    };
    struct Case {
        const char* label;
        std::vector<FeatureDescPtr> features;
        std::vector<FeatureClassDescPtr> classes;
        QStringList owners, featureClasses, featureList;
    };
    // The result follows the order of the model and not the order of checking: w3 and w1 are
    // checked in that sequence and come back as w1, w3. An owner or class is listed only if a
    // feature below it is checked, so the empty horizons leaves all three lists empty.
    const Case cases[] = {
        {"nothing checked", {}, {}, {}, {}, {}},
        {"a checked class without features", {}, {horizons}, {}, {}, {}},
        {"one feature", {w3}, {}, {"alice"}, {"wells"}, {"../w3 north"}},
        {"features of two owners", {w3, w1, f1}, {}, {"alice", "geology"}, {"wells", "faults"}, {"w1", "../w3 north", "f1"}},
        {"whole classes", {}, {faults, wells}, {"alice", "geology"}, {"wells", "faults"}, {"w1", "w2", "../w3 north", "f1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Starts each case without checks, since the loaded classes remain in the model.
        selection->clear();
        for (const auto& f : c.features) selection->SetCheckedByGeometryId(long(f->geometryId), true, nullptr);
        for (const auto& cls : c.classes) selection->SetCheckedByFeatureClass(*cls, true, nullptr);
        // The checks apply once their classes are read.
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        const FeatureTreeIndices indices = model->GetCheckedFeatureTreeIndices();
        EXPECT_EQ(names(indices.ownerIndices), c.owners);
        EXPECT_EQ(names(indices.featureClassIndices), c.featureClasses);
        EXPECT_EQ(names(indices.featureIndices), c.featureList);
        // The features listed must themselves be checked, not just lie in a class that holds a
        // checked one.
        for (const auto& index : indices.featureIndices) EXPECT_EQ(index.data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    }
}

TEST_F(MainWindowTest, DraggedTreeItemsTravelAsRegistryKeys) {
    connectAs(QStringLiteral("alice"), QStringLiteral("secret"));
    auto* model = Catalog::getInstance()->getFeatureModel();
    auto* registry = Catalog::getInstance()->getDragNDropControler();
    const QModelIndex feature = model->FeatureToIndex(*w1);
    const QModelIndex cls = model->FeatureClassToIndex(*wells);
    // The parent of a class in this tree is its owner, so the three levels of the tree can be
    // dragged in the test.
    const QModelIndex owner = cls.parent();
    ASSERT_TRUE(feature.isValid() && cls.isValid() && owner.isValid());
    struct Case {
        const char* label;
        QModelIndexList indexes;
        std::vector<QModelIndex> decoded;
    };
    const Case cases[] = {
        {"nothing", {}, {}},
        {"every level, in the order given", {feature, owner, cls}, {feature, owner, cls}},
        {"invalid indexes are left out", {QModelIndex(), feature, QModelIndex()}, {feature}},
        {"the same item twice", {feature, feature}, {feature, feature}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The caller of mimeData() owns the result, hence the unique_ptr.
        std::unique_ptr<QMimeData> data(model->mimeData(c.indexes));
        ASSERT_TRUE(data);
        ASSERT_TRUE(data->hasFormat(QStringLiteral("text/plain")));
        // Empty exactly when nothing could be dragged. The format itself is present in each case,
        // so a drop target can always read it.
        EXPECT_EQ(data->data(QStringLiteral("text/plain")).isEmpty(), c.decoded.empty());
        const auto objects = registry->Decode(data.get());
        ASSERT_EQ(objects->size(), c.decoded.size());
        for (size_t i = 0; i < c.decoded.size(); ++i) {
            // The cast goes from the item's type to its Dragable base before the pointers are
            // compared, because the registry hands out pointers to that base.
            EXPECT_EQ((*objects)[i], static_cast<Dragable*>(model->indexToItem(c.decoded[i])));
            EXPECT_EQ((*objects)[i]->dragKind(), 1);
        }
    }
    // A key names its item only while the item lives: a reset of the model leaves old payloads empty.
    std::unique_ptr<QMimeData> stale(model->mimeData({feature}));
    model->ResetFullModel();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_TRUE(registry->Decode(stale.get())->empty());
}

TEST_F(MainWindowTest, TheTableFollowsTheCurrentTheme) {
    auto admin = server->connection("admin", "admin");
    admin->connect();
    TableAttributeDesc depth;
    depth.name = "depth_top";
    depth.type = KYR::DataType::Double;
    admin->AppendObjectProperty(*wells, depth, "");
    DynamicColorScalePtr theme(new DynamicContinousScale);
    theme->setLabel("Depth");
    // The pattern fits "depth_top", the property just added to wells. faults has no property that
    // fits, which is why its row turns grey.
    theme->setRegEx("depth*");
    // Stored before the window connects, since the login is what reads the themes into the
    // catalog.
    admin->CreateUpdateDynamicColorScale(theme);
    connectAs(QStringLiteral("alice"), QStringLiteral("secret"));
    auto colourOf = [&](const char* name) { return window->tbl_featureList->item(rowOf(name), 1)->foreground().color(); };
    const QColor active = window->palette().color(QPalette::Active, QPalette::Text);
    const QColor disabled = window->palette().color(QPalette::Disabled, QPalette::Text);
    // With equal colours the checks below could not tell a grey row from a usual one.
    ASSERT_NE(active, disabled);
    // Index 0 is the default entry, so the one stored theme has the index 1.
    window->AdjustMainWindowToCurrentTheme(1);
    EXPECT_EQ(colourOf("alice.wells"), active);
    EXPECT_EQ(colourOf("geology.faults"), disabled);
    window->AdjustMainWindowToCurrentTheme(0);  // the default: every row as usual
    EXPECT_EQ(colourOf("geology.faults"), active);
}

// A theme chosen in either chooser reaches the other chooser, the class table, the feature tree
// and the catalog's current theme; "[Native]" chosen again takes every colour back.
TEST_F(MainWindowTest, AThemeChosenInAChooserColoursTheTableAndTheTree) {
    auto admin = server->connection("admin", "admin");
    admin->connect();
    TableAttributeDesc depth;
    depth.name = "depth_top";
    depth.type = KYR::DataType::Double;
    admin->AppendObjectProperty(*wells, depth, "");
    DynamicColorScalePtr theme(new DynamicContinousScale);
    theme->setLabel("Depth");
    theme->setRegEx("depth*");
    admin->CreateUpdateDynamicColorScale(theme);
    connectAs(QStringLiteral("alice"), QStringLiteral("secret"));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));

    auto* mainChooser = window->findChild<DynamicColorScaleSelector*>(QStringLiteral("widget_themes"));
    // There are two choosers for one setting. Each is found by its object name, and the following
    // lines make sure that they sit under the class table and on the Models tab.
    auto* modelsChooser = window->findChild<DynamicColorScaleSelector*>(QStringLiteral("widget_themesTabModels"));
    ASSERT_TRUE(mainChooser && modelsChooser);
    EXPECT_TRUE(window->tbl_featureList->parentWidget()->isAncestorOf(mainChooser));
    EXPECT_EQ(mainChooser->parentWidget()->objectName(), QStringLiteral("frame_3"));
    EXPECT_TRUE(window->modelTreeView->parentWidget()->parentWidget()->isAncestorOf(modelsChooser));
    // Two entries: the default and the theme stored above. This makes "one down" in the open list
    // lead to the theme.
    ASSERT_EQ(mainChooser->comboBox()->count(), 2);
    EXPECT_EQ(mainChooser->comboBox()->itemText(0), QStringLiteral("[Native]"));

    const QColor active = window->palette().color(QPalette::Active, QPalette::Text);
    const QColor disabled = window->palette().color(QPalette::Disabled, QPalette::Text);
    ASSERT_NE(active, disabled);
    auto rowColour = [&](const char* name) { return window->tbl_featureList->item(rowOf(name), 2)->foreground().color(); };
    // An invalid value of the foreground role means that the item has no colour of its own and is
    // drawn as usual.
    auto treeColour = [&](const FeatureClassDescPtr& cls) {  // the feature model is replaced on reloads
        return Catalog::getInstance()->getFeatureModel()->FeatureClassToItem(*cls)->data(0, Qt::ForegroundRole);
    };
    const QBrush greyed = QGuiApplication::palette().brush(QPalette::Disabled, QPalette::Text);

    // The user picks "Depth" in the chooser under the class table.
    window->tab_container->setCurrentIndex(QtClientMainWindow::FeatureSelectionTab);
    // The theme is chosen as a user would, by mouse and keys in the opened list. Setting the index
    // in code might miss a connection to a signal that only a user's choice emits.
    QTest::mouseClick(mainChooser->comboBox(), Qt::LeftButton);  // opens the list
    ASSERT_TRUE(QApplication::activePopupWidget());
    QAbstractItemView* list = mainChooser->comboBox()->view();
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return !QApplication::activePopupWidget(); }));
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_EQ(Catalog::getInstance()->getThemesModel()->getCurrentTheme(), 1);
    // The other chooser follows without having been touched, as both show the theme of the
    // catalog.
    EXPECT_EQ(modelsChooser->comboBox()->currentIndex(), 1);
    EXPECT_EQ(rowColour("alice.wells"), active);
    EXPECT_EQ(rowColour("geology.faults"), disabled);
    EXPECT_FALSE(treeColour(wells).isValid());
    EXPECT_EQ(treeColour(faults).value<QBrush>(), greyed);
    ASSERT_TRUE(Catalog::getInstance()->getCurrentTheme());
    EXPECT_EQ(Catalog::getInstance()->getCurrentTheme()->getLabel(), "Depth");

    QCoreApplication::processEvents();
    const QImage image = window->grab().toImage();
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(KYR_GUI_SCREENSHOT_DIR)));
    EXPECT_TRUE(image.save(QStringLiteral(KYR_GUI_SCREENSHOT_DIR "/main_window_theme.png")));
    EXPECT_TRUE(KYR::ClientGUI::testing::showsText(image, *window, *mainChooser->comboBox(), "Depth"));
    auto* classTable = window->tbl_featureList;
    EXPECT_TRUE(KYR::ClientGUI::testing::showsCell(image, *window, *classTable, classTable->model()->index(rowOf("geology.faults"), 1), "geology.faults"));

    // A refilled table keeps following the theme.
    Catalog::getInstance()->EmitFeatureClassModified();
    ASSERT_TRUE(waitFor([&] { return idle() && rowOf("geology.faults") >= 0 && rowColour("geology.faults") == disabled; }));
    EXPECT_EQ(treeColour(faults).value<QBrush>(), greyed);

    // Back to "[Native]" from the chooser on the Models tab, by keyboard.
    window->tab_container->setCurrentIndex(QtClientMainWindow::ModelsTab);
    modelsChooser->comboBox()->setFocus();
    // One step up with the list closed leads from "Depth" to the default entry.
    QTest::keyClick(modelsChooser->comboBox(), Qt::Key_Up);
    EXPECT_EQ(Catalog::getInstance()->getThemesModel()->getCurrentTheme(), 0);
    EXPECT_EQ(mainChooser->comboBox()->currentIndex(), 0);
    EXPECT_EQ(rowColour("geology.faults"), active);
    EXPECT_FALSE(treeColour(faults).isValid());
    // The default entry is not a theme, so the catalog gives none.
    EXPECT_FALSE(Catalog::getInstance()->getCurrentTheme());
}

TEST_F(MainWindowTest, FeatureItemsColourThemselvesByTheCurrentTheme) {
    auto admin = server->connection("admin", "admin");
    admin->connect();
    writeRocks(appendRock(*admin));
    DynamicColorScalePtr theme(new DynamicDiscreteScale);
    theme->setLabel("lithology");
    // The name is in capitals while the property is called "Rock", so the theme finds it only
    // without regard to case.
    theme->setRegEx("ROCK");
    // Blue for features without a value the theme knows, and for those without any value. Below,
    // this is what w2 and w3 take.
    theme->setNdvColor({0, 0, 1, 1});
    theme->setNdvLabel("no data");
    DCVQuantumPtr sand(new DCVQuantum);
    sand->setValue("sand");
    sand->setLabel("Sand");
    // Half transparent red. The expected swatch therefore has an alpha of about 127 or 128.
    sand->color = {1, 0, 0, 0.5f};
    theme->addValue(sand);
    admin->CreateUpdateDynamicColorScale(theme);

    connectAs(QStringLiteral("alice"), QStringLiteral("secret"));
    auto* model = Catalog::getInstance()->getFeatureModel();
    auto* wellsItem = model->FeatureClassToItem(*wells);
    auto* faultsItem = model->FeatureClassToItem(*faults);
    model->FetchFeatures(wellsItem);
    model->FetchFeatures(faultsItem);
    auto itemOf = [&](const FeatureDescPtr& f) { return model->GetFeatureDescByGeometryId(long(f->geometryId)); };
    const QBrush greyed = QGuiApplication::palette().brush(QPalette::Disabled, QPalette::Text);
    // Paints the mark on an empty image of 15 by 15 pixels and reads one point in the right half,
    // x = 11, and one in the left, x = 3, both in the middle row. An item that paints nothing
    // leaves both transparent.
    auto swatchPixel = [](const FeatureDescItem& item) {
        QImage image(15, 15, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        item.paintThemeColor(&image);
        return std::pair{image.pixelColor(11, 7), image.pixelColor(3, 7)};
    };

    // The default theme: nothing greyed, no swatch, no theme line, and no values loaded.
    bool isDefault = false, matched = true;
    EXPECT_FALSE(itemOf(w1)->getThemeValue(&isDefault, &matched));
    EXPECT_TRUE(isDefault);
    EXPECT_TRUE(matched);  // left as it was
    for (const auto& f : {w1, f1}) EXPECT_FALSE(itemOf(f)->data(0, Qt::ForegroundRole).isValid());
    EXPECT_FALSE(wellsItem->data(0, Qt::ForegroundRole).isValid());
    EXPECT_FALSE(swatchPixel(*itemOf(w1)).first.isValid() && swatchPixel(*itemOf(w1)).first.alpha() > 0);
    EXPECT_EQ(itemOf(w1)->data(0, Qt::ToolTipRole).toString(), QStringLiteral("Feature w1\nFeatureclass: wells\nOwner: alice"));
    EXPECT_EQ(server->callCount("GetObjectPropertyValues"), 0);

    auto themes = Catalog::getInstance()->getThemesModel();
    // The current theme is set in the model of the themes and in the model of the features; the
    // second also makes the items forget what they knew of the previous theme.
    themes->setCurrentTheme(1);
    model->SetCurrentTheme(1);
    ASSERT_TRUE(waitFor([&] { return themes->getCurrentTheme() == 1 && TaskManager::getInstance()->runningTaskCount() == 0; }));
    // The first looks ask for the values, which one task reads; the looks read nothing themselves.
    for (const auto& f : {w1, w2, w3, f1}) itemOf(f)->data(0, Qt::ForegroundRole);
    EXPECT_EQ(server->callCount("GetObjectPropertyValues"), 0) << "a look read the values itself";
    // The items of wells have to receive their values. f1 is not waited for, since its class has
    // no property to read.
    ASSERT_TRUE(waitFor([&] {
        return itemOf(w1)->getPropertyValues() && itemOf(w2)->getPropertyValues() && itemOf(w3)->getPropertyValues() &&
               TaskManager::getInstance()->runningTaskCount() == 0;
    }));
    struct Case {
        FeatureDescPtr feature;
        bool matched;
        const char* label;  // of the colour value
        QColor colour;
    };
    for (const Case& c : {Case{w1, true, "Sand", QColor::fromRgbF(1, 0, 0, 0.5)},
                          Case{w2, true, "no data", QColor(Qt::blue)},  // a value the theme has no colour for
                          Case{w3, true, "no data", QColor(Qt::blue)},  // a NULL value
                          Case{f1, false, "", QColor()}}) {             // a class without the property
        SCOPED_TRACE(c.feature->getName());
        auto item = itemOf(c.feature);
        isDefault = true;
        // Starts with the opposite of the expected value, so an item that did not write it would
        // fail.
        matched = !c.matched;
        const auto value = item->getThemeValue(&isDefault, &matched);
        EXPECT_FALSE(isDefault);
        EXPECT_EQ(matched, c.matched);
        const QString tip = item->data(0, Qt::ToolTipRole).toString();
        const auto [swatch, left] = swatchPixel(*item);
        EXPECT_EQ(left.alpha(), 0);  // the swatch covers the right half only
        if (c.matched) {
            ASSERT_TRUE(value);
            EXPECT_EQ(value->getLabel(), c.label);
            EXPECT_TRUE(tip.endsWith(QStringLiteral("\nThemeValue: %1 (lithology)").arg(c.label))) << tip.toStdString();
            EXPECT_FALSE(item->data(0, Qt::ForegroundRole).isValid());
            EXPECT_EQ(swatch.red(), c.colour.red());
            EXPECT_EQ(swatch.blue(), c.colour.blue());
            // Converting 0.5 to a byte and painting may round differently, so a difference of one
            // is allowed.
            EXPECT_NEAR(swatch.alpha(), c.colour.alpha(), 1);
            const QImage icon = item->data(0, Qt::DecorationRole).value<QPixmap>().toImage();
            // The geometry icon with the swatch over its right half.
            const QImage plain = QPixmap(GeometryType2IconPath(wells->getGeomtype())).toImage();
            ASSERT_EQ(icon.size(), plain.size());
            // The left half of the icon is unchanged and the right half is covered, so the kind of
            // geometry can still be recognised.
            EXPECT_EQ(icon.pixelColor(3, 7), plain.pixelColor(3, 7));
            EXPECT_NE(icon.pixelColor(11, 7), plain.pixelColor(11, 7));
        } else {
            EXPECT_FALSE(value);
            EXPECT_FALSE(tip.contains(QStringLiteral("ThemeValue")));
            EXPECT_EQ(item->data(0, Qt::ForegroundRole).value<QBrush>(), greyed);
            EXPECT_EQ(swatch.alpha(), 0);
        }
    }
    // The class greys out when the theme selects none of its properties.
    EXPECT_FALSE(wellsItem->data(0, Qt::ForegroundRole).isValid());
    EXPECT_EQ(faultsItem->data(0, Qt::ForegroundRole).value<QBrush>(), greyed);
    // Values load once per feature however often the views ask (f1 has no property to load for).
    const int loads = server->callCount("GetObjectPropertyValues");
    // One read for each feature of wells and none for f1.
    EXPECT_EQ(loads, 3);
    for (int i = 0; i < 3; ++i) itemOf(w1)->data(0, Qt::DecorationRole);
    EXPECT_EQ(server->callCount("GetObjectPropertyValues"), loads);
    ASSERT_TRUE(itemOf(w1)->getPropertyValues());
    // Stored as "Rock" and read as "ROCK": the map of values is asked without regard to case.
    EXPECT_EQ(itemOf(w1)->getPropertyValues()->at("ROCK")->ToString(), "sand");
}

// The values a theme paints a feature by are read by a task the look asks for, never by the look;
// a failed read is logged, leaves the feature uncoloured and is not asked again by the next look
// (a paint), until the theme is chosen again.
TEST_F(MainWindowTest, AFailedValueLoadIsLoggedAndLeavesTheFeatureUncoloured) {
    auto admin = server->connection("admin", "admin");
    admin->connect();
    TableAttributeDesc rock;
    rock.name = "rock";
    rock.type = KYR::DataType::Text;
    auto rockDesc = admin->AppendObjectProperty(*wells, rock, "");
    ObjectPropertyValues values;
    values[w1->getId()]["rock"] = TableAttributeValPtr(new TableAttributeVal(rockDesc, std::string("sand")));
    admin->UpdateObjectPropertyValues(*wells, values);
    DynamicColorScalePtr theme(new DynamicDiscreteScale);
    theme->setLabel("lithology");
    theme->setRegEx("rock");
    admin->CreateUpdateDynamicColorScale(theme);
    connectAs(QStringLiteral("alice"), QStringLiteral("secret"));
    auto* model = Catalog::getInstance()->getFeatureModel();
    model->FetchFeatures(model->FeatureClassToItem(*wells));
    auto item = model->GetFeatureDescByGeometryId(long(w1->geometryId));
    auto themes = Catalog::getInstance()->getThemesModel();
    themes->setCurrentTheme(1);
    ASSERT_TRUE(waitFor([&] { return themes->getCurrentTheme() == 1 && TaskManager::getInstance()->runningTaskCount() == 0; }));

    ConsoleRecorder warnings;
    // Concerns the read that the next look causes and no later one.
    server->failNextWith<ex::KYRRuntimeException>("GetObjectPropertyValues", "values table broken");
    bool isDefault = true, matched = true;
    // The look itself returns without a value, as the read has only been started. It reports that
    // a theme is in force but does not match yet.
    EXPECT_FALSE(item->getThemeValue(&isDefault, &matched));
    EXPECT_FALSE(isDefault);
    EXPECT_FALSE(matched);
    EXPECT_FALSE(item->getPropertyValues()) << "the look read the values itself";
    // Waits for the state of the item, which is set when the failure is handled in the window's
    // thread.
    ASSERT_TRUE(waitFor([&] { return item->valuesLoad() == FeatureDescItem::ValuesLoad::Failed; }));
    EXPECT_TRUE(warnings.has(warnings.warnings, "FeatureDescItem::fetchPropertyValues(): Fetching failed. Message: values table broken"));
    EXPECT_FALSE(item->getPropertyValues());
    // The failed read's task counts as running until its end is handled, a moment after the
    // item took the failure: the next look is made once it has ended.
    ASSERT_TRUE(waitFor([&] { return TaskManager::getInstance()->runningTaskCount() == 0; }));
    // The next look asks nothing again.
    EXPECT_FALSE(item->getThemeValue(&isDefault, &matched));
    // A new read would be started from here, if at all. The number of tasks and the unchanged
    // state show that there is none.
    QCoreApplication::processEvents();
    EXPECT_EQ(TaskManager::getInstance()->runningTaskCount(), 0);
    EXPECT_EQ(item->valuesLoad(), FeatureDescItem::ValuesLoad::Failed);
    // Chosen again, the theme's look reads them, and the feature takes its colour once they came.
    model->SetCurrentTheme(1);
    EXPECT_FALSE(item->getThemeValue(&isDefault, &matched));
    // This time the values arrive and the same item gives its colour.
    ASSERT_TRUE(waitFor([&] { return bool(item->getPropertyValues()); }));
    EXPECT_TRUE(item->getThemeValue(&isDefault, &matched));
    EXPECT_TRUE(matched);
    EXPECT_EQ(item->getPropertyValues()->at("rock")->ToString(), "sand");
}

TEST_F(MainWindowTest, FeatureOwnersResolveGroupsWithoutCaseAndUsersExactly) {
    connectAs(QStringLiteral("alice"), QStringLiteral("secret"));
    auto* model = Catalog::getInstance()->getFeatureModel();
    model->FetchFeatures(model->FeatureClassToItem(*wells));
    model->FetchFeatures(model->FeatureClassToItem(*faults));
    const auto owners = Catalog::getInstance()->getCompleteOwnerList();
    // The ids are given by the server, so the expected ones are looked up by name in the catalog's
    // list.
    auto idOf = [&](const std::string& name) {
        for (const auto& o : *owners)
            if (o->getName() == name) return o->getId();
        return KYR::kInvalidId;
    };
    EXPECT_EQ(model->GetFeatureDescByGeometryId(long(w1->geometryId))->getOwnerId(), idOf("alice"));
    auto f1Item = model->GetFeatureDescByGeometryId(long(f1->geometryId));
    EXPECT_EQ(f1Item->getOwnerId(), idOf("geology"));
    ASSERT_TRUE(f1Item->getOwner());
    EXPECT_TRUE(f1Item->getOwner()->getIsGroup());

    struct Case {
        Owner::OwnerType type;
        const char* name;
        std::string expected;  // empty: not resolved
    };
    // A group is found as "GeoLogy" although it is called "geology", whereas "ALICE" does not find
    // the user alice. The last case names a group that does not exist.
    for (const Case& c : {Case{Owner::GROUP, "GeoLogy", "geology"}, Case{Owner::USER, "alice", "alice"},
                          Case{Owner::USER, "ALICE", ""}, Case{Owner::GROUP, "nobody", ""}}) {
        SCOPED_TRACE(c.name);
        FeatureClassDesc record = *wells;
        // The owner carries an invalid id on purpose, so the item has to find the real one through
        // the type and the name.
        record.owner = boost::make_shared<Owner>(KYR::kInvalidId, c.type, c.name);
        // An item with a class above it, built by hand on the stack, because the model contains no
        // such owner. The pointers refer to locals that live until the end of the case.
        FeatureClassDescItem cls;
        cls.featureClass = &record;
        FeatureDescItem item;
        item.parent = &cls;
        item.feature = model->GetFeatureDescByGeometryId(long(w1->geometryId))->feature;
        if (c.expected.empty()) {
            try {
                item.resolveOwnerFromFeatureClass();
                ADD_FAILURE() << "resolved";
            } catch (const ex::KYRRuntimeException& e) {
                EXPECT_EQ(e.message, "Can't resolve owner.");
            }
            // Asking for the id runs into the same failure; it does not return an invalid id
            // silently.
            EXPECT_THROW(item.getOwnerId(), ex::KYRRuntimeException);
        } else {
            EXPECT_EQ(item.getOwnerId(), idOf(c.expected));
        }
    }
}

TEST_F(MainWindowTest, SimplexSelectionStartsWithAllAndUncheckingResetsIt) {
    FeatureDescItem item;
    ASSERT_TRUE(item.getSimplexSelection());
    // An empty list stands for all properties and a missing one for none. The two must not be
    // confused when the selection is passed on.
    EXPECT_TRUE(item.getSimplexSelection()->empty());  // all properties of the class
    item.setChecked(true);
    item.setSimplexSelection(std::vector<Id>{5, 7});
    EXPECT_EQ(item.getSimplexSelection(), (std::optional<std::vector<Id>>{{5, 7}}));
    // Unchecking puts the selection back to all, whether it held some properties, as here, or
    // none, as at the end of the test.
    item.setChecked(false);
    ASSERT_TRUE(item.getSimplexSelection());
    EXPECT_TRUE(item.getSimplexSelection()->empty());
    item.setSimplexSelection(std::nullopt);  // none
    EXPECT_FALSE(item.getSimplexSelection());
    item.setChecked(false);
    ASSERT_TRUE(item.getSimplexSelection());
    EXPECT_TRUE(item.getSimplexSelection()->empty());
}

// ---- owner changes and snapshots ----------------------------------------------------------------------------------

/// The report dialog shown with that title, or null; it is closed once read.
QString takeReport(const QString& title) {
    // Goes through the windows once without waiting, so callers wait for the tasks first. Several
    // reports of one title are read one after the other by repeated calls.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(w);
        if (dialog && dialog->isVisible() && dialog->windowTitle() == title) {
            const QString text = ReportDialogText(dialog);
            // Closing makes the report invisible at once, so a following call does not read it a
            // second time; the object itself is deleted later.
            dialog->close();
            dialog->deleteLater();
            return text;
        }
    }
    // A null string, which also compares equal to an empty one. Callers use this to state that no
    // report came.
    return QString();
}

// Adds what the tests of longer operations need: asking the server for classes and owners,
// highlighting rows, and answering the two owner dialogs. The login is left to each test, because
// several prepare data on the server first.
class OperationsTest : public MainWindowTest {
protected:
    // Uses a connection of its own as administrator, who sees all classes, so the answer does not
    // depend on the window's login. Classes without an owner are passed over.
    std::set<std::string> classNamesOf(const std::string& owner) {
        auto admin = server->connection("admin", "admin");
        admin->connect();
        std::set<std::string> names;
        const auto classes = admin->ListFeatureClasses();
        for (const auto& cls : *classes)
            if (cls->getOwner() && cls->getOwner()->getName() == owner) names.insert(cls->getName());
        return names;
    }
    // The record of the server with its id, as needed for creating classes. A name that does not
    // exist gives null.
    OwnerPtr owner(const std::string& name) {
        auto admin = server->connection("admin", "admin");
        admin->connect();
        const auto owners = admin->GetOwners();
        for (const auto& o : *owners)
            if (o->getName() == name) return o;
        return nullptr;
    }
    // Replaces the selection by the given rows and then opens the menu on the first of them, so
    // that the entries for the selection are updated. At least one name is needed, since the first
    // is read without a check.
    void highlight(std::initializer_list<const char*> fullNames) {
        auto* table = window->tbl_featureList;
        table->clearSelection();
        for (const char* name : fullNames)
            table->selectionModel()->select(table->model()->index(rowOf(name), 1),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
        window->prepareContextMenuAtTable(table->visualRect(table->model()->index(rowOf(*fullNames.begin()), 1)).center());
    }
    /// The owner dialog's next run picks `name` and accepts; the items it listed go to `listed`.
    void answerNewOwner(const QString& name, QString* listed = nullptr) {
        // The name and the pointer are copied into the function, which runs later. The variable
        // behind `listed` has to live until then.
        prompter->dialogAnswers.push_back([name, listed](QDialog& dialog) {
            // A cast to a reference throws std::bad_cast if another dialog comes up, so a wrong
            // dialog cannot be mistaken for the expected one.
            auto& chooser = dynamic_cast<SelectNewOwnerDialog&>(dialog);
            if (listed) *listed = chooser.getContent()->plainTextEdit_selectedObjects->toPlainText();
            chooser.getContent()->comboBox_newOwner->setCurrentText(name);
            return KYR::ClientGUI::testing::acceptAndTakeAnswers(chooser);
        });
    }
    /// The owner-and-name dialog's next run: the owner and name it proposed go to `proposed`;
    /// it picks `owner` and, with a name, types it and accepts; without one it is cancelled.
    void answerOwnerAndName(const QString& owner, std::optional<QString> name, std::pair<QString, QString>* proposed) {
        // Copies all arguments for the same reason. The proposal is read before anything is
        // changed, so it is what the dialog itself suggested.
        prompter->dialogAnswers.push_back([=](QDialog& dialog) {
            auto& chooser = dynamic_cast<SelectOwnerAndNameDialog&>(dialog);
            auto* content = chooser.getContent();
            if (proposed) *proposed = {content->comboBox_owner->currentText(), content->lineEdit_name->text()};
            // No name means that the user cancels; an empty name is something else and is typed
            // and accepted like any other.
            if (!name) return int(QDialog::Rejected);
            content->comboBox_owner->setCurrentText(owner);
            content->lineEdit_name->setText(*name);
            return KYR::ClientGUI::testing::acceptAndTakeAnswers(chooser);
        });
    }
};

TEST_F(OperationsTest, ChangingTheOwnerAvoidsTheOwnersNamesAndReportsFailures) {
    struct Case {
        const char* name;
        bool failFirst;
        std::set<std::string> geologyAfter;
    };
    // Three classes of one name go to geology, which has one of that name already: each takes the
    // next free name after the names the earlier ones took. A failed one takes none.
    const Case cases[] = {{"cores", false, {"cores", "cores_", "cores__1", "cores__2"}},
                          {"logs", true, {"logs", "logs_", "logs__1"}}};
    auto admin = server->connection("admin", "admin");
    admin->connect();
    server->addGroup("survey", {"bob"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Four owners get a class of the same name, the target among them, which makes the names
        // collide.
        for (const char* holder : {"geology", "alice", "bob", "survey"}) makeClass(*admin, c.name, owner(holder), GT::PointSet);
        connectAs(QStringLiteral("admin"), QStringLiteral("admin"));
        window->show();
        const std::string name = c.name;
        // The owner of every highlighted class already: nothing to do.
        const int callsBefore = server->callCount("ChownFeatureClass");
        // faults belongs to geology already. Choosing geology again must not cause a single
        // request.
        highlight({"geology.faults"});
        answerNewOwner(QStringLiteral("geology"));
        window->action_ChownSelectedClasses->trigger();
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        EXPECT_EQ(server->callCount("ChownFeatureClass"), callsBefore);

        // The full names are kept in variables because highlight() receives plain character
        // pointers that must stay valid during the call.
        const std::string a = "alice." + name, b = "bob." + name, s = "survey." + name;
        // Five rows are highlighted: three to be moved, faults, which has the new owner already,
        // and the protected horizons.
        highlight({a.c_str(), b.c_str(), s.c_str(), "geology.faults", "alice.horizons"});
        ASSERT_TRUE(window->action_ChownSelectedClasses->isEnabled());
        // Prepared just before the action, so that it hits the first of the three changes.
        if (c.failFirst) server->failNext("ChownFeatureClass", [] { throw ex::GeometryIsLocked("locked", 1); });
        QString listed;
        answerNewOwner(QStringLiteral("geology"), &listed);
        window->action_ChownSelectedClasses->trigger();
        // The protected class is not offered; the others are listed sorted, one a line.
        EXPECT_FALSE(listed.contains(QStringLiteral("horizons")));
        EXPECT_EQ(listed, QString::fromStdString(a + "\n" + b + "\ngeology.faults\n" + s));
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        // Three requests: the failed one counts, while faults and horizons cause none.
        EXPECT_EQ(server->callCount("ChownFeatureClass"), callsBefore + 3);
        std::set<std::string> moved;
        for (const auto& n : classNamesOf("geology"))
            if (n.rfind(name, 0) == 0) moved.insert(n);
        EXPECT_EQ(moved, c.geologyAfter);
        const QString report = takeReport(QStringLiteral("Chown Feature Class Error Report"));
        if (!c.failFirst) {
            EXPECT_TRUE(report.isEmpty()) << report.toStdString();
        } else {
            // The tabs mark the columns of the report, so the text has to stand in the column of
            // the cause. The part about the successful changes comes in the same report.
            EXPECT_TRUE(report.contains(QStringLiteral("\tOne or more Features are locked\t"))) << report.toStdString();
            EXPECT_TRUE(report.contains(QStringLiteral("Owner changed successfully for")));
        }
        // The table shows the new owners after the refresh.
        EXPECT_TRUE(waitFor([&] { return rowOf("geology." + name + "_") >= 0; }));
        // The next case creates further classes and has to see them from a new login.
        Catalog::getInstance()->dropConnections();
    }
}

// An owner change that "cancel all" stops before a pool thread takes it up changed nothing: the
// report names every class as interrupted.
TEST_F(OperationsTest, AnOwnerChangeCancelledBeforeItRunsReportsEveryClassAsInterrupted) {
    auto admin = server->connection("admin", "admin");
    admin->connect();
    makeClass(*admin, "cores", owner("alice"), GT::PointSet);
    makeClass(*admin, "logs", owner("alice"), GT::PointSet);
    connectAs(QStringLiteral("admin"), QStringLiteral("admin"));
    window->show();
    // Two classes, so that the report can be seen to name each one and not just the first.
    highlight({"alice.cores", "alice.logs"});
    answerNewOwner(QStringLiteral("geology"));
    {
        KYR::ClientGUI::testing::OnePoolThread pool(true);
        window->action_ChownSelectedClasses->trigger();
        TaskManager::getInstance()->InterruptAll();
        pool.release();
        ASSERT_TRUE(waitFor([&] { return idle(); }));
    }
    EXPECT_EQ(server->callCount("ChownFeatureClass"), 0);
    const QString report = takeReport(QStringLiteral("Chown Feature Class Error Report"));
    // Once for each class. The job did not run, so the entries have to come from the list it was
    // given.
    EXPECT_EQ(report.count(QStringLiteral("Task Interrupted")), 2) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("alice.cores")));
    EXPECT_TRUE(report.contains(QStringLiteral("alice.logs")));
    EXPECT_EQ(classNamesOf("geology").count("cores"), 0u);
}

// An owner change whose connection is gone before the batch begins reaches no class: its failure
// is told as a failed task's is (its log line, which the window shows in a box), and no report of
// no class shows.
TEST_F(OperationsTest, AnOwnerChangeThatCannotBeginTellsItsFailure) {
    auto admin = server->connection("admin", "admin");
    admin->connect();
    makeClass(*admin, "cores", owner("alice"), GT::PointSet);
    connectAs(QStringLiteral("admin"), QStringLiteral("admin"));
    window->show();
    highlight({"alice.cores"});
    answerNewOwner(QStringLiteral("geology"));
    ConsoleRecorder console;
    {
        KYR::ClientGUI::testing::OnePoolThread pool(true);
        window->action_ChownSelectedClasses->trigger();
        // The batch waits for the pool's thread; the connection goes meanwhile.
        ASSERT_TRUE(waitFor([] { return TaskManager::getInstance()->blockingTaskCount() > 0; }));
        Catalog::getInstance()->dropConnections();
        // The job starts now and finds no connection. It has not begun with any class, so there is
        // nothing it could list in a report.
        pool.release();
        ASSERT_TRUE(waitFor([&] { return idle(); }));
    }
    EXPECT_EQ(server->callCount("ChownFeatureClass"), 0);
    EXPECT_TRUE(takeReport(QStringLiteral("Chown Feature Class Error Report")).isEmpty()) << "a report of no class";
    EXPECT_TRUE(console.has(console.errors, "ChownFeatureClass failed: invalid pointer"));
}

TEST_F(OperationsTest, ASnapshotOfTheContextClassCopiesItUnderTheChosenOwnerAndName) {
    struct Case {
        std::optional<QString> name;  // nothing: cancelled
        bool copied;
    };
    // Three outcomes of the dialog: cancelled, accepted with an empty name, and accepted with a
    // name. Only the last copies the class.
    const Case cases[] = {{std::nullopt, false}, {QString(), false}, {QStringLiteral("wells_2020"), true}};
    connectAs(QStringLiteral("alice"), QStringLiteral("secret"));
    window->show();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name ? c.name->toStdString() : "cancelled");
        auto* table = window->tbl_featureList;
        window->prepareContextMenuAtTable(table->visualRect(table->model()->index(rowOf("alice.wells"), 1)).center());
        ASSERT_TRUE(window->action_CreateSnapshotFeatureClass->isEnabled());
        std::pair<QString, QString> proposed;
        answerOwnerAndName(QStringLiteral("geology"), c.name, &proposed);
        window->action_CreateSnapshotFeatureClass->trigger();
        // The class's owner comes first, and the proposed name is free among that owner's classes.
        EXPECT_EQ(proposed.first, QStringLiteral("alice"));
        // The name is proposed anew each time and is the same in all cases, as no copy of alice's
        // comes into being: the one that succeeds goes to geology.
        EXPECT_EQ(proposed.second, QStringLiteral("wells_copy()"));
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        // The total so far. It stays at 0 for the first two cases and is 1 after the third.
        EXPECT_EQ(server->callCount("CreateFeatureClassSnapshot"), c.copied ? 1 : 0);
    }
    EXPECT_EQ(classNamesOf("geology"), (std::set<std::string>{"faults", "wells_2020"}));
    // The views learn of the new class.
    ASSERT_TRUE(waitFor([&] { return rowOf("geology.wells_2020") >= 0; }));
    auto alice = server->connection("alice", "secret");
    alice->connect();
    const auto classes = alice->ListFeatureClasses();
    for (const auto& cls : *classes)
        if (cls->getName() == "wells_2020") {
            // The copy holds as many features as the original, so the contents were copied and not
            // only the description.
            EXPECT_EQ(alice->ListAllFeatures(*cls)->size(), 3u);
        }
}

TEST_F(OperationsTest, ASelectionSnapshotReportsOnlyWhenAFeatureWasRejected) {
    connectAs(QStringLiteral("alice"), QStringLiteral("secret"));
    window->show();
    auto* selection = Catalog::getInstance()->getFeatureSelectionModel();
    auto* button = window->selectionWidget->pushButton_createSnapshot;
    // The button offers a snapshot only for the features of one class.
    selection->SetCheckedByFeatureClass(*wells, true, nullptr);
    // With features of a second class in the selection the button goes off, and it comes back when
    // they are taken out again.
    selection->SetCheckedByFeatureClass(*faults, true, nullptr);
    ASSERT_TRUE(waitFor([&] { return !button->isEnabled(); }));
    selection->SetCheckedByFeatureClass(*faults, false, nullptr);
    ASSERT_TRUE(waitFor([&] { return button->isEnabled(); }));
    answerOwnerAndName(QStringLiteral("alice"), QStringLiteral("all_wells"), nullptr);
    button->click();
    ASSERT_TRUE(waitFor([&] { return idle() && rowOf("alice.all_wells") >= 0; }));
    // No report, as all features were copied.
    EXPECT_EQ(takeReport(QStringLiteral("Snapshot Feature Selection Report")), QString());

    // Features the server does not copy (here: of another class than the first) are reported.
    auto features = boost::make_shared<std::vector<FeatureDescPtr>>(std::vector<FeatureDescPtr>{w1, f1, w3});
    const auto aliceOwner = wells->getOwner();
    window->createSnapshotOfFeatures(features, *aliceOwner, "mixed", nullptr);
    ASSERT_TRUE(waitFor([&] { return idle() && rowOf("alice.mixed") >= 0; }));
    const QString report = takeReport(QStringLiteral("Snapshot Feature Selection Report"));
    EXPECT_TRUE(report.contains(QStringLiteral("f1\tRejected by Selection Criteria\t"))) << report.toStdString();
    // The copied features are listed in sorted order, whatever their order in the request.
    EXPECT_TRUE(report.contains(QStringLiteral("Features successfully copied\n\nItem\n\n../w3 north\nw1\n"))) << report.toStdString();
    EXPECT_EQ(server->callCount("CreateFeatureSelectionSnapshot"), 2);
}

TEST_F(OperationsTest, TheClassFilterHidesRowsAndMarksItsButton) {
    // The filter compares stored SRS: horizons has none, so any enabled criterion hides it.
    auto admin = server->connection("admin", "admin");
    admin->connect();
    giveWgs84(*admin);
    connectAs(QStringLiteral("alice"), QStringLiteral("secret"));
    ConsoleRecorder debug(ConsoleRecorder::withDebug());
    auto* table = window->tbl_featureList;
    auto* button = window->btn_filterFeatureClassTable;
    // Without a state nothing changes but the note in the log.
    window->applyFeatureClassFilter(nullptr);
    EXPECT_NE(std::find(debug.debug.begin(), debug.debug.end(), "Feature class filter was not setup correctly."),
              debug.debug.end());
    const auto listed = Catalog::getInstance()->getFeatureClasses();
    std::vector<FeatureClassDescPtr> classes(listed->begin(), listed->end());
    // The state is built from the classes and SRS that exist, so its list of owners has the
    // entries the cases below switch off.
    auto state = FeatureClassFilterStateFromFeatureClasses(classes, *Catalog::getInstance()->getSrsList());
    struct Case {
        const char* what;
        std::function<void(FeatureClassFilterState&)> change;
        std::set<std::string> shown;
        bool marked;
    };
    // With nothing switched on all three classes show. As soon as one criterion is on, horizons
    // goes in each case, because it has no SRS; this is why "*s" does not show it although its
    // name ends in s.
    const Case cases[] = {
        {"nothing on", [](FeatureClassFilterState&) {}, {"alice.horizons", "alice.wells", "geology.faults"}, false},
        {"owner off",
         [](FeatureClassFilterState& s) {
             for (auto& o : s.owners) o.isEnabled = o.value != QStringLiteral("geology");
         },
         {"alice.wells"}, true},
        {"name pattern", [](FeatureClassFilterState& s) { s.namePattern.setPattern(QStringLiteral("*s")); },
         {"alice.wells", "geology.faults"}, true},
        {"name pattern narrowing", [](FeatureClassFilterState& s) { s.namePattern.setPattern(QStringLiteral("w*")); },
         {"alice.wells"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one state, so the change of the previous one is taken back first.
        ResetFeatureClassFilterState(state);
        c.change(state);
        window->applyFeatureClassFilter(&state);
        std::set<std::string> shown;
        for (int row = 0; row < table->rowCount(); ++row)
            if (!table->isRowHidden(row)) shown.insert(table->item(row, 1)->text().toStdString());
        EXPECT_EQ(shown, c.shown);
        // A colour on the button tells the user that rows may be hidden. It must go again when
        // nothing is filtered.
        EXPECT_EQ(button->styleSheet(), c.marked ? QStringLiteral("background-color: #9fe2bf") : QString());
    }
}


TEST_F(MainWindowTest, ASurpacStyleFileIsTakenWhenItIsTheOnlyOneElseAskedFor) {
    struct Case {
        std::vector<const char*> styles;
        std::optional<QMessageBox::StandardButton> answer;  // nothing: no question expected
        const char* chosen;                                   // the file dialog's answer
        const char* result;                                   // relative to the folder
    };
    // A single style file is taken without asking. With two of them the user is asked, and "Yes"
    // leads to the file dialog. With none the question comes as well; the last case then cancels
    // the file dialog.
    const Case cases[] = {
        {{"pit.ssi"}, std::nullopt, "", "pit.ssi"},
        {{"a.ssi", "b.ssi"}, QMessageBox::No, "", ""},
        {{"a.ssi", "b.ssi"}, QMessageBox::Yes, "b.ssi", "b.ssi"},
        {{}, QMessageBox::Yes, "", ""},  // the file dialog cancelled
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.styles.size());
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString surpac = folder.filePath(QStringLiteral("pit.str"));
        // Opening for writing creates an empty file, and the temporary object closes it at the end
        // of the statement. The names are what counts here, not the contents.
        for (const char* name : {"pit.str", "notes.txt"}) QFile(folder.filePath(QString::fromLatin1(name))).open(QIODevice::WriteOnly);
        for (const char* name : c.styles) QFile(folder.filePath(QString::fromLatin1(name))).open(QIODevice::WriteOnly);
        const auto questionsBefore = prompter->messages.size();
        if (c.answer) prompter->answers.push_back(*c.answer);
        // An empty `chosen` queues no answer, which is how the file dialog is cancelled.
        if (*c.chosen) prompter->fileAnswers.push_back(folder.filePath(QString::fromLatin1(c.chosen)));
        ConsoleRecorder status;
        const QString result = window->askUserForSurpaceStyleFile(surpac);
        EXPECT_EQ(result, *c.result ? QFileInfo(folder.filePath(QString::fromLatin1(c.result))).absoluteFilePath() : QString());
        // The number of questions tells the automatic choice from the one made by the user, even
        // where both give the same file.
        EXPECT_EQ(prompter->messages.size(), questionsBefore + (c.answer ? 1 : 0));
        if (c.answer) {
            EXPECT_EQ(prompter->messages.back().title, QStringLiteral("Surpac style file"));
            EXPECT_TRUE(prompter->messages.back().text.startsWith(QStringLiteral("For the specified Surpac file\n") + surpac));
        } else {
            EXPECT_NE(std::find(status.status.begin(), status.status.end(), "Surpac style file " + result.toStdString() + " found."),
                      status.status.end());
        }
        // A file answer that was not asked for must not be taken by the next case.
        prompter->fileAnswers.clear();
    }
}

TEST_F(MainWindowTest, TheColorMapMenuListsThePropertiesOfTheClassUnderTheMouse) {
    struct Case {
        const char* row;
        QStringList entries;  // "-" for a separator
    };
    auto alice = server->connection("alice", "secret");
    alice->connect();
    FeatureClassDetailedDesc logs;
    logs.name = "logs";
    logs.owner = wells->getOwner();
    logs.setGeomtype(GT::MultiLine);
    // Names in mixed case and unsorted. The menu is expected to list them as depth, Gamma,
    // porosity, that is, sorted without regard to case.
    for (const char* name : {"porosity", "Gamma", "depth"}) {
        auto property = boost::make_shared<SimplexPropertyDesc>();
        property->name = name;
        property->type = KYR::DataType::Double;
        logs.simplexProperties[name] = property;
    }
    alice->CreateFeatureClass(logs);
    // Two maps match "porosity": the first in the list names it. Matching ignores case.
    alice->CreateColorMap("a-poro", {}, {}, "poro*", KYR::ClientUtils::ACCESS_READ, false);
    alice->CreateColorMap("b-poro", {}, {}, "porosity;gam*", KYR::ClientUtils::ACCESS_READ, false);
    const Case cases[] = {
        {"alice.logs",
         {QStringLiteral("Edit Color Maps ..."), QStringLiteral("-"), QStringLiteral("depth: no colormap, create ..."),
          QStringLiteral("Gamma: plotted as b-poro ..."), QStringLiteral("porosity: plotted as a-poro ...")}},
        {"alice.wells", {QStringLiteral("Edit Color Maps ...")}},
    };
    connectAs(QStringLiteral("alice"), QStringLiteral("secret"));
    window->show();
    auto* table = window->tbl_featureList;
    auto* menu = window->colorMapMenu();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        window->prepareContextMenuAtTable(table->visualRect(table->model()->index(rowOf(c.row), 1)).center());
        EXPECT_TRUE(menu->isEnabled());
        QStringList entries;
        for (QAction* action : menu->actions()) {
            entries << (action->isSeparator() ? QStringLiteral("-") : action->text());
            if (action->isSeparator()) continue;
            // Every entry can be chosen: the editor, the creation entries and the single-map editor.
            EXPECT_TRUE(action->isEnabled());
            const bool offersCreation = action->text().contains(QStringLiteral("no colormap"));
            // Italics set the entries that would create a map apart from those that open an
            // existing one.
            EXPECT_EQ(action->font().italic(), offersCreation);
            if (offersCreation) {
                // The entry carries the property itself, from which the new map takes its name and
                // pattern.
                EXPECT_TRUE(action->data().canConvert<SimplexPropertyDescPtr>());
            }
            if (action->text().contains(QStringLiteral("plotted as"))) {
                EXPECT_TRUE(action->text().endsWith(
                    QStringLiteral(" as %1 ...").arg(ToQString(action->data().value<ColorMapDescPtr>()->GetName()))));
            }
        }
        EXPECT_EQ(entries, c.entries);
    }
    // Off any row the submenu is disabled and keeps what it showed.
    window->prepareContextMenuAtTable(QPoint(5, table->viewport()->height() - 2));
    // Off a row there is no class whose properties could be listed. The one entry still there is
    // that of wells, the class shown last.
    EXPECT_FALSE(menu->isEnabled());
    EXPECT_EQ(menu->actions().size(), 1);
    // The creation entry opens the colour-map editor with a new map named and matched after the property.
    window->prepareContextMenuAtTable(table->visualRect(table->model()->index(rowOf("alice.logs"), 1)).center());
    QAction* create = nullptr;
    for (QAction* action : menu->actions())
        if (action->text().startsWith(QStringLiteral("depth:"))) create = action;
    ASSERT_TRUE(create);
    QString name, match;
    // Reads the fields and discards the new map, so that the model has no changes left when the
    // dialog ends. Returning early without an editor leaves the texts empty and lets the checks
    // below fail.
    prompter->dialogAnswers.push_back([&](QDialog& dialog) {
        auto* editor = dialog.findChild<KYR::ClientGUI::EditColorMapsWidget*>();
        if (!editor) return 0;
        name = editor->definition()->lineEdit_interpretationLabel->text();
        match = editor->definition()->lineEdit_matchList->text();
        editor->DiscardChanges();
        return 0;
    });
    create->trigger();
    EXPECT_EQ(name, QStringLiteral("depth"));
    EXPECT_EQ(match, QStringLiteral("depth"));
    EXPECT_FALSE(Catalog::getInstance()->getColorMapModel()->hasChanges());

    // "plotted as" opens the editor of that one map without waiting; a cancelled edit stores
    // nothing and leaves the model's record alone, an accepted one is stored by a job.
    const auto plotted = [&](const QString& start) -> QAction* {
        window->prepareContextMenuAtTable(table->visualRect(table->model()->index(rowOf("alice.logs"), 1)).center());
        for (QAction* action : menu->actions())
            if (action->text().startsWith(start)) return action;
        return nullptr;
    };
    // Looks for the editor each time, which shows both that it is open and, later, that it has
    // been deleted.
    const auto display = [&]() { return window->findChild<KYR::ClientGUI::SingleColorMapDisplay*>(); };
    QAction* porosity = plotted(QStringLiteral("porosity:"));
    ASSERT_TRUE(porosity);
    // The number of stored changes before the first edit. It must be unchanged after the cancelled
    // one.
    const auto updates = server->callCount("UpdateColorMap");
    porosity->trigger();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    ASSERT_TRUE(display());
    EXPECT_TRUE(display()->isVisible());
    EXPECT_EQ(display()->windowTitle(), QStringLiteral("Edit Color Map a-poro"));
    display()->getMainWidget()->lineEdit_matchList->setText(QStringLiteral("changed*"));
    display()->reject();
    // The editor deletes itself with a posted event, which is delivered here so that it is gone
    // when the next line looks.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(display());
    EXPECT_EQ(server->callCount("UpdateColorMap"), updates);
    auto* model = Catalog::getInstance()->getColorMapModel();
    // The pattern typed before the cancel has not reached the record in the model: the editor
    // works on a copy until it is accepted.
    EXPECT_EQ(model->getMapById(model->getMapId(0))->matchString, "poro*");

    porosity = plotted(QStringLiteral("porosity:"));
    ASSERT_TRUE(porosity);
    porosity->trigger();
    ASSERT_TRUE(display());
    auto* definition = display()->getMainWidget();
    // First an input that must be refused: bounds and the number of segments are in order, and
    // only the pattern is missing.
    definition->lineEdit_matchList->clear();
    definition->lineEdit_lowerBound->setText(QStringLiteral("0"));
    definition->lineEdit_upperBound->setText(QStringLiteral("1"));
    definition->spinBox_segments->setValue(2);
    const auto messages = prompter->messages.size();
    display()->accept();  // an empty match string is refused and the editor stays
    ASSERT_GT(prompter->messages.size(), messages);
    EXPECT_EQ(prompter->messages.back().title, QStringLiteral("Bad Input"));
    EXPECT_TRUE(display()->isVisible());
    definition->lineEdit_matchList->setText(QStringLiteral("poro*;perm*"));
    display()->accept();
    // accept() starts a job and returns, so the stored change has to be waited for.
    ASSERT_TRUE(waitFor([&] { return server->callCount("UpdateColorMap") > updates; }));
    ASSERT_TRUE(waitFor([&] {
        // Reads the list through alice's own connection, independent of the model in the window,
        // until the new pattern has arrived.
        const auto listed = alice->ListColorMaps();
        for (const auto& d : *listed)
            if (d->GetName() == "a-poro") return d->GetMatchString() == "poro*;perm*";
        return false;
    }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(display());
    // The model reloads from the server once the job is done.
    EXPECT_TRUE(waitFor([&] {
        QCoreApplication::processEvents();
        return model->getListedMap(0) && model->getListedMap(0)->GetMatchString() == "poro*;perm*";
    }));
}

// ---- the upload entry -------------------------------------------------------------------------------------------------

TEST_F(MainWindowTest, UploadFileFiltersFollowTheGeometryType) {
    const QString common = QStringLiteral(";;Gocad Group (*.gp);;KYR archive (*.xml);;OGC Simple Feature Standard Text (SFS,WKT) (*.sfs *.wkt *)"
                                          ";;Simple Feature Standard addon (SFS+) (*.sfsp *)"
                                          ";;VTK (legacy and XML) (*.vtk *.vtu *.vtp *.vti *.vts *.vtr *.pvtu *.pvtp *.pvti *.pvts)");
    struct Case {
        int type;
        QString own;
    };
    // Each number selects the formats that only this type can take; they stand between "All files"
    // and the common formats. The types 5, 8 and 42 get the same general GOCAD and OBJ entries.
    // The texts are compared whole, so order and separators count too.
    const Case cases[] = {
        {3, QStringLiteral(";;GOCAD TSurf (*.ts *.gp);;Wavefront OBJ (*.obj);;Stereolithography STL (*.stl);;SURPAC (*.dtm)"
                           ";;GeoH5 (*.geoh5);;RESQML (v2.0) (*.epc);;X3DOM binary mesh (*.coord);;IFC (*.ifc)")},
        {4, QStringLiteral(";;GOCAD TSolid (*.so *.lso *.gp)")},
        {5, QStringLiteral(";;GOCAD (*.vs *.pl *.ts *.so *.vo *.gs *.sg *.gp);;Wavefront OBJ (*.obj)")},
        {8, QStringLiteral(";;GOCAD (*.vs *.pl *.ts *.so *.vo *.gs *.sg *.gp);;Wavefront OBJ (*.obj)")},
        {11, QStringLiteral(";;SEG-Y (revision 2.0) (*.sgy *.segy)")},
        {42, QStringLiteral(";;GOCAD (*.vs *.pl *.ts *.so *.vo *.gs *.sg *.gp);;Wavefront OBJ (*.obj)")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // The class's tags do not change the list.
        for (const auto& tags : {std::set<FeatureClassTag>{}, std::set<FeatureClassTag>{FeatureClassTag::TexturedGeometry}})
            EXPECT_EQ(window->getOpenFileFilterList(GT(c.type), tags), QStringLiteral("All files (*)") + c.own + common);
    }
    EXPECT_TRUE(window->getOpenFileFilterList(GT::PointSet, {}).contains(QStringLiteral(";;Pointcloud Shapefile (*.shp);;")));
}

TEST_F(MainWindowTest, TheUploadFileChoiceDecidesHowAShapefileIsRead) {
    using FT = KYR::Geometry::IFileSerialisable;
    struct Case {
        const char* what;
        int type;
        QStringList files;
        QString filter;
        // Two levels of optional: the outer one says whether the question is expected at all, the
        // inner one whether it is answered. An outer value holding nothing stands for a question
        // that the user cancels.
        std::optional<std::optional<QString>> interpretation;  // the question's answer, when it is asked
        bool uploads;
        int fileType;
    };
    const QString folder = QDir::tempPath() + QStringLiteral("/uploads");
    const QStringList shp{folder + QStringLiteral("/pts.shp"), folder + QStringLiteral("/more.shp")};
    // The question comes for a shapefile with type 1 unless the filter has settled the matter.
    // Lines need no question, and neither do points from another format. Where nothing was asked
    // and the filter says nothing, the type stays DETERMINE.
    const Case cases[] = {
        {"points as features", 1, shp, QStringLiteral("Shapefile (*.shp)"), std::optional<QString>(QStringLiteral("(Multi-)Point Features")),
         true, FT::SHAPEFILE},
        {"points as a cloud", 1, shp, QStringLiteral("All files (*)"), std::optional<QString>(QStringLiteral("Pointcloud Feature")), true,
         FT::POINTCLOUD_SHAPEFILE},
        {"question cancelled", 1, shp, QStringLiteral("Shapefile (*.shp)"), std::optional<QString>(), false, FT::DETERMINE},
        {"cloud filter", 1, shp, QStringLiteral("Pointcloud Shapefile (*.shp)"), std::nullopt, true, FT::POINTCLOUD_SHAPEFILE},
        {"lines", 2, shp, QStringLiteral("Shapefile (*.shp)"), std::nullopt, true, FT::DETERMINE},
        {"points from another format", 1, {folder + QStringLiteral("/pts.vs")}, QStringLiteral("All files (*)"), std::nullopt, true,
         FT::DETERMINE},
        {"no file chosen", 1, {}, QString(), std::nullopt, false, FT::DETERMINE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Set for each case, because the choice before has replaced it by its own folder.
        Catalog::getInstance()->setLastUsedUploadFromFilePath(QStringLiteral("/start"));
        prompter->fileListAnswers.push_back({c.files, c.filter});
        if (c.interpretation) prompter->itemAnswers.push_back(*c.interpretation);
        const auto questions = prompter->items.size();
        // A value that is no file type, so a result that was not written is noticed.
        int fileType = -1;
        const QStringList chosen = window->GetFilesForUpload(GT(c.type), {}, QStringLiteral("Upload into x"), &fileType);
        EXPECT_EQ(chosen, c.uploads ? c.files : QStringList());
        // Compared only if files are handed on; after a cancel the type has no meaning.
        if (c.uploads) {
            EXPECT_EQ(fileType, c.fileType);
        }
        EXPECT_EQ(prompter->items.size(), questions + (c.interpretation ? 1 : 0));
        if (c.interpretation) {
            EXPECT_EQ(prompter->items.back().title, QStringLiteral("Select Shapefile interpretation"));
        }
        EXPECT_EQ(prompter->files.back().directory, QStringLiteral("/start"));
        EXPECT_EQ(prompter->files.back().caption, QStringLiteral("Upload into x"));
        // The folder of the first file is remembered for the next upload.
        EXPECT_EQ(Catalog::getInstance()->getLastUsedUploadFromFilePath(), c.files.isEmpty() ? QStringLiteral("/start") : folder);
        prompter->itemAnswers.clear();
    }
}

TEST_F(MainWindowTest, TheUploadMenuSwitchesTheModeAndAsksForArchivesToUnlock) {
    connectAs(QStringLiteral("alice"), QStringLiteral("secret"));
    auto* menu = window->btn_loadObjectToDb->menu();
    ASSERT_NE(menu, nullptr);
    // The menu holds a panel of widgets behind one of its actions, so the actions are searched for
    // the one that carries it.
    UploadMenuWidget* panel = nullptr;
    for (QAction* action : menu->actions())
        if (auto* upload = qobject_cast<UploadMenuAction*>(action)) panel = upload->getWidget();
    ASSERT_NE(panel, nullptr);
    // The switch in the panel writes to this shared object, which the upload reads later. The text
    // of the button has to follow it.
    auto information = Catalog::getInstance()->getGlobalUploadInformation();
    // Makes the choice for new features available by hand, as no writable class is checked in this
    // test.
    panel->setUploadEnabled(true);
    panel->radioButton_uploadFeature->setChecked(true);
    EXPECT_FALSE(information->updateFeatures);
    EXPECT_EQ(window->btn_loadObjectToDb->text(), QStringLiteral("Upload Feature to selection"));
    panel->radioButton_updateFeature->setChecked(true);
    EXPECT_TRUE(information->updateFeatures);
    EXPECT_EQ(window->btn_loadObjectToDb->text(), QStringLiteral("Update Features (key required)"));

    struct Case {
        QMessageBox::StandardButton answer;
        bool asksForFiles;
    };
    for (const auto& c : {Case{QMessageBox::Cancel, false}, Case{QMessageBox::Ok, true}}) {
        SCOPED_TRACE(c.asksForFiles);
        const auto filesBefore = prompter->files.size();
        prompter->answers.push_back(c.answer);
        // Queued in both cases, although only the one with "Ok" asks for files. That is why the
        // list is cleared at the end of the round.
        prompter->fileListAnswers.push_back({});  // the file dialog cancelled: nothing is given back
        panel->pushButton_returnLock->click();
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        EXPECT_EQ(prompter->messages.back().text, QStringLiteral("Unlock a geometries without editing."));
        ASSERT_EQ(prompter->files.size(), filesBefore + (c.asksForFiles ? 1 : 0));
        if (c.asksForFiles) {
            EXPECT_EQ(prompter->files.back().caption, QStringLiteral("Select the archive from file you want to unlock ..."));
            EXPECT_EQ(prompter->files.back().filter, QStringLiteral("KYR file archive (*.xml);;"));
        }
        prompter->fileListAnswers.clear();
    }
}

// "Upload Feature to selection" is offered while a checked class is writable for the user, and
// chosen when it becomes available; without one the menu falls back to updating.
TEST_F(MainWindowTest, CheckingAWritableClassOffersTheUploadOfNewFeatures) {
    auto admin = server->connection("admin", "admin");
    admin->connect();
    const auto owners = admin->GetAllOwners();
    // The owner records carry the ids needed for granting rights. bob is not a member of geology
    // and gets access through these two grants alone.
    const auto bob = std::find_if(owners->begin(), owners->end(), [](const auto& o) { return o->getName() == "bob"; });
    ASSERT_NE(bob, owners->end());
    admin->grantAccessRightOnFeatureClass(*wells, **bob, 1);   // read
    admin->grantAccessRightOnFeatureClass(*faults, **bob, 2);  // read and write
    connectAs(QStringLiteral("bob"), QStringLiteral("builder"));
    ASSERT_GE(rowOf("alice.wells"), 0);
    ASSERT_GE(rowOf("geology.faults"), 0);
    UploadMenuWidget* panel = nullptr;
    for (QAction* action : window->btn_loadObjectToDb->menu()->actions())
        if (auto* upload = qobject_cast<UploadMenuAction*>(action)) panel = upload->getWidget();
    ASSERT_NE(panel, nullptr);
    // Finds the box on each call, since the loads started by the clicks may cause the table to
    // make new ones.
    auto box = [&](const char* name) {
        return qobject_cast<QCheckBox*>(window->tbl_featureList->cellWidget(rowOf(name), 0));
    };
    // Nothing is checked yet, so there is no class the new features could go to.
    EXPECT_FALSE(panel->radioButton_uploadFeature->isEnabled());

    box("alice.wells")->click();  // readable only
    EXPECT_FALSE(panel->radioButton_uploadFeature->isEnabled());
    // Checking a class that can only be read leaves the panel on updating.
    EXPECT_TRUE(panel->radioButton_updateFeature->isChecked());
    // Clicked while the first class still loads: the load of the first leaves the box of the
    // second as its click made it.
    box("geology.faults")->click();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_EQ(box("alice.wells")->checkState(), Qt::Checked);
    EXPECT_EQ(box("geology.faults")->checkState(), Qt::Checked);
    EXPECT_TRUE(panel->radioButton_uploadFeature->isEnabled());
    // The choice is not just enabled but also taken, without a click on the panel.
    EXPECT_TRUE(panel->radioButton_uploadFeature->isChecked());
    EXPECT_EQ(window->btn_loadObjectToDb->text(), QStringLiteral("Upload Feature to selection"));
    // Takes back the only writable class. wells stays checked, which shows that a readable class
    // alone is not enough.
    box("geology.faults")->click();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_FALSE(panel->radioButton_uploadFeature->isEnabled());
    EXPECT_TRUE(panel->radioButton_updateFeature->isChecked());
    EXPECT_EQ(window->btn_loadObjectToDb->text(), QStringLiteral("Update Features (key required)"));
}

TEST_F(MainWindowTest, DroppedFilesAreResolvedByTheUsersChoice) {
    // Before connecting, dragging over the window is refused.
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/x.ts"))});
    // Moves and drops go to the widget that accepted the drag's entry.
    const auto enter = [&](const QPoint& at, QMimeData* data) {
        QDragEnterEvent entered(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &entered);
        return entered.isAccepted();
    };
    EXPECT_TRUE(enter(QPoint(10, 10), &mime));
    // The entry is accepted even before connecting, while the move is refused. So the window keeps
    // following the drag and decides at each position.
    QDragMoveEvent refused(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &refused);
    EXPECT_FALSE(refused.isAccepted());
    // Ends the first drag, so that the second begins with an entry of its own.
    QDragLeaveEvent left;
    QApplication::sendEvent(window.get(), &left);

    connectAs(QStringLiteral("alice"), QStringLiteral("secret"));
    window->show();
    window->ShowTab(QtClientMainWindow::FeatureSelectionTab);
    auto* table = window->tbl_featureList;
    // The rectangle of the row is given in the coordinates of the table's viewport, while the
    // events go to the window; hence the mapping.
    const QPoint overWells =
        table->viewport()->mapTo(window.get(), table->visualRect(table->model()->index(rowOf("alice.wells"), 1)).center());
    ASSERT_TRUE(enter(overWells, &mime));
    QDragMoveEvent over(overWells, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &over);
    EXPECT_TRUE(over.isAccepted());
    // During the drag the row under the mouse is highlighted as the only one, so the user sees
    // where the files would go.
    ASSERT_EQ(table->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(table->selectionModel()->selectedRows().front().row(), rowOf("alice.wells"));

    // Lock archives dropped go back without the question of the menu entry.
    QTemporaryDir dir;
    auto alice = server->connection("alice", "secret");
    alice->connect();
    const std::string path = lockedSessionArchive(dir, *alice, w1->geometryId, "w1");
    QString preselected;
    // Takes the place of the user in the dialog that asks what to do with the files. It notes the
    // preselected class first, which must be the one under the mouse.
    prompter->dialogAnswers.push_back([&](QDialog& dialog) {
        auto* widget = dialog.findChild<ResolveUploadDropWidget*>();
        preselected = widget->comboBox_featureClassSelection->currentText();
        widget->radioButton_returnLock->setChecked(true);
        return int(QDialog::Accepted);
    });
    QMimeData archives;
    archives.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
    ASSERT_TRUE(enter(overWells, &archives));
    // Dropped at the same place as the drag's entry, over wells.
    QDropEvent drop(overWells, Qt::CopyAction, &archives, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &drop);
    EXPECT_EQ(preselected, QStringLiteral("alice.wells"));
    ASSERT_TRUE(waitFor([&] { return idle() && !prompter->messages.empty() && prompter->messages.back().text == QStringLiteral("Unlock done."); }));
    EXPECT_EQ(alice->GetLockInfo(w1->geometryId), nullptr);
    // Goes through all messages, as the question could have come at any time before the final one.
    for (const auto& m : prompter->messages) EXPECT_NE(m.text, QStringLiteral("Unlock a geometries without editing."));

    // An upload into a class the user may not write is refused.
    prompter->dialogAnswers.push_back([&](QDialog& dialog) {
        auto* widget = dialog.findChild<ResolveUploadDropWidget*>();
        widget->radioButton_uploadFilesTo->setChecked(true);
        return int(QDialog::Accepted);
    });
    // horizons belongs to alice, but it is protected, so she cannot write into it although the
    // dialog let her choose the upload.
    window->resolveDroppedFiles({QStringLiteral("/tmp/x.ts")}, rowOf("alice.horizons"));
    EXPECT_EQ(prompter->messages.back().text, QStringLiteral("Access denied. Cannot write into feature class alice.horizons."));
    // A rejected dialog does nothing.
    const auto before = prompter->messages.size();
    window->resolveDroppedFiles({QStringLiteral("/tmp/x.ts")}, -1);
    EXPECT_TRUE(waitFor([&] { return idle(); }));
    EXPECT_EQ(prompter->messages.size(), before);
}

TEST_F(OperationsTest, ThemeColouringWritesEachFeaturesColourFromItsValue) {
    auto admin = server->connection("admin", "admin");
    admin->connect();
    const auto rock = appendRock(*admin);
    // The four properties that receive the colour. Without them there would be no place to write
    // it to.
    for (const char* name : {"color_red", "color_green", "color_blue", "style_transparency"}) {
        TableAttributeDesc colour;
        colour.name = name;
        colour.type = KYR::DataType::Double;
        admin->AppendObjectProperty(*wells, colour, "");
    }
    writeRocks(rock);
    auto alice = server->connection("alice", "secret");
    alice->connect();
    DynamicColorScalePtr theme(new DynamicDiscreteScale);
    theme->setLabel("lithology");
    theme->setRegEx("ROCK");
    theme->setNdvColor({0, 0, 1, 1});
    DCVQuantumPtr sand(new DCVQuantum);
    sand->setValue("sand");
    sand->color = {1, 0, 0, 0.5f};
    // The theme knows sand only; clay and the missing value are left to the no-data colour.
    theme->addValue(sand);
    admin->CreateUpdateDynamicColorScale(theme);

    connectAs(QStringLiteral("alice"), QStringLiteral("secret"));
    window->show();
    ConsoleRecorder warnings;
    auto* table = window->tbl_featureList;
    // The command works on the class of the context menu, so the menu is prepared before each
    // attempt.
    const auto openMenuAt = [&](const char* row) {
        window->prepareContextMenuAtTable(table->visualRect(table->model()->index(rowOf(row), 1)).center());
    };
    // Without a theme chosen nothing is written.
    openMenuAt("alice.wells");
    ASSERT_TRUE(window->action_ApplyThemeAsColor->isEnabled());
    window->action_ApplyThemeAsColor->trigger();
    EXPECT_TRUE(warnings.has(warnings.warnings, "No theme chosen!"));
    // From here on a theme is chosen, so the next attempt fails for another reason: faults has no
    // property that fits.
    Catalog::getInstance()->getThemesModel()->setCurrentTheme(1);
    // A class without a matching property is left alone.
    openMenuAt("geology.faults");
    window->action_ApplyThemeAsColor->trigger();
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    EXPECT_EQ(server->callCount("UpdateObjectPropertyValues"), 1);  // the set-up's

    openMenuAt("alice.wells");
    window->action_ApplyThemeAsColor->trigger();
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    // The one call of the preparation and three from the colouring, since each feature is written
    // by itself.
    EXPECT_EQ(server->callCount("UpdateObjectPropertyValues"), 4);  // one per feature
    struct Case {
        FeatureDescPtr feature;
        double red, green, blue, transparency;
    };
    // "clay" has no value of its own and NULL none at all: both take the no-data colour.
    const Case cases[] = {{w1, 1, 0, 0, 0.5}, {w2, 0, 0, 1, 0}, {w3, 0, 0, 1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.feature->getName());
        const auto stored = alice->GetObjectPropertyValues(*c.feature);
        const auto number = [&](const char* name) { return stored->at(name)->getAs<double>(); };
        EXPECT_DOUBLE_EQ(number("color_red"), c.red);
        EXPECT_DOUBLE_EQ(number("color_green"), c.green);
        EXPECT_DOUBLE_EQ(number("color_blue"), c.blue);
        EXPECT_DOUBLE_EQ(number("style_transparency"), c.transparency);
    }
}

TEST_F(OperationsTest, AGeologicalProfileIsUploadedUnderANewCommitOrItsRefusalShown) {
    auto alice = server->connection("alice", "secret");
    alice->connect();
    auto sections = makeClass(*alice, "sections", wells->getOwner(), GT::Profile);
    connectAs(QStringLiteral("alice"), QStringLiteral("secret"));
    auto profile = boost::make_shared<KYR::Geometry::ClientGeometry>();
    profile->name = "line 7";
    profile->geometryType = GT::Profile;
    profile->vertices = {{0, 0, 0}, {10, 0, 0}, {10, 0, -5}};

    // No id is given, so the profile becomes a new feature. With an id, as in the cases below, it
    // replaces the geometry of that feature.
    window->uploadGeologicalProfile(profile, *sections, "profile line 7", std::nullopt);
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    auto listed = alice->ListAllFeatures(*sections);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front()->getName(), "line 7");
    // The upload opens a commit of its own to hold the change.
    EXPECT_EQ(server->callCount("BeginCommit"), 1);

    struct Case {
        const char* what;
        bool update;
        const char* failing;  // the operation refused, or null
    };
    // One update that succeeds, one new upload refused at the upload itself, and one update
    // refused already at the commit, before any geometry is sent.
    const Case cases[] = {{"update", true, nullptr}, {"refused upload", false, "UploadNewFeature"},
                          {"refused commit", true, "BeginCommit"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.failing) server->failNextWith<ex::KYRRuntimeException>(c.failing, "no space left");
        const auto messages = prompter->messages.size();
        const auto updates = server->callCount("InstantUpdateFeature");
        // The profile is changed in place; the same object is uploaded in each case.
        profile->name = "line 7 revised";
        window->uploadGeologicalProfile(profile, *sections,
                                        "revision", c.update ? std::optional<KYR::Id>(listed->front()->getGeometryId()) : std::nullopt);
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        if (c.failing) {
            ASSERT_EQ(prompter->messages.size(), messages + 1);
            EXPECT_EQ(prompter->messages.back().title, QStringLiteral("Error"));
            EXPECT_TRUE(prompter->messages.back().text.startsWith(
                QStringLiteral("Error during upload of geological profile: ")));
            EXPECT_TRUE(prompter->messages.back().text.contains(QStringLiteral("no space left")));
        } else {
            EXPECT_EQ(prompter->messages.size(), messages);
        }
        // Rises only for the case that succeeds. When the commit is refused the update must not be
        // tried at all.
        EXPECT_EQ(server->callCount("InstantUpdateFeature"), updates + (c.update && !c.failing ? 1 : 0));
    }
    EXPECT_EQ(alice->ListAllFeatures(*sections)->size(), 1u);  // only the first upload added a feature
}

// ---- items of the model trees ---------------------------------------------------------------------------------------

TEST_F(MainWindowTest, ModelTreeItemsShowTheirOwnersAndLoadChildrenOnDemand) {
    connectAs(QStringLiteral("admin"), QStringLiteral("admin"));
    OwnerPtr alice, geology;
    const auto owners = Catalog::getInstance()->getCompleteOwnerList();
    for (const auto& o : *owners) {
        if (o->getName() == "alice") alice = o;
        if (o->getName() == "geology") geology = o;
    }
    ASSERT_TRUE(alice && geology);
    struct OwnerCase {
        OwnerPtr owner;
        QString toolTip;
    };
    // The stand-in sends no creation date; an owner record that has one shows it.
    auto dated = boost::make_shared<Owner>(*geology);
    // A copy, so that the record in the catalog is not changed for others.
    dated->creationDate = "2024-03-01 12:00:00";
    for (const auto& c : {OwnerCase{alice, QStringLiteral("User: alice\n\tType: user")},
                          OwnerCase{geology, QStringLiteral("User: geology\n\tType: group")},
                          OwnerCase{dated, QStringLiteral("User: geology\n\tCreated on: 2024-03-01 12:00:00\n\tType: group")}}) {
        // Built without a parent, as the texts come from the owner record alone.
        FetchableOwnerItem item(nullptr, 0, c.owner);
        EXPECT_EQ(item.data(0, Qt::DisplayRole).toString(), ToQString(c.owner->getName()));
        EXPECT_EQ(item.data(0, Qt::ToolTipRole).toString(), c.toolTip);
        // The item of the feature tree has to give the same text as the one of the model trees,
        // with and without a date.
        FeatureOwnerItem treeItem;
        treeItem.owner = c.owner;
        EXPECT_EQ(treeItem.data(0, Qt::ToolTipRole).toString(), c.toolTip);
        // One placeholder child until the children are loaded.
        EXPECT_EQ(item.childCount(), 1);
        item.setFetched(true);
        EXPECT_EQ(item.childCount(), 0);
    }

    struct ElementCase {
        KYR::Id ownerId;
        bool assigned;
        QString toolTip;
    };
    // The first element belongs to alice, the second to an id that no owner has. The line with the
    // owner is then left out and there is no error.
    for (const auto& c : {ElementCase{alice->getId(), true, QStringLiteral("Element block model\nOwner: alice")},
                          ElementCase{987654, false, QStringLiteral("Element block model")}}) {
        auto element = boost::make_shared<AssignableElement>();
        element->id = 42;
        element->name = "block model";
        element->ownerId = c.ownerId;
        element->assigned = c.assigned;
        FetchableElementItem item(nullptr, 0, element);
        EXPECT_EQ(item.data(0, Qt::ToolTipRole).toString(), c.toolTip);
        EXPECT_EQ(item.data(0, kAssignedRole).toBool(), c.assigned);
        EXPECT_EQ(item.getElementId(), 42);
        EXPECT_EQ(item.getOwnerId(), c.ownerId);
    }
    // An item without an element answers the roles with nothing, but asking it for the id is an
    // error.
    FetchableElementItem empty(nullptr, 0, nullptr);
    EXPECT_FALSE(empty.data(0, Qt::DisplayRole).isValid());
    try {
        empty.getElementId();
        ADD_FAILURE() << "no error without an element";
    } catch (const ex::KYRRuntimeException& e) {
        // The message is only searched for within what(), as that text may contain more than the
        // message.
        EXPECT_NE(std::string(e.what()).find("Item has not element struct (bad pointer)."), std::string::npos);
    }
}

// ---- screenshot ------------------------------------------------------------------------------------------------------------

TEST_F(MainWindowTest, ScreenshotOfTheMainWindowWithAPopulatedTree) {
    connectAs(QStringLiteral("admin"), QStringLiteral("admin"));
    fetchAll();
    window->tab_container->setCurrentIndex(QtClientMainWindow::ConnectTab);
    window->grbbx_dbconfig->setChecked(true);
    window->tlbx_dbconfig->setCurrentIndex(2);
    window->show();
    // Expands all classes, so that the names of the features are on the picture.
    window->treeView_kyrData->expandAll();
    window->treeView_kyrData->resizeColumnToContents(0);
    QCoreApplication::processEvents();
    const QImage image = window->grab().toImage();
    ASSERT_FALSE(image.isNull());
    std::set<QRgb> colours;
    // Looks at each seventh pixel in both directions, which is enough to tell a drawn window from
    // a blank one.
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7) colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 3u);  // not a blank window
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(KYR_GUI_SCREENSHOT_DIR)));
    const QString path = QStringLiteral(KYR_GUI_SCREENSHOT_DIR "/main_window_data_tree.png");
    ASSERT_TRUE(image.save(path));
    EXPECT_TRUE(QFileInfo::exists(path));
    // The expanded tree shows a class's features by name.
    auto* tree = window->treeView_kyrData;
    // Searches all levels, starting at the first row, for the exact text and stops at the first
    // hit.
    const QModelIndexList w1Rows = tree->model()->match(tree->model()->index(0, 0), Qt::DisplayRole, QStringLiteral("w1"), 1,
                                                        Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_EQ(w1Rows.size(), 1);
    // The row has to be in view before a second picture is taken, as the check looks for its text
    // in that picture.
    tree->scrollTo(w1Rows.front());
    QCoreApplication::processEvents();
    EXPECT_TRUE(KYR::ClientGUI::testing::showsCell(window->grab().toImage(), *window, *tree, w1Rows.front(), "w1"));
}

// What the user set in the query dock stays when the classes are read again: after a change to
// one class's features, after all classes were read anew (as when a class was made) and after
// logging on again. The attribute rules, the area typed with its SRS and the spatial filter
// switched on are all still there, and the pages still say that they are active.
TEST_F(OperationsTest, TheQueryDockKeepsWhatTheUserSetWhenTheClassesAreReadAgain) {
    auto admin = server->connection("admin", "admin");
    admin->connect();
    const auto srs = giveWgs84(*admin);
    appendRock(*admin);
    connectAs(QStringLiteral("alice"), QStringLiteral("secret"));
    // The pages of the dock are fetched once and used through all cases. They must therefore stay
    // the same widgets while the classes are read again, even over a new login.
    auto* query = window->queryWidget;
    auto* rules = query->attributeQueryWidget();
    auto* spatial = query->spatialQueryWidget();
    // One way of reading the classes again, with the name under which a failure is reported.
    struct Case {
        const char* seam;
        std::function<void()> readAgain;
    };
    const Case cases[] = {
        {"a class reloaded after a change to its features",
         [&] {
             // Created before the reload, so that the signal cannot be missed. The wait ends when
             // it has come once and no task is left.
             QSignalSpy modified(Catalog::getInstance(), &Catalog::FeaturesModified);
             Catalog::getInstance()->ReloadFeatureClass(*wells);
             ASSERT_TRUE(waitFor([&] { return modified.count() == 1 && idle(); }));
         }},
        {"all classes read anew",
         [&] {
             Catalog::getInstance()->resetFeatureModel();
             ASSERT_TRUE(waitFor([&] { return idle(); }));
         }},
        {"logged on again", [&] { connectAs(QStringLiteral("alice"), QStringLiteral("secret")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seam);
        rules->clearRules();
        auto* attribute = rules->findChild<QComboBox*>(QStringLiteral("comboBoxAttribute"));
        // The entry may have more text after the name, so its beginning is enough. The index is
        // looked up in each case, as the list of attributes may have been rebuilt.
        const int rock = attribute->findText(QStringLiteral("Rock"), Qt::MatchStartsWith);
        ASSERT_GE(rock, 0);
        attribute->setCurrentIndex(rock);
        rules->findChild<QComboBox*>(QStringLiteral("comboBoxValue"))->setEditText(QStringLiteral("sand"));
        rules->findChild<QPushButton*>(QStringLiteral("pushButtonAddQueryRule"))->click();
        ASSERT_EQ(rules->rules().size(), 1u);
        // The rules are compared as JSON text, which covers attribute, operation and value at
        // once.
        const std::string typedRules = rulesToJson(rules->rules());
        const QStringList cells{"0", "2", "0", "3", "-1", "7"};
        // Cell i lies in row i / 2 and column i % 2, so the six numbers fill three rows of minimum
        // and maximum: 0 to 2, 0 to 3 and -1 to 7. The box at the end lists them in the same
        // order.
        for (int i = 0; i < 6; ++i) spatial->tableMinMax->item(i / 2, i % 2)->setText(cells[i]);
        spatial->comboBoxSrs->selectItem(*srs);
        spatial->activate();

        // The steps contain ASSERTs, which only leave the step. The wrapper ends the test if one
        // failed, because the comparison would then be meaningless.
        ASSERT_NO_FATAL_FAILURE(c.readAgain());
        QCoreApplication::processEvents();

        // Everything that was set is compared with what was typed, and the titles of the pages
        // have to say that the filters are in force.
        EXPECT_EQ(rulesToJson(rules->rules()), typedRules);
        QStringList shown;
        for (int i = 0; i < 6; ++i) shown << spatial->tableMinMax->item(i / 2, i % 2)->text();
        EXPECT_EQ(shown, cells);
        ASSERT_TRUE(spatial->comboBoxSrs->getSelectedItem());
        EXPECT_EQ(spatial->comboBoxSrs->getSelectedItem()->getId(), srs->getId());
        EXPECT_TRUE(spatial->isActive());
        EXPECT_EQ(query->toolBox()->itemText(1), QStringLiteral("Feature Attribute Filter (active)"));
        EXPECT_EQ(query->toolBox()->itemText(2), QStringLiteral("Spatial Filter (active)"));
        // The typed cells must still be usable as input. The check turns them into the limiter
        // that a download would receive.
        ASSERT_TRUE(query->validateAreaLimiterInput());
        const auto area = query->getAreaLimiter();
        ASSERT_TRUE(area && area->area.boundingBox);
        EXPECT_EQ(area->area.boundingBox->box, (KYR::Geometry::KYRbox{0, 2, 0, 3, -1, 7}));
    }
}

TEST_F(OperationsTest, TheQueryDockFiltersTheClassTableAndLimitsDownloads) {
    auto admin = server->connection("admin", "admin");
    admin->connect();
    const auto srs = giveWgs84(*admin);
    auto* query = window->queryWidget;
    ASSERT_NE(query, nullptr);
    EXPECT_EQ(window->dockWidgetQueryDialog->widget(), query);
    EXPECT_TRUE(window->dockWidgetQueryDialog->isHidden());
    // Before a connection there are no classes and so no state to filter by. After the login it
    // must exist, although the dock has not been opened.
    EXPECT_EQ(query->getFeatureClassFilterState(), nullptr);
    connectAs(QStringLiteral("alice"), QStringLiteral("secret"));
    ASSERT_NE(query->getFeatureClassFilterState(), nullptr) << "prepared once the connection is";
    EXPECT_FALSE(offeredAsUnavailable(window->action_showQuery));

    // the filter button shows the dock on the class filter, whose changes filter the table
    auto* button = window->btn_filterFeatureClassTable;
    EXPECT_TRUE(button->isEnabled());
    // Another page is put in front, so that the click can be seen to bring the class filter
    // forward.
    query->toolBox()->setCurrentIndex(1);
    button->click();
    EXPECT_FALSE(window->dockWidgetQueryDialog->isHidden());
    EXPECT_EQ(query->toolBox()->currentIndex(), 0);
    // The getter gives the state for reading only. The test changes it in place and hands it back
    // through setState(), which stands for the user's clicks in the widget.
    auto* state = const_cast<FeatureClassFilterState*>(query->getFeatureClassFilterState());
    for (auto& owner : state->owners) owner.isEnabled = owner.value != QStringLiteral("geology");
    query->featureClassFilterWidget()->setState(state);
    std::set<std::string> shown;
    for (int row = 0; row < window->tbl_featureList->rowCount(); ++row)
        if (!window->tbl_featureList->isRowHidden(row)) shown.insert(window->tbl_featureList->item(row, 1)->text().toStdString());
    EXPECT_EQ(shown, (std::set<std::string>{"alice.wells"})) << "horizons has no SRS, so any criterion hides it";
    EXPECT_EQ(button->styleSheet(), QStringLiteral("background-color: #9fe2bf"));

    // "Inside Spatial Filter Area" shows the spatial page switched on; its input is checked for downloads
    window->dockWidgetQueryDialog->hide();
    // Ticking this box must open the dock, choose the spatial page and switch the filter on; the
    // three checks that follow stand for these.
    window->selectionWidget->cbx_filterInside->setChecked(true);
    EXPECT_FALSE(window->dockWidgetQueryDialog->isHidden());
    EXPECT_EQ(query->toolBox()->currentIndex(), 2);
    auto* spatial = query->spatialQueryWidget();
    EXPECT_TRUE(spatial->isActive());
    DownloadInformation information;
    // The cells are still empty, so there is no area and the download may not start. The message
    // asks for numbers in all fields.
    EXPECT_FALSE(window->setDownloadInformation(information));
    ASSERT_FALSE(prompter->messages.empty());
    EXPECT_EQ(prompter->messages.back().text, "Please provide valid double values for all fields");
    const char* cells[] = {"0", "2", "0", "3", "-1", "7"};
    for (int i = 0; i < 6; ++i) spatial->tableMinMax->item(i / 2, i % 2)->setText(QString::fromLatin1(cells[i]));
    spatial->comboBoxSrs->selectItem(*srs);
    // The same call succeeds once the cells and the SRS are filled in, so the refusal left nothing
    // behind.
    ASSERT_TRUE(window->setDownloadInformation(information));
    ASSERT_TRUE(information.areaLimiter && information.areaLimiter->area.boundingBox);
    EXPECT_EQ(information.areaLimiter->area.boundingBox->box, (KYR::Geometry::KYRbox{0, 2, 0, 3, -1, 7}));
    // a locking download needs a border width
    window->selectionWidget->cbx_doLock->setChecked(true);
    window->selectionWidget->checkBoxWriteObjectArchive->setChecked(true);
    prompter->messages.clear();
    EXPECT_FALSE(window->setDownloadInformation(information));
    // The messages were cleared just before, so this means that one box came and not one for each
    // missing thing.
    ASSERT_EQ(prompter->messages.size(), 1u);
    EXPECT_EQ(prompter->messages[0].title, "Missing border size");
    EXPECT_EQ(prompter->messages[0].text, "Please provide a border size value > 0.0");
    spatial->doubleSpinBoxBorderSize->setValue(10);
    EXPECT_TRUE(window->setDownloadInformation(information));
    EXPECT_EQ(information.areaLimiter->safeAreaWidth, std::optional<double>(10));
    // without the spatial filter a download has no area limit
    window->selectionWidget->cbx_doLock->setChecked(false);
    // The information still holds the limiter of the previous call. It has to be removed, or a
    // download without the filter would be cut to the old area.
    spatial->deactivate();
    EXPECT_TRUE(window->setDownloadInformation(information));
    EXPECT_FALSE(information.areaLimiter);
}

TEST_F(MainWindowTest, AConnectionSetsUpTheSelectorListsAndThePropertyDescriptionsOpenFromTheModelsTab) {
    connectAs(QStringLiteral("alice"), QStringLiteral("secret"));
    auto* lists = window->findChild<SelectorListsWidget*>(QStringLiteral("selectorLists"));
    ASSERT_TRUE(lists);
    ASSERT_EQ(lists->tabs()->count(), 2);
    EXPECT_EQ(lists->tabs()->tabText(0), QStringLiteral("Elements"));
    EXPECT_EQ(lists->tabs()->tabText(1), QStringLiteral("Features"));
    QString title;
    // Answers the dialog with a rejection and notes its title, which is enough to know that the
    // right one opened.
    prompter->dialogAnswers.push_back([&title](QDialog& d) {
        title = d.windowTitle();
        return int(QDialog::Rejected);
    });
    ASSERT_TRUE(window->btn_managePropertyDescriptions->isEnabled());
    window->btn_managePropertyDescriptions->click();
    EXPECT_EQ(title, QStringLiteral("Manage property descriptions"));
    // Delivers the deletion that was posted when the dialog ended, so that no dialog remains as a
    // child of the window.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window->findChildren<ManagePropertyDescriptionsDialog*>().isEmpty());
}

// The commits tab shows the connection's commit log and follows its active commit.
TEST_F(MainWindowTest, TheCommitsTabSelectsTheActiveCommitWheneverItMoves) {
    connectAs(QStringLiteral("alice"), QStringLiteral("secret"));
    auto* commits = window->findChild<CommitsWidget*>(QStringLiteral("commitListWidget"));
    ASSERT_TRUE(commits);
    // At least two commits are needed, as the test moves the active one from one row to another.
    // The model is set after the login, hence the check that it is there.
    ASSERT_TRUE(waitFor([&] { return commits->commitModel() && commits->commitModel()->rowCount() >= 2; }));
    auto* global = Catalog::getInstance()->getGlobalCommitLogModel();
    // The tab shows the catalog's own log and not a copy, so a change of the active commit made
    // elsewhere reaches it.
    ASSERT_EQ(commits->commitModel(), global);
    // Gives the key of the selected row or -1 without a selection. The view may sort through a
    // proxy, and then its row has to be mapped back before the log model can name the commit.
    auto selectedKey = [&]() -> KYR::Id {
        const auto rows = commits->tbl_commits->selectionModel()->selectedRows();
        if (rows.isEmpty()) return -1;
        auto* proxy = qobject_cast<QSortFilterProxyModel*>(commits->tbl_commits->model());
        return global->ItemFromIndex(proxy ? proxy->mapToSource(rows.front()) : rows.front())->getKey();
    };
    // The last row first and then row 0, so the selection has to move at least once, whatever was
    // selected at the start.
    for (int row : {global->rowCount() - 1, 0}) {
        const KYR::Id key = global->ItemFromIndex(global->index(row, 0))->getKey();
        global->setActiveCommit(key);
        // Compared without a wait: the selection follows in the same call that sets the active
        // commit.
        EXPECT_EQ(selectedKey(), key) << row;
    }
}

}  // namespace
