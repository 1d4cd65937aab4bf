#include "kyr_gui/frame/window_remap.h"

#include "kyr_gui/frame/prompter.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace KYR::ClientGUI {

namespace {

/// How often the hidden window's state is looked at.
constexpr int kWithdrawPollMs = 10;

/// A connection of its own to the X display Qt uses, with the WM_STATE atom; made at the first
/// use and kept (null connection when the display cannot be reached).
struct StateReader {
    xcb_connection_t* connection = nullptr;
    xcb_atom_t wmState = XCB_ATOM_NONE;

    StateReader() {
        const QByteArray display = qgetenv("DISPLAY");
        connection = xcb_connect(display.isEmpty() ? nullptr : display.constData(), nullptr);
        if (xcb_connection_has_error(connection)) {
            xcb_disconnect(connection);
            connection = nullptr;
            return;
        }
        constexpr char name[] = "WM_STATE";
        auto* reply = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name),
                                            nullptr);
        if (reply) wmState = reply->atom;
        std::free(reply);
    }

    /// Whether the window manager is done with `window`: no WM_STATE on it (never managed, or
    /// withdrawn) or the state Withdrawn (0). A window that cannot be asked counts as done.
    bool withdrawn(xcb_window_t window) const {
        if (!connection || wmState == XCB_ATOM_NONE) return true;
        auto* reply = xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, wmState, wmState, 0, 2),
                                             nullptr);
        if (!reply) return true;
        bool done = reply->format != 32 || xcb_get_property_value_length(reply) < 4;
        if (!done) done = *static_cast<const std::uint32_t*>(xcb_get_property_value(reply)) == 0;
        std::free(reply);
        return done;
    }
};

const StateReader& stateReader() {
    static const StateReader reader;
    return reader;
}

}  // namespace

void showAgainInFront(QWidget& window) {
    const WId id = window.internalWinId();
    window.hide();
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !id) {
        showInFront(window);
        return;
    }
    QPointer<QWidget> target(&window);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    auto* poll = new QTimer(&window);
    poll->setInterval(kWithdrawPollMs);
    QObject::connect(poll, &QTimer::timeout, &window, [target, poll, clock, id] {
        if (!stateReader().withdrawn(xcb_window_t(id)) && clock->elapsed() < kWithdrawWaitMs) return;
        poll->stop();
        poll->deleteLater();
        // Not shown again over a window that went meanwhile (its own close skips hidden windows).
        if (!target || target->isVisible()) return;
        if (QWidget* over = target->parentWidget(); over && !over->window()->isVisible()) return;
        showInFront(*target);
    });
    poll->start();
}

}  // namespace KYR::ClientGUI
