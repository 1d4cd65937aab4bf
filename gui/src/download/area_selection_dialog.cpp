#include "kyr_gui/download/area_selection_dialog.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/frame/record_metatypes.h"
#include "kyr_gui/frame/shared_widgets.h"
#include "kyr_gui/queries/spatial_query_widget.h"
#include "kyr_gui/frame/srs_widgets.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/file_records.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpacerItem>
#include <QTableWidget>

#include <boost/lexical_cast.hpp>
#include <boost/make_shared.hpp>

#include <cmath>

namespace KYR::ClientGUI {

using namespace ClientUtils;
namespace ex = KYR::exceptions;

namespace {

const char* const kGroup = "selectInsideCoordinates";
const char* const kNotNumbers = "Some of the coordinates are no floating numbers!";
const char* const kMinAboveMax = "In your input some min-coordinates are bigger than max ?! \n(Condition: min < max failed.) ";

QString form(const char* text) { return QCoreApplication::translate("dia_getBoxCoords", text); }

QRadioButton* radio(QWidget* parent, const char* name, const char* text, bool checked = false) {
    auto* button = new QRadioButton(form(text), parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setChecked(checked);
    return button;
}

QGroupBox* group(QWidget* parent, const char* name, const char* title) {
    auto* box = new QGroupBox(form(title), parent);
    box->setObjectName(QString::fromLatin1(name));
    return box;
}

}  // namespace

dia_getCoords::dia_getCoords(QWidget* parent, std::optional<AreaLimiter> preset, FeatureDescListPtr features,
                             FeatureClassDescListPtr classes)
    : QDialog(parent), m_features(std::move(features)), m_classes(std::move(classes)) {
    qRegisterMetaType<FeatureDescPtr>("KYR::ClientUtils::FeatureDescPtr");
    setupUi();
    widget_browsePolygon->hideLabelInWidget(true);
    widget_browsePolygon->setBrowseType(BrowseFileWidget::BrowseFile);
    widget_browsePolygon->setFileFilter(polygonFileFilter());
    groupBox_polygon->hide();
    comboBox_polygonFeature->hide();
    restoreSettings();
    auto* catalog = Catalog::getInstance();
    cbx_srs->setSRSList(catalog->getSrsList());
    cbx_srs->setToolTip(tr("SRS of the Selection Area<br> (<b>Required!</b>)"));
    auto* model = catalog->getFeatureModel();
    if (auto listed = model->GetFeatureClasses()) {
        for (const auto& cls : *listed) {
            if (!cls || cls->getGeomtype() != Geometry::GeometryTypes::MultiLine) continue;
            const auto found = model->GetFeatures(model->FeatureClassToIndex(*cls));
            if (!found) continue;
            for (const auto& feature : *found) {
                FeatureDescPtr pointer = feature;
                comboBox_polygonFeature->addItem(ToQString(cls->getFullName()) + QLatin1Char('.') + ToQString(feature->getName()),
                                                 QVariant::fromValue(pointer));
            }
        }
    }
    if (checkBox_rememberSettings->isChecked()) {
        const int index = comboBox_polygonFeature->findText(m_rememberedFeature);
        if (index >= 0) comboBox_polygonFeature->setCurrentIndex(index);
    }
    if (preset) setupFromAreaLimiter(*preset);
    connect(pushButton_computeBBox, &QPushButton::clicked, this, &dia_getCoords::ApplyBBox);
    // Open tall enough for the hint wrapped at the dialog's width: the minimum height leaves the
    // wrapping out, and at that height the boxes below the hint overlap.
    layout()->activate();
    resize(width(), qMax(height(), heightForWidth(width())));
}

dia_getCoords::~dia_getCoords() = default;

void dia_getCoords::setupUi() {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("dia_getBoxCoords"));
    resize(315, 640);
    setWindowTitle(tr("Select inside an area"));
    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout_3"));

