// The upload wizard window as its form (upload_wizard.ui) leaves it: the docks tabbed, the
// status bar's buttons, the panels inside the docks and the connections of their commands.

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
#include "kyr_gui/frame/window_fit.h"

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
    // setupUi creates the list, the docks and the panel areas used below, so it has to run first;
    // setupDockables then moves docks that already exist.
    setupUi(this);
    setupDockables();

    // 1. Delete removes the selected objects.
    auto* remove = new QAction(this);
    // An action answers its shortcut once it has been added to a widget, which is why it is put on
    // the list view as well as being created here. With Qt's default shortcut context the key
    // works while this window is active, and a focused text field can still take Delete for
    // itself.
    remove->setShortcut(QKeySequence::Delete);
    listView_objectSelection->addAction(remove);
    QObject::connect(remove, &QAction::triggered, this, &UploadWizard2::removeSelectedGeometry);
    // 2. The commit message.
    QObject::connect(widget_commitMessage, &NewCommitWidget::MessageChanged, this, &UploadWizard2::onCommitMessageChanges);
    // 3. The status bar.
    m_statusbarElements = new UploadWizard2StatusbarElements(this);
    // A permanent widget is not covered by temporary status messages, and stretch 1 lets it take
    // the width of the bar.
    statusBar()->addPermanentWidget(m_statusbarElements, 1);
    m_statusbarElements->widget_progress->setLabelWidth(200);
    // QWidget::close runs closeEvent, so the button asks about unprocessed objects and releases
    // remembered locks just as the window frame's own close button does.
    QObject::connect(m_statusbarElements->pushButton_close, &QPushButton::clicked, this, &QWidget::close);
    QObject::connect(m_statusbarElements->pushButton_uploadAll, &QPushButton::clicked, this, &UploadWizard2::commitAllObjects);
    QObject::connect(m_statusbarElements->pushButton_uploadSelection, &QPushButton::clicked, this,
                     &UploadWizard2::commitSelectedObjects);
    // Both upload buttons start disabled, because there is no object to validate yet;
    // updateCommitButtonState enables them once the silent checks pass.
    m_statusbarElements->pushButton_uploadAll->setEnabled(false);
    m_statusbarElements->pushButton_uploadSelection->setEnabled(false);
    // 4. The overview panel.
    m_statistics = new MatchingStatisticsWidget(this);
    // The panel has to be created with the wizard as its parent, because its constructor derives
    // m_wizard from that pointer. setWidget then makes it a child of the scroll area, so a later
    // look at its parent would no longer find the wizard.
    statistics_area->setWidget(m_statistics);
    // The lambda is needed because the slot has a default argument, which a connection by member
    // pointer does not apply.
    QObject::connect(m_statistics, &MatchingStatisticsWidget::ShowCommitMessageClicked, this, [this] { ShowCommitMessageWidget(); });
    QObject::connect(m_statistics, &MatchingStatisticsWidget::ObjectLinkChanged, this, &UploadWizard2::updateViewFromSelectedGeometry);
    // The lock id is stored directly while the signal is being sent. The reselection connected
    // next is queued and runs from the event loop, when the callback that sent the signal has
    // returned.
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
    // Connected directly, so the counts in the overview change while the model is still matching.
    // The overview must therefore already hold the current selection when the model is filled.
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
    // Like the overview panel, this widget becomes a child of its scroll area here; the member
    // pointer remains valid for the calls made later.
    SimplexWidgetArea->setWidget(m_simplexWidget);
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
    // Stands last so that the docks and panels which determine the size of the window are already
    // in place.
    FitWindowToScreen(this);
}

UploadWizard2::~UploadWizard2() = default;

void UploadWizard2::setupDockables() {
    // The commit dock and the simplex dock are first placed in the right area below what is there.
    // The tabify calls then form a chain: each puts its second dock onto the tab group of its
    // first, giving the order overview, object properties, simplex properties, theme preview. This
    // moves the simplex dock out of its own place, while the commit dock is not tabbed here. Each
    // first argument must already be docked when its call runs. The closing raise brings the
    // overview to the front.
    addDockWidget(Qt::RightDockWidgetArea, dockWidget_commitMessage, Qt::Vertical);
    addDockWidget(Qt::RightDockWidgetArea, dockWidget_simplexProperties, Qt::Vertical);
    tabifyDockWidget(dockWidget_overview, dockWidget_objectProperties);
    tabifyDockWidget(dockWidget_objectProperties, dockWidget_simplexProperties);
    tabifyDockWidget(dockWidget_simplexProperties, dockWidget_themePreview);
    dockWidget_overview->raise();
}

}  // namespace KYR::ClientGUI
