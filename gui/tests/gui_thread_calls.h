#pragma once
// Records the server calls made on the GUI thread: each export call of the thread that installs
// the recorder is told to its watch, which notes the call's name.

#include "kyr_api-3/call_watch.h"

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace KYR::ClientGUI::testing {

/// Records the calls made on the thread that made it, while it lives; it must end on that thread.
class GuiThreadCalls {
public:
    GuiThreadCalls() {
        ClientUtils::exports::setCallWatchOfThisThread([this](std::string_view operation) { m_names.emplace_back(operation); });
    }
    ~GuiThreadCalls() { ClientUtils::exports::setCallWatchOfThisThread(nullptr); }
    GuiThreadCalls(const GuiThreadCalls&) = delete;
    GuiThreadCalls& operator=(const GuiThreadCalls&) = delete;

    /// The calls made so far, in their order.
    const std::vector<std::string>& names() const { return m_names; }
    /// The calls made so far, in their order, joined by ", ".
    std::string joined() const {
        std::string text;
        for (const auto& n : m_names) text += (text.empty() ? "" : ", ") + n;
        return text;
    }
    /// The calls made so far; the record starts again empty.
    std::vector<std::string> take() { return std::exchange(m_names, {}); }

private:
    std::vector<std::string> m_names;
};

}  // namespace KYR::ClientGUI::testing
