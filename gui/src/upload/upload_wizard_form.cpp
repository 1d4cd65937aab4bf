// The form of the upload wizard window: the object list, the docks, the status bar and the
// connections of its commands.

#include "kyr_gui/upload/upload_wizard.h"

#include "kyr_gui/upload/attribute_matching.h"
#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/colors/color_button.h"
#include "kyr_gui/frame/commit_message_widget.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/feature_classes/feature_selector.h"
#include "kyr_gui/frame/task_receiver.h"
#include "kyr_gui/upload/object_property_match_model.h"
#include "kyr_gui/upload/object_property_table.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/sections/segy_settings.h"
#include "kyr_gui/frame/shared_models.h"
#include "kyr_gui/upload/simplex_matching.h"
#include "kyr_gui/frame/srs_widgets.h"
#include "kyr_gui/frame/task_report.h"
#include "kyr_gui/upload/theme_preview.h"
#include "kyr_gui/upload/upload_geometry_model.h"
#include "kyr_gui/upload/upload_jobs.h"
#include "kyr_gui/upload/upload_list_items.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/file_records.h"
#include "kyr_api-3/network_interface.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDockWidget>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QGridLayout>
#include <QRadioButton>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSortFilterProxyModel>
#include <QStatusBar>
#include <QTabBar>
#include <QTableView>
#include <QUrl>
#include <QTimer>
#include <QVBoxLayout>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>


#include "upload_wizard_support.h"

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
using Geometry::ClientGeometryPtr;
using Geometry::SRS;
using Utils::Console;

using namespace upload_support;

// ---- the window ---------------------------------------------------------------------------------------------

