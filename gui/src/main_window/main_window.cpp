#include "kyr_gui/main_window/main_window.h"

#include "kyr_gui/frame/about_dialog.h"
#include "kyr_gui/frame/async_connection.h"
#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/colors/color_models.h"
#include "kyr_gui/colors/color_scale_selector.h"
#include "kyr_gui/main_window/data_tree.h"
#include "kyr_gui/frame/commit_log.h"
#include "kyr_gui/frame/commit_views.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/model_tree/diva_tree_view.h"
#include "kyr_gui/download/download.h"
#include "kyr_gui/frame/endpoint_model.h"
#include "kyr_gui/frame/endpoint_view.h"
#include "kyr_gui/queries/feature_query_widget.h"
#include "kyr_gui/frame/log_model.h"
#include "kyr_gui/frame/loggers.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/model_tree/prova_dialog.h"
#include "kyr_gui/model_tree/prova_model.h"
#include "kyr_gui/model_tree/selector_lists.h"
#include "kyr_gui/download/selection_widget.h"
#include "kyr_gui/frame/shared_widgets.h"
#include "kyr_gui/frame/srs_widgets.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/frame/task_report.h"
#include "kyr_gui/frame/task_view.h"
#include "kyr_gui/upload/upload_widgets.h"
#include "kyr_gui/upload/upload_wizard.h"
#include "kyr_gui/frame/widget_apply.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QSpacerItem>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QThreadPool>
#include <QToolBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <set>
#include <typeinfo>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
namespace ex = KYR::exceptions;
using Utils::Console;

namespace {
QString text(const char* source) { return QCoreApplication::translate("clientMainWindow", source); }
}  // namespace

FeatureClassMenuState FeatureClassMenuState::compute(bool onRow, bool isProtected, bool writable, bool superUser,
                                                     bool hasSelectedRows) {
    FeatureClassMenuState s;
    s.onRow = onRow;
    s.rowActions = onRow;
    s.colorMaps = onRow;
    s.upload = onRow && writable && !isProtected;
    s.unprotectedActions = onRow && !isProtected;
    s.protectVisible = onRow && superUser && !isProtected;
    s.deprotectVisible = onRow && superUser && isProtected;
    s.selectionActions = hasSelectedRows;
    return s;
}

// ---- construction -------------------------------------------------------------------------------------

QtClientMainWindow::QtClientMainWindow(QWidget* parent) : QMainWindow(parent) {
    auto* catalog = Catalog::getInstance();
    m_dataTreeModel = new KYRDataTreeModel(this);
    setupUi();
    setupActions();
    setCorner(Qt::TopLeftCorner, Qt::LeftDockWidgetArea);
    setCorner(Qt::BottomLeftCorner, Qt::LeftDockWidgetArea);
    setCorner(Qt::TopRightCorner, Qt::RightDockWidgetArea);
    setCorner(Qt::BottomRightCorner, Qt::RightDockWidgetArea);
    setupLogWidget();
    setupGUILogger();

    selectionWidget = new SelectionWidget(this);
    dockWidget_selection->setWidget(selectionWidget);
    dockWidget_selection->hide();
    dockWidgetQueryDialog->hide();

    setShowSSLVerification(true, true);
    edt_port->setText(QStringLiteral("50051"));
    grbbx_dbconfig->setChecked(false);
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
    m_blockingProgress = new dia_BlockingProgress(this);
    statusBar()->setObjectName(QStringLiteral("statusbar"));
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
    SetConnectedState(false);
    tab_container->setCurrentIndex(ConnectTab);

    auto* endPoints = new EndPointModel();
    catalog->setEndPointModel(endPoints);
    auto* proxy = new QSortFilterProxyModel(this);
    proxy->setSourceModel(endPoints);
    endPoints->setProxyModel(proxy);
    comboBox_connectionName->setModel(proxy);
    comboBox_connectionName->setInsertPolicy(QComboBox::NoInsert);
    auto* view = new QListView(comboBox_connectionName);
    view->setItemDelegate(new CustomItemDelegate(endPoints, view));
    view->installEventFilter(new DelKeyEater(endPoints));
    comboBox_connectionName->setView(view);
    QObject::connect(comboBox_connectionName, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int row) {
        if (row >= 0) setupEndpointByEndPointModelRow(row);
    });
    if (auto* line = comboBox_connectionName->lineEdit())
        QObject::connect(line, &QLineEdit::returnPressed, btn_connect, &QPushButton::click);
    QObject::connect(cbx_Cert, &QCheckBox::toggled, this, [this](bool on) {
        edt_Cert->setEnabled(on);
        btn_browseCert->setEnabled(on);
    });

    qRegisterMetaType<FeatureClassDesc>("ClientUtils::FeatureClassDesc");
    QObject::connect(catalog, &Catalog::FeatureModelReseted, this, &QtClientMainWindow::setupUiAfterConnectionIntialized,
                     Qt::QueuedConnection);
    QObject::connect(catalog, &Catalog::FeaturesModified, this, &QtClientMainWindow::setupUiAfterConnectionIntialized,
                     Qt::QueuedConnection);
    QObject::connect(dataSearchWidget, &SearchWidget::searchNext, treeView_kyrData, &KYRDataTreeView::searchNext);
    QObject::connect(selectionWidget, &SelectionWidget::DownloadClicked, this, &QtClientMainWindow::downloadSelection);
    setAcceptDrops(true);
    QCoreApplication::setAttribute(Qt::AA_DisableWindowContextHelpButton);
}

QtClientMainWindow::~QtClientMainWindow() {
    auto* catalog = Catalog::getInstance();
    if (auto* model = catalog->getLoggerModel()) Console::DropLogger(model);
    if (auto* gui = catalog->getGuiLogger()) Console::DropLogger(gui);
    if (catalog->getAsyncTaskReceiver() == this) catalog->setAsyncTaskReceiver(nullptr);
    delete m_blockingProgress;
    // The tree view goes with the window; the model it shows must outlive it.
    if (treeView_kyrData) treeView_kyrData->setKYRDataTreeModel(nullptr);
}

