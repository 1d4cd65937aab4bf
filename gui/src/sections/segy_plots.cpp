// The SEG-Y trace plots: the trace list from the scanned headers, the paged window over it, the
// four curves and the table of the window.

#include "kyr_gui/sections/segy_plots.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QTableWidget>
#include <QVBoxLayout>

#include "kyr_gui/frame/qwt_compat.h"

#include <qwt_plot.h>
#include <qwt_plot_curve.h>

#include <algorithm>
#include <limits>

namespace KYR::ClientGUI {

// Gives one entry per header, in the same order. Ensemble coordinates are multiplied by the
// header's own factor, so raw 4500000 with a factor of 0.01 is plotted as 45000.
std::vector<TraceData> SEGYInfo2TraceData(const ClientUtils::SEGYInfo& info) {
    std::vector<TraceData> traces;
    traces.reserve(info.trace_headers.size());
    for (const auto& header : info.trace_headers) {
        // A missing header still takes its place, so that indices stay those of the file.
        if (!header) {
            traces.push_back({});
            continue;
        }
        const double factor = header->coordinateFactor();
        traces.push_back({header->getInlineNumber(), header->getCrosslineNumber(),
                          double(header->getEnsembleX()) * factor, double(header->getEnsembleY()) * factor});
    }
    return traces;
}

SegySettingsSpinBox::SegySettingsSpinBox(QWidget* parent) : QSpinBox(parent) {}

// Refuses a step that would pass the maximum, where QSpinBox would stop at the maximum. With 12000
// traces the maximum is 11998; steps of 5000 go 0, 5000, 10000 and then stay, so the pages keep
// their boundaries. Downward steps go to the base class, which stops at the minimum.
void SegySettingsSpinBox::stepBy(int steps) {
    // Computed in 64 bits, since value plus step can exceed the range of int.
    const long long target = (long long)value() + (long long)steps * singleStep();
    if (target <= maximum()) QSpinBox::stepBy(steps);
}

// Builds the controls, the table and the four plots, and connects the signals at the end.
SegySettingsPlotsWidget::SegySettingsPlotsWidget(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    layout->setContentsMargins(10, 10, 10, 10);

    auto* row = new QHBoxLayout();
    m_start = new SegySettingsSpinBox(this);
    m_start->setMinimum(0);
    // No start other than 0 is possible until setTraceData knows the number of traces.
    m_start->setMaximum(0);
    m_start->setSingleStep(5000);
    m_start->setValue(0);
    m_count = new QSpinBox(this);
    m_count->setMinimum(50);
    // The range has to be set before the value: a new QSpinBox ends at 99 and would cut 5000 down
    // to that.
    m_count->setMaximum(10000);
    m_count->setSingleStep(50);
    m_count->setValue(5000);
    m_total = new QLabel(tr("Total Count: 0"), this);
    row->addWidget(new QLabel(tr("Start Index:"), this));
    row->addWidget(m_start);
    row->addWidget(new QLabel(tr("Count:"), this));
    row->addWidget(m_count);
    row->addWidget(m_total);
    row->addStretch();
    layout->addLayout(row);

    m_table = new QTableWidget(this);
    m_table->setColumnCount(5);
    m_table->setHorizontalHeaderLabels({tr("Trace Index"), tr("Inline"), tr("Crossline"), tr("X-Coord"), tr("Y-Coord")});
    m_table->verticalHeader()->setVisible(false);
    m_table->setAlternatingRowColors(true);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->horizontalHeader()->setStretchLastSection(true);
    // One width for each of the five columns; the loop below relies on that count.
    const int widths[] = {100, 80, 80, 120, 120};
    for (int c = 0; c < 5; ++c) m_table->setColumnWidth(c, widths[c]);
    m_table->setMaximumHeight(300);
    layout->addWidget(m_table);

    auto* grid = new QGridLayout();
    grid->setSpacing(10);
    // The order is the same as that of the curves in updatePlots: inline, crossline, x, y.
    const QString leftTitles[] = {tr("Inline"), tr("Crossline"), tr("X-Coord."), tr("Y-Coord.")};
    for (int i = 0; i < 4; ++i) {
        auto* plot = new QwtPlot(this);
        plot->setAxisTitle(QwtPlot::xBottom, tr("Trace Index"));
        plot->setAxisTitle(QwtPlot::yLeft, leftTitles[i]);
        plot->setMinimumSize(300, 300);
        plot->setAxisMaxMajor(QwtPlot::xBottom, 5);
        plot->setAxisMaxMajor(QwtPlot::yLeft, 5);
        auto* curve = new QwtPlotCurve(QString());
        curve->attach(plot);
        m_plots[std::size_t(i)] = plot;
        m_curves[std::size_t(i)] = curve;
        // Two plots per row: 0 and 1 go into the first row, 2 and 3 into the second.
        grid->addWidget(plot, i / 2, i % 2);
    }
    layout->addLayout(grid);

    // Connected last, because the handlers use the table, the plots and the curves, and the
    // setValue calls above would otherwise have fired them too early. The update called here is
    // this class's own method, which hides the repaint method of QWidget.
    connect(m_start, qOverload<int>(&QSpinBox::valueChanged), this, [this](int) { update(); });
    connect(m_count, qOverload<int>(&QSpinBox::valueChanged), this, [this](int count) {
        // The step follows the count, so one click on the start box moves by exactly one window.
        m_start->setSingleStep(count);
        updatePlots();
        updateTable();
    });
}

// The curves belong to their plots, which Qt deletes with this widget.
SegySettingsPlotsWidget::~SegySettingsPlotsWidget() = default;

// Takes the list by value and moves it in. A list of the same length keeps the current window, so
// a refresh of the settings does not throw the user back to the start; a different length resets
// the window.
void SegySettingsPlotsWidget::setTraceData(std::vector<TraceData> traces) {
    const std::size_t previous = m_traces.size();
    // The list is replaced before the spin boxes are touched, because lowering the maximum can
    // change the start value and trigger a redraw, which then already finds the new traces.
    m_traces = std::move(traces);
    if (m_traces.size() != previous) {
        const std::size_t n = m_traces.size();
        // The start may reach the last two traces; a spin box holds an int.
        const long long maximum = std::max<long long>(0, (long long)n - 2);
        m_start->setMaximum(int(std::min<long long>(maximum, std::numeric_limits<int>::max())));
        // Quietly: the redraw below covers both boxes at once.
        const QSignalBlocker blockStart(m_start);
        const QSignalBlocker blockCount(m_count);
        m_start->setValue(0);
        m_count->setValue(5000);
        m_start->setSingleStep(5000);
        // The L in the marker writes the number with the group separators of the locale.
        m_total->setText(tr("Total Count: %L1").arg(qulonglong(n)));
    }
    updatePlots();
    updateTable();
}

void SegySettingsPlotsWidget::update() {
    updatePlots();
    updateTable();
}

// Turns the two boxes into the half-open range from first to end. With 12000 traces, a start of
// 10000 and a count of 5000 it gives 10000 to 12000, that is 2000 traces. It returns false when
// there is nothing to show, and end is then not set.
bool SegySettingsPlotsWidget::window(std::size_t& first, std::size_t& end) const {
    const std::size_t n = m_traces.size();
    first = std::size_t(std::max(0, m_start->value()));
    if (n == 0 || first >= n) return false;
    end = std::min(n, first + std::size_t(std::max(0, m_count->value())));
    return true;
}

// Collects the window's points for the four curves in one pass. The horizontal value is the index
// in the whole list, not in the window, so the axis agrees with the first column of the table.
void SegySettingsPlotsWidget::updatePlots() {
    std::size_t first = 0, end = 0;
    if (!window(first, end)) return;
    std::array<QVector<QPointF>, 4> points;
    for (auto& p : points) p.reserve(int(end - first));
    for (std::size_t i = first; i < end; ++i) {
        const TraceData& t = m_traces[i];
        const double index = double(i);
        points[0].append({index, double(t.inlineNumber)});
        points[1].append({index, double(t.crosslineNumber)});
        points[2].append({index, t.x});
        points[3].append({index, t.y});
    }
    for (std::size_t c = 0; c < 4; ++c) {
        m_curves[c]->setSamples(points[c]);
        // A QwtPlot does not redraw by itself on new samples unless its auto replot is switched
        // on.
        m_plots[c]->replot();
    }
}

// Row numbers count from the start of the window, while the first column shows the index in the
// whole list: with a start of 5000, row 0 reads 5000.
void SegySettingsPlotsWidget::updateTable() {
    std::size_t first = 0, end = 0;
    if (!window(first, end)) return;
    m_table->setRowCount(int(end - first));
    for (std::size_t i = first; i < end; ++i) {
        const int row = int(i - first);
        const TraceData& t = m_traces[i];
        // The table takes ownership of the items and deletes the one that was in the cell before.
        m_table->setItem(row, 0, new QTableWidgetItem(QString::number(qulonglong(i))));
        m_table->setItem(row, 1, new QTableWidgetItem(QString::number(t.inlineNumber)));
        m_table->setItem(row, 2, new QTableWidgetItem(QString::number(t.crosslineNumber)));
        m_table->setItem(row, 3, new QTableWidgetItem(QString::number(t.x, 'f', 2)));
        m_table->setItem(row, 4, new QTableWidgetItem(QString::number(t.y, 'f', 2)));
    }
}

// Wraps the plots widget in a dialog with a close button and removes the margins of the frame, as
// the widget's layout brings its own of 10.
SegySettingsPlotsDialog::SegySettingsPlotsDialog(QWidget* parent) : KYRDialog(parent, CloseButton, false) {
    m_widget = new SegySettingsPlotsWidget(this);
    SetContentWidget(m_widget);
    setWindowTitle(tr("Trace Header Plots"));
    frame_content->setContentsMargins(0, 0, 0, 0);
    if (QLayout* layout = frame_content->layout()) layout->setContentsMargins(0, 0, 0, 0);
}

// The list is copied here, so the caller's stays untouched.
void SegySettingsPlotsDialog::plotData(const std::vector<TraceData>& traces) { m_widget->setTraceData(traces); }

}  // namespace KYR::ClientGUI
