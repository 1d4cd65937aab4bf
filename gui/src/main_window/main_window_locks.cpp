// The main window's return of locks: the archive files of an editing request, asked for when not
// given, give their locks back in a task that says which locks could not be returned.

#include "kyr_gui/main_window/main_window.h"
#include "main_window_text.h"

#include "kyr_gui/download/download.h"
#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/frame/task.h"

#include <QCoreApplication>

#include <mutex>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;

using main_window_text::text;

namespace {
// Looks strings up under a fixed context name. Translations are stored per context, so with a
// different name here the lookup would miss and the source text would be shown untranslated.
QString trWindow(const char* text) { return QCoreApplication::translate("QtClientMainWindow", text); }
}  // namespace

// Explains first which file is needed, then opens the file chooser. An empty list means there is
// nothing to unlock, and ReturnLocks stops on it.
QStringList QtClientMainWindow::askForArchivesToUnlock() {
    // Any answer but Ok, not just Cancel, ends here with an empty list, before a file dialog
    // opens.
    if (askUser(QMessageBox::Information, this, QString(), trWindow("Unlock a geometries without editing."),
                QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok,
                trWindow("You need to browse to the archive file you've got on editing request, in order to give back "
                         "the editing key(s).")) != QMessageBox::Ok)
        return {};
    FileRequest request;
    request.parent = this;
    request.caption = trWindow("Select the archive from file you want to unlock ...");
    request.directory = Catalog::getInstance()->getLastUsedUploadFromFilePath();
    request.filter = trWindow("KYR file archive (*.xml);;");
    return Prompter::instance().openFiles(request);
}

// An empty list is a valid argument and means the user is asked for the archives. The unlocking
// itself runs as a task, so this method returns before the outcome is known; the callback below
// tells it.
void QtClientMainWindow::ReturnLocks(QStringList files) {
    if (files.isEmpty()) {
        files = askForArchivesToUnlock();
    }
    // Tested a second time because the question may also have brought no files; no job is created
    // then.
    if (files.isEmpty()) return;
    // Shared by the job, which is given it here, and the callback, which captures its own copy of
    // the pointer and reads the outcome from it.
    UnlockReportPtr report(new UnlockReport);
    auto* job = new UnlockByArchivesAsync(Catalog::getInstance()->getConnectionPool(), files, report);
    job->SetupSlots(this);
    // "Unlock done." only when every lock went back; otherwise the failed ones are listed.
    m_callbacks.collect(TaskManager::getInstance()->RunAsyncConnection(job, tr("Unlocking geometries ..."), true, false, false, 0,
                                                   [this, report](const boost::any&) {
                                                       // A local copy, so that the mutex is held only for
                                                       // the inner block and not while a message box waits
                                                       // for the user.
                                                       std::vector<std::string> failures;
                                                       {
                                                           std::lock_guard lock(report->mutex);
                                                           failures = report->failures;
                                                           // A job cancelled before it started returned nothing.
                                                           if (!report->started)
                                                               failures.push_back("The unlocking was cancelled before it started: no lock was returned.");
                                                       }
                                                       // A job that never started has one entry here, added
                                                       // above, so it takes the warning path and is not
                                                       // reported as done.
                                                       if (failures.empty()) {
                                                           askUser(QMessageBox::Information, this, text("Information"),
                                                                   text("Unlock done."));
                                                           return;
                                                       }
                                                       QStringList lines;
                                                       // One line per failure: two failures give two lines
                                                       // in the box's last text argument, with no trailing
                                                       // line break.
                                                       for (const auto& f : failures) lines << ToQString(f);
                                                       askUser(QMessageBox::Warning, this, text("Information"),
                                                               text("Some locks could not be returned."), QMessageBox::Ok,
                                                               QMessageBox::NoButton, lines.join(QStringLiteral("\n")));
                                                   }));
}

}  // namespace KYR::ClientGUI
