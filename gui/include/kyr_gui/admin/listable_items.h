#pragma once
// Users and groups as entries of list widgets: each record is wrapped in an item that shows
// itself in a list widget, copies itself and tells whether another item stands for the same user
// or group.

#include "kyr_api-3/records.h"

#include <QMetaType>
#include <QString>

#include <boost/ptr_container/ptr_vector.hpp>

#include <memory>
#include <vector>

class QListWidget;
class QListWidgetItem;

namespace KYR::ClientGUI {

class IListableItem {
public:
    IListableItem() = default;
    virtual ~IListableItem();
    /// Shows the item at the end of the widget; a null widget is ignored.
    virtual void AddItemToWidget(QListWidget* widget);
    /// The entry that shows the item; only a reference once the widget holds it.
    virtual QListWidgetItem* getWidgetItem() { return m_widgetItem; }
    QListWidgetItem* getWidgetItem() const { return m_widgetItem; }
    virtual QString ToString() const = 0;
    virtual IListableItem* clone() const = 0;
    /// Whether `other` stands for the same user or group (same kind, same name byte for byte).
    virtual bool compare(const IListableItem* other) const = 0;

protected:
    IListableItem(const IListableItem&) = default;
    IListableItem& operator=(const IListableItem&) = default;
    /// Creates the entry and owns it until a widget takes it.
    virtual QListWidgetItem* newListWidgetItem();

    bool m_ownsWidgetItem = false;
    QListWidgetItem* m_widgetItem = nullptr;
};

/// Copies of item lists clone every item.
inline IListableItem* new_clone(const IListableItem& item) { return item.clone(); }

using ListModel = boost::ptr_vector<IListableItem>;

struct UserItem : public IListableItem {
    explicit UserItem(const ClientUtils::User& user_) : user(user_) {}
    QString ToString() const override;
    IListableItem* clone() const override { return new UserItem(*this); }
    bool compare(const IListableItem* other) const override;
    const ClientUtils::User& getUser() const { return user; }

    ClientUtils::User user;

protected:
    QListWidgetItem* newListWidgetItem() override;
};

struct GroupItem : public IListableItem {
    explicit GroupItem(const ClientUtils::Group& group_) : group(group_) {}
    QString ToString() const override;
    IListableItem* clone() const override { return new GroupItem(*this); }
    bool compare(const IListableItem* other) const override;
    const ClientUtils::Group& getGroup() const { return group; }

    ClientUtils::Group group;

protected:
    QListWidgetItem* newListWidgetItem() override;
};

/// One item per group, sorted by name (case-sensitively or not, as the catalog says).
boost::ptr_vector<GroupItem> MakeGroupItems(const std::vector<ClientUtils::GroupPtr>& groups);
/// One item per user, in the given order.
boost::ptr_vector<UserItem> MakeUserItems(const std::vector<ClientUtils::UserPtr>& users);
/// The same sorted group items, for callers that keep them one by one.
std::vector<std::unique_ptr<GroupItem>> GroupItemsFromGroups(const std::vector<ClientUtils::Group>& groups);

}  // namespace KYR::ClientGUI

Q_DECLARE_METATYPE(KYR::ClientGUI::ListModel)
Q_DECLARE_METATYPE(const KYR::ClientGUI::IListableItem*)
