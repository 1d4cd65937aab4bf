// The upload wizard window: taking in the objects read from files, following the selection,
// the SRS and selection commands, readiness, the one commit of the window and the start of the
// upload jobs, drops, the temporary locks and closing.

#include "kyr_gui/upload_wizard.h"

#include "kyr_gui/attribute_matching.h"
#include "kyr_gui/catalog.h"
#include "kyr_gui/color_button.h"
#include "kyr_gui/commit_message_widget.h"
#include "kyr_gui/display.h"
#include "kyr_gui/feature_selector.h"
#include "kyr_gui/main_window.h"
#include "kyr_gui/object_property_match_model.h"
#include "kyr_gui/object_property_table.h"
#include "kyr_gui/prompter.h"
#include "kyr_gui/segy_settings.h"
#include "kyr_gui/shared_models.h"
#include "kyr_gui/simplex_matching.h"
#include "kyr_gui/srs_widgets.h"
#include "kyr_gui/task_report.h"
#include "kyr_gui/theme_preview.h"
#include "kyr_gui/upload_geometry_model.h"
#include "kyr_gui/upload_jobs.h"
#include "kyr_gui/upload_list_items.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/file_records.h"
#include "kyr_api-3/network_interface.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDockWidget>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QGridLayout>
#include <QRadioButton>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSortFilterProxyModel>
#include <QStatusBar>
#include <QTabBar>
#include <QTableView>
#include <QUrl>
#include <QTimer>
#include <QVBoxLayout>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
using Geometry::ClientGeometryPtr;
using Geometry::SRS;
using Utils::Console;

namespace {
// Names and messages arrive as bytes in the system's local encoding. Texts sent the other way use
// toLocal8Bit, so a path stored by the texture browser comes back unchanged when it is shown.
// Reading through c_str ends at the first zero byte.
QString local(const std::string& text) { return QString::fromLocal8Bit(text.c_str()); }
// Status bar text that updateCommitButtonState shows while the selection fails a check.
const char* const kNotReady = "Selection is not ready to upload. Mandatory parameters are missing.";
/// The file type of shapefile collections.
constexpr int kShapefileCollectionFileType = 28;
// Key under which the sub-feature attributes of a target class are looked up, both by the mapping
// dialog and by the automatic mapping at upload start.
const char* const kShapefileSubfeatureKind = "shp-subfeature";
/// The file type of SEG-Y files.
constexpr int kSegyFileType = 23;

/// A SEG-Y object the settings dialog can show: geometry type Segy2D or Segy3D, read from a SEG-Y file.
Geometry::FileWrappingGeometry* segyObject(const ClientGeometryPtr& geometry) {
    // The cast yields null for an empty pointer as well as for an object that does not come from a
    // file, so one test covers both. The result is a plain pointer that owns nothing: the caller
    // has to hold the shared pointer for as long as it uses it.
    auto* file = dynamic_cast<Geometry::FileWrappingGeometry*>(geometry.get());
    if (!file || file->fileFormat != kSegyFileType) return nullptr;
    const auto type = file->getGeometryType();
    return type == Geometry::GeometryTypes::Segy2D || type == Geometry::GeometryTypes::Segy3D ? file : nullptr;
}

/// "%.*g" at 17 digits in the C locale's form; "nan" and "inf" keep their sign.
QString sampleIntervalText(double value) {
    // C libraries differ in how printf spells these values, so the text is chosen by hand. signbit
    // is used because a comparison such as value < 0 is false for a nan of either sign.
    if (std::isnan(value)) return QLatin1String(std::signbit(value) ? "-nan" : "nan");
    if (std::isinf(value)) return QLatin1String(std::signbit(value) ? "-inf" : "inf");
    // The longest result has 24 characters: sign, digit, point, 16 digits and an exponent such as
    // e-308. It fits together with its closing zero.
    char text[64];
    // 17 significant digits are enough to read the same double back. The price is a longer text
    // for values without an exact binary form: 4.0 gives "4", but 0.1 gives "0.10000000000000001".
    std::snprintf(text, sizeof text, "%.*g", 17, value);
    return QString::fromLatin1(text);
}
}  // namespace

// ---- overview panel -----------------------------------------------------------------------------------------

MatchingStatisticsWidget::MatchingStatisticsWidget(QWidget* parent)
    : QWidget(parent), m_wizard(qobject_cast<UploadWizard2*>(parent)) {
    setObjectName(QStringLiteral("widget_MatchingStatistics"));
    setWindowTitle(QStringLiteral("Form"));
    resize(621, 591);
    // Queued signals carry the selection and the chosen class under these names.
    qRegisterMetaType<UploadGeometryListPtr>("UploadGeometryListPtr");
    qRegisterMetaType<const ClientUtils::FeatureClassDesc*>("ClientUtils::FeatureClassDesc *");
    // A grid rather than a form layout: a row whose widgets are all hidden takes neither height
    // nor spacing, so the rows a selection does not need leave no gaps.
    auto* form = new QGridLayout(this);
    form->setObjectName(QStringLiteral("formLayout"));
    form->setColumnStretch(1, 1);
    form->setVerticalSpacing(6);
    int nextRow = 0;
    // Puts the label in column 0 and the field in column 1 of the next row. labelBeside later
    // finds a field's label through this position, so a row that setRowVisible is to switch must
    // be built here with its field in column 1. A null label or field leaves its cell empty, as
    // for the headline.
    auto addRow = [form, &nextRow](QWidget* label, QWidget* field, Qt::Alignment labelAlignment = Qt::AlignLeft | Qt::AlignVCenter) {
        if (label) form->addWidget(label, nextRow, 0, labelAlignment);
        if (field) form->addWidget(field, nextRow, 1);
        ++nextRow;
    };
    auto text = [this](const char* name, const QString& shown) {
        auto* label = new QLabel(shown, this);
        label->setObjectName(QLatin1String(name));
        return label;
    };
    // A row of several widgets is one widget, so that it is shown and hidden as a whole.
    auto rowOf = [this](std::initializer_list<QWidget*> widgets, bool stretch) {
        // Adding the widgets to the layout makes them children of this row widget. The grid then
        // knows the row and not its parts, so labelBeside(frame_srs) returns the container with
        // the hint icon and the label, not lbl_srs itself.
        auto* row = new QWidget(this);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        for (QWidget* w : widgets) layout->addWidget(w);
        if (stretch) layout->addStretch();
        return row;
    };
    label_headline = new QLabel(this);
    label_headline->setObjectName(QStringLiteral("label_headline"));
    label_headline->setTextFormat(Qt::RichText);
    label_headline->setWordWrap(true);
    addRow(nullptr, label_headline);
    lbl_name = text("lbl_name", tr("Object Name:"));
    lbl_name_val = new QLabel(this);
    lbl_name_val->setObjectName(QStringLiteral("lbl_name_val"));
    // Names are shown as typed, never as markup.
    lbl_name_val->setTextFormat(Qt::PlainText);
    lbl_name_val->setWordWrap(true);
    QFont nameFont = lbl_name_val->font();
    nameFont.setPointSize(10);
    nameFont.setBold(true);
    lbl_name_val->setFont(nameFont);
    pushButton_lockFeature = new QPushButton(QIcon(QStringLiteral(":/images/resources/lock_to_edit.png")), QStringLiteral("..."), this);
    pushButton_lockFeature->setObjectName(QStringLiteral("pushButton_lockFeature"));
    pushButton_lockFeature->setIconSize(QSize(60, 16));
    pushButton_lockFeature->setToolTip(tr("Lock a Feature in order to update it with this geomety"));
    auto* nameRow = new QWidget(this);
    auto* nameLayout = new QHBoxLayout(nameRow);
    nameLayout->setContentsMargins(0, 0, 0, 0);
    // Stretch 1 gives the spare width to the name, which may wrap; the lock button keeps its own
    // size at the right.
    nameLayout->addWidget(lbl_name_val, 1);
    nameLayout->addWidget(pushButton_lockFeature);
    addRow(lbl_name, nameRow);
    toolButton_color = new ColorButton(this);
    toolButton_color->setObjectName(QStringLiteral("toolButton_color"));
    toolButton_color->setShowTransparency(true);
    addRow(text("lbl_color", tr("Color:")), toolButton_color);
    // The target: a class chosen for the selection, or the feature an update replaces.
    label_target = text("label_target", tr("Target Feature Class:"));
    frame_targetClass = new QFrame(this);
    frame_targetClass->setObjectName(QStringLiteral("frame_targetClass"));
    frame_targetClass->setFrameShape(QFrame::StyledPanel);
    frame_targetClass->setFrameShadow(QFrame::Raised);
    frame_targetClass->setLineWidth(1);
    auto* targetLayout = new QVBoxLayout(frame_targetClass);
    // The angle brackets are written as entities because the label shows rich text, where a plain
    // <mixed> would be taken for a tag and vanish.
    label_mixedTargetClass = new QLabel(QStringLiteral("<b>&lt;mixed&gt;</b>"), frame_targetClass);
    label_mixedTargetClass->setObjectName(QStringLiteral("label_mixedTargetClass"));
    label_mixedTargetClass->setTextFormat(Qt::RichText);
    label_mixedTargetClass->setWordWrap(true);
    label_mixedTargetClass->hide();
    widget_featureSelector = new FeatureSelectorCombobox(frame_targetClass);
    targetLayout->addWidget(label_mixedTargetClass);
    targetLayout->addWidget(widget_featureSelector);
    addRow(label_target, frame_targetClass);
    // The geometry row: for a placeholder the chooser of the loaded geometries to link it to.
    label_linkIcon = new QLabel(this);
    label_linkIcon->setObjectName(QStringLiteral("label_linkIcon"));
    label_linkIcon->setPixmap(QPixmap(QStringLiteral(":/images/resources/link_error.png")));
    label_linkIcon->hide();
    frame_geometrie = new QFrame(this);
    frame_geometrie->setObjectName(QStringLiteral("frame_geometrie"));
    frame_geometrie->setFrameShape(QFrame::StyledPanel);
    frame_geometrie->setFrameShadow(QFrame::Raised);
    auto* geometryRow = new QHBoxLayout(frame_geometrie);
    comboBox_geometries = new QComboBox(frame_geometrie);
    comboBox_geometries->setObjectName(QStringLiteral("comboBox_geometries"));
    geometryRow->addWidget(comboBox_geometries, 1);
    addRow(rowOf({label_linkIcon, text("label_linkGeometry", tr("Geometry:"))}, true), frame_geometrie);
    // Filters the object list down to the rows whose HiddenFromChooserRole value reads 0. It has
    // no source yet: setupGeomoetryDropDown attaches the current object model, and the proxy to
    // the combo box, when a single object is shown.
    m_linkProxy = new QSortFilterProxyModel(this);
    m_linkProxy->setFilterRole(UploadGeometryModel::HiddenFromChooserRole);
    m_linkProxy->setFilterKeyColumn(0);
    m_linkProxy->setFilterWildcard(QStringLiteral("0"));
    // The SRS section.
    frame_srs = new QFrame(this);
    frame_srs->setObjectName(QStringLiteral("frame_srs"));
    auto* srsGrid = new QGridLayout(frame_srs);
    label_mixedSRS = new QLabel(QStringLiteral("<b>&lt;mixed&gt;</b>"), frame_srs);
    label_mixedSRS->setObjectName(QStringLiteral("label_mixedSRS"));
    labelClassSrs = new QLabel(tr("Class SRS"), frame_srs);
    labelClassSrs->setObjectName(QStringLiteral("labelClassSrs"));
    labelClassSrsVal = new QLabel(frame_srs);
    labelClassSrsVal->setObjectName(QStringLiteral("labelClassSrsVal"));
    labelClassSrsVal->setTextFormat(Qt::PlainText);
    labelClassSrsVal->setToolTip(tr("Spatial Reference System of the Feature Class."));
    radioButtonFileSrs = new QRadioButton(tr("Use File SRS"), frame_srs);
    radioButtonFileSrs->setObjectName(QStringLiteral("radioButtonFileSrs"));
    radioButtonFileSrs->setEnabled(false);
    labelFileSrs = new QLabel(frame_srs);
    labelFileSrs->setObjectName(QStringLiteral("labelFileSrs"));
    labelFileSrs->setEnabled(false);
    radioButtonSelectedSrs = new QRadioButton(tr("Use Selected SRS"), frame_srs);
    radioButtonSelectedSrs->setObjectName(QStringLiteral("radioButtonSelectedSrs"));
    // The two radio buttons share a parent and so exclude each other: checking one unchecks the
    // other and both send toggled. This initial choice is made before the signals are connected,
    // so it triggers nothing.
    radioButtonSelectedSrs->setChecked(true);
    comboBox_srsChooser = new SRSCombobox(frame_srs);
    comboBox_srsChooser->setObjectName(QStringLiteral("comboBox_srsChooser"));
    btn_sameSRS = new QPushButton(tr("&Apply Class SRS"), frame_srs);
    btn_sameSRS->setObjectName(QStringLiteral("btn_sameSRS"));
    btn_sameSRS->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    btn_sameSRS->setEnabled(false);
    btn_sameSRS->setToolTip(tr("<html><head/><body><p>Applies the same Spatial Reference System to object as SRS of feature "
                               "class for the current uploading object.</p></body></html>"));
    srsGrid->addWidget(label_mixedSRS, 0, 0, 1, 2);
    srsGrid->addWidget(labelClassSrs, 1, 0);
    srsGrid->addWidget(labelClassSrsVal, 1, 1);
    srsGrid->addWidget(radioButtonFileSrs, 2, 0);
    srsGrid->addWidget(labelFileSrs, 2, 1);
    srsGrid->addWidget(radioButtonSelectedSrs, 3, 0);
    srsGrid->addWidget(comboBox_srsChooser, 3, 1);
    srsGrid->addWidget(btn_sameSRS, 4, 1);
    label_srshint = new QLabel(this);
    label_srshint->setObjectName(QStringLiteral("label_srshint"));
    label_srshint->setPixmap(QPixmap(QStringLiteral(":/images/resources/srs_transform.png")));
    label_srshint->hide();
    label_mixedSRS->hide();
    frame_srs->setFrameShape(QFrame::NoFrame);
    frame_srs->setFrameShadow(QFrame::Raised);
    frame_srs->setLineWidth(1);
    lbl_srs = text("lbl_srs", tr("SRS:"));
    addRow(rowOf({label_srshint, lbl_srs}, true), frame_srs, Qt::AlignLeft | Qt::AlignTop);
    // Choosing an SRS and choosing the empty entry end in the same slot, which asks the combo box
    // which of the two happened.
    QObject::connect(comboBox_srsChooser->getSRSTableWidget(), &SRSTableWidget::UserSelected, this,
                     &MatchingStatisticsWidget::ApplyChangedSRSFromCombobox);
    QObject::connect(comboBox_srsChooser->getSRSTableWidget(), &SRSTableWidget::UserSelectedUnset, this,
                     &MatchingStatisticsWidget::ApplyChangedSRSFromCombobox);
    QObject::connect(btn_sameSRS, &QPushButton::clicked, this, &MatchingStatisticsWidget::SetSameSRSRequested);
    // toggled is also sent when the program checks the button, as UpdateSRSInfoFromModel does for
    // objects without an SRS of their own. Switching to the file SRS means removing the SRS set on
    // the objects: CompleteSRSFromFile fills in the file's SRS at upload start for objects that
    // have none.
    QObject::connect(radioButtonFileSrs, &QRadioButton::toggled, this, [this](bool on) {
        labelFileSrs->setEnabled(on);
        if (on) emit UnsetObjectSRSRequested();
    });
    QObject::connect(radioButtonSelectedSrs, &QRadioButton::toggled, comboBox_srsChooser, &QWidget::setEnabled);
    btn_SEGY = new QPushButton(tr("SEGY Settings"), this);
    btn_SEGY->setObjectName(QStringLiteral("btn_SEGY"));
    btn_SEGY->hide();
    // The button stands alone in the label column, so it is shown and hidden directly and not
    // through setRowVisible, which looks for fields in column 1.
    addRow(btn_SEGY, nullptr);
    label_texture = text("label_texture", tr("Texture:"));
    label_texture->setToolTip(tr("The texture to upload for the textured geometry."));
    lineEdit_texture_path = new QLineEdit(this);
    lineEdit_texture_path->setObjectName(QStringLiteral("lineEdit_texture_path"));
    lineEdit_texture_path->setReadOnly(true);
    lineEdit_texture_path->setToolTip(tr("The texture to upload."));
    addRow(label_texture, lineEdit_texture_path);
    pushButton_texture_browse = new QPushButton(tr("Browse..."), this);
    pushButton_texture_browse->setObjectName(QStringLiteral("pushButton_texture_browse"));
    pushButton_texture_browse->setToolTip(tr("Browse to a texture for upload."));
    pushButton_texture_clear = new QPushButton(tr("Clear"), this);
    pushButton_texture_clear->setObjectName(QStringLiteral("pushButton_texture_clear"));
    pushButton_texture_clear->setToolTip(tr("Clear the field. No texture will be uploaded."));
    pushButton_texture_use_referenced = new QPushButton(tr("Use referenced texture"), this);
    pushButton_texture_use_referenced->setObjectName(QStringLiteral("pushButton_texture_use_referenced"));
    pushButton_texture_use_referenced->setToolTip(tr("Use the texture referenced in the geometry file."));
    widget_textureButtons = rowOf({pushButton_texture_browse, pushButton_texture_clear, pushButton_texture_use_referenced}, true);
    widget_textureButtons->setObjectName(QStringLiteral("widget_textureButtons"));
    addRow(nullptr, widget_textureButtons);
    labelAxisSettings = text("labelAxisSettings", tr("Axis:"));
    labelAxisSettingsUpAxis = text("labelAxisSettingsUpAxis", tr("Up-Axis:"));
    comboBoxAxisSettingsUpAxis = new QComboBox(this);
    comboBoxAxisSettingsUpAxis->setObjectName(QStringLiteral("comboBoxAxisSettingsUpAxis"));
    // The order is part of the logic: the index itself goes to SetUpAxis, so Z has to stay 0 and Y
    // has to stay 1. The handedness entries below are tied to SetHandedness in the same way, with
    // Right as 0 and Left as 1.
    comboBoxAxisSettingsUpAxis->addItems({QStringLiteral("Z"), QStringLiteral("Y")});
    labelAxisSettingsHandedness = text("labelAxisSettingsHandedness", tr("Handedness:"));
    comboBoxAxisSettingsHandedness = new QComboBox(this);
    comboBoxAxisSettingsHandedness->setObjectName(QStringLiteral("comboBoxAxisSettingsHandedness"));
    comboBoxAxisSettingsHandedness->addItems({tr("Right"), tr("Left")});
    widget_axisSettings = rowOf({labelAxisSettingsUpAxis, comboBoxAxisSettingsUpAxis, labelAxisSettingsHandedness,
                                 comboBoxAxisSettingsHandedness},
                                true);
    widget_axisSettings->setObjectName(QStringLiteral("widget_axisSettings"));
    addRow(labelAxisSettings, widget_axisSettings);
    // currentIndexChanged is sent for changes made by the program too. Code that merely displays
    // the axes has to block it, as setSelectedGeometries does, or showing a selection would write
    // into its objects.
    QObject::connect(comboBoxAxisSettingsUpAxis, qOverload<int>(&QComboBox::currentIndexChanged), this,
                     [this](int index) { applyAxisChoice(true, index); });
    QObject::connect(comboBoxAxisSettingsHandedness, qOverload<int>(&QComboBox::currentIndexChanged), this,
                     [this](int index) { applyAxisChoice(false, index); });
    QObject::connect(toolButton_color, &ColorButton::ColorChanged, this, &MatchingStatisticsWidget::setObjectColor);
    QObject::connect(widget_featureSelector, &FeatureSelectorCombobox::FeatureClassSelected, this,
                     &MatchingStatisticsWidget::changeTargetClassForSelection);
    // The texture buttons act on the one selected object.
    auto single = [this]() -> Geometry::ClientGeometry* {
        return m_selectedGeometries && m_selectedGeometries->size() == 1 ? m_selectedGeometries->front().second.get() : nullptr;
    };
    QObject::connect(pushButton_texture_browse, &QPushButton::clicked, this, [this, single] {
        auto* geometry = single();
        if (!geometry) return;
        const QString path = chooseFile(FileRequest::OpenFile, this, tr("Select Texture file for Upload"), QString(),
                                        QStringLiteral("Pictures (*.png *.PNG *.jpg *.JPG *.jpeg *.JPEG *.tiff *.TIFF)"));
        // Cancelling the dialog gives an empty path and leaves the texture chosen before in place.
        // Removing a texture is left to the Clear button.
        if (path.isEmpty()) return;
        geometry->SetUploadTexturePath(path.toLocal8Bit().toStdString());
        lineEdit_texture_path->setText(path);
    });
    QObject::connect(pushButton_texture_clear, &QPushButton::clicked, this, [this, single] {
        auto* geometry = single();
        if (!geometry) return;
        geometry->SetUploadTexturePath(std::string());
        lineEdit_texture_path->clear();
    });
    QObject::connect(pushButton_texture_use_referenced, &QPushButton::clicked, this, [this, single] {
        // dynamic_cast accepts null, so this one line also covers the case that no single object
        // is selected.
        auto* file = dynamic_cast<Geometry::FileWrappingGeometry*>(single());
        if (!file || file->texturePath.empty()) return;
        file->SetUploadTexturePath(file->texturePath);
        lineEdit_texture_path->setText(local(file->texturePath));
    });
    lbl_num_matched_val = new QLabel(this);
    lbl_num_matched_val->setObjectName(QStringLiteral("lbl_num_matched_val"));
    lbl_num_matched_val->setToolTip(tr("Properties of the uploading upload that are matched with db properties."));
    lbl_num_unset_val = new QLabel(this);
    lbl_num_unset_val->setObjectName(QStringLiteral("lbl_num_unset_val"));
    lbl_num_unset_val->setToolTip(tr("Properties in DB that are not filled (NULL values will be inserted)"));
    lbl_num_matched_obj_val = new QLabel(this);
    lbl_num_matched_obj_val->setObjectName(QStringLiteral("lbl_num_matched_obj_val"));
    lbl_num_unset_obj_val = new QLabel(this);
    lbl_num_unset_obj_val->setObjectName(QStringLiteral("lbl_num_unset_obj_val"));
    // These values can run over several lines, for instance a count followed by a list of names,
    // so their labels are aligned with the first line.
    const Qt::Alignment topLeft = Qt::AlignLeft | Qt::AlignTop;
    addRow(text("lbl_num_matched", tr("Simplex Properties Matched:")), lbl_num_matched_val, topLeft);
    addRow(text("lbl_num_unset", tr("Simplex Properties Unset:")), lbl_num_unset_val, topLeft);
    addRow(text("lbl_num_matched_obj", tr("Object Properties Matched:")), lbl_num_matched_obj_val, topLeft);
    addRow(text("lbl_num_unset_obj", tr("Properties Unset in Feature:")), lbl_num_unset_obj_val, topLeft);
    lbl_commitMessage_val = new QLabel(this);
    lbl_commitMessage_val->setObjectName(QStringLiteral("lbl_commitMessage_val"));
    lbl_commitMessage_val->setWordWrap(true);
    addRow(text("lbl_commitMessage", tr("Commit Message:")), lbl_commitMessage_val, topLeft);
    // What is left of the panel's height stays below the rows.
    form->setRowStretch(nextRow, 1);
    // The values are shown as links whose targets are internal names such as "#matched". They are
    // not opened as addresses: linkActivated hands the target to LinkClicked, which turns it into
    // a signal or a highlight.
    for (QLabel* label : {lbl_commitMessage_val, lbl_num_matched_obj_val, lbl_num_unset_obj_val, lbl_num_matched_val, lbl_num_unset_val}) {
        label->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
        QObject::connect(label, &QLabel::linkActivated, this, &MatchingStatisticsWidget::LinkClicked);
    }
    QObject::connect(pushButton_lockFeature, &QPushButton::clicked, this, &MatchingStatisticsWidget::LockAFeature);
    QObject::connect(btn_SEGY, &QPushButton::clicked, this, &MatchingStatisticsWidget::openSegySettings);
    // Nothing to edit until the first selection arrives.
    clear();
    // Has to follow clear, which enables the panel.
    setEnabled(false);
}

