#include "color_preview.h"

#include "kyr_gui/frame/display.h"
#include "kyr_gui/colors/multi_slider.h"

#include "kyr_api-3/exceptions.h"

#include <QLayout>
#include <QLabel>
#include <QStringList>

#include <algorithm>

namespace KYR::ClientGUI {

void GradientPreview::refresh(int rows, const std::function<double(int)>& value,
                              const std::function<std::optional<QColor>(int)>& color) {
    slider->clearHandles();
    for (auto* label : labels->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) delete label;
    if (rows < 2) return;
    // The labels are placed by the slider's width: let the form give the slider its width first
    // (before the editor is first shown it has none yet).
    if (auto* form = slider->parentWidget(); form && form->layout()) form->layout()->activate();
    try {
        const double min = value(0);
        const double max = value(rows - 1);
        slider->setMinimumDisplay(min);
        slider->setMaximumDisplay(max);
        if (max - min < 1e-5) return;
        QStringList stops;
        for (int i = 0; i < rows; ++i) {
            const auto c = color(i);
            if (!c) return;
            const double v = value(i);
            addInterval(v);
            stops << QStringLiteral("stop: %1 %2").arg((v - min) / (max - min)).arg(QColor2RgbaStyleText(*c));
        }
        hideCollidingLabels();
        slider->setStyleSheet(
            QStringLiteral("QSlider {border: 1px solid #999999;height: 32px;margin: 2px 0;background:black;}"
                           "QSlider::groove:horizontal {border: 1px solid #999999;height: 16px;margin: 2px 0;") +
            QStringLiteral(" background: qlineargradient(x1: 0, y1: 0, x2: 1, y2: 0,") + stops.join(QStringLiteral(", ")) +
            QStringLiteral(");") +
            QStringLiteral("} QSlider::handle:horizontal {border: 0px solid #5c5c5c;width: 0px;margin: 0px 0;"
                           "border-radius: 0px;}"));
    } catch (const exceptions::KYRRuntimeException&) {
        // A stop that is not a number ends the preview; the groove keeps its gradient.
    }
}

void GradientPreview::addInterval(double value) {
    slider->setHandleValue(slider->addHandle(), value);
    auto* label = new QLabel(QStringLiteral("%1").arg(value, 0, 'g', 3), labels);
    const int width = slider->width();
    labels->setFixedSize(width, 20);
    const double span = slider->getMaximumDisplayIncludingOffset() - slider->getMinimumDisplay();
    int x = span == 0 ? 0 : int((value - slider->getMinimumDisplay()) / span * width);
    label->adjustSize();
    const int text = label->width();
    if (x + text > labels->width()) x -= text;
    label->move(std::max(0, x), label->y());
    label->show();
}

void GradientPreview::hideCollidingLabels() {
    auto shown = labels->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    std::stable_sort(shown.begin(), shown.end(), [](const QLabel* a, const QLabel* b) { return a->x() < b->x(); });
    if (shown.size() < 2) return;
    // The first and the last value stay readable; a label between them is left out where it would
    // come closer than a few pixels to the one kept before it or to the last.
    const auto touches = [](const QLabel* a, const QLabel* b) {
        constexpr int gap = 4;
        return a->geometry().adjusted(-gap, 0, gap, 0).intersects(b->geometry());
    };
    QLabel* const last = shown.back();
    QLabel* kept = shown.front();
    for (int i = 1; i + 1 < shown.size(); ++i) {
        QLabel* label = shown[i];
        if (touches(label, kept) || touches(label, last))
            label->hide();
        else
            kept = label;
    }
    // Too narrow for both ends: the first value stays.
    if (touches(kept, last)) last->hide();
}

}  // namespace KYR::ClientGUI
