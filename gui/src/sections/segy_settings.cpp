// The SEG-Y settings dialog: the form, the live writes of each control into the geometry's record,
// the refresh (record to controls), the acceptance fill (controls to record), the rescans and the
// trace header browsing.

#include "kyr_gui/sections/segy_settings.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/sections/segy_plots.h"
#include "kyr_gui/frame/task.h"

#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/network_interface.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleValidator>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTabWidget>
#include <QTextEdit>
#include <QVBoxLayout>

#include <limits>
#include <optional>

namespace KYR::ClientGUI {

namespace {

using ClientUtils::SEGYInfo;
using InfoPtr = boost::shared_ptr<SEGYInfo>;

template <typename T>
T* named(T* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

/// The C locale without group separators, so that "," is refused rather than taken as one.
QLocale plainNumbers() {
    QLocale locale = QLocale::c();
    locale.setNumberOptions(QLocale::RejectGroupSeparator | QLocale::OmitGroupSeparator);
    return locale;
}

/// A line edit that takes base-10 32-bit integers only.
QLineEdit* intInput(QWidget* parent, const char* name) {
    auto* edit = named(new QLineEdit(parent), name);
    auto* validator = new QIntValidator(std::numeric_limits<std::int32_t>::min(),
                                        std::numeric_limits<std::int32_t>::max(), edit);
    validator->setLocale(plainNumbers());
    edit->setValidator(validator);
    return edit;
}

/// A line edit that takes numbers with "." as decimal separator only.
QLineEdit* doubleInput(QWidget* parent, const char* name) {
    auto* edit = named(new QLineEdit(parent), name);
    auto* validator = new QDoubleValidator(edit);
    validator->setLocale(plainNumbers());
    validator->setNotation(QDoubleValidator::ScientificNotation);
    edit->setValidator(validator);
    return edit;
}

/// The integer in the text; nothing when the text is not a whole base-10 32-bit integer (an
/// empty box while typing, for instance), so that the record keeps its value.
std::optional<std::int32_t> toInt(const QString& text) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    if (!ok) return std::nullopt;
    return value;
}

std::optional<double> toDouble(const QString& text) {
    bool ok = false;
    const double value = QLocale::c().toDouble(text.trimmed(), &ok);
    if (!ok) return std::nullopt;
    return value;
}

void readInt(const QLineEdit* edit, std::int32_t& field) {
    if (const auto value = toInt(edit->text())) field = *value;
}

void readDouble(const QLineEdit* edit, double& field) {
    if (const auto value = toDouble(edit->text())) field = *value;
}

struct FormatEntry {
    const char* text;
    int code;
};
constexpr FormatEntry kSampleFormats[] = {
    {"IBM 4 Byte", 1},
    {"IEEE 4 Byte", 5},
    {"IEEE 8 Byte", 6},
    {"16 bit Unsigned Integer", 11},
    {"32 bit Unsigned Integer", 10},
    {"64 bit Unsigned Integer", 12},
    {"64 bit Signed Integer", 9},
    {"32 bit Signed Integer", 2},
    {"16 bit Signed Integer", 3},
};
constexpr FormatEntry kTraceOrders[] = {
    {"Default", 1},         {"Trace Sequence On Line", 2}, {"Trace Sequence In File", 3},
    {"File Record No.", 4}, {"Trace No.", 5},              {"Trace No In Ensemble", 6},
};
constexpr FormatEntry kGeometryKinds[] = {
    {"3D-SEGY Geometry", 3},
    {"2D-SEGY Geometry", 2},
    {"4D-SEGY Geometry", 4},
};

void selectCode(QComboBox* box, int code) {
    const int index = box->findData(code, Qt::UserRole);
    if (index >= 0) box->setCurrentIndex(index);
}

QString local8Bit(const std::string& text) { return QString::fromLocal8Bit(text.data(), int(text.size())); }

}  // namespace

SEGYSettingsDialog::SEGYSettingsDialog(QWidget* parent, boost::shared_ptr<Geometry::ClientGeometry> geometry,
                                       bool is2DLine)
    : QDialog(parent), m_geometry(std::move(geometry)) {
    // Refuse before anything is built: the record must exist for every handler.
    getInfo();
    m_plotsDialog = new SegySettingsPlotsDialog(this);
    setupUi();
    connectInputs();
    for (const auto& entry : kSampleFormats) {
        sampleFormatComboBox->addItem(QString::fromLatin1(entry.text), entry.code);
        coordFormatComboBox->addItem(QString::fromLatin1(entry.text), entry.code);
    }
    for (const auto& entry : kGeometryKinds) dimensionalitySelection->addItem(QString::fromLatin1(entry.text), entry.code);
    for (const auto& entry : kTraceOrders) orderTracesByComboBox->addItem(QString::fromLatin1(entry.text), entry.code);

    setInputsFromInfo();

    trwfCheckBox->hide();
    propIsSignedCheckbox->hide();
    tracesMissingCheckbox->hide();
    dimensionalitySelection->hide();
    const InfoPtr info = getInfo();
    if (is2DLine) {
        for (QWidget* w : std::initializer_list<QWidget*>{inlineStepXInput, inlineStepYInput, crossStepXInput,
                                                          inlineEndXInput, crossStepYInput, inlineEndYInput,
                                                          crossEndXInput, crossEndYInput, samplesInlineInput,
                                                          override_grid_min_max, orderTracesByComboBox})
            w->setEnabled(false);
        info->dimensionality = 2;
    } else {
        navigationFileCheckbox->hide();
        getNavigationFile->hide();
        navigationFilePath->hide();
        info->dimensionality = 3;
    }
    label_24->hide();
    for (QWidget* w : std::initializer_list<QWidget*>{DepthUnitsFeetRadioButton, DepthUnitsMetersRadioButton,
                                                      DepthUnitsSecondsRadioButton, DepthUnitsMillisecondsRadioButton})
        w->hide();
    splitter->setSizes({200, 312});
}

boost::shared_ptr<ClientUtils::SEGYInfo> SEGYSettingsDialog::getInfo() const {
    const auto* file = dynamic_cast<const Geometry::FileWrappingGeometry*>(m_geometry.get());
    if (!file || !file->segySettings)
        throw exceptions::KYRRuntimeException("The geometry holds no SEG-Y settings.");
    return file->segySettings;
}

void SEGYSettingsDialog::SegyInfoChanged() { setInputsFromInfo(); }

void SEGYSettingsDialog::setupUi() {
    setObjectName(QStringLiteral("dialog_importSEGY_settings"));
    setWindowTitle(tr("SEG-Y Settings"));
    resize(1247, 658);
    auto* top = new QGridLayout(this);
    top->setSpacing(6);
    tabWidget = named(new QTabWidget(this), "tabWidget");
    top->addWidget(tabWidget, 0, 1, 2, 1);
    top->addWidget(named(new QLabel(tr("SEGY Headers (for information only)"), this), "label_21"), 0, 2);
    headerList = named(new QTextEdit(this), "headerList");
    headerList->setReadOnly(true);
    headerList->setAcceptDrops(false);
    headerList->setFontFamily(QStringLiteral("Sans Serif"));
    top->addWidget(headerList, 1, 2);
    auto* buttonRow = named(new QHBoxLayout(), "horizontalLayout_3");
    btnRescan = named(new QPushButton(tr("Rescan with Settings"), this), "btnRescan");
    btnRescan->setToolTip(tr("Rescan this SEG-Y with the current settings."));
    btnRescanDefault = named(new QPushButton(tr("Rescan with Default Settings"), this), "btnRescanDefault");
    btnRescanDefault->setToolTip(tr("Rescan this SEG-Y with the default settings."));
    btnRescanAll = named(new QPushButton(tr("Rescan all with Settings"), this), "btnRescanAll");
    btnRescanAll->setToolTip(tr("Rescan all SEG-Y files in the upload dialog with the current settings."));
    buttonBox = named(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this), "buttonBox");
    buttonRow->addWidget(btnRescan);
    buttonRow->addWidget(btnRescanDefault);
    buttonRow->addWidget(btnRescanAll);
    buttonRow->addWidget(buttonBox);
    top->addLayout(buttonRow, 2, 1, 1, 2);

