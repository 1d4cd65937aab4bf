// The SRS table and chooser, the SRS definition dialog and the class SRS dialog, offscreen over
// the in-memory server, with the prompter answering.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/feature_classes/featureclass_jobs.h"
#include "kyr_gui/feature_classes/srs_dialogs.h"
#include "kyr_gui/frame/srs_widgets.h"
#include "kyr_gui/frame/task.h"

#include "support.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/fake_network.h"
#include "screenshot_support.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTest>

#include <boost/make_shared.hpp>

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::PrompterScope;
using KYR::ClientGUI::testing::waitFor;
namespace ex = KYR::exceptions;
using KYR::Geometry::SRS;
using KYR::Geometry::SRSItemDesc;
using KYR::Geometry::SRSItemDescList;
using KYR::Geometry::SRSItemDescListPtr;
using KYR::Geometry::SRSItemDescPtr;

namespace {

// An id of -1 stands for an SRS that is yet to be registered; the table tests pass fixed positive
// ids instead, which they look up again later. The WKT merely wraps the name, and a quotation mark
// in the name would not be escaped.
SRSItemDesc item(KYR::Id id, const std::string& type, const std::string& code, const std::string& name) {
    SRSItemDesc d;
    d.id = id;
    d.codeType = type;
    d.codeValue = code;
    d.name = name;
    d.wkt = "GEOGCS[\"" + name + "\"]";
    return d;
}

// Copies each item into its own shared pointer and keeps the given order, so a test can pass rows
// unsorted and see what the table makes of them.
SRSItemDescListPtr listOf(std::vector<SRSItemDesc> items) {
    auto list = boost::make_shared<SRSItemDescList>();
    for (auto& i : items) list->push_back(boost::make_shared<SRSItemDesc>(i));
    return list;
}

// Reads the cells in row order as the table holds them now, so a comparison checks sorting and
// filtering at once. Each cell in the column must have an item, since the pointer is used
// unchecked. The names are in column 2.
QStringList column(QTableWidget* table, int col) {
    QStringList texts;
    for (int row = 0; row < table->rowCount(); ++row) texts << table->item(row, col)->text();
    return texts;
}

// Delivers the press synchronously and straight to the target, so neither focus nor a shown window
// is needed. The text has to be given apart from the key code: Key_W without "W" would be a press
// that types nothing.
void key(QObject* target, int k, const QString& text = QString()) {
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, text);
    QApplication::sendEvent(target, &press);
}

// The ASSERT macros return from this helper alone, so a caller goes on after a failure here. The
// image is handed out before the file is written, and thus a caller can still examine it when
// saving fails.
void saveScreenshot(QWidget& widget, const QString& name, QImage* shot = nullptr) {
    // The size hint is raised to at least 500 by 350 in each direction: a hint of 300 by 600 gives
    // 500 by 600.
    widget.resize(widget.sizeHint().expandedTo(QSize(500, 350)));
    const QImage image = widget.grab().toImage();
    ASSERT_FALSE(image.isNull());
    if (shot) *shot = image;
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(KYR_GUI_SCREENSHOT_DIR)));
    ASSERT_TRUE(image.save(QStringLiteral(KYR_GUI_SCREENSHOT_DIR "/") + name + QStringLiteral(".png")));
}

