#include "kyr_api-3/operations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The names of the virtual and static operations that a class of a header declares before its
// protected part (or its end).
std::set<std::string> declaredOperations(const char* header, const std::string& className) {
    std::ifstream in(header);
    std::stringstream text;
    text << in.rdbuf();
    const std::string source = text.str();
    const auto begin = source.find("class " + className + " ");
    if (begin == std::string::npos) return {};
    const auto end = std::min(source.find("protected:", begin), source.find("\n};", begin));
    const std::string body = source.substr(begin, end - begin);
    std::set<std::string> names;
    // Each "virtual" or "static" starts a declaration; its name is the identifier right before the
    // first "(".
    std::vector<std::size_t> starts;
    for (const char* word : {"virtual ", "static "}) {
        for (auto at = body.find(word); at != std::string::npos; at = body.find(word, at + 1)) starts.push_back(at);
    }
    for (const auto at : starts) {
        const auto paren = body.find('(', at);
        auto end = paren;
        while (end > at && body[end - 1] == ' ') --end;
        auto start = end;
        while (start > at && (std::isalnum(static_cast<unsigned char>(body[start - 1])) || body[start - 1] == '_')) --start;
        const std::string name = body.substr(start, end - start);
        if (name != className && name != "~" + className && !name.empty()) names.insert(name);
    }
    return names;
}

TEST(OperationTableTest, TableAndInterfaceNameTheSameOperations) {
    auto declared = declaredOperations(KYR_API3_INTERFACE_HEADER, "NetworkInterface");
    ASSERT_FALSE(declared.empty());
    const auto grpc = declaredOperations(KYR_API3_GRPC_HEADER, "GRPCAccess");
    ASSERT_TRUE(grpc.contains("ImportColorMap"));
    declared.insert(grpc.begin(), grpc.end());
    const auto files = declaredOperations(KYR_API3_SERIALIZER_HEADER, "Serializer");
    ASSERT_TRUE(files.contains("TestInsertIsValid"));
    declared.insert(files.begin(), files.end());
    std::set<std::string> listed;
    for (const auto& entry : KYR::ClientUtils::kOperations) {
        EXPECT_TRUE(listed.insert(std::string(entry.name)).second) << "listed twice: " << entry.name;
        EXPECT_FALSE(entry.callers.empty()) << entry.name;
    }
    for (const auto& name : declared) EXPECT_TRUE(listed.contains(name)) << "not in the table: " << name;
    for (const auto& name : listed) EXPECT_TRUE(declared.contains(name)) << "not in the interface: " << name;
}

// The GUI's calls on its connections, held against the table. A call counts when its receiver is
// one of the names the GUI gives its connections (variables, members and the catalog's and
// window's getters); every such call must name an operation of the table. The operations the GUI
// calls anywhere, by any receiver, are listed with those it does not call yet.
TEST(OperationTableTest, OperationsTheGuiSourcesCallAreInTheTable) {
    std::set<std::string> listed;
    for (const auto& entry : KYR::ClientUtils::kOperations) listed.emplace(entry.name);

    const std::regex connectionCall(
        R"(\b(connection|con|admin|adminConnection|m_connection|m_adminConnection|m_mainConnection|)"
        R"(m_threadConnection|fork|forked|getMainConnection\(\)|getThreadConnection\(\)|getAdminConnection\(\)|)"
        R"(GetNetworkAccess\(\)|GetConnection\(\)|GetAdminConnection\(\))\s*->\s*(\w+)\s*\()");
    const std::regex anyCall(R"((->|\.|::)\s*(\w+)\s*\()");
    std::map<std::string, std::set<std::string>> unlisted;  // name -> files
    std::set<std::string> called;
    std::size_t files = 0;
    const std::filesystem::path root(KYR_SOURCE_DIR);
    for (const auto& dir : {root / "gui" / "src", root / "gui" / "include" / "kyr_gui", root / "desktop" / "src"}) {
        ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
            const auto ext = entry.path().extension();
            if (ext != ".cpp" && ext != ".h") continue;
            ++files;
            const std::string source = readAll(entry.path());
            for (std::sregex_iterator it(source.begin(), source.end(), connectionCall), end; it != end; ++it) {
                const std::string name = (*it)[2];
                // getGRPCAccess is the accessor of the server connection behind a connection, not an operation.
                if (!listed.contains(name) && name != "getGRPCAccess") unlisted[name].insert(entry.path().filename().string());
            }
            for (std::sregex_iterator it(source.begin(), source.end(), anyCall), end; it != end; ++it) {
                const std::string name = (*it)[2];
                if (listed.contains(name)) called.insert(name);
            }
        }
    }
    ASSERT_GT(files, 0u);
    for (const auto& [name, where] : unlisted) {
        std::string names;
        for (const auto& file : where) names += " " + file;
        ADD_FAILURE() << "the GUI calls " << name << " on a connection, which the table does not list (in" << names
                      << ")";
    }
    // The scan finds the calls the main window makes from its first start.
    EXPECT_TRUE(called.contains("ListFeatureClassesDetailed"));
    EXPECT_TRUE(called.contains("ListAllSRS"));
    std::string notYet;
    for (const auto& name : listed)
        if (!called.contains(name)) notYet += " " + name;
    std::cout << "The GUI sources call " << called.size() << " of " << listed.size()
              << " operations; not called yet:" << notYet << "\n";
}

}  // namespace
