// The main window's entry into uploads: the file filters offered per geometry type, the choice of
// the upload files (with the shapefile interpretation), the upload or update mode of the upload
// button and its menu, giving back locks from archive files, and files dropped onto the window.

#include "kyr_gui/main_window/main_window.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/kyr_dialog.h"
#include "kyr_gui/upload/profile_browser.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/frame/window_remap.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/upload/upload_geometry_model.h"
#include "kyr_gui/upload/upload_jobs.h"
#include "kyr_gui/upload/upload_widgets.h"
#include "kyr_gui/upload/upload_wizard.h"

#include "kyr_api-3/console.h"

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QPointer>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QUrl>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
using Geometry::GeometryTypes;
using Geometry::IFileSerialisable;
using Utils::Console;

namespace {
// Looks a text up in the translation context of QtClientMainWindow, so that the free functions and
// lambdas here share the window's translations. A text without a translation comes back unchanged.
QString trWindow(const char* text) { return QCoreApplication::translate("QtClientMainWindow", text); }
// One constant serves as the entry offered in the file dialog and as the text GetFilesForUpload
// compares the chosen filter with. Two separate literals could drift apart, and the choice of a
// pointcloud would then go unnoticed.
const char* const kPointcloudShapefile = "Pointcloud Shapefile (*.shp)";
}  // namespace

// Builds one filter string in Qt's file dialog format, the entries separated by two semicolons:
// all files first, then the formats of the geometry type, then the formats common to every type.
// Type 7 gives "All files (*);;GOCAD SGrid (*.sg *.gp);;RESQML (v2.0) (*.epc);;Gocad Group (*.gp)"
// and so on.
QString QtClientMainWindow::getOpenFileFilterList(GeometryTypes type, const std::set<FeatureClassTag>& /*tags*/) const {
    std::vector<const char*> entries;
    // Numbers without a case of their own, such as 5 or 8, get the short default list, so an
    // unexpected type still offers something to choose.
    switch (int(type)) {
    case 1:
        entries = {"GOCAD VSet (*.vs *.gp)", "Shapefile (*.shp)", kPointcloudShapefile, "Geopackage (*.gpkg)",
                   "Wavefront OBJ (*.obj)", "SURPAC (*.str)", "GeoH5 (*.geoh5)", "RESQML (v2.0) (*.epc)"};
        break;
    case 2:
        entries = {"GOCAD PLine (*.pl *.gp)", "Shapefile (*.shp)", "Geopackage (*.gpkg)", "Wavefront OBJ (*.obj)",
                   "GeoH5 (*.geoh5)", "RESQML (v2.0) (*.epc)"};
        break;
    case 3:
        entries = {"GOCAD TSurf (*.ts *.gp)", "Wavefront OBJ (*.obj)", "Stereolithography STL (*.stl)", "SURPAC (*.dtm)",
                   "GeoH5 (*.geoh5)", "RESQML (v2.0) (*.epc)", "X3DOM binary mesh (*.coord)", "IFC (*.ifc)"};
        break;
    case 4: entries = {"GOCAD TSolid (*.so *.lso *.gp)"}; break;
    case 6:
        entries = {"GOCAD Voxet (*.vo *.gs *.gp *)", "ISATIS ASCII Grid (*.hd *)", "NetCDF (v4) (*.nc)", "RESQML (v2.0) (*.epc)"};
        break;
    case 7: entries = {"GOCAD SGrid (*.sg *.gp)", "RESQML (v2.0) (*.epc)"}; break;
    case 9: entries = {"GOCAD 2D-Grid (*.gs)", "RESQML (v2.0) (*.epc)"}; break;
    case 10:
    case 11: entries = {"SEG-Y (revision 2.0) (*.sgy *.segy)"}; break;
    default: entries = {"GOCAD (*.vs *.pl *.ts *.so *.vo *.gs *.sg *.gp)", "Wavefront OBJ (*.obj)"}; break;
    }
    // Appended after the switch, so the formats particular to the type stand before the common
    // ones.
    for (const char* common : {"Gocad Group (*.gp)", "KYR archive (*.xml)", "OGC Simple Feature Standard Text (SFS,WKT) (*.sfs *.wkt *)",
                               "Simple Feature Standard addon (SFS+) (*.sfsp *)",
                               "VTK (legacy and XML) (*.vtk *.vtu *.vtp *.vti *.vts *.vtr *.pvtu *.pvtp *.pvti *.pvts)"})
        entries.push_back(common);
    QString list = QStringLiteral("All files (*)");
    for (const char* entry : entries) list += QStringLiteral(";;") + trWindow(entry);
    return list;
}

