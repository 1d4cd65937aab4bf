// Small shared widgets and the dialog settings store: what they take, refuse, emit and keep.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/dialog_settings.h"
#include "kyr_gui/frame/shared_widgets.h"
#include "kyr_gui/frame/srs_widgets.h"

#include "support.h"

#include "kyr_api-3/exceptions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <QVBoxLayout>

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

namespace {

using namespace KYR::ClientGUI;
using KYR::ClientGUI::testing::PrompterScope;
namespace ex = KYR::exceptions;

// The QFile is local, so its destructor flushes and closes the file before the caller uses the
// returned path. A failed open is recorded as a test failure but does not stop the helper, which
// still returns the path.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    QFile file(dir.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return file.fileName();
}

// E cannot be deduced from the argument, so callers name it. An exception that is not an E passes
// through to gtest and fails the test there.
template <typename E>
std::string thrownMessage(const std::function<void()>& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    // A call that throws nothing yields this marker, so the caller's EXPECT_EQ fails with a
    // readable text instead of an empty string.
    return "<nothing thrown>";
}

TEST(BrowseFileWidgetTest, TakesOnlyExistingPathsOfItsKind) {
    QTemporaryDir dir;
    const QString file = writeFile(dir, QStringLiteral("a.ts"), "x");
    BrowseFileWidget widget;
    EXPECT_EQ(widget.getBrowseType(), BrowseFileWidget::BrowseDirectory);
    // The widget starts in directory mode, so a path that exists is still refused when it leads to
    // a file.
    EXPECT_FALSE(widget.setFilePath(file));
    EXPECT_TRUE(widget.setFilePath(dir.path()));
    widget.setBrowseType(BrowseFileWidget::BrowseFile);
    // The reverse side of the rule: the mode now fits, but the path does not exist.
    EXPECT_FALSE(widget.setFilePath(dir.filePath(QStringLiteral("missing.ts"))));
    EXPECT_EQ(widget.getFilePath(false), dir.path());  // a refused path keeps the field
    EXPECT_TRUE(widget.setFilePath(file));
    EXPECT_TRUE(widget.isFilePathSpecified());

    EXPECT_EQ(widget.getFileFilter(), QStringLiteral("All files (*)"));
    // The first appended filter replaces the "All files (*)" default, and later ones are joined
    // with ";;", the separator Qt file dialogs expect. The suffix is given without its pattern:
    // "a" becomes "*.a".
    widget.appendToFileFilter(QStringLiteral("A"), QStringLiteral("a"));
    widget.appendToFileFilter(QStringLiteral("B"), QStringLiteral("b"));
    EXPECT_EQ(widget.getFileFilter(), QStringLiteral("A (*.a);;B (*.b)"));
    // An empty placeholder text does not leave the field blank; it ends up as three dots.
    widget.setPathPlaceHolder(QString());
    EXPECT_EQ(widget.lineEdit_path->placeholderText(), QStringLiteral("..."));

    widget.clear();
    // With true, an empty field raises an exception whose text contains the widget's label,
    // "Output location" until setLabel changes it. With false the field is returned as it is, even
    // when empty.
    EXPECT_EQ(thrownMessage<ex::KYRRuntimeException>([&] { widget.getFilePath(true); }), "No Output location set.");
    widget.setLabel(QStringLiteral("Shapefile"));
    EXPECT_EQ(thrownMessage<ex::KYRRuntimeException>([&] { widget.getFilePath(true); }), "No Shapefile set.");
}

