/*
 * Defines one element record that compares by value and is registered for debug text and for the
 * codec.
 */
#pragma once
// Result records of model-management elements.

#include <cstdint>
#include <string>

#include "kyr_helper/codec.hpp"
#include "kyr_helper/debug_text.hpp"

namespace kyr3_api {

/// One model-management element.
struct DivaElementAbi {
  std::int64_t id = 0;
  std::string label;
  std::int32_t owner_id = 0;
  friend bool operator==(const DivaElementAbi&, const DivaElementAbi&) = default;
};
KYR_DEBUG_RECORD(DivaElementAbi, "DivaElementAbi", id, label, owner_id)

} // namespace kyr3_api

// Fields are listed by hand, so a new one must be added here too.
KYR_CODEC_RECORD(kyr3_api::DivaElementAbi, id, label, owner_id);
