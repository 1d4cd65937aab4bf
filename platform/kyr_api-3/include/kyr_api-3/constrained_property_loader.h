#pragma once
// Loads the allowed values of constrained properties: one value per row of the constraint table,
// with the row's key and the values of the property's source columns.

#include "kyr_api-3/network_interface.h"

namespace KYR::ClientUtils {

class ConstrainedPropertyLoader {
public:
    void setConnection(NetworkPtr connection) { m_connection = std::move(connection); }
    NetworkPtr getConnection() const { return m_connection; }

    /// The rows of the property's constraint table; "invalid pointer" without a connection.
    ConstrainedTableAttributeValListPtr getConstrainedPropertyValues(const ConstrainedObjectPropertyDesc& property) const;

private:
    NetworkPtr m_connection;
};

}  // namespace KYR::ClientUtils
