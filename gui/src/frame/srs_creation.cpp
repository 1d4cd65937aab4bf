/*
 * Lets the user enter a spatial reference system and registers it on the server. AddSRSWidget is
 * the form and turns its text into an SRS, AddSRSDialog stays open until that conversion succeeds,
 * and CreateSRSAsync sends the result over a connection. The SRS and its label, code type and code
 * value travel separately, so whoever starts the job must copy them from the form into its members
 * first. If registering fails, run() hands the same input back through CreationFailed, so that the
 * form can be opened again with it.
 */
#include "kyr_gui/frame/srs_creation.h"

#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/frame/record_metatypes.h"
#include "kyr_gui/frame/shared_widgets.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace KYR::ClientGUI {

namespace ex = KYR::exceptions;
using Geometry::SRS;
using Utils::Console;

namespace {
// Looks texts up under the context "widget_AddSRS" rather than the class name, so translations
// must be filed under that name.
QString trAdd(const char* text) { return QCoreApplication::translate("widget_AddSRS", text); }

// Rich text, hence the escaped quotes and spaces. The whole string is the translation key:
// changing one character here detaches it from its translations.
const char* const kSampleToolTip =
    "<html><head/><body><p><b>Sample Input:</b></p><table>"
    "<tr><td>Label</td><td>WGS 84</td></tr>"
    "<tr><td>Code Type</td><td>EPSG</td></tr>"
    "<tr><td>Code Value</td><td>4326</td></tr>"
    "<tr><td>Description</td><td>GEOGCS[&quot;WGS 84&quot;,<br/>"
    "&nbsp;DATUM[&quot;WGS_1984&quot;,<br/>"
    "&nbsp;&nbsp;SPHEROID[&quot;WGS 84&quot;,6378137,298.257223563,AUTHORITY[&quot;EPSG&quot;,&quot;7030&quot;]],<br/>"
    "&nbsp;&nbsp;AUTHORITY[&quot;EPSG&quot;,&quot;6326&quot;]],<br/>"
    "&nbsp;PRIMEM[&quot;Greenwich&quot;,0,AUTHORITY[&quot;EPSG&quot;,&quot;8901&quot;]],<br/>"
    "&nbsp;UNIT[&quot;degree&quot;,0.0174532925199433,AUTHORITY[&quot;EPSG&quot;,&quot;9122&quot;]],<br/>"
    "&nbsp;AUTHORITY[&quot;EPSG&quot;,&quot;4326&quot;]]</td></tr>"
    "<tr><td>Description Format</td><td>WKT</td></tr></table></body></html>";
}  // namespace

// ---- AddSRSWidget --------------------------------------------------------------------------------

AddSRSWidget::AddSRSWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("widget_AddSRS"));
    resize(325, 334);
    auto* form = new QFormLayout(this);
    auto* hintRow = new QHBoxLayout;
    auto* hint = new HintLabel(this);
    hint->setObjectName(QStringLiteral("label_2"));
    hint->setPixmap(QPixmap(QStringLiteral(":/images/resources/help.png")));
    hint->setToolTip(trAdd(kSampleToolTip));
    hintRow->addWidget(hint);
    hintRow->addStretch();
    form->addRow(hintRow);
    // Adds one row of label and line edit and returns the edit. Both object names are passed as
    // plain Latin-1 literals, while the label text goes through the translation.
    auto line = [this, form](const char* labelName, const char* labelText, const char* editName) {
        auto* label = new QLabel(trAdd(labelText), this);
        label->setObjectName(QString::fromLatin1(labelName));
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QString::fromLatin1(editName));
        form->addRow(label, edit);
        return edit;
    };
    lineEdit_label = line("label_label", "Label", "lineEdit_label");
    lineEdit_codeType = line("label_codeType", "Code Type", "lineEdit_codeType");
    lineEdit_Value = line("label_codeValue", "Code Value", "lineEdit_Value");
    auto* descriptionLabel = new QLabel(trAdd("Description"), this);
    descriptionLabel->setObjectName(QStringLiteral("label_description"));
    auto* link = new QLabel(trAdd("(get descriptions on <a href=\"https://epsg.io\">epsg.io</a>)"), this);
    link->setObjectName(QStringLiteral("label"));
    link->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Makes Qt open the link in the system's browser; without it the label would only emit a
    // signal.
    link->setOpenExternalLinks(true);
    form->addRow(descriptionLabel, link);
    plainTextEdit_description = new QPlainTextEdit(this);
    plainTextEdit_description->setObjectName(QStringLiteral("plainTextEdit_description"));
    form->addRow(plainTextEdit_description);
    auto* formatLabel = new QLabel(trAdd("Description Format"), this);
    formatLabel->setObjectName(QStringLiteral("label_descriptionFormat"));
    form->addRow(formatLabel);
    comboBox_descriptionFormat = new QComboBox(this);
    comboBox_descriptionFormat->setObjectName(QStringLiteral("comboBox_descriptionFormat"));
    // The format travels as item data, which getSRS() switches on and setSRS() searches for, so
    // captions may be translated or reordered freely. Proj4 is the initial choice because it is
    // added first.
    comboBox_descriptionFormat->addItem(trAdd("Proj4"), int(SRS::Proj4));
    comboBox_descriptionFormat->addItem(trAdd("WKT"), int(SRS::Wkt));
    comboBox_descriptionFormat->addItem(trAdd("ESRI WKT"), int(SRS::EsriWkt));
    form->addRow(QString(), comboBox_descriptionFormat);
}

