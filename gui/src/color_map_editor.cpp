/*
 * Builds the form that edits one colour map, plugs it into a shared list editor, and wraps both in
 * dialogs. Loading a map fills the widgets while signals are muted; later edits reach
 * emitDefintionChanged, which only announces a change, and getColorMap then writes the widgets
 * back into the same map object. Two mechanisms keep programmatic updates quiet: the m_listening
 * flag and the connection list m_listeners, and code that rebuilds rows has to respect both.
 * Continuous maps use a table of colours and values driven by two bounds, discrete maps a sortable
 * table. The ColorMapListEditor specialisations connect generic list operations to this form and
 * to the job that applies changes. Validation reports problems by exception, which the dialogs
 * rely on.
 */
#include "kyr_gui/color_map_editor.h"

#include "kyr_gui/catalog.h"
#include "kyr_gui/color_button.h"
#include "kyr_gui/color_models.h"
#include "kyr_gui/color_schemes.h"
#include "kyr_gui/constrained_color.h"
#include "kyr_gui/histogram.h"
#include "kyr_gui/multi_slider.h"
#include "kyr_gui/shared_widgets.h"
#include "kyr_gui/display.h"
#include "kyr_gui/edit_jobs.h"
#include "kyr_gui/prompter.h"
#include "kyr_gui/property_widgets.h"
#include "kyr_gui/task.h"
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
#include <QVBoxLayout>

#include <algorithm>
#include <set>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
namespace ex = KYR::exceptions;

namespace {

QColor opaque(const ColorRGB& c) { return ColorRGBA2QColor(ColorRGBA(c, 1)); }
// Drops the alpha channel, so a colour that goes through opaque and back keeps only its red, green
// and blue parts.
ColorRGB rgbOf(const QColor& c) { return ColorRGB(float(c.redF()), float(c.greenF()), float(c.blueF())); }
QColor randomColor() { return opaque(Utils::ColorRGB::Random()); }
QString number(double v) { return QString::number(v, 'g', 6); }

}  // namespace

// Picks the colour for row i and starts again at the first colour when the scheme runs out: with
// three colours, row 4 gives 4 % 3 = 1, the second colour. A scheme that is not discrete or has no
// colours throws, which also keeps the modulo from dividing by zero, so callers here test for that
// case first. The index must not be negative.
QColor ColorFromDiscreteScheme(const ColorSchemePtr& scheme, int i) {
    auto discrete = boost::dynamic_pointer_cast<DiscreteColorScheme>(scheme);
    if (!discrete || discrete->colors.empty()) throw ex::KYRRuntimeException("invalid pointer", 1);
    return opaque(discrete->colors[size_t(i) % discrete->colors.size()]);
}

// ---- definition editor ------------------------------------------------------------------------

namespace {
// Creates a label that can be found by its object name. A minimum width of 0 leaves the sizing to
// the layout; the two scheme labels pass 108 so that both pages start their input column at a
// similar place.
QLabel* namedLabel(const QString& text, QWidget* parent, const char* name, int minimumWidth = 0) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    if (minimumWidth > 0) label->setMinimumWidth(minimumWidth);
    return label;
}
}  // namespace

