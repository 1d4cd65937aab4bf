#pragma once
// Items of the model-management trees that load their children on demand: owners and elements.
// They share the item base of the feature tree, so both trees drag and show alike.

#include "kyr_gui/frame/shared_models.h"

namespace KYR::ClientGUI {

/// An item whose children are loaded on demand: until then it shows one placeholder child, so
/// that a view offers to expand it.
class FetchableTreeItem : public FeatureTreeItem {
public:
    int childCount() const override { return m_fetched ? int(children.size()) : 1; }
    bool isFetched() const { return m_fetched; }
    void setFetched(bool fetched) { m_fetched = fetched; }

private:
    bool m_fetched = false;
};

class FetchableOwnerItem : public FetchableTreeItem {
public:
    FetchableOwnerItem(FeatureTreeItem* parentItem, int rowInParent, ClientUtils::OwnerPtr ownerRecord);
    ClientUtils::OwnerPtr owner;
    QVariant data(int column, int role) const override;
};

class FetchableElementItem : public FetchableTreeItem {
public:
    FetchableElementItem(FeatureTreeItem* parentItem, int rowInParent, ClientUtils::AssignableElementPtr elementRecord);
    ClientUtils::AssignableElementPtr element;
    QVariant data(int column, int role) const override;
    /// `KYRRuntimeException` "Item has not element struct (bad pointer)." without an element.
    ClientUtils::Id getElementId() const;
    ClientUtils::Id getOwnerId() const;
};

/// "User: <name>", then "\n\tType: group" or "\n\tType: user".
QString OwnerToolTip(const ClientUtils::Owner& owner);

}  // namespace KYR::ClientGUI
