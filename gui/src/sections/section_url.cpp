// The section URL assistant: parameter rows per request kind, their values from the section
// request records, and the query URL built from values or placeholders in ascending name order.

#include "kyr_gui/sections/section_url.h"

#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/prompter.h"

#include "kyr_api-3/exceptions.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTextEdit>
#include <QUrl>
#include <QUrlQuery>

#include <functional>

namespace KYR::ClientGUI {

namespace {

// Describes one grid row as static text. The name is both the query key and the key under which
// the widget finds its controls, value and placeHolder are the two alternatives for the URL, and
// usePlaceHolder picks the one that applies at first. The strings are read with
// QString::fromLatin1, so they must stay within Latin-1: a UTF-8 umlaut would show as two wrong
// characters.
struct Row {
    const char* name;
    const char* label;
    const char* value;
    const char* placeHolder;
    const char* toolTip;
    bool usePlaceHolder;
};

// These rows come first for all three request kinds. Their names must not recur in a table added
// to the same widget, because addParameterWidget refuses a second row of the same name. The order
// here is the order on screen and has no effect on the URL.
constexpr Row kCommonInput[] = {
    {"user", "user", "", "#USER#", "webuser user name", true},
    // Only the placeholder: the web application supplies the password, this widget never holds one.
    {"secret", "secret", "", "#SECRET#", "webuser user password", true},
    {"subtreeRootElement", "subtreeRootElement [DiVaKey Part 1]", "", "#MM1#", "First number of Model Management Key (x,.,.)", false},
    {"csRootElement", "csRootElement [DiVaKey Part 2]", "", "#MM2#", "Second number of Model Management Key (.,x,.)", false},
    {"csRootScale", "csRootScale [DiVaKey Part 3]", "", "#MM3#", "Third number of Model Management Key (.,.,x)", false},
    {"colorMapId", "colorMapId [ColorMapId]", "", "#CM#", "A registered colormap", false},
    {"propertySelection", "propertySelection [simplex properties]", "", "#SPROPS#", "Defines a simplex property name list", false},
    {"asJSON", "asJSON", "true", "#ASJSON#", "Defines if the output should be JSON or directly an image, then set to false", false},
};

// The intersectionGeometry row starts in placeholder mode here, in kMap and in kSection, so the
// URL carries the placeholder until the user unticks the box. That placeholder already has its
// spaces written as %20, which QUrlQuery keeps as they are; the plain value has real spaces, which
// are encoded when the URL is built.
constexpr Row kBorehole[] = {
    {"intersectionGeometry", "intersectionGeometry [point geometry]", "multipoint z ((#P1X# #P1Y# 0))",
     "multipoint%20z%20((#P1X#%20#P1Y#%200))", "Location of the borehole", true},
    {"geometryFileType", "geometryFileType [file type]", "SFS", "#GFTYPE#", "File type of intersectionGeometry", false},
    {"srs", "srs [srs encoding]", "0", "#SRS#", "SRS encoding string of intersectionGeometry", false},
    {"projectZ", "Project KB to Model top [bool]", "true", "#PRJZ#",
     "Sets whether to project z or not.\nIf this is set to true, z will be projected onto the bounding box of the features selected with momakey.\n If this is set to false, z will be taken from the point defined in the intersectionGeometry.", false},
    {"maxBoreDepth", "Max Depth [meter]", "0", "#MAXDEPTH#", "Set the maximum bore depth.", false},
    {"inclined", "inclined [bool]", "true", "#INC#", "If true compute an inclined borehole. If false, compute a vertical borehole (ignore: dip and azimuth)", false},
    {"dip", "dip [angle deg]", "90", "#DIP#", "Defines a dip value ( [0.,90.] )", false},
    {"azimuth", "azimuth [angle deg]", "360", "#AZIM#", "Defines an azimuth value ( [0.,360.) )", false},
};
// Kept apart from kBorehole because shape output has no scale row: the setup returns before it
// reaches this table.
constexpr Row kBoreholeScale[] = {
    {"scale", "scale [1:x]", "-1", "#SCALE#", "Sets the scale parameter to value\n values <= 0 mean auto compute (best fit)\n values > 0 mean use this exact scale parameter (template getting resized)", false},
};

// The direction value is one of the words left and right, which setMapImageParameters derives from
// the request's direction code.
constexpr Row kMap[] = {
    {"intersectionGeometry", "intersectionGeometry [line geometry]", "multilinestring z ((#P1X# #P1Y# 0, #P2X# #P2Y# 0))",
     "multilinestring%20z%20((#P1X#%20#P1Y#%200,%20#P2X#%20#P2Y#%200))",
     "One boundary of the map. (see direction and boxWidth for the complete map extent)", true},
    {"direction", "direction [left|right]", "", "#BDIR#", "Sets the direction for the intersection area. \nThe direction is defined as walking on the input line from the start to end the point.", false},
    {"boxWidth", "boxWidth [distance m]", "", "#BWIDTH#", "Sets the distance for the intersection area. \nThe distance along direction to define the intersection area.", false},
    {"geometryFileType", "geometryFileType [file type]", "SFS", "#GFTYPE#", "File type of intersectionGeometry", false},
    {"srs", "srs [srs encoding]", "0", "#SRS#", "SRS encoding string of intersectionGeometry", false},
    {"depth", "depth [m]", "", "#DEPTH#", "Sets the depth of the intersection plane. \nThis is the z value of the horizontal plane's height", false},
};
constexpr Row kMapScale[] = {
    {"scale", "scale [1:x]", "", "#SCALE#", "Sets the scale parameter of the map \nvalues <= 0 mean auto compute (best fit)\n values > 0 mean use this exact scale parameter (template getting resized)", false},
};

constexpr Row kSection[] = {
    {"intersectionGeometry", "intersectionGeometry [line geometry]", "multilinestring z ((#P1X# #P1Y# 0, #P2X# #P2Y# 0))",
     "multilinestring%20z%20((#P1X#%20#P1Y#%200,%20#P2X#%20#P2Y#%200))", "Section trace on surface (start point, end point)", true},
    {"geometryFileType", "geometryFileType [file type]", "SFS", "#GFTYPE#", "File type of intersectionGeometry", false},
    {"srs", "srs [srs encoding]", "0", "#SRS#", "SRS encoding string of intersectionGeometry", false},
    {"depthRangeMin", "Min Depth [m Depth]", "", "#DMIN#", "Sets the depth range (lower bound)", false},
    {"depthRangeMax", "Max Depth [m Depth]", "", "#DMAX#", "Sets the depth range (upper bound)", false},
    {"pointProjectionDistance", "pointProjectionDistance [meter]", "", "#PPD#", "Sets the point projection distance.\nAll points of point sets will be projected onto the intersection plane if they are closer than the pointProjectionDistance to the plane", false},
};
// The name verticalExageration also occurs in kShapeOutput. The two tables never meet in one
// widget, since the setup for shape output returns before adding this one. The spelling is the
// query key and is repeated in the fill calls, so it has to match there letter for letter.
constexpr Row kSectionScale[] = {
    {"xScale", "xScale [1:x]", "", "#XSCALE#", "Sets the scale parameter of the intersection. Set the xScale to value. \nvalues <= 0 mean auto compute (best fit) \nvalues > 0 mean use this exact scale parameter (template getting resized)", false},
    {"verticalExageration", "verticalExageration [number]", "", "#EXGRT#", "Sets the scale parameter of the intersection. Set the vertical exaggeration to value. \nvalues <= 0 mean auto compute \nvalues > 0 mean use this exact scale parameter", false},
};

// Shares outputType, title and additionalParameters with kShapeOutput. A widget therefore gets one
// of the two tables, chosen by m_shapeOutput; adding both would end in the duplicate name
// exception.
constexpr Row kImageOutput[] = {
    {"templateFile", "templateFile [filename]", "", "#TMPLT#", "Filename of template file for the section", false},
    {"legendTemplateFile", "legendTemplateFile [filename]", "", "#LTMPLT#", "Overwrites legend parameters already defined in the standard template files", false},
    {"errorImageName", "errorImageName [filename]", "", "#ERRIMG#", "Filename of image displayed when no data is available.", false},
    {"outputType", "outputType [filetype]", "SVG", "#OUTF#", "Output image type.\nSet the type of the resulting image (SVG/PDF/PNG)", false},
    {"overviewMap", "overviewMap [base64]", "", "#OVM#", "set a base64 encoded PNG as overview map", false},
    {"title", "title [caption]", "NO TITLE", "#TITLE#", "set a title for the image", false},
    {"additionalParameters", "additionalParameters [JSON encoded String]", "", "#JSONPARAMETERS#", "Set additional output parameters (advanced). Overwrites all parameters set in the template files.", false},
};

// For shape output the exaggeration is an output parameter and starts at 1. The outputType row
// keeps its SHP, as setOutputShapeParameters does not write it.
constexpr Row kShapeOutput[] = {
    {"title", "title [caption]", "NO TITLE", "#TITLE#", "set a title for the image", false},
    {"additionalParameters", "additionalParameters [JSON encoded String]", "", "#JSONPARAMETERS#", "Set additional output parameters (advanced). Overwrites all parameters set in the template files.", false},
    {"shpInProfileCoords", "shpInProfileCoords [true or false]", "false", "#SHPINPROFILECOORDS#", "Set if the shapefile is in profile coordinates (true, look from above) or in 3D coordinates (false).", false},
    {"verticalExageration", "verticalExageration [number]", "1", "#EXGRT#", "Sets the scale parameter of the intersection. Set the vertical exaggeration to value. Defaults to 1", false},
    {"outputType", "outputType [filetype]", "SHP", "#OUTF#", "Output image type. Only SHP for this case.", false},
};

// Six significant digits, with an exponent where that is shorter: 1250.5 gives 1250.5, while
// 1234567 gives 1.23457e+06. The plus sign of such an exponent is one reason why getURL passes its
// result through EncodePlus.
QString number(double value) { return QString::number(value, 'g', 6); }
// Gives the same two words that the tables use as default values for boolean parameters.
QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }
// Puts multi-line text such as indented JSON on one line. One space replaces each line feed or
// tab, so a line feed followed by two tabs becomes three spaces and the length stays the same.
QString oneLine(const std::string& text) {
    return ToQString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\t'), QLatin1Char(' '));
}

// Callers count on this not returning: getValueLabel, for example, goes on to use an iterator that
// it has just compared with the end.
[[noreturn]] void fail(const QString& message) {
    throw exceptions::KYRRuntimeException(message.toStdString(), 1);
}

}  // namespace

