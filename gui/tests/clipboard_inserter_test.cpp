// The clipboard inserter over the in-process clipboard: parsing, replacing, appending and merging
// pastes, header rows, the refusals, copying back, the required-column check, the colour forms,
// and editing an attribute table through it.

#include "kyr_gui/frame/clipboard_inserter.h"
#include "kyr_gui/tables/table_manipulator.h"

#include "kyr_api-3/console.h"

#include "console_recorder.h"
#include "screenshot_support.h"
#include "support.h"
#include "table_support.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QHeaderView>
#include <QSignalSpy>
#include <QToolButton>

#include <gtest/gtest.h>

#include <mutex>

using KYR::ClientGUI::testing::ConsoleRecorder;

namespace {

using namespace KYR::ClientGUI;
using KYR::ClientGUI::testing::PrompterScope;
using Table = ClipboardEditorTableWidget;

// Replaces the whole content of the application's clipboard, so a test sets its text right before
// the paste that reads it, and a later call discards what an earlier copy or paste left there.
void clip(const QString& text) { QApplication::clipboard()->setText(text, QClipboard::Clipboard); }

QStringList headers(const QTableWidget& table) {
    QStringList out;
    // A column without a header item yields an empty string instead of being skipped, so positions
    // in the list stay equal to column numbers.
    for (int c = 0; c < table.columnCount(); ++c) out << (table.horizontalHeaderItem(c) ? table.horizontalHeaderItem(c)->text() : QString());
    return out;
}

// One string per row, cells joined by a bar. A cell without an item reads as empty, so "1|" is a
// missing or empty second cell while "1| " is one that holds a space.
QStringList rows(const QTableWidget& table) {
    QStringList out;
    for (int r = 0; r < table.rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < table.columnCount(); ++c) cells << (table.item(r, c) ? table.item(r, c)->text() : QString());
        out << cells.join(QLatin1Char('|'));
    }
    return out;
}


