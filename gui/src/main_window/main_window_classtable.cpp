// The main window's feature class table: its rows filled from the catalog, its context menu and what
// the row under the mouse enables there, deleting and protecting classes, and the check boxes that
// follow the catalog's feature selection.

#include "kyr_gui/main_window/main_window.h"
#include "main_window_text.h"

#include "kyr_gui/download/selection_widget.h"
#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/frame/server_wait.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/frame/task_report.h"
#include "kyr_gui/upload/upload_widgets.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/helpers.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QHeaderView>
#include <QPointer>
#include <QSignalBlocker>
#include <QTableWidget>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <set>
#include <stdexcept>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
namespace ex = KYR::exceptions;
using Utils::Console;

using main_window_text::text;

FeatureClassMenuState FeatureClassMenuState::compute(bool onRow, bool isProtected, bool writable, bool superUser,
                                                     bool hasSelectedRows) {
    FeatureClassMenuState s;
    s.onRow = onRow;
    s.rowActions = onRow;
    s.colorMaps = onRow;
    s.upload = onRow && writable && !isProtected;
    s.unprotectedActions = onRow && !isProtected;
    s.changes = s.unprotectedActions && writable;
    s.protectVisible = onRow && superUser && !isProtected;
    s.deprotectVisible = onRow && superUser && isProtected;
    s.selectionActions = hasSelectedRows;
    return s;
}

void QtClientMainWindow::setupContextMenu() {
    QFont bold = action_BrowseFeatureClass->font();
    bold.setWeight(75);
    action_BrowseFeatureClass->setFont(bold);
    m_contextMenu.addActions({action_BrowseFeatureClass, action_UploadToFeatureClass, action_AddFeatureClass,
                              action_EditFeatureclass, action_ManageAccessRightsSelectedFeatureClass,
                              action_ProtectFeatureClass, action_DeprotectFeatureClass, action_CreateSnapshotFeatureClass,
                              action_TransformSrsOfFeatureClass, action_ApplyThemeAsColor});
    m_contextMenu.addSeparator();
    m_contextMenu.addAction(action_ManageColorSchemes);
    m_colorMapMenu = m_contextMenu.addMenu(text("Color Maps"));
    m_colorMapMenu->setToolTipsVisible(true);
    m_contextMenu.addSeparator();
    m_classSelectionMenu = m_contextMenu.addMenu(text("Class Selection"));
    m_classSelectionMenu->addActions({action_selectAllFeatureClasses, action_invertFeatureClassSelection, action_ClearSelection});
    m_contextMenu.addActions({action_ChownSelectedClasses, action_DeleteSelectedClasses, action_ExportSelectedClasses,
                              action_ApplyThemeAsColorSelectedClasses, action_ImportClassesFromFile});
    m_contextMenu.addSeparator();
    m_contextMenu.addActions({action_showSelection, action_showQuery, action_showTaskManager});
    m_contextMenu.addSeparator();
    m_contextMenu.addAction(action_refresh);
    // A disabled entry tells in its tool tip why (the user's rights).
    m_contextMenu.setToolTipsVisible(true);
    m_contextRow = -1;
}

