// The SEG-Y settings dialog: the inputs' number checks and choices, the live writes of each control
// into the geometry's record, the refresh (record to controls), the acceptance fill (controls to
// record), the rescans and the trace header browsing. The form is segy_settings.ui.

#include "kyr_gui/sections/segy_settings.h"
#include "kyr_gui/frame/server_wait.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/sections/segy_plots.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/frame/window_fit.h"

#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/network_interface.h"

#include <QDoubleValidator>
#include <QIntValidator>
#include <QLineEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTextEdit>

#include <limits>
#include <optional>

namespace KYR::ClientGUI {

namespace {

using ClientUtils::SEGYInfo;
using InfoPtr = boost::shared_ptr<SEGYInfo>;

/// The C locale without group separators, so that "," is refused rather than taken as one.
QLocale plainNumbers() {
    QLocale locale = QLocale::c();
    // The reject option concerns reading and the omit option writing, so text produced with this
    // locale is also accepted by it.
    locale.setNumberOptions(QLocale::RejectGroupSeparator | QLocale::OmitGroupSeparator);
    return locale;
}

/// The edit takes base-10 32-bit integers only.
void acceptIntegers(QLineEdit* edit) {
    // The validator is a child of the edit and goes with it. The bounds match the 32-bit fields of
    // the record, so a number that is accepted also fits.
    auto* validator = new QIntValidator(std::numeric_limits<std::int32_t>::min(),
                                        std::numeric_limits<std::int32_t>::max(), edit);
    validator->setLocale(plainNumbers());
    edit->setValidator(validator);
}

/// The edit takes numbers with "." as decimal separator only.
void acceptNumbers(QLineEdit* edit) {
    auto* validator = new QDoubleValidator(edit);
    validator->setLocale(plainNumbers());
    // Lets the user type an exponent. This is needed because the refresh itself writes small
    // sample intervals that way, for example 1.25e-05.
    validator->setNotation(QDoubleValidator::ScientificNotation);
    edit->setValidator(validator);
}

/// The integer in the text; nothing when the text is not a whole base-10 32-bit integer (an
/// empty box while typing, for instance), so that the record keeps its value.
std::optional<std::int32_t> toInt(const QString& text) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    if (!ok) return std::nullopt;
    return value;
}

// Counterpart of toInt for decimal numbers: the decimal separator is the point whatever the system
// locale, and text that is no number gives no value.
std::optional<double> toDouble(const QString& text) {
    bool ok = false;
    const double value = QLocale::c().toDouble(text.trimmed(), &ok);
    if (!ok) return std::nullopt;
    return value;
}

// Leaves the field as it was when the text is not an integer, so an emptied box cannot put a zero
// into the record. readDouble does the same for decimal numbers.
void readInt(const QLineEdit* edit, std::int32_t& field) {
    if (const auto value = toInt(edit->text())) field = *value;
}

void readDouble(const QLineEdit* edit, double& field) {
    if (const auto value = toDouble(edit->text())) field = *value;
}

// A choice of a combo box: the text shown and the code stored in the record. The code travels as
// item data, so entries are found by code and not by their position.
struct FormatEntry {
    const char* text;
    int code;
};
// Used for the samples and for the coordinates alike. The codes are those of the SEG-Y data sample
// format field.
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
// The first entry has to stay the default, because a rescan without settings selects index 0. The
// codes run from 1 to 6, and the same range is tested in connectFormatChoices and
// setInfoFromInputs; a new code needs both tests widened.
constexpr FormatEntry kTraceOrders[] = {
    {"Default", 1},         {"Trace Sequence On Line", 2}, {"Trace Sequence In File", 3},
    {"File Record No.", 4}, {"Trace No.", 5},              {"Trace No In Ensemble", 6},
};
constexpr FormatEntry kGeometryKinds[] = {
    {"3D-SEGY Geometry", 3},
    {"2D-SEGY Geometry", 2},
    {"4D-SEGY Geometry", 4},
};

// Selects the entry with the given code; an unknown code leaves the selection alone. Setting the
// index from code does not emit activated, so the handlers that write the record and its override
// flags stay quiet.
void selectCode(QComboBox* box, int code) {
    const int index = box->findData(code, Qt::UserRole);
    if (index >= 0) box->setCurrentIndex(index);
}

/// A sample interval in general notation with six significant digits: 12.5 µs reads 1.25e-05.
QString intervalText(double value) { return QString::number(value, 'g', 6); }

// Passes the length explicitly, so a zero byte inside a header does not end the text early.
QString local8Bit(const std::string& text) { return QString::fromLocal8Bit(text.data(), int(text.size())); }

}  // namespace

