#pragma once
// The one check of every call's right, made before the call's handler runs: each method is
// registered through the gate (gated_service.hpp), which notes the call's method and the objects
// its request names (by the method's row in method_rights.hpp), admits its caller and judges the
// caller by the row; a refused call ends there, its handler never entered. A method without a
// row, or a caller the user table does not hold, is refused. A client stream is judged by its
// first message, which the gated service reads before the stream's body runs and which must be
// the header its row names: any other first message, or a stream that ends before one, is
// refused. A list's handler names the filter it applies, which must be its row's, before it
// answers, or the interceptor replaces its answer by a refusal.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <grpcpp/support/server_interceptor.h>

#include "kyr_storage_server/admin.hpp"
#include "kyr_storage_server/colours.hpp"
#include "kyr_storage_server/stable.hpp"
#include "kyr_storage_server/state.hpp"
#include "services/feature_class_service.hpp"
#include "services/method_rights.hpp"

namespace kyr_storage_server::services {

class RightsGate {
public:
  RightsGate(ServerState& state, FeatureClassService& classes, StableStore& stable, AdminStore& admin)
      : state_(state), classes_(classes), stable_(stable), admin_(admin) {}
  /// The colouring rules, whose makers hold them (unset: only admins change them).
  void set_colours(const ColourStore* colours) { colours_ = colours; }
  RightsGate(const RightsGate&) = delete;
  RightsGate& operator=(const RightsGate&) = delete;

  /// The interceptor factory to register on the server builder (it refers to this gate): it
  /// holds back the answers of lists.
  std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface> interceptors();

  /// Judges a call before its handler runs (begun by begin_row()): notes its request and judges
  /// the caller's `admission` by the call's row. A client stream is opened twice: without a
  /// request to judge its caller before anything is read, then with its first message. The
  /// admission its handler takes (see admission()), or one not admitted that names the refusal
  /// to end the call with.
  Admission open(const void* call, const void* request, Admission admission);
  /// The admission open() let pass for a call; none for a call it refused or never saw.
  std::optional<Admission> admission(const void* call) const;
  /// The verdict on a call (its server context) for its admitted caller: a refusal, or none.
  /// `reads_ended`: a client stream ended (before its first message, when the gate asks).
  std::optional<Refusal> check(const void* call, const std::string& user, bool reads_ended = false) const;

  /// A list handler's word that it judges each entry `by` (see ServerState::check_list): a
  /// refusal when the call's row is no list or names another filter.
  std::optional<Refusal> list(const void* call, ListedBy by);
  /// The refusal that replaces the answer of a list whose handler never named its filter.
  std::optional<Refusal> unfiltered(const void* call) const;

  /// The start of a call of `method`; judged by `rule` (the row of its method, or one a test
  /// makes; null: none).
  void begin_row(const void* call, std::string method, const MethodRule* rule);
  /// begin_row() with the row of `method`.
  void begin(const void* call, const char* method);
  /// Notes the demands of a call's request, or of a client stream's first message (a first
  /// message that is not the stream's header refuses the stream). Null: no message came.
  void request(const void* call, const void* message);
  void end(const void* call);

private:
  struct Entry {
    std::string method;
    const MethodRule* rule = nullptr;
    std::optional<std::vector<Demand>> demands; // once the request has been parsed
    bool first_seen = false;                    // a client stream's first message came
    bool reads_ended = false;                   // a client stream ended (or broke) before its first
    std::optional<Refusal> refused;             // the verdict on a request or a client stream's first message
    bool allowed = false;                       // its header judged and allowed
    bool filtered = false;                      // a list whose handler named its filter
    std::optional<Admission> admission;         // the caller, once open() let the call pass
  };
  std::optional<Refusal> verdict(const Entry& e, const std::string& user) const;
  std::optional<Refusal> stream_verdict(const void* call, const Entry& e, const std::string& user) const;
  // The holder of rights that a demand names, as the rights count them.
  struct Subject {
    int kind = -1; // 0 class, 1 element, 2 model property; -1: held only by its owner
    std::int64_t target = 0;
    std::optional<std::int32_t> owner;
    std::string label; // "feature class 3"
  };
  std::optional<Subject> subject(const Demand& d) const;
  std::optional<Subject> class_subject(std::int64_t id) const;
  std::optional<Subject> feature_subject(std::int64_t id) const;
  std::optional<Refusal> judge(const std::string& user, const Demand& d) const;

  ServerState& state_;
  FeatureClassService& classes_;
  StableStore& stable_;
  AdminStore& admin_;
  const ColourStore* colours_ = nullptr;
  mutable std::mutex mutex_;
  mutable std::map<const void*, Entry> calls_; // a client stream's verdict is kept by check()
};

} // namespace kyr_storage_server::services
