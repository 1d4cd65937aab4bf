// A user who may only read, at the class table's row menu: each change the menu offers is either
// refused up front (its entry disabled) or, once tried, told in one box with its reason in words
// and the class by its name, never left to the log alone.

#include "conformance.h"

#include "kyr_gui/admin/owner_dialogs.h"
#include "kyr_gui/feature_classes/srs_dialogs.h"
#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/main_window/main_window.h"

#include "class_table_support.h"
#include "grpc_support.h"
#include "support.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using namespace KYR::ClientGUI::testing;
namespace G = KYR::Geometry;

struct RowAction {
    const char* name;
    QAction* QtClientMainWindow::*action;
    /// Answers the dialog the entry opens (accepting it as a user who goes on).
    std::function<int(QDialog&)> answer;
    /// The title of the box that tells the refusal.
    QString title;
};

TEST(ReadOnlyUserGrpcTest, EachChangeOfTheRowMenuIsRefusedUpFrontOrToldInABoxWithItsReason) {
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    const auto cls = createClass(*admin, "read_only_wells", G::GeometryTypes::PointSet);
    ASSERT_TRUE(cls);
    uploadPoints(*admin, *cls, "w1", {{500000, 5500000, 10}});
    const auto reader = admin->CreateUserWithAccessLevel("reader", "reader-pw-31", ACCESS_READ);
    ASSERT_TRUE(reader);
    admin->grantAccessRightOnFeatureClass(*cls, *reader, ACCESS_READ);
    const auto asReader = admin->reconnect("reader", "reader-pw-31");
    ASSERT_TRUE(asReader && asReader->isConnected());

    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(window.connect(asReader));
    QtClientMainWindow& w = *window.get();
    const QString name = QString::fromStdString(cls->getName());
    ASSERT_TRUE(waitFor([&] { return classRow(w, name) >= 0 && StandInMainWindow::idle(); }, 20000));

    const RowAction actions[] = {
        {"snapshot", &QtClientMainWindow::action_CreateSnapshotFeatureClass,
         [](QDialog& d) {
             auto& dialog = static_cast<SelectOwnerAndNameDialog&>(d);
             dialog.show();
             dialog.getContent()->lineEdit_name->setText(QStringLiteral("read_only_copy"));
             dialog.ButtonBox->button(QDialogButtonBox::Ok)->click();
             return dialog.result();
         },
         QStringLiteral("Snapshot failed")},
        {"change of SRS", &QtClientMainWindow::action_TransformSrsOfFeatureClass,
         [&](QDialog& d) {
             auto& dialog = static_cast<DialogTransformSrsFeatureClass&>(d);
             const auto srsList = Catalog::getInstance()->getSrsList();
             for (const auto& srs : *srsList)
                 if (srs && srs->id != cls->getSrsRef().id) {
                     dialog.comboBox_newSrs->selectItem(*srs);
                     break;
                 }
             return int(QDialog::Accepted);
         },
         QStringLiteral("Change SRS failed")},
    };
    for (const RowAction& a : actions) {
        SCOPED_TRACE(a.name);
        prompter->messages.clear();
        const int row = classRow(w, name);
        ASSERT_GE(row, 0);
        const QPoint at = w.tbl_featureList->visualRect(w.tbl_featureList->model()->index(row, 1)).center();
        ASSERT_TRUE(w.prepareContextMenuAtTable(at));
        QAction* action = w.*(a.action);
        if (!action->isEnabled()) continue;  // refused up front
        prompter->dialogAnswers.push_back(a.answer);
        action->trigger();
        ASSERT_TRUE(waitFor([&] { return StandInMainWindow::idle() && !prompter->messages.empty(); }, 20000))
            << "the refusal was told in no box";
        ASSERT_EQ(prompter->messages.size(), 1u);
        const auto& box = prompter->messages.front();
        EXPECT_EQ(box.title, a.title);
        const QString told = box.text + QLatin1Char('\n') + box.informativeText + QLatin1Char('\n') + box.detailedText;
        EXPECT_TRUE(told.contains(QStringLiteral("may only read")) || told.contains(QStringLiteral("Permission denied")))
            << "the box gives no reason: " << told.toStdString();
        EXPECT_TRUE(told.contains(name)) << "the box does not name the class: " << told.toStdString();
        EXPECT_FALSE(told.contains(QRegularExpression(QStringLiteral("feature class \\d"))))
            << "the box names the class by its id: " << told.toStdString();
    }
}

}  // namespace
