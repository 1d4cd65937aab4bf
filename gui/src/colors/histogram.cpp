// The property value histogram: class and feature lists from the catalog, one worker thread per
// request on a forked connection, the answer drawn as percentages, the tracker text and the
// bound copy. The form is histogram.ui.

#include "kyr_gui/colors/histogram.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/server_wait.h"
#include "kyr_gui/frame/shared_models.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/network_interface.h"
#include "kyr_api-3/utils.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QIcon>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>

#include "kyr_gui/frame/qwt_compat.h"

#include <set>
#include <vector>

#include <qwt_interval.h>
#include <qwt_picker_machine.h>
#include <qwt_plot.h>
#include <qwt_plot_canvas.h>
#include <qwt_plot_histogram.h>
#include <qwt_plot_picker.h>
#include <qwt_samples.h>
#include <qwt_scale_div.h>
#include <qwt_text.h>

namespace KYR::ClientGUI {

using Utils::Console;

namespace {

void registerTypes() {
    static const bool once = [] {
        qRegisterMetaType<std::string>("std::string");
        qRegisterMetaType<ClientUtils::FeatureDesc>("KYR::ClientUtils::FeatureDesc");
        qRegisterMetaType<Tuple_FCDS>("Tuple_FCDS");
        return true;
    }();
    (void)once;
}

/// The picker over the histogram: shows the bar under the pointer.
class MyPicker : public QwtPlotPicker {
public:
    MyPicker(QWidget* canvas, const Histogram* histogram)
        : QwtPlotPicker(canvas), m_histogram(histogram) {}

protected:
    QwtText trackerTextF(const QPointF& position) const override { return m_histogram->trackerText(position); }

private:
    const Histogram* m_histogram;
};

template <typename T>
T itemData(const QComboBox* box) {
    const QVariant data = box->currentData();
    return data.canConvert<T>() ? data.value<T>() : T();
}

/// The features of a class at the viewed commit: those listed less those created after it (pool
/// thread).
std::vector<ClientUtils::FeatureDesc> featuresAt(ClientUtils::NetworkInterface& connection,
                                                 const ClientUtils::FeatureClassDesc& featureClass, KYR::Id viewed) {
    const auto listed = connection.ListAllFeatures(featureClass);
    if (!listed) throw exceptions::KYRRuntimeException("No answer", 1);
    std::set<KYR::Id> later;
    if (const auto created = Catalog::featuresAfterCommit(connection, viewed))
        for (const auto& feature : *created)
            if (feature) later.insert(feature->getGeometryId());
    std::vector<ClientUtils::FeatureDesc> features;
    for (const auto& feature : *listed)
        if (feature && !later.contains(feature->getGeometryId())) features.push_back(*feature);
    return features;
}

}  // namespace

HistogramThread::HistogramThread() { registerTypes(); }

namespace {
/// Thrown where a call of a dropped request failed because it was broken off.
struct RequestDropped {};
}  // namespace

void HistogramThread::run() {
    // The failure of a request nobody listens to any more (its dialog closed or stopped it) is
    // no error to show: it is only noted in the log.
    const auto report = [this](const std::string& line) {
        if (isInterruptionRequested()) Console::Send(line);
        else Console::SendError(line);
    };
    try {
        const ClientUtils::CallsOfGroup group(calls, [] { throw RequestDropped(); });
        // The catalog's connection of this thread, forked: the request has a connection of its own.
        ClientUtils::NetworkPtr connection = Catalog::getInstance()->getMainConnection()->fork();
        if (!connection) throw exceptions::NoConnection("The connection could not be forked.", 1);
        result = connection->compute_histogram(long(geometryId), propertyName, options);
    } catch (const RequestDropped&) {
        Console::Send("Histogram computation stopped.");
    } catch (const exceptions::KYRRuntimeException& e) {
        report(std::string("Histogram computation failed: ") + e.what());
    } catch (...) {
        report("Histogram computation failed: Unknown reason. Check server log");
    }
    // A dialog that was closed meanwhile draws nothing.
    if (!isInterruptionRequested()) emit rready(result);
}

Histogram::Histogram(QWidget* parent, const std::string& propertyPattern) : QDialog(parent) {
    registerTypes();
    setupUi(this);
    // The window's own way out, besides Escape: a Close button, which closes as the title bar does.
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QWidget::close);
    connect(comboBox_feature, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int) {
        if (QLineEdit* edit = comboBox_feature->lineEdit()) edit->setCursorPosition(0);
    });
    connect(comboBox_featureClass, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int) { fillFeatures(); });
    connect(pushButton, &QPushButton::clicked, this, [this] { refresh(); });
    connect(pushButtonSetBounds, &QPushButton::clicked, this, [this] { copyBounds(); });

    Catalog* catalog = Catalog::getInstance();
    if (auto classes = catalog->getFeatureClasses()) {
        for (const auto& featureClass : *classes) {
            if (!featureClass) continue;
            const auto detailed = catalog->getDetailedDesc(*featureClass);
            if (!detailed) continue;
            for (const auto& [name, property] : detailed->getSimplexProperties()) {
                if (!property) continue;
                const std::string propertyName = property->getName();
                if (!Utils::WildcardExpressionComparer(propertyPattern).matchesWildcardExpression(propertyName)) continue;
                comboBox_featureClass->addItem(QString::fromLocal8Bit(featureClass->getName().c_str()),
                                               QVariant::fromValue(Tuple_FCDS(*featureClass, propertyName)));
            }
        }
    }

    progressBar->hide();
    widgetMinMax->hide();
    m_plot = new QwtPlot(this);
    if (auto* canvas = qobject_cast<QwtPlotCanvas*>(m_plot->canvas())) canvas->setFrameStyle(QFrame::NoFrame);
    m_plot->setAxisMaxMinor(QwtPlot::yLeft, 0);
    m_plot->setAxisMaxMinor(QwtPlot::xBottom, 0);
    m_histogram = new QwtPlotHistogram(QString());
    m_histogram->setStyle(QwtPlotHistogram::Columns);
    m_histogram->setBrush(QBrush(QColor(0, 170, 160, 255)));
    m_histogram->setPen(QPen(m_plot->palette().brush(QPalette::Current, QPalette::Window), 1.0, Qt::SolidLine,
                             Qt::SquareCap, Qt::BevelJoin));
    m_histogram->attach(m_plot);
    m_picker = new MyPicker(m_plot->canvas(), this);
    m_picker->setStateMachine(new QwtPickerTrackerMachine());
    m_picker->setTrackerMode(QwtPicker::AlwaysOn);
    gridLayout->addWidget(m_plot, 4, 0, 1, 4);
}

