/*
 * Lets a user browse, edit and act on the features of one class, or the child features of one
 * parent, in a table that a widget and then a dialog wrap. The constructors that take data build
 * the form, load the table, wire it and finish with baseSetup, in that order. When the table
 * reports a refresh, selection, filter and panel are hooked up to it again. Edits wait in the
 * table model until applyChanges, whose outcome the dialog's accept awaits before closing. Longer
 * server work runs in tasks that fill shared results, which a completion step then reports.
 */
#include "kyr_gui/feature_classes/feature_browser.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/color_models.h"
#include "kyr_gui/frame/commit_log.h"
#include "kyr_gui/frame/commit_views.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/tables/feature_table_task.h"
#include "kyr_gui/tables/filter_dialogs.h"
#include "kyr_gui/tables/filters.h"
#include "kyr_gui/tables/table_manipulator.h"
#include "kyr_gui/feature_classes/image_metadata_dialog.h"
#include "kyr_gui/admin/logon_dialog.h"
#include "kyr_gui/frame/task_receiver.h"
#include "kyr_gui/feature_classes/object_properties.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/frame/server_wait.h"
#include "kyr_gui/frame/shared_models.h"
#include "kyr_gui/tables/feature_class_model.h"
#include "kyr_gui/frame/task_report.h"
#include "kyr_gui/tables/versioned_property_model.h"

#include "kyr_api-3/color_records.h"
#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/image_metadata.h"
#include "kyr_api-3/utils.h"

#include <boost/make_shared.hpp>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QGroupBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QScrollArea>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QTableView>

#include <set>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
using KYR::Utils::Console;
namespace ex = KYR::exceptions;

namespace {

// UploadImage writes the image's metadata under this property and gives up, before any file is
// chosen, when the table's class does not have it.
constexpr const char* kImageMetadataProperty = "m_subfeature_image_metadata";

// One entry of a batch report for a feature whose call failed.
TaskInfo failureOf(const std::string& name) {
    try {
        // Rethrows the exception being handled so that it can be sorted by type. This works only
        // inside a catch block: a bare throw with no exception in flight ends the program through
        // std::terminate.
        throw;
    } catch (const ex::KYRRuntimeException& e) {
        return TaskInfo::failed(name, failureCause(e), e.what());
    } catch (const ex::TaskInterrupted&) {
        // An interruption becomes an entry here and does not travel on, so a batch loop that calls
        // this goes on with its next feature.
        return TaskInfo::notReached(name);
    } catch (...) {
        return TaskInfo::failed(name, "Other", "Unknown Error");
    }
}

// Both spellings are listed because name filters are matched case-sensitively on some platforms.
QString pictureFilter() {
    return QStringLiteral("Pictures (*.png *.PNG *.jpg *.JPG *.jpeg *.JPEG *.tiff *.TIFF)");
}

/// Whether the table has a column of every one of `names`.
bool hasColumns(const FeatureClassModel* table, std::initializer_list<const char*> names) {
    // No table counts as a table without the columns, so callers can pass model() without testing
    // it first.
    if (!table) return false;
    try {
        // The column numbers are thrown away; the lookup serves for the exception it raises on an
        // unknown name. Any other exception passes through to the caller.
        for (const char* name : names) (void)table->GetColumnNumber(name);
    } catch (const ex::ColumnNotFound&) {
        return false;
    }
    return true;
}
// Colour is handled as a unit: a table lacking one of the four gets no colour editing. At
// namespace scope the array behind the list lives as long as the program; a list returned from a
// function would dangle. ShowObjectPropertyValueHistory spells out the same four names, so a
// change here has to be made there too.
const std::initializer_list<const char*> kColorColumns = {"color_red", "color_green", "color_blue", "style_transparency"};

}  // namespace

// ---- construction -----------------------------------------------------------------------------

SelectFeaturesWidget::SelectFeaturesWidget(QWidget* parent, NetworkPtr connection, AsyncTaskReceiver* mainWindow,
                                           NetworkPtr secondConnection)
    : QWidget(parent), m_connection(std::move(connection)), m_secondConnection(std::move(secondConnection)),
      m_mainWindow(mainWindow) {
    // Builds the empty form and no more. The two constructors below delegate here first, then set
    // m_class and m_childMode, load the table and connect the signals.
    buildForm();
}

// Class mode: one table with the property panel beside it, and checked rows that mirror the global
// selection.
SelectFeaturesWidget::SelectFeaturesWidget(QWidget* parent, NetworkPtr connection, AsyncTaskReceiver* mainWindow,
                                           const FeatureClassModelData& data, bool /*flag*/, NetworkPtr secondConnection)
    : SelectFeaturesWidget(parent, std::move(connection), mainWindow, std::move(secondConnection)) {
    // Has to come before the description is dereferenced for m_class, and again by the dialog for
    // its title.
    Utils::checkPointer(data.detailedDesc, "bad featureClass pointer");
    m_class = *data.detailedDesc->getSimpleDesc();
    m_childMode = false;
    // The data goes in before wireTable, which reads the filter state, the selection model and the
    // columns of the loaded table.
    featureClassWidget->setFeatureClassData(data);
    wireTable();
    cmb_kind_to_show->hide();
    // The features of the global selection start checked.
    try {
        // Features of every class are handed over here; applySelection later compares just those
        // of m_class. A failure is merely logged and the browser still opens, with whatever was
        // checked up to then.
        if (auto* selection = Catalog::getInstance()->getFeatureSelectionModel())
            if (const auto features = selection->getFeatures())
                for (const auto& feature : *features)
                    if (feature) model()->addToSelection(*feature);
    } catch (const std::exception& e) {
        Console::SendDebug(std::string("SelectFeaturesWidget: no global selection to show. ") + e.what());
    }
    baseSetup();
}

// Child mode: one table per kind of child feature, a chooser when there are several kinds, and
// neither property panel nor global selection.
SelectFeaturesWidget::SelectFeaturesWidget(QWidget* parent, NetworkPtr connection, AsyncTaskReceiver* mainWindow,
                                           ChildFeatureTables tables, bool /*flag*/, NetworkPtr secondConnection)
    : SelectFeaturesWidget(parent, std::move(connection), mainWindow, std::move(secondConnection)) {
    // The lines below dereference the first entry, so an empty map has to be refused here.
    if (tables.empty()) throw ex::KYRRuntimeException("No child features to show.", 1);
    Utils::checkPointer(tables.begin()->second.detailedDesc, "bad featureClass pointer");
    // The class is taken from the first kind and stays the same when another kind is chosen;
    // switchKind does not touch m_class.
    m_class = *tables.begin()->second.detailedDesc->getSimpleDesc();
    m_childMode = true;
    QStringList kinds;
    for (const auto& [kind, data] : tables) {
        (void)data;
        kinds << ToQString(kind);
    }
    const std::string first = tables.begin()->first;
    // The table starts with the first key of the map. The chooser is filled in the same order, so
    // its initial index 0 names the kind on display.
    featureClassWidget->setChildFeatureTables(tables, first);
    wireTable();
    cmb_kind_to_show->hide();
    // With a single kind there is nothing to choose and the box stays hidden. With two, say "a"
    // and "b", it shows both and starts on "a".
    if (kinds.size() >= 2) {
        for (const QString& kind : kinds) cmb_kind_to_show->addItem(QIcon(), kind);
        cmb_kind_to_show->show();
        // Connected after the box is filled: adding the first item moves the current index from -1
        // to 0, which would otherwise call switchKind during construction.
        connect(cmb_kind_to_show, qOverload<int>(&QComboBox::currentIndexChanged), this,
                [this](int index) { switchKind(index); });
    }
    baseSetup();
}

// Left to ~QWidget, the children would go in the order they were added, so the splitter holding
// the table would be destroyed before the dialog created later in wireTable.
SelectFeaturesWidget::~SelectFeaturesWidget() {
    // The dialog refers to the table's filter state: it goes first.
    delete m_filterDialog;
    m_filterDialog = nullptr;
}

