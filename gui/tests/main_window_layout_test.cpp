// The main window on a small screen: at 800×600, and at the smallest size it lets itself be made,
// every control of every tab is in view or can be scrolled into view, and shows whole; the window
// opens at a size that fits the screen; the theme box of the Models tab keeps its own height however
// tall the window is; in a window manager's frame on an 800x600 X screen, the frame, the tabs and
// the docks stay on the screen.

#include "kyr_gui/frame/window_fit.h"
#include "kyr_gui/admin/access_rights.h"
#include "kyr_gui/admin/user_admin.h"
#include "kyr_gui/colors/color_scale_selector.h"
#include "kyr_gui/colors/color_schemes.h"
#include "kyr_gui/feature_classes/featureclass_editor.h"
#include "kyr_gui/feature_classes/object_properties.h"
#include "kyr_gui/frame/commit_views.h"
#include "kyr_gui/frame/srs_widgets.h"
#include "kyr_gui/model_tree/diva_tree_view.h"
#include "kyr_gui/model_tree/selector_lists.h"
#include "kyr_gui/queries/query_filter_dialogs.h"
#include "kyr_gui/sections/section_designer.h"
#include "kyr_gui/upload/profile_browser.h"
#include "kyr_gui/upload/upload_wizard.h"
#include "kyr_gui/colors/color_map_editor.h"
#include "kyr_gui/colors/color_scale_editor.h"
#include "kyr_gui/feature_classes/fcd_import.h"
#include "kyr_gui/feature_classes/featureclass_dialogs.h"
#include "kyr_gui/feature_classes/featureclass_filter_widget.h"
#include "kyr_gui/feature_classes/srs_dialogs.h"
#include "kyr_gui/frame/about_dialog.h"
#include "kyr_gui/frame/srs_creation.h"
#include "kyr_gui/model_tree/prova_dialog.h"
#include "kyr_gui/sections/segy_plots.h"
#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/frame/task_view.h"
#include "kyr_gui/main_window/main_window.h"

#include "kyr_api-3/fake_network.h"

#include "screenshot_support.h"
#include "class_table_support.h"
#include "support.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QAction>
#include <QDockWidget>
#include <QStatusBar>
#include <QGroupBox>
#include <QGuiApplication>
#include <QTest>
#include <QHeaderView>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QScreen>
#include <QPointer>
#include <QMessageBox>
#include <QTimer>
#include <QRegularExpression>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolBox>
#include <QToolButton>

#include <gtest/gtest.h>

#include "dialog_walk.h"
#include "user_driver.h"

#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <chrono>
#include <thread>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::PrompterScope;
using namespace KYR::ClientGUI::testing;
using KYR::ClientGUI::testing::waitFor;
using GT = KYR::Geometry::GeometryTypes;

bool isControl(const QWidget* w) {
    if (qobject_cast<const QScrollBar*>(w) || qobject_cast<const QHeaderView*>(w)) return false;
    // A dock's float and close buttons, which Qt sizes to the style's title bar.
    if (w->objectName().startsWith(QLatin1String("qt_dockwidget_"))) return false;
    return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLineEdit*>(w) ||
           qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
           qobject_cast<const QAbstractItemView*>(w);
}

/// The controls a person works with on `page` that are shown there: buttons, fields, boxes and
/// views, without the parts that belong to another control (a combo box's field, a view's header).
std::vector<QWidget*> controlsOf(QWidget& page) {
    std::vector<QWidget*> controls;
    for (QWidget* w : page.findChildren<QWidget*>()) {
        if (!isControl(w) || !w->isVisibleTo(&page)) continue;
        bool part = false;
        for (QWidget* up = w->parentWidget(); up && up != &page; up = up->parentWidget())
            part = part || isControl(up) || qobject_cast<QTabBar*>(up);
        if (!part) controls.push_back(w);
    }
    return controls;
}

/// Why `control` cannot be used in `window` as it is laid out now, scrolled into view by the
/// scroll area around it (if any); empty when it can.
std::string unreachable(QWidget& window, QWidget& control) {
    // Every scroll area around it, from the inside out, shows the whole control (Qt's
    // ensureWidgetVisible shows only an input field's cursor).
    for (QWidget* up = control.parentWidget(); up && up != &window; up = up->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(up); area && area->widget()) {
            const QPoint centre = control.mapTo(area->widget(), control.rect().center());
            area->ensureVisible(centre.x(), centre.y(), control.width() / 2 + 1, control.height() / 2 + 1);
        }
    const std::string name = control.objectName().isEmpty() ? control.metaObject()->className()
                                                             : control.objectName().toStdString();
    const QRect whole(control.mapTo(&window, QPoint(0, 0)), control.size());
    QRect visible = whole;
    const QString by = KYR::ClientGUI::testing::cutOff(window, control, visible);
    if (qobject_cast<QAbstractItemView*>(&control)) {
        // A view scrolls its own content: it needs room for a few rows, not all of itself.
        if (visible.height() < 60 || visible.width() < 100)
            return name + " shows only " + std::to_string(visible.width()) + "x" + std::to_string(visible.height()) +
                   " px (cut by " + by.toStdString() + ")";
        return {};
    }
    // A field stretched wider than the scrolled view around it is usable while the view shows its
    // whole height and at least the width it needs.
    const bool field = qobject_cast<QLineEdit*>(&control) || qobject_cast<QComboBox*>(&control);
    if (field && visible.height() == whole.height() && visible.width() >= control.minimumSizeHint().width() &&
        visible.width() < whole.width())
        return {};
    if (visible != whole) return name + " is cut off by " + by.toStdString();
    if (!window.rect().contains(whole)) return name + " lies outside the window";
    // A button narrower than its text and icon shows them cut.
    const int wanted = qobject_cast<QAbstractButton*>(&control) ? control.sizeHint().width()
                                                                  : control.minimumSizeHint().width();
    if (control.width() < wanted)
        return name + " is " + std::to_string(control.width()) + " px wide, needs " + std::to_string(wanted);
    if (control.height() < control.minimumSizeHint().height())
        return name + " is " + std::to_string(control.height()) + " px tall, needs " +
               std::to_string(control.minimumSizeHint().height());
    return {};
}

class MainWindowLayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = FakeServer::create();
        server->addUser("alice", "secret");
        auto alice = server->connection("alice", "secret");
        alice->connect();
        OwnerPtr owner;
        const auto owners = alice->GetOwners();
        for (const auto& o : *owners)
            if (!o->getIsGroup()) owner = o;
        for (const char* name : {"wells", "faults", "horizons", "surfaces"}) {
            FeatureClassDetailedDesc cls;
            cls.name = name;
            cls.owner = owner;
            cls.setGeomtype(GT::PointSet);
            alice->CreateFeatureClass(cls);
        }
        previous = NetworkInterface::setConnectionFactory(
            [s = server](const EndPointPtr& endPoint) { return NetworkPtr(new FakeNetwork(s, endPoint)); });
        window = std::make_unique<QtClientMainWindow>();
        Catalog::getInstance()->setMainWidget(window.get());
    }

    void TearDown() override {
        waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; });
        window.reset();
        Catalog::getInstance()->dropConnections();
        Catalog::getInstance()->setMainWidget(nullptr);
        NetworkInterface::setConnectionFactory(previous);
    }

    void connect() {
        window->edt_host->setText(QStringLiteral("localhost"));
        window->cbx_Cert->setChecked(false);
        window->edt_HTTPUSR->setText(QStringLiteral("alice"));
        window->edt_HTTPPWD->setText(QStringLiteral("secret"));
        window->btn_connect->click();
        ASSERT_TRUE(waitFor([&] {
            return !window->isConnectionStateDisabled() && TaskManager::getInstance()->runningTaskCount() == 0 &&
                   window->isEnabled() && window->tbl_featureList->rowCount() == 4;
        }));
    }

    /// Shows the window at `size` with tab `tab` current and lays it out.
    void showAt(QSize size, int tab) {
        window->show();
        window->resize(size);
        window->tab_container->setCurrentIndex(tab);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    /// The reasons why controls of the current tab cannot be used at the window's size.
    std::vector<std::string> problemsOfCurrentTab() {
        std::vector<std::string> problems;
        QWidget& page = *window->tab_container->currentWidget();
        for (QWidget* control : controlsOf(page))
            if (auto why = unreachable(*window, *control); !why.empty()) problems.push_back(why);
        return problems;
    }

    FakeServerPtr server;
    NetworkInterface::ConnectionFactory previous;
    PrompterScope prompter;
    std::unique_ptr<QtClientMainWindow> window;
};

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) out += line + "\n";
    return out;
}

