// The SEG-Y trace plots: the trace list from scanned headers (coordinate scalars as a table), the
// paged window over a long list, the curves and table of the window, and the plots dialog opened
// from the SEG-Y settings dialog.

#include "kyr_gui/sections/segy_plots.h"
#include "kyr_gui/sections/segy_settings.h"

#include "kyr_api-3/geometry_records.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <QDir>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTableWidget>

#include "kyr_gui/frame/qwt_compat.h"
#include "screenshot_support.h"

#include <qwt_plot.h>
#include <qwt_plot_curve.h>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;

// Stores the low `size` bytes of `value` with the highest byte first, at a location counted from 1
// as in the SEG-Y standard. A scalar of -100 at location 71 with size 2 is 0xFF9C, so bytes[70]
// becomes 0xFF and bytes[71] becomes 0x9C. The cast to unsigned comes before the shift so that
// negative numbers keep their two's complement bits; `size` must not exceed 4, the width of the
// value.
void put(SEGYTraceHeader& header, int byteLocation, std::int32_t value, int size) {
    for (int i = 0; i < size; ++i)
        header.bytes[std::size_t(byteLocation - 1 + i)] = std::uint8_t(std::uint32_t(value) >> (8 * (size - 1 - i)));
}

// Fills in just the fields the trace list is built from: four-byte inline, crossline and ensemble
// coordinates, and the two-byte coordinate scalar. The locations 189, 193, 181 and 185 have to
// agree with the byte locations a new SEGYInfo holds, since the tests here leave those as they
// are.
SEGYTraceHeaderPtr header(std::int32_t inlineNo, std::int32_t crosslineNo, std::int32_t x, std::int32_t y,
                          std::int32_t scalar) {
    auto h = boost::make_shared<SEGYTraceHeader>();
    put(*h, 189, inlineNo, 4);
    put(*h, 193, crosslineNo, 4);
    put(*h, 181, x, 4);
    put(*h, 185, y, 4);
    put(*h, 71, scalar, 2);
    return h;
}

// Gives every trace values that follow from its index, so a test can compute what a row must show:
// trace 400 has inline 4, crossline 0, x 1400 and y 2400.5. `offset` moves the inline numbers
// alone, which makes a list of equal length with different content.
std::vector<TraceData> traces(std::size_t n, int offset = 0) {
    std::vector<TraceData> list;
    for (std::size_t i = 0; i < n; ++i)
        list.push_back({int(i) / 100 + offset, int(i % 100), 1000.0 + double(i), 2000.5 + double(i)});
    return list;
}

// A cell without an item reads as an empty string, so a missing cell fails the comparison instead
// of dereferencing a null pointer.
QString cell(const QTableWidget* table, int row, int column) {
    const auto* item = table->item(row, column);
    return item ? item->text() : QString();
}

TEST(SegyPlotsTest, TraceDataTakesTheHeaderNumbersAndScaledEnsembleCoordinates) {
    struct Case {
        std::int32_t scalar, x, y;
        double expectedX, expectedY;
    };
    // A negative scalar divides by its magnitude (123456 / 100 = 1234.56), a positive one
    // multiplies (12 * 10 = 120), and 0 and 1 both leave the coordinate as stored.
    const Case cases[] = {
        {-100, 123456, -98765, 1234.56, -987.65},
        {10, 12, 34, 120, 340},
        {0, 12, 34, 12, 34},
        {1, 7, 8, 7, 8},
    };
    SEGYInfo info;
    for (const auto& c : cases) info.trace_headers.push_back(header(100, 200, c.x, c.y, c.scalar));
    // A negative inline number checks that the four bytes are read back as signed: -5 is stored as
    // FF FF FF FB and must not turn into a huge positive number.
    info.trace_headers.push_back(header(-5, 7, 1, 1, 0));
    const auto list = SEGYInfo2TraceData(info);
    ASSERT_EQ(list.size(), std::size(cases) + 1);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].scalar);
        EXPECT_EQ(list[i].inlineNumber, 100);
        EXPECT_EQ(list[i].crosslineNumber, 200);
        EXPECT_DOUBLE_EQ(list[i].x, cases[i].expectedX);
        EXPECT_DOUBLE_EQ(list[i].y, cases[i].expectedY);
    }
    EXPECT_EQ(list.back().inlineNumber, -5);
    EXPECT_EQ(list.back().crosslineNumber, 7);

    // Shown with two decimals in the table.
    SegySettingsPlotsWidget widget(nullptr);
    widget.setTraceData(list);
    EXPECT_EQ(cell(widget.table(), 0, 3), "1234.56");
    EXPECT_EQ(cell(widget.table(), 0, 4), "-987.65");
    EXPECT_EQ(cell(widget.table(), 1, 3), "120.00");
}

