/*
 * Limits a query to an area that the user gives as a box or as a polygon, the polygon coming from
 * a file, a line feature or a filter loaded earlier. The radio buttons pick the visible page and
 * later decide which input is checked and which is built into the limiter. powerUp fills the lists
 * from the catalog, and validateInput belongs before getAreaLimiter, which throws on missing input
 * instead of asking the user. The line features arrive asynchronously, so a stale flag and a
 * loading flag guard their list.
 */
#include "kyr_gui/queries/spatial_query_widget.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/frame/record_metatypes.h"
#include "kyr_gui/frame/server_wait.h"
#include "kyr_gui/frame/shared_models.h"
#include "kyr_gui/frame/shared_widgets.h"
#include "kyr_gui/frame/srs_widgets.h"

#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/file_records.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <boost/lexical_cast.hpp>

#include <algorithm>
#include <locale>

namespace KYR::ClientGUI {

using namespace ClientUtils;

// Qt separates the entries of a file filter by ";;". The two suffixes are the ones
// polygonInputValid accepts, so a further format has to be added in both places.
QString polygonFileFilter() {
    return QStringLiteral("All supported (*.pl *.shp)") + QStringLiteral(";;Gocad PLine (*.pl)") +
           QStringLiteral(";;Shapefile (*.shp)");
}

namespace {

// Names in ascending order: byte by byte, or after upper-casing each byte by the global locale.
bool nameLess(const std::string& a, const std::string& b, bool caseSensitive) {
    // By bytes "Zeta" comes before "alpha", as Z is 90 and a is 97. Upper-cased they compare as
    // ZETA and ALPHA, and "alpha" comes first.
    if (caseSensitive) return a < b;
    const std::locale locale;
    auto upper = [&locale](std::string text) {
        for (char& c : text) c = std::toupper(c, locale);
        return text;
    };
    return upper(a) < upper(b);
}

}  // namespace

// setupUi has to run first because it creates the child widgets used below. The signals are
// connected last, so the settings made here run none of the handlers.
SpatialQueryWidget::SpatialQueryWidget(QWidget* parent) : QWidget(parent) {
    qRegisterMetaType<FeatureDescPtr>("KYR::ClientUtils::FeatureDescPtr");
    setupUi(this);
    browsePolygon->hideLabelInWidget(true);
    browsePolygon->setBrowseType(BrowseFileWidget::BrowseFile);
    browsePolygon->setFileFilter(polygonFileFilter());
    // The Load source has something to show only once a loaded filter kept a polygon.
    radioButtonPolygonFromFilter->setEnabled(false);
    connectForm();
}

void SpatialQueryWidget::connectForm() {
    // Switching an exclusive pair emits toggled for both buttons, once with false and once with
    // true. The handlers for the pages act on true only, so the button being left does not change
    // the page.
    connect(radioButtonBoxSelection, &QRadioButton::toggled, this, [this](bool on) {
        if (on) selectionWidget->setCurrentIndex(0);
    });
    connect(radioButtonPolygonSelection, &QRadioButton::toggled, this, [this](bool on) {
        if (on) selectionWidget->setCurrentIndex(1);
    });
    connect(radioButtonPolygonFromFile, &QRadioButton::toggled, this, [this](bool on) {
        if (on) polygonSelectionWidget->setCurrentIndex(0);
    });
    connect(radioButtonPolygonFromFeature, &QRadioButton::toggled, this, [this](bool on) {
        if (!on) return;
        // Starts the fetch on the first choice of this source. Later choices return at once while
        // the list is current or still loading.
        fillFeatureList();
        polygonSelectionWidget->setCurrentIndex(1);
    });
    connect(radioButtonPolygonFromFilter, &QRadioButton::toggled, this, [this](bool on) {
        if (on) polygonSelectionWidget->setCurrentIndex(2);
    });
    // toggled comes only when the state really changes, so calling activate on an active page
    // emits no second activeChanged.
    connect(checkBoxActive, &QCheckBox::toggled, this, [this](bool on) {
        groupBoxSelection->setEnabled(on);
        selectionWidget->setEnabled(on);
        groupBoxSrs->setEnabled(on);
        groupBoxLoadThreshold->setEnabled(on);
        groupBoxBorderSize->setEnabled(on);
        emit activeChanged();
    });
    connect(pushButtonBoxFromSelection, &QPushButton::clicked, this, &SpatialQueryWidget::setBoxFromSelection);
    connect(pushButtonSrsFromSelection, &QPushButton::clicked, this, &SpatialQueryWidget::setSrsFromSelection);
    connect(comboBoxPolygonFromFeature, &QComboBox::currentTextChanged, comboBoxPolygonFromFeature,
            &QComboBox::setToolTip);
    // Partial border simplexes and a border width exclude each other. getAreaLimiter also looks at
    // the check box itself, so a number left in the disabled field is not sent.
    connect(checkBoxIncludePartialBorderSimplexes, &QCheckBox::toggled, doubleSpinBoxBorderSize,
            &QDoubleSpinBox::setDisabled);
}

SpatialQueryWidget::~SpatialQueryWidget() = default;

// Fills the lists from the catalog. The first call also resets the form to an inactive, empty box
// selection, while a later call returns before that reset.
void SpatialQueryWidget::powerUp() {
    auto* catalog = Catalog::getInstance();
    // Powered up again (the classes read anew, another logon), the page keeps what the user set:
    // the lists are filled again, and the SRS and the line feature chosen are chosen again where
    // they are still listed.
    const bool again = m_poweredUp;
    m_poweredUp = true;
    // Both choices are read before unset and clear below wipe the boxes that hold them.
    const Geometry::SRSPtr chosenSrs = again ? comboBoxSrs->getCurrentSRS() : Geometry::SRSPtr();
    const QString chosenFeature = again && !m_featureListStale ? comboBoxPolygonFromFeature->currentText() : m_wantedFeature;
    comboBoxSrs->unset();
    comboBoxSrs->setSRSList(catalog->getSrsList());
    if (chosenSrs) comboBoxSrs->setItem(chosenSrs);

    // The line features are listed when the Feature source is first chosen: listing them fetches
    // every line class from the server, which a connection should not wait for.
    comboBoxPolygonFromFeature->clear();
    // Marks the cleared list as outdated. Without this fillFeatureList would take the empty box
    // for a finished list and fetch nothing.
    m_featureListStale = true;
    if (again) {
        m_wantedFeature = chosenFeature;
        // The Feature button is already checked here, so no toggled signal will come to fill the
        // list. It has to be asked for directly.
        if (radioButtonPolygonFromFeature->isChecked()) fillFeatureList();
        return;
    }
    if (radioButtonPolygonFromFeature->isChecked()) fillFeatureList();
    // Rows are x, y and z, columns are min and max. The table must already hold an item in each of
    // the six cells, as item() returns null for a cell without one.
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 2; ++column) tableMinMax->item(row, column)->setText(QString());
    browsePolygon->clear();
    radioButtonBoxSelection->setChecked(true);
    checkBoxActive->setChecked(false);
    // Comes after the reset above and also moves the polygon source from Filter back to File, so
    // the page does not start on a source that has nothing to show.
    dropKeptPolygon();
}

