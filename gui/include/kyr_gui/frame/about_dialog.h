#pragma once
// The "About" window of the program and the launcher.

#include <QDialog>

class QLabel;
class QPushButton;
class QTextBrowser;

namespace KYR::AppLauncher {

class dia_AboutKYR : public QDialog {
    Q_OBJECT
public:
    explicit dia_AboutKYR(QWidget* parent = nullptr);

    QLabel* lbl_bgIcon = nullptr;
    QLabel* lbl_KYRDesktopVersion = nullptr;
    QLabel* lbl_buildTypeText = nullptr;
    QLabel* lbl_buildTypeValue = nullptr;
    QLabel* lbl_framework = nullptr;
    QTextBrowser* txtBrsr_3rdPartyLicenses = nullptr;
    QPushButton* btn_ok = nullptr;

public slots:
    void accept() override;
    void setupVersionInfo();
    void toggleShowBuildInfo(bool visible);

private:
    void setupUi();
};

}  // namespace KYR::AppLauncher
