#pragma once
// The list editor that the colour-map and the theme editors share: the stored records of a
// colour model beside a definition editor, with commands to create, import, export, rename and
// delete records; every change stays local until the apply bar's Apply sends it in one
// background job. A record is named by its row in the model, which reads it whatever its kind;
// what couples the record's kind with the definition editor's (loading, keeping edits, the
// files, the apply job) is left to the two editors.

#include "kyr_gui/frame/async_connection.h"
#include "kyr_gui/frame/kyr_dialog.h"

#include "kyr_api-3/color_records.h"

#include <QModelIndex>
#include <QString>
#include <QWidget>

#include <functional>
#include <string>
#include <utility>
#include <vector>

class QAction;
class QDialog;
class QListView;
class QPushButton;
class QSortFilterProxyModel;

namespace KYR::ClientGUI {

class ColorDefinitionEditor;
class ColorRecordList;
class WidgetApply;

class ColorListEditor : public QWidget {
    Q_OBJECT
public:
    /// The words in which the two editors differ.
    struct Wording {
        const char* logName = "";     ///< the editor's name in the log lines of its steps
        const char* recordWord = "";  ///< the record's kind in them ("ColorMap")
        QString newNameTitle;         ///< the prompt for the name of a new record
        QString newNameLabel;
        QString renameTitle;
        QString renameLabel;
        QString emptyName;  ///< the rename's warnings
        QString takenName;
        QString nameExists;  ///< why the apply refuses a name in use
        QString noun;        ///< the record's kind in the context menu ("Color Map", "Theme")
        QString schemeNoun;  ///< in "Create Color Scheme From %1 ..."
        bool renameInMenu = false;
    };

    ColorDefinitionEditor* definition() const { return m_definition; }
    WidgetApply* applyBar() const { return widget_applyChanges; }

    void ChangeItemSelection(const QModelIndex& index, const QModelIndex& fromIndex);
    void showContextMenuOnMapList(const QPoint& pos);
    void ShowApplyWidget();
    void HideApplyWidget();
    bool unAppliedChanges() const;
    bool ApplyChanges();
    void ChangesApplied(AsyncConnection* sender, AsyncConnection_ResultState state);
    void DiscardChanges();
    bool validate() const;

    /// The list's context-menu actions in menu order, enabled for the current selection.
    const std::vector<QAction*>& contextActions();

    /// The close of the editor's dialog: with unapplied changes it asks whether to apply or
    /// discard them first (or to stay open).
    void closeDialogAskingForChanges(QDialog& dialog);

    WidgetApply* widget_applyChanges = nullptr;

protected:
    /// What the last apply job stored, dropped and failed on.
    struct Outcome {
        std::vector<std::pair<std::string, ClientUtils::Id>> stored;
        std::vector<std::string> dropped;
        std::vector<std::string> failed;
    };
    /// An apply job not started yet, and how its outcome is read once it ended (in the job's
    /// thread, so from the job alone).
    struct ApplyJob {
        AsyncConnection* job = nullptr;
        std::function<Outcome()> outcome;
        std::vector<std::string> droppedLocally;  ///< deleted records that were never stored
    };

    /// Lays out the list, its buttons and the apply bar beside `definition`, which the editor
    /// takes over.
    ColorListEditor(ColorDefinitionEditor* definition, Wording wording, QWidget* parent);

    void setModel(ColorRecordList* model);
    /// Adds a context-menu action; one that `needsSelection` is enabled only while a row is selected.
    void addContextAction(const QString& text, std::function<void()> run, bool needsSelection);
    /// The list's context menu: creating and importing always, the rest for a selected row.
    void createContextActions();
    /// Asks for the name of a new record (created or imported); `ok` tells whether the user
    /// accepted.
    QString askNewName(bool* ok);
    /// Asks for a name and creates a record of the kind under it.
    void createNamed(bool continuous);
    /// Lets the user build a constrained record of the kind and shows it as new.
    void createConstrained(bool continuous);
    void createNew(const QString& name, const QString& regex, bool continuous);
    /// Selects the row of a record just created or imported and loads it into the definition
    /// editor as new; the edits of the record shown so far are kept first.
    void setupFromNew(const QModelIndex& source);
    void deleteSelected();
    void renameSelected();
    /// Asks for a name and a file and adds the record read from it.
    void importRecord(bool continuous);
    void exportCurrent();
    void CreateCurrentAsColorScheme();
    QModelIndex currentSourceIndex() const;

