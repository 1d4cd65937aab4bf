/*
 * Collects the settings for a borehole, section or map image in a form of four parts and turns
 * them into parameter records. A click on a section type reshapes the definition and output parts,
 * so restored settings replay that click. The getters read the widgets anew at each call and throw
 * through fail() when an input is missing or malformed. The dialog uses this for validation: it
 * builds the records, drops them, and stays open with a message if one of them throws. The URL
 * assistant gets its records from the same getters.
 */
#include "kyr_gui/sections/section_designer.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/feature_classes/featureclass_jobs.h"
#include "kyr_gui/colors/color_map_editor.h"
#include "kyr_gui/colors/color_models.h"
#include "kyr_gui/frame/dialog_settings.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/frame/server_wait.h"
#include "kyr_gui/sections/section_url.h"
#include "kyr_gui/frame/shared_widgets.h"
#include "kyr_gui/frame/srs_widgets.h"
#include "kyr_gui/frame/task.h"

#include <kyr_api-3/console.h>
#include <kyr_api-3/exceptions.h>
#include <kyr_api-3/file_records.h>
#include <kyr_api-3/network_interface.h>
#include <kyr_api-3/shapefile_parser.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QRadioButton>
#include <QSettings>
#include <QTreeWidget>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <charconv>
#include <memory>
#include <filesystem>

