// kyr-storage-server: the in-memory stand-in for the storage server, for local runs.
//   kyr-storage-server --cert server.pem --key server.key [--port N] [--user NAME:PASSWORD]...
//                      [--users-file PATH] [--server-version SEMVER] [--table SCHEMA.TABLE:KEY,COLUMN...]...
//                      [--row SCHEMA.TABLE:KEY,VALUE...]... [--record-calls N] [--read-delay PATH=MS]...
//                      [--hold PATH]...
// Listens on 127.0.0.1 over TLS and prints the port it listens on. With users, requests must
// authenticate as one of them. A users file holds one NAME:PASSWORD per line and keeps the
// passwords off the command line, which other users of the machine can read. A table is one that
// constrained properties may refer to: an integer key column and text columns; a row gives a value
// for each column of a table named before it. Calls are not recorded unless --record-calls asks
// for the latest N of them (for tests that inspect what the server saw); stored features are
// kept either way, until deleted. A read delay makes the server wait MS milliseconds before each
// message it reads on calls of the method PATH: a slow reader, for tests that cancel a stream. A
// hold makes calls of the unary or server-streaming method PATH wait before they answer until
// the program gets SIGUSR1 (or their client cancels): a server that does not answer, for tests of
// a client that must not wait for it. A held call its client cancelled (before the signal, which
// takes 200 ms to act) is not carried out. SIGUSR2 holds the later calls of those methods again,
// until the next SIGUSR1: a test lets the calls of a start-up go and holds the one a click makes.
// "--hold '*'" holds the calls of every method alike (a client stream before its first message),
// from the first SIGUSR2 on: the client connects first.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kyr_data_table.pb.h"
#include "kyr_storage_server/server.hpp"
#include "kyr_storage_server/stable.hpp"

namespace {

bool read_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return static_cast<bool>(in) || in.eof();
}

int usage() {
  std::cerr << "usage: kyr-storage-server --cert <server.pem> --key <server.key> [--port <n>]"
               " [--user <name:password>]... [--users-file <path>] [--server-version <semver>]"
               " [--table <schema.table:key,column...>]... [--row <schema.table:key,value...>]..."
               " [--record-calls <n>] [--read-delay <path=ms>]... [--hold <path>]...\n";
  return 2;
}

/// A table that constrained properties may refer to: an integer key column and text columns.
struct Table {
  std::string schema, name;
  std::vector<std::string> columns;  // the key column first
};

/// What the command line asks for.
struct Arguments {
  kyr_storage_server::ServerOptions options;
  std::string cert_path, key_path;
  std::vector<Table> tables;
  std::vector<std::pair<std::string, std::vector<std::string>>> rows;  // "schema.table" and its values
  std::vector<std::pair<std::string, long>> read_delays;              // method path and milliseconds
  std::vector<std::string> holds;                                     // method paths
};

/// The users of a users file, one NAME:PASSWORD per line, into `options`; 0, or the exit code.
int read_users_file(const std::string& path, kyr_storage_server::ServerOptions& options) {
  std::string text;
  if (!read_file(path, text)) {
    std::cerr << "cannot read " << path << "\n";
    return 1;
  }
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const auto colon = line.find(':');
    if (colon == std::string::npos || colon == 0) {
      std::cerr << path << ": every line must be name:password\n";
      return 2;
    }
    options.users.emplace_back(line.substr(0, colon), line.substr(colon + 1));
  }
  return 0;
}

/// A --table value, SCHEMA.TABLE:KEY,COLUMN...; false when it is malformed.
bool parse_table(const std::string& value, std::vector<Table>& tables) {
  const auto dot = value.find('.');
  const auto colon = value.find(':');
  if (dot == std::string::npos || colon == std::string::npos || dot == 0 || colon < dot + 2) return false;
  Table t{value.substr(0, dot), value.substr(dot + 1, colon - dot - 1), {}};
  std::istringstream columns(value.substr(colon + 1));
  for (std::string column; std::getline(columns, column, ',');) {
    if (column.empty()) return false;
    t.columns.push_back(column);
  }
  if (t.columns.empty()) return false;
  tables.push_back(std::move(t));
  return true;
}

/// One option and its value into `a`: 0, or the exit code (2 for a usage error).
int parse_option(std::string_view arg, const std::string& value, Arguments& a) {
  if (arg == "--port") {
    char* end = nullptr;
    const long port = std::strtol(value.c_str(), &end, 10);
    if (end == value.c_str() || *end != '\0' || port < 0 || port > 65535) return usage();
    a.options.port = static_cast<int>(port);
  } else if (arg == "--record-calls") {
    char* end = nullptr;
    const unsigned long long n = std::strtoull(value.c_str(), &end, 10);
    if (end == value.c_str() || *end != '\0' || value[0] == '-') return usage();
    a.options.record_calls = static_cast<std::size_t>(n);
  } else if (arg == "--read-delay") {
    const auto equals = value.find('=');
    if (equals == std::string::npos || equals == 0 || value[0] != '/') return usage();
    char* end = nullptr;
    const std::string ms = value.substr(equals + 1);
    const long delay = std::strtol(ms.c_str(), &end, 10);
    if (end == ms.c_str() || *end != '\0' || delay < 0 || delay > 60000) return usage();
    a.read_delays.emplace_back(value.substr(0, equals), delay);
  } else if (arg == "--hold") {
    if (value != kyr_storage_server::ServerState::kEveryMethod && (value.size() < 2 || value[0] != '/')) return usage();
    a.holds.push_back(value);
  } else if (arg == "--cert") {
    a.cert_path = value;
  } else if (arg == "--key") {
    a.key_path = value;
  } else if (arg == "--user") {
    const auto colon = value.find(':');
    if (colon == std::string::npos || colon == 0) return usage();
    a.options.users.emplace_back(value.substr(0, colon), value.substr(colon + 1));
  } else if (arg == "--users-file") {
    return read_users_file(value, a.options);
  } else if (arg == "--server-version") {
    a.options.server_version = value;
  } else if (arg == "--table") {
    if (!parse_table(value, a.tables)) return usage();
  } else if (arg == "--row") {
    const auto colon = value.find(':');
    if (colon == std::string::npos || colon == 0) return usage();
    std::vector<std::string> values;
    std::istringstream cells(value.substr(colon + 1));
    for (std::string cell; std::getline(cells, cell, ',');) values.push_back(cell);
    a.rows.emplace_back(value.substr(0, colon), std::move(values));
  } else {
    return usage();
  }
  return 0;
}

