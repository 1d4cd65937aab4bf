#pragma once
// A stable client connected over TLS to an in-process stand-in, and the chunks the stable export
// tests share: argument encoding, result envelopes taken apart, and the recorded requests.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "kyr3_api/api_error.hpp"
#include "kyr3_api/connection/ffi.hpp"
#include "kyr3_api/feature_class/ffi.hpp"
#include "kyr3_api/reader_warnings.hpp"
#include "kyr3_api/stable_api/ffi.hpp"
#include "kyr3_api/stable_api/records.hpp"
#include "kyr_storage_server/server.hpp"
#include "support/connection_support.hpp"

namespace kyr_stable_testing {

using Bytes = std::vector<std::uint8_t>;

template <typename T>
Bytes enc(const T& v) {
  Bytes out;
  kyr_helper::codec::Writer w(out);
  kyr_helper::codec::encode(w, v);
  return out;
}

/// One result envelope, taken from the buffer an export handed over (the buffer is released).
/// The reader warnings that may follow the value or the error are in `warnings` (after `value`
/// for a value); anything else after the value or the error fails the test.
struct Outcome {
  std::size_t length = 0;
  Bytes bytes;
  std::optional<kyr3_api::ApiError> error;
  mutable std::vector<kyr3_api::ReaderWarningAbi> warnings;

  template <typename T>
  T value() const {
    EXPECT_FALSE(error) << (error ? error->message : "");
    if (bytes.size() < 4) return T{};
    kyr_helper::codec::Reader r(bytes.data() + 4, bytes.size() - 4);
    auto v = kyr_helper::codec::decode<T>(r);
    EXPECT_TRUE(v.has_value());
    const auto after = kyr3_api::read_reader_warnings(r);
    EXPECT_TRUE(after.has_value()) << "the value is followed by something other than reader warnings";
    if (after) warnings = *after;
    return v ? *v : T{};
  }
  bool ok() const { return !error && bytes.size() >= 4; }
  kyr3_api::ErrorKind kind() const { return error ? error->kind : static_cast<kyr3_api::ErrorKind>(999); }
  std::string message() const { return error ? error->message : "(success)"; }
};

inline Outcome take(std::size_t length, std::uint8_t* buffer) {
  Outcome o;
  o.length = length;
  if (buffer) o.bytes.assign(buffer, buffer + length);
  if (buffer && length) std::free(buffer);
  if (o.bytes.size() >= 4 && o.bytes[0] == 1) {
    kyr_helper::codec::Reader r(o.bytes.data() + 4, o.bytes.size() - 4);
    auto e = kyr_helper::codec::decode<kyr3_api::ApiError>(r);
    EXPECT_TRUE(e.has_value());
    if (e) o.error = *e;
    auto after = kyr3_api::read_reader_warnings(r);
    EXPECT_TRUE(after.has_value()) << "the error is followed by something other than reader warnings";
    if (after) o.warnings = std::move(*after);
  }
  return o;
}

// Calls `fn(handle, args..., &out)` and takes its result envelope.
template <typename Handle, typename Fn, typename... Args>
Outcome via(Fn fn, Handle* handle, const Args&... args) {
  std::uint8_t* out = nullptr;
  const std::size_t n = std::apply([&](auto... buffer) { return fn(handle, buffer..., &out); },
                                   std::tuple_cat(std::make_tuple(args.data(), args.size())...));
  return take(n, out);
}

#define STABLE_CALL(fn, ...)                                                                       \
  [&] {                                                                                            \
    std::uint8_t* out_ = nullptr;                                                                  \
    const std::size_t n_ = ::kyr3_api::stable_api::ffi_##fn(__VA_ARGS__, &out_);                   \
    return ::kyr_stable_testing::take(n_, out_);                                                   \
  }()
#define ARG(bytes) (bytes).data(), (bytes).size()

class StableFixture : public ::testing::Test {
protected:
  void SetUp() override { connect(server_.port()); }
  /// Both handles (the stable client and the full one) to `port` on 127.0.0.1: the stand-in's, or
  /// a proxy's in front of it.
  void connect(std::uint16_t port) {
    char* error = nullptr;
    client_ = kyr3_api::connection::ffi_stable_connect("127.0.0.1", port, kyr_api_testing::kUser,
                                                       kyr_api_testing::kPassword,
                                                       kyr_api_testing::ca_files().pem.c_str(), &error);
    ASSERT_NE(client_, nullptr) << (error ? error : "");
    full_ = kyr3_api::connection::ffi_connect("127.0.0.1", port, kyr_api_testing::kUser, kyr_api_testing::kPassword,
                                              kyr_api_testing::ca_files().pem.c_str(), &error);
    ASSERT_NE(full_, nullptr) << (error ? error : "");
  }
  void TearDown() override {
    kyr3_api::connection::ffi_free_stable_client(client_);
    kyr3_api::connection::ffi_free_client(full_);
  }

  kyr_storage_server::StableStore& store() { return server_.server().stable(); }

  /// The calls of one method path ("/Service/Method").
  std::vector<kyr_storage_server::RecordedCall> calls(const std::string& path) {
    return server_.recorder().calls(path);
  }
  template <typename M>
  M last_request(const std::string& path) {
    M m;
    for (const auto& c : server_.recorder().calls(path))
      if (!c.messages.empty()) m.CopyFrom(*c.messages.front());
    return m;
  }

  /// A feature class made through the feature class exports of the full client.
  std::int64_t make_class(const std::string& name,
                          std::vector<kyr3_api::NewFeatureAttributeAbi> attributes = {},
                          kyr3_api::FeatureTypeAbi geometry_type = kyr3_api::FeatureTypeAbi::PointSet) {
    std::uint8_t* out = nullptr;
    const Bytes n = enc(name), owner = enc(std::int32_t{1}), srs = enc(std::int32_t{4326}),
                type = enc(geometry_type), attrs = enc(attributes),
                props = enc(std::vector<kyr3_api::NewFeaturePropertyAbi>{}), cs = enc(std::int32_t{0}),
                tags = enc(std::vector<kyr3_api::FeatureClassTagAbi>{}),
                subs = enc(std::vector<kyr3_api::SubFeatureDefinitionAbi>{});
    const std::size_t len = kyr3_api::feature_class::ffi_create_feature_class2(
        full_, ARG(n), ARG(owner), ARG(srs), ARG(type), ARG(attrs), ARG(props), ARG(cs), ARG(tags), ARG(subs), &out);
    return take(len, out).value<kyr3_api::FeatureClassDescriptionAbi>().id;
  }

  /// A feature uploaded from SFS texts (one part per text).
  kyr3_api::FeatureDescriptionAbi upload(std::int64_t class_id, const std::string& name,
                                         std::vector<std::string> parts,
                                         std::vector<kyr3_api::FeatureAttributeInAbi> attributes = {}) {
    kyr3_api::UploadFeatureFromSfs u;
    u.target_feature_class_id = static_cast<std::uint64_t>(class_id);
    u.feature_name = name;
    for (const auto& p : parts) u.geometry.emplace_back(p.begin(), p.end());
    u.attribute_values = std::move(attributes);
    const Bytes arg = enc(u);
    return STABLE_CALL(upload_new_feature_from_sfs, client_, ARG(arg)).value<kyr3_api::FeatureDescriptionAbi>();
  }

  kyr_api_testing::AuthServer server_;
  KyrStableClient* client_ = nullptr;
  KyrClient* full_ = nullptr;
};

} // namespace kyr_stable_testing
