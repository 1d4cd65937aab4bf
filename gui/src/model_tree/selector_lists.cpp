/*
 * Builds a panel with two tabs, a tree of elements and a tree of features, and a dialog that wraps
 * it. The panel starts with two empty pages; setupTabs swaps them for lists bound to the models
 * the catalog holds at that moment. After that, a catalog signal refreshes the element list in
 * place. The feature list shows its rows through a sort proxy, so source indices are mapped before
 * they reach the view.
 */
#include "kyr_gui/model_tree/selector_lists.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/model_tree/selector_list.h"
#include "kyr_gui/frame/shared_models.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QItemSelection>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeView>

namespace KYR::ClientGUI {

// ---- feature list -----------------------------------------------------------------------------------

FeatureDescSelectorListWidget::FeatureDescSelectorListWidget(QWidget* parent) : SelectorListForm(parent) {
    connect(btn_highlightGlobalSelection, &QPushButton::clicked, this,
            &FeatureDescSelectorListWidget::highlightGlobalSelection);
    m_proxy = new FeatureDescCustomSortProxyModel(this);
    setFormProxy(m_proxy);
}

void FeatureDescSelectorListWidget::setSourceModel(FeatureDescModel* model) { showSourceModel(model); }

void FeatureDescSelectorListWidget::highlightGlobalSelection() {
    // The cast yields null while no FeatureDescModel is the source, and a view without a model has
    // no selection model. In both cases there is nothing to highlight.
    auto* model = qobject_cast<FeatureDescModel*>(m_proxy->sourceModel());
    if (!model || !selectorList->selectionModel()) return;
    const FeatureTreeIndices checked = model->GetCheckedFeatureTreeIndices();
    // Owners and classes are opened first, as the selected features could otherwise lie inside
    // closed branches.
    for (const auto& owner : checked.ownerIndices) selectorList->expand(m_proxy->mapFromSource(owner));
    for (const auto& cls : checked.featureClassIndices) selectorList->expand(m_proxy->mapFromSource(cls));
    QItemSelection selection;
    for (const auto& feature : checked.featureIndices) {
        const QModelIndex shown = m_proxy->mapFromSource(feature);
        // A feature hidden by the unassigned filter has no row to select.
        if (shown.isValid()) selection.select(shown, shown);
    }
    // Select adds to the existing selection, so without this clearing the features highlighted
    // earlier would stay selected.
    selectorList->selectionModel()->clearSelection();
    selectorList->selectionModel()->select(selection, QItemSelectionModel::Select | QItemSelectionModel::Current);
}

// ---- the panel --------------------------------------------------------------------------------------

SelectorListsWidget::SelectorListsWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("widget_selectorLists"));
    resize(611, 492);
    setWindowTitle(QCoreApplication::translate("widget_selectorLists", "Form"));
    gridLayout = new QGridLayout(this);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    LevelTabs = new QTabWidget(this);
    LevelTabs->setObjectName(QStringLiteral("LevelTabs"));
    auto* level0 = new QWidget;
    level0->setObjectName(QStringLiteral("Level0Tab"));
    LevelTabs->addTab(level0, QCoreApplication::translate("widget_selectorLists", "Levels ..."));
    auto* features = new QWidget;
    features->setObjectName(QStringLiteral("FeaturesTab"));
    LevelTabs->addTab(features, QCoreApplication::translate("widget_selectorLists", "Features"));
    LevelTabs->setCurrentIndex(1);
    gridLayout->addWidget(LevelTabs, 0, 0);
    connect(Catalog::getInstance(), &Catalog::SelectorModelReseted, this, &SelectorListsWidget::RefreshElementTree);
}

void SelectorListsWidget::setupTabs() {
    auto* catalog = Catalog::getInstance();
    LevelTabs->setUpdatesEnabled(false);
    // The remaining tabs move up on each removal, so index 0 is right until none is left.
    // removeTab does not delete the page, hence the separate deletion.
    while (LevelTabs->count() > 0) {
        QWidget* page = LevelTabs->widget(0);
        LevelTabs->removeTab(0);
        // The form's empty pages go with the first set-up; the lists are replaced below.
        if (page != m_elementList && page != m_featureList) page->deleteLater();
    }
    // deleteLater keeps the old list alive until control is back in the event loop, so a call that
    // came from that list can still return into it.
    if (m_elementList) m_elementList->deleteLater();
    m_elementList = new SelectorListWidget(LevelTabs);
    m_elementList->setObjectName(QStringLiteral("elementTree"));
    // When the catalog has no selector model, the tab still appears, with a list that has no
    // source.
    if (auto* selector = catalog->getSelectorModel()) m_elementList->setSourceModel(selector);
    LevelTabs->insertTab(0, m_elementList, QStringLiteral("Elements"));
    if (m_featureList) m_featureList->deleteLater();
    m_featureList = new FeatureDescSelectorListWidget(LevelTabs);
    m_featureList->setObjectName(QStringLiteral("featureTree"));
    m_featureList->setSourceModel(catalog->getFeatureModel());
    LevelTabs->insertTab(1, m_featureList, QStringLiteral("Features"));
    LevelTabs->setUpdatesEnabled(true);
    LevelTabs->setCurrentIndex(0);
}

void SelectorListsWidget::RefreshElementTree() {
    // The catalog's signal is connected in the constructor and can therefore arrive before
    // setupTabs has made a list.
    if (m_elementList) m_elementList->refresh();
}

// ---- dialog -----------------------------------------------------------------------------------------

SelectorListsDialog::SelectorListsDialog(QWidget* parent) : KYRDialog(parent, DefaultButtons, true) {
    setWindowTitle(tr("SelectorLists"));
    m_content = new SelectorListsWidget(this);
    SetContentWidget(m_content);
}

}  // namespace KYR::ClientGUI
