#pragma once
// The fixture of the colour tests: a fake server with an admin connection, wired into the catalog
// as a test needs it, the message of what a call throws, and what the editor tests read off their
// tables, hints and list editors.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/frame/widget_apply.h"

#include "support.h"

#include "kyr_api-3/fake_network.h"

#include <QAbstractItemModel>
#include <QListView>
#include <QPushButton>
#include <QStringList>
#include <QTableWidget>
#include <QTextDocument>

#include <exception>
#include <string>

namespace KYR::ClientGUI::testing {

template <typename F>
std::string thrownMessage(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<nothing thrown>";
}

/// The texts of one column of a table, "" for a cell without an item.
inline QStringList columnTexts(const QTableWidget& table, int column) {
    QStringList texts;
    for (int row = 0; row < table.rowCount(); ++row)
        texts << (table.item(row, column) ? table.item(row, column)->text() : QString());
    return texts;
}

/// The plain text of a rich-text tooltip.
inline std::string plainText(const QString& html) {
    QTextDocument document;
    document.setHtml(html);
    return document.toPlainText().toStdString();
}

/// Makes the row of a list editor's list that shows `name` current.
inline void selectNamed(QListView* view, const QString& name) {
    for (int row = 0; row < view->model()->rowCount(); ++row)
        if (view->model()->index(row, 0).data().toString() == name) view->setCurrentIndex(view->model()->index(row, 0));
}

/// Clicks the apply bar's Apply and waits until the editor listed the records again after the
/// job (`listCall` reached the server) or a message was shown.
inline bool applyAndWait(ClientUtils::FakeServer& server, const std::string& listCall, WidgetApply* bar,
                         PrompterScope& prompter) {
    const int before = server.callCount(listCall);
    const size_t messages = prompter->messages.size();
    if (!takeServerAnswers()) return false;
    bar->applyButton()->click();
    return waitFor([&] { return server.callCount(listCall) > before || prompter->messages.size() > messages; }) &&
           takeServerAnswers();
}

struct ColorServer {
    /// What the catalog gets of the connection.
    enum Wiring : int {
        Alone = 0,              ///< nothing: the test hands the connection over itself
        Catalogued = 1,         ///< the catalog's connection
        AccessLevels = 2,       ///< ... and the access levels of the server
        ThreadConnection = 4,   ///< ... and a connection of its own for background jobs
    };

    ClientUtils::FakeServerPtr server = ClientUtils::FakeServer::create();
    boost::shared_ptr<ClientUtils::FakeNetwork> admin = server->connection("admin", "admin");
    int wiring;

    explicit ColorServer(int wiring) : wiring(wiring) {
        admin->connect();
        if (!(wiring & Catalogued)) return;
        auto* catalog = Catalog::getInstance();
        catalog->setConnection(admin);
        if (wiring & ThreadConnection) catalog->setThreadConnection(admin->fork());
        if (wiring & AccessLevels) catalog->setAccessLevels(admin->ListAccessLevels());
    }
    ~ColorServer() {
        if (!(wiring & Catalogued)) return;
        // Background jobs end before their connections go.
        if (wiring & ThreadConnection) waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; });
        Catalog::getInstance()->dropConnections();
    }
    ColorServer(const ColorServer&) = delete;
    ColorServer& operator=(const ColorServer&) = delete;
};

}  // namespace KYR::ClientGUI::testing