// Row 0 holds the theme label and the kind chooser, row 1 a splitter. Its left side has the table
// with the controls beneath it, its right side the scroll area that baseSetup fills with the
// property panel or hides.
void SelectFeaturesWidget::buildForm() {
    setObjectName(QStringLiteral("widget_selectFeatures"));
    setWindowTitle(QStringLiteral("Form"));
    resize(951, 499);
    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout_2"));
    label_theme = new QLabel(tr("<b>Theme</b>: Default"), this);
    label_theme->setObjectName(QStringLiteral("label_theme"));
    label_theme->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    cmb_kind_to_show = new QComboBox(this);
    cmb_kind_to_show->setObjectName(QStringLiteral("cmb_kind_to_show"));
    grid->addWidget(label_theme, 0, 0);
    grid->addWidget(cmb_kind_to_show, 0, 1);
    splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName(QStringLiteral("splitter"));
    grid->addWidget(splitter, 1, 0, 1, 2);
    layoutWidget = new QWidget(splitter);
    layoutWidget->setObjectName(QStringLiteral("layoutWidget"));
    auto* inner = new QGridLayout(layoutWidget);
    inner->setObjectName(QStringLiteral("gridLayout"));
    inner->setContentsMargins(0, 0, 0, 0);
    featureClassWidget = new FeatureClassManipulatorWidget(layoutWidget);
    featureClassWidget->setObjectName(QStringLiteral("featureClassWidget"));
    featureClassWidget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    inner->addWidget(featureClassWidget, 0, 0, 1, 3);
    checkBox_hideColumns = new QCheckBox(tr("Hide &default columns"), layoutWidget);
    checkBox_hideColumns->setObjectName(QStringLiteral("checkBox_hideColumns"));
    // Set before baseSetup connects stateChanged, so this initial tick sends nothing to the table.
    checkBox_hideColumns->setChecked(true);
    checkBox_hideColumns->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    btn_clipboardInserter = new QPushButton(QIcon(QStringLiteral(":/images/resources/paste_plain.png")),
                                            tr("&Edit via Clipoard ..."), layoutWidget);
    btn_clipboardInserter->setObjectName(QStringLiteral("btn_clipboardInserter"));
    btn_filter = new QPushButton(QIcon(QStringLiteral(":/images/resources/funnel.png")), QString(), layoutWidget);
    btn_filter->setObjectName(QStringLiteral("btn_filter"));
    inner->addWidget(checkBox_hideColumns, 1, 0);
    inner->addWidget(btn_clipboardInserter, 1, 1);
    inner->addWidget(btn_filter, 1, 2);
    splitter->addWidget(layoutWidget);
    rightWidgetArea = new QScrollArea(splitter);
    rightWidgetArea->setObjectName(QStringLiteral("rightWidgetArea"));
    rightWidgetArea->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Expanding);
    // The cap keeps the panel narrow, so extra width in a large window goes to the table.
    rightWidgetArea->setMaximumWidth(340);
    rightWidgetArea->setFrameShape(QFrame::NoFrame);
    rightWidgetArea->setWidgetResizable(true);
    // Created without a parent because setWidget takes ownership. It holds the place until
    // baseSetup puts the property panel there in class mode.
    scrollAreaWidgetContents = new QWidget();
    scrollAreaWidgetContents->setObjectName(QStringLiteral("scrollAreaWidgetContents"));
    scrollAreaWidgetContents->setGeometry(0, 0, 210, 448);
    QSizePolicy contents(QSizePolicy::Preferred, QSizePolicy::Preferred);
    contents.setHorizontalStretch(1);
    scrollAreaWidgetContents->setSizePolicy(contents);
    rightWidgetArea->setWidget(scrollAreaWidgetContents);
    splitter->addWidget(rightWidgetArea);
}

// Needs the table loaded and m_childMode set. The constructors call it once each; after a refresh,
// ReceiveRefreshedTableManipulator renews just the parts that depend on the table.
void SelectFeaturesWidget::wireTable() {
    delete m_filterDialog;
    m_filterDialog = new FeatureFilterDialog(this);
    // The dialog edits the filter state that the table widget hands out, which ties it to that
    // table. This is why the state is set again after each refresh and the dialog is deleted first
    // in the destructor.
    m_filterDialog->setState(featureClassWidget->getFilterState());
    if (m_childMode) m_filterDialog->hideNameFilter();
    // The property panel is created later, in baseSetup, so at this point the call affects the
    // name filter alone.
    disableWhatTheTableCannotHold();
    connectSelection();
    connect(featureClassWidget, &FeatureClassManipulatorWidget::refreshed, this,
            &SelectFeaturesWidget::ReceiveRefreshedTableManipulator);
    // The dialog is the context object, so the connection ends when the dialog is deleted and the
    // button cannot reach a dead one.
    connect(btn_filter, &QPushButton::clicked, m_filterDialog, [this] { m_filterDialog->show(); });
    // Qt runs slots in the order they were connected: the table is filtered first, then the slot
    // below colours the button from the filter state.
    connect(m_filterDialog, &FeatureFilterDialog::filterChanged, featureClassWidget, &FeatureClassManipulatorWidget::reapplyFilter);
    connect(m_filterDialog, &FeatureFilterDialog::filterChanged, this, [this] {
        const FeatureFilterState* state = featureClassWidget->getFilterState();
        // The button is tinted while a filter is active, as a sign that rows may be missing. An
        // empty style sheet gives it back its normal look, also when there is no state at all.
        btn_filter->setStyleSheet(state && state->isActive() ? QStringLiteral("background-color: #9fe2bf") : QString());
    });
}

void SelectFeaturesWidget::connectSelection() {
    // A view gets a new selection model when a model is set on it, so the pointer is fetched again
    // here instead of being kept across refreshes.
    m_selectionModel = featureClassWidget->tableView->selectionModel();
    // Child mode has no panel to keep in step with the selection, so it stores the pointer and
    // connects nothing.
    if (m_childMode || !m_selectionModel) return;
    // Without this, a refresh that keeps the same selection model would add a second connection
    // and fill the panel twice per change. On the first call the handle is empty and disconnect
    // simply returns false.
    disconnect(m_selectionConnection);
    m_selectionConnection =
        connect(m_selectionModel, &QItemSelectionModel::selectionChanged, this, &SelectFeaturesWidget::selectionChanged);
}

// Comes last in both constructors: it relies on m_class for the protection flag and on m_childMode
// for the choice between panel and no panel.
void SelectFeaturesWidget::baseSetup() {
    setupThemeLabel();
    connect(checkBox_hideColumns, &QCheckBox::stateChanged, this, &SelectFeaturesWidget::setCheckstateDefaultColumnsHidden);
    // Signals that carry these types across threads are queued, and Qt can queue an argument only
    // when its type is registered under the name used in the signal.
    qRegisterMetaType<AsyncConnection_ResultState>("AsyncConnection_ResultState");
    qRegisterMetaType<AsyncConnection*>("AsyncConnection*");
    if (m_childMode) {
        // m_panel is not created in this mode, which is why the methods below test it before use.
        rightWidgetArea->hide();
    } else {
        m_panel = new ObjectPropertiesWidget(this);
        m_panel->startIntialisation();
        // setWidget deletes the widget the area held before, so scrollAreaWidgetContents has to be
        // pointed at the panel right after or it would dangle.
        rightWidgetArea->setWidget(m_panel);
        scrollAreaWidgetContents = m_panel;
        // Nothing is selected yet. selectionChanged enables the area once exactly one row is
        // selected and the class is not protected.
        rightWidgetArea->setEnabled(false);
        // A value changed in the panel goes into the table model as an edit, while a changed lock
        // state reloads the table.
        connect(m_panel, &ObjectPropertiesWidget::ValueChanged, this, &SelectFeaturesWidget::SetObjectPropertiesFromWidget);
        connect(m_panel, &ObjectPropertiesWidget::LockStateChanged, this, &SelectFeaturesWidget::refresh);
    }
    auto* t = featureClassWidget;
    connect(t, &FeatureClassManipulatorWidget::ShowCommitsTriggered, this, &SelectFeaturesWidget::ShowCommits);
    // The feature that comes with the signal is dropped, since unlockByKey works without one.
    connect(t, &FeatureClassManipulatorWidget::UnlockTriggered, this, [this](const FeatureDescPtr&) { unlockByKey(); });
    connect(t, &FeatureClassManipulatorWidget::DeleteTriggered, this, &SelectFeaturesWidget::DeleteFeatures);
    connect(t, &FeatureClassManipulatorWidget::RemoveLocksTriggered, this, &SelectFeaturesWidget::ForceRemoveAllLocks);
    connect(t, &FeatureClassManipulatorWidget::currentThemeEdited, this, &SelectFeaturesWidget::setupThemeLabel);
    connect(t, &FeatureClassManipulatorWidget::currentClassModfied, this, &SelectFeaturesWidget::setupThemeLabel);
    connect(t, &FeatureClassManipulatorWidget::UploadHullTriggered, this, &SelectFeaturesWidget::UploadHull);
    connect(t, &FeatureClassManipulatorWidget::ComputeHullTriggered, this, &SelectFeaturesWidget::ComputeHull);
    connect(t, &FeatureClassManipulatorWidget::DeleteHullTriggered, this, &SelectFeaturesWidget::DeleteHull);
    connect(t, &FeatureClassManipulatorWidget::UploadTextureTriggered, this, &SelectFeaturesWidget::UploadTexture);
    connect(t, &FeatureClassManipulatorWidget::DownloadTextureTriggered, this, &SelectFeaturesWidget::DownloadTexture);
    connect(t, &FeatureClassManipulatorWidget::UploadImageTriggered, this, &SelectFeaturesWidget::UploadImage);
    connect(t, &FeatureClassManipulatorWidget::DownloadImageTriggered, this, &SelectFeaturesWidget::DownloadImage);
    connect(t, &FeatureClassManipulatorWidget::ShowObjectPropertyValueHistoryTriggered, this,
            &SelectFeaturesWidget::ShowObjectPropertyValueHistory);
    connect(t, &FeatureClassManipulatorWidget::ShowChildFeaturesTriggered, this, &SelectFeaturesWidget::ShowChildFeatures);
    connect(btn_clipboardInserter, &QPushButton::clicked, t, &FeatureClassManipulatorWidget::ModifyByClipboardInserter);
    // Pasting edits is not offered for a protected class; selectionChanged likewise keeps the
    // panel disabled for it.
    btn_clipboardInserter->setVisible(!m_class.getIsProtected());
}

