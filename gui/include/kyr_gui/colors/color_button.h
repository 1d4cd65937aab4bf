#pragma once
// A tool button that shows a colour as its background; clicking it lets the user choose another.
// It can show the colour's transparency as text, a rainbow for several different colours, and be
// made display-only.

#include "kyr_api-3/color_records.h"

#include <QColor>
#include <QToolButton>

namespace KYR::ClientGUI {

class ColorButton : public QToolButton {
    Q_OBJECT
public:
    explicit ColorButton(QWidget* parent = nullptr);
    QColor getColor() const { return m_color; }
    Utils::ColorRGBA getColorRGBA() const;
    /// Shows the colour (ending a mixed state); with `emitSignal` emits `ColorChanged`.
    void setColor(const QColor& color, bool emitSignal = false);
    void setColor(const Utils::ColorRGBA& color, bool emitSignal = false);
    /// With true the button reads "T: <transparency> %".
    void setShowTransparency(bool show);
    bool showsTransparency() const { return m_showTransparency; }
    /// Whether a click opens the colour dialog.
    void setDialogEnabled(bool enabled);
    bool isMixedState() const { return m_mixed; }

signals:
    void ColorChanged(QColor color);

public slots:
    void browseColor();
    /// A rainbow in place of the colour, to say that several different colours are selected.
    void setMixedState(bool mixedState);

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    QColor m_color;
    bool m_showTransparency = false;
    bool m_mixed = false;
    QMetaObject::Connection m_dialog;
};

}  // namespace KYR::ClientGUI
