/*
 * Edits colour themes: a form for one theme and a list editor that feeds it, wrapped in dialogs.
 * Loading a theme copies it into widgets, and from then on the text fields, tables and colour
 * buttons are the working state; getColorScale writes them back into the object that was loaded,
 * and validate throws when the form is incomplete. Because filling the form fires the same signals
 * as typing, loading and rebuilding drop the connections kept in m_listeners and lower
 * m_listening, then restore both. The list editor reaches the form through template
 * specialisations and stores changes in an asynchronous job.
 */
#include "kyr_gui/color_scale_editor.h"

#include "kyr_gui/catalog.h"
#include "kyr_gui/diva_model.h"
#include "kyr_gui/color_button.h"
#include "kyr_gui/color_map_editor.h"
#include "kyr_gui/color_models.h"
#include "kyr_gui/color_schemes.h"
#include "kyr_gui/constrained_color.h"
#include "kyr_gui/display.h"
#include "kyr_gui/edit_jobs.h"
#include "kyr_gui/multi_slider.h"
#include "kyr_gui/shared_widgets.h"
#include "kyr_gui/prompter.h"
#include "kyr_gui/property_widgets.h"
#include "kyr_gui/widget_apply.h"

#include "color_clipboard.h"
#include "color_list_editing.h"
#include "color_list_editor_impl.h"
#include "color_preview.h"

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
#include <set>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
namespace ex = KYR::exceptions;

namespace {

QColor colorOf(const ColorRGBA& c) { return QColor::fromRgbF(c.r, c.g, c.b, c.a); }
ColorRGBA rgbaOf(const QColor& c) { return ColorRGBA(float(c.redF()), float(c.greenF()), float(c.blueF()), float(c.alphaF())); }
QColor randomColor() { return ColorRGBA2QColor(ColorRGBA(Utils::ColorRGB::Random())); }
QString number(double v) { return QString::number(v, 'g', 6); }

}  // namespace

// ---- definition editor ------------------------------------------------------------------------

namespace {
QLabel* namedLabel(const QString& text, QWidget* parent, const char* name, int minimumWidth = 0) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    if (minimumWidth > 0) label->setMinimumWidth(minimumWidth);
    return label;
}
}  // namespace

// Passes a factory to the clipboard helper so that the buttons it asks for are wired like those of
// addDiscreteRow. The edit as a whole is reported here, once, when the helper returns true.
void ManageDCSWidget::editViaClipboard() {
    const bool edited = editDiscreteTableViaClipboard(this, tableWidget_discreteValues, [this](const QColor& color) {
        auto* button = new ColorButton(tableWidget_discreteValues);
        button->setColor(color);
        connect(button, &ColorButton::ColorChanged, this, &ManageDCSWidget::emitDefintionChanged);
        return button;
    });
    if (edited) emitDefintionChanged();
}

