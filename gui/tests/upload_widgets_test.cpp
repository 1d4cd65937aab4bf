// The upload button's menu, the question for dropped files and the download option action, on
// the offscreen platform with the prompter answering; screenshots of each.

#include "kyr_gui/upload/upload_widgets.h"

#include "support.h"
#include "screenshot_support.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTextEdit>
#include <QToolButton>

#include <boost/make_shared.hpp>

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::PrompterScope;

namespace {

// Renders the widget, hands the picture out through `shot` when the caller wants to check it, and
// stores it as a PNG. The events are processed between show and grab so that pending layout and
// polish work is done before the picture is taken. The picture is passed on before the directory
// is made, so a caller still gets it when saving fails; the ASSERT leaves only this helper, and
// the calling test goes on.
void screenshot(QWidget& widget, const char* name, QImage* shot = nullptr) {
    widget.show();
    QCoreApplication::processEvents();
    const QImage image = widget.grab().toImage();
    EXPECT_FALSE(image.isNull());
    if (shot) *shot = image;
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(KYR_GUI_SCREENSHOT_DIR)));
    EXPECT_TRUE(image.save(QStringLiteral(KYR_GUI_SCREENSHOT_DIR "/") + QLatin1String(name) + QStringLiteral(".png")));
}

TEST(UploadMenuTest, UploadChoiceFollowsWhetherUploadingIsPossible) {
    QMenu menu;
    auto* action = new UploadMenuAction(&menu);
    // The action makes no panel of its own accord: the getter stays null until the action sits in
    // a menu that needs the widget. Code that wants the radio buttons must wait for that.
    EXPECT_EQ(action->getWidget(), nullptr);
    menu.addAction(action);
    menu.show();  // the menu creates the panel
    QCoreApplication::processEvents();
    UploadMenuWidget* panel = action->getWidget();
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->objectName(), "widget_UploadMenu");
    EXPECT_TRUE(panel->radioButton_updateFeature->isChecked());
    EXPECT_FALSE(panel->radioButton_uploadFeature->isEnabled());

    // Both spies are attached after the panel exists, so they count only what the calls below
    // cause, not what happened while it was built.
    QSignalSpy toUpload(panel, &UploadMenuWidget::MenuStateChangedToUpload);
    QSignalSpy returnLocks(panel, &UploadMenuWidget::ReturnLocksTriggered);
    // A single call does three things: it enables the upload choice, selects it and emits the
    // change with true.
    panel->setUploadEnabled(true);
    EXPECT_TRUE(panel->radioButton_uploadFeature->isChecked());
    EXPECT_TRUE(panel->radioButton_uploadFeature->isEnabled());
    ASSERT_EQ(toUpload.count(), 1);
    EXPECT_TRUE(toUpload.at(0).at(0).toBool());
    panel->setUploadEnabled(true);  // nothing changes
    // The count is still 1, so the signal reports real changes and not calls; a listener may rely
    // on that to avoid doing its work twice.
    EXPECT_EQ(toUpload.count(), 1);

    // Returning locks is a plain command, not a third choice: each click emits once, and the
    // selected radio button stays as it was.
    panel->pushButton_returnLock->click();
    panel->pushButton_returnLock->click();
    EXPECT_EQ(returnLocks.count(), 2);
    EXPECT_TRUE(panel->radioButton_uploadFeature->isChecked());

    // Disabling the upload while it is selected must also move the selection, or a disabled choice
    // would stay active. The second recorded signal, at index 1, therefore carries false.
    panel->setUploadEnabled(false);
    EXPECT_FALSE(panel->radioButton_uploadFeature->isEnabled());
    EXPECT_TRUE(panel->radioButton_updateFeature->isChecked());
    ASSERT_EQ(toUpload.count(), 2);
    EXPECT_FALSE(toUpload.at(1).at(0).toBool());
    QImage menuShot;
    // Taken while the menu is still open, because the panel lives inside it; the menu is hidden
    // only after the texts have been looked for in the picture.
    screenshot(*panel, "upload_menu", &menuShot);
    EXPECT_TRUE(KYR::ClientGUI::testing::showsText(menuShot, *panel, *panel->radioButton_updateFeature, "Update Feature (key required)"));
    EXPECT_TRUE(KYR::ClientGUI::testing::showsText(menuShot, *panel, *panel->radioButton_uploadFeature, "Upload Feature to selection"));
    menu.hide();
}

