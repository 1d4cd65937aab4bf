/*
 * Keeps a sorted list of records beside a form that shows one of them. Edits in the form go into
 * the model as local changes, and the apply bar then offers to send them to the server or drop
 * them. Because the form holds a single record, its pending edits are stored through edited()
 * before another record is loaded. ApplyChanges() checks the input and starts a job; the job's
 * outcome comes back queued to ChangesApplied(). setModel() has to be called before records are
 * created, applied or discarded, since those steps use m_model directly.
 */
#pragma once
// The members of the shared list editor that do not depend on the kind of record. Included by
// the source of each editor, which defines the steps of its kind and instantiates the editor.

#include "kyr_gui/catalog.h"
#include "kyr_gui/color_list_editor.h"
#include "kyr_gui/prompter.h"
#include "kyr_gui/task.h"
#include "kyr_gui/widget_apply.h"

#include "color_list_editing.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/utils.h"

#include <QAction>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QVBoxLayout>

namespace KYR::ClientGUI {

template <typename M, typename D, typename R, typename T>
ColorListEditor<M, D, R, T>::ColorListEditor(ColorListTexts texts, T continuous, T discrete, QWidget* parent)
    : QWidget(parent), m_texts(std::move(texts)), m_continuous(continuous), m_discrete(discrete) {
    if (objectName().isEmpty()) setObjectName(QString::fromLatin1(m_texts.editorName));
    resize(812, 440);
    auto* grid = new QGridLayout(this);
    auto* split = new QSplitter(Qt::Horizontal, this);
    grid->addWidget(split, 0, 0);
    auto* left = new QWidget(split);
    auto* column = new QVBoxLayout(left);
    column->setContentsMargins(0, 0, 0, 0);
    m_list = new QListView(left);
    m_list->setObjectName(QString::fromLatin1(m_texts.listName));
    m_list->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    widget_applyChanges = new WidgetApply(left);
    widget_applyChanges->setObjectName(QStringLiteral("widget_applyChanges"));
    column->addWidget(m_list);
    column->addWidget(widget_applyChanges);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    const QIcon add(QStringLiteral(":/images/resources/bullet_add.png"));
    m_delete = new QPushButton(QIcon(QStringLiteral(":/images/resources/bullet_delete.png")), tr("Remove"), left);
    m_delete->setObjectName(QString::fromLatin1(m_texts.deleteName));
    m_addDiscrete = new QPushButton(add, tr("Discrete"), left);
    m_addDiscrete->setObjectName(QString::fromLatin1(m_texts.addDiscreteName));
    m_add = new QPushButton(add, tr("Continuous"), left);
    m_add->setObjectName(QString::fromLatin1(m_texts.addName));
    buttons->addWidget(m_delete);
    buttons->addWidget(m_addDiscrete);
    buttons->addWidget(m_add);
    column->addLayout(buttons);
    m_definition = new D(split);
    m_definition->setObjectName(QString::fromLatin1(m_texts.definitionName));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHorizontalStretch(1);
    m_definition->setSizePolicy(policy);
    // The form stays locked until ChangeItemSelection() has loaded an editable record into it.
    m_definition->setEnabled(false);

    widget_applyChanges->hide();
    m_delete->setEnabled(false);
    // With this policy the view emits customContextMenuRequested instead of handling the menu
    // event itself.
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_list, &QListView::customContextMenuRequested, this, &ColorListEditor::showContextMenuOnMapList);
    connect(m_definition, &D::DefintionChanged, this, &ColorListEditor::ShowApplyWidget);
    connect(m_definition, &D::DefintionChanged, this, &ColorListEditor::DefinitionChanged);
    connect(m_definition, &D::DefinitionRenamed, this, &ColorListEditor::RenameDefinition);
    connect(m_definition, &D::DefinitionRenamed, this, &ColorListEditor::ShowApplyWidget);
    // Both buttons share createNamed() and differ only in the type they pass.
    connect(m_add, &QPushButton::clicked, this, [this] { createNamed(m_continuous); });
    connect(m_addDiscrete, &QPushButton::clicked, this, [this] { createNamed(m_discrete); });
    connect(m_delete, &QPushButton::clicked, this, &ColorListEditor::deleteSelected);
    // Slots run in the order they were connected, so hiding must be connected before applying. The
    // other way round, the bar that ApplyChanges() shows again after bad input would be hidden at
    // once.
    connect(widget_applyChanges, &WidgetApply::Accept, this, &ColorListEditor::HideApplyWidget);
    connect(widget_applyChanges, &WidgetApply::Accept, this, &ColorListEditor::ApplyChanges);
    connect(widget_applyChanges, &WidgetApply::Discard, this, &ColorListEditor::HideApplyWidget);
    connect(widget_applyChanges, &WidgetApply::Discard, this, &ColorListEditor::DiscardChanges);
}

