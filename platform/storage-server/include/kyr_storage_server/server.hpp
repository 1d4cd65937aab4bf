#pragma once
// The in-memory stand-in for the storage server: one gRPC server on 127.0.0.1 with one service
// object per service of the wire protocol, all working on one ServerState (recorder, scripted
// replies, tables). A later service is one more class registered in `StorageServer::start`.

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kyr_storage_server/admin.hpp"
#include "kyr_storage_server/colours.hpp"
#include "kyr_storage_server/downloads.hpp"
#include "kyr_storage_server/geometry_store.hpp"
#include "kyr_storage_server/stable.hpp"
#include "kyr_storage_server/state.hpp"

namespace kyr_storage_server {

struct ServerOptions {
  /// 0: any free port.
  int port = 0;
  /// PEM texts of the server's certificate (chain) and key. Both empty: plaintext, only for
  /// tests that ask for it.
  std::string cert_pem;
  std::string key_pem;
  /// Users and their passwords; none: every request is admitted.
  std::vector<std::pair<std::string, std::string>> users;
  /// The feature level that get_version states.
  std::string server_version = "3.16.0";
  /// How many of the latest calls the recorder keeps (0: recording off).
  std::size_t record_calls = Recorder::kDefaultLimit;
  /// Whether the server's receive windows grow with the bandwidth it measures (gRPC's BDP
  /// probe). Off, a stream's window stays at 64 KiB: what a client can send ahead of the
  /// server's reading no longer depends on the load of the machine.
  bool growing_windows = true;
};

class StorageServer {
public:
  /// Starts the server on 127.0.0.1; nullptr with `error` set when it cannot listen.
  static std::unique_ptr<StorageServer> start(const ServerOptions& options,
                                              std::string* error = nullptr);
  ~StorageServer();
  StorageServer(const StorageServer&) = delete;
  StorageServer& operator=(const StorageServer&) = delete;

  int port() const;
  /// "127.0.0.1:<port>".
  std::string address() const;
  bool uses_tls() const;

  ServerState& state();
  Recorder& recorder() { return state().recorder; }
  /// Stored features and textures served by the download methods, and scripted downloads.
  DownloadStore& downloads();
  /// The tables of the stable services (commits, owners, locks, SRS, model tree, data tables,
  /// features stored as SFS).
  StableStore& stable();
  /// The tables of the user, web, query filter, level-of-detail and task services.
  AdminStore& admin();
  /// Stored geometries with property values, for the property and hull services.
  GeometryStore& geometries();
  /// Colour maps, dynamic colour scales and colour schemes.
  ColourStore& colours();

  /// How many records the server holds now for the features it stores and the calls it serves
  /// (features, their uploads, updates, hulls, attribute versions and commits by feature, locks):
  /// flat while features come and go.
  std::size_t held_records() const;

  /// Stops taking calls and ends those in progress.
  void shutdown();
  /// Blocks until the server has shut down.
  void wait();

private:
  StorageServer();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

} // namespace kyr_storage_server