void QtClientMainWindow::setupUi() {
    setObjectName(QStringLiteral("clientMainWindow"));
    resize(757, 697);
    setWindowIcon(QIcon(QStringLiteral(":/images/resources/logo_icon.png")));
    setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowNestedDocks | QMainWindow::AllowTabbedDocks);
    setWindowTitle(QStringLiteral("KYR Desktop"));
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralwidget"));
    auto* grid = new QGridLayout(central);
    grid->setObjectName(QStringLiteral("gridLayout"));
    tab_container = new QTabWidget(central);
    tab_container->setObjectName(QStringLiteral("tab_container"));
    tab_container->setFocusPolicy(Qt::NoFocus);
    tabWidget = tab_container;
    grid->addWidget(tab_container, 0, 0, 1, 3);
    setCentralWidget(central);

    // Tab 0: connection form and the database panel.
    auto* connectTab = new QWidget(tab_container);
    connectTab->setObjectName(QStringLiteral("tab_connect_2"));
    auto* form = new QGridLayout(connectTab);
    form->setObjectName(QStringLiteral("gridLayout_11"));
    auto label = [&](const char* name, const char* caption, int minimumWidth) {
        auto* l = new QLabel(text(caption), connectTab);
        l->setObjectName(QString::fromLatin1(name));
        l->setMinimumWidth(minimumWidth);
        return l;
    };
    auto lineEdit = [&](const char* name) {
        auto* e = new QLineEdit(connectTab);
        e->setObjectName(QString::fromLatin1(name));
        return e;
    };
    auto row = [&](const char* name, int at) {
        auto* layout = new QHBoxLayout();
        layout->setObjectName(QString::fromLatin1(name));
        form->addLayout(layout, at, 0);
        return layout;
    };
    auto* nameRow = row("horizontalLayout_3", 0);
    auto* nameLabel = label("label_connectionName", "Name", 64);
    nameLabel->setToolTip(text("An optional name for the connection. Will be shown in the title bar and selection."));
    comboBox_connectionName = new QComboBox(connectTab);
    comboBox_connectionName->setObjectName(QStringLiteral("comboBox_connectionName"));
    comboBox_connectionName->setEditable(true);
    nameRow->addWidget(nameLabel);
    nameRow->addWidget(comboBox_connectionName, 1);
    auto* serverRow = row("horizontalLayout_4", 1);
    serverRow->addWidget(label("lbl_server", "Server", 64));
    edt_host = lineEdit("edt_host");
    serverRow->addWidget(edt_host, 1);
    auto* colon = label("lbl_portColon", ":", 4);
    colon->setFixedWidth(4);
    serverRow->addWidget(colon);
    edt_port = lineEdit("edt_port");
    edt_port->setFixedWidth(65);
    edt_port->setText(QStringLiteral("50051"));
    serverRow->addWidget(edt_port);
    auto* certRow = row("horizontalLayout_10", 2);
    cbx_Cert = new QCheckBox(text("SSL Cert"), connectTab);
    cbx_Cert->setObjectName(QStringLiteral("cbx_Cert"));
    cbx_Cert->setChecked(true);
    edt_Cert = lineEdit("edt_Cert");
    edt_Cert->setReadOnly(true);
    btn_browseCert = new QPushButton(text("Browse..."), connectTab);
    btn_browseCert->setObjectName(QStringLiteral("btn_browseCert"));
    btn_browseCert->setFixedWidth(75);
    certRow->addWidget(cbx_Cert);
    certRow->addWidget(edt_Cert, 1);
    certRow->addWidget(btn_browseCert);
    auto* userRow = row("horizontalLayout_9", 3);
    userRow->addWidget(label("lbl_HTTPUSR", "User", 64));
    edt_HTTPUSR = lineEdit("edt_HTTPUSR");
    userRow->addWidget(edt_HTTPUSR, 1);
    userRow->addWidget(label("lbl_HTTPPWD", "Password", 50));
    edt_HTTPPWD = lineEdit("edt_HTTPPWD");
    edt_HTTPPWD->setEchoMode(QLineEdit::Password);
    userRow->addWidget(edt_HTTPPWD, 1);
    auto* buttonRow = row("horizontalLayout", 4);
    buttonRow->addItem(new QSpacerItem(368, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    cbx_saveHttpPwd = new QCheckBox(text("Save Password"), connectTab);
    cbx_saveHttpPwd->setObjectName(QStringLiteral("cbx_saveHttpPwd"));
    btn_connect = new QPushButton(QIcon(QStringLiteral(":/images/resources/database_go.png")), text("&Connect"), connectTab);
    btn_connect->setObjectName(QStringLiteral("btn_connect"));
    buttonRow->addWidget(cbx_saveHttpPwd);
    buttonRow->addWidget(btn_connect);

    grbbx_dbconfig = new QGroupBox(text("DB config"), connectTab);
    grbbx_dbconfig->setObjectName(QStringLiteral("grbbx_dbconfig"));
    grbbx_dbconfig->setFlat(true);
    grbbx_dbconfig->setCheckable(true);
    QSizePolicy panelPolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    panelPolicy.setVerticalStretch(1);
    grbbx_dbconfig->setSizePolicy(panelPolicy);
    auto* dbLayout = new QGridLayout(grbbx_dbconfig);
    dbLayout->setObjectName(QStringLiteral("gridLayout_10"));
    dbLayout->setHorizontalSpacing(7);
    int styleTop = 0;
    dbLayout->getContentsMargins(nullptr, &styleTop, nullptr, nullptr);
    dbLayout->setContentsMargins(7, styleTop, 0, 0);
    tlbx_dbconfig = new QToolBox(grbbx_dbconfig);
    tlbx_dbconfig->setObjectName(QStringLiteral("tlbx_dbconfig"));
    tlbx_dbconfig->setFrameShape(QFrame::NoFrame);
    tlbx_dbconfig->setLineWidth(0);
    dbLayout->addWidget(tlbx_dbconfig, 0, 0);
    form->addWidget(grbbx_dbconfig, 5, 0);
    form->setRowStretch(5, 1);

    auto* passwordPage = new QWidget(tlbx_dbconfig);
    passwordPage->setObjectName(QStringLiteral("password"));
    auto* pwPage = new QGridLayout(passwordPage);
    pwPage->setObjectName(QStringLiteral("gridLayout_8"));
    auto* pwLayout = new QGridLayout();
    pwLayout->setObjectName(QStringLiteral("gridLayout_5"));
    auto* pw1 = new QLabel(text("New password"), passwordPage);
    pw1->setObjectName(QStringLiteral("lbl_newpassword1"));
    edt_newpassword1 = new QLineEdit(passwordPage);
    edt_newpassword1->setObjectName(QStringLiteral("edt_newpassword1"));
    edt_newpassword1->setEchoMode(QLineEdit::Password);
    auto* pw2 = new QLabel(text("Repeat password"), passwordPage);
    pw2->setObjectName(QStringLiteral("lbl_newpassword2"));
    edt_newpassword2 = new QLineEdit(passwordPage);
    edt_newpassword2->setObjectName(QStringLiteral("edt_newpassword2"));
    edt_newpassword2->setEchoMode(QLineEdit::Password);
    btn_setPassword = new QPushButton(QIcon(QStringLiteral(":/images/resources/key.png")), text("Set &Password"), passwordPage);
    btn_setPassword->setObjectName(QStringLiteral("btn_setPassword"));
    pwLayout->addWidget(pw1, 0, 0);
    pwLayout->addWidget(edt_newpassword1, 0, 1, 1, 2);
    pwLayout->addWidget(pw2, 1, 0);
    pwLayout->addWidget(edt_newpassword2, 1, 1, 1, 2);
    pwLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 2, 1);
    pwLayout->addWidget(btn_setPassword, 2, 2);
    pwPage->addLayout(pwLayout, 0, 0);
    pwPage->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 1, 0);
    tlbx_dbconfig->addItem(passwordPage, QIcon(QStringLiteral(":/images/resources/key.png")), text("Password"));

    auto* srsPage = new QWidget(tlbx_dbconfig);
    srsPage->setObjectName(QStringLiteral("pageSRS"));
    auto* srsLayout = new QGridLayout(srsPage);
    srsLayout->setObjectName(QStringLiteral("gridLayout_15"));
    srsTableWidget = new SRSTableWidget(srsPage);
    srsTableWidget->setObjectName(QStringLiteral("srsTableWidget"));
    pushButton_addSrs = new QPushButton(QIcon(QStringLiteral(":/images/resources/world_add.png")), text("Create SRS ..."), srsPage);
    pushButton_addSrs->setObjectName(QStringLiteral("pushButton_addSrs"));
    srsLayout->addWidget(srsTableWidget, 0, 0, 1, 2);
    srsLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 0);
    srsLayout->addWidget(pushButton_addSrs, 1, 1);
    tlbx_dbconfig->addItem(srsPage, QIcon(QStringLiteral(":/images/resources/world.png")), text("Spatial Reference Systems"));

    auto* dataPage = new QWidget(tlbx_dbconfig);
    dataPage->setObjectName(QStringLiteral("page_data"));
    dataPage->setToolTip(text("Page: KYR User Data (Adminstrive Tree View)"));
    auto* dataLayout = new QGridLayout(dataPage);
    dataLayout->setObjectName(QStringLiteral("gridLayout_18"));
    btn_manageGroupsAndUsers = new QPushButton(QIcon(QStringLiteral(":/images/resources/group.png")),
                                               text("Manage User and Group assignment ..."), dataPage);
    btn_manageGroupsAndUsers->setObjectName(QStringLiteral("btn_manageGroupsAndUsers"));
    btn_manageGroupsAndUsers->setEnabled(false);
    btn_manageGroupsAndUsers->setToolTip(text("Assign Users to Groups"));
    auto* hint = new HintLabel(dataPage);
    hint->setObjectName(QStringLiteral("label_hintAccessLevel"));
    hint->setPixmap(QPixmap(QStringLiteral(":/images/resources/help.png")));
    hint->setToolTip(text("<html><body><p>User and Group assignment is an adminstrative task (only KYR Storage admin can "
                          "do that).</p><p>If the button &quot;Manage User and Group assignment&quot; is disable, please "
                          "logon with KYR Storage admin account and try again!</p></body></html>"));
    auto* adminRow = new QHBoxLayout();
    adminRow->setObjectName(QStringLiteral("horizontalLayout_6"));
    adminRow->addWidget(btn_manageGroupsAndUsers);
    adminRow->addWidget(hint);
    adminRow->addStretch();
    treeView_kyrData = new KYRDataTreeView(dataPage);
    treeView_kyrData->setObjectName(QStringLiteral("treeView_kyrData"));
    treeView_kyrData->setEnabled(false);
    dataSearchWidget = new SearchWidget(dataPage);
    dataSearchWidget->setObjectName(QStringLiteral("dataSearchWidget"));
    auto* searchRow = new QHBoxLayout();
    searchRow->setObjectName(QStringLiteral("horizontalLayout_5"));
    searchRow->addWidget(dataSearchWidget);
    searchRow->addStretch();
    dataLayout->addLayout(adminRow, 0, 0);
    dataLayout->addWidget(treeView_kyrData, 1, 0);
    dataLayout->addLayout(searchRow, 2, 0);
    tlbx_dbconfig->addItem(dataPage, QIcon(QStringLiteral(":/images/resources/database.png")), text("KYR User Data"));
    tab_container->addTab(connectTab, text("Connect"));

    // Tab 1: the feature class table.
    auto* selectionTab = new QWidget(tab_container);
    selectionTab->setObjectName(QStringLiteral("tab_featureSelection_2"));
    auto* selLayout = new QGridLayout(selectionTab);
    selLayout->setObjectName(QStringLiteral("gridLayout_4"));
    tbl_featureList = new QTableWidget(0, 7, selectionTab);
    tbl_featureList->setObjectName(QStringLiteral("tbl_featureList"));
    tbl_featureList->setHorizontalHeaderLabels({text("Sel"), text("Feature Class\nName"), text("Geometry\nType"), text("SRS"),
                                                text("Feature\nCount"), text("Simplex Properties"), text("Semantic")});
    tbl_featureList->setContextMenuPolicy(Qt::CustomContextMenu);
    tbl_featureList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tbl_featureList->setSelectionBehavior(QAbstractItemView::SelectRows);
    tbl_featureList->horizontalHeader()->setHighlightSections(false);
    tbl_featureList->horizontalHeader()->setStretchLastSection(true);
    selLayout->addWidget(tbl_featureList, 0, 0, 1, 5);
    btn_addFeatureClass = new QPushButton(text("Add Feature Class ... "), selectionTab);
    btn_addFeatureClass->setObjectName(QStringLiteral("btn_addFeatureClass"));
    btn_loadObjectToDb = new QToolButton(selectionTab);
    btn_loadObjectToDb->setObjectName(QStringLiteral("btn_loadObjectToDb"));
    btn_loadObjectToDb->setText(text("Update Feature (key required)"));
    btn_loadObjectToDb->setPopupMode(QToolButton::MenuButtonPopup);
    btn_loadObjectToDb->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    btn_loadObjectToDb->setMinimumHeight(28);
    btn_refreshFeatureList = new QPushButton(text("&Refresh"), selectionTab);
    btn_refreshFeatureList->setObjectName(QStringLiteral("btn_refreshFeatureList"));
    btn_filterFeatureClassTable = new QPushButton(QIcon(QStringLiteral(":/images/resources/funnel.png")), QString(), selectionTab);
    btn_filterFeatureClassTable->setObjectName(QStringLiteral("btn_filterFeatureClassTable"));
    btn_filterFeatureClassTable->setToolTip(text("Manage Feature Class Table Filters"));
    btn_filterFeatureClassTable->setMaximumWidth(40);
    // The theme chooser in its frame between the upload and the refresh button.
    auto* themeFrame = new QFrame(selectionTab);
    themeFrame->setObjectName(QStringLiteral("frame_3"));
    themeFrame->setFrameShape(QFrame::StyledPanel);
    themeFrame->setFrameShadow(QFrame::Plain);
    themeFrame->setLineWidth(1);
    auto* themeLayout = new QGridLayout(themeFrame);
    themeLayout->setObjectName(QStringLiteral("gridLayout_3"));
    themeLayout->setSpacing(6);
    themeLayout->setContentsMargins(0, 0, 0, 0);
    widget_themes = new DynamicColorScaleSelector(themeFrame);
    widget_themes->setObjectName(QStringLiteral("widget_themes"));
    widget_themes->setMinimumHeight(20);
    themeLayout->addWidget(widget_themes, 0, 0);
    selLayout->addWidget(btn_addFeatureClass, 2, 0);
    selLayout->addWidget(btn_loadObjectToDb, 2, 1);
    selLayout->addWidget(themeFrame, 2, 2);
    selLayout->addWidget(btn_refreshFeatureList, 2, 3);
    selLayout->addWidget(btn_filterFeatureClassTable, 2, 4);
    tab_container->addTab(selectionTab, text("Feature Selection"));

    // Tab 2: the model tree with its apply bar and theme chooser beside the selector lists.
    auto* modelsTab = new QWidget(tab_container);
    modelsTab->setObjectName(QStringLiteral("tab_DiVa"));
    auto* modelsLayout = new QGridLayout(modelsTab);
    modelsLayout->setObjectName(QStringLiteral("gridLayout_14"));
    auto* modelsSplitter = new QSplitter(Qt::Horizontal, modelsTab);
    modelsSplitter->setObjectName(QStringLiteral("splitter_2"));
    modelsLayout->addWidget(modelsSplitter, 0, 0);
    auto* treeFrame = new QFrame(modelsSplitter);
    treeFrame->setObjectName(QStringLiteral("frame"));
    treeFrame->setFrameShape(QFrame::StyledPanel);
    treeFrame->setFrameShadow(QFrame::Raised);
    auto* treeLayout = new QGridLayout(treeFrame);
    treeLayout->setObjectName(QStringLiteral("gridLayout_12"));
    treeLayout->setContentsMargins(0, 0, 0, 0);
    auto* treeSplitter = new QSplitter(Qt::Vertical, treeFrame);
    treeSplitter->setObjectName(QStringLiteral("splitter"));
    treeSplitter->setFrameShape(QFrame::StyledPanel);
    treeSplitter->setFrameShadow(QFrame::Sunken);
    QSizePolicy treePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    treePolicy.setHorizontalStretch(2);
    treeSplitter->setSizePolicy(treePolicy);
    // The model tree with its apply bar, bound to the catalog's model whenever it is reset.
    modelTreeView = new DiVaTreeView(treeSplitter);
    modelTreeView->setObjectName(QStringLiteral("modelTreeView"));
    modelTreeView->setFrameShape(QFrame::NoFrame);
    QSizePolicy expanding(QSizePolicy::Expanding, QSizePolicy::Expanding);
    expanding.setHorizontalStretch(1);
    expanding.setVerticalStretch(1);
    modelTreeView->setSizePolicy(expanding);
    widget_DiVaTreeApply = new WidgetApply(treeSplitter);
    widget_DiVaTreeApply->setObjectName(QStringLiteral("widget_DiVaTreeApply"));
    treeSplitter->addWidget(modelTreeView);
    treeSplitter->addWidget(widget_DiVaTreeApply);
    treeLayout->addWidget(treeSplitter, 0, 0);
    widget_themesTabModels = new DynamicColorScaleSelector(treeFrame);
    widget_themesTabModels->setObjectName(QStringLiteral("widget_themesTabModels"));
    // The theme row keeps its own height; the tree above takes the rest.
    widget_themesTabModels->setSizePolicy(widget_themesTabModels->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    treeLayout->addWidget(widget_themesTabModels, 1, 0);
    treeLayout->setRowStretch(0, 1);
    modelTreeView->setApplyWidget(widget_DiVaTreeApply);
    widget_DiVaTreeApply->HideWidget();
    QObject::connect(Catalog::getInstance(), &Catalog::DiVaModelReseted, modelTreeView, &DiVaTreeView::refresh,
            Qt::QueuedConnection);
    auto* listsFrame = new QFrame(modelsSplitter);
    listsFrame->setObjectName(QStringLiteral("frame_2"));
    listsFrame->setFrameShape(QFrame::StyledPanel);
    listsFrame->setFrameShadow(QFrame::Raised);
    QSizePolicy listsPolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    listsPolicy.setHorizontalStretch(3);
    listsFrame->setSizePolicy(listsPolicy);
    auto* listsLayout = new QGridLayout(listsFrame);
    listsLayout->setObjectName(QStringLiteral("gridLayout_13"));
    listsLayout->setContentsMargins(0, 0, 0, 0);
    // The selector lists, the source of the elements and features dragged into the tree.
    selectorLists = new SelectorListsWidget(listsFrame);
    selectorLists->setObjectName(QStringLiteral("selectorLists"));
    QSizePolicy listsExpanding(QSizePolicy::Expanding, QSizePolicy::Expanding);
    listsExpanding.setHorizontalStretch(3);
    selectorLists->setSizePolicy(listsExpanding);
    listsLayout->addWidget(selectorLists, 0, 0);
    auto* descriptionsRow = new QHBoxLayout();
    descriptionsRow->setObjectName(QStringLiteral("horizontalLayout_2"));
    btn_managePropertyDescriptions = new QPushButton(text("Property Descriptions ..."), listsFrame);
    btn_managePropertyDescriptions->setObjectName(QStringLiteral("btn_managePropertyDescriptions"));
    descriptionsRow->addWidget(btn_managePropertyDescriptions);
    descriptionsRow->addStretch();
    listsLayout->addLayout(descriptionsRow, 1, 0);
    modelsSplitter->addWidget(treeFrame);
    modelsSplitter->addWidget(listsFrame);
    modelsSplitter->setStretchFactor(0, 2);
    modelsSplitter->setStretchFactor(1, 3);
    tab_container->addTab(modelsTab, text("Models"));

    // Tab 3: the commits.
    auto* commitsTab = new QWidget(tab_container);
    commitsTab->setObjectName(QStringLiteral("tab_commits"));
    // The global commit log, shown again whenever the catalog replaces it.
    auto* commitsLayout = new QGridLayout(commitsTab);
    commitsLayout->setObjectName(QStringLiteral("gridLayout_1"));
    commitListWidget = new CommitsWidget(commitsTab);
    commitListWidget->setObjectName(QStringLiteral("commitListWidget"));
    commitsLayout->addWidget(commitListWidget);
    QObject::connect(Catalog::getInstance(), &Catalog::GlobalCommitLogModelReseted, commitListWidget,
                     &CommitsWidget::resetFromGlobalCommitLogModel, Qt::QueuedConnection);
    tab_container->addTab(commitsTab, text("Commits"));
    tab_container->setTabToolTip(CommitsTab, text("Create and See commits"));

    // Tab 4: the log.
    auto* logTab = new QWidget(tab_container);
    logTab->setObjectName(QStringLiteral("tab_log_2"));
    auto* logLayout = new QGridLayout(logTab);
    logLayout->setObjectName(QStringLiteral("gridLayout_2"));
    logWidget = new LogWidget(logTab);
    logWidget->setObjectName(QStringLiteral("logWidget"));
    logLayout->addWidget(logWidget);
    tab_container->addTab(logTab, text("Logs"));

    statusLabel = new QLabel(QStringLiteral("statuslabel"), this);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    statusLabel->setTextFormat(Qt::RichText);
    progressBar = new QProgressBar(this);
    progressBar->setObjectName(QStringLiteral("progressBar"));
    label_sslActive = new QLabel(this);
    label_sslActive->setObjectName(QStringLiteral("label_sslActive"));
    btn_abort = new QToolButton(this);
    btn_abort->setObjectName(QStringLiteral("btn_abort"));
    btn_abort->setText(QStringLiteral("..."));
    btn_abort->setToolTip(text("Cancel all current requests!"));
    btn_abort->setIcon(QIcon(QStringLiteral(":/images/resources/cancel.png")));
    btn_abort->setAutoRaise(true);
    btn_abort->setFocusPolicy(Qt::NoFocus);
    btn_abort->setEnabled(false);
    btn_about = new QToolButton(this);
    btn_about->setObjectName(QStringLiteral("btn_about"));
    btn_about->setToolTip(text("Shows the about dialog (version and build info)."));
    btn_about->setIcon(QIcon(QStringLiteral(":/images/resources/logo_icon.png")));
    btn_about->setAutoRaise(true);
    btn_about->setFocusPolicy(Qt::NoFocus);

    auto dock = [&](const char* name, const char* title) {
        auto* d = new QDockWidget(text(title), this);
        d->setObjectName(QString::fromLatin1(name));
        return d;
    };
    dockWidget_selection = dock("dockWidget_selection", "Global Selection");
    dockWidget_selection->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    addDockWidget(Qt::RightDockWidgetArea, dockWidget_selection);
    dockWidget_taskManager = dock("dockWidget_taskManager", "Task Manager");
    auto* taskContents = new QWidget(dockWidget_taskManager);
    taskContents->setObjectName(QStringLiteral("dockWidgetContents_2"));
    auto* taskLayout = new QGridLayout(taskContents);
    taskLayout->setObjectName(QStringLiteral("gridLayout_17"));
    tableView_taskTable = new QTableView(taskContents);
    tableView_taskTable->setObjectName(QStringLiteral("tableView_taskTable"));
    taskLayout->addWidget(tableView_taskTable, 0, 0);
    dockWidget_taskManager->setWidget(taskContents);
    addDockWidget(Qt::BottomDockWidgetArea, dockWidget_taskManager);
    dockWidgetQueryDialog = dock("dockWidgetQueryDialog", "Feature Query");
    dockWidgetQueryDialog->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    queryWidget = new FeatureQueryWidget(this);
    dockWidgetQueryDialog->setWidget(queryWidget);
    addDockWidget(Qt::RightDockWidgetArea, dockWidgetQueryDialog);

    QObject::connect(btn_connect, &QPushButton::clicked, this, &QtClientMainWindow::connect);
    QObject::connect(btn_refreshFeatureList, &QPushButton::clicked, this, &QtClientMainWindow::refresh);
    QObject::connect(tbl_featureList, &QWidget::customContextMenuRequested, this, &QtClientMainWindow::showContextMenuAtTable);
    QObject::connect(btn_abort, &QToolButton::clicked, this, &QtClientMainWindow::cancelCurrentRequests);
    QObject::connect(grbbx_dbconfig, &QGroupBox::toggled, tlbx_dbconfig, &QWidget::setVisible);
    QObject::connect(btn_setPassword, &QPushButton::clicked, this, &QtClientMainWindow::setDBUserPassword);
    QObject::connect(edt_newpassword2, &QLineEdit::returnPressed, btn_setPassword, &QPushButton::click);
    QObject::connect(btn_about, &QToolButton::clicked, this, &QtClientMainWindow::showAboutWindow);
    QObject::connect(edt_port, &QLineEdit::returnPressed, this, &QtClientMainWindow::connect);
    for (QLineEdit* edit : {edt_HTTPPWD, edt_HTTPUSR, edt_host})
        QObject::connect(edit, &QLineEdit::returnPressed, btn_connect, &QPushButton::click);
    tab_container->setCurrentIndex(0);
    tlbx_dbconfig->setCurrentIndex(0);

    QWidget* const tabOrder[] = {comboBox_connectionName, edt_host, edt_port, edt_Cert, btn_browseCert, cbx_Cert,
                                 edt_HTTPUSR, edt_HTTPPWD, cbx_saveHttpPwd, btn_connect, grbbx_dbconfig,
                                 edt_newpassword1, edt_newpassword2, btn_setPassword, pushButton_addSrs,
                                 btn_manageGroupsAndUsers, treeView_kyrData, btn_addFeatureClass,
                                 btn_loadObjectToDb, btn_refreshFeatureList, modelTreeView,
                                 btn_managePropertyDescriptions, tbl_featureList, tableView_taskTable,
                                 btn_filterFeatureClassTable};
    for (std::size_t i = 1; i < std::size(tabOrder); ++i)
        QWidget::setTabOrder(tabOrder[i - 1], tabOrder[i]);
}