void QtClientMainWindow::setupUiAfterConnectionIntialized() {
    auto* catalog = Catalog::getInstance();
    const Id contexted = contextClassId();
    try {
        m_featureClasses = catalog->getFeatureClasses();
    } catch (const std::exception& e) {
        Console::SendWarning(std::string("The feature classes could not be listed. Message: ") + e.what());
        return;
    }
    const int n = int(m_featureClasses->size());
    tbl_featureList->setSortingEnabled(false);
    tbl_featureList->clearContents();
    tbl_featureList->setRowCount(n);
    auto srsList = catalog->getSrsList();
    for (int i = 0; i < n; ++i) {
        const FeatureClassDesc& cls = *(*m_featureClasses)[size_t(i)];
        auto* box = new QCheckBox(this);
        box->setProperty("feature_class_index", i);
        QObject::connect(box, &QCheckBox::stateChanged, this, &QtClientMainWindow::CheckboxStateChangedByUserClick);
        tbl_featureList->setCellWidget(i, 0, box);
        auto* name = new QTableWidgetItem(ToQString(cls.getFullName()));
        name->setData(Qt::UserRole, i);
        if (cls.getIsProtected()) name->setIcon(QIcon(QStringLiteral(":/images/resources/shield.png")));
        tbl_featureList->setItem(i, 1, name);
        auto* type = new QTableWidgetItem(GeometryType2Str(cls.getGeomtype()));
        if (int(cls.getZAxisDomain()) == 1) type->setIcon(QIcon(QStringLiteral(":/images/resources/hourglass.png")));
        tbl_featureList->setItem(i, 2, type);
        QString srsText = text("<none>");
        if (srsList && cls.getSrsRef().isSet())
            if (auto item = catalog->GetSRSItemFromKYRSRSRef(cls.getSrsRef())) srsText = RenderSRSItem(*item);
        tbl_featureList->setItem(i, 3, new QTableWidgetItem(srsText));
        FeatureClassDetailedDescPtr detailed;
        QString simplex = TableAttributeDescList2Str({});
        try {
            detailed = catalog->getDetailedDesc(cls);
            simplex = TableAttributeDescList2Str(detailed->getSimplexProperties());
        } catch (const ex::KYRRuntimeException& e) {
            Console::SendDebug("GetSimplexPropertyList error catched for class " + cls.getFullName() + ". " + e.what());
        }
        tbl_featureList->setItem(i, 5, new QTableWidgetItem(simplex));
        auto* count = new QTableWidgetItem;
        count->setData(Qt::DisplayRole, qlonglong(detailed ? detailed->getNumberOfFeatures() : 0));
        tbl_featureList->setItem(i, 4, count);
        tbl_featureList->setItem(i, 6, new QTableWidgetItem(detailed ? FCTags2Str(detailed->getTags()) : QString()));
    }
    tbl_featureList->setSortingEnabled(true);
    tbl_featureList->sortByColumn(1, Qt::AscendingOrder);
    findContextRowAgain(contexted);
    UpdateSelection(0, true, nullptr);
    try {
        auto* selection = catalog->getFeatureSelectionModel();
        selectionWidget->setSelectionModel(selection);
        // The catalog wires a feature model it makes for a window that exists; a model made
        // before this window was is wired here (once).
        QObject::connect(selection, &FeatureSelectionModel::FeatureCheckStateChanged, this,
                         &QtClientMainWindow::UpdateSelection, Qt::UniqueConnection);
    } catch (const ex::KYRRuntimeException&) {
    }
    powerUpQueryWidget();
    if (tbl_featureList->columnWidth(0) == tbl_featureList->horizontalHeader()->defaultSectionSize()) {
        tbl_featureList->resizeColumnsToContents();
        if (tbl_featureList->columnWidth(0) != 0) tbl_featureList->setColumnWidth(3, 120);
    }
    setupThemeSelectors();
}

void QtClientMainWindow::findContextRowAgain(Id classId) {
    // The rows were made anew (other classes may stand where the menu was opened): an entry of
    // the menu, or of a dialog it opened, acts on the class it was opened for, or on none.
    m_contextRow = -1;
    if (classId == kInvalidId) return;
    for (int row = 0; row < tbl_featureList->rowCount(); ++row)
        if (contextRowIs(row, classId)) {
            m_contextRow = row;
            return;
        }
    Console::SendDebug("The feature class of the table's menu is no longer listed; its entries are dropped.");
}

bool QtClientMainWindow::contextRowIs(int row, Id classId) const {
    try {
        return GetFeatureClassOfRow(row).getId() == classId;
    } catch (const std::exception&) {
        return false;
    }
}

const FeatureClassDesc& QtClientMainWindow::GetFeatureClassOfRow(int row) const {
    auto* item = tbl_featureList->item(row, 1);
    if (!item || !m_featureClasses) throw ex::KYRRuntimeException("Can not list features class.", 1);
    return *m_featureClasses->at(size_t(item->data(Qt::UserRole).toInt()));
}

namespace {
/// The classes whose protection changes on the server now (GUI thread): their entries stay
/// disabled meanwhile, and a second click on one makes no second call.
std::set<Id>& protectionChanges() {
    static std::set<Id> changing;
    return changing;
}
}  // namespace

