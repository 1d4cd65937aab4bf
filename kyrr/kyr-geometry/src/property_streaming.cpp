/*
 * Puts property values into typed containers and receives whole property lists from a stream
 * source. receive_properties prepares one task per definition; each runs receive_one, which takes
 * that property's stream and drains it into a fresh container. The tasks share the source and a
 * vector of result slots, and the list is put together once they have ended. push_value adds
 * single values under a type check, and the empty_like overloads copy a property's shape without
 * its values.
 */
#include "kyr_geometry/property_streaming.hpp"

#include <optional>

#include "kyr_helper/side_by_side.hpp"

#include "kyr_geometry/errors.hpp"
#include "kyr_helper/tracing.hpp"

namespace kyr_geometry {

namespace {
constexpr std::string_view kPropertyTarget = "kyr_geometry::common::property";
} // namespace

void debug_write(kyr_helper::DebugWriter& w, const SinglePropertyValue& v) {
  std::visit([&](const auto& opt) { w.tuple(property_value_type_variant_name(v.type())).value(opt).finish(); },
             v.value);
}

std::unexpected<kyr_helper::ErrorReport> property_type_mismatch(PropertyValueType sink, PropertyValueType value) {
  KYR_DEBUG(kPropertyTarget, "push of a {} value into a {} property", type_name(value), type_name(sink));
  return kyr_helper::fail_message(kPropertyTypeMismatchText);
}

// Appends one value and returns the index it landed at. The optional itself is handed to the
// container, so a null takes a push like any other value.
kyr_helper::Result<std::uint64_t> push_value(PropertyValues& sink, SinglePropertyValue value) {
  // The std::get below throws if the container holds another type, so a mismatch has to become an
  // error here first.
  if (sink.type() != value.type()) return property_type_mismatch(sink.type(), value.type());
  // Read before the push: with 3 values held, the new one gets index 3.
  const std::uint64_t index = sink.len();
  std::visit(
      [&](auto& opt) {
        using T = typename std::remove_cvref_t<decltype(opt)>::value_type;
        std::get<std::unique_ptr<PropertyContainer<T>>>(sink.variant())->push(std::move(opt));
      },
      value.value);
  return index;
}

GeometryProperty empty_like(const GeometryProperty& property) {
  return GeometryProperty(property.name, property.alignment, PropertyValues::empty(property.type()));
}

// A given alignment replaces that of every property; without one, each keeps its own.
PropertyList empty_like(std::span<const GeometryProperty> properties, std::optional<PropertyAlignment> alignment) {
  PropertyList out;
  out.reserve(properties.size());
  for (const GeometryProperty& p : properties)
    out.emplace_back(p.name, alignment.value_or(p.alignment), PropertyValues::empty(p.type()));
  return out;
}

namespace {

kyr_helper::Result<GeometryProperty> receive_one(const PropertyDefinition& definition, PropertyValueSource& source,
                                                 std::stop_token stop) {
  KYR_TRY(std::unique_ptr<PropertyValueStream> stream, source.take_property_stream(definition));
  if (stream == nullptr) return geometry_fail(geometry_error::StreamExhausted{});
  PropertyValues values = PropertyValues::empty(definition.type);
  // The expected count only sizes the reservation; the loop runs until the stream reports no more.
  if (auto expected = source.expected_value_count(definition)) values.reserve(*expected);
  for (;;) {
    KYR_TRY(bool more, stream->receive_into(values, stop));
    if (!more) break;
  }
  return GeometryProperty(definition.name, definition.alignment, std::move(values));
}

} // namespace

kyr_helper::Result<PropertyList> receive_properties(std::span<const PropertyDefinition> definitions,
                                                    PropertyValueSource& source, std::stop_token stop,
                                                    std::size_t max_threads) {
  const std::size_t n = definitions.size();
  // One slot per definition, sized up front: tasks write to separate elements that do not move,
  // and the list keeps the definitions' order whichever task ends first.
  std::vector<std::optional<GeometryProperty>> received(n);
  std::vector<kyr_helper::SideTask> tasks;
  tasks.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // i is copied because the loop changes it; the rest is captured by reference, so the tasks
    // must have finished before this function returns.
    tasks.push_back([&, i](std::stop_token task_stop) -> kyr_helper::Status {
      const auto run = [&]() -> kyr_helper::Status {
        KYR_TRY(received[i], receive_one(definitions[i], source, task_stop));
        return {};
      };
      if (i == 0) return run(); // as if on the calling thread: exceptions pass
      try {
        return run();
      } catch (const std::exception& e) {
        return kyr_helper::fail_message(std::string("Receiving a property failed: ") + e.what());
      }
    });
  }
  KYR_TRY_VOID(kyr_helper::run_side_by_side(std::move(tasks), stop, max_threads));
  PropertyList list;
  list.reserve(n);
  for (auto& p : received) {
    // A task stopped from outside ends without its property.
    if (!p) return geometry_fail(geometry_error::StreamExhausted{});
    list.push_back(std::move(*p));
  }
  return list;
}

} // namespace kyr_geometry