void QtClientMainWindow::setupActions() {
    auto make = [this](const char* name, const char* caption, const char* toolTip, const char* icon) {
        auto* action = new QAction(this);
        action->setObjectName(QString::fromLatin1(name));
        action->setText(text(caption));
        if (toolTip) action->setToolTip(text(toolTip));
        if (icon) action->setIcon(QIcon(QString::fromLatin1(icon)));
        return action;
    };
    action_AddFeatureClass = make("action_AddFeatureClass", "&Add Feature Class ...", "Create a new feature class in the database.",
                                  ":/images/resources/add_feature_class.png");
    action_refresh = make("action_refresh", "&Refresh", "Reloads this list.", ":/images/resources/arrow_refresh.png");
    action_UploadToFeatureClass = make("action_UploadToFeatureClass", "&Upload to Class",
                                       "Upload a new object into the names class in database.",
                                       ":/images/resources/database_save.png");
    action_BrowseFeatureClass = make("action_BrowseFeatureClass", "&Features ...", "Shows all features of this class.",
                                     ":/images/resources/browse_feature_class.png");
    action_GetSelected = make("action_GetSelected", "&Get Selection", nullptr, ":/images/resources/database_view.png");
    action_ClearSelection = make("action_ClearSelection", "&Clear Selection", "Drops selection", ":/images/resources/select_clear.png");
    action_DeleteSelectedClasses = make("action_DeleteSelectedClasses", "De&lete Highlighted Classes",
                                        "Deletes all highlighted classes", ":/images/resources/delete_feature_class.png");
    action_ExportSelectedClasses = make("action_ExportSelectedClasses", "Export Highlighted Classes ...",
                                        "Export Feature Class definitions to file to restore them later.",
                                        ":/images/resources/table_save.png");
    action_ImportClassesFromFile = make("action_ImportClassesFromFile", "Import Classes from file ...", nullptr,
                                        ":/images/resources/table_multiple.png");
    action_EditFeatureclass = make("action_EditFeatureclass", "&Edit Feature Class ...",
                                   "Change feature class name, owner, properties ...", ":/images/resources/pencil.png");
    action_showTaskManager = make("action_showTaskManager", "Show &TaskManager", nullptr, ":/images/resources/progress.png");
    action_showSelection = make("action_showSelection", "Show &Selection", nullptr, ":/images/resources/application_side_expand.png");
    action_selectAllFeatureClasses = make("action_selectAllFeatureClasses", "Select All", nullptr, ":/images/resources/select_all.png");
    action_invertFeatureClassSelection = make("action_invertFeatureClassSelection", "Invert Selection", nullptr,
                                              ":/images/resources/select_invers.png");
    action_ChownSelectedClasses = make("action_ChownSelectedClasses", "Chown Highlighted Classes...",
                                       "Change ownership of the highlighted feature classes", ":/images/resources/feature_linked.png");
    action_CreateSnapshotFeatureClass = make("action_CreateSnapshotFeatureClass", "Snapshot Feature Class...",
                                             "Create a snapshot of this Feature Class", ":/images/resources/camera.png");
    action_TransformSrsOfFeatureClass = make("action_TransformSrsOfFeatureClass", "Change SRS of Feature Class...",
                                             "Change the SRS of this Feature Class", ":/images/resources/srs_transform.png");
    action_ProtectFeatureClass = make("action_ProtectFeatureClass", "Protect Feature Class",
                                      "A protected feature class rejects modifcations to itself and any of its features",
                                      ":/images/resources/shield_add.png");
    action_DeprotectFeatureClass = make("action_DeprotectFeatureClass", "Deprotect Feature Class",
                                        "Remove protection from the feature class", ":/images/resources/shield_delete.png");
    action_showQuery = make("action_showQuery", "Show Query", "Show Query", ":/images/resources/application_side_expand.png");
    action_ApplyThemeAsColor = make("action_ApplyThemeAsColor", "Apply theme as feature color",
                                    "Select a theme and apply it as feature color", ":/images/resources/paintcan.png");
    action_ApplyThemeAsColorSelectedClasses =
        make("action_ApplyThemeAsColorSelectedClasses", "Apply theme as feature color for highlighted classes ...",
             "Select a theme and apply it as feature color for the highlighted feature classes", nullptr);
    action_ManageAccessRightsSelectedFeatureClass =
        make("action_ManageAccessRightsSelectedFeatureClass", "Manage Access Rights of Feature Class ...",
             "Manage the Access Rights of this Feature Class ", ":/images/resources/group.png");
    action_ManageColorSchemes = make("action_ManageColorSchemes", "Manage Color Schemes ...", nullptr, nullptr);

    // The filter needs the connection's classes: it opens once the query panel is prepared.
    btn_filterFeatureClassTable->setEnabled(false);
    QObject::connect(btn_managePropertyDescriptions, &QPushButton::clicked, this,
                     &QtClientMainWindow::managePropertyDescriptions);
    btn_addFeatureClass->setIcon(action_AddFeatureClass->icon());
    btn_loadObjectToDb->setIcon(action_UploadToFeatureClass->icon());
    btn_refreshFeatureList->setIcon(action_refresh->icon());

    QObject::connect(action_refresh, &QAction::triggered, this, &QtClientMainWindow::refresh);
    QObject::connect(action_ClearSelection, &QAction::triggered, this, &QtClientMainWindow::clearSelection);
    QObject::connect(action_selectAllFeatureClasses, &QAction::triggered, this, &QtClientMainWindow::selectAll);
    QObject::connect(action_invertFeatureClassSelection, &QAction::triggered, this, &QtClientMainWindow::invertSelection);
    QObject::connect(action_DeleteSelectedClasses, &QAction::triggered, this, &QtClientMainWindow::deleteSelectedFeatureClasses);
    QObject::connect(action_ProtectFeatureClass, &QAction::triggered, this, &QtClientMainWindow::ProtectContextedFeatureClass);
    QObject::connect(action_DeprotectFeatureClass, &QAction::triggered, this, &QtClientMainWindow::DeprotectContextedFeatureClass);
    QObject::connect(action_showSelection, &QAction::triggered, this, &QtClientMainWindow::showSelectionWidget);
    QObject::connect(action_showTaskManager, &QAction::triggered, this, [this] { toogleShowTaskManager(); });
    QObject::connect(action_UploadToFeatureClass, &QAction::triggered, this, &QtClientMainWindow::uploadContextedFeatureclass);
    QObject::connect(btn_loadObjectToDb, &QToolButton::clicked, this, &QtClientMainWindow::uploadIntoSelectedClasses);
}

