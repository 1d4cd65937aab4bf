#pragma once
// Shared set-up of the GUI's tests over a stand-in server (the gRPC stand-in or the in-memory
// one): connections logged in as the connection form asks, and a main window connected through
// that form, and the classes and features a test puts on the stand-in before it starts.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/feature_classes/feature_selector.h"
#include "kyr_gui/main_window/main_window.h"
#include "kyr_gui/model_tree/diva_model.h"
#include "kyr_gui/frame/task.h"

#include "support.h"

#include "kyr_api-3/file_records.h"
#include "kyr_api-3/grpc_network.h"

#include <QLineEdit>
#include <QPushButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QSize>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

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

/// Chooses the class named `className` in `selector` as a user does: the first owner that lists
/// it, then the class. False when no owner lists it.
inline bool chooseFeatureClass(FeatureSelectorCombobox& selector, const QString& className) {
    for (int owner = 0; owner < selector.comboBox_owner->count(); ++owner) {
        selector.comboBox_owner->setCurrentIndex(owner);
        if (const int row = selector.comboBox_featureClass->findText(className); row >= 0) {
            selector.comboBox_featureClass->setCurrentIndex(row);
            return true;
        }
    }
    return false;
}

/// Creates the class `name` of `type` on `admin`'s server, in the SRS of KYR id `srsId`
/// (ETRS89 / UTM 32N unless told otherwise).
inline ClientUtils::FeatureClassDescPtr createClass(ClientUtils::NetworkInterface& admin, const std::string& name,
                                                   Geometry::GeometryTypes type, int srsId = 25832) {
    ClientUtils::FeatureClassDetailedDesc def;
    def.name = name;
    def.setGeomtype(type);
    def.setSrs(Geometry::SRS::FromKYRSRSID(srsId));
    return admin.CreateFeatureClass(def);
}

/// Uploads the points `vertices` as the new feature `name` of `featureClass`.
inline ClientUtils::FeatureDescPtr uploadPoints(ClientUtils::NetworkInterface& admin,
                                                const ClientUtils::FeatureClassDesc& featureClass, const std::string& name,
                                                std::vector<Geometry::Point3> vertices) {
    Geometry::ClientGeometry g;
    g.name = name;
    g.vertices = std::move(vertices);
    return admin.UploadNewFeature(g, featureClass, KYR::kInvalidId, false);
}

/// Reads the GOCAD file at `path` as `type` with the core's reader and uploads the one geometry it
/// holds as a new feature of `featureClass`. Run it under ASSERT_NO_FATAL_FAILURE: a file that does
/// not read as exactly one geometry fails the test.
inline void uploadGocad(ClientUtils::NetworkInterface& admin, const ClientUtils::FeatureClassDesc& featureClass,
                        const QString& path, Geometry::GeometryTypes type) {
    ClientUtils::TextFileReader reader;
    reader.ReadWrappers(boost::make_shared<ClientUtils::FileBundle>(path.toStdString()), Geometry::IFileSerialisable::GOCAD,
                        type, nullptr);
    const auto read = reader.ReleaseWrapper();
    ASSERT_EQ(read.size(), 1u);
    admin.UploadNewFeature(*read.front(), featureClass, KYR::kInvalidId, false);
}

/// The id of the user `admin` is logged in as.
inline KYR::Id ownId(ClientUtils::NetworkInterface& admin) {
    const auto owners = admin.GetOwners();
    for (const auto& o : *owners)
        if (o && !o->getIsGroup() && o->getName() == admin.getUserName()) return o->getId();
    return KYR::kInvalidId;
}

/// The new element `name` of `owner` on `admin`'s server.
inline ClientUtils::ElementPtr makeElement(ClientUtils::NetworkInterface& admin, const std::string& name, KYR::Id owner) {
    ClientUtils::Element e;
    e.name = name;
    e.ownerId = owner;
    return admin.CreateElement(e, false);
}

/// The line class "held_lines" on `admin`'s server with its one feature "ridge" (a GOCAD line of
/// three vertices). Run it under ASSERT_NO_FATAL_FAILURE.
inline void seedRidgeLines(ClientUtils::NetworkInterface& admin) {
    const auto lines = createClass(admin, "held_lines", Geometry::GeometryTypes::MultiLine);
    ASSERT_TRUE(lines);
    QTemporaryDir dir;
    const QString path = dir.filePath("ridge.pl");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("GOCAD PLine 1\nHEADER {\nname: ridge\n}\nILINE\n"
               "VRTX 1 500000 5600000 0\nVRTX 2 500050 5600025 -10\nVRTX 3 500100 5600050 -20\n"
               "SEG 1 2\nSEG 2 3\nEND\n");
    file.close();
    ASSERT_NO_FATAL_FAILURE(uploadGocad(admin, *lines, path, Geometry::GeometryTypes::MultiLine));
}