    // Edit Dimension
    auto* tab1 = named(new QWidget(), "tab");
    auto* tab1Layout = named(new QVBoxLayout(tab1), "gridLayout_2");
    auto* hint1 = named(new QLabel(tr("<html><head/><body>If the extracted volume dimensions (shown below) are wrong, you can:<ul><li>Enter the correct byte location where the Line and Trace identifier are and then push the 'Rescan' button to re-read the other parameters</li><li> If there are missing traces in your volume, toggle it on in the advanced tab</li><li> Or manually overwrite the information.</li></ul></body></html>"), tab1), "label");
    hint1->setWordWrap(true);
    tab1Layout->addWidget(hint1);
    auto* byteRow = named(new QHBoxLayout(), "horizontalLayout");
    lineByteCheckBox = named(new QCheckBox(tr("Override Line and Trace byte locations:"), tab1), "lineByteCheckBox");
    CDPXInput = intInput(tab1, "CDPXInput");
    CDPYInput = intInput(tab1, "CDPYInput");
    CDPXInput->setEnabled(false);
    CDPYInput->setEnabled(false);
    byteRow->addWidget(lineByteCheckBox);
    byteRow->addWidget(CDPXInput);
    byteRow->addWidget(CDPYInput);
    tab1Layout->addLayout(byteRow);
    auto* dimensions = named(new QGroupBox(tr("Override volume dimensions:"), tab1), "override_dimensions");
    auto* dims = named(new QGridLayout(dimensions), "gridLayout_3");
    override_dim_z = named(new QCheckBox(dimensions), "override_dim_z");
    override_dim_x = named(new QCheckBox(dimensions), "override_dim_x");
    override_dim_y = named(new QCheckBox(dimensions), "override_dim_y");
    sampleZInput = intInput(dimensions, "sampleZInput");
    samplesInlineInput = intInput(dimensions, "samplesInlineInput");
    sampleCrossInput = intInput(dimensions, "sampleCrossInput");
    const char* dimLabels[] = {"#Samples in Time/Depth", "#Samples per Inline/Number of Crosslines",
                               "#Samples per Crossline/Number of Inlines"};
    const char* dimLabelNames[] = {"label_2", "label_3", "label_4"};
    int row = 0;
    for (auto [box, edit] : {std::pair{override_dim_z, sampleZInput}, std::pair{override_dim_x, samplesInlineInput},
                             std::pair{override_dim_y, sampleCrossInput}}) {
        edit->setEnabled(false);
        dims->addWidget(box, row, 0);
        dims->addWidget(named(new QLabel(tr(dimLabels[row]), dimensions), dimLabelNames[row]), row, 1);
        dims->addWidget(edit, row, 2);
        ++row;
    }
    tab1Layout->addWidget(dimensions);
    override_grid_min_max = named(
        new QGroupBox(tr("Override starting and ending inline and crossline number:"), tab1), "override_grid_min_max");
    override_grid_min_max->setCheckable(true);
    override_grid_min_max->setChecked(false);
    auto* range = named(new QGridLayout(override_grid_min_max), "gridLayout_4");
    range->addWidget(named(new QLabel(tr("Origin"), override_grid_min_max), "label_7"), 0, 1);
    range->addWidget(named(new QLabel(tr("End"), override_grid_min_max), "label_8"), 0, 2);
    range->addWidget(named(new QLabel(tr("Inline number:"), override_grid_min_max), "label_5"), 1, 0);
    range->addWidget(named(new QLabel(tr("Crossline number:"), override_grid_min_max), "label_6"), 2, 0);
    inlineOriginInput = intInput(override_grid_min_max, "inlineOriginInput");
    inlineEndInput = intInput(override_grid_min_max, "inlineEndInput");
    crosslineOriginInput = intInput(override_grid_min_max, "crosslineOriginInput");
    crosslineEndInput = intInput(override_grid_min_max, "crosslineEndInput");
    range->addWidget(inlineOriginInput, 1, 1);
    range->addWidget(inlineEndInput, 1, 2);
    range->addWidget(crosslineOriginInput, 2, 1);
    range->addWidget(crosslineEndInput, 2, 2);
    tab1Layout->addWidget(override_grid_min_max);
    tab1Layout->addStretch();
    tabWidget->addTab(tab1, tr("Edit Dimension"));

