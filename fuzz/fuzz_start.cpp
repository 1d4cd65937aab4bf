// The fuzz targets' shared start-up (see fuzz_start.hpp). KYR_FUZZ_SEEDS names the target's seed
// folder.

#include "fuzz_start.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "kyr_helper/tracing.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

/// Spans nested `depth` deep: the thread's span stack takes its room once, here, and not at the
/// first input that nests deeper than any before.
void nest_spans(int depth) {
  if (depth == 0) return;
  KYR_SPAN(span, "kyr_fuzz", "start_up");
  nest_spans(depth - 1);
}

void run(const std::string& input) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

/// The files of the seed folder, in the order of their names (none without the folder).
std::vector<std::string> seeds() {
  std::vector<std::filesystem::path> paths;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(KYR_FUZZ_SEEDS, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec)) paths.push_back(it->path());
  std::sort(paths.begin(), paths.end());
  std::vector<std::string> out;
  for (const auto& p : paths) {
    std::ifstream in(p, std::ios::binary);
    out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (kyr_fuzz::set_up) kyr_fuzz::set_up();
  nest_spans(64);
  std::vector<std::string> inputs{std::string()};
  for (auto& s : seeds()) inputs.push_back(std::move(s));
  if (kyr_fuzz::warm_up_inputs)
    for (auto& s : kyr_fuzz::warm_up_inputs()) inputs.push_back(std::move(s));
  for (const auto& input : inputs) run(input);
  return 0;
}