// An empty list means that the user cancelled, either in the file dialog or at the shapefile
// question. The interpretation is worked out only for a caller that passes fileType.
QStringList QtClientMainWindow::GetFilesForUpload(GeometryTypes type, const std::set<FeatureClassTag>& tags,
                                                  const QString& title, int* fileType) {
    FileRequest request;
    request.parent = this;
    request.caption = title;
    request.directory = Catalog::getInstance()->getLastUsedUploadFromFilePath();
    request.filter = getOpenFileFilterList(type, tags);
    QString selectedFilter;
    const QStringList files = Prompter::instance().openFiles(request, &selectedFilter);
    if (files.isEmpty()) return {};
    // The directory of the first file is remembered before the shapefile question, so it is kept
    // even when that question is cancelled.
    Catalog::getInstance()->setLastUsedUploadFromFilePath(QFileInfo(files.front()).absolutePath());
    if (!fileType) return files;
    *fileType = IFileSerialisable::DETERMINE;
    // The dialog hands back the filter text it showed, so the constant is compared in its
    // translated and in its plain form. A user who picked this filter has already answered the
    // question below.
    if (selectedFilter == trWindow(kPointcloudShapefile) || selectedFilter == QLatin1String(kPointcloudShapefile)) {
        *fileType = IFileSerialisable::POINTCLOUD_SHAPEFILE;
    } else if (QFileInfo(files.front()).suffix().toUpper() == QStringLiteral("SHP") && int(type) == 1) {
        // Points in a shapefile can be read as single features or as one cloud, and the suffix
        // does not tell which. The question comes up for geometry type 1 alone and is decided by
        // the first file; upper-casing lets "points.shp" and "POINTS.SHP" both match.
        ItemRequest question;
        question.parent = this;
        question.title = QStringLiteral("Select Shapefile interpretation");
        question.label = QStringLiteral("Shapefile interpretation:");
        question.items = QStringList{QStringLiteral("(Multi-)Point Features"), QStringLiteral("Pointcloud Feature")};
        const auto answer = Prompter::instance().item(question);
        // No answer cancels the whole choice: the caller sees the same empty list as after a
        // cancelled file dialog.
        if (!answer) return {};
        *fileType = *answer == question.items.front() ? IFileSerialisable::SHAPEFILE : IFileSerialisable::POINTCLOUD_SHAPEFILE;
    }
    return files;
}

// The mode lives in the catalog's global upload information, and the button text only mirrors it.
// Upload and UploadInto read the mode from there, so a caller that wants a certain mode has to
// call this before them.
void QtClientMainWindow::toggleUploadButtonToUpload(bool doUpload) {
    Catalog::getInstance()->getGlobalUploadInformation()->updateFeatures = !doUpload;
    btn_loadObjectToDb->setText(doUpload ? QStringLiteral("Upload Feature to selection")
                                         : QStringLiteral("Update Features (key required)"));
}

void QtClientMainWindow::setupUploadButtonContextMenu() {
    auto* menu = new QMenu(this);
    m_uploadMenuAction = new UploadMenuAction(menu);
    // The menu asks the action for its panel when the action is added: connect afterwards.
    menu->addAction(m_uploadMenuAction);
    // Without a panel nothing is connected, and the menu still goes onto the button.
    if (auto* panel = m_uploadMenuAction->getWidget()) {
        QObject::connect(panel, &UploadMenuWidget::MenuStateChangedToUpload, this,
                         &QtClientMainWindow::toggleUploadButtonToUpload);
        // The lambda calls ReturnLocks without files, whereas a drop passes the dropped ones. A
        // plain member pointer could not leave out an argument that has a default.
        QObject::connect(panel, &UploadMenuWidget::ReturnLocksTriggered, this, [this] { ReturnLocks(); });
    }
    btn_loadObjectToDb->setMenu(menu);
}

