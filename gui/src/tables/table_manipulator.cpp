/*
 * Shows records in an editable table with sorting, hidden columns, pasting and an apply bar, and
 * builds the feature class table on top of it. The model holds data and edits, the proxy sorts and
 * filters, and the view sees only the proxy, so indexes have to be mapped before they reach the
 * model. Loading a class again replaces model, proxy and header; what must outlive that, such as
 * the hidden columns, is kept in the widget. Many commands on features leave as signals, while
 * cell edits are written by the model, which reports success or failure back.
 */
#include "kyr_gui/tables/table_manipulator.h"


#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/color_models.h"
#include "kyr_gui/colors/color_scale_editor.h"
#include "kyr_gui/frame/clipboard_inserter.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/tables/bulk_edit.h"
#include "kyr_gui/tables/feature_class_manipulator_delegate.h"
#include "kyr_gui/tables/feature_filter_proxy.h"
#include "kyr_gui/tables/simplex_value_export.h"
#include "kyr_gui/tables/feature_table_task.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/frame/server_wait.h"
#include "kyr_gui/frame/shared_models.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/tables/versioned_property_model.h"
#include "kyr_gui/frame/widget_apply.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"

#include <boost/make_shared.hpp>

#include <QAbstractTableModel>
#include <QCoreApplication>
#include <QAction>
#include <QPointer>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QSpacerItem>
#include <QSplitter>
#include <QTableView>

#include <QHash>

#include <algorithm>
#include <memory>
#include <utility>

