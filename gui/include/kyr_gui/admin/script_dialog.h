#pragma once
// "Execute Script": a script typed, pasted or loaded from a template file, run on the storage
// server under the current logon or under another one, with its outcome in a console area.

#include "kyr_api-3/network_interface.h"

#include "ui_script_dialog.h"

#include <QDialog>
#include <QPointer>
#include <QString>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace KYR::ClientGUI {

/// The controls are the members of the form "dialog_execSQLScript" (script_dialog.ui).
class dia_execSQLScript : public QDialog, public Ui::dialog_execSQLScript {
    Q_OBJECT
public:
    dia_execSQLScript(QWidget* parent, ClientUtils::NetworkPtr connection);
    /// Makes the SRS table's "Run script ..." open this dialog on the main connection (the entry
    /// shows only for connections that offer scripts).
    static void installAsScriptRunner();
    /// Loads a script template, replacing each pair's first text by its second, pair by pair.
    void SetScript(const QString& fileName, const std::vector<std::pair<QString, QString>>& replacements);
    /// The connection a script of the "new logon" runs on (the one the last logon test gave).
    ClientUtils::NetworkPtr currentConnection() const { return connection; }

    /// True once a run ended successfully; cleared by a failed run.
    bool succeeded = false;

    /// Tests the logon of the fields as a task, the dialog's buttons and fields disabled
    /// meanwhile; `then` gets whether it passed (not called when the test was stopped).
    void testLogonThen(bool showPopup, std::function<void(bool passed)> then);
    /// Closing the dialog stops a running logon test.
    void done(int result) override;

public slots:
    void RunScript();
    void CloseWindow();
    bool TestConnection(bool showPopup = true);
    void WriteToConsole(const QString& text);
    void ScriptSucceeded();
    void ScriptFailed(QString message);

private:
    /// The message of a failed logon test, as the dialog tells it.
    static QString failureMessage(const std::exception_ptr& error);
    void reportTest(bool passed, bool showPopup, const QString& message);
    void setTesting(bool testing);
    void startScript(ClientUtils::NetworkPoolPtr pool);

    ClientUtils::NetworkPtr connection;
    /// The connection the "new logon" passed its test with; scripts under that logon run on it.
    ClientUtils::NetworkPtr testedLogon;
    /// The context of a running logon test: deleting it stops the test.
    QPointer<QObject> m_test;
};

}  // namespace KYR::ClientGUI
