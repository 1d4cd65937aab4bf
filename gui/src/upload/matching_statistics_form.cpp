// The form of the upload wizard's overview panel: its fields, labels and frames, and the
// connections of its commands.

#include "kyr_gui/upload/matching_statistics_widget.h"

#include "kyr_gui/upload/attribute_matching.h"
#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/colors/color_button.h"
#include "kyr_gui/frame/commit_message_widget.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/feature_classes/feature_selector.h"
#include "kyr_gui/frame/task_receiver.h"
#include "kyr_gui/upload/object_property_match_model.h"
#include "kyr_gui/upload/object_property_table.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/sections/segy_settings.h"
#include "kyr_gui/frame/shared_models.h"
#include "kyr_gui/upload/simplex_matching.h"
#include "kyr_gui/frame/srs_widgets.h"
#include "kyr_gui/frame/task_report.h"
#include "kyr_gui/upload/theme_preview.h"
#include "kyr_gui/upload/upload_geometry_model.h"
#include "kyr_gui/upload/upload_jobs.h"
#include "kyr_gui/upload/upload_list_items.h"
#include "kyr_gui/upload/upload_wizard.h"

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


#include "upload_wizard_support.h"

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
using Geometry::ClientGeometryPtr;
using Geometry::SRS;
using Utils::Console;

using namespace upload_support;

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
    QObject::connect(comboBox_srsChooser->getSRSTableWidget(), &SRSTableWidget::UserSelected, this,
                     &MatchingStatisticsWidget::ApplyChangedSRSFromCombobox);
    QObject::connect(comboBox_srsChooser->getSRSTableWidget(), &SRSTableWidget::UserSelectedUnset, this,
                     &MatchingStatisticsWidget::ApplyChangedSRSFromCombobox);
    QObject::connect(btn_sameSRS, &QPushButton::clicked, this, &MatchingStatisticsWidget::SetSameSRSRequested);
    QObject::connect(radioButtonFileSrs, &QRadioButton::toggled, this, [this](bool on) {
        labelFileSrs->setEnabled(on);
        if (on) emit UnsetObjectSRSRequested();
    });
    QObject::connect(radioButtonSelectedSrs, &QRadioButton::toggled, comboBox_srsChooser, &QWidget::setEnabled);
    btn_SEGY = new QPushButton(tr("SEGY Settings"), this);
    btn_SEGY->setObjectName(QStringLiteral("btn_SEGY"));
    btn_SEGY->hide();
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
    for (QLabel* label : {lbl_commitMessage_val, lbl_num_matched_obj_val, lbl_num_unset_obj_val, lbl_num_matched_val, lbl_num_unset_val}) {
        label->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
        QObject::connect(label, &QLabel::linkActivated, this, &MatchingStatisticsWidget::LinkClicked);
    }
    QObject::connect(pushButton_lockFeature, &QPushButton::clicked, this, &MatchingStatisticsWidget::LockAFeature);
    QObject::connect(btn_SEGY, &QPushButton::clicked, this, &MatchingStatisticsWidget::openSegySettings);
    // Nothing to edit until the first selection arrives.
    clear();
    setEnabled(false);
}

}  // namespace KYR::ClientGUI
