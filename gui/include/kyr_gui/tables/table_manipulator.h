#pragma once
// The views of attribute tables: `TableManipulatorWidget` shows a `TableModel` with a sort proxy,
// a header menu for hiding columns, the apply bar for unconfirmed edits and the clipboard button;
// `TableManipulatorDialog` ("Edit Table Values") wraps one for a plain record table;
// `FeatureClassManipulatorWidget` is the feature table with its filter, child tables, reload,
// value history and row context menu.

#include "kyr_gui/tables/filters.h"
#include "kyr_gui/frame/kyr_dialog.h"
#include "kyr_gui/frame/record_metatypes.h"
#include "kyr_gui/tables/feature_class_model.h"
#include "kyr_gui/frame/task.h"

#include <QWidget>

#include <boost/ptr_container/ptr_vector.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QAction;
class QMenu;
class QPushButton;
class QSortFilterProxyModel;
class QSplitter;
class QTableView;

namespace KYR::ClientGUI {

class FeatureSortFilterProxyModel;

using FeatureDescListPtr = boost::shared_ptr<boost::ptr_vector<ClientUtils::FeatureDesc>>;

class TableManipulatorWidget : public QWidget {
    Q_OBJECT
public:
    explicit TableManipulatorWidget(QWidget* parent = nullptr);

    virtual void setModel(TableModel* tableModel, QSortFilterProxyModel* proxy);
    virtual void setReadOnly(bool readOnly);
    bool isReadOnly() const { return m_readOnly; }
    /// Adds the entries of the header menu of a model column.
    virtual void fillHeaderMenu(int column, QMenu* menu);
    /// The header menu of the column under a position in header coordinates; null where no column is.
    QMenu* buildHeaderMenu(const QPoint& pos);

    ModelColumn GetColumnNumber(const std::string& name) const;
    TableModel* getModel() const { return m_model; }
    QSortFilterProxyModel* getProxy() const { return m_proxy; }
    /// The columns hidden from the header menu, as model columns of the table shown.
    std::vector<int> getHiddenColumns() const;

    static std::pair<int, QString> DecodeActionData(const QString& data);
    static QString EncodeActionData(int type, const QString& value);

    QTableView* tableView = nullptr;
    QPushButton* btn_clipboardInserter = nullptr;
    /// The apply/discard bar: signals `Accept()` and `Discard()`, slots `ShowWidget()` and `HideWidget()`.
    QWidget* applyWidget = nullptr;

public slots:
    void ShowReadOnlyMessage();
    void SortByColumn(int column, Qt::SortOrder order = Qt::AscendingOrder);
    void setColumnHidden(int column, bool hide = true);
    void ModifyByClipboardInserter();
    void customHeaderMenuRequested(QPoint pos);
    void DisableTableWidget();
    void AsyncTaskFailed(KYR::ClientGUI::AsyncConnection* sender, const std::string& message = std::string());
    void AsyncTaskSucceded(KYR::ClientGUI::AsyncConnection* sender, const std::string& message = std::string());

protected slots:
    void setColumnHidden_view(int column, bool hide = true);
    virtual void HeaderContextMenuTriggered(QAction* triggeredAction);

protected:
    /// Runs a menu at a global position (replaceable where no user answers).
    virtual QAction* runMenu(QMenu& menu, const QPoint& globalPos);

    /// What a column is found by again in a table loaded anew: a record column's name or a
    /// virtual column's, and which of the columns of that name it is.
    struct ColumnKey {
        bool isVirtual = false;
        QString name;
        int occurrence = 0;
        bool operator==(const ColumnKey& other) const {
            return isVirtual == other.isVirtual && name == other.name && occurrence == other.occurrence;
        }
    };
    /// The name of a model column of the table shown.
    QString columnName(int column, bool* isVirtual) const;
    ColumnKey columnKey(int column) const;
    /// The model column of `key` in the table shown; -1 when it has none.
    int columnOfKey(const ColumnKey& key) const;
    /// Gives a header menu entry its kind and the column it acts on.
    void tagHeaderEntry(QAction* entry, int type, int column) const;
    /// The model column a header menu entry acts on, found again by its key; -1 (with a log
    /// line) when the table has it no more.
    int columnOfHeaderEntry(const QAction& entry) const;
    void hideColumnsAgain();

