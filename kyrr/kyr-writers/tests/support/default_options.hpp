// The default writer options of a registered format, for the tests that run every writer.
#pragma once

#include <cstddef>
#include <utility>
#include <variant>

#include "kyr_writers/registry.hpp"

namespace kyr_writers::testing {

/// The default options of the alternative with exchanged tag `tag` (a format's `options_tag`).
inline WriterOptionsAbi default_options(std::size_t tag) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    WriterOptionsAbi o;
    (void)((I == tag ? (o = std::variant_alternative_t<I, WriterOptionsAbi::Variant>{}, true) : false) || ...);
    return o;
  }(std::make_index_sequence<WriterOptionsAbi::kVariantCount>{});
}

} // namespace kyr_writers::testing
