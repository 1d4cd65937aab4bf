/*
 * Shows a dynamic colour scale (a "theme") in a form, reads the form back into the same object,
 * and keeps a list of themes in step with their model. While a scale is loaded, the edits live in
 * the stop table (continuous) or the value table (discrete) until getColorScale() writes them into
 * m_scale. EditColorScalesWidget passes reported edits and renames on to the ThemesModel, which
 * supplies the changed and deleted records for the apply job. Server calls run as tasks that fill
 * shared objects; their answer handlers then update tables and models. setColorScalesModel() has
 * to come before any work on the list.
 */
#include "kyr_gui/colors/color_scale_editor.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/colors/color_button.h"
#include "kyr_gui/colors/color_map_editor.h"
#include "kyr_gui/frame/color_models.h"
#include "kyr_gui/colors/color_schemes.h"
#include "kyr_gui/colors/constrained_color.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/edit_jobs.h"
#include "kyr_gui/colors/multi_slider.h"
#include "kyr_gui/frame/shared_widgets.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/frame/server_wait.h"
#include "kyr_gui/frame/shared_widgets.h"
#include "kyr_gui/frame/widget_apply.h"

#include "color_clipboard.h"
#include "color_definition_form.h"
#include "color_list_editing.h"
#include "color_preview.h"
#include "ui_color_scale_definition.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/grpc_access.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QFrame>
#include <QTextEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <memory>
#include <set>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
namespace ex = KYR::exceptions;

namespace {

// Both colour types hold their channels as fractions from 0 to 1, so colorOf() and rgbaOf()
// convert without scaling, and alpha is carried both ways.
QColor colorOf(const ColorRGBA& c) { return QColor::fromRgbF(c.r, c.g, c.b, c.a); }
ColorRGBA rgbaOf(const QColor& c) { return ColorRGBA(float(c.redF()), float(c.greenF()), float(c.blueF()), float(c.alphaF())); }
// Six significant digits, with an exponent where that is shorter: 0.12345678 becomes "0.123457"
// and 1234567 becomes "1.23457e+06". The stop cells and the two bound fields are filled with this
// text.
QString number(double v) { return QString::number(v, 'g', 6); }

}  // namespace

// ---- definition editor ------------------------------------------------------------------------

ManageDCSWidget::ManageDCSWidget(QWidget* parent) : ColorDefinitionEditor(2, parent) {
    // The form object only hands out pointers and ends with the constructor; the widgets it
    // created stay alive as children of this one.
    Ui::widget_manageDCS form;
    form.setupUi(this);
    bindSharedWidgets(form);
    // The m_ names and the form names point to the same widgets, so a change made through one name
    // is seen through the other.
    comboBox_predefinedColorScales_2 = m_schemeBox = form.comboBox_predefinedColorScales_2;
    lineEdit_lowerBound_2 = m_lower = form.lineEdit_lowerBound_2;
    lineEdit_upperBound_2 = m_upper = form.lineEdit_upperBound_2;
    spinBox_segments_2 = m_segments = form.spinBox_segments_2;
    checkBox_interpolateMidValues_2 = m_interpolateBox = form.checkBox_interpolateMidValues_2;
    tableWidget_midValues_2 = m_stops = form.tableWidget_midValues_2;
    pushButton_updatePreview_2 = m_updatePreview = form.pushButton_updatePreview_2;
    widget_2 = form.widget_2;
    pushButtonLoadUniqueValuesDiscrete = form.pushButtonLoadUniqueValuesDiscrete;
    widget_noDataColor = form.widget_noDataColor;
    lineEdit_noDataLabel = form.lineEdit_noDataLabel;
    label_hintNdv = form.label_hintNdv;
    toolButton_notDataColor = form.toolButton_notDataColor;
    toolButton_notDataColor->setColor(QColor(0, 203, 196));
    checkBox_ndv_color_dominates = form.checkBox_ndv_color_dominates;

    // Comes after every widget pointer is set, because ownListeners() dereferences them. Called
    // from this constructor's body, virtual calls already reach the overrides of this class, which
    // they would not do from the base constructor.
    connectForm();
    connect(pushButtonLoadUniqueValuesDiscrete, &QPushButton::clicked, this, &ManageDCSWidget::loadUniqueDiscreteValues);
    // Registers the pointer type under this name so that Qt can store it as an argument of queued
    // signals.
    qRegisterMetaType<DynamicColorScalePtr>("ClientUtils::DynamicColorScalePtr");
}