void QtClientMainWindow::setupContextMenu() {
    QFont bold = action_BrowseFeatureClass->font();
    bold.setWeight(75);
    action_BrowseFeatureClass->setFont(bold);
    m_contextMenu.addActions({action_BrowseFeatureClass, action_UploadToFeatureClass, action_AddFeatureClass,
                              action_EditFeatureclass, action_ManageAccessRightsSelectedFeatureClass,
                              action_ProtectFeatureClass, action_DeprotectFeatureClass, action_CreateSnapshotFeatureClass,
                              action_TransformSrsOfFeatureClass, action_ApplyThemeAsColor});
    m_contextMenu.addSeparator();
    m_contextMenu.addAction(action_ManageColorSchemes);
    m_colorMapMenu = m_contextMenu.addMenu(text("Color Maps"));
    m_colorMapMenu->setToolTipsVisible(true);
    m_contextMenu.addSeparator();
    m_classSelectionMenu = m_contextMenu.addMenu(text("Class Selection"));
    m_classSelectionMenu->addActions({action_selectAllFeatureClasses, action_invertFeatureClassSelection, action_ClearSelection});
    m_contextMenu.addActions({action_ChownSelectedClasses, action_DeleteSelectedClasses, action_ExportSelectedClasses,
                              action_ApplyThemeAsColorSelectedClasses, action_ImportClassesFromFile});
    m_contextMenu.addSeparator();
    m_contextMenu.addActions({action_showSelection, action_showQuery, action_showTaskManager});
    m_contextMenu.addSeparator();
    m_contextMenu.addAction(action_refresh);
    m_contextRow = -1;
}

void QtClientMainWindow::setupLogWidget() {
    auto* console = Console::getInstance();
    if (!console) return;
    auto* model = new LoggerModel();
    model->setConsoleInstance(console);
    Console::AddLogger(model);
    Catalog::getInstance()->setLoggerModel(model);
    logWidget->SetModel(model);
}

void QtClientMainWindow::setupGUILogger() {
    auto* gui = new GUILogger();
    gui->setConsoleInstance(Console::getInstance());
    Console::AddLogger(gui);
    Catalog::getInstance()->setGuiLogger(gui);
    QObject::connect(gui, &GUILogger::PrintStatusReceived, this, &QtClientMainWindow::printStatus_gui, Qt::QueuedConnection);
    QObject::connect(gui, &GUILogger::PrintWarningReceived, this, &QtClientMainWindow::printWarning_gui, Qt::QueuedConnection);
    QObject::connect(gui, &GUILogger::PrintErrorReceived, this, &QtClientMainWindow::printError_gui, Qt::QueuedConnection);
    m_messageBoxLogger = new MessageBoxLogger(this, Utils::LOG_ERROR, false);
    m_messageBoxLogger->setMute(true);
}

void QtClientMainWindow::setupTaskManager() {
    progressBar->installEventFilter(this);
    dockWidget_taskManager->hide();
    auto* manager = TaskManager::getInstance();
    tableView_taskTable->setModel(manager);
    tableView_taskTable->setItemDelegateForColumn(3, new TaskManagerDelegate(tableView_taskTable));
    tableView_taskTable->setItemDelegateForColumn(4, new TaskManagerDelegate(tableView_taskTable));
    QObject::connect(manager, &TaskManager::NumberOfRunningTasksChanged, this, &QtClientMainWindow::numberOfTasksChanged);
}

// ---- connecting -------------------------------------------------------------------------------------------

EndPointPtr QtClientMainWindow::getEndpoint() const {
    const std::pair<QLineEdit*, const char*> required[] = {{edt_host, "No server specified."},
                                                           {edt_port, "No port specified."},
                                                           {edt_HTTPUSR, "No user specified."},
                                                           {edt_HTTPPWD, "No password specified."}};
    for (const auto& [edit, message] : required)
        if (edit->text().isEmpty()) throw ex::KYRRuntimeException(message, 1);
    if (cbx_Cert->isChecked() && edt_Cert->text().isEmpty()) throw ex::KYRRuntimeException("No SSL cert specified.", 1);
    HostPtr host(new Host);
    host->host = edt_host->text().toLocal8Bit().toStdString();
    bool ok = false;
    const int port = edt_port->text().toInt(&ok);
    host->port = ok && port >= 0 && port <= 65535 ? std::uint16_t(port) : 0;
    host->user = edt_HTTPUSR->text().toLocal8Bit().toStdString();
    host->password = edt_HTTPPWD->text().toLocal8Bit().toStdString();
    if (cbx_Cert->isChecked()) host->certificatePath = edt_Cert->text().toLocal8Bit().toStdString();
    return EndPointPtr(new EndPoint(comboBox_connectionName->currentText().toLocal8Bit().toStdString(), host));
}

NetworkPtr QtClientMainWindow::GetNetworkAccess(bool newConnection) {
    if (!newConnection) return Catalog::getInstance()->getMainConnection();
    try {
        auto endPoint = getEndpoint();
        auto connection = NetworkInterface::create(endPoint);
        m_passwordEqualsUser = endPoint->host->user == endPoint->host->password;
        return connection;
    } catch (const std::exception& e) {
        throw ex::NoConnection(std::string("Couldn't connect to Database: ") + e.what(), 1);
    } catch (...) {
        throw ex::NoConnection("Couldn't connect to Database: Unknown reason.", 1);
    }
}

void QtClientMainWindow::connect() {
    m_firstTimeConnect = true;
    m_connectFailedStatus.clear();
    auto* catalog = Catalog::getInstance();
    if (catalog->isConnected()) {
        auto current = catalog->getMainConnection()->getEndPoint();
        auto wanted = getEndpoint();
        if (!current || !wanted) throw ex::KYRRuntimeException("invalid pointer", 1);
        const bool same = current->host && wanted->host && current->host->host == wanted->host->host &&
                          current->host->port == wanted->host->port && current->host->user == wanted->host->user;
        if (!same && m_adminConnection && m_adminConnection->isConnected()) m_adminConnection->disconnect();
    }
    GetNetworkAccess_Async();
}

void QtClientMainWindow::ConnectFailed(QString reason, bool loginRefused) {
    m_connectFailedStatus = loginRefused ? tr("Not connected: the login was refused.") : tr("Not connected.");
    printStatus_gui(m_connectFailedStatus);
    tab_container->setCurrentIndex(ConnectTab);
    askUser(QMessageBox::Warning, this, tr("Connection problem."),
            loginRefused ? tr("The login was refused. Please check the user name and the password and try again.")
                         : tr("Could not connect. Please check the connection settings and try again."),
            QMessageBox::Ok, QMessageBox::NoButton, reason);
    // The form is ready for the next try: the Connect tab current, the password to retype.
    tab_container->setCurrentIndex(ConnectTab);
    QLineEdit* field = loginRefused ? edt_HTTPPWD : edt_host;
    field->setFocus(Qt::OtherFocusReason);
    field->selectAll();
}

void QtClientMainWindow::GetNetworkAccess_Async() {
    NetworkPtr connection =
        m_firstTimeConnect ? GetNetworkAccess(true) : Catalog::getInstance()->getThreadConnection();
    auto* job = new InitConnection(connection, m_firstTimeConnect, this);
    m_loadFailures = boost::make_shared<std::vector<std::string>>();
    job->setFailureList(m_loadFailures);
    job->SetupSlots(this);
    QObject::connect(job, &AsyncConnection::Finished, this, &QtClientMainWindow::setupFromConnection,
                     Qt::BlockingQueuedConnection);
    const QString label = tr("Connecting to %1@%2 ...")
                              .arg(ToQString(connection->getUserName()), ToQString(connection->getEndPointName()));
    TaskManager::getInstance()->RunAsyncConnection(job, label, true, false, false, 0, [](const boost::any&) {});
}

