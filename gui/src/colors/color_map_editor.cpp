/*
 * Fits colour maps into the shared colour form and list editor: one widget shows and writes back a
 * single map, another ties that form to the list of maps, and two dialogs present them.
 * setColorMap fills the fields and keeps the pointer; getColorMap writes the fields into that same
 * object, so the form shares the map with whoever loaded it. Changes in the form are signalled
 * together with the map, and EditColorMapsWidget passes them on to its model. After an apply the
 * list is read from the server again. When the catalog replaces its model, the editor stays on the
 * old one until no read, apply or unapplied change is left.
 */
#include "kyr_gui/colors/color_map_editor.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/colors/color_button.h"
#include "kyr_gui/frame/color_models.h"
#include "kyr_gui/colors/color_schemes.h"
#include "kyr_gui/colors/constrained_color.h"
#include "kyr_gui/colors/histogram.h"
#include "kyr_gui/colors/multi_slider.h"
#include "kyr_gui/frame/shared_widgets.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/edit_jobs.h"
#include "kyr_gui/frame/failure_text.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/frame/server_wait.h"
#include "kyr_gui/frame/shared_widgets.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/frame/widget_apply.h"

#include "color_clipboard.h"
#include "color_definition_form.h"
#include "color_list_editing.h"
#include "color_preview.h"
#include "ui_color_map_definition.h"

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
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <set>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
namespace ex = KYR::exceptions;

namespace {

QColor opaque(const ColorRGB& c) { return ColorRGBA2QColor(ColorRGBA(c, 1)); }
ColorRGB rgbOf(const QColor& c) { return ColorRGB(float(c.redF()), float(c.greenF()), float(c.blueF())); }
// Writes six significant digits: 123.456789 becomes "123.457" and 1234567 becomes "1.23457e+06".
// The bounds and the values of the stops appear in the form with this precision.
QString number(double v) { return QString::number(v, 'g', 6); }

/// Where a continuous row's value item keeps the label of the segment it was loaded from.
constexpr int kSegmentLabelRole = Qt::UserRole + 1;

}  // namespace

// Colours repeat when the index runs past the end: with five colours, index 7 gives colour 2. A
// null scheme, one of another kind or one without colours throws; the check for an empty list also
// keeps the remainder from dividing by zero.
QColor ColorFromDiscreteScheme(const ColorSchemePtr& scheme, int i) {
    auto discrete = boost::dynamic_pointer_cast<DiscreteColorScheme>(scheme);
    if (!discrete || discrete->colors.empty()) throw ex::KYRRuntimeException("invalid pointer", 1);
    return opaque(discrete->colors[size_t(i) % discrete->colors.size()]);
}

// ---- definition editor ------------------------------------------------------------------------

ColorMapDefinitionWidget::ColorMapDefinitionWidget(QWidget* parent) : ColorDefinitionEditor(1, parent) {
    // Registering the pointer types under these names lets Qt carry them in queued signals and
    // find them by name.
    qRegisterMetaType<ColorMapPtr>("ClientUtils::ColorMapPtr");
    qRegisterMetaType<ColorSchemePtr>("KYR::ClientUtils::ColorSchemePtr");
    // The form object is a local that merely holds pointers. The widgets themselves are children
    // of this widget and outlive it, which is why the pointers are copied into members.
    Ui::widget_ColorMapDefinition form;
    form.setupUi(this);
    bindSharedWidgets(form);
    // Each of these widgets gets two names, one particular to colour maps and one that starts with
    // m_. Both point to the same widget and have to be set together.
    comboBox_predefinedColorMaps = m_schemeBox = form.comboBox_predefinedColorMaps;
    lineEdit_lowerBound = m_lower = form.lineEdit_lowerBound;
    lineEdit_upperBound = m_upper = form.lineEdit_upperBound;
    spinBox_segments = m_segments = form.spinBox_segments;
    checkBox_interpolateMidValues = m_interpolateBox = form.checkBox_interpolateMidValues;
    tableWidget_midValues = m_stops = form.tableWidget_midValues;
    pushButton_updatePreview = m_updatePreview = form.pushButton_updatePreview;
    pushButton_showData = form.pushButton_showData;
    widget_preview = form.widget_preview;
    widget_preview->setObjectName(QStringLiteral("widget"));  // the name the container has always had
    widget_sliderForm = form.PemoSliderWidget;
    toolButton_noDataColor = form.toolButton_noDataColor;
    toolButton_noDataColor->setColor(QColor(0, 0, 0));
    checkBox_transparentForGrids = form.checkBox_transparentForGrids;

    connectForm();
    // Each click opens a histogram of its own for the properties the match field names.
    connect(pushButton_showData, &QPushButton::clicked, this, [this] {
        // The match text is read at the moment of the click, so a histogram already open does not
        // follow later edits of the field. Bounds copied in any of them arrive in SetBounds.
        auto* histogram = new Histogram(this, lineEdit_matchList->text().toUtf8().toStdString());
        connect(histogram, &Histogram::CopyBounds, this, &ColorMapDefinitionWidget::SetBounds);
        histogram->show();
    });
}

