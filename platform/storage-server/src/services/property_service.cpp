/*
 * Answers how the values of a property spread over equal bins, and which values a feature has at a
 * point. Both calls run inside a recording wrapper and check read access before they look for the
 * geometry. A histogram comes from the geometry store or, when the feature is not there, from the
 * last version of the uploaded feature; either source is reduced to finite numbers and a count of
 * the rest, then binned by one shared function. Point lookups use the geometry store alone.
 */
#include "services/property_service.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <limits>

#include "services/recorded_call.hpp"
#include "services/sfs_vertices.hpp"

namespace kyr_storage_server::services {

namespace {

grpc::Status geometry_not_found(std::int64_t id) {
  return refuse_kind(grpc::StatusCode::NOT_FOUND, "feature " + std::to_string(id) + " not found", "GeometryNotFound");
}
grpc::Status property_not_found(std::int64_t id) {
  return refuse_kind(grpc::StatusCode::NOT_FOUND, "property " + std::to_string(id) + " not found", "PropertyNotFound");
}

// A value as a number for the histogram; nothing for texts.
std::optional<double> numeric(const StoredValue& v) {
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* f = std::get_if<float>(&v)) return static_cast<double>(*f);
  if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  if (const auto* b = std::get_if<bool>(&v)) return *b ? 1.0 : 0.0;
  // Texts and integer lists end here; compute_histogram refuses the request when a present value
  // gives nothing.
  return std::nullopt;
}

// numpy's histogram over finite values: edges lo + i * (hi - lo) / n (the last edge hi), the bin
// of a value from its scaled offset, corrected against the edges; the last bin is closed.
void histogram(const std::vector<double>& values, std::int64_t n, ::ComputeHistogramResponse& reply) {
  // Without any finite value the range stays 0 to 1, and the reply still has n bins, all with
  // count 0.
  double lo = 0, hi = 1;
  if (!values.empty()) {
    lo = *std::min_element(values.begin(), values.end());
    hi = *std::max_element(values.begin(), values.end());
  }
  // A single distinct value has no width: 5 alone widens to 4.5 to 5.5, so hi - lo is 1 and not 0.
  if (lo == hi) {
    lo -= 0.5;
    hi += 0.5;
  }
  // Both callers have checked that n is from 1 to kMaxHistogramBins; the divisions and the sizes
  // of the two vectors rely on it.
  const auto bins = static_cast<std::size_t>(n);
  std::vector<double> edges(bins + 1);
  const double step = (hi - lo) / static_cast<double>(n);
  for (std::size_t i = 0; i <= bins; ++i) edges[i] = lo + static_cast<double>(i) * step;
  // Rounding in lo + n * step can miss the maximum, so the last edge is set to it exactly.
  edges[bins] = hi;
  std::vector<std::uint64_t> counts(bins, 0);
  const double norm = static_cast<double>(n) / (hi - lo);
  for (double v : values) {
    auto i = static_cast<std::int64_t>((v - lo) * norm);
    // From 0 to 10 in 5 bins norm is 0.5: 4 lands in bin 2 (4 to 6), while 10 gives 5, one past
    // the end, and moves back to bin 4.
    if (i == n) --i;
    i = std::clamp<std::int64_t>(i, 0, n - 1);
    // Rounding can put a value next to an edge one bin off. The edges decide, so a count agrees
    // with the bounds sent for its bin.
    if (i > 0 && v < edges[static_cast<std::size_t>(i)]) --i;
    if (i != n - 1 && v >= edges[static_cast<std::size_t>(i) + 1]) ++i;
    ++counts[static_cast<std::size_t>(i)];
  }
  for (std::size_t i = 0; i < bins; ++i) {
    auto* b = reply.add_bin();
    b->set_min(edges[i]);
    b->set_max(edges[i + 1]);
    b->set_number_of_values(static_cast<std::int64_t>(counts[i]));
  }
}

// The vertex or cell of the geometry at the point; nothing outside its extent.
std::optional<std::size_t> element_at(const StoredGeometry& g, const std::array<double, 3>& p) {
  if (g.kind == StoredGeometry::Kind::Voxet) {
    // The first axis runs fastest: in a grid of 4 x 3 x 2 cells, cell (1, 2, 1) has index 1 + 2 *
    // 4 + 1 * 12 = 21.
    std::size_t index = 0, stride = 1;
    for (std::size_t d = 0; d < 3; ++d) {
      if (g.cell_size[d] <= 0 || g.cells[d] == 0) return std::nullopt;
      const double t = std::floor((p[d] - g.origin[d]) / g.cell_size[d]);
      // The negated test also turns away NaN, and it must precede the cast, which is undefined for
      // values out of range. The upper face is outside: with 4 cells of size 10 from 0, a
      // coordinate of 40 gives t = 4.
      if (!(t >= 0) || t >= static_cast<double>(g.cells[d])) return std::nullopt;
      index += static_cast<std::size_t>(t) * stride;
      stride *= g.cells[d];
    }
    return index;
  }
  if (g.points.empty()) return std::nullopt;
  for (std::size_t d = 0; d < 3; ++d) {
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (const auto& q : g.points) {
      lo = std::min(lo, q[d]);
      hi = std::max(hi, q[d]);
    }
    // Unlike in the grid, both ends of the extent are inside. If all points share one z, only a
    // location with exactly that z passes.
    if (!(p[d] >= lo && p[d] <= hi)) return std::nullopt;
  }
  std::size_t best = 0;
  double best_d = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < g.points.size(); ++i) {
    double d2 = 0;
    for (std::size_t d = 0; d < 3; ++d) d2 += (g.points[i][d] - p[d]) * (g.points[i][d] - p[d]);
    // Squared distances suffice for comparing; the strict test keeps the first of equally near
    // vertices.
    if (d2 < best_d) {
      best_d = d2;
      best = i;
    }
  }
  return best;
}

