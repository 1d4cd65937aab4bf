#pragma once
// The preview of the colour-map and colour-scale editors: a disabled multi-handle slider whose
// groove shows the stops of a continuous table as a horizontal gradient, with one handle and one
// number label per stop above it.

#include <QColor>

#include <functional>
#include <optional>

class QWidget;

namespace KYR::ClientGUI {

class MultiSlider;

struct GradientPreview {
    QWidget* labels = nullptr;  ///< the strip of number labels, above the slider
    MultiSlider* slider = nullptr;

    /// Redraws the preview from `rows` stops: `value` reads a stop's value (throwing for one that
    /// is not a number), `color` a stop's colour (none where the row has no colour button). A
    /// value that is not a number or a row without a colour ends the redraw and keeps the old
    /// gradient.
    void refresh(int rows, const std::function<double(int)>& value,
                 const std::function<std::optional<QColor>(int)>& color);

    /// A handle at `value` and its number label.
    void addInterval(double value);
    /// Hides the labels that would overlap the ones kept: the first and the last label are kept,
    /// each label between them only where it leaves room to the one kept before it and to the last.
    void hideCollidingLabels();
};

}  // namespace KYR::ClientGUI