// Adds the two fields that colour maps have beyond the shared ones. The connections are returned
// so that the caller holds handles with which they can be cut.
std::vector<QMetaObject::Connection> ColorMapDefinitionWidget::ownListeners() {
    return {
        connect(toolButton_noDataColor, &ColorButton::ColorChanged, this, &ColorMapDefinitionWidget::emitDefintionChanged),
        connect(checkBox_transparentForGrids, &QCheckBox::toggled, this, &ColorMapDefinitionWidget::emitDefintionChanged),
    };
}

// Sends the loaded map as it stands. The fields are written into it by getColorMap, not here.
void ColorMapDefinitionWidget::announceChange() { emit DefintionChanged(m_map); }

void ColorMapDefinitionWidget::announceRename(const QString& text) { emit DefinitionRenamed(m_map, text); }

ColorDefinitionEditor::Loaded ColorMapDefinitionWidget::loaded() const {
    if (!m_map) return Loaded::Nothing;
    // Asked before the type, because a constrained map is continuous or discrete as well and would
    // otherwise be reported as a plain one.
    if (m_map->isConstrained()) return Loaded::Constrained;
    return m_map->getType() == CONTINUOUS_COLORMAP ? Loaded::Continuous : Loaded::Discrete;
}

void ColorMapDefinitionWidget::clearOwnFields() {
    toolButton_noDataColor->setColor(opaque(Utils::ColorRGB::Black()));
    checkBox_transparentForGrids->setChecked(false);
}

// Fills the form from the map and then keeps the pointer, not a copy; a later getColorMap changes
// this very object. A null map throws before anything in the form is touched. The filling stands
// between beginLoading and endLoading.
void ColorMapDefinitionWidget::setColorMap(ColorMapPtr map) {
    if (!map) throw ex::KYRRuntimeException("Bad pointer.", 1);
    beginLoading();
    lineEdit_interpretationLabel->setText(ToQString(map->name));
    lineEdit_matchList->setText(ToQString(map->matchString));
    comboBox_accessLevel->selectLevel(map->accessLevelId);
    toolButton_noDataColor->setColor(opaque(map->noDataColor));
    checkBox_transparentForGrids->setChecked(map->transparentForGrids);
    const bool continuous = map->getType() == CONTINUOUS_COLORMAP;
    // The page is chosen before the rows are filled in; a constrained map differs from a plain one
    // in the second argument.
    showPage(continuous, !map->isConstrained());
    if (auto c = boost::dynamic_pointer_cast<ContinuousColorMap>(map))
        setContinuousMap(*c);
    else if (auto d = boost::dynamic_pointer_cast<DiscreteColorMap>(map))
        setDiscreteMap(*d);
    // The pointer changes once the fields are filled, so from here on the form and m_map describe
    // the same map.
    m_map = map;
    endLoading();
}

// Nothing has been typed for a new map, so the change is announced explicitly; the list editor
// answers DefintionChanged by handing the map to setChanged.
void ColorMapDefinitionWidget::setFromNew(ColorMapPtr map) {
    setColorMap(map);
    emitDefintionChanged();
}

