// The upload wizard's overview panel: what it shows of the selected objects (target class,
// SRS, geometry, property matches, commit message), its marks and its commands.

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
#include "kyr_gui/frame/failure_text.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/sections/segy_settings.h"
#include "kyr_gui/frame/server_wait.h"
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

namespace {
/// The tool tip of a statistics link: the whole list while it has entries, else the form's own tip.
QString listTip(const QString& format, const QString& list, const char* formTip) {
    // The form's tip is looked up in the translation context "widget_MatchingStatistics", the one
    // of the form itself, so this code and the form share one translation. With entries, the list
    // fills the %1 of the format: "unmatched: %1" with "a, b" gives "unmatched: a, b".
    return list.isEmpty() ? QCoreApplication::translate("widget_MatchingStatistics", formTip) : format.arg(list);
}
// These three are source texts for the lookup in `listTip`. Translations are found by the exact
// source text, so a changed letter here shows the untranslated English tip.
constexpr const char* kMatchedTip = "Properties of the uploading upload that are matched with db properties.";
constexpr const char* kUnsetTip = "Properties in DB that are not filled (NULL values will be inserted)";
constexpr const char* kObjectTip = "Properties of file that are not connected to table attributes (getting lost on update).";
}  // namespace

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
using Geometry::ClientGeometryPtr;
using Geometry::SRS;
using Utils::Console;

using namespace upload_support;

