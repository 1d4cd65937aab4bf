#pragma once
// The fixture of the colour tests: a fake server with an admin connection, wired into the catalog
// as a test needs it, and the message of what a call throws.

#include "kyr_gui/catalog.h"
#include "kyr_gui/task.h"

#include "support.h"

#include "kyr_api-3/fake_network.h"

#include <exception>
#include <string>

namespace KYR::ClientGUI::testing {

template <typename F>
std::string thrownMessage(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<nothing thrown>";
}

struct ColorServer {
    /// What the catalog gets of the connection.
    enum Wiring : int {
        Alone = 0,              ///< nothing: the test hands the connection over itself
        Catalogued = 1,         ///< the catalog's connection
        AccessLevels = 2,       ///< ... and the access levels of the server
        ThreadConnection = 4,   ///< ... and a connection of its own for background jobs
    };

    ClientUtils::FakeServerPtr server = ClientUtils::FakeServer::create();
    boost::shared_ptr<ClientUtils::FakeNetwork> admin = server->connection("admin", "admin");
    int wiring;

    explicit ColorServer(int wiring) : wiring(wiring) {
        admin->connect();
        if (!(wiring & Catalogued)) return;
        auto* catalog = Catalog::getInstance();
        catalog->setConnection(admin);
        if (wiring & ThreadConnection) catalog->setThreadConnection(admin->fork());
        if (wiring & AccessLevels) catalog->setAccessLevels(admin->ListAccessLevels());
    }
    ~ColorServer() {
        if (!(wiring & Catalogued)) return;
        // Background jobs end before their connections go.
        if (wiring & ThreadConnection) waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; });
        Catalog::getInstance()->dropConnections();
    }
    ColorServer(const ColorServer&) = delete;
    ColorServer& operator=(const ColorServer&) = delete;
};

}  // namespace KYR::ClientGUI::testing