void QtClientMainWindow::setupFromConnection() {
    auto* catalog = Catalog::getInstance();
    NetworkPtr main;
    try {
        main = catalog->getMainConnection();
    } catch (const ex::KYRRuntimeException&) {
    }
    const bool savePassword = cbx_saveHttpPwd->isChecked();
    if (main && main->isConnected()) {
        m_connected = true;
        grbbx_dbconfig->setEnabled(true);
        grbbx_dbconfig->setToolTip(text("Show/Hide database property panel."));
        updateWindowTitle();
        if (m_firstTimeConnect) {
            if (auto* endPoints = catalog->getEndPointModel())
                if (auto ep = main->getEndPoint()) endPoints->AppendEndpoint(*ep, savePassword, comboBox_connectionName->currentText());
        }
        // A refresh keeps the form as it is: it shows the connection the user made.
        if (m_firstTimeConnect) {
            const QSignalBlocker block(comboBox_connectionName);
            if (comboBox_connectionName->count() > 0) comboBox_connectionName->setCurrentIndex(0);
        }
        const bool admin = main->isSuperUserConnection();
        // A later login that is no administrator's must not keep the earlier one's rights.
        if (admin) m_adminConnection = main;
        else m_adminConnection.reset();
        grbbx_dbconfig->setChecked(admin);
        // The earlier model stays a child of the window: a fetch of it may still run on a pool
        // thread, and its items must outlive that.
        m_dataTreeModel = new KYRDataTreeModel(this);
        auto owners = admin ? catalog->getCompleteOwnerList() : catalog->getAccessibleOwnerList();
        auto classes = catalog->getFeatureClasses();
        m_dataTreeModel->setConnection(main);
        treeView_kyrData->setKYRDataTreeModel(m_dataTreeModel);
        treeView_kyrData->setEnabled(true);
        m_dataTreeModel->setup(classes, owners ? owners : makeList<Owner>());
        try {
            selectorLists->setupTabs();
        } catch (const ex::KYRRuntimeException& e) {
            Console::SendWarning(std::string("The selector lists could not be set up. Message: ") + e.what());
        }
        // The commits tab selects the active commit of this connection's commit log whenever it moves.
        if (auto* commits = catalog->getGlobalCommitLogModel())
            QObject::connect(commits, &CommitLogModel::activeCommitChanged, commitListWidget,
                             &CommitsWidget::updateSelectionToActiveCommit, Qt::UniqueConnection);
        if (m_firstTimeConnect && m_passwordEqualsUser) {
            if (Console::IsLoggingDebugMessages()) {
                Console::SendDebug("RISK! Password and Username are equal. Please change password!");
            } else {
                Console::SendWarning(ToStdString(text("Please change your password!")));
                askUser(QMessageBox::Warning, this, QString(), text("Please change your password!"), QMessageBox::Ok,
                        QMessageBox::NoButton,
                        text("The login you are using seems to be a default account (Password and Role Name are equal). "
                             "Please change the password in order to prevent access from unauthorized."));
                showChangePassword();
            }
        } else if (tab_container->isTabEnabled(FeatureSelectionTab)) {
            tab_container->setCurrentIndex(FeatureSelectionTab);
        }
        // A refresh that could not reload everything says so; the data shown may be stale.
        if (!m_firstTimeConnect && m_loadFailures && !m_loadFailures->empty()) {
            QStringList lines;
            for (const auto& line : *m_loadFailures) lines << ToQString(line);
            askUser(QMessageBox::Warning, this, tr("Refresh incomplete"),
                    tr("Some data could not be reloaded from KYR Storage; what is shown may be out of date."),
                    QMessageBox::Ok, QMessageBox::NoButton, lines.join(QStringLiteral("\n")));
        }
        // The settings are written when the user connects; a refresh leaves what another running
        // copy may have written since.
        if (m_firstTimeConnect) SaveApplicationSettings();
    } else {
        SetConnectedState(false);
        m_adminConnection.reset();
    }
    if (!savePassword) edt_HTTPPWD->clear();
}

void QtClientMainWindow::managePropertyDescriptions() {
    auto* model = Catalog::getInstance()->getProVaModel();
    if (!model) {
        Console::SendWarning("The property descriptions are not loaded; connect first.");
        return;
    }
    model->setMode(ProVaModel::DescriptionsMode);
    QPointer<ManagePropertyDescriptionsDialog> dialog = new ManagePropertyDescriptionsDialog(this);
    execDialog(*dialog);
    // A dialog run by Qt deletes itself on close; one another prompter answered goes here.
    if (dialog) dialog->deleteLater();
}

void QtClientMainWindow::refresh() {
    m_firstTimeConnect = false;
    try {
        GetNetworkAccess_Async();
    } catch (const std::exception& e) {
        // A refresh that cannot start is reported to the user, not only to the log.
        Console::SendError(std::string("Refresh failed. Message: ") + e.what());
        askUser(QMessageBox::Warning, this, tr("Refresh failed"), tr("The data could not be reloaded."), QMessageBox::Ok,
                QMessageBox::NoButton, ToQString(e.what()));
    }
    if (auto* catalog = Catalog::getInstance(); catalog->isConnected()) {
        try {
            catalog->getFeatureSelectionModel()->clear();
        } catch (const ex::KYRRuntimeException&) {
        }
    }
}

void QtClientMainWindow::setupUiAfterConnectionIntialized() {
    auto* catalog = Catalog::getInstance();
    try {
        m_featureClasses = catalog->getFeatureClasses();
    } catch (const std::exception& e) {
        Console::SendWarning(std::string("The feature classes could not be listed. Message: ") + e.what());
        return;
    }
    const int n = int(m_featureClasses->size());
    tbl_featureList->setSortingEnabled(false);
    tbl_featureList->clearContents();
    tbl_featureList->setRowCount(n);
    auto srsList = catalog->getSrsList();
    for (int i = 0; i < n; ++i) {
        const FeatureClassDesc& cls = *(*m_featureClasses)[size_t(i)];
        auto* box = new QCheckBox(this);
        box->setProperty("feature_class_index", i);
        QObject::connect(box, &QCheckBox::stateChanged, this, &QtClientMainWindow::CheckboxStateChangedByUserClick);
        tbl_featureList->setCellWidget(i, 0, box);
        auto* name = new QTableWidgetItem(ToQString(cls.getFullName()));
        name->setData(Qt::UserRole, i);
        if (cls.getIsProtected()) name->setIcon(QIcon(QStringLiteral(":/images/resources/shield.png")));
        tbl_featureList->setItem(i, 1, name);
        auto* type = new QTableWidgetItem(GeometryType2Str(cls.getGeomtype()));
        if (int(cls.getZAxisDomain()) == 1) type->setIcon(QIcon(QStringLiteral(":/images/resources/hourglass.png")));
        tbl_featureList->setItem(i, 2, type);
        QString srsText = text("<none>");
        if (srsList && cls.getSrsRef().isSet())
            if (auto item = catalog->GetSRSItemFromKYRSRSRef(cls.getSrsRef())) srsText = RenderSRSItem(*item);
        tbl_featureList->setItem(i, 3, new QTableWidgetItem(srsText));
        FeatureClassDetailedDescPtr detailed;
        QStringList simplex;
        try {
            detailed = catalog->getDetailedDesc(cls);
            for (const auto& [propertyName, property] : detailed->getSimplexProperties()) simplex << ToQString(propertyName);
        } catch (const ex::KYRRuntimeException& e) {
            Console::SendDebug("GetSimplexPropertyList error catched for class " + cls.getFullName() + ". " + e.what());
        }
        tbl_featureList->setItem(i, 5, new QTableWidgetItem(simplex.isEmpty() ? QStringLiteral("-") : simplex.join(QStringLiteral(", "))));
        auto* count = new QTableWidgetItem;
        count->setData(Qt::DisplayRole, qlonglong(detailed ? detailed->getNumberOfFeatures() : 0));
        tbl_featureList->setItem(i, 4, count);
        tbl_featureList->setItem(i, 6, new QTableWidgetItem(detailed ? FCTags2Str(detailed->getTags()) : QString()));
    }
    tbl_featureList->setSortingEnabled(true);
    tbl_featureList->sortByColumn(1, Qt::AscendingOrder);
    UpdateSelection(0, true, nullptr);
    try {
        auto* selection = catalog->getFeatureSelectionModel();
        selectionWidget->setSelectionModel(selection);
        // The catalog wires a feature model it makes for a window that exists; a model made
        // before this window was is wired here (once).
        QObject::connect(selection, &FeatureSelectionModel::FeatureCheckStateChanged, this,
                         &QtClientMainWindow::UpdateSelection, Qt::UniqueConnection);
    } catch (const ex::KYRRuntimeException&) {
    }
    powerUpQueryWidget();
    if (tbl_featureList->columnWidth(0) == tbl_featureList->horizontalHeader()->defaultSectionSize()) {
        tbl_featureList->resizeColumnsToContents();
        if (tbl_featureList->columnWidth(0) != 0) tbl_featureList->setColumnWidth(3, 120);
    }
    setupThemeSelectors();
}

void QtClientMainWindow::setupThemeSelectors() {
    auto* catalog = Catalog::getInstance();
    auto themes = catalog->getThemesModel();
    if (!themes) return;
    FeatureDescModel* features = nullptr;
    try {
        features = catalog->getFeatureModel();
    } catch (const ex::KYRRuntimeException&) {
    }
    QObject::disconnect(themes.get(), &ThemesModel::CurrentThemeChanged, nullptr, nullptr);
    widget_themes->setThemesModel(themes);
    widget_themesTabModels->setThemesModel(themes);
    QObject::connect(themes.get(), &ThemesModel::CurrentThemeChanged, this, &QtClientMainWindow::AdjustMainWindowToCurrentTheme);
    if (features)
        QObject::connect(themes.get(), &ThemesModel::CurrentThemeChanged, features, &FeatureDescModel::SetCurrentTheme);
    QObject::connect(themes.get(), &ThemesModel::CurrentThemeChanged, widget_themes,
                     &DynamicColorScaleSelector::setCurrentThemePosition);
    QObject::connect(themes.get(), &ThemesModel::CurrentThemeChanged, widget_themesTabModels,
                     &DynamicColorScaleSelector::setCurrentThemePosition);
    // A refilled table and a reloaded feature model show the theme that is still current.
    const int current = themes->getCurrentTheme();
    if (themes->isDefaultTheme(current)) return;
    if (features) features->SetCurrentTheme(current);
    AdjustFeatureClassTableWidgetToCurrentTheme(themes->getThemeByPosition(current));
}

const FeatureClassDesc& QtClientMainWindow::GetFeatureClassOfRow(int row) const {
    auto* item = tbl_featureList->item(row, 1);
    if (!item || !m_featureClasses) throw std::out_of_range("'at()' out of bounds");
    return *m_featureClasses->at(size_t(item->data(Qt::UserRole).toInt()));
}

void QtClientMainWindow::SetConnectedStateDisabled() { SetConnectedState(false); }

void QtClientMainWindow::SetConnectedState(bool is_connected) {
    m_connected = is_connected;
    if (is_connected) {
        grbbx_dbconfig->setEnabled(true);
        grbbx_dbconfig->setToolTip(text("Show/Hide database property panel."));
    } else {
        tab_container->setCurrentIndex(LogTab);
        for (int i = FeatureSelectionTab; i <= CommitsTab; ++i) tab_container->setTabEnabled(i, false);
        grbbx_dbconfig->setEnabled(false);
        grbbx_dbconfig->setToolTip(text("Not connected. Please connect first!"));
    }
    updateWindowTitle();
}

void QtClientMainWindow::SetupGUIByUserType(bool adminuser, bool registeredKYRUser, bool firstTimeConnect) {
    for (int i = FeatureSelectionTab; i <= CommitsTab; ++i) tab_container->setTabEnabled(i, registeredKYRUser);
    btn_manageGroupsAndUsers->setEnabled(adminuser);
    if (!adminuser && !registeredKYRUser) {
        Console::SendWarning("Current login is not a valid KYR user account.");
        if (firstTimeConnect)
            askUser(QMessageBox::Warning, this, QString(), text("Current login is not a valid KYR user account."),
                    QMessageBox::Ok, QMessageBox::NoButton,
                    text("It is not recommended to use KYR Desktop with the current login account, because it is not "
                         "registered as a KYR user. Please create a user and logon again! (Maybe ask your administrator "
                         "for help.)"));
    }
}