    lbl_hint = new QLabel(form("<html><head/><body><p><span style=\" font-weight:600;\">Define the spatial extension you want "
                               "to select!</span></p></body></html>"),
                          this);
    lbl_hint->setObjectName(QStringLiteral("lbl_hint"));
    lbl_hint->setWordWrap(true);
    lbl_hint->setMargin(10);
    grid->addWidget(lbl_hint, 0, 0, 1, 2);

    groupBox_selectionArea = group(this, "groupBox_selectionArea", "Selection Area");
    auto* areaRow = new QHBoxLayout(groupBox_selectionArea);
    radioButton_box = radio(groupBox_selectionArea, "radioButton_box", "Box", true);
    radioButton_polygon = radio(groupBox_selectionArea, "radioButton_polygon", "Polygon");
    areaRow->addWidget(radioButton_box);
    areaRow->addWidget(radioButton_polygon);
    buttonGroup_selectionArea = new QButtonGroup(this);
    buttonGroup_selectionArea->setObjectName(QStringLiteral("buttonGroup_selectionArea"));
    buttonGroup_selectionArea->addButton(radioButton_box);
    buttonGroup_selectionArea->addButton(radioButton_polygon);
    grid->addWidget(groupBox_selectionArea, 1, 0, 1, 2);

    groupBox_box = group(this, "groupBox_box", "Box");
    groupBox_box->setMinimumHeight(200);
    auto* boxGrid = new QGridLayout(groupBox_box);
    tbl_minmax = new QTableWidget(3, 2, groupBox_box);
    tbl_minmax->setObjectName(QStringLiteral("tbl_minmax"));
    tbl_minmax->setHorizontalHeaderLabels({form("min"), form("max")});
    tbl_minmax->setVerticalHeaderLabels({form("x"), form("y"), form("z")});
    const char* cells[3][2] = {{"-1000", "-500"}, {"500", "1000"}, {"-1", "1"}};
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 2; ++column)
            tbl_minmax->setItem(row, column, new QTableWidgetItem(QString::fromLatin1(cells[row][column])));
    tbl_minmax->horizontalHeader()->setCascadingSectionResizes(true);
    tbl_minmax->horizontalHeader()->setDefaultSectionSize(114);
    tbl_minmax->horizontalHeader()->setStretchLastSection(true);
    boxGrid->addWidget(tbl_minmax, 0, 0, 1, 2);
    boxGrid->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 0);
    pushButton_computeBBox = new QPushButton(form("use bbox"), groupBox_box);
    pushButton_computeBBox->setObjectName(QStringLiteral("pushButton_computeBBox"));
    pushButton_computeBBox->setToolTip(form("<html><head/><body><p>Computes and enters coordinates into table from unified "
                                            "bounding box of all selected Features.</p></body></html>"));
    boxGrid->addWidget(pushButton_computeBBox, 1, 1);
    grid->addWidget(groupBox_box, 7, 0, 1, 2);

    groupBox_polygon = group(this, "groupBox_polygon", "Polygon");
    groupBox_polygon->setMinimumHeight(200);
    auto* polygonGrid = new QGridLayout(groupBox_polygon);
    radioButton_polygonFromFile = radio(groupBox_polygon, "radioButton_polygonFromFile", "From File", true);
    radioButton_polygonFromFeature = radio(groupBox_polygon, "radioButton_polygonFromFeature", "From Feature");
    buttonGroup_polygonSource = new QButtonGroup(this);
    buttonGroup_polygonSource->setObjectName(QStringLiteral("buttonGroup_polygonSource"));
    buttonGroup_polygonSource->addButton(radioButton_polygonFromFile);
    buttonGroup_polygonSource->addButton(radioButton_polygonFromFeature);
    polygonGrid->addWidget(radioButton_polygonFromFile, 0, 0);
    polygonGrid->addWidget(radioButton_polygonFromFeature, 0, 1);
    widget_browsePolygon = new BrowseFileWidget(groupBox_polygon);
    widget_browsePolygon->setObjectName(QStringLiteral("widget_browsePolygon"));
    polygonGrid->addWidget(widget_browsePolygon, 2, 0, 1, 2);
    comboBox_polygonFeature = new QComboBox(groupBox_polygon);
    comboBox_polygonFeature->setObjectName(QStringLiteral("comboBox_polygonFeature"));
    polygonGrid->addWidget(comboBox_polygonFeature, 3, 0, 1, 2);
    polygonGrid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 4, 0);
    grid->addWidget(groupBox_polygon, 8, 0, 1, 2);

    groupBox_srs = group(this, "groupBox_srs", "SRS");
    auto* srsGrid = new QGridLayout(groupBox_srs);
    cbx_srs = new SRSCombobox(groupBox_srs);
    cbx_srs->setObjectName(QStringLiteral("cbx_srs"));
    srsGrid->addWidget(cbx_srs, 0, 0, 1, 2);
    srsGrid->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 0);
    btn_useSame = new QPushButton(form("use same"), groupBox_srs);
    btn_useSame->setObjectName(QStringLiteral("btn_useSame"));
    btn_useSame->setToolTip(form("<html><head/><body><p>Area coordinates are in the same SRS like the objects in requested "
                                 "Features Class(es).</p></body></html>"));
    srsGrid->addWidget(btn_useSame, 1, 1);
    grid->addWidget(groupBox_srs, 9, 0, 1, 2);

    groupBox_loadThreshold = group(this, "groupBox_loadThreshold", "Load Threshold");
    auto* thresholdRow = new QHBoxLayout(groupBox_loadThreshold);
    radioButton_lt_intersected = radio(groupBox_loadThreshold, "radioButton_lt_intersected", "Intersected", true);
    radioButton_lt_fully_insidee = radio(groupBox_loadThreshold, "radioButton_lt_fully_insidee", "Contained");
    thresholdRow->addWidget(radioButton_lt_intersected);
    thresholdRow->addWidget(radioButton_lt_fully_insidee);
    buttonGroup_load_threshold = new QButtonGroup(this);
    buttonGroup_load_threshold->setObjectName(QStringLiteral("buttonGroup_load_threshold"));
    buttonGroup_load_threshold->addButton(radioButton_lt_intersected);
    buttonGroup_load_threshold->addButton(radioButton_lt_fully_insidee);
    grid->addWidget(groupBox_loadThreshold, 10, 0, 1, 2);

    groupBox_loadMode = group(this, "groupBox_loadMode", "Load Mode");
    auto* modeRow = new QHBoxLayout(groupBox_loadMode);
    radioButton_lm_partial = radio(groupBox_loadMode, "radioButton_lm_partial", "Partial", true);
    radioButton_lm_full = radio(groupBox_loadMode, "radioButton_lm_full", "Full");
    modeRow->addWidget(radioButton_lm_partial);
    modeRow->addWidget(radioButton_lm_full);
    buttonGroup_load_mode = new QButtonGroup(this);
    buttonGroup_load_mode->setObjectName(QStringLiteral("buttonGroup_load_mode"));
    buttonGroup_load_mode->addButton(radioButton_lm_partial);
    buttonGroup_load_mode->addButton(radioButton_lm_full);
    grid->addWidget(groupBox_loadMode, 11, 0, 1, 2);

    groupBox_lockExtension = group(this, "groupBox_lockExtension", "Lock extension");
    auto* lockGrid = new QGridLayout(groupBox_lockExtension);
    lbl_borderSize = new QLabel(form("Border Size:"), groupBox_lockExtension);
    lbl_borderSize->setObjectName(QStringLiteral("lbl_borderSize"));
    spnbx_borderSize = new QDoubleSpinBox(groupBox_lockExtension);
    spnbx_borderSize->setObjectName(QStringLiteral("spnbx_borderSize"));
    spnbx_borderSize->setRange(0, 9999999);
    spnbx_borderSize->setDecimals(2);
    spnbx_borderSize->setValue(100);
    QSizePolicy stretch = spnbx_borderSize->sizePolicy();
    stretch.setHorizontalStretch(3);
    spnbx_borderSize->setSizePolicy(stretch);
    lockGrid->addWidget(lbl_borderSize, 0, 0);
    lockGrid->addWidget(spnbx_borderSize, 0, 1);
    lockGrid->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 0);
    btn_cmputeBorderSize = new QPushButton(form("com&pute"), groupBox_lockExtension);
    btn_cmputeBorderSize->setObjectName(QStringLiteral("btn_cmputeBorderSize"));
    lockGrid->addWidget(btn_cmputeBorderSize, 1, 1);
    grid->addWidget(groupBox_lockExtension, 12, 0, 1, 2);

    checkBox_rememberSettings = new QCheckBox(form("Remember settings"), this);
    checkBox_rememberSettings->setObjectName(QStringLiteral("checkBox_rememberSettings"));
    checkBox_rememberSettings->setToolTip(form("<html><head/><body><p>Show the entered coordinates upon next next request or "
                                               "next application start.</p></body></html>"));
    grid->addWidget(checkBox_rememberSettings, 14, 0);
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    grid->addWidget(buttonBox, 14, 1);

    setTabOrder(radioButton_box, radioButton_polygon);
    setTabOrder(radioButton_polygon, tbl_minmax);
    setTabOrder(tbl_minmax, pushButton_computeBBox);
    setTabOrder(pushButton_computeBBox, cbx_srs);
    setTabOrder(cbx_srs, btn_useSame);
    setTabOrder(btn_useSame, spnbx_borderSize);
    setTabOrder(spnbx_borderSize, btn_cmputeBorderSize);
    setTabOrder(btn_cmputeBorderSize, checkBox_rememberSettings);

    connect(buttonBox, &QDialogButtonBox::accepted, this, &dia_getCoords::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &dia_getCoords::reject);
    connect(btn_cmputeBorderSize, &QPushButton::clicked, this, &dia_getCoords::updateBorderSizeFromTable);
    connect(btn_useSame, &QPushButton::clicked, this, &dia_getCoords::ApplySameSRS);
    connect(radioButton_box, &QRadioButton::toggled, groupBox_box, &QWidget::setVisible);
    connect(radioButton_polygon, &QRadioButton::toggled, groupBox_polygon, &QWidget::setVisible);
    connect(radioButton_polygonFromFile, &QRadioButton::toggled, widget_browsePolygon, &QWidget::setVisible);
    connect(radioButton_polygonFromFeature, &QRadioButton::toggled, comboBox_polygonFeature, &QWidget::setVisible);
}