// Brings the panel into the state without a selection: texts emptied, optional rows hidden,
// highlights off. It runs from the constructor, before every new selection in
// setSelectedGeometries and at upload start. It leaves the panel enabled, so a caller with nothing
// to show has to disable it afterwards. Afterwards m_selectedGeometries is null, which the
// statistics slots and Refresh take as a sign to do nothing.
void MatchingStatisticsWidget::clear() {
    setEnabled(true);
    // Dropped before the widgets are reset, because setupWidgetVisibility at the end sets up the
    // geometry chooser when a selection is still held.
    m_selectedGeometries.reset();
    lbl_name_val->clear();
    label_headline->clear();
    labelClassSrsVal->clear();
    labelFileSrs->setText(tr("No file selected"));
    radioButtonSelectedSrs->setChecked(true);
    for (QLabel* label : {lbl_num_matched_val, lbl_num_unset_val, lbl_num_matched_obj_val, lbl_num_unset_obj_val, lbl_commitMessage_val})
        label->clear();
    label_srshint->hide();
    // Cuts the connection to changeGeometryLink first; otherwise resetting the index on the next
    // line would arrive there as a choice made by the user.
    QObject::disconnect(comboBox_geometries, nullptr, this, nullptr);
    comboBox_geometries->setCurrentIndex(-1);
    // Nothing to choose a class for until a selection is shown.
    widget_featureSelector->clear();
    widget_featureSelector->setEnabled(false);
    label_mixedTargetClass->hide();
    label_target->setText(tr("Target Feature Class:"));
    for (QWidget* w : std::initializer_list<QWidget*>{label_texture, lineEdit_texture_path, widget_textureButtons, pushButton_texture_browse,
                                                      pushButton_texture_clear, pushButton_texture_use_referenced, labelAxisSettings,
                                                      widget_axisSettings, btn_SEGY})
        w->hide();
    lineEdit_texture_path->clear();
    SetSRSHighlight(false);
    highlightTargetClassControl(false);
    pushButton_lockFeature->setEnabled(false);
    setupWidgetVisibility(false, false);
}

// Shows one selection in the panel, in the order clear, store, fill. A null list is an error,
// while an empty list disables the panel and leaves m_selectedGeometries null. One object is shown
// with its own name, colour and texture; several are shown with mixed marks. The target class and
// the SRS are worked out for both cases by the two calls near the end, which read the stored
// selection.
void MatchingStatisticsWidget::setSelectedGeometries(const UploadGeometryListPtr& shown, UploadGeometryModel* model) {
    if (!shown) throw exceptions::KYRRuntimeException("invalid pointer", 1);
    // A copy: `clear` drops the list the panel holds, which `Refresh` passes in.
    const UploadGeometryListPtr selection = shown;
    // Stored before setupWidgetVisibility runs below, because the geometry chooser set up there
    // takes its entries from this model.
    m_geometryModel = model;
    clear();
    if (selection->empty()) {
        setEnabled(false);
        return;
    }
    m_selectedGeometries = selection;
    // Escapes the text before putting it into the markup, so a feature name containing < or & is
    // displayed as it is written.
    const auto headline = [](const QString& text) {
        return QStringLiteral("<html><head/><body><p><span style=\" font-size:10pt; font-weight:600;\">%1</span></p></body></html>")
            .arg(text.toHtmlEscaped());
    };
    if (selection->size() == 1) {
        const auto& [info, geometry] = selection->front();
        setupWidgetVisibility(UploadGeometryModel::isPlaceholder(geometry), false);
        lbl_name_val->setText(local(geometry->getName()));
        const auto& c = geometry->GetColor();
        // The channels are limited to 0..1, since QColor::fromRgbF rejects values outside that
        // range. The object stores transparency while the button shows opacity, so the alpha is
        // the complement: a transparency of 0.25 becomes an alpha of 0.75.
        QColor colour = QColor::fromRgbF(qBound(0.0, double(c.r), 1.0), qBound(0.0, double(c.g), 1.0), qBound(0.0, double(c.b), 1.0));
        colour.setAlphaF(qBound(0.0, 1.0 - double(geometry->transparency), 1.0));
        toolButton_color->setColor(colour, false);
        if (info->isUpdate()) {
            const auto& feature = *info->featureToUpdate;
            label_headline->setText(headline(tr("Updating Feature %1 (%2)").arg(local(feature.getName())).arg(feature.getGeometryId())));
        } else {
            label_headline->setText(headline(tr("Upload Geometry to new Feature")));
        }
        // An object that already replaces a feature cannot be given a second one here; locking is
        // offered for new uploads.
        pushButton_lockFeature->setEnabled(!info->isUpdate());
        // The texture rows stay hidden, as clear left them, unless the chosen class carries the
        // tag for textured geometry.
        if (info->isTargetClassSpecified() && info->targetClass->getTags().contains(FeatureClassTag::TexturedGeometry)) {
            for (QWidget* w : std::initializer_list<QWidget*>{label_texture, lineEdit_texture_path, widget_textureButtons,
                                                              pushButton_texture_browse, pushButton_texture_clear})
                w->show();
            lineEdit_texture_path->setText(local(geometry->GetUploadTexturePath()));
            const auto* file = dynamic_cast<const Geometry::FileWrappingGeometry*>(geometry.get());
            // The referenced texture is offered when the object comes from a file and that file
            // names one.
            pushButton_texture_use_referenced->setVisible(file && !file->texturePath.empty());
        }
    } else {
        setupWidgetVisibility(false, true);
        lbl_name_val->setText(ObjectPropertyMatchModel::MIXED_VALUESIDENTIFER);
        toolButton_color->setMixedState(true);
        label_headline->setText(headline(tr("Multiselection (%1 objects selected)").arg(selection->size())));
        pushButton_lockFeature->setEnabled(false);
    }
    // The axes of the selected OBJ objects: a value they all share, or no choice.
    std::vector<Geometry::FileWrappingGeometry*> objFiles;
    for (const auto& pair : *selection)
        if (auto* file = dynamic_cast<Geometry::FileWrappingGeometry*>(pair.second.get());
            file && file->fileFormat == Geometry::IFileSerialisable::OBJ)
            objFiles.push_back(file);
    if (!objFiles.empty()) {
        // Condenses one axis setting of the selected OBJ objects into a combo box index: 0 when
        // all hold 0, 1 when none does, and -1, which selects no entry, when they differ. With the
        // values 0 and 1 the count of zeros is 1, neither 2 nor 0, so the result is -1.
        auto summary = [&](auto value) {
            const auto zero = std::count_if(objFiles.begin(), objFiles.end(), [&](auto* f) { return value(*f) == 0; });
            return zero == std::ptrdiff_t(objFiles.size()) ? 0 : zero == 0 ? 1 : -1;
        };
        for (QWidget* w : std::initializer_list<QWidget*>{labelAxisSettings, widget_axisSettings}) w->show();
        // Without the blockers setting the indices would call applyAxisChoice and write the
        // displayed value back into the objects.
        const QSignalBlocker upBlocker(comboBoxAxisSettingsUpAxis), handBlocker(comboBoxAxisSettingsHandedness);
        comboBoxAxisSettingsUpAxis->setCurrentIndex(summary([](const auto& f) { return f.GetUpAxis(); }));
        comboBoxAxisSettingsHandedness->setCurrentIndex(summary([](const auto& f) { return f.GetHandedness(); }));
    }
    showTargetOfSelection();
    // The settings dialog works on one object, so several selected SEG-Y objects do not show the
    // button.
    btn_SEGY->setVisible(selection->size() == 1 && segyObject(selection->front().second));
    UpdateSRSInfoFromModel();
}

