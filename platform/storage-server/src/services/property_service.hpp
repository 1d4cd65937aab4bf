#pragma once
// KyrPropertyApi of the stand-in: histograms of a stored property and property values at a
// point, over the stored geometries (rules in geometry_store.hpp).

#include "kyr_property.grpc.pb.h"
#include "services/feature_access.hpp"
#include "kyr_storage_server/geometry_store.hpp"
#include "kyr_storage_server/stable.hpp"
#include "kyr_storage_server/state.hpp"

namespace kyr_storage_server::services {

/// The most bins the stand-in computes at once.
inline constexpr std::int64_t kMaxHistogramBins = 1'000'000;

class PropertyService final : public ::KyrPropertyApi::Service {
public:
  PropertyService(ServerState& state, const GeometryStore& geometries) : state_(state), geometries_(geometries) {}
  /// With the stored features: a feature without a seeded geometry is counted from the property
  /// text of its latest version.
  PropertyService(ServerState& state, const GeometryStore& geometries, const StableStore& stable)
      : state_(state), geometries_(geometries), stable_(&stable) {}
  /// Checks the caller's right on each feature it reads or changes (see FeatureAccess).
  void set_feature_access(FeatureAccess::Check check) { access_.set(std::move(check)); }
  grpc::Status compute_histogram(grpc::ServerContext*, const ::ComputeHistogramRequest*,
                                 ::ComputeHistogramResponse*) override;
  grpc::Status get_property_values_at_xyz(grpc::ServerContext*, const ::GetPropertyValuesAtXyzRequest*,
                                          grpc::ServerWriter<::SinglePropertyValue>*) override;

private:
  grpc::Status uploaded_histogram(const ::ComputeHistogramRequest& request, ::ComputeHistogramResponse& reply) const;
  ServerState& state_;
  const GeometryStore& geometries_;
  const StableStore* stable_ = nullptr;
  FeatureAccess access_;
};

} // namespace kyr_storage_server::services