// A catalog connected to an in-memory server with two registered SRS.
struct Connected {
    FakeServerPtr server = FakeServer::create();
    boost::shared_ptr<FakeNetwork> alice;
    SRSItemDescPtr wgs, utm;
    // Logs in, registers both SRS and then installs connection and list in the Catalog singleton.
    // The list is read after both insertions, so it holds the two of them. As the Catalog is
    // shared by the whole process, two of these objects alive at once would overwrite each other's
    // state.
    Connected() {
        server->addUser("alice", "secret");
        alice = server->connection("alice", "secret");
        alice->connect();
        auto w = item(-1, "EPSG", "4326", "WGS 84");
        // The descriptor the server returns is kept, not the one sent: its id is what the tests
        // find table rows and choices by.
        wgs = alice->InsertSRS(w);
        auto u = item(-1, "EPSG", "25832", "ETRS89 / UTM 32N");
        utm = alice->InsertSRS(u);
        auto* catalog = Catalog::getInstance();
        catalog->setConnection(alice);
        catalog->setSrsList(alice->ListAllSRS());
    }
    // The Catalog outlives the test, so what the constructor put there is taken out again;
    // otherwise the next test would start with this connection and list.
    ~Connected() {
        Catalog::getInstance()->dropConnections();
        Catalog::getInstance()->setSrsList(nullptr);
    }
    // Creates the class on the server under the first owner listed, which the tests rely on being
    // alice: they expect names such as "alice.wells". The class refers to the SRS, and that makes
    // the SRS one in use.
    FeatureClassDescPtr classWith(const std::string& name, const SRSItemDescPtr& srs) {
        FeatureClassDetailedDesc d;
        d.name = name;
        d.owner = alice->GetOwners()->front();
        d.setSrsRef(srs->getRef());
        return alice->CreateFeatureClass(d);
    }
};

}  // namespace

// The four names are chosen so that the two orders differ. By character code the capitals come
// first, giving B, WGS like, a, c; without regard to case it is a, B, c, WGS like.
TEST(SrsTableTest, RowsFollowTheSortSettingAndFiltersLookUpCodesOrNames) {
    auto* catalog = Catalog::getInstance();
    SRSTableWidget table;
    EXPECT_TRUE(table.table()->isColumnHidden(0));
    auto list = listOf({item(3, "EPSG", "4326", "c"), item(1, "EPSG", "25832", "B"), item(2, "LOCAL", "12", "a"),
                        item(4, "EPSG", "4258", "WGS like")});
    for (bool sensitive : {false, true}) {
        catalog->SetSortCaseSensitive(sensitive);
        // The list is set again after each change of the setting, so that the rows are sorted
        // under the new value.
        table.setSRSList(list);
        EXPECT_EQ(column(table.table(), 2), sensitive ? (QStringList{"B", "WGS like", "a", "c"})
                                                      : (QStringList{"a", "B", "c", "WGS like"}));
    }
    // Back to the insensitive order for the filter cases, and so that the shared catalog does not
    // carry the sensitive setting into later tests.
    catalog->SetSortCaseSensitive(false);
    struct Case {
        QString filter;
        QStringList names;
    };
    // A filter that reads as a number is matched with the code by value, so "+4326" and "04326"
    // both find 4326. "12x" is no number and is looked up among the names, where nothing matches.
    // "WGS" finds the row by name although its code is 4258.
    const Case cases[] = {
        {"4326", {"c"}}, {"+4326", {"c"}}, {"04326", {"c"}}, {"WGS", {"WGS like"}}, {"12x", {}}, {"12", {"a"}},
    };
    for (const auto& c : cases) {
        table.filter(c.filter);
        EXPECT_EQ(column(table.table(), 2), c.names) << c.filter.toStdString();
    }
    // Reads after a filter see the filtered rows.
    table.filter(QStringLiteral("4326"));
    // One row is left, so row 0 is the item with id 3. The id 1 still exists in the list but has
    // no row, hence -1; as a row number, 1 is past the end as well.
    table.selectRow(0);
    ASSERT_TRUE(table.getCurrent());
    EXPECT_EQ(table.getCurrent()->id, 3);
    EXPECT_EQ(table.getRow(3), 0);
    EXPECT_EQ(table.getRow(1), -1);
    EXPECT_THROW(table.getData(1), ex::KYRRuntimeException);
    // An empty filter brings back all four rows and hides the filter field again.
    table.filter(QString());
    EXPECT_EQ(table.table()->rowCount(), 4);
    EXPECT_TRUE(table.filterEdit()->isHidden());
}

