// The geological profile browser over a fake server and a scripted header reader: a file row per
// sub-feature kind, the SRS taken from the position line (found, EPSG fallback, PROJ only, none),
// a file without lines, the automatic and the hand-made attribute mapping, the input checks in
// their order, the result record and the dialog run.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/kyr_dialog.h"
#include "kyr_gui/upload/attribute_matching.h"
#include "kyr_gui/upload/profile_browser.h"
#include "kyr_gui/frame/srs_widgets.h"

#include "screenshot_support.h"
#include "support.h"

#include "kyr_api-3/core_file_operations.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>

#include <boost/make_shared.hpp>

#include <cstdlib>
#include <fstream>

namespace {

using namespace KYR::ClientGUI;
using namespace KYR::ClientUtils;
using KYR::ClientGUI::testing::PrompterScope;
namespace G = KYR::Geometry;

/// Headers by path; other paths hold no lines.
class ScriptedHeaders : public FileOperations {
public:
    // The key must equal the path handed to the reader character for character. Tests may add
    // entries after the reader is installed, because the fixture keeps a pointer to the same
    // object.
    std::map<std::string, ParsedFeatureHeader> headers;
    SEGYInfoPtr ParseSEGYHeader(const std::string&) override { return {}; }
    SEGYInfoPtr ParseSEGYHeaderWithOptions(const SEGYInfo&) override { return {}; }
    ParsedFeatureHeaderListPtr ParseGeneralFeatureHeader(const std::string& path, int fileType,
                                                         G::GeometryTypes) override {
        // Every header request made through this reader has to ask for a shapefile; the geometry
        // type is not looked at.
        EXPECT_EQ(fileType, G::IFileSerialisable::SHAPEFILE);
        // The result is a list in either case, never null: one entry for a known path and none for
        // an unknown one, which the widget reports as a file without line features.
        auto list = boost::make_shared<ParsedFeatureHeaderList>();
        if (const auto it = headers.find(path); it != headers.end()) list->push_back(it->second);
        return list;
    }
};

// Makes a header without any file behind it. Leaving out both epsg and proj4 gives 0 and an empty
// string, which the widget shows as a file with no SRS information.
ParsedFeatureHeader header(std::initializer_list<std::pair<const char*, KYR::DataType>> attributes, std::uint32_t epsg = 0,
                           std::string proj4 = {}) {
    ParsedFeatureHeader h;
    for (const auto& [name, type] : attributes) {
        ParsedFeatureHeader::Attribute a;
        a.desc = boost::make_shared<TableAttributeDesc>(name, "", type, 1, false, "", -1, -1);
        h.attributes[name] = a;
    }
    h.epsgCode = epsg;
    h.proj4 = std::move(proj4);
    return h;
}

// Describes one sub-feature kind of a class. The id in each tuple is what an attribute mapping
// points to: with depth as 41, a file attribute Depth that matches it appears as {"Depth", 41}.
SubfeatureKindPtr kind(const char* name, bool required,
                       std::initializer_list<std::tuple<const char*, KYR::DataType, KYR::Id>> attributes = {}) {
    auto k = boost::make_shared<SubfeatureKind>();
    k->name = name;
    k->required = required;
    k->geometryType = G::GeometryTypes::MultiLine;
    for (const auto& [n, type, id] : attributes) {
        auto p = boost::make_shared<ObjectPropertyDesc>();
        p->name = n;
        p->type = type;
        p->id = id;
        k->objectProperties[n] = p;
    }
    return k;
}

// Sets up what the tests share: a scripted header reader installed process-wide, a fake server
// with two profile classes, and a catalog connected to it. The tests build their own widgets on
// `sections` or `plain` and answer choosers and dialogs through the prompter. TearDown has to undo
// the process-wide parts, since they outlive the fixture.
class ProfileBrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // install() hands back the reader it replaces; TearDown needs it to put things back.
        previous = FileOperations::install(files);
        admin->connect();
        // This puts EPSG 31467 into the server's list. The SRS test relies on it: a header with
        // 31467 finds a listed description, while 25832 has to fall back to its bare code.
        G::SRSItemDesc gk;
        gk.name = "DHDN / 3-degree Gauss-Kruger zone 3";
        gk.proj4 = "+proj=tmerc +lat_0=0 +lon_0=9 +k=1 +x_0=3500000 +y_0=0 +ellps=bessel +units=m +no_defs";
        gk.codeType = "EPSG";
        gk.codeValue = "31467";
        admin->InsertSRS(gk);
        // Position Line and Horizon are required and Fault is optional, which the input checks
        // depend on. Only Horizon has properties, so only its files can get a non-empty mapping.
        sections = makeClass("sections", {kind("Position Line", true), kind("Horizon", true,
                                                                             {{"depth", KYR::DataType::Double, 41},
                                                                              {"name", KYR::DataType::Text, 42},
                                                                              {"id", KYR::DataType::Int64, 43}}),
                                          kind("Fault", false)});
        plain = makeClass("plain", {kind("Position Line", true)});
        G::ClientGeometry g;
        g.geometryType = G::GeometryTypes::Profile;
        g.vertices = {{0, 0, 0}, {1, 0, 0}};
        // The mixed case is deliberate input for the sorting check. Ignoring case the order is a3,
        // P1, p2, so P1 is at index 1; a byte-wise sort would put P1 first.
        for (const char* name : {"p2", "P1", "a3"}) {
            g.name = name;
            ids[name] = admin->UploadNewFeature(g, *sections, KYR::kInvalidId, false)->geometryId;
        }
        KYR::ClientGUI::testing::connectCatalog(admin);
        // Takes the answers that connecting the catalog has set off, so that a test starts without
        // them still waiting.
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    }
    void TearDown() override {
        // The matcher is static and outlasts the widgets. Left in place, it would enable the
        // attribute buttons that another test expects to be off, and the counting matcher would
        // keep a reference to a local variable that no longer exists.
        BrowseGeologicalProfileWidget::setAttributeMatcher({});
        FileOperations::install(previous);
        Catalog::getInstance()->dropConnections();
    }
    // Creates the class on the server and returns the local definition completed with the id and
    // owner the server gave it. The sub-feature kinds in the result are the same objects that were
    // passed in, as only their pointers are copied.
    FeatureClassDetailedDescPtr makeClass(const std::string& name, std::vector<SubfeatureKindPtr> kinds) {
        FeatureClassDetailedDesc cls;
        cls.name = name;
        // Needs the admin to be connected already, and at least one owner on the server.
        cls.owner = admin->GetOwners()->front();
        cls.setGeomtype(G::GeometryTypes::Profile);
        cls.subfeatureKinds = std::move(kinds);
        auto created = admin->CreateFeatureClass(cls);
        auto detailed = boost::make_shared<FeatureClassDetailedDesc>(cls);
        detailed->id = created->id;
        detailed->owner = created->owner;
        return detailed;
    }
    /// A file that exists, with its header known to the reader.
    QString file(const char* name, const ParsedFeatureHeader& h) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        // Opening for writing creates the file, or empties an existing one. It stays without
        // content: the widget's existence check needs the file, while the header comes from the
        // map. Calling this again after a removal brings the file back.
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        files->headers[path.toStdString()] = h;
        return path;
    }
    // Goes the way a person does, from the browse button through the file chooser to the header
    // being read. An empty path plays a cancelled chooser.
    void choose(BrowseGeologicalProfileWidget& widget, const std::string& kindName, const QString& path) {
        // The answer has to be queued before the click, because the click is what opens the
        // chooser.
        prompter->fileAnswers.push_back(path);
        widget.browseButton(kindName)->click();
        // The header is read as a task; its answer comes through the event loop.
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    }
    // Only the row is of interest; the other three variables are there because the Qt call fills
    // all four.
    static int rowOf(QGridLayout* grid, QWidget* widget) {
        int row = -1, column = 0, rows = 0, columns = 0;
        grid->getItemPosition(grid->indexOf(widget), &row, &column, &rows, &columns);
        return row;
    }
    // Gives an empty string while nothing has been shown, so a comparison fails cleanly instead of
    // reading the back of an empty list.
    QString lastMessage() { return prompter->messages.empty() ? QString() : prompter->messages.back().text; }

    QTemporaryDir dir;
    std::shared_ptr<ScriptedHeaders> files = std::make_shared<ScriptedHeaders>();
    std::shared_ptr<FileOperations> previous;
    FakeServerPtr server = FakeServer::create();
    // Built from `server`, so it has to stay declared after it: members are initialized in the
    // order of their declaration.
    boost::shared_ptr<FakeNetwork> admin = server->connection("admin", "admin");
    FeatureClassDetailedDescPtr sections, plain;
    std::map<std::string, KYR::Id> ids;
    PrompterScope prompter;
};

