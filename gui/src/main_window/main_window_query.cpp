// The main window's feature query dock: the query panel in it, the entries that show it, the
// feature class table's filtering by the panel's state and the area limit of downloads.

#include "kyr_gui/download/download.h"
#include "kyr_gui/queries/feature_query_widget.h"
#include "kyr_gui/main_window/main_window.h"
#include "kyr_gui/frame/failure_text.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/download/selection_widget.h"

#include "kyr_api-3/console.h"

#include <QAction>
#include <QCoreApplication>
#include <QDockWidget>
#include <QPushButton>

#include <boost/make_shared.hpp>

#include <algorithm>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
using KYR::Utils::Console;

// Ties the query panel to the rest of the main window. A filter change in the panel sends its
// whole current state to the feature class table, and two entries outside the dock open it with
// the focus on the matching filter. A download takes its area limit from the same panel, which may
// refuse it. Preparing the panel is a separate step, and its failure is logged without stopping
// the window.
void QtClientMainWindow::setupQueryEntries() {
    dockWidgetQueryDialog->hide();
    QObject::connect(queryWidget, &FeatureQueryWidget::filterChanged, this,
                     [this] { applyFeatureClassFilter(queryWidget->getFeatureClassFilterState()); });
    QObject::connect(action_showQuery, &QAction::triggered, dockWidgetQueryDialog, &QDockWidget::show);
    QObject::connect(btn_filterFeatureClassTable, &QPushButton::clicked, this, [this] {
        dockWidgetQueryDialog->show();
        queryWidget->focusFeatureClassFilter();
    });
    QObject::connect(selectionWidget, &SelectionWidget::InsideSpatialFilterAreaActivated, this, [this] {
        dockWidgetQueryDialog->show();
        queryWidget->focusSpatialFilterAndActivate();
    });
}

void QtClientMainWindow::powerUpQueryWidget() {
    try {
        queryWidget->powerUp();
        // Reached only when powerUp() did not throw; otherwise the button keeps the state it had.
        btn_filterFeatureClassTable->setEnabled(true);
    } catch (const std::exception& e) {
        Console::SendWarning(std::string("The feature query could not be prepared. Message: ") + e.what());
    }
}

// False means the download must not go on, and information is then left untouched. True with a
// null areaLimiter means a download without an area limit.
bool QtClientMainWindow::setDownloadAreaFromQuery(DownloadInformation& information, bool lock) {
    if (!queryWidget->validateAreaLimiterInput()) return false;
    std::optional<AreaLimiter> area;
    try {
        area = queryWidget->getAreaLimiter();
    } catch (const std::exception& e) {
        showRefusal(QMessageBox::Warning, this, tr("Download"),
                    refusalText(tr("The area of the spatial filter is not usable."),
                                tr("The area of the spatial filter is not usable: %1"), e));
        return false;
    }
    // Only a download that locks and has an area needs a border size; without a lock or without an
    // area this check passes.
    if (lock && area && !area->safeAreaWidth) {
        askUser(QMessageBox::Warning, this, tr("Missing border size"), tr("Please provide a border size value > 0.0"));
        return false;
    }
    // Assigned in both cases, so a limiter left in information from an earlier call is cleared
    // when the panel gives no area.
    information.areaLimiter = area ? boost::make_shared<AreaLimiter>(*area) : AreaLimiterPtr();
    return true;
}

}  // namespace KYR::ClientGUI