// Builds the widgets first, fills the scheme boxes next and connects the signals last, then shows
// an enabled continuous page. No map is loaded yet, so getColorMap cannot be used before
// setColorMap has run.
ColorMapDefinitionWidget::ColorMapDefinitionWidget(QWidget* parent) : QWidget(parent) {
    // Qt must know these pointer types at run time, by name, before it can copy them as arguments
    // of queued signals.
    qRegisterMetaType<ColorMapPtr>("ClientUtils::ColorMapPtr");
    qRegisterMetaType<ColorSchemePtr>("KYR::ClientUtils::ColorSchemePtr");
    setObjectName(QStringLiteral("widget_ColorMapDefinition"));
    setWindowTitle(QStringLiteral("Form"));
    resize(420, 912);
    auto* grid = new QGridLayout(this);
    int row = 0;
    // Puts a label and its input in the current grid row and then moves on to the next. The lambda
    // holds row by reference, so the order of the calls is the order on screen.
    const auto labelled = [&](const QString& text, QWidget* input, const char* name) {
        grid->addWidget(namedLabel(text, this, name), row, 0);
        grid->addWidget(input, row++, 1);
    };
    textEdit_description = new QTextEdit(this);
    textEdit_description->setObjectName(QStringLiteral("textEdit_description"));
    textEdit_description->setReadOnly(true);
    textEdit_description->setFocusPolicy(Qt::NoFocus);
    textEdit_description->setHtml(
        QStringLiteral("<p><b>Color Map Editor</b></p>"
                       "<p>Within this dialog you can create, edit, delete Color Maps. A Color Map can be matched via "
                       "the <b>Property Name Match</b> field to a feature property/simplex property. You can even "
                       "import and export Color Maps from and to Gocad compatible formats.</p>"
                       "<p><b>Hint:</b> Some actions are available via a right click on the list of Color Maps.</p>"
                       "<p><b>Hint:</b> If you want to match feature attributes/object properties, you need to edit "
                       "<b>Themes</b></p>"));
    grid->addWidget(textEdit_description, row++, 0, 1, 2);
    // Fills only column 1 and then advances row. The matching label therefore has to be added to
    // column 0 before this call, or it would land one row too low.
    const auto withHint = [&](QWidget* input, HintLabel* hint) {
        auto* line = new QHBoxLayout();
        line->addWidget(input);
        line->addWidget(hint);
        grid->addLayout(line, row++, 1);
    };
    lineEdit_interpretationLabel = new QLineEdit(this);
    lineEdit_interpretationLabel->setObjectName(QStringLiteral("lineEdit_interpretationLabel"));
    labelled(tr("Color Map Name: "), lineEdit_interpretationLabel, "label_interpretationLabel");
    lineEdit_matchList = new QLineEdit(this);
    lineEdit_matchList->setObjectName(QStringLiteral("lineEdit_matchList"));
    label_hintMatchList = new HintLabel(this);
    label_hintMatchList->setObjectName(QStringLiteral("label_hintMatchList"));
    label_hintMatchList->setToolTip(QStringLiteral(
        "<html><body>"
        "<p>A semicolon separated list of simplex property names. In order to match a set of property names two "
        "opertors are allowed:</p>"
        "<p>'?' - Wildcard: placeholder for exact 1 character</p>"
        "<p>'*' - Kleenestar: placeholder for 0..n characters</p>"
        "<p style=\"-qt-paragraph-type:empty;\"><br/></p>"
        "<p><b>Hint</b> The '*' and the '?' can cause matches for multiple feature properties. For multiple matches "
        "it is undefinied which match will be colored. So please take care that Property Name Match is unique for "
        "each feature class.</p>"
        "<p style=\"-qt-paragraph-type:empty;\"><br/></p>"
        "<p><b>Example</b> <i>Property Name Match: &quot;pr*&quot; can match two times for a feature class with "
        "properties &quot;prime&quot;, &quot;pressure&quot; etc. (Better write here a semicolon separated list to "
        "avoid multiple matches but cover different spelling. E.g. &quot;pressure; press&quot;)</i></p>"
        "</body></html>"));
    grid->addWidget(namedLabel(tr("Property Name Match:"), this, "label"), row, 0);
    withHint(lineEdit_matchList, label_hintMatchList);
    comboBox_accessLevel = new AccessLevelCombobox(this);
    comboBox_accessLevel->setObjectName(QStringLiteral("comboBox_accessLevel"));
    label_hintAccessLevel = new HintLabel(this);
    label_hintAccessLevel->setObjectName(QStringLiteral("label_hintAccessLevel"));
    label_hintAccessLevel->setToolTip(QStringLiteral(
        "<html><body>"
        "<p>The <i>Access Levels</i> are relevant for KYR Web.</p>"
        "<p>A web user is assinged to an Access Level. Access Levels are ordered. Only Simplex Properties of the "
        "same Access Level and below are visible to the web user.</p>"
        "<p style=\"-qt-paragraph-type:empty;\"><br/></p>"
        "<p><u>Example</u>: A Simplex Property with Access Level <i>partner</i>, can be seen only by users of Access "
        "Level <i>partner</i> and <i>private</i>.</p>"
        "<p style=\"-qt-paragraph-type:empty;\"><br/></p>"
        "<p>(More information on Access Levels can be found in KYR Web documention.)</p>"
        "</body></html>"));
    grid->addWidget(namedLabel(tr("Access Level:"), this, "label_accessLevel"), row, 0);
    withHint(comboBox_accessLevel, label_hintAccessLevel);

    // The continuous page.
    widget_cont = new QWidget(this);
    widget_cont->setObjectName(QStringLiteral("widget_cont"));
    auto* cont = new QGridLayout(widget_cont);
    cont->setContentsMargins(0, 0, 0, 0);
    comboBox_predefinedColorMaps = new QComboBox(widget_cont);
    comboBox_predefinedColorMaps->setObjectName(QStringLiteral("comboBox_predefinedColorMaps"));
    cont->addWidget(namedLabel(tr("Color Scheme:"), widget_cont, "label_prototype", 108), 0, 0);
    cont->addWidget(comboBox_predefinedColorMaps, 0, 1);
    pushButtonManageColorSchemesCont = new QPushButton(widget_cont);
    pushButtonManageColorSchemesCont->setObjectName(QStringLiteral("pushButtonManageColorSchemesCont"));
    pushButtonManageColorSchemesCont->setIcon(QIcon(QStringLiteral(":/images/resources/pencil.png")));
    pushButtonManageColorSchemesCont->setToolTip(tr("Manage Color Schemes"));
    cont->addWidget(pushButtonManageColorSchemesCont, 0, 2);
    lineEdit_lowerBound = new QLineEdit(widget_cont);
    lineEdit_lowerBound->setObjectName(QStringLiteral("lineEdit_lowerBound"));
    pushButton_showData = new QPushButton(tr("Show data"), widget_cont);
    pushButton_showData->setObjectName(QStringLiteral("pushButton_showData"));
    cont->addWidget(namedLabel(tr("Lower Bound:"), widget_cont, "label_lowerBound"), 1, 0);
    cont->addWidget(lineEdit_lowerBound, 1, 1);
    cont->addWidget(pushButton_showData, 1, 2);
    lineEdit_upperBound = new QLineEdit(widget_cont);
    lineEdit_upperBound->setObjectName(QStringLiteral("lineEdit_upperBound"));
    cont->addWidget(namedLabel(tr("Upper Bound:"), widget_cont, "label_upperBound"), 2, 0);
    cont->addWidget(lineEdit_upperBound, 2, 1, 1, 2);
    auto* segments = new QHBoxLayout();
    spinBox_segments = new QSpinBox(widget_cont);
    spinBox_segments->setObjectName(QStringLiteral("spinBox_segments"));
    spinBox_segments->setMinimum(0);
    pushButtonReverseColors = new QToolButton(widget_cont);
    pushButtonReverseColors->setObjectName(QStringLiteral("pushButtonReverseColors"));
    pushButtonReverseColors->setIcon(QIcon(QStringLiteral(":/images/resources/arrow_right_left.png")));
    pushButtonReverseColors->setToolTip(tr("Reverse Colors"));
    checkBox_interpolateMidValues = new QCheckBox(tr("Interpolate mid values"), widget_cont);
    checkBox_interpolateMidValues->setObjectName(QStringLiteral("checkBox_interpolateMidValues"));
    segments->addWidget(spinBox_segments);
    segments->addWidget(pushButtonReverseColors);
    segments->addStretch();
    segments->addWidget(checkBox_interpolateMidValues);
    cont->addWidget(namedLabel(tr("Segments:"), widget_cont, "label_segements"), 3, 0);
    cont->addLayout(segments, 3, 1, 1, 2);
    tableWidget_midValues = new QTableWidget(0, 2, widget_cont);
    tableWidget_midValues->setObjectName(QStringLiteral("tableWidget_midValues"));
    tableWidget_midValues->setHorizontalHeaderLabels({tr("Color"), tr("Value")});
    tableWidget_midValues->verticalHeader()->hide();
    cont->addWidget(tableWidget_midValues, 4, 0, 1, 3);
    pushButton_updatePreview = new QPushButton(widget_cont);
    pushButton_updatePreview->setObjectName(QStringLiteral("pushButton_updatePreview"));
    pushButton_updatePreview->setIcon(QIcon(QStringLiteral(":/images/resources/arrow_refresh.png")));
    pushButton_updatePreview->setMinimumWidth(50);
    // The preview container holds the slider form: value labels above a slider that only displays.
    widget_preview = new QWidget(widget_cont);
    widget_preview->setObjectName(QStringLiteral("widget"));
    auto* container = new QGridLayout(widget_preview);
    container->setContentsMargins(0, 0, 0, 0);
    widget_sliderForm = new QWidget(widget_preview);
    widget_sliderForm->setObjectName(QStringLiteral("PemoSliderWidget"));
    widget_sliderForm->setWindowTitle(QStringLiteral("Form"));
    widget_sliderForm->setFixedSize(400, 61);
    container->addWidget(widget_sliderForm, 0, 0);
    auto* outer = new QGridLayout(widget_sliderForm);
    outer->setObjectName(QStringLiteral("gridLayout_2"));
    outer->setContentsMargins(0, 0, 0, 0);
    auto* inner = new QGridLayout();
    inner->setObjectName(QStringLiteral("gridLayout"));
    inner->setSpacing(0);
    outer->addLayout(inner, 0, 0);
    // The preview object is only a short-lived helper: build creates the labels and the slider
    // inside the form, and the two members keep the pointers. updateColorMapPreview later makes a
    // new helper from those pointers.
    GradientPreview preview;
    preview.build(widget_sliderForm, inner);
    widget_labels = preview.labels;
    slider_intervalEditing = preview.slider;
    cont->addWidget(pushButton_updatePreview, 5, 0);
    cont->addWidget(widget_preview, 5, 1, 1, 2);
    grid->addWidget(widget_cont, row++, 0, 1, 2);

    // The discrete page.
    widget_discrete = new QWidget(this);
    widget_discrete->setObjectName(QStringLiteral("widget_discrete"));
    auto* disc = new QGridLayout(widget_discrete);
    disc->setContentsMargins(0, 0, 0, 0);
    comboBoxColorSchemeDiscrete = new QComboBox(widget_discrete);
    comboBoxColorSchemeDiscrete->setObjectName(QStringLiteral("comboBoxColorSchemeDiscrete"));
    disc->addWidget(namedLabel(tr("Color Scheme:"), widget_discrete, "labelColorSchemeDiscrete", 108), 0, 0);
    disc->addWidget(comboBoxColorSchemeDiscrete, 0, 1);
    pushButtonManageColorSchemesDisc = new QPushButton(widget_discrete);
    pushButtonManageColorSchemesDisc->setObjectName(QStringLiteral("pushButtonManageColorSchemesDisc"));
    pushButtonManageColorSchemesDisc->setIcon(QIcon(QStringLiteral(":/images/resources/pencil.png")));
    pushButtonManageColorSchemesDisc->setToolTip(tr("Manage Color Schemes"));
    disc->addWidget(pushButtonManageColorSchemesDisc, 0, 2);
    tableWidget_discreteValues = new QTableWidget(0, 4, widget_discrete);
    tableWidget_discreteValues->setObjectName(QStringLiteral("tableWidget_discreteValues"));
    tableWidget_discreteValues->setHorizontalHeaderLabels({tr("Color"), tr("Value"), tr("Label"), tr("Order")});
    tableWidget_discreteValues->verticalHeader()->hide();
    tableWidget_discreteValues->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Sorting is on by default, by the order column. Code that inserts or renumbers rows has to
    // switch it off for that time, because a row may move as soon as a cell in the sorted column
    // changes.
    tableWidget_discreteValues->setSortingEnabled(true);
    tableWidget_discreteValues->sortByColumn(3, Qt::AscendingOrder);
    disc->addWidget(tableWidget_discreteValues, 1, 0, 1, 2);
    auto* buttons = new QHBoxLayout();
    btn_clipboardInserter_discrete = new QPushButton(tr("&Edit via Clipoard ..."), widget_discrete);
    btn_clipboardInserter_discrete->setObjectName(QStringLiteral("btn_clipboardInserter_discrete"));
    pushButton_delDiscrete = new QPushButton(tr("Remove"), widget_discrete);
    pushButton_delDiscrete->setObjectName(QStringLiteral("pushButton_delDiscrete"));
    pushButton_addDiscrete = new QPushButton(tr("Add"), widget_discrete);
    pushButton_addDiscrete->setObjectName(QStringLiteral("pushButton_addDiscrete"));
    buttons->addWidget(btn_clipboardInserter_discrete);
    buttons->addStretch();
    buttons->addWidget(pushButton_delDiscrete);
    buttons->addWidget(pushButton_addDiscrete);
    disc->addLayout(buttons, 2, 0, 1, 2);
    grid->addWidget(widget_discrete, row++, 0, 1, 2);

    toolButton_noDataColor = new ColorButton(this);
    toolButton_noDataColor->setObjectName(QStringLiteral("toolButton_noDataColor"));
    toolButton_noDataColor->setColor(QColor(0, 0, 0));
    labelled(tr("No Data Color:"), toolButton_noDataColor, "label_noDataColor");
    checkBox_transparentForGrids = new QCheckBox(tr("Transparent for Grids"), this);
    checkBox_transparentForGrids->setObjectName(QStringLiteral("checkBox_transparentForGrids"));
    checkBox_transparentForGrids->setToolTip(tr("If this option is enabled, grids will use a transparent color for No "
                                                "Data values instead of the No Data Color set above."));
    grid->addWidget(checkBox_transparentForGrids, row++, 1);

    // Must come before the connection of emitDefintionChanged below. Filling the boxes then
    // announces no change, and since Qt calls slots in the order they were connected,
    // prototypeChanged has already rebuilt the rows when the change signal for a newly chosen
    // scheme goes out.
    setupDefaultColorMaps();
    updateColorMapPreview();
    connect(checkBox_interpolateMidValues, &QCheckBox::toggled, this,
            &ColorMapDefinitionWidget::toggleInterpolateMidValues);
    connect(pushButton_updatePreview, &QPushButton::clicked, this, &ColorMapDefinitionWidget::updateColorMapPreview);
    connect(comboBox_predefinedColorMaps, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &ColorMapDefinitionWidget::emitDefintionChanged);
    connect(pushButton_addDiscrete, &QPushButton::clicked, this, &ColorMapDefinitionWidget::addDiscreteValue);
    connect(pushButton_delDiscrete, &QPushButton::clicked, this, &ColorMapDefinitionWidget::delSelectedDiscreteValues);
    connect(btn_clipboardInserter_discrete, &QPushButton::clicked, this, &ColorMapDefinitionWidget::editViaClipboard);
    connect(pushButtonReverseColors, &QToolButton::clicked, this, &ColorMapDefinitionWidget::reverseContinuousColors);
    // Each click opens a histogram of its own for the properties the match field names.
    connect(pushButton_showData, &QPushButton::clicked, this, [this] {
        auto* histogram = new Histogram(this, lineEdit_matchList->text().toUtf8().toStdString());
        // Bounds picked in the histogram are written to the line edits by SetBounds, so they take
        // the same path through the textChanged handlers as typed ones.
        connect(histogram, &Histogram::CopyBounds, this, &ColorMapDefinitionWidget::SetBounds);
        histogram->show();
    });
    connect(pushButtonManageColorSchemesCont, &QPushButton::clicked, this, [this] { manageColorSchemes(true); });
    connect(pushButtonManageColorSchemesDisc, &QPushButton::clicked, this, [this] { manageColorSchemes(false); });
    addListeners();
    showPage(true, true);
    // setTabOrder links one pair at a time, so this list gives the keyboard order; a new input has
    // to be inserted here at the place where it should be reached.
    const QList<QWidget*> tabOrder{lineEdit_interpretationLabel, lineEdit_matchList, comboBox_accessLevel,
                                   comboBox_predefinedColorMaps, pushButtonManageColorSchemesCont, lineEdit_lowerBound,
                                   pushButton_showData, lineEdit_upperBound, spinBox_segments, pushButtonReverseColors,
                                   checkBox_interpolateMidValues, tableWidget_midValues, pushButton_updatePreview,
                                   comboBoxColorSchemeDiscrete, pushButtonManageColorSchemesDisc,
                                   tableWidget_discreteValues, btn_clipboardInserter_discrete, pushButton_delDiscrete,
                                   pushButton_addDiscrete, toolButton_noDataColor, checkBox_transparentForGrids};
    for (int i = 1; i < tabOrder.size(); ++i) setTabOrder(tabOrder[i - 1], tabOrder[i]);
}

