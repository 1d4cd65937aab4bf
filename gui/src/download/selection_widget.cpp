#include "kyr_gui/download/selection_widget.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/frame/shared_models.h"
#include "kyr_gui/frame/srs_widgets.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/file_records.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <boost/make_shared.hpp>

#include <charconv>

namespace KYR::ClientGUI {

using FT = Geometry::IFileSerialisable;
namespace ex = KYR::exceptions;

namespace {

QString tr(const char* text) { return QCoreApplication::translate("widget_selection", text); }
QIcon resourceIcon(const char* name) { return QIcon(QStringLiteral(":/images/resources/") + QLatin1String(name)); }

const char* const kNormalsTip = "Currently only applies to OBJ format. Wether or not to include normals in the OBJ files.";
const char* const kGeoidSource = "+proj=longlat +a=6378137.0 +rf=298.257223563 +no_defs +type=crs";
const char* const kGeoidTarget = "+proj=longlat +vunits=m +step +geoidgrids=egm96_15.gtx";

template <typename T>
T* named(T* widget, const char* name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

QGroupBox* checkableGroup(const char* name, const char* title, QWidget* parent) {
    auto* group = named(new QGroupBox(tr(title), parent), name);
    group->setCheckable(true);
    group->setChecked(false);
    return group;
}

QDoubleSpinBox* doubleBox(const char* name, double minimum, double maximum, double value, int decimals, QWidget* parent) {
    auto* box = named(new QDoubleSpinBox(parent), name);
    box->setDecimals(decimals);
    box->setRange(minimum, maximum);
    box->setValue(value);
    return box;
}

bool isGridType(Geometry::GeometryTypes type) {
    using G = Geometry::GeometryTypes;
    return type == G::Voxet || type == G::SGrid || type == G::ElevationGrid || type == G::Segy3D;
}

std::string numberText(double value) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : std::string();
}

}  // namespace

SelectionWidget::SelectionWidget(QWidget* parent) : QWidget(parent), m_requestSrs(Geometry::SRS::EmptySRS()) {
    setupForm();
    setupSaveAsDropdown();
    setupSlots();
    selectionTable->setSelectionMode(QAbstractItemView::ExtendedSelection);
    scrollAreaOptions->hide();
    setTilingWidgetContentVisible(false);
    setSimplificationWidgetContentVisible(false);
    setContextMenuPolicy(Qt::CustomContextMenu);
    checkBoxCombine->hide();
    m_proxy = new FeatureSelectionCustomSortProxyModel(this);
    m_proxy->setDynamicSortFilter(true);
    m_proxy->setFilterRole(Qt::UserRole);
    connect(this, &QWidget::customContextMenuRequested, this, &SelectionWidget::ShowContextMenu);
    resizeFileSpecificOptionsToCurrent();
}

void SelectionWidget::setupForm() {
    setObjectName(QStringLiteral("widget_selection"));
    setWindowTitle(tr("Form"));
    resize(333, 830);
    auto* outer = new QVBoxLayout(this);
    splitter = named(new QSplitter(Qt::Vertical, this), "splitter");
    splitter->setHandleWidth(5);
    splitter->setChildrenCollapsible(false);
    outer->addWidget(splitter);
    selectionTable = named(new QListView(splitter), "selectionTable");
    selectionTable->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    widget = named(new QWidget(splitter), "widget");
    splitter->addWidget(selectionTable);
    splitter->addWidget(widget);
    auto* grid = named(new QGridLayout(widget), "gridLayout_15");
    grid->setContentsMargins(0, 0, 0, 0);

    combobox_SaveFileType = named(new QComboBox(widget), "combobox_SaveFileType");
    toolButton_hideShowOption = named(new QToolButton(widget), "toolButton_hideShowOption");
    toolButton_hideShowOption->setText(QStringLiteral("v"));
    toolButton_hideShowOption->setArrowType(Qt::RightArrow);
    label = named(new QLabel(tr("Options"), widget), "label");
    btn_clearGlobalSelection = named(new QPushButton(tr("Clear Global Selection"), widget), "btn_clearGlobalSelection");
    scrollAreaOptions = named(new QScrollArea(widget), "scrollAreaOptions");
    scrollAreaOptions->setWidgetResizable(true);
    QSizePolicy stretch(QSizePolicy::Preferred, QSizePolicy::Expanding);
    stretch.setVerticalStretch(99);
    scrollAreaOptions->setSizePolicy(stretch);
    scrollAreaOptionsWidget = named(new QWidget(), "scrollAreaOptionsWidget");
    scrollAreaOptions->setWidget(scrollAreaOptionsWidget);
    pushButton_createSnapshot = named(new QPushButton(resourceIcon("camera.png"), tr("Create Snapshot"), widget),
                                      "pushButton_createSnapshot");
    pushButton_createSnapshot->setMinimumHeight(28);
    pushButton_createSnapshot->setEnabled(false);
    toolButton_getSelectedFeature = named(new QToolButton(widget), "toolButton_getSelectedFeature");
    toolButton_getSelectedFeature->setText(tr("Download"));
    toolButton_getSelectedFeature->setIcon(resourceIcon("database_view.png"));
    toolButton_getSelectedFeature->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toolButton_getSelectedFeature->setMinimumHeight(28);
    toolButton_getSelectedFeature->setEnabled(false);

    grid->addWidget(combobox_SaveFileType, 0, 0, 1, 3);
    grid->addWidget(toolButton_hideShowOption, 1, 0);
    grid->addWidget(label, 1, 1);
    grid->addWidget(btn_clearGlobalSelection, 1, 2);
    grid->addWidget(scrollAreaOptions, 2, 0, 1, 3);
    grid->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), 3, 0);
    auto* buttons = named(new QHBoxLayout(), "horizontalLayout");
    buttons->addStretch();
    buttons->addWidget(pushButton_createSnapshot);
    buttons->addWidget(toolButton_getSelectedFeature);
    grid->addLayout(buttons, 4, 0, 1, 3);

    // The options.
    QWidget* area = scrollAreaOptionsWidget;
    auto* options = named(new QGridLayout(area), "gridLayout_13");
    cbx_filterInside = named(new QCheckBox(tr("Inside Spatial Filter Area"), area), "cbx_filterInside");
    cbx_filterInside->setToolTip(tr("Use the Selection Area set in the Spatial Filter"));
    cbx_doLock = named(new QCheckBox(tr("&Set Lock (editing)"), area), "cbx_doLock");
    cbx_doLock->setIcon(resourceIcon("database_edit.png"));
    cbx_transform = named(new QCheckBox(area), "cbx_transform");
    label_iconSRStransform = named(new QLabel(area), "label_iconSRStransform");
    label_iconSRStransform->setPixmap(QPixmap(QStringLiteral(":/images/resources/srs_transform.png")));
    label_iconSRStransform->setEnabled(false);
    btn_srs = named(new QToolButton(area), "btn_srs");
    btn_srs->setText(tr("&Transform to ..."));
    btn_srs->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    btn_srs->setEnabled(false);
    edt_srs = named(new QLineEdit(tr("<none>"), area), "edt_srs");
    edt_srs->setReadOnly(true);
    edt_srs->setEnabled(false);
    checkBoxCombine = named(new QCheckBox(tr("One File per Feature Class"), area), "checkBoxCombine");
    checkBoxCombine->setToolTip(tr("<Qt>Write one file per Feature Class containing all Features of that Feature Class "
                                   "instead of writing one file per Feature.</Qt>"));

    groupBoxFileTypeSpecificOptions = named(new QGroupBox(tr("File Type Specific Options"), area),
                                            "groupBoxFileTypeSpecificOptions");
    auto* pages = new QVBoxLayout(groupBoxFileTypeSpecificOptions);
    stackedWidget = named(new QStackedWidget(groupBoxFileTypeSpecificOptions), "stackedWidget");
    pages->addWidget(stackedWidget);

    segyOptions = named(new QWidget(), "segyOptions");
    auto* segy = new QVBoxLayout(segyOptions);
    cbx_write_original_segy_header = named(new QCheckBox(tr("Write original SEGY header"), segyOptions),
                                           "cbx_write_original_segy_header");
    cbx_write_original_segy_header->setToolTip(tr("Only applies to SEGY data. If checked writes the original header to an extra file."));
    segy->addWidget(cbx_write_original_segy_header);

    objOptions = named(new QWidget(), "objOptions");
    auto* obj = new QGridLayout(objOptions);
    checkBoxWriteNormals = named(new QCheckBox(tr("Write normals"), objOptions), "checkBoxWriteNormals");
    checkBoxWriteNormals->setToolTip(tr(kNormalsTip));
    comboBoxObjUpAxis = named(new QComboBox(objOptions), "comboBoxObjUpAxis");
    comboBoxObjUpAxis->addItems({QStringLiteral("Z"), QStringLiteral("Y")});
    comboBoxObjUpAxis->setToolTip(tr("Up-Axis of Coordinate System."));
    comboBoxObjHandedness = named(new QComboBox(objOptions), "comboBoxObjHandedness");
    comboBoxObjHandedness->addItems({tr("Right"), tr("Left")});
    comboBoxObjHandedness->setToolTip(tr("Left- vs. Right-Handed Coordinate System."));
    obj->addWidget(checkBoxWriteNormals, 0, 0, 1, 2);
    obj->addWidget(named(new QLabel(tr("Up-Axis:"), objOptions), "labelObjUpAxis"), 1, 0);
    obj->addWidget(comboBoxObjUpAxis, 1, 1);
    obj->addWidget(named(new QLabel(tr("Handedness:"), objOptions), "labelObjHandedness"), 2, 0);
    obj->addWidget(comboBoxObjHandedness, 2, 1);

    kmlOptions = named(new QWidget(), "kmlOptions");
    auto* kml = new QVBoxLayout(kmlOptions);
    auto* help = named(new QLabel(kmlOptions), "label_2");
    help->setPixmap(QPixmap(QStringLiteral(":/images/resources/help.png")));
    help->setToolTip(tr("<html><body><p><b>Alternative Global Projection</b><br/>The global projection the KML is written "
                        "in (default WGS84).</p><p><b>Geoid Height Correction</b><br/>Transforms heights from the source to "
                        "the target geoid (default from WGS84 to EGM96).</p><p><b>Earth Equatorial Radius</b><br/>The "
                        "semi-major axis of the earth model (default 6,378,137).</p><p><b>Earth Polar Radius</b><br/>The "
                        "semi-minor axis of the earth model (default 6,356,752.3142).</p></body></html>"));
    groupBoxKmlSrs = checkableGroup("groupBoxKmlSrs", "Alternative Global Projection", kmlOptions);
    lineEditKmlSrs = named(new QLineEdit(groupBoxKmlSrs), "lineEditKmlSrs");
    lineEditKmlSrs->setPlaceholderText(tr("SRS (proj.4 string)"));
    (new QVBoxLayout(groupBoxKmlSrs))->addWidget(lineEditKmlSrs);
    groupBoxKmlGeoid = checkableGroup("groupBoxKmlGeoid", "Geoid Height Correction", kmlOptions);
    groupBoxKmlGeoid->setChecked(true);
    lineEditKmlGeoidSource = named(new QLineEdit(groupBoxKmlGeoid), "lineEditKmlGeoidSource");
    lineEditKmlGeoidSource->setPlaceholderText(tr("Source SRS (proj.4 string)"));
    lineEditKmlGeoidTarget = named(new QLineEdit(groupBoxKmlGeoid), "lineEditKmlGeoidTarget");
    lineEditKmlGeoidTarget->setPlaceholderText(tr("Target SRS (proj.4 string)"));
    auto* geoid = new QVBoxLayout(groupBoxKmlGeoid);
    geoid->addWidget(lineEditKmlGeoidSource);
    geoid->addWidget(lineEditKmlGeoidTarget);
    groupBoxKmlSemiMajor = checkableGroup("groupBoxKmlSemiMajor", "Earth Equatorial Radius", kmlOptions);
    doubleSpinBoxSemiMajor = doubleBox("doubleSpinBoxSemiMajor", 0, 99999999, 6378137, 4, groupBoxKmlSemiMajor);
    (new QVBoxLayout(groupBoxKmlSemiMajor))->addWidget(doubleSpinBoxSemiMajor);
    groupBoxKmlSemiMinor = checkableGroup("groupBoxKmlSemiMinor", "Earth Polar Radius", kmlOptions);
    doubleSpinBoxSemiMinor = doubleBox("doubleSpinBoxSemiMinor", 0, 99999999, 6356752.3142, 4, groupBoxKmlSemiMinor);
    (new QVBoxLayout(groupBoxKmlSemiMinor))->addWidget(doubleSpinBoxSemiMinor);
    for (QWidget* w : {static_cast<QWidget*>(help), static_cast<QWidget*>(groupBoxKmlSrs), static_cast<QWidget*>(groupBoxKmlGeoid),
                       static_cast<QWidget*>(groupBoxKmlSemiMajor), static_cast<QWidget*>(groupBoxKmlSemiMinor)})
        kml->addWidget(w);

    tiles3dOptions = named(new QWidget(), "tiles3dOptions");
    auto* tiles = new QGridLayout(tiles3dOptions);
    auto* lodHelp = named(new QLabel(tiles3dOptions), "labelLodHelp");
    lodHelp->setPixmap(QPixmap(QStringLiteral(":/images/resources/help.png")));
    lodHelp->setToolTip(tr("3D Tiles uses a LoD scheme based on a uniform grid triling and mesh simplifications."));
    spinBoxLodTilingThreshold = named(new QSpinBox(tiles3dOptions), "spinBoxLodTilingThreshold");
    spinBoxLodTilingThreshold->setRange(1, 9999999);
    spinBoxLodTilingThreshold->setValue(20000);
    spinBoxLodTilingThreshold->setToolTip(tr("The upper bound for the point size of each tile."));
    spinBoxLodMaxLevels = named(new QSpinBox(tiles3dOptions), "spinBoxLodMaxLevels");
    spinBoxLodMaxLevels->setRange(0, 255);
    spinBoxLodMaxLevels->setValue(4);
    spinBoxLodMaxLevels->setToolTip(tr("The upper bound for the generated LoD levels."));
    checkBoxWriteNormals_2 = named(new QCheckBox(tr("Write normals"), tiles3dOptions), "checkBoxWriteNormals_2");
    checkBoxWriteNormals_2->setToolTip(tr(kNormalsTip));
    tiles->addWidget(lodHelp, 0, 0);
    tiles->addWidget(named(new QLabel(tr("Tiling Threshold:"), tiles3dOptions), "labelLodTilingThreshold"), 1, 0);
    tiles->addWidget(spinBoxLodTilingThreshold, 1, 1);
    tiles->addWidget(named(new QLabel(tr("Max Levels:"), tiles3dOptions), "labelLodMaxLevels"), 2, 0);
    tiles->addWidget(spinBoxLodMaxLevels, 2, 1);
    tiles->addWidget(checkBoxWriteNormals_2, 3, 0, 1, 2);

    gltfOptions = named(new QWidget(), "gltfOptions");
    checkBoxWriteNormals_3 = named(new QCheckBox(tr("Write normals"), gltfOptions), "checkBoxWriteNormals_3");
    checkBoxWriteNormals_3->setToolTip(tr(kNormalsTip));
    (new QVBoxLayout(gltfOptions))->addWidget(checkBoxWriteNormals_3);

    gocadOptions = named(new QWidget(), "gocadOptions");
    auto* gocad = new QVBoxLayout(gocadOptions);
    checkBoxGocadWriteAttributes = named(new QCheckBox(tr("Write Attribute Values"), gocadOptions), "checkBoxGocadWriteAttributes");
    checkBoxGocadWriteAttributes->setToolTip(tr("Whether to write the feature attribute values to the gocad header section."));
    checkBoxOneFilePerPart = named(new QCheckBox(tr("One File per Part"), gocadOptions), "checkBoxOneFilePerPart");
    checkBoxOneFilePerPart->setToolTip(tr("Whether to write one file per part or one (group) file for the whole geometry. "
                                          "Only affects collection geometries like Profile and Shapefile Collection."));
    gocad->addWidget(checkBoxGocadWriteAttributes);
    gocad->addWidget(checkBoxOneFilePerPart);

    for (QWidget* page : {segyOptions, objOptions, kmlOptions, tiles3dOptions, gltfOptions, gocadOptions})
        stackedWidget->addWidget(page);
    stackedWidget->setCurrentIndex(4);

    groupBoxWriteXmlArchive = named(new QGroupBox(tr("Write XML Archive"), area), "groupBoxWriteXmlArchive");
    groupBoxWriteXmlArchive->setToolTip(tr("XML Archives contain object infos like name, attributes and Srs."));
    checkBoxWriteObjectArchive = named(new QCheckBox(tr("Object"), groupBoxWriteXmlArchive), "checkBoxWriteObjectArchive");
    checkBoxWriteObjectArchive->setToolTip(tr("Write one XML archive per selected feature, contains objet info."));
    checkBoxWriteSessionArchive = named(new QCheckBox(tr("Session"), groupBoxWriteXmlArchive), "checkBoxWriteSessionArchive");
    checkBoxWriteSessionArchive->setToolTip(tr("Write one XML archive for all selected features, contains a list of object infos."));
    auto* archives = new QHBoxLayout(groupBoxWriteXmlArchive);
    archives->addWidget(checkBoxWriteObjectArchive);
    archives->addWidget(checkBoxWriteSessionArchive);

    groupBoxTiling = checkableGroup("groupBoxTiling", "Tiling", area);
    auto* tiling = new QGridLayout(groupBoxTiling);
    dsbTilingX = doubleBox("dsbTilingX", -9999999999.0, 9999999999.0, 0, 2, groupBoxTiling);
    dsbTilingY = doubleBox("dsbTilingY", -9999999999.0, 9999999999.0, 0, 2, groupBoxTiling);
    dsbTilingWidth = doubleBox("dsbTilingWidth", 0, 9999999, 1000, 2, groupBoxTiling);
    dsbTilingHeight = doubleBox("dsbTilingHeight", 0, 9999999, 1000, 2, groupBoxTiling);
    for (auto* box : {dsbTilingX, dsbTilingY, dsbTilingWidth, dsbTilingHeight}) box->setSingleStep(50);
    tiling->addWidget(named(new QLabel(tr("X-Origin"), groupBoxTiling), "labelTilingX"), 0, 0);
    tiling->addWidget(dsbTilingX, 0, 1);
    tiling->addWidget(named(new QLabel(tr("Y-Origin"), groupBoxTiling), "labelTilingY"), 1, 0);
    tiling->addWidget(dsbTilingY, 1, 1);
    tiling->addWidget(named(new QLabel(tr("X-Size [m]"), groupBoxTiling), "labelTilingWidth"), 2, 0);
    tiling->addWidget(dsbTilingWidth, 2, 1);
    tiling->addWidget(named(new QLabel(tr("Y-Size [m]"), groupBoxTiling), "labelTilingHeight"), 3, 0);
    tiling->addWidget(dsbTilingHeight, 3, 1);

    groupBoxSimplifcation = checkableGroup("groupBoxSimplifcation", "Mesh Simplification", area);
    auto* simplification = new QGridLayout(groupBoxSimplifcation);
    const QString ratioTip = tr("<html><head/><body><p>Sets the percentage of triangles that should be retained [0..100%]. "
                                "100% keeps all triangles intact, 50% indicates that the algorithm will aim to preserve 50% "
                                "of the triangles.</p></body></html>");
    const QString borderTip = tr("<html><head/><body><p>Sets whether the algorithm may modify border triangles. If set to "
                                 "true, border triangles will be preserved intact. If set to false,they may also be subject "
                                 "to simplification.</p></body></html>");
    auto* ratioLabel = named(new QLabel(tr("Percentage Kept"), groupBoxSimplifcation), "labelSimplifcationRatio");
    ratioLabel->setToolTip(ratioTip);
    doubleSpinBoxSimplificationRatio = doubleBox("doubleSpinBoxSimplificationRatio", 0, 100, 100, 1, groupBoxSimplifcation);
    doubleSpinBoxSimplificationRatio->setToolTip(ratioTip);
    auto* borderLabel = named(new QLabel(tr("Keep Border"), groupBoxSimplifcation), "labelSimplificationKeepBorder");
    borderLabel->setToolTip(borderTip);
    checkBoxSimplificationKeepBorder = named(new QCheckBox(groupBoxSimplifcation), "checkBoxSimplificationKeepBorder");
    checkBoxSimplificationKeepBorder->setChecked(true);
    checkBoxSimplificationKeepBorder->setToolTip(borderTip);
    simplification->addWidget(ratioLabel, 0, 0);
    simplification->addWidget(doubleSpinBoxSimplificationRatio, 0, 1);
    simplification->addWidget(borderLabel, 1, 0);
    simplification->addWidget(checkBoxSimplificationKeepBorder, 1, 1);

    options->addWidget(cbx_filterInside, 0, 0, 1, 3);
    options->addWidget(cbx_doLock, 1, 0, 1, 3);
    options->addWidget(cbx_transform, 2, 0);
    options->addWidget(label_iconSRStransform, 2, 1);
    options->addWidget(btn_srs, 2, 2);
    options->addWidget(edt_srs, 3, 0, 1, 3);
    options->addWidget(checkBoxCombine, 4, 0, 1, 3);
    options->addWidget(groupBoxFileTypeSpecificOptions, 5, 0, 1, 3);
    options->addWidget(groupBoxWriteXmlArchive, 6, 0, 1, 3);
    options->addWidget(groupBoxTiling, 7, 0, 1, 3);
    options->addWidget(groupBoxSimplifcation, 8, 0, 1, 3);
    options->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), 10, 0);
}

