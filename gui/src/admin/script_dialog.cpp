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
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QTextEdit>
#include <QVBoxLayout>

#include <boost/make_shared.hpp>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
namespace ex = KYR::exceptions;

dia_execSQLScript::dia_execSQLScript(QWidget* parent, NetworkPtr connection_)
    : QDialog(parent), connection(std::move(connection_)) {
    setObjectName(QStringLiteral("dialog_execSQLScript"));
    setWindowTitle(tr("Execute Script"));
    resize(441, 666);
    setSizeGripEnabled(true);
    auto* grid = new QGridLayout(this);
    splitter = new QSplitter(Qt::Vertical, this);
    splitter->setObjectName(QStringLiteral("splitter"));
    splitter->setHandleWidth(9);
    txtedt_script = new QTextEdit(splitter);
    txtedt_script->setObjectName(QStringLiteral("txtedt_script"));
    txtedt_script->setMinimumHeight(300);
    QSizePolicy scriptPolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    scriptPolicy.setVerticalStretch(1);
    txtedt_script->setSizePolicy(scriptPolicy);
    txtedt_console = new QTextEdit(splitter);
    txtedt_console->setObjectName(QStringLiteral("txtedt_console"));
    txtedt_console->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    grid->addWidget(splitter, 0, 0);

    grbbx_runAs = new QGroupBox(tr("Run As ..."), this);
    grbbx_runAs->setObjectName(QStringLiteral("grbbx_runAs"));
    auto* runAs = new QVBoxLayout(grbbx_runAs);
    rbtn_defaultConnection = new QRadioButton(tr("current logon"), grbbx_runAs);
    rbtn_defaultConnection->setObjectName(QStringLiteral("rbtn_defaultConnection"));
    rbtn_defaultConnection->setChecked(true);
    rbtn_newConnection = new QRadioButton(tr("new logon"), grbbx_runAs);
    rbtn_newConnection->setObjectName(QStringLiteral("rbtn_newConnection"));
    frame = new QFrame(grbbx_runAs);
    frame->setObjectName(QStringLiteral("frame"));
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Raised);
    frame->setEnabled(false);
    auto* logon = new QGridLayout(frame);
    auto* label = new QLabel(tr("user"), frame);
    label->setObjectName(QStringLiteral("label"));
    edt_user = new QLineEdit(frame);
    edt_user->setObjectName(QStringLiteral("edt_user"));
    auto* label2 = new QLabel(tr("password"), frame);
    label2->setObjectName(QStringLiteral("label_2"));
    edt_passwd = new QLineEdit(frame);
    edt_passwd->setObjectName(QStringLiteral("edt_passwd"));
    edt_passwd->setEchoMode(QLineEdit::Password);
    btn_testConnection = new QPushButton(tr("&Test"), frame);
    btn_testConnection->setObjectName(QStringLiteral("btn_testConnection"));
    logon->addWidget(label, 0, 0);
    logon->addWidget(edt_user, 0, 1, 1, 2);
    logon->addWidget(label2, 1, 0);
    logon->addWidget(edt_passwd, 1, 1, 1, 2);
    logon->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 2, 1);
    logon->addWidget(btn_testConnection, 2, 2);
    runAs->addWidget(rbtn_defaultConnection);
    runAs->addWidget(rbtn_newConnection);
    runAs->addWidget(frame);
    grid->addWidget(grbbx_runAs, 1, 0);

    auto* buttons = new QHBoxLayout();
    buttons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    btn_close = new QPushButton(tr("&Close"), this);
    btn_close->setObjectName(QStringLiteral("btn_close"));
    btn_run = new QPushButton(tr("&Run"), this);
    btn_run->setObjectName(QStringLiteral("btn_run"));
    btn_run->setDefault(true);
    buttons->addWidget(btn_close);
    buttons->addWidget(btn_run);
    grid->addLayout(buttons, 2, 0);
    setTabOrder(rbtn_defaultConnection, rbtn_newConnection);
    setTabOrder(rbtn_newConnection, edt_user);
    setTabOrder(edt_user, edt_passwd);
    setTabOrder(edt_passwd, btn_close);
    setTabOrder(btn_close, btn_run);
    setTabOrder(btn_run, txtedt_script);
    setTabOrder(txtedt_script, txtedt_console);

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
