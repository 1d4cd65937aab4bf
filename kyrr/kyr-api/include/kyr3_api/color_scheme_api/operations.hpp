#pragma once
// The colour scheme operations of a KyrClient over the server's KyrColorSchemeApi: fetch, list,
// delete, create and update. A discrete scheme goes out as scheme type 1 with its quanta, a
// continuous one as 0 with its segments; an update sends no type, only the filled list.

#include <cstdint>
#include <string>
#include <vector>

#include "kyr3_api/color_scheme_api/records.hpp"
#include "kyr3_api/connection/client.hpp"
#include "kyr_helper/error.hpp"

namespace kyr3_api::color_scheme_api {

using kyr_helper::Result;
using kyr_helper::Status;

Result<ColorSchemeAbi> get_color_scheme(KyrClient& client, std::int64_t id);
Result<std::vector<ColorSchemeAbi>> list_color_scheme(KyrClient& client);
Status delete_color_scheme(KyrClient& client, std::int64_t id);
Result<ColorSchemeAbi> create_color_scheme(KyrClient& client, std::string name, ColorSchemeEntriesAbi entries);
Result<ColorSchemeAbi> update_color_scheme(KyrClient& client, std::int64_t id, std::string name,
                                           ColorSchemeEntriesAbi entries);

} // namespace kyr3_api::color_scheme_api