void QtClientMainWindow::NotifyUserDeprecatedClient() {
    askUser(QMessageBox::Warning, this, QString(),
            text("Version mismatch! The client version is marked not to work with the KYR Storage version you are "
                 "currently connect to. (May ask your administrator for help.)"),
            QMessageBox::Ok, QMessageBox::NoButton, text("Update your client in order to use this system properly."));
    Console::SendWarning("Version mismatch! Client is deprecated!");
}

void QtClientMainWindow::NotifyUserDeprecatedStorage() {
    askUser(QMessageBox::Warning, this, QString(),
            text("Version mismatch! The client version is marked not to work with the KYR Storage version your are "
                 "currently connect to. (May ask your administrator for help.)"),
            QMessageBox::Ok, QMessageBox::NoButton,
            text("It is recommended to update KYR Storage you are connecting to. Alternatively you may downgrade your "
                 "KYR Desktop, but this not recommended."));
    Console::SendWarning("Version mismatch! KYR Storage is deprecated!");
}

void QtClientMainWindow::updateWindowTitle() {
    const QString version = QStringLiteral("%1.%2.%3").arg(versionMajor()).arg(versionMinor()).arg(versionPatch());
    if (!m_connected) {
        setWindowTitle(text("KYR Desktop %1 - not connected").arg(version));
        return;
    }
    // The title names the live connection, never what the form or the stored settings say now.
    EndPointPtr live;
    try {
        if (auto main = Catalog::getInstance()->getMainConnection()) live = main->getEndPoint();
    } catch (const ex::KYRRuntimeException&) {
    }
    if (!live || !live->host) {
        setWindowTitle(text("KYR Desktop %1 - not connected").arg(version));
        return;
    }
    const QString name = ToQString(live->name);
    if (!name.isEmpty()) {
        setWindowTitle(text("KYR Desktop %1 - %2").arg(version, name));
        return;
    }
    setWindowTitle(text("KYR Desktop %1 - %2@%3:%4")
                       .arg(version, ToQString(live->host->user), ToQString(live->host->host), QString::number(live->host->port)));
}

void QtClientMainWindow::setDBUserPassword() {
    if (edt_newpassword1->text() != edt_newpassword2->text()) {
        askUser(QMessageBox::Critical, this, QString(), text("The passwords are different."));
        return;
    }
    if (edt_newpassword1->text().isEmpty()) {
        askUser(QMessageBox::Critical, this, QString(), text("Can not change password. \n\nThe given password is empty!"));
        return;
    }
    auto connection = GetNetworkAccess(false);
    try {
        connection->ChangeUserPassword(edt_HTTPPWD->text().toLocal8Bit().toStdString(),
                                       edt_newpassword1->text().toLocal8Bit().toStdString());
        edt_newpassword1->clear();
        edt_newpassword2->clear();
        askUser(QMessageBox::Information, this, QString(), text("Password updated successfully."), QMessageBox::Ok,
                QMessageBox::NoButton, text("Please logon with your new password!"));
        SetConnectedState(false);
        tab_container->setCurrentIndex(ConnectTab);
        edt_HTTPPWD->clear();
    } catch (const ex::KYRRuntimeException& e) {
        askUser(QMessageBox::Critical, this, QString(), text("Set password failed!"), QMessageBox::Ok, QMessageBox::NoButton,
                ToQString(e.what()));
    }
}

void QtClientMainWindow::showChangePassword() {
    grbbx_dbconfig->setChecked(true);
    tlbx_dbconfig->setCurrentIndex(0);
    tab_container->setCurrentIndex(ConnectTab);
}

void QtClientMainWindow::setupEndpointByEndPointModelRow(int endPointModelRow) {
    auto* endPoints = Catalog::getInstance()->getEndPointModel();
    if (!endPoints) throw ex::KYRRuntimeException("invalid pointer", 1);
    auto* item = endPoints->ItemFromRow(endPointModelRow);
    if (!item || !item->endPoint.host) throw ex::KYRRuntimeException("invalid pointer", 1);
    const Host& host = *item->endPoint.host;
    edt_host->setText(QString::fromLocal8Bit(host.host.c_str()));
    edt_port->setText(QString::number(host.port));
    edt_HTTPUSR->setText(QString::fromLocal8Bit(host.user.c_str()));
    edt_HTTPPWD->setText(QString::fromLocal8Bit(host.password.c_str()));
    cbx_saveHttpPwd->setChecked(!host.password.empty());
    cbx_Cert->setChecked(!host.certificatePath.empty());
    edt_Cert->setText(QString::fromLocal8Bit(host.certificatePath.c_str()));
}

void QtClientMainWindow::browseCert() {
    auto* catalog = Catalog::getInstance();
    const QString file = chooseFile(FileRequest::OpenFile, this, text("Select Certificate File"), catalog->getLastUsedCertPath(),
                                    text("Certificate (DER encoded) (*.crt *.cer *.der);;Any file (*)"));
    if (file.isEmpty()) return;
    catalog->setLastUsedCertPath(QFileInfo(file).absolutePath());
    edt_Cert->setText(file);
}

void QtClientMainWindow::setShowSSLVerification(bool showSSLIcon, bool sslIsVerified) {
    label_sslActive->setVisible(showSSLIcon);
    const QPixmap pixmap(sslIsVerified ? QStringLiteral(":/images/resources/shield.png")
                                       : QStringLiteral(":/images/resources/database_error.png"));
    label_sslActive->setPixmap(pixmap.isNull() ? pixmap : pixmap.scaled(label_sslActive->size(), Qt::KeepAspectRatio));
    label_sslActive->setToolTip(sslIsVerified ? text("The current connection is ssl encrypted.")
                                              : text("The current connection is not ssl encrypted."));
}

// ---- the feature class table --------------------------------------------------------------------------------

void QtClientMainWindow::applyMenuState(const FeatureClassMenuState& s) {
    auto set = [](QAction* action, bool enabled) { action->setEnabled(enabled); };
    set(action_UploadToFeatureClass, s.upload);
    for (QAction* a : {action_BrowseFeatureClass, action_CreateSnapshotFeatureClass, action_ManageAccessRightsSelectedFeatureClass})
        set(a, s.rowActions);
    for (QAction* a : {action_EditFeatureclass, action_TransformSrsOfFeatureClass, action_ApplyThemeAsColor})
        set(a, s.unprotectedActions);
    action_ProtectFeatureClass->setVisible(s.protectVisible);
    action_DeprotectFeatureClass->setVisible(s.deprotectVisible);
    for (QAction* a : {action_ChownSelectedClasses, action_DeleteSelectedClasses, action_ClearSelection,
                       action_ExportSelectedClasses, action_ApplyThemeAsColorSelectedClasses})
        set(a, s.selectionActions);
    m_colorMapMenu->setEnabled(s.colorMaps);
}

QMenu* QtClientMainWindow::prepareContextMenuAtTable(const QPoint& pos) {
    const QModelIndex index = tbl_featureList->indexAt(pos);
    const bool hasSelection = !tbl_featureList->selectionModel()->selectedRows().isEmpty();
    if (index.isValid() && m_featureClasses) {
        m_contextRow = index.row();
        const FeatureClassDesc& cls = GetFeatureClassOfRow(m_contextRow);
        bool writable = false;
        try {
            writable = Catalog::getInstance()->getFeatureModel()->isFeatureClassWritable(cls.getId());
        } catch (const ex::KYRRuntimeException&) {
        }
        const bool superUser = GetNetworkAccess(false)->isSuperUserConnection();
        applyMenuState(FeatureClassMenuState::compute(true, cls.getIsProtected(), writable, superUser, hasSelection));
        try {
            setupSimplexPropertyContextMenu(m_colorMapMenu, cls);
        } catch (const std::exception& e) {
            // The rest of the menu stays usable without the colour maps.
            m_colorMapMenu->setEnabled(false);
            Console::SendError(e.what());
        }
        action_UploadToFeatureClass->setText(text("Upload into: ") + ToQString(cls.getFullName()));
    } else {
        m_contextRow = -1;
        applyMenuState(FeatureClassMenuState::compute(false, false, false, false, hasSelection));
        action_UploadToFeatureClass->setText(text("Upload"));
    }
    return &m_contextMenu;
}

void QtClientMainWindow::showContextMenuAtTable(QPoint pos) {
    prepareContextMenuAtTable(pos)->exec(tbl_featureList->viewport()->mapToGlobal(pos));
}

std::vector<FeatureClassDesc> QtClientMainWindow::highlightedClasses() const {
    std::vector<int> rows;
    for (const QModelIndex& index : tbl_featureList->selectionModel()->selectedRows()) rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    std::vector<FeatureClassDesc> classes;
    for (int row : rows) classes.push_back(GetFeatureClassOfRow(row));
    return classes;
}

void QtClientMainWindow::deleteSelectedFeatureClasses() {
    if (m_contextRow < 0) return;
    try {
        std::vector<FeatureClassDesc> classes;
        for (auto& cls : highlightedClasses())
            if (!cls.getIsProtected()) classes.push_back(cls);
        if (classes.empty()) return;
        QStringList names;
        for (const auto& cls : classes) names << QString::fromLocal8Bit(cls.getName().c_str());
        const auto answer = askUser(QMessageBox::Warning, this, QString(), text("Do you really want to delete this classes?"),
                                    QMessageBox::Yes | QMessageBox::No, QMessageBox::No,
                                    text("All features of class <b>") + names.join(QStringLiteral(", ")) +
                                        text("</b> will be deleted. They getting removed from commit history, too. "
                                             "Deletion can't be undone."));
        if (answer != QMessageBox::Yes) return;
        auto entries = boost::make_shared<std::vector<TaskInfo>>();
        auto task = std::make_unique<Task>(*TaskManager::getInstance());
        task->setLabel(tr("Deleting feature classes"));
        Task* raw = task.get();
        task->setAsyncRunMethod([raw, classes, entries] {
            raw->progress().SetNumberOfParts(int(classes.size()));
            for (const auto& cls : classes) {
                try {
                    Catalog::getInstance()->getMainConnection()->DeleteFeatureClass(cls);
                    Console::SendStatus(cls.getName() + " deleted.");
                    entries->push_back(TaskInfo::succeeded(cls.getFullName()));
                } catch (const ex::GeometryIsLocked&) {
                    entries->push_back(TaskInfo::failed(cls.getFullName(), "One or more Features are locked"));
                } catch (const ex::NodeStillLinkedTo&) {
                    entries->push_back(TaskInfo::failed(cls.getFullName(), "One or more Features are linked in DiVa"));
                } catch (const std::exception& e) {
                    entries->push_back(TaskInfo::failed(cls.getFullName(), "Other", e.what()));
                } catch (...) {
                    entries->push_back(TaskInfo::failed(cls.getFullName(), "Other", "Unknown Error"));
                }
                raw->progress().OnePartFinished();
            }
        });
        const int callback = task->attachCallback([this, entries](const boost::any&) {
            ShowReportDialog(*entries,
                             ReportTexts{tr("Delete Feature Class Error Report"), tr("Successfully deleted the following"),
                                         tr("Failed to delete the following")},
                             this);
            Catalog::getInstance()->EmitFeatureClassModified();
        });
        m_callbacks.collect(raw->id(), callback);
        TaskManager::getInstance()->RunTask(std::move(task));
        Catalog::getInstance()->getFeatureSelectionModel()->clear();
    } catch (const std::exception& e) {
        Console::SendError(e.what());
    }
}