// Sets up the class chooser for the stored selection. That selection must not be empty, because
// the first object is read without a test. A single update shows its feature in a disabled
// chooser. Otherwise a class shared by the selection is preselected, and a selection with no class
// or several starts with an empty chooser.
void MatchingStatisticsWidget::showTargetOfSelection() {
    bool missingTarget = false;
    const auto classes = distinctTargetClasses(m_selectedGeometries, &missingTarget);
    // The selection counts as mixed with two or more classes, or with one class while some object
    // has none yet. If no object has a class, nothing is mixed and the chooser is just empty.
    label_mixedTargetClass->setVisible(classes.size() >= 2 || (classes.size() == 1 && missingTarget));
    // Only classes the user may write new features into are offered; the geometry filter is set
    // below for selections of one geometry type.
    auto* selector = widget_featureSelector;
    selector->setFilterProtected(true);
    selector->setFilterNonWritable(true);
    // Removes the geometry filter left by the previous selection; the branches below set it again
    // where one type applies.
    selector->setFilterGeometryEnabled(false, Geometry::GeometryTypes(0));
    const auto& [firstInfo, firstGeometry] = m_selectedGeometries->front();
    if (m_selectedGeometries->size() == 1 && firstInfo->isUpdate()) {
        // An update keeps the class of the feature it replaces: the feature is shown, not chosen.
        label_target->setText(tr("Target Feature:"));
        selector->setFeature(*firstInfo->featureToUpdate, false);
        selector->setEnabled(false);
        return;
    }
    label_target->setText(tr("Target Feature Class:"));
    const auto type = firstGeometry->getGeometryType();
    const bool anyUpdate = std::any_of(m_selectedGeometries->begin(), m_selectedGeometries->end(), [](const auto& p) { return p.first->isUpdate(); });
    const bool sameType = std::all_of(m_selectedGeometries->begin(), m_selectedGeometries->end(),
                                      [type](const auto& p) { return p.second->getGeometryType() == type; });
    // Three new objects of one geometry type without a class come here with an empty class list:
    // the chooser is cleared but enabled, and filtered to their type. If one of them were an
    // update or had another type, it would be disabled instead.
    if (classes.size() != 1 || anyUpdate) {
        selector->clear();
        // Objects of several geometry types fit no one class; updates keep theirs.
        const bool choosable = !anyUpdate && sameType;
        selector->setEnabled(choosable);
        if (choosable) {
            selector->setSelectFeatureClass(true);
            selector->setFilterGeometryEnabled(true, type);
        }
    } else {
        // One class, perhaps with some objects that still lack it: the class is shown, and
        // choosing again assigns it to the whole selection.
        selector->setEnabled(true);
        selector->setFilterGeometryEnabled(true, type);
        selector->setFeatureClass(classes.front(), false);
    }
}

// Finds the label through the field's position in the grid, so no separate table of pairs has to
// be kept. It returns null when the field is not directly in the grid, when it is not in column 1,
// and when the label cell is empty.
QWidget* MatchingStatisticsWidget::labelBeside(QWidget* field) const {
    auto* form = qobject_cast<QGridLayout*>(layout());
    const int index = form ? form->indexOf(field) : -1;
    if (index < 0) return nullptr;
    int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
    form->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
    QLayoutItem* label = column == 1 ? form->itemAtPosition(row, 0) : nullptr;
    return label ? label->widget() : nullptr;
}

// Hides the label together with the field, because the grid gives up a row's height and spacing
// when everything in that row is hidden.
void MatchingStatisticsWidget::setRowVisible(QWidget* field, bool visible) {
    field->setVisible(visible);
    if (QWidget* label = labelBeside(field)) label->setVisible(visible);
}

// Switches the rows that depend on the kind of selection. The chooser is set up when a selection
// is stored, so the call from clear skips that step. With several objects the four statistics are
// disabled and show a dash; with one object their text is left to the signals of the matching
// models.
void MatchingStatisticsWidget::setupWidgetVisibility(bool placeholder, bool several) {
    if (m_selectedGeometries) setupGeomoetryDropDown();
    label_linkIcon->setVisible(placeholder);
    // A placeholder has no geometry of its own: no SRS and no statistics until it is linked. The
    // transformation hint and the "<mixed>" mark follow the SRS of the selection.
    if (placeholder) {
        label_srshint->hide();
        label_mixedSRS->hide();
    }
    // These widgets are switched in addition to the row, since they are parts inside it and have a
    // visibility of their own.
    for (QWidget* w : std::initializer_list<QWidget*>{lbl_srs, comboBox_srsChooser, btn_sameSRS}) w->setVisible(!placeholder);
    setRowVisible(frame_srs, !placeholder);
    for (QLabel* value : {lbl_num_matched_val, lbl_num_unset_val, lbl_num_matched_obj_val, lbl_num_unset_obj_val}) {
        setRowVisible(value, !placeholder);
        // The statistics describe one object at a time.
        value->setEnabled(!several);
        if (QWidget* label = labelBeside(value)) label->setEnabled(!several);
        if (several) value->setText(QStringLiteral("-"));
    }
}

// Serves both axis combo boxes; upAxis tells which one changed. An index of -1, the display for
// differing values, is ignored so that it does not reach the objects. In a mixed selection the
// objects that are not OBJ files are passed over.
void MatchingStatisticsWidget::applyAxisChoice(bool upAxis, int index) {
    if (!m_selectedGeometries || (index != 0 && index != 1)) return;
    for (const auto& pair : *m_selectedGeometries) {
        auto* file = dynamic_cast<Geometry::FileWrappingGeometry*>(pair.second.get());
        if (!file || file->fileFormat != Geometry::IFileSerialisable::OBJ) continue;
        if (upAxis) file->SetUpAxis(index);
        else file->SetHandedness(index);
    }
}

// Prepares the combo box that links a placeholder to a loaded geometry. For one real object it
// shows that object's entry, disabled; for a placeholder it is enabled without a choice; for
// several objects it is disabled and empty. The function throws without a selection, so
// setupWidgetVisibility tests for one first.
void MatchingStatisticsWidget::setupGeomoetryDropDown() {
    // Setting the model and the index below sends currentIndexChanged. With the slot still
    // connected, these steps would be handled as a link chosen by the user.
    QObject::disconnect(comboBox_geometries, nullptr, this, nullptr);
    if (!m_selectedGeometries) throw exceptions::KYRRuntimeException("invalid pointer", 1);
    if (m_selectedGeometries->size() != 1 || !m_geometryModel) {
        comboBox_geometries->setEnabled(false);
        comboBox_geometries->setCurrentIndex(-1);
        return;
    }
    comboBox_geometries->setEnabled(true);
    // The object model is replaced when showGeometries runs, so the source is compared each time
    // and reset when it differs. An unchanged source is left alone, which avoids rebuilding the
    // filtered list for every selection.
    if (m_linkProxy->sourceModel() != m_geometryModel) m_linkProxy->setSourceModel(m_geometryModel);
    if (comboBox_geometries->model() != m_linkProxy) comboBox_geometries->setModel(m_linkProxy);
    const auto& geometry = m_selectedGeometries->front().second;
    if (UploadGeometryModel::isPlaceholder(geometry)) {
        comboBox_geometries->setCurrentIndex(-1);
    } else {
        // The index is invalid when the filter hides this object's row. The combo box then shows
        // no entry, and a debug message records it.
        const QModelIndex row = m_linkProxy->mapFromSource(m_geometryModel->GeometryToIndex(geometry));
        if (!row.isValid())
            Utils::Console::SendDebug("MatchingStatisticsWidget::setupGeomoetryDropDown(): Preselection failed. Invalid index.");
        comboBox_geometries->setCurrentIndex(row.isValid() ? row.row() : -1);
        comboBox_geometries->setEnabled(false);
    }
    QObject::connect(comboBox_geometries, qOverload<int>(&QComboBox::currentIndexChanged), this,
                     &MatchingStatisticsWidget::changeGeometryLink, Qt::UniqueConnection);
}

// Answers a choice in the geometry combo box by swapping the chosen geometry into the selected
// placeholder. The slot is disconnected while this runs, because the swap alters the list behind
// the combo box and may move its index, which would call the slot again.
void MatchingStatisticsWidget::changeGeometryLink(int proxyModelIndex) {
    QObject::disconnect(comboBox_geometries, nullptr, this, nullptr);
    if (comboBox_geometries->model() != m_linkProxy || !m_geometryModel || !m_selectedGeometries) return;
    if (m_selectedGeometries->size() != 1) {
        Utils::Console::SendDebug("MatchingStatisticsWidget::changeGeometryLink() was tried to be applied on multiselection ");
        return;
    }
    // The combo box counts filtered rows, so the row has to be mapped back before the object model
    // is asked. If source row 0 is hidden, proxy row 0 stands for source row 1.
    const auto chosen = m_geometryModel->IndexToGeometry(m_linkProxy->mapToSource(m_linkProxy->index(proxyModelIndex, 0)));
    const bool swapped = chosen && m_geometryModel->swapGeometry(m_selectedGeometries->front().second, chosen, true);
    // A declined link leaves the placeholder without choice.
    if (!swapped) comboBox_geometries->setCurrentIndex(-1);
    QObject::connect(comboBox_geometries, qOverload<int>(&QComboBox::currentIndexChanged), this,
                     &MatchingStatisticsWidget::changeGeometryLink, Qt::UniqueConnection);
    // Sent last, when the slot is connected again: the wizard answers directly by rebuilding this
    // panel, including the connection of this combo box.
    if (swapped) emit ObjectLinkChanged();
}

void MatchingStatisticsWidget::Refresh() {
    // After `clear` nothing is shown, so there is nothing to show again.
    if (m_selectedGeometries) setSelectedGeometries(m_selectedGeometries, m_geometryModel);
}

// Gives the chosen class to the selected objects that are not updates, then tells the wizard. The
// class pointer must not be null. A call without a selection is ignored.
void MatchingStatisticsWidget::changeTargetClassForSelection(const ClientUtils::FeatureClassDesc* featureClass) {
    if (!featureClass) throw exceptions::KYRRuntimeException("invalid pointer", 1);
    if (!m_selectedGeometries) return;
    // The record belongs to the data tree: every object takes a copy. Updates keep the class of
    // the feature they replace (the chooser is disabled for them).
    for (auto& [info, geometry] : *m_selectedGeometries)
        if (!info->isUpdate()) info->targetClass = *featureClass;
    UpdateSRSInfoFromModel();
    // This signal is connected as queued, the next one directly. So the simplex properties are
    // matched against the new class at once, and the refresh of the whole view follows from the
    // event loop, when the new match lists already exist.
    emit ObjectValuesChanged(this);
    emit TargetFeatureClassChanged();
}

// Opens the SEG-Y settings for the first selected object and returns while the dialog is still
// open. When it closes, the sample interval is copied from the settings into the object's
// properties.
void MatchingStatisticsWidget::openSegySettings() {
    if (!m_selectedGeometries || m_selectedGeometries->empty()) return;
    // Held as a shared pointer and captured by the handler below, so the object stays alive until
    // the dialog has finished, even if it is removed from the list or the selection changes.
    const ClientGeometryPtr geometry = m_selectedGeometries->front().second;
    auto* file = segyObject(geometry);
    if (!file) return;
    SEGYSettingsDialog* dialog = nullptr;
    try {
        // The constructor can throw, for which the user gets a message; no dialog is open at that
        // point. The last argument tells 2D from 3D data.
        dialog = new SEGYSettingsDialog(this, geometry, file->getGeometryType() == Geometry::GeometryTypes::Segy2D);
    } catch (const std::exception& e) {
        askUser(QMessageBox::Critical, this, tr("SEGY Settings"), QString::fromLocal8Bit(e.what()));
        return;
    }
    // open returns at once, so the dialog cannot live on the stack; it deletes itself when it is
    // closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // Whatever the answer, the object carries the sample interval the settings hold now.
    QObject::connect(dialog, &QDialog::finished, this, [dialog, geometry] {
        const auto info = dialog->getInfo();
        if (!info) return;
        // The old value is dropped first so that the new one takes its place under the same name.
        geometry->dropObjectProperty("m_sample_interval");
        geometry->addObjectPropertyValue("m_sample_interval", sampleIntervalText(info->sample_interval).toStdString());
    });
    // m_wizard is null if the panel was built with another parent; the dialog then works without
    // the rescan. Otherwise the two connections form a loop: the dialog asks for a rescan,
    // RescanAllSegyWithInfo reads the files in the background, and SegyInfoChanged tells the
    // dialog that the settings are there.
    if (m_wizard) {
        QObject::connect(dialog, &SEGYSettingsDialog::RescanAllSegyWithInfo, m_wizard, &UploadWizard2::RescanAllSegyWithInfo);
        QObject::connect(m_wizard, &UploadWizard2::SegyInfoChanged, dialog, &SEGYSettingsDialog::SegyInfoChanged);
    }
    dialog->open();
}

// Turns a new upload into an update of an existing feature. The user picks the feature in a
// dialog, a background task locks it on the server, and the callback writes the lock and the
// feature into the object's records. Until that callback has run, the object remains a new upload.
// A placeholder is turned away with a message.
void MatchingStatisticsWidget::LockAFeature() {
    if (!m_selectedGeometries || m_selectedGeometries->size() != 1) return;
    // Copies of the shared pointers, because the callback runs later, when another object may be
    // selected; the lock then still goes to the object it was requested for.
    const UploadTargetInformationPtr info = m_selectedGeometries->front().first;
    const ClientGeometryPtr geometry = m_selectedGeometries->front().second;
    if (!info || !geometry) throw exceptions::KYRRuntimeException("invalid pointer", 1);
    if (UploadGeometryModel::isPlaceholder(geometry)) {
        askUser(QMessageBox::Critical, this, tr("Error"), tr("Can not lock a null geometry."));
        return;
    }
    GetLockFeatureDialog dialog(this);
    if (info->isTargetClassSpecified()) {
        // A feature of the target class with the same name as the object is the likely one to
        // replace and is preselected. If there is none, the dialog starts at the class.
        const auto* found = Catalog::getInstance()->getFeatureModel()->findFeatureDescByName(*info->targetClass, geometry->getName());
        if (found)
            dialog.getContent()->preSelectFeature(*found);
        else
            dialog.getContent()->preSelectFeatureClass(*info->targetClass);
    }
    if (execDialog(dialog) != QDialog::Accepted) return;
    const FeatureDescPtr chosen = dialog.getContent()->getSelection();
    // The pool thread only asks the server; the callback writes the shared records.
    struct Outcome {
        // The lock id as text. It stays empty when the request failed, which the callback treats
        // like "-1".
        std::string key;
        // The server's description of the lock, stored with the object's upload information.
        LockInfoPtr record;
    };
    // Shared by both lambdas: the pool thread fills it in, and the callback reads it after this
    // function has long returned.
    auto outcome = boost::make_shared<Outcome>();
    const auto id = TaskManager::getInstance()->RunAsynchron(
        tr("Receiving lock ..."),
        [chosen, outcome] {
            // Errors are logged here and show up in the callback as an empty key. The key is set
            // before the lock record is requested, so if just that second request fails, the lock
            // already obtained is still entered in the object.
            try {
                if (!chosen) throw exceptions::KYRRuntimeException("invalid pointer", 1);
                auto connection = Catalog::getInstance()->getMainConnection();
                const auto lock = connection->LockGeometry({chosen->getGeometryId()}, "upload wizard");
                if (lock) outcome->key = std::to_string(lock->getLockid());
                outcome->record = connection->GetLockInfo(chosen->getGeometryId());
            } catch (const std::exception& e) {
                Console::SendError(std::string("An error occurred during lock_geometry() execution. Message: ") + e.what());
            }
        },
        [this, chosen, outcome, info, geometry](const boost::any&) {
            if (outcome->key.empty() || outcome->key == "-1") {
                askUser(QMessageBox::Critical, this, QString(), QStringLiteral("An error occurred during lock receive."),
                        QMessageBox::Ok, QMessageBox::Ok, QStringLiteral("See log for detailed information!"));
                return;
            }
            geometry->setLockid(std::stoll(outcome->key));
            info->featureToUpdate = *chosen;
            // A class chosen earlier is kept. Without one the class of the locked feature is taken
            // over, since validate requires a target class for updates too; an unknown class id
            // leaves it unset.
            if (!info->targetClass)
                if (const auto* cls = Catalog::getInstance()->getFeatureModel()->FeatureClassById(chosen->getFeatureClassId()))
                    info->targetClass = *cls;
            info->lockInfo = outcome->record;
            // Sent after the records are complete. The wizard notes the key directly, so that the
            // lock can be released on closing, and refreshes the view in a queued call.
            emit FeatureLockedLocal(outcome->key);
        },
        true, true, false, 0);
    m_callbacks.collect(id);
}

