#pragma once
// A fresh directory per test, removed afterwards (the shared test support, under this module's
// test namespace).

#include "kyr_testing/temp_dir.hpp"

namespace kyr_writers::testing_support {

struct TempDir : kyr_testing::TempDir {
  TempDir() : kyr_testing::TempDir("kyr-writers-test") {}
};
using kyr_testing::read_file;
using kyr_testing::write_file;

} // namespace kyr_writers::testing_support
