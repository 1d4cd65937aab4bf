#pragma once
// The value histogram of one simplex property of one feature: the server counts, the dialog picks
// class, feature and bin count, sends each request from a thread of its own on a forked
// connection and draws the answer as percentages; it hands the value range found to its opener.

#include "kyr_api-3/call_group.h"
#include "kyr_api-3/records.h"

#include "ui_histogram.h"

#include <QDialog>
#include <QMetaType>
#include <QPointer>
#include <QThread>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QComboBox;
class QDialogButtonBox;
class QGridLayout;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QWidget;
class QwtPlot;
class QwtPlotHistogram;
class QwtPlotPicker;
class QwtText;

namespace KYR::ClientGUI {

/// A feature class with the name of one of its simplex properties.
using Tuple_FCDS = std::pair<ClientUtils::FeatureClassDesc, std::string>;

/// One request: forks the catalog's connection of its thread, asks for the histogram and signals
/// the answer (empty after a failure, which is logged).
class HistogramThread : public QThread {
    Q_OBJECT
public:
    HistogramThread();

    std::int64_t geometryId = 0;
    std::string result;
    std::string options;
    std::string propertyName;
    /// The request's server calls: cancelled when the dialog stops listening to it.
    std::shared_ptr<ClientUtils::CallGroup> calls = std::make_shared<ClientUtils::CallGroup>();

signals:
    void rready(const std::string& s);

protected:
    void run() override;
};

class Histogram : public QDialog, public Ui::dialog_histogram {
    Q_OBJECT
public:
    explicit Histogram(QWidget* parent = nullptr, const std::string& propertyPattern = std::string());
    /// Stops listening to the requests still running and waits for them, so no thread outlives
    /// the dialog.
    ~Histogram() override;

    QwtPlot* plot() const { return m_plot; }
    QwtPlotHistogram* histogramItem() const { return m_histogram; }
    /// The tracker text at a point of the plot (what the picker shows).
    QwtText trackerText(const QPointF& position) const;
    /// The requests started and not yet finished.
    int runningRequests() const;

signals:
    void CopyBounds(double lowerBound, double upperBound);

private slots:
    void drawHist(const std::string& json);

protected:
    /// A closed dialog stops drawing: the requests still running are dropped.
    void closeEvent(QCloseEvent* event) override;
    /// Escape closes the dialog as its Close button does.
    void reject() override;

private:
    /// Lists the features of the chosen class: at once when the feature tree holds them, else
    /// read as a task with Stop, the feature list and Refresh disabled meanwhile.
    void fillFeatures();
    void setReadingFeatures(bool reading);
    void showFeatures(const std::vector<ClientUtils::FeatureDesc>& features);
    void refresh();
    void copyBounds();
    /// Stops listening to the running requests and breaks their calls off at the server.
    void dropRunningRequests();
    /// Stop in the sign of the running requests: they are dropped, the dialog stays.
    void stopRequests();
    void showNote(const QString& note);

    QwtPlot* m_plot = nullptr;
    QwtPlotHistogram* m_histogram = nullptr;
    QwtPlotPicker* m_picker = nullptr;
    std::vector<QPointer<HistogramThread>> m_threads;
    /// The sign of the running requests, with Stop.
    QPointer<QWidget> m_waitSign;
    /// Counts the reads of features: an answer to one that another followed is dropped.
    unsigned m_featureRead = 0;
};

}  // namespace KYR::ClientGUI

Q_DECLARE_METATYPE(KYR::ClientUtils::FeatureDesc)
Q_DECLARE_METATYPE(KYR::ClientGUI::Tuple_FCDS)