// ---- files dropped onto the window ---------------------------------------------------------------------------

int QtClientMainWindow::getFeatureClassRowFromDropEvent(const QPoint& windowPosition) const {
    // A result of -1 stands for no row in every early exit; dragMoveEvent then clears the
    // selection, and resolveDroppedFiles leaves the class unchosen.
    if (tab_container->currentIndex() != FeatureSelectionTab) return -1;
    // Event positions are relative to the window, but itemAt expects coordinates of the table's
    // viewport, so the point goes through global coordinates.
    const QPoint point = tbl_featureList->viewport()->mapFromGlobal(mapToGlobal(windowPosition));
    // Leaves out the table's headers and everything beside it, which lie outside the viewport.
    if (!tbl_featureList->viewport()->rect().contains(point)) return -1;
    // Below the last row there is no item, which also yields -1.
    const QTableWidgetItem* item = tbl_featureList->itemAt(point);
    return item ? item->row() : -1;
}

// Every drag is accepted at this stage, because Qt sends no move or drop events to a widget that
// refused the enter. The connection is checked in dragMoveEvent and the content in dropEvent.
void QtClientMainWindow::dragEnterEvent(QDragEnterEvent* event) { event->acceptProposedAction(); }

// Shows the target while dragging by selecting the row under the cursor. The selection is feedback
// only: dropEvent works the row out again from its own position.
void QtClientMainWindow::dragMoveEvent(QDragMoveEvent* event) {
    if (!m_connected) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    const int row = getFeatureClassRowFromDropEvent(event->pos());
    if (row >= 0)
        tbl_featureList->selectRow(row);
    else
        tbl_featureList->clearSelection();
}

// Takes back the row selection that dragMoveEvent made as feedback.
void QtClientMainWindow::dragLeaveEvent(QDragLeaveEvent* event) {
    event->accept();
    tbl_featureList->clearSelection();
}

// Hands over dropped local paths with the row they fell on; a drop without URLs is left alone. A
// row of -1 is passed on as well, since the dialog lets the user choose the class.
void QtClientMainWindow::dropEvent(QDropEvent* event) {
    const int row = getFeatureClassRowFromDropEvent(event->pos());
    if (!event->mimeData() || !event->mimeData()->hasUrls()) return;
    QStringList files;
    for (const QUrl& url : event->mimeData()->urls()) files << url.toLocalFile();
    resolveDroppedFiles(files, row);
}

namespace {
/// The classes checked in `selection` and `cls`: where an upload into `cls` goes. The class's
/// features need not be loaded for it, so none are asked of the server.
FeatureClassDescListPtr checkedClassesAnd(FeatureSelectionModel* selection, const FeatureClassDesc& cls) {
    // The class cls is left out of the checked ones and appended last, so it appears once: A and B
    // checked with cls B gives A, B, and with cls C gives A, B, C. The order matters, because
    // UploadInto takes the geometry type and the file filters from the first writable class.
    auto classes = makeList<FeatureClassDesc>();
    if (const auto checked = selection ? selection->getClasses() : FeatureClassDescListPtr())
        for (const auto& c : *checked)
            if (c && !(*c == cls)) classes->push_back(c);
    classes->push_back(boost::make_shared<FeatureClassDesc>(cls));
    return classes;
}

/// The wizard, shown with objects, becomes modal to its window (a shown window takes a new
/// modality when it is shown again); an empty wizard, about to go, stays as it is.
void takeWindowInput(UploadWizard2& wizard) {
    if (wizard.windowModality() == Qt::WindowModal) return;
    // Only a visible wizard that holds rows takes the window's input. The slot that calls this
    // must therefore run after setGeometries has filled the model.
    if (!wizard.isVisible() || !wizard.getModel() || wizard.getModel()->rowCount() == 0) return;
    wizard.hide();
    wizard.setWindowModality(Qt::WindowModal);
    // Shown again once the window manager has withdrawn it: never a modal window out of sight.
    showAgainInFront(wizard);
}
}  // namespace

