/*
 * Keeps one entry per running call, keyed by its server context, and decides from the caller, the
 * method's row and the objects named in the request whether the call may go on. begin_row() must
 * come first, since check() refuses a call without an entry; open() then notes the request, judges
 * it through check() and stores the admission, and end() drops the entry. Each demand is resolved
 * by subject() to an owner and a rights target, whose level judge() compares with the need. For
 * lists, an interceptor withholds the answer until list() has marked the entry as filtered.
 * `mutex_` guards the entries and is released before the stores are asked.
 */
#include "services/rights_gate.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace kyr_storage_server::services {

namespace {

// Code 7 is gRPC's PERMISSION_DENIED. The inner quotes belong to the details text, and the
// trailing 0 is the `after_messages` count, so the refusal does not wait for any items.
Refusal denied(std::string message) { return Refusal{7, std::move(message), "\"AccessDenied\"", 0}; }

// The longest text a request may hold: one whose entry a reply of a list (4 MiB at most, as
// clients take them) still carries beside the entry's other fields, so that whatever is stored
// stays listable.
constexpr std::size_t kMaxText = (std::size_t{4} << 20) - (std::size_t{64} << 10);

// The first text field of `m` (nested messages included) longer than kMaxText, if any.
const google::protobuf::FieldDescriptor* overlong_text(const google::protobuf::Message& m) {
  namespace pb = google::protobuf;
  // Reflection lets one function serve every request type. ListFields() yields only fields that
  // are set, so the singular reads below never touch an absent submessage, and empty repeated
  // fields cost nothing.
  const pb::Reflection* r = m.GetReflection();
  std::vector<const pb::FieldDescriptor*> fields;
  r->ListFields(m, &fields);
  for (const auto* f : fields) {
    const int n = f->is_repeated() ? r->FieldSize(m, f) : 1;
    for (int i = 0; i < n; ++i) {
      // Tested by `type()`, not `cpp_type()`: a bytes field shares the C++ string type but is no
      // text, so it is passed over here whatever its size.
      if (f->type() == pb::FieldDescriptor::TYPE_STRING) {
        std::string scratch;
        const std::string& v = f->is_repeated() ? r->GetRepeatedStringReference(m, f, i, &scratch)
                                                : r->GetStringReference(m, f, &scratch);
        // The size counts UTF-8 bytes, not characters. The limit is 4194304 - 65536 = 4128768
        // bytes; a text of exactly that length passes, one byte more is reported.
        if (v.size() > kMaxText) return f;
      } else if (f->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE) {
        const pb::Message& inner = f->is_repeated() ? r->GetRepeatedMessage(m, f, i) : r->GetMessage(m, f);
        if (const auto* found = overlong_text(inner)) return found;
      }
    }
  }
  return nullptr;
}

// A client stream whose first message is not its header, or that ends before one.
Refusal no_header() { return Refusal{3, "the first message must be the header", "", 0}; }

// The numbers are on the scale of AdminStore::level_on() and are compared with >=, so a higher
// level covers the lower needs: level 2 satisfies Read (1) and Write (2) but not the default of 4.
int level_needed(Need need) {
  switch (need) {
  case Need::Read: return 1;
  case Need::Write: return 2;
  default: return 4;
  }
}

const char* level_word(Need need) {
  switch (need) {
  case Need::Read: return "read";
  case Need::Write: return "write";
  default: return "admin";
  }
}

// Needed only by lists, whose handler names its filter after it started: every other call was
// judged before its handler ran (a client stream by its first message, read by the gate).
class GateInterceptor final : public grpc::experimental::Interceptor {
public:
  GateInterceptor(RightsGate& gate, const void* call) : gate_(gate), call_(call) {}
  void Intercept(grpc::experimental::InterceptorBatchMethods* methods) override {
    using grpc::experimental::InterceptionHookPoints;
    // Nothing of a list's answer leaves before its handler has named the filter of its row.
    if (methods->QueryInterceptionHookPoint(InterceptionHookPoints::PRE_SEND_MESSAGE)) {
      // Asked again before each message until a refusal is found, which then sticks: a handler
      // that names its filter after its first message has gone out blank still ends with the
      // refusal.
      if (!refused_) refused_ = gate_.unfiltered(call_);
      if (refused_) blank(methods->GetSerializedSendMessage());
    }
    // An empty list sends no message, so the question has to be put here as well. A status that is
    // already an error is left as the handler set it.
    if (methods->QueryInterceptionHookPoint(InterceptionHookPoints::PRE_SEND_STATUS) && methods->GetSendStatus().ok()) {
      if (!refused_) refused_ = gate_.unfiltered(call_);
      if (refused_)
        methods->ModifySendStatus(
            grpc::Status(static_cast<grpc::StatusCode>(refused_->code), refused_->message, refused_->details));
    }
    // gRPC goes on with the batch only after this call, so every path through the hook has to
    // reach it.
    methods->Proceed();
  }

private:
  // An entry of an answer that may not leave goes empty.
  static void blank(grpc::ByteBuffer* message) {
    // There may be no serialized message at this point. Otherwise it is swapped for a buffer of
    // zero bytes, which protobuf reads as a message with every field at its default, so the client
    // can still parse it before the refusing status arrives.
    if (message == nullptr) return;
    grpc::Slice empty;
    *message = grpc::ByteBuffer(&empty, 1);
  }

