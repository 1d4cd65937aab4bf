// The main window's entries for feature class definitions and SRS: creating a class, exporting
// and importing definition files, changing a class's SRS and the SRS page.

#include "kyr_gui/main_window/main_window.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/failure_text.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/feature_classes/fcd_import.h"
#include "kyr_gui/feature_classes/featureclass_dialogs.h"
#include "kyr_gui/feature_classes/featureclass_jobs.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/frame/server_wait.h"
#include "kyr_gui/feature_classes/srs_dialogs.h"
#include "kyr_gui/frame/srs_widgets.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/frame/task_report.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/serializer.h"

#include <QAction>
#include <QCoreApplication>
#include <QFileDialog>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <memory>

namespace KYR::ClientGUI {

namespace ex = KYR::exceptions;
using namespace KYR::ClientUtils;
using Utils::Console;

namespace {
QString trWindow(const char* text) { return QCoreApplication::translate("QtClientMainWindow", text); }
const QString kFcdxmlFilter = QStringLiteral("Feature Class Description Template (*.fcdxml)");

std::string classCreationFailureLine(const std::exception& e) {
    if (dynamic_cast<const ex::KYRRuntimeException*>(&e)) return std::string("Problem while creating class: ") + e.what();
    return e.what();
}

void logClassCreationFailure(const std::exception& e) { Console::SendError(classCreationFailureLine(e)); }

/// Logs the server's refusal to create the class `name`; its box (the creation dialog shows the
/// logged errors) names the class and gives the reason in words, a technical text (a call's name
/// before the server's words) under its details.
void logClassCreationRefusal(const std::exception& e, const std::string& name) {
    const QString shown = ToQString(name);
    const QString failed = trWindow("Problem while creating class: %1 was not created.").arg(shown);
    // %1 is the class, %2 the reason.
    const QString withReason = trWindow("Problem while creating class: %2 (%1)").arg(shown);
    noteFailure(classCreationFailureLine(e), refusalText(failed, withReason, e));
    logClassCreationFailure(e);
}

}  // namespace

void QtClientMainWindow::setupFeatureClassEntries() {
    QObject::connect(action_AddFeatureClass, &QAction::triggered, this, &QtClientMainWindow::addFeatureClass);
    QObject::connect(btn_addFeatureClass, &QPushButton::clicked, this, &QtClientMainWindow::addFeatureClass);
    QObject::connect(action_ExportSelectedClasses, &QAction::triggered, this, &QtClientMainWindow::exportSelectedClasses);
    QObject::connect(action_ImportClassesFromFile, &QAction::triggered, this, [this] { importClassesFromFile(); });
    QObject::connect(action_TransformSrsOfFeatureClass, &QAction::triggered, this,
                     &QtClientMainWindow::transformSrsContextedFeatureClass);

    // The SRS page: the button registers an SRS through the table above it.
    QObject::connect(pushButton_addSrs, &QPushButton::clicked, srsTableWidget, [this] { srsTableWidget->CreateSRS(); });
    QObject::connect(Catalog::getInstance(), &Catalog::SRSListChanged, this, &QtClientMainWindow::updateSRSListFromCatalog);
}

void QtClientMainWindow::updateSRSListFromCatalog() {
    try {
        srsTableWidget->UpdateFromCatalog();
    } catch (const ex::KYRRuntimeException&) {
        // No list (not connected): the table keeps what it shows.
    }
}

namespace {

/// The entry and the button that open the creation dialog, off while it is read for or stores.
void enableClassCreation(QtClientMainWindow& window, bool enabled) {
    window.action_AddFeatureClass->setEnabled(enabled);
    window.btn_addFeatureClass->setEnabled(enabled);
}

using GroupCopies = boost::shared_ptr<boost::ptr_vector<Group>>;

GroupCopies copiesOf(const GroupListPtr& groups) {
    auto copies = boost::make_shared<boost::ptr_vector<Group>>();
    if (groups)
        for (const auto& g : *groups)
            if (g) copies->push_back(new Group(*g));
    return copies;
}

/// Shows the creation dialog (again, with what was typed, after a failed try) and, on OK, stores
/// the class as a task with the entry off; a failure shows the dialog again, Cancel gives it up.
void runClassCreation(QPointer<QtClientMainWindow> window, QPointer<dia_addFeatureclass> dialog) {
    const auto done = [window, dialog] {
        if (window) enableClassCreation(*window, true);
        if (dialog) dialog->deleteLater();
    };
    if (!window || !dialog || execDialog(*dialog) != QDialog::Accepted || !window) return done();
    FeatureClassDetailedDescPtr description;
    NetworkPtr connection;
    try {
        description = dialog->GetFeatureClassDescription();
        connection = serverCallConnection();
    } catch (const std::exception& e) {
        logClassCreationFailure(e);
        return runClassCreation(window, dialog);
    }
    callServerThen(
        window, trWindow("Creating the feature class %1").arg(ToQString(description->getName())),
        [connection, description] { connection->CreateFeatureClass(*description); },
        [window, dialog, done, name = description->getName()](const ServerAnswer& answer) {
            if (answer.error) {
                try {
                    std::rethrow_exception(answer.error);
                } catch (const std::exception& e) {
                    logClassCreationRefusal(e, name);
                } catch (...) {
                    Console::SendError("Problem while creating class: " + answer.message());
                }
                return runClassCreation(window, dialog);
            }
            // Stopped: the server may still create it; the next refresh shows it then.
            if (answer.ok()) Catalog::getInstance()->EmitFeatureClassModified();
            done();
        });
}

}  // namespace

void QtClientMainWindow::addFeatureClass() {
    // The groups the class may be shown to are read as a task; the dialog opens with them.
    NetworkPtr connection;
    bool superUser = false;
    std::string user;
    try {
        superUser = GetNetworkAccess(false)->isSuperUserConnection();
        user = GetNetworkAccess(false)->getUserName();
        connection = serverCallConnection();
    } catch (const std::exception& e) {
        logClassCreationFailure(e);
        return;
    }
    auto groups = std::make_shared<GroupListPtr>();
    enableClassCreation(*this, false);
    callServerThen(
        this, trWindow("Reading the groups for a new feature class"),
        [connection, superUser, groups] {
            *groups = superUser ? connection->GetAllKYRGroups() : connection->GetGroupsByCurrentUser();
        },
        [this, groups, user](const ServerAnswer& answer) {
            if (!answer.ok()) {
                enableClassCreation(*this, true);
                if (answer.error)
                    askUser(QMessageBox::Critical, this, trWindow("New feature class"),
                            trWindow("The groups a new feature class can be shown to could not be read from the server."),
                            QMessageBox::Ok, QMessageBox::NoButton, QString(), ToQString(answer.message()));
                return;
            }
            auto* dialog = new dia_addFeatureclass(this, copiesOf(*groups), user);
            dialog->setModal(true);
            runClassCreation(this, dialog);
        });
}

void QtClientMainWindow::exportSelectedClasses() {
    auto list = makeList<FeatureClassDetailedDesc>();
    const auto highlighted = GetHighlightedFeatureClasses();
    for (const auto& cls : *highlighted) {
        if (auto detailed = Catalog::getInstance()->getDetailedDesc(*cls)) list->push_back(detailed);
    }
    ShowFeatureClassExportDialog(list);
}

void QtClientMainWindow::ShowFeatureClassExportDialog(FeatureClassDetailedDescListPtr classes) {
    if (!classes) Console::SendDebug("QtClientMainWindow::ShowFeatureClassExportDialog(): bad pointer");
    SelectFeatureClassDetailedDescDialog dialog(this);
    dialog.mainwidget()->setFeatureClassDetailedDescs(classes);
    dialog.setStandardHint(SelectFeatureClassDetailedDescDialog::HintExport);
    dialog.mainwidget()->selectAll(Qt::Checked);
    if (execDialog(dialog) != QDialog::Accepted) return;
    const QString file = chooseFile(FileRequest::SaveFile, this, trWindow("Set filename"),
                                    Catalog::getInstance()->getLastUsedFcdxmlPath(), kFcdxmlFilter);
    if (file.isEmpty()) return;
    try {
        Serializer::FeatureClassDescsToFile(ToStdString(file), dialog.mainwidget()->getSelected());
    } catch (const std::exception& e) {
        Console::SendError(std::string("Error while writing Feature Class Descriptions. Message: ") + e.what());
        // A file not written is told where the user looks, not only in the log.
        tellFailure(this, trWindow("Export failed"),
                    trWindow("The feature class descriptions were not written to %1.").arg(file), std::current_exception());
    }
}

void QtClientMainWindow::importClassesFromFile(QStringList files) {
    if (files.isEmpty()) {
        FileRequest request;
        request.kind = FileRequest::OpenFile;
        request.parent = this;
        request.caption = trWindow("Select Template File");
        request.directory = Catalog::getInstance()->getLastUsedFcdxmlPath();
        request.filter = kFcdxmlFilter;
        const QString file = Prompter::instance().file(request);
        if (file.isEmpty()) return;
        files << file;
    }
    auto definitions = makeList<FeatureClassDetailedDesc>();
    for (const QString& file : files) {
        try {
            auto read = Serializer::FeatureClassDescsFromFile(ToStdString(file));
            if (!read || read->empty()) {
                throw ex::KYRRuntimeException("Nothing loaded. File " + ToStdString(file) + " was empty.", 1);
            }
            definitions->insert(definitions->end(), read->begin(), read->end());
        } catch (const std::exception& e) {
            Console::SendError(std::string("Error while opening Feature Class Description file. Message: ") + e.what());
        }
    }
    try {
        SelectFeatureClassDetailedDescDialog dialog(this);
        dialog.setStandardHint(SelectFeatureClassDetailedDescDialog::HintImport);
        dialog.mainwidget()->setFeatureClassDetailedDescs(definitions);
        dialog.mainwidget()->validateForInsert();
        if (execDialog(dialog) != QDialog::Accepted) return;
        auto* catalog = Catalog::getInstance();
        auto* job = new CreateFeatureClasses(catalog->getConnectionPool());
        job->m_classes = dialog.mainwidget()->getSelected();
        job->prepareResults();
        auto results = job->m_results;
        job->SetupSlots(this);
        QObject::connect(job, &CreateFeatureClasses::ClassesCreated, this, &QtClientMainWindow::ClassesFromImportCreated);
        ReportTexts texts;
        texts.title = trWindow("Creating classes");
        ShowReportWhenDone(results, texts, this);
        TaskManager::getInstance()->RunAsyncConnection(job, trWindow("Creating classes ..."), true, false, false, 0,
                                                       [](const boost::any&) {});
    } catch (const std::exception& e) {
        Console::SendError(std::string("Error while Restoring Feature Class Description file. Message: ") + e.what());
    }
}

void QtClientMainWindow::ClassesFromImportCreated(FeatureClassDetailedDescListPtr /*created*/) {
    // A slot run from the event loop lets nothing escape.
    try {
        Catalog::getInstance()->resetFeatureModel();
    } catch (const std::exception& e) {
        Console::SendWarning(std::string("The feature model could not be reloaded. Message: ") + e.what());
    }
}

void QtClientMainWindow::transformSrsContextedFeatureClass() {
    if (m_contextRow < 0 || !m_featureClasses) return;
    const FeatureClassDesc cls = GetFeatureClassOfRow(m_contextRow);
    if (cls.getIsProtected()) {
        Console::SendError("Not allowed! " + cls.getFullName() + " is protected");
        return;
    }
    DialogTransformSrsFeatureClass dialog(this);
    try {
        dialog.setupFromFeatureClass(cls);
    } catch (const std::exception& e) {
        Console::SendError(e.what());
        return;
    }
    if (execDialog(dialog) != QDialog::Accepted) return;
    auto chosen = dialog.getSelectedSrs();
    if (!chosen) {
        Console::SendError("Unexpected nullptr for feature class srs");
        return;
    }
    if (chosen->id == cls.getSrsRef().id) return;
    const bool transform = dialog.getTransformExistingFeatures();
    const Geometry::KYRSRSRef ref = chosen->getRef();
    auto succeeded = std::make_shared<bool>(false);
    auto failure = std::make_shared<std::exception_ptr>();
    auto pool = Catalog::getInstance()->getConnectionPool();
    callServerThen(
        this, trWindow("Change SRS of feature class"),
        [pool, ref, cls, transform, succeeded, failure] {
            auto connection = pool->acquire();
            try {
                connection->ChangeSRSForFeatureClass(ref, cls, transform);
                *succeeded = true;
                Console::Send("Changed SRS of " + cls.getFullName() + ".");
            } catch (const std::exception& e) {
                *failure = std::current_exception();
                Console::SendError(std::string("Error while changing SRS. Message: ") + e.what());
            }
        },
        [this, succeeded, failure, shown = ToQString(cls.getFullName())](const ServerAnswer& answer) {
            if (answer.ok() && *succeeded) refresh();
            // A refusal is told where the user looks, not only in the log.
            else if (answer.ok() || answer.error)
                tellFailure(this, trWindow("Change SRS failed"), trWindow("The SRS of %1 was not changed.").arg(shown),
                            answer.error ? answer.error : *failure);
        },
        ServerCallOptions{.blocking = true});
}

}  // namespace KYR::ClientGUI