// Returns the connection handles so that the holder can cut exactly these connections again. The
// first three report an edit; the last one only keeps the lower-bound column in step with the
// values.
std::vector<QMetaObject::Connection> ManageDCSWidget::ownListeners() {
    return {
        connect(toolButton_notDataColor, &ColorButton::ColorChanged, this, &ManageDCSWidget::emitDefintionChanged),
        connect(checkBox_ndv_color_dominates, &QCheckBox::toggled, this, &ManageDCSWidget::emitDefintionChanged),
        connect(lineEdit_noDataLabel, &QLineEdit::textChanged, this, &ManageDCSWidget::emitDefintionChanged),
        connect(tableWidget_midValues_2, &QTableWidget::cellChanged, this, &ManageDCSWidget::updateLowerBound),
    };
}

// The signal carries the loaded object itself, not a description of it: EditColorScalesWidget
// passes that pointer to the model to mark the record as changed.
void ManageDCSWidget::announceChange() { emit DefintionChanged(m_scale); }

void ManageDCSWidget::announceRename(const QString& text) { emit DefinitionRenamed(m_scale, text); }

// The constrained test comes before the type test, so a constrained continuous scale is reported
// as Constrained and not as Continuous. No scale at all, or a type that is neither continuous nor
// discrete, counts as Nothing.
ColorDefinitionEditor::Loaded ManageDCSWidget::loaded() const {
    if (!m_scale) return Loaded::Nothing;
    if (m_scale->isConstrained()) return Loaded::Constrained;
    if (m_scale->getType() == DYNAMIC_CONTINUOUS) return Loaded::Continuous;
    return m_scale->getType() == DYNAMIC_DISCRETE ? Loaded::Discrete : Loaded::Nothing;
}

void ManageDCSWidget::clearOwnFields() {
    toolButton_notDataColor->setColor(ColorRGBA2QColor(ColorRGBA(Utils::ColorRGB::Black())));
    checkBox_ndv_color_dominates->setChecked(true);
}

// Null is refused before beginLoading(), so such a call leaves the form as it was. The fields are
// filled between beginLoading() and endLoading(), and the tables are filled by appending rows.
void ManageDCSWidget::setColorScale(DynamicColorScalePtr scale) {
    if (!scale) throw ex::KYRRuntimeException("Bad pointer.", 1);
    beginLoading();
    lineEdit_interpretationLabel->setText(ToQString(scale->getLabel()));
    lineEdit_matchList->setText(ToQString(scale->getRegEx()));
    comboBox_accessLevel->selectLevel(scale->accessLevelId);
    toolButton_notDataColor->setColor(colorOf(scale->getNdvColor()), true);
    checkBox_ndv_color_dominates->setChecked(scale->ndv_color_dominates);
    lineEdit_noDataLabel->setText(ToQString(scale->getNdvLabel()));
    showPage(scale->getType() == DYNAMIC_CONTINUOUS, !scale->isConstrained());
    // Any type other than continuous is handled as discrete. The cast gives null when the object's
    // class does not fit its declared type, hence the check before the dereference in both
    // branches.
    if (scale->getType() != DYNAMIC_CONTINUOUS) {
        auto discrete = boost::dynamic_pointer_cast<DynamicDiscreteScale>(scale);
        Utils::checkPointer(discrete, "invalid pointer");
        setDiscreteScale(*discrete);
    } else {
        auto continuous = boost::dynamic_pointer_cast<DynamicContinousScale>(scale);
        Utils::checkPointer(continuous, "invalid pointer");
        setContinuousScale(*continuous);
    }
    // Set only once the fields show the scale, and before endLoading(), so that the form is
    // complete and has its object when loading ends.
    m_scale = scale;
    endLoading();
}

// Same as setColorScale(), but followed by a change notice, so that a fresh record counts as
// edited although the user has not touched a field yet.
void ManageDCSWidget::setFromNew(DynamicColorScalePtr scale) {
    setColorScale(scale);
    emitDefintionChanged();
}

// The new last row gets a colour but an empty value cell; the 0 passed here is not shown because
// noValue is set.
void ManageDCSWidget::appendStop(const QColor& color) { addRow(color, 0, std::string(), true); }