namespace {
/// Why an entry that changes a class is disabled for a user who may only read it.
QString readOnlyReason() { return text("You may only read this feature class."); }

/// Sets an entry's state and, while it is disabled for the user's rights, the tool tip that says
/// so; otherwise the entry keeps the tool tip of the form.
void allow(QAction* action, bool enabled, const QString& whyNot = QString()) {
    static constexpr const char* kFormToolTip = "formToolTip";
    if (!action->property(kFormToolTip).isValid()) action->setProperty(kFormToolTip, action->toolTip());
    action->setEnabled(enabled);
    action->setToolTip(enabled || whyNot.isEmpty() ? action->property(kFormToolTip).toString() : whyNot);
}
}  // namespace

void QtClientMainWindow::applyMenuState(const FeatureClassMenuState& s) {
    // Only a class the user may not write gives a reason; one that is protected or no row gives none.
    const QString readOnly = s.unprotectedActions && !s.changes ? readOnlyReason() : QString();
    allow(action_UploadToFeatureClass, s.upload, readOnly);
    for (QAction* a : {action_BrowseFeatureClass, action_CreateSnapshotFeatureClass, action_ManageAccessRightsSelectedFeatureClass})
        allow(a, s.rowActions);
    for (QAction* a : {action_EditFeatureclass, action_TransformSrsOfFeatureClass, action_ApplyThemeAsColor})
        allow(a, s.changes, readOnly);
    action_ProtectFeatureClass->setVisible(s.protectVisible);
    action_DeprotectFeatureClass->setVisible(s.deprotectVisible);
    for (QAction* a : {action_ChownSelectedClasses, action_DeleteSelectedClasses, action_ClearSelection,
                       action_ExportSelectedClasses, action_ApplyThemeAsColorSelectedClasses})
        allow(a, s.selectionActions);
    if (s.selectionActions) applySelectionRights();
    if (s.selectionActions && highlightedThemeColoringRuns()) action_ApplyThemeAsColorSelectedClasses->setEnabled(false);
    m_colorMapMenu->setEnabled(s.colorMaps);
}

int QtClientMainWindow::accessRightOf(const FeatureClassDesc& cls) const {
    try {
        if (auto* model = Catalog::getInstance()->getFeatureModel()) return model->accessRightOfFeatureClass(cls.getId());
    } catch (const ex::KYRRuntimeException&) {
    }
    return -1;
}

void QtClientMainWindow::applySelectionRights() {
    // The owner and the deletion of a class are its administrators' (the owner's, a super user's,
    // and those given the Admin right); colouring by the theme writes its features. Each entry
    // needs one highlighted class it may act on; the others are refused by the server and reported.
    int best = Deny;
    try {
        const auto highlighted = GetHighlightedFeatureClasses();
        for (const auto& cls : *highlighted) {
            if (!cls) continue;
            const int right = accessRightOf(*cls);
            // A class whose rights are not known here is left to the server to judge.
            best = std::max(best, right < 0 ? int(Admin) : right);
        }
    } catch (const std::exception&) {
        return;  // the table changed under the rows
    }
    const QString readOnly = text("You may only read the highlighted feature classes.");
    const QString notAdmin = best >= ReadWrite ? text("You have no Admin right on the highlighted feature classes.") : readOnly;
    allow(action_ChownSelectedClasses, best >= Admin, notAdmin);
    allow(action_DeleteSelectedClasses, best >= Admin, notAdmin);
    allow(action_ApplyThemeAsColorSelectedClasses, best >= ReadWrite, readOnly);
}

