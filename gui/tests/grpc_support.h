#pragma once
// Shared set-up of the GUI's end-to-end tests over the stand-in server: connections logged in as
// the connection form asks, and a main window connected through that form.

#include "kyr_gui/catalog.h"
#include "kyr_gui/main_window.h"
#include "kyr_gui/task.h"

#include "support.h"

#include "kyr_api-3/grpc_network.h"

#include <QLineEdit>
#include <QPushButton>
#include <QCheckBox>

#include <boost/make_shared.hpp>

#include <memory>

namespace KYR::ClientGUI::testing {

/// Connections to the running stand-in at `standIn`'s address, logged in as the form asks.
inline ClientUtils::NetworkInterface::ConnectionFactory standInFactory(const ClientUtils::EndPointPtr& standIn) {
    return [standIn](const ClientUtils::EndPointPtr& asked) {
        auto host = boost::make_shared<ClientUtils::Host>(*standIn->host);
        host->user = asked->host->user;
        host->password = asked->host->password;
        return ClientUtils::GrpcNetwork::create(boost::make_shared<ClientUtils::EndPoint>(standIn->name, host));
    };
}

/// A main window that connects to the stand-in through its connection form, as `account`'s user.
/// `close` (also run on destruction) waits for the tasks, drops the window and the catalog's
/// connections and restores the connection factory.
class StandInMainWindow {
public:
    StandInMainWindow() = default;
    StandInMainWindow(const StandInMainWindow&) = delete;
    StandInMainWindow& operator=(const StandInMainWindow&) = delete;
    ~StandInMainWindow() { close(); }

    /// True once the window is connected and idle.
    bool connect(const ClientUtils::NetworkPtr& account) {
        const auto endPoint = account->getEndPoint();
        m_previous = ClientUtils::NetworkInterface::setConnectionFactory(standInFactory(endPoint));
        m_factorySet = true;
        window = std::make_unique<QtClientMainWindow>();
        window->resize(1200, 800);
        Catalog::getInstance()->setMainWidget(window.get());
        window->edt_host->setText(QStringLiteral("127.0.0.1"));
        window->edt_port->setText(QString::number(endPoint->host->port));
        window->cbx_Cert->setChecked(false);
        window->edt_HTTPUSR->setText(QString::fromStdString(endPoint->host->user));
        window->edt_HTTPPWD->setText(QString::fromStdString(endPoint->host->password));
        window->btn_connect->click();
        return waitFor([this] { return !window->isConnectionStateDisabled() && idle() && window->isEnabled(); });
    }

    void close() {
        if (!m_factorySet) return;
        waitFor([] { return idle(); });
        window.reset();
        Catalog::getInstance()->dropConnections();
        Catalog::getInstance()->setMainWidget(nullptr);
        ClientUtils::NetworkInterface::setConnectionFactory(m_previous);
        m_factorySet = false;
    }

    static bool idle() { return TaskManager::getInstance()->runningTaskCount() == 0; }

    QtClientMainWindow* operator->() const { return window.get(); }
    QtClientMainWindow* get() const { return window.get(); }

    std::unique_ptr<QtClientMainWindow> window;

private:
    ClientUtils::NetworkInterface::ConnectionFactory m_previous;
    bool m_factorySet = false;
};

}  // namespace KYR::ClientGUI::testing
