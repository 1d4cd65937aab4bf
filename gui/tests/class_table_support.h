#pragma once
// Helpers of the GUI tests that drive the main window's class table as a person does: the row
// of a class, its box ticked with a click on the indicator, and a combo box entry chosen with
// the arrow keys.

#include "kyr_gui/frame/task.h"
#include "kyr_gui/main_window/main_window.h"

#include "support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTableWidget>
#include <QTest>

namespace KYR::ClientGUI::testing {

/// Fills the Connect form for a server without certificate at localhost:50051 (the fake
/// network's factory answers it) and clicks Connect, as a user does.
inline void connectThroughForm(QtClientMainWindow& window, const QString& user, const QString& password) {
    window.edt_host->setText(QStringLiteral("localhost"));
    window.edt_port->setText(QStringLiteral("50051"));
    window.cbx_Cert->setChecked(false);
    window.edt_HTTPUSR->setText(user);
    window.edt_HTTPPWD->setText(password);
    window.btn_connect->click();
}

/// Connects through the Connect form and waits until the connection is up, no task runs, the
/// window takes input and the class table lists classes: where the main-window tests start.
inline bool connectAndWaitForClasses(QtClientMainWindow& window, const QString& user, const QString& password) {
    connectThroughForm(window, user, password);
    return waitFor([&] {
        return !window.isConnectionStateDisabled() && TaskManager::getInstance()->runningTaskCount() == 0 &&
               window.isEnabled() && window.tbl_featureList->rowCount() > 0;
    });
}

/// The row of the class table that lists the class `className` (shown as "owner.className"), or -1.
inline int classRow(QtClientMainWindow& window, const QString& className) {
    auto* table = window.tbl_featureList;
    for (int r = 0; r < table->rowCount(); ++r)
        if (auto* item = table->item(r, 1);
            item && (item->text() == className || item->text().endsWith(QLatin1Char('.') + className)))
            return r;
    return -1;
}

/// Ticks the class's box in the class table with a click on its indicator, unless it is ticked;
/// false when the table does not list the class or the box stays clear.
inline bool tickClass(QtClientMainWindow& window, const QString& className) {
    auto* table = window.tbl_featureList;
    const int row = classRow(window, className);
    if (row < 0) return false;
    auto* box = qobject_cast<QCheckBox*>(table->cellWidget(row, 0));
    if (!box) return false;
    if (box->isChecked()) return true;
    table->scrollToItem(table->item(row, 1));
    QStyleOptionButton option;
    option.initFrom(box);
    option.text = box->text();
    QTest::mouseClick(box, Qt::LeftButton, {}, box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box).center());
    // A class not loaded yet is checked once its features have come: their answer is taken here
    // (a call the server still holds is not waited for).
    takeServerAnswers();
    return box->isChecked();
}

/// Moves `combo` to the entry whose data is `value` with the arrow keys; false when no entry
/// holds it.
inline bool chooseByKeys(QComboBox& combo, int value) {
    const int target = combo.findData(value);
    if (target < 0) return false;
    combo.setFocus();
    while (combo.currentIndex() != target) {
        const int before = combo.currentIndex();
        QTest::keyClick(&combo, before < target ? Qt::Key_Down : Qt::Key_Up);
        if (combo.currentIndex() == before) return false;
    }
    return true;
}

}  // namespace KYR::ClientGUI::testing
