// The theme preview: one panel per theme of the themes model, matching, no match, no value,
// multiple matches, a caught failure, and the link to the deciding property value.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/colors/color_button.h"
#include "kyr_gui/colors/color_scale_editor.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/colors/color_models.h"
#include "kyr_gui/upload/theme_preview.h"

#include "support.h"
#include "screenshot_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::Geometry::ClientGeometry;

// A text property description of the class "wells"; only the name varies, because a theme picks
// its property by name.
ObjectPropertyDescPtr property(const std::string& name) {
    return ObjectPropertyDescPtr(new ObjectPropertyDesc(name, "wells", KYR::DataType::Text, 1, false, {}, -1, -1));
}

// A discrete theme with one data case, "sand" in red, and a black no-data case labelled "unknown".
// `ndvDominates` decides what an object without a data case gets: true gives the no-data label and
// black, false gives the object's own name and colour. With "clay" as the value the panel reads
// "unknown" in black or "w1" in green.
DynamicColorScalePtr rockTheme(const std::string& regEx, bool ndvDominates) {
    auto scale = boost::make_shared<DynamicDiscreteScale>();
    scale->setLabel("rocks");
    scale->setRegEx(regEx);
    scale->setNdvLabel("unknown");
    scale->setNdvColor(ColorRGBA(0, 0, 0, 1));
    scale->ndv_color_dominates = ndvDominates;
    auto sand = boost::make_shared<DCVQuantum>();
    sand->setValue("sand");
    sand->setLabel("Sand");
    sand->color = ColorRGBA(1, 0, 0, 1);
    scale->addValue(sand);
    return scale;
}

// One preview widget under a parent of its own. `parent` is declared before `widget`, so it exists
// when its address is passed, and as the Qt parent it deletes the widget; the raw pointer must not
// be deleted here.
struct Panel {
    QWidget parent;
    ThemePreviewWidget* widget;
    explicit Panel(const DynamicColorScalePtr& theme) : widget(new ThemePreviewWidget(&parent, theme)) {}
    // `name` must be the object name of a label inside the widget: the result of findChild is
    // dereferenced unchecked, here and in the two lookups below.
    QString text(const char* name) const { return widget->findChild<QLabel*>(name)->text(); }
    // isVisible would be false for each label, as the parent is never shown; isHidden tells the
    // label's own state.
    bool shown(const char* name) const { return !widget->findChild<QLabel*>(name)->isHidden(); }
    QColor colour() const { return widget->findChild<ColorButton*>("toolButton_color")->getColor(); }
};

