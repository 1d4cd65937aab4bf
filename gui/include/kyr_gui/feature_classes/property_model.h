#pragma once
// What a user enters while defining a new property: a name and a data type, or a constrained
// definition whose values come from columns of a server table (or of a view of it). Checks the
// input and builds the property description.

#include "kyr_api-3/network_interface.h"
#include "kyr_api-3/records.h"

#include <boost/shared_ptr.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace KYR::ClientGUI {

enum PropertyType : int { ObjectProperty = 0, SimplexProperty = 1, DiVaProperty = 2 };

using NameList = std::vector<std::string>;
using NameListPtr = boost::shared_ptr<NameList>;

/// The position of the first entry equal to `name`, or -1.
int indexOfName(const NameListPtr& list, const std::string& name);

/// What a read of the columns of a definition's source asks, as plain values: the read runs on
/// any thread.
struct ColumnRead {
    ClientUtils::NetworkPtr connection;
    int tableIndex = -1;
    std::string table;
    /// The views that refer to the table are listed first, and `view` is found among them.
    bool withViews = false;
    /// The view whose columns are read instead of the table's (empty: the table's).
    std::string view;
};

/// What such a read brought: the columns with their data types, and the views when asked.
struct ColumnListing {
    int tableIndex = -1;
    std::string table;
    bool withViews = false;
    NameListPtr views;
    int viewIndex = -1;
    ClientUtils::ColumnDescriptionList columns;
};

class AddProperty_DataModel {
public:
    /// A new definition offering `tables`; no column is read until asked (`reloadColumns`, or
    /// `readColumns` and `applyColumns`).
    AddProperty_DataModel(NameListPtr tables, PropertyType kind);
    /// A model of an existing constrained property: its table, view and columns are chosen by
    /// name once its columns are read.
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
    /// The columns read last (none before a read).
    NameListPtr getColumns() const { return columns; }
    /// The table whose columns were read last, as a position in `getTables` (-1: none read yet).
    int getColumnsTableIndex() const { return columnsTableIndex; }
    std::vector<int> getSelectedColumns() const { return selectedColumns; }
    void setSelectedColumns(std::vector<int> columns) { selectedColumns = std::move(columns); }
    NameList getSelectedColumnNames() const;
    NameList getUnselectedColumnNames() const;
    std::map<std::string, int> getColumnPositions(const NameList& names) const;
    /// The data types of the chosen columns, as they were read with them: no server call.
    std::map<std::string, DataType> getDType() const;
    /// The problems of the input, each text starting with a blank; empty when complete. No server call.
    std::string collectInputErrors() const;
    ClientUtils::TableAttributeDescPtr getTableAttributeDesc() const;

    /// What reading the columns of the table at `tableIndex` asks (with the views when a view is used).
    ColumnRead columnRead(int tableIndex) const;
    /// The server calls of a column read; runs on any thread. Throws what the server refused, and
    /// "View … not found as referred view." for a view no longer among the table's views.
    static ColumnListing readColumns(const ColumnRead& read);
    /// Takes what was read: its table becomes the chosen one, the chosen columns stay chosen by name.
    void applyColumns(const ColumnListing& listing);
    /// Reads and takes the columns of the chosen table on the calling thread.
    void reloadColumns();
    /// Lists the views of the chosen table on the calling thread, keeping the chosen view by name.
    void reloadViews();

    /// The chosen data type, as a position in `getDataTypes`.
    int dataTypeIndex = 0;

private:
    void initDataTypes();
    DataType chosenDataType() const;

    NameListPtr tables;
    NameListPtr views;
    /// The table whose views `views` are.
    std::string viewsTable;
    NameListPtr columns;
    int columnsTableIndex = -1;
    std::map<std::string, DataType> columnTypes;
    /// An existing definition's view and columns, chosen by name at the first read.
    std::string wantedView;
    std::optional<NameList> wantedColumns;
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
