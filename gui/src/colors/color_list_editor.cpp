/*
 * Edits a list of colour records beside a form for the chosen one, and sends the collected changes
 * to the server in one job. Choosing a row goes through ChangeItemSelection, which keeps pending
 * edits in the model and then shows the record, or reads it first. New, renamed and deleted
 * records wait in the model until ApplyChanges checks the changed rows through the form and starts
 * the job; ChangesApplied then reads the list back or sorts out what failed. What depends on the
 * kind of record goes through hooks such as loadAt, keepEdits, importInto and makeApplyJob.
 * m_readTicket ties an answer to the choice that asked for it.
 */
#include "kyr_gui/colors/color_list_editor.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/colors/color_definition_editor.h"
#include "kyr_gui/frame/color_models.h"
#include "kyr_gui/frame/failure_text.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/frame/server_wait.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/frame/widget_apply.h"

#include "color_list_editing.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/utils.h"

#include <QAction>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QItemSelectionModel>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QVBoxLayout>

#include <utility>
#include <variant>

namespace KYR::ClientGUI {

// Builds and connects the widgets. No model is set here, so the form and the remove button start
// disabled until a row is chosen. The splitter becomes the parent of the definition, which is why
// a caller can pass one without a parent.
ColorListEditor::ColorListEditor(ColorDefinitionEditor* definition, Wording wording, QWidget* parent)
    : QWidget(parent), m_definition(definition), m_wording(std::move(wording)) {
    resize(812, 440);
    auto* grid = new QGridLayout(this);
    auto* split = new QSplitter(Qt::Horizontal, this);
    grid->addWidget(split, 0, 0);
    auto* left = new QWidget(split);
    auto* column = new QVBoxLayout(left);
    column->setContentsMargins(0, 0, 0, 0);
    m_list = new QListView(left);
    // The list and its buttons stay narrow, so that the definition beside them fits an 800 pixel
    // wide screen: the buttons stand one above the other, and the list takes the room the
    // splitter gives it beyond its minimum.
    m_list->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    m_list->setMinimumWidth(150);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    widget_applyChanges = new WidgetApply(left);
    widget_applyChanges->setObjectName(QStringLiteral("widget_applyChanges"));
    column->addWidget(m_list);
    column->addWidget(widget_applyChanges);
    auto* buttons = new QVBoxLayout();
    const QIcon add(QStringLiteral(":/images/resources/bullet_add.png"));
    m_delete = new QPushButton(QIcon(QStringLiteral(":/images/resources/bullet_delete.png")), tr("Remove"), left);
    m_addDiscrete = new QPushButton(add, tr("Discrete"), left);
    m_add = new QPushButton(add, tr("Continuous"), left);
    buttons->addWidget(m_delete);
    buttons->addWidget(m_addDiscrete);
    buttons->addWidget(m_add);
    column->addLayout(buttons);
    split->addWidget(m_definition);
    // The left side became pane 0 when it was created with the splitter as its parent, and the
    // definition was added as pane 1. With the factors 0 and 1, extra width goes to the form when
    // the window grows.
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHorizontalStretch(1);
    m_definition->setSizePolicy(policy);
    m_definition->setEnabled(false);

    widget_applyChanges->hide();
    m_delete->setEnabled(false);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_list, &QListView::customContextMenuRequested, this, &ColorListEditor::showContextMenuOnMapList);
    connect(m_definition, &ColorDefinitionEditor::edited, this, &ColorListEditor::ShowApplyWidget);
    connect(m_definition, &ColorDefinitionEditor::renamed, this, &ColorListEditor::ShowApplyWidget);
    connect(m_add, &QPushButton::clicked, this, [this] { createNamed(true); });
    connect(m_addDiscrete, &QPushButton::clicked, this, [this] { createNamed(false); });
    connect(m_delete, &QPushButton::clicked, this, &ColorListEditor::deleteSelected);
    // Slots run in the order they were connected, so the apply bar is hidden before ApplyChanges
    // runs. The other way round, the bar that ApplyChanges shows again after a failed check would
    // be hidden at once.
    connect(widget_applyChanges, &WidgetApply::Accept, this, &ColorListEditor::HideApplyWidget);
    connect(widget_applyChanges, &WidgetApply::Accept, this, &ColorListEditor::ApplyChanges);
    connect(widget_applyChanges, &WidgetApply::Discard, this, &ColorListEditor::HideApplyWidget);
    connect(widget_applyChanges, &WidgetApply::Discard, this, &ColorListEditor::DiscardChanges);
}

