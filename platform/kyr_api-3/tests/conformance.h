#pragma once
// The behaviour every implementation of NetworkInterface must show, written once against the
// interface. An implementation joins by adding a target to the instantiation list.

#include "kyr_api-3/network_interface.h"

#include <functional>
#include <string>

namespace kyr_api3_conformance {

struct Target {
    std::string name;
    /// A fresh server (nothing stored but the super user) and a connected super-user connection to it.
    std::function<KYR::ClientUtils::NetworkPtr()> freshAdminConnection;
};

}  // namespace kyr_api3_conformance