namespace KYR::ClientGUI {

namespace ex = KYR::exceptions;
using namespace KYR::ClientUtils;
using Utils::Console;

namespace {

using VersionedObjectPropertyValuePtr = boost::shared_ptr<VersionedObjectPropertyValue>;

// The static initializer runs the registration once per process, however many widgets are made. A
// queued signal can only carry argument types Qt knows, and the feature list is entered under two
// spellings because Qt may look a type up by the name written in the signal.
void registerTypes() {
    static const int registered = [] {
        qRegisterMetaType<FeatureDescPtr>("ClientUtils::FeatureDescPtr");
        qRegisterMetaType<FeatureDescListPtr>("ClientUtils::FeatureDescListPtr");
        qRegisterMetaType<FeatureDescListPtr>("KYR::ClientGUI::FeatureDescListPtr");
        qRegisterMetaType<std::string>("std::string");
        return 1;
    }();
    (void)registered;
}

}  // namespace

// ---- table manipulator ------------------------------------------------------------------------

TableManipulatorWidget::TableManipulatorWidget(QWidget* parent) : QWidget(parent) {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("widget_TableManipulator"));
    resize(580, 364);
    setWindowTitle(QStringLiteral("Form"));
    auto* outer = new QGridLayout(this);
    outer->setObjectName(QStringLiteral("gridLayout_2"));
    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->setObjectName(QStringLiteral("splitter"));
    tableView = new QTableView(splitter);
    tableView->setObjectName(QStringLiteral("tableView"));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    policy.setVerticalStretch(3);
    tableView->setSizePolicy(policy);
    auto* lower = new QWidget(splitter);
    lower->setObjectName(QStringLiteral("widget"));
    auto* grid = new QGridLayout(lower);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setVerticalSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addItem(new QSpacerItem(118, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 0, 0);
    btn_clipboardInserter = new QPushButton(QIcon(QStringLiteral(":/images/resources/paste_plain.png")),
                                            QCoreApplication::translate("widget_TableManipulator", "&Paste from Excel ..."), lower);
    btn_clipboardInserter->setObjectName(QStringLiteral("btn_clipboardInserter"));
    grid->addWidget(btn_clipboardInserter, 0, 1);
    applyWidget = new WidgetApply(lower);
    applyWidget->setObjectName(QStringLiteral("applyWidget"));
    QSizePolicy barPolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    barPolicy.setVerticalStretch(1);
    applyWidget->setSizePolicy(barPolicy);
    grid->addWidget(applyWidget, 1, 0, 1, 2);
    outer->addWidget(splitter, 0, 0);

    // The bar stays hidden until the model reports UnconfirmedChanges. Calling by name needs
    // HideWidget to be a slot or invokable; a misspelled name would fail at run time and not at
    // compile time.
    QMetaObject::invokeMethod(applyWidget, "HideWidget");
    connect(btn_clipboardInserter, &QPushButton::clicked, this, &TableManipulatorWidget::ModifyByClipboardInserter);
}

// Wires a model to the view, the apply bar and this widget, and may be called again with another
// model. A null model is refused before anything is changed. Without a proxy a plain sorting one
// is made, so the other methods can count on m_proxy once a model is set.
void TableManipulatorWidget::setModel(TableModel* tableModel, QSortFilterProxyModel* proxy) {
    if (!tableModel) throw ex::KYRRuntimeException("invalid pointer", 1);
    connect(tableModel, SIGNAL(UnconfirmedChanges()), applyWidget, SLOT(ShowWidget()));
    connect(tableModel, &TableModel::TryToEditButModelIsReadOnly, this, &TableManipulatorWidget::ShowReadOnlyMessage);
    connect(tableModel, &TableModel::AsyncTaskStarted, this, &TableManipulatorWidget::DisableTableWidget);
    connect(tableModel, &TableModel::AsyncTaskSucceded, this, &TableManipulatorWidget::AsyncTaskSucceded);
    connect(tableModel, &TableModel::AsyncTaskFailed, this, &TableManipulatorWidget::AsyncTaskFailed);
    connect(tableModel, &TableModel::ColumnHidden, this, &TableManipulatorWidget::setColumnHidden_view);
    // Accept and Discard each reach two slots, and Qt calls them in the order they were connected:
    // the model handles the edits first, then the bar goes.
    connect(applyWidget, SIGNAL(Accept()), tableModel, SLOT(ApplyChanges()));
    connect(applyWidget, SIGNAL(Accept()), applyWidget, SLOT(HideWidget()));
    connect(applyWidget, SIGNAL(Discard()), tableModel, SLOT(DiscardChanges()));
    connect(applyWidget, SIGNAL(Discard()), applyWidget, SLOT(HideWidget()));
    // True only when a different model takes the place of an earlier one. It has to be worked out
    // before m_model is overwritten; with a first model there is nothing to hide again.
    const bool otherModel = m_model && m_model != tableModel;
    m_model = tableModel;
    if (!proxy) proxy = new QSortFilterProxyModel(this);
    m_proxy = proxy;
    m_proxy->setSourceModel(tableModel);
    tableView->setModel(m_proxy);

    auto* header = new QHeaderView(Qt::Horizontal, tableView);
    header->setSectionsClickable(true);
    header->setHighlightSections(true);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    tableView->setHorizontalHeader(header);
    header->show();
    connect(header, &QHeaderView::customContextMenuRequested, this, &TableManipulatorWidget::customHeaderMenuRequested);
    tableView->setSortingEnabled(true);
    // The flag lives in the widget, so a setReadOnly() called before a model existed, or for the
    // previous model, holds for this one too.
    tableModel->setReadOnly(m_readOnly);
    // The limit of 250 pixels applies only to the automatic sizing: a text 900 pixels wide opens
    // at 250. The -1 then restores Qt's default maximum, so the user can drag the column wider.
    header->setMaximumSectionSize(250);
    tableView->resizeColumnsToContents();
    header->setMaximumSectionSize(-1);
    if (otherModel) hideColumnsAgain();
}

void TableManipulatorWidget::hideColumnsAgain() {
    // The columns the user hid stay hidden in a table loaded again, found by their name; those
    // it has no more are forgotten.
    std::vector<ColumnKey> kept;
    for (const ColumnKey& key : m_hiddenColumns) {
        const int column = columnOfKey(key);
        if (column < 0) continue;
        // The model is told, not the view: the view follows through the ColumnHidden signal
        // connected in setModel().
        m_model->setColumnHidden(column, true);
        kept.push_back(key);
    }
    m_hiddenColumns = std::move(kept);
}

// Gives the name by which a column is recognised after a reload and says through isVirtual whether
// it is a virtual column or one of the record. Model and record columns are counted differently,
// hence the conversion before the column list is read. The column has to be in range.
QString TableManipulatorWidget::columnName(int column, bool* isVirtual) const {
    if (const auto virtualColumn = m_model->GetVirtualColumn(column)) {
        *isVirtual = true;
        return virtualColumn->name;
    }
    *isVirtual = false;
    const auto columns = m_model->getColumns();
    return ToQString(columns->at(std::size_t(m_model->GetRecordColumnFromModelColumn(column)))->getDescription()->getName());
}

// A key consists of name, virtual flag and occurrence, so it still fits when column numbers shift.
// For record columns A, B, B the key of column 2 is B with occurrence 1, as one equal column
// stands before it. Without a model or out of range the key stays empty, which columnOfKey()
// answers with -1.
TableManipulatorWidget::ColumnKey TableManipulatorWidget::columnKey(int column) const {
    if (!m_model || column < 0 || column >= m_model->columnCount()) return {};
    ColumnKey key;
    key.name = columnName(column, &key.isVirtual);
    // Virtual columns may share a name: the key counts those of the name before it.
    for (int before = 0; before < column; ++before) {
        bool isVirtual = false;
        if (columnName(before, &isVirtual) == key.name && isVirtual == key.isVirtual) ++key.occurrence;
    }
    return key;
}

int TableManipulatorWidget::columnOfKey(const ColumnKey& key) const {
    if (!m_model || key.name.isEmpty()) return -1;
    int seen = 0;
    for (int column = 0; column < m_model->columnCount(); ++column) {
        bool isVirtual = false;
        // The count goes up only for columns whose name and flag match, since the && stops before
        // seen++ otherwise. Looking for B with occurrence 1 in A, B, B: column 1 compares 0 with 1
        // and raises seen, column 2 compares 1 with 1 and is returned.
        if (columnName(column, &isVirtual) == key.name && isVirtual == key.isVirtual && seen++ == key.occurrence) return column;
    }
    return -1;
}

// Stores the action type as text data and the column as its key in dynamic properties. The column
// number in the text is not what the handlers act on: columnOfHeaderEntry() finds the column from
// the three properties, whose names have to match in both methods.
void TableManipulatorWidget::tagHeaderEntry(QAction* entry, int type, int column) const {
    const ColumnKey key = columnKey(column);
    entry->setData(EncodeActionData(type, QString::number(column)));
    entry->setProperty("columnName", key.name);
    entry->setProperty("columnIsVirtual", key.isVirtual);
    entry->setProperty("columnOccurrence", key.occurrence);
}

// Returns -1, after a warning on the console, when the column is gone; callers have to check for
// it before they touch the model.
int TableManipulatorWidget::columnOfHeaderEntry(const QAction& entry) const {
    // The table may have been loaded again, with other columns, since the menu was made: the
    // entry acts on the column it names, wherever that is now.
    const ColumnKey key{entry.property("columnIsVirtual").toBool(), entry.property("columnName").toString(),
                        entry.property("columnOccurrence").toInt()};
    const int column = columnOfKey(key);
    if (column < 0)
        Console::SendWarning("\"" + entry.text().toStdString() + "\" dropped: the table has no column \"" +
                             key.name.toStdString() + "\" since it was loaded again.");
    return column;
}

// Translates the stored keys into model columns of the present table, in the order in which the
// user hid them. A key without a matching column is left out, so the result can be shorter than
// m_hiddenColumns.
std::vector<int> TableManipulatorWidget::getHiddenColumns() const {
    std::vector<int> columns;
    for (const ColumnKey& key : m_hiddenColumns)
        if (const int column = columnOfKey(key); column >= 0) columns.push_back(column);
    return columns;
}

void TableManipulatorWidget::setReadOnly(bool readOnly) {
    m_readOnly = readOnly;
    btn_clipboardInserter->setVisible(!readOnly);
    if (m_model) m_model->setReadOnly(readOnly);
}

ModelColumn TableManipulatorWidget::GetColumnNumber(const std::string& name) const {
    if (!m_model) throw ex::KYRRuntimeException("No model set for this view.", 1);
    return m_model->GetColumnNumber(name);
}

// Splits text such as 1:5 into the type 1 and the value 5. Exactly one colon is accepted: 1: gives
// an empty value, but an action without data or a value with a colon of its own ends in an
// exception, as does a type that is no decimal number.
std::pair<int, QString> TableManipulatorWidget::DecodeActionData(const QString& data) {
    const QStringList parts = data.split(QLatin1Char(':'), Qt::KeepEmptyParts);
    if (parts.size() != 2) throw ex::KYRRuntimeException("Can't decode action data. Invalid action data syntax.", 1);
    bool ok = false;
    const int type = parts[0].toInt(&ok, 10);
    if (!ok) throw ex::KYRRuntimeException("Can't decode action data. Action type is not valid.", 1);
    return {type, parts[1]};
}

QString TableManipulatorWidget::EncodeActionData(int type, const QString& value) {
    return QStringLiteral("%1:%2").arg(type, 0, 10).arg(value);
}

// Adds the entry for the clicked column and, if the user hid any, a submenu of the hidden ones.
// Both use action type 1 and the same label; the check mark tells them apart. The first starts
// unchecked and a hidden column's entry checked, so a click toggles either into the state the
// handler applies.
void TableManipulatorWidget::fillHeaderMenu(int column, QMenu* menu) {
    if (!menu || !m_model) return;
    const auto header = [this](int c) { return m_model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(); };
    auto* hide = menu->addAction(tr("Hide column \"%1\"").arg(header(column)));
    hide->setCheckable(true);
    hide->setChecked(false);
    tagHeaderEntry(hide, 1, column);
    const std::vector<int> hiddenColumns = getHiddenColumns();
    if (!hiddenColumns.empty()) {
        auto* hidden = menu->addMenu(tr("Hidden columns"));
        for (int c : hiddenColumns) {
            auto* show = hidden->addAction(tr("Hide column \"%1\"").arg(header(c)));
            show->setCheckable(true);
            show->setChecked(true);
            tagHeaderEntry(show, 1, c);
        }
    }
}

// Builds the menu without showing it; the caller gets null when there is no model or the click
// hits no column. The menu's triggered signal also fires for entries of its submenus, so one
// connection covers the hidden columns as well.
QMenu* TableManipulatorWidget::buildHeaderMenu(const QPoint& pos) {
    if (!m_model) return nullptr;
    // The column under the click, found in header coordinates: the header reports it for an
    // empty or scrolled table alike.
    const int viewColumn = tableView->horizontalHeader()->logicalIndexAt(pos);
    if (viewColumn < 0) return nullptr;
    const QModelIndex proxied = m_proxy->index(0, viewColumn);
    // The proxy can translate a column only through an existing row. With no rows shown, index(0,
    // viewColumn) is invalid and would map to column -1, so the view's number is used as it is.
    const int column = m_proxy->rowCount() > 0 ? m_proxy->mapToSource(proxied).column() : viewColumn;
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    fillHeaderMenu(column, menu);
    connect(menu, &QMenu::triggered, this, &TableManipulatorWidget::HeaderContextMenuTriggered);
    return menu;
}

QAction* TableManipulatorWidget::runMenu(QMenu& menu, const QPoint& globalPos) { return menu.exec(globalPos); }

void TableManipulatorWidget::customHeaderMenuRequested(QPoint pos) {
    // buildHeaderMenu() returns a menu that deletes itself on closing. The unique_ptr owns it
    // here, so that attribute is switched off before the menu runs; otherwise it would be deleted
    // twice.
    std::unique_ptr<QMenu> menu(buildHeaderMenu(pos));
    if (!menu) return;
    // The menu is made for this request and released when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose, false);
    runMenu(*menu, tableView->horizontalHeader()->mapToGlobal(pos));
}

// Handles type 1, hiding or showing a column; other types are ignored here. isChecked() is read
// after Qt has toggled the entry: clicking the unchecked entry gives true and hides the column,
// clicking a checked one in the submenu gives false and shows it.
void TableManipulatorWidget::HeaderContextMenuTriggered(QAction* triggeredAction) {
    if (!triggeredAction || !m_model) return;
    const auto [type, value] = DecodeActionData(triggeredAction->data().toString());
    (void)value;
    if (type != 1) return;
    const int column = columnOfHeaderEntry(*triggeredAction);
    if (column < 0) return;
    const bool hide = triggeredAction->isChecked();
    m_model->setColumnHidden(column, hide);
    const ColumnKey key = columnKey(column);
    // A key is stored once, so hiding a column repeatedly leaves no duplicates in the list that
    // hideColumnsAgain() works from.
    const auto it = std::find(m_hiddenColumns.begin(), m_hiddenColumns.end(), key);
    if (hide && it == m_hiddenColumns.end()) m_hiddenColumns.push_back(key);
    else if (!hide && it != m_hiddenColumns.end()) m_hiddenColumns.erase(it);
}

// Leaves m_hiddenColumns alone, so a column hidden this way is neither listed in the header menu's
// submenu nor hidden again for a later model.
void TableManipulatorWidget::setColumnHidden(int column, bool hide) {
    if (m_model) m_model->setColumnHidden(column, hide);
}

// Follows the model's ColumnHidden signal and so gets a model column. The view needs the proxy's
// column, which again takes a row to map. If the table is empty or the filter hides the model's
// row 0, the mapping has no result and the model's number is used.
void TableManipulatorWidget::setColumnHidden_view(int column, bool hide) {
    if (!m_proxy) return;
    const int viewColumn = m_proxy->rowCount() > 0 ? m_proxy->mapFromSource(m_model->index(0, column)).column() : column;
    tableView->setColumnHidden(viewColumn < 0 ? column : viewColumn, hide);
}

void TableManipulatorWidget::SortByColumn(int column, Qt::SortOrder order) { tableView->sortByColumn(column, order); }

void TableManipulatorWidget::ShowReadOnlyMessage() {
    askUser(QMessageBox::Information, this, tr("Editing without primary key"),
            tr("This table has no primary key or the primary key is not fully selected. Editing is not allowed."));
}

// The table is disabled while an asynchronous task of the model runs, so the user cannot change
// cells meanwhile. Both ends of the task, success and failure, have to enable it again.
void TableManipulatorWidget::DisableTableWidget() { tableView->setEnabled(false); }

void TableManipulatorWidget::AsyncTaskFailed(AsyncConnection*, const std::string& message) {
    tableView->setEnabled(true);
    if (!message.empty()) Console::SendError(message);
    // The rows the job did not write keep their edits: the bar comes back so that they can be
    // applied again or discarded.
    if (HasUnappliedEdits(m_model)) QMetaObject::invokeMethod(applyWidget, "ShowWidget");
}

void TableManipulatorWidget::AsyncTaskSucceded(AsyncConnection*, const std::string& message) {
    tableView->setEnabled(true);
    if (!message.empty()) Console::Send(message);
}

// Opens the visible record columns in a grid for pasting. Rows come straight from the model, so
// the dialog shows them in the model's order and includes those the filter hides. Accepted cells
// go back through setData() under the edit role, like edits typed in the table.
void TableManipulatorWidget::ModifyByClipboardInserter() {
    if (!m_model) return;
    ClipboardInserterDialog dialog(this, true);
    ClipboardInserterWidget* inserter = dialog.getMainWidget();
    std::vector<int> visible;  // model columns offered, in order
    std::vector<int> keys;
    const auto columns = m_model->getColumns();
    // The lists visible and keys grow together: entry j of both belongs to the same column, once
    // as model column and once as the dialog's key for it. Virtual columns do not appear, since
    // the loop runs over record columns.
    for (std::size_t rc = 0; rc < columns->size(); ++rc) {
        const auto& column = columns->at(rc);
        if (column->isHidden()) continue;
        visible.push_back(m_model->GetModelColumnFromRecordColumn(int(rc)));
        keys.push_back(inserter->addInterpretation(ToQString(column->getDescription()->getName()),
                                                   column->getDescription()->isNotNull()));
    }
    inserter->refreshInterpretations();
    for (std::size_t i = 0; i < keys.size(); ++i) inserter->ChangeInterpretation(int(i), keys[i]);
    // Row numbers are the only link between dialog and model. Sorting in the dialog would move
    // texts to other records when they are written back.
    inserter->setSortingEnabled(false);
    for (int row = 0; row < m_model->rowCount(); ++row)
        for (std::size_t j = 0; j < visible.size(); ++j)
            inserter->setCellText(row, int(j), m_model->index(row, visible[j]).data(Qt::DisplayRole).toString());
    // The rows and columns edited are those of the model shown when the dialog opened: a table
    // loaded again meanwhile (another model, perhaps other columns) keeps its own values.
    const QPointer<TableModel> shown(m_model);
    if (execDialog(dialog) != QDialog::Accepted) return;
    if (!shown || shown != m_model) {
        Console::SendWarning("The edit of the table's cells is dropped: the table was loaded again meanwhile.");
        return;
    }
    // Only rows present on both sides are written: with eight rows in the dialog and five in the
    // model, five are written and the rest is dropped. Model rows beyond the dialog's last one
    // keep their values.
    for (int row = 0; row < inserter->rowCount() && row < m_model->rowCount(); ++row)
        for (std::size_t k = 0; k < visible.size(); ++k)
            m_model->setData(m_model->index(row, visible[k]), inserter->getCellText(row, keys[k]), Qt::EditRole);
}

// ---- dialog -----------------------------------------------------------------------------------

TableManipulatorDialog::TableManipulatorDialog(QWidget* parent, const TableModel::ClientRecordListPtr& records)
    : KYRDialog(parent, DefaultButtons, true) {
    setWindowTitle(tr("Edit Table Values"));
    m_widget = new TableManipulatorWidget(this);
    SetContentWidget(m_widget);
    m_widget->setModel(new TableModel(records, this, false), nullptr);
}

// A null model or a missing record list counts as having no edits, and null records in the list
// are skipped.
bool HasUnappliedEdits(const TableModel* model) {
    const auto records = model ? model->getRecords() : RecordListPtr();
    return records && std::any_of(records->begin(), records->end(),
                                  [](const auto& record) { return record && record->isModified(); });
}

// Calls settled once, with true after a successful write and false after a failed one. It has to
// be set up before ApplyChanges() is called, as accept() does, or an early signal would be missed.
// Whichever signal arrives first cuts both connections, so a later apply does not call the old
// function again.
void WhenApplied(QObject* context, TableModel* model, std::function<void(bool written)> settled) {
    // The connections exist only after connect() returns, but the lambda is needed as its
    // argument. The shared pair lets the lambda find them later and lives as long as a copy of the
    // lambda does.
    auto ends = std::make_shared<std::pair<QMetaObject::Connection, QMetaObject::Connection>>();
    QPointer<QObject> alive(context);
    const auto settle = [alive, ends, settled = std::move(settled)](bool written) {
        QObject::disconnect(ends->first);
        QObject::disconnect(ends->second);
        // The model that sends the signal may go with the dialog that closes: settled afterwards.
        if (alive) QMetaObject::invokeMethod(alive.data(), [settled, written] { settled(written); }, Qt::QueuedConnection);
    };
    ends->first = QObject::connect(model, &TableModel::AsyncTaskSucceded, context, [settle] { settle(true); },
                                   Qt::DirectConnection);
    ends->second = QObject::connect(model, &TableModel::AsyncTaskFailed, context, [settle] { settle(false); },
                                    Qt::DirectConnection);
}

// Ends the dialog at once if nothing is modified; otherwise it stays open until the write is
// reported. m_applying makes further clicks on OK do nothing meanwhile, and a failed write clears
// it so that the user can try again.
void TableManipulatorDialog::accept() {
    if (m_applying) return;
    auto* model = m_widget->getModel();
    if (!HasUnappliedEdits(model)) {
        if (model) model->ApplyChanges();
        done(1);
        return;
    }
    // Closed once the edits are written; a failed write keeps them here with the apply bar.
    m_applying = true;
    WhenApplied(this, model, [this](bool written) {
        m_applying = false;
        if (written) done(1);
    });
    model->ApplyChanges();
}

void TableManipulatorDialog::reject() {
    // The write that OK started reads the rows: they are not reset under it.
    if (m_applying) return;
    if (auto* model = m_widget->getModel()) model->DiscardChanges();
    done(0);
}

// ---- feature table ----------------------------------------------------------------------------

FeatureClassManipulatorWidget::FeatureClassManipulatorWidget(QWidget* parent) : TableManipulatorWidget(parent) {
    // Whole rows are selected because selectedRows() reports only rows selected in full;
    // getHighlightedFeatures() and the selection commands rely on it.
    tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tableView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tableView, &QTableView::customContextMenuRequested, this, &FeatureClassManipulatorWidget::showContextMenuOnTable);
    createActions();
    registerTypes();
}