// The order of the steps matters: the combo boxes are filled before the refresh looks up codes in
// them, and the handlers are connected before it, so that check boxes it switches also update what
// depends on them. The constructor throws if the geometry has no SEG-Y settings or its coordinate
// unit cannot be handled.
SEGYSettingsDialog::SEGYSettingsDialog(QWidget* parent, boost::shared_ptr<Geometry::ClientGeometry> geometry,
                                       bool is2DLine)
    : QDialog(parent), m_geometry(std::move(geometry)) {
    // Refuse before anything is built: the record must exist for every handler.
    getInfo();
    // Created before the rest, because connectButtons connects to it and the first refresh already
    // sends it the traces.
    m_plotsDialog = new SegySettingsPlotsDialog(this);
    setupUi(this);
    prepareInputs();
    connectInputs();

    setInputsFromInfo();

    // Hidden controls are still filled, connected and reset with the others; they are merely not
    // offered to the user.
    trwfCheckBox->hide();
    propIsSignedCheckbox->hide();
    tracesMissingCheckbox->hide();
    dimensionalitySelection->hide();
    const InfoPtr info = getInfo();
    // A 2D line has no crossline direction or grid, so those inputs are locked. For other data the
    // navigation file controls are hidden instead. Either way the record's dimensionality is fixed
    // here and not taken from the hidden selection box.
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
    // depth_unit_from_buttons still reads these buttons although they are hidden.
    for (QWidget* w : std::initializer_list<QWidget*>{DepthUnitsFeetRadioButton, DepthUnitsMetersRadioButton,
                                                      DepthUnitsSecondsRadioButton, DepthUnitsMillisecondsRadioButton})
        w->hide();
    splitter->setSizes({200, 312});
    FitWindowToScreen(this);
}

// Returns the record shared with the geometry and not a copy, so writing through the pointer
// changes the geometry's settings at once. The result is never null: a missing geometry, one of
// another type or one without settings throws.
boost::shared_ptr<ClientUtils::SEGYInfo> SEGYSettingsDialog::getInfo() const {
    const auto* file = dynamic_cast<const Geometry::FileWrappingGeometry*>(m_geometry.get());
    if (!file || !file->segySettings)
        throw exceptions::KYRRuntimeException("The geometry holds no SEG-Y settings.");
    return file->segySettings;
}

// Brings the controls up to date after the record was changed from outside the dialog.
void SEGYSettingsDialog::SegyInfoChanged() { setInputsFromInfo(); }

// Sets up validators, fonts and choices. It has to run before the first setInputsFromInfo, which
// selects combo box entries by code.
void SEGYSettingsDialog::prepareInputs() {
    for (QLineEdit* edit : {CDPXInput, CDPYInput, sampleZInput, samplesInlineInput, sampleCrossInput, CDPXInput_2, CDPYInput_2})
        acceptIntegers(edit);
    for (QLineEdit* edit : {originXInput, originYInput, originZInput, stepZInput, inlineStepXInput, inlineStepYInput,
                            crossStepXInput, crossStepYInput, inlineEndXInput, inlineEndYInput, crossEndXInput,
                            crossEndYInput, scalcoInput})
        acceptNumbers(edit);
    headerList->setFontFamily(QStringLiteral("Sans Serif"));
    // A fixed-width font keeps the columns of the header dumps aligned.
    for (QTextEdit* box : {binHeaderBox, traceHeaderBox}) box->setFontFamily(QStringLiteral("Liberation Mono"));
    for (const auto& entry : kSampleFormats) {
        // The second argument becomes the item's UserRole data, which selectCode and the activated
        // handlers use.
        sampleFormatComboBox->addItem(QString::fromLatin1(entry.text), entry.code);
        coordFormatComboBox->addItem(QString::fromLatin1(entry.text), entry.code);
    }
    for (const auto& entry : kGeometryKinds) dimensionalitySelection->addItem(QString::fromLatin1(entry.text), entry.code);
    for (const auto& entry : kTraceOrders) orderTracesByComboBox->addItem(QString::fromLatin1(entry.text), entry.code);
}

void SEGYSettingsDialog::connectInputs() {
    connectButtons();
    connectTraceBrowsing();
    connectNumberInputs();
    connectOverrideSwitches();
    connectFormatChoices();
    connectUnitChoices();
}

