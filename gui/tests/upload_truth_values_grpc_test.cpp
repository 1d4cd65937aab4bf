// Truth values of a file's objects uploaded through the wizard against the stand-in over TLS:
// the file writes them as its author spelt them ("True", "no", "Y", ...); a value opened in the
// property table's editor and accepted unchanged, and a value never opened, are stored as what
// the text means.

#include "kyr_gui/main_window/main_window.h"
#include "kyr_gui/upload/object_property_match_model.h"
#include "kyr_gui/upload/object_property_table.h"
#include "kyr_gui/upload/upload_geometry_model.h"
#include "kyr_gui/upload/upload_wizard.h"

#include "conformance.h"
#include "grpc_support.h"
#include "support.h"
#include "upload_steps.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <fstream>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using namespace KYR::ClientGUI::testing;
using GT = KYR::Geometry::GeometryTypes;

// The table of cases drives every phase: each row becomes a Bool property of the class, a header
// line of the file, a row of the property table and a stored value to compare. The property name
// is the key in all four, so it must be unique among the rows.
TEST(TruthValueUploadOverGrpcTest, SpellingsOfAFileAreStoredAsWhatTheyMeanWithOrWithoutTheEditor) {
    // Both routes cover both outcomes: "no" is opened, must show an unchecked box and ends as
    // false, while "1" is never opened and must still end as true.
    const struct {
        const char* property;
        const char* text;  // as the file writes it
        bool openEditor;   // double click on the value, Enter
        bool stored;
    } cases[] = {
        {"mature", "True", true, true},   {"drilled", "no", true, false},  {"cored", "YES", true, true},
        {"sealed", "False", false, false}, {"logged", "yes", false, true}, {"cased", "N", false, false},
        {"tested", "1", false, true},
    };
    auto admin = kyr_api3_conformance::grpcTarget().freshAdminConnection();
    ASSERT_TRUE(admin->isConnected());
    const auto wells = createClass(*admin, "wells", GT::PointSet);
    ASSERT_TRUE(wells);
    for (const auto& c : cases) {
        TableAttributeDesc property;
        property.name = c.property;
        property.type = KYR::DataType::Bool;
        admin->AppendObjectProperty(*wells, property, "");
    }
    QTemporaryDir dir;
    const QString vs = dir.filePath(QStringLiteral("well.vs"));
    {
        // The inner scope closes the stream, so the whole file is on disk before the wizard reads
        // it.
        std::ofstream out(vs.toStdString());
        out << "GOCAD VSet 1\nHEADER {\nname: well_7\n";
        for (const auto& c : cases) out << c.property << ": " << c.text << "\n";
        out << "}\nVRTX 1 500000 5600000 -10\nVRTX 2 500000 5600000 -20\nEND\n";
    }

    PrompterScope prompter;
    StandInMainWindow window;
    ASSERT_TRUE(openMainWindow(window, admin));
    ASSERT_TRUE(tickClass(*window.get(), QStringLiteral("wells")));
    ASSERT_TRUE(waitFor([&] { return window->btn_loadObjectToDb->text() == QStringLiteral("Upload Feature to selection"); }));
    prompter->fileListAnswers = {{QStringList{vs}, QString()}};
    pressUploadButton(*window.get());
    UploadWizard2* wizard = openedWizard(*window.get(), 1);
    ASSERT_NE(wizard, nullptr);
    // The header written above states no coordinate system, so the object takes its class's; this
    // also selects the object.
    takeClassSrs(*wizard, 0);

    auto* model = wizard->m_objectPropertyModel;
    auto* view = wizard->objectPropertyTable;
    // The property rows may arrive after the selection. Only the first case is waited for; the
    // others must be there by then, as the loop looks them up without waiting.
    ASSERT_TRUE(waitFor([&] { return model->getFeaturePropertyRow(QStringLiteral("mature")) >= 0; }, 30000));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.property);
        const int row = model->getFeaturePropertyRow(QString::fromLatin1(c.property));
        ASSERT_GE(row, 0);
        const QModelIndex value = model->index(row, ObjectPropertyMatchModel::ValueColumn);
        // The cell shows the file's own spelling, so "YES" stays "YES" until the upload.
        EXPECT_EQ(value.data().toString(), QString::fromLatin1(c.text));
        if (!c.openEditor) continue;
        view->scrollTo(value);
        const QPoint cell = view->visualRect(value).center();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell);
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, cell);
        QPointer<QCheckBox> box = view->viewport()->findChild<QCheckBox*>();
        ASSERT_FALSE(box.isNull());
        EXPECT_EQ(box->isChecked(), c.stored);
        box->setFocus();
        QTest::keyClick(box, Qt::Key_Return);
        // The box must be destroyed before the next case, because findChild takes the first check
        // box in the viewport and could return the previous editor.
        ASSERT_TRUE(waitFor([&] { return box.isNull(); }));
    }
    // Success means that the wizard has been destroyed, so wizard, model and view must not be used
    // after this.
    ASSERT_TRUE(uploadAll(wizard, *prompter.prompter, QStringLiteral("well 7 with its flags")));

    const auto data = admin->ListFeatureData(*wells);
    ASSERT_EQ(data->size(), 1u);
    const auto& values = data->front()->values;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.property);
        // A missing value must fail here and not pass for a stored false.
        ASSERT_TRUE(values.contains(c.property));
        EXPECT_EQ(values.at(c.property)->getAs<bool>(), c.stored);
    }
}

}  // namespace