QMenu* QtClientMainWindow::prepareContextMenuAtTable(const QPoint& pos) {
    const QModelIndex index = tbl_featureList->indexAt(pos);
    const bool hasSelection = !tbl_featureList->selectionModel()->selectedRows().isEmpty();
    if (index.isValid() && m_featureClasses) {
        m_contextRow = index.row();
        const FeatureClassDesc& cls = GetFeatureClassOfRow(m_contextRow);
        const int right = accessRightOf(cls);
        const bool superUser = GetNetworkAccess(false)->isSuperUserConnection();
        auto state = FeatureClassMenuState::compute(true, cls.getIsProtected(), right >= ReadWrite, superUser, hasSelection);
        // A class the data tree does not list (yet) has no known rights: the server judges its changes.
        if (right < 0) state.changes = state.unprotectedActions;
        applyMenuState(state);
        // An entry whose call for this class still runs stays disabled until it ended.
        const bool changing = protectionChanges().count(cls.getId()) > 0;
        action_ProtectFeatureClass->setEnabled(!changing);
        action_DeprotectFeatureClass->setEnabled(!changing);
        if (m_accessRightsReads.count(cls.getId())) action_ManageAccessRightsSelectedFeatureClass->setEnabled(false);
        try {
            setupSimplexPropertyContextMenu(m_colorMapMenu, cls);
        } catch (const std::exception& e) {
            // The rest of the menu stays usable without the colour maps.
            m_colorMapMenu->setEnabled(false);
            Console::SendError(e.what());
        }
        action_UploadToFeatureClass->setText(text("Upload into: ") + ToQString(cls.getFullName()));
    } else {
        m_contextRow = -1;
        applyMenuState(FeatureClassMenuState::compute(false, false, false, false, hasSelection));
        action_UploadToFeatureClass->setText(text("Upload"));
    }
    return &m_contextMenu;
}

void QtClientMainWindow::showContextMenuAtTable(QPoint pos) {
    prepareContextMenuAtTable(pos)->exec(tbl_featureList->viewport()->mapToGlobal(pos));
}

FeatureClassDescListPtr QtClientMainWindow::GetHighlightedFeatureClasses() const {
    std::vector<int> rows;
    for (const QModelIndex& index : tbl_featureList->selectionModel()->selectedRows()) rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    auto classes = makeList<FeatureClassDesc>();
    classes->reserve(rows.size());
    for (int row : rows) classes->push_back(boost::make_shared<FeatureClassDesc>(GetFeatureClassOfRow(row)));
    return classes;
}

void QtClientMainWindow::deleteSelectedFeatureClasses() {
    if (m_contextRow < 0) return;
    try {
        std::vector<FeatureClassDesc> classes;
        const auto highlighted = GetHighlightedFeatureClasses();
        for (const auto& cls : *highlighted)
            if (!cls->getIsProtected()) classes.push_back(*cls);
        if (classes.empty()) return;
        QStringList names;
        for (const auto& cls : classes) names << QString::fromLocal8Bit(cls.getName().c_str());
        const auto answer = askUser(QMessageBox::Warning, this, QString(), text("Do you really want to delete this classes?"),
                                    QMessageBox::Yes | QMessageBox::No, QMessageBox::No,
                                    text("All features of class <b>") + names.join(QStringLiteral(", ")) +
                                        text("</b> will be deleted. They getting removed from commit history, too. "
                                             "Deletion can't be undone."));
        if (answer != QMessageBox::Yes) return;
        auto entries = boost::make_shared<std::vector<TaskInfo>>();
        auto task = std::make_unique<Task>(*TaskManager::getInstance());
        task->setLabel(tr("Deleting feature classes"));
        // Stop breaks the deletion under way off at the server and deletes no further class.
        task->setStoppable(true);
        Task* raw = task.get();
        // Stays false when "cancel all" reaches the task before a pool thread takes it up.
        auto ran = boost::make_shared<bool>(false);
        task->setAsyncRunMethod([raw, classes, entries, ran] {
            *ran = true;
            raw->progress().SetNumberOfParts(int(classes.size()));
            for (const auto& cls : classes) {
                // The classes after a Stop are not reached.
                if (raw->isInterrupted()) {
                    entries->push_back(TaskInfo::notReached(cls.getFullName()));
                    raw->progress().OnePartFinished();
                    continue;
                }
                try {
                    Catalog::getInstance()->getMainConnection()->DeleteFeatureClass(cls);
                    Console::SendStatus(cls.getName() + " deleted.");
                    entries->push_back(TaskInfo::succeeded(cls.getFullName()));
                } catch (const ex::GeometryIsLocked&) {
                    entries->push_back(TaskInfo::failed(cls.getFullName(), "One or more Features are locked"));
                } catch (const ex::NodeStillLinkedTo&) {
                    entries->push_back(TaskInfo::failed(cls.getFullName(), "One or more Features are linked in DiVa"));
                } catch (const std::exception& e) {
                    entries->push_back(TaskInfo::failed(cls.getFullName(), failureCause(e), e.what()));
                } catch (const ex::TaskInterrupted&) {
                    entries->push_back(TaskInfo::notReached(cls.getFullName()));
                } catch (...) {
                    entries->push_back(TaskInfo::failed(cls.getFullName(), "Other", "Unknown Error"));
                }
                raw->progress().OnePartFinished();
            }
        });
        const int callback = task->attachCallback([this, classes, entries, ran](const boost::any&) {
            // A deletion that never ran deleted nothing: each of its classes is reported as interrupted.
            if (!*ran)
                for (const auto& cls : classes) entries->push_back(TaskInfo::notReached(cls.getFullName()));
            ShowReportDialog(*entries,
                             ReportTexts{tr("Delete Feature Class Error Report"), tr("Successfully deleted the following"),
                                         tr("Failed to delete the following")},
                             this);
            Catalog::getInstance()->EmitFeatureClassModified();
        });
        m_callbacks.collect(raw->id(), callback);
        TaskManager::getInstance()->RunTask(std::move(task));
        Catalog::getInstance()->getFeatureSelectionModel()->clear();
    } catch (const std::exception& e) {
        Console::SendError(e.what());
    }
}

