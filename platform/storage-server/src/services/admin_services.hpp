#pragma once
// The administration and catalogue services of the stand-in (rules in admin.hpp): users, groups
// and rights (KyrUserManagement), web users (KyrWeb), query filters (KyrQueryFilterApi),
// commits (KyrCommits), levels of detail (KyrLevelOfDetailApi), background tasks
// (KyrBackgroundTaskApi) and the columns of data tables (KyrConstrainedAttributesService).

#include <memory>
#include <vector>

#include <grpcpp/impl/service_type.h>

#include "kyr_storage_server/admin.hpp"
#include "kyr_storage_server/stable.hpp"
#include "kyr_storage_server/state.hpp"
#include "services/gated_service.hpp"

namespace kyr_storage_server::services {

struct AdminContext {
  ServerState& state;
  StableStore& stable;
  AdminStore& admin;
};

/// Appends one implementation per service.
void add_admin_services(std::vector<Implementation>& services, AdminContext context);

} // namespace kyr_storage_server::services