template <typename M, typename D, typename R, typename T>
void ColorListEditor<M, D, R, T>::addContextAction(const QString& text, std::function<void()> run,
                                                   bool needsSelection) {
    auto* action = new QAction(text, this);
    connect(action, &QAction::triggered, this, std::move(run));
    m_actions.push_back(action);
    // The two vectors are parallel: entry i here belongs to action i, so they must always grow
    // together.
    m_needsSelection.push_back(needsSelection);
}

// Sets the enabled state anew on each call, so callers should fetch the list just before showing
// it. With nothing selected, an action added with needsSelection is greyed and the others stay
// usable.
template <typename M, typename D, typename R, typename T>
const std::vector<QAction*>& ColorListEditor<M, D, R, T>::contextActions() {
    const bool selected = m_list->selectionModel() && m_list->selectionModel()->hasSelection();
    for (size_t i = 0; i < m_actions.size(); ++i) m_actions[i]->setEnabled(!m_needsSelection[i] || selected);
    return m_actions;
}

template <typename M, typename D, typename R, typename T>
void ColorListEditor<M, D, R, T>::showContextMenuOnMapList(const QPoint& pos) {
    QMenu menu;
    menu.setToolTipsVisible(true);
    // The menu does not take ownership of the actions. They belong to the editor and outlive this
    // local menu.
    for (auto* action : contextActions()) menu.addAction(action);
    menu.exec(m_list->mapToGlobal(pos));
}

template <typename M, typename D, typename R, typename T>
void ColorListEditor<M, D, R, T>::setModel(M* model) {
    m_model = model;
    m_proxy = sortedListProxy(this, model);
    m_list->setModel(m_proxy);
    m_list->setRootIndex(QModelIndex());
    // The view gets a new selection model when its model is set, so this link can only be made
    // after setModel() above.
    connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this, &ColorListEditor::ChangeItemSelection);
}

// The list's indexes belong to the sorting proxy and must be mapped before they go to m_model,
// whose row order may differ. Without a model the result is an invalid index.
template <typename M, typename D, typename R, typename T>
QModelIndex ColorListEditor<M, D, R, T>::currentSourceIndex() const {
    return m_proxy ? m_proxy->mapToSource(m_list->currentIndex()) : QModelIndex();
}

// Returns a null record when no row is current, which callers test for.
template <typename M, typename D, typename R, typename T>
R ColorListEditor<M, D, R, T>::currentRecord() const {
    const QModelIndex source = currentSourceIndex();
    return source.isValid() ? m_model->getMap(source) : R();
}

template <typename M, typename D, typename R, typename T>
void ColorListEditor<M, D, R, T>::ChangeItemSelection(const QModelIndex& index, const QModelIndex& fromIndex) {
    if (!index.isValid()) {
        m_definition->setEnabled(false);
        m_delete->setEnabled(false);
        return;
    }
    try {
        // Saves the edits of the row being left; loadRecord() below would overwrite them in the
        // form.
        if (m_definition->isChanged()) m_model->setChanged(edited());
        auto record = m_model->getMap(m_proxy->mapToSource(index));
        Utils::checkPointer(record, "invalid pointer");
        // A record that may not be edited is not shown at all: the form is emptied and locked, and
        // Remove is off.
        if (!editable(record)) {
            m_definition->clear();
            m_definition->setEnabled(false);
            m_delete->setEnabled(false);
            return;
        }
        loadRecord(record);
        m_definition->setEnabled(true);
        // Remove is offered only for records that already have a server id.
        m_delete->setEnabled(record->id != kInvalidId);
    } catch (const std::exception& e) {
        // The row that was left is passed along, since the form may still hold its edits when
        // storing them or loading the new row threw.
        refuseRowChoice(this, m_list, fromIndex, e, m_texts.selectionStep);
    }
}