// ---- the box, its SRS and the border --------------------------------------------------------------------

Geometry::KYRbox dia_getCoords::getBox() {
    double v[6];
    for (int i = 0; i < 6; ++i) {
        const std::string cell = tbl_minmax->item(i / 2, i % 2)->text().toLocal8Bit().toStdString();
        try {
            v[i] = boost::lexical_cast<double>(cell);
        } catch (const boost::bad_lexical_cast&) {
            throw ex::BadBox(kNotNumbers, 1);
        }
    }
    if (v[0] > v[1] || v[2] > v[3] || v[4] > v[5]) throw ex::BadBox(kMinAboveMax, 1);
    return Geometry::KYRbox{v[0], v[1], v[2], v[3], v[4], v[5]};
}

Geometry::SRSPtr dia_getCoords::getBoxSRS() {
    auto selected = cbx_srs->getSelectedItem();
    if (!selected) throw ex::BadBox("Missing SRS for Selection Area.", 1);
    return selected;
}

QueryBoxPtr dia_getCoords::getQueryBox() {
    const auto srs = getBoxSRS();
    return boost::make_shared<QueryBox>(getBox(), getBorderSize(), srs);
}

double dia_getCoords::getBorderSize() const { return spnbx_borderSize->value(); }

void dia_getCoords::setTable(const Geometry::KYRbox& box) {
    const double v[6] = {box.xmin, box.xmax, box.ymin, box.ymax, box.zmin, box.zmax};
    for (int i = 0; i < 6; ++i)
        tbl_minmax->item(i / 2, i % 2)->setText(QString::fromLocal8Bit(boost::lexical_cast<std::string>(v[i]).c_str()));
}

