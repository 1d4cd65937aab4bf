/*
 * Drives a horizontal slider that carries several draggable labels, each holding a value in
 * display units. A handle's id is its index in the slider's list, so ids shift when a handle is
 * dropped. Pressing a handle installs its filter on the whole application; mouse moves then go
 * from the filter to the slider, which turns the cursor position into a value, moves the label and
 * signals the change. Values are the lasting state and pixel positions are derived from them, so a
 * new display range or widget width means placing the handles again. At most one handle is active,
 * marked by a box frame.
 */
#include "kyr_gui/colors/multi_slider.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"

#include <QApplication>
#include <QEasingCurve>
#include <QMouseEvent>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>

#include <algorithm>
#include <stdexcept>
#include <tuple>

namespace KYR::ClientGUI {

namespace ex = KYR::exceptions;

// ---- the drag filter --------------------------------------------------------------------------

SliderEventFilter::SliderEventFilter(MultiSliderHandle* handle) : m_handle(handle) {}

SliderEventFilter::~SliderEventFilter() { stop(); }

void SliderEventFilter::start() {
    // A second press during a drag must not install the filter again; the flag keeps start() and
    // stop() paired and lets stop() be called repeatedly.
    if (m_installed || !qApp) return;
    qApp->installEventFilter(this);
    m_installed = true;
}

void SliderEventFilter::stop() {
    if (!m_installed) return;
    if (qApp) qApp->removeEventFilter(this);
    m_installed = false;
}

// While installed, this swallows mouse moves and releases for the whole application, so no other
// widget reacts during a drag. The watched object does not matter, since the slider reads the
// cursor position itself. Releasing any button ends the drag.
bool SliderEventFilter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseMove) {
        if (m_handle && m_handle->slider) m_handle->slider->updateHandleFromMouse(m_handle->id);
        return true;
    }
    if (event->type() == QEvent::MouseButtonRelease) {
        stop();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

// ---- a handle ---------------------------------------------------------------------------------

MultiSliderHandle::MultiSliderHandle(MultiSlider* slider_, int id_)
    : QLabel(slider_), id(id_), slider(slider_), dragFilter(this) {
    // The label takes its pixmap here, once; adjustSize() then gives it the pixmap's size.
    setPixmap(slider_->getHandlePixmap());
    adjustSize();
}

void MultiSliderHandle::setValue(double v) {
    value = v;
    if (slider) slider->place(*this);
}

void MultiSliderHandle::mousePressEvent(QMouseEvent* event) {
    dragFilter.start();
    if (slider) {
        slider->clearFocus();
        slider->setActiveHandle(id);
    }
    // An accepted press does not travel on to the parent slider, whose own press handler would
    // clear the active handle just set.
    event->accept();
}

// ---- the slider -------------------------------------------------------------------------------

MultiSlider::MultiSlider(QWidget* parent)
    : QSlider(Qt::Horizontal, parent), m_handlePixmap(QStringLiteral(":/images/resources/right_interval.png")) {
    setFixedHeight(22);
    setStyleSheet(QStringLiteral("QSlider::handle {image: url(:/images/resources/transparentPixel.png); }"));
}

MultiSlider::~MultiSlider() {
    // No drag outlives its slider: every handle's filter leaves the application first.
    for (auto* handle : m_handles) handle->dragFilter.stop();
    // Also reaches handles already taken out of the list whose deferred deletion has not run yet.
    for (auto* child : findChildren<MultiSliderHandle*>(QString(), Qt::FindDirectChildrenOnly)) child->dragFilter.stop();
}

MultiSliderHandle& MultiSlider::at(int handleId) const {
    if (handleId < 0 || size_t(handleId) >= m_handles.size()) throw std::out_of_range("handle id");
    return *m_handles[size_t(handleId)];
}

// Extends the maximum by one handle width in display units, so that a handle at the maximum still
// fits inside the widget. With a range of 0 to 100, a width of 200 and a pixmap 10 wide, the
// result is 105.
double MultiSlider::getMaximumDisplayIncludingOffset() const {
    const int w = std::max(1, width());
    return m_maximumDisplay + double(m_handlePixmap.width()) / w * (m_maximumDisplay - m_minimumDisplay);
}

// Sets the label's left edge from its value. With a range of 0 to 100, a width of 200 and a 10
// pixel handle, value 100 gives 100 / 105 * 200, cut to x = 190, so the handle ends at 200. A zero
// span would divide by zero and puts the handle at 0.
void MultiSlider::place(MultiSliderHandle& handle) const {
    const double end = getMaximumDisplayIncludingOffset();
    const double span = end - m_minimumDisplay;
    const int x = span == 0 ? 0 : int((handle.value - m_minimumDisplay) / span * width());
    handle.move(x, handle.y());
}

// Reverses place() for positions within the widget: in the same setup x = 100 gives 52.5. It must
// use the same extended maximum, or a dragged handle would drift away from the pointer.
double MultiSlider::valueAt(int x) const {
    const double r = double(x) / std::max(1, width());
    if (r < 0) return m_minimumDisplay;
    if (r > 1) return m_maximumDisplay;
    return m_minimumDisplay + (getMaximumDisplayIncludingOffset() - m_minimumDisplay) * r;
}

void MultiSlider::replaceAll() {
    for (auto* handle : m_handles) place(*handle);
}

double MultiSlider::getHandleValue(int handle) const { return at(handle).value; }

// The id -1 is ignored, while other unknown ids throw std::out_of_range. No handleValueChanged is
// emitted here; that signal reports drags.
void MultiSlider::setHandleValue(int handle, double value) {
    if (handle == -1) return;
    at(handle).setValue(value);
}

const MultiSliderHandle* MultiSlider::getHandle(int handleId) const {
    if (handleId == -1) throw ex::KYRRuntimeException("HandleId == -1", 1);
    return &at(handleId);
}

void MultiSlider::updateHandleFromMouse(int handle) {
    auto& h = at(handle);
    h.setValue(valueAt(mapFromGlobal(QCursor::pos()).x()));
    emit handleValueChanged(h.id, h.value);
}

int MultiSlider::addHandle() {
    const double value = m_handles.empty() ? m_maximumDisplay - 0.5 * m_minimumDisplay
                                           : at(getHighestHandle()).value + (m_maximumDisplay - m_minimumDisplay) / 10;
    // The list size before the append becomes the id, which keeps id and index equal.
    auto* handle = new MultiSliderHandle(this, int(m_handles.size()));
    m_handles.push_back(handle);
    handle->setValue(value);
    handle->show();
    // The value is not clamped: with a range of 0 to 100 and the highest handle at 95, the new one
    // gets 105 and is reported as outside.
    if (value < m_minimumDisplay || value > m_maximumDisplay) emit handleOutOfVisbleRegion(handle->id);
    return handle->id;
}

// The id -1 means the handle last in the list. On an empty list nothing happens; other unknown ids
// throw.
void MultiSlider::dropHandle(int handleId) {
    if (m_handles.empty()) return;
    if (handleId == -1) handleId = int(m_handles.size()) - 1;
    auto& handle = at(handleId);
    if (&handle == m_activeHandle) {
        handle.setFrameShape(QFrame::NoFrame);
        m_activeHandle = nullptr;
        // Sent before the renumbering below, so listeners get the id they knew.
        emit activeHandleChanged(-1, handle.id);
    }
    handle.dragFilter.stop();
    handle.hide();
    // Gone handles go for good, so that a slider redrawn often does not gather hidden ones.
    handle.deleteLater();
    m_handles.erase(m_handles.begin() + handleId);
    // Closes the gap: dropping 1 out of 0, 1, 2 turns handle 2 into 1, so ids kept by callers may
    // now name another handle.
    for (size_t i = 0; i < m_handles.size(); ++i) m_handles[i]->id = int(i);
}

void MultiSlider::clearHandles() {
    m_activeHandle = nullptr;
    for (auto* handle : m_handles) {
        handle->dragFilter.stop();
        handle->hide();
        handle->deleteLater();
    }
    m_handles.clear();
}

void MultiSlider::setMinimumDisplay(double value) {
    m_minimumDisplay = value;
    replaceAll();
}

void MultiSlider::setMaximumDisplay(double value) {
    m_maximumDisplay = value;
    replaceAll();
}

// Width of a handle in display units. A negative range stands for the current display range.
double MultiSlider::getHandleOffset(double range) const {
    if (range < 0) range = m_maximumDisplay - m_minimumDisplay;
    return double(m_handlePixmap.width()) / std::max(1, width()) * range;
}

double MultiSlider::getPixelSpan(int pixels, double range) const {
    if (range < 0) range = m_maximumDisplay - m_minimumDisplay;
    return double(pixels) / std::max(1, width()) * range;
}

// Existing handles keep their old pixmap, but placement uses the new width from now on.
void MultiSlider::setHandlePixmap(QPixmap val) {
    if (!m_handles.empty())
        Utils::Console::SendWarning(
            "MultiSlider::setHandlePixmap(): Setting handle pixmap is not supported when handles are still added.");
    m_handlePixmap = std::move(val);
}

// Zooms the display to the span from the lowest to the highest handle. With fewer than two handles
// the outputs stay untouched; otherwise they receive the final bounds at once, even when the
// change is animated.
void MultiSlider::adjustDisplay(bool animate, double* displayMin, double* displayMax) {
    if (m_handles.size() < 2) return;
    const double lo = at(getLowestHandle()).value;
    const double hi = at(getHighestHandle()).value;
    if (displayMin) *displayMin = lo;
    if (displayMax) *displayMax = hi;
    if (!animate) {
        setMinimumDisplay(lo);
        setMaximumDisplay(hi);
        return;
    }
    auto* group = new QParallelAnimationGroup(this);
    for (auto [name, from, to] : {std::tuple{"MinimumDisplay", m_minimumDisplay, lo},
                                  std::tuple{"MaximumDisplay", m_maximumDisplay, hi}}) {
        // The bounds are animated through Qt properties looked up by these names, so the strings
        // must match the declared properties.
        auto* animation = new QPropertyAnimation(this, name, group);
        animation->setDuration(1000);
        animation->setStartValue(from);
        animation->setEndValue(to);
        animation->setEasingCurve(QEasingCurve::InOutQuad);
        group->addAnimation(animation);
    }
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

// Returns -1 without handles; among equal values the lowest id wins.
int MultiSlider::getHighestHandle() const {
    int best = -1;
    for (size_t i = 0; i < m_handles.size(); ++i)
        if (best < 0 || m_handles[i]->value > m_handles[size_t(best)]->value) best = int(i);
    return best;
}

int MultiSlider::getLowestHandle() const {
    int best = -1;
    for (size_t i = 0; i < m_handles.size(); ++i)
        if (best < 0 || m_handles[i]->value < m_handles[size_t(best)]->value) best = int(i);
    return best;
}

// Finds the nearest strictly smaller value, or -1. With values 10, 40, 25 the ancestor of handle 1
// is handle 2.
int MultiSlider::getAncestorHandle(int handleId) const {
    const double value = at(handleId).value;
    int best = -1;
    for (size_t i = 0; i < m_handles.size(); ++i) {
        const double v = m_handles[i]->value;
        if (v < value && (best < 0 || v > m_handles[size_t(best)]->value)) best = int(i);
    }
    return best;
}

// Finds the nearest strictly larger value and wraps to the lowest handle at the top: values 10,
// 40, 25 give the cycle 0, 2, 1, 0. An unknown id counts as 0, but at least one handle must exist.
int MultiSlider::getSuccessorHandle(int handleId) const {
    if (handleId < 0 || size_t(handleId) >= m_handles.size()) handleId = 0;
    const double value = at(handleId).value;
    int best = -1;
    for (size_t i = 0; i < m_handles.size(); ++i) {
        const double v = m_handles[i]->value;
        if (v > value && (best < 0 || v < m_handles[size_t(best)]->value)) best = int(i);
    }
    return best >= 0 ? best : getLowestHandle();
}

// The id -1 clears the selection. The signal carries the new id, then the old one, with -1 for
// none; choosing the handle that is already active emits nothing.
void MultiSlider::setActiveHandle(int handleId) {
    if (handleId == -1) {
        if (!m_activeHandle) return;
        auto* old = m_activeHandle;
        old->setFrameShape(QFrame::NoFrame);
        m_activeHandle = nullptr;
        emit activeHandleChanged(-1, old->id);
        return;
    }
    auto& handle = at(handleId);
    if (&handle == m_activeHandle) return;
    const int oldId = m_activeHandle ? m_activeHandle->id : -1;
    if (m_activeHandle) m_activeHandle->setFrameShape(QFrame::NoFrame);
    handle.setFrameShape(QFrame::Box);
    m_activeHandle = &handle;
    emit activeHandleChanged(handle.id, oldId);
}

int MultiSlider::getActiveHandle() const { return m_activeHandle ? m_activeHandle->id : -1; }

void MultiSlider::incrementActiveHandle() {
    if (m_handles.empty()) return;
    int start = m_activeHandle ? m_activeHandle->id : 0;
    if (start < 0 || size_t(start) >= m_handles.size()) start = 0;
    setActiveHandle(getSuccessorHandle(start));
    const double value = m_activeHandle->value;
    // Widens the display when the chosen handle lies outside it, so that it comes into view.
    if (value > m_maximumDisplay) setMaximumDisplay(value);
    if (value < m_minimumDisplay) setMinimumDisplay(value);
}

void MultiSlider::mousePressEvent(QMouseEvent* event) {
    // A press on the slider itself, beside the handles, deselects.
    setActiveHandle(-1);
    QSlider::mousePressEvent(event);
}

void MultiSlider::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }

void MultiSlider::resizeEvent(QResizeEvent* event) {
    // Positions depend on the width, so handles are placed anew while their values stay.
    replaceAll();
    QSlider::resizeEvent(event);
}

}  // namespace KYR::ClientGUI
