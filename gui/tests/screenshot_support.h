#pragma once
// Screenshots of the GUI tests: kept as build artefacts, and checked for what a person sees in
// them (a part of the window drawn at its place, a text or a cell read where it is drawn, the rows
// a view shows, a colour at a known point).

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>

namespace KYR::ClientGUI::testing {

/// The picture of `widget`, also saved as `name` (a PNG file name) in the screenshot folder, and
/// in the folder that KYR_GUI_SCREENS_DIR names when it is set.
inline QImage screenshot(QWidget& widget, const QString& name) {
    const QImage shot = widget.grab().toImage();
    QDir().mkpath(QStringLiteral(KYR_GUI_SCREENSHOT_DIR));
    shot.save(QStringLiteral(KYR_GUI_SCREENSHOT_DIR "/") + name);
    if (const char* extra = std::getenv("KYR_GUI_SCREENS_DIR"); extra && *extra) {
        const QString dir = QString::fromLocal8Bit(extra);
        QDir().mkpath(dir);
        shot.save(dir + QLatin1Char('/') + name);
    }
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

/// Whether the screenshot of `top` shows the row `index` of `view` where the view draws it: the
/// row's rectangle lies inside the view's visible area and the picture holds the view's own
/// pixels there.
inline bool showsRow(const QImage& shot, QWidget& top, QAbstractItemView& view, const QModelIndex& index) {
    if (!index.isValid() || !view.isVisibleTo(&top)) return false;
    QWidget& port = *view.viewport();
    const QRect row = view.visualRect(index).intersected(QRect(QPoint(0, 0), port.size()));
    if (row.height() < view.visualRect(index).height() || row.isEmpty()) return false;
    const QImage own = port.grab(row).toImage().convertToFormat(QImage::Format_RGB32);
    const qreal ratio = shot.devicePixelRatio();
    const QPoint at = port.mapTo(&top, row.topLeft()) * ratio;
    const QImage there = shot.copy(QRect(at, row.size() * ratio)).convertToFormat(QImage::Format_RGB32);
    return own.size() == there.size() && own == there;
}

/// The text a person reads on `part`: a label's, a line edit's, a button's, a group box's, a spin
/// box's or a text box's, or the current entry of a combo box; else its window title.
inline QString textOf(QWidget& part) {
    if (auto* label = qobject_cast<QLabel*>(&part)) return label->text();
    if (auto* edit = qobject_cast<QLineEdit*>(&part)) return edit->text();
    if (auto* button = qobject_cast<QAbstractButton*>(&part)) return button->text();
    if (auto* group = qobject_cast<QGroupBox*>(&part)) return group->title();
    if (auto* combo = qobject_cast<QComboBox*>(&part)) return combo->currentText();
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(&part)) return spin->text();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(&part)) return plain->toPlainText();
    if (auto* rich = qobject_cast<QTextEdit*>(&part)) return rich->toPlainText();
    return part.windowTitle();
}

/// How the part's own picture `own` (with its transparency) looks laid over `there`, the
/// picture's pixels at its place: where the part paints nothing its background shows, taken as
/// the colour most of those pixels have. Also counts the pixels where `there` differs from it
/// by more than the window's and a grab's drawing of the same text differ (a few levels where
/// the part paints fully, its antialiased edges blended otherwise where it paints partly).
struct Overlay {
    QImage image;
    int differing = 0;
};
inline Overlay overlay(const QImage& own, const QImage& there) {
    QHash<QRgb, int> counts;
    for (int y = 0; y < own.height(); ++y)
        for (int x = 0; x < own.width(); ++x)
            if (qAlpha(own.pixel(x, y)) == 0) ++counts[there.pixel(x, y)];
    QRgb background = qRgb(0, 0, 0);
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) most = it.value(), background = it.key();
    Overlay out{QImage(own.size(), QImage::Format_RGB32), 0};
    for (int y = 0; y < own.height(); ++y)
        for (int x = 0; x < own.width(); ++x) {
            const QRgb p = own.pixel(x, y);  // premultiplied
            const int a = qAlpha(p);
            const auto over = [&](int c, int b) { return c + (255 - a) * b / 255; };
            const QRgb laid = qRgb(over(qRed(p), qRed(background)), over(qGreen(p), qGreen(background)),
                                   over(qBlue(p), qBlue(background)));
            out.image.setPixel(x, y, laid);
            if (a == 0) continue;
            const QRgb seen = there.pixel(x, y);
            const int tolerance = a == 255 ? 16 : 64;
            if (std::abs(qRed(seen) - qRed(laid)) > tolerance || std::abs(qGreen(seen) - qGreen(laid)) > tolerance ||
                std::abs(qBlue(seen) - qBlue(laid)) > tolerance)
                ++out.differing;
        }
    return out;
}

/// The pixels of `image` that differ clearly from the colour most of its pixels have: the ink
/// of its text and lines.
inline int inkOf(const QImage& image) {
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y)];
    QRgb common = 0;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) most = it.value(), common = it.key();
    int ink = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const QRgb c = it.key();
        if (std::abs(qRed(c) - qRed(common)) > 48 || std::abs(qGreen(c) - qGreen(common)) > 48 ||
            std::abs(qBlue(c) - qBlue(common)) > 48)
            ink += it.value();
    }
    return ink;
}

