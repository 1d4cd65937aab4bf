// The main window's construction: the form, its actions and their wiring; the property descriptions
// dialog of the Models tab and the application settings (closing is in main_window_closing.cpp).

#include "kyr_gui/main_window/main_window.h"

#include "ui_main_window.h"

#include "kyr_gui/download/download.h"
#include "kyr_gui/download/selection_widget.h"
#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/commit_views.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/endpoint_model.h"
#include "kyr_gui/frame/endpoint_view.h"
#include "kyr_gui/frame/log_model.h"
#include "kyr_gui/frame/loggers.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/frame/task_view.h"
#include "kyr_gui/frame/widget_apply.h"
#include "kyr_gui/frame/window_fit.h"
#include "kyr_gui/main_window/data_tree.h"
#include "kyr_gui/model_tree/diva_tree_view.h"
#include "kyr_gui/model_tree/prova_dialog.h"
#include "kyr_gui/model_tree/prova_model.h"
#include "kyr_gui/queries/feature_query_widget.h"
#include "kyr_gui/upload/upload_wizard.h"
#include "window_manager_close.h"

#include "kyr_api-3/console.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDockWidget>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QSettings>
#include <QShortcut>
#include <QKeySequence>
#include <QSortFilterProxyModel>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBox>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <algorithm>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
using Utils::Console;

namespace {
/// The size a window opens at: `preferred`, or larger where its content asks for more, within the
/// part of its screen that windows may take, with the frame around it where the window system
/// tells it before the window is shown.
QSize openingSize(QWidget& window, QSize preferred) {
    // Width and height grow independently: a preferred 800 x 600 with a size hint of 1000 x 500
    // gives 1000 x 600.
    QSize size = preferred.expandedTo(window.sizeHint());
    const QScreen* screen = window.screen();
    // With no screen to measure against, the size is returned without an upper bound.
    if (!screen) return size;
    // Called for its side effect: windowHandle() can be null until the native window exists, and
    // the frame margins are read from that handle.
    window.winId();  // the native window, which knows its frame
    const QMargins frame = window.windowHandle() ? window.windowHandle()->frameMargins() : QMargins();
    // resize() sets the size inside the frame, so the frame comes off the available area first.
    // With 1920 x 1040 available and a frame of 8 left, 8 right, 31 top and 8 bottom, 1904 x 1001
    // is left for the window.
    const QSize free = screen->availableGeometry().size() - QSize(frame.left() + frame.right(), frame.top() + frame.bottom());
    // The order decides which limit wins: the screen caps the size first, then the minimum size
    // hint may raise it again, so a window whose content cannot shrink stays larger than the free
    // area.
    return size.boundedTo(free).expandedTo(window.minimumSizeHint());
}
}  // namespace

// ---- construction -------------------------------------------------------------------------------------

void QtClientMainWindow::fitTabsBesideDocks() {
    // Sets the smallest size of the scroll area around the tabs, giving up the room the docked
    // panels need so that an opened dock does not force the window to grow by its full size. It
    // runs on dock signals, on tab changes and once from setupUi; the destructor sets m_tabsArea
    // to null, which turns later calls into no-ops.
    if (!m_tabsArea || !m_tabsArea->widget()) return;
    // The room the docks on each side take (docks on one side share it).
    int left = 0, right = 0, top = 0, bottom = 0;
    // A dock also costs the draggable strip between it and the central area, whose thickness
    // depends on the style.
    const int separator = style()->pixelMetric(QStyle::PM_DockWidgetSeparatorExtent, nullptr, this);
    for (QDockWidget* dock : {dockWidget_selection, dockWidgetQueryDialog, dockWidget_taskManager}) {
        // isHidden() rather than !isVisible(): a dock that will appear along with a window not yet
        // shown counts already. A floating dock takes no room from the tabs.
        if (!dock || dock->isHidden() || dock->isFloating()) continue;
        // The strip is added in both directions for simplicity; the switch below then uses only
        // the direction in which the dock's side takes room.
        const QSize needs = dock->minimumSizeHint() + QSize(separator, separator);
        switch (dockWidgetArea(dock)) {
        case Qt::LeftDockWidgetArea: left = std::max(left, needs.width()); break;
        // The maximum, not the sum: two docks tabbed on the right that need 300 and 250 pixels
        // take 300 together.
        case Qt::RightDockWidgetArea: right = std::max(right, needs.width()); break;
        case Qt::TopDockWidgetArea: top = std::max(top, needs.height()); break;
        case Qt::BottomDockWidgetArea: bottom = std::max(bottom, needs.height()); break;
        default: break;
        }
    }
    // The minimum size hint of the tabs themselves, not of the scroll area, which would accept far
    // less than its content needs.
    const QSize content = m_tabsArea->widget()->minimumSizeHint();
    const int beside = left + right, above = top + bottom;
    // Scrolled one way, the tabs show a scroll bar across the other: room is kept for it.
    const int hbar = beside > 0 ? m_tabsArea->horizontalScrollBar()->sizeHint().height() : 0;
    const int vbar = above > 0 ? m_tabsArea->verticalScrollBar()->sizeHint().width() : 0;
    // Docks may take at most half of what the content needs; beyond that the window has to grow.
    // Content 900 wide beside docks of 306 gives max(450, 594) = 594, while docks of 600 give
    // max(450, 300) = 450, and the rest is reached by scrolling. With no docks shown, the
    // content's full minimum holds and no scroll bar room is added.
    m_tabsArea->setMinimumSize(std::max(content.width() / 2, content.width() - beside) + vbar,
                               std::max(content.height() / 2, content.height() - above) + hbar);
}

