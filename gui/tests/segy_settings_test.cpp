// The SEG-Y settings dialog over a self-made record: the record shown in the controls and the
// controls written back (live and on OK) as tables, numeric inputs that take numbers only, the
// refusal of units it cannot show, trace header browsing and the rescans through a scripted reader.

#include "kyr_gui/sections/segy_settings.h"
#include "kyr_gui/frame/task.h"

#include "screenshot_support.h"
#include "support.h"

#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/network_interface.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <QTextEdit>

#include <functional>
#include <mutex>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::waitFor;
namespace ex = KYR::exceptions;
namespace G = KYR::Geometry;

// Sets the two line numbers and leaves the rest of the header as constructed. The shifts 24, 16, 8
// and 0 put the highest byte first, and locations count from 1: inline 100 at location 189 fills
// bytes[188] to bytes[191] and ends with the value 100 in bytes[191].
SEGYTraceHeaderPtr traceHeader(std::int32_t inlineNo, std::int32_t crosslineNo) {
    auto header = boost::make_shared<SEGYTraceHeader>();
    const auto put = [&](int byteLocation, std::int32_t value) {
        for (int i = 0; i < 4; ++i) header->bytes[std::size_t(byteLocation - 1 + i)] = std::uint8_t(std::uint32_t(value) >> (24 - 8 * i));
    };
    put(189, inlineNo);
    put(193, crosslineNo);
    return header;
}

/// A scanned record of a small volume with `traces` trace headers.
SEGYInfoPtr scannedInfo(int traces) {
    auto info = boost::make_shared<SEGYInfo>();
    info->samples_z = 50;
    // The counts agree with the ranges below: 4 samples per inline are crosslines 200 to 203, and
    // 3 per crossline are inlines 100 to 102.
    info->samples_per_inline = 4;
    info->samples_per_crossline = 3;
    // Has more decimals than the dialog shows, so a test can tell the untouched value from one
    // read back out of the input, which is 1000.123.
    info->origin_x = 1000.12345;
    info->origin_y = 2000.5;
    info->origin_z = -10;
    info->inline_step_x = 12.5;
    info->crossline_step_y = 25.25;
    info->inline_end_x = 1037.5;
    info->sample_interval = 0.004;
    info->z_axis_domain = 1;
    info->coordinate_unit = 1;
    info->inline_min = 100;
    info->inline_max = 102;
    info->crossline_min = 200;
    info->crossline_max = 203;
    info->trace_format = 5;
    info->coordinate_format = 3;
    info->coordinate_scaling = -100;
    info->header_text = "C01 self-made test volume";
    info->binary_header_text = "3217-3218 Sample interval: 4000";
    // The file need not exist, because the scripted reader answers scans without opening anything.
    info->file_path = "/nowhere/volume.sgy";
    // Four traces make an inline, so trace 5 is inline 101, crossline 201. With 0 the record has
    // no headers at all, a case the browsing test needs.
    for (int i = 0; i < traces; ++i) info->trace_headers.push_back(traceHeader(100 + i / 4, 200 + i % 4));
    return info;
}

// The geometry shares the record with the caller, so what the dialog writes is visible through the
// test's own pointer. A null `info` gives an empty path and no settings, which the dialog must
// refuse.
boost::shared_ptr<G::FileWrappingGeometry> geometryWith(const SEGYInfoPtr& info) {
    auto geometry = boost::make_shared<G::FileWrappingGeometry>();
    geometry->filePath = info ? info->file_path : std::string();
    geometry->segySettings = info;
    return geometry;
}

/// A reader whose scans the test scripts; it remembers the settings it was given.
class ScriptedSegyReader : public FileOperations {
public:
    // Decides the outcome of both kinds of scan: it gets null for a default scan and the given
    // settings otherwise, and may throw to play a failing file. A test must set it before it
    // clicks a rescan button, since calling an empty std::function throws. The pointer is meant
    // for use during the call.
    std::function<SEGYInfoPtr(const SEGYInfo*)> scan;
    // Guards `given` and `defaultScans` while a scan runs in a task. The tests read both without
    // it, after waiting for the scan's outcome.
    std::mutex mutex;
    // Holds copies, so the result written into the shared record later does not change what a scan
    // was given: the copy keeps 60 samples when the record already has 61.
    std::vector<SEGYInfo> given;
    int defaultScans = 0;

    SEGYInfoPtr ParseSEGYHeader(const std::string&) override {
        {
            // The lock covers the bookkeeping and is released before the script runs. Counting
            // comes first so that a scan that throws is counted as well.
            std::lock_guard lock(mutex);
            ++defaultScans;
        }
        return scan(nullptr);
    }
    SEGYInfoPtr ParseSEGYHeaderWithOptions(const SEGYInfo& settings) override {
        {
            std::lock_guard lock(mutex);
            // Recorded before the script runs, so the settings are kept even when the scan throws.
            given.push_back(settings);
        }
        return scan(&settings);
    }
    // Gives a null list; the dialog's rescans go through the two functions above.
    ParsedFeatureHeaderListPtr ParseGeneralFeatureHeader(const std::string&, int, G::GeometryTypes) override {
        return {};
    }
};