template <typename M, typename D, typename R, typename T>
QString ColorListEditor<M, D, R, T>::askNewName(bool* ok) {
    TextRequest request;
    request.parent = this;
    request.title = m_texts.newNameTitle;
    request.label = m_texts.newNameLabel;
    const auto text = Prompter::instance().text(request);
    // Tells a cancelled prompt from an accepted empty text, as both return an empty string.
    if (ok) *ok = text.has_value();
    return text.value_or(QString());
}

template <typename M, typename D, typename R, typename T>
void ColorListEditor<M, D, R, T>::createNamed(T type) {
    bool ok = false;
    const QString name = askNewName(&ok);
    if (ok) createNew(name, QString(), type);
}

template <typename M, typename D, typename R, typename T>
void ColorListEditor<M, D, R, T>::createNew(const QString& name, const QString& regex, T type) {
    auto record = m_model->createNewMap(name, type);
    // Set before the form is filled, so that the form is given the complete record.
    setMatch(record, regex);
    setupFromNew(record);
}

// For a record made elsewhere, which, unlike one from createNewMap(), still has to be added to the
// model. A null record is ignored.
template <typename M, typename D, typename R, typename T>
void ColorListEditor<M, D, R, T>::addCreated(R record) {
    if (!record) return;
    m_model->addNewMap(record);
    setupFromNew(record);
}

template <typename M, typename D, typename R, typename T>
void ColorListEditor<M, D, R, T>::setupFromNew(R record) {
    // The edits of the record shown so far are reachable through the first lambda, and the second
    // fills the form with the new one.
    showNewRecord(
        m_list, m_proxy, *m_model, record, m_definition, [this] { return edited(); },
        [this](const R& r) { m_definition->setFromNew(r); }, m_texts.setupStep);
    // Both add buttons stay off until ApplyChanges() has accepted the input or DiscardChanges()
    // has run.
    enableAdding(false);
}

template <typename M, typename D, typename R, typename T>
void ColorListEditor<M, D, R, T>::enableAdding(bool enabled) {
    m_add->setEnabled(enabled);
    m_addDiscrete->setEnabled(enabled);
}

template <typename M, typename D, typename R, typename T>
void ColorListEditor<M, D, R, T>::importRecord(T type) {
    bool ok = false;
    const QString name = askNewName(&ok);
    if (!ok) return;
    // The record enters the model before the file is read, so each way out without data below has
    // to take it back by name.
    auto record = m_model->createNewMap(name, type);
    R imported;
    try {
        // The flag is true for the continuous type; every other type is read as discrete.
        imported = importFile(type == m_continuous);
    } catch (const std::exception& e) {
        m_model->markDropped(nameOf(record));
        Utils::Console::SendError(std::string(m_texts.importStep) + "(): " + e.what());
        askUser(QMessageBox::Critical, this, tr("Import failed"), QString::fromUtf8(e.what()));
        return;
    }
    // A cancelled file choice takes back only the record just added; other local work stays.
    if (!imported) {
        m_model->markDropped(nameOf(record));
        return;
    }
    // The model already holds this record, so the imported data is handed over to it and the
    // imported object itself is never added.
    takeImported(record, imported);
    setupFromNew(record);
}

template <typename M, typename D, typename R, typename T>
void ColorListEditor<M, D, R, T>::exportCurrent() {
    const auto record = currentRecord();
    if (!record) return;
    try {
        exportFile(record);
    } catch (const std::exception& e) {
        Utils::Console::SendError(std::string(m_texts.exportStep) + "(): " + e.what());
        askUser(QMessageBox::Critical, this, tr("Export failed"), QString::fromUtf8(e.what()));
    }
}

template <typename M, typename D, typename R, typename T>
void ColorListEditor<M, D, R, T>::CreateCurrentAsColorScheme() {
    // A local change to any record refuses the step, not just one to the chosen record.
    if (refuseWithUnconfirmedChanges(this, m_model->hasChanges())) return;
    const auto record = currentRecord();
    if (!record) return;
    createSchemeFrom(record);
    // Reloads the schemes the form offers, so that the one just created can be chosen there.
    m_definition->refreshColorSchemes();
}