    // ---- what depends on the kinds of the record and of the definition editor; `source` is a
    // row of the model. The model answers for the record itself (its id, name, match string,
    // colours), and the editors keep it up to date with the edits of the record shown. ----
    /// Adds a constrained record of the kind that the user builds in its dialog; the row of the
    /// record, or an invalid index when the user cancelled.
    virtual QModelIndex addConstrained(bool continuous) = 0;
    /// Stores the definition editor's edits in the model.
    virtual void keepEdits() = 0;
    virtual void loadAt(const QModelIndex& source) = 0;
    /// Loads the row's record into the definition editor, where it counts as changed at once.
    virtual void loadAsNewAt(const QModelIndex& source) = 0;
    /// Reads a file the user chooses into the row's record; false when cancelled. Read failures
    /// are thrown.
    virtual bool importInto(const QModelIndex& source, bool continuous) = 0;
    virtual void exportAt(const QModelIndex& source) = 0;
    /// What the rename prompt shows first: nothing unless an editor proposes a name.
    virtual QString renameProposal(const QModelIndex& source);
    /// Checks the record the definition editor shows; throws `KYRRuntimeException` with the reason.
    virtual void checkShown() = 0;
    virtual ApplyJob makeApplyJob() = 0;
    /// Reads the stored records again as a task with Stop and shows them; `then` runs in the GUI
    /// thread once they are shown (not after a failed or stopped read).
    virtual void refreshAfterApply(std::function<void()> then) = 0;
    /// Shows the record named `shown` again, as stored, once the list is read back after an apply.
    void showAgainAfterApply(const QString& shown);
    /// Runs whenever the editor has become idle again (a chosen row's read answered, an apply
    /// was read back or ended, changes were discarded): an editor may then take a model that
    /// replaced its own.
    virtual void settled() {}
    /// A chosen row's record is read, or an apply runs.
    bool busy() const { return m_reading || m_applying; }

    QListView* m_list = nullptr;
    QPushButton* m_delete = nullptr;
    QPushButton* m_addDiscrete = nullptr;
    QPushButton* m_add = nullptr;
    ColorDefinitionEditor* m_definition = nullptr;
    ColorRecordList* m_model = nullptr;
    QSortFilterProxyModel* m_proxy = nullptr;

private:
    void enableAdding(bool enabled);
    std::string step(const char* name, bool withWord) const;
    /// Makes a row current without loading it again (the editor already shows it).
    void pointListAt(const QModelIndex& source);
    /// Shows the record of a chosen row whose record is read (or was never stored).
    void showRow(const QModelIndex& source);
    /// Reads the record of a chosen row as a task, then shows it; `fromIndex` is the row chosen
    /// before, pointed at again when the read is stopped or fails.
    void readRow(const QModelIndex& source, const QModelIndex& fromIndex);
    /// Makes the row named `name` current again quietly (none for an empty name), the form's
    /// and the removal's enabled states as given.
    void backToRow(const QString& name, bool definitionEnabled, bool deleteEnabled);

    Wording m_wording;
    /// Counts the row choices, so that a record read for an earlier one is not shown.
    int m_readTicket = 0;
    /// A chosen row's record is read.
    bool m_reading = false;
    /// An apply job runs.
    bool m_applying = false;
    /// The row whose choice was refused last: its refusal is told once, not at every choice.
    QString m_refusedRow;
    /// Refuses the choice of the row `name` (told once for the same row) and points the list at
    /// `fromIndex` again.
    void refuseChoice(const QString& name, const QModelIndex& fromIndex, const std::exception& e);
    std::vector<QAction*> m_actions;
    std::vector<bool> m_needsSelection;
    Outcome m_outcome;
};

/// The dialog of a list editor, with a Close button: closing asks first whether to apply or to
/// discard unapplied changes, and the input check is the editor's.
class ColorListDialog : public KYRDialog {
    Q_OBJECT
public:
    ColorListEditor* editor() const { return m_editor; }

public slots:
    void reject() override;

protected:
    /// `editor` becomes the content of the dialog named `title`.
    ColorListDialog(QWidget* parent, const QString& title, ColorListEditor* editor);

private:
    ColorListEditor* m_editor = nullptr;
};

}  // namespace KYR::ClientGUI