// Escape has two meanings that depend on the filter: with text it clears the filter and the widget
// stays, without text it asks to be closed. The count of CloseWidget signals tells the two apart.
TEST(SrsTableTest, TypingFiltersEscapeClearsThenCloses) {
    SRSTableWidget table;
    table.setSRSList(listOf({item(1, "EPSG", "4326", "WGS 84"), item(2, "EPSG", "25832", "ETRS89")}));
    int closed = 0;
    QObject::connect(&table, &SRSTableWidget::CloseWidget, [&] { ++closed; });
    // The keys go to the inner table, not to the filter field, as they would for a user who types
    // with the list focused; the widget has to carry them over.
    auto* target = table.table();
    key(target, Qt::Key_W, "W");
    key(target, Qt::Key_G, "G");
    key(target, Qt::Key_S, "S");
    EXPECT_EQ(table.filterEdit()->text(), QStringLiteral("WGS"));
    EXPECT_EQ(column(table.table(), 2), QStringList{"WGS 84"});
    // While there is filter text, Backspace shortens it by one character, here from "WGS" to "WG",
    // and closes nothing.
    key(target, Qt::Key_Backspace);
    EXPECT_EQ(table.filterEdit()->text(), QStringLiteral("WG"));
    key(target, Qt::Key_Down);  // no text while filtering: nothing
    EXPECT_EQ(closed, 0);
    key(target, Qt::Key_Escape);
    EXPECT_EQ(table.filterEdit()->text(), QString());
    EXPECT_EQ(table.table()->rowCount(), 2);
    EXPECT_EQ(closed, 0);
    key(target, Qt::Key_Escape);
    EXPECT_EQ(closed, 1);
    // With the filter empty, each of these keys asks for closing too: one signal from the Escape
    // above and three from here make four.
    for (int k : {Qt::Key_Backspace, Qt::Key_Down, Qt::Key_Return}) key(target, k);
    EXPECT_EQ(closed, 4);
}

// An entry may be a text of hundreds of characters. The box must not pass that length on to the
// layout, which would stretch the whole form, so the full text goes into the tooltip.
TEST(SrsTableTest, TheChooserKeepsItsWidthWhateverTheTextAndShowsTheWholeTextAsTooltip) {
    Connected c;
    // A custom SRS from a file's .prj: its whole WKT text is the entry.
    QString wkt = QStringLiteral("PROJCS[\"ETRS89 / UTM zone 32N\",GEOGCS[\"ETRS89\",DATUM[\"European_Terrestrial_"
                                 "Reference_System_1989\",SPHEROID[\"GRS 1980\",6378137,298.257222101]]");
    while (wkt.size() < 600) wkt += QStringLiteral(",PARAMETER[\"false_easting\",500000]");
    QWidget form;
    auto* layout = new QHBoxLayout(&form);
    auto* plain = new SRSCombobox(&form);
    auto* custom = new SRSCombobox(&form);
    layout->addWidget(plain);
    layout->addWidget(custom);
    // The SRS is built from a text that no catalog entry matches, so the box shows the text
    // itself. The check that follows makes sure the long text really is the entry before any width
    // is measured.
    custom->setItem(SRS::FromPROJ4(wkt.toStdString()));
    ASSERT_EQ(custom->currentText(), wkt);
    form.show();
    // The layout gives the boxes their real widths when the form is shown; before that, width()
    // would say nothing about the size hints.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // As wide as a long registered name at most; a short entry keeps the width of its text.
    const int longName = custom->fontMetrics().horizontalAdvance(
        QStringLiteral("EPSG:3035 (ETRS89-extended / LAEA Europe) and then some more words"));
    // The limit is measured in the box's own font, so it holds whatever font the platform
    // supplies. Both hints are checked, as a layout may take either into account, and then the
    // width actually given.
    EXPECT_LT(custom->sizeHint().width(), longName) << "the box grew with the SRS text";
    EXPECT_LT(custom->minimumSizeHint().width(), longName);
    EXPECT_LT(custom->width(), longName);
    // The limit is no fixed width: the box with nothing chosen asks for less room than the one
    // with the long text.
    EXPECT_LT(plain->sizeHint().width(), custom->sizeHint().width());
    EXPECT_EQ(custom->toolTip(), wkt);
    // The tooltip follows each way of changing the text, a displayed text and an unset box
    // included, and does not keep the former SRS.
    custom->displayText(QStringLiteral("from file"));
    EXPECT_EQ(custom->toolTip(), QStringLiteral("from file"));
    custom->unset();
    EXPECT_EQ(custom->toolTip(), QStringLiteral("<none>"));
}

