// The upload wizard window: taking in the objects read from files, following the selection,
// the SRS and selection commands, readiness, the one commit of the window and the start of the
// upload jobs, drops, the temporary locks and closing.

#include "kyr_gui/upload/upload_wizard.h"

#include "kyr_gui/frame/server_wait.h"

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
#include "kyr_gui/frame/shared_models.h"
#include "kyr_gui/upload/simplex_matching.h"
#include "kyr_gui/frame/srs_widgets.h"
#include "kyr_gui/frame/task_report.h"
#include "kyr_gui/upload/theme_preview.h"
#include "kyr_gui/upload/upload_geometry_model.h"
#include "kyr_gui/upload/upload_jobs.h"
#include "kyr_gui/upload/upload_list_items.h"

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
#include <QPointer>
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
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>


#include "upload_wizard_support.h"

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
using Geometry::ClientGeometryPtr;
using Geometry::SRS;
using Utils::Console;

using namespace upload_support;

bool UploadWizard2::isSingleSelection() const { return getSelectedModelIndices().size() == 1; }
bool UploadWizard2::isMultiselection() const { return getSelectedModelIndices().size() > 1; }
// A view gets a new selection model whenever it is given another model, so the pointer is fetched
// on each use and not kept.
QItemSelectionModel* UploadWizard2::getSelectionModel() const { return listView_objectSelection->selectionModel(); }

// Gives one index per selected row, with column 0. Before the first objects have arrived there is
// no model, and callers see an empty selection instead of an error.
QModelIndexList UploadWizard2::getSelectedModelIndices() const {
    if (!m_model || !getSelectionModel()) return {};
    return getSelectionModel()->selectedRows();
}

