#pragma once
// The stand-in's table of method rights as its tests see it: one row per method it serves, with
// the right the method needs in words (see src/services/method_rights.hpp for the table itself).

#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>

namespace kyr_storage_server {

struct MethodRight {
  std::string method; ///< "/Service/method"
  const google::protobuf::Descriptor* request = nullptr;
  bool changes = false;            ///< a write; false: a read
  bool judged_per_message = false; ///< a client stream, judged by its first message (its header)
  std::string text;                ///< the right in words ("write on the class")
  bool open = false;               ///< open to every admitted caller, for the reason its text gives
  /// A list: what each entry is judged by in words ("read on its class"); empty for no list.
  std::string lists;
};

/// Every row of the table, in service order.
std::vector<MethodRight> method_rights();

} // namespace kyr_storage_server
