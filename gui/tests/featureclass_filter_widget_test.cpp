// The feature-class filter editor: its clear buttons follow the criteria, each accepted editor and
// each clear announces the change, and nothing happens without a state.

#include "kyr_gui/feature_classes/featureclass_filter_widget.h"

#include "kyr_gui/tables/filter_dialogs.h"

#include "screenshot_support.h"
#include "support.h"

#include <QDir>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using namespace KYR::ClientGUI;
using KYR::ClientGUI::testing::PrompterScope;

// Each entry is enabled and namePattern is left as constructed, so no criterion counts as active.
// A test makes one active by switching a single entry off, as is done below with tags[0].
FeatureClassFilterState sampleState() {
    FeatureClassFilterState state;
    state.owners = {{"alice", true}, {"bob", true}};
    state.geometryTypes = {{"Pointset", true}, {"Triangulated Surface", true}};
    state.srs = {{"EPSG:25832", true}};
    state.zAxisDomains = {{"Height", true}, {"Time", true}};
    state.tags = {{"Default", true}, {"Textured Geometry", true}};
    return state;
}

std::vector<QPushButton*> clearButtons(FeatureClassFilterWidget& w) {
    return {w.pushButton_clearAll,         w.pushButton_clearFilterOwner,       w.pushbutton_clearFilterName,
            w.pushButton_clearFilterGeometryType, w.pushButton_clearFilterSrs, w.pushButton_clearFilterZAxisDomain,
            w.pushButton_clearFilterSemantic};
}

TEST(FeatureClassFilterWidgetTest, ClearButtonsFollowTheCriteriaAndEveryEditAnnouncesItself) {
    PrompterScope prompter;
    FeatureClassFilterWidget widget;
    QSignalSpy changed(&widget, &FeatureClassFilterWidget::filterChanged);
    FeatureClassFilterState state = sampleState();
    // The widget works on this object through the pointer, which is why the checks below read
    // edits straight from state. Setting a state emits filterChanged once itself, so the later
    // counts start from 1, not 0.
    widget.setState(&state);
    EXPECT_EQ(changed.count(), 1);
    for (auto* button : clearButtons(widget)) EXPECT_FALSE(button->isEnabled()) << button->objectName().toStdString();

    // One owner unchecked in the owner editor: its clear button and "Clear All" come on.
    prompter->dialogAnswers.push_back([](QDialog& d) {
        // A cast to a reference throws std::bad_cast on a mismatch, so a different kind of editor
        // cannot slip through as a null pointer.
        auto& list = dynamic_cast<FilterListDialog&>(d);
        EXPECT_EQ(list.windowTitle(), "Owner Filter");
        EXPECT_EQ(list.listWidget_filterItems->count(), 2);
        // Rows follow the order of state.owners: row 1 is "bob", checked as owners[1] after the
        // click.
        list.listWidget_filterItems->item(1)->setCheckState(Qt::Unchecked);
        return int(QDialog::Accepted);
    });
    // click() runs the connected slots before it returns, so the answer must already be queued and
    // the results can be checked on the next line.
    widget.pushButton_owner->click();
    EXPECT_EQ(changed.count(), 2);
    EXPECT_FALSE(state.owners[1].isEnabled);
    EXPECT_TRUE(widget.pushButton_clearFilterOwner->isEnabled());
    EXPECT_TRUE(widget.pushButton_clearAll->isEnabled());
    // The SRS entries are untouched, so an active owner criterion must not light up the other
    // clear buttons.
    EXPECT_FALSE(widget.pushButton_clearFilterSrs->isEnabled());

    // A cancelled editor changes nothing and says nothing.
    prompter->dialogAnswers.push_back([](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), "Semantics Filter");
        return int(QDialog::Rejected);
    });
    widget.pushButton_semantics->click();
    EXPECT_EQ(changed.count(), 2);

    // The name editor is preset and sets pattern and case.
    prompter->dialogAnswers.push_back([](QDialog& d) {
        auto& text = dynamic_cast<FilterTextDialog&>(d);
        EXPECT_EQ(text.windowTitle(), "Name Filter");
        EXPECT_TRUE(text.text().isEmpty());
        text.setText("well*");
        text.setCaseSensitivity(Qt::CaseInsensitive);
        return int(QDialog::Accepted);
    });
    widget.pushButton_name->click();
    EXPECT_EQ(state.namePattern.pattern(), "well*");
    // The capital W matches only if the case setting reached the pattern along with the text.
    EXPECT_TRUE(state.namePattern.matches("Wells"));
    EXPECT_TRUE(widget.pushbutton_clearFilterName->isEnabled());

    // Text and case changed together, yet the accepted editor announces once: 2 becomes 3.
    EXPECT_EQ(changed.count(), 3);

    // A clear empties its one criterion; "Clear All" turns everything off.
    widget.pushbutton_clearFilterName->click();
    EXPECT_EQ(changed.count(), 4);
    EXPECT_FALSE(state.namePattern.isActive());
    // "bob" is still unchecked, so clearing the name must leave the owner criterion active.
    EXPECT_TRUE(widget.pushButton_clearFilterOwner->isEnabled());
    widget.pushButton_clearAll->click();
    EXPECT_EQ(changed.count(), 5);
    EXPECT_FALSE(IsAnyCriterionEnabled(state));
    for (auto* button : clearButtons(widget)) EXPECT_FALSE(button->isEnabled()) << button->objectName().toStdString();

    // QImage::save does not create directories, so without this the save below fails on a fresh
    // output folder.
    QDir().mkpath(QStringLiteral(KYR_GUI_SCREENSHOT_DIR));
    FeatureClassFilterDialog dialog;
    FeatureClassFilterState other = sampleState();
    // One disabled tag is enough to activate the semantics criterion, so the picture has an
    // enabled clear button to show.
    other.tags[0].isEnabled = false;
    dialog.setState(&other);
    EXPECT_EQ(dialog.windowTitle(), "Feature Class Filter");
    EXPECT_TRUE(dialog.widget()->pushButton_clearFilterSemantic->isEnabled());
    dialog.resize(dialog.sizeHint());
    dialog.show();
    const QImage shot = dialog.grab().toImage();
    EXPECT_TRUE(shot.save(QStringLiteral(KYR_GUI_SCREENSHOT_DIR "/feature_class_filter.png")));
    EXPECT_TRUE(KYR::ClientGUI::testing::shows(shot, dialog, *dialog.widget()->pushButton_clearFilterSemantic));
}

TEST(FeatureClassFilterWidgetTest, WithoutAStateNoButtonDoesAnything) {
    PrompterScope prompter;
    FeatureClassFilterWidget widget;
    QSignalSpy changed(&widget, &FeatureClassFilterWidget::filterChanged);
    // click() does nothing on a disabled button, so the zero counts hold whether a button is
    // disabled or its handler returns early.
    for (auto* button : {widget.pushButton_owner, widget.pushButton_name, widget.pushButton_srs, widget.pushButton_clearAll,
                         widget.pushButton_clearFilterOwner})
        button->click();
    EXPECT_EQ(changed.count(), 0);
    // No answers are queued here; the count confirms that the owner, name and SRS buttons opened
    // no editor.
    EXPECT_EQ(prompter->dialogs, 0);
}

}  // namespace