void ColorMapDefinitionWidget::setContinuousMap(const ContinuousColorMap& map) {
    // Bounds need a first and a last segment, so a map with fewer than two adds no rows. With
    // segments at 0, 5 and 10 the bounds read "0" and "10", and three rows follow, the two ends
    // included.
    if (map.segments.size() < 2) return;
    lineEdit_lowerBound->setText(number(map.segments.front().value));
    lineEdit_upperBound->setText(number(map.segments.back().value));
    // Each row keeps its segment's label beside the value (the table shows none), so that a map
    // written back unchanged keeps them: the labels name a palette table's background and
    // foreground entries, which the palette writer finds by them.
    for (const auto& segment : map.segments) {
        addRow(opaque(segment.color), segment.value, false);
        tableWidget_midValues->item(tableWidget_midValues->rowCount() - 1, 1)->setData(kSegmentLabelRole,
                                                                                       ToQString(segment.label));
    }
    updatePreview();
}

// The 0 is a placeholder: with the last argument true the cell stays empty instead of showing it.
void ColorMapDefinitionWidget::appendStop(const QColor& color) { addRow(color, 0, true); }

void ColorMapDefinitionWidget::addRow(const QColor& color, const double& value, bool withoutValue) {
    const int row = tableWidget_midValues->rowCount();
    tableWidget_midValues->insertRow(row);
    tableWidget_midValues->setCellWidget(row, 0, makeStopButton(color));
    auto* item = new QTableWidgetItem(withoutValue ? QString() : number(value));
    // While values are interpolated the cell loses its editable and enabled flags, so the user
    // cannot type a value of their own there.
    if (m_interpolate) item->setFlags(Qt::ItemIsSelectable);
    tableWidget_midValues->setItem(row, 1, item);
    // Set after the row is complete, so that the segment count follows the table: the third row
    // sets it to 3.
    spinBox_segments->setValue(tableWidget_midValues->rowCount());
}

void ColorMapDefinitionWidget::setDiscreteMap(const DiscreteColorMap& map) {
    // With sorting on, a row could move as soon as its sort column is filled, and the remaining
    // cells would land in another row. Sorting is switched on again once the rows are complete.
    tableWidget_discreteValues->setSortingEnabled(false);
    for (const auto& entry : map.values)
        addDiscreteRow(opaque(entry.color), ToQString(entry.value), ToQString(entry.label), entry.order);
    tableWidget_discreteValues->setSortingEnabled(true);
}

// Writes the form into the loaded map and returns that same pointer, so whoever else holds the map
// sees the new values. It throws when no map is loaded. The colours are rebuilt from the table
// rows, not updated one by one.
ColorMapPtr ColorMapDefinitionWidget::getColorMap() {
    Utils::checkPointer(m_map, "invalid pointer");
    m_map->name = ToStdString(lineEdit_interpretationLabel->text());
    m_map->matchString = ToStdString(lineEdit_matchList->text());
    m_map->accessLevelId = std::int32_t(comboBox_accessLevel->getCurrent()->id);
    m_map->noDataColor = rgbOf(toolButton_noDataColor->getColor());
    m_map->transparentForGrids = checkBox_transparentForGrids->isChecked();
    if (auto d = boost::dynamic_pointer_cast<DiscreteColorMap>(m_map)) {
        d->values.clear();
        // Rows are taken in the order the table shows, so sorting by a column also decides the
        // order of the stored values. The columns are colour, value, label and order; a missing
        // cell counts as empty text or 0, and so does an order that is not a number.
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
            // Carries over the label that setContinuousMap stored in the value cell. A row added
            // by appendStop never got one and yields an empty label.
            if (const auto* item = tableWidget_midValues->item(row, 1))
                segment.label = ToStdString(item->data(kSegmentLabelRole).toString());
            try {
                segment.value = float(getValue(row));
            } catch (const ex::InvalidSegmentValue&) {
                // Selecting the row shows the user which value is wrong; the exception then goes
                // on to the caller, which has to report it.
                tableWidget_midValues->selectRow(row);
                throw;
            }
            c->segments.push_back(segment);
        }
    }
    return m_map;
}

