/*
 * Shows, for one geometry object, how each theme of a themes model would draw it: which property
 * the theme matches, the value's label and the resulting colour. The layout makes one panel per
 * theme, puts it in a reading state and starts a read; the answer hands the full theme to
 * setupFromDCS and then lets updateByObjectPropertyList fill the labels. That order matters,
 * because a panel ignores updates while m_read is false. The reads may end after a panel or the
 * model is gone, so the callbacks hold the panel by QPointer and share one copy of the object's
 * data.
 */
#include "kyr_gui/upload/theme_preview.h"

#include "kyr_gui/colors/color_scale_editor.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/colors/color_button.h"
#include "kyr_gui/frame/color_models.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/frame/server_wait.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"

#include <boost/make_shared.hpp>

#include <memory>
#include <utility>

#include <QLabel>
#include <QPointer>
#include <QToolButton>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
namespace ex = KYR::exceptions;

namespace {

// Passes on only r, g and b of the object's colour. The panels fall back to it when a theme has no
// value for the object and its no-data colour does not dominate.
QColor objectColor(const Geometry::ClientGeometry& object) {
    const auto& c = object.GetColor();
    return ColorRGBA2QColor(ColorRGBA(ColorRGB(c.r, c.g, c.b)));
}

/// What a panel is filled from once its theme is read: the class's properties and what the
/// panels show of the object, kept apart from the object itself.
using PreviewedObject = std::pair<ObjectPropertyMap, Geometry::ClientGeometry>;

// Declared ahead because the two readers call each other: a read whose model is destroyed leads to
// readIntoPanelAgain, which starts the next read here.
void readIntoPanel(const QPointer<ThemePreviewWidget>& panel, ThemesModel& themes, int position,
                   const std::shared_ptr<PreviewedObject>& shown);

/// Reads the panel's theme again from the catalog's themes model, which replaced the one it
/// was asked of; a theme that model no longer lists leaves the name only, as a failed read does.
void readIntoPanelAgain(const QPointer<ThemePreviewWidget>& panel, Id id, const std::shared_ptr<PreviewedObject>& shown) {
    if (!panel) return;
    const auto themes = Catalog::getInstance()->getThemesModel();
    // The theme is looked up by id because its position may differ in the new model. A missing
    // model and an unlisted id both end as -1 and share the error path below.
    const int position = themes ? themes->positionOfId(id) : -1;
    if (position < 0) {
        Utils::Console::SendError("The theme preview could not read its theme: the themes listed anew do not hold it.");
        return panel->showUnread(QString());
    }
    readIntoPanel(panel, *themes, position, shown);
}

/// Fills the panel with the model's theme at `position` once it is read (at once when it is).
/// A stopped or failed read leaves the panel empty but for the theme's name. A refresh that
/// replaces the model meanwhile drops its answer: the panel reads again from the new model.
void readIntoPanel(const QPointer<ThemePreviewWidget>& panel, ThemesModel& themes, int position,
                   const std::shared_ptr<PreviewedObject>& shown) {
    // The id is taken now, while the model exists; the destroyed handler below could no longer ask
    // the model for it.
    const Id id = themes.getThemeByPosition(position)->id;
    // The connection sits behind a shared pointer so that the read's callback can cut it. It is
    // made before the read starts, since the callback may run inside readThemeThen when the theme
    // is already there.
    auto replaced = std::make_shared<QMetaObject::Connection>();
    *replaced = QObject::connect(&themes, &QObject::destroyed, panel, [panel, id, shown] {
        // Not inside the model's destruction: at the next turn of the loop.
        QMetaObject::invokeMethod(panel, [panel, id, shown] { readIntoPanelAgain(panel, id, shown); }, Qt::QueuedConnection);
    });
    themes.readThemeThen(position, panel, [panel, shown, replaced](DynamicColorScalePtr theme, const ServerAnswer& answer) {
        // The answer has come, so a later destruction of the model must not start another read for
        // this panel.
        QObject::disconnect(*replaced);
        if (!panel) return;
        if (!answer.ok() || !theme) {
            // A read that ends without an error object, such as a stopped one, is not logged; the
            // panel still falls back to its name.
            if (answer.error)
                Utils::Console::SendError("The theme preview could not read its theme. Message: " + answer.message());
            return panel->showUnread(QString());
        }
        // setupFromDCS has to come first: it sets m_read, without which the update on the next
        // line would return at once and leave the panel showing that it is reading.
        panel->setupFromDCS(theme);
        panel->updateByObjectPropertyList(shown->first, shown->second);
    });
}

}  // namespace