void QtClientMainWindow::ProtectContextedFeatureClass() {
    if (m_contextRow < 0) return;
    GetNetworkAccess(false)->ProtectFeatureClass(GetFeatureClassOfRow(m_contextRow));
    refresh();
}

void QtClientMainWindow::DeprotectContextedFeatureClass() {
    if (m_contextRow < 0) return;
    GetNetworkAccess(false)->DeprotectFeatureClass(GetFeatureClassOfRow(m_contextRow));
    refresh();
}

void QtClientMainWindow::PaintFeatureClassRow(int row, bool matched) {
    const QColor colour = palette().color(matched ? QPalette::Active : QPalette::Disabled, QPalette::Text);
    for (int column = 1; column < 7; ++column)
        if (auto* item = tbl_featureList->item(row, column)) item->setForeground(colour);
}

void QtClientMainWindow::AdjustMainWindowToCurrentTheme(int themePosition) {
    auto themes = Catalog::getInstance()->getThemesModel();
    DynamicColorScalePtr theme;
    if (!themes || themes->isDefaultTheme(themePosition)) {
        Console::SendStatus("Current Theme: <Default>");
    } else {
        theme = themes->getThemeByPosition(themePosition);
        Console::SendStatus("Current Theme: " + theme->getLabel());
    }
    AdjustFeatureClassTableWidgetToCurrentTheme(theme);
    // The trees ask their items for the theme's colours when they paint: repaint them all.
    for (auto* view : findChildren<QAbstractItemView*>()) view->viewport()->update();
}

void QtClientMainWindow::AdjustFeatureClassTableWidgetToCurrentTheme(DynamicColorScalePtr curTheme) {
    if (!m_featureClasses) return;
    auto* model = Catalog::getInstance()->getFeatureModel();
    // Rows are painted by the class they show, whatever the table's sort order.
    for (int row = 0; row < tbl_featureList->rowCount(); ++row) {
        bool matched = true;
        if (curTheme) {
            const auto detailed = model->GetDetailedDesc(GetFeatureClassOfRow(row));
            matched = bool(curTheme->GetMatched(detailed->getObjectProperties()));
        }
        PaintFeatureClassRow(row, matched);
    }
}

void QtClientMainWindow::CheckboxStateChangedByUserClick(int state) {
    QObject* from = sender();
    if (!from) return;
    const int index = from->property("feature_class_index").toInt();
    if (!m_featureClasses || index < 0 || index >= int(m_featureClasses->size())) throw std::out_of_range("'at()' out of bounds");
    const FeatureClassDesc& cls = *m_featureClasses->at(size_t(index));
    auto* selection = Catalog::getInstance()->getFeatureSelectionModel();
    if (state == Qt::Unchecked) {
        selection->SetCheckedByFeatureClass(cls, false, from);
    } else if (state == Qt::PartiallyChecked || state == Qt::Checked) {
        selection->SetCheckedByFeatureClass(cls, true, from);
        if (auto* box = qobject_cast<QCheckBox*>(from)) box->setTristate(false);
    }
}

void QtClientMainWindow::UpdateSelection(long, bool, QObject* sender) {
    if (!m_featureClasses) return;
    FeatureDescModel* model = nullptr;
    try {
        model = Catalog::getInstance()->getFeatureModel();
    } catch (const ex::KYRRuntimeException&) {
        return;
    }
    for (int row = 0; row < tbl_featureList->rowCount(); ++row) {
        auto* box = qobject_cast<QCheckBox*>(tbl_featureList->cellWidget(row, 0));
        if (!box || box == sender) continue;
        const int index = box->property("feature_class_index").toInt();
        Qt::CheckState state = Qt::Unchecked;
        try {
            auto* item = model->FeatureClassToItem(*m_featureClasses->at(size_t(index)));
            const auto features = item->featureItems();
            const auto checked = std::count_if(features.begin(), features.end(), [](auto* f) { return f->isChecked(); });
            state = checked == 0 ? Qt::Unchecked : checked == long(features.size()) ? Qt::Checked : Qt::PartiallyChecked;
        } catch (const ex::KYRRuntimeException&) {
        }
        const QSignalBlocker block(box);
        box->setTristate(state == Qt::PartiallyChecked);
        box->setCheckState(state);
    }
    // A snapshot copies into one new class: it needs the features of exactly one class.
    const auto checkedClasses = Catalog::getInstance()->getFeatureSelectionModel()->getClasses();
    selectionWidget->toggleCreateSnapshotButton(checkedClasses && checkedClasses->size() == 1);
    // New features can be uploaded while one checked class is writable for the user.
    bool uploadPossible = false;
    if (checkedClasses)
        for (const auto& cls : *checkedClasses)
            try {
                if (cls && model->isFeatureClassWritable(cls->getId())) {
                    uploadPossible = true;
                    break;
                }
            } catch (const ex::KYRRuntimeException&) {
                // A class the feature model no longer lists takes no upload.
            }
    if (m_uploadMenuAction)
        if (auto* panel = m_uploadMenuAction->getWidget()) panel->setUploadEnabled(uploadPossible);
}

void QtClientMainWindow::clearSelection() { Catalog::getInstance()->getFeatureSelectionModel()->clear(); }

void QtClientMainWindow::selectAll() {
    Catalog::getInstance()->getFeatureSelectionModel()->SetCheckedAll(nullptr);
    UpdateSelection(0, true, nullptr);
}

void QtClientMainWindow::invertSelection() {
    Catalog::getInstance()->getFeatureSelectionModel()->SetCheckInversByFeatureClass(nullptr);
    UpdateSelection(0, true, nullptr);
}

// ---- downloads and locks ------------------------------------------------------------------------------------

bool QtClientMainWindow::setDownloadInformation(DownloadInformation& information) {
    if (!selectionWidget->validateDownloadOptionInput()) return false;
    const auto options = selectionWidget->getDownloadOptions();
    DownloadInformation filled;
    if (options.insideSpatialFilterArea && !setDownloadAreaFromQuery(filled, options.lock)) return false;
    filled.fileType = options.format;
    filled.lock = options.lock;
    filled.targetSrs = options.targetSrs;
    filled.tilingParameters = options.tiling;
    filled.meshSimplification = options.simplification;
    filled.writerOptions.reset(new ClientUtils::WriterOptions(options.writerOptions));
    filled.oneFilePerFeatureClass = options.oneFilePerFeatureClass;
    filled.writeObjectArchives = options.writeObjectArchive;
    filled.writeSessionArchive = options.writeSessionArchive;
    auto* catalog = Catalog::getInstance();
    filled.commitKey = catalog->isActiveCommitLatest() ? -1 : catalog->getActiveCommitKey();
    information = filled;
    return true;
}

void QtClientMainWindow::downloadSelection() { Download(Catalog::getInstance()->getFeatureSelectionModel()); }

void QtClientMainWindow::Download(FeatureSelectionModel* selection) {
    DownloadInformation information;
    if (!setDownloadInformation(information)) return;
    auto* catalog = Catalog::getInstance();
    auto connection = GetNetworkAccess(false);
    auto items = catalog->getFeatureModel()->GetCheckedFeatureDescItems();
    if (items.empty()) {
        askUser(QMessageBox::Information, this, text("Information"), text("Nothing selected to download."));
        return;
    }
    std::vector<FeatureDescItemPtr> supported;
    for (const auto& item : items) {
        const FeatureClassDesc& cls = item->getFeatureClassDesc();
        if (FileTypeSupportsGeometry(information.fileType, cls.getGeomtype(), cls.getTags())) supported.push_back(item);
    }
    if (supported.empty()) {
        askUser(QMessageBox::Information, this, text("Information"),
                text("None of the selected features are supported by the requested file type."));
        return;
    }
    if (supported.size() < items.size())
        askUser(QMessageBox::Information, this, text("Information"),
                text("Some of the selected features are not supported by the requested file type and will not be "
                     "downloaded."));
    Console::Send("Requesting " + std::to_string(supported.size()) + " features ...");
    const QString directory = chooseFile(FileRequest::ExistingDirectory, this, text("Choose directory for storage"),
                                         catalog->getLastUsedSaveToPath());
    if (directory.isEmpty()) return;
    catalog->setLastUsedSaveToPath(directory + QStringLiteral("/"));
    const std::string target = directory.toLocal8Bit().toStdString();
    TaskInfoCollectorPtr results(new TaskInfoCollector);
    auto* manager = TaskManager::getInstance();
    auto pool = catalog->getConnectionPool();

    if (information.oneFilePerFeatureClass) {
        std::vector<FeatureClassDownloadGroup> groups;
        for (const auto& item : supported) {
            const FeatureClassDesc& cls = item->getFeatureClassDesc();
            if (groups.empty() || groups.back().featureClass.getId() != cls.getId()) groups.push_back({cls, {}});
            groups.back().geometryIds.push_back(item->getFeatureDesc().geometryId);
        }
        for (size_t k = 0; k < groups.size(); ++k) {
            const auto group = groups[k];
            results->Register(int(k), group.featureClass.getName());
            const DownloadInformation copy = information;
            manager->RunAsynchron(
                tr("Download Combined %1(%2)").arg(ToQString(group.featureClass.getFullName())).arg(group.geometryIds.size()),
                [pool, group, target, copy, results, k] {
                    try {
                        auto worker = pool->acquire();
                        // The rules of a single download: staged, never replacing a file there.
                        std::string written;
                        for (const auto& file : DownloadCombined(*worker, target, group, copy))
                            written += (written.empty() ? "" : ", ") + file;
                        Console::Send("Wrote " + written + " into " + target + ".");
                        results->SetSucceeded(int(k), written + " in " + target);
                    } catch (const std::exception& e) {
                        results->SetFailed(int(k), "Other", e.what());
                    } catch (...) {
                        results->SetFailed(int(k), "Other", "Unknown Error");
                    }
                },
                [](const boost::any&) {}, false, false, false, 0);
        }
    } else {
        ObjectArchiveCollector* collector = nullptr;
        boost::shared_ptr<AsyncConnectionPtr> guard;
        if (information.writeSessionArchive) {
            collector = new ObjectArchiveCollector();
            guard.reset(new AsyncConnectionPtr(collector));
            collector->setLifetimeNotifer(guard);
            collector->setOutputPath(target);
            collector->setSessionIdentity(connection->getEndPointName(), connection->getUserName());
        }
        const size_t n = supported.size();
        auto batch = std::make_shared<DownloadBatch>(target);
        std::erase_if(m_downloadBatches, [](const std::weak_ptr<DownloadBatch>& b) { return b.expired(); });
        m_downloadBatches.push_back(batch);
        for (size_t i = 0; i < n; ++i) {
            const auto& item = supported[i];
            auto* job = new RequestFeatures(pool);
            job->setBatch(batch);
            job->SetupSlots(this);
            boost::shared_ptr<FeatureDownload> download(new FeatureDownload);
            static_cast<DownloadInformation&>(*download) = information;
            download->feature.reset(new FeatureDesc(item->getFeatureDesc()));
            download->featureClass = item->getFeatureClassDesc();
            download->simplexPropertySelection = item->simplexPropertySelection;
            job->setDownloadInformation(download);
            job->setStarted(true);
            job->setProgressText(std::to_string(i + 1) + "/" + std::to_string(n));
            job->setSavePath(target);
            job->setResultCollector(results);
            results->Register(job->getTaskId(), item->getFeatureDesc().getName());
            if (collector) {
                job->setCollector(guard);
                collector->appendTaskToReceive(job->getTaskId());
            }
            const int taskId = job->getTaskId();
            manager->RunAsyncConnection(job, tr("Downloading %1 ...").arg(ToQString(item->getFeatureDesc().getName())), false,
                                        false, true, 0, [guard, taskId](const boost::any&) {
                                            if (guard && guard->isValid())
                                                if (auto* c = dynamic_cast<ObjectArchiveCollector*>(guard->get()))
                                                    c->collectArchive(taskId, nullptr);
                                        });
        }
        if (collector)
            manager->RunAsyncConnection(collector, tr("Collecting object archives"), false, false, false, 0, [](const boost::any&) {});
    }
    ShowReportWhenDone(results,
                       ReportTexts{text("Download Error Report"), text("The following features downloaded successfully"),
                                   text("The following features failed to download")},
                       this, [lock = information.lock](QDialog*) {
                           if (!lock) return;
                           try {
                               Catalog::getInstance()->resetFeatureModel();
                           } catch (const std::exception& e) {
                               Console::SendWarning(std::string("The feature model could not be reloaded. Message: ") + e.what());
                           }
                       });
    selection->clear();
}

