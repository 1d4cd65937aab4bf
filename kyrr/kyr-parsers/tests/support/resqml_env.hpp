#pragma once
// A RESQML package environment for tests: identifiers counted from 1 (the first written object,
// the representation, gets ...0001) and a fixed creation time, so that a package's parts are known.

#include <atomic>
#include <cstdint>
#include <memory>

#include "kyr_writers/resqml/resqml_writer.hpp"

namespace kyr_parsers::testing {

inline std::shared_ptr<const kyr_writers::resqml::EpcEnvironment> counting_resqml_env() {
  auto counter = std::make_shared<std::atomic<std::uint32_t>>(0);
  return std::make_shared<const kyr_writers::resqml::EpcEnvironment>(kyr_writers::resqml::EpcEnvironment{
      [counter] {
        kyr_writers::resqml::Uuid u;
        u.bytes[6] = 0x40;
        u.bytes[8] = 0x80;
        u.bytes[15] = static_cast<std::uint8_t>(++*counter);
        return u;
      },
      [] { return std::int64_t{1709622489}; },
  });
}

} // namespace kyr_parsers::testing
