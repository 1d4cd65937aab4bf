#pragma once
// KyrFeatureApi of the stand-in: the create and update upload streams. Methods not overridden
// answer UNIMPLEMENTED. A created feature is described (its box from the points it carried) and
// filed with its commit among the stable features, so that locks and descriptions reach it; an
// update must carry a lock held on its feature (text 10), which is released unless the header
// keeps it (flag 16). Updates of geometries the stable tables do not know are taken as they come.
// Coordinates that a header says are in another SRS than their class's are stored moved into the
// class's SRS.
// The queries answer from the same tables: attribute values per class attribute, one recorded
// version per attribute change, boxes as stored (no transformation: the requested SRS is taken as
// given), the vertex count of the latest upload, and a feature without subgeometries.

#include <map>
#include <mutex>
#include <vector>

#include "kyr_feature.grpc.pb.h"
#include "kyr_storage_server/state.hpp"
#include "services/gated_service.hpp"
#include "services/stable_services.hpp"

namespace kyr_storage_server::services {

class FeatureService final : public ::KyrFeatureApi::Service {
public:
  explicit FeatureService(StableContext c) : c_(c), state_(c.state) {}

  grpc::Status serve_create_feature2(grpc::ServerContext* context,
                                     grpc::ServerReaderInterface<::CreateFeatureStream>* reader,
                                     ::FeatureDescription* reply);
  grpc::Status serve_update_feature2(grpc::ServerContext* context,
                                     grpc::ServerReaderInterface<::UpdateFeatureStream>* reader, ::Void* reply);
  /// The bodies of its client streams, which the gated service runs over the judged stream.
  StreamBodies client_streams();
  grpc::Status get_feature_attribute_values_of_feature_class(
      grpc::ServerContext* context, const ::IdRequest* request,
      grpc::ServerWriter<::FeatureAttributeWithFeatureData>* writer) override;
  grpc::Status list_versioned_feature_attribute_values_for_feature(
      grpc::ServerContext* context, const ::IdRequest* request,
      grpc::ServerWriter<::VersionedFeatureAttributeValue>* writer) override;
  grpc::Status list_versioned_feature_attribute_values_for_attribute(
      grpc::ServerContext* context, const ::IdRequest* request,
      grpc::ServerWriter<::VersionedFeatureAttributeValue>* writer) override;
  grpc::Status update_feature_attribute_value(grpc::ServerContext* context,
                                              const ::UpdateFeatureAttributeValueRequest* request,
                                              ::Empty* reply) override;
  grpc::Status get_feature_bbox_transformed(grpc::ServerContext* context,
                                            const ::GetFeatureBboxTransformedRequest* request,
                                            ::BoundingBox* reply) override;
  grpc::Status get_bbox_for_features_transformed(grpc::ServerContext* context,
                                                 const ::GetBboxForFeaturesTransformedRequest* request,
                                                 ::BoundingBox* reply) override;
  grpc::Status get_additional_metadata_for_features(grpc::ServerContext* context,
                                                    const ::GetAdditionalMetadataForFeaturesRequest* request,
                                                    grpc::ServerWriter<::AdditionalMetadata>* writer) override;
  grpc::Status get_feature_description_with_subgeometries(grpc::ServerContext* context,
                                                          const ::ObjectIdRequest* request,
                                                          grpc::ServerWriter<::FeatureWithAttributes>* writer) override;

private:
  std::vector<::FeatureAttributeValue> attribute_values_of(std::int64_t feature_id);
  StableContext c_;
  ServerState& state_;
};

} // namespace kyr_storage_server::services
