/*
 * Shows a colour as a swatch and opens the colour prompt on a click. Each change goes through
 * refresh(), but only a choice made in the prompt emits ColorChanged; setColor() stays silent.
 */
#include "kyr_gui/color_button.h"

#include "kyr_gui/prompter.h"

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
    ColorRequest request;
    request.parent = this;
    request.initial = m_color;
    const auto chosen = Prompter::instance().color(request);
    if (!chosen) return;
    setColor(*chosen);
    emit ColorChanged(*chosen);
}

void ColorButton::refresh() {
    QPixmap swatch(16, 16);
    swatch.fill(m_color);
    setIcon(QIcon(swatch));
    // The percentage is cut, not rounded: an alpha of 128 out of 255 is about 0.502 and shows 49.
    setText(m_showTransparency ? QStringLiteral("T: %1 %").arg(int(100.0 - m_color.alphaF() * 100.0)) : QString());
}

}  // namespace KYR::ClientGUI