/// The command line and the certificate and key it names into `a`: 0, or the exit code.
int parse_arguments(int argc, char** argv, Arguments& a) {
  a.options.record_calls = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return usage();
    const std::string value = argv[++i];
    if (const int code = parse_option(arg, value, a); code != 0) return code;
  }
  if (a.cert_path.empty() || a.key_path.empty()) return usage();
  if (!read_file(a.cert_path, a.options.cert_pem)) {
    std::cerr << "cannot read " << a.cert_path << "\n";
    return 1;
  }
  if (!read_file(a.key_path, a.options.key_pem)) {
    std::cerr << "cannot read " << a.key_path << "\n";
    return 1;
  }
  return 0;
}

void add_tables(kyr_storage_server::StorageServer& server, const std::vector<Table>& tables) {
  for (const auto& t : tables) {
    std::vector<::DataTableColumn> columns;
    for (std::size_t k = 0; k < t.columns.size(); ++k) {
      ::DataTableColumn column;
      column.set_column_name(t.columns[k]);
      column.set_column_type(k == 0 ? 0 : 3);  // Int key, String columns
      columns.push_back(std::move(column));
    }
    server.stable().add_table(t.schema, t.name, 0, std::move(columns));
  }
}

/// The rows, each into the table named before it, one value per column, the key an integer: 0,
/// or the exit code.
int add_rows(kyr_storage_server::StorageServer& server,
             const std::vector<std::pair<std::string, std::vector<std::string>>>& rows) {
  for (const auto& [table, values] : rows) {
    auto& store = server.stable();
    std::lock_guard lock(store.mutex);
    // A named copy: clang 14 cannot capture a structured binding.
    const std::string& wanted = table;
    auto t = std::find_if(store.tables.begin(), store.tables.end(), [&](const kyr_storage_server::StableTable& s) {
      return s.description.schema_name() + "." + s.description.table_name() == wanted;
    });
    if (t == store.tables.end() || values.size() != t->columns.size()) {
      std::cerr << "--row " << table << ": no such table, or not one value per column\n";
      return 2;
    }
    std::map<std::string, ::DataTableValue> row;
    for (std::size_t k = 0; k < values.size(); ++k) {
      ::DataTableValue cell;
      if (k == 0) {
        char* end = nullptr;
        const long long key = std::strtoll(values[k].c_str(), &end, 10);
        if (end == values[k].c_str() || *end != '\0') {
          std::cerr << "--row " << table << ": the key must be an integer\n";
          return 2;
        }
        cell.set_int_value(key);
      } else {
        cell.set_string_value(values[k]);
      }
      row[t->columns[k].column_name()] = cell;
    }
    t->rows.push_back(std::move(row));
  }
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  Arguments a;
  if (const int code = parse_arguments(argc, argv, a); code != 0) return code;

  // Block the stop signals here and wait for one of them below.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGUSR1);
  sigaddset(&stop, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  std::string error;
  auto server = kyr_storage_server::StorageServer::start(a.options, &error);
  if (!server) {
    std::cerr << error << "\n";
    return 1;
  }
  add_tables(*server, a.tables);
  if (const int code = add_rows(*server, a.rows); code != 0) return code;
  std::map<std::string, kyr_storage_server::CallScript> scripts;
  for (const auto& [path, delay] : a.read_delays) scripts[path].read_delay = std::chrono::milliseconds(delay);
  for (const auto& path : a.holds) scripts[path].hold = true;
  for (const auto& [path, script] : scripts)
    if (path != kyr_storage_server::ServerState::kEveryMethod) server->state().set_script(path, script);
  std::cout << server->port() << std::endl;

  constexpr auto kReleaseGrace = std::chrono::milliseconds(200);
  // SIGUSR1 lets the held calls answer, SIGUSR2 holds them again (setting a script pauses its
  // readers anew); SIGINT and SIGTERM stop the server.
  int signal = 0;
  while (sigwait(&stop, &signal) == 0 && (signal == SIGUSR1 || signal == SIGUSR2)) {
    if (signal == SIGUSR1) {
      // A moment first, so that the cancellations clients sent before the release are taken in:
      // a call its client cancelled is not carried out, as by a server that had not started it.
      std::this_thread::sleep_for(kReleaseGrace);
      server->state().resume_reading();
      continue;
    }
    for (const auto& path : a.holds) server->state().set_script(path, scripts[path]);
  }
  server->shutdown();
  return 0;
}