FeatureClassModel* SelectFeaturesWidget::model() const { return featureClassWidget->getFeatureClassModel(); }

void SelectFeaturesWidget::switchKind(int index) {
    // The item text doubles as the key of the kind. Translating or decorating the entries of the
    // chooser would break this lookup.
    featureClassWidget->setSubFeatureKind(cmb_kind_to_show->itemText(index).toStdString());
    // Called directly so that filter dialog, hidden columns and available inputs follow the new
    // kind.
    ReceiveRefreshedTableManipulator();
}

// ---- table, panel and selection ---------------------------------------------------------------

void SelectFeaturesWidget::ReceiveRefreshedTableManipulator() {
    // Has to come first: the selectionChanged call below reads m_selectionModel, which may still
    // point to the selection model from before the refresh.
    connectSelection();
    // The empty arguments do no harm because selectionChanged ignores them and asks the selection
    // model itself. The call clears or refills the panel for the reloaded rows.
    if (!m_childMode) selectionChanged(QItemSelection(), QItemSelection());
    if (m_filterDialog) m_filterDialog->setState(featureClassWidget->getFilterState());
    btn_filter->setStyleSheet(QString());
    // The box keeps the user's choice and the table is told again after each refresh, so the
    // columns match the tick.
    featureClassWidget->setDefaultColumnsHidden(checkBox_hideColumns->isChecked());
    disableWhatTheTableCannotHold();
}

// Matches the inputs to the columns the current table has. A class with the three colour columns
// but no "style_transparency", for example, gets its colour group and both alpha inputs disabled,
// while the name field depends on "oname" alone.
void SelectFeaturesWidget::disableWhatTheTableCannotHold() {
    const bool named = hasColumns(model(), {"oname"});
    if (m_panel) {
        m_panel->edt_oname->setEnabled(named);
        const bool coloured = hasColumns(model(), kColorColumns);
        const std::initializer_list<QWidget*> colourInputs = {m_panel->grpbx_color, m_panel->slider_alpha, m_panel->spnbx_alpha};
        for (QWidget* w : colourInputs)
            if (w) w->setEnabled(coloured);
    }
    // Without an "oname" column there is nothing for the name filter to compare with.
    if (m_filterDialog && !named) m_filterDialog->hideNameFilter();
}

// The panel shows one feature at a time. The arguments hold only what changed, so the full
// selection is read from the selection model instead.
void SelectFeaturesWidget::selectionChanged(QItemSelection, QItemSelection) {
    if (m_childMode || !m_panel) return;
    try {
        auto* table = model();
        // selectedRows returns a row only when all of its columns are selected; single selected
        // cells in a row do not count.
        const QModelIndexList rows =
            m_selectionModel ? m_selectionModel->selectedRows(0) : QModelIndexList();
        // With zero rows, three rows or no table, the panel is emptied and disabled, so that no
        // input can write to a row by mistake.
        if (rows.size() != 1 || !table) {
            m_panel->clear();
            rightWidgetArea->setEnabled(false);
            return;
        }
        const QModelIndex current = featureClassWidget->getCurrentIndex();
        m_panel->startIntialisation();
        // Colour, name and locks are read in separate try blocks, so a class without colour
        // columns still shows its name and locks. A missing colour or name is an ordinary case and
        // is not logged, unlike a failed lock query.
        try {
            m_panel->SetColor(table->GetColor(current));
        } catch (const std::exception&) {
        }
        try {
            m_panel->SetObjectName(table->GetName(current));
        } catch (const std::exception&) {
        }
        try {
            m_panel->setLockInfo(table->GetLocks(current), m_connection, m_secondConnection);
        } catch (const std::exception&) {
            Console::SendWarning("void SelectFeaturesWidget::selectionChanged(QItemSelection, QItemSelection) getting lock status");
        }
        // Closes the bracket opened by startIntialisation above; the values set in between come
        // from the table and not from the user.
        m_panel->intialisationFinished();
        disableWhatTheTableCannotHold();
        // Starts as protected, so the panel stays disabled when the status cannot be read.
        bool isProtected = true;
        try {
            isProtected = m_class.getIsProtected();
        } catch (const std::exception&) {
            Console::SendWarning(
                "void SelectFeaturesWidget::selectionChanged(QItemSelection, QItemSelection) getting protection status");
        }
        rightWidgetArea->setEnabled(!isProtected);
    } catch (const std::exception&) {
        // Whatever else fails leaves an empty, disabled panel and not the values of the feature
        // selected before.
        m_panel->clear();
        rightWidgetArea->setEnabled(false);
    }
}

// Runs for each ValueChanged of the panel and writes colour and name together, since the signal
// does not say which of them changed. The values stay in the table model until applyChanges.
void SelectFeaturesWidget::SetObjectPropertiesFromWidget() {
    auto* table = model();
    if (!m_panel || !table) return;
    const QModelIndex current = featureClassWidget->getCurrentIndex();
    // A change can arrive without a current row, and then there is no feature to write to.
    if (!current.isValid()) return;
    // A class without colour or name columns still takes the other value (their editors are
    // disabled then).
    if (hasColumns(table, kColorColumns)) {
        // A refused colour is logged and the name below is still written.
        try {
            table->SetColor(m_panel->GetColor(), current);
        } catch (const std::exception& e) {
            Console::SendWarning(std::string("SelectFeaturesWidget: the colour can not be set. Message: ") + e.what());
        }
    }
    if (hasColumns(table, {"oname"})) {
        try {
            table->SetName(m_panel->GetObjectName(), current);
        } catch (const std::exception& e) {
            Console::SendWarning(std::string("SelectFeaturesWidget: the name can not be set. Message: ") + e.what());
        }
    }
}

void SelectFeaturesWidget::setCheckstateDefaultColumnsHidden(int checkstate) {
    featureClassWidget->setDefaultColumnsHidden(checkstate == Qt::Checked);
}

void SelectFeaturesWidget::refresh() { featureClassWidget->refreshFeatureClassData(); }

void SelectFeaturesWidget::applyChanges() {
    if (auto* table = model()) table->ApplyChanges();
    // Follows at once and does not wait for the outcome of the write, so the checked rows reach
    // the global selection even if the server refuses the edits.
    applySelection();
}

void SelectFeaturesWidget::discardChanges() {
    if (auto* table = model()) table->DiscardChanges();
}

// Brings the global selection in line with the checked rows by touching only the differences. With
// global {1, 2} and checked {2, 3}, geometry 1 is unchecked, 3 is checked and 2 is left alone.
void SelectFeaturesWidget::applySelection() {
    auto* table = model();
    // Tables of child features take no part in the global selection.
    if (!table || table->getParentFeature()) return;
    FeatureSelectionModel* selection = nullptr;
    try {
        selection = Catalog::getInstance()->getFeatureSelectionModel();
    } catch (const std::exception&) {
        return;
    }
    if (!selection) return;
    // Matched by geometry id, for this class only.
    std::set<Id> global, checked;
    // The class test protects the selections made in other classes: without it their ids would be
    // missing from the checked set and would be unchecked below.
    if (const auto features = selection->getFeatures())
        for (const auto& feature : *features)
            if (feature && feature->getFeatureClassId() == m_class.getId()) global.insert(feature->getGeometryId());
    if (const auto features = table->getSelection())
        for (const auto& feature : *features) checked.insert(feature.getGeometryId());
    // The loops run over the two local sets, so changing the selection model inside them does not
    // disturb the iteration.
    for (const Id id : global)
        if (!checked.contains(id)) selection->SetCheckedByGeometryId(long(id), false, nullptr);
    for (const Id id : checked)
        if (!global.contains(id)) selection->SetCheckedByGeometryId(long(id), true, nullptr);
}

