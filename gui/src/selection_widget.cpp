#include "kyr_gui/selection_widget.h"

#include "kyr_gui/catalog.h"
#include "kyr_gui/prompter.h"
#include "kyr_gui/shared_models.h"

#include "kyr_api-3/file_records.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QListView>
#include <QPushButton>
#include <QToolButton>

namespace KYR::ClientGUI {

using FT = Geometry::IFileSerialisable;

SelectionWidget::SelectionWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("widget_selection"));
    auto* grid = new QGridLayout(this);
    selectionTable = new QListView(this);
    selectionTable->setObjectName(QStringLiteral("selectionTable"));
    combobox_SaveFileType = new QComboBox(this);
    combobox_SaveFileType->setObjectName(QStringLiteral("combobox_SaveFileType"));
    const std::pair<const char*, int> formats[] = {
        {"Simple Feature (*.sfs)", FT::WKT}, {"Simple Feature Plus (*.sfsp)", FT::SFSP}, {"GOCAD (*.ts, *.pl, ...)", FT::GOCAD},
        {"OBJ (*.obj)", FT::OBJ},           {"STL (*.stl)", FT::STL},                    {"glTF (*.glb)", FT::GLB},
        {"KML (*.kml)", FT::KML},           {"VTK (*.vtk)", FT::VTK},                    {"SEG-Y (*.sgy)", FT::SEGY},
        {"Shapefile (*.shp)", FT::SHAPEFILE}, {"GeoPackage (*.gpkg)", FT::GEOPACKAGE},   {"RESQML (*.epc)", FT::RESQML},
    };
    for (const auto& [text, type] : formats) combobox_SaveFileType->addItem(tr(text), type);
    btn_clearGlobalSelection = new QPushButton(tr("Clear Global Selection"), this);
    btn_clearGlobalSelection->setObjectName(QStringLiteral("btn_clearGlobalSelection"));
    cbx_filterInside = new QCheckBox(tr("Inside Spatial Filter Area"), this);
    cbx_filterInside->setObjectName(QStringLiteral("cbx_filterInside"));
    cbx_filterInside->setToolTip(tr("Use the Selection Area set in the Spatial Filter"));
    cbx_doLock = new QCheckBox(tr("&Set Lock (editing)"), this);
    cbx_doLock->setIcon(QIcon(QStringLiteral(":/images/resources/database_edit.png")));
    cbx_doLock->setObjectName(QStringLiteral("cbx_doLock"));
    checkBoxCombine = new QCheckBox(tr("One File per Feature Class"), this);
    checkBoxCombine->setObjectName(QStringLiteral("checkBoxCombine"));
    checkBoxCombine->setToolTip(tr("<Qt>Write one file per Feature Class containing all Features of that Feature Class "
                                   "instead of writing one file per Feature.</Qt>"));
    checkBoxWriteObjectArchive = new QCheckBox(tr("Object"), this);
    checkBoxWriteObjectArchive->setObjectName(QStringLiteral("checkBoxWriteObjectArchive"));
    checkBoxWriteSessionArchive = new QCheckBox(tr("Session"), this);
    checkBoxWriteSessionArchive->setObjectName(QStringLiteral("checkBoxWriteSessionArchive"));
    pushButton_createSnapshot = new QPushButton(QIcon(QStringLiteral(":/images/resources/camera.png")), tr("Create Snapshot"), this);
    pushButton_createSnapshot->setObjectName(QStringLiteral("pushButton_createSnapshot"));
    pushButton_createSnapshot->setEnabled(false);
    pushButton_createSnapshot->setToolTip(tr("Snapshots of a selection come with the feature class management."));
    toolButton_getSelectedFeature = new QToolButton(this);
    toolButton_getSelectedFeature->setObjectName(QStringLiteral("toolButton_getSelectedFeature"));
    toolButton_getSelectedFeature->setText(tr("Download"));
    toolButton_getSelectedFeature->setIcon(QIcon(QStringLiteral(":/images/resources/database_view.png")));
    toolButton_getSelectedFeature->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toolButton_getSelectedFeature->setEnabled(false);
    int row = 0;
    grid->addWidget(selectionTable, row++, 0, 1, 2);
    grid->addWidget(combobox_SaveFileType, row++, 0, 1, 2);
    grid->addWidget(btn_clearGlobalSelection, row++, 0, 1, 2);
    grid->addWidget(cbx_filterInside, row++, 0, 1, 2);
    grid->addWidget(cbx_doLock, row++, 0, 1, 2);
    grid->addWidget(checkBoxCombine, row++, 0, 1, 2);
    grid->addWidget(checkBoxWriteObjectArchive, row, 0);
    grid->addWidget(checkBoxWriteSessionArchive, row++, 1);
    grid->addWidget(pushButton_createSnapshot, row, 0);
    grid->addWidget(toolButton_getSelectedFeature, row, 1);
    connect(toolButton_getSelectedFeature, &QToolButton::clicked, this, &SelectionWidget::DownloadClicked);
    connect(pushButton_createSnapshot, &QPushButton::clicked, this, &SelectionWidget::CreateSnapshotClicked);
    connect(cbx_filterInside, &QCheckBox::toggled, this, [this](bool on) {
        if (on) emit InsideSpatialFilterAreaActivated();
    });
    connect(btn_clearGlobalSelection, &QPushButton::clicked, this, [this] {
        if (m_model) m_model->clear();
    });
}