// Puts a fresh scripted reader in place of the installed file operations for each test and
// restores the earlier ones afterwards, so neither scripts nor counts carry over from one test to
// the next.
class SegySettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        reader = std::make_shared<ScriptedSegyReader>();
        previous = FileOperations::install(reader);
    }
    void TearDown() override {
        // Tasks must end before the reader is swapped back, or a late scan could run against the
        // restored file operations while the test's objects go away.
        waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; });
        FileOperations::install(previous);
    }
    // Types as a user does: key presses pass through the input's validator and count as edits,
    // while setText() bypasses the validator. The box is emptied first, so the text is what the
    // validator lets through, plus whatever the dialog puts there itself.
    static void type(QLineEdit* edit, const QString& text) {
        edit->clear();
        QTest::keyClicks(edit, text);
    }
    std::shared_ptr<ScriptedSegyReader> reader;
    std::shared_ptr<FileOperations> previous;
};

TEST_F(SegySettingsTest, OnAnEightHundredBySixHundredScreenEveryControlCanBeReached) {
    const auto info = scannedInfo(3);
    SEGYSettingsDialog dialog(nullptr, geometryWith(info), false);
    // It opens no larger than the 800 x 600 test screen, and fits into it.
    const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
    EXPECT_LE(dialog.width(), screen.width());
    EXPECT_LE(dialog.height(), screen.height());
    // A window cannot be resized below its minimum size, so a larger minimum could keep the resize
    // below from reaching 800 by 600.
    EXPECT_LE(dialog.minimumSizeHint().width(), 800);
    EXPECT_LE(dialog.minimumSizeHint().height(), 600);
    dialog.resize(800, 600);
    dialog.show();
    ASSERT_TRUE(waitFor([&] { return dialog.isVisible(); }));
    // Every enabled or disabled control of every tab, once its tab is shown.
    for (int tab = 0; tab < dialog.tabWidget->count(); ++tab) {
        dialog.tabWidget->setCurrentIndex(tab);
        // Lets the newly shown page finish its layout before the positions of its controls are
        // judged.
        QCoreApplication::processEvents();
        for (QWidget* control : dialog.tabWidget->widget(tab)->findChildren<QWidget*>()) {
            // isHidden() finds controls hidden themselves, isVisibleTo() also those inside a
            // hidden container of the page. Disabled controls pass both and are checked.
            if (control->isHidden() || !control->isVisibleTo(dialog.tabWidget->widget(tab))) continue;
            // Check boxes and radio buttons are QAbstractButtons too, so this keeps what a user
            // operates and passes over labels and containers.
            if (!qobject_cast<QAbstractButton*>(control) && !qobject_cast<QLineEdit*>(control) &&
                !qobject_cast<QComboBox*>(control))
                continue;
            EXPECT_TRUE(KYR::ClientGUI::testing::reachable(*control))
                << dialog.tabWidget->tabText(tab).toStdString() << ": " << control->objectName().toStdString();
        }
    }
    // The loop above searches the tab pages, so the rescan buttons and the button box are named
    // here.
    for (QWidget* button : std::initializer_list<QWidget*>{dialog.btnRescan, dialog.btnRescanDefault, dialog.btnRescanAll,
                                                           dialog.buttonBox})
        EXPECT_TRUE(KYR::ClientGUI::testing::reachable(*button)) << button->objectName().toStdString();
}