// The last branch takes an integer list for granted: std::get throws on another type, so a new
// alternative of StoredValue needs its own branch. An empty list sets no field at all.
void set_value(::SinglePropertyValue& m, const StoredValue& v) {
  if (const auto* d = std::get_if<double>(&v)) m.set_float64_value(*d);
  else if (const auto* f = std::get_if<float>(&v)) m.set_float32_value(*f);
  else if (const auto* i = std::get_if<std::int64_t>(&v)) m.set_int_value(*i);
  else if (const auto* b = std::get_if<bool>(&v)) m.set_bool_value(*b);
  else if (const auto* t = std::get_if<std::string>(&v)) m.set_string_value(*t);
  else
    for (const auto x : std::get<std::vector<std::int64_t>>(v)) m.mutable_vec_int_value()->add_vec(x);
}

} // namespace

grpc::Status PropertyService::uploaded_histogram(const ::ComputeHistogramRequest& request,
                                                 ::ComputeHistogramResponse& reply) const {
  if (!stable_) return geometry_not_found(request.feature_id());
  std::optional<StableFeature> feature;
  {
    // The lock covers only the lookup and the copy; parsing and binning run after its release.
    std::lock_guard lock(stable_->mutex);
    if (auto f = stable_->features.find(request.feature_id()); f != stable_->features.end()) feature = f->second;
  }
  if (!feature || feature->versions.empty()) return geometry_not_found(request.feature_id());
  const SfsVersion& version = feature->versions.back();
  const auto columns = sfs_property_columns(version);
  std::optional<std::size_t> column;
  // Ids and columns are paired by position. An id beyond the last column counts as not found, and
  // of a repeated id the last column wins.
  for (std::size_t i = 0; i < version.property_ids.size() && i < columns.size(); ++i)
    if (version.property_ids[i] == request.property_id()) column = i;
  if (!column) return property_not_found(request.property_id());
  const std::int64_t n = request.bin_count();
  if (n < 1 || n > kMaxHistogramBins)
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT,
                        "the number of bins must be from 1 to " + std::to_string(kMaxHistogramBins));
  const SfsColumn& c = columns[*column];
  if (c.type == "string")
    return refuse_kind(grpc::StatusCode::INVALID_ARGUMENT, "a text or list property has no histogram", "PropertyMismatch");
  std::vector<double> values;
  std::uint64_t no_data = 0;
  for (const auto& text : c.values) {
    // NaN marks what is no number, so absent values, unreadable texts and texts such as "inf" all
    // fail the finite test below and count as no data.
    double x = std::numeric_limits<double>::quiet_NaN();
    if (text) {
      if (*text == "true") x = 1;
      else if (*text == "false") x = 0;
      else {
        char* end = nullptr;
        const double parsed = std::strtod(text->c_str(), &end);
        // The whole text must be a number: "12.5" is taken, "12.5 m" and an empty text are not.
        if (end && *end == '\0' && end != text->c_str()) x = parsed;
      }
    }
    if (std::isfinite(x)) values.push_back(x);
    else ++no_data;
  }
  histogram(values, n, reply);
  reply.set_no_data_count(static_cast<std::int64_t>(no_data));
  return grpc::Status::OK;
}

