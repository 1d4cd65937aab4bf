/*
 * Serves colour maps, colour scales and colour schemes from a shared colour store, and turns the
 * property values of stored geometries into RGB bytes. Each handler runs its body through a
 * recording wrapper, looks its entry up by id and answers a NOT_FOUND refusal when there is none.
 * Updates take the stored entry, overwrite its fields from the request and put it back under the
 * same id. The helpers above the handlers do the shared work: filling entries, numbering their
 * rows, and converting a value to a number or a text and then to a colour.
 */
#include "services/colour_services.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>

#include "services/recorded_call.hpp"

namespace kyr_storage_server::services {

namespace {

// Used by every handler that looks a colour map up by a requested id, so an unknown id reads the
// same to the client in each of them.
grpc::Status colormap_not_found(std::int64_t id) {
  return refuse_kind(grpc::StatusCode::NOT_FOUND, "colormap " + std::to_string(id) + " not found", "ColormapNotFound");
}
grpc::Status scale_not_found(std::int64_t id) {
  return refuse_kind(grpc::StatusCode::NOT_FOUND, "dynamic colorscale " + std::to_string(id) + " not found",
                     "DynamicColorscaleNotFound");
}
grpc::Status scheme_not_found(std::int64_t id) {
  return refuse_kind(grpc::StatusCode::NOT_FOUND, "color scheme " + std::to_string(id) + " not found",
                     "ColorSchemeNotFound");
}

// Splits the time into whole seconds and a remainder cut down to milliseconds: 12.345678 s becomes
// seconds 12 and nanos 345000000.
void stamp_now(::google::protobuf::Timestamp& t) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now);
  t.set_seconds(seconds.count());
  // Whole milliseconds: the change time reads back with a three-digit fraction.
  t.set_nanos(static_cast<std::int32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - seconds).count()) *
              1'000'000);
}

// New entries get ids of their own, as a database would give them.
template <typename Entries>
void number_entries(Entries& entries, std::int64_t& next) {
  // Overwrites any id the client sent. next is taken by reference so that numbering runs on across
  // lists: three segments get 1 to 3, and two quanta numbered after them get 4 and 5.
  for (auto& e : entries) e.set_id(next++);
}

// ---- colouring -------------------------------------------------------------------------------

using Rgb = std::array<float, 3>;

Rgb rgb(const ::ColorNoAlpha& c) { return {c.r(), c.g(), c.b()}; }

std::array<char, 3> bytes_of(const Rgb& c) {
  std::array<char, 3> out{};
  for (std::size_t i = 0; i < 3; ++i) {
    const float v = c[i];
    // NaN needs its own case because clamp lets it through and lround has no defined result for
    // it.
    const long b = std::isnan(v) ? 0 : std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f);
    out[i] = static_cast<char>(static_cast<unsigned char>(b));
  }
  return out;
}

// The numeric reading of a value for continuous maps; true counts as 1 and false as 0. Text has no
// number here, not even "12", and the caller then keeps the nodata colour.
std::optional<double> number_of(const StoredValue& v) {
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* f = std::get_if<float>(&v)) return static_cast<double>(*f);
  if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  if (const auto* b = std::get_if<bool>(&v)) return *b ? 1.0 : 0.0;
  return std::nullopt;
}

// The shortest text that reads back as the same number of type F. It is a template so that floats
// stay floats: 0.1f gives "0.1", while the same value widened to double would give a long tail of
// digits.
template <typename F>
std::string shortest(F v) {
  std::array<char, 64> buf{};
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  return std::string(buf.data(), r.ptr);
}

// The text reading of a value, compared with the quanta of a discrete map. A double 2.0 becomes
// "2" without a decimal point, so it matches the same quantum as the integer 2.
std::optional<std::string> text_of(const StoredValue& v) {
  if (const auto* d = std::get_if<double>(&v)) return shortest(*d);
  if (const auto* f = std::get_if<float>(&v)) return shortest(*f);
  if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  if (const auto* b = std::get_if<bool>(&v)) return std::string(*b ? "true" : "false");
  if (const auto* t = std::get_if<std::string>(&v)) return *t;
  return std::nullopt;
}

