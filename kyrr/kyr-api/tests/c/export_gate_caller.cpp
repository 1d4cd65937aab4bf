// The gate over every exported function of the shared library. It reads the library's own
// dynamic symbol table (so a new export is seen without editing this file), looks each symbol up
// in the table below, and calls it with hostile arguments: a null out-pointer; a null, never
// made, released or wrongly typed handle; and, in each argument's place in turn, buffers that no
// record decodes from (null data with a length, an empty or truncated value, a declared count past
// the buffer's end, a count of 2^64-1, an unknown tag, an invalid boolean or option tag, a text
// that is no UTF-8, garbage bytes). Each call must answer the refusal (an error envelope, or 0 and
// nothing written for a null out-pointer): never a success, never a crash, never a write through
// a null pointer. An export without its row is a failure naming it; a row whose shape is not the
// export's declaration does not compile.
//   kyr3_api_export_gate <port> <ca file> <user> <password> <report file>
// Exits 0 when every export has its row and every row behaved; the report file lists the faults.
#include "kyr3_api.h"

#include <dlfcn.h>
#include <elf.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// One line for each fault, as "export name: what went wrong". main copies the lines to the report
// file and the standard error, and exits 0 only when the list is empty.
std::vector<std::string> faults;
// Totals for the closing line of main; none of them affects the exit code. positions_total grows
// by all the arguments of a row before any is tried, positions_reached by one for each argument
// that really gets the hostile buffers, so a gap between them shows arguments hidden behind one
// whose zero value was not found. values_taken counts buffers skipped because the last argument
// accepts them as a value.
std::size_t positions_reached = 0, positions_total = 0, values_taken = 0;

// Recording a fault does not stop the run, so a single run can list the faults of many exports.
void fault(const std::string& name, const std::string& what) { faults.push_back(name + ": " + what); }

/// The defined global symbols of the dynamic symbol table of the ELF file at path.
std::set<std::string> exported_symbols(const char* path) {
  // A path that cannot be opened leaves the stream failed and the byte vector empty. That fails
  // the size test below and gives an empty set, which main rejects as too few exports.
  std::ifstream in(path, std::ios::binary);
  // The parentheses around the first iterator are needed: without them the line would declare a
  // function instead of a vector.
  const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::set<std::string> names;
  if (file.size() < sizeof(Elf64_Ehdr)) return names;
  Elf64_Ehdr eh;
  // Headers and symbols are copied out with memcpy, not read through a cast pointer, because an
  // offset in the byte vector need not have the alignment the ELF structs ask for.
  std::memcpy(&eh, file.data(), sizeof eh);
  // The structs used here are the 64-bit ones, so a file of the 32-bit class is turned away before
  // any of its offsets is read.
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return names;
  // Copies section header i. It checks nothing itself: callers must come after the test of the
  // table's end below and pass an index under e_shnum. The step is the entry size the file
  // declares.
  auto section = [&](std::size_t i) {
    Elf64_Shdr sh;
    std::memcpy(&sh, file.data() + eh.e_shoff + i * eh.e_shentsize, sizeof sh);
    return sh;
  };
  // The whole section header table has to lie inside the file. With a table at offset 1000 and 30
  // entries of 64 bytes, the file needs at least 2920 bytes.
  if (eh.e_shoff + std::size_t{eh.e_shnum} * eh.e_shentsize > file.size()) return names;
  for (std::size_t i = 0; i < eh.e_shnum; ++i) {
    const Elf64_Shdr symtab = section(i);
    // For a dynamic symbol section, sh_link is the index of the section that holds its names. It
    // comes from the file, so it is compared with e_shnum before section() uses it.
    if (symtab.sh_type != SHT_DYNSYM || symtab.sh_link >= eh.e_shnum) continue;
    const Elf64_Shdr strtab = section(symtab.sh_link);
    if (symtab.sh_offset + symtab.sh_size > file.size() || strtab.sh_offset + strtab.sh_size > file.size()) continue;
    // The number of symbols follows from the section's size: an entry takes 24 bytes, so 2400
    // bytes hold 100 symbols. Entry 0 is the reserved undefined symbol, which the SHN_UNDEF test
    // below drops.
    for (std::size_t k = 0; k < symtab.sh_size / sizeof(Elf64_Sym); ++k) {
      Elf64_Sym s;
      std::memcpy(&s, file.data() + symtab.sh_offset + k * sizeof s, sizeof s);
      // st_info packs two values, the binding in its high four bits and the symbol type in the low
      // four. Only the binding matters here; data and functions are both kept, which is why
      // INVALID_ID needs a row too.
      const unsigned bind = ELF64_ST_BIND(s.st_info);
      // Undefined symbols are imports; absolute ones are the version script's node names.
      if (s.st_shndx == SHN_UNDEF || s.st_shndx == SHN_ABS || (bind != STB_GLOBAL && bind != STB_WEAK)) continue;
      // st_name is an offset into the string table; the same bound keeps the subtraction in the
      // strnlen call below from wrapping.
      if (s.st_name >= strtab.sh_size) continue;
      const char* name = reinterpret_cast<const char*>(file.data() + strtab.sh_offset + s.st_name);
      // strnlen stops at the end of the string table even when the last name has no terminator. A
      // name that occurs more than once in the table is kept once by the set.
      names.emplace(name, strnlen(name, strtab.sh_size - s.st_name));
    }
  }
  return names;
}

// ---- the hostile arguments --------------------------------------------------------------------

Bytes u64(std::uint64_t v) {
  // Little-endian, the byte order get_u64 reads back: 1000 is 0x3e8, so the bytes are e8 03
  // followed by six zeros.
  Bytes b(8);
  for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
  return b;
}

// One bad argument: the text that names it in a fault, and the bytes to pass. With null_data set,
// only the size of bytes is used, never their content.
struct Hostile {
  const char* what;
  bool null_data; // the pointer is null, the length is that of bytes
  Bytes bytes;
};

/// The pointer a hostile buffer is passed with: an empty buffer still has an address.
const std::uint8_t* data_of(const Hostile& h) {
  // Static, so that the address stays valid after the return. It is needed because data() of an
  // empty vector may be null, and then the empty-buffer case could turn into a null-data case.
  static const std::uint8_t somewhere = 0;
  if (h.null_data) return nullptr;
  return h.bytes.empty() ? &somewhere : h.bytes.data();
}

