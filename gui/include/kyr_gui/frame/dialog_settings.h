#pragma once
// Keeps what the user entered into a dialog between runs: one settings key per named input
// widget, and a dialog's position and size. Password fields are never stored.

class QObject;
class QSettings;
class QWidget;

namespace KYR::ClientGUI {

class QMoMSettings {
public:
    /// Restores `root` and its subtree from the group the caller opened.
    static void recurseRead(QSettings& settings, QObject* root);
    /// Stores `root` and its subtree into the group the caller opened.
    static void recurseWrite(QSettings& settings, QObject* root);
    /// Position, size and contents, when the dialog's group holds a position.
    static void readDialogWidgetSettings(QWidget* dialog);
    static void writeDialogWidgetSettings(QWidget* dialog);
};

}  // namespace KYR::ClientGUI