TEST(BrowseFileWidgetTest, ReadsFilesByteForByteAndNamesWhatIsWrong) {
    QTemporaryDir dir;
    // The length is needed because the data holds a NUL: without it QByteArray would stop after
    // the six bytes of "line\r\n". The 13 bytes are the twelve characters of the literal plus its
    // terminating NUL. CR LF and 0xff would not survive a text-mode read or a UTF-8 conversion, so
    // they show that the bytes pass untouched.
    const QByteArray bytes("line\r\n\0\xff end", 13);
    const QString file = writeFile(dir, QStringLiteral("bin.dat"), bytes);
    const QString empty = writeFile(dir, QStringLiteral("empty.dat"), QByteArray());
    BrowseFileWidget widget;
    // A valid folder is set first, so the exception that follows comes from the browse mode and
    // not from a missing path.
    widget.setFilePath(dir.path());
    EXPECT_EQ(thrownMessage<ex::KYRRuntimeException>([&] { widget.getFileContent(); }),
              "Logical error: Can read content only if browse type is BrowseFile.");
    widget.setBrowseType(BrowseFileWidget::BrowseFile);
    widget.setFilePath(file);
    EXPECT_EQ(widget.getFileContent(), bytes.toStdString());
    widget.setFilePath(empty);
    // An empty file is a valid choice and gives an empty string, not an exception.
    EXPECT_EQ(widget.getFileContent(), std::string());
    // The path passed the existence check when it was set, so this shows that getFileContent looks
    // again at the moment of reading.
    QFile::remove(empty);  // gone after it was chosen
    EXPECT_EQ(thrownMessage<ex::FileNotExists>([&] { widget.getFileContent(); }),
              "File " + empty.toStdString() + " does not exists.");
}

TEST(BrowseFileWidgetTest, TheChooserGoesThroughThePrompterAndACancelChangesNothing) {
    PrompterScope prompter;
    BrowseFileWidget widget;
    widget.setBrowseType(BrowseFileWidget::BrowseFile);
    widget.setLabel(QStringLiteral("Colour file"));
    widget.appendToFileFilter(QStringLiteral("Colours"), QStringLiteral("ccm"));
    QSignalSpy chosen(&widget, &BrowseFileWidget::fileChoosen);
    // Answers are taken in order: the click gets the path, and the direct Browse() below gets the
    // empty string, which counts as a cancel. The third Browse() has no answer prepared, as the
    // test looks just at the request it records.
    prompter->fileAnswers = {QStringLiteral("/data/map.ccm"), QString()};
    QTest::mouseClick(widget.pushButton_browse, Qt::LeftButton);
    ASSERT_EQ(chosen.count(), 1);
    // The test creates no such file, so a path coming from the chooser has to be accepted without
    // the existence check that setFilePath makes.
    EXPECT_EQ(chosen[0][0].toString(), QStringLiteral("/data/map.ccm"));
    ASSERT_EQ(prompter->files.size(), 1u);
    EXPECT_EQ(prompter->files[0].kind, FileRequest::OpenFile);
    EXPECT_EQ(prompter->files[0].caption, QStringLiteral("Colour file"));
    // The field is still empty at the first click, and the chooser then starts in the home
    // directory.
    EXPECT_EQ(prompter->files[0].directory, QDir::homePath());
    EXPECT_EQ(prompter->files[0].filter, QStringLiteral("Colours (*.ccm)"));
    widget.Browse();  // cancelled
    EXPECT_EQ(chosen.count(), 1);
    EXPECT_EQ(widget.getFilePath(false), QStringLiteral("/data/map.ccm"));
    widget.setBrowseType(BrowseFileWidget::BrowseDirectory);
    widget.Browse();
    // The browse type is read at each call, so the same widget asks for a folder once its mode has
    // changed.
    EXPECT_EQ(prompter->files.back().kind, FileRequest::ExistingDirectory);
}

TEST(DeselectableListWidgetTest, AClickOnEmptySpaceClearsTheSelection) {
    DeselectableListWidget list;
    // The fixed height leaves free space below the two short rows, so the point (100, 280) clicked
    // later hits no item.
    list.resize(200, 300);
    list.addItems({QStringLiteral("one"), QStringLiteral("two")});
    list.show();
    QSignalSpy cleared(&list, &DeselectableListWidget::selectionCleared);
    const QRect second = list.visualItemRect(list.item(1));
    // Item views receive mouse input on their viewport, and visualItemRect is given in viewport
    // coordinates, so the click has to go there and not to the list itself.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, second.center());
    EXPECT_TRUE(list.item(1)->isSelected());
    EXPECT_EQ(cleared.count(), 0);
    // This click lands below the last row. The signal belongs to clearing: selecting "two" above
    // left its count at zero.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, QPoint(100, 280));
    EXPECT_TRUE(list.selectedItems().isEmpty());
    EXPECT_EQ(cleared.count(), 1);
}