// Puts the panel into its neutral state, from which `setSelectedGeometries` then shows what a
// selection needs. It also enables the panel, so a caller that wants it disabled has to say so
// afterwards, as the constructor and the empty selection do.
void MatchingStatisticsWidget::clear() {
    setEnabled(true);
    // Dropped before `setupWidgetVisibility` runs below, which therefore leaves the geometry
    // chooser alone.
    m_selectedGeometries.reset();
    lbl_name_val->clear();
    label_headline->clear();
    labelClassSrsVal->clear();
    labelFileSrs->setText(tr("No file selected"));
    // Moves the choice away from the file SRS. The handler of that button emits its request when
    // it is switched on, not when it is switched off, so this reset asks for no change of the
    // objects.
    radioButtonSelectedSrs->setChecked(true);
    for (QLabel* label : {lbl_num_matched_val, lbl_num_unset_val, lbl_num_matched_obj_val, lbl_num_unset_obj_val, lbl_commitMessage_val})
        label->clear();
    label_srshint->hide();
    // Disconnected first: the index change on the next line would otherwise reach
    // `changeGeometryLink` as if the user had chosen a geometry.
    QObject::disconnect(comboBox_geometries, nullptr, this, nullptr);
    comboBox_geometries->setCurrentIndex(-1);
    // Nothing to choose a class for until a selection is shown.
    widget_featureSelector->clear();
    // `showTargetOfSelection` enables the selector again where a class may be chosen.
    widget_featureSelector->setEnabled(false);
    label_mixedTargetClass->hide();
    label_target->setText(tr("Target Feature Class:"));
    // These rows apply to textured classes, OBJ files and SEG-Y objects. They start hidden, and
    // `setSelectedGeometries` shows those that fit.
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

// Shows a selection from scratch: the panel is cleared, then the parts for one object or for
// several are filled, then the parts common to both (axes, target class, SEG-Y button, SRS). An
// empty list leaves the panel cleared and disabled; a null one throws.
void MatchingStatisticsWidget::setSelectedGeometries(const UploadGeometryListPtr& shown, UploadGeometryModel* model) {
    if (!shown) throw exceptions::KYRRuntimeException("invalid pointer", 1);
    // A copy: `clear` drops the list the panel holds, which `Refresh` passes in.
    const UploadGeometryListPtr selection = shown;
    // Set before `setupWidgetVisibility` is called for the selection, since the geometry chooser
    // takes its rows from this model.
    m_geometryModel = model;
    clear();
    if (selection->empty()) {
        setEnabled(false);
        return;
    }
    // Stored after `clear`, which resets it, and before `setupWidgetVisibility`, which sets up the
    // geometry chooser if there is a selection.
    m_selectedGeometries = selection;
    // The text is put into markup, so it is escaped: a feature named "A<B" would otherwise lose
    // part of its name.
    const auto headline = [](const QString& text) {
        return QStringLiteral("<html><head/><body><p><span style=\" font-size:10pt; font-weight:600;\">%1</span></p></body></html>")
            .arg(text.toHtmlEscaped());
    };
    if (selection->size() == 1) {
        const auto& [info, geometry] = selection->front();
        setupWidgetVisibility(UploadGeometryModel::isPlaceholder(geometry), false);
        lbl_name_val->setText(local(geometry->getName()));
        const auto& c = geometry->GetColor();
        // Components outside 0 to 1 are clamped, as QColor accepts no others here. Transparency is
        // the opposite of alpha: 0.25 gives an alpha of 0.75. `setObjectColor` converts back the
        // same way.
        QColor colour = QColor::fromRgbF(qBound(0.0, double(c.r), 1.0), qBound(0.0, double(c.g), 1.0), qBound(0.0, double(c.b), 1.0));
        colour.setAlphaF(qBound(0.0, 1.0 - double(geometry->transparency), 1.0));
        toolButton_color->setColor(colour, false);
        // `featureToUpdate` is read just for updates; an object bound for a new feature has none
        // to name.
        if (info->isUpdate()) {
            const auto& feature = *info->featureToUpdate;
            label_headline->setText(headline(tr("Updating Feature %1 (%2)").arg(local(feature.getName())).arg(feature.getGeometryId())));
        } else {
            label_headline->setText(headline(tr("Upload Geometry to new Feature")));
        }
        // Locking turns a new object into an update of an existing feature, so there is nothing to
        // lock for one that already is an update.
        pushButton_lockFeature->setEnabled(!info->isUpdate());
        // The texture row needs a known class with the textured tag. The class is tested first
        // because its tags are read through `targetClass`, which may be unset.
        if (info->isTargetClassSpecified() && info->targetClass->getTags().contains(FeatureClassTag::TexturedGeometry)) {
            for (QWidget* w : std::initializer_list<QWidget*>{label_texture, lineEdit_texture_path, widget_textureButtons,
                                                              pushButton_texture_browse, pushButton_texture_clear})
                w->show();
            lineEdit_texture_path->setText(local(geometry->GetUploadTexturePath()));
            const auto* file = dynamic_cast<const Geometry::FileWrappingGeometry*>(geometry.get());
            // Offered if the object wraps a file that names a texture itself; the button then
            // copies that path into the upload path.
            pushButton_texture_use_referenced->setVisible(file && !file->texturePath.empty());
        }
    } else {
        // Several objects have no common name, colour or lock, so those fields show a mixed mark
        // or are disabled. The geometry chooser is disabled too, as a link concerns one object.
        setupWidgetVisibility(false, true);
        lbl_name_val->setText(ObjectPropertyMatchModel::MIXED_VALUESIDENTIFER);
        toolButton_color->setMixedState(true);
        label_headline->setText(headline(tr("Multiselection (%1 objects selected)").arg(selection->size())));
        pushButton_lockFeature->setEnabled(false);
    }
    // The axes of the selected OBJ objects: a value they all share, or no choice.
    std::vector<Geometry::FileWrappingGeometry*> objFiles;
    // Objects of other formats in the same selection are passed over here, and `applyAxisChoice`
    // passes over them as well, so what is shown and what is written concern the same objects.
    for (const auto& pair : *selection)
        if (auto* file = dynamic_cast<Geometry::FileWrappingGeometry*>(pair.second.get());
            file && file->fileFormat == Geometry::IFileSerialisable::OBJ)
            objFiles.push_back(file);
    if (!objFiles.empty()) {
        // Sums up one setting over the OBJ objects as a combo box index: all zero gives 0, none
        // zero gives 1, a mixture gives -1. Up axes 0, 0 give row 0, 1, 1 give row 1, and 0, 1
        // leave the box without a choice.
        auto summary = [&](auto value) {
            const auto zero = std::count_if(objFiles.begin(), objFiles.end(), [&](auto* f) { return value(*f) == 0; });
            return zero == std::ptrdiff_t(objFiles.size()) ? 0 : zero == 0 ? 1 : -1;
        };
        for (QWidget* w : std::initializer_list<QWidget*>{labelAxisSettings, widget_axisSettings}) w->show();
        // Without the blockers, showing the values would run `applyAxisChoice` and write to the
        // objects what was meant for display.
        const QSignalBlocker upBlocker(comboBoxAxisSettingsUpAxis), handBlocker(comboBoxAxisSettingsHandedness);
        comboBoxAxisSettingsUpAxis->setCurrentIndex(summary([](const auto& f) { return f.GetUpAxis(); }));
        comboBoxAxisSettingsHandedness->setCurrentIndex(summary([](const auto& f) { return f.GetHandedness(); }));
    }
    showTargetOfSelection();
    // The settings dialog works on a single object, hence the size test before `front` is
    // examined.
    btn_SEGY->setVisible(selection->size() == 1 && segyObject(selection->front().second));
    UpdateSRSInfoFromModel();
}

// Sets the class selector for the current selection. There are three outcomes: the feature of a
// single update shown read-only, an empty selector, or the one class the objects share. The
// selection must be set and not empty, because its first entry is read without a test.
void MatchingStatisticsWidget::showTargetOfSelection() {
    bool missingTarget = false;
    const auto classes = distinctTargetClasses(m_selectedGeometries, &missingTarget);
    // Objects without a class count as a difference: classes A, A and none are one distinct class
    // with one missing, so the mark is shown. If no object has a class, there is no mixture and no
    // mark.
    label_mixedTargetClass->setVisible(classes.size() >= 2 || (classes.size() == 1 && missingTarget));
    // Only classes the user may write new features into are offered; the geometry filter is set
    // below for selections of one geometry type.
    auto* selector = widget_featureSelector;
    selector->setFilterProtected(true);
    selector->setFilterNonWritable(true);
    // Takes back the type filter that an earlier selection may have left; the branches below set
    // it again where it applies.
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
    // Compared with the type of the first object, which is also the type the filter gets.
    const bool sameType = std::all_of(m_selectedGeometries->begin(), m_selectedGeometries->end(),
                                      [type](const auto& p) { return p.second->getGeometryType() == type; });
    // Reached with no class yet, with several different classes, or with an update among several
    // objects. There is no one class to show, so the selector is emptied.
    if (classes.size() != 1 || anyUpdate) {
        selector->clear();
        // Objects of several geometry types fit no one class; updates keep theirs.
        const bool choosable = !anyUpdate && sameType;
        // New objects of one geometry type can still be given a class together, even if they have
        // different ones now; the choice then replaces them all.
        selector->setEnabled(choosable);
        if (choosable) {
            selector->setSelectFeatureClass(true);
            selector->setFilterGeometryEnabled(true, type);
        }
    } else {
        // Exactly one distinct class and no update. Objects that have no class yet may be among
        // them; `label_mixedTargetClass` tells of those.
        selector->setEnabled(true);
        selector->setFilterGeometryEnabled(true, type);
        selector->setFeatureClass(classes.front(), false);
    }
}

// Finds the name label of a field by its place in the form's grid: for a field in row 3, column 1
// it is the widget in row 3, column 0. Returns null if the field is not directly in the grid, is
// in another column, or has no widget to its left, so callers must test the result.
QWidget* MatchingStatisticsWidget::labelBeside(QWidget* field) const {
    auto* form = qobject_cast<QGridLayout*>(layout());
    const int index = form ? form->indexOf(field) : -1;
    if (index < 0) return nullptr;
    int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
    form->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
    QLayoutItem* label = column == 1 ? form->itemAtPosition(row, 0) : nullptr;
    return label ? label->widget() : nullptr;
}

// Hides or shows field and label together, since a label left visible would keep its row open in
// the grid. A field without a label is simply switched by itself.
void MatchingStatisticsWidget::setRowVisible(QWidget* field, bool visible) {
    field->setVisible(visible);
    if (QWidget* label = labelBeside(field)) label->setVisible(visible);
}

// Adapts the rows to the kind of selection: `placeholder` is one object still waiting for its
// geometry, `several` a multiselection. It sets both states each time, so rows hidden for a
// previous selection come back.
void MatchingStatisticsWidget::setupWidgetVisibility(bool placeholder, bool several) {
    // The call from `clear` arrives without a selection, for which `setupGeomoetryDropDown` would
    // throw.
    if (m_selectedGeometries) setupGeomoetryDropDown();
    label_linkIcon->setVisible(placeholder);
    // A placeholder has no geometry of its own: no SRS and no statistics until it is linked. The
    // transformation hint and the "<mixed>" mark follow the SRS of the selection.
    if (placeholder) {
        label_srshint->hide();
        label_mixedSRS->hide();
    }
    // Set one by one, in addition to the row of `frame_srs`, whose visibility covers that frame
    // and the label beside it.
    for (QWidget* w : std::initializer_list<QWidget*>{lbl_srs, comboBox_srsChooser, btn_sameSRS}) w->setVisible(!placeholder);
    setRowVisible(frame_srs, !placeholder);
    for (QLabel* value : {lbl_num_matched_val, lbl_num_unset_val, lbl_num_matched_obj_val, lbl_num_unset_obj_val}) {
        setRowVisible(value, !placeholder);
        // The statistics describe one object at a time.
        value->setEnabled(!several);
        if (QWidget* label = labelBeside(value)) label->setEnabled(!several);
        // Just the multiselection gets a text here. For a single object the update methods of the
        // statistics fill these labels.
        if (several) value->setText(QStringLiteral("-"));
    }
}

// Writes the chosen row of an axis box to the selected OBJ objects; `upAxis` tells which of the
// two boxes it was. The row number is itself the stored value, so the order of the entries in the
// form must stay as it is. The index -1 of a mixed selection is ignored and keeps the objects' own
// values.
void MatchingStatisticsWidget::applyAxisChoice(bool upAxis, int index) {
    if (!m_selectedGeometries || (index != 0 && index != 1)) return;
    for (const auto& pair : *m_selectedGeometries) {
        auto* file = dynamic_cast<Geometry::FileWrappingGeometry*>(pair.second.get());
        if (!file || file->fileFormat != Geometry::IFileSerialisable::OBJ) continue;
        if (upAxis) file->SetUpAxis(index);
        else file->SetHandedness(index);
    }
}

// Prepares the chooser of geometries for the one selected object. A placeholder gets an open
// choice; an object with a geometry shows it in a disabled box. Without a model, or with several
// objects, the box is empty and disabled.
void MatchingStatisticsWidget::setupGeomoetryDropDown() {
    // Setting the model and the index below both change the current row. With the connection still
    // in place, filling the box would link a geometry nobody chose.
    QObject::disconnect(comboBox_geometries, nullptr, this, nullptr);
    if (!m_selectedGeometries) throw exceptions::KYRRuntimeException("invalid pointer", 1);
    if (m_selectedGeometries->size() != 1 || !m_geometryModel) {
        comboBox_geometries->setEnabled(false);
        comboBox_geometries->setCurrentIndex(-1);
        return;
    }
    comboBox_geometries->setEnabled(true);
    // The proxy and the box keep their models between selections and are set again just on a
    // change, as a new model resets the box.
    if (m_linkProxy->sourceModel() != m_geometryModel) m_linkProxy->setSourceModel(m_geometryModel);
    if (comboBox_geometries->model() != m_linkProxy) comboBox_geometries->setModel(m_linkProxy);
    const auto& geometry = m_selectedGeometries->front().second;
    if (UploadGeometryModel::isPlaceholder(geometry)) {
        comboBox_geometries->setCurrentIndex(-1);
    } else {
        // The box lists the rows of the proxy, so the row of the source model is mapped first. A
        // geometry the filter hides maps to an invalid index, which is logged and shown as no
        // choice.
        const QModelIndex row = m_linkProxy->mapFromSource(m_geometryModel->GeometryToIndex(geometry));
        if (!row.isValid())
            Utils::Console::SendDebug("MatchingStatisticsWidget::setupGeomoetryDropDown(): Preselection failed. Invalid index.");
        comboBox_geometries->setCurrentIndex(row.isValid() ? row.row() : -1);
        // An object that has its geometry is not linked to another one; the box then serves as a
        // display.
        comboBox_geometries->setEnabled(false);
    }
    // Connected last, after the rows and the index are in place, so that it answers to later
    // changes.
    QObject::connect(comboBox_geometries, qOverload<int>(&QComboBox::currentIndexChanged), this,
                     &MatchingStatisticsWidget::changeGeometryLink, Qt::UniqueConnection);
}

// Links the selected placeholder to the chosen geometry by having the model swap the two. The row
// is one of the filtered list, not of the model.
void MatchingStatisticsWidget::changeGeometryLink(int proxyModelIndex) {
    // The swap can change the rows of the box, and a declined link resets its index; neither may
    // start this method again while it runs.
    QObject::disconnect(comboBox_geometries, nullptr, this, nullptr);
    if (comboBox_geometries->model() != m_linkProxy || !m_geometryModel || !m_selectedGeometries) return;
    if (m_selectedGeometries->size() != 1) {
        Utils::Console::SendDebug("MatchingStatisticsWidget::changeGeometryLink() was tried to be applied on multiselection ");
        return;
    }
    // Hidden rows shift the numbering: if row 1 of the model is filtered out, row 1 of the box is
    // row 2 of the model.
    const auto chosen = m_geometryModel->IndexToGeometry(m_linkProxy->mapToSource(m_linkProxy->index(proxyModelIndex, 0)));
    const bool swapped = chosen && m_geometryModel->swapGeometry(m_selectedGeometries->front().second, chosen, true);
    // A declined link leaves the placeholder without choice.
    if (!swapped) comboBox_geometries->setCurrentIndex(-1);
    QObject::connect(comboBox_geometries, qOverload<int>(&QComboBox::currentIndexChanged), this,
                     &MatchingStatisticsWidget::changeGeometryLink, Qt::UniqueConnection);
    // Sent last, when the swap is done and the box is connected again, so a receiver finds the new
    // state.
    if (swapped) emit ObjectLinkChanged();
}

void MatchingStatisticsWidget::Refresh() {
    // After `clear` nothing is shown, so there is nothing to show again.
    if (m_selectedGeometries) setSelectedGeometries(m_selectedGeometries, m_geometryModel);
}

// Gives the class picked in the selector to the selected objects that are not updates, then tells
// the others. A null class throws; without a selection nothing happens.
void MatchingStatisticsWidget::changeTargetClassForSelection(const ClientUtils::FeatureClassDesc* featureClass) {
    if (!featureClass) throw exceptions::KYRRuntimeException("invalid pointer", 1);
    if (!m_selectedGeometries) return;
    // The record belongs to the data tree: every object takes a copy. Updates keep the class of
    // the feature they replace (the chooser is disabled for them).
    for (auto& [info, geometry] : *m_selectedGeometries)
        if (!info->isUpdate()) info->targetClass = *featureClass;
    // The class decides the target SRS, and with it the transformation hint and the "same SRS"
    // button. The records are written before this and before the signals, as both read them or
    // lead others to read them.
    UpdateSRSInfoFromModel();
    emit ObjectValuesChanged(this);
    emit TargetFeatureClassChanged();
}

// Opens the SEG-Y settings of the first selected object without waiting for the answer; the result
// is taken up in the `finished` handler. Does nothing for an object that is not SEG-Y.
void MatchingStatisticsWidget::openSegySettings() {
    if (!m_selectedGeometries || m_selectedGeometries->empty()) return;
    // A shared pointer of its own: the dialog stays open after this method returns, and the
    // handler must still reach the object if the panel has moved on to another selection.
    const ClientGeometryPtr geometry = m_selectedGeometries->front().second;
    auto* file = segyObject(geometry);
    if (!file) return;
    SEGYSettingsDialog* dialog = nullptr;
    // Only the construction is guarded. If it throws, no dialog exists and the user is told the
    // reason.
    try {
        dialog = new SEGYSettingsDialog(this, geometry, file->getGeometryType() == Geometry::GeometryTypes::Segy2D);
    } catch (const std::exception& e) {
        showRefusal(QMessageBox::Critical, this, tr("SEGY Settings"),
                    refusalText(tr("The SEG-Y settings could not be opened."), QStringLiteral("%1"), e));
        return;
    }
    // The dialog deletes itself on closing. It is created on the heap for that reason, as it
    // outlives this call.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // Whatever the answer, the object carries the sample interval the settings hold now.
    QObject::connect(dialog, &QDialog::finished, this, [dialog, geometry] {
        const auto info = dialog->getInfo();
        if (!info) return;
        // The old value is removed before the new one is added, so the new interval replaces it
        // instead of joining it.
        geometry->dropObjectProperty("m_sample_interval");
        geometry->addObjectPropertyValue("m_sample_interval", sampleIntervalText(info->sample_interval).toStdString());
    });
    // `m_wizard` is null if the panel's parent is not an upload wizard. The dialog then works for
    // its own object, without the exchange of rescans.
    if (m_wizard) {
        QObject::connect(dialog, &SEGYSettingsDialog::RescanAllSegyWithInfo, m_wizard, &UploadWizard2::RescanAllSegyWithInfo);
        QObject::connect(m_wizard, &UploadWizard2::SegyInfoChanged, dialog, &SEGYSettingsDialog::SegyInfoChanged);
    }
    dialog->open();
}

// Starts the lock of an existing feature, which makes the selected object an update of it. The
// path runs from here through the loading of the class's features to `lockChosenFeature`; without
// a target class there is nothing to load and the dialog opens directly.
void MatchingStatisticsWidget::LockAFeature() {
    if (!m_selectedGeometries || m_selectedGeometries->size() != 1) return;
    // The object and its record are held by shared pointers for the callbacks, which run later,
    // when the panel may show something else.
    const UploadTargetInformationPtr info = m_selectedGeometries->front().first;
    const ClientGeometryPtr geometry = m_selectedGeometries->front().second;
    if (!info || !geometry) throw exceptions::KYRRuntimeException("invalid pointer", 1);
    if (UploadGeometryModel::isPlaceholder(geometry)) {
        askUser(QMessageBox::Critical, this, tr("Error"), tr("Can not lock a null geometry."));
        return;
    }
    if (!info->isTargetClassSpecified()) return lockChosenFeature(info, geometry);
    // The dialog finds the feature among the class's: those are loaded first, as a stoppable
    // task, the lock button disabled meanwhile.
    pushButton_lockFeature->setEnabled(false);
    Catalog::getInstance()->getFeatureModel()->fetchFeaturesThen(
        {info->targetClass->getId()}, this, [this, info, geometry](const ServerAnswer& answer) {
            // Done before the tests below, so the button does not stay disabled after a stop, an
            // error or a reload.
            pushButton_lockFeature->setEnabled(!info->isUpdate());
            if (answer.stopped) return;
            if (answer.error) {
                askUser(QMessageBox::Critical, this, tr("Locking failed"),
                        tr("The features of the class %1 could not be loaded.").arg(local(info->targetClass->getFullName())),
                        QMessageBox::Ok, QMessageBox::NoButton, QString(), QString::fromStdString(answer.message()));
                return;
            }
            // A reload of the tree meanwhile put in rows that are not loaded: finding the feature
            // among them would load them again on the spot.
            if (!targetClassLoaded(*info->targetClass)) {
                askUser(QMessageBox::Warning, this, tr("Locking failed"),
                        tr("The feature classes were reloaded while the features of the class %1 were loaded. "
                           "Please try again.")
                            .arg(local(info->targetClass->getFullName())));
                return;
            }
            lockChosenFeature(info, geometry);
        });
}

// Tells whether the class's features can be searched without another load: the tree must have
// nothing left to fetch for it.
bool MatchingStatisticsWidget::targetClassLoaded(const ClientUtils::FeatureClassDesc& featureClass) {
    auto* tree = Catalog::getInstance()->getFeatureModel();
    const ClientUtils::FeatureClassDesc* listed = tree->FeatureClassById(featureClass.getId());
    // A class the tree no longer lists is offered by itself, without a feature to find.
    return !listed || !tree->canFetchMore(tree->FeatureClassToIndex(*listed));
}

// Lets the user choose the feature, asks the server for the lock in the background and then writes
// the result to the object and its record. The features of a given target class should be loaded
// by now, as the search by name works on the tree.
void MatchingStatisticsWidget::lockChosenFeature(const UploadTargetInformationPtr& info, const Geometry::ClientGeometryPtr& geometry) {
    GetLockFeatureDialog dialog(this);
    if (info->isTargetClassSpecified()) {
        // A feature of the target class with the object's name is the likely one and is
        // preselected. Otherwise the dialog starts at the class.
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
        std::string key;
        LockInfoPtr record;
    };
    // Shared by the work and the callback, so it lives until the later of the two is done. The
    // work writes it before the callback reads it.
    auto outcome = boost::make_shared<Outcome>();
    // A lock taken before a Stop is still used: the answer waits for the work's end.
    callServerThen(
        this, tr("Receiving lock ..."),
        [chosen, outcome] {
            // No exception leaves the work. A failure, including a missing choice, is logged and
            // leaves the key empty, which the callback takes as the sign that no lock was
            // received.
            try {
                if (!chosen) throw exceptions::KYRRuntimeException("invalid pointer", 1);
                auto connection = Catalog::getInstance()->getMainConnection();
                const auto lock = connection->LockGeometry({chosen->getGeometryId()}, "upload wizard");
                // Stored before the lock's details are asked for. If that second request throws,
                // the lock is still known and used, with an empty `lockInfo`.
                if (lock) outcome->key = std::to_string(lock->getLockid());
                outcome->record = connection->GetLockInfo(chosen->getGeometryId());
            } catch (const std::exception& e) {
                Console::SendError(std::string("An error occurred during lock_geometry() execution. Message: ") + e.what());
            }
        },
        [this, chosen, outcome, info, geometry](const ServerAnswer&) {
            // An empty key means the request failed or gave no lock; "-1" is refused in the same
            // way. Nothing has been written to the object up to here, so it stays as it was.
            if (outcome->key.empty() || outcome->key == "-1") {
                askUser(QMessageBox::Critical, this, QString(), QStringLiteral("An error occurred during lock receive."),
                        QMessageBox::Ok, QMessageBox::Ok, QStringLiteral("See log for detailed information!"));
                return;
            }
            geometry->setLockid(std::stoll(outcome->key));
            // A copy of the chosen feature. The object is then shown and handled as an update,
            // which keeps the feature's class.
            info->featureToUpdate = *chosen;
            // Objects locked without a target class take over the class of the feature. A class
            // set earlier is kept, and one the tree does not list leaves it unset.
            if (!info->targetClass)
                if (const auto* cls = Catalog::getInstance()->getFeatureModel()->FeatureClassById(chosen->getFeatureClassId()))
                    info->targetClass = *cls;
            info->lockInfo = outcome->record;
            // Sent after the lock id, the feature, the class and the lock details are written, so
            // receivers find a complete record.
            emit FeatureLockedLocal(outcome->key);
        },
        ServerCallOptions{.blocking = true, .answerAtWorkEnd = true});
}

// Builds the rich text of a link: `target` is what `LinkClicked` receives, `text` is underlined,
// `tail` follows outside the link. The text goes in as markup, which is why callers can pass
// "<br>" and write angle brackets as entities. The three values are filled in one pass, so a "%1"
// within a property name stays as it is.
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

// The dots come on top of the limit: with 150, a text of 150 characters is unchanged and one of
// 151 becomes 153 long.
QString MatchingStatisticsWidget::shorten(const QString& text, int limit) {
    return text.size() > limit ? text.left(limit) + QStringLiteral("...") : text;
}

// Turns the targets given to `gen_link` into signals. Both links of the object properties lead to
// the same one. "#target" is handled in the panel itself by marking the class selector, and an
// unknown target is ignored.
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

// Fills the two labels of the object properties. Several objects show a dash, and an object
// without a target class gets a link that points to the class selector, since there is nothing to
// match against yet.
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
    // The tool tips carry the full lists, while the labels below cut them at 150 characters.
    lbl_num_matched_obj_val->setToolTip(listTip(tr("unmatched: %1"), unmatchedList.join(QStringLiteral(", ")), kObjectTip));
    lbl_num_unset_obj_val->setToolTip(listTip(tr("left: %1"), unsetList.join(QStringLiteral(", ")), kObjectTip));
    if (total > 0) {
        // Three of five with "a" and "b" open reads "3 of 5", and on the next line "unmatched: a,
        // b".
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

// The counterpart for the simplex properties, with the same cases as the object properties. Here
// the list arrives as one joined text, so it can be cut and shown directly.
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
    lbl_num_matched_val->setToolTip(listTip(tr("unmatched: %1"), unmatchedList, kMatchedTip));
    if (total > 0) {
        QString text = QStringLiteral("%1 of %2").arg(matched).arg(total);
        if (!unmatchedList.isEmpty()) text += QStringLiteral("<br>unmatched: %1").arg(shorten(unmatchedList, 150));
        lbl_num_matched_val->setText(gen_link(QStringLiteral("#matched"), text));
    } else {
        // The angle brackets are written as entities because `gen_link` takes its text as markup;
        // plain ones would be read as a tag and vanish.
        lbl_num_matched_val->setText(gen_link(QStringLiteral("#matched"), QStringLiteral("&lt;no properties in object&gt;")));
    }
}

// Fills the label of the unfilled database properties. Without a target class it is merely
// cleared, as the label of the matched ones already carries the request to choose a class.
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
    lbl_num_unset_val->setToolTip(listTip(tr("left: %1"), unsetList, kUnsetTip));
    QString text = QStringLiteral("%1 not set").arg(unset);
    if (!unsetList.isEmpty()) text += QStringLiteral("<br>left: %1").arg(shorten(unsetList, 150));
    lbl_num_unset_val->setText(gen_link(QStringLiteral("#unset"), text));
}

