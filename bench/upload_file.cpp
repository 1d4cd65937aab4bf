// The upload benchmarks' uploading process: reads one file (by the reader its extension names in
// the reader registry) into the upload sink, to the stand-in at the given address (plaintext), with a per-request layer that arms the second
// attempt's replay as the library's uploads do. Prints the upload's seconds and this process's
// peak resident memory in kB (VmHWM: the peak of this program's own memory, which the resource
// usage of a spawned child does not give, as it counts the spawning process's memory too).
//
//   kyr_bench_upload_file <address> <directory> <file name>
//
// An address "-" starts a stand-in in this process (for profiling the upload with its server).
// Two more forms measure the other steps of a file's way in a process of their own:
//
//   kyr_bench_upload_file --read <directory> <file name>       reads the file into memory
//   kyr_bench_upload_file --header <directory> <file name>     lists its headers, as an upload's first step
//   kyr_bench_upload_file --download-stl <address> <feature>   downloads it as binary STL into memory

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <memory>

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include "kyr_feature.pb.h"
#include "kyr_network/call.hpp"
#include "kyr_network/receiving_geometry/download.hpp"
#include "kyr_network/receiving_geometry/download_source.hpp"
#include "kyr_network/request_layer.hpp"
#include "kyr_network/sending_geometry/upload_sink.hpp"
#include "kyr_helper/format_registry.hpp"
#include "kyr_parsers/registry.hpp"
#include "kyr_storage_server/server.hpp"
#include "kyr_writers/output.hpp"
#include "kyr_writers/stl/stl_writer.hpp"

namespace {

namespace sg = kyr_network::sending_geometry;

// Headers of its own none; never asks for a second attempt, but its presence keeps what the
// first attempt sends for one, as a client handle's layer does.
class KeepForRetry final : public kyr_network::RequestLayer {
public:
  kyr_network::Metadata attempt_headers() const override { return {}; }
  bool retry_after(const kyr_network::AttemptOutcome&) const override { return false; }
};

/// This process's peak resident memory in kB.
std::size_t peak_kb() {
  std::size_t hwm_kb = 0;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) hwm_kb = std::stoul(line.substr(6));
  return hwm_kb;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

/// The reader its extension names, or nullptr (with a message) when none takes the file.
std::unique_ptr<kyr_parsers::FileParser> reader_of(const char* file) {
  const auto formats = kyr_parsers::reader_registry().find_by_extension(kyr_helper::extension_of(file));
  if (formats.empty()) {
    std::fprintf(stderr, "no reader takes %s\n", file);
    return nullptr;
  }
  auto parser = formats.front()->make(kyr_parsers::ReaderOptions{});
  if (!parser) {
    std::fprintf(stderr, "no reader: %s\n", parser.error().display().c_str());
    return nullptr;
  }
  return std::move(*parser);
}

int read_only(const char* directory, const char* file) {
  auto parser = reader_of(file);
  if (!parser) return 2;
  const auto t0 = std::chrono::steady_clock::now();
  auto g = kyr_parsers::parse_file_in_memory(*parser, kyr_parsers::InputDirectory{directory}, file);
  if (!g) {
    std::fprintf(stderr, "reading failed: %s\n", g.error().display().c_str());
    return 1;
  }
  std::printf("%.6f %zu\n", seconds_since(t0), peak_kb());
  return 0;
}

int list_headers(const char* directory, const char* file) {
  const auto formats = kyr_parsers::reader_registry().find_by_extension(kyr_helper::extension_of(file));
  if (formats.empty()) {
    std::fprintf(stderr, "no reader takes %s\n", file);
    return 2;
  }
  const auto t0 = std::chrono::steady_clock::now();
  auto headers = kyr_parsers::read_file_headers(formats.front()->format, kyr_parsers::InputDirectory{directory}, file, {});
  if (!headers) {
    std::fprintf(stderr, "header listing failed: %s\n", headers.error().display().c_str());
    return 1;
  }
  std::printf("%.6f %zu %zu\n", seconds_since(t0), peak_kb(), headers->size());
  return 0;
}

int download_stl(const char* address, const char* feature) {
  auto channel = grpc::CreateCustomChannel(address, grpc::InsecureChannelCredentials(),
                                           kyr_network::channel_arguments());
  const auto t0 = std::chrono::steady_clock::now();
  ::LoadFeature2Request load;
  load.set_feature_id(std::stoll(feature));
  auto download = kyr_network::receiving_geometry::load_feature2(channel, load);
  if (!download) {
    std::fprintf(stderr, "download failed: %s\n", download.error().display().c_str());
    return 1;
  }
  kyr_network::receiving_geometry::DownloadSource source(std::move(*download));
  kyr_writers::MemoryWriter out;
  if (auto written = kyr_writers::stl::StlGeometryWriter().write_file(out, source); !written) {
    std::fprintf(stderr, "write failed: %s\n", written.error().display().c_str());
    return 1;
  }
  std::printf("%.6f %zu\n", seconds_since(t0), peak_kb());
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--read") return read_only(argv[2], argv[3]);
  if (argc == 4 && std::string_view(argv[1]) == "--header") return list_headers(argv[2], argv[3]);
  if (argc == 4 && std::string_view(argv[1]) == "--download-stl") return download_stl(argv[2], argv[3]);
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <address> <directory> <file name>\n", argv[0]);
    return 2;
  }
  std::unique_ptr<kyr_storage_server::StorageServer> server;
  std::string address = argv[1];
  if (address == "-") {
    kyr_storage_server::ServerOptions o;
    o.record_calls = 0;
    server = kyr_storage_server::StorageServer::start(o);
    if (!server) return 1;
    address = server->address();
  }
  auto channel = grpc::CreateCustomChannel(address, grpc::InsecureChannelCredentials(),
                                           kyr_network::channel_arguments());
  kyr_network::CallOptions options;
  options.layer = std::make_shared<KeepForRetry>();
  const auto t0 = std::chrono::steady_clock::now();
  auto request = sg::make_upload_request<sg::CreateStream>(channel, sg::CreateParams{}, {1}, options);
  auto parser = reader_of(argv[3]);
  if (!parser) return 2;
  kyr_helper::Status read;
  {
    sg::UploadGeometrySink<sg::CreateStream> sink(request.sender);
    read = parser->parse_file(kyr_parsers::InputDirectory{argv[2]}, argv[3], sink);
  }
  { auto released = std::move(request.sender); }
  auto call = request.calls.receive();
  if (!call) {
    std::fprintf(stderr, "no upload call: %s\n", read ? "" : read.error().display().c_str());
    return 1;
  }
  auto reply = call->finish(read);
  if (!reply) {
    std::fprintf(stderr, "upload failed: %s\n", reply.error().display().c_str());
    return 1;
  }
  std::printf("%.6f %zu\n", seconds_since(t0), peak_kb());
  return 0;
}
