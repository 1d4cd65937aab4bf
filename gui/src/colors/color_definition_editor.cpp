/*
 * Edits one colour definition, either as continuous stops (m_stops) or as discrete values. Edits
 * end in emitDefintionChanged or emitDefintionRenamed, which set m_changed, call the announce
 * method and emit a signal. Two things keep the editor's own changes quiet: the m_listening flag,
 * which handlers test, and m_listeners, the connections that are cut while the form is filled.
 * Loading therefore belongs between beginLoading and endLoading. Range, segment count, scheme and
 * interpolation all feed setTableValues, which writes the stop values and redraws the preview.
 */
#include "kyr_gui/colors/color_definition_editor.h"

#include "kyr_gui/colors/color_button.h"
#include "kyr_gui/colors/color_map_editor.h"
#include "kyr_gui/colors/color_schemes.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/colors/multi_slider.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/frame/shared_widgets.h"
#include "kyr_gui/frame/shared_widgets.h"

#include "color_clipboard.h"
#include "color_list_editing.h"
#include "color_preview.h"

#include "kyr_api-3/exceptions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTextEdit>
#include <QToolButton>

#include <algorithm>
#include <set>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
namespace ex = KYR::exceptions;

namespace {

QColor randomColor() { return ColorRGBA2QColor(ColorRGBA(Utils::ColorRGB::Random())); }
// Six significant digits: a third reads 0.333333 and 1234567 reads 1.23457e+06.
QString number(double v) { return QString::number(v, 'g', 6); }

}  // namespace

// valueColumn is the column of m_stops that holds the stop values; column 0 holds the colour
// buttons. No widget is touched here: connectForm wires them and needs their pointers set by then.
ColorDefinitionEditor::ColorDefinitionEditor(int valueColumn, QWidget* parent)
    : QWidget(parent), m_valueColumn(valueColumn) {}

// ---- the form ---------------------------------------------------------------------------------

void ColorDefinitionEditor::connectForm() {
    // Filled before the connections below exist, so the first index change of the boxes is not
    // taken for an edit. It also connects prototypeChanged ahead of emitDefintionChanged: Qt calls
    // slots in connection order, so a chosen scheme has rebuilt the stops before the change is
    // announced.
    setupSchemeBoxes();
    updatePreview();
    connect(m_interpolateBox, &QCheckBox::toggled, this, &ColorDefinitionEditor::toggleInterpolateMidValues);
    connect(m_updatePreview, &QPushButton::clicked, this, &ColorDefinitionEditor::updatePreview);
    connect(m_schemeBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &ColorDefinitionEditor::emitDefintionChanged);
    connect(pushButton_addDiscrete, &QPushButton::clicked, this, [this] { addDiscreteValue(QString()); });
    connect(pushButton_delDiscrete, &QPushButton::clicked, this, &ColorDefinitionEditor::delSelectedDiscreteValues);
    connect(btn_clipboardInserter_discrete, &QPushButton::clicked, this, &ColorDefinitionEditor::editViaClipboard);
    connect(pushButtonReverseColors, &QToolButton::clicked, this, &ColorDefinitionEditor::reverseContinuousColors);
    connect(pushButtonManageColorSchemesCont, &QPushButton::clicked, this, [this] { manageColorSchemes(true); });
    connect(pushButtonManageColorSchemesDisc, &QPushButton::clicked, this, [this] { manageColorSchemes(false); });
    addListeners();
    showPage(true, true);
}

ColorButton* ColorDefinitionEditor::makeStopButton(const QColor& color) {
    auto* button = new ColorButton();
    // Set before the connections are made, so a new button reports no change here even though the
    // signal is emitted.
    button->setColor(color, true);
    connect(button, &ColorButton::ColorChanged, this, &ColorDefinitionEditor::updatePreview);
    connect(button, &ColorButton::ColorChanged, this, &ColorDefinitionEditor::emitDefintionChanged);
    return button;
}

// ---- listening --------------------------------------------------------------------------------

