// The colour-scheme editors and manager over a fake server: stops and colours, their checks,
// and adding, copying, editing, deleting, importing and exporting schemes of both kinds.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/colors/color_schemes.h"
#include "kyr_gui/frame/kyr_dialog.h"

#include "kyr_api-3/grpc_access.h"

#include "color_support.h"
#include "screenshot_support.h"
#include "support.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>

#include <QDoubleSpinBox>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::PrompterScope;
namespace ex = KYR::exceptions;
using KYR::ClientGUI::testing::ColorServer;
using KYR::ClientGUI::testing::thrownMessage;

// Tests the two scheme editors on their own, then the manager that opens them, including import
// from and export to palette files. Questions to a person are answered by PrompterScope: a test
// queues colours, file names, button answers or functions that act on the opened dialog before the
// click that needs them, and reads back what was asked. A store goes from the editor to the fake
// server, and its answer, taken from the event loop, closes the editor and updates the manager's
// list and the Catalog's copy. Each manager test calls FetchColorSchemes before it builds the
// manager.
struct Server : ColorServer {
    Server() : ColorServer(Catalogued) {}
};

// Reads column 1 in row order as it is displayed, in percent. Expectations made with it run from 0
// to 100, while the schemes themselves hold fractions from 0 to 1: a stop of 0.15 is read here as
// 15.
QList<double> stops(const DefineContinuousColorSchemeWidget& editor) {
    QList<double> out;
    for (int row = 0; row < editor.tableWidgetValues->rowCount(); ++row)
        out << editor.tableWidgetValues->item(row, 1)->data(Qt::DisplayRole).toDouble();
    return out;
}