// Columns are 0 colour button, 1 lower bound, 2 value, 3 label. The lower bound is not stored in
// the scale: it repeats the value of the row above, and the first row shows "-inf". Stops at 0, 10
// and 20 therefore get the lower bounds "-inf", "0" and "10".
void ManageDCSWidget::addRow(const QColor& color, const double& value, const std::string& label, bool noValue) {
    const int n = tableWidget_midValues_2->rowCount();
    tableWidget_midValues_2->insertRow(n);
    tableWidget_midValues_2->setCellWidget(n, 0, makeStopButton(color));
    auto* upper = new QTableWidgetItem(noValue ? QString() : number(value));
    // Selectable as the only flag makes the cell read-only: with interpolation on, the values
    // between the bounds are not typed by hand.
    if (m_interpolate) upper->setFlags(Qt::ItemIsSelectable);
    // Placing this item makes the table emit cellChanged for column 2, but the row is still the
    // last one, so updateLowerBound() has no successor to fill and returns.
    tableWidget_midValues_2->setItem(n, 2, upper);
    const auto* above = n > 0 ? tableWidget_midValues_2->item(n - 1, 2) : nullptr;
    auto* lower = new QTableWidgetItem(n == 0 ? QStringLiteral("-inf") : (above ? above->text() : QString()));
    lower->setFlags(Qt::ItemIsSelectable);
    tableWidget_midValues_2->setItem(n, 1, lower);
    tableWidget_midValues_2->setItem(n, 3, new QTableWidgetItem(ToQString(label)));
    // Keeps the segment count equal to the number of rows. The row is complete by now, so whatever
    // reacts to the spin box finds it in the table.
    spinBox_segments_2->setValue(n + 1);
}

// Appends one row per stop, so the table has to be empty on entry. Fewer than two values span no
// range, and the table and the bounds are then left alone.
void ManageDCSWidget::setContinuousScale(const DynamicContinousScale& scale) {
    if (scale.getValueCount() < 2) return;
    const auto& values = scale.values();
    for (size_t i = 0; i < values.size(); ++i) {
        // The base value class does not tell which kind it is; a continuous scale may hold only
        // intervals here, and anything else ends the loading with an exception.
        auto* interval = dynamic_cast<const DCVInterval*>(values[i].get());
        if (!interval) throw ex::KYRRuntimeException("invalid pointer", 1);
        // The bound fields repeat the outer stops: for values 0, 5 and 10 the lower field gets "0"
        // and the upper one "10". The preview follows after the loop, when all stops are in the
        // table.
        if (i == 0) lineEdit_lowerBound_2->setText(number(interval->value));
        addRow(colorOf(interval->color), interval->value, interval->getLabel(), false);
        if (i + 1 == values.size()) lineEdit_upperBound_2->setText(number(interval->value));
    }
    updatePreview();
}

void ManageDCSWidget::setDiscreteScale(const DynamicDiscreteScale& scale) {
    // With sorting on, the table would move a row as soon as its cell in the sort column is set,
    // and the remaining cells would land in another row. Sorting is turned on again once all rows
    // are complete.
    tableWidget_discreteValues->setSortingEnabled(false);
    for (const auto& value : scale.values()) {
        auto* quantum = dynamic_cast<const DCVQuantum*>(value.get());
        if (!quantum) throw ex::KYRRuntimeException("invalid pointer", 1);
        addDiscreteRow(colorOf(quantum->color), ToQString(quantum->getValue()), ToQString(quantum->getLabel()),
                       quantum->order);
    }
    tableWidget_discreteValues->setSortingEnabled(true);
}

// Writes the form into the loaded scale and returns that same object, so the caller gets no
// independent copy and every holder of the pointer sees the new state. A scale must have been
// loaded before.
DynamicColorScalePtr ManageDCSWidget::getColorScale() {
    Utils::checkPointer(m_scale, "invalid pointer");
    m_scale->setLabel(ToStdString(lineEdit_interpretationLabel->text()));
    m_scale->setRegEx(ToStdString(lineEdit_matchList->text()));
    m_scale->accessLevelId = std::int32_t(comboBox_accessLevel->getCurrent()->id);
    const QColor ndv = toolButton_notDataColor->getColor();
    // The no-data colour is stored opaque whatever alpha the button holds, unlike the colours of
    // the stops and values, which keep theirs.
    m_scale->setNdvColor(ColorRGBA(float(ndv.redF()), float(ndv.greenF()), float(ndv.blueF()), 1.0f));
    m_scale->ndv_color_dominates = checkBox_ndv_color_dominates->isChecked();
    m_scale->setNdvLabel(ToStdString(lineEdit_noDataLabel->text()));
    // For a constrained scale only the fields above are taken from the form; its values stay
    // untouched, since the tables below are not its source.
    if (m_scale->isConstrained()) return m_scale;
    if (m_scale->getType() == DYNAMIC_CONTINUOUS) {
        m_scale->clearValues();
        // The intervals stop at the first row that cannot be read.
        try {
            // getValue() throws for a row whose value is not a number, and addValue() comes last,
            // so such a row leaves no half-filled interval behind. With the rows 0, 5, an empty
            // one and 20, the scale ends up with 0 and 5.
            for (int row = 0; row < tableWidget_midValues_2->rowCount(); ++row) {
                DCVIntervalPtr interval(new DCVInterval);
                interval->color = rgbaOf(getColor(row));
                interval->value = getValue(row);
                const auto* label = tableWidget_midValues_2->item(row, 3);
                interval->setLabel(label ? ToStdString(label->text()) : std::string());
                m_scale->addValue(interval);
            }
        } catch (...) {
        }
    } else {
        m_scale->clearValues();
        // Values are added in the order in which the rows stand at the moment; the order column is
        // stored separately with each value. A missing cell counts as empty text.
        for (int row = 0; row < tableWidget_discreteValues->rowCount(); ++row) {
            DCVQuantumPtr quantum(new DCVQuantum);
            // A row without a colour button keeps the colour a new DCVQuantum starts with.
            if (auto* button = qobject_cast<ColorButton*>(tableWidget_discreteValues->cellWidget(row, 0)))
                quantum->color = rgbaOf(button->getColor());
            const auto* value = tableWidget_discreteValues->item(row, 1);
            const auto* label = tableWidget_discreteValues->item(row, 2);
            const auto* order = tableWidget_discreteValues->item(row, 3);
            quantum->setValue(value ? ToStdString(value->text()) : std::string());
            // toInt() gives 0 for text that is not a whole number, the same as for a missing cell.
            quantum->order = order ? order->text().toInt() : 0;
            quantum->setLabel(label ? ToStdString(label->text()) : std::string());
            m_scale->addValue(quantum);
        }
    }
    return m_scale;
}

