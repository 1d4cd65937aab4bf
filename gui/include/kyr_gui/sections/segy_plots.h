#pragma once
// The trace plots of the SEG-Y settings dialog: in-line and cross-line numbers and the scaled X
// and Y coordinate of a window of consecutive traces, as four line plots over the trace index and
// as a table. The window is a start index and a count, so that very long files are paged.

#include "kyr_gui/frame/kyr_dialog.h"

#include "kyr_api-3/file_records.h"

#include <QSpinBox>
#include <QWidget>

#include <array>
#include <cstdint>
#include <vector>

class QLabel;
class QTableWidget;
class QwtPlot;
class QwtPlotCurve;

namespace KYR::ClientGUI {

/// One trace as the plots show it.
struct TraceData {
    std::int32_t inlineNumber = 0;
    std::int32_t crosslineNumber = 0;
    double x = 0;  ///< after the trace's coordinate scalar
    double y = 0;
};

/// The plotted values of the trace headers of a scan, in its order.
std::vector<TraceData> SEGYInfo2TraceData(const ClientUtils::SEGYInfo& info);

/// A spin box that refuses a step up past its maximum instead of clamping it, so that paging
/// forward never lands on a partial page by accident.
class SegySettingsSpinBox : public QSpinBox {
    Q_OBJECT
public:
    explicit SegySettingsSpinBox(QWidget* parent);

public slots:
    void stepBy(int steps) override;
};

class SegySettingsPlotsWidget : public QWidget {
    Q_OBJECT
public:
    explicit SegySettingsPlotsWidget(QWidget* parent);
    ~SegySettingsPlotsWidget() override;

    /// Takes the list over; a list of another length resets the window to its start.
    void setTraceData(std::vector<TraceData> traces);

    SegySettingsSpinBox* startIndexBox() const { return m_start; }
    QSpinBox* countBox() const { return m_count; }
    QLabel* totalLabel() const { return m_total; }
    QTableWidget* table() const { return m_table; }
    /// The plots of in-line, cross-line, X and Y, in this order.
    const std::array<QwtPlot*, 4>& plots() const { return m_plots; }
    const std::array<QwtPlotCurve*, 4>& curves() const { return m_curves; }

private:
    void update();
    void updatePlots();
    void updateTable();
    /// The window [first, end) of the current start and count; empty when there is nothing to show.
    bool window(std::size_t& first, std::size_t& end) const;

    SegySettingsSpinBox* m_start = nullptr;
    QSpinBox* m_count = nullptr;
    QLabel* m_total = nullptr;
    QTableWidget* m_table = nullptr;
    std::array<QwtPlot*, 4> m_plots{};
    std::array<QwtPlotCurve*, 4> m_curves{};
    std::vector<TraceData> m_traces;
};

class SegySettingsPlotsDialog : public KYRDialog {
    Q_OBJECT
public:
    explicit SegySettingsPlotsDialog(QWidget* parent);

    void plotData(const std::vector<TraceData>& traces);
    SegySettingsPlotsWidget* content() const { return m_widget; }

private:
    SegySettingsPlotsWidget* m_widget = nullptr;
};

}  // namespace KYR::ClientGUI