// Builds the form and the headings but no parameter rows. Those come later from one of the
// SetupFor methods, directly or through the setter for a request record.
GenerateSectionUrlWidget::GenerateSectionUrlWidget(QWidget* parent) : QWidget(parent) {
    // Has to come first, as it creates the result box, the grid, the button and the URL line used
    // below.
    setupUi(this);
    // The result box has the window colour of a disabled widget.
    const QColor background = QApplication::palette().color(QPalette::Disabled, QPalette::Window);
    textEdit_outURL->setStyleSheet(QStringLiteral("background-color: rgb(%1, %2, %3);")
                                       .arg(background.red())
                                       .arg(background.green())
                                       .arg(background.blue()));
    setupUIGridLayoutAndHeadings();
    connect(pushButton_generate, &QPushButton::clicked, this, &GenerateSectionUrlWidget::generateURL);
    // Return in the URL line does the same as the button.
    connect(lineEdit_urlStump, &QLineEdit::returnPressed, this, &GenerateSectionUrlWidget::generateURL);
}

// Fills row 0 of the grid. It has to run before the first parameter is added, because
// addParameterWidget appends below whatever rows the grid already has.
void GenerateSectionUrlWidget::setupUIGridLayoutAndHeadings() {
    QFont bold = font();
    bold.setWeight(75);
    const auto heading = [&](const char* name, const QString& text, int column, int span) {
        // The labels are children of the widget that holds the grid, so Qt deletes them with it.
        auto* label = new QLabel(text, gridLayout->parentWidget());
        label->setObjectName(QString::fromLatin1(name));
        label->setFont(bold);
        gridLayout->addWidget(label, 0, column, 1, span);
    };
    heading("label_pName", tr("Parameter"), 0, 1);
    // Spans two columns, because column 1 holds the value and column 2 the help icon.
    heading("label_pValue", tr("Value"), 1, 2);
    heading("label_pPlaceHolder", tr("Placeholder"), 3, 1);
}

