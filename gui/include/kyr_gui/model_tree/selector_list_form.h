#pragma once
// The form that the element list and the feature list of the selector lists share: a tree to drag
// from, the "Filter unassigned" box and the "Highlight Global Selection" button, over a sorting
// proxy that filters on the assigned role.

#include <QWidget>

class QAbstractItemModel;
class QCheckBox;
class QPushButton;
class QSortFilterProxyModel;
class QTreeView;

namespace KYR::ClientGUI {

class SelectorListForm : public QWidget {
    Q_OBJECT
public:
    QTreeView* getView() const { return selectorList; }

    QTreeView* selectorList = nullptr;
    QCheckBox* cbx_filterUnassigned = nullptr;
    QPushButton* btn_highlightGlobalSelection = nullptr;

public slots:
    /// Hides the assigned rows (owner and class rows answer false, so they always stay).
    void toggleUnassigendFilter(bool filterOn);

protected:
    explicit SelectorListForm(QWidget* parent);
    /// Makes `proxy` (a child of this form) the one the tree shows, filtering on the assigned role.
    void setFormProxy(QSortFilterProxyModel* proxy);
    /// Shows `model` through the proxy, sorted by name in the catalog's letter-case setting.
    void showSourceModel(QAbstractItemModel* model);

private:
    QSortFilterProxyModel* m_formProxy = nullptr;
};

}  // namespace KYR::ClientGUI