  RightsGate& gate_;
  const void* call_;
  std::optional<Refusal> refused_;
};

class GateFactory final : public grpc::experimental::ServerInterceptorFactoryInterface {
public:
  explicit GateFactory(RightsGate& gate) : gate_(gate) {}
  // Returning null tells gRPC that this call needs no interceptor; a returned one is owned and
  // deleted by gRPC. The server context passed on must be the same pointer the entry was begun
  // with, as it is the key into `calls_`.
  grpc::experimental::Interceptor* CreateServerInterceptor(grpc::experimental::ServerRpcInfo* info) override {
    const MethodRule* rule = method_rule(info->method() ? info->method() : "");
    if (rule == nullptr || rule->kind != RowKind::List) return nullptr;
    return new GateInterceptor(gate_, info->server_context());
  }

private:
  RightsGate& gate_;
};

} // namespace

std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface> RightsGate::interceptors() {
  return std::make_unique<GateFactory>(*this);
}

// A null method becomes an empty path. A path for which no row is found is still entered, with a
// null rule, so that verdict() can refuse it by name.
void RightsGate::begin(const void* call, const char* method) {
  std::string path = method ? method : "";
  const MethodRule* rule = method_rule(path);
  begin_row(call, std::move(path), rule);
}

Admission RightsGate::open(const void* call, const void* request, Admission admission) {
  // The request is noted before check(), which would otherwise find no demands and refuse a unary
  // call. `this->` is needed because the parameter `request` hides the method of that name.
  if (request != nullptr) this->request(call, request);
  if (!admission.admitted) return admission;
  if (auto refused = check(call, admission.user)) {
    admission.admitted = false;
    admission.denied = std::move(refused);
    return admission;
  }
  std::lock_guard lock(mutex_);
  // Stored only once check() has passed. The entry is looked up anew because the lock was not held
  // while the call was judged.
  if (auto it = calls_.find(call); it != calls_.end()) it->second.admission = admission;
  return admission;
}

std::optional<Admission> RightsGate::admission(const void* call) const {
  std::lock_guard lock(mutex_);
  auto it = calls_.find(call);
  if (it == calls_.end()) return std::nullopt;
  return it->second.admission;
}

void RightsGate::begin_row(const void* call, std::string method, const MethodRule* rule) {
  Entry e;
  e.method = std::move(method);
  e.rule = rule;
  std::lock_guard lock(mutex_);
  // Assignment replaces a whole entry left under the same address, so a new call whose context
  // reuses that address does not inherit flags such as `allowed` or `filtered`.
  calls_[call] = std::move(e);
}

std::optional<Refusal> RightsGate::list(const void* call, ListedBy by) {
  std::lock_guard lock(mutex_);
  auto it = calls_.find(call);
  if (it == calls_.end()) return denied("the call passed no rights check");
  const MethodRule* rule = it->second.rule;
  if (rule == nullptr || rule->kind != RowKind::List || !rule->lists)
    return denied("method " + it->second.method + " is no list of the rights table");
  if (*rule->lists != by)
    return denied(fmt::format("the list of {} is judged by {}, not by {}", it->second.method,
                              listed_by_text(rule->lists), listed_by_text(by)));
  // Set only after the named filter matched the row; a handler that gets a refusal from here
  // leaves the entry unfiltered, and the interceptor then withholds its answer too.
  it->second.filtered = true;
  return std::nullopt;
}