// Asks what to do with the dropped files and sends them down one of four ways. A cancelled dialog
// changes neither the upload mode nor the selection.
void QtClientMainWindow::resolveDroppedFiles(const QStringList& files, int row) {
    KYRDialogTemplate<ResolveUploadDropWidget> dialog(this, KYRDialog::DefaultButtons, true);
    auto* widget = new ResolveUploadDropWidget(&dialog);
    dialog.SetContentWidget(widget);
    widget->setFileList(files);
    dialog.setWindowTitle(trWindow("File drop received"));
    dialog.setInputCheck([widget] { return widget->checkInput(); });
    // A drop outside the class rows arrives as -1 and leaves the class as the widget set it.
    if (row >= 0) widget->selectFeatureClass(GetFeatureClassOfRow(row));
    if (execDialog(dialog) != QDialog::Accepted) return;
    switch (widget->getOption()) {
    case ResolveUploadDropWidget::UploadFiles: {
        const FeatureClassDesc cls = widget->getSelectedClass();
        auto* catalog = Catalog::getInstance();
        // Tested here so that the refusal can name the class and comes before the selection is
        // cleared and the mode changed. UploadInto filters its targets again.
        if (!catalog->getFeatureModel()->isFeatureClassWritable(cls.getId()) || cls.getIsProtected()) {
            askUser(QMessageBox::Critical, this, QString(),
                    QStringLiteral("Access denied. Cannot write into feature class %1.").arg(QString::fromStdString(cls.getFullName())));
            return;
        }
        auto* selection = catalog->getFeatureSelectionModel();
        selection->clear();
        toggleUploadButtonToUpload(true);
        // Passing no selection model makes the chosen class the single target. The mode was
        // switched to upload just before, since UploadInto decides by it.
        UploadInto(checkedClassesAnd(nullptr, cls), files);
        return;
    }
    case ResolveUploadDropWidget::UpdateFeatures:
        // Update mode has to be set first: Upload then passes no classes, and the files go to a
        // job without a target class.
        toggleUploadButtonToUpload(false);
        Upload(Catalog::getInstance()->getFeatureSelectionModel(), files);
        return;
    case ResolveUploadDropWidget::ReturnLocks: ReturnLocks(files); return;
    case ResolveUploadDropWidget::ImportDefinitions: importClassesFromFile(files); return;
    }
}

// ---- the upload itself ---------------------------------------------------------------------------------------

void QtClientMainWindow::uploadIntoSelectedClasses() { Upload(Catalog::getInstance()->getFeatureSelectionModel(), {}); }

void QtClientMainWindow::uploadContextedFeatureclass() {
    if (m_contextRow < 0) return;
    GetNetworkAccess(false);
    auto* selection = Catalog::getInstance()->getFeatureSelectionModel();
    // The entry uploads into its class, whatever mode the upload button is in.
    toggleUploadButtonToUpload(true);
    // The class of the context row joins the classes already checked. The empty file list makes
    // UploadInto ask for the files.
    UploadInto(checkedClassesAnd(selection, GetFeatureClassOfRow(m_contextRow)), {});
}

// In update mode the checked classes play no part, so a null list is passed. A null model in
// upload mode also gives a null list, which UploadInto answers with the request to select a place.
void QtClientMainWindow::Upload(FeatureSelectionModel* model, QStringList files) {
    const bool updating = Catalog::getInstance()->getGlobalUploadInformation()->updateFeatures;
    UploadInto(model && !updating ? model->getClasses() : FeatureClassDescListPtr(), std::move(files));
}

