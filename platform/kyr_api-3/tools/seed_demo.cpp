// kyr-seed-demo: stores a few demo feature classes with features on a storage server, as the
// logged-in user, through the server connection.
//   KYR_SEED_PASSWORD=<password> kyr-seed-demo --host <host> --port <n> --user <name> [--ca <file>]
// The password comes from the environment, never from the command line.

#include "kyr_api-3/grpc_network.h"

#include <boost/make_shared.hpp>

#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

using namespace KYR::ClientUtils;
using KYR::Geometry::ClientGeometry;
using KYR::Geometry::GeometryTypes;
using KYR::Geometry::Point3;

// Returns 2 for a wrong call, so that a script can tell it from 1, a failure while talking to the
// server.
int usage() {
    std::cerr << "usage: KYR_SEED_PASSWORD=<password> kyr-seed-demo --host <host> --port <n> --user <name> [--ca <file>]\n";
    return 2;
}

// The demo lies in ETRS89 / UTM zone 32N: coordinates in metres, east of 500 km and north of 5600 km.
constexpr const char* kDemoEpsg = "25832";
constexpr double kEast = 500000, kNorth = 5600000;

// Places a point relative to the demo's origin: at(250, 80, -35) becomes 500250, 5600080, -35. The
// height is taken as it is.
Point3 at(double east, double north, double z) { return {kEast + east, kNorth + north, z}; }

// Creates the class first and then adds its one attribute, because AppendObjectProperty needs the
// class that the server returned. Uploads need that returned class too.
FeatureClassDescPtr makeClass(NetworkInterface& con, const KYR::Geometry::SRSPtr& srs, const std::string& name,
                              GeometryTypes type, const std::string& attribute) {
    FeatureClassDetailedDesc def;
    def.name = name;
    def.setGeomtype(type);
    def.setSrs(srs);
    auto cls = con.CreateFeatureClass(def);
    TableAttributeDesc desc;
    desc.name = attribute;
    desc.type = KYR::DataType::Double;
    con.AppendObjectProperty(*cls, desc, "");
    return cls;
}

// Takes the geometry type from the class, so a feature cannot differ from the class it goes into.
FeatureDescPtr upload(NetworkInterface& con, const FeatureClassDesc& cls, const std::string& name,
                      std::vector<Point3> vertices, KYR::Id commit) {
    ClientGeometry g;
    g.name = name;
    g.geometryType = cls.getGeomtype();
    g.vertices = std::move(vertices);
    return con.UploadNewFeature(g, cls, commit, false);
}

}  // namespace

int main(int argc, char** argv) {
    auto host = boost::make_shared<Host>();
    // Options come in pairs: the index stands on the name and is moved on to the value. A name at
    // the end without a value, or an unknown name, leads to the usage text.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc) return usage();
        const std::string value = argv[++i];
        if (arg == "--host") host->host = value;
        else if (arg == "--port") host->port = static_cast<std::uint16_t>(std::strtoul(value.c_str(), nullptr, 10));
        else if (arg == "--user") host->user = value;
        else if (arg == "--ca") host->certificatePath = value;
        else return usage();
    }
    const char* password = std::getenv("KYR_SEED_PASSWORD");
    // strtoul gives 0 for a text without a number, so such a port is refused here just like one
    // that was not given.
    if (host->host.empty() || host->port == 0 || host->user.empty() || password == nullptr) return usage();
    host->password = password;
    try {
        NetworkPtr con = GrpcNetwork::create(boost::make_shared<EndPoint>("demo", host));
        con->connect();
        // The server's entry of the demo's SRS, found by its EPSG code.
        const auto registered = con->ListAllSRS();
        const auto entry = registered ? registered->getByCodeAndCodeType("EPSG", kDemoEpsg) : nullptr;
        // Stops before the commit is begun, so a server without this SRS gets no demo data.
        if (!entry) throw std::runtime_error(std::string("the server has no SRS EPSG:") + kDemoEpsg);
        const auto srs = KYR::Geometry::SRS::FromKYRSRSID(entry->getId());
        // All features are uploaded under this one commit.
        const KYR::Id commit = con->BeginCommit("demo data");
        auto wells = makeClass(*con, srs, "boreholes", GeometryTypes::PointSet, "depth");
        // A braced list is evaluated from left to right, so the uploads run in the order written
        // and the links below get the same order.
        const std::vector<FeatureDescPtr> boreholes{
            upload(*con, *wells, "BH-01", {at(0, 0, 0), at(0, 0, -120)}, commit),
            upload(*con, *wells, "BH-02", {at(250, 80, 0), at(250, 80, -95)}, commit),
            upload(*con, *wells, "BH-03", {at(410, -60, 0), at(410, -60, -140)}, commit)};
        // The horizons have their vertices at the map positions of the boreholes, at depths the
        // boreholes reach: BH-02 goes down to -95 and meets the top at -35 and the base at -80.
        auto horizons = makeClass(*con, srs, "horizons", GeometryTypes::MultiLine, "age");
        upload(*con, *horizons, "top chalk", {at(0, 0, -40), at(250, 80, -35), at(410, -60, -52)}, commit);
        upload(*con, *horizons, "base chalk", {at(0, 0, -90), at(250, 80, -80), at(410, -60, -101)}, commit);
        auto faults = makeClass(*con, srs, "faults", GeometryTypes::MultiLine, "throw");
        upload(*con, *faults, "F1", {at(100, -200, 0), at(120, 300, -150)}, commit);
        // A model: the field with its boreholes.
        Element field;
        field.name = "North field";
        const auto element = con->CreateElement(field, true);
        // The element's own link gets 0 as its first argument; the boreholes pass the id of this
        // link there and so hang below the field.
        const auto top = con->CreateLinkAdjacency(0, element->getId(), LinkTargetType::Element, KYR::kInvalidId, 0);
        // Numbers the boreholes 0, 1, 2 in the order of their upload.
        int rank = 0;
        for (const auto& borehole : boreholes) {
            con->CreateLinkAdjacency(top->getLinkId(), borehole->getGeometryId(), LinkTargetType::Feature, KYR::kInvalidId,
                                     rank++);
        }
        // Reached only when no call has thrown. The counts are fixed text and must change with the
        // uploads above: three boreholes, two horizons and one fault.
        std::cout << "kyr-seed-demo: stored 3 feature classes with 6 features and one model for " << host->user << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "kyr-seed-demo: " << e.what() << "\n";
        return 1;
    }
}