// Builds the prefix of log lines. With the wording of the colour map editor, step("import", true)
// gives "EditColorMapsWidget::importColorMap", and step("ChangeItemSelection", false) gives
// "EditColorMapsWidget::ChangeItemSelection".
std::string ColorListEditor::step(const char* name, bool withWord) const {
    return std::string(m_wording.logName) + "::" + name + (withWord ? m_wording.recordWord : "");
}

// m_actions and m_needsSelection run in parallel: entry i of one belongs to entry i of the other,
// and contextActions relies on it. An action has to be added here, so that both grow together.
void ColorListEditor::addContextAction(const QString& text, std::function<void()> run, bool needsSelection) {
    auto* action = new QAction(text, this);
    connect(action, &QAction::triggered, this, std::move(run));
    m_actions.push_back(action);
    m_needsSelection.push_back(needsSelection);
}

// Appends to the actions already there, so a second call would double the menu. It needs the
// wording in place; EditColorMapsWidget calls it at the end of its constructor. The last argument
// of each entry says whether it needs a chosen row.
void ColorListEditor::createContextActions() {
    const QString& noun = m_wording.noun;
    addContextAction(tr("Create new Continuous %1 ...").arg(noun), [this] { createNamed(true); }, false);
    addContextAction(tr("Create new Discrete %1 ...").arg(noun), [this] { createNamed(false); }, false);
    addContextAction(tr("Create new Continuous Constrained %1 ...").arg(noun), [this] { createConstrained(true); }, false);
    addContextAction(tr("Create new Discrete Constrained %1 ...").arg(noun), [this] { createConstrained(false); }, false);
    addContextAction(tr("Delete %1").arg(noun), [this] { deleteSelected(); }, true);
    if (m_wording.renameInMenu) addContextAction(tr("Rename %1 ...").arg(noun), [this] { renameSelected(); }, true);
    addContextAction(tr("Import Continuous %1 ...").arg(noun), [this] { importRecord(true); }, false);
    addContextAction(tr("Import Discrete %1 ...").arg(noun), [this] { importRecord(false); }, false);
    addContextAction(tr("Export %1 ...").arg(noun), [this] { exportCurrent(); }, true);
    addContextAction(QStringLiteral("Create Color Scheme From %1 ...").arg(m_wording.schemeNoun),
                     [this] { CreateCurrentAsColorScheme(); }, true);
}

// The enabled states are worked out anew on each call, so fetch the actions right before showing
// them, as the context menu does. Otherwise they keep the state of an earlier selection.
const std::vector<QAction*>& ColorListEditor::contextActions() {
    // The entries for the chosen row wait for its record while it is read.
    const bool selected = m_list->selectionModel() && m_list->selectionModel()->hasSelection() && !m_reading;
    for (size_t i = 0; i < m_actions.size(); ++i) m_actions[i]->setEnabled(!m_needsSelection[i] || selected);
    return m_actions;
}

void ColorListEditor::showContextMenuOnMapList(const QPoint& pos) {
    QMenu menu;
    menu.setToolTipsVisible(true);
    for (auto* action : contextActions()) menu.addAction(action);
    menu.exec(m_list->mapToGlobal(pos));
}

// The old proxy and selection model are held until the method ends, when the list has already
// moved to the new ones. QListView does not delete the selection model it gives up, so that
// happens here. On the first call m_proxy is null and there is nothing to delete.
void ColorListEditor::setModel(ColorRecordList* model) {
    // A model taken in place of another (a refresh replaced it) leaves no proxy or selection
    // over the old one.
    std::unique_ptr<QItemSelectionModel> oldSelection(m_proxy ? m_list->selectionModel() : nullptr);
    std::unique_ptr<QSortFilterProxyModel> oldProxy(m_proxy);
    m_model = model;
    m_proxy = sortedListProxy(this, model);
    m_list->setModel(m_proxy);
    m_list->setRootIndex(QModelIndex());
    // Setting a model gives the list a new selection model, so this connection has to be made
    // after it and again for each model.
    connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this, &ColorListEditor::ChangeItemSelection);
    // A read started on the old model now carries an outdated ticket, so its answer is ignored in
    // readRow.
    m_readTicket++;
    m_reading = false;
    m_refusedRow.clear();
}