// Settles targets and files first, then opens the wizard and starts the reading jobs. Each early
// return happens before the wizard exists, so a cancelled or refused upload leaves no window
// behind. Files that were passed in skip the file dialog.
void QtClientMainWindow::UploadInto(const FeatureClassDescListPtr& checked, QStringList files) {
    auto* catalog = Catalog::getInstance();
    int fileType = IFileSerialisable::DETERMINE;
    std::vector<FeatureClassDesc> targets;
    // An update leaves targets empty, which later starts a single job without a target class.
    if (catalog->getGlobalUploadInformation()->updateFeatures) {
        if (files.isEmpty()) {
            FileRequest request;
            request.parent = this;
            request.caption = trWindow("Update");
            request.directory = catalog->getLastUsedUploadFromFilePath();
            request.filter = trWindow("KYR file archive (*.xml)");
            files = Prompter::instance().openFiles(request);
            if (files.isEmpty()) return;
            catalog->setLastUsedUploadFromFilePath(QFileInfo(files.front()).absolutePath());
        }
    } else {
        // The callers ask the selection for its classes before this clear, so the list in checked
        // has to be obtained ahead of the call.
        catalog->getFeatureSelectionModel()->clear();
        if (!checked || checked->empty()) {
            askUser(QMessageBox::Information, this, QString(), trWindow("Select a place to store!"));
            return;
        }
        auto* featureModel = catalog->getFeatureModel();
        // Protected, non-writable and null entries are skipped without a message; the refusal
        // below appears when none is left. With three classes checked and one writable, the upload
        // goes into that one.
        for (const auto& cls : *checked)
            if (cls && !cls->getIsProtected() && featureModel->isFeatureClassWritable(cls->getId())) targets.push_back(*cls);
        if (targets.empty()) {
            askUser(QMessageBox::Critical, this, QString(),
                    trWindow("Upload in protected or non-writable feature class is not permitted!"));
            return;
        }
        const FeatureClassDesc& first = targets.front();
        // A profile takes its own way: its browser collects the files and settings, and only the
        // first target is handed on.
        if (first.getGeomtype() == GeometryTypes::Profile) {
            uploadProfileInto(first);
            return;
        }
        // Dropped files arrive here already chosen; the file type then stays DETERMINE.
        if (files.isEmpty()) {
            QStringList names;
            for (const auto& cls : targets) names << ToQString(cls.getFullName());
            files = GetFilesForUpload(first.getGeomtype(), first.getTags(),
                                      trWindow("Upload into %1").arg(names.join(QStringLiteral(" ,"))), &fileType);
        }
    }
    if (files.isEmpty()) return;
    auto* wizard = new UploadWizard2(this);
    // The wizard deletes itself when closed, which can happen while jobs still read. Slots
    // therefore use it as connection context, and the completion callback holds it through a
    // QPointer.
    wizard->setAttribute(Qt::WA_DeleteOnClose);
    // In front of the window and with the focus. While its files are read it does not block the
    // window (a window blocked by a modal one gets no close from its title bar: the window's close
    // closes the wizard, which stops the reading); once the objects are in, it takes the window's
    // input.
    showInFront(*wizard);
    QObject::connect(wizard, &UploadWizard2::showTaskManagerRequested, this, &QtClientMainWindow::showTaskManager);
    [[maybe_unused]] const auto connection = GetNetworkAccess(false);  // held while the jobs start
    // The reading jobs of several classes tell what they found in one box.
    const auto group = targets.size() > 1 ? boost::make_shared<UploadReadingGroup>(int(targets.size())) : UploadReadingGroupPtr();
    // Starts one reading job for one target. Capturing by reference works because the lambda runs
    // only before this function returns; what must live longer is copied or shared inside it.
    auto start = [&](const std::optional<FeatureClassDesc>& target) {
        auto* job = new OpenGeometryFiles(catalog->getConnectionPool());
        job->m_readingGroup = group;
        job->m_files = files;
        job->m_fileType = fileType;
        // Without a target the job gets neither a geometry type nor a class from here.
        if (target) {
            job->addGeometryTypeToLoadList(target->getGeomtype());
            job->m_targetFeatureClass = target;
        }
        // The job's thread waits until the user has answered in the window's thread. Emitting this
        // signal from the window's own thread would deadlock.
        QObject::connect(job, &OpenGeometryFiles::GetSurpacStyleFileFromUser, this,
                         &QtClientMainWindow::askUserForSurpaceStyleFile, Qt::BlockingQueuedConnection);
        // Slots run in the order of connection, so the objects are in the wizard before
        // takeWindowInput looks at its row count.
        QObject::connect(job, &OpenGeometryFiles::GeometriesOpened, wizard, &UploadWizard2::setGeometries);
        QObject::connect(job, &OpenGeometryFiles::GeometriesOpened, wizard, [wizard] { takeWindowInput(*wizard); });
        // Whether the job handed its objects over: its answer comes before the task's callback.
        auto opened = std::make_shared<bool>(false);
        QObject::connect(job, &OpenGeometryFiles::GeometriesOpened, wizard, [opened] { *opened = true; });
        // The wizard interrupts the reading by the id of its task in the task manager (the job's
        // own number counts jobs, not tasks). A reading that failed before it handed anything over
        // counts as one that read nothing (an empty wizard closes), told in a box over the wizard
        // (or the window, the wizard gone).
        auto readingId = std::make_shared<Task::TaskId>(0);
        QPointer<UploadWizard2> over(wizard);
        // The task's id is known only once this call returns, so the callback gets a shared holder
        // that is filled right after it.
        const auto reading = TaskManager::getInstance()->RunAsyncConnection(
            job, trWindow("Reading selected files"), false, false, true, 1, [this, readingId, over, opened](const boost::any&) {
                const Task* task = TaskManager::getInstance()->GetTaskById(*readingId);
                // A stopped reading was handled by the wizard at the stop.
                if (!task || task->isInterrupted()) return;
                // Result and reason are copied before the box opens; the task is not touched again
                // after it.
                const bool failed = task->hasFailed();
                const QString reason = task->failureReason();
                if (failed)
                    askUser(QMessageBox::Critical, over ? static_cast<QWidget*>(over.data()) : static_cast<QWidget*>(this),
                            trWindow("Upload"), trWindow("The selected files could not be read."), QMessageBox::Ok,
                            QMessageBox::NoButton, QString(), reason);
                // The wizard is tested again here, since it may have been closed while the box was
                // open.
                if (!*opened && over) over->setGeometries(boost::make_shared<UploadGeometryList>());
            });
        *readingId = reading.first;
        // The wizard collects one id per target, so it can stop each of the readings.
        wizard->addOpenFileTaskId(reading.first);
    };
    if (targets.empty())
        start(std::nullopt);
    else
        for (const auto& cls : targets) start(cls);
}

