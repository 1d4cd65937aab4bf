/*
 * Owns a native call group and records, in a thread-local pointer to the innermost CallsOfGroup
 * scope, which group the current thread's calls belong to.
 */
#include "kyr_api-3/call_group.h"

#include "kyr3_api.h"

#include <new>
#include <utility>

namespace KYR::ClientUtils {

CallGroup::CallGroup() : m_group(kyrr_new_call_group()) {
    if (m_group == nullptr) throw std::bad_alloc();
}

CallGroup::~CallGroup() { kyrr_free_call_group(m_group); }

void CallGroup::cancel() {
    m_cancelled = true;
    kyrr_cancel_call_group(m_group);
}

namespace {
thread_local CallsOfGroup* t_calls = nullptr;
}  // namespace

CallsOfGroup::CallsOfGroup(std::shared_ptr<CallGroup> group, std::function<void()> whenCancelled)
    : m_group(std::move(group)), m_whenCancelled(std::move(whenCancelled)), m_previous(t_calls) {
    t_calls = this;
}

// Restores the enclosing scope, so scopes must end in reverse order, on the thread that opened
// them.
CallsOfGroup::~CallsOfGroup() { t_calls = m_previous; }

std::shared_ptr<CallGroup> callGroupOfThisThread() { return t_calls ? t_calls->m_group : nullptr; }

void stoppedIfCallGroupCancelled() {
    // Without a scope, group or callback, nothing happens.
    if (t_calls && t_calls->m_group && t_calls->m_group->cancelled() && t_calls->m_whenCancelled) t_calls->m_whenCancelled();
}

}  // namespace KYR::ClientUtils
