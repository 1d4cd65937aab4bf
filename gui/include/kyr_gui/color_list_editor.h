#pragma once
// The list editor that the colour-map and the theme editors share: the stored records of a
// colour model beside a definition editor, with commands to create, import, export, rename and
// delete records; every change stays local until the apply bar's Apply sends it in one
// background job.

#include "kyr_gui/async_connection.h"

#include "kyr_api-3/color_records.h"

#include <QString>
#include <QWidget>

#include <boost/shared_ptr.hpp>

#include <functional>
#include <string>
#include <utility>
#include <vector>

class QAction;
class QListView;
class QPushButton;
class QSortFilterProxyModel;

namespace KYR::ClientGUI {

class WidgetApply;

/// What the list editors name differently: the object names of their parts, their prompts and
/// messages, and the names of their steps in the log.
struct ColorListTexts {
    const char* editorName = "";
    const char* listName = "";
    const char* deleteName = "";
    const char* addDiscreteName = "";
    const char* addName = "";
    const char* definitionName = "";
    QString newNameTitle;  ///< the prompt for the name of a new record
    QString newNameLabel;
    QString renameTitle;
    QString renameLabel;
    bool renameStartsFromName = false;  ///< the rename prompt shows the current name
    QString emptyName;                  ///< the rename's warnings
    QString takenName;
    const char* nameExists = "";  ///< why the apply refuses a name in use
    const char* importStep = "";
    const char* exportStep = "";
    const char* selectionStep = "";
    const char* setupStep = "";
};

/// `Model` is the colour model of the records, `Definition` the editor of one record, `Record`
/// its pointer and `Type` its kind (continuous or discrete). The steps that depend on the kind of
/// record (`edited` to `createSchemeFrom`) are defined in the source of each editor.
template <typename Model, typename Definition, typename Record, typename Type>
class ColorListEditor : public QWidget {
public:
    using RecordList = boost::shared_ptr<std::vector<Record>>;

    Definition* definition() const { return m_definition; }
    WidgetApply* applyBar() const { return widget_applyChanges; }

    void ChangeItemSelection(const QModelIndex& index, const QModelIndex& fromIndex);
    void showContextMenuOnMapList(const QPoint& pos);
    void ShowApplyWidget();
    void HideApplyWidget();
    void DefinitionChanged(Record sender);
    void RenameDefinition(Record oldCM, const QString& newName);
    bool unAppliedChanges() const;
    bool ApplyChanges();
    void ChangesApplied(AsyncConnection* sender, AsyncConnection_ResultState state);
    void DiscardChanges();
    bool validate() const;

    /// The list's context-menu actions in menu order, enabled for the current selection.
    const std::vector<QAction*>& contextActions();

    WidgetApply* widget_applyChanges = nullptr;

protected:
    ColorListEditor(ColorListTexts texts, Type continuous, Type discrete, QWidget* parent);

    void setModel(Model* model);
    /// Adds a context-menu action; one that `needsSelection` is enabled only while a row is selected.
    void addContextAction(const QString& text, std::function<void()> run, bool needsSelection);
    QString askNewName(bool* ok);
    /// Asks for a name and creates a record of the type under it.
    void createNamed(Type type);
    void createNew(const QString& name, const QString& regex, Type type);
    /// Adds a record made elsewhere (the constrained dialogs); null is ignored.
    void addCreated(Record record);
    void setupFromNew(Record record);
    void deleteSelected();
    void renameSelected();
    /// Asks for a name and a file and adds the record read from it.
    void importRecord(Type type);
    void exportCurrent();
    void CreateCurrentAsColorScheme();
    QModelIndex currentSourceIndex() const;
    /// The record of the current row; null without one.
    Record currentRecord() const;

    QListView* m_list = nullptr;
    QPushButton* m_delete = nullptr;
    QPushButton* m_addDiscrete = nullptr;
    QPushButton* m_add = nullptr;
    Definition* m_definition = nullptr;
    Model* m_model = nullptr;
    QSortFilterProxyModel* m_proxy = nullptr;

private:
    /// What the last apply job stored, dropped and failed on.
    struct Outcome {
        std::vector<std::pair<std::string, ClientUtils::Id>> stored;
        std::vector<std::string> dropped;
        std::vector<std::string> failed;
    };

    void enableAdding(bool enabled);

    Record edited() const;
    void loadRecord(const Record& record);
    static std::string nameOf(const Record& record);
    static void setMatch(const Record& record, const QString& regex);
    /// The record read from a file the user chooses; null when cancelled.
    Record importFile(bool continuous);
    void exportFile(const Record& record);
    /// Moves the colours read from a file into the new record.
    static void takeImported(const Record& target, const Record& imported);
    /// False for a record that is listed but cannot be edited.
    static bool editable(const Record& record);
    /// Checks the record the definition editor shows; throws `KYRRuntimeException` with the reason.
    void checkShown();
    AsyncConnection* makeApplyJob(const RecordList& changed, const RecordList& deleted);
    static Outcome outcomeOf(AsyncConnection* job);
    void refreshAfterApply();
    void createSchemeFrom(const Record& record);

    ColorListTexts m_texts;
    Type m_continuous;
    Type m_discrete;
    std::vector<QAction*> m_actions;
    std::vector<bool> m_needsSelection;
    Outcome m_outcome;
};

}  // namespace KYR::ClientGUI
