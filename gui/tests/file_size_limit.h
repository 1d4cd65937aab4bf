#pragma once
// A full disk for tests: while armed, files may not grow past a size, and writes beyond it fail
// with EFBIG (the signal that would end the process is ignored meanwhile).

#include <csignal>

#include <sys/resource.h>

namespace KYR::ClientGUI::testing {

class FileSizeLimit {
public:
    FileSizeLimit() = default;
    explicit FileSizeLimit(rlim_t bytes) { arm(bytes); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    /// Limits the files from now on (the process's limit: every thread's writes meet it).
    void arm(rlim_t bytes) {
        if (m_armed) return;
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
        m_armed = true;
    }
    ~FileSizeLimit() {
        if (!m_armed) return;
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_handler);
    }

private:
    bool m_armed = false;
    rlimit m_old{};
    void (*m_handler)(int) = nullptr;
};

}  // namespace KYR::ClientGUI::testing