TEST_F(SegySettingsTest, RefreshShowsTheRecordInTheControls) {
    const auto info = scannedInfo(3);
    SEGYSettingsDialog dialog(nullptr, geometryWith(info), false);
    EXPECT_EQ(dialog.getInfo().get(), info.get());  // the geometry's own record, no copy

    struct Shown {
        QLineEdit* edit;
        const char* text;
    };
    // Origins and ends show three decimals (1000.12345 becomes 1000.123) and steps four, while the
    // sample interval keeps its short form. The byte locations 189, 193, 181 and 185 are the
    // record's own defaults, as scannedInfo() sets none.
    const Shown shown[] = {
        {dialog.CDPXInput, "189"},          {dialog.CDPYInput, "193"},         {dialog.sampleZInput, "50"},
        {dialog.samplesInlineInput, "4"},   {dialog.sampleCrossInput, "3"},    {dialog.inlineOriginInput, "100"},
        {dialog.inlineEndInput, "102"},     {dialog.crosslineOriginInput, "200"}, {dialog.crosslineEndInput, "203"},
        {dialog.CDPXInput_2, "181"},        {dialog.CDPYInput_2, "185"},       {dialog.originXInput, "1000.123"},
        {dialog.originYInput, "2000.500"},  {dialog.originZInput, "-10.000"},  {dialog.stepZInput, "0.004"},
        {dialog.inlineStepXInput, "12.5000"}, {dialog.crossStepYInput, "25.2500"}, {dialog.inlineEndXInput, "1037.500"},
        {dialog.scalcoInput, "-100"},       {dialog.traceIndexInput, "0"},
    };
    for (const auto& s : shown) EXPECT_EQ(s.edit->text(), QString::fromLatin1(s.text)) << s.edit->objectName().toStdString();
    EXPECT_EQ(dialog.sampleFormatComboBox->currentText(), "IEEE 4 Byte");
    EXPECT_EQ(dialog.coordFormatComboBox->currentText(), "16 bit Signed Integer");
    EXPECT_EQ(dialog.headerList->toPlainText(), "C01 self-made test volume");
    EXPECT_EQ(dialog.binHeaderBox->toPlainText(), "3217-3218 Sample interval: 4000");
    EXPECT_EQ(dialog.traceHeaderBox->toPlainText().toStdString(), info->trace_headers[0]->StringifyByteOrder());
    EXPECT_TRUE(dialog.propIsSignedCheckbox->isChecked());
    EXPECT_FALSE(dialog.lilEndianCheckbox->isChecked());
    EXPECT_TRUE(dialog.showPlotButton->isEnabled());

    // Unit captions and radio buttons for each domain and unit the dialog can show.
    struct Units {
        int domain, unit;
        const char *x, *y, *z;
        QRadioButton* SEGYSettingsDialog::*domainButton;
        QRadioButton* SEGYSettingsDialog::*unitButton;
    };
    // The z caption depends on both values: domain 1 gives seconds whatever the unit, and domain 0
    // takes the unit of x and y. The button members are pointers to members, so one loop can check
    // a different radio button for each row.
    const Units units[] = {
        {1, 1, "X [meters]", "Y [meters]", "Z/T [seconds]", &SEGYSettingsDialog::timeRadioButton,
         &SEGYSettingsDialog::AreaUnitsMetersRadioButton},
        {0, 0, "X [feet]", "Y [feet]", "Z/T [feet]", &SEGYSettingsDialog::depthRadioButton,
         &SEGYSettingsDialog::AreaUnitsFeetRadioButton},
        {0, 1, "X [meters]", "Y [meters]", "Z/T [meters]", &SEGYSettingsDialog::depthRadioButton,
         &SEGYSettingsDialog::AreaUnitsMetersRadioButton},
        {1, 0, "X [feet]", "Y [feet]", "Z/T [seconds]", &SEGYSettingsDialog::timeRadioButton,
         &SEGYSettingsDialog::AreaUnitsFeetRadioButton},
    };
    for (const auto& u : units) {
        info->z_axis_domain = u.domain;
        info->coordinate_unit = u.unit;
        // Writing the record does not notify the dialog; the controls follow once this is called.
        dialog.SegyInfoChanged();
        SCOPED_TRACE(std::to_string(u.domain) + "/" + std::to_string(u.unit));
        EXPECT_EQ(dialog.label_17->text(), u.x);
        EXPECT_EQ(dialog.label_18->text(), u.y);
        EXPECT_EQ(dialog.label_19->text(), u.z);
        EXPECT_TRUE((dialog.*u.domainButton)->isChecked());
        EXPECT_TRUE((dialog.*u.unitButton)->isChecked());
        // Checking a radio button also runs the handler that writes the record. A refresh must
        // therefore not store an old unit or domain on the way, for instance when it goes from 1/1
        // to 0/0 and both button groups change.
        EXPECT_EQ(info->z_axis_domain, u.domain);
        EXPECT_EQ(info->coordinate_unit, u.unit);
    }

    // A little-endian record checks its box, and the box's handler sets the override as well.
    info->little_endian = true;
    dialog.SegyInfoChanged();
    EXPECT_TRUE(dialog.lilEndianCheckbox->isChecked());
    EXPECT_TRUE(info->override_to_le);
}

// Sample intervals in general notation with six significant digits (12.5 µs of a revision 2
// file is 1.25e-05, never the 16-bit field's 1.2e-05), and the text reads back the same.
TEST_F(SegySettingsTest, SampleIntervalsShowSixSignificantDigitsInGeneralNotation) {
    // General notation turns to an exponent below 1e-4: 0.00025 is still written out, while
    // 12.5e-6 becomes 1.25e-05. Trailing zeros are dropped, so 2.0 shows as 2.
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {12.5e-6, "1.25e-05"}, {0.004, "0.004"}, {1e-6, "1e-06"},  {0.00025, "0.00025"},
        {2.0, "2"},            {0, "0"},         {0.0001234, "0.0001234"}, {1234.5, "1234.5"},
    };
    const auto info = scannedInfo(1);
    SEGYSettingsDialog dialog(nullptr, geometryWith(info), false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        info->sample_interval = c.seconds;
        dialog.SegyInfoChanged();
        EXPECT_EQ(dialog.stepZInput->text(), QString::fromLatin1(c.text));
        // Each value has at most five significant digits, so six digits lose nothing and the text
        // gives the same number. A value with more digits would come back rounded.
        EXPECT_DOUBLE_EQ(dialog.stepZInput->text().toDouble(), c.seconds);
    }
}

