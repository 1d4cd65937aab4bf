/*
 * Draws the rows of an end-point list by rendering one hidden widget into the view's painter, so
 * the list needs no widget per row. On a paint the delegate sizes that widget, sets the remove
 * hint from the selection, maps the index to the model's source, fills in the entry and renders.
 * Because the rows share the widget, whatever a paint does not reset carries over from the row
 * before. A separate event filter turns the Delete key into the removal of the current entry.
 */
#include "kyr_gui/frame/endpoint_view.h"

#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/endpoint_model.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QTextEdit>

namespace KYR::ClientGUI {

EndPointItemWidget::EndPointItemWidget(QWidget* parent) : QWidget(parent) { setupUi(); }

void EndPointItemWidget::setupUi() {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("Form"));
    resize(216, 71);
    gridLayout = new QGridLayout(this);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setContentsMargins(0, 0, 0, 0);
    textEdit_connection = new QTextEdit(this);
    textEdit_connection->setObjectName(QStringLiteral("textEdit_connection"));
    textEdit_connection->setTextInteractionFlags(Qt::NoTextInteraction);
    gridLayout->addWidget(textEdit_connection, 0, 0, 1, 1);
    setWindowTitle(QCoreApplication::translate("Form", "Form"));
    QMetaObject::connectSlotsByName(this);
    // The hint stays outside the layout so that it can float over the text; created after the text
    // edit, it is stacked above it.
    label_hint = new QLabel(this);
    label_hint->setObjectName(QStringLiteral("label_hint"));
    label_hint->setText(tr("[Del-Key] to remove"));
    label_hint->adjustSize();
    label_hint->hide();
    label_hint->setEnabled(false);
}

// Null leaves the previously painted entry's text in place. Any other entry must have a host,
// which is dereferenced at once. User "anna", host "db" and port 22 give the second line
// "anna@db:22"; an unnamed entry shows "-" on the first.
void EndPointItemWidget::setEndPoint(const TimedEndPoint* entry) {
    if (!entry) return;
    const auto& host = *entry->endPoint.host;
    const QString paragraph = QStringLiteral(
        "<p style=\" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; "
        "text-indent:0px;\">");
    // Values are concatenated, never run through arg(), so a '%' in a name stays as it is, and
    // escaped, so the row shows the texts as typed rather than reading them as markup.
    const QString html =
        QStringLiteral("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" \"http://www.w3.org/TR/REC-html40/strict.dtd\">\n"
                       "<html><head><meta name=\"qrichtext\" content=\"1\" /><style type=\"text/css\">\n"
                       "p, li { white-space: pre-wrap; }\n"
                       "</style></head><body style=\" font-family:'MS Shell Dlg 2'; font-size:8.25pt; "
                       "font-weight:400; font-style:normal;\">\n") +
        paragraph + QStringLiteral("<span style=\" font-size:8pt; font-weight:600;\">") +
        (entry->name.isEmpty() ? QStringLiteral("-") : entry->name.toHtmlEscaped()) + QStringLiteral("</span></p>\n") + paragraph +
        QStringLiteral("<span style=\" font-size:8pt; font-weight:600; color:#0000ff;\">") + ToQString(host.user).toHtmlEscaped() +
        QStringLiteral("@") + ToQString(host.host).toHtmlEscaped() + QStringLiteral(":") + QString::number(host.port) +
        QStringLiteral("</span></p></body></html>");
    textEdit_connection->setHtml(html);
}

void EndPointItemWidget::setHighlight(bool highlight) {
    if (!highlight) {
        label_hint->hide();
        return;
    }
    label_hint->show();
    // Bottom right corner, from the current size: in a 216 by 71 row, a 100 by 13 hint lands at
    // (116, 58). The row must have its final size before this runs, which is why paint() resizes
    // first.
    label_hint->move(width() - label_hint->width(), height() - label_hint->height());
}

CustomItemDelegate::CustomItemDelegate(EndPointModel* model, QWidget* parent)
    : QItemDelegate(parent), m_model(model), m_row(new EndPointItemWidget(parent)) {
    m_row->hide();
}

CustomItemDelegate::~CustomItemDelegate() { delete m_row.data(); }

void CustomItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    try {
        m_row->resize(option.rect.size());
        m_row->setHighlight(option.state.testFlag(QStyle::State_Selected));
        const QModelIndex source = m_model->MapToSource(index);
        if (!source.isValid()) return;
        const TimedEndPoint* entry = m_model->ItemFromIndex(source);
        if (!entry) throw exceptions::KYRRuntimeException("invalid pointer", 1);
        m_row->setEndPoint(entry);
        // The painter is shared with the rest of the view, so the shift to this row's corner must
        // be undone before the next row is drawn.
        painter->save();
        painter->translate(option.rect.topLeft());
        m_row->render(painter, QPoint(0, 0), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
        painter->restore();
    } catch (const std::exception& e) {
        // A failed row must not stop the list from painting: it is logged and drawn in the plain
        // Qt style instead.
        Utils::Console::SendWarning(std::string("CustomItemDelegate::paint(): ") + e.what());
        QItemDelegate::paint(painter, option, index);
    }
}

// The height is that of the shared widget: 71 from setupUi() at first, then whatever the last
// paint() resized it to.
QSize CustomItemDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    return QSize(m_row->minimumWidth(), m_row->height());
}

bool DelKeyEater::eventFilter(QObject* watched, QEvent* event) {
    // The type test has to come first, since the cast to QKeyEvent is valid only for key events.
    // False lets the event travel on to the view.
    if (event->type() != QEvent::KeyPress || static_cast<QKeyEvent*>(event)->key() != Qt::Key_Delete) return false;
    auto* view = qobject_cast<QAbstractItemView*>(watched);
    if (!view) return false;
    m_model->DropEndpoint(m_model->MapToSource(view->currentIndex()));
    return true;
}

}  // namespace KYR::ClientGUI