// Translates the list's current row from the sorted proxy to the model. The result is invalid
// without a proxy or a current row, so callers check it before use.
QModelIndex ColorListEditor::currentSourceIndex() const {
    return m_proxy ? m_proxy->mapToSource(m_list->currentIndex()) : QModelIndex();
}

// Runs when the current row changes, whether by the user or by code that leaves the selection
// model's signals open. Edits in the form go to the model before another record is loaded, because
// loading overwrites the fields. If they cannot be kept, the choice is refused.
void ColorListEditor::ChangeItemSelection(const QModelIndex& index, const QModelIndex& fromIndex) {
    // A newer choice takes the place of a record still read for an earlier one.
    ++m_readTicket;
    m_reading = false;
    if (!index.isValid()) {
        m_definition->setEnabled(false);
        m_delete->setEnabled(false);
        return;
    }
    try {
        if (m_definition->isChanged()) keepEdits();
        const QModelIndex source = m_proxy->mapToSource(index);
        // The record still has to be fetched: this call returns while the read runs, and the
        // callback in readRow finishes the choice.
        if (m_model->canFetchMore(source)) return readRow(source, fromIndex);
        showRow(source);
        m_refusedRow.clear();
    } catch (const std::exception& e) {
        refuseChoice(index.data(Qt::DisplayRole).toString(), fromIndex, e);
    }
}

// Shows a box for a first refusal and writes just a log line when the same row is refused again.
// Refusing "B" opens a box and remembers the name; "B" again is logged; "C" opens a box once more.
// A row without a name gets the box each time. A record shown successfully resets the memory.
void ColorListEditor::refuseChoice(const QString& name, const QModelIndex& fromIndex, const std::exception& e) {
    if (name.isEmpty() || name != m_refusedRow) {
        m_refusedRow = name;
        return refuseRowChoice(this, m_list, fromIndex, e, step("ChangeItemSelection", false).c_str());
    }
    // The same row refused again: the list goes back without a box (the first one told why).
    Utils::Console::SendWarning(step("ChangeItemSelection", false) + "(): " + e.what());
    // With signals open, going back would run ChangeItemSelection again, which would try to keep
    // the same edits and could be refused in turn.
    const QSignalBlocker block(m_list->selectionModel());
    m_list->selectionModel()->setCurrentIndex(fromIndex, QItemSelectionModel::Select);
}

// Puts a record that is already in the model on show. One that may not be edited leaves the form
// empty and disabled instead. An exception from loadAt passes to the caller, which refuses the
// choice.
void ColorListEditor::showRow(const QModelIndex& source) {
    const ClientUtils::Id id = m_model->recordId(source);
    if (!m_model->editable(source)) {
        m_definition->clear();
        m_definition->setEnabled(false);
        m_delete->setEnabled(false);
        return;
    }
    loadAt(source);
    m_definition->setEnabled(true);
    // A record that still has kInvalidId is not stored yet, and the button stays off for it.
    m_delete->setEnabled(id != kInvalidId);
}