// The label appears only for a theme other than the default one. In all other cases theme stays
// null and the label is hidden.
void SelectFeaturesWidget::setupThemeLabel() {
    DynamicColorScalePtr theme;
    ObjectPropertyMap matches;
    if (const auto themes = Catalog::getInstance()->getThemesModel()) {
        const int current = themes->getCurrentTheme();
        if (!themes->isDefaultTheme(current)) {
            theme = themes->getThemeFetchedByPosition(current);
            FeatureClassDetailedDescPtr detailed = model() ? model()->GetFeatureClassDetailedDesc() : nullptr;
            // The table's own description is preferred, and the catalogue is asked when the table
            // has none. If both yield nothing, the theme still shows, marked as having no match.
            if (!detailed) detailed = Catalog::getInstance()->getDetailedDesc(m_class);
            if (theme && detailed) matches = theme->GetMatchedAll(detailed->getObjectProperties());
        }
    }
    if (!theme) {
        label_theme->hide();
        return;
    }
    QString text = tr("<b>Theme</b>: <h2>%1</h2><br>").arg(ToQString(theme->getLabel()));
    text += tr("<b>Match String</b>: \"%1\" -> <b>Match on</b>: ").arg(ToQString(theme->getRegEx()));
    if (matches.empty()) {
        // The label shows rich text, so the angle brackets have to be escaped or they would be
        // read as a tag.
        text += tr("&lt;none&gt; (no match)");
    } else {
        QStringList names;
        for (const auto& [name, property] : matches) {
            (void)property;
            names << QStringLiteral("\"%1\"").arg(ToQString(name));
        }
        text += names.join(QStringLiteral(", "));
    }
    // The label lists all matching properties. More than one is logged as well, since the theme's
    // expression is then ambiguous for this class.
    if (matches.size() > 1)
        Console::SendWarning("Multiple Theme matches detected in Feature Class \"" + m_class.getFullName() + "\" with Theme \"" +
                             theme->getLabel() + " (id " + std::to_string(theme->getId()) + ")\"!");
    label_theme->setText(text);
    label_theme->show();
}

void SelectFeaturesWidget::AsyncTaskDone(AsyncConnection*, AsyncConnection_ResultState state) {
    // DeleteFeatures raises this flag and the first stopped result lowers it, so a series of
    // failures brings up one message box.
    if (m_reportAsyncFailure && state == ResultStopped) {
        m_reportAsyncFailure = false;
        askUser(QMessageBox::Critical, nullptr, QString(), tr("An error occurred in an asynchronous process."),
                QMessageBox::Ok, QMessageBox::Ok, tr("See log for detailed information!"));
    }
    // Runs after success and failure alike, the catalogue first and the table second, because part
    // of the work may have been done before a failure.
    Catalog::getInstance()->ReloadFeatureClass(m_class);
    refresh();
}

// ---- deletion and locks -----------------------------------------------------------------------

void SelectFeaturesWidget::DeleteFeatures(FeatureDescListPtr deletionList) {
    // The member connection serves as a check here; the work itself fetches the catalogue's main
    // connection when it runs.
    if (!m_connection) throw ex::NoConnection("bad pointer.", 1);
    m_reportAsyncFailure = true;
    if (!deletionList) {
        Console::SendDebug("SelectFeaturesWidget::DeleteFeatures(): Can not delete features. FeatureDescListPtr is invalid.");
        return;
    }
    if (deletionList->empty()) return;
    // No is the default button, so pressing Enter by reflex deletes nothing.
    if (askUser(QMessageBox::Warning, this, QString(),
                tr("All the %1 selected objects will be removed. They getting removed from commit history, too. "
                   "Deletion can't be undone.")
                    .arg(deletionList->size()),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::No, tr("Are you sure to continue?")) != QMessageBox::Yes)
        return;
    auto* manager = TaskManager::getInstance();
    auto task = std::make_unique<Task>(*manager);
    // Ownership moves to the manager at the end, but the object stays where it is. The raw pointer
    // therefore remains usable for the work, which belongs to the task, and for attaching the
    // callbacks before the start.
    Task* raw = task.get();
    // Shared between the work, which fills it, and the callback, which reports it, so neither
    // depends on the other's lifetime.
    auto results = std::make_shared<std::vector<TaskInfo>>();
    results->reserve(deletionList->size());
    const FeatureDescListPtr features = deletionList;
    task->setLabel(tr("Deleting features"));
    task->setBlocking(true);
    task->setStoppable(true);
    // The work handles the interrupt itself: cancelled before it ran, it reports every feature
    // as interrupted instead of nothing.
    task->setRunsWhenInterrupted(true);
    // One progress step per feature, counted for failed deletions too.
    task->progress().setUndetermined(false, int(features->size()));
    task->setAsyncRunMethod([raw, features, results] {
        auto connection = Catalog::getInstance()->getMainConnection();
        // Declared outside the try so that the handler at the end knows where the loop stopped. If
        // five features are given and the stop comes at the third, done is 2: two have their
        // results and the remaining three are reported as interrupted.
        std::size_t done = 0;
        try {
            for (; done < features->size(); ++done) {
                const FeatureDesc& feature = (*features)[done];
                raw->interruptionPoint();
                const std::string& name = feature.getName();
                raw->setLabel(QStringLiteral("Deleting feature %1").arg(ToQString(name)));
                // Each feature has its own try, so one refused deletion is recorded and the next
                // one still gets its turn. The specific causes stand before the general runtime
                // handler so that they keep their own headings in the report.
                try {
                    connection->DeleteFeature(feature, false);
                    results->push_back(TaskInfo::succeeded(name));
                } catch (const ex::NodeStillLinkedTo& e) {
                    results->push_back(TaskInfo::failed(name, "Feature linked in DiVa", e.what()));
                } catch (const ex::GeometryIsLocked& e) {
                    results->push_back(TaskInfo::failed(name, "Feature has one or more open locks", e.what()));
                } catch (const ex::KYRRuntimeException& e) {
                    results->push_back(TaskInfo::failed(name, failureCause(e), e.what()));
                } catch (const ex::TaskInterrupted&) {
                    // Sent on to the outer handler. Otherwise the catch-all below would record the
                    // stop as an unknown error and the loop would carry on deleting.
                    throw;
                } catch (...) {
                    results->push_back(TaskInfo::failed(name, "Other", "Unknown Error"));
                }
                raw->progress().OnePartFinished();
            }
        } catch (const ex::TaskInterrupted&) {
            // What was not reached is reported as interrupted, not as an unknown error.
            for (; done < features->size(); ++done)
                results->push_back(TaskInfo::failed((*features)[done].getName(), "Task Interrupted"));
        }
    });
    const FeatureClassDesc cls = m_class;
    // Uses a copy of the class and not the window, so it can run without one. That is why its
    // index is not collected below, unlike that of the report callback, which captures this.
    raw->attachCallback([cls](const boost::any&) { Catalog::getInstance()->ReloadFeatureClass(cls); });
    const int index = raw->attachCallback([this, results](const boost::any&) {
        ReportTexts texts;
        texts.title = tr("Delete Feature Error Report");
        texts.succeededHeading = tr("The following features were deleted successfully");
        texts.failedHeading = tr("The following features could not be deleted");
        // The entries are moved out, so results must not be read after this line.
        ShowReportDialog(std::move(*results), texts, this);
        refresh();
    });
    // Recorded before RunTask, so that the callback is known to m_callbacks before the task can
    // finish.
    m_callbacks.collect(raw->id(), index);
    manager->RunTask(std::move(task));
}