// The order of the steps matters: setupUi fills the widget and action members that nearly every
// later step dereferences, and the window is sized last, when its panels are in place. Saved
// settings are not read here but in LoadApplicationSettings, which relies on the end point model
// and the selection widget made here.
QtClientMainWindow::QtClientMainWindow(QWidget* parent) : AsyncTaskReceiver(parent) {
    auto* catalog = Catalog::getInstance();
    m_dataTreeModel = new KYRDataTreeModel(this);
    setupUi();
    setupActions();
    // The side docks own all four corners, so a dock at the left or right runs the full height and
    // one at the top or bottom fits between them.
    setCorner(Qt::TopLeftCorner, Qt::LeftDockWidgetArea);
    setCorner(Qt::BottomLeftCorner, Qt::LeftDockWidgetArea);
    setCorner(Qt::TopRightCorner, Qt::RightDockWidgetArea);
    setCorner(Qt::BottomRightCorner, Qt::RightDockWidgetArea);
    setupLogWidget();
    setupGUILogger();

    // Created before the wiring at the end of the constructor, which connects its DownloadClicked
    // signal.
    selectionWidget = new SelectionWidget(this);
    dockWidget_selection->setWidget(selectionWidget);
    dockWidget_selection->hide();
    dockWidgetQueryDialog->hide();
    // The global selection and the feature query share the right side as tabs: stacked, their
    // heights together would not fit a small screen. The one opened last comes to the front.
    tabifyDockWidget(dockWidget_selection, dockWidgetQueryDialog);
    for (QDockWidget* dock : {dockWidget_selection, dockWidgetQueryDialog})
        QObject::connect(dock->toggleViewAction(), &QAction::toggled, dock, [dock](bool shown) {
            if (shown) dock->raise();
        });

    setShowSSLVerification(true, true);
    edt_port->setText(QStringLiteral("50051"));
    grbbx_dbconfig->setChecked(false);
    // Hidden explicitly: the group box shows and hides this panel through its toggled signal,
    // which is not emitted if the box was already unchecked in the form.
    tlbx_dbconfig->setVisible(false);
    QObject::connect(btn_browseCert, &QPushButton::clicked, this, &QtClientMainWindow::browseCert);

    setupTaskManager();
    tab_container->setTabIcon(LogTab, QIcon());
    QObject::connect(tab_container, &QTabWidget::currentChanged, this, &QtClientMainWindow::TabChanged);
    progressBar->setRange(0, 100);
    progressBar->hide();
    progressBar->setValue(0);
    auto* manager = TaskManager::getInstance();
    QObject::connect(manager, &TaskManager::ProgressChanged, this, &QtClientMainWindow::SetProgressPercent);
    QObject::connect(manager, &TaskManager::BlockingTaskStarted, this, &QtClientMainWindow::ShowBlockingProgress);
    QObject::connect(manager, &TaskManager::BlockingTaskFinished, this, &QtClientMainWindow::HideBlockingProgress);
    // A child of the window, yet the destructor deletes it by hand, ahead of Qt's cleanup of
    // children. Its stop request goes straight to the task manager without passing through the
    // window.
    m_blockingProgress = new dia_BlockingProgress(this);
    QObject::connect(m_blockingProgress, &dia_BlockingProgress::stopRequested, manager, &TaskManager::StopBlockingTasks);
    m_managerCloseFilter = WindowManagerCloseFilter::install(this);
    // The last argument is the stretch: status text and progress bar share the spare width 3 to 2,
    // while the label and the buttons, at 0, keep their own size. While the progress bar is
    // hidden, its share is free for the text.
    statusBar()->addWidget(statusLabel, 3);
    statusBar()->addWidget(progressBar, 2);
    statusBar()->addWidget(label_sslActive, 0);
    statusBar()->addWidget(btn_abort, 0);
    statusBar()->addWidget(btn_about, 0);

    setupContextMenu();
    setupUploadButtonContextMenu();
    setupFeatureClassEntries();
    setupOperationEntries();
    setupEditorEntries();
    setupAccessRightsEntries();
    setupQueryEntries();
    setupBrowserEntries();
    // The window starts out disconnected with the Connect tab in front, whichever page was current
    // in the form.
    SetConnectedState(false);
    tab_container->setCurrentIndex(ConnectTab);

    auto* endPoints = new EndPointModel();
    // The catalog is where LoadApplicationSettings and SaveApplicationSettings look this model up,
    // so it has to be registered before either of them runs.
    catalog->setEndPointModel(endPoints);
    // The combo box shows the proxy, not the model itself, so its row numbers are proxy rows and
    // can differ from the rows of endPoints. They have to be mapped before they are used on the
    // source model.
    auto* proxy = new QSortFilterProxyModel(this);
    proxy->setSourceModel(endPoints);
    endPoints->setProxyModel(proxy);
    comboBox_connectionName->setModel(proxy);
    // The text in the box can be edited, but pressing Enter there must not add an entry to the end
    // point model.
    comboBox_connectionName->setInsertPolicy(QComboBox::NoInsert);
    auto* view = new QListView(comboBox_connectionName);
    view->setItemDelegate(new CustomItemDelegate(endPoints, view));
    view->installEventFilter(new DelKeyEater(endPoints));
    comboBox_connectionName->setView(view);
    QObject::connect(comboBox_connectionName, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int row) {
        // The index is -1 when nothing is selected, for example after the model is cleared; the
        // form then keeps what it shows.
        if (row >= 0) setupEndpointByEndPointModelRow(row);
    });
    // A saved password the credential store hands over late fills the form's empty password when
    // the form still shows its end point.
    QObject::connect(endPoints, &QAbstractItemModel::dataChanged, this,
                     [this, endPoints](const QModelIndex& from, const QModelIndex& to) {
                         const int current = comboBox_connectionName->currentIndex();
                         // A password already in the field, typed or filled in earlier, is never
                         // overwritten by the late one.
                         if (current < 0 || !edt_HTTPPWD->text().isEmpty()) return;
                         // dataChanged comes from the source model and carries source rows, so the
                         // combo box's proxy row is mapped first. If proxy row 0 shows source row
                         // 3, a change of rows 2 to 4 concerns the form and one of rows 0 to 1
                         // does not.
                         const int row = endPoints->MapToSource(comboBox_connectionName->model()->index(current, 0)).row();
                         if (row < from.row() || row > to.row()) return;
                         auto* item = endPoints->ItemFromIndex(endPoints->index(row, 0));
                         // The model also reports changes that bring no password, so an end point
                         // without a host or with an empty password leaves the form alone.
                         if (!item || !item->endPoint.host || item->endPoint.host->password.empty()) return;
                         edt_HTTPPWD->setText(QString::fromLocal8Bit(item->endPoint.host->password.c_str()));
                         // The password came from the saved end point, so the box for saving it is
                         // ticked to match.
                         cbx_saveHttpPwd->setChecked(true);
                     });
    // Null when the combo box is not editable; then there is no text field in which Enter could be
    // pressed.
    if (auto* line = comboBox_connectionName->lineEdit())
        QObject::connect(line, &QLineEdit::returnPressed, btn_connect, &QPushButton::click);
    QObject::connect(cbx_Cert, &QCheckBox::toggled, this, [this](bool on) {
        edt_Cert->setEnabled(on);
        btn_browseCert->setEnabled(on);
    });

    // FeaturesModified carries a FeatureClassDesc through queued connections. Qt copies such an
    // argument into an event and can do so only for a type known to its meta-type system.
    qRegisterMetaType<FeatureClassDesc>("ClientUtils::FeatureClassDesc");
    // Queued, so the slot runs from the event loop after the code that emitted the signal has
    // returned, not in the middle of the catalog's reset. The other queued catalog connections of
    // this window work the same way.
    QObject::connect(catalog, &Catalog::FeatureModelReseted, this, &QtClientMainWindow::setupUiAfterConnectionIntialized,
                     Qt::QueuedConnection);
    QObject::connect(catalog, &Catalog::FeaturesModified, this, &QtClientMainWindow::setupUiAfterConnectionIntialized,
                     Qt::QueuedConnection);
    // The classes loaded in the data tree load again when the feature classes reload (as when
    // the active commit moves to another state).
    QObject::connect(catalog, &Catalog::FeatureModelReseted, this, [this] {
        if (m_dataTreeModel) m_dataTreeModel->refetchLoadedFeatureClasses();
    }, Qt::QueuedConnection);
    // So does a class reloaded after a change to its features (a deletion in the feature
    // browser, an upload): the tree lists what the class holds now.
    QObject::connect(catalog, &Catalog::FeaturesModified, this, [this](const FeatureClassDesc& featureClass) {
        if (m_dataTreeModel) m_dataTreeModel->refetchLoadedFeatureClass(featureClass);
    }, Qt::QueuedConnection);
    QObject::connect(dataSearchWidget, &SearchWidget::searchNext, treeView_kyrData, &KYRDataTreeView::searchNext);
    QObject::connect(selectionWidget, &SelectionWidget::DownloadClicked, this, &QtClientMainWindow::downloadSelection);
    setAcceptDrops(true);
    // Application-wide: dialogs opened from now on have no "?" button in their title bar on
    // Windows.
    QCoreApplication::setAttribute(Qt::AA_DisableWindowContextHelpButton);
    // Placed after the panels are built, so that the size hint covers them. size() is the size the
    // window has from the form.
    resize(openingSize(*this, size()));
    // Shown, given its frame, or grown by a dock shown, the window is fitted into its screen again.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) KeepWindowsOnScreen(*app);
}