TEST_F(MainWindowLayoutTest, At800x600AndAtItsSmallestEveryControlOfEveryTabCanBeReachedAndShowsWhole) {
    connect();
    // The database panel open, so that its pages count too.
    window->grbbx_dbconfig->setChecked(true);
    // Asked for 400x300 the window stops at the smallest size at which all of it still works.
    for (const QSize asked : {QSize(800, 600), QSize(400, 300)}) {
        SCOPED_TRACE("asked for " + std::to_string(asked.width()) + "x" + std::to_string(asked.height()));
        for (int tab = 0; tab < window->tab_container->count(); ++tab) {
            SCOPED_TRACE(window->tab_container->tabText(tab).toStdString());
            showAt(asked, tab);
            if (asked == QSize(800, 600)) {
                // The window with its frame takes the 800x600 screen.
                ASSERT_EQ(window->frameGeometry().size(), asked) << "the window does not go down to 800x600";
            }
            if (tab == QtClientMainWindow::ConnectTab) {
                for (int page = 0; page < window->tlbx_dbconfig->count(); ++page) {
                    SCOPED_TRACE(window->tlbx_dbconfig->itemText(page).toStdString());
                    window->tlbx_dbconfig->setCurrentIndex(page);
                    QCoreApplication::processEvents();
                    EXPECT_EQ(joined(problemsOfCurrentTab()), "");
                }
                window->tlbx_dbconfig->setCurrentIndex(0);
            } else {
                EXPECT_EQ(joined(problemsOfCurrentTab()), "");
            }
        }
        // The status row keeps its buttons in the window.
        for (QWidget* w : std::initializer_list<QWidget*>{window->btn_abort, window->btn_about})
            EXPECT_EQ(unreachable(*window, *w), "");
    }
}

TEST_F(MainWindowLayoutTest, At800x600TheScreenShowsTheClassRowsAndTheButtonsBelowThem) {
    connect();
    showAt(QSize(800, 600), QtClientMainWindow::FeatureSelectionTab);
    const QImage shot = KYR::ClientGUI::testing::screenshot(*window, QStringLiteral("main_window_800x600.png"));
    EXPECT_EQ(KYR::ClientGUI::testing::rowsShown(shot, *window, *window->tbl_featureList), 4);
    EXPECT_TRUE(KYR::ClientGUI::testing::showsText(shot, *window, *window->btn_refreshFeatureList, QStringLiteral("&Refresh")));
    EXPECT_TRUE(KYR::ClientGUI::testing::showsText(shot, *window, *window->btn_addFeatureClass,
                                                   QStringLiteral("Add Feature Class ... ")));
}

TEST_F(MainWindowLayoutTest, TheWindowOpensWithinTheScreenAndGoesDownTo800x600) {
    QtClientMainWindow& fresh = *window;
    const QRect screen = fresh.screen()->availableGeometry();
    EXPECT_LE(fresh.width(), screen.width());
    EXPECT_LE(fresh.height(), screen.height());
    // It opens no smaller than its content asks for, as far as the screen allows with the frame.
    const QSize frameExtra = fresh.frameGeometry().size() - fresh.size();
    const QSize wanted = fresh.sizeHint().boundedTo(screen.size() - frameExtra);
    EXPECT_GE(fresh.width(), wanted.width());
    EXPECT_GE(fresh.height(), wanted.height());
    EXPECT_LE(fresh.minimumSizeHint().width(), 800);
    EXPECT_LE(fresh.minimumSizeHint().height(), 600);
    fresh.show();
    fresh.move(screen.topLeft());
    QCoreApplication::processEvents();
    const QRect frame = fresh.frameGeometry();
    EXPECT_TRUE(screen.contains(frame)) << "the window (" << frame.width() << "x" << frame.height() << " at " << frame.x()
                                        << "," << frame.y() << ") reaches past the screen (" << screen.width() << "x"
                                        << screen.height() << ")";
}

TEST_F(MainWindowLayoutTest, TheModelsTabsThemeBoxKeepsItsOwnHeight) {
    connect();
    for (const QSize size : {QSize(800, 600), QSize(1000, 900), QSize(1600, 1200)}) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        showAt(size, QtClientMainWindow::ModelsTab);
        auto* box = window->widget_themesTabModels;
        ASSERT_TRUE(box->isVisible());
        EXPECT_LE(box->height(), box->sizeHint().height() + 4);
        EXPECT_GE(box->height(), box->minimumSizeHint().height());
    }
}

TEST_F(MainWindowLayoutTest, At800x600EveryControlOfEachDockCanBeReachedAndShowsWhole) {
    connect();
    struct Dock {
        const char* name;
        QDockWidget* dock;
    };
    const Dock docks[] = {{"feature selection", window->dockWidget_selection},
                          {"feature query", window->dockWidgetQueryDialog},
                          {"task manager", window->dockWidget_taskManager}};
    for (const auto& d : docks) {
        SCOPED_TRACE(d.name);
        showAt(QSize(800, 600), QtClientMainWindow::FeatureSelectionTab);
        d.dock->show();
        QCoreApplication::processEvents();
        // A dock shown grows the window for it; the window fits itself into the screen again.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_EQ(window->frameGeometry().size(), QSize(800, 600)) << window->width() << "x" << window->height() << ", the dock needs at least "
                                                   << d.dock->minimumSizeHint().width() << "x" << d.dock->minimumSizeHint().height();
        std::vector<std::string> problems;
        // Each page of a dock's tool box in turn (the query panel's rules and its spatial filter).
        std::vector<QToolBox*> boxes;
        for (auto* box : d.dock->findChildren<QToolBox*>())
            if (box->isVisible()) boxes.push_back(box);
        const int pages = boxes.empty() ? 1 : boxes.front()->count();
        for (int page = 0; page < pages; ++page) {
            if (!boxes.empty()) boxes.front()->setCurrentIndex(page);
            QCoreApplication::processEvents();
            for (QWidget* control : controlsOf(*d.dock))
                if (auto why = unreachable(*window, *control); !why.empty()) problems.push_back(why);
        }
        EXPECT_EQ(joined(problems), "");
        // The class table beside the dock keeps room for its rows.
        EXPECT_EQ(unreachable(*window, *window->tbl_featureList), "");
        d.dock->hide();
    }
}