// Asks the server for the features of the line classes and returns before they are there. The
// answer handler then either shows the list or falls back to the file source.
void SpatialQueryWidget::fillFeatureList() {
    if (!m_featureListStale || m_featureListLoading) return;
    auto* model = Catalog::getInstance()->getFeatureModel();
    std::vector<Id> lineClasses;
    if (auto listed = model->GetFeatureClasses())
        for (const auto& cls : *listed)
            if (cls && cls->getGeomtype() == Geometry::GeometryTypes::MultiLine) lineClasses.push_back(cls->getId());
    // Set before the call, so that a second request made while the first is running ends at the
    // guard above. The combo box is disabled for the same time.
    m_featureListLoading = true;
    comboBoxPolygonFromFeature->setEnabled(false);
    model->fetchFeaturesThen(lineClasses, this, [this](const ServerAnswer& answer) {
        // Cleared on success and on failure alike. If it stayed set after a failure, choosing the
        // Feature source again could never start a new fetch.
        m_featureListLoading = false;
        comboBoxPolygonFromFeature->setEnabled(true);
        if (answer.ok()) return showFeatureList();
        // Stopped or refused: the polygon comes from a file, as before the choice.
        m_wantedFeature.clear();
        // The user may have changed the source while the fetch ran, so the fallback applies only
        // if Feature is still chosen. The list stays stale, and the next choice of Feature tries
        // again.
        if (radioButtonPolygonFromFeature->isChecked()) radioButtonPolygonFromFile->setChecked(true);
        if (answer.error)
            askUser(QMessageBox::Critical, this, tr("Loading features failed"),
                    tr("The features of the line classes could not be loaded."), QMessageBox::Ok,
                    QMessageBox::NoButton, QString(), QString::fromStdString(answer.message()));
    });
}