// Appends one row with a check box, the value, an optional help icon and the placeholder edit, and
// registers value and edit under pName. The check box switches between the two: ticked, the edit
// is enabled and the value greyed; unticked, the other way round. The enabled argument concerns
// the check box alone, so passing false fixes the row in its initial mode.
void GenerateSectionUrlWidget::addParameterWidget(const QString& pName, const QString& label, const QString& value,
                                                  const QString& placeHolder, const QString& toolTip, bool enabled,
                                                  bool usePlaceHolder) {
    // Both checks come before any widget is created, so a refused call leaves the grid and the
    // maps unchanged.
    if (pName.isEmpty()) fail(QStringLiteral("Parameter pName can not be empty."));
    // This also means that a widget can be set up once only: a second SetupFor call would add the
    // common rows again and throw at the first of them, user.
    if (m_valueLabels.contains(pName))
        fail(QStringLiteral("A parameter with name ") + pName + QStringLiteral(" already exists in widget."));
    QWidget* parent = gridLayout->parentWidget();
    // The headings occupy row 0, so the first parameter lands in row 1 and later ones follow below
    // it.
    const int row = gridLayout->rowCount();
    auto* box = new QCheckBox(label, parent);
    box->setObjectName(QStringLiteral("checkBox_%1").arg(pName));
    box->setEnabled(enabled);
    // Set before the signals are connected, so nothing reacts to it; the matching initial states
    // of value and edit are set by hand below.
    box->setChecked(usePlaceHolder);
    auto* valueLabel = new QLabel(parent);
    valueLabel->setObjectName(QStringLiteral("valueLabel_%1").arg(pName));
    // Goes through setValue rather than setText, so that the full text is stored next to the
    // shortened one.
    setValue(valueLabel, value, false);
    valueLabel->setEnabled(!usePlaceHolder);
    gridLayout->addWidget(box, row, 0);
    gridLayout->addWidget(valueLabel, row, 1);
    // Without a tooltip the cell in column 2 stays empty.
    if (!toolTip.isEmpty()) {
        auto* hint = new QLabel(parent);
        hint->setObjectName(QStringLiteral("hintLabel_%1").arg(pName));
        hint->setPixmap(QPixmap(QStringLiteral(":/images/resources/help.png")));
        hint->setToolTip(toolTip);
        gridLayout->addWidget(hint, row, 2);
    }
    auto* edit = new QLineEdit(placeHolder, parent);
    edit->setObjectName(QStringLiteral("placeHolderEdit_%1").arg(pName));
    edit->setEnabled(usePlaceHolder);
    gridLayout->addWidget(edit, row, 3);
    // These two connections keep the value and the edit in opposite states. They carry more than
    // looks: usePlaceHolder reads the enabled state of the edit to decide what goes into the URL.
    connect(box, &QCheckBox::toggled, valueLabel, &QLabel::setDisabled);
    connect(box, &QCheckBox::toggled, edit, &QLineEdit::setEnabled);
    // Both maps get the same key in the same call, so a name found in one is also found in the
    // other. getURL depends on this when it walks the value labels and looks up the placeholder
    // for each key.
    m_valueLabels.insert(pName, valueLabel);
    m_placeHolders.insert(pName, edit);
}