QtClientMainWindow::~QtClientMainWindow() {
    // The destructor first undoes what reaches the window from outside: the close filter, the
    // quitting state, the console loggers and the receiver entry in the catalog. Qt deletes the
    // child widgets only after this body has ended, when the members of this class are gone, so
    // nothing may call back into the window by then.
    m_managerCloseFilter.reset();
    auto* catalog = Catalog::getInstance();
    // A window that goes while it quits takes its quitting state with it.
    if (m_closing != Closing::No)
        if (auto* manager = TaskManager::existingInstance()) manager->endQuitting();
    // The loggers leave the console while the window still exists, so that later messages are no
    // longer sent to them.
    if (auto* model = catalog->getLoggerModel()) Console::DropLogger(model);
    if (auto* gui = catalog->getGuiLogger()) Console::DropLogger(gui);
    // The entry is cleared only if it names this window; a receiver registered by someone else
    // stays in place.
    if (catalog->getAsyncTaskReceiver() == this) catalog->setAsyncTaskReceiver(nullptr);
    // Deleting a child by hand is allowed in Qt: it removes itself from its parent's list and is
    // not deleted a second time.
    delete m_blockingProgress;
    // The tree view goes with the window; the model it shows must outlive it.
    if (treeView_kyrData) treeView_kyrData->setKYRDataTreeModel(nullptr);
    // The docks hide as the window goes: no fitting of the tabs then.
    for (QDockWidget* dock : {dockWidget_selection, dockWidgetQueryDialog, dockWidget_taskManager})
        if (dock) QObject::disconnect(dock, nullptr, this, nullptr);
    // The tabs are deleted with the other children, after this class's part of the object is gone;
    // events they still receive must not be passed to its event filter.
    if (m_tabsArea && m_tabsArea->widget()) m_tabsArea->widget()->removeEventFilter(this);
    // From here on fitTabsBesideDocks returns at once, even if a tab change during the teardown
    // still calls it.
    m_tabsArea = nullptr;
}

