#include "kyr_gui/admin/script_dialog.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/edit_jobs.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/frame/server_wait.h"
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
    connect(btn_testConnection, &QPushButton::clicked, this, [this] { testLogonThen(true, [](bool) {}); });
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

QString dia_execSQLScript::failureMessage(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ex::KYRRuntimeException& e) {
        return ToQString(e.message);
    } catch (const std::exception& e) {
        return ToQString(e.what());
    } catch (...) {
        return tr("Unknown exception caught.");
    }
}

void dia_execSQLScript::reportTest(bool passed, bool showPopup, const QString& message) {
    if (passed) {
        if (showPopup) askUser(QMessageBox::Information, this, windowTitle(), tr("Connection okay!"));
    } else if (showPopup) {
        askUser(QMessageBox::Warning, this, windowTitle(), tr("Connection problem."), QMessageBox::Ok,
                QMessageBox::NoButton, message);
    } else {
        WriteToConsole(message);
    }
}

bool dia_execSQLScript::TestConnection(bool showPopup) {
    try {
        if (!connection) throw ex::KYRRuntimeException("No connection.", 1);
        // The password goes into this one call and is kept nowhere else.
        auto tested = connection->reconnect(ToStdString(edt_user->text()), ToStdString(edt_passwd->text()));
        if (!tested) throw ex::KYRRuntimeException("No connection.", 1);
        connection = tested;
        testedLogon = tested;
        reportTest(true, showPopup, QString());
        return true;
    } catch (...) {
        reportTest(false, showPopup, failureMessage(std::current_exception()));
    }
    return false;
}

void dia_execSQLScript::setTesting(bool testing) {
    for (QWidget* control : std::initializer_list<QWidget*>{btn_run, btn_testConnection, grbbx_runAs})
        control->setEnabled(!testing);
}

void dia_execSQLScript::testLogonThen(bool showPopup, std::function<void(bool)> then) {
    if (m_test) return;
    if (!connection) {
        reportTest(false, showPopup, QStringLiteral("No connection."));
        return then(false);
    }
    auto base = connection;
    const std::string user = ToStdString(edt_user->text());
    auto tested = std::make_shared<NetworkPtr>();
    setTesting(true);
    m_test = new QObject(this);
    QObject* own = m_test;
    // The password goes into this one call and is kept nowhere else.
    callServerThen(
        own, tr("Testing the logon of %1").arg(edt_user->text()),
        [base, user, password = ToStdString(edt_passwd->text()), tested] {
            *tested = base->reconnect(user, password);
            if (!*tested) throw ex::KYRRuntimeException("No connection.", 1);
        },
        [this, own, showPopup, tested, then = std::move(then)](const ServerAnswer& answer) {
            m_test.clear();
            own->deleteLater();
            setTesting(false);
            if (answer.stopped) return;
            if (answer.error) {
                reportTest(false, showPopup, failureMessage(answer.error));
                return then(false);
            }
            connection = *tested;
            testedLogon = *tested;
            reportTest(true, showPopup, QString());
            then(true);
        });
}

void dia_execSQLScript::done(int result) {
    delete m_test.data();
    setTesting(false);
    QDialog::done(result);
}

void dia_execSQLScript::RunScript() {
    if (rbtn_defaultConnection->isChecked()) return startScript(Catalog::getInstance()->getConnectionPool());
    testLogonThen(false, [this](bool passed) {
        if (!passed) return WriteToConsole(tr("Can not run Script!"));
        // The script runs under the logon that was just tested, not under the main user.
        NetworkPtr logon = testedLogon;
        edt_passwd->clear();
        startScript(NetworkPoolPtr(new NetworkPool([logon] { return logon->fork(); })));
    });
}

void dia_execSQLScript::startScript(NetworkPoolPtr pool) {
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