// The first and last entries have a fixed role in check_shape: front() goes with the bad handles
// and back() with the null out-pointer. Add new cases between them, or check those two uses as
// well.
std::vector<Hostile> hostile_arguments() {
  Bytes past_end = u64(1000); // a count of 1000 in front of 4 bytes
  past_end.insert(past_end.end(), {'a', 'b', 'c', 'd'});
  // Eight ff bytes and then eight zeros, so there is some data behind the count. A decoder that
  // computes an end position by adding would wrap: 2^64-1 plus 8 gives 7, which looks as if it
  // fits.
  Bytes huge_count = u64(~std::uint64_t{0});
  huge_count.insert(huge_count.end(), 8, 0);
  std::vector<Hostile> list;
  list.push_back({"null data with a length", true, Bytes(64, 0)});
  list.push_back({"an empty buffer", false, {}});
  list.push_back({"a truncated value", false, {1, 0, 0}});
  list.push_back({"a declared count past the buffer's end", false, past_end});
  list.push_back({"a count of 2^64-1", false, huge_count});
  // Read as a little-endian 32-bit tag this is 0x7fffffff. A plain 32-bit number argument accepts
  // the same four bytes as a value, which check_shape has to allow for in the last place.
  list.push_back({"an unknown tag", false, {0xff, 0xff, 0xff, 0x7f}});
  list.push_back({"an invalid boolean or option tag", false, {0x02}});
  // The count of 2 is true, so a length check passes and the text itself has to be refused: c3
  // opens a two-byte UTF-8 sequence, and 28 is not a continuation byte, which lies between 80 and
  // bf.
  Bytes bad_text = u64(2); // a text of two bytes that are no UTF-8
  bad_text.insert(bad_text.end(), {0xc3, 0x28});
  list.push_back({"a text that is no UTF-8", false, bad_text});
  list.push_back({"garbage bytes", false, Bytes(24, 0xff)});
  return list;
}

// ---- calling an export of the usual shape ---------------------------------------------------

using Pair = std::tuple<const std::uint8_t*, std::size_t>;

// Turns a tuple of parameter types into the function pointer type of an export, with the
// out-pointer added as the last parameter. A tuple of one pointer and one length gives size_t
// (*)(const uint8_t*, size_t, uint8_t**). Only tuples have a definition, so other types do not
// compile.
template <typename Tuple>
struct FunctionOf;
template <typename... Ps>
struct FunctionOf<std::tuple<Ps...>> {
  using type = std::size_t (*)(Ps..., std::uint8_t**);
};

/// The handle (if any) followed by one pointer-and-length pair per argument.
template <bool WithHandle, std::size_t... I>
std::size_t call_shape(void* symbol, void* handle, const std::vector<Pair>& args, std::uint8_t** out,
                       std::index_sequence<I...>) {
  // tuple_cat flattens the pairs into one tuple, so two arguments become pointer, length, pointer,
  // length, the order of the export's parameters. args must hold at least as many pairs as there
  // are indices; call_with picks the index count from args.size().
  auto pairs = std::tuple_cat(Pair{args[I]}...);
  if constexpr (WithHandle) {
    using Fn = typename FunctionOf<decltype(std::tuple_cat(std::tuple<void*>{}, pairs))>::type;
    // Fn takes the handle as void* rather than as the header's client type, so the same call can
    // pass a null handle, a released one or one of the other kind. The number and order of the
    // other parameters must match the export exactly; checked_row enforces that when the table is
    // compiled.
    return std::apply([&](auto... a) { return reinterpret_cast<Fn>(symbol)(handle, a..., out); }, pairs);
  } else {
    (void)handle;
    using Fn = typename FunctionOf<decltype(pairs)>::type;
    return std::apply([&](auto... a) { return reinterpret_cast<Fn>(symbol)(a..., out); }, pairs);
  }
}

// Bridges a count known only at run time to a function type fixed at compile time: each case of
// the switch instantiates call_shape for one number of pairs.
template <bool WithHandle>
std::size_t call_with(void* symbol, void* handle, const std::vector<Pair>& args, std::uint8_t** out) {
  switch (args.size()) {
#define KYR_GATE_PAIRS(n)                                                                                              \
  case n:                                                                                                              \
    return call_shape<WithHandle>(symbol, handle, args, out, std::make_index_sequence<n>{});
    // The longest row in the table has 11 pairs, so these cases cover it. A row with more than 12
    // pairs still compiles, but needs a further case here or the run aborts when it is called.
    KYR_GATE_PAIRS(0) KYR_GATE_PAIRS(1) KYR_GATE_PAIRS(2) KYR_GATE_PAIRS(3) KYR_GATE_PAIRS(4) KYR_GATE_PAIRS(5)
    KYR_GATE_PAIRS(6) KYR_GATE_PAIRS(7) KYR_GATE_PAIRS(8) KYR_GATE_PAIRS(9) KYR_GATE_PAIRS(10) KYR_GATE_PAIRS(11)
    KYR_GATE_PAIRS(12)
#undef KYR_GATE_PAIRS
  default:
    // A missing case is a gap in the gate and no behaviour of the export, so it ends the run
    // instead of being recorded as a fault.
    std::fprintf(stderr, "no caller for %zu argument pairs\n", args.size());
    std::abort();
  }
}

// Reads four bytes without a check of its own, so the caller tests the length first. Each byte is
// widened to 32 unsigned bits before the shift, since a byte of 80 or more shifted by 24 would not
// fit a signed int.
std::uint32_t get_u32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
std::uint64_t get_u64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  // Goes from the highest byte down, so that each step shifts the earlier bytes up: e8 03 and six
  // zeros give 0x3e8, which is 1000.
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

/// Checks that (buffer, length) is an error envelope, with this message when one is given, and
/// releases it.
void expect_error(const std::string& name, const std::string& what, std::uint8_t* buffer, std::size_t length,
                  const char* message = nullptr, const char* not_message = nullptr) {
  // An error envelope is a 32-bit tag of 1, a 64-bit text length and the text from byte 12 on, so
  // anything shorter than 12 bytes cannot be one. This test comes first because the later branches
  // read the tag and the length without looking again.
  if (buffer == nullptr || length < 12) {
    fault(name, what + ": no error envelope (length " + std::to_string(length) + ")");
  } else if (get_u32(buffer) != 1) {
    fault(name, what + ": answered success");
  } else if (message != nullptr) {
    // The text must match in full, but bytes may follow it. "This pointer is null" has 20
    // characters, so at least 32 bytes are required, while diva_client.c gets 38 for that same
    // error.
    const std::size_t n = std::strlen(message);
    if (get_u64(buffer + 4) != n || length < 12 + n || std::memcmp(buffer + 12, message, n) != 0)
      fault(name, what + ": the error is not \"" + message + "\"");
  } else if (not_message != nullptr) {
    // With a live handle, an "invalid handle" answer would mean that the hostile argument was
    // never looked at. The call was refused, yet it proves nothing about the argument, so it
    // counts as a fault.
    const std::size_t n = std::strlen(not_message);
    if (get_u64(buffer + 4) == n && length >= 12 + n && std::memcmp(buffer + 12, not_message, n) == 0)
      fault(name, what + ": refused as \"" + not_message + "\", not for its arguments");
  }
  // Reached from every branch above, so the function takes over the buffer whether or not a fault
  // was found. Callers must not use or release it afterwards.
  zelo_free_byte_buffer(buffer, length);
}

// Selects the kind of client an export takes before its arguments; None stands for exports that
// take no handle at all.
enum class Handle { None, Full, Stable };

