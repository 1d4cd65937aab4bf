/*
 * Drives the download panel: it lists the selected features, offers the file formats that fit
 * them, and gathers the user's settings into one DownloadOptions value. Control starts at the
 * selection model: a reset or a check change runs selectionChanged, which rebuilds the format
 * list, and a change of format runs fileTypeChanged, which shows that format's option page with
 * default values. The widgets themselves hold most of the state, so validateDownloadOptionInput
 * and getDownloadOptions read them directly and must agree on which page counts. The request SRS
 * is kept apart in m_requestSrs, with a text field that mirrors it. A context menu on a selected
 * feature opens a dialog that picks which of its simplex properties are downloaded.
 */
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
#include <QSignalBlocker>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <boost/make_shared.hpp>

#include <charconv>
#include <set>

namespace KYR::ClientGUI {

using FT = Geometry::IFileSerialisable;
namespace ex = KYR::exceptions;

namespace {

QIcon resourceIcon(const char* name) { return QIcon(QStringLiteral(":/images/resources/") + QLatin1String(name)); }

// Defaults that fileTypeChanged writes back into the two KML geoid fields each time KML becomes
// the current format.
const char* const kGeoidSource = "+proj=longlat +a=6378137.0 +rf=298.257223563 +no_defs +type=crs";
const char* const kGeoidTarget = "+proj=longlat +vunits=m +step +geoidgrids=egm96_15.gtx";

// Hands back the same pointer, so a widget can be created and given its object name in one
// expression.
template <typename T>
T* named(T* widget, const char* name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// Tells chooseSimplexSelection for which geometries an empty property choice has to be refused.
bool isGridType(Geometry::GeometryTypes type) {
    using G = Geometry::GeometryTypes;
    return type == G::Voxet || type == G::SGrid || type == G::ElevationGrid || type == G::Segy3D;
}

// std::to_chars writes the shortest text that reads back as the same double and ignores the
// locale, so the decimal sign is a point on every system: 6378137.0 gives "6378137" and
// 6356752.3142 gives "6356752.3142". A failed conversion gives an empty string.
std::string numberText(double value) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : std::string();
}

}  // namespace

// The order matters. setupUi creates the widgets the rest relies on, and the format list is filled
// before setupSlots connects it, so filling it does not run fileTypeChanged for each change of
// index. The proxy has no source model until setSelectionModel is called.
SelectionWidget::SelectionWidget(QWidget* parent) : QWidget(parent), m_requestSrs(Geometry::SRS::EmptySRS()) {
    setupUi(this);
    setupSaveAsDropdown();
    setupSlots();
    selectionTable->setSelectionMode(QAbstractItemView::ExtendedSelection);
    scrollAreaOptions->hide();
    // The toggled signals report changes only, so the starting visibility of both groups' contents
    // is set by hand.
    setTilingWidgetContentVisible(false);
    setSimplificationWidgetContentVisible(false);
    setContextMenuPolicy(Qt::CustomContextMenu);
    checkBoxCombine->hide();
    m_proxy = new FeatureSelectionCustomSortProxyModel(this);
    m_proxy->setDynamicSortFilter(true);
    m_proxy->setFilterRole(Qt::UserRole);
    connect(this, &QWidget::customContextMenuRequested, this, &SelectionWidget::ShowContextMenu);
    // The first page was chosen inside setupSlots before currentChanged was connected, so its size
    // has to be fitted here once.
    resizeFileSpecificOptionsToCurrent();
}

namespace {

// The formats of the download list. `listed` formats are offered while nothing is selected; the
// others only once a selected class is of a kind their writer takes.
struct DownloadFormat {
    // Label of the entry, passed through tr() when it is added. The list is sorted by this text,
    // so the order of the table does not show.
    const char* text;
    // Stored as the item's data. Code finds and reads a format by this value and not by its row,
    // which changes with sorting and with the selection.
    int type;
    bool listed;
};
const DownloadFormat kDownloadFormats[] = {
    {"GOCAD ASCII (.vs,.pl,.ts,.so,.vo,.sg)", FT::GOCAD, true},
    {"OGC Simple Feature Standard Text (.wkt)", FT::WKT, true},
    {"Simple Feature Standard addon (.sfsp)", FT::SFSP, true},
    {"Paraview VTK (Legacy Binary) (.vtk)", FT::VTK, true},
    {"ISATIS ASCII Grid (.hd)", FT::ISATIS, true},
    {"I3S SLPK (Indexed 3D Scene Layers v1.6) (.slpk)", FT::SLPK, true},
    {"Geopackage (.gpkg)", FT::GEOPACKAGE, true},
    {"Shapefile (.shp)", FT::SHAPEFILE, true},
    {"Pointcloud Shapefile (.shp)", FT::POINTCLOUD_SHAPEFILE, true},
    {"Profile Shapefile (.shp)", FT::PROFILE_SHAPEFILE, true},
    {"Wavefront OBJ (.obj)", FT::OBJ, true},
    {"SEG-Y (revision 2.0) (.sgy)", FT::SEGY, true},
    {"gLTF (v2.0) (.glb)", FT::GLB, true},
    {"KML/COLLADA (Keyhole Markup XML v2.2) (.kml,.dae)", FT::KML, true},
    {"IFC (v4.2) (.ifc)", FT::IFC, true},
    {"RESQML (v2.0) (.epc)", FT::RESQML, true},
    {"3DTiles (v1.1) (.glb)", FT::TILES3D, true},
    {"GeoTIFF (.tif)", FT::GEOTIFF, true},
    {"Stereolithography STL (.stl)", FT::STL, true},
    {"AutoCAD DXF (.dxf)", FT::DXF, true},
    {"NetCDF (v4) (.nc)", FT::NETCDF, false},
};

}  // namespace

// Fills the list with the formats for an empty selection; offerFormatsFor replaces it once classes
// are selected.
void SelectionWidget::setupSaveAsDropdown() {
    combobox_SaveFileType->clear();
    for (const auto& format : kDownloadFormats)
        if (format.listed) combobox_SaveFileType->addItem(tr(format.text), format.type);
    combobox_SaveFileType->model()->sort(0, Qt::AscendingOrder);
    // The first format inserted (GOCAD) stays the current one.
    combobox_SaveFileType->setCurrentIndex(combobox_SaveFileType->findData(int(FT::GOCAD)));
}

// Offers the union over the classes: a format appears as soon as one class suits its writer, even
// if the others do not. Null classes are skipped. With no classes the `listed` formats are
// offered.
void SelectionWidget::offerFormatsFor(const std::vector<ClientUtils::FeatureClassDescPtr>& classes) {
    std::set<int> offered;
    for (const auto& format : kDownloadFormats) {
        if (classes.empty()) {
            if (format.listed) offered.insert(format.type);
            continue;
        }
        for (const auto& cls : classes)
            if (cls && FileTypeSupportsGeometry(format.type, cls->getGeomtype(), cls->getTags())) offered.insert(format.type);
    }
    auto* combo = combobox_SaveFileType;
    std::set<int> shown;
    for (int i = 0; i < combo->count(); ++i) shown.insert(combo->itemData(i).toInt());
    // An unchanged set must leave the combo box alone, since this runs at each check change in the
    // selection and a rebuild would be wasted work.
    if (shown == offered) return;
    const int current = combo->currentData().toInt();
    {
        // The options of the current format stay as set when it is still offered.
        const QSignalBlocker blocker(combo);
        // Clearing and refilling moves the current index several times. With signals let through,
        // each move would run fileTypeChanged and reset the options the user has set.
        combo->clear();
        for (const auto& format : kDownloadFormats)
            if (offered.count(format.type)) combo->addItem(tr(format.text), format.type);
        combo->model()->sort(0, Qt::AscendingOrder);
        const int kept = combo->findData(current);
        combo->setCurrentIndex(kept >= 0 ? kept : combo->findData(int(FT::GOCAD)));
    }
    // The signals were blocked, so the page is updated by hand, and only if the format really
    // changed. Example: NetCDF is current and the selection is cleared. NetCDF is not `listed`, so
    // findData gives -1, GOCAD becomes current, and its page is shown with defaults.
    if (combo->currentData().toInt() != current) fileTypeChanged();
}

void SelectionWidget::setupSlots() {
    connect(toolButton_hideShowOption, &QToolButton::clicked, this, &SelectionWidget::toggleHideShowOptions);
    connect(toolButton_getSelectedFeature, &QToolButton::clicked, this, &SelectionWidget::DownloadClicked);
    connect(pushButton_createSnapshot, &QPushButton::clicked, this, &SelectionWidget::CreateSnapshotClicked);
    connect(cbx_doLock, &QCheckBox::toggled, this, &SelectionWidget::toggleDownloadForEdit);
    connect(cbx_filterInside, &QCheckBox::toggled, this, &SelectionWidget::toggleInBoxFilter);
    // Turning the transform on or off also resets the SRS through toggleRequestSRS; the three
    // connections after this one just enable or disable the input widgets.
    connect(cbx_transform, &QCheckBox::toggled, this, &SelectionWidget::toggleRequestSRS);
    connect(cbx_transform, &QCheckBox::toggled, btn_srs, &QToolButton::setEnabled);
    connect(cbx_transform, &QCheckBox::toggled, label_iconSRStransform, &QLabel::setEnabled);
    connect(cbx_transform, &QCheckBox::toggled, edt_srs, &QLineEdit::setEnabled);
    connect(btn_srs, &QToolButton::clicked, this, &SelectionWidget::SetRequestSRSFromDialog);
    // The button empties the catalog's selection model, which is asked for at each click because
    // it may be null.
    connect(btn_clearGlobalSelection, &QPushButton::clicked, this, [] {
        if (auto* model = Catalog::getInstance()->getFeatureSelectionModel()) model->clear();
    });
    connect(combobox_SaveFileType, qOverload<int>(&QComboBox::currentIndexChanged), this, &SelectionWidget::fileTypeChanged);
    // The current format was set before the connection above existed, so its page is brought up
    // here.
    fileTypeChanged();
    connect(stackedWidget, &QStackedWidget::currentChanged, this, [this] {
        resizeFileSpecificOptionsToCurrent();
        stackedWidget->update();
    });
    connect(groupBoxTiling, &QGroupBox::toggled, this, &SelectionWidget::setTilingWidgetContentVisible);
    connect(groupBoxSimplifcation, &QGroupBox::toggled, this, &SelectionWidget::setSimplificationWidgetContentVisible);
}

// Puts the options of the new format back to their defaults, so values typed for a format are lost
// after switching to another and back. A format without a page leaves the stack on its earlier
// page and just hides the group, which is why readers of the page must check the group first.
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
        // Of the four KML groups only the geoid one starts checked, so by default a request
        // carries the two geoid keys and leaves out the global SRS and both axes.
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
    // The combine box is offered for these four formats alone and is unchecked at each change of
    // format, so a tick does not carry over to the next one.
    const bool combinable = format == FT::TILES3D || format == FT::IFC || format == FT::GEOPACKAGE || format == FT::SHAPEFILE;
    checkBoxCombine->setVisible(combinable);
    checkBoxCombine->setChecked(false);
}