void SelectionWidget::setupSaveAsDropdown() {
    combobox_SaveFileType->clear();
    const std::pair<const char*, int> formats[] = {
        {"GOCAD ASCII (.vs,.pl,.ts,.so,.vo,.sg)", FT::GOCAD},
        {"OGC Simple Feature Standard Text (.wkt)", FT::WKT},
        {"Simple Feature Standard addon (.sfsp)", FT::SFSP},
        {"Paraview VTK (Legacy Binary) (.vtk)", FT::VTK},
        {"ISATIS ASCII Grid (.hd)", FT::ISATIS},
        {"I3S SLPK (Indexed 3D Scene Layers v1.6) (.slpk)", FT::SLPK},
        {"Geopackage (.gpkg)", FT::GEOPACKAGE},
        {"Shapefile (.shp)", FT::SHAPEFILE},
        {"Pointcloud Shapefile (.shp)", FT::POINTCLOUD_SHAPEFILE},
        {"Profile Shapefile (.shp)", FT::PROFILE_SHAPEFILE},
        {"Wavefront OBJ (.obj)", FT::OBJ},
        {"SEG-Y (revision 2.0) (.sgy)", FT::SEGY},
        {"gLTF (v2.0) (.glb)", FT::GLB},
        {"KML/COLLADA (Keyhole Markup XML v2.2) (.kml,.dae)", FT::KML},
        {"IFC (v4.2) (.ifc)", FT::IFC},
        {"RESQML (v2.0) (.epc)", FT::RESQML},
        {"3DTiles (v1.1) (.glb)", FT::TILES3D},
        {"GeoTIFF (.tif)", FT::GEOTIFF},
        {"Stereolithography STL (.stl)", FT::STL},
        {"AutoCAD DXF (.dxf)", FT::DXF},
    };
    for (const auto& [text, type] : formats) combobox_SaveFileType->addItem(tr(text), type);
    combobox_SaveFileType->model()->sort(0, Qt::AscendingOrder);
    // The first format inserted (GOCAD) stays the current one.
    combobox_SaveFileType->setCurrentIndex(combobox_SaveFileType->findData(int(FT::GOCAD)));
}

