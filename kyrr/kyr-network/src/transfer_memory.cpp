#include "kyr_network/transfer_memory.hpp"

#include <malloc.h>

#include <atomic>

#include "kyr_geometry_stream.pb.h"
#include "kyr_network/message_pool.hpp"
#include "kyr_network/receiving_geometry/receiver.hpp"

namespace kyr_network {

namespace {
std::atomic<int> g_running{0};
} // namespace

void release_transfer_memory() {
  MessagePool<::PointBuffer>::instance().drain();
  MessagePool<::PrimitiveBuffer>::instance().drain();
  receiving_geometry::release_index_arrays();
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

TransferScope::TransferScope() { g_running.fetch_add(1, std::memory_order_relaxed); }

TransferScope::~TransferScope() {
  if (g_running.fetch_sub(1, std::memory_order_acq_rel) == 1) release_transfer_memory();
}

} // namespace kyr_network
