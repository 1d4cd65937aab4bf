#pragma once
// One recorder of the console's messages for the GUI's tests.

#include "kyr_api-3/console.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace KYR::ClientGUI::testing {

/// Records what the console sends, by kind, while it lives; `all` holds every message tagged
/// with its kind ("E ", "W ", "S ", "D "). A log level given is set for its lifetime and the
/// previous one restored afterwards. Jobs on other threads may send meanwhile: read the lists
/// through `has`, `count` and `lines` while they run.
class ConsoleRecorder : public Utils::ILogger {
public:
    explicit ConsoleRecorder(int logLevel = -1) : m_savedLevel(Utils::Console::GetLogLevel()), m_setLevel(logLevel >= 0) {
        if (m_setLevel) Utils::Console::SetLogLevel(logLevel);
        Utils::Console::AddLogger(this);
    }
    ~ConsoleRecorder() override {
        Utils::Console::DropLogger(this);
        if (m_setLevel) Utils::Console::SetLogLevel(m_savedLevel);
    }
    ConsoleRecorder(const ConsoleRecorder&) = delete;
    ConsoleRecorder& operator=(const ConsoleRecorder&) = delete;

    /// The current level with debug messages on.
    static int withDebug() { return Utils::Console::GetLogLevel() | Utils::LOG_DEBUG; }

    void printError(const std::string& m) override { add(errors, "E ", m); }
    void printWarning(const std::string& m) override { add(warnings, "W ", m); }
    void printStatus(const std::string& m) override { add(status, "S ", m); }
    void printDebug(const std::string& m) override { add(debug, "D ", m); }
    void printNetworkPID(const long&, const std::string&) override {}

    /// A copy of one of the lists.
    std::vector<std::string> lines(const std::vector<std::string>& kind) const {
        std::lock_guard lock(mutex);
        return kind;
    }
    /// How many messages of the list hold `text`.
    int count(const std::vector<std::string>& kind, const std::string& text) const {
        std::lock_guard lock(mutex);
        return int(std::count_if(kind.begin(), kind.end(), [&](const auto& line) { return line.find(text) != std::string::npos; }));
    }
    bool has(const std::vector<std::string>& kind, const std::string& text) const { return count(kind, text) > 0; }
    /// Whether the list holds a message that is exactly `text`.
    bool hasExactly(const std::vector<std::string>& kind, const std::string& text) const {
        std::lock_guard lock(mutex);
        return std::find(kind.begin(), kind.end(), text) != kind.end();
    }

    mutable std::mutex mutex;
    std::vector<std::string> errors, warnings, status, debug, all;

private:
    void add(std::vector<std::string>& kind, const char* tag, const std::string& m) {
        std::lock_guard lock(mutex);
        kind.push_back(m);
        all.push_back(tag + m);
    }
    int m_savedLevel;
    bool m_setLevel;
};

}  // namespace KYR::ClientGUI::testing