/// What the connection form is filled with.
struct StandInLogin {
    QString host = QStringLiteral("127.0.0.1");
    QString port;
    QString user;
    QString password;
};

/// A main window connected through its connection form, with the catalog's connections made by
/// a stand-in factory (the gRPC stand-in server or the in-memory one). `close` (also run on
/// destruction) waits for the tasks, drops the window and the catalog's connections and
/// restores the connection factory.
class StandInMainWindow {
public:
    StandInMainWindow() = default;
    StandInMainWindow(const StandInMainWindow&) = delete;
    StandInMainWindow& operator=(const StandInMainWindow&) = delete;
    ~StandInMainWindow() { close(); }

    /// As `account`'s user to the running stand-in at its address; true once connected and idle.
    bool connect(const ClientUtils::NetworkPtr& account) {
        const auto endPoint = account->getEndPoint();
        StandInLogin login;
        login.port = QString::number(endPoint->host->port);
        login.user = QString::fromStdString(endPoint->host->user);
        login.password = QString::fromStdString(endPoint->host->password);
        return connect(standInFactory(endPoint), login, 10000, QSize(1200, 800));
    }

    /// Through `factory`, with the form filled from `login`; true once connected and idle within
    /// `msecs`. A valid `size` resizes the window first.
    bool connect(ClientUtils::NetworkInterface::ConnectionFactory factory, const StandInLogin& login, int msecs = 10000,
                 QSize size = QSize()) {
        m_previous = ClientUtils::NetworkInterface::setConnectionFactory(std::move(factory));
        m_factorySet = true;
        window = std::make_unique<QtClientMainWindow>();
        if (size.isValid()) window->resize(size);
        Catalog::getInstance()->setMainWidget(window.get());
        if (beforeForm) beforeForm(*window);
        window->edt_host->setText(login.host);
        window->edt_port->setText(login.port);
        window->cbx_Cert->setChecked(!certificate.isEmpty());
        window->edt_Cert->setText(certificate);
        window->edt_HTTPUSR->setText(login.user);
        window->edt_HTTPPWD->setText(login.password);
        window->btn_connect->click();
        return waitFor([this] { return !window->isConnectionStateDisabled() && idle() && window->isEnabled(); }, msecs);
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
    /// Run on the new window before `connect` fills its form (as the settings of an earlier run do).
    std::function<void(QtClientMainWindow&)> beforeForm;
    /// The certificate file `connect` puts into the form; empty leaves "SSL Cert" unchecked.
    QString certificate;

private:
    ClientUtils::NetworkInterface::ConnectionFactory m_previous;
    bool m_factorySet = false;
};

/// The main window connected as the stand-in's administrator, shown and on its class table.
inline bool openMainWindow(StandInMainWindow& window, const ClientUtils::NetworkPtr& admin) {
    if (!window.connect([admin](const ClientUtils::EndPointPtr&) { return admin->fork(); },
                        {QStringLiteral("127.0.0.1"), QStringLiteral("1"), QStringLiteral("admin"),
                         QStringLiteral("admin-password")},
                        30000, QSize(1200, 800)))
        return false;
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get())) return false;
    window->ShowTab(QtClientMainWindow::FeatureSelectionTab);
    return waitFor([&] { return window->tbl_featureList->rowCount() > 0 && StandInMainWindow::idle(); });
}

/// The names of the elements the server holds below `link`, sorted.
inline QStringList storedChildren(ClientUtils::NetworkInterface& admin, KYR::Id link) {
    QStringList names;
    const auto children = admin.GetChilds(link);
    for (const auto& child : *children)
        if (auto* linked = dynamic_cast<const ClientUtils::LinkedElement*>(child.get()); linked && linked->element)
            names << QString::fromStdString(linked->element->name);
    names.sort();
    return names;
}

/// The rows the model tree shows below the top element `topLink`, loaded first, sorted.
inline QStringList shownChildren(KYR::Id topLink) {
    DiVaModel* model = Catalog::getInstance()->getDiVaModel();
    const QModelIndex top = model->ResolveVisible(topLink);
    if (!top.isValid()) return {QStringLiteral("no top")};
    if (model->canFetchMore(top)) model->fetchMore(top);
    waitFor([] { return StandInMainWindow::idle(); }, 20000);
    QStringList names;
    for (int r = 0; r < model->rowCount(top); ++r) names << model->indexToItem(model->index(r, 0, top))->getName();
    names.sort();
    return names;
}

}  // namespace KYR::ClientGUI::testing
