#pragma once
// A credential store that holds every call until it is let go (as a stopped Secret Service does),
// or by itself at a deadline: a late answer.

#include "kyr_gui/frame/endpoint_model.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace KYR::ClientGUI::testing {

struct HeldPasswordStore : MemoryPasswordStore {
    explicit HeldPasswordStore(std::chrono::milliseconds bound) : deadline(std::chrono::steady_clock::now() + bound) {}
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    std::chrono::steady_clock::time_point deadline;
    std::atomic<int> asked = 0;
    std::chrono::steady_clock::time_point firstAsked;
    void hold() {
        std::unique_lock lock(mutex);
        if (asked++ == 0) firstAsked = std::chrono::steady_clock::now();
        opened.wait_until(lock, deadline, [this] { return open; });
    }
    void letGo() {
        std::lock_guard lock(mutex);
        open = true;
        opened.notify_all();
    }
    bool write(const QString& key, const QByteArray& password) override {
        hold();
        std::lock_guard lock(mutex);
        return MemoryPasswordStore::write(key, password);
    }
    std::optional<QByteArray> read(const QString& key) override {
        hold();
        std::lock_guard lock(mutex);
        return MemoryPasswordStore::read(key);
    }
    void remove(const QString& key) override {
        hold();
        std::lock_guard lock(mutex);
        MemoryPasswordStore::remove(key);
    }
};

}  // namespace KYR::ClientGUI::testing