/// The row of an export of the usual shape: its handle kind and how many pointer-and-length
/// pairs come before the out-pointer.
struct Shape {
  Handle handle;
  std::size_t pairs;
};

// The handles that the rows share. They are kept as void* so that a row can pass one where another
// type is expected. main fills them, and releases the two live ones only after the last row has
// run.
struct Context {
  void* full = nullptr;         // a live full client
  void* stable = nullptr;       // a live stable client
  void* freed_full = nullptr;   // released clients
  void* freed_stable = nullptr; // (their addresses are never dereferenced by the caller)
  long never_made[16] = {};     // memory that is no handle
};

/// The message of an error envelope (empty for anything else).
std::string error_message(const std::uint8_t* buffer, std::size_t length) {
  // Copies the text out and leaves the buffer with the caller, who still has to release it.
  // Success and malformed envelopes both give an empty string, which number_before then answers
  // with nullopt.
  if (buffer == nullptr || length < 12 || get_u32(buffer) != 1) return {};
  const std::uint64_t n = get_u64(buffer + 4);
  // Written as a subtraction because n comes from the buffer: n + 12 could wrap for a huge n,
  // while length - 12 cannot, since length is at least 12 here.
  if (n > length - 12) return {};
  return std::string(reinterpret_cast<const char*>(buffer + 12), n);
}

/// How many bytes the decoder said were left over after a value ("… N bytes left over after
/// the value"), or how many more it needed ("… N more bytes needed"); nullopt for another answer.
std::optional<std::uint64_t> number_before(const std::string& message, const std::string& tail) {
  // The message has to end in tail and have something in front of it. For "3 bytes left over after
  // the value" the head is "3", and the result is 3.
  if (message.size() <= tail.size() || message.compare(message.size() - tail.size(), tail.size(), tail) != 0)
    return std::nullopt;
  const std::string head = message.substr(0, message.size() - tail.size());
  const std::size_t space = head.rfind(' ');
  // The number is what follows the last space of the head, or the whole head when it has no space.
  const std::string digits = head.substr(space == std::string::npos ? 0 : space + 1);
  // Checking for digits first turns a word in the number's place into nullopt; without it stoull
  // would throw on a word and quietly accept text such as "3x".
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::stoull(digits);
}
// The probing in check_shape depends on this exact wording of the library's decoder. If the
// library words its errors differently, no zero value is found and the arguments after the first
// are not reached. The leading space belongs to the text: it leaves the digits at the very end of
// the head.
constexpr const char* kLeftOver = " bytes left over after the value";
constexpr const char* kNeeded = " more bytes needed";

// Puts one export through three stages: a null out-pointer, then bad handles, then each argument
// in turn with a live handle. Everything goes through the call lambda, and the faults are
// collected under the export's name.
void check_shape(const std::string& name, void* symbol, Shape shape, Context& ctx) {
  const std::vector<Hostile> hostile = hostile_arguments();
  const bool with_handle = shape.handle != Handle::None;
  // Turns the run-time handle kind into the template argument. For an export without a handle, the
  // handle passed in is dropped.
  auto call = [&](void* handle, const std::vector<Pair>& args, std::uint8_t** out) {
    return with_handle ? call_with<true>(symbol, handle, args, out) : call_with<false>(symbol, handle, args, out);
  };
  // The same hostile buffer in every argument place. The pairs point into h, so h must outlive the
  // call.
  auto all = [&](const Hostile& h) {
    return std::vector<Pair>(shape.pairs, Pair{data_of(h), h.bytes.size()});
  };
  // For an export without a handle these three are set as if it took a stable client, which does
  // no harm because call ignores the handle then.
  void* live = shape.handle == Handle::Full ? ctx.full : ctx.stable;
  void* freed = shape.handle == Handle::Full ? ctx.freed_full : ctx.freed_stable;
  // The other kind's live handle is no handle of this kind.
  void* other = shape.handle == Handle::Full ? ctx.stable : ctx.full;

  // A null out-pointer: 0 and nothing written, whatever else is passed.
  for (void* handle : {live, static_cast<void*>(nullptr), static_cast<void*>(ctx.never_made)}) {
    // The garbage buffer fills all the arguments, so the call has nothing valid to work on. For an
    // export without a handle the three rounds make the same call.
    if (call(handle, all(hostile.back()), nullptr) != 0) fault(name, "a null out-pointer did not give 0");
  }
  if (with_handle) {
    // Null has a message of its own; the other three bad handles share one, so the library need
    // not tell them apart.
    const struct {
      const char* what;
      void* handle;
      const char* message;
    } handles[] = {{"a null handle", nullptr, "This pointer is null"},
                   {"a handle never made", ctx.never_made, "invalid handle"},
                   {"a released handle", freed, "invalid handle"},
                   {"a handle of the other kind", other, "invalid handle"}};
    for (const auto& h : handles) {
      std::uint8_t* buffer = nullptr;
      // The arguments are bad too, as null data with a length, yet the message must be the one
      // about the handle. This pins the order inside the export: the handle is checked before any
      // argument is decoded.
      const std::size_t length = call(h.handle, all(hostile.front()), &buffer);
      expect_error(name, h.what, buffer, length, h.message);
    }
  }

  // Each argument in turn gets the hostile buffers, after valid values of the ones before it
  // (the arguments after it are empty, so nothing runs however it decodes). A valid value is
  // found without knowing its type: zero bytes are added as long as the decoder asks for more,
  // and one byte beyond the value shows where it ends ("1 bytes left over").
  std::vector<Bytes> values;
  // Added before anything is tried, so arguments that are never reached still show up in the
  // total.
  positions_total += shape.pairs;
  // Makes a call and returns only its error text, empty on success. The text is a copy, so
  // releasing the buffer before the return is fine.
  auto answer = [&](const std::vector<Pair>& args) {
    std::uint8_t* buffer = nullptr;
    const std::size_t length = call(live, args, &buffer);
    std::string message = error_message(buffer, length);
    zelo_free_byte_buffer(buffer, length);
    return message;
  };
  // Builds the argument list for one position: found values before it, the given bytes at it, null
  // with length 0 after it. With three arguments and position 1 that is value 0, the data,
  // nothing. values must already hold an entry for each earlier position, and the pairs point into
  // it, so the list has to be used before values changes.
  auto arguments = [&](std::size_t position, const std::uint8_t* data, std::size_t size) {
    std::vector<Pair> args(shape.pairs, Pair{nullptr, 0});
    for (std::size_t i = 0; i < position; ++i) args[i] = Pair{values[i].data(), values[i].size()};
    args[position] = Pair{data, size};
    return args;
  };
  for (std::size_t position = 0; position < shape.pairs; ++position) {
    const bool last = position + 1 == shape.pairs;
    const std::string at = " (argument " + std::to_string(position + 1) + ")";
    // Counted once the values before it are known, which is the case whenever the loop gets here.
    ++positions_reached;
    for (const Hostile& h : hostile) {
      // In the last place, bytes that the argument's type takes as a value (any 4 bytes of a
      // 32-bit number) would make an ordinary call: the decoder must have said so.
      if (last && !h.bytes.empty() && !h.null_data) {
        // One extra byte makes the decoder tell where the value ends. For a 32-bit number, ff ff
        // ff 7f plus a zero is answered with "1 bytes left over", so the four bytes alone are a
        // complete value and the buffer is skipped. Empty and null-data buffers get no such
        // exemption and must be refused.
        Bytes longer = h.bytes;
        longer.push_back(0);
        // Compared as an optional: an answer without the wording is nullopt, which never equals 1,
        // so the buffer then goes on to the real check.
        if (number_before(answer(arguments(position, longer.data(), longer.size())), kLeftOver) == 1) {
          ++values_taken;
          continue;
        }
      }
      std::uint8_t* buffer = nullptr;
      const std::size_t length = call(live, arguments(position, data_of(h), h.bytes.size()),
                                      &buffer);
      // No exact text is required, since the wording depends on the argument's type; only a
      // refusal about the handle is ruled out.
      expect_error(name, h.what + at, buffer, length, nullptr, "invalid handle");
    }
    // No argument follows the last one, so no valid value is needed for it.
    if (last) break;
    // The search starts from one zero byte. If the answer is "7 more bytes needed", seven zeros
    // and one spare make 9 bytes; "1 bytes left over" then cuts the value to 8.
    Bytes value{0};
    bool found = false;
    // Both limits end the search for a type that keeps asking for more, at 256 calls or 4096
    // bytes.
    for (int step = 0; step < 256 && value.size() < 4096; ++step) {
      const std::string message = answer(arguments(position, value.data(), value.size()));
      // The comparison with the size keeps the subtraction below from wrapping should the reported
      // number be larger than what was sent.
      if (auto left = number_before(message, kLeftOver); left && *left <= value.size()) {
        value.resize(value.size() - *left);
        found = true;
        break;
      }
      // The request may also come from the next argument, which is empty, once this one is
      // complete. If one zero byte is a whole value and the next argument asks for 8 more, the
      // value grows to 10 bytes; the decoder then reports 9 left over, and it is cut back to 1.
      const auto needed = number_before(message, kNeeded);
      // Any other answer, or a request for more than 4096 bytes at once, ends the search without a
      // value.
      if (!needed || *needed > 4096) break;
      value.insert(value.end(), *needed, 0);
      // The spare byte makes a completed value show itself as one byte left over; without it the
      // answer would no longer be about this argument.
      value.push_back(0);
    }
    if (!found) {
      // Not a fault, only a note on the standard output: the export did not misbehave, the gate
      // just could not get further. The totals printed by main show the gap.
      std::printf("%s: no zero value found for argument %zu; the arguments after it are not reached\n",
                  name.c_str(), position + 1);
      break;
    }
    // Keeps values one entry per position passed, which the arguments lambda relies on in the next
    // round.
    values.push_back(std::move(value));
  }
}

