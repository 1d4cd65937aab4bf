/*
 * Keeps byte records in a first-in, first-out queue that lives in a temporary file and falls back
 * to memory when the file cannot be used, and converts part types to and from bytes. A file record
 * is an 8-byte length followed by that many bytes, at explicit offsets. Once a file write fails,
 * later records go to memory up to a limit, so the records in the file are the older ones and are
 * taken first. The part_weight functions estimate the memory a decoded part occupies.
 */
#include "kyr_network/receiving_geometry/part_channel.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "kyr_geometry_stream.pb.h"

#include "kyr_network/receiving_geometry/receiver.hpp"

namespace kyr_network::receiving_geometry {

namespace {
// pwrite may write less than asked, so the loop goes on from where it stopped. On false, some of
// the bytes may already be in the file.
bool write_all(int fd, const char* data, std::size_t size, std::uint64_t at) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(at));
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
    at += static_cast<std::uint64_t>(n);
  }
  return true;
}

bool read_all(int fd, char* data, std::size_t size, std::uint64_t at) {
  while (size > 0) {
    const ssize_t n = ::pread(fd, data, size, static_cast<off_t>(at));
    // Zero means the end of the file: a record cut short fails here instead of looping forever.
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
    at += static_cast<std::uint64_t>(n);
  }
  return true;
}

// The bookkeeping of a message object beside its elements.
constexpr std::size_t kMessageOverhead = 128;
} // namespace

bool SpillFile::append(std::string bytes) {
  if (!failed_ && file_ == nullptr) {
    file_ = std::tmpfile(); // removed by the system when closed
    failed_ = file_ == nullptr;
  }
  // A record may go to the file only while none waits in memory, or take would return it ahead of
  // older ones.
  if (!failed_ && (!memory_ || memory_->records.empty())) {
    const std::uint64_t size = bytes.size();
    char head[sizeof size];
    std::memcpy(head, &size, sizeof size);
    const int fd = ::fileno(file_);
    if (write_all(fd, head, sizeof head, write_at_) &&
        write_all(fd, bytes.data(), bytes.size(), write_at_ + sizeof head)) {
      // Moves only after both writes succeeded. Records of 5 and 3 bytes take write_at_ from 0 to
      // 13 and then to 24.
      write_at_ += sizeof head + bytes.size();
      ++count_;
      return true;
    }
    failed_ = true; // a part written of this record lies past the end that counts
  }
  if (!memory_) memory_ = std::make_unique<Memory>();
  Memory& m = *memory_;
  // Subtracting the smaller of the two keeps the unsigned room from wrapping. With a limit of 100
  // and 90 bytes held, a record of 10 fits and one of 11 is refused, leaving the queue as it was.
  if (bytes.size() > m.limit - std::min(m.limit, m.bytes)) return false;
  m.bytes += bytes.size();
  m.records.push_back(std::move(bytes));
  ++count_;
  return true;
}

bool SpillFile::take(std::string& bytes) {
  if (count_ == 0) return false;
  if (read_at_ < write_at_) {
    const int fd = ::fileno(file_);
    std::uint64_t size = 0;
    char head[sizeof size];
    if (!read_all(fd, head, sizeof head, read_at_)) return false;
    std::memcpy(&size, head, sizeof size);
    // The stored length must fit in what is left before write_at_, so that a bad length cannot
    // cause a huge resize.
    if (size > write_at_ - read_at_ - sizeof head) return false;
    bytes.resize(static_cast<std::size_t>(size));
    if (!read_all(fd, bytes.data(), bytes.size(), read_at_ + sizeof head)) return false;
    read_at_ += sizeof head + size;
  } else {
    if (!memory_ || memory_->records.empty()) return false;
    bytes = std::move(memory_->records.front());
    memory_->bytes -= bytes.size();
    memory_->records.pop_front();
  }
  // Taking the last record resets both offsets, so the file starts again at 0 instead of growing
  // for as long as parts pass through.
  if (--count_ == 0) clear();
  return true;
}