// Removes locks without their keys, which takes an administrator's connection. If the logon is
// cancelled or refused the table is just reloaded; otherwise removeLocksAs takes over and reloads
// it when done.
void SelectFeaturesWidget::ForceRemoveAllLocks(FeatureDescListPtr unlockList) {
    if (!m_connection) throw ex::NoConnection("bad pointer.", 1);
    if (!unlockList) {
        Console::SendDebug("SelectFeaturesWidget::ForceRemoveAllLocks(): Can not remove locks. FeatureDescListPtr is invalid.");
        return;
    }
    if (unlockList->empty()) return;
    if (askUser(QMessageBox::Information, this, QString(), tr("Unlock a geometry without editing (and without a key)."),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes,
                tr("You need to login as admin, in order to give back the editing key.\n\n Continue and login as admin?")) !=
        QMessageBox::Yes)
        return;
    {
        // The administrator logon lives for this operation only.
        AdminLogonDialog dialog(this, m_connection, NetworkPtr());
        if (execDialog(dialog) == QDialog::Accepted) {
            NetworkPtr admin;
            try {
                // An account without administrator rights ends in the exception. The pointer then
                // stays null, the user is told, and control falls through to the refresh at the
                // end.
                admin = dialog.GetAdminConnection();
            } catch (const ex::NoAdminConnection&) {
                askUser(QMessageBox::Critical, this, QString(), tr("You are trying to unlock a feature without a key."),
                        QMessageBox::Ok, QMessageBox::Ok,
                        tr("Only admin can do this! The logon you specified seems not to be an admin account."));
            }
            if (admin) {
                // The logon dialog is destroyed on return while the work may still be running. The
                // work captures its own copy of this connection pointer and so does not need the
                // dialog.
                removeLocksAs(admin, *unlockList);
                return;
            }
        }
    }
    refresh();
}

void SelectFeaturesWidget::removeLocksAs(const NetworkPtr& admin, const boost::ptr_vector<FeatureDesc>& features) {
    // The locks are read and removed as a task, its sign and Stop in this window: a stalled
    // server holds the call, not the window. The work keeps copies of what it needs; a stop ends
    // it at the call it was in (the interruption is no std::exception).
    struct Unlocked {
        Id geometryId;
        std::string name;
    };
    // Plain values are copied because the work may outlast the list the caller passed by
    // reference.
    std::vector<Unlocked> items;
    for (const FeatureDesc& feature : features) items.push_back({feature.getGeometryId(), feature.getName()});
    // Written by the work and read in the completion step, which runs after it, so the two do not
    // touch the list at the same time.
    auto failed = std::make_shared<QStringList>();
    callServerThen(
        this, tr("Removing the locks of %n feature(s)", nullptr, int(items.size())),
        [admin, items, failed] {
            for (const Unlocked& feature : items) {
                LockInfoPtr lock;
                try {
                    lock = admin->GetLockInfo(feature.geometryId);
                } catch (const std::exception& e) {
                    // A feature whose lock cannot be read is noted and the loop goes on, so one
                    // bad answer does not keep the others locked.
                    Console::SendError("SelectFeaturesWidget::ForceRemoveAllLocks(): Retreiving locks from geometry " +
                                       feature.name + " failed. Message: " + e.what());
                    *failed << ToQString(feature.name);
                    continue;
                }
                // No lock means nothing to remove, and that is not a failure. Of three features
                // where one has no lock and one refuses the removal, the final message names just
                // the last.
                if (!lock) continue;
                try {
                    admin->UnlockByKey(lock->getLockid());
                } catch (const std::exception& e) {
                    Console::SendError(std::string("SelectFeaturesWidget::ForceRemoveAllLocks(): Removing a lock failed. "
                                                   "Message: ") +
                                       e.what());
                    *failed << ToQString(feature.name);
                }
            }
        },
        [this, failed](const ServerAnswer& answer) {
            // Stopped: what was removed up to the stop shows with the reloaded table.
            if (answer.stopped) {
                Console::Send("Removing the locks was stopped.");
            } else if (failed->isEmpty() && !answer.error) {
                askUser(QMessageBox::Information, nullptr, QString(), tr("Unlock done."), QMessageBox::Ok,
                        QMessageBox::NoButton, tr("The Geometry can be edited by other users now."));
            } else {
                // Not "done" when a lock stayed: the box names the features that kept theirs.
                QString detail = failed->join(QStringLiteral("\n"));
                // The names of the features come first and the message of the call follows on its
                // own line; without names there is no leading blank line.
                if (answer.error) detail += (detail.isEmpty() ? QString() : QStringLiteral("\n")) + ToQString(answer.message());
                askUser(QMessageBox::Warning, nullptr, QString(), tr("Unlock failed for some features."), QMessageBox::Ok,
                        QMessageBox::NoButton,
                        tr("The locks of these features could not be removed:\n%1\n\nSee log for detailed information!")
                            .arg(detail));
            }
            // Reached in all three outcomes, because a stopped or partly failed run may still have
            // removed some locks.
            refresh();
        });
}

// Hands over an empty list and then asks to be closed, with or without a main window. The dialog
// connects RequestClose to its reject, so edits not yet applied are discarded.
void SelectFeaturesWidget::unlockByKey() {
    if (m_mainWindow) m_mainWindow->ReturnLocks(QStringList());
    emit RequestClose();
}

// ---- commits, value history, child features ---------------------------------------------------

void SelectFeaturesWidget::ShowCommits(FeatureDescPtr feature) {
    if (!feature) {
        Console::SendDebug("SelectFeaturesWidget::ShowCommits(): Can not show commits. FeatureDescPtr is invalid.");
        return;
    }
    if (!m_connection) {
        Console::SendError("SelectFeaturesWidget::ShowCommits(): bad pointer.");
        return;
    }
    // The commits are read as a task with the entry off; the dialog opens with what was read.
    const NetworkPtr connection = m_connection;
    // The work gets a copy of the feature and of the connection pointer, so it depends neither on
    // the argument nor on this window's members.
    const FeatureDesc shown = *feature;
    auto commits = std::make_shared<CommitListPtr>();
    QAction* entry = featureClassWidget ? featureClassWidget->actShowCommits : nullptr;
    // Keeps the user from starting a second read of the same kind while the first is running.
    if (entry) entry->setEnabled(false);
    // The action may be deleted before the answer arrives. QPointer turns null in that case, where
    // a raw pointer would dangle.
    QPointer<QAction> guard(entry);
    callServerThen(
        this, tr("Reading the commits of the feature %1").arg(ToQString(feature->getName())),
        [connection, shown, commits] { *commits = connection->ListCommitsByFeature(shown); },
        [this, guard, commits, name = feature->getName()](const ServerAnswer& answer) {
            // Comes before the early returns, so the entry is usable again after a stop or an
            // error as well.
            if (guard) guard->setEnabled(true);
            if (answer.stopped) return;
            if (answer.error) {
                askUser(QMessageBox::Critical, this, tr("Show logs (commit history)"),
                        tr("The commits of the feature %1 could not be read from the server.").arg(ToQString(name)),
                        QMessageBox::Ok, QMessageBox::NoButton, QString(), ToQString(answer.message()));
                return;
            }
            showCommitsDialog(*commits);
        });
}

// The dialog works on a commit model of its own. The global log hears of a choice only after OK,
// and cancelling leaves it as it was.
void SelectFeaturesWidget::showCommitsDialog(const CommitListPtr& commits) {
    try {
        auto* global = Catalog::getInstance()->getGlobalCommitLogModel();
        // The value -1 stands for no active commit.
        const Id before = global ? global->getActiveCommitKey() : Id(-1);
        // Declared before the dialog and therefore destroyed after it, so the widget that shows
        // the model never outlives it.
        CommitLogModel commitModel(this);
        commitModel.setCommits(commits);
        commitModel.setActiveCommit(before);
        CommitsDialog dialog(this);
        dialog.mainwidget()->setCommitModel(&commitModel);
        connect(&commitModel, &CommitLogModel::activeCommitChanged, dialog.mainwidget(),
                &CommitsWidget::updateSelectionToActiveCommit);
        // The active commit was set before the connection existed, so the first selection has to
        // be brought about by hand.
        dialog.mainwidget()->updateSelectionToActiveCommit();
        if (execDialog(dialog) != QDialog::Accepted) return;
        const Id chosen = commitModel.getActiveCommitKey();
        // The global log is looked up again: it may have been replaced while the dialog showed.
        global = Catalog::getInstance()->getGlobalCommitLogModel();
        // Passes on real changes only: with commit 7 active before, choosing 7 again or choosing
        // nothing leaves the global log alone.
        if (chosen != -1 && chosen != before && global) global->setActiveCommit(chosen);
    } catch (const std::exception& e) {
        Console::SendError(std::string("SelectFeaturesWidget::ShowCommits(): ") + e.what());
    }
}