// Two rows always remain, the least a gradient can be drawn from: with three rows the last one
// goes and the count becomes 2, with two rows nothing happens.
void ManageDCSWidget::dropRow() {
    const int rows = tableWidget_midValues_2->rowCount();
    if (rows < 3) return;
    tableWidget_midValues_2->removeRow(rows - 1);
    spinBox_segments_2->setValue(rows - 1);
    emitDefintionChanged();
}

void ManageDCSWidget::setRowColor(int row, const QColor& color) {
    if (row < 0 || row >= tableWidget_midValues_2->rowCount()) return;
    if (auto* button = qobject_cast<ColorButton*>(tableWidget_midValues_2->cellWidget(row, 0)))
        button->setColor(color, true);
}

// The index moves on only past a row that is kept, because removing a row shifts the next one into
// its place. With the values 1, empty and 3, row 1 is removed, the 3 becomes row 1 and is tested
// there. Only a KYRRuntimeException marks a row as empty; other exceptions leave the function.
void ManageDCSWidget::removeEmptyRows() {
    int row = 0;
    while (row < tableWidget_midValues_2->rowCount()) {
        try {
            getValue(row);
            ++row;
        } catch (const ex::KYRRuntimeException&) {
            tableWidget_midValues_2->removeRow(row);
        }
    }
}

// The value of a row is the lower bound of the next one: typing 7 into row 0 puts 7 into column 1
// of row 1. That write emits cellChanged again, but for column 1, so the column test ends the
// chain. The last row has no successor to update.
void ManageDCSWidget::updateLowerBound(int row, int column) {
    if (column != 2 || row + 1 >= tableWidget_midValues_2->rowCount()) return;
    const auto* upper = tableWidget_midValues_2->item(row, 2);
    auto* next = tableWidget_midValues_2->item(row + 1, 1);
    if (!next) {
        next = new QTableWidgetItem();
        next->setFlags(Qt::ItemIsSelectable);
        tableWidget_midValues_2->setItem(row + 1, 1, next);
    }
    next->setData(Qt::DisplayRole, upper ? upper->data(Qt::DisplayRole) : QVariant());
}

// ---- the value table --------------------------------------------------------------------------