void SelectionWidget::setupSlots() {
    connect(toolButton_hideShowOption, &QToolButton::clicked, this, &SelectionWidget::toggleHideShowOptions);
    connect(toolButton_getSelectedFeature, &QToolButton::clicked, this, &SelectionWidget::DownloadClicked);
    connect(pushButton_createSnapshot, &QPushButton::clicked, this, &SelectionWidget::CreateSnapshotClicked);
    connect(cbx_doLock, &QCheckBox::toggled, this, &SelectionWidget::toggleDownloadForEdit);
    connect(cbx_filterInside, &QCheckBox::toggled, this, &SelectionWidget::toggleInBoxFilter);
    connect(cbx_transform, &QCheckBox::toggled, this, &SelectionWidget::toggleRequestSRS);
    connect(cbx_transform, &QCheckBox::toggled, btn_srs, &QToolButton::setEnabled);
    connect(cbx_transform, &QCheckBox::toggled, label_iconSRStransform, &QLabel::setEnabled);
    connect(cbx_transform, &QCheckBox::toggled, edt_srs, &QLineEdit::setEnabled);
    connect(btn_srs, &QToolButton::clicked, this, &SelectionWidget::SetRequestSRSFromDialog);
    connect(btn_clearGlobalSelection, &QPushButton::clicked, this, [] {
        if (auto* model = Catalog::getInstance()->getFeatureSelectionModel()) model->clear();
    });
    connect(combobox_SaveFileType, qOverload<int>(&QComboBox::currentIndexChanged), this, &SelectionWidget::fileTypeChanged);
    fileTypeChanged();
    connect(stackedWidget, &QStackedWidget::currentChanged, this, [this] {
        resizeFileSpecificOptionsToCurrent();
        stackedWidget->update();
    });
    connect(groupBoxTiling, &QGroupBox::toggled, this, &SelectionWidget::setTilingWidgetContentVisible);
    connect(groupBoxSimplifcation, &QGroupBox::toggled, this, &SelectionWidget::setSimplificationWidgetContentVisible);
}

