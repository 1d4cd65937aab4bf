#pragma once
// Steps of an upload as a person makes it from the main window against the stand-in: ticking
// classes in the class table, pressing the upload button, driving the wizard to "Upload All",
// and reading back what the stand-in stored (the feature, its lock, its commit, its geometry as a
// GOCAD download).

#include "kyr_gui/frame/commit_message_widget.h"
#include "kyr_gui/main_window/main_window.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/frame/task_report.h"
#include "kyr_gui/upload/upload_geometry_model.h"
#include "kyr_gui/upload/upload_list_items.h"
#include "kyr_gui/upload/upload_wizard.h"

#include "class_table_support.h"
#include "grpc_support.h"
#include "support.h"

#include "kyr_api-3/network_interface.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QListView>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace KYR::ClientGUI::testing {

/// A class named `name` of geometry type `type`, created on the stand-in.
inline ClientUtils::FeatureClassDescPtr createClass(ClientUtils::NetworkInterface& admin, const char* name, Geometry::GeometryTypes type) {
    ClientUtils::FeatureClassDetailedDesc definition;
    definition.name = name;
    definition.setGeomtype(type);
    return admin.CreateFeatureClass(definition);
}

/// The filter entry of `filters` (";;"-separated) whose patterns take `fileName`, other than "All files (*)".
inline QString filterTaking(const QString& filters, const QString& fileName) {
    for (const QString& entry : filters.split(QStringLiteral(";;"))) {
        const int open = entry.lastIndexOf(QLatin1Char('('));
        if (open < 0 || entry.startsWith(QStringLiteral("All files"))) continue;
        const QString patterns = entry.mid(open + 1, entry.size() - open - 2);
        if (patterns == QStringLiteral("*")) continue;
        if (QDir::match(patterns.split(QLatin1Char(' ')), fileName)) return entry;
    }
    return {};
}

/// Presses the main part of the upload tool button (not its menu arrow).
inline void pressUploadButton(QtClientMainWindow& window) {
    QToolButton* button = window.btn_loadObjectToDb;
    ASSERT_TRUE(button->isVisible());
    ASSERT_TRUE(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
}

/// A visible, enabled widget clicked with the left button, once the answers of the steps before
/// (which enable it again) have been taken; the click's own answers are taken before it returns.
inline void clickWidget(QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(widget->isVisible()) << widget->objectName().toStdString();
    ASSERT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    ASSERT_TRUE(widget->isEnabled()) << widget->objectName().toStdString();
    QTest::mouseClick(widget, Qt::LeftButton);
    ASSERT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
}

/// The wizard the upload opened, once it lists `rows` objects, the reading jobs are done and it is
/// shown; null otherwise.
inline UploadWizard2* openedWizard(QtClientMainWindow& window, int rows) {
    UploadWizard2* wizard = nullptr;
    const bool opened = waitFor([&] {
        wizard = window.findChild<UploadWizard2*>();
        return wizard && wizard->isInitialized() && wizard->getModel()->rowCount() == rows &&
               TaskManager::getInstance()->runningTaskCount() == 0;
    }, 30000);
    // Clicks reach the wizard's widgets once its window is on the screen.
    return opened && QTest::qWaitForWindowExposed(wizard) ? wizard : nullptr;
}

/// Selects the wizard's object `row` with a click on it in the object list.
inline void clickObject(UploadWizard2& wizard, int row) {
    auto* list = wizard.listView_objectSelection;
    const QModelIndex index = wizard.getModel()->index(row, 0);
    list->scrollTo(index);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
    ASSERT_TRUE(wizard.getSelectionModel()->isSelected(index));
}

/// Selects the wizard's object `row` and gives it its class's SRS with the overview's button.
inline void takeClassSrs(UploadWizard2& wizard, int row) {
    clickObject(wizard, row);
    if (::testing::Test::HasFatalFailure()) return;
    clickWidget(wizard.m_statistics->btn_sameSRS);
}

/// Types the commit message and presses "Upload All"; true once the wizard has closed and the
/// jobs are done without a failure. Messages shown on the way and the failure report's entries
/// are test failures.
inline bool uploadAll(UploadWizard2* wizard, ScriptedPrompter& prompter, const QString& message) {
    QPointer<UploadWizard2> guard(wizard);
    QTest::keyClicks(wizard->widget_commitMessage->txt_commitMsg, message);
    clickWidget(wizard->m_statusbarElements->pushButton_uploadAll);
    if (::testing::Test::HasFatalFailure()) return false;
    const bool done = waitFor([&] { return TaskManager::getInstance()->runningTaskCount() == 0 && guard.isNull(); }, 60000);
    if (!done)
        for (const auto& m : prompter.messages) ADD_FAILURE() << m.text.toStdString() << " / " << m.informativeText.toStdString();
    // Failed uploads are listed in a report window, which comes once the last job has ended.
    QDialog* report = nullptr;
    waitFor([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QDialog*>(top); dialog && dialog->isVisible() && dialog->findChild<QTableWidget*>(QStringLiteral("reportFailedTable")))
                report = dialog;
        return report != nullptr;
    }, 500);
    if (report) {
        ADD_FAILURE() << ReportDialogText(report).toStdString();
        delete report;
        return false;
    }
    return done;
}