// Connects the inputs that code also writes to. Old connections are dropped first, so calling this
// twice does not make a slot run twice. Signals connected in the constructor, such as those of the
// scheme box and the interpolation check box, and those of the colour buttons are not in this list
// and are held back only by m_listening.
void ColorMapDefinitionWidget::addListeners() {
    removeListeners();
    // For both bounds the table update is connected before the change signal. Slots run in that
    // order, so a receiver of DefintionChanged that calls getColorMap finds the values that belong
    // to the new bound.
    m_listeners = {
        connect(lineEdit_lowerBound, &QLineEdit::textChanged, this, &ColorMapDefinitionWidget::setTableValuesFromMinMax),
        connect(lineEdit_upperBound, &QLineEdit::textChanged, this, &ColorMapDefinitionWidget::setTableValuesFromMinMax),
        connect(lineEdit_lowerBound, &QLineEdit::textChanged, this, &ColorMapDefinitionWidget::emitDefintionChanged),
        connect(lineEdit_upperBound, &QLineEdit::textChanged, this, &ColorMapDefinitionWidget::emitDefintionChanged),
        connect(spinBox_segments, qOverload<int>(&QSpinBox::valueChanged), this, &ColorMapDefinitionWidget::changeSegments),
        connect(tableWidget_midValues, &QTableWidget::itemChanged, this, &ColorMapDefinitionWidget::emitDefintionChanged),
        connect(lineEdit_matchList, &QLineEdit::textChanged, this, &ColorMapDefinitionWidget::emitDefintionChanged),
        connect(comboBox_accessLevel, &AccessLevelCombobox::LevelChanged, this,
                &ColorMapDefinitionWidget::emitDefintionChanged),
        connect(lineEdit_interpretationLabel, &QLineEdit::textChanged, this,
                &ColorMapDefinitionWidget::emitDefintionRenamed),
        connect(toolButton_noDataColor, &ColorButton::ColorChanged, this, &ColorMapDefinitionWidget::emitDefintionChanged),
        connect(checkBox_transparentForGrids, &QCheckBox::toggled, this, &ColorMapDefinitionWidget::emitDefintionChanged),
        connect(tableWidget_discreteValues, &QTableWidget::itemChanged, this,
                &ColorMapDefinitionWidget::emitDefintionChanged),
    };
}

void ColorMapDefinitionWidget::removeListeners() {
    for (const auto& c : m_listeners) disconnect(c);
    m_listeners.clear();
}

// Marks the form as changed and tells listeners which map is affected. The map passed along still
// holds its old contents, because the widgets are copied into it only by getColorMap. While
// m_listening is false nothing is marked or sent, which is how loading stays silent.
void ColorMapDefinitionWidget::emitDefintionChanged() {
    if (!m_listening) return;
    m_changed = true;
    emit DefintionChanged(m_map);
}