// m_filterState is a member and dies right after this body ends, while the proxy is a child object
// that QObject deletes later. In between the proxy must not hold a pointer to freed state.
FeatureClassManipulatorWidget::~FeatureClassManipulatorWidget() {
    // The proxy refers to the filter state: detach it before the state goes.
    if (auto* proxy = qobject_cast<FeatureSortFilterProxyModel*>(m_proxy)) proxy->setFilterState(nullptr, false);
}

// Makes the row menu's actions once, as children of the widget. buildRowMenu() only picks from
// them and sets their enabled state, so an action's state carries over from one menu to the next.
void FeatureClassManipulatorWidget::createActions() {
    const auto make = [this](const QString& text, const QString& tip, const char* icon, auto handler) {
        auto* action = new QAction(text, this);
        action->setStatusTip(tip);
        if (icon) action->setIcon(QIcon(QStringLiteral(":/images/resources/") + QString::fromLatin1(icon)));
        connect(action, &QAction::triggered, this, handler);
        return action;
    };
    actShowCommits = make(tr("Show logs (commit history) ..."), tr("Shows the log history for the current feature."), "commits.png",
                          &FeatureClassManipulatorWidget::onShowCurrentCommitHistory);
    actUnlock = make(tr("Return lock"), tr("Unlocks the current Feature."), "lock_open.png",
                     &FeatureClassManipulatorWidget::onUnlockCurrent);
    actDelete = make(tr("Delete"), tr("Deletes the current Feature."), "bullet_delete.png",
                     &FeatureClassManipulatorWidget::onDeleteCurrent);
    actDeleteSelection = make(tr("Delete highlighted Features"), tr("Deletes the highlighted Features."), "bullet_delete.png",
                              &FeatureClassManipulatorWidget::onDeleteSelection);
    actRemoveLocks = make(tr("Force remove all locks [admin only]"), tr("Removes all lock from the current Feature."),
                          "lock_open_admin.png", &FeatureClassManipulatorWidget::onRemoveLocksCurrent);
    actRemoveLocksSelection = make(tr("Force remove all locks from highlighted Features [admin only]"),
                                   tr("Removes all locks from the highlighted Features."), "lock_open_admin.png",
                                   &FeatureClassManipulatorWidget::onRemoveLocksSelection);
    actAddAllToSelection = make(tr("Add all to global selection"), tr("Adds all Features to global selection"), "select_all.png",
                                &FeatureClassManipulatorWidget::addAllToGlobalSelection);
    actRemoveAllFromSelection = make(tr("Remove all from global selection"), tr("Removes all Features from global selection"),
                                     "select_clear.png", &FeatureClassManipulatorWidget::removeAllFromGlobalSelection);
    actAddHighlightedToSelection = make(tr("Add highlighted to global selection"), tr("Adds highlighted Features to global selection"),
                                        "select_all.png", &FeatureClassManipulatorWidget::addHighlightedToGlobalSelection);
    actRemoveHighlightedFromSelection =
        make(tr("Remove highlighted from global selection"), tr("Removes highlighted Features from global selection"),
             "select_clear.png", &FeatureClassManipulatorWidget::removeHighlightedFromGlobalSelection);
    actUploadHullSelection = make(tr("Upload Hull for highlighted Features"), tr("Upload a Hull for the highlighted Features."),
                                  nullptr, &FeatureClassManipulatorWidget::onUploadGeometryHullSelection);
    actComputeHullSelection = make(tr("Calculate Hull for highlighted Features"),
                                   tr("Calculates the Hull for the highlighted Features."), nullptr,
                                   &FeatureClassManipulatorWidget::onCreateGeometryHullSelection);
    actDeleteHullSelection = make(tr("Delete Hull for highlighted Features"), tr("Deletes the Hull for the highlighted Features."),
                                  nullptr, &FeatureClassManipulatorWidget::onDeletedGeometryHullSelection);
    actUploadHull = make(tr("Upload Hull"), tr("Upload a hull for the current Feature."), nullptr,
                         &FeatureClassManipulatorWidget::onUploadGeometryHullCurrent);
    actComputeHull = make(tr("Calculate Hull"), tr("Calculate a hull of the current Feature."), nullptr,
                          &FeatureClassManipulatorWidget::onCreateGeometryHullCurrent);
    actDeleteHull = make(tr("Delete Hull"), tr("Delete the hull of the current Feature."), nullptr,
                         &FeatureClassManipulatorWidget::onDeleteGeometryHullCurrent);
    actUploadTexture = make(tr("Upload Texture"), tr("Upload a texture for the current Feature."), nullptr, &FeatureClassManipulatorWidget::onUploadTextureCurrent);
    actDownloadTexture = make(tr("Download Texture"), tr("Download texture of the current Feature."), nullptr, &FeatureClassManipulatorWidget::onDownloadTextureCurrent);
    actShowValueHistory = make(tr("Show object property value history ..."),
                               tr("Shows the object property value history for the current feature."), "commits.png",
                               &FeatureClassManipulatorWidget::onShowObjectPropertyValueHistory);
    actChildFeatures = make(tr("Child Features ..."), tr("Shows child features for the current feature."),
                            "browse_feature_class.png", &FeatureClassManipulatorWidget::onShowChildFeaturesCurrent);
    actUploadImage = make(tr("Upload Image"), tr("Upload an image for the current Feature."), nullptr,
                          &FeatureClassManipulatorWidget::onUploadImageCurrent);
    actDownloadImage = make(tr("Download Image"), tr("Download the image of the current Feature."), nullptr,
                            &FeatureClassManipulatorWidget::onDownloadImageCurrent);
    actSimplexCsv = make(tr("Get Simplex Property Values as CSV ... "), tr("Download simplex property values as CSV file."),
                         "database_save.png", &FeatureClassManipulatorWidget::getSimplexPropertyValues);
    actEditClass = make(tr("Edit Feature Class ... "), tr("Editing the Feature Class."), "pencil.png", &FeatureClassManipulatorWidget::editClass);
    // The theme entry keeps the label of the theme that is current now.
    DynamicColorScalePtr theme;
    // The lookup may throw or give null; then no theme action is made, and buildRowMenu() tests
    // for that before adding it.
    try {
        theme = Catalog::getInstance()->getCurrentTheme();
    } catch (const std::exception&) {
        // no themes loaded: no theme entry
    }
    if (theme)
        actEditTheme = make(tr("Edit Theme %1 ... ").arg(QString::fromLocal8Bit(theme->getLabel().c_str())),
                            tr("Editing the current Theme."), "pencil.png", &FeatureClassManipulatorWidget::editCurrentTheme);
    actChangeAttributes = make(tr("Change Attribute Values for highlighted Features..."),
                               tr("Change Attribute Values for highlighted Features."), nullptr, [this] { changeAttributeValues(); });
}

