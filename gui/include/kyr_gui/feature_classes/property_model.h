#pragma once
// What a user enters while defining a new property: a name and a data type, or a constrained
// definition whose values come from columns of a server table (or of a view of it). Checks the
// input and builds the property description.

#include "kyr_api-3/network_interface.h"
#include "kyr_api-3/records.h"

#include <boost/shared_ptr.hpp>

#include <map>
#include <string>
#include <vector>

namespace KYR::ClientGUI {

enum PropertyType : int { ObjectProperty = 0, SimplexProperty = 1, DiVaProperty = 2 };

using NameList = std::vector<std::string>;
using NameListPtr = boost::shared_ptr<NameList>;

/// The position of the first entry equal to `name`, or -1.
int indexOfName(const NameListPtr& list, const std::string& name);

class AddProperty_DataModel {
public:
    /// A new definition offering `tables`; asks for the columns of the first table.
    AddProperty_DataModel(NameListPtr tables, PropertyType kind);
    /// A model filled from an existing constrained property.
    explicit AddProperty_DataModel(const ClientUtils::TableConstrainedAttributeDescPtr& description);

    NameListPtr getTables() const { return tables; }
    NameListPtr getViews() const { return views; }
    NameListPtr getDataTypes() const { return dataTypes; }
    int getTableIndex() const { return tableIndex; }
    void setTableIndex(int index) { tableIndex = index; }
    int getViewIndex() const { return viewIndex; }
    void setViewIndex(int index) { viewIndex = index; }
    void setUseView(bool use) { useView = use; }
    bool getUseView() const { return useView; }
    std::string getName() const { return name; }
    void setName(const std::string& text) { name = text; }
    void setConstrained(bool on) { constrained = on; }
    bool isConstrained() const { return constrained; }
    PropertyType getKind() const { return kind; }
    std::string getTableName() const;
    std::string getViewName() const;
    NameListPtr getColumns(bool reload);
    std::vector<int> getSelectedColumns() const { return selectedColumns; }
    void setSelectedColumns(std::vector<int> columns) { selectedColumns = std::move(columns); }
    NameList getSelectedColumnNames() const;
    NameList getUnselectedColumnNames() const;
    std::map<std::string, int> getColumnPositions(const NameList& names) const;
    std::map<std::string, DataType> getDType() const;
    /// The problems of the input, each text starting with a blank; empty when complete.
    std::string collectInputErrors() const;
    ClientUtils::TableAttributeDescPtr getTableAttributeDesc() const;
    void reloadColumns();
    void reloadViews();

    /// The chosen data type, as a position in `getDataTypes`.
    int dataTypeIndex = 0;

private:
    void initDataTypes();
    int indexOfView(const std::string& view) const;
    DataType chosenDataType() const;

    NameListPtr tables;
    NameListPtr views;
    NameListPtr columns;
    NameListPtr dataTypes;
    int tableIndex = 0;
    int viewIndex = -1;
    std::vector<int> selectedColumns;
    std::string name;
    PropertyType kind = ObjectProperty;
    bool constrained = false;
    bool useView = false;
    ClientUtils::NetworkPtr connection;
};

}  // namespace KYR::ClientGUI
