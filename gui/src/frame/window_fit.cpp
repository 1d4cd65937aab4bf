#include "kyr_gui/frame/window_fit.h"

#include <QApplication>
#include <QDialog>
#include <QMainWindow>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QVariant>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <memory>

namespace KYR::ClientGUI {

namespace {
// The frame size a window was last fitted with, and whether a fit is waiting for it.
constexpr char kFittedFrame[] = "kyr_fittedFrame";
constexpr char kFitQueued[] = "kyr_fitQueued";

// The frame around `window` as the window system tells it now (see FramedGeometry).
QMargins frameMargins(const QWidget& window) {
    if (const QWindow* handle = window.windowHandle(); handle && handle->handle()) return handle->frameMargins();
    const QRect frame = window.frameGeometry(), inner = window.geometry();
    return {inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(), frame.bottom() - inner.bottom()};
}

QSize frameExtra(const QWidget& window) {
    const QMargins m = frameMargins(window);
    return QSize(m.left() + m.right(), m.top() + m.bottom()).expandedTo(QSize(0, 0));
}

// The program's windows: its main windows and dialogs (not popups, tool windows or a bare widget
// shown on its own).
bool isFittedWindow(const QObject* watched) {
    if (!qobject_cast<const QDialog*>(watched) && !qobject_cast<const QMainWindow*>(watched)) return false;
    const auto* w = static_cast<const QWidget*>(watched);
    const Qt::WindowType type = w->windowType();
    return w->isWindow() && (type == Qt::Window || type == Qt::Dialog);
}

/// Whether the framed window lies off the free part of its screen although it would fit there.
bool placedOffScreen(const QWidget& window) {
    const QScreen* screen = window.screen();
    if (!screen) return false;
    const QRect free = screen->availableGeometry(), framed = FramedGeometry(window);
    return !free.contains(framed) && framed.width() <= free.width() && framed.height() <= free.height();
}

/// After a window is shown, its frame is looked at for a while: a window manager that frames the
/// window late (a busy machine) may tell Qt the frame after the last move or resize the window
/// saw, and the window, fitted without its frame, would reach past the screen by it. A frame that
/// differs from the one the window was fitted with fits it again; so does a window that a fit's
/// own move left off the screen (Qt placed it by a frame offset older than the window system's,
/// and the move that answers it looks like one made with the fitted frame), a few times at most.
/// The watch ends once the frame has been seen unchanged for a second after it came, or after a
/// minute without one.
void watchFrame(QWidget* window) {
    // Platforms without window frames have nothing to watch.
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return;
    if (window->findChild<QTimer*>(QStringLiteral("kyr_frameWatch"), Qt::FindDirectChildrenOnly)) return;
    constexpr int kIntervalMs = 100, kSteadyTicks = 10, kGiveUpTicks = 600, kMostPlacings = 3;
    auto* watch = new QTimer(window);
    watch->setObjectName(QStringLiteral("kyr_frameWatch"));
    watch->setInterval(kIntervalMs);
    auto ticks = std::make_shared<int>(0), steady = std::make_shared<int>(0), placings = std::make_shared<int>(0);
    QObject::connect(watch, &QTimer::timeout, window, [window, watch, ticks, steady, placings] {
        // A hidden window's frame is being taken down: it is not asked about.
        if (!window->isVisible()) {
            watch->stop();
            watch->deleteLater();
            return;
        }
        const QSize extra = frameExtra(*window);
        const QVariant fitted = window->property(kFittedFrame);
        if (!fitted.isValid() || fitted.toSize() != extra) {
            *steady = 0;
            FitWindowToScreen(window);
        } else if (extra != QSize(0, 0) && *placings < kMostPlacings && placedOffScreen(*window)) {
            *steady = 0;
            ++*placings;
            FitWindowToScreen(window);
        } else if (extra != QSize(0, 0)) {
            ++*steady;
        }
        if (*steady >= kSteadyTicks || ++*ticks >= kGiveUpTicks) {
            watch->stop();
            watch->deleteLater();
        }
    });
    watch->start();
}

class WindowFitter final : public QObject {
public:
    explicit WindowFitter(QObject* parent) : QObject(parent) { setObjectName(QStringLiteral("kyr_windowFitter")); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::Show && type != QEvent::Resize && type != QEvent::Move) return false;
        if (!isFittedWindow(watched)) return false;
        auto* window = static_cast<QWidget*>(watched);
        if (type == QEvent::Move) {
            // A move with the frame the window was fitted with is the user's (or the fit's own).
            const QVariant fitted = window->property(kFittedFrame);
            if (!window->isVisible() || (fitted.isValid() && fitted.toSize() == frameExtra(*window))) return false;
        }
        if (type == QEvent::Show) watchFrame(window);
        if (window->property(kFitQueued).toBool()) return false;
        window->setProperty(kFitQueued, true);
        // After the event: the window system has then told the frame and the layout its size.
        QTimer::singleShot(0, window, [w = QPointer<QWidget>(window)] {
            if (!w) return;
            w->setProperty(kFitQueued, false);
            if (w->isVisible()) FitWindowToScreen(w);
        });
        return false;
    }
};
}  // namespace