// `segments` sorted by value.
Rgb continuous_colour(const std::vector<::ColormapSegment>& segments, double v, const Rgb& nodata) {
  // NaN must leave here, since every comparison below would be false for it.
  if (segments.empty() || std::isnan(v)) return nodata;
  // Values beyond either end take the colour of that end; nothing is extrapolated. A map with a
  // single segment therefore gives its one colour to every number.
  if (v <= segments.front().to_value()) return rgb(segments.front().to_color());
  if (v >= segments.back().to_value()) return rgb(segments.back().to_color());
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
    const auto& a = segments[i];
    const auto& b = segments[i + 1];
    // Both bounds are inclusive and the first matching pair wins. With stops at 0, 5, 5 and 10,
    // the value 5 gets the colour of the first 5, while 5.1 blends from the second one, which
    // makes a hard step.
    if (v < a.to_value() || v > b.to_value()) continue;
    const double span = b.to_value() - a.to_value();
    // Keeps the division below away from a zero span.
    if (span <= 0) return rgb(b.to_color());
    const double t = (v - a.to_value()) / span;
    const Rgb ca = rgb(a.to_color()), cb = rgb(b.to_color());
    Rgb out{};
    // Linear blend per channel: between stops 0 and 10, the value 2.5 gives t = 0.25, so a channel
    // going from 0 to 1 comes out as 0.25.
    for (std::size_t k = 0; k < 3; ++k) out[k] = static_cast<float>(ca[k] + t * (cb[k] - ca[k]));
    return out;
  }
  return nodata;
}

// Produces exactly three bytes per value in the order of the values, with the nodata colour for
// missing or unmatched ones. Skipping a value instead would shift the colours of all that follow,
// because value i is found at byte 3 * i.
std::string colour_bytes(const ::GetColormapResponse& map, const StoredProperty& property) {
  const Rgb nodata = rgb(map.colormap().nodata_color());
  const bool discrete = map.colormap().map_type() == ::MapType_Discrete;
  std::vector<::ColormapSegment> segments(map.segments().begin(), map.segments().end());
  // The segments are kept in the order the request gave them, while continuous_colour needs them
  // ascending. The stable sort leaves stops of equal value in their given order, which decides the
  // colours on each side of a step.
  std::stable_sort(segments.begin(), segments.end(),
                   [](const auto& a, const auto& b) { return a.to_value() < b.to_value(); });
  std::string out;
  out.reserve(property.values.size() * 3);
  for (const auto& value : property.values) {
    Rgb c = nodata;
    if (value && discrete) {
      // Discrete maps compare exact text and the first equal quantum wins. A value that matches
      // none keeps the nodata colour set above.
      if (const auto text = text_of(*value))
        for (const auto& q : map.quanta())
          if (q.value() == *text) {
            c = rgb(q.color());
            break;
          }
    } else if (value) {
      if (const auto v = number_of(*value)) c = continuous_colour(segments, *v, nodata);
    }
    const auto b = bytes_of(c);
    out.append(b.data(), b.size());
  }
  return out;
}

// Returns a pointer into g, so g must stay alive while it is used; null means not found or no
// identifier set. An id is looked up directly. For a name with an id, the name alone is compared,
// and the first property carrying it in the container's order is taken.
const StoredProperty* find_property(const StoredGeometry& g, const ::FeaturePropertyIdentifier& id) {
  if (id.identifier_case() == ::FeaturePropertyIdentifier::kId) {
    auto it = g.properties.find(id.id());
    return it == g.properties.end() ? nullptr : &it->second;
  }
  if (id.identifier_case() == ::FeaturePropertyIdentifier::kNameAndId)
    for (const auto& [pid, p] : g.properties)
      if (p.name == id.name_and_id().feature_property_name()) return &p;
  return nullptr;
}

// ---- colour maps -----------------------------------------------------------------------------

template <typename Req>
void fill_map(::GetColormapResponse& m, const Req& r) {
  // Shared by create and update, which is why it leaves the map type alone: create sets it
  // afterwards, and update keeps the stored one. Everything else from the request replaces the old
  // content, so a field the client leaves unset is reset rather than kept.
  auto& d = *m.mutable_colormap();
  d.set_name(r.name());
  *d.mutable_nodata_color() = r.nodata_color();
  d.set_regex(r.regex());
  d.set_web_access_level(r.web_access_level());
  d.set_nodata_is_transparent(r.nodata_is_transparent());
  stamp_now(*d.mutable_updated_at());
  // Numbering restarts at 1 on every call, so an update may give a row a different id than it had
  // before.
  std::int64_t next = 1;
  *m.mutable_segments() = r.segments();
  number_entries(*m.mutable_segments(), next);
  *m.mutable_quanta() = r.quanta();
  number_entries(*m.mutable_quanta(), next);
  // The clearing matters on update, where m still holds the stored constraint infos that the
  // request has dropped.
  if (r.has_constraint_infos()) *m.mutable_constraint_infos() = r.constraint_infos();
  else m.clear_constraint_infos();
}

