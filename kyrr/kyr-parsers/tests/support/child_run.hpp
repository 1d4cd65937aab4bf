#pragma once
// The forked child runs of the readers' tests: the shared helper under the names these tests use.

#include "kyr_testing/child_run.hpp"

namespace kyr_parsers::test_support {
using kyr_testing::ChildRun;
using kyr_testing::kBoundKib;
using kyr_testing::resident_kib;
using kyr_testing::run_in_child;
} // namespace kyr_parsers::test_support
