#pragma once
// The element list of the selector lists: the selector model sorted (users before groups, names
// in order) and filtered (only unassigned elements), with a context menu that creates, renames,
// removes and moves elements and manages their access rights.

#include "kyr_gui/model_tree/selector_list_form.h"

#include "kyr_api-3/records.h"

#include <QModelIndex>
#include <QPointer>
#include <QSortFilterProxyModel>

#include <cstdint>
#include <map>
#include <vector>

class QMenu;

namespace KYR::ClientGUI {

class FeatureTreeItem;
class FetchableElementItem;
class SelectorModel;

class SelectorCustomSortProxyModel : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};

class SelectorListWidget : public SelectorListForm {
    Q_OBJECT
public:
    explicit SelectorListWidget(QWidget* parent = nullptr);
    void setSourceModel(SelectorModel* model);
    SelectorCustomSortProxyModel* proxy() const { return m_proxy; }
    /// Fills a menu as the context menu shows it at `p` (viewport coordinates).
    void fillContextMenu(QMenu& menu, const QPoint& p);

public slots:
    void showContextMenu(const QPoint& p);
    void refresh();
    void refreshModel();
    void CreateNewElementOnContextItem();
    /// Creates one element per row of a table pasted from the clipboard, as one stoppable task
    /// with the list disabled meanwhile; the rows that fail are listed in one report at the end.
    void CreateNewElementsBulkOnContextItem();
    /// Removes the selected elements, each after its own confirmation ("Yes to All" confirms the
    /// rest, "No" ends the command with those confirmed before), one after the other as tasks.
    void RemoveContextElement();
    void RenameContextElement();
    /// Offers the accessible owners in a dialog that does not block; on accept the elements are
    /// found again by id in the model, and nothing changes when the model was replaced meanwhile.
    /// The move is a stoppable task; the list takes no clicks until it ended.
    void ChownContextElement();
    /// Refused with "Not Allowed" for a group's element; else the rights are read as a stoppable
    /// task (the list disabled meanwhile) and the dialog opens with them.
    void ManageAccessRightsContextElement();

protected:
    std::vector<FetchableElementItem*> GetSelectedElements() const;

private:
    SelectorCustomSortProxyModel* m_proxy;
    /// Drops the elements one after the other, each once the one before answered.
    void removeElements(std::vector<std::int64_t> ids);
    /// The owner of the context row (the row's own, or the owner of an element row).
    ClientUtils::OwnerPtr contextOwner() const;
    /// The item of the row the menu was opened on while the list shown still holds it; null once
    /// the list was loaded again (the model replaced or reset while the menu or a box was open),
    /// and then the entry `entry` is dropped with a log line.
    FeatureTreeItem* contextItem(const char* entry) const;
    /// A task that changes the rows runs: the list takes no clicks meanwhile.
    void setListBusy(bool busy);
    void reportBulkCreation(const std::map<int, QString>& failures, int rows, int created);

    QPointer<SelectorModel> m_model;
    QPersistentModelIndex m_contextIndex;
    bool m_contextOnRow = false;
    bool m_removing = false;
    bool m_creating = false;
    bool m_renaming = false;
};

}  // namespace KYR::ClientGUI
