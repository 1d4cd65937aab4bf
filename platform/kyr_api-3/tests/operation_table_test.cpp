#include "kyr_api-3/operations.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The names of the virtual operations that the interface header declares.
std::set<std::string> declaredOperations() {
    std::ifstream in(KYR_API3_INTERFACE_HEADER);
    std::stringstream text;
    text << in.rdbuf();
    const std::string source = text.str();
    const auto begin = source.find("class NetworkInterface");
    const auto end = source.find("protected:", begin);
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
        if (name != "NetworkInterface") names.insert(name);
    }
    return names;
}

TEST(OperationTableTest, TableAndInterfaceNameTheSameOperations) {
    const auto declared = declaredOperations();
    ASSERT_FALSE(declared.empty());
    std::set<std::string> listed;
    for (const auto& entry : KYR::ClientUtils::kOperations) {
        EXPECT_TRUE(listed.insert(std::string(entry.name)).second) << "listed twice: " << entry.name;
        EXPECT_FALSE(entry.callers.empty()) << entry.name;
    }
    for (const auto& name : declared) EXPECT_TRUE(listed.contains(name)) << "not in the table: " << name;
    for (const auto& name : listed) EXPECT_TRUE(declared.contains(name)) << "not in the interface: " << name;
}

}  // namespace