// Builds a new list on each call, so no two widgets share descriptions. The owner's name matters
// to the tests below: with the class name it forms the text in the combo box, such as
// "alice.wells".
FeatureClassDescListPtr classes() {
    auto list = makeList<FeatureClassDesc>();
    for (auto [id, name] : {std::pair{1, "wells"}, std::pair{2, "horizons"}}) {
        auto c = boost::make_shared<FeatureClassDesc>();
        c->id = id;
        c->name = name;
        c->owner = boost::make_shared<Owner>(7, Owner::USER, "alice");
        list->push_back(c);
    }
    return list;
}

TEST(ResolveUploadDropTest, TasksFollowTheDroppedFiles) {
    struct Case {
        const char* what;
        QStringList paths;
        // The option expected to be selected right after the files are set; the four flags say
        // which radio buttons are then enabled.
        ResolveUploadDropWidget::DialogOption selected;
        bool upload, update, returnLock, import;
    };
    using O = ResolveUploadDropWidget;
    // The file extensions decide. Geometry files alone allow only uploading; an .xml file adds
    // updating and returning locks, and updating becomes the selected option. A .fcdxml file
    // overrides both, so the last row allows only the import although a.xml is in the list too.
    const Case cases[] = {
        {"geometry files only", {"/data/a.ts", "C:\\data\\b.sfs"}, O::UploadFiles, true, false, false, false},
        {"a key archive", {"/data/a.ts", "/data/a.xml"}, O::UpdateFeatures, true, true, true, false},
        {"an XML archive in capitals", {"/data/A.XML"}, O::UpdateFeatures, true, true, true, false},
        {"class definitions", {"/data/classes.fcdxml", "/data/a.xml"}, O::ImportDefinitions, false, false, false, true},
    };
    for (const auto& c : cases) {
        // A new widget for each case keeps the selection of one row from leaking into the next.
        ResolveUploadDropWidget widget(classes(), nullptr);
        widget.setFileList(c.paths);
        EXPECT_EQ(widget.getOption(), c.selected) << c.what;
        EXPECT_EQ(widget.radioButton_uploadFilesTo->isEnabled(), c.upload) << c.what;
        EXPECT_EQ(widget.radioButton_updateFeature->isEnabled(), c.update) << c.what;
        EXPECT_EQ(widget.radioButton_returnLock->isEnabled(), c.returnLock) << c.what;
        EXPECT_EQ(widget.radioButton_loadFcdxml->isEnabled(), c.import) << c.what;
        // The class chooser follows the selected option, not the possible ones: for the key
        // archive, uploading is enabled, yet the chooser is disabled because updating is selected.
        EXPECT_EQ(widget.comboBox_featureClassSelection->isEnabled(), c.selected == O::UploadFiles) << c.what;
        EXPECT_EQ(widget.label_fileList->text(), QStringLiteral("Files to open (%1) ...").arg(c.paths.size())) << c.what;
    }
    ResolveUploadDropWidget widget(classes(), nullptr);
    // Only the last part of each path is shown, one per line in the given order. Both separators
    // are cut, so "C:\\x\\b.ts" gives "b.ts" on this platform too, and a name without a separator
    // stays whole.
    widget.setFileList({"/data/A.XML", "C:\\x\\b.ts", "plain"});
    EXPECT_EQ(widget.textEdit_fileList->toPlainText(), "A.XML\nb.ts\nplain");
}

