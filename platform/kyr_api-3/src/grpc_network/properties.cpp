// Aliases and constrained properties of feature classes, and the server's tables.

#include "detail.h"

namespace KYR::ClientUtils {

using namespace grpc_detail;

// ---- aliases and constrained properties -------------------------------------------------------
// The server keeps one alias per attribute or property, and one per source column of a
// constrained attribute (named by the column's id). An alias map's entry -1 is the property's own
// alias, any other key the id of a source column.

namespace {

kyr3_api::FeatureAttributeIdentifierAbi attributeById(Id id) {
    return kyr3_api::FeatureAttributeIdentifierAbi{kyr3_api::FeatureItemIdAbi{id}};
}
kyr3_api::FeaturePropertyIdentifierAbi propertyById(Id id) {
    return kyr3_api::FeaturePropertyIdentifierAbi{kyr3_api::FeatureItemIdAbi{id}};
}

/// The id an alias key names on the server, and whether it is a source column's.
std::pair<Id, bool> aliasTarget(const ObjectPropertyDesc& property, int key, const char* operation) {
    if (key == kOwnAliasKey) return {property.id, false};
    const auto* constrained = dynamic_cast<const ConstrainedObjectPropertyDesc*>(&property);
    if (constrained == nullptr || !constrained->sourceColumnById(key)) {
        throw ex::KYRInvalidArgument(std::string(operation) + ": " + property.name + " has no source column with id " +
                                         std::to_string(key) + ".",
                                     1);
    }
    return {static_cast<Id>(key), true};
}

}  // namespace

void GrpcNetwork::CreateUpdateObjectPropertyAlias(const ObjectPropertyDesc& property, const PropertyAliasMap& aliases) {
    // Every key is checked before any alias is sent.
    std::vector<std::pair<std::pair<Id, bool>, PropertyAliasPtr>> targets;
    for (const auto& [key, alias] : aliases) {
        if (alias) targets.emplace_back(aliasTarget(property, key, "CreateUpdateObjectPropertyAlias"), alias);
    }
    for (const auto& [target, alias] : targets) {
        exportCall<kyr3_api::AttributeAliasAbi>("CreateUpdateObjectPropertyAlias", zelo_create_update_feature_attribute_alias2,
                                                state_->full, attributeById(target.first), alias->alias,
                                                webLevelToWire(alias->accessLevel), target.second);
    }
}

void GrpcNetwork::CreateUpdateSimplexPropertyAlias(const SimplexPropertyDesc& property, const PropertyAliasMap& aliases) {
    for (const auto& [key, alias] : aliases) {
        if (alias && key != kOwnAliasKey) {
            throw ex::KYRInvalidArgument("CreateUpdateSimplexPropertyAlias: a simplex property has only its own alias (key -1).", 1);
        }
    }
    if (auto own = aliases.find(kOwnAliasKey); own != aliases.end() && own->second) {
        exportCall<kyr3_api::PropertyAliasAbi>("CreateUpdateSimplexPropertyAlias", zelo_create_update_feature_property_alias2,
                                               state_->full, propertyById(property.id), own->second->alias,
                                               webLevelToWire(own->second->accessLevel));
    }
}

void GrpcNetwork::DropObjectPropertyAlias(const ObjectPropertyDesc& property, int aliasKey) {
    const auto target = aliasTarget(property, aliasKey, "DropObjectPropertyAlias");
    exportCall<void>("DropObjectPropertyAlias", zelo_drop_feature_attribute_alias2, state_->full,
                     attributeById(target.first), target.second);
}

void GrpcNetwork::DropSimplexPropertyAlias(const SimplexPropertyDesc& property, int aliasKey) {
    if (aliasKey != kOwnAliasKey) {
        throw ex::KYRInvalidArgument("DropSimplexPropertyAlias: a simplex property has only its own alias (key -1).", 1);
    }
    exportCall<void>("DropSimplexPropertyAlias", zelo_drop_feature_property_alias2, state_->full, propertyById(property.id));
}

void GrpcNetwork::DropConstrainedColumnAlias(const ConstrainedObjectPropertyDesc& property, int aliasKey) {
    if (aliasKey == kOwnAliasKey) throw ex::KYRInvalidArgument("DropConstrainedColumnAlias: -1 names no source column.", 1);
    DropObjectPropertyAlias(property, aliasKey);
}

void GrpcNetwork::DropConstrainedColumnAlias(Id columnId) {
    exportCall<void>("DropConstrainedColumnAlias", zelo_drop_feature_attribute_alias2, state_->full, attributeById(columnId),
                     true);
}

namespace {

DataType tableKeyType(kyr3_api::AttributeDataTypeAbi type) { return attributeTypeFromWire(type); }



}  // namespace

TableDescriptionList GrpcNetwork::ListAllTablesEx() {
    TableDescriptionList list;
    for (const auto& table : exportCall<std::vector<kyr3_api::TableDescriptionAbi>>("ListAllTablesEx", zelo_list_all_tables,
                                                                                    state_->stable)) {
        TableDescription out;
        out.schema = table.schema_name;
        out.tableName = table.table_name;
        out.fullTableName = fullTableName(table.schema_name, table.table_name);
        out.keyColumn = table.key_column_name;
        out.keyType = tableKeyType(table.key_datatype);
        list.push_back(std::move(out));
    }
    return list;
}

namespace {
/// The column type codes of the server's tables: 0 integer, 1 64-bit float, 2 boolean, 3 text,
/// 4 32-bit float.
DataType columnTypeFromWire(kyr3_api::ColumnTypeAbi type) {
    switch (type) {
        case kyr3_api::ColumnTypeAbi::Type0: return DataType::Int64;
        case kyr3_api::ColumnTypeAbi::Type1: return DataType::Double;
        case kyr3_api::ColumnTypeAbi::Type2: return DataType::Bool;
        case kyr3_api::ColumnTypeAbi::Type3: return DataType::Text;
        case kyr3_api::ColumnTypeAbi::Type4: return DataType::Float;
        default: return DataType::Unknown;
    }
}
}  // namespace

ColumnDescriptionList GrpcNetwork::ListAllColumnsEx(const std::string& table) {
    if (table.empty()) return {};
    for (const auto& t : exportCall<std::vector<kyr3_api::TableDescriptionAbi>>("ListAllColumnsEx", zelo_list_all_tables,
                                                                                state_->stable)) {
        if (!sameName(fullTableName(t.schema_name, t.table_name), table)) continue;
        ColumnDescriptionList columns;
        for (const auto& column : exportCall<std::vector<kyr3_api::ColumnDescriptionAbi>>(
                 "ListAllColumnsEx", zelo_list_columns_for_table2, state_->full, t.schema_name, t.table_name, t.database_id)) {
            columns.emplace_back(column.column_name, columnTypeFromWire(column.column_type));
        }
        return columns;
    }
    throw ex::KYRNotFound("ListAllColumnsEx: the server has no table " + table + ".", 1);
}

NamesListPtr GrpcNetwork::ListAllViewsRefersTable(const std::string& /*table*/) {
    if (!isConnected()) throw ex::NoConnection("ListAllViewsRefersTable: the connection is closed.", 1);
    return NamesListPtr(new std::vector<std::string>);
}

NamesListPtr GrpcNetwork::ListAllColumns(const std::string& table) {
    auto names = boost::make_shared<std::vector<std::string>>();
    for (const auto& column : ListAllColumnsEx(table)) names->push_back(column.name);
    return names;
}

namespace {

DataType dbTypeFromWire(kyr3_api::DbPropertyDataTypeAbi type) {
    using T = kyr3_api::DbPropertyDataTypeAbi;
    switch (type) {
        case T::Int: return DataType::Int64;
        case T::Float64: return DataType::Double;
        case T::Bool: return DataType::Bool;
        case T::String: return DataType::Text;
        case T::Float32: return DataType::Float;
        case T::Unknown: break;
    }
    return DataType::Unknown;
}

boost::any cellFromWire(const kyr3_api::DataTableValueAbi& value) {
    return std::visit(
        [](const auto& v) -> boost::any {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, kyr3_api::DataTableNull>) return {};
            else return v;
        },
        value);
}

/// A cell in the type of its column; `BadCast` when it has another.
kyr3_api::DataTableValueAbi cellToWire(const TableAttributeVal& cell, const std::string& name) {
    const boost::any& any = cell.value;
    if (any.empty()) return kyr3_api::DataTableNull{};
    if (const auto* v = boost::any_cast<std::string>(&any)) return *v;
    if (const auto* v = boost::any_cast<std::int64_t>(&any)) return *v;
    if (const auto* v = boost::any_cast<int>(&any)) return std::int64_t{*v};
    if (const auto* v = boost::any_cast<double>(&any)) return *v;
    if (const auto* v = boost::any_cast<float>(&any)) return *v;
    if (const auto* v = boost::any_cast<bool>(&any)) return *v;
    throw ex::BadCast("The value of " + name + " has no type a table column holds.", 1);
}

kyr3_api::DbPropertyDataTypeAbi dbTypeToWire(DataType type) {
    using T = kyr3_api::DbPropertyDataTypeAbi;
    switch (type) {
        case DataType::Bool: return T::Bool;
        case DataType::Int32:
        case DataType::Int64: return T::Int;
        case DataType::Float: return T::Float32;
        case DataType::Double: return T::Float64;
        default: return T::String;
    }
}


}  // namespace