// With a dock beside the tabs, the Connect tab still fits: its fields and its Connect button show
// without scrolling sideways, whatever the other tabs need.
TEST_F(MainWindowLayoutTest, At800x600WithADockOpenTheConnectTabShowsItsConnectButtonWithoutScrollingSideways) {
    auto* tabs = window->findChild<QScrollArea*>(QStringLiteral("scrollArea_tabs"));
    ASSERT_NE(tabs, nullptr);
    for (QDockWidget* dock : {window->dockWidget_selection, window->dockWidgetQueryDialog, window->dockWidget_taskManager}) {
        SCOPED_TRACE(dock->windowTitle().toStdString());
        showAt(QSize(800, 600), QtClientMainWindow::ConnectTab);
        dock->show();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_EQ(tabs->horizontalScrollBar()->maximum(), 0)
            << "the tabs need " << tabs->widget()->minimumSizeHint().width() << " px, have " << tabs->viewport()->width();
        const QRect button(window->btn_connect->mapTo(tabs->viewport(), QPoint(0, 0)), window->btn_connect->size());
        EXPECT_TRUE(tabs->viewport()->rect().contains(button))
            << "the Connect button at x " << button.x() << ".." << button.right() << " in a view " << tabs->viewport()->width() << " px wide";
        EXPECT_EQ(joined(problemsOfCurrentTab()), "");
        dock->hide();
    }
}

/// Calls `visit` once for each page of `dialog` that shows at a time: each page of its first tool
/// box, and for a window with docks each dock raised in turn (tabified docks show one at a time).
void forEachPage(QWidget& dialog, const std::function<void()>& visit) {
    std::vector<QDockWidget*> docks;
    if (qobject_cast<QMainWindow*>(&dialog))
        for (auto* dock : dialog.findChildren<QDockWidget*>())
            if (dock->toggleViewAction()->isChecked()) docks.push_back(dock);  // open, maybe under another's tab
    std::vector<QToolBox*> boxes;
    for (auto* box : dialog.findChildren<QToolBox*>())
        if (box->isVisible()) boxes.push_back(box);
    const int pages = boxes.empty() ? 1 : boxes.front()->count();
    for (int page = 0; page < pages; ++page) {
        if (!boxes.empty()) boxes.front()->setCurrentIndex(page);
        QCoreApplication::processEvents();
        if (docks.empty()) visit();
        for (auto* dock : docks) {
            dock->raise();
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
            visit();
        }
    }
}

/// The controls of `dialog` that show now: those of a dock under another's tab are left out (the
/// window keeps such a dock visible, out of its own area).
std::vector<QWidget*> shownControlsOf(QWidget& dialog) {
    std::vector<QWidget*> shown;
    for (QWidget* control : controlsOf(dialog)) {
        bool tabbedAway = false;
        for (QWidget* up = control->parentWidget(); up && up != &dialog; up = up->parentWidget())
            if (auto* dock = qobject_cast<QDockWidget*>(up); dock && !dock->isFloating())
                tabbedAway = tabbedAway || !dialog.rect().intersects(QRect(dock->mapTo(&dialog, QPoint(0, 0)), dock->size()));
        if (control->isVisible() && !tabbedAway) shown.push_back(control);
    }
    return shown;
}

/// Every dialog a user can open from the main window, made over the fixture's server as alice (and
/// the administrator where the dialog needs one); `profileUpload` runs the geological profile
/// upload's own entry, which shows its dialog through the prompter.
struct DialogTable {
    struct Case {
        const char* name;
        std::function<QWidget*(QWidget*)> make;  // a dialog, or a window of its own
    };
    std::vector<Case> cases;
    std::function<void()> profileUpload;
    NetworkPtr admin, alice;
    FeatureDescPtr feature;
    boost::shared_ptr<FeatureClassDetailedDesc> profileClass;
};

DialogTable dialogTable(FakeServerPtr server, QtClientMainWindow& window) {
    DialogTable t;
    t.admin = server->connection("admin", "admin");
    t.admin->connect();
    // The user's own feature and profile class, as the catalog lists them.
    t.alice = server->connection("alice", "secret");
    t.alice->connect();
    OwnerPtr owner;
    const auto owners = t.alice->GetOwners();
    for (const auto& o : *owners)
        if (!o->getIsGroup()) owner = o;
    FeatureClassDetailedDesc pointClass;
    pointClass.name = "logs";
    pointClass.owner = owner;
    pointClass.setGeomtype(GT::PointSet);
    FeatureClassDescPtr logs = t.alice->CreateFeatureClass(pointClass);
    KYR::Geometry::ClientGeometry point;
    point.name = "w1";
    point.geometryType = GT::PointSet;
    point.vertices = {{1, 2, 3}};
    t.feature = t.alice->UploadNewFeature(point, *logs, KYR::kInvalidId, false);
    t.feature->featureClass = logs;
    FeatureClassDetailedDesc sections;
    sections.name = "sections";
    sections.owner = owner;
    sections.setGeomtype(GT::Profile);
    for (const char* name : {"Position Line", "Horizon", "Fault"}) {
        auto k = boost::make_shared<SubfeatureKind>();
        k->name = name;
        k->required = true;
        k->geometryType = GT::MultiLine;
        sections.subfeatureKinds.push_back(k);
    }
    const auto created = t.alice->CreateFeatureClass(sections);
    t.profileClass = boost::make_shared<FeatureClassDetailedDesc>(sections);
    t.profileClass->id = created->id;
    t.profileClass->owner = created->owner;
    Catalog::getInstance()->resetFeatureModel();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    // The SEG-Y cube that the upload wizard shows with its SRS row, its settings and its overview.
    auto segy = boost::make_shared<KYR::Geometry::FileWrappingGeometry>(GT::Segy3D, KYR::Geometry::IFileSerialisable::SEGY);
    segy->name = "cube.sgy";
    segy->segySettings = boost::make_shared<SEGYInfo>();
    FeatureClassDetailedDesc cubes;
    cubes.name = "cubes";
    cubes.owner = owner;
    cubes.setGeomtype(GT::Segy3D);
    const auto cubeClass = t.alice->CreateFeatureClass(cubes);
    Catalog::getInstance()->resetFeatureModel();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    const NetworkPtr admin = t.admin, alice = t.alice;
    const FeatureDescPtr feature = t.feature;
    t.cases = {
        {"commits", [](QWidget* p) { return new CommitsDialog(p); }},
        {"feature class", [](QWidget* p) { return new EditFeatureClassDialog(p); }},
        {"add feature class",
         [alice](QWidget* p) {
             auto groups = boost::make_shared<boost::ptr_vector<Group>>();
             const auto mine = alice->GetGroupsByCurrentUser();
             for (const auto& g : *mine)
                 if (g) groups->push_back(new Group(*g));
             return new dia_addFeatureclass(p, groups, alice->getUserName());
         }},
        {"access rights", [](QWidget* p) { return new ManageAccessRightsDialog(p); }},
        {"colour schemes", [](QWidget* p) { return new ManageColorSchemesDialog(p); }},
        {"colour maps", [](QWidget* p) { return new EditColorMapsDialog(p); }},
        {"colour scales", [](QWidget* p) { return new EditColorScalesDialog(p); }},
        {"SRS table", [](QWidget* p) { return new SRSTableDialog(p); }},
        {"new SRS", [](QWidget* p) { return new AddSRSDialog(p); }},
        {"class SRS transformation", [](QWidget* p) { return new DialogTransformSrsFeatureClass(p); }},
        {"selector lists", [](QWidget* p) { return new SelectorListsDialog(p); }},
        {"model tree", [](QWidget* p) { return new ModelTreeDialog(p); }},
        {"property descriptions", [](QWidget* p) { return new ManagePropertyDescriptionsDialog(p); }},
        {"query filters", [](QWidget* p) { return new ManageQueryFiltersDialog(p); }},
        {"class filter", [](QWidget* p) { return new FeatureClassFilterDialog(p); }},
        {"class export", [](QWidget* p) { return new SelectFeatureClassDetailedDescDialog(p); }},
        {"user assignment", [admin](QWidget* p) { return new UserAssignmentDialog(p, admin, admin); }},
        {"new user", [admin](QWidget* p) { return new CreateUserDialog(p, admin); }},
        {"new group", [admin](QWidget* p) { return new CreateGroupDialog(p, admin); }},
        {"section designer", [](QWidget* p) { return new GetSliceParameterDialog(p); }},
        {"SEG-Y plots", [](QWidget* p) { return new SegySettingsPlotsDialog(p); }},
        {"object properties", [alice, feature](QWidget* p) { return new Dialog_ModifyObjectProperties(p, alice, *feature); }},
        {"about", [](QWidget* p) { return new KYR::AppLauncher::dia_AboutKYR(p); }},
        {"upload wizard with a SEG-Y cube",
         [segy, cubeClass](QWidget* p) {
             auto* wizard = new UploadWizard2(p);
             auto list = boost::make_shared<UploadGeometryList>();
             list->emplace_back(boost::make_shared<UploadTargetInformation>(*cubeClass), segy);
             wizard->setGeometries(list);
             return wizard;
         }},
    };
    const auto profileClass = t.profileClass;
    t.profileUpload = [profileClass, &window] {
        EXPECT_FALSE(BrowseGeologicalProfileWidget::getGeologicalProfileInfo(profileClass, &window));
    };
    return t;
}