TEST_F(SegySettingsTest, EditsWriteTheRecordAndNumericInputsTakeNumbersOnly) {
    const auto info = scannedInfo(3);
    SEGYSettingsDialog dialog(nullptr, geometryWith(info), false);
    dialog.show();
    // The override boxes are checked before any typing, because a disabled input takes no keys and
    // a box can decide whether its inputs are enabled, as override_dim_x does for
    // samplesInlineInput in the two-dimensional test.
    dialog.lineByteCheckBox->setChecked(true);
    dialog.byteCoordCheckbox->setChecked(true);
    dialog.override_dim_x->setChecked(true);
    dialog.override_dim_y->setChecked(true);
    dialog.override_dim_z->setChecked(true);
    dialog.override_grid_min_max->setChecked(true);
    dialog.override_o_u_v_w->setChecked(true);
    dialog.scalcoCheckBox->setChecked(true);

    struct IntEdit {
        QLineEdit* edit;
        const char* typed;
        const char* shown;
        std::int32_t SEGYInfo::*field;
        std::int32_t expected;
    };
    // A refused letter does not end the input: in "1x00" the x is dropped, the zeros after it are
    // taken and the result is 100. Line numbers may be negative, as -5 shows.
    const IntEdit ints[] = {
        {dialog.CDPXInput, "12a", "12", &SEGYInfo::inline_no_bidx, 12},  // the letter is not taken
        {dialog.CDPYInput, "17", "17", &SEGYInfo::crossline_no_bidx, 17},
        {dialog.sampleZInput, "1x00", "100", &SEGYInfo::samples_z, 100},
        {dialog.samplesInlineInput, "8", "8", &SEGYInfo::samples_per_inline, 8},
        {dialog.sampleCrossInput, "9", "9", &SEGYInfo::samples_per_crossline, 9},
        {dialog.inlineOriginInput, "-5", "-5", &SEGYInfo::inline_min, -5},
        {dialog.inlineEndInput, "55", "55", &SEGYInfo::inline_max, 55},
        {dialog.crosslineOriginInput, "7", "7", &SEGYInfo::crossline_min, 7},
        {dialog.crosslineEndInput, "70", "70", &SEGYInfo::crossline_max, 70},
        {dialog.CDPXInput_2, "73", "73", &SEGYInfo::x_ensemble_bidx, 73},
        {dialog.CDPYInput_2, "77", "77", &SEGYInfo::y_ensemble_bidx, 77},
    };
    for (const auto& e : ints) {
        type(e.edit, QString::fromLatin1(e.typed));
        EXPECT_EQ(e.edit->text(), QString::fromLatin1(e.shown)) << e.edit->objectName().toStdString();
        // OK has not been clicked, so the value must have been written while it was typed.
        EXPECT_EQ(info.get()->*e.field, e.expected) << e.edit->objectName().toStdString();
    }
    struct DoubleEdit {
        QLineEdit* edit;
        const char* typed;
        double SEGYInfo::*field;
        double expected;
    };
    // An exponent is accepted, so "3e2" stores 300. In "0,5" the comma is refused and the digits
    // on both sides join to "05", which reads as 5.
    const DoubleEdit doubles[] = {
        {dialog.originXInput, "1.5", &SEGYInfo::origin_x, 1.5},
        {dialog.originYInput, "-2.25", &SEGYInfo::origin_y, -2.25},
        {dialog.originZInput, "3e2", &SEGYInfo::origin_z, 300},
        {dialog.stepZInput, "0,5", &SEGYInfo::sample_interval, 5},  // a comma is no decimal separator
        {dialog.inlineStepXInput, "4.5", &SEGYInfo::inline_step_x, 4.5},
        {dialog.inlineStepYInput, "5.5", &SEGYInfo::inline_step_y, 5.5},
        {dialog.crossStepXInput, "6.5", &SEGYInfo::crossline_step_x, 6.5},
        {dialog.crossStepYInput, "7.5", &SEGYInfo::crossline_step_y, 7.5},
        {dialog.scalcoInput, "-10", &SEGYInfo::coordinate_scaling, -10},
    };
    for (const auto& e : doubles) {
        type(e.edit, QString::fromLatin1(e.typed));
        EXPECT_DOUBLE_EQ(info.get()->*e.field, e.expected) << e.edit->objectName().toStdString();
    }
    // The text stays as typed and is not rewritten to "5" under the cursor.
    EXPECT_EQ(dialog.stepZInput->text(), "05");
    // Emptying a box while typing keeps the last number instead of storing 0.
    dialog.sampleZInput->selectAll();
    // A key press goes the way of a user's edit. The 100 expected next comes from the "1x00" row
    // above.
    QTest::keyClick(dialog.sampleZInput, Qt::Key_Backspace);
    EXPECT_EQ(info->samples_z, 100);

    // Check boxes and combo boxes.
    struct Flag {
        QWidget* control;
        bool SEGYInfo::*flag;
    };
    const Flag flags[] = {
        {dialog.override_dim_x, &SEGYInfo::override_dim_x},
        {dialog.override_dim_y, &SEGYInfo::override_dim_y},
        {dialog.override_dim_z, &SEGYInfo::override_dim_z},
        {dialog.override_grid_min_max, &SEGYInfo::override_grid_min_max},
        {dialog.override_o_u_v_w, &SEGYInfo::override_o_u_v_w},
        {dialog.scalcoCheckBox, &SEGYInfo::override_coordinate_scaling},
        {dialog.sampleFormatCheckBox, &SEGYInfo::override_trace_format},
        {dialog.coordFormatCheckBox, &SEGYInfo::override_coordinate_format},
        {dialog.unitsOverrideGroup, &SEGYInfo::override_units},
        {dialog.lilEndianCheckbox, &SEGYInfo::override_to_le},
    };
    for (const auto& f : flags) {
        // Handles both kinds of control in the table: check boxes, and the units group, which is a
        // checkable group box. A new row must be one of the two, since the second cast is used
        // without a test for null. For boxes already checked above, setting true changes nothing
        // and the later false is the real change.
        const auto set = [&](bool on) {
            if (auto* box = qobject_cast<QCheckBox*>(f.control)) box->setChecked(on);
            else qobject_cast<QGroupBox*>(f.control)->setChecked(on);
        };
        set(true);
        EXPECT_TRUE(info.get()->*f.flag) << f.control->objectName().toStdString();
        set(false);
        EXPECT_FALSE(info.get()->*f.flag) << f.control->objectName().toStdString();
    }
    // The loop left all its flags off, so the format's override is switched on again before its
    // combo box is expected to be enabled.
    dialog.sampleFormatCheckBox->setChecked(true);
    EXPECT_TRUE(dialog.sampleFormatComboBox->isEnabled());
    dialog.sampleFormatComboBox->setCurrentIndex(dialog.sampleFormatComboBox->findText("64 bit Signed Integer"));
    // Qt emits activated() for a user's choice and not for setCurrentIndex(), so the test emits it
    // itself to run the handler.
    emit dialog.sampleFormatComboBox->activated(dialog.sampleFormatComboBox->currentIndex());
    EXPECT_EQ(info->trace_format, 9);
    emit dialog.coordFormatComboBox->activated(dialog.coordFormatComboBox->findText("IEEE 8 Byte"));
    EXPECT_EQ(info->coordinate_format, 6);
    // The coordinate format's box was left unchecked by the loop, so choosing a format must have
    // set the override flag on its own.
    EXPECT_TRUE(info->override_coordinate_format);
    emit dialog.orderTracesByComboBox->activated(dialog.orderTracesByComboBox->findText("Trace No."));
    EXPECT_EQ(info->order_trace_by, 5);
    dialog.AreaUnitsFeetRadioButton->setChecked(true);
    EXPECT_EQ(info->coordinate_unit, 0);
    EXPECT_EQ(dialog.label_17->text(), "X [feet]");
    // Feet were chosen just before, so switching to depth must caption z in feet. With the metre
    // button checked, the same click would give metres.
    dialog.depthRadioButton->setChecked(true);
    EXPECT_EQ(info->z_axis_domain, 0);
    EXPECT_EQ(dialog.label_19->text(), "Z/T [feet]");
}

