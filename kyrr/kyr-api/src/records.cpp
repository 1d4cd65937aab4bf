/*
 * Writes debug texts: a target type as its bare name, an SRS variant as a tagged tuple around its
 * payload.
 */
#include "kyr3_api/records.hpp"

#include "kyr3_api/request_records.hpp"

namespace kyr3_api {

void debug_write(kyr_helper::DebugWriter& w, TargetTypeAbi t) {
  switch (t) {
  case TargetTypeAbi::Element: w.raw("Element"); return;
  case TargetTypeAbi::Geometry: w.raw("Geometry"); return;
  case TargetTypeAbi::Unknown: w.raw("Unknown"); return;
  }
  // Reached only when the enum holds a number outside its named cases.
  w.raw("Unknown");
}

void debug_write(kyr_helper::DebugWriter& w, const RequestSrsVariantAbi& v) {
  if (const auto* id = std::get_if<SrsDbIdAbi>(&v)) {
    w.tuple("DbId").value(id->id).finish();
  } else {
    w.tuple("Param").value(std::get<RequestSrsParamAbi>(v)).finish();
  }
}

} // namespace kyr3_api
