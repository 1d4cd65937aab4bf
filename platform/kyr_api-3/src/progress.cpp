/*
 * Counts finished parts of a task and passes the progress of subtasks up to their parent. A child
 * made by subdivide owns a share of the parent's parts; its reports become changes in the parent's
 * count, which may climb further up the chain. Counters are guarded by one mutex per object,
 * released before Changed or a parent is called, so those calls can take locks again.
 */
#include "kyr_api-3/progress.h"

#include <algorithm>
#include <cmath>

namespace KYR::Utils {

SimplePercentageProgress::~SimplePercentageProgress() = default;

// Starting over also clears the done flag, without which fraction would stay at 1.
void SimplePercentageProgress::SetNumberOfParts(int parts) {
    {
        std::lock_guard lock(m_mutex);
        m_parts = std::max(parts, 0);
        m_finished = 0;
        m_done = false;
    }
    Changed();
}

void SimplePercentageProgress::AppendNumberOfParts(int parts) {
    {
        std::lock_guard lock(m_mutex);
        // A negative number shrinks the total, down to zero at the lowest, and the finished count
        // is then cut to fit.
        m_parts = std::max(m_parts + parts, 0);
        m_finished = std::min(m_finished, static_cast<double>(m_parts));
    }
    Changed();
}

void SimplePercentageProgress::add(double parts) {
    SimplePercentageProgress* parent = nullptr;
    double fractionNow = 0;
    {
        std::lock_guard lock(m_mutex);
        m_finished = std::clamp(m_finished + parts, 0.0, static_cast<double>(m_parts));
        parent = m_parent;
        fractionNow = fraction();
    }
    Changed();
    if (parent != nullptr) parent->ChildProgressed(this, fractionNow);
}

void SimplePercentageProgress::OnePartFinished(int parts) { add(parts); }

void SimplePercentageProgress::Done() {
    SimplePercentageProgress* parent = nullptr;
    {
        std::lock_guard lock(m_mutex);
        m_finished = m_parts;
        m_done = true;
        parent = m_parent;
    }
    Changed();
    if (parent != nullptr) parent->ChildProgressed(this, 1.0);
}

boost::shared_ptr<SimplePercentageProgress> SimplePercentageProgress::subdivide(int parts) {
    boost::shared_ptr<SimplePercentageProgress> child(new SimplePercentageProgress);
    // The link to the parent is a plain pointer, so the parent has to outlive the child's last
    // report.
    child->m_parent = this;
    child->m_share = std::max(parts, 0);
    return child;
}

double SimplePercentageProgress::getPartsRemaining() const {
    std::lock_guard lock(m_mutex);
    return m_parts - m_finished;
}

int SimplePercentageProgress::getPartCount() const {
    std::lock_guard lock(m_mutex);
    return m_parts;
}

void SimplePercentageProgress::ChildProgressed(SimplePercentageProgress* child, double childFraction) {
    double delta = 0;
    {
        std::lock_guard lock(child->m_mutex);
        // m_reported remembers what the parent has already been credited with, so just the
        // difference is added. With a share of 10 and 2 reported, a fraction of 0.5 gives target 5
        // and delta 3. The child's lock is released before add takes the parent's.
        const double target = std::clamp(childFraction, 0.0, 1.0) * child->m_share;
        delta = target - child->m_reported;
        child->m_reported = target;
    }
    if (delta != 0) add(delta);
}

// Takes no lock itself; callers must hold m_mutex. The zero check avoids a division by zero when
// no parts are set.
double SimplePercentageProgress::fraction() const {
    if (m_done) return 1.0;
    if (m_parts == 0) return 0.0;
    return m_finished / m_parts;
}

int SimplePercentageProgress::getPercent() const {
    std::lock_guard lock(m_mutex);
    // The small addend offsets binary rounding: 29 of 100 parts gives 28.999999999999996, which
    // floor alone would show as 28.
    return std::clamp(static_cast<int>(std::floor(fraction() * 100.0 + 1e-9)), 0, 100);
}

}  // namespace KYR::Utils
