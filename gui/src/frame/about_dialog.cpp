// The "About" window; the form is about_dialog.ui.

#include "kyr_gui/frame/about_dialog.h"

#include <QLabel>
#include <QPushButton>

namespace KYR::AppLauncher {

dia_AboutKYR::dia_AboutKYR(QWidget* parent) : QDialog(parent, Qt::WindowSystemMenuHint) {
    // Creates the labels and the button of the form, so it has to run before any of them is used.
    setupUi(this);
    lbl_bgIcon->raise();
    setFixedSize(447, 567);
    setupVersionInfo();
    // The build type starts hidden and its labels get their texts only when toggleShowBuildInfo
    // shows them.
    lbl_buildTypeText->hide();
    lbl_buildTypeValue->hide();
    connect(btn_ok, &QPushButton::clicked, this, &dia_AboutKYR::accept);
}

void dia_AboutKYR::accept() { QDialog::accept(); }

void dia_AboutKYR::setupVersionInfo() {
    lbl_KYRDesktopVersion->setText(QStringLiteral("KYR Desktop %1.%2.%3")
                                       .arg(KYR_VERSION_MAJOR)
                                       .arg(KYR_VERSION_MINOR)
                                       .arg(KYR_VERSION_PATCH));
}

// Hiding keeps the texts, and showing sets them anew, so repeated calls in any order are fine.
void dia_AboutKYR::toggleShowBuildInfo(bool visible) {
    lbl_buildTypeText->setVisible(visible);
    lbl_buildTypeValue->setVisible(visible);
    if (visible) {
        lbl_buildTypeText->setText(tr("Build type:"));
        lbl_buildTypeValue->setText(QStringLiteral("%1 bit").arg(64) + tr(" (standalone)"));
    }
}

}  // namespace KYR::AppLauncher
