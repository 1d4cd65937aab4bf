#include "kyr_gui/download/area_selection_dialog.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/failure_text.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/frame/record_metatypes.h"
#include "kyr_gui/frame/server_wait.h"
#include "kyr_gui/frame/shared_models.h"
#include "kyr_gui/frame/shared_widgets.h"
#include "kyr_gui/queries/spatial_query_widget.h"
#include "kyr_gui/frame/srs_widgets.h"
#include "kyr_gui/frame/window_fit.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/file_records.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSettings>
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

}  // namespace

dia_getCoords::dia_getCoords(QWidget* parent, std::optional<AreaLimiter> preset, FeatureDescListPtr features,
                             FeatureClassDescListPtr classes)
    : QDialog(parent), m_features(std::move(features)), m_classes(std::move(classes)) {
    qRegisterMetaType<FeatureDescPtr>("KYR::ClientUtils::FeatureDescPtr");
    setupUi(this);
    connectForm();
    widget_browsePolygon->hideLabelInWidget(true);
    widget_browsePolygon->setBrowseType(BrowseFileWidget::BrowseFile);
    widget_browsePolygon->setFileFilter(polygonFileFilter());
    groupBox_polygon->hide();
    comboBox_polygonFeature->hide();
    restoreSettings();
    auto* catalog = Catalog::getInstance();
    cbx_srs->setSRSList(catalog->getSrsList());
    cbx_srs->setToolTip(tr("SRS of the Selection Area<br> (<b>Required!</b>)"));
    m_preset = std::move(preset);
    // The line features the tree holds are listed at once; classes it has not loaded yet are
    // loaded once the dialog shows.
    m_linesLoaded = lineClassesToLoad().empty();
    listLineFeatures();
    if (m_preset) setupFromAreaLimiter(*m_preset);
    connect(pushButton_computeBBox, &QPushButton::clicked, this, &dia_getCoords::ApplyBBox);
    // Open tall enough for the whole content with the hint wrapped at the dialog's width, but no
    // larger than the screen: the content scrolls when the screen is smaller.
    layout()->activate();
    const int w = qMax(width(), sizeHint().width());
    const QMargins margins = layout()->contentsMargins();
    const int inner = w - margins.left() - margins.right() - 2 * scrollArea_content->frameWidth();
    int content = scrollAreaWidgetContents->heightForWidth(inner);
    if (content < 0) content = scrollAreaWidgetContents->sizeHint().height();
    const int h = margins.top() + margins.bottom() + 2 * scrollArea_content->frameWidth() + content +
                  qMax(0, layout()->spacing()) + horizontalLayout_buttons->sizeHint().height();
    resize(w, qMax(height(), h));
    FitWindowToScreen(this);
}

dia_getCoords::~dia_getCoords() = default;

void dia_getCoords::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FitWindowToScreen(this);
    if (!m_linesLoaded && !m_loadingLines) loadLineClasses();
}

std::vector<Id> dia_getCoords::lineClassesToLoad() const {
    std::vector<Id> ids;
    auto* model = Catalog::getInstance()->getFeatureModel();
    if (auto listed = model->GetFeatureClasses())
        for (const auto& cls : *listed)
            if (cls && cls->getGeomtype() == Geometry::GeometryTypes::MultiLine &&
                model->canFetchMore(model->FeatureClassToIndex(*cls)))
                ids.push_back(cls->getId());
    return ids;
}

void dia_getCoords::listLineFeatures() {
    const QString chosen = comboBox_polygonFeature->currentText();
    comboBox_polygonFeature->clear();
    auto* model = Catalog::getInstance()->getFeatureModel();
    if (auto listed = model->GetFeatureClasses()) {
        for (const auto& cls : *listed) {
            if (!cls || cls->getGeomtype() != Geometry::GeometryTypes::MultiLine) continue;
            const QModelIndex index = model->FeatureClassToIndex(*cls);
            // Only loaded rows: nothing is asked of the server here.
            if (!index.isValid() || model->canFetchMore(index)) continue;
            const auto found = model->GetFeatures(index);
            if (!found) continue;
            for (const auto& feature : *found) {
                FeatureDescPtr pointer = feature;
                comboBox_polygonFeature->addItem(ToQString(cls->getFullName()) + QLatin1Char('.') + ToQString(feature->getName()),
                                                 QVariant::fromValue(pointer));
            }
        }
    }
    const QString wanted = !chosen.isEmpty()                        ? chosen
                           : checkBox_rememberSettings->isChecked() ? m_rememberedFeature
                                                                    : QString();
    const int index = wanted.isEmpty() ? -1 : comboBox_polygonFeature->findText(wanted);
    if (index >= 0) comboBox_polygonFeature->setCurrentIndex(index);
}

void dia_getCoords::loadLineClasses() {
    m_loadingLines = true;
    comboBox_polygonFeature->setEnabled(false);
    Catalog::getInstance()->getFeatureModel()->fetchFeaturesThen(lineClassesToLoad(), this, [this](const ServerAnswer& answer) {
        m_loadingLines = false;
        comboBox_polygonFeature->setEnabled(true);
        if (!answer.ok()) {
            if (!answer.stopped)
                Utils::Console::SendWarning("The line features could not be loaded. Message: " + answer.message());
            return;
        }
        m_linesLoaded = true;
        listLineFeatures();
        // A preset feature is chosen once its class's features are listed.
        if (m_preset && m_preset->area.polygonSelection && m_preset->area.polygonSelection->feature)
            choosePolygonFeature(*m_preset->area.polygonSelection->feature);
    });
}

void dia_getCoords::connectForm() {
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
        showRefusal(QMessageBox::Critical, this, tr("Invalid Box"),
                    refusalText(tr("The entered box coordinates are invalid."),
                                tr("The entered box coordinates are invalid.\n\n%1"), e));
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

FeatureClassDescPtr dia_getCoords::choosePolygonFeature(const FeatureDesc& feature) {
    FeatureClassDescPtr cls = feature.getFeatureClassDesc();
    if (!cls && m_classes)
        for (const auto& c : *m_classes)
            if (c && c->getID() == feature.getFeatureClassId()) cls = c;
    if (!cls)
        if (auto listed = Catalog::getInstance()->getFeatureClasses())
            for (const auto& c : *listed)
                if (c && c->getID() == feature.getFeatureClassId()) cls = c;
    if (cls) {
        const int index =
            comboBox_polygonFeature->findText(ToQString(cls->getFullName()) + QLatin1Char('.') + ToQString(feature.getName()));
        if (index >= 0) comboBox_polygonFeature->setCurrentIndex(index);
    }
    return cls;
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
            if (const auto cls = choosePolygonFeature(*selection.feature)) cbx_srs->setItem(cls->getSrs());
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
        // The box's own reason is shown below the text; a technical one goes under the details.
        const QString reason = ToQString(e.what());
        const bool technical = isTechnicalReason(reason);
        askUser(QMessageBox::Critical, this, tr("Wrong Input"), tr("Wrong input."), QMessageBox::Ok, QMessageBox::NoButton,
                technical ? QString() : reason, technical ? reason : QString());
        return;
    }
    saveSettings();
    QDialog::accept();
}

void dia_getCoords::reject() { QDialog::reject(); }

}  // namespace KYR::ClientGUI