// Lets the user describe the profile in a dialog; no result means cancelled, and nothing is
// uploaded.
void QtClientMainWindow::uploadProfileInto(const FeatureClassDesc& target) {
    const auto info =
        BrowseGeologicalProfileWidget::getGeologicalProfileInfo(Catalog::getInstance()->getDetailedDesc(target), nullptr);
    if (!info) return;
    uploadProfile(target, *info);
}

// Splits the profile's files: the position line becomes the geometry file, the others become
// subfeature files. The profile is taken by value because its file map is changed on the way.
void QtClientMainWindow::uploadProfile(const FeatureClassDesc& target, GeologicalProfileInfo profile) {
    const std::string positionLine = BrowseGeologicalProfileWidget::kPositionLine;
    auto geometry = boost::make_shared<Geometry::FileWrappingGeometry>(GeometryTypes::Profile, IFileSerialisable::SHAPEFILE);
    geometry->setFileType(IFileSerialisable::SHAPEFILE);
    geometry->setName(profile.name);
    geometry->setSrs(profile.srs);
    const auto line = profile.files.find(positionLine);
    // A profile cannot be uploaded without its position line, so a missing entry ends in an
    // exception instead of an incomplete geometry.
    if (line == profile.files.end()) throw std::out_of_range("invalid map<K, T> key");
    geometry->setGeometryFile(line->second);
    // Erased after its path was read, because erasing invalidates the iterator, and before the map
    // is copied below, so that the line is not listed as a subfeature too.
    profile.files.erase(line);

    Geometry::GeologicalProfileSettings settings;
    settings.positionLineSubfeatureKind = positionLine;
    for (const auto& [kind, pairs] : profile.attributeMapping) settings.attributeMapping[kind].assign(pairs.begin(), pairs.end());
    settings.subfeatureFiles = profile.files;
    // Only this mode has a margin to pass on; for the others the setting keeps its default.
    if (profile.lineCheck.getMode() == Geometry::GeologicalProfileLineCheck::CutoffWithMargin)
        settings.lineCheckMargin = profile.lineCheck.getMargin();
    settings.exaggeration = profile.exaggeration;
    geometry->SetGeologicalProfileSettings(settings);

    // An id means that this feature is updated; an empty optional passes no feature to update.
    std::optional<Id> featureToUpdate;
    if (profile.updateFeatureId) featureToUpdate = *profile.updateFeatureId;
    uploadGeologicalProfile(geometry, target, profile.commitMessage, featureToUpdate);
}

}  // namespace KYR::ClientGUI