// The row menu's handlers: each tells the window what the user asked for.
void FeatureClassManipulatorWidget::onShowCurrentCommitHistory() { emit ShowCommitsTriggered(getCurrentFeature()); }
void FeatureClassManipulatorWidget::onUnlockCurrent() { emit UnlockTriggered(getCurrentFeature()); }
// Single and multiple deletion use one signal: the current feature is wrapped in a list of one,
// which is empty when no row is current.
void FeatureClassManipulatorWidget::onDeleteCurrent() { emit DeleteTriggered(currentAsList()); }
void FeatureClassManipulatorWidget::onDeleteSelection() { emit DeleteTriggered(getHighlightedFeatures()); }
void FeatureClassManipulatorWidget::onRemoveLocksCurrent() { emit RemoveLocksTriggered(currentAsList()); }
void FeatureClassManipulatorWidget::onRemoveLocksSelection() { emit RemoveLocksTriggered(getHighlightedFeatures()); }
void FeatureClassManipulatorWidget::addAllToGlobalSelection() { setGlobalSelection(true, true); }
void FeatureClassManipulatorWidget::removeAllFromGlobalSelection() { setGlobalSelection(true, false); }
void FeatureClassManipulatorWidget::addHighlightedToGlobalSelection() { setGlobalSelection(false, true); }
void FeatureClassManipulatorWidget::removeHighlightedFromGlobalSelection() { setGlobalSelection(false, false); }
void FeatureClassManipulatorWidget::onUploadGeometryHullSelection() { emit UploadHullTriggered(getHighlightedFeatures()); }
void FeatureClassManipulatorWidget::onCreateGeometryHullSelection() { emit ComputeHullTriggered(getHighlightedFeatures()); }
void FeatureClassManipulatorWidget::onDeletedGeometryHullSelection() { emit DeleteHullTriggered(getHighlightedFeatures()); }
void FeatureClassManipulatorWidget::onUploadGeometryHullCurrent() { emit UploadHullTriggered(currentAsList()); }
void FeatureClassManipulatorWidget::onCreateGeometryHullCurrent() { emit ComputeHullTriggered(currentAsList()); }
void FeatureClassManipulatorWidget::onDeleteGeometryHullCurrent() { emit DeleteHullTriggered(currentAsList()); }
void FeatureClassManipulatorWidget::onShowObjectPropertyValueHistory() {
    emit ShowObjectPropertyValueHistoryTriggered(getCurrentFeature(), m_subFeatureKind);
}
void FeatureClassManipulatorWidget::onShowChildFeaturesCurrent() { emit ShowChildFeaturesTriggered(getCurrentFeature()); }
void FeatureClassManipulatorWidget::onUploadImageCurrent() { emit UploadImageTriggered(getCurrentFeature()); }
void FeatureClassManipulatorWidget::onDownloadImageCurrent() { emit DownloadImageTriggered(getCurrentFeature()); }
void FeatureClassManipulatorWidget::onUploadTextureCurrent() {
    // Sends a copy, so the receiver can keep or change the description apart from the model's;
    // without a current feature no signal is sent.
    if (auto f = getCurrentFeature()) emit UploadTextureTriggered(boost::make_shared<FeatureDesc>(*f));
}
void FeatureClassManipulatorWidget::onDownloadTextureCurrent() {
    if (auto f = getCurrentFeature()) emit DownloadTextureTriggered(boost::make_shared<FeatureDesc>(*f));
}

