#pragma once
// The upload side as readers see it: a geometry sink that sends what it receives over one of the
// three upload streams. The sender (its call and channels) is made by the code that opens the
// upload request; readers get the sink and speak the geometry model only.

#include <memory>
#include <type_traits>

#include "kyr_geometry/geometry_sink.hpp"

namespace kyr_network::sending_geometry {

/// The three upload streams: create_feature2, update_feature2 and
/// upload_hull_for_latest_geometry.
struct CreateStream;
struct UpdateStream;
struct HullStream;

template <typename S>
concept UploadStreamKind = std::is_same_v<S, CreateStream> || std::is_same_v<S, UpdateStream> ||
                           std::is_same_v<S, HullStream>;

/// The sending side of one upload request.
template <UploadStreamKind S>
class GeometrySender;

/// The geometry sink of an upload: a geometry becomes one collection of the stream (a single
/// geometry is its only part) and is flushed when it ends. A sink dropped with a geometry still
/// open abandons the upload, so the call is cancelled. The sender must outlive the sink.
template <UploadStreamKind S>
std::unique_ptr<kyr_geometry::GeometrySink> make_upload_sink(GeometrySender<S>& sender);

extern template std::unique_ptr<kyr_geometry::GeometrySink> make_upload_sink<CreateStream>(
    GeometrySender<CreateStream>&);
extern template std::unique_ptr<kyr_geometry::GeometrySink> make_upload_sink<UpdateStream>(
    GeometrySender<UpdateStream>&);
extern template std::unique_ptr<kyr_geometry::GeometrySink> make_upload_sink<HullStream>(
    GeometrySender<HullStream>&);

} // namespace kyr_network::sending_geometry
