#pragma once
// The lock column of feature tables.

#include "kyr_gui/tables/virtual_column.h"

#include "kyr_api-3/records.h"

#include <vector>

namespace KYR::ClientGUI {

/// "Lock": free, locked or locked partly, with tooltip and lock icon.
class FeatureLockColumn : public VirtualColumn {
    Q_OBJECT
public:
    FeatureLockColumn();
    void setFeatureLock(int row, const ClientUtils::LockInfoListPtr& locks);
    ClientUtils::LockInfoListPtr getFeatureLock(int row) const;
    void setRowCount(int rows) override;

private:
    std::vector<ClientUtils::LockInfoListPtr> m_featureLocks;
};

}  // namespace KYR::ClientGUI
