#pragma once
// The object properties every feature class starts with and that cannot be removed: the feature
// class dialogs offer them, and descriptions of a property mark them.

#include "kyr_api-3/records.h"

#include <string>

namespace KYR::ClientGUI {

/// The seven object properties every class starts with and that cannot be removed.
ClientUtils::ObjectPropertyMap GetDefaultFeatureProperties();
bool isDefaultProperty(const std::string& name);

} // namespace KYR::ClientGUI
