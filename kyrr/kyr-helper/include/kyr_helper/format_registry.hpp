#pragma once
// One table of file formats per direction (readers, writers). Each format's folder adds its
// record (format, name, file extensions, factory, options); the dispatch asks the table by
// format or by file extension and never names a format's code.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "kyr_helper/debug_text.hpp"
#include "kyr_helper/error.hpp"
#include "kyr_helper/names.hpp"

namespace kyr_helper {

/// A file format that no folder of this build registered (for the direction asked).
struct FormatNotAvailable {
  FileFormat format = FileFormat::SFS;
  std::string_view direction; ///< "reader" or "writer"
};
/// "No <direction> of the file format <name> is available in this build".
std::string error_message(const FormatNotAvailable& e);
void debug_write(DebugWriter& w, const FormatNotAvailable& e);

/// Whether two file extensions are the same: a leading "." of either is ignored and ASCII
/// letters are compared without case ("SFSP", ".sfsp").
bool same_extension(std::string_view a, std::string_view b);

/// The extension of a file name (after its last "."; none when the name has no "." after its
/// last "/").
std::string_view extension_of(std::string_view file_name);

namespace detail {
[[noreturn]] void registered_twice(FileFormat format);
} // namespace detail

/// A table of format records. `Record` has the members `format` (FileFormat, or an optional one
/// for records reached by other keys only) and `extensions` (a range of texts, without the
/// leading ".").
template <typename Record>
class FormatRegistry {
public:
  /// `direction` names the side in errors: "reader" or "writer".
  explicit FormatRegistry(std::string_view direction) : direction_(direction) {}

  /// Adds a format's record. A format registered twice is a fault of the format lists: Panic.
  void add(Record record) {
    if (const std::optional<FileFormat> format(record.format); format && lookup(*format) != nullptr)
      detail::registered_twice(*format);
    records_.push_back(std::move(record));
  }

  /// The record of `format`, or FormatNotAvailable when no folder of this build registered it.
  Result<const Record*> find(FileFormat format) const {
    if (const Record* r = lookup(format)) return r;
    return fail(FormatNotAvailable{format, direction_});
  }

  /// The records whose extensions include `extension` (with or without its "."), in the order
  /// of registration: several formats may share an extension (a point cloud and a collection
  /// both in a shapefile).
  std::vector<const Record*> find_by_extension(std::string_view extension) const {
    std::vector<const Record*> out;
    for (const Record& r : records_) {
      for (const auto& e : r.extensions) {
        if (same_extension(e, extension)) {
          out.push_back(&r);
          break;
        }
      }
    }
    return out;
  }

  /// Every record, in the order of registration.
  const std::vector<Record>& records() const noexcept { return records_; }

private:
  const Record* lookup(FileFormat format) const {
    for (const Record& r : records_)
      if (r.format == format) return &r;
    return nullptr;
  }

  std::string_view direction_;
  std::vector<Record> records_;
};

} // namespace kyr_helper