namespace {
// Takes the table as a reference to an array, so that its length is deduced. A table that has
// decayed to a pointer does not match.
template <std::size_t N>
void addRows(const Row (&rows)[N], const std::function<void(const Row&)>& add) {
    for (const Row& row : rows) add(row);
}
}  // namespace

// Turns each table row into an addParameterWidget call with the check box enabled. The lambda
// captures this, so the macro works only inside member functions of the widget; it is undefined
// again after the last setup method.
#define KYR_ADD_ROWS(table)                                                                                       \
    addRows(table, [this](const Row& r) {                                                                         \
        addParameterWidget(QString::fromLatin1(r.name), QString::fromLatin1(r.label), QString::fromLatin1(r.value), \
                           QString::fromLatin1(r.placeHolder), QString::fromLatin1(r.toolTip), true,             \
                           r.usePlaceHolder);                                                                     \
    })

void GenerateSectionUrlWidget::setupCommonInputParameter() { KYR_ADD_ROWS(kCommonInput); }
void GenerateSectionUrlWidget::setupCommonOutputParameter() { KYR_ADD_ROWS(kImageOutput); }
void GenerateSectionUrlWidget::setupShapeOutputParameter() { KYR_ADD_ROWS(kShapeOutput); }

// The three SetupFor methods share one pattern: common rows, the rows of the request kind, then
// either the shape output rows or the scale and image output rows. The value of m_shapeOutput at
// the time of the call decides, so it must not change afterwards; the setters test it again to
// know which rows exist.
void GenerateSectionUrlWidget::SetupForBoreholeGeneration() {
    label_urlStump->setText(tr("URL to createBoreholeAsService.php"));
    setupCommonInputParameter();
    KYR_ADD_ROWS(kBorehole);
    // Returns here so that neither the scale row nor the image output rows, whose names partly
    // repeat those of the shape output, are added.
    if (m_shapeOutput) return setupShapeOutputParameter();
    KYR_ADD_ROWS(kBoreholeScale);
    setupCommonOutputParameter();
}

