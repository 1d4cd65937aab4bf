/*
 * Builds the small upload and download option forms in code and holds the rules for which choices
 * are open. The upload menu switches between uploading a new feature and updating one, and passes
 * the user's choice on by signals. The drop form is filled in two steps: its constructor loads the
 * feature classes, then setFileList enables the tasks that fit the dropped files. After that
 * checkInput confirms the typed class, and getOption and getSelectedClass give the answer. The
 * download action only creates its controls and couples the transform check box to the SRS
 * controls.
 */
#include "kyr_gui/upload/upload_widgets.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/failure_text.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/frame/shared_models.h"

#include "kyr_api-3/exceptions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QCoreApplication>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace KYR::ClientGUI {

namespace ex = KYR::exceptions;
using ClientUtils::FeatureClassDesc;

namespace {
// The context is passed by hand because the texts are filed under the names of the forms and not
// under the classes in this code; a changed context or text no longer finds its translation.
QString trIn(const char* context, const char* text) { return QCoreApplication::translate(context, text); }
QIcon resourceIcon(const char* name) { return QIcon(QStringLiteral(":/images/resources/") + QLatin1String(name)); }
QRadioButton* radio(const char* iconName, const QString& text, QWidget* parent) {
    auto* button = new QRadioButton(text, parent);
    button->setIcon(resourceIcon(iconName));
    return button;
}
}  // namespace

// ---- upload menu ------------------------------------------------------------------------------

UploadMenuWidget::UploadMenuWidget(QWidget* parent) : QWidget(parent) {
    auto tr = [](const char* text) { return trIn("widget_UploadMenu", text); };
    setObjectName(QStringLiteral("widget_UploadMenu"));
    setWindowTitle(tr("Form"));
    resize(275, 160);
    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout_3"));
    groupBox_update = new QGroupBox(tr("Upload"), this);
    groupBox_update->setObjectName(QStringLiteral("groupBox_update"));
    auto* uploadLayout = new QVBoxLayout(groupBox_update);
    radioButton_uploadFeature = new QRadioButton(tr("Upload Feature to selection"), groupBox_update);
    radioButton_uploadFeature->setObjectName(QStringLiteral("radioButton_uploadFeature"));
    // Uploading to a selection stays closed until setUploadEnabled opens it, so the update button
    // starts as the checked one.
    radioButton_uploadFeature->setEnabled(false);
    radioButton_updateFeature = new QRadioButton(tr("Update Feature (key required)"), groupBox_update);
    radioButton_updateFeature->setObjectName(QStringLiteral("radioButton_updateFeature"));
    radioButton_updateFeature->setChecked(true);
    // Both radio buttons have the group box as parent, which makes them exclude each other;
    // checking one unchecks the other without further code.
    uploadLayout->addWidget(radioButton_uploadFeature);
    uploadLayout->addWidget(radioButton_updateFeature);
    groupBox = new QGroupBox(tr("Undo lock (Discard Update)"), this);
    groupBox->setObjectName(QStringLiteral("groupBox"));
    auto* lockLayout = new QVBoxLayout(groupBox);
    pushButton_returnLock = new QPushButton(resourceIcon("lock_open.png"), tr("Return Lock (key required)"), groupBox);
    pushButton_returnLock->setObjectName(QStringLiteral("pushButton_returnLock"));
    pushButton_returnLock->setToolTip(tr("Select object archives or session archives of the locks you want to return. "
                                         "This will unlock the geometries again without updating them."));
    lockLayout->addWidget(pushButton_returnLock);
    grid->addWidget(groupBox_update, 0, 0);
    grid->addWidget(groupBox, 1, 0);
    connect(radioButton_uploadFeature, &QRadioButton::toggled, this, &UploadMenuWidget::MenuStateChangedToUpload);
    connect(pushButton_returnLock, &QPushButton::clicked, this, &UploadMenuWidget::ReturnLocksTriggered);
}

// Opening the upload choice also selects it, but only on the change from closed to open. If the
// user then picks the update and this is called with true again, the update stays selected. After
// a call with false, the next true selects the upload once more.
void UploadMenuWidget::setUploadEnabled(bool optionEnabled) {
    if (optionEnabled && !radioButton_uploadFeature->isEnabled()) {
        radioButton_uploadFeature->setChecked(true);
        radioButton_uploadFeature->setEnabled(true);
        return;
    }
    radioButton_uploadFeature->setEnabled(optionEnabled);
    // A disabled button must not stay checked, so the choice falls back to the update. Through the
    // exclusive group this also emits the toggled signal of the upload button if that was checked.
    if (!optionEnabled) radioButton_updateFeature->setChecked(true);
}