namespace {
// One opener serves all widgets. As a function-local static it is made on first use, so it can be
// set early without depending on the order of static initialization.
FeatureClassManipulatorWidget::ClassEditorOpener& classEditorOpener() {
    static FeatureClassManipulatorWidget::ClassEditorOpener opener;
    return opener;
}
}  // namespace

void FeatureClassManipulatorWidget::setClassEditorOpener(ClassEditorOpener opener) {
    classEditorOpener() = std::move(opener);
}

// Works without an opener too: the editor step is skipped, but the signal and the reload still
// follow. The new table arrives through the callback of the reload's task.
void FeatureClassManipulatorWidget::editClass() {
    if (!m_featureModel) return;
    const auto featureClass = m_featureModel->GetFeatureClassDesc();
    if (!featureClass) return;
    if (const auto& open = classEditorOpener()) open(this, *featureClass);
    // Whatever the editor did, the table shows the class as the server has it now.
    emit currentClassModfied();
    refreshFeatureClassData();
}

// The theme is asked for again at the click, because the current one may have changed since the
// menu entry got its label. A failed lookup is treated like having no theme.
void FeatureClassManipulatorWidget::editCurrentTheme() {
    DynamicColorScalePtr theme;
    try {
        theme = Catalog::getInstance()->getCurrentTheme();
    } catch (const std::exception&) {
    }
    if (!theme) {
        Console::SendDebug("Can not edit default theme.");
        return;
    }
    EditColorScalesDialog dialog(this);
    dialog.getMainWidget()->setColorScale(theme);
    if (execDialog(dialog) != QDialog::Accepted) return;
    const auto edited = dialog.getMainWidget()->getColorScale();
    if (!edited) return;
    // The themes are listed again over the themes model's connection.
    const auto themes = Catalog::getInstance()->getThemesModel();
    storeEditedTheme(
        this, [this] { return this; }, edited, themes ? themes->connection() : NetworkPtr(),
        [this] { emit currentThemeEdited(); });
}

// Rejects a null model or one of another type before anything is rewired, so the table in place
// stays whole. The delegate is bound to one model and is therefore made anew with each.
void FeatureClassManipulatorWidget::setModel(TableModel* tableModel, QSortFilterProxyModel* proxy) {
    auto* featureModel = dynamic_cast<FeatureClassModel*>(tableModel);
    if (!featureModel) throw ex::KYRRuntimeException("parameter tableModel is not inherit from a FeatureClassModel", 1);
    TableManipulatorWidget::setModel(tableModel, proxy);
    tableView->setItemDelegate(new FeatureClassManipulatorDelegate(featureModel, this));
}

