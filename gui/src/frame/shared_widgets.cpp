/*
 * Small input widgets for dialogs: a path field with a browse button, a list that can be
 * deselected, a hint icon, a combo box for one table column and an access level chooser. The
 * composite widgets build their children first and connect signals afterwards, so the initial
 * filling is not announced. Both combo boxes store a key as item data under Qt::UserRole, which
 * ties an entry to its value whatever its position or label. Getters throw KYRRuntimeException
 * when a required path or level is missing.
 */
#include "kyr_gui/frame/shared_widgets.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/prompter.h"

#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/utils.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolTip>

namespace KYR::ClientGUI {

namespace ex = KYR::exceptions;

// ---- BrowseFileWidget --------------------------------------------------------------------------

BrowseFileWidget::BrowseFileWidget(QWidget* parent) : QWidget(parent) {
    setupUi();
    // Takes the default caption from the label, so setupUi() must have run. The caption later
    // serves as chooser title and in the error text of getFilePath().
    m_caption = label_directory->text();
    connect(pushButton_browse, &QPushButton::clicked, this, &BrowseFileWidget::Browse);
}

void BrowseFileWidget::setupUi() {
    // A name given by the owner is kept, so style sheets and lookups by that name go on working.
    if (objectName().isEmpty()) setObjectName(QStringLiteral("widget_browseFile"));
    resize(300, 23);
    gridLayout = new QGridLayout(this);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setContentsMargins(0, 0, 0, 0);
    label_directory = new QLabel(this);
    label_directory->setObjectName(QStringLiteral("label_directory"));
    gridLayout->addWidget(label_directory, 0, 0, 1, 1);
    lineEdit_path = new QLineEdit(this);
    lineEdit_path->setObjectName(QStringLiteral("lineEdit_path"));
    gridLayout->addWidget(lineEdit_path, 0, 1, 1, 1);
    pushButton_browse = new QPushButton(this);
    pushButton_browse->setObjectName(QStringLiteral("pushButton_browse"));
    gridLayout->addWidget(pushButton_browse, 0, 2, 1, 1);
    setWindowTitle(QCoreApplication::translate("widget_browseFile", "Browse File ..."));
    label_directory->setText(QCoreApplication::translate("widget_browseFile", "Output location"));
    lineEdit_path->setPlaceholderText(QCoreApplication::translate("widget_browseFile", "<none>"));
    pushButton_browse->setText(QCoreApplication::translate("widget_browseFile", "Browse ..."));
    QMetaObject::connectSlotsByName(this);
}

void BrowseFileWidget::setLabel(const QString& text) {
    m_caption = text;
    label_directory->setText(text);
}

// Hides only the label; m_caption stays, so dialogs and error messages still name the field.
void BrowseFileWidget::hideLabelInWidget(bool hide) { label_directory->setVisible(!hide); }

void BrowseFileWidget::setPathPlaceHolder(const QString& text) {
    lineEdit_path->setPlaceholderText(text.isEmpty() ? QStringLiteral("...") : text);
}

// Builds Qt's filter syntax, with entries joined by two semicolons: ("CSV", "csv") and then
// ("Text", "txt") give "CSV (*.csv);;Text (*.txt)". The extension is passed without a dot.
void BrowseFileWidget::appendToFileFilter(const QString& name, const QString& extension) {
    if (!m_fileFilter.isEmpty()) m_fileFilter += QStringLiteral(";;");
    m_fileFilter += QStringLiteral("%1 (*.%2)").arg(name, extension);
}

QString BrowseFileWidget::getFileFilter() const {
    return m_fileFilter.isEmpty() ? tr("All files (*)") : m_fileFilter;
}

// Accepts only a path that exists and is of the kind being browsed for: a directory in
// BrowseDirectory mode, otherwise something that is not a directory. On false the old text stays.
// An empty path is refused too, so use clear() to empty the field. fileChoosen is not emitted in
// either case.
bool BrowseFileWidget::setFilePath(const QString& path) {
    const QFileInfo info(path);
    const bool fits = m_browseType == BrowseDirectory ? info.isDir() : info.exists() && !info.isDir();
    if (!fits) return false;
    lineEdit_path->setText(path);
    return true;
}

// Returns the text as typed, without checking that it exists, since the user can edit the field by
// hand. With required set, an empty field throws, for example "No Output location set."
QString BrowseFileWidget::getFilePath(bool required) const {
    const QString path = lineEdit_path->text();
    if (required && path.isEmpty()) throw ex::KYRRuntimeException("No " + ToStdString(m_caption) + " set.", 1);
    return path;
}

bool BrowseFileWidget::isFilePathSpecified() const { return !lineEdit_path->text().isEmpty(); }

// Announces the present text, even an empty one, for callers that filled the field through
// setFilePath(), which stays silent.
void BrowseFileWidget::emitFileChoosen() { emit fileChoosen(lineEdit_path->text()); }

void BrowseFileWidget::clear() { lineEdit_path->clear(); }

void BrowseFileWidget::Browse() {
    const QString chosen = m_browseType == BrowseDirectory
                               ? chooseFile(FileRequest::ExistingDirectory, this, m_caption, QDir::homePath())
                               : chooseFile(FileRequest::OpenFile, this, m_caption, QDir::homePath(), getFileFilter());
    // An empty result means the chooser was cancelled; the earlier path is kept and nobody is
    // told.
    if (chosen.isEmpty()) return;
    lineEdit_path->setText(chosen);
    emit fileChoosen(chosen);
}

// Reads the whole file as raw bytes, without newline or encoding conversion. Throws when browsing
// for directories, when no path is set, when the file is missing and when it can't be opened or
// read, so an empty result means an empty file.
std::string BrowseFileWidget::getFileContent() const {
    if (m_browseType == BrowseDirectory)
        throw ex::KYRRuntimeException("Logical error: Can read content only if browse type is BrowseFile.", 1);
    const QString path = getFilePath(true);
    const std::string path8 = ToStdString(path);
    if (!QFileInfo::exists(path)) throw ex::FileNotExists("File " + path8 + " does not exists.", 1);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw ex::NoPersmission("No permission to open file " + path8 + ".", 1);
    std::string content;
    // The size is only a hint that saves reallocations; the loop below decides how much is read.
    // The lower bound of 0 keeps a negative size from turning into a huge unsigned one.
    content.reserve(size_t(std::max<qint64>(file.size(), 0)));
    char buffer[65536];
    for (;;) {
        const qint64 n = file.read(buffer, sizeof buffer);
        // read() gives -1 on an error and 0 at the end, so the two must be told apart or a broken
        // read would pass as a complete file.
        if (n < 0) throw ex::NoPersmission("No permission to open file " + path8 + ".", 1);
        if (n == 0) break;
        content.append(buffer, size_t(n));
    }
    return content;
}

// ---- DeselectableListWidget --------------------------------------------------------------------

void DeselectableListWidget::mousePressEvent(QMouseEvent* event) {
    // Looked up before the base class handles the press, because slots run from there may change
    // the list and with it what lies under the cursor.
    const QModelIndex hit = indexAt(event->pos());
    QListWidget::mousePressEvent(event);
    if (!hit.isValid()) {
        clearSelection();
        // Emitted for every press on the empty area, also when nothing was selected before.
        emit selectionCleared();
    }
}

// ---- HintLabel ---------------------------------------------------------------------------------

HintLabel::HintLabel(QWidget* parent) : QLabel(parent) {
    setPixmap(QPixmap(QStringLiteral(":/images/resources/help.png")));
}

// Shows the tip at once, at the label's top left corner, instead of after the usual hover delay.
void HintLabel::enterEvent(QEvent*) { QToolTip::showText(mapToGlobal(QPoint(0, 0)), toolTip(), this); }

// ---- ColumnInterpretationWidget ----------------------------------------------------------------

ColumnInterpretationWidget::ColumnInterpretationWidget(QWidget* parent, int column)
    : QWidget(parent), m_column(column) {
    setupUi();
    // Titles count from 1 while m_column and the signals count from 0: column 0 is titled "Column
    // 1".
    groupBox_column_n->setTitle(tr("Column %1").arg(column + 1));
    connect(comboBox_interpretation, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &ColumnInterpretationWidget::EmitInterpretationChanged);
}

void ColumnInterpretationWidget::setupUi() {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("widget_column_n_interpretation"));
    resize(285, 71);
    gridLayout = new QGridLayout(this);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    groupBox_column_n = new QGroupBox(this);
    groupBox_column_n->setObjectName(QStringLiteral("groupBox_column_n"));
    gridLayout_2 = new QGridLayout(groupBox_column_n);
    gridLayout_2->setObjectName(QStringLiteral("gridLayout_2"));
    comboBox_interpretation = new QComboBox(groupBox_column_n);
    comboBox_interpretation->addItem(QString());
    comboBox_interpretation->setObjectName(QStringLiteral("comboBox_interpretation"));
    gridLayout_2->addWidget(comboBox_interpretation, 0, 0, 1, 1);
    gridLayout->addWidget(groupBox_column_n, 0, 0, 1, 1);
    setWindowTitle(QCoreApplication::translate("widget_column_n_interpretation", "Form"));
    groupBox_column_n->setTitle(QCoreApplication::translate("widget_column_n_interpretation", "Column 1"));
    comboBox_interpretation->setItemText(0, QCoreApplication::translate("widget_column_n_interpretation", "ignored"));
    // Key -1 stands for "ignored"; setInterpretations() puts the same entry first again, which
    // setUnassigned() relies on.
    comboBox_interpretation->setItemData(0, -1, Qt::UserRole);
    QMetaObject::connectSlotsByName(this);
}