void SelectionWidget::fileTypeChanged() {
    const int format = combobox_SaveFileType->currentData(Qt::UserRole).toInt();
    groupBoxFileTypeSpecificOptions->hide();
    QWidget* page = nullptr;
    switch (format) {
    case FT::GOCAD:
        page = gocadOptions;
        checkBoxGocadWriteAttributes->setChecked(false);
        checkBoxOneFilePerPart->setChecked(false);
        break;
    case FT::OBJ:
        page = objOptions;
        checkBoxWriteNormals->setChecked(true);
        comboBoxObjUpAxis->setCurrentIndex(0);
        comboBoxObjHandedness->setCurrentIndex(0);
        break;
    case FT::SEGY:
        page = segyOptions;
        cbx_write_original_segy_header->setChecked(false);
        break;
    case FT::GLB:
        page = gltfOptions;
        checkBoxWriteNormals_3->setChecked(true);
        break;
    case FT::KML:
        page = kmlOptions;
        lineEditKmlSrs->clear();
        lineEditKmlGeoidSource->setText(QLatin1String(kGeoidSource));
        lineEditKmlGeoidTarget->setText(QLatin1String(kGeoidTarget));
        doubleSpinBoxSemiMajor->setValue(6378137);
        doubleSpinBoxSemiMinor->setValue(6356752.3142);
        groupBoxKmlSrs->setChecked(false);
        groupBoxKmlGeoid->setChecked(true);
        groupBoxKmlSemiMajor->setChecked(false);
        groupBoxKmlSemiMinor->setChecked(false);
        break;
    case FT::TILES3D:
        page = tiles3dOptions;
        spinBoxLodTilingThreshold->setValue(20000);
        spinBoxLodMaxLevels->setValue(4);
        checkBoxWriteNormals_2->setChecked(true);
        break;
    default: break;
    }
    if (page) {
        groupBoxFileTypeSpecificOptions->show();
        stackedWidget->setCurrentWidget(page);
    }
    const bool combinable = format == FT::TILES3D || format == FT::IFC || format == FT::GEOPACKAGE || format == FT::SHAPEFILE;
    checkBoxCombine->setVisible(combinable);
    checkBoxCombine->setChecked(false);
}