// ---- the form -----------------------------------------------------------------------------------------------

namespace {
/// The window's members name the widgets and actions of the form (main_window.ui).
void bindForm(QtClientMainWindow& w, const Ui::clientMainWindow& f) {
    // Only pointers are copied; the widgets belong to the window through their Qt parents. It must
    // run after form.setupUi, which creates the objects, and a widget added to the form stays
    // unreachable through the window until it gets a line here.
    w.tab_container = f.tab_container;
    // Two members for the same tab widget: a change made through one is seen through the other.
    w.tabWidget = f.tab_container;
    w.comboBox_connectionName = f.comboBox_connectionName;
    w.edt_host = f.edt_host;
    w.edt_port = f.edt_port;
    w.edt_Cert = f.edt_Cert;
    w.edt_HTTPUSR = f.edt_HTTPUSR;
    w.edt_HTTPPWD = f.edt_HTTPPWD;
    w.edt_newpassword1 = f.edt_newpassword1;
    w.edt_newpassword2 = f.edt_newpassword2;
    w.cbx_Cert = f.cbx_Cert;
    w.cbx_saveHttpPwd = f.cbx_saveHttpPwd;
    w.btn_browseCert = f.btn_browseCert;
    w.btn_connect = f.btn_connect;
    w.btn_setPassword = f.btn_setPassword;
    w.btn_manageGroupsAndUsers = f.btn_manageGroupsAndUsers;
    w.btn_addFeatureClass = f.btn_addFeatureClass;
    w.btn_refreshFeatureList = f.btn_refreshFeatureList;
    w.btn_filterFeatureClassTable = f.btn_filterFeatureClassTable;
    w.pushButton_addSrs = f.pushButton_addSrs;
    w.btn_managePropertyDescriptions = f.btn_managePropertyDescriptions;
    w.btn_loadObjectToDb = f.btn_loadObjectToDb;
    w.grbbx_dbconfig = f.grbbx_dbconfig;
    w.tlbx_dbconfig = f.tlbx_dbconfig;
    w.srsTableWidget = f.srsTableWidget;
    w.treeView_kyrData = f.treeView_kyrData;
    w.modelTreeView = f.modelTreeView;
    w.widget_DiVaTreeApply = f.widget_DiVaTreeApply;
    w.commitListWidget = f.commitListWidget;
    w.selectorLists = f.selectorLists;
    w.dataSearchWidget = f.dataSearchWidget;
    w.tbl_featureList = f.tbl_featureList;
    w.widget_themes = f.widget_themes;
    w.widget_themesTabModels = f.widget_themesTabModels;
    w.logWidget = f.logWidget;
    w.statusLabel = f.statusLabel;
    w.label_sslActive = f.label_sslActive;
    w.progressBar = f.progressBar;
    w.btn_abort = f.btn_abort;
    w.btn_about = f.btn_about;
    w.dockWidget_selection = f.dockWidget_selection;
    w.dockWidget_taskManager = f.dockWidget_taskManager;
    w.dockWidgetQueryDialog = f.dockWidgetQueryDialog;
    w.tableView_taskTable = f.tableView_taskTable;

    w.action_AddFeatureClass = f.action_AddFeatureClass;
    w.action_refresh = f.action_refresh;
    w.action_UploadToFeatureClass = f.action_UploadToFeatureClass;
    w.action_BrowseFeatureClass = f.action_BrowseFeatureClass;
    w.action_GetSelected = f.action_GetSelected;
    w.action_ClearSelection = f.action_ClearSelection;
    w.action_DeleteSelectedClasses = f.action_DeleteSelectedClasses;
    w.action_ExportSelectedClasses = f.action_ExportSelectedClasses;
    w.action_ImportClassesFromFile = f.action_ImportClassesFromFile;
    w.action_EditFeatureclass = f.action_EditFeatureclass;
    w.action_showTaskManager = f.action_showTaskManager;
    w.action_showSelection = f.action_showSelection;
    w.action_selectAllFeatureClasses = f.action_selectAllFeatureClasses;
    w.action_invertFeatureClassSelection = f.action_invertFeatureClassSelection;
    w.action_ChownSelectedClasses = f.action_ChownSelectedClasses;
    w.action_CreateSnapshotFeatureClass = f.action_CreateSnapshotFeatureClass;
    w.action_TransformSrsOfFeatureClass = f.action_TransformSrsOfFeatureClass;
    w.action_ProtectFeatureClass = f.action_ProtectFeatureClass;
    w.action_DeprotectFeatureClass = f.action_DeprotectFeatureClass;
    w.action_showQuery = f.action_showQuery;
    w.action_ApplyThemeAsColor = f.action_ApplyThemeAsColor;
    w.action_ApplyThemeAsColorSelectedClasses = f.action_ApplyThemeAsColorSelectedClasses;
    w.action_ManageAccessRightsSelectedFeatureClass = f.action_ManageAccessRightsSelectedFeatureClass;
    w.action_ManageColorSchemes = f.action_ManageColorSchemes;
}
}  // namespace

