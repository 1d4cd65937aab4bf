#include "kyr_gui/frame/widget_apply.h"

#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>

namespace KYR::ClientGUI {

namespace {
QString tr_(const char* text) { return QCoreApplication::translate("widget_Apply", text); }
}  // namespace

WidgetApply::WidgetApply(QWidget* parent) : QWidget(parent) {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("widget_Apply"));
    resize(322, 70);

    gridLayout_3 = new QGridLayout(this);
    gridLayout_3->setObjectName(QStringLiteral("gridLayout_3"));
    {
        int left = 0, top = 0, right = 0, bottom = 0;
        gridLayout_3->getContentsMargins(&left, &top, &right, &bottom);
        gridLayout_3->setContentsMargins(left, top, right, 0);
    }

    label_unconfirmedChanges_high = new QLabel(this);
    label_unconfirmedChanges_high->setObjectName(QStringLiteral("label_unconfirmedChanges_high"));
    label_unconfirmedChanges_high->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    label_unconfirmedChanges_high->setFrameShape(QFrame::NoFrame);
    label_unconfirmedChanges_high->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label_unconfirmedChanges_high->setWordWrap(true);
    label_unconfirmedChanges_high->setMargin(0);
    gridLayout_3->addWidget(label_unconfirmedChanges_high, 0, 0, 2, 3);

    frame_2 = new QFrame(this);
    frame_2->setObjectName(QStringLiteral("frame_2"));
    frame_2->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    frame_2->setFrameShape(QFrame::NoFrame);
    frame_2->setFrameShadow(QFrame::Raised);
    gridLayout_2 = new QGridLayout(frame_2);
    gridLayout_2->setObjectName(QStringLiteral("gridLayout_2"));
    spacer = new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    gridLayout_2->addItem(spacer, 0, 0);
    label_unconfirmedChanges_low = new QLabel(frame_2);
    label_unconfirmedChanges_low->setObjectName(QStringLiteral("label_unconfirmedChanges_low"));
    gridLayout_2->addWidget(label_unconfirmedChanges_low, 0, 1);
    btn_discard = new QPushButton(frame_2);
    btn_discard->setObjectName(QStringLiteral("btn_discard"));
    btn_discard->setIcon(QIcon(QStringLiteral(":/images/resources/database_error.png")));
    gridLayout_2->addWidget(btn_discard, 0, 2);
    btn_apply = new QPushButton(frame_2);
    btn_apply->setObjectName(QStringLiteral("btn_apply"));
    btn_apply->setIcon(QIcon(QStringLiteral(":/images/resources/database_save.png")));
    gridLayout_2->addWidget(btn_apply, 0, 3);
    gridLayout_3->addWidget(frame_2, 2, 0, 1, 3);

    setWindowTitle(tr_("Form"));
    btn_discard->setText(tr_("Dis&card"));
    btn_discard->setToolTip(tr_("Ignore changes (do not save and load permanent state)"));
    btn_apply->setText(tr_("&Apply"));
    btn_apply->setToolTip(tr_("Make changes permanent (save to db)"));
    label_unconfirmedChanges_low->setText(tr_("Unconfirmed changes ..."));
    label_unconfirmedChanges_high->setText(tr_("Unconfirmed changes ..."));

    label_unconfirmedChanges_high->show();
    label_unconfirmedChanges_low->hide();

    // The bar hides before its signal goes out, whatever the receiver then does.
    connect(btn_apply, &QPushButton::clicked, this, &WidgetApply::HideWidget);
    connect(btn_apply, &QPushButton::clicked, this, &WidgetApply::Accept);
    connect(btn_discard, &QPushButton::clicked, this, &WidgetApply::HideWidget);
    connect(btn_discard, &QPushButton::clicked, this, &WidgetApply::Discard);
}

WidgetApply::~WidgetApply() = default;

void WidgetApply::HideWidget() { hide(); }

void WidgetApply::ShowWidget() { show(); }

void WidgetApply::setShowMode(ShowMode smode) {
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

void WidgetApply::setText(const QString& text) {
    label_unconfirmedChanges_low->setText(text);
    label_unconfirmedChanges_high->setText(text);
}

}  // namespace KYR::ClientGUI