UploadMenuAction::UploadMenuAction(QObject* parent) : QWidgetAction(parent) {}

QWidget* UploadMenuAction::createWidget(QWidget* parent) {
    // Qt may ask for one widget per menu or tool bar the action is placed in; m_widget refers to
    // the one made last.
    m_widget = new UploadMenuWidget(parent);
    return m_widget;
}

void UploadMenuAction::deleteWidget(QWidget* widget) {
    // The pointer is cleared before the base class disposes of the widget, so it does not dangle.
    // Another widget of this action leaves it as it is.
    if (widget == m_widget) m_widget = nullptr;
    QWidgetAction::deleteWidget(widget);
}

// ---- drop resolution --------------------------------------------------------------------------

ResolveUploadDropWidget::ResolveUploadDropWidget(QWidget* parent) : QWidget(parent) {
    setupForm();
    auto* model = Catalog::getInstance()->getFeatureModel();
    // Without a feature model a null list is passed on, and setupClassDropdown answers it with an
    // exception, so the form cannot be built before the catalog has its model.
    setupClassDropdown(model ? model->GetFeatureClasses() : ClientUtils::FeatureClassDescListPtr());
}

ResolveUploadDropWidget::ResolveUploadDropWidget(ClientUtils::FeatureClassDescListPtr classes, QWidget* parent)
    : QWidget(parent) {
    // The controls must exist before the class list is filled in, as setupClassDropdown writes to
    // the combo box straight away.
    setupForm();
    setupClassDropdown(std::move(classes));
}

void ResolveUploadDropWidget::setupForm() {
    auto tr = [](const char* text) { return trIn("widget_resolveUploadDrop", text); };
    setObjectName(QStringLiteral("widget_resolveUploadDrop"));
    setWindowTitle(tr("Form"));
    auto* form = new QFormLayout(this);
    label_fileList = new QLabel(tr("Files to open ..."), this);
    label_fileList->setObjectName(QStringLiteral("label_fileList"));
    textEdit_fileList = new QTextEdit(this);
    textEdit_fileList->setObjectName(QStringLiteral("textEdit_fileList"));
    textEdit_fileList->setReadOnly(true);
    groupBox_update = new QGroupBox(tr("Task to do ..."), this);
    groupBox_update->setObjectName(QStringLiteral("groupBox_update"));
    auto* tasks = new QFormLayout(groupBox_update);
    tasks->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    radioButton_uploadFilesTo = radio("database_save.png", tr("Upload Files to feature class"), groupBox_update);
    radioButton_uploadFilesTo->setObjectName(QStringLiteral("radioButton_uploadFilesTo"));
    comboBox_featureClassSelection = new QComboBox(groupBox_update);
    comboBox_featureClassSelection->setObjectName(QStringLiteral("comboBox_featureClassSelection"));
    // The box is editable so that a name can be typed with completion. The text may therefore name
    // no class at all, which getSelectedClass checks.
    comboBox_featureClassSelection->setEditable(true);
    // Matches the initial choice: the update is checked below, and the connection at the end
    // enables the box only while uploading to a class is chosen.
    comboBox_featureClassSelection->setEnabled(false);
    radioButton_updateFeature = radio("database_save.png", tr("Update Feature (key required)"), groupBox_update);
    radioButton_updateFeature->setObjectName(QStringLiteral("radioButton_updateFeature"));
    radioButton_updateFeature->setChecked(true);
    radioButton_returnLock = radio("lock_open.png", tr("Return Lock (key required)"), groupBox_update);
    radioButton_returnLock->setObjectName(QStringLiteral("radioButton_returnLock"));
    radioButton_loadFcdxml = radio("table_multiple.png", tr("Import Feature Class from file"), groupBox_update);
    radioButton_loadFcdxml->setObjectName(QStringLiteral("radioButton_loadFcdxml"));
    tasks->addRow(radioButton_uploadFilesTo, comboBox_featureClassSelection);
    tasks->addRow(radioButton_updateFeature);
    tasks->addRow(radioButton_returnLock);
    tasks->addRow(radioButton_loadFcdxml);
    form->addRow(label_fileList);
    form->addRow(textEdit_fileList);
    form->addRow(groupBox_update);
    connect(radioButton_uploadFilesTo, &QRadioButton::toggled, comboBox_featureClassSelection, &QComboBox::setEnabled);
}

