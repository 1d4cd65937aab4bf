// The colour scheme operations: one call of KyrColorSchemeApi each.

#include "kyr3_api/color_scheme_api/operations.hpp"

#include <fmt/format.h>

#include "client_calls.hpp"
#include "collectors.hpp"
#include "colormaps_api/convert.hpp"
#include "kyr_colors.grpc.pb.h"

namespace kyr3_api::color_scheme_api {

namespace {

using Stub = ::KyrColorSchemeApi::Stub;
using client_calls::call;
using client_calls::discard;
using client_calls::gather;

::ObjectIdRequest id_request(std::int64_t id) {
  ::ObjectIdRequest r;
  r.set_id(id);
  return r;
}

using colormaps_api::set_color;

/// The entry lists of either request: the quanta of a discrete scheme or the segments of a
/// continuous one, every colour present.
template <typename Req>
void set_entries(Req& r, const ColorSchemeEntriesAbi& entries) {
  // The alternative held, not the number of entries, picks the list to fill: two quanta give two
  // `quanta` messages and leave `segments` untouched. Entries are added in vector order, without
  // sorting.
  if (const auto* quanta = std::get_if<std::vector<ColorSchemeQuantum>>(&entries)) {
    for (const auto& q : *quanta) {
      auto& m = *r.add_quanta();
      // Calling `mutable_color` marks the colour as present in the message even if its components
      // are all zero.
      set_color(*m.mutable_color(), q.color);
      m.set_ordering(q.ordering);
    }
  } else {
    for (const auto& s : std::get<std::vector<ColorSchemeSegment>>(entries)) {
      auto& m = *r.add_segments();
      m.set_to_value(s.to_value);
      set_color(*m.mutable_to_color(), s.to_color);
    }
  }
}

// Tests the alternative as `set_entries` does, so the kind and the filled list agree. An empty
// vector of quanta still yields Discrete, although no entry is then sent to show it.
ColorSchemeKind kind_of(const ColorSchemeEntriesAbi& entries) {
  return std::holds_alternative<std::vector<ColorSchemeQuantum>>(entries) ? ColorSchemeKind::Discrete
                                                                          : ColorSchemeKind::Continuous;
}

} // namespace

Result<ColorSchemeAbi> get_color_scheme(KyrClient& client, std::int64_t id) {
  // A failed call returns here with its error, so the conversion sees only a reply that arrived.
  KYR_TRY(auto reply, call(client, &Stub::PrepareAsyncGetColorScheme, id_request(id)));
  return color_scheme_from_proto(std::move(reply));
}

Result<std::vector<ColorSchemeAbi>> list_color_scheme(KyrClient& client) {
  // Uses the plain streaming method rather than a `PrepareAsync` one, because `gather` opens a
  // stream from a method without a completion queue. A failure midway returns the error, not a
  // partial list.
  return gather(client, &Stub::ListColorScheme, ::Empty{},
                [](::ColorSchemeDesc&& d) { return color_scheme_from_proto(std::move(d)); });
}

Status delete_color_scheme(KyrClient& client, std::int64_t id) {
  // For id 7 a connection lost before the answer is reported about "the deletion of colour scheme
  // 7". The reply's content is dropped, leaving success or the error.
  return discard(call(client, &Stub::PrepareAsyncDeleteColorScheme, id_request(id),
                      connection::SentOnce{fmt::format("the deletion of colour scheme {}", id)}));
}

Result<ColorSchemeAbi> create_color_scheme(KyrClient& client, std::string name, ColorSchemeEntriesAbi entries) {
  ::CreateColorSchemeRequest request;
  request.set_name(std::move(name));
  request.set_scheme_type(color_scheme_kind_to_proto(kind_of(entries)));
  set_entries(request, entries);
  // The text reads `request.name()` because `name` was moved into the request above and no longer
  // holds a dependable value.
  KYR_TRY(auto reply, call(client, &Stub::PrepareAsyncCreateColorScheme, request,
                           connection::SentOnce{fmt::format("the creation of colour scheme '{}'", request.name())}));
  return color_scheme_from_proto(std::move(reply));
}

Result<ColorSchemeAbi> update_color_scheme(KyrClient& client, std::int64_t id, std::string name,
                                           ColorSchemeEntriesAbi entries) {
  ::UpdateColorSchemeRequest request;
  request.set_id(id);
  request.set_name(std::move(name));
  set_entries(request, entries);
  // Goes through the overload without `SentOnce`, unlike creation and deletion. The request
  // carries the id, the name and one entry list; no kind is set.
  KYR_TRY(auto reply, call(client, &Stub::PrepareAsyncUpdateColorScheme, request));
  return color_scheme_from_proto(std::move(reply));
}

} // namespace kyr3_api::color_scheme_api