void QtClientMainWindow::setupUi() {
    // A local is enough: the form object holds only pointers, and the widgets it creates live on
    // as children of the window.
    Ui::clientMainWindow form;
    form.setupUi(this);
    bindForm(*this, form);
    // The docks' empty pages of the form give way to the window's panels.
    delete form.dockWidgetContents;
    delete form.dockWidgetContents_5;
    queryWidget = new FeatureQueryWidget(this);
    dockWidgetQueryDialog->setWidget(queryWidget);
    // takeCentralWidget hands the tabs over without deleting them, whereas replacing the central
    // widget directly would delete the old one. The scroll area then becomes their owner.
    if (QWidget* tabs = takeCentralWidget()) {
        m_tabsArea = new QScrollArea(this);
        m_tabsArea->setObjectName(QStringLiteral("scrollArea_tabs"));
        m_tabsArea->setFrameShape(QFrame::NoFrame);
        // Lets the tabs grow with the window; otherwise the scroll area would keep them at their
        // own size and leave the rest empty.
        m_tabsArea->setWidgetResizable(true);
        m_tabsArea->setWidget(tabs);
        setCentralWidget(m_tabsArea);
        // The window watches the events of the tabs; the destructor takes this filter off again.
        tabs->installEventFilter(this);
        for (QDockWidget* dock : {dockWidget_selection, dockWidgetQueryDialog, dockWidget_taskManager}) {
            // These three signals cover what fitTabsBesideDocks reads of a dock: whether it is
            // shown, whether it floats and which side it is on.
            QObject::connect(dock, &QDockWidget::visibilityChanged, this, [this] { fitTabsBesideDocks(); });
            QObject::connect(dock, &QDockWidget::topLevelChanged, this, [this] { fitTabsBesideDocks(); });
            QObject::connect(dock, &QDockWidget::dockLocationChanged, this, [this] { fitTabsBesideDocks(); });
        }
        // The tabs take the width of the page shown: a wide page (the class table's) does not push
        // a narrow one, the Connect tab with its button at the right, past a dock into sideways scrolling.
        const auto fitToCurrentPage = [this] {
            // A page with the Ignored policy adds nothing to the width the tab widget asks for.
            // With pages that need 400 and 900 pixels and the first one shown, the tabs ask for
            // about 400. Only the horizontal policy changes, so the heights of all pages still
            // count and the height does not jump between tabs.
            for (int i = 0; i < tab_container->count(); ++i) {
                QWidget* page = tab_container->widget(i);
                QSizePolicy policy = page->sizePolicy();
                policy.setHorizontalPolicy(i == tab_container->currentIndex() ? QSizePolicy::Preferred : QSizePolicy::Ignored);
                page->setSizePolicy(policy);
            }
            // Announces the changed size hints to the layouts before the tabs are measured again.
            tab_container->updateGeometry();
            fitTabsBesideDocks();
        };
        QObject::connect(tab_container, &QTabWidget::currentChanged, this, fitToCurrentPage);
        // currentChanged reports only later changes, so the page that is current now is fitted by
        // hand.
        fitToCurrentPage();
    }
    // The database panel is tall enough for the largest of its pages under its page buttons: a
    // small window never squeezes a page into a scroll area that cannot show its last row.
    int pages = 0, buttons = 0;
    // A tool box shows one page at a time, so the tallest page counts once, while the button of
    // every page is always visible and their heights are summed.
    for (int i = 0; i < tlbx_dbconfig->count(); ++i) pages = std::max(pages, tlbx_dbconfig->widget(i)->minimumSizeHint().height());
    for (auto* button : tlbx_dbconfig->findChildren<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly))
        buttons += button->sizeHint().height();
    // A style may report a negative spacing, which counts as 0 here.
    const int gaps = tlbx_dbconfig->layout() ? std::max(0, tlbx_dbconfig->layout()->spacing()) * tlbx_dbconfig->count() : 0;
    // Three pages, the tallest 200 high, with buttons of 25, a spacing of 6 and a frame of 1 give
    // 75 + 200 + 18 + 2 = 295.
    tlbx_dbconfig->setMinimumHeight(buttons + pages + gaps + tlbx_dbconfig->frameWidth() * 2);

    // The model tree with its apply bar, bound to the catalog's model whenever it is reset.
    modelTreeView->setApplyWidget(widget_DiVaTreeApply);
    // The apply bar starts hidden.
    widget_DiVaTreeApply->HideWidget();
    QObject::connect(Catalog::getInstance(), &Catalog::DiVaModelReseted, modelTreeView, &DiVaTreeView::refresh,
                     Qt::QueuedConnection);
    // The global commit log, shown again whenever the catalog replaces it.
    QObject::connect(Catalog::getInstance(), &Catalog::GlobalCommitLogModelReseted, commitListWidget,
                     &CommitsWidget::resetFromGlobalCommitLogModel, Qt::QueuedConnection);

    // The class has its own connect method, which hides QObject::connect inside its members. That
    // is why the signal connections here are written with the QObject:: prefix.
    QObject::connect(btn_connect, &QPushButton::clicked, this, &QtClientMainWindow::connect);
    QObject::connect(btn_refreshFeatureList, &QPushButton::clicked, this, &QtClientMainWindow::refresh);
    QObject::connect(tbl_featureList, &QWidget::customContextMenuRequested, this, &QtClientMainWindow::showContextMenuAtTable);
    QObject::connect(btn_abort, &QToolButton::clicked, this, &QtClientMainWindow::cancelCurrentRequests);
    QObject::connect(grbbx_dbconfig, &QGroupBox::toggled, tlbx_dbconfig, &QWidget::setVisible);
    QObject::connect(btn_setPassword, &QPushButton::clicked, this, &QtClientMainWindow::setDBUserPassword);
    // Enter works through the button's click(), which does nothing while the button is disabled.
    QObject::connect(edt_newpassword2, &QLineEdit::returnPressed, btn_setPassword, &QPushButton::click);
    QObject::connect(btn_about, &QToolButton::clicked, this, &QtClientMainWindow::showAboutWindow);
    QObject::connect(edt_port, &QLineEdit::returnPressed, this, &QtClientMainWindow::connect);
    for (QLineEdit* edit : {edt_HTTPPWD, edt_HTTPUSR, edt_host})
        QObject::connect(edit, &QLineEdit::returnPressed, btn_connect, &QPushButton::click);
}

