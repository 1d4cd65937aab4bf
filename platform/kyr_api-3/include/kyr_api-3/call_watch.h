#pragma once
// The server calls a thread makes, told to a watch of that thread: a check that a thread which
// must stay responsive (a GUI thread) makes none learns of each by its name.

#include <cstddef>
#include <functional>
#include <string_view>

namespace KYR::ClientUtils::exports {

/// Hears of each export call the thread makes, by the name of its operation, before the call
/// runs (on the thread itself, as ever). Calls that only set a flag of the client and never wait
/// for the server are no server calls and are not told.
using CallWatch = std::function<void(std::string_view operation)>;

/// Tells the export calls of the calling thread to `watch`; an empty one ends the watch.
void setCallWatchOfThisThread(CallWatch watch);

/// The watch of the calling thread, null when it has none.
const CallWatch* callWatchOfThisThread();

/// How many client handles are not freed yet: held by a connection, or by a call that still runs
/// on a handle its connection let go of.
std::size_t handlesInUse();

}  // namespace KYR::ClientUtils::exports
