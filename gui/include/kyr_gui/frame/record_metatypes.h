#pragma once
// The client library's records that cross threads in queued signals, declared to Qt once.

#include "kyr_api-3/records.h"

#include <QMetaType>

#include <map>

namespace KYR::ClientGUI {
using PropertyAliasPtrMap = std::map<int, ClientUtils::PropertyAliasPtr>;
}

Q_DECLARE_METATYPE(KYR::ClientUtils::FeatureClassDetailedDescListPtr)
Q_DECLARE_METATYPE(KYR::ClientUtils::FeatureDescPtr)
Q_DECLARE_METATYPE(KYR::ClientUtils::TableAttributeDescPtr)
Q_DECLARE_METATYPE(KYR::ClientGUI::PropertyAliasPtrMap)
Q_DECLARE_METATYPE(KYR::ClientUtils::TableConstrainedAttributeDescPtr)
Q_DECLARE_METATYPE(KYR::Geometry::SRSPtr)
Q_DECLARE_METATYPE(KYR::Geometry::SRSItemDesc)
