// Property buffers decoded into value items: missing bits, value lists, type checks, timestamps,
// and the property stream and collector over a channel of buffers.

#include <cstring>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kyr_network/receiving_geometry/property.hpp"

namespace {

namespace rg = kyr_network::receiving_geometry;
using PVT = kyr_geometry::PropertyValueType;

// Copies each value's bytes as they lie in memory, eight per value, so the result is little-endian
// because the host is.
std::string le64(std::initializer_list<std::int64_t> values) {
  std::string out;
  for (auto v : values) {
    char b[8];
    std::memcpy(b, &v, 8);
    out.append(b, 8);
  }
  return out;
}

::PropertyBuffer binary(std::string missing, std::uint64_t length, std::string data, int tpe = 0,
                        std::optional<std::uint64_t> data_length = std::nullopt) {
  ::PropertyBuffer p;
  auto& b = *p.mutable_binary_encoded_buffer();
  b.set_missing(std::move(missing));
  b.set_missing_length(length);
  // The size has to be read before data is moved from on the next line. It counts bytes; tests
  // pass their own number where the announced length and the bytes should disagree.
  b.set_data_length(data_length.value_or(data.size()));
  b.set_data(std::move(data));
  b.set_tpe(tpe);
  return p;
}

// Items as text: a value, "-" for missing, "!message" for a failure.
template <PVT V>
std::vector<std::string> items(::PropertyBuffer b) {
  auto seq = rg::decode_property_buffer<V>(std::move(b));
  std::vector<std::string> out;
  // There are three levels to unwrap: no item means the end, a failed item carries an error, and
  // an empty value inside a good item is a missing position. The loop goes on after a failure, so
  // the text also shows whether anything follows it. List types have no to_string and cannot use
  // this helper.
  while (auto item = seq.next()) {
    if (!*item) out.push_back("!" + item->error().display());
    else if (!**item) out.push_back("-");
    else if constexpr (V == PVT::Timestamp) out.push_back(std::to_string((***item).millis()));
    else if constexpr (V == PVT::String) out.push_back(***item);
    else out.push_back(std::to_string(***item));
  }
  return out;
}

using Items = std::vector<std::string>;
const std::string kInt = "!Expected int property but got something other";

TEST(PropertyDecode, MissingBitsSelectWhichPositionsTakeValues) {
  // A length of 0 gives no items, whatever the bits and values hold.
  EXPECT_EQ(items<PVT::Int64>(binary("\xff", 0, le64({1}))), Items{});
  // 0x05 sets bits 0 and 2, lowest bit first, so positions 1 and 3 take 10 and 20. The 30 is left
  // over, and that is no error.
  EXPECT_EQ(items<PVT::Int64>(binary("\x05", 4, le64({10, 20, 30}))), (Items{"-", "10", "-", "20"}));
  // Bits 0 to 4 are clear and all later ones set; only the first five count, so nothing is
  // missing.
  EXPECT_EQ(items<PVT::Int64>(binary(std::string("\xe0\xff", 2), 5, le64({1, 2, 3, 4, 5}))),
            (Items{"1", "2", "3", "4", "5"}));
  EXPECT_EQ(items<PVT::Int64>(binary("\x0f", 4, "", 0, 0)), (Items{"-", "-", "-", "-"}));
  // Fewer values than clear bits: each clear bit past the list fails, set bits stay missing.
  EXPECT_EQ(items<PVT::Int64>(binary("\x02", 4, le64({7}))), (Items{"7", "-", kInt, kInt}));
  // data_length 0: no values whatever the bytes hold.
  EXPECT_EQ(items<PVT::Int64>(binary(std::string(1, '\0'), 2, le64({1, 2}), 0, 0)), (Items{kInt, kInt}));
}

// The rest of a buffer taken as one block holds what the items give one by one, for missing
// bits across 64-bit words, taken from the start or after the first item.
TEST(PropertyDecode, ABlockOfTheRemainingValuesEqualsTheItems) {
  // The patterns are plain function pointers, so their lambdas cannot capture and get the length n
  // as an argument.
  struct Pattern {
    const char* what;
    bool (*missing)(std::uint64_t i, std::uint64_t n);
  };
  const Pattern patterns[] = {
      {"none missing", [](std::uint64_t, std::uint64_t) { return false; }},
      {"all missing", [](std::uint64_t, std::uint64_t) { return true; }},
      {"every seventh", [](std::uint64_t i, std::uint64_t) { return i % 7 == 3; }},
      {"the first", [](std::uint64_t i, std::uint64_t) { return i == 0; }},
      {"the last", [](std::uint64_t i, std::uint64_t n) { return i + 1 == n; }},
      {"every other", [](std::uint64_t i, std::uint64_t) { return i % 2 == 1; }},
      {"a run over a word's end", [](std::uint64_t i, std::uint64_t) { return i >= 60 && i < 70; }},
  };
  // The lengths lie on and around multiples of 64, where a reader working in words has to change
  // word; 200 also ends in a partly used fourth word.
  for (const std::uint64_t n : {1, 2, 63, 64, 65, 127, 129, 200}) {
    for (const auto& pattern : patterns) {
      for (const bool after_first : {false, true}) {
        SCOPED_TRACE(fmt::format("{} values, {}, {}", n, pattern.what, after_first ? "after the first" : "all"));
        // Set bits past the length in the last byte must not count.
        std::string bits((n + 7) / 8, '\0');
        // For n = 65 the ninth byte becomes 0xFE: bit 0 is position 64 and the other seven are
        // spare. When n is a multiple of 8 no bit is spare, and the same shift would mark eight
        // real positions as missing.
        if (n % 8 != 0) bits.back() = static_cast<char>(0xff << (n % 8));
        std::vector<double> data;
        for (std::uint64_t i = 0; i < n; ++i) {
          // Only present positions add a value, and each value is its position plus 0.5, so one
          // taken for the wrong position is noticed.
          if (pattern.missing(i, n)) bits[i / 8] = static_cast<char>(bits[i / 8] | (1 << (i % 8)));
          else data.push_back(0.5 + static_cast<double>(i));
        }
        std::string bytes(data.size() * 8, '\0');
        // The data pointer of an empty vector may be null, which memcpy must not be given even for
        // zero bytes.
        if (!data.empty()) std::memcpy(bytes.data(), data.data(), bytes.size());
        // Reading uses a sequence up, so each way of reading needs a fresh one. The final 2 marks
        // the data as 64-bit floats.
        auto make = [&] { return rg::decode_property_buffer<PVT::Float64>(binary(bits, n, bytes, 2)); };

        kyr_geometry::NullableValues<double> want;
        auto one_by_one = make();
        while (auto item = one_by_one.next()) {
          ASSERT_TRUE(*item);
          want.push(**item);
        }
        kyr_geometry::NullableValues<double> got;
        auto block = make();
        // Taking one item first makes the block start at bit 1, off a byte's edge, and its first
        // value is number 0 or 1 depending on whether position 0 was missing.
        if (after_first) {
          auto item = block.next();
          ASSERT_TRUE(item && *item);
          got.push(**item);
        }
        ASSERT_TRUE(block.push_remaining(got));
        // The block must use up the sequence; otherwise a caller going on with next would get
        // positions twice.
        EXPECT_FALSE(block.next().has_value());
        EXPECT_TRUE(got == want);
      }
    }
  }
  // Fewer values than clear bits: nothing is taken, and the items give the failure in place.
  auto short_of_values = rg::decode_property_buffer<PVT::Int64>(binary(std::string(9, '\0'), 70, le64({1, 2})));
  kyr_geometry::NullableValues<std::int64_t> none;
  // 70 positions are clear but only two values exist. The refusal must leave the target untouched,
  // so that falling back to next does not add the first values again.
  EXPECT_FALSE(short_of_values.push_remaining(none));
  EXPECT_EQ(none.len(), 0u);
}

// A fault of the whole buffer gives one failed item and then the end, not one failure per
// position: the first two cases have three positions each and expect a single item.
TEST(PropertyDecode, WholeBufferFailures) {
  const std::string sized =
      "!Failed to convert property data to bytes: The conversion failed because the source was incorrectly "
      "sized to complete the conversion into the destination type.";
  const std::string empty =
      "!Failed to convert property data to bytes: The conversion failed because the address of the source "
      "is not a multiple of the alignment of the destination type.";
  // Twelve bytes are not a whole number of 8-byte values.
  EXPECT_EQ(items<PVT::Int64>(binary(std::string(1, '\0'), 3, std::string(12, 'x'), 0, 3)), Items{sized});
  // No bytes with a nonzero data_length has a text of its own, which speaks of alignment although
  // the data is just empty.
  EXPECT_EQ(items<PVT::Int64>(binary(std::string(1, '\0'), 3, "", 0, 3)), Items{empty});
  EXPECT_EQ(items<PVT::Int64>(binary(std::string(1, '\0'), 1, le64({1}), 1)), Items{kInt});
  EXPECT_EQ(items<PVT::Float64>(binary(std::string(1, '\0'), 1, le64({1}), 0)),
            Items{"!Expected float (64-bit) property but got something other"});
  // A buffer with no encoding set fails like one of the wrong type.
  EXPECT_EQ(items<PVT::Int64>(::PropertyBuffer()), Items{kInt});
  ::PropertyBuffer strings;
  strings.mutable_string_buffer()->add_strings("a");
  EXPECT_EQ(items<PVT::Bool>(strings), Items{"!Expected bool property but got something other"});
  // A missing-value vector too short for its length cannot be read position by position.
  EXPECT_EQ(items<PVT::Int64>(binary(std::string(2, '\0'), 20, le64({}))),
            Items{"!Missing-value vector of 2 bytes is too short for 20 positions"});
  // tpe other than 1 and 2 reads as 64-bit integers.
  EXPECT_EQ(items<PVT::Int64>(binary(std::string(1, '\0'), 1, le64({-3}), 7)), Items{"-3"});
}

TEST(PropertyDecode, MissingLengthsNearTheTopOfTheRangeAreTooLongForAnyVector) {
  // The byte count of such a length must not wrap to a small number: a vector of a byte or none
  // would otherwise be taken for 2^64 positions and read past its end.
  constexpr std::uint64_t kMax = ~std::uint64_t{0};
  // Rounding up as (length + 7) / 8 would wrap for the first three: kMax + 7 becomes 6 and kMax -
  // 6 + 7 becomes 0, both giving 0 bytes. kMax - 7 is the largest length that does not wrap, and
  // it needs far more bytes than any vector has.
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {kMax, ""}, {kMax, std::string(1, '\0')}, {kMax - 6, std::string(8, '\0')}, {kMax - 7, ""}};
  for (const auto& [length, missing] : cases) {
    auto got = items<PVT::Int64>(binary(missing, length, le64({1, 2, 3, 4, 5, 6, 7, 8, 9})));
    // The count is asserted first because the next check reads element 0.
    ASSERT_EQ(got.size(), 1u) << length;
    EXPECT_EQ(got[0], fmt::format("!Missing-value vector of {} bytes is too short for {} positions", missing.size(),
                                  length));
  }
  ::ElevationBuffer e;
  *e.mutable_data() = binary("", kMax, le64({1, 2, 3, 4, 5, 6, 7, 8, 9}), 2).binary_encoded_buffer();
  // Elevation buffers must refuse such a length too; one failure and then the end is expected, as
  // for properties.
  auto heights = rg::decode_elevation_buffer(e);
  auto item = heights.next();
  ASSERT_TRUE(item && !*item);
  EXPECT_FALSE(heights.next());
}

