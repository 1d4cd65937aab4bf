#pragma once
// The preview of how every theme of the themes model would colour an object before upload: one
// small panel per theme with its label, whether it matches a property of the target class, and
// the colour, class label and deciding property value it gives the object.

#include "kyr_gui/frame/task.h"

#include "kyr_api-3/color_records.h"
#include "kyr_api-3/geometry_records.h"
#include "kyr_api-3/records.h"

#include "ui_theme_preview.h"

#include <QVBoxLayout>
#include <QWidget>

namespace KYR::ClientGUI {

class ThemesModel;

/// One theme's panel; its controls are the members of the form "widget_themePreviewWidget" (theme_preview.ui).
class ThemePreviewWidget : public QWidget, private Ui::widget_themePreviewWidget {
    Q_OBJECT
public:
    ThemePreviewWidget(QWidget* parent, ClientUtils::DynamicColorScalePtr theme);
    void updateByObjectPropertyList(const ClientUtils::ObjectPropertyMap& properties,
                                    const Geometry::ClientGeometry& object);
    ClientUtils::DynamicColorScalePtr getTheme() const { return m_theme; }
    /// Shows the theme's name and "Reading ..." until `setupFromDCS` gives the read theme.
    void showReading();
    /// Shows the theme's name and `hint` only; the panel is not filled for an object.
    void showUnread(const QString& hint);
    /// Takes the full theme; the panel is filled for an object from now on.
    void setupFromDCS(ClientUtils::DynamicColorScalePtr theme);

signals:
    void highlightPropertyValueRequested(QString propertyName, int DynScaleId);
    void themeEdited(int DynScaleId);

protected slots:
    void propertyValueLinkClicked(const QString& url);
    void editThemeViaDialog();

protected:
    void setText_Label_PropertyValue(const QString& value, const QString& propertyName, const QString& remark);

private:
    ClientUtils::DynamicColorScalePtr m_theme;
    bool m_read = true;
};

class ThemePreviewLayout : public QVBoxLayout {
    Q_OBJECT
public:
    explicit ThemePreviewLayout(QWidget* parent);
    void addTheme(ThemePreviewWidget* panel);
    void addTheme(ClientUtils::DynamicColorScalePtr theme);
    /// Takes every panel out of the layout and deletes it (hidden at once, deleted later).
    void clear();
    /// Adds the panels of the model's themes and fills each for the object once its theme is
    /// read (a theme not read yet is read as a task meanwhile).
    void update(ThemesModel& themes, const ClientUtils::ObjectPropertyMap& properties,
                const Geometry::ClientGeometry& object);
    const std::vector<ThemePreviewWidget*>& panels() const { return m_panels; }

signals:
    void highlightPropertyValueRequested(QString propertyName, int DynScaleId);
    void themeEdited(int DynScaleId);

protected:
    void addThemesFromThemeModel(ThemesModel& themes, const ClientUtils::ObjectPropertyMap& properties,
                                 const Geometry::ClientGeometry& object);

private:
    std::vector<ThemePreviewWidget*> m_panels;
};

}  // namespace KYR::ClientGUI
