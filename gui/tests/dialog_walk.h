#pragma once
// The windows that the main window's class rows open, walked as a user does: every entry of each
// class row's menu that opens a window, each closed every way a person closes one, the window
// taking input after each.

#include "kyr_gui/frame/task.h"
#include "kyr_gui/frame/task_view.h"
#include "kyr_gui/main_window/main_window.h"

#include "support.h"
#include "user_driver.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QMenu>
#include <QPointer>
#include <QMessageBox>
#include <QStringList>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace KYR::ClientGUI::testing {

/// Something a user opens, named for the test's trace, and how to open it.
using OpenedEntry = std::pair<std::string, std::function<void()>>;

namespace detail {
/// The entries of `menu` and of its submenus that a user triggers to open a window, by their
/// texts from the menu down: separators, disabled and checkable entries and those that show a
/// dock of the window are left out.
inline void collectMenuEntries(QMenu& menu, QStringList path, std::vector<QStringList>& entries) {
    for (QAction* entry : menu.actions()) {
        if (entry->isSeparator() || !entry->isEnabled()) continue;
        const QString text = entry->text().remove(QLatin1Char('&'));
        if (entry->isCheckable() || text.startsWith(QLatin1String("Show"))) continue;
        QStringList at = path;
        at << text;
        if (entry->menu())
            collectMenuEntries(*entry->menu(), at, entries);
        else
            entries.push_back(at);
    }
}

/// Triggers the entry of `menu` found by `path`, the texts from the menu down.
inline bool triggerMenuEntry(QMenu& menu, const QStringList& path) {
    for (QAction* a : menu.actions()) {
        if (path.isEmpty() || a->text().remove(QLatin1Char('&')) != path.front()) continue;
        if (path.size() == 1) {
            if (a->menu()) return false;
            a->trigger();
            return true;
        }
        if (a->menu() && triggerMenuEntry(*a->menu(), path.mid(1))) return true;
    }
    return false;
}
}  // namespace detail

/// The entries of each class row's menu of `window` that open a window, submenus' entries
/// included, named "<class>: <entry>" ("<class>: <submenu> > <entry>"): docks and checks of the
/// window are left out, and so are disabled entries. Each opens the row's menu again and triggers
/// its entry, as a user does.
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
        std::vector<QStringList> paths;
        detail::collectMenuEntries(*menu, {}, paths);
        for (const QStringList& path : paths) {
            entries.emplace_back(table->item(row, 1)->text().toStdString() + ": " + path.join(QStringLiteral(" > ")).toStdString(),
                                 [&window, at, path] {
                                     QMenu* again = window.prepareContextMenuAtTable(at);
                                     EXPECT_TRUE(again && detail::triggerMenuEntry(*again, path))
                                         << path.join(QStringLiteral(" > ")).toStdString();
                                 });
        }
    }
    return entries;
}

/// Hands the modal window in front to `closer`, the first window it sees that is neither a box
/// nor a file chooser becoming the one closed its way. The window's blocking progress is left to
/// the program: it is the wait for what the user asked for, not a window the user opened.
inline void handToCloser(DialogCloser& closer, QWidget& front) {
    if (qobject_cast<dia_BlockingProgress*>(&front)) return;
    if (!closer.target && !qobject_cast<QMessageBox*>(&front) && !qobject_cast<QFileDialog*>(&front)) {
        closer.target = &front;
        closer.targeted = true;
    }
    closer.step(front);
}

/// A driver that hands the modal window in front to `closer` (handToCloser).
inline UserDriver closingDriver(DialogCloser& closer) {
    return UserDriver([&closer](QWidget& front) { handToCloser(closer, front); });
}

/// Whether a box is shown over the window that is closed, and what becomes of it.
enum class BoxOver {
    None,
    Answered,             // the box is answered, then the window is closed
    WindowClosedUnderIt,  // the window is closed while the box is still open over it
};

/// A way of closing a window: `way`, with or without a box over it first.
struct ClosingWay {
    ClosingWay(CloseWay w, BoxOver b = BoxOver::None) : way(w), box(b) {}
    CloseWay way;
    BoxOver box;
};

inline std::string closingWayName(const ClosingWay& w) {
    std::string name = closeWayName(w.way);
    if (w.box == BoxOver::Answered) name += ", after a box over it was answered";
    if (w.box == BoxOver::WindowClosedUnderIt) name = "closed while a box over it is open (then " + name + ")";
    return name;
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
/// of `closer` does, with questions answered by their escape button and choosers cancelled; a
/// way with a box shows it over the first window that is neither a box nor a chooser):
/// afterwards no task runs, no modal window is left, a window of its own that an entry opened
/// (the upload wizard, a browser) is closed too, the class table still lists as many rows, and
/// the window answers a user.
inline void openAndCloseEach(QtClientMainWindow& window, DialogCloser& closer, const std::vector<OpenedEntry>& entries,
                             const std::vector<ClosingWay>& ways) {
    const int classes = window.tbl_featureList->rowCount();
    for (const auto& [name, open] : entries) {
        for (const ClosingWay& way : ways) {
            SCOPED_TRACE(name + ", " + closingWayName(way));
            closer = DialogCloser{};
            closer.way = way.way;
            closer.boxFirst = way.box != BoxOver::None;
            closer.closeUnderBox = way.box == BoxOver::WindowClosedUnderIt;
            open();
            QCoreApplication::processEvents();
            EXPECT_TRUE(waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; }, 30000));
            EXPECT_TRUE(waitFor([] { return QApplication::activeModalWidget() == nullptr; }, 30000));
            if (closer.targeted && way.box == BoxOver::Answered) {
                EXPECT_NE(std::find(closer.boxes.begin(), closer.boxes.end(), QStringLiteral("A box over the dialog.")),
                          closer.boxes.end());
            }
            if (closer.targeted && way.box == BoxOver::WindowClosedUnderIt) {
                EXPECT_TRUE(closer.closedUnderBox);
            }
            // A window of its own that the entry opened (a browser) gets the box too, then closes.
            std::vector<QPointer<QWidget>> own;
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top != &window && top->isVisible() && top->isWindow() && top->parentWidget() == &window &&
                    !qobject_cast<dia_BlockingProgress*>(top))
                    own.emplace_back(top);
            for (const QPointer<QWidget>& top : own) {
                if (top && way.box != BoxOver::None) {
                    closer.target = top.data();
                    closer.targeted = true;
                    closer.boxShown = true;
                    closer.closedUnderBox = false;
                    closer.boxes.clear();
                    askUser(QMessageBox::Warning, top.data(), QStringLiteral("Warning"), QStringLiteral("A box over the dialog."));
                    if (way.box == BoxOver::Answered) {
                        EXPECT_EQ(closer.boxes, std::vector<QString>{QStringLiteral("A box over the dialog.")});
                    } else {
                        EXPECT_TRUE(closer.closedUnderBox);
                    }
                }
                if (top) top->close();
            }
            QCoreApplication::processEvents();
            EXPECT_TRUE(window.isEnabled());
            EXPECT_EQ(window.tbl_featureList->rowCount(), classes);
            EXPECT_TRUE(answersAUser(window, closer));
        }
    }
}

}  // namespace KYR::ClientGUI::testing
