#pragma once
// The view of the model-management tree: drops from the selector lists and the data tree, the
// context menu (remove, rename, sorting, preload, collapse) and the apply bar that confirms or
// discards the pending changes.

#include "kyr_gui/frame/dragndrop.h"
#include "kyr_gui/frame/kyr_dialog.h"

#include <QModelIndex>
#include <QPointer>
#include <QTreeView>

#include <functional>
#include <unordered_map>
#include <vector>

class QMenu;

namespace KYR::ClientGUI {

class DiVaModel;
class WidgetApply;

class DiVaTreeView : public QTreeView {
    Q_OBJECT
public:
    explicit DiVaTreeView(QWidget* parent = nullptr);
    ~DiVaTreeView() override;

    /// Opens the section designer for a node and starts the jobs it asks for; throws for a node
    /// that has no key to cut below. The sections' area registers it when the library loads.
    using SectionMaker = std::function<void(QWidget* parent, DiVaModel& model, const QModelIndex& index)>;
    static void setSectionMaker(SectionMaker maker);

    /// Binds to the model once; a second call with the same model changes nothing.
    virtual void setModel(DiVaModel* model);
    /// `KYRRuntimeException` "DiVaTreeView does not have a DiVaModel." without one.
    DiVaModel* getDiVaModel() const;
    void setApplyWidget(WidgetApply* bar);
    WidgetApply* applyWidget() const { return m_applyBar; }

    /// Fills a menu as the context menu shows it at `pos` (viewport coordinates).
    void fillContextMenu(QMenu& menu, const QPoint& pos);
    QModelIndex contextItem() const { return m_contextItem; }
    void setContextItem(const QModelIndex& index) {
        m_contextItem = index;
        m_contextOnRow = index.isValid();
    }

signals:
    void unconfirmedChanges();
    void noUnconfirmedChanges();

public slots:
    void applyUnconfirmedChanges();
    void discardUnconfirmedChanges();
    void refresh();
    void ActionRejectedConfirmFirstMessage(const QString& message);
    void showContextMenu(const QPoint& pos);
    void dropContextItem();
    void renameContextItem();
    void sortChildrenByNameContextItem();
    void sortByAttributeRecursivelyContextItem(bool autoSort);
    void sortByThemeRecursivelyContextItem(bool autoSort);
    void removeAutoSortContextItem();
    void getSectionForContextItem();
    void ResetModel();
    void ResetProVaModel();
    void PreloadContextItem();
    void PreloadWholeModel();
    void ManageDiVaProVas();
    void changeLinkedElement(const QModelIndex& index);
    void expandItemToLeaf(const QModelIndex& index);
    void collapseItemToLeaf(const QModelIndex& index);
    void collapseContextItem();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;

    /// Adds the entry that cuts sections through the features below the item at `index`.
    void appendCreateSectionContextMenu(QMenu* menu, const QModelIndex& index);
    std::vector<long long> getExpandedChildNodeIds(const QModelIndex& index);
    void expandChildNodesByIds(const QModelIndex& index, const std::vector<long long>& ids);
    void reloadSubTree(const QModelIndex& index);

private:
    /// Loads the subtrees below `rows` as a task and expands them once they are in.
    void preload(const std::vector<QModelIndex>& rows);
    /// Runs a sort on the server as a stoppable task, the tree disabled meanwhile; `after` (the
    /// tree follows) runs only when the work succeeded, not when it failed or was stopped.
    void runServerSort(const QString& label, std::function<void()> work, std::function<void()> after);
    /// Loads the subtree below `index` as a stoppable task, the tree disabled meanwhile, and hands
    /// the row to `then` once it is in; nothing when the load was stopped or failed.
    void loadSubtreeThen(const QModelIndex& index, std::function<void(const QModelIndex&)> then);
    /// Offers the properties (themes) of the loaded subtree's classes and sorts by the choice.
    void chooseAttributeSort(const QModelIndex& index, bool autoSort);
    void chooseThemeSort(const QModelIndex& index, bool autoSort);
    /// The rows selected (column 0).
    QModelIndexList selectedRows() const;
    /// Whether the menu was opened on a row that has gone since (the tree was loaded again while
    /// the menu or a box was open): the entry `entry` is then dropped with a log line.
    bool contextRowGone(const char* entry) const;
    /// Expands the node and, once its children are in (now or when their read answers), those
    /// below it whose link is in `ids`.
    void loadAndExpand(const QModelIndex& index, const std::vector<long long>& ids);
    /// The children of `parent` came: the nodes below it that waited for them are expanded.
    void expandWhenLoaded(const QModelIndex& parent);

    DragablePListPtr m_dragPayload;
    WidgetApply* m_applyBar = nullptr;
    QPersistentModelIndex m_contextItem;
    bool m_contextOnRow = false;
    QPointer<QWidget> m_propertyValuesDialog;
    /// Nodes whose children are being read, by link id, with the links to expand below them.
    std::unordered_map<long long, std::vector<long long>> m_expandWhenLoaded;
};

/// The tree view in a dialog of its own.
class ModelTreeDialog : public KYRDialog {
    Q_OBJECT
public:
    explicit ModelTreeDialog(QWidget* parent = nullptr);
    DiVaTreeView* mainwidget() const { return m_view; }

public slots:
    void accept() override { done(1); }
    void reject() override { done(0); }

private:
    DiVaTreeView* m_view;
};

}  // namespace KYR::ClientGUI
