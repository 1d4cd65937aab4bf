/*
 * Saves the position, size and input values of a dialog in QSettings and restores them. A
 * recursive walk over the object tree hands each object to write() or read(), which recognise the
 * widget type and report whether the walk goes on into the children. All values of a dialog lie
 * side by side in one group named after it, with the object names as keys, so these names must be
 * unique within the dialog. Both functions must treat a widget type alike, or a stored value is
 * read back in another form.
 */
#include "kyr_gui/frame/dialog_settings.h"

#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/frame/shared_widgets.h"
#include "kyr_gui/frame/srs_widgets.h"

#include "kyr_api-3/console.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>

#include <cmath>

namespace KYR::ClientGUI {

using Utils::Console;

namespace {

// What a walk does with one object: nothing (visit the children), or store / restore it, and
// whether its children are visited after that.
enum class Handled { No, Leaf, WithChildren };

// Any echo mode but Normal counts as secret, including NoEcho and PasswordEchoOnEdit.
bool isSecret(const QLineEdit* edit) { return edit->echoMode() != QLineEdit::Normal; }

// qobject_cast also accepts derived classes, so the special widgets are tested before the general
// Qt ones. Leaf keeps the walk out of a widget's inner parts, such as the line edit inside a spin
// box.
Handled write(QSettings& settings, QObject* object) {
    const QString key = object->objectName();
    // Without a name there is no key to store under, but the children may have one, so the walk
    // goes on.
    if (key.isEmpty()) return Handled::No;
    if (auto* box = qobject_cast<SRSCombobox*>(object)) {
        // With no item selected the default SRS is written, which replaces an earlier choice.
        Geometry::SRS srs;
        if (auto item = box->getSelectedItem()) {
            srs.kind = Geometry::SRS::Reference;
            srs.id = item->id;
        }
        settings.setValue(key, ToQString(EncodeSRS(srs)));
        return Handled::Leaf;
    }
    if (auto* browse = qobject_cast<BrowseFileWidget*>(object)) {
        settings.setValue(key, browse->getFilePath(false));
        return Handled::Leaf;
    }
    if (auto* check = qobject_cast<QCheckBox*>(object)) {
        settings.setValue(key, check->isChecked());
        return Handled::Leaf;
    }
    if (auto* radio = qobject_cast<QRadioButton*>(object)) {
        settings.setValue(key, radio->isChecked());
        return Handled::Leaf;
    }
    if (auto* combo = qobject_cast<QComboBox*>(object)) {
        // Stores the position and not the text, so the choice is restored correctly only if the
        // box is filled in the same order next time.
        settings.setValue(key, combo->currentIndex());
        return Handled::Leaf;
    }
    if (auto* edit = qobject_cast<QLineEdit*>(object)) {
        // A secret never reaches the settings; a value stored under its name earlier goes.
        if (isSecret(edit))
            settings.remove(key);
        else
            settings.setValue(key, edit->text());
        return Handled::Leaf;
    }
    if (auto* spin = qobject_cast<QSpinBox*>(object)) {
        settings.setValue(key, spin->value());
        return Handled::Leaf;
    }
    // A group box that cannot be checked has no value of its own and falls through to No; in both
    // cases its children are visited.
    if (auto* group = qobject_cast<QGroupBox*>(object); group && group->isCheckable()) {
        settings.setValue(key, group->isChecked());
        return Handled::WithChildren;
    }
    return Handled::No;
}

void readSrsBox(QSettings& settings, SRSCombobox* box) {
    const QVariant stored = settings.value(box->objectName());
    // A missing value is replaced by the encoded default SRS, so both cases take the same path
    // through DecodeSRS.
    const std::string text = stored.isValid() ? ToStdString(stored.toString()) : EncodeSRS(Geometry::SRS());
    const Geometry::SRS srs = DecodeSRS(text);
    if (srs.kind == Geometry::SRS::Reference)
        box->selectItem(long(srs.id));
    else if (box->objectName() != QLatin1String("comboBox_srsSectionDialog"))
        box->unset();
}

// Restores the path, and for the one widget named below also asks whether to load the file again.
// Yes emits the signal as if the file had just been chosen, No empties the field.
void readBrowse(QSettings& settings, BrowseFileWidget* browse) {
    if (!browse->setFilePath(settings.value(browse->objectName(), QString()).toString())) return;
    if (browse->objectName() != QLatin1String("widget_browseGeometryFileSectionDialog")) return;
    const auto answer = askUser(
        QMessageBox::Information, browse, QStringLiteral("Question"),
        QStringLiteral("A shapefile has beens specified on last Dialog usage. (Generate Section by shapefile %1) "
                       "\n\nDo you want to load this shapefile? ")
            .arg(browse->getFilePath(false)),
        QMessageBox::Yes | QMessageBox::No);
    if (answer == QMessageBox::Yes)
        browse->emitFileChoosen();
    else
        browse->clear();
}

Handled read(QSettings& settings, QObject* object) {
    const QString key = object->objectName();
    if (key.isEmpty()) return Handled::No;
    if (auto* box = qobject_cast<SRSCombobox*>(object)) {
        readSrsBox(settings, box);
        return Handled::Leaf;
    }
    if (auto* browse = qobject_cast<BrowseFileWidget*>(object)) {
        readBrowse(settings, browse);
        return Handled::Leaf;
    }
    if (auto* check = qobject_cast<QCheckBox*>(object)) {
        // The fallbacks for a missing key are false here, -1 (no selection) for a combo box, empty
        // for a line edit and 1 for a spin box.
        check->setChecked(settings.value(key, false).toBool());
        return Handled::Leaf;
    }
    if (auto* radio = qobject_cast<QRadioButton*>(object)) {
        radio->setChecked(settings.value(key, false).toBool());
        return Handled::Leaf;
    }
    if (auto* combo = qobject_cast<QComboBox*>(object)) {
        combo->setCurrentIndex(settings.value(key, -1).toInt());
        return Handled::Leaf;
    }
    if (auto* edit = qobject_cast<QLineEdit*>(object)) {
        // A secret field is still a Leaf, but keeps the text it has.
        if (!isSecret(edit)) edit->setText(settings.value(key, QString()).toString());
        return Handled::Leaf;
    }
    if (auto* spin = qobject_cast<QSpinBox*>(object)) {
        // Read as a double and cut toward zero, so a stored 2.7 gives 2 and -2.7 gives -2.
        spin->setValue(int(std::trunc(settings.value(key, 1).toDouble())));
        return Handled::Leaf;
    }
    if (auto* group = qobject_cast<QGroupBox*>(object); group && group->isCheckable()) {
        group->setChecked(settings.value(key, false).toBool());
        return Handled::WithChildren;
    }
    return Handled::No;
}

}  // namespace

// The try block is entered anew for each object, so an exception costs that object and its subtree
// while its siblings are still written.
void QMoMSettings::recurseWrite(QSettings& settings, QObject* root) {
    try {
        if (write(settings, root) == Handled::Leaf) return;
        for (QObject* child : root->children()) recurseWrite(settings, child);
    } catch (const std::exception& e) {
        Console::SendDebug(std::string("QMoMSettings::recurseWrite(): ") + e.what());
    }
}

void QMoMSettings::recurseRead(QSettings& settings, QObject* root) {
    try {
        if (read(settings, root) == Handled::Leaf) return;
        for (QObject* child : root->children()) recurseRead(settings, child);
    } catch (const std::exception& e) {
        Console::SendDebug(std::string("QMoMSettings::recurseRead(): ") + e.what());
    }
}

// Call it once the dialog has its object name and its child widgets, since only what exists is
// restored.
void QMoMSettings::readDialogWidgetSettings(QWidget* dialog) {
    QSettings settings;
    settings.beginGroup(dialog->objectName());
    // Asked by key: a stored position (0, 0) counts as a null variant in Qt 5, yet it was saved.
    if (settings.contains(QStringLiteral("pos"))) {
        dialog->move(settings.value(QStringLiteral("pos")).toPoint());
        dialog->resize(settings.value(QStringLiteral("size")).toSize());
        recurseRead(settings, dialog);
    }
    settings.endGroup();
}

// The object name of the dialog must be the same as when reading, as it selects the group. The
// keys "pos" and "size" are taken, so no child with a stored value may bear these names.
void QMoMSettings::writeDialogWidgetSettings(QWidget* dialog) {
    QSettings settings;
    settings.beginGroup(dialog->objectName());
    settings.setValue(QStringLiteral("pos"), dialog->pos());
    settings.setValue(QStringLiteral("size"), dialog->size());
    recurseWrite(settings, dialog);
    settings.endGroup();
}

}  // namespace KYR::ClientGUI
