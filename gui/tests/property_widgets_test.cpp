// The access level chooser, the alias editor and the referenced value box, over access level
// lists set into the catalog as a connection would.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/feature_classes/property_widgets.h"

#include "screenshot_support.h"
#include "support.h"

#include "kyr_api-3/exceptions.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFocusEvent>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTextBrowser>

#include <boost/make_shared.hpp>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
namespace ex = KYR::exceptions;

// Keeps the given order and any repeated ids, which the tests use to see which of two equal ids is
// found.
AccessLevelListPtr levels(std::vector<std::pair<int, std::string>> entries) {
    auto list = makeList<AccessLevel>();
    for (auto& [id, name] : entries) list->push_back(boost::make_shared<AccessLevel>(AccessLevel{id, name}));
    return list;
}

/// Sets the catalog's access levels for one test and restores the previous ones.
struct LevelsScope {
    // This initializer runs before the constructor body, so it still reads the old list. Replacing
    // the list first would lose what the destructor has to restore.
    AccessLevelListPtr previous = Catalog::getInstance()->getAccessLevels();
    explicit LevelsScope(AccessLevelListPtr list) { Catalog::getInstance()->setAccessLevels(std::move(list)); }
    ~LevelsScope() { Catalog::getInstance()->setAccessLevels(previous); }
};

std::string failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const ex::KYRRuntimeException& e) {
        return e.what();
    }
    return "<none>";
}

TEST(AccessLevelComboboxTest, OffersTheCatalogsLevelsAndNone) {
    // The list has to be in the catalog before the box is built, because the box takes its levels
    // at construction. It holds id 2 twice and the id 999 that the box uses for "None".
    LevelsScope scope(levels({{1, "read"}, {2, "write"}, {3, "admin"}, {2, "write again"}, {999, "odd"}}));
    AccessLevelCombobox box;
    // Five levels plus the "None" entry, which is added last and so has index 5.
    ASSERT_EQ(box.count(), 6);
    EXPECT_EQ(box.itemText(5), QStringLiteral("None"));
    EXPECT_EQ(box.itemData(5).toInt(), 999);
    EXPECT_EQ(box.getCurrent()->id, 1);

    QSignalSpy changed(&box, &AccessLevelCombobox::LevelChanged);
    struct Case {
        long select;
        std::string current;  // the level's name, or the failure
        int emitted;
    } cases[] = {
        {3, "admin", 1},
        {42, "admin", 0},                       // unknown: unchanged
        {2, "write", 1},                        // the first of two with that id
        {999, "No Access Level selected.", 1},  // "None" (also hides the level of id 999)
    };
    for (const auto& c : cases) {
        // Cleared for each row, so the count covers one selection. The rows build on each other:
        // the unknown id 42 leaves "admin" from the row before.
        changed.clear();
        box.selectLevel(c.select);
        std::string current;
        try {
            current = box.getCurrent()->label;
        } catch (const ex::KYRRuntimeException& e) {
            current = e.what();
        }
        EXPECT_EQ(current, c.current) << c.select;
        EXPECT_EQ(changed.size(), c.emitted) << c.select;
    }

    // A new list in the catalog leaves the box with its own.
    Catalog::getInstance()->setAccessLevels(levels({{7, "other"}}));
    // Level 1 exists only in the box's own list; the catalog now offers just level 7.
    box.selectLevel(1);
    EXPECT_EQ(box.getCurrent()->label, "read");
    // An entry whose level is not in the box's list.
    box.setItemData(0, 77);
    // The box already stands on entry 0, and setting the same index again would change nothing.
    // Moving away and back makes the entry with the unknown id 77 current through a real change.
    box.setCurrentIndex(1);
    box.setCurrentIndex(0);
    EXPECT_EQ(failureOf([&] { box.getCurrent(); }), "Custom data not found. Please reconnect and try again!");
}

TEST(AccessLevelComboboxTest, AnEmptyOrMissingListIsRefused) {
    {
        // The inner block ends this scope, and so restores the catalog, before the next scope
        // saves its own previous list.
        LevelsScope scope(levels({}));
        AccessLevelCombobox box;
        EXPECT_EQ(box.count(), 1);
        EXPECT_EQ(failureOf([&] { box.getCurrent(); }), "No Access Level selected.");
    }
    LevelsScope scope(nullptr);
    // An empty list still gives a box with "None", but a null list makes the constructor itself
    // throw.
    EXPECT_EQ(failureOf([] { AccessLevelCombobox box; }), "invalid pointer");
}

TEST(EditPropertyAliasTest, AliasesRoundTripAndAnEmptyLabelIsRefused) {
    LevelsScope scope(levels({{1, "read"}, {2, "write"}}));
    EditPropertyAliasWidget w;
    // An editor that was given no alias returns an empty label with the first level of the list.
    // getAlias() does not check the label; validate() does, and it throws instead of returning
    // false.
    auto untouched = w.getAlias();
    EXPECT_EQ(untouched->alias, "");
    EXPECT_EQ(untouched->accessLevel.id, 1);
    EXPECT_EQ(failureOf([&] { w.validate(); }), "The alias label can not be empty. Please specify a label text.");

    w.setAlias(PropertyAliasPtr(new PropertyAlias("Porosität", AccessLevel{2, "write"}, true)));
    auto alias = w.getAlias();
    EXPECT_EQ(alias->alias, "Porosität");
    EXPECT_EQ(alias->accessLevel.id, 2);
    // The alias was passed in with this flag true. The editor does not carry it over, so a caller
    // that needs it must keep it.
    EXPECT_FALSE(alias->constrainedColumn);
    // Only an empty label is refused; a single space is accepted, so the text is not trimmed
    // before the check.
    w.lineEdit_aliasLabel->setText(QStringLiteral(" "));
    EXPECT_TRUE(w.validate());
    w.comboBox_accessLevel->selectLevel(AccessLevelCombobox::kNoLevel);
    EXPECT_EQ(failureOf([&] { w.getAlias(); }), "No Access Level selected.");
}

