#include "kyr_gui/feature_classes/property_model.h"

#include "kyr_gui/frame/catalog.h"

#include "kyr_api-3/exceptions.h"

#include <boost/make_shared.hpp>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
namespace ex = KYR::exceptions;

namespace {

std::string entryAt(const NameListPtr& list, int index) {
    if (!list || index < 0 || index >= int(list->size())) return {};
    return (*list)[std::size_t(index)];
}

NameListPtr emptyList() { return boost::make_shared<NameList>(); }

}  // namespace

int indexOfName(const NameListPtr& list, const std::string& name) {
    if (!list) return -1;
    for (std::size_t i = 0; i < list->size(); ++i)
        if ((*list)[i] == name) return int(i);
    return -1;
}

AddProperty_DataModel::AddProperty_DataModel(NameListPtr tables_, PropertyType kind_)
    : tables(tables_ ? std::move(tables_) : emptyList()), views(emptyList()), columns(emptyList()), kind(kind_),
      connection(Catalog::getInstance()->getMainConnection()) {
    initDataTypes();
}

AddProperty_DataModel::AddProperty_DataModel(const TableConstrainedAttributeDescPtr& description)
    : tables(emptyList()), views(emptyList()), columns(emptyList()), tableIndex(-1), constrained(true),
      connection(Catalog::getInstance()->getMainConnection()) {
    if (auto* object = dynamic_cast<ConstrainedObjectPropertyDesc*>(description.get())) {
        name = object->getName();
        kind = ObjectProperty;
    } else if (auto* simplex = dynamic_cast<ConstrainedSimplexPropertyDesc*>(description.get())) {
        name = simplex->getName();
        kind = SimplexProperty;
    } else {
        throw ex::KYRRuntimeException(
            "cpDesc invalid pointer type. Can not cast to ConstrainedObjectPropertyDesc nor to "
            "ConstrainedSimplexPropertyDesc",
            1);
    }
    initDataTypes();
    tables = boost::make_shared<NameList>(NameList{description->GetSourceTableName()});
    tableIndex = 0;
    wantedView = description->GetSourceViewName();
    useView = !wantedView.empty();
    // Chosen by name, in name order, as the columns are read.
    NameList chosen;
    for (const auto& [column, position] : getColumnPositions(description->GetSourceColumnNames())) chosen.push_back(column);
    wantedColumns = std::move(chosen);
}

void AddProperty_DataModel::initDataTypes() {
    dataTypes = boost::make_shared<NameList>(NameList{"boolean", "integer", "float 4 bytes", "float 8 bytes", "text"});
    if (kind == SimplexProperty) dataTypes->push_back("float 4 bytes vector");
}

std::string AddProperty_DataModel::getTableName() const { return entryAt(tables, tableIndex); }

std::string AddProperty_DataModel::getViewName() const { return useView ? entryAt(views, viewIndex) : std::string(); }

NameList AddProperty_DataModel::getSelectedColumnNames() const {
    NameList names;
    for (int position : selectedColumns) names.push_back(entryAt(columns, position));
    return names;
}

NameList AddProperty_DataModel::getUnselectedColumnNames() const {
    NameList names;
    if (!columns) return names;
    for (std::size_t i = 0; i < columns->size(); ++i) {
        if (std::find(selectedColumns.begin(), selectedColumns.end(), int(i)) == selectedColumns.end())
            names.push_back((*columns)[i]);
    }
    return names;
}

std::map<std::string, int> AddProperty_DataModel::getColumnPositions(const NameList& names) const {
    std::map<std::string, int> positions;
    for (const auto& n : names) positions.emplace(n, indexOfName(columns, n));
    return positions;
}

namespace {

/// The position of `view` among `views`; an unqualified name is looked up with the connection's
/// end point name in front.
int indexOfView(const NameListPtr& views, const std::string& view, NetworkInterface& connection) {
    std::string table, schema, qualifier;
    ParseTablename(view, table, schema, qualifier, true);
    if (!qualifier.empty() || connection.GetBackendType() == 1) return indexOfName(views, view);
    const auto endPoint = connection.getEndPoint();
    const std::string database = endPoint ? endPoint->name : std::string();
    return indexOfName(views, database + "." + view);
}

NameListPtr listViews(NetworkInterface& connection, const std::string& table) {
    auto listed = connection.ListAllViewsRefersTable(table);
    return listed ? listed : emptyList();
}

}  // namespace

ColumnRead AddProperty_DataModel::columnRead(int index) const {
    ColumnRead read;
    read.connection = connection;
    read.tableIndex = index;
    read.table = entryAt(tables, index);
    read.withViews = useView;
    if (useView) read.view = wantedView.empty() && read.table == viewsTable ? getViewName() : wantedView;
    return read;
}

ColumnListing AddProperty_DataModel::readColumns(const ColumnRead& read) {
    if (!read.connection) throw ex::NoConnection("There is no connection to read the columns over.", 1);
    ColumnListing listing;
    listing.tableIndex = read.tableIndex;
    listing.table = read.table;
    listing.withViews = read.withViews;
    std::string source = read.table;
    if (read.withViews) {
        listing.views = listViews(*read.connection, read.table);
        if (!listing.views->empty()) listing.viewIndex = 0;
        if (!read.view.empty()) {
            listing.viewIndex = indexOfView(listing.views, read.view, *read.connection);
            if (listing.viewIndex == -1) throw ex::KYRRuntimeException("View " + read.view + " not found as referred view.", 1);
        }
        if (listing.viewIndex >= 0) source = entryAt(listing.views, listing.viewIndex);
    }
    if (!source.empty()) listing.columns = read.connection->ListAllColumnsEx(source);
    return listing;
}

