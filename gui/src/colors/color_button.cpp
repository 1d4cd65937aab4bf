/*
 * Shows one colour as the button's background and lets the user pick another through the colour
 * prompt. Both setColor overloads and the prompt end in the QColor one, which stores the colour,
 * ends the mixed state, redraws through refresh and, on request, emits ColorChanged. The mixed
 * state replaces the swatch by a rainbow gradient, while m_color keeps its last value underneath.
 */
#include "kyr_gui/colors/color_button.h"

#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/prompter.h"

#include <QApplication>
#include <QEvent>
#include <QPalette>

namespace KYR::ClientGUI {

ColorButton::ColorButton(QWidget* parent) : QToolButton(parent) {
    m_dialog = connect(this, &QToolButton::clicked, this, &ColorButton::browseColor);
}

Utils::ColorRGBA ColorButton::getColorRGBA() const { return QColor2ColorRGBA(m_color); }

void ColorButton::setColor(const QColor& color, bool emitSignal) {
    m_color = color;
    m_mixed = false;
    refresh();
    if (emitSignal) emit ColorChanged(color);
}

void ColorButton::setColor(const Utils::ColorRGBA& color, bool emitSignal) { setColor(ColorRGBA2QColor(color), emitSignal); }

void ColorButton::setShowTransparency(bool show) {
    m_showTransparency = show;
    refresh();
}

void ColorButton::setDialogEnabled(bool enabled) {
    // The old connection goes first in both cases, so enabling twice still opens one dialog per
    // click.
    disconnect(m_dialog);
    if (enabled) m_dialog = connect(this, &QToolButton::clicked, this, &ColorButton::browseColor);
}

void ColorButton::browseColor() {
    ColorRequest request;
    request.parent = this;
    request.initial = m_color;
    request.withAlpha = m_showTransparency;
    const auto chosen = Prompter::instance().color(request);
    // A cancelled prompt or an invalid colour leaves colour and mixed state as they were and emits
    // nothing.
    if (!chosen || !chosen->isValid()) return;
    setColor(*chosen, true);
}

void ColorButton::setMixedState(bool mixedState) {
    m_mixed = mixedState;
    if (!mixedState) {
        refresh();
        return;
    }
    setStyleSheet(QStringLiteral(
        "background-color: qlineargradient(spread:pad, x1:0, y1:0, x2:1, y2:0, stop:0 rgba(255, 0, 0, 255), "
        "stop:0.166 rgba(255, 255, 0, 255), stop:0.333 rgba(0, 255, 0, 255), stop:0.5 rgba(0, 255, 255, 255), "
        "stop:0.666 rgba(0, 0, 255, 255), stop:0.833 rgba(255, 0, 255, 255), stop:1 rgba(255, 0, 0, 255));"));
}

void ColorButton::changeEvent(QEvent* event) {
    QToolButton::changeEvent(event);
    // refresh would paint over the mixed gradient. Its style sheet raises StyleChange, not another
    // EnabledChange, so this does not recurse.
    if (event->type() == QEvent::EnabledChange && !m_mixed) refresh();
}

void ColorButton::refresh() {
    // Black or white text, by HSL lightness: grey 200 has about 0.78 and gets black, (0, 0, 128)
    // about 0.25 and gets white.
    const QColor text = isEnabled() ? (m_color.lightnessF() > 0.5 ? QColor(Qt::black) : QColor(Qt::white))
                                    : QApplication::palette().color(QPalette::Disabled, QPalette::Text);
    // A border of its own makes the style sheet draw the whole button: without one the style draws
    // its bevel, whose shading shows the colour lighter than it is.
    setStyleSheet(QStringLiteral("background: rgb(%1,%2,%3); color: rgb(%4,%5,%6); border: 1px solid palette(dark);")
                      .arg(m_color.red())
                      .arg(m_color.green())
                      .arg(m_color.blue())
                      .arg(text.red())
                      .arg(text.green())
                      .arg(text.blue()));
    // The background ignores alpha, so only this text shows it. The int cast truncates: alpha 128
    // is 50.2 % opaque and reads "T: 49 %".
    setText(m_showTransparency ? tr("T: %1 %").arg(int(100.0 - m_color.alphaF() * 100.0)) : QString());
}

}  // namespace KYR::ClientGUI
