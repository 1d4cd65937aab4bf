#include "kyr_gui/admin/script_dialog.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/edit_jobs.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/frame/srs_widgets.h"
#include "kyr_gui/frame/task.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"

#include <QFile>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>

#include <boost/make_shared.hpp>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
namespace ex = KYR::exceptions;

dia_execSQLScript::dia_execSQLScript(QWidget* parent, NetworkPtr connection_)
    : QDialog(parent), connection(std::move(connection_)) {
    setupUi(this);
    connect(rbtn_newConnection, &QRadioButton::toggled, frame, &QFrame::setEnabled);
    connect(btn_testConnection, &QPushButton::clicked, this, [this] { TestConnection(true); });
    connect(btn_close, &QPushButton::clicked, this, &dia_execSQLScript::CloseWindow);
    connect(btn_run, &QPushButton::clicked, this, &dia_execSQLScript::RunScript);

    if (connection) {
        rbtn_defaultConnection->setText(tr("current logon (%1@%2)")
                                            .arg(ToQString(connection->getUserName()),
                                                 ToQString(connection->getEndPointName())));
        rbtn_newConnection->setText(tr("new logon (@%1)").arg(ToQString(connection->getEndPointName())));
    }
}

void dia_execSQLScript::installAsScriptRunner() {
    SRSTableWidget::setScriptDialogRunner([](QWidget* parent) {
        dia_execSQLScript dialog(parent, Catalog::getInstance()->getMainConnection());
        execDialog(dialog);
        return dialog.succeeded;
    });
}

bool dia_execSQLScript::TestConnection(bool showPopup) {
    QString message;
    try {
        if (!connection) throw ex::KYRRuntimeException("No connection.", 1);
        // The password goes into this one call and is kept nowhere else.
        auto tested = connection->reconnect(ToStdString(edt_user->text()), ToStdString(edt_passwd->text()));
        if (!tested) throw ex::KYRRuntimeException("No connection.", 1);
        connection = tested;
        testedLogon = tested;
        if (showPopup) askUser(QMessageBox::Information, this, windowTitle(), tr("Connection okay!"));
        return true;
    } catch (const ex::KYRRuntimeException& e) {
        message = ToQString(e.message);
    } catch (const std::exception& e) {
        message = ToQString(e.what());
    } catch (...) {
        message = tr("Unknown exception caught.");
    }
    if (showPopup) {
        askUser(QMessageBox::Warning, this, windowTitle(), tr("Connection problem."), QMessageBox::Ok,
                QMessageBox::NoButton, message);
    } else {
        WriteToConsole(message);
    }
    return false;
}

void dia_execSQLScript::RunScript() {
    NetworkPoolPtr pool;
    if (rbtn_defaultConnection->isChecked()) {
        pool = Catalog::getInstance()->getConnectionPool();
    } else {
        if (!TestConnection(false)) {
            WriteToConsole(tr("Can not run Script!"));
            return;
        }
        // The script runs under the logon that was just tested, not under the main user.
        NetworkPtr logon = testedLogon;
        pool.reset(new NetworkPool([logon] { return logon->fork(); }));
        edt_passwd->clear();
    }
    auto* job = new RunScriptAsync(pool);
    job->SetupSlots(Catalog::getInstance()->getAsyncTaskReceiver());
    job->m_script = ToStdString(txtedt_script->toPlainText());
    connect(job, &RunScriptAsync::ScriptFailed, this, &dia_execSQLScript::ScriptFailed);
    connect(job, &AsyncConnection::Finished, Catalog::getInstance(), &Catalog::resetGlobalSRSList);
    connect(job, &AsyncConnection::Finished, this, &dia_execSQLScript::ScriptSucceeded);
    TaskManager::getInstance()->RunAsyncConnection(job, tr("Running script ..."), true, false, false, 0,
                                                   [](const boost::any&) {});
}

void dia_execSQLScript::CloseWindow() {
    accept();
    close();
}

void dia_execSQLScript::WriteToConsole(const QString& text) {
    txtedt_console->append(text);
    Utils::Console::Send("dia_execSQLScript: " + ToStdString(text));
}

void dia_execSQLScript::ScriptSucceeded() {
    WriteToConsole(tr("Script ran successful."));
    succeeded = true;
}

void dia_execSQLScript::ScriptFailed(QString message) {
    WriteToConsole(message);
    succeeded = false;
}

void dia_execSQLScript::SetScript(const QString& fileName, const std::vector<std::pair<QString, QString>>& replacements) {
    std::string text;
    try {
        QFile file(fileName);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) throw ex::KYRRuntimeException("Can not open file!", 1);
        text.reserve(std::size_t(std::max<qint64>(file.size(), 0)));
        text = file.readAll().toStdString();
    } catch (const std::exception& e) {
        throw ex::KYRRuntimeException(std::string("std::exception: ") + e.what(), 1);
    }
    for (const auto& [from, to] : replacements) {
        const std::string pattern = ToStdString(from);
        const std::string replacement = ToStdString(to);
        if (pattern.empty()) continue;
        std::string out;
        std::size_t at = 0;
        for (std::size_t hit = text.find(pattern); hit != std::string::npos; hit = text.find(pattern, at)) {
            out.append(text, at, hit - at);
            out += replacement;
            at = hit + pattern.size();
        }
        out.append(text, at, std::string::npos);
        text = std::move(out);
    }
    txtedt_script->setText(ToQString(text));
}

}  // namespace KYR::ClientGUI