void GenerateSectionUrlWidget::SetupForMapGeneration() {
    label_urlStump->setText(tr("URL to createHorizontalSectionAsService.php"));
    setupCommonInputParameter();
    KYR_ADD_ROWS(kMap);
    if (m_shapeOutput) return setupShapeOutputParameter();
    KYR_ADD_ROWS(kMapScale);
    setupCommonOutputParameter();
}

void GenerateSectionUrlWidget::SetupForSectionGeneration() {
    label_urlStump->setText(tr("URL to createCrossSectionAsService.php"));
    setupCommonInputParameter();
    KYR_ADD_ROWS(kSection);
    if (m_shapeOutput) return setupShapeOutputParameter();
    KYR_ADD_ROWS(kSectionScale);
    setupCommonOutputParameter();
}

#undef KYR_ADD_ROWS

// Spreads the three parts of the key over three rows. The rows belong to kCommonInput, so they
// exist after any of the setups.
void GenerateSectionUrlWidget::setDiVaKey(const ClientUtils::DiVaKey& key) {
    fill(QStringLiteral("subtreeRootElement"), QString::number(key.subtreeRootElement));
    fill(QStringLiteral("csRootElement"), QString::number(key.csRootElement));
    fill(QStringLiteral("csRootScale"), QString::number(key.csRootScale));
}

// Accepts a null pointer, which stands for the reference system of the data itself.
void GenerateSectionUrlWidget::setSRS(boost::shared_ptr<Geometry::SRS> srs) {
    if (!srs)
        setValue(getValueLabel(QStringLiteral("srs")), tr("<same as data>"), true);
    else
        fill(QStringLiteral("srs"), ToQString(srs->encode()));
}

// Writes what the three request kinds have in common. The rows for the geometry, its file type and
// the reference system come from the table of the request kind, so a SetupFor method has to run
// before this one.
void GenerateSectionUrlWidget::fillIntersection(const ClientUtils::IntersectionGeometryParameters& p) {
    setDiVaKey(p.getMomakey());
    fill(QStringLiteral("intersectionGeometry"), ToQString(p.getIntersectionGeometry()));
    fill(QStringLiteral("geometryFileType"), ToQString(p.getGeometryFileType()));
    setSRS(p.getGeometrySrs());
    fill(QStringLiteral("propertySelection"), ToQString(p.getPropertySelection()));
}

// Creates the rows and then fills them, in this order because a value needs its label to exist. As
// the setup refuses duplicate rows, this can be called once per widget, and not together with the
// setters for maps or sections.
void GenerateSectionUrlWidget::setBoreHoleImageParameter(const ClientUtils::BoreHoleImageParameters& p) {
    SetupForBoreholeGeneration();
    fillIntersection(p);
    fill(QStringLiteral("dip"), number(p.getDip().getValue()));
    fill(QStringLiteral("azimuth"), number(p.getAzimuth().getValue()));
    fill(QStringLiteral("projectZ"), flag(p.getProjectZ()));
    fill(QStringLiteral("maxBoreDepth"), number(p.getMaxBoreDepth().getValue()));
    // The scale row exists only for image output.
    if (!m_shapeOutput) fill(QStringLiteral("scale"), QString::number(p.getScaleParameter().getValue()));
}