/// Narrows `visible` (the part's rectangle in `top`) to what the part's ancestors up to `top` let
/// show; returns the name of the innermost ancestor that cuts it.
inline QString cutOff(QWidget& top, QWidget& part, QRect& visible) {
    QString by;
    for (QWidget* w = part.parentWidget(); w; w = w == &top ? nullptr : w->parentWidget()) {
        const QRect clip = visible.intersected(QRect(w->mapTo(&top, QPoint(0, 0)), w->size()));
        if (clip != visible && by.isEmpty())
            by = w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
        visible = clip;
    }
    return by;
}

/// Whether the screenshot of `top` shows `part` reading `expected` (or, `partly`, a text holding
/// it): the part is visible and lies inside the picture, its text is the expected one, and the
/// picture holds what the part paints at its place (not covered, not cut off by an ancestor such
/// as a scroll area's viewport, not taken before the text changed), which shows a non-empty text
/// as ink (not painted blank).
inline ::testing::AssertionResult showsText(const QImage& shot, QWidget& top, QWidget& part, const QString& expected,
                                            bool partly = false) {
    const QString name = part.objectName();
    if (!part.isVisibleTo(&top)) return ::testing::AssertionFailure() << name.toStdString() << " is hidden";
    const QRect place = placeIn(shot, top, part);
    if (!shot.rect().contains(place))
        return ::testing::AssertionFailure() << name.toStdString() << " lies outside the picture";
    if (partly ? !textOf(part).contains(expected) : textOf(part) != expected)
        return ::testing::AssertionFailure() << name.toStdString() << " reads \"" << textOf(part).toStdString()
                                             << "\", not \"" << expected.toStdString() << "\"";
    // What the part paints itself, over nothing: a grab would fill it with its own window colour
    // first, which need not be the colour of what lies behind it.
    QImage own(place.size(), QImage::Format_ARGB32_Premultiplied);
    own.setDevicePixelRatio(shot.devicePixelRatio());
    own.fill(Qt::transparent);
    part.render(&own, QPoint(), QRegion(), QWidget::DrawChildren);
    const QImage there = shot.copy(place).convertToFormat(QImage::Format_RGB32);
    if (own.size() != there.size())
        return ::testing::AssertionFailure() << name.toStdString() << " is drawn at another size than it has";
    // What of the part its ancestors let show (a scroll area's viewport cuts off what is scrolled
    // away): everything it paints must lie there, else its text is not wholly in view.
    QRect visible(part.mapTo(&top, QPoint(0, 0)), part.size());
    const QString cutBy = cutOff(top, part, visible);
    const qreal ratio = shot.devicePixelRatio();
    const QRect inView(QPoint(qRound(visible.x() * ratio), qRound(visible.y() * ratio)) - place.topLeft(),
                       visible.size() * ratio);
    for (int y = 0; y < own.height(); ++y)
        for (int x = 0; x < own.width(); ++x)
            if (qAlpha(own.pixel(x, y)) != 0 && !inView.contains(x, y))
                return ::testing::AssertionFailure() << name.toStdString() << " is cut off by "
                                                     << cutBy.toStdString() << " (not wholly in view)";
    const Overlay seen = overlay(own, there);
    if (seen.differing > 0)
        return ::testing::AssertionFailure() << name.toStdString() << " is not drawn as it paints itself in the "
                                             << "picture (" << seen.differing << " pixels differ)";
    if (!expected.isEmpty() && inkOf(seen.image) == 0)
        return ::testing::AssertionFailure() << name.toStdString() << " reads \"" << textOf(part).toStdString()
                                             << "\" but is painted blank";
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult showsTextContaining(const QImage& shot, QWidget& top, QWidget& part,
                                                      const QString& fragment) {
    return showsText(shot, top, part, fragment, true);
}

/// Whether the screenshot of `top` shows the cell `index` of `view` reading `expected`: the cell
/// holds the text and is drawn whole at its place in the picture.
inline ::testing::AssertionResult showsCell(const QImage& shot, QWidget& top, QAbstractItemView& view,
                                            const QModelIndex& index, const QString& expected) {
    if (!index.isValid()) return ::testing::AssertionFailure() << "no such cell";
    const QString text = index.data().toString();
    if (text != expected)
        return ::testing::AssertionFailure() << "the cell reads \"" << text.toStdString() << "\", not \""
                                             << expected.toStdString() << "\"";
    if (!showsRow(shot, top, view, index))
        return ::testing::AssertionFailure() << "the cell \"" << text.toStdString() << "\" is not drawn in the picture";
    return ::testing::AssertionSuccess();
}

/// The rows of `view` (top level) that the screenshot of `top` shows whole.
inline int rowsShown(const QImage& shot, QWidget& top, QAbstractItemView& view) {
    int shown = 0;
    for (int r = 0; r < view.model()->rowCount(view.rootIndex()); ++r)
        shown += showsRow(shot, top, view, view.model()->index(r, 0, view.rootIndex()));
    return shown;
}

/// Whether two colours differ by at most `tolerance` in each channel (antialiased or blended
/// pixels).
inline bool near(const QColor& a, const QColor& b, int tolerance = 3) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

}  // namespace KYR::ClientGUI::testing
