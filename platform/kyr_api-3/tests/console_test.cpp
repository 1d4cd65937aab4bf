/*
 * Checks how the console hands messages to registered loggers and to a log file: what the level
 * mask lets through, which thread runs a logger, and when a dropped logger may be destroyed.
 * Level, loggers and log file are reached through static calls and outlive a single test. The
 * fixture puts back only the level, so a test has to drop its own loggers and end file logging
 * itself. The loggers stay owned by the tests, which pass plain pointers.
 */
#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using KYR::Utils::Console;
using KYR::Utils::ILogger;

// Turns callbacks into tagged lines, so that order, kind and text can be compared in one list. For
// example, SendSQL(42, "select") arrives through printNetworkPID and becomes "Q42:select".
class RecordingLogger : public ILogger {
public:
    void printError(const std::string& m) override { add("E:" + m); }
    void printWarning(const std::string& m) override { add("W:" + m); }
    void printStatus(const std::string& m) override { add("S:" + m); }
    void printDebug(const std::string& m) override { add("D:" + m); }
    void printNetworkPID(const long& pid, const std::string& m) override { add("Q" + std::to_string(pid) + ":" + m); }

    // Returns a copy made under the lock, so a test can inspect it while other threads go on
    // adding lines.
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex);
        return received;
    }

private:
    // Locks because several threads may log into the same logger at once, as the four writers
    // below do.
    void add(const std::string& line) {
        std::lock_guard lock(mutex);
        received.push_back(line);
    }
    std::mutex mutex;
    std::vector<std::string> received;
};

// Restores the console's level after each test.
class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override { saved = Console::GetLogLevel(); }
    void TearDown() override { Console::SetLogLevel(saved); }
    int saved = 0;
};

TEST_F(ConsoleTest, LevelMaskSelectsWhatLoggersReceive) {
    const struct {
        int mask;
        std::vector<std::string> expected;
    } cases[] = {
        {7, {"E:e", "W:w", "S:s", "S:plain"}},
        {31, {"E:e", "W:w", "S:s", "S:plain", "D:d", "Q42:select"}},
        {1, {"E:e"}},
        {0, {}},
    };
    // A fresh logger per mask keeps the rows apart. It lives on the stack, so it has to be dropped
    // before the iteration ends.
    for (const auto& c : cases) {
        RecordingLogger logger;
        Console::AddLogger(&logger);
        Console::SetLogLevel(c.mask);
        Console::SendError("e");
        Console::SendWarning("w");
        Console::SendStatus("s");
        // Send without a kind arrives as a status message, hence "S:plain" in the rows with mask 7
        // and 31.
        Console::Send("plain");
        Console::SendDebug("d");
        Console::SendSQL(42, "select");
        Console::DropLogger(&logger);
        EXPECT_EQ(logger.lines(), c.expected) << c.mask;
        // Debug is bit 8: 31 is 16+8+4+2+1 and contains it, while 7, 1 and 0 do not.
        EXPECT_EQ(Console::IsLoggingDebugMessages(), (c.mask & 8) != 0);
    }
}

TEST_F(ConsoleTest, DroppedLoggerReceivesNothingAndAddingTwiceDeliversOnce) {
    RecordingLogger logger;
    Console::SetLogLevel(7);
    Console::AddLogger(&logger);
    Console::AddLogger(&logger);
    Console::SendStatus("one");
    // A single drop undoes both adds, so "two" is not received.
    Console::DropLogger(&logger);
    Console::SendStatus("two");
    EXPECT_EQ(logger.lines(), std::vector<std::string>{"S:one"});
    Console::DropLogger(&logger);  // unknown: nothing happens
}

TEST_F(ConsoleTest, LoggerRunsOnTheLoggingThread) {
    struct ThreadLogger : RecordingLogger {
        // Stores the calling thread instead of recording a line.
        void printStatus(const std::string&) override { thread = std::this_thread::get_id(); }
        std::thread::id thread;
    } logger;
    Console::SetLogLevel(7);
    Console::AddLogger(&logger);
    std::thread::id worker;
    std::thread t([&] {
        worker = std::this_thread::get_id();
        Console::SendStatus("x");
    });
    // The join also makes the worker's writes to both ids visible here, so they can be compared
    // without a lock.
    t.join();
    Console::DropLogger(&logger);
    EXPECT_EQ(logger.thread, worker);
}