void AddProperty_DataModel::applyColumns(const ColumnListing& listing) {
    const NameList chosen = wantedColumns ? *wantedColumns : getSelectedColumnNames();
    wantedColumns.reset();
    tableIndex = listing.tableIndex;
    columnsTableIndex = listing.tableIndex;
    if (listing.withViews) {
        views = listing.views ? listing.views : emptyList();
        viewIndex = listing.viewIndex;
        viewsTable = listing.table;
        wantedView.clear();
    }
    columns = emptyList();
    columnTypes.clear();
    for (const auto& column : listing.columns) {
        columns->push_back(column.name);
        columnTypes.emplace(column.name, column.type);
    }
    selectedColumns.clear();
    for (const auto& [column, position] : getColumnPositions(chosen)) selectedColumns.push_back(position);
}

void AddProperty_DataModel::reloadColumns() { applyColumns(readColumns(columnRead(tableIndex))); }

void AddProperty_DataModel::reloadViews() {
    const std::string remembered = viewIndex == -1 ? std::string() : getViewName();
    views = listViews(*connection, getTableName());
    viewsTable = getTableName();
    if (views->empty()) return;
    viewIndex = 0;
    if (!remembered.empty()) {
        const int found = indexOfView(views, remembered, *connection);
        if (found >= 0) viewIndex = found;
    }
}

DataType AddProperty_DataModel::chosenDataType() const {
    switch (dataTypeIndex) {
    case 0: return DataType::Bool;
    case 1: return DataType::Int64;
    case 2: return DataType::Float;
    case 3: return DataType::Double;
    case 4: return DataType::Text;
    case 5: return kind == SimplexProperty ? DataType::FloatVector : DataType::Unknown;
    default: return DataType::Unknown;
    }
}

std::map<std::string, DataType> AddProperty_DataModel::getDType() const {
    std::map<std::string, DataType> types;
    if (!constrained) {
        types.emplace("dummyColName", chosenDataType());
        return types;
    }
    for (const auto& column : getSelectedColumnNames()) {
        const auto found = columnTypes.find(column);
        types.emplace(column, found == columnTypes.end() ? DataType::Unknown : found->second);
    }
    return types;
}

std::string AddProperty_DataModel::collectInputErrors() const {
    std::string errors;
    if (name.empty()) errors += " Empty property name. ";
    if (name.find(' ') != std::string::npos) errors += " Property name has spaces. (Use aliases for this.)";
    for (const auto& [column, type] : getDType()) {
        if (type != DataType::Unknown) continue;
        if (entryAt(dataTypes, dataTypeIndex).empty()) errors += " Unknown or empty datatype. ";
    }
    if (constrained) {
        const std::string table = getTableName();
        const std::string view = getViewName();
        if (table.empty()) errors += " Empty tablename. ";
        if (useView && view.empty()) errors += " Empty viewname or there are no views covering selected table. ";
        // The views were listed for a table: the chosen one covers the table it was listed for.
        if (!table.empty() && useView && !view.empty() && (viewsTable != table || indexOfName(views, view) < 0))
            errors += " Selected View doesn't cover the table. ";
        if (getSelectedColumnNames().empty()) errors += " No columns selected. ";
    }
    return errors;
}

TableAttributeDescPtr AddProperty_DataModel::getTableAttributeDesc() const {
    const auto types = getDType();
    if (!constrained) {
        const TableAttributeDesc plain(name, "", types.at("dummyColName"), 1, false, entryAt(dataTypes, dataTypeIndex),
                                       -1, -1);
        switch (kind) {
        case ObjectProperty: return TableAttributeDescPtr(new ObjectPropertyDesc(plain));
        case SimplexProperty: {
            auto simplex = boost::make_shared<SimplexPropertyDesc>();
            static_cast<TableAttributeDesc&>(*simplex) = plain;
            simplex->alignment = Geometry::PropertyAlignments::Vertex;
            return simplex;
        }
        case DiVaProperty: {
            const auto owners = Catalog::getInstance()->getAccessibleOwnerList();
            if (!owners) throw std::out_of_range("AddProperty_DataModel::getTableAttributeDesc: no accessible owner");
            return TableAttributeDescPtr(new DiVaPropertyDesc(plain, owners->at(0)));
        }
        }
        throw ex::KYRRuntimeException("Unimplemented: AddProperty_DataModel::getTableAttributeDesc", 1);
    }
    if (kind == SimplexProperty)
        throw ex::KYRRuntimeException("Constrained simplex properties are currently not supported", 1);
    const std::string table = getTableName();
    auto sourceColumns = boost::make_shared<TableConstrainedAttributeDesc::SourceColumnMap>();
    int i = 0;
    for (const auto& column : getSelectedColumnNames()) {
        auto it = types.find(column);
        const DataType type = it == types.end() ? DataType::Unknown : it->second;
        TableAttributeDescPtr desc(new TableAttributeDesc(column, table, type, 1, false, "", i, i));
        sourceColumns->emplace(desc->getName(), desc);
        ++i;
    }
    if (sourceColumns->empty()) throw ex::KYRRuntimeException("Constrained info has no columns", 1);
    auto key = boost::make_shared<TableAttributeKeyDesc>("dummy_source_id", table, DataType::Serial, 1, true, "");
    auto property = boost::make_shared<ConstrainedObjectPropertyDesc>(
        name, table, sourceColumns->begin()->second->getType(), 1, true, sourceColumns, ForeignKey::TABLE, "", "", -1, -1);
    property->AddForeignKeyColumn(sourceColumns->begin()->second, key);
    return property;
}

}  // namespace KYR::ClientGUI
