#pragma once
// The table of model property descriptions and of the property values of one model node. In
// descriptions mode (0) a row per description (per source column of a constrained one) with name,
// data type and owner; in values mode (1) the values a node holds and the ones it inherits from
// the nodes above it. Every change reaches the server at once over the main connection.

#include "kyr_api-3/records.h"

#include <QAbstractTableModel>

#include <boost/make_shared.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

class QAbstractProxyModel;

namespace KYR::ClientUtils {
class NetworkInterface;
}

namespace KYR::ClientGUI {

/// One row of the table.
struct ProVaItem {
    std::string name;
    std::string typeText;
    ClientUtils::OwnerPtr owner;
    ClientUtils::DiVaPropertyDescPtr description;
    ClientUtils::DiVaPropertyValuePtr value;
    int stored = 1;
    bool inherited = false;
};
using ProVaItemPtr = boost::shared_ptr<ProVaItem>;

/// A change of a node's own value (values mode), made from plain copies so that it can be sent
/// from any thread: the held own value goes first, then the new one (none: the value is cleared).
struct ProVaValueWrite {
    ClientUtils::LinkedElement element;
    ClientUtils::DiVaPropertyDesc description;
    /// The row's own value before the change, or null; compared by identity when the answer is shown.
    ClientUtils::DiVaPropertyValuePtr held;
    /// A copy of `held` for the call.
    boost::shared_ptr<const ClientUtils::DiVaPropertyValue> heldCopy;
    std::optional<ClientUtils::TableAttributeVal> value;
    bool constrained = false;
    std::string name() const { return description.getDiVaPropertyName(); }
};

/// A rename or a change of owner of a stored description (descriptions mode), as plain copies.
struct ProVaDescriptionEdit {
    ClientUtils::Id id = KYR::kInvalidId;
    std::string name;
    /// The new name; empty for a change of owner.
    std::string newName;
    /// The new owner; null for a rename.
    ClientUtils::OwnerPtr owner;
};

/// What a value change did on the server, as far as it came.
struct ProVaValueWritten {
    bool deleted = false;
    ClientUtils::DiVaPropertyValuePtr stored;
    /// The node's values read after storing a constrained value.
    ClientUtils::DiVaPropertyValueListPtr values;
};

class ProVaModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Mode : int { DescriptionsMode = 0, ValuesMode = 1 };
    explicit ProVaModel(int mode = DescriptionsMode, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    /// Descriptions mode only: one unsaved row at the end.
    bool insertRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
    /// Deletes the row's description (descriptions mode) or clears its own value (values mode).
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;

    /// Descriptions and owners from the server; the shown element is forgotten, the mode stays.
    void reloadFromNetwork();
    /// The stand-in's name of the reload.
    void reload() { reloadFromNetwork(); }
    /// Values mode over the node's own and inherited values, read on the calling thread; when the
    /// read fails, the node is shown without rows before the failure passes on.
    void loadValuesOfElement(const ClientUtils::LinkedElement& element);
    /// Values mode over `values`, the node's values as the server listed them.
    void showValuesOfElement(const ClientUtils::LinkedElement& element, const ClientUtils::DiVaPropertyValueListPtr& values);
    /// Values mode over the node without rows (its values could not be read).
    void showNoValuesOf(const ClientUtils::LinkedElement& element);
    /// Creates a description for `owner` on the server and appends its rows.
    bool addPropertyDescription(const ClientUtils::TableAttributeDescPtr& description, const ClientUtils::OwnerPtr& owner);
    /// The description that `addPropertyDescription` asks the server to create (any thread).
    static ClientUtils::DiVaPropertyDesc descriptionToCreate(const ClientUtils::TableAttributeDescPtr& description,
                                                             const ClientUtils::OwnerPtr& owner);
    /// Appends the rows of a description the server created for `owner`; one listed already (a
    /// reload meanwhile read it) is left as it is.
    void insertCreatedDescription(const ClientUtils::DiVaPropertyDescPtr& created, const ClientUtils::OwnerPtr& owner);
    /// Drops the description with that id, which the server deleted, from the rows (descriptions
    /// mode); one not listed (a reload meanwhile left it out) changes nothing.
    void dropDeletedDescription(ClientUtils::Id descriptionId);

    /// The server's part of writing `value` into the name or owner cell at `index` (descriptions
    /// mode); nothing when the cell changes nothing on the server (an unsaved row, the same name
    /// or owner). No server call.
    std::optional<ProVaDescriptionEdit> planDescriptionEdit(const QModelIndex& index, const QVariant& value) const;
    /// Sends `edit` over `connection` (any thread).
    static void sendDescriptionEdit(ClientUtils::NetworkInterface& connection, const ProVaDescriptionEdit& edit);
    /// Shows the edit the server took on the rows of its description, found again by id (none:
    /// a reload meanwhile left it out).
    void showDescriptionEdited(const ProVaDescriptionEdit& edit);

    /// The change that writing `value` into the value cell at `index` asks for (values mode; an
    /// invalid value clears the row's own value); nothing when the row holds nothing to change.
    /// Throws when the text does not convert to the description's type. No server call.
    std::optional<ProVaValueWrite> planValueWrite(const QModelIndex& index, const QVariant& value) const;
    /// Sends `write` over `connection` (any thread); what was done is left in `written`, also when
    /// a later step throws.
    static void sendValueWrite(ClientUtils::NetworkInterface& connection, const ProVaValueWrite& write,
                               ProVaValueWritten& written);
    /// Shows what `write` did on the server: the rows of its description are found again by id
    /// while the model still shows its node; the value signals go out in any case.
    void showValueWritten(const ProVaValueWrite& write, const ProVaValueWritten& written);
    void rebuildDescriptionRows();
    void resetDescriptionRows();

    void setMode(int mode) { m_mode = mode; }
    int getMode() const { return m_mode; }
    ClientUtils::OwnerListPtr getOwners() const { return m_owners; }
    /// The owner with that id among the server's owners, or null.
    ClientUtils::OwnerPtr GetOwnerById(ClientUtils::Id id) const;
    boost::shared_ptr<ClientUtils::LinkedElement> shownElement() const { return m_element; }
    ClientUtils::DiVaPropertyDescListPtr descriptions() const { return m_descs; }

    bool isConstrainedRow(int row) const;
    bool isUnsavedRow(const QModelIndex& index) const;
    bool isOwnRow(const QModelIndex& index) const;
    bool rowHasValue(int row) const;
    /// The description the row stands for in the list; `std::out_of_range` for a row without one.
    ClientUtils::DiVaPropertyDescPtr getPropertyDescOfRow(const QModelIndex& index) const;
    ProVaItemPtr getItem(const QModelIndex& index) const;
    std::string getNameOfRow(const QModelIndex& index) const;
    std::string getTypeNameOfRow(const QModelIndex& index) const;
    std::string getOwnerNameOfRow(const QModelIndex& index) const;
    /// Removes every unsaved row from the proxy's source model.
    static void removeUnsavedRows(QAbstractProxyModel* proxy);

signals:
    void PropertyRenamed(long id, std::string oldName, std::string newName);
    void PropertyDeleted(long id, std::string name);
    void PropertyValueUpdated(long nodeId, long propertyId);
    void PropertyValueDeleted(long nodeId, long propertyId);

private:
    ProVaItemPtr itemAt(int row) const;
    /// Appends the rows of description `position` (one per source column when constrained).
    void appendRowsOf(int position, const ClientUtils::DiVaPropertyValuePtr& value, bool inherited);
    /// The typed value of column 2; a row of a constrained description shows its source column's
    /// value of the chosen table row.
    QVariant typedValue(const ProVaItem& item, int role, bool constrained) const;
    /// Plans, sends and shows a value change on the GUI thread (the model used without a window);
    /// when the store fails after the held value was deleted, the rows show that value as gone
    /// before the failure passes on.
    void writeValueNow(const ProVaValueWrite& write);
    /// Empties the rows that show `value` (the rows of one description) and reports the value as
    /// deleted: the server no longer holds it.
    void forgetOwnValue(const ClientUtils::DiVaPropertyValuePtr& value);
    /// Shows the rows of values mode from the node's values.
    void showValues(const ClientUtils::DiVaPropertyValueListPtr& values);
    void fillValueRows(const ClientUtils::DiVaPropertyValueListPtr& values);
    /// Values mode over a copy of the node.
    void takeElement(const ClientUtils::LinkedElement& element);
    ClientUtils::Id ownerIdOfRow(const ProVaItem& item) const;

    int m_mode = DescriptionsMode;
    boost::shared_ptr<ClientUtils::LinkedElement> m_element;
    ClientUtils::DiVaPropertyDescListPtr m_descs = ClientUtils::makeList<ClientUtils::DiVaPropertyDesc>();
    ClientUtils::OwnerListPtr m_owners = boost::make_shared<ClientUtils::OwnerList>();
    std::vector<ProVaItemPtr> m_rows;
    std::map<int, int> m_rowMap;
};

}  // namespace KYR::ClientGUI
