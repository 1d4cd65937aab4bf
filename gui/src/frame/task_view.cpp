/*
 * Paints the progress and button cells of the task table, handles clicks on those buttons, and
 * provides the modal dialog shown while a task blocks the program. The buttons are only drawn, not
 * real widgets, so editorEvent must repeat the conditions under which paint shows one. Both read
 * the task's state from the model's roles. The dialog does not close itself on a user's request:
 * Stop, Escape and closing the window each just emit stopRequested, and its owner takes it down.
 */
#include "kyr_gui/frame/task_view.h"

#include "kyr_gui/frame/task.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>

namespace KYR::ClientGUI {

// Column 3 holds the progress and column 4 the button. Other columns, and a column 4 cell that
// offers no button, get the default painting.
void TaskManagerDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const bool failed = index.data(TaskManager::kFailedRole).toBool();
    if (index.column() == 3 && failed) {
        // A failed task's reason stands where its progress stood.
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    if (index.column() == 3) {
        const int value = index.data(Qt::DisplayRole).toInt();
        const bool undetermined = index.data(Qt::UserRole + 1).toBool();
        // A negative value marks a task that has not started. The text goes into a copy of the
        // option, since the option passed in is const, and HasDisplay tells the style that there
        // is text to draw.
        if (value < 0) {
            QStyleOptionViewItem cell = option;
            cell.text = QStringLiteral("Scheduled");
            cell.features |= QStyleOptionViewItem::HasDisplay;
            QApplication::style()->drawControl(QStyle::CE_ItemViewItem, &cell, painter);
            return;
        }
        QStyleOptionProgressBar bar;
        bar.rect = option.rect;
        // An undetermined task gets a bar without a figure; otherwise the value is taken on a
        // scale of 0 to 100, so 42 reads "42%".
        if (undetermined) {
            bar.minimum = bar.maximum = -1;
            bar.progress = 0;
            bar.textVisible = false;
        } else {
            bar.minimum = 0;
            bar.maximum = 100;
            bar.progress = value;
            bar.text = QString::number(value) + QStringLiteral("%");
            bar.textVisible = true;
        }
        QApplication::style()->drawControl(QStyle::CE_ProgressBar, &bar, painter);
        return;
    }
    // Failure is looked at first, so a failed task shows "Dismiss" even if its cancel role is
    // still set.
    if (index.column() == 4 && (failed || index.data(Qt::UserRole + 2).toBool())) {
        QStyleOptionButton button;
        button.rect = option.rect;
        button.text = failed ? tr("Dismiss") : tr("Cancel");
        button.state = QStyle::State_Enabled;
        QApplication::style()->drawControl(QStyle::CE_PushButton, &button, painter);
        return;
    }
    QStyledItemDelegate::paint(painter, option, index);
}

bool TaskManagerDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) {
    if (index.column() != 4 || event->type() != QEvent::MouseButtonRelease)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    const bool failed = index.data(TaskManager::kFailedRole).toBool();
    // Same condition as in paint: where no button is drawn, a click does nothing.
    if (!failed && !index.data(Qt::UserRole + 2).toBool()) return false;
    const QPoint p = static_cast<QMouseEvent*>(event)->pos();
    const QRect r = option.rect;
    // The left and top edge pixels do not count as the button. With left 100 and width 80, x from
    // 101 to 179 is accepted.
    if (!(p.x() > r.left() && p.x() < r.left() + r.width() && p.y() > r.top() && p.y() < r.top() + r.height()))
        return false;
    // The view must use the TaskManager directly as its model. With a proxy model in between, the
    // cast gives null and the click is ignored.
    auto* manager = qobject_cast<TaskManager*>(model);
    if (!manager) return false;
    if (failed) manager->DismissFailedTask(index);
    else manager->InterruptTask(index);
    return true;
}

dia_BlockingProgress::dia_BlockingProgress(QWidget* parent) : QDialog(parent) {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("dialog_blockingTask"));
    resize(134, 78);
    setModal(true);
    gridLayout = new QGridLayout(this);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    lbl_progress = new QLabel(this);
    lbl_progress->setObjectName(QStringLiteral("lbl_progress"));
    gridLayout->addWidget(lbl_progress, 0, 0, 1, 1);
    pbar_busyBar = new QProgressBar(this);
    pbar_busyBar->setObjectName(QStringLiteral("pbar_busyBar"));
    // With the minimum at its default of 0, a maximum of 0 turns the bar into a busy indicator.
    pbar_busyBar->setMaximum(0);
    pbar_busyBar->setValue(-1);
    pbar_busyBar->setTextVisible(false);
    gridLayout->addWidget(pbar_busyBar, 1, 0, 1, 1);
    btn_stop = new QPushButton(QCoreApplication::translate("dialog_blockingTask", "Stop"), this);
    btn_stop->setObjectName(QStringLiteral("btn_stop"));
    // Keeps Enter from pressing Stop by accident.
    btn_stop->setAutoDefault(false);
    gridLayout->addWidget(btn_stop, 2, 0, 1, 1, Qt::AlignRight);
    connect(btn_stop, &QPushButton::clicked, this, &dia_BlockingProgress::stopRequested);
    setWindowTitle(QCoreApplication::translate("dialog_blockingTask", "Task"));
    lbl_progress->setText(QCoreApplication::translate("dialog_blockingTask", "Progress Hint"));
    // Finds children by object name, so it has to come after the names are set.
    QMetaObject::connectSlotsByName(this);
    // Customised hints with just a title leave out the close button. Changing the flags hides a
    // visible window, so this belongs here, before the dialog is first shown.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
}

// Escape arrives here. The base method is not called, so the dialog stays open until its owner
// hides or deletes it.
void dia_BlockingProgress::reject() { emit stopRequested(); }

void dia_BlockingProgress::closeEvent(QCloseEvent* event) {
    // Closed by the window manager or by close(): Stop. The window goes once the tasks are let go.
    event->ignore();
    emit stopRequested();
}

void dia_BlockingProgress::setHint(const QString& hint) { lbl_progress->setText(hint); }

}  // namespace KYR::ClientGUI