void ResolveUploadDropWidget::setupClassDropdown(ClientUtils::FeatureClassDescListPtr classes) {
    // Later lookups dereference m_classes without a test, so a null list is refused here.
    if (!classes) throw ex::KYRRuntimeException("invalid pointer", 1);
    m_classes = std::move(classes);
    comboBox_featureClassSelection->clear();
    // Null entries are left out of the names but stay in m_classes. Box positions and list
    // positions can therefore differ, and the lookups go by name and not by index.
    QStringList names;
    for (const auto& featureClass : *m_classes)
        if (featureClass) names << QString::fromStdString(featureClass->getFullName());
    comboBox_featureClassSelection->addItems(names);
    auto* completer = new QCompleter(names, this);
    comboBox_featureClassSelection->setCompleter(completer);
}

void ResolveUploadDropWidget::setFileList(const QStringList& paths) {
    label_fileList->setText(trIn("widget_resolveUploadDrop", "Files to open (%1) ...").arg(paths.size()));
    QStringList names;
    for (const auto& path : paths) {
        // Shows the part after the last slash, or after the last backslash when there is no slash.
        // The path C:\data\a.ts gives a.ts, and a path without either is shown whole.
        int at = path.lastIndexOf('/');
        if (at < 0) at = path.lastIndexOf('\\');
        names << (at < 0 ? path : path.mid(at + 1));
    }
    textEdit_fileList->setPlainText(names.join('\n'));

    enum class Hit { None, Xml, Fcdxml } hit = Hit::None;
    // The first path that names one of the two kinds decides for the whole drop. With a.ts, b.xml
    // and c.fcdxml the loop stops at b.xml and the result is Xml. The test looks for the text
    // anywhere in the path and ignores case.
    for (const auto& path : paths) {
        if (path.contains(QLatin1String(".xml"), Qt::CaseInsensitive)) hit = Hit::Xml;
        else if (path.contains(QLatin1String(".fcdxml"), Qt::CaseInsensitive)) hit = Hit::Fcdxml;
        if (hit != Hit::None) break;
    }
    switch (hit) {
    case Hit::None:
        radioButton_uploadFilesTo->setEnabled(true);
        // The remaining choice is checked before the others are disabled, so the checked button is
        // an enabled one.
        radioButton_uploadFilesTo->setChecked(true);
        radioButton_updateFeature->setEnabled(false);
        radioButton_returnLock->setEnabled(false);
        radioButton_loadFcdxml->setEnabled(false);
        break;
    case Hit::Xml:
        // An XML file can serve an upload, an update or the return of a lock, so these three are
        // opened and the user's present choice is not changed.
        radioButton_uploadFilesTo->setEnabled(true);
        radioButton_updateFeature->setEnabled(true);
        radioButton_returnLock->setEnabled(true);
        radioButton_loadFcdxml->setEnabled(false);
        break;
    case Hit::Fcdxml:
        // A class definition can only be imported, so this choice is enabled and checked, and the
        // other three are closed.
        radioButton_loadFcdxml->setEnabled(true);
        radioButton_loadFcdxml->setChecked(true);
        radioButton_uploadFilesTo->setEnabled(false);
        radioButton_updateFeature->setEnabled(false);
        radioButton_returnLock->setEnabled(false);
        break;
    }
}

void ResolveUploadDropWidget::selectFeatureClass(const FeatureClassDesc& featureClass) {
    // When the files allow no upload, as with a class definition, the task is left alone and only
    // the class name is entered.
    if (radioButton_uploadFilesTo->isEnabled()) radioButton_uploadFilesTo->setChecked(true);
    const std::string name = featureClass.getFullName();
    for (const auto& candidate : *m_classes) {
        if (candidate && candidate->getFullName() == name) {
            // Sets the text and not the index, because the text is what getSelectedClass reads. A
            // class that is not in the list leaves the box unchanged.
            comboBox_featureClassSelection->setEditText(QString::fromStdString(name));
            return;
        }
    }
}

FeatureClassDesc ResolveUploadDropWidget::getSelectedClass() const {
    // The typed text must equal a full class name exactly, including upper and lower case. An
    // empty or partly typed name ends in the exception below.
    const std::string text = comboBox_featureClassSelection->currentText().toStdString();
    for (const auto& candidate : *m_classes)
        if (candidate && candidate->getFullName() == text) return *candidate;
    throw ex::KYRRuntimeException("Specified Feature Class does not exists.", 1);
}