std::optional<Refusal> RightsGate::unfiltered(const void* call) const {
  std::lock_guard lock(mutex_);
  auto it = calls_.find(call);
  // Calls without an entry and rows that are no list get no refusal here; refusing an unknown call
  // is the task of check().
  if (it == calls_.end() || it->second.rule == nullptr || it->second.rule->kind != RowKind::List) return std::nullopt;
  if (it->second.filtered) return std::nullopt;
  return denied("the list of " + it->second.method + " was not filtered by its row");
}

void RightsGate::request(const void* call, const void* message) {
  const MethodRule* rule = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto it = calls_.find(call);
    // Only the first message counts. `first_seen` is set under the same lock as this test, so
    // later messages of a client stream return here and cannot replace the demands the stream was
    // judged by.
    if (it == calls_.end() || it->second.demands || it->second.first_seen) return;
    it->second.first_seen = true;
    rule = it->second.rule;
  }
  // A method without a row is never parsed into a typed request by this gate: its call is refused.
  if (rule == nullptr || !rule->demands) return;
  // From here on the message is examined without the lock, which is taken again briefly to store
  // each outcome. The length test comes before the header test, so an overlong first message is
  // reported as overlong even when it is no header.
  if (rule->message)
    if (const auto* field = overlong_text(*rule->message(message))) {
      std::lock_guard lock(mutex_);
      if (auto it = calls_.find(call); it != calls_.end())
        it->second.refused = Refusal{3, fmt::format("{} is longer than {} bytes", field->full_name(), kMaxText),
                                     "\"Internal\"", 0};
      return;
    }
  if (rule->names && !rule->names(message)) {
    std::lock_guard lock(mutex_);
    if (auto it = calls_.find(call); it != calls_.end()) it->second.refused = no_header();
    return;
  }
  // An empty vector differs from an unset one: a request that names nothing to judge is allowed by
  // verdict(), while a request never noted is refused.
  std::vector<Demand> demands = rule->demands(message);
  std::lock_guard lock(mutex_);
  if (auto it = calls_.find(call); it != calls_.end()) it->second.demands = std::move(demands);
}

void RightsGate::end(const void* call) {
  std::lock_guard lock(mutex_);
  calls_.erase(call);
}

std::optional<Refusal> RightsGate::check(const void* call, const std::string& user, bool reads_ended) const {
  Entry e;
  {
    std::lock_guard lock(mutex_);
    auto it = calls_.find(call);
    if (it == calls_.end()) return denied("the call passed no rights check");
    // Recorded before the entry is copied, so that the copy judged below already knows the stream
    // has ended.
    if (reads_ended) it->second.reads_ended = true;
    if (it->second.allowed) return std::nullopt; // a client stream whose header was allowed
    e = it->second;
  }
  // Works on the copy with `mutex_` released: stream_verdict() locks it again to store its result,
  // and a std::mutex must not be locked twice by one thread.
  if (e.rule != nullptr && e.rule->names) return stream_verdict(call, e, user);
  return verdict(e, user);
}

std::optional<Refusal> RightsGate::verdict(const Entry& e, const std::string& user) const {
  if (e.rule == nullptr) return denied("method " + e.method + " has no rights rule");
  // Every caller is a user of the table (none is known: everyone may do anything).
  if (!user.empty()) {
    // The guard has to end with this block, because judge() and subject() lock the same mutex
    // further down.
    std::lock_guard lock(admin_.mutex);
    if (std::none_of(admin_.users.begin(), admin_.users.end(), [&](const AdminUser& u) { return u.name == user; }))
      return denied("user " + user + " is not known to the server");
  }
  // A row that opens a read to everyone says why; a list names what its entries are judged by.
  if (e.rule->kind == RowKind::Open && !e.rule->text.starts_with("open: "))
    return denied("method " + e.method + " is open without a reason");
  if (e.rule->kind == RowKind::List && !e.rule->lists)
    return denied("the list of " + e.method + " names no filter for its entries");
  // Comes after the tests of caller and row, so an unknown user is told so first and learns
  // nothing about the message. This refusal keeps its own code, 3 (INVALID_ARGUMENT), rather than
  // 7.
  if (e.refused) return e.refused;
  if (!e.demands) return denied("the request of " + e.method + " was not seen by the rights check");
  // All demands must hold; the first one that fails gives the refusal, so their order in the row
  // decides which message the caller sees.
  for (const Demand& d : *e.demands)
    if (auto refused = judge(user, d)) return refused;
  return std::nullopt;
}

