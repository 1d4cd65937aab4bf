// The main window's entries that open the feature browser: "&Features ..." on the context row
// and a double click on a row of the feature class table; and the class table's keys: Enter
// opens the current row's class, Space ticks it, the Menu key and Shift+F10 open its menu.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/feature_classes/feature_browser.h"
#include "kyr_gui/tables/feature_table_task.h"
#include "kyr_gui/main_window/main_window.h"
#include "kyr_gui/tables/table_model.h"
#include "kyr_gui/frame/task.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"

#include <QAction>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QTableWidget>

#include <functional>
#include <memory>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
using KYR::Utils::Console;
namespace ex = KYR::exceptions;

namespace {

/// The class table's keyboard: what a click, a double click and a right click do, on the
/// current row; and a current row as soon as the table takes the focus, so that it is drawn.
class ClassTableKeys : public QObject {
public:
    ClassTableKeys(QTableWidget* table, std::function<void(int)> open, std::function<void(QPoint)> menu)
        : QObject(table), m_table(table), m_open(std::move(open)), m_menu(std::move(menu)) {
        table->installEventFilter(this);
        table->viewport()->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusIn && watched == m_table) {
            if (m_table->currentRow() < 0 && m_table->rowCount() > 0) m_table->setCurrentCell(0, 1);
            return false;
        }
        if (event->type() == QEvent::ContextMenu &&
            static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard) {
            openMenu();
            return true;
        }
        if (event->type() != QEvent::KeyPress || watched != m_table) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        const auto modifiers = key->modifiers() & ~Qt::KeypadModifier;
        const int row = m_table->currentRow();
        if ((key->key() == Qt::Key_Menu && modifiers == Qt::NoModifier) ||
            (key->key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier)) {
            openMenu();
            return true;
        }
        if (modifiers != Qt::NoModifier || row < 0) return false;
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            m_open(row);
            return true;
        }
        if (key->key() == Qt::Key_Space) {
            if (auto* box = qobject_cast<QCheckBox*>(m_table->cellWidget(row, 0)); box && box->isEnabled()) box->click();
            return true;
        }
        return false;
    }

private:
    /// The menu at the current row (the first row when there is none), as a right click there.
    void openMenu() {
        if (m_table->rowCount() == 0) {
            m_menu(QPoint(4, 4));
            return;
        }
        if (m_table->currentRow() < 0) m_table->setCurrentCell(0, 1);
        auto* item = m_table->item(m_table->currentRow(), 1);
        if (!item) return;
        m_table->scrollToItem(item);
        m_menu(m_table->visualItemRect(item).center());
    }

    QTableWidget* m_table;
    std::function<void(int)> m_open;
    std::function<void(QPoint)> m_menu;
};

}  // namespace

void QtClientMainWindow::setupBrowserEntries() {
    QObject::connect(action_BrowseFeatureClass, &QAction::triggered, this, &QtClientMainWindow::browseContextedFeatureClass);
    QObject::connect(tbl_featureList, &QTableWidget::cellDoubleClicked, this, &QtClientMainWindow::showFeaturesOfCell);
    new ClassTableKeys(
        tbl_featureList, [this](int row) { showFeaturesOfCell(row, 1); },
        [this](QPoint at) { showContextMenuAtTable(at); });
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
        RunFeatureTableTask(
            this, QStringLiteral("Fetching feature class data"), cls, FeatureDescPtr(), detailed,
            [this](LoadedFeatureTables& loaded) {
                const NetworkPtr admin = m_adminConnection && m_adminConnection->isConnected() ? m_adminConnection : NetworkPtr();
                auto* dialog = new SelectFeaturesDialog(this, GetNetworkAccess(false), this, loaded.table, true, admin);
                dialog->setModal(true);
                dialog->show();
                dialog->setAttribute(Qt::WA_DeleteOnClose);
            });
    } catch (const std::exception& e) {
        Console::Send("Ready.");
        Console::SendError(e.what());
    } catch (...) {
        Console::Send("Ready.");
        Console::SendError("Unexpected Error.");
    }
}

}  // namespace KYR::ClientGUI