// ---- the table --------------------------------------------------------------------------------

constexpr Handle N = Handle::None, F = Handle::Full, S = Handle::Stable;

// Gives the header's pointer type for a handle kind. None has no specialization, because
// shape_function takes its other branch before it would ask for one.
template <Handle H>
struct HandleType;
template <>
struct HandleType<Handle::Full> {
  using type = KyrClient*;
};
template <>
struct HandleType<Handle::Stable> {
  using type = KyrStableClient*;
};

/// The C type of an export of shape (H, pairs), as the generated header declares it.
template <Handle H, std::size_t... I>
auto shape_function(std::index_sequence<I...>) {
  // The body is never run: ShapeFunction uses the function only inside decltype, to have the
  // return type deduced. The comma expression yields one empty Pair for each index, whose value is
  // otherwise unused.
  auto pairs = std::tuple_cat(((void)I, Pair{})...);
  if constexpr (H == Handle::None)
    return typename FunctionOf<decltype(pairs)>::type{};
  else
    return typename FunctionOf<decltype(std::tuple_cat(std::tuple<typename HandleType<H>::type>{}, pairs))>::type{};
}
template <Handle H, std::size_t Pairs>
using ShapeFunction = decltype(shape_function<H>(std::make_index_sequence<Pairs>{}));

/// The name of a row, which compiles only when the header declares the export with the row's
/// shape: a row that would call its export the wrong way is refused here.
template <auto Export, Handle H, std::size_t Pairs>
const char* checked_row(const char* name) {
  // Here the handle has its real type, unlike in call_shape, so a row with the wrong client kind
  // is caught as well. For instance (F, 1) asks for a function that takes KyrClient*, one pointer,
  // one length and the out-pointer.
  static_assert(std::is_same_v<decltype(Export), ShapeFunction<H, Pairs>>, "the row's shape is not the export's");
  return name;
}
// The single name gives both the function that is checked and the string used as the key, so the
// two cannot drift apart.
#define KYR_GATE_ROW(h, pairs, name) {checked_row<&name, h, pairs>(#name), Shape{h, pairs}}

