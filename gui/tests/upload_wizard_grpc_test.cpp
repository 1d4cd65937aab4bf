// The upload wizard end to end over the server connection of kyr3_api against the stand-in: an
// SFS file uploaded from the main window's upload entry into the class chosen in the wizard,
// under the wizard's one commit, and a lock the wizard remembers given back when it closes; a
// file's simplex properties matched in the wizard, by name and by hand, stored under the class's
// names.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/commit_message_widget.h"
#include "kyr_gui/main_window/main_window.h"
#include "kyr_gui/upload/object_property_match_model.h"
#include "kyr_gui/upload/object_property_table.h"
#include "kyr_gui/upload/simplex_matching.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/upload/upload_geometry_model.h"
#include "kyr_gui/upload/upload_wizard.h"

#include "conformance.h"
#include "grpc_support.h"
#include "support.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyleOptionViewItem>
#include <QTemporaryDir>
#include <QToolButton>

#include <fstream>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::chooseFeatureClass;
using KYR::ClientGUI::testing::PrompterScope;
using KYR::ClientGUI::testing::StandInMainWindow;
using KYR::ClientGUI::testing::waitFor;
using GT = KYR::Geometry::GeometryTypes;

// True when the task manager shared by the whole process runs nothing. It can also be true before
// any work has begun, so the waits below always combine it with a condition on the result.
bool idle() { return TaskManager::getInstance()->runningTaskCount() == 0; }

/// The main window connected as the stand-in's administrator, every connection forked from `admin`.
bool connectAsAdmin(StandInMainWindow& window, const NetworkPtr& admin) {
    // The connector ignores the end point it is given and forks `admin`. The lambda holds its own
    // copy of the pointer, so the connection stays alive as long as the window may ask for another
    // fork.
    return window.connect([admin](const EndPointPtr&) { return admin->fork(); },
                          {QStringLiteral("127.0.0.1"), QStringLiteral("1"), QStringLiteral("admin"), QStringLiteral("admin-password")},
                          30000);
}

// Two classes take part: "staging" is ticked in the main window and is where the upload first
// points, and "wells" is chosen later in the wizard. The end of the test checks that the object
// reached the second and that nothing was left in the first.
TEST(UploadWizardOverGrpcTest, AFileGoesUpUnderOneCommitAndARememberedLockIsGivenBack) {
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    FeatureClassDetailedDesc definition;
    definition.name = "wells";
    definition.setGeomtype(GT::PointSet);
    const auto wells = admin->CreateFeatureClass(definition);
    // The same definition is sent again with only the name changed, so both classes hold point
    // sets and the object can move from one to the other.
    definition.name = "staging";
    const auto staging = admin->CreateFeatureClass(definition);
    KYR::Geometry::ClientGeometry held;
    held.name = "held";
    held.vertices = {{0, 0, 0}};
    const auto heldFeature = admin->UploadNewFeature(held, *wells, KYR::kInvalidId, false);
    // Uploading may leave the new feature locked. Any such lock is released here so that the one
    // taken further down is the only lock the wizard has to give back.
    if (auto lock = admin->GetLockInfo(heldFeature->getGeometryId())) admin->UnlockByKey(lock->getLockid());

    // Declared before the window and therefore destroyed after it, so questions asked while the
    // window is torn down still find the prompter.
    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(connectAsAdmin(window, admin));

    QTemporaryDir dir;
    const QString sfs = dir.filePath(QStringLiteral("north.sfs"));
    std::ofstream(sfs.toStdString()) << "multipoint z ((1 0 0), (2 0 0), (3 0 5))";
    window->toggleUploadButtonToUpload(true);
    Catalog::getInstance()->getFeatureSelectionModel()->SetCheckedByFeatureClass(*staging, true, nullptr);
    // The answer has to be in place before the click, since the click is what opens the file
    // dialog.
    prompter->fileListAnswers = {{QStringList{sfs}, QString()}};
    window->btn_loadObjectToDb->click();
    UploadWizard2* wizard = nullptr;
    // The wizard is looked up anew on each poll because it may not exist yet, and the null check
    // comes first so that the later conditions can use it. One row means the file's object has
    // been read, and the idle check rules out work still under way.
    ASSERT_TRUE(waitFor([&] {
        wizard = window->findChild<UploadWizard2*>();
        return wizard && wizard->isInitialized() && wizard->getModel()->rowCount() == 1 && idle();
    }, 30000));
    // Becomes null when the wizard is deleted, which the raw pointer cannot tell. After the commit
    // only the guard may be consulted.
    QPointer<UploadWizard2> guard(wizard);

    // The lock a feature was taken with from the wizard is given back when it closes.
    const auto lock = admin->LockGeometry({heldFeature->getGeometryId()}, "from the wizard");
    ASSERT_TRUE(lock);
    // The wizard keeps lock ids as text, hence the conversion of the numeric id.
    wizard->RememberLocalLock(std::to_string(lock->getLockid()));

    // The file arrives for the class checked in the main window; the overview's chooser moves it to "wells".
    wizard->getSelectionModel()->select(wizard->getModel()->index(0, 0), QItemSelectionModel::ClearAndSelect);
    ASSERT_TRUE(chooseFeatureClass(*wizard->m_statistics->widget_featureSelector, QStringLiteral("wells")));
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    // Compared by id, as the wizard's description of the class need not be the same object as the
    // one created here.
    EXPECT_EQ(wizard->getModel()->IndexToUploadInfo(wizard->getModel()->index(0, 0))->targetClass->getId(), wells->getId());
    // The stand-in gives the class an SRS: the object takes the same.
    wizard->SetSameSRS();
    EXPECT_EQ(wizard->getModel()->IndexToGeometry(wizard->getModel()->index(0, 0))->GetSRS()->getType(), 1);
    wizard->widget_commitMessage->txt_commitMsg->setPlainText(QStringLiteral("north wells from a file"));
    wizard->commitAllObjects();
    // Committing goes on in tasks after the call has returned, so the test waits for both signs of
    // the end: no running task and a deleted wizard.
    const bool complete = waitFor([&] { return idle() && guard.isNull(); }, 30000);  // closed and deleted
    // On a timeout the messages the prompter collected are reported first, because the ASSERT
    // below ends the test and would otherwise say only that the wait failed.
    if (!complete)
        for (const auto& m : prompter->messages) ADD_FAILURE() << m.text.toStdString() << " / " << m.informativeText.toStdString();
    ASSERT_TRUE(complete);
    // GetLockInfo gives null once the lock is gone. It is polled because the release can finish
    // later than the deletion of the wizard.
    ASSERT_TRUE(waitFor([&] { return idle() && !admin->GetLockInfo(heldFeature->getGeometryId()); }, 30000));

    const auto features = admin->ListAllFeatures(*wells);
    FeatureDescPtr north;
    // The feature is named after the file, extension included. Without a match `north` stays null
    // and the ASSERT stops the test before it is dereferenced.
    for (const auto& f : *features)
        if (f->getName() == "north.sfs") north = f;
    ASSERT_TRUE(north);
    const auto commits = admin->ListCommitsByFeature(*north);
    ASSERT_EQ(commits->size(), 1u);
    EXPECT_EQ(commits->front()->message, "north wells from a file");
    EXPECT_TRUE(admin->ListAllFeatures(*staging)->empty());

}