void SEGYSettingsDialog::connectButtons() {
    // The record is brought up to date before the dialog closes, so the caller finds the final
    // settings in it as soon as the dialog reports acceptance.
    connect(buttonBox, &QDialogButtonBox::accepted, this, [this] {
        setInfoFromInputs();
        accept();
    });
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The two buttons differ in the flag alone: true scans with the current inputs, false drops
    // them and scans the file afresh.
    connect(btnRescan, &QPushButton::clicked, this, [this] { rescan(true); });
    connect(btnRescanDefault, &QPushButton::clicked, this, [this] { rescan(false); });
    connect(btnRescanAll, &QPushButton::clicked, this, [this] {
        // Stores the inputs first, so the record already holds them when the signal goes out.
        setInfoFromInputs();
        emit RescanAllSegyWithInfo();
    });
    connect(getNavigationFile, &QPushButton::clicked, this, [this] { chooseNavigationFile(); });
    // Plain show, not exec, so the plots stay open beside the settings and follow each refresh.
    connect(showPlotButton, &QPushButton::clicked, m_plotsDialog, &QWidget::show);
}

// The three handlers change current_trace_index in the record and then redraw from it. They keep
// the index below the number of headers, or at 0 when there are none.
void SEGYSettingsDialog::connectTraceBrowsing() {
    connect(nextTraceButton, &QPushButton::clicked, this, [this] {
        const InfoPtr info = getInfo();
        const std::size_t n = info->trace_headers.size();
        // Wraps at the end: with 3 headers, index 1 goes to 2 and index 2 goes to 0.
        info->current_trace_index = std::size_t(info->current_trace_index) + 1 < n ? info->current_trace_index + 1 : 0;
        updateTraceHeaderBoxAndIndex();
    });
    connect(prevTraceButton, &QPushButton::clicked, this, [this] {
        const InfoPtr info = getInfo();
        const std::size_t n = info->trace_headers.size();
        // Wraps at the start: with 3 headers, index 0 goes to 2. Without headers it stays 0, as n
        // - 1 would wrap to a huge number.
        info->current_trace_index =
            info->current_trace_index > 0 ? info->current_trace_index - 1 : std::uint32_t(n ? n - 1 : 0);
        updateTraceHeaderBoxAndIndex();
    });
    // Listens to textEdited, which typing emits but setText does not, so the redraw can write the
    // index back into the box without calling this handler again.
    connect(traceIndexInput, &QLineEdit::textEdited, this, [this](const QString& text) {
        const InfoPtr info = getInfo();
        bool ok = false;
        const qlonglong value = text.trimmed().toLongLong(&ok, 10);
        // Anything that is not a valid index selects the first trace: with 10 headers, 7 stays 7,
        // while 12, -1 or an empty box become 0.
        info->current_trace_index =
            ok && value >= 0 && std::size_t(value) < info->trace_headers.size() ? std::uint32_t(value) : 0;
        updateTraceHeaderBoxAndIndex();
    });
}

// Uses textEdited, so only typing writes the record. This protects precision: a refresh shows an
// origin of 1234.56789 as 1234.568, and the record keeps all its digits because setText does not
// trigger the write.
void SEGYSettingsDialog::connectNumberInputs() {
    // Live writes of the numeric inputs; text that is no number leaves the record as it is.
    const auto liveInt = [this](QLineEdit* edit, std::int32_t SEGYInfo::*field) {
        connect(edit, &QLineEdit::textEdited, this, [this, field](const QString& text) {
            // The record is fetched at each edit rather than captured, so the write goes to the
            // one the geometry holds at that moment.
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
        // Typing a factor marks the scaling as overridden at once, in the same flag that
        // scalcoCheckBox controls.
        info->override_coordinate_scaling = true;
    });
}

// Connects the switches that let the user override scanned values. These use toggled, which also
// fires when code changes a box, so resetCheckBoxes clears the flags in the record and locks the
// inputs again without further steps.
void SEGYSettingsDialog::connectOverrideSwitches() {
    // This switch and the next have no flag in the record. They unlock their inputs, and while
    // they are on, a refresh leaves the typed byte positions alone.
    connect(lineByteCheckBox, &QCheckBox::toggled, this, [this](bool on) {
        CDPXInput->setEnabled(on);
        CDPYInput->setEnabled(on);
    });
    connect(byteCoordCheckbox, &QCheckBox::toggled, this, [this](bool on) {
        CDPXInput_2->setEnabled(on);
        CDPYInput_2->setEnabled(on);
    });
    // Ties a check box to a flag of the record and, if given, to the input that it unlocks. A null
    // pointer stands for a box without an input.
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
        // Any state other than unchecked counts as on.
        const bool on = state != Qt::Unchecked;
        getInfo()->override_coordinate_format = on;
        coordFormatComboBox->setEnabled(on);
    });
    connect(lilEndianCheckbox, &QCheckBox::toggled, this, [this](bool on) {
        const InfoPtr info = getInfo();
        // One box sets both the byte order and its override, so the two flags get the same value
        // here.
        info->little_endian = on;
        info->override_to_le = on;
    });
    const auto flagGroup = [this](QGroupBox* group, bool SEGYInfo::*flag) {
        connect(group, &QGroupBox::toggled, this, [this, flag](bool on) { getInfo().get()->*flag = on; });
    };
    flagGroup(override_grid_min_max, &SEGYInfo::override_grid_min_max);
    flagGroup(override_o_u_v_w, &SEGYInfo::override_o_u_v_w);
    flagGroup(unitsOverrideGroup, &SEGYInfo::override_units);
    // Unlocks the choice of a file only; the record learns about it from chooseNavigationFile or
    // setInfoFromInputs.
    connect(navigationFileCheckbox, &QCheckBox::toggled, getNavigationFile, &QWidget::setEnabled);
}

