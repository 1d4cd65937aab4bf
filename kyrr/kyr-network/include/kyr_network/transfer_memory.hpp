#pragma once
// The memory that uploads and downloads leave behind. Between transfers the process keeps buffer
// messages and index arrays for reuse, and the heap keeps the pages of what a transfer freed
// (hundreds of megabytes after a large model). Each transfer holds a TransferScope; when the last
// one of the process ends, the kept buffers are freed and the heap's free pages are handed back
// to the system, so the program returns to its size before the transfer.

namespace kyr_network {

/// Frees the buffers kept for reuse between transfers and hands the heap's free pages back to
/// the system. Transfers running meanwhile stay correct (they allocate afresh).
void release_transfer_memory();

/// Adds `release` to what release_transfer_memory() frees before handing the pages back: memory
/// kept by modules that transfers use and this one does not know (the writers' tile lists). A
/// release added twice runs once.
void add_transfer_memory_release(void (*release)());

/// One running transfer; the end of the last one calls release_transfer_memory().
class TransferScope {
public:
  TransferScope();
  ~TransferScope();
  TransferScope(const TransferScope&) = delete;
  TransferScope& operator=(const TransferScope&) = delete;
};

} // namespace kyr_network