// ---- colour scales ---------------------------------------------------------------------------

template <typename Req>
void fill_scale(::GetColorscaleResponse& m, const Req& r) {
  // The counterpart of fill_map for scales, also used by create and update. Here the scale type is
  // taken from the request in both cases, so an update can change it, and no change time is
  // stamped.
  auto& s = *m.mutable_dynamic_colorscale();
  s.set_label(r.label());
  *s.mutable_ndv_color() = r.ndv_color();
  s.set_scale_type(r.scale_type());
  s.set_regex(r.regex());
  s.set_ndv_color_dominates(r.ndv_color_dominates());
  s.set_ndv_label(r.ndv_label());
  s.set_access_level(r.access_level());
  // One counter serves both lists, so ids are unique across intervals and quanta of the scale.
  std::int64_t next = 1;
  *m.mutable_interval_dcv() = r.interval_dcv();
  number_entries(*m.mutable_interval_dcv(), next);
  *m.mutable_quantum_dcv() = r.quantum_dcv();
  number_entries(*m.mutable_quantum_dcv(), next);
  // As with maps, an update without constraint infos removes the stored ones.
  if (r.has_constraint_infos()) *m.mutable_constraint_infos() = r.constraint_infos();
  else m.clear_constraint_infos();
}

} // namespace

grpc::Status ColormapService::CreateColormap(grpc::ServerContext* context, const ::CreateColormapRequest* request,
                                             ::ColormapDesc* reply) {
  return recorded_unary(state_, context, "/KyrColormaps/CreateColormap", *request, [&] {
    ::GetColormapResponse m;
    fill_map(m, *request);
    m.mutable_colormap()->set_map_type(request->map_type());
    // m is moved into the store here, so the reply below is read back from the store under the new
    // id.
    const std::int64_t id = colours_.put_map(std::move(m));
    // With an empty caller no creator is recorded for the map.
    if (const auto& caller = ServerState::current_caller(); !caller.empty())
      colours_.set_creator(ColourStore::Kind::Map, id, caller);
    *reply = colours_.map(id)->colormap();
    return grpc::Status::OK;
  });
}

grpc::Status ColormapService::UpdateColormap(grpc::ServerContext* context, const ::UpdateColormapRequest* request,
                                             ::ColormapDesc* reply) {
  return recorded_unary(state_, context, "/KyrColormaps/UpdateColormap", *request, [&] {
    auto m = colours_.map(request->id());
    if (!m) return colormap_not_found(request->id());
    fill_map(*m, *request); // the kind stays
    *reply = m->colormap();
    // Has to follow the copy into reply, since the move leaves *m without dependable content.
    colours_.replace_map(request->id(), std::move(*m));
    return grpc::Status::OK;
  });
}

grpc::Status ColormapService::GetColormap(grpc::ServerContext* context, const ::IdRequest* request,
                                          ::GetColormapResponse* reply) {
  return recorded_unary(state_, context, "/KyrColormaps/GetColormap", *request, [&] {
    auto m = colours_.map(request->id());
    if (!m) return colormap_not_found(request->id());
    *reply = std::move(*m);
    return grpc::Status::OK;
  });
}

grpc::Status ColormapService::DeleteColormap(grpc::ServerContext* context, const ::IdRequest* request, ::Empty*) {
  return recorded_unary(state_, context, "/KyrColormaps/DeleteColormap", *request, [&] {
    // The result of the erase tells whether the map existed, so deleting the same id twice answers
    // NOT_FOUND the second time.
    if (!colours_.erase_map(request->id())) return colormap_not_found(request->id());
    return grpc::Status::OK;
  });
}

grpc::Status ColormapService::ListColormaps(grpc::ServerContext* context, const ::Empty* request,
                                            grpc::ServerWriter<::ColormapDesc>* writer) {
  return recorded_stream(state_, context, "/KyrColormaps/ListColormaps", *request, writer,
                         [&](std::vector<::ColormapDesc>& out) {
                           // Sends the description of each map without its segments and quanta; a
                           // client gets those from GetColormap.
                           for (const auto& m : colours_.maps()) out.push_back(m.colormap());
                           return grpc::Status::OK;
                         });
}