// Same sequence as for boreholes, with the rows of the horizontal section.
void GenerateSectionUrlWidget::setMapImageParameters(const ClientUtils::MapImageParameters& p) {
    SetupForMapGeneration();
    fillIntersection(p);
    fill(QStringLiteral("depth"), number(p.getDepth()));
    // The code 1 becomes left; any other code becomes right.
    fill(QStringLiteral("direction"), int(p.getDirection()) == 1 ? QStringLiteral("left") : QStringLiteral("right"));
    fill(QStringLiteral("boxWidth"), number(p.getBoxWidth().getValue()));
    if (!m_shapeOutput) fill(QStringLiteral("scale"), QString::number(p.getScaleParameter().getValue()));
}

// Same sequence again. The depth range is split over two rows, Zmin into depthRangeMin and Zmax
// into depthRangeMax.
void GenerateSectionUrlWidget::setSectionImageParameters(const ClientUtils::SectionImageParameters& p) {
    SetupForSectionGeneration();
    fillIntersection(p);
    fill(QStringLiteral("depthRangeMin"), number(p.getDepthRange().getZmin()));
    fill(QStringLiteral("depthRangeMax"), number(p.getDepthRange().getZmax()));
    fill(QStringLiteral("pointProjectionDistance"), number(p.getPointProjectionDistance().getValue()));
    // For shape output there is no xScale row, and the verticalExageration row belongs to the
    // output table, where setOutputShapeParameters fills it.
    if (!m_shapeOutput) {
        fill(QStringLiteral("xScale"), QString::number(p.getScaleParameter().getXScale()));
        fill(QStringLiteral("verticalExageration"), number(p.getScaleParameter().getVerticalExaggeration()));
    }
}

// Needs the rows of kImageOutput, so it follows one of the setups made with m_shapeOutput unset.
void GenerateSectionUrlWidget::setOutputImageParameters(const ClientUtils::OutputImageParameters& p) {
    fill(QStringLiteral("templateFile"), ToQString(p.getTemplateFile()));
    fill(QStringLiteral("legendTemplateFile"), ToQString(p.getLegendTemplateFile()));
    fill(QStringLiteral("outputType"), ToQString(ImageType2String(p.getOutputImageType())));
    fill(QStringLiteral("overviewMap"), ToQString(p.getOverviewMap()));
    fill(QStringLiteral("title"), ToQString(p.getTitle()));
    fill(QStringLiteral("additionalParameters"), oneLine(p.getAdditionalParameters()));
}

// Counterpart of setOutputImageParameters for the rows of kShapeOutput. The row shpInProfileCoords
// exists in that table alone, so m_shapeOutput must have been set when the rows were created.
void GenerateSectionUrlWidget::setOutputShapeParameters(const ClientUtils::OutputShapeParameters& p) {
    fill(QStringLiteral("verticalExageration"), number(p.getVerticalExaggeration()));
    fill(QStringLiteral("shpInProfileCoords"), flag(p.getInProfileCoordinates()));
    fill(QStringLiteral("title"), ToQString(p.getTitle()));
    fill(QStringLiteral("additionalParameters"), oneLine(p.getJsonConfig()));
}

// Builds the URL from the controls as they stand and changes nothing. An empty address throws, and
// so does a name without registered controls; generateURL turns such exceptions into a message.
QString GenerateSectionUrlWidget::getURL() const {
    const QString stump = lineEdit_urlStump->text();
    if (stump.isEmpty()) fail(QStringLiteral("Please enter a URL to intersection.php!"));
    QUrl url(stump, QUrl::TolerantMode);
    QUrlQuery query;
    for (auto it = m_valueLabels.cbegin(); it != m_valueLabels.cend(); ++it) {
        bool placeHolder = false;
        const QVariant value = getValue(it.key(), &placeHolder);
        // Parameters without a value are added too: an unset variant gives an empty string, so the
        // key appears with nothing after the equals sign.
        query.addQueryItem(it.key(), value.toString());
    }
    // Replaces the whole query, so parameters typed behind a question mark in the address do not
    // survive.
    url.setQuery(query);
    // Works on the encoded text, not on the QUrl, because a literal # in a QUrl would begin the
    // fragment. The result is therefore a template to be filled in and not a URL to be parsed
    // again while it holds placeholders.
    return EncodePlus(QString::fromUtf8(url.toEncoded(QUrl::FullyEncoded)));
}