// The expected sizes follow one rule: rows are the line feeds, columns are the cells divided by
// the rows, with tabs and inner line feeds both separating cells. "a\tb\nc\td" has one line feed
// and four cells, so it counts as 1 x 4; "a\tb\tc\nd\te\n" has five cells for two rows and is
// refused. Text without a line feed is refused too, but without a message.
TEST(ClipboardInserterTest, ParsingAcceptsMatricesOnly) {
    struct Case {
        const char* text;
        bool header;
        bool ok;
        int rows, columns;
        // Header names as parsed, with one trailing star removed: "Name*" gives "Name" and "X**"
        // gives "X*". A header row alone is accepted and leaves zero data rows.
        QStringList names;
        bool message;
    };
    const Case cases[] = {
        {"a\tb\nc\td\n", false, true, 2, 2, {}, false},
        {"a\tb\n", false, true, 1, 2, {}, false},
        {"a\tb\nc\td", false, true, 1, 4, {}, false},
        {"a\tb", false, false, 0, 0, {}, false},
        {"a\tb\tc\nd\te\n", false, false, 0, 0, {}, true},
        {"x\n\n\n", false, false, 0, 0, {}, true},  // fewer cells than line feeds
        // Rows are the line feeds: a last line without one would be lost, so it is no matrix.
        {"a\tb\nc\td\ne\tf\ng\th", false, false, 0, 0, {}, true},
        {"a\nb\nc", false, false, 0, 0, {}, true},
        {"a\nb\nc\n", false, true, 3, 1, {}, false},
        {"Name*\tValue\n1\t2\n", true, true, 1, 2, {"Name", "Value"}, false},
        {"X**\tY\n", true, true, 0, 2, {"X*", "Y"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh prompter and table for each case, so the message count below belongs to this
        // text alone.
        PrompterScope prompter;
        Table table(nullptr);
        clip(QString::fromLatin1(c.text));
        EXPECT_EQ(table.ParseClipboardData(c.header), c.ok);
        EXPECT_EQ(table.parsedRows(), c.rows);
        EXPECT_EQ(table.parsedColumns(), c.columns);
        EXPECT_EQ(table.headerNames(), c.names);
        // Asserted rather than expected because messages[0] is read next and must exist.
        ASSERT_EQ(prompter->messages.size(), c.message ? 1u : 0u);
        if (c.message) {
            EXPECT_EQ(prompter->messages[0].text, QStringLiteral("Clipboard data is not a matrix."));
        }
    }
}

TEST(ClipboardInserterTest, ReplacingPasteWithHeaderRowAssignsByNameAndAutocloses) {
    PrompterScope prompter;
    // Text with neither tab nor line feed, put on the clipboard before the dialog is built, so the
    // paste button has to start disabled. The later clip() enables it with no call on the widget
    // in between: the button follows the clipboard.
    clip(QStringLiteral("nothing"));
    ClipboardInserterDialog dialog(nullptr, false);
    auto* widget = dialog.getMainWidget();
    EXPECT_FALSE(widget->btn_paste->isEnabled());
    // The returned keys identify an interpretation independently of the column it ends up in. A is
    // added first but lands in column 1, because the pasted header reads B, then A.
    const int a = widget->addInterpretation(QStringLiteral("A"), false);
    const int b = widget->addInterpretation(QStringLiteral("B"), true);
    dialog.setAutoclose(true);
    QSignalSpy all(widget, &ClipboardInserterWidget::AllColumnsInterpreted);
    clip(QStringLiteral("B\tA\n1\t2\n3\t4\n"));
    EXPECT_TRUE(widget->btn_paste->isEnabled());
    widget->getTableWidget()->PasteFromClipboard(Table::Replace, true);
    EXPECT_EQ(all.count(), 1);
    // Nobody calls accept() here: with autoclose set, interpreting both columns during the paste
    // closes the dialog as accepted.
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(widget->getColumnForKey(b), 0);
    EXPECT_EQ(widget->getColumnForKey(a), 1);
    // The star marks the required interpretation; it comes from the flag given to
    // addInterpretation, since the pasted header has none.
    EXPECT_EQ(headers(*widget->getTableWidget()), (QStringList{"B*", "A"}));
    EXPECT_EQ(widget->getCellText(1, a), QStringLiteral("4"));
    // Row 5 lies past the two pasted rows and reads as empty text instead of failing.
    EXPECT_EQ(widget->getCellText(5, a), QString());
    ASSERT_EQ(widget->selectors.size(), 2u);

    // Moving a key to another column unassigns it where it was.
    widget->ChangeInterpretation(0, a);
    // Column 0 held B and now holds A, so B has no column left, and column 1, which A came from,
    // is shown as ignored.
    EXPECT_EQ(widget->getColumnForKey(a), 0);
    EXPECT_EQ(widget->getColumnForKey(b), -1);
    EXPECT_EQ(headers(*widget->getTableWidget()), (QStringList{"A", "<ignored>"}));
    EXPECT_EQ(widget->getCellText(0, b), QString());
    // A required interpretation without a column keeps the dialog open.
    dialog.setResult(0);
    // The result was reset just above because the autoclose had left it at Accepted; without that,
    // a refused accept() could not be told from a successful one.
    dialog.accept();
    EXPECT_EQ(dialog.result(), 0);
    ASSERT_FALSE(prompter->messages.empty());
    EXPECT_EQ(prompter->messages.back().text, QStringLiteral("At least one required interpretion is not found."));
    EXPECT_EQ(prompter->messages.back().informativeText, QStringLiteral("Please assign \"B\" to a column!"));
    EXPECT_THROW(widget->getColumnInterpretation(5), KYR::exceptions::KYRRuntimeException);

    // A header row that lacks an interpretation assigns the others, nothing more.
    all.clear();
    // B is missing from this header, so the signal that reports all columns interpreted must stay
    // silent; the spy was cleared of the first paste's emission.
    clip(QStringLiteral("A\tC\n1\t2\n"));
    widget->getTableWidget()->PasteFromClipboard(Table::Replace, true);
    EXPECT_EQ(all.count(), 0);
    // setCellText past the end grows the rows only.
    widget->setCellText(5, 9, QStringLiteral("x"));
    // Row index 5 needs six rows, up from the single row just pasted.
    EXPECT_EQ(widget->rowCount(), 6);
}

// The nested mapping dialog of an appending or merging paste, answered: the given clipboard
// column for each table column (-1 for none).
std::function<int(QDialog&)> mapColumns(std::vector<int> clipboardColumnOf) {
    // The vector is captured by copy because the answer runs later, from the prompter's queue,
    // when the argument is gone. The index in the vector is the interpretation key, which here
    // equals the table column: {1, 0} fills table column 0 from clipboard column 1, so "ABC\t5" is
    // appended as "5|ABC".
    return [clipboardColumnOf](QDialog& d) {
        // The cast is unchecked, so this answer may be queued only where the next dialog opened is
        // the inserter dialog.
        auto& dialog = static_cast<ClipboardInserterDialog&>(d);
        for (std::size_t key = 0; key < clipboardColumnOf.size(); ++key)
            if (clipboardColumnOf[key] >= 0) dialog.getMainWidget()->ChangeInterpretation(clipboardColumnOf[key], int(key));
        return int(QDialog::Accepted);
    };
}

TEST(ClipboardInserterTest, AppendAndMergePastesAsATable) {
    struct Case {
        const char* what;
        Table::PasteAction action;
        bool mergeOnly;
        // Answers are listed in the order the paste asks for them. The case whose first mapping
        // leaves the key column out needs two mappings and two column choices, because both are
        // asked again after the info box.
        std::vector<std::function<int(QDialog&)>> dialogs;
        std::vector<std::optional<QString>> items;  // header question, then identifying column
        QStringList rows;
        int infoBoxes;
        std::size_t warnings;
    };
    // The clipboard holds ABC|5 and xyz|6 against these rows. A merge matches "ABC" to "abc"
    // regardless of case and takes over the clipboard's spelling, leaves "def" alone, and appends
    // "xyz" unless only merging is allowed. A cancelled question leaves the rows as they were.
    const QStringList start{"abc|1", "def|2"};
    const Case cases[] = {
        {"append, columns swapped", Table::Add, false, {mapColumns({1, 0})}, {QStringLiteral("No header data. Data only.")},
         {"abc|1", "def|2", "5|ABC", "6|xyz"}, 0, 0},
        {"merge appends unknown keys", Table::Merge, false, {mapColumns({0, 1})},
         {QStringLiteral("No header data. Data only."), QStringLiteral("key")}, {"ABC|5", "def|2", "xyz|6"}, 0, 0},
        {"merge-only skips unknown keys", Table::Merge, true, {mapColumns({0, 1})},
         {QStringLiteral("No header data. Data only."), QStringLiteral("key")}, {"ABC|5", "def|2"}, 0, 1},
        {"identifying column not interpreted, asked again", Table::Merge, false, {mapColumns({-1, 1}), mapColumns({0, 1})},
         {QStringLiteral("No header data. Data only."), QStringLiteral("key"), QStringLiteral("key")},
         {"ABC|5", "def|2", "xyz|6"}, 1, 0},
        {"identifying column cancelled", Table::Merge, false, {mapColumns({0, 1})},
         {QStringLiteral("No header data. Data only."), std::nullopt}, start, 0, 0},
        {"mapping cancelled", Table::Add, false, {[](QDialog&) { return int(QDialog::Rejected); }},
         {QStringLiteral("No header data. Data only.")}, start, 0, 0},
        {"header question cancelled", Table::Add, false, {}, {std::nullopt}, start, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PrompterScope prompter;
        ConsoleRecorder warnings;
        Table table(nullptr);
        table.setMergeOnly(c.mergeOnly);
        table.setColumnCountAndHeader(2);
        table.setHeaderText(0, QStringLiteral("key"));
        table.setHeaderText(1, QStringLiteral("value"), true);
        table.setHeaderText(1, QStringLiteral("value"));
        table.setRowCount(2);
        for (int r = 0; r < 2; ++r)
            for (int col = 0; col < 2; ++col) table.setItem(r, col, new QTableWidgetItem(start[r].section(QLatin1Char('|'), col, col)));
        // Both queues must be filled before PasteFromClipboard, which asks its questions while it
        // runs.
        for (const auto& d : c.dialogs) prompter->dialogAnswers.push_back(d);
        for (const auto& i : c.items) prompter->itemAnswers.push_back(i);
        clip(QStringLiteral("ABC\t5\nxyz\t6\n"));
        table.PasteFromClipboard(c.action);
        EXPECT_EQ(rows(table), c.rows);
        int info = 0;
        // Counts only boxes with this title, so other messages do not disturb the number.
        for (const auto& m : prompter->messages) info += m.title == QStringLiteral("Missing interpretation") ? 1 : 0;
        EXPECT_EQ(info, c.infoBoxes);
        ASSERT_EQ(warnings.warnings.size(), c.warnings);
        if (c.warnings) {
            EXPECT_EQ(warnings.warnings[0],
                      "Paste: \"xyz\" (value in identifying column of clipboard insert) not found table. Skipping this row.");
        }
    }
}

TEST(ClipboardInserterTest, CopyingBackWritesHeadersAndCells) {
    PrompterScope prompter;
    Table table(nullptr);
    table.setColumnCountAndHeader(2);
    table.setHeaderText(0, QStringLiteral("A"));
    table.setHeaderText(1, QStringLiteral("B"));
    table.CopyToClipboard();
    // With no rows the text is still the header line followed by one more line feed.
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("A\tB\n\n"));
    table.setRowCount(2);
    table.setItem(0, 0, new QTableWidgetItem(QStringLiteral("1")));
    table.setItem(1, 1, new QTableWidgetItem(QStringLiteral("4")));
    table.CopyToClipboard();
    // A cell without an item is written as a single space, which is why the table pasted back
    // below has " " where the source had no item.
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("A\tB\n1\t \n \t4\n"));
    ASSERT_EQ(prompter->messages.size(), 2u);
    EXPECT_EQ(prompter->messages[0].text, QStringLiteral("Table cells are copied to clipboard."));
    // What was copied pastes back as the same table.
    Table again(nullptr);
    again.PasteFromClipboard(Table::Replace, true);
    EXPECT_EQ(rows(again), (QStringList{"1| ", " |4"}));
    EXPECT_EQ(again.headerNames(), (QStringList{"A", "B"}));
}

TEST(ClipboardInserterTest, ColourFormsWriteAndReadBack) {
    struct Case {
        ClipboardInserterColorSchema schema;
        QStringList written;  // for orange (255, 128, 0)
    };
    // Worked from the orange: 128 / 255 prints as 0.501961 with six digits, the hue is 60 * 128 /
    // 255, about 30, and the HSL lightness is half of 255, rounded to 128.
    const Case cases[] = {
        {ClipboardInserterColorSchema::HexRRGGBB, {"#ff8000"}},
        {ClipboardInserterColorSchema::RgbInt, {"255", "128", "0"}},
        {ClipboardInserterColorSchema::RgbFloat, {"1", "0.501961", "0"}},
        {ClipboardInserterColorSchema::HsvInt, {"30", "255", "255"}},
        {ClipboardInserterColorSchema::HsvFloat, {QString::number(QColor(255, 128, 0).hsvHueF(), 'g', 6), "1", "1"}},
        {ClipboardInserterColorSchema::HslInt, {"30", "255", "128"}},
        {ClipboardInserterColorSchema::HslFloat,
         {QString::number(QColor(255, 128, 0).hslHueF(), 'g', 6), "1", QString::number(QColor(255, 128, 0).lightnessF(), 'g', 6)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.schema));
        ClipboardInserterDialog dialog(nullptr, false);
        auto* widget = dialog.getMainWidget();
        ClipboardInserterColorHelper helper(widget, c.schema);
        // The colour columns are added before "Value", so their keys start at 0 and the key of
        // "Value" equals their number: 3 for RGB, 1 for the hex form. That is why it can serve as
        // its own column number below.
        helper.appendColumnInterpretation();
        const int value = widget->addInterpretation(QStringLiteral("Value"), true);
        widget->refreshInterpretations();
        helper.ChangeInterpretation();
        widget->ChangeInterpretation(value, value);
        EXPECT_EQ(widget->getColumnForKey(value), int(helper.keys().size()));
        helper.setCellValue(0, QColor(255, 128, 0));
        QStringList written;
        for (int key : helper.keys()) written << widget->getCellText(0, key);
        EXPECT_EQ(written, c.written);
        const QColor back = helper.getAt(0);
        ASSERT_TRUE(back.isValid());
        // The integer forms round hue and lightness, so a channel may come back one step off.
        EXPECT_NEAR(back.red(), 255, 1);
        EXPECT_NEAR(back.green(), 128, 1);
        EXPECT_NEAR(back.blue(), 0, 1);
    }
    ClipboardInserterDialog dialog(nullptr, false);
    auto* widget = dialog.getMainWidget();
    ClipboardInserterColorHelper rgb(widget, ClipboardInserterColorSchema::RgbInt);
    rgb.appendColumnInterpretation();
    widget->refreshInterpretations();
    rgb.ChangeInterpretation();
    widget->setCellText(0, 0, QString());
    EXPECT_EQ(rgb.getAt(0), QColor(0, 0, 0));  // empty cells read as 0
    // 300 exceeds the 0..255 range of this form, so the whole colour is invalid; it is not
    // clamped.
    widget->setCellText(1, 0, QStringLiteral("300"));
    EXPECT_FALSE(rgb.getAt(1).isValid());
    ClipboardInserterDialog hexDialog(nullptr, false);
    ClipboardInserterColorHelper hex(hexDialog.getMainWidget(), ClipboardInserterColorSchema::HexRRGGBB);
    hex.appendColumnInterpretation();
    hexDialog.getMainWidget()->refreshInterpretations();
    hex.ChangeInterpretation();
    hexDialog.getMainWidget()->setCellText(0, 0, QStringLiteral("#FF8000"));
    EXPECT_EQ(hex.getAt(0), QColor(255, 128, 0));
    // Unlike the numeric form, where empty cells give black, an empty hex cell gives no valid
    // colour.
    hexDialog.getMainWidget()->setCellText(1, 0, QString());
    EXPECT_FALSE(hex.getAt(1).isValid());

    PrompterScope prompter;
    prompter->itemAnswers.push_back(QStringLiteral("HSV int [0..255] (Hue [0..359])"));
    EXPECT_EQ(SelectColorSchema(nullptr), ClipboardInserterColorSchema::HsvInt);
    // No value stands for a cancelled question, and the selection then returns an empty optional.
    prompter->itemAnswers.push_back(std::nullopt);
    EXPECT_FALSE(SelectColorSchema(nullptr).has_value());
}

TEST(ClipboardInserterTest, EditingATableMergesByRowsAndShowsTheDialog) {
    PrompterScope prompter;
    auto records = KYR::ClientGUI::testing::makeTableData(boost::make_shared<KYR::ClientUtils::FeatureClassDetailedDesc>(),
                                                          {{"id", KYR::DataType::Int64}, {"label", KYR::DataType::Text}},
                                                          {{qlonglong(1), QStringLiteral("a")}, {qlonglong(2), QStringLiteral("b")}})
                       .records;
    TableManipulatorWidget widget;
    TableModel model(records, nullptr, false);
    widget.setModel(&model, nullptr);
    bool shot = false;
    // Captures shot by reference, which works because the answer runs inside
    // ModifyByClipboardInserter, while the variable is alive.
    prompter->dialogAnswers.push_back([&shot](QDialog& d) {
        auto& dialog = static_cast<ClipboardInserterDialog&>(d);
        auto* inserter = dialog.getMainWidget();
        // When editing an existing table only merging is offered; inserting and replacing stay
        // disabled. The dialog opens already filled with the model's rows.
        EXPECT_FALSE(inserter->actPasteInsert->isEnabled());
        EXPECT_FALSE(inserter->actPasteReplace->isEnabled());
        EXPECT_TRUE(inserter->actPasteMerge->isEnabled());
        EXPECT_EQ(inserter->getCellText(1, 1), QStringLiteral("b"));
        inserter->setCellText(0, 1, QStringLiteral("first"));
        dialog.resize(700, 400);
        const QImage picture = KYR::ClientGUI::testing::screenshot(dialog, QStringLiteral("insert_from_clipboard.png"));
        // The table with the edited cell is in the picture as it draws itself.
        shot = KYR::ClientGUI::testing::shows(picture, dialog, *inserter->tableWidget_ClipboardEditor->viewport());
        return int(QDialog::Accepted);
    });
    widget.ModifyByClipboardInserter();
    // Also shows that the dialog was opened: had the queued answer never run, its own expectations
    // would have been skipped silently.
    EXPECT_TRUE(shot);
    EXPECT_EQ(model.index(0, 1).data().toString(), QStringLiteral("first"));
    EXPECT_EQ(model.index(1, 1).data().toString(), QStringLiteral("b"));
    // isHidden() is used because the widget is never shown in this test, so isVisible() would be
    // false in any case.
    EXPECT_FALSE(widget.applyWidget->isHidden());
    // Cancelled: nothing changes.
    prompter->dialogAnswers.push_back([](QDialog& d) {
        // The cell is changed before rejecting, so the unchanged model proves that the edit was
        // dropped and not merely absent.
        static_cast<ClipboardInserterDialog&>(d).getMainWidget()->setCellText(1, 1, QStringLiteral("x"));
        return int(QDialog::Rejected);
    });
    widget.ModifyByClipboardInserter();
    EXPECT_EQ(model.index(1, 1).data().toString(), QStringLiteral("b"));
}

}  // namespace
