#pragma once
// The behaviour every implementation of NetworkInterface must show, written once against the
// interface. An implementation joins by adding a target to the instantiation list.

#include "kyr_api-3/network_interface.h"

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace kyr_api3_conformance {

struct Target {
    std::string name;
    /// A fresh server (nothing stored but the super user) and a connected super-user connection to it.
    std::function<KYR::ClientUtils::NetworkPtr()> freshAdminConnection;
    /// Cases this target does not run yet, by case name, with the reason.
    std::map<std::string, std::string> gaps;
};

inline void PrintTo(const Target& target, std::ostream* out) { *out << target.name; }

/// The connection over the exported interface of kyr3_api, talking TLS to an in-process
/// stand-in server that knows only its super user.
Target grpcTarget();

/// The connection of `grpcTarget`, to a fresh stand-in started with these further program
/// arguments (for example a read delay on one method).
KYR::ClientUtils::NetworkPtr freshAdminConnection(const std::vector<std::string>& serverArguments);

/// `freshAdminConnection` with the held calls let go before the connection logs in, for a stand-in
/// that holds calls of the logon itself (`holdCallsAgain` holds them again).
KYR::ClientUtils::NetworkPtr freshAdminConnectionReleased(const std::vector<std::string>& serverArguments);

/// Lets the calls that the stand-in of the last `freshAdminConnection` holds (its "--hold"
/// argument) answer, and those that come later answer at once.
void releaseHeldCalls();

/// Holds the later calls of the methods the stand-in of the last `freshAdminConnection` holds
/// again, until the next `releaseHeldCalls`; returns after a moment in which the stand-in takes it in.
void holdCallsAgain();

/// Stops the stand-in of the last `freshAdminConnection` (SIGSTOP): a server that answers
/// nothing, not even the transport's pings, so that a call open on it times out on the client's
/// bound. `resumeServer` lets it go on; the stand-in is resumed before it is stopped for good.
void stopServer();
void resumeServer();

}  // namespace kyr_api3_conformance