// Handler of the button and of the return key. Exceptions must not leave a Qt slot, so they end
// here in a message box.
void GenerateSectionUrlWidget::generateURL() {
    try {
        // Called before anything is shown: if it throws, the result box and the clipboard keep
        // their former content.
        const QString url = getURL();
        textEdit_outURL->setPlainText(url);
        QApplication::clipboard()->setText(textEdit_outURL->toPlainText(), QClipboard::Clipboard);
        MessageRequest request;
        request.icon = QMessageBox::Information;
        request.parent = this;
        request.title = tr("URL generated successfully");
        request.text = tr("URL has been generated successfully and has been copied to clipboard!");
        request.buttons = QMessageBox::Ok;
        Prompter::instance().message(request);
    } catch (const std::exception& e) {
        MessageRequest request;
        request.icon = QMessageBox::Critical;
        request.parent = this;
        request.title = tr("Problem");
        request.text = tr("Could not generate URL!\n\n%1").arg(QString::fromLocal8Bit(e.what()));
        request.buttons = QMessageBox::Ok;
        Prompter::instance().message(request);
    }
}

// Applies two corrections to the encoded text. A plus sign is legal in a query but web servers
// commonly read it as a space, so 1.23457e+06 becomes 1.23457e%2B06. The escaped number sign is
// turned back, so %23SRS%23 reads #SRS# again and can be found by whoever substitutes the
// placeholders.
QString GenerateSectionUrlWidget::EncodePlus(QString text) {
    return text.replace(QLatin1Char('+'), QStringLiteral("%2B")).replace(QStringLiteral("%23"), QStringLiteral("#"));
}

// Shortens for display only. Twenty characters pass unchanged; the 30 characters of the default
// borehole geometry are cut to multipoint z ((#P1X# followed by three dots.
QString GenerateSectionUrlWidget::LabelString(QString value) {
    return value.size() <= 20 ? value : value.left(20) + QStringLiteral("...");
}

// Never returns null: an unknown name throws.
QLabel* GenerateSectionUrlWidget::getValueLabel(const QString& name) const {
    const auto it = m_valueLabels.constFind(name);
    if (it == m_valueLabels.cend()) fail(name + QStringLiteral(" is not a known property"));
    return it.value();
}

// The enabled state of the edit is the stored choice between value and placeholder. A widget also
// counts as disabled when its parent is, so disabling the whole grid would switch all parameters
// to their values.
bool GenerateSectionUrlWidget::usePlaceHolder(const QString& name) const {
    const auto it = m_placeHolders.constFind(name);
    if (it == m_placeHolders.cend()) fail(name + QStringLiteral(" is not a known property"));
    return it.value()->isEnabled();
}

QString GenerateSectionUrlWidget::getPlaceHolderValue(const QString& name) const {
    const auto it = m_placeHolders.constFind(name);
    if (it == m_placeHolders.cend()) fail(name + QStringLiteral(" is not a known property"));
    return it.value()->text();
}

// Returns what the URL should carry for this name, and reports through placeHolder which of the
// two it was. The pointer may be null when the caller does not need to know.
QVariant GenerateSectionUrlWidget::getValue(const QString& name, bool* placeHolder) const {
    const bool use = usePlaceHolder(name);
    if (placeHolder) *placeHolder = use;
    if (use) return getPlaceHolderValue(name);
    return getValue(getValueLabel(name));
}

// Reads the stored full text and not the label's own text, which may be shortened. The variant is
// invalid when the label was last set for display only.
QVariant GenerateSectionUrlWidget::getValue(const QLabel* label) {
    if (!label) fail(QStringLiteral("parameter label is a null pointer"));
    return label->property("fullValue");
}

// Keeps two texts: the visible one, cut by LabelString, and the full one in the dynamic property
// fullValue that getValue reads. Without the property a long geometry would reach the URL with its
// end cut off. A null label is ignored.
void GenerateSectionUrlWidget::setValue(QLabel* label, const QString& value, bool displayOnly) {
    if (!label) return;
    label->setText(LabelString(value));
    // An invalid variant removes the dynamic property, so an earlier value cannot linger behind a
    // display text.
    label->setProperty("fullValue", displayOnly ? QVariant() : QVariant(value));
}

}  // namespace KYR::ClientGUI