void ManageDCSWidget::loadUniqueDiscreteValues() {
    // Runs in three steps: ask and collect the inputs here, query in the task, fill the table in
    // the answer handler. Without a match pattern no property can be chosen, so nothing is asked
    // or fetched.
    const QString match = lineEdit_matchList->text().trimmed();
    if (match.isEmpty()) return;
    if (tableWidget_discreteValues->rowCount() > 0) {
        const auto answer = askUser(QMessageBox::Question, this, tr("Replace entries?"),
                                    tr("This action will replace your current entries. Continue?"),
                                    QMessageBox::Yes | QMessageBox::No);
        if (answer != QMessageBox::Yes) return;
    }
    // Both lambdas hold these objects, so they outlive this function. The set drops duplicates and
    // sorts as text, which puts "10" before "9".
    auto values = boost::make_shared<std::set<QString>>();
    auto failure = boost::make_shared<std::string>();
    const std::string pattern = ToStdString(match);
    // The catalog's lists and connection belong to the GUI thread: the task takes them from here.
    // A tree not loaded yet (or not connected) is reported by the task as a failed query: the
    // entries stay.
    FeatureClassDetailedDescListPtr classes;
    std::string notLoaded;
    try {
        classes = Catalog::getInstance()->getDetailedFeatureClasses();
    } catch (const std::exception&) {
        notLoaded = "The feature classes are not loaded.";
    }
    ClientUtils::NetworkPtr connection;
    try {
        connection = serverCallConnection();
    } catch (const std::exception&) {
    }
    callServerThen(
        this, tr("fetching unique values"),
        [values, failure, pattern, classes, notLoaded, connection] {
            // Every exception is turned into text within the task, so the answer handler learns of
            // a failed query from this string and not from the answer's error.
            try {
                // A scale without values, used only for its pattern: the classes are tested with
                // the same matching rule a theme has.
                DynamicDiscreteScale matcher;
                matcher.setRegEx(pattern);
                if (!connection) throw ex::NoConnection("Not connected.", 1);
                if (!notLoaded.empty()) throw ex::KYRRuntimeException(notLoaded, 1);
                if (!classes) return;
                for (const auto& cls : *classes) {
                    if (!cls) continue;
                    const auto property = matcher.GetMatched(cls->getObjectProperties());
                    // A class without a matching property is skipped before its features are
                    // queried, which saves a server call for it.
                    if (!property) continue;
                    const auto features = connection->GetObjectPropertyValuesOfFeatureClass(*cls->getSimpleDesc());
                    if (!features) continue;
                    for (const auto& [feature, record] : *features) {
                        (void)feature;
                        for (const auto& [name, value] : record) {
                            if (!value || value->isNullValue()) continue;
                            const auto desc = value->getDesc();
                            // The name in the value's description takes precedence over the key of
                            // the record; the key serves where there is no description. The
                            // comparison ignores case, so "LITHO" also collects values named
                            // "litho".
                            const std::string& own = desc ? desc->getName() : name;
                            if (boost::algorithm::iequals(own, property->getName())) values->insert(ToQString(value->ToString()));
                        }
                    }
                }
            } catch (const ex::KYRRuntimeException& e) {
                *failure = e.what();
            } catch (const std::exception& e) {
                *failure = e.what();
            } catch (...) {
                *failure = "Unexpected Exception";
            }
        },
        [this, values, failure](const ServerAnswer& answer) {
            // A stopped fetch leaves the entries as they are.
            if (answer.stopped) {
                Utils::Console::Send("Fetching unique values cancelled.");
                return;
            }
            if (!failure->empty()) {
                MessageRequest request;
                request.icon = QMessageBox::Critical;
                request.parent = this;
                request.title = tr("Failure");
                request.text = tr("Failed to add fetch unique values.");
                request.informativeText = QString::fromLocal8Bit(failure->c_str());
                Prompter::instance().message(request);
                return;
            }
            // The old entries go only here, after the tests for a stopped or failed fetch, so they
            // survive both.
            tableWidget_discreteValues->clearContents();
            tableWidget_discreteValues->setRowCount(0);
            for (const auto& value : *values) addDiscreteValue(value);
        },
        ServerCallOptions{.blocking = true});
}

// ---- files ------------------------------------------------------------------------------------

DynamicColorScalePtr ManageDCSWidget::importColorScale(bool cont) {
    // Returns null when the file dialog is cancelled. The file supplies the values, whereas label,
    // match pattern and access level are taken from the form.
    const QString filter = cont ? tr("All supported (*.cpt *.xcmap *.xml)") : tr("All supported (*.xml)");
    auto* catalog = Catalog::getInstance();
    const QString file = chooseFile(FileRequest::OpenFile, this, tr("Choose color scale file."),
                                    catalog->getLastUsedColorMapPath(), filter);
    if (file.isEmpty()) return {};
    // The folder is remembered before the file is read, so the next dialog opens there even if the
    // import throws.
    catalog->setLastUsedColorMapPath(QFileInfo(file).absolutePath());
    auto scale = GRPCAccess::ImportDCS(file.toUtf8().toStdString(), cont ? DYNAMIC_CONTINUOUS : DYNAMIC_DISCRETE);
    scale->setLabel(lineEdit_interpretationLabel->text().toUtf8().toStdString());
    scale->setRegEx(lineEdit_matchList->text().toUtf8().toStdString());
    try {
        scale->accessLevelId = comboBox_accessLevel->getCurrent()->id;
    } catch (const ex::KYRRuntimeException&) {
        // No level chosen (a form not loaded yet): the scale keeps its default.
    }
    return scale;
}