// Goes through the ways a choice can be made in one box: from the list, by an SRS object, by None,
// and by a text that merely covers the choice. The last part opens the list for real and checks
// where it is placed.
TEST(SrsTableTest, TheChooserShowsTheChoiceOrNone) {
    Connected c;
    SRSCombobox box;
    box.setGlobalSRSList();
    auto* popup = box.getSRSTableWidget();
    EXPECT_EQ(popup->getRunMode(), SRSTableWidget::Chooser);
    EXPECT_EQ(box.currentText(), QStringLiteral("<none>"));
    // The row is looked up by id, since the sort order decides where an SRS stands in the list.
    popup->sendSelection(popup->getRow(long(c.wgs->id)), 1);
    EXPECT_EQ(box.currentText(), QStringLiteral("EPSG:4326 (WGS 84)"));
    ASSERT_TRUE(box.getSelectedItem());
    EXPECT_EQ(box.getCurrentSRS()->id, c.wgs->id);
    // A displayed text covers the choice without replacing it: once cleared, the chosen SRS is
    // shown again.
    box.displayText(QStringLiteral("from file"));
    EXPECT_EQ(box.currentText(), QStringLiteral("from file"));
    box.clearDisplayedText();
    EXPECT_EQ(box.currentText(), QStringLiteral("EPSG:4326 (WGS 84)"));
    // An SRS that is not from the catalog's list has no code or name to show, so its definition
    // text appears.
    box.setItem(SRS::FromPROJ4("+proj=longlat"));
    EXPECT_EQ(box.currentText(), QStringLiteral("+proj=longlat"));
    EXPECT_EQ(box.getCurrentSRS()->getType(), int(SRS::Proj4));
    popup->setNoneButton()->click();
    EXPECT_EQ(box.currentText(), QStringLiteral("<none>"));
    EXPECT_FALSE(box.getSelectedItem());
    EXPECT_FALSE(box.getCurrentSRS());
    // A reference alone carries enough to find the entry in the catalog's list and show its code
    // and name.
    box.setItem(SRS::FromRef(c.utm->getRef()));
    EXPECT_EQ(box.currentText(), QStringLiteral("EPSG:25832 (ETRS89 / UTM 32N)"));
    box.setItem(SRS::EmptySRS());
    EXPECT_TRUE(box.selectedItemIsEmptySRS());
    // Without the catalog's SRS list a stored SRS cannot be looked up by its id.
    auto* catalog = Catalog::getInstance();
    // The copy of the pointer keeps the list alive while the catalog has none. It is put back
    // below because the second box fills itself from the catalog.
    const auto held = catalog->getSrsList();
    catalog->setSrsList(nullptr);
    // The exception is caught by hand to compare its message as well; ADD_FAILURE covers the case
    // that nothing is thrown.
    try {
        box.selectItem(long(c.wgs->id));
        ADD_FAILURE() << "an id was looked up without a list";
    } catch (const ex::KYRRuntimeException& e) {
        EXPECT_EQ(e.message, "Can not set item by id. Global Catalog SRS list is not initialized.");
    }
    catalog->setSrsList(held);

    // One click on a row of the opened list chooses it and closes the list.
    QWidget form;
    auto* shown = new SRSCombobox(&form);
    shown->setGlobalSRSList();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // From here on the choice is made with a real mouse click, not by calling sendSelection as
    // above.
    shown->showPopup();
    auto* list = shown->getSRSTableWidget();
    ASSERT_TRUE(list->isVisible());
    const int utmRow = list->getRow(long(c.utm->id));
    ASSERT_GE(utmRow, 0);
    auto* rows = list->table();
    // The click aims at column 1, since column 0 is hidden and has no area to hit. visualRect
    // answers in the coordinates of the viewport, so the event must go to the viewport, not to the
    // table.
    const QRect cell = rows->visualRect(rows->model()->index(utmRow, 1));
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(shown->currentText(), QStringLiteral("EPSG:25832 (ETRS89 / UTM 32N)"));
    ASSERT_TRUE(shown->getSelectedItem());
    EXPECT_EQ(shown->getSelectedItem()->id, c.utm->id);
    EXPECT_FALSE(list->isVisible());

    // Each case pairs the box's rectangle on the screen with the rectangle expected for the opened
    // list.
    struct Case {
        QRect box;
        QRect popup;
    };
    const QSize screen(1920, 1080);
    // The list is 500 by 400 and opens below the box, left edges aligned: a box at y 100 and 20
    // high gives y 120. At 1800,1000 neither direction fits, so it ends at the box's right edge,
    // 1900 - 500 = 1400, and above it, 1000 - 400 = 600. The box of height 800 reaches 1100, below
    // the screen's end, and above it there is room for 300. A box starting at -10 keeps its left
    // edge.
    const Case cases[] = {
        {{100, 100, 200, 20}, {100, 120, 500, 400}},
        {{1800, 1000, 100, 20}, {1400, 600, 500, 400}},
        {{100, 300, 200, 800}, {100, 0, 500, 300}},
        {{100, 100, 300, 20}, {100, 120, 500, 400}},
        {{-10, 100, 300, 20}, {-10, 120, 500, 400}},
    };
    for (const auto& k : cases) EXPECT_EQ(SRSComboboxPopupGeometry(k.box, screen), k.popup);
    // On a screen 400 wide, a list 500 wide does not fit to the right of 100. Ending at the box's
    // right edge, 200, it would start at -300, so it is cut to start at 0 with a width of 200.
    EXPECT_EQ(SRSComboboxPopupGeometry({100, 100, 100, 20}, {400, 1080}), QRect(0, 120, 200, 400));
}