namespace {
/// Whether the current user may change the features of the class: the data tree's model knows
/// the user's right on each listed class; a class it does not list is left to the server to judge.
bool userMayWrite(Id featureClassId) {
    // An exception or a missing tree model is treated like a class that is not listed and gives
    // true.
    try {
        if (auto* model = Catalog::getInstance()->getFeatureModel()) return model->isFeatureClassWritable(featureClassId);
    } catch (const std::exception&) {
    }
    return true;
}
}  // namespace

// Replaces the whole table: model, filter state and proxy are built new for the data, then
// connected by setModel(). Sorting, column order and default hiding come after that call because
// they act on the new view and header. The former model is not deleted here;
// refreshFeatureClassData() disposes of it after the swap.
void FeatureClassManipulatorWidget::setFeatureClassData(const FeatureClassModelData& data) {
    const bool childTable = bool(data.parentFeature);
    auto* model = new FeatureClassModel(data, this);
    QStringList columns{QStringLiteral("<none>")};
    for (const auto& [name, property] : model->GetObjectProperties()) {
        (void)property;
        static const std::set<std::string> fixed{"color_red", "color_green", "color_blue",   "style_transparency",
                                                 "id",        "oname",       "model_feature", "m_subfeature_kind"};
        if (!fixed.count(name)) columns << ToQString(name);
    }
    const auto checked = [](std::initializer_list<const char*> texts) {
        FilterList list;
        for (const char* t : texts) list.push_back({QString::fromLatin1(t), true});
        return list;
    };
    auto* proxy = new FeatureSortFilterProxyModel(this);
    // The old proxy lets go of the old state before that is freed.
    if (auto* old = qobject_cast<FeatureSortFilterProxyModel*>(m_proxy)) old->setFilterState(nullptr, false);
    m_filterState = std::make_unique<FeatureFilterState>(QString(), checked({"free", "locked", "locked partly"}),
                                                         checked({"yes", "no", "projected"}), columns);
    // The proxy gets a raw pointer while m_filterState keeps ownership, so the proxy has to be
    // detached before the state is replaced or destroyed.
    proxy->setFilterState(m_filterState.get(), !childTable);
    proxy->setSortCaseSensitivity(Catalog::getInstance()->getSortCaseSensitivity());
    m_featureModel = model;
    const auto detailed = model->GetFeatureClassDetailedDesc();
    // Either reason is enough: a protected class or a user without write access. The flag is set
    // before setModel(), which hands it to the new model.
    m_readOnly = detailed->getIsProtected() || !userMayWrite(detailed->getId());
    setModel(model, proxy);
    // Each of the three steps has its own try block: a class without the column still gets its
    // table, and one failure does not stop the next step.
    try {
        SortByColumn(model->GetColumnNumber("ONAME"), Qt::AscendingOrder);
    } catch (const std::exception&) {
        Console::SendDebug("Can't sort by column ONAME.");
    }
    try {
        auto* header = tableView->horizontalHeader();
        // moveSection() takes positions on screen, so the logical column is converted first. If
        // the select column is 0, ONAME lands at position 1, right behind it.
        header->moveSection(header->visualIndex(model->GetColumnNumber("ONAME")), model->GetSelectColumnNo() + 1);
    } catch (const std::exception&) {
        Console::SendDebug("Can't move ONAME as first column.");
    }
    try {
        // GetColumnNumber() gives a model column, but the read-only mark is set by record column,
        // hence the conversion.
        model->setReadOnlyForColumn(model->GetRecordColumnFromModelColumn(model->GetColumnNumber("m_subfeature_kind")), true);
    } catch (const std::exception&) {
    }
    setDefaultColumnsHidden(true);
    btn_clipboardInserter->hide();
}

// Keeps all child tables so that setSubFeatureKind() can switch between them without loading
// again. A set m_childTables also makes buildRowMenu() leave out the child features entry. The
// kind is stored last: on a refresh the argument refers to m_subFeatureKind itself.
void FeatureClassManipulatorWidget::setChildFeatureTables(const ChildFeatureTables& tables, const std::string& kind) {
    m_childTables = tables;
    setFeatureClassData((*m_childTables)[kind]);
    m_subFeatureKind = kind;
}

void FeatureClassManipulatorWidget::setSubFeatureKind(const std::string& kind) {
    if (!m_childTables) return;
    setFeatureClassData((*m_childTables)[kind]);
    m_subFeatureKind = kind;
}

// Works by name because column positions differ between classes. The first name that is not found
// ends the loop and leaves the names after it as they were. m_subfeature_kind stands last, so a
// table without it still has the others handled.
void FeatureClassManipulatorWidget::setDefaultColumnsHidden(bool hidden) {
    if (!m_featureModel) return;
    const std::string geometry = m_featureModel->GetFeatureClassDesc()->getGeometryColumn()->getName();
    for (const std::string& name : {std::string("STYLE_TRANSPARENCY"), std::string("COLOR_RED"), std::string("COLOR_GREEN"),
                                    std::string("COLOR_BLUE"), geometry, std::string("m_subfeature_kind")}) {
        try {
            m_featureModel->setColumnHidden(m_featureModel->GetColumnNumber(name), hidden);
        } catch (const std::exception&) {
            Console::SendDebug("FeatureClassManipulatorWidget::setDefaultColumnsHidden(): Default columns aren't found in feature class.");
            return;
        }
    }
}

void FeatureClassManipulatorWidget::reapplyFilter() {
    if (auto* proxy = qobject_cast<FeatureSortFilterProxyModel*>(m_proxy)) proxy->filterStateChanged();
}

// Loads the class again in a task and swaps the table in the callback. A parent feature marks a
// child table, which is rebuilt with all its kinds and opened at the one shown before; other
// classes get one table.
void FeatureClassManipulatorWidget::refreshFeatureClassData() {
    if (!m_featureModel) return;
    const auto parent = m_featureModel->getParentFeature();
    const auto featureClass = m_featureModel->GetFeatureClassDesc();
    // The class description is taken here, in the GUI thread, where the data tree's cache lives;
    // the job gets it as a value.
    const auto detailed = m_featureModel->GetFeatureClassDetailedDesc();
    RunFeatureTableTask(
        this, tr("Refreshing feature class data"), featureClass ? *featureClass : FeatureClassDesc(), parent, detailed,
        [this, parent](LoadedFeatureTables& loaded) {
            // Read in the callback, not before the task: another reload may have changed the model
            // meanwhile. deleteLater() puts off freeing the old model until control is back in the
            // event loop, so code still using it further up the call stack can finish.
            FeatureClassModel* previous = m_featureModel;
            if (parent) setChildFeatureTables(loaded.children, m_subFeatureKind);
            else setFeatureClassData(loaded.table);
            if (previous && previous != m_featureModel) previous->deleteLater();
            emit refreshed();
        });
}

// Extends the general menu by type 4, value history, and type 3, class editing. History is offered
// only for columns that are not virtual, and a read-only table shows the class entry disabled.
void FeatureClassManipulatorWidget::fillHeaderMenu(int column, QMenu* menu) {
    TableManipulatorWidget::fillHeaderMenu(column, menu);
    if (!menu || !m_model) return;
    if (!m_model->isVirtualColumn(column)) {
        auto* history = menu->addAction(QIcon(QStringLiteral(":/images/resources/commits.png")),
                                        tr("Show object property value history for \"%1\" ...")
                                            .arg(m_model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString()));
        history->setStatusTip(tr("Shows the object property value history for the current object property."));
        tagHeaderEntry(history, 4, column);
    }
    auto* change = menu->addAction(QIcon(QStringLiteral(":/images/resources/pencil.png")), tr("Change column(s) ... "));
    tagHeaderEntry(change, 3, column);
    change->setEnabled(!m_readOnly);
}