void ManageDCSWidget::exportColorScale(DynamicColorScalePtr scale) {
    Utils::checkPointer(scale, "invalid pointer");
    const bool continuous = scale->getType() == DYNAMIC_CONTINUOUS;
    const QString filter = continuous ? tr("color scales (*.cpt *.xcmap *.xml)") : tr("color scales (*.xml)");
    auto* catalog = Catalog::getInstance();
    const QString file = chooseFile(FileRequest::SaveFile, this, tr("Where to store color scale ") + ToQString(scale->getLabel()),
                                    catalog->getLastUsedColorMapPath(), filter);
    if (file.isEmpty()) return;
    catalog->setLastUsedColorMapPath(QFileInfo(file).absolutePath());
    // The format follows from the scale's type, not from the file name the user typed.
    GRPCAccess::ExportDCS(scale, file.toUtf8().toStdString(), continuous ? COLORMAP_FILE_XCMAP : COLORMAP_FILE_STRATMAP);
}

// ---- list editor ------------------------------------------------------------------------------

namespace {

// Texts for the shared list editor. This is a free function, so it calls tr() through
// EditColorScalesWidget to have the texts looked up in that class's translation context. New and
// rename prompts share one title and one label.
ColorListEditor::Wording themeWording() {
    ColorListEditor::Wording w;
    w.logName = "EditColorScalesWidget";
    w.recordWord = "ColorScale";
    w.newNameTitle = w.renameTitle = EditColorScalesWidget::tr("Theme name");
    w.newNameLabel = w.renameLabel = EditColorScalesWidget::tr("Please enter a name for the theme!");
    w.emptyName = EditColorScalesWidget::tr("Please enter a theme name!");
    w.takenName = EditColorScalesWidget::tr("A theme with this name already exists!");
    w.nameExists = QStringLiteral("Theme name already exists.");
    w.noun = EditColorScalesWidget::tr("Theme");
    w.schemeNoun = QStringLiteral("Theme");
    return w;
}

}  // namespace

EditColorScalesWidget::EditColorScalesWidget(QWidget* parent)
    : ColorListEditor(new ManageDCSWidget(), themeWording(), parent) {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("widget_EditColorScales"));
    listView_colorScales = m_list;
    pushButton_deleteCS = m_delete;
    pushButton_addCSDiscrete = m_addDiscrete;
    pushButton_addCS = m_add;
    // The cast needs no check at run time, because this constructor itself hands a ManageDCSWidget
    // to the base as the definition editor.
    widget_scaleDefinition = static_cast<ManageDCSWidget*>(m_definition);
    // Fixed object names let style sheets and findChild() address these widgets.
    listView_colorScales->setObjectName(QStringLiteral("listView_colorScales"));
    pushButton_deleteCS->setObjectName(QStringLiteral("pushButton_deleteCS"));
    pushButton_addCSDiscrete->setObjectName(QStringLiteral("pushButton_addCSDiscrete"));
    pushButton_addCS->setObjectName(QStringLiteral("pushButton_addCS"));
    widget_scaleDefinition->setObjectName(QStringLiteral("widget_scaleDefinition"));
    // The model follows the edits and the renames of the theme shown.
    connect(widget_scaleDefinition, &ManageDCSWidget::DefintionChanged, this, [this](DynamicColorScalePtr shown) {
        Utils::checkPointer(shown, "invalid pointer");
        m_themes->setChanged(shown);
    });
    connect(widget_scaleDefinition, &ManageDCSWidget::DefinitionRenamed, this,
            [this](DynamicColorScalePtr shown, const QString& name) {
                Utils::checkPointer(shown, "invalid pointer");
                // The record is looked up through the pointer the signal carries, so the rename
                // reaches the theme shown in the form whatever row is selected in the list.
                m_themes->renameMap(m_themes->getIndex(shown), name);
            });
    createContextActions();
}


// The index belongs to the ThemesModel, not to the proxy the list shows; an index of the view has
// to be mapped to the source first.
DynamicColorScalePtr EditColorScalesWidget::scaleAt(const QModelIndex& source) {
    auto scale = m_themes->getMap(source);
    Utils::checkPointer(scale, "invalid pointer");
    return scale;
}

// getColorScale() first writes the form into the loaded scale; only then is that object marked as
// changed, so the model holds the current edits.
void EditColorScalesWidget::keepEdits() { m_themes->setChanged(widget_scaleDefinition->getColorScale()); }

void EditColorScalesWidget::loadAt(const QModelIndex& source) { widget_scaleDefinition->setColorScale(scaleAt(source)); }

void EditColorScalesWidget::loadAsNewAt(const QModelIndex& source) {
    widget_scaleDefinition->setFromNew(scaleAt(source));
}

bool EditColorScalesWidget::importInto(const QModelIndex& source, bool continuous) {
    // The target is resolved before the file dialog opens, so an index without a theme is noticed
    // before the user picks a file.
    const auto target = scaleAt(source);
    const auto imported = widget_scaleDefinition->importColorScale(continuous);
    // Cancelling the dialog ends here, before clearValues(), so the target keeps its values.
    if (!imported) return false;
    // The values read from the file move into the new record; the no-data value stays its own.
    target->clearValues();
    for (const auto& value : imported->values())
        if (value && !value->isNoDataValue()) target->addValue(value);
    return true;
}