    // Edit Geometry
    auto* tab2 = named(new QWidget(), "tab_2");
    auto* tab2Layout = named(new QVBoxLayout(tab2), "gridLayout_5");
    auto* hint2 = named(new QLabel(tr("<html><head/><body>If the extracted geometry information (shown below) is wrong, you can:<ul><li>Enter the correct byte location where the X and Y identifier are and then push the 'Rescan' button to re-read the other parameters</li><li> If there are missing traces in your volume, toggle it on in the advanced tab</li><li> Or manually overwrite the information.</li></ul></body></html>"), tab2), "label_10");
    hint2->setWordWrap(true);
    tab2Layout->addWidget(hint2);
    auto* coordRow = named(new QHBoxLayout(), "horizontalLayout_2");
    byteCoordCheckbox = named(new QCheckBox(tr("Override coordinate byte location:"), tab2), "byteCoordCheckbox");
    CDPXInput_2 = intInput(tab2, "CDPXInput_2");
    CDPYInput_2 = intInput(tab2, "CDPYInput_2");
    CDPXInput_2->setEnabled(false);
    CDPYInput_2->setEnabled(false);
    coordRow->addWidget(byteCoordCheckbox);
    coordRow->addWidget(CDPXInput_2);
    coordRow->addWidget(CDPYInput_2);
    tab2Layout->addLayout(coordRow);
    override_o_u_v_w = named(new QGroupBox(tr("Override volume geometry"), tab2), "override_o_u_v_w");
    override_o_u_v_w->setCheckable(true);
    override_o_u_v_w->setChecked(false);
    auto* grid = named(new QGridLayout(override_o_u_v_w), "gridLayout_6");
    label_17 = named(new QLabel(tr("X"), override_o_u_v_w), "label_17");
    label_18 = named(new QLabel(tr("Y"), override_o_u_v_w), "label_18");
    label_19 = named(new QLabel(tr("Z/T"), override_o_u_v_w), "label_19");
    grid->addWidget(label_17, 0, 1);
    grid->addWidget(label_18, 0, 2);
    grid->addWidget(label_19, 0, 3);
    const char* rowLabels[] = {"Origin", "Time/Depth Axis step", "Inline Step", "Crossline Step", "Inline End Point",
                               "Crossline End Point"};
    const char* rowLabelNames[] = {"label_11", "label_12", "label_13", "label_14", "label_15", "label_16"};
    for (int r = 0; r < 6; ++r)
        grid->addWidget(named(new QLabel(tr(rowLabels[r]), override_o_u_v_w), rowLabelNames[r]), r + 1, 0);
    QWidget* g = override_o_u_v_w;
    originXInput = doubleInput(g, "originXInput");
    originYInput = doubleInput(g, "originYInput");
    originZInput = doubleInput(g, "originZInput");
    stepZInput = doubleInput(g, "stepZInput");
    inlineStepXInput = doubleInput(g, "inlineStepXInput");
    inlineStepYInput = doubleInput(g, "inlineStepYInput");
    crossStepXInput = doubleInput(g, "crossStepXInput");
    crossStepYInput = doubleInput(g, "crossStepYInput");
    inlineEndXInput = doubleInput(g, "inlineEndXInput");
    inlineEndYInput = doubleInput(g, "inlineEndYInput");
    crossEndXInput = doubleInput(g, "crossEndXInput");
    crossEndYInput = doubleInput(g, "crossEndYInput");
    for (QLineEdit* e : {inlineEndXInput, inlineEndYInput, crossEndXInput, crossEndYInput}) e->setReadOnly(true);
    grid->addWidget(originXInput, 1, 1);
    grid->addWidget(originYInput, 1, 2);
    grid->addWidget(originZInput, 1, 3);
    grid->addWidget(stepZInput, 2, 3);
    grid->addWidget(inlineStepXInput, 3, 1);
    grid->addWidget(inlineStepYInput, 3, 2);
    grid->addWidget(crossStepXInput, 4, 1);
    grid->addWidget(crossStepYInput, 4, 2);
    grid->addWidget(inlineEndXInput, 5, 1);
    grid->addWidget(inlineEndYInput, 5, 2);
    grid->addWidget(crossEndXInput, 6, 1);
    grid->addWidget(crossEndYInput, 6, 2);
    tab2Layout->addWidget(override_o_u_v_w);
    tab2Layout->addStretch();
    tabWidget->addTab(tab2, tr("Edit Geometry"));