namespace KYR::ClientGUI {

namespace ex = KYR::exceptions;
using namespace KYR::ClientUtils;

namespace {

// Being noreturn, it lets a function end in fail() without a return statement, as getMapDirection
// and getSectionType do.
[[noreturn]] void fail(const std::string& message) { throw ex::KYRRuntimeException(message, 1); }

/// A 64-bit key part: an optional sign and decimal digits only, like a lexical cast.
std::optional<Id> keyPart(const std::string& text) {
    Id value = 0;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    // std::from_chars accepts a minus but no plus, so a leading plus is stepped over: "+42" gives
    // 42, and a lone "+" gives nothing.
    if (begin != end && *begin == '+') ++begin;
    if (begin == end) return std::nullopt;
    const auto [next, error] = std::from_chars(begin, end, value);
    // The whole text has to be used up. "12a" stops at the a and "12 " at the blank, and both give
    // nothing, as does a number too large for Id.
    if (error != std::errc() || next != end) return std::nullopt;
    return value;
}

constexpr const char* kBadCast = "bad lexical cast: source type value could not be interpreted as target";

double toDouble(const QLineEdit* e, const char* message) {
    bool ok = false;
    const double v = e->text().toDouble(&ok);
    if (!ok) fail(message);
    return v;
}

// Parses as float straight away, so a value beyond the float range, such as 1e39, fails here and
// does not turn into infinity in a later cast.
float toFloat(const QLineEdit* e, const char* message) {
    bool ok = false;
    const float v = e->text().toFloat(&ok);
    if (!ok) fail(message);
    return v;
}

// The extension keeps its dot: "lines.shp" gives ".SHP", and a name without an extension gives an
// empty string. Comparisons have to include the dot.
QString upperExtension(const QString& path) {
    return QString::fromStdString(std::filesystem::path(path.toStdString()).extension().string()).toUpper();
}

// The companion files count as well, so picking "lines.dbf" takes the shapefile route and not the
// one for plain text geometry.
bool isShapefile(const QString& path) {
    const QString e = upperExtension(path);
    return e == ".SHP" || e == ".SHX" || e == ".DBF";
}

}  // namespace

// ---- (1) Data -----------------------------------------------------------------------------------

GetSliceParameterDataWidget::GetSliceParameterDataWidget(QWidget* parent) : QWidget(parent) {
    setupUi(this);
    // Without a connection the combo box stays empty and the rest of the form still works.
    // getColorMapId then reports the missing map when it is needed.
    try {
        comboBox_colorMap->setModel(Catalog::getInstance()->getColorMapModel());
    } catch (const ex::KYRRuntimeException&) {
        // not connected yet: no colour maps to offer
    }
    connect(radioButton_DiVaColor, &QRadioButton::toggled, frame_DiVaColors, &QWidget::setEnabled);
    connect(radioButton_simplexColor, &QRadioButton::toggled, frame_simplexColor, &QWidget::setEnabled);
    connect(lineEdit_momakey, &QLineEdit::textChanged, this, &GetSliceParameterDataWidget::TryUpdateViewFromDiVaKey);
    connect(pushButton_editColorMaps, &QPushButton::clicked, this, &GetSliceParameterDataWidget::ManageColorMaps);
    // The signal also comes when the option is switched off. The receiving method checks the
    // button itself and does nothing in that case.
    connect(radioButton_simplexColor, &QRadioButton::toggled, this, &GetSliceParameterDataWidget::ReceiveSimplexPropertyNameList);
}

// A scale of -1 marks a key without model colours. Such a key is written short, as "(12)", and
// leaves the colour option alone, while a full key like "(12,34,5)" also switches to the model
// colours.
void GetSliceParameterDataWidget::setDiVaKey(const DiVaKey& key) {
    if (key.csRootScale == -1) {
        lineEdit_momakey->setText(QStringLiteral("(%1)").arg(key.subtreeRootElement));
    } else {
        lineEdit_momakey->setText(
            QStringLiteral("(%1,%2,%3)").arg(key.subtreeRootElement).arg(key.csRootElement).arg(key.csRootScale));
        radioButton_DiVaColor->setChecked(true);
    }
}

// Parses the key typed by the user and adapts it to the colour option. "(12)" gives 12, 0 and -1,
// "(12,34,5)" gives those three numbers, and any other count of parts is refused.
DiVaKey GetSliceParameterDataWidget::getDiVaKey() const {
    DiVaKey key{0, 0, -1};
    const std::string text = ToStdString(lineEdit_momakey->text().trimmed());
    if (text.empty()) fail("DiVaKey is empty.");
    // Past this test the text has at least two characters, since one character cannot be both
    // parentheses. That keeps the length size() - 2 below from wrapping around.
    if (text.front() != '(' || text.back() != ')') fail("parentheses are missing.");
    std::vector<std::string> parts;
    std::string current;
    for (const char c : text.substr(1, text.size() - 2)) {
        if (c == ',') {
            // Empty parts are skipped and not counted, so "(1,,2,3)" still has three parts, while
            // "()" has none and ends in the syntax message. Blanks inside the parentheses are kept
            // and make keyPart fail.
            if (!current.empty()) parts.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) parts.push_back(current);
    if (parts.size() == 1) {
        const auto v = keyPart(parts[0]);
        if (!v) fail(std::string("casting first token failed. ") + kBadCast);
        key.subtreeRootElement = *v;
    } else if (parts.size() == 3) {
        const auto a = keyPart(parts[0]), b = keyPart(parts[1]), c = keyPart(parts[2]);
        if (!a || !b || !c) fail(std::string("casting one of the tokens failed. ") + kBadCast);
        key = {*a, *b, *c};
    } else {
        fail("DiVaKey has bad syntax. It requires (subtreeRootElement,csRootElement,csRootScale) or  (subtreeRootElement).");
    }
    // The model colours need a colour scale, so a short key is refused here before a record is
    // built with it.
    if (radioButton_DiVaColor->isChecked() && key.csRootScale == -1) {
        fail("Option \"Model Management Colors\" selected but the key did not refer a valid color scale.\n\nPlease change "
             "to \"Native Feature Colors\" or modify the key to (subtreeRootElement,csRootElement,csRootScale) where "
             "csRootScale is a valid colorscale id.");
    }
    // Native colours drop the colour part even if it was typed: "(12,34,5)" becomes 12, 0 and -1.
    // The text in the field stays as it is.
    if (radioButton_nativeColor->isChecked()) {
        key.csRootElement = 0;
        key.csRootScale = -1;
    }
    return key;
}

// Uses the row of the combo box as the row in the catalog's model, so the box has to show that
// same model. ManageColorMaps sets it again after a refresh for this reason.
Id GetSliceParameterDataWidget::getColorMapId() const {
    const int row = comboBox_colorMap->currentIndex();
    if (row < 0) fail("No color map selected or specified in the database.");
    ColorMapModel* maps = nullptr;
    try {
        maps = Catalog::getInstance()->getColorMapModel();
    } catch (const ex::KYRRuntimeException&) {
        fail("No color map selected or specified in the database.");
    }
    return maps->getMapId(row);
}

// Without simplex colouring an empty selection is returned and the other fields are not read. With
// it, both a property name and a colour map are required.
PropertySelection GetSliceParameterDataWidget::getPropertySelection() const {
    PropertySelection selection;
    if (!radioButton_simplexColor->isChecked()) return selection;
    const QString name = comboBox_coloredProperty->currentText();
    if (name.isEmpty()) fail("Simplex property comparison string is empty!");
    selection.simplexPropertyName = ToStdString(name);
    selection.colorMapId = getColorMapId();
    return selection;
}

bool GetSliceParameterDataWidget::isSimplexPropertyColored() const { return radioButton_simplexColor->isChecked(); }

// The names were read for the previous key, so an edit of the key only forgets them. Nothing is
// fetched per keystroke, and the next switch to simplex colouring asks the server.
void GetSliceParameterDataWidget::TryUpdateViewFromDiVaKey() { m_namesReceived = false; }

// Opens the colour map editor on the shared model and afterwards selects the same map as before,
// found by its id because editing may move the rows.
void GetSliceParameterDataWidget::ManageColorMaps() {
    // Held while the editor runs: a refresh during its loop hands the catalog a fresh model.
    std::shared_ptr<ColorMapModel> held;
    try {
        held = Catalog::getInstance()->sharedColorMapModel();
    } catch (const ex::KYRRuntimeException&) {
    }
    // Null both when the catalog threw and when it returned no model, so a single test covers the
    // two cases.
    ColorMapModel* maps = held.get();
    if (!maps) {
        KYR::Utils::Console::SendWarning("No colour maps to edit: the client is not connected.");
        return;
    }
    const int row = comboBox_colorMap->currentIndex();
    // The row means something only if the box shows the model being edited. For any other model no
    // choice is remembered, and none is restored afterwards.
    const Id chosen = row >= 0 && comboBox_colorMap->model() == maps ? maps->getMapId(row) : kInvalidId;
    auto* dialog = new EditColorMapsDialog(this);
    dialog->getMainWidget()->setColorMapModel(held);
    execDialog(*dialog);
    delete dialog;
    // The catalog's model now, which a refresh during the editor's loop may have replaced.
    try {
        maps = Catalog::getInstance()->getColorMapModel();
    } catch (const ex::KYRRuntimeException&) {
        return;
    }
    // The box shows the same model, so the edited list is there already; the choice may not be.
    if (comboBox_colorMap->model() != maps) comboBox_colorMap->setModel(maps);
    if (chosen == kInvalidId) return;
    // If the chosen map was deleted in the editor, no row matches and the box keeps whatever it
    // shows.
    for (int r = 0; r < maps->rowCount(); ++r) {
        if (maps->getMapId(r) == chosen) {
            comboBox_colorMap->setCurrentIndex(r);
            return;
        }
    }
}

// Fetches the names of the simplex properties for the current key, once until the key is edited.
// The request runs as a task, and its answer fills the combo box later.
void GetSliceParameterDataWidget::ReceiveSimplexPropertyNameList() {
    if (!radioButton_simplexColor->isChecked() || m_namesReceived) return;
    DiVaKey key;
    NetworkPtr connection;
    // Key and connection are taken before the task starts, so the task itself reads no widgets. A
    // malformed key is reported on the console and nothing is sent.
    try {
        key = getDiVaKey();
        connection = serverCallConnection();
    } catch (const std::exception& e) {
        KYR::Utils::Console::SendError(std::string("Error while resolving simplex properties. Message: ") + e.what());
        return;
    }
    // A stoppable task; the simplex choice takes no clicks until it answered. Stopped, the
    // colouring is the native one again, as before the choice.
    radioButton_simplexColor->setEnabled(false);
    // The task writes the list and the answer handler reads it after this method has returned.
    // Both lambdas share ownership, so the list lives as long as either needs it.
    auto names = std::make_shared<QStringList>();
    callServerThen(
        this, tr("Resolving simplex properties ..."),
        [connection, key, names] { *names = ResolveSimplexPropertiesAsync::readNames(connection, key); },
        [this, names](const ServerAnswer& answer) {
            // Enabled again before the outcome is looked at, so neither a stopped nor a failed
            // request leaves the option locked.
            radioButton_simplexColor->setEnabled(true);
            // m_namesReceived is still false at this point, so choosing simplex colouring again
            // starts a new request.
            if (answer.stopped) return radioButton_nativeColor->setChecked(true);
            if (answer.error)
                return KYR::Utils::Console::SendError("Error while resolving simplex properties. Message: " + answer.message());
            setSimplexPropertyNames(*names);
        });
}

// Replaces the offered names. With an empty list the colouring goes back to native and the simplex
// option is disabled, so nobody can ask for a property that does not exist.
void GetSliceParameterDataWidget::setSimplexPropertyNames(QStringList namesList) {
    comboBox_coloredProperty->clear();
    if (namesList.isEmpty()) {
        askUser(QMessageBox::Information, this, tr("No Simplex Property Values"),
                tr("No feature has simplex properties.\n\nThe Simplex Property Coloring will be deactived. Please upload "
                   "data with simplex property values, link the feature in the Model Management and try again!"));
        // Switching to native turns the simplex button off, and its toggled signal reaches
        // ReceiveSimplexPropertyNameList again. That call returns at once because the button is no
        // longer checked.
        radioButton_nativeColor->setChecked(true);
        radioButton_simplexColor->setEnabled(false);
    } else {
        radioButton_simplexColor->setEnabled(true);
    }
    comboBox_coloredProperty->addItems(namesList);
    m_namesReceived = true;
}

// ---- (2) Section type ---------------------------------------------------------------------------

GetSliceParameterSectionTypeWidget::GetSliceParameterSectionTypeWidget(QWidget* parent)
    : QWidget(parent), m_group(std::make_unique<QButtonGroup>()) {
    setupUi(this);
    m_group->setExclusive(true);
    // The ids 0, 1 and 2 for borehole, section and map are the codes used by both
    // setupBySectionType methods and by getSectionType, so they have to change together.
    m_group->addButton(radioButton_borehole, 0);
    m_group->addButton(radioButton_section, 1);
    m_group->addButton(radioButton_map, 2);
    // idClicked comes from clicks, not from setChecked. Code that changes the type has to go
    // through setType to make the other parts follow.
    connect(m_group.get(), &QButtonGroup::idClicked, this,
            &GetSliceParameterSectionTypeWidget::typeToggled);
}

// Defined here because deleting the group through its unique_ptr needs QButtonGroup as a complete
// type.
GetSliceParameterSectionTypeWidget::~GetSliceParameterSectionTypeWidget() = default;

// Returns -1 while no type is chosen, which getSectionType turns into an error.
int GetSliceParameterSectionTypeWidget::getType() const { return m_group->checkedId(); }

// click() announces the type even if the button is already checked, which readSettings relies on.
// A code that belongs to no button does nothing.
void GetSliceParameterSectionTypeWidget::setType(int type) {
    if (auto* button = m_group->button(type); button && type >= 0 && type <= 2) button->click();
}

// ---- (3) Section definition ---------------------------------------------------------------------

GetSliceParameterSectionDefintionWidget::GetSliceParameterSectionDefintionWidget(QWidget* parent) : QWidget(parent) {
    setupUi(this);
    widget_browseGeometryFileSectionDialog->setLabel(tr("Geometry File"));
    widget_browseGeometryFileSectionDialog->hideLabelInWidget(true);
    widget_browseGeometryFileSectionDialog->setBrowseType(BrowseFileWidget::BrowseFile);
    // As with the colour maps, a missing connection only leaves the list empty and does not keep
    // the form from opening.
    try {
        comboBox_srsSectionDialog->setSRSList(Catalog::getInstance()->getSrsList());
    } catch (const ex::KYRRuntimeException&) {
        // not connected yet: no registered SRS to offer
    }
    connect(radioButton_geometryFromFormular, &QRadioButton::toggled, frame_geometryFromFormular, &QWidget::setEnabled);
    connect(radioButton_geometryFromFile, &QRadioButton::toggled, widget_browseGeometryFileSectionDialog, &QWidget::setEnabled);
    connect(checkBox_distance, &QCheckBox::toggled, lineEdit_distance, &QWidget::setEnabled);
    connect(checkBox_zrange_zmax, &QCheckBox::toggled, lineEdit_zmax, &QWidget::setEnabled);
    connect(checkBox_zrange_zmin, &QCheckBox::toggled, lineEdit_zmin, &QWidget::setEnabled);
    connect(checkBox_startz, &QCheckBox::toggled, lineEdit_startz, &QWidget::setEnabled);
    connect(checkBox_endz, &QCheckBox::toggled, lineEdit_endz, &QWidget::setEnabled);

    m_pointFilters = QStringList{QStringLiteral("Gocad VSet (*.vs)"), QStringLiteral("Simple Feature Multipoint (*.sfs *.sfsp)"),
                      QStringLiteral("All (*)")};
    m_lineFilters = QStringList{QStringLiteral("Gocad PLine (*.pl)"), QStringLiteral("Simple Feature Multiline (*.sfs *.sfsp)"),
                     QStringLiteral("Shapefile Multiline (*.shp)"), QStringLiteral("All (*)")};
    // Reading starts as soon as a file is chosen, so problems show up at once and not only when
    // the dialog is accepted.
    connect(widget_browseGeometryFileSectionDialog, &BrowseFileWidget::fileChoosen, this,
            &GetSliceParameterSectionDefintionWidget::readIntersectionGeometryFile);
    connect(radioButton_geometryFromFile, &QRadioButton::toggled, this,
            &GetSliceParameterSectionDefintionWidget::inputRadiobuttonsChanged);
}

// Adapts labels, file filters and visible frames to the section type. For type 1 that means
// "Define Line", the second point and the section options, with the map and borehole frames
// hidden.
void GetSliceParameterSectionDefintionWidget::setupBySectionType(int sectionType) {
    m_sectionType = sectionType;
    struct Row {
        const char* radio;
        const char* placeholder;
        bool point2, map, borehole, vsection;
    };
    // Indexed by the section type, so the order has to stay borehole, section, map. The point2
    // column also decides later whether a point or a line is built.
    static const Row rows[] = {{"Define Point", "Select point file!", false, false, true, false},
                               {"Define Line", "Select line file!", true, false, false, true},
                               {"Define Map", "Select file!", true, true, false, false}};
    // A code outside the table, such as -1 for no choice, is stored but leaves the form as it was.
    // Without this test it would index past the array.
    if (sectionType < 0 || sectionType > 2) return;
    const Row& r = rows[sectionType];
    radioButton_geometryFromFormular->setText(tr(r.radio));
    widget_browseGeometryFileSectionDialog->setPathPlaceHolder(QString::fromLatin1(r.placeholder));
    widget_browseGeometryFileSectionDialog->setFileFilter((sectionType == 0 ? m_pointFilters : m_lineFilters).join(";;"));
    frame_point2->setVisible(r.point2);
    frame_mapDefinition->setVisible(r.map);
    frame_boreholeOptions->setVisible(r.borehole);
    frame_vsectionOptions->setVisible(r.vsection);
}

// Frees the SRS box again, which a shapefile with its own SRS definition had locked and filled
// with a text.
void GetSliceParameterSectionDefintionWidget::inputRadiobuttonsChanged() {
    comboBox_srsSectionDialog->setEnabled(true);
    comboBox_srsSectionDialog->clearDisplayedText();
}

// Loads the chosen file into m_fileGeometries. It reports failures in a message box and does not
// throw, so callers have to look at whether the list is still empty.
void GetSliceParameterSectionDefintionWidget::readIntersectionGeometryFile() {
    // Emptied before anything can fail, so an unreadable file does not leave the geometries of the
    // previous one in use.
    m_fileGeometries.clear();
    m_fileTitles.clear();
    m_fileSrs.reset();
    try {
        const QString path = widget_browseGeometryFileSectionDialog->getFilePath(true);
        if (isShapefile(path)) {
            const Parsers::ShapeFileParser parser(ToStdString(path));
            const auto info = parser.getFileInfo();
            const auto names = parser.listStringPropertyNames();
            if (parser.hasSrsDefinition()) {
                m_fileSrs = Geometry::SRS::FromESRIWKT(parser.getSrsDefinition());
                comboBox_srsSectionDialog->displayText(ToQString(m_fileSrs->ToString()));
                // The SRS stated by the shapefile takes precedence in getSRS, so the box only
                // displays it and takes no other choice.
                comboBox_srsSectionDialog->setEnabled(false);
            }
            ItemRequest request;
            request.parent = this;
            request.title = tr("Shapefile Attributes");
            request.label = tr("The selected shapefile contains %1 geometries.\n\nSelect a shapfile attribute to be used as "
                               "section \ntitle for each section output or press cancel for \nsetting a default title.")
                                .arg(info.numberOfGeometries);
            for (const auto& n : names) request.items << ToQString(n);
            request.current = 0;
            request.editable = false;
            const auto chosen = Prompter::instance().item(request);
            // Cancelling the prompt or picking an empty entry gives an empty attribute name, which
            // the prompt describes as the way to get default titles.
            const std::string attribute = chosen && !chosen->isEmpty() ? ToStdString(*chosen) : std::string();
            Geometry::LinestringErrorChecks checks(true);
            checks.addCheck(new Geometry::LinestringErrorCheckHasIdenticalVertices);
            checks.addCheck(new Geometry::LinestringErrorCheckHasBackroutingSegments);
            std::string scratch;
            std::vector<std::string> issues;
            Geometry::getAsSfsLinestrings(m_fileGeometries, m_fileTitles, scratch, issues, parser, attribute, checks);
            // An empty result is reported before any issues. Issues alone only warn, and the
            // geometries that were read stay in use.
            if (m_fileGeometries.empty()) {
                askUser(QMessageBox::Critical, this, tr("Error"), QStringLiteral("The shapefile is empty!"));
            } else if (!issues.empty()) {
                QString text = QStringLiteral("The shapefile contains the following issues:");
                for (const auto& issue : issues) text += QStringLiteral("\n") + ToQString(issue);
                askUser(QMessageBox::Warning, this, tr("Warning"), text);
            }
        } else {
            // Any other format is kept as the raw content of the file in a single entry, without a
            // title. getGeometryType then tells which format that text has.
            m_fileGeometries.push_back(widget_browseGeometryFileSectionDialog->getFileContent());
        }
    } catch (const std::exception& error) {
        askUser(QMessageBox::Critical, this, tr("Error"),
                tr("Load geometry failed.\n\nMessage: %1").arg(QString::fromLocal8Bit(error.what())));
    }
}

// Makes sure that file input is really loaded before the records are built. The getters are const
// and cannot read the file themselves, so this has to run ahead of them.
void GetSliceParameterSectionDefintionWidget::checkInputs() {
    if (!radioButton_geometryFromFile->isChecked()) return;
    // Called for its check alone, the result is dropped. With true it can throw, which
    // getTemplateFileName relies on too.
    widget_browseGeometryFileSectionDialog->getFilePath(true);
    // Covers a path that is filled in while nothing has been read from it. This may open the
    // attribute prompt or an error box.
    if (m_fileGeometries.empty()) readIntersectionGeometryFile();
    if (m_fileGeometries.empty()) fail("No geometry specified!");
}

SurfacePoint GetSliceParameterSectionDefintionWidget::getPoint() const {
    bool okx = false, oky = false;
    const double x = lineEdit_p1x->text().toDouble(&okx), y = lineEdit_p1y->text().toDouble(&oky);
    if (!okx || !oky) fail("Invalid coordinates for Point 1.");
    return {x, y};
}

// The first point is checked by getPoint before the second, so with both wrong the message names
// Point 1.
SurfaceLine GetSliceParameterSectionDefintionWidget::getLine() const {
    const SurfacePoint first = getPoint();
    bool okx = false, oky = false;
    const double x = lineEdit_p2x->text().toDouble(&okx), y = lineEdit_p2y->text().toDouble(&oky);
    if (!okx || !oky) fail("Invalid coordinates for Point 2.");
    return {first, {x, y}};
}

// Gives one geometry as text: the first one of the file, or one built from the typed fields. Use
// getIntersectionGeometries where all geometries of a file matter.
std::string GetSliceParameterSectionDefintionWidget::getIntersectionGeometry() const {
    if (radioButton_geometryFromFile->isChecked()) {
        if (m_fileGeometries.empty()) fail("No geometry specified!");
        return m_fileGeometries.front();
    }
    // The second point is hidden for boreholes only, so this tells a point from a line. isHidden
    // looks at the frame's own flag, while isVisible would also be false inside a collapsed part
    // of the tree.
    if (frame_point2->isHidden()) {
        // Without a start depth z is 0, and the borehole record is told to project z instead.
        // Point 100, 200 with start depth 50 gives "multipoint z ((100 200 50))".
        const double z = checkBox_startz->isChecked() ? getStartDepth() : 0;
        const SurfacePoint p = getPoint();
        return ToStdString(QStringLiteral("multipoint z ((%1 %2 %3))").arg(p.x).arg(p.y).arg(z));
    }
    const SurfaceLine l = getLine();
    // Both ends get z 0. The points 0, 0 and 10, 20 give "multilinestring z ((0 0 0, 10 20 0))".
    return ToStdString(QStringLiteral("multilinestring z ((%1 %2 0, %3 %4 0))")
                           .arg(l.first.x)
                           .arg(l.first.y)
                           .arg(l.second.x)
                           .arg(l.second.y));
}

// If file input is chosen but nothing was loaded, this goes on to getIntersectionGeometry, which
// throws. The returned list is therefore never empty.
std::vector<std::string> GetSliceParameterSectionDefintionWidget::getIntersectionGeometries() const {
    if (radioButton_geometryFromFile->isChecked() && !m_fileGeometries.empty()) return m_fileGeometries;
    return {getIntersectionGeometry()};
}

// Only shapefiles bring titles. For other files and for typed input the list is empty, so it need
// not be as long as the list of geometries.
std::vector<std::string> GetSliceParameterSectionDefintionWidget::getTitles() const {
    return radioButton_geometryFromFile->isChecked() ? m_fileTitles : std::vector<std::string>{};
}

// A shapefile gets the same type as typed input, because reading it has already turned its shapes
// into linestring text. Other files are sent as they are and keep the type found from their path.
std::string GetSliceParameterSectionDefintionWidget::getGeometryType() const {
    if (!radioButton_geometryFromFile->isChecked()) return Geometry::IFileSerialisable::FileType2JsonSendingType(8);
    const QString path = widget_browseGeometryFileSectionDialog->getFilePath(true);
    if (isShapefile(path)) return Geometry::IFileSerialisable::FileType2JsonSendingType(8);
    return Geometry::IFileSerialisable::FileType2JsonSendingType(TextFileReader::DetermineFileType(ToStdString(path)));
}

// The SRS stated by the loaded file comes first, then the one chosen in the box. If neither exists
// the empty SRS is returned and not a null pointer.
Geometry::SRSPtr GetSliceParameterSectionDefintionWidget::getSRS() const {
    if (radioButton_geometryFromFile->isChecked() && m_fileSrs) return m_fileSrs;
    if (auto selected = comboBox_srsSectionDialog->getSelectedItem()) return selected;
    return Geometry::SRS::EmptySRS();
}

float GetSliceParameterSectionDefintionWidget::getMapDepth() const {
    return toFloat(lineEdit_sectionDepth, "Please enter a valid map depth value (type float)");
}
float GetSliceParameterSectionDefintionWidget::getMapWidth() const {
    return toFloat(lineEdit_mapWidth, "Please enter a valid map width value (type float)");
}
// Fails on an empty field, so it is called only while the start depth box is checked. The end
// depth follows the same rule.
float GetSliceParameterSectionDefintionWidget::getStartDepth() const {
    return toFloat(lineEdit_startz, "Please enter a valid start z value (type float)");
}
float GetSliceParameterSectionDefintionWidget::getEndDepth() const {
    return toFloat(lineEdit_endz, "Please enter a valid end z value (type float)");
}
float GetSliceParameterSectionDefintionWidget::getDip() const { return static_cast<float>(doubleSpinBox_dip->value()); }
float GetSliceParameterSectionDefintionWidget::getAzimut() const { return static_cast<float>(doubleSpinBox_azimut->value()); }

// Row 0 is Left and row 1 is Right. Any other row, including -1 for no choice, ends in the message
// below.
MapImageDirection::Direction GetSliceParameterSectionDefintionWidget::getMapDirection() const {
    switch (comboBox_mapDirection->currentIndex()) {
        case 0: return MapImageDirection::Left;
        case 1: return MapImageDirection::Right;
        default: break;
    }
    fail("Please set a map image direction");
}

// Each limit is set only when its box is checked, otherwise DepthRange keeps its default for it.
// Text left in an unchecked field is not parsed and cannot cause an error.
DepthRange GetSliceParameterSectionDefintionWidget::getZRange() const {
    DepthRange range;
    if (checkBox_zrange_zmin->isChecked()) range.zmin = toDouble(lineEdit_zmin, "Invalid zmin value");
    if (checkBox_zrange_zmax->isChecked()) range.zmax = toDouble(lineEdit_zmax, "Invalid zmax value");
    return range;
}

Distance GetSliceParameterSectionDefintionWidget::getPointProjectionDistance() const {
    if (!checkBox_distance->isChecked()) return {};
    return Distance(toDouble(lineEdit_distance, "Invalid Project Points values"));
}

// The group box for dip and azimuth is checkable, and unchecked it means vertical. The two values
// are then left out of the borehole record.
bool GetSliceParameterSectionDefintionWidget::isBoreholeVertical() const { return !groupBox_dipNazimut->isChecked(); }
bool GetSliceParameterSectionDefintionWidget::isStartDepthDefinied() const { return checkBox_startz->isChecked(); }
bool GetSliceParameterSectionDefintionWidget::isEndDepthDefinied() const { return checkBox_endz->isChecked(); }

// Puts the fields back to their starting values, with a dip of 90 and an azimuth of 0. The section
// type belongs to another part and is not touched.
void GetSliceParameterSectionDefintionWidget::clearFormular() {
    radioButton_geometryFromFormular->setChecked(true);
    for (auto* e : {lineEdit_p1x, lineEdit_p1y, lineEdit_p2x, lineEdit_p2y}) e->clear();
    comboBox_mapDirection->setCurrentIndex(0);
    lineEdit_mapWidth->clear();
    lineEdit_sectionDepth->clear();
    groupBox_dipNazimut->setChecked(false);
    doubleSpinBox_dip->setValue(90);
    doubleSpinBox_azimut->setValue(0);
    for (auto [box, line] : {std::pair{checkBox_startz, lineEdit_startz}, std::pair{checkBox_endz, lineEdit_endz},
                             std::pair{checkBox_zrange_zmin, lineEdit_zmin}, std::pair{checkBox_zrange_zmax, lineEdit_zmax},
                             std::pair{checkBox_distance, lineEdit_distance}}) {
        // Unchecking also disables the field beside it through the connection made in the
        // constructor.
        box->setChecked(false);
        line->clear();
    }
    widget_browseGeometryFileSectionDialog->clear();
    comboBox_srsSectionDialog->unset();
}

// ---- (4) Output ---------------------------------------------------------------------------------

GetSliceParameterOutputWidget::GetSliceParameterOutputWidget(QWidget* parent) : QWidget(parent) {
    setupUi(this);
    label_localRendering->hide();
    connect(radioButton_setFixedScale, &QRadioButton::toggled, frame, &QWidget::setEnabled);
    connect(radioButton_setFixedExaggeration, &QRadioButton::toggled, frame_2, &QWidget::setEnabled);

    widget_browseOutputLocation->setLabel(tr("Output location"));
    widget_browseOutputLocation->setPathPlaceHolder(tr("Specify output location!"));
    widget_browseOutputLocation->setBrowseType(BrowseFileWidget::BrowseDirectory);
    widget_browseTemplateFile->setLabel(tr("Section Template"));
    widget_browseTemplateFile->setPathPlaceHolder(tr("(Optional) Select section template file!"));
    widget_browseTemplateFile->setBrowseType(BrowseFileWidget::BrowseFile);
    widget_browseTemplateFile->appendToFileFilter(QStringLiteral("Inkscape Project"), QStringLiteral("svg"));
    widget_browseLegendTemplateFile->setLabel(tr("Legend Template"));
    widget_browseLegendTemplateFile->setPathPlaceHolder(tr("(Optional) Select legend template file!"));
    widget_browseLegendTemplateFile->setBrowseType(BrowseFileWidget::BrowseFile);
    widget_browseLegendTemplateFile->appendToFileFilter(QStringLiteral("Inkscape Project"), QStringLiteral("svg"));
    widget_browseAdditionalParameters->setLabel(tr("Additional Parameters"));
    widget_browseAdditionalParameters->setPathPlaceHolder(tr("(Optional) Select JSON parameter file!"));
    widget_browseAdditionalParameters->setBrowseType(BrowseFileWidget::BrowseFile);
    widget_browseAdditionalParameters->appendToFileFilter(QStringLiteral("JSON file"), QStringLiteral("json"));
    widget_browseAdditionalParameters->appendToFileFilter(QStringLiteral("Any"), QStringLiteral("*"));
    for (auto* b : {widget_browseOutputLocation, widget_browseTemplateFile, widget_browseLegendTemplateFile, widget_browseAdditionalParameters}) {
        if (b->layout()) b->layout()->setContentsMargins(0, 0, 0, 0);
    }
    // Each entry carries its format code as data, and the other methods read the code and not the
    // row. The rows can be reordered or translated freely.
    comboBox_outputFormat->addItem(tr("SHP"), SHP);
    comboBox_outputFormat->addItem(tr("PDF"), PDF);
    comboBox_outputFormat->addItem(tr("PNG"), PNG);
    comboBox_outputFormat->addItem(tr("SVG"), SVG);
    // Connected after the entries are added, because adding the first one changes the current
    // index and would run the setup too early.
    connect(comboBox_outputFormat, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &GetSliceParameterOutputWidget::setupByOutputFormat);
}

int GetSliceParameterOutputWidget::currentFormat() const { return comboBox_outputFormat->currentData().toInt(); }

// Shows the options that fit the format. Codes 0 to 2 are images with scale and templates, and 3
// is the shapefile with its choice of coordinates.
void GetSliceParameterOutputWidget::setupByOutputFormat() {
    const int format = currentFormat();
    if (format >= 0 && format <= 2) {
        frame_shapeCoordType->hide();
        frame_scale->show();
        radioButton_computeExaggeration->show();
        widget_browseTemplateFile->show();
        widget_browseLegendTemplateFile->show();
    } else if (format == 3) {
        frame_shapeCoordType->show();
        frame_scale->hide();
        radioButton_computeExaggeration->hide();
        // The option to compute the exaggeration is hidden for shapefiles, so it must not stay
        // selected. The record for shapefiles takes the fixed number in any case.
        radioButton_setFixedExaggeration->setChecked(true);
        widget_browseTemplateFile->hide();
        widget_browseLegendTemplateFile->hide();
    } else {
        fail("Internal error: Malformed UserRole data in comboBox_outputFormat: Type unknown.");
    }
}

// Vertical exaggeration and profile coordinates are offered for type 1, the vertical section,
// only.
void GetSliceParameterOutputWidget::setupBySectionType(int sectionType) {
    if (sectionType == 0 || sectionType == 2) {
        frame_exaggeration->hide();
        // Chosen before the profile button is hidden. Otherwise a hidden button could stay checked
        // and isInProfileCoordinates would still return true for a borehole or map.
        radioButton_realWorldCoords->setChecked(true);
        radioButton_profileCoords->hide();
    } else if (sectionType == 1) {
        frame_exaggeration->show();
        radioButton_profileCoords->show();
    }
}

// A format that is not listed leaves the box unchanged. Setting the current format again emits no
// signal, so no setup follows from it.
void GetSliceParameterOutputWidget::setOutFormat(OutputFormat format) {
    const int index = comboBox_outputFormat->findData(static_cast<int>(format));
    if (index >= 0) comboBox_outputFormat->setCurrentIndex(index);
}

bool GetSliceParameterOutputWidget::isShapeFormat() const { return currentFormat() == SHP; }

KYR::ImageType GetSliceParameterOutputWidget::getOutputFormat() const {
    const int format = currentFormat();
    // The cast relies on codes 0 to 2 of the list having the same values as KYR::ImageType, so a
    // change to either enumeration has to keep them in step.
    if (format >= 0 && format <= 2) return static_cast<KYR::ImageType>(format);
    if (format == 3) fail("Internal error: Shapefile is not an imagetype.");
    fail("Internal error: Malformed UserRole data in comboBox_outputFormat: Type unknown.");
}

std::string GetSliceParameterOutputWidget::getOutputPath() const {
    return ToStdString(widget_browseOutputLocation->getFilePath(true));
}

// Templates and additional parameters take effect only when the server draws. For local drawing
// their fields are disabled, the getters return empty strings, and a label says so.
void GetSliceParameterOutputWidget::setServerRendering(bool serverRendering) {
    m_serverRendering = serverRendering;
    for (auto* b : {widget_browseTemplateFile, widget_browseLegendTemplateFile, widget_browseAdditionalParameters}) {
        b->setEnabled(serverRendering);
    }
    label_localRendering->setVisible(!serverRendering);
}

// For images drawn by the server at least one of template and additional parameters has to be
// given. With neither this throws, and with only the parameters it returns an empty name.
std::string GetSliceParameterOutputWidget::getTemplateFileName() const {
    if (!m_serverRendering) return {};
    if (widget_browseTemplateFile->isFilePathSpecified()) return ToStdString(widget_browseTemplateFile->getFilePath(false));
    try {
        // Only the exception matters here, the path itself is dropped. It is replaced by a message
        // that names the rule between the two fields.
        widget_browseAdditionalParameters->getFilePath(true);
    } catch (const ex::KYRRuntimeException&) {
        fail("If no Template File is specified, Additional Parameters (JSON Parameters) are required.");
    }
    return {};
}

// Returns the content of the JSON file, not its path. This is the other half of the rule in
// getTemplateFileName.
std::string GetSliceParameterOutputWidget::getAdditionalParameters() const {
    if (!m_serverRendering) return {};
    if (widget_browseAdditionalParameters->isFilePathSpecified()) return widget_browseAdditionalParameters->getFileContent();
    // Shapefile output has no template field, so there the additional parameters may be missing
    // without an error.
    if (currentFormat() != SHP) {
        try {
            widget_browseTemplateFile->getFilePath(true);
        } catch (const ex::KYRRuntimeException&) {
            fail("If no Additional Parameters (JSON Parameters) are specified, the Template File is required.");
        }
    }
    return {};
}

std::string GetSliceParameterOutputWidget::getLegendTemplateFileName() const {
    if (!m_serverRendering) return {};
    return widget_browseLegendTemplateFile->isFilePathSpecified() ? ToStdString(widget_browseLegendTemplateFile->getFilePath(false))
                                                                  : std::string();
}

std::string GetSliceParameterOutputWidget::getTitle() const { return ToStdString(lineEdit_title->text()); }

ScaleParameter1D GetSliceParameterOutputWidget::getImageScaleParameter1D() const {
    if (!radioButton_setFixedScale->isChecked()) return {};
    return ScaleParameter1D(static_cast<std::int32_t>(doubleSpinBox_fixedScale->value()));
}

// Scale and exaggeration are set independently, and whichever is not fixed keeps its default. A
// fixed scale of 50000 with computed exaggeration sets only xScale.
ScaleParameter2D GetSliceParameterOutputWidget::getImageScaleParameter2D() const {
    ScaleParameter2D scale;
    if (radioButton_setFixedScale->isChecked()) scale.xScale = static_cast<std::int32_t>(doubleSpinBox_fixedScale->value());
    if (radioButton_setFixedExaggeration->isChecked()) scale.verticalExaggeration = doubleSpinBox_verticalExaggeration->value();
    return scale;
}

double GetSliceParameterOutputWidget::getVerticalExaggeration() const { return doubleSpinBox_verticalExaggeration->value(); }
bool GetSliceParameterOutputWidget::isInProfileCoordinates() const { return radioButton_profileCoords->isChecked(); }

void GetSliceParameterOutputWidget::clearFormular() {
    widget_browseOutputLocation->clear();
    setOutFormat(SVG);
    // setOutFormat emits nothing if SVG was already chosen, so the setup is run here in any case.
    setupByOutputFormat();
    widget_browseTemplateFile->clear();
    widget_browseLegendTemplateFile->clear();
    widget_browseAdditionalParameters->clear();
    radioButton_computeScale->setChecked(true);
    doubleSpinBox_fixedScale->setValue(50000);
    doubleSpinBox_verticalExaggeration->setValue(1);
    radioButton_realWorldCoords->setChecked(true);
    lineEdit_title->clear();
}

// ---- the designer -------------------------------------------------------------------------------

QtCategoryButton::QtCategoryButton(const QString& text, QWidget* parent, QTreeWidgetItem* item_)
    : QPushButton(text, parent), item(item_) {
    connect(this, &QPushButton::pressed, this, &QtCategoryButton::ButtonPressed);
}

// Opens or closes the part of the tree below this button. The button does not own the item, and an
// item that is in no tree is left alone.
void QtCategoryButton::ButtonPressed() {
    if (item && item->treeWidget()) item->setExpanded(!item->isExpanded());
}

GetSliceParameterWidget::GetSliceParameterWidget(QWidget* parent) : QWidget(parent) {
    setupUi(this);
    // Creates the four parts, which the lines below and readSettings use through their pointers,
    // so it has to come first.
    setupTreeWidget();
    // Templates count only where the server draws the images.
    try {
        // With no connection object the output part keeps the rendering mode it started with.
        if (auto connection = Catalog::getInstance()->getMainConnection()) {
            m_output->setServerRendering(connection->RendersSectionsOnServer());
        }
    } catch (const ex::KYRRuntimeException&) {
        // not connected: the form as the server would need it
    }
    readSettings();
    connect(pushButton_clear, &QPushButton::pressed, this, &GetSliceParameterWidget::clearFormular);
    connect(pushButton_generateURL, &QPushButton::pressed, this, &GetSliceParameterWidget::generateURL);
}

void GetSliceParameterWidget::setupTreeWidget() {
    // Adds one foldable part: a top item showing the button, and a child row holding the content.
    // The tree takes ownership of widgets set through setItemWidget.
    auto add = [&](const QString& text, QWidget* content) {
        auto* top = new QTreeWidgetItem(treeWidget, 0);
        treeWidget->setItemWidget(top, 0, new QtCategoryButton(text, treeWidget, top));
        auto* child = new QTreeWidgetItem(top, 0);
        child->setDisabled(true);
        treeWidget->setItemWidget(child, 0, content);
    };
    m_data = new GetSliceParameterDataWidget(treeWidget);
    add(tr("(1) Data"), m_data);
    m_type = new GetSliceParameterSectionTypeWidget(treeWidget);
    add(tr("(2) Section Type"), m_type);
    m_definition = new GetSliceParameterSectionDefintionWidget(treeWidget);
    add(tr("(3) Section Definition"), m_definition);
    // A direct connection runs the slot inside the click. When setType returns, both dependent
    // parts already have the new layout.
    connect(m_type, &GetSliceParameterSectionTypeWidget::typeToggled, m_definition,
            &GetSliceParameterSectionDefintionWidget::setupBySectionType, Qt::DirectConnection);
    m_output = new GetSliceParameterOutputWidget(treeWidget);
    add(tr("(4) Output Options"), m_output);
    connect(m_type, &GetSliceParameterSectionTypeWidget::typeToggled, m_output,
            &GetSliceParameterOutputWidget::setupBySectionType, Qt::DirectConnection);
    treeWidget->collapseAll();
}

// Restores type, definition and output. The data part is neither saved nor restored, so key and
// colour options start fresh.
void GetSliceParameterWidget::readSettings() {
    QSettings settings;
    settings.beginGroup(QStringLiteral("momsettings"));
    settings.beginGroup(QStringLiteral("GetSliceParameterWidget"));
    QMoMSettings::recurseRead(settings, m_type);
    QMoMSettings::recurseRead(settings, m_definition);
    QMoMSettings::recurseRead(settings, m_output);
    settings.endGroup();
    settings.endGroup();
    // Looks like it changes nothing, but setType clicks the restored button and so lays out the
    // definition and output parts. Restoring the button alone does not emit idClicked.
    m_type->setType(m_type->getType());
    // The restored format may equal the one already shown, in which case the box emitted no change
    // and the options would not fit it.
    m_output->setupByOutputFormat();
}

// Groups and parts have to match readSettings, otherwise the values are stored where nobody looks
// for them.
void GetSliceParameterWidget::writeSettings() const {
    QSettings settings;
    settings.beginGroup(QStringLiteral("momsettings"));
    settings.beginGroup(QStringLiteral("GetSliceParameterWidget"));
    QMoMSettings::recurseWrite(settings, m_type);
    QMoMSettings::recurseWrite(settings, m_definition);
    QMoMSettings::recurseWrite(settings, m_output);
    settings.endGroup();
    settings.endGroup();
}

void GetSliceParameterWidget::setDiVaKey(const DiVaKey& key) { m_data->setDiVaKey(key); }

// Turns the button id into the enumeration. With no type chosen the id is -1 and this throws, so
// no record is built for an undecided form.
GetSliceParameterWidget::SectionType GetSliceParameterWidget::getSectionType() const {
    switch (m_type->getType()) {
        case 0: return Borehole;
        case 1: return Section;
        case 2: return Map;
        default: break;
    }
    fail("Invalid section type encoding");
}

bool GetSliceParameterWidget::isShapeFormatSelected() const { return m_output->isShapeFormat(); }
bool GetSliceParameterWidget::getOpenGeneratedFiles() const { return checkBox_openGeneratedFiles->isChecked(); }

// Reads what the three records share. Both list pointers may be null, and if given they receive
// all geometries and titles, while the record itself carries only the first geometry. Record has
// to be constructible from key, geometry, type and SRS in that order.
template <typename Record>
Record GetSliceParameterWidget::assemble(std::vector<std::string>* geometries, std::vector<std::string>* titles) const {
    if (geometries) *geometries = m_definition->getIntersectionGeometries();
    if (titles) *titles = m_definition->getTitles();
    auto srs = m_definition->getSRS();
    auto type = m_definition->getGeometryType();
    auto geometry = m_definition->getIntersectionGeometry();
    const DiVaKey key = m_data->getDiVaKey();
    return Record(key, std::move(geometry), std::move(type), std::move(srs));
}

BoreHoleImageParameters GetSliceParameterWidget::getBoreHoleImageParameters(std::vector<std::string>* geometries,
                                                                             std::vector<std::string>* titles) const {
    auto r = assemble<BoreHoleImageParameters>(geometries, titles);
    r.scaleParameter(m_output->getImageScaleParameter1D());
    if (m_data->isSimplexPropertyColored()) r.propertySelection(m_data->getPropertySelection());
    // Dip and azimuth are left out for a vertical borehole, although their fields still hold
    // numbers.
    if (!m_definition->isBoreholeVertical()) {
        r.dip(Dip(m_definition->getDip()));
        r.azimuth(Azimuth(m_definition->getAzimut()));
    }
    // z is projected exactly when no start depth was given. With a start depth, a typed point
    // already carries it as z.
    r.projectZ(!m_definition->isStartDepthDefinied());
    if (m_definition->isEndDepthDefinied()) r.maxBoreDepth(Distance(m_definition->getEndDepth()));
    return r;
}

// The only record with a two-part scale, a horizontal one and an exaggeration. Depth range and
// projection distance are passed even when unchecked, then with their defaults.
SectionImageParameters GetSliceParameterWidget::getSectionImageParameters(std::vector<std::string>* geometries,
                                                                           std::vector<std::string>* titles) const {
    auto r = assemble<SectionImageParameters>(geometries, titles);
    if (m_data->isSimplexPropertyColored()) r.propertySelection(m_data->getPropertySelection());
    r.scaleParameter(m_output->getImageScaleParameter2D());
    r.depthRange(m_definition->getZRange());
    r.pointProjectionDistance(m_definition->getPointProjectionDistance());
    return r;
}

// Depth, width and direction are all required here, and each throws its own message if it is
// missing.
MapImageParameters GetSliceParameterWidget::getMapImageParameters(std::vector<std::string>* geometries,
                                                                   std::vector<std::string>* titles) const {
    auto r = assemble<MapImageParameters>(geometries, titles);
    if (m_data->isSimplexPropertyColored()) r.propertySelection(m_data->getPropertySelection());
    r.scaleParameter(m_output->getImageScaleParameter1D());
    r.depth(m_definition->getMapDepth());
    r.direction(m_definition->getMapDirection());
    r.distance(Distance(m_definition->getMapWidth()));
    return r;
}

// For image formats only: getOutputFormat throws when the shapefile format is selected, so callers
// test for that first.
OutputImageParameters GetSliceParameterWidget::getOutputImageParameters() const {
    OutputImageParameters r(m_output->getOutputPath());
    r.templateFile(m_output->getTemplateFileName());
    r.legendTemplateFile(m_output->getLegendTemplateFileName());
    r.additionalParameters(m_output->getAdditionalParameters());
    r.outputImageType(m_output->getOutputFormat());
    return r;
}

// The counterpart for shapefiles. It takes title, exaggeration and the kind of coordinates, and no
// template files.
OutputShapeParameters GetSliceParameterWidget::getOutputShapeParameters() const {
    OutputShapeParameters r(m_output->getOutputPath());
    r.verticalExaggeration = m_output->getVerticalExaggeration();
    r.title(m_output->getTitle());
    r.jsonConfig(m_output->getAdditionalParameters());
    r.inProfileCoordinates = m_output->isInProfileCoordinates();
    return r;
}

void GetSliceParameterWidget::checkInputs() { m_definition->checkInputs(); }

// The data part and the section type keep their values, so a cleared form still refers to the same
// model.
void GetSliceParameterWidget::clearFormular() {
    m_definition->clearFormular();
    m_output->clearFormular();
}

// Fills the assistant from the current form and shows it only if all records could be built. A
// wrong input is reported, and the dialog is destroyed without ever being shown.
void GetSliceParameterWidget::generateURL() {
    KYRDialogTemplate<GenerateSectionUrlWidget> dialog(this, KYRDialog::DefaultButtons, true);
    auto* assistant = new GenerateSectionUrlWidget(&dialog);
    dialog.SetContentWidget(assistant);
    dialog.setWindowTitle(tr("Section URL Assistant"));
    dialog.setAvoidCloseOnEnter(true);
    try {
        if (m_output->isShapeFormat()) assistant->setIsShapeOutput(true);
        // Here no lists are requested, so of a file with several geometries only the first goes
        // into the assistant.
        switch (getSectionType()) {
            case Borehole: assistant->setBoreHoleImageParameter(getBoreHoleImageParameters()); break;
            case Section: assistant->setSectionImageParameters(getSectionImageParameters()); break;
            case Map: assistant->setMapImageParameters(getMapImageParameters()); break;
        }
        if (m_output->isShapeFormat()) assistant->setOutputShapeParameters(getOutputShapeParameters());
        else assistant->setOutputImageParameters(getOutputImageParameters());
    } catch (const std::exception& error) {
        askUser(QMessageBox::Critical, this, tr("Bad input"),
                tr("Can not open Generate URL Assistant. Some create section/ create borehole parameters are not set up "
                   "properly.\n\nMessage:\n%1")
                    .arg(QString::fromLocal8Bit(error.what())));
        return;
    }
    execDialog(dialog);
}

GetSliceParameterDialog::GetSliceParameterDialog(QWidget* parent) : KYRDialog(parent, KYRDialog::DefaultButtons, true) {
    setWindowTitle(tr("Section Image Designer"));
    m_content = new GetSliceParameterWidget(this);
    SetContentWidget(m_content);
}

// Validates by building the records and throwing them away. The first getter that throws keeps the
// dialog open with its message.
void GetSliceParameterDialog::accept() {
    try {
        if (m_content->isShapeFormatSelected()) (void)m_content->getOutputShapeParameters();
        else (void)m_content->getOutputImageParameters();
        // Has to come before the switch below, because it loads a file that has not been read yet
        // and the getters would otherwise find no geometry.
        m_content->checkInputs();
        switch (m_content->getSectionType()) {
            case GetSliceParameterWidget::Borehole: (void)m_content->getBoreHoleImageParameters(); break;
            case GetSliceParameterWidget::Section: (void)m_content->getSectionImageParameters(); break;
            case GetSliceParameterWidget::Map: (void)m_content->getMapImageParameters(); break;
        }
    } catch (const std::exception& error) {
        QString text = QString::fromLocal8Bit(error.what());
        // Breaks the line after a leading method name. In "getPoint() : bad" the mark is found at
        // 8, so the blank line goes in at 12, right after the colon.
        const int at = text.indexOf(QStringLiteral("() :"));
        if (at >= 0) text.insert(at + 4, QStringLiteral("\n\n"));
        askUser(QMessageBox::Critical, this, tr("Invalid input"), text, QMessageBox::Ok);
        return;
    }
    // Reached only with valid input, so the settings saved for the next time come from a form that
    // was accepted.
    m_content->writeSettings();
    done(QDialog::Accepted);
}

// Closes without saving, so the settings stored earlier stay as they were.
void GetSliceParameterDialog::reject() { done(QDialog::Rejected); }

}  // namespace KYR::ClientGUI