// Builds the form from top to bottom and connects it at the end, when the widgets the slots use
// exist. Connections made directly here stay while the form is filled; those in addListeners are
// taken off and put back. A scale has to be loaded with setColorScale before getColorScale is
// called.
ManageDCSWidget::ManageDCSWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("widget_manageDCS"));
    setWindowTitle(QStringLiteral("Form"));
    resize(420, 922);
    auto* grid = new QGridLayout(this);
    int row = 0;
    const auto labelled = [&](const QString& text, QWidget* input, const char* name) {
        grid->addWidget(namedLabel(text, this, name), row, 0);
        grid->addWidget(input, row++, 1);
    };
    textEdit_description = new QTextEdit(this);
    textEdit_description->setObjectName(QStringLiteral("textEdit_description"));
    textEdit_description->setReadOnly(true);
    textEdit_description->setFocusPolicy(Qt::NoFocus);
    textEdit_description->setHtml(
        QStringLiteral("<p><b>Theme Editor</b></p>"
                       "<p>Within this dialog you can create, edit, delete Themes. A Theme can be matched via the "
                       "<b>Property Name Match</b> field to a feature attribute/object property. You can even import "
                       "and export Themes from and to Gocad compatible formats.</p>"
                       "<p><b>Hint:</b> Some actions are available via a right click on the list of Themes.</p>"
                       "<p><b>Hint:</b> If you want to match feature properties/simplex properties, you need to edit "
                       "<b>Color Maps</b></p>"));
    grid->addWidget(textEdit_description, row++, 0, 1, 2);
    const auto withHint = [&](const QString& text, const char* name, QWidget* input, HintLabel* hint) {
        grid->addWidget(namedLabel(text, this, name), row, 0);
        auto* line = new QHBoxLayout();
        line->addWidget(input);
        line->addWidget(hint);
        grid->addLayout(line, row++, 1);
    };
    lineEdit_interpretationLabel = new QLineEdit(this);
    lineEdit_interpretationLabel->setObjectName(QStringLiteral("lineEdit_interpretationLabel"));
    labelled(tr("Theme Name:"), lineEdit_interpretationLabel, "label_interpretationLabel");
    lineEdit_matchList = new QLineEdit(this);
    lineEdit_matchList->setObjectName(QStringLiteral("lineEdit_matchList"));
    label_hintMatchList = new HintLabel(this);
    label_hintMatchList->setObjectName(QStringLiteral("label_hintMatchList"));
    label_hintMatchList->setToolTip(QStringLiteral(
        "<html><body>"
        "<p>A semicolon separated list of feature property names. In order to match a set of property names two "
        "opertors are allowed:</p>"
        "<p>'?' - Wildcard: placeholder for exact 1 character</p>"
        "<p>'*' - Kleenestar: placeholder for 0..n characters</p>"
        "<p style=\"-qt-paragraph-type:empty;\"><br/></p>"
        "<p><b>Hint</b> The '*' and the '?' can cause matches for multiple feature properties. For multiple matches "
        "it is undefined which match will be colored. So please take care that Property Name Match is unique for "
        "each feature class.</p>"
        "<p style=\"-qt-paragraph-type:empty;\"><br/></p>"
        "<p><b>Example</b> <i>Property Name Match: &quot;ro*&quot; can match two times for a feature class with "
        "properties &quot;rock&quot;, &quot;rock type&quot; etc. (Better write here a semicolon separated list to "
        "avoid multiple matches but cover different spelling. E.g. &quot;rock type; rocktype&quot;)</i></p>"
        "</body></html>"));
    withHint(tr("Property Name Match:"), "label_matchList", lineEdit_matchList, label_hintMatchList);
    comboBox_accessLevel = new AccessLevelCombobox(this);
    comboBox_accessLevel->setObjectName(QStringLiteral("comboBox_accessLevel"));
    label_hintAccessLevel = new HintLabel(this);
    label_hintAccessLevel->setObjectName(QStringLiteral("label_hintAccessLevel"));
    label_hintAccessLevel->setToolTip(QStringLiteral(
        "<html><body>"
        "<p>The <i>Access Levels</i> are relevant for KYR Web.</p>"
        "<p>A web user is assigned to an Access Level. Access Levels are ordered. Only Themes of the same Access "
        "Level and below are visible to the web user.</p>"
        "<p style=\"-qt-paragraph-type:empty;\"><br/></p>"
        "<p><u>Example</u>: A Theme with Access Level <i>partner</i>, can be seen only by users of Access Level "
        "<i>partner</i> and <i>private</i>.</p>"
        "</body></html>"));
    withHint(tr("Access Level:"), "label_accessLevel", comboBox_accessLevel, label_hintAccessLevel);

    // The continuous page.
    widget_cont = new QWidget(this);
    widget_cont->setObjectName(QStringLiteral("widget_cont"));
    auto* cont = new QGridLayout(widget_cont);
    cont->setContentsMargins(0, 0, 0, 0);
    cont->setHorizontalSpacing(6);
    comboBox_predefinedColorScales_2 = new QComboBox(widget_cont);
    comboBox_predefinedColorScales_2->setObjectName(QStringLiteral("comboBox_predefinedColorScales_2"));
    cont->addWidget(namedLabel(tr("Color Scheme:"), widget_cont, "label_prototype_2", 108), 0, 0);
    cont->addWidget(comboBox_predefinedColorScales_2, 0, 1, 1, 2);
    pushButtonManageColorSchemesCont = new QPushButton(widget_cont);
    pushButtonManageColorSchemesCont->setObjectName(QStringLiteral("pushButtonManageColorSchemesCont"));
    pushButtonManageColorSchemesCont->setIcon(QIcon(QStringLiteral(":/images/resources/pencil.png")));
    pushButtonManageColorSchemesCont->setToolTip(tr("Manage Color Schemes"));
    cont->addWidget(pushButtonManageColorSchemesCont, 0, 3);
    lineEdit_lowerBound_2 = new QLineEdit(widget_cont);
    lineEdit_lowerBound_2->setObjectName(QStringLiteral("lineEdit_lowerBound_2"));
    cont->addWidget(namedLabel(tr("Lower Bound:"), widget_cont, "label_lowerBound_2"), 1, 0);
    cont->addWidget(lineEdit_lowerBound_2, 1, 1, 1, 3);
    lineEdit_upperBound_2 = new QLineEdit(widget_cont);
    lineEdit_upperBound_2->setObjectName(QStringLiteral("lineEdit_upperBound_2"));
    cont->addWidget(namedLabel(tr("Upper Bound:"), widget_cont, "label_upperBound_2"), 2, 0);
    cont->addWidget(lineEdit_upperBound_2, 2, 1, 1, 3);
    spinBox_segments_2 = new QSpinBox(widget_cont);
    spinBox_segments_2->setObjectName(QStringLiteral("spinBox_segments_2"));
    spinBox_segments_2->setMinimum(0);
    pushButtonReverseColors = new QToolButton(widget_cont);
    pushButtonReverseColors->setObjectName(QStringLiteral("pushButtonReverseColors"));
    pushButtonReverseColors->setIcon(QIcon(QStringLiteral(":/images/resources/arrow_right_left.png")));
    pushButtonReverseColors->setToolTip(tr("Reverse Colors"));
    checkBox_interpolateMidValues_2 = new QCheckBox(tr("Interpolate mid values"), widget_cont);
    checkBox_interpolateMidValues_2->setObjectName(QStringLiteral("checkBox_interpolateMidValues_2"));
    cont->addWidget(namedLabel(tr("Segments:"), widget_cont, "label_segements_2"), 3, 0);
    cont->addWidget(spinBox_segments_2, 3, 1);
    cont->addWidget(pushButtonReverseColors, 3, 2);
    cont->addWidget(checkBox_interpolateMidValues_2, 3, 3);
    tableWidget_midValues_2 = new QTableWidget(0, 4, widget_cont);
    tableWidget_midValues_2->setObjectName(QStringLiteral("tableWidget_midValues_2"));
    tableWidget_midValues_2->setHorizontalHeaderLabels({tr("Color"), tr("Lower Bound"), tr("Upper Bound"), tr("Label")});
    tableWidget_midValues_2->verticalHeader()->hide();
    cont->addWidget(tableWidget_midValues_2, 4, 0, 1, 4);
    pushButton_updatePreview_2 = new QPushButton(widget_cont);
    pushButton_updatePreview_2->setObjectName(QStringLiteral("pushButton_updatePreview_2"));
    pushButton_updatePreview_2->setIcon(QIcon(QStringLiteral(":/images/resources/arrow_refresh.png")));
    pushButton_updatePreview_2->setMinimumWidth(50);
    // The preview: a label strip above a slider whose groove shows the scale's colours.
    widget_2 = new QWidget(widget_cont);
    widget_2->setObjectName(QStringLiteral("widget_2"));
    widget_2->setFixedSize(400, 61);
    auto* preview = new QGridLayout(widget_2);
    preview->setSpacing(0);
    preview->setContentsMargins(0, 0, 0, 0);
    // The builder object is temporary. The two widget pointers it leaves behind are kept as
    // members, and updateColorScalePreview wraps them in a new GradientPreview each time.
    GradientPreview built;
    built.build(widget_2, preview);
    widget_labels = built.labels;
    slider_intervalEditing = built.slider;
    cont->addWidget(pushButton_updatePreview_2, 5, 0);
    cont->addWidget(widget_2, 5, 1, 1, 3);
    grid->addWidget(widget_cont, row++, 0, 1, 2);

    // The discrete page.
    widget_discrete = new QWidget(this);
    widget_discrete->setObjectName(QStringLiteral("widget_discrete"));
    auto* disc = new QGridLayout(widget_discrete);
    disc->setContentsMargins(0, 0, 0, 0);
    comboBoxColorSchemeDiscrete = new QComboBox(widget_discrete);
    comboBoxColorSchemeDiscrete->setObjectName(QStringLiteral("comboBoxColorSchemeDiscrete"));
    disc->addWidget(namedLabel(tr("Color Scheme:"), widget_discrete, "labelColorSchemeDiscrete", 108), 0, 0);
    disc->addWidget(comboBoxColorSchemeDiscrete, 0, 1, 1, 2);
    pushButtonManageColorSchemesDisc = new QPushButton(widget_discrete);
    pushButtonManageColorSchemesDisc->setObjectName(QStringLiteral("pushButtonManageColorSchemesDisc"));
    pushButtonManageColorSchemesDisc->setIcon(QIcon(QStringLiteral(":/images/resources/pencil.png")));
    pushButtonManageColorSchemesDisc->setToolTip(tr("Manage Color Schemes"));
    disc->addWidget(pushButtonManageColorSchemesDisc, 0, 3);
    tableWidget_discreteValues = new QTableWidget(0, 4, widget_discrete);
    tableWidget_discreteValues->setObjectName(QStringLiteral("tableWidget_discreteValues"));
    tableWidget_discreteValues->setHorizontalHeaderLabels({tr("Color"), tr("Value"), tr("Label"), tr("Order")});
    tableWidget_discreteValues->verticalHeader()->hide();
    tableWidget_discreteValues->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableWidget_discreteValues->setSortingEnabled(true);
    // Rows are kept sorted by the Order column from the start. While sorting is on, writing a cell
    // can move its row, which is why the methods below that fill or renumber this table switch
    // sorting off first.
    tableWidget_discreteValues->sortByColumn(3, Qt::AscendingOrder);
    disc->addWidget(tableWidget_discreteValues, 1, 0, 1, 4);
    btn_clipboardInserter_discrete = new QPushButton(tr("&Edit via Clipoard ..."), widget_discrete);
    btn_clipboardInserter_discrete->setObjectName(QStringLiteral("btn_clipboardInserter_discrete"));
    pushButton_delDiscrete = new QPushButton(tr("Remove"), widget_discrete);
    pushButton_delDiscrete->setObjectName(QStringLiteral("pushButton_delDiscrete"));
    pushButton_addDiscrete = new QPushButton(tr("Add"), widget_discrete);
    pushButton_addDiscrete->setObjectName(QStringLiteral("pushButton_addDiscrete"));
    disc->addWidget(btn_clipboardInserter_discrete, 2, 0);
    disc->addWidget(pushButton_delDiscrete, 2, 2);
    disc->addWidget(pushButton_addDiscrete, 2, 3);
    pushButtonLoadUniqueValuesDiscrete = new QPushButton(tr("Load unique values"), widget_discrete);
    pushButtonLoadUniqueValuesDiscrete->setObjectName(QStringLiteral("pushButtonLoadUniqueValuesDiscrete"));
    pushButtonLoadUniqueValuesDiscrete->setToolTip(
        tr("Loads and adds all unique feature attribute values that match the Property Name Match.\n\n"
           "Note: Replaces all current entries!"));
    disc->addWidget(pushButtonLoadUniqueValuesDiscrete, 3, 0, 1, 4);
    grid->addWidget(widget_discrete, row++, 0, 1, 2);

    // The no-data group, below a line.
    widget_noDataColor = new QWidget(this);
    widget_noDataColor->setObjectName(QStringLiteral("widget_noDataColor"));
    auto* ndvBox = new QVBoxLayout(widget_noDataColor);
    ndvBox->setContentsMargins(0, 0, 0, 0);
    auto* line = new QFrame(widget_noDataColor);
    line->setObjectName(QStringLiteral("frame_hLine1"));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    ndvBox->addWidget(line);
    auto* group = new QGroupBox(tr("No Match (NoData case)"), widget_noDataColor);
    group->setObjectName(QStringLiteral("groupBox_ndv"));
    ndvBox->addWidget(group);
    auto* ndv = new QGridLayout(group);
    lineEdit_noDataLabel = new QLineEdit(tr("No data"), group);
    lineEdit_noDataLabel->setObjectName(QStringLiteral("lineEdit_noDataLabel"));
    label_hintNdv = new HintLabel(group);
    label_hintNdv->setObjectName(QStringLiteral("label_hintNdv"));
    label_hintNdv->setToolTip(QStringLiteral(
        "<html><body>"
        "<p>There are two No Data cases:</p>"
        "<p>1. The Theme does not match a feature.</p>"
        "<p>2. The Theme does not cover a value: for quanta a value that is missing in the table, for intervals a "
        "value left of the leftmost or right of the rightmost handle.</p>"
        "<p>Normally such objects keep their own color. If the No Data color overlays the native object color, all "
        "of them take this one color.</p>"
        "<p>The label names the group of unmatched objects.</p>"
        "</body></html>"));
    ndv->addWidget(namedLabel(tr("Label"), group, "label_noDataLabel"), 0, 0);
    ndv->addWidget(lineEdit_noDataLabel, 0, 1);
    ndv->addWidget(label_hintNdv, 0, 2);
    toolButton_notDataColor = new ColorButton(group);
    toolButton_notDataColor->setObjectName(QStringLiteral("toolButton_notDataColor"));
    toolButton_notDataColor->setText(QStringLiteral("..."));
    toolButton_notDataColor->setAutoRaise(true);
    toolButton_notDataColor->setColor(QColor(0, 203, 196));
    ndv->addWidget(namedLabel(tr("Color"), group, "label_noDataColor"), 1, 0);
    ndv->addWidget(toolButton_notDataColor, 1, 1);
    checkBox_ndv_color_dominates = new QCheckBox(tr("Overlays native object color"), group);
    checkBox_ndv_color_dominates->setObjectName(QStringLiteral("checkBox_ndv_color_dominates"));
    checkBox_ndv_color_dominates->setChecked(true);
    ndv->addWidget(checkBox_ndv_color_dominates, 2, 0, 1, 2);
    grid->addWidget(widget_noDataColor, row++, 0, 1, 2);

    // Must run before the connection from the continuous scheme box to emitDefintionChanged below.
    // Qt calls slots in the order of connection, so prototypeChanged has rebuilt the rows by the
    // time the change is reported.
    setupDefaultColorScales();
    updateColorScalePreview();
    connect(checkBox_interpolateMidValues_2, &QCheckBox::toggled, this, &ManageDCSWidget::toggleInterpolateMidValues);
    connect(pushButton_updatePreview_2, &QPushButton::clicked, this, &ManageDCSWidget::updateColorScalePreview);
    connect(comboBox_predefinedColorScales_2, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &ManageDCSWidget::emitDefintionChanged);
    connect(pushButton_addDiscrete, &QPushButton::clicked, this, [this] { addDiscreteValue(QString()); });
    connect(pushButton_delDiscrete, &QPushButton::clicked, this, &ManageDCSWidget::delSelectedDiscreteValues);
    connect(btn_clipboardInserter_discrete, &QPushButton::clicked, this, &ManageDCSWidget::editViaClipboard);
    connect(pushButtonLoadUniqueValuesDiscrete, &QPushButton::clicked, this, &ManageDCSWidget::loadUniqueDiscreteValues);
    connect(pushButtonReverseColors, &QToolButton::clicked, this, &ManageDCSWidget::reverseContinuousColors);
    connect(pushButtonManageColorSchemesCont, &QPushButton::clicked, this, [this] { manageColorSchemes(true); });
    connect(pushButtonManageColorSchemesDisc, &QPushButton::clicked, this, [this] { manageColorSchemes(false); });
    addListeners();
    // A queued connection stores copies of its arguments, which needs the type to be known to the
    // meta-type system under the name used in the signal.
    qRegisterMetaType<DynamicColorScalePtr>("ClientUtils::DynamicColorScalePtr");
    setDialogState(DYNAMIC_CONTINUOUS, false);
}