bool SelectionWidget::selectFileType(int fileType) {
    const int index = combobox_SaveFileType->findData(fileType);
    if (index < 0) return false;
    combobox_SaveFileType->setCurrentIndex(index);
    return true;
}

SelectionWidget::DownloadOptions SelectionWidget::getDownloadOptions() {
    DownloadOptions options;
    options.insideSpatialFilterArea = cbx_filterInside->isChecked();
    options.lock = cbx_doLock->isChecked();
    options.format = combobox_SaveFileType->currentData(Qt::UserRole).toInt();
    ClientUtils::WriterOptions writer;
    // The page counts only while the file-type group is shown; its options go by name.
    QWidget* page = groupBoxFileTypeSpecificOptions->isHidden() ? nullptr : stackedWidget->currentWidget();
    auto& set = writer.options;
    auto flag = [](bool on) { return std::string(on ? "true" : "false"); };
    if (page == segyOptions) {
        set["write_original_segy_header"] = flag(cbx_write_original_segy_header->isChecked());
    } else if (page == objOptions) {
        set["write_normals"] = flag(checkBoxWriteNormals->isChecked());
        set["up_axis"] = std::to_string(comboBoxObjUpAxis->currentIndex());
        set["handedness"] = std::to_string(comboBoxObjHandedness->currentIndex());
    } else if (page == kmlOptions) {
        if (groupBoxKmlSrs->isChecked()) set["global_srs"] = lineEditKmlSrs->text().trimmed().toStdString();
        if (groupBoxKmlGeoid->isChecked()) {
            set["geoid_source_srs"] = lineEditKmlGeoidSource->text().trimmed().toStdString();
            set["geoid_target_srs"] = lineEditKmlGeoidTarget->text().trimmed().toStdString();
        }
        if (groupBoxKmlSemiMajor->isChecked()) set["semi_major_axis"] = numberText(doubleSpinBoxSemiMajor->value());
        if (groupBoxKmlSemiMinor->isChecked()) set["semi_minor_axis"] = numberText(doubleSpinBoxSemiMinor->value());
    } else if (page == tiles3dOptions) {
        set["tiling_threshold"] = std::to_string(std::int64_t(spinBoxLodTilingThreshold->value()));
        set["max_levels"] = std::to_string(std::uint8_t(spinBoxLodMaxLevels->value()));
        set["write_normals"] = flag(checkBoxWriteNormals_2->isChecked());
    } else if (page == gltfOptions) {
        set["write_normals"] = flag(checkBoxWriteNormals_3->isChecked());
    } else if (page == gocadOptions) {
        set["write_attributes"] = flag(checkBoxGocadWriteAttributes->isChecked());
        set["one_file_per_part"] = flag(checkBoxOneFilePerPart->isChecked());
    }
    try {
        writer.format = ClientUtils::FileTypeToRequestFormat(options.format);
    } catch (const ex::KYRRuntimeException&) {
        // Formats without a request format keep the default; the download refuses them itself.
    }
    options.writerOptions = writer;
    options.oneFilePerFeatureClass = !checkBoxCombine->isHidden() && checkBoxCombine->isChecked();
    options.writeObjectArchive = checkBoxWriteObjectArchive->isChecked();
    options.writeSessionArchive = checkBoxWriteSessionArchive->isChecked();
    if (m_requestSrs && m_requestSrs->getKind() != Geometry::SRS::None) options.targetSrs = m_requestSrs;
    if (groupBoxTiling->isChecked()) {
        ClientUtils::TilingParameters tiling;
        tiling.xOrigin = dsbTilingX->value();
        tiling.yOrigin = dsbTilingY->value();
        tiling.xSize = dsbTilingWidth->value();
        tiling.ySize = dsbTilingHeight->value();
        options.tiling = tiling;
    }
    if (groupBoxSimplifcation->isChecked()) {
        ClientUtils::MeshSimplificationParameters simplification;
        simplification.targetRatio = doubleSpinBoxSimplificationRatio->value() / 100.0;
        simplification.keepBorder = checkBoxSimplificationKeepBorder->isChecked();
        options.simplification = simplification;
    }
    return options;
}