// Wraps a text as a link for a rich text label. The three parts are inserted in one pass, so a
// percent sign with a digit in a name is not taken for a marker. The text goes in as markup:
// callers use this for <br>, and setCommitMessageText has to escape what the user typed.
QString MatchingStatisticsWidget::gen_link(const QString& target, const QString& text, const QString& tail) {
    return QStringLiteral(
               "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" \"http://www.w3.org/TR/REC-html40/strict.dtd\">\n"
               "<html><head><meta name=\"qrichtext\" content=\"1\" /><style type=\"text/css\">\np, li { white-space: pre-wrap; }\n"
               "</style></head><body style=\" font-family:'MS Shell Dlg 2'; font-size:8.25pt; font-weight:400; "
               "font-style:normal;\">\n<p style=\" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; "
               "-qt-block-indent:0; text-indent:0px;\"><a href=\"%1\"><span style=\" font-size:8pt; text-decoration: "
               "underline; color:#0000ff;\">%2</span></a>%3</p></body></html>")
        .arg(target, text, tail);
}

// The dots come on top of the limit: with a limit of 150, a text of 150 characters is unchanged,
// while one of 151 becomes 150 characters plus "...", 153 in total.
QString MatchingStatisticsWidget::shorten(const QString& text, int limit) {
    return text.size() > limit ? text.left(limit) + QStringLiteral("...") : text;
}

// Translates the link targets written by the statistics and commit labels into signals for the
// wizard. "#target" is handled within the panel by marking the class chooser. The two object
// property targets lead to the same place, and an unknown target is ignored. A new link needs its
// target added here.
void MatchingStatisticsWidget::LinkClicked(const QString& url) {
    if (url == QLatin1String("#matched"))
        emit ShowMatchedClicked();
    else if (url == QLatin1String("#unset"))
        emit ShowUnsetClicked();
    else if (url == QLatin1String("#matched_object") || url == QLatin1String("#unset_object"))
        emit ShowUnsetObjectPropertiesClicked();
    else if (url == QLatin1String("#commit"))
        emit ShowCommitMessageClicked();
    else if (url == QLatin1String("#target"))
        highlightTargetClassControl(true);
}

// Receives the object property counts from the match model. It ignores them when no selection is
// stored, shows dashes for several objects, and without a target class offers a link that marks
// the class chooser. The wizard must pass the new selection to this panel before it fills the
// model, or the counts would be judged by the previous selection.
void MatchingStatisticsWidget::updateObjectPropertyMatchStatistic(int matched, int total, QStringList unmatchedList,
                                                                  QStringList unsetList) {
    if (!m_selectedGeometries || m_selectedGeometries->empty()) return;
    if (m_selectedGeometries->size() > 1) {
        lbl_num_matched_obj_val->setText(QStringLiteral("-"));
        lbl_num_unset_obj_val->setText(QStringLiteral("-"));
        return;
    }
    if (!m_selectedGeometries->front().first->isTargetClassSpecified()) {
        lbl_num_matched_obj_val->setText(
            gen_link(QStringLiteral("#target"), QStringLiteral("A target Feature Class is required to match Object Properties.")));
        lbl_num_unset_obj_val->clear();
        return;
    }
    // With 3 matched of 5 and the names a and b left over, the label reads "3 of 5" and below it
    // "unmatched: a, b". A long list of names is cut at 150 characters.
    if (total > 0) {
        QString text = QStringLiteral("%1 of %2").arg(matched).arg(total);
        if (!unmatchedList.isEmpty())
            text += QStringLiteral("<br>unmatched: %1").arg(shorten(unmatchedList.join(QStringLiteral(", ")), 150));
        lbl_num_matched_obj_val->setText(gen_link(QStringLiteral("#matched_object"), text));
    } else {
        lbl_num_matched_obj_val->setText(gen_link(QStringLiteral("#matched"), QStringLiteral("&lt;no properties in object&gt;")));
    }
    QString unset = QStringLiteral("%1 not set").arg(unmatchedList.size());
    if (!unsetList.isEmpty()) unset += QStringLiteral("<br>left: %1").arg(shorten(unsetList.join(QStringLiteral(", ")), 150));
    lbl_num_unset_obj_val->setText(gen_link(QStringLiteral("#unset_object"), unset));
}

// The counterpart for simplex properties, with the same order of tests: nothing shown, several
// objects, no target class, then the counts. The names arrive here as one finished text, not as a
// list.
void MatchingStatisticsWidget::updateMatchedSimplexPropertiesLabel(int matched, int total, QString unmatchedList) {
    if (!m_selectedGeometries || m_selectedGeometries->empty()) return;
    if (m_selectedGeometries->size() > 1) {
        lbl_num_matched_val->setText(QStringLiteral("-"));
        return;
    }
    if (!m_selectedGeometries->front().first->isTargetClassSpecified()) {
        lbl_num_matched_val->setText(
            gen_link(QStringLiteral("#target"), QStringLiteral("A target Feature Class is required to match Simplex Properties.")));
        return;
    }
    if (total > 0) {
        QString text = QStringLiteral("%1 of %2").arg(matched).arg(total);
        if (!unmatchedList.isEmpty()) text += QStringLiteral("<br>unmatched: %1").arg(shorten(unmatchedList, 150));
        lbl_num_matched_val->setText(gen_link(QStringLiteral("#matched"), text));
    } else {
        lbl_num_matched_val->setText(gen_link(QStringLiteral("#matched"), QStringLiteral("&lt;no properties in object&gt;")));
    }
}

// Without a target class this label is emptied and gives no hint of its own, because the matched
// label already carries the link to the class chooser.
void MatchingStatisticsWidget::updateUnmatchedSimplexPropertiesLabel(int unset, QString unsetList) {
    if (!m_selectedGeometries || m_selectedGeometries->empty()) return;
    if (m_selectedGeometries->size() > 1) {
        lbl_num_unset_val->setText(QStringLiteral("-"));
        return;
    }
    if (!m_selectedGeometries->front().first->isTargetClassSpecified()) {
        lbl_num_unset_val->clear();
        return;
    }
    QString text = QStringLiteral("%1 not set").arg(unset);
    if (!unsetList.isEmpty()) text += QStringLiteral("<br>left: %1").arg(shorten(unsetList, 150));
    lbl_num_unset_val->setText(gen_link(QStringLiteral("#unset"), text));
}

// An empty message is replaced by a request to enter one. The text is shortened before it is
// escaped, so the cut cannot fall inside an entity such as &lt; and leave broken markup.
void MatchingStatisticsWidget::setCommitMessageText(const QString& text) {
    const QString message = text.isEmpty() ? tr("<Please specify a commit message!>") : text;
    lbl_commitMessage_val->setText(gen_link(QStringLiteral("#commit"), shorten(message, 500).toHtmlEscaped()));
}

namespace {
/// A highlighted frame is a plain box of width 2; otherwise it has its own shape, raised, width 1.
void markFrame(QFrame* frame, bool highlight, QFrame::Shape shape) {
    frame->setFrameShape(highlight ? QFrame::Box : shape);
    frame->setFrameShadow(highlight ? QFrame::Plain : QFrame::Raised);
    frame->setLineWidth(highlight ? 2 : 1);
}
}  // namespace

// Marks the SRS section when validate finds a conflict. An empty style sheet takes the colour away
// again, and the frame returns to having no border, its state in the constructor.
void MatchingStatisticsWidget::SetSRSHighlight(bool highlight) {
    labelClassSrsVal->setStyleSheet(highlight ? QStringLiteral("background-color: rgb(255, 215, 216);") : QString());
    markFrame(frame_srs, highlight, QFrame::NoFrame);
}

// Writes the picked colour to every selected object and asks for a refresh. Alpha is turned into
// transparency: an alpha of 204 gives 1 - 204/255 = 0.2. Throws when no selection is stored.
void MatchingStatisticsWidget::setObjectColor(QColor color) {
    if (!m_selectedGeometries) throw exceptions::KYRRuntimeException("invalid pointer", 1);
    const Geometry::ClientGeometry::Color rgb{float(color.redF()), float(color.greenF()), float(color.blueF())};
    for (auto& [info, geometry] : *m_selectedGeometries) {
        geometry->setColor(rgb);
        geometry->setTransparency(float(1.0 - color.alpha() / 255.0));
    }
    emit ObjectValuesChanged(this);
}

// The reason for the transformation is visible as a tooltip on the icon, so the text is set before
// the icon appears.
void MatchingStatisticsWidget::ShowSRSHint(QString hintText) {
    label_srshint->setToolTip(hintText);
    label_srshint->show();
}

void MatchingStatisticsWidget::HideSRSHint() { label_srshint->hide(); }

// Recomputes the SRS section from the selected objects: the file SRS and whether it can be used,
// the SRS in the chooser, the SRS of the target class, the transformation hint and the button that
// applies the class SRS. It runs when a selection is shown and again when a class is chosen.
void MatchingStatisticsWidget::UpdateSRSInfoFromModel() {
    // Goes back to the neutral state first. Unchecking the file button this way sends no request,
    // since its handler reacts to being switched on.
    radioButtonSelectedSrs->setChecked(true);
    radioButtonFileSrs->setEnabled(false);
    labelFileSrs->setText(tr("File has no SRS information"));
    if (!m_selectedGeometries || m_selectedGeometries->empty()) return;
    bool missingTarget = false;
    const auto classes = distinctTargetClasses(m_selectedGeometries, &missingTarget);
    const auto classSrs = commonTargetSRS(classes);
    const auto objectSrs = distinctObjectSRS(m_selectedGeometries);
    // Two or more different SRS count as set even if one of them is empty, as at least one object
    // then has its own. A single common SRS counts when it is not the empty one.
    const bool objectSrsSet = objectSrs.size() >= 2 || (objectSrs.size() == 1 && SRS::SafePtr(objectSrs.front())->getType() != SRS::None);
    Geometry::SRSItemDescListPtr srsList;
    // The list may not be loaded yet. srsList then stays null, and the code below tests it or
    // passes the null pointer on to the rendering.
    try {
        srsList = Catalog::getInstance()->getSrsList();
    } catch (const exceptions::KYRRuntimeException&) {
        // Without a loaded list the texts name the SRS by id.
    }
    if (srsList) comboBox_srsChooser->setSRSList(srsList);
    // The file SRS.
    std::size_t withFileSrs = 0;
    bool mixed = false;
    const Geometry::FileWrappingGeometry* first = nullptr;
    for (const auto& [info, geometry] : *m_selectedGeometries) {
        const auto* file = dynamic_cast<const Geometry::FileWrappingGeometry*>(geometry.get());
        if (!file || file->fileProj4.empty()) continue;
        ++withFileSrs;
        if (!first) first = file;
        else if (file->fileProj4 != first->fileProj4) mixed = true;
    }
    // The file SRS is offered when every selected object has one. With 2 of 3 the button stays
    // disabled and the label says that only some have it.
    if (withFileSrs > 0 && withFileSrs == m_selectedGeometries->size()) {
        radioButtonFileSrs->setEnabled(true);
        // Preselected when the objects have no SRS of their own. This runs the toggled handler,
        // which requests the empty SRS that these objects already have.
        if (!objectSrsSet) radioButtonFileSrs->setChecked(true);
        if (mixed) {
            labelFileSrs->setText(tr("<Mixed>"));
        } else if (first->fileEpsgCode != 0) {
            QString text = QStringLiteral("EPSG:%1").arg(first->fileEpsgCode);
            // The plain code, such as EPSG:4326, remains as the text when the list is missing,
            // when it returns no entry and when it throws because the code is unknown.
            try {
                if (srsList)
                    if (auto entry = srsList->getByCodeAndCodeType("EPSG", std::to_string(first->fileEpsgCode)))
                        text = RenderSRSDescription(entry.get(), srsList.get());
            } catch (const exceptions::KYRNotFound&) {
            }
            labelFileSrs->setText(text);
        } else {
            labelFileSrs->setText(tr("Custom SRS PROJ parameter"));
        }
    } else {
        labelFileSrs->setText(withFileSrs > 0 ? tr("Only some of the selected geometries have a file SRS")
                                              : tr("No file SRS for the selected geometries"));
    }
    label_mixedSRS->setVisible(objectSrs.size() >= 2);
    // The chooser follows the selection when it has one common SRS; otherwise the mixed mark above
    // it tells the state.
    if (objectSrs.size() == 1) comboBox_srsChooser->setItem(objectSrs.front());
    if (classSrs) {
        const auto target = SRS::SafePtr(*classSrs);
        labelClassSrsVal->setText(RenderSRSDescription(target.get(), srsList.get()));
        // With two or more object SRS at least one differs from the class SRS, so no closer look
        // is needed. For a single SRS the model decides whether the coordinates really change.
        const bool transform = objectSrs.size() >= 2 ||
                               (objectSrs.size() == 1 &&
                                UploadGeometryModel::GeometryCoordinatesNeedTransformation(SRS::SafePtr(objectSrs.front()), target));
        if (transform)
            ShowSRSHint(tr("Object coordinates will be transformed. (Reason: Class and object SRS are different.)\n The "
                           "transformation can cause some deviation depending on source and target SRS."));
        else
            HideSRSHint();
    } else {
        labelClassSrsVal->setText(tr("<mixed SRS in target classes for selected objects>"));
    }
    // Needs one SRS common to the target classes and a class on every object; otherwise there
    // would be no single SRS to apply.
    btn_sameSRS->setEnabled(classSrs.has_value() && !missingTarget);
}

// The request signals are connected directly, so the wizard has written the SRS into the objects
// before the queued refresh asked for at the end reads them again.
void MatchingStatisticsWidget::ApplyChangedSRSFromCombobox() {
    if (comboBox_srsChooser->selectedItemIsEmptySRS()) {
        emit UnsetObjectSRSRequested();
    } else {
        const auto chosen = comboBox_srsChooser->getSelectedItem();
        if (!chosen) throw exceptions::KYRRuntimeException("invalid pointer", 1);
        emit SetObjectSRSRequested(*chosen);
    }
    emit ObjectValuesChanged(this);
}
void MatchingStatisticsWidget::SetGeometryHighlight(bool highlight) { markFrame(frame_geometrie, highlight, QFrame::StyledPanel); }
// Switched on by validate and by the "#target" link, and off by clear and by the next validation
// that updates the marks.
void MatchingStatisticsWidget::highlightTargetClassControl(bool highlight) {
    markFrame(frame_targetClass, highlight, QFrame::StyledPanel);
}