void SpillFile::clear() {
  count_ = 0;
  if (memory_) {
    memory_->records.clear();
    memory_->bytes = 0;
  }
  // The file is emptied but stays open for the next append.
  if (file_ != nullptr && write_at_ != 0) (void)::ftruncate(::fileno(file_), 0);
  read_at_ = write_at_ = 0;
}

// WEIGHT is an expression over the parameter named message, so that name must stay. Repeated
// message fields are weighed with a pointer per element besides the element itself.
#define KYR_PROTO_PART_CODEC(M, WEIGHT)                                                            \
  std::size_t part_weight(const M& message) { return kMessageOverhead + (WEIGHT); }               \
  void part_encode(const M& message, std::string& out) { message.AppendToString(&out); }          \
  bool part_decode(const std::string& bytes, M& message) { return message.ParseFromString(bytes); }

KYR_PROTO_PART_CODEC(::PointBuffer,
                     static_cast<std::size_t>(message.points_size()) * (sizeof(::Point) + sizeof(void*)))
KYR_PROTO_PART_CODEC(::PropertyBuffer, message.ByteSizeLong())
KYR_PROTO_PART_CODEC(::FlagsBuffer, message.flag_data().size())
KYR_PROTO_PART_CODEC(::ElevationBuffer, message.ByteSizeLong())
KYR_PROTO_PART_CODEC(::SplitNodeBuffer,
                     static_cast<std::size_t>(message.split_nodes_size()) *
                         (sizeof(::FullSplitNode) + sizeof(::Point) + sizeof(void*)))
KYR_PROTO_PART_CODEC(::CellFaceBuffer,
                     static_cast<std::size_t>(message.cell_faces_size()) * (sizeof(::CellFace) + sizeof(void*)))
#undef KYR_PROTO_PART_CODEC

std::size_t part_weight(const ReceivedPrimitives& p) {
  return kMessageOverhead + p.indices.size() * sizeof(std::uint64_t) + p.counts.size() * sizeof(std::uint32_t);
}

void part_encode(const ReceivedPrimitives& p, std::string& out) {
  // The three sizes come first so that decoding can split the rest. Six indices and no counts give
  // 24 + 48 = 72 bytes, in the machine's own byte order.
  const std::uint64_t head[3] = {p.count, p.indices.size(), p.counts.size()};
  out.append(reinterpret_cast<const char*>(head), sizeof head);
  out.append(reinterpret_cast<const char*>(p.indices.data()), p.indices.size() * sizeof(std::uint64_t));
  out.append(reinterpret_cast<const char*>(p.counts.data()), p.counts.size() * sizeof(std::uint32_t));
}

bool part_decode(const std::string& bytes, ReceivedPrimitives& p) {
  std::uint64_t head[3];
  if (bytes.size() < sizeof head) return false;
  std::memcpy(head, bytes.data(), sizeof head);
  // Each size is bounded by the bytes at hand before the multiplication, so the sum cannot wrap
  // and match by accident. p is untouched when this fails.
  if (head[1] > bytes.size() / sizeof(std::uint64_t) || head[2] > bytes.size() / sizeof(std::uint32_t) ||
      sizeof head + head[1] * sizeof(std::uint64_t) + head[2] * sizeof(std::uint32_t) != bytes.size()) {
    return false;
  }
  p.count = static_cast<std::size_t>(head[0]);
  p.indices.resize(static_cast<std::size_t>(head[1]));
  p.counts.resize(static_cast<std::size_t>(head[2]));
  const char* at = bytes.data() + sizeof head;
  // An empty vector may have a null data pointer, which memcpy must not be given.
  if (!p.indices.empty()) std::memcpy(p.indices.data(), at, p.indices.size() * sizeof(std::uint64_t));
  at += p.indices.size() * sizeof(std::uint64_t);
  if (!p.counts.empty()) std::memcpy(p.counts.data(), at, p.counts.size() * sizeof(std::uint32_t));
  return true;
}

} // namespace kyr_network::receiving_geometry
