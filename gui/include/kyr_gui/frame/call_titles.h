#pragma once
// The words a wait for one server call is shown with.

#include <QString>

#include <string_view>

namespace KYR::ClientGUI {

/// What the server call `operation` (the client library's name of the call) does, in the words of
/// the window, for the title of its wait and its row in the Task Manager: the call's own text
/// where it has one, else what calls of its kind do ("Reading from KYR Storage", "Saving to KYR
/// Storage", "Deleting in KYR Storage", "Connecting to KYR Storage"); never the internal name.
QString serverCallTitle(std::string_view operation);

}  // namespace KYR::ClientGUI
