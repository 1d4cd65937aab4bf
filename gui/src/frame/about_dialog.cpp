#include "kyr_gui/frame/about_dialog.h"


#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace KYR::AppLauncher {

namespace {
const char* kCredits =
    "<h4>3rd party Open Source libraries:</h4>"
    "<p><a href=\"https://www.qt.io\">Qt 5</a> - LGPL v3</p>"
    "<p><a href=\"https://www.boost.org\">Boost</a> - Boost Software License 1.0</p>"
    "<p><a href=\"https://grpc.io\">gRPC</a> - Apache License 2.0</p>"
    "<p><a href=\"https://gdal.org\">GDAL</a> - MIT License</p>"
    "<p><a href=\"https://github.com/frankosterfeld/qtkeychain\">QtKeychain</a> - BSD 3-Clause License</p>"
    "<p><a href=\"https://github.com/nlohmann/json\">JSON for Modern C++</a> - MIT License</p>"
    "<p>Icons: <a href=\"http://www.famfamfam.com/lab/icons/silk/\">Silk icon set</a> by Mark James - "
    "Creative Commons Attribution 2.5 License</p>";
}

dia_AboutKYR::dia_AboutKYR(QWidget* parent) : QDialog(parent, Qt::WindowSystemMenuHint) {
    setupUi();
    setFixedSize(447, 567);
    setupVersionInfo();
    lbl_buildTypeText->hide();
    lbl_buildTypeValue->hide();
    connect(btn_ok, &QPushButton::clicked, this, &dia_AboutKYR::accept);
}

void dia_AboutKYR::setupUi() {
    auto tr = [](const char* text) { return QCoreApplication::translate("dialog_about", text); };
    if (objectName().isEmpty()) setObjectName(QStringLiteral("dialog_about"));
    resize(447, 567);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* layoutWidget = new QWidget(this);
    layoutWidget->setObjectName(QStringLiteral("layoutWidget"));
    layoutWidget->setGeometry(-100, 20, 360, 475);
    auto* verticalLayout = new QVBoxLayout(layoutWidget);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setContentsMargins(0, 0, 0, 0);
    lbl_bgIcon = new QLabel(layoutWidget);
    lbl_bgIcon->setObjectName(QStringLiteral("lbl_bgIcon"));
    lbl_bgIcon->setPixmap(QPixmap(QStringLiteral(":/large/resources/pemo_icon.png")));
    verticalLayout->addWidget(lbl_bgIcon);
    auto* label_2 = new QLabel(layoutWidget);
    label_2->setObjectName(QStringLiteral("label_2"));
    verticalLayout->addWidget(label_2);
    lbl_bgIcon->raise();

    auto* layoutWidget1 = new QWidget(this);
    layoutWidget1->setObjectName(QStringLiteral("layoutWidget1"));
    layoutWidget1->setGeometry(80, 130, 291, 411);
    auto* verticalLayout_3 = new QVBoxLayout(layoutWidget1);
    verticalLayout_3->setObjectName(QStringLiteral("verticalLayout_3"));
    verticalLayout_3->setContentsMargins(0, 0, 0, 0);
    lbl_KYRDesktopVersion = new QLabel(layoutWidget1);
    lbl_KYRDesktopVersion->setObjectName(QStringLiteral("lbl_KYRDesktopVersion"));
    QFont big;
    big.setPointSize(17);
    big.setBold(true);
    lbl_KYRDesktopVersion->setFont(big);
    lbl_KYRDesktopVersion->setAlignment(Qt::AlignCenter);
    verticalLayout_3->addWidget(lbl_KYRDesktopVersion);
    auto* horizontalLayout_2 = new QHBoxLayout();
    horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
    lbl_buildTypeText = new QLabel(layoutWidget1);
    lbl_buildTypeText->setObjectName(QStringLiteral("lbl_buildTypeText"));
    lbl_buildTypeText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    horizontalLayout_2->addWidget(lbl_buildTypeText);
    lbl_buildTypeValue = new QLabel(layoutWidget1);
    lbl_buildTypeValue->setObjectName(QStringLiteral("lbl_buildTypeValue"));
    QFont bold;
    bold.setBold(true);
    lbl_buildTypeValue->setFont(bold);
    horizontalLayout_2->addWidget(lbl_buildTypeValue);
    verticalLayout_3->addLayout(horizontalLayout_2);
    verticalLayout_3->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Fixed));
    auto* verticalLayout_2 = new QVBoxLayout();
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    lbl_framework = new QLabel(layoutWidget1);
    lbl_framework->setObjectName(QStringLiteral("lbl_framework"));
    QFont framework;
    framework.setPointSize(10);
    framework.setBold(true);
    lbl_framework->setFont(framework);
    lbl_framework->setAlignment(Qt::AlignCenter);
    verticalLayout_2->addWidget(lbl_framework);
    verticalLayout_3->addLayout(verticalLayout_2);
    txtBrsr_3rdPartyLicenses = new QTextBrowser(layoutWidget1);
    txtBrsr_3rdPartyLicenses->setObjectName(QStringLiteral("txtBrsr_3rdPartyLicenses"));
    txtBrsr_3rdPartyLicenses->setOpenExternalLinks(true);
    verticalLayout_3->addWidget(txtBrsr_3rdPartyLicenses);
    verticalLayout_3->addItem(new QSpacerItem(20, 15, QSizePolicy::Minimum, QSizePolicy::Fixed));
    auto* horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    btn_ok = new QPushButton(layoutWidget1);
    btn_ok->setObjectName(QStringLiteral("btn_ok"));
    horizontalLayout->addWidget(btn_ok);
    horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    verticalLayout_3->addLayout(horizontalLayout);

    setWindowTitle(tr("About"));
    lbl_buildTypeText->setText(tr("Build type:"));
    lbl_framework->setText(tr("KYR framework"));
    txtBrsr_3rdPartyLicenses->setHtml(tr(kCredits));
    btn_ok->setText(tr("&Ok"));
    QMetaObject::connectSlotsByName(this);
}

void dia_AboutKYR::accept() { QDialog::accept(); }

void dia_AboutKYR::setupVersionInfo() {
    lbl_KYRDesktopVersion->setText(QStringLiteral("KYR Desktop %1.%2.%3")
                                       .arg(KYR_VERSION_MAJOR)
                                       .arg(KYR_VERSION_MINOR)
                                       .arg(KYR_VERSION_PATCH));
}

void dia_AboutKYR::toggleShowBuildInfo(bool visible) {
    lbl_buildTypeText->setVisible(visible);
    lbl_buildTypeValue->setVisible(visible);
    if (visible) {
        lbl_buildTypeText->setText(tr("Build type:"));
        lbl_buildTypeValue->setText(QStringLiteral("%1 bit").arg(64) + tr(" (standalone)"));
    }
}

}  // namespace KYR::AppLauncher