void ColorMapDefinitionWidget::SetBounds(double lowerBound, double upperBound) {
    // Bounds from a histogram are written with four fixed decimals: 12.34567 becomes "12.3457" and
    // 3 becomes "3.0000".
    lineEdit_lowerBound->setText(QString::number(lowerBound, 'f', 4));
    lineEdit_upperBound->setText(QString::number(upperBound, 'f', 4));
}

// ---- list editor ------------------------------------------------------------------------------

namespace {

// Supplies the texts in which one list editor differs from another. recordWord completes the names
// in the log, noun goes into menu entries and, in lower case, into messages, and renameInMenu adds
// the rename entry to the context menu.
ColorListEditor::Wording mapWording() {
    ColorListEditor::Wording w;
    w.logName = "EditColorMapsWidget";
    w.recordWord = "ColorMap";
    w.newNameTitle = EditColorMapsWidget::tr("Map name");
    w.newNameLabel = EditColorMapsWidget::tr("Please enter a name for the color map!");
    w.renameTitle = EditColorMapsWidget::tr("Rename");
    w.renameLabel = EditColorMapsWidget::tr("Please enter a new name for the color map!");
    w.emptyName = EditColorMapsWidget::tr("Please enter a map name!");
    w.takenName = EditColorMapsWidget::tr("A map with this name already exists!");
    w.nameExists = QStringLiteral("Map name already exists.");
    w.noun = EditColorMapsWidget::tr("Color Map");
    w.schemeNoun = QStringLiteral("Map");
    w.renameInMenu = true;
    return w;
}

}  // namespace

EditColorMapsWidget::EditColorMapsWidget(QWidget* parent)
    : ColorListEditor(new ColorMapDefinitionWidget(), mapWording(), parent) {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("widget_EditColorMaps"));
    listView_colorMaps = m_list;
    pushButton_deleteCM = m_delete;
    pushButton_addCMDiscrete = m_addDiscrete;
    pushButton_addCM = m_add;
    // The cast holds because the constructor passed a ColorMapDefinitionWidget to the base just
    // above. The members set here are further names for the widgets the base has built, not new
    // ones.
    widget_mapDefinition = static_cast<ColorMapDefinitionWidget*>(m_definition);
    listView_colorMaps->setObjectName(QStringLiteral("listView_colorMaps"));
    pushButton_deleteCM->setObjectName(QStringLiteral("pushButton_deleteCM"));
    pushButton_addCMDiscrete->setObjectName(QStringLiteral("pushButton_addCMDiscrete"));
    pushButton_addCM->setObjectName(QStringLiteral("pushButton_addCM"));
    widget_mapDefinition->setObjectName(QStringLiteral("widget_mapDefinition"));
    // The model follows the edits and the renames of the map shown.
    connect(widget_mapDefinition, &ColorMapDefinitionWidget::DefintionChanged, this, [this](ColorMapPtr shown) {
        Utils::checkPointer(shown, "invalid pointer");
        m_maps->setChanged(shown);
    });
    connect(widget_mapDefinition, &ColorMapDefinitionWidget::DefinitionRenamed, this,
            [this](ColorMapPtr shown, const QString& name) {
                Utils::checkPointer(shown, "invalid pointer");
                // The model finds the map by its pointer, so the form has to hold the same object
                // the model lists.
                m_maps->renameMap(m_maps->getIndex(shown), name);
            });
    createContextActions();
}

ColorMapPtr EditColorMapsWidget::mapAt(const QModelIndex& source) {
    auto map = m_maps->getMap(source);
    Utils::checkPointer(map, "invalid pointer");
    return map;
}

// getColorMap throws when a value is invalid; in that case the model is not told of a change, and
// the caller decides what happens to the choice.
void EditColorMapsWidget::keepEdits() { m_maps->setChanged(widget_mapDefinition->getColorMap()); }

void EditColorMapsWidget::loadAt(const QModelIndex& source) { widget_mapDefinition->setColorMap(mapAt(source)); }