TEST(HintLabelTest, TheHintShowsAsSoonAsTheMouseEnters) {
    HintLabel label;
    label.setToolTip(QStringLiteral("Patterns use * and ?"));
    label.show();
    // The tooltip is global to the application, so one left open earlier is hidden first;
    // otherwise its text could be taken for this label's.
    QToolTip::hideText();
    QEvent enter(QEvent::Enter);
    // sendEvent delivers the event before it returns, so the hint must already be up on the next
    // line, without Qt's usual tooltip delay.
    QCoreApplication::sendEvent(&label, &enter);
    EXPECT_EQ(QToolTip::text(), QStringLiteral("Patterns use * and ?"));
    QToolTip::hideText();
}

TEST(ColumnInterpretationWidgetTest, ReportsUserChoicesButNotChangesFromOutside) {
    // The column index counts from zero while the title counts from one, hence index 2 and "Column
    // 3".
    ColumnInterpretationWidget widget(nullptr, 2);
    EXPECT_EQ(widget.groupBox_column_n->title(), QStringLiteral("Column 3"));
    // Two entries give three rows, because "ignored" is put in front. A true third field adds a
    // star to the name, so {7, "depth", true} becomes "depth*" in row 2.
    widget.setInterpretations({{4, QStringLiteral("x"), false}, {7, QStringLiteral("depth"), true}});
    ASSERT_EQ(widget.comboBox_interpretation->count(), 3);
    EXPECT_EQ(widget.comboBox_interpretation->itemText(0), QStringLiteral("ignored"));
    EXPECT_EQ(widget.comboBox_interpretation->itemText(2), QStringLiteral("depth*"));
    QSignalSpy changed(&widget, &ColumnInterpretationWidget::InterpretationChanged);
    // Changing the combo box stands for the user's choice and is reported. The second argument is
    // the id of the entry, 7, and not its row, 2.
    widget.comboBox_interpretation->setCurrentIndex(2);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toInt(), 2);
    EXPECT_EQ(changed[0][1].toInt(), 7);
    // An update from outside looks up the row by id, so 4 selects row 1. It must stay silent,
    // which the unchanged signal count below confirms; otherwise the receiver would be told of its
    // own change.
    widget.updateViewToInterpretation(4);
    EXPECT_EQ(widget.comboBox_interpretation->currentIndex(), 1);
    widget.updateViewToInterpretation(99);  // no item carries it
    EXPECT_EQ(widget.comboBox_interpretation->currentIndex(), 1);
    EXPECT_EQ(changed.count(), 1);
    // Unlike updateViewToInterpretation, setUnassigned reports the change, with -1 in place of an
    // id.
    widget.setUnassigned();
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed[1][1].toInt(), -1);
    QSignalSpy focus(&widget, &ColumnInterpretationWidget::RetreiveFocus);
    // Entering the widget with the mouse is enough to emit the signal, which carries the column
    // index given to the constructor.
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(&widget, &enter);
    ASSERT_EQ(focus.count(), 1);
    EXPECT_EQ(focus[0][0].toInt(), 2);
}