Histogram::~Histogram() {
    dropRunningRequests();
    // No thread outlives the dialog: wait for the requests that are still under way.
    for (auto& thread : m_threads) {
        if (!thread) continue;
        thread->wait();
        delete thread.data();
    }
}

void Histogram::fillFeatures() {
    if (QLineEdit* edit = comboBox_featureClass->lineEdit()) edit->setCursorPosition(0);
    comboBox_feature->clear();
    // A read still under way belongs to the class chosen before: its answer is dropped.
    const unsigned read = ++m_featureRead;
    setReadingFeatures(false);
    if (comboBox_featureClass->currentIndex() < 0) return;
    const ClientUtils::FeatureClassDesc featureClass = itemData<Tuple_FCDS>(comboBox_featureClass).first;
    Catalog* catalog = Catalog::getInstance();
    // The features the feature tree holds already are shown at once; the others are read as a task.
    FeatureDescModel* model = catalog->getFeatureModel();
    const QModelIndex index = model ? model->FeatureClassToIndex(featureClass) : QModelIndex();
    if (index.isValid() && !model->canFetchMore(index)) {
        std::vector<ClientUtils::FeatureDesc> features;
        if (const auto held = catalog->getFeatures(featureClass))
            for (const auto& feature : *held)
                if (feature) features.push_back(*feature);
        showFeatures(features);
        return;
    }
    ClientUtils::NetworkPtr connection;
    try {
        connection = serverCallConnection();
    } catch (const std::exception& e) {
        Console::SendError(std::string("Reading the features failed: ") + e.what());
        return;
    }
    const KYR::Id viewed = catalog->viewedCommitKey();
    auto features = std::make_shared<std::vector<ClientUtils::FeatureDesc>>();
    setReadingFeatures(true);
    const QString className = QString::fromLocal8Bit(featureClass.getName().c_str());
    callServerThen(
        this, tr("Reading the features of %1 ...").arg(className),
        [connection, featureClass, viewed, features] { *features = featuresAt(*connection, featureClass, viewed); },
        [this, read, features, className](const ServerAnswer& answer) {
            if (read != m_featureRead) return;
            setReadingFeatures(false);
            if (answer.stopped) return;
            if (answer.error) {
                Console::SendError("Reading the features of " + className.toStdString() + " failed: " + answer.message());
                showNote(tr("The features of %1 could not be read.").arg(className));
                return;
            }
            showFeatures(*features);
        });
}

void Histogram::setReadingFeatures(bool reading) {
    comboBox_feature->setEnabled(!reading);
    pushButton->setEnabled(!reading);
}

void Histogram::showFeatures(const std::vector<ClientUtils::FeatureDesc>& features) {
    showNote(QString());
    for (const auto& feature : features)
        comboBox_feature->addItem(QString::fromLocal8Bit(feature.name.c_str()), QVariant::fromValue(feature));
}