bool SelectionWidget::validateDownloadOptionInput() {
    auto refuse = [this](const char* title, const char* text) {
        askUser(QMessageBox::Critical, this, QString::fromLatin1(title), QString::fromLatin1(text), QMessageBox::Ok);
        return false;
    };
    if (cbx_doLock->isChecked() && !checkBoxWriteObjectArchive->isChecked() && !checkBoxWriteSessionArchive->isChecked())
        return refuse("Missing XML Archive", "With lock, writing an XML Archive is required.");
    if (!groupBoxFileTypeSpecificOptions->isHidden() && stackedWidget->currentWidget() == kmlOptions) {
        if (groupBoxKmlSrs->isChecked() && lineEditKmlSrs->text().trimmed().isEmpty())
            return refuse("Missing KML SRS", "Missing KML Global SRS.");
        if (groupBoxKmlGeoid->isChecked() && lineEditKmlGeoidSource->text().trimmed().isEmpty())
            return refuse("Missing KML SRS", "Missing KML Geoid Source SRS.");
        if (groupBoxKmlGeoid->isChecked() && lineEditKmlGeoidTarget->text().trimmed().isEmpty())
            return refuse("Missing KML SRS", "Missing KML Geoid Target SRS.");
    }
    return true;
}

void SelectionWidget::setWriteArchiveOptionsFromGlobalSettings() {
    auto* catalog = Catalog::getInstance();
    checkBoxWriteObjectArchive->setChecked(!catalog->getSuppressWritingObjectArchives());
    checkBoxWriteSessionArchive->setChecked(!catalog->getSuppressWritingSessionArchives());
}

