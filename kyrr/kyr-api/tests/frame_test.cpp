// The export frame: pointer checks, argument decoding order, failures and panics, envelopes.
#include "kyr3_api/frame.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "kyr3_api/helpers.hpp"
#include "kyr3_api/file_format_codec.hpp"
#include "kyr3_api/records.hpp"
#include "kyr_helper/tracing.hpp"

namespace frame_test {
// An enumeration of two members: any other value cannot be encoded.
enum class Two : std::uint8_t { A, B };
} // namespace frame_test
// The 2 is the number of members, so 0 and 1 can be encoded and a 7 is refused. The macro stands
// outside the namespaces, which is why the enumeration has a named one to be reached through.
KYR_CODEC_ENUM(frame_test::Two, 2);

namespace {

using namespace kyr3_api;
using kyr_helper::Result;
using kyr_helper::codec::encode_to_vector;
using Bytes = std::vector<std::uint8_t>;

// `calls` counts how often an operation really ran. Tests compare it after refused calls to show
// that the operation was never reached.
struct FakeClient {
  int calls = 0;
};
// Has the same layout as `FakeClient`, so the two differ only in the type they are registered
// under.
struct OtherFakeClient {
  int calls = 0;
};

// A handle registered as the exports' handles are, released when it goes out of scope.
template <typename H>
struct Live {
  // `adopt` takes ownership and returns the plain address that a caller would hold. From then on
  // only `release` may end the object, never `delete`.
  H* address = handles::adopt(std::make_unique<H>());
  ~Live() { handles::release(address); }
};

/// Takes the delivered buffer, decodes the envelope and releases the buffer.
struct Delivered {
  // 99 is neither success (0) nor error (1), so a `Delivered` returned early matches no expected
  // tag.
  std::uint32_t tag = 99;
  Bytes payload;
  std::optional<ApiError> error;
};
Delivered take(std::uint8_t* buf, std::size_t len) {
  Delivered d;
  EXPECT_NE(buf, nullptr);
  EXPECT_GE(len, 4u);
  // The expectations above record a failure but do not stop the function, so this return keeps it
  // from reading a missing or short buffer.
  if (!buf || len < 4) return d;
  // The bytes are copied before the buffer is released, so the result does not depend on it. The
  // buffer goes back through `std::free` and must not be used by the caller again.
  Bytes all(buf, buf + len);
  std::free(buf);
  kyr_helper::codec::Reader r(all.data(), all.size());
  d.tag = *kyr_helper::codec::decode<std::uint32_t>(r);
  // The first 4 bytes are the tag and the rest is the payload: the encoded result for tag 0, an
  // encoded `ApiError` for tag 1.
  d.payload.assign(all.begin() + 4, all.end());
  if (d.tag == 1) {
    auto e = kyr_helper::codec::decode<ApiError>(d.payload);
    EXPECT_TRUE(e.has_value());
    if (e) d.error = *e;
  }
  return d;
}

// Built like an export: encoded arguments come in as pointer and length, and the envelope goes out
// through `out` with its length as the return value. A null `id` is passed as a null pointer with
// length 8, a null `name` with length 0.
std::size_t rename_export(FakeClient* client, const Bytes* id, const Bytes* name, std::uint8_t** out) {
  return frame::run_with(
      client, out, "kyr3_api::test", "rename",
      [](FakeClient& c, std::int64_t id, std::string name) -> Result<std::string> {
        // Counted before the special names are looked at, so a call that fails or panics counts as
        // run too.
        ++c.calls;
        // The name selects how the operation ends: a panic, a standard exception, a returned
        // failure or a result.
        if (name == "panic") kyr_helper::panic("Sending a Unknown value is not supported");
        if (name == "oom") throw std::bad_alloc();
        if (name == "fail") return kyr_helper::fail_message("the server said no");
        return std::to_string(id) + ":" + name;
      },
      frame::arg<std::int64_t>(id ? id->data() : nullptr, id ? id->size() : 8),
      frame::arg<std::string>(name ? name->data() : nullptr, name ? name->size() : 0));
}

TEST(ExportFrame, SuccessAndArgumentOrder) {
  Live<FakeClient> live;
  FakeClient& client = *live.address;
  Bytes id = encode_to_vector(std::int64_t{42});
  Bytes name = encode_to_vector(std::string("abc"));
  std::uint8_t* buf = nullptr;
  auto d = take(buf, rename_export(&client, &id, &name, &buf));
  EXPECT_EQ(d.tag, 0u);
  EXPECT_EQ(d.payload, encode_to_vector(std::string("42:abc")));
  EXPECT_EQ(client.calls, 1);

  // The first argument fails first; the operation never runs.
  Bytes short_id(id.begin(), id.begin() + 3);
  // A text of length 1 whose only byte, FF, can never occur in UTF-8. Paired with the short id it
  // shows the decoding order, since the error names the id's missing bytes and not the text.
  Bytes bad_name = {1, 0, 0, 0, 0, 0, 0, 0, 0xFF};
  d = take(buf, rename_export(&client, &short_id, &bad_name, &buf));
  ASSERT_TRUE(d.error);
  EXPECT_EQ(d.error->kind, ErrorKind::Internal);
  // An id takes 8 bytes and 3 were given, so 5 are missing.
  EXPECT_NE(d.error->message.find("5 more bytes"), std::string::npos) << d.error->message;
  d = take(buf, rename_export(&client, nullptr, &name, &buf)); // null pointer with length 8
  ASSERT_TRUE(d.error);
  EXPECT_NE(d.error->message.find("8 more bytes"), std::string::npos) << d.error->message;
  d = take(buf, rename_export(&client, &id, &bad_name, &buf));
  ASSERT_TRUE(d.error);
  EXPECT_NE(d.error->message.find("UTF-8"), std::string::npos) << d.error->message;
  // Bytes after a complete value are refused as a truncated value is, in either argument.
  Bytes long_id = id;
  long_id.push_back(0);
  Bytes long_name = name;
  long_name.insert(long_name.end(), {7, 7, 7});
  d = take(buf, rename_export(&client, &long_id, &name, &buf));
  ASSERT_TRUE(d.error);
  EXPECT_EQ(d.error->message, "KyrRecord decode Error: 1 bytes left over after the value");
  d = take(buf, rename_export(&client, &id, &long_name, &buf));
  ASSERT_TRUE(d.error);
  EXPECT_NE(d.error->message.find("3 bytes left over"), std::string::npos) << d.error->message;
  // Still the one call from the start: none of the five refused argument pairs reached the
  // operation.
  EXPECT_EQ(client.calls, 1);
}

TEST(ExportFrame, PointerChecks) {
  Live<FakeClient> live;
  FakeClient& client = *live.address;
  Bytes id = encode_to_vector(std::int64_t{1});
  Bytes name = encode_to_vector(std::string("n"));
  std::uint8_t* buf = nullptr;
  // A null handle has its own message, different from the "invalid handle" of an address that is
  // not registered.
  auto d = take(buf, rename_export(nullptr, &id, &name, &buf));
  ASSERT_TRUE(d.error);
  EXPECT_EQ(d.error->message, "This pointer is null");
  EXPECT_EQ(d.error->kind, ErrorKind::Internal);

  // Without an `out` pointer there is nowhere to deliver an envelope, so the call returns 0 and
  // does not run the operation, even on a live handle.
  EXPECT_EQ(rename_export(&client, &id, &name, nullptr), 0u);
  EXPECT_EQ(rename_export(nullptr, &id, &name, nullptr), 0u);
  EXPECT_EQ(client.calls, 0);
}

// A pointer that is no live handle of the expected kind is refused before anything is decoded
// or run; a second release does nothing.
TEST(ExportFrame, HandleChecks) {
  Bytes id = encode_to_vector(std::int64_t{1});
  Bytes name = encode_to_vector(std::string("n"));
  // The assertion inside returns from this lambda only, so the remaining checks of the test still
  // run after a failure.
  auto expect_refused = [&](FakeClient* address, const char* what) {
    std::uint8_t* buf = nullptr;
    auto d = take(buf, rename_export(address, &id, &name, &buf));
    ASSERT_TRUE(d.error) << what;
    EXPECT_EQ(d.error->message, "invalid handle") << what;
    EXPECT_EQ(d.error->kind, ErrorKind::Internal) << what;
  };

  auto* freed = handles::adopt(std::make_unique<FakeClient>());
  EXPECT_TRUE(handles::release(freed));
  EXPECT_FALSE(handles::release(freed)); // a second free does nothing
  expect_refused(freed, "freed");

  // A real object of the right type is not enough: it was never adopted, so its address is
  // refused, and `release` leaves it alone.
  FakeClient on_stack;
  expect_refused(&on_stack, "never registered");
  EXPECT_FALSE(handles::release(&on_stack));
  EXPECT_EQ(on_stack.calls, 0);

  Live<OtherFakeClient> other;
  // The address is live, but under another type. Both the call and the release must refuse it, and
  // the object stays registered until `other` goes out of scope.
  expect_refused(reinterpret_cast<FakeClient*>(other.address), "other kind");
  EXPECT_FALSE(handles::release(reinterpret_cast<FakeClient*>(other.address)));
  EXPECT_EQ(other.address->calls, 0);

  // The counterpart to the refusals: the same arguments with a live handle of the right kind
  // succeed, so it was the handle that was refused before.
  Live<FakeClient> live;
  std::uint8_t* buf = nullptr;
  auto d = take(buf, rename_export(live.address, &id, &name, &buf));
  EXPECT_EQ(d.tag, 0u);
  EXPECT_EQ(live.address->calls, 1);
}

// A handle released while a call on it runs lives until that call returns.
TEST(ExportFrame, ReleaseDuringCallWaitsForTheCall) {
  struct Tracked {
    // The only strong reference to this counter is inside the object, so a weak pointer to it
    // expires exactly when the object is destroyed.
    std::shared_ptr<int> alive = std::make_shared<int>(0);
  };
  auto* handle = handles::adopt(std::make_unique<Tracked>());
  // Taken before the call, because `handle` must not be dereferenced once it has been released.
  std::weak_ptr<int> watch = handle->alive;
  std::uint8_t* buf = nullptr;
  const std::size_t len = frame::run_with(handle, &buf, "kyr3_api::test", "release",
                                          [&](Tracked& t) -> kyr_helper::Status {
                                            // Releases the handle from within its own call. The
                                            // object must survive this, since the lines below
                                            // still use `t`.
                                            handles::release(handle);
                                            EXPECT_FALSE(watch.expired());
                                            *t.alive = 1;
                                            return {};
                                          });
  EXPECT_EQ(take(buf, len).tag, 0u);
  // The release took effect as soon as the call ended: nothing else keeps the object, so it is
  // gone by now.
  EXPECT_TRUE(watch.expired());
}

TEST(ExportFrame, FailuresAndPanicsBecomeErrors) {
  Live<FakeClient> live;
  FakeClient& client = *live.address;
  Bytes id = encode_to_vector(std::int64_t{1});
  struct Case {
    const char* name;
    const char* message;
  };
  // A returned failure keeps its message as it is, while whatever is thrown is wrapped as Panic:
  // '...'. The argument is the name that `rename_export` reacts to.
  for (auto [arg, message] : {Case{"fail", "the server said no"},
                              Case{"panic", "Panic: 'Sending a Unknown value is not supported'"},
                              Case{"oom", "Panic: 'std::bad_alloc'"}}) {
    Bytes name = encode_to_vector(std::string(arg));
    std::uint8_t* buf = nullptr;
    auto d = take(buf, rename_export(&client, &id, &name, &buf));
    EXPECT_EQ(d.tag, 1u) << arg;
    ASSERT_TRUE(d.error) << arg;
    EXPECT_EQ(d.error->message, message);
    EXPECT_EQ(d.error->kind, ErrorKind::Internal);
  }
}

TEST(ExportFrame, EncodingFailuresAndForeignExceptionsStillGiveAnEnvelope) {
  struct Case {
    std::string name;
    std::function<std::size_t(std::uint8_t**)> call;
    std::string message;
  };
  const std::vector<Case> cases = {
      // A result that cannot be encoded is the encoding's failure, not a panic of the operation.
      {"unencodable result",
       [](std::uint8_t** out) {
         // The operation itself succeeds with the value 7, which is neither of the two members.
         // The failure arises only when the result is encoded, so its message has no panic
         // wrapping.
         return frame::run(out, "kyr3_api::test", "two",
                           []() -> Result<frame_test::Two> { return static_cast<frame_test::Two>(7); });
       },
       "KyrRecord encode Error: encoding an enumeration value outside its members"},
      // Exceptions of no standard type end as an Internal error in an envelope too.
      {"foreign exception",
       [](std::uint8_t** out) {
         // An `int` has no `what()` to take a text from, so the quotes in the message stay empty.
         // It must still not leave the frame as an exception.
         return frame::run(out, "kyr3_api::test", "foreign", []() -> Result<std::string> { throw 42; });
       },
       "Panic: ''"},
      {"foreign exception on a handle",
       [](std::uint8_t** out) {
         // The handle lives inside the lambda and is released after `run_with` has returned, so
         // each call brings its own.
         Live<FakeClient> live;
  FakeClient& client = *live.address;
         return frame::run_with(&client, out, "kyr3_api::test", "foreign",
                                [](FakeClient&) -> kyr_helper::Status { throw "text"; });
       },
       "Panic: ''"},
  };
  for (const auto& c : cases) {
    std::uint8_t* buf = nullptr;
    const std::size_t len = c.call(&buf);
    // Length 0 is what a call without delivery returns, so it is ruled out before the buffer is
    // read.
    ASSERT_NE(len, 0u) << c.name;
    auto d = take(buf, len);
    EXPECT_EQ(d.tag, 1u) << c.name;
    ASSERT_TRUE(d.error) << c.name;
    EXPECT_EQ(d.error->kind, ErrorKind::Internal) << c.name;
    EXPECT_EQ(d.error->message, c.message) << c.name;
  }
}

TEST(ExportFrame, OperationWithoutValueAndWithoutHandle) {
  std::uint8_t* buf = nullptr;
  std::size_t len = frame::run(&buf, "kyr3_api::test", "nothing", []() -> kyr_helper::Status { return {}; });
  // An operation without a value delivers the tag alone, 4 zero bytes with no payload.
  ASSERT_EQ(len, 4u);
  EXPECT_EQ(Bytes(buf, buf + len), (Bytes{0, 0, 0, 0}));
  std::free(buf);

  len = frame::run(&buf, "kyr3_api::network_api", "get_api_version2",
                   []() -> Result<std::string> { return std::string(kLibraryVersion); });
  // 4 bytes of tag, 8 bytes of text length and the 6 characters of the version make 18.
  ASSERT_EQ(len, 18u);
  EXPECT_EQ(Bytes(buf, buf + len), (Bytes{0, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, '3', '.', '1', '6', '.', '2'}));
  std::free(buf);

  // The timestamp helper's internal failures surface as panics.
  len = frame::run(&buf, "kyr3_api::test", "ts",
                   []() -> Result<std::string> { return timestamp_to_string(std::nullopt); });
  auto d = take(buf, len);
  ASSERT_TRUE(d.error);
  EXPECT_EQ(d.error->message, "Panic: 'Timestamp field is set'");
}

TEST(ExportFrame, OperationRunsInItsSpan) {
  auto sink = std::make_shared<kyr_helper::tracing::CaptureSink>();
  // The span is opened at the Info level, so a stricter filter would leave the sink without it.
  kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::parse("info"));
  kyr_helper::tracing::add_sink(sink);
  std::vector<std::string> seen;
  std::uint8_t* buf = nullptr;
  std::size_t len = frame::run(&buf, "kyr3_api::network_api", "get_api_version2", [&]() -> Result<std::string> {
    // The active spans are read inside the operation, because the frame's span is over once `run`
    // has returned.
    seen = kyr_helper::tracing::active_span_names();
    return std::string(kLibraryVersion);
  });
  std::free(buf);
  kyr_helper::tracing::remove_sink(sink);
  kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::off());
  EXPECT_EQ(len, 18u);
  // Exactly one name: the frame opens a single span and none was active around it.
  EXPECT_EQ(seen, std::vector<std::string>{"get_api_version2"});
  auto spans = sink->spans();
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].name, "get_api_version2");
  EXPECT_EQ(spans[0].target, "kyr3_api::network_api");
  EXPECT_EQ(spans[0].level, kyr_helper::tracing::Level::Info);
  EXPECT_TRUE(spans[0].attributes.empty());
}

