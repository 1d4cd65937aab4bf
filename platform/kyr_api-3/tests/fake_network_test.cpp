#include "kyr_api-3/fake_network.h"
#include "kyr_api-3/utils.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace KYR::ClientUtils;
namespace ex = KYR::exceptions;
using namespace std::chrono_literals;

struct FakeNetworkFixture : ::testing::Test {
    void SetUp() override {
        server = FakeServer::create();
        con = server->connection("admin", "admin");
        con->connect();
    }
    FakeServerPtr server;
    boost::shared_ptr<FakeNetwork> con;
};

TEST_F(FakeNetworkFixture, InjectedFailuresThrowTheChosenKindThenStop) {
    server->failNextWith<ex::NoConnection>("ListFeatureClasses", "server gone", 2);
    for (int i = 0; i < 2; ++i) {
        try {
            con->ListFeatureClasses();
            ADD_FAILURE() << "no failure";
        } catch (const ex::NoConnection& error) {
            EXPECT_STREQ(error.what(), "server gone");
        }
    }
    EXPECT_NO_THROW(con->ListFeatureClasses());
    EXPECT_EQ(server->callCount("ListFeatureClasses"), 3);

    // failures queue up in order and reach forks too
    server->failNextWith<ex::GeometryIsLocked>("DeleteFeatureClass", "locked");
    server->failNext("DeleteFeatureClass", [] { throw std::runtime_error("plain"); });
    auto fork = con->fork();
    FeatureClassDesc nothing;
    EXPECT_THROW(fork->DeleteFeatureClass(nothing), ex::GeometryIsLocked);
    EXPECT_THROW(fork->DeleteFeatureClass(nothing), std::runtime_error);
    EXPECT_THROW(fork->DeleteFeatureClass(nothing), ex::KYRNotFound);  // the real answer again

    server->failNextWith<ex::KYRRuntimeException>("connect", "refused");
    auto other = server->connection("admin", "admin");
    EXPECT_THROW(other->connect(), ex::KYRRuntimeException);
    EXPECT_FALSE(other->isConnected());
    server->clearFaults();
}

TEST_F(FakeNetworkFixture, BlockedCallsWaitUntilReleased) {
    server->block("ListAllSRS");
    auto worker = std::async(std::launch::async, [fork = con->fork()] { return fork->ListAllSRS(); });
    ASSERT_TRUE(server->waitUntilBlocked("ListAllSRS", 1, 5s));
    EXPECT_EQ(worker.wait_for(50ms), std::future_status::timeout);
    EXPECT_NO_THROW(con->ListColorSchemes());  // other operations go on
    server->release("ListAllSRS");
    EXPECT_TRUE(worker.get());
}

TEST_F(FakeNetworkFixture, DelayedCallsTakeAtLeastTheDelay) {
    server->setDelay("GetOwners", 80ms);
    const auto start = std::chrono::steady_clock::now();
    con->GetOwners();
    EXPECT_GE(std::chrono::steady_clock::now() - start, 80ms);
    server->clearFaults();
}

TEST_F(FakeNetworkFixture, LoginsThatAreNoKyrUsers) {
    server->addLogin("guest", "guest");
    auto guest = server->connection("guest", "guest");
    guest->connect();
    EXPECT_FALSE(guest->getCurrentKYRUser());
    EXPECT_FALSE(guest->isSuperUserConnection());
    EXPECT_TRUE(guest->GetOwners()->empty());
    FeatureClassDetailedDesc def;
    def.name = "x";
    EXPECT_THROW(guest->CreateFeatureClass(def), ex::InvalidUserAccount);
}

TEST_F(FakeNetworkFixture, ConcurrentConnectionsShareOneState) {
    FeatureClassDetailedDesc def;
    def.name = "points";
    auto cls = con->CreateFeatureClass(def);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t, fork = con->fork()] {
            for (int i = 0; i < 25; ++i) {
                KYR::Geometry::ClientGeometry g;
                g.name = "p" + std::to_string(t) + "_" + std::to_string(i);
                fork->UploadNewFeature(g, *cls, KYR::kInvalidId, false);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(con->ListAllFeatures(*cls)->size(), 100u);
    EXPECT_EQ(con->ListCommits()->size(), 100u);
}

// A connection that offers nothing beyond the connection itself.
class BareConnection : public NetworkInterface {
public:
    void connect() override {}
    void disconnect() override {}
    bool isConnected() const override { return true; }
    NetworkPtr fork() override { return NetworkPtr(new BareConnection); }
    NetworkPtr reconnect(const std::string&, const std::string&) override { return fork(); }
    bool isSuperUserConnection() override { return false; }
    UserPtr getCurrentKYRUser() override { return {}; }
    std::string getUserName() const override { return {}; }
    std::string getEndPointName() const override { return {}; }
    EndPointPtr getEndPoint() const override { return {}; }
    int GetBackendType() override { return 0; }
    KYRVersionPtr GetStorageVersion() override { return {}; }
};

TEST_F(FakeNetworkFixture, OperationsItDoesNotOfferSaySo) {
    BareConnection bare;
    try {
        bare.ExecuteScript("select 1");
        ADD_FAILURE() << "no failure";
    } catch (const ex::KYRRuntimeException& error) {
        EXPECT_STREQ(error.what(), "ExecuteScript is not available on this connection.");
    }
    EXPECT_THROW(bare.ListAllTablesEx(), ex::KYRRuntimeException);
    EXPECT_THROW(con->getGRPCAccess(), ex::BadCast);
}

TEST(FakeNetworkHelpersTest, CheckPointerAndNextFreeName) {
    boost::shared_ptr<int> none;
    EXPECT_FALSE(KYR::Utils::checkPointer(none, "", true));
    try {
        KYR::Utils::checkPointer(none);
        ADD_FAILURE();
    } catch (const ex::KYRRuntimeException& e) {
        EXPECT_STREQ(e.what(), "invalid pointer");
    }
    EXPECT_THROW(KYR::Utils::checkPointer(none, "custom"), ex::KYRRuntimeException);
    EXPECT_TRUE(KYR::Utils::checkPointer(boost::shared_ptr<int>(new int(1))));

    std::set<std::string, KYR::Utils::UpperCaseCompare> taken{"copy", "COPY_1"};
    EXPECT_EQ(nextFreeName("copy", "", taken), "copy_2");
    EXPECT_EQ(nextFreeName("other", ".csv", taken), "other.csv");
}

TEST(FakeNetworkHelpersTest, GdalSetupRunsOncePerProcessAndReportsFailures) {
    int calls = 0;
    NetworkInterface::setGdalSetupHandler([&](const std::string&, const std::string&, const std::string&) {
        if (++calls == 1) throw std::runtime_error("no data");
    });
    EXPECT_THROW(NetworkInterface::SetupGdal("", "", ""), ex::KYRRuntimeException);
    NetworkInterface::SetupGdal("", "", "");
    NetworkInterface::SetupGdal("", "", "");
    EXPECT_EQ(calls, 2);
    NetworkInterface::setGdalSetupHandler({});
}

}  // namespace
