/*
 * Builds RESQML fragments as strings, the larger from the smaller: geometry wraps hdf5_points,
 * which wraps an hdf5_array, which closes with a dor. Arguments are pasted in unescaped, so a '<'
 * or '&' in one becomes markup. At the other end, outcome runs a text through read_document and
 * reduces the result to one comparable string.
 */
#pragma once
// Small XML builders and outcome texts of the RESQML document tests.

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "kyr_parsers/resqml/document.hpp"

namespace kyr_parsers::resqml::test {

inline constexpr std::string_view kUuidA = "7e5a2f9c-1b3d-4c8e-9f0a-2b4c6d8e0f11";
// Default target of dor, so the HdfProxy and LocalCrs references built below both carry this UUID.
inline constexpr std::string_view kUuidB = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
// The array builders write xsi:type without declaring the prefix; an enclosing element has to
// carry this attribute.
inline constexpr std::string_view kXsi = "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"";

/// A data-object reference element.
inline std::string dor(std::string_view tag, std::string_view uuid = kUuidB) {
  return fmt::format("<{0}><ContentType>application/x-resqml+xml;version=2.0;type=obj_X</ContentType>"
                     "<Title>t</Title><UUID>{1}</UUID></{0}>",
                     tag, uuid);
}
inline std::string citation(std::string_view title = "T") {
  return fmt::format("<Citation><Title>{}</Title><Originator>o</Originator><Creation>2020</Creation></Citation>", title);
}
/// An HDF5-stored value array element.
inline std::string hdf5_array(std::string_view tag, std::string_view type = "resqml2:DoubleHdf5Array",
                              std::string_view path = "/RESQML/a") {
  return fmt::format("<{0} xsi:type=\"{1}\"><Values><PathInHdfFile>{2}</PathInHdfFile>{3}</Values></{0}>", tag, type,
                     path, dor("HdfProxy"));
}
// Value and count are text, so non-numeric or negative ones can be written too. With "7" and the
// default count, the element stands for 7, 7, 7, 7.
inline std::string constant_array(std::string_view tag, std::string_view value, std::string_view count = "4",
                                  std::string_view type = "resqml2:IntegerConstantArray") {
  return fmt::format("<{0} xsi:type=\"{1}\"><Value>{2}</Value><Count>{3}</Count></{0}>", tag, type, value, count);
}
inline std::string hdf5_points() {
  return fmt::format("<Points>{}</Points>", hdf5_array("Coordinates", "resqml2:Point3dHdf5Array", "/RESQML/p"));
}
inline std::string geometry(std::string_view tag = "Geometry") {
  return fmt::format("<{0}>{1}{2}</{0}>", tag, dor("LocalCrs"), hdf5_points());
}

/// "ok" or the error text of reading `xml` as R.
template <typename R>
std::string outcome(std::string_view xml) {
  // The value read is dropped; only success or the error's message field is kept.
  auto r = read_document<R>(xml);
  return r ? std::string("ok") : r.error().message;
}

} // namespace kyr_parsers::resqml::test
