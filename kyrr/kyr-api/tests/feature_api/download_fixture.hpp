#pragma once
// Calls of the feature exports from tests, and a fixture that scripts the stand-in's download
// streams and downloads or saves features through the exports.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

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