    // Advanced
    auto* tab3 = named(new QWidget(), "tab_3");
    auto* form = named(new QFormLayout(tab3), "formLayout");
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    form->addRow(named(new QLabel(tr("Check other parameters"), tab3), "label_20"));
    dimensionalitySelection = named(new QComboBox(tab3), "dimensionalitySelection");
    form->addRow(dimensionalitySelection);
    auto* navRow = named(new QHBoxLayout(), "navigationFileLayout");
    navigationFileCheckbox = named(new QCheckBox(tr("Use navigation file:"), tab3), "navigationFileCheckbox");
    getNavigationFile = named(new QPushButton(tr("Select Navigation File"), tab3), "getNavigationFile");
    getNavigationFile->setEnabled(false);
    navigationFilePath = named(new QLineEdit(tab3), "navigationFilePath");
    navigationFilePath->setEnabled(false);
    navRow->addWidget(navigationFileCheckbox);
    navRow->addWidget(getNavigationFile);
    navRow->addWidget(navigationFilePath);
    form->addRow(navRow);
    orderTracesByComboBox = named(new QComboBox(tab3), "orderTracesByComboBox");
    form->addRow(named(new QLabel(tr("Order Traces By:"), tab3), "orderTraceBy"), orderTracesByComboBox);
    sampleFormatCheckBox = named(new QCheckBox(tr("Override sample format:"), tab3), "sampleFormatCheckBox");
    sampleFormatComboBox = named(new QComboBox(tab3), "sampleFormatComboBox");
    sampleFormatComboBox->setEnabled(false);
    form->addRow(sampleFormatCheckBox, sampleFormatComboBox);
    trwfCheckBox = named(new QCheckBox(tr("Use trace weighting factor (trwf)"), tab3), "trwfCheckBox");
    trwfCheckBox->setEnabled(false);
    form->addRow(trwfCheckBox);
    scalcoCheckBox = named(new QCheckBox(tr("Override coordinate scaling (scalco):"), tab3), "scalcoCheckBox");
    scalcoInput = doubleInput(tab3, "scalcoInput");
    scalcoInput->setEnabled(false);
    form->addRow(scalcoCheckBox, scalcoInput);
    coordFormatCheckBox = named(new QCheckBox(tr("Override coordinate format:"), tab3), "coordFormatCheckBox");
    coordFormatComboBox = named(new QComboBox(tab3), "coordFormatComboBox");
    coordFormatComboBox->setEnabled(false);
    form->addRow(coordFormatCheckBox, coordFormatComboBox);
    propIsSignedCheckbox = named(new QCheckBox(tr("Property is signed"), tab3), "propIsSignedCheckbox");
    propIsSignedCheckbox->setEnabled(false);
    form->addRow(propIsSignedCheckbox);
    tracesMissingCheckbox = named(new QCheckBox(tr("Some traces are missing"), tab3), "tracesMissingCheckbox");
    tracesMissingCheckbox->setEnabled(false);
    form->addRow(tracesMissingCheckbox);
    lilEndianCheckbox = named(new QCheckBox(tr("File is little-endian (PC format)"), tab3), "lilEndianCheckbox");
    form->addRow(lilEndianCheckbox);
    unitsOverrideGroup = named(new QGroupBox(tr("Advanced"), tab3), "unitsOverrideGroup");
    unitsOverrideGroup->setCheckable(true);
    unitsOverrideGroup->setChecked(false);
    auto* units = named(new QGridLayout(unitsOverrideGroup), "gridLayout_8");
    QWidget* u = unitsOverrideGroup;
    units->addWidget(named(new QLabel(tr("Domain:"), u), "label_25"), 0, 0);
    timeRadioButton = named(new QRadioButton(tr("Time"), u), "timeRadioButton");
    depthRadioButton = named(new QRadioButton(tr("Depth"), u), "depthRadioButton");
    units->addWidget(timeRadioButton, 0, 1);
    units->addWidget(depthRadioButton, 0, 2);
    units->addWidget(named(new QLabel(tr("XY-axes units:"), u), "label_26"), 1, 0);
    AreaUnitsFeetRadioButton = named(new QRadioButton(tr("Feet"), u), "AreaUnitsFeetRadioButton");
    AreaUnitsMetersRadioButton = named(new QRadioButton(tr("Meters"), u), "AreaUnitsMetersRadioButton");
    units->addWidget(AreaUnitsFeetRadioButton, 1, 1);
    units->addWidget(AreaUnitsMetersRadioButton, 1, 2);
    label_24 = named(new QLabel(tr("Z-axis & Trace Depth units:"), u), "label_24");
    units->addWidget(label_24, 3, 0);
    DepthUnitsFeetRadioButton = named(new QRadioButton(tr("Feet"), u), "DepthUnitsFeetRadioButton");
    DepthUnitsMetersRadioButton = named(new QRadioButton(tr("Meters"), u), "DepthUnitsMetersRadioButton");
    DepthUnitsSecondsRadioButton = named(new QRadioButton(tr("Seconds"), u), "DepthUnitsSecondsRadioButton");
    DepthUnitsMillisecondsRadioButton =
        named(new QRadioButton(tr("Milliseconds"), u), "DepthUnitsMillisecondsRadioButton");
    units->addWidget(DepthUnitsFeetRadioButton, 3, 1);
    units->addWidget(DepthUnitsMetersRadioButton, 3, 2);
    units->addWidget(DepthUnitsSecondsRadioButton, 3, 3);
    units->addWidget(DepthUnitsMillisecondsRadioButton, 3, 4);
    btnGroupDomain = new QButtonGroup(this);
    btnGroupDomain->addButton(timeRadioButton);
    btnGroupDomain->addButton(depthRadioButton);
    btnGroupAreaUnit = new QButtonGroup(this);
    btnGroupAreaUnit->addButton(AreaUnitsFeetRadioButton);
    btnGroupAreaUnit->addButton(AreaUnitsMetersRadioButton);
    btnGroupDepthUnits = new QButtonGroup(this);
    for (QRadioButton* b : {DepthUnitsFeetRadioButton, DepthUnitsMetersRadioButton, DepthUnitsSecondsRadioButton,
                            DepthUnitsMillisecondsRadioButton})
        btnGroupDepthUnits->addButton(b);
    timeRadioButton->setChecked(true);
    AreaUnitsMetersRadioButton->setChecked(true);
    DepthUnitsMetersRadioButton->setChecked(true);
    form->addRow(unitsOverrideGroup);
    tabWidget->addTab(tab3, tr("Advanced"));