// The exports that take an optional handle, then pointer-and-length pairs, then the out-pointer. A
// new export of this form needs one row here; one with any other signature goes into special_rows.
// main looks here first, and also uses the number of rows as the least number of symbols it must
// have read.
const std::map<std::string, Shape>& shapes() {
  static const std::map<std::string, Shape> table = {
      KYR_GATE_ROW(N, 0, zelo_get_api_version2),
      KYR_GATE_ROW(F, 0, zelo_get_server_version2),
      KYR_GATE_ROW(F, 0, zelo_get_buildinfo2),
      KYR_GATE_ROW(F, 1, zelo_cancel_uploads),
      KYR_GATE_ROW(F, 4, zelo_create_feature_class_snapshot2),
      KYR_GATE_ROW(F, 1, zelo_delete_feature_class2),
      KYR_GATE_ROW(F, 1, zelo_protect_feature_class2),
      KYR_GATE_ROW(F, 1, zelo_deprotect_feature_class2),
      KYR_GATE_ROW(F, 3, zelo_chown_feature_class2),
      KYR_GATE_ROW(F, 0, zelo_reset_full_model2),
      KYR_GATE_ROW(F, 1, zelo_setup_feature_class_widget2),
      KYR_GATE_ROW(F, 2, zelo_rename_feature_class2),
      KYR_GATE_ROW(F, 2, zelo_change_feature_class_tag2),
      KYR_GATE_ROW(F, 2, zelo_change_feature_class_srs2),
      KYR_GATE_ROW(F, 2, zelo_change_feature_class_srs_without_transformations),
      KYR_GATE_ROW(F, 2, zelo_add_feature_attribute2),
      KYR_GATE_ROW(F, 2, zelo_update_constraint_feature_attribute2),
      KYR_GATE_ROW(F, 2, zelo_rename_feature_attribute2),
      KYR_GATE_ROW(F, 1, zelo_delete_feature_attribute2),
      KYR_GATE_ROW(F, 3, zelo_resolve_feature_attribute_by_name2),
      KYR_GATE_ROW(F, 2, zelo_add_feature_property2),
      KYR_GATE_ROW(F, 2, zelo_rename_feature_property2),
      KYR_GATE_ROW(F, 1, zelo_delete_feature_property2),
      KYR_GATE_ROW(F, 4, zelo_create_update_feature_attribute_alias2),
      KYR_GATE_ROW(F, 2, zelo_get_feature_attribute_alias2),
      KYR_GATE_ROW(F, 2, zelo_drop_feature_attribute_alias2),
      KYR_GATE_ROW(F, 1, zelo_list_feature_attribute_aliases2),
      KYR_GATE_ROW(F, 3, zelo_create_update_feature_property_alias2),
      KYR_GATE_ROW(F, 1, zelo_get_feature_property_alias2),
      KYR_GATE_ROW(F, 1, zelo_drop_feature_property_alias2),
      KYR_GATE_ROW(F, 1, zelo_list_feature_property_aliases2),
      KYR_GATE_ROW(F, 9, zelo_create_feature_class2),
      KYR_GATE_ROW(S, 1, zelo_create_commit),
      KYR_GATE_ROW(S, 0, zelo_list_commits),
      KYR_GATE_ROW(S, 1, zelo_list_commits_by_feature),
      KYR_GATE_ROW(S, 1, zelo_get_user_by_name),
      KYR_GATE_ROW(S, 0, zelo_list_owners),
      KYR_GATE_ROW(S, 0, zelo_list_all_owners),
      KYR_GATE_ROW(S, 3, zelo_acquire_lock),
      KYR_GATE_ROW(S, 1, zelo_release_lock),
      KYR_GATE_ROW(S, 1, zelo_get_lock_infos),
      KYR_GATE_ROW(S, 5, zelo_create_srs),
      KYR_GATE_ROW(S, 1, zelo_get_srs_by_id),
      KYR_GATE_ROW(S, 0, zelo_list_srs),
      KYR_GATE_ROW(S, 0, zelo_list_feature_classes),
      KYR_GATE_ROW(S, 1, zelo_get_feature_class_description),
      KYR_GATE_ROW(S, 1, zelo_create_element),
      KYR_GATE_ROW(S, 5, zelo_create_link_adjacency),
      KYR_GATE_ROW(S, 1, zelo_delete_link_adjacency),
      KYR_GATE_ROW(S, 1, zelo_get_all_child_element_infos_for_node_link),
      KYR_GATE_ROW(S, 1, zelo_list_elements),
      KYR_GATE_ROW(S, 1, zelo_list_diva_property_values_recursive),
      KYR_GATE_ROW(S, 0, zelo_list_all_tables),
      KYR_GATE_ROW(S, 2, zelo_get_table_values),
      KYR_GATE_ROW(S, 2, zelo_delete_record),
      KYR_GATE_ROW(S, 2, zelo_insert_record),
      KYR_GATE_ROW(S, 3, zelo_update_table_values),
      KYR_GATE_ROW(S, 2, zelo_get_feature_attribute_values),
      KYR_GATE_ROW(S, 2, zelo_get_constrained_value_map),
      KYR_GATE_ROW(S, 3, zelo_update_feature_attribute_values),
      KYR_GATE_ROW(S, 1, zelo_list_features_of_class2),
      KYR_GATE_ROW(S, 1, zelo_get_feature_description),
      KYR_GATE_ROW(S, 1, zelo_get_feature_description_for_lock),
      KYR_GATE_ROW(S, 1, zelo_delete_feature),
      KYR_GATE_ROW(S, 1, zelo_download_feature_as_sfs),
      KYR_GATE_ROW(S, 1, zelo_upload_new_feature_from_sfs),
      KYR_GATE_ROW(S, 1, zelo_update_feature_from_sfs),
      KYR_GATE_ROW(F, 1, zelo_list_element_children2),
      KYR_GATE_ROW(F, 1, zelo_get_linked_element2),
      KYR_GATE_ROW(F, 1, zelo_list_feature_children2),
      KYR_GATE_ROW(F, 0, zelo_list_all_elements2),
      KYR_GATE_ROW(F, 1, zelo_list_parents_for_feature2),
      KYR_GATE_ROW(F, 1, zelo_list_models_of_feature2),
      KYR_GATE_ROW(F, 0, zelo_list_all_feature_links2),
      KYR_GATE_ROW(F, 0, zelo_list_all_element_links2),
      KYR_GATE_ROW(F, 0, zelo_list_all_links2),
      KYR_GATE_ROW(F, 1, zelo_force_unlink_feature2),
      KYR_GATE_ROW(F, 2, zelo_update_link_sibling_rank2),
      KYR_GATE_ROW(F, 2, zelo_rename_element2),
      KYR_GATE_ROW(F, 1, zelo_delete_element2),
      KYR_GATE_ROW(F, 3, zelo_chown_element2),
      KYR_GATE_ROW(F, 4, zelo_create_diva_property_desc2),
      KYR_GATE_ROW(F, 1, zelo_get_diva_property_desc2),
      KYR_GATE_ROW(F, 0, zelo_list_diva_property_desc2),
      KYR_GATE_ROW(F, 2, zelo_rename_diva_property_desc2),
      KYR_GATE_ROW(F, 1, zelo_delete_diva_property_desc2),
      KYR_GATE_ROW(F, 2, zelo_chown_diva_property_desc2),
      KYR_GATE_ROW(F, 1, zelo_fetch_all_children_matching_filter_for_ogc_api),
      KYR_GATE_ROW(F, 3, zelo_create_diva_property_value2),
      KYR_GATE_ROW(F, 2, zelo_delete_diva_property_value2),
      KYR_GATE_ROW(F, 3, zelo_update_diva_property_value2),
      KYR_GATE_ROW(F, 1, zelo_list_diva_property_values_by_element2),
      KYR_GATE_ROW(F, 1, zelo_list_diva_property_values_by_property2),
      KYR_GATE_ROW(F, 3, zelo_sort_diva_elements_by),
      KYR_GATE_ROW(F, 2, zelo_get_parent_labels_by_rank),
      KYR_GATE_ROW(F, 3, zelo_set_auto_sorting),
      KYR_GATE_ROW(F, 1, zelo_remove_auto_sorting),
      KYR_GATE_ROW(F, 2, zelo_get_bbox_from_diva2),
      KYR_GATE_ROW(F, 1, zelo_get_geometry_ids_from_diva2),
      KYR_GATE_ROW(F, 3, zelo_create_user2),
      KYR_GATE_ROW(F, 1, zelo_drop_user2),
      KYR_GATE_ROW(F, 2, zelo_drop_user_keep_data2),
      KYR_GATE_ROW(F, 0, zelo_list_users2),
      KYR_GATE_ROW(F, 1, zelo_change_user_password2),
      KYR_GATE_ROW(F, 2, zelo_change_user_password_as_admin2),
      KYR_GATE_ROW(F, 0, zelo_current_user_info),
      KYR_GATE_ROW(F, 1, zelo_create_group2),
      KYR_GATE_ROW(F, 1, zelo_drop_group2),
      KYR_GATE_ROW(F, 0, zelo_list_groups2),
      KYR_GATE_ROW(F, 1, zelo_get_group_by_name2),
      KYR_GATE_ROW(F, 1, zelo_list_users_by_group2),
      KYR_GATE_ROW(F, 1, zelo_list_groups_by_user2),
      KYR_GATE_ROW(F, 2, zelo_add_user_to_group2),
      KYR_GATE_ROW(F, 2, zelo_remove_user_from_group2),
      KYR_GATE_ROW(F, 1, zelo_list_rights_for_feature_class),
      KYR_GATE_ROW(F, 1, zelo_list_rights_for_diva_element),
      KYR_GATE_ROW(F, 1, zelo_list_rights_for_diva_element_property),
      KYR_GATE_ROW(F, 3, zelo_grant_right_for_feature_class),
      KYR_GATE_ROW(F, 3, zelo_grant_right_for_diva_element),
      KYR_GATE_ROW(F, 3, zelo_grant_right_for_diva_element_property),
      KYR_GATE_ROW(F, 2, zelo_remove_right_for_feature_class),
      KYR_GATE_ROW(F, 2, zelo_remove_right_for_diva_element),
      KYR_GATE_ROW(F, 2, zelo_remove_right_for_diva_element_property),
      KYR_GATE_ROW(F, 0, zelo_list_web_access_levels2),
      KYR_GATE_ROW(F, 0, zelo_list_web_users2),
      KYR_GATE_ROW(F, 5, zelo_create_web_user2),
      KYR_GATE_ROW(F, 6, zelo_edit_web_user2),
      KYR_GATE_ROW(F, 1, zelo_drop_web_user2),
      KYR_GATE_ROW(F, 2, zelo_change_webuser_password),
      KYR_GATE_ROW(F, 2, zelo_reset_web_model2),
      KYR_GATE_ROW(F, 5, zelo_create_query_filter2),
      KYR_GATE_ROW(F, 6, zelo_update_query_filter2),
      KYR_GATE_ROW(F, 1, zelo_load_query_filter2),
      KYR_GATE_ROW(F, 0, zelo_list_query_filter_summaries2),
      KYR_GATE_ROW(F, 1, zelo_delete_query_filters2),
      KYR_GATE_ROW(F, 2, zelo_chown_query_filter2),
      KYR_GATE_ROW(F, 2, zelo_transfer_query_filters2),
      KYR_GATE_ROW(F, 2, zelo_filter_feature_list2),
      KYR_GATE_ROW(F, 1, zelo_filter_all_features2),
      KYR_GATE_ROW(F, 1, zelo_get_commit2),
      KYR_GATE_ROW(F, 1, zelo_get_latest_version_for_geometry2),
      KYR_GATE_ROW(F, 2, zelo_edit_commit_message),
      KYR_GATE_ROW(F, 1, zelo_get_level_of_details2),
      KYR_GATE_ROW(F, 2, zelo_create_level_of_detail2),
      KYR_GATE_ROW(F, 2, zelo_delete_level_of_detail2),
      KYR_GATE_ROW(F, 0, zelo_list_all_background_tasks),
      KYR_GATE_ROW(F, 1, zelo_delete_background_task),
      KYR_GATE_ROW(F, 3, zelo_list_columns_for_table2),
      KYR_GATE_ROW(F, 4, zelo_get_column_description2),
      KYR_GATE_ROW(N, 4, zelo_parse_feature_header2),
      KYR_GATE_ROW(N, 7, zelo_parse_gdal_header_with_options2),
      KYR_GATE_ROW(N, 2, zelo_parse_segy_header_with_default_settings),
      KYR_GATE_ROW(N, 3, zelo_parse_segy_header_with_options),
      KYR_GATE_ROW(N, 1, zelo_parse_feature2),
      KYR_GATE_ROW(N, 3, zelo_convert_projection2),
      KYR_GATE_ROW(N, 2, zelo_get_projection_bounds2),
      KYR_GATE_ROW(N, 3, zelo_setup_gdal),
      KYR_GATE_ROW(F, 1, zelo_delete_srs2),
      KYR_GATE_ROW(F, 2, zelo_convert_to_proj4_2),
      KYR_GATE_ROW(F, 1, zelo_has_geometry_hull2),
      KYR_GATE_ROW(F, 1, zelo_get_latest_geojson_hull_geometry2),
      KYR_GATE_ROW(F, 1, zelo_remove_latest_geometry_hull2),
      KYR_GATE_ROW(F, 4, zelo_calculate_concave_hull2),
      KYR_GATE_ROW(F, 1, zelo_upload_latest_geometry_hull2),
      KYR_GATE_ROW(F, 3, zelo_compute_histogram2),
      KYR_GATE_ROW(F, 5, zelo_get_property_values_at_xyz2),
      KYR_GATE_ROW(F, 1, zelo_create_feature2),
      KYR_GATE_ROW(F, 2, zelo_create_feature_from_memory2),
      KYR_GATE_ROW(F, 1, zelo_update_feature2),
      KYR_GATE_ROW(F, 2, zelo_update_feature_from_memory2),
      KYR_GATE_ROW(F, 1, zelo_download_feature2),
      KYR_GATE_ROW(F, 1, zelo_save_feature2),
      KYR_GATE_ROW(N, 7, zelo_convert_file),
      KYR_GATE_ROW(F, 1, zelo_get_feature_attribute_values_of_feature_class2),
      KYR_GATE_ROW(F, 1, zelo_list_versioned_feature_attribute_values_for_feature2),
      KYR_GATE_ROW(F, 1, zelo_list_versioned_feature_attribute_values_for_attribute2),
      KYR_GATE_ROW(F, 3, zelo_update_feature_attribute_value2),
      KYR_GATE_ROW(F, 2, zelo_get_feature_bbox_transformed2),
      KYR_GATE_ROW(F, 2, zelo_get_bbox_for_features_transformed2),
      KYR_GATE_ROW(F, 1, zelo_get_additional_metadata_for_features2),
      KYR_GATE_ROW(F, 1, zelo_get_feature_with_subgeometries2),
      KYR_GATE_ROW(F, 2, zelo_stream_texture_for_tin2),
      KYR_GATE_ROW(F, 2, zelo_stream_texture_update_for_tin2),
      KYR_GATE_ROW(F, 2, zelo_test_download_texture_for_tin2),
      KYR_GATE_ROW(F, 4, zelo_get_profile_for_cross_section),
      KYR_GATE_ROW(F, 5, zelo_copy_feature_selection2),
      KYR_GATE_ROW(F, 4, zelo_cross_section_from_features),
      KYR_GATE_ROW(F, 6, zelo_property_cross_section_from_features),
      KYR_GATE_ROW(F, 5, zelo_horizontal_section_from_features),
      KYR_GATE_ROW(F, 7, zelo_horizontal_property_section_from_features),
      KYR_GATE_ROW(F, 5, zelo_property_sgrid_surface_section),
      KYR_GATE_ROW(F, 4, zelo_borehole_from_feature),
      KYR_GATE_ROW(F, 3, zelo_boreholes_from_feature),
      KYR_GATE_ROW(F, 6, zelo_property_borehole_from_feature),
      KYR_GATE_ROW(F, 6, zelo_sgrid_section),
      KYR_GATE_ROW(F, 5, zelo_many_sgrid_boreholes),
      KYR_GATE_ROW(F, 1, zelo_get_colormap2),
      KYR_GATE_ROW(F, 0, zelo_list_colormaps2),
      KYR_GATE_ROW(F, 1, zelo_drop_colormap2),
      KYR_GATE_ROW(F, 6, zelo_insert_colormap2),
      KYR_GATE_ROW(F, 7, zelo_update_colormap2),
      KYR_GATE_ROW(N, 3, zelo_parse_xml_colormaps2),
      KYR_GATE_ROW(N, 5, zelo_write_xml_colormap2),
      KYR_GATE_ROW(F, 4, zelo_write_property_colors2),
      KYR_GATE_ROW(F, 4, zelo_get_colors_from_idx_pop2),
      KYR_GATE_ROW(F, 6, zelo_write_segy_2d_line2),
      KYR_GATE_ROW(F, 1, zelo_get_dynamic_colorscale2),
      KYR_GATE_ROW(F, 0, zelo_list_dynamic_colorscales2),
      KYR_GATE_ROW(F, 1, zelo_drop_dynamic_colorscale2),
      KYR_GATE_ROW(F, 10, zelo_insert_dynamic_colorscale2),
      KYR_GATE_ROW(F, 11, zelo_update_dynamic_colorscale2),
      KYR_GATE_ROW(N, 3, zelo_kyrr_parse_xml_colormaps_as_scales2),
      KYR_GATE_ROW(N, 7, zelo_write_xml_colorscale2),
      KYR_GATE_ROW(F, 1, zelo_get_color_scheme),
      KYR_GATE_ROW(F, 0, zelo_list_color_scheme),
      KYR_GATE_ROW(F, 1, zelo_delete_color_scheme),
      KYR_GATE_ROW(F, 2, zelo_create_color_scheme),
      KYR_GATE_ROW(F, 3, zelo_update_color_scheme),
      KYR_GATE_ROW(F, 5, zelo_write_feature_for_webcache),
  };
  return table;
}
#undef KYR_GATE_ROW