void ColorDefinitionEditor::addListeners() {
    removeListeners();
    // For the two range fields the recalculation is connected before the announcement, so whoever
    // hears of the change finds the new stop values in the table.
    m_listeners = {
        connect(m_lower, &QLineEdit::textChanged, this, &ColorDefinitionEditor::setTableValuesFromMinMax),
        connect(m_upper, &QLineEdit::textChanged, this, &ColorDefinitionEditor::setTableValuesFromMinMax),
        connect(m_lower, &QLineEdit::textChanged, this, &ColorDefinitionEditor::emitDefintionChanged),
        connect(m_upper, &QLineEdit::textChanged, this, &ColorDefinitionEditor::emitDefintionChanged),
        connect(m_segments, qOverload<int>(&QSpinBox::valueChanged), this, &ColorDefinitionEditor::changeSegments),
        connect(m_stops, &QTableWidget::itemChanged, this, &ColorDefinitionEditor::emitDefintionChanged),
        connect(lineEdit_matchList, &QLineEdit::textChanged, this, &ColorDefinitionEditor::emitDefintionChanged),
        connect(comboBox_accessLevel, &AccessLevelCombobox::LevelChanged, this,
                &ColorDefinitionEditor::emitDefintionChanged),
        connect(lineEdit_interpretationLabel, &QLineEdit::textChanged, this,
                &ColorDefinitionEditor::emitDefintionRenamed),
        connect(tableWidget_discreteValues, &QTableWidget::itemChanged, this,
                &ColorDefinitionEditor::emitDefintionChanged),
    };
    for (auto& own : ownListeners()) m_listeners.push_back(own);
}

void ColorDefinitionEditor::removeListeners() {
    for (const auto& c : m_listeners) disconnect(c);
    m_listeners.clear();
}

// Gate for edits: while m_listening is off nothing is marked or announced. m_changed is set first,
// so announceChange and the receivers of edited already see it.
void ColorDefinitionEditor::emitDefintionChanged() {
    if (!m_listening) return;
    m_changed = true;
    announceChange();
    emit edited();
}

void ColorDefinitionEditor::emitDefintionRenamed(QString text) {
    if (!m_listening) return;
    m_changed = true;
    announceRename(text);
    emit renamed(text);
}

// ---- pages and loading ------------------------------------------------------------------------

void ColorDefinitionEditor::showPage(bool continuous, bool enabled) {
    widget_cont->setVisible(continuous);
    widget_discrete->setVisible(!continuous);
    widget_cont->setEnabled(enabled);
    widget_discrete->setEnabled(enabled);
}

// Runs again after each refill of the boxes. UniqueConnection matters for refreshColorSchemes,
// which leaves the old connections in place: a second one would rebuild the stops twice per
// choice.
void ColorDefinitionEditor::setupSchemeBoxes() {
    fillSchemeBoxes(m_schemeBox, comboBoxColorSchemeDiscrete);
    connect(m_schemeBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &ColorDefinitionEditor::prototypeChanged, Qt::UniqueConnection);
    connect(comboBoxColorSchemeDiscrete, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &ColorDefinitionEditor::colorSchemeDiscreteChanged, Qt::UniqueConnection);
}

void ColorDefinitionEditor::manageColorSchemes(bool continuous) {
    {
        ManageColorSchemesDialog dialog(this);
        execDialog(dialog);
    }
    const auto noted = chosenScheme(continuous ? m_schemeBox : comboBoxColorSchemeDiscrete);
    emptySchemeBoxes({m_schemeBox, comboBoxColorSchemeDiscrete}, this);
    setupSchemeBoxes();
    // Emptying the boxes cut their index connections to this editor and setupSchemeBoxes restores
    // only its own two. This one has to be back before the old choice is restored, so that the
    // rebuilt stops are announced.
    connect(m_schemeBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &ColorDefinitionEditor::emitDefintionChanged);
    chooseSchemeAgain(m_schemeBox, comboBoxColorSchemeDiscrete, noted);
}

void ColorDefinitionEditor::refreshColorSchemes() {
    m_listening = false;
    // Without a receiver the connections stay. The first entry added becomes current and calls
    // prototypeChanged(0); m_listening keeps the refill from counting as an edit.
    emptySchemeBoxes({m_schemeBox, comboBoxColorSchemeDiscrete}, nullptr);
    setupSchemeBoxes();
    m_listening = true;
}

// Resets both pages and the changed mark. m_listening stays off at the end, although the listeners
// are connected again; endLoading switches it back on.
void ColorDefinitionEditor::clear() {
    m_listening = false;
    m_changed = false;
    // Reset by hand, because toggleInterpolateMidValues ignores the checkbox while m_listening is
    // off.
    m_interpolate = false;
    showPage(true, true);
    removeListeners();
    lineEdit_interpretationLabel->clear();
    lineEdit_matchList->clear();
    if (comboBox_accessLevel->count() > 0) comboBox_accessLevel->setCurrentIndex(0);
    clearOwnFields();
    m_schemeBox->setCurrentIndex(0);
    // Setting index 0 emits nothing if the box already stood there, so prototypeChanged cannot be
    // relied on to enable these two.
    m_interpolateBox->setEnabled(true);
    m_segments->setEnabled(true);
    m_lower->clear();
    m_upper->clear();
    m_segments->setValue(0);
    m_interpolateBox->setChecked(false);
    for (auto* table : {m_stops, tableWidget_discreteValues}) {
        table->clearContents();
        table->setRowCount(0);
    }
    comboBoxColorSchemeDiscrete->setCurrentIndex(0);
    updatePreview();
    addListeners();
}