// Sends the new text separately because m_map->name keeps the old name until getColorMap runs. A
// receiver that shows the name while the user types has to use the argument.
void ColorMapDefinitionWidget::emitDefintionRenamed(QString text) {
    if (!m_listening) return;
    m_changed = true;
    emit DefinitionRenamed(m_map, text);
}

// Shows exactly one of the two pages but sets the enabled state on both. A disabled page still
// holds its rows, so getColorMap can read a constrained map that the user cannot edit.
void ColorMapDefinitionWidget::showPage(bool continuous, bool enabled) {
    widget_cont->setVisible(continuous);
    widget_discrete->setVisible(!continuous);
    widget_cont->setEnabled(enabled);
    widget_discrete->setEnabled(enabled);
}

// Runs again whenever the schemes are reloaded. Qt::UniqueConnection refuses a second identical
// connection, so the slots still run once per selection. Index 0 stands for no scheme, as both
// slots ignore it as a source of colours.
void ColorMapDefinitionWidget::setupDefaultColorMaps() {
    fillSchemeBoxes(comboBox_predefinedColorMaps, comboBoxColorSchemeDiscrete);
    connect(comboBox_predefinedColorMaps, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &ColorMapDefinitionWidget::prototypeChanged, Qt::UniqueConnection);
    connect(comboBoxColorSchemeDiscrete, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &ColorMapDefinitionWidget::colorSchemeDiscreteChanged, Qt::UniqueConnection);
}

// Opens the scheme manager and then refills both boxes, since the available schemes may have
// changed. The inner block destroys the dialog before the boxes are touched.
void ColorMapDefinitionWidget::manageColorSchemes(bool continuous) {
    {
        ManageColorSchemesDialog dialog(this);
        execDialog(dialog);
    }
    // The selection has to be read before the boxes are emptied, otherwise there would be nothing
    // left to select again at the end.
    const auto noted = chosenScheme(continuous ? comboBox_predefinedColorMaps : comboBoxColorSchemeDiscrete);
    emptySchemeBoxes({comboBox_predefinedColorMaps, comboBoxColorSchemeDiscrete}, this);
    setupDefaultColorMaps();
    // setupDefaultColorMaps connects only the slots that apply a scheme, so the change signal of
    // the continuous box is connected here. Coming second, it again fires after prototypeChanged
    // has rebuilt the rows.
    connect(comboBox_predefinedColorMaps, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &ColorMapDefinitionWidget::emitDefintionChanged);
    chooseSchemeAgain(comboBox_predefinedColorMaps, comboBoxColorSchemeDiscrete, noted);
}

// Reloads the schemes without user action. Listening is off in the meantime, so the index changes
// of the boxes do not mark the map as edited.
void ColorMapDefinitionWidget::refreshColorSchemes() {
    m_listening = false;
    emptySchemeBoxes({comboBox_predefinedColorMaps, comboBoxColorSchemeDiscrete}, nullptr);
    setupDefaultColorMaps();
    m_listening = true;
}

// Resets every input to an empty, enabled continuous form and discards the changed mark. Listening
// stays off on return, although the listeners are connected again; setColorMap switches it on once
// a map is loaded. m_map itself is left alone.
void ColorMapDefinitionWidget::clear() {
    m_listening = false;
    m_changed = false;
    // Reset by hand because toggleInterpolateMidValues returns early while listening is off, so
    // unchecking the box further down would not reach this flag.
    m_interpolate = false;
    showPage(true, true);
    removeListeners();
    lineEdit_interpretationLabel->clear();
    lineEdit_matchList->clear();
    if (comboBox_accessLevel->count() > 0) comboBox_accessLevel->setCurrentIndex(0);
    toolButton_noDataColor->setColor(opaque(Utils::ColorRGB::Black()));
    checkBox_transparentForGrids->setChecked(false);
    comboBox_predefinedColorMaps->setCurrentIndex(0);
    // Enabled explicitly because setCurrentIndex(0) emits nothing when index 0 is already
    // selected, and prototypeChanged would then not release these two inputs.
    checkBox_interpolateMidValues->setEnabled(true);
    spinBox_segments->setEnabled(true);
    lineEdit_lowerBound->clear();
    lineEdit_upperBound->clear();
    spinBox_segments->setValue(0);
    checkBox_interpolateMidValues->setChecked(false);
    for (auto* table : {tableWidget_midValues, tableWidget_discreteValues}) {
        table->clearContents();
        table->setRowCount(0);
    }
    comboBoxColorSchemeDiscrete->setCurrentIndex(0);
    updateColorMapPreview();
    addListeners();
}

// Loads a map into the form as unchanged. A null pointer throws before any widget is touched, so
// the previous contents survive. The map is kept by pointer, not copied, and getColorMap later
// writes into this same object.
void ColorMapDefinitionWidget::setColorMap(ColorMapPtr map) {
    if (!map) throw ex::KYRRuntimeException("Bad pointer.", 1);
    clear();
    // clear has just connected the listeners again. Without removing them, each setText below
    // would call its slots, even though m_listening would make those return at once.
    removeListeners();
    lineEdit_interpretationLabel->setText(ToQString(map->name));
    lineEdit_matchList->setText(ToQString(map->matchString));
    comboBox_accessLevel->selectLevel(map->accessLevelId);
    toolButton_noDataColor->setColor(opaque(map->noDataColor));
    checkBox_transparentForGrids->setChecked(map->transparentForGrids);
    const bool continuous = map->getType() == CONTINUOUS_COLORMAP;
    // A constrained map is shown with its page disabled: its colours and values can be seen but
    // not edited here, while name, match string and access level remain open.
    showPage(continuous, !map->isConstrained());
    if (auto c = boost::dynamic_pointer_cast<ContinuousColorMap>(map))
        setContinuousMap(*c);
    else if (auto d = boost::dynamic_pointer_cast<DiscreteColorMap>(map))
        setDiscreteMap(*d);
    addListeners();
    // The map is stored before listening starts, so no change signal can go out with the map that
    // was shown before.
    m_map = map;
    m_listening = true;
}

// Loads a map that was just created. setColorMap leaves the form unchanged, so the changed mark is
// set afterwards; in the other order clear would wipe it.
void ColorMapDefinitionWidget::setFromNew(ColorMapPtr map) {
    setColorMap(map);
    m_changed = true;
    emit DefintionChanged(m_map);
}

// Takes the bounds from the first and last segment and adds one row for each segment with its
// stored value. Fewer than two segments give no range, so the bounds and the table stay empty. It
// relies on setColorMap having removed the listeners, since the new bounds would otherwise start a
// recalculation of the table.
void ColorMapDefinitionWidget::setContinuousMap(const ContinuousColorMap& map) {
    if (map.segments.size() < 2) return;
    lineEdit_lowerBound->setText(number(map.segments.front().value));
    lineEdit_upperBound->setText(number(map.segments.back().value));
    for (const auto& segment : map.segments) addRow(opaque(segment.color), segment.value, false);
    updateColorMapPreview();
}

// Locks or unlocks the value column. While interpolating, the cells lose ItemIsEnabled and
// ItemIsEditable, so they appear greyed out and their numbers come from the bounds; otherwise they
// can be typed in.
void ColorMapDefinitionWidget::setValueFlags() {
    for (int row = 0; row < tableWidget_midValues->rowCount(); ++row)
        if (auto* item = tableWidget_midValues->item(row, 1))
            item->setFlags(m_interpolate ? Qt::ItemIsSelectable
                                         : Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled);
}

