/*
 * Shows a bar asking the user to apply or discard unconfirmed changes; either click hides the bar
 * and then emits the matching signal. Two labels carry the same text, and the show mode picks
 * which one is visible.
 */
#include "kyr_gui/frame/widget_apply.h"

#include <QLabel>
#include <QPushButton>

namespace KYR::ClientGUI {

WidgetApply::WidgetApply(QWidget* parent) : QWidget(parent) {
    setupUi(this);
    label_unconfirmedChanges_high->show();
    label_unconfirmedChanges_low->hide();

    // The bar hides before its signal goes out, whatever the receiver then does.
    connect(btn_apply, &QPushButton::clicked, this, &WidgetApply::HideWidget);
    // Slots run in the order they were connected, so this must stay after HideWidget.
    connect(btn_apply, &QPushButton::clicked, this, &WidgetApply::Accept);
    connect(btn_discard, &QPushButton::clicked, this, &WidgetApply::HideWidget);
    connect(btn_discard, &QPushButton::clicked, this, &WidgetApply::Discard);
}

WidgetApply::~WidgetApply() = default;

void WidgetApply::HideWidget() { hide(); }

void WidgetApply::ShowWidget() { show(); }

void WidgetApply::setShowMode(ShowMode smode) {
    // Any other value leaves the labels unchanged.
    switch (static_cast<int>(smode)) {
    case 0:
        label_unconfirmedChanges_high->show();
        label_unconfirmedChanges_low->hide();
        break;
    case 1:
        label_unconfirmedChanges_low->show();
        label_unconfirmedChanges_high->hide();
        break;
    default:
        break;
    }
}

// Sets both, so a later mode switch shows the current text.
void WidgetApply::setText(const QString& text) {
    label_unconfirmedChanges_low->setText(text);
    label_unconfirmedChanges_high->setText(text);
}

}  // namespace KYR::ClientGUI