    TableModel* m_model = nullptr;
    QSortFilterProxyModel* m_proxy = nullptr;
    bool m_readOnly = false;
    std::vector<ColumnKey> m_hiddenColumns;
};

/// Whether a row of `model` holds an edit that is not written yet.
bool HasUnappliedEdits(const TableModel* model);

/// Calls `settled` with whether the write that `model`'s `ApplyChanges` starts next succeeded,
/// on the GUI thread once the job's signal has returned, unless `context` is gone by then. A
/// dialog whose OK writes the edits closes through it only once they are written.
void WhenApplied(QObject* context, TableModel* model, std::function<void(bool written)> settled);

class TableManipulatorDialog : public KYRDialog {
    Q_OBJECT
public:
    TableManipulatorDialog(QWidget* parent, const TableModel::ClientRecordListPtr& records);
    TableManipulatorWidget* getMainWidget() const { return m_widget; }

public slots:
    void accept() override;
    void reject() override;

private:
    TableManipulatorWidget* m_widget;
    /// OK's write of the edits is under way.
    bool m_applying = false;
};

class FeatureClassManipulatorWidget : public TableManipulatorWidget {
    Q_OBJECT
public:
    explicit FeatureClassManipulatorWidget(QWidget* parent = nullptr);
    ~FeatureClassManipulatorWidget() override;

    /// Opens the class editor for a class, modal over `parent`, and returns when it is closed. The
    /// feature classes' area registers it when the library loads; without one, "Edit Feature
    /// Class" only reloads the table.
    using ClassEditorOpener = std::function<void(QWidget* parent, const ClientUtils::FeatureClassDesc& featureClass)>;
    static void setClassEditorOpener(ClassEditorOpener opener);

    void setModel(TableModel* tableModel, QSortFilterProxyModel* proxy) override;
    void fillHeaderMenu(int column, QMenu* menu) override;