template <typename M, typename D, typename R, typename T>
void ColorListEditor<M, D, R, T>::deleteSelected() {
    // Nothing is deleted on the server yet. The record is only marked, and ApplyChanges() later
    // passes the marked ones to the job.
    if (markSelectedDeleted(m_list, m_proxy, *m_model)) ShowApplyWidget();
}

template <typename M, typename D, typename R, typename T>
void ColorListEditor<M, D, R, T>::renameSelected() {
    const QModelIndex source = currentSourceIndex();
    const auto record = currentRecord();
    if (!record) return;
    QString proposed = m_texts.renameStartsFromName ? ToQString(nameOf(record)) : QString();
    // Only an empty name leads to another round. Cancelling or a taken name ends the renaming, and
    // a usable name is carried out and returns.
    while (true) {
        TextRequest request;
        request.parent = this;
        request.title = m_texts.renameTitle;
        request.label = m_texts.renameLabel;
        request.text = proposed;
        const auto text = Prompter::instance().text(request);
        if (!text) return;
        // The next prompt starts from the last input, so after an empty name the field is empty
        // and no longer shows the old name.
        proposed = *text;
        if (text->isEmpty()) {
            askUser(QMessageBox::Warning, this, tr("Bad input"), m_texts.emptyName);
            continue;
        }
        // Local names count too: two records of one name would collide in the model.
        if (m_model->nameInUse(*text, -2)) {
            askUser(QMessageBox::Critical, this, tr("Bad input"), m_texts.takenName);
            return;
        }
        m_model->renameMap(source, *text);
        // The form still shows the old name at this point, so the record is loaded again.
        loadRecord(record);
        ShowApplyWidget();
        return;
    }
}

template <typename M, typename D, typename R, typename T>
void ColorListEditor<M, D, R, T>::ShowApplyWidget() {
    widget_applyChanges->show();
}

template <typename M, typename D, typename R, typename T>
void ColorListEditor<M, D, R, T>::HideApplyWidget() {
    widget_applyChanges->hide();
}

template <typename M, typename D, typename R, typename T>
void ColorListEditor<M, D, R, T>::DefinitionChanged(R sender) {
    Utils::checkPointer(sender, "invalid pointer");
    m_model->setChanged(sender);
}

template <typename M, typename D, typename R, typename T>
void ColorListEditor<M, D, R, T>::RenameDefinition(R oldCM, const QString& newName) {
    Utils::checkPointer(oldCM, "invalid pointer");
    // The form reports a record, not a row, so its index is looked up in the model first.
    m_model->renameMap(m_model->getIndex(oldCM), newName);
}

template <typename M, typename D, typename R, typename T>
bool ColorListEditor<M, D, R, T>::unAppliedChanges() const {
    // False as long as no model is set, so a dialog can be closed before setModel() was called.
    return m_model && m_model->hasChanges();
}

template <typename M, typename D, typename R, typename T>
bool ColorListEditor<M, D, R, T>::validate() const {
    return m_definition->validate();
}

