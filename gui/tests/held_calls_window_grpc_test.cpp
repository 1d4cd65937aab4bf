// The main window's buttons and tabs while the stand-in holds the answer of the call each makes:
// a table of clicks walked by `walkHeldClick` (held_call_walk.h).

#include "held_call_walk.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/commit_views.h"
#include "kyr_gui/frame/srs_creation.h"
#include "kyr_gui/frame/srs_widgets.h"

#include "class_table_support.h"

#include <QAction>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientGUI::testing;
namespace G = KYR::Geometry;


/// The row below the current one of the commit table becomes current, as a click on it makes it.
void clickNextCommit(HeldClickWindow& w) {
    auto* table = commits(w).tbl_commits;
    table->selectRow(table->currentIndex().row() + 1);
}

/// The class table's row menu opened on the first class.
void openRowMenu(HeldClickWindow& w) {
    const int row = classRow(*w.window.get(), QStringLiteral("walked_class"));
    ASSERT_GE(row, 0);
    const QPoint at = w->tbl_featureList->visualRect(w->tbl_featureList->model()->index(row, 1)).center();
    ASSERT_TRUE(w->prepareContextMenuAtTable(at));
}

QString classTable(HeldClickWindow& w) {
    QStringList names;
    for (int row = 0; row < w->tbl_featureList->rowCount(); ++row)
        names << w->tbl_featureList->model()->index(row, 1).data().toString();
    return names.join(QLatin1Char(',')) + QStringLiteral(" | ") + w->windowTitle() +
           QStringLiteral(" | tab %1").arg(w->tab_container->currentIndex());
}

/// A class made on the server just before each click: shown only by a refresh that completed.
void refreshAfterANewClass(HeldClickWindow& w) {
    const int made = w->property("walkedClasses").toInt() + 1;
    w->setProperty("walkedClasses", made);
    ASSERT_TRUE(createClass(*w.admin, "walked_new_" + std::to_string(made), G::GeometryTypes::PointSet));
    w->btn_refreshFeatureList->click();
}

/// Two SRS of the walk's own, which no class uses.
void seedSrs(HeldClickWindow& w) {
    for (const char* code : {"990001", "990002"}) {
        KYR::Geometry::SRSItemDesc srs;
        srs.name = std::string("walked srs ") + code;
        srs.codeType = "EPSG";
        srs.codeValue = code;
        srs.proj4 = "+proj=utm +zone=32 +ellps=GRS80 +units=m +no_defs";
        ASSERT_TRUE(w.admin->InsertSRS(srs));
    }
}

SRSTableWidget& srsTable(HeldClickWindow& w) { return *w->srsTableWidget; }

QString srsNames(HeldClickWindow& w) {
    QStringList names;
    for (const auto& srs : *Catalog::getInstance()->getSrsList())
        if (srs && srs->name.rfind("walked srs", 0) == 0) names << QString::fromStdString(srs->name);
    names.sort();
    QTableWidget* table = srsTable(w).table();
    return names.join(QLatin1Char(',')) + QStringLiteral(" | %1 rows").arg(table->rowCount());
}

/// Deletes the first of the walk's SRS still listed, confirming the question.
void deleteListedSrs(HeldClickWindow& w) {
    for (const auto& srs : *Catalog::getInstance()->getSrsList()) {
        if (!srs || srs->name.rfind("walked srs", 0) != 0) continue;
        // The first deletion is stopped: the next click takes the other one.
        if (w->property("walkedSrsDeleted").toBool() && srs->name == "walked srs 990001") continue;
        w->setProperty("walkedSrsDeleted", true);
        srsTable(w).selectRow(srsTable(w).getRow(long(srs->getId())));
        w.prompter->answers.push_back(QMessageBox::Yes);
        srsTable(w).deleteAction()->trigger();
        return;
    }
}

