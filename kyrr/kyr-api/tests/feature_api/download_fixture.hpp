#pragma once
// Calls of the feature exports from tests, and a fixture that scripts the stand-in's download
// streams and downloads or saves features through the exports.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kyr_geometry/types.hpp"

#include "kyr3_api/feature_api/ffi.hpp"
#include "kyr3_api/feature_api/operations.hpp"
#include "kyr_geometry_stream.pb.h"
#include "stable_api/exports_fixture.hpp"

/// Calls the feature export `ffi_<fn>` with the arguments and takes its result envelope.
#define FEATURE_CALL(fn, ...)                                                                      \
  [&] {                                                                                            \
    std::uint8_t* out_ = nullptr;                                                                  \
    const std::size_t n_ = ::kyr3_api::feature_api::ffi_##fn(__VA_ARGS__, &out_);                  \
    return ::kyr_stable_testing::take(n_, out_);                                                   \
  }()

namespace kyr_feature_testing {

/// Download streams written message by message: headers (a part names the collection it belongs
/// to), one point buffer and one primitive buffer per geometry, footers.
namespace stream {

inline std::string id16(std::string id) {
  id.resize(16, '_');
  return id;
}

inline void add_header(std::vector<::LoadFeatureStream>& out, const std::string& id, int type,
                       const std::string& belongs_to, int subgeometries = -1) {
  ::LoadFeatureStream m;
  auto* h = m.mutable_header();
  h->set_name(id);
  h->set_feature_type(static_cast<::FeatureClassType>(type));
  h->set_id(id16(id));
  if (!belongs_to.empty()) h->set_belongs_to(id16(belongs_to));
  if (subgeometries >= 0) h->set_subgeometry_count(static_cast<std::uint64_t>(subgeometries));
  out.push_back(std::move(m));
}

inline void add_body(std::vector<::LoadFeatureStream>& out, const std::string& id,
                     const std::vector<kyr_geometry::Point>& points,
                     const std::vector<std::vector<std::uint64_t>>& primitives) {
  ::LoadFeatureStream p;
  p.mutable_point_buffer()->set_id(id16(id));
  for (const auto& q : points) {
    auto* pt = p.mutable_point_buffer()->add_points();
    pt->set_x(q.x);
    pt->set_y(q.y);
    pt->set_z(q.z);
  }
  out.push_back(std::move(p));
  if (!primitives.empty()) {
    ::LoadFeatureStream s;
    s.mutable_primitive_buffer()->set_id(id16(id));
    for (const auto& prim : primitives) {
      auto* added = s.mutable_primitive_buffer()->add_primitives();
      for (auto i : prim) added->add_indices(i);
    }
    out.push_back(std::move(s));
  }
}

inline void add_footer(std::vector<::LoadFeatureStream>& out, const std::string& id) {
  ::LoadFeatureStream f;
  f.mutable_footer()->set_id(id16(id));
  out.push_back(std::move(f));
}

inline std::vector<::LoadFeatureStream> single(const std::string& id, int type,
                                               const std::vector<kyr_geometry::Point>& points,
                                               const std::vector<std::vector<std::uint64_t>>& primitives) {
  std::vector<::LoadFeatureStream> out;
  add_header(out, id, type, "");
  add_body(out, id, points, primitives);
  add_footer(out, id);
  return out;
}

} // namespace stream

class DownloadFixture : public kyr_stable_testing::StableFixture {
protected:
  /// A download of one feature without a colour map, written with `options`.
  static kyr3_api::DownloadRequestAbi request(std::int64_t id, kyr_writers::WriterOptionsAbi options) {
    kyr3_api::DownloadRequestAbi r;
    r.params.feature_ids = {id};
    r.params.colormap_ids = {std::nullopt};
    r.writer_options = std::move(options);
    return r;
  }
  kyr_stable_testing::Outcome download(const kyr3_api::DownloadRequestAbi& r) {
    const kyr_stable_testing::Bytes arg = kyr_stable_testing::enc(r);
    return FEATURE_CALL(download_feature2, full_, ARG(arg));
  }
  kyr_stable_testing::Outcome save(const std::string& dir, const kyr3_api::DownloadRequestAbi& r) {
    const kyr_stable_testing::Bytes arg = kyr_stable_testing::enc(kyr3_api::DownloadSaveFileRequestAbi{dir, r});
    return FEATURE_CALL(save_feature2, full_, ARG(arg));
  }
  /// The stand-in answers a download of `id` with `messages`.
  void script(std::int64_t id, std::vector<::LoadFeatureStream> messages) {
    server_.server().downloads().script_download(id, {std::move(messages), 0, ""});
  }
};

}  // namespace kyr_feature_testing