void Histogram::refresh() {
    progressBar->setMinimum(0);
    progressBar->setMaximum(0);
    progressBar->setValue(0);
    progressBar->show();
    // Throws without a connection, before any thread exists; the busy indicator stays.
    Catalog::getInstance()->getMainConnection();
    const std::string options = "{\"numberOfBins\":" + std::to_string(spinBox->value()) + "}";
    const auto feature = itemData<ClientUtils::FeatureDesc>(comboBox_feature);
    const auto tuple = itemData<Tuple_FCDS>(comboBox_featureClass);

    auto* thread = new HistogramThread();
    thread->geometryId = feature.geometryId;
    thread->propertyName = tuple.second;
    thread->options = options;
    connect(thread, &HistogramThread::rready, this, &Histogram::drawHist);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    std::erase_if(m_threads, [](const QPointer<HistogramThread>& t) { return t.isNull(); });
    m_threads.emplace_back(thread);
    thread->start(QThread::InheritPriority);
    // The wait shows in the dialog with its Stop.
    if (!m_waitSign) m_waitSign = showWaitSign(this, tr("Computing the histogram ..."), [this] { stopRequests(); });

    const QString property = QString::fromLocal8Bit(tuple.second.c_str());
    // Without a property name the title names none ("Histogram of" would end in nothing).
    m_plot->setTitle(property.isEmpty() ? tr("Histogram") : tr("Histogram of %1").arg(property));
    m_plot->setAxisTitle(QwtPlot::yLeft, tr("Frequency %"));
    m_plot->setAxisTitle(QwtPlot::xBottom, property);
}

void Histogram::drawHist(const std::string& json) {
    const QString text = QString::fromLocal8Bit(json.c_str());
    const QJsonArray intervals = QJsonDocument::fromJson(text.toUtf8()).object().value(QStringLiteral("intervals")).toArray();
    QVector<QwtIntervalSample> samples;
    double sum = 0;
    for (const auto& element : intervals) {
        const QJsonObject interval = element.toObject();
        const double count = double(interval.value(QStringLiteral("count")).toVariant().toLongLong());
        samples.append(QwtIntervalSample(count, interval.value(QStringLiteral("min")).toDouble(),
                                         interval.value(QStringLiteral("max")).toDouble()));
        sum += count;
    }
    // Nothing counted in any interval: percentages would divide by zero, so the plot stays empty.
    const bool nothingCounted = !samples.isEmpty() && sum == 0;
    if (nothingCounted) samples.clear();
    for (auto& sample : samples) sample.value = sample.value * 100 / sum;
    m_histogram->setSamples(samples);
    showNote(nothingCounted ? tr("No values were counted: every interval is empty.") : QString());
    m_plot->replot();
    progressBar->hide();
    // The sign stays while another request is still to be answered.
    int others = 0;
    for (const auto& thread : m_threads)
        if (thread && thread != sender() && !thread->isFinished() && !thread->isInterruptionRequested()) ++others;
    if (others == 0) endWaitSign(m_waitSign);
    if (!samples.isEmpty()) {
        lineEditMin->setText(QString::number(samples.front().interval.minValue(), 'f', 4));
        lineEditMax->setText(QString::number(samples.back().interval.maxValue(), 'f', 4));
        widgetMinMax->show();
    } else {
        widgetMinMax->hide();
    }
}

void Histogram::showNote(const QString& note) {
    // The features of the first class may come while the constructor has not made the plot yet.
    if (m_plot) m_plot->setFooter(note);
}

void Histogram::copyBounds() {
    const size_t n = m_histogram->dataSize();
    if (n == 0) return;
    emit CopyBounds(m_histogram->sample(0).interval.minValue(), m_histogram->sample(int(n - 1)).interval.maxValue());
}

QwtText Histogram::trackerText(const QPointF& position) const {
    QwtText text;
    text.setRenderFlags(Qt::AlignLeft);
    const QRectF box = m_histogram->boundingRect();
    if (m_histogram->dataSize() == 0 || position.x() < box.left() || position.x() > box.right()) return text;
    for (size_t i = 0; i < m_histogram->dataSize(); ++i) {
        const QwtIntervalSample sample = m_histogram->sample(int(i));
        if (sample.interval.minValue() <= position.x() && position.x() <= sample.interval.maxValue()) {
            text.setText(QStringLiteral("freq: %1%<br>min: %2<br>max: %3")
                             .arg(QString::number(sample.value, 'f', 2), QString::number(sample.interval.minValue(), 'f', 4),
                                  QString::number(sample.interval.maxValue(), 'f', 4)));
            break;
        }
    }
    return text;
}

int Histogram::runningRequests() const {
    int running = 0;
    for (const auto& thread : m_threads)
        if (thread && !thread->isFinished()) ++running;
    return running;
}

void Histogram::dropRunningRequests() {
    for (auto& thread : m_threads) {
        if (!thread) continue;
        disconnect(thread, &HistogramThread::rready, this, &Histogram::drawHist);
        thread->requestInterruption();
        thread->calls->cancel();
    }
    endWaitSign(m_waitSign);
}

void Histogram::stopRequests() {
    dropRunningRequests();
    progressBar->hide();
}

void Histogram::closeEvent(QCloseEvent* event) {
    dropRunningRequests();
    progressBar->hide();
    QDialog::closeEvent(event);
}

void Histogram::reject() {
    dropRunningRequests();
    progressBar->hide();
    QDialog::reject();
}

}  // namespace KYR::ClientGUI