void SelectionWidget::toggleDownloadForEdit(bool doLock) {
    toolButton_getSelectedFeature->setIcon(resourceIcon(doLock ? "database_edit.png" : "database_view.png"));
    if (!doLock) return;
    auto noArchive = [this] { return !checkBoxWriteObjectArchive->isChecked() && !checkBoxWriteSessionArchive->isChecked(); };
    if (noArchive()) setWriteArchiveOptionsFromGlobalSettings();
    if (noArchive()) checkBoxWriteSessionArchive->setChecked(true);
}

void SelectionWidget::toggleInBoxFilter(bool doFilter) {
    if (doFilter) emit InsideSpatialFilterAreaActivated();
}

void SelectionWidget::toggleRequestSRS(bool) { SetRequestSRS(Geometry::SRS::EmptySRS()); }

namespace {
// The catalog's SRS list; an empty one before a connection has loaded it.
Geometry::SRSItemDescListPtr srsListOrEmpty() {
    try {
        return Catalog::getInstance()->getSrsList();
    } catch (const ex::KYRRuntimeException&) {
        return boost::make_shared<Geometry::SRSItemDescList>();
    }
}
}  // namespace

void SelectionWidget::SetRequestSRSFromDialog() {
    SRSTableDialog dialog(this);
    dialog.mainwidget()->setSRSList(srsListOrEmpty());
    if (execDialog(dialog) != QDialog::Accepted) return;
    const auto selected = dialog.getselectedSRS();
    SetRequestSRS(selected ? Geometry::SRS::FromRef(selected->getRef()) : Geometry::SRS::EmptySRS());
}

void SelectionWidget::SetRequestSRS(Geometry::SRSPtr srs) {
    m_requestSrs = Geometry::SRS::SafePtr(srs);
    const auto list = srsListOrEmpty();
    edt_srs->setText(RenderSRSDescription(m_requestSrs.get(), list.get()));
}

void SelectionWidget::toggleDownloadButtonEnabled(bool enabled) { toolButton_getSelectedFeature->setEnabled(enabled); }

void SelectionWidget::toggleClearGlobalSelectionButton(bool enabled) { btn_clearGlobalSelection->setEnabled(enabled); }

void SelectionWidget::toggleCreateSnapshotButton(bool enabled) {
    pushButton_createSnapshot->setEnabled(enabled);
    pushButton_createSnapshot->setToolTip(
        enabled ? tr("<font>Create a Snapshot of the Features in the Global Selection. The Snapshot will create a new "
                     "Feature Class for the Snapshot Features that is a copy of the original Feature Class. The Features "
                     "will be affected by the settings defined by \"Inside an Area\".</font>")
                : tr("Only available with a single selected Feature Class."));
}

void SelectionWidget::toggleHideShowOptions() {
    if (toolButton_hideShowOption->arrowType() == Qt::RightArrow) {
        scrollAreaOptions->show();
        toolButton_hideShowOption->setArrowType(Qt::DownArrow);
    } else {
        scrollAreaOptions->hide();
        toolButton_hideShowOption->setArrowType(Qt::RightArrow);
    }
}

FeatureSelectionModel* SelectionWidget::featureSelectionModel() const {
    auto* model = qobject_cast<FeatureSelectionModel*>(m_proxy->sourceModel());
    if (!model) throw ex::KYRRuntimeException("invalid pointer", 1);
    return model;
}

void SelectionWidget::setSelectionModel(FeatureSelectionModel* model) {
    if (m_proxy->sourceModel() == model && model) return;
    if (auto* previous = m_proxy->sourceModel()) disconnect(previous, nullptr, this, nullptr);
    m_proxy->setSourceModel(model);
    selectionTable->setModel(m_proxy);
    m_proxy->setSortCaseSensitivity(Catalog::getInstance()->getSortCaseSensitive() ? Qt::CaseSensitive : Qt::CaseInsensitive);
    m_proxy->sort(0, Qt::AscendingOrder);
    if (model) {
        connect(model, &QAbstractItemModel::modelReset, this, &SelectionWidget::selectionChanged);
        connect(model, &FeatureSelectionModel::FeatureCheckStateChanged, this, &SelectionWidget::selectionChanged);
    }
    selectionChanged();
}