    // SEGY Headers
    auto* tab4 = named(new QWidget(), "tab_4");
    auto* headers = named(new QGridLayout(tab4), "gridLayout_7");
    headers->addWidget(named(new QLabel(tr("Binary Header"), tab4), "label_22"), 0, 0);
    headers->addWidget(named(new QLabel(tr("Trace Header"), tab4), "label_23"), 0, 1);
    splitter = named(new QSplitter(Qt::Horizontal, tab4), "splitter");
    splitter->setChildrenCollapsible(false);
    binHeaderBox = named(new QTextEdit(splitter), "binHeaderBox");
    traceHeaderBox = named(new QTextEdit(splitter), "traceHeaderBox");
    for (QTextEdit* box : {binHeaderBox, traceHeaderBox}) {
        box->setReadOnly(true);
        box->setAcceptDrops(false);
        box->setFontFamily(QStringLiteral("Liberation Mono"));
        QFont font = box->font();
        font.setFamily(QStringLiteral("Liberation Mono"));
        box->setFont(font);
    }
    headers->addWidget(splitter, 1, 0, 1, 2);
    auto* browse = named(new QVBoxLayout(), "verticalLayout");
    nextTraceButton = named(new QPushButton(tr("Next Trace"), tab4), "nextTraceButton");
    prevTraceButton = named(new QPushButton(tr("Prev Trace"), tab4), "prevTraceButton");
    auto* indexLabel = named(new QLabel(tr("Trace Index:"), tab4), "TraceindexLabel");
    indexLabel->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    traceIndexInput = named(new QLineEdit(tab4), "traceIndexInput");
    showPlotButton = named(new QPushButton(tr("Show Plots"), tab4), "showPlotButton");
    browse->addWidget(nextTraceButton);
    browse->addWidget(prevTraceButton);
    browse->addWidget(indexLabel);
    browse->addWidget(traceIndexInput);
    browse->addWidget(showPlotButton);
    browse->addStretch();
    headers->addLayout(browse, 1, 2);
    tabWidget->addTab(tab4, tr("SEGY Headers"));
    tabWidget->setCurrentIndex(0);

}

