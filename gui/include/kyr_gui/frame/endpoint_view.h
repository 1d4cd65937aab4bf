#pragma once
// Rows of the recent end-point popup: a two-line widget rendered into each row, with a hint on
// the selected one, and the Delete key that removes the current entry.

#include <QItemDelegate>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>

class QGridLayout;
class QLabel;
class QTextEdit;

namespace KYR::ClientGUI {

class EndPointModel;
struct TimedEndPoint;

class EndPointItemWidget : public QWidget {
    Q_OBJECT
public:
    explicit EndPointItemWidget(QWidget* parent = nullptr);
    /// Name on the first line (or "-"), user@host:port on the second.
    void setEndPoint(const TimedEndPoint* entry);
    /// Shows the removal hint at the bottom right corner, or hides it.
    void setHighlight(bool highlight);

    QGridLayout* gridLayout = nullptr;
    QTextEdit* textEdit_connection = nullptr;
    QLabel* label_hint = nullptr;

private:
    void setupUi();
};

class CustomItemDelegate : public QItemDelegate {
    Q_OBJECT
public:
    CustomItemDelegate(EndPointModel* model, QWidget* parent = nullptr);
    ~CustomItemDelegate() override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    EndPointItemWidget* rowWidget() const { return m_row; }

private:
    EndPointModel* m_model;
    // Owned here; a parent that goes first takes it along, hence the guarded pointer.
    QPointer<EndPointItemWidget> m_row;
};

/// Installed on the popup's item view: Delete removes the current entry.
class DelKeyEater : public QObject {
    Q_OBJECT
public:
    explicit DelKeyEater(EndPointModel* model) : m_model(model) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    EndPointModel* m_model;
};

}  // namespace KYR::ClientGUI
