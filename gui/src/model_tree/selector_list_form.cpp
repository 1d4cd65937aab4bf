/*
 * Lays out a tree view with a filter row below it and connects both to a sorting and filtering
 * proxy that the user of the form supplies. The proxy comes first through setFormProxy, then
 * showSourceModel puts a model beneath it, and the check box changes its filter.
 */
#include "kyr_gui/model_tree/selector_list_form.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/shared_models.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTreeView>

namespace KYR::ClientGUI {

SelectorListForm::SelectorListForm(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("widget_selectorList"));
    resize(264, 310);
    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    selectorList = new QTreeView(this);
    selectorList->setObjectName(QStringLiteral("selectorList"));
    grid->addWidget(selectorList, 0, 0);
    auto* row = new QHBoxLayout;
    row->setObjectName(QStringLiteral("horizontalLayout_2"));
    cbx_filterUnassigned = new QCheckBox(tr("Filter &unassigned"), this);
    cbx_filterUnassigned->setObjectName(QStringLiteral("cbx_filterUnassigned"));
    cbx_filterUnassigned->setMinimumHeight(23);
    btn_highlightGlobalSelection = new QPushButton(tr("Highlight Global Selection"), this);
    btn_highlightGlobalSelection->setObjectName(QStringLiteral("btn_highlightGlobalSelection"));
    btn_highlightGlobalSelection->setToolTip(tr("Highlights all features from the Global Selction."));
    row->addWidget(cbx_filterUnassigned);
    row->addWidget(btn_highlightGlobalSelection);
    row->addStretch();
    grid->addLayout(row, 1, 0);
    // Several rows can be selected at once, and rows can be dragged out but not dropped here.
    selectorList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    selectorList->setDragEnabled(true);
    selectorList->setAcceptDrops(false);
}

void SelectorListForm::setFormProxy(QSortFilterProxyModel* proxy) {
    m_formProxy = proxy;
    // Rows are sorted and filtered again when the source data changes.
    m_formProxy->setDynamicSortFilter(true);
    m_formProxy->setFilterRole(kAssignedRole);
    connect(cbx_filterUnassigned, &QCheckBox::toggled, this, &SelectorListForm::toggleUnassigendFilter);
}

// Needs the proxy from setFormProxy. A later call swaps the model beneath the same proxy and keeps
// the filter.
void SelectorListForm::showSourceModel(QAbstractItemModel* model) {
    m_formProxy->setSourceModel(model);
    selectorList->setModel(m_formProxy);
    m_formProxy->setSortCaseSensitivity(Catalog::getInstance()->getSortCaseSensitivity());
    // Dynamic sorting takes effect only once a sort column was chosen, so this call is needed even
    // for an empty model.
    m_formProxy->sort(0, Qt::AscendingOrder);
}

// The pattern is matched against the text under kAssignedRole and may hit anywhere in it: "f"
// keeps rows whose text contains that letter, as "false" does and "true" does not, while "*" lets
// all rows through.
void SelectorListForm::toggleUnassigendFilter(bool filterOn) {
    m_formProxy->setFilterWildcard(filterOn ? QStringLiteral("f") : QStringLiteral("*"));
}

}  // namespace KYR::ClientGUI