// Rebuilds the combo box from what the model has fetched: classes sorted by name, and inside each
// class its features sorted by name. Only classes of multi-line geometry are listed.
void SpatialQueryWidget::showFeatureList() {
    m_featureListStale = false;
    auto* catalog = Catalog::getInstance();
    const bool caseSensitive = catalog->getSortCaseSensitive();
    auto* model = catalog->getFeatureModel();
    std::vector<FeatureClassDescPtr> classes;
    if (auto listed = model->GetFeatureClasses()) classes.assign(listed->begin(), listed->end());
    std::stable_sort(classes.begin(), classes.end(), [caseSensitive](const auto& a, const auto& b) {
        return nameLess(a->getFullName(), b->getFullName(), caseSensitive);
    });
    comboBoxPolygonFromFeature->clear();
    for (const auto& cls : classes) {
        if (!cls || cls->getGeomtype() != Geometry::GeometryTypes::MultiLine) continue;
        // Only what the tree holds: a class a reload dropped meanwhile lists nothing.
        const QModelIndex index = model->FeatureClassToIndex(*cls);
        auto* item = dynamic_cast<FeatureClassDescItem*>(model->indexToItem(index));
        // A class whose features are not fetched is left out, so its absence from the box does not
        // mean that it is empty.
        if (!item || !item->fetched || !item->features) continue;
        std::vector<boost::shared_ptr<AssignableFeatureDesc>> sorted(item->features->begin(), item->features->end());
        // The sort is stable, so features with equal names keep the order the model gave them.
        std::stable_sort(sorted.begin(), sorted.end(), [caseSensitive](const auto& a, const auto& b) {
            return nameLess(a->getName(), b->getName(), caseSensitive);
        });
        for (const auto& feature : sorted) {
            // Class name, dot, feature name, for example "Faults.North". setupFromAreaLimiter
            // builds the same text to look an entry up, so both places must change together.
            const QString text = ToQString(cls->getFullName()) + QLatin1Char('.') + ToQString(feature->getName());
            // Converts to FeatureDescPtr before the value is stored. A QVariant remembers the
            // exact type, and the readers ask for value<FeatureDescPtr>(), so a variant made from
            // the derived pointer would not match that type.
            FeatureDescPtr pointer = feature;
            comboBoxPolygonFromFeature->addItem(QIcon(), text, QVariant::fromValue(pointer));
            comboBoxPolygonFromFeature->setItemData(comboBoxPolygonFromFeature->count() - 1, text, Qt::ToolTipRole);
        }
    }
    if (!m_wantedFeature.isEmpty()) chooseListedFeature(m_wantedFeature);
}

void SpatialQueryWidget::chooseListedFeature(const QString& text) {
    m_wantedFeature = m_featureListStale || m_featureListLoading ? text : QString();
    if (!m_wantedFeature.isEmpty()) return;
    const int index = comboBoxPolygonFromFeature->findText(text);
    if (index >= 0) comboBoxPolygonFromFeature->setCurrentIndex(index);
}

void SpatialQueryWidget::activate() { checkBoxActive->setChecked(true); }

// Also gives up the polygon of a loaded filter. Activating the page again therefore does not bring
// that polygon back.
void SpatialQueryWidget::deactivate() {
    checkBoxActive->setChecked(false);
    dropKeptPolygon();
}

// File is chosen before the Filter button is disabled, otherwise the form would stay on a source
// that can no longer be picked and has no polygon behind it.
void SpatialQueryWidget::dropKeptPolygon() {
    m_keptPolygon.reset();
    if (radioButtonPolygonFromFilter->isChecked()) radioButtonPolygonFromFile->setChecked(true);
    radioButtonPolygonFromFilter->setEnabled(false);
}

