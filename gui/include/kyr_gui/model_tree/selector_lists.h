#pragma once
// The panel from which elements and features are dragged into the model-management tree: an
// "Elements" tab over the selector model and a "Features" tab over the feature tree, which can
// hide assigned features and highlight the features of the global selection.

#include "kyr_gui/frame/kyr_dialog.h"
#include "kyr_gui/model_tree/selector_list_form.h"

#include <QWidget>

class QGridLayout;
class QTabWidget;

namespace KYR::ClientGUI {

class FeatureDescCustomSortProxyModel;
class FeatureDescModel;
class SelectorListWidget;

/// The feature tree as a drag source: sorted, optionally without assigned features.
class FeatureDescSelectorListWidget : public SelectorListForm {
    Q_OBJECT
public:
    explicit FeatureDescSelectorListWidget(QWidget* parent = nullptr);
    void setSourceModel(FeatureDescModel* model);
    FeatureDescCustomSortProxyModel* proxy() const { return m_proxy; }

public slots:
    /// Expands the owners and classes of the checked features and selects those features.
    void highlightGlobalSelection();

private:
    FeatureDescCustomSortProxyModel* m_proxy;
};

class SelectorListsWidget : public QWidget {
    Q_OBJECT
public:
    explicit SelectorListsWidget(QWidget* parent = nullptr);
    /// Builds both lists anew over the catalog's current models; "Elements" becomes current.
    void setupTabs();
    QTabWidget* tabs() const { return LevelTabs; }
    FeatureDescSelectorListWidget* featureList() const { return m_featureList; }
    SelectorListWidget* elementList() const { return m_elementList; }

    QGridLayout* gridLayout = nullptr;
    QTabWidget* LevelTabs = nullptr;

public slots:
    void RefreshElementTree();

private:
    FeatureDescSelectorListWidget* m_featureList = nullptr;
    SelectorListWidget* m_elementList = nullptr;
};

class SelectorListsDialog : public KYRDialog {
    Q_OBJECT
public:
    explicit SelectorListsDialog(QWidget* parent = nullptr);
    SelectorListsWidget* mainwidget() const { return m_content; }

public slots:
    void accept() override { done(1); }
    void reject() override { done(0); }

private:
    SelectorListsWidget* m_content;
};

}  // namespace KYR::ClientGUI