void ColorListEditor::readRow(const QModelIndex& source, const QModelIndex& fromIndex) {
    // The record is read as a task. Meanwhile the form keeps the record shown before, disabled
    // with the removal and the entries for the row; the row is found again by its id once the
    // record came, and shown if it is still the one chosen.
    const ClientUtils::Id id = m_model->rowId(source);
    const QString name = source.data(Qt::DisplayRole).toString();
    const QString before = fromIndex.isValid() ? fromIndex.data(Qt::DisplayRole).toString() : QString();
    const bool definitionWas = m_definition->isEnabled();
    const bool deleteWas = m_delete->isEnabled();
    // Suppose this choice has ticket 5. If another row is chosen during the read, m_readTicket
    // becomes 6, and the answer carrying 5 returns at the first line of the callback without
    // touching the form or m_reading, which by then belong to the newer choice.
    const int ticket = m_readTicket;
    m_reading = true;
    m_definition->setEnabled(false);
    m_delete->setEnabled(false);
    m_model->readRowThen(
        source, this, tr("Reading the %1 %2 ...").arg(m_wording.noun.toLower(), name),
        [this, ticket, id, name, before, definitionWas, deleteWas](const ServerAnswer& answer) {
            if (ticket != m_readTicket) return;
            m_reading = false;
            // The destructor calls settled on each way out below, after the list and the form are
            // in order again, so that no return can forget it. m_reading is already false by then.
            struct Settle {
                ColorListEditor* editor;
                ~Settle() { editor->settled(); }
            } settle{this};
            const QModelIndex row = m_model->rowOfId(id);
            if (answer.ok() && row.isValid() && currentSourceIndex() == row) {
                try {
                    showRow(row);
                    m_refusedRow.clear();
                    return;
                } catch (const std::exception& e) {
                    // The list goes back first, so that refuseChoice receives the restored row as
                    // the one to return to.
                    backToRow(before, definitionWas, deleteWas);
                    refuseChoice(name, m_list->currentIndex(), e);
                    return;
                }
            }
            // Stopped, refused, or the row went meanwhile: the list points at the record shown
            // before again, as it was.
            backToRow(before, definitionWas, deleteWas);
            // Without an error the read was stopped or the row has gone, and the list is simply
            // back where it was. The message is for a read that failed.
            if (!answer.error) return;
            Utils::Console::SendError(step("ChangeItemSelection", false) + "(): " + answer.message());
            showRefusal(QMessageBox::Warning, this, tr("Reading failed"),
                        refusalText(tr("The %1 %2 could not be read.").arg(m_wording.noun.toLower(), name),
                                    QStringLiteral("%1"), ToQString(answer.message())));
        });
}

// Looks the row up by name, because an index taken before the read may no longer fit the model. If
// the name is empty or gone, the selection is cleared without a signal, and form and button stay
// disabled whatever state they had before.
void ColorListEditor::backToRow(const QString& name, bool definitionEnabled, bool deleteEnabled) {
    const QModelIndex source = name.isEmpty() ? QModelIndex() : m_model->rowNamed(name);
    if (source.isValid()) {
        pointListAt(source);
    } else {
        const QSignalBlocker block(m_list->selectionModel());
        m_list->selectionModel()->clear();
    }
    m_definition->setEnabled(definitionEnabled && source.isValid());
    m_delete->setEnabled(deleteEnabled && source.isValid());
}

// A cancelled prompt and a confirmed empty text both return an empty string; ok is what tells them
// apart, so callers test it and not the name.
QString ColorListEditor::askNewName(bool* ok) {
    TextRequest request;
    request.parent = this;
    request.title = m_wording.newNameTitle;
    request.label = m_wording.newNameLabel;
    const auto answer = Prompter::instance().text(request);
    if (ok) *ok = answer.has_value();
    return answer.value_or(QString());
}

void ColorListEditor::createNamed(bool continuous) {
    bool ok = false;
    const QString name = askNewName(&ok);
    if (ok) createNew(name, QString(), continuous);
}

void ColorListEditor::createConstrained(bool continuous) {
    const QModelIndex source = addConstrained(continuous);
    if (source.isValid()) setupFromNew(source);
}

void ColorListEditor::createNew(const QString& name, const QString& regex, bool continuous) {
    const QModelIndex source = m_model->createRecord(name, continuous);
    // The match text is set before the record is loaded into the form. Set afterwards, it would be
    // missing from the field, and writing the form back would overwrite it.
    m_model->setMatch(source, regex);
    setupFromNew(source);
}

