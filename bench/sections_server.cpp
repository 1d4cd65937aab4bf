// kyr_bench_sections_server: the stand-in with the two section replies that the section
// benchmarks read, scripted so that the server only writes prepared messages.
//   kyr_bench_sections_server <cert.pem> <key.pem> <user> <password>
// "cross_section" answers with kFeatures replies of kPointsPerFeature points each (feature ids
// 1..kFeatures); "property_cross_section" with one plane of kResolution x kResolution colours for
// feature 1: its metadata, then the colours in chunks of kColorsPerChunk. Prints the port, then
// serves until its standard input closes.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "kyr_intersection.pb.h"
#include "kyr_storage_server/geometry_store.hpp"
#include "kyr_storage_server/server.hpp"
#include "sections_bench_sizes.hpp"

namespace {

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

kyr_storage_server::ScriptedReplies point_replies() {
  kyr_storage_server::ScriptedReplies out;
  for (std::int64_t f = 1; f <= kyr_sections_bench::kFeatures; ++f) {
    auto reply = std::make_shared<::CrossSectionResponse>();
    reply->set_feature_id(f);
    auto& points = *reply->mutable_intersection()->mutable_multi_points()->add_value();
    points.mutable_value()->Reserve(static_cast<int>(kyr_sections_bench::kPointsPerFeature));
    for (std::size_t i = 0; i < kyr_sections_bench::kPointsPerFeature; ++i) {
      auto& p = *points.add_value();
      p.set_x(0.5 * static_cast<double>(i) + static_cast<double>(f));
      p.set_y(1000.25 - static_cast<double>(i % 977));
      p.set_z(-0.125 * static_cast<double>(i % 4093));
    }
    out.messages.push_back(std::move(reply));
  }
  return out;
}

kyr_storage_server::ScriptedReplies plane_replies() {
  using kyr_sections_bench::kColorsPerChunk;
  using kyr_sections_bench::kResolution;
  kyr_storage_server::ScriptedReplies out;
  auto start = std::make_shared<::PropertySectionResponse>();
  start->set_feature_id(1);
  auto& m = *start->mutable_chunk_data()->mutable_plane_metadata();
  m.mutable_section_subrect_start()->set_x(1);
  m.set_section_subrect_width(4096);
  m.set_section_subrect_depth(2048);
  m.set_resolution_x(kResolution);
  m.set_resolution_y(kResolution);
  out.messages.push_back(std::move(start));
  // One chunk message, sent as often as the plane needs: the server holds it once.
  auto chunk = std::make_shared<::PropertySectionResponse>();
  chunk->set_feature_id(1);
  auto& colours = *chunk->mutable_chunk_data()->mutable_plane_colors()->mutable_color();
  colours.Reserve(static_cast<int>(kColorsPerChunk));
  for (std::size_t i = 0; i < kColorsPerChunk; ++i) {
    auto& c = *colours.Add();
    const float t = static_cast<float>(i) / static_cast<float>(kColorsPerChunk);
    c.set_a(1);
    c.set_r(t);
    c.set_g(1 - t);
    c.set_b(0.5f);
  }
  const std::size_t chunks = std::size_t{kResolution} * kResolution / kColorsPerChunk;
  for (std::size_t i = 0; i < chunks; ++i) out.messages.push_back(chunk);
  return out;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: kyr_bench_sections_server <cert.pem> <key.pem> <user> <password>\n";
    return 2;
  }
  kyr_storage_server::ServerOptions options;
  options.cert_pem = read_file(argv[1]);
  options.key_pem = read_file(argv[2]);
  options.users.emplace_back(argv[3], argv[4]);
  std::string error;
  auto server = kyr_storage_server::StorageServer::start(options, &error);
  if (!server) {
    std::cerr << error << "\n";
    return 1;
  }
  server->geometries().script_intersection("cross_section", point_replies());
  server->geometries().script_intersection("property_cross_section", plane_replies());
  std::cout << server->port() << std::endl;
  for (int c = std::getchar(); c != EOF; c = std::getchar()) {
  }
  server->shutdown();
  return 0;
}
