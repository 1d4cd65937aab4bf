/*
 * Counts the running transfers and gives their pooled memory back when the last one ends. Each
 * TransferScope raises the count while it lives; the destructor that brings it to zero drains the
 * pools and runs the registered functions.
 */
#include "kyr_network/transfer_memory.hpp"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "kyr_geometry_stream.pb.h"
#include "kyr_network/message_pool.hpp"
#include "kyr_network/receiving_geometry/receiver.hpp"

namespace kyr_network {

namespace {
std::atomic<int> g_running{0};

struct Releases {
  std::mutex mutex;
  std::vector<void (*)()> list;
};
Releases& releases() {
  static Releases* r = new Releases; // never destroyed: a transfer may end during exit
  return *r;
}
} // namespace

void add_transfer_memory_release(void (*release)()) {
  auto& r = releases();
  const std::lock_guard lock(r.mutex);
  // A function registered twice is kept once.
  if (std::find(r.list.begin(), r.list.end(), release) == r.list.end()) r.list.push_back(release);
}

void release_transfer_memory() {
  MessagePool<::PointBuffer>::instance().drain();
  MessagePool<::PrimitiveBuffer>::instance().drain();
  EncodedBytesPool::instance().drain();
  receiving_geometry::release_index_arrays();
  {
    auto& r = releases();
    const std::lock_guard lock(r.mutex);
    // Runs with the mutex held, so a release function must not register another one: the mutex is
    // not recursive.
    for (auto* release : r.list) release();
  }
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

TransferScope::TransferScope() { g_running.fetch_add(1, std::memory_order_relaxed); }

TransferScope::~TransferScope() {
  // fetch_sub returns the count before the subtraction, so 1 means that none is left.
  if (g_running.fetch_sub(1, std::memory_order_acq_rel) == 1) release_transfer_memory();
}

} // namespace kyr_network