void EditColorScalesWidget::exportAt(const QModelIndex& source) {
    // An index without a theme is passed over silently here, so scaleAt() with its check is not
    // used.
    if (const auto scale = m_themes->getMap(source)) widget_scaleDefinition->exportColorScale(scale);
}

QString EditColorScalesWidget::renameProposal(const QModelIndex& source) { return ToQString(m_themes->recordName(source)); }

void EditColorScalesWidget::checkShown() { widget_scaleDefinition->validate(); }

// Takes the model's changed and deleted records as they are at this moment. The queued connections
// deliver the job's signals through the event loop of the catalog's thread, not in the thread that
// emits them.
ColorListEditor::ApplyJob EditColorScalesWidget::makeApplyJob() {
    auto* job = new ApplyColorScaleChangesAsync(Catalog::getInstance()->getConnectionPool());
    job->m_changedScales = m_themes->getChangedMaps();
    job->m_deletedScales = m_themes->getDeletedMaps();
    // The model tree reloads the nodes sorted by a changed or deleted theme.
    auto* catalog = Catalog::getInstance();
    connect(job, &ApplyColorScaleChangesAsync::DynamicColorScaleUpdated, catalog, &Catalog::DynamicColorScaleUpdated,
            Qt::QueuedConnection);
    connect(job, &ApplyColorScaleChangesAsync::DynamicColorScaleDeleted, catalog, &Catalog::DynamicColorScaleDeleted,
            Qt::QueuedConnection);
    ApplyJob apply;
    apply.job = job;
    // The results are read when the function is called, not now. It holds a plain pointer, so it
    // may be called only while the job exists and makes sense only after the job has run.
    apply.outcome = [job] { return Outcome{job->m_storedScales, job->m_droppedScales, job->m_failedScales}; };
    // Deleted themes that still have the invalid id are noted by label as well. Of two deleted
    // themes, one with id 12 and one with kInvalidId, only the second is listed here, while both
    // stay in the job's list.
    if (job->m_deletedScales)
        for (const auto& scale : *job->m_deletedScales)
            if (scale && scale->id == kInvalidId) apply.droppedLocally.push_back(scale->getLabel());
    return apply;
}

// `then` runs only after the model has received the new list. Without a connection, after a stop
// or an error, or when the model is gone, it is not called.
void EditColorScalesWidget::refreshAfterApply(std::function<void()> then) {
    const auto connection = m_themes->connection();
    if (!connection) return;
    auto list = std::make_shared<DynamicColorScaleListPtr>();
    // The model may be destroyed while the call is under way; the QPointer then turns null and the
    // answer handler returns without touching it.
    QPointer<ThemesModel> themes(m_themes);
    callServerThen(
        this, tr("Reading the themes ..."), [connection, list] { *list = connection->ListDynamicColorScales(); },
        [themes, list, then = std::move(then)](const ServerAnswer& answer) {
            if (answer.stopped || !themes) return;
            if (answer.error) {
                Utils::Console::SendError("Reading the themes failed: " + answer.message());
                return;
            }
            // The model is replaced first, so that `then` already finds the reloaded themes.
            themes->setColorMapList(*list);
            then();
        });
}

QModelIndex EditColorScalesWidget::addConstrained(bool continuous) {
    auto scale = ConstrainedColorMapOrScaleWidget::getConstrainedDynamicColorScale(
        continuous ? CONTINUOUS_COLORMAP : DISCRETE_COLORMAP, this);
    if (!scale) return {};
    // The theme has to be in the model before its index can be asked for. If the user's choice
    // yields no scale, the invalid index returned above tells the caller that nothing was added.
    m_themes->addNewMap(scale);
    return m_themes->getIndex(scale);
}

// This overload does not keep the model alive: the caller has to make sure it exists as long as
// the editor uses it.
void EditColorScalesWidget::setColorScalesModel(ThemesModel* model) {
    m_themes = model;
    setModel(model);
}

void EditColorScalesWidget::setColorScalesModel(std::shared_ptr<ThemesModel> model) {
    // The new model is put in place before the held pointer is replaced. A model held until now is
    // thus released only when the editor no longer works on it.
    setColorScalesModel(model.get());
    m_heldThemes = std::move(model);
}

void EditColorScalesWidget::setColorScale(DynamicColorScalePtr scale) {
    if (!m_themes || !scale) return;
    // Moves the current row of the list instead of filling the form directly. The list shows the
    // proxy's rows, hence the mapping from the model's index.
    listView_colorScales->setCurrentIndex(m_proxy->mapFromSource(m_themes->getIndex(scale)));
}

