/*
 * Answers the questions a Qt view puts to owner and element nodes of a tree: name, icon, tooltip
 * and the item roles of this GUI. Both item classes take over the record handed to them and answer
 * for column 0 only. Without a record, data() returns an empty QVariant, while the id getters of
 * the element item throw.
 */
#include "kyr_gui/model_tree/model_tree_items.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/display.h"

#include "kyr_api-3/exceptions.h"

#include <QIcon>

namespace KYR::ClientGUI {

namespace ex = KYR::exceptions;
using namespace KYR::ClientUtils;

// The date line is left out when the date is empty: a plain user without one gives "User: name"
// and, on the next line, an indented "Type: user".
QString OwnerToolTip(const Owner& owner) {
    QString text = QStringLiteral("User: %1").arg(ToQString(owner.getName()));
    if (!owner.getCreationDate().empty()) text += QStringLiteral("\n\tCreated on: %1").arg(ToQString(owner.getCreationDate()));
    return text + QStringLiteral("\n\tType: %1").arg(owner.getIsGroup() ? QStringLiteral("group") : QStringLiteral("user"));
}

FetchableOwnerItem::FetchableOwnerItem(FeatureTreeItem* parentItem, int rowInParent, OwnerPtr ownerRecord)
    : owner(std::move(ownerRecord)) {
    parent = parentItem;
    row = rowInParent;
}

QVariant FetchableOwnerItem::data(int column, int role) const {
    if (column != 0 || !owner) return QVariant();
    switch (role) {
    case Qt::DisplayRole: return ToQString(owner->getName());
    case Qt::DecorationRole:
        return QIcon(owner->getIsGroup() ? QStringLiteral(":/images/resources/group.png")
                                         : QStringLiteral(":/images/resources/user.png"));
    case Qt::ToolTipRole: return OwnerToolTip(*owner);
    case kGeometryTypeRole: return 0;
    default: return QVariant();
    }
}

FetchableElementItem::FetchableElementItem(FeatureTreeItem* parentItem, int rowInParent, AssignableElementPtr elementRecord)
    : element(std::move(elementRecord)) {
    parent = parentItem;
    row = rowInParent;
}

Id FetchableElementItem::getElementId() const {
    // An Id has to be returned, so a missing record ends in an exception rather than in an id the
    // caller could take for a real one.
    if (!element) throw ex::KYRRuntimeException("Item has not element struct (bad pointer).", 1);
    return element->getId();
}

Id FetchableElementItem::getOwnerId() const {
    if (!element) throw ex::KYRRuntimeException("Item has not element struct (bad pointer).", 1);
    return element->getOwnerId();
}

QVariant FetchableElementItem::data(int column, int role) const {
    if (column != 0 || !element) return QVariant();
    switch (role) {
    case Qt::DisplayRole: return ToQString(element->getName());
    case Qt::ToolTipRole: {
        QString tip = QStringLiteral("Element %1").arg(ToQString(element->getName()));
        // The element carries just its owner's id, so each tooltip request searches the catalog's
        // owner list for the name. Without a list or a match, the tooltip keeps the element line
        // alone.
        if (auto owners = Catalog::getInstance()->getCompleteOwnerList())
            for (const auto& owner : *owners)
                if (owner && owner->getId() == element->getOwnerId()) {
                    tip += QStringLiteral("\nOwner: %1").arg(ToQString(owner->getName()));
                    break;
                }
        return tip;
    }
    case kAssignedRole: return element->assigned;
    case kGeometryTypeRole: return 0;
    default: return QVariant();
    }
}

}  // namespace KYR::ClientGUI