void dia_getCoords::setBorderSizeFromBox(const Geometry::KYRbox& box) {
    const double mean = (std::abs(box.ymax - box.ymin) + std::abs(box.xmax - box.xmin) + std::abs(box.zmax - box.zmin)) / 3;
    spnbx_borderSize->setValue(double(float(mean * 0.125)));
}

void dia_getCoords::updateBorderSizeFromTable() {
    try {
        setBorderSizeFromBox(getBox());
    } catch (const ex::BadBox& e) {
        askUser(QMessageBox::Critical, this, tr("Invalid Box"),
                tr("The entered box coordinates are invalid.\n\n%1").arg(ToQString(e.what())));
    } catch (...) {
    }
}

void dia_getCoords::ApplyBBox() {
    const auto box = boxAroundFeatures(m_features);
    if (!box) return;
    Geometry::SRSPtr srs;
    try {
        srs = getBoxSRS();
    } catch (const ex::BadBox& e) {
        // Without a chosen SRS the box cannot be taken over; nothing changes.
        Utils::Console::SendWarning(std::string("use bbox: ") + e.what());
        return;
    }
    const QueryBox query(*box, getBorderSize(), srs);
    setupFromBox(query);
}

void dia_getCoords::ApplySameSRS() {
    if (!m_classes || m_classes->empty()) return;
    // A class without SRS has none or the empty one.
    const auto srsOf = [](const FeatureClassDescPtr& cls) {
        auto srs = cls ? cls->getSrs() : Geometry::SRSPtr();
        return srs && srs->getKind() != Geometry::SRS::None ? srs : Geometry::SRSPtr();
    };
    Geometry::SRSPtr reference;
    bool disagree = false;
    for (const auto& cls : *m_classes) {
        const auto srs = srsOf(cls);
        if (!reference) {
            reference = srs;
            continue;
        }
        if (!srs || srs->encode() != reference->encode()) {
            disagree = true;
            break;
        }
    }
    const auto first = srsOf(m_classes->front());
    Geometry::SRSItemDescPtr entry;
    if (first) {
        const auto list = Catalog::getInstance()->getSrsList();
        if (list) entry = list->getByKey(first->id);
    }
    if (disagree) {
        const QString text =
            first ? tr("You selected more than one target class having different srs.\n\nNow applying the same SRS (%1:%2) as "
                       "of the first selected class.")
                        .arg(entry ? ToQString(entry->getCodeType()) : QString(), entry ? ToQString(entry->getCodeValue()) : QString())
                  : tr("You selected more than one target class having different srs.\n\nApply same use the SRS (NO SRS) of the "
                       "first selected class.");
        askUser(QMessageBox::Warning, this, tr("Multiple Coordinate Systems"), text);
    }
    if (entry)
        cbx_srs->selectItem(*entry);
    else
        cbx_srs->unset();
}