void QtClientMainWindow::ReturnLocks(QStringList files) {
    if (files.isEmpty()) {
        files = askForArchivesToUnlock();
    }
    if (files.isEmpty()) return;
    UnlockReportPtr report(new UnlockReport);
    auto* job = new UnlockByArchivesAsync(Catalog::getInstance()->getConnectionPool(), files, report);
    job->SetupSlots(this);
    // "Unlock done." only when every lock went back; otherwise the failed ones are listed.
    m_callbacks.collect(TaskManager::getInstance()->RunAsyncConnection(job, tr("Unlocking geometries ..."), true, false, false, 0,
                                                   [this, report](const boost::any&) {
                                                       std::vector<std::string> failures;
                                                       {
                                                           std::lock_guard lock(report->mutex);
                                                           failures = report->failures;
                                                       }
                                                       if (failures.empty()) {
                                                           askUser(QMessageBox::Information, this, text("Information"),
                                                                   text("Unlock done."));
                                                           return;
                                                       }
                                                       QStringList lines;
                                                       for (const auto& f : failures) lines << ToQString(f);
                                                       askUser(QMessageBox::Warning, this, text("Information"),
                                                               text("Some locks could not be returned."), QMessageBox::Ok,
                                                               QMessageBox::NoButton, lines.join(QStringLiteral("\n")));
                                                   }));
}

// ---- progress, docks and logging --------------------------------------------------------------------------

void QtClientMainWindow::AsyncConnectionSucceded(AsyncConnection* job, const std::string& message) {
    const int n = QThreadPool::globalInstance()->activeThreadCount();
    Console::SendDebug("Active threads: " + std::to_string(n));
    if (!message.empty()) Console::SendStatus(message);
    // A download that took locks reloads the feature model when the whole download has ended
    // (see Download); counting active pool threads here cannot tell that, since the reporting
    // job and the archive collector occupy pool threads themselves.
    (void)job;
}

void QtClientMainWindow::AsyncConnectionFailed(AsyncConnection*, const std::string& message) {
    const int n = QThreadPool::globalInstance()->activeThreadCount();
    Console::SendDebug("Active threads: " + std::to_string(n));
    if (!message.empty()) Console::SendWarning(message);
    if (n == 0) Console::SendStatus("Ready.");
}

void QtClientMainWindow::SetProgressPercent(int percent) {
    progressBar->setRange(0, 100);
    progressBar->setVisible(percent >= 1 && percent <= 99);
    progressBar->setValue(percent);
}

void QtClientMainWindow::setProgressBarBusy(bool busy) {
    progressBar->setRange(0, busy ? 0 : 100);
    progressBar->setVisible(busy);
}

void QtClientMainWindow::ShowBlockingProgress(QString label) {
    Console::SendStatus(ToStdString(label));
    setEnabled(false);
    progressBar->show();
    progressBar->setEnabled(false);
    progressBar->setRange(0, 0);
    m_blockingProgress->setEnabled(true);
    m_blockingProgress->setHint(label);
    m_blockingProgress->show();
}

void QtClientMainWindow::HideBlockingProgress() {
    setEnabled(true);
    progressBar->hide();
    progressBar->setEnabled(true);
    progressBar->setRange(0, 100);
    m_blockingProgress->hide();
}

void QtClientMainWindow::ShowTab(int tab) {
    if (tab == FeatureSelectionTab && !tab_container->isTabEnabled(FeatureSelectionTab)) tab = ConnectTab;
    tab_container->setCurrentIndex(tab);
}

void QtClientMainWindow::printStatus_gui(QString message) {
    // The task manager's idle "Ready." after a failed connect would read as if all were well.
    if (!m_connected && !m_connectFailedStatus.isEmpty() && message == QLatin1String("Ready."))
        message = m_connectFailedStatus;
    statusLabel->setText(message.size() > 50 ? message.left(50) + QStringLiteral("...") : message);
    statusLabel->setToolTip(message);
}

void QtClientMainWindow::setLogTabState(TabState state) {
    m_logTabState = state;
    switch (state) {
    case Warning: tab_container->setTabIcon(LogTab, QIcon(QStringLiteral(":/images/resources/small_warning.png"))); break;
    case Error: tab_container->setTabIcon(LogTab, QIcon(QStringLiteral(":/images/resources/small_error.png"))); break;
    default: tab_container->setTabIcon(LogTab, QIcon(QString()));
    }
}

void QtClientMainWindow::printWarning_gui(QString) { setLogTabState(Warning); }

void QtClientMainWindow::printError_gui(QString) { setLogTabState(Error); }

void QtClientMainWindow::numberOfTasksChanged(int taskCount) {
    if (taskCount < 1) {
        dockWidget_taskManager->setWindowTitle(tr("Task Manager"));
        btn_abort->setEnabled(false);
    } else {
        dockWidget_taskManager->setWindowTitle(tr("Task Manager (%1 running)").arg(taskCount));
        btn_abort->setEnabled(true);
    }
}

void QtClientMainWindow::showSelectionWidget() { dockWidget_selection->show(); }
void QtClientMainWindow::showTaskManager() { toogleShowTaskManager(true); }
void QtClientMainWindow::toogleShowTaskManager(bool forceShow) {
    if (!forceShow && dockWidget_taskManager->isVisible()) {
        dockWidget_taskManager->hide();
        return;
    }
    dockWidget_taskManager->show();
    auto* header = tableView_taskTable->horizontalHeader();
    header->hide();
    header->setSectionResizeMode(QHeaderView::Interactive);
    tableView_taskTable->hideColumn(0);
    const int w = header->width();
    const float widths[] = {0.53f, 0.17f, 0.2f, 0.1f};
    for (int i = 0; i < 4; ++i) header->resizeSection(i + 1, int(widths[i] * float(w)));
}

bool QtClientMainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == progressBar) {
        if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
            QFont font = progressBar->font();
            font.setUnderline(event->type() == QEvent::Enter);
            progressBar->setFont(font);
        } else if (event->type() == QEvent::MouseButtonRelease) {
            toogleShowTaskManager(false);
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void QtClientMainWindow::cancelCurrentRequests() { TaskManager::getInstance()->InterruptAll(); }

void QtClientMainWindow::showAboutWindow() {
    auto* about = new AppLauncher::dia_AboutKYR(this);
    about->toggleShowBuildInfo(true);
    about->exec();
    delete about;
}

void QtClientMainWindow::TabChanged(int index) {
    if (index == LogTab) setLogTabState(Normal);
}

void QtClientMainWindow::closeEvent(QCloseEvent* event) {
    // Open upload wizards close first, and the locks they hold are given back before any task is
    // interrupted: an interrupt that reached the release before it started would skip it and leave
    // the locks on the server.
    auto* manager = TaskManager::getInstance();
    std::vector<Task::TaskId> releases;
    for (auto* wizard : findChildren<UploadWizard2*>()) {
        if (!wizard->isVisible()) continue;
        if (!wizard->close()) {
            event->ignore();
            return;
        }
        if (wizard->lockReleaseTaskId() != 0) releases.push_back(wizard->lockReleaseTaskId());
    }
    if (!releases.empty() && !manager->WaitForTasks(releases, kCloseWaitMs))
        Console::SendWarning("Giving back the upload wizard's locks did not end in time.");
    if (manager->runningTaskCount() > 0) {
        toogleShowTaskManager(true);
        const auto answer = askUser(QMessageBox::Warning, this, tr("Warning about running tasks"),
                                    tr("The current instance has running background Tasks. Closing will cause to cancel "
                                       "all running Tasks. \n\n Are you sure to quit KYR Desktop and cancel all Tasks?"),
                                    QMessageBox::YesToAll | QMessageBox::No);
        if (answer != QMessageBox::YesToAll) {
            event->ignore();
            return;
        }
        // Downloads cancelled now leave nothing behind, also of their features that have finished.
        for (const auto& started : m_downloadBatches)
            if (auto batch = started.lock()) batch->cancel();
        // The jobs wait for this window's result slots: serve them until they ended.
        if (!manager->InterruptAllAndWait(kCloseWaitMs)) Console::SendWarning("Some tasks did not end in time; closing anyway.");
    }
    event->accept();
}

void QtClientMainWindow::LoadApplicationSettings() {
    auto* catalog = Catalog::getInstance();
    QSettings settings;
    settings.beginGroup(QStringLiteral("settings"));
    catalog->SetSortCaseSensitive(settings.value(QStringLiteral("config_sortCaseSensitive"), false).toBool());
    catalog->setSuppressWritingObjectArchives(settings.value(QStringLiteral("config_suppressWritingObjectArchives"), true).toBool());
    catalog->setSuppressWritingSessionArchives(
        settings.value(QStringLiteral("config_suppressWritingSessionArchives"), false).toBool());
    catalog->setLastUsedSaveToPath(settings.value(QStringLiteral("config_lastUsedSaveToPath"), QDir::homePath()).toString());
    catalog->setLastUsedUploadFromFilePath(
        settings.value(QStringLiteral("config_lastUsedUploadFromFilePath"), QDir::homePath()).toString());
    catalog->setLastUsedFcdxmlPath(settings.value(QStringLiteral("config_lastUsedFcdxmlPath"), QDir::homePath()).toString());
    catalog->setLastUsedCertPath(settings.value(QStringLiteral("config_lastUsedCertPath"), QDir::homePath()).toString());
    catalog->setLastUsedColorMapPath(settings.value(QStringLiteral("config_lastUsedColorMapPath"), QDir::homePath()).toString());
    catalog->setReplaceStoredTemplateFiles(settings.value(QStringLiteral("config_replaceStoredTemplateFiles"), true).toBool());
    settings.endGroup();
    settings.beginGroup(QStringLiteral("widgetStates"));
    restoreGeometry(settings.value(QStringLiteral("clientMainWindowGeometry")).toByteArray());
    restoreState(settings.value(QStringLiteral("clientMainWindowState")).toByteArray());
    settings.endGroup();
    dockWidget_selection->hide();
    dockWidget_taskManager->hide();
    dockWidgetQueryDialog->hide();
    if (auto* endPoints = catalog->getEndPointModel()) {
        endPoints->LoadFromSettings();
        const int newest = endPoints->NewestEndpoint();
        if (newest >= 0 && newest < comboBox_connectionName->count()) comboBox_connectionName->setCurrentIndex(newest);
    }
    selectionWidget->setWriteArchiveOptionsFromGlobalSettings();
    Console::SendStatus("Application settings loaded.");
}

void QtClientMainWindow::SaveApplicationSettings() {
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
    settings.setValue(QStringLiteral("clientMainWindowGeometry"), saveGeometry());
    settings.setValue(QStringLiteral("clientMainWindowState"), saveState());
    settings.endGroup();
    if (auto* endPoints = catalog->getEndPointModel()) endPoints->SaveToSettings();
    WriteVersionSettings(settings, versionMajor(), versionMinor(), versionPatch());
    Console::SendStatus("Application settings saved.");
}

}  // namespace KYR::ClientGUI