// Appends a row to the continuous table and brings the spin box to the new row count. withoutValue
// leaves the cell empty instead of showing 0, and getValue rejects such a cell until a number is
// put in. Callers keep listening off while they add several rows, so the table is not reported
// half filled.
void ColorMapDefinitionWidget::addRow(const QColor& color, const double& value, bool withoutValue) {
    const int row = tableWidget_midValues->rowCount();
    tableWidget_midValues->insertRow(row);
    auto* button = new ColorButton();
    button->setColor(color, true);
    // The preview is connected first, so it already shows the new colour when the change is
    // announced. These connections belong to the button and end with it when the row is removed.
    connect(button, &ColorButton::ColorChanged, this, &ColorMapDefinitionWidget::updateColorMapPreview);
    connect(button, &ColorButton::ColorChanged, this, &ColorMapDefinitionWidget::emitDefintionChanged);
    tableWidget_midValues->setCellWidget(row, 0, button);
    auto* item = new QTableWidgetItem(withoutValue ? QString() : number(value));
    if (m_interpolate) item->setFlags(Qt::ItemIsSelectable);
    tableWidget_midValues->setItem(row, 1, item);
    spinBox_segments->setValue(tableWidget_midValues->rowCount());
}

void ColorMapDefinitionWidget::setRowColor(int row, const QColor& color) {
    if (auto* button = qobject_cast<ColorButton*>(tableWidget_midValues->cellWidget(row, 0))) button->setColor(color);
}

void ColorMapDefinitionWidget::editViaClipboard() {
    // The callback makes the colour buttons for the discrete table and connects them as
    // addDiscreteRow does, so colours edited after the clipboard step are still reported. The
    // explicit change signal is sent only when the helper returns true.
    const bool edited = editDiscreteTableViaClipboard(this, tableWidget_discreteValues, [this](const QColor& color) {
        auto* button = new ColorButton(tableWidget_discreteValues);
        button->setColor(color);
        connect(button, &ColorButton::ColorChanged, this, &ColorMapDefinitionWidget::emitDefintionChanged);
        return button;
    });
    if (edited) emitDefintionChanged();
}

// Appends one row to the discrete table. Sorting has to be off: with it on, setting a cell in the
// sorted column could move the row, and the calls that follow would write to a different one. Both
// callers switch sorting back on afterwards, which also puts the new rows in place.
void ColorMapDefinitionWidget::addDiscreteRow(const QColor& color, const QString& value, const QString& label, int order) {
    const int row = tableWidget_discreteValues->rowCount();
    tableWidget_discreteValues->insertRow(row);
    auto* button = new ColorButton(tableWidget_discreteValues);
    button->setColor(color);
    connect(button, &ColorButton::ColorChanged, this, &ColorMapDefinitionWidget::emitDefintionChanged);
    tableWidget_discreteValues->setCellWidget(row, 0, button);
    tableWidget_discreteValues->setItem(row, 1, new QTableWidgetItem(value));
    tableWidget_discreteValues->setItem(row, 2, new QTableWidgetItem(label));
    auto* orderItem = new QTableWidgetItem();
    // Stored as a number rather than as text, so the column sorts numerically: 9 comes before 10,
    // whereas as text 10 would come first.
    orderItem->setData(Qt::DisplayRole, order);
    tableWidget_discreteValues->setItem(row, 3, orderItem);
}

void ColorMapDefinitionWidget::setDiscreteMap(const DiscreteColorMap& map) {
    tableWidget_discreteValues->setSortingEnabled(false);
    for (const auto& entry : map.values)
        addDiscreteRow(opaque(entry.color), ToQString(entry.value), ToQString(entry.label), entry.order);
    tableWidget_discreteValues->setSortingEnabled(true);
}

// Writes the form into the loaded map and returns that same object, so everyone who holds the
// pointer sees the new contents. The tables are read in full and replace the old entries. A value
// cell that is not a number ends the call with InvalidSegmentValue; validate does not look at
// those cells, so callers must be ready for the exception.
ColorMapPtr ColorMapDefinitionWidget::getColorMap() {
    Utils::checkPointer(m_map, "invalid pointer");
    m_map->name = ToStdString(lineEdit_interpretationLabel->text());
    m_map->matchString = ToStdString(lineEdit_matchList->text());
    m_map->accessLevelId = std::int32_t(comboBox_accessLevel->getCurrent()->id);
    m_map->noDataColor = rgbOf(toolButton_noDataColor->getColor());
    m_map->transparentForGrids = checkBox_transparentForGrids->isChecked();
    if (auto d = boost::dynamic_pointer_cast<DiscreteColorMap>(m_map)) {
        d->values.clear();
        // Entries are stored in the order of the rows on screen, which depends on the current
        // sorting, while the order number is saved separately. A missing cell counts as empty
        // text, and an order that is not an integer becomes 0.
        for (int row = 0; row < tableWidget_discreteValues->rowCount(); ++row) {
            ColorMapDiscreteValue entry;
            const auto* value = tableWidget_discreteValues->item(row, 1);
            const auto* label = tableWidget_discreteValues->item(row, 2);
            const auto* order = tableWidget_discreteValues->item(row, 3);
            entry.value = value ? ToStdString(value->text()) : std::string();
            if (auto* button = qobject_cast<ColorButton*>(tableWidget_discreteValues->cellWidget(row, 0)))
                entry.color = rgbOf(button->getColor());
            entry.label = label ? ToStdString(label->text()) : std::string();
            entry.order = order ? order->text().toInt() : 0;
            d->values.push_back(entry);
        }
    } else if (auto c = boost::dynamic_pointer_cast<ContinuousColorMap>(m_map)) {
        c->segments.clear();
        for (int row = 0; row < tableWidget_midValues->rowCount(); ++row) {
            ColorMapToSegment segment;
            segment.color = rgbOf(getColor(row));
            try {
                segment.value = float(getValue(row));
            } catch (const ex::InvalidSegmentValue&) {
                // Selects the offending row so the user can find it, then passes the exception on
                // for the caller to report.
                tableWidget_midValues->selectRow(row);
                throw;
            }
            c->segments.push_back(segment);
        }
    }
    return m_map;
}

// Checks that the required inputs are filled in. It throws with a message for the first problem
// and otherwise returns true; it does not return false. Name and match string are required for
// every map, the table checks apply only to maps that are not constrained, since those pages
// cannot be edited.
bool ColorMapDefinitionWidget::validate() const {
    const auto fail = [](const char* message) { throw ex::KYRRuntimeException(message, 1); };
    if (lineEdit_interpretationLabel->text().isEmpty()) fail("Please specify a Color Map name!");
    if (lineEdit_matchList->text().isEmpty()) fail("Please specify a Match string!");
    // The spin box follows the number of rows, so this is a check on the table: a continuous map
    // needs at least a lower and an upper segment.
    if (m_map && !m_map->isConstrained() && m_map->getType() == CONTINUOUS_COLORMAP && spinBox_segments->value() < 2)
        fail("Two segments are minimum. Please add more segments!");
    if (!m_map || m_map->isConstrained() || m_map->getType() != DISCRETE_COLORMAP) return true;
    if (tableWidget_discreteValues->rowCount() == 0) fail("Please add at least on value!");
    for (int row = 0; row < tableWidget_discreteValues->rowCount(); ++row) {
        const auto* value = tableWidget_discreteValues->item(row, 1);
        const auto* label = tableWidget_discreteValues->item(row, 2);
        if (!value || value->text().isEmpty() || !label || label->text().isEmpty())
            fail("Missing field data. Please enter a value in each field!");
    }
    return true;
}

// Reads the number in a zero-based row. A missing, empty or non-numeric cell throws
// InvalidSegmentValue, which carries the row index for code, while its message counts from one:
// index 0 is reported as row 1.
double ColorMapDefinitionWidget::getValue(int row) const {
    if (row < 0 || row >= tableWidget_midValues->rowCount()) throw ex::KYRRuntimeException("Row out of bounds.", 1);
    const auto* item = tableWidget_midValues->item(row, 1);
    bool ok = false;
    const double value = item ? item->text().toDouble(&ok) : 0.0;
    if (!ok)
        throw ex::InvalidSegmentValue::inRow(
            "Value in row " + std::to_string(row + 1) + " is not a floating point number.", row);
    return value;
}

