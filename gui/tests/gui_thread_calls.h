#pragma once
// Records the server calls made on the GUI thread: each export call of the thread that installs
// the recorder passes its runner, which notes the call's name and runs it there as before.

#include "kyr_api-3/call_runner.h"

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
        ClientUtils::exports::setCallRunnerOfThisThread([this](std::string_view operation, std::function<void()> job) {
            m_names.emplace_back(operation);
            job();
        });
    }
    ~GuiThreadCalls() { ClientUtils::exports::setCallRunnerOfThisThread(nullptr); }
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