// Attaches the signals that must be quiet while the form is filled. Old connections are dropped
// first, so a second call does not make the slots run twice per edit.
void ManageDCSWidget::addListeners() {
    removeListeners();
    // Order matters for the two bounds: setTableValuesFromMinMax is connected ahead of
    // emitDefintionChanged, so the table already holds the new numbers when the change is
    // announced.
    m_listeners = {
        connect(lineEdit_lowerBound_2, &QLineEdit::textChanged, this, &ManageDCSWidget::setTableValuesFromMinMax),
        connect(lineEdit_upperBound_2, &QLineEdit::textChanged, this, &ManageDCSWidget::setTableValuesFromMinMax),
        connect(lineEdit_lowerBound_2, &QLineEdit::textChanged, this, &ManageDCSWidget::emitDefintionChanged),
        connect(lineEdit_upperBound_2, &QLineEdit::textChanged, this, &ManageDCSWidget::emitDefintionChanged),
        connect(spinBox_segments_2, qOverload<int>(&QSpinBox::valueChanged), this, &ManageDCSWidget::changeSegments),
        connect(tableWidget_midValues_2, &QTableWidget::itemChanged, this, &ManageDCSWidget::emitDefintionChanged),
        connect(lineEdit_matchList, &QLineEdit::textChanged, this, &ManageDCSWidget::emitDefintionChanged),
        connect(comboBox_accessLevel, &AccessLevelCombobox::LevelChanged, this, &ManageDCSWidget::emitDefintionChanged),
        connect(lineEdit_interpretationLabel, &QLineEdit::textChanged, this, &ManageDCSWidget::emitDefintionRenamed),
        connect(toolButton_notDataColor, &ColorButton::ColorChanged, this, &ManageDCSWidget::emitDefintionChanged),
        connect(checkBox_ndv_color_dominates, &QCheckBox::toggled, this, &ManageDCSWidget::emitDefintionChanged),
        connect(lineEdit_noDataLabel, &QLineEdit::textChanged, this, &ManageDCSWidget::emitDefintionChanged),
        connect(tableWidget_discreteValues, &QTableWidget::itemChanged, this, &ManageDCSWidget::emitDefintionChanged),
        connect(tableWidget_midValues_2, &QTableWidget::cellChanged, this, &ManageDCSWidget::updateLowerBound),
    };
}

// Disconnects by handle, so the other connections of the same widgets, such as those the
// constructor makes, remain. Code that must also keep those from reporting a change lowers
// m_listening.
void ManageDCSWidget::removeListeners() {
    for (const auto& c : m_listeners) disconnect(c);
    m_listeners.clear();
}

// Common end of the edit paths. The signal carries m_scale as it stands: the widgets' contents
// reach it when getColorScale runs, not here. clear(), and through it setColorScale, resets
// m_changed.
void ManageDCSWidget::emitDefintionChanged() {
    if (!m_listening) return;
    m_changed = true;
    emit DefintionChanged(m_scale);
}

void ManageDCSWidget::emitDefintionRenamed(QString text) {
    if (!m_listening) return;
    m_changed = true;
    emit DefinitionRenamed(m_scale, text);
}

// Picks the page by type and locks both pages for a constrained scale. Name, match, access level
// and no-data settings stay editable then, which mirrors getColorScale: it stores those fields and
// returns before touching the values of a constrained scale.
void ManageDCSWidget::setDialogState(DynamicCSType type, bool constrained) {
    widget_cont->setVisible(type == DYNAMIC_CONTINUOUS);
    widget_discrete->setVisible(type != DYNAMIC_CONTINUOUS);
    widget_cont->setEnabled(!constrained);
    widget_discrete->setEnabled(!constrained);
}

// Runs again from refreshColorSchemes and manageColorSchemes. UniqueConnection allows the repeat:
// a slot that is still connected is not connected a second time, which would rebuild the rows
// twice per choice.
void ManageDCSWidget::setupDefaultColorScales() {
    fillSchemeBoxes(comboBox_predefinedColorScales_2, comboBoxColorSchemeDiscrete);
    connect(comboBox_predefinedColorScales_2, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &ManageDCSWidget::prototypeChanged, Qt::UniqueConnection);
    connect(comboBoxColorSchemeDiscrete, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &ManageDCSWidget::colorSchemeDiscreteChanged, Qt::UniqueConnection);
}