// One editor is used throughout, so a block starts from the rows the block before it left, unless
// setExistingData replaces them.
TEST(ColorSchemeEditorTest, ContinuousStopsStaySortedInsideTheirEnds) {
    PrompterScope prompter;
    DefineContinuousColorSchemeWidget editor;
    auto* table = editor.tableWidgetValues;
    // A new editor is not empty: it starts with its two end stops. Column 0 carries the colour as
    // the cell's background, column 1 the position.
    EXPECT_EQ(stops(editor), (QList<double>{0, 100}));
    EXPECT_EQ(table->item(0, 0)->background().color(), QColor(69, 116, 40));
    EXPECT_EQ(table->item(1, 0)->background().color(), QColor(188, 220, 60));
    EXPECT_FALSE(editor.labelPreview->pixmap(Qt::ReturnByValue).isNull());
    {
        // The preview runs from the first stop's colour at its left to the last one's at its right.
        editor.resize(400, 300);
        const QImage shot = KYR::ClientGUI::testing::screenshot(editor, QStringLiteral("continuous_scheme_editor.png"));
        const int middle = editor.labelPreview->height() / 2;
        // The samples are taken one pixel in from either edge, where the gradient has already
        // moved a little from the end colour, so three steps per channel are allowed.
        const auto near = [](QColor a, QColor b) {
            return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 && std::abs(a.blue() - b.blue()) <= 3;
        };
        const QColor left = KYR::ClientGUI::testing::colourAt(shot, editor, *editor.labelPreview, QPoint(1, middle));
        const QColor right = KYR::ClientGUI::testing::colourAt(shot, editor, *editor.labelPreview,
                                                               QPoint(editor.labelPreview->width() - 2, middle));
        EXPECT_TRUE(near(left, QColor(69, 116, 40))) << left.name().toStdString();
        EXPECT_TRUE(near(right, QColor(188, 220, 60))) << right.name().toStdString();
    }
    // The ends can be neither removed nor moved.
    for (int row : {0, 1}) {
        // deleteValue takes no argument and works on the current row, so the row has to be made
        // current first.
        table->setCurrentCell(row, 1);
        editor.deleteValue();
        EXPECT_FALSE(table->item(row, 1)->flags() & Qt::ItemIsEditable);
    }
    EXPECT_EQ(table->rowCount(), 2);

    // Adding: after the highlighted stop, halfway; from the last one, before it; kept inside (0, 100).
    table->setCurrentCell(-1, -1);
    // With no current cell the stop still finds its place in the one gap there is: (0 + 100) / 2 =
    // 50.
    editor.addValue();
    EXPECT_EQ(stops(editor), (QList<double>{0, 50, 100}));
    // The new stop's colour is blended from its neighbours: the red halfway between 69 and 188 is
    // 128.5, rounded up to 129.
    EXPECT_EQ(table->item(1, 0)->background().color().red(), 129);
    table->setCurrentCell(2, 1);
    // Row 2 is the last stop and has no gap after it, so the one before it is halved: (50 + 100) /
    // 2 = 75.
    editor.addValue();
    EXPECT_EQ(stops(editor), (QList<double>{0, 50, 75, 100}));
    editor.setExistingData("fine", {{{0, 0, 0}, 0}, {{0.5f, 0.5f, 0.5f}, 0.999}, {{1, 1, 1}, 1}});
    table->setCurrentCell(1, 1);
    editor.addValue();  // between 99.9 and 100: 99.95 is 100 to the tenth, kept at 99.9
    // Two stops may end up at the same position, so a position does not identify a row.
    EXPECT_EQ(stops(editor), (QList<double>{0, 99.9, 99.9, 100}));
    // Loading rounds to the one decimal shown: 0.33333 is 33.333 percent and becomes 33.3. Read
    // back it is 0.333, so a scheme that is loaded and delivered without an edit can lose digits.
    editor.setExistingData("thirds", {{{0, 0, 0}, 0}, {{0.5f, 0.5f, 0.5f}, 0.33333}, {{1, 1, 1}, 1}});
    EXPECT_EQ(stops(editor), (QList<double>{0, 33.3, 100}));
    auto data = editor.getContinuousColorSchemesDataFromInput();
    ASSERT_EQ(data.values.size(), 3u);
    // 33.3 / 100 goes through floating-point division and is compared with a tolerance; the last
    // stop must come back as exactly 1.
    EXPECT_DOUBLE_EQ(data.values[1].stop, 0.333);
    EXPECT_EQ(data.values[2].stop, 1.0);
    EXPECT_EQ(data.name, "thirds");
    // A click on the colour header leaves the stops sorted by position.
    table->horizontalHeader()->setSortIndicator(0, Qt::DescendingOrder);
    EXPECT_EQ(stops(editor), (QList<double>{0, 33.3, 100}));

    // A double click on a colour asks for a new one.
    prompter->colorAnswers = {QColor(255, 0, 0)};
    editor.editValue(table->item(1, 0));
    EXPECT_EQ(table->item(1, 0)->background().color(), QColor(255, 0, 0));
    // This is the first colour request of the whole test: adding a stop to a continuous scheme
    // blends its colour and asks for none.
    ASSERT_EQ(prompter->colors.size(), 1u);
    EXPECT_EQ(prompter->colors[0].title, QStringLiteral("Pick a Color"));

    // An inner stop is edited in a box that keeps it inside the scheme: "150" cannot be typed.
    editor.show();
    // editItem opens the delegate's editor, which the view places among its own children; that is
    // how the spin box is found.
    table->editItem(table->item(1, 1));
    auto* box = table->findChild<QDoubleSpinBox*>();
    ASSERT_NE(box, nullptr);
    // With one decimal, 0.1 and 99.9 are the nearest values inside the fixed ends, so an inner
    // stop cannot be typed onto 0 or 100.
    EXPECT_DOUBLE_EQ(box->minimum(), 0.1);
    EXPECT_DOUBLE_EQ(box->maximum(), 99.9);
    EXPECT_EQ(box->decimals(), 1);
    EXPECT_FALSE(box->hasFrame());
    auto* text = box->findChild<QLineEdit*>();
    ASSERT_NE(text, nullptr);
    // The old text is selected so that the typed digits replace it instead of being added to 33.3.
    text->selectAll();
    QTest::keyClicks(text, QStringLiteral("150"));
    EXPECT_DOUBLE_EQ(box->value(), 15.0);  // the third digit would leave the range: refused
    // These two signals stand for the end of an edit. The commit has to come first, because it
    // writes the box's value into the table and closing gives the box up.
    emit table->itemDelegate()->commitData(box);
    emit table->itemDelegate()->closeEditor(box);
    EXPECT_EQ(stops(editor), (QList<double>{0, 15, 100}));
    EXPECT_DOUBLE_EQ(editor.getContinuousColorSchemesDataFromInput().values[1].stop, 0.15);

    // The name must not be blank, and is delivered as typed.
    editor.lineEditName->setText("   ");
    EXPECT_FALSE(editor.inputValid());
    EXPECT_EQ(prompter->messages.back().title, "Bad Input");
    EXPECT_EQ(prompter->messages.back().text, "Please enter a name");
    editor.lineEditName->setText(" warm ");
    EXPECT_TRUE(editor.inputValid());
    EXPECT_EQ(editor.getContinuousColorSchemesDataFromInput().name, " warm ");
}