/// The rows of the exports of another shape: each calls its export with what a careless caller
/// passes it.
const std::map<std::string, std::function<void(const std::string&, void*, Context&)>>& special_rows() {
  // The keys are plain strings that the compiler does not compare with the header. A misspelt key
  // shows up at run time twice: as an export without a row and as a row without its export.
  static const std::map<std::string, std::function<void(const std::string&, void*, Context&)>> table = {
      {"INVALID_ID",
       [](const std::string& name, void* symbol, Context&) {
         // INVALID_ID is data and not a function, so the address found by dlsym is read as a
         // 64-bit integer instead of being called.
         if (*static_cast<const std::int64_t*>(symbol) != INVALID_ID) fault(name, "the data is not the header's");
       }},
      {"kyrr_enable_logging", [](const std::string&, void*, Context&) { kyrr_enable_logging(); }},
      {"kyrr_free_kyr_string", [](const std::string&, void*, Context&) { kyrr_free_kyr_string(nullptr); }},
      {"zelo_free_byte_buffer",
       [](const std::string&, void*, Context&) {
         // The export returns nothing to check, so the row passes when both calls come back, with
         // a zero length and with a length that has no data behind it.
         zelo_free_byte_buffer(nullptr, 0);
         zelo_free_byte_buffer(nullptr, 64);
       }},
      {"kyrr_connect",
       [](const std::string& name, void*, Context& ctx) {
         // A null host, user or password: no client, an error text, and no write through a null
         // error pointer.
         for (int which = 0; which < 3; ++which) {
           // Each round makes just one text null, the host, the user or the password in turn, so
           // each has to be refused on its own. error starts as null in every round; otherwise a
           // text from the round before could pass for a new one.
           char* error = nullptr;
           KyrClient* c = kyrr_connect(which == 0 ? nullptr : "127.0.0.1", 1, which == 1 ? nullptr : "u",
                                       which == 2 ? nullptr : "p", nullptr, &error);
           if (c != nullptr) {
             fault(name, "connected with a null text");
             // An unexpected client is still released after the fault is recorded, so the failing
             // case does not leave a connection behind.
             kyrr_free_kyr_client(c);
           }
           if (error == nullptr) fault(name, "no error text for a null text");
           kyrr_free_kyr_string(error);
           // The same arguments without a place for the error text. The main point is that the
           // call returns at all; a client that comes back is released and recorded as a fault.
           if (KyrClient* d = kyrr_connect(which == 0 ? nullptr : "127.0.0.1", 1, which == 1 ? nullptr : "u",
                                           which == 2 ? nullptr : "p", nullptr, nullptr))
             kyrr_free_kyr_client(d), fault(name, "connected with a null text");
         }
         (void)ctx;
       }},
      {"kyrr_stable_connect",
       [](const std::string& name, void*, Context&) {
         // The same rounds as for kyrr_connect, repeated because the stable client has its own
         // type and its own release function.
         for (int which = 0; which < 3; ++which) {
           char* error = nullptr;
           KyrStableClient* c = kyrr_stable_connect(which == 0 ? nullptr : "127.0.0.1", 1,
                                                    which == 1 ? nullptr : "u", which == 2 ? nullptr : "p",
                                                    nullptr, &error);
           if (c != nullptr) {
             fault(name, "connected with a null text");
             kyrr_free_kyr_stable_client(c);
           }
           if (error == nullptr) fault(name, "no error text for a null text");
           kyrr_free_kyr_string(error);
           if (KyrStableClient* d = kyrr_stable_connect(which == 0 ? nullptr : "127.0.0.1", 1,
                                                        which == 1 ? nullptr : "u", which == 2 ? nullptr : "p",
                                                        nullptr, nullptr))
             kyrr_free_kyr_stable_client(d), fault(name, "connected with a null text");
         }
       }},
      {"kyrr_free_kyr_client",
       [](const std::string&, void*, Context& ctx) {
         // Null, never made, released and of the other kind are all ignored.
         kyrr_free_kyr_client(nullptr);
         kyrr_free_kyr_client(reinterpret_cast<KyrClient*>(ctx.never_made));
         kyrr_free_kyr_client(static_cast<KyrClient*>(ctx.freed_full));
         // The stable client must survive this. Exports are visited in name order, so the zelo_
         // rows come later and still use it; if it were released here, they would report "invalid
         // handle" faults.
         kyrr_free_kyr_client(static_cast<KyrClient*>(ctx.stable));
       }},
      {"kyrr_free_kyr_stable_client",
       [](const std::string&, void*, Context& ctx) {
         kyrr_free_kyr_stable_client(nullptr);
         kyrr_free_kyr_stable_client(reinterpret_cast<KyrStableClient*>(ctx.never_made));
         kyrr_free_kyr_stable_client(static_cast<KyrStableClient*>(ctx.freed_stable));
         // Likewise the full client is still needed by the zelo_ rows that follow.
         kyrr_free_kyr_stable_client(static_cast<KyrStableClient*>(ctx.full));
       }},
      {"kyrr_new_call_group",
       [](const std::string& name, void*, Context&) {
         // The only row that checks for a group; the other call-group rows make their own with
         // this export and release it first, to have a handle that was once real.
         KyrCallGroup* g = kyrr_new_call_group();
         if (g == nullptr) fault(name, "no group");
         kyrr_free_call_group(g);
       }},
      {"kyrr_set_thread_call_group",
       [](const std::string&, void*, Context& ctx) {
         kyrr_set_thread_call_group(nullptr);
         kyrr_set_thread_call_group(reinterpret_cast<KyrCallGroup*>(ctx.never_made));
         KyrCallGroup* g = kyrr_new_call_group();
         kyrr_free_call_group(g);
         // Sets a group that has already been released. The null call comes after it, so that the
         // released group is not the last one set on this thread, where the later rows run.
         kyrr_set_thread_call_group(g);
         kyrr_set_thread_call_group(nullptr);
       }},
      {"kyrr_cancel_call_group",
       [](const std::string&, void*, Context& ctx) {
         kyrr_cancel_call_group(nullptr);
         kyrr_cancel_call_group(reinterpret_cast<KyrCallGroup*>(ctx.never_made));
         KyrCallGroup* g = kyrr_new_call_group();
         kyrr_free_call_group(g);
         // Cancelling after the release: the group no longer exists, and the call has to come back
         // all the same.
         kyrr_cancel_call_group(g);
       }},
      {"kyrr_free_call_group",
       [](const std::string&, void*, Context& ctx) {
         kyrr_free_call_group(nullptr);
         kyrr_free_call_group(reinterpret_cast<KyrCallGroup*>(ctx.never_made));
         KyrCallGroup* g = kyrr_new_call_group();
         kyrr_free_call_group(g);
         // The second release of the same group is the point of this row; it must be ignored like
         // null and a pointer that was never a group.
         kyrr_free_call_group(g);
       }},
  };
  return table;
}

} // namespace