void SEGYSettingsDialog::connectInputs() {
    connect(buttonBox, &QDialogButtonBox::accepted, this, [this] {
        setInfoFromInputs();
        accept();
    });
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(btnRescan, &QPushButton::clicked, this, [this] { rescan(true); });
    connect(btnRescanDefault, &QPushButton::clicked, this, [this] { rescan(false); });
    connect(btnRescanAll, &QPushButton::clicked, this, [this] {
        setInfoFromInputs();
        emit RescanAllSegyWithInfo();
    });
    connect(getNavigationFile, &QPushButton::clicked, this, [this] { chooseNavigationFile(); });
    connect(showPlotButton, &QPushButton::clicked, m_plotsDialog, &QWidget::show);

    // Trace header browsing.
    connect(nextTraceButton, &QPushButton::clicked, this, [this] {
        const InfoPtr info = getInfo();
        const std::size_t n = info->trace_headers.size();
        info->current_trace_index = std::size_t(info->current_trace_index) + 1 < n ? info->current_trace_index + 1 : 0;
        updateTraceHeaderBoxAndIndex();
    });
    connect(prevTraceButton, &QPushButton::clicked, this, [this] {
        const InfoPtr info = getInfo();
        const std::size_t n = info->trace_headers.size();
        info->current_trace_index =
            info->current_trace_index > 0 ? info->current_trace_index - 1 : std::uint32_t(n ? n - 1 : 0);
        updateTraceHeaderBoxAndIndex();
    });
    connect(traceIndexInput, &QLineEdit::textEdited, this, [this](const QString& text) {
        const InfoPtr info = getInfo();
        bool ok = false;
        const qlonglong value = text.trimmed().toLongLong(&ok, 10);
        info->current_trace_index =
            ok && value >= 0 && std::size_t(value) < info->trace_headers.size() ? std::uint32_t(value) : 0;
        updateTraceHeaderBoxAndIndex();
    });

    // Live writes of the numeric inputs; text that is no number leaves the record as it is.
    const auto liveInt = [this](QLineEdit* edit, std::int32_t SEGYInfo::*field) {
        connect(edit, &QLineEdit::textEdited, this, [this, field](const QString& text) {
            if (const auto value = toInt(text)) getInfo().get()->*field = *value;
        });
    };
    const auto liveDouble = [this](QLineEdit* edit, double SEGYInfo::*field) {
        connect(edit, &QLineEdit::textEdited, this, [this, field](const QString& text) {
            if (const auto value = toDouble(text)) getInfo().get()->*field = *value;
        });
    };
    liveInt(CDPXInput, &SEGYInfo::inline_no_bidx);
    liveInt(CDPYInput, &SEGYInfo::crossline_no_bidx);
    liveInt(sampleZInput, &SEGYInfo::samples_z);
    liveInt(samplesInlineInput, &SEGYInfo::samples_per_inline);
    liveInt(sampleCrossInput, &SEGYInfo::samples_per_crossline);
    liveInt(inlineOriginInput, &SEGYInfo::inline_min);
    liveInt(inlineEndInput, &SEGYInfo::inline_max);
    liveInt(crosslineOriginInput, &SEGYInfo::crossline_min);
    liveInt(crosslineEndInput, &SEGYInfo::crossline_max);
    liveInt(CDPXInput_2, &SEGYInfo::x_ensemble_bidx);
    liveInt(CDPYInput_2, &SEGYInfo::y_ensemble_bidx);
    liveDouble(originXInput, &SEGYInfo::origin_x);
    liveDouble(originYInput, &SEGYInfo::origin_y);
    liveDouble(originZInput, &SEGYInfo::origin_z);
    liveDouble(stepZInput, &SEGYInfo::sample_interval);
    liveDouble(inlineStepXInput, &SEGYInfo::inline_step_x);
    liveDouble(inlineStepYInput, &SEGYInfo::inline_step_y);
    liveDouble(crossStepXInput, &SEGYInfo::crossline_step_x);
    liveDouble(crossStepYInput, &SEGYInfo::crossline_step_y);
    connect(scalcoInput, &QLineEdit::textEdited, this, [this](const QString& text) {
        const InfoPtr info = getInfo();
        if (const auto value = toDouble(text)) info->coordinate_scaling = *value;
        info->override_coordinate_scaling = true;
    });

    connect(lineByteCheckBox, &QCheckBox::toggled, this, [this](bool on) {
        CDPXInput->setEnabled(on);
        CDPYInput->setEnabled(on);
    });
    connect(byteCoordCheckbox, &QCheckBox::toggled, this, [this](bool on) {
        CDPXInput_2->setEnabled(on);
        CDPYInput_2->setEnabled(on);
    });
    const auto flagBox = [this](QCheckBox* box, bool SEGYInfo::*flag, QWidget* unlocks) {
        connect(box, &QCheckBox::toggled, this, [this, flag, unlocks](bool on) {
            getInfo().get()->*flag = on;
            if (unlocks) unlocks->setEnabled(on);
        });
    };
    flagBox(override_dim_z, &SEGYInfo::override_dim_z, sampleZInput);
    flagBox(override_dim_x, &SEGYInfo::override_dim_x, samplesInlineInput);
    flagBox(override_dim_y, &SEGYInfo::override_dim_y, sampleCrossInput);
    flagBox(sampleFormatCheckBox, &SEGYInfo::override_trace_format, sampleFormatComboBox);
    flagBox(scalcoCheckBox, &SEGYInfo::override_coordinate_scaling, scalcoInput);
    flagBox(trwfCheckBox, &SEGYInfo::use_trace_weighting_factor, nullptr);
    flagBox(propIsSignedCheckbox, &SEGYInfo::property_is_signed, nullptr);
    flagBox(tracesMissingCheckbox, &SEGYInfo::traces_missing, nullptr);
    connect(coordFormatCheckBox, &QCheckBox::stateChanged, this, [this](int state) {
        const bool on = state != Qt::Unchecked;
        getInfo()->override_coordinate_format = on;
        coordFormatComboBox->setEnabled(on);
    });
    connect(lilEndianCheckbox, &QCheckBox::toggled, this, [this](bool on) {
        const InfoPtr info = getInfo();
        info->little_endian = on;
        info->override_to_le = on;
    });
    const auto flagGroup = [this](QGroupBox* group, bool SEGYInfo::*flag) {
        connect(group, &QGroupBox::toggled, this, [this, flag](bool on) { getInfo().get()->*flag = on; });
    };
    flagGroup(override_grid_min_max, &SEGYInfo::override_grid_min_max);
    flagGroup(override_o_u_v_w, &SEGYInfo::override_o_u_v_w);
    flagGroup(unitsOverrideGroup, &SEGYInfo::override_units);
    connect(navigationFileCheckbox, &QCheckBox::toggled, getNavigationFile, &QWidget::setEnabled);

    connect(sampleFormatComboBox, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        const InfoPtr info = getInfo();
        info->trace_format = sampleFormatComboBox->itemData(index, Qt::UserRole).toInt();
        info->override_trace_format = true;
    });
    connect(coordFormatComboBox, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        const InfoPtr info = getInfo();
        info->coordinate_format = coordFormatComboBox->itemData(index, Qt::UserRole).toInt();
        info->override_coordinate_format = true;
    });
    connect(orderTracesByComboBox, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        const int order = orderTracesByComboBox->itemData(index, Qt::UserRole).toInt();
        if (order >= 1 && order <= 6) getInfo()->order_trace_by = order;
    });

    connect(AreaUnitsFeetRadioButton, &QRadioButton::toggled, this, [this](bool on) {
        if (!on) return;
        const InfoPtr info = getInfo();
        info->coordinate_unit = 0;
        label_17->setText(QStringLiteral("X [feet]"));
        label_18->setText(QStringLiteral("Y [feet]"));
        if (info->z_axis_domain == 0) label_19->setText(QStringLiteral("Z/T [feet]"));
    });
    connect(AreaUnitsMetersRadioButton, &QRadioButton::toggled, this, [this](bool on) {
        if (!on) return;
        const InfoPtr info = getInfo();
        info->coordinate_unit = 1;
        label_17->setText(QStringLiteral("X [meters]"));
        label_18->setText(QStringLiteral("Y [meters]"));
        if (info->z_axis_domain == 0) label_19->setText(QStringLiteral("Z/T [meters]"));
    });
    connect(depthRadioButton, &QRadioButton::toggled, this, [this](bool on) {
        const InfoPtr info = getInfo();
        if (on) {
            info->z_axis_domain = 0;
            label_19->setText(info->coordinate_unit != 0 ? QStringLiteral("Z/T [meters]") : QStringLiteral("Z/T [feet]"));
        } else {
            info->z_axis_domain = 1;
            label_19->setText(QStringLiteral("Z/T [seconds]"));
        }
    });
    const auto depthUnit = [this](QRadioButton* button, int unit) {
        connect(button, &QRadioButton::toggled, this, [this, unit](bool on) {
            if (on) getInfo()->trace_depth_unit = unit;
        });
    };
    depthUnit(DepthUnitsFeetRadioButton, 0);
    depthUnit(DepthUnitsMetersRadioButton, 1);
    depthUnit(DepthUnitsMillisecondsRadioButton, 3);
    depthUnit(DepthUnitsSecondsRadioButton, 4);
}

