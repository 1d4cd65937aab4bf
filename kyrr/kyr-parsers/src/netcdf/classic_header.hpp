#pragma once
// The header of a classic netCDF file (CDF-1, CDF-2 and CDF-5), checked against the file's
// length before netCDF-C opens it: netCDF-C makes room for each list, name and attribute value
// its header claims before reading it, so that a few hundred hostile bytes make it ask for
// gigabytes. Every count is checked against the bytes left, one element at a time, so the check's
// own work is bounded by the file's length.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kyr_helper/error.hpp"

namespace kyr_parsers::netcdf {

/// `bytes` as a valid UTF-8 text, for messages: each byte that is no part of a UTF-8 character,
/// and each control character, as \xNN.
std::string printable(std::string_view bytes);
/// Whether `bytes` are UTF-8, as netCDF names are.
bool is_utf8(std::string_view bytes);

/// The version of the classic netCDF file whose first bytes these are: 1, 2 or 5 (CDF-1, CDF-2,
/// CDF-5); nullopt for any other file.
std::optional<int> classic_version(std::span<const unsigned char> first);

/// Refuses a classic netCDF file whose header claims more than its bytes hold: "The file
/// <name>, a classic netCDF file (CDF-<n>), cannot be read: <why>", where <why> names the list,
/// name, attribute or variable, where it lies and the file's length (or the dimension id a
/// variable names that the header does not list, a type code its version has not, a list of
/// elements under another list's tag, a name that is no UTF-8), in valid UTF-8: a byte of a name
/// that is no UTF-8, or a control character, as \xNN. Empty lists pass whatever their tags, as
/// netCDF-C reads them. Any other file, or one that cannot be opened, passes (its reader says why
/// it cannot be read).
kyr_helper::Status check_classic_header(const std::filesystem::path& path, std::string_view file_name);

} // namespace kyr_parsers::netcdf
