#include "window_manager_close.h"

#include "kyr_gui/main_window/main_window.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <string_view>

namespace KYR::ClientGUI {

namespace {

/// The atom named `name` on the X server of `connection`; 0 when it cannot be read.
std::uint32_t atomNamed(xcb_connection_t* connection, std::string_view name) {
    const auto cookie = xcb_intern_atom(connection, 1, std::uint16_t(name.size()), name.data());
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!reply) return 0;
    const std::uint32_t atom = reply->atom;
    std::free(reply);
    return atom;
}

}  // namespace

std::unique_ptr<WindowManagerCloseFilter> WindowManagerCloseFilter::install(QtClientMainWindow* window) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    // Atoms are the X server's: a short connection of its own to the display Qt uses reads them.
    const QByteArray display = qgetenv("DISPLAY");
    xcb_connection_t* connection = xcb_connect(display.isEmpty() ? nullptr : display.constData(), nullptr);
    std::uint32_t protocols = 0, deleteWindow = 0;
    if (!xcb_connection_has_error(connection)) {
        protocols = atomNamed(connection, "WM_PROTOCOLS");
        deleteWindow = atomNamed(connection, "WM_DELETE_WINDOW");
    }
    xcb_disconnect(connection);
    if (!protocols || !deleteWindow) return nullptr;
    std::unique_ptr<WindowManagerCloseFilter> filter(new WindowManagerCloseFilter(window, protocols, deleteWindow));
    QCoreApplication::instance()->installNativeEventFilter(filter.get());
    return filter;
}

WindowManagerCloseFilter::WindowManagerCloseFilter(QtClientMainWindow* window, std::uint32_t protocols,
                                                   std::uint32_t deleteWindow)
    : m_window(window), m_protocols(protocols), m_deleteWindow(deleteWindow) {}

WindowManagerCloseFilter::~WindowManagerCloseFilter() {
    if (auto* application = QCoreApplication::instance()) application->removeNativeEventFilter(this);
}

bool WindowManagerCloseFilter::nativeEventFilter(const QByteArray& eventType, void* message, long*) {
    if (eventType != "xcb_generic_event_t" || !m_window) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
    const auto* client = reinterpret_cast<const xcb_client_message_event_t*>(event);
    if (client->format != 32 || client->type != m_protocols || client->data.data32[0] != m_deleteWindow) return false;
    // The window's own X window (not made here when it has none yet).
    if (!m_window->internalWinId() || client->window != xcb_window_t(m_window->internalWinId())) return false;
    // Taken: Qt would drop it. Any other close goes on to Qt as usual.
    return m_window->closeOverBlockingTask();
}

}  // namespace KYR::ClientGUI