TEST_F(ConsoleTest, DropWaitsForCallsInFlight) {
    struct SlowLogger : RecordingLogger {
        void printStatus(const std::string&) override {
            // Tells the test that the callback is running. The drop then starts during the sleep,
            // and finished would still be false if it returned early.
            entered = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            finished = true;
        }
        std::atomic<bool> entered{false}, finished{false};
    } logger;
    Console::SetLogLevel(7);
    Console::AddLogger(&logger);
    std::thread t([] { Console::SendStatus("slow"); });
    while (!logger.entered) std::this_thread::yield();
    Console::DropLogger(&logger);
    EXPECT_TRUE(logger.finished);  // the drop returned only after the call ended
    // Joined only after the check, because joining first would make finished true even if the drop
    // had not waited.
    t.join();
}

TEST_F(ConsoleTest, LoggerMayDropItselfAndLogFromItsOwnCallback) {
    struct SelfDropping : RecordingLogger {
        void printError(const std::string& m) override {
            // Logs from inside a callback, which would deadlock if the console held a
            // non-recursive lock during the call.
            Console::SendStatus("nested " + m);
            // The drop must not wait for the very call it is made from, although it waits for
            // calls on other threads.
            Console::DropLogger(this);
            ++calls;
        }
        int calls = 0;
    } logger;
    Console::SetLogLevel(7);
    Console::AddLogger(&logger);
    Console::SendError("x");
    Console::SendError("y");
    // "y" finds the logger gone, so the count stays at 1.
    EXPECT_EQ(logger.calls, 1);
}

TEST_F(ConsoleTest, AddingAndDroppingWhileOthersLog) {
    Console::SetLogLevel(7);
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int i = 0; i < 4; ++i) {
        writers.emplace_back([&] {
            while (!stop) Console::SendStatus("busy");
        });
    }
    for (int round = 0; round < 200; ++round) {
        auto logger = std::make_unique<RecordingLogger>();
        Console::AddLogger(logger.get());
        // An added logger hears the others' messages ...
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (logger->lines().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        // The wait above gives up after ten seconds, so a logger that hears nothing fails the test
        // instead of hanging it.
        const bool heardAny = !logger->lines().empty();
        EXPECT_TRUE(heardAny) << "round " << round;
        // Calling front() on an empty vector is undefined, hence the guard.
        if (heardAny) {
            EXPECT_EQ(logger->lines().front(), "S:busy");
        }
        Console::DropLogger(logger.get());
        // ... and once dropped, not one more, though the others go on logging.
        const std::size_t heard = logger->lines().size();
        // Leaves the writers time to make a late call, which would raise the count.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const bool silent = logger->lines().size() == heard;
        EXPECT_TRUE(silent) << "round " << round;
        logger.reset();  // destroyed at once: the console must not call it any more
        // Ends at the first failure, since 200 rounds of ten seconds would take more than half an
        // hour. The checks do not return early, so the joins below are still reached.
        if (!heardAny || !silent) break;
    }
    stop = true;
    // Destroying a thread that is still joinable ends the program, so the writers are joined
    // before the vector goes away.
    for (auto& w : writers) w.join();
}

TEST_F(ConsoleTest, FileLogging) {
    // The process id keeps test runs in parallel processes out of each other's directory.
    const auto dir = std::filesystem::temp_directory_path() / ("kyr_console_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto name = KYR::Utils::FileLogger::GetUsefullLogFileName();
    EXPECT_EQ(name, KYR::Utils::FileLogger::GetUsefullLogFileName());
    EXPECT_TRUE(name.ends_with(".log"));
    // Without a slash the name stays a single path component directly below dir.
    EXPECT_EQ(name.find('/'), std::string::npos);
    const auto path = dir / name;

    Console::SetLogLevel(31);
    ASSERT_TRUE(Console::SetLogFilePath(path.string()));
    Console::SendError("broken");
    Console::SendSQL(7, "select 1");
    Console::SetLogFilePath("");
    // Sent after the path was changed, so the file read below must not contain it.
    Console::SendError("after");

    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("[ERROR] broken"), std::string::npos);
    EXPECT_NE(text.str().find("[DEBUG SQL] (7): select 1"), std::string::npos);
    EXPECT_EQ(text.str().find("after"), std::string::npos);

    // Only dir was created, so opening a file below "missing" fails. The console reports this as
    // false, while constructing a FileLogger directly throws.
    EXPECT_FALSE(Console::SetLogFilePath((dir / "missing" / "x.log").string()));
    EXPECT_THROW(KYR::Utils::FileLogger((dir / "missing" / "x.log").string()), KYR::exceptions::FileOpenProblem);
    std::filesystem::remove_all(dir);
}

}  // namespace