bool SpatialQueryWidget::isActive() const { return checkBoxActive->isChecked(); }

// An inactive page is valid whatever its fields hold. Otherwise the area is checked before the
// SRS, and the first failing check shows its message and ends the validation, so the user sees one
// box at a time.
bool SpatialQueryWidget::validateInput() {
    if (!checkBoxActive->isChecked()) return true;
    if (radioButtonBoxSelection->isChecked() ? !boxInputValid() : !polygonInputValid()) return false;
    return srsInputValid();
}

bool SpatialQueryWidget::boxInputValid() {
    double values[3][2];
    // The C locale reads a point as the decimal sign whatever the language of the desktop, which
    // fits the text that setBox writes. An empty cell fails the conversion.
    const QLocale c = QLocale::c();
    for (int column = 0; column < 2; ++column) {
        for (int row = 0; row < 3; ++row) {
            bool ok = false;
            values[row][column] = c.toDouble(tableMinMax->item(row, column)->text().trimmed(), &ok);
            if (!ok) {
                askUser(QMessageBox::Warning, this, tr("Wrong box input"),
                        tr("Please provide valid double values for all fields"));
                return false;
            }
        }
    }
    for (int row = 0; row < 3; ++row) {
        // Equal values pass, so a box may be flat: 5 to 5 is accepted, 7 to 5 is refused.
        if (values[row][0] > values[row][1]) {
            askUser(QMessageBox::Warning, this, tr("Wrong box input"),
                    tr("The min value has to be less or equal to the max value"));
            return false;
        }
    }
    return true;
}

bool SpatialQueryWidget::polygonInputValid() {
    if (radioButtonPolygonFromFile->isChecked() && browsePolygon->getFilePath(false).isEmpty()) {
        askUser(QMessageBox::Warning, this, tr("Missing polygon input"), tr("Please provide a polygon file"));
        return false;
    }
    // The polygon is read from a GOCAD PLine or a shapefile only.
    if (radioButtonPolygonFromFile->isChecked()) {
        // Lower-casing lets "AREA.SHP" pass like "area.shp". Only the name is checked here, not
        // the content of the file.
        const QString suffix = QFileInfo(browsePolygon->getFilePath(false)).suffix().toLower();
        if (suffix != QStringLiteral("pl") && suffix != QStringLiteral("shp")) {
            askUser(QMessageBox::Warning, this, tr("Missing polygon input"),
                    tr("Please provide a GOCAD PLine (*.pl) or a shapefile (*.shp)"));
            return false;
        }
    }
    // A polygon selection is never built without its feature or its kept polygon.
    if (radioButtonPolygonFromFeature->isChecked() &&
        (comboBoxPolygonFromFeature->currentIndex() < 0 ||
         !comboBoxPolygonFromFeature->currentData(Qt::UserRole).value<FeatureDescPtr>())) {
        askUser(QMessageBox::Warning, this, tr("Missing polygon input"),
                tr("Please choose the line feature that gives the polygon"));
        return false;
    }
    if (radioButtonPolygonFromFilter->isChecked() && !m_keptPolygon) {
        askUser(QMessageBox::Warning, this, tr("Missing polygon input"), tr("Please provide a polygon file"));
        return false;
    }
    return true;
}

// The SRS box matters for typed boxes and polygon files only. getAreaLimiter passes a line feature
// or a kept polygon on without it, so an empty choice is accepted there.
bool SpatialQueryWidget::srsInputValid() {
    const bool needsSrs = radioButtonBoxSelection->isChecked() ||
                          (radioButtonPolygonSelection->isChecked() && radioButtonPolygonFromFile->isChecked());
    if (needsSrs && comboBoxSrs->selectedItemIsEmptySRS()) {
        askUser(QMessageBox::Warning, this, tr("Missing SRS input"), tr("Please provide the SRS of the selection area"));
        return false;
    }
    return true;
}