TEST(UploadWizardOverGrpcTest, PropertiesMatchedInTheWizardAreStoredUnderTheClassNames) {
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    FeatureClassDetailedDesc definition;
    definition.name = "wells";
    definition.setGeomtype(GT::PointSet);
    const auto wells = admin->CreateFeatureClass(definition);
    // Simplex properties hold a value for each point. "DEPTH" is in capitals so that it differs in
    // case from the "depth" column of the file written below.
    for (const auto& [name, type] : {std::pair{"DEPTH", KYR::DataType::Double}, std::pair{"count", KYR::DataType::Int64}}) {
        TableAttributeDesc property;
        property.name = name;
        property.type = type;
        admin->AppendSimplexProperty(*wells, property, "");
    }
    // Object properties hold one value for the whole feature; they are filled through the wizard's
    // property table and not from the file.
    for (const auto& [name, type] : {std::pair{"label", KYR::DataType::Text}, std::pair{"depth_m", KYR::DataType::Double}}) {
        TableAttributeDesc property;
        property.name = name;
        property.type = type;
        admin->AppendObjectProperty(*wells, property, "");
    }
    // Created from the same definition, to which no properties were added: those above were
    // appended on the server to "wells" alone.
    definition.name = "staging";
    const auto staging = admin->CreateFeatureClass(definition);

    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(connectAsAdmin(window, admin));

    QTemporaryDir dir;
    const QString sfsp = dir.filePath(QStringLiteral("south.sfsp"));
    std::ofstream(sfsp.toStdString()) << "multipoint z ((1 0 0), (2 0 0))";
    // The property file lies beside the geometry and is found by its name; only south.sfsp is
    // chosen in the dialog. It lists names, then types, then the values point by point: 1.5, 7 and
    // 0.125 belong to the first point, 2.5, 8 and 0.375 to the second.
    std::ofstream(dir.filePath(QStringLiteral("south_property.sfsp")).toStdString())
        << "depth;n;noise\nfloat;int;float\n(1.5;7;0.125;2.5;8;0.375)\n";
    window->toggleUploadButtonToUpload(true);
    Catalog::getInstance()->getFeatureSelectionModel()->SetCheckedByFeatureClass(*staging, true, nullptr);
    prompter->fileListAnswers = {{QStringList{sfsp}, QString()}};
    window->btn_loadObjectToDb->click();
    UploadWizard2* wizard = nullptr;
    ASSERT_TRUE(waitFor([&] {
        wizard = window->findChild<UploadWizard2*>();
        return wizard && wizard->isInitialized() && wizard->getModel()->rowCount() == 1 && idle();
    }, 30000));
    QPointer<UploadWizard2> guard(wizard);

    // The file arrives for the checked class, which has no properties; choosing "wells" in the
    // overview matches again: "depth" finds "DEPTH" by itself; "n" goes to "count" by hand;
    // "noise" stays unmatched.
    const auto object = wizard->getModel()->IndexToGeometry(wizard->getModel()->index(0, 0));
    wizard->getSelectionModel()->select(wizard->getModel()->index(0, 0), QItemSelectionModel::ClearAndSelect);
    ASSERT_TRUE(chooseFeatureClass(*wizard->m_statistics->widget_featureSelector, QStringLiteral("wells")));
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    // The match is kept on the object itself, so the pointer fetched before the class was changed
    // shows the new pairs. Names are paired regardless of case.
    EXPECT_EQ(*object->getSimplexPropertyMatchList(), (KYR::Geometry::SimplexPropertyMatchList{{"depth", "DEPTH"}}));
    // The button pairs the current selection of the two lists, so both sides must be selected
    // before the click. The pair made by hand is added and the automatic one remains.
    ASSERT_TRUE(wizard->m_simplexWidget->selectLocalPropertyByName("n"));
    ASSERT_TRUE(wizard->m_simplexWidget->selectDBPropertyByName("count"));
    wizard->m_simplexWidget->btnMatch->click();
    EXPECT_EQ(*object->getSimplexPropertyMatchList(),
              (KYR::Geometry::SimplexPropertyMatchList{{"depth", "DEPTH"}, {"n", "count"}}));
    // Object values typed into the property table as the user does, through its editors.
    auto* table = wizard->m_objectPropertyModel;
    // The rows for the class's properties can arrive after the class was chosen, so the test waits
    // for one of them before it looks up cells.
    ASSERT_TRUE(waitFor([&] { return table->getFeaturePropertyRow(QStringLiteral("label")) >= 0; }, 30000));
    auto* delegate = wizard->objectPropertyTable->delegate();
    ASSERT_NE(delegate, nullptr);
    for (const auto& [property, text] : {std::pair{"label", "Süd 1"}, std::pair{"depth_m", "812.25"}}) {
        const int row = table->getFeaturePropertyRow(QString::fromUtf8(property));
        ASSERT_GE(row, 0) << property;
        const QModelIndex cell = table->index(row, ObjectPropertyMatchModel::ValueColumn);
        // Owns the editor the delegate creates and deletes it at the end of each pass, after the
        // text has been transferred.
        QWidget parent;
        QWidget* editor = delegate->createEditor(&parent, QStyleOptionViewItem(), cell);
        auto* line = qobject_cast<QLineEdit*>(editor);
        ASSERT_NE(line, nullptr) << property;
        line->setText(QString::fromUtf8(text));
        // Setting the text changes only the line edit; this call carries it into the model, as the
        // view does when a user finishes editing.
        delegate->setModelData(editor, table, cell);
    }
    wizard->SetSameSRS();
    wizard->widget_commitMessage->txt_commitMsg->setPlainText(QStringLiteral("south well with its logs"));
    wizard->commitAllObjects();
    const bool complete = waitFor([&] { return idle() && guard.isNull(); }, 30000);
    if (!complete)
        for (const auto& m : prompter->messages) ADD_FAILURE() << m.text.toStdString() << " / " << m.informativeText.toStdString();
    ASSERT_TRUE(complete);

    EXPECT_TRUE(admin->ListAllFeatures(*staging)->empty());
    const auto features = admin->ListAllFeatures(*wells);
    ASSERT_EQ(features->size(), 1u);
    const auto csv = admin->GetSimplexPropertiesAsCsv(*features->front(), KYR::kInvalidId);
    ASSERT_TRUE(csv);
    // The stored columns bear the class's names, so "depth" comes back as "DEPTH" and "n" as
    // "count". The unmatched "noise" is not stored. The first row is the point 1,0,0 with its
    // values 1.5 and 7.
    EXPECT_EQ(*csv, "x,y,z,DEPTH,count\n1,0,0,1.5,7\n2,0,0,2.5,8") << *csv;
    const auto commits = admin->ListCommitsByFeature(*features->front());
    ASSERT_EQ(commits->size(), 1u);
    EXPECT_EQ(commits->front()->message, "south well with its logs");
    const auto data = admin->ListFeatureData(*wells);
    ASSERT_EQ(data->size(), 1u);
    const auto& values = data->front()->values;
    // Checked before the lookups below so that a missing property fails here with a clear cause.
    ASSERT_TRUE(values.contains("label") && values.contains("depth_m"));
    EXPECT_EQ(values.at("label")->getAs<std::string>(), "Süd 1");
    // Typed as text but read back as a number, following the Double type the class declares for
    // "depth_m".
    EXPECT_DOUBLE_EQ(values.at("depth_m")->getAs<double>(), 812.25);

}

}  // namespace
