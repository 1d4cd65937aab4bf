#pragma once
// The in-memory server the class windows' tests start from, and the main window connected to it.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/main_window/main_window.h"

#include "class_table_support.h"

#include "kyr_api-3/fake_network.h"

#include <memory>
#include <string>
#include <vector>

namespace KYR::ClientGUI::testing {

/// Puts on `server` the user "alice" (password "secret") as a member of `groups`, the SRS
/// "WGS 84" (EPSG 4326) and alice's class "seed"; returns the SRS's id.
inline KYR::Id seedAliceWithClass(ClientUtils::FakeServer& server, const std::vector<std::string>& groups = {}) {
    server.addUser("alice", "secret");
    for (const auto& group : groups) server.addGroup(group, {"alice"});
    auto alice = server.connection("alice", "secret");
    alice->connect();
    Geometry::SRSItemDesc wgs;
    wgs.name = "WGS 84";
    wgs.codeType = "EPSG";
    wgs.codeValue = "4326";
    wgs.wkt = "GEOGCS[\"WGS 84\"]";
    const KYR::Id wgsId = alice->InsertSRS(wgs)->id;
    ClientUtils::FeatureClassDetailedDesc seed;
    seed.name = "seed";
    seed.owner = alice->GetOwners()->front();
    alice->CreateFeatureClass(seed);
    return wgsId;
}

/// Makes the catalog's connections over `server` (the factory before goes to `previous`), opens
/// a main window of 1200 x 800 as the catalog's main widget and connects it as alice; true once
/// it lists the classes.
inline bool openWindowAsAlice(const ClientUtils::FakeServerPtr& server, ClientUtils::NetworkInterface::ConnectionFactory& previous,
                              std::unique_ptr<QtClientMainWindow>& window) {
    previous = ClientUtils::NetworkInterface::setConnectionFactory([s = server](const ClientUtils::EndPointPtr& endPoint) {
        return ClientUtils::NetworkPtr(new ClientUtils::FakeNetwork(s, endPoint));
    });
    window = std::make_unique<QtClientMainWindow>();
    window->resize(1200, 800);
    Catalog::getInstance()->setMainWidget(window.get());
    return connectAndWaitForClasses(*window, QStringLiteral("alice"), QStringLiteral("secret"));
}

}  // namespace KYR::ClientGUI::testing