// Reads the library's symbols, opens four clients, releases two of them, runs a row for each
// export, looks for rows without an export, and reports. The returns before the rows run give 2
// for wrong usage and 1 for a failed setup, and they write no report file.
int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: kyr3_api_export_gate <port> <ca file> <user> <password> <report file>\n");
    return 2;
  }
  const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
  Dl_info info{};
  // Asks the loader which file the address of a known export came from, so the symbols are read
  // from the very library this program calls and no path has to be passed in.
  if (dladdr(reinterpret_cast<void*>(&zelo_free_byte_buffer), &info) == 0 || info.dli_fname == nullptr) {
    std::fprintf(stderr, "the library is not found\n");
    return 1;
  }
  const std::set<std::string> exports = exported_symbols(info.dli_fname);
  // exported_symbols answers an unreadable or unexpected file with an empty set. Stopping here
  // gives one clear message instead of a fault for each row of the table.
  if (exports.size() < shapes().size()) {
    std::fprintf(stderr, "%s: only %zu exports read\n", info.dli_fname, exports.size());
    return 1;
  }

  Context ctx;
  char* error = nullptr;
  // All four connections are made before any row runs, because a row may need handles of both
  // kinds. The two to be released are real clients first, so that their handles were valid once.
  ctx.full = kyrr_connect("127.0.0.1", port, argv[3], argv[4], argv[2], &error);
  ctx.stable = kyrr_stable_connect("127.0.0.1", port, argv[3], argv[4], argv[2], &error);
  ctx.freed_full = kyrr_connect("127.0.0.1", port, argv[3], argv[4], argv[2], &error);
  ctx.freed_stable = kyrr_stable_connect("127.0.0.1", port, argv[3], argv[4], argv[2], &error);
  if (!ctx.full || !ctx.stable || !ctx.freed_full || !ctx.freed_stable) {
    std::fprintf(stderr, "connect failed: %s\n", error ? error : "(no text)");
    return 1;
  }
  // The pointers stay in ctx on purpose after the release: they are the "released handle" case of
  // the rows.
  kyrr_free_kyr_client(static_cast<KyrClient*>(ctx.freed_full));
  kyrr_free_kyr_stable_client(static_cast<KyrStableClient*>(ctx.freed_stable));

  // The set is sorted by name, so INVALID_ID and the kyrr_ exports come before the zelo_ ones. The
  // kyrr_ rows must therefore leave both live clients usable.
  for (const std::string& name : exports) {
    // Looks the name up among the libraries already loaded with the program; each row gets the
    // address through this one lookup.
    void* symbol = dlsym(RTLD_DEFAULT, name.c_str());
    if (symbol == nullptr) {
      fault(name, "exported but not found by dlsym");
      continue;
    }
    if (auto s = shapes().find(name); s != shapes().end()) {
      check_shape(name, symbol, s->second, ctx);
    } else if (auto r = special_rows().find(name); r != special_rows().end()) {
      r->second(name, symbol, ctx);
    } else {
      // This is how a newly added export is noticed: it appears in the symbol table, and neither
      // table knows how to call it.
      fault(name, "an export without a row in the gate's table");
    }
  }
  // A row whose export is gone is stale: the table says how to call what the library has.
  for (const auto& [name, shape] : shapes())
    if (!exports.contains(name)) fault(name, "a row without its export");
  // The names in this table are strings only, so nothing but this loop notices when one of these
  // exports disappears or is renamed.
  for (const auto& [name, row] : special_rows())
    if (!exports.contains(name)) fault(name, "a row without its export");

  // Only now, since the rows above use both live clients up to the last export.
  kyrr_free_kyr_client(static_cast<KyrClient*>(ctx.full));
  kyrr_free_kyr_stable_client(static_cast<KyrStableClient*>(ctx.stable));

  std::printf("%zu exports; %zu of %zu arguments given the hostile buffers (%zu buffers were values of the "
              "last argument's type)\n",
              exports.size(), positions_reached, positions_total, values_taken);
  // The file is created even when there are no faults and is then empty, so an empty report means
  // that the run got to its end.
  std::ofstream report(argv[5]);
  for (const std::string& f : faults) {
    report << f << '\n';
    std::fprintf(stderr, "%s\n", f.c_str());
  }
  return faults.empty() ? 0 : 1;
}