TEST(PropertyDecode, BinaryBuffersOfAnotherValueTypeAreRefused) {
  // tpe 1 carries 32-bit floats, 2 64-bit floats, anything else 64-bit integers.
  const std::string f32 = "!Expected float (32-bit) property but got something other";
  const std::string f64 = "!Expected float (64-bit) property but got something other";
  const std::string ts = "!Expected int property (for timestamps) but got something other";
  const std::string one = std::string(1, '\0');
  // Each loop leaves out the tpe its type accepts. The single position is clear and the data is
  // long enough, so only the type can be the reason for the failure.
  for (int tpe : {0, 2, 3}) EXPECT_EQ(items<PVT::Float32>(binary(one, 1, le64({1}), tpe)), Items{f32}) << tpe;
  for (int tpe : {0, 1, 3}) EXPECT_EQ(items<PVT::Float64>(binary(one, 1, le64({1}), tpe)), Items{f64}) << tpe;
  // Integers and timestamps are both carried as 64-bit integers and refuse the same two tpe
  // values, but with different messages.
  for (int tpe : {1, 2}) {
    EXPECT_EQ(items<PVT::Int64>(binary(one, 1, le64({1}), tpe)), Items{kInt}) << tpe;
    EXPECT_EQ(items<PVT::Timestamp>(binary(one, 1, le64({1}), tpe)), Items{ts}) << tpe;
  }
  float f = 1.5f;
  std::string data(4, '\0');
  std::memcpy(data.data(), &f, 4);
  // The accepted case: four bytes with tpe 1 give the float back. Both sides go through to_string,
  // so the texts match exactly.
  EXPECT_EQ(items<PVT::Float32>(binary(one, 1, data, 1)), Items{std::to_string(1.5f)});
}