TEST_F(MainWindowLayoutTest, TheDialogsOfTheMainWindowOpenWithinAnEightHundredBySixHundredScreen) {
    connect();
    DialogTable table = dialogTable(server, *window);
    const QRect screen = window->screen()->availableGeometry();
    ASSERT_EQ(screen.size(), QSize(800, 600)) << "the offscreen screen is not 800x600";
    const auto check = [&](QWidget& dialog) {
        dialog.show();
        dialog.move(screen.topLeft());
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        const QRect frame = dialog.frameGeometry();
        EXPECT_TRUE(screen.contains(frame)) << frame.width() << "x" << frame.height();
        std::vector<std::string> problems;
        forEachPage(dialog, [&] {
            for (QWidget* control : shownControlsOf(dialog))
                if (auto why = unreachable(dialog, *control); !why.empty()) problems.push_back(why);
        });
        EXPECT_EQ(joined(problems), "");
        dialog.close();
    };
    for (const auto& c : table.cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QWidget> dialog(c.make(window.get()));
        check(*dialog);
    }
    // The geological profile upload as its entry opens it, for a class with three kinds of lines.
    // The class's features are loaded first, as the tree holds them once they were shown: the
    // dialog opens with its list of features to update filled. (The scripted dialog takes the
    // answers of what the dialog read before it is shown, which no shown dialog does.)
    KYR::ClientGUI::Catalog::getInstance()->getFeatureModel()->fetchFeaturesThen(
        {table.profileClass->id}, window.get(), [](const KYR::ClientGUI::ServerAnswer& answer) { EXPECT_TRUE(answer.ok()); });
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    bool shown = false;
    prompter->dialogAnswers.push_back([&](QDialog& dialog) {
        SCOPED_TRACE("geological profile upload");
        shown = true;
        check(dialog);
        return int(QDialog::Rejected);
    });
    table.profileUpload();
    EXPECT_TRUE(shown);
}

/// Why `control`, scrolled into view in `window`, is not wholly on `screen`; empty when it is.
std::string offScreen(QWidget& window, QWidget& control, const QRect& screen) {
    if (auto why = unreachable(window, control); !why.empty()) return why;
    // What of it the window shows (a field may be wider than the view that scrolls it).
    QRect visible(control.mapTo(&window, QPoint(0, 0)), control.size());
    KYR::ClientGUI::testing::cutOff(window, control, visible);
    const QRect global(window.mapToGlobal(visible.topLeft()), visible.size());
    const QRect shown = qobject_cast<QAbstractItemView*>(&control) ? QRect(global.center(), QSize(1, 1)) : global;
    if (screen.contains(shown)) return {};
    const std::string name = control.objectName().isEmpty() ? control.metaObject()->className()
                                                             : control.objectName().toStdString();
    return name + " lies off the screen, at " + std::to_string(global.x()) + "," + std::to_string(global.y());
}

// Run by the framed test (kyr_gui_framed_layout): an 800x600 X screen with a window manager that
// frames the window. Elsewhere it is skipped.
TEST_F(MainWindowLayoutTest, FramedOnAn800x600ScreenTheWindowItsTabsAndItsDocksStayOnTheScreen) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X display with a window manager (KYR_GUI_TEST_PLATFORM=xcb)";
    connect();
    window->grbbx_dbconfig->setChecked(true);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(waitFor([&] { return FramedGeometry(*window).size() != window->size(); }, 60000))
        << "no window manager frames the window";
    QTest::qWait(300);  // the window manager's answers to the window's own moves and resizes
    ASSERT_EQ(window->screen()->geometry().size(), QSize(800, 600));
    const QRect screen = window->screen()->availableGeometry();
    const auto frameProblem = [&]() -> std::string {
        const QRect frame = FramedGeometry(*window);
        if (screen.contains(frame)) return {};
        return "the framed window (" + std::to_string(frame.width()) + "x" + std::to_string(frame.height()) + " at " +
               std::to_string(frame.x()) + "," + std::to_string(frame.y()) + ") reaches past the screen\n";
    };
    EXPECT_EQ(frameProblem(), "");
    for (int tab = 0; tab < window->tab_container->count(); ++tab) {
        SCOPED_TRACE(window->tab_container->tabText(tab).toStdString());
        window->tab_container->setCurrentIndex(tab);
        QTest::qWait(50);
        std::vector<std::string> problems;
        const QRect tabRect = window->tab_container->tabBar()->tabRect(tab);
        const QRect tabOnScreen(window->tab_container->tabBar()->mapToGlobal(tabRect.topLeft()), tabRect.size());
        if (!screen.contains(tabOnScreen)) problems.push_back("the tab lies off the screen");
        for (QWidget* control : controlsOf(*window->tab_container->currentWidget()))
            if (auto why = offScreen(*window, *control, screen); !why.empty()) problems.push_back(why);
        for (QWidget* w : std::initializer_list<QWidget*>{window->btn_abort, window->btn_about})
            if (auto why = offScreen(*window, *w, screen); !why.empty()) problems.push_back(why);
        EXPECT_EQ(joined(problems), "");
    }
    window->tab_container->setCurrentIndex(QtClientMainWindow::FeatureSelectionTab);
    for (QDockWidget* dock : {window->dockWidget_selection, window->dockWidgetQueryDialog, window->dockWidget_taskManager}) {
        SCOPED_TRACE(dock->windowTitle().toStdString());
        dock->show();
        QTest::qWait(300);
        EXPECT_EQ(frameProblem(), "");
        std::vector<std::string> problems;
        for (QWidget* control : controlsOf(*dock))
            if (auto why = offScreen(*window, *control, screen); !why.empty()) problems.push_back(why);
        for (QWidget* w : std::initializer_list<QWidget*>{window->tbl_featureList, window->btn_addFeatureClass,
                                                          window->btn_refreshFeatureList})
            if (auto why = offScreen(*window, *w, screen); !why.empty()) problems.push_back(why);
        EXPECT_EQ(joined(problems), "");
        dock->hide();
        QTest::qWait(100);
    }
}