void ColorDefinitionEditor::beginLoading() {
    clear();
    // clear has just connected the listeners again; they have to be off while the fields are
    // filled.
    removeListeners();
}

void ColorDefinitionEditor::endLoading() {
    addListeners();
    m_listening = true;
}

// Reports a problem by throwing; it never returns false. Name and match string are checked for
// each kind, the segment count for continuous definitions and the rows for discrete ones.
bool ColorDefinitionEditor::validate() const {
    const auto fail = [](const char* message) { throw ex::KYRRuntimeException(message, 1); };
    if (lineEdit_interpretationLabel->text().isEmpty()) fail("Please specify a Color Map name!");
    if (lineEdit_matchList->text().isEmpty()) fail("Please specify a Match string!");
    const Loaded kind = loaded();
    if (kind == Loaded::Continuous && m_segments->value() < 2)
        fail("Two segments are minimum. Please add more segments!");
    if (kind != Loaded::Discrete) return true;
    if (tableWidget_discreteValues->rowCount() == 0) fail("Please add at least on value!");
    for (int row = 0; row < tableWidget_discreteValues->rowCount(); ++row) {
        const auto* value = tableWidget_discreteValues->item(row, 1);
        const auto* label = tableWidget_discreteValues->item(row, 2);
        // The message names the first empty field, so that it can be found in a long table.
        const bool noValue = !value || value->text().isEmpty();
        // A row lacking both is reported as lacking Value. Rows count from 1 in the text, so row
        // index 2 reads Row 3; the Order column is not checked.
        if (noValue || !label || label->text().isEmpty())
            throw ex::KYRRuntimeException("Missing field data. Please enter a value in each field! (Row " +
                                              std::to_string(row + 1) + ": no " + (noValue ? "Value" : "Label") + ".)",
                                          1);
    }
    return true;
}

// ---- the stops ----------------------------------------------------------------------------------

double ColorDefinitionEditor::getValue(int row) const {
    if (row < 0 || row >= m_stops->rowCount()) throw ex::KYRRuntimeException("Row out of bounds.", 1);
    const auto* item = m_stops->item(row, m_valueColumn);
    bool ok = false;
    const double value = item ? item->text().toDouble(&ok) : 0.0;
    if (!ok)
        throw ex::InvalidSegmentValue::inRow(
            "Value in row " + std::to_string(row + 1) + " is not a floating point number.", row);
    return value;
}

QColor ColorDefinitionEditor::getColor(int row) const {
    if (row < 0 || row >= m_stops->rowCount()) throw ex::KYRRuntimeException("Row out of bounds.", 1);
    auto* button = qobject_cast<ColorButton*>(m_stops->cellWidget(row, 0));
    if (!button) throw ex::KYRRuntimeException("Invalid cell widget.", 1);
    return button->getColor();
}

// With interpolation on, the cells lose the enabled and editable flags, the first and last rows
// included, since their values then come from the range fields.
void ColorDefinitionEditor::setValueFlags() {
    for (int row = 0; row < m_stops->rowCount(); ++row)
        if (auto* item = m_stops->item(row, m_valueColumn))
            item->setFlags(m_interpolate ? Qt::ItemIsSelectable
                                         : Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled);
}

void ColorDefinitionEditor::changeSegments(int segCount) {
    if (!m_listening || segCount == m_stops->rowCount()) return;
    m_listening = false;
    removeListeners();
    if (segCount < m_stops->rowCount()) {
        // Never fewer than two rows.
        while (m_stops->rowCount() > std::max(segCount, 2)) m_stops->removeRow(m_stops->rowCount() - 1);
        // Corrects an entry below the minimum: with 5 rows and an entry of 1, two rows remain and
        // the box shows 2. The listeners are off, so this does not call back into the method.
        m_segments->setValue(m_stops->rowCount());
    } else {
        while (m_stops->rowCount() < segCount) appendStop(randomColor());
    }
    // Has to be on again before setTableValuesFromMinMax, which returns at once otherwise.
    m_listening = true;
    addListeners();
    setTableValuesFromMinMax();
    updatePreview();
}