TEST(ThemePreviewTest, PanelsShowMatchNoMatchNoValueAndMultipleMatches) {
    // The property is spelt "ROCK" here, while the theme's expression and the object's value use
    // "rock". The expected match on "ROCK" with the value "sand" therefore holds only if both
    // lookups ignore case.
    ObjectPropertyMap properties{{"ROCK", property("ROCK")}, {"depth", property("depth")}};
    ClientGeometry object;
    object.name = "w1";
    // Green is neither the theme's red nor its black, so the button's colour tells which source
    // was used.
    object.color = {0, 1, 0};
    object.objectProperties = {{"rock", "sand"}};

    struct Case {
        const char* what;
        std::string regEx;
        bool ndvDominates;
        ClientGeometry::ObjectPropertyMap values;
        QString hint;
        // The label of the data case, the theme's no-data label, or the object's name, depending
        // on who provides the colour.
        QString label;
        QColor colour;
        // False when no property matches, since there is then no value to tell.
        bool valueShown;
        // With "*" both properties match. The outcome comes from "depth", which has no value,
        // although "ROCK" has one, so the panel shows NULL and the no-data colour together with
        // the remark.
        bool multi;
        QString valuePart;  // a piece of the value line
    } cases[] = {
        {"match", "rock", true, {{"rock", "sand"}}, "Matching", "Sand", QColor(255, 0, 0), true, false, ">sand<"},
        {"unknown value", "rock", true, {{"rock", "clay"}}, "Matching", "unknown", QColor(0, 0, 0), true, false,
         ", no data case caught)"},
        {"unknown value, object colour", "rock", false, {{"rock", "clay"}}, "Matching", "w1", QColor(0, 255, 0), true,
         false, "displaying oname"},
        {"no value", "rock", true, {}, "Matching on: ROCK, but value is NULL", "unknown", QColor(0, 0, 0), true, false,
         ">NULL<"},
        {"empty value", "rock", true, {{"rock", ""}}, "Matching", "unknown", QColor(0, 0, 0), true, false, ">EMPTY<"},
        {"no match, no-data colour", "zzz", true, {{"rock", "sand"}}, "No Matching", "unknown", QColor(0, 0, 0), false,
         false, ""},
        {"no match, object colour", "zzz", false, {{"rock", "sand"}}, "No Matching", "w1", QColor(0, 255, 0), false,
         false, ""},
        {"two matches: depth decides", "*", true, {{"rock", "sand"}}, "Matching on: depth, but value is NULL", "unknown",
         QColor(0, 0, 0), true, true, ">NULL<"},
    };
    for (const auto& c : cases) {
        // A fresh panel for each case, so that no label text or hidden state is carried over from
        // the case before.
        Panel panel(rockTheme(c.regEx, c.ndvDominates));
        object.objectProperties = c.values;
        panel.widget->updateByObjectPropertyList(properties, object);
        SCOPED_TRACE(c.what);
        EXPECT_EQ(panel.text("label_themeName"), "rocks");
        EXPECT_EQ(panel.text("label_matchHint"), c.hint);
        EXPECT_EQ(panel.text("label_dynamicColorLabel"), c.label);
        // rgb() leaves out alpha and the colour's internal form, which QColor's own comparison
        // would include.
        EXPECT_EQ(panel.colour().rgb(), c.colour.rgb());
        EXPECT_EQ(panel.shown("label_propertyValue"), c.valueShown);
        EXPECT_EQ(panel.shown("label_remarkMultiMatch"), c.multi);
        // An empty part stands for the cases whose value line is hidden; there is no text to look
        // for in them.
        if (!c.valuePart.isEmpty()) {
            EXPECT_TRUE(panel.text("label_propertyValue").contains(c.valuePart))
                << panel.text("label_propertyValue").toStdString();
        }
    }
}

TEST(ThemePreviewTest, AFailureTurnsThePanelIntoTheErrorDisplay) {
    Panel panel(rockTheme("rock", true));
    ObjectPropertyMap properties{{"rock", nullptr}};  // a broken description
    ClientGeometry object;
    // The widget has to catch the exception itself and report it through its labels.
    EXPECT_NO_THROW(panel.widget->updateByObjectPropertyList(properties, object));
    EXPECT_EQ(panel.text("label_matchHint"), "Error");
    EXPECT_EQ(panel.text("label_dynamicColorLabel"), "undefined");
    EXPECT_EQ(panel.text("label_propertyValue"), "undefined");
    // Only one property is given, so this is not a multiple match: the remark label is reused to
    // carry the error, with the exception's text in its tooltip.
    EXPECT_TRUE(panel.shown("label_remarkMultiMatch"));
    EXPECT_TRUE(panel.widget->findChild<QLabel*>("label_remarkMultiMatch")->toolTip().contains("(Throw message: invalid pointer)"));
}

TEST(ThemePreviewTest, OnlyAPropertyLinkAsksForHighlighting) {
    auto theme = rockTheme("rock", true);
    // An id set by hand, to see that the signal carries the theme's id beside the property name.
    theme->id = 17;
    Panel panel(theme);
    QSignalSpy spy(panel.widget, &ThemePreviewWidget::highlightPropertyValueRequested);
    auto* value = panel.widget->findChild<QLabel*>("label_propertyValue");
    // Emitting the label's signal stands in for a click on the link. "#" has no name after the
    // mark, "rock" has no mark and "" has neither, so only "#rock" may pass, and it arrives as
    // "rock".
    for (const char* link : {"#", "rock", "", "#rock"}) emit value->linkActivated(QString::fromLatin1(link));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.front().at(0).toString(), "rock");
    EXPECT_EQ(spy.front().at(1).toInt(), 17);
}