TEST_F(SegySettingsTest, AcceptanceWritesTheControlsIntoTheRecord) {
    // Only opened and accepted: every override flag is written as unchecked and the ordering as Default.
    {
        auto info = scannedInfo(1);
        // Set to the opposite of what accepting is expected to write, so a field that the fill
        // skipped would still be true afterwards.
        info->override_dim_x = info->override_o_u_v_w = info->use_navigation_file = info->override_units = true;
        info->order_trace_by = 4;
        SEGYSettingsDialog dialog(nullptr, geometryWith(info), false);
        dialog.buttonBox->button(QDialogButtonBox::Ok)->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_FALSE(info->override_dim_x || info->override_o_u_v_w || info->use_navigation_file || info->override_units);
        EXPECT_EQ(info->order_trace_by, 1);
    }
    // Text set while a box was unchecked reaches the record on OK once the box is checked; the
    // shown precision is what is read back.
    auto info = scannedInfo(1);
    SEGYSettingsDialog dialog(nullptr, geometryWith(info), true);
    dialog.lineByteCheckBox->setChecked(true);
    // setText() stands in for an edit without key presses; the values set this way are checked
    // after OK has run its fill.
    dialog.CDPXInput->setText("9");
    dialog.override_o_u_v_w->setChecked(true);
    dialog.override_dim_z->setChecked(true);
    dialog.sampleZInput->setText("77");
    dialog.samplesInlineInput->setText("66");  // its box stays unchecked: not read
    dialog.navigationFileCheckbox->setChecked(true);
    // The \xc3\xa4 is one letter in UTF-8. The path passes through a QString and has to come back
    // as the same two bytes in the record's std::string.
    dialog.navigationFilePath->setText(QString::fromUtf8("/data/nav\xc3\xa4.vs"));
    dialog.unitsOverrideGroup->setChecked(true);
    // The record's ordering is one more than the combo box index: index 2 is stored as 3, just as
    // the first entry, Default, is stored as 1.
    dialog.orderTracesByComboBox->setCurrentIndex(2);
    dialog.buttonBox->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(info->inline_no_bidx, 9);
    EXPECT_EQ(info->samples_z, 77);
    // Still the value from scannedInfo(), although the input shows 66.
    EXPECT_EQ(info->samples_per_inline, 4);
    // The record held 1000.12345. Accepting with this override checked reads the shown text back,
    // so the digits beyond the third decimal are lost even though nobody edited the origin.
    EXPECT_DOUBLE_EQ(info->origin_x, 1000.123);
    EXPECT_EQ(info->navigation_file, "/data/nav\xc3\xa4.vs");
    EXPECT_TRUE(info->use_navigation_file);
    EXPECT_TRUE(info->override_units);
    EXPECT_EQ(info->z_axis_domain, 1);
    EXPECT_EQ(info->coordinate_unit, 1);
    EXPECT_EQ(info->trace_depth_unit, 1);
    EXPECT_EQ(info->order_trace_by, 3);

    // Cancel closes without the fill but keeps the edits already made.
    SEGYSettingsDialog again(nullptr, geometryWith(info), false);
    again.show();
    // The override comes before the typing, so that the input takes the keys.
    again.override_dim_y->setChecked(true);
    type(again.sampleCrossInput, "11");
    again.buttonBox->button(QDialogButtonBox::Cancel)->click();
    EXPECT_EQ(again.result(), QDialog::Rejected);
    // Rejecting does not roll anything back. A caller that wants to undo a cancelled dialog has to
    // keep its own copy of the record before opening it.
    EXPECT_EQ(info->samples_per_crossline, 11);
}