void QtClientMainWindow::setupActions() {
    // The filter needs the connection's classes: it opens once the query panel is prepared.
    btn_filterFeatureClassTable->setEnabled(false);
    QObject::connect(btn_managePropertyDescriptions, &QPushButton::clicked, this,
                     &QtClientMainWindow::managePropertyDescriptions);

    QObject::connect(action_refresh, &QAction::triggered, this, &QtClientMainWindow::refresh);
    QObject::connect(action_ClearSelection, &QAction::triggered, this, &QtClientMainWindow::clearSelection);
    QObject::connect(action_selectAllFeatureClasses, &QAction::triggered, this, &QtClientMainWindow::selectAll);
    QObject::connect(action_invertFeatureClassSelection, &QAction::triggered, this, &QtClientMainWindow::invertSelection);
    QObject::connect(action_DeleteSelectedClasses, &QAction::triggered, this, &QtClientMainWindow::deleteSelectedFeatureClasses);
    QObject::connect(action_ProtectFeatureClass, &QAction::triggered, this, &QtClientMainWindow::ProtectContextedFeatureClass);
    QObject::connect(action_DeprotectFeatureClass, &QAction::triggered, this, &QtClientMainWindow::DeprotectContextedFeatureClass);
    QObject::connect(action_showSelection, &QAction::triggered, this, &QtClientMainWindow::showSelectionWidget);
    // A lambda, so that the checked flag carried by triggered is not passed on as an argument.
    QObject::connect(action_showTaskManager, &QAction::triggered, this, [this] { toogleShowTaskManager(); });
    QObject::connect(action_UploadToFeatureClass, &QAction::triggered, this, &QtClientMainWindow::uploadContextedFeatureclass);
    QObject::connect(btn_loadObjectToDb, &QToolButton::clicked, this, &QtClientMainWindow::uploadIntoSelectedClasses);
    // Ctrl+Tab and Ctrl+Shift+Tab change tabs from wherever the focus is in the window: the tab
    // widget sees them only when no control on the way takes the key (the Models tab's theme box
    // does).
    const auto stepTabs = [this](int step) {
        // Tries the tabs one after another from the current one, wrapping at the ends, and stops
        // at the first enabled one. i starts at 1 and stays below count, so the current tab itself
        // is not tried; if no other tab is enabled, neither the tab nor the focus changes.
        const int count = tab_container->count();
        for (int i = 1, at = tab_container->currentIndex(); i < count; ++i) {
            // Adding count keeps the sum from going negative, since step * i is never below
            // -(count - 1). With 5 tabs, a step back from tab 0 gives (0 - 1 + 5) % 5 = 4, and a
            // step forward from tab 4 gives (4 + 1 + 5) % 5 = 0.
            const int next = (at + step * i + count) % count;
            if (tab_container->isTabEnabled(next)) {
                // The focus on the page going away moves to the tabs first: the page hidden would
                // leave it nowhere.
                QWidget* focus = QApplication::focusWidget();
                // The focus moves only if it is missing, on a hidden widget or on the page being
                // left; a focus in a dock, for instance, stays where it is.
                if (!focus || !focus->isVisible() || tab_container->currentWidget()->isAncestorOf(focus))
                    tab_container->tabBar()->setFocus(Qt::TabFocusReason);
                tab_container->setCurrentIndex(next);
                return;
            }
        }
    };
    constexpr int ctrl = Qt::CTRL, ctrlShift = Qt::CTRL | Qt::SHIFT;
    // Qt usually reports Shift+Tab as Key_Backtab, but a platform may send Key_Tab with Shift
    // held. Both forms are registered for stepping back.
    for (const auto& [keys, step] : {std::pair{QKeySequence(ctrl | Qt::Key_Tab), 1},
                                     std::pair{QKeySequence(ctrlShift | Qt::Key_Backtab), -1},
                                     std::pair{QKeySequence(ctrlShift | Qt::Key_Tab), -1}}) {
        auto* shortcut = new QShortcut(keys, this);
        // Active while this window has the focus, whichever of its widgets holds it; a separate
        // dialog window keeps its own Ctrl+Tab.
        shortcut->setContext(Qt::WindowShortcut);
        // step is a structured binding, which a C++17 lambda cannot capture by name alone, so it
        // is copied into a capture of its own. stepTabs is copied too, because the local goes away
        // when setupActions returns; it holds nothing but the window pointer.
        QObject::connect(shortcut, &QShortcut::activated, this, [stepTabs, step = step] { stepTabs(step); });
    }
}