TEST(ThemePreviewTest, TheLayoutShowsEveryThemeOfTheModelAndClearDeletesItsPanels) {
    auto server = FakeServer::create();
    auto admin = server->connection("admin", "admin");
    admin->connect();
    // The theme has to be on the server before the model is refreshed, as the model lists what is
    // stored there.
    admin->CreateUpdateDynamicColorScale(rockTheme("rock", true));
    ThemesModel themes;
    themes.refreshFromNetwork(admin);

    QWidget host;
    auto* layout = new ThemePreviewLayout(&host);
    QSignalSpy forwarded(layout, &ThemePreviewLayout::highlightPropertyValueRequested);
    ObjectPropertyMap properties{{"rock", property("rock")}};
    ClientGeometry object;
    object.name = "w1";
    object.objectProperties = {{"rock", "sand"}};
    layout->update(themes, properties, object);
    ASSERT_EQ(layout->count(), 2);  // "[Native]" and the stored theme
    ASSERT_EQ(layout->panels().size(), 2u);
    EXPECT_EQ(layout->panels()[0]->findChild<QLabel*>("label_themeName")->text(), "[Native]");
    // The stored theme's panel is filled once its theme is read.
    EXPECT_TRUE(KYR::ClientGUI::testing::waitFor(
        [&] { return layout->panels()[1]->findChild<QLabel*>("label_dynamicColorLabel")->text() == "Sand"; }, 10000));
    // The click passes through two signals: the panel turns the link into its own request and the
    // layout forwards it.
    emit layout->panels()[1]->findChild<QLabel*>("label_propertyValue")->linkActivated("#rock");
    EXPECT_EQ(forwarded.count(), 1);

    host.resize(360, 160);
    host.show();
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(KYR_GUI_SCREENSHOT_DIR)));
    // grab() renders the widget into a pixmap, and the same image is saved and then searched for
    // the two texts.
    const QImage shot = host.grab().toImage();
    EXPECT_TRUE(shot.save(QStringLiteral(KYR_GUI_SCREENSHOT_DIR "/theme_preview.png")));
    EXPECT_TRUE(KYR::ClientGUI::testing::showsText(shot, host, *layout->panels()[0]->findChild<QLabel*>("label_themeName"), "[Native]"));
    EXPECT_TRUE(KYR::ClientGUI::testing::showsText(shot, host, *layout->panels()[1]->findChild<QLabel*>("label_dynamicColorLabel"), "Sand"));

    // Clearing deletes the panels: repeated clear and update keep one set, not a growing one.
    QPointer<ThemePreviewWidget> first = layout->panels()[0];
    // In each round the old pair goes and a new pair comes. Were the old panels kept, the host
    // would already hold four after the first round.
    for (int round = 0; round < 3; ++round) {
        layout->clear();
        EXPECT_EQ(layout->count(), 0);
        EXPECT_TRUE(layout->panels().empty());
        // Deletion may be deferred, so the panel can still exist right after clear(), but it must
        // then be hidden or it would stay on screen.
        EXPECT_TRUE(first.isNull() || first->isHidden());
        layout->update(themes, properties, object);
        // No event loop runs between the rounds, so the deferred deletions are delivered by hand
        // before the children are counted.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(host.findChildren<ThemePreviewWidget*>().size(), 2);
        EXPECT_EQ(layout->panels().size(), 2u);
    }
    EXPECT_TRUE(first.isNull());
    layout->update(themes, properties, object);  // without clear: a second set
    EXPECT_EQ(layout->panels().size(), 4u);
}