TEST_F(ProfileBrowserTest, AFileRowPerKindAndTheFeaturesToUpdate) {
    BrowseGeologicalProfileWidget widget(nullptr);
    widget.setTargetFeatureClass(sections);
    EXPECT_EQ(widget.labelTargetFeatureClass->text().toStdString(), sections->getFullName());
    ASSERT_TRUE(widget.fileEdit("Horizon"));
    ASSERT_TRUE(widget.fileEdit("Fault"));
    // Position Line gets no row of its own; its name leads to the fixed field of the form.
    EXPECT_EQ(widget.fileEdit("Position Line"), widget.lineEditLocationFile);
    // Rows for the other kinds start at 5 and push down what follows. Horizon takes 5 and Fault 6,
    // so error handling moves to 7 and exaggeration to 8. With the class `plain` below nothing is
    // inserted and the two are at 5 and 6.
    EXPECT_EQ(rowOf(widget.gridLayout, widget.fileEdit("Horizon")), 5);
    EXPECT_EQ(rowOf(widget.gridLayout, widget.fileEdit("Fault")), 6);
    EXPECT_EQ(rowOf(widget.gridLayout, widget.labelErrorHandling), 7);
    EXPECT_EQ(rowOf(widget.gridLayout, widget.labelExaggeration), 8);
    const auto* label = qobject_cast<QLabel*>(widget.gridLayout->itemAtPosition(5, 0)->widget());
    ASSERT_TRUE(label);
    // The full wording may be in the label or in its tool tip; either satisfies the check.
    EXPECT_TRUE(label->text() == "Horizon File" || label->toolTip() == "Horizon File");
    EXPECT_TRUE(widget.fileEdit("Horizon")->isReadOnly());
    EXPECT_TRUE(widget.fileEdit("Horizon")->isClearButtonEnabled());
    // Without a matching dialog the attribute buttons are off.
    EXPECT_FALSE(widget.attributeButton("Horizon")->isEnabled());
    // The SRS choice is off until a Position Line file has been read, as the next test shows.
    EXPECT_FALSE(widget.widgetSrs->isEnabled());

    // The profiles that can be updated come from the server, so the combo box is looked at only
    // after the answers have been taken.
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    ASSERT_EQ(widget.comboBoxUpdate->count(), 3);
    EXPECT_EQ(widget.comboBoxUpdate->itemText(0), "a3");
    EXPECT_EQ(widget.comboBoxUpdate->itemText(1), "P1");
    EXPECT_EQ(widget.comboBoxUpdate->itemData(1).toLongLong(), ids["P1"]);
    EXPECT_TRUE(widget.checkBoxUpdate->isEnabled());
    // The combo box follows the check box, which itself needs profiles to choose from.
    EXPECT_FALSE(widget.comboBoxUpdate->isEnabled());
    widget.checkBoxUpdate->setChecked(true);
    EXPECT_TRUE(widget.comboBoxUpdate->isEnabled());

    BrowseGeologicalProfileWidget only(nullptr);
    only.setTargetFeatureClass(plain);
    EXPECT_EQ(rowOf(only.gridLayout, only.labelErrorHandling), 5);
    EXPECT_EQ(rowOf(only.gridLayout, only.labelExaggeration), 6);
    // No profile was uploaded to `plain`, so there is nothing to update.
    EXPECT_FALSE(only.checkBoxUpdate->isEnabled());
}