// ---- the Models tab's property descriptions ------------------------------------------------------------

void QtClientMainWindow::managePropertyDescriptions() {
    // Without a loaded model the user gets a warning in the log and no dialog opens.
    auto* model = Catalog::getInstance()->getProVaModel();
    if (!model) {
        Console::SendWarning("The property descriptions are not loaded; connect first.");
        return;
    }
    // The model is shared through the catalog, so it is switched to descriptions before the dialog
    // is built.
    model->setMode(ProVaModel::DescriptionsMode);
    // QPointer turns null when the dialog is deleted while execDialog runs, so the check
    // afterwards never touches a dead object.
    QPointer<ManagePropertyDescriptionsDialog> dialog = new ManagePropertyDescriptionsDialog(this);
    execDialog(*dialog);
    // A dialog run by Qt deletes itself on close; one another prompter answered goes here.
    if (dialog) dialog->deleteLater();
}

// ---- the application settings -----------------------------------------------------------------

void QtClientMainWindow::LoadApplicationSettings() {
    // Group and key names have to match those in SaveApplicationSettings, or a value silently
    // falls back to its default. The defaults apply at the first start and for keys not saved
    // before.
    auto* catalog = Catalog::getInstance();
    QSettings settings;
    settings.beginGroup(QStringLiteral("settings"));
    catalog->SetSortCaseSensitive(settings.value(QStringLiteral("config_sortCaseSensitive"), false).toBool());
    // The two archive options differ by default: writing object archives is suppressed, writing
    // session archives is not.
    catalog->setSuppressWritingObjectArchives(settings.value(QStringLiteral("config_suppressWritingObjectArchives"), true).toBool());
    catalog->setSuppressWritingSessionArchives(
        settings.value(QStringLiteral("config_suppressWritingSessionArchives"), false).toBool());
    // Each remembered path starts at the user's home directory and is kept separately per kind of
    // file.
    catalog->setLastUsedSaveToPath(settings.value(QStringLiteral("config_lastUsedSaveToPath"), QDir::homePath()).toString());
    catalog->setLastUsedUploadFromFilePath(
        settings.value(QStringLiteral("config_lastUsedUploadFromFilePath"), QDir::homePath()).toString());
    catalog->setLastUsedFcdxmlPath(settings.value(QStringLiteral("config_lastUsedFcdxmlPath"), QDir::homePath()).toString());
    catalog->setLastUsedCertPath(settings.value(QStringLiteral("config_lastUsedCertPath"), QDir::homePath()).toString());
    catalog->setLastUsedColorMapPath(settings.value(QStringLiteral("config_lastUsedColorMapPath"), QDir::homePath()).toString());
    catalog->setReplaceStoredTemplateFiles(settings.value(QStringLiteral("config_replaceStoredTemplateFiles"), true).toBool());
    settings.endGroup();
    settings.beginGroup(QStringLiteral("widgetStates"));
    // On a first start both byte arrays are empty; Qt then rejects them and the window keeps its
    // opening size and the form's dock layout.
    restoreGeometry(settings.value(QStringLiteral("clientMainWindowGeometry")).toByteArray());
    restoreState(settings.value(QStringLiteral("clientMainWindowState")).toByteArray());
    settings.endGroup();
    // Comes after restoreState, which may show docks that were open when the state was saved. They
    // start hidden but keep their restored sides.
    dockWidget_selection->hide();
    dockWidget_taskManager->hide();
    dockWidgetQueryDialog->hide();
    if (auto* endPoints = catalog->getEndPointModel()) {
        endPoints->LoadFromSettings();
        const int newest = endPoints->NewestEndpoint();
        // Changing the index emits currentIndexChanged, whose handler from the constructor fills
        // the form as if the user had picked the entry. A value out of range leaves the selection
        // as it is.
        if (newest >= 0 && newest < comboBox_connectionName->count()) comboBox_connectionName->setCurrentIndex(newest);
    }
    // Runs after the archive options above have been put into the catalog.
    selectionWidget->setWriteArchiveOptionsFromGlobalSettings();
    Console::SendStatus("Application settings loaded.");
}