void FitWindowToScreen(QWidget* window) {
    if (window->isMaximized() || window->isFullScreen() || window->isMinimized()) return;
    const QScreen* screen = window->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect free = screen->availableGeometry();
    // The frame (known once the window is shown) takes its part of the screen too.
    const QSize extra = frameExtra(*window);
    window->setProperty(kFittedFrame, extra);
    const QSize wanted = window->size().expandedTo(window->minimumSizeHint());
    const QSize fitted = wanted.boundedTo(free.size() - extra).expandedTo(window->minimumSize());
    if (fitted != window->size()) window->resize(fitted);
    if (!window->isVisible()) return;  // placed by the window system when shown
    // The frame's top left corner is the window's position.
    const QMargins m = frameMargins(*window);
    const QPoint inset(m.left(), m.top());
    const QPoint from = window->geometry().topLeft() - inset;
    const QSize whole = fitted + extra;
    const QPoint to(std::max(free.left(), std::min(from.x(), free.left() + free.width() - whole.width())),
                    std::max(free.top(), std::min(from.y(), free.top() + free.height() - whole.height())));
    // move() places the window by the frame the widget last saw, which may be older than the
    // window system's: the inner window is placed where the frame now puts it.
    if (to != from) window->move(to + inset - (window->geometry().topLeft() - window->pos()));
}

QRect FramedGeometry(const QWidget& window) { return window.geometry().marginsAdded(frameMargins(window)); }

namespace {
/// Moves `window` so that its frame is centred over `parent`'s, inside the free area of the
/// parent's screen; before the window is framed, the parent's frame stands in for its own.
void moveOver(QWidget* window, const QWidget& parent) {
    const QScreen* screen = parent.screen() ? parent.screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect free = screen->availableGeometry(), over = FramedGeometry(parent);
    const QSize extra = frameExtra(*window);
    const QSize whole = window->size() + (extra == QSize(0, 0) ? frameExtra(parent) : extra);
    const QPoint corner = over.center() - QPoint(whole.width() / 2, whole.height() / 2);
    const QPoint to(std::max(free.left(), std::min(corner.x(), free.left() + free.width() - whole.width())),
                    std::max(free.top(), std::min(corner.y(), free.top() + free.height() - whole.height())));
    if (to == FramedGeometry(*window).topLeft()) return;
    // move() places the window by the frame the widget last saw (none before it is shown): the
    // inner window goes where the frame now puts it, as in FitWindowToScreen.
    const QMargins m = frameMargins(*window);
    window->move(to + QPoint(m.left(), m.top()) - (window->geometry().topLeft() - window->pos()));
}
}  // namespace

void PlaceOverParent(QWidget* window) {
    const QPointer<QWidget> parent = window->parentWidget() ? window->parentWidget()->window() : nullptr;
    if (!parent || !parent->isVisible()) return;
    // The position asked for when the window is shown.
    moveOver(window, *parent);
    // A window manager that places new windows itself may still put it elsewhere: once it has
    // framed the shown window, the window is moved over its parent again (its size is then the
    // one its layout gave it). Platforms without window frames keep the first position.
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return;
    constexpr int kIntervalMs = 50, kGiveUpTicks = 100;
    auto* watch = new QTimer(window);
    watch->setInterval(kIntervalMs);
    auto ticks = std::make_shared<int>(0);
    QObject::connect(watch, &QTimer::timeout, window, [window, parent, watch, ticks] {
        const bool framed = window->isVisible() && frameExtra(*window) != QSize(0, 0);
        if (!framed && ++*ticks < kGiveUpTicks) return;
        if (framed && parent && parent->isVisible()) moveOver(window, *parent);
        watch->stop();
        watch->deleteLater();
    });
    watch->start();
}

void KeepWindowsOnScreen(QApplication& app) {
    if (app.findChild<QObject*>(QStringLiteral("kyr_windowFitter"), Qt::FindDirectChildrenOnly)) return;
    app.installEventFilter(new WindowFitter(&app));
}

}  // namespace KYR::ClientGUI
