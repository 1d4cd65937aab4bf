#pragma once
// The apply bar: "Unconfirmed changes ..." with an apply and a discard button, shown below an
// editor while it holds changes that are not yet saved. Clicking either button hides the bar
// before its signal goes out.

#include "ui_widget_apply.h"

#include <QWidget>

namespace KYR::ClientGUI {

/// The controls are the members of the form "widget_Apply" (widget_apply.ui).
class WidgetApply : public QWidget, private Ui::widget_Apply {
    Q_OBJECT
public:
    /// 0: the label above the buttons shows (the state after construction); 1: the label in the
    /// button row shows.
    enum ShowMode { ShowHigh = 0, ShowLow = 1 };
    Q_ENUM(ShowMode)

    explicit WidgetApply(QWidget* parent = nullptr);
    ~WidgetApply() override;

    QPushButton* applyButton() const { return btn_apply; }
    QPushButton* discardButton() const { return btn_discard; }
    QLabel* highLabel() const { return label_unconfirmedChanges_high; }
    QLabel* lowLabel() const { return label_unconfirmedChanges_low; }

signals:
    void Accept();
    void Discard();

public slots:
    void HideWidget();
    void ShowWidget();
    /// Values other than 0 and 1 change nothing.
    void setShowMode(KYR::ClientGUI::WidgetApply::ShowMode smode);
    /// Both labels get the text.
    void setText(const QString& text);
};

}  // namespace KYR::ClientGUI