// Reads the old values of one feature in a task and then shows them in a dialog, from which a
// value can be put back into the table. An empty kind means a feature of the class itself, any
// other a child feature of that kind.
void SelectFeaturesWidget::ShowObjectPropertyValueHistory(FeatureDescPtr feature, std::string subFeatureKind) {
    if (!feature) {
        Console::SendDebug("SelectFeaturesWidget::ShowObjectPropertyValueHistory(): Unexpected feature nullptr.");
        return;
    }
    auto* table = model();
    if (!table) return;
    const auto detailed = table->GetFeatureClassDetailedDesc();
    // The properties of the feature's own kind: the class's, or those of a kind of child feature.
    ObjectPropertyMap properties;
    if (subFeatureKind.empty()) properties = detailed->getObjectProperties();
    else properties = detailed->getSubFeatureAttributesByKindMap().at(subFeatureKind);
    auto history = std::make_shared<std::vector<VersionedObjectPropertyValue>>();
    auto error = std::make_shared<std::string>();
    const Id geometryId = feature->getGeometryId();
    callServerThen(
        this, QStringLiteral("Show Object Property Value History"),
        [properties, geometryId, history, error] {
            try {
                auto connection = Catalog::getInstance()->getMainConnection();
                // One request per property, all filling the same list. An exception ends the loop,
                // and the completion step then shows the error and none of the versions read up to
                // that point.
                for (const auto& [name, property] : properties) {
                    (void)name;
                    if (!property) continue;
                    if (const auto versions = connection->ListObjectPropertyValueHistory(*property, geometryId))
                        for (const auto& version : *versions)
                            if (version) history->push_back(*version);
                }
            } catch (const ex::KYRRuntimeException& e) {
                *error = e.what();
            } catch (...) {
                *error = "Unknown Error";
            }
        },
        [this, feature, properties, history, error](const ServerAnswer& answer) {
            // A stopped read shows no history (an empty one would say the feature has none).
            if (answer.stopped) {
                Console::Send("Show Object Property Value History cancelled.");
                return;
            }
            if (!error->empty()) {
                askUser(QMessageBox::Critical, this, QStringLiteral("Error during request of object property value history"),
                        ToQString(*error));
                return;
            }
            // The versions carry ids, so these tables supply the names to show. Owners come from
            // the catalogue, property names from the map read above, and the feature is the one
            // asked for.
            QHash<Id, QString> owners, propertyNames, features;
            if (const auto list = Catalog::getInstance()->getCompleteOwnerList())
                for (const auto& owner : *list)
                    if (owner) owners[owner->getId()] = ToQString(owner->getName());
            for (const auto& [name, property] : properties) {
                if (!property) continue;
                // The colour columns share the label "color", since a colour is shown and restored
                // as one value. restoreValue relies on this and handles colours before it looks up
                // a column by name.
                const bool colour = name == "color_red" || name == "color_green" || name == "color_blue" ||
                                    name == "style_transparency";
                propertyNames[property->getId()] = colour ? QStringLiteral("color") : ToQString(name);
            }
            features[feature->getGeometryId()] = ToQString(feature->getName());
            KYRDialog dialog(this, KYRDialog::CloseButton, false);
            dialog.setWindowTitle(QStringLiteral("Object Property Value History"));
            auto* widget = new VersionedObjectPropertyWidget();
            // Both models are children of the widget, so they live as long as the signal source
            // whose handler below captures them.
            auto* historyModel = new VersionedObjectPropertyModel(widget);
            historyModel->setValues(std::move(*history), owners, propertyNames, features);
            // Sorting happens in the proxy, so an index from the view has to be mapped back before
            // it is used on the history model.
            auto* proxy = new QSortFilterProxyModel(widget);
            proxy->setSortCaseSensitivity(Catalog::getInstance()->getSortCaseSensitivity());
            proxy->setSourceModel(historyModel);
            widget->setModel(proxy);
            widget->hideColumn(1);
            connect(widget, &VersionedObjectPropertyWidget::restoreValueAtRequested, this,
                    [this, historyModel, proxy, propertyNames](const QModelIndex& index) {
                        restoreValue(historyModel, proxy, propertyNames, index);
                    });
            dialog.SetContentWidget(widget);
            execDialog(dialog);
        },
        ServerCallOptions{.blocking = true});
}

// Writes an old value into the table like an edit by the user. Nothing goes to the server here;
// that takes applyChanges.
void SelectFeaturesWidget::restoreValue(const VersionedObjectPropertyModel* historyModel, const QSortFilterProxyModel* proxy,
                                        const QHash<Id, QString>& propertyNames, const QModelIndex& index) {
    auto* table = model();
    if (!table) return;
    // The view's row is a position in the sorted proxy. Without the mapping, a sorted list would
    // restore the value of a different entry.
    const auto version = historyModel->valueAt(proxy->mapToSource(index));
    if (!version || !version->value) return;
    const QString name = propertyNames.value(version->objectPropertyId);
    // The history knows the feature by its geometry id and the table by its row. If the feature is
    // not in the table any more, row stays -1 and nothing is written.
    int row = -1;
    const auto& features = table->GetFeatureDescs();
    for (std::size_t i = 0; i < features.size(); ++i)
        if (features[i] && features[i]->getGeometryId() == version->geometryId) row = int(i);
    if (row < 0) return;
    const TableAttributeVal& value = *version->value;
    // A value without a description gets the type Unknown, which ends in the default branch of the
    // switch.
    const DataType type = value.getDesc() ? value.getDesc()->getType() : DataType::Unknown;
    try {
        if (type == DataType::Color) {
            // Goes through SetColor because the label "color" stands for several columns and could
            // not be resolved by the lookup below.
            table->SetColor(ColorRGBA2QColor(value.getAs<ColorRGBA>()), table->index(row, 0));
            return;
        }
        const int column = table->GetColumnNumber(name.toStdString());
        // The variant gets the type that belongs to the column, so the model receives a number, a
        // flag or a text and not a generic string.
        QVariant written;
        switch (type) {
        case DataType::Bool: written = value.getAs<bool>(); break;
        case DataType::Int32: written = value.getAs<std::int32_t>(); break;
        case DataType::Serial:
        // The cast is needed where std::int64_t is long, a type QVariant has no constructor for.
        case DataType::Int64: written = qlonglong(value.getAs<std::int64_t>()); break;
        case DataType::Float: written = double(value.getAs<float>()); break;
        case DataType::Double: written = value.getAs<double>(); break;
        case DataType::Text: written = ToQString(value.getAs<std::string>()); break;
        case DataType::Date:
            // Dates are held as milliseconds since 1970 in UTC and are written as ISO text. The
            // value 0, for example, becomes "1970-01-01T00:00:00.000Z".
            written = QDateTime::fromMSecsSinceEpoch(value.getAs<std::int64_t>(), Qt::UTC).toString(Qt::ISODateWithMs);
            break;
        // Types without a case here cannot be restored, and the table stays as it is.
        default: return;
        }
        table->setData(table->index(row, column), written, Qt::EditRole);
    } catch (const std::exception& e) {
        Console::SendError(std::string("SelectFeaturesWidget: the old value can not be restored. Message: ") + e.what());
    }
}

void SelectFeaturesWidget::ShowChildFeatures(FeatureDescPtr feature) {
    try {
        auto* table = model();
        if (!table) return;
        const auto detailed = table->GetFeatureClassDetailedDesc();
        RunFeatureTableTask(
            this, QStringLiteral("Fetching child feature data"), FeatureClassDesc(), feature, detailed,
            [this](LoadedFeatureTables& loaded) {
                // show returns at once, unlike exec, so the dialog has to live on the heap.
                // WA_DeleteOnClose below frees it when the user closes it; until then it is modal
                // and keeps this browser from being used.
                auto* dialog = new SelectFeaturesDialog(this, m_connection, m_mainWindow, loaded.children, true, m_secondConnection);
                dialog->setModal(true);
                dialog->show();
                dialog->setAttribute(Qt::WA_DeleteOnClose);
            });
    } catch (const std::exception& e) {
        Console::Send("Ready.");
        Console::SendError(e.what());
    } catch (...) {
        Console::Send("Ready.");
        Console::SendError("Unexpected Error.");
    }
}

// ---- hulls, textures and images ---------------------------------------------------------------

void SelectFeaturesWidget::UploadHull(FeatureDescListPtr features) {
    if (!m_connection) throw ex::NoConnection("bad pointer.", 1);
    if (!features) {
        Console::SendDebug("SelectFeaturesWidget::UploadHull(): Can not upload hull for feature. FeatureDescListPtr is invalid.");
        return;
    }
    if (features->empty()) return;
    auto* catalog = Catalog::getInstance();
    const QString file = chooseFile(FileRequest::OpenFile, this, QString(), catalog->getLastUsedUploadFromFilePath(),
                                    QStringLiteral("All supported (*.pl *.shp);;Gocad PLine (*.pl);;Shapefile (*.shp)"));
    // Cancelling the file dialog gives an empty name: no task is started and the remembered folder
    // stays as it was.
    if (file.isEmpty()) return;
    catalog->setLastUsedUploadFromFilePath(QFileInfo(file).absolutePath());
    runHullOperation(HullOperation::Upload, features, file);
}

