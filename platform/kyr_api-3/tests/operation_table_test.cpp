#include "kyr_api-3/operations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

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

}  // namespace