void SelectionWidget::setSelectionModel(FeatureSelectionModel* model) {
    if (m_model) disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    if (!m_proxy) {
        m_proxy = new FeatureSelectionCustomSortProxyModel(this);
        m_proxy->setSortCaseSensitivity(Catalog::getInstance()->getSortCaseSensitivity());
        m_proxy->setDynamicSortFilter(true);
    }
    m_proxy->setSourceModel(model);
    m_proxy->sort(0);
    selectionTable->setModel(m_proxy);
    if (model) {
        connect(model, &QAbstractItemModel::modelReset, this, &SelectionWidget::selectionChanged);
        connect(model, &FeatureSelectionModel::FeatureCheckStateChanged, this, &SelectionWidget::selectionChanged);
    }
    selectionChanged();
}

void SelectionWidget::selectionChanged() { toolButton_getSelectedFeature->setEnabled(m_model && m_model->rowCount() > 0); }

bool SelectionWidget::selectFileType(int fileType) {
    const int index = combobox_SaveFileType->findData(fileType);
    if (index < 0) return false;
    combobox_SaveFileType->setCurrentIndex(index);
    return true;
}

bool SelectionWidget::validateDownloadOptionInput() {
    if (combobox_SaveFileType->currentIndex() < 0) {
        askUser(QMessageBox::Warning, this, tr("Download"), tr("Choose an output format first."));
        return false;
    }
    if (cbx_filterInside->isChecked()) {
        askUser(QMessageBox::Warning, this, tr("Download"),
                tr("A spatial filter area can be set with the feature query, which is not available yet."));
        return false;
    }
    return true;
}

SelectionWidget::DownloadOptions SelectionWidget::getDownloadOptions() const {
    DownloadOptions options;
    options.fileType = combobox_SaveFileType->currentData().toInt();
    options.lock = cbx_doLock->isChecked();
    options.insideSpatialFilterArea = cbx_filterInside->isChecked();
    options.oneFilePerFeatureClass = checkBoxCombine->isChecked();
    options.writeObjectArchive = checkBoxWriteObjectArchive->isChecked();
    options.writeSessionArchive = checkBoxWriteSessionArchive->isChecked();
    options.writerOptions.reset(new ClientUtils::WriterOptions);
    options.writerOptions->format = ClientUtils::FileTypeToRequestFormat(options.fileType);
    return options;
}

void SelectionWidget::setWriteArchiveOptionsFromGlobalSettings() {
    auto* catalog = Catalog::getInstance();
    checkBoxWriteObjectArchive->setChecked(!catalog->getSuppressWritingObjectArchives());
    checkBoxWriteSessionArchive->setChecked(!catalog->getSuppressWritingSessionArchives());
}

}  // namespace KYR::ClientGUI