/// Shows `dialog` framed by the window manager and tells why it or one of its controls, scrolled
/// into view, is not wholly on `screen`; empty when all of it is.
std::string framedProblems(QWidget& dialog, const QRect& screen) {
    dialog.show();
    if (!QTest::qWaitForWindowExposed(&dialog)) return "the dialog was never shown\n";
    if (!waitFor([&] { return FramedGeometry(dialog).size() != dialog.size(); }, 60000)) return "no window manager frames it\n";
    // The window manager answers the dialog's own moves and resizes, and the dialog fits itself
    // to the frame it is given, in turn: a busy machine takes its time.
    QTest::qWait(300);
    waitFor([&] { return screen.contains(FramedGeometry(dialog)); }, 5000);
    std::vector<std::string> problems;
    const QRect frame = FramedGeometry(dialog);
    if (!screen.contains(frame))
        problems.push_back("the framed dialog (" + std::to_string(frame.width()) + "x" + std::to_string(frame.height()) + " at " +
                           std::to_string(frame.x()) + "," + std::to_string(frame.y()) + ") reaches past the screen");
    forEachPage(dialog, [&] {
        for (QWidget* control : shownControlsOf(dialog))
            if (auto why = offScreen(dialog, *control, screen); !why.empty()) problems.push_back(why);
    });
    dialog.close();
    return joined(problems);
}

// Run by the framed test (kyr_gui_framed_layout), as the one above: every dialog of the table, with
// its frame, on the 800x600 screen, and every control of it on the screen or scrolled onto it.
TEST_F(MainWindowLayoutTest, FramedOnAn800x600ScreenEveryDialogAndItsControlsStayOnTheScreen) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X display with a window manager (KYR_GUI_TEST_PLATFORM=xcb)";
    connect();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    DialogTable table = dialogTable(server, *window);
    ASSERT_EQ(window->screen()->geometry().size(), QSize(800, 600));
    const QRect screen = window->screen()->availableGeometry();
    for (const auto& c : table.cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QWidget> dialog(c.make(window.get()));
        EXPECT_EQ(framedProblems(*dialog, screen), "");
    }
    bool shown = false;
    prompter->dialogAnswers.push_back([&](QDialog& dialog) {
        SCOPED_TRACE("geological profile upload");
        shown = true;
        EXPECT_EQ(framedProblems(dialog, screen), "");
        return int(QDialog::Rejected);
    });
    table.profileUpload();
    EXPECT_TRUE(shown);
}

// Run by the framed test: the editors the colour-scheme manager opens to add, copy or edit a
// scheme open over the manager, wherever it stands, not where the window manager would put a
// window of its own (the screen's corner).
TEST_F(MainWindowLayoutTest, FramedTheColourSchemeEditorsOpenOverTheManager) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X display with a window manager (KYR_GUI_TEST_PLATFORM=xcb)";
    connect();
    auto* catalog = Catalog::getInstance();
    catalog->getMainConnection()->CreateContinuousColorScheme("Heat", {{{0, 0, 1}, 0}, {{1, 0, 0}, 1}});
    catalog->FetchColorSchemes();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ManageColorSchemesDialog manager(window.get());
    manager.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&manager));
    ASSERT_TRUE(waitFor([&] { return FramedGeometry(manager).size() != manager.size(); }, 60000))
        << "no window manager frames the manager";
    // The manager off the middle of the screen, where a dialog centred on the screen is not over it.
    const QRect screen = manager.screen()->availableGeometry();
    manager.move(screen.right() - FramedGeometry(manager).width() - 10, screen.top() + 10);
    ASSERT_TRUE(waitFor([&] { return FramedGeometry(manager).right() >= screen.right() - 20; }, 5000));
    auto* schemes = manager.getMainWidget();
    schemes->listViewContinuous->setCurrentIndex(schemes->listViewContinuous->model()->index(0, 0));
    for (QPushButton* button : {schemes->pushButtonCopyContinuous, schemes->pushButtonAddContinuous,
                                schemes->pushButtonEditContinuous}) {
        SCOPED_TRACE(button->objectName().toStdString());
        bool shown = false;
        prompter->dialogAnswers.push_back([&](QDialog& editor) {
            shown = true;
            EXPECT_EQ(editor.parentWidget() ? editor.parentWidget()->window() : nullptr, &manager);
            editor.show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(&editor));
            EXPECT_TRUE(waitFor([&] { return FramedGeometry(editor).size() != editor.size(); }, 60000));
            QTest::qWait(300);  // the window manager's answers to the dialog's own moves
            const QPoint over = FramedGeometry(editor).center(), under = FramedGeometry(manager).center();
            EXPECT_LE((over - under).manhattanLength(), 40)
                << "the editor's frame is centred at " << over.x() << "," << over.y() << ", the manager's at "
                << under.x() << "," << under.y();
            return int(QDialog::Rejected);
        });
        button->click();
        EXPECT_TRUE(shown);
    }
}

/// The X windows the window manager manages, bottom first (its stacking list on the root window).
std::vector<WId> stackingOrder() {
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")});
    if (!xprop.waitForFinished(60000)) return {};
    const QString text = QString::fromLatin1(xprop.readAllStandardOutput());
    std::vector<WId> ids;
    const QRegularExpression hex(QStringLiteral("0x[0-9a-fA-F]+"));
    for (auto it = hex.globalMatch(text); it.hasNext();) ids.push_back(WId(it.next().captured(0).toULongLong(nullptr, 16)));
    return ids;
}

// Run by the framed test: the upload wizard, opened window-modal over the main window as the
// upload opens it, stays in front and keeps the focus through the boxes that the reading of the
// files shows afterwards over the main window (a warning, then an error), closed as a user does.
TEST_F(MainWindowLayoutTest, FramedTheUploadWizardStaysInFrontWithTheFocusAfterTheBoxesShownOverTheWindow) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X display with a window manager (KYR_GUI_TEST_PLATFORM=xcb)";
    connect();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(waitFor([&] { return FramedGeometry(*window).size() != window->size(); }, 60000));
    QPointer<UploadWizard2> wizard = new UploadWizard2(window.get());
    wizard->setAttribute(Qt::WA_DeleteOnClose);
    wizard->setWindowModality(Qt::WindowModal);
    showInFront(*wizard);
    ASSERT_TRUE(QTest::qWaitForWindowActive(wizard.data(), 60000));
    // The program's own boxes, each closed with its button once it is on the screen in front.
    const auto scripted = Prompter::setInstance(nullptr);
    std::vector<QString> closed;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isActiveWindow()) return;
        closed.push_back(box->text());
        box->button(QMessageBox::Ok)->click();
    });
    closer.start(50);
    askUser(QMessageBox::Warning, window.get(), QStringLiteral("Warning"),
            QStringLiteral("During loading and processing files 2 warnings have been detected."));
    askUser(QMessageBox::Critical, window.get(), QStringLiteral("Error"),
            QStringLiteral("During loading and processing files 1 errors have been detected."));
    closer.stop();
    Prompter::setInstance(scripted);
    EXPECT_EQ(closed.size(), 2u) << "a box did not come to the front";
    ASSERT_TRUE(wizard);
    EXPECT_TRUE(waitFor([&] { return wizard->isActiveWindow(); }, 10000)) << "the wizard lost the focus";
    const auto onTop = [&] {
        const auto order = stackingOrder();
        const auto at = [&](WId id) { return std::find(order.begin(), order.end(), id) - order.begin(); };
        return at(wizard->winId()) < std::ptrdiff_t(order.size()) && at(wizard->winId()) > at(window->winId());
    };
    EXPECT_TRUE(waitFor(onTop, 10000)) << "the wizard is behind the main window";
    wizard->close();
}