// Returns false, with nothing changed, when the format is not in the list at the moment; NetCDF,
// for instance, is absent while nothing is selected. Choosing the format that is already current
// emits no signal, so its options keep their values.
bool SelectionWidget::selectFileType(int fileType) {
    const int index = combobox_SaveFileType->findData(fileType);
    if (index < 0) return false;
    combobox_SaveFileType->setCurrentIndex(index);
    return true;
}

// Takes a snapshot of the widgets without checking them; missing KML fields and a lock without an
// archive are caught by validateDownloadOptionInput. Tiling, simplification and target SRS are
// assigned only when they are in use.
SelectionWidget::DownloadOptions SelectionWidget::getDownloadOptions() {
    DownloadOptions options;
    options.insideSpatialFilterArea = cbx_filterInside->isChecked();
    options.lock = cbx_doLock->isChecked();
    options.format = combobox_SaveFileType->currentData(Qt::UserRole).toInt();
    ClientUtils::WriterOptions writer;
    // The page counts only while the file-type group is shown; its options go by name.
    QWidget* page = groupBoxFileTypeSpecificOptions->isHidden() ? nullptr : stackedWidget->currentWidget();
    // Refers into `writer`, so the entries below land in the value that is copied to the options
    // further down.
    auto& set = writer.options;
    auto flag = [](bool on) { return std::string(on ? "true" : "false"); };
    if (page == segyOptions) {
        set["write_original_segy_header"] = flag(cbx_write_original_segy_header->isChecked());
    } else if (page == objOptions) {
        set["write_normals"] = flag(checkBoxWriteNormals->isChecked());
        // The row number itself is sent, here and for the handedness. The order of the entries in
        // both combo boxes is therefore part of the request and must not change on its own.
        set["up_axis"] = std::to_string(comboBoxObjUpAxis->currentIndex());
        set["handedness"] = std::to_string(comboBoxObjHandedness->currentIndex());
    } else if (page == kmlOptions) {
        // An unchecked group adds no key at all, which differs from sending an empty value.
        if (groupBoxKmlSrs->isChecked()) set["global_srs"] = lineEditKmlSrs->text().trimmed().toStdString();
        if (groupBoxKmlGeoid->isChecked()) {
            set["geoid_source_srs"] = lineEditKmlGeoidSource->text().trimmed().toStdString();
            set["geoid_target_srs"] = lineEditKmlGeoidTarget->text().trimmed().toStdString();
        }
        if (groupBoxKmlSemiMajor->isChecked()) set["semi_major_axis"] = numberText(doubleSpinBoxSemiMajor->value());
        if (groupBoxKmlSemiMinor->isChecked()) set["semi_minor_axis"] = numberText(doubleSpinBoxSemiMinor->value());
    } else if (page == tiles3dOptions) {
        set["tiling_threshold"] = std::to_string(std::int64_t(spinBoxLodTilingThreshold->value()));
        // std::to_string promotes the 8-bit value to int, so 4 becomes "4" and not a character.
        // The cast keeps eight bits, so the spin box has to stay within 0 to 255.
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
    // Assigned after both the option map and the format are filled in; a change made to `writer`
    // below this point would not reach the result.
    options.writerOptions = writer;
    // isHidden() looks at the box's own state, set by fileTypeChanged. isVisible() would also be
    // false while a parent is hidden, such as a collapsed options area, and the tick would be
    // lost.
    options.oneFilePerFeatureClass = !checkBoxCombine->isHidden() && checkBoxCombine->isChecked();
    options.writeObjectArchive = checkBoxWriteObjectArchive->isChecked();
    options.writeSessionArchive = checkBoxWriteSessionArchive->isChecked();
    // A request SRS of kind None leaves targetSrs unset.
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
        // The field holds a percentage and the request a fraction: 25 becomes 0.25.
        simplification.targetRatio = doubleSpinBoxSimplificationRatio->value() / 100.0;
        simplification.keepBorder = checkBoxSimplificationKeepBorder->isChecked();
        options.simplification = simplification;
    }
    return options;
}

