/*
 * Shows the list of colour themes with a button that opens the theme editor. A user's choice
 * travels from the combo box through `currentChanged` to the shared `ThemesModel`. Changes coming
 * from the model go the other way through `setCurrentThemePosition`, with the choice signal
 * disconnected so that they are not reported back as choices. `m_choice` is both that connection
 * and the mark of whether the box is being listened to.
 */
#include "kyr_gui/colors/color_scale_selector.h"

#include "kyr_gui/frame/color_models.h"
#include "kyr_gui/colors/color_scale_editor.h"

#include "kyr_api-3/console.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

namespace KYR::ClientGUI {

DynamicColorScaleSelector::DynamicColorScaleSelector(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("widget_dynamicColorScaleSelector"));
    setWindowTitle(QStringLiteral("Form"));
    resize(369, 24);
    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout_2"));
    grid->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(tr("Theme"), this);
    label->setObjectName(QStringLiteral("label"));
    comboBox_dynamicColorScales = new QComboBox(this);
    comboBox_dynamicColorScales->setObjectName(QStringLiteral("comboBox_dynamicColorScales"));
    comboBox_dynamicColorScales->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    pushButton_editDCS = new QPushButton(this);
    pushButton_editDCS->setObjectName(QStringLiteral("pushButton_editDCS"));
    pushButton_editDCS->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    pushButton_editDCS->setIcon(QIcon(QStringLiteral(":/images/resources/pencil.png")));
    pushButton_editDCS->setToolTip(tr("Manage Themes ..."));
    grid->addWidget(label, 0, 0);
    grid->addWidget(comboBox_dynamicColorScales, 0, 1);
    grid->addWidget(pushButton_editDCS, 0, 2);
    connect(pushButton_editDCS, &QPushButton::clicked, this, &DynamicColorScaleSelector::editCurrentTheme);
}

// Dropping the old connection first means that two calls with true still deliver a choice once.
// Disconnecting an empty handle does nothing.
void DynamicColorScaleSelector::listen(bool on) {
    disconnect(m_choice);
    if (on)
        m_choice = connect(comboBox_dynamicColorScales, qOverload<int>(&QComboBox::currentIndexChanged), this,
                           &DynamicColorScaleSelector::currentChanged);
}

void DynamicColorScaleSelector::setThemesModel(std::shared_ptr<ThemesModel> model) {
    // The box must be quiet before its model is exchanged, because a new model makes it select a
    // row by itself.
    listen(false);
    for (const auto& connection : m_modelConnections) disconnect(connection);
    m_modelConnections.clear();
    m_model = std::move(model);
    comboBox_dynamicColorScales->setModel(m_model.get());
    // No other theme is chosen while a chosen one is read: the list is greyed meanwhile.
    comboBox_dynamicColorScales->setEnabled(!m_model || !m_model->readingTheme());
    if (m_model) {
        auto* themes = m_model.get();
        // The handles are kept so that the next model change can cut the old model off. The row
        // signals are the "about to be" ones, so the box falls quiet before it reacts to the new
        // rows.
        m_modelConnections = {
            connect(themes, &ThemesModel::ThemeReadRunning, comboBox_dynamicColorScales,
                    [box = comboBox_dynamicColorScales](bool running) { box->setEnabled(!running); }),
            connect(themes, &QAbstractItemModel::rowsAboutToBeRemoved, this, &DynamicColorScaleSelector::quietWhileListed),
            connect(themes, &QAbstractItemModel::rowsAboutToBeInserted, this, &DynamicColorScaleSelector::quietWhileListed),
        };
        setCurrentThemePosition(m_model->getCurrentTheme());
    }
    listen(true);
}

void DynamicColorScaleSelector::quietWhileListed() {
    // The rows the model lists anew make the box choose a row of its own, which is no choice of
    // the user's: the box stays quiet until the listing is in, then shows the current theme again.
    if (m_quiet) return;
    // A listing may remove and insert rows several times; the flag makes them share one queued
    // restore.
    m_quiet = true;
    const bool listening = bool(m_choice);
    listen(false);
    // The queued call runs once control is back in the event loop, after the model's synchronous
    // changes, and is dropped if this widget is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this, listening] {
            m_quiet = false;
            if (m_model) setCurrentThemePosition(m_model->getCurrentTheme());
            listen(listening);
        },
        Qt::QueuedConnection);
}

void DynamicColorScaleSelector::setCurrentThemePosition(int themePosition) {
    if (comboBox_dynamicColorScales->currentIndex() == themePosition) return;
    // The earlier state is restored instead of plain true, so a call made during a quiet spell
    // does not end it early.
    const bool listening = bool(m_choice);
    listen(false);
    comboBox_dynamicColorScales->setCurrentIndex(themePosition);
    listen(listening);
}

void DynamicColorScaleSelector::currentChanged() {
    const int index = comboBox_dynamicColorScales->currentIndex();
    // The index is -1 when the box has no current row.
    if (!m_model || index < 0) {
        Utils::Console::SendDebug("DynamicColorScaleSelector::currentChanged() called but no model set.");
        return;
    }
    m_model->setCurrentThemePosition(index);
}

void DynamicColorScaleSelector::editCurrentTheme() {
    const int index = comboBox_dynamicColorScales->currentIndex();
    if (!m_model) {
        Utils::Console::SendDebug("DynamicColorScaleSelector::editCurrentTheme() called but no model set.");
        return;
    }
    // "[Native]" opens the editor for a new theme; any other entry selects its theme there.
    const ClientUtils::DynamicColorScalePtr theme = index == 0 ? nullptr : m_model->getThemeByPosition(index);
    // `open` returns at once, so the dialog lives on the heap and deletes itself when closed.
    auto* dialog = new EditColorScalesDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (!theme) dialog->setWindowTitle(tr("Create a Theme"));
    dialog->open();
    if (theme) dialog->getMainWidget()->setColorScale(theme);
}

}  // namespace KYR::ClientGUI
