// The parts of the per-request layer that need no server: authorisation values, session ids,
// the replayable body, the feature-level check and the address check.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "kyr3_api/connection/authenticated_channel.hpp"
#include "kyr3_api/connection/client.hpp"
#include "kyr_network/replay_body.hpp"
#include "kyr3_api/connection/semver.hpp"
#include "kyr3_api/connection/service_stubs.hpp"
#include "kyr3_api/connection/session.hpp"

namespace {

using namespace kyr3_api::connection;
using kyr_network::ReplayBody;

// Drives the client's header, session, retry, replay and version logic directly, in memory. Many
// cases are tables: a loop feeds each row to one function and prints the row's input or name on
// failure. AuthenticatedChannel is built on a null channel, so only its headers and its judgement
// of a first attempt are exercised; its copies share one session slot, which decides between Basic
// and Session authorisation. The replay tests pull frames from an in-memory Source that must
// outlive the body and its clones. The stub tests count constructions in static counters, so each
// service type there has its own template number.
TEST(ConnectionAuthorization, BasicValueIsBase64OfUserColonPassword) {
  struct Case {
    const char* user;
    const char* password;
    const char* value;
  };
  // The colon is written even when both parts are empty, so the second row encodes the single byte
  // ":" as "Og==". In the third row the four bytes "a:bc" fill one group of three and leave one
  // byte, hence the two padding signs.
  const Case cases[] = {
      {"Aladdin", "open sesame", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
      {"", "", "Basic Og=="},
      {"a", "bc", "Basic YTpiYw=="},
      // Colons in the password stay; non-ASCII goes as its UTF-8 bytes.
      {"u", "p:\xc3\xa9", "Basic dTpwOsOp"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(basic_authorization(c.user, c.password).view(), c.value) << c.user << ":" << c.password;
}

TEST(ConnectionSecretText, MovesTakeTheBufferAndLeaveNoCopyBehind) {
  // A std::vector that grows copies copyable elements whose move may throw, which would leave
  // secrets behind in the old storage; a nothrow move rules that out.
  static_assert(std::is_nothrow_move_constructible_v<SecretText> && std::is_nothrow_move_assignable_v<SecretText>);
  // A short text lives inside the object: look for it in the moved-from object's bytes.
  const auto holds = [](const SecretText& secret, std::string_view text) {
    // Scans the raw bytes of the object itself, so it sees text in an inline buffer but not text
    // on the heap. It suits only the short secrets below.
    return std::string_view(reinterpret_cast<const char*>(&secret), sizeof secret).find(text) != std::string_view::npos;
  };
  // 64 characters exceed the inline buffer of the common std::string implementations, so the text
  // sits on the heap and its address can follow the move.
  SecretText long_secret(std::string(64, 'k'));
  // Must be taken before the move, since the moved-from object is empty afterwards.
  const char* buffer = long_secret.view().data();
  SecretText taken(std::move(long_secret));
  EXPECT_EQ(taken.view().data(), buffer);  // moved, not copied
  EXPECT_TRUE(long_secret.empty());

  SecretText short_secret("pw1234");
  SecretText moved(std::move(short_secret));
  EXPECT_EQ(moved.view(), "pw1234");
  // Looks for the first four characters only, so a leftover whose tail was overwritten is still
  // found.
  EXPECT_FALSE(holds(short_secret, "pw12"));

  // The target starts with a long text, so the assignment has to replace a heap buffer with a
  // short inline text.
  SecretText target(std::string(40, 'o'));
  target = std::move(moved);
  EXPECT_EQ(target.view(), "pw1234");
  EXPECT_FALSE(holds(moved, "pw12"));

  std::string plain = "short";
  const SecretText adopted = SecretText::adopt(std::move(plain));
  EXPECT_EQ(adopted.view(), "short");
  // The caller's own string is covered too: adopting it has to clear the characters from the
  // string object, not just take them over.
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(&plain), sizeof plain).find("shor"), std::string_view::npos);
}

TEST(ConnectionSession, OnlyVisibleAsciiIdsAreKept) {
  struct Case {
    std::string id;
    bool kept;
  };
  // The kept range runs from space (0x20) to "~" (0x7e), and the third row holds both ends. Tab
  // and newline lie below it, 0x7f just above, and the two UTF-8 bytes of "é" further up. The last
  // row passes its length because a plain literal would stop at the NUL.
  const std::vector<Case> cases = {
      {"abc-123_XYZ", true}, {"", true},        {"with space ~", true}, {"tab\there", false},
      {"nl\n", false},       {"\x7f", false},   {"caf\xc3\xa9", false}, {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    SessionSlot slot;
    // The slot is filled first so that a refused id must empty it: keeping "earlier" would fail
    // the has_value check. An empty id counts as a stored value.
    slot.store("earlier");
    slot.store(c.id);
    const auto got = slot.get();
    ASSERT_EQ(got.has_value(), c.kept) << c.id;
    if (c.kept) {
      EXPECT_EQ(got->view(), c.id);
    }
  }
}

TEST(ConnectionSession, SessionHeaderIsFoundWithoutRegardToCase) {
  const kyr_network::Metadata headers = {{"content-type", "application/grpc"}, {"SESSION_ID", "s1"}};
  ASSERT_TRUE(session_id_header(headers));
  EXPECT_EQ(*session_id_header(headers), "s1");
  // Only case is ignored: a hyphen in place of the underscore makes it a different header.
  EXPECT_FALSE(session_id_header({{"session-id", "x"}}));
}

TEST(ConnectionSession, FirstAttemptOutcomeDecidesRetryAndSession) {
  using kyr_network::GrpcStatus;
  using kyr_network::StatusCode;
  const GrpcStatus invalid{StatusCode::Unauthenticated, "Invalid session", "", {}};
  const GrpcStatus invalid_dot{StatusCode::Unauthenticated, "Invalid session.", "", {}};
  const GrpcStatus invalid_case{StatusCode::Unauthenticated, "invalid session", "", {}};
  const GrpcStatus not_found{StatusCode::NotFound, "nothing", "", {}};
  // Shares its code with the next status, but the two differ in text and in the third field. Only
  // this one is to be retried, so Unavailable alone does not decide.
  const GrpcStatus transport{StatusCode::Unavailable, "Socket closed", "", {}};
  const GrpcStatus server_unavailable{StatusCode::Unavailable, "busy", "{\"kind\":1}", {}};
  const kyr_network::Metadata none;
  const kyr_network::Metadata with_session = {{"session_id", "new"}};
  struct Case {
    const char* name;
    // Holds the failure, or null for success, then the response headers, then whether a message
    // had already arrived. The pointers refer to the locals above, which outlive the table.
    AttemptOutcome outcome;
    AfterAttempt expected;
    std::optional<std::string> session_after; // starting from "old"
  };
  // Both kinds of retry empty the slot, so the next attempt falls back to Basic. The text must
  // match exactly, and a message already delivered forbids a retry, as the caller would otherwise
  // see it twice. A session header is kept even when the call itself failed.
  const std::vector<Case> cases = {
      {"ok with session", {nullptr, &with_session, false}, AfterAttempt::Done, "new"},
      {"ok without session", {nullptr, &none, false}, AfterAttempt::Done, "old"},
      {"invalid session", {&invalid, &none, false}, AfterAttempt::Retry, std::nullopt},
      {"invalid session with a dot", {&invalid_dot, &none, false}, AfterAttempt::Done, "old"},
      {"invalid session in lower case", {&invalid_case, &none, false}, AfterAttempt::Done, "old"},
      {"not found", {&not_found, &none, false}, AfterAttempt::Done, "old"},
      {"transport", {&transport, &none, false}, AfterAttempt::RetryAfterTransportFailure, std::nullopt},
      {"server's unavailable", {&server_unavailable, &none, false}, AfterAttempt::Done, "old"},
      {"invalid session after a message", {&invalid, &none, true}, AfterAttempt::Done, "old"},
      {"error after headers keeps their session", {&not_found, &with_session, false}, AfterAttempt::Done, "new"},
  };
  for (const auto& c : cases) {
    // A new channel for each row keeps the session left by one row from reaching the next.
    AuthenticatedChannel channel(nullptr, "u", SecretText("p"), kInternalClientName);
    channel.session()->store("old");
    EXPECT_EQ(channel.after_first_attempt(c.outcome), c.expected) << c.name;
    const auto s = channel.session()->get();
    ASSERT_EQ(s.has_value(), c.session_after.has_value()) << c.name;
    if (s) {
      EXPECT_EQ(s->view(), *c.session_after) << c.name;
    }
  }
}

TEST(ConnectionSession, RequestHeadersCarryClientAndAuthorisationOnce) {
  AuthenticatedChannel channel(nullptr, "Aladdin", SecretText("open sesame"), kStableClientName);
  // Collects every value under the key, so a header sent twice shows up as two elements and fails
  // the comparison.
  auto keys_and = [](const kyr_network::Metadata& m, const std::string& key) {
    std::vector<std::string> values;
    for (const auto& [k, v] : m)
      if (k == key) values.push_back(v);
    return values;
  };
  auto first = channel.request_headers();
  EXPECT_EQ(keys_and(first, "kyr-client"), std::vector<std::string>{"kyr-stable-client"});
  EXPECT_EQ(keys_and(first, "kyr-client-version"), std::vector<std::string>{"3.16.2"});
  EXPECT_EQ(keys_and(first, "authorization"), std::vector<std::string>{"Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="});
  // An empty id is still a session: the header becomes "Session " with nothing after the space,
  // not Basic again.
  channel.session()->store("");
  EXPECT_EQ(keys_and(channel.request_headers(), "authorization"), std::vector<std::string>{"Session "});
  // Clones share the session.
  AuthenticatedChannel clone = channel;
  clone.session()->store("xyz");
  EXPECT_EQ(keys_and(channel.request_headers(), "authorization"), std::vector<std::string>{"Session xyz"});
  // Authorising headers that hold an authorization already replaces it.
  kyr_network::Metadata earlier = {{"authorization", "Basic b2xkOm9sZA=="}, {"x-other", "kept"}};
  channel.authorize_request(earlier);
  EXPECT_EQ(keys_and(earlier, "authorization"), std::vector<std::string>{"Session xyz"});
  EXPECT_EQ(keys_and(earlier, "x-other"), std::vector<std::string>{"kept"});
}

// ---- replayable body ----

using Frame = std::shared_ptr<const std::string>;

// Hands out its frames in order and then reports the end on every further call. The closure from
// fn() captures this, so the object must stay in place while a body or clone may still read.
struct Source {
  std::vector<std::string> frames;
  std::size_t next = 0;
  std::size_t reads = 0;
  ReplayBody<Frame>::Source fn() {
    return [this]() -> kyr_helper::Result<std::optional<Frame>> {
      ++reads;
      // A successful result without a frame means the end; a failure would be an error in the
      // Result instead.
      if (next >= frames.size()) return std::optional<Frame>{};
      return std::optional<Frame>(std::make_shared<const std::string>(frames[next++]));
    };
  }
};

ReplayBody<Frame> wrap(Source& s, std::uint64_t limit) {
  // Frames are measured by their string length, so the limit counts bytes, not frames.
  auto b = ReplayBody<Frame>::wrap(s.fn(), limit, [](const Frame& f) { return f->size(); });
  // A refusal becomes an exception, which fails the running test, because this helper has no body
  // to return.
  if (!b) throw std::runtime_error("refused");
  return std::move(*b);
}

// Reads `n` frames (all when n is -1); "<end>" marks the end, "<error: ...>" a failure.
std::vector<std::string> read(ReplayBody<Frame>& b, int n = -1) {
  std::vector<std::string> out;
  // With a negative n only the end or an error stops the loop. With a positive n it may stop
  // earlier, without an "<end>" entry, and leaves the body partly read.
  for (int i = 0; n < 0 || i < n; ++i) {
    auto f = b.next();
    if (!f) {
      out.push_back("<error: " + f.error().display() + ">");
      break;
    }
    if (!*f) {
      out.push_back("<end>");
      break;
    }
    // The three stars go through the Result, the optional and the shared pointer to the string.
    out.push_back(***f);
  }
  return out;
}

TEST(ConnectionReplayBody, CloneReplaysKeptFramesThenReadsOn) {
  const std::string k(1000, 'a'), l(1000, 'b'), m(1000, 'c');
  {
    Source s{{k, l, m}};
    auto body = wrap(s, 5'000'000);
    // The clone is taken before anything is read, so that what the body reads from here on is kept
    // for it.
    auto clone = body.replay_clone();
    EXPECT_EQ(read(body), (std::vector<std::string>{k, l, m, "<end>"}));
    { auto released = std::move(body); }
    // The body was destroyed at the end of the block above and the source is used up (next is 3),
    // so all three frames come from what was kept.
    EXPECT_EQ(read(clone), (std::vector<std::string>{k, l, m, "<end>"}));
  }
  {
    // The first attempt read only part: the clone gives that, then what was never read.
    Source s{{k, l, m}};
    auto body = wrap(s, 5'000'000);
    auto clone = body.replay_clone();
    EXPECT_EQ(read(body, 1), std::vector<std::string>{k});
    { auto released = std::move(body); }
    // Here next is 1: the first frame comes from what was kept, the other two from the source.
    EXPECT_EQ(read(clone), (std::vector<std::string>{k, l, m, "<end>"}));
  }
}

TEST(ConnectionReplayBody, LimitIsInclusive) {
  struct Case {
    std::vector<std::string> frames;
    std::uint64_t limit;
    bool replayable;
  };
  // 6 + 4 = 10 bytes just fit a limit of 10, while 6 + 5 = 11 do not. With a limit of 0 an empty
  // body can still be replayed, but a single byte cannot.
  const std::vector<Case> cases = {
      {{std::string(6, 'x'), std::string(4, 'y')}, 10, true},
      {{std::string(6, 'x'), std::string(5, 'y')}, 10, false},
      {{std::string(11, 'x')}, 10, false},
      {{}, 0, true},
      {{std::string(1, 'x')}, 0, false},
  };
  for (const auto& c : cases) {
    Source s{c.frames};
    auto body = wrap(s, c.limit);
    auto clone = body.replay_clone();
    auto first = read(body);
    { auto released = std::move(body); }
    auto second = read(clone);
    if (c.replayable) {
      EXPECT_EQ(second, first) << c.frames.size() << " frames, limit " << c.limit;
    } else {
      // read() stops at the first error, so this single entry means the clone gave no frame at
      // all, not even one that fitted the limit.
      EXPECT_EQ(second, std::vector<std::string>{"<error: Buffer contains too many items>"});
    }
  }
}

TEST(ConnectionReplayBody, StateStaysWithTheBodyWhenNoCloneExists) {
  Source s{{"a", "b"}};
  auto body = wrap(s, 100);
  EXPECT_EQ(read(body, 1), std::vector<std::string>{"a"});
  { auto released = std::move(body); } // nothing shares the state: it goes with the body
  // The fourth argument, true, says that the source is already at its end; body and clone both
  // report this without a read.
  auto empty = ReplayBody<Frame>::wrap([]() -> kyr_helper::Result<std::optional<Frame>> {
    return std::optional<Frame>{};
  }, 10, [](const Frame& f) { return f->size(); }, true);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->is_end_stream());
  EXPECT_TRUE(empty->replay_clone().is_end_stream());
}

TEST(ConnectionReplayBody, RefusesABodyKnownToExceedTheLimit) {
  Source s;
  // The source is empty, so the refusal rests on the fifth argument alone: a known size of 11
  // against a limit of 10, judged before any frame is read.
  EXPECT_FALSE(ReplayBody<Frame>::wrap(s.fn(), 10, [](const Frame& f) { return f->size(); }, false, 11));
}

// ---- feature level and addresses ----

TEST(ConnectionFeatureLevel, ServerVersionsAgainstTheRequiredLevel) {
  const std::string sentence = "Kyr-Api requires feature level 3.16.0 but server only supports level ";
  struct Case {
    std::string server;
    std::string error; // empty: accepted
  };
  // A server passes with the same major version and at least the required minor: 3.20.0 is
  // accepted, 4.0.0 is not. Build metadata does not count, but any pre-release is refused, even
  // 3.17.0-beta, which orders above 3.16.0. Malformed versions give the parser's own message
  // without the sentence.
  const std::vector<Case> cases = {
      {"3.16.0", ""},
      {"3.16.7", ""},
      {"3.20.0", ""},
      {"3.16.0+build.5", ""},
      {"3.15.9", sentence + "3.15.9"},
      {"4.0.0", sentence + "4.0.0"},
      {"3.16.0-rc.1", sentence + "3.16.0-rc.1"},
      {"3.17.0-beta", sentence + "3.17.0-beta"},
      {"3.16", "unexpected end of input after minor version number"},
      {"03.16.0", "invalid leading zero in major version number"},
      {"v3.16.0", "unexpected character 'v' while parsing major version number"},
      {" 3.16.0", "unexpected character ' ' while parsing major version number"},
      {"3.16.0 ", "unexpected character ' ' after patch version number"},
      {"", "empty string, expected a semver version"},
      {"3.16.0-", "empty identifier segment in pre-release identifier"},
      {"3.16.0-01", "invalid leading zero in pre-release identifier"},
      {"3.16.0+", "empty identifier segment in build metadata"},
  };
  for (const auto& c : cases) {
    auto r = check_feature_level(c.server);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.server;
    } else {
      ASSERT_FALSE(r) << c.server;
      EXPECT_EQ(r.error().display(), c.error) << c.server;
    }
  }
}

TEST(ConnectionAddress, HostFormsAreCheckedAsUriAuthorities) {
  struct Case {
    std::string host;
    std::string result;
  };
  // IPv6 addresses need brackets, since a bare colon in an authority separates the port. A user
  // part is refused although URI syntax allows one, so the result names only host and port.
  const std::vector<Case> cases = {
      {"127.0.0.1", "https://127.0.0.1:443"},
      {"localhost", "https://localhost:443"},
      {"[::1]", "https://[::1]:443"},
      {"::1", "invalid authority"},
      {"", "invalid authority: empty host"},
      {"user@host", "invalid authority"},
      {"bad host", "invalid uri character"},
      {"host/path", "invalid uri character"},
      {"[::1", "invalid authority"},
      {"[not-ipv6]", "invalid authority: not an IPv6 address in brackets"},
      {"bad%zzhost", "invalid uri character"},
  };
  for (const auto& c : cases) {
    auto r = endpoint_address(c.host, 443);
    // Folds address and error text into one string, so a host accepted by mistake also fails, and
    // shows the address it gave.
    EXPECT_EQ(r ? *r : r.error().display(), c.result) << c.host;
  }
}

TEST(ConnectionBuildInfo, OneLineWithServerAndLibraryBuilds) {
  const std::string text = build_info_text("1.2.3", "0a1b2c");
  // Stops before the library's own git value, which depends on the build; after it only the
  // closing bracket is checked.
  const std::string prefix = "kyr-server(version: 1.2.3, git: 0a1b2c), kyr-api(version: 3.16.2, git: ";
  ASSERT_TRUE(text.starts_with(prefix)) << text;
  EXPECT_TRUE(text.ends_with(")"));
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_TRUE(build_info_text("", "").starts_with("kyr-server(version: , git: ), kyr-api"));
}

// Stand-ins for generated service clients: count how often one is made.
template <int N>
struct CountedStub {
  // Each N has a counter of its own that lasts for the whole process. It is atomic because the
  // threaded test may construct from several threads.
  static inline std::atomic<int> made{0};
  explicit CountedStub(const std::shared_ptr<grpc::Channel>&) { ++made; }
};

TEST(ServiceStubs, OneClientPerServiceAlsoAfterTheHandleMoves) {
  ServiceStubs stubs;
  const std::shared_ptr<grpc::Channel> channel;
  auto& first = stubs.get<CountedStub<1>>(channel);
  EXPECT_EQ(&stubs.get<CountedStub<1>>(channel), &first);
  // The reference taken before the move must stay valid, so a client cannot live inside the handle
  // object itself. The const target shows that get() also works on a const handle.
  const ServiceStubs moved_into = std::move(stubs);
  EXPECT_EQ(&moved_into.get<CountedStub<1>>(channel), &first);
  EXPECT_EQ(CountedStub<1>::made, 1);
  // Another service gets a client of its own.
  EXPECT_NE(static_cast<void*>(&moved_into.get<CountedStub<2>>(channel)), static_cast<void*>(&first));
  EXPECT_EQ(CountedStub<2>::made, 1);
}

TEST(ServiceStubs, ThreadsAskingAtOnceShareTheOneClient) {
  const ServiceStubs stubs;
  const std::shared_ptr<grpc::Channel> channel;
  // Sized in advance, so the vector never reallocates and each thread writes only its own element
  // without a lock.
  std::vector<CountedStub<3>*> seen(8, nullptr);
  {
    // The threads join when this vector is destroyed at the end of the block, before the checks
    // read seen.
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < seen.size(); ++t)
      threads.emplace_back([&, t] { seen[t] = &stubs.get<CountedStub<3>>(channel); });
  }
  // Exactly one construction: a thread that loses the race may not build a second client and then
  // discard it.
  EXPECT_EQ(CountedStub<3>::made, 1);
  for (auto* s : seen) EXPECT_EQ(s, seen.front());
}

} // namespace