std::vector<RecordPtr> GrpcNetwork::GetConstrainedPropertyValues(const TableAttributeDesc& property) {
    std::string source;
    if (const auto* constrained = dynamic_cast<const ConstrainedObjectPropertyDesc*>(&property)) source = constrained->sourceTable;
    if (source.empty()) {
        throw ex::KYRInvalidArgument("GetConstrainedPropertyValues: " + property.name + " names no source table.", 1);
    }
    const auto table = findTable(state_->stable, source, "GetConstrainedPropertyValues");
    const auto data = exportCall<kyr3_api::DataTableAbi>(
        "GetConstrainedPropertyValues", zelo_get_table_values, state_->stable,
        kyr3_api::DataTableDescriptionAbi{table.table_name, table.schema_name}, std::vector<kyr3_api::DataTableColumnAbi>{});
    const std::string full = fullTableName(table.schema_name, table.table_name);
    std::vector<TableAttributeDescPtr> columns;
    for (const auto& column : data.columns) {
        auto desc = boost::make_shared<TableAttributeDesc>(column.column_name, full, dbTypeFromWire(column.column_type), 1,
                                                           false, "", -1, kInvalidId);
        desc->isPrimaryKey = column.column_name == data.primary_key_column.column_name;
        columns.push_back(desc);
    }
    // The values come row by row, one per column.
    if (!columns.empty() && data.values.size() != data.row_count * columns.size()) {
        throw ex::KYRRuntimeException("GetConstrainedPropertyValues: the rows of " + full + " do not fill its columns.", 1);
    }
    std::vector<RecordPtr> rows;
    for (std::size_t row = 0; row < data.row_count && !columns.empty(); ++row) {
        auto record = boost::make_shared<Record>();
        for (std::size_t k = 0; k < columns.size(); ++k) {
            (*record)[columns[k]->name] =
                boost::make_shared<TableAttributeVal>(columns[k], cellFromWire(data.values[row * columns.size() + k]));
        }
        rows.push_back(record);
    }
    return rows;
}