// Stops at the first problem, shows it and returns false. Text is trimmed as in
// getDownloadOptions, so a field with nothing but blanks counts as missing. Only the fields of
// checked groups are tested, because the others are not sent.
bool SelectionWidget::validateDownloadOptionInput() {
    auto refuse = [this](const char* title, const char* text) {
        askUser(QMessageBox::Critical, this, QString::fromLatin1(title), QString::fromLatin1(text), QMessageBox::Ok);
        return false;
    };
    // toggleDownloadForEdit ticks an archive when the lock is set, but the user can untick it
    // afterwards, so the rule is tested again here.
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

// The catalog stores whether archives are suppressed while the boxes say whether they are written,
// hence the negation.
void SelectionWidget::setWriteArchiveOptionsFromGlobalSettings() {
    auto* catalog = Catalog::getInstance();
    checkBoxWriteObjectArchive->setChecked(!catalog->getSuppressWritingObjectArchives());
    checkBoxWriteSessionArchive->setChecked(!catalog->getSuppressWritingSessionArchives());
}

// Locking needs at least one archive. If neither box is ticked the global settings are tried
// first, and if those suppress both kinds the session archive is ticked anyway. A box the user had
// already ticked is left as it is, and unlocking changes only the icon.
void SelectionWidget::toggleDownloadForEdit(bool doLock) {
    toolButton_getSelectedFeature->setIcon(resourceIcon(doLock ? "database_edit.png" : "database_view.png"));
    if (!doLock) return;
    // Reads the boxes anew at each call; the second call has to see what the global settings have
    // just changed.
    auto noArchive = [this] { return !checkBoxWriteObjectArchive->isChecked() && !checkBoxWriteSessionArchive->isChecked(); };
    if (noArchive()) setWriteArchiveOptionsFromGlobalSettings();
    if (noArchive()) checkBoxWriteSessionArchive->setChecked(true);
}

void SelectionWidget::toggleInBoxFilter(bool doFilter) {
    if (doFilter) emit InsideSpatialFilterAreaActivated();
}

// Both directions drop the chosen SRS: switching on starts without one, and switching off must not
// leave an old one behind for getDownloadOptions to send.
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

// Cancelling keeps the current SRS, while accepting with no row selected clears it.
void SelectionWidget::SetRequestSRSFromDialog() {
    SRSTableDialog dialog(this);
    dialog.mainwidget()->setSRSList(srsListOrEmpty());
    if (execDialog(dialog) != QDialog::Accepted) return;
    const auto selected = dialog.getselectedSRS();
    SetRequestSRS(selected ? Geometry::SRS::FromRef(selected->getRef()) : Geometry::SRS::EmptySRS());
}

// Sets the stored SRS and its description together, so the text on display matches what
// getDownloadOptions reads.
void SelectionWidget::SetRequestSRS(Geometry::SRSPtr srs) {
    m_requestSrs = Geometry::SRS::SafePtr(srs);
    const auto list = srsListOrEmpty();
    edt_srs->setText(RenderSRSDescription(m_requestSrs.get(), list.get()));
}

void SelectionWidget::toggleDownloadButtonEnabled(bool enabled) { toolButton_getSelectedFeature->setEnabled(enabled); }

void SelectionWidget::toggleClearGlobalSelectionButton(bool enabled) { btn_clearGlobalSelection->setEnabled(enabled); }

// Unlike the download and clear buttons, this one is not updated by selectionChanged.
void SelectionWidget::toggleCreateSnapshotButton(bool enabled) {
    pushButton_createSnapshot->setEnabled(enabled);
    pushButton_createSnapshot->setToolTip(
        enabled ? tr("<font>Create a Snapshot of the Features in the Global Selection. The Snapshot will create a new "
                     "Feature Class for the Snapshot Features that is a copy of the original Feature Class. The Features "
                     "will be affected by the settings defined by \"Inside an Area\".</font>")
                : tr("Only available with a single selected Feature Class."));
}

// The arrow is the record of the state: right means collapsed, down means open. The constructor
// hides the area, so the button has to start with a right arrow, or the first click would turn the
// arrow without showing anything.
void SelectionWidget::toggleHideShowOptions() {
    if (toolButton_hideShowOption->arrowType() == Qt::RightArrow) {
        scrollAreaOptions->show();
        toolButton_hideShowOption->setArrowType(Qt::DownArrow);
    } else {
        scrollAreaOptions->hide();
        toolButton_hideShowOption->setArrowType(Qt::RightArrow);
    }
}

// For callers that cannot go on without a model: throws if none is set or if it has another type.
// selectionChanged does its own cast because having no model is a normal case there.
FeatureSelectionModel* SelectionWidget::featureSelectionModel() const {
    auto* model = qobject_cast<FeatureSelectionModel*>(m_proxy->sourceModel());
    if (!model) throw ex::KYRRuntimeException("invalid pointer", 1);
    return model;
}

// Setting the same model again does nothing, which avoids double connections. Null is let through
// each time: it detaches the old model and brings the list and buttons to their empty state.
void SelectionWidget::setSelectionModel(FeatureSelectionModel* model) {
    if (m_proxy->sourceModel() == model && model) return;
    // Without this the old model would go on triggering selectionChanged for a selection that is
    // no longer shown.
    if (auto* previous = m_proxy->sourceModel()) disconnect(previous, nullptr, this, nullptr);
    m_proxy->setSourceModel(model);
    selectionTable->setModel(m_proxy);
    // The case setting is read here, when a model is attached, and then used for the sort below.
    m_proxy->setSortCaseSensitivity(Catalog::getInstance()->getSortCaseSensitive() ? Qt::CaseSensitive : Qt::CaseInsensitive);
    m_proxy->sort(0, Qt::AscendingOrder);
    if (model) {
        connect(model, &QAbstractItemModel::modelReset, this, &SelectionWidget::selectionChanged);
        connect(model, &FeatureSelectionModel::FeatureCheckStateChanged, this, &SelectionWidget::selectionChanged);
    }
    // Attaching a model emits neither of the two signals above, so the first update is made
    // directly.
    selectionChanged();
}

void SelectionWidget::selectionChanged() {
    auto* model = qobject_cast<FeatureSelectionModel*>(m_proxy->sourceModel());
    const bool any = model && model->rowCount() > 0;
    // The list offers the formats whose writers take a kind of the selected classes.
    const auto classes = any ? model->getClasses() : ClientUtils::FeatureClassDescListPtr();
    // No model, no rows and a null class list all arrive as an empty vector, which brings back the
    // `listed` formats.
    offerFormatsFor(classes ? *classes : std::vector<ClientUtils::FeatureClassDescPtr>());
    toggleDownloadButtonEnabled(any);
    toggleClearGlobalSelectionButton(any);
}

// A stacked widget takes its size hint from the largest page but ignores pages whose policy is
// Ignored. Only the current page gets Preferred, so with pages 300 and 80 high and the second one
// current the hint is 80 and not 300.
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

// Only direct children are switched. Deeper widgets follow their parents, and setting them one by
// one would also show those that were hidden on purpose.
void SelectionWidget::setTilingWidgetContentVisible(bool visible) {
    for (auto* child : groupBoxTiling->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) child->setVisible(visible);
}

void SelectionWidget::setSimplificationWidgetContentVisible(bool visible) {
    for (auto* child : groupBoxSimplifcation->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        child->setVisible(visible);
}

// Goes from the click to a feature in steps: widget position, view position, proxy row, source
// row, geometry id. A click beside the rows opens no menu; a failed lookup is written to the
// console and opens none either.
void SelectionWidget::ShowContextMenu(const QPoint& pos) {
    const QPoint inView = selectionTable->viewport()->mapFrom(this, pos);
    const QModelIndex proxyIndex = selectionTable->indexAt(inView);
    if (!proxyIndex.isValid()) return;
    // The view is sorted and the feature list is not, so a row of the view must be mapped back
    // before it can be used as an index into getFeatures().
    const QModelIndex source = m_proxy->mapToSource(proxyIndex);
    FeatureDescItem* item = nullptr;
    try {
        auto* selection = featureSelectionModel();
        const auto features = selection->getFeatures();
        if (!features || source.row() < 0 || std::size_t(source.row()) >= features->size())
            throw ex::KYRRuntimeException("invalid pointer", 1);
        // A checked feature's class is loaded: its row is found by id, nothing is loaded.
        item = Catalog::getInstance()->getFeatureModel()->GetFeatureDescByGeometryId(
            long(features->at(std::size_t(source.row()))->getGeometryId())).get();
        if (!item) throw ex::KYRRuntimeException("invalid pointer", 1);
    } catch (const ex::KYRRuntimeException& e) {
        Utils::Console::SendError(e.what());
        return;
    }
    QMenu menu(this);
    QAction* action = menu.addAction(tr("Simplex Property Selection for Download"));
    // The menu serves events while it is open: the row is found again by its id when chosen.
    const long geometryId = long(item->getFeatureDesc().getGeometryId());
    // The error is caught inside the slot because Qt does not support exceptions that pass through
    // its signal delivery.
    connect(action, &QAction::triggered, this, [this, geometryId] {
        try {
            editSimplexPropertySelection(geometryId);
        } catch (const ex::KYRRuntimeException& e) {
            Utils::Console::SendError(e.what());
        }
    });
    // Blocks until the menu closes, so the menu on the stack outlives its action. The position is
    // relative to this widget, hence the mapping from here and not from the table.
    menu.exec(mapToGlobal(pos));
}

// Looks the feature up, asks the user, then looks it up again by id before storing the choice. The
// inner block releases the item before the dialog opens; only copies of the name, the class
// description and the current selection are kept. An unknown id at the start ends the call
// silently.
void SelectionWidget::editSimplexPropertySelection(long geometryId) {
    auto* model = Catalog::getInstance()->getFeatureModel();
    ClientUtils::FeatureClassDetailedDescPtr detailed;
    SimplexSelection current;
    std::string name;
    {
        const auto item = model ? model->GetFeatureDescByGeometryId(geometryId) : FeatureDescItemPtr();
        if (!item) return;
        name = item->getFeatureDesc().getName();
        detailed = model->GetDetailedDesc(item->getFeatureClassDesc());
        current = item->getSimplexSelection();
    }
    if (!detailed) {
        Utils::Console::SendError("The feature class of " + name + " is not known.");
        return;
    }
    const auto chosen = chooseSimplexSelection(current, *detailed);
    // Empty means cancelled or refused. A choice of no properties is a filled value and is stored
    // like any other.
    if (!chosen) return;
    // The dialog serves events: a reload meanwhile may have replaced the row, so the choice goes
    // to the row that shows the feature now.
    model = Catalog::getInstance()->getFeatureModel();
    if (const auto shown = model ? model->GetFeatureDescByGeometryId(geometryId) : FeatureDescItemPtr()) {
        shown->setSimplexSelection(*chosen);
        return;
    }
    askUser(QMessageBox::Warning, this, tr("Simplex Property Selection Error"),
            tr("Could not apply Simplex Property Selection.\n\nThe feature \"%1\" is no longer shown; it was "
               "removed or its class was loaded again without it.")
                .arg(QString::fromStdString(name)));
}

// Variant for a caller that already holds the item. The pointer is used again after the dialog
// closes, so the caller must keep the item alive until then.
void SelectionWidget::editSimplexPropertySelection(FeatureDescItem* item, const ClientUtils::FeatureClassDetailedDesc& featureClass) {
    if (!item) return;
    if (const auto chosen = chooseSimplexSelection(item->getSimplexSelection(), featureClass)) item->setSimplexSelection(*chosen);
}

// Two optionals are nested here. The outer one is empty if the user cancels or the choice is
// refused. The inner one is empty for no properties, holds an empty vector for all of them, and
// otherwise holds the chosen ids. With properties 7, 8 and 9, ticking 7 and 9 gives {7, 9},
// ticking all three gives {}, and ticking none gives an empty inner optional.
std::optional<SelectionWidget::SimplexSelection> SelectionWidget::chooseSimplexSelection(
    const SimplexSelection& current, const ClientUtils::FeatureClassDetailedDesc& featureClass) {
    const auto* detailed = &featureClass;
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("dialog_simplexPropertySelection"));
    dialog.setSizeGripEnabled(true);
    dialog.setWindowTitle(tr("Simplex Property Selection for Download"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* list = named(new QListWidget(&dialog), "listWidget");
    auto* selectAll = named(new QPushButton(resourceIcon("select_all.png"), tr("Select All"), &dialog), "pushButtonSelectAll");
    auto* clear = named(new QPushButton(resourceIcon("select_clear.png"), tr("Clear Selection"), &dialog), "pushButtonClearSelection");
    // Push buttons in a dialog are auto-default, so without this the Enter key could trigger one
    // of these two instead of OK.
    selectAll->setAutoDefault(false);
    clear->setAutoDefault(false);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    auto* row = new QHBoxLayout();
    row->addWidget(selectAll);
    row->addWidget(clear);
    layout->addWidget(list);
    layout->addLayout(row);
    layout->addWidget(buttons);

    for (const auto& [name, property] : detailed->getSimplexProperties()) {
        if (!property) continue;
        auto* entry = new QListWidgetItem(
            QStringLiteral("%1 : %2").arg(QString::fromStdString(name), PropertyType2Str(property->type)), list);
        // The id travels with the row, so the result does not have to be parsed back from the
        // displayed text.
        entry->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(property->id));
        // The check box is still drawn, but Qt no longer toggles it by itself. Otherwise a click
        // on the box would be toggled once by Qt and once by the itemClicked handler, and nothing
        // would change.
        entry->setFlags(entry->flags() & ~Qt::ItemIsUserCheckable);
        // Mirrors the encoding of the result: no value ticks nothing, an empty vector ticks every
        // row, and a filled one ticks the ids it contains.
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
    if (execDialog(dialog) != QDialog::Accepted) return std::nullopt;
    std::vector<ClientUtils::Id> ids;
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->checkState() == Qt::Checked) ids.push_back(list->item(i)->data(Qt::UserRole).toLongLong());
    // A grid with nothing ticked is refused, and the dialog is already closed by then, so the
    // caller gets the same empty result as for a cancel and the earlier selection stays.
    if (ids.empty() && isGridType(detailed->getGeomtype())) {
        askUser(QMessageBox::Critical, this, tr("Simplex Property Selection Error"),
                tr("Could not apply Simplex Property Selection.\n\nGrid geometries require at least one selected "
                   "property!"));
        return std::nullopt;
    }
    // The wrapper is needed: a bare std::nullopt would be read as a cancel. This test also has to
    // come before the next one, because a class without properties has zero ids and zero rows and
    // would otherwise be taken for "all".
    if (ids.empty()) return SimplexSelection(std::nullopt);
    // Everything ticked is stored as the empty vector and not as a full list of ids.
    if (int(ids.size()) == list->count()) return SimplexSelection(std::vector<ClientUtils::Id>{});
    return SimplexSelection(ids);
}

}  // namespace KYR::ClientGUI