void QtClientMainWindow::SaveApplicationSettings() {
    // The counterpart of LoadApplicationSettings: it writes the catalog's current values under the
    // same groups and keys. A new setting needs a line in both methods.
    auto* catalog = Catalog::getInstance();
    QSettings settings;
    settings.beginGroup(QStringLiteral("settings"));
    settings.setValue(QStringLiteral("config_sortCaseSensitive"), catalog->getSortCaseSensitive());
    settings.setValue(QStringLiteral("config_suppressWritingObjectArchives"), catalog->getSuppressWritingObjectArchives());
    settings.setValue(QStringLiteral("config_suppressWritingSessionArchives"), catalog->getSuppressWritingSessionArchives());
    settings.setValue(QStringLiteral("config_lastUsedSaveToPath"), catalog->getLastUsedSaveToPath());
    settings.setValue(QStringLiteral("config_lastUsedUploadFromFilePath"), catalog->getLastUsedUploadFromFilePath());
    settings.setValue(QStringLiteral("config_lastUsedFcdxmlPath"), catalog->getLastUsedFcdxmlPath());
    settings.setValue(QStringLiteral("config_lastUsedCertPath"), catalog->getLastUsedCertPath());
    settings.setValue(QStringLiteral("config_lastUsedColorMapPath"), catalog->getLastUsedColorMapPath());
    settings.setValue(QStringLiteral("config_replaceStoredTemplateFiles"), catalog->getReplaceStoredTemplateFiles());
    settings.endGroup();
    settings.beginGroup(QStringLiteral("widgetStates"));
    // Geometry and state are opaque byte arrays: the first holds the window's size and position,
    // the second the arrangement of docks and toolbars, matched by object name when restored.
    settings.setValue(QStringLiteral("clientMainWindowGeometry"), saveGeometry());
    settings.setValue(QStringLiteral("clientMainWindowState"), saveState());
    settings.endGroup();
    if (auto* endPoints = catalog->getEndPointModel()) endPoints->SaveToSettings();
    // Both groups are closed by now, so the keys written here get neither the settings nor the
    // widgetStates prefix.
    WriteVersionSettings(settings, versionMajor(), versionMinor(), versionPatch());
    Console::SendStatus("Application settings saved.");
}

}  // namespace KYR::ClientGUI