void SEGYSettingsDialog::setInputsFromInfo() {
    const InfoPtr info = getInfo();
    m_plotsDialog->plotData(SEGYInfo2TraceData(*info));
    const auto num = [](auto value) { return QString::number(value); };
    if (!lineByteCheckBox->isChecked()) {
        CDPXInput->setText(num(info->inline_no_bidx));
        CDPYInput->setText(num(info->crossline_no_bidx));
    }
    sampleZInput->setText(num(info->samples_z));
    samplesInlineInput->setText(num(info->samples_per_inline));
    sampleCrossInput->setText(num(info->samples_per_crossline));
    inlineOriginInput->setText(num(info->inline_min));
    inlineEndInput->setText(num(info->inline_max));
    crosslineOriginInput->setText(num(info->crossline_min));
    crosslineEndInput->setText(num(info->crossline_max));
    if (!byteCoordCheckbox->isChecked()) {
        CDPXInput_2->setText(num(info->x_ensemble_bidx));
        CDPYInput_2->setText(num(info->y_ensemble_bidx));
    }
    if (!override_o_u_v_w->isChecked()) {
        const auto fixed = [](double v, int decimals) { return QString::number(v, 'f', decimals); };
        originXInput->setText(fixed(info->origin_x, 3));
        originYInput->setText(fixed(info->origin_y, 3));
        originZInput->setText(fixed(info->origin_z, 3));
        stepZInput->setText(QString::number(info->sample_interval, 'g', 6));
        inlineStepXInput->setText(fixed(info->inline_step_x, 4));
        inlineStepYInput->setText(fixed(info->inline_step_y, 4));
        crossStepXInput->setText(fixed(info->crossline_step_x, 4));
        crossStepYInput->setText(fixed(info->crossline_step_y, 4));
        inlineEndXInput->setText(fixed(info->inline_end_x, 3));
        inlineEndYInput->setText(fixed(info->inline_end_y, 3));
        crossEndXInput->setText(fixed(info->crossline_end_x, 3));
        crossEndYInput->setText(fixed(info->crossline_end_y, 3));
    }
    selectCode(sampleFormatComboBox, info->trace_format);
    if (scalcoCheckBox->isChecked())
        readDouble(scalcoInput, info->coordinate_scaling);
    else
        scalcoInput->setText(QString::number(info->coordinate_scaling, 'g', 6));
    if (!coordFormatCheckBox->isChecked()) selectCode(coordFormatComboBox, info->coordinate_format);
    // Copies first: the handlers of the check boxes write the record while it is read.
    const bool isSigned = info->property_is_signed, missing = info->traces_missing, le = info->little_endian;
    propIsSignedCheckbox->setChecked(isSigned);
    tracesMissingCheckbox->setChecked(missing);
    lilEndianCheckbox->setChecked(le);
    headerList->setPlainText(local8Bit(info->header_text));
    binHeaderBox->setPlainText(local8Bit(info->binary_header_text));
    updateTraceHeaderBoxAndIndex();
    if (info->z_axis_domain == 0) {
        label_19->setText(info->coordinate_unit != 0 ? QStringLiteral("Z/T [meters]") : QStringLiteral("Z/T [feet]"));
        depthRadioButton->setChecked(true);
    } else if (info->z_axis_domain == 1) {
        label_19->setText(QStringLiteral("Z/T [seconds]"));
        timeRadioButton->setChecked(true);
    }
    if (info->coordinate_unit == 0) {
        label_17->setText(QStringLiteral("X [feet]"));
        label_18->setText(QStringLiteral("Y [feet]"));
        AreaUnitsFeetRadioButton->setChecked(true);
    } else if (info->coordinate_unit == 1) {
        label_17->setText(QStringLiteral("X [meters]"));
        label_18->setText(QStringLiteral("Y [meters]"));
        AreaUnitsMetersRadioButton->setChecked(true);
    } else if (info->coordinate_unit >= 2 && info->coordinate_unit <= 4) {
        throw exceptions::KYRRuntimeException("Cannot handle KM, ms, s. Aborting.", 1);
    }
}

