#pragma once
// The main window's texts are translated in the context of its form.

#include <QCoreApplication>
#include <QString>

namespace KYR::ClientGUI::main_window_text {

inline QString text(const char* source) { return QCoreApplication::translate("clientMainWindow", source); }

} // namespace KYR::ClientGUI::main_window_text
