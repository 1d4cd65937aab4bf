#pragma once
// Screenshots of the GUI tests: kept as build artefacts, and checked for what a person sees in
// them (a part of the window drawn at its place, a colour at a known point).

#include <QDir>
#include <QImage>
#include <QString>
#include <QWidget>

namespace KYR::ClientGUI::testing {

/// The picture of `widget`, also saved as `name` (a PNG file name) in the screenshot folder.
inline QImage screenshot(QWidget& widget, const QString& name) {
    const QImage shot = widget.grab().toImage();
    QDir().mkpath(QStringLiteral(KYR_GUI_SCREENSHOT_DIR));
    shot.save(QStringLiteral(KYR_GUI_SCREENSHOT_DIR "/") + name);
    return shot;
}

/// Where `part` lies in the screenshot of `top`, in the screenshot's pixels.
inline QRect placeIn(const QImage& shot, QWidget& top, QWidget& part) {
    const qreal ratio = shot.devicePixelRatio();
    const QRect rect(part.mapTo(&top, QPoint(0, 0)), part.size());
    return QRect(QPoint(qRound(rect.x() * ratio), qRound(rect.y() * ratio)), rect.size() * ratio);
}

/// Whether the screenshot of `top` shows `part` as the part draws itself: inside the picture,
/// visible, and its own pixels at its place (not covered, not cut off, not left blank). For
/// parts that paint their whole area (views, buttons); a transparent label shows its parent.
inline bool shows(const QImage& shot, QWidget& top, QWidget& part) {
    if (!part.isVisibleTo(&top)) return false;
    const QRect place = placeIn(shot, top, part);
    if (!shot.rect().contains(place)) return false;
    const QImage own = part.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage there = shot.copy(place).convertToFormat(QImage::Format_RGB32);
    return own.size() == there.size() && own == there;
}

/// The colour the screenshot of `top` shows at `point` of `part`.
inline QColor colourAt(const QImage& shot, QWidget& top, QWidget& part, QPoint point) {
    const QPoint at = part.mapTo(&top, point) * shot.devicePixelRatio();
    return shot.pixelColor(at);
}

}  // namespace KYR::ClientGUI::testing