TEST(ColorSchemeEditorTest, DiscreteColoursNeedANameAndOneColour) {
    PrompterScope prompter;
    DefineDiscreteColorSchemeWidget editor;
    EXPECT_EQ(editor.labelEntriesNum->text(), "0");
    editor.lineEditName->setText("rocks");
    // The name is already set, so this refusal is due to the missing colour alone.
    EXPECT_FALSE(editor.inputValid());
    EXPECT_EQ(prompter->messages.back().text, "Please provide at least one value");
    // Each addValue takes the next answer. std::nullopt is a picker that was cancelled, so three
    // calls leave two entries, red and blue, in that order.
    prompter->colorAnswers = {QColor(255, 0, 0), std::nullopt, QColor(0, 0, 255)};
    editor.addValue();
    editor.addValue();  // cancelled: nothing
    editor.addValue();
    EXPECT_EQ(editor.labelEntriesNum->text(), "2");
    EXPECT_FALSE(editor.labelPreview->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_TRUE(editor.inputValid());
    auto data = editor.getDiscreteColorSchemesDataFromInput();
    EXPECT_EQ(data.colors, (std::vector<KYR::Utils::ColorRGB>{{1, 0, 0}, {0, 0, 1}}));
    prompter->colorAnswers = {QColor(0, 255, 0)};
    editor.editValue(editor.listWidgetValues->item(0));
    EXPECT_EQ(editor.getDiscreteColorSchemesDataFromInput().colors.front(), KYR::Utils::ColorRGB(0, 1, 0));
    editor.listWidgetValues->setCurrentRow(0);
    editor.deleteValue();
    EXPECT_EQ(editor.labelEntriesNum->text(), "1");
    // Three adds, the cancelled one among them, and one edit make four requests; deleting asks for
    // no colour.
    ASSERT_EQ(prompter->colors.size(), 4u);
    for (const auto& request : prompter->colors) EXPECT_EQ(request.title, QStringLiteral("Pick a Color"));
}

// OK pressed in a scheme editor: the store it starts is answered from the event loop, as the
// dialog's own loop would; the result is the dialog's, Accepted once stored, none while it stays open.
int pressOk(QDialog& dialog) {
    // The cast is unchecked, so only a KYRDialog may be passed in, although the parameter has to
    // be a QDialog to fit the prompter's answers.
    static_cast<KYRDialog&>(dialog).ButtonBox->button(QDialogButtonBox::Ok)->click();
    // The store's answer closes the dialog from its event loop.
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    return dialog.result();
}

// Answers the next scheme editor: the name (empty keeps it), then OK (a result of 1) or Cancel.
template <typename Editor>
void answerEditor(PrompterScope& prompter, const QString& name, int result, QString* title = nullptr) {
    // The answer is kept and run later, when a button opens the dialog, so name and result are
    // captured by value. title is a plain pointer: the string behind it must still exist at that
    // time.
    prompter->dialogAnswers.push_back([name, result, title](QDialog& dialog) {
        if (title) *title = dialog.windowTitle();
        auto* editor = dialog.findChild<Editor*>();
        if (editor && !name.isEmpty()) editor->lineEditName->setText(name);
        // A result of 0 is QDialog::Rejected and is returned without pressing a button; the typed
        // name is then dropped.
        return result ? pressOk(dialog) : result;
    });
}

// The steps build on each other. The continuous list goes from "Heat" to "cool", "Heat" and ends
// as "cool"; the discrete one goes from "lithology" to "another", "lithology" and ends as "aaa",
// "another". A step inserted in between shifts the rows and counts expected after it.
TEST(ManageColorSchemesTest, SchemesOfBothKindsAreAddedCopiedEditedAndDeleted) {
    Server s;
    s.admin->CreateDiscreteColorScheme("lithology", {{1, 1, 0}, {0.5f, 0.25f, 0}});
    s.admin->CreateContinuousColorScheme("Heat", {{{0, 0, 1}, 0}, {{1, 0, 0}, 1}});
    auto* catalog = Catalog::getInstance();
    catalog->FetchColorSchemes();
    PrompterScope prompter;
    ManageColorSchemesDialog dialog(nullptr);
    EXPECT_EQ(dialog.windowTitle(), "Manage Color Schemes");
    auto* w = dialog.getMainWidget();
    EXPECT_EQ(w->shownNames(true), (QStringList{"Heat"}));
    EXPECT_EQ(w->shownNames(false), (QStringList{"lithology"}));

    // Add: cancelled, then accepted; the new row takes its sorted place.
    QString title;
    answerEditor<DefineContinuousColorSchemeWidget>(prompter, "x", 0, &title);
    w->pushButtonAddContinuous->click();
    EXPECT_EQ(title, "Define Continuous Color Scheme");
    EXPECT_EQ(w->shownNames(true), (QStringList{"Heat"}));
    answerEditor<DefineContinuousColorSchemeWidget>(prompter, "cool", 1);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    w->pushButtonAddContinuous->click();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    // The order ignores case: by character codes the capital "H" would come before "c".
    EXPECT_EQ(w->shownNames(true), (QStringList{"cool", "Heat"}));
    // "Heat", "lithology" and "cool" are on the server; the cancelled "x" was not sent.
    EXPECT_EQ(s.admin->ListColorSchemes()->size(), 3u);

    // Copy keeps the base; edit without a change sends nothing; a rename re-sorts.
    w->listViewDiscrete->setCurrentIndex(w->listViewDiscrete->model()->index(0, 0));
    answerEditor<DefineDiscreteColorSchemeWidget>(prompter, "another", 1);
    w->pushButtonCopyDiscrete->click();
    EXPECT_EQ(w->shownNames(false), (QStringList{"another", "lithology"}));
    w->listViewDiscrete->setCurrentIndex(w->listViewDiscrete->model()->index(1, 0));
    // Updates are counted from here, so the checks below hold whatever was sent before.
    const int updates = s.server->callCount("UpdateDiscreteColorScheme");
    // An empty name leaves the field as it is, which makes this an OK on unchanged data.
    answerEditor<DefineDiscreteColorSchemeWidget>(prompter, QString(), 1);
    w->pushButtonEditDiscrete->click();
    EXPECT_EQ(s.server->callCount("UpdateDiscreteColorScheme"), updates);
    // The OK without a change left the row selected, so the second click on Edit works on
    // "lithology" again, and the rename moves it ahead of "another".
    answerEditor<DefineDiscreteColorSchemeWidget>(prompter, "aaa", 1);
    w->pushButtonEditDiscrete->click();
    EXPECT_EQ(s.server->callCount("UpdateDiscreteColorScheme"), updates + 1);
    EXPECT_EQ(w->shownNames(false), (QStringList{"aaa", "another"}));

    // A refused discrete store gets its failure box like a continuous one.
    s.server->failNextWith<ex::KYRRuntimeException>("CreateDiscreteColorScheme", "refused");
    // A discrete scheme needs at least one colour to pass the editor's own check. Without this
    // answer addValue would add none, and OK would stop before the server is called.
    prompter->colorAnswers = {QColor(1, 2, 3)};
    prompter->dialogAnswers.push_back([](QDialog& d) {
        auto* editor = d.findChild<DefineDiscreteColorSchemeWidget*>();
        editor->lineEditName->setText("bad");
        editor->addValue();
        pressOk(d);
        // The refused OK leaves the editor open, so the answer itself gives the result that ends
        // the dialog.
        return int(QDialog::Rejected);
    });
    w->pushButtonAddDiscrete->click();
    EXPECT_EQ(prompter->messages.back().title, "Failure");
    EXPECT_EQ(prompter->messages.back().text, "Failed to add the color scheme.");
    EXPECT_TRUE(prompter->messages.back().informativeText.contains("refused"));
    EXPECT_EQ(w->shownNames(false), (QStringList{"aaa", "another"}));
    // A technical refusal (the call's name before the transport's text) goes under the details.
    s.server->failNextWith<ex::KYRRuntimeException>("CreateDiscreteColorScheme",
                                                    "CreateDiscreteColorScheme: keepalive watchdog timeout");
    prompter->colorAnswers = {QColor(1, 2, 3)};
    prompter->dialogAnswers.push_back([](QDialog& d) {
        auto* editor = d.findChild<DefineDiscreteColorSchemeWidget*>();
        editor->lineEditName->setText("bad");
        editor->addValue();
        pressOk(d);
        return int(QDialog::Rejected);
    });
    w->pushButtonAddDiscrete->click();
    EXPECT_EQ(prompter->messages.back().text, "Failed to add the color scheme.");
    EXPECT_EQ(prompter->messages.back().informativeText, QString());
    EXPECT_EQ(prompter->messages.back().detailedText, "CreateDiscreteColorScheme: keepalive watchdog timeout");

    // Delete asks first.
    w->listViewContinuous->setCurrentIndex(w->listViewContinuous->model()->index(1, 0));
    // The button answers are set anew for each question. After No the list must be the same as
    // before; only Yes leads to a call to the server.
    prompter->answers = {QMessageBox::No};
    w->pushButtonDelContinuous->click();
    EXPECT_EQ(prompter->messages.back().text, "Are you sure you want to delete \"Heat\"?");
    EXPECT_EQ(w->shownNames(true), (QStringList{"cool", "Heat"}));
    prompter->answers = {QMessageBox::Yes};
    w->pushButtonDelContinuous->click();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_EQ(w->shownNames(true), (QStringList{"cool"}));
    // The catalog's copy follows the deletion too: "cool", "aaa" and "another" are left.
    EXPECT_EQ(catalog->getColorSchemes().size(), 3u);

    dialog.resize(480, 540);
    dialog.show();
    // Saving an image does not create missing folders, so the folder has to exist before the save
    // below.
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(KYR_GUI_SCREENSHOT_DIR)));
    const QImage shot = dialog.grab().toImage();
    EXPECT_TRUE(shot.save(QStringLiteral(KYR_GUI_SCREENSHOT_DIR "/manage_color_schemes.png")));
    // The continuous list (the page shown) lists the scheme that is left, by name.
    EXPECT_EQ(KYR::ClientGUI::testing::rowsShown(shot, dialog, *w->listViewContinuous), 1);
    EXPECT_TRUE(KYR::ClientGUI::testing::showsCell(shot, dialog, *w->listViewContinuous, w->listViewContinuous->model()->index(0, 0), "cool"));
}

