#pragma once
// Painting of the task view's progress and stop columns, and the busy dialog of blocking tasks.

#include <QDialog>
#include <QPushButton>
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
    /// Escape is Stop.
    void reject() override;

    QGridLayout* gridLayout = nullptr;
    QLabel* lbl_progress = nullptr;
    QProgressBar* pbar_busyBar = nullptr;
    QPushButton* btn_stop = nullptr;

signals:
    /// Stop was asked for: by the Stop button, by Escape or by closing the window any way. The
    /// window stays until the tasks it shows are let go of.
    void stopRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
};

}  // namespace KYR::ClientGUI