// ---- the window ---------------------------------------------------------------------------------------------

UploadWizard2::UploadWizard2(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("widget_uploadWizard2"));
    resize(933, 633);
    setWindowTitle(tr("Upload Wizard"));
    setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowNestedDocks | QMainWindow::AllowTabbedDocks);
    setAcceptDrops(true);

    auto* central = new QWidget(this);
    auto* centralLayout = new QVBoxLayout(central);
    listView_objectSelection = new QListView(central);
    listView_objectSelection->setObjectName(QStringLiteral("listView_objectSelection"));
    // Several objects can be selected at once, which the panels and the upload commands take into
    // account.
    listView_objectSelection->setSelectionMode(QAbstractItemView::ExtendedSelection);
    listView_objectSelection->setSelectionBehavior(QAbstractItemView::SelectRows);
    listView_objectSelection->setSelectionRectVisible(true);
    listView_objectSelection->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    label_hintSelectAll = new QLabel(
        QStringLiteral("<html><head/><body><p>(<span style=\" font-weight:600;\">Ctrl+A</span> selects all)</p></body></html>"),
        central);
    label_hintSelectAll->setObjectName(QStringLiteral("label_hintSelectAll"));
    centralLayout->addWidget(listView_objectSelection);
    centralLayout->addWidget(label_hintSelectAll);
    setCentralWidget(central);
    auto* bar = new QStatusBar(this);
    bar->setObjectName(QStringLiteral("statusbar"));
    setStatusBar(bar);

    // closable decides whether the dock gets a close button. Commit and theme preview have one;
    // ShowCommitMessageWidget therefore shows its dock before raising it. The other docks can
    // still be closed from code, as closeDockables does.
    auto makeDock = [this](const char* name, const QString& title, bool closable) {
        auto* dock = new QDockWidget(title, this);
        // saveState and restoreState recognise docks by these object names. Renaming one makes the
        // layouts stored by users lose track of that dock.
        dock->setObjectName(QLatin1String(name));
        dock->setFeatures(closable ? QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable
                                   : QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
        // Every dock is first added to the right area; setupDockables later arranges them into
        // tabs.
        addDockWidget(Qt::RightDockWidgetArea, dock);
        return dock;
    };
    dockWidget_overview = makeDock("dockWidget_overview", tr("Overview"), false);
    statistics_area = new QScrollArea(dockWidget_overview);
    statistics_area->setObjectName(QStringLiteral("statistics_area"));
    statistics_area->setFrameShape(QFrame::Box);
    statistics_area->setFrameShadow(QFrame::Sunken);
    // Lets the panel follow the width and height of the dock; otherwise it would keep its own size
    // inside the scroll area.
    statistics_area->setWidgetResizable(true);
    dockWidget_overview->setWidget(statistics_area);

    dockWidget_objectProperties = makeDock("dockWidget_objectProperties", tr("Object Properties"), false);
    auto* objectPage = new QWidget(dockWidget_objectProperties);
    auto* objectLayout = new QVBoxLayout(objectPage);
    auto* objectTable = new ObjectPropertyTableView(objectPage);
    objectTable->setObjectName(QStringLiteral("objectPropertyTable"));
    objectTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    objectTable->verticalHeader()->hide();
    objectPropertyTable = objectTable;
    pushButtonShapefileCollectionAttributeMapping =
        new QPushButton(QIcon(QStringLiteral(":/images/resources/table_refresh.png")), tr("Shapefile Attribute Mapping"), objectPage);
    pushButtonShapefileCollectionAttributeMapping->setObjectName(QStringLiteral("pushButtonShapefileCollectionAttributeMapping"));
    objectLayout->addWidget(objectTable);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    buttonRow->addWidget(pushButtonShapefileCollectionAttributeMapping);
    objectLayout->addLayout(buttonRow);
    dockWidget_objectProperties->setWidget(objectPage);

    dockWidget_simplexProperties = makeDock("dockWidget_simplexProperties", tr("Simplex Properties"), false);
    auto* simplexArea = new QScrollArea(dockWidget_simplexProperties);
    simplexArea->setObjectName(QStringLiteral("SimplexWidgetArea"));
    simplexArea->setFrameShape(QFrame::NoFrame);
    simplexArea->setWidgetResizable(true);
    dockWidget_simplexProperties->setWidget(simplexArea);

    dockWidget_commitMessage = makeDock("dockWidget_commitMessage", tr("Commit"), true);
    widget_commitMessage = new DockedNewCommitWidget(dockWidget_commitMessage);
    widget_commitMessage->setObjectName(QStringLiteral("widget_commitMessage"));
    dockWidget_commitMessage->setWidget(widget_commitMessage);

    dockWidget_themePreview = makeDock("dockWidget_themePreview", tr("Theme Preview"), true);
    auto* themeArea = new QScrollArea(dockWidget_themePreview);
    themeArea->setObjectName(QStringLiteral("scrollArea_themePreview"));
    themeArea->setWidgetResizable(true);
    auto* themePage = new QWidget(themeArea);
    auto* themeLayout = new QVBoxLayout(themePage);
    label_themeHintSpecifyTargetClass = new QLabel(
        tr("Themes are matching with Feature Class Properties. Specify a Target Feature Class to enable Theme Previews!"), themePage);
    label_themeHintSpecifyTargetClass->setObjectName(QStringLiteral("label_themeHintSpecifyTargetClass"));
    label_themeHintSpecifyTargetClass->setWordWrap(true);
    widget_themePreviews = new QWidget(themePage);
    widget_themePreviews->setObjectName(QStringLiteral("widget_themePreviews"));
    themeLayout->addWidget(label_themeHintSpecifyTargetClass);
    themeLayout->addWidget(widget_themePreviews);
    themeArea->setWidget(themePage);
    dockWidget_themePreview->setWidget(themeArea);
    // Tabbing and raising need the docks to exist, so this follows the last makeDock call.
    setupDockables();

    // 1. Delete removes the selected objects.
    auto* remove = new QAction(this);
    remove->setShortcut(QKeySequence::Delete);
    listView_objectSelection->addAction(remove);
    // The Delete key removes objects from the wizard's list through the model, several at a time
    // if several are selected.
    QObject::connect(remove, &QAction::triggered, this, &UploadWizard2::removeSelectedGeometry);
    // 2. The commit message.
    QObject::connect(widget_commitMessage, &NewCommitWidget::MessageChanged, this, &UploadWizard2::onCommitMessageChanges);
    // 3. The status bar.
    m_statusbarElements = new UploadWizard2StatusbarElements(this);
    statusBar()->addPermanentWidget(m_statusbarElements, 1);
    m_statusbarElements->widget_progress->setLabelWidth(200);
    // The button closes the window the ordinary way, so the question about objects left over and
    // the release of locks in closeEvent apply.
    QObject::connect(m_statusbarElements->pushButton_close, &QPushButton::clicked, this, &QWidget::close);
    QObject::connect(m_statusbarElements->pushButton_uploadAll, &QPushButton::clicked, this, &UploadWizard2::commitAllObjects);
    QObject::connect(m_statusbarElements->pushButton_uploadSelection, &QPushButton::clicked, this,
                     &UploadWizard2::commitSelectedObjects);
    // Nothing is loaded at this point; updateCommitButtonState decides once showGeometries has
    // filled the list.
    m_statusbarElements->pushButton_uploadAll->setEnabled(false);
    m_statusbarElements->pushButton_uploadSelection->setEnabled(false);
    // 4. The overview panel.
    m_statistics = new MatchingStatisticsWidget(this);
    // The panel was constructed with the wizard as parent, from which it took m_wizard. Here the
    // scroll area becomes its parent, so these two steps cannot be exchanged for creating it
    // inside the scroll area.
    statistics_area->setWidget(m_statistics);
    QObject::connect(m_statistics, &MatchingStatisticsWidget::ShowCommitMessageClicked, this, [this] { ShowCommitMessageWidget(); });
    // A direct call: the panel sends this signal as its last step, after it has restored the
    // connection of its combo box, and so can be rebuilt from within.
    QObject::connect(m_statistics, &MatchingStatisticsWidget::ObjectLinkChanged, this, &UploadWizard2::updateViewFromSelectedGeometry);
    QObject::connect(m_statistics, &MatchingStatisticsWidget::FeatureLockedLocal, this, &UploadWizard2::RememberLocalLock);
    QObject::connect(m_statistics, &MatchingStatisticsWidget::FeatureLockedLocal, this, &UploadWizard2::ReselectSelection,
                     Qt::QueuedConnection);
    // Queued: the panel rebuilds its controls in the refresh, also the one that sent the change.
    QObject::connect(m_statistics, &MatchingStatisticsWidget::ObjectValuesChanged, this, &UploadWizard2::Refresh,
                     Qt::QueuedConnection);
    // 6. The object properties; edits arrive while the model is inside its own setData: queued.
    m_objectPropertyModel = new ObjectPropertyMatchModel(this);
    // The table is filled later by updateViewFromSelectedGeometry, which passes the selection to
    // the model.
    objectPropertyTable->setModel(m_objectPropertyModel);
    QObject::connect(objectPropertyTable, &ObjectPropertyTableView::themeEdited, this,
                     &UploadWizard2::updateViewFromSelectedGeometry);
    QObject::connect(m_objectPropertyModel, &ObjectPropertyMatchModel::ObjectValuesChanged, this, &UploadWizard2::Refresh,
                     Qt::QueuedConnection);
    // The model's counts go straight to the overview labels. This relies on
    // updateViewFromSelectedGeometry giving the overview the selection before the model.
    QObject::connect(m_objectPropertyModel, &ObjectPropertyMatchModel::MergeStatisiticsChanged, m_statistics,
                     &MatchingStatisticsWidget::updateObjectPropertyMatchStatistic);
    QObject::connect(m_statistics, &MatchingStatisticsWidget::ShowUnsetObjectPropertiesClicked, this,
                     &UploadWizard2::HighlightUnsetObjectProperties);
    QObject::connect(m_statistics, &MatchingStatisticsWidget::ShowMatchedClicked, this, &UploadWizard2::HighlightMatched);
    QObject::connect(m_statistics, &MatchingStatisticsWidget::ShowUnsetClicked, this, &UploadWizard2::HighlightUnset);
    QObject::connect(m_statistics, &MatchingStatisticsWidget::TargetFeatureClassChanged, this,
                     &UploadWizard2::onTargetFeatureClassChanged);
    // The three SRS commands are direct connections. They write into the object model at once,
    // before the refresh that the panel queues after them.
    QObject::connect(m_statistics, &MatchingStatisticsWidget::SetObjectSRSRequested, this, &UploadWizard2::SetObjectSRS);
    QObject::connect(m_statistics, &MatchingStatisticsWidget::UnsetObjectSRSRequested, this, &UploadWizard2::UnsetObjectSRS);
    QObject::connect(m_statistics, &MatchingStatisticsWidget::SetSameSRSRequested, this, &UploadWizard2::SetSameSRS);
    // 5. The simplex property matching of the one selected object.
    m_simplexWidget = new SimlpexPropertyMatchingWidget(this);
    // Matching works on one object, so the panel remains disabled until exactly one is selected.
    m_simplexWidget->setEnabled(false);
    simplexArea->setWidget(m_simplexWidget);
    QObject::connect(m_simplexWidget, &SimlpexPropertyMatchingWidget::NotifyMatched, m_statistics,
                     &MatchingStatisticsWidget::updateMatchedSimplexPropertiesLabel);
    QObject::connect(m_simplexWidget, &SimlpexPropertyMatchingWidget::NotifyUnsetted, m_statistics,
                     &MatchingStatisticsWidget::updateUnmatchedSimplexPropertiesLabel);
    // Queued: the panel refills its lists, also while one of its own slots still runs.
    QObject::connect(m_simplexWidget, &SimlpexPropertyMatchingWidget::DBPropertiesChanged, this,
                     &UploadWizard2::updateViewFromSelectedGeometry, Qt::QueuedConnection);
    // 7. The theme previews of the selected object.
    m_themePreviewLayout = new ThemePreviewLayout(widget_themePreviews);
    // Previews need a single object with a target class; updateViewFromSelectedGeometry enables
    // them then.
    widget_themePreviews->setEnabled(false);
    label_themeHintSpecifyTargetClass->hide();
    QObject::connect(m_themePreviewLayout, &ThemePreviewLayout::highlightPropertyValueRequested, this,
                     &UploadWizard2::ShowObjectPropertyTableWidgetAndHighlightTheme);
    QObject::connect(m_themePreviewLayout, &ThemePreviewLayout::themeEdited, this,
                     &UploadWizard2::updateViewFromSelectedGeometry);
    // 8. The shapefile attribute mapping.
    pushButtonShapefileCollectionAttributeMapping->hide();
    QObject::connect(pushButtonShapefileCollectionAttributeMapping, &QPushButton::clicked, this,
                     &UploadWizard2::shapefileCollectionAttributeMapping);
    // 9.
    dockWidget_overview->raise();
}

UploadWizard2::~UploadWizard2() = default;

// Arranges the docks of the right area as tabs. Each tabify call adds its second dock to the group
// of its first, so the sequence of calls gives the tab order and each first dock must be in place
// already. The commit dock is not part of the group and stays visible next to it. The overview is
// raised last to lie in front.
void UploadWizard2::setupDockables() {
    addDockWidget(Qt::RightDockWidgetArea, dockWidget_commitMessage, Qt::Vertical);
    addDockWidget(Qt::RightDockWidgetArea, dockWidget_simplexProperties, Qt::Vertical);
    tabifyDockWidget(dockWidget_overview, dockWidget_objectProperties);
    tabifyDockWidget(dockWidget_objectProperties, dockWidget_simplexProperties);
    tabifyDockWidget(dockWidget_simplexProperties, dockWidget_themePreview);
    dockWidget_overview->raise();
}

bool UploadWizard2::isSingleSelection() const { return getSelectedModelIndices().size() == 1; }
bool UploadWizard2::isMultiselection() const { return getSelectedModelIndices().size() > 1; }
// Null until showGeometries gives the list view a model, which is why getSelectedModelIndices
// tests it.
QItemSelectionModel* UploadWizard2::getSelectionModel() const { return listView_objectSelection->selectionModel(); }

// The rows selected in the list, or an empty list before the first objects have arrived. The rows
// come in the order the selection model holds them, which need not be the order on screen.
QModelIndexList UploadWizard2::getSelectedModelIndices() const {
    if (!m_model || !getSelectionModel()) return {};
    return getSelectionModel()->selectedRows();
}