std::string AddSRSWidget::getLabel() const { return ToStdString(lineEdit_label->text()); }
std::string AddSRSWidget::getCodeType() const { return ToStdString(lineEdit_codeType->text()); }
std::string AddSRSWidget::getCodeValue() const { return ToStdString(lineEdit_Value->text()); }
void AddSRSWidget::setLabel(const std::string& text) { lineEdit_label->setText(ToQString(text)); }
void AddSRSWidget::setCodeType(const std::string& text) { lineEdit_codeType->setText(ToQString(text)); }
void AddSRSWidget::setCodeValue(const std::string& text) { lineEdit_Value->setText(ToQString(text)); }

// Checks the fields in form order and throws for the first empty one, then parses the description
// in the chosen format. Label, code type and code value are required here but are not part of the
// returned SRS; callers fetch them with the getters. Text made only of blanks counts as filled.
Geometry::SRSPtr AddSRSWidget::getSRS() const {
    // Always throws, so the code after a call runs only if the check passed.
    auto refuse = [](const char* message) { throw ex::KYRRuntimeException(message, 1); };
    if (lineEdit_label->text().isEmpty()) refuse("Label is empty.");
    if (lineEdit_codeType->text().isEmpty()) refuse("Code Type is is empty.");
    if (lineEdit_Value->text().isEmpty()) refuse("Code Value is empty.");
    const QString description = plainTextEdit_description->toPlainText();
    if (description.isEmpty()) refuse("Description is empty.");
    const std::string text = ToStdString(description);
    switch (comboBox_descriptionFormat->currentData().toInt()) {
    case SRS::Wkt: return SRS::FromWKT(text);
    case SRS::Proj4: return SRS::FromPROJ4(text);
    case SRS::EsriWkt: return SRS::FromESRIWKT(text);
    default: refuse("Description Format is invalid.");
    }
    // Not reached, since the known formats return and the default case throws; it only gives the
    // function a final return value.
    return {};
}

// Fills in the description and its format only; label and code have their own setters. A null SRS
// changes nothing. With a type the box doesn't offer, the description is still shown and the
// format stays as it was.
void AddSRSWidget::setSRS(Geometry::SRSPtr srs) {
    if (!srs) return;
    plainTextEdit_description->setPlainText(ToQString(srs->getDescription()));
    const int at = comboBox_descriptionFormat->findData(srs->getType());
    if (at < 0) {
        Console::SendWarning("Unknown SRS Descrption type set when setup Widget.");
        return;
    }
    comboBox_descriptionFormat->setCurrentIndex(at);
}

// ---- AddSRSDialog --------------------------------------------------------------------------------

AddSRSDialog::AddSRSDialog(QWidget* parent) : KYRDialog(parent, DefaultButtons, true) {
    setWindowTitle(tr("Add SRS to KYR Storage"));
    m_widget = new AddSRSWidget(this);
    SetContentWidget(m_widget);
}

// Parses the input just to validate it and discards the result; the caller runs getSRS() again
// after acceptance. On an error the dialog stays open with the input intact, so the user can
// correct it.
void AddSRSDialog::accept() {
    try {
        (void)m_widget->getSRS();
    } catch (const std::exception& e) {
        askUser(QMessageBox::Critical, this, tr("Bad Input"), ToQString(e.what()));
        return;
    }
    QDialog::done(QDialog::Accepted);
}