UploadWizard2::UploadWizard2(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("widget_uploadWizard2"));
    resize(933, 633);
    setWindowTitle(tr("Upload Wizard"));
    setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowNestedDocks | QMainWindow::AllowTabbedDocks);
    setAcceptDrops(true);

    auto* central = new QWidget(this);
    auto* centralLayout = new QVBoxLayout(central);
    listView_objectSelection = new QListView(central);
    listView_objectSelection->setObjectName(QStringLiteral("listView_objectSelection"));
    listView_objectSelection->setSelectionMode(QAbstractItemView::ExtendedSelection);
    listView_objectSelection->setSelectionBehavior(QAbstractItemView::SelectRows);
    listView_objectSelection->setSelectionRectVisible(true);
    listView_objectSelection->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    label_hintSelectAll = new QLabel(
        QStringLiteral("<html><head/><body><p>(<span style=\" font-weight:600;\">Ctrl+A</span> selects all)</p></body></html>"),
        central);
    label_hintSelectAll->setObjectName(QStringLiteral("label_hintSelectAll"));
    centralLayout->addWidget(listView_objectSelection);
    centralLayout->addWidget(label_hintSelectAll);
    setCentralWidget(central);
    auto* bar = new QStatusBar(this);
    bar->setObjectName(QStringLiteral("statusbar"));
    setStatusBar(bar);

    auto makeDock = [this](const char* name, const QString& title, bool closable) {
        auto* dock = new QDockWidget(title, this);
        dock->setObjectName(QLatin1String(name));
        dock->setFeatures(closable ? QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable
                                   : QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
        addDockWidget(Qt::RightDockWidgetArea, dock);
        return dock;
    };
    dockWidget_overview = makeDock("dockWidget_overview", tr("Overview"), false);
    statistics_area = new QScrollArea(dockWidget_overview);
    statistics_area->setObjectName(QStringLiteral("statistics_area"));
    statistics_area->setFrameShape(QFrame::Box);
    statistics_area->setFrameShadow(QFrame::Sunken);
    statistics_area->setWidgetResizable(true);
    dockWidget_overview->setWidget(statistics_area);

    dockWidget_objectProperties = makeDock("dockWidget_objectProperties", tr("Object Properties"), false);
    auto* objectPage = new QWidget(dockWidget_objectProperties);
    auto* objectLayout = new QVBoxLayout(objectPage);
    auto* objectTable = new ObjectPropertyTableView(objectPage);
    objectTable->setObjectName(QStringLiteral("objectPropertyTable"));
    objectTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    objectTable->verticalHeader()->hide();
    objectPropertyTable = objectTable;
    pushButtonShapefileCollectionAttributeMapping =
        new QPushButton(QIcon(QStringLiteral(":/images/resources/table_refresh.png")), tr("Shapefile Attribute Mapping"), objectPage);
    pushButtonShapefileCollectionAttributeMapping->setObjectName(QStringLiteral("pushButtonShapefileCollectionAttributeMapping"));
    objectLayout->addWidget(objectTable);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    buttonRow->addWidget(pushButtonShapefileCollectionAttributeMapping);
    objectLayout->addLayout(buttonRow);
    dockWidget_objectProperties->setWidget(objectPage);

    dockWidget_simplexProperties = makeDock("dockWidget_simplexProperties", tr("Simplex Properties"), false);
    auto* simplexArea = new QScrollArea(dockWidget_simplexProperties);
    simplexArea->setObjectName(QStringLiteral("SimplexWidgetArea"));
    simplexArea->setFrameShape(QFrame::NoFrame);
    simplexArea->setWidgetResizable(true);
    dockWidget_simplexProperties->setWidget(simplexArea);

    dockWidget_commitMessage = makeDock("dockWidget_commitMessage", tr("Commit"), true);
    widget_commitMessage = new DockedNewCommitWidget(dockWidget_commitMessage);
    widget_commitMessage->setObjectName(QStringLiteral("widget_commitMessage"));
    dockWidget_commitMessage->setWidget(widget_commitMessage);

    dockWidget_themePreview = makeDock("dockWidget_themePreview", tr("Theme Preview"), true);
    auto* themeArea = new QScrollArea(dockWidget_themePreview);
    themeArea->setObjectName(QStringLiteral("scrollArea_themePreview"));
    themeArea->setWidgetResizable(true);
    auto* themePage = new QWidget(themeArea);
    auto* themeLayout = new QVBoxLayout(themePage);
    label_themeHintSpecifyTargetClass = new QLabel(
        tr("Themes are matching with Feature Class Properties. Specify a Target Feature Class to enable Theme Previews!"), themePage);
    label_themeHintSpecifyTargetClass->setObjectName(QStringLiteral("label_themeHintSpecifyTargetClass"));
    label_themeHintSpecifyTargetClass->setWordWrap(true);
    widget_themePreviews = new QWidget(themePage);
    widget_themePreviews->setObjectName(QStringLiteral("widget_themePreviews"));
    themeLayout->addWidget(label_themeHintSpecifyTargetClass);
    themeLayout->addWidget(widget_themePreviews);
    themeArea->setWidget(themePage);
    dockWidget_themePreview->setWidget(themeArea);
    setupDockables();

    // 1. Delete removes the selected objects.
    auto* remove = new QAction(this);
    remove->setShortcut(QKeySequence::Delete);
    listView_objectSelection->addAction(remove);
    QObject::connect(remove, &QAction::triggered, this, &UploadWizard2::removeSelectedGeometry);
    // 2. The commit message.
    QObject::connect(widget_commitMessage, &NewCommitWidget::MessageChanged, this, &UploadWizard2::onCommitMessageChanges);
    // 3. The status bar.
    m_statusbarElements = new UploadWizard2StatusbarElements(this);
    statusBar()->addPermanentWidget(m_statusbarElements, 1);
    m_statusbarElements->widget_progress->setLabelWidth(200);
    QObject::connect(m_statusbarElements->pushButton_close, &QPushButton::clicked, this, &QWidget::close);
    QObject::connect(m_statusbarElements->pushButton_uploadAll, &QPushButton::clicked, this, &UploadWizard2::commitAllObjects);
    QObject::connect(m_statusbarElements->pushButton_uploadSelection, &QPushButton::clicked, this,
                     &UploadWizard2::commitSelectedObjects);
    m_statusbarElements->pushButton_uploadAll->setEnabled(false);
    m_statusbarElements->pushButton_uploadSelection->setEnabled(false);
    // 4. The overview panel.
    m_statistics = new MatchingStatisticsWidget(this);
    statistics_area->setWidget(m_statistics);
    QObject::connect(m_statistics, &MatchingStatisticsWidget::ShowCommitMessageClicked, this, [this] { ShowCommitMessageWidget(); });
    QObject::connect(m_statistics, &MatchingStatisticsWidget::ObjectLinkChanged, this, &UploadWizard2::updateViewFromSelectedGeometry);
    QObject::connect(m_statistics, &MatchingStatisticsWidget::FeatureLockedLocal, this, &UploadWizard2::RememberLocalLock);
    QObject::connect(m_statistics, &MatchingStatisticsWidget::FeatureLockedLocal, this, &UploadWizard2::ReselectSelection,
                     Qt::QueuedConnection);
    // Queued: the panel rebuilds its controls in the refresh, also the one that sent the change.
    QObject::connect(m_statistics, &MatchingStatisticsWidget::ObjectValuesChanged, this, &UploadWizard2::Refresh,
                     Qt::QueuedConnection);
    // 6. The object properties; edits arrive while the model is inside its own setData: queued.
    m_objectPropertyModel = new ObjectPropertyMatchModel(this);
    objectPropertyTable->setModel(m_objectPropertyModel);
    QObject::connect(objectPropertyTable, &ObjectPropertyTableView::themeEdited, this,
                     &UploadWizard2::updateViewFromSelectedGeometry);
    QObject::connect(m_objectPropertyModel, &ObjectPropertyMatchModel::ObjectValuesChanged, this, &UploadWizard2::Refresh,
                     Qt::QueuedConnection);
    QObject::connect(m_objectPropertyModel, &ObjectPropertyMatchModel::MergeStatisiticsChanged, m_statistics,
                     &MatchingStatisticsWidget::updateObjectPropertyMatchStatistic);
    QObject::connect(m_statistics, &MatchingStatisticsWidget::ShowUnsetObjectPropertiesClicked, this,
                     &UploadWizard2::HighlightUnsetObjectProperties);
    QObject::connect(m_statistics, &MatchingStatisticsWidget::ShowMatchedClicked, this, &UploadWizard2::HighlightMatched);
    QObject::connect(m_statistics, &MatchingStatisticsWidget::ShowUnsetClicked, this, &UploadWizard2::HighlightUnset);
    QObject::connect(m_statistics, &MatchingStatisticsWidget::TargetFeatureClassChanged, this,
                     &UploadWizard2::onTargetFeatureClassChanged);
    QObject::connect(m_statistics, &MatchingStatisticsWidget::SetObjectSRSRequested, this, &UploadWizard2::SetObjectSRS);
    QObject::connect(m_statistics, &MatchingStatisticsWidget::UnsetObjectSRSRequested, this, &UploadWizard2::UnsetObjectSRS);
    QObject::connect(m_statistics, &MatchingStatisticsWidget::SetSameSRSRequested, this, &UploadWizard2::SetSameSRS);
    // 5. The simplex property matching of the one selected object.
    m_simplexWidget = new SimlpexPropertyMatchingWidget(this);
    m_simplexWidget->setEnabled(false);
    simplexArea->setWidget(m_simplexWidget);
    QObject::connect(m_simplexWidget, &SimlpexPropertyMatchingWidget::NotifyMatched, m_statistics,
                     &MatchingStatisticsWidget::updateMatchedSimplexPropertiesLabel);
    QObject::connect(m_simplexWidget, &SimlpexPropertyMatchingWidget::NotifyUnsetted, m_statistics,
                     &MatchingStatisticsWidget::updateUnmatchedSimplexPropertiesLabel);
    // Queued: the panel refills its lists, also while one of its own slots still runs.
    QObject::connect(m_simplexWidget, &SimlpexPropertyMatchingWidget::DBPropertiesChanged, this,
                     &UploadWizard2::updateViewFromSelectedGeometry, Qt::QueuedConnection);
    // 7. The theme previews of the selected object.
    m_themePreviewLayout = new ThemePreviewLayout(widget_themePreviews);
    widget_themePreviews->setEnabled(false);
    label_themeHintSpecifyTargetClass->hide();
    QObject::connect(m_themePreviewLayout, &ThemePreviewLayout::highlightPropertyValueRequested, this,
                     &UploadWizard2::ShowObjectPropertyTableWidgetAndHighlightTheme);
    QObject::connect(m_themePreviewLayout, &ThemePreviewLayout::themeEdited, this,
                     &UploadWizard2::updateViewFromSelectedGeometry);
    // 8. The shapefile attribute mapping.
    pushButtonShapefileCollectionAttributeMapping->hide();
    QObject::connect(pushButtonShapefileCollectionAttributeMapping, &QPushButton::clicked, this,
                     &UploadWizard2::shapefileCollectionAttributeMapping);
    // 9.
    dockWidget_overview->raise();
}

UploadWizard2::~UploadWizard2() = default;

void UploadWizard2::setupDockables() {
    addDockWidget(Qt::RightDockWidgetArea, dockWidget_commitMessage, Qt::Vertical);
    addDockWidget(Qt::RightDockWidgetArea, dockWidget_simplexProperties, Qt::Vertical);
    tabifyDockWidget(dockWidget_overview, dockWidget_objectProperties);
    tabifyDockWidget(dockWidget_objectProperties, dockWidget_simplexProperties);
    tabifyDockWidget(dockWidget_simplexProperties, dockWidget_themePreview);
    dockWidget_overview->raise();
}

}  // namespace KYR::ClientGUI