void SelectionWidget::selectionChanged() {
    auto* model = qobject_cast<FeatureSelectionModel*>(m_proxy->sourceModel());
    const bool any = model && model->rowCount() > 0;
    toggleDownloadButtonEnabled(any);
    toggleClearGlobalSelectionButton(any);
}

void SelectionWidget::resizeFileSpecificOptionsToCurrent() {
    QWidget* current = stackedWidget->currentWidget();
    if (!current) return;
    for (int i = 0; i < stackedWidget->count(); ++i)
        stackedWidget->widget(i)->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    current->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    current->resize(current->sizeHint());
    stackedWidget->resize(stackedWidget->sizeHint());
    stackedWidget->adjustSize();
}

void SelectionWidget::setTilingWidgetContentVisible(bool visible) {
    for (auto* child : groupBoxTiling->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) child->setVisible(visible);
}

void SelectionWidget::setSimplificationWidgetContentVisible(bool visible) {
    for (auto* child : groupBoxSimplifcation->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        child->setVisible(visible);
}

void SelectionWidget::ShowContextMenu(const QPoint& pos) {
    const QPoint inView = selectionTable->viewport()->mapFrom(this, pos);
    const QModelIndex proxyIndex = selectionTable->indexAt(inView);
    if (!proxyIndex.isValid()) return;
    const QModelIndex source = m_proxy->mapToSource(proxyIndex);
    FeatureDescItem* item = nullptr;
    try {
        auto* selection = featureSelectionModel();
        const auto features = selection->getFeatures();
        if (!features || source.row() < 0 || std::size_t(source.row()) >= features->size())
            throw ex::KYRRuntimeException("invalid pointer", 1);
        item = Catalog::getInstance()->getFeatureModel()->FeatureToItem(*features->at(std::size_t(source.row())));
        if (!item) throw ex::KYRRuntimeException("invalid pointer", 1);
    } catch (const ex::KYRRuntimeException& e) {
        Utils::Console::SendError(e.what());
        return;
    }
    QMenu menu(this);
    QAction* action = menu.addAction(tr("Simplex Property Selection for Download"));
    connect(action, &QAction::triggered, this, [this, item] { editSimplexPropertySelection(item); });
    menu.exec(mapToGlobal(pos));
}

void SelectionWidget::editSimplexPropertySelection(FeatureDescItem* item) {
    if (!item) return;
    auto* model = Catalog::getInstance()->getFeatureModel();
    const auto detailed = model ? model->GetDetailedDesc(item->getFeatureClassDesc()) : ClientUtils::FeatureClassDetailedDescPtr();
    if (!detailed) {
        Utils::Console::SendError("The feature class of " + item->getFeatureDesc().getName() + " is not known.");
        return;
    }
    editSimplexPropertySelection(item, *detailed);
}

void SelectionWidget::editSimplexPropertySelection(FeatureDescItem* item, const ClientUtils::FeatureClassDetailedDesc& featureClass) {
    const auto* detailed = &featureClass;
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("dialog_simplexPropertySelection"));
    dialog.setSizeGripEnabled(true);
    dialog.setWindowTitle(tr("Simplex Property Selection for Download"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* list = named(new QListWidget(&dialog), "listWidget");
    auto* selectAll = named(new QPushButton(resourceIcon("select_all.png"), tr("Select All"), &dialog), "pushButtonSelectAll");
    auto* clear = named(new QPushButton(resourceIcon("select_clear.png"), tr("Clear Selection"), &dialog), "pushButtonClearSelection");
    selectAll->setAutoDefault(false);
    clear->setAutoDefault(false);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    auto* row = new QHBoxLayout();
    row->addWidget(selectAll);
    row->addWidget(clear);
    layout->addWidget(list);
    layout->addLayout(row);
    layout->addWidget(buttons);

    const auto current = item->getSimplexSelection();
    for (const auto& [name, property] : detailed->getSimplexProperties()) {
        if (!property) continue;
        auto* entry = new QListWidgetItem(
            QStringLiteral("%1 : %2").arg(QString::fromStdString(name), PropertyType2Str(property->type)), list);
        entry->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(property->id));
        entry->setFlags(entry->flags() & ~Qt::ItemIsUserCheckable);
        const bool checked =
            current && (current->empty() || std::find(current->begin(), current->end(), property->id) != current->end());
        entry->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    }
    connect(list, &QListWidget::itemClicked, &dialog, [](QListWidgetItem* entry) {
        entry->setCheckState(entry->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    });
    auto setAll = [list](Qt::CheckState state) {
        for (int i = 0; i < list->count(); ++i) list->item(i)->setCheckState(state);
    };
    connect(selectAll, &QPushButton::clicked, &dialog, [setAll] { setAll(Qt::Checked); });
    connect(clear, &QPushButton::clicked, &dialog, [setAll] { setAll(Qt::Unchecked); });
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (execDialog(dialog) != QDialog::Accepted) return;
    std::vector<ClientUtils::Id> ids;
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->checkState() == Qt::Checked) ids.push_back(list->item(i)->data(Qt::UserRole).toLongLong());
    if (ids.empty() && isGridType(detailed->getGeomtype())) {
        askUser(QMessageBox::Critical, this, tr("Simplex Property Selection Error"),
                tr("Could not apply Simplex Property Selection.\n\nGrid geometries require at least one selected "
                   "property!"));
        return;
    }
    if (ids.empty()) item->setSimplexSelection(std::nullopt);
    else if (int(ids.size()) == list->count()) item->setSimplexSelection(std::vector<ClientUtils::Id>{});
    else item->setSimplexSelection(ids);
}

}  // namespace KYR::ClientGUI