// Replaces the selection by one row. If that changes anything, the selectionChanged connection
// brings the panels up to date. A model must be set, because the selection model is used without a
// test.
void UploadWizard2::selectOnly(const QModelIndex& index) {
    getSelectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// The class shared by the selected objects, as the SRS command needs it. No model and no selection
// give an empty result.
std::optional<FeatureClassDesc> UploadWizard2::getCommonTargetClass() const {
    if (!m_model) return std::nullopt;
    const QModelIndexList rows = getSelectedModelIndices();
    if (rows.isEmpty()) return std::nullopt;
    return commonTargetClass(m_model->getUploadGeometryList(rows));
}

// Tells whether the upload of every object has been started, not whether it has finished. An empty
// list gives true; a missing model is an error.
bool UploadWizard2::allObjectCommited() const {
    if (!m_model || !m_model->getUploadGeometryList()) throw exceptions::KYRRuntimeException("invalid pointer", 1);
    for (int row = 0; row < m_model->rowCount(); ++row)
        if (!m_model->IndexToUploadInfo(m_model->index(row, 0))->uploadStarted) return false;
    return true;
}

// ---- docks and highlights -----------------------------------------------------------------------------------

void UploadWizard2::ShowTab(Tabs t) {
    // Values other than these two fall through to the object properties, so a new tab needs a
    // branch of its own.
    if (t == OverviewTab)
        dockWidget_overview->raise();
    else if (t == SimplexPropertiesTab)
        dockWidget_simplexProperties->raise();
    else
        dockWidget_objectProperties->raise();
}

// Brings the commit dock back if the user closed it and marks the text box. With raise the dock
// also comes to the front and takes the keyboard focus. The silent validation passes false, so
// that a mere change of selection does not move the focus away from the list.
void UploadWizard2::ShowCommitMessageWidget(bool raise) {
    dockWidget_commitMessage->show();
    if (raise) {
        dockWidget_commitMessage->raise();
        widget_commitMessage->setFocusOnTextbox();
    }
    widget_commitMessage->HighlightTextBox(true);
}

// Qt offers no direct access to the tab bars of docked widgets, so they are searched among the
// direct children of the window and matched by the text of the tab. This requires dock titles that
// differ. A dock that is not tabbed gives false and leaves both outputs untouched.
bool UploadWizard2::getTabBarAndIndex(QDockWidget* dock, QTabBar** tabBar, int* index) const {
    for (QTabBar* bar : findChildren<QTabBar*>(QString(), Qt::FindDirectChildrenOnly)) {
        for (int i = 0; i < bar->count(); ++i) {
            if (bar->tabText(i) == dock->windowTitle()) {
                *tabBar = bar;
                *index = i;
                return true;
            }
        }
    }
    return false;
}

// Colours the tab of a dock red to point at a problem inside it, or gives it back the palette's
// text colour. A dock that stands alone or floats has no tab, and the call does nothing.
void UploadWizard2::highlightDockableWhenTabbed(QDockWidget* dock, bool highlight) {
    QTabBar* bar = nullptr;
    int index = -1;
    if (!getTabBarAndIndex(dock, &bar, &index)) return;
    bar->setTabTextColor(index, highlight ? QColor(255, 0, 0, 255) : QApplication::palette().color(QPalette::WindowText));
}

// ---- objects in -----------------------------------------------------------------------------------------------

void UploadWizard2::setGeometries(UploadGeometryListPtr openedGeometries) {
    if (!openedGeometries) throw exceptions::KYRRuntimeException("invalid pointer", 1);
    // The readings of one upload (one per target class) fill one list.
    const bool reading = !m_openFileTaskIds.empty();
    // With three reading tasks the counter is 0 at the first result, which builds the list; at 1
    // and 2 the results are added to it. Once it has reached 3, a further call builds a new list.
    // The counter is raised after this test, so it means the results before this one.
    const bool later = reading && m_model && m_readingsReported > 0 && m_readingsReported < m_openFileTaskIds.size();
    if (reading) ++m_readingsReported;
    if (later)
        addGeometries(openedGeometries);
    else
        showGeometries(openedGeometries);
    // When nothing could be read (the reading has told why), no empty wizard stays open.
    if (reading && m_readingsReported >= m_openFileTaskIds.size() && m_model->rowCount() == 0)
        QTimer::singleShot(0, this, &QWidget::close);
}

// Builds a new model for the objects and makes it the one shown. The objects get their match lists
// and textures before the view sees them.
void UploadWizard2::showGeometries(const UploadGeometryListPtr& openedGeometries) {
    m_model = new UploadGeometryModel(this);
    m_model->addGeometries(openedGeometries);
    setMatchingList(*openedGeometries);
    preselectUploadTexture(*openedGeometries);
    // A view does not own its delegate, so the replaced one has to be removed by hand. It is
    // deleted when it belongs to this list view, and through the event loop, in case the view is
    // still using it.
    auto* previous = listView_objectSelection->itemDelegate();
    listView_objectSelection->setItemDelegate(new UpdateListDelegate(m_model, listView_objectSelection));
    if (previous && previous->parent() == listView_objectSelection) previous->deleteLater();
    listView_objectSelection->setModel(m_model);
    updateCommitButtonState();
    // setModel creates a new selection model, so these connections have to come after it and be
    // made again for each new model.
    QObject::connect(getSelectionModel(), &QItemSelectionModel::selectionChanged, this,
                     &UploadWizard2::updateViewFromSelectedGeometry);
    QObject::connect(getSelectionModel(), &QItemSelectionModel::selectionChanged, this, &UploadWizard2::selectionChanged);
}

// Adds objects to the existing list and prepares them like the first ones. It takes the later
// results of one upload and files dropped on the window. Before the first list exists there is
// nothing to add to: an error is logged and the objects are dropped.
void UploadWizard2::addGeometries(UploadGeometryListPtr openedGeometries) {
    if (!openedGeometries) throw exceptions::KYRRuntimeException("invalid pointer", 1);
    if (!m_model) {
        Console::SendError("Adding geometry files not possible. Upload Wizard is not initialized.");
        return;
    }
    m_model->addGeometries(openedGeometries);
    setMatchingList(*openedGeometries);
    preselectUploadTexture(*openedGeometries);
    updateCommitButtonState();
}

// Computes the simplex property matching from the object and its target class and stores it on the
// object. A list already there is replaced, including choices made by hand. Incomplete pairs are
// passed over.
void UploadWizard2::setMatchingList(const UploadGeometryList& pairs) {
    for (const auto& [info, geometry] : pairs) {
        if (!info || !geometry) continue;
        try {
            geometry->setSimplexPropertyMatchList(SimlpexPropertyMatchingWidget::autoMatchMatchingList(*geometry, *info));
        } catch (const std::exception& e) {
            // One object the matching cannot handle keeps its list; the others are matched.
            Console::SendError(std::string("Automatic simplex property matching failed for ") + geometry->getName() + ": " + e.what());
        }
    }
}

// Proposes the texture named in the file as the one to upload. Objects without such a reference
// are left as they are, and the user can still change or clear the choice in the overview.
void UploadWizard2::preselectUploadTexture(const UploadGeometryList& pairs) {
    for (const auto& [info, geometry] : pairs)
        if (auto* file = dynamic_cast<Geometry::FileWrappingGeometry*>(geometry.get()); file && !file->texturePath.empty())
            file->SetUploadTexturePath(file->texturePath);
}

// Called directly when a class has been chosen, after it has been written into the objects. The
// old match lists refer to the previous class and are computed again. For a single object the
// matching panel is filled at once, without waiting for the queued refresh.
void UploadWizard2::onTargetFeatureClassChanged() {
    if (!m_model) return;
    const QModelIndexList rows = getSelectedModelIndices();
    const auto selection = m_model->getUploadGeometryList(rows);
    setMatchingList(*selection);
    if (rows.size() == 1) m_simplexWidget->setAll(selection->front().second.get(), selection->front().first);
}

// Reads the headers of all loaded SEG-Y files again with the settings of the selected object. The
// files are read on a pool thread; the callback stores the results, shows a report and tells the
// open settings dialog. It needs exactly one selected SEG-Y object that has settings.
void UploadWizard2::RescanAllSegyWithInfo() {
    if (!m_model) return;
    const QModelIndexList rows = getSelectedModelIndices();
    if (rows.size() != 1) return;
    const auto* selected = segyObject(m_model->getUploadGeometryList(rows)->front().second);
    if (!selected || !selected->segySettings) return;
    // The pool thread only reads the files; the callback writes the objects' settings.
    struct Scan {
        // Keeps the object alive until the callback has run, even if it is removed from the list
        // meanwhile.
        boost::shared_ptr<Geometry::FileWrappingGeometry> object;
        std::string name;
        // The object's own file: the settings are shared by the scans, the path is not.
        std::string path;
        // Stays null when the scan fails, and the callback then leaves the object's settings as
        // they were.
        SEGYInfoPtr result;
        TaskInfo entry;
    };
    // A private copy, so the pool thread does not read the selected object's settings while the
    // user may be editing them.
    auto requested = boost::make_shared<SEGYInfo>(*selected->segySettings);
    auto scans = boost::make_shared<std::vector<Scan>>();
    if (const auto all = m_model->getUploadGeometryList())
        for (const auto& [info, geometry] : *all)
            if (auto file = boost::dynamic_pointer_cast<Geometry::FileWrappingGeometry>(geometry); file && file->segySettings)
                scans->push_back({file, file->GetName(), file->segySettings->file_path, nullptr, {}});
    const auto id = TaskManager::getInstance()->RunAsynchron(
        tr("Parse SEGY"),
        [requested, scans] {
            for (auto& scan : *scans) {
                try {
                    // Each scan gets its own copy because the file path is changed in it; writing
                    // into the shared one would carry the path over to the next file.
                    auto settings = boost::make_shared<SEGYInfo>(*requested);
                    settings->file_path = scan.path;
                    auto result = NetworkInterface::ParseSEGYHeaderWithOptions(settings);
                    if (!result) throw exceptions::KYRRuntimeException("invalid pointer", 1);
                    // The byte locations asked for win over what the header reader found.
                    result->inline_no_bidx = requested->inline_no_bidx;
                    result->crossline_no_bidx = requested->crossline_no_bidx;
                    result->x_ensemble_bidx = requested->x_ensemble_bidx;
                    result->y_ensemble_bidx = requested->y_ensemble_bidx;
                    scan.result = result;
                    scan.entry = TaskInfo::succeeded(scan.name);
                } catch (const std::exception& e) {
                    // Caught per file, so one unreadable file is listed in the report and the rest
                    // are still scanned.
                    scan.entry = TaskInfo::failed(scan.name, "Other", e.what());
                } catch (...) {
                    scan.entry = TaskInfo::failed(scan.name, "Other", "Unknown Error");
                }
            }
        },
        [this, scans](const boost::any&) {
            std::vector<TaskInfo> report;
            for (const auto& scan : *scans) {
                if (scan.result) scan.object->segySettings = scan.result;
                report.push_back(scan.entry);
            }
            ReportTexts texts;
            texts.title = tr("Rescan Segy Error Report");
            texts.succeededHeading = tr("The following files were scanned successfully (settings changed)");
            texts.failedHeading = tr("The following files failed to scan (original settings preserved)");
            ShowReportDialog(report, texts, this);
            // Sent after the settings have been stored, so a dialog that reads them in response
            // finds the new values.
            emit SegyInfoChanged();
        },
        true, true, false, 0);
    m_callbacks.collect(id);
}

// Answers the "#matched" link in the overview: brings the matching panel forward and marks the
// object's side of it.
void UploadWizard2::HighlightMatched() {
    dockWidget_simplexProperties->raise();
    m_simplexWidget->HighlightObjProperties();
}

// Answers the "#unset" link and marks the database side, where the properties without a value are.
void UploadWizard2::HighlightUnset() {
    dockWidget_simplexProperties->raise();
    m_simplexWidget->HighlightDBProperties();
}

// Both object property links of the overview lead here; the table gets a thick frame to guide the
// eye.
void UploadWizard2::HighlightUnsetObjectProperties() {
    dockWidget_objectProperties->raise();
    objectPropertyTable->setFrameShape(QFrame::Box);
    objectPropertyTable->setFrameShadow(QFrame::Plain);
    objectPropertyTable->setLineWidth(2);
}

void UploadWizard2::ShowObjectPropertyTableWidgetAndHighlightTheme(QString propertyName, int DynScaleId) {
    dockWidget_objectProperties->raise();
    objectPropertyTable->highlightThemeMatchedRow(propertyName, DynScaleId);
}

// Lets the user assign the attributes of a shapefile collection to the sub-feature attributes of
// the target class. It does nothing unless one object is selected, that object is such a
// collection with attributes, and a class is chosen.
void UploadWizard2::shapefileCollectionAttributeMapping() {
    if (!m_model) return;
    const QModelIndexList rows = getSelectedModelIndices();
    if (rows.size() != 1) return;
    const auto selection = m_model->getUploadGeometryList(rows);
    const auto& [info, geometry] = selection->front();
    auto* file = dynamic_cast<Geometry::FileWrappingGeometry*>(geometry.get());
    if (!info->isTargetClassSpecified() || !file || file->fileFormat != kShapefileCollectionFileType ||
        !file->shapefileCollectionAttributes || file->shapefileCollectionAttributes->empty())
        return;
    // Stays empty when the dialog delivers no result; the mapping stored on the object is then
    // kept.
    std::optional<MatchAttributesWidget::Matching> mapping;
    try {
        const auto detailed = Catalog::getInstance()->getFeatureModel()->GetDetailedDesc(*info->targetClass);
        mapping = MatchAttributesWidget::getAttributeMatching(file->shapefileCollectionAttributes, detailed,
                                                              kShapefileSubfeatureKind,
                                                              file->GetShapefileCollectionAttributeMapping(), nullptr);
    } catch (const std::exception& e) {
        Console::SendError(e.what());
        askUser(QMessageBox::Critical, this, tr("Shapefile Attribute Mapping"), QString::fromLocal8Bit(e.what()));
        return;
    }
    // Once a mapping is stored, MapShapefileCollectionAttributes leaves it alone at upload start,
    // so the user's choice is not replaced by the match by name.
    if (mapping) file->SetShapefileCollectionAttributeMapping(*mapping);
}

// ---- following the selection ----------------------------------------------------------------------------------

void UploadWizard2::updateViewFromSelectedGeometry() {
    // The central refresh: it brings the panels, previews and buttons in line with the selected
    // rows. Selection changes, edits of themes, a new geometry link and ReselectSelection lead
    // here. One selected object fills the detail panels; none or several disable them. A failure
    // while filling one panel is logged, so that the others still follow.
    if (!m_model) return;
    const QModelIndexList rows = getSelectedModelIndices();
    const auto selection = m_model->getUploadGeometryList(rows);
    // Emptied in every case, since a selection of several objects or one without a class would
    // otherwise keep the previews of the previous object.
    m_themePreviewLayout->clear();
    // Must come before the property model and the simplex panel are filled: both report counts to
    // the overview, which judges them by the selection it holds and clears its labels when it gets
    // a new one.
    m_statistics->setSelectedGeometries(selection, m_model);
    // Setting the selection has emptied the commit label, so its text is entered again.
    m_statistics->setCommitMessageText(widget_commitMessage->getCommitMsg());
    try {
        m_objectPropertyModel->setUploadGeometries(selection);
        m_objectPropertyModel->doMatchByName();
        objectPropertyTable->resizeColumnsToContents();
    } catch (const std::exception& e) {
        // The rest of the view still follows the selection.
        Console::SendError(e.what());
    }
    if (rows.size() == 1) {
        const auto& [info, geometry] = selection->front();
        const auto themes = Catalog::getInstance()->getThemesModel();
        if (!themes) throw exceptions::KYRRuntimeException("invalid pointer", 1);
        // The previews compare themes with the properties of the target class; without a class the
        // hint explains why none are shown.
        label_themeHintSpecifyTargetClass->setVisible(!info->isTargetClassSpecified());
        if (info->isTargetClassSpecified()) {
            widget_themePreviews->setEnabled(true);
            try {
                const auto detailed = Catalog::getInstance()->getFeatureModel()->GetDetailedDesc(*info->targetClass);
                // A missing description is treated as a class without object properties, so the
                // previews are still updated.
                m_themePreviewLayout->update(*themes, detailed ? detailed->objectProperties : ObjectPropertyMap(),
                                             *geometry);
            } catch (const std::exception& e) {
                // A class the feature model does not know leaves the preview empty; the rest follows.
                Console::SendError(e.what());
            }
        }
        m_simplexWidget->setEnabled(true);
        try {
            m_simplexWidget->setAll(geometry.get(), info);
        } catch (const std::exception& e) {
            // An object or class the matching cannot show leaves the panel empty; the rest follows.
            Console::SendError(e.what());
        }
        const auto* file = dynamic_cast<const Geometry::FileWrappingGeometry*>(geometry.get());
        pushButtonShapefileCollectionAttributeMapping->setVisible(file && file->fileFormat == kShapefileCollectionFileType);
        // A registered SRS on the object is shown with its catalog entry; a file's own SRS text
        // stays with the file object and completes the SRS at upload start.
        const auto srs = SRS::SafePtr(geometry->GetSRS());
        // An SRS held by reference is looked up by its key in the catalog's list and stored again
        // as the full entry. One row is selected here, so SetObjectSRS touches this object alone.
        // A key that the list does not contain, or a missing list, ends in an exception.
        if (srs->getType() == SRS::Reference) {
            const auto list = Catalog::getInstance()->getSrsList();
            const auto entry = list ? list->getByKey(srs->id) : nullptr;
            if (!entry) throw exceptions::KYRRuntimeException("SRS in geometry is not a valid KYR registered SRS.", 1);
            SetObjectSRS(*entry);
        } else if (srs->getType() != SRS::None) {
            UnsetObjectSRS();
        }
    } else {
        label_themeHintSpecifyTargetClass->hide();
        widget_themePreviews->setEnabled(false);
        m_simplexWidget->setEnabled(false);
        pushButtonShapefileCollectionAttributeMapping->hide();
    }
    // Stands at the end, because its validation sets the highlights that filling the overview has
    // just cleared.
    updateCommitButtonState();
}

// Selects the same rows once more and rebuilds the view. An unchanged selection sends no
// selectionChanged, so the update has to be called here explicitly.
void UploadWizard2::ReselectSelection() {
    if (!m_model) return;
    QItemSelection selection;
    for (const QModelIndex& row : getSelectedModelIndices()) selection.select(row, row);
    getSelectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    updateViewFromSelectedGeometry();
}

// Moves the selection to the next object whose upload has not started, counted from the last
// selected one, and tells whether there was one. With none left the selection is cleared. Callers
// that merely want the answer, such as closeEvent, change the selection too.
bool UploadWizard2::SelectNextObject() {
    if (!m_model) return false;
    const QModelIndexList rows = getSelectedModelIndices();
    const QModelIndex next = m_model->getNextUnstartedUpload(rows.isEmpty() ? QModelIndex() : rows.back());
    if (next.isValid()) {
        selectOnly(next);
        return true;
    }
    getSelectionModel()->clearSelection();
    return false;
}

void UploadWizard2::removeSelectedGeometry() {
    if (!m_model) return;
    // Removing a row moves the ones below it up, which plain indices would not notice. With rows 1
    // and 3 selected, the second object sits at row 2 after the first removal, and its persistent
    // index has followed it.
    QList<QPersistentModelIndex> rows;
    for (const QModelIndex& row : getSelectedModelIndices()) rows << QPersistentModelIndex(row);
    for (const QPersistentModelIndex& row : rows)
        if (row.isValid()) m_model->removeRow(row.row());
    updateCommitButtonState();
}

// Brings the models and then the view up to date after values have changed. The model that sent
// the change already has the new state and is left out; a call from the overview panel refreshes
// both. The reselection comes last, so the panels read refreshed models.
void UploadWizard2::Refresh(QObject* sender) {
    if (sender != m_objectPropertyModel) m_objectPropertyModel->refresh();
    if (m_model && sender != m_model) m_model->Refresh();
    ReselectSelection();
}

// ---- SRS commands -------------------------------------------------------------------------------------------

void UploadWizard2::SetObjectSRS(Geometry::SRSItemDesc srsdesc) {
    // Applies to every selected row. Each object gets its own copy of the description, so a later
    // change to one does not show up in another.
    if (!m_model) return;
    for (const QModelIndex& row : getSelectedModelIndices())
        m_model->setGeometrySRS(row, boost::make_shared<Geometry::SRSItemDesc>(srsdesc));
}

// Leaves the selected objects without an SRS. For objects from files that carry one,
// CompleteSRSFromFile puts the file's SRS in place when the upload starts.
void UploadWizard2::UnsetObjectSRS() {
    if (!m_model) return;
    for (const QModelIndex& row : getSelectedModelIndices()) m_model->setGeometrySRS(row, SRS::EmptySRS());
}

// Gives the selected objects the SRS of their common target class. If the class has none, theirs
// is removed; if the catalog does not know it, they keep theirs and the user is told. Without a
// common class no object changes, and only the view is refreshed.
void UploadWizard2::SetSameSRS() {
    if (const auto common = getCommonTargetClass()) {
        const auto srs = SRS::SafePtr(common->getSrs());
        if (srs->getType() == SRS::None) {
            UnsetObjectSRS();
        } else if (const auto entry = Catalog::getInstance()->GetSRSItemFromKYRSRSRef(Geometry::KYRSRSRef(srs->id))) {
            SetObjectSRS(*entry);
        } else {
            // The class names an SRS the catalog does not list: the objects keep theirs.
            askUser(QMessageBox::Warning, this, QString(),
                    tr("The SRS of the class %1 is not in the list of registered SRS.").arg(local(common->getName())),
                    QMessageBox::Ok, QMessageBox::NoButton, tr("Choose the SRS of the objects from the list."));
        }
    }
    // The SRS commands above write into the model and do not touch the panels, so the overview is
    // rebuilt here.
    ReselectSelection();
}

// ---- readiness ----------------------------------------------------------------------------------------------

bool UploadWizard2::validate(const QModelIndex& index, bool noInteraction, bool highlightWidgets) {
    // Checks whether one object can be uploaded. noInteraction suppresses questions and messages,
    // for the state of the buttons; highlightWidgets marks the places that need attention. The
    // checks do not stop at the first problem, so the marks show everything that is missing. A
    // silent success does not settle the matter: at upload start the same object may raise a
    // question that the user answers with No.
    if (!m_model) return false;
    // The marks of the previous check are removed before the index is tested. A call with an
    // invalid index therefore just clears them, which updateCommitButtonState uses when nothing is
    // selected.
    if (highlightWidgets) {
        highlightDockableWhenTabbed(dockWidget_overview, false);
        highlightDockableWhenTabbed(dockWidget_commitMessage, false);
        m_statistics->SetSRSHighlight(false);
        m_statistics->SetGeometryHighlight(false);
        m_statistics->highlightTargetClassControl(false);
        m_simplexWidget->UnsetHighlight();
    }
    if (!index.isValid()) return false;
    const auto info = m_model->IndexToUploadInfo(index);
    const auto geometry = m_model->IndexToGeometry(index);
    if (!geometry || !info) throw exceptions::KYRRuntimeException("invalid pointer", 1);
    bool result = true;
    auto box = [this](QMessageBox::Icon icon, const QString& text, const QString& informative,
                      QMessageBox::StandardButtons buttons = QMessageBox::Ok) {
        return askUser(icon, this, QString(), text, buttons, QMessageBox::NoButton, informative);
    };

    // Commit message: blanks count as a message.
    if (!widget_commitMessage->getCommitMsg().isEmpty()) {
        widget_commitMessage->HighlightTextBox(false);
    } else {
        // An empty text makes the overview show its request for a commit message.
        m_statistics->setCommitMessageText(QString());
        if (highlightWidgets) {
            highlightDockableWhenTabbed(dockWidget_commitMessage, true);
            // During a silent check the dock is shown and marked but does not take the focus.
            ShowCommitMessageWidget(!noInteraction);
        }
        if (!noInteraction) box(QMessageBox::Critical, tr("Please enter a commit message!"), QString());
        result = false;
    }
    // Target: also an update needs the class of its feature.
    if (!info->isTargetClassSpecified()) {
        if (highlightWidgets) {
            highlightDockableWhenTabbed(dockWidget_overview, true);
            m_statistics->highlightTargetClassControl(true);
        }
        if (!noInteraction)
            box(QMessageBox::Critical, tr("Unknown target Feature Class for current object."),
                tr("There is no target Feature Class specified for object %1.\n\n Specify one to proceed!").arg(local(geometry->getName())));
        result = false;
    }
    // SRS.
    const auto objectSrs = SRS::SafePtr(geometry->GetSRS());
    // Without a target class there is no SRS to ask for; the missing class has been reported
    // above.
    const auto classSrs = info->isTargetClassSpecified() ? SRS::SafePtr(info->targetClass->getSrs()) : SRS::EmptySRS();
    if (classSrs->getType() != SRS::None) {
        bool fromFile = false;
        if (auto file = boost::dynamic_pointer_cast<Geometry::FileWrappingGeometry>(geometry)) {
            // A file can supply the SRS through its PROJ text or through an EPSG code that the
            // catalog lists. These are the sources CompleteSRSFromFile uses at upload start, so a
            // change there has to be matched here.
            fromFile = !file->fileProj4.empty();
            // An EPSG code the catalog lists is resolved at upload start just as well.
            if (!fromFile && file->fileEpsgCode != 0) {
                const auto list = Catalog::getInstance()->getSrsList();
                try {
                    fromFile = list && list->getByCodeAndCodeType("EPSG", std::to_string(file->fileEpsgCode));
                } catch (const exceptions::KYRNotFound&) {
                }
            }
        }
        // The class requires an SRS, and neither the object nor its file offers one.
        if (objectSrs->getType() == SRS::None && !fromFile) {
            if (highlightWidgets) {
                m_statistics->SetSRSHighlight(true);
                highlightDockableWhenTabbed(dockWidget_overview, true);
            }
            if (!noInteraction) {
                QString classSrsText = local(classSrs->ToString());
                // A reference by itself is hard to read, so the message uses the catalog's entry
                // when there is one.
                if (classSrs->getType() == SRS::Reference) {
                    const auto list = Catalog::getInstance()->getSrsList();
                    if (const auto entry = list ? list->getByKey(classSrs->id) : nullptr) classSrsText = local(entry->ToString());
                }
                box(QMessageBox::Critical, tr("Unknown SRS of current object."),
                    tr("The class <b>%1</b> has SRS <b>%2</b>. The current object <b>%3</b> has <b>no SRS</b> "
                       "specification.\n\nPlease specify the SRS of the current object to continue upload!")
                        .arg(local(info->targetClass->getName()), classSrsText, local(geometry->getName())));
            }
            result = false;
        }
    } else if (objectSrs->getType() != SRS::None && !noInteraction) {
        m_statistics->SetSRSHighlight(true);
        highlightDockableWhenTabbed(dockWidget_overview, true);
        const auto answer = box(QMessageBox::Warning, tr("Loading into class without SRS specification."),
                                tr("The class you are inserting to does not have a SRS specification. You will loose the SRS "
                                   "information.\n\nContinue?"),
                                QMessageBox::Yes | QMessageBox::No);
        result = result && answer == QMessageBox::Yes;
    }
    // Geometry.
    if (UploadGeometryModel::isPlaceholder(geometry)) {
        if (highlightWidgets) {
            m_statistics->SetGeometryHighlight(true);
            highlightDockableWhenTabbed(dockWidget_overview, true);
        }
        result = false;
    }
    // Grids whose simplex properties were matched to none of the class's.
    const int type = int(geometry->getGeometryType());
    // A missing list and an empty one both mean that nothing is matched. The question is put at
    // upload start, and just for objects that have properties which would be lost.
    const auto matchList = geometry->getSimplexPropertyMatchList();
    if (!noInteraction && (type == 6 || type == 7) && !geometry->getProperties().empty() && (!matchList || matchList->empty())) {
        const auto answer = box(QMessageBox::Warning, tr("You are trying to upload a grid geometry without any matched simplex properties."),
                                tr("Continue?"), QMessageBox::Yes | QMessageBox::No);
        result = result && answer == QMessageBox::Yes;
    }
    return result;
}

// Validates the selected rows silently and sets the upload buttons and the status text
// accordingly. The loop ends at the first row that fails, which also keeps that row's marks:
// validating the next one would clear them.
void UploadWizard2::updateCommitButtonState() {
    if (!m_model) return;
    const QModelIndexList rows = getSelectedModelIndices();
    bool ready = !rows.isEmpty();
    for (const QModelIndex& row : rows)
        if (!validate(row, true, true)) {
            ready = false;
            break;
        }
    // With no rows there is nothing to check, but marks from an earlier selection may still be
    // there; the invalid index removes them.
    if (rows.isEmpty()) validate(QModelIndex(), true, true);
    auto* bar = m_statusbarElements;
    if (!ready) {
        bar->pushButton_uploadSelection->setEnabled(false);
        bar->setStatusText(QString::fromLatin1(kNotReady));
        return;
    }
    bar->pushButton_uploadSelection->setEnabled(true);
    bar->setStatusText(QString());
    bool all = m_model->rowCount() > 0;
    // Checks the whole list without marks, because problems of objects that are not selected have
    // no place in the panels. The loop ends at the first object that is not ready, and an empty
    // list is not ready either.
    for (int row = 0; all && row < m_model->rowCount(); ++row) all = validate(m_model->index(row, 0), true, false);
    bar->pushButton_uploadAll->setEnabled(all);
}

// The message is one of the conditions in validate, so each change can make the upload buttons
// available or take that away.
void UploadWizard2::onCommitMessageChanges() {
    m_statistics->setCommitMessageText(widget_commitMessage->getCommitMsg());
    updateCommitButtonState();
}

// ---- commit and upload ----------------------------------------------------------------------------------------

QString UploadWizard2::getCommitMessage() const { return widget_commitMessage->getCommitMsg(); }

// From here on the wizard has its one commit, and later uploads from this window join it. The text
// field is locked because the message has already been sent with the commit.
void UploadWizard2::setCommitKey(const Id& key) {
    m_commitKey = key;
    widget_commitMessage->setEnabled(false);
    widget_commitMessage->setToolTip(tr("To commit have been started. Changing the message is not possible anymore."));
    m_statistics->setCommitMessageText(widget_commitMessage->getCommitMsg());
}

// Works by selecting everything, so the confirmation, the checks and the start are the same as for
// a selection.
void UploadWizard2::commitAllObjects() {
    if (!m_model) return;
    listView_objectSelection->selectAll();
    commitSelectedObjects();
}

// Entry point of both upload buttons. Several objects need a confirmation first. Then the first
// upload creates the commit, which starts the jobs once the server has answered, while later
// uploads find the key and start at once.
void UploadWizard2::commitSelectedObjects() {
    const QModelIndexList rows = getSelectedModelIndices();
    if (m_askMultiUpload && rows.size() > 1) {
        bool dontAskAgain = false;
        MessageRequest request;
        request.icon = QMessageBox::Information;
        request.parent = this;
        request.text = tr("You are about to upload %1 objects at once. Please confirm you have set all preferences for each of "
                          "the objects as desired!")
                           .arg(rows.size());
        request.buttons = QMessageBox::Ok | QMessageBox::Cancel;
        request.defaultButton = QMessageBox::Ok;
        request.checkBoxText = QStringLiteral("Don't show this message again");
        request.checkBoxChecked = &dontAskAgain;
        if (Prompter::instance().message(request) != QMessageBox::Ok) return;
        // The wish not to be asked again counts when the upload was confirmed; after Cancel the
        // function has already returned.
        if (dontAskAgain) m_askMultiUpload = false;
    }
    try {
        if (m_commitKey == kInvalidId)
            generateCommitAndStartUpload();
        else
            StartUpload();
    } catch (const std::exception& e) {
        askUser(QMessageBox::Critical, this, tr("Message"), QString::fromLocal8Bit(e.what()));
    }
}

// Requests the commit in a background task and returns before it exists. The callback stores the
// key and starts the upload; without a key it reports the error, and the next attempt will request
// a commit again.
void UploadWizard2::generateCommitAndStartUpload() {
    const QString message = getCommitMessage();
    if (message.isEmpty()) {
        ShowCommitMessageWidget(true);
        // Caught in commitSelectedObjects, which shows the text as a message. The dock has already
        // been brought forward, so the user can type right away.
        throw exceptions::KYRRuntimeException("Please specify a commit message!", 1);
    }
    auto* manager = TaskManager::getInstance();
    auto task = std::make_unique<Task>(*manager);
    task->setLabel(tr("Creating commit"));
    task->setBlocking(true);
    // The task is moved into the manager at the end, so the run method cannot use the unique
    // pointer. The plain pointer refers to the task that is executing the method.
    Task* raw = task.get();
    const std::string text = message.toLocal8Bit().toStdString();
    // Runs on a pool thread and passes the outcome on as the task's data. An exception is logged
    // and becomes kInvalidId, so the callback has one value to test.
    task->setAsyncRunMethod([raw, text] {
        Id id = kInvalidId;
        try {
            id = Catalog::getInstance()->getMainConnection()->BeginCommit(text);
        } catch (const std::exception& e) {
            Console::SendError(std::string("An error occurred during begin_commit() execution. Message: ") + e.what());
            id = kInvalidId;
        }
        raw->setData(boost::any(id));
    });
    // Attached before the task is handed over; otherwise a quick task could finish before the
    // callback is there. The any_cast gives null unless the data holds exactly an Id, which covers
    // a task that set nothing.
    const int index = task->attachCallback([this](const boost::any& data) {
        const Id* id = boost::any_cast<Id>(&data);
        if (!id || *id == kInvalidId) {
            askUser(QMessageBox::Critical, Catalog::getInstance()->getAsyncTaskReceiver(), QString(),
                    QStringLiteral("An error occurred during commit creation."), QMessageBox::Ok, QMessageBox::NoButton,
                    QStringLiteral("See log for detailed information!"));
            return;
        }
        setCommitKey(*id);
        // Needs its own handler: by the time this callback runs, the one in commitSelectedObjects
        // has been left.
        try {
            StartUpload();
        } catch (const std::exception& e) {
            askUser(QMessageBox::Critical, this, tr("Message"), QString::fromLocal8Bit(e.what()));
        }
    });
    // Has to stand before the move below, after which the unique pointer is empty.
    m_callbacks.collect(task->id(), index);
    manager->RunTask(std::move(task));
}

// Gives an object without an SRS the one its file names. An EPSG code listed in the catalog has
// priority and becomes a reference to that entry. If the code is not listed, or there is none, the
// PROJ text is used. An object that already has an SRS is left alone, and with neither source it
// stays without one.
void CompleteSRSFromFile(Geometry::ClientGeometry& geometry, const Geometry::SRSItemDescList& srsList) {
    auto* file = dynamic_cast<Geometry::FileWrappingGeometry*>(&geometry);
    if (!file || SRS::SafePtr(geometry.GetSRS())->getType() != SRS::None) return;
    if (file->fileEpsgCode != 0) {
        try {
            // An unknown code shows as a null entry or as an exception; both lead to the PROJ text
            // below.
            const auto entry = srsList.getByCodeAndCodeType("EPSG", std::to_string(file->fileEpsgCode));
            if (entry) {
                geometry.srs = *SRS::FromKYRSRSID(entry->getId());
                return;
            }
        } catch (const exceptions::KYRNotFound&) {
        }
        if (!file->fileProj4.empty()) geometry.srs = *SRS::FromPROJ4(file->fileProj4);
    } else if (!file->fileProj4.empty()) {
        geometry.srs = *SRS::FromPROJ4(file->fileProj4);
    }
}

// Builds the attribute mapping of a shapefile collection when the user has not made one. An
// attribute is paired with a property of the same type whose name is equal apart from case:
// "DEPTH" finds "Depth" if the types agree. The first fitting property is taken, and attributes
// without a partner are left out of the mapping.
void MapShapefileCollectionAttributes(const UploadTargetInformation& info, Geometry::ClientGeometry& geometry) {
    auto* file = dynamic_cast<Geometry::FileWrappingGeometry*>(&geometry);
    if (!file || file->fileFormat != kShapefileCollectionFileType || !file->shapefileCollectionAttributes ||
        file->shapefileCollectionAttributes->empty() || file->GetShapefileCollectionAttributeMapping() || !info.targetClass)
        return;
    const auto detailed = Catalog::getInstance()->getFeatureModel()->GetDetailedDesc(*info.targetClass);
    if (!detailed) throw exceptions::KYRRuntimeException("invalid pointer", 1);
    const auto byKind = detailed->getSubFeatureAttributesByKindMap();
    const auto kind = byKind.find(kShapefileSubfeatureKind);
    // A class without such sub-features cannot take the collection. The exception leaves
    // StartUpload and reaches the user as a message there.
    if (kind == byKind.end()) throw std::out_of_range("invalid map<K, T> key");
    const auto lower = [](const std::string& text) { return QString::fromStdString(text).toLower(); };
    Geometry::FileWrappingGeometry::AttributeMapping mapping;
    for (const auto& [name, attribute] : *file->shapefileCollectionAttributes) {
        for (const auto& [className, property] : kind->second) {
            if (property && lower(property->getName()) == lower(name) && property->getType() == attribute.getType()) {
                mapping.emplace_back(name, Id(property->getId()));
                break;
            }
        }
    }
    file->SetShapefileCollectionAttributeMapping(mapping);
}

// Starts one upload job for each selected object. It needs a commit key and a model. Every object
// is checked interactively, completed from its file, handed to a job and marked as started. A row
// that fails ends the batch, while jobs already started go on. When the batch is through, the next
// open object is selected, or the wizard offers to finish.
void UploadWizard2::StartUpload() {
    if (m_commitKey == kInvalidId) throw exceptions::KYRRuntimeException("Can not start upload without a commit key.", 1);
    if (!m_model) throw exceptions::KYRRuntimeException("Can not start upload when widget is not initialized.", 1);
    // The checks below can open message boxes, and rows may move or vanish while these are shown.
    // Persistent indices follow such changes, and a removed row becomes invalid and is passed
    // over.
    QList<QPersistentModelIndex> rows;
    for (const QModelIndex& row : getSelectedModelIndices()) rows << QPersistentModelIndex(row);
    m_statistics->clear();
    auto* catalog = Catalog::getInstance();
    const auto srsList = catalog->getSrsList();
    // Shared by the jobs of this batch, so that one report covers them together.
    auto collector = boost::make_shared<TaskInfoCollector>();
    auto* manager = TaskManager::getInstance();
    int started = 0;
    // The report covers the jobs started so far also when a row stops the batch.
    auto report = [this, collector, &started] {
        // Without a started job there is nothing to wait for, and no report is requested.
        if (started == 0) return;
        ShowReportWhenDone(collector,
                           ReportTexts{tr("Upload Error Report"), tr("The following features uploaded successfully"),
                                       tr("The following features failed to upload")},
                           nullptr);
    };
    for (const QPersistentModelIndex& persistent : rows) {
        const QModelIndex row = persistent;
        if (!row.isValid()) continue;
        if (!validate(row, false, true)) {
            // Selecting the failing row brings its data and marks into the panels, so the user
            // sees what to correct. The rows after it are not started.
            selectOnly(row);
            report();
            return;
        }
        const auto info = m_model->IndexToUploadInfo(row);
        const auto geometry = m_model->IndexToGeometry(row);
        // Both completions change the object itself and must therefore come before the job that
        // uploads it is started.
        MapShapefileCollectionAttributes(*info, *geometry);
        if (srsList) CompleteSRSFromFile(*geometry, *srsList);
        auto* job = new SendClientGeometry(catalog->getConnectionPool());
        job->m_name = geometry->getName();
        job->m_update = info->isUpdate();
        job->m_geometry = geometry;
        // A copy of the class, so choosing another one in the panel later does not affect the
        // running job. The geometry, in contrast, is the same object the wizard shows.
        job->m_targetFeatureClass = boost::make_shared<FeatureClassDesc>(*info->targetClass);
        job->m_commitKey = m_commitKey;
        job->m_resultCollector = collector;
        // The lock now belongs to the upload. Taken off the list, it is not released when the
        // wizard closes while the job may still need it. The text form of the id matches the key
        // stored by LockAFeature.
        if (geometry->isLocked()) m_localLocks.erase(std::to_string(geometry->getLockid()));
        // Registered before the job is started, so the collector knows it even if it finishes at
        // once.
        collector->Register(int(job->getTaskId()), job->m_name);
        manager->RunAsyncConnection(job, local(job->m_name), false, true, true, 0, [](const boost::any&) {});
        ++started;
        // Marks the object as dealt with; SelectNextObject and closeEvent then no longer offer it.
        info->uploadStarted = true;
        m_model->setUploadInfo(row, info);
    }
    report();
    if (!SelectNextObject()) closeWizardWhenComplete();
}

// ---- locks, drops and closing ---------------------------------------------------------------------------------

void UploadWizard2::RememberLocalLock(std::string lockId) { m_localLocks.insert(std::move(lockId)); }

// The ids serve two purposes: setGeometries counts results against them to recognise the readings
// of one upload, and closeEvent interrupts the tasks that are still running.
void UploadWizard2::addOpenFileTaskId(Task::TaskId referedTaskId) { m_openFileTaskIds.push_back(referedTaskId); }

// Releases the locks that were taken in this window and not handed to an upload. The set is copied
// and emptied first, so a second call does nothing. The task works on its copy and does not refer
// to the window, which may be gone by then.
void UploadWizard2::releaseRememberedLocks() {
    if (m_localLocks.empty()) return;
    const std::set<std::string> locks = m_localLocks;
    m_localLocks.clear();
    TaskManager::getInstance()->RunAsynchron(
        tr("Removing temporal locks ..."),
        [locks] {
            for (const std::string& lock : locks) {
                if (lock.empty() || lock == "-1") continue;
                // Handled per lock, so one that cannot be released does not keep the others from
                // being released.
                try {
                    Catalog::getInstance()->getMainConnection()->UnlockByKey(std::stoll(lock));
                } catch (const std::exception& e) {
                    // A lock left behind blocks other users' edits: say so where users look.
                    Console::SendWarning(std::string("~Delocker()-Message: ") + e.what());
                }
            }
        },
        [](const boost::any&) {}, true, true, false, 0);
}

// Files can be dropped once the wizard has been initialised. Qt delivers the drop only if the drag
// was accepted, so this handler and dragMoveEvent make the same decision.
void UploadWizard2::dragEnterEvent(QDragEnterEvent* event) {
    if (isInitialized())
        event->acceptProposedAction();
    else
        event->ignore();
}

void UploadWizard2::dragMoveEvent(QDragMoveEvent* event) {
    if (isInitialized())
        event->acceptProposedAction();
    else
        event->ignore();
}

void UploadWizard2::dragLeaveEvent(QDragLeaveEvent* event) {
    if (isInitialized())
        event->accept();
    else
        event->ignore();
}

// Reads the dropped files in a background job and adds the objects to the current list, so what is
// already loaded stays.
void UploadWizard2::dropEvent(QDropEvent* event) {
    if (!isInitialized() || !event->mimeData() || !event->mimeData()->hasUrls()) return;
    QStringList files;
    for (const QUrl& url : event->mimeData()->urls()) files << url.toLocalFile();
    auto* job = new OpenGeometryFiles(Catalog::getInstance()->getConnectionPool());
    job->m_files = files;
    // Noted before the job starts, so closing the window can interrupt it from the beginning.
    addOpenFileTaskId(job->getTaskId());
    // The job waits on its own thread until the user has answered in the main window. A blocking
    // queued connection requires this: if the signal were sent from the receiver's thread, both
    // sides would wait for each other.
    if (auto* window = Catalog::getInstance()->getAsyncTaskReceiver())
        QObject::connect(job, &OpenGeometryFiles::GetSurpacStyleFileFromUser, window,
                         &QtClientMainWindow::askUserForSurpaceStyleFile, Qt::BlockingQueuedConnection);
    QObject::connect(job, &OpenGeometryFiles::GeometriesOpened, this, &UploadWizard2::addGeometries);
    TaskManager::getInstance()->RunAsyncConnection(job, tr("Reading dropped files"), false, false, true, 1,
                                                   [](const boost::any&) {});
    event->acceptProposedAction();
}

// Spontaneous events come from the window system, for instance when a minimised window is
// restored; reading the settings then would undo what the user has moved. On a show by the program
// the layout is restored before the base class handles the event.
void UploadWizard2::showEvent(QShowEvent* event) {
    if (!event->spontaneous()) readSettings();
    QMainWindow::showEvent(event);
}

void UploadWizard2::readSettings() {
    QSettings settings;
    settings.beginGroup(QStringLiteral("widgetStates"));
    const QByteArray geometry = settings.value(QStringLiteral("uploadWizardGeometry")).toByteArray();
    const QByteArray state = settings.value(QStringLiteral("uploadWizardState")).toByteArray();
    // Both values are empty when nothing has been saved yet, and the layout from the constructor
    // remains. The version 0 given to restoreState has to equal the one in writeSettings, or Qt
    // refuses the stored state.
    if (!geometry.isEmpty()) restoreGeometry(geometry);
    if (!state.isEmpty()) restoreState(state, 0);
    settings.endGroup();
}

// Must run while the docks are still open, because the saved state also records which of them are
// visible.
void UploadWizard2::writeSettings() {
    QSettings settings;
    settings.beginGroup(QStringLiteral("widgetStates"));
    settings.setValue(QStringLiteral("uploadWizardGeometry"), saveGeometry());
    settings.setValue(QStringLiteral("uploadWizardState"), saveState(0));
    settings.endGroup();
}

// Docks that float are windows of their own, so they are closed explicitly along with the wizard.
void UploadWizard2::closeDockables() {
    for (QDockWidget* dock : {dockWidget_commitMessage, dockWidget_overview, dockWidget_objectProperties, dockWidget_simplexProperties})
        dock->close();
}

// If an object has not been started, it gets selected and the user is asked; Cancel keeps the
// window open with that object in view. With nothing left there is no question. Closing then gives
// back unused locks, saves the layout, closes the docks and interrupts files still being read.
void UploadWizard2::closeEvent(QCloseEvent* event) {
    if (SelectNextObject() &&
        askUser(QMessageBox::Warning, this, tr("Objects lefts"), tr("There are unprocessed items left. \n\nClose anyway?"),
                QMessageBox::Close | QMessageBox::Cancel) == QMessageBox::Cancel) {
        event->ignore();
        return;
    }
    releaseRememberedLocks();
    // Before closeDockables, or the layout would be stored with its docks closed.
    writeSettings();
    closeDockables();
    auto* manager = TaskManager::getInstance();
    // A reading that has finished may no longer be known to the manager, so each id is looked up
    // and a null result is passed over.
    for (const Task::TaskId id : m_openFileTaskIds)
        if (Task* task = manager->GetTaskById(id)) task->setInterrupt(true);
    event->accept();
    QMainWindow::closeEvent(event);
}

// Called when StartUpload finds no further object. It returns quietly while some upload has not
// been started; otherwise it tells the user that the files are on their way and closes the window.
// The jobs themselves may still be running, which is why the message offers the task manager.
void UploadWizard2::closeWizardWhenComplete() {
    if (!m_model || m_model->getNextUnstartedUpload(QModelIndex()).isValid()) return;
    MessageRequest request;
    request.icon = QMessageBox::Information;
    request.parent = this;
    request.title = tr("Upload Wizard complete");
    request.text = tr("The Upload Wizard is completed and the files have been sent to KYR Storage. \n\nThe Upload Wizard will "
                      "be closed. \n\n(Uploads in progress can be supervised in the Task Manager.)");
    request.buttons = QMessageBox::Ok | QMessageBox::Open;
    request.actionButtonText = tr("Open Task Manager");
    const auto answer = Prompter::instance().message(request);
    // close returns false if closeEvent refuses, and the task manager is then not requested. The
    // window is closed for either answer; the answer decides just about the signal.
    if (close() && answer == QMessageBox::Open) emit showTaskManagerRequested();
}

}  // namespace KYR::ClientGUI