TEST(ThemePreviewTest, TheEditButtonStoresTheEditedThemeAndTellsItsId) {
    auto server = FakeServer::create();
    auto admin = server->connection("admin", "admin");
    admin->connect();
    auto stored = rockTheme("rock", true);
    admin->CreateUpdateDynamicColorScale(stored);
    auto* catalog = Catalog::getInstance();
    // The catalog is a singleton, so what is set here outlives the test unless it is taken back at
    // the end.
    catalog->setConnection(admin);
    catalog->setThreadConnection(admin->fork());
    catalog->setAccessLevels(admin->ListAccessLevels());
    auto themes = std::make_shared<ThemesModel>();
    themes->refreshFromNetwork(admin);
    catalog->setThemesModel(themes);
    KYR::ClientGUI::testing::PrompterScope prompter;

    // Position 0 is the built-in "[Native]" entry, position 1 the stored theme.
    Panel panel(themes->getThemeFetchedByPosition(1));
    QSignalSpy edited(panel.widget, &ThemePreviewWidget::themeEdited);
    auto* button = panel.widget->findChild<QToolButton*>("toolButton_editTheme");
    ASSERT_TRUE(button);
    EXPECT_TRUE(button->isEnabled());
    // Closed without accepting: nothing is stored.
    QString shown;
    // The answer runs while the click is being handled and its return value is the dialog's
    // result: 0 rejects, 1 accepts. `shown` can thus be read as soon as click() returns.
    prompter->dialogAnswers.push_back([&](QDialog& dialog) {
        auto* editor = dialog.findChild<EditColorScalesWidget*>();
        shown = editor ? editor->definition()->lineEdit_interpretationLabel->text() : QString();
        return 0;
    });
    const int stores = server->callCount("CreateUpdateDynamicColorScale");
    button->click();
    EXPECT_EQ(shown, "rocks");
    EXPECT_EQ(server->callCount("CreateUpdateDynamicColorScale"), stores);
    // Accepted: the edited theme is stored in the background and its id told.
    prompter->dialogAnswers.push_back([&](QDialog& dialog) {
        dialog.findChild<EditColorScalesWidget*>()->definition()->lineEdit_matchList->setText("lith*");
        return 1;
    });
    button->click();
    ASSERT_TRUE(KYR::ClientGUI::testing::waitFor([&] { return edited.count() == 1; }));
    EXPECT_EQ(edited.front().front().toInt(), int(stored->id));
    EXPECT_EQ(admin->GetDynamicColorScale(stored->id)->getRegEx(), "lith*");
    // The tasks that follow the store must have ended, or their calls would fall into the counts
    // taken below.
    KYR::ClientGUI::testing::waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; });
    EXPECT_TRUE(prompter->messages.empty());
    // Accepted, but "cancel all" stops the store before a pool thread takes it up: nothing is
    // stored, reloaded or told as edited, and a box tells that the edit is lost.
    prompter->dialogAnswers.push_back([&](QDialog& dialog) {
        dialog.findChild<EditColorScalesWidget*>()->definition()->lineEdit_matchList->setText("sand*");
        return 1;
    });
    // The theme listed again after the store is read before the pool is held: the editor shows
    // it at once, and only the store waits for a pool thread.
    themes->getThemeFetchedByPosition(1);
    const int listings = server->callCount("ListDynamicColorScales");
    const int storesBefore = server->callCount("CreateUpdateDynamicColorScale");
    {
        // The order matters: the pool is held before the click so that the store stays queued, all
        // tasks are interrupted while it waits, and only then is the pool released.
        KYR::ClientGUI::testing::OnePoolThread pool(true);
        button->click();
        TaskManager::getInstance()->InterruptAll();
        pool.release();
        ASSERT_TRUE(KYR::ClientGUI::testing::waitFor([] { return TaskManager::getInstance()->runningTaskCount() == 0; }));
    }
    // Signals still queued are delivered first, so that a late "edited" would be counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(server->callCount("CreateUpdateDynamicColorScale"), storesBefore);
    EXPECT_EQ(server->callCount("ListDynamicColorScales"), listings);
    EXPECT_EQ(edited.count(), 1);
    EXPECT_EQ(admin->GetDynamicColorScale(stored->id)->getRegEx(), "lith*");
    ASSERT_EQ(prompter->messages.size(), 1u);
    EXPECT_EQ(prompter->messages[0].title, QStringLiteral("Theme not stored"));
    EXPECT_TRUE(prompter->messages[0].text.contains(QStringLiteral("\"rocks\"")));
    // Takes the model and the connections back out of the shared catalog, so that later tests do
    // not find this server there.
    catalog->setThemesModel(nullptr);
    catalog->dropConnections();
}

}  // namespace