void GrpcNetwork::UpdateTableValues(const Record& row) { writeTableRow(row, "UpdateTableValues"); }

// The GRPCAccess variant: the server's tables are those of its stable table service, so a row the
// table editor shows is written there as UpdateTableValues writes it.
void GrpcNetwork::UpdateTableValuesInternal(const Record& row) { writeTableRow(row, "UpdateTableValuesInternal"); }

void GrpcNetwork::writeTableRow(const Record& row, const std::string& operation) {
    if (row.empty()) throw ex::KYRInvalidArgument(operation + ": the row holds no values.", 1);
    std::string tableName;
    std::optional<kyr3_api::DataTableColumnValueAbi> key;
    std::vector<kyr3_api::DataTableColumnValueAbi> values;
    for (const auto& [name, cell] : row) {
        if (!cell || !cell->desc) throw ex::KYRInvalidArgument(operation + ": a value of the row has no description.", 1);
        if (tableName.empty()) tableName = cell->desc->tableName;
        if (!sameName(tableName, cell->desc->tableName)) throw ex::KYRInvalidArgument(operation + ": the row spans several tables.", 1);
        kyr3_api::DataTableColumnValueAbi value{{name, dbTypeToWire(cell->desc->type)}, cellToWire(*cell, name)};
        if (cell->desc->isPrimaryKey) {
            if (cell->isNullValue()) throw ex::KeyIsNull(operation + ": the key " + name + " is NULL.", 1);
            if (key) throw ex::KYRInvalidArgument(operation + ": the row names more than one key column.", 1);
            key = value;
        } else {
            values.push_back(std::move(value));
        }
    }
    if (!key) throw ex::KeyIsNull(operation + ": the row names no key.", 1);
    const auto table = findTable(state_->stable, tableName, operation.c_str());
    exportCall<void>(operation.c_str(), zelo_update_table_values, state_->stable,
                     kyr3_api::DataTableDescriptionAbi{table.table_name, table.schema_name}, values, *key);
}