// Builds the limiter from the current state of the form without asking the user anything. A
// missing feature or polygon ends in an exception, as does a box cell that is no number.
AreaLimiter SpatialQueryWidget::getAreaLimiter() const {
    std::optional<double> safeAreaWidth;
    // A width of 0 stands for no border and leaves the optional empty, while 25 is passed on as
    // 25. setupFromAreaLimiter turns the empty optional back into 0.
    if (doubleSpinBoxBorderSize->isEnabled() && !checkBoxIncludePartialBorderSimplexes->isChecked() &&
        checkBoxActive->isChecked() && doubleSpinBoxBorderSize->value() > 0)
        safeAreaWidth = doubleSpinBoxBorderSize->value();
    const auto threshold =
        radioButtonLoadIntersected->isChecked() ? GeometryLoadThreshold::Intersected : GeometryLoadThreshold::Contained;
    const bool partial = checkBoxIncludePartialBorderSimplexes->isChecked();
    Area area;
    if (radioButtonBoxSelection->isChecked()) {
        area = Area(BoundingBox(getBox(), getSrs()));
    } else if (radioButtonPolygonFromFile->isChecked()) {
        // Directory and file name travel separately: "/data/area.pl" becomes "/data" and
        // "area.pl". setupFromAreaLimiter joins them again.
        const QFileInfo info(browsePolygon->getFilePath(true));
        const auto format =
            FileTypeToRequestFormat(TextFileReader::DetermineFileType(info.filePath().toLocal8Bit().toStdString()));
        area = Area(PolygonSelection(GeometryFile(info.path().toLocal8Bit().toStdString(),
                                                  info.fileName().toLocal8Bit().toStdString(), format, getSrs()),
                                     std::nullopt));
    } else if (radioButtonPolygonFromFeature->isChecked()) {
        const auto feature = comboBoxPolygonFromFeature->currentData(Qt::UserRole).value<FeatureDescPtr>();
        if (!feature) throw exceptions::KYRRuntimeException("No line feature is chosen for the polygon.", 1);
        area = Area(PolygonSelection(feature, std::nullopt));
    } else {
        if (!m_keptPolygon) throw exceptions::KYRRuntimeException("No polygon was kept from a loaded filter.", 1);
        area = Area(PolygonSelection(*m_keptPolygon, std::nullopt));
    }
    return AreaLimiter(std::move(area), GeometryLoadMode::Partial, threshold, safeAreaWidth, partial);
}

// Fills v as min and max for x, then y, then z: row 1, column 1 lands in v[3], the largest y.
// lexical_cast throws on an empty cell, so this needs checked input.
Geometry::KYRbox SpatialQueryWidget::getBox() const {
    double v[6];
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 2; ++column)
            v[row * 2 + column] = boost::lexical_cast<double>(
                tableMinMax->item(row, column)->text().trimmed().toLocal8Bit().toStdString());
    return Geometry::KYRbox{v[0], v[1], v[2], v[3], v[4], v[5]};
}

Geometry::SRSPtr SpatialQueryWidget::getSrs() const { return comboBoxSrs->getCurrentSRS(); }

void SpatialQueryWidget::setBox(const Geometry::KYRbox& box) {
    // Same order as in getBox, so index row * 2 + column fits both. lexical_cast writes enough
    // digits for a double to be read back unchanged, which matters for large map coordinates.
    const double v[6] = {box.xmin, box.xmax, box.ymin, box.ymax, box.zmin, box.zmax};
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 2; ++column)
            tableMinMax->item(row, column)->setText(
                QString::fromLocal8Bit(boost::lexical_cast<std::string>(v[row * 2 + column]).c_str()));
}

// Gives the smallest box around all the features, or nothing for a null or empty list. Features
// reaching from 0 to 10 and from 5 to 20 in x give 0 to 20.
std::optional<Geometry::KYRbox> boxAroundFeatures(const FeatureDescListPtr& features) {
    if (!features || features->empty()) return std::nullopt;
    // Starts from a real feature. A box of zeros would pull the origin into the result even where
    // no feature lies near it.
    Geometry::KYRbox box = features->front()->getBoundingBox();
    for (const auto& feature : *features) {
        const auto& b = feature->getBoundingBox();
        box.xmin = std::min(box.xmin, b.xmin);
        box.ymin = std::min(box.ymin, b.ymin);
        box.zmin = std::min(box.zmin, b.zmin);
        box.xmax = std::max(box.xmax, b.xmax);
        box.ymax = std::max(box.ymax, b.ymax);
        box.zmax = std::max(box.zmax, b.zmax);
    }
    return box;
}