void dia_getCoords::setupFromBox(const QueryBox& box) {
    setTable(box.getBox());
    spnbx_borderSize->setValue(box.getBorder());
    cbx_srs->setItem(box.GetSRS());
}

// ---- the limiter -------------------------------------------------------------------------------------------

AreaLimiter dia_getCoords::getAreaLimiter() {
    const auto mode = radioButton_lm_partial->isChecked() ? GeometryLoadMode::Partial : GeometryLoadMode::Full;
    const auto threshold =
        radioButton_lt_intersected->isChecked() ? GeometryLoadThreshold::Intersected : GeometryLoadThreshold::Contained;
    Area area;
    if (radioButton_box->isChecked()) {
        const auto srs = getBoxSRS();
        area = Area(BoundingBox(getBox(), srs));
    } else if (radioButton_polygonFromFile->isChecked()) {
        const QFileInfo info(widget_browsePolygon->getFilePath(true));
        const auto format =
            FileTypeToRequestFormat(TextFileReader::DetermineFileType(info.filePath().toLocal8Bit().toStdString()));
        area = Area(PolygonSelection(GeometryFile(info.path().toLocal8Bit().toStdString(),
                                                  info.fileName().toLocal8Bit().toStdString(), format, getBoxSRS()),
                                     std::nullopt));
    } else {
        const auto feature = comboBox_polygonFeature->currentData(Qt::UserRole).value<FeatureDescPtr>();
        // A polygon selection is never formed without its feature.
        if (!feature) throw ex::BadBox("No line feature is chosen for the polygon.", 1);
        area = Area(PolygonSelection(feature, std::nullopt));
    }
    return AreaLimiter(std::move(area), mode, threshold, getBorderSize(), false);
}

