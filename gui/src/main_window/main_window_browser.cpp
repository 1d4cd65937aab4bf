// The main window's entries that open the feature browser: "&Features ..." on the context row
// and a double click on a row of the feature class table.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/feature_classes/feature_browser.h"
#include "kyr_gui/tables/feature_table_task.h"
#include "kyr_gui/main_window/main_window.h"
#include "kyr_gui/tables/table_model.h"
#include "kyr_gui/frame/task.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"

#include <QAction>
#include <QTableWidget>

#include <memory>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
using KYR::Utils::Console;
namespace ex = KYR::exceptions;

void QtClientMainWindow::setupBrowserEntries() {
    QObject::connect(action_BrowseFeatureClass, &QAction::triggered, this, &QtClientMainWindow::browseContextedFeatureClass);
    QObject::connect(tbl_featureList, &QTableWidget::cellDoubleClicked, this, &QtClientMainWindow::showFeaturesOfCell);
}

void QtClientMainWindow::browseContextedFeatureClass() {
    if (m_contextRow < 0) return;
    showFeaturesOfCell(m_contextRow, 1);
}

void QtClientMainWindow::showFeaturesOfCell(int row, int /*column*/) {
    try {
        if (!m_featureClasses || row < 0 || std::size_t(row) >= m_featureClasses->size()) return;
        const FeatureClassDesc cls = GetFeatureClassOfRow(row);
        // The class description is taken here, in the GUI thread, where the data tree's cache lives.
        const auto detailed = Catalog::getInstance()->getDetailedDesc(cls);
        const auto id = RunFeatureTableTask(
            QStringLiteral("Fetching feature class data"), cls, FeatureDescPtr(), detailed,
            [this](LoadedFeatureTables& loaded) {
                const NetworkPtr admin = m_adminConnection && m_adminConnection->isConnected() ? m_adminConnection : NetworkPtr();
                auto* dialog = new SelectFeaturesDialog(this, GetNetworkAccess(false), this, loaded.table, true, admin);
                dialog->setModal(true);
                dialog->show();
                dialog->setAttribute(Qt::WA_DeleteOnClose);
            });
        m_callbacks.collect(id);
    } catch (const std::exception& e) {
        Console::Send("Ready.");
        Console::SendError(e.what());
    } catch (...) {
        Console::Send("Ready.");
        Console::SendError("Unexpected Error.");
    }
}

}  // namespace KYR::ClientGUI