// ---- one panel --------------------------------------------------------------------------------

ThemePreviewWidget::ThemePreviewWidget(QWidget* parent, DynamicColorScalePtr theme) : QWidget(parent) {
    // setupUi creates the child widgets, so it runs before setupFromDCS, which already enables the
    // edit button. The colour button only displays a colour here, hence its dialog is turned off.
    setupUi(this);
    setupFromDCS(theme);
    toolButton_color->setDialogEnabled(false);
    connect(label_propertyValue, &QLabel::linkActivated, this, &ThemePreviewWidget::propertyValueLinkClicked);
    connect(toolButton_editTheme, &QToolButton::clicked, this, &ThemePreviewWidget::editThemeViaDialog);
}

// Takes the theme and marks it as read, but leaves the labels alone; they change with the next
// updateByObjectPropertyList. A panel whose theme is still to be read therefore needs showReading
// after construction.
void ThemePreviewWidget::setupFromDCS(DynamicColorScalePtr theme) {
    Utils::checkPointer(theme, "invalid pointer");
    m_theme = theme;
    m_read = true;
    toolButton_editTheme->setEnabled(true);
}

// Needs m_theme, since the name is taken from it. Clearing m_read makes updates do nothing until
// setupFromDCS is called again, and editing is disabled so that a theme without its read content
// cannot be changed and stored. The colour button keeps its last colour.
void ThemePreviewWidget::showUnread(const QString& hint) {
    m_read = false;
    label_themeName->setText(ToQString(m_theme->getLabel()));
    label_matchHint->setText(hint);
    label_matchHint->setToolTip(QString());
    label_dynamicColorLabel->clear();
    label_propertyValue->clear();
    label_propertyValue->hide();
    label_remarkMultiMatch->hide();
    toolButton_editTheme->setEnabled(false);
}

void ThemePreviewWidget::showReading() { showUnread(tr("Reading ...")); }