// The actions are asked for anew after each change, because they reflect the state at the time of
// the call: the second one is enabled once a row is selected.
TEST(SrsTableTest, ContextMenuOffersWhatTheModeAndRowAllow) {
    SRSTableWidget table;
    table.setSRSList(listOf({item(1, "EPSG", "4326", "WGS 84")}));
    auto actions = table.contextActions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("Create SRS ..."));
    EXPECT_FALSE(actions[1]->isEnabled());
    table.selectRow(0);
    EXPECT_TRUE(table.contextActions()[1]->isEnabled());
    // No script dialog is installed: no script entry, even with debug messages.
    const int level = KYR::Utils::Console::GetLogLevel();
    // The level stays raised for all the script checks, so that the entry's absence comes from the
    // runner or the connection and not from the log level.
    KYR::Utils::Console::SetLogLevel(31);
    EXPECT_EQ(table.contextActions().size(), 2);
    SRSTableWidget::setScriptDialogRunner([](QWidget*) { return false; });
    // ... and none without a connection that runs scripts.
    EXPECT_EQ(table.contextActions().size(), 2);
    {
        // The connection was the last condition to be met: with runner, log level and connection
        // together the third action appears. It goes away again at the end of this scope.
        Connected c;
        EXPECT_EQ(table.contextActions().size(), 3);
    }
    // The runner is static and the log level is global, so both are reset for the tests that
    // follow.
    SRSTableWidget::setScriptDialogRunner({});
    KYR::Utils::Console::SetLogLevel(level);
    // As a chooser the widget offers no menu at all, even though a row is still selected.
    table.setRunMode(SRSTableWidget::Chooser);
    EXPECT_TRUE(table.contextActions().isEmpty());
}