// m_listening is lowered because emptying and filling the boxes can move their current index, and
// emitDefintionChanged would take that for an edit.
void ManageDCSWidget::refreshColorSchemes() {
    m_listening = false;
    emptySchemeBoxes({comboBox_predefinedColorScales_2, comboBoxColorSchemeDiscrete}, nullptr);
    setupDefaultColorScales();
    m_listening = true;
}

// Returns the form to its empty state. m_listening goes down first, since the scheme box and the
// interpolation check box keep their connections while the listeners are off. It is still down on
// return: setColorScale raises it after filling the form.
void ManageDCSWidget::clear() {
    m_listening = false;
    m_changed = false;
    // Reset by hand because toggleInterpolateMidValues returns early while m_listening is false,
    // so unticking the box further down does not do it.
    m_interpolate = false;
    setDialogState(DYNAMIC_CONTINUOUS, false);
    removeListeners();
    lineEdit_interpretationLabel->clear();
    lineEdit_matchList->clear();
    if (comboBox_accessLevel->count() > 0) comboBox_accessLevel->setCurrentIndex(0);
    toolButton_notDataColor->setColor(ColorRGBA2QColor(ColorRGBA(Utils::ColorRGB::Black())));
    checkBox_ndv_color_dominates->setChecked(true);
    comboBox_predefinedColorScales_2->setCurrentIndex(0);
    checkBox_interpolateMidValues_2->setEnabled(true);
    spinBox_segments_2->setEnabled(true);
    lineEdit_lowerBound_2->clear();
    lineEdit_upperBound_2->clear();
    spinBox_segments_2->setValue(0);
    checkBox_interpolateMidValues_2->setChecked(false);
    for (auto* table : {tableWidget_midValues_2, tableWidget_discreteValues}) {
        table->clearContents();
        table->setRowCount(0);
    }
    comboBoxColorSchemeDiscrete->setCurrentIndex(0);
    updateColorScalePreview();
    addListeners();
}

// Loads a scale into the widgets; a null pointer is refused with an exception before the form is
// touched. The caller's object itself is kept in m_scale, so a later getColorScale changes it in
// place. m_scale and m_listening are set last, so that filling the widgets is not reported as an
// edit of the previous scale.
void ManageDCSWidget::setColorScale(DynamicColorScalePtr scale) {
    if (!scale) throw ex::KYRRuntimeException("Bad pointer.", 1);
    clear();
    removeListeners();
    lineEdit_interpretationLabel->setText(ToQString(scale->getLabel()));
    lineEdit_matchList->setText(ToQString(scale->getRegEx()));
    comboBox_accessLevel->selectLevel(scale->accessLevelId);
    toolButton_notDataColor->setColor(colorOf(scale->getNdvColor()), true);
    checkBox_ndv_color_dominates->setChecked(scale->ndv_color_dominates);
    lineEdit_noDataLabel->setText(ToQString(scale->getNdvLabel()));
    setDialogState(scale->getType(), scale->isConstrained());
    if (scale->getType() != DYNAMIC_CONTINUOUS) {
        auto discrete = boost::dynamic_pointer_cast<DynamicDiscreteScale>(scale);
        Utils::checkPointer(discrete, "invalid pointer");
        setDiscreteScale(*discrete);
    } else {
        auto continuous = boost::dynamic_pointer_cast<DynamicContinousScale>(scale);
        Utils::checkPointer(continuous, "invalid pointer");
        setContinuousScale(*continuous);
    }
    addListeners();
    m_scale = scale;
    m_listening = true;
}

// Loading alone leaves m_changed false, since clear() resets it. The extra call marks the new
// scale as changed and tells the receivers of DefintionChanged about it.
void ManageDCSWidget::setFromNew(DynamicColorScalePtr scale) {
    setColorScale(scale);
    emitDefintionChanged();
}

// Turns interval values into table rows. Each interval stores its upper bound; addRow derives the
// lower one from the row above. Values 0, 10 and 20 give the rows -inf to 0, 0 to 10 and 10 to 20,
// with 0 and 20 in the two bound fields. With fewer than two values the table stays as clear()
// left it.
void ManageDCSWidget::setContinuousScale(const DynamicContinousScale& scale) {
    if (scale.getValueCount() < 2) return;
    const auto& values = scale.values();
    for (size_t i = 0; i < values.size(); ++i) {
        auto* interval = dynamic_cast<const DCVInterval*>(values[i].get());
        if (!interval) throw ex::KYRRuntimeException("invalid pointer", 1);
        if (i == 0) lineEdit_lowerBound_2->setText(number(interval->value));
        addRow(colorOf(interval->color), interval->value, interval->getLabel(), false);
        if (i + 1 == values.size()) lineEdit_upperBound_2->setText(number(interval->value));
    }
    updateColorScalePreview();
}

// Appends a row to the value table. Sorting must be off when this is called: the row number is
// reused for each cell, and with sorting on the row could move after one of them is set, so the
// rest would land in another row.
void ManageDCSWidget::addDiscreteRow(const QColor& color, const QString& value, const QString& label, int order) {
    const int row = tableWidget_discreteValues->rowCount();
    tableWidget_discreteValues->insertRow(row);
    auto* button = new ColorButton(tableWidget_discreteValues);
    button->setColor(color);
    connect(button, &ColorButton::ColorChanged, this, &ManageDCSWidget::emitDefintionChanged);
    tableWidget_discreteValues->setCellWidget(row, 0, button);
    tableWidget_discreteValues->setItem(row, 1, new QTableWidgetItem(value));
    tableWidget_discreteValues->setItem(row, 2, new QTableWidgetItem(label));
    auto* orderItem = new QTableWidgetItem();
    // Stored as an int rather than as text so that the column sorts by number: 2 comes before 10,
    // while as text "10" would come first.
    orderItem->setData(Qt::DisplayRole, order);
    tableWidget_discreteValues->setItem(row, 3, orderItem);
}

void ManageDCSWidget::setDiscreteScale(const DynamicDiscreteScale& scale) {
    tableWidget_discreteValues->setSortingEnabled(false);
    for (const auto& value : scale.values()) {
        auto* quantum = dynamic_cast<const DCVQuantum*>(value.get());
        if (!quantum) throw ex::KYRRuntimeException("invalid pointer", 1);
        addDiscreteRow(colorOf(quantum->color), ToQString(quantum->getValue()), ToQString(quantum->getLabel()),
                       quantum->order);
    }
    tableWidget_discreteValues->setSortingEnabled(true);
}