TEST_F(SegySettingsTest, UnitsItCannotShowAndGeometriesWithoutSettingsAreRefused) {
    for (int unit : {2, 3, 4}) {
        auto info = scannedInfo(1);
        info->coordinate_unit = unit;
        // Written as try and catch because the message is checked too. The refusal comes from the
        // constructor, so no dialog exists afterwards, and reaching the next statement means the
        // unit was accepted.
        try {
            SEGYSettingsDialog dialog(nullptr, geometryWith(info), false);
            ADD_FAILURE() << "unit " << unit << " was accepted";
        } catch (const ex::KYRRuntimeException& e) {
            EXPECT_STREQ(e.what(), "Cannot handle KM, ms, s. Aborting.");
        }
    }
    EXPECT_THROW(SEGYSettingsDialog(nullptr, geometryWith(nullptr), false), ex::KYRRuntimeException);
    // A geometry of another type has no SEG-Y settings to edit and is refused like one whose
    // settings are null.
    EXPECT_THROW(SEGYSettingsDialog(nullptr, boost::make_shared<G::ClientGeometry>(), false), ex::KYRRuntimeException);
}

TEST_F(SegySettingsTest, TwoDimensionalLinesAndVolumes) {
    auto info = scannedInfo(1);
    {
        SEGYSettingsDialog dialog(nullptr, geometryWith(info), true);
        // The constructor itself writes the dimensionality into the shared record, so opening the
        // dialog is enough to change it; no OK is needed.
        EXPECT_EQ(info->dimensionality, 2);
        // The dialog is never shown in this test, so isVisible() would be false for every control.
        // isHidden() tells whether the control itself was hidden.
        EXPECT_FALSE(dialog.navigationFileCheckbox->isHidden());
        for (QWidget* w : std::initializer_list<QWidget*>{dialog.inlineStepXInput, dialog.crossEndYInput,
                                                          dialog.samplesInlineInput, dialog.override_grid_min_max,
                                                          dialog.orderTracesByComboBox})
            EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
        // For a line the overrides free just part of their inputs: the sample count becomes
        // editable, while the inline step stays disabled even with its override checked.
        dialog.override_dim_x->setChecked(true);
        dialog.override_o_u_v_w->setChecked(true);
        EXPECT_TRUE(dialog.samplesInlineInput->isEnabled());
        EXPECT_FALSE(dialog.inlineStepXInput->isEnabled());

        // A cancelled file chooser still stores its empty path and the flag.
        KYR::ClientGUI::testing::PrompterScope prompter;
        // An empty string stands for a cancelled chooser. The answer has to be queued before the
        // click that asks for it.
        prompter->fileAnswers.push_back(QString());
        dialog.navigationFileCheckbox->setChecked(true);
        dialog.getNavigationFile->click();
        EXPECT_TRUE(info->use_navigation_file);
        EXPECT_EQ(info->navigation_file, "");
    }
    SEGYSettingsDialog dialog(nullptr, geometryWith(info), false);
    // The same record held 2 from the dialog above, so the 3 shows that opening it as a volume
    // replaces the earlier value.
    EXPECT_EQ(info->dimensionality, 3);
    EXPECT_TRUE(dialog.navigationFileCheckbox->isHidden());
    EXPECT_TRUE(dialog.getNavigationFile->isHidden());
}

