#include "kyr_gui/admin/listable_items.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/display.h"

#include <QListWidget>

#include <algorithm>
#include <locale>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;

IListableItem::~IListableItem() {
    if (m_ownsWidgetItem) delete m_widgetItem;
}

QListWidgetItem* IListableItem::newListWidgetItem() { return nullptr; }

void IListableItem::AddItemToWidget(QListWidget* widget) {
    if (!widget) return;
    QListWidgetItem* entry = newListWidgetItem();
    if (entry) widget->insertItem(widget->count(), entry);
    // The widget owns the entry from here on.
    m_ownsWidgetItem = false;
}

namespace {
QListWidgetItem* makeEntry(const QString& text) { return new QListWidgetItem(text, nullptr); }
}  // namespace

QString UserItem::ToString() const { return ToQString(user.name); }

bool UserItem::compare(const IListableItem* other) const {
    const auto* o = dynamic_cast<const UserItem*>(other);
    return o && o->user.name == user.name;
}

QListWidgetItem* UserItem::newListWidgetItem() {
    m_ownsWidgetItem = true;
    m_widgetItem = makeEntry(ToString());
    return m_widgetItem;
}

QString GroupItem::ToString() const { return ToQString(group.name); }

bool GroupItem::compare(const IListableItem* other) const {
    const auto* o = dynamic_cast<const GroupItem*>(other);
    return o && o->group.name == group.name;
}

QListWidgetItem* GroupItem::newListWidgetItem() {
    m_ownsWidgetItem = true;
    m_widgetItem = makeEntry(ToString());
    return m_widgetItem;
}

boost::ptr_vector<GroupItem> MakeGroupItems(const std::vector<GroupPtr>& groups) {
    const bool caseSensitive = Catalog::getInstance()->getSortCaseSensitive();
    const auto& facet = std::use_facet<std::ctype<char>>(std::locale());
    auto key = [&](const std::string& name) {
        if (caseSensitive) return name;
        std::string lowered = name;
        facet.tolower(lowered.data(), lowered.data() + lowered.size());
        return lowered;
    };
    std::vector<std::pair<std::string, const Group*>> keyed;
    for (const auto& g : groups)
        if (g) keyed.emplace_back(key(g->name), g.get());
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    boost::ptr_vector<GroupItem> items;
    for (const auto& [k, g] : keyed) items.push_back(new GroupItem(*g));
    return items;
}

boost::ptr_vector<UserItem> MakeUserItems(const std::vector<UserPtr>& users) {
    boost::ptr_vector<UserItem> items;
    for (const auto& u : users)
        if (u) items.push_back(new UserItem(*u));
    return items;
}

std::vector<std::unique_ptr<GroupItem>> GroupItemsFromGroups(const std::vector<Group>& groups) {
    std::vector<std::unique_ptr<GroupItem>> items;
    for (const auto& g : groups) items.push_back(std::make_unique<GroupItem>(g));
    const auto sensitivity = Catalog::getInstance()->getSortCaseSensitivity();
    std::stable_sort(items.begin(), items.end(), [sensitivity](const auto& a, const auto& b) {
        return QString::compare(a->ToString(), b->ToString(), sensitivity) < 0;
    });
    return items;
}

}  // namespace KYR::ClientGUI
