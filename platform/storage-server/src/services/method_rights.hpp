#pragma once
// The rights every method of the stand-in needs, in one table: for each method path the right
// it asks of its caller (none, read, write or admin on the objects its request names, a user
// level that may change data, or the server's admin) and where in the request those objects are
// named. The rights gate applies the row before the handler runs; a method without a row is
// refused. Client-streaming methods name their objects in their header, which must be their
// first message: the gate reads and judges it before the stream's body runs.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "kyr_feature_class.pb.h"
#include "kyr_storage_server/state.hpp"

namespace kyr_storage_server::services {

/// What a caller must hold: on an object (read 1, write 2, admin 4 as the class rights count),
/// or of the caller itself: a user level that may change data (Write or Admin), or the admin.
enum class Need { Read, Write, Own, UserWrite, Admin };

/// The kinds of objects a request names.
enum class Target {
  None,         ///< the caller itself (UserWrite, Admin)
  Class,        ///< a feature class by id
  Feature,      ///< the class of a feature
  Attribute,    ///< the class of an attribute (`attribute`)
  Property,     ///< the class of a class property (`property`)
  Lock,         ///< the class of the feature that a lock key holds (`key`)
  Element,      ///< a model element
  ModelProperty,///< a model element property description
  Link,         ///< what a model-tree link points to: an element, or a feature's class
  Owner,        ///< an owner id: the caller acts for it (is it, belongs to it, or is an admin)
  QueryFilter,  ///< a stored query filter, held by its owner
  Task,         ///< a background task, held by its user (`key`)
  RightsTarget, ///< the target of a right (`kind` as the rights count it: 0 class, 1 element, 2 model property)
  Colour,       ///< a colouring rule (`kind`: 0 map, 1 scale, 2 scheme), held by the user who made it
};

/// One demand of a request: `need` on the object.
struct Demand {
  Need need = Need::Admin;
  Target target = Target::None;
  std::int64_t id = 0;
  int kind = 0;
  std::string key;
  std::optional<::FeatureAttributeIdentifier> attribute;
  std::optional<::FeaturePropertyIdentifier> property;
};

/// The kinds of rows: a row judged by the demands of its request; a read open to every admitted
/// caller, which says why ("open: ..."); a list, whose handler answers only the entries its
/// filter lets the caller see (and may make demands on the objects its request names too).
enum class RowKind { Demands, Open, List };

struct MethodRule {
  std::string_view method; ///< "/Service/method"
  const google::protobuf::Descriptor* request = nullptr;
  /// Whether the method changes what it names (a write of the table; false: it only reads).
  bool changes = false;
  /// The demands of one request (`request`: the generated object of type `request` that gRPC
  /// parsed); of a client stream, the demands of the message that `names` its object.
  std::function<std::vector<Demand>(const void* request)> demands;
  std::string_view text; ///< the row in words
  /// A client stream: whether a message is its header, which names the object its demands are
  /// about. The stream's first message must be one; any other refuses the stream.
  std::function<bool(const void* message)> names;
  RowKind kind = RowKind::Demands;
  /// The request (`request`'s generated object) as a message, for checks of all its fields.
  std::function<const google::protobuf::Message*(const void* request)> message;
  /// A list: what each entry is judged by (none: the list is refused).
  std::optional<ListedBy> lists;
};

/// The filter of a list in words ("read on its class"); empty for none.
std::string_view listed_by_text(std::optional<ListedBy> by);

/// Every row, in service order.
const std::vector<MethodRule>& method_rules();
/// The row of a method path; null when the method has none.
const MethodRule* method_rule(std::string_view method);

} // namespace kyr_storage_server::services