// Asks the theme which of the class's properties it matches, then looks up the object's value for
// the first match and shows the colour and label that follow. The class's properties decide the
// match, the object supplies only the value. Exceptions inside the try block become an error
// display in this panel, so one broken theme does not stop the others.
void ThemePreviewWidget::updateByObjectPropertyList(const ObjectPropertyMap& properties,
                                                    const Geometry::ClientGeometry& object) {
    if (!m_theme) throw ex::KYRRuntimeException("m_theme is NULL", 1);
    if (!m_read) return;  // filled once its theme is read
    try {
        const ObjectPropertyMap matches = m_theme->GetMatchedAll(properties);
        label_themeName->setText(ToQString(m_theme->getLabel()));
        label_matchHint->setToolTip(tr("MatchString: %1").arg(ToQString(m_theme->getRegEx())));
        label_propertyValue->show();
        // The remark appears from two matches on, because only the first one in the map's order
        // decides the display below.
        label_remarkMultiMatch->setVisible(matches.size() >= 2);
        if (!matches.empty()) {
            label_matchHint->setText(QStringLiteral("Matching"));
            const auto& deciding = matches.begin()->second;
            Utils::checkPointer(deciding, "invalid pointer");
            const std::string name = deciding->getName();
            const auto& values = object.GetObjProperties();
            const auto found = values.find(name);
            DynamicColorValuePtr value;
            QString valueText;
            // A property the class has but the object lacks counts as no data: the text becomes
            // NULL and the hint set above is replaced by one naming the property. A property that
            // is present but empty goes the other way and is shown as EMPTY.
            if (found == values.end()) {
                value = m_theme->getNoDataValue();
                valueText = QStringLiteral("NULL");
                label_matchHint->setText(tr("Matching on: %1, but value is NULL").arg(ToQString(name)));
            } else {
                value = m_theme->getColorValue(found->second);
                valueText = ToQString(found->second);
            }
            Utils::checkPointer(value, "invalid pointer");
            // Three outcomes: a no-data value with a dominating no-data colour shows that colour
            // and label; a no-data value without it shows the object's own colour and name; an
            // ordinary value shows its own colour and label.
            if (value->isNoDataValue() && m_theme->ndv_color_dominates) {
                toolButton_color->setColor(value->color);
                label_dynamicColorLabel->setText(ToQString(m_theme->getNdvLabel()));
                setText_Label_PropertyValue(valueText, ToQString(name), QStringLiteral("no data case caught"));
            } else if (value->isNoDataValue()) {
                toolButton_color->setColor(objectColor(object));
                label_dynamicColorLabel->setText(ToQString(object.GetName()));
                setText_Label_PropertyValue(valueText, ToQString(name),
                                            QStringLiteral("no data case caught. displaying oname"));
            } else {
                toolButton_color->setColor(value->color);
                label_dynamicColorLabel->setText(ToQString(value->getLabel()));
                setText_Label_PropertyValue(valueText, ToQString(name), QString());
            }
        } else {
            label_matchHint->setText(tr("No Matching"));
            label_propertyValue->hide();
            // With no matching property there is no value to show, but the same choice between the
            // no-data colour and the object's own look applies.
            if (m_theme->ndv_color_dominates) {
                toolButton_color->setColor(m_theme->getNdvColor());
                label_dynamicColorLabel->setText(ToQString(m_theme->getNdvLabel()));
            } else {
                toolButton_color->setColor(objectColor(object));
                label_dynamicColorLabel->setText(ToQString(object.GetName()));
            }
        }
    } catch (const std::exception& e) {
        // The exception may have struck after some labels were set, so the texts are overwritten
        // here to avoid a mix of old and new results. The colour button is not touched.
        Utils::Console::SendDebug(
            std::string("ThemePreviewWidget::updateByObjectPropertyList() catchted an exception. Message: ") + e.what());
        label_remarkMultiMatch->show();
        label_remarkMultiMatch->setToolTip(
            tr("Error occurred during Theme Preview preview. The display in this theme may not work.\n\n Please check "
               "the Theme definition!\n\n (Throw message: %1)")
                .arg(QString::fromUtf8(e.what())));
        label_matchHint->show();
        label_matchHint->setText(tr("Error"));
        label_dynamicColorLabel->setText(tr("undefined"));
        label_propertyValue->setText(tr("undefined"));
        label_themeName->setText(ToQString(m_theme->getLabel()));
    }
}

void ThemePreviewWidget::setText_Label_PropertyValue(const QString& value, const QString& propertyName,
                                                     const QString& remark) {
    // The link target is # plus the property name, which propertyValueLinkClicked takes apart
    // again. The value is escaped because the label renders rich text: a value of a<b would
    // otherwise be read as a tag. With value 12 and no remark the label reads (value: 12).
    label_propertyValue->setText(
        tr("<i>(value: <a href=\"%1\"><span style=\" font-size:8pt; text-decoration: underline; "
           "color:#0000ff;\">%2</span></a>%3)</i>")
            .arg(QStringLiteral("#") + propertyName, value.isEmpty() ? QStringLiteral("EMPTY") : value.toHtmlEscaped(),
                 remark.isEmpty() ? QString() : QStringLiteral(", ") + remark));
    label_propertyValue->setToolTip(
        QStringLiteral("Object Property value causes the match. Click to switch to Object Properties Section."));
}

