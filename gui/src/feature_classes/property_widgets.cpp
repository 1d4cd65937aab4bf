/*
 * Provides the form parts for editing a property: an alias with its access level, and a combo box
 * over a list of values. addAliasGroup places the alias editor in a form behind a checkable box,
 * while the dialog wraps the same editor and forwards reading, writing and the input check to it.
 * The combo box holds its values twice, as items and in the model of its completer. setValueList
 * fills both in the same order, and the methods that take or report an index look it up in the
 * completer's list.
 */
#include "kyr_gui/feature_classes/property_widgets.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/display.h"

#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/utils.h"

#include <QCompleter>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QStringListModel>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
namespace ex = KYR::exceptions;

// ---- EditPropertyAliasWidget, EditPropertyAliasDialog ------------------------------------------

AliasGroup addAliasGroup(QFormLayout* form, QWidget* parent) {
    AliasGroup group;
    group.box = new QGroupBox(QObject::tr("Define Alias / Limit Access"), parent);
    group.box->setObjectName(QStringLiteral("groupBox_alias"));
    group.box->setCheckable(true);
    group.box->setChecked(false);
    group.grid = new QGridLayout(group.box);
    group.grid->setObjectName(QStringLiteral("gridLayout_3"));
    group.editor = new EditPropertyAliasWidget(group.box);
    group.editor->setObjectName(QStringLiteral("widget_alias"));
    group.grid->addWidget(group.editor, 0, 0);
    // Each later toggle of the box shows or hides the editor. Qt itself also disables the children
    // of an unchecked group box.
    QObject::connect(group.box, &QGroupBox::toggled, group.editor, &QWidget::setVisible);
    form->addRow(group.box);
    return group;
}

EditPropertyAliasWidget::EditPropertyAliasWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("widget_editPropertyAlias"));
    resize(290, 48);
    auto* form = new QFormLayout(this);
    form->setObjectName(QStringLiteral("formLayout"));
    form->setContentsMargins(0, 0, 0, 0);
    label_aliasLabel = new QLabel(tr("Alias Label"), this);
    label_aliasLabel->setObjectName(QStringLiteral("label_aliasLabel"));
    lineEdit_aliasLabel = new QLineEdit(this);
    lineEdit_aliasLabel->setObjectName(QStringLiteral("lineEdit_aliasLabel"));
    form->addRow(label_aliasLabel, lineEdit_aliasLabel);
    label_accessLevel = new QLabel(tr("Access Level"), this);
    label_accessLevel->setObjectName(QStringLiteral("label_accessLevel"));
    comboBox_accessLevel = new AccessLevelCombobox(this);
    comboBox_accessLevel->setObjectName(QStringLiteral("comboBox_accessLevel"));
    form->addRow(label_accessLevel, comboBox_accessLevel);
}

PropertyAliasPtr EditPropertyAliasWidget::getAlias() const {
    const auto level = comboBox_accessLevel->getCurrent();
    return PropertyAliasPtr(new PropertyAlias(ToStdString(lineEdit_aliasLabel->text()), *level, false));
}

void EditPropertyAliasWidget::setAlias(const PropertyAliasPtr& alias) {
    Utils::checkPointer(alias);
    // The level is looked up by its id, so the alias need not share its level object with the
    // combo box.
    comboBox_accessLevel->selectLevel(alias->accessLevel.id);
    lineEdit_aliasLabel->setText(ToQString(alias->alias));
}

// An empty label is reported by an exception, not by a false result: whenever this returns, it
// returns true.
bool EditPropertyAliasWidget::validate() const {
    if (lineEdit_aliasLabel->text().isEmpty())
        throw ex::KYRRuntimeException("The alias label can not be empty. Please specify a label text.", 1);
    return true;
}

EditPropertyAliasDialog::EditPropertyAliasDialog(QWidget* parent)
    : KYRDialogTemplate<EditPropertyAliasWidget>(parent, DefaultButtons, true) {
    SetContentWidget(new EditPropertyAliasWidget(this));
    setInfoLineText(KYRDialog::tr(
        "Define a Property Alias to display Object and Simplex Properties in <b>KYR Web</b> using a \"non technical\" "
        "label. <br><br>Limit with the <i>Access Level</i> the accessibility of the Property. By default, no Property "
        "Alias is given. Thus the property is accessible by all KYR Web users."));
    // The content has to be set before it is fetched here. The check keeps a plain pointer to it,
    // which is a child of this dialog.
    auto* content = getContent();
    setInputCheck([content] { return content->validate(); });
}

