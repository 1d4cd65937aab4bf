#pragma once
// A full and a stable client over TLS to an in-process stand-in (the stable fixture), with what
// the SRS, hull and property export tests share: calls of the exports on the full client, a
// feature class with properties and a stored feature of it.

#include <cstdint>
#include <string>
#include <vector>

#include "kyr3_api/feature_class/ffi.hpp"
#include "stable_api/exports_fixture.hpp"

namespace kyr_service_testing {

using kyr_stable_testing::Bytes;
using kyr_stable_testing::enc;
using kyr_stable_testing::Outcome;
using kyr_stable_testing::take;

#define FULL_CALL(ns, fn, ...)                                                                     \
  [&] {                                                                                            \
    std::uint8_t* out_ = nullptr;                                                                  \
    const std::size_t n_ = ::kyr3_api::ns::ffi_##fn(full_, __VA_ARGS__, &out_);                    \
    return ::kyr_stable_testing::take(n_, out_);                                                   \
  }()

class ServiceFixture : public kyr_stable_testing::StableFixture {
protected:
  /// A point-set feature class with these properties; its description as the server keeps it.
  kyr3_api::FeatureClassDescriptionAbi make_class_with(const std::string& name,
                                                       std::vector<kyr3_api::NewFeaturePropertyAbi> properties) {
    std::uint8_t* out = nullptr;
    const Bytes n = enc(name), owner = enc(std::int32_t{1}), srs = enc(std::int32_t{4326}),
                type = enc(kyr3_api::FeatureTypeAbi::PointSet),
                attrs = enc(std::vector<kyr3_api::NewFeatureAttributeAbi>{}), props = enc(properties),
                cs = enc(std::int32_t{0}), tags = enc(std::vector<kyr3_api::FeatureClassTagAbi>{}),
                subs = enc(std::vector<kyr3_api::SubFeatureDefinitionAbi>{});
    const std::size_t len = kyr3_api::feature_class::ffi_create_feature_class2(
        full_, ARG(n), ARG(owner), ARG(srs), ARG(type), ARG(attrs), ARG(props), ARG(cs), ARG(tags), ARG(subs), &out);
    return take(len, out).value<kyr3_api::FeatureClassDescriptionAbi>();
  }

  static kyr3_api::NewFeaturePropertyAbi property(const std::string& name, kyr3_api::PropertyDataTypeAbi type) {
    return {name, type, 8, kyr3_api::FeaturePropertyKindAbi::Vertex, std::nullopt};
  }

  static std::int64_t id_of(const kyr3_api::FeatureClassDescriptionAbi& fc, const std::string& name) {
    for (const auto& p : fc.simplex_properties)
      if (p.name == name) return p.id;
    ADD_FAILURE() << "no property " << name;
    return 0;
  }
};

} // namespace kyr_service_testing