// One widget goes through all four files in turn, so each choice also has to replace the state
// left by the one before. After proj.shp has switched the file SRS on, none.shp must disable it
// and move the choice to the selected SRS.
TEST_F(ProfileBrowserTest, ThePositionLineGivesTheFileSrs) {
    BrowseGeologicalProfileWidget widget(nullptr);
    widget.setTargetFeatureClass(sections);
    struct Case {
        const char* name;
        std::uint32_t epsg;
        const char* proj4;
        QString label;  // empty: the description of the listed SRS
        bool fileSrs;
    };
    // The cases below keep plain pointers into this string, so it has to live as long as they do.
    const std::string utm = "+proj=utm +zone=32 +datum=WGS84 +units=m +no_defs";
    // The cases run from the most to the least information: a code on the server's list, a code
    // that is not listed, PROJ parameters without a code, and nothing. The second has both a code
    // and parameters, and its label shows the code.
    const Case cases[] = {
        {"listed.shp", 31467, "", QString(), true},
        {"unlisted.shp", 25832, utm.c_str(), "EPSG:25832", true},
        {"proj.shp", 0, utm.c_str(), "Custom SRS PROJ parameter", true},
        {"none.shp", 0, "", "File has no SRS information", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = file(c.name, header({{"name", KYR::DataType::Text}}, c.epsg, c.proj4));
        choose(widget, "Position Line", path);
        EXPECT_EQ(widget.lineEditLocationFile->text(), path);
        EXPECT_TRUE(widget.widgetSrs->isEnabled());
        EXPECT_EQ(widget.radioButtonFileSrs->isEnabled(), c.fileSrs);
        EXPECT_EQ(widget.radioButtonFileSrs->isChecked(), c.fileSrs);
        EXPECT_EQ(widget.radioButtonSelectedSrs->isChecked(), !c.fileSrs);
        // For the listed SRS only the code 31467 is looked for, so the exact wording of the
        // description is left open.
        if (c.label.isEmpty()) {
            EXPECT_TRUE(widget.labelFileSrs->text().contains("31467")) << widget.labelFileSrs->text().toStdString();
        } else {
            EXPECT_EQ(widget.labelFileSrs->text(), c.label);
        }
        if (c.fileSrs) {
            widget.lineEditName->setText("p");
            // The record is read without inputValid(), so the missing commit message does not
            // matter here.
            const auto info = widget.getGeologicalProfileInfoFromInput();
            ASSERT_TRUE(info->srs);
        }
    }
    EXPECT_EQ(prompter->files.back().caption, "Open Position Line File");
    EXPECT_EQ(prompter->files.back().filter, "Shapefile (*.shp);;All files (*)");
    EXPECT_EQ(Catalog::getInstance()->getLastUsedUploadFromFilePath(), QDir(dir.path()).absolutePath());

    // A file without lines is refused and the row keeps what it had.
    const QString before = widget.lineEditLocationFile->text();
    // This path has no entry in the scripted headers, so the reader returns an empty list for it.
    choose(widget, "Position Line", dir.filePath("points.shp"));
    EXPECT_EQ(lastMessage(), "The selected file does not contain any line features.");
    EXPECT_EQ(prompter->messages.back().title, "Problem with the Selected File");
    EXPECT_EQ(widget.lineEditLocationFile->text(), before);
    // A cancelled chooser changes nothing either.
    const auto asked = prompter->messages.size();
    choose(widget, "Position Line", QString());
    EXPECT_EQ(prompter->messages.size(), asked);
    EXPECT_EQ(widget.lineEditLocationFile->text(), before);
}

TEST_F(ProfileBrowserTest, FilesMappingsChecksAndTheResult) {
    BrowseGeologicalProfileWidget widget(nullptr);
    widget.setTargetFeatureClass(sections);
    // Runs the checks once and expects exactly one new message with the given text. A null
    // `expected` means the input must pass without any message.
    const auto check = [&](const char* expected) {
        SCOPED_TRACE(expected);
        const auto before = prompter->messages.size();
        const bool valid = widget.inputValid();
        if (!expected) {
            EXPECT_TRUE(valid);
            EXPECT_EQ(prompter->messages.size(), before);
            return;
        }
        EXPECT_FALSE(valid);
        ASSERT_EQ(prompter->messages.size(), before + 1);
        EXPECT_EQ(prompter->messages.back().text, expected);
        EXPECT_EQ(prompter->messages.back().title, "Bad Input");
    };
    // The checks stop at the first problem, so each step below repairs just one thing to bring up
    // the next: name, required files, SRS, then commit message.
    check("Please provide a name");
    widget.lineEditName->setText("  line 7 ");
    check("The Position Line file is required. Please provide a file.");
    // The 31467 in this header selects the file SRS. That is why the test has to switch to the
    // selected SRS by hand to get the message about a missing one.
    choose(widget, "Position Line", file("line.shp", header({{"ID", KYR::DataType::Int64}}, 31467)));
    // The three attributes cover three outcomes against the class. ID would fit the property id by
    // name and type but is left out, Depth fits depth and gets 41, and name is an integer here
    // while the property is text, so it stays unmapped.
    choose(widget, "Horizon",
           file("horizons.shp", header({{"ID", KYR::DataType::Int64}, {"Depth", KYR::DataType::Double},
                                        {"name", KYR::DataType::Int64}})));
    widget.radioButtonSelectedSrs->setChecked(true);
    check("Please select a SRS for the Geological Profile");
    widget.radioButtonFileSrs->setChecked(true);
    check("Please provide a Commit Message");
    widget.plainTextEditCommitMessage->setPlainText(" profile 7 \n");
    check(nullptr);

    // Gone files and required rows left empty.
    QFile::remove(dir.filePath("horizons.shp"));
    check("The Horizon file does not exist or is not accessible");
    widget.fileEdit("Horizon")->clear();
    check("The Horizon file is required. Please provide a file.");
    // Writes the file again under the same name and has its header read anew, which restores valid
    // input for the result below.
    choose(widget, "Horizon",
           file("horizons.shp", header({{"ID", KYR::DataType::Int64}, {"Depth", KYR::DataType::Double},
                                        {"name", KYR::DataType::Int64}})));
    check(nullptr);

    // ID is never mapped; Depth finds depth of its type, name finds no attribute of its type.
    // The profiles that may be updated come before the update can be chosen.
    EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
    ASSERT_TRUE(widget.checkBoxUpdate->isEnabled());
    widget.checkBoxUpdate->setChecked(true);
    // Index 1 is P1, as the list is sorted without regard to case.
    widget.comboBoxUpdate->setCurrentIndex(1);
    widget.doubleSpinBoxExaggeration->setValue(2.5);
    auto info = widget.getGeologicalProfileInfoFromInput();
    // The blanks typed around the name are gone, and so are the blank and line break around the
    // commit message.
    EXPECT_EQ(info->name, "line 7");
    EXPECT_EQ(info->commitMessage, "profile 7");
    EXPECT_EQ(info->files, (std::map<std::string, std::string>{{"Horizon", dir.filePath("horizons.shp").toStdString()},
                                                              {"Position Line", dir.filePath("line.shp").toStdString()}}));
    // The size has to be checked before the lookups, because operator[] on a map adds a missing
    // key. Position Line counts too: a chosen file has an entry even when nothing in it could be
    // mapped.
    EXPECT_EQ(info->attributeMapping.size(), 2u);
    EXPECT_EQ(info->attributeMapping["Horizon"], (AttributeMapping{{"Depth", 41}}));
    EXPECT_TRUE(info->attributeMapping["Position Line"].empty());
    // Cutting off with a margin of 0.05 is what the form gives when the error handling is left
    // untouched.
    EXPECT_EQ(info->lineCheck.mode, G::GeologicalProfileLineCheck::CutoffWithMargin);
    EXPECT_DOUBLE_EQ(info->lineCheck.margin, 0.05);
    EXPECT_EQ(info->updateFeatureId, std::optional<std::int32_t>(std::int32_t(ids["P1"])));
    EXPECT_DOUBLE_EQ(info->exaggeration, 2.5);
    ASSERT_TRUE(info->srs);

    // Choosing to scale gives a line check equal to a default-constructed one.
    widget.radioButtonScale->setChecked(true);
    // The combo box still has P1 selected, but without the check box no id may reach the record.
    widget.checkBoxUpdate->setChecked(false);
    info = widget.getGeologicalProfileInfoFromInput();
    EXPECT_EQ(info->lineCheck, G::GeologicalProfileLineCheck());
    EXPECT_FALSE(info->updateFeatureId);
}

TEST_F(ProfileBrowserTest, HandMadeMappingsHoldUntilTheFileIsChosenAgain) {
    int asked = 0;
    // The matcher is installed before the widget is built, and its attribute button is then
    // enabled. It counts its calls so that the test can tell which clicks reached it.
    BrowseGeologicalProfileWidget::setAttributeMatcher(
        [&](const FileAttributeMapPtr& attributes, const FeatureClassDetailedDescPtr& target, const std::string& kindName,
            const boost::optional<AttributeMapping>& current, QWidget*) -> boost::optional<AttributeMapping> {
            ++asked;
            EXPECT_EQ(kindName, "Horizon");
            EXPECT_TRUE(target);
            EXPECT_EQ(attributes->size(), 2u);
            if (asked == 1) {
                // On the first call the automatic mapping already exists but is not passed on;
                // `current` is only set once a choice has been made by hand.
                EXPECT_FALSE(current);
                return AttributeMapping{{"name", 42}};
            }
            EXPECT_TRUE(current);
            return boost::none;  // cancelled: the earlier choice stays
        });
    BrowseGeologicalProfileWidget widget(nullptr);
    widget.setTargetFeatureClass(sections);
    ASSERT_TRUE(widget.attributeButton("Horizon")->isEnabled());
    widget.attributeButton("Horizon")->click();  // no file read yet: nothing to match
    EXPECT_EQ(asked, 0);
    const QString horizons = file("horizons.shp", header({{"Depth", KYR::DataType::Double}, {"name", KYR::DataType::Text}}));
    // The position line has no attributes, so only Horizon has something to map.
    choose(widget, "Position Line", file("line.shp", header({})));
    choose(widget, "Horizon", horizons);
    widget.attributeButton("Horizon")->click();
    widget.attributeButton("Horizon")->click();
    EXPECT_EQ(asked, 2);
    // The choice made by hand replaces the automatic mapping as a whole. Depth would have matched
    // 41 but was not part of the answer, so it is missing here.
    EXPECT_EQ(widget.getGeologicalProfileInfoFromInput()->attributeMapping["Horizon"], (AttributeMapping{{"name", 42}}));
    // Choosing the same path again still counts as a new choice: the mapping made by hand is
    // dropped and both attributes are matched automatically.
    choose(widget, "Horizon", horizons);
    EXPECT_EQ(widget.getGeologicalProfileInfoFromInput()->attributeMapping["Horizon"],
              (AttributeMapping{{"Depth", 41}, {"name", 42}}));
}

TEST_F(ProfileBrowserTest, TheProgramsMatcherIsTheMatchAttributesDialog) {
    BrowseGeologicalProfileWidget::setAttributeMatcher(BrowseGeologicalProfileWidget::matchAttributesDialog());
    BrowseGeologicalProfileWidget widget(nullptr);
    widget.setTargetFeatureClass(sections);
    choose(widget, "Position Line", file("line.shp", header({})));
    choose(widget, "Horizon", file("horizons.shp", header({{"Depth", KYR::DataType::Double}, {"name", KYR::DataType::Text}})));
    // The dialog offers the file's attributes matched by name and type; its pairs become the mapping.
    prompter->dialogAnswers.push_back([](QDialog& dialog) {
        // If the expected widget is not inside, the function returns 0, which equals Rejected,
        // instead of using a null pointer.
        auto* matching = dialog.findChild<MatchAttributesWidget*>();
        if (!matching) return 0;
        EXPECT_EQ(matching->getAttributeMatchingFromInput(), (MatchAttributesWidget::Matching{{"Depth", 41}, {"name", 42}}));
        return int(QDialog::Accepted);
    });
    // Answers are used in the order they were added, so this one belongs to the second click.
    prompter->dialogAnswers.push_back([](QDialog&) { return int(QDialog::Rejected); });
    widget.attributeButton("Horizon")->click();
    EXPECT_EQ(widget.getGeologicalProfileInfoFromInput()->attributeMapping["Horizon"],
              (AttributeMapping{{"Depth", 41}, {"name", 42}}));
    widget.attributeButton("Horizon")->click();  // cancelled: the mapping stays
    EXPECT_EQ(widget.getGeologicalProfileInfoFromInput()->attributeMapping["Horizon"],
              (AttributeMapping{{"Depth", 41}, {"name", 42}}));
    // The mapping checks alone would also pass if no dialog had opened, since the automatic
    // mapping holds the same two pairs. The empty queue shows that both clicks did open one.
    EXPECT_TRUE(prompter->dialogAnswers.empty());
}

TEST_F(ProfileBrowserTest, TheDialogReturnsTheRecordOrNothing) {
    prompter->dialogAnswers.push_back([](QDialog&) { return int(QDialog::Rejected); });
    EXPECT_FALSE(BrowseGeologicalProfileWidget::getGeologicalProfileInfo(sections, nullptr));

    const QString line = file("line.shp", header({}, 31467));
    const QString horizons = file("horizons.shp", header({{"Depth", KYR::DataType::Double}}));
    // The order matters: the Position Line is browsed first and takes the line file, then Horizon
    // takes the second.
    prompter->fileAnswers = {line, horizons};
    // Runs in place of the person while getGeologicalProfileInfo() waits for the dialog; what it
    // returns is the outcome of the dialog.
    prompter->dialogAnswers.push_back([&](QDialog& shown) {
        auto& dialog = dynamic_cast<KYRDialog&>(shown);
        EXPECT_EQ(dialog.windowTitle(), "Upload Geological Profile");
        auto* widget = dynamic_cast<BrowseGeologicalProfileWidget*>(dialog.getContent());
        EXPECT_TRUE(widget);
        if (!widget) return int(QDialog::Rejected);
        // The input checks also guard the dialog's accept(): with no name given it stays open and
        // its result remains Rejected.
        dialog.accept();  // refused: nothing entered yet
        EXPECT_EQ(dialog.result(), int(QDialog::Rejected));
        widget->lineEditName->setText("line 8");
        widget->toolButtonBrowseLocationFile->click();
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        widget->browseButton("Horizon")->click();
        EXPECT_TRUE(KYR::ClientGUI::testing::takeServerAnswers());
        widget->plainTextEditCommitMessage->setPlainText("profile 8");
        dialog.resize(460, 600);
        EXPECT_TRUE(QDir().mkpath(QStringLiteral(KYR_GUI_SCREENSHOT_DIR)));
        dialog.show();
        const QImage shot = dialog.grab().toImage();
        EXPECT_TRUE(shot.save(QStringLiteral(KYR_GUI_SCREENSHOT_DIR "/profile_browser.png")));
        EXPECT_TRUE(KYR::ClientGUI::testing::showsText(shot, dialog, *widget->lineEditName, "line 8"));
        // Now name, both required files, SRS and commit message are present, so accepting
        // succeeds. The SRS comes from the 31467 in the line file's header.
        return KYR::ClientGUI::testing::acceptAndTakeAnswers(dialog);
    });
    const auto info = BrowseGeologicalProfileWidget::getGeologicalProfileInfo(sections, nullptr);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->name, "line 8");
    EXPECT_EQ(info->files.at("Position Line"), line.toStdString());
    EXPECT_EQ(info->attributeMapping.at("Horizon"), (AttributeMapping{{"Depth", 41}}));
}