HeldClick refreshRow(const char* name, CloseWait close) {
    HeldClick c{name, "/KyrStableSrsApi/ListSrs", QStringLiteral("Connecting to"), close, true};
    c.click = refreshAfterANewClass;
    c.state = classTable;
    c.done = [](HeldClickWindow& w) {
        // Both classes made since the window opened show once a refresh completes.
        return StandInMainWindow::idle() && w->isEnabled() && classRow(*w.window.get(), QStringLiteral("walked_new_1")) >= 0 &&
               classRow(*w.window.get(), QStringLiteral("walked_new_2")) >= 0;
    };
    return c;
}

std::vector<HeldClick> mainWindowClicks() {
    std::vector<HeldClick> rows;
    {
        HeldClick c{"ChangePassword", "/KyrUserManagement/ChangeUserPassword", QStringLiteral("Changing your password")};
        c.prepare = [](HeldClickWindow& w) { w->ShowTab(QtClientMainWindow::ConnectTab); };
        // The same password again: the connections of the window and the test stay valid. The
        // login's own is typed in again (the form forgets it when it is not saved).
        c.click = [](HeldClickWindow& w) {
            const QString password = QString::fromStdString(w.admin->getEndPoint()->host->password);
            w->edt_HTTPPWD->setText(password);
            w->edt_newpassword1->setText(password);
            w->edt_newpassword2->setText(password);
            w->btn_setPassword->click();
        };
        c.control = [](HeldClickWindow& w) -> QObject* { return w->btn_setPassword; };
        c.state = [](HeldClickWindow& w) {
            return QStringLiteral("tab %1, connected %2").arg(w->tab_container->currentIndex()).arg(!w->isConnectionStateDisabled());
        };
        c.done = [](HeldClickWindow& w) {
            return !w.prompter->messages.empty() && w.prompter->messages.back().text == QStringLiteral("Password updated successfully.");
        };
        rows.push_back(c);
    }
    {
        HeldClick c{"AssignGroupsToUsers", "/KyrUserManagement/ListGroups", QStringLiteral("Reading the users and groups"),
                    CloseWait::CancelAll};
        c.prepare = [](HeldClickWindow& w) { w->ShowTab(QtClientMainWindow::ConnectTab); };
        c.click = [](HeldClickWindow& w) { w->btn_manageGroupsAndUsers->click(); };
        c.control = [](HeldClickWindow& w) -> QObject* { return w->btn_manageGroupsAndUsers; };
        c.state = [](HeldClickWindow& w) { return QString::number(w.prompter->dialogs); };
        c.done = [](HeldClickWindow& w) { return w.prompter->dialogs == 1; };
        rows.push_back(c);
    }
    {
        HeldClick c{"ManageAccessRights", "/KyrUserManagement/list_rights_on_element",
                    QStringLiteral("Reading the access rights")};
        c.prepare = openRowMenu;
        c.click = [](HeldClickWindow& w) { w->action_ManageAccessRightsSelectedFeatureClass->trigger(); };
        c.control = [](HeldClickWindow& w) -> QObject* { return w->action_ManageAccessRightsSelectedFeatureClass; };
        c.state = [](HeldClickWindow& w) { return QString::number(w.prompter->dialogs); };
        c.done = [](HeldClickWindow& w) { return w.prompter->dialogs == 1; };
        rows.push_back(c);
    }
    {
        HeldClick c{"CommitDetails", "/KyrCommits/GetCommit", QStringLiteral("Get commit details")};
        c.seed = [](HeldClickWindow& w) { seedCommits(w, "walked_commits"); };
        c.prepare = showCommits;
        c.click = clickNextCommit;
        // The details list is true to the selection: it never shows the lines of the commit
        // selected before under another (a stopped read says it was not read).
        c.state = [newest = std::make_shared<QString>()](HeldClickWindow& w) {
            const QString lines = detailLines(w);
            if (commits(w).tbl_commits->currentIndex().row() == 0) *newest = lines;
            else if (lines == *newest) return QStringLiteral("the lines of another commit");
            return QStringLiteral("true to the selection");
        };
        // The oldest commit's lines (of the feature "first"), where the newest one's were shown.
        c.done = [](HeldClickWindow& w) {
            return StandInMainWindow::idle() && detailLines(w).startsWith(QStringLiteral("first class "));
        };
        rows.push_back(c);
    }
    {
        HeldClick c{"EditCommitMessage", "/KyrCommits/EditCommitMessage", QStringLiteral("Changing the message of commit")};
        c.seed = [](HeldClickWindow& w) { seedCommits(w, "walked_commits"); };
        c.prepare = showCommits;
        c.click = [](HeldClickWindow& w) {
            w.prompter->textAnswers.push_back(QStringLiteral("walked message"));
            commits(w).button_editCommitMessage->click();
        };
        c.control = [](HeldClickWindow& w) -> QObject* { return commits(w).button_editCommitMessage; };
        c.state = [](HeldClickWindow& w) {
            auto* table = commits(w).tbl_commits;
            return table->model()->index(table->currentIndex().row(), 2).data().toString() + QLatin1Char('|') +
                   commits(w).textEdit_CommitMessage->toPlainText();
        };
        c.done = [](HeldClickWindow& w) {
            return commits(w).textEdit_CommitMessage->toPlainText().endsWith(QStringLiteral("walked message"));
        };
        rows.push_back(c);
    }
    {
        HeldClick c{"DeleteSrs", "/KyrSrsApi/delete_srs", QStringLiteral("Deleting the SRS walked srs")};
        c.seed = seedSrs;
        c.prepare = [](HeldClickWindow& w) {
            w->ShowTab(QtClientMainWindow::ConnectTab);
            w->grbbx_dbconfig->setChecked(true);
        };
        c.click = deleteListedSrs;
        c.control = [](HeldClickWindow& w) -> QObject* { return srsTable(w).deleteAction(); };
        // The question before the deletion is a box of its own: the walk counts it as the click's.
        c.state = srsNames;
        // The list read after the second deletion holds the first only: the stopped deletion was
        // broken off at the server.
        c.done = [](HeldClickWindow& w) { return srsNames(w).startsWith(QStringLiteral("walked srs 990001 | ")); };
        rows.push_back(c);
    }
    {
        HeldClick c{"RegisterSrs", "/KyrStableSrsApi/CreateSrs", QStringLiteral("Creating SRS"), CloseWait::WindowEscape, true};
        c.prepare = [](HeldClickWindow& w) {
            w->ShowTab(QtClientMainWindow::ConnectTab);
            w->grbbx_dbconfig->setChecked(true);
        };
        c.click = [](HeldClickWindow& w) {
            const int made = w->property("walkedSrs").toInt() + 1;
            w->setProperty("walkedSrs", made);
            w.prompter->dialogAnswers.push_back([made](QDialog& d) {
                auto* form = static_cast<AddSRSDialog&>(d).mainwidget();
                form->lineEdit_label->setText(QStringLiteral("walked srs %1").arg(made));
                form->lineEdit_codeType->setText(QStringLiteral("EPSG"));
                form->lineEdit_Value->setText(QString::number(990100 + made));
                form->plainTextEdit_description->setPlainText(QStringLiteral("+proj=utm +zone=32 +ellps=GRS80 +units=m +no_defs"));
                return int(QDialog::Accepted);
            });
            w->pushButton_addSrs->click();
        };
        c.state = srsNames;
        // The list read after the second registration holds that one only: the stopped one was
        // broken off at the server.
        c.done = [](HeldClickWindow& w) {
            return StandInMainWindow::idle() && srsNames(w).startsWith(QStringLiteral("walked srs 2 |"));
        };
        rows.push_back(c);
    }
    rows.push_back(refreshRow("RefreshStopped", CloseWait::WindowStop));
    rows.push_back(refreshRow("RefreshEscape", CloseWait::WindowEscape));
    rows.push_back(refreshRow("RefreshWindowClosed", CloseWait::WindowClose));
    return rows;
}

class MainWindowHeldClickTest : public ::testing::TestWithParam<HeldClick> {};

TEST_P(MainWindowHeldClickTest, TheWindowStaysFreeWhileTheServerHoldsTheClicksCallAndClosingTheWaitGivesItBack) {
    walkHeldClick(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Held, MainWindowHeldClickTest, ::testing::ValuesIn(mainWindowClicks()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
