// The upload sink compiled once for each of the three streams.

#include "kyr_network/sending_geometry/upload_sink.hpp"

namespace kyr_network::sending_geometry {

// These definitions compile all members of the sink for the three streams.
template class UploadGeometrySink<CreateStream>;
template class UploadGeometrySink<UpdateStream>;
template class UploadGeometrySink<HullStream>;

template <UploadStreamKind S>
std::unique_ptr<kyr_geometry::GeometrySink> make_upload_sink(GeometrySender<S>& sender) {
  return std::make_unique<UploadGeometrySink<S>>(sender);
}

// The function's body is visible here alone, so callers elsewhere link against these three
// instances; a further stream kind needs its own line here and above.
template std::unique_ptr<kyr_geometry::GeometrySink> make_upload_sink<CreateStream>(GeometrySender<CreateStream>&);
template std::unique_ptr<kyr_geometry::GeometrySink> make_upload_sink<UpdateStream>(GeometrySender<UpdateStream>&);
template std::unique_ptr<kyr_geometry::GeometrySink> make_upload_sink<HullStream>(GeometrySender<HullStream>&);

} // namespace kyr_network::sending_geometry