// Two classes refer to the SRS, so the server refuses the deletion. The same table then deletes
// the SRS that no class uses, which shows that the refusal depends on the use.
TEST(SrsTableTest, DeletingAnSrsInUseNamesTheClassesAndKeepsTheList) {
    Connected c;
    c.classWith("wells", c.wgs);
    c.classWith("faults", c.wgs);
    PrompterScope prompts;
    SRSTableWidget table;
    table.setGlobalSRSList();
    const auto listBefore = Catalog::getInstance()->getSrsList();
    table.selectRow(table.getRow(long(c.wgs->id)));
    // Answering No must end the matter before the server is asked, hence the call count of 0.
    prompts->answers = {QMessageBox::No};
    table.DeleteSRS();
    EXPECT_EQ(prompts->messages.size(), 1u);
    EXPECT_EQ(c.server->callCount("DeleteSRS"), 0);

    // Yes answers the question and Ok the box with the refusal. The recorded messages are not
    // cleared, so the declined question stays at index 0, the new question is at 1 and the refusal
    // at 2.
    prompts->answers = {QMessageBox::Yes, QMessageBox::Ok};
    table.DeleteSRS();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    ASSERT_EQ(prompts->messages.size(), 3u);
    EXPECT_EQ(prompts->messages[1].text, QStringLiteral("Are you sure to delete SRS \"WGS 84\"?"));
    const auto& refusal = prompts->messages[2];
    EXPECT_EQ(refusal.title, QStringLiteral("Can not delete SRS"));
    EXPECT_EQ(refusal.detailedText, QStringLiteral("The current SRS is used by:\nalice.wells\nalice.faults"));
    // Compares the pointers, not the contents: after a refusal the catalog must still hold the
    // very same list, without reading it again.
    EXPECT_EQ(Catalog::getInstance()->getSrsList(), listBefore);

    // The unused one goes, and the catalog reloads its list.
    prompts->answers = {QMessageBox::Yes};
    table.selectRow(table.getRow(long(c.utm->id)));
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    table.DeleteSRS();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_EQ(Catalog::getInstance()->getSrsList()->size(), 1u);
}

// Refusing a registration must not cost the user the input: the dialog comes back with the fields
// as they were filled. The first answer takes a label that is already registered, the second a
// free one.
TEST(SrsTableTest, ARefusedRegistrationReopensTheFilledDialog) {
    Connected c;
    PrompterScope prompts;
    SRSTableWidget table;
    std::vector<std::vector<std::string>> seen;
    // Makes an answer for the prompter that first records what the dialog shows on opening and
    // then overwrites it. That order is what lets the second record prove that the first input
    // came back. The cast relies on CreateSRS opening an AddSRSDialog.
    auto fill = [&](const char* label) {
        return [&seen, label](QDialog& d) {
            auto* w = static_cast<AddSRSDialog&>(d).mainwidget();
            seen.push_back({w->getLabel(), w->getCodeType(), w->getCodeValue(),
                            w->plainTextEdit_description->toPlainText().toStdString()});
            w->lineEdit_label->setText(QString::fromLatin1(label));
            w->lineEdit_codeType->setText(QStringLiteral("LOCAL"));
            w->lineEdit_Value->setText(QStringLiteral("7"));
            w->plainTextEdit_description->setPlainText(QStringLiteral("+proj=tmerc"));
            return int(QDialog::Accepted);
        };
    };
    // First the label of a registered SRS (refused), then, in the reopened dialog, a free one.
    prompts->dialogAnswers = {fill("WGS 84"), fill("Local TM")};
    // Counting starts after the fixture has set its list, so that change is not included.
    int listChanges = 0;
    auto connection = QObject::connect(Catalog::getInstance(), &Catalog::SRSListChanged, [&] { ++listChanges; });
    table.CreateSRS();
    // CreateSRS can return before the server has answered. The wait therefore needs both dialogs
    // seen and no task left running; after the first dialog alone the refusal might still be on
    // its way.
    ASSERT_TRUE(waitFor([&] { return seen.size() == 2 && TaskManager::getInstance()->runningTaskCount() == 0; }));
    // The signal may follow the end of the task. The result of this wait is not checked here, as
    // the count at the end fails if the signal never came.
    waitFor([&] { return listChanges > 0; }, 3000);
    // The lambda refers to a local variable while the catalog lives on, and the fixture's
    // destructor sets the list once more after that variable is gone.
    QObject::disconnect(connection);
    EXPECT_EQ(seen[0], (std::vector<std::string>{"", "", "", ""}));
    EXPECT_EQ(seen[1], (std::vector<std::string>{"WGS 84", "LOCAL", "7", "+proj=tmerc"}));
    ASSERT_FALSE(prompts->messages.empty());
    EXPECT_EQ(prompts->messages.front().title, QStringLiteral("Insert failed"));
    EXPECT_EQ(prompts->messages.front().text, QStringLiteral("Inserting SRS failed. \nSRS WGS 84 exists already."));
    EXPECT_EQ(c.alice->ListAllSRS()->getByName("Local TM")->size(), 1u);
    // The refused attempt must leave the list alone, so two attempts make one change.
    EXPECT_EQ(listChanges, 1);
}

