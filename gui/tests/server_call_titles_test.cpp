// The titles of waits for server calls: what the call does, in the words of the window.

#include "kyr_gui/frame/call_titles.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

namespace {

using KYR::ClientGUI::serverCallTitle;

TEST(ServerCallTitlesTest, ACallIsTitledByWhatItDoesNeverByItsName) {
    const struct {
        const char* operation;
        const char* title;
    } cases[] = {
        {"GetAllKYRUsers", "Reading the users"},
        {"GetFeatureDescByGeomId", "Reading the feature"},
        {"ListAllTablesEx", "Reading the data tables"},
        {"ShowCommit", "Reading the commit details"},
        {"GetStorageVersion", "Reading from KYR Storage"},
        {"listAccessRightsOfFeatureClass", "Reading from KYR Storage"},
        {"CreateDiVaPropertyDesc", "Saving to KYR Storage"},
        {"grantAccessRightOnFeatureClass", "Saving to KYR Storage"},
        {"ProtectFeatureClass", "Saving to KYR Storage"},
        {"DropLinkAdjacency", "Deleting in KYR Storage"},
        {"revokeAccessRightFromElement", "Deleting in KYR Storage"},
        {"connect", "Connecting to KYR Storage"},
        {"", "Waiting for KYR Storage"},
        {"zzUnknownCall", "Waiting for KYR Storage"},
    };
    // No title shows a name the way the library spells its calls (words run together).
    const QRegularExpression callName(QStringLiteral("[a-z][A-Z]"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        const QString title = serverCallTitle(c.operation);
        EXPECT_EQ(title, QString::fromLatin1(c.title));
        EXPECT_FALSE(title.contains(callName)) << title.toStdString();
    }
}

}  // namespace