// Undoes the link format of setText_Label_PropertyValue: #DEPTH requests DEPTH, while an empty
// link or a lone # is ignored.
void ThemePreviewWidget::propertyValueLinkClicked(const QString& url) {
    if (url.isEmpty() || !url.startsWith(QLatin1Char('#'))) return;
    const QString property = url.mid(1);
    if (property.isEmpty()) return;
    emit highlightPropertyValueRequested(property, int(m_theme->id));
}

// Nothing is stored when the dialog is cancelled or yields no scale. themeEdited is emitted only
// from the callback given to storeEditedTheme, not on acceptance, and this panel's own labels are
// not changed here.
void ThemePreviewWidget::editThemeViaDialog() {
    EditColorScalesDialog dialog(this);
    dialog.getMainWidget()->setColorScale(m_theme);
    if (execDialog(dialog) != QDialog::Accepted) return;
    const auto edited = dialog.getMainWidget()->getColorScale();
    if (!edited) return;
    // The themes are listed again over the themes model's connection.
    const auto themes = Catalog::getInstance()->getThemesModel();
    storeEditedTheme(
        this, [this] { return this; }, edited, themes ? themes->connection() : NetworkPtr(),
        [this, id = int(edited->id)] { emit themeEdited(id); });
}

// ---- the layout -------------------------------------------------------------------------------

ThemePreviewLayout::ThemePreviewLayout(QWidget* parent) : QVBoxLayout(parent) {}

// Only tracks and places the panel. Its signals are not connected here, unlike in the overload
// that takes a theme, so a caller passing its own panel has to connect them.
void ThemePreviewLayout::addTheme(ThemePreviewWidget* panel) {
    m_panels.push_back(panel);
    addWidget(panel);
}

void ThemePreviewLayout::addTheme(DynamicColorScalePtr theme) {
    Utils::checkPointer(theme, "invalid pointer");
    auto* panel = new ThemePreviewWidget(parentWidget(), theme);
    connect(panel, &ThemePreviewWidget::highlightPropertyValueRequested, this,
            &ThemePreviewLayout::highlightPropertyValueRequested);
    connect(panel, &ThemePreviewWidget::themeEdited, this, &ThemePreviewLayout::themeEdited);
    addTheme(panel);
}

void ThemePreviewLayout::addThemesFromThemeModel(ThemesModel& themes, const ObjectPropertyMap& properties,
                                                 const Geometry::ClientGeometry& object) {
    // One copy serves all panels and lives as long as the last pending read, so the caller's
    // object may change or go meanwhile. Only name, colour and properties are copied, which is
    // what updateByObjectPropertyList uses.
    auto shown = std::make_shared<PreviewedObject>();
    shown->first = properties;
    shown->second.name = object.GetName();
    shown->second.color = object.GetColor();
    shown->second.objectProperties = object.GetObjProperties();
    for (int position = 0; position < themes.themeCount(); ++position) {
        addTheme(themes.getThemeByPosition(position));
        // addTheme appends, so the new panel is the last entry. The QPointer turns null if clear()
        // lets the panel be deleted before its read ends.
        QPointer<ThemePreviewWidget> panel = m_panels.back();
        panel->showReading();
        readIntoPanel(panel, themes, position, shown);
    }
}

void ThemePreviewLayout::clear() {
    // takeAt hands over the layout entry but not the widget in it, so deleting the item leaves the
    // panel alive. It is hidden at once because its deletion below waits for the event loop.
    while (QLayoutItem* item = takeAt(0)) {
        if (QWidget* widget = item->widget()) widget->hide();
        delete item;
    }
    // The panels go with their entries, so that repeated updates neither keep nor refresh old
    // ones; deleted later, since a panel's own signal may have led here.
    for (auto* panel : m_panels) panel->deleteLater();
    m_panels.clear();
}

void ThemePreviewLayout::update(ThemesModel& themes, const ObjectPropertyMap& properties,
                                const Geometry::ClientGeometry& object) {
    addThemesFromThemeModel(themes, properties, object);
}

}  // namespace KYR::ClientGUI
