#pragma once
// The state of the in-memory server.

#include "kyr_api-3/fake_network.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace KYR::ClientUtils {

struct UserRec {
    User user;
    std::string password;
    std::set<Id> groups;
};

struct ClassRec {
    FeatureClassDetailedDesc desc;
    std::map<Id, int> rights;  // owner id -> access level
};

struct FeatureRec {
    FeatureDesc desc;
    Record values;  // object property values by property name
};

struct FakeServer::State {
    Id nextId = 1;
    std::int64_t clockMs = 1'700'000'000'000;
    std::map<std::string, std::string> logins;  // accepted logins that are no KYR users
    std::map<Id, UserRec> users;
    std::map<Id, Group> groups;
    std::map<Id, ClassRec> classes;
    std::map<Id, FeatureRec> features;  // by geometry id
    std::map<Id, LockInfo> locks;
    std::vector<CommitDesc> commits;    // oldest first
    std::map<Id, std::vector<CommitVersion>> commitVersions;
    std::map<Id, Geometry::SRSItemDesc> srs;
    std::map<Id, ColorScheme> schemes;
    std::map<Id, ColorMap> colorMaps;
    std::map<Id, DynamicColorScale> scales;
    std::map<Id, QueryFilter> filters;
    std::map<Id, Element> elements;
    std::map<Id, LinkAdjacency> links;

    Id newId() { return nextId++; }
    std::int64_t now() { return clockMs += 1000; }
};

}  // namespace KYR::ClientUtils