// Replaces the choices, with "ignored" back at index 0. Refilling is not silent: the first entry
// added to the emptied box becomes current, so InterpretationChanged goes out with key -1. Restore
// a previous choice afterwards through updateViewToInterpretation().
void ColumnInterpretationWidget::setInterpretations(const std::vector<ColumnInterpretation>& interpretations) {
    comboBox_interpretation->clear();
    comboBox_interpretation->addItem(tr("ignored"), -1);
    for (const auto& entry : interpretations)
        comboBox_interpretation->addItem(entry.marked ? entry.name + QStringLiteral("*") : entry.name, entry.key);
}

void ColumnInterpretationWidget::EmitInterpretationChanged(int index) {
    // The index is -1 while the box is being emptied; there is no key to report then.
    if (index < 0) return;
    emit InterpretationChanged(m_column, comboBox_interpretation->currentData(Qt::UserRole).toInt());
}

void ColumnInterpretationWidget::updateViewToInterpretation(int interpretationKey) {
    // Setting the view from outside announces nothing.
    disconnect(comboBox_interpretation, qOverload<int>(&QComboBox::currentIndexChanged), this,
               &ColumnInterpretationWidget::EmitInterpretationChanged);
    // Searches by key, so -1 finds "ignored". An unknown key leaves the present choice. Don't
    // return early here, since the connection below has to be restored in either case.
    const int at = comboBox_interpretation->findData(interpretationKey, Qt::UserRole);
    if (at >= 0) comboBox_interpretation->setCurrentIndex(at);
    connect(comboBox_interpretation, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &ColumnInterpretationWidget::EmitInterpretationChanged);
}

