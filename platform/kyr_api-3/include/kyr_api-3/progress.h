#pragma once
// Progress counted in parts, reported as a percentage. A part can be subdivided into a child
// progress whose own parts advance the parent by fractions of that part.

#include <boost/shared_ptr.hpp>

#include <mutex>

namespace KYR::Utils {

class SimplePercentageProgress {
public:
    SimplePercentageProgress() = default;
    SimplePercentageProgress(const SimplePercentageProgress&) = delete;
    SimplePercentageProgress& operator=(const SimplePercentageProgress&) = delete;
    virtual ~SimplePercentageProgress();

    /// Starts over with `parts` parts, none finished.
    virtual void SetNumberOfParts(int parts);
    /// Adds parts to the total; finished parts stay.
    virtual void AppendNumberOfParts(int parts);
    /// Marks `parts` more parts as finished (never beyond the total).
    virtual void OnePartFinished(int parts = 1);
    /// Marks everything as finished.
    virtual void Done();
    /// A child progress that stands for `parts` of this progress's parts; this progress must
    /// outlive it.
    virtual boost::shared_ptr<SimplePercentageProgress> subdivide(int parts);
    virtual double getPartsRemaining() const;
    virtual int getPartCount() const;
    /// Called by a child: its share of the parent has reached `fraction` (0 to 1) of its parts.
    virtual void ChildProgressed(SimplePercentageProgress* child, double fraction);

    /// 0 to 100; 0 while no part is known, 100 once done.
    int getPercent() const;

protected:
    /// Called (outside the lock) whenever the percentage may have changed.
    virtual void Changed() {}

private:
    void add(double parts);
    double fraction() const;

    mutable std::mutex m_mutex;
    int m_parts = 0;
    double m_finished = 0;
    bool m_done = false;
    SimplePercentageProgress* m_parent = nullptr;
    double m_share = 0;           // parts of the parent this child stands for
    double m_reported = 0;        // share already passed to the parent
};

}  // namespace KYR::Utils
