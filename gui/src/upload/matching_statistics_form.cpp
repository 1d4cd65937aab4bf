// The upload wizard's overview panel as its form (matching_statistics_widget.ui) leaves it: the
// rows a selection does not need hidden, the chooser of linkable geometries and the connections
// of its commands.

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
    // Queued signals carry the selection and the chosen class under these names.
    qRegisterMetaType<UploadGeometryListPtr>("UploadGeometryListPtr");
    qRegisterMetaType<const ClientUtils::FeatureClassDesc*>("ClientUtils::FeatureClassDesc *");
    // The form's grid rather than a form layout: a row whose widgets are all hidden takes
    // neither height nor spacing, so the rows a selection does not need leave no gaps.
    setupUi(this);
    // Shown only where a selection needs them.
    for (QWidget* w : std::initializer_list<QWidget*>{label_mixedTargetClass, label_linkIcon, label_srshint,
                                                      label_mixedSRS, btn_SEGY})
        w->hide();
    toolButton_color->setShowTransparency(true);
    // The counts' links name the properties they count: a long list wraps within the panel
    // rather than widening it (the whole list is in the link's tool tip).
    for (QLabel* link : {lbl_num_matched_val, lbl_num_unset_val, lbl_num_matched_obj_val, lbl_num_unset_obj_val}) {
        link->setWordWrap(true);
        link->setSizePolicy(QSizePolicy::Ignored, link->sizePolicy().verticalPolicy());
    }
    m_linkProxy = new QSortFilterProxyModel(this);
    m_linkProxy->setFilterRole(UploadGeometryModel::HiddenFromChooserRole);
    m_linkProxy->setFilterKeyColumn(0);
    m_linkProxy->setFilterWildcard(QStringLiteral("0"));
    connectSrsSection();
    connectObjectSettings();
    connectTextureButtons();
    for (QLabel* label : {lbl_commitMessage_val, lbl_num_matched_obj_val, lbl_num_unset_obj_val, lbl_num_matched_val, lbl_num_unset_val})
        QObject::connect(label, &QLabel::linkActivated, this, &MatchingStatisticsWidget::LinkClicked);
    // The long names of the counts wrap, so that the names' column leaves the SRS row and its
    // buttons room in a narrow overview.
    for (QLabel* label : {lbl_num_matched, lbl_num_unset, lbl_num_matched_obj, lbl_num_unset_obj, label_target})
        label->setWordWrap(true);
    QObject::connect(pushButton_lockFeature, &QPushButton::clicked, this, &MatchingStatisticsWidget::LockAFeature);
    QObject::connect(btn_SEGY, &QPushButton::clicked, this, &MatchingStatisticsWidget::openSegySettings);
    // Nothing to edit until the first selection arrives.
    clear();
    setEnabled(false);
}

void MatchingStatisticsWidget::connectSrsSection() {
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
}

void MatchingStatisticsWidget::connectObjectSettings() {
    QObject::connect(comboBoxAxisSettingsUpAxis, qOverload<int>(&QComboBox::currentIndexChanged), this,
                     [this](int index) { applyAxisChoice(true, index); });
    QObject::connect(comboBoxAxisSettingsHandedness, qOverload<int>(&QComboBox::currentIndexChanged), this,
                     [this](int index) { applyAxisChoice(false, index); });
    QObject::connect(toolButton_color, &ColorButton::ColorChanged, this, &MatchingStatisticsWidget::setObjectColor);
    QObject::connect(widget_featureSelector, &FeatureSelectorCombobox::FeatureClassSelected, this,
                     &MatchingStatisticsWidget::changeTargetClassForSelection);
}

void MatchingStatisticsWidget::connectTextureButtons() {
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
}

}  // namespace KYR::ClientGUI