namespace {
/// Protects or deprotects a class as a task; the window goes on, and the class table shows the
/// change once the server has made it. A failure goes to the log as the event dispatch sends it.
void changeProtection(QtClientMainWindow* window, const FeatureClassDesc& featureClass, bool protect) {
    const Id id = featureClass.getId();
    if (!protectionChanges().insert(id).second) return;
    const QString name = ToQString(featureClass.getFullName());
    const QString label = protect ? QCoreApplication::translate("QtClientMainWindow", "Protecting feature class %1 ...").arg(name)
                                  : QCoreApplication::translate("QtClientMainWindow", "Deprotecting feature class %1 ...").arg(name);
    QPointer<QtClientMainWindow> guard(window);
    NetworkPtr connection;
    try {
        connection = serverCallConnection();
    } catch (...) {
        protectionChanges().erase(id);
        throw;
    }
    callServerThen(
        QCoreApplication::instance(), label,
        [connection, featureClass, protect] {
            if (protect) connection->ProtectFeatureClass(featureClass);
            else connection->DeprotectFeatureClass(featureClass);
        },
        [guard, id](const ServerAnswer& answer) {
            protectionChanges().erase(id);
            if (answer.error) Console::SendError(answer.message());
            if (answer.ok() && guard) guard->refresh();
        });
}
}  // namespace

void QtClientMainWindow::ProtectContextedFeatureClass() {
    if (m_contextRow < 0) return;
    GetNetworkAccess(false);
    changeProtection(this, GetFeatureClassOfRow(m_contextRow), true);
}

void QtClientMainWindow::DeprotectContextedFeatureClass() {
    if (m_contextRow < 0) return;
    GetNetworkAccess(false);
    changeProtection(this, GetFeatureClassOfRow(m_contextRow), false);
}

void QtClientMainWindow::CheckboxStateChangedByUserClick(int state) {
    QObject* from = sender();
    if (!from) return;
    const int index = from->property("feature_class_index").toInt();
    if (!m_featureClasses || index < 0 || index >= int(m_featureClasses->size())) throw std::out_of_range("'at()' out of bounds");
    const FeatureClassDesc& cls = *m_featureClasses->at(size_t(index));
    // A class not loaded yet is loaded as a task: the click does not hold the window while the
    // server is slow to answer.
    auto* model = Catalog::getInstance()->getFeatureModel();
    if (state == Qt::Unchecked) {
        model->CheckFeatureClassOnClick(cls, false, from);
    } else if (state == Qt::PartiallyChecked || state == Qt::Checked) {
        model->CheckFeatureClassOnClick(cls, true, from);
        if (auto* box = qobject_cast<QCheckBox*>(from)) box->setTristate(false);
    }
}

Qt::CheckState QtClientMainWindow::getCheckboxState(int row) const {
    if (row < 0 || row + 1 > tbl_featureList->rowCount()) return Qt::Unchecked;
    auto* box = qobject_cast<QCheckBox*>(tbl_featureList->cellWidget(row, 0));
    return box ? box->checkState() : Qt::Unchecked;
}