    void setFeatureClassData(const FeatureClassModelData& data);
    void setChildFeatureTables(const ChildFeatureTables& tables, const std::string& kind);
    void setSubFeatureKind(const std::string& kind);
    void setDefaultColumnsHidden(bool hidden);
    void refreshFeatureClassData();
    FeatureClassModel* getFeatureClassModel() const { return m_featureModel; }
    FeatureFilterState* getFilterState() const { return m_filterState.get(); }
    const std::string& getSubFeatureKind() const { return m_subFeatureKind; }
    bool hasChildTables() const { return m_childTables.has_value(); }
    QModelIndex getCurrentIndex() const;
    ClientUtils::FeatureDescPtr getCurrentFeature() const;
    FeatureDescListPtr getHighlightedFeatures() const;
    void showColumnValueHistory(int column);
    /// The row menu for a position in the view; null where it shows none.
    QMenu* buildRowMenu(const QPoint& pos);

signals:
    void ShowCommitsTriggered(ClientUtils::FeatureDescPtr feature);
    void UnlockTriggered(ClientUtils::FeatureDescPtr feature);
    void DeleteTriggered(KYR::ClientGUI::FeatureDescListPtr deletionList);
    void RemoveLocksTriggered(KYR::ClientGUI::FeatureDescListPtr unlockList);
    void refreshed();
    void currentThemeEdited();
    void currentClassModfied();
    void ComputeHullTriggered(KYR::ClientGUI::FeatureDescListPtr features);
    void UploadHullTriggered(KYR::ClientGUI::FeatureDescListPtr features);
    void DeleteHullTriggered(KYR::ClientGUI::FeatureDescListPtr features);
    void UploadTextureTriggered(ClientUtils::FeatureDescPtr feature);
    void DownloadTextureTriggered(ClientUtils::FeatureDescPtr feature);
    void ShowObjectPropertyValueHistoryTriggered(ClientUtils::FeatureDescPtr feature, std::string subFeatureKind);
    void ShowChildFeaturesTriggered(ClientUtils::FeatureDescPtr feature);
    void UploadImageTriggered(ClientUtils::FeatureDescPtr feature);
    void DownloadImageTriggered(ClientUtils::FeatureDescPtr feature);

public slots:
    void reapplyFilter();

protected slots:
    void HeaderContextMenuTriggered(QAction* triggeredAction) override;
    void showContextMenuOnTable(QPoint pos);
    void onShowCurrentCommitHistory();
    void onUnlockCurrent();
    void onDeleteCurrent();
    void onDeleteSelection();
    void onRemoveLocksCurrent();
    void onRemoveLocksSelection();
    /// Opens the class editor for the table's class; the table reloads afterwards.
    virtual void editClass();
    void getSimplexPropertyValues();
    void addAllToGlobalSelection();
    void removeAllFromGlobalSelection();
    void addHighlightedToGlobalSelection();
    void removeHighlightedFromGlobalSelection();
    /// Edits the current theme and stores it in a blocking task; the themes are reloaded after.
    void editCurrentTheme();
    void onCreateGeometryHullCurrent();
    void onUploadGeometryHullCurrent();
    void onDeleteGeometryHullCurrent();
    void onCreateGeometryHullSelection();
    void onUploadGeometryHullSelection();
    void onDeletedGeometryHullSelection();
    void onUploadTextureCurrent();
    void onDownloadTextureCurrent();
    void onShowObjectPropertyValueHistory();
    void onShowChildFeaturesCurrent();
    void onUploadImageCurrent();
    void onDownloadImageCurrent();

protected:
    /// Runs the value history dialog (replaceable where no user closes it).
    virtual void runHistoryDialog(KYRDialog& dialog);

public:
    // The row menu's actions, created once.
    QAction* actShowCommits = nullptr;
    QAction* actUnlock = nullptr;
    QAction* actDelete = nullptr;
    QAction* actDeleteSelection = nullptr;
    QAction* actRemoveLocks = nullptr;
    QAction* actRemoveLocksSelection = nullptr;
    QAction* actAddAllToSelection = nullptr;
    QAction* actRemoveAllFromSelection = nullptr;
    QAction* actAddHighlightedToSelection = nullptr;
    QAction* actRemoveHighlightedFromSelection = nullptr;
    QAction* actUploadHullSelection = nullptr;
    QAction* actComputeHullSelection = nullptr;
    QAction* actDeleteHullSelection = nullptr;
    QAction* actUploadHull = nullptr;
    QAction* actComputeHull = nullptr;
    QAction* actDeleteHull = nullptr;
    QAction* actUploadTexture = nullptr;
    QAction* actDownloadTexture = nullptr;
    QAction* actShowValueHistory = nullptr;
    QAction* actChildFeatures = nullptr;
    QAction* actUploadImage = nullptr;
    QAction* actDownloadImage = nullptr;
    QAction* actSimplexCsv = nullptr;
    QAction* actChangeAttributes = nullptr;
    QAction* actEditClass = nullptr;
    /// "Edit Theme ..." for the theme current when the widget was built; null without one.
    QAction* actEditTheme = nullptr;

private:
    void createActions();
    FeatureDescListPtr currentAsList() const;
    void setGlobalSelection(bool all, bool selected);
    void changeAttributeValues();

    FeatureClassModel* m_featureModel = nullptr;
    std::unique_ptr<FeatureFilterState> m_filterState;
    std::optional<ChildFeatureTables> m_childTables;
    std::string m_subFeatureKind;
};

}  // namespace KYR::ClientGUI

Q_DECLARE_METATYPE(KYR::ClientGUI::FeatureDescListPtr)