// Each refused case fills one field more than the one before, which fixes the order of the checks:
// label, code type, code value, description. With several fields empty, the first in that order is
// named.
TEST(SrsDefinitionDialogTest, RefusesIncompleteInputInOrderAndBuildsByFormat) {
    PrompterScope prompts;
    AddSRSDialog dialog;
    auto* w = dialog.mainwidget();
    struct Case {
        const char *label, *type, *value, *description;
        int format;  // combo index
        const char* refusal;
    };
    // The last case has a label of two spaces and is accepted: a field is refused when it is
    // empty, and blanks count as content.
    const Case cases[] = {
        {"", "", "", "", 0, "Label is empty."},
        {"x", "", "", "", 0, "Code Type is is empty."},
        {"x", "E", "", "", 0, "Code Value is empty."},
        {"x", "E", "1", "", 0, "Description is empty."},
        {"  ", "E", "1", "+proj=longlat", 0, nullptr},
    };
    for (const auto& c : cases) {
        w->lineEdit_label->setText(QString::fromLatin1(c.label));
        w->lineEdit_codeType->setText(QString::fromLatin1(c.type));
        w->lineEdit_Value->setText(QString::fromLatin1(c.value));
        w->plainTextEdit_description->setPlainText(QString::fromLatin1(c.description));
        w->comboBox_descriptionFormat->setCurrentIndex(c.format);
        prompts->messages.clear();
        // -1 is neither Accepted nor Rejected, so finding it unchanged afterwards proves that
        // accept() left the dialog open instead of ending it.
        dialog.setResult(-1);
        dialog.accept();
        if (c.refusal) {
            ASSERT_EQ(prompts->messages.size(), 1u);
            EXPECT_EQ(prompts->messages[0].title, QStringLiteral("Bad Input"));
            EXPECT_EQ(prompts->messages[0].text, QString::fromLatin1(c.refusal));
            EXPECT_EQ(dialog.result(), -1);
        } else {
            EXPECT_TRUE(prompts->messages.empty());
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
        }
    }
    struct Format {
        int index;
        int kind;
    };
    // The description is still "+proj=longlat" from the last case. The kind nevertheless follows
    // the chosen format, so the text is not examined to find it.
    for (const Format f : {Format{0, SRS::Proj4}, Format{1, SRS::Wkt}, Format{2, SRS::EsriWkt}}) {
        w->comboBox_descriptionFormat->setCurrentIndex(f.index);
        EXPECT_EQ(w->getSRS()->getType(), f.kind);
    }
    // Filled from an SRS: its text and its format.
    AddSRSWidget filled;
    filled.setSRS(SRS::FromESRIWKT("PROJCS[\"x\"]"));
    EXPECT_EQ(filled.comboBox_descriptionFormat->currentText(), QStringLiteral("ESRI WKT"));
    EXPECT_EQ(filled.plainTextEdit_description->toPlainText(), QStringLiteral("PROJCS[\"x\"]"));
    filled.setSRS(SRS::FromKYRSRSID(5));  // no format of its own: the format stays
    EXPECT_EQ(filled.comboBox_descriptionFormat->currentText(), QStringLiteral("ESRI WKT"));
    QImage shot;
    // The picture is of the dialog, not of the separately filled widget. Its format box stands at
    // index 2 from the last round of the loop, which is the "ESRI WKT" looked for in the image.
    saveScreenshot(dialog, QStringLiteral("srs_definition_dialog"), &shot);
    EXPECT_TRUE(KYR::ClientGUI::testing::showsText(shot, dialog, *w->comboBox_descriptionFormat, "ESRI WKT"));
}