TEST_F(SegySettingsTest, TraceHeaderBrowsingWrapsAndRecordsWithoutHeadersOfferNone) {
    auto info = scannedInfo(10);
    SEGYSettingsDialog dialog(nullptr, geometryWith(info), false);
    dialog.show();
    // True when the record's index, the index input and the header text all agree on `index`, so a
    // control that lags behind the others is caught. `index` must be below the number of headers,
    // since it is used to look one up.
    const auto shows = [&](std::uint32_t index) {
        return info->current_trace_index == index && dialog.traceIndexInput->text() == QString::number(index) &&
               dialog.traceHeaderBox->toPlainText().toStdString() == info->trace_headers[index]->StringifyByteOrder();
    };
    // From trace 0 one step back leads to 9, the last of ten, and the next step forward returns to
    // 0.
    dialog.prevTraceButton->click();
    EXPECT_TRUE(shows(9));
    dialog.nextTraceButton->click();
    EXPECT_TRUE(shows(0));
    dialog.nextTraceButton->click();
    EXPECT_TRUE(shows(1));
    type(dialog.traceIndexInput, "7");
    EXPECT_TRUE(shows(7));
    // The first key is a valid index by itself and the second makes it 25, past the ten headers.
    // The browsing then goes to trace 0, not to the last one, and the input shows 0 as well.
    type(dialog.traceIndexInput, "25");
    EXPECT_TRUE(shows(0));
    // The input was emptied before the letter, so the expected "0" must have been put back by the
    // dialog.
    type(dialog.traceIndexInput, "x");
    EXPECT_TRUE(shows(0));

    auto single = scannedInfo(1);
    SEGYSettingsDialog one(nullptr, geometryWith(single), false);
    // With one header the wrap leads back to the same trace in both directions.
    one.nextTraceButton->click();
    EXPECT_EQ(single->current_trace_index, 0u);
    one.prevTraceButton->click();
    EXPECT_EQ(single->current_trace_index, 0u);

    auto none = scannedInfo(0);
    // A leftover index with no headers behind it: the dialog must not look up trace 3 in the empty
    // list, but leave the text empty and the browsing controls disabled.
    none->current_trace_index = 3;
    SEGYSettingsDialog empty(nullptr, geometryWith(none), false);
    EXPECT_TRUE(empty.traceHeaderBox->toPlainText().isEmpty());
    EXPECT_TRUE(empty.traceIndexInput->text().isEmpty());
    EXPECT_FALSE(empty.nextTraceButton->isEnabled());
    EXPECT_FALSE(empty.prevTraceButton->isEnabled());
    EXPECT_FALSE(empty.traceIndexInput->isEnabled());
}