// Puts a record just added to the model on show. Edits of the previous record are kept here
// because clearing the selection reports an invalid index, and ChangeItemSelection returns for
// that before it gets to keepEdits.
void ColorListEditor::setupFromNew(const QModelIndex& source) {
    // The new record takes the place of one still read for the row chosen before.
    ++m_readTicket;
    m_reading = false;
    if (m_definition->isChanged()) {
        try {
            keepEdits();
        } catch (const std::exception& e) {
            // The new record is already in the model, so a failure to keep the old edits is logged
            // and the form moves on.
            Utils::Console::SendError(step("SetupFromNew", true) + "(): " + e.what());
        }
    }
    m_list->selectionModel()->clear();
    // select marks the row without making it current, so no currentChanged follows and the record
    // is loaded by hand below. Clearing the selection may just have disabled the form through
    // ChangeItemSelection, so it is enabled after that.
    m_list->selectionModel()->select(m_proxy->mapFromSource(source), QItemSelectionModel::Select);
    m_definition->setEnabled(true);
    loadAsNewAt(source);
    // The two add buttons stay off until ApplyChanges has passed its checks or DiscardChanges
    // runs; both turn them on again.
    enableAdding(false);
}

void ColorListEditor::enableAdding(bool enabled) {
    m_add->setEnabled(enabled);
    m_addDiscrete->setEnabled(enabled);
}

// Adds the record first and then reads the file into it, so a failed or cancelled import has to
// take the record back. importInto returns false for a cancelled file choice and throws for a
// failure.
void ColorListEditor::importRecord(bool continuous) {
    bool ok = false;
    const QString name = askNewName(&ok);
    if (!ok) return;
    const QModelIndex source = m_model->createRecord(name, continuous);
    // The name is asked back from the model and kept, since markDropped finds the record by name.
    const std::string created = m_model->recordName(source);
    bool read = false;
    try {
        read = importInto(source, continuous);
    } catch (const std::exception& e) {
        m_model->markDropped(created);
        Utils::Console::SendError(step("import", true) + "(): " + e.what());
        showRefusal(QMessageBox::Critical, this, tr("Import failed"),
                    refusalText(tr("The %1 could not be imported.").arg(m_wording.noun.toLower()),
                                QStringLiteral("%1"), e));
        return;
    }
    // A cancelled file choice takes back only the record just added; other local work stays.
    if (!read) {
        m_model->markDropped(created);
        return;
    }
    setupFromNew(source);
}

void ColorListEditor::exportCurrent() {
    const QModelIndex source = currentSourceIndex();
    if (!source.isValid()) return;
    try {
        exportAt(source);
    } catch (const std::exception& e) {
        Utils::Console::SendError(step("exportCurrent", true) + "(): " + e.what());
        showRefusal(QMessageBox::Critical, this, tr("Export failed"),
                    refusalText(tr("The %1 could not be exported.").arg(m_wording.noun.toLower()),
                                QStringLiteral("%1"), e));
    }
}

void ColorListEditor::CreateCurrentAsColorScheme() {
    if (refuseWithUnconfirmedChanges(this, m_model->hasChanges())) return;
    const QModelIndex source = currentSourceIndex();
    if (!source.isValid()) return;
    // schemeOf may give nothing, and then no scheme is made. Otherwise its values are a variant,
    // and visit calls createColorSchemeFrom with the kind it holds.
    if (const auto scheme = m_model->schemeOf(source))
        std::visit([&](const auto& values) { createColorSchemeFrom(this, scheme->name, values); }, scheme->values);
    m_definition->refreshColorSchemes();
}

// Marks the chosen row as deleted in the model; the server is told when the changes are applied.
// The list allows a single selection, so the loop handles one index at most.
void ColorListEditor::deleteSelected() {
    const auto selected = m_list->selectionModel()->selectedIndexes();
    for (const auto& index : selected) m_model->setDeleted(m_proxy->mapToSource(index));
    if (!selected.isEmpty()) ShowApplyWidget();
}

// Asks until the name is usable or the prompt is cancelled. An empty name brings the prompt back,
// while a name already in use ends the renaming after the message.
void ColorListEditor::renameSelected() {
    const QModelIndex source = currentSourceIndex();
    if (!source.isValid()) return;
    QString proposed = renameProposal(source);
    while (true) {
        TextRequest request;
        request.parent = this;
        request.title = m_wording.renameTitle;
        request.label = m_wording.renameLabel;
        request.text = proposed;
        const auto answer = Prompter::instance().text(request);
        if (!answer) return;
        proposed = *answer;
        if (answer->isEmpty()) {
            askUser(QMessageBox::Warning, this, tr("Bad input"), m_wording.emptyName);
            continue;
        }
        // Local names count too: two records of one name would collide in the model.
        if (m_model->nameInUse(*answer, -2)) {
            askUser(QMessageBox::Critical, this, tr("Bad input"), m_wording.takenName);
            return;
        }
        m_model->renameMap(source, *answer);
        // Loads the record again so that the name field follows. With the old name left there,
        // writing the form back would undo the renaming.
        loadAt(source);
        ShowApplyWidget();
        return;
    }
}

