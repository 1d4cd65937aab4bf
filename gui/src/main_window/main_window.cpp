// The main window's construction: the form, its actions and their wiring; the property descriptions
// dialog of the Models tab; closing, which asks about running tasks; and the application settings.

#include "kyr_gui/main_window/main_window.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/colors/color_scale_selector.h"
#include "kyr_gui/main_window/data_tree.h"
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
#include "kyr_gui/frame/task_view.h"
#include "kyr_gui/upload/upload_wizard.h"
#include "kyr_gui/frame/widget_apply.h"

#include "kyr_api-3/console.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDockWidget>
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
#include <QToolBox>
#include <QToolButton>
#include <QVBoxLayout>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
using Utils::Console;

namespace {
QString text(const char* source) { return QCoreApplication::translate("clientMainWindow", source); }
}  // namespace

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

// ---- the Models tab's property descriptions ------------------------------------------------------------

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

// ---- closing and the application settings -----------------------------------------------------------------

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
    if (manager->rowCount() > 0) {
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
