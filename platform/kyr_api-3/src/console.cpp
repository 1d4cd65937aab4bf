/*
 * Delivers each log message to up to three places in turn: the terminal, one log file and the
 * registered loggers. The Send methods differ only in the level they pass to `deliver`, which
 * drops the message at once if the mask lacks that level's bit. Mask, terminal switch, file and
 * registrations live in one process-wide `Console::State`, with a separate mutex for each output
 * and for the registrations. `DropLogger` and `deliver` cooperate through a per-registration call
 * count, so that once a drop returns no other thread is still inside the logger. `FileLogger` can
 * also be used on its own and writes one stamped, flushed line per message.
 */
#include "kyr_api-3/console.h"

#include "kyr_api-3/exceptions.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace KYR::Utils {

// Expects a single level, not a mask: a value that equals none of the constants gives "UNKNOWN".
const char* logLevelName(int level) {
    switch (level) {
    case LOG_ERROR: return "ERROR";
    case LOG_WARNING: return "WARNING";
    case LOG_STATUS: return "STATUS";
    case LOG_DEBUG: return "DEBUG";
    case LOG_SQL_DEBUG: return "DEBUG SQL";
    default: return "UNKNOWN";
    }
}

ILogger::~ILogger() = default;

namespace {

// One registered logger with the number of calls in flight, so that dropping it can wait for them.
struct Registration {
    // Becomes null once the logger is dropped. `deliver` may still hold this registration in a
    // snapshot then, and skips it when it finds the null.
    ILogger* logger;
    std::mutex mutex;
    std::condition_variable idle;
    // Guarded by `mutex`. It counts nested calls from one thread separately, so it can exceed the
    // number of threads inside the logger.
    int active = 0;
};

// The registrations that the calling thread is inside of: a logger that drops itself (or logs)
// from its own operation must not wait for itself.
thread_local std::vector<const Registration*> t_inside;

// Local time with milliseconds, where the remainder keeps only the part below one second: 5,045 ms
// since the epoch gives 45, printed as ".045".
std::string timestamp() {
    const auto now = std::chrono::system_clock::now();
    const auto seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    // `localtime_r` fills the caller's own `tm`. Several `FileLogger`s can get here at the same
    // time, each under its own mutex, and a shared static result would let them overwrite each
    // other.
    localtime_r(&seconds, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(millis));
    return text;
}

}  // namespace

struct Console::State {
    // Debug and SQL messages stay off until `SetLogLevel` adds their bits.
    std::atomic<int> mask{LOG_ERROR | LOG_WARNING | LOG_STATUS};
    std::atomic<bool> terminal{false};

    std::mutex registrationsMutex;
    std::vector<std::shared_ptr<Registration>> registrations;

    std::mutex fileMutex;
    std::unique_ptr<FileLogger> file;

    std::mutex terminalMutex;

    // Copies the list so that `deliver` can call loggers without holding `registrationsMutex`; a
    // logger may then add or drop loggers from inside its own print method. The shared pointers
    // keep a registration alive even if it is erased meanwhile.
    std::vector<std::shared_ptr<Registration>> snapshot() {
        std::lock_guard lock(registrationsMutex);
        return registrations;
    }
};

namespace {

Console::State& state() {
    // Built on first use, so code that logs during static initialisation finds a finished state.
    static Console::State s;
    return s;
}

// `pid` matters only for LOG_SQL_DEBUG; the other levels ignore it.
void deliver(int level, const std::string& message, long pid = 0) {
    auto& s = state();
    if ((s.mask.load() & level) == 0) return;

    if (s.terminal.load()) {
        // Keeps lines from different threads whole. The lock ends with this block, before any
        // registered logger runs, so a logger that logs again does not block on it.
        std::lock_guard lock(s.terminalMutex);
        std::cout << '[' << logLevelName(level) << "] " << message << std::endl;
    }
    {
        // Held while writing, so `SetLogFilePath` cannot destroy the `FileLogger` in the middle of
        // a line.
        std::lock_guard lock(s.fileMutex);
        if (s.file) {
            if (level == LOG_SQL_DEBUG) s.file->printNetworkPID(pid, message);
            else if (level == LOG_ERROR) s.file->printError(message);
            else if (level == LOG_WARNING) s.file->printWarning(message);
            else if (level == LOG_DEBUG) s.file->printDebug(message);
            else s.file->printStatus(message);
        }
    }

    for (const auto& registration : s.snapshot()) {
        ILogger* logger = nullptr;
        {
            std::lock_guard lock(registration->mutex);
            logger = registration->logger;
            if (logger == nullptr) continue;  // dropped meanwhile
            // Raised under the same lock that read the pointer. `DropLogger` therefore either
            // clears the pointer first and this call is skipped, or sees the raised count and
            // waits for it.
            ++registration->active;
        }
        // Must be paired with the `pop_back` below, which is reached even after an exception
        // because the catch swallows everything. A stale entry would make a later `DropLogger` on
        // this thread wait for too few calls.
        t_inside.push_back(registration.get());
        try {
            switch (level) {
            case LOG_ERROR: logger->printError(message); break;
            case LOG_WARNING: logger->printWarning(message); break;
            case LOG_DEBUG: logger->printDebug(message); break;
            case LOG_SQL_DEBUG: logger->printNetworkPID(pid, message); break;
            default: logger->printStatus(message); break;
            }
        } catch (...) {
            // A failing logger must not break the code that logs, nor the other loggers.
        }
        t_inside.pop_back();
        {
            std::lock_guard lock(registration->mutex);
            --registration->active;
        }
        // Wakes a `DropLogger` that waits for the count to fall. The snapshot still owns the
        // registration here, so the condition variable exists even if the waiter has already gone
        // on.
        registration->idle.notify_all();
    }
}

}  // namespace

