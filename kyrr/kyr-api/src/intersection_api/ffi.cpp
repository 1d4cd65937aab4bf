// The bodies of the exported section and borehole functions.

#include "kyr3_api/intersection_api/ffi.hpp"

#include "kyr3_api/frame.hpp"
#include "kyr3_api/intersection_api/operations.hpp"

namespace kyr3_api::intersection_api {

namespace f = ::kyr3_api::frame;
using Ids = std::vector<std::int64_t>;
using Line = std::vector<Point2>;
using Boreholes = std::vector<SingleBoreholeParamsAbi>;

// Like the other exports here, this takes each value as a byte pointer with its length, passes out
// on for the result and returns the size that run_with_unspanned gives. It is noexcept because
// callers come in through a plain function interface: an exception that got out would end the
// process through std::terminate.
std::size_t ffi_cross_section_from_features(KyrClient* client, const std::uint8_t* feature_ids,
                                            std::size_t feature_ids_len, const std::uint8_t* srs, std::size_t srs_len,
                                            const std::uint8_t* line, std::size_t line_len,
                                            const std::uint8_t* parameters, std::size_t parameters_len,
                                            std::uint8_t** out) noexcept {
  // The f::arg list follows the parameter order of the operation after its client. Each pair must
  // keep its own length: all pointers and all lengths share one type, so the compiler would not
  // notice a mixed-up pair.
  return f::run_with_unspanned(client, out, &cross_section_from_features, f::arg<Ids>(feature_ids, feature_ids_len),
                               f::arg<RequestSrsAbi>(srs, srs_len), f::arg<Line>(line, line_len),
                               f::arg<CrossSectionParametersAbi>(parameters, parameters_len));
}

// Adds a property name and its parameter to the plain cross section, placed between the reference
// system and the line. In ffi_sgrid_section the line comes before them, so the argument list of
// one cannot be copied to the other.
std::size_t ffi_property_cross_section_from_features(
    KyrClient* client, const std::uint8_t* feature_ids, std::size_t feature_ids_len, const std::uint8_t* srs,
    std::size_t srs_len, const std::uint8_t* property_name, std::size_t property_name_len,
    const std::uint8_t* property_parameter, std::size_t property_parameter_len, const std::uint8_t* line,
    std::size_t line_len, const std::uint8_t* parameters, std::size_t parameters_len, std::uint8_t** out) noexcept {
  // The last argument is read as PropertyCrossSectionParametersAbi, not the
  // CrossSectionParametersAbi of the plain section. The exported signature shows only bytes for
  // both, so the type named in f::arg is what tells them apart.
  return f::run_with_unspanned(client, out, &property_cross_section_from_features,
                               f::arg<Ids>(feature_ids, feature_ids_len), f::arg<RequestSrsAbi>(srs, srs_len),
                               f::arg<std::string>(property_name, property_name_len),
                               f::arg<std::int64_t>(property_parameter, property_parameter_len),
                               f::arg<Line>(line, line_len),
                               f::arg<PropertyCrossSectionParametersAbi>(parameters, parameters_len));
}

// Cuts by a rectangle and a depth instead of a line. The depth is a plain double and therefore
// required, while the extra value is optional; both are still passed as a pointer and a length.
std::size_t ffi_horizontal_section_from_features(KyrClient* client, const std::uint8_t* feature_ids,
                                                 std::size_t feature_ids_len, const std::uint8_t* srs,
                                                 std::size_t srs_len, const std::uint8_t* rectangle,
                                                 std::size_t rectangle_len, const std::uint8_t* depth,
                                                 std::size_t depth_len, const std::uint8_t* extra_value,
                                                 std::size_t extra_value_len, std::uint8_t** out) noexcept {
  // depth and extra_value differ only in double against std::optional<double>. The caller's
  // encoding has to match that difference, since an optional needs a way to say that it is absent.
  return f::run_with_unspanned(client, out, &horizontal_section_from_features,
                               f::arg<Ids>(feature_ids, feature_ids_len), f::arg<RequestSrsAbi>(srs, srs_len),
                               f::arg<Rectangle2>(rectangle, rectangle_len), f::arg<double>(depth, depth_len),
                               f::arg<std::optional<double>>(extra_value, extra_value_len));
}

// The property form of the horizontal section. The single optional number of the plain form is
// replaced by ExtraValuesAbi, a pair whose two members can each be absent.
std::size_t ffi_horizontal_property_section_from_features(
    KyrClient* client, const std::uint8_t* feature_ids, std::size_t feature_ids_len, const std::uint8_t* srs,
    std::size_t srs_len, const std::uint8_t* property_name, std::size_t property_name_len,
    const std::uint8_t* property_parameter, std::size_t property_parameter_len, const std::uint8_t* rectangle,
    std::size_t rectangle_len, const std::uint8_t* depth, std::size_t depth_len, const std::uint8_t* extra_values,
    std::size_t extra_values_len, std::uint8_t** out) noexcept {
  return f::run_with_unspanned(client, out, &horizontal_property_section_from_features,
                               f::arg<Ids>(feature_ids, feature_ids_len), f::arg<RequestSrsAbi>(srs, srs_len),
                               f::arg<std::string>(property_name, property_name_len),
                               f::arg<std::int64_t>(property_parameter, property_parameter_len),
                               f::arg<Rectangle2>(rectangle, rectangle_len), f::arg<double>(depth, depth_len),
                               f::arg<ExtraValuesAbi>(extra_values, extra_values_len));
}

// Takes one feature id, where the horizontal sections above take a list of them. There is no
// rectangle either: the depth alone places the section.
std::size_t ffi_property_sgrid_surface_section(KyrClient* client, const std::uint8_t* feature_id,
                                               std::size_t feature_id_len, const std::uint8_t* srs,
                                               std::size_t srs_len, const std::uint8_t* depth, std::size_t depth_len,
                                               const std::uint8_t* property_name, std::size_t property_name_len,
                                               const std::uint8_t* property_parameter,
                                               std::size_t property_parameter_len, std::uint8_t** out) noexcept {
  // Here depth stands before the property name, unlike in
  // ffi_horizontal_property_section_from_features, where it follows the rectangle. The order has
  // to stay the same in the signature and in whatever calls it.
  return f::run_with_unspanned(client, out, &property_sgrid_surface_section,
                               f::arg<std::int64_t>(feature_id, feature_id_len), f::arg<RequestSrsAbi>(srs, srs_len),
                               f::arg<double>(depth, depth_len), f::arg<std::string>(property_name, property_name_len),
                               f::arg<std::int64_t>(property_parameter, property_parameter_len));
}

// Hands over to borehole_from_feature, which sends one request and encodes one reply, so the
// result is a single borehole without a list around it.
std::size_t ffi_borehole_from_feature(KyrClient* client, const std::uint8_t* feature_id, std::size_t feature_id_len,
                                      const std::uint8_t* srs, std::size_t srs_len, const std::uint8_t* ray,
                                      std::size_t ray_len, const std::uint8_t* max_bore_length,
                                      std::size_t max_bore_length_len, std::uint8_t** out) noexcept {
  // An absent max_bore_length reaches the operation as an empty optional, and the request then
  // leaves that field unset. Reading it as a plain double would lose the difference between no
  // limit and a limit of 0.
  return f::run_with_unspanned(client, out, &borehole_from_feature, f::arg<std::int64_t>(feature_id, feature_id_len),
                               f::arg<RequestSrsAbi>(srs, srs_len), f::arg<Ray3>(ray, ray_len),
                               f::arg<std::optional<double>>(max_bore_length, max_bore_length_len));
}

// The form for many boreholes: all of them travel in one encoded argument, and the result is a
// counted list, even for a single borehole. Its bytes are therefore laid out differently from
// those of ffi_borehole_from_feature.
std::size_t ffi_boreholes_from_feature(KyrClient* client, const std::uint8_t* feature_id, std::size_t feature_id_len,
                                       const std::uint8_t* srs, std::size_t srs_len, const std::uint8_t* boreholes,
                                       std::size_t boreholes_len, std::uint8_t** out) noexcept {
  return f::run_with_unspanned(client, out, &boreholes_from_feature, f::arg<std::int64_t>(feature_id, feature_id_len),
                               f::arg<RequestSrsAbi>(srs, srs_len), f::arg<Boreholes>(boreholes, boreholes_len));
}

// The property name and parameter come before the ray, as property_borehole_from_feature expects.
// The result is one property borehole, again without a list.
std::size_t ffi_property_borehole_from_feature(KyrClient* client, const std::uint8_t* feature_id,
                                               std::size_t feature_id_len, const std::uint8_t* srs,
                                               std::size_t srs_len, const std::uint8_t* property_name,
                                               std::size_t property_name_len, const std::uint8_t* property_parameter,
                                               std::size_t property_parameter_len, const std::uint8_t* ray,
                                               std::size_t ray_len, const std::uint8_t* extra_values,
                                               std::size_t extra_values_len, std::uint8_t** out) noexcept {
  // feature_id and property_parameter are both decoded as std::int64_t, so exchanging the two
  // would compile and ask about the wrong feature.
  return f::run_with_unspanned(client, out, &property_borehole_from_feature,
                               f::arg<std::int64_t>(feature_id, feature_id_len), f::arg<RequestSrsAbi>(srs, srs_len),
                               f::arg<std::string>(property_name, property_name_len),
                               f::arg<std::int64_t>(property_parameter, property_parameter_len),
                               f::arg<Ray3>(ray, ray_len), f::arg<ExtraValuesAbi>(extra_values, extra_values_len));
}

// The result starts with the property parameter that was passed in, followed by the counted list
// of section items. A caller has to decode it in that order, which differs from the plain borehole
// list.
std::size_t ffi_sgrid_section(KyrClient* client, const std::uint8_t* feature_id, std::size_t feature_id_len,
                              const std::uint8_t* srs, std::size_t srs_len, const std::uint8_t* line,
                              std::size_t line_len, const std::uint8_t* property_name, std::size_t property_name_len,
                              const std::uint8_t* property_parameter, std::size_t property_parameter_len,
                              const std::uint8_t* parameters, std::size_t parameters_len, std::uint8_t** out) noexcept {
  // Uses the plain CrossSectionParametersAbi although a property is involved; sgrid_section reads
  // its two heights and the point projection distance, each of them optional.
  return f::run_with_unspanned(client, out, &sgrid_section, f::arg<std::int64_t>(feature_id, feature_id_len),
                               f::arg<RequestSrsAbi>(srs, srs_len), f::arg<Line>(line, line_len),
                               f::arg<std::string>(property_name, property_name_len),
                               f::arg<std::int64_t>(property_parameter, property_parameter_len),
                               f::arg<CrossSectionParametersAbi>(parameters, parameters_len));
}

// Boreholes come before the property name here, while ffi_property_borehole_from_feature puts its
// ray after the property. The result has the layout of ffi_sgrid_section: the parameter, then a
// counted list.
std::size_t ffi_many_sgrid_boreholes(KyrClient* client, const std::uint8_t* feature_id, std::size_t feature_id_len,
                                     const std::uint8_t* srs, std::size_t srs_len, const std::uint8_t* boreholes,
                                     std::size_t boreholes_len, const std::uint8_t* property_name,
                                     std::size_t property_name_len, const std::uint8_t* property_parameter,
                                     std::size_t property_parameter_len, std::uint8_t** out) noexcept {
  // A change to the parameters of many_sgrid_boreholes has to be repeated here, in the same
  // position and with the same decoded type, as well as in the byte pairs of the signature above.
  return f::run_with_unspanned(client, out, &many_sgrid_boreholes, f::arg<std::int64_t>(feature_id, feature_id_len),
                               f::arg<RequestSrsAbi>(srs, srs_len), f::arg<Boreholes>(boreholes, boreholes_len),
                               f::arg<std::string>(property_name, property_name_len),
                               f::arg<std::int64_t>(property_parameter, property_parameter_len));
}

} // namespace kyr3_api::intersection_api