// Run by the framed test: the upload wizard maximised over the main window, while it reads its
// files (not modal yet) and once it has taken the window's input: the read warnings, asked of the
// main window as the reading asks them, open over the wizard, in front and with the focus.
TEST_F(MainWindowLayoutTest, FramedTheReadWarningsOpenOverTheMaximisedUploadWizard) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X display with a window manager (KYR_GUI_TEST_PLATFORM=xcb)";
    connect();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(waitFor([&] { return FramedGeometry(*window).size() != window->size(); }, 60000));
    for (const bool modal : {false, true}) {
        SCOPED_TRACE(modal ? "the wizard modal" : "the wizard reading");
        QPointer<UploadWizard2> wizard = new UploadWizard2(window.get());
        wizard->setAttribute(Qt::WA_DeleteOnClose);
        if (modal) wizard->setWindowModality(Qt::WindowModal);
        wizard->setWindowState(Qt::WindowMaximized);
        showInFront(*wizard);
        ASSERT_TRUE(QTest::qWaitForWindowActive(wizard.data(), 60000));
        ASSERT_TRUE(waitFor([&] { return wizard->isMaximized(); }, 10000));
        const auto scripted = Prompter::setInstance(nullptr);
        QWidget* boxParent = nullptr;
        bool inFront = false;
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            const auto order = stackingOrder();
            const auto at = [&](WId id) { return std::find(order.begin(), order.end(), id) - order.begin(); };
            const bool above = at(box->winId()) < std::ptrdiff_t(order.size()) && at(box->winId()) > at(wizard->winId());
            if (!box->isActiveWindow() || !above) return;
            inFront = true;
            boxParent = box->parentWidget() ? box->parentWidget()->window() : nullptr;
            box->button(QMessageBox::Ok)->click();
        });
        closer.start(50);
        QTimer giveUp;
        giveUp.setSingleShot(true);
        QObject::connect(&giveUp, &QTimer::timeout, [] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->reject();
        });
        giveUp.start(20000);
        askUser(QMessageBox::Warning, window.get(), QStringLiteral("Warning"),
                QStringLiteral("During loading and processing files 26 warnings have been detected."));
        closer.stop();
        giveUp.stop();
        Prompter::setInstance(scripted);
        EXPECT_TRUE(inFront) << "the box did not come in front of the maximised wizard";
        EXPECT_EQ(boxParent, wizard.data()) << "the box belongs to another window than the wizard: "
                                            << (boxParent ? boxParent->metaObject()->className() : "none") << " \""
                                            << (boxParent ? boxParent->windowTitle().toStdString() : std::string())
                                            << "\"";
        ASSERT_TRUE(wizard);
        delete wizard.data();
    }
}

// Run by the framed test: a question the wizard asks over itself ("… Continue?"), answered No as a
// user does, leaves the wizard in front with the focus, and the main window behind it.
TEST_F(MainWindowLayoutTest, FramedTheUploadWizardStaysInFrontAfterItsOwnQuestionIsAnsweredNo) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X display with a window manager (KYR_GUI_TEST_PLATFORM=xcb)";
    connect();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(waitFor([&] { return FramedGeometry(*window).size() != window->size(); }, 60000));
    QPointer<UploadWizard2> wizard = new UploadWizard2(window.get());
    wizard->setAttribute(Qt::WA_DeleteOnClose);
    wizard->setWindowModality(Qt::WindowModal);
    showInFront(*wizard);
    ASSERT_TRUE(QTest::qWaitForWindowActive(wizard.data(), 60000));
    InteractivePrompter interactive;
    bool answered = false;
    UserDriver user([&](QWidget& front) {
        auto* box = qobject_cast<QMessageBox*>(&front);
        if (!box || !box->isActiveWindow()) return;
        answered = true;
        box->button(QMessageBox::No)->click();
    });
    EXPECT_EQ(askUser(QMessageBox::Warning, wizard, QString(), QStringLiteral("A feature named w1 exists in the class wells already."),
                      QMessageBox::Yes | QMessageBox::No),
              QMessageBox::No);
    EXPECT_TRUE(answered);
    ASSERT_TRUE(wizard);
    EXPECT_TRUE(waitFor([&] { return wizard->isActiveWindow(); }, 10000)) << "the wizard lost the focus";
    const auto onTop = [&] {
        const auto order = stackingOrder();
        const auto at = [&](WId id) { return std::find(order.begin(), order.end(), id) - order.begin(); };
        return at(wizard->winId()) < std::ptrdiff_t(order.size()) && at(wizard->winId()) > at(window->winId());
    };
    EXPECT_TRUE(waitFor(onTop, 10000)) << "the wizard is behind the main window";
    wizard->close();
}

/// A question over the upload wizard from a blocking task: the commit runs as a blocking task
/// (the main window disabled under its progress window), and the task's callback, run before
/// the task ends, asks "A feature named … exists … Continue?" over the wizard; the box opens over the progress window, which is hidden while the box is open. The
/// question is answered No by a user. The commit takes `work` (long enough, a window manager has
/// put the progress window up and raised the main window with it). True once it was asked and
/// answered.
bool askedWhenABlockingTaskEndsAndAnsweredNo(QtClientMainWindow& window, UploadWizard2& wizard,
                                             std::chrono::milliseconds work = std::chrono::milliseconds(0)) {
    InteractivePrompter interactive;
    bool clicked = false;
    UserDriver user([&](QWidget& front) {
        auto* box = qobject_cast<QMessageBox*>(&front);
        if (!box || !box->isActiveWindow() || !box->button(QMessageBox::No)) return;
        clicked = true;
        box->button(QMessageBox::No)->click();
    });
    QPointer<UploadWizard2> asker(&wizard);
    bool progressShown = false;
    std::optional<QMessageBox::StandardButton> answer;
    TaskManager::getInstance()->RunAsynchron(
        QStringLiteral("Creating commit"), [work] { std::this_thread::sleep_for(work); },
        [&](const boost::any&) {
            progressShown = window.blockingProgress()->isVisible();
            answer = askUser(QMessageBox::Warning, asker, QString(),
                             QStringLiteral("A feature named w1 exists in the class wells already."),
                             QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton,
                             QStringLiteral("The upload adds a second feature of that name.\n\nContinue?"));
        },
        true, true, false, 0);
    const bool ended = waitFor([&] { return answer && TaskManager::getInstance()->runningTaskCount() == 0; }, 30000);
    EXPECT_TRUE(progressShown) << "the question was not asked while the blocking progress stood";
    EXPECT_TRUE(clicked);
    return ended && clicked && answer == QMessageBox::No;
}