// A form with one named widget of every kind the settings store handles.
struct Form : QWidget {
    QCheckBox* check = new QCheckBox(this);
    QRadioButton* radio = new QRadioButton(this);
    QComboBox* combo = new QComboBox(this);
    QLineEdit* text = new QLineEdit(this);
    QLineEdit* password = new QLineEdit(this);
    QSpinBox* spin = new QSpinBox(this);
    QGroupBox* checkable = new QGroupBox(this);
    // This box is a child of the group box and not of the form, so the walk has to go on below a
    // widget that stores a value of its own.
    QCheckBox* inside = new QCheckBox(checkable);
    QGroupBox* plain = new QGroupBox(this);
    // It gets no object name and so has no key to store under, yet the walk must still pass
    // through it to reach the field below.
    QWidget* unnamed = new QWidget(this);
    QLineEdit* deep = new QLineEdit(unnamed);
    // No name is set for the chooser in this form. Its value is nevertheless found under
    // "widget_browseFile", so that name comes from the widget itself.
    BrowseFileWidget* browse = new BrowseFileWidget(this);
    Form() {
        // Object names double as keys in the settings, so a renamed widget no longer finds the
        // value stored for it.
        setObjectName(QStringLiteral("TestFormWidget"));
        check->setObjectName(QStringLiteral("checkBox_a"));
        radio->setObjectName(QStringLiteral("radioButton_a"));
        combo->setObjectName(QStringLiteral("comboBox_a"));
        combo->addItems({QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z")});
        text->setObjectName(QStringLiteral("lineEdit_text"));
        password->setObjectName(QStringLiteral("lineEdit_password"));
        password->setEchoMode(QLineEdit::Password);
        spin->setObjectName(QStringLiteral("spinBox_a"));
        // QSpinBox clamps to its range, so the values the tests expect (42, 1 and 3) have to lie
        // inside it.
        spin->setRange(0, 100);
        checkable->setObjectName(QStringLiteral("groupBox_checkable"));
        checkable->setCheckable(true);
        inside->setObjectName(QStringLiteral("checkBox_inside"));
        plain->setObjectName(QStringLiteral("groupBox_plain"));
        deep->setObjectName(QStringLiteral("lineEdit_deep"));
    }
    // The values differ from those of a fresh form, so a restored value cannot be mistaken for a
    // default. The checkable group box is the exception: Qt checks it as soon as it is made
    // checkable. The folder must exist, or the chooser refuses it.
    void fill(const QString& folder) {
        check->setChecked(true);
        radio->setChecked(true);
        combo->setCurrentIndex(2);
        text->setText(QStringLiteral("north"));
        password->setText(QStringLiteral("secret"));
        spin->setValue(42);
        checkable->setChecked(true);
        inside->setChecked(true);
        deep->setText(QStringLiteral("deep text"));
        browse->setFilePath(folder);
    }
};

TEST(DialogSettingsTest, NamedInputsRoundTripAndPasswordsNeverReachTheStore) {
    QTemporaryDir dir;
    // An ini file in the temporary folder keeps the test out of the user's settings and can be
    // searched as plain bytes afterwards.
    QSettings settings(dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("momsettings"));
    // A password entry is planted before writing, so leaving the field out is not enough:
    // recurseWrite also has to remove what is already stored. The group stays open, so the keys
    // below are relative to it.
    settings.setValue(QStringLiteral("lineEdit_password"), QStringLiteral("stored by an old version"));
    Form written;
    written.fill(dir.path());
    QMoMSettings::recurseWrite(settings, &written);

    EXPECT_FALSE(settings.contains(QStringLiteral("lineEdit_password")));
    // This group box has a name but cannot be checked, so it holds no value worth a key.
    EXPECT_FALSE(settings.contains(QStringLiteral("groupBox_plain")));
    EXPECT_FALSE(settings.contains(QStringLiteral("lineEdit_path")));  // inside the chooser, a leaf
    EXPECT_EQ(settings.value(QStringLiteral("lineEdit_deep")).toString(), QStringLiteral("deep text"));
    EXPECT_EQ(settings.value(QStringLiteral("widget_browseFile")).toString(), dir.path());
    EXPECT_TRUE(settings.value(QStringLiteral("groupBox_checkable")).toBool());
    EXPECT_TRUE(settings.value(QStringLiteral("checkBox_inside")).toBool());
    // QSettings may hold changes in memory, so they are written out before the file is read
    // directly.
    settings.sync();
    QFile ini(dir.filePath(QStringLiteral("s.ini")));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    // The search covers the raw file and not one key, so the password would also be noticed under
    // another name or in another group.
    EXPECT_FALSE(ini.readAll().contains("secret"));

    Form read;
    // Text already typed into a password field must survive the read, whereas the other inputs are
    // overwritten.
    read.password->setText(QStringLiteral("typed now"));
    QMoMSettings::recurseRead(settings, &read);
    EXPECT_TRUE(read.check->isChecked());
    EXPECT_TRUE(read.radio->isChecked());
    EXPECT_EQ(read.combo->currentIndex(), 2);
    EXPECT_EQ(read.text->text(), QStringLiteral("north"));
    EXPECT_EQ(read.password->text(), QStringLiteral("typed now"));
    EXPECT_EQ(read.spin->value(), 42);
    EXPECT_TRUE(read.checkable->isChecked());
    EXPECT_TRUE(read.inside->isChecked());
    EXPECT_EQ(read.deep->text(), QStringLiteral("deep text"));
    EXPECT_EQ(read.browse->getFilePath(false), dir.path());
}

TEST(DialogSettingsTest, NothingStoredResetsTheInputsAndNumbersAreTruncated) {
    QTemporaryDir dir;
    QSettings settings(dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
    Form form;
    form.fill(dir.path());
    // Nothing exists under this group, so each lookup falls back to its default and the filled
    // form shows what those defaults are.
    settings.beginGroup(QStringLiteral("never written"));
    QMoMSettings::recurseRead(settings, &form);
    EXPECT_FALSE(form.check->isChecked());
    EXPECT_FALSE(form.checkable->isChecked());
    EXPECT_FALSE(form.inside->isChecked());
    // -1 is Qt's index for no selection: a missing value does not fall back to the first item.
    EXPECT_EQ(form.combo->currentIndex(), -1);
    EXPECT_EQ(form.text->text(), QString());
    // The fallback is 1, although the range of this box starts at 0.
    EXPECT_EQ(form.spin->value(), 1);
    EXPECT_EQ(form.browse->getFilePath(false), dir.path());  // the empty text is refused
    // The stored fraction is cut and not rounded: 3.9 becomes 3, not 4.
    settings.setValue(QStringLiteral("spinBox_a"), 3.9);
    QMoMSettings::recurseRead(settings, &form);
    EXPECT_EQ(form.spin->value(), 3);
}

TEST(DialogSettingsTest, SrsBoxesRestoreRegisteredEntriesAndAFailureSkipsOnlyThatBox) {
    QTemporaryDir dir;
    QSettings settings(dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
    auto* catalog = Catalog::getInstance();
    auto list = boost::make_shared<KYR::Geometry::SRSItemDescList>();
    auto item = boost::make_shared<KYR::Geometry::SRSItemDesc>();
    item->id = 17;
    item->codeType = "EPSG";
    item->codeValue = "25832";
    item->name = "ETRS89 / UTM 32N";
    list->push_back(item);
    // The boxes draw their entries from this shared list, so it must be in place before an entry
    // can be selected by its id.
    catalog->setSrsList(list);

    QWidget form;
    auto* srs = new SRSCombobox(&form);
    srs->setObjectName(QStringLiteral("comboBox_srs"));
    auto* section = new SRSCombobox(&form);
    section->setObjectName(QStringLiteral("comboBox_srsSectionDialog"));
    auto* after = new QLineEdit(&form);
    after->setObjectName(QStringLiteral("lineEdit_after"));
    // Only the first box gets a selection; the section box is written without one, which the read
    // further down depends on.
    srs->selectItem(17);
    ASSERT_TRUE(srs->getSelectedItem());
    after->setText(QStringLiteral("kept"));
    QMoMSettings::recurseWrite(settings, &form);
    // The box is stored as an encoded text and not as a row number, so it can be found again when
    // the list has another order.
    EXPECT_EQ(DecodeSRS(settings.value(QStringLiteral("comboBox_srs")).toString().toStdString()).id, 17);

    QWidget restored;
    auto* srs2 = new SRSCombobox(&restored);
    srs2->setObjectName(QStringLiteral("comboBox_srs"));
    auto* section2 = new SRSCombobox(&restored);
    section2->setObjectName(QStringLiteral("comboBox_srsSectionDialog"));
    // This choice is made before the read, so the test can tell a box that keeps its entry from
    // one that is cleared by a stored "none".
    section2->selectItem(17);
    QMoMSettings::recurseRead(settings, &restored);
    ASSERT_TRUE(srs2->getSelectedItem());
    // The shown text is put together from the registered item as codeType:codeValue (name).
    EXPECT_EQ(srs2->currentText(), QStringLiteral("EPSG:25832 (ETRS89 / UTM 32N)"));
    ASSERT_TRUE(section2->getSelectedItem());  // stored as none: the section box keeps its choice

    // Without a catalog list the box cannot be set; the walk goes on with its next sibling.
    catalog->setSrsList(nullptr);
    // The field is created after both boxes, so it follows them among the children of the form. It
    // can receive "kept" only if the walk continues past the box that fails.
    auto* after2 = new QLineEdit(&restored);
    after2->setObjectName(QStringLiteral("lineEdit_after"));
    srs2->unset();
    QMoMSettings::recurseRead(settings, &restored);
    // The failed box is left with a single item, and no exception escapes from recurseRead.
    EXPECT_EQ(srs2->count(), 1);
    EXPECT_EQ(after2->text(), QStringLiteral("kept"));
    EXPECT_THROW(DecodeSRS("1;x;"), ex::KYRRuntimeException);
    // The definition contains a semicolon and brackets of its own, and encoding followed by
    // decoding must return it whole.
    EXPECT_EQ(DecodeSRS(EncodeSRS(KYR::Geometry::SRS{KYR::Geometry::SRS::Wkt, {}, "GEOGCS;[x]"})).definition,
              "GEOGCS;[x]");
}

TEST(DialogSettingsTest, TheSectionShapefileIsOfferedForReloadOnlyWhileItExists) {
    PrompterScope prompter;
    QTemporaryDir dir;
    const QString shapefile = writeFile(dir, QStringLiteral("cut.shp"), "x");
    QSettings settings(dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
    // The key is the object name given to the choosers below, and no group is opened, so both
    // sides use the top level.
    settings.setValue(QStringLiteral("widget_browseGeometryFileSectionDialog"), shapefile);
    struct Case {
        QMessageBox::StandardButton answer;
        bool emitted;
        QString field;
    };
    // Yes puts the stored path into the field and emits fileChoosen once, as if the user had
    // picked it. No leaves the field empty and emits nothing.
    for (const Case& c : {Case{QMessageBox::Yes, true, shapefile}, Case{QMessageBox::No, false, QString()}}) {
        BrowseFileWidget chooser;
        chooser.setObjectName(QStringLiteral("widget_browseGeometryFileSectionDialog"));
        chooser.setBrowseType(BrowseFileWidget::BrowseFile);
        QSignalSpy chosen(&chooser, &BrowseFileWidget::fileChoosen);
        prompter->answers = {c.answer};
        // The chooser itself is passed as the root, so the walk has to treat the widget it starts
        // from and not just its children.
        QMoMSettings::recurseRead(settings, &chooser);
        EXPECT_EQ(chosen.count(), c.emitted ? 1 : 0);
        EXPECT_EQ(chooser.getFilePath(false), c.field);
    }
    ASSERT_EQ(prompter->messages.size(), 2u);
    EXPECT_EQ(prompter->messages[0].title, QStringLiteral("Question"));
    EXPECT_TRUE(prompter->messages[0].text.contains(shapefile));
    // The path is still stored but no longer leads to a file, so the next read must not ask: the
    // count stays at the two questions of the loop.
    QFile::remove(shapefile);
    BrowseFileWidget chooser;
    chooser.setObjectName(QStringLiteral("widget_browseGeometryFileSectionDialog"));
    chooser.setBrowseType(BrowseFileWidget::BrowseFile);
    QMoMSettings::recurseRead(settings, &chooser);
    EXPECT_EQ(prompter->messages.size(), 2u);
}

TEST(DialogSettingsTest, ADialogNeverSavedStaysAsItIs) {
    Form dialog;
    dialog.setObjectName(QStringLiteral("UnsavedTestDialog"));
    dialog.resize(321, 123);
    dialog.text->setText(QStringLiteral("as built"));
    // Unlike recurseRead, which resets inputs that have no stored value, this call leaves a dialog
    // with no saved settings entirely alone, both size and contents.
    QMoMSettings::readDialogWidgetSettings(&dialog);
    EXPECT_EQ(dialog.size(), QSize(321, 123));
    EXPECT_EQ(dialog.text->text(), QStringLiteral("as built"));

    // Saved at the origin, which Qt 5 reads back as a null point: still restored.
    dialog.move(0, 0);
    // Settings are kept by the dialog's object name, so the new name gives the saved state a place
    // of its own, and the second form finds it by taking the same name.
    dialog.setObjectName(QStringLiteral("SavedTestDialog"));
    QMoMSettings::writeDialogWidgetSettings(&dialog);
    Form again;
    again.setObjectName(QStringLiteral("SavedTestDialog"));
    QMoMSettings::readDialogWidgetSettings(&again);
    EXPECT_EQ(again.size(), QSize(321, 123));
    EXPECT_EQ(again.text->text(), QStringLiteral("as built"));
    // These calls use the application's default settings and not a temporary file, so the entry
    // would outlive the test run if it were not removed.
    QSettings().remove(QStringLiteral("SavedTestDialog"));
}

}  // namespace