// Shapefiles written by ogr2ogr, read through the core: a line file gives its attributes and SRS,
// a point file holds no lines.
TEST_F(ProfileBrowserTest, TheCoreReadsTheHeadersOfShapefiles) {
    // The replaced reader is not kept here, because TearDown restores the one saved in SetUp and
    // not the scripted one.
    FileOperations::install(makeCoreFileOperations());
    // Writes one feature with a text and a decimal attribute as GeoJSON and converts it to a
    // shapefile. This needs ogr2ogr on the search path.
    const auto write = [&](const char* name, const char* geometry) {
        const QString json = dir.filePath(QString::fromLatin1(name) + ".geojson");
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before ogr2ogr reads it.
        std::ofstream(json.toStdString()) << R"({"type":"FeatureCollection","features":[{"type":"Feature",)"
                                          << R"("properties":{"name":"h1","Depth":12.5},"geometry":)" << geometry << "}]}";
        const QString shp = dir.filePath(QString::fromLatin1(name) + ".shp");
        const std::string command = "ogr2ogr -q -f 'ESRI Shapefile' -a_srs EPSG:25832 '" + shp.toStdString() + "' '" +
                                    json.toStdString() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return shp;
    };
    const QString lines = write("lines", R"({"type":"LineString","coordinates":[[0,0],[10,0]]})");
    const QString points = write("points", R"({"type":"Point","coordinates":[1,2]})");

    const auto headers = NetworkInterface::ParseGeneralFeatureHeader(lines.toStdString(), G::IFileSerialisable::SHAPEFILE,
                                                                     G::GeometryTypes::MultiLine);
    ASSERT_EQ(headers->size(), 1u);
    const auto& h = headers->front();
    ASSERT_TRUE(h.attributes.contains("name"));
    ASSERT_TRUE(h.attributes.contains("DEPTH"));  // names compare without case
    EXPECT_EQ(h.attributes.at("name").getTableAttributeDesc()->getType(), KYR::DataType::Text);
    EXPECT_EQ(h.attributes.at("Depth").getTableAttributeDesc()->getType(), KYR::DataType::Double);
    // Either of the two is enough for the widget to offer the file's SRS, so the test does not
    // insist on the code being recognized.
    EXPECT_TRUE(h.epsgCode > 0 || !h.proj4.empty());
    // Points asked for as lines give an empty list and not a null pointer, just as the scripted
    // reader does for unknown paths.
    EXPECT_TRUE(NetworkInterface::ParseGeneralFeatureHeader(points.toStdString(), G::IFileSerialisable::SHAPEFILE,
                                                            G::GeometryTypes::MultiLine)
                    ->empty());

    BrowseGeologicalProfileWidget widget(nullptr);
    widget.setTargetFeatureClass(sections);
    // The refused file comes first, so the accepted one afterwards also shows that a refusal does
    // not block the row.
    choose(widget, "Position Line", points);
    EXPECT_EQ(lastMessage(), "The selected file does not contain any line features.");
    choose(widget, "Position Line", lines);
    EXPECT_EQ(widget.lineEditLocationFile->text(), lines);
    EXPECT_TRUE(widget.radioButtonFileSrs->isChecked());
    // The same file serves as Horizon. Its Depth of 12.5 is read as a decimal number and its name
    // as text, so both match the class, giving 41 and 42.
    choose(widget, "Horizon", lines);
    EXPECT_EQ(widget.getGeologicalProfileInfoFromInput()->attributeMapping["Horizon"],
              (AttributeMapping{{"Depth", 41}, {"name", 42}}));
}

}  // namespace