void ColorDefinitionEditor::setTableValuesFromMinMax() {
    if (!m_listening) return;
    bool okMin = false, okMax = false;
    const double min = m_lower->text().toDouble(&okMin);
    const double max = m_upper->text().toDouble(&okMax);
    // Half-typed numbers such as "-" or "1e" leave the table as it is.
    if (okMin && okMax) setTableValues(min, max);
}

// Writes min and max into the first and last row and, with interpolation on, fills the rows
// between. A min above max or fewer than two rows changes nothing.
void ColorDefinitionEditor::setTableValues(const double& min, const double& max) {
    const int rows = m_stops->rowCount();
    if (min > max || rows < 2) return;
    const auto put = [this](int row, double v) {
        auto* item = m_stops->item(row, m_valueColumn);
        if (!item) {
            item = new QTableWidgetItem();
            // A new item has to be locked here, as setValueFlags reaches only items that already
            // exist.
            if (m_interpolate) item->setFlags(Qt::ItemIsSelectable);
            m_stops->setItem(row, m_valueColumn, item);
        }
        item->setText(number(v));
    };
    put(0, min);
    put(rows - 1, max);
    if (m_interpolate && rows >= 3) {
        const auto scheme =
            boost::dynamic_pointer_cast<ContinuousColorScheme>(m_schemeBox->currentData().value<ColorSchemePtr>());
        for (int i = 1; i < rows - 1; ++i) {
            // A chosen scheme gives relative stops: range 10 to 20 with stop 0.25 yields 12.5.
            // Otherwise, or for rows past the end of the scheme, spacing is even: 0 to 10 over 5
            // rows gives 2.5, 5 and 7.5.
            if (m_schemeBox->currentIndex() > 0 && scheme && size_t(i) < scheme->values.size())
                put(i, (max - min) * scheme->values[size_t(i)].stop + min);
            else
                put(i, (max - min) / (rows - 1) * i + min);
        }
    }
    updatePreview();
}

void ColorDefinitionEditor::toggleInterpolateMidValues(bool interpolateIsActive) {
    if (!m_listening) return;
    m_interpolate = interpolateIsActive;
    setValueFlags();
    // Turning interpolation off keeps the values and only unlocks them for editing.
    if (m_interpolate) setTableValuesFromMinMax();
}

void ColorDefinitionEditor::reverseContinuousColors() {
    m_listening = false;
    const int rows = m_stops->rowCount();
    // Swaps colours pairwise towards the middle and leaves the stop values alone: with 5 rows, 0
    // and 4 swap, then 1 and 3, and row 2 stays.
    for (int i = 0; i < rows / 2; ++i) {
        auto* a = qobject_cast<ColorButton*>(m_stops->cellWidget(i, 0));
        auto* b = qobject_cast<ColorButton*>(m_stops->cellWidget(rows - 1 - i, 0));
        if (!a || !b) continue;
        const QColor first = a->getColor();
        a->setColor(b->getColor());
        b->setColor(first);
    }
    m_listening = true;
    updatePreview();
    emitDefintionChanged();
}

void ColorDefinitionEditor::prototypeChanged(int index) {
    // The custom entry at index 0 hands both controls back to the user; the stops of the last
    // scheme remain.
    if (index <= 0) {
        m_interpolateBox->setEnabled(true);
        m_segments->setEnabled(true);
        return;
    }
    const auto scheme = boost::dynamic_pointer_cast<ContinuousColorScheme>(m_schemeBox->itemData(index).value<ColorSchemePtr>());
    if (!scheme) return;
    m_listening = false;
    removeListeners();
    m_interpolateBox->setEnabled(false);
    m_segments->setEnabled(false);
    m_stops->clearContents();
    m_stops->setRowCount(0);
    for (const auto& value : scheme->values) appendStop(ColorRGBA2QColor(ColorRGBA(value.color)));
    // Toggles the box while m_listening is off, so its handler does nothing; m_interpolate and the
    // flags are set below instead.
    m_interpolateBox->setChecked(true);
    m_listening = true;
    addListeners();
    m_interpolate = true;
    setValueFlags();
    bool okMin = false, okMax = false;
    const double min = m_lower->text().toDouble(&okMin);
    const double max = m_upper->text().toDouble(&okMax);
    if (okMin && okMax) setTableValues(min, max);
}

void ColorDefinitionEditor::updatePreview() {
    // getValue throws for a cell without a number, while a row without a button is passed on as
    // having no colour.
    GradientPreview{widget_labels, slider_intervalEditing}.refresh(
        m_stops->rowCount(), [this](int row) { return getValue(row); },
        [this](int row) -> std::optional<QColor> {
            if (auto* button = qobject_cast<ColorButton*>(m_stops->cellWidget(row, 0))) return button->getColor();
            return std::nullopt;
        });
}