TEST(SegyPlotsTest, LongListsArePagedByStartAndCount) {
    SegySettingsPlotsWidget widget(nullptr);
    EXPECT_EQ(widget.totalLabel()->text(), "Total Count: 0");
    EXPECT_EQ(widget.table()->columnCount(), 5);
    EXPECT_EQ(widget.table()->horizontalHeaderItem(0)->text(), "Trace Index");
    EXPECT_EQ(widget.table()->horizontalHeaderItem(4)->text(), "Y-Coord");
    EXPECT_EQ(widget.plots()[2]->axisTitle(QwtPlot::yLeft).text(), "X-Coord.");

    widget.setTraceData(traces(12000));
    EXPECT_EQ(widget.totalLabel()->text(), "Total Count: " + QLocale().toString(12000));
    // The largest start is the count less 2, so the window at the maximum still holds two traces.
    // The page of 5000 is the default count, which no call has changed yet.
    EXPECT_EQ(widget.startIndexBox()->maximum(), 11998);
    EXPECT_EQ(widget.table()->rowCount(), 5000);
    EXPECT_EQ(cell(widget.table(), 0, 0), "0");
    EXPECT_EQ(cell(widget.table(), 4999, 0), "4999");
    EXPECT_EQ(widget.curves()[0]->dataSize(), 5000u);
    EXPECT_DOUBLE_EQ(widget.curves()[3]->sample(4999).y(), 2000.5 + 4999);

    // Paging by a whole page; a step that would pass the maximum is refused, not clamped.
    widget.startIndexBox()->stepBy(1);
    EXPECT_EQ(widget.startIndexBox()->value(), 5000);
    EXPECT_EQ(cell(widget.table(), 0, 0), "5000");
    widget.startIndexBox()->stepBy(1);
    EXPECT_EQ(widget.startIndexBox()->value(), 10000);
    widget.startIndexBox()->stepBy(1);
    // One more page would be 15000, above the maximum of 11998, so the start stays at 10000 and
    // the window holds the remaining 12000 - 10000 = 2000 traces.
    EXPECT_EQ(widget.startIndexBox()->value(), 10000);
    EXPECT_EQ(widget.table()->rowCount(), 2000);

    // Typed starts reach the last, partial pages.
    widget.startIndexBox()->setValue(11000);
    EXPECT_EQ(widget.table()->rowCount(), 1000);
    EXPECT_EQ(cell(widget.table(), 999, 0), "11999");
    // A curve's x value is the trace index in the whole list, not the position within the window.
    EXPECT_DOUBLE_EQ(widget.curves()[1]->sample(0).x(), 11000);
    widget.startIndexBox()->setValue(11998);
    EXPECT_EQ(widget.table()->rowCount(), 2);
    EXPECT_EQ(widget.curves()[0]->dataSize(), 2u);
    // Three pages down from 11998 would be -3002. Unlike a step past the top, this one is carried
    // out as far as 0.
    widget.startIndexBox()->stepBy(-3);
    EXPECT_EQ(widget.startIndexBox()->value(), 0);  // clamped at the bottom

    // The count is the page: it becomes the step and redraws at once.
    widget.countBox()->setValue(200);
    EXPECT_EQ(widget.startIndexBox()->singleStep(), 200);
    EXPECT_EQ(widget.table()->rowCount(), 200);
    // Two steps of the new page size lead from 0 to 400.
    widget.startIndexBox()->stepBy(2);
    EXPECT_EQ(cell(widget.table(), 0, 0), "400");

    // A list of the same length keeps start and count but shows the new values.
    widget.setTraceData(traces(12000, 7));
    EXPECT_EQ(widget.startIndexBox()->value(), 400);
    EXPECT_EQ(widget.countBox()->value(), 200);
    // Row 0 is trace 400, whose inline number is 400 / 100 plus the offset of 7, which makes 11.
    // The old list would still show 4 here.
    EXPECT_EQ(cell(widget.table(), 0, 1), QString::number(4 + 7));
    EXPECT_DOUBLE_EQ(widget.curves()[0]->sample(0).y(), 4 + 7);

    // Another length starts over.
    widget.setTraceData(traces(2));
    EXPECT_EQ(widget.startIndexBox()->maximum(), 0);
    EXPECT_EQ(widget.startIndexBox()->value(), 0);
    EXPECT_EQ(widget.countBox()->value(), 5000);
    EXPECT_EQ(widget.startIndexBox()->singleStep(), 5000);
    EXPECT_EQ(widget.table()->rowCount(), 2);
    widget.setTraceData(traces(1));
    // The count less 2 would be -1 for a single trace; the range must end at 0 instead.
    EXPECT_EQ(widget.startIndexBox()->maximum(), 0);
    EXPECT_EQ(widget.table()->rowCount(), 1);

    // An empty list resets the total and the range and leaves the plots and the table alone.
    widget.setTraceData(traces(3));
    widget.setTraceData({});
    EXPECT_EQ(widget.totalLabel()->text(), "Total Count: 0");
    EXPECT_EQ(widget.startIndexBox()->maximum(), 0);
    EXPECT_EQ(widget.table()->rowCount(), 3);
    EXPECT_EQ(widget.curves()[0]->dataSize(), 3u);
}

