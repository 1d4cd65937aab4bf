#pragma once
// The process-wide console: every message goes to the registered loggers (on the thread that logs),
// to the terminal when asked, and to a log file when one is set.

#include <cstdint>
#include <memory>
#include <string>

namespace KYR::Utils {

/// Message kinds as bits of the level mask.
enum LogLevel : int {
    LOG_ERROR = 1,
    LOG_WARNING = 2,
    LOG_STATUS = 4,
    LOG_DEBUG = 8,
    LOG_SQL_DEBUG = 16,
};

/// The name of a level in log lines: "ERROR", "WARNING", "STATUS", "DEBUG", "DEBUG SQL".
const char* logLevelName(int level);

class Console;

/// Receives console messages. Called on the thread that logs, possibly several at once.
class ILogger {
public:
    virtual ~ILogger();
    virtual void printError(const std::string& message) = 0;
    virtual void printWarning(const std::string& message) = 0;
    virtual void printStatus(const std::string& message) = 0;
    virtual void printDebug(const std::string& message) = 0;
    virtual void printNetworkPID(const long& pid, const std::string& statement) = 0;

    void setConsoleInstance(Console* console) { m_console = console; }
    Console* getConsoleInstance() const { return m_console; }

private:
    Console* m_console = nullptr;
};

class Console {
public:
    /// The console of the process; never null.
    static Console* getInstance();

    static void SetLogLevel(int mask);
    static int GetLogLevel();
    static bool IsLoggingDebugMessages();
    static void SetWriteToTerminal(bool on);
    /// Appends every later message to this file; an empty path stops file logging. Returns false
    /// when the file cannot be opened (file logging is then off).
    static bool SetLogFilePath(const std::string& path);

    static void Send(const std::string& message);  ///< an ordinary (status) message
    static void SendStatus(const std::string& message);
    static void SendWarning(const std::string& message);
    static void SendError(const std::string& message);
    static void SendDebug(const std::string& message);
    static void SendSQL(long pid, const std::string& statement);

    /// Registers a logger (the caller keeps ownership). Safe while other threads log.
    static void AddLogger(ILogger* logger);
    /// Unregisters a logger; when it returns, no other thread is inside one of its operations.
    static void DropLogger(ILogger* logger);

    struct State;

private:
    Console() = default;
};

/// Writes log lines to a file; usable as a logger of the console.
class FileLogger : public ILogger {
public:
    /// Opens (appends to) the file; throws `FileOpenProblem` when it cannot be opened.
    explicit FileLogger(const std::string& path);
    ~FileLogger() override;

    /// A log file name made from the program's start time: "kyr_YYYYMMDD_HHMMSS_<pid>.log".
    static std::string GetUsefullLogFileName();

    void printError(const std::string& message) override;
    void printWarning(const std::string& message) override;
    void printStatus(const std::string& message) override;
    void printDebug(const std::string& message) override;
    void printNetworkPID(const long& pid, const std::string& statement) override;

    const std::string& path() const { return m_path; }

private:
    void write(int level, const std::string& message);
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    std::string m_path;
};

}  // namespace KYR::Utils