// Const for this widget only: the call writes the form into the loaded scale, as it does in
// keepEdits(), but without marking it as changed in the model.
DynamicColorScalePtr EditColorScalesWidget::getColorScale() const { return widget_scaleDefinition->getColorScale(); }

void EditColorScalesWidget::CreateNewColorScale() { createNamed(true); }

void EditColorScalesWidget::CreateNewColorScaleDiscrete() { createNamed(false); }

void EditColorScalesWidget::CreateNewColorScale(const QString& mapName, const QString& regex, DynamicCSType scaleType) {
    // Any type other than DYNAMIC_CONTINUOUS creates a discrete theme.
    createNew(mapName, regex, scaleType == DYNAMIC_CONTINUOUS);
}

void EditColorScalesWidget::CreateNewColorScaleContinuousConstrained() { createConstrained(true); }

void EditColorScalesWidget::CreateNewColorScaleDiscreteConstrained() { createConstrained(false); }

void EditColorScalesWidget::DeleteSelectedScales() { deleteSelected(); }

void EditColorScalesWidget::RenameSelectedScale() { renameSelected(); }

// ---- the dialog -------------------------------------------------------------------------------

SingleColorScaleDisplay::SingleColorScaleDisplay(ColorScalePtr scale, QWidget* parent)
    : KYRDialogTemplate<ManageDCSWidget>(parent, DefaultButtons, true) {
    m_widget = new ManageDCSWidget();
    SetContentWidget(m_widget);
    setWindowTitle(tr("Edit Theme %1").arg(scale ? ToQString(scale->getName()) : QString()));
}

EditColorScalesDialog::EditColorScalesDialog(QWidget* parent)
    : ColorListDialog(parent, tr("Edit Colorscales"), new EditColorScalesWidget()) {
    // The dialog edits the catalog's own themes model, the one storeEditedTheme() refreshes, and
    // not a private list.
    getMainWidget()->setColorScalesModel(Catalog::getInstance()->getThemesModel());
}

// For an edit whose store task never started. The label goes both to the console and into the
// warning, so a trace remains after the box is closed.
void tellThemeEditNotStored(QWidget* parent, const DynamicColorScale& theme) {
    const QString label = ToQString(theme.getLabel());
    Utils::Console::Send("Storing theme " + theme.getLabel() + " cancelled.");
    askUser(QMessageBox::Warning, parent, QObject::tr("Theme not stored"),
            QObject::tr("Storing the edit of theme \"%1\" was cancelled before it started: the theme is unchanged on "
                        "the server and the edit is lost.")
                .arg(label));
}

void storeEditedTheme(QObject* context, std::function<QWidget*()> parent, DynamicColorScalePtr edited,
                      ClientUtils::NetworkPtr listing, std::function<void()> stored) {
    // Stays false when "cancel all" reaches the task before a pool thread takes it up.
    auto ran = boost::make_shared<bool>(false);
    // Filled by the task and read by the answer handler; shared ownership keeps it alive after
    // this function has returned.
    auto listed = boost::make_shared<DynamicColorScaleListPtr>();
    const QString label = ManageDCSWidget::tr("Storing the edited color scale");
    callServerThen(
        context, label,
        [edited, ran, listing, listed] {
            *ran = true;
            // Exceptions are not caught in this task, so a missing connection or a refused store
            // arrives as the answer's error. The themes are listed after the store, so that the
            // list contains the edit.
            auto main = Catalog::getInstance()->getMainConnection();
            if (!main) throw ex::NoConnection("bad pointer.", 1);
            main->fork()->CreateUpdateDynamicColorScale(edited);
            *listed = ThemesModel::listThemesAfterStore(listing);
        },
        [parent = std::move(parent), edited, ran, listed, label, stored = std::move(stored)](const ServerAnswer& answer) {
            if (answer.stopped) {
                // The message that the theme is unchanged holds only if the task never began. Once
                // it ran, the store may have reached the server, so a stop is then passed over
                // without that message. The parent is asked for only now, so no window has to be
                // kept from the time of the call.
                if (!*ran) tellThemeEditNotStored(parent(), *edited);
                return;
            }
            if (answer.error) {
                tellCallFailure(label, answer);
                return;
            }
            // Without a list the model keeps its content, but stored() still runs, because the
            // store itself has succeeded. It comes after the refresh, so the caller finds the
            // model up to date where a list was read.
            if (auto themes = Catalog::getInstance()->getThemesModel(); themes && *listed) themes->setColorMapList(*listed);
            stored();
        },
        ServerCallOptions{.blocking = true});
}

}  // namespace KYR::ClientGUI