// ---- the discrete values ------------------------------------------------------------------------

void ColorDefinitionEditor::addDiscreteRow(const QColor& color, const QString& value, const QString& label, int order) {
    // Sorting has to be off here: with it on, setting the sort column could move the row and send
    // the remaining cells elsewhere.
    const int row = tableWidget_discreteValues->rowCount();
    tableWidget_discreteValues->insertRow(row);
    auto* button = new ColorButton(tableWidget_discreteValues);
    button->setColor(color);
    connect(button, &ColorButton::ColorChanged, this, &ColorDefinitionEditor::emitDefintionChanged);
    tableWidget_discreteValues->setCellWidget(row, 0, button);
    tableWidget_discreteValues->setItem(row, 1, new QTableWidgetItem(value));
    tableWidget_discreteValues->setItem(row, 2, new QTableWidgetItem(label));
    auto* orderItem = new QTableWidgetItem();
    orderItem->setData(Qt::DisplayRole, order);
    tableWidget_discreteValues->setItem(row, 3, orderItem);
}

void ColorDefinitionEditor::colorSchemeDiscreteChanged(int index) {
    if (index <= 0) return;
    const auto scheme = comboBoxColorSchemeDiscrete->itemData(index).value<ColorSchemePtr>();
    auto discrete = boost::dynamic_pointer_cast<DiscreteColorScheme>(scheme);
    // A scheme without colours leaves the colours as they are.
    if (!discrete || discrete->colors.empty()) return;
    for (int row = 0; row < tableWidget_discreteValues->rowCount(); ++row)
        if (auto* button = qobject_cast<ColorButton*>(tableWidget_discreteValues->cellWidget(row, 0)))
            button->setColor(ColorFromDiscreteScheme(scheme, row));
    // One report for the whole recolouring; with an empty table nothing was recoloured, so nothing
    // is reported.
    if (tableWidget_discreteValues->rowCount() > 0) emitDefintionChanged();
}

void ColorDefinitionEditor::addDiscreteValue(const QString& value) {
    tableWidget_discreteValues->setSortingEnabled(false);
    const int n = tableWidget_discreteValues->rowCount();
    QColor colour = randomColor();
    if (comboBoxColorSchemeDiscrete->currentIndex() > 0) {
        const auto scheme = comboBoxColorSchemeDiscrete->currentData().value<ColorSchemePtr>();
        auto discrete = boost::dynamic_pointer_cast<DiscreteColorScheme>(scheme);
        if (discrete && !discrete->colors.empty()) colour = ColorFromDiscreteScheme(scheme, n);
    }
    // The value doubles as label, and the order is the old row count: with two rows present the
    // new one gets 2.
    addDiscreteRow(colour, value, value, n);
    tableWidget_discreteValues->setSortingEnabled(true);
    emitDefintionChanged();
}

void ColorDefinitionEditor::delSelectedDiscreteValues() {
    std::set<int> rows;
    for (const auto& index : tableWidget_discreteValues->selectionModel()->selectedRows()) rows.insert(index.row());
    if (rows.empty()) return;
    tableWidget_discreteValues->setSortingEnabled(false);
    // From the bottom up, since each removal shifts the rows below it: of rows 1 and 3, removing 1
    // first would turn 3 into 2.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) tableWidget_discreteValues->removeRow(*it);
    // Numbers the remaining rows anew from 0 and closes the gaps, which fits addDiscreteValue
    // taking the row count as the next order.
    for (int row = 0; row < tableWidget_discreteValues->rowCount(); ++row)
        if (auto* item = tableWidget_discreteValues->item(row, 3)) item->setData(Qt::DisplayRole, row);
    tableWidget_discreteValues->setSortingEnabled(true);
    emitDefintionChanged();
}

void ColorDefinitionEditor::editViaClipboard() {
    // The factory wires each button as addDiscreteRow does; otherwise colour changes in the
    // rebuilt rows would go unreported.
    const bool changed = editDiscreteTableViaClipboard(this, tableWidget_discreteValues, [this](const QColor& color) {
        auto* button = new ColorButton(tableWidget_discreteValues);
        button->setColor(color);
        connect(button, &ColorButton::ColorChanged, this, &ColorDefinitionEditor::emitDefintionChanged);
        return button;
    });
    // Also covers an accepted dialog without rows, which sets no item that could report the
    // change.
    if (changed) emitDefintionChanged();
}

}  // namespace KYR::ClientGUI