TEST_F(SegySettingsTest, RescansOverwriteTheSharedRecordInPlace) {
    auto info = scannedInfo(2);
    SEGYSettingsDialog dialog(nullptr, geometryWith(info), false);
    // The returned sample count tells which scan ran and what it was given: 999 for a default
    // scan, otherwise one more than the settings held. A scan that saw the typed 60 gives 61; one
    // that saw the record's original 50 would give 51.
    reader->scan = [](const SEGYInfo* settings) {
        auto result = scannedInfo(5);
        result->samples_z = settings ? settings->samples_z + 1 : 999;
        return result;
    };

    // With settings: the controls go into the record first, the scan sees them.
    dialog.override_dim_z->setChecked(true);
    dialog.sampleZInput->setText("60");
    dialog.btnRescan->click();
    // The scan runs as a task, so its result is not there when click() returns. Waiting for the
    // text also ensures that the record has been updated before it is checked.
    ASSERT_TRUE(waitFor([&] { return dialog.sampleZInput->text() == "61"; }));
    ASSERT_EQ(reader->given.size(), 1u);
    EXPECT_EQ(reader->given[0].samples_z, 60);
    EXPECT_TRUE(reader->given[0].override_dim_z);
    EXPECT_EQ(info->samples_z, 61);
    EXPECT_EQ(info->trace_headers.size(), 5u);
    // The scan returned an object of its own. Its content must be moved into the existing record,
    // because the geometry and the test hold pointers to that one.
    EXPECT_EQ(dialog.getInfo().get(), info.get());

    // A failing default scan still resets the check boxes and the ordering, and leaves the record.
    reader->scan = [](const SEGYInfo*) -> SEGYInfoPtr { throw ex::KYRRuntimeException("unreadable file"); };
    dialog.lilEndianCheckbox->setChecked(true);
    dialog.orderTracesByComboBox->setCurrentIndex(3);
    dialog.btnRescanDefault->click();
    // Checked straight after the click, without waiting: the controls are reset as part of the
    // click, whatever the scan does later.
    EXPECT_FALSE(dialog.override_dim_z->isChecked());
    EXPECT_FALSE(dialog.lilEndianCheckbox->isChecked());
    EXPECT_FALSE(info->little_endian);
    EXPECT_EQ(dialog.orderTracesByComboBox->currentIndex(), 0);
    // That a failed scan changed nothing can be judged only once its task has ended.
    ASSERT_TRUE(waitFor([&] { return TaskManager::getInstance()->runningTaskCount() == 0; }));
    EXPECT_EQ(reader->defaultScans, 1);
    // The 61 is from the first rescan; the failure brought back neither the original 50 nor an
    // empty record.
    EXPECT_EQ(info->samples_z, 61);

    // Replaced after the failed task has ended, so no running scan is reading the script. The 50
    // awaited below differs from the 61 still shown and can come only from this scan.
    reader->scan = [](const SEGYInfo*) { return scannedInfo(5); };
    dialog.btnRescanDefault->click();
    ASSERT_TRUE(waitFor([&] { return dialog.sampleZInput->text() == "50"; }));

    // "Rescan all with Settings" fills the record before it signals.
    bool signalled = false;
    // The connected function runs inside the emit, so it sees the record exactly as it is when the
    // signal goes out. Checking the 42 after the click would not show whether the fill came before
    // the signal.
    QObject::connect(&dialog, &SEGYSettingsDialog::RescanAllSegyWithInfo, [&] {
        signalled = true;
        EXPECT_EQ(info->samples_per_crossline, 42);
    });
    dialog.override_dim_y->setChecked(true);
    dialog.sampleCrossInput->setText("42");
    dialog.btnRescanAll->click();
    // Without this the test would pass when the signal is never sent, since the check of the
    // record sits inside the handler.
    EXPECT_TRUE(signalled);

    dialog.resize(640, 480);
    dialog.tabWidget->setCurrentIndex(1);
    // The picture shows the geometry tab and the rescan buttons drawn at their places.
    const QImage shot = KYR::ClientGUI::testing::screenshot(dialog, QStringLiteral("segy_settings_dialog.png"));
    EXPECT_TRUE(KYR::ClientGUI::testing::shows(shot, dialog, *dialog.tabWidget));
    EXPECT_TRUE(KYR::ClientGUI::testing::shows(shot, dialog, *dialog.btnRescanAll));
    EXPECT_TRUE(KYR::ClientGUI::testing::shows(shot, dialog, *dialog.btnRescanDefault));
}

}  // namespace

namespace {

// The dialog says what it is in its title and closes by its Cancel button and by Escape.
TEST_F(SegySettingsTest, TheDialogIsTitledAndClosesOfItsOwn) {
    // Each way of closing gets a new dialog, because the result and visibility of a closed one
    // would hide a route that does nothing.
    for (const bool byEscape : {false, true}) {
        SCOPED_TRACE(byEscape ? "Escape" : "Cancel");
        SEGYSettingsDialog dialog(nullptr, geometryWith(scannedInfo(3)), false);
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("SEG-Y Settings"));
        dialog.show();
        // Key and mouse events are sent to a window that is really on screen; sent too early they
        // could be lost and the dialog would stay open.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        if (byEscape)
            QTest::keyClick(&dialog, Qt::Key_Escape);
        else
            QTest::mouseClick(dialog.buttonBox->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        EXPECT_FALSE(dialog.isVisible());
        // Escape and Cancel must end with the same result, so a caller can treat them alike.
        EXPECT_EQ(dialog.result(), int(QDialog::Rejected));
    }
}

}  // namespace
