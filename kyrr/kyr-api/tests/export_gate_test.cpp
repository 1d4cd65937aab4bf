// Every exported function of the shared library has its row in the gate's table and refuses
// hostile arguments: the gate caller reads the library's own symbol table, so an export added
// without a row fails here by name.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "support/connection_support.hpp"

namespace {

TEST(ExportGate, EveryExportHasItsRowAndRefusesHostileArguments) {
  kyr_api_testing::AuthServer server;
  const std::filesystem::path report =
      std::filesystem::path(::testing::TempDir()) / ("kyr_export_gate_" + std::to_string(::getpid()) + ".txt");
  std::filesystem::remove(report);
  const int status = kyr_api_testing::run_c_caller(KYR3_API_EXPORT_GATE, server.port(), {report.string()});
  std::ifstream in(report);
  std::stringstream faults;
  faults << in.rdbuf();
  std::filesystem::remove(report);
  EXPECT_EQ(status, 0) << "the faults of the exports (a crash gives -1):\n" << faults.str();
  EXPECT_EQ(faults.str(), "");
}

} // namespace