bool ResolveUploadDropWidget::checkInput() {
    // The class matters only for an upload, so the other tasks pass whatever the box contains.
    if (!radioButton_uploadFilesTo->isChecked()) return true;
    try {
        // Called for its exception alone: it throws when the text names no class, and the message
        // then goes into the box shown below.
        getSelectedClass();
        return true;
    } catch (const std::exception& e) {
        showRefusal(QMessageBox::Critical, this, trIn("widget_resolveUploadDrop", "Error"),
                    refusalText(trIn("widget_resolveUploadDrop", "The chosen feature class could not be read."),
                                trIn("widget_resolveUploadDrop", "%1\n\nPlease verify your input."), e));
        return false;
    }
}

ResolveUploadDropWidget::DialogOption ResolveUploadDropWidget::getOption() const {
    if (radioButton_uploadFilesTo->isChecked()) return UploadFiles;
    if (radioButton_updateFeature->isChecked()) return UpdateFeatures;
    if (radioButton_loadFcdxml->isChecked()) return ImportDefinitions;
    // Returning locks is the answer when none of the three buttons above is checked, so a new task
    // needs its own test before this line.
    return ReturnLocks;
}

// ---- download options for a menu --------------------------------------------------------------

CustomDownloadOptionAction::CustomDownloadOptionAction(QObject* parent) : QWidgetAction(parent) {}

CustomDownloadOptionAction::~CustomDownloadOptionAction() = default;

// Fills the given parent, which must not be null, with a layout and returns the group box in it.
// The member pointers are set anew on each call and so refer to the controls created last.
QWidget* CustomDownloadOptionAction::createWidget(QWidget* parent) {
    auto tr = [](const char* text) { return trIn("widget_CustomDownloadOptions", text); };
    // A name the parent already has is kept, since style sheets and lookups may go by it.
    if (parent->objectName().isEmpty()) parent->setObjectName(QStringLiteral("widget_CustomDownloadOptions"));
    parent->resize(177, 147);
    auto* grid = new QGridLayout(parent);
    grid->setObjectName(QStringLiteral("gridLayout"));
    auto* group = new QGroupBox(tr("Options..."), parent);
    group->setObjectName(QStringLiteral("groupBox"));
    auto* inner = new QGridLayout(group);
    inner->setObjectName(QStringLiteral("gridLayout_2"));
    m_cbxFilterInside = new QCheckBox(group);
    m_cbxFilterInside->setObjectName(QStringLiteral("cbx_filterInside"));
    m_btnInside = new QToolButton(group);
    m_btnInside->setObjectName(QStringLiteral("btn_inside"));
    m_btnInside->setText(tr("&Inside a Box..."));
    m_btnInside->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_cbxDoLock = new QCheckBox(tr("&Set Lock (editing)"), group);
    m_cbxDoLock->setObjectName(QStringLiteral("cbx_doLock"));
    m_cbxDoLock->setIcon(resourceIcon("database_edit.png"));
    m_cbxTransform = new QCheckBox(group);
    m_cbxTransform->setObjectName(QStringLiteral("cbx_transform"));
    m_btnSrs = new QToolButton(group);
    m_btnSrs->setObjectName(QStringLiteral("btn_srs"));
    m_btnSrs->setText(tr("&Transform to ..."));
    m_btnSrs->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // The SRS button and the SRS text start disabled like the unchecked transform box; the two
    // connections at the end then keep them in step with it.
    m_btnSrs->setEnabled(false);
    m_edtSrs = new QLineEdit(group);
    m_edtSrs->setObjectName(QStringLiteral("edt_srs"));
    // The field only displays the chosen SRS, so it cannot be typed into even while it is enabled.
    m_edtSrs->setReadOnly(true);
    m_edtSrs->setText(tr("<none>"));
    m_edtSrs->setEnabled(false);
    inner->addWidget(m_cbxFilterInside, 0, 0);
    inner->addWidget(m_btnInside, 0, 1);
    inner->addWidget(m_cbxDoLock, 1, 0, 1, 2);
    inner->addWidget(m_cbxTransform, 2, 0);
    inner->addWidget(m_btnSrs, 2, 1);
    inner->addWidget(m_edtSrs, 3, 1);
    grid->addWidget(group, 0, 0);
    QObject::connect(m_cbxTransform, &QCheckBox::toggled, m_btnSrs, &QToolButton::setEnabled);
    QObject::connect(m_cbxTransform, &QCheckBox::toggled, m_edtSrs, &QLineEdit::setEnabled);
    return group;
}

}  // namespace KYR::ClientGUI