void QtClientMainWindow::setCheckboxState(int row, Qt::CheckState state, bool tristate) {
    if (row < 0 || row + 1 > tbl_featureList->rowCount()) return;
    auto* box = qobject_cast<QCheckBox*>(tbl_featureList->cellWidget(row, 0));
    if (!box) return;
    box->setTristate(tristate);
    box->setCheckState(state);
}

void QtClientMainWindow::UpdateSelection(long, bool, QObject* sender) {
    if (!m_featureClasses) return;
    FeatureDescModel* model = nullptr;
    try {
        model = Catalog::getInstance()->getFeatureModel();
    } catch (const ex::KYRRuntimeException&) {
        return;
    }
    for (int row = 0; row < tbl_featureList->rowCount(); ++row) {
        auto* box = qobject_cast<QCheckBox*>(tbl_featureList->cellWidget(row, 0));
        if (!box || box == sender) continue;
        const int index = box->property("feature_class_index").toInt();
        // A class whose rows are still loading keeps the state its box shows (that of a click
        // made meanwhile): it has no rows to judge by yet, and its load sets the state.
        if (index >= 0 && index < int(m_featureClasses->size()) &&
            model->isFetchPending(m_featureClasses->at(size_t(index))->getId()))
            continue;
        Qt::CheckState state = Qt::Unchecked;
        try {
            auto* item = model->FeatureClassToItem(*m_featureClasses->at(size_t(index)));
            const auto features = item->featureItems();
            const auto checked = std::count_if(features.begin(), features.end(), [](auto* f) { return f->isChecked(); });
            state = checked == 0 ? Qt::Unchecked : checked == long(features.size()) ? Qt::Checked : Qt::PartiallyChecked;
        } catch (const ex::KYRRuntimeException&) {
        }
        const bool tristate = state == Qt::PartiallyChecked;
        if (getCheckboxState(row) == state && box->isTristate() == tristate) continue;
        const QSignalBlocker block(box);
        setCheckboxState(row, state, tristate);
    }
    // A snapshot copies into one new class: it needs the features of exactly one class.
    const auto checkedClasses = Catalog::getInstance()->getFeatureSelectionModel()->getClasses();
    selectionWidget->toggleCreateSnapshotButton(checkedClasses && checkedClasses->size() == 1);
    // New features can be uploaded while one checked class is writable for the user.
    bool uploadPossible = false;
    if (checkedClasses)
        for (const auto& cls : *checkedClasses)
            try {
                if (cls && model->isFeatureClassWritable(cls->getId())) {
                    uploadPossible = true;
                    break;
                }
            } catch (const ex::KYRRuntimeException&) {
                // A class the feature model no longer lists takes no upload.
            }
    if (m_uploadMenuAction)
        if (auto* panel = m_uploadMenuAction->getWidget()) panel->setUploadEnabled(uploadPossible);
}

void QtClientMainWindow::clearSelection() { Catalog::getInstance()->getFeatureSelectionModel()->clear(); }

void QtClientMainWindow::selectAll() {
    // Both entries wait while the classes not loaded yet are loaded for either.
    enableClassSelectionEntries(false);
    Catalog::getInstance()->getFeatureSelectionModel()->SetCheckedAll(nullptr, classSelectionEnded());
    UpdateSelection(0, true, nullptr);
}

void QtClientMainWindow::invertSelection() {
    enableClassSelectionEntries(false);
    Catalog::getInstance()->getFeatureSelectionModel()->SetCheckInversByFeatureClass(nullptr, classSelectionEnded());
    UpdateSelection(0, true, nullptr);
}

void QtClientMainWindow::enableClassSelectionEntries(bool enabled) {
    action_selectAllFeatureClasses->setEnabled(enabled);
    action_invertFeatureClassSelection->setEnabled(enabled);
}

std::function<void()> QtClientMainWindow::classSelectionEnded() {
    return [self = QPointer<QtClientMainWindow>(this)] {
        if (self) self->enableClassSelectionEntries(true);
    };
}

}  // namespace KYR::ClientGUI