void UploadWizard2::selectOnly(const QModelIndex& index) {
    getSelectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// An empty result has several causes: no model, nothing selected, a selected object without a
// class, or classes that differ. Callers cannot tell them apart.
std::optional<FeatureClassDesc> UploadWizard2::getCommonTargetClass() const {
    if (!m_model) return std::nullopt;
    const QModelIndexList rows = getSelectedModelIndices();
    if (rows.isEmpty()) return std::nullopt;
    return commonTargetClass(m_model->getUploadGeometryList(rows));
}

// Started is what counts here, so an upload that is still running or has failed is included. An
// empty model gives true.
bool UploadWizard2::allObjectCommited() const {
    if (!m_model || !m_model->getUploadGeometryList()) throw exceptions::KYRRuntimeException("invalid pointer", 1);
    for (int row = 0; row < m_model->rowCount(); ++row)
        if (!m_model->IndexToUploadInfo(m_model->index(row, 0))->uploadStarted) return false;
    return true;
}

// ---- docks and highlights -----------------------------------------------------------------------------------

void UploadWizard2::ShowTab(Tabs t) {
    if (t == OverviewTab)
        dockWidget_overview->raise();
    else if (t == SimplexPropertiesTab)
        dockWidget_simplexProperties->raise();
    else
        dockWidget_objectProperties->raise();
}

// Raising also moves the keyboard focus into the text box. The silent checks therefore pass false,
// as they run while the user is working in another panel; the text box is marked in either case.
void UploadWizard2::ShowCommitMessageWidget(bool raise) {
    dockWidget_commitMessage->show();
    if (raise) {
        dockWidget_commitMessage->raise();
        widget_commitMessage->setFocusOnTextbox();
    }
    widget_commitMessage->HighlightTextBox(true);
}

// QMainWindow shows tabbed docks through tab bars that are its direct children, and the tab of a
// dock is found by comparing titles. Docks therefore need distinct titles, and a title changed on
// one side only would not be found. The two outputs are written only when the result is true.
bool UploadWizard2::getTabBarAndIndex(QDockWidget* dock, QTabBar** tabBar, int* index) const {
    for (QTabBar* bar : findChildren<QTabBar*>(QString(), Qt::FindDirectChildrenOnly)) {
        for (int i = 0; i < bar->count(); ++i) {
            if (bar->tabText(i) == dock->windowTitle()) {
                *tabBar = bar;
                *index = i;
                return true;
            }
        }
    }
    return false;
}

void UploadWizard2::highlightDockableWhenTabbed(QDockWidget* dock, bool highlight) {
    QTabBar* bar = nullptr;
    int index = -1;
    // A dock that is not tabbed with another has no tab to colour, so the call has no effect.
    if (!getTabBarAndIndex(dock, &bar, &index)) return;
    bar->setTabTextColor(index, highlight ? QColor(255, 0, 0, 255) : QApplication::palette().color(QPalette::WindowText));
}

// ---- objects in -----------------------------------------------------------------------------------------------

void UploadWizard2::setGeometries(UploadGeometryListPtr openedGeometries) {
    if (!openedGeometries) throw exceptions::KYRRuntimeException("invalid pointer", 1);
    // The readings of one upload (one per target class) fill one list.
    const bool reading = !m_openFileTaskIds.empty();
    // Decides between filling a new list and extending the present one. With two readings the
    // counter is 0 at the first call, which shows the list, and 1 at the second, which adds to it.
    // Without any reading on record the given list replaces what was shown.
    const bool later = reading && m_model && m_readingsReported > 0 && m_readingsReported < m_openFileTaskIds.size();
    // Counted before the test at the end, so the last reading finds the counter equal to the
    // number of tasks. A reading that delivers an empty list counts as well.
    if (reading) ++m_readingsReported;
    if (later)
        addGeometries(openedGeometries);
    else
        showGeometries(openedGeometries);
    // When nothing could be read (the reading has told why), no empty wizard stays open.
    if (reading && m_readingsReported >= m_openFileTaskIds.size() && m_model->rowCount() == 0)
        closeWhenUncovered(*this);
}

// Puts a new model behind the list. The objects get their property matching and texture before the
// view sees them, and the commit buttons are brought up to date for the new list.
void UploadWizard2::showGeometries(const UploadGeometryListPtr& openedGeometries) {
    m_model = new UploadGeometryModel(this);
    m_model->addGeometries(openedGeometries);
    setMatchingList(*openedGeometries);
    preselectUploadTexture(*openedGeometries);
    auto* previous = listView_objectSelection->itemDelegate();
    // The delegate holds the model, so a new model needs a new delegate.
    listView_objectSelection->setItemDelegate(new UpdateListDelegate(m_model, listView_objectSelection));
    // A view does not delete the delegate it had before. It is removed here only if the list view
    // is its parent, so one that belongs to another owner survives.
    if (previous && previous->parent() == listView_objectSelection) previous->deleteLater();
    listView_objectSelection->setModel(m_model);
    updateCommitButtonState();
    // These connections must come after setModel, because that call creates the selection model
    // they listen to. Made earlier, they would hang on the former one and the panels would no
    // longer follow the selection.
    QObject::connect(getSelectionModel(), &QItemSelectionModel::selectionChanged, this,
                     &UploadWizard2::updateViewFromSelectedGeometry);
    QObject::connect(getSelectionModel(), &QItemSelectionModel::selectionChanged, this, &UploadWizard2::selectionChanged);
}

void UploadWizard2::addGeometries(UploadGeometryListPtr openedGeometries) {
    if (!openedGeometries) throw exceptions::KYRRuntimeException("invalid pointer", 1);
    // Without a model there is no list to extend: the objects are not taken in and only the log
    // says so. A null list, in contrast, throws.
    if (!m_model) {
        Console::SendError("Adding geometry files not possible. Upload Wizard is not initialized.");
        return;
    }
    m_model->addGeometries(openedGeometries);
    setMatchingList(*openedGeometries);
    preselectUploadTexture(*openedGeometries);
    updateCommitButtonState();
}

// Overwrites the simplex matching of each complete pair with an automatic one. It is therefore run
// where the old matching has no value: for objects just read and after a change of the target
// class.
void UploadWizard2::setMatchingList(const UploadGeometryList& pairs) {
    for (const auto& [info, geometry] : pairs) {
        if (!info || !geometry) continue;
        try {
            geometry->setSimplexPropertyMatchList(SimlpexPropertyMatchingWidget::autoMatchMatchingList(*geometry, *info));
        } catch (const std::exception& e) {
            // One object the matching cannot handle keeps its list; the others are matched.
            Console::SendError(std::string("Automatic simplex property matching failed for ") + geometry->getName() + ": " + e.what());
        }
    }
}

// Takes the texture found with the file as the one to upload. Objects without a texture path keep
// their setting, and geometries that wrap no file are passed over.
void UploadWizard2::preselectUploadTexture(const UploadGeometryList& pairs) {
    for (const auto& [info, geometry] : pairs)
        if (auto* file = dynamic_cast<Geometry::FileWrappingGeometry*>(geometry.get()); file && !file->texturePath.empty())
            file->SetUploadTexturePath(file->texturePath);
}

void UploadWizard2::onTargetFeatureClassChanged() {
    if (!m_model) return;
    const QModelIndexList rows = getSelectedModelIndices();
    const auto selection = m_model->getUploadGeometryList(rows);
    // Another class brings other simplex properties, so the matching of the selected objects is
    // made again.
    setMatchingList(*selection);
    // The panel shows one object at a time; with several selected it is left as it is.
    if (rows.size() == 1) m_simplexWidget->setAll(selection->front().second.get(), selection->front().first);
}

// Reads the headers of all SEGY objects in the list again, using the settings of the one selected
// object. With no selection, several rows, or an object without SEGY settings nothing happens.
void UploadWizard2::RescanAllSegyWithInfo() {
    if (!m_model) return;
    const QModelIndexList rows = getSelectedModelIndices();
    if (rows.size() != 1) return;
    const auto* selected = segyObject(m_model->getUploadGeometryList(rows)->front().second);
    if (!selected || !selected->segySettings) return;
    // The pool thread only reads the files; the callback writes the objects' settings.
    struct Scan {
        // The shared pointer keeps the object alive until the callback has run, even if its row is
        // removed from the list meanwhile.
        boost::shared_ptr<Geometry::FileWrappingGeometry> object;
        std::string name;
        std::string path;
        SEGYInfoPtr result;
        TaskInfo entry;
    };
    // A copy made on the calling thread, so the pool thread works from it and does not reach into
    // the selected object.
    auto requested = boost::make_shared<SEGYInfo>(*selected->segySettings);
    auto scans = boost::make_shared<std::vector<Scan>>();
    if (const auto all = m_model->getUploadGeometryList())
        for (const auto& [info, geometry] : *all)
            if (auto file = boost::dynamic_pointer_cast<Geometry::FileWrappingGeometry>(geometry); file && file->segySettings)
                scans->push_back({file, file->GetName(), file->segySettings->file_path, nullptr, {}});
    // Stays false when "cancel all" reaches the task before a pool thread takes it up.
    auto ran = boost::make_shared<bool>(false);
    // The report names the files scanned before a Stop too: it waits for the work's end.
    callServerThen(
        this, tr("Parse SEGY"),
        [requested, scans, ran] {
            *ran = true;
            for (auto& scan : *scans) {
                try {
                    // Every file gets its own request: the options come from the selected object,
                    // the path from the object being scanned.
                    auto settings = boost::make_shared<SEGYInfo>(*requested);
                    settings->file_path = scan.path;
                    auto result = NetworkInterface::ParseSEGYHeaderWithOptions(settings);
                    if (!result) throw exceptions::KYRRuntimeException("invalid pointer", 1);
                    // The byte locations asked for win over what the header reader found.
                    result->inline_no_bidx = requested->inline_no_bidx;
                    result->crossline_no_bidx = requested->crossline_no_bidx;
                    result->x_ensemble_bidx = requested->x_ensemble_bidx;
                    result->y_ensemble_bidx = requested->y_ensemble_bidx;
                    scan.result = result;
                    scan.entry = TaskInfo::succeeded(scan.name);
                } catch (const std::exception& e) {
                    // The result stays null for this file, which is how the callback knows to keep
                    // the object's former settings. The loop goes on with the next file.
                    scan.entry = TaskInfo::failed(scan.name, failureCause(e), e.what());
                } catch (...) {
                    scan.entry = TaskInfo::failed(scan.name, "Other", "Unknown Error");
                }
            }
        },
        [this, scans, ran](const ServerAnswer&) {
            std::vector<TaskInfo> report;
            // A rescan that never ran read no file: each keeps its settings and is reported as interrupted.
            if (!*ran)
                for (auto& scan : *scans) scan.entry = TaskInfo::failed(scan.name, "Task Interrupted");
            for (const auto& scan : *scans) {
                // Only successful scans replace settings. If two of three files succeed, those two
                // change and the third keeps what it had, while the report lists all three.
                if (scan.result) scan.object->segySettings = scan.result;
                report.push_back(scan.entry);
            }
            ReportTexts texts;
            texts.title = tr("Rescan Segy Error Report");
            texts.succeededHeading = tr("The following files were scanned successfully (settings changed)");
            texts.failedHeading = tr("The following files failed to scan (original settings preserved)");
            ShowReportDialog(report, texts, this);
            // Sent after all objects have their settings, so a listener sees the finished state.
            emit SegyInfoChanged();
        },
        ServerCallOptions{.blocking = true, .answerAtWorkEnd = true});
}

void UploadWizard2::HighlightMatched() {
    dockWidget_simplexProperties->raise();
    m_simplexWidget->HighlightObjProperties();
}

void UploadWizard2::HighlightUnset() {
    dockWidget_simplexProperties->raise();
    m_simplexWidget->HighlightDBProperties();
}

void UploadWizard2::HighlightUnsetObjectProperties() {
    dockWidget_objectProperties->raise();
    objectPropertyTable->setFrameShape(QFrame::Box);
    objectPropertyTable->setFrameShadow(QFrame::Plain);
    objectPropertyTable->setLineWidth(2);
}

void UploadWizard2::ShowObjectPropertyTableWidgetAndHighlightTheme(QString propertyName, int DynScaleId) {
    dockWidget_objectProperties->raise();
    objectPropertyTable->highlightThemeMatchedRow(propertyName, DynScaleId);
}

void UploadWizard2::shapefileCollectionAttributeMapping() {
    if (!m_model) return;
    const QModelIndexList rows = getSelectedModelIndices();
    // The mapping belongs to one object, so exactly one row must be selected.
    if (rows.size() != 1) return;
    const auto selection = m_model->getUploadGeometryList(rows);
    const auto& [info, geometry] = selection->front();
    auto* file = dynamic_cast<Geometry::FileWrappingGeometry*>(geometry.get());
    // The class must be known because the attributes are mapped onto the properties of its
    // subfeatures. Objects of another file format, or without attributes, leave nothing to map.
    if (!info->isTargetClassSpecified() || !file || file->fileFormat != kShapefileCollectionFileType ||
        !file->shapefileCollectionAttributes || file->shapefileCollectionAttributes->empty())
        return;
    std::optional<MatchAttributesWidget::Matching> mapping;
    try {
        const auto detailed = Catalog::getInstance()->getFeatureModel()->GetDetailedDesc(*info->targetClass);
        mapping = MatchAttributesWidget::getAttributeMatching(file->shapefileCollectionAttributes, detailed,
                                                              kShapefileSubfeatureKind,
                                                              file->GetShapefileCollectionAttributeMapping(), nullptr);
    } catch (const std::exception& e) {
        Console::SendError(e.what());
        showRefusal(QMessageBox::Critical, this, tr("Shapefile Attribute Mapping"),
                    refusalText(tr("The shapefile attributes could not be mapped."), QStringLiteral("%1"), e));
        return;
    }
    // Without a result the object keeps its mapping. A mapping stored here takes precedence later:
    // MapShapefileCollectionAttributes returns early when it finds one and does not match by name.
    if (mapping) file->SetShapefileCollectionAttributeMapping(*mapping);
}

// ---- following the selection ----------------------------------------------------------------------------------

void UploadWizard2::updateViewFromSelectedGeometry() {
    // Brings all panels in line with the selection. The statistics and the property table take any
    // number of rows, while the theme preview, the simplex panel and the SRS display need exactly
    // one and are disabled or skipped otherwise.
    if (!m_model) return;
    const QModelIndexList rows = getSelectedModelIndices();
    const auto selection = m_model->getUploadGeometryList(rows);
    // Cleared before anything can fail, so no preview of the object selected before remains.
    m_themePreviewLayout->clear();
    m_statistics->setSelectedGeometries(selection, m_model);
    m_statistics->setCommitMessageText(widget_commitMessage->getCommitMsg());
    try {
        m_objectPropertyModel->setUploadGeometries(selection);
        m_objectPropertyModel->doMatchByName();
        objectPropertyTable->resizeColumnsToContents();
    } catch (const std::exception& e) {
        // The rest of the view still follows the selection.
        Console::SendError(e.what());
    }
    if (rows.size() == 1) {
        const auto& [info, geometry] = selection->front();
        const auto themes = Catalog::getInstance()->getThemesModel();
        if (!themes) throw exceptions::KYRRuntimeException("invalid pointer", 1);
        label_themeHintSpecifyTargetClass->setVisible(!info->isTargetClassSpecified());
        if (info->isTargetClassSpecified()) {
            widget_themePreviews->setEnabled(true);
            try {
                const auto detailed = Catalog::getInstance()->getFeatureModel()->GetDetailedDesc(*info->targetClass);
                // Without a detailed description the preview works from an empty property map.
                m_themePreviewLayout->update(*themes, detailed ? detailed->objectProperties : ObjectPropertyMap(),
                                             *geometry);
            } catch (const std::exception& e) {
                // A class the feature model does not know leaves the preview empty; the rest follows.
                Console::SendError(e.what());
            }
        }
        m_simplexWidget->setEnabled(true);
        try {
            m_simplexWidget->setAll(geometry.get(), info);
        } catch (const std::exception& e) {
            // An object or class the matching cannot show leaves the panel empty; the rest follows.
            Console::SendError(e.what());
        }
        const auto* file = dynamic_cast<const Geometry::FileWrappingGeometry*>(geometry.get());
        pushButtonShapefileCollectionAttributeMapping->setVisible(file && file->fileFormat == kShapefileCollectionFileType);
        // A registered SRS on the object is shown with its catalog entry; every other SRS (none,
        // or a definition text) becomes the empty one: a file's own SRS text stays with the file
        // object and completes the SRS at upload start.
        const auto srs = SRS::SafePtr(geometry->GetSRS());
        // SetObjectSRS and UnsetObjectSRS act on the selected rows, which in this branch means
        // just the object shown. They write to the object, so this has to happen before the commit
        // buttons are updated at the end.
        if (srs->getType() == SRS::Reference) {
            const auto* reference = dynamic_cast<const Geometry::KYRSRSRef*>(srs.get());
            if (!reference)
                throw exceptions::KYRRuntimeException("SRS in geometry is not a valid KYR registered SRS.", 1);
            const auto list = Catalog::getInstance()->getSrsList();
            // A registered SRS the catalog does not list stays on the object as it is.
            if (const auto entry = list ? list->getByKey(reference->getID()) : nullptr) SetObjectSRS(*entry);
        } else {
            UnsetObjectSRS();
        }
    } else {
        label_themeHintSpecifyTargetClass->hide();
        widget_themePreviews->setEnabled(false);
        m_simplexWidget->setEnabled(false);
        pushButtonShapefileCollectionAttributeMapping->hide();
    }
    updateCommitButtonState();
}

void UploadWizard2::ReselectSelection() {
    // Selecting the same rows again is no change for the selection model, which then emits no
    // signal. The direct call at the end is what refreshes the panels after the data behind the
    // selection has changed.
    if (!m_model) return;
    QItemSelection selection;
    for (const QModelIndex& row : getSelectedModelIndices()) selection.select(row, row);
    getSelectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    updateViewFromSelectedGeometry();
}

// Moves the selection to an object whose upload has not been started and tells whether there was
// one. Otherwise the selection is cleared. StartUpload takes false as the moment to finish the
// wizard, and closeEvent as leave to close without a question.
bool UploadWizard2::SelectNextObject() {
    if (!m_model) return false;
    const QModelIndexList rows = getSelectedModelIndices();
    const QModelIndex next = m_model->getNextUnstartedUpload(rows.isEmpty() ? QModelIndex() : rows.back());
    if (next.isValid()) {
        selectOnly(next);
        return true;
    }
    getSelectionModel()->clearSelection();
    return false;
}

void UploadWizard2::removeSelectedGeometry() {
    if (!m_model) return;
    // Removing a row shifts those below it. With rows 1 and 3 selected, the second one is row 2
    // once the first is gone; a persistent index follows that move, where a plain one would hit
    // the wrong row.
    QList<QPersistentModelIndex> rows;
    for (const QModelIndex& row : getSelectedModelIndices()) rows << QPersistentModelIndex(row);
    for (const QPersistentModelIndex& row : rows)
        if (row.isValid()) m_model->removeRow(row.row());
    updateCommitButtonState();
}

void UploadWizard2::Refresh(QObject* sender) {
    // The model that reports the change is passed as sender and is not refreshed again; the other
    // one is, and the panels follow last.
    if (sender != m_objectPropertyModel) m_objectPropertyModel->refresh();
    if (m_model && sender != m_model) m_model->Refresh();
    ReselectSelection();
}

// ---- SRS commands -------------------------------------------------------------------------------------------

void UploadWizard2::SetObjectSRS(Geometry::SRSItemDesc srsdesc) {
    if (!m_model) return;
    // Every selected object receives its own copy of the record, so the objects do not share one
    // SRS item.
    for (const QModelIndex& row : getSelectedModelIndices())
        m_model->setGeometrySRS(row, boost::make_shared<Geometry::SRSItemDesc>(srsdesc));
}

void UploadWizard2::UnsetObjectSRS() {
    if (!m_model) return;
    // Stores the empty SRS and not a null pointer, so the object's SRS keeps a type that can be
    // asked for.
    for (const QModelIndex& row : getSelectedModelIndices()) m_model->setGeometrySRS(row, SRS::EmptySRS());
}

void UploadWizard2::SetSameSRS() {
    // Works only if all selected objects share one target class. Otherwise no SRS is changed and
    // only the panels are refreshed.
    if (const auto common = getCommonTargetClass()) {
        const auto srs = SRS::SafePtr(common->getSrs());
        // Same as the class means here that the objects lose their SRS when the class has none.
        if (srs->getType() == SRS::None) {
            UnsetObjectSRS();
        } else if (const auto entry = Catalog::getInstance()->GetSRSItemFromKYRSRSRef(Geometry::KYRSRSRef(srs->id))) {
            SetObjectSRS(*entry);
        } else {
            // The class names an SRS the catalog does not list: the objects keep theirs.
            askUser(QMessageBox::Warning, this, QString(),
                    tr("The SRS of the class %1 is not in the list of registered SRS.").arg(local(common->getName())),
                    QMessageBox::Ok, QMessageBox::NoButton, tr("Choose the SRS of the objects from the list."));
        }
    }
    // Shows the new SRS in the panels and repeats the readiness check, which may now pass.
    ReselectSelection();
}

// ---- readiness ----------------------------------------------------------------------------------------------

/// One object's readiness check: the object, and whether the user is asked and the widgets of
/// what is missing are marked.
struct UploadWizard2::ReadinessCheck {
    UploadTargetInformationPtr info;
    ClientGeometryPtr geometry;
    bool interactive = false;
    bool highlight = false;
};

namespace {

/// Whether the file a file object was read from gives its SRS: a PROJ.4 text, or an EPSG code the
/// catalog lists (resolved at upload start just as well).
bool srsGivenByFile(const ClientGeometryPtr& geometry) {
    auto file = boost::dynamic_pointer_cast<Geometry::FileWrappingGeometry>(geometry);
    if (!file) return false;
    // The definition text is tested before the code, so an object with such a text passes even
    // when no SRS list is loaded. A code of 0 counts as none.
    if (!file->fileProj4.empty()) return true;
    if (file->fileEpsgCode == 0) return false;
    const auto list = Catalog::getInstance()->getSrsList();
    // An unknown code is reported by an exception; here that is simply the answer no. Other errors
    // pass on to the caller.
    try {
        return list && list->getByCodeAndCodeType("EPSG", std::to_string(file->fileEpsgCode));
    } catch (const exceptions::KYRNotFound&) {
        return false;
    }
}

}  // namespace

QMessageBox::StandardButton UploadWizard2::askAboutReadiness(QMessageBox::Icon icon, const QString& text,
                                                             const QString& informative,
                                                             QMessageBox::StandardButtons buttons) {
    return askUser(icon, this, QString(), text, buttons, QMessageBox::NoButton, informative);
}

// Tells whether one row can be uploaded. With noInteraction no box appears, and highlightWidgets
// decides whether marks are cleared and set anew. Afterwards m_missingParameters holds what this
// row lacks, so it must be read before the next row is validated.
bool UploadWizard2::validate(const QModelIndex& index, bool noInteraction, bool highlightWidgets) {
    if (!m_model) return false;
    if (highlightWidgets) clearReadinessMarks();
    // Comes after the clearing of the marks on purpose: updateCommitButtonState passes an invalid
    // index just to remove them.
    if (!index.isValid()) return false;
    ReadinessCheck check;
    check.info = m_model->IndexToUploadInfo(index);
    check.geometry = m_model->IndexToGeometry(index);
    if (!check.geometry || !check.info) throw exceptions::KYRRuntimeException("invalid pointer", 1);
    check.interactive = !noInteraction;
    check.highlight = highlightWidgets;
    m_missingParameters.clear();
    // Every check runs, so that each marks what it misses.
    bool ready = checkCommitMessage(check);
    // The compound assignment runs the check even when ready is already false. With a
    // short-circuiting operator an object lacking both class and SRS would report the class alone.
    ready &= checkTargetClass(check);
    ready &= checkSrs(check);
    ready &= checkGeometry(check);
    ready &= checkMatchedGridProperties(check);
    return ready;
}

// Must take back every mark the checks can set, or a mark would outlive its cause. The text box is
// not included, as checkCommitMessage switches its mark itself.
void UploadWizard2::clearReadinessMarks() {
    highlightDockableWhenTabbed(dockWidget_overview, false);
    highlightDockableWhenTabbed(dockWidget_commitMessage, false);
    m_statistics->SetSRSHighlight(false);
    m_statistics->SetGeometryHighlight(false);
    m_statistics->highlightTargetClassControl(false);
    m_simplexWidget->UnsetHighlight();
}

bool UploadWizard2::checkCommitMessage(const ReadinessCheck& check) {
    // Blanks count as a message.
    if (!widget_commitMessage->getCommitMsg().isEmpty()) {
        widget_commitMessage->HighlightTextBox(false);
        return true;
    }
    m_statistics->setCommitMessageText(QString());
    m_missingParameters << tr("commit message");
    if (check.highlight) {
        highlightDockableWhenTabbed(dockWidget_commitMessage, true);
        // Only an interactive check brings the dock to the front and takes the focus; a silent one
        // shows and marks it.
        ShowCommitMessageWidget(check.interactive);
    }
    if (check.interactive) askAboutReadiness(QMessageBox::Critical, tr("Please enter a commit message!"), QString());
    return false;
}

bool UploadWizard2::checkTargetClass(const ReadinessCheck& check) {
    // Also an update needs the class of its feature.
    if (check.info->isTargetClassSpecified()) return true;
    m_missingParameters << tr("target Feature Class");
    if (check.highlight) {
        highlightDockableWhenTabbed(dockWidget_overview, true);
        m_statistics->highlightTargetClassControl(true);
    }
    if (check.interactive)
        askAboutReadiness(QMessageBox::Critical, tr("Unknown target Feature Class for current object."),
                          tr("There is no target Feature Class specified for object %1.\n\n Specify one to proceed!")
                              .arg(local(check.geometry->getName())));
    return false;
}

// Compares what the class expects with what the object brings. If the class has no SRS, the only
// question is whether the object may lose its own. If the class has one, the object needs an SRS
// itself or a file that gives it; otherwise SRS is noted as missing.
bool UploadWizard2::checkSrs(const ReadinessCheck& check) {
    const auto& info = check.info;
    const auto& geometry = check.geometry;
    const auto objectSrs = SRS::SafePtr(geometry->GetSRS());
    const auto classSrs = info->isTargetClassSpecified() ? SRS::SafePtr(info->targetClass->getSrs()) : SRS::EmptySRS();
    if (classSrs->getType() == SRS::None) {
        // A class without SRS drops the object's: only with the user's consent.
        if (objectSrs->getType() == SRS::None || !check.interactive) return true;
        m_statistics->SetSRSHighlight(true);
        highlightDockableWhenTabbed(dockWidget_overview, true);
        const auto answer = askAboutReadiness(
            QMessageBox::Warning, tr("Loading into class without SRS specification."),
            tr("The class you are inserting to does not have a SRS specification. You will loose the SRS "
               "information.\n\nContinue?"),
            QMessageBox::Yes | QMessageBox::No);
        // A refusal stops the upload but is not entered as a missing parameter, since the user
        // could continue with the same data.
        return answer == QMessageBox::Yes;
    }
    // An object may pass without an SRS of its own when its file names one; CompleteSRSFromFile
    // then sets it when the upload starts.
    if (objectSrs->getType() != SRS::None || srsGivenByFile(geometry)) return true;
    m_missingParameters << tr("SRS");
    if (check.highlight) {
        m_statistics->SetSRSHighlight(true);
        highlightDockableWhenTabbed(dockWidget_overview, true);
    }
    if (check.interactive) {
        QString classSrsText = local(classSrs->ToString());
        if (classSrs->getType() == SRS::Reference) {
            const auto list = Catalog::getInstance()->getSrsList();
            // For a registered SRS the text of the catalog entry is shown. If the catalog does not
            // list it, the text of the reference made above remains.
            if (const auto entry = list ? list->getByKey(classSrs->id) : nullptr) classSrsText = local(entry->ToString());
        }
        askAboutReadiness(QMessageBox::Critical, tr("Unknown SRS of current object."),
                          tr("The class <b>%1</b> has SRS <b>%2</b>. The current object <b>%3</b> has <b>no SRS</b> "
                             "specification.\n\nPlease specify the SRS of the current object to continue upload!")
                              .arg(local(info->targetClass->getName()), classSrsText, local(geometry->getName())));
    }
    return false;
}

bool UploadWizard2::checkGeometry(const ReadinessCheck& check) {
    // A placeholder stands in the list without real geometry. It is marked and named as missing,
    // but no box is shown, not even in an interactive check.
    if (!UploadGeometryModel::isPlaceholder(check.geometry)) return true;
    m_missingParameters << tr("geometry");
    if (check.highlight) {
        m_statistics->SetGeometryHighlight(true);
        highlightDockableWhenTabbed(dockWidget_overview, true);
    }
    return false;
}

bool UploadWizard2::checkMatchedGridProperties(const ReadinessCheck& check) {
    // Grids whose simplex properties were matched to none of the class's.
    const auto& geometry = check.geometry;
    const int type = int(geometry->getGeometryType());
    const auto matchList = geometry->getSimplexPropertyMatchList();
    // This is a question and not a requirement: a silent check passes, and so does an object
    // without properties or with at least one match. Answering No makes the interactive check
    // fail, which stops the batch in StartUpload.
    if (!check.interactive || (type != 6 && type != 7) || geometry->getProperties().empty() ||
        (matchList && !matchList->empty()))
        return true;
    const auto answer = askAboutReadiness(
        QMessageBox::Warning, tr("You are trying to upload a grid geometry without any matched simplex properties."),
        tr("Continue?"), QMessageBox::Yes | QMessageBox::No);
    return answer == QMessageBox::Yes;
}

// Decides from silent checks which upload buttons are open and what the status bar says. It has to
// run after every change that can affect readiness, such as the selection, the message, an SRS or
// the end of an upload.
void UploadWizard2::updateCommitButtonState() {
    if (!m_model) return;
    const QModelIndexList rows = getSelectedModelIndices();
    bool ready = !rows.isEmpty();
    // What the first row that is not ready lacks, named after the status text.
    QString missing = tr("No object is selected.");
    for (const QModelIndex& row : rows)
        if (!validate(row, true, true)) {
            ready = false;
            missing = tr("Missing for %1: %2.")
                          .arg(local(m_model->IndexToGeometry(row)->getName()), m_missingParameters.join(QStringLiteral(", ")));
            // Stopping here keeps the marks and the list of missing items of this row. With A
            // ready, B lacking an SRS and C lacking a class, marks and text speak of B; C comes up
            // once B is complete.
            break;
        }
    // No row has cleared the marks of the former selection in this case; the invalid index makes
    // validate do it.
    if (rows.isEmpty()) validate(QModelIndex(), true, true);
    auto* bar = m_statusbarElements;
    if (!ready) {
        bar->pushButton_uploadSelection->setEnabled(false);
        // Every object is on its way: the wizard waits for the uploads, to say what was stored.
        if (waitingForUploads())
            bar->setStatusText(tr("Waiting for %1 of %2 uploads to end.")
                                   .arg(m_uploadsRunning)
                                   .arg(m_uploadsRunning + m_uploadsStored + int(m_uploadsFailed.size())));
        else
            bar->setStatusText(QString::fromLatin1(kNotReady) + QLatin1Char(' ') + missing);
        return;
    }
    bar->pushButton_uploadSelection->setEnabled(true);
    bar->setStatusText(QString());
    bool all = m_model->rowCount() > 0;
    // Runs without highlighting, so the marks of the selection are not cleared or replaced by
    // those of other rows. The loop ends at the first row that is not ready, and an empty list
    // does not open the button.
    for (int row = 0; all && row < m_model->rowCount(); ++row) all = validate(m_model->index(row, 0), true, false);
    bar->pushButton_uploadAll->setEnabled(all);
}

void UploadWizard2::onCommitMessageChanges() {
    // The statistics panel shows the message too, and an empty or a first character typed can
    // change whether the upload is ready.
    m_statistics->setCommitMessageText(widget_commitMessage->getCommitMsg());
    updateCommitButtonState();
}

// ---- commit and upload ----------------------------------------------------------------------------------------

QString UploadWizard2::getCommitMessage() const { return widget_commitMessage->getCommitMsg(); }

// Binds the window to one commit. The message went to the server when the commit was made, so the
// box is locked; a text changed afterwards would not be the one stored.
void UploadWizard2::setCommitKey(const Id& key) {
    m_commitKey = key;
    widget_commitMessage->setEnabled(false);
    widget_commitMessage->setToolTip(tr("To commit have been started. Changing the message is not possible anymore."));
    m_statistics->setCommitMessageText(widget_commitMessage->getCommitMsg());
}

void UploadWizard2::commitAllObjects() {
    if (!m_model) return;
    // The upload works on the selected rows, so uploading everything means selecting everything
    // first.
    listView_objectSelection->selectAll();
    commitSelectedObjects();
}

void UploadWizard2::commitSelectedObjects() {
    const QModelIndexList rows = getSelectedModelIndices();
    if (m_askMultiUpload && rows.size() > 1) {
        bool dontAskAgain = false;
        MessageRequest request;
        request.icon = QMessageBox::Information;
        request.parent = this;
        request.text = tr("You are about to upload %1 objects at once. Please confirm you have set all preferences for each of "
                          "the objects as desired!")
                           .arg(rows.size());
        request.buttons = QMessageBox::Ok | QMessageBox::Cancel;
        request.defaultButton = QMessageBox::Ok;
        request.checkBoxText = QStringLiteral("Don't show this message again");
        request.checkBoxChecked = &dontAskAgain;
        // Returns before the check box is looked at, so a tick made together with Cancel is not
        // remembered and the question comes again.
        if (Prompter::instance().message(request) != QMessageBox::Ok) return;
        if (dontAskAgain) m_askMultiUpload = false;
    }
    try {
        // The first press creates the commit and starts the upload from its callback; later
        // presses upload into the same commit. The catch below covers what is thrown in this call,
        // while the callback runs later and has its own.
        if (m_commitKey == kInvalidId)
            generateCommitAndStartUpload();
        else
            StartUpload();
    } catch (const std::exception& e) {
        showRefusal(QMessageBox::Critical, this, tr("Message"),
                    refusalText(tr("The upload could not be started."), QStringLiteral("%1"), e));
    }
}

void UploadWizard2::generateCommitAndStartUpload() {
    const QString message = getCommitMessage();
    // Checked before any task exists, so an empty message asks nothing of the server. The
    // exception becomes the box shown by commitSelectedObjects.
    if (message.isEmpty()) {
        ShowCommitMessageWidget(true);
        throw exceptions::KYRRuntimeException("Please specify a commit message!", 1);
    }
    auto* manager = TaskManager::getInstance();
    auto task = std::make_unique<Task>(*manager);
    task->setLabel(tr("Creating commit"));
    task->setBlocking(true);
    // The task is handed over to the manager at the end, which empties the unique pointer. The
    // work therefore refers to it by this plain pointer.
    Task* raw = task.get();
    const std::string text = message.toLocal8Bit().toStdString();
    // Set when "cancel all" reached the task while the server made the commit.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    // Why the commit was refused, for the box (set on the pool thread before the callback runs).
    auto reason = std::make_shared<std::string>();
    task->setAsyncRunMethod([raw, text, cancelled, reason] {
        Id id = kInvalidId;
        // A refusal is caught here so that the work still delivers a value. Without one the
        // callback would take the failure for a task that was cancelled before it began.
        try {
            id = Catalog::getInstance()->getMainConnection()->BeginCommit(text);
        } catch (const std::exception& e) {
            Console::SendError(std::string("An error occurred during begin_commit() execution. Message: ") + e.what());
            *reason = e.what();
            id = kInvalidId;
        }
        *cancelled = raw->isInterrupted();
        // The callback asks for exactly the type Id. Data of another type would come out as a null
        // pointer there and be read as cancelled.
        raw->setData(boost::any(id));
    });
    // Tells four outcomes apart: no data when the work did not run, the invalid id when the server
    // refused, a valid id with the cancel flag, and a valid id alone. Only the last one starts the
    // upload.
    const int index = task->attachCallback([this, cancelled, reason](const boost::any& data) {
        const Id* id = boost::any_cast<Id>(&data);
        if (!id) {
            // "Cancel all" reached the task before a pool thread took it up: no commit was asked
            // for and nothing failed; the next press tries again.
            Console::Send("Creating the commit cancelled; nothing was uploaded.");
            return;
        }
        if (*id == kInvalidId) {
            // The reason goes with the box (over the wizard, whose step failed), not only to the log.
            askUser(QMessageBox::Critical, this, QString(), QStringLiteral("An error occurred during commit creation."),
                    QMessageBox::Ok, QMessageBox::NoButton,
                    (reason->empty() ? QString() : ToQString(*reason) + QStringLiteral("\n\n")) +
                        QStringLiteral("See log for detailed information!"));
            return;
        }
        // Stored before the cancel flag is looked at, so the next press finds a commit and does
        // not create a second one.
        setCommitKey(*id);
        if (*cancelled) {
            // The commit exists and stays this window's commit (the next press uploads into it),
            // but the user asked to stop: no upload is started.
            Console::Send("Creating the commit cancelled; commit " + std::to_string(*id) + " was created, nothing was uploaded.");
            askUser(QMessageBox::Information, this, tr("Upload cancelled"),
                    tr("The upload was cancelled while the commit was created. The commit exists, but nothing was "
                       "uploaded; the next upload from this window goes into it."));
            return;
        }
        try {
            StartUpload();
        } catch (const std::exception& e) {
            showRefusal(QMessageBox::Critical, this, tr("Message"),
                        refusalText(tr("The upload could not be started."), QStringLiteral("%1"), e));
        }
    });
    // The callback is attached and recorded before the task runs, so a quick answer is not missed.
    // The id must be read before the move in the next statement.
    m_callbacks.collect(task->id(), index);
    manager->RunTask(std::move(task));
}

void CompleteSRSFromFile(Geometry::ClientGeometry& geometry, const Geometry::SRSItemDescList& srsList,
                         const Geometry::SRSPtr& classSrs) {
    auto* file = dynamic_cast<Geometry::FileWrappingGeometry*>(&geometry);
    // Only an object without an SRS is completed, so one chosen in the wizard wins over the file.
    // Geometries that wrap no file are left alone.
    if (!file || SRS::SafePtr(geometry.GetSRS())->getType() != SRS::None) return;
    geometry.srs = *Geometry::FileSRS(*file, &srsList, classSrs);
}

// Matches the attributes of a shapefile collection to the subfeature properties of the target
// class by name, for objects on which no mapping has been set. Other objects are returned
// untouched, which lets StartUpload call this for every row.
void MapShapefileCollectionAttributes(const UploadTargetInformation& info, Geometry::ClientGeometry& geometry) {
    auto* file = dynamic_cast<Geometry::FileWrappingGeometry*>(&geometry);
    if (!file || file->fileFormat != kShapefileCollectionFileType || !file->shapefileCollectionAttributes ||
        file->shapefileCollectionAttributes->empty() || file->GetShapefileCollectionAttributeMapping() || !info.targetClass)
        return;
    const auto detailed = Catalog::getInstance()->getFeatureModel()->GetDetailedDesc(*info.targetClass);
    if (!detailed) throw exceptions::KYRRuntimeException("invalid pointer", 1);
    const auto byKind = detailed->getSubFeatureAttributesByKindMap();
    const auto kind = byKind.find(kShapefileSubfeatureKind);
    // A class without subfeatures of this kind has no place for the attributes. The exception ends
    // the batch in StartUpload, after the jobs already started have got their report.
    if (kind == byKind.end()) throw std::out_of_range("invalid map<K, T> key");
    const auto lower = [](const std::string& text) { return QString::fromStdString(text).toLower(); };
    Geometry::FileWrappingGeometry::AttributeMapping mapping;
    for (const auto& [name, attribute] : *file->shapefileCollectionAttributes) {
        for (const auto& [className, property] : kind->second) {
            // Names are compared without regard to case, but the types must be equal. An attribute
            // Depth fits a property DEPTH of the same type; with another type it is left out of
            // the mapping and the upload continues.
            if (property && lower(property->getName()) == lower(name) && property->getType() == attribute.getType()) {
                mapping.emplace_back(name, Id(property->getId()));
                break;
            }
        }
    }
    file->SetShapefileCollectionAttributeMapping(mapping);
}

// Turns each selected row into an upload job under the window's commit. Rows are validated again
// one by one, and the first that fails ends the batch, while the jobs already started keep
// running.
void UploadWizard2::StartUpload() {
    if (m_commitKey == kInvalidId) throw exceptions::KYRRuntimeException("Can not start upload without a commit key.", 1);
    if (!m_model) throw exceptions::KYRRuntimeException("Can not start upload when widget is not initialized.", 1);
    // The loop can open boxes and writes to the model, so rows may move or vanish meanwhile.
    // Persistent indexes follow a move and become invalid for a removed row, which is then
    // skipped.
    QList<QPersistentModelIndex> rows;
    for (const QModelIndex& row : getSelectedModelIndices()) rows << QPersistentModelIndex(row);
    m_statistics->clear();
    auto* catalog = Catalog::getInstance();
    const auto srsList = catalog->getSrsList();
    auto collector = boost::make_shared<TaskInfoCollector>();
    auto* manager = TaskManager::getInstance();
    int started = 0;
    // The report covers the jobs started so far also when a row stops the batch.
    QPointer<UploadWizard2> self(this);
    auto report = [this, self, collector, &started] {
        // The counter is captured by reference and read when the report is asked for, so it
        // includes the jobs started by then. With none started no empty report appears. The
        // reference is valid because the lambda is called only inside this method.
        if (started == 0) return;
        ShowReportWhenDone(collector,
                           ReportTexts{tr("Upload Error Report"), tr("The following features uploaded successfully"),
                                       tr("The following features failed to upload"),
                                       tr("The following features were stored with warnings")},
                           nullptr, [self](QDialog* shown) {
                               // The report can open after the wizard has been closed, in which
                               // case the guarded pointer is null and nothing is stored.
                               if (self) self->m_uploadReport = shown;
                           });
    };
    for (const QPersistentModelIndex& persistent : rows) {
        const QModelIndex row = persistent;
        if (!row.isValid()) continue;
        // Interactive this time, so the questions the silent check let pass are asked now. If the
        // third of five rows is refused, the first two are uploading, the third becomes the
        // selection, and the last two remain unstarted.
        if (!validate(row, false, true)) {
            selectOnly(row);
            report();
            return;
        }
        const auto info = m_model->IndexToUploadInfo(row);
        const auto geometry = m_model->IndexToGeometry(row);
        try {
            // Both completions change the geometry and must be done before the job is given to the
            // pool, which then works with the same object.
            MapShapefileCollectionAttributes(*info, *geometry);
            if (srsList)
                CompleteSRSFromFile(*geometry, *srsList, info->isTargetClassSpecified() ? info->targetClass->getSrs() : nullptr);
        } catch (...) {
            // The row stops the batch as one that is not ready does; the caller shows why.
            report();
            throw;
        }
        auto* job = new SendClientGeometry(catalog->getConnectionPool());
        job->m_name = geometry->getName();
        job->m_update = info->isUpdate();
        job->m_geometry = geometry;
        // The job gets its own copy of the class, so a target changed in the wizard later does not
        // reach an upload already started. The class is present here because validate requires it.
        job->m_targetFeatureClass = boost::make_shared<FeatureClassDesc>(*info->targetClass);
        job->m_commitKey = m_commitKey;
        job->m_resultCollector = collector;
        // The lock is taken off the list that closing releases. Left on it, closing the window
        // would give back the lock of an object whose upload is still under way.
        if (geometry->isLocked()) m_localLocks.erase(std::to_string(geometry->getLockid()));
        const int key = int(job->getTaskId());
        // Registered before the job can run, so the report knows it however quickly it ends.
        collector->Register(key, job->m_name);
        // A job cancelled before a pool thread took it up never runs, but its callback does: it
        // reports the job as cancelled (a job that ran has reported already; the first outcome wins).
        // The row then shows the outcome, while the wizard is open.
        QPointer<UploadWizard2> wizard(this);
        manager->RunAsyncConnection(job, local(job->m_name), false, true, true, 0,
                                    [collector, key, wizard, info](const boost::any&) {
                                        collector->SetFailed(key, "Task Interrupted");
                                        const auto outcome = collector->GetTaskInfo(key);
                                        // The target information is passed and not the row, since
                                        // rows can shift before the upload ends. When the wizard
                                        // is gone the outcome stays in the collector alone.
                                        if (wizard && outcome) wizard->uploadEnded(info, *outcome);
                                    });
        ++started;
        // The local counter covers this batch; the member covers all uploads of the window, which
        // may come from several batches.
        ++m_uploadsRunning;
        // Set at the start and not at the end, so SelectNextObject passes over the row at once. A
        // failure later sets uploadFailed and leaves this flag, so a failed row does not count as
        // unprocessed.
        info->uploadStarted = true;
        info->uploadFailed = false;
        m_model->setUploadInfo(row, info);
    }
    report();
    // With objects left the next one is selected for editing. Otherwise the wizard tries to
    // finish, which it puts off while uploads are running.
    if (!SelectNextObject()) closeWizardWhenComplete();
}

// ---- locks, drops and closing ---------------------------------------------------------------------------------

void UploadWizard2::RememberLocalLock(std::string lockId) { m_localLocks.insert(std::move(lockId)); }

void UploadWizard2::addOpenFileTaskId(Task::TaskId referedTaskId) {
    // The number of ids tells setGeometries how many reports to expect, so a reading should be
    // entered before it delivers.
    m_openFileTaskIds.push_back(referedTaskId);
    // The reading shows in the wizard, with its Stop, while the files are read.
    showTaskSign(this, referedTaskId);
    // Every reading stopped before anything was read: the empty wizard goes at once.
    if (Task* task = TaskManager::getInstance()->GetTaskById(referedTaskId))
        connect(task, &Task::EmitDataChangesToView, this, [this] {
            // The window closes only if it has no objects and each known reading still has a task
            // that was interrupted. One reading that runs on, or whose task the manager no longer
            // has, keeps it open.
            if (m_model && m_model->rowCount() > 0) return;
            auto* manager = TaskManager::getInstance();
            for (const Task::TaskId id : m_openFileTaskIds) {
                const Task* reading = manager->GetTaskById(id);
                if (!reading || !reading->isInterrupted()) return;
            }
            close();
        });
}

void UploadWizard2::releaseRememberedLocks() {
    if (m_localLocks.empty()) return;
    // The task works on its own copy, because the wizard may be gone while it runs. Clearing the
    // member first means that a second call finds nothing to release.
    const std::set<std::string> locks = m_localLocks;
    m_localLocks.clear();
    // The release runs also when "cancel all" reached it before a pool thread took it up: skipped,
    // it would leave the locks on the server.
    auto* manager = TaskManager::getInstance();
    auto task = std::make_unique<Task>(*manager);
    task->setLabel(tr("Removing temporal locks ..."));
    task->setBlocking(true);
    task->progress().setUndetermined(true, 1);
    task->setRunsWhenInterrupted(true);
    task->setAsyncRunMethod([locks] {
        // Given back also when the task is stopped: a lock left behind blocks other users' edits.
        const ClientUtils::CallsOfNoGroup notStopped;
        for (const std::string& lock : locks) {
            // An empty id and -1 stand for no lock and cause no server call.
            if (lock.empty() || lock == "-1") continue;
            // The try stands inside the loop so that one lock that cannot be released does not
            // keep the others. A text that is no number makes stoll throw and ends as a warning
            // too.
            try {
                Catalog::getInstance()->getMainConnection()->UnlockByKey(std::stoll(lock));
            } catch (const std::exception& e) {
                // A lock left behind blocks other users' edits: say so where users look.
                Console::SendWarning(std::string("~Delocker()-Message: ") + e.what());
            }
        }
    });
    // The id has to be read before the move hands the task over.
    m_lockReleaseTask = task->id();
    manager->RunTask(std::move(task));
}

void UploadWizard2::dragEnterEvent(QDragEnterEvent* event) {
    // Dropped files are added to an existing list, so drags are refused until the wizard is
    // initialized. The handlers for moving and dropping repeat the test.
    if (isInitialized())
        event->acceptProposedAction();
    else
        event->ignore();
}

void UploadWizard2::dragMoveEvent(QDragMoveEvent* event) {
    if (isInitialized())
        event->acceptProposedAction();
    else
        event->ignore();
}

void UploadWizard2::dragLeaveEvent(QDragLeaveEvent* event) {
    if (isInitialized())
        event->accept();
    else
        event->ignore();
}

void UploadWizard2::dropEvent(QDropEvent* event) {
    if (!isInitialized() || !event->mimeData() || !event->mimeData()->hasUrls()) return;
    QStringList files;
    for (const QUrl& url : event->mimeData()->urls()) files << url.toLocalFile();
    auto* job = new OpenGeometryFiles(Catalog::getInstance()->getConnectionPool());
    job->m_files = files;
    // The job waits in its own thread until the user has answered in the main window. A blocking
    // connection of this kind needs sender and receiver in different threads; within one thread it
    // would wait for itself.
    if (auto* window = Catalog::getInstance()->getAsyncTaskReceiver())
        QObject::connect(job, &OpenGeometryFiles::GetSurpacStyleFileFromUser, window,
                         &AsyncTaskReceiver::askUserForSurpaceStyleFile, Qt::BlockingQueuedConnection);
    // Leads to addGeometries and not to setGeometries, so dropped files extend the list and do not
    // replace it.
    QObject::connect(job, &OpenGeometryFiles::GeometriesOpened, this, &UploadWizard2::addGeometries);
    // Closing interrupts the reading by its task's id in the task manager (see addOpenFileTaskId).
    const auto reading = TaskManager::getInstance()->RunAsyncConnection(job, tr("Reading dropped files"), false, false,
                                                                        true, 1, [](const boost::any&) {});
    addOpenFileTaskId(reading.first);
    event->acceptProposedAction();
}

void UploadWizard2::showEvent(QShowEvent* event) {
    // Spontaneous events come from the window system, for instance when a minimised window
    // returns. Restoring on those would undo what the user has moved since the window was opened.
    if (!event->spontaneous()) readSettings();
    QMainWindow::showEvent(event);
}

void UploadWizard2::readSettings() {
    QSettings settings;
    settings.beginGroup(QStringLiteral("widgetStates"));
    const QByteArray geometry = settings.value(QStringLiteral("uploadWizardGeometry")).toByteArray();
    const QByteArray state = settings.value(QStringLiteral("uploadWizardState")).toByteArray();
    // On the first start nothing is stored, both arrays are empty and the built-in layout stays.
    if (!geometry.isEmpty()) restoreGeometry(geometry);
    // The 0 is the version of the layout. Qt refuses a state saved under another number, so it has
    // to change here and in writeSettings together.
    if (!state.isEmpty()) restoreState(state, 0);
    settings.endGroup();
}

void UploadWizard2::writeSettings() {
    QSettings settings;
    settings.beginGroup(QStringLiteral("widgetStates"));
    // The group and both keys must be the same as in readSettings, or the layout would be saved
    // and not found again.
    settings.setValue(QStringLiteral("uploadWizardGeometry"), saveGeometry());
    settings.setValue(QStringLiteral("uploadWizardState"), saveState(0));
    settings.endGroup();
}

void UploadWizard2::closeDockables() {
    for (QDockWidget* dock : {dockWidget_commitMessage, dockWidget_overview, dockWidget_objectProperties, dockWidget_simplexProperties})
        dock->close();
}

void UploadWizard2::closeEvent(QCloseEvent* event) {
    // The search also selects the object it finds, so the user sees what is left while the
    // question is open. When every upload has been started the question is skipped.
    if (SelectNextObject() &&
        askUser(QMessageBox::Warning, this, tr("Objects lefts"), tr("There are unprocessed items left. \n\nClose anyway?"),
                QMessageBox::Close | QMessageBox::Cancel) == QMessageBox::Cancel) {
        event->ignore();
        return;
    }
    // Reached only once closing is certain, because released locks cannot be taken back by a
    // Cancel.
    releaseRememberedLocks();
    // The layout must be saved before the docks are closed; the other way round they would be
    // stored as hidden and be missing at the next start.
    writeSettings();
    closeDockables();
    auto* manager = TaskManager::getInstance();
    // Files still being read are of no use to a closed wizard, so their tasks are asked to stop.
    // The manager may no longer know an id, hence the test.
    for (const Task::TaskId id : m_openFileTaskIds)
        if (Task* task = manager->GetTaskById(id)) task->setInterrupt(true);
    event->accept();
    QMainWindow::closeEvent(event);
}

// Called once per job from its callback, also for a job cancelled before it ran. It files the
// outcome as stored, possibly stored or failed; the closing notice is put together from these
// three.
void UploadWizard2::uploadEnded(const UploadTargetInformationPtr& info, const TaskInfo& outcome) {
    if (m_uploadsRunning > 0) --m_uploadsRunning;
    // Stored in part (with its reader's warnings in the report) counts as stored.
    if (outcome.isDone()) {
        ++m_uploadsStored;
    } else {
        if (info) info->uploadFailed = true;
        // An upload stopped after everything was sent is kept apart, since it cannot be said
        // whether the server stored it. Its row is still flagged as failed.
        if (outcome.cause == kStoppedMayBeStored) m_uploadsMaybeStored << local(outcome.item);
        else m_uploadsFailed << local(outcome.item);
    }
    // The flag was changed directly in the shared information, so no model signal asks for a
    // repaint.
    listView_objectSelection->viewport()->update();
    updateCommitButtonState();
    // Whichever upload ends last brings up the notice; the earlier ones find the counter above 0.
    if (m_uploadsRunning == 0) closeWizardWhenComplete();
}

// True while uploads run and no object is left to start, which is when the status bar shows the
// progress and not what is missing.
bool UploadWizard2::waitingForUploads() const {
    return m_model && m_uploadsRunning > 0 && !m_model->getNextUnstartedUpload(QModelIndex()).isValid();
}

void UploadWizard2::closeWizardWhenComplete() {
    // Called both after a batch starts and after an upload ends, so it first makes sure that
    // nothing is left to start. Only when nothing is running either does the notice appear and the
    // window close.
    if (!m_model || m_model->getNextUnstartedUpload(QModelIndex()).isValid()) return;
    // The notice says what was stored: it waits for the uploads still running.
    if (m_uploadsRunning > 0) return;
    MessageRequest request;
    request.icon = QMessageBox::Information;
    request.parent = this;
    request.title = tr("Upload Wizard complete");
    request.text = tr("The Upload Wizard is completed and the files have been sent to KYR Storage. \n\nThe Upload Wizard will "
                      "be closed. \n\n(Uploads in progress can be supervised in the Task Manager.)");
    constexpr int kNamed = 10;
    const auto namedOf = [](const QStringList& all) {
        // Keeps the notice readable after a large batch: of twelve names the first ten are shown,
        // followed by three dots.
        QStringList named = all.mid(0, kNamed);
        if (all.size() > kNamed) named << QStringLiteral("...");
        return named.join(QStringLiteral(", "));
    };
    // Counts every upload that has ended, whatever its outcome. With 3 stored, 1 failed and 1
    // possibly stored, the text says 3 of 5.
    const int ended = m_uploadsStored + int(m_uploadsFailed.size()) + int(m_uploadsMaybeStored.size());
    if (!m_uploadsFailed.isEmpty()) {
        request.icon = QMessageBox::Warning;
        request.text = tr("The Upload Wizard is completed, but not every object has been stored in KYR Storage: %1 of %2 "
                          "were stored; the upload of %3 failed (see the Upload Error Report). \n\nThe Upload Wizard will be "
                          "closed. \n\n(The failed uploads stay listed in the Task Manager.)")
                           .arg(m_uploadsStored)
                           .arg(ended)
                           .arg(namedOf(m_uploadsFailed));
        // "Nothing stored" only where no upload may have reached the server whole.
        if (m_uploadsStored == 0 && m_uploadsMaybeStored.isEmpty())
            request.text = tr("The Upload Wizard is completed, but nothing has been stored in KYR Storage: the upload of %1 "
                              "failed (see the Upload Error Report). \n\nThe Upload Wizard will be closed. \n\n(The failed "
                              "uploads stay listed in the Task Manager.)")
                               .arg(namedOf(m_uploadsFailed));
    }
    if (!m_uploadsMaybeStored.isEmpty()) {
        const QString maybe = tr("The upload of %1 was stopped after all of it had been sent: KYR Storage may have stored it "
                                 "(see its feature class).")
                                  .arg(namedOf(m_uploadsMaybeStored));
        request.icon = QMessageBox::Warning;
        // Without failures the text is still the plain success message and has to be replaced.
        // With failures it already gives the numbers, so the sentence about the stopped uploads is
        // added to it.
        if (m_uploadsFailed.isEmpty())
            request.text = tr("The Upload Wizard is completed: %1 of %2 were stored. %3 \n\nThe Upload Wizard will be closed.")
                               .arg(m_uploadsStored)
                               .arg(ended)
                               .arg(maybe);
        else
            request.text += QStringLiteral("\n\n") + maybe;
    }
    request.buttons = QMessageBox::Ok | QMessageBox::Open;
    // The Open button carries this label, and its answer is what leads to the task manager below.
    request.actionButtonText = tr("Open Task Manager");
    const auto answer = Prompter::instance().message(request);
    // The report the notice points to comes in front once the notice is answered.
    if (QPointer<QDialog> report = m_uploadReport; report && report->isVisible()) {
        report->raise();
        report->activateWindow();
    }
    // Closing runs through closeEvent and can be refused there, so the task manager is opened only
    // if the window really closed.
    if (close() && answer == QMessageBox::Open) emit showTaskManagerRequested();
}

}  // namespace KYR::ClientGUI