void dia_getCoords::setupFromAreaLimiter(const AreaLimiter& limiter) {
    const Area& area = limiter.area;
    if (area.boundingBox) {
        radioButton_box->setChecked(true);
        setTable(area.boundingBox->box);
        cbx_srs->setItem(area.boundingBox->srs);
    } else if (area.polygonSelection) {
        radioButton_polygon->setChecked(true);
        const auto& selection = *area.polygonSelection;
        if (selection.feature) {
            radioButton_polygonFromFeature->setChecked(true);
            FeatureClassDescPtr cls = selection.feature->getFeatureClassDesc();
            if (!cls && m_classes)
                for (const auto& c : *m_classes)
                    if (c && c->getID() == selection.feature->getFeatureClassId()) cls = c;
            if (!cls)
                if (auto listed = Catalog::getInstance()->getFeatureClasses())
                    for (const auto& c : *listed)
                        if (c && c->getID() == selection.feature->getFeatureClassId()) cls = c;
            if (cls) {
                const int index = comboBox_polygonFeature->findText(ToQString(cls->getFullName()) + QLatin1Char('.') +
                                                                    ToQString(selection.feature->getName()));
                if (index >= 0) comboBox_polygonFeature->setCurrentIndex(index);
                cbx_srs->setItem(cls->getSrs());
            }
        } else if (selection.geometryFile) {
            radioButton_polygonFromFile->setChecked(true);
            const auto& file = *selection.geometryFile;
            widget_browsePolygon->setFilePath(
                QDir(QString::fromLocal8Bit(file.filePath.c_str())).filePath(QString::fromLocal8Bit(file.mainFileName.c_str())));
            cbx_srs->setItem(file.srs);
        }
    }
    (limiter.geometryLoadMode == GeometryLoadMode::Partial ? radioButton_lm_partial : radioButton_lm_full)->setChecked(true);
    (limiter.geometryLoadThreshold == GeometryLoadThreshold::Intersected ? radioButton_lt_intersected
                                                                          : radioButton_lt_fully_insidee)
        ->setChecked(true);
}

// ---- settings, accept and reject ----------------------------------------------------------------------------

void dia_getCoords::restoreSettings() {
    QSettings settings;
    settings.beginGroup(QString::fromLatin1(kGroup));
    if (!settings.value(QStringLiteral("restoreCoordinates"), false).toBool()) {
        checkBox_rememberSettings->setChecked(false);
        settings.endGroup();
        return;
    }
    checkBox_rememberSettings->setChecked(true);
    auto number = [&settings](const char* key) { return settings.value(QString::fromLatin1(key), 0.0).toDouble(); };
    const Geometry::KYRbox box{number("boxCoord_xmin"), number("boxCoord_xmax"), number("boxCoord_ymin"),
                               number("boxCoord_ymax"), number("boxCoord_zmin"), number("boxCoord_zmax")};
    const QString encoded = settings.value(QStringLiteral("boxCoord_srs"), QString()).toString();
    Geometry::SRSPtr srs = Geometry::SRS::EmptySRS();
    if (!encoded.isEmpty()) {
        try {
            srs = Geometry::SRS::FromEncode(encoded.toLocal8Bit().toStdString());
        } catch (const std::exception& e) {
            Utils::Console::SendWarning(std::string("The remembered SRS of the selection area is not readable: ") + e.what());
        }
    }
    setupFromBox(QueryBox(box, number("borderSize"), srs));
    const auto text = [&settings](const char* key, const char* fallback) {
        return settings.value(QString::fromLatin1(key), QString::fromLatin1(fallback)).toString();
    };
    (text("area", "box") == QStringLiteral("box") ? radioButton_box : radioButton_polygon)->setChecked(true);
    (text("polygon_from", "file") == QStringLiteral("file") ? radioButton_polygonFromFile : radioButton_polygonFromFeature)
        ->setChecked(true);
    widget_browsePolygon->setFilePath(text("polygon_file", ""));
    m_rememberedFeature = text("polygon_feature", "");
    (text("load_threshold", "intersected") == QStringLiteral("intersected") ? radioButton_lt_intersected
                                                                           : radioButton_lt_fully_insidee)
        ->setChecked(true);
    (text("load_mode", "partial") == QStringLiteral("partial") ? radioButton_lm_partial : radioButton_lm_full)->setChecked(true);
    settings.endGroup();
}