TEST(PropertyDecode, ListAndTextBuffers) {
  ::PropertyBuffer s;
  auto& sb = *s.mutable_string_buffer();
  sb.add_strings("x");
  sb.add_strings("y");
  // Text buffers use the same missing bits: position 1 is missing and takes no string, so y goes
  // to position 2.
  sb.set_missing("\x02", 1);
  sb.set_missing_length(3);
  EXPECT_EQ(items<PVT::String>(s), (Items{"x", "-", "y"}));

  ::PropertyBuffer v;
  auto& vb = *v.mutable_vec_int_buffer();
  vb.add_ints()->add_vec(5);
  // The explicit size is needed because a zero byte would otherwise end the string and leave the
  // vector empty.
  vb.set_missing("\x00", 1);
  vb.set_missing_length(2);
  auto seq = rg::decode_property_buffer<PVT::VecInt64>(v);
  auto first = seq.next();
  ASSERT_TRUE(first && *first && **first);
  EXPECT_EQ(***first, (std::vector<std::int64_t>{5}));
  // Both positions are clear but there is only one list, so the second fails with the message of
  // the list type.
  auto second = seq.next();
  ASSERT_TRUE(second && !*second);
  EXPECT_EQ(second->error().display(), "Expected integer list property but got something other");
}

TEST(PropertyDecode, Timestamps) {
  // The last value here is the largest one accepted, since the next check refuses the one just
  // above it.
  EXPECT_EQ(items<PVT::Timestamp>(binary(std::string(1, '\0'), 3, le64({0, -1, 8'210'266'876'799'999}))),
            (Items{"0", "-1", "8210266876799999"}));
  // A timestamp out of bounds fails only at its own position: the 2 after it is still read.
  EXPECT_EQ(items<PVT::Timestamp>(binary(std::string(1, '\0'), 3, le64({1, 8'210'266'876'800'000, 2}))),
            (Items{"1", "!Out of bounds timestamp", "2"}));
  EXPECT_EQ(items<PVT::Timestamp>(binary(std::string(1, '\0'), 1, le64({-8'334'601'228'800'001}))),
            Items{"!Out of bounds timestamp"});
}

TEST(PropertyDecode, ElevationBuffers) {
  ::ElevationBuffer none;
  // An elevation buffer without data gives one failure and then ends, rather than looking like an
  // empty but valid one.
  auto seq = rg::decode_elevation_buffer(none);
  auto item = seq.next();
  ASSERT_TRUE(item && !*item);
  EXPECT_EQ(item->error().display(), "Try to pull an already exhausted stream again");
  EXPECT_FALSE(seq.next());

  ::ElevationBuffer e;
  double h = 2.5;
  std::string data(8, '\0');
  std::memcpy(data.data(), &h, 8);
  *e.mutable_data() = binary("\x01", 2, data, 9).binary_encoded_buffer();
  // The tpe of 9 is not consulted here: heights are read as 64-bit floats, where a property buffer
  // with the same tpe would be read as integers.
  auto heights = rg::decode_elevation_buffer(e);
  // The remaining count is in positions, so the missing one counts although only one value is
  // stored.
  EXPECT_EQ(heights.remaining(), 2u);
  auto a = heights.next();
  ASSERT_TRUE(a && *a);
  EXPECT_FALSE(**a);
  auto b = heights.next();
  ASSERT_TRUE(b && *b && **b);
  EXPECT_EQ(***b, 2.5);
}

rg::PropertySlot slot_with(std::vector<::PropertyBuffer> buffers, PVT type,
                           std::optional<std::uint64_t> expected = std::nullopt) {
  // All buffers are sent before anyone reads, so the channel has to hold them without blocking.
  // The sending end dies when this function returns, which lets the collector see the end instead
  // of waiting for more.
  auto [tx, slot] = rg::part_channel<::PropertyBuffer>();
  // A fatal assertion cannot be used in a function that returns a value.
  for (auto& b : buffers) EXPECT_TRUE(tx.send(std::move(b)));
  return rg::PropertySlot{false, type, expected, std::move(slot), "p"};
}

TEST(PropertyCollect, GathersBuffersInOrderAndStopsAtTheFirstFailure) {
  // The first buffer gives 1 and a missing slot, the second gives 3, so the gap keeps its place
  // across the join.
  auto slot = slot_with({binary("\x02", 2, le64({1})), binary(std::string(1, '\0'), 1, le64({3}))}, PVT::Int64, 1000);
  auto values = rg::collect_property(slot);
  ASSERT_TRUE(values) << values.error().display();
  const auto& c = values->as<PVT::Int64>();
  ASSERT_EQ(c.len(), 3u); // the expected count only sizes the reservation
  EXPECT_EQ(c.get_owned(0), 1);
  EXPECT_EQ(c.get_owned(1), std::nullopt);
  EXPECT_EQ(c.get_owned(2), 3);
  // Collecting drains the slot, and a second attempt must fail rather than return an empty
  // property.
  auto again = rg::collect_property(slot);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), "Try to pull an already exhausted stream again");

  // The first buffer is good and the second has the tpe of 64-bit floats; the whole collection
  // fails and the value already read is not returned.
  auto bad = slot_with({binary(std::string(1, '\0'), 1, le64({1})), binary(std::string(1, '\0'), 1, le64({2}), 2)}, PVT::Int64);
  auto failed = rg::collect_property(bad);
  ASSERT_FALSE(failed);
  // The leading exclamation mark is added by the items helper and is not part of the message.
  EXPECT_EQ(failed.error().display(), kInt.substr(1));
}

TEST(PropertyCollect, AnExpectedCountFromTheHeaderOnlyBoundsTheReservation) {
  // Grid bounds of a hostile header can promise any count; it must not size an allocation.
  EXPECT_EQ(rg::bounded_reservation(std::nullopt), 0u);
  EXPECT_EQ(rg::bounded_reservation(12), 12u);
  // Counts above the limit are cut to it, while no count reserves nothing and 12 stays 12.
  EXPECT_EQ(rg::bounded_reservation(std::uint64_t{1} << 62), rg::kMaxReservedValues);
  // One value arrives where 2^62 were announced, and collecting still succeeds: the difference is
  // not an error.
  auto slot = slot_with({binary(std::string(1, '\0'), 1, le64({4}))}, PVT::Int64, std::uint64_t{1} << 62);
  auto values = rg::collect_property(slot);
  ASSERT_TRUE(values) << values.error().display();
  EXPECT_EQ(values->len(), 1u);
}

TEST(PropertyCollect, PropertiesComeInSlotOrder) {
  std::vector<rg::PropertySlot> slots;
  slots.push_back(slot_with({binary(std::string(1, '\0'), 1, le64({1}))}, PVT::Int64));
  // The only position is missing and there is no data, so the type can only come from the slot,
  // and the length still counts the position.
  slots.push_back(slot_with({binary("\x01", 1, "", 0, 0)}, PVT::Timestamp));
  auto props = rg::collect_property_futures(std::move(slots));
  ASSERT_TRUE(props) << props.error().display();
  ASSERT_EQ(props->size(), 2u);
  EXPECT_EQ((*props)[0].type(), PVT::Int64);
  EXPECT_EQ((*props)[1].type(), PVT::Timestamp);
  EXPECT_EQ((*props)[1].len(), 1u);
}

} // namespace