void EditColorMapsWidget::loadAsNewAt(const QModelIndex& source) { widget_mapDefinition->setFromNew(mapAt(source)); }

// Returns false when no file was chosen, which makes importRecord take the new record back. A file
// that cannot be read is reported by an exception.
bool EditColorMapsWidget::importInto(const QModelIndex& source, bool continuous) {
    const auto target = mapAt(source);
    const auto imported = widget_mapDefinition->importColorMap(continuous);
    if (!imported) return false;
    // The colours read from the file move into the new record.
    if (auto stops = boost::dynamic_pointer_cast<ContinuousColorMap>(target)) {
        // The swap moves the colours alone, so the record keeps the name and the other fields it
        // was created with. The old colours go away together with the imported map.
        if (auto read = boost::dynamic_pointer_cast<ContinuousColorMap>(imported)) std::swap(stops->segments, read->segments);
    } else if (auto values = boost::dynamic_pointer_cast<DiscreteColorMap>(target)) {
        if (auto read = boost::dynamic_pointer_cast<DiscreteColorMap>(imported)) std::swap(values->values, read->values);
    }
    return true;
}

void EditColorMapsWidget::exportAt(const QModelIndex& source) {
    if (const auto map = m_maps->getMap(source)) widget_mapDefinition->exportColorMap(map);
}

void EditColorMapsWidget::checkShown() {
    widget_mapDefinition->validate();
    // Called for its effect: it writes the fields into the map. ApplyChanges has just loaded that
    // map, so each changed one passes through the form once before the job collects it.
    widget_mapDefinition->getColorMap();
}

ColorListEditor::ApplyJob EditColorMapsWidget::makeApplyJob() {
    auto* job = new ApplyColorMapChangesAsync(Catalog::getInstance()->getConnectionPool());
    job->m_changedMaps = m_maps->getChangedMaps();
    job->m_deletedMaps = m_maps->getDeletedMaps();
    ApplyJob apply;
    apply.job = job;
    // The function keeps a bare pointer to the job, so it may be called only while the job exists.
    // ApplyChanges calls it from the job's own Done signal and passes on the copies.
    apply.outcome = [job] { return Outcome{job->m_storedMaps, job->m_droppedMaps, job->m_failedMaps}; };
    if (job->m_deletedMaps)
        for (const auto& map : *job->m_deletedMaps)
            if (map && map->id == kInvalidId) apply.droppedLocally.push_back(map->name);
    return apply;
}

void EditColorMapsWidget::refreshAfterApply(std::function<void()> then) {
    const auto connection = m_maps->connection();
    if (!connection) return;
    // The shared pointer lets the call fill the list and the answer read it after this method has
    // returned. The model is watched through a QPointer, since it may be gone by then.
    auto list = std::make_shared<ColorMapDescListPtr>();
    QPointer<ColorMapModel> maps(m_maps);
    callServerThen(
        this, tr("Reading the color maps ..."), [connection, list] { *list = connection->ListColorMaps(); },
        [maps, list, then = std::move(then)](const ServerAnswer& answer) {
            if (answer.stopped || !maps) return;
            if (answer.error) {
                Utils::Console::SendError("Reading the color maps failed: " + answer.message());
                return;
            }
            maps->setColorMapList(*list);
            // A model that replaced this one meanwhile (a refresh) lists what was just stored too.
            try {
                if (auto* current = Catalog::getInstance()->getColorMapModel(); current != maps.data())
                    current->setColorMapList(*list);
            } catch (const std::exception&) {
            }
            // Reached once the list has been read and set; a failure to get the catalog's model
            // does not prevent it. After an error or a stop, then is not called.
            then();
        });
}

QModelIndex EditColorMapsWidget::addConstrained(bool continuous) {
    auto map = ConstrainedColorMapOrScaleWidget::getConstrainedColorMap(continuous ? CONTINUOUS_COLORMAP : DISCRETE_COLORMAP, this);
    // No map means that none was chosen; the invalid index tells createConstrained to leave
    // everything as it is.
    if (!map) return {};
    m_maps->addNewMap(map);
    return m_maps->getIndex(map);
}