TEST(ResolveUploadDropTest, TheTargetClassIsCheckedOnAcceptance) {
    PrompterScope prompter;
    ResolveUploadDropWidget widget(classes(), nullptr);
    widget.setFileList({"/data/a.ts", "/data/a.xml"});
    EXPECT_TRUE(widget.checkInput());  // update selected: nothing to check

    // Copied out of a temporary list that is gone after this statement. It is also not an object
    // from the widget's own list, so the class has to be found by its content and not by its
    // address.
    FeatureClassDesc horizons = *classes()->at(1);
    // Besides picking the class, this switches the option from updating, which a.xml had selected,
    // to uploading.
    widget.selectFeatureClass(horizons);
    EXPECT_EQ(widget.getOption(), ResolveUploadDropWidget::UploadFiles);
    EXPECT_EQ(widget.comboBox_featureClassSelection->currentText(), "alice.horizons");
    EXPECT_EQ(widget.getSelectedClass().id, 2);
    EXPECT_TRUE(widget.checkInput());

    // Only the name differs; the id is still 2. Asking for this class leaves the earlier selection
    // in place instead of clearing it.
    FeatureClassDesc unknown = horizons;
    unknown.name = "unknown";
    widget.selectFeatureClass(unknown);
    EXPECT_EQ(widget.comboBox_featureClassSelection->currentText(), "alice.horizons");

    // The typed text must match an entry exactly, including case, so capitals are refused although
    // the class exists.
    widget.comboBox_featureClassSelection->setEditText("ALICE.HORIZONS");
    EXPECT_FALSE(widget.checkInput());
    // Exactly one message also shows that the two successful checks above asked nothing.
    ASSERT_EQ(prompter->messages.size(), 1u);
    EXPECT_EQ(prompter->messages[0].icon, QMessageBox::Critical);
    EXPECT_EQ(prompter->messages[0].title, "Error");
    EXPECT_EQ(prompter->messages[0].text, "Specified Feature Class does not exists.\n\nPlease verify your input.");
    // With no matching class the getter throws instead of returning an empty description, so
    // checkInput has to succeed before it is called.
    EXPECT_THROW(widget.getSelectedClass(), KYR::exceptions::KYRRuntimeException);

    // Puts a valid entry back so that the picture shows a usable dialog; the resize fixes the size
    // it is drawn at.
    widget.comboBox_featureClassSelection->setEditText("alice.wells");
    widget.resize(420, 360);
    QImage dropShot;
    screenshot(widget, "upload_drop_resolution", &dropShot);
    EXPECT_TRUE(KYR::ClientGUI::testing::showsText(dropShot, widget, *widget.comboBox_featureClassSelection, "alice.wells"));
    EXPECT_TRUE(KYR::ClientGUI::testing::showsText(dropShot, widget, *widget.label_fileList, "Files to open (2) ..."));
    EXPECT_THROW(ResolveUploadDropWidget(FeatureClassDescListPtr(), nullptr), KYR::exceptions::KYRRuntimeException);
}

TEST(CustomDownloadOptionActionTest, ControlsExistOnceTheWidgetIsMade) {
    CustomDownloadOptionAction action(nullptr);
    // The getters return null before createWidget has run, so callers must not touch the controls
    // earlier.
    EXPECT_EQ(action.get_btn_inside(), nullptr);
    EXPECT_EQ(action.get_cbx_doLock(), nullptr);
    EXPECT_EQ(action.get_edt_srs(), nullptr);
    QWidget host;
    // The returned widget is the group box, while the object name for the whole set of options is
    // put on the parent passed in. `host` is declared after the action and so is destroyed first,
    // taking the controls with it.
    QWidget* group = action.createWidget(&host);
    ASSERT_TRUE(group);
    EXPECT_EQ(host.objectName(), "widget_CustomDownloadOptions");
    EXPECT_EQ(group->objectName(), "groupBox");
    ASSERT_TRUE(action.get_cbx_transform());
    EXPECT_EQ(action.get_btn_inside()->text(), "&Inside a Box...");
    EXPECT_EQ(action.get_cbx_doLock()->text(), "&Set Lock (editing)");
    EXPECT_EQ(action.get_edt_srs()->text(), "<none>");
    EXPECT_FALSE(action.get_btn_srs()->isEnabled());
    EXPECT_FALSE(action.get_edt_srs()->isEnabled());
    // The SRS button and field follow the transform box in both directions, hence the check after
    // ticking and again after clearing it.
    action.get_cbx_transform()->setChecked(true);
    EXPECT_TRUE(action.get_btn_srs()->isEnabled());
    EXPECT_TRUE(action.get_edt_srs()->isEnabled());
    action.get_cbx_transform()->setChecked(false);
    EXPECT_FALSE(action.get_btn_srs()->isEnabled());
    EXPECT_FALSE(action.get_edt_srs()->isEnabled());
    EXPECT_TRUE(action.get_cbx_filterInside()->text().isEmpty());
}

}  // namespace