// With nothing selected the typed box stays as it is. The SRS is taken along because the copied
// numbers mean nothing without it.
void SpatialQueryWidget::setBoxFromSelection() {
    const auto box = boxAroundFeatures(Catalog::getInstance()->getFeatureSelectionModel()->getFeatures());
    if (!box) return;
    setBox(*box);
    setSrsFromSelection();
}

// Takes the SRS from the class of the first selected feature only. If the class or its SRS cannot
// be found, the SRS chosen so far stays.
void SpatialQueryWidget::setSrsFromSelection() {
    auto* catalog = Catalog::getInstance();
    const auto features = catalog->getFeatureSelectionModel()->getFeatures();
    if (!features || features->empty()) return;
    const auto& first = features->front();
    FeatureClassDescPtr cls = first->getFeatureClassDesc();
    // A feature may come without its class description. The class is then looked up by its id
    // among the classes of the catalog.
    if (!cls) {
        if (auto classes = catalog->getFeatureClasses())
            for (const auto& c : *classes)
                if (c && c->getID() == first->getFeatureClassId()) cls = c;
    }
    if (!cls) return;
    const auto srsList = catalog->getSrsList();
    if (!srsList) return;
    if (auto entry = srsList->getBySRSPtr(cls->getSrsRef())) comboBoxSrs->selectItem(*entry);
}

void SpatialQueryWidget::showSrs(const Geometry::SRSPtr& srs) { comboBoxSrs->setItem(srs); }

// Shows an existing limiter in the form. A limiter with neither box nor polygon leaves the area
// inputs alone, but still sets threshold, border width and the partial option.
void SpatialQueryWidget::setupFromAreaLimiter(const AreaLimiter& limiter) {
    checkBoxActive->setChecked(true);
    // Has to come before the polygon branch below, which may store a new kept polygon that this
    // call would throw away.
    dropKeptPolygon();
    const Area& area = limiter.area;
    if (area.boundingBox) {
        radioButtonBoxSelection->setChecked(true);
        setBox(area.boundingBox->box);
        showSrs(area.boundingBox->srs);
    } else if (area.polygonSelection) {
        radioButtonPolygonSelection->setChecked(true);
        const PolygonSelection& selection = *area.polygonSelection;
        if (selection.feature) {
            radioButtonPolygonFromFeature->setChecked(true);
            // setChecked fires the toggled handler only if the button was off. This call covers a
            // button that was already on, and after the handler it returns at the guards.
            fillFeatureList();
            FeatureClassDescPtr cls = selection.feature->getFeatureClassDesc();
            if (!cls) {
                if (auto classes = Catalog::getInstance()->getFeatureClasses())
                    for (const auto& c : *classes)
                        if (c && c->getID() == selection.feature->getFeatureClassId()) cls = c;
            }
            if (cls) {
                const QString text =
                    ToQString(cls->getFullName()) + QLatin1Char('.') + ToQString(selection.feature->getName());
                chooseListedFeature(text);
                showSrs(Geometry::SRS::FromRef(cls->getSrsRef()));
            }
        } else if (selection.geometryFile) {
            radioButtonPolygonFromFile->setChecked(true);
            const auto& file = *selection.geometryFile;
            browsePolygon->setFilePath(QDir(QString::fromLocal8Bit(file.filePath.c_str()))
                                           .filePath(QString::fromLocal8Bit(file.mainFileName.c_str())));
            showSrs(file.srs);
        } else if (selection.polygon) {
            m_keptPolygon = *selection.polygon;
            // dropKeptPolygon disabled this button above. It becomes available again now that
            // there is a polygon to show.
            radioButtonPolygonFromFilter->setEnabled(true);
            radioButtonPolygonFromFilter->setChecked(true);
            showSrs(selection.polygon->srs);
        }
    }
    // Any threshold other than Intersected is shown as Contained, in line with the two-way choice
    // in getAreaLimiter.
    if (limiter.geometryLoadThreshold == GeometryLoadThreshold::Intersected)
        radioButtonLoadIntersected->setChecked(true);
    else
        radioButtonLoadContained->setChecked(true);
    doubleSpinBoxBorderSize->setValue(limiter.safeAreaWidth.value_or(0.0));
    checkBoxIncludePartialBorderSimplexes->setChecked(limiter.includePartialBorderSimplexes);
}

}  // namespace KYR::ClientGUI