void SelectFeaturesWidget::ComputeHull(FeatureDescListPtr features) {
    if (!m_connection) throw ex::NoConnection("bad pointer.", 1);
    if (!features) {
        Console::SendDebug("SelectFeaturesWidget::ComputeHull(): Can not compute hull for features. FeatureDescListPtr is invalid.");
        return;
    }
    if (features->empty()) return;
    // Computing needs no file. The empty name becomes an empty path, which is read in the upload
    // case alone.
    runHullOperation(HullOperation::Compute, features, QString());
}

void SelectFeaturesWidget::DeleteHull(FeatureDescListPtr features) {
    if (!m_connection) throw ex::NoConnection("bad pointer.", 1);
    if (!features) {
        Console::SendDebug("SelectFeaturesWidget::DeleteHull(): Unexpected features nullptr.");
        return;
    }
    if (features->empty()) return;
    runHullOperation(HullOperation::Delete, features, QString());
}

// The three hull commands share this batch. They differ in which features qualify, in the call
// made for each and in the texts of the report.
void SelectFeaturesWidget::runHullOperation(HullOperation operation, const FeatureDescListPtr& features, const QString& file) {
    auto* table = model();
    // Upload and compute act on features without a hull, deletion on features with one; the
    // others (projected hulls among them) are left out without an entry.
    const int wanted = operation == HullOperation::Delete ? 1 : 2;
    // Given features with the status 1, 2 and 2, upload and compute keep the last two and deletion
    // the first. The table is read here, before the start, so the work never touches the model.
    // Without a table nothing matches.
    auto matching = std::make_shared<std::vector<FeatureDesc>>();
    for (const FeatureDesc& feature : *features)
        if (table && table->GetHullStatus(long(feature.getGeometryId())) == wanted) matching->push_back(feature);
    auto* manager = TaskManager::getInstance();
    auto task = std::make_unique<Task>(*manager);
    Task* raw = task.get();
    auto results = std::make_shared<std::vector<TaskInfo>>();
    results->reserve(features->size());
    ReportTexts texts;
    switch (operation) {
    case HullOperation::Upload:
        task->setLabel(tr("Uploading Hull for features..."));
        texts.title = tr("Upload Hull Error Report");
        texts.succeededHeading = tr("Succeeded to upload Hull for the following features");
        texts.failedHeading = tr("Failed to upload Hull for the following features");
        break;
    case HullOperation::Compute:
        task->setLabel(tr("Computing Hull of features..."));
        texts.title = tr("Compute Hull Error Report");
        texts.succeededHeading = tr("Succeeded to compute Hull for the following features");
        texts.failedHeading = tr("Failed to compute Hull for the following features");
        break;
    case HullOperation::Delete:
        task->setLabel(tr("Deleting Hull of features..."));
        texts.title = tr("Delete Hull Error Report");
        texts.succeededHeading = tr("Succeeded to delete Hull for the following features");
        texts.failedHeading = tr("Failed to delete Hull for the following features");
        break;
    }
    task->setBlocking(true);
    // Counts all the features given, also those that do not qualify. With five given and three
    // matching, the steps reach three at most, and Done at the end of the work completes the rest.
    task->progress().setUndetermined(false, int(features->size()));
    // Made absolute here, so the work does not depend on the current directory at the time it
    // runs.
    const std::string path = file.isEmpty() ? std::string() : QFileInfo(file).absoluteFilePath().toStdString();
    // Stays false when "cancel all" reaches the task before a pool thread takes it up.
    auto ran = std::make_shared<bool>(false);
    task->setAsyncRunMethod([raw, operation, matching, results, path, ran] {
        *ran = true;
        auto connection = Catalog::getInstance()->getMainConnection();
        for (const FeatureDesc& feature : *matching) {
            // One failed feature becomes an entry and the batch goes on. failureOf has to be
            // called inside the handler because it rethrows the current exception.
            try {
                switch (operation) {
                case HullOperation::Upload: connection->uploadLatestHullForGeometry(feature.getGeometryId(), path); break;
                case HullOperation::Compute: connection->calculateConcaveHull(feature.getGeometryId()); break;
                case HullOperation::Delete: connection->deleteLatestGeometryHull(feature.getGeometryId()); break;
                }
                raw->progress().OnePartFinished();
                results->push_back(TaskInfo::succeeded(feature.getName()));
            } catch (...) {
                results->push_back(failureOf(feature.getName()));
            }
        }
        raw->progress().Done();
    });
    const int index = raw->attachCallback([this, matching, results, ran, texts](const boost::any&) {
        // A batch that never ran did nothing: each of its features is reported as interrupted.
        if (!*ran)
            for (const FeatureDesc& feature : *matching) results->push_back(TaskInfo::failed(feature.getName(), "Task Interrupted"));
        ShowReportDialog(std::move(*results), texts, this);
        refresh();
    });
    // The callback uses this window, so it is recorded before the start, as for the deletion.
    m_callbacks.collect(raw->id(), index);
    manager->RunTask(std::move(task));
}

void SelectFeaturesWidget::UploadTexture(FeatureDescPtr feature) {
    if (!m_connection) throw ex::NoConnection("bad pointer.", 1);
    if (!feature) {
        Console::SendDebug("SelectFeaturesWidget::UploadTexture(): Can not upload texture for feature. FeatureDescPtr is invalid.");
        return;
    }
    auto* catalog = Catalog::getInstance();
    const QString file = chooseFile(FileRequest::OpenFile, this, tr("Select Texture file for Upload"),
                                    catalog->getLastUsedUploadFromFilePath(), pictureFilter());
    if (file.isEmpty()) return;
    // Remembered once a file was really chosen, so that the next file dialog opens in the same
    // folder.
    catalog->setLastUsedUploadFromFilePath(QFileInfo(file).absolutePath());
    runTextureTransfer(true, *feature, QFileInfo(file).absoluteFilePath());
}

void SelectFeaturesWidget::DownloadTexture(FeatureDescPtr feature) {
    if (!m_connection) throw ex::NoConnection("bad pointer.", 1);
    if (!feature) {
        Console::SendDebug("SelectFeaturesWidget::DownloadTexture(): Can not download texture of feature. FeatureDescPtr is invalid.");
        return;
    }
    auto* catalog = Catalog::getInstance();
    const QString folder = chooseFile(FileRequest::ExistingDirectory, this, tr("Select a place to store the texture"),
                                      catalog->getLastUsedUploadFromFilePath());
    if (folder.isEmpty()) return;
    const QString absolute = QDir(folder).absolutePath();
    catalog->setLastUsedUploadFromFilePath(absolute);
    runTextureTransfer(false, *feature, absolute);
}

// Serves both directions: path is the picture file for an upload and the destination folder for a
// download. The report always holds a single entry.
void SelectFeaturesWidget::runTextureTransfer(bool upload, const FeatureDesc& feature, const QString& path) {
    auto* manager = TaskManager::getInstance();
    auto task = std::make_unique<Task>(*manager);
    Task* raw = task.get();
    auto results = std::make_shared<std::vector<TaskInfo>>();
    results->reserve(1);
    task->setLabel(upload ? tr("Uploading Texture for features...") : tr("Downloading Texture for features..."));
    task->setBlocking(true);
    task->progress().setUndetermined(false, 1);
    // The download names its file after the stored texture, sanitised, inside the folder chosen.
    // The server is told whether the upload replaces a texture the feature has.
    const bool hasTexture = upload && model() && model()->GetTextureStatus(long(feature.getGeometryId())) == 1;
    auto ran = std::make_shared<bool>(false);  // as for the hull batches
    // The feature is captured by value, so the reference parameter need not outlive this call.
    task->setAsyncRunMethod([raw, upload, hasTexture, feature, results, ran, target = path.toStdString()] {
        *ran = true;
        try {
            auto connection = Catalog::getInstance()->getMainConnection();
            if (upload) connection->uploadTextureForGeometry(feature.getGeometryId(), target, hasTexture);
            else connection->downloadTextureForGeometry(feature.getGeometryId(), target);
            raw->progress().OnePartFinished();
            results->push_back(TaskInfo::succeeded(feature.getName()));
        } catch (...) {
            results->push_back(failureOf(feature.getName()));
        }
    });
    const int index = raw->attachCallback([this, results, upload, ran, name = feature.getName()](const boost::any&) {
        if (!*ran) results->push_back(TaskInfo::failed(name, "Task Interrupted"));
        ReportTexts texts;
        if (upload) {
            texts.title = tr("Upload Texture Error Report");
            texts.succeededHeading = tr("Succeeded to upload texure for the following features");
            texts.failedHeading = tr("Failed to upload texture for the following features");
        } else {
            texts.title = tr("Download Texture Error Report");
            texts.succeededHeading = tr("Succeeded to download texure for the following features");
            texts.failedHeading = tr("Failed to download texture for the following features");
        }
        ShowReportDialog(std::move(*results), texts, this);
        // A download changes nothing in the table, so it is reloaded after an upload alone.
        if (upload) refresh();
    });
    m_callbacks.collect(raw->id(), index);
    manager->RunTask(std::move(task));
}