void SEGYSettingsDialog::setInfoFromInputs() {
    const InfoPtr info = getInfo();
    if (lineByteCheckBox->isChecked()) {
        readInt(CDPXInput, info->inline_no_bidx);
        readInt(CDPYInput, info->crossline_no_bidx);
    }
    if (override_dim_x->isChecked()) readInt(samplesInlineInput, info->samples_per_inline);
    if (override_dim_y->isChecked()) readInt(sampleCrossInput, info->samples_per_crossline);
    if (override_dim_z->isChecked()) readInt(sampleZInput, info->samples_z);
    if (override_grid_min_max->isChecked()) {
        readInt(inlineOriginInput, info->inline_min);
        readInt(crosslineOriginInput, info->crossline_min);
        readInt(inlineEndInput, info->inline_max);
        readInt(crosslineEndInput, info->crossline_max);
    }
    if (byteCoordCheckbox->isChecked()) {
        readInt(CDPXInput_2, info->x_ensemble_bidx);
        readInt(CDPYInput_2, info->y_ensemble_bidx);
    }
    if (override_o_u_v_w->isChecked()) {
        readDouble(originXInput, info->origin_x);
        readDouble(originYInput, info->origin_y);
        readDouble(originZInput, info->origin_z);
        readDouble(stepZInput, info->sample_interval);
        readDouble(inlineStepXInput, info->inline_step_x);
        readDouble(inlineStepYInput, info->inline_step_y);
        readDouble(crossStepXInput, info->crossline_step_x);
        readDouble(crossStepYInput, info->crossline_step_y);
    }
    if (navigationFileCheckbox->isChecked()) info->navigation_file = navigationFilePath->text().toUtf8().toStdString();
    info->use_navigation_file = navigationFileCheckbox->isChecked();
    info->override_dim_x = override_dim_x->isChecked();
    info->override_dim_y = override_dim_y->isChecked();
    info->override_dim_z = override_dim_z->isChecked();
    info->override_grid_min_max = override_grid_min_max->isChecked();
    info->override_o_u_v_w = override_o_u_v_w->isChecked();
    info->override_coordinate_format = coordFormatCheckBox->isChecked();
    info->override_trace_format = sampleFormatCheckBox->isChecked();
    info->override_coordinate_scaling = scalcoCheckBox->isChecked();
    const int order = orderTracesByComboBox->currentData(Qt::UserRole).toInt();
    if (order >= 1 && order <= 6) info->order_trace_by = order;
    if (unitsOverrideGroup->isChecked()) {
        info->override_units = true;
        info->z_axis_domain = depthRadioButton->isChecked() ? 0 : 1;
        depth_unit_from_buttons();
        if (AreaUnitsFeetRadioButton->isChecked())
            info->coordinate_unit = 0;
        else if (AreaUnitsMetersRadioButton->isChecked())
            info->coordinate_unit = 1;
    } else {
        info->override_units = false;
    }
}

void SEGYSettingsDialog::depth_unit_from_buttons() {
    const InfoPtr info = getInfo();
    if (DepthUnitsFeetRadioButton->isChecked())
        info->trace_depth_unit = 0;
    else if (DepthUnitsMetersRadioButton->isChecked())
        info->trace_depth_unit = 1;
    else if (DepthUnitsSecondsRadioButton->isChecked())
        info->trace_depth_unit = 4;
    else if (DepthUnitsMillisecondsRadioButton->isChecked())
        info->trace_depth_unit = 3;
}

void SEGYSettingsDialog::resetCheckBoxes() {
    for (QCheckBox* box : {scalcoCheckBox, propIsSignedCheckbox, tracesMissingCheckbox, lilEndianCheckbox,
                           sampleFormatCheckBox, coordFormatCheckBox, override_dim_x, override_dim_y, override_dim_z})
        box->setChecked(false);
    override_grid_min_max->setChecked(false);
    override_o_u_v_w->setChecked(false);
    lineByteCheckBox->setChecked(false);
    byteCoordCheckbox->setChecked(false);
    navigationFileCheckbox->setChecked(false);
    unitsOverrideGroup->setChecked(false);
    dimensionalitySelection->setCurrentIndex(0);
}

void SEGYSettingsDialog::rescan(bool withSettings) {
    const InfoPtr info = getInfo();
    if (withSettings) {
        setInfoFromInputs();
    } else {
        resetCheckBoxes();
        orderTracesByComboBox->setCurrentIndex(0);
    }
    // The work holds its own reference, so the record outlives the task; it is overwritten in
    // place because the geometry and the caller share it.
    const Task::RunMethod work = [info, withSettings] {
        const InfoPtr scanned = withSettings ? ClientUtils::NetworkInterface::ParseSEGYHeaderWithOptions(info)
                                             : ClientUtils::NetworkInterface::ParseSEGYHeader(info->file_path);
        if (!scanned) throw exceptions::KYRRuntimeException("The SEG-Y scan returned no result.");
        *info = *scanned;
    };
    QPointer<SEGYSettingsDialog> self(this);
    TaskManager::getInstance()->RunAsynchron(
        tr("Parse SEGY"), work,
        [self](const boost::any&) {
            if (self) self->setInputsFromInfo();
        },
        true, true, false, 0);
}

void SEGYSettingsDialog::updateTraceHeaderBoxAndIndex() {
    const InfoPtr info = getInfo();
    const std::uint32_t index = info->current_trace_index;
    const bool any = !info->trace_headers.empty();
    // A record without trace headers shows empty boxes and offers no browsing.
    nextTraceButton->setEnabled(any);
    prevTraceButton->setEnabled(any);
    traceIndexInput->setEnabled(any);
    QScrollBar* bar = traceHeaderBox->verticalScrollBar();
    const int position = bar->value();
    const bool valid = index < info->trace_headers.size() && info->trace_headers[index];
    traceHeaderBox->setPlainText(valid ? local8Bit(info->trace_headers[index]->StringifyByteOrder()) : QString());
    bar->setValue(position);
    traceIndexInput->setText(any ? QString::number(index) : QString());
}

void SEGYSettingsDialog::chooseNavigationFile() {
    FileRequest request;
    request.kind = FileRequest::OpenFile;
    request.parent = this;
    request.caption = tr("Choose navigation file.");
    request.directory = Catalog::getInstance()->getLastUsedSaveToPath();
    request.filter = QStringLiteral("All supported (*.vs *.pl *.shp *.sfs )");
    const QString path = Prompter::instance().file(request);
    const InfoPtr info = getInfo();
    info->navigation_file = path.toUtf8().toStdString();
    navigationFilePath->setText(path);
    info->use_navigation_file = true;
}

}  // namespace KYR::ClientGUI
