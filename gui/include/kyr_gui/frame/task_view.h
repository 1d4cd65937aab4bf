#pragma once
// Painting of the task view's progress and stop columns, and the busy dialog of blocking tasks.

#include <QDialog>
#include <QStyledItemDelegate>

class QGridLayout;
class QLabel;
class QProgressBar;

namespace KYR::ClientGUI {

class TaskManagerDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TaskManagerDelegate(QObject* parent = nullptr) : QStyledItemDelegate(parent) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
};

class dia_BlockingProgress : public QDialog {
    Q_OBJECT
public:
    explicit dia_BlockingProgress(QWidget* parent = nullptr);
    void setHint(const QString& hint);

    QGridLayout* gridLayout = nullptr;
    QLabel* lbl_progress = nullptr;
    QProgressBar* pbar_busyBar = nullptr;
};

}  // namespace KYR::ClientGUI
