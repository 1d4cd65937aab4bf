#pragma once
// The rights check that the hull, property and intersection services take on the features they
// read or change. The server sets it from the stable tables and the class rights (see
// feature_access in stable_services.hpp); unset, it refuses every caller.

#include <cstdint>
#include <functional>
#include <utility>

#include <grpcpp/support/status.h>

namespace kyr_storage_server::services {

/// The levels a caller needs on a feature's class: to read the feature, and to change it.
inline constexpr int kReadAccess = 1;
inline constexpr int kWriteAccess = 2;

class FeatureAccess {
public:
  using Check = std::function<grpc::Status(std::int64_t feature_id, int level)>;
  void set(Check check) { check_ = std::move(check); }
  /// OK, or the refusal ("no read access to feature class 3") that ends the call.
  grpc::Status operator()(std::int64_t feature_id, int level) const {
    if (!check_) return grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "the server checks no rights", "\"AccessDenied\"");
    return check_(feature_id, level);
  }

private:
  Check check_;
};

} // namespace kyr_storage_server::services
