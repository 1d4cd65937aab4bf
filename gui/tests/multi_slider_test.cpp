// The multi-handle slider: where new handles go, the handle queries, the active handle, the
// display range, and a drag that ends (and leaves the application) with the button release or
// with the slider.

#include "kyr_gui/colors/multi_slider.h"

#include "support.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace KYR::ClientGUI;

TEST(MultiSliderTest, NewHandlesQueriesAndTheActiveHandle) {
    MultiSlider slider;
    QSignalSpy outside(&slider, &MultiSlider::handleOutOfVisbleRegion);
    QSignalSpy active(&slider, &MultiSlider::activeHandleChanged);
    EXPECT_EQ(slider.addHandle(), 0);
    EXPECT_EQ(slider.getHandleValue(0), 1000.0);
    EXPECT_EQ(slider.addHandle(), 1);
    EXPECT_EQ(slider.getHandleValue(1), 1100.0);
    ASSERT_EQ(outside.count(), 1);
    EXPECT_EQ(outside.front().front().toInt(), 1);
    slider.addHandle();
    slider.setHandleValue(2, 500);
    EXPECT_EQ(slider.getHighestHandle(), 1);
    EXPECT_EQ(slider.getLowestHandle(), 2);
    EXPECT_EQ(slider.getSuccessorHandle(1), 2);  // wraps to the lowest
    EXPECT_EQ(slider.getSuccessorHandle(2), 0);
    EXPECT_EQ(slider.getAncestorHandle(2), -1);
    EXPECT_EQ(slider.getAncestorHandle(1), 0);
    EXPECT_THROW(slider.getHandle(-1), KYR::exceptions::KYRRuntimeException);
    EXPECT_THROW(slider.getHandleValue(9), std::out_of_range);

    // Stepping through the handles widens the range to the new active one.
    slider.setActiveHandle(0);
    slider.incrementActiveHandle();
    EXPECT_EQ(slider.getActiveHandle(), 1);
    EXPECT_EQ(slider.getMaximumDisplay(), 1100.0);
    ASSERT_EQ(active.count(), 2);
    EXPECT_EQ(active.back().at(0).toInt(), 1);
    EXPECT_EQ(active.back().at(1).toInt(), 0);

    // Dropping the active one tells so and renumbers the rest.
    slider.dropHandle(1);
    EXPECT_EQ(slider.getActiveHandle(), -1);
    EXPECT_EQ(active.back().at(0).toInt(), -1);
    ASSERT_EQ(slider.countHandles(), 2u);
    EXPECT_EQ(slider.getHandle(1)->id, 1);
    EXPECT_EQ(slider.getHandleValue(1), 500.0);

    // Equal values: the first in the list wins both queries.
    slider.setHandleValue(0, 500);
    EXPECT_EQ(slider.getHighestHandle(), 0);
    EXPECT_EQ(slider.getLowestHandle(), 0);
}

TEST(MultiSliderTest, TheDisplayRangeFollowsTheHandles) {
    MultiSlider slider;
    slider.resize(200, 22);
    slider.setMinimumDisplay(200);
    EXPECT_EQ(slider.getHandleValue(slider.addHandle()), 900.0);
    double lo = -1, hi = -1;
    slider.adjustDisplay(false, &lo, &hi);  // one handle: nothing
    EXPECT_EQ(lo, -1);
    EXPECT_EQ(slider.getMinimumDisplay(), 200.0);
    slider.setHandleValue(0, 5);
    slider.setHandleValue(slider.addHandle(), 50);
    slider.adjustDisplay(false, &lo, &hi);
    EXPECT_EQ(lo, 5);
    EXPECT_EQ(hi, 50);
    EXPECT_EQ(slider.getMinimumDisplay(), 5.0);
    EXPECT_EQ(slider.getMaximumDisplay(), 50.0);
    // Right of the slider: the maximum; just inside its right edge: near the span end beyond it.
    EXPECT_EQ(slider.valueAt(500), 50.0);
    EXPECT_GT(slider.valueAt(199), 50.0);
    EXPECT_DOUBLE_EQ(slider.getMaximumDisplayIncludingOffset(),
                     50.0 + double(slider.getHandlePixmap().width()) / 200 * 45);
    // A cleared slider keeps no handles, not even hidden ones.
    slider.clearHandles();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(slider.countHandles(), 0u);
    EXPECT_TRUE(slider.findChildren<MultiSliderHandle*>().isEmpty());
}

TEST(MultiSliderTest, ADragEndsWithTheReleaseOrTheSlider) {
    auto slider = std::make_unique<MultiSlider>();
    slider->resize(200, 22);
    slider->show();
    const int id = slider->addHandle();
    auto* handle = const_cast<MultiSliderHandle*>(slider->getHandle(id));
    QSignalSpy moved(slider.get(), &MultiSlider::handleValueChanged);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &press);
    EXPECT_TRUE(handle->dragFilter.isDragging());
    EXPECT_EQ(slider->getActiveHandle(), id);
    // Any mouse move in the application moves the handle, and goes no further.
    QWidget elsewhere;
    QMouseEvent move(QEvent::MouseMove, QPointF(3, 3), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&elsewhere, &move);
    EXPECT_EQ(moved.count(), 1);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(3, 3), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&elsewhere, &release);
    EXPECT_FALSE(handle->dragFilter.isDragging());
    QApplication::sendEvent(&elsewhere, &move);
    EXPECT_EQ(moved.count(), 1);

    // A slider that dies mid-drag takes its filter out of the application.
    QApplication::sendEvent(handle, &press);
    EXPECT_TRUE(handle->dragFilter.isDragging());
    QPointer<MultiSliderHandle> watched(handle);
    slider.reset();
    EXPECT_TRUE(watched.isNull());
    QApplication::sendEvent(&elsewhere, &move);  // no handle of a dead slider is reached
}

}  // namespace