grpc::Status PropertyService::compute_histogram(grpc::ServerContext* context, const ::ComputeHistogramRequest* request,
                                                ::ComputeHistogramResponse* reply) {
  return recorded_unary(state_, context, "/KyrPropertyApi/compute_histogram", *request, [&] {
    if (auto refused = access_(request->feature_id(), kReadAccess); !refused.ok()) return refused;
    const auto g = geometries_.get(request->feature_id());
    const std::int64_t n = request->bin_count();
    // The bin count is not yet checked here; uploaded_histogram does it after its own lookups, so
    // an unknown feature is reported as such even with a bad count.
    if (!g) return uploaded_histogram(*request, *reply);
    auto p = g->properties.find(request->property_id());
    if (p == g->properties.end()) return property_not_found(request->property_id());
    if (n < 1 || n > kMaxHistogramBins)
      return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT,
                          "the number of bins must be from 1 to " + std::to_string(kMaxHistogramBins));
    std::vector<double> values;
    std::uint64_t no_data = 0;
    for (const auto& v : p->second.values) {
      // An absent value counts as no data, but one present text or list refuses the whole request.
      // Here the values decide, not a column type, so a property with only absent values still
      // gets its empty bins.
      const auto x = v ? numeric(*v) : std::nullopt;
      if (v && !x) return refuse_kind(grpc::StatusCode::INVALID_ARGUMENT, "a text or list property has no histogram",
                                      "PropertyMismatch");
      if (x && std::isfinite(*x)) values.push_back(*x);
      else ++no_data;
    }
    histogram(values, n, *reply);
    reply->set_no_data_count(static_cast<std::int64_t>(no_data));
    return grpc::Status::OK;
  });
}

grpc::Status PropertyService::get_property_values_at_xyz(grpc::ServerContext* context,
                                                         const ::GetPropertyValuesAtXyzRequest* request,
                                                         grpc::ServerWriter<::SinglePropertyValue>* writer) {
  return recorded_stream(
      state_, context, "/KyrPropertyApi/get_property_values_at_xyz", *request, writer,
      [&](std::vector<::SinglePropertyValue>& out) {
        if (auto refused = access_(request->feature_id(), kReadAccess); !refused.ok()) return refused;
        const auto g = geometries_.get(request->feature_id());
        if (!g) return geometry_not_found(request->feature_id());
        const std::array<double, 3> at{request->location().x(), request->location().y(), request->location().z()};
        // Found once and used as the index into the values of every requested property. A location
        // outside the geometry gives an empty stream with status OK, not an error.
        const auto element = element_at(*g, at);
        for (const std::int64_t id : request->property_ids()) {
          // A property without values in this geometry gives no message.
          auto p = g->properties.find(id);
          if (p == g->properties.end() || !element) continue;
          ::SinglePropertyValue m;
          m.set_property_name(p->second.name);
          m.set_property_kind(g->kind == StoredGeometry::Kind::Voxet ? ::FeaturePropertyKind_Primitive
                                                                     : ::FeaturePropertyKind_Vertex);
          *m.mutable_location() = request->location();
          // When the element has no value, the message still goes out with name, kind and
          // location, but with no value set.
          if (*element < p->second.values.size() && p->second.values[*element]) set_value(m, *p->second.values[*element]);
          out.push_back(std::move(m));
        }
        return grpc::Status::OK;
      });
}

} // namespace kyr_storage_server::services