void dia_getCoords::saveSettings() {
    const Geometry::KYRbox box = getBox();
    Geometry::SRSPtr srs;
    try {
        srs = getBoxSRS();
    } catch (const ex::BadBox&) {
    }
    QSettings settings;
    settings.beginGroup(QString::fromLatin1(kGroup));
    settings.setValue(QStringLiteral("restoreCoordinates"), checkBox_rememberSettings->isChecked());
    settings.setValue(QStringLiteral("boxCoord_xmin"), box.xmin);
    settings.setValue(QStringLiteral("boxCoord_xmax"), box.xmax);
    settings.setValue(QStringLiteral("boxCoord_ymin"), box.ymin);
    settings.setValue(QStringLiteral("boxCoord_ymax"), box.ymax);
    settings.setValue(QStringLiteral("boxCoord_zmin"), box.zmin);
    settings.setValue(QStringLiteral("boxCoord_zmax"), box.zmax);
    settings.setValue(QStringLiteral("boxCoord_srs"), QString::fromLocal8Bit(Geometry::SRS::SafePtr(srs)->encode().c_str()));
    settings.setValue(QStringLiteral("borderSize"), spnbx_borderSize->value());
    settings.setValue(QStringLiteral("area"), radioButton_box->isChecked() ? QStringLiteral("box") : QStringLiteral("polygon"));
    settings.setValue(QStringLiteral("polygon_from"),
                      radioButton_polygonFromFile->isChecked() ? QStringLiteral("file") : QStringLiteral("feature"));
    settings.setValue(QStringLiteral("polygon_file"), widget_browsePolygon->getFilePath(false));
    settings.setValue(QStringLiteral("polygon_feature"), comboBox_polygonFeature->currentText());
    settings.setValue(QStringLiteral("load_threshold"),
                      radioButton_lt_intersected->isChecked() ? QStringLiteral("intersected") : QStringLiteral("contained"));
    settings.setValue(QStringLiteral("load_mode"),
                      radioButton_lm_partial->isChecked() ? QStringLiteral("partial") : QStringLiteral("full"));
    settings.endGroup();
}

void dia_getCoords::accept() {
    try {
        getBox();
        getBorderSize();
        getBoxSRS();
        // A polygon from a feature needs one: the list is empty without line features.
        if (radioButton_polygon->isChecked() && radioButton_polygonFromFeature->isChecked() &&
            !comboBox_polygonFeature->currentData(Qt::UserRole).value<FeatureDescPtr>())
            throw ex::BadBox("No line feature is chosen for the polygon.", 1);
    } catch (const ex::BadBox& e) {
        askUser(QMessageBox::Critical, this, tr("Wrong Input"), tr("Wrong input."), QMessageBox::Ok, QMessageBox::NoButton,
                ToQString(e.what()));
        return;
    }
    saveSettings();
    QDialog::accept();
}

void dia_getCoords::reject() { QDialog::reject(); }

}  // namespace KYR::ClientGUI