// Looks up the map, then the feature, then the property, and answers with the refusal of the first
// that fails. Only when all are found are the colours computed and cut into chunks.
grpc::Status ColormapService::GetColorsFromIdx(grpc::ServerContext* context, const ::GetColorsFromIdxRequest* request,
                                               grpc::ServerWriter<::ColorsEightBitVec>* writer) {
  return recorded_stream(
      state_, context, "/KyrColormaps/GetColorsFromIdx", *request, writer, [&](std::vector<::ColorsEightBitVec>& out) {
        // Scripted colours for a feature go out as they are, before any lookup, so neither the map
        // nor the feature has to exist for them.
        if (auto scripted = colours_.scripted_colors(request->feature_id())) {
          for (auto& chunk : *scripted) out.emplace_back().set_colors(std::move(chunk));
          return grpc::Status::OK;
        }
        const auto map = colours_.map(request->colormap_id());
        if (!map) return colormap_not_found(request->colormap_id());
        // Relies on the numeric order of the enum: every map type above Discrete is refused, since
        // colour_bytes handles just the discrete and the continuous way.
        if (map->colormap().map_type() > ::MapType_Discrete)
          return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "the stand-in colours no constrained colormap");
        const auto g = geometries_.get(request->feature_id());
        if (!g)
          return refuse_kind(grpc::StatusCode::NOT_FOUND, "feature " + std::to_string(request->feature_id()) + " not found",
                             "GeometryNotFound");
        const StoredProperty* p = find_property(*g, request->property());
        if (!p) return refuse_kind(grpc::StatusCode::NOT_FOUND, "property not found", "PropertyNotFound");
        const std::string bytes = colour_bytes(*map, *p);
        const std::size_t chunk = colours_.colour_chunk_size();
        // Chunks are cut by bytes, not by colours: 4 values make 12 bytes, which a chunk size of 5
        // sends as 5, 5 and 2. A colour may thus span two messages, and the client has to join
        // them before reading triples. A property without values sends no message and still ends
        // OK.
        for (std::size_t at = 0; at < bytes.size(); at += chunk) out.emplace_back().set_colors(bytes.substr(at, chunk));
        return grpc::Status::OK;
      });
}

grpc::Status DynamicColorScaleService::CreateColorscale(grpc::ServerContext* context,
                                                        const ::CreateColorscaleRequest* request,
                                                        ::DynamicColorScale* reply) {
  return recorded_unary(state_, context, "/KyrDynamicColorScales/CreateColorscale", *request, [&] {
    ::GetColorscaleResponse m;
    fill_scale(m, *request);
    // As for maps, the moved-from m is not used again and the reply comes from the stored scale.
    const std::int64_t id = colours_.put_scale(std::move(m));
    if (const auto& caller = ServerState::current_caller(); !caller.empty())
      colours_.set_creator(ColourStore::Kind::Scale, id, caller);
    *reply = colours_.scale(id)->dynamic_colorscale();
    return grpc::Status::OK;
  });
}

grpc::Status DynamicColorScaleService::UpdateColorscale(grpc::ServerContext* context,
                                                        const ::UpdateColorscaleRequest* request,
                                                        ::DynamicColorScale* reply) {
  return recorded_unary(state_, context, "/KyrDynamicColorScales/UpdateColorscale", *request, [&] {
    auto m = colours_.scale(request->id());
    if (!m) return scale_not_found(request->id());
    fill_scale(*m, *request);
    *reply = m->dynamic_colorscale();
    // The reply must be filled before this move.
    colours_.replace_scale(request->id(), std::move(*m));
    return grpc::Status::OK;
  });
}

grpc::Status DynamicColorScaleService::GetColorscale(grpc::ServerContext* context, const ::IdRequest* request,
                                                     ::GetColorscaleResponse* reply) {
  return recorded_unary(state_, context, "/KyrDynamicColorScales/GetColorscale", *request, [&] {
    auto m = colours_.scale(request->id());
    if (!m) return scale_not_found(request->id());
    *reply = std::move(*m);
    return grpc::Status::OK;
  });
}