Console* Console::getInstance() {
    static Console instance;
    return &instance;
}

void Console::SetLogLevel(int mask) { state().mask.store(mask); }
int Console::GetLogLevel() { return state().mask.load(); }
bool Console::IsLoggingDebugMessages() { return (state().mask.load() & LOG_DEBUG) != 0; }
void Console::SetWriteToTerminal(bool on) { state().terminal.store(on); }

// An empty path turns file logging off and returns true. If opening fails with the caught
// exception the result is false and `file` stays null, so the previous log file is closed in that
// case as well.
bool Console::SetLogFilePath(const std::string& path) {
    auto& s = state();
    std::unique_ptr<FileLogger> file;
    bool ok = true;
    if (!path.empty()) {
        try {
            file = std::make_unique<FileLogger>(path);
        } catch (const exceptions::KYRRuntimeException&) {
            ok = false;
        }
    }
    // The new file is opened before this lock is taken, so threads that log wait only for the
    // swap.
    std::lock_guard lock(s.fileMutex);
    s.file = std::move(file);
    return ok;
}

void Console::Send(const std::string& message) { deliver(LOG_STATUS, message); }
void Console::SendStatus(const std::string& message) { deliver(LOG_STATUS, message); }
void Console::SendWarning(const std::string& message) { deliver(LOG_WARNING, message); }
void Console::SendError(const std::string& message) { deliver(LOG_ERROR, message); }
void Console::SendDebug(const std::string& message) { deliver(LOG_DEBUG, message); }
void Console::SendSQL(long pid, const std::string& statement) { deliver(LOG_SQL_DEBUG, statement, pid); }

// Null and already registered loggers are ignored, so adding one twice still delivers each message
// once and a single `DropLogger` removes it. The console keeps the raw pointer and does not own
// it: the caller must drop the logger before destroying it.
void Console::AddLogger(ILogger* logger) {
    if (logger == nullptr) return;
    auto& s = state();
    std::lock_guard lock(s.registrationsMutex);
    // Reads `logger` without the registration's own mutex. That works because `DropLogger` clears
    // the pointer only after taking the registration out of this list.
    const bool known = std::any_of(s.registrations.begin(), s.registrations.end(),
                                   [&](const auto& r) { return r->logger == logger; });
    if (known) return;
    auto registration = std::make_shared<Registration>();
    registration->logger = logger;
    s.registrations.push_back(std::move(registration));
}

// Returns when no other thread is inside the logger, after which the caller may destroy it. An
// unknown or null logger returns at once.
void Console::DropLogger(ILogger* logger) {
    if (logger == nullptr) return;
    auto& s = state();
    std::shared_ptr<Registration> dropped;
    {
        std::lock_guard lock(s.registrationsMutex);
        auto it = std::find_if(s.registrations.begin(), s.registrations.end(),
                               [&](const auto& r) { return r->logger == logger; });
        if (it == s.registrations.end()) return;
        dropped = *it;
        s.registrations.erase(it);
    }
    // Calls of this thread into the logger (a logger dropping itself) are not waited for.
    const int own = static_cast<int>(std::count(t_inside.begin(), t_inside.end(), dropped.get()));
    // If the logger drops itself from `printError`, `active` and `own` are both 1 and the wait
    // ends immediately. With a second thread inside, `active` is 2 and the wait lasts until that
    // call returns. The predicate is checked under the mutex that guards the count, so no wake-up
    // is lost.
    std::unique_lock lock(dropped->mutex);
    dropped->logger = nullptr;
    dropped->idle.wait(lock, [&] { return dropped->active <= own; });
}

// ---------------------------------------------------------------------------------------------

struct FileLogger::Impl {
    std::mutex mutex;
    std::ofstream out;
};

FileLogger::FileLogger(const std::string& path) : m_impl(std::make_unique<Impl>()), m_path(path) {
    // Append mode keeps what an existing file holds, and binary mode writes line ends unchanged.
    m_impl->out.open(path, std::ios::out | std::ios::app | std::ios::binary);
    if (!m_impl->out) {
        throw exceptions::FileOpenProblem("Can not open log file: " + path);
    }
}

// Defined here because destroying the `Impl` needs its complete type.
FileLogger::~FileLogger() = default;

std::string FileLogger::GetUsefullLogFileName() {
    // The initialiser runs once, so every later call in this process returns the same name. The
    // process id keeps apart two processes that ask within the same second.
    static const std::string name = [] {
        const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
        std::tm tm{};
        localtime_r(&now, &tm);
        char text[80];
        std::snprintf(text, sizeof text, "kyr_%04d%02d%02d_%02d%02d%02d_%ld.log", tm.tm_year + 1900,
                      tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                      static_cast<long>(::getpid()));
        return std::string(text);
    }();
    return name;
}

void FileLogger::write(int level, const std::string& message) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->out << timestamp() << " [" << logLevelName(level) << "] " << message << '\n';
    // Flushed after each message so that the lines already written are not lost in the stream's
    // buffer if the process dies.
    m_impl->out.flush();
}

void FileLogger::printError(const std::string& message) { write(LOG_ERROR, message); }
void FileLogger::printWarning(const std::string& message) { write(LOG_WARNING, message); }
void FileLogger::printStatus(const std::string& message) { write(LOG_STATUS, message); }
void FileLogger::printDebug(const std::string& message) { write(LOG_DEBUG, message); }
void FileLogger::printNetworkPID(const long& pid, const std::string& statement) {
    write(LOG_SQL_DEBUG, "(" + std::to_string(pid) + "): " + statement);
}

}  // namespace KYR::Utils