// Writes the form into m_scale and returns that same object, so a call changes the scale that was
// handed to setColorScale. Whether the fields are complete is checked by validate, not here.
DynamicColorScalePtr ManageDCSWidget::getColorScale() {
    Utils::checkPointer(m_scale, "invalid pointer");
    m_scale->setLabel(ToStdString(lineEdit_interpretationLabel->text()));
    m_scale->setRegEx(ToStdString(lineEdit_matchList->text()));
    m_scale->accessLevelId = std::int32_t(comboBox_accessLevel->getCurrent()->id);
    const QColor ndv = toolButton_notDataColor->getColor();
    // The no-data colour is always stored opaque, whatever alpha the button's colour has.
    m_scale->setNdvColor(ColorRGBA(float(ndv.redF()), float(ndv.greenF()), float(ndv.blueF()), 1.0f));
    m_scale->ndv_color_dominates = checkBox_ndv_color_dominates->isChecked();
    m_scale->setNdvLabel(ToStdString(lineEdit_noDataLabel->text()));
    if (m_scale->isConstrained()) return m_scale;
    if (m_scale->getType() == DYNAMIC_CONTINUOUS) {
        // Refilled from the table: the upper-bound column supplies each value, and the lower-bound
        // column is display only.
        m_scale->clearValues();
        // The intervals stop at the first row that cannot be read.
        try {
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
        for (int row = 0; row < tableWidget_discreteValues->rowCount(); ++row) {
            DCVQuantumPtr quantum(new DCVQuantum);
            if (auto* button = qobject_cast<ColorButton*>(tableWidget_discreteValues->cellWidget(row, 0)))
                quantum->color = rgbaOf(button->getColor());
            const auto* value = tableWidget_discreteValues->item(row, 1);
            const auto* label = tableWidget_discreteValues->item(row, 2);
            const auto* order = tableWidget_discreteValues->item(row, 3);
            quantum->setValue(value ? ToStdString(value->text()) : std::string());
            quantum->order = order ? order->text().toInt() : 0;
            quantum->setLabel(label ? ToStdString(label->text()) : std::string());
            m_scale->addValue(quantum);
        }
    }
    return m_scale;
}

// Returns true or throws; it never returns false, so a caller has to be ready for the exception,
// whose text is written for the user. The name and match string are required for all themes, while
// the checks on values are skipped for constrained ones.
bool ManageDCSWidget::validate() const {
    const auto fail = [](const char* message) { throw ex::KYRRuntimeException(message, 1); };
    if (lineEdit_interpretationLabel->text().isEmpty()) fail("Please specify a Color Map name!");
    if (lineEdit_matchList->text().isEmpty()) fail("Please specify a Match string!");
    if (m_scale && !m_scale->isConstrained() && m_scale->getType() == DYNAMIC_CONTINUOUS && spinBox_segments_2->value() < 2)
        fail("Two segments are minimum. Please add more segments!");
    if (!m_scale || m_scale->isConstrained() || m_scale->getType() != DYNAMIC_DISCRETE) return true;
    if (tableWidget_discreteValues->rowCount() == 0) fail("Please add at least on value!");
    for (int row = 0; row < tableWidget_discreteValues->rowCount(); ++row) {
        const auto* value = tableWidget_discreteValues->item(row, 1);
        const auto* label = tableWidget_discreteValues->item(row, 2);
        if (!value || value->text().isEmpty() || !label || label->text().isEmpty())
            fail("Missing field data. Please enter a value in each field!");
    }
    return true;
}

// ---- the segment table ------------------------------------------------------------------------

void ManageDCSWidget::addRow(const QColor& color, const double& value, const std::string& label, bool noValue) {
    // Appends a segment. The upper bound comes from the value, or stays blank with noValue; the
    // lower bound copies the upper bound of the row above, or reads -inf in the first row. Adding
    // 5 and then 8 gives -inf to 5 and 5 to 8. For later edits updateLowerBound keeps the two
    // columns in step.
    const int n = tableWidget_midValues_2->rowCount();
    tableWidget_midValues_2->insertRow(n);
    auto* button = new ColorButton();
    button->setColor(color, true);
    connect(button, &ColorButton::ColorChanged, this, &ManageDCSWidget::updateColorScalePreview);
    connect(button, &ColorButton::ColorChanged, this, &ManageDCSWidget::emitDefintionChanged);
    tableWidget_midValues_2->setCellWidget(n, 0, button);
    auto* upper = new QTableWidgetItem(noValue ? QString() : number(value));
    // Interpolated bounds are computed, so they are not open to typing. The flags also lack
    // ItemIsEnabled, which shows the cell greyed.
    if (m_interpolate) upper->setFlags(Qt::ItemIsSelectable);
    tableWidget_midValues_2->setItem(n, 2, upper);
    const auto* above = n > 0 ? tableWidget_midValues_2->item(n - 1, 2) : nullptr;
    auto* lower = new QTableWidgetItem(n == 0 ? QStringLiteral("-inf") : (above ? above->text() : QString()));
    lower->setFlags(Qt::ItemIsSelectable);
    tableWidget_midValues_2->setItem(n, 1, lower);
    tableWidget_midValues_2->setItem(n, 3, new QTableWidgetItem(ToQString(label)));
    // This may run changeSegments, which returns at once because the box and the row count then
    // agree.
    spinBox_segments_2->setValue(n + 1);
}

void ManageDCSWidget::dropRow() {
    const int rows = tableWidget_midValues_2->rowCount();
    // A continuous scale needs two rows, so the last two cannot be dropped.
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

// Uses getValue as the test for a readable upper bound. The index moves on only when a row is
// kept, because after a removal the next row slides into the same place.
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

// Copies an edited upper bound into the lower bound of the row below. Changing 10 to 12 in row 1
// makes row 2 start at 12. Writing that cell fires cellChanged again, but for column 1, so the
// column check ends it there. The last row has no follower and is ignored.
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

double ManageDCSWidget::getValue(int row) const {
    if (row < 0 || row >= tableWidget_midValues_2->rowCount()) throw ex::KYRRuntimeException("Row out of bounds.", 1);
    const auto* item = tableWidget_midValues_2->item(row, 2);
    bool ok = false;
    const double value = item ? item->text().toDouble(&ok) : 0.0;
    // The message counts rows from 1 for the user, the row passed along counts from 0: a bad third
    // row is reported as row 3 with index 2.
    if (!ok)
        throw ex::InvalidSegmentValue::inRow(
            "Value in row " + std::to_string(row + 1) + " is not a floating point number.", row);
    return value;
}

QColor ManageDCSWidget::getColor(int row) const {
    if (row < 0 || row >= tableWidget_midValues_2->rowCount()) throw ex::KYRRuntimeException("Row out of bounds.", 1);
    auto* button = qobject_cast<ColorButton*>(tableWidget_midValues_2->cellWidget(row, 0));
    if (!button) throw ex::KYRRuntimeException("Invalid cell widget.", 1);
    return button->getColor();
}

// Applies m_interpolate to rows that already exist; addRow handles rows made later.
void ManageDCSWidget::setValueFlags() {
    for (int row = 0; row < tableWidget_midValues_2->rowCount(); ++row)
        if (auto* item = tableWidget_midValues_2->item(row, 2))
            item->setFlags(m_interpolate ? Qt::ItemIsSelectable
                                         : Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled);
}

// Brings the table to the number of segments in the box. Equal counts end it at once, which also
// absorbs the calls caused by addRow and dropRow setting the box. Shrinking removes rows from the
// end, growing appends rows with a random colour and a blank bound.
void ManageDCSWidget::changeSegments(int segCount) {
    if (!m_listening || segCount == tableWidget_midValues_2->rowCount()) return;
    m_listening = false;
    removeListeners();
    if (segCount < tableWidget_midValues_2->rowCount()) {
        // Never fewer than two rows.
        while (tableWidget_midValues_2->rowCount() > std::max(segCount, 2))
            tableWidget_midValues_2->removeRow(tableWidget_midValues_2->rowCount() - 1);
        // The box is corrected when the floor applies: entering 1 with five rows leaves two rows
        // and sets the box to 2.
        spinBox_segments_2->setValue(tableWidget_midValues_2->rowCount());
    } else {
        while (tableWidget_midValues_2->rowCount() < segCount) addRow(randomColor(), 0, std::string(), true);
    }
    // Must be restored before the calls below, because setTableValuesFromMinMax returns early
    // while m_listening is false. The listeners have to be back as well, since they copy the new
    // upper bounds into the lower-bound column.
    m_listening = true;
    addListeners();
    setTableValuesFromMinMax();
    updateColorScalePreview();
}

// Waits until both bounds are numbers, so a field that is empty or half typed, such as a lone
// minus sign, leaves the table as it is.
void ManageDCSWidget::setTableValuesFromMinMax() {
    if (!m_listening) return;
    bool okMin = false, okMax = false;
    const double min = lineEdit_lowerBound_2->text().toDouble(&okMin);
    const double max = lineEdit_upperBound_2->text().toDouble(&okMax);
    if (okMin && okMax) setTableValues(min, max);
}

// Writes the bounds into the upper-bound column: min into the first row, max into the last. The
// first row thus covers -inf to min. The rows between change only while interpolation is on.
// Nothing happens when min exceeds max or with fewer than two rows; equal bounds are accepted.
void ManageDCSWidget::setTableValues(const double& min, const double& max) {
    const int rows = tableWidget_midValues_2->rowCount();
    if (min > max || rows < 2) return;
    // Setting a new text fires cellChanged, and updateLowerBound then fills the row below. That
    // works only with the listeners attached, so callers put them back first.
    const auto put = [this](int row, double v) {
        auto* item = tableWidget_midValues_2->item(row, 2);
        if (!item) {
            item = new QTableWidgetItem();
            if (m_interpolate) item->setFlags(Qt::ItemIsSelectable);
            tableWidget_midValues_2->setItem(row, 2, item);
        }
        item->setText(number(v));
    };
    put(0, min);
    put(rows - 1, max);
    if (m_interpolate && rows >= 3) {
        const auto scheme = boost::dynamic_pointer_cast<ContinuousColorScheme>(
            comboBox_predefinedColorScales_2->currentData().value<ColorSchemePtr>());
        for (int i = 1; i < rows - 1; ++i) {
            // A scheme places the row by its stop: stop 0.25 between 10 and 50 gives 40 * 0.25 +
            // 10 = 20. Without a scheme, or past the end of its values, rows are spaced evenly:
            // four rows between 0 and 30 give 10 and 20 in the middle.
            if (comboBox_predefinedColorScales_2->currentIndex() > 0 && scheme && size_t(i) < scheme->values.size())
                put(i, (max - min) * scheme->values[size_t(i)].stop + min);
            else
                put(i, (max - min) / (rows - 1) * i + min);
        }
    }
    updateColorScalePreview();
}

// Turning interpolation off keeps the numbers and just unlocks the cells. Turning it on recomputes
// the middle rows at once if both bounds can be read. Changes of the check box made by clear() and
// prototypeChanged are ignored here; they set m_interpolate themselves.
void ManageDCSWidget::toggleInterpolateMidValues(bool interpolateIsActive) {
    if (!m_listening) return;
    m_interpolate = interpolateIsActive;
    setValueFlags();
    if (m_interpolate) setTableValuesFromMinMax();
}

// Swaps colours from both ends towards the middle; bounds and labels stay where they are. With
// five rows, 0 and 4 are swapped, then 1 and 3, and row 2 keeps its colour. With m_listening
// lowered, the buttons do not report the swaps one by one.
void ManageDCSWidget::reverseContinuousColors() {
    m_listening = false;
    const int rows = tableWidget_midValues_2->rowCount();
    for (int i = 0; i < rows / 2; ++i) {
        auto* a = qobject_cast<ColorButton*>(tableWidget_midValues_2->cellWidget(i, 0));
        auto* b = qobject_cast<ColorButton*>(tableWidget_midValues_2->cellWidget(rows - 1 - i, 0));
        if (!a || !b) continue;
        const QColor first = a->getColor();
        a->setColor(b->getColor());
        b->setColor(first);
    }
    m_listening = true;
    updateColorScalePreview();
    emitDefintionChanged();
}

// Applies the chosen continuous scheme. For index 0 or below it just frees the segment and
// interpolation boxes and keeps the rows. A scheme replaces all rows with its own colours and
// locks both boxes, since it then fixes the number of rows and their spacing.
void ManageDCSWidget::prototypeChanged(int index) {
    if (index <= 0) {
        checkBox_interpolateMidValues_2->setEnabled(true);
        spinBox_segments_2->setEnabled(true);
        return;
    }
    const auto scheme = boost::dynamic_pointer_cast<ContinuousColorScheme>(
        comboBox_predefinedColorScales_2->itemData(index).value<ColorSchemePtr>());
    if (!scheme) return;
    m_listening = false;
    removeListeners();
    checkBox_interpolateMidValues_2->setEnabled(false);
    spinBox_segments_2->setEnabled(false);
    tableWidget_midValues_2->clearContents();
    tableWidget_midValues_2->setRowCount(0);
    // Rows start with a blank bound; the numbers follow below if both bound fields can be read, or
    // later when they are filled in.
    for (const auto& value : scheme->values)
        addRow(ColorRGBA2QColor(ColorRGBA(value.color)), 0, std::string(), true);
    checkBox_interpolateMidValues_2->setChecked(true);
    m_listening = true;
    addListeners();
    // Set here because the toggle slot ignores the check box while m_listening is false.
    // setValueFlags must follow, as the rows above may have been made with interpolation off.
    m_interpolate = true;
    setValueFlags();
    bool okMin = false, okMax = false;
    const double min = lineEdit_lowerBound_2->text().toDouble(&okMin);
    const double max = lineEdit_upperBound_2->text().toDouble(&okMax);
    if (okMin && okMax) setTableValues(min, max);
}

// Lets the user edit the schemes and then reloads both boxes, since either kind may have changed.
// The flag says which page asked, and thereby which box's choice is noted and handed to
// chooseSchemeAgain.
void ManageDCSWidget::manageColorSchemes(bool continuous) {
    {
        ManageColorSchemesDialog dialog(this);
        execDialog(dialog);
    }
    // Read before the boxes are emptied, as the current entry is lost with them.
    const auto noted = chosenScheme(continuous ? comboBox_predefinedColorScales_2 : comboBoxColorSchemeDiscrete);
    emptySchemeBoxes({comboBox_predefinedColorScales_2, comboBoxColorSchemeDiscrete}, this);
    setupDefaultColorScales();
    connect(comboBox_predefinedColorScales_2, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &ManageDCSWidget::emitDefintionChanged);
    chooseSchemeAgain(comboBox_predefinedColorScales_2, comboBoxColorSchemeDiscrete, noted);
}

// ---- the preview ------------------------------------------------------------------------------

void ManageDCSWidget::updateColorScalePreview() {
    // Draws from the table, not from m_scale, so edits show before they are written back. A row
    // without a readable number makes the first callback throw, while a row without a button
    // yields no colour from the second.
    GradientPreview{widget_labels, slider_intervalEditing}.refresh(
        tableWidget_midValues_2->rowCount(), [this](int row) { return getValue(row); },
        [this](int row) -> std::optional<QColor> {
            if (auto* button = qobject_cast<ColorButton*>(tableWidget_midValues_2->cellWidget(row, 0)))
                return button->getColor();
            return std::nullopt;
        });
}

void ManageDCSWidget::addInterval(double value) { GradientPreview{widget_labels, slider_intervalEditing}.addInterval(value); }

// ---- the value table --------------------------------------------------------------------------

void ManageDCSWidget::addDiscreteValue(const QString& value) {
    // Appends a value that also serves as its own label. The row count before the insert gives
    // both the order and the place in the scheme: with three rows present the new one gets order 3
    // and the scheme's colour for index 3. Without a scheme that has colours, the colour is
    // random.
    tableWidget_discreteValues->setSortingEnabled(false);
    const int n = tableWidget_discreteValues->rowCount();
    QColor colour = randomColor();
    if (comboBoxColorSchemeDiscrete->currentIndex() > 0) {
        const auto scheme = comboBoxColorSchemeDiscrete->currentData().value<ColorSchemePtr>();
        auto discrete = boost::dynamic_pointer_cast<DiscreteColorScheme>(scheme);
        if (discrete && !discrete->colors.empty()) colour = ColorFromDiscreteScheme(scheme, n);
    }
    addDiscreteRow(colour, value, value, n);
    tableWidget_discreteValues->setSortingEnabled(true);
    emitDefintionChanged();
}

// Removes the selected rows and closes the gaps in the order. Values with orders 0, 1, 2 and 3
// become 0, 1 and 2 after one of them is deleted.
void ManageDCSWidget::delSelectedDiscreteValues() {
    std::set<int> rows;
    for (const auto& index : tableWidget_discreteValues->selectionModel()->selectedRows()) rows.insert(index.row());
    if (rows.empty()) return;
    tableWidget_discreteValues->setSortingEnabled(false);
    // From the highest row down, so that the remaining numbers stay valid: removing 1 before 3
    // would shift row 3 to 2.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) tableWidget_discreteValues->removeRow(*it);
    // Numbers follow the order shown on screen, so after sorting by another column that
    // arrangement becomes the new order. Sorting must still be off here, or changing cells of the
    // sort column would move rows during the loop.
    for (int row = 0; row < tableWidget_discreteValues->rowCount(); ++row)
        if (auto* item = tableWidget_discreteValues->item(row, 3)) item->setData(Qt::DisplayRole, row);
    tableWidget_discreteValues->setSortingEnabled(true);
    emitDefintionChanged();
}

// Recolours the rows by their position on screen and leaves values, labels and order alone. Index
// 0 or below means that no scheme applies.
void ManageDCSWidget::colorSchemeDiscreteChanged(int index) {
    if (index <= 0) return;
    const auto scheme = comboBoxColorSchemeDiscrete->itemData(index).value<ColorSchemePtr>();
    auto discrete = boost::dynamic_pointer_cast<DiscreteColorScheme>(scheme);
    // A scheme without colours leaves the colours as they are.
    if (!discrete || discrete->colors.empty()) return;
    for (int row = 0; row < tableWidget_discreteValues->rowCount(); ++row)
        if (auto* button = qobject_cast<ColorButton*>(tableWidget_discreteValues->cellWidget(row, 0)))
            button->setColor(ColorFromDiscreteScheme(scheme, row));
    if (tableWidget_discreteValues->rowCount() > 0) emitDefintionChanged();
}

// Fetches the distinct values of matching object properties in an asynchronous task and replaces
// the table with them. An empty match string ends it at once, and the user is asked only if there
// are entries to lose.
void ManageDCSWidget::loadUniqueDiscreteValues() {
    const QString match = lineEdit_matchList->text().trimmed();
    if (match.isEmpty()) return;
    if (tableWidget_discreteValues->rowCount() > 0) {
        const auto answer = askUser(QMessageBox::Question, this, tr("Replace entries?"),
                                    tr("This action will replace your current entries. Continue?"),
                                    QMessageBox::Yes | QMessageBox::No);
        if (answer != QMessageBox::Yes) return;
    }
    // Shared by the two functions below: the task fills both, the completion function reads them.
    // Shared ownership keeps them alive as long as either function exists.
    auto values = boost::make_shared<std::set<QString>>();
    auto failure = boost::make_shared<std::string>();
    const std::string pattern = ToStdString(match);
    // The form may be closed while the task runs. The task itself captures no widget, and the
    // completion function tests this pointer, which becomes null when the form is destroyed.
    QPointer<ManageDCSWidget> self(this);
    const auto id = TaskManager::getInstance()->RunAsynchron(
        tr("fetching unique values"),
        [values, failure, pattern] {
            // Failures are turned into text so that the completion function can show them; nothing
            // thrown in here leaves the task.
            try {
                DynamicDiscreteScale matcher;
                matcher.setRegEx(pattern);
                auto* catalog = Catalog::getInstance();
                const auto classes = catalog->getDetailedFeatureClasses();
                if (!classes) return;
                for (const auto& cls : *classes) {
                    if (!cls) continue;
                    const auto property = matcher.GetMatched(cls->getObjectProperties());
                    if (!property) continue;
                    const auto features = catalog->getMainConnection()->GetObjectPropertyValuesOfFeatureClass(*cls->getSimpleDesc());
                    if (!features) continue;
                    for (const auto& [feature, record] : *features) {
                        (void)feature;
                        for (const auto& [name, value] : record) {
                            if (!value || value->isNullValue()) continue;
                            const auto desc = value->getDesc();
                            // The name in the property's own description is preferred, with the
                            // record's key as fallback. The comparison below ignores case.
                            const std::string& own = desc ? desc->getName() : name;
                            // The set drops duplicates and keeps the texts sorted: clay, sand,
                            // clay ends up as clay and sand, which then get orders 0 and 1.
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
        [self, values, failure](const boost::any&) {
            if (!self) return;
            // A failed fetch returns before the table is cleared, so the existing entries stay.
            if (!failure->empty()) {
                MessageRequest request;
                request.icon = QMessageBox::Critical;
                request.parent = self.data();
                request.title = tr("Failure");
                request.text = tr("Failed to add fetch unique values.");
                request.informativeText = QString::fromLocal8Bit(failure->c_str());
                Prompter::instance().message(request);
                return;
            }
            // Cleared only now, with the results at hand. The row count is back at 0, so
            // addDiscreteValue numbers the new values from 0.
            self->tableWidget_discreteValues->clearContents();
            self->tableWidget_discreteValues->setRowCount(0);
            for (const auto& value : *values) self->addDiscreteValue(value);
        },
        true, true, false, 0);
    m_callbacks.collect(id);
}

// ---- files ------------------------------------------------------------------------------------

DynamicColorScalePtr ManageDCSWidget::importColorScale(bool cont) {
    // Returns the scale read from a file, or a null pointer when no file is chosen. The form's
    // widgets are not changed. Name, match string and access level are taken from the form, so the
    // scale fits the theme being edited.
    const QString filter = cont ? tr("All supported (*.cpt *.xcmap *.xml)") : tr("All supported (*.xml)");
    auto* catalog = Catalog::getInstance();
    const QString file = chooseFile(FileRequest::OpenFile, this, tr("Choose color scale file."),
                                    catalog->getLastUsedColorMapPath(), filter);
    if (file.isEmpty()) return {};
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
    // The type decides both which file endings are offered and which format constant is passed on.
    const bool continuous = scale->getType() == DYNAMIC_CONTINUOUS;
    const QString filter = continuous ? tr("color scales (*.cpt *.xcmap *.xml)") : tr("color scales (*.xml)");
    auto* catalog = Catalog::getInstance();
    const QString file = chooseFile(FileRequest::SaveFile, this, tr("Where to store color scale ") + ToQString(scale->getLabel()),
                                    catalog->getLastUsedColorMapPath(), filter);
    if (file.isEmpty()) return;
    catalog->setLastUsedColorMapPath(QFileInfo(file).absolutePath());
    GRPCAccess::ExportDCS(scale, file.toUtf8().toStdString(), continuous ? COLORMAP_FILE_XCMAP : COLORMAP_FILE_STRATMAP);
}

// ---- list editor ------------------------------------------------------------------------------

template <>
DynamicColorScalePtr ColorScaleListEditor::edited() const {
    // Calling this stores the form's current contents in the loaded scale, so it is more than a
    // getter.
    return m_definition->getColorScale();
}

template <>
void ColorScaleListEditor::loadRecord(const DynamicColorScalePtr& scale) {
    m_definition->setColorScale(scale);
}

template <>
std::string ColorScaleListEditor::nameOf(const DynamicColorScalePtr& scale) {
    return scale->getLabel();
}

template <>
void ColorScaleListEditor::setMatch(const DynamicColorScalePtr& scale, const QString& regex) {
    scale->setRegEx(ToStdString(regex));
}

template <>
DynamicColorScalePtr ColorScaleListEditor::importFile(bool continuous) {
    return m_definition->importColorScale(continuous);
}

template <>
void ColorScaleListEditor::exportFile(const DynamicColorScalePtr& scale) {
    m_definition->exportColorScale(scale);
}

// Takes over the imported values and leaves the rest of the target, such as its name and match
// string, as it was. No-data values are left out; the scale keeps its no-data colour and label
// apart from the value list.
template <>
void ColorScaleListEditor::takeImported(const DynamicColorScalePtr& target, const DynamicColorScalePtr& imported) {
    target->clearValues();
    for (const auto& value : imported->values())
        if (value && !value->isNoDataValue()) target->addValue(value);
}

// The built-in default theme can be chosen but not edited.
template <>
bool ColorScaleListEditor::editable(const DynamicColorScalePtr& scale) {
    // Compared by id, so a theme that merely has the same name stays editable.
    return scale->id != ThemesModel::DefaultThemeId;
}

// validate reports problems by throwing, so its return value carries nothing to pass on.
template <>
void ColorScaleListEditor::checkShown() {
    m_definition->validate();
}

// Builds the job that stores the two lists. The concrete type matters beyond this function:
// outcomeOf casts the finished job back without a check.
template <>
AsyncConnection* ColorScaleListEditor::makeApplyJob(const DynamicColorScaleListPtr& changed,
                                                    const DynamicColorScaleListPtr& deleted) {
    auto* job = new ApplyColorScaleChangesAsync(Catalog::getInstance()->getConnectionPool());
    job->m_changedScales = changed;
    job->m_deletedScales = deleted;
    // The model tree reloads the nodes sorted by a changed or deleted theme.
    if (auto* diva = Catalog::getInstance()->getDiVaModel()) {
        // Queued, so the model handles the update from its own thread's event loop and not inside
        // the job's emit call.
        connect(job, &ApplyColorScaleChangesAsync::DynamicColorScaleUpdated, diva, &DiVaModel::DynamicColorScaleUpdated,
                Qt::QueuedConnection);
        connect(job, &ApplyColorScaleChangesAsync::DynamicColorScaleDeleted, diva, &DiVaModel::DynamicColorScaleDeleted,
                Qt::QueuedConnection);
    }
    return job;
}

// Expects a job made by makeApplyJob, which is what the static_cast relies on. Stored, dropped and
// failed scales are handed back separately, so a partial failure stays visible.
template <>
ColorScaleListEditor::Outcome ColorScaleListEditor::outcomeOf(AsyncConnection* done) {
    auto* job = static_cast<ApplyColorScaleChangesAsync*>(done);
    return {job->m_storedScales, job->m_droppedScales, job->m_failedScales};
}

template <>
void ColorScaleListEditor::refreshAfterApply() {
    m_model->refreshFromNetwork(Catalog::getInstance()->getMainConnection()->fork());
}

// Picks the conversion by the scale's real class, since discrete and continuous scales are passed
// to it as different types. If neither cast succeeds, as for a null pointer, nothing is created.
template <>
void ColorScaleListEditor::createSchemeFrom(const DynamicColorScalePtr& scale) {
    if (auto discrete = boost::dynamic_pointer_cast<DynamicDiscreteScale>(scale))
        createColorSchemeFrom(this, scale->getLabel(), ColorSchemeValuesFromDynamicColorScale(*discrete));
    else if (auto continuous = boost::dynamic_pointer_cast<DynamicContinousScale>(scale))
        createColorSchemeFrom(this, scale->getLabel(), ColorSchemeValuesFromDynamicColorScale(*continuous));
}

// Has to follow the specialisations above: C++ does not allow a member to be specialised after it
// has been instantiated.
template class ColorListEditor<ThemesModel, ManageDCSWidget, DynamicColorScalePtr, DynamicCSType>;

namespace {

// Gives the generic list editor its object names, messages and step names for themes. tr is called
// through EditColorScalesWidget, so the texts belong to that class's translation context.
ColorListTexts themeListTexts() {
    ColorListTexts texts;
    texts.editorName = "widget_EditColorScales";
    texts.listName = "listView_colorScales";
    texts.deleteName = "pushButton_deleteCS";
    texts.addDiscreteName = "pushButton_addCSDiscrete";
    texts.addName = "pushButton_addCS";
    texts.definitionName = "widget_scaleDefinition";
    texts.newNameTitle = texts.renameTitle = EditColorScalesWidget::tr("Theme name");
    texts.newNameLabel = texts.renameLabel = EditColorScalesWidget::tr("Please enter a name for the theme!");
    texts.renameStartsFromName = true;
    texts.emptyName = EditColorScalesWidget::tr("Please enter a theme name!");
    texts.takenName = EditColorScalesWidget::tr("A theme with this name already exists!");
    texts.nameExists = "Theme name already exists.";
    texts.importStep = "EditColorScalesWidget::importColorScale";
    texts.exportStep = "EditColorScalesWidget::exportCurrentColorScale";
    texts.selectionStep = "EditColorScalesWidget::ChangeItemSelection";
    texts.setupStep = "EditColorScalesWidget::SetupFromNewColorScale";
    return texts;
}

}  // namespace

// The base class has already built the widgets. The names assigned here point to the same objects,
// so no second set is created and nothing more has to be deleted.
EditColorScalesWidget::EditColorScalesWidget(QWidget* parent)
    : ColorScaleListEditor(themeListTexts(), DYNAMIC_CONTINUOUS, DYNAMIC_DISCRETE, parent) {
    listView_colorScales = m_list;
    pushButton_deleteCS = m_delete;
    pushButton_addCSDiscrete = m_addDiscrete;
    pushButton_addCS = m_add;
    widget_scaleDefinition = m_definition;
    createActions();
}

void EditColorScalesWidget::createActions() {
    // Creating and importing always; deleting and exporting a selected theme.
    addContextAction(tr("Create new Continuous Theme ..."), [this] { CreateNewColorScale(); }, false);
    addContextAction(tr("Create new Discrete Theme ..."), [this] { CreateNewColorScaleDiscrete(); }, false);
    addContextAction(tr("Create new Continuous Constrained Theme ..."),
                     [this] { CreateNewColorScaleContinuousConstrained(); }, false);
    addContextAction(tr("Create new Discrete Constrained Theme ..."),
                     [this] { CreateNewColorScaleDiscreteConstrained(); }, false);
    addContextAction(tr("Delete Theme"), [this] { DeleteSelectedScales(); }, true);
    addContextAction(tr("Import Continuous Theme ..."), [this] { importRecord(DYNAMIC_CONTINUOUS); }, false);
    addContextAction(tr("Import Discrete Theme ..."), [this] { importRecord(DYNAMIC_DISCRETE); }, false);
    addContextAction(tr("Export Theme ..."), [this] { exportCurrent(); }, true);
    addContextAction(QStringLiteral("Create Color Scheme From Theme ..."),
                     [this] { CreateCurrentAsColorScheme(); }, true);
}

void EditColorScalesWidget::SetupFromNewColorScale(DynamicColorScalePtr record) { setupFromNew(std::move(record)); }

QString EditColorScalesWidget::GetNewScaleName(bool* ok) { return askNewName(ok); }

void EditColorScalesWidget::setColorScalesModel(ThemesModel* model) { setModel(model); }

// Selects the scale in the list and does not fill the form itself. The view shows the proxy model,
// so the model's index has to be mapped first; used directly it would belong to the wrong model.
// Without a model or scale the selection stays.
void EditColorScalesWidget::setColorScale(DynamicColorScalePtr scale) {
    if (!m_model || !scale) return;
    listView_colorScales->setCurrentIndex(m_proxy->mapFromSource(m_model->getIndex(scale)));
}

// Goes through the form, so pending edits are written into the scale before it is returned.
DynamicColorScalePtr EditColorScalesWidget::getColorScale() const { return widget_scaleDefinition->getColorScale(); }

void EditColorScalesWidget::CreateNewColorScale() { createNamed(DYNAMIC_CONTINUOUS); }

void EditColorScalesWidget::CreateNewColorScaleDiscrete() { createNamed(DYNAMIC_DISCRETE); }

void EditColorScalesWidget::CreateNewColorScale(const QString& mapName, const QString& regex, DynamicCSType scaleType) {
    createNew(mapName, regex, scaleType);
}

// The scale comes from ConstrainedColorMapOrScaleWidget, since the form locks its value pages for
// constrained scales and could not fill it in.
void EditColorScalesWidget::CreateNewColorScaleContinuousConstrained() {
    addCreated(ConstrainedColorMapOrScaleWidget::getConstrainedDynamicColorScale(CONTINUOUS_COLORMAP, this));
}

void EditColorScalesWidget::CreateNewColorScaleDiscreteConstrained() {
    addCreated(ConstrainedColorMapOrScaleWidget::getConstrainedDynamicColorScale(DISCRETE_COLORMAP, this));
}

void EditColorScalesWidget::DeleteSelectedScales() { deleteSelected(); }

void EditColorScalesWidget::RenameSelectedScale() { renameSelected(); }

// ---- the dialog -------------------------------------------------------------------------------

SingleColorScaleDisplay::SingleColorScaleDisplay(ColorScalePtr scale, QWidget* parent)
    : KYRDialogTemplate<ManageDCSWidget>(parent, DefaultButtons, true) {
    m_widget = new ManageDCSWidget();
    SetContentWidget(m_widget);
    setWindowTitle(tr("Edit Theme %1").arg(scale ? ToQString(scale->getName()) : QString()));
}

// Gives the editor the catalog's theme model; without a model the editor's setColorScale does
// nothing. The check handed to the base dialog asks the editor to validate its input.
EditColorScalesDialog::EditColorScalesDialog(QWidget* parent) : KYRDialog(parent, CloseButton, true) {
    setWindowTitle(tr("Edit Colorscales"));
    m_widget = new EditColorScalesWidget();
    SetContentWidget(m_widget);
    m_widget->setColorScalesModel(Catalog::getInstance()->getThemesModel().get());
    setInputCheck([this] { return m_widget->validate(); });
}

// Qt calls reject for the Escape key and for closing the window, so overriding it puts the
// question about changes on those paths.
void EditColorScalesDialog::reject() { closeAfterAskingForChanges(*this, *m_widget); }

}  // namespace KYR::ClientGUI