void AddSRSDialog::reject() { QDialog::done(QDialog::Rejected); }

namespace {
void registerJobTypes() {
    // Runs from the job's constructor, before any of its signals can be queued; queued delivery
    // between threads needs the argument types registered.
    AsyncConnection::registerMetaTypes();
    // Both names stand for the type declared to Qt, also when they are registered here first: a
    // type of their own would make the other jobs' registrations of them fail.
    static const int registered = [] {
        // Qt finds a queued argument's type by the spelling in the signal's signature, hence the
        // short and the full name. The static initializer does this once, even if several jobs are
        // created.
        qRegisterMetaType<Geometry::SRSPtr>("Geometry::SRSPtr");
        qRegisterMetaType<Geometry::SRSPtr>("KYR::Geometry::SRSPtr");
        return 1;
    }();
    (void)registered;
}
}  // namespace

// ---- CreateSRSAsync ------------------------------------------------------------------------------

CreateSRSAsync::CreateSRSAsync(NetworkPoolPtr pool) : AsyncConnection(std::move(pool)) { registerJobTypes(); }

// Builds the record sent to the server. A Proj4 definition goes into proj4 and any other kind,
// ESRI WKT included, into wkt; the other of the two fields stays at its default, as does the id.
Geometry::SRSItemDesc SRSItemFromDefinition(const Geometry::SRS& srs, const std::string& label,
                                            const std::string& codeType, const std::string& codeValue) {
    Geometry::SRSItemDesc item;
    item.name = label;
    item.codeType = codeType;
    item.codeValue = codeValue;
    if (srs.getKind() == Geometry::SRS::Proj4) {
        item.proj4 = srs.getDescription();
    } else {
        item.wkt = srs.getDescription();
    }
    return item;
}

// Connects, inserts the SRS and reads the new list. Every ending calls done() with a result code;
// CreationFailed follows only when the insert did not succeed and the task was not interrupted.
void CreateSRSAsync::run() {
    std::string message;
    bool failed = true;
    try {
        auto connection = tryConnect();
        if (!m_srs) throw ex::KYRRuntimeException("Bad pointer.", 1);
        connection->InsertSRS(SRSItemFromDefinition(*m_srs, m_label, m_codeType, m_codeValue));
        // Cleared right after the insert: from here the SRS exists on the server, and a later
        // error must not send the user back to the form to register it twice.
        failed = false;
        // Stopped while the server registered it: the window keeps the list it shows, as after any
        // wait given up (a refresh shows the new SRS).
        if (m_task && m_task->isInterrupted()) {
            Console::Send("The SRS " + m_label + " was registered after its wait was stopped.");
            done(ResultCanceled, std::string());
            return;
        }
        // The list is an extra, so its failure is only logged and the job still counts as
        // finished. *m_listed then stays unset, which the handler in SRSTableWidget::CreateSRS
        // checks before it updates the catalog.
        try {
            *m_listed = connection->ListAllSRS();
        } catch (const std::exception& e) {
            Console::SendError(std::string("Error while resetting SRS list. Message: ") + e.what());
        }
        done(ResultFinished, std::string());
    } catch (const ex::TaskInterrupted&) {
        // Handled ahead of the wider handlers, since catch clauses are tried in order. A stop by
        // the user is no failure, so the return skips CreationFailed and the form does not come
        // back.
        Console::SendWarning("Error while creating SRS. Message: Task interrupted.");
        done(ResultCanceled, std::string());
        return;
    } catch (const ex::KYRRuntimeException& e) {
        message = e.message.empty() ? e.what() : e.message;
        Console::SendError("Error while creating SRS. Message: " + message);
        // A lost connection gets its own result code, but the input is handed back in this case
        // too.
        done(dynamic_cast<const ex::NoConnection*>(&e) ? ResultConnectionLost : ResultStopped, std::string());
    } catch (const std::exception& e) {
        message = e.what();
        Console::SendError("Error while creating SRS. Message: " + message);
        done(ResultStopped, std::string());
    } catch (...) {
        // No message is available here, so CreationFailed carries an empty one; CreateSRS then
        // shows the refilled form without an error box.
        Console::SendError("Error while creating SRS. Unknown reason.");
        done(ResultStopped, std::string());
    }
    if (failed) emit CreationFailed(m_srs, m_label, m_codeType, m_codeValue, message);
}

}  // namespace KYR::ClientGUI
