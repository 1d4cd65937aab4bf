#pragma once
// The server's SRS message as the exported interface encodes it: the five fields of an SrsAbi
// (id, name, PROJ.4 parameters, code type, code), in that order. The sixth field,
// prefer_authority_definition, is not written and reads back as false. Included by .cpp files
// and tests only: it brings in the generated message header.

#include <cstdint>
#include <string>

#include "kyr3_api/feature_class/records.hpp"
#include "kyr_helper/codec.hpp"
#include "kyr_srs.pb.h"

namespace kyr_helper::codec {

template <>
struct Codec<::SrsDefinition> {
  static void encode(Writer& w, const ::SrsDefinition& m) {
    Codec<std::int32_t>::encode(w, m.id());
    Codec<std::string>::encode(w, m.name());
    Codec<std::string>::encode(w, m.proj_4_param());
    Codec<std::string>::encode(w, m.code_type());
    Codec<std::string>::encode(w, m.code_name());
  }
  static DecodeStatus decode(Reader& r, ::SrsDefinition& out) {
    kyr3_api::SrsAbi record;
    if (auto s = Codec<kyr3_api::SrsAbi>::decode(r, record); !s) return s;
    out.Clear();
    out.set_id(record.id);
    out.set_name(std::move(record.name));
    out.set_proj_4_param(std::move(record.proj4_param));
    out.set_code_type(std::move(record.code_type));
    out.set_code_name(std::move(record.code));
    return {};
  }
};

} // namespace kyr_helper::codec
