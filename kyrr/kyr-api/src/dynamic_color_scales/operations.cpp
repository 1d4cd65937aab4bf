// The dynamic colour scale operations: one call of KyrDynamicColorScales each.

#include "kyr3_api/dynamic_color_scales/operations.hpp"

#include <fmt/format.h>

#include "client_calls.hpp"
#include "collectors.hpp"
#include "colormaps_api/convert.hpp"
#include "kyr_colors.grpc.pb.h"

namespace kyr3_api::dynamic_color_scales {

namespace {

using Stub = ::KyrDynamicColorScales::Stub;
using client_calls::call;
using client_calls::discard;

::IdRequest id_request(std::int64_t id) {
  ::IdRequest r;
  r.set_id(id);
  return r;
}

// Writes into a message the caller already holds, so the same helper serves the scale's own colour
// and the colour of each interval and quantum.
void set_color(::Color& m, const Color& c) {
  m.set_a(c.a);
  m.set_r(c.r);
  m.set_g(c.g);
  m.set_b(c.b);
}

/// The fields that create and update share (the update's numbers are one higher on the wire).
template <typename Req>
void fill(Req& r, std::string&& label, const Color& ndv_color, DynamicColorScaleTypeAbi scale_type,
          std::string&& regex, bool ndv_color_dominates, std::string&& ndv_label, WebAccessLevelAbi access_level,
          std::optional<std::vector<NewDynamicColorValueInterval>>&& intervals,
          std::optional<std::vector<NewDynamicColorValueQuantum>>&& quanta,
          std::optional<ConstraintDynamicColorScaleInfo>&& constraint) {
  r.set_label(std::move(label));
  // Taking the mutable submessage marks the colour as present in the request, even when all four
  // channels are zero.
  set_color(*r.mutable_ndv_color(), ndv_color);
  // The wire type is worked out from the enum and from whether a constraint came along, so this
  // argument has to agree with the condition under which constraint_infos is set at the end.
  r.set_scale_type(scale_type_to_wire(scale_type, constraint.has_value()));
  r.set_regex(std::move(regex));
  r.set_ndv_color_dominates(ndv_color_dominates);
  r.set_ndv_label(std::move(ndv_label));
  // A level without a row in the wire table panics in web_access_level_to_proto; it does not come
  // back as an error Result.
  r.set_access_level(web_access_level_to_proto(access_level));
  // An absent list and an empty one give the same request, since both add no entries. Entries keep
  // the order of the vector.
  if (intervals)
    for (auto& e : *intervals) {
      auto& m = *r.add_interval_dcv();
      // The input entries bring no id of their own, so 0 is sent for each of them.
      m.set_id(0);
      m.set_label(std::move(e.label));
      set_color(*m.mutable_color(), e.color);
      // One bound is all an interval carries: entries with to_value 10 and 20 go out as just those
      // two numbers, in that order, with no lower bounds beside them.
      m.set_to_value(e.to_value);
    }
  if (quanta)
    for (auto& e : *quanta) {
      auto& m = *r.add_quantum_dcv();
      m.set_id(0);
      m.set_label(std::move(e.label));
      set_color(*m.mutable_color(), e.color);
      m.set_value(std::move(e.value));
      // The order is the caller's own number, not the position in the vector: entries with orders
      // 5 and 2 are sent as 5 and 2.
      m.set_order(e.order);
    }
  // The check comes before mutable_constraint_infos because that call alone would mark the field
  // as present, even with nothing written to it.
  if (constraint) *r.mutable_constraint_infos() = constraint_to_proto(*constraint);
}

} // namespace

Result<ColorScaleWithValuesAbi> get_dynamic_colorscale2(KyrClient& client, std::int64_t id) {
  KYR_TRY(auto reply, call(client, &Stub::PrepareAsyncGetColorscale, id_request(id)));
  return color_scale_with_values_from_proto(std::move(reply));
}

Result<std::vector<ColorScaleAbi>> list_dynamic_colorscales2(KyrClient& client) {
  // This is a streaming call, so it uses the plain stub method and not a PrepareAsync one as the
  // single-reply operations do. The stream is a named local so that it lives until the collector
  // has finished reading it.
  auto stream = client_calls::open_stream(client, &Stub::ListColorscales, ::Empty{});
  return collect_color_scales(stream);
}

Status drop_dynamic_colorscale2(KyrClient& client, std::int64_t id) {
  // The deletion has no reply to hand on, so discard reduces the result to a Status. The SentOnce
  // text names the scale by id, for instance "the deletion of colour scale 7".
  return discard(call(client, &Stub::PrepareAsyncDeleteColorscale, id_request(id),
                      connection::SentOnce{fmt::format("the deletion of colour scale {}", id)}));
}

Result<ColorScaleAbi> insert_dynamic_colorscale2(KyrClient& client, std::string label, Color ndv_color,
                                                 DynamicColorScaleTypeAbi scale_type, std::string regex,
                                                 bool ndv_color_dominates, std::string ndv_label,
                                                 WebAccessLevelAbi access_level,
                                                 std::optional<std::vector<NewDynamicColorValueInterval>> interval_dcv,
                                                 std::optional<std::vector<NewDynamicColorValueQuantum>> quantum_dcv,
                                                 std::optional<ConstraintDynamicColorScaleInfo> constraint_info) {
  ::CreateColorscaleRequest request;
  // The strings, lists and constraint are given up to fill here, so the parameters must not be
  // read after this call.
  fill(request, std::move(label), ndv_color, scale_type, std::move(regex), ndv_color_dominates, std::move(ndv_label),
       access_level, std::move(interval_dcv), std::move(quantum_dcv), std::move(constraint_info));
  // The label is read back from the request because the parameter was moved away above. The
  // request itself is passed without std::move: its label is read in the same argument list, whose
  // evaluation order is unspecified.
  KYR_TRY(auto reply, call(client, &Stub::PrepareAsyncCreateColorscale, request,
                           connection::SentOnce{fmt::format("the creation of colour scale '{}'", request.label())}));
  return color_scale_from_proto(std::move(reply));
}

Result<ColorScaleAbi> update_dynamic_colorscale2(KyrClient& client, std::int64_t id, std::string label, Color ndv_color,
                                                 DynamicColorScaleTypeAbi scale_type, std::string regex,
                                                 bool ndv_color_dominates, std::string ndv_label,
                                                 WebAccessLevelAbi access_level,
                                                 std::optional<std::vector<NewDynamicColorValueInterval>> interval_dcv,
                                                 std::optional<std::vector<NewDynamicColorValueQuantum>> quantum_dcv,
                                                 std::optional<ConstraintDynamicColorScaleInfo> constraint_info) {
  ::UpdateColorscaleRequest request;
  // The id is set here because fill covers only the fields that creation has as well.
  request.set_id(id);
  fill(request, std::move(label), ndv_color, scale_type, std::move(regex), ndv_color_dominates, std::move(ndv_label),
       access_level, std::move(interval_dcv), std::move(quantum_dcv), std::move(constraint_info));
  // Unlike creation and deletion, the update passes no SentOnce to the call.
  KYR_TRY(auto reply, call(client, &Stub::PrepareAsyncUpdateColorscale, request));
  return color_scale_from_proto(std::move(reply));
}

} // namespace kyr3_api::dynamic_color_scales