ConstrainedObjectPropertyDescPtr GrpcNetwork::AppendConstrainedObjectProperty(const FeatureClassDesc& featureClass,
                                                                              const ConstrainedObjectPropertyDesc& property,
                                                                              const std::string& subfeatureKind) {
    checkNewAttribute(*GetFeatureClassDescription(featureClass), property.name, subfeatureKind,
                      "AppendConstrainedObjectProperty");
    const auto tables = exportCall<std::vector<kyr3_api::TableDescriptionAbi>>("AppendConstrainedObjectProperty",
                                                                               zelo_list_all_tables, state_->stable);
    kyr3_api::NewFeatureAttributeAbi attribute;
    attribute.name = property.name;
    attribute.dtype = kyr3_api::AttributeDataTypeAbi::Constrained;
    attribute.constrained_data =
        constraintOf(tables, property.sourceTable, sourceColumnsOf(property), "AppendConstrainedObjectProperty");
    if (!subfeatureKind.empty()) attribute.sub_feature_kind = subfeatureKind;
    const auto stored = exportCall<kyr3_api::FeatureAttributeAbi>("AppendConstrainedObjectProperty",
                                                                  zelo_add_feature_attribute2, state_->full,
                                                                  featureClass.id, attribute);
    auto out = boost::dynamic_pointer_cast<ConstrainedObjectPropertyDesc>(toObjectProperty(stored, featureClass.getFullName()));
    if (!out) throw ex::KYRRuntimeException("AppendConstrainedObjectProperty: the server stored no constraint.", 1);
    return out;
}

namespace {
ConstrainedObjectPropertyDescPtr constrain(const exports::SharedClient<KyrClient>& full, const exports::SharedClient<KyrStableClient>& stable, Id attributeId,
                                           const std::string& sourceTable, const std::vector<std::string>& columns,
                                           const char* operation) {
    const auto tables = exportCall<std::vector<kyr3_api::TableDescriptionAbi>>(operation, zelo_list_all_tables, stable);
    const auto data = constraintOf(tables, sourceTable, columns, operation);
    const auto stored = exportCall<kyr3_api::FeatureAttributeAbi>(operation, zelo_update_constraint_feature_attribute2, full,
                                                                  attributeById(attributeId),
                                                                  std::optional<kyr3_api::NewConstrainedAttributeDataAbi>(data));
    auto out = boost::dynamic_pointer_cast<ConstrainedObjectPropertyDesc>(toObjectProperty(stored, ""));
    if (!out) throw ex::KYRRuntimeException(std::string(operation) + ": the server stored no constraint.", 1);
    return out;
}
}  // namespace

void GrpcNetwork::UpdateConstrainedPropertyDesc(const TableConstrainedAttributeDesc& property) {
    // The constraint travels with the column it constrains.
    const auto* column = dynamic_cast<const TableAttributeDesc*>(&property);
    if (column == nullptr) throw ex::KYRInvalidArgument("UpdateConstrainedPropertyDesc: the constraint belongs to no property.", 1);
    constrain(state_->full, state_->stable, column->id, property.sourceTable, sourceColumnsOf(property),
              "UpdateConstrainedPropertyDesc");
}

ConstrainedObjectPropertyDescPtr GrpcNetwork::SetConstrainedInformation(const ObjectPropertyDesc& property,
                                                                       const std::string& sourceTable,
                                                                       const std::vector<std::string>& sourceColumns) {
    auto out = constrain(state_->full, state_->stable, property.id, sourceTable, sourceColumns, "SetConstrainedInformation");
    out->tableName = property.tableName;
    return out;
}

ConstrainedObjectPropertyDescPtr GrpcNetwork::SetConstrainedInformation(
    const ObjectPropertyDesc& property, const std::string& sourceTable,
    const ConstrainedObjectPropertyDesc::SourceColumnMap& sourceColumns) {
    std::vector<std::string> names;
    for (const auto& [name, desc] : sourceColumns) names.push_back(name);
    return SetConstrainedInformation(property, sourceTable, names);
}

ObjectPropertyDescPtr GrpcNetwork::RemoveConstrainedInformation(const ConstrainedObjectPropertyDesc& property) {
    const auto stored = exportCall<kyr3_api::FeatureAttributeAbi>(
        "RemoveConstrainedInformation", zelo_update_constraint_feature_attribute2, state_->full, attributeById(property.id),
        std::optional<kyr3_api::NewConstrainedAttributeDataAbi>{});
    return toObjectProperty(stored, property.tableName);
}

}  // namespace KYR::ClientUtils