TEST(EditPropertyAliasTest, TheDialogClosesOnlyWithALabel) {
    LevelsScope scope(levels({{1, "read"}, {2, "write"}}));
    EditPropertyAliasDialog dialog;
    EXPECT_TRUE(dialog.textEdit_infoline->toPlainText().contains(QStringLiteral("non technical")));
    dialog.setAlias(PropertyAliasPtr(new PropertyAlias("", AccessLevel{2, "write"}, false)));
    // The exception leaves accept() before the dialog is closed, so the same dialog can be
    // corrected and accepted below.
    EXPECT_ANY_THROW(dialog.accept());
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    dialog.getContent()->lineEdit_aliasLabel->setText(QStringLiteral("Depth"));
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.getAlias()->alias, "Depth");
    // The level set before the refused attempt is still there.
    EXPECT_EQ(dialog.getAlias()->accessLevel.id, 2);

    dialog.resize(420, 260);
    // mkpath() also succeeds if the directory exists. The test stops here on failure, since the
    // image could not be saved.
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(KYR_GUI_SCREENSHOT_DIR)));
    // Accepting hid the dialog, so it is shown again before its picture is taken.
    dialog.show();
    const QImage shot = dialog.grab().toImage();
    EXPECT_TRUE(shot.save(QStringLiteral(KYR_GUI_SCREENSHOT_DIR "/property_alias_dialog.png")));
    EXPECT_TRUE(KYR::ClientGUI::testing::showsText(shot, dialog, *dialog.getContent()->lineEdit_aliasLabel, "Depth"));
}

// Makes the protected focus handler callable, so a test can trigger it directly without a window
// that really gains and loses focus.
class ReferencedBox : public ReferencedValueComboBox {
public:
    using ReferencedValueComboBox::ReferencedValueComboBox;
    void loseFocus() {
        QFocusEvent event(QEvent::FocusOut);
        focusOutEvent(&event);
    }
};

TEST(ReferencedValueComboBoxTest, TypedTextResolvesToTheFirstEntryContainingIt) {
    auto values = boost::make_shared<std::vector<std::string>>(std::vector<std::string>{"Alpha", "Beta", "Gamma"});
    // The current entry is kept if it contains the typed text: with "Beta" current, "a" stays at 1
    // although "Alpha" contains it too. Otherwise the first match is taken, as "lph" moves from 1
    // to 0. Case counts, so "ET" matches nothing: the signal carries 3, the number of entries,
    // while the index and the typed text stay as they were.
    struct Case {
        int current;
        QString typed;
        int activated;
        int currentAfter;
        QString textAfter;
    } cases[] = {
        {0, "et", 1, 1, "Beta"},   {0, "ET", 3, 0, "ET"},   {2, "amm", 2, 2, "Gamma"},
        {1, "", 1, 1, "Beta"},     {1, "a", 1, 1, "Beta"},    {1, "lph", 0, 0, "Alpha"},
    };
    for (const auto& c : cases) {
        ReferencedBox box;
        // lineEdit() returns null unless the box is editable, so this comes before the text is
        // set.
        box.setEditable(true);
        box.setValueList(values);
        box.setCurrentIndex(c.current);
        box.lineEdit()->setText(c.typed);
        // The spy is attached after the set-up, so it records only what losing the focus emits.
        QSignalSpy activated(&box, qOverload<int>(&QComboBox::activated));
        box.loseFocus();
        ASSERT_EQ(activated.size(), 1) << c.typed.toStdString();
        EXPECT_EQ(activated.front().at(0).toInt(), c.activated) << c.typed.toStdString();
        EXPECT_EQ(box.currentIndex(), c.currentAfter) << c.typed.toStdString();
        EXPECT_EQ(box.lineEdit()->text(), c.textAfter) << c.typed.toStdString();
        // Resolving the text moves the index but leaves getValue() empty.
        EXPECT_TRUE(box.getValue().isEmpty());
    }

    // A box never filled: nothing is chosen.
    ReferencedBox empty;
    empty.setEditable(true);
    empty.lineEdit()->setText(QStringLiteral("x"));
    QSignalSpy activated(&empty, qOverload<int>(&QComboBox::activated));
    empty.loseFocus();
    ASSERT_EQ(activated.size(), 1);
    // This is the no-match result again: the number of entries, which is 0 here.
    EXPECT_EQ(activated.front().at(0).toInt(), 0);
}

TEST(ReferencedValueComboBoxTest, SelectingByIndexTakesTheFirstEqualEntry) {
    ReferencedBox box;
    box.setValueList(boost::make_shared<std::vector<std::string>>(std::vector<std::string>{"a", "b", "a", "c"}));
    box.setSelectedIndex(3);
    EXPECT_EQ(box.getSelectedIndex(), 3);
    box.setSelectedIndex(2);
    // Index 2 holds the second "a". The selection goes by the entry's text, so it lands on the
    // first "a" at index 0.
    EXPECT_EQ(box.getSelectedIndex(), 0);
    for (int outside : {-1, 4}) {
        // An index outside the four entries is ignored without an exception, and the selection
        // remains at 0.
        box.setSelectedIndex(outside);
        EXPECT_EQ(box.getSelectedIndex(), 0) << outside;
    }
}

}  // namespace