// A client stream: refused by its first message unless that is its header and the header's
// demands hold; an allowed stream stays allowed for its later messages. Before its first
// message only its caller is known; a stream that ended without one is refused.
std::optional<Refusal> RightsGate::stream_verdict(const void* call, const Entry& e, const std::string& user) const {
  // The caller and the row are judged as for any call; then the header.
  Entry caller = e;
  // Clearing the refusal and putting in an empty list of demands reduces verdict() to its tests of
  // caller and row. With the demands left unset, a stream not read yet would be refused as unseen.
  caller.refused.reset();
  caller.demands.emplace();
  if (auto refused = verdict(caller, user)) return refused;
  if (e.refused) return e.refused;
  if (!e.demands) {
    if (e.reads_ended || e.first_seen) return no_header();
    return std::nullopt; // not judged yet
  }
  std::optional<Refusal> verdict;
  for (const Demand& d : *e.demands)
    if ((verdict = judge(user, d))) break;
  // The result is kept so that the header is judged once: check() returns early on `allowed`, and
  // a stored refusal is returned above for later messages.
  std::lock_guard lock(mutex_);
  if (auto it = calls_.find(call); it != calls_.end()) {
    it->second.refused = verdict;
    it->second.allowed = !verdict;
  }
  return verdict;
}

std::optional<RightsGate::Subject> RightsGate::class_subject(std::int64_t id) const {
  auto fc = classes_.description(id);
  if (!fc) return std::nullopt;
  return Subject{0, id, fc->owner().id(), fmt::format("feature class {}", id)};
}

std::optional<RightsGate::Subject> RightsGate::feature_subject(std::int64_t id) const {
  // The id is copied out and the lock released before the class service is asked. The stored
  // feature's class takes precedence over the one known to `state_`.
  std::optional<std::int64_t> class_id;
  {
    std::lock_guard lock(stable_.mutex);
    if (auto f = stable_.features.find(id); f != stable_.features.end()) class_id = f->second.description.feature_class_id();
  }
  if (!class_id) class_id = state_.feature_class_of(id);
  if (!class_id) return std::nullopt;
  return class_subject(*class_id);
}