TEST(SegyPlotsTest, TheSettingsDialogShowsItsTracesInThePlots) {
    auto info = boost::make_shared<SEGYInfo>();
    info->z_axis_domain = 1;
    // Ten inlines of six crosslines, with coordinates in hundredths because of the scalar -100.
    // Trace 7 is the second of its inline: x = 452000 + 2500 = 454500, shown as 4545.00.
    for (int i = 0; i < 60; ++i)
        info->trace_headers.push_back(header(10 + i / 6, 20 + i % 6, 452000 + 2500 * (i % 6), 6780000 + 2500 * (i / 6), -100));
    auto geometry = boost::make_shared<KYR::Geometry::FileWrappingGeometry>();
    geometry->segySettings = info;
    SEGYSettingsDialog dialog(nullptr, geometry, false);
    EXPECT_TRUE(dialog.showPlotButton->isEnabled());
    SegySettingsPlotsDialog* plots = dialog.plotsDialog();
    ASSERT_NE(plots, nullptr);
    // As a child of the settings dialog the plots dialog is deleted along with it, so the test
    // must not delete it.
    EXPECT_EQ(plots->parent(), &dialog);
    EXPECT_EQ(plots->windowTitle(), "Trace Header Plots");
    EXPECT_FALSE(plots->isVisible());
    EXPECT_EQ(plots->content()->table()->rowCount(), 60);
    EXPECT_EQ(cell(plots->content()->table(), 7, 3), "4545.00");

    dialog.show();
    dialog.showPlotButton->click();
    EXPECT_TRUE(plots->isVisible());
    // Closing hides the plots dialog but keeps it alive: the same pointer is used again after the
    // next click.
    plots->close();
    dialog.showPlotButton->click();
    EXPECT_TRUE(plots->isVisible());

    // Every refresh hands the traces over again.
    info->trace_headers.resize(30);
    // The record was shortened directly, which the dialog has no way to notice, so the refresh has
    // to be called by hand.
    dialog.SegyInfoChanged();
    EXPECT_EQ(plots->content()->table()->rowCount(), 30);
    EXPECT_EQ(plots->content()->totalLabel()->text(), "Total Count: 30");

    plots->resize(900, 900);
    // Saving an image does not create its directory. mkpath makes missing parents too and also
    // succeeds when the directory is already there.
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(KYR_GUI_SCREENSHOT_DIR)));
    const QImage shot = plots->grab().toImage();
    EXPECT_TRUE(shot.save(QStringLiteral(KYR_GUI_SCREENSHOT_DIR "/segy_trace_plots.png")));
    EXPECT_TRUE(KYR::ClientGUI::testing::showsText(shot, *plots, *plots->content()->totalLabel(), "Total Count: 30"));
    EXPECT_GT(KYR::ClientGUI::testing::rowsShown(shot, *plots, *plots->content()->table()), 0);
}

}  // namespace