// Unlike getValue, this has no user error to report: a row out of range or without a colour button
// means the table was built wrongly, so both throw a plain runtime exception.
QColor ColorMapDefinitionWidget::getColor(int row) const {
    if (row < 0 || row >= tableWidget_midValues->rowCount()) throw ex::KYRRuntimeException("Row out of bounds.", 1);
    auto* button = qobject_cast<ColorButton*>(tableWidget_midValues->cellWidget(row, 0));
    if (!button) throw ex::KYRRuntimeException("Invalid cell widget.", 1);
    return button->getColor();
}

// Brings the table to the number chosen in the spin box. New rows get a random colour and an empty
// value, surplus rows are removed from the end. If the counts already agree nothing happens, which
// also ends the echo when addRow sets the spin box itself.
void ColorMapDefinitionWidget::changeSegments(int segCount) {
    if (!m_listening || segCount == tableWidget_midValues->rowCount()) return;
    m_listening = false;
    removeListeners();
    if (segCount < tableWidget_midValues->rowCount()) {
        // Shrinking stops at two rows, and the spin box is then set to the real count. With five
        // rows and an input of 1, three rows are removed and the box returns to 2.
        while (tableWidget_midValues->rowCount() > std::max(segCount, 2)) {
            tableWidget_midValues->removeRow(tableWidget_midValues->rowCount() - 1);
            spinBox_segments->setValue(tableWidget_midValues->rowCount());
        }
        spinBox_segments->setValue(tableWidget_midValues->rowCount());
    } else {
        while (tableWidget_midValues->rowCount() < segCount) addRow(randomColor(), 0, true);
    }
    m_listening = true;
    addListeners();
    // Runs only after listening is on again, because it returns at once otherwise. The last row
    // has changed, so the upper bound must be written to the new last row and, when interpolating,
    // the middle values spread again.
    setTableValuesFromMinMax();
    updateColorMapPreview();
}

// Both texts must be numbers before the table is touched. A half-typed bound, such as a lone minus
// sign, therefore leaves the present values in place.
void ColorMapDefinitionWidget::setTableValuesFromMinMax() {
    if (!m_listening) return;
    bool okMin = false, okMax = false;
    const double min = lineEdit_lowerBound->text().toDouble(&okMin);
    const double max = lineEdit_upperBound->text().toDouble(&okMax);
    if (okMin && okMax) setTableValues(min, max);
}

// Writes the bounds to the first and last row and, when interpolating, computes the rows between.
// A reversed range or fewer than two rows leaves the table as it is; equal bounds are accepted and
// give the same value everywhere. Each written cell emits itemChanged, so with the listeners
// connected this also reports a change.
void ColorMapDefinitionWidget::setTableValues(const double& min, const double& max) {
    const int rows = tableWidget_midValues->rowCount();
    if (min > max || rows < 2) return;
    // Creates the cell if the row has none yet, because item returns null for a cell that was
    // never set.
    const auto put = [this](int row, double v) {
        auto* item = tableWidget_midValues->item(row, 1);
        if (!item) {
            item = new QTableWidgetItem();
            tableWidget_midValues->setItem(row, 1, item);
        }
        item->setText(number(v));
    };
    put(0, min);
    put(rows - 1, max);
    if (m_interpolate && rows >= 3) {
        const auto scheme = boost::dynamic_pointer_cast<ContinuousColorScheme>(
            comboBox_predefinedColorMaps->currentData().value<ColorSchemePtr>());
        for (int i = 1; i < rows - 1; ++i) {
            // A chosen scheme brings its own positions as fractions of the range: with bounds 10
            // and 20, a stop of 0.25 gives 10 * 0.25 + 10 = 12.5. Without a scheme, or past the
            // end of its values, the rows are spaced evenly: with five rows, row 1 gets 10 / 4 * 1
            // + 10 = 12.5.
            if (comboBox_predefinedColorMaps->currentIndex() > 0 && scheme && size_t(i) < scheme->values.size())
                put(i, (max - min) * scheme->values[size_t(i)].stop + min);
            else
                put(i, (max - min) / (rows - 1) * i + min);
        }
    }
    updateColorMapPreview();
}

// Each setText triggers an update of its own, so for a moment the new lower bound is paired with
// the old upper one. Going from 0..1 to 5..10, the first update sees 5 > 1 and is skipped by
// setTableValues, and the second fills in 5 to 10.
void ColorMapDefinitionWidget::SetBounds(double lowerBound, double upperBound) {
    lineEdit_lowerBound->setText(QString::number(lowerBound, 'f', 4));
    lineEdit_upperBound->setText(QString::number(upperBound, 'f', 4));
}

// Turning interpolation on overwrites the middle values from the bounds. Turning it off keeps the
// computed numbers and only makes them editable, so they can serve as a starting point.
void ColorMapDefinitionWidget::toggleInterpolateMidValues(bool interpolateIsActive) {
    if (!m_listening) return;
    m_interpolate = interpolateIsActive;
    setValueFlags();
    if (m_interpolate) setTableValuesFromMinMax();
}

// Rebuilds the continuous table from the chosen scheme. The scheme decides the number of rows and
// their spacing, so the spin box and the check box are locked. Going back to index 0 unlocks both
// but keeps the rows. It does not test m_listening, so it also runs for index changes made by
// code.
void ColorMapDefinitionWidget::prototypeChanged(int index) {
    if (index <= 0) {
        checkBox_interpolateMidValues->setEnabled(true);
        spinBox_segments->setEnabled(true);
        return;
    }
    const auto scheme = boost::dynamic_pointer_cast<ContinuousColorScheme>(
        comboBox_predefinedColorMaps->itemData(index).value<ColorSchemePtr>());
    if (!scheme) return;
    // Removing and adding rows would otherwise start changeSegments through the spin box and
    // announce a change for each intermediate state of the table.
    m_listening = false;
    removeListeners();
    checkBox_interpolateMidValues->setEnabled(false);
    spinBox_segments->setEnabled(false);
    tableWidget_midValues->clearContents();
    tableWidget_midValues->setRowCount(0);
    for (const auto& value : scheme->values) addRow(opaque(value.color), 0, true);
    checkBox_interpolateMidValues->setChecked(true);
    m_listening = true;
    addListeners();
    // Set by hand, because the check box was ticked while listening was off and its slot ignored
    // the signal. The flag has to be true before setValueFlags and setTableValues, which both read
    // it.
    m_interpolate = true;
    setValueFlags();
    bool okMin = false, okMax = false;
    const double min = lineEdit_lowerBound->text().toDouble(&okMin);
    const double max = lineEdit_upperBound->text().toDouble(&okMax);
    // With valid bounds the empty cells get their numbers from the stops of the scheme. Without
    // them the rows show colours only, until both bounds have been entered.
    if (okMin && okMax) setTableValues(min, max);
}