void SelectFeaturesWidget::UploadImage(FeatureDescPtr feature) {
    if (!m_connection) throw ex::NoConnection("bad pointer.", 1);
    if (!feature) {
        Console::SendDebug("SelectFeaturesWidget::UploadImage(): Can not upload image for feature. FeatureDescPtr is invalid.");
        return;
    }
    auto* table = model();
    if (!table) return;
    // Checked before a file is asked for: without the property there would be no place to store
    // the metadata, and the user would have filled in the dialogs for nothing.
    const auto properties = table->GetObjectProperties();
    const auto found = properties.find(kImageMetadataProperty);
    if (found == properties.end() || !found->second) {
        Console::SendDebug(std::string("Failed to find expected ") + kImageMetadataProperty + " object property.");
        return;
    }
    auto* catalog = Catalog::getInstance();
    const QString file = chooseFile(FileRequest::OpenFile, this, tr("Select Image file for Upload"),
                                    catalog->getLastUsedUploadFromFilePath(), pictureFilter());
    if (file.isEmpty()) return;
    const auto metadata = DefineImageMetadataWidget::getImageMetadata(file, this);
    // No metadata means the dialog was not completed. Nothing is uploaded and the remembered
    // folder is unchanged.
    if (!metadata) return;
    const ObjectPropertyDescPtr property = found->second;
    ClientUtils::Record values;
    // The metadata travels as one JSON value, filed under the property's name in the record for
    // this feature.
    values[property->getName()] = boost::make_shared<TableAttributeVal>(property, boost::any(metadata->toFeatureAttributeJson()));
    catalog->setLastUsedUploadFromFilePath(QFileInfo(file).absolutePath());
    const auto featureClass = table->GetFeatureClassDesc();
    auto error = std::make_shared<std::string>();
    // The hasImage capture is evaluated while the lambda is built, so the table is read before the
    // work starts and not from within it.
    callServerThen(
        this, tr("Uploading Image for feature..."),
        [feature, featureClass, values, error, hasImage = table->GetTextureStatus(long(feature->getGeometryId())) == 1,
         path = QFileInfo(file).absoluteFilePath().toStdString()] {
            try {
                auto connection = Catalog::getInstance()->getMainConnection();
                // Two calls in a fixed order. If the image fails, the metadata is not written, so
                // no metadata describes an image the server refused.
                connection->uploadTextureForGeometry(feature->getGeometryId(), path, hasImage);
                connection->UpdateObjectPropertyValues(featureClass ? *featureClass : FeatureClassDesc(),
                                                       ObjectPropertyValues{{feature->getGeometryId(), values}});
            } catch (const ex::KYRRuntimeException& e) {
                *error = e.what();
            } catch (...) {
                *error = "Unknown Error";
            }
        },
        // A stopped upload may have stored the image without its metadata: the table is read again.
        [this, error](const ServerAnswer& answer) {
            // A stop was the user's own wish and brings up no error box.
            if (!answer.stopped && !error->empty())
                askUser(QMessageBox::Critical, this, QStringLiteral("Error during upload of the image"), ToQString(*error));
            refresh();
        },
        ServerCallOptions{.blocking = true});
}

void SelectFeaturesWidget::DownloadImage(FeatureDescPtr feature) {
    if (!m_connection) throw ex::NoConnection("bad pointer.", 1);
    if (!feature) {
        Console::SendDebug("SelectFeaturesWidget::DownloadImage(): Can not download image of feature. FeatureDescPtr is invalid.");
        return;
    }
    auto* catalog = Catalog::getInstance();
    const QString folder = chooseFile(FileRequest::ExistingDirectory, this, tr("Select a place to store the image"),
                                      catalog->getLastUsedSaveToPath());
    if (folder.isEmpty()) return;
    const QString absolute = QDir(folder).absolutePath();
    catalog->setLastUsedSaveToPath(absolute);
    auto error = std::make_shared<std::string>();
    callServerThen(
        this, tr("Downloading Image for feature..."),
        [feature, error, target = absolute.toStdString()] {
            try {
                // The work needs no result beyond the error text, since the file is written
                // straight into the chosen folder. The table is unchanged, so the completion step
                // does not refresh.
                Catalog::getInstance()->getMainConnection()->downloadTextureForGeometry(feature->getGeometryId(), target);
            } catch (const ex::KYRRuntimeException& e) {
                *error = e.what();
            } catch (...) {
                *error = "Unknown Error";
            }
        },
        [this, error](const ServerAnswer& answer) {
            if (!answer.stopped && !error->empty())
                askUser(QMessageBox::Critical, this, QStringLiteral("Error during download of the image"), ToQString(*error));
        },
        ServerCallOptions{.blocking = true});
}

// ---- SelectFeaturesDialog ----------------------------------------------------------------------

SelectFeaturesDialog::SelectFeaturesDialog(QWidget* parent, NetworkPtr connection, AsyncTaskReceiver* mainWindow,
                                           const FeatureClassModelData& data, bool flag, NetworkPtr secondConnection)
    : KYRDialog(parent, DefaultButtons, true),
      m_content(new SelectFeaturesWidget(this, std::move(connection), mainWindow, data, flag, std::move(secondConnection))) {
    SetContentWidget(m_content);
    // The widget's constructor has already checked this pointer, so it can be dereferenced here.
    setWindowTitle(tr("Browse feature class: ") + ToQString(data.detailedDesc->getFullName()));
    connect(m_content, &SelectFeaturesWidget::RequestClose, this, &SelectFeaturesDialog::reject);
}

SelectFeaturesDialog::SelectFeaturesDialog(QWidget* parent, NetworkPtr connection, AsyncTaskReceiver* mainWindow,
                                           ChildFeatureTables tables, bool flag, NetworkPtr secondConnection)
    : KYRDialog(parent, DefaultButtons, true) {
    // Has to be read before the tables are moved into the widget below, since the map's content is
    // unspecified afterwards. An empty map gives a null parent here, and the widget's constructor
    // then throws.
    const FeatureDescPtr parentFeature = tables.empty() ? FeatureDescPtr() : tables.begin()->second.parentFeature;
    m_content = new SelectFeaturesWidget(this, std::move(connection), mainWindow, std::move(tables), flag,
                                         std::move(secondConnection));
    SetContentWidget(m_content);
    setWindowTitle(tr("Browse child features of: ") + (parentFeature ? ToQString(parentFeature->getName()) : QString()));
    connect(m_content, &SelectFeaturesWidget::RequestClose, this, &SelectFeaturesDialog::reject);
}

// Closes at once when there are no edits, and otherwise starts the write and leaves the closing to
// its outcome.
void SelectFeaturesDialog::accept() {
    // A second OK while a write is under way must not start another one.
    if (m_applying) return;
    auto* table = m_content->model();
    if (!HasUnappliedEdits(table)) {
        // Called without edits as well, because it also carries the checked rows over to the
        // global selection.
        m_content->applyChanges();
        done(1);
        return;
    }
    // The browser closes once the edits are written. A write the server refuses keeps it open
    // with the edits and their apply bar, so that they can be applied again or discarded.
    m_applying = true;
    // Registered before applyChanges starts the write, so that an outcome that arrives quickly is
    // not missed.
    WhenApplied(this, table, [this](bool written) {
        // Cleared on success and failure, so that after a refused write both OK and Cancel work
        // again.
        m_applying = false;
        if (written) done(1);
    });
    m_content->applyChanges();
}

// Also reached by Escape, by the window's close button and by the widget's RequestClose; while a
// write is under way all of them are ignored.
void SelectFeaturesDialog::reject() {
    // The write that OK started reads the table's rows: they are not reset under it.
    if (m_applying) return;
    m_content->discardChanges();
    done(0);
}

}  // namespace KYR::ClientGUI
