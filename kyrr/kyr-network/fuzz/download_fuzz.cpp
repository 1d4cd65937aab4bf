// The download receivers over a scripted message stream, as a server could send it: the first
// message opens the feature, the rest are routed into the receivers, and the whole feature is
// rebuilt in memory.
//
// Input: messages of the download stream in protobuf text form, separated by lines "---". A
// message that does not parse is left out.

#include <cstddef>
#include <cstdint>
#include <latch>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/text_format.h>

#include "fuzz_start.hpp"
#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_network/receiving_geometry/assembly.hpp"
#include "kyr_network/receiving_geometry/download.hpp"
#include "kyr_network/transfer_memory.hpp"

namespace {

namespace rg = kyr_network::receiving_geometry;

class ScriptSource final : public rg::MessageSource {
public:
  explicit ScriptSource(std::vector<::LoadFeatureStream> messages) : messages_(std::move(messages)) {}
  kyr_helper::Result<std::optional<::LoadFeatureStream>> next() override {
    if (next_ >= messages_.size()) return std::optional<::LoadFeatureStream>();
    return std::optional<::LoadFeatureStream>(std::move(messages_[next_++]));
  }

private:
  std::vector<::LoadFeatureStream> messages_;
  std::size_t next_ = 0;
};

std::vector<::LoadFeatureStream> script_of(std::string_view text) {
  // Few and small messages: enough for every path, and no time spent on huge inputs.
  constexpr std::size_t kMaxMessages = 64;
  std::vector<::LoadFeatureStream> out;
  google::protobuf::TextFormat::Parser parser;
  parser.AllowPartialMessage(true);
  while (!text.empty() && out.size() < kMaxMessages) {
    const auto cut = text.find("\n---\n");
    const std::string_view one = text.substr(0, cut);
    text = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 5);
    ::LoadFeatureStream m;
    if (parser.ParseFromString(std::string(one), &m)) out.push_back(std::move(m));
  }
  return out;
}

// What a download of the C interface does after the call has started. Its transfer scope, as
// there, frees at the end what the download kept for reuse (the buffer messages and index arrays
// the receivers gave back): without it each run would leave more of them kept than the run
// before, which the fuzzer takes for a leak and runs every input twice for.
void receive(std::vector<::LoadFeatureStream> script) {
  const kyr_network::TransferScope transfer; // declared first: ends after everything below is freed
  auto download = rg::start_download(std::make_unique<ScriptSource>(std::move(script)));
  if (!download) return;
  auto received = rg::receive_collection(std::move(download->receiver));
  if (received) {
    for (auto& part : received->parts) {
      auto g = rg::buffer_geometry(std::move(part));
      if (!g) break;
    }
  }
  (void)download->completion.wait();
}

} // namespace

namespace {

// A download runs on threads of its own (the stream's, and those that drain a part side by side).
// The C library keeps the stacks of ended threads for later ones, as many as its cache holds;
// libFuzzer's own threads, started after the start-up, take some of them. A run that then starts
// more threads than are left makes a new stack, whose thread-local block stays allocated with it
// in the cache, and the fuzzer runs that input twice. Threads started side by side and joined
// here fill the cache first.
void fill_stack_cache() {
  constexpr std::ptrdiff_t kThreads = 8; // more than the cache keeps of the default size
  std::latch started(kThreads);
  std::vector<std::jthread> threads;
  for (std::ptrdiff_t i = 0; i < kThreads; ++i) threads.emplace_back([&] { started.arrive_and_wait(); });
}

} // namespace

// Malformed input is expected here: protobuf's log of it would only drown the fuzzer's output.
void kyr_fuzz::set_up() {
  google::protobuf::SetLogHandler(nullptr);
  fill_stack_cache();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 16384) return 0;
  receive(script_of(std::string_view(reinterpret_cast<const char*>(data), size)));
  return 0;
}
