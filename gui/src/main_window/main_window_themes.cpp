// The main window's themes: the two theme choosers bound to the catalog's themes model, and the
// feature class rows painted by whether the current theme matches their class.

#include "kyr_gui/main_window/main_window.h"

#include "kyr_gui/frame/color_models.h"
#include "kyr_gui/colors/color_scale_selector.h"
#include "kyr_gui/frame/catalog.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"

#include <QAbstractItemView>
#include <QTableWidget>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
namespace ex = KYR::exceptions;
using Utils::Console;

void QtClientMainWindow::setupThemeSelectors() {
    auto* catalog = Catalog::getInstance();
    auto themes = catalog->getThemesModel();
    if (!themes) return;
    FeatureDescModel* features = nullptr;
    try {
        features = catalog->getFeatureModel();
    } catch (const ex::KYRRuntimeException&) {
    }
    QObject::disconnect(themes.get(), &ThemesModel::CurrentThemeChanged, nullptr, nullptr);
    widget_themes->setThemesModel(themes);
    widget_themesTabModels->setThemesModel(themes);
    QObject::connect(themes.get(), &ThemesModel::CurrentThemeChanged, this, &QtClientMainWindow::AdjustMainWindowToCurrentTheme);
    if (features)
        QObject::connect(themes.get(), &ThemesModel::CurrentThemeChanged, features, &FeatureDescModel::SetCurrentTheme);
    QObject::connect(themes.get(), &ThemesModel::CurrentThemeChanged, widget_themes,
                     &DynamicColorScaleSelector::setCurrentThemePosition);
    QObject::connect(themes.get(), &ThemesModel::CurrentThemeChanged, widget_themesTabModels,
                     &DynamicColorScaleSelector::setCurrentThemePosition);
    // A refilled table and a reloaded feature model show the theme that is still current.
    const int current = themes->getCurrentTheme();
    if (themes->isDefaultTheme(current)) return;
    if (features) features->SetCurrentTheme(current);
    AdjustFeatureClassTableWidgetToCurrentTheme(themes->getThemeByPosition(current));
}

void QtClientMainWindow::PaintFeatureClassRow(int row, bool matched) {
    const QColor colour = palette().color(matched ? QPalette::Active : QPalette::Disabled, QPalette::Text);
    for (int column = 1; column < 7; ++column)
        if (auto* item = tbl_featureList->item(row, column)) item->setForeground(colour);
}

void QtClientMainWindow::AdjustMainWindowToCurrentTheme(int themePosition) {
    auto themes = Catalog::getInstance()->getThemesModel();
    DynamicColorScalePtr theme;
    if (!themes || themes->isDefaultTheme(themePosition)) {
        Console::SendStatus("Current Theme: <Default>");
    } else {
        theme = themes->getThemeByPosition(themePosition);
        Console::SendStatus("Current Theme: " + theme->getLabel());
    }
    AdjustFeatureClassTableWidgetToCurrentTheme(theme);
    // The trees ask their items for the theme's colours when they paint: repaint them all.
    for (auto* view : findChildren<QAbstractItemView*>()) view->viewport()->update();
}

void QtClientMainWindow::AdjustFeatureClassTableWidgetToCurrentTheme(DynamicColorScalePtr curTheme) {
    if (!m_featureClasses) return;
    auto* model = Catalog::getInstance()->getFeatureModel();
    // Rows are painted by the class they show, whatever the table's sort order.
    for (int row = 0; row < tbl_featureList->rowCount(); ++row) {
        bool matched = true;
        if (curTheme) {
            const auto detailed = model->GetDetailedDesc(GetFeatureClassOfRow(row));
            matched = bool(curTheme->GetMatched(detailed->getObjectProperties()));
        }
        PaintFeatureClassRow(row, matched);
    }
}

}  // namespace KYR::ClientGUI