grpc::Status DynamicColorScaleService::DeleteColorscale(grpc::ServerContext* context, const ::IdRequest* request,
                                                        ::Empty*) {
  return recorded_unary(state_, context, "/KyrDynamicColorScales/DeleteColorscale", *request, [&] {
    if (!colours_.erase_scale(request->id())) return scale_not_found(request->id());
    return grpc::Status::OK;
  });
}

grpc::Status DynamicColorScaleService::ListColorscales(grpc::ServerContext* context, const ::Empty* request,
                                                       grpc::ServerWriter<::DynamicColorScale>* writer) {
  return recorded_stream(state_, context, "/KyrDynamicColorScales/ListColorscales", *request, writer,
                         [&](std::vector<::DynamicColorScale>& out) {
                           // Lists the scale descriptions without their interval and quantum rows.
                           for (const auto& m : colours_.scales()) out.push_back(m.dynamic_colorscale());
                           return grpc::Status::OK;
                         });
}

grpc::Status ColorSchemeService::CreateColorScheme(grpc::ServerContext* context,
                                                   const ::CreateColorSchemeRequest* request, ::ColorSchemeDesc* reply) {
  return recorded_unary(state_, context, "/KyrColorSchemeApi/CreateColorScheme", *request, [&] {
    ::ColorSchemeDesc s;
    // Unlike maps and scales, a scheme keeps its segments and quanta exactly as sent, with no
    // renumbering, and its type is the one the request names.
    s.set_name(request->name());
    s.set_scheme_type(request->scheme_type());
    *s.mutable_segments() = request->segments();
    *s.mutable_quanta() = request->quanta();
    const std::int64_t id = colours_.put_scheme(std::move(s));
    if (const auto& caller = ServerState::current_caller(); !caller.empty())
      colours_.set_creator(ColourStore::Kind::Scheme, id, caller);
    *reply = *colours_.scheme(id);
    return grpc::Status::OK;
  });
}

grpc::Status ColorSchemeService::UpdateColorScheme(grpc::ServerContext* context,
                                                   const ::UpdateColorSchemeRequest* request, ::ColorSchemeDesc* reply) {
  return recorded_unary(state_, context, "/KyrColorSchemeApi/UpdateColorScheme", *request, [&] {
    auto s = colours_.scheme(request->id());
    if (!s) return scheme_not_found(request->id());
    // If both lists are filled, quanta win and the type becomes 1. If both are empty the type
    // stays as stored, but the lists are still replaced and the scheme ends up without entries.
    s->set_name(request->name());
    // The filled list tells the kind.
    if (!request->quanta().empty()) s->set_scheme_type(1);
    else if (!request->segments().empty()) s->set_scheme_type(0);
    *s->mutable_segments() = request->segments();
    *s->mutable_quanta() = request->quanta();
    *reply = *s;
    // Last step, because the reply is copied from *s before it is moved away.
    colours_.replace_scheme(request->id(), std::move(*s));
    return grpc::Status::OK;
  });
}

grpc::Status ColorSchemeService::GetColorScheme(grpc::ServerContext* context, const ::ObjectIdRequest* request,
                                                ::ColorSchemeDesc* reply) {
  return recorded_unary(state_, context, "/KyrColorSchemeApi/GetColorScheme", *request, [&] {
    auto s = colours_.scheme(request->id());
    if (!s) return scheme_not_found(request->id());
    *reply = std::move(*s);
    return grpc::Status::OK;
  });
}

grpc::Status ColorSchemeService::DeleteColorScheme(grpc::ServerContext* context, const ::ObjectIdRequest* request,
                                                   ::Empty*) {
  return recorded_unary(state_, context, "/KyrColorSchemeApi/DeleteColorScheme", *request, [&] {
    if (!colours_.erase_scheme(request->id())) return scheme_not_found(request->id());
    return grpc::Status::OK;
  });
}

grpc::Status ColorSchemeService::ListColorScheme(grpc::ServerContext* context, const ::Empty* request,
                                                 grpc::ServerWriter<::ColorSchemeDesc>* writer) {
  return recorded_stream(state_, context, "/KyrColorSchemeApi/ListColorScheme", *request, writer,
                         [&](std::vector<::ColorSchemeDesc>& out) {
                           // Whole schemes are sent, segments and quanta included, as one
                           // ColorSchemeDesc holds them all.
                           out = colours_.schemes();
                           return grpc::Status::OK;
                         });
}

} // namespace kyr_storage_server::services