// Types 4 and 3 end here; anything else, such as 1 for hiding, goes on to the base class. Type 3
// edits the class as a whole, so its column is not looked up, while type 4 is dropped if its
// column has gone.
void FeatureClassManipulatorWidget::HeaderContextMenuTriggered(QAction* triggeredAction) {
    if (!triggeredAction) return;
    const auto [type, value] = DecodeActionData(triggeredAction->data().toString());
    (void)value;
    if (type == 4) {
        if (const int column = columnOfHeaderEntry(*triggeredAction); column >= 0) showColumnValueHistory(column);
        return;
    }
    if (type == 3) {
        editClass();
        return;
    }
    TableManipulatorWidget::HeaderContextMenuTriggered(triggeredAction);
}

void FeatureClassManipulatorWidget::runHistoryDialog(KYRDialog& dialog) { execDialog(dialog); }

// Reads the history of one property for all features of the table in a server call, then shows it
// in a dialog. Request and answer are two separate functions that share the result and the error
// text through shared pointers, which keep both alive until the last function is released.
void FeatureClassManipulatorWidget::showColumnValueHistory(int column) {
    if (!m_featureModel) return;
    const auto property = m_featureModel->GetPropertyDesc(column);
    if (!property) return;
    auto history = boost::make_shared<VersionedObjectPropertyValueListPtr>();
    auto error = boost::make_shared<std::string>();
    // The server keeps the history per feature: the job asks for each feature of the table.
    std::vector<Id> geometryIds;
    for (const auto& feature : m_featureModel->GetFeatureDescs())
        if (feature) geometryIds.push_back(feature->getGeometryId());
    // The request captures values and shared pointers but not the widget: it must not touch the
    // table's model, whose ids were copied above for that purpose.
    callServerThen(
        this, tr("Show Object Property Value History"),
        [property, geometryIds, history, error] {
            try {
                auto connection = Catalog::getInstance()->getMainConnection();
                *history = makeList<VersionedObjectPropertyValue>();
                // Results are appended feature by feature, so three features with two versions
                // each give six entries. An exception skips the features left and fills the error
                // text; the answer then shows a message instead of the partial list.
                for (const Id geometryId : geometryIds) {
                    const auto versions = connection->ListObjectPropertyValueHistory(*property, geometryId);
                    if (versions) (*history)->insert((*history)->end(), versions->begin(), versions->end());
                }
            } catch (const ex::KYRRuntimeException& e) {
                *error = e.what();
            } catch (...) {
                *error = "Unknown Error";
            }
        },
        [this, property, history, error](const ServerAnswer& answer) {
            // A stopped read shows no history (an empty one would say the column has none).
            if (answer.stopped) {
                Console::Send("Show Object Property Value History cancelled.");
                return;
            }
            // Stopping is tested before this, since an interrupted request may have left an error
            // text as well.
            if (!error->empty()) {
                askUser(QMessageBox::Critical, this, tr("Error during request of object property value history"),
                        QString::fromStdString(*error));
                return;
            }
            QHash<Id, QString> owners, properties, features;
            if (const auto list = Catalog::getInstance()->getCompleteOwnerList())
                for (const auto& owner : *list)
                    if (owner) owners[owner->getId()] = ToQString(owner->getName());
            std::string name = property->getName();
            // The three colour parts and the transparency appear under one common name in the
            // history.
            if (name == "color_red" || name == "color_green" || name == "color_blue" || name == "style_transparency")
                name = "color";
            properties[property->getId()] = ToQString(name);
            for (const auto& feature : m_featureModel->GetFeatureDescs())
                if (feature) {
                    // The history names features by geometry id.
                    features[feature->getId()] = ToQString(feature->getName());
                    features[feature->getGeometryId()] = ToQString(feature->getName());
                }
            KYRDialog dialog(this, KYRDialog::CloseButton, false);
            dialog.setWindowTitle(tr("Object Property Value History"));
            auto* widget = new VersionedObjectPropertyWidget();
            auto* model = new VersionedObjectPropertyModel(widget);
            std::vector<VersionedObjectPropertyValue> values;
            if (*history)
                for (const auto& entry : **history)
                    if (entry) values.push_back(*entry);
            model->setValues(std::move(values), owners, properties, features);
            auto* proxy = new QSortFilterProxyModel(widget);
            proxy->setSortCaseSensitivity(Catalog::getInstance()->getSortCaseSensitivity());
            proxy->setSourceModel(model);
            widget->setModel(proxy);
            widget->hideColumn(2);
            dialog.SetContentWidget(widget);
            runHistoryDialog(dialog);
        },
        ServerCallOptions{.blocking = true});
}

// Turns the view's index into one of the source model, which the model's methods expect. No
// current row gives an invalid index, and getCurrentFeature() then an empty pointer.
QModelIndex FeatureClassManipulatorWidget::getCurrentIndex() const {
    const QModelIndex current = tableView->currentIndex();
    if (!current.isValid()) return {};
    return m_proxy ? m_proxy->mapToSource(current) : current;
}

FeatureDescPtr FeatureClassManipulatorWidget::getCurrentFeature() const {
    const QModelIndex index = getCurrentIndex();
    if (!index.isValid() || !m_featureModel) return {};
    return m_featureModel->GetDesc(index);
}

// Returns a list in any case, empty when there is no model, selection or column. The features are
// copies owned by the ptr_vector, so jobs and receivers can keep the list while the table is
// changed or loaded again.
FeatureDescListPtr FeatureClassManipulatorWidget::getHighlightedFeatures() const {
    auto list = boost::make_shared<boost::ptr_vector<FeatureDesc>>();
    if (!m_featureModel || !tableView->selectionModel() || m_featureModel->columnCount() == 0) return list;
    for (const QModelIndex& row : tableView->selectionModel()->selectedRows(m_featureModel->GetSelectColumnNo())) {
        const QModelIndex source = m_proxy ? m_proxy->mapToSource(row) : row;
        if (auto feature = m_featureModel->GetDesc(source)) list->push_back(new FeatureDesc(*feature));
    }
    return list;
}

FeatureDescListPtr FeatureClassManipulatorWidget::currentAsList() const {
    auto list = boost::make_shared<boost::ptr_vector<FeatureDesc>>();
    if (auto feature = getCurrentFeature()) list->push_back(new FeatureDesc(*feature));
    return list;
}

// Ticks or clears the select column. For all rows the source model is walked directly: with 100
// rows and 10 let through by the filter, all 100 change. Highlighted rows come from the view and
// need mapping first.
void FeatureClassManipulatorWidget::setGlobalSelection(bool all, bool selected) {
    if (!m_featureModel || m_featureModel->columnCount() == 0) return;
    const int select = m_featureModel->GetSelectColumnNo();
    if (all) {
        // Every row, also the ones the filter hides.
        for (int row = 0; row < m_featureModel->rowCount(); ++row)
            m_featureModel->setSelect(m_featureModel->index(row, select), selected);
        return;
    }
    for (const QModelIndex& row : tableView->selectionModel()->selectedRows(select))
        m_featureModel->setSelect(m_proxy ? m_proxy->mapToSource(row) : row, selected);
}

