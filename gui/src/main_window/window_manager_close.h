#pragma once
// The window manager's close of the main window (WM_DELETE_WINDOW, sent when the user clicks the
// title bar's X) while the "Task" window of a blocking task is in front. The "Task" window is
// application-modal, and Qt drops a close of a window that a modal window blocks before any event
// reaches it: the close is therefore taken here, from the X11 events, and handed to the window.

#include <QAbstractNativeEventFilter>
#include <QPointer>

#include <cstdint>
#include <memory>

namespace KYR::ClientGUI {

class QtClientMainWindow;

class WindowManagerCloseFilter : public QAbstractNativeEventFilter {
public:
    /// The filter of `window`, installed on the application; null on a platform other than X11
    /// (xcb), or when the X server's atoms cannot be read.
    static std::unique_ptr<WindowManagerCloseFilter> install(QtClientMainWindow* window);
    ~WindowManagerCloseFilter() override;
    WindowManagerCloseFilter(const WindowManagerCloseFilter&) = delete;
    WindowManagerCloseFilter& operator=(const WindowManagerCloseFilter&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, long* result) override;

private:
    WindowManagerCloseFilter(QtClientMainWindow* window, std::uint32_t protocols, std::uint32_t deleteWindow);

    QPointer<QtClientMainWindow> m_window;
    std::uint32_t m_protocols;
    std::uint32_t m_deleteWindow;
};

}  // namespace KYR::ClientGUI