// What an editor holds: the name and the number of stops or colours.
struct EditorShown {
    QString name;
    // -1 marks a dialog in which no editor was found, which differs from a discrete editor that
    // holds 0 colours.
    int entries = -1;
    friend bool operator==(const EditorShown&, const EditorShown&) = default;
};

// Looks for the continuous editor first, then the discrete one. With neither, the default result
// comes back, whose -1 entries match no expectation in the cases below.
EditorShown shownIn(QDialog& dialog) {
    if (auto* c = dialog.findChild<DefineContinuousColorSchemeWidget*>())
        return {c->lineEditName->text(), c->tableWidgetValues->rowCount()};
    if (auto* d = dialog.findChild<DefineDiscreteColorSchemeWidget*>())
        return {d->lineEditName->text(), d->listWidgetValues->count()};
    return {};
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// EditorShown. A failed comparison then reads "warm/2" instead of a dump of bytes.
void PrintTo(const EditorShown& shown, std::ostream* out) { *out << shown.name.toStdString() << "/" << shown.entries; }

// A store the server does not take leaves its editor open with what was entered and the refusal
// shown; OK again stores it, and the editor closes.
TEST(ManageColorSchemesTest, AStoreThatFailsLeavesTheEditorOpenWithWhatWasEnteredForAnotherTry) {
    Server s;
    s.admin->CreateDiscreteColorScheme("lithology", {{1, 1, 0}, {0.5f, 0.25f, 0}});
    s.admin->CreateContinuousColorScheme("Heat", {{{0, 0, 1}, 0}, {{1, 0, 0}, 1}});
    Catalog::getInstance()->FetchColorSchemes();
    PrompterScope prompter;
    ManageColorSchemesWidget w;
    // Both selections are made once for all cases. Copy must still work on "lithology" and Edit on
    // "Heat" after the add cases have put new rows into the same lists.
    w.listViewDiscrete->setCurrentIndex(w.listViewDiscrete->model()->index(0, 0));
    w.listViewContinuous->setCurrentIndex(w.listViewContinuous->model()->index(0, 0));
    // One way of reaching a store, with the server call to fail and what the editor must still
    // hold afterwards. Copying stores through the same Create call as adding, so only the edit
    // case names an Update call.
    struct Case {
        const char* what;
        QPushButton* button;
        const char* operation;
        bool lost;  // the connection lost, else a refusal
        bool continuous;
        QString name;
        int entries;  // stops or colours the editor holds after the refusal
        QString failure;
    };
    // The entry counts follow from the start data: a new continuous editor has its 2 end stops, a
    // new discrete one has the 1 colour added in the answer, the copy has the 2 of "lithology"
    // plus that 1, and "Heat" has its 2 stops.
    const std::vector<Case> cases{
        {"add continuous", w.pushButtonAddContinuous, "CreateContinuousColorScheme", true, true, "warm", 2,
         "Failed to add the color scheme."},
        {"add discrete", w.pushButtonAddDiscrete, "CreateDiscreteColorScheme", false, false, "rocks", 1,
         "Failed to add the color scheme."},
        {"copy discrete", w.pushButtonCopyDiscrete, "CreateDiscreteColorScheme", true, false, "lithology2", 3,
         "Failed to add the color scheme."},
        {"edit continuous", w.pushButtonEditContinuous, "UpdateContinuousColorScheme", true, true, "Hot", 2,
         "Failed to edit the color scheme."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        // Only the next call of that operation fails, so the first OK is refused and the second
        // one reaches the server normally.
        if (c.lost) s.server->failNextWith<ex::NoConnection>(c.operation, "server gone");
        else s.server->failNextWith<ex::PermissionDenied>(c.operation, "not yours");
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        // One colour is enough for two presses of OK, because addValue runs once and the entry
        // must survive the refusal.
        if (!c.continuous) prompter->colorAnswers.push_back(QColor(10, 20, 30));
        const std::size_t boxes = prompter->messages.size();
        EditorShown afterRefusal;
        bool openAfterRefusal = false;
        int result = -1;
        // Captured by reference, unlike in answerEditor: the variables live in this loop pass, and
        // the answer runs before the pass ends.
        prompter->dialogAnswers.push_back([&](QDialog& dialog) {
            // The dialog has to be shown, because isVisible is used below to tell an open editor
            // from a closed one.
            dialog.show();
            if (auto* e = dialog.findChild<DefineContinuousColorSchemeWidget*>()) e->lineEditName->setText(c.name);
            if (auto* e = dialog.findChild<DefineDiscreteColorSchemeWidget*>()) {
                e->lineEditName->setText(c.name);
                e->addValue();
            }
            pressOk(dialog);
            openAfterRefusal = dialog.isVisible();
            // The content is read between the two presses, while the refusal has been reported and
            // nothing has been stored yet.
            afterRefusal = shownIn(dialog);
            result = pressOk(dialog);
            return result;
        });
        c.button->click();
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        // Exactly one box more than before: the refusal is reported once, and the successful
        // second press adds none. The assertion also guards the calls to back() below.
        ASSERT_EQ(prompter->messages.size(), boxes + 1);
        EXPECT_EQ(prompter->messages.back().title, "Failure");
        EXPECT_EQ(prompter->messages.back().text, c.failure);
        EXPECT_TRUE(prompter->messages.back().informativeText.contains(c.lost ? "server gone" : "not yours"));
        EXPECT_TRUE(openAfterRefusal) << "the refusal closed the editor";
        EXPECT_EQ(afterRefusal, (EditorShown{c.name, c.entries}));
        EXPECT_EQ(result, int(QDialog::Accepted)) << "the second OK did not close the editor";
        EXPECT_TRUE(prompter->dialogAnswers.empty());
        EXPECT_TRUE(w.shownNames(c.continuous).contains(c.name));
        // The server's list and the catalog's copy are checked apart, since a scheme could be
        // stored without the copy being updated, or the other way round.
        bool stored = false;
        const auto schemes = s.admin->ListColorSchemes();
        for (const auto& scheme : *schemes) stored |= scheme->getName() == c.name.toStdString();
        EXPECT_TRUE(stored);
        bool cached = false;
        for (const auto& scheme : Catalog::getInstance()->getColorSchemes()) cached |= scheme->getName() == c.name.toStdString();
        EXPECT_TRUE(cached);
    }
    // The edited scheme keeps its row: "Heat" became "Hot".
    EXPECT_EQ(w.shownNames(true), (QStringList{"Hot", "warm"}));

    // Cancelled after a failure: nothing is stored and nothing listed.
    s.server->failNextWith<ex::NoConnection>("CreateContinuousColorScheme", "server gone");
    prompter->dialogAnswers.push_back([](QDialog& dialog) {
        dialog.findChild<DefineContinuousColorSchemeWidget*>()->lineEditName->setText("given_up");
        pressOk(dialog);
        // Cancel is pressed in the editor that the failed store left open, so the dialog's own
        // result ends it.
        static_cast<KYRDialog&>(dialog).ButtonBox->button(QDialogButtonBox::Cancel)->click();
        return dialog.result();
    });
    w.pushButtonAddContinuous->click();
    // An empty queue shows that the editor was really opened; otherwise the missing name below
    // would prove nothing.
    EXPECT_TRUE(prompter->dialogAnswers.empty());
    EXPECT_FALSE(w.shownNames(true).contains("given_up"));
    const auto schemes = s.admin->ListColorSchemes();
    for (const auto& scheme : *schemes) EXPECT_NE(scheme->getName(), "given_up");
}

TEST(ManageColorSchemesTest, SchemesAreImportedFromAndExportedToPaletteTables) {
    Server s;
    s.admin->CreateContinuousColorScheme("Heat", {{{0, 0, 1}, 0}, {{1, 0, 0}, 1}});
    s.admin->CreateDiscreteColorScheme("lithology", {{1, 1, 0}});
    auto* catalog = Catalog::getInstance();
    catalog->FetchColorSchemes();
    PrompterScope prompter;
    ManageColorSchemesWidget w;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    // Export: the chosen name loses its ".cpt" in any case; the writer sets it again.
    w.listViewContinuous->setCurrentIndex(w.listViewContinuous->model()->index(0, 0));
    // The menu entries are reached by position: 0 imports, 1 exports. Reordering the menu breaks
    // the lookups here.
    auto* exportContinuous = w.pushButtonImportExportContinuous->menu()->actions().at(1);
    prompter->fileAnswers = {dir.filePath("heat.CPT")};
    exportContinuous->trigger();
    EXPECT_EQ(prompter->files.back().caption, "Select the cpt file name for export");
    EXPECT_EQ(prompter->messages.back().title, "Success");
    EXPECT_EQ(prompter->messages.back().text, "Successfully exported \"Heat\" to the chosen location");
    ASSERT_TRUE(QFile::exists(dir.filePath("heat.cpt")));
    // A successful export leaves its folder in the catalog as the last one used.
    EXPECT_EQ(catalog->getLastUsedColorMapPath(), QFileInfo(dir.filePath("heat.cpt")).absolutePath());
    // A discrete scheme has no palette table: the export says so.
    w.listViewDiscrete->setCurrentIndex(w.listViewDiscrete->model()->index(0, 0));
    prompter->fileAnswers = {dir.filePath("lith")};
    w.pushButtonImportExportDiscrete->menu()->actions().at(1)->trigger();
    EXPECT_EQ(prompter->messages.back().text, "Failed to export color scheme.");

    // Import: the file's base name is proposed, the stops come from the file.
    QString proposed;
    // The import reads the file exported above, so this is a round trip: the two stops of "Heat"
    // must come back with blue first and the last stop at 1.
    prompter->fileAnswers = {dir.filePath("heat.cpt")};
    prompter->dialogAnswers.push_back([&](QDialog& d) {
        auto* editor = d.findChild<DefineContinuousColorSchemeWidget*>();
        // The proposed name is noted before it is replaced; "heat.cpt" gives "heat".
        proposed = editor->lineEditName->text();
        editor->lineEditName->setText("heat again");
        return pressOk(d);
    });
    w.pushButtonImportExportContinuous->menu()->actions().at(0)->trigger();
    EXPECT_EQ(prompter->files.back().caption, "Select the cpt to import");
    EXPECT_EQ(prompter->files.back().filter, "CPT (*.cpt)");
    EXPECT_EQ(proposed, "heat");
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    EXPECT_EQ(w.shownNames(true), (QStringList{"Heat", "heat again"}));
    // The scheme is taken from the catalog by its new name, and the cast then checks that it was
    // stored as a continuous one.
    ColorSchemePtr imported;
    for (const auto& scheme : catalog->getColorSchemes())
        if (scheme->getName() == "heat again") imported = scheme;
    auto continuous = boost::dynamic_pointer_cast<ContinuousColorScheme>(imported);
    ASSERT_TRUE(continuous);
    ASSERT_EQ(continuous->values.size(), 2u);
    EXPECT_EQ(continuous->values.front().color, KYR::Utils::ColorRGB(0, 0, 1));
    EXPECT_EQ(continuous->values.back().stop, 1.0);

    // A file that cannot be read is reported.
    prompter->fileAnswers = {dir.filePath("missing.cpt")};
    // No dialog answer is queued for this import: the outcome expected is the failure box, with no
    // editor before it.
    w.pushButtonImportExportContinuous->menu()->actions().at(0)->trigger();
    EXPECT_EQ(prompter->messages.back().text, "Failed to import color scheme.");
}

TEST(ManageColorSchemesTest, PaletteTablesInGmtFormsAreImported) {
    Server s;
    auto* catalog = Catalog::getInstance();
    catalog->FetchColorSchemes();
    PrompterScope prompter;
    ManageColorSchemesWidget w;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Writes a file into the temporary folder and returns its path. The QFile is closed when the
    // helper returns, so the text is complete on disk before an import opens it.
    const auto write = [&](const QString& name, const QByteArray& text) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return dir.filePath(name);
    };
    auto* importContinuous = w.pushButtonImportExportContinuous->menu()->actions().at(0);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());

    // Slash and named colours with B, F and N lines, as the mapping tools ship their palettes.
    prompter->fileAnswers = {write("ramp.cpt", "# a bathymetry ramp\n# COLOR_MODEL = RGB\n"
                                               "0\t10/0/121\t1\t40/0/150\n1\t40/0/150\t2\twhite\tL\n"
                                               "B\tblack\nF\twhite\nN\t128\n")};
    // pressOk serves directly as the answer and leaves the proposed name alone, so "ramp.cpt" is
    // stored as "ramp".
    prompter->dialogAnswers.push_back(pressOk);
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    importContinuous->trigger();
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    ASSERT_EQ(w.shownNames(true), (QStringList{"ramp"}));
    // "ramp" is the only scheme at this point, so front() is enough; with a second one below, the
    // lookup goes by name.
    auto ramp = boost::dynamic_pointer_cast<ContinuousColorScheme>(catalog->getColorSchemes().front());
    ASSERT_TRUE(ramp);
    // The B and F colours sit one unit below and above the table, which spans -1 to 3.
    using KYR::Utils::ColorRGB;
    // A position x becomes (x + 1) / 4: the B colour at -1 gives 0, the table's 0, 1 and 2 give
    // 0.25, 0.5 and 0.75, and the F colour at 3 gives 1. White appears twice because the table's
    // end and F are separate stops. The N line adds none.
    const std::vector<std::pair<double, ColorRGB>> expected = {{0.0, ColorRGB(0, 0, 0)},
                                                               {0.25, ColorRGB(10 / 255.0f, 0, 121 / 255.0f)},
                                                               {0.5, ColorRGB(40 / 255.0f, 0, 150 / 255.0f)},
                                                               {0.75, ColorRGB(1, 1, 1)},
                                                               {1.0, ColorRGB(1, 1, 1)}};
    ASSERT_EQ(ramp->values.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        // Quarters have exact binary values, so the stops can be compared without a tolerance.
        EXPECT_EQ(ramp->values[i].stop, expected[i].first) << i;
        EXPECT_EQ(ramp->values[i].color, expected[i].second) << i;
    }

    // A categorical table becomes a discrete scheme of its colours in file order.
    prompter->fileAnswers = {write("classes.cpt", "# COLOR_MODEL = RGB\n0\t141/211/199\t;Forest\n1\tyellow\n"
                                                  "2\t#ff0080\t; Urban\nN\tgray\n")};
    prompter->dialogAnswers.push_back(pressOk);
    w.pushButtonImportExportDiscrete->menu()->actions().at(0)->trigger();
    ASSERT_EQ(w.shownNames(false), (QStringList{"classes"}));
    DiscreteColorSchemePtr classes;
    for (const auto& scheme : catalog->getColorSchemes())
        if (scheme->getName() == "classes") classes = boost::dynamic_pointer_cast<DiscreteColorScheme>(scheme);
    ASSERT_TRUE(classes);
    // Three notations give the same kind of value: the slash triple is divided by 255, "yellow" is
    // (1, 1, 0), and "#ff0080" has 0x80 = 128 as its blue. The keys, the labels and the N line
    // leave no entry.
    EXPECT_EQ(classes->colors, (std::vector<ColorRGB>{ColorRGB(141 / 255.0f, 211 / 255.0f, 199 / 255.0f),
                                                       ColorRGB(1, 1, 0), ColorRGB(1, 0, 128 / 255.0f)}));

    // An unknown colour name is refused.
    prompter->fileAnswers = {write("bad.cpt", "0 red 1 bleu\n")};
    // "red" is known and "bleu" is not: one unknown name refuses the whole file, and the list
    // keeps "ramp" alone.
    importContinuous->trigger();
    EXPECT_EQ(prompter->messages.back().text, "Failed to import color scheme.");
    EXPECT_EQ(w.shownNames(true), (QStringList{"ramp"}));
}

}  // namespace