void EditColorMapsWidget::setColorMapModel(ColorMapModel* model) {
    // This overload does not take ownership: the caller has to keep the model alive while the
    // editor shows it. m_maps is set before setModel so that the base and this class look at the
    // same maps.
    m_maps = model;
    setModel(model);
}

void EditColorMapsWidget::setColorMapModel(std::shared_ptr<ColorMapModel> model) {
    auto* catalog = Catalog::getInstance();
    // The list moves to the new model before m_heldMaps lets go of the old one. In the other order
    // the old model could be destroyed while the list and its proxy still use it.
    setColorMapModel(model.get());
    m_heldMaps = std::move(model);
    m_replaced = false;
    QObject::disconnect(m_followCatalog);
    std::shared_ptr<ColorMapModel> catalogs;
    try {
        catalogs = catalog->sharedColorMapModel();
    } catch (const std::exception&) {
    }
    // Only a model that is the catalog's own follows its replacements; one given from elsewhere
    // stays until the caller sets another. The earlier connection was cut above, so a replacement
    // is handled once.
    if (!m_heldMaps || catalogs != m_heldMaps) return;
    // The replacement is just noted here and taken in settled as soon as nothing stands against
    // it. If a read or an apply is running, its end leads there again.
    m_followCatalog = connect(catalog, &Catalog::ColorMapModelReseted, this, [this] {
        m_replaced = true;
        if (!busy()) settled();
    });
}

void EditColorMapsWidget::settled() {
    // The old model is kept while a record is read, an apply runs or changes wait: they belong
    // to the maps it holds. The new one is taken from the event loop: the list's selection
    // model, which goes with the old model, may be what called here.
    if (!m_replaced || busy() || unAppliedChanges() || m_takingReplaced) return;
    // Several calls may arrive before the event loop gets to the first; the flag keeps one request
    // queued at a time.
    m_takingReplaced = true;
    QMetaObject::invokeMethod(this, [this] {
        m_takingReplaced = false;
        takeReplacedModel();
    }, Qt::QueuedConnection);
}

void EditColorMapsWidget::takeReplacedModel() {
    // Asked again because the user may have chosen a row or made a change since the request was
    // queued. m_replaced then stays set, and a later settled tries once more.
    if (!m_replaced || busy() || unAppliedChanges()) return;
    std::shared_ptr<ColorMapModel> fresh;
    try {
        fresh = Catalog::getInstance()->sharedColorMapModel();
    } catch (const std::exception&) {
        // m_replaced is still true here, so the next call of settled repeats the attempt.
        return;
    }
    m_replaced = false;
    if (fresh == m_heldMaps) return;
    // The name is what connects the two models, as indexes of the old one mean nothing in the new
    // one. It has to be read before the list changes over.
    const QString shown = listView_colorMaps->currentIndex().data(Qt::DisplayRole).toString();
    widget_mapDefinition->clear();
    widget_mapDefinition->setEnabled(false);
    pushButton_deleteCM->setEnabled(false);
    setColorMapModel(std::move(fresh));
    if (shown.isEmpty()) return;
    const QModelIndex row = m_maps->rowNamed(shown);
    // Making the row current runs ChangeItemSelection, which loads the map from the new model. If
    // the name is no longer listed, the form stays empty and disabled.
    if (row.isValid()) listView_colorMaps->setCurrentIndex(m_proxy->mapFromSource(row));
}

void EditColorMapsWidget::CreateNewColorMap() { createNamed(true); }

void EditColorMapsWidget::CreateNewColorMapDiscrete() { createNamed(false); }

// Creates the map without asking for a name, for callers that already have the name and the match
// text. Types other than CONTINUOUS_COLORMAP produce a discrete map.
void EditColorMapsWidget::CreateNewColorMap(const QString& mapName, const QString& regex, ColorMapType mapType) {
    createNew(mapName, regex, mapType == CONTINUOUS_COLORMAP);
}

void EditColorMapsWidget::CreateNewColorMapContinuousConstrained() { createConstrained(true); }

void EditColorMapsWidget::CreateNewColorMapDiscreteConstrained() { createConstrained(false); }