// The current SRS of the class is the preselected target. None is not offered, since a class is to
// be changed to some SRS.
TEST(SrsTransformDialogTest, ShowsTheClassAndItsSrsAndOffersNoNone) {
    Connected c;
    auto cls = c.classWith("wells", c.wgs);
    DialogTransformSrsFeatureClass dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Change SRS of Feature Class"));
    // The dialog is not shown yet, so isVisible() would be false for any child. isVisibleTo() asks
    // whether the frame would appear if its parent were shown, which is the point here.
    EXPECT_FALSE(dialog.comboBox_newSrs->getSRSTableWidget()->setNoneFrame()->isVisibleTo(
        dialog.comboBox_newSrs->getSRSTableWidget()));
    dialog.setupFromFeatureClass(*cls);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Change SRS of alice.wells"));
    EXPECT_EQ(dialog.label_currentSrsName->text(), QStringLiteral("EPSG:4326 (WGS 84)"));
    EXPECT_EQ(dialog.label_featureClassName->text(), QStringLiteral("alice.wells"));
    ASSERT_TRUE(dialog.getSelectedSrs());
    EXPECT_EQ(dialog.getSelectedSrs()->id, c.wgs->id);
    EXPECT_TRUE(dialog.getTransformExistingFeatures());
    dialog.checkBox_transform->setChecked(false);
    EXPECT_FALSE(dialog.getTransformExistingFeatures());
    QImage shot;
    saveScreenshot(dialog, QStringLiteral("srs_transform_dialog"), &shot);
    EXPECT_TRUE(KYR::ClientGUI::testing::showsText(shot, dialog, *dialog.label_currentSrsName, "EPSG:4326 (WGS 84)"));
    EXPECT_TRUE(KYR::ClientGUI::testing::showsText(shot, dialog, *dialog.label_featureClassName, "alice.wells"));

    // The reference is removed from a copy, so the class used above keeps its SRS. Without one
    // there is nothing to show as current, and the setup throws instead of leaving the labels
    // empty.
    FeatureClassDesc without = *cls;
    without.setSrsRef({});
    DialogTransformSrsFeatureClass other;
    try {
        other.setupFromFeatureClass(without);
        ADD_FAILURE() << "no SRS accepted";
    } catch (const ex::KYRRuntimeException& e) {
        EXPECT_STREQ(e.what(), "Unexpected nullptr for feature class SRS.");
    }
}

// Accepting the dialog does not by itself imply a choice: with no current row the result is null,
// and a caller has to check for that.
TEST(SrsTableTest, TheTableDialogYieldsTheCurrentRowOrNothing) {
    Connected c;
    SRSTableDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("List of SRS"));
    dialog.mainwidget()->setGlobalSRSList();
    dialog.accept();
    EXPECT_FALSE(dialog.getselectedSRS());
    // Selects by id and not by row, so the result does not depend on the sort order.
    dialog.setselectedSRS(long(c.utm->id));
    ASSERT_TRUE(dialog.getselectedSRS());
    EXPECT_EQ(dialog.getselectedSRS()->name, "ETRS89 / UTM 32N");
    QImage shot;
    saveScreenshot(dialog, QStringLiteral("srs_table_dialog"), &shot);
    // The chosen SRS is the current row, drawn with its name.
    auto* table = dialog.mainwidget()->table();
    // The search covers all columns; exactly one hit means the name stands in a single cell, whose
    // row can then be compared with the current one.
    const auto named = table->findItems(QStringLiteral("ETRS89 / UTM 32N"), Qt::MatchExactly);
    ASSERT_EQ(named.size(), 1);
    EXPECT_EQ(named.front()->row(), table->currentRow());
    // The index is built from the cell that was found, so the check of the picture does not rest
    // on a fixed row or column.
    EXPECT_TRUE(KYR::ClientGUI::testing::showsCell(shot, dialog, *table, table->model()->index(named.front()->row(), named.front()->column()),
                            "ETRS89 / UTM 32N"));
}