// The holder of the rights a demand names; none for an object that does not exist (the handler
// answers for it as it does for any unknown id).
std::optional<RightsGate::Subject> RightsGate::subject(const Demand& d) const {
  switch (d.target) {
  case Target::None: return std::nullopt;
  case Target::Class: return class_subject(d.id);
  case Target::Feature: return feature_subject(d.id);
  case Target::Attribute:
    if (auto id = classes_.class_of_attribute(*d.attribute)) return class_subject(*id);
    return std::nullopt;
  case Target::Property:
    if (auto id = classes_.class_of_property(*d.property)) return class_subject(*id);
    return std::nullopt;
  case Target::Lock: {
    // Only the feature id leaves the locked block, since feature_subject() locks `stable_.mutex`
    // itself and would block on it otherwise.
    std::optional<std::int64_t> feature;
    {
      std::lock_guard lock(stable_.mutex);
      for (const auto& l : stable_.lock_list)
        if (l.key == d.key) feature = l.feature_id;
    }
    if (feature) return feature_subject(*feature);
    return std::nullopt;
  }
  case Target::Element: {
    std::lock_guard lock(stable_.mutex);
    auto e = stable_.elements.find(d.id);
    if (e == stable_.elements.end()) return std::nullopt;
    return Subject{1, d.id, e->second.body().owner_id(), fmt::format("element {}", d.id)};
  }
  case Target::ModelProperty: {
    std::lock_guard lock(stable_.mutex);
    auto p = stable_.property_descs.find(d.id);
    if (p == stable_.property_descs.end()) return std::nullopt;
    return Subject{2, d.id, p->second.owner_id(), fmt::format("model property {}", d.id)};
  }
  case Target::Link: {
    std::optional<std::pair<int, std::int64_t>> to;
    {
      std::lock_guard lock(stable_.mutex);
      if (auto l = stable_.links.find(d.id); l != stable_.links.end()) to = {l->second.target_type(), l->second.ref_id()};
    }
    if (!to) return std::nullopt;
    Demand inner = d;
    // Type 1 is a feature, any other type an element. A link to {1, 42} is thus judged as feature
    // 42, and so in the end by the class of that feature. The recursion runs after the lock is
    // released, as both branches take it again.
    inner.target = to->first == 1 ? Target::Feature : Target::Element;
    inner.id = to->second;
    return subject(inner);
  }
  case Target::Owner: return Subject{-1, -1, static_cast<std::int32_t>(d.id), fmt::format("owner {}", d.id)};
  case Target::QueryFilter: {
    std::lock_guard lock(admin_.mutex);
    auto f = admin_.query_filters.find(d.id);
    if (f == admin_.query_filters.end()) return std::nullopt;
    return Subject{-1, d.id, static_cast<std::int32_t>(f->second.owner_id()), fmt::format("query filter {}", d.id)};
  }
  case Target::Task: {
    std::lock_guard lock(admin_.mutex);
    for (const auto& t : admin_.tasks)
      if (t.task_id() == d.key) return Subject{-1, 0, t.user_id(), "the task"};
    // Tasks are found by their text key, so the subject carries target 0 and a label without an
    // id.
    return std::nullopt;
  }
  case Target::Colour: {
    using Kind = ColourStore::Kind;
    const Kind kind = d.kind == 0 ? Kind::Map : d.kind == 1 ? Kind::Scale : Kind::Scheme;
    const char* word = d.kind == 0 ? "colour map" : d.kind == 1 ? "colour scale" : "colour scheme";
    // Without a colour store neither existence nor maker can be looked up, so the subject has no
    // owner.
    if (colours_ == nullptr) return Subject{-1, d.id, std::nullopt, fmt::format("{} {}", word, d.id)};
    const bool exists = kind == Kind::Map ? colours_->map(d.id).has_value()
                        : kind == Kind::Scale ? colours_->scale(d.id).has_value()
                                              : colours_->scheme(d.id).has_value();
    if (!exists) return std::nullopt;
    // The store knows the maker by name while rights are counted by user id, hence the lookup. The
    // owner stays empty when no maker is recorded or the name is not in the user table.
    std::optional<std::int32_t> owner;
    if (auto maker = colours_->creator(kind, d.id)) {
      std::lock_guard lock(admin_.mutex);
      for (const auto& u : admin_.users)
        if (u.name == *maker) owner = u.id;
    }
    return Subject{-1, d.id, owner, fmt::format("{} {}", word, d.id)};
  }
  case Target::RightsTarget: {
    // Here `kind` uses the numbering of Subject: 0 class, 1 element, 2 model property. Another
    // number gives no subject.
    if (d.kind == 0) return class_subject(d.id);
    Demand inner = d;
    inner.target = d.kind == 1 ? Target::Element : Target::ModelProperty;
    return d.kind == 1 || d.kind == 2 ? subject(inner) : std::nullopt;
  }
  }
  return std::nullopt;
}

std::optional<Refusal> RightsGate::judge(const std::string& user, const Demand& d) const {
  if (user.empty()) return std::nullopt; // no user is known: everyone may do anything
  // These two needs depend on the user's own level and name no object, so subject() is not
  // consulted. UserWrite accepts exactly 2 and 4: level 3 is refused although it is above 2, so
  // the test cannot become a plain >=.
  if (d.need == Need::Admin || d.need == Need::UserWrite) {
    std::lock_guard lock(admin_.mutex);
    auto u = std::find_if(admin_.users.begin(), admin_.users.end(), [&](const AdminUser& x) { return x.name == user; });
    if (u == admin_.users.end()) return denied("user " + user + " is not known to the server");
    const int level = u->level;
    if (d.need == Need::Admin && level < 4) return denied("admin rights needed");
    if (d.need == Need::UserWrite && level != 2 && level != 4)
      return denied("no write access: user " + user + " may only read");
    return std::nullopt;
  }
  // Resolved before `admin_.mutex` is taken, because subject() locks that mutex itself for some
  // targets. The result is a value, so it stays usable after the stores are unlocked.
  const auto s = subject(d);
  if (!s) return std::nullopt;
  int level = -1;
  {
    std::lock_guard lock(admin_.mutex);
    level = admin_.level_on(user, s->kind, s->target, s->owner);
  }
  // For example, level 1 on feature class 3 with Need::Write gives 1 >= 2, which fails, and the
  // caller reads "no write access to feature class 3".
  if (level >= level_needed(d.need)) return std::nullopt;
  if (d.target == Target::Owner) return denied("user " + user + " may not act for " + s->label);
  return denied(fmt::format("no {} access to {}", level_word(d.need), s->label));
}

} // namespace kyr_storage_server::services