// The activated signal comes from a choice by the user and not from setCurrentIndex. Filling the
// boxes from the record therefore does not mark a format as overridden.
void SEGYSettingsDialog::connectFormatChoices() {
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
        // Item data that is missing converts to 0 and is refused by this range.
        if (order >= 1 && order <= 6) getInfo()->order_trace_by = order;
    });
}

// Keeps the unit codes in the record and the axis labels in step. The vertical label depends on
// two choices: in the depth domain it shows the coordinate unit, in the time domain it shows
// seconds.
void SEGYSettingsDialog::connectUnitChoices() {
    connect(AreaUnitsFeetRadioButton, &QRadioButton::toggled, this, [this](bool on) {
        // Switching radio buttons fires toggled twice, once for the button that goes off. Only the
        // one that goes on may write.
        if (!on) return;
        const InfoPtr info = getInfo();
        info->coordinate_unit = 0;
        label_17->setText(QStringLiteral("X [feet]"));
        label_18->setText(QStringLiteral("Y [feet]"));
        // With a time axis the vertical label stays at seconds whatever the coordinate unit is.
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
    // Handles both directions, since the time button gets no handler here: depth going off means
    // that time was chosen.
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
    // The codes 0, 1, 3 and 4 have to agree with those in depth_unit_from_buttons.
    depthUnit(DepthUnitsFeetRadioButton, 0);
    depthUnit(DepthUnitsMetersRadioButton, 1);
    depthUnit(DepthUnitsMillisecondsRadioButton, 3);
    depthUnit(DepthUnitsSecondsRadioButton, 4);
}

// Copies the record into the controls after construction, after a rescan and when SegyInfoChanged
// is called. Groups whose override switch is on keep the user's text, so a rescan does not wipe
// what was typed there; the other inputs show the record.
void SEGYSettingsDialog::setInputsFromInfo() {
    const InfoPtr info = getInfo();
    m_plotsDialog->plotData(SEGYInfo2TraceData(*info));
    const auto num = [](auto value) { return QString::number(value); };
    if (!lineByteCheckBox->isChecked()) {
        CDPXInput->setText(num(info->inline_no_bidx));
        CDPYInput->setText(num(info->crossline_no_bidx));
    }
    // The dimensions are written whether or not their override boxes are ticked, unlike the byte
    // positions and the origin.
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
        // Significant digits instead of fixed decimals, since an interval of 0.0000125 would read
        // 0.0000 with four decimals.
        stepZInput->setText(intervalText(info->sample_interval));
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
    // The one place where the refresh runs the other way: while the factor is overridden, the
    // typed value goes back into the record, which a scan may just have replaced. Otherwise the
    // input shows the record's factor.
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
        // The label is set here as well as in the button's handler, because setChecked emits
        // nothing when the button is already in that state. The same holds for the coordinate
        // labels below.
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

// Copies the controls into the record before acceptance and before a rescan with settings. Values
// are read only where their override is on; the others just display the record, partly rounded,
// and reading them back would lose digits.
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
    // The path in the record changes only when the box is ticked, while the flag below is written
    // in both cases. Unticking therefore keeps the stored path but stops its use.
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
    // Without a selection the data converts to 0, which the range test refuses, so the record
    // keeps its order.
    const int order = orderTracesByComboBox->currentData(Qt::UserRole).toInt();
    if (order >= 1 && order <= 6) info->order_trace_by = order;
    if (unitsOverrideGroup->isChecked()) {
        info->override_units = true;
        info->z_axis_domain = depthRadioButton->isChecked() ? 0 : 1;
        depth_unit_from_buttons();
        // If neither button is checked, the record keeps its coordinate unit.
        if (AreaUnitsFeetRadioButton->isChecked())
            info->coordinate_unit = 0;
        else if (AreaUnitsMetersRadioButton->isChecked())
            info->coordinate_unit = 1;
    } else {
        info->override_units = false;
    }
}

// Writes the code of the checked button. With none checked the record keeps its depth unit.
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

// Takes back the overrides. Boxes that change state run their toggled handlers, which clear the
// flags in the record and lock the inputs. It also opens the way for the next refresh, which would
// otherwise keep the user's text in groups that are still ticked.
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

// Scans the file again and replaces the content of the record. With settings, the inputs are
// stored first and guide the scan; without them, the overrides are dropped and the scan starts
// from the file path alone.
void SEGYSettingsDialog::rescan(bool withSettings) {
    const InfoPtr info = getInfo();
    if (withSettings) {
        setInfoFromInputs();
    } else {
        resetCheckBoxes();
        // This emits no activated signal, so the order in the record does not change here. That
        // makes no difference to the scan, which receives nothing but the path.
        orderTracesByComboBox->setCurrentIndex(0);
    }
    // The work holds its own reference, so the record outlives the task; it is overwritten in
    // place because the geometry and the caller share it.
    const Task::RunMethod work = [info, withSettings] {
        const InfoPtr scanned = withSettings ? ClientUtils::NetworkInterface::ParseSEGYHeaderWithOptions(info)
                                             : ClientUtils::NetworkInterface::ParseSEGYHeader(info->file_path);
        // Checked before the assignment, so an empty result leaves the record as it was.
        if (!scanned) throw exceptions::KYRRuntimeException("The SEG-Y scan returned no result.");
        *info = *scanned;
    };
    // The work writes the record in place: the inputs are set from it once the work has ended,
    // stopped or not; a failed scan is told.
    const QString label = tr("Parse SEGY");
    callServerThen(
        this, label, work,
        [this, label](const ServerAnswer& answer) {
            // The inputs are refreshed after a failure too, since resetCheckBoxes or
            // setInfoFromInputs may have changed the record before the scan.
            if (answer.error) tellCallFailure(label, answer);
            setInputsFromInfo();
        },
        ServerCallOptions{.blocking = true, .answerAtWorkEnd = true});
}

// Shows the header at current_trace_index and the index itself. It is the common end of the three
// browsing handlers and of each refresh.
void SEGYSettingsDialog::updateTraceHeaderBoxAndIndex() {
    const InfoPtr info = getInfo();
    const std::uint32_t index = info->current_trace_index;
    const bool any = !info->trace_headers.empty();
    // A record without trace headers shows empty boxes and offers no browsing.
    nextTraceButton->setEnabled(any);
    prevTraceButton->setEnabled(any);
    traceIndexInput->setEnabled(any);
    QScrollBar* bar = traceHeaderBox->verticalScrollBar();
    // Replacing the text scrolls the box to the top. Restoring the position lets the user watch
    // the same header field while stepping from trace to trace.
    const int position = bar->value();
    // An index can be in range and still have no header behind it. The box is then empty, but the
    // index stays visible and browsing goes on.
    const bool valid = index < info->trace_headers.size() && info->trace_headers[index];
    traceHeaderBox->setPlainText(valid ? local8Bit(info->trace_headers[index]->StringifyByteOrder()) : QString());
    bar->setValue(position);
    // setText does not emit textEdited, so this does not call the index handler again.
    traceIndexInput->setText(any ? QString::number(index) : QString());
}

// Asks for the file and stores the path in the record and in the text box together. Both need it,
// because setInfoFromInputs later reads the path back from the text box.
void SEGYSettingsDialog::chooseNavigationFile() {
    FileRequest request;
    request.kind = FileRequest::OpenFile;
    request.parent = this;
    request.caption = tr("Choose navigation file.");
    request.directory = Catalog::getInstance()->getLastUsedSaveToPath();
    request.filter = QStringLiteral("All supported (*.vs *.pl *.shp *.sfs )");
    const QString path = Prompter::instance().file(request);
    const InfoPtr info = getInfo();
    // Stored as UTF-8, the same form in which setInfoFromInputs writes it, so both ways give the
    // same bytes for a path with special characters.
    info->navigation_file = path.toUtf8().toStdString();
    navigationFilePath->setText(path);
    info->use_navigation_file = true;
}

}  // namespace KYR::ClientGUI