// The modal trap: the wizard's question asked at the end of a blocking task and answered No
// leaves the wizard the modal window in front with the focus, and the main window enabled and
// behind it, not the main window in front and blocked by a wizard out of sight.
// The window manager may hand the front to the main window under a window-modal wizard (when a
// window over them closes, or on a click): the main window hands it on to the wizard, which would
// otherwise block it out of sight. An application-modal box over the wizard takes it the same way.
TEST_F(MainWindowLayoutTest, TheMainWindowGivenTheFrontUnderAModalWindowHandsItOn) {
    connect();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QPointer<UploadWizard2> wizard = new UploadWizard2(window.get());
    wizard->setAttribute(Qt::WA_DeleteOnClose);
    wizard->setWindowModality(Qt::WindowModal);
    showInFront(*wizard);
    ASSERT_TRUE(QTest::qWaitForWindowActive(wizard.data(), 10000));
    window->activateWindow();
    EXPECT_TRUE(waitFor([&] { return wizard->isActiveWindow(); }, 5000))
        << "the front window is " << (QApplication::activeWindow() ? QApplication::activeWindow()->metaObject()->className() : "none");
    QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Warning, QStringLiteral("box"), QStringLiteral("over the wizard"),
                                                QMessageBox::Ok, wizard);
    box->setWindowModality(Qt::ApplicationModal);
    showInFront(*box);
    ASSERT_TRUE(QTest::qWaitForWindowActive(box.data(), 10000));
    window->activateWindow();
    EXPECT_TRUE(waitFor([&] { return box->isActiveWindow(); }, 5000));
    delete box.data();
    // Without a modal window over it the main window keeps the front it is given.
    wizard->close();
    ASSERT_TRUE(waitFor([&] { return !wizard || !wizard->isVisible(); }, 5000));
    window->activateWindow();
    EXPECT_TRUE(waitFor([&] { return window->isActiveWindow(); }, 5000));
}

TEST_F(MainWindowLayoutTest, TheUploadWizardKeepsTheFrontAfterItsQuestionAtTheEndOfABlockingTaskIsAnsweredNo) {
    connect();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QPointer<UploadWizard2> wizard = new UploadWizard2(window.get());
    wizard->setAttribute(Qt::WA_DeleteOnClose);
    wizard->setWindowModality(Qt::WindowModal);
    showInFront(*wizard);
    ASSERT_TRUE(QTest::qWaitForWindowActive(wizard.data(), 10000));
    ASSERT_TRUE(askedWhenABlockingTaskEndsAndAnsweredNo(*window, *wizard));
    ASSERT_TRUE(wizard);
    EXPECT_TRUE(wizard->isVisible());
    EXPECT_FALSE(window->blockingProgress()->isVisible());
    EXPECT_TRUE(window->isEnabled());
    EXPECT_TRUE(wizard->isEnabled());
    EXPECT_EQ(QApplication::activeModalWidget(), wizard.data());
    EXPECT_TRUE(waitFor([&] { return wizard->isActiveWindow(); }, 10000))
        << "the front window is " << (QApplication::activeWindow() ? QApplication::activeWindow()->metaObject()->className() : "none");
    // A blocking task of the wizard that ends with no question (the commit of an upload that
    // goes on) leaves the wizard in front too, not the main window under the progress window.
    bool progressShown = false;
    TaskManager::getInstance()->RunAsynchron(
        QStringLiteral("Creating commit"), [] {}, [&](const boost::any&) { progressShown = window->blockingProgress()->isVisible(); },
        true, true, false, 0);
    ASSERT_TRUE(waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; }, 30000));
    EXPECT_TRUE(progressShown);
    EXPECT_TRUE(window->isEnabled());
    EXPECT_TRUE(waitFor([&] { return wizard->isActiveWindow(); }, 10000))
        << "the front window is " << (QApplication::activeWindow() ? QApplication::activeWindow()->metaObject()->className() : "none");
    wizard->close();
}

// A blocking task whose work waits for a server that does not answer (a refresh, the details of
// a commit): its window has Stop, and closing it any way stops the task and gives the main
// window back at once; the work that ends later brings no window back and changes nothing.
TEST_F(MainWindowLayoutTest, TheWindowOfABlockingTaskHasStopAndClosingItAnyWayGivesTheWindowBackAtOnce) {
    connect();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    dia_BlockingProgress* progress = window->blockingProgress();
    ASSERT_NE(progress->btn_stop, nullptr);
    const std::vector<std::pair<const char*, std::function<void()>>> ways{
        {"Stop", [&] { progress->btn_stop->click(); }},
        {"Escape", [&] { QTest::keyClick(progress, Qt::Key_Escape); }},
        {"close", [&] { progress->close(); }},
    };
    for (const auto& [way, close] : ways) {
        SCOPED_TRACE(way);
        std::atomic<bool> release{false};
        std::atomic<bool> started{false};
        std::atomic<bool> ended{false};
        bool calledBack = false;
        const auto id = TaskManager::getInstance()
                            ->RunAsynchron(
                                QStringLiteral("Connecting to a stalled server"),
                                [&] {
                                    started = true;
                                    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                    ended = true;
                                },
                                [&](const boost::any&) { calledBack = true; }, true, true, false, 0)
                            .first;
        ASSERT_TRUE(waitFor([&] { return progress->isVisible() && started; }, 5000));
        EXPECT_FALSE(window->isEnabled());
        EXPECT_TRUE(progress->btn_stop->isVisible());
        close();
        QCoreApplication::processEvents();
        EXPECT_FALSE(progress->isVisible()) << "the window of the stopped task stays";
        EXPECT_TRUE(window->isEnabled()) << "the main window stays blocked";
        EXPECT_EQ(TaskManager::getInstance()->blockingTaskCount(), 0);
        const Task* task = TaskManager::getInstance()->GetTaskById(id);
        ASSERT_NE(task, nullptr);
        EXPECT_TRUE(task->isInterrupted()) << task->getState();
        EXPECT_FALSE(ended.load());
        release = true;
        EXPECT_TRUE(waitFor([&] { return calledBack && TaskManager::getInstance()->runningTaskCount() == 0; }, 10000));
        EXPECT_FALSE(progress->isVisible());
        EXPECT_TRUE(window->isEnabled());
        EXPECT_EQ(window->tbl_featureList->rowCount(), 4);
    }
}

// Run by the framed test: the same under a window manager, where the wizard (a window of its
// own, not a dialog kept above the main window) must be raised over it again.
TEST_F(MainWindowLayoutTest, FramedTheUploadWizardStaysInFrontAfterItsQuestionAtTheEndOfABlockingTaskIsAnsweredNo) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X display with a window manager (KYR_GUI_TEST_PLATFORM=xcb)";
    connect();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(waitFor([&] { return FramedGeometry(*window).size() != window->size(); }, 60000));
    QPointer<UploadWizard2> wizard = new UploadWizard2(window.get());
    wizard->setAttribute(Qt::WA_DeleteOnClose);
    wizard->setWindowModality(Qt::WindowModal);
    showInFront(*wizard);
    ASSERT_TRUE(QTest::qWaitForWindowActive(wizard.data(), 60000));
    ASSERT_TRUE(askedWhenABlockingTaskEndsAndAnsweredNo(*window, *wizard, std::chrono::milliseconds(500)));
    ASSERT_TRUE(wizard);
    EXPECT_EQ(QApplication::activeModalWidget(), wizard.data());
    EXPECT_TRUE(waitFor([&] { return wizard->isActiveWindow(); }, 10000)) << "the wizard lost the focus";
    const auto onTop = [&] {
        const auto order = stackingOrder();
        const auto at = [&](WId id) { return std::find(order.begin(), order.end(), id) - order.begin(); };
        return at(wizard->winId()) < std::ptrdiff_t(order.size()) && at(wizard->winId()) > at(window->winId());
    };
    EXPECT_TRUE(waitFor(onTop, 10000)) << "the wizard is behind the main window";
    wizard->close();
}