// Recolours the existing rows by their position on screen and leaves values, labels and order
// untouched. Rows beyond the last colour start again at the first. An empty table has nothing to
// recolour, so no change is reported; the selection then only matters for rows added later.
void ColorMapDefinitionWidget::colorSchemeDiscreteChanged(int index) {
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

// Adds an empty row whose order number is the current row count, which places it last when the
// numbers run from 0 without gaps. The colour continues the chosen scheme: with three colours and
// four rows present, the new row gets colour 4 % 3 = 1. Without a usable scheme it is random.
void ColorMapDefinitionWidget::addDiscreteValue() {
    tableWidget_discreteValues->setSortingEnabled(false);
    const int n = tableWidget_discreteValues->rowCount();
    QColor colour = randomColor();
    if (comboBoxColorSchemeDiscrete->currentIndex() > 0) {
        const auto scheme = comboBoxColorSchemeDiscrete->currentData().value<ColorSchemePtr>();
        auto discrete = boost::dynamic_pointer_cast<DiscreteColorScheme>(scheme);
        if (discrete && !discrete->colors.empty()) colour = ColorFromDiscreteScheme(scheme, n);
    }
    addDiscreteRow(colour, QString(), QString(), n);
    tableWidget_discreteValues->setSortingEnabled(true);
    emitDefintionChanged();
}

void ColorMapDefinitionWidget::delSelectedDiscreteValues() {
    std::set<int> rows;
    for (const auto& index : tableWidget_discreteValues->selectionModel()->selectedRows()) rows.insert(index.row());
    if (rows.empty()) return;
    tableWidget_discreteValues->setSortingEnabled(false);
    // Deletes from the highest index down, so the indices still to come stay valid. For rows 1 and
    // 3, removing 1 first would shift row 3 to 2 and the wrong row would go next.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) tableWidget_discreteValues->removeRow(*it);
    // Closes the gaps by numbering the remaining rows from 0 in their order on screen. Sorting
    // must still be off here, since each new number could otherwise move the row in the middle of
    // the loop.
    for (int row = 0; row < tableWidget_discreteValues->rowCount(); ++row)
        if (auto* item = tableWidget_discreteValues->item(row, 3)) item->setData(Qt::DisplayRole, row);
    tableWidget_discreteValues->setSortingEnabled(true);
    emitDefintionChanged();
}

// Swaps colours from the outside in and keeps the values where they are. With five rows, 0 and 4
// are exchanged, then 1 and 3, and row 2 stays. The colour buttons are not in m_listeners, so the
// flag is what holds back their change signals; one is sent at the end for the whole operation.
void ColorMapDefinitionWidget::reverseContinuousColors() {
    m_listening = false;
    const int rows = tableWidget_midValues->rowCount();
    for (int i = 0; i < rows / 2; ++i) {
        // Both colours are read before either is written, because the first write replaces the
        // colour the second one needs.
        const QColor a = getColor(i), b = getColor(rows - 1 - i);
        setRowColor(i, b);
        setRowColor(rows - 1 - i, a);
    }
    m_listening = true;
    updateColorMapPreview();
    emitDefintionChanged();
}

// Hands the saved labels and slider to a temporary GradientPreview, together with callbacks that
// fetch values and colours straight from the table. The preview therefore keeps no copy of the
// data and has to be refreshed after each change. A row without a colour button yields no colour
// instead of an exception.
void ColorMapDefinitionWidget::updateColorMapPreview() {
    GradientPreview{widget_labels, slider_intervalEditing}.refresh(
        tableWidget_midValues->rowCount(), [this](int row) { return getValue(row); },
        [this](int row) -> std::optional<QColor> {
            if (auto* button = qobject_cast<ColorButton*>(tableWidget_midValues->cellWidget(row, 0)))
                return button->getColor();
            return std::nullopt;
        });
}

void ColorMapDefinitionWidget::addInterval(const double& value) {
    GradientPreview{widget_labels, slider_intervalEditing}.addInterval(value);
}

// ---- list editor ------------------------------------------------------------------------------

template <>
ColorMapPtr ColorMapListEditor::edited() const {
    // Has side effects although the method is const: getColorMap copies the form into the loaded
    // map before returning it, and it throws when a value cell is not a number.
    return m_definition->getColorMap();
}

template <>
void ColorMapListEditor::loadRecord(const ColorMapPtr& map) {
    m_definition->setColorMap(map);
}

template <>
std::string ColorMapListEditor::nameOf(const ColorMapPtr& map) {
    return map->name;
}

template <>
void ColorMapListEditor::setMatch(const ColorMapPtr& map, const QString& regex) {
    map->matchString = ToStdString(regex);
}

template <>
ColorMapPtr ColorMapListEditor::importFile(bool continuous) {
    return m_definition->importColorMap(continuous);
}

template <>
void ColorMapListEditor::exportFile(const ColorMapPtr& map) {
    m_definition->exportColorMap(map);
}

// Swaps only the segments or values into the existing map, so its name, match string and access
// level stay, and pointers to it held elsewhere remain valid. The imported map is left with the
// old contents. If the two maps are of different kinds, nothing is exchanged.
template <>
void ColorMapListEditor::takeImported(const ColorMapPtr& target, const ColorMapPtr& imported) {
    if (auto continuous = boost::dynamic_pointer_cast<ContinuousColorMap>(target)) {
        auto source = boost::dynamic_pointer_cast<ContinuousColorMap>(imported);
        if (source) std::swap(continuous->segments, source->segments);
    } else if (auto discrete = boost::dynamic_pointer_cast<DiscreteColorMap>(target)) {
        auto source = boost::dynamic_pointer_cast<DiscreteColorMap>(imported);
        if (source) std::swap(discrete->values, source->values);
    }
}

template <>
bool ColorMapListEditor::editable(const ColorMapPtr&) {
    return true;
}

// Two steps are needed: validate finds missing entries, and getColorMap throws for values that are
// not numbers. The returned map is not used, but the call still writes the form into it.
template <>
void ColorMapListEditor::checkShown() {
    m_definition->validate();
    m_definition->getColorMap();
}

template <>
AsyncConnection* ColorMapListEditor::makeApplyJob(const ColorMapListPtr& changed, const ColorMapListPtr& deleted) {
    auto* job = new ApplyColorMapChangesAsync(Catalog::getInstance()->getConnectionPool());
    job->m_changedMaps = changed;
    job->m_deletedMaps = deleted;
    return job;
}

// The static_cast is unchecked, so the argument must be a job made by makeApplyJob. The result
// separates the maps that were stored, dropped and failed.
template <>
ColorMapListEditor::Outcome ColorMapListEditor::outcomeOf(AsyncConnection* done) {
    auto* job = static_cast<ApplyColorMapChangesAsync*>(done);
    return {job->m_storedMaps, job->m_droppedMaps, job->m_failedMaps};
}

template <>
void ColorMapListEditor::refreshAfterApply() {
    m_model->refreshFromNetwork(nullptr);
}

// The two kinds of map go through different overloads of ColorSchemeValuesFromColorMap, so the
// concrete type has to be found first. The new scheme gets the name of the map as its suggestion.
template <>
void ColorMapListEditor::createSchemeFrom(const ColorMapPtr& map) {
    if (auto discrete = boost::dynamic_pointer_cast<DiscreteColorMap>(map))
        createColorSchemeFrom(this, map->name, ColorSchemeValuesFromColorMap(*discrete));
    else if (auto continuous = boost::dynamic_pointer_cast<ContinuousColorMap>(map))
        createColorSchemeFrom(this, map->name, ColorSchemeValuesFromColorMap(*continuous));
}

// Generates the remaining generic members for colour maps in this translation unit. The
// specialisations above must be declared before this point, otherwise the generic versions would
// be instantiated instead.
template class ColorListEditor<ColorMapModel, ColorMapDefinitionWidget, ColorMapPtr, ColorMapType>;

namespace {

// Supplies the names and texts that make the shared list editor a colour map editor. Visible texts
// go through EditColorMapsWidget::tr, so translations are looked up in the context of that class;
// a new text should use the same prefix.
ColorListTexts colorMapListTexts() {
    ColorListTexts texts;
    texts.editorName = "widget_EditColorMaps";
    texts.listName = "listView_colorMaps";
    texts.deleteName = "pushButton_deleteCM";
    texts.addDiscreteName = "pushButton_addCMDiscrete";
    texts.addName = "pushButton_addCM";
    texts.definitionName = "widget_mapDefinition";
    texts.newNameTitle = EditColorMapsWidget::tr("Map name");
    texts.newNameLabel = EditColorMapsWidget::tr("Please enter a name for the color map!");
    texts.renameTitle = EditColorMapsWidget::tr("Rename");
    texts.renameLabel = EditColorMapsWidget::tr("Please enter a new name for the color map!");
    texts.emptyName = EditColorMapsWidget::tr("Please enter a map name!");
    texts.takenName = EditColorMapsWidget::tr("A map with this name already exists!");
    texts.nameExists = "Map name already exists.";
    texts.importStep = "EditColorMapsWidget::importColorMap";
    texts.exportStep = "EditColorMapsWidget::exportCurrentColorMap";
    texts.selectionStep = "EditColorMapsWidget::ChangeItemSelection";
    texts.setupStep = "EditColorMapsWidget::SetupFromNewColorMap";
    return texts;
}

}  // namespace

// The base constructor has already created the widgets, so these members are just second names for
// the same objects and must not be deleted separately.
EditColorMapsWidget::EditColorMapsWidget(QWidget* parent)
    : ColorMapListEditor(colorMapListTexts(), CONTINUOUS_COLORMAP, DISCRETE_COLORMAP, parent) {
    listView_colorMaps = m_list;
    pushButton_deleteCM = m_delete;
    pushButton_addCMDiscrete = m_addDiscrete;
    pushButton_addCM = m_add;
    widget_mapDefinition = m_definition;
    createActions();
}

void EditColorMapsWidget::createActions() {
    // Creating and importing always; deleting, renaming and exporting a selected map.
    addContextAction(tr("Create new Continuous Color Map ..."), [this] { CreateNewColorMap(); }, false);
    addContextAction(tr("Create new Discrete Color Map ..."), [this] { CreateNewColorMapDiscrete(); }, false);
    addContextAction(tr("Create new Continuous Constrained Color Map ..."),
                     [this] { CreateNewColorMapContinuousConstrained(); }, false);
    addContextAction(tr("Create new Discrete Constrained Color Map ..."),
                     [this] { CreateNewColorMapDiscreteConstrained(); }, false);
    addContextAction(tr("Delete Color Map"), [this] { DeleteSelectedMaps(); }, true);
    addContextAction(tr("Rename Color Map ..."), [this] { RenameSelectedMap(); }, true);
    addContextAction(tr("Import Continuous Color Map ..."), [this] { importRecord(CONTINUOUS_COLORMAP); }, false);
    addContextAction(tr("Import Discrete Color Map ..."), [this] { importRecord(DISCRETE_COLORMAP); }, false);
    addContextAction(tr("Export Color Map ..."), [this] { exportCurrent(); }, true);
    addContextAction(QStringLiteral("Create Color Scheme From Map ..."),
                     [this] { CreateCurrentAsColorScheme(); }, true);
}

void EditColorMapsWidget::SetupFromNewColorMap(ColorMapPtr record) { setupFromNew(std::move(record)); }

QString EditColorMapsWidget::GetNewMapName(bool* ok) { return askNewName(ok); }

void EditColorMapsWidget::setColorMapModel(ColorMapModel* model) { setModel(model); }

void EditColorMapsWidget::CreateNewColorMap() { createNamed(CONTINUOUS_COLORMAP); }

void EditColorMapsWidget::CreateNewColorMapDiscrete() { createNamed(DISCRETE_COLORMAP); }

void EditColorMapsWidget::CreateNewColorMap(const QString& mapName, const QString& regex, ColorMapType mapType) {
    createNew(mapName, regex, mapType);
}

// Constrained maps come from a widget of their own instead of createNamed. Once added, the
// definition form shows them with a disabled page, so their constraints cannot be edited there.
void EditColorMapsWidget::CreateNewColorMapContinuousConstrained() {
    addCreated(ConstrainedColorMapOrScaleWidget::getConstrainedColorMap(CONTINUOUS_COLORMAP, this));
}

void EditColorMapsWidget::CreateNewColorMapDiscreteConstrained() {
    addCreated(ConstrainedColorMapOrScaleWidget::getConstrainedColorMap(DISCRETE_COLORMAP, this));
}

void EditColorMapsWidget::DeleteSelectedMaps() { deleteSelected(); }

void EditColorMapsWidget::RenameSelectedMap() { renameSelected(); }

// ---- files ------------------------------------------------------------------------------------

ColorMapPtr ColorMapDefinitionWidget::importColorMap(bool continuous) {
    const QString filter = continuous ? tr("All supported (*.cpt *.xcmap *.xml)") : tr("All supported (*.xml)");
    auto* catalog = Catalog::getInstance();
    const QString file = chooseFile(FileRequest::OpenFile, this, tr("Choose colormap file."),
                                    catalog->getLastUsedColorMapPath(), filter);
    if (file.isEmpty()) return {};
    // Stored before the import starts, so the next file dialog opens in this folder even if
    // reading the file throws.
    catalog->setLastUsedColorMapPath(QFileInfo(file).absolutePath());
    auto map = GRPCAccess::ImportColorMap(file.toUtf8().toStdString(), continuous ? CONTINUOUS_COLORMAP : DISCRETE_COLORMAP);
    // Name, match string and access level are taken from the form and replace whatever the import
    // delivered for them, so the imported map fits the record being edited.
    map->name = lineEdit_interpretationLabel->text().toUtf8().toStdString();
    map->matchString = lineEdit_matchList->text().toUtf8().toStdString();
    try {
        map->accessLevelId = comboBox_accessLevel->getCurrent()->id;
    } catch (const ex::KYRRuntimeException&) {
        // No level chosen (a form not loaded yet): the map keeps its default.
    }
    return map;
}

// Writes the map that is passed in, without reading the form, so edits appear only after
// getColorMap has copied them into it. Cancelling the file dialog returns without writing
// anything.
void ColorMapDefinitionWidget::exportColorMap(ColorMapPtr map) {
    Utils::checkPointer(map, "invalid pointer");
    const bool continuous = map->getType() == CONTINUOUS_COLORMAP;
    const QString filter = continuous ? tr("color maps (*.cpt *.xcmap *.xml)") : tr("color maps (*.xml)");
    auto* catalog = Catalog::getInstance();
    const QString file = chooseFile(FileRequest::SaveFile, this, tr("Where to store color map ") + ToQString(map->name),
                                    catalog->getLastUsedColorMapPath(), filter);
    if (file.isEmpty()) return;
    catalog->setLastUsedColorMapPath(QFileInfo(file).absolutePath());
    // The format follows from the kind of map alone: XCMAP for continuous maps and STRATMAP for
    // discrete ones.
    GRPCAccess::ExportColorMap(map, file.toUtf8().toStdString(), continuous ? COLORMAP_FILE_XCMAP : COLORMAP_FILE_STRATMAP);
}

// ---- the dialog -------------------------------------------------------------------------------

EditColorMapsDialog::EditColorMapsDialog(QWidget* parent) : KYRDialog(parent, CloseButton, true) {
    setWindowTitle(tr("Edit Colormaps"));
    m_widget = new EditColorMapsWidget();
    SetContentWidget(m_widget);
    setInputCheck([this] { return m_widget->validate(); });
}

// QDialog sends the Escape key and the closing of the window through reject, so overriding it puts
// the question about unsaved changes in the way of each of these.
void EditColorMapsDialog::reject() { closeAfterAskingForChanges(*this, *m_widget); }

// Shows a single map without the list around it. The map must not be null: the title copes with
// that, but setColorMap throws.
SingleColorMapDisplay::SingleColorMapDisplay(ColorMapPtr map, QWidget* parent)
    : KYRDialogTemplate<ColorMapDefinitionWidget>(parent, DefaultButtons, true) {
    m_widget = new ColorMapDefinitionWidget();
    SetContentWidget(m_widget);
    setWindowTitle(tr("Edit Color Map %1").arg(map ? ToQString(map->name) : QString()));
    m_widget->setColorMap(map);
    // An invalid definition keeps the dialog open and says why.
    setInputCheck([this] {
        // validate signals a problem by throwing, whereas the input check needs a bool, so the
        // exception becomes a warning and false. Exceptions of unrelated types are not caught
        // here.
        try {
            return m_widget->validate();
        } catch (const ex::KYRRuntimeException& e) {
            askUser(QMessageBox::Warning, this, tr("Bad Input"), QString::fromLocal8Bit(e.what()));
            return false;
        }
    });
}

}  // namespace KYR::ClientGUI