void MatchingStatisticsWidget::setCommitMessageText(const QString& text) {
    const QString message = text.isEmpty() ? tr("<Please specify a commit message!>") : text;
    // Shortened first and escaped afterwards: the other way round the cut could fall inside an
    // entity such as "&lt;". The escaping also keeps the angle brackets of the request text
    // visible.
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

void MatchingStatisticsWidget::SetSRSHighlight(bool highlight) {
    // An empty style sheet takes the colour back and returns the label to its inherited look.
    labelClassSrsVal->setStyleSheet(highlight ? QStringLiteral("background-color: rgb(255, 215, 216);") : QString());
    markFrame(frame_srs, highlight, QFrame::NoFrame);
}

// Gives the chosen colour to the selected objects. The alpha of the button, 0 to 255, becomes a
// transparency of 1 to 0: 255 is opaque and gives 0, 51 gives 0.8.
void MatchingStatisticsWidget::setObjectColor(QColor color) {
    if (!m_selectedGeometries) throw exceptions::KYRRuntimeException("invalid pointer", 1);
    const Geometry::ClientGeometry::Color rgb{float(color.redF()), float(color.greenF()), float(color.blueF())};
    for (auto& [info, geometry] : *m_selectedGeometries) {
        geometry->setColor(rgb);
        geometry->setTransparency(float(1.0 - color.alpha() / 255.0));
    }
    // Sent once after the loop, not once per object.
    emit ObjectValuesChanged(this);
}

// The label is the visible mark; the explanation itself is in its tool tip.
void MatchingStatisticsWidget::ShowSRSHint(QString hintText) {
    label_srshint->setToolTip(hintText);
    label_srshint->show();
}

void MatchingStatisticsWidget::HideSRSHint() { label_srshint->hide(); }

// Rebuilds the SRS section from the records: the SRS of the files, of the objects and of the
// target classes, and whether they differ. It is called for a new selection and after a change of
// class. It starts from the state without a file SRS and enables more where the selection allows
// it.
void MatchingStatisticsWidget::UpdateSRSInfoFromModel() {
    radioButtonSelectedSrs->setChecked(true);
    radioButtonFileSrs->setEnabled(false);
    labelFileSrs->setText(tr("File has no SRS information"));
    if (!m_selectedGeometries || m_selectedGeometries->empty()) return;
    bool missingTarget = false;
    const auto classes = distinctTargetClasses(m_selectedGeometries, &missingTarget);
    // Holds a value if the classes agree on one SRS; without it there is no target to compare the
    // objects with.
    const auto classSrs = commonTargetSRS(classes);
    const auto objectSrs = distinctObjectSRS(m_selectedGeometries);
    // Tells whether an object has an SRS of its own. One distinct entry of type None means that
    // none has, while None together with another SRS makes two entries and counts as set.
    const bool objectSrsSet = objectSrs.size() >= 2 || (objectSrs.size() == 1 && SRS::SafePtr(objectSrs.front())->getType() != SRS::None);
    Geometry::SRSItemDescListPtr srsList;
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
    // The file SRS can be chosen if each selected object has one. With two of three the button
    // stays disabled and the label says that only some have it.
    if (withFileSrs > 0 && withFileSrs == m_selectedGeometries->size()) {
        radioButtonFileSrs->setEnabled(true);
        // Objects without an SRS of their own use that of their files, so this is the choice in
        // effect. Switching the button on also runs its handler, which enables the label and emits
        // `UnsetObjectSRSRequested`.
        if (!objectSrsSet) radioButtonFileSrs->setChecked(true);
        if (mixed) {
            labelFileSrs->setText(tr("<Mixed>"));
        } else if (first->fileEpsgCode != 0) {
            // The fallback text, for example "EPSG:4326". It stays if the list is not loaded or
            // does not know the code, and gives way to the full description otherwise.
            QString text = QStringLiteral("EPSG:%1").arg(first->fileEpsgCode);
            try {
                if (srsList)
                    if (auto entry = srsList->getByCodeAndCodeType("EPSG", std::to_string(first->fileEpsgCode)))
                        text = RenderSRSDescription(entry.get(), srsList.get());
            } catch (const exceptions::KYRNotFound&) {
            }
            labelFileSrs->setText(text);
        } else {
            // A PROJ text with the EPSG code 0 has no number to name it by.
            labelFileSrs->setText(tr("Custom SRS PROJ parameter"));
        }
    } else {
        labelFileSrs->setText(withFileSrs > 0 ? tr("Only some of the selected geometries have a file SRS")
                                              : tr("No file SRS for the selected geometries"));
    }
    // Two or more different object SRS show the mark, and the chooser is not set to one of them.
    label_mixedSRS->setVisible(objectSrs.size() >= 2);
    if (objectSrs.size() == 1) comboBox_srsChooser->setItem(objectSrs.front());
    if (classSrs) {
        const auto target = SRS::SafePtr(*classSrs);
        labelClassSrsVal->setText(RenderSRSDescription(target.get(), srsList.get()));
        // Different object SRS cannot all equal the one target, so at least one object is
        // transformed. A single SRS is compared with the target directly.
        bool transform = objectSrs.size() >= 2 ||
                         (objectSrs.size() == 1 &&
                          UploadGeometryModel::GeometryCoordinatesNeedTransformation(SRS::SafePtr(objectSrs.front()), target));
        // Objects without an SRS of their own go up in their files' SRS.
        if (!objectSrsSet)
            for (const auto& [info, geometry] : *m_selectedGeometries)
                transform = transform || UploadGeometryModel::GeometryCoordinatesNeedTransformation(
                                             UploadGeometryModel::UploadSRS(geometry, target), target);
        if (transform)
            ShowSRSHint(tr("Object coordinates will be transformed. (Reason: Class and object SRS are different.)\n The "
                           "transformation can cause some deviation depending on source and target SRS."));
        else
            HideSRSHint();
    } else {
        labelClassSrsVal->setText(tr("<mixed SRS in target classes for selected objects>"));
    }
    // The button applies the classes' SRS to the objects, so the classes must agree on one and no
    // object may lack a class.
    btn_sameSRS->setEnabled(classSrs.has_value() && !missingTarget);
}

// Answers both signals of the SRS table. The panel does not write the SRS itself: it sends a
// request to set or unset it, and then reports the changed values, in that order. The empty entry
// stands for unsetting and is tested first, since a missing item throws otherwise.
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
// Switched on by the "#target" link of the statistics and off again by `clear`, so the mark lasts
// until the selection is shown anew or another caller takes it back.
void MatchingStatisticsWidget::highlightTargetClassControl(bool highlight) {
    markFrame(frame_targetClass, highlight, QFrame::StyledPanel);
}

}  // namespace KYR::ClientGUI