void EditColorMapsWidget::DeleteSelectedMaps() { deleteSelected(); }

void EditColorMapsWidget::RenameSelectedMap() { renameSelected(); }

// ---- files ------------------------------------------------------------------------------------

ColorMapPtr ColorMapDefinitionWidget::importColorMap(bool continuous) {
    // Returns a null pointer when the choice is cancelled. The name, match text and access level
    // of the result come from the form, not from the file; importInto then takes just the colours
    // out of it.
    const QString filter = continuous ? tr("All supported (*.cpt *.xcmap *.xml)") : tr("All supported (*.xml)");
    auto* catalog = Catalog::getInstance();
    const QString file = chooseFile(FileRequest::OpenFile, this, tr("Choose colormap file."),
                                    catalog->getLastUsedColorMapPath(), filter);
    if (file.isEmpty()) return {};
    // The folder is remembered before the file is read, so the next choice starts there even if
    // this import fails.
    catalog->setLastUsedColorMapPath(QFileInfo(file).absolutePath());
    auto map = GRPCAccess::ImportColorMap(file.toUtf8().toStdString(), continuous ? CONTINUOUS_COLORMAP : DISCRETE_COLORMAP);
    map->name = lineEdit_interpretationLabel->text().toUtf8().toStdString();
    map->matchString = lineEdit_matchList->text().toUtf8().toStdString();
    try {
        map->accessLevelId = comboBox_accessLevel->getCurrent()->id;
    } catch (const ex::KYRRuntimeException&) {
        // No level chosen (a form not loaded yet): the map keeps its default.
    }
    return map;
}

// Exports the map it is given and does not read the form first. The type decides the format: a
// continuous map is written as COLORMAP_FILE_XCMAP, another as COLORMAP_FILE_STRATMAP, whatever
// ending the file name has.
void ColorMapDefinitionWidget::exportColorMap(ColorMapPtr map) {
    Utils::checkPointer(map, "invalid pointer");
    const bool continuous = map->getType() == CONTINUOUS_COLORMAP;
    const QString filter = continuous ? tr("color maps (*.cpt *.xcmap *.xml)") : tr("color maps (*.xml)");
    auto* catalog = Catalog::getInstance();
    const QString file = chooseFile(FileRequest::SaveFile, this, tr("Where to store color map ") + ToQString(map->name),
                                    catalog->getLastUsedColorMapPath(), filter);
    if (file.isEmpty()) return;
    catalog->setLastUsedColorMapPath(QFileInfo(file).absolutePath());
    GRPCAccess::ExportColorMap(map, file.toUtf8().toStdString(), continuous ? COLORMAP_FILE_XCMAP : COLORMAP_FILE_STRATMAP);
}

// ---- the dialog -------------------------------------------------------------------------------

EditColorMapsDialog::EditColorMapsDialog(QWidget* parent)
    : ColorListDialog(parent, tr("Edit Colormaps"), new EditColorMapsWidget()) {}

// Shows one map in a dialog without the list. The map must not be null: the title copes with that,
// but setColorMap throws. The form works on the caller's map itself, not on a copy.
SingleColorMapDisplay::SingleColorMapDisplay(ColorMapPtr map, QWidget* parent)
    : KYRDialogTemplate<ColorMapDefinitionWidget>(parent, DefaultButtons, true) {
    m_widget = new ColorMapDefinitionWidget();
    SetContentWidget(m_widget);
    setWindowTitle(tr("Edit Color Map %1").arg(map ? ToQString(map->name) : QString()));
    m_widget->setColorMap(map);
    // An invalid definition keeps the dialog open and says why.
    setInputCheck([this] {
        try {
            return m_widget->validate();
        } catch (const ex::KYRRuntimeException& e) {
            showRefusal(QMessageBox::Warning, this, tr("Bad Input"),
                        refusalText(tr("The colour map is not valid."), QStringLiteral("%1"), e));
            // Returning false after the message keeps the exception inside the check, so that the
            // user can correct the entry.
            return false;
        }
    });
}

}  // namespace KYR::ClientGUI