PropertyAliasPtr EditPropertyAliasDialog::getAlias() const { return getContent()->getAlias(); }
void EditPropertyAliasDialog::setAlias(const PropertyAliasPtr& alias) { getContent()->setAlias(alias); }

// ---- ReferencedValueComboBox -------------------------------------------------------------------

namespace {
// QCompleter wraps the strings in a QStringListModel of its own, which valueList later casts to.
// The box as parent frees the completer at the latest when the box goes.
QCompleter* makeCompleter(const QStringList& values, QComboBox* box) {
    auto* completer = new QCompleter(values, box);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    return completer;
}
}  // namespace

ReferencedValueComboBox::ReferencedValueComboBox(QWidget* parent, const QStringList& values) : QComboBox(parent) {
    if (!values.isEmpty()) {
        m_completer = makeCompleter(values, this);
        setCompleter(m_completer);
    }
}

QStringList ReferencedValueComboBox::valueList() const {
    if (!m_completer) return {};
    auto* model = qobject_cast<QStringListModel*>(m_completer->model());
    return model ? model->stringList() : QStringList();
}

// A null pointer counts as an empty list: the items are cleared and an empty completer replaces
// the old one.
void ReferencedValueComboBox::setValueList(const boost::shared_ptr<std::vector<std::string>>& values) {
    clear();
    QStringList texts;
    if (values)
        for (const auto& v : *values) texts << ToQString(v);
    for (const auto& text : texts) addItem(text);
    QCompleter* old = m_completer;
    m_completer = makeCompleter(texts, this);
    // An editable box takes the completer into its line edit; a plain one keeps it here only.
    if (isEditable()) setCompleter(m_completer);
    // Deleted last, when an editable box already uses the new completer. The line edit doesn't own
    // the old one, as its parent is the box, so replacing it there would leave it alive.
    delete old;
}

// The index counts in valueList and is turned into an item by text, so of equal texts the first
// item wins: with a, b, a, index 2 selects item 0. An index out of range changes nothing.
void ReferencedValueComboBox::setSelectedIndex(int index) {
    const QStringList values = valueList();
    if (index < 0 || index >= values.size()) return;
    for (int i = 0; i < count(); ++i) {
        if (itemText(i) == values[index]) {
            setCurrentIndex(i);
            return;
        }
    }
}

QString ReferencedValueComboBox::getValue() const { return currentData(Qt::UserRole).toString(); }

void ReferencedValueComboBox::focusOutEvent(QFocusEvent* /*event*/) {
    const QStringList values = valueList();
    const int current = currentIndex();
    const QString currentText = current >= 0 && current < values.size() ? values[current] : QString();
    const QString typed = lineEdit() ? lineEdit()->text() : currentText;
    // The current value is tried first, so a shortened text keeps it even if an earlier value
    // matches too: with Drill and Drillhole and the second one current, typing Drill stays at
    // index 1. Empty text is contained in every string and therefore also ends here.
    if (currentText.contains(typed, Qt::CaseSensitive)) {
        setCurrentIndex(current);
        // The typed part is replaced by the full text of the item, because the index itself may
        // not have changed.
        if (lineEdit() && current >= 0) lineEdit()->setText(itemText(current));
        emit activated(current);
        return;
    }
    // Otherwise the first value containing the typed text wins. The comparison is case sensitive,
    // unlike the suggestions of the completer.
    for (int i = 0; i < values.size(); ++i) {
        if (values[i].contains(typed, Qt::CaseSensitive)) {
            setCurrentIndex(i);
            emit activated(i);
            return;
        }
    }
    // The number of values, one past the last index, tells listeners that nothing matched: with
    // two values this is 2. The current index stays as it was.
    emit activated(int(values.size()));
}

}  // namespace KYR::ClientGUI
