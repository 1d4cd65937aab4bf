#pragma once
// Lets code that watches a background job learn whether the job still exists: the job marks its
// guard invalid when it is destroyed.

#include <boost/shared_ptr.hpp>

#include <mutex>

namespace KYR::ClientGUI {

class AsyncConnection;

class AsyncConnectionPtr {
public:
    explicit AsyncConnectionPtr(AsyncConnection* job) : m_job(job) {}
    AsyncConnectionPtr(const AsyncConnectionPtr&) = delete;
    AsyncConnectionPtr& operator=(const AsyncConnectionPtr&) = delete;

    /// The guarded job; only usable after a positive `isValid`.
    AsyncConnection* get() const { return m_job; }
    bool isValid() const {
        std::lock_guard lock(m_mutex);
        return m_valid;
    }
    void setValid(bool valid) {
        std::lock_guard lock(m_mutex);
        m_valid = valid;
    }

private:
    AsyncConnection* m_job;
    bool m_valid = true;
    mutable std::mutex m_mutex;
};

}  // namespace KYR::ClientGUI
