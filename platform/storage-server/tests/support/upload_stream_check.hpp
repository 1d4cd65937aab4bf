#pragma once
// Test support: the structural check of a recorded upload stream (create, update or hull).
//
// A well-formed stream carries exactly one collection: its header first (no `belongs_to`), then
// for each part a header whose `belongs_to` is the collection's id, the part's data and one
// footer, then the collection's footer last. Every id is a 16-byte version-4 UUID; every batch
// holds at most 4096 elements; property numbers are below the part header's property count;
// flags, elevation values, split nodes and cell faces appear only on parts that declare them.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kyr_storage_server/recorder.hpp"

namespace kyr_storage_server::testing {

/// The largest number of elements in one batch.
inline constexpr std::size_t kMaxBatch = 4096;

/// Everything wrong with the stream, in stream order; empty when it is well formed.
std::vector<std::string> upload_stream_problems(const RecordedCall& call);

/// For EXPECT_TRUE / ASSERT_TRUE.
::testing::AssertionResult well_formed_upload(const RecordedCall& call);

} // namespace kyr_storage_server::testing