// The result says whether the input was accepted and the job handed to the task manager, not
// whether anything was stored; that is known only in ChangesApplied().
template <typename M, typename D, typename R, typename T>
bool ColorListEditor<M, D, R, T>::ApplyChanges() {
    RecordList changed;
    try {
        // The form's last edits must be in the model before the changed records are collected, or
        // they would be missing from the job.
        if (m_definition->isChanged()) m_model->setChanged(edited());
        changed = m_model->getChangedMaps();
        Utils::checkPointer(changed, "invalid pointer");
        for (const auto& record : *changed) {
            // checkShown() takes no record and tests what the form shows, so each changed record
            // is loaded in turn. With three changed records and a bad second one, the first
            // passes, the second stays in the form and the third is not looked at.
            loadRecord(record);
            try {
                checkShown();
                if (m_model->mapExists(ToQString(nameOf(record)), record->id))
                    throw exceptions::KYRRuntimeException(m_texts.nameExists, 1);
            } catch (const exceptions::KYRRuntimeException&) {
                // Selects the faulty record and unlocks the form for correcting it; the rethrow
                // ends the loop, so no later record replaces it.
                pointListAt(m_list, m_proxy, *m_model, record);
                m_definition->setEnabled(true);
                throw;
            }
        }
    } catch (const exceptions::KYRRuntimeException& e) {
        reportIncompleteInput(this, e);
        ShowApplyWidget();
        return false;
    }
    // Reached only when every changed record has passed, so new records may be added again while
    // the job runs.
    enableAdding(true);
    const RecordList deleted = m_model->getDeletedMaps();
    auto* job = makeApplyJob(changed, deleted);
    job->SetupSlots(Catalog::getInstance()->getAsyncTaskReceiver());
    // The outcome is copied in the worker thread when the job ends and handed over queued, so
    // that neither a deleted job nor a closed editor is touched.
    QPointer<ColorListEditor> self(this);
    connect(
        job, &AsyncConnection::Done, job,
        [self, job, deleted](AsyncConnection*, AsyncConnection_ResultState state) {
            Outcome outcome = outcomeOf(job);
            if (deleted)
                for (const auto& record : *deleted)
                    if (record && record->id == kInvalidId) outcome.dropped.push_back(nameOf(record));
            if (!self) return;
            QMetaObject::invokeMethod(
                self.data(),
                [self, outcome, state] {
                    if (!self) return;
                    // Written in the editor's own thread just before ChangesApplied() reads it.
                    // The sender is passed as null because the job may be gone by now.
                    self->m_outcome = outcome;
                    self->ChangesApplied(nullptr, state);
                },
                Qt::QueuedConnection);
        },
        Qt::DirectConnection);
    TaskManager::getInstance()->RunAsyncConnection(job, tr("Applying changes ..."), true, false, false, 0,
                                                   [](const boost::any&) {});
    return true;
}

// Every state other than ResultFinished, a cancel included, takes the second path. If two of three
// records were stored, those two lose their marks, the third is named in the message, and its
// remaining mark brings the apply bar back.
template <typename M, typename D, typename R, typename T>
void ColorListEditor<M, D, R, T>::ChangesApplied(AsyncConnection* sender, AsyncConnection_ResultState state) {
    (void)sender;
    if (state == ResultFinished) {
        m_outcome = {};
        // After full success the outcome is not needed, because the refresh takes the place of
        // marking single records.
        refreshAfterApply();
        m_definition->clear();
        m_definition->setEnabled(false);
        return;
    }
    // What the job stored loses its marks (new records take their server ids), so that the next
    // apply sends only what failed; the failed records are named.
    const QStringList failed = markApplyOutcome(*m_model, m_outcome);
    m_outcome = {};
    // The form is emptied since its record may have been dropped or given a new id; the user has
    // to choose a row again.
    m_definition->clear();
    m_definition->setEnabled(false);
    if (m_model->hasChanges()) ShowApplyWidget();
    askUser(QMessageBox::Warning, this, tr("Apply failed"), applyFailedText(failed));
}

template <typename M, typename D, typename R, typename T>
void ColorListEditor<M, D, R, T>::DiscardChanges() {
    m_model->discardChanges();
    m_definition->setEnabled(false);
    // The form may still show a record or edits that the model has just dropped, so it is emptied
    // as well.
    m_definition->clear();
    enableAdding(true);
}

/// The close of a list editor's dialog: with unapplied changes it asks whether to apply or
/// discard them first (or to stay open).
template <typename Editor>
void closeAfterAskingForChanges(QDialog& dialog, Editor& editor) {
    // Only what the model knows counts here; edits reach it through DefinitionChanged().
    if (!editor.unAppliedChanges()) {
        dialog.done(0);
        return;
    }
    const auto answer = askUser(QMessageBox::Warning, &dialog, QObject::tr("Warning"),
                                QObject::tr("This Dialog has not applied changes. Do you want to apply them or discard?"),
                                QMessageBox::Apply | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Discard);
    if (answer == QMessageBox::Apply) {
        // If the input is refused, the dialog stays open with the faulty record shown. On success
        // it closes while the job may still be running, which the guarded pointer in
        // ApplyChanges() allows for.
        if (editor.ApplyChanges()) dialog.done(0);
    } else if (answer == QMessageBox::Discard) {
        editor.DiscardChanges();
        dialog.done(0);
    }
}

}  // namespace KYR::ClientGUI