// Builds the row menu from the shared actions, in one form for a single highlighted feature and
// another for several. Null means there is nothing to offer: the click missed a row, or nothing is
// highlighted or current. The menu does not own the shared actions, so deleting it leaves them for
// the next one.
QMenu* FeatureClassManipulatorWidget::buildRowMenu(const QPoint& pos) {
    if (!tableView->indexAt(pos).isValid() || !m_featureModel) return nullptr;
    const auto highlighted = getHighlightedFeatures();
    if (highlighted->empty()) return nullptr;
    const auto current = getCurrentFeature();
    if (!current) return nullptr;
    const auto detailed = m_featureModel->GetFeatureClassDetailedDesc();
    const auto type = detailed->getGeomtype();
    const auto& tags = detailed->getTags();
    using GT = Geometry::GeometryTypes;
    // Child tables get no further child entry; otherwise a shapefile collection or a profile has
    // one.
    const bool childFeatures = !m_childTables && (tags.count(FeatureClassTag::ShapefileCollection) || type == GT::Profile);
    // These four geometry types have no hull entries; any other type does.
    const bool hulls = !(type == GT::PointSet || type == GT::MultiLine || type == GT::Profile || type == GT::Segy2D);
    auto* menu = new QMenu(this);
    const auto title = [menu](const QString& text) {
        auto* entry = menu->addAction(text);
        QFont font = entry->font();
        font.setWeight(75);
        entry->setFont(font);
        entry->setEnabled(false);
    };
    // These actions keep their state from the last menu, so they are enabled again before the
    // rules below switch some off. Without this an action disabled for one feature would stay so
    // for the next.
    for (QAction* a : {actDelete, actDeleteSelection, actUnlock, actUploadHull, actComputeHull, actDeleteHull,
                       actUploadHullSelection, actComputeHullSelection, actDeleteHullSelection, actUploadTexture,
                       actRemoveLocks, actRemoveLocksSelection, actDownloadTexture, actUploadImage, actDownloadImage})
        a->setEnabled(true);
    if (highlighted->size() == 1) {
        QString name = ToQString(current->getName());
        // Long names are cut: 30 characters become the first 25 and three dots, while a name of 25
        // stays whole.
        if (name.size() > 25) name = name.left(25) + QStringLiteral("...");
        title(tr("For current (%1)").arg(name));
        if (childFeatures) menu->addAction(actChildFeatures);
        menu->addActions({actShowCommits, actShowValueHistory, actUnlock, actDelete, actRemoveLocks});
        const bool unlocked = current->getLockState() == LOCK_NONE;
        actUnlock->setEnabled(!unlocked);
        actRemoveLocks->setEnabled(!unlocked);
        if (hulls) {
            menu->addActions({actUploadHull, actComputeHull, actDeleteHull});
            // The hull state as the model holds it for the feature (1: it has one).
            const bool has = m_featureModel->GetHullStatus(long(current->getGeometryId())) == 1;
            // Upload and calculation are offered only while there is no hull, deletion only when
            // there is one.
            actUploadHull->setEnabled(!has);
            actComputeHull->setEnabled(!has);
            actDeleteHull->setEnabled(has);
        }
        if (tags.count(FeatureClassTag::TexturedGeometry)) {
            menu->addActions({actUploadTexture, actDownloadTexture});
            actDownloadTexture->setEnabled(current->getTextureState() == 1);
        }
        // Image entries need a profile's child table whose shown kind allows image data.
        // m_subFeatureKind is set only together with child tables, so an ordinary profile table is
        // ruled out by the empty name.
        if (type == GT::Profile && !m_subFeatureKind.empty())
            for (const auto& kind : detailed->getSubfeatureKinds())
                if (kind && kind->getName() == m_subFeatureKind && kind->allowsImageData()) {
                    menu->addActions({actUploadImage, actDownloadImage});
                    actDownloadImage->setEnabled(current->getTextureState() == 1);
                }
        menu->addSeparator();
        menu->addActions({actAddAllToSelection, actRemoveAllFromSelection});
    } else {
        title(tr("For highlighted features (%1 items)").arg(highlighted->size()));
        menu->addActions({actDeleteSelection, actRemoveLocksSelection, actSimplexCsv, actChangeAttributes});
        actSimplexCsv->setEnabled(!detailed->getSimplexProperties().empty());
        actChangeAttributes->setEnabled(true);
        if (hulls) menu->addActions({actUploadHullSelection, actComputeHullSelection, actDeleteHullSelection});
        bool anyLocked = false;
        // One locked feature among the highlighted ones is enough to enable the removal.
        for (const auto& f : *highlighted) anyLocked = anyLocked || f.getLockState() != LOCK_NONE;
        actRemoveLocksSelection->setEnabled(anyLocked);
        menu->addSeparator();
        menu->addActions({actAddHighlightedToSelection, actRemoveHighlightedFromSelection});
    }
    menu->addSeparator();
    menu->addAction(actEditClass);
    actEditClass->setEnabled(true);
    if (actEditTheme) menu->addAction(actEditTheme);
    // This comes last so that it overrides what was enabled above: for a read-only class actUnlock
    // is off even if the feature is locked.
    if (m_readOnly)
        for (QAction* a : {actEditClass, actUnlock, actDelete, actDeleteSelection, actUploadHull, actComputeHull, actDeleteHull,
                           actUploadHullSelection, actComputeHullSelection, actDeleteHullSelection, actUploadTexture,
                           actChangeAttributes, actEditClass})
            a->setEnabled(false);
    return menu;
}

// Collects the job's input and hands it to the task manager;
// GetSimplexPropertyValuesAndWriteToFile does the work. All fields are set before
// RunAsyncConnection(), since the job may start at once. An empty folder means that the user chose
// none, and nothing is started.
void FeatureClassManipulatorWidget::getSimplexPropertyValues() {
    auto* catalog = Catalog::getInstance();
    const QString folder = chooseFile(FileRequest::ExistingDirectory, this, tr("Specify location to write CSV"),
                                      catalog->getLastUsedSaveToPath());
    if (folder.isEmpty()) return;
    auto* job = new GetSimplexPropertyValuesAndWriteToFile(catalog->getConnectionPool());
    job->m_directory = folder;
    job->m_features = getHighlightedFeatures();
    job->m_commitKey = catalog->getGlobalCommitLogModel() ? catalog->getActiveCommitKey() : -1;
    job->SetupSlots(catalog->getAsyncTaskReceiver());
    // The download waits for the server: stoppable, with its sign and Stop in this window.
    const auto task = TaskManager::getInstance()->RunAsyncConnection(
        job, tr("Writing simplex property values to %1").arg(folder), false, false, true, 0, [](const boost::any&) {});
    showTaskSign(this, task.first);
}

// The selected rows are those of the proxy, while the model is passed along as the source, so each
// index is mapped before it is handed over.
void FeatureClassManipulatorWidget::changeAttributeValues() {
    if (!m_featureModel) return;
    QModelIndexList rows;
    for (const QModelIndex& row : tableView->selectionModel()->selectedRows(m_featureModel->GetSelectColumnNo()))
        rows << (m_proxy ? m_proxy->mapToSource(row) : row);
    ChangeAttributesOfMultipleFeatures(m_featureModel, rows);
}

// For a scrollable view Qt gives the position in viewport coordinates, which indexAt() expects
// too, so the viewport does the mapping to the screen. Using the table itself would shift the menu
// by the size of the headers.
void FeatureClassManipulatorWidget::showContextMenuOnTable(QPoint pos) {
    std::unique_ptr<QMenu> menu(buildRowMenu(pos));
    if (menu) runMenu(*menu, tableView->viewport()->mapToGlobal(pos));
}

}  // namespace KYR::ClientGUI