TEST(ExportFrame, TextsForTheCaller) {
  char* text = frame::new_kyr_string("Panic while connecting");
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "Panic while connecting");
  std::free(text); // what kyrr_free_kyr_string does
  // An empty text still gets its own allocation with a terminator, so the caller can free it like
  // any other and need not treat null as empty.
  char* empty = frame::new_kyr_string("");
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty, "");
  std::free(empty);
}

// A record with every kind of field, decoded from random bytes: it must fail cleanly or decode.
struct Everything {
  // The optional, list and nested list fields make the decoder read presence bytes and lengths
  // from the input, which is where damaged bytes have the most effect.
  std::string name;
  std::optional<Point> point;
  std::vector<NodeLinkAbi> links;
  FileFormat format = FileFormat::SFS;
  std::vector<std::uint8_t> bytes;
  std::optional<ApiError> nested;
  std::vector<std::vector<Color>> colors;
  bool flag = false;
};

} // namespace

// Placed outside the unnamed namespace, which is closed for it and opened again below. The fields
// are encoded in the order listed here.
KYR_CODEC_RECORD(Everything, name, point, links, format, bytes, nested, colors, flag);

namespace {

TEST(ExportFrame, RandomArgumentsNeverCrash) {
  // Valid encodings to mutate, beside purely random buffers.
  Everything valid;
  // Contains letters of two bytes in UTF-8, so cutting or changing the bytes can also leave an
  // invalid text.
  valid.name = "Grüße";
  valid.point = Point{1, 2, 3};
  valid.links = {NodeLinkAbi{1, 2, TargetTypeAbi::Geometry, 3, 4, 5}};
  valid.format = FileFormat::VTK;
  valid.bytes = {1, 2, 3};
  valid.nested = ApiError{"inner", ErrorKind::SafeAreaPointMissing, std::nullopt, ErrorDetails{}};
  valid.nested->details->points = {{1, 1, 1}};
  valid.colors = {{Color{1, 0, 0, 0}}, {}};
  valid.flag = true;
  const Bytes seed_a = encode_to_vector(valid);
  // The second argument is an `ApiError` of its own, so it gets a seed of that type. The nested
  // error already has its details filled and serves for this.
  const Bytes seed_b = encode_to_vector(*valid.nested);

  // The fixed seed gives the same inputs in each run, so a failing round can be repeated.
  std::mt19937_64 rng(20261217);
  auto mutate = [&](const Bytes& seed) {
    Bytes out = seed;
    switch (rng() % 4) {
    case 0: break; // unchanged
    // Cuts the encoding to a length from 0 up to the full size.
    case 1: out.resize(rng() % (seed.size() + 1)); break;
    case 2:
      // Overwrites up to three bytes anywhere, so lengths, presence bytes and enumeration values
      // are hit as well as plain data.
      for (int k = 0; k < 3; ++k) out[rng() % out.size()] = static_cast<std::uint8_t>(rng());
      break;
    default:
      out.assign(rng() % 64, 0);
      for (auto& b : out) {
        const auto r = rng();
        // About three quarters of the bytes are 0, 1 or 2, so that lengths and presence bytes are
        // often small enough for decoding to get further in. The others use the bits above the
        // lowest 8, because `r % 4 == 0` has already fixed the two lowest bits to zero.
        b = static_cast<std::uint8_t>(r % 4 == 0 ? r >> 8 : r % 3);
      }
    }
    return out;
  };

  Live<FakeClient> live;
  FakeClient& client = *live.address;
  int decoded = 0;
  for (int round = 0; round < 20000; ++round) {
    Bytes a = mutate(seed_a);
    Bytes b = mutate(seed_b);
    std::uint8_t* buf = nullptr;
    std::size_t n = frame::run_with(
        &client, &buf, "kyr3_api::test", "fuzz",
        [&](FakeClient&, Everything, ApiError) -> kyr_helper::Status {
          // Reached only when both arguments decoded completely. Each is left unchanged in about a
          // quarter of the rounds, so roughly one round in 16, some 1250 of 20000, gets here with
          // both intact.
          ++decoded;
          return {};
        },
        frame::arg<Everything>(a.data(), a.size()), frame::arg<ApiError>(b.data(), b.size()));
    // Whatever the bytes were, there must be an envelope with at least its tag. This loop does not
    // look at which tag it is.
    ASSERT_GE(n, 4u);
    ASSERT_NE(buf, nullptr);
    std::free(buf);
  }
  // Without this check the test would also pass if every input were refused.
  EXPECT_GT(decoded, 0);
}

} // namespace
