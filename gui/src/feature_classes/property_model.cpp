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
    reloadColumns();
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
    const std::string view = description->GetSourceViewName();
    if (!view.empty()) {
        useView = true;
        reloadViews();
        viewIndex = indexOfView(view);
        if (viewIndex == -1) throw ex::KYRRuntimeException("View " + view + " not found as referred view.", 1);
    }
    reloadColumns();
    selectedColumns.clear();
    for (const auto& [column, position] : getColumnPositions(description->GetSourceColumnNames()))
        selectedColumns.push_back(position);
}

void AddProperty_DataModel::initDataTypes() {
    dataTypes = boost::make_shared<NameList>(NameList{"boolean", "integer", "float 4 bytes", "float 8 bytes", "text"});
    if (kind == SimplexProperty) dataTypes->push_back("float 4 bytes vector");
}

std::string AddProperty_DataModel::getTableName() const { return entryAt(tables, tableIndex); }

std::string AddProperty_DataModel::getViewName() const { return useView ? entryAt(views, viewIndex) : std::string(); }

NameListPtr AddProperty_DataModel::getColumns(bool reload) {
    if (reload || !columns || columns->empty()) reloadColumns();
    return columns;
}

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

void AddProperty_DataModel::reloadColumns() {
    const NameList chosen = getSelectedColumnNames();
    const std::string source = useView ? entryAt(views, viewIndex) : getTableName();
    auto listed = connection->ListAllColumns(source);
    columns = listed ? listed : emptyList();
    selectedColumns.clear();
    for (const auto& [column, position] : getColumnPositions(chosen)) selectedColumns.push_back(position);
}

void AddProperty_DataModel::reloadViews() {
    const std::string remembered = viewIndex == -1 ? std::string() : getViewName();
    auto listed = connection->ListAllViewsRefersTable(getTableName());
    views = listed ? listed : emptyList();
    if (views->empty()) return;
    viewIndex = 0;
    if (!remembered.empty()) {
        const int found = indexOfView(remembered);
        if (found >= 0) viewIndex = found;
    }
}

int AddProperty_DataModel::indexOfView(const std::string& view) const {
    std::string table, schema, qualifier;
    ParseTablename(view, table, schema, qualifier, true);
    if (!qualifier.empty() || connection->GetBackendType() == 1) return indexOfName(views, view);
    // An unqualified name is looked up with the connection's end point name in front.
    const auto endPoint = connection->getEndPoint();
    const std::string database = endPoint ? endPoint->name : std::string();
    return indexOfName(views, database + "." + view);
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
    const std::string view = useView ? getViewName() : std::string();
    const std::string source = !view.empty() ? view : getTableName();
    try {
        for (const auto& column : getSelectedColumnNames()) {
            if (types.contains(column)) continue;
            const DataType type = !source.empty() && !column.empty() ? connection->GetColumnDType(source + "." + column)
                                                                     : DataType::Unknown;
            types.emplace(column, type);
        }
    } catch (ex::KYRRuntimeException& e) {
        e.appendDetails("AddProperty_DataModel::getDType");
        throw;
    } catch (const std::exception& e) {
        throw ex::KYRRuntimeException(
            std::string("Getting DType for selected table/view and column failed. Message: ") + e.what(), 1);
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
        if (!table.empty() && useView && !view.empty() && !connection->ViewRefersTable(table, view))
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
