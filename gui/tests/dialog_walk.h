#pragma once
// The windows that the main window's class rows open, walked as a user does: every entry of each
// class row's menu that opens a window, each closed every way a person closes one, the window
// taking input after each.

#include "kyr_gui/frame/task.h"
#include "kyr_gui/main_window/main_window.h"

#include "support.h"
#include "user_driver.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace KYR::ClientGUI::testing {

/// Something a user opens, named for the test's trace, and how to open it.
using OpenedEntry = std::pair<std::string, std::function<void()>>;

/// The entries of each class row's menu of `window` that open a window, named "<class>: <entry>":
/// docks and checks of the window are left out, and so are submenus and disabled entries. Each
/// opens the row's menu again and triggers its entry, as a user does.
inline std::vector<OpenedEntry> classRowMenuEntries(QtClientMainWindow& window) {
    std::vector<OpenedEntry> entries;
    auto* table = window.tbl_featureList;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QPoint at = table->visualRect(table->model()->index(row, 1)).center();
        QMenu* menu = window.prepareContextMenuAtTable(at);
        if (!menu) {
            ADD_FAILURE() << "no menu on row " << row;
            continue;
        }
        for (QAction* entry : menu->actions()) {
            if (entry->isSeparator() || !entry->isEnabled() || entry->menu()) continue;
            const QString text = entry->text().remove(QLatin1Char('&'));
            if (entry->isCheckable() || text.startsWith(QLatin1String("Show"))) continue;
            entries.emplace_back(table->item(row, 1)->text().toStdString() + ": " + text.toStdString(), [&window, at, text] {
                QMenu* again = window.prepareContextMenuAtTable(at);
                for (QAction* a : again->actions())
                    if (a->text().remove(QLatin1Char('&')) == text) a->trigger();
            });
        }
    }
    return entries;
}

/// A driver that hands the modal window in front to `closer`, the first window it sees that is
/// neither a box nor a file chooser becoming the one closed its way.
inline UserDriver closingDriver(DialogCloser& closer) {
    return UserDriver([&closer](QWidget& front) {
        if (!closer.target && !qobject_cast<QMessageBox*>(&front) && !qobject_cast<QFileDialog*>(&front))
            closer.target = &front;
        closer.step(front);
    });
}

/// Whether `window` answers a user once nothing is open over it: no modal window is left, it is
/// shown and enabled, and a box asked over it opens and is answered (by `closer`'s driver).
inline bool answersAUser(QtClientMainWindow& window, DialogCloser& closer) {
    closer = DialogCloser{};
    return QApplication::activeModalWidget() == nullptr && window.isVisible() && window.isEnabled() &&
           askUser(QMessageBox::Information, &window, QStringLiteral("Info"), QStringLiteral("still usable"),
                   QMessageBox::Ok) == QMessageBox::Ok &&
           closer.boxes == std::vector<QString>{QStringLiteral("still usable")};
}

/// Opens each of `entries` once per way of `ways` and closes what it opens that way (the driver
/// of `closer` does, with questions answered by their escape button and choosers cancelled):
/// afterwards no task runs, no modal window is left, a window of its own that an entry opened
/// (the upload wizard, a browser) is closed too, the class table still lists as many rows, and
/// the window answers a user.
inline void openAndCloseEach(QtClientMainWindow& window, DialogCloser& closer, const std::vector<OpenedEntry>& entries,
                             const std::vector<CloseWay>& ways) {
    const int classes = window.tbl_featureList->rowCount();
    for (const auto& [name, open] : entries) {
        for (const CloseWay way : ways) {
            SCOPED_TRACE(name + ", " + closeWayName(way));
            closer = DialogCloser{};
            closer.way = way;
            open();
            QCoreApplication::processEvents();
            EXPECT_TRUE(waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; }, 30000));
            EXPECT_TRUE(waitFor([] { return QApplication::activeModalWidget() == nullptr; }, 30000));
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top != &window && top->isVisible() && top->isWindow() && top->parentWidget() == &window) top->close();
            QCoreApplication::processEvents();
            EXPECT_TRUE(window.isEnabled());
            EXPECT_EQ(window.tbl_featureList->rowCount(), classes);
            EXPECT_TRUE(answersAUser(window, closer));
        }
    }
}

}  // namespace KYR::ClientGUI::testing