// Unlike updateViewToInterpretation(), this is announced: if another entry was current, listeners
// receive key -1.
void ColumnInterpretationWidget::setUnassigned() { comboBox_interpretation->setCurrentIndex(0); }

void ColumnInterpretationWidget::enterEvent(QEvent* event) {
    emit RetreiveFocus(m_column);
    QWidget::enterEvent(event);
}

// ---- AccessLevelCombobox -----------------------------------------------------------------------

AccessLevelCombobox::AccessLevelCombobox(QWidget* parent) : QComboBox(parent) {
    // The chooser keeps the list it was built from, also when the catalog takes a new one.
    accessLevels = Catalog::getInstance()->getAccessLevels();
    Utils::checkPointer(accessLevels);
    // Null entries are skipped, so a box index need not equal a list index; lookups therefore go
    // through the id stored as item data.
    for (const auto& level : *accessLevels) {
        if (!level) continue;
        insertItem(count(), QIcon(), ToQString(level->label), QVariant(int(level->id)));
    }
    // The closing "None" entry can be chosen, but getCurrent() treats it like an empty selection
    // and throws.
    insertItem(count(), QIcon(), tr("None"), QVariant(kNoLevel));
    // Connected only now: filling the box tells nobody.
    connect(this, SIGNAL(currentIndexChanged(int)), this, SIGNAL(LevelChanged()));
}

AccessLevelCombobox::~AccessLevelCombobox() = default;

// Maps the current entry's id back to the level object in the kept list. Throws when nothing or
// "None" is selected, or when the id is not in the list, so the result is never null.
boost::shared_ptr<ClientUtils::AccessLevel> AccessLevelCombobox::getCurrent() const {
    if (currentIndex() == -1) throw ex::KYRRuntimeException("No Access Level selected.", 1);
    const int id = itemData(currentIndex(), Qt::UserRole).toInt();
    if (id == kNoLevel) throw ex::KYRRuntimeException("No Access Level selected.", 1);
    Utils::checkPointer(accessLevels);
    for (const auto& level : *accessLevels) {
        // Both sides are compared as 32-bit values because the id was narrowed to int when it was
        // stored in the box.
        if (level && std::int32_t(level->id) == std::int32_t(id)) return level;
    }
    throw ex::KYRRuntimeException("Custom data not found. Please reconnect and try again!", 1);
}

// Narrows the id to int to match the stored item data. An unknown id leaves the selection alone; a
// real change emits LevelChanged.
void AccessLevelCombobox::selectLevel(long id) {
    const int index = findData(QVariant(int(id)), Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0) setCurrentIndex(index);
}

}  // namespace KYR::ClientGUI