QString ColorListEditor::renameProposal(const QModelIndex&) { return QString(); }

void ColorListEditor::ShowApplyWidget() { widget_applyChanges->show(); }

void ColorListEditor::HideApplyWidget() { widget_applyChanges->hide(); }

bool ColorListEditor::unAppliedChanges() const { return m_model && m_model->hasChanges(); }

bool ColorListEditor::validate() const {
    // What the form shows while the chosen record is read is not that record.
    if (m_reading)
        throw exceptions::KYRRuntimeException(ToStdString(tr("Please wait until the chosen %1 is read.").arg(m_wording.noun.toLower())), 1);
    return m_definition->validate();
}

// Moves the list without loading anything: with signals blocked, ChangeItemSelection does not run
// and the form keeps what the caller put there. ApplyChanges needs this to leave the failing
// record on show.
void ColorListEditor::pointListAt(const QModelIndex& source) {
    const QSignalBlocker block(m_list->selectionModel());
    m_list->setCurrentIndex(m_proxy->mapFromSource(source));
}

// Returns true once the job is started, not when it has succeeded; the result comes later through
// ChangesApplied. False means that a check failed and no job was started; the apply bar is back,
// and a record that failed in the loop is the one on show.
bool ColorListEditor::ApplyChanges() {
    try {
        // Edits still in the form have to reach the model first: the loop below loads other
        // records over them, and changedRows reads the model.
        if (m_definition->isChanged()) keepEdits();
        for (const auto& source : m_model->changedRows()) {
            loadAt(source);
            try {
                checkShown();
                if (m_model->mapExists(ToQString(m_model->recordName(source)), m_model->recordId(source)))
                    throw exceptions::KYRRuntimeException(ToStdString(m_wording.nameExists), 1);
            } catch (const exceptions::KYRRuntimeException&) {
                pointListAt(source);
                m_definition->setEnabled(true);
                throw;
            }
        }
    } catch (const exceptions::KYRRuntimeException& e) {
        reportIncompleteInput(this, e);
        ShowApplyWidget();
        return false;
    }
    enableAdding(true);
    ApplyJob apply = makeApplyJob();
    auto* job = apply.job;
    job->SetupSlots(Catalog::getInstance()->getAsyncTaskReceiver());
    // The outcome is copied in the worker thread when the job ends and handed over queued, so
    // that neither a deleted job nor a closed editor is touched.
    QPointer<ColorListEditor> self(this);
    connect(
        job, &AsyncConnection::Done, job,
        [self, apply](AsyncConnection*, AsyncConnection_ResultState state) {
            Outcome outcome = apply.outcome();
            // Records deleted before they were ever stored join those the job reports, so that
            // ChangesApplied can clear the marks of both.
            outcome.dropped.insert(outcome.dropped.end(), apply.droppedLocally.begin(), apply.droppedLocally.end());
            if (!self) return;
            QMetaObject::invokeMethod(
                self.data(),
                [self, outcome, state] {
                    if (!self) return;
                    // The outcome has to be in place before the call, because ChangesApplied reads
                    // it when the job did not finish cleanly.
                    self->m_outcome = outcome;
                    self->ChangesApplied(nullptr, state);
                },
                Qt::QueuedConnection);
        },
        Qt::DirectConnection);
    m_applying = true;
    TaskManager::getInstance()->RunAsyncConnection(job, tr("Applying changes ..."), true, false, false, 0,
                                                   [](const boost::any&) {});
    return true;
}

