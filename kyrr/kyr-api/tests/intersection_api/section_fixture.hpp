/*
 * Lets a test script the replies of the in-process server and then drive the section exports
 * through their encoded C arguments. A test wraps its reply messages with the shared-pointer
 * helper, hands them to the fixture under a method name, and then calls one of the wrappers. Each
 * wrapper encodes its C++ values into local buffers, passes them to one export and returns the
 * result as an Outcome. The script goes in before the call it is meant to answer.
 */
#pragma once
// A full client over TLS to an in-process stand-in, and calls of the ten section exports with
// their arguments encoded.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kyr3_api/description_records.hpp"
#include "kyr3_api/intersection_api/ffi.hpp"
#include "kyr3_api/intersection_api/records.hpp"
#include "kyr_intersection.pb.h"
#include "srs_api/services_fixture.hpp"

namespace kyr_section_testing {

using namespace kyr_service_testing;
using namespace kyr3_api;
// The records' names that the wire protocol's global messages share, taken from kyr3_api.
using kyr3_api::BoundingBox;
using kyr3_api::Color;
using kyr3_api::Point;
using kyr3_api::Point2;
using kyr3_api::Ray3;
using kyr3_api::Rectangle2;
using kyr3_api::Segment3;

inline RequestSrsAbi srs_id(std::int32_t id) { return RequestSrsAbi{SrsDbIdAbi{id}, std::nullopt}; }

// M is deduced as the concrete message type, so the copy is a whole message and the caller may
// change or drop its own afterwards. The base pointer lets one script mix message types.
template <typename M>
std::shared_ptr<const google::protobuf::Message> msg(const M& m) {
  return std::make_shared<M>(m);
}

// Only cross_section and borehole let a test choose the reference system; the other eight wrappers
// always encode 4326.
class SectionFixture : public ServiceFixture {
protected:
  // The method name is passed on as given and is not checked against the wrapper called next, so
  // the two must be matched by the test.
  void script(const std::string& method, std::vector<std::shared_ptr<const google::protobuf::Message>> messages,
              int end_code = 0, std::string end_message = "") {
    server_.server().geometries().script_intersection(method, {std::move(messages), end_code, std::move(end_message)});
  }

  Outcome cross_section(const std::vector<std::int64_t>& ids, const std::vector<Point2>& line,
                        const CrossSectionParametersAbi& p = {}, const RequestSrsAbi& srs = srs_id(4326)) {
    // The encodings are named locals so that their buffers outlive the call below.
    const Bytes a = enc(ids), b = enc(srs), c = enc(line), d = enc(p);
    return FULL_CALL(intersection_api, cross_section_from_features, ARG(a), ARG(b), ARG(c), ARG(d));
  }
  // The defaulted parameter comes last here, but the export takes it straight after the name; the
  // encoding order below follows the export.
  Outcome property_cross_section(const std::vector<std::int64_t>& ids, const std::string& name,
                                 const std::vector<Point2>& line, const PropertyCrossSectionParametersAbi& p = {},
                                 std::int64_t parameter = 0) {
    const Bytes a = enc(ids), b = enc(srs_id(4326)), c = enc(name), d = enc(parameter), e = enc(line), f = enc(p);
    return FULL_CALL(intersection_api, property_cross_section_from_features, ARG(a), ARG(b), ARG(c), ARG(d), ARG(e),
                     ARG(f));
  }
  Outcome horizontal_section(const std::vector<std::int64_t>& ids, const Rectangle2& r, double depth,
                             std::optional<double> extra = std::nullopt) {
    // An absent extra is still encoded and passed, so the export gets five arguments either way.
    const Bytes a = enc(ids), b = enc(srs_id(4326)), c = enc(r), d = enc(depth), e = enc(extra);
    return FULL_CALL(intersection_api, horizontal_section_from_features, ARG(a), ARG(b), ARG(c), ARG(d), ARG(e));
  }
  Outcome horizontal_property_section(const std::vector<std::int64_t>& ids, const std::string& name,
                                      const Rectangle2& r, double depth, ExtraValuesAbi extra = {},
                                      std::int64_t parameter = 0) {
    const Bytes a = enc(ids), b = enc(srs_id(4326)), c = enc(name), d = enc(parameter), e = enc(r), f = enc(depth),
                g = enc(extra);
    return FULL_CALL(intersection_api, horizontal_property_section_from_features, ARG(a), ARG(b), ARG(c), ARG(d),
                     ARG(e), ARG(f), ARG(g));
  }
  Outcome sgrid_surface(std::int64_t id, double depth, const std::string& name, std::int64_t parameter = 0) {
    // Here depth goes before the name, unlike in horizontal_property_section, where name and
    // parameter come first.
    const Bytes a = enc(id), b = enc(srs_id(4326)), c = enc(depth), d = enc(name), e = enc(parameter);
    return FULL_CALL(intersection_api, property_sgrid_surface_section, ARG(a), ARG(b), ARG(c), ARG(d), ARG(e));
  }
  Outcome borehole(std::int64_t id, const Ray3& ray, std::optional<double> max = std::nullopt,
                   const RequestSrsAbi& srs = srs_id(4326)) {
    // With borehole(7, ray) this encodes 7, the 4326 system, the ray and an empty optional.
    const Bytes a = enc(id), b = enc(srs), c = enc(ray), d = enc(max);
    return FULL_CALL(intersection_api, borehole_from_feature, ARG(a), ARG(b), ARG(c), ARG(d));
  }
  Outcome boreholes(std::int64_t id, const std::vector<SingleBoreholeParamsAbi>& list) {
    const Bytes a = enc(id), b = enc(srs_id(4326)), c = enc(list);
    return FULL_CALL(intersection_api, boreholes_from_feature, ARG(a), ARG(b), ARG(c));
  }
  Outcome property_borehole(std::int64_t id, const std::string& name, const Ray3& ray, ExtraValuesAbi extra = {},
                            std::int64_t parameter = 0) {
    // The name and parameter go ahead of the ray, and the extra values close the list.
    const Bytes a = enc(id), b = enc(srs_id(4326)), c = enc(name), d = enc(parameter), e = enc(ray), f = enc(extra);
    return FULL_CALL(intersection_api, property_borehole_from_feature, ARG(a), ARG(b), ARG(c), ARG(d), ARG(e), ARG(f));
  }
  Outcome sgrid_section(std::int64_t id, const std::vector<Point2>& line, const std::string& name,
                        std::int64_t parameter = 0, const CrossSectionParametersAbi& p = {}) {
    // The line goes before the name, the reverse of property_cross_section; a swap would still
    // compile if ARG sees only bytes.
    const Bytes a = enc(id), b = enc(srs_id(4326)), c = enc(line), d = enc(name), e = enc(parameter), f = enc(p);
    return FULL_CALL(intersection_api, sgrid_section, ARG(a), ARG(b), ARG(c), ARG(d), ARG(e), ARG(f));
  }
  Outcome sgrid_boreholes(std::int64_t id, const std::vector<SingleBoreholeParamsAbi>& list, const std::string& name,
                          std::int64_t parameter = 0) {
    // Takes the same list type as boreholes, followed by the property's name and parameter.
    const Bytes a = enc(id), b = enc(srs_id(4326)), c = enc(list), d = enc(name), e = enc(parameter);
    return FULL_CALL(intersection_api, many_sgrid_boreholes, ARG(a), ARG(b), ARG(c), ARG(d), ARG(e));
  }
};

} // namespace kyr_section_testing
