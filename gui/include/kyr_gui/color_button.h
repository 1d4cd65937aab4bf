#pragma once
// A tool button that shows a colour; clicking it lets the user choose another.

#include <QColor>
#include <QToolButton>

namespace KYR::ClientGUI {

class ColorButton : public QToolButton {
    Q_OBJECT
public:
    explicit ColorButton(QWidget* parent = nullptr);
    QColor getColor() const { return m_color; }
    void setColor(const QColor& color);
    /// With true the button reads "T: <transparency> %".
    void setShowTransparency(bool show);
    bool showsTransparency() const { return m_showTransparency; }

signals:
    void ColorChanged(QColor color);

public slots:
    void browseColor();

private:
    void refresh();
    QColor m_color = Qt::white;
    bool m_showTransparency = false;
};

}  // namespace KYR::ClientGUI