// Looks for the name in the list just read back, since the old indexes no longer apply. Making the
// row current runs ChangeItemSelection, which loads the record and may start a read; in that case
// settled is left to the end of the read. A name no longer listed leaves the form empty.
void ColorListEditor::showAgainAfterApply(const QString& shown) {
    m_definition->clear();
    m_definition->setEnabled(false);
    if (!shown.isEmpty())
        for (int row = 0; row < m_proxy->rowCount(); ++row) {
            const QModelIndex at = m_proxy->index(row, 0);
            if (at.data(Qt::DisplayRole).toString() != shown) continue;
            m_list->selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect);
            break;
        }
    if (!busy()) settled();
}

void ColorListEditor::ChangesApplied(AsyncConnection* sender, AsyncConnection_ResultState state) {
    (void)sender;
    m_applying = false;
    if (state == ResultFinished) {
        m_outcome = {};
        // The record on show (a new one is selected, a listed one current) is shown again once
        // the list is read back, as stored: the form does not empty itself under the user.
        const QModelIndexList selected = m_list->selectionModel() ? m_list->selectionModel()->selectedIndexes() : QModelIndexList();
        // The name is taken before the list is read again, because that replaces the rows. A
        // selected row goes before the current one, as a new record is selected without being
        // current.
        const QString shown = (selected.isEmpty() ? m_list->currentIndex() : selected.front()).data(Qt::DisplayRole).toString();
        // Nothing is edited while the list is read back.
        m_definition->setEnabled(false);
        QPointer<ColorListEditor> self(this);
        refreshAfterApply([self, shown] {
            if (self) self->showAgainAfterApply(shown);
        });
        return;
    }
    // What the job stored loses its marks (new records take their server ids), so that the next
    // apply sends only what failed; the failed records are named.
    QStringList failed;
    // Example: of three changed records two were stored and one failed. The two lose their marks
    // here, the third stays changed, the apply bar shows again and the message names the third.
    for (const auto& [name, id] : m_outcome.stored) m_model->markStored(name, id);
    for (const auto& name : m_outcome.dropped) m_model->markDropped(name);
    for (const auto& name : m_outcome.failed) failed << ToQString(name);
    m_outcome = {};
    m_definition->clear();
    m_definition->setEnabled(false);
    if (m_model->hasChanges()) ShowApplyWidget();
    if (state == ResultCanceled) {
        // Cancelled before it sent anything ("cancel all"): the changes wait for the next apply.
        Utils::Console::Send("Applying the changes was cancelled; they are still to be applied.");
        return;
    }
    askUser(QMessageBox::Warning, this, tr("Apply failed"), applyFailedText(failed));
}

// Drops the changes in the model and empties the form without keeping its edits. With no changes
// left, settled gives a subclass the chance to do what had to wait for them.
void ColorListEditor::DiscardChanges() {
    m_model->discardChanges();
    m_definition->setEnabled(false);
    m_definition->clear();
    enableAdding(true);
    if (!busy()) settled();
}

// The dialog's input check asks the editor, which validates the form and throws while a chosen
// record is still being read.
ColorListDialog::ColorListDialog(QWidget* parent, const QString& title, ColorListEditor* editor)
    : KYRDialog(parent, CloseButton, true), m_editor(editor) {
    setWindowTitle(title);
    SetContentWidget(m_editor);
    setInputCheck([this] { return m_editor->validate(); });
}

void ColorListDialog::reject() { m_editor->closeDialogAskingForChanges(*this); }

void ColorListEditor::closeDialogAskingForChanges(QDialog& dialog) {
    if (!unAppliedChanges()) {
        // done closes the dialog directly. Calling reject would lead back here, because
        // ColorListDialog::reject forwards to this method.
        dialog.done(0);
        return;
    }
    const auto answer = askUser(QMessageBox::Warning, &dialog, tr("Warning"),
                                tr("This Dialog has not applied changes. Do you want to apply them or discard?"),
                                QMessageBox::Apply | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Discard);
    if (answer == QMessageBox::Apply) {
        // The dialog closes as soon as the job is started, so the editor may be gone when it ends;
        // the job's callbacks check a QPointer for that reason. If a check fails, the dialog stays
        // open, as it does for Cancel.
        if (ApplyChanges()) dialog.done(0);
    } else if (answer == QMessageBox::Discard) {
        DiscardChanges();
        dialog.done(0);
    }
}

}  // namespace KYR::ClientGUI