/// What the stand-in stored of one feature, downloaded as GOCAD text.
struct StoredGeometry {
    std::string text;
    std::vector<std::string> lines;

    /// The number of lines whose first word is `keyword` ("VRTX", "PVRTX", "TRGL", "SEG", ...).
    std::size_t count(const std::string& keyword) const {
        std::size_t n = 0;
        for (const auto& line : lines) {
            std::istringstream words(line);
            std::string first;
            if (words >> first && first == keyword) ++n;
        }
        return n;
    }
};

inline StoredGeometry downloadAsGocad(ClientUtils::NetworkInterface& connection, const ClientUtils::FeatureDesc& feature,
                                      const QString& folder) {
    StoredGeometry stored;
    EXPECT_TRUE(QDir().mkpath(folder));
    const auto saved = connection.SaveFeatureStreamed(folder.toStdString(), feature, ClientUtils::RequestFormats::GOCAD, {}, {},
                                                      false, 0, std::nullopt, {}, std::nullopt, std::nullopt, std::nullopt,
                                                      std::nullopt);
    EXPECT_TRUE(saved);
    if (!saved) return stored;
    for (const auto& name : saved->files) {
        std::ifstream in(std::filesystem::path(folder.toStdString()) / name);
        stored.text.append(std::istreambuf_iterator<char>(in), {});
    }
    std::istringstream lines(stored.text);
    for (std::string line; std::getline(lines, line);) stored.lines.push_back(line);
    return stored;
}

/// Checks that `feature` is unlocked on the stand-in and that its one commit carries `message`
/// and lists it as created.
inline void expectCommittedAndUnlocked(ClientUtils::NetworkInterface& connection, const ClientUtils::FeatureDesc& feature,
                                       const std::string& message) {
    EXPECT_FALSE(connection.GetLockInfo(feature.getGeometryId())) << feature.getName();
    const auto commits = connection.ListCommitsByFeature(feature);
    ASSERT_TRUE(commits);
    ASSERT_EQ(commits->size(), 1u) << feature.getName();
    EXPECT_EQ(commits->front()->message, message);
    const auto versions = connection.ShowCommit(commits->front()->getKey());
    ASSERT_TRUE(versions);
    bool listed = false;
    for (const auto& version : *versions)
        if (version->geometryId == feature.getGeometryId()) {
            listed = true;
            EXPECT_EQ(version->change, ClientUtils::CommitVersion::Created);
        }
    EXPECT_TRUE(listed) << feature.getName() << " is missing from its commit";
}

}  // namespace KYR::ClientGUI::testing
