/*
 * Turns the name of a server call into a translated title to show while the call runs. An exact
 * entry in the table wins; otherwise the beginning of the name decides between deleting, reading,
 * connecting and saving, and a general waiting text covers the rest.
 */
#include "kyr_gui/frame/call_titles.h"

#include <QCoreApplication>

#include <utility>

namespace KYR::ClientGUI {

namespace {

// The tables hold untranslated text that is looked up here at each call, so a change of language
// needs no rebuild of them. Text without a translation comes back as it is.
QString tr(const char* text) { return QCoreApplication::translate("ServerCall", text); }

// A text shorter than the start is no problem, as substr() stops at its end: "Get" against
// "Delete" compares "Get" and gives false.
bool startsWith(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

/// The calls a user meets most, by their own text.
constexpr std::pair<std::string_view, const char*> kTitles[] = {
    {"GetAllKYRUsers", "Reading the users"},
    {"GetAllKYRGroups", "Reading the groups"},
    {"GetGroupsByCurrentUser", "Reading your groups"},
    {"GetGroupsByUser", "Reading the groups of the user"},
    {"GetFeatureDescByGeomId", "Reading the feature"},
    {"GetFeatureClassDescription", "Reading the feature class"},
    {"ListAllFeatures", "Reading the features of the class"},
    {"ListAllFeatureClasses", "Reading the feature classes"},
    {"ListAllTablesEx", "Reading the data tables"},
    {"ListAllColumnsEx", "Reading the columns of the table"},
    {"ListAllSRS", "Reading the coordinate systems"},
    {"ListDiVaPropertyDesc", "Reading the property descriptions"},
    {"GetAllElements", "Reading the model elements"},
    {"GetChilds", "Reading the model tree"},
    {"ListCommits", "Reading the commits"},
    {"ListCommitsByFeature", "Reading the commits of the feature"},
    {"ShowCommit", "Reading the commit details"},
    {"GetLockInfo", "Reading the locks"},
    {"GetLocks", "Reading the locks"},
    {"ListColorMaps", "Reading the colour maps"},
    {"ListColorSchemes", "Reading the colour schemes"},
    {"ListDynamicColorScales", "Reading the colour scales"},
    {"UploadNewFeature", "Uploading the feature"},
    {"UpdateFeature", "Updating the feature"},
    {"SaveFeatureStreamed", "Downloading the feature"},
    {"SaveFeaturesStreamed", "Downloading the features"},
};

}  // namespace

QString serverCallTitle(std::string_view operation) {
    for (const auto& [name, title] : kTitles)
        if (operation == name) return tr(title);
    // The comparison respects case, so verbs used in both spellings are listed twice. No verb of
    // one group begins a verb of another, so the order of the groups does not matter; a shorter
    // verb such as "De" would change that, catching "Deprotect" here.
    for (std::string_view verb : {"Delete", "delete", "Drop", "Remove", "revoke"})
        if (startsWith(operation, verb)) return tr("Deleting in KYR Storage");
    // "Save" counts as reading because such calls download: "SaveFeatureStreamed" has its own
    // title above, and other names starting with "Save" end here.
    for (std::string_view verb : {"Get", "get", "List", "list", "Show", "Read", "download", "Save", "calculate"})
        if (startsWith(operation, verb)) return tr("Reading from KYR Storage");
    if (startsWith(operation, "connect") || startsWith(operation, "Connect")) return tr("Connecting to KYR Storage");
    for (std::string_view verb : {"Create", "create", "Insert", "Upload", "upload", "Update", "Append", "Set", "Rename",
                                  "Edit", "Chown", "grant", "Lock", "Unlock", "Protect", "Deprotect", "Sort", "Cut",
                                  "Change", "Begin", "End"})
        if (startsWith(operation, verb)) return tr("Saving to KYR Storage");
    // Also reached by an empty name, which matches no entry and no verb.
    return tr("Waiting for KYR Storage");
}

}  // namespace KYR::ClientGUI
