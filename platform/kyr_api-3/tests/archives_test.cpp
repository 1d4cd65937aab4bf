// Object and session archives as files, the one rule for file names from stored names, and the
// connection factory that callers open connections through.

#include "kyr_api-3/archives.h"
#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/fake_network.h"
#include "kyr_api-3/utils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using namespace KYR::ClientUtils;
namespace ex = KYR::exceptions;
namespace fs = std::filesystem;

// Process id and object address make the folder name differ between test processes and between
// objects alive at the same time. The destructor removes the folder with an error code, so a
// failed clean-up does not throw.
struct TempDir {
    fs::path path = fs::temp_directory_path() / ("kyr-archives-" + std::to_string(::getpid()) + "-" +
                                                 std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    TempDir() { fs::create_directories(path); }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// Saves two objects that differ in lock state and in how hard their text is to store, then
// compares the loaded session field by field. The quotes, ampersands and angle brackets in the
// names have a meaning in XML and must come back unchanged.
TEST(ArchiveTest, SessionArchivesKeepEveryFieldThroughAFile) {
    TempDir dir;
    SessionArchive session;
    session.endPointName = "Prod & <Test>";
    session.userName = "ann \"the\" 'modeler'";
    for (int i = 0; i < 2; ++i) {
        ObjectArchivePtr a(new ObjectArchive);
        a->geometryId = 10 + i;
        // Control characters and bytes that are no UTF-8 cannot stand in XML as they are.
        a->featureName = i == 0 ? "w<1>&co" : std::string("w2\x01 \t\r\n\xff end", 12);
        a->featureClassName = "alice.wells";
        a->commitKey = 7;
        // One object is locked and one carries the invalid id, so that the isLocked check below
        // sees both outcomes.
        a->lockKey = i == 0 ? 99 : KYR::kInvalidId;
        a->files = {"w1.SFS", i == 0 ? "w1.SFS.properties" : "line\nfeed\x1b.SFS"};
        a->fileType = 6 + i;
        a->addProperty("depth", "12.5");
        // The explicit length of 8 keeps the text after the zero byte; built from the bare
        // literal, the string would end at "nul". Property names need the same care as values,
        // hence the control character in the name.
        a->addProperty(std::string("no\x02te"), i == 0 ? "tab\there" : std::string("nul\0byte", 8));
        session.objects.push_back(a);
    }
    const std::string path = (dir.path / "sessionarchive.xml").string();
    SaveSessionArchive(session, path);
    EXPECT_FALSE(fs::exists(path + ".partial"));
    auto read = LoadSessionArchive(path);
    EXPECT_EQ(read->endPointName, session.endPointName);
    EXPECT_EQ(read->userName, session.userName);
    // Fatal on a mismatch, because the loop below indexes both lists up to 2.
    ASSERT_EQ(read->objects.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const auto& a = *read->objects[i];
        const auto& b = *session.objects[i];
        EXPECT_EQ(a.geometryId, b.geometryId);
        EXPECT_EQ(a.featureName, b.featureName);
        EXPECT_EQ(a.featureClassName, b.featureClassName);
        EXPECT_EQ(a.commitKey, b.commitKey);
        EXPECT_EQ(a.lockKey, b.lockKey);
        EXPECT_EQ(a.files, b.files);
        EXPECT_EQ(a.fileType, b.fileType);
        EXPECT_EQ(a.properties, b.properties);
        EXPECT_EQ(a.isLocked(), i == 0);
    }
    // An independent reader takes the file as well-formed XML.
    EXPECT_EQ(std::system(("xmllint --noout " + path).c_str()), 0);
    const std::string objectPath = (dir.path / "w1.xml").string();
    SaveObjectArchive(*session.objects[0], objectPath);
    EXPECT_EQ(LoadObjectArchive(objectPath)->lockKey, 99);
    // The file is a valid archive, as the line before shows, but of a single object: the session
    // loader must refuse it rather than return an empty session.
    EXPECT_THROW(LoadSessionArchive(objectPath), ex::KYRInvalidArgument);
}

// A load may end in two ways here: with a KYRRuntimeException, which is accepted for every case,
// or with an archive, which is accepted for entity.xml alone. An exception of another type leaves
// the loop and fails the test.
TEST(ArchiveTest, BrokenOrMissingFilesAreRefused) {
    TempDir dir;
    struct Case {
        const char* name;
        const char* content;  // null: no file
    };
    const Case cases[] = {{"missing.xml", nullptr},
                          {"broken.xml", "<SessionArchive><ObjectArchive"},
                          {"other.xml", "<Something/>"},
                          {"number.xml", "<ObjectArchive lockKey=\"twelve\"/>"},
                          {"entity.xml", "<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><ObjectArchive name=\"&e;\"/>"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir.path / c.name;
        // The temporary stream is closed at the end of this statement, so the content is in the
        // file before the load starts.
        if (c.content) std::ofstream(path) << c.content;
        try {
            auto archive = LoadObjectArchive(path.string());
            // An external entity is never read in.
            EXPECT_EQ(archive->featureName.find("root"), std::string::npos);
            // Reached when the load did not throw, so any other case name fails here.
            EXPECT_STREQ(c.name, "entity.xml");
        } catch (const ex::KYRRuntimeException&) {
        }
    }
}

// Covers separators, names that mean a folder, the empty name and non-ASCII text. In "../up" the
// dots are kept and just the slash is replaced, giving ".._up", which no longer leads to the
// parent folder. The ü of "Grün" is two bytes in UTF-8 and gives two underscores.
TEST(FileNameTest, StoredNamesBecomeNamesInsideTheFolder) {
    const std::pair<std::string, std::string> cases[] = {
        {"w1", "w1"},          {"../up", ".._up"},   {"a/b\\c", "a_b_c"},   {"", "_"},
        {".", "_."},           {"..", "_.."},        {"x y+z@[1]", "x_y+z@[1]"}, {"Grün", "Gr__n"},
        {"C:evil", "C_evil"}};
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(KYR::Utils::SanitizeFileName(name), expected);
    }
}

// The factory is shared by all callers of create, so the test keeps the previous one and puts it
// back at the end. The order matters: first no factory, then one that works, then one that returns
// null.
TEST(ConnectionFactoryTest, ConnectionsComeFromTheInstalledFactory) {
    auto previous = NetworkInterface::setConnectionFactory({});
    EndPointPtr endPoint(new EndPoint("fake", HostPtr(new Host)));
    endPoint->host->user = "admin";
    endPoint->host->password = "admin";
    EXPECT_THROW(NetworkInterface::create(endPoint), ex::NoConnection);
    auto server = FakeServer::create();
    NetworkInterface::setConnectionFactory([server](const EndPointPtr& ep) { return NetworkPtr(new FakeNetwork(server, ep)); });
    auto connection = NetworkInterface::create(endPoint);
    ASSERT_TRUE(connection);
    // Creating a connection does not open it; connect is a separate step, and the admin rights are
    // checked after it.
    EXPECT_FALSE(connection->isConnected());
    connection->connect();
    EXPECT_TRUE(connection->isSuperUserConnection());
    // A factory that returns null is reported like a missing one, so callers of create get an
    // exception instead of a null pointer.
    NetworkInterface::setConnectionFactory([](const EndPointPtr&) { return NetworkPtr(); });
    EXPECT_THROW(NetworkInterface::create(endPoint), ex::NoConnection);
    NetworkInterface::setConnectionFactory(previous);
}

}  // namespace