// Run by the framed test: the main window with the global selection and the feature query docks
// open at once keeps its frame, its tabs' controls and its status row on the screen.
TEST_F(MainWindowLayoutTest, FramedOnAn800x600ScreenTheWindowWithTwoDocksOpenStaysOnTheScreen) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X display with a window manager (KYR_GUI_TEST_PLATFORM=xcb)";
    connect();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(waitFor([&] { return FramedGeometry(*window).size() != window->size(); }, 60000));
    window->dockWidget_selection->show();
    window->dockWidgetQueryDialog->show();
    QTest::qWait(500);
    const QRect screen = window->screen()->availableGeometry();
    const QRect frame = FramedGeometry(*window);
    EXPECT_TRUE(screen.contains(frame)) << frame.width() << "x" << frame.height() << " at " << frame.x() << "," << frame.y();
    // The dock opened last is in front; each in turn, with every tab beside it.
    EXPECT_TRUE(window->dockWidgetQueryDialog->isVisible() && !window->dockWidgetQueryDialog->visibleRegion().isEmpty());
    for (QDockWidget* dock : {window->dockWidget_selection, window->dockWidgetQueryDialog}) {
        SCOPED_TRACE(dock->windowTitle().toStdString());
        dock->raise();
        QTest::qWait(100);
        for (int tab = 0; tab < window->tab_container->count(); ++tab) {
            SCOPED_TRACE(window->tab_container->tabText(tab).toStdString());
            window->tab_container->setCurrentIndex(tab);
            QTest::qWait(50);
            std::vector<std::string> problems;
            for (QWidget* control : controlsOf(*window->tab_container->currentWidget()))
                if (auto why = offScreen(*window, *control, screen); !why.empty()) problems.push_back(why);
            for (QWidget* control : controlsOf(*dock))
                if (auto why = offScreen(*window, *control, screen); !why.empty()) problems.push_back(why);
            for (QWidget* w : std::initializer_list<QWidget*>{window->btn_abort, window->btn_about, window->statusBar()})
                if (auto why = offScreen(*window, *w, screen); !why.empty()) problems.push_back(why);
            EXPECT_EQ(joined(problems), "");
        }
    }
}

// ---- closing every dialog as a user does ----------------------------------------------------------------

// Every dialog of the table, closed every way a user closes one, also after a box was shown over
// it: nothing of a dialog is used after it went (the sanitizer build reports any), no modal window
// is left behind, and the main window still answers (a box over it opens and closes).
TEST_F(MainWindowLayoutTest, EveryDialogClosesEveryWayAUserClosesItAndTheWindowStaysUsable) {
    connect();
    window->show();
    DialogTable table = dialogTable(server, *window);
    InteractivePrompter interactive;
    const struct {
        CloseWay way;
        bool boxFirst;
    } ways[] = {
        {CloseWay::Ok, false},     {CloseWay::Cancel, false},      {CloseWay::Close, false},      {CloseWay::Escape, false},
        {CloseWay::CloseButton, false}, {CloseWay::Escape, true}, {CloseWay::CloseButton, true},
    };
    DialogCloser closer;
    UserDriver user([&](QWidget& front) { closer.step(front); });
    const auto stillUsable = [&] {
        closer = DialogCloser{};
        return QApplication::activeModalWidget() == nullptr && window->isVisible() && window->isEnabled() &&
               askUser(QMessageBox::Information, window.get(), QStringLiteral("Info"), QStringLiteral("still usable"),
                       QMessageBox::Ok) == QMessageBox::Ok;
    };
    for (const auto& c : table.cases) {
        for (const auto& w : ways) {
            SCOPED_TRACE(std::string(c.name) + ", " + closeWayName(w.way) + (w.boxFirst ? ", a box over it first" : ""));
            closer = DialogCloser{};
            closer.way = w.way;
            closer.boxFirst = w.boxFirst;
            closer.target = c.make(window.get());
            ASSERT_TRUE(closer.target);
            if (auto* dialog = qobject_cast<QDialog*>(closer.target.data())) {
                execDialog(*dialog);
            } else {
                // A window of its own (the upload wizard) runs window-modal, as the program opens it.
                closer.target->setWindowModality(Qt::WindowModal);
                showInFront(*closer.target);
                EXPECT_TRUE(waitFor([&] { return !closer.target || !closer.target->isVisible(); }, 30000));
            }
            QCoreApplication::processEvents();
            if (w.boxFirst) {
                EXPECT_EQ(closer.boxes.size() >= 1 ? closer.boxes.front() : QString(), "A box over the dialog.");
            }
            delete closer.target.data();
            EXPECT_TRUE(waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; }));
            EXPECT_TRUE(stillUsable());
        }
    }
}

// What the main window opens itself: "Property Descriptions ..." (a dialog that deletes itself on
// close) and every entry of each class row's menu, each closed every way; the window is not
// touched after a dialog went, and takes input afterwards. Questions an entry asks are answered
// with their escape button (no class is deleted), choosers are cancelled.
TEST_F(MainWindowLayoutTest, EveryDialogTheWindowAndItsClassRowMenusOpenClosesEveryWay) {
    connect();
    window->show();
    InteractivePrompter interactive;
    DialogCloser closer;
    UserDriver user = closingDriver(closer);
    std::vector<OpenedEntry> entries{{"Property Descriptions", [&] { window->managePropertyDescriptions(); }}};
    for (auto& entry : classRowMenuEntries(*window)) entries.push_back(std::move(entry));
    openAndCloseEach(*window, closer, entries, {CloseWay::Close, CloseWay::Cancel, CloseWay::Escape, CloseWay::CloseButton});
}

// "Upload into" a class with one file that every reader refuses: the wizard tells why (the boxes
// open and are closed), goes without taking the boxes with it, and the window takes input after.
TEST_F(MainWindowLayoutTest, AnUploadOfAFileEveryReaderRefusesEndsWithTheWindowUsable) {
    connect();
    window->show();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString junk = dir.filePath(QStringLiteral("surface.ts"));
    {
        QFile file(junk);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("this is not a GOCAD file\n\x01\x02\x03");
    }
    const auto previous = Prompter::setInstance(std::make_shared<UploadFilesPrompter>(QStringList{junk}));
    DialogCloser closer;
    UserDriver user([&](QWidget& front) { closer.step(front); });
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        auto* selection = Catalog::getInstance()->getFeatureSelectionModel();
        selection->SetCheckedByFeatureClass(window->GetFeatureClassOfRow(0), true, nullptr);
        window->toggleUploadButtonToUpload(true);
        window->uploadIntoSelectedClasses();
        EXPECT_TRUE(waitFor([&] {
            return window->findChildren<UploadWizard2*>().isEmpty() && TaskManager::getInstance()->runningTaskCount() == 0;
        }, 30000));
        QCoreApplication::processEvents();
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_TRUE(window->isEnabled());
        closer = DialogCloser{};
        EXPECT_EQ(askUser(QMessageBox::Information, window.get(), QStringLiteral("Info"), QStringLiteral("still usable")),
                  QMessageBox::Ok);
        EXPECT_EQ(closer.boxes, std::vector<QString>{QStringLiteral("still usable")});
    }
    Prompter::setInstance(previous);
}

}  // namespace
