#pragma once
// The writers' error type and the one way every writer fails: an error report carrying a
// WriterError, an I/O error or a message.

#include <string>

#include "kyr_helper/error.hpp"
#include "kyr_helper/error_kinds.hpp"

namespace kyr_writers {

using kyr_helper::ErrorReport;
using kyr_helper::Result;
using kyr_helper::Status;
using kyr_helper::WriterError;
namespace writer_error = kyr_helper::writer_error;

/// An unexpected report holding a WriterError made from one of its alternatives.
template <typename V>
std::unexpected<ErrorReport> writer_fail(V alternative,
                                         std::source_location where = std::source_location::current()) {
  return kyr_helper::fail(WriterError(std::move(alternative)), where);
}

/// The WriterError inside a report, or null.
inline const WriterError* writer_error_of(const ErrorReport& report) {
  return report.get<WriterError>();
}

} // namespace kyr_writers
