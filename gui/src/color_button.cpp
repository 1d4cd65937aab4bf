#include "kyr_gui/color_button.h"

#include <QColorDialog>
#include <QPixmap>

namespace KYR::ClientGUI {

ColorButton::ColorButton(QWidget* parent) : QToolButton(parent) {
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    connect(this, &QToolButton::clicked, this, &ColorButton::browseColor);
    refresh();
}

void ColorButton::setColor(const QColor& color) {
    m_color = color;
    refresh();
}

void ColorButton::setShowTransparency(bool show) {
    m_showTransparency = show;
    refresh();
}

void ColorButton::browseColor() {
    const QColor chosen = QColorDialog::getColor(m_color, this, QString(), QColorDialog::ShowAlphaChannel);
    if (!chosen.isValid()) return;
    setColor(chosen);
    emit ColorChanged(chosen);
}

void ColorButton::refresh() {
    QPixmap swatch(16, 16);
    swatch.fill(m_color);
    setIcon(QIcon(swatch));
    setText(m_showTransparency ? QStringLiteral("T: %1 %").arg(int(100.0 - m_color.alphaF() * 100.0)) : QString());
}

}  // namespace KYR::ClientGUI
